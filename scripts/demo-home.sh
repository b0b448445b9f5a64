#!/usr/bin/env bash
# Creates a demo service home unless one exists:
#
#   scripts/demo-home.sh HOME SETUP_PROGRAM
#   scripts/demo-home.sh HOME SETUP_PROGRAM --remote=signme --gateway=HOST:PORT \
#                        --user=NAME --certificate=ID [--ca-folder=DIR] < password
#
# HOME gets a demo CA (its certificate demo-ca.pem, readable by all: it is
# public) and a signer certificate with its key in
# demo-signer.p12 under a random password, the hot-folder folders in, out,
# error and backup, a log folder, log4cxx.properties for the daemon's
# diagnostic log, and config.xml written by SETUP_PROGRAM
# (tollomar-demo-setup), which keeps the password only in the configuration,
# coded with the key file of the home (.tollomar.key, or TOLLOMAR_KEYFILE).
# With the remote-signing options the home signs through that signing
# gateway instead: no demo certificate is made, and the account's password
# is read from standard input. A home that already holds config.xml is left
# as it is.
#
#   scripts/demo-home.sh HOME SETUP_PROGRAM soap | tolpro | network | kofax_xml | kodak | kofax | ltv
#
# also gives the home (once) a variant of its configuration:
# - soap: an SQLite task database tasks.db (the tables of README.md; engine
#   1 spooling into HOME/spool and publishing its certificate as
#   HOME/spool/demo-signer.cer) and config-soap.xml;
# - tolpro: an SQLite node database tolpro.db (the tables of README.md;
#   site 1, node 1, queue 1; documents in HOME/tolpro) and
#   config-tolpro.xml;
# - network: config-network.xml, operation mode NETWORK on HOME/network (not
#   HOME/in: what it signs stays there, and the hot folder would take it)
#   with the command interface on port TOLLOMAR_DEMO_PORT (7890) for the user
#   "operator", whose password is TOLLOMAR_DEMO_PASSWORD or, without it,
#   asked for on the terminal; it is kept only coded in the configuration;
# - kofax_xml, kodak, kofax: config-<mode>.xml, the capture mode with its
#   documents in HOME/in, out, error and backup and its index files in
#   HOME/index/in, spool, out, error and backup (KODAK: in HOME/in);
# - ltv: a CA of its own in HOME/ltv (its certificate ca.pem, its CRL
#   crl/ca.crl), a signer it issued that names the CRL at
#   http://127.0.0.1:PORT/ca.crl (ltv/signer.p12, under a random password
#   kept only in the configuration), a time-stamp authority (tsa.pem, its key
#   and tsa.cnf for `openssl ts -reply`) and config-ltv.xml: the hot folder
#   signing PDFs with a time stamp of http://127.0.0.1:PORT/tsa and
#   validation data (B-LT). PORT is TOLLOMAR_RESPONDER_PORT (7802), kept in
#   ltv/port; scripts/demo-responder.py serves both.
# The databases are reached through an ODBC set-up of the home's own in
# HOME/odbc (data sources "tollomar-demo-tasks" and "tollomar-demo-tolpro";
# point ODBCSYSINI at that folder and ODBCINI at its odbc.ini).
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 HOME SETUP_PROGRAM [soap | tolpro | network | kofax_xml | kodak | kofax | ltv |" \
    "--remote=signme --gateway=HOST:PORT --user=NAME --certificate=ID [--ca-folder=DIR]]" >&2
  exit 2
fi
home=$1
setup=$2
shift 2
readme=$(cd "$(dirname "$0")/.." && pwd)/README.md
variant=
case ${1:-} in
  soap | tolpro | network | kofax_xml | kodak | kofax | ltv)
    variant=$1
    shift
    ;;
esac

