#!/usr/bin/env bash
# Installs what is missing, builds, creates the demo service home unless it
# exists, and runs tollomard on it in the foreground. Ctrl-C, or SIGTERM or
# SIGINT to run.sh's process, stops it: where tollomard runs alone run.sh
# becomes tollomard (exec); in the modes remote and ltv, run.sh stops
# tollomard, then the gateway or responder it started, and ends once all
# of them have ended, with tollomard's exit status. Started with SIGINT
# ignored (a script's background job), run.sh runs itself again with SIGINT
# at its default, so that SIGINT works there too.
#
# The demo home is ./demo, or the folder named by TOLLOMAR_HOME. Further
# arguments go to tollomard (for example --svcid=NAME).
#
# TOLLOMAR_DEMO_MODE chooses what the demo runs:
#   hotfolder  the hot folder (the default)
#   soap       the web-service task queue: tasks in the SQLite database
#              tasks.db of the demo home, queued with scripts/demo-task.sh
#   tolpro     a node of a distributed installation: tasks in tolpro.db,
#              queued with TOLLOMAR_DEMO_MODE=tolpro scripts/demo-task.sh
#   network    operation mode NETWORK on the home's network/ folder with the
#              command interface on 127.0.0.1, port TOLLOMAR_DEMO_PORT
#              (7890) when the home's configuration is made
#   remote     the hot folder signing through the tests' fake signing
#              gateway, started on 127.0.0.1, port TOLLOMAR_GATEWAY_PORT
#              (7801) when the home is made; its home is ./demo-remote
#   kofax_xml, kodak, kofax
#              the capture mode: index files and documents released into
#              the home's folders, for example by
#              TOLLOMAR_DEMO_MODE=<mode> scripts/demo-task.sh FILE
#   ltv        the hot folder signing PDFs with a time stamp and validation
#              data (B-LT) by a CA of its own, whose CRL and time-stamp
#              service scripts/demo-responder.py serves on 127.0.0.1, port
#              TOLLOMAR_RESPONDER_PORT (7802) when the home's ltv/ is made
#
# TOL_BIN_DIR=DIR takes tollomard, tollomar-demo-setup and tol_fake_gateway
# from DIR and neither installs nor builds anything. TOL_BUILD_ONLY=1 ends
# after the build (the build folder is TOL_BUILD_DIR, default build);
# TOL_BUILD_ONLY=all builds every program that any way of running it runs,
# then ends. TOL_CONFIGURE_ONLY=1 ends after the configure step, once the
# targets are there (CI: that step refuses a target that links the tests'
# code, and the test build compiles the same targets).
#
# TOL_LIST=ways prints the ways of running the demo, one a line as the
# settings that choose it (CI builds each of them as run.sh builds it);
# TOL_LIST=programs prints the programs that TOL_BUILD_ONLY=all builds,
# TOL_LIST=targets those that this run's settings build. They do nothing
# else.
set -euo pipefail
# A script's background job starts with SIGINT ignored, and bash cannot
# trap a signal ignored at entry: run again (same process) with SIGINT at
# its default, where env can restore it.
if [[ $(trap -p INT) == *"''"* ]] && env --default-signal=INT true 2>/dev/null; then
  exec env --default-signal=INT "$BASH" "$0" "$@"
fi
cd "$(dirname "$0")"

# Every way of running the demo: the settings that choose it (each a
# documented variable's value), then after "|" the programs it runs beside
# tollomard and tollomar-demo-setup. A way is chosen by the whole of its
# settings: every variable that some way names has, for this run, the value
# the way gives it (none where it names none). Settings that match no way
# are refused; a program that no way names is never built.
ways=(
  "TOLLOMAR_DEMO_MODE=hotfolder"
  "TOLLOMAR_DEMO_MODE=soap"
  "TOLLOMAR_DEMO_MODE=tolpro"
  "TOLLOMAR_DEMO_MODE=network"
  "TOLLOMAR_DEMO_MODE=remote | tol_fake_gateway"
  "TOLLOMAR_DEMO_MODE=kofax_xml"
  "TOLLOMAR_DEMO_MODE=kodak"
  "TOLLOMAR_DEMO_MODE=kofax"
  "TOLLOMAR_DEMO_MODE=ltv"
)
TOLLOMAR_DEMO_MODE=${TOLLOMAR_DEMO_MODE:-hotfolder}
mode=$TOLLOMAR_DEMO_MODE
# The settings of each way, and the programs it runs.
way_settings=()
way_programs=()
for i in "${!ways[@]}"; do
  way_settings[i]=$(echo ${ways[i]%%|*})
  [[ ${ways[i]} == *"|"* ]] && way_programs[i]=$(echo ${ways[i]#*|})
done
# Every variable some way names, and the programs of every way.
way_variables=()
all_programs=(tollomard tollomar-demo-setup)
for i in "${!ways[@]}"; do
  for setting in ${way_settings[i]}; do
    [[ " ${way_variables[*]} " == *" ${setting%%=*} "* ]] || way_variables+=("${setting%%=*}")
  done
  for program in ${way_programs[i]:-}; do
    [[ " ${all_programs[*]} " == *" $program "* ]] || all_programs+=("$program")
  done
done
# Whether way $1 is what this run's settings choose.
way_chosen() {
  local name value setting
  for name in "${way_variables[@]}"; do
    value=
    for setting in ${way_settings[$1]}; do
      [ "${setting%%=*}" = "$name" ] && value=${setting#*=}
    done
    [ "${!name:-}" = "$value" ] || return 1
  done
}
case ${TOL_LIST:-} in
  '' | targets) ;;
  ways) printf '%s\n' "${way_settings[@]}"; exit 0 ;;
  programs) echo "${all_programs[@]}"; exit 0 ;;
  *) echo "run.sh: TOL_LIST is ways, programs or targets, not $TOL_LIST" >&2; exit 2 ;;
