#!/usr/bin/env bash
# Throughput of the web-service task queue (operation mode SOAP) against the
# hot folder, run by hand (never by ctest):
#
#   bench/dbqueue.sh [COUNT]
#
# Builds a Release tree of its own (build-bench, or TOL_BENCH_BUILD_DIR),
# makes a demo home with scripts/demo-home.sh (signer, hot folder, SQLite
# task database) and has COUNT (default 1000) copies of one small PDF
# signed, invisibly:
#   - by the hot folder (no backup copies, poll interval 1 s);
#   - by tollomard in SOAP mode on the home's SQLite task database;
#   - on a throw-away PostgreSQL by one tollomard, then by two sharing one
#     engine id (needs root, as the cluster runs as the user postgres;
#     otherwise those figures are n/a).
# Each rate runs from the moment all documents (hot folder) or all task rows
# (SOAP) are in place to the last result. The last line is the summary:
#
#   dbqueue: sqlite_per_s=N pg_per_s=N pg_two_nodes_per_s=N hotfolder_per_s=N ratio_sqlite=R ratio_pg=R
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
count=${1:-1000}

build=${TOL_BENCH_BUILD_DIR:-$root/build-bench}
echo "dbqueue bench: building $build (Release)" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTOL_BUILD_TESTS=OFF -DTOL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-3}" --target tollomard tollomar-demo-setup >/dev/null

work=$(mktemp -d)
chmod 755 "$work"
daemons=()
pgdir=
cleanup() {
  for pid in "${daemons[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  if [ -n "$pgdir" ] && [ -f "$pgdir/data/postmaster.pid" ]; then
    runuser -u postgres -- "$pg_bin/pg_ctl" -D "$pgdir/data" -m fast stop >/dev/null 2>&1 || true
  fi
  [ -n "$pgdir" ] && rm -rf "$pgdir"
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { d = b - a; if (d <= 0) d = 0.001; printf "%.1f", n / d }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "n/a" || b <= 0) print "n/a"; else printf "%.2f", a / b }'; }
pdf=$root/tests/data/filestore/small.pdf

# --- The home: demo signer, hot folder, SQLite task queue ------------------------------
base=$work/base
"$root/scripts/demo-home.sh" "$base" "$build/bin/tollomar-demo-setup" soap >/dev/null
cat >"$base/log4cxx.properties" <<PROPS
log4j.rootLogger=WARN, file
log4j.appender.file=org.apache.log4j.FileAppender
log4j.appender.file.File=$base/log/diagnostic.log
log4j.appender.file.layout=org.apache.log4j.PatternLayout
log4j.appender.file.layout.ConversionPattern=%d %-5p %c - %m%n
PROPS
export ODBCSYSINI=$base/odbc ODBCINI=$base/odbc/odbc.ini

# Starts tollomard on HOME with CONFIG; waits for its signing session.
start_daemon() {
  local home=$1 config=$2
  mkdir -p "$home/tmp"
  TMPDIR=$home/tmp TOLLOMAR_SYSLOG_FILE=$home/syslog.txt "$build/bin/tollomard" \
    --svchome="$home" --config="$config" --logging="$base/log4cxx.properties" \
    --resourcepath="$root/ostrelapi/resources" >"$home/stdout.txt" 2>"$home/stderr.txt" &
  daemons+=($!)
  local pid=$!
  for _ in $(seq 1 600); do
    grep -q "The secure signature session was successfully opened." "$home/stdout.txt" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$home/stderr.txt" >&2
  echo "tollomard on $home did not open its session" >&2
  exit 1
}
stop_daemons() {
  for pid in "${daemons[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  daemons=()
}
# Waits until `query` answers COUNT; prints the rate since `start`.
wait_rows() {
  local start=$1
  shift
  while [ "$("$@")" != "$count" ]; do
    for pid in "${daemons[@]}"; do kill -0 "$pid" 2>/dev/null || { echo "tollomard ended" >&2; exit 1; }; done
    sleep 0.1
  done
  rate "$count" "$start" "$(now)"
}
spool_copies() {
  mkdir -p "$1"
  for i in $(seq 1 "$count"); do cp "$pdf" "$1/doc$i.pdf"; done
}
rows_sql() {
  echo "INSERT INTO tasks (id, engineid, statusid, localfilename, filename) VALUES"
  for i in $(seq 1 "$count"); do
    printf "(%d, 1, 2, 'doc%d.pdf', 'doc%d.pdf')%s\n" "$i" "$i" "$i" "$([ "$i" -lt "$count" ] && echo , || echo ';')"
  done
}

# --- Hot folder ----------------------------------------------------------------------------
sed -e 's#<createbackup>true</createbackup>#<createbackup>false</createbackup>#' \
  -e 's#<priority>[0-9]*</priority>#<priority>1</priority>#' "$base/config.xml" >"$base/config-hotfolder.xml"
