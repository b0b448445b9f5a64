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

// A FIFO at the syslog file's name is no file of the service's: refused
// at once, never waited on; the start ends saying so.
TEST(DaemonBlockedSyslog, AFifoNobodyReadsHoldsNeitherTheStartNorTheStop) {
  const auto limit = std::chrono::seconds(60);
  toltest::TempDir dir("tol-blocked-syslog");
  const std::string home = dir.file("home");
  daemontest::MakeDemoHome(home);
  // Opening it for writing would wait for a reader that never comes.
  const std::string fifo = dir.file("syslog.fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  daemontest::Daemon::Options options;
  options.env = {"TOLLOMAR_SYSLOG_FILE=" + fifo};
  daemontest::Daemon daemon(home);
  daemon.Start(options);

  ASSERT_TRUE(daemon.WaitForExit(limit)) << daemon.Stdout() << daemon.Stderr();
  EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == EXIT_FAILURE)
      << daemon.status() << daemon.Stderr();
  EXPECT_NE(std::string::npos,
            daemon.Stderr().find("FATAL The syslog file is not used: " + fifo +
                                 " is not the service's own file: it is not a regular file."))
      << daemon.Stderr();
  // The lines meant for it went to standard error.
  EXPECT_NE(std::string::npos, daemon.Stderr().find("tollomard: APPHOME: ")) << daemon.Stderr();
}
