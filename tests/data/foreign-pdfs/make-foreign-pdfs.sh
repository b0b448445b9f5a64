#!/usr/bin/env bash
# Makes the PDFs of this folder once (not part of the build or the tests):
# two other PDF libraries sign, qpdf rewrites, make-hybrid.py writes a
# hybrid-reference file. Needs the Debian packages default-jdk-headless,
# libpdfbox2-java, libitext5-java, libbcprov-java, libbcpkix-java and qpdf.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -subj '/CN=Foreign Producer Signer' -days 3650 \
  -out cert.pem 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -passout pass:foreign -out signer.p12
j=/usr/share/java
cp="$j/pdfbox2.jar:$j/fontbox2.jar:$j/commons-logging.jar:$j/itext5.jar:$j/bcprov.jar:$j/bcpkix.jar:$j/bcutil.jar"
javac -d . -cp "$cp" "$here/MakeForeignPdfs.java"
run() { java -cp ".:$cp" MakeForeignPdfs signer.p12 foreign "$@"; }

run create - base.pdf
qpdf --object-streams=generate base.pdf "$here/object-streams.pdf"
qpdf --linearize base.pdf "$here/linearized.pdf"
run pdfbox-sign "$here/object-streams.pdf" "$here/pdfbox-signed-xrefstream.pdf"
run itext-sign base.pdf "$here/itext-signed.pdf"
run pdfbox-sign "$here/itext-signed.pdf" "$here/two-signatures.pdf"
python3 "$here/make-hybrid.py" "$here/hybrid.pdf"
