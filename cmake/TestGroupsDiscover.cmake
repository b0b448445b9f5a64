# Run by ctest (see TestGroups.cmake): lists the tests of TOL_PROGRAM and
# writes one add_test per group to TOL_OUTPUT, each run by
# TOL_GROUP_RUNNER with the number of tests it names.
execute_process(
  COMMAND "${TOL_PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${TOL_WORKING_DIR}"
  TIMEOUT ${TOL_DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TOL_PROGRAM} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# "Suite." lines, then "  Test" lines; "  # GetParam() = ..." comments follow
# a name.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suite "")
set(group "")
set(count 0)
set(number 0)

macro(flush_group)
  if(count GREATER 0)
    math(EXPR number "${number} + 1")
    set(name "${suite}")
    if(number GREATER 1 OR split)
      set(name "${suite}:${number}")
    endif()
    # Through the runner: the group passes only when all of its tests
    # passed (or skipped), not merely when the program ended with 0.
    string(APPEND script "add_test([==[${name}]==] [==[${TOL_GROUP_RUNNER}]==] ${count} [==[${TOL_PROGRAM}]==]"
                         " [==[--gtest_filter=${group}]==])\n")
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${TOL_LABELS}]==]"
                         " TIMEOUT ${TOL_TIMEOUT} WORKING_DIRECTORY [==[${TOL_WORKING_DIR}]==])\n")
    set(group "")
    set(count 0)
  endif()
endmacro()

# Counts the tests of each suite first, so a suite that needs several groups
# numbers all of them.
set(sizes "")
set(current "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(current "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ #]+)" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_" AND NOT current MATCHES "^DISABLED_")
    if(NOT DEFINED size_${current})
      set(size_${current} 0)
    endif()
    math(EXPR size_${current} "${size_${current}} + 1")
  endif()
endforeach()

foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    flush_group()
    set(suite "${CMAKE_MATCH_1}")
    set(number 0)
    set(split FALSE)
    if(DEFINED size_${suite} AND size_${suite} GREATER TOL_GROUP_SIZE)
      set(split TRUE)
    endif()
  elseif(line MATCHES "^  ([^ #]+)")
    set(test "${CMAKE_MATCH_1}")
    # A disabled test is a test of its own that runs nothing: skipped for
    # ctest, failed under CI=true (RunTestGroup.sh --disabled), where every
    # test defined must run.
    if(test MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
      set(name "${suite}.${test}")
      string(APPEND script "add_test([==[${name}]==] [==[${TOL_GROUP_RUNNER}]==] --disabled [==[${name}]==])\n")
      string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${TOL_LABELS}]==]"
                           " SKIP_RETURN_CODE 77)\n")
      continue()
    endif()
    if(count GREATER 0)
      string(APPEND group ":")
    endif()
    string(APPEND group "${suite}.${test}")
    math(EXPR count "${count} + 1")
    if(count EQUAL TOL_GROUP_SIZE)
      flush_group()
    endif()
  endif()
endforeach()
flush_group()

file(WRITE "${TOL_OUTPUT}" "${script}")
