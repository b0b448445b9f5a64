// tollomard with the hot folder signing through the fake gateway: signed
// PDFs in out/, failures in error/ untouched, a stop that does not wait
// for the gateway, and no secret in any log.
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "RemoteSignTestSupport.h"
#include "config/entities/CFilestoreProperties.h"
#include "config/entities/CRemoteConnDescriptor.h"
#include "config/entities/CRemoteSignDescriptor.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "config/entities/CSignatureSessionConstraint.h"
#include "core/CSetup.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/Base64Coder.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "support/ChildProcess.h"

using namespace remotetest;
using toltest::FakeGateway;
using Clock = std::chrono::steady_clock;

namespace {

// The account's password (ConfigureRemote).
const char kPassword[] = "secret-password";

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// Polls until every document of `names` is in the folder `where` names.
bool AllArrive(const std::vector<std::string>& names, const std::function<std::string(const std::string&)>& where) {
  return WaitFor(
      [&] {
        for (const std::string& name : names)
          if (!toltest::PathExists(where(name))) return false;
        return true;
      },
      std::chrono::seconds(60));
}

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  return files;
}

// tollomard on a temporary home: hot folder in/ out/ error/, remote signing
// through the gateway at `port` with automatic start on the certificate
// TOL-REMOTE-1, DEBUG diagnostics, events in log/.
class RemoteHome {
 public:
  using Change = std::function<void(Tollomar::Configuration::CConfiguration&)>;
  // Connector types: 0 sign-me, 1 Swisscom. `change` last.
  RemoteHome(int port, int signatureType, int connectorType = 0, const Change& change = nullptr) {
    for (const char* folder : {"in", "out", "error", "backup", "log", "tmp"})
      mkdir((path() + "/" + folder).c_str(), 0755);
    toltest::WriteFile(path() + "/log4cxx.properties",
                       "log4j.rootLogger=DEBUG, file\n"
                       "log4j.appender.file=org.apache.log4j.FileAppender\n"
                       "log4j.appender.file.File=" + path() + "/diagnostic.log\n"
                       "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
                       "log4j.appender.file.layout.ConversionPattern=%p %c - %m%n\n");
    const int edition = CSetup::APPLICATION_MODE;
    CSetup::APPLICATION_MODE = 4;
    ostrelapi::core::CXMLPasswordCoder::SetServiceHome(W(path()));
    {
      ApplicationContext context("Halvorn Tollomar Nexo", "2.4.0.0", W(path()));
      context.SetConfigfile(W(path() + "/config.xml"));
      Tollomar::Configuration::CConfiguration config(&context);
      config.SetLanguage(1);
      config.SetOperationMode(0);
      config.SetAutostart(true);
      config.SetAutostartCertificate("TOL-REMOTE-1");
      auto* constraint = new CSignatureSessionConstraint();
      constraint->SetMode(1);
      config.SetSignatureSessionConstraint(constraint);
      config.GetSignatureMode()->SetPDFMode(20);
      config.GetSignatureMode()->SetCheckSignature(false);
      ConfigureRemote(config, port, signatureType);
      config.GetRemoteSignDescriptor()->SetConnectorType(connectorType);
      if (change) change(config);
      auto* properties = new CFilestoreProperties();
      properties->SetInputdir(W(path() + "/in"));
      properties->SetOutputdir(W(path() + "/out"));
      properties->SetErrordir(W(path() + "/error"));
      properties->SetBackupdir(W(path() + "/backup"));
      properties->SetPriority(1);
      config.SetFilestoreProperties(properties);
      config.SetLoggerTypeId(LOGGER_ROLLINGFILE);
      config.SetLogLocation(W(path() + "/log"));
      config.SetRemoteConnDescriptor(new CRemoteConnDescriptor(false));
      EXPECT_TRUE(config.Store());
    }
    ostrelapi::core::CXMLPasswordCoder::SetServiceHome(wxString());
    CSetup::APPLICATION_MODE = edition;
  }

  void Start() {
    ASSERT_TRUE(daemon_.Start({toltest::BinaryDir() + "/bin/tollomard", "--svchome=" + path(), "--svcid=REMOTE",
                               "--logging=" + path() + "/log4cxx.properties", "--config=" + path() + "/config.xml",
                               "--resourcepath=" + toltest::ResourceDir()},
                              {"TOLLOMAR_SYSLOG_FILE=" + path() + "/syslog.txt", "TMPDIR=" + path() + "/tmp"},
                              path() + "/stdout.txt", path() + "/stderr.txt"));
  }
  bool WaitUntilSigning() {
    return WaitFor(
               [&] {
                 return !daemon_.Running() ||
                        Stdout().find("Remote signature has been started.") != std::string::npos;
               },
               std::chrono::seconds(90)) &&
           daemon_.Running();
  }
  toltest::ChildProcess& daemon() { return daemon_; }
  std::string Stdout() const { return toltest::ReadFile(path() + "/stdout.txt"); }
  const std::string& path() const { return dir_.path(); }
  std::string In(const std::string& name) const { return path() + "/in/" + name; }
  std::string Out(const std::string& name) const { return path() + "/out/" + name; }
  std::string Err(const std::string& name) const { return path() + "/error/" + name; }

