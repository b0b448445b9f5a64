// The daemon's stop signals from the start to the end of the stop: a
// SIGTERM during the start cancels it, and one during the start or during
// the stop that follows a failed start arms the stop's bound; none arms
// nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "DaemonSignals.h"
#include "util/ProcessStop.h"

namespace {

namespace Testing = Tollomar::ProcessStop::Testing;

// SIGTERM to this process, then up to 60 s for the bound to be armed.
void TermAndWaitForTheBound() {
  kill(getpid(), SIGTERM);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!Testing::Now().armed && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class DaemonSignalsTest : public testing::Test {
 protected:
  // Each child is a new run of the test program: no fork of a process
  // with threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DaemonSignalsTest, AStopSignalAfterAFailedStartArmsTheBound) {
  enum When { NEVER, IN_START, IN_STOP };
  const struct {
    When term;
    const char* told;
  } cases[] = {
      {IN_STOP, "started 0 cancelled 0 armed 1"},
      {IN_START, "started 0 cancelled 1 armed 1"},
      {NEVER, "started 0 cancelled 0 armed 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    EXPECT_EXIT(
        {
          DaemonSignals::BlockServiceSignals();
          Tollomar::ProcessStop::Prepare();
          DaemonSignals::InstallHandlers();
          bool cancelled = false;
          const bool started = DaemonSignals::Run(
              [&] {
                if (c.term == IN_START) TermAndWaitForTheBound();
                return false;
              },
              [&] { cancelled = true; },
              [&] {
                if (c.term == IN_STOP) TermAndWaitForTheBound();
              });
          std::fprintf(stderr, "started %d cancelled %d armed %d\n", started, cancelled,
                       Testing::Now().armed);
          std::fflush(stderr);
          _exit(0);
        },
        testing::ExitedWithCode(0), std::string("^") + c.told + "\n$");
  }
}

}  // namespace
