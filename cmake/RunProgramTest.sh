#!/bin/sh
# Runs a test (not a GoogleTest program) that starts run.sh's programs
# from a folder, for ctest (see tests/CMakeLists.txt):
#
#     RunProgramTest.sh NAME DEFAULT_DIR COMMAND ARGS...
#
# An argument @PROGRAMS@ becomes the folder of the programs: TOL_PROGRAM_DIR
# when set (CI: run.sh's own build), else DEFAULT_DIR (the test build's).
# NAME, the test's ctest name, is added as a line to the file
# TOL_PROGRAM_TESTS names, when set (CI runs those tests again against
# run.sh's build). Exit status 77 is a skip for ctest, which under CI=true
# fails: there the machine has what every test needs.
name=$1
default=$2
shift 2
programs=${TOL_PROGRAM_DIR:-$default}
if [ -n "${TOL_PROGRAM_TESTS:-}" ]; then
  printf '%s\n' "$name" >>"$TOL_PROGRAM_TESTS" || exit 1
fi
for arg in "$@"; do
  shift
  if [ "$arg" = @PROGRAMS@ ]; then
    set -- "$@" "$programs"
  else
    set -- "$@" "$arg"
  fi
done
status=0
"$@" || status=$?
if [ "$status" = 77 ] && [ "${CI:-}" = true ]; then
  echo "RunProgramTest: $name skipped, which CI=true does not allow (the machine must have what it needs)" >&2
  exit 1
fi
exit "$status"
