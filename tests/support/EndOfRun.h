// Records in gtest's XML report the process that ran the tests to their
// end (tol_end_pid): cmake/RunTestGroup.sh takes only the report of the
// process it started, not one that a child forked by a test wrote after
// its parent ended. Every test program's main adds it.
#ifndef TOL_TESTS_SUPPORT_ENDOFRUN_H
#define TOL_TESTS_SUPPORT_ENDOFRUN_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace toltest {

class EndOfRun : public testing::Environment {
 public:
  void TearDown() override { testing::Test::RecordProperty("tol_end_pid", std::to_string(getpid())); }
};

}  // namespace toltest

#endif
