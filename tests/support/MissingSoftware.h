// Tests that need software this machine lacks (a package, a driver, a
// server's programs). Where the tests run with CI=true the machine must
// have every package they use: there such a test fails instead of
// skipping. A skip for anything else (not root, no mount namespace) is
// GTEST_SKIP as usual.
#ifndef TOL_TESTS_SUPPORT_MISSINGSOFTWARE_H
#define TOL_TESTS_SUPPORT_MISSINGSOFTWARE_H

#include <gtest/gtest.h>

#include <string>

namespace toltest {

// True under CI=true.
bool MissingSoftwareFails();
// `why`, under CI=true with a word on why the test fails.
std::string MissingSoftwareMessage(const std::string& why);
// For a part of a test that is left out: prints `why`, or under CI=true
// fails the test (the part is still left out).
void MissingSoftware(const std::string& why);

}  // namespace toltest

// Skips the running test for software this machine lacks, with `why`;
// fails it under CI=true. Returns from the function like GTEST_SKIP (a
// test body, SetUp or a void helper).
#define TOL_SKIP_MISSING_SOFTWARE(why)                                                    \
  return ::testing::internal::AssertHelper(                                               \
             ::toltest::MissingSoftwareFails() ? ::testing::TestPartResult::kFatalFailure \
                                               : ::testing::TestPartResult::kSkip,        \
             __FILE__, __LINE__, ::toltest::MissingSoftwareMessage(why).c_str()) = ::testing::Message()

#endif