# The code block that follows "<!-- example: NAME -->" in README.md: the
# demo databases get exactly the tables the README gives.
readme_block() {
  local block
  block=$(awk -v mark="<!-- example: $1 -->" '
    $0 == mark { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$readme")
  if [ -z "$block" ]; then
    echo "demo-home: $readme holds no example $1" >&2
    return 1
  fi
  printf '%s\n' "$block"
}

sql_text() { printf "'%s'" "${1//\'/\'\'}"; }

# An SQLite database FILE made by the statements SQL, or none at all.
make_database() {
  if ! printf '%s\n' "$2" | sqlite3 -bail "$1"; then
    rm -f "$1"
    return 1
  fi
}

write_odbc() {
  mkdir -p "$home/odbc"
  cat >"$home/odbc/odbcinst.ini" <<'INST'
[SQLite3]
Driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
INST
  # WAL: the engine's worker reads while the engine writes.
  cat >"$home/odbc/odbc.ini" <<ODBC
[tollomar-demo-tasks]
Driver=SQLite3
Database=$home/tasks.db
Timeout=5000
JournalMode=WAL

[tollomar-demo-tolpro]
Driver=SQLite3
Database=$home/tolpro.db
Timeout=5000
JournalMode=WAL
ODBC
}

# A task-queue variant (soap, tolpro) of the home: its document folder, its
# SQLite database made of the README's tables and the demo's rows, and its
# configuration on the data source.
add_database() {
  local variant=$1 folder=$2 database=$3 source=$4 rows=$5
  [ -f "$home/config-$variant.xml" ] && return 0
  mkdir -p "$home/$folder"
  write_odbc
  if [ ! -f "$home/$database" ]; then
    local tables
    tables=$(readme_block "$variant-sqlite")
    make_database "$home/$database" "$tables
$rows"
  fi
  "$setup" --home="$home" --"$variant-dsn=$source"
}

add_soap() {
  add_database soap spool tasks.db tollomar-demo-tasks \
    "INSERT INTO engines (id, name, spooldir, signcertfile, statusid)
       VALUES (1, 'Demo web service', $(sql_text "$home/spool"), $(sql_text "$home/spool/demo-signer.cer"), 1);"
}

add_tolpro() {
  add_database tolpro tolpro tolpro.db tollomar-demo-tolpro \
    "INSERT INTO sites (id, name) VALUES (1, 'Demo site');
     INSERT INTO engines (id, name, comment, statusid) VALUES (1, 'Demo node', 'tollomar demo', 1);
     INSERT INTO queues (id, name, comment) VALUES (1, 'Demo', 'scripts/demo-task.sh');"
}

add_network() {
  [ -f "$home/config-network.xml" ] && return 0
  local password=${TOLLOMAR_DEMO_PASSWORD:-} again=
  if [ -z "$password" ]; then
    if [ ! -t 0 ]; then
      echo "$0: the command interface's password for the user operator: set TOLLOMAR_DEMO_PASSWORD" >&2
      exit 2
    fi
    read -r -s -p "Password for the command interface's user operator: " password
    echo >&2
    read -r -s -p "The same password again: " again
    echo >&2
    if [ -z "$password" ] || [ "$password" != "$again" ]; then
      echo "$0: the two passwords are empty or differ" >&2
      exit 2
    fi
  fi
  mkdir -p "$home/network"
  # Through a pipe from a shell built-in: never on a command line or in a file.
  printf '%s\n' "$password" | "$setup" --home="$home" --network --command-port="${TOLLOMAR_DEMO_PORT:-7890}"
}

add_capture() {
  local mode=$1
  [ -f "$home/config-$mode.xml" ] && return 0
  local folder
  for folder in in out error backup index/in index/spool index/out index/error index/backup; do
    mkdir -p "$home/$folder"
  done
  "$setup" --home="$home" --capture="$mode"
}

add_ltv() {
  [ -f "$home/config-ltv.xml" ] && return 0
  local port=${TOLLOMAR_RESPONDER_PORT:-7802} ltv=$home/ltv
  ltv_work=$(mktemp -d)
  trap 'rm -rf "${work:-}" "$ltv_work"' EXIT
  mkdir -p "$ltv/crl"
  (
    umask 077
    cd "$ltv_work"
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
      -subj "/O=Tollomar Demo/CN=Tollomar Demo LTV CA" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" \
      -keyout ca.key -out ca.pem 2>/dev/null
    # The CA's (empty) CRL, for ten years.
    : >index.txt
    echo 01 >crlnumber
    cat >ca.cnf <<CNF
[ca]
default_ca = demo
[demo]
database = $ltv_work/index.txt
crlnumber = $ltv_work/crlnumber
default_md = sha256
default_crl_days = 3650
CNF
    openssl ca -batch -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -out crl.pem 2>/dev/null
    openssl crl -in crl.pem -outform DER -out ca.crl
    cat >signer.ext <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
extendedKeyUsage=emailProtection
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
crlDistributionPoints=URI:http://127.0.0.1:$port/ca.crl
EXT
    cat >tsa.ext <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT
    for name in signer tsa; do
      openssl req -new -newkey rsa:2048 -nodes -sha256 \
        -subj "/O=Tollomar Demo/CN=Tollomar Demo LTV $( [ $name = tsa ] && echo TSA || echo Signer )" \
        -keyout "$name.key" -out "$name.csr" 2>/dev/null
      openssl x509 -req -sha256 -days 825 -in "$name.csr" -CA ca.pem -CAkey ca.key \
        -set_serial "0x$(openssl rand -hex 8)" -extfile "$name.ext" -out "$name.pem" 2>/dev/null
    done
    openssl rand -hex 24 >password
    openssl pkcs12 -export -name "Tollomar Demo LTV Signer" -inkey signer.key -in signer.pem -certfile ca.pem \
      -passout file:password -out "$ltv/signer.p12"
    cp tsa.key "$ltv/tsa.key"
  )
  # Certificates and the CRL are public.
  install -m 0644 "$ltv_work/ca.pem" "$ltv/ca.pem"
  install -m 0644 "$ltv_work/ca.crl" "$ltv/crl/ca.crl"
  install -m 0644 "$ltv_work/tsa.pem" "$ltv/tsa.pem"
  echo 01 >"$ltv/tsaserial"
  cat >"$ltv/tsa.cnf" <<CNF
[tsa]
default_tsa = demo
[demo]
serial = $ltv/tsaserial
crypto_device = builtin
signer_cert = $ltv/tsa.pem
certs = $ltv/ca.pem
signer_key = $ltv/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
  echo "$port" >"$ltv/port"
  "$setup" --home="$home" --ltv --p12="$ltv/signer.p12" --tsa="http://127.0.0.1:$port/tsa" <"$ltv_work/password"
}

add_variant() {
  umask 027
  case $variant in
    soap) add_soap ;;
    tolpro) add_tolpro ;;
    network) add_network ;;
    kofax_xml | kodak | kofax) add_capture "$variant" ;;
    ltv) add_ltv ;;
  esac
}

