// A test program for cmake/RunTestGroupTest.sh: what its two tests do is
// chosen by TOL_GROUP_CASE, each a way a group's outcome could be told
// wrongly (see there).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/EndOfRun.h"
#include "support/MissingSoftware.h"
#include "support/Skips.h"

namespace {

std::string Case() {
  const char* name = std::getenv("TOL_GROUP_CASE");
  return name != nullptr ? name : "";
}

// Memory that nothing points to any more.
__attribute__((noinline)) void Leak() {
  char* volatile leaked = static_cast<char*>(std::malloc(64));
  leaked[0] = 'x';
  leaked = nullptr;
}

}  // namespace

class GroupCase : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string c = Case();
    if (c == "set-up-failure-then-exit-0") {
      // gtest's report shows both tests as skipped, counts no failure;
      // the process ends with 0.
      atexit([] { _exit(0); });
      ADD_FAILURE() << "the suite's set-up failed on purpose";
    } else if (c == "set-up-missing-software") {
      TOL_SKIP_MISSING_SOFTWARE("a server this machine lacks");
    }
  }
};

TEST_F(GroupCase, First) {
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
  } else if (c == "runs-other-tests") {
    // The same process runs the program anew with as many other tests,
    // which pass (the report in the same place).
    if (std::getenv("TOL_GROUP_CASE_AGAIN") == nullptr) {
      setenv("TOL_GROUP_CASE_AGAIN", "1", 1);
      const std::string output = "--gtest_output=" + GTEST_FLAG_GET(output);
      const char* args[] = {"tol_group_cases", "--gtest_filter=GroupCase.Second:GroupOther.Passes", output.c_str(),
                            nullptr};
      execv("/proc/self/exe", const_cast<char**>(args));
    }
    ADD_FAILURE() << "ran again";
  } else if (c == "skip") {
    GTEST_SKIP() << "skipped on purpose";
  } else if (c == "skip-worded-as-the-machine") {
    GTEST_SKIP() << "no ext4 image can be mounted here";
  } else if (c == "skip-by-design") {
    TOL_SKIP_BY_DESIGN("root may hold what the test needs refused");
  } else if (c == "skip-by-design-for-missing-software") {
    TOL_SKIP_BY_DESIGN("mkfs.ext4 is not installed");
  } else if (c == "plain-skip-for-missing-software") {
    GTEST_SKIP() << "the ODBC driver is not installed";
  } else if (c == "plain-skip-for-unavailable-software") {
    GTEST_SKIP() << "PostgreSQL is unavailable here";
  } else if (c == "missing-software") {
    TOL_SKIP_MISSING_SOFTWARE("a package this machine lacks");
  } else if (c == "leak" || c == "leak-then-quick-exit") {
    Leak();
  }
}

TEST_F(GroupCase, Second) {}

TEST(GroupOther, Passes) {}

// Listed by the program; ctest holds it as a test of its own
// (cmake/TestGroupsDiscover.cmake).
TEST(GroupOther, DISABLED_Parked) {}

// With --leaks-checked alone: ends with 0 when the build checks for
// leaks at exit.
int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--leaks-checked") == 0) return toltest::EndOfRun::ChecksLeaks() ? 0 : 1;
  testing::InitGoogleTest(&argc, argv);
  toltest::EndOfRun::Add();
  const int status = RUN_ALL_TESTS();
  // The report is written and the tests passed; the exit's leak check
  // never runs.
  if (Case() == "leak-then-quick-exit") quick_exit(status);
  return status;
}
