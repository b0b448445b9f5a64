#!/usr/bin/env bash
# Throughput of the hot folder, run by hand (never by ctest):
#
#   bench/hotfolder.sh [COUNT]
#
# Builds a Release tree (build-bench, or TOL_BENCH_BUILD_DIR; an existing
# tree is only brought up to date), then starts tollomard on a temporary
# home with a PKCS#12 signer once per signing-worker count (1, 2 and 4, as
# many as the machine has cores; TOLLOMAR_SIGNING_WORKERS) and drops COUNT
# (default 1000) small PDFs (invisible PDF signature), then COUNT small text
# files (detached signature), measuring documents per second from the
# first batch to the last result in place. The text files run twice in
# turn with COUNT text files of another user (nobody's, when run as root):
# the daemon runs without CAP_LEASE, as a service user does, so it gets a
# lease on its own files, which it moves into place, and none on the
# other user's, which it signs and places from its own copy; each kind's
# best round counts. Then the latency of 20 single
# files moved in complete (modified long ago), from the move to the signed
# document in the output tree, with the last worker count. For comparison:
# the same detached signatures made by a loop that runs the openssl tool
# once per file, podofosign once per PDF when it is installed, and openssl
# speed's RSA-2048 signing rate. Also prints the daemon's CPU time per
# document (user and system, from the first batch to the last result;
# steadier than the rates on a busy machine) and its peak resident memory
# over all runs. A run's results are set aside, not deleted, until the
# bench ends: thousands of files deleted just before a run would slow every
# file the next run creates on some file systems (ext4 without a journal
# steps over recently freed inodes one by one), which the next run's
# documents would be charged for. The last line is the summary, with the
# rates of the best worker count:
#
#   hotfolder: pdf_per_s=N txt_per_s=N txt_other_per_s=N openssl_loop_per_s=N rsa_sign_per_s=N peak_rss_mb=N
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${1:-1000}

build=${TOL_BENCH_BUILD_DIR:-$root/build-bench}
echo "hotfolder bench: building $build (Release)" >&2
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOL_BUILD_TESTS=OFF -DTOL_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "${JOBS:-3}" --target tollomard tollomar-demo-setup >/dev/null

