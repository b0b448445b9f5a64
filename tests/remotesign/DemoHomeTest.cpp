// scripts/demo-home.sh with the remote-signing options: a home whose
// configuration signs through the named gateway, the password only coded;
// the fake gateway of the remote demo starts for a user who may not write
// the build tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "config/entities/CConfiguration.h"
#include "config/entities/CRemoteSignDescriptor.h"
#include "core/ApplicationContext.h"
#include "core/CSetup.h"
#include "support/ChildProcess.h"
#include "support/LocalUsers.h"
#include "support/Programs.h"
#include "support/TestSupport.h"

TEST(RemoteDemoHome, SignsThroughTheNamedGateway) {
  toltest::TempDir dir("tol-demo-remote");
  // The blank in the folder name makes the run fail unless the command and the script pass the
  // path on as one word.
  const std::string home = dir.file("remote home");
  // The password goes to the script on standard input, so it does not stand on the command line.
  // Its closing newline must not become part of it, as the read-back below shows.
  toltest::WriteFile(dir.file("password"), "account-password-4711\n");
  const std::string command = toltest::ShellQuote(toltest::SourceDir() + "/scripts/demo-home.sh") + " " +
                              toltest::ShellQuote(home) + " " +
                              toltest::ShellQuote(toltest::ProgramPath("tollomar-demo-setup")) +
                              " --remote=signme --gateway=127.0.0.1:1121 --user=alice --certificate=CERT-1 < " +
                              toltest::ShellQuote(dir.file("password"));
  std::string output;
  ASSERT_EQ(0, toltest::RunCommand(command, &output)) << output;
  EXPECT_FALSE(toltest::PathExists(home + "/demo-signer.p12"));
  EXPECT_TRUE(toltest::PathExists(home + "/log4cxx.properties"));

  // The mode is a static member that outlives this test, so the old value is kept here and put
  // back after the block below has destroyed the context and the configuration.
  const int edition = CSetup::APPLICATION_MODE;
  CSetup::APPLICATION_MODE = 4;
  {
    ApplicationContext context("Halvorn Tollomar Nexo", "2.4.0.0", wxString::FromUTF8(home.c_str()));
    context.SetConfigfile(wxString::FromUTF8((home + "/config.xml").c_str()));
    Tollomar::Configuration::CConfiguration config(&context);
    const CRemoteSignDescriptor* remote = config.GetRemoteSignDescriptor();
    ASSERT_NE(nullptr, remote);
    EXPECT_TRUE(remote->IsActivated());
    EXPECT_EQ(0, remote->GetConnectorType());
    EXPECT_EQ("127.0.0.1", remote->GetHost());
    EXPECT_EQ(1121, remote->GetPort());
    EXPECT_EQ("alice", remote->GetUser());
    // Reading the configuration gives the plain password back, while the search of config.xml
    // further down must not find that text.
    EXPECT_EQ("account-password-4711", remote->GetPassword());
    EXPECT_TRUE(config.IsAutostart());
    EXPECT_EQ("CERT-1", config.GetAutostartCertificate());
  }
  CSetup::APPLICATION_MODE = edition;
  EXPECT_EQ(std::string::npos, toltest::ReadFile(home + "/config.xml").find("account-password-4711"));

  // Without a certificate the home is not written.
  const std::string incomplete = toltest::ShellQuote(toltest::ProgramPath("tollomar-demo-setup")) +
                                 " --home=" + toltest::ShellQuote(dir.file("other")) +
                                 " --remote=signme --gateway=127.0.0.1:1121 --user=alice < /dev/null";
  // Compared with the run above the certificate is left out and standard input is empty. The
  // status must be exactly 2, so another failure code does not pass.
  EXPECT_EQ(2, toltest::RunCommand(incomplete, &output));
}

TEST(RemoteDemoHome, TheFakeGatewayStartsForAUserWhoMayNotWriteTheBuildTree) {
  toltest::LocalUser user;
  if (!toltest::EnsureLocalUser("toltest-gateway", "toltest-gateway", "", &user))
    GTEST_SKIP() << "needs root to make another user";
  toltest::TempDir dir("tol-gateway-user");
  // The other user has to create the port file in this folder and gets it as TMPDIR, so the folder
  // must belong to that user.
  ASSERT_EQ(0, toltest::RunCommand("chown " + user.name + ":" + user.group + " " +
                                   toltest::ShellQuote(dir.path())));
  // Status 0 means the user may write there, and then a successful start would prove nothing.
  if (toltest::RunAs(user, "test -w " + toltest::ShellQuote(toltest::BinaryDir())) == 0)
    GTEST_SKIP() << "the build tree is the user's to write";
  std::vector<std::string> argv = toltest::AsUser(user);
  argv.push_back(toltest::ProgramPath("tol_fake_gateway"));
  argv.push_back("--port-file=" + dir.file("port"));
  toltest::ChildProcess gateway;
  ASSERT_TRUE(gateway.Start(argv, {"TMPDIR=" + dir.path()}, dir.file("out"), dir.file("err")));
  // The wait also ends when the gateway exits early, so a failed start does not cost the full 300
  // seconds; the next check tells the two outcomes apart.
  EXPECT_TRUE(toltest::WaitFor([&] { return toltest::PathExists(dir.file("port")) || !gateway.Running(); },
                               std::chrono::seconds(300)));
  EXPECT_TRUE(toltest::PathExists(dir.file("port"))) << toltest::ReadFile(dir.file("err"));
  EXPECT_TRUE(gateway.Terminate(std::chrono::seconds(60))) << toltest::ReadFile(dir.file("err"));
}