esac
# The programs of the way this run's settings choose (none: no way has
# them); with TOL_BUILD_ONLY=all (and "all"), those of every way. Read from
# the table alone: what run.sh builds is what CI builds for some way.
programs_of() {
  local i
  if [ "${1:-}" = all ]; then
    echo "${all_programs[@]}"
    return
  fi
  for i in "${!ways[@]}"; do
    if way_chosen "$i"; then
      echo tollomard tollomar-demo-setup ${way_programs[i]:-}
      return
    fi
  done
}
read -r -a targets <<<"$(programs_of)"
if [ ${#targets[@]} -eq 0 ]; then
  echo "run.sh: no way of running the demo has these settings:" \
    "$(for name in "${way_variables[@]}"; do printf '%s=%s ' "$name" "${!name:-}"; done)" >&2
  echo "run.sh: the ways are:" >&2
  printf '  %s\n' "${way_settings[@]}" >&2
  exit 2
fi
[ "${TOL_LIST:-}" = targets ] && { echo "${targets[@]}"; exit 0; }
# run.sh's one build: the programs programs_of gives, never a list other
# code could add to. Configure checks what they link (TOL_RUN_TARGETS):
# the programs of the ways and they are the same.
build_programs() {
  local build_dir=$1 target checked listed programs
  read -r -a programs <<<"$(programs_of "${TOL_BUILD_ONLY:-}")"
  checked=" $(sed -n 's/^TOL_RUN_TARGETS:INTERNAL=//p' "$build_dir/CMakeCache.txt" | tr ';' ' ') "
  for target in "${programs[@]}"; do
    [[ $checked == *" $target "* ]] || {
      echo "run.sh: $target is not in TOL_RUN_TARGETS (CMakeLists.txt), whose links configure checks" >&2
      exit 1
    }
  done
  for target in $checked; do
    [[ " ${all_programs[*]} " == *" $target "* ]] || {
      echo "run.sh: TOL_RUN_TARGETS (CMakeLists.txt) names $target, which no way of running run.sh runs" >&2
      exit 1
    }
  done
  if [ -n "${TOL_CONFIGURE_ONLY:-}" ]; then
    listed=$(cmake --build "$build_dir" --target help)
    for target in "${programs[@]}"; do
      grep -qx "\.\.\. $target" <<<"$listed" || { echo "run.sh: no target $target in $build_dir" >&2; exit 1; }
    done
    exit 0
  fi
  cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target "${programs[@]}"
}
if [ -n "${TOL_BIN_DIR:-}" ]; then
  bin=$(cd "$TOL_BIN_DIR" && pwd)
else
  ./scripts/install-deps.sh
  BUILD_DIR=${TOL_BUILD_DIR:-build}
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOL_BUILD_TESTS=OFF -DTOL_BUILD_BENCH=OFF >/dev/null
  build_programs "$BUILD_DIR"
  bin=$(cd "$BUILD_DIR/bin" && pwd)
fi
[ -n "${TOL_BUILD_ONLY:-}" ] && exit 0

if [ "$mode" = remote ]; then
  home=${TOLLOMAR_HOME:-$PWD/demo-remote}
else
  home=${TOLLOMAR_HOME:-$PWD/demo}
fi
setup=$bin/tollomar-demo-setup
config_name=config.xml
case $mode in
  hotfolder)
    ./scripts/demo-home.sh "$home" "$setup"
    ;;
  soap | tolpro | network | kofax_xml | kodak | kofax | ltv)
    ./scripts/demo-home.sh "$home" "$setup" "$mode"
    config_name=config-$mode.xml
    ;;
  remote)
    if [ ! -f "$home/config.xml" ]; then
      port=${TOLLOMAR_GATEWAY_PORT:-7801}
      # The fake gateway takes any account and password.
      # The gateway writes its CA to gateway-ca: the issuer of the
      # validation data it returns.
      openssl rand -hex 12 | ./scripts/demo-home.sh "$home" "$setup" --remote=signme \
        --gateway="127.0.0.1:$port" --user=demo --certificate=TOL-REMOTE-1 --ca-folder="$home/gateway-ca"
      echo "$port" >"$home/gateway-port"
      # An advanced signature: the hot folder cannot ask for the TAN of a
      # qualified sign-me signature.
      echo "certificate TOL-REMOTE-1 ADVANCED" >"$home/gateway-script"
    fi
    ;;
