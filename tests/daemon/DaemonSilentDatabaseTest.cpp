// A task database whose port takes connections and never answers: a stop
// while the start waits for its login ends the process within the stop's
// short bound, not the login's.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "DaemonTestSupport.h"
#include "support/LoopbackListener.h"
#include "support/MissingSoftware.h"
#include "support/OdbcSetup.h"
#include "support/TestSupport.h"

TEST(DaemonSilentDatabase, ASigtermWhileTheStartWaitsForTheLoginEndsTheProcess) {
  const std::string missing = toltest::OdbcSetup::DriverMissing(toltest::OdbcSetup::kPostgresDriver);
  if (!missing.empty()) TOL_SKIP_MISSING_SOFTWARE(missing);
  toltest::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  toltest::TempDir dir("tol-silent-db");
  const std::string home = dir.file("home");
  std::string output;
  ASSERT_EQ(0, toltest::RunCommand(toltest::ShellQuote(toltest::SourceDir() + "/scripts/demo-home.sh") + " " +
                                       toltest::ShellQuote(home) + " " +
                                       toltest::ShellQuote(toltest::BinaryDir() + "/bin/tollomar-demo-setup") +
                                       " soap 2>&1",
                                   &output))
      << output;
  // The demo's task data source, moved to the silent port.
  toltest::WriteFile(home + "/odbc/odbcinst.ini",
                     "[PostgreSQL Unicode]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n");
  toltest::WriteFile(home + "/odbc/odbc.ini", "[tollomar-demo-tasks]\nDriver=PostgreSQL Unicode\n"
                                              "Servername=127.0.0.1\nPort=" +
                                                  std::to_string(listener.port()) + "\nDatabase=tasks\n");
  daemontest::Daemon::Options options;
  options.config = home + "/config-soap.xml";
  options.env = {"ODBCSYSINI=" + home + "/odbc", "ODBCINI=" + home + "/odbc/odbc.ini"};
  daemontest::Daemon daemon(home);
  daemon.Start(options);

  // The login has reached the port.
  struct pollfd pending = {listener.fd(), POLLIN, 0};
  ASSERT_EQ(1, poll(&pending, 1, 60 * 1000)) << daemon.Stdout() << daemon.Stderr();
  daemon.Signal(SIGTERM);
  // The login's own bound is 30 s.
  ASSERT_TRUE(daemon.WaitForExit(std::chrono::seconds(20))) << daemon.Stdout();
  EXPECT_TRUE(WIFEXITED(daemon.status()) && WEXITSTATUS(daemon.status()) == 0)
      << daemon.status() << daemon.Stderr();
}
