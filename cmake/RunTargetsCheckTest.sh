#!/bin/sh
# The test of the configure check of what run.sh's programs link
# (cmake/RunTargetsCheck.cmake; ctest: build.run_targets_check): a small
# project laid out as this tree (a library of ours, peers/, tests/) whose
# service program links what each case adds; the configure passes, or the
# check refuses it, as the case says.
#
#     RunTargetsCheckTest.sh
set -u
check=$(cd "$(dirname "$0")" && pwd)/RunTargetsCheck.cmake
work=$(mktemp -d "${TMPDIR:-/tmp}/tol-run-targets-XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$work/src
mkdir -p "$src/peers" "$src/tests" "$work/build"
echo 'int main(void) { return 0; }' >"$src/main.c"
echo 'int ours(void) { return 0; }' >"$src/ours.c"
echo 'int peer(void) { return 0; }' >"$src/peers/peer.c"
echo 'add_library(tol_peers STATIC peer.c)' >"$src/peers/CMakeLists.txt"
echo 'int support(void) { return 0; }' >"$src/tests/support.c"
echo 'add_library(tol_testsupport STATIC support.c)' >"$src/tests/CMakeLists.txt"
cat >"$src/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(run_targets_check C)
add_library(ours STATIC ours.c)
add_subdirectory(peers)
add_subdirectory(tests)
add_executable(tollomard main.c)
include(\${CMAKE_SOURCE_DIR}/case.cmake)
set(TOL_RUN_TARGETS tollomard CACHE INTERNAL "")
set(TOL_SERVICE_TARGETS tollomard CACHE INTERNAL "")
set(TOL_NOT_IN_RUN_TREE "\${CMAKE_SOURCE_DIR}/tests")
include($check)
cmake_language(DEFER DIRECTORY \${CMAKE_SOURCE_DIR} CALL tol_check_run_targets)
EOF
failed=0
total=0
# case, expected outcome, what the case adds (statements split at " ; ")
while read -r name outcome code; do
  total=$((total + 1))
  printf '%s\n' "$code" | sed 's/ ; /\n/g' >"$src/case.cmake"
  status=0
  output=$(cmake -S "$src" -B "$work/build" 2>&1) || status=$?
  if [ "$status" = 0 ]; then
    got=passes
  elif printf '%s' "$output" | grep -q "(built by run.sh)"; then
    got=refused
  else
    got="fails otherwise"
  fi
  if [ "$got" = "$outcome" ]; then
    echo "ok: $name: the configure $got"
  else
    echo "WRONG: $name: the configure $got, should be: $outcome" >&2
    printf '%s\n' "$output" | tail -15 >&2
    failed=$((failed + 1))
  fi
done <<'CASES'
a-library-of-ours passes target_link_libraries(tollomard PRIVATE ours)
a-whole-archive-of-ours passes target_link_libraries(tollomard PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,ours>")
the-tests-support refused target_link_libraries(tollomard PRIVATE tol_testsupport)
a-whole-archive-of-the-peers refused target_link_libraries(tollomard PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,tol_peers>")
a-feature-that-names-the-peers-archive refused set(CMAKE_LINK_LIBRARY_USING_m "LINKER:--whole-archive,${CMAKE_BINARY_DIR}/peers/libtol_peers.a,--no-whole-archive" "<LINK_ITEM>" "LINKER:--as-needed") ; set(CMAKE_LINK_LIBRARY_USING_m_SUPPORTED TRUE) ; target_link_libraries(tollomard PRIVATE "$<LINK_LIBRARY:m,m>")
a-feature-that-names-the-peers-target refused set(CMAKE_C_LINK_LIBRARY_USING_m "LINKER:--whole-archive" "$<TARGET_FILE:tol_peers>" "<LINK_ITEM>") ; set(CMAKE_C_LINK_LIBRARY_USING_m_SUPPORTED TRUE) ; target_link_libraries(tollomard PRIVATE "$<LINK_LIBRARY:m,m>")
an-override-to-such-a-feature refused set(CMAKE_LINK_LIBRARY_USING_m "LINKER:--whole-archive,${CMAKE_BINARY_DIR}/peers/libtol_peers.a" "<LINK_ITEM>" "LINKER:--no-whole-archive") ; set(CMAKE_LINK_LIBRARY_USING_m_SUPPORTED TRUE) ; target_link_libraries(tollomard PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,ours>") ; set_property(TARGET tollomard PROPERTY LINK_LIBRARY_OVERRIDE "m,ours")
CASES
echo "$((total - failed)) of $total cases as expected"
[ "$failed" = 0 ]
