// SIGN in operation mode NETWORK with the real engine and the PKCS#12
// signer: outcomes, backup, confinement of the names, and STOP during SIGN.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "RemoteConnTestSupport.h"
#include "engines/CEngineFactory.h"
#include "engines/NetworkConn/NetworkConnectorEngine.h"
#include "support/TestPki.h"

using namespace rctest;

namespace {

const char kMissing[] = "FILE DOES NOT EXIST";

std::string Failed(const std::string& name, int code, const std::string& message) {
  return Processed(200, "ERROR",
                   "SIGNING DOCUMENT " + name + " IS FAILED\r\nERRORCODE " + std::to_string(code) + "\r\n" + message);
}

// The NETWORK engine with a pause inside the road, after signing.
class SlowEngine : public NetworkConnectorEngine {
 public:
  std::promise<void> inRoad;
  void OnFinishSignature() override {
    inRoad.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
};

class Sign : public ::testing::Test {
 protected:
  void SetUp() override {
    service.Configure();
    service.Start();
    ASSERT_TRUE(service.StartSession());
    session = service.LoggedOn();
  }
  std::string Run(const std::string& line) { return service.Run(session, line); }
  Service service;
  CmdSession session;
};

}  // namespace

TEST_F(Sign, SignsInPlaceWithBackup) {
  const std::string pdf = toltest::ReadFile(toltest::TestDataDir() + "/filestore/small.pdf");
  toltest::WriteFile(service.in("a.pdf"), pdf);
  mkdir(service.in("sub").c_str(), 0755);
  toltest::WriteFile(service.in("sub/b.txt"), "text\nwith bare LF\n");

  EXPECT_EQ(Processed(100, "SUCCESS", "DOCUMENT a.pdf SUCCESFULLY SIGNED"), Run("SIGN a.pdf"));
  EXPECT_EQ(pdf, toltest::ReadFile(service.bak("a.pdf")));
  std::string out;
  toltest::RunCommand("pdfsig " + toltest::ShellQuote(service.in("a.pdf")), &out);
  EXPECT_NE(std::string::npos, out.find("Signature is Valid.")) << out;

  EXPECT_EQ(Processed(100, "SUCCESS", "DOCUMENT sub/b.txt SUCCESFULLY SIGNED"), Run("SIGN sub/b.txt"));
  EXPECT_EQ("text\nwith bare LF\n", toltest::ReadFile(service.bak("sub/b.txt")));
  EXPECT_EQ(0, toltest::RunCommand("openssl cms -verify -binary -inform DER -purpose any -in " +
                                       toltest::ShellQuote(service.in("sub/b.txt.p7s")) + " -content " +
                                       toltest::ShellQuote(service.in("sub/b.txt")) + " -CAfile " +
                                       toltest::ShellQuote(toltest::TestPki::Get().ca().cert) + " -out /dev/null",
                                   &out))
      << out;
  EXPECT_EQ(0u, Run("STATUS").find("100 \t SUCCESS\r\nSTATUS \t 1\r\nSTATUS-MSG \t RUNNING\r\nTOTAL \t 2\r\nSUCCESS \t 2\r\n"));
  EXPECT_EQ(1u, service.events.With("requested the signature of the document sub/b.txt").size());
}

TEST_F(Sign, NamesOutsideTheInputFolderAreRefused) {
  const std::string outside = service.home() + "/outside.txt";
  toltest::WriteFile(outside, "not yours");
  mkdir(service.in("sub").c_str(), 0755);
  toltest::WriteFile(service.in("sub/c.txt"), "inside");
  ASSERT_EQ(0, symlink(outside.c_str(), service.in("link.txt").c_str()));
  ASSERT_EQ(0, symlink(service.in("sub").c_str(), service.in("linkdir").c_str()));
  ASSERT_EQ(0, mkfifo(service.in("fifo").c_str(), 0600));
  const char* names[] = {"../outside.txt", "sub/../../outside.txt", "link.txt", "linkdir/c.txt", "fifo",
                         "sub", "missing.txt", "a\x01.txt"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    service.events.Clear();
    EXPECT_EQ(Failed(name[0] == 'a' ? "a\\x01.txt" : name, -1, kMissing), Run(std::string("SIGN ") + name));
    ASSERT_EQ(1u, service.events.With("not avaiable on the signature system").size());
    EXPECT_EQ(3, service.events.With("not avaiable")[0].severity);
  }
  // The line is cut at blanks: below a temporary folder with a blank in its
  // name there is no absolute name to send.
  if (outside.find(' ') == std::string::npos) {
    EXPECT_EQ(Failed(outside, -1, kMissing), Run("SIGN " + outside));
  }
  EXPECT_EQ(Processed(200, "ERROR", "SIGNING DOCUMENT  IS FAILED\r\nERRORCODE -1\r\n" + std::string(kMissing)),
            Run("SIGN"));
  EXPECT_EQ("not yours", toltest::ReadFile(outside));
  EXPECT_FALSE(toltest::PathExists(outside + ".p7s"));
  EXPECT_FALSE(toltest::PathExists(service.in("sub/c.txt.p7s")));
  EXPECT_FALSE(toltest::PathExists(service.bak("outside.txt")));
}

TEST_F(Sign, NeedsARunningNetworkEngine) {
  Run("STOP");
  EXPECT_EQ(Processed(302, "LIFECYCLE-ERROR", "SIGNATURE SESSION NOT RUNNING"), Run("SIGN a.pdf"));
  service.StopCore();
  service.Configure([](Tollomar::Configuration::CConfiguration& c) { c.SetOperationMode(0); });
  service.Start(/*fakeEngine=*/true);
  ASSERT_TRUE(service.StartSession());
  session = service.LoggedOn();
  EXPECT_EQ(Processed(502, "UNKNOWN", "SELECTED ENGINE DOESN'T SUPPORT ENQUEUING"), Run("SIGN a.pdf"));
  CmdSession anonymous;
  EXPECT_EQ(Processed(202, "PERMISSION-DENIED", "PERMISSION DENIED, PLEASE LOGON FIRST"),
            service.Run(anonymous, "SIGN a.pdf"));
}

TEST_F(Sign, StopDuringSignReturnsAfterTheDocument) {
  service.StopCore();
  SlowEngine* engine = nullptr;
  CEngineFactory::SetMakerForTest([&](int) -> ISignatureEngine* { return engine = new SlowEngine(); });
  service.Configure();
  service.Start();
  ASSERT_TRUE(service.StartSession());
  session = service.LoggedOn();
  toltest::WriteFile(service.in("d.txt"), "document");
  std::future<void> inRoad = engine->inRoad.get_future();
  std::string signReply;
  std::thread signer([&] {
    CmdSession own = service.LoggedOn();
    signReply = service.Run(own, "SIGN d.txt");
  });
  inRoad.wait();
  EXPECT_EQ(Processed(100, "SUCCESS"), Run("STOP"));
  // The document was finished before STOP answered.
  EXPECT_TRUE(toltest::PathExists(service.in("d.txt.p7s")));
  signer.join();
  EXPECT_EQ(Processed(100, "SUCCESS", "DOCUMENT d.txt SUCCESFULLY SIGNED"), signReply);
}
