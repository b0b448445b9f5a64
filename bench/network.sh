#!/usr/bin/env bash
# Throughput of network signing, run by hand (never by ctest):
#
#   bench/network.sh [COUNT]
#
# Builds a Release tree of its own (build-rel, or TOL_BENCH_BUILD_DIR),
# starts tollomard in operation mode NETWORK on a temporary home with a
# PKCS#12 signer (no backup copies), logs on over one connection and has
# COUNT (default 1000) small text files signed with SIGN (a detached
# signature each); for comparison the same signatures made by a loop that
# runs the openssl tool once per file. The last line is the summary:
#
#   network: sign_per_s=N openssl_loop_per_s=N ratio=N
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${1:-1000}

build=${TOL_BENCH_BUILD_DIR:-$root/build-rel}
echo "network bench: building $build (Release)" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOL_BUILD_TESTS=OFF -DTOL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target tollomard tollomar-demo-setup >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$build/bin" "$root/ostrelapi/resources" "$work" "$count" "$root/tests/remoteconn" <<'PY'
import os
import signal
import subprocess
import sys
import time

bin_dir, resources, work, count, helpers = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
sys.path.insert(0, helpers)
from network_home import Client, free_port, make_home, run, start_daemon, wait_listening  # noqa: E402

port = free_port()
home, pki = make_home(work, port, bin_dir, "bench", "bench-pw", backup=False)
inbox = os.path.join(home, "in")
daemon = start_daemon(home, "bench", bin_dir, resources)
try:
    if not wait_listening(port, daemon):
        sys.exit("tollomard did not start")
    client = Client(port)
    client.read()
    client.command("LOGON bench")
    client.command("PASSWD bench-pw")
    fingerprint = client.command("GETCERTS").split("\r\n")[2].split("|")[1]
    client.command("SELECTCERT " + fingerprint)
    if not client.command("START").startswith("100"):
        sys.exit("the session did not start")
    for i in range(count):
        with open(os.path.join(inbox, "doc%05d.txt" % i), "w") as f:
            f.write("Bench document %d\nwith a second line.\n" % i)
    start = time.time()
    for i in range(count):
        reply = client.command("SIGN doc%05d.txt" % i)
        if not reply.startswith("100"):
            sys.exit("SIGN failed: " + reply)
    sign_rate = count / max(time.time() - start, 0.001)
    client.command("QUIT")
    sample = os.path.join(inbox, "doc00000.txt")
    if run("openssl", "cms", "-verify", "-binary", "-inform", "DER", "-purpose", "any", "-in", sample + ".p7s",
           "-content", sample, "-CAfile", os.path.join(pki, "ca.pem"), "-out", os.devnull).returncode != 0:
        sys.exit("a detached signature does not verify")
finally:
    daemon.send_signal(signal.SIGTERM)
    daemon.wait()

loop = os.path.join(work, "loop")
os.makedirs(loop)
for i in range(count):
    with open(os.path.join(loop, "doc%05d.txt" % i), "w") as f:
        f.write("Bench document %d\nwith a second line.\n" % i)
start = time.time()
for i in range(count):
    name = os.path.join(loop, "doc%05d.txt" % i)
    subprocess.run(["openssl", "cms", "-sign", "-binary", "-md", "sha256", "-in", name,
                    "-signer", os.path.join(pki, "signer.pem"), "-inkey", os.path.join(pki, "signer.key"),
                    "-outform", "DER", "-out", name + ".p7s"], check=True)
loop_rate = count / max(time.time() - start, 0.001)

print("documents: %d text files, detached signatures, one connection" % count)
print("SIGN over the command interface: %.1f documents/s" % sign_rate)
print("openssl cms -sign per file:      %.1f files/s" % loop_rate)
print("network: sign_per_s=%.1f openssl_loop_per_s=%.1f ratio=%.1f" % (sign_rate, loop_rate, sign_rate / loop_rate))
PY
