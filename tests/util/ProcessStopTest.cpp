// The stop's bound for the whole process: a child arms it with a short
// bound and blocks; it must end by itself, in time, with a non-zero status,
// naming the part that did not end, also when the copy of the line blocks.
// A child whose parts end in time ends as it would without the bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/ProcessStop.h"

using std::chrono::milliseconds;
using Tollomar::ProcessStop::ArmWithin;
using Tollomar::ProcessStop::Part;

namespace {

constexpr milliseconds kBound{300};

// A child's stop that never ends.
[[noreturn]] void BlockForEver() {
  for (;;) pause();
}

std::string LineFor(const std::string& part) {
  return "FATAL The service did not stop within 300 milliseconds: " + part + " did not end; it ends now.";
}

// As a regular expression matches it.
std::string Pattern(const std::string& text) {
  std::string pattern;
  for (const char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

class ProcessStopTest : public testing::Test {
 protected:
  // Re-executes the test program for each child: no fork of a process
  // with threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProcessStopTest, AStuckStopEndsTheProcessInTimeNamingThePartMarkedLastThatIsOpen) {
  struct Case {
    std::vector<std::string> open;    // marked, in this order, and left open
    std::vector<std::string> closed;  // marked after them and ended
    std::string named;
  };
  const Case cases[] = {
      {{"the core", "the engine SOAP"}, {}, "the engine SOAP"},
      {{"the core"}, {"the engine SOAP"}, "the core"},
      {{}, {"the core"}, "the rest of the stop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
          std::vector<std::unique_ptr<Part>> parts;
          for (const std::string& name : c.open) parts.push_back(std::make_unique<Part>(name));
          for (const std::string& name : c.closed) Part ended(name);
          ArmWithin(kBound, nullptr);
          BlockForEver();
        },
        testing::ExitedWithCode(EXIT_FAILURE), "^" + Pattern(LineFor(c.named)) + "\n$");
    // The child is a new run of this program: its start is in the time too.
    EXPECT_GE(std::chrono::steady_clock::now() - started, kBound);
  }
}

TEST_F(ProcessStopTest, TheCopyGetsTheLineAndOneThatBlocksDoesNotHoldTheEnd) {
  // The child runs this test from its start again: it takes the file the
  // parent made from the environment.
  const char* const kCopyFile = "TOL_TEST_STOP_COPY_FILE";
  if (std::getenv(kCopyFile) == nullptr) {
    char path[] = "/tmp/tol-process-stop-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv(kCopyFile, path, 1);
  }
  const std::string copyFile = std::getenv(kCopyFile);
  EXPECT_EXIT(
      {
        Part part("the engine TOLPRO");
        ArmWithin(kBound, [copyFile](const std::string& line) { std::ofstream(copyFile) << line << "|"; });
        BlockForEver();
      },
      testing::ExitedWithCode(EXIT_FAILURE), Pattern(LineFor("the engine TOLPRO")));
  std::stringstream copied;
  copied << std::ifstream(copyFile).rdbuf();
  EXPECT_EQ(LineFor("the engine TOLPRO") + "|", copied.str());
  std::remove(copyFile.c_str());
  unsetenv(kCopyFile);

  // Ends after the copy's own bound at the latest, not when the copy ends.
  EXPECT_EXIT(
      {
        Part part("the log targets");
        ArmWithin(kBound, [](const std::string&) { BlockForEver(); });
        BlockForEver();
      },
      testing::ExitedWithCode(EXIT_FAILURE), Pattern(LineFor("the log targets")));
}

TEST_F(ProcessStopTest, AStopThatEndsInTimeEndsAsWithoutTheBound) {
  EXPECT_EXIT(
      {
        ArmWithin(std::chrono::seconds(30), [](const std::string&) { std::fputs("copied\n", stderr); });
        { Part part("the core"); }
        std::fputs("ended\n", stderr);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^ended\n$");
}

}  // namespace
