# Sources of a folder, found again whenever a file is added or removed, so
# that adding a unit never needs a change to the build files.
function(varsen_glob out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A shared library that exports only the names it marks for export and binds
# its own names to itself: several of ours export the same entry points.
function(varsen_plugin_options target)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # The static core and platform routines linked in stay inside.
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined -Wl,--exclude-libs,ALL)
endfunction()

# One GoogleTest program per test folder (`dirs` may name several, as one
# list); the tests run from the output folder so that libraries "beside the
# program" are found. Every program may use the shared helpers of
# tests/support.
function(varsen_test_program name dirs)
  varsen_glob(srcs ${dirs})
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} testsupport GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Golden and sample files the tests read (tests/fixtures/).
  target_compile_definitions(${name} PRIVATE VARSEN_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${VARSEN_BIN_DIR}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8"
    DISCOVERY_TIMEOUT 60)
endfunction()
