# Sourced from the source root by test.sh and scripts/test-under-load.sh:
# installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer into $BUILD_DIR with $JOBS jobs (tests run
# $TEST_JOBS at a time), and exports the sanitizer settings the tests run
# with (scripts/test-env.sh).

./scripts/install-deps.sh

. scripts/test-env.sh

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DTOL_SANITIZE=ON -DTOL_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
