#!/usr/bin/env bash
# ThreadSanitizer run of the thread-heavy parts, by hand (not in CI: on a
# 2-core machine it takes far longer than the CI budget leaves):
#
#   scripts/tsan.sh
#
# Builds a ThreadSanitizer tree of its own (build-tsan, or TOL_TSAN_BUILD_DIR;
# TOL_TSAN=ON, -O1), then runs
#   1. the tests of the core (life cycle, event fan-out), the engines (hot
#      folder with TOLLOMAR_SIGNING_WORKERS=4, capture workers, task-queue
#      workers and their daemons), the command server and the log targets;
#   2. tollomard on a hot folder with 8 signing threads over DOCUMENTS
#      (default 2000) small PDFs and text files, while four command clients
#      ask STATUS, APPMODE, EVENTLOG and SIGN and one of them starts and
#      stops the session twice.
# Every process writes its reports to a log folder; scripts/tsan.supp holds
# the suppressions (libraries that TSan cannot see into). The last line is
#
#   tsan: reports=N
#
# where N counts the reports of all processes (0 expected). JOBS (default 4)
# sets the build's and ctest's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TOL_TSAN_BUILD_DIR:-$root/build-tsan}
jobs=${JOBS:-4}
documents=${DOCUMENTS:-2000}
started=$(date +%s)

echo "tsan: building $build" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
  -DTOL_TSAN=ON -DTOL_SANITIZE=OFF -DTOL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
logs=$build/tsan-logs
rm -rf "$logs" && mkdir -p "$logs"

unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
export TSAN_OPTIONS="log_path=$logs/tsan:suppressions=$root/scripts/tsan.supp:halt_on_error=0:exitcode=0:second_deadlock_stack=1:history_size=4"

# Newer kernels place mappings where TSan does not expect them ("unexpected
# memory mapping"): fewer random bits (as root) or no randomisation at all.
launcher=()
probe() { "$@" "$build/bin/tol_test_util" --gtest_list_tests >/dev/null 2>"$work/probe.txt"; }
if ! probe; then
  if probe setarch "$(uname -m)" -R; then
    launcher=(setarch "$(uname -m)" -R)
  elif [ "$(id -u)" = 0 ] && sysctl -w vm.mmap_rnd_bits=28 >/dev/null && probe; then
    :
  else
    cat "$work/probe.txt" >&2
    echo "tsan: ThreadSanitizer binaries do not run here" >&2
    exit 1
  fi
fi

# --- 1. The tests -----------------------------------------------------------------
echo "tsan: tests of core, engines, remoteconn, logging" >&2
test_status=0
(
  cd "$build"
  TOLLOMAR_SIGNING_WORKERS=4 "${launcher[@]}" ctest -j "$jobs" -L '^(core|engines|remoteconn|logging)$' \
    --output-on-failure >"$work/ctest.txt" 2>&1
) || test_status=$?
grep -E "tests passed|tests failed|^\s+[0-9]+ - " "$work/ctest.txt" >&2 || true

# --- 2. A loaded daemon -------------------------------------------------------------
echo "tsan: tollomard, 8 signing threads, $documents documents, 4 command clients" >&2
daemon_status=0
TOLLOMAR_SIGNING_WORKERS=8 "${launcher[@]}" python3 - "$build/bin" "$root/ostrelapi/resources" "$work" \
  "$documents" "$root/tests/remoteconn" "$root/tests/data/filestore/small.pdf" <<'PY' || daemon_status=$?
import os
import re
import shutil
import signal
import sys
import threading
import time

bin_dir, resources, work, count, helpers, small_pdf = sys.argv[1:7]
count = int(count)
sys.path.insert(0, helpers)
from network_home import Client, free_port, make_home, start_daemon, wait_listening  # noqa: E402

port = free_port()
home, _ = make_home(work, port, bin_dir, "tsan", "tsan-pw", backup=False)
config = os.path.join(home, "config.xml")
with open(config, encoding="utf-8") as f:
    xml = f.read()
xml = xml.replace("<operationmode>NETWORK</operationmode>", "<operationmode>FILESTORE</operationmode>")
xml = xml.replace("<createbackup>true</createbackup>", "<createbackup>false</createbackup>")
xml = re.sub(r"<priority>[0-9]*</priority>", "<priority>1</priority>", xml)
with open(config, "w", encoding="utf-8") as f:
    f.write(xml)
for d in ("out", "error", "backup"):
    os.makedirs(os.path.join(home, d), exist_ok=True)

