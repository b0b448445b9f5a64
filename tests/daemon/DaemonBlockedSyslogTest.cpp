// The daemon's own syslog lines (settings, start, stop, and the console's
// copies) go through a bounded writer: a syslog that nobody reads holds
// neither the start, the signing nor the stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "DaemonTestSupport.h"
#include "support/TestSupport.h"

TEST(DaemonBlockedSyslog, AFifoNobodyReadsHoldsNeitherTheStartNorTheStop) {
  const auto limit = std::chrono::seconds(60);
  toltest::TempDir dir("tol-blocked-syslog");
  const std::string home = dir.file("home");
  daemontest::MakeDemoHome(home);
  // Opening it for writing waits for a reader that never comes.
  const std::string fifo = dir.file("syslog.fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  daemontest::Daemon::Options options;
  options.env = {"TOLLOMAR_SYSLOG_FILE=" + fifo};
  daemontest::Daemon daemon(home);
  daemon.Start(options);

  const std::string part = home + "/in/.part";
  toltest::WriteFile(part, "document one\n");
  const struct timeval past[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  utimes(part.c_str(), past);
  std::filesystem::rename(part, home + "/in/one.txt");
  ASSERT_TRUE(toltest::WaitFor([&] { return toltest::PathExists(home + "/out/one.txt.p7s"); }, limit))
      << daemon.Stdout() << daemon.Stderr();

  daemon.Signal(SIGTERM);
  ASSERT_TRUE(daemon.WaitForExit(limit)) << daemon.Stdout();
  EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == 0)
      << daemon.status() << daemon.Stderr();
  // The console's own output went on meanwhile.
  EXPECT_NE(std::string::npos, daemon.Stdout().find("[TOLCORE]")) << daemon.Stdout();
}
