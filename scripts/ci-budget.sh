#!/usr/bin/env bash
# CI's budget: runs the steps of .ci/run on a fresh clone of HEAD, pinned to
# two CPUs as on CI's machine, and prints wall time and CPU-seconds per step
# (packages, the import check's self-test, run.sh's build and each way's,
# what that build holds and imports, the test build, the tests, the tests
# of run.sh's programs again with its build).
#
#   scripts/ci-budget.sh [FOLDER]
#
# FOLDER (default: a new temporary folder) receives the clone and is kept.
# CPUS chooses the CPUs (default 0,1); JOBS the build's and ctest's jobs
# (default: as test.sh does on that many CPUs). CI must stay within 45
# minutes in all.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-$(mktemp -d "${TMPDIR:-/tmp}/tol-ci-budget-XXXXXX")}
cpus=${CPUS:-0,1}
command -v taskset >/dev/null || { echo "ci-budget: taskset (util-linux) is missing" >&2; exit 1; }

git clone -q "$source_dir" "$folder/tree"
cd "$folder/tree"
times=$folder/times
: >"$times"

# Runs one step pinned to the CPUs and records its wall time and CPU time.
step() {
  local name=$1
  shift
  if ! taskset -c "$cpus" /usr/bin/time -f "%e %U %S" -o "$folder/step.time" "$@"; then
    echo "ci-budget: step '$name' failed" >&2
    exit 1
  fi
  read -r wall user sys <"$folder/step.time"
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" \
    'BEGIN { printf "%-10s %8.0f s wall %8.0f CPU-s\n", n, w, u + s }' | tee -a "$times"
}

# The steps of .ci/run and test.sh, one at a time.
step packages ./scripts/install-deps.sh
step selftest python3 scripts/check-imports.py --self-test
step run.sh env TOL_BUILD_ONLY=all TOL_BUILD_DIR=build-run ./run.sh
step ways bash -c 'TOL_LIST=ways ./run.sh | while read -r -a way; do
  env "${way[@]}" TOL_BUILD_ONLY=1 TOL_BUILD_DIR=build-run ./run.sh >/dev/null || exit 1; done'
step holds cmake/CheckRunBuild.sh build-run
step imports python3 scripts/check-imports.py build-run
step build bash -c '. scripts/test-build.sh'
step tests bash -c '. scripts/test-build.sh >/dev/null && cd "$BUILD_DIR" &&
  TOL_PROGRAM_TESTS=$PWD/program-tests.txt ctest --output-on-failure -j "$TEST_JOBS"'
step programs scripts/test-programs.sh build-run/bin build-test/program-tests.txt

awk '{wall += $2; cpu += $5} END {printf "%-10s %8.0f s wall %8.0f CPU-s (limit 2700 s)\n", "all", wall, cpu}' "$times"
echo "ci-budget: the clone and its build trees are in $folder"