if [ -f "$home/config.xml" ]; then
  echo "demo-home: using the existing demo home $home"
  home=$(cd "$home" && pwd)
  # Homes made before the CA certificate was public.
  [ ! -f "$home/demo-ca.pem" ] || chmod a+r "$home/demo-ca.pem" 2>/dev/null || true
  add_variant
  exit 0
fi

umask 027
mkdir -p "$home"
home=$(cd "$home" && pwd)
for folder in in out error backup log; do
  mkdir -p "$home/$folder"
done

# Rolled over daily. Not by size: the size-based rolling of log4cxx 1.0
# (Debian 12) frees its FixedWindowRollingPolicy with the wrong size, which
# the AddressSanitizer build of ./test.sh aborts on.
cat >"$home/log4cxx.properties" <<PROPS
# Diagnostic log of tollomard (events go to the console and to log/*.log);
# earlier days are kept as log/tollomard-diagnostic-<yyyy-MM-dd>.log.
log4j.rootLogger=INFO, file
log4j.appender.file=org.apache.log4j.rolling.RollingFileAppender
log4j.appender.file.File=$home/log/tollomard-diagnostic.log
log4j.appender.file.rollingPolicy=org.apache.log4j.rolling.TimeBasedRollingPolicy
log4j.appender.file.rollingPolicy.FileNamePattern=$home/log/tollomard-diagnostic-%d{yyyy-MM-dd}.log
log4j.appender.file.layout=org.apache.log4j.PatternLayout
log4j.appender.file.layout.ConversionPattern=%d %-5p [%t] %c - %m%n
PROPS

if [ $# -gt 0 ]; then
  # Remote signing: the password comes on standard input.
  "$setup" --home="$home" "$@"
  echo "demo-home: created the remote-signing demo home $home"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(
  umask 077
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
    -subj "/O=Tollomar Demo/CN=Tollomar Demo CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
  openssl req -new -newkey rsa:2048 -nodes -sha256 \
    -subj "/O=Tollomar Demo/CN=Tollomar Demo Signer" \
    -keyout "$work/signer.key" -out "$work/signer.csr" 2>/dev/null
  cat >"$work/signer.ext" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
extendedKeyUsage=emailProtection
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT
  openssl x509 -req -sha256 -days 825 -in "$work/signer.csr" \
    -CA "$work/ca.pem" -CAkey "$work/ca.key" -set_serial "0x$(openssl rand -hex 8)" \
    -extfile "$work/signer.ext" -out "$work/signer.pem" 2>/dev/null
  # The password travels on descriptors only, never on a command line.
  openssl rand -hex 24 >"$work/password"
  openssl pkcs12 -export -name "Tollomar Demo Signer" \
    -inkey "$work/signer.key" -in "$work/signer.pem" -certfile "$work/ca.pem" \
    -passout "file:$work/password" -out "$home/demo-signer.p12"
)
# A CA certificate is public: depositors check signatures with it.
install -m 0644 "$work/ca.pem" "$home/demo-ca.pem"

"$setup" --home="$home" --p12="$home/demo-signer.p12" <"$work/password"
add_variant
echo "demo-home: created the demo home $home"
