#!/usr/bin/env bash
# Installs what is missing, builds, creates the demo service home unless it
# exists, and runs tollomard on it in the foreground (Ctrl-C stops it).
#
# The demo home is ./demo, or the folder named by TOLLOMAR_HOME. Further
# arguments go to tollomard (for example --svcid=NAME).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

BUILD_DIR=${TOL_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOL_BUILD_TESTS=OFF -DTOL_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target tollomard tollomar-demo-setup

home=${TOLLOMAR_HOME:-$PWD/demo}
./scripts/demo-home.sh "$home" "$BUILD_DIR/bin/tollomar-demo-setup"
home=$(cd "$home" && pwd)

echo "tollomard: service home $home; drop documents into $home/in, results go to $home/out"
exec "$BUILD_DIR/bin/tollomard" \
  --svchome="$home" \
  --config="$home/config.xml" \
  --logging="$home/log4cxx.properties" \
  --resourcepath="$PWD/ostrelapi/resources" \
  "$@"
