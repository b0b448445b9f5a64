#include "support/Programs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace toltest {

namespace {

// The suite of the running test (or of the suite being set up).
std::string RunningSuite() {
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (const testing::TestInfo* test = run.current_test_info()) return test->test_suite_name();
  if (const testing::TestSuite* suite = run.current_test_suite()) return suite->name();
  return std::string();
}

// Appends the running suite to the file TOL_PROGRAM_TESTS names: one
// write of a whole line, so that programs running side by side do not
// interleave.
void RecordUse() {
  const char* file = std::getenv("TOL_PROGRAM_TESTS");
  if (file == nullptr || *file == '\0') return;
  const std::string line = RunningSuite() + "\n";
  const int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const bool written = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (fd >= 0) close(fd);
  if (!written) ADD_FAILURE() << "cannot record the use of run.sh's programs in " << file;
}

}  // namespace

std::string ProgramPath(const std::string& name) {
  if (name != "tollomard" && name != "tollomar-demo-setup" && name != "tol_fake_gateway")
    ADD_FAILURE() << name << " is none of run.sh's programs";
  RecordUse();
  const char* folder = std::getenv("TOL_PROGRAM_DIR");
  if (folder != nullptr && *folder != '\0') return std::string(folder) + "/" + name;
  return std::string(TOL_BINARY_DIR) + "/bin/" + name;
}

}  // namespace toltest
