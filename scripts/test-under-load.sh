#!/usr/bin/env bash
# Builds as test.sh does, then runs every test through ctest three times in
# a row while two busy loops per processor compete for the machine. Each
# run's output goes to <build dir>/under-load/run<N>.log; the last line is
#   under-load: runs=3 failed_runs=N failed_tests=<names, comma-separated>
# Arguments go to every ctest run (-R <regex>, say); UNDER_LOAD_RUNS sets
# the number of runs. Exits 0 when no run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/test-build.sh

RUNS=${UNDER_LOAD_RUNS:-3}
LOG_DIR=$PWD/$BUILD_DIR/under-load
mkdir -p "$LOG_DIR"

busy=()
stop_busy() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM

for ((i = 0; i < 2 * $(nproc); ++i)); do
  (while :; do :; done) &
  busy+=($!)
done
echo "under-load: ${#busy[@]} busy loops beside ctest -j $JOBS"

failed_runs=0
declare -A failed=()
names=()
cd "$BUILD_DIR"
for ((run = 1; run <= RUNS; ++run)); do
  log=$LOG_DIR/run$run.log
  rm -f Testing/Temporary/LastTestsFailed.log
  start=$SECONDS
  status=0
  ctest --output-on-failure -j "$JOBS" "$@" >"$log" 2>&1 || status=$?
  summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "ctest ended with status $status")
  echo "under-load: run $run: $summary ($((SECONDS - start)) s, $log)"
  if ((status != 0)); then
    failed_runs=$((failed_runs + 1))
    if [[ -f Testing/Temporary/LastTestsFailed.log ]]; then
      while IFS=: read -r _ name; do
        if [[ -z ${failed[$name]+set} ]]; then
          failed[$name]=1
          names+=("$name")
        fi
      done <Testing/Temporary/LastTestsFailed.log
    fi
  fi
done
stop_busy

list=$(IFS=,; echo "${names[*]}")
echo "under-load: all runs took $SECONDS s"
echo "under-load: runs=$RUNS failed_runs=$failed_runs failed_tests=$list"
((failed_runs == 0))
