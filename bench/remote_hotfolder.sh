#!/usr/bin/env bash
# Throughput of remote signing through the hot folder, run by hand (never
# by ctest):
#
#   bench/remote_hotfolder.sh [--swisscom] [COUNT]
#
# Builds a Release tree of its own (build-bench-remote, or
# TOL_BENCH_BUILD_DIR) without the tests, starts the tests' fake signing
# gateway (tol_fake_gateway: real CMS signatures and validation data) and
# tollomard on a remote-signing demo home, drops COUNT (default 300) small
# PDFs and measures PDFs per second from the first batch to the last result
# in place. In the same run the same PDFs go through tollomard on a local
# demo home (PKCS#12 signer). The remote home speaks the sign-me dialect,
# or with --swisscom the Swisscom dialect (one SIGN_HASH per document,
# answered at once). The last line is the summary:
#
#   remote: pdf_per_s=N local_pdf_per_s=N ratio=R
#
# (R = remote / local).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dialect=signme
if [ "${1:-}" = "--swisscom" ]; then
  dialect=swisscom
  shift
fi
count=${1:-300}

build=${TOL_BENCH_BUILD_DIR:-$root/build-bench-remote}
echo "remote bench: building $build (Release)" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOL_BUILD_TESTS=OFF -DTOL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target tollomard tollomar-demo-setup tol_fake_gateway >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { d = b - a; if (d <= 0) d = 0.001; printf "%.1f", n / d }'; }
files_in() { find "$1" -type f | wc -l; }

# --- The gateway --------------------------------------------------------------------------
"$build/bin/tol_fake_gateway" --port-file="$work/gateway.port" --log="$work/gateway.log" \
  2>"$work/gateway.err" &
pids+=($!)
for _ in $(seq 1 600); do
  [ -s "$work/gateway.port" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$work/gateway.err" >&2; echo "the gateway ended" >&2; exit 1; }
  sleep 0.1
done
port=$(cat "$work/gateway.port")

# --- Homes: the demo settings, no backup copies, a poll interval of 1 second -------------------
make_home() {
  local home=$1
  shift
  scripts/demo-home.sh "$home" "$build/bin/tollomar-demo-setup" "$@" >/dev/null
  sed -i -e 's#<createbackup>true</createbackup>#<createbackup>false</createbackup>#' \
    -e 's#<priority>[0-9]*</priority>#<priority>1</priority>#' "$home/config.xml"
  mkdir -p "$home/tmp"
}
make_home "$work/local"
openssl rand -hex 16 | make_home "$work/remote" --remote=signme --gateway="127.0.0.1:$port" \
  --user=bench --certificate=TOL-REMOTE-1
if [ "$dialect" = swisscom ]; then
  sed -i 's#<connector>SIGNME</connector>#<connector>SWISSCOM</connector>#' "$work/remote/config.xml"
fi

# Runs tollomard on a home, drops COUNT PDFs into it and prints PDFs per
# second from the first batch until all are in out/.
run() {
  local home=$1 started daemon batches start end
  TMPDIR=$home/tmp TOLLOMAR_SYSLOG_FILE=$home/syslog.txt "$build/bin/tollomard" \
    --svchome="$home" --svcid=BENCH --config="$home/config.xml" \
    --logging="$home/log4cxx.properties" --resourcepath="$root/ostrelapi/resources" \
    >"$home/stdout.txt" 2>"$home/stderr.txt" &
  daemon=$!
  pids+=("$daemon")
  started="The secure signature session was successfully opened.|Remote signature has been started."
  for _ in $(seq 1 600); do
    grep -qE "$started" "$home/stdout.txt" 2>/dev/null && break
    kill -0 "$daemon" 2>/dev/null || { cat "$home/stderr.txt" >&2; echo "tollomard ended" >&2; exit 1; }
    sleep 0.1
  done
  grep -qE "$started" "$home/stdout.txt" || { echo "tollomard did not start signing" >&2; exit 1; }

  rm -rf "$work/staging" && mkdir -p "$work/staging"
  for i in $(seq -w 1 "$count"); do cp "$root/tests/data/filestore/small.pdf" "$work/staging/doc$i.pdf"; done
  touch -d '1 hour ago' "$work/staging"/*
  find "$work/staging" -type f -exec mv -t "$home/in" {} +
  until grep -q "The processing of the signature batch" "$home/stdout.txt"; do sleep 0.02; done
  start=$(now)
  while [ "$(files_in "$home/out")" -lt "$count" ]; do
    kill -0 "$daemon" 2>/dev/null || { echo "tollomard ended" >&2; exit 1; }
    if [ "$(files_in "$home/error")" -ne 0 ]; then echo "documents were rejected in $home" >&2; exit 1; fi
    sleep 0.05
  done
  end=$(now)
  kill -TERM "$daemon"
  wait "$daemon" || true
  rate "$count" "$start" "$end"
}

local_rate=$(run "$work/local")
remote_rate=$(run "$work/remote")

sample=$(find "$work/remote/out" -name '*.pdf' -print -quit)
if command -v pdfsig >/dev/null; then
  case $(pdfsig "$sample" 2>&1 || true) in
    *"Signature is Valid."*) ;;
    *) echo "a remotely signed PDF is not valid" >&2; exit 1 ;;
  esac
fi
exchanges=$(wc -l <"$work/gateway.log")
ratio=$(awk -v r="$remote_rate" -v l="$local_rate" 'BEGIN { if (l <= 0) l = 0.001; printf "%.2f", r / l }')
echo "documents: $count small PDFs per run (invisible signature); poll interval 1 s; $dialect dialect," \
  "$exchanges gateway exchanges"
echo "hot folder, local PKCS#12 signer:   $local_rate PDFs/s"
echo "hot folder, remote through gateway: $remote_rate PDFs/s"
echo "remote: pdf_per_s=$remote_rate local_pdf_per_s=$local_rate ratio=$ratio"
