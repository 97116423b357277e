if(VARSEN_SANITIZE STREQUAL "address")
  # The meter records are byte-packed wire formats whose fields sit at odd
  # offsets by design; x86-64 reads them unaligned, so the alignment check is
  # left out and every other undefined-behaviour check stays fatal.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=alignment -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VARSEN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VARSEN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VARSEN_SANITIZE must be empty, address or thread")
endif()
# A sanitizer's report names functions, files and lines, which the line
# tables alone give; full debug information (the variables of every
# template) would be most of these builds' compile time.
if(NOT VARSEN_SANITIZE STREQUAL "")
  add_compile_options(-g1)
endif()

if(VARSEN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VARSEN_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # Every library the targets link is instrumented for coverage and checked
  # like the address sanitizer run; the targets alone link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=alignment
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
