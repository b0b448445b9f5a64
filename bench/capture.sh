#!/usr/bin/env bash
# Throughput of the Capture-XML engine (operation mode KOFAX_XML) against
# the hot folder, run by hand (never by ctest):
#
#   bench/capture.sh [COUNT]
#
# Builds a Release tree of its own (build-bench, or TOL_BENCH_BUILD_DIR;
# tests off), then, one after the other, runs tollomard on two temporary
# homes with the same PKCS#12 signer, invisible PDF signatures, no backups
# and a poll interval of 1 second: the hot folder takes COUNT (default 500)
# small PDFs dropped into in/; the Capture-XML engine takes the same COUNT
# PDFs as one batch announced by one index file. Each rate counts from the
# start of the first batch to the last result in place (for Capture-XML:
# the index file in the index output folder, after the whole batch is
# stored). Then COUNT small text documents (detached signatures): the hot
# folder again; the Kodak engine (operation mode KODAK) as one batch folder
# in/B1 announced by one index file, counted to its index file in the
# output folder; and the Kofax text-plus engine (operation mode KOFAX)
# with one index file that announces them as one batch, taken through both
# of its stages (split into a spool file, then signed), counted from the
# split to the spool file in the index output folder. The last line is the
# summary:
#
#   capture: xml_pdf_per_s=N hotfolder_pdf_per_s=N kodak_txt_per_s=N kofax_txt_per_s=N hotfolder_txt_per_s=N
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${1:-500}

build=${TOL_BENCH_BUILD_DIR:-$root/build-bench}
echo "capture bench: building $build (Release)" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOL_BUILD_TESTS=OFF -DTOL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target tollomard tollomar-demo-setup >/dev/null

work=$(mktemp -d)
daemon=
cleanup() {
  if [ -n "$daemon" ] && kill -0 "$daemon" 2>/dev/null; then
    kill -TERM "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { d = b - a; if (d <= 0) d = 0.001; printf "%.1f", n / d }'; }

# --- Signer ------------------------------------------------------------------------------
pki=$work/pki
mkdir -p "$pki"
(
  umask 077
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj "/CN=Bench CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
    -keyout "$pki/ca.key" -out "$pki/ca.pem" 2>/dev/null
  openssl req -new -newkey rsa:2048 -nodes -sha256 -subj "/CN=Bench Signer" \
    -keyout "$pki/signer.key" -out "$pki/signer.csr" 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n' \
    >"$pki/signer.ext"
  openssl x509 -req -sha256 -days 30 -in "$pki/signer.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
    -set_serial 0x4712 -extfile "$pki/signer.ext" -out "$pki/signer.pem" 2>/dev/null
  openssl rand -hex 16 >"$pki/password"
  openssl pkcs12 -export -name "Bench Signer" -inkey "$pki/signer.key" -in "$pki/signer.pem" \
    -certfile "$pki/ca.pem" -passout "file:$pki/password" -out "$pki/signer.p12"
)

# A demo home (hot folder, automatic start) without backups, polling every
# second.
make_home() {
  local home=$1
  mkdir -p "$home"/{in,out,error,backup,log,tmp} "$home"/idx/{in,spool,out,error,backup}
  cp "$pki/signer.p12" "$home/signer.p12"
  cat >"$home/log4cxx.properties" <<PROPS
log4j.rootLogger=WARN, file
log4j.appender.file=org.apache.log4j.FileAppender
log4j.appender.file.File=$home/log/diagnostic.log
log4j.appender.file.layout=org.apache.log4j.PatternLayout
log4j.appender.file.layout.ConversionPattern=%d %-5p %c - %m%n
PROPS
  "$build/bin/tollomar-demo-setup" --home="$home" --p12="$home/signer.p12" <"$pki/password" >/dev/null
  sed -i -e 's#<createbackup>true</createbackup>#<createbackup>false</createbackup>#' \
    -e 's#<priority>[0-9]*</priority>#<priority>1</priority>#' "$home/config.xml"
}

# Operation mode KOFAX_XML on the home's folders.
make_capture() {
  local home=$1
  sed -i -e 's#<operationmode>FILESTORE</operationmode>#<operationmode>KOFAX_XML</operationmode>#' \
    -e '/<kofax_xml>/,/<\/kofax_xml>/{
      /<index>/,/<\/index>/{
        s#<in/>#<in>'"$home"'/idx/in</in>#; s#<out/>#<out>'"$home"'/idx/out</out>#
        s#<error/>#<error>'"$home"'/idx/error</error>#; s#<spool/>#<spool>'"$home"'/idx/spool</spool>#
        s#<backup/>#<backup>'"$home"'/idx/backup</backup>#
      }
      /<documents>/,/<\/documents>/{
        s#<in/>#<in>'"$home"'/in</in>#; s#<out/>#<out>'"$home"'/out</out>#
        s#<error/>#<error>'"$home"'/error</error>#; s#<backup/>#<backup>'"$home"'/backup</backup>#
      }
      s#<backupdoc>true</backupdoc>#<backupdoc>false</backupdoc>#
      s#<backupidx>true</backupidx>#<backupidx>false</backupidx>#
      s#<idxpriority>[0-9]*</idxpriority>#<idxpriority>1</idxpriority>#
    }' "$home/config.xml"
}

