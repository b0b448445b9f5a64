#!/usr/bin/env bash
# run.sh's table of the ways of running it (ctest: runsh.ways): the whole
# of a run's settings chooses one way and what it builds; settings of no
# way are refused; the lists CI builds from hold every way and program; the
# build builds the table's programs and nothing that other code adds. On
# a copy of run.sh with one more way, chosen by a second variable, and
# code that adds to the targets before the build (a cmake on PATH records
# what the build is asked for).
#
#     ways_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tol-runsh-ways.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# The copy runs from a folder of its own: TOL_LIST answers before run.sh
# installs or builds anything.
sed 's/^  "TOLLOMAR_DEMO_MODE=remote | tol_fake_gateway"$/&\n  "TOLLOMAR_DEMO_MODE=remote TOLLOMAR_DEMO_GATEWAY=local | tol_local_gateway"/' \
  "$source_dir/run.sh" >"$work/run.sh"
grep -q TOLLOMAR_DEMO_GATEWAY=local "$work/run.sh" || { echo "WRONG: no remote way in run.sh to add one beside" >&2; exit 1; }
sed -i 's/^  build_programs "\$BUILD_DIR"$/  targets+=(tol_extra)\n  case $mode in remote) targets=(tol_extra) ;; esac\n&/' "$work/run.sh"
grep -q tol_extra "$work/run.sh" || { echo "WRONG: no build_programs call in run.sh" >&2; exit 1; }
mkdir "$work/scripts" "$work/path"
printf '#!/bin/sh\n' >"$work/scripts/install-deps.sh"
cat >"$work/path/cmake" <<'FAKE'
#!/usr/bin/env bash
if [ "$1" = -S ]; then
  mkdir -p "$4"
  echo "TOL_RUN_TARGETS:INTERNAL=tollomard;tollomar-demo-setup;tol_fake_gateway;tol_local_gateway" >"$4/CMakeCache.txt"
elif [ "$1" = --build ]; then
  mkdir -p "$2/bin"
  echo "${@:6}" >>"$2/built"
fi
FAKE
chmod +x "$work/run.sh" "$work/scripts/install-deps.sh" "$work/path/cmake"
failed=0
total=0
# settings (- for none), what TOL_LIST prints (or "refused": exit 2)
while IFS=';' read -r settings list expected; do
  total=$((total + 1))
  read -r -a assignments <<<"${settings/#-/}"
  status=0
  if [ "$list" = build ]; then
    rm -rf "$work/build"
    env -u TOLLOMAR_DEMO_MODE -u TOLLOMAR_DEMO_GATEWAY -u TOL_LIST TOL_BUILD_ONLY=1 "${assignments[@]}" \
      TOL_BUILD_DIR="$work/build" PATH="$work/path:$PATH" "$work/run.sh" >/dev/null 2>&1 || status=$?
    got=$(cat "$work/build/built" 2>/dev/null)
  else
    got=$(env -u TOLLOMAR_DEMO_MODE -u TOLLOMAR_DEMO_GATEWAY "${assignments[@]}" TOL_LIST="$list" \
      "$work/run.sh" 2>/dev/null) || status=$?
  fi
  [ "$status" = 2 ] && got=refused
  got=$(echo $got)
  if [ "$got" = "$expected" ]; then
    echo "ok: $settings TOL_LIST=$list: $got"
  else
    echo "WRONG: $settings TOL_LIST=$list: $got, should be: $expected" >&2
    failed=$((failed + 1))
  fi
done <<'CASES'
-;targets;tollomard tollomar-demo-setup
TOLLOMAR_DEMO_MODE=soap;targets;tollomard tollomar-demo-setup
TOLLOMAR_DEMO_MODE=remote;targets;tollomard tollomar-demo-setup tol_fake_gateway
TOLLOMAR_DEMO_MODE=remote TOLLOMAR_DEMO_GATEWAY=local;targets;tollomard tollomar-demo-setup tol_local_gateway
TOLLOMAR_DEMO_MODE=hotfolder TOLLOMAR_DEMO_GATEWAY=local;targets;refused
TOLLOMAR_DEMO_GATEWAY=local;targets;refused
TOLLOMAR_DEMO_MODE=remote TOLLOMAR_DEMO_GATEWAY=other;targets;refused
TOLLOMAR_DEMO_MODE=nosuchmode;targets;refused
TOLLOMAR_DEMO_MODE=nosuchmode;;refused
-;nosuchlist;refused
-;build;tollomard tollomar-demo-setup
TOLLOMAR_DEMO_MODE=remote;build;tollomard tollomar-demo-setup tol_fake_gateway
TOLLOMAR_DEMO_MODE=remote TOLLOMAR_DEMO_GATEWAY=local;build;tollomard tollomar-demo-setup tol_local_gateway
TOL_BUILD_ONLY=all;build;tollomard tollomar-demo-setup tol_fake_gateway tol_local_gateway
TOLLOMAR_DEMO_GATEWAY=local;build;refused
-;programs;tollomard tollomar-demo-setup tol_fake_gateway tol_local_gateway
-;ways;TOLLOMAR_DEMO_MODE=hotfolder TOLLOMAR_DEMO_MODE=soap TOLLOMAR_DEMO_MODE=tolpro TOLLOMAR_DEMO_MODE=network TOLLOMAR_DEMO_MODE=remote TOLLOMAR_DEMO_MODE=remote TOLLOMAR_DEMO_GATEWAY=local TOLLOMAR_DEMO_MODE=kofax_xml TOLLOMAR_DEMO_MODE=kodak TOLLOMAR_DEMO_MODE=kofax TOLLOMAR_DEMO_MODE=ltv
CASES
# The real run.sh: its ways are exactly its documented modes.
total=$((total + 1))
ways=$(env -u TOLLOMAR_DEMO_MODE TOL_LIST=ways "$source_dir/run.sh" | tr '\n' ' ')
modes="hotfolder soap tolpro network remote kofax_xml kodak kofax ltv"
if [ "$ways" = "$(for m in $modes; do printf 'TOLLOMAR_DEMO_MODE=%s ' "$m"; done)" ]; then
  echo "ok: run.sh's ways are its modes"
else
  echo "WRONG: run.sh's ways are: $ways" >&2
  failed=$((failed + 1))
fi
# The real run.sh builds in one place, build_programs.
total=$((total + 1))
builds=$(grep -v -e '--target help' "$source_dir/run.sh" | grep -c 'cmake --build')
if [ "$builds" = 1 ]; then
  echo "ok: run.sh builds in one place"
else
  echo "WRONG: run.sh runs cmake --build in $builds places, not in build_programs alone" >&2
  failed=$((failed + 1))
fi
echo "$((total - failed)) passed, $failed failed"
[ "$failed" = 0 ]
