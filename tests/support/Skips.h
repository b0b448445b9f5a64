// Skips. Under CI=true every test runs: cmake/RunTestGroup.sh fails a
// group with a skipped test, except one skipped through
// TOL_SKIP_BY_DESIGN. Software the machine lacks is
// TOL_SKIP_MISSING_SOFTWARE (support/MissingSoftware.h), which fails the
// test itself there.
#ifndef TOL_TESTS_SUPPORT_SKIPS_H
#define TOL_TESTS_SUPPORT_SKIPS_H

#include <gtest/gtest.h>

// Skips the running test for a case that cannot be made by this process on
// any machine set up as CI's (root, every package installed), with `why`:
// one a run meets by design, which CI=true lets pass. Not for what a
// machine may lack (software, a kernel feature, a file system's trait):
// those skips fail under CI=true, where the machine has them. Returns from
// the function like GTEST_SKIP.
#define TOL_SKIP_BY_DESIGN(why) GTEST_SKIP() << "[by design] " << why

#endif