start_daemon "$base" "$base/config-hotfolder.xml"
mkdir -p "$work/staging"
spool_copies "$work/staging"
touch -d '1 hour ago' "$work/staging"/*
start=$(now)
find "$work/staging" -type f -exec mv -t "$base/in" {} +
while [ "$(find "$base/out" -type f | wc -l)" -lt "$count" ]; do sleep 0.05; done
hotfolder_rate=$(rate "$count" "$start" "$(now)")
[ "$(find "$base/error" -type f | wc -l)" -eq 0 ] || { echo "the hot folder rejected documents" >&2; exit 1; }
stop_daemons

# --- SOAP on SQLite --------------------------------------------------------------------------
lite() { sqlite3 -cmd '.timeout 5000' "$base/tasks.db" "$@"; }
start_daemon "$base" "$base/config-soap.xml"
spool_copies "$base/spool"
rows_sql >"$work/rows.sql"
start=$(now)
lite <"$work/rows.sql"
sqlite_rate=$(wait_rows "$start" lite "SELECT count(*) FROM tasks WHERE statusid IN (6, 7)")
[ "$(lite "SELECT count(*) FROM tasks WHERE statusid = 6")" = "$count" ] || { echo "SQLite tasks failed" >&2; exit 1; }
stop_daemons

# --- SOAP on PostgreSQL ------------------------------------------------------------------------
pg_rate=n/a
pg_two_rate=n/a
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ "$(id -u)" -eq 0 ] && id postgres >/dev/null 2>&1 && [ -n "$pg_bin" ]; then
  pgdir=$(mktemp -d /tmp/tol-benchpg-XXXXXX)
  chmod 711 "$pgdir"
  mkdir "$pgdir/data" "$pgdir/sock"
  openssl rand -hex 16 >"$pgdir/pw"
  chown postgres "$pgdir/data" "$pgdir/sock" "$pgdir/pw"
  runuser -u postgres -- "$pg_bin/initdb" -D "$pgdir/data" -U postgres --auth-host=scram-sha-256 \
    --auth-local=trust --pwfile="$pgdir/pw" -E UTF8 --no-locale >/dev/null
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  runuser -u postgres -- "$pg_bin/pg_ctl" -D "$pgdir/data" -l "$pgdir/sock/server.log" -w \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $pgdir/sock" start >/dev/null
  psql_as() { runuser -u postgres -- psql -X -q -A -t -v ON_ERROR_STOP=1 -h "$pgdir/sock" -p "$port" "$@"; }
  password=$(openssl rand -hex 16)
  psql_as -U postgres -d postgres -c "CREATE ROLE bench LOGIN PASSWORD '$password'"
  psql_as -U postgres -d postgres -c "CREATE DATABASE bench OWNER bench"
  pg() { psql_as -U bench -d bench "$@"; }
  shared=$work/shared
  mkdir -p "$shared/spool"
  pg -c "CREATE TABLE dbinfo (dbversion integer); INSERT INTO dbinfo VALUES (14);
    CREATE TABLE engines (id integer PRIMARY KEY, name text NOT NULL, spooldir text NOT NULL, signcertfile text,
      statusid integer, starttime timestamp, version text, lastruntime timestamp);
    INSERT INTO engines (id, name, spooldir, statusid) VALUES (1, 'Bench', '$shared/spool', 1);
    CREATE TABLE tasks (id bigint PRIMARY KEY, engineid integer, statusid integer, token text,
      localfilename text, filename text, reason text, location text, signposfilename text,
      digestalgorithm text, settingsfile text, remotemsg text, processresult integer, processed timestamp)"
  printf '\n[PostgreSQL Unicode]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n' >>"$base/odbc/odbcinst.ini"
  printf '\n[benchpg]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=%s\nDatabase=bench\n' "$port" \
    >>"$base/odbc/odbc.ini"

  # Two homes with the signer of the base home, the spool folder shared.
  for node in node1 node2; do
    cp -a "$base" "$work/$node"
    rm -f "$work/$node/config-soap.xml" "$work/$node/stdout.txt"
    echo "$password" | "$build/bin/tollomar-demo-setup" --home="$work/$node" --soap-dsn=benchpg --db-user=bench >/dev/null
  done
  export TOLLOMAR_TASK_FOLDERS=$shared
  spool_copies "$shared/spool"
  rows_sql >"$work/rows.sql"
  done_rows() { pg -c "SELECT count(*) FROM tasks WHERE statusid IN (6, 7)"; }

  start_daemon "$work/node1" "$work/node1/config-soap.xml"
  start=$(now)
  pg -f "$work/rows.sql"
  pg_rate=$(wait_rows "$start" done_rows)
  stop_daemons

  pg -c "DELETE FROM tasks"
  spool_copies "$shared/spool"
  start_daemon "$work/node1" "$work/node1/config-soap.xml"
  start_daemon "$work/node2" "$work/node2/config-soap.xml"
  start=$(now)
  pg -f "$work/rows.sql"
  pg_two_rate=$(wait_rows "$start" done_rows)
  stop_daemons
  [ "$(pg -c "SELECT count(*) FROM tasks WHERE statusid = 6")" = "$count" ] ||
    { echo "PostgreSQL tasks failed" >&2; exit 1; }
else
  echo "dbqueue bench: no PostgreSQL figures (needs root and the PostgreSQL server)" >&2
fi

# A spot check of what the task queue made.
if command -v pdfsig >/dev/null; then
  case $(pdfsig "$base/spool/doc1.pdf" 2>&1 || true) in
    *"Signature is Valid."*) ;;
    *) echo "a PDF signature is not valid" >&2; exit 1 ;;
  esac
fi

echo "documents: $count copies of one small PDF per run, invisible signature; poll interval 1 s"
echo "hot folder:                  $hotfolder_rate documents/s"
echo "SOAP, SQLite:                $sqlite_rate tasks/s"
echo "SOAP, PostgreSQL, one node:  $pg_rate tasks/s"
echo "SOAP, PostgreSQL, two nodes: $pg_two_rate tasks/s"
echo "dbqueue: sqlite_per_s=$sqlite_rate pg_per_s=$pg_rate pg_two_nodes_per_s=$pg_two_rate" \
  "hotfolder_per_s=$hotfolder_rate ratio_sqlite=$(ratio "$sqlite_rate" "$hotfolder_rate")" \
  "ratio_pg=$(ratio "$pg_rate" "$hotfolder_rate")"
