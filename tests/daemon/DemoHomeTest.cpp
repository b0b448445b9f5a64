// scripts/demo-home.sh with tollomar-demo-setup: a home whose configuration
// the service loads as intended, with the PKCS#12 password only in it, and
// a NETWORK variant that refuses the password once built into the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "config/entities/CConfiguration.h"
#include "core/ApplicationContext.h"
#include "core/CSetup.h"
#include "support/Programs.h"
#include "support/TestSupport.h"

using Tollomar::Configuration::CConfiguration;

TEST(DemoHomeTest, CreatesLoadableHomeOnceAndKeepsIt) {
  toltest::TempDir dir("tol-demo");
  const std::string home = dir.file("demo home");
  const std::string script = toltest::SourceDir() + "/scripts/demo-home.sh";
  const std::string setup = toltest::ProgramPath("tollomar-demo-setup");
  // Made by a caller that keeps its files to itself.
  const std::string command = "umask 077; " + toltest::ShellQuote(script) + " " + toltest::ShellQuote(home) +
                              " " + toltest::ShellQuote(setup);
  std::string output;
  ASSERT_EQ(0, toltest::RunCommand(command, &output)) << output;

  for (const char* folder : {"in", "out", "error", "backup", "log"})
    EXPECT_TRUE(toltest::PathExists(home + "/" + folder)) << folder;
  EXPECT_TRUE(toltest::PathExists(home + "/log4cxx.properties"));
  struct stat p12 {};
  ASSERT_EQ(0, stat((home + "/demo-signer.p12").c_str(), &p12));
  EXPECT_EQ(0u, p12.st_mode & 077);
  // The CA certificate is public: whoever checks a signature reads it,
  // whatever the umask the home was made with.
  struct stat ca {};
  ASSERT_EQ(0, stat((home + "/demo-ca.pem").c_str(), &ca));
  EXPECT_EQ(0644u, ca.st_mode & 07777);

  const int edition = CSetup::APPLICATION_MODE;
  CSetup::APPLICATION_MODE = 4;
  ApplicationContext context("Halvorn Tollomar Nexo", "2.4.0.0", wxString::FromUTF8(home));
  context.SetConfigfile(wxString::FromUTF8(home + "/config.xml"));
  wxString password;
  {
    CConfiguration config(&context);
    EXPECT_EQ(0, config.GetOperationMode());
    EXPECT_EQ(2, config.GetCSPMode());
    EXPECT_TRUE(config.IsAutostart());
    EXPECT_EQ(4, config.GetAutostartCertificateSearchStrategy());
    EXPECT_EQ(20, config.GetSignatureMode()->GetPDFMode());
    EXPECT_EQ(10, config.GetSignatureMode()->GetBinaryMode());
    EXPECT_FALSE(config.GetRemoteConnDescriptor()->IsActivated());
    EXPECT_EQ(wxString::FromUTF8(home + "/in"), config.GetFilestoreProperties()->GetInputdir());
    EXPECT_EQ(wxString::FromUTF8(home + "/out"), config.GetFilestoreProperties()->GetOutputdir());
    EXPECT_EQ(wxString::FromUTF8(home + "/demo-signer.p12"),
              config.GetPKCS12ModuleDescriptor()->GetFilename());
    password = config.GetPKCS12ModuleDescriptor()->GetPassword();
  }
  CSetup::APPLICATION_MODE = edition;
  ASSERT_GE(password.length(), 32u);

  // The password opens the file, which holds a signer that is no CA, and
  // is stored only coded.
  const std::string clear(password.utf8_str());
  setenv("TOL_DEMO_P12_PASSWORD", clear.c_str(), 1);
  ASSERT_EQ(0, toltest::RunCommand("openssl pkcs12 -in " + toltest::ShellQuote(home + "/demo-signer.p12") +
                                       " -passin env:TOL_DEMO_P12_PASSWORD -nokeys -clcerts |"
                                       " openssl x509 -noout -subject -ext basicConstraints",
                                   &output))
      << output;
  unsetenv("TOL_DEMO_P12_PASSWORD");
  EXPECT_NE(std::string::npos, output.find("Tollomar Demo Signer")) << output;
  EXPECT_NE(std::string::npos, output.find("CA:FALSE")) << output;
  const std::string stored = toltest::ReadFile(home + "/config.xml");
  EXPECT_EQ(std::string::npos, stored.find(clear));
  EXPECT_NE(std::string::npos, stored.find("appkey"));

  // A second run keeps the home as it is.
  ASSERT_EQ(0, toltest::RunCommand(command, &output)) << output;
  EXPECT_EQ(stored, toltest::ReadFile(home + "/config.xml"));
}

// The command interface of the NETWORK variant never gets the password once
// built into the program, which no log-on accepts.
TEST(DemoHomeTest, TheNetworkVariantRefusesAPasswordNoLogOnCanUse) {
  toltest::TempDir dir("tol-demo");
  const std::string home = dir.file("home");
  const std::string script = toltest::SourceDir() + "/scripts/demo-home.sh";
  const std::string setup = toltest::ProgramPath("tollomar-demo-setup");
  std::string output;
  ASSERT_EQ(0, toltest::RunCommand(toltest::ShellQuote(script) + " " + toltest::ShellQuote(home) + " " +
                                       toltest::ShellQuote(setup),
                                   &output))
      << output;
  const struct {
    std::string password;
    const char* said;
  } cases[] = {
      {toltest::kOnceBuiltInPassword, "once built into the program"},
      {"two words", "a log-on cannot send that password"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const std::string network = "printf '%s\\n' " + toltest::ShellQuote(c.password) + " | " +
                                toltest::ShellQuote(setup) + " --home=" + toltest::ShellQuote(home) +
                                " --network 2>&1";
    EXPECT_EQ(2, toltest::RunCommand(network, &output)) << output;
    EXPECT_NE(std::string::npos, output.find(c.said)) << output;
    EXPECT_FALSE(toltest::PathExists(home + "/config-network.xml"));
  }
}

// A port on the command line is taken only as its digits, 1 to 65535;
// anything else is a usage error before any home is touched.
TEST(DemoHomeTest, APortIsTakenOnlyAsItsDigits) {
  toltest::TempDir dir("tol-demo");
  const std::string setup = toltest::ShellQuote(toltest::ProgramPath("tollomar-demo-setup")) +
                            " --home=" + toltest::ShellQuote(dir.file("home"));
  // A sign and a leading zero once passed.
  const std::string commands[] = {
      setup + " --network --command-port=+7890",
      setup + " --remote=signme --gateway=127.0.0.1:01121 --user=alice --certificate=CERT-1"};
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    std::string output;
    EXPECT_EQ(2, toltest::RunCommand(command + " </dev/null 2>&1", &output));
    EXPECT_NE(std::string::npos, output.find("usage:")) << output;
  }
  EXPECT_FALSE(toltest::PathExists(dir.file("home")));
}
