// The stop's bound for the whole process: a child arms it with a short
// bound and blocks; it must end by itself, in time, with a non-zero status,
// naming the part that did not end, also when the copy of the line or
// standard error blocks, and whether its deadline's thread was made at the
// start, at the stop or not at all. A child whose parts end in time ends as
// it would without the bound.
#include <dirent.h>
#include <fcntl.h>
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
using Tollomar::ProcessStop::Prepare;
namespace Testing = Tollomar::ProcessStop::Testing;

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

// A file the parent makes empty and its child writes: each child runs the
// test from its start again and takes the path from the environment.
std::string SharedFile(const char* variable) {
  if (std::getenv(variable) == nullptr) {
    char path[] = "/tmp/tol-process-stop-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    setenv(variable, path, 1);
  }
  return std::getenv(variable);
}

std::string FileText(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// Threads of this process named `name`.
int ThreadsNamed(const std::string& name) {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* task = readdir(tasks)) {
    std::string comm;
    if (std::getline(std::ifstream(std::string("/proc/self/task/") + task->d_name + "/comm"), comm) && comm == name)
      ++count;
  }
  closedir(tasks);
  return count;
}

// In a child: a status other than expected ends it at once, saying which.
void ExpectStatus(const char* when, bool thread, bool armed, bool timer) {
  const Testing::Status now = Testing::Now();
  if (now.deadlineThread == thread && now.armed == armed && now.timer == timer) return;
  std::fprintf(stderr, "%s: thread %d armed %d timer %d\n", when, now.deadlineThread, now.armed, now.timer);
  _exit(3);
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
  const char* const kCopyFile = "TOL_TEST_STOP_COPY_FILE";
  const std::string copyFile = SharedFile(kCopyFile);
  EXPECT_EXIT(
      {
        Part part("the engine TOLPRO");
        ArmWithin(kBound, [copyFile](const std::string& line) { std::ofstream(copyFile) << line << "|"; });
        BlockForEver();
      },
      testing::ExitedWithCode(EXIT_FAILURE), Pattern(LineFor("the engine TOLPRO")));
  EXPECT_EQ(LineFor("the engine TOLPRO") + "|", FileText(copyFile));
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

// Made at the start, the deadline's thread waits unarmed and the stop only
// arms it; made at the stop when the start could not; with no thread at
// all, the timer ends the process. The line is the same each way.
TEST_F(ProcessStopTest, TheDeadlineIsArmedOnlyAtTheStopOnAThreadMadeAsEarlyAsItCanBe) {
  const struct {
    const char* name;
    bool threadAtStart;
    bool threadAtStop;
  } cases[] = {
      {"made at the start", true, false},
      {"made at the stop", false, true},
      {"none can be made", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          Testing::RefuseThreads(!c.threadAtStart);
          if (Prepare() != c.threadAtStart) _exit(2);
          ExpectStatus("start", c.threadAtStart, false, false);
          if (ThreadsNamed("tol-stop") != (c.threadAtStart ? 1 : 0)) _exit(4);
          Testing::RefuseThreads(!c.threadAtStop);
          Part part("the core");
          ArmWithin(kBound, nullptr);
          const bool thread = c.threadAtStart || c.threadAtStop;
          ExpectStatus("stop", thread, true, !thread);
          if (ThreadsNamed("tol-stop") != (thread ? 1 : 0)) _exit(5);
          BlockForEver();
        },
        testing::ExitedWithCode(EXIT_FAILURE), "^" + Pattern(LineFor("the core")) + "\n$");
  }
}

// A standard error that never takes the line holds neither the end nor
// the copy, which follows it.
TEST_F(ProcessStopTest, AStandardErrorThatTakesNothingDoesNotHoldTheEnd) {
  const char* const kCopyFile = "TOL_TEST_STOP_BLOCKED_COPY_FILE";
  const std::string copyFile = SharedFile(kCopyFile);
  const struct {
    const char* name;
    void (*block)();
  } cases[] = {
      {"a write that never returns",
       [] { Testing::SetStderrWrite([](const char*, size_t) { BlockForEver(); }); }},
      {"a full pipe nobody reads",
       [] {
         int ends[2];
         if (pipe(ends) != 0) _exit(2);
         fcntl(ends[1], F_SETFL, O_NONBLOCK);
         const std::string chunk(4096, 'x');
         while (write(ends[1], chunk.data(), chunk.size()) > 0) {
         }
         fcntl(ends[1], F_SETFL, 0);
         dup2(ends[1], STDERR_FILENO);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(copyFile, std::ios::trunc).close();
    EXPECT_EXIT(
        {
          Prepare();
          c.block();
          Part part("the engine SOAP");
          ArmWithin(kBound, [copyFile](const std::string& line) { std::ofstream(copyFile) << line; });
          BlockForEver();
        },
        testing::ExitedWithCode(EXIT_FAILURE), "^$");
    EXPECT_EQ(LineFor("the engine SOAP"), FileText(copyFile));
  }
  std::remove(copyFile.c_str());
  unsetenv(kCopyFile);
}

TEST_F(ProcessStopTest, AStopThatEndsInTimeEndsAsWithoutTheBound) {
  EXPECT_EXIT(
      {
        Prepare();
        ArmWithin(std::chrono::seconds(30), [](const std::string&) { std::fputs("copied\n", stderr); });
        { Part part("the core"); }
        std::fputs("ended\n", stderr);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^ended\n$");
}

}  // namespace