start_daemon() {
  local home=$1
  TMPDIR=$home/tmp TOLLOMAR_SYSLOG_FILE=$home/syslog.txt "$build/bin/tollomard" \
    --svchome="$home" --svcid=BENCH --config="$home/config.xml" \
    --logging="$home/log4cxx.properties" --resourcepath="$root/ostrelapi/resources" \
    >"$home/stdout.txt" 2>"$home/stderr.txt" &
  daemon=$!
  for _ in $(seq 1 600); do
    grep -q "The secure signature session was successfully opened." "$home/stdout.txt" 2>/dev/null && return 0
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.1
  done
  cat "$home/stderr.txt" "$home/stdout.txt" >&2
  echo "tollomard did not open its session" >&2
  exit 1
}

stop_daemon() {
  kill -TERM "$daemon"
  wait "$daemon" || true
  daemon=
}

# Waits for the first batch of the home to start; prints the time.
batch_started() {
  local home=$1
  until grep -q "The processing of the signature batch" "$home/stdout.txt"; do
    kill -0 "$daemon" 2>/dev/null || { echo "tollomard ended" >&2; exit 1; }
    sleep 0.02
  done
  now
}

# COUNT small PDFs, complete already (taken at the next pass), in a folder
# of the home's file system so that they arrive with one rename each.
stage() {
  local folder=$1
  mkdir -p "$folder"
  for i in $(seq -w 1 "$count"); do cp "$root/tests/data/filestore/small.pdf" "$folder/$i.pdf"; done
  touch -d '1 hour ago' "$folder"/*.pdf
}

# Operation mode KOFAX on the home's folders, both stages polling every
# second.
make_kofax() {
  local home=$1
  sed -i -e 's#<operationmode>FILESTORE</operationmode>#<operationmode>KOFAX</operationmode>#' \
    -e '/<kofax>/,/<\/kofax>/{
      /<index>/,/<\/index>/{
        s#<in/>#<in>'"$home"'/idx/in</in>#; s#<out/>#<out>'"$home"'/idx/out</out>#
        s#<error/>#<error>'"$home"'/idx/error</error>#; s#<spool/>#<spool>'"$home"'/idx/spool</spool>#
        s#<backup/>#<backup>'"$home"'/idx/backup</backup>#
      }
      /<documents>/,/<\/documents>/{
        s#<in/>#<in>'"$home"'/in</in>#; s#<out/>#<out>'"$home"'/out</out>#
        s#<error/>#<error>'"$home"'/error</error>#; s#<backup/>#<backup>'"$home"'/backup</backup>#
      }
      s#<backupdoc>true</backupdoc>#<backupdoc>false</backupdoc>#
      s#<backupidx>true</backupidx>#<backupidx>false</backupidx>#
      s#<idxpriority>[0-9]*</idxpriority>#<idxpriority>1</idxpriority>#
      s#<docpriority>[0-9]*</docpriority>#<docpriority>1</docpriority>#
    }' "$home/config.xml"
}

# Operation mode KODAK on the home's folders, without backups.
make_kodak() {
  local home=$1
  sed -i -e 's#<operationmode>FILESTORE</operationmode>#<operationmode>KODAK</operationmode>#' \
    -e '/<kodak>/,/<\/kodak>/{
      s#<in/>#<in>'"$home"'/in</in>#; s#<out/>#<out>'"$home"'/out</out>#
      s#<error/>#<error>'"$home"'/error</error>#; s#<backup/>#<backup>'"$home"'/backup</backup>#
      s#<backupdoc>true</backupdoc>#<backupdoc>false</backupdoc>#
    }' "$home/config.xml"
}

# COUNT small text documents, complete already, in a folder of the home's
# file system.
stage_txt() {
  local folder=$1
  mkdir -p "$folder"
  head -c 2048 /dev/urandom | base64 >"$folder/.text"
  for i in $(seq -w 1 "$count"); do cp "$folder/.text" "$folder/$i.txt"; done
  rm "$folder/.text"
  touch -d '1 hour ago' "$folder"/*.txt
}

# Waits until the folder holds at least N files named PATTERN; prints the
# time.
files_reached() {
  local folder=$1 wanted=$2 pattern=$3
  while [ "$(find "$folder" -type f -name "$pattern" | wc -l)" -lt "$wanted" ]; do
    kill -0 "$daemon" 2>/dev/null || { echo "tollomard ended" >&2; exit 1; }
    sleep 0.05
  done
  now
}

# --- Hot folder ------------------------------------------------------------------------------
hot=$work/hot
make_home "$hot"
stage "$hot/staging"
start_daemon "$hot"
find "$hot/staging" -name '*.pdf' -exec mv -t "$hot/in" {} +
start=$(batch_started "$hot")
while [ "$(find "$hot/out" -type f | wc -l)" -lt "$count" ]; do
  kill -0 "$daemon" 2>/dev/null || { echo "tollomard ended" >&2; exit 1; }
  sleep 0.05
done
end=$(now)
stop_daemon
[ -z "$(find "$hot/error" -type f)" ] || { echo "hot folder: documents were rejected" >&2; exit 1; }
hot_rate=$(rate "$count" "$start" "$end")

# --- Capture-XML ------------------------------------------------------------------------------
cap=$work/capture
make_home "$cap"
make_capture "$cap"
stage "$cap/staging"
start_daemon "$cap"
grep -q "Capture XML-Connector" "$cap/stdout.txt" || { echo "not in mode KOFAX_XML" >&2; exit 1; }
find "$cap/staging" -name '*.pdf' -exec mv -t "$cap/in" {} +
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<kfx:XMLRELEASE><kfx:KOFAXXML><kfx:BATCHCLASS ID="bench"><kfx:DOCUMENTS>'
  for i in $(seq -w 1 "$count"); do echo "<kfx:DOCUMENT DOCID=\"$i\"></kfx:DOCUMENT>"; done
  echo '</kfx:DOCUMENTS></kfx:BATCHCLASS></kfx:KOFAXXML></kfx:XMLRELEASE>'
} >"$work/bench.xml"
touch -d '1 hour ago' "$work/bench.xml"
mv "$work/bench.xml" "$cap/idx/in/bench.xml"
start=$(batch_started "$cap")
until [ -f "$cap/idx/out/bench.xml" ]; do
  kill -0 "$daemon" 2>/dev/null || { echo "tollomard ended" >&2; exit 1; }
  [ -z "$(find "$cap/idx/error" -type f)" ] || { echo "capture: the batch was rejected" >&2; exit 1; }
  sleep 0.05
done
end=$(now)
stop_daemon
[ "$(find "$cap/out" -type f | wc -l)" -eq "$count" ] || { echo "capture: not every document stored" >&2; exit 1; }
xml_rate=$(rate "$count" "$start" "$end")

# --- Hot folder, text documents ---------------------------------------------------------------
hot_txt=$work/hot-txt
make_home "$hot_txt"
stage_txt "$hot_txt/staging"
start_daemon "$hot_txt"
find "$hot_txt/staging" -name '*.txt' -exec mv -t "$hot_txt/in" {} +
start=$(batch_started "$hot_txt")
end=$(files_reached "$hot_txt/out" "$count" '*.txt.p7s')
stop_daemon
[ -z "$(find "$hot_txt/error" -type f)" ] || { echo "hot folder: text documents were rejected" >&2; exit 1; }
hot_txt_rate=$(rate "$count" "$start" "$end")

# --- Kodak, text documents ---------------------------------------------------------------------
kod=$work/kodak
make_home "$kod"
make_kodak "$kod"
stage_txt "$kod/staging"
start_daemon "$kod"
grep -q "Kodak Capture Pro" "$kod/stdout.txt" || { echo "not in mode KODAK" >&2; exit 1; }
mv "$kod/staging" "$kod/in/B1"
printf '<Batch>\n<Item name = "Batch name" value = "bench" />\n<Item name = "Batch Location" value = "%s" />\n</Batch>\n' \
  "$kod/in/B1" >"$work/b1.xml"
touch -d '1 hour ago' "$work/b1.xml"
mv "$work/b1.xml" "$kod/in/b1.xml"
start=$(batch_started "$kod")
until [ -f "$kod/out/b1.xml" ]; do
  kill -0 "$daemon" 2>/dev/null || { echo "tollomard ended" >&2; exit 1; }
  [ -z "$(find "$kod/error" -type f)" ] || { echo "kodak: the batch was rejected" >&2; exit 1; }
  sleep 0.05
done
end=$(now)
stop_daemon
[ "$(find "$kod/out/B1" -name '*.txt.p7s' | wc -l)" -eq "$count" ] || { echo "kodak: not every document stored" >&2; exit 1; }
kodak_rate=$(rate "$count" "$start" "$end")
for folder in "$hot_txt/out" "$kod/out/B1"; do
  document=$(find "$folder" -name '*.txt' -print -quit)
  openssl cms -verify -binary -inform DER -purpose any -in "$document.p7s" -content "$document" \
    -CAfile "$pki/ca.pem" -out /dev/null 2>/dev/null || { echo "a signature in $folder does not verify" >&2; exit 1; }
done

# --- Kofax text-plus, text documents -------------------------------------------------------------
kfx=$work/kofax
make_home "$kfx"
make_kofax "$kfx"
stage_txt "$kfx/staging"
start_daemon "$kfx"
grep -q "Kofax textplus connector" "$kfx/stdout.txt" || { echo "not in mode KOFAX" >&2; exit 1; }
find "$kfx/staging" -name '*.txt' -exec mv -t "$kfx/in" {} +
for i in $(seq -w 1 "$count"); do
  printf '"Bench","Bench","{Dokument-ID}","%s","{Stapelerstellungszeit}","12:00:00",' "$i"
  printf '"{Stapelerstellungsdatum}","2024-01-01","{Stapelname}","bench","{Name der Bedienungsperson}","",'
  printf '"{Dokumentenklassenname}","Text","{Stapelgroesse}","%s","%s"\n' "$count" "$kfx/in/$i.txt"
done >"$work/release.txt"
touch -d '1 hour ago' "$work/release.txt"
mv "$work/release.txt" "$kfx/idx/in/release.txt"
until grep -q "was seperated" "$kfx/stdout.txt"; do
  kill -0 "$daemon" 2>/dev/null || { echo "tollomard ended" >&2; exit 1; }
  sleep 0.02
done
start=$(now)
until [ -n "$(find "$kfx/idx/out" -type f)" ]; do
  kill -0 "$daemon" 2>/dev/null || { echo "tollomard ended" >&2; exit 1; }
  [ -z "$(find "$kfx/idx/error" -type f)" ] || { echo "kofax: the batch was rejected" >&2; exit 1; }
  sleep 0.05
done
end=$(now)
stop_daemon
[ "$(find "$kfx/out" -name '*.p7s' | wc -l)" -eq "$count" ] || { echo "kofax: not every document stored" >&2; exit 1; }
kofax_rate=$(rate "$count" "$start" "$end")

if command -v pdfsig >/dev/null; then
  for folder in "$hot/out" "$cap/out"; do
    case $(pdfsig "$(find "$folder" -name '*.pdf' -print -quit)" 2>&1 || true) in
      *"Signature is Valid."*) ;;
      *) echo "a PDF signature in $folder is not valid" >&2; exit 1 ;;
    esac
  done
fi

echo "documents: $count PDFs per run, invisible PDF signature, no backups, poll interval 1 s"
echo "hot folder:   $hot_rate documents/s"
echo "Capture-XML:  $xml_rate documents/s (one batch of $count)"
echo "documents: $count text documents per run, detached signature, no backups, poll interval 1 s"
echo "hot folder:   $hot_txt_rate documents/s"
echo "Kodak:        $kodak_rate documents/s (one batch of $count)"
echo "Kofax:        $kofax_rate documents/s (one batch of $count, split and signed)"
echo "capture: xml_pdf_per_s=$xml_rate hotfolder_pdf_per_s=$hot_rate kodak_txt_per_s=$kodak_rate" \
  "kofax_txt_per_s=$kofax_rate hotfolder_txt_per_s=$hot_txt_rate"
