# Sourced from the source root by test.sh and scripts/test-under-load.sh:
# installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer into $BUILD_DIR with $JOBS jobs (tests run
# $TEST_JOBS at a time), and exports
# the sanitizer settings the tests run with.

./scripts/install-deps.sh

BUILD_DIR=${TOL_TEST_BUILD_DIR:-build-test}
JOBS=${JOBS:-$(nproc)}
# Tests spend much of their time waiting for daemons and peers: twice as
# many run at once as there are CPUs.
TEST_JOBS=${TEST_JOBS:-$((JOBS * 2))}

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DTOL_SANITIZE=ON -DTOL_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
