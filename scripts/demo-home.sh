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
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 HOME SETUP_PROGRAM [--remote=signme --gateway=HOST:PORT --user=NAME --certificate=ID]" >&2
  exit 2
fi
home=$1
setup=$2
shift 2

if [ -f "$home/config.xml" ]; then
  echo "demo-home: using the existing demo home $home"
  exit 0
fi

umask 027
mkdir -p "$home"
home=$(cd "$home" && pwd)
for folder in in out error backup log; do
  mkdir -p "$home/$folder"
done

cat >"$home/log4cxx.properties" <<PROPS
# Diagnostic log of tollomard (events go to the console and to log/*.log).
log4j.rootLogger=INFO, file
log4j.appender.file=org.apache.log4j.RollingFileAppender
log4j.appender.file.File=$home/log/tollomard-diagnostic.log
log4j.appender.file.MaxFileSize=10MB
log4j.appender.file.MaxBackupIndex=3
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
echo "demo-home: created the demo home $home"
