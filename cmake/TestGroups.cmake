# ctest runs a GoogleTest program a group of tests at a time: the tests of
# one suite, at most GROUP_SIZE to a process (in the order the program
# lists them). A process start of a test program costs about a second with
# the sanitizers (relocations, shadow memory), more than most tests; one
# process per test spent most of the suite's time starting programs.
#
# The groups are found when ctest starts (the program lists its tests), as
# gtest_discover_tests does in PRE_TEST mode: adding a test needs no new
# configure step. A group's name is its suite's, with ":<n>" for the n-th
# group of a large suite; ctest -R selects groups by suite name, and the
# program's own --gtest_filter runs single tests.
#
# A group passes only when every test it names reports passed (or skipped):
# RunTestGroup.sh compares gtest's XML report with the group's count, so a
# test that ends the program early (exit(0)) fails its group. A disabled
# test (DISABLED_) is a ctest test of its own that runs nothing: skipped,
# and failed under CI=true, where every test defined must run.
set(TOL_TEST_GROUPS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestGroupsDiscover.cmake)
set(TOL_TEST_GROUP_RUNNER ${CMAKE_CURRENT_LIST_DIR}/RunTestGroup.sh)

function(tol_add_test_groups target)
  cmake_parse_arguments(ARG "" "GROUP_SIZE;TIMEOUT;LABELS;DISCOVERY_TIMEOUT" "" ${ARGN})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(tests_file "${base}_groups.cmake")
  set(include_file "${base}_groups_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS \"$<TARGET_FILE:${target}>\")
  if(NOT EXISTS \"${tests_file}\" OR
     NOT \"${tests_file}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR
     NOT \"${tests_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT \"${tests_file}\" IS_NEWER_THAN \"${TOL_TEST_GROUPS_SCRIPT}\")
    set(TOL_PROGRAM [==[$<TARGET_FILE:${target}>]==])
    set(TOL_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(TOL_GROUP_SIZE ${ARG_GROUP_SIZE})
    set(TOL_TIMEOUT ${ARG_TIMEOUT})
    set(TOL_LABELS [==[${ARG_LABELS}]==])
    set(TOL_DISCOVERY_TIMEOUT ${ARG_DISCOVERY_TIMEOUT})
    set(TOL_OUTPUT [==[${tests_file}]==])
    set(TOL_GROUP_RUNNER [==[${TOL_TEST_GROUP_RUNNER}]==])
    include([==[${TOL_TEST_GROUPS_SCRIPT}]==])
  endif()
  include(\"${tests_file}\")
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
