#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, and every
# program a test runs: under CI=true a test that lacks one fails.
# Quick when everything is present: apt-get runs only for missing packages.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libwxgtk3.2-dev libexpat1-dev
  liblog4cxx-dev
  libsoci-dev libsoci-odbc4.0 unixodbc unixodbc-dev libsqliteodbc odbc-postgresql
  libssl-dev openssl
  libqpdf-dev qpdf
  libcurl4-openssl-dev
  libp11-dev softhsm2 opensc p11-kit p11-kit-modules
  libtiff-dev libpng-dev libjpeg-dev
  poppler-utils
  googletest libgtest-dev libgmock-dev
  postgresql libpq-dev
  sqlite3 libsqlite3-dev
  python3
  procps util-linux acl time iproute2
  # Programs the tests run: mkfs.ext4, mount and losetup (images on loop
  # devices), useradd and groupadd (local users), systemd-analyze (the
  # README's unit file).
  e2fsprogs mount passwd systemd
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "install-deps: missing packages (${missing[*]}) and not running as root" >&2
    exit 1
  fi
else
  SUDO=
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
