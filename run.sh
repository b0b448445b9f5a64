#!/usr/bin/env bash
# Installs what is missing, builds, creates the demo service home unless it
# exists, and runs tollomard on it in the foreground (Ctrl-C stops it).
#
# The demo home is ./demo, or the folder named by TOLLOMAR_HOME. Further
# arguments go to tollomard (for example --svcid=NAME).
#
# TOLLOMAR_DEMO_MODE=soap runs the web-service task queue instead of the hot
# folder: tasks in the SQLite database tasks.db of the demo home, queued
# with scripts/demo-task.sh FILE.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

BUILD_DIR=${TOL_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOL_BUILD_TESTS=OFF -DTOL_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target tollomard tollomar-demo-setup

home=${TOLLOMAR_HOME:-$PWD/demo}
mode=${TOLLOMAR_DEMO_MODE:-hotfolder}
case $mode in
  hotfolder)
    ./scripts/demo-home.sh "$home" "$BUILD_DIR/bin/tollomar-demo-setup"
    home=$(cd "$home" && pwd)
    config=$home/config.xml
    echo "tollomard: service home $home; drop documents into $home/in, results go to $home/out"
    ;;
  soap)
    ./scripts/demo-home.sh "$home" "$BUILD_DIR/bin/tollomar-demo-setup" soap
    home=$(cd "$home" && pwd)
    config=$home/config-soap.xml
    export ODBCSYSINI=$home/odbc ODBCINI=$home/odbc/odbc.ini
    echo "tollomard: service home $home; queue documents with scripts/demo-task.sh FILE" \
      "(signed in $home/spool, outcome in $home/tasks.db)"
    ;;
  *)
    echo "run.sh: TOLLOMAR_DEMO_MODE is hotfolder or soap, not $mode" >&2
    exit 2
    ;;
esac

exec "$BUILD_DIR/bin/tollomard" \
  --svchome="$home" \
  --config="$config" \
  --logging="$home/log4cxx.properties" \
  --resourcepath="$PWD/ostrelapi/resources" \
  "$@"
