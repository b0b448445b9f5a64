// A standard output that nobody reads (a journal that hangs) holds neither
// the signing nor the stop: the console target blocks on its own thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "DaemonTestSupport.h"
#include "support/TestSupport.h"

TEST(DaemonBlockedConsole, DocumentsAreSignedAndTheStopEndsWhileNobodyReadsTheOutput) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's _exit flushes standard output, the output the console is stuck on";
#endif
  const auto limit = std::chrono::seconds(60);
  toltest::TempDir dir("tol-blocked-console");
  const std::string home = dir.file("home");
  daemontest::MakeDemoHome(home);
  // Standard output becomes a pipe, filled before the daemon starts, whose
  // reading end the daemon itself holds and never reads.
  daemontest::Daemon::Options options;
  options.prefix = {"/usr/bin/python3", "-c",
                    "import fcntl, os, sys\n"
                    "r, w = os.pipe()\n"
                    "os.set_blocking(w, False)\n"
                    "try:\n"
                    "    while True: os.write(w, b'x' * 4096)\n"
                    "except BlockingIOError:\n"
                    "    pass\n"
                    "os.set_blocking(w, True)\n"
                    "os.set_inheritable(r, True)\n"
                    "os.dup2(w, 1)\n"
                    "os.execv(sys.argv[1], sys.argv[1:])\n"};
  daemontest::Daemon daemon(home);
  daemon.Start(options);

  const std::vector<std::string> names = {"one.txt", "two.txt", "three.txt"};
  for (const std::string& name : names) {
    const std::string part = home + "/in/.part";
    toltest::WriteFile(part, "document " + name + "\n");
    const struct timeval past[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    utimes(part.c_str(), past);
    std::filesystem::rename(part, home + "/in/" + name);
  }
  ASSERT_TRUE(toltest::WaitFor(
      [&] {
        for (const std::string& name : names)
          if (!toltest::PathExists(home + "/out/" + name + ".p7s")) return false;
        return true;
      },
      limit))
      << daemon.Syslog() << daemon.Stderr();
  EXPECT_TRUE(daemon.Running());
  // Blocked from its first line: nor did it reach the line's syslog copy.
  EXPECT_EQ(std::string::npos, daemon.Syslog().find("[TOLCORE]")) << daemon.Syslog();

  daemon.Signal(SIGTERM);
  ASSERT_TRUE(daemon.WaitForExit(limit)) << daemon.Syslog();
  EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == 0)
      << daemon.status() << daemon.Stderr();
  EXPECT_NE(std::string::npos, daemon.Syslog().find("Terminated gracefully")) << daemon.Syslog();
}
