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
#
# With VARSEN_THREADED_TESTS_ONLY (the ThreadSanitizer run, which runs the
# Threaded suites alone) a program holds only the sources that name a
# Threaded suite, and one whose folders have none is not made.
function(varsen_test_program name dirs)
  varsen_glob(srcs ${dirs})
  if(VARSEN_THREADED_TESTS_ONLY)
    set(threaded)
    foreach(src IN LISTS srcs)
      # A suite added to a source or taken out of it configures again.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
      file(STRINGS ${src} lines REGEX "Threaded" LIMIT_COUNT 1)
      if(lines)
        list(APPEND threaded ${src})
      endif()
    endforeach()
    set(srcs ${threaded})
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} testsupport GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # The program's own code keeps its optimised build; a test source is
  # compiled for its checks alone: no optimiser, and line tables only (a
  # failure's stack still names files and lines). Most of a test source's
  # time goes into gtest's templates, which -O1 took a fifth longer over.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${name} PRIVATE -O0 -g1)
  endif()
  # Golden and sample files the tests read (tests/fixtures/).
  target_compile_definitions(${name} PRIVATE VARSEN_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  varsen_discover_tests(${name})
endfunction()

# The CTest entries of a test program, listed from the program after each
# link (cmake/SuiteTests.cmake says which run per suite and which per test,
# and their labels). Programs named in VARSEN_PER_TEST_PROGRAMS run every
# test on its own; those in VARSEN_WINDOW_PROGRAMS are labelled "window";
# those in VARSEN_WHOLE_PROGRAMS also run whole, in VARSEN_WHOLE_SHARDS
# processes that each run a fixed slice of them in order.
function(varsen_discover_tests name)
  set(per_test OFF)
  if(name IN_LIST VARSEN_PER_TEST_PROGRAMS)
    set(per_test ON)
  endif()
  set(program_label "")
  if(name IN_LIST VARSEN_WINDOW_PROGRAMS)
    set(program_label window)
  endif()
  set(whole OFF)
  if(name IN_LIST VARSEN_WHOLE_PROGRAMS)
    set(whole ON)
  endif()
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_entries.cmake)
  set(ctest_include ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    BYPRODUCTS ${ctest_file}
    COMMAND ${CMAKE_COMMAND}
      -D TEST_EXECUTABLE=$<TARGET_FILE:${name}>
      -D TEST_WORKING_DIR=${VARSEN_BIN_DIR}
      -D CTEST_FILE=${ctest_file}
      -D PER_TEST=${per_test}
      -D WHOLE=${whole}
      -D WHOLE_SHARDS=${VARSEN_WHOLE_SHARDS}
      -D PROGRAM_LABEL=${program_label}
      -D TEST_ENVIRONMENT=QT_QPA_PLATFORM=offscreen,LC_ALL=C.UTF-8
      -D DISCOVERY_TIMEOUT=60
      -P ${PROJECT_SOURCE_DIR}/cmake/SuiteTests.cmake
    VERBATIM)
  file(WRITE ${ctest_include}
    "if(EXISTS \"${ctest_file}\")\n  include(\"${ctest_file}\")\nelse()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_include})
endfunction()

# A stand-in library of the simulated world (sim/<folder>/):
#
#   varsen_stand_in(<name> HEADER <api header> ENTRIES <count> SOURCES <file>...
#                   [NAME_FIELD <n>] [DEFINITIONS <definition>...] [EXCLUDE <entry>...])
#
# builds lib<name>.so beside the program, where the program (or a library
# of ours) finds it by the maker's name, on the shared world (metersim).
# It exports exactly the entry points of its API header, the C header that
# the program's wrapper includes too: the export list is read from the
# header's X(...) lines, whose <n>th name (NAME_FIELD, 1 unless given) is
# the exported one, so the two cannot drift apart. A header that lists
# another number of entries than <count> stops the configuration. The
# header's path is taken from the project's root unless it is absolute.
# EXCLUDE leaves those entries out of the exports (a build of the library
# that lacks them); each must be an entry of the header.
function(varsen_stand_in name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HEADER;ENTRIES;NAME_FIELD" "SOURCES;DEFINITIONS;EXCLUDE")
  if(NOT arg_HEADER OR NOT arg_ENTRIES OR NOT arg_SOURCES)
    message(FATAL_ERROR "varsen_stand_in(${name}): HEADER, ENTRIES and SOURCES are required")
  endif()
  if(NOT arg_NAME_FIELD)
    set(arg_NAME_FIELD 1)
  endif()
  cmake_path(ABSOLUTE_PATH arg_HEADER BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE header)
  cmake_path(GET header FILENAME header_name)

  # X(a, b, ...) with the wanted name at position NAME_FIELD.
  math(EXPR skipped "${arg_NAME_FIELD} - 1")
  string(REPEAT "[A-Za-z0-9_]+, *" ${skipped} skip)
  set(line "\n[ \t]+X\\(${skip}([A-Za-z0-9_]+),")

  file(READ ${header} api)
  string(REGEX MATCHALL "${line}" entries "${api}")
  set(exports "")
  set(names "")
  foreach(item IN LISTS entries)
    string(REGEX REPLACE "^${line}$" "\\1" entry "${item}")
    list(APPEND names ${entry})
    if(NOT entry IN_LIST arg_EXCLUDE)
      string(APPEND exports "    ${entry};\n")
    endif()
  endforeach()
  list(LENGTH entries count)
  if(NOT count EQUAL arg_ENTRIES)
    message(FATAL_ERROR "${header_name} lists ${count} entry points, the library ${name} has ${arg_ENTRIES}")
  endif()
  foreach(entry IN LISTS arg_EXCLUDE)
    if(NOT entry IN_LIST names)
      message(FATAL_ERROR "varsen_stand_in(${name}): ${entry}, left out, is no entry point of ${header_name}")
    endif()
  endforeach()
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  # Written through a copy so that an unchanged list leaves the map's time
  # alone and nothing relinks.
  file(WRITE ${map}.in "{\n  global:\n${exports}  local: *;\n};\n")
  configure_file(${map}.in ${map} COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})

  add_library(${name} SHARED ${arg_SOURCES})
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  target_link_libraries(${name} PRIVATE library_headers metersim Threads::Threads)
  varsen_plugin_options(${name})
  target_link_options(${name} PRIVATE -Wl,--version-script=${map})
  set_target_properties(${name} PROPERTIES
    LINK_DEPENDS ${map}
    BUILD_RPATH "\$ORIGIN"
    INSTALL_RPATH "\$ORIGIN")
endfunction()

# The Qt and standard headers nearly every window source includes, parsed
# once per target instead of once per source: most of a window source's
# compile time is reading Qt. A source still names what it uses, and the
# header check (tests/CMakeLists.txt) compiles each header without this.
function(varsen_qt_precompiled target)
  target_precompile_headers(${target} PRIVATE
    <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QFrame>
    <QGridLayout> <QGroupBox> <QHBoxLayout> <QLabel> <QLineEdit> <QMainWindow>
    <QPainter> <QPointer> <QPushButton> <QRadioButton> <QStatusBar> <QString>
    <QTableWidget> <QTimer> <QToolBar> <QToolButton> <QVBoxLayout> <QWidget>
    <functional> <memory> <string> <vector> ${ARGN})
endfunction()
