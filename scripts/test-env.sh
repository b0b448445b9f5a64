# Sourced from the source root by scripts/test-build.sh and
# scripts/test-programs.sh: the test build's folder ($BUILD_DIR), the jobs
# ($JOBS, $TEST_JOBS) and the sanitizer settings the tests run with.
BUILD_DIR=${TOL_TEST_BUILD_DIR:-build-test}
JOBS=${JOBS:-$(nproc)}
# Tests spend much of their time waiting for daemons and peers: twice as
# many run at once as there are CPUs.
TEST_JOBS=${TEST_JOBS:-$((JOBS * 2))}

# A freed block is reused once 16 MB more were freed (the default 256 MB
# made nearly every allocation of a short process a fresh page); the
# stacks of where a block was made and freed keep 10 frames. Together about
# a tenth of the tests' CPU time on two CPUs.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:quarantine_size_mb=16:malloc_context_size=10}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
