#!/bin/sh
# Runs one group of GoogleTest tests for ctest (see TestGroups.cmake):
#
#     RunTestGroup.sh EXPECTED PROGRAM ARGS...
#
# The group passes only when the program ends with status 0 and its summary
# says that EXPECTED tests passed or were skipped (GTEST_SKIP: the machine
# lacks what they need). A test that ends the program early (exit(0) in a
# test) leaves the tests after it unrun and no summary: the group fails.
# The program's output goes through as it is written.
expected=$1
shift
log=$(mktemp "${TMPDIR:-/tmp}/tol-test-group.XXXXXX") || exit 1
trap 'rm -f "$log" "$log.status"' EXIT
{
  "$@" --gtest_color=no 2>&1
  echo $? >"$log.status"
} | tee "$log"
status=$(cat "$log.status" 2>/dev/null)
if [ "${status:-1}" != 0 ]; then
  exit "${status:-1}"
fi
# "[  PASSED  ] 7 tests." and "[  SKIPPED ] 1 test, listed below:"
passed=$(sed -n 's/^\[  PASSED  \] \([0-9][0-9]*\) tests\{0,1\}\.$/\1/p' "$log" | tail -n 1)
skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9][0-9]*\) tests\{0,1\}, listed below:$/\1/p' "$log" | tail -n 1)
if [ -z "$passed" ]; then
  echo "RunTestGroup: the program ended with status 0 but without gtest's summary:" \
    "a test ended it early (exit() in a test?); $expected tests were to run" >&2
  exit 1
fi
if [ $((passed + ${skipped:-0})) -ne "$expected" ]; then
  echo "RunTestGroup: the group names $expected tests, gtest reports $passed passed" \
    "and ${skipped:-0} skipped" >&2
  exit 1
fi
