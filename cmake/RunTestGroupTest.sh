#!/bin/sh
# The test of RunTestGroup.sh (ctest: runner.test_groups): the group of the
# two tests of tol_group_cases (tests/helpers/groupcases) passes or fails
# as each case says.
#
#     RunTestGroupTest.sh PROGRAM
program=$1
runner=$(dirname "$0")/RunTestGroup.sh
failed=0
total=0
# case, CI, count the group names, expected outcome
while read -r name ci count outcome; do
  total=$((total + 1))
  status=0
  TOL_GROUP_CASE=$name CI=$ci "$runner" "$count" "$program" --gtest_filter=GroupCase.First:GroupCase.Second \
    >/dev/null 2>&1 </dev/null || status=$?
  got=passes
  [ "$status" = 0 ] || got=fails
  if [ "$got" = "$outcome" ]; then
    echo "ok: $name (CI=$ci, $count tests named): the group $got"
  else
    echo "WRONG: $name (CI=$ci, $count tests named): the group $got, should be: $outcome" >&2
    failed=$((failed + 1))
  fi
done <<'CASES'
all-pass false 2 passes
all-pass false 3 fails
failure-then-exit-0 false 2 fails
set-up-failure-then-exit-0 false 2 fails
set-up-missing-software false 2 passes
set-up-missing-software true 2 fails
child-runs-on false 2 fails
child-reports-first false 2 fails
runs-other-tests false 2 fails
skip true 2 passes
plain-skip-for-missing-software false 2 passes
plain-skip-for-missing-software true 2 fails
plain-skip-for-unavailable-software true 2 fails
missing-software false 2 passes
missing-software true 2 fails
CASES
# A filter that is no list of the group's tests.
total=$((total + 1))
if CI=false "$runner" 2 "$program" '--gtest_filter=GroupCase.*' >/dev/null 2>&1 </dev/null; then
  echo "WRONG: a group named by a pattern passes" >&2
  failed=$((failed + 1))
else
  echo "ok: a group named by a pattern fails"
fi
echo "$((total - failed)) passed, $failed failed"
[ "$failed" = 0 ]
