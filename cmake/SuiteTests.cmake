# Run after a test program is linked (script mode): lists its tests and
# writes the CTest file that adds them. A process per test costs a tenth of
# a second or so of start-up, which is most of the run time of the short
# suites; those run as one CTest entry per suite, named after the suite.
# The Threaded suites, the Timing suites and every suite of a program given
# as PER_TEST keep one entry per test: they are the long ones, and the
# parallel run needs them apart.
#
# Labels (ctest -L / -LE):
#   threaded  a suite whose name holds "Threaded": more than one thread (the
#             sanitizer run takes these)
#   timing    a suite whose name holds "Timing": it times real seconds, so
#             its entries run alone (RUN_SERIAL)
#   window    every entry of a program given PROGRAM_LABEL=window
#   whole     with WHOLE=ON, the whole program once more in WHOLE_SHARDS
#             entries (<program>.whole.<i>), each one process that runs a
#             fixed slice of the tests in their order (GoogleTest's
#             sharding: every WHOLE_SHARDS-th test from the i-th on), so
#             that a test which leans on what an earlier one left behind
#             fails, while the slices run side by side
#
#   -D TEST_EXECUTABLE=... -D TEST_WORKING_DIR=... -D CTEST_FILE=...
#   -D PER_TEST=ON|OFF -D WHOLE=ON|OFF -D WHOLE_SHARDS=<n> -D PROGRAM_LABEL=<label or empty>
#   -D TEST_ENVIRONMENT=a=b,c=d -D DISCOVERY_TIMEOUT=60
cmake_policy(VERSION 3.20)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${listing_errors}")
endif()

string(REPLACE "," ";" TEST_ENVIRONMENT "${TEST_ENVIRONMENT}")

# "Suite.  # TypeParam = ..." and "  Test  # GetParam() = ...": the comments
# go first, so that what is left holds names only.
string(REGEX REPLACE "[ ]+#[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(content "")
set(suite "")
set(suite_tests "")
macro(add_entry name filter skips labels)
  string(APPEND content "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n")
  set(entry_environment ${TEST_ENVIRONMENT} ${ARGN})
  string(APPEND content "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] ENVIRONMENT [==[${entry_environment}]==]")
  # A whole suite is never called skipped for one skipped test in it: that
  # would hide a failure beside it. It passes (or fails) as a whole.
  if(${skips})
    string(APPEND content " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  endif()
  set(entry_labels ${labels})
  if(NOT entry_labels STREQUAL "")
    list(JOIN entry_labels ";" label_text)
    string(APPEND content " LABELS [==[${label_text}]==]")
  endif()
  if("timing" IN_LIST entry_labels)
    string(APPEND content " RUN_SERIAL TRUE")
  endif()
  string(APPEND content ")\n")
endmacro()
macro(flush_suite)
  if(NOT suite STREQUAL "")
    set(suite_labels ${PROGRAM_LABEL})
    if(suite MATCHES "Threaded")
      list(APPEND suite_labels threaded)
    endif()
    if(suite MATCHES "Timing")
      list(APPEND suite_labels timing)
    endif()
    if(PER_TEST OR suite MATCHES "Threaded|Timing")
      foreach(test IN LISTS suite_tests)
        add_entry("${suite}.${test}" "${suite}.${test}" TRUE "${suite_labels}")
      endforeach()
    else()
      add_entry("${suite}" "${suite}.*" FALSE "${suite_labels}")
    endif()
  endif()
  set(suite_tests "")
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.$")
    # The suite's name is taken before the flush: its own match replaces
    # CMAKE_MATCH_1.
    set(next_suite "${CMAKE_MATCH_1}")
    flush_suite()
    set(suite "${next_suite}")
  elseif(line MATCHES "^  ([^ ]+)$")
    list(APPEND suite_tests "${CMAKE_MATCH_1}")
  endif()
endforeach()
flush_suite()

if(WHOLE)
  get_filename_component(program "${TEST_EXECUTABLE}" NAME)
  if(NOT WHOLE_SHARDS GREATER 0)
    set(WHOLE_SHARDS 1)
  endif()
  math(EXPR last_shard "${WHOLE_SHARDS} - 1")
  foreach(shard RANGE ${last_shard})
    math(EXPR number "${shard} + 1")
    add_entry("${program}.whole.${number}" "*" FALSE "whole"
              "GTEST_TOTAL_SHARDS=${WHOLE_SHARDS}" "GTEST_SHARD_INDEX=${shard}")
    # The longest entries: started first, so that the rest of the run goes
    # on beside them instead of after them, and given the time of all
    # their tests together rather than the run's time for one.
    string(APPEND content "set_tests_properties([==[${program}.whole.${number}]==] PROPERTIES COST 100000 TIMEOUT 1800)\n")
  endforeach()
endif()

file(WRITE "${CTEST_FILE}" "${content}")