esac
home=$(cd "$home" && pwd)
config=$home/$config_name

# What run.sh starts beside tollomard (gateway, responder) and tollomard
# itself when it runs beside them. TERM or INT stops tollomard, then the
# others; run.sh waits for each of them before it ends.
helpers=()
daemon_pid=
stopping=
stop_helpers() {
  local pid
  for pid in "${helpers[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${helpers[@]}"; do
    while kill -0 "$pid" 2>/dev/null; do
      wait "$pid" 2>/dev/null || true
    done
  done
}
on_stop_signal() {
  stopping=1
  if [ -n "$daemon_pid" ]; then
    kill -TERM "$daemon_pid" 2>/dev/null || true
  fi
}
trap on_stop_signal TERM INT
trap stop_helpers EXIT
# Starts a helper in the background (SIGINT of the terminal does not reach
# it: run.sh stops it).
start_helper() {
  "$@" &
  helpers+=("$!")
}
# Runs tollomard beside the helpers; ends run.sh with its exit status once
# the helpers have ended too.
run_beside_helpers() {
  [ -n "$stopping" ] && exit 143
  "${daemon[@]}" <&0 &
  daemon_pid=$!
  # A signal that came before daemon_pid was set.
  [ -n "$stopping" ] && kill -TERM "$daemon_pid" 2>/dev/null
  local status
  while :; do
    status=0
    wait "$daemon_pid" || status=$?
    kill -0 "$daemon_pid" 2>/dev/null || break
  done
  stop_helpers
  exit "$status"
}
if [ "$mode" = soap ] || [ "$mode" = tolpro ]; then
  export ODBCSYSINI=$home/odbc ODBCINI=$home/odbc/odbc.ini
fi
daemon=("$bin/tollomard" --svchome="$home" --config="$config" --logging="$home/log4cxx.properties"
  --resourcepath="$PWD/ostrelapi/resources" "$@")

case $mode in
  hotfolder)
    echo "tollomard: service home $home; drop documents into $home/in, results go to $home/out"
    ;;
  soap)
    echo "tollomard: service home $home; queue documents with scripts/demo-task.sh FILE" \
      "(signed in $home/spool, outcome in $home/tasks.db)"
    ;;
  tolpro)
    echo "tollomard: service home $home; queue documents with TOLLOMAR_DEMO_MODE=tolpro" \
      "scripts/demo-task.sh FILE (signed in $home/tolpro, outcome in $home/tolpro.db)"
    ;;
  kofax_xml | kodak | kofax)
    echo "tollomard: service home $home in mode ${mode^^}; release batches with" \
      "TOLLOMAR_DEMO_MODE=$mode scripts/demo-task.sh FILE (signed in $home/out)"
    ;;
  ltv)
    port=$(cat "$home/ltv/port")
    rm -f "$home/ltv/responder.port"
    start_helper python3 scripts/demo-responder.py --folder="$home/ltv/crl" --tsa-config="$home/ltv/tsa.cnf" \
      --port="$port" --port-file="$home/ltv/responder.port"
    for _ in $(seq 1 600); do
      [ -s "$home/ltv/responder.port" ] || [ -n "$stopping" ] && break
      kill -0 "${helpers[0]}" 2>/dev/null || { echo "run.sh: the responder did not start on port $port" >&2; exit 1; }
      sleep 0.1
    done
    echo "tollomard: service home $home, PDFs signed B-LT (time stamps and the CRL from 127.0.0.1:$port);" \
      "drop PDFs into $home/in, results go to $home/out"
    run_beside_helpers
    ;;
  network)
    # A plain-text protocol: the demo listens on this machine only.
    export TOLLOMAR_COMMAND_BIND=${TOLLOMAR_COMMAND_BIND:-127.0.0.1}
    basedir=$(sed -n 's:.*<basedir>\(.*\)</basedir>.*:\1:p;T;q' "$config")
    echo "tollomard: service home $home; command interface for the user operator" \
      "(the password given when config-network.xml was made); SIGN names files in ${basedir:-$home/network}"
    ;;
  remote)
    port=$(cat "$home/gateway-port" 2>/dev/null || echo 7801)
    rm -f "$home/gateway.port"
    start_helper "$bin/tol_fake_gateway" --port="$port" --port-file="$home/gateway.port" \
      --script="$home/gateway-script" --ca-folder="$home/gateway-ca"
    for _ in $(seq 1 600); do
      [ -s "$home/gateway.port" ] || [ -n "$stopping" ] && break
      kill -0 "${helpers[0]}" 2>/dev/null || { echo "run.sh: the fake gateway did not start on port $port" >&2; exit 1; }
      sleep 0.1
    done
    echo "tollomard: service home $home, signing through the fake gateway on 127.0.0.1:$port;" \
      "drop PDFs into $home/in, results go to $home/out"
    run_beside_helpers
    ;;
esac
# Nothing else runs: run.sh becomes tollomard, whose pid is run.sh's.
trap - TERM INT EXIT
exec "${daemon[@]}"
