#!/usr/bin/env bash
# Creates a demo service home unless one exists:
#
#   scripts/demo-home.sh HOME SETUP_PROGRAM
#   scripts/demo-home.sh HOME SETUP_PROGRAM --remote=signme --gateway=HOST:PORT \
#                        --user=NAME --certificate=ID < password
#
# HOME gets a demo CA (demo-ca.pem) and a signer certificate with its key in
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
#   scripts/demo-home.sh HOME SETUP_PROGRAM soap
#
# also gives the home (once) what the SOAP demo needs: an SQLite task
# database tasks.db (layout 14, engine 1 spooling into HOME/spool and
# publishing its certificate as HOME/spool/demo-signer.cer), an ODBC set-up
# of its own in HOME/odbc (data source "tollomar-demo-tasks"; point
# ODBCSYSINI at that folder and ODBCINI at its odbc.ini), and
# config-soap.xml.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 HOME SETUP_PROGRAM [soap | --remote=signme --gateway=HOST:PORT --user=NAME --certificate=ID]" >&2
  exit 2
fi
home=$1
setup=$2
shift 2
mode=
if [ "${1:-}" = soap ]; then
  mode=soap
  shift
fi

add_soap() {
  [ -f "$home/config-soap.xml" ] && return 0
  umask 027
  mkdir -p "$home/spool" "$home/odbc"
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
ODBC
  if [ ! -f "$home/tasks.db" ]; then
    local spool_sql=${home//\'/\'\'}/spool
    sqlite3 "$home/tasks.db" <<SQL
CREATE TABLE dbinfo (dbversion integer);
INSERT INTO dbinfo VALUES (14);
CREATE TABLE engines (id integer PRIMARY KEY, name varchar(200) NOT NULL, spooldir varchar(1000) NOT NULL,
  signcertfile varchar(1000), statusid integer, starttime varchar(30), version varchar(100),
  lastruntime varchar(30));
INSERT INTO engines (id, name, spooldir, signcertfile, statusid)
  VALUES (1, 'Demo web service', '$spool_sql', '$spool_sql/demo-signer.cer', 1);
CREATE TABLE tasks (id integer PRIMARY KEY, engineid integer, statusid integer, token varchar(200),
  localfilename varchar(1000), filename varchar(1000), reason varchar(1000), location varchar(1000),
  signposfilename varchar(1000), digestalgorithm varchar(50), remotesignlogin varchar(200),
  remotesignpwdata varchar(2000), remotesignpwsalt varchar(200), remotesignaction integer,
  remotesigntan varchar(100), remotesigntansalt varchar(200), remotesignprocessid varchar(200),
  remotesignprocessmode integer, remotesignprocessurl varchar(1000), remotesignhashalgo varchar(50),
  remotesignhashhexstr varchar(200), remotesignusersessionsalt varchar(200),
  remotesignusersessioncontent varchar(4000), remotesignemail varchar(200), settingsfile varchar(1000),
  remotemsg varchar(1100), processresult integer, processed varchar(30));
SQL
  fi
  "$setup" --home="$home" --soap-dsn=tollomar-demo-tasks
}


if [ -f "$home/config.xml" ]; then
  echo "demo-home: using the existing demo home $home"
  if [ "$mode" = soap ]; then
    home=$(cd "$home" && pwd)
    add_soap
  fi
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
cp "$work/ca.pem" "$home/demo-ca.pem"

"$setup" --home="$home" --p12="$home/demo-signer.p12" <"$work/password"
[ "$mode" = soap ] && add_soap
echo "demo-home: created the demo home $home"