  // Every file the service wrote: logs, syslog, console; none may hold a
  // secret.
  std::string Logs() const {
    std::string all = Stdout() + toltest::ReadFile(path() + "/stderr.txt") +
                      toltest::ReadFile(path() + "/syslog.txt") + toltest::ReadFile(path() + "/diagnostic.log");
    for (const std::string& file : FilesBelow(path() + "/log")) all += toltest::ReadFile(file);
    return all;
  }
  // Work files and side files anywhere in the home.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const std::string& file : FilesBelow(path())) {
      for (const char* suffix : {".pam", ".processing", ".sigprep"})
        if (file.size() > strlen(suffix) && file.compare(file.size() - strlen(suffix), std::string::npos, suffix) == 0)
          found.push_back(file);
    }
    return found;
  }

 private:
  toltest::TempDir dir_{"tol-remoted"};
  toltest::ChildProcess daemon_;
};

std::string PdfBytes() { return toltest::ReadFile(toltest::TestDataDir() + "/filestore/small.pdf"); }

std::string Unbase64(const std::string& text) {
  std::string out;
  ostrelapi::core::Base64Coder::Decode(text, out);
  return out;
}

void ExpectNoSecrets(const RemoteHome& home) {
  const std::string logs = home.Logs();
  EXPECT_NE(std::string::npos, logs.find("CRemoteSignProcessor")) << "no DEBUG diagnostics";
  for (const char* secret : {kPassword, "session-P", "salt-P"}) EXPECT_EQ(std::string::npos, logs.find(secret)) << secret;
}

}  // namespace

TEST(RemoteDaemon, HotFolderSignsThroughTheGateway) {
  auto gateway = std::make_unique<FakeGateway>();
  RemoteHome home(gateway->port(), 0);
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning()) << home.Stdout();
  ASSERT_EQ(1u, gateway->requests("GET_CERTS").size());

  const std::vector<std::string> names = {"a.pdf", "b.pdf", "c.pdf"};
  for (const std::string& name : names) toltest::WriteFile(home.In(name), PdfBytes());
  ASSERT_TRUE(AllArrive(names, [&](const std::string& name) { return home.Out(name); })) << home.Stdout();

  std::set<std::string> hashes;
  for (const auto& update : gateway->requests("UPDATE_SIGN_PROCESS")) hashes.insert(Unbase64(update.field("hash/value")));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string report;
    EXPECT_TRUE(PdfsigValid(home.Out(name), &report)) << report;
    EXPECT_NE(std::string::npos, report.find("OCSP Checked Signer")) << report;
    EXPECT_NE(std::string::npos, toltest::ReadFile(home.Out(name)).find("/DSS"));
    EXPECT_EQ(1u, hashes.count(SignedRangesSha256(home.Out(name))));
    EXPECT_FALSE(toltest::PathExists(home.In(name)));
  }
  EXPECT_EQ(3u, gateway->requests("CREATE_SIGN_PROCESS").size());
  EXPECT_EQ(3u, gateway->requests("UPDATE_SIGN_PROCESS").size());
  std::set<int> connections;
  for (const auto& request : gateway->requests()) connections.insert(request.connection);
  EXPECT_EQ(gateway->requests().size(), connections.size());
  EXPECT_TRUE(home.Leftovers().empty()) << home.Leftovers().front();

  // Without a gateway the document goes to the error tree as it came.
  gateway.reset();
  toltest::WriteFile(home.In("d.pdf"), PdfBytes());
  ASSERT_TRUE(WaitFor([&] { return toltest::PathExists(home.Err("d.pdf")); }, std::chrono::seconds(60)))
      << home.Stdout();
  EXPECT_EQ(PdfBytes(), toltest::ReadFile(home.Err("d.pdf")));
  EXPECT_FALSE(toltest::PathExists(home.Out("d.pdf")));
  EXPECT_NE(std::string::npos, home.Stdout().find("Socket connect problem"));

  EXPECT_TRUE(home.daemon().Terminate(std::chrono::seconds(30)));
  EXPECT_TRUE(home.Leftovers().empty());
  ExpectNoSecrets(home);
}

