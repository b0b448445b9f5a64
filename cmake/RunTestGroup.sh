#!/bin/sh
# Runs one group of GoogleTest tests for ctest (see TestGroups.cmake):
#
#     RunTestGroup.sh EXPECTED PROGRAM ARGS...
#
# The group passes only when the program ends with status 0 and its XML
# report says that EXPECTED tests ran and passed or were skipped (GTEST_SKIP:
# the machine lacks what they need). gtest writes that report only when the
# whole run ends, so a test that ends the program early (exit(0) in a test)
# leaves no report and fails the group, whatever its output says (a line
# like gtest's summary printed by a test or a child it forked counts for
# nothing). The program's output goes through as it is written.
expected=$1
shift
log=$(mktemp "${TMPDIR:-/tmp}/tol-test-group.XXXXXX") || exit 1
trap 'rm -f "$log" "$log.status" "$log.xml"' EXIT
{
  "$@" --gtest_color=no "--gtest_output=xml:$log.xml" 2>&1
  echo $? >"$log.status"
} | tee "$log"
status=$(cat "$log.status" 2>/dev/null)
if [ "${status:-1}" != 0 ]; then
  exit "${status:-1}"
fi
if [ ! -s "$log.xml" ]; then
  echo "RunTestGroup: the program ended with status 0 but without gtest's report:" \
    "a test ended it early (exit() in a test?); $expected tests were to run" >&2
  exit 1
fi
# One line per test: <testcase name=... status="run" result="completed" ...
ran=$(grep -c '^ *<testcase name=.* status="run" result="\(completed\|skipped\)"' "$log.xml")
if [ "$ran" -ne "$expected" ]; then
  echo "RunTestGroup: the group names $expected tests, gtest's report has $ran that ran and passed" \
    "or were skipped" >&2
  exit 1
fi
