#!/bin/sh
# Runs one group of GoogleTest tests for ctest (see TestGroups.cmake):
#
#     RunTestGroup.sh EXPECTED PROGRAM ARGS...
#
# ARGS hold --gtest_filter=Suite.Test:Suite.Test..., the group's tests by
# name. The group passes only when the program ends with status 0 and the
# XML report that the program's own process wrote at the end of its run
# names exactly those EXPECTED tests as run, none with a failure or an
# error (a skipped one counts as run: tests skip only where the machine
# cannot run them; under CI=true only a skip the run meets by design,
# TOL_SKIP_BY_DESIGN in tests/support/Skips.h, counts, and none whose
# message names missing software), and gtest counted the whole run as passed. The report gets a new
# name in a new folder for each run; the tests' main records the process
# id of the run that ends (tol_end_pid), which must be the program's, so
# neither a stale report nor one written by a child that a test forked
# (and that ran on after its parent ended with 0) counts; a test that runs
# the program anew in its process (execv) with other tests fails by the
# names. A test that ends the program early leaves no report and fails the
# group; one whose process still ends with 0 after a failure (an atexit
# handler that calls _exit(0)), also one in a test suite's set-up, fails
# by its report. The program's process must also have come to the end of
# its exit, where its leak check runs and after it the mark
# exited-<pid> is made in TOL_EXIT_MARKS (tests/support/EndOfRun.h): one
# that ends with quick_exit(0) or _exit(0) after the report, its leaks
# never looked for, fails. The program's output goes through as it is
# written.
#
#     RunTestGroup.sh --disabled NAME
#
# stands for the disabled test NAME (DISABLED_): a skip (77) for ctest, a
# failure under CI=true, where every test defined must run.
if [ "$1" = --disabled ]; then
  if [ "${CI:-}" = true ]; then
    echo "RunTestGroup: $2 is disabled, which CI=true does not allow: every test defined runs" >&2
    exit 1
  fi
  echo "RunTestGroup: $2 is disabled"
  exit 77
fi
expected=$1
shift
filter=
for arg in "$@"; do
  case $arg in
    --gtest_filter=*) filter=${arg#--gtest_filter=} ;;
  esac
done
dir=$(mktemp -d "${TMPDIR:-/tmp}/tol-test-group.XXXXXX") || exit 1
report=$dir/report.xml
pid=
trap 'rm -rf "$dir"' EXIT
# ctest's timeout ends the runner: the program goes with it.
trap '[ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null; exit 143' TERM INT HUP
# Run in the background (its own process id), with the runner's input.
exec 3<&0
TOL_EXIT_MARKS=$dir "$@" --gtest_color=no "--gtest_output=xml:$report" <&3 3<&- 2>&1 &
pid=$!
status=0
wait "$pid" || status=$?
if [ "$status" != 0 ]; then
  exit "$status"
fi
if [ ! -s "$report" ]; then
  echo "RunTestGroup: the program ended with status 0 but without gtest's report:" \
    "a test ended it early (exit() in a test?); $expected tests were to run" >&2
  exit 1
fi
if [ ! -e "$dir/exited-$pid" ]; then
  echo "RunTestGroup: the program ended with status 0 but did not come to the end of its exit, where its" \
    "leak check runs (quick_exit() or _exit() after the tests?)" >&2
  exit 1
fi
# The system's interpreter where there is one: a version manager's shim
# in PATH costs more than the check itself, once per group.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" - "$report" "$expected" "$pid" "$filter" <<'EOF'
import os
import re
import sys
import xml.etree.ElementTree as ET

path, expected, pid, names = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]


def refuse(why):
    print("RunTestGroup: " + why, file=sys.stderr)
    sys.exit(1)


try:
    root = ET.parse(path).getroot()
except ET.ParseError as e:
    refuse("gtest's report is no complete XML document (%s)" % e)
if root.tag != "testsuites":
    refuse("gtest's report has no testsuites element")
if root.get("tol_end_pid") != pid:
    refuse("gtest's report was written by process %s, not by the program's process %s (a child that a test "
           "forked ran on?)" % (root.get("tol_end_pid"), pid))
for count in ("failures", "errors"):
    if root.get(count) != "0":
        refuse("gtest's report counts %s %s" % (root.get(count), count))
if root.get("tol_end_passed") != "1":
    refuse("gtest counted the run as failed outside the tests (a test suite's or environment's set-up or "
           "tear-down), which the report shows as skipped tests")
cases = root.findall("testsuite/testcase")
bad = []
for case in cases:
    name = "%s.%s" % (case.get("classname"), case.get("name"))
    if case.get("status") != "run" or case.get("result") not in ("completed", "skipped"):
        bad.append("%s (status %s, result %s)" % (name, case.get("status"), case.get("result")))
    elif case.find("failure") is not None or case.find("error") is not None:
        bad.append("%s (failed)" % name)
if bad:
    refuse("gtest's report has tests that did not pass: " + ", ".join(bad))
# Under CI=true every test runs: a skip fails, unless it is one the run
# meets by design (TOL_SKIP_BY_DESIGN, tests/support/Skips.h) and does not
# name missing software.
if os.environ.get("CI") == "true":
    for case in cases:
        skipped = case.find("skipped")
        if skipped is None:
            continue
        why = skipped.get("message", "")
        name = "%s.%s" % (case.get("classname"), case.get("name"))
        if not re.search(r"(^|\n)\[by design\] ", why):
            refuse("%s skipped, which CI=true does not allow (every test runs there; a skip the run meets by "
                   "design is TOL_SKIP_BY_DESIGN): %s" % (name, " ".join(why.split())))
        if re.search(r"install|missing|not found|no such|driver|package|binar|executable|unavailable|"
                     r"not available|absent|can(?:no|')t find|could not find", why, re.I):
            refuse("%s skipped for what looks like missing software, which CI=true does not skip: %s"
                   % (name, " ".join(why.split())))
if len(cases) != expected or root.get("tests") != str(expected):
    refuse("the group names %d tests, gtest's report has %d (tests=%s)" % (expected, len(cases), root.get("tests")))
# The tests by name: a test that ran the program anew (execv) with other
# tests of the same count does not stand in for them.
wanted = names.split(":") if names else []
if not wanted or re.search(r"[*?-]", names):
    refuse("the group's tests are not named one by one (--gtest_filter=%s)" % names)
ran = sorted("%s.%s" % (case.get("classname"), case.get("name")) for case in cases)
if ran != sorted(wanted) or len(wanted) != expected:
    refuse("gtest's report names other tests than the group's: %s, not %s" % (", ".join(ran), ", ".join(sorted(wanted))))
EOF