TEST(RemoteDaemon, FailuresGoToTheErrorTreeAndAStopDoesNotWaitForTheGateway) {
  FakeGateway gateway;
  RemoteHome home(gateway.port(), 3);
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning()) << home.Stdout();
  ASSERT_EQ(1u, gateway.requests("GET_SIGNCERT").size());
  EXPECT_EQ("QUALIFIED", gateway.requests("GET_SIGNCERT").at(0).field("signmode"));

  // One failure per document, whichever document meets it.
  FakeGateway::Reply closing, refused, tan, waiting, forged;
  closing.delivery = FakeGateway::Delivery::AcceptClose;
  refused.success = false;
  refused.errorCode = -303;
  tan.state = "SEND_TAN";
  waiting.state = "WAITING";
  forged.cms = FakeGateway::Cms::OtherDigest;
  gateway.queue("*", closing);
  gateway.queue("CREATE_SIGN_PROCESS", refused);
  gateway.queue("UPDATE_SIGN_PROCESS", tan);
  gateway.queue("UPDATE_SIGN_PROCESS", waiting);
  gateway.queue("UPDATE_SIGN_PROCESS", forged);
  const std::vector<std::string> names = {"f1.pdf", "f2.pdf", "f3.pdf", "f4.pdf", "f5.pdf"};
  for (const std::string& name : names) toltest::WriteFile(home.In(name), PdfBytes());
  ASSERT_TRUE(AllArrive(names, [&](const std::string& name) { return home.Err(name); })) << home.Stdout();
  for (const std::string& name : names) {
    EXPECT_EQ(PdfBytes(), toltest::ReadFile(home.Err(name))) << name;
    EXPECT_FALSE(toltest::PathExists(home.In(name))) << name;
  }
  EXPECT_TRUE(FilesBelow(home.path() + "/out").empty());
  const std::string events = home.Stdout();
  for (const char* text : {"invalid login data [-303]", "a transaction number is needed",
                           "the trust service has not finished it", "another hash"})
    EXPECT_NE(std::string::npos, events.find(text)) << text;
  // The connection closed at once: no reply, or a broken connection.
  EXPECT_TRUE(events.find("(Empty string) [-500]") != std::string::npos ||
              events.find("Socket (wInpStr.Read) last error 2 [-500]") != std::string::npos)
      << events;
  // The connection closed at once was never read.
  const size_t created = gateway.requests("CREATE_SIGN_PROCESS").size();
  EXPECT_EQ(4u, created);
  EXPECT_TRUE(home.Leftovers().empty()) << home.Leftovers().front();

  // A gateway that never answers holds the document; a stop ends the wait.
  FakeGateway::Reply silent;
  silent.delivery = FakeGateway::Delivery::Silent;
  gateway.setDefault("*", silent);
  toltest::WriteFile(home.In("held.pdf"), PdfBytes());
  ASSERT_TRUE(WaitFor([&] { return gateway.requests("CREATE_SIGN_PROCESS").size() == created + 1; },
                      std::chrono::seconds(30)));
  const auto start = Clock::now();
  EXPECT_TRUE(home.daemon().Terminate(std::chrono::seconds(10)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(PdfBytes(), toltest::ReadFile(home.In("held.pdf")));
  EXPECT_FALSE(toltest::PathExists(home.Err("held.pdf")));
  ExpectNoSecrets(home);
}

TEST(RemoteDaemon, SwisscomAnsweredAtOnce) {
  FakeGateway gateway;
  // The check after signing looks at the signing time too with Swisscom.
  RemoteHome home(gateway.port(), 0, 1, [](Tollomar::Configuration::CConfiguration& config) {
    config.GetSignatureMode()->SetCheckSignature(true);
  });
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning()) << home.Stdout();
  ASSERT_EQ(1u, gateway.requests("VERSION").size());

  const std::vector<std::string> names = {"a.pdf", "b.pdf", "c.pdf"};
  for (const std::string& name : names) toltest::WriteFile(home.In(name), PdfBytes());
  ASSERT_TRUE(AllArrive(names, [&](const std::string& name) { return home.Out(name); })) << home.Stdout();
  std::set<std::string> hashes;
  for (const auto& sign : gateway.requests("SIGN_HASH")) hashes.insert(Unbase64(sign.field("hash/value")));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string report;
    EXPECT_TRUE(PdfsigValid(home.Out(name), &report)) << report;
    EXPECT_NE(std::string::npos, toltest::ReadFile(home.Out(name)).find("/DSS"));
    EXPECT_EQ(1u, hashes.count(SignedRangesSha256(home.Out(name))));
    EXPECT_FALSE(toltest::PathExists(home.In(name)));
  }
  EXPECT_EQ(3u, gateway.requests("SIGN_HASH").size());
  EXPECT_TRUE(gateway.requests("CREATE_SIGN_PROCESS").empty());
  EXPECT_TRUE(home.daemon().Terminate(std::chrono::seconds(30)));
  EXPECT_TRUE(home.Leftovers().empty()) << home.Leftovers().front();
  ExpectNoSecrets(home);
}
