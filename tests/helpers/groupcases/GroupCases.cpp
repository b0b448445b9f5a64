// A test program for cmake/RunTestGroupTest.sh: what its two tests do is
// chosen by TOL_GROUP_CASE, each a way a group's outcome could be told
// wrongly (see there).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/EndOfRun.h"
#include "support/MissingSoftware.h"

namespace {

std::string Case() {
  const char* name = std::getenv("TOL_GROUP_CASE");
  return name != nullptr ? name : "";
}

}  // namespace

TEST(GroupCase, First) {
  const std::string c = Case();
  if (c == "failure-then-exit-0") {
    // The process ends with 0 after the report told the failure.
    atexit([] { _exit(0); });
    ADD_FAILURE() << "failed on purpose";
  } else if (c == "child-runs-on") {
    // The child runs the rest and writes a report of its own; the parent
    // ends at once with 0.
    if (fork() != 0) _exit(0);
  } else if (c == "child-reports-first") {
    // The same, the parent ending with 0 only once the child's report is
    // written.
    const pid_t child = fork();
    if (child != 0) {
      int status = 0;
      waitpid(child, &status, 0);
      _exit(0);
    }
  } else if (c == "skip") {
    GTEST_SKIP() << "skipped on purpose";
  } else if (c == "plain-skip-for-missing-software") {
    GTEST_SKIP() << "the ODBC driver is not installed";
  } else if (c == "missing-software") {
    TOL_SKIP_MISSING_SOFTWARE("a package this machine lacks");
  }
}

TEST(GroupCase, Second) {}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new toltest::EndOfRun);
  return RUN_ALL_TESTS();
}
