// What every test program's run sets up for its tests (tests/support): a
// claims folder of the run's own, and the folder run.sh's programs are
// taken from.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "support/Programs.h"
#include "support/TestSupport.h"

namespace {

// Sets an environment variable (or unsets it, for nullptr) while it lives.
class EnvSetting {
 public:
  EnvSetting(const char* name, const char* value) : name_(name) {
    const char* was = std::getenv(name);
    had_ = was != nullptr;
    if (had_) was_ = was;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvSetting() {
    if (had_)
      setenv(name_, was_.c_str(), 1);
    else
      unsetenv(name_);
  }
  EnvSetting(const EnvSetting&) = delete;
  EnvSetting& operator=(const EnvSetting&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string was_;
};

std::string ClaimsFolder() {
  const char* folder = std::getenv("TOLLOMAR_CLAIMS_DIR");
  return folder != nullptr ? folder : "";
}

}  // namespace

// Run alone by the next test too, in a run of its own: prints the folder.
TEST(TestRun, HasAClaimsFolderOfItsOwn) {
  const std::string folder = ClaimsFolder();
  std::cout << "claims folder: " << folder << "\n";
  EXPECT_EQ(0u, folder.rfind(toltest::BinaryDir() + "/test-claims/", 0)) << folder;
  struct stat st {};
  ASSERT_EQ(0, stat(folder.c_str(), &st)) << folder;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(02770u, st.st_mode & 07777);
}

// Test programs run side by side: two runs never share the folder in which
// a test looks for the claims its services made, and each run's goes with
// it.
TEST(TestRun, RunsSideBySideHaveClaimsFoldersOfTheirOwn) {
  const std::string run = "env -u TOLLOMAR_CLAIMS_DIR -u TOL_PROGRAM_TESTS /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=TestRun.HasAClaimsFolderOfItsOwn";
  std::string output;
  ASSERT_EQ(0, toltest::RunCommand(run + " & " + run + "; wait", &output)) << output;
  std::vector<std::string> folders;
  const std::string label = "claims folder: ";
  for (size_t at = output.find(label); at != std::string::npos; at = output.find(label, at + 1)) {
    const size_t begin = at + label.size();
    folders.push_back(output.substr(begin, output.find('\n', begin) - begin));
  }
  ASSERT_EQ(2u, folders.size()) << output;
  size_t passed = 0;
  for (size_t at = output.find("[  PASSED  ] 1 test."); at != std::string::npos;
       at = output.find("[  PASSED  ] 1 test.", at + 1))
    ++passed;
  EXPECT_EQ(2u, passed) << output;
  EXPECT_NE(folders[0], folders[1]);
  for (const std::string& folder : folders) {
    EXPECT_NE(ClaimsFolder(), folder);
    EXPECT_FALSE(toltest::PathExists(folder)) << folder;
  }
}

// CI runs the tests that start run.sh's programs again with run.sh's own
// build: the programs are taken from TOL_PROGRAM_DIR, and each use is
// recorded by the suite that made it.
TEST(TestRun, TakesRunShsProgramsFromTheFolderItIsGivenAndRecordsTheSuite) {
  toltest::TempDir dir("tol-test-run");
  const std::string record = dir.file("record");
  EnvSetting recording("TOL_PROGRAM_TESTS", record.c_str());
  {
    EnvSetting folder("TOL_PROGRAM_DIR", "/release/bin");
    EXPECT_EQ("/release/bin/tollomard", toltest::ProgramPath("tollomard"));
    EXPECT_EQ("/release/bin/tol_fake_gateway", toltest::ProgramPath("tol_fake_gateway"));
  }
  {
    EnvSetting folder("TOL_PROGRAM_DIR", nullptr);
    EXPECT_EQ(toltest::BinaryDir() + "/bin/tollomar-demo-setup", toltest::ProgramPath("tollomar-demo-setup"));
  }
  EXPECT_EQ("TestRun\nTestRun\nTestRun\n", toltest::ReadFile(record));
  EXPECT_NONFATAL_FAILURE(toltest::ProgramPath("tol_test_util"), "none of run.sh's programs");
}
