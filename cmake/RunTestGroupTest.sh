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
# A leak fails its group where the build checks for leaks.
leak=passes
"$program" --leaks-checked && leak=fails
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
done <<CASES
all-pass false 2 passes
all-pass false 3 fails
failure-then-exit-0 false 2 fails
set-up-failure-then-exit-0 false 2 fails
set-up-missing-software false 2 passes
set-up-missing-software true 2 fails
child-runs-on false 2 fails
child-reports-first false 2 fails
runs-other-tests false 2 fails
skip false 2 passes
skip true 2 fails
skip-worded-as-the-machine false 2 passes
skip-worded-as-the-machine true 2 fails
skip-by-design true 2 passes
skip-by-design-for-missing-software true 2 fails
plain-skip-for-missing-software false 2 passes
plain-skip-for-missing-software true 2 fails
plain-skip-for-unavailable-software true 2 fails
missing-software false 2 passes
missing-software true 2 fails
leak false 2 $leak
leak-then-quick-exit false 2 fails
CASES
# A filter that is no list of the group's tests.
total=$((total + 1))
if CI=false "$runner" 2 "$program" '--gtest_filter=GroupCase.*' >/dev/null 2>&1 </dev/null; then
  echo "WRONG: a group named by a pattern passes" >&2
  failed=$((failed + 1))
else
  echo "ok: a group named by a pattern fails"
fi
# A disabled test: a skip (77) for ctest, a failure under CI=true.
for ci in false true; do
  total=$((total + 1))
  status=0
  CI=$ci "$runner" --disabled GroupOther.DISABLED_Parked >/dev/null 2>&1 </dev/null || status=$?
  want=77
  [ "$ci" = true ] && want=1
  if [ "$status" = "$want" ]; then
    echo "ok: a disabled test ends with $status under CI=$ci"
  else
    echo "WRONG: a disabled test ends with $status under CI=$ci, should be: $want" >&2
    failed=$((failed + 1))
  fi
done
# Discovery: the disabled test is a ctest test of its own, run by
# --disabled, and in no group.
total=$((total + 1))
listing=$(mktemp)
cmake -DTOL_PROGRAM="$program" -DTOL_WORKING_DIR=. -DTOL_GROUP_SIZE=8 -DTOL_TIMEOUT=60 -DTOL_LABELS=runner \
  -DTOL_DISCOVERY_TIMEOUT=60 -DTOL_OUTPUT="$listing" -DTOL_GROUP_RUNNER="$runner" \
  -P "$(dirname "$0")/TestGroupsDiscover.cmake" >/dev/null 2>&1
if grep -q '^add_test(\[==\[GroupOther.DISABLED_Parked\]==\] .* --disabled ' "$listing" &&
  grep -q 'SKIP_RETURN_CODE 77' "$listing" && ! grep -q 'filter=[^]]*DISABLED_' "$listing"; then
  echo "ok: discovery holds the disabled test as a test of its own"
else
  echo "WRONG: discovery does not hold the disabled test as a test of its own:" >&2
  cat "$listing" >&2
  failed=$((failed + 1))
fi
rm -f "$listing"
echo "$((total - failed)) passed, $failed failed"
[ "$failed" = 0 ]
