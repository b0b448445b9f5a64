#!/usr/bin/env bash
# Runs again, against the programs of another build, the tests that
# started run.sh's programs in a run of the test build (CI: run.sh's own
# RelWithDebInfo build, whose NDEBUG programs the test build's Debug ones
# with sanitizers do not stand for):
#
#   scripts/test-programs.sh BIN_DIR RECORD
#
# RECORD is the file that run wrote with TOL_PROGRAM_TESTS=RECORD: one line
# per use, a GoogleTest suite (tests/support/Programs.h) or a ctest test
# (cmake/RunProgramTest.sh). ctest runs every group of those suites and
# those tests in the test build ($TOL_TEST_BUILD_DIR, default build-test)
# with TOL_PROGRAM_DIR=BIN_DIR; its summary closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 2 ] || { echo "usage: scripts/test-programs.sh BIN_DIR RECORD" >&2; exit 2; }
bin=$(cd "$1" && pwd)
record=$2
for program in tollomard tollomar-demo-setup tol_fake_gateway; do
  [ -x "$bin/$program" ] || { echo "test-programs: no $program in $bin" >&2; exit 1; }
done
[ -s "$record" ] || { echo "test-programs: $record records no test that started run.sh's programs" >&2; exit 1; }

. scripts/test-env.sh

# One alternative per suite or test, as a literal: a suite's groups are
# named SUITE or SUITE:N.
names=$(sort -u "$record" | sed 's/[][\\.^$*+?(){}|]/\\&/g' | paste -sd '|')
export TOL_PROGRAM_DIR=$bin
unset TOL_PROGRAM_TESTS
cd "$BUILD_DIR"
exec ctest --output-on-failure -j "$TEST_JOBS" -R "^($names)(:[0-9]+)?\$"