# Complete files (written long ago) in a few subfolders.
staging = os.path.join(work, "staging")
expected = 0
for i in range(count):
    folder = os.path.join(staging, "f%d" % (i % 4))
    os.makedirs(folder, exist_ok=True)
    if i % 2 == 0:
        name = os.path.join(folder, "doc%05d.pdf" % i)
        shutil.copyfile(small_pdf, name)
        expected += 1
    else:
        name = os.path.join(folder, "doc%05d.txt" % i)
        with open(name, "w") as f:
            f.write("Document %d\nwith a second line.\n" % i)
        expected += 2  # the text and its detached signature
    os.utime(name, (time.time() - 3600, time.time() - 3600))


def files_in(folder):
    return sum(len(files) for _, _, files in os.walk(folder))


def logon():
    client = Client(port)
    client.read()
    client.command("LOGON tsan")
    if not client.command("PASSWD tsan-pw").startswith("100"):
        sys.exit("the log-on was refused")
    return client


daemon = start_daemon(home, "tsan", bin_dir, resources)
stop = threading.Event()
asked = [0] * 3
failures = []


def poll(n):
    try:
        client = logon()
        verbs = ["STATUS", "APPMODE", "EVENTCOUNT", "EVENTLOG 1 20", "SIGN f0/none.txt"]
        i = 0
        while not stop.is_set():
            if not client.command(verbs[i % len(verbs)]):
                failures.append("client %d: the connection was closed" % n)
                return
            asked[n] += 1
            i += 1
        client.command("QUIT")
    except Exception as e:  # noqa: BLE001
        failures.append("client %d: %s" % (n, e))


try:
    if not wait_listening(port, daemon):
        sys.exit("tollomard did not start")
    pollers = [threading.Thread(target=poll, args=(n,)) for n in range(3)]
    for t in pollers:
        t.start()
    control = logon()
    fingerprint = control.command("GETCERTS").split("\r\n")[2].split("|")[1]
    control.command("SELECTCERT " + fingerprint)
    for entry in os.listdir(staging):
        shutil.move(os.path.join(staging, entry), os.path.join(home, "in", entry))
    begin = time.time()
    if not control.command("START").startswith("100"):
        sys.exit("the session did not start")
    deadline = begin + 3600
    while files_in(os.path.join(home, "out")) < expected:
        if daemon.poll() is not None:
            sys.exit("tollomard ended")
        if time.time() > deadline:
            sys.exit("not every document was signed within an hour")
        time.sleep(1)
    elapsed = time.time() - begin
    # Two more starts, racing the clients' questions.
    for _ in range(2):
        control.command("STOP")
        if not control.command("START").startswith("100"):
            sys.exit("the session did not start again")
    control.command("STOP")
    control.command("QUIT")
    stop.set()
    for t in pollers:
        t.join()
    if failures:
        sys.exit("; ".join(failures))
    errors = files_in(os.path.join(home, "error"))
    if errors:
        sys.exit("%d files went to the error tree" % errors)
    print("tsan: daemon signed %d documents in %.0f s; clients asked %d times"
          % (count, elapsed, sum(asked)), file=sys.stderr)
finally:
    stop.set()
    daemon.send_signal(signal.SIGTERM)
    try:
        daemon.wait(timeout=120)
    except Exception:  # noqa: BLE001
        daemon.kill()
PY

# --- Summary ----------------------------------------------------------------------------
reports=$(cat "$logs"/tsan.* 2>/dev/null | grep -c "^WARNING: ThreadSanitizer:" || true)
if [ "$reports" -gt 0 ]; then
  echo "tsan: reports by kind and first frame of project code:" >&2
  for f in "$logs"/tsan.*; do
    awk '/^WARNING: ThreadSanitizer:/ { kind = $3 " " $4; seen = 0 }
         /^    #[0-9]+ / && !seen && !/libsanitizer/ && /(src|ostrelapi|daemon|tests)\/[^ ]+:[0-9]+/ {
           print kind " in " $2; seen = 1
         }' "$f"
  done | sort | uniq -c | sort -rn >&2
  echo "tsan: reports are in $logs" >&2
fi
[ "$test_status" -eq 0 ] || echo "tsan: some tests failed (see above)" >&2
[ "$daemon_status" -eq 0 ] || echo "tsan: the daemon run failed" >&2
echo "tsan: wall time $(($(date +%s) - started)) s" >&2
echo "tsan: reports=$reports"
