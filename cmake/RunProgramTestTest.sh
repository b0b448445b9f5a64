#!/bin/sh
# The test of RunProgramTest.sh (ctest: runner.program_tests): the folder
# of the programs a test is given, the record of the test, and its skips.
runner=$(dirname "$0")/RunProgramTest.sh
# The cases record nothing in the run's own record.
unset TOL_PROGRAM_TESTS
work=$(mktemp -d "${TMPDIR:-/tmp}/tol-program-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0
total=0
check() {
  total=$((total + 1))
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "WRONG: $1: $2, should be: $3" >&2
    failed=$((failed + 1))
  fi
}
check "the test build's folder by default" \
  "$(env -u TOL_PROGRAM_DIR "$runner" t.default /tests/bin echo x @PROGRAMS@ y)" "x /tests/bin y"
check "TOL_PROGRAM_DIR's folder when set" \
  "$(TOL_PROGRAM_DIR=/run/bin "$runner" t.set /tests/bin echo @PROGRAMS@ @PROGRAMS@x)" "/run/bin @PROGRAMS@x"
TOL_PROGRAM_TESTS=$work/record "$runner" t.first /b true
TOL_PROGRAM_TESTS=$work/record "$runner" t.second /b false
check "each test recorded, failed or not" "$(cat "$work/record" | tr '\n' ' ')" "t.first t.second "
for case in "false 0 0" "false 3 3" "false 77 77" "true 77 1" "true 0 0" "true 3 3"; do
  set -- $case
  status=0
  CI=$1 "$runner" t.status /b sh -c "exit $2" 2>/dev/null || status=$?
  check "status $2 under CI=$1" "$status" "$3"
done
echo "$((total - failed)) passed, $failed failed"
[ "$failed" = 0 ]