work=$(mktemp -d)
daemon=
stop_daemon() {
  if [ -n "$daemon" ] && kill -0 "$daemon" 2>/dev/null; then
    kill -TERM "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  daemon=
}
cleanup() {
  stop_daemon
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
# The daemon's CPU time so far, in clock ticks (user + system).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$daemon/stat"; }
per_doc_ms() { awk -v t="$1" -v n="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t * 1000 / hz / n }'; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { d = b - a; if (d <= 0) d = 0.001; printf "%.1f", n / d }'; }
files_in() { find "$1" -type f | wc -l; }
# Moves what out/ holds aside (renamed, not deleted; see above), each time
# into a folder of its own: runs are called in subshells, and a name that
# came again would replace (delete) the earlier run's file.
set_aside() {
  local aside
  aside=$(mktemp -d "$work/spent/run.XXXXXX")
  find "$home/out" -mindepth 1 -maxdepth 1 -exec mv -t "$aside" {} +
}
cores=$(nproc)

# --- Home: signer, folders, configuration --------------------------------------------
home=$work/home
pki=$work/pki
mkdir -p "$home"/{in,out,error,backup,log,tmp} "$pki" "$work/staging" "$work/loop" "$work/spent"
(
  umask 077
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=Bench CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
    -keyout "$pki/ca.key" -out "$pki/ca.pem" 2>/dev/null
  openssl req -new -newkey rsa:2048 -nodes -sha256 -subj "/CN=Bench Signer" \
    -keyout "$pki/signer.key" -out "$pki/signer.csr" 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\nextendedKeyUsage=emailProtection\n' \
    >"$pki/signer.ext"
  openssl x509 -req -sha256 -days 30 -in "$pki/signer.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
    -set_serial 0x4711 -extfile "$pki/signer.ext" -out "$pki/signer.pem" 2>/dev/null
  openssl rand -hex 16 >"$pki/password"
  openssl pkcs12 -export -name "Bench Signer" -inkey "$pki/signer.key" -in "$pki/signer.pem" \
    -certfile "$pki/ca.pem" -passout "file:$pki/password" -out "$home/signer.p12"
)
cat >"$home/log4cxx.properties" <<PROPS
log4j.rootLogger=WARN, file
log4j.appender.file=org.apache.log4j.FileAppender
log4j.appender.file.File=$home/log/diagnostic.log
log4j.appender.file.layout=org.apache.log4j.PatternLayout
log4j.appender.file.layout.ConversionPattern=%d %-5p %c - %m%n
PROPS
"$build/bin/tollomar-demo-setup" --home="$home" --p12="$home/signer.p12" <"$pki/password" >/dev/null
# The demo settings, but no backup copies and a poll interval of 1 second.
sed -i -e 's#<createbackup>true</createbackup>#<createbackup>false</createbackup>#' \
  -e 's#<priority>[0-9]*</priority>#<priority>1</priority>#' "$home/config.xml"

# --- Daemon --------------------------------------------------------------------------
peak_kb=0
# As a service user: no lease on another user's files.
without_lease=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then without_lease=(setpriv --bounding-set=-lease); fi
start_daemon() {
  local workers=$1
  TOLLOMAR_SIGNING_WORKERS=$workers TMPDIR=$home/tmp TOLLOMAR_SYSLOG_FILE=$home/syslog.txt \
    "${without_lease[@]}" "$build/bin/tollomard" --svchome="$home" --svcid=BENCH --config="$home/config.xml" \
    --logging="$home/log4cxx.properties" --resourcepath="$root/ostrelapi/resources" \
    >"$home/stdout.txt" 2>"$home/stderr.txt" &
  daemon=$!
  for _ in $(seq 1 600); do
    grep -q "The secure signature session was successfully opened." "$home/stdout.txt" 2>/dev/null && break
    kill -0 "$daemon" 2>/dev/null || { cat "$home/stderr.txt" >&2; echo "tollomard ended" >&2; exit 1; }
    sleep 0.1
  done
  grep -q "The secure signature session was successfully opened." "$home/stdout.txt" ||
    { echo "tollomard did not open its session" >&2; exit 1; }
}
end_daemon() {
  local kb
  kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$daemon/status")
  [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
  stop_daemon
}

# Drops COUNT files made by `make` (name -> file) and waits until `expect`
# files are in out/; prints documents per second from the first batch on,
# and leaves the daemon's CPU milliseconds per document in $work/cpu_<kind>.
run() {
  local kind=$1 expect=$2 ticks
  set_aside
  for i in $(seq -w 1 "$count"); do "make_$kind" "$work/staging/$kind$i"; done
  # Complete already: taken in the next pass.
  touch -d '1 hour ago' "$work/staging"/*
  local batches before start end
  before=$(grep -c "The processing of the signature batch" "$home/stdout.txt" || true)
  find "$work/staging" -type f -exec mv -t "$home/in" {} +
  while :; do
    batches=$(grep -c "The processing of the signature batch" "$home/stdout.txt" || true)
    [ "$batches" -gt "$before" ] && break
    sleep 0.02
  done
  start=$(now)
  ticks=$(cpu_ticks)
  while [ "$(files_in "$home/out")" -lt "$expect" ]; do
    kill -0 "$daemon" 2>/dev/null || { echo "tollomard ended" >&2; exit 1; }
    sleep 0.05
  done
  end=$(now)
  per_doc_ms $(($(cpu_ticks) - ticks)) "$count" >"$work/cpu_$kind"
  if [ "$(files_in "$home/error")" -ne 0 ]; then echo "documents were rejected" >&2; exit 1; fi
  rate "$count" "$start" "$end"
}
make_pdf() { cp "$root/tests/data/filestore/small.pdf" "$1.pdf"; }
make_txt() { printf 'Bench document %s\nwith a second line.\n' "$1" >"$1.txt"; }
make_other() { make_txt "$1" && chown 65534:65534 "$1.txt"; }
others=no
[ "${#without_lease[@]}" -gt 0 ] && others=yes
best_of() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }

# One file at a time, moved in complete; prints the median latency in ms.
latency() {
  local i name t0 t1 samples=()
  set_aside
  for i in $(seq -w 1 20); do
    name=late$i
    make_txt "$work/$name"
    touch -d '1 hour ago' "$work/$name.txt"
    t0=$(now)
    mv "$work/$name.txt" "$home/in/"
    until [ -e "$home/out/$name.txt" ]; do
      kill -0 "$daemon" 2>/dev/null || { echo "tollomard ended" >&2; exit 1; }
      sleep 0.005
    done
    t1=$(now)
    samples+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.0f", (b - a) * 1000 }')")
    # Not in step with the poll interval.
    sleep "0.$((RANDOM % 10))"
  done
  printf '%s\n' "${samples[@]}" | sort -n | awk '{ v[NR] = $1 } END { printf "%.0f", (v[10] + v[11]) / 2 }'
}

best_pdf=0 best_txt=0 best_other=skipped best_workers=0 report=
for workers in 1 2 4; do
  [ "$workers" -le "$cores" ] || break
  start_daemon "$workers"
  pdf_rate=$(run pdf "$count")
  if [ "$workers" -eq 1 ] && command -v pdfsig >/dev/null; then
    sample_pdf=$(find "$home/out" -name '*.pdf' -print -quit)
    case $(pdfsig "$sample_pdf" 2>&1 || true) in
      *"Signature is Valid."*) ;;
      *) echo "a PDF signature is not valid" >&2; exit 1 ;;
    esac
  fi
  # The service's own text files and another user's, in turn.
  txt_rate=0 other_rate=skipped
  for round in 1 2; do
    txt_rate=$(best_of "$txt_rate" "$(run txt $((2 * count)))")
    # A spot check of what the daemon made.
    sample_txt=$(find "$home/out" -name '*.txt' -print -quit)
    openssl cms -verify -binary -inform DER -purpose any -in "$sample_txt.p7s" -content "$sample_txt" \
      -CAfile "$pki/ca.pem" -out /dev/null 2>/dev/null || { echo "a detached signature does not verify" >&2; exit 1; }
    if [ "$others" = yes ]; then
      rate_other=$(run other $((2 * count)))
      [ "$round" -eq 1 ] && other_rate=$rate_other || other_rate=$(best_of "$other_rate" "$rate_other")
      sample_txt=$(find "$home/out" -name '*.txt' -print -quit)
      openssl cms -verify -binary -inform DER -purpose any -in "$sample_txt.p7s" -content "$sample_txt" \
        -CAfile "$pki/ca.pem" -out /dev/null 2>/dev/null || { echo "a detached signature does not verify" >&2; exit 1; }
    fi
  done
  report+=$(printf '%-2s worker(s): PDFs %8s/s   text files %8s/s   another user'"'"'s %8s/s   CPU per document %s ms (PDF), %s ms (text), %s ms (another user'"'"'s)' \
    "$workers" "$pdf_rate" "$txt_rate" "$other_rate" "$(cat "$work/cpu_pdf")" "$(cat "$work/cpu_txt")" \
    "$(cat "$work/cpu_other" 2>/dev/null || echo -)")$'\n'
  if awk -v a="$pdf_rate" -v b="$txt_rate" -v c="$best_pdf" -v d="$best_txt" 'BEGIN { exit !(a + b > c + d) }'; then
    best_pdf=$pdf_rate best_txt=$txt_rate best_other=$other_rate best_workers=$workers
  fi
  last_workers=$workers
  if [ "$workers" -lt 4 ] && [ $((workers * 2)) -le "$cores" ]; then end_daemon; fi
done
latency_ms=$(latency)
end_daemon

# --- The openssl tool once per file ---------------------------------------------------
for i in $(seq -w 1 "$count"); do make_txt "$work/loop/txt$i"; done
start=$(now)
for f in "$work/loop"/*.txt; do
  openssl cms -sign -binary -md sha256 -in "$f" -signer "$pki/signer.pem" -inkey "$pki/signer.key" \
    -outform DER -out "$f.p7s"
done
end=$(now)
loop_rate=$(rate "$count" "$start" "$end")

# --- podofosign once per PDF, when installed --------------------------------------------
podofo_rate=skipped
if command -v podofosign >/dev/null; then
  mkdir -p "$work/podofo"
  for i in $(seq -w 1 "$count"); do make_pdf "$work/podofo/pdf$i"; done
  start=$(now)
  for f in "$work/podofo"/*.pdf; do
    podofosign -in "$f" -out "$f.signed.pdf" -cert "$pki/signer.pem" -pkey "$pki/signer.key" >/dev/null 2>&1 ||
      { podofo_rate="failed"; break; }
  done
  end=$(now)
  [ "$podofo_rate" = failed ] || podofo_rate="$(rate "$count" "$start" "$end") PDFs/s"
fi

# --- openssl speed --------------------------------------------------------------------
rsa_rate=$(openssl speed -seconds 3 rsa2048 2>/dev/null | awk '/^rsa 2048 bits/ { printf "%.0f", $6 }')

peak_mb=$(awk -v kb="$peak_kb" 'BEGIN { printf "%.1f", kb / 1024 }')
echo "documents: $count per run; PDFs invisible signature, text files detached (.p7s), the service's own and another user's in turn (best of 2); poll interval 1 s; $cores cores"
printf '%s' "$report"
echo "best:                        $best_workers worker(s)"
echo "latency, moved in complete:  $latency_ms ms median of 20 ($last_workers worker(s))"
echo "openssl cms -sign per file:  $loop_rate files/s"
echo "podofosign per PDF:          $podofo_rate"
echo "openssl speed rsa2048 sign:  $rsa_rate signatures/s"
echo "tollomard peak RSS:          $peak_mb MB"
echo "hotfolder: pdf_per_s=$best_pdf txt_per_s=$best_txt txt_other_per_s=$best_other openssl_loop_per_s=$loop_rate rsa_sign_per_s=$rsa_rate peak_rss_mb=$peak_mb"
