// tollomard with the hot folder signing through the fake gateway: signed
// PDFs in out/, failures in error/ untouched, a stop that does not wait
// for the gateway, and no secret in any log.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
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
#include "support/Programs.h"

using namespace remotetest;
using toltest::FakeGateway;
using Clock = std::chrono::steady_clock;

namespace {

// The account's password (ConfigureRemote).
const char kPassword[] = "secret-password";

using toltest::WaitFor;

// Full paths of the regular files at any depth, in no defined order. The iterator throws if the
// folder does not exist, so callers must know that it does.
std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  return files;
}

// FilesBelow an output root without the marker that stands there while a
// pass of the service is on.
std::vector<std::string> DocumentsBelow(const std::string& folder) {
  std::vector<std::string> files = FilesBelow(folder);
  // The marker is matched by its full path, so the folder has to be given without a trailing
  // slash.
  files.erase(std::remove(files.begin(), files.end(), folder + "/.running.out"), files.end());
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
    // The folders have to stand before the daemon starts, and FilesBelow relies on them too. The
    // configuration is written by the same classes the service reads it with, inside this test
    // process, which is why process-wide settings are changed and put back below.
    for (const char* folder : {"in", "out", "error", "backup", "log", "tmp"})
      mkdir((path() + "/" + folder).c_str(), 0755);
    // At DEBUG the diagnostics go to a file that Logs() reads, so the search for secrets covers
    // the detailed output as well as the events.
    toltest::WriteFile(path() + "/log4cxx.properties",
                       "log4j.rootLogger=DEBUG, file\n"
                       "log4j.appender.file=org.apache.log4j.FileAppender\n"
                       "log4j.appender.file.File=" + path() + "/diagnostic.log\n"
                       "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
                       "log4j.appender.file.layout.ConversionPattern=%p %c - %m%n\n");
    // The application mode is a global of the test process. It is saved here and restored once the
    // configuration is stored, so that other tests do not run in mode 4.
    const int edition = CSetup::APPLICATION_MODE;
    CSetup::APPLICATION_MODE = 4;
    ostrelapi::core::CXMLPasswordCoder::SetServiceHome(W(path()));
    {
      // The inner block destroys the configuration and its context before the service home and the
      // application mode are set back.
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
      // Set after ConfigureRemote, so that this connector type is the one that stays.
      config.GetRemoteSignDescriptor()->SetConnectorType(connectorType);
      // The hook runs after the signing settings and before the folders, the logger and the remote
      // connection are set. It can therefore override the former, such as SetCheckSignature(false)
      // above, but a change to the latter would be overwritten.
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
      // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot
      // be used in a constructor.
      EXPECT_TRUE(config.Store());
    }
    ostrelapi::core::CXMLPasswordCoder::SetServiceHome(wxString());
    CSetup::APPLICATION_MODE = edition;
  }

  // Each start writes its console to a file of its own (stdout-N.txt).
  void Start() {
    // Counted up first, so that the first start writes stdout-1.txt and Stdout() reads the new run
    // from here on. A restart thus never finds the start message of the run before it. TMPDIR lies
    // in the home, where Leftovers() sees the service's temporary files and a test can empty the
    // directory.
    ++runs_;
    // A failing ASSERT leaves only Start(), not the test that called it.
    ASSERT_TRUE(daemon_.Start({toltest::ProgramPath("tollomard"), "--svchome=" + path(), "--svcid=REMOTE",
                               "--logging=" + path() + "/log4cxx.properties", "--config=" + path() + "/config.xml",
                               "--resourcepath=" + toltest::ResourceDir()},
                              {"TOLLOMAR_SYSLOG_FILE=" + path() + "/syslog.txt", "TMPDIR=" + path() + "/tmp"},
                              StdoutOf(runs_), path() + "/stderr-" + std::to_string(runs_) + ".txt"));
  }
  bool WaitUntilSigning() {
    // The wait also ends when the daemon exits, so a failed start does not use up the 300 seconds.
    // The second look at Running() then tells that case from a successful start.
    return WaitFor(
               [&] {
                 return !daemon_.Running() ||
                        Stdout().find("Remote signature has been started.") != std::string::npos;
               },
               std::chrono::seconds(300)) &&
           daemon_.Running();
  }
  toltest::ChildProcess& daemon() { return daemon_; }
  // The console of the current (or last) start.
  std::string Stdout() const { return toltest::ReadFile(StdoutOf(runs_)); }
  // The instance's remote work directory, in the home.
  std::string RemoteWork() const { return path() + "/state/remote"; }
  // The pending records of documents whose signature is not finished, as full paths. The folder is
  // tested first because FilesBelow throws on a missing one, and the service may not have created
  // it yet.
  std::vector<std::string> Pending() const {
    std::vector<std::string> found;
    if (!toltest::PathExists(RemoteWork())) return found;
    for (const std::string& file : FilesBelow(RemoteWork()))
      if (file.size() > 8 && file.compare(file.size() - 8, 8, ".pending") == 0) found.push_back(file);
    return found;
  }
  const std::string& path() const { return dir_.path(); }
  std::string In(const std::string& name) const { return path() + "/in/" + name; }
  std::string Out(const std::string& name) const { return path() + "/out/" + name; }
  std::string Err(const std::string& name) const { return path() + "/error/" + name; }

  // Every file the service wrote: logs, syslog, console; none may hold a
  // secret.
  std::string Logs() const {
    std::string all = toltest::ReadFile(path() + "/syslog.txt") + toltest::ReadFile(path() + "/diagnostic.log");
    // Every run has console files of its own, so after a restart those of the killed or stopped
    // run are searched as well.
    for (int run = 1; run <= runs_; ++run)
      all += toltest::ReadFile(StdoutOf(run)) + toltest::ReadFile(path() + "/stderr-" + std::to_string(run) + ".txt");
    for (const std::string& file : FilesBelow(path() + "/log")) all += toltest::ReadFile(file);
    return all;
  }
  // Work files and side files anywhere in the home.
  std::vector<std::string> Leftovers() const {
    // Searches the whole home, including in/, out/, tmp/ and the remote work directory. Pending
    // records count too, so the result is empty only when no document is waiting any more. The
    // length test keeps the unsigned subtraction behind it from wrapping around.
    std::vector<std::string> found;
    for (const std::string& file : FilesBelow(path())) {
      for (const char* suffix : {".pam", ".processing", ".sigprep", ".pending"})
        if (file.size() > strlen(suffix) && file.compare(file.size() - strlen(suffix), std::string::npos, suffix) == 0)
          found.push_back(file);
    }
    return found;
  }

 private:
  std::string StdoutOf(int run) const { return path() + "/stdout-" + std::to_string(run) + ".txt"; }

  // Members are destroyed in reverse order, so the daemon object goes before the folder it works
  // in. Keep dir_ ahead of daemon_.
  toltest::TempDir dir_{"tol-remoted"};
  toltest::ChildProcess daemon_;
  int runs_ = 0;
};

// The input of nearly all documents here, and the reference for the checks that a failed or
// waiting document was left byte for byte as it came.
std::string PdfBytes() { return toltest::ReadFile(toltest::TestDataDir() + "/filestore/small.pdf"); }

// Polls until every document of `names` is in the folder `where` names and
// gone from the input tree (the service removes it there last).
bool AllArrive(const RemoteHome& home, const std::vector<std::string>& names,
               const std::function<std::string(const std::string&)>& where) {
  // Both conditions are needed: the target file appears before the input is removed, so a look at
  // the target alone could let a test go on while the input still exists. The 180 seconds are for
  // all names together, not for each.
  return WaitFor(
      [&] {
        for (const std::string& name : names)
          if (!toltest::PathExists(where(name)) || toltest::PathExists(home.In(name))) return false;
        return true;
      },
      std::chrono::seconds(180));
}

// The gateway records hashes as base64 text, while SignedRangesSha256 is compared in raw form, so
// requests are decoded before the two are matched.
std::string Unbase64(const std::string& text) {
  std::string out;
  ostrelapi::core::Base64Coder::Decode(text, out);
  return out;
}

void ExpectNoSecrets(const RemoteHome& home) {
  const std::string logs = home.Logs();
  // Proves first that the detailed diagnostics were captured. Without it, an empty log would pass
  // the search for secrets.
  EXPECT_NE(std::string::npos, logs.find("CRemoteSignProcessor")) << "no DEBUG diagnostics";
  for (const char* secret : {kPassword, "session-P", "salt-P"}) EXPECT_EQ(std::string::npos, logs.find(secret)) << secret;
}

}  // namespace

TEST(RemoteDaemon, HotFolderSignsThroughTheGateway) {
  // Held by pointer so that the gateway can be destroyed in the middle of the test while the
  // daemon keeps running.
  auto gateway = std::make_unique<FakeGateway>();
  RemoteHome home(gateway->port(), 0);
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning()) << home.Stdout();
  // One certificate request belongs to the start, before there is any document.
  ASSERT_EQ(1u, gateway->requests("GET_CERTS").size());

  // One of them is answered with a reply of several megabytes.
  FakeGateway::Reply large;
  // 8u << 20 is 8388608. The reply is queued, so it serves one update, whichever document that
  // belongs to, and the other two get the default reply.
  large.bulk = 8u << 20;
  gateway->queue("UPDATE_SIGN_PROCESS", large);
  const std::vector<std::string> names = {"a.pdf", "b.pdf", "c.pdf"};
  for (const std::string& name : names) toltest::WriteFile(home.In(name), PdfBytes());
  ASSERT_TRUE(AllArrive(home, names, [&](const std::string& name) { return home.Out(name); })) << home.Stdout();

  // The order in which the service takes the documents is not fixed, so the hashes are collected
  // in a set and each output is looked up in it. A match shows that the signed byte ranges of the
  // output are those whose hash went to the gateway.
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
  // The set is as large as the list of requests only if no connection number repeats, that is, if
  // each request came on a connection of its own.
  std::set<int> connections;
  for (const auto& request : gateway->requests()) connections.insert(request.connection);
  EXPECT_EQ(gateway->requests().size(), connections.size());
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(home.Leftovers().empty()) << home.Leftovers().front();

  // Without a gateway the document goes to the error tree as it came.
  gateway.reset();
  toltest::WriteFile(home.In("d.pdf"), PdfBytes());
  ASSERT_TRUE(WaitFor([&] { return toltest::PathExists(home.Err("d.pdf")); }, std::chrono::seconds(60)))
      << home.Stdout();
  EXPECT_EQ(PdfBytes(), toltest::ReadFile(home.Err("d.pdf")));
  EXPECT_FALSE(toltest::PathExists(home.Out("d.pdf")));
  EXPECT_NE(std::string::npos, home.Stdout().find("Socket connect problem"));

  // The daemon is stopped before the logs are searched, so that what it writes while stopping is
  // covered too.
  EXPECT_TRUE(home.daemon().Terminate(std::chrono::seconds(30)));
  EXPECT_TRUE(home.Leftovers().empty());
  ExpectNoSecrets(home);
}

TEST(RemoteDaemon, FailuresGoToTheErrorTreeAndAStopDoesNotWaitForTheGateway) {
  FakeGateway gateway;
  // With signature type 3 the start asks for GET_SIGNCERT with the mode QUALIFIED, where type 0 in
  // the test above asks for GET_CERTS.
  RemoteHome home(gateway.port(), 3);
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning()) << home.Stdout();
  ASSERT_EQ(1u, gateway.requests("GET_SIGNCERT").size());
  EXPECT_EQ("QUALIFIED", gateway.requests("GET_SIGNCERT").at(0).field("signmode"));

  // One failure per document, whichever document meets it. (A document
  // whose signature the service has not finished waits: tests below.)
  FakeGateway::Reply closing, refused, tan, forged, unanswered, failed;
  closing.delivery = FakeGateway::Delivery::AcceptClose;
  refused.success = false;
  refused.errorCode = -303;
  tan.state = "SEND_TAN";
  forged.cms = FakeGateway::Cms::OtherDigest;
  // Faults after the document was prepared for the signature.
  unanswered.delivery = FakeGateway::Delivery::Empty;
  failed.success = false;
  failed.errorCode = -500;
  failed.errorMessage = "update failed";
  // Six documents meet six faults. The reply queued under "*" takes the next request of whatever
  // action, the refusal one CREATE_SIGN_PROCESS, and the other four one UPDATE_SIGN_PROCESS each.
  // Nothing may reach the gateway between the start and the documents, or it would use up the
  // first reply.
  gateway.queue("*", closing);
  gateway.queue("CREATE_SIGN_PROCESS", refused);
  for (const FakeGateway::Reply& update : {tan, forged, unanswered, failed}) gateway.queue("UPDATE_SIGN_PROCESS", update);
  const std::vector<std::string> names = {"f1.pdf", "f2.pdf", "f3.pdf", "f4.pdf", "f5.pdf", "f6.pdf"};
  for (const std::string& name : names) toltest::WriteFile(home.In(name), PdfBytes());
  ASSERT_TRUE(AllArrive(home, names, [&](const std::string& name) { return home.Err(name); })) << home.Stdout();
  for (const std::string& name : names) {
    // The error tree gets the original even where the fault came after the document had been
    // prepared for signing.
    EXPECT_EQ(PdfBytes(), toltest::ReadFile(home.Err(name))) << name;
    EXPECT_FALSE(toltest::PathExists(home.In(name))) << name;
  }
  EXPECT_TRUE(DocumentsBelow(home.path() + "/out").empty());
  const std::string events = home.Stdout();
  // One text for each of the four faults that have a message of their own: the refusal, the
  // requested transaction number, the foreign hash and the failed update.
  for (const char* text : {"invalid login data [-303]", "a transaction number is needed", "another hash", "update failed"})
    EXPECT_NE(std::string::npos, events.find(text)) << text;
  // The connection closed at once: no reply, or a broken connection.
  EXPECT_TRUE(events.find("(Empty string) [-500]") != std::string::npos ||
              events.find("Socket (wInpStr.Read) last error 2 [-500]") != std::string::npos)
      << events;
  // The connection closed at once was never read.
  const size_t created = gateway.requests("CREATE_SIGN_PROCESS").size();
  EXPECT_EQ(5u, created);
  // Work files may be removed shortly after the document has arrived, hence a wait instead of a
  // single look.
  EXPECT_TRUE(WaitFor([&] { return home.Leftovers().empty(); }, std::chrono::seconds(60)))
      << home.Leftovers().front();

  // A gateway that never answers holds the document; a stop ends the wait.
  FakeGateway::Reply silent;
  silent.delivery = FakeGateway::Delivery::Silent;
  // A default answers every request from here on, unlike a queued reply, so no retry could get
  // through.
  gateway.setDefault("*", silent);
  toltest::WriteFile(home.In("held.pdf"), PdfBytes());
  // The stop must come while the daemon is inside the exchange, so the test waits until the
  // gateway has received the request.
  ASSERT_TRUE(WaitFor([&] { return gateway.requests("CREATE_SIGN_PROCESS").size() == created + 1; },
                      std::chrono::seconds(120)));
  // Well within the exchange's time limit of three minutes, however busy
  // the machine.
  const auto start = Clock::now();
  // Two limits: the daemon gets up to 90 seconds to end, and the check below demands less than 60,
  // so a slow stop is reported by its duration.
  EXPECT_TRUE(home.daemon().Terminate(std::chrono::seconds(90)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
  // An interrupted document is not a failed one: it stays in in/ unchanged, where the next start
  // can take it up.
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
  // With the Swisscom connector the start sends VERSION instead of a certificate request, and each
  // document needs one SIGN_HASH in place of the create and update pair.
  ASSERT_EQ(1u, gateway.requests("VERSION").size());

  const std::vector<std::string> names = {"a.pdf", "b.pdf", "c.pdf"};
  for (const std::string& name : names) toltest::WriteFile(home.In(name), PdfBytes());
  ASSERT_TRUE(AllArrive(home, names, [&](const std::string& name) { return home.Out(name); })) << home.Stdout();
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

namespace {

const char kWaitingEvent[] = "The next processing step is to request the signature data.";

// The search moves on by one character, so overlapping matches count as well: "aa" occurs twice in
// "aaa".
size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// The process answers as waiting for this many polls before it finishes: Waiting(2) leads to three
// GET_STATE requests below. A count of 100000 stands for a process that does not finish during the
// test.
FakeGateway::Reply Waiting(int polls) {
  FakeGateway::Reply reply;
  reply.waiting = polls;
  return reply;
}

FakeGateway::Reply InState(const std::string& state) {
  FakeGateway::Reply reply;
  reply.state = state;
  return reply;
}

// The GET_STATE requests per process id, from request `from` on.
std::map<std::string, int> Polls(const FakeGateway& gateway, size_t from = 0) {
  // A caller passes the number of requests seen so far as `from` to count only later ones. If none
  // followed, the loop does not run and the map is empty.
  std::map<std::string, int> polls;
  const std::vector<FakeGateway::Request> states = gateway.requests("GET_STATE");
  for (size_t i = from; i < states.size(); ++i) ++polls[states[i].field("signprocessid")];
  return polls;
}

// `processes` processes were each polled at least `times` times.
bool Polled(const FakeGateway& gateway, size_t processes, int times) {
  // All processes seen must reach the count, not just the required number of them: with 3 and 2,
  // polls of 2, 1 and 4 are not enough yet.
  const std::map<std::string, int> polls = Polls(gateway);
  if (polls.size() < processes) return false;
  for (const auto& p : polls)
    if (p.second < times) return false;
  return true;
}

}  // namespace

TEST(RemoteDaemon, SwisscomDocumentsWaitInTheInputTreeUntilTheServiceFinishes) {
  FakeGateway gateway;
  // Every document waits until the service finishes below, however far
  // apart the passes took them.
  gateway.setDefault("SIGN_HASH", Waiting(1));
  // This default keeps the processes waiting, whatever their own count says, until the test
  // replaces it.
  gateway.setDefault("GET_STATE", InState("WAITING"));
  RemoteHome home(gateway.port(), 0, 1);
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning()) << home.Stdout();
  const std::vector<std::string> names = {"a.pdf", "b.pdf", "c.pdf"};
  for (const std::string& name : names) toltest::WriteFile(home.In(name), PdfBytes());

  // Two polls per process show that the service comes back to a waiting document instead of asking
  // once.
  ASSERT_TRUE(WaitFor([&] { return Polled(gateway, 3, 2); }, std::chrono::seconds(60))) << home.Stdout();
  for (const std::string& name : names) EXPECT_EQ(PdfBytes(), toltest::ReadFile(home.In(name))) << name;
  EXPECT_TRUE(DocumentsBelow(home.path() + "/out").empty());
  EXPECT_TRUE(FilesBelow(home.path() + "/error").empty());
  // One record per waiting document. A restart resumes from these records.
  EXPECT_EQ(3u, home.Pending().size());

  // The plain reply lets the processes finish at the next poll.
  gateway.setDefault("GET_STATE", FakeGateway::Reply());
  ASSERT_TRUE(AllArrive(home, names, [&](const std::string& name) { return home.Out(name); })) << home.Stdout();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string report;
    EXPECT_TRUE(PdfsigValid(home.Out(name), &report)) << report;
    EXPECT_NE(std::string::npos, toltest::ReadFile(home.Out(name)).find("/DSS"));
    EXPECT_FALSE(toltest::PathExists(home.In(name)));
  }
  // Still three requests: the polls continued the processes already open and sent no hash a second
  // time.
  EXPECT_EQ(3u, gateway.requests("SIGN_HASH").size());
  // The event is reported once per document, although each was polled at least twice.
  EXPECT_EQ(3u, Occurrences(home.Stdout(), kWaitingEvent));
  EXPECT_TRUE(home.daemon().Terminate(std::chrono::seconds(30)));
  EXPECT_TRUE(home.Leftovers().empty()) << home.Leftovers().front();
  EXPECT_TRUE(FilesBelow(home.RemoteWork()).empty());
  ExpectNoSecrets(home);
}

TEST(RemoteDaemon, SignMeTwoFactorAppDocumentWaitsForTheSignersConfirmation) {
  FakeGateway gateway;
  FakeGateway::Reply app = Waiting(2);
  app.use2faApp = true;
  gateway.setDefault("UPDATE_SIGN_PROCESS", app);
  RemoteHome home(gateway.port(), 0);
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning()) << home.Stdout();
  toltest::WriteFile(home.In("app.pdf"), PdfBytes());
  ASSERT_TRUE(AllArrive(home, {"app.pdf"}, [&](const std::string& name) { return home.Out(name); })) << home.Stdout();
  const std::vector<FakeGateway::Request> states = gateway.requests("GET_STATE");
  // Waiting(2) gives two polls answered as waiting and a third that brings the result.
  ASSERT_EQ(3u, states.size());
  for (const FakeGateway::Request& state : states) {
    EXPECT_EQ("true", state.field("use2faapp"));
    EXPECT_EQ("", state.field("usersessionsalt"));
  }
  std::string report;
  EXPECT_TRUE(PdfsigValid(home.Out("app.pdf"), &report)) << report;
  EXPECT_EQ(1u, gateway.requests("CREATE_SIGN_PROCESS").size());
  EXPECT_EQ(1u, gateway.requests("UPDATE_SIGN_PROCESS").size());
  EXPECT_TRUE(home.daemon().Terminate(std::chrono::seconds(30)));
  EXPECT_TRUE(home.Leftovers().empty()) << home.Leftovers().front();
  ExpectNoSecrets(home);
}

// A kill, then a reboot that empties the temporary directory: the waiting
// documents resume their sign processes (a name of any bytes included);
// one whose prepared document was lost meanwhile is signed anew, with a
// warning (the signer confirms again).
TEST(RemoteDaemon, WaitingDocumentsSurviveAKillAndARebootAndAreSignedAfterTheRestart) {
  FakeGateway gateway;
  gateway.setDefault("SIGN_HASH", Waiting(100000));
  RemoteHome home(gateway.port(), 0, 1);
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning()) << home.Stdout();
  // One name is Latin-1 bytes: its record keeps them.
  const std::vector<std::string> names = {"k1.pdf", "k2-M\xFCller.pdf", "lost.pdf"};
  // The \xFC escape in the second name ends before the l, which is no hexadecimal digit, so it
  // stands for exactly one byte.
  for (const std::string& name : names) toltest::WriteFile(home.In(name), PdfBytes());
  // Every process has to be polled before the kill, because the ids collected from those polls are
  // compared with the ones resumed later.
  ASSERT_TRUE(WaitFor([&] { return Polled(gateway, 3, 1); }, std::chrono::seconds(60))) << home.Stdout();
  // A kill gives the service no chance to save anything, so the three records must already be on
  // disk.
  home.daemon().Kill();
  const std::vector<std::string> records = home.Pending();
  ASSERT_EQ(3u, records.size());
  std::set<std::string> opened;
  for (const auto& p : Polls(gateway)) opened.insert(p.first);

  // The directory is made again because TMPDIR of the next start names the same path.
  ASSERT_EQ(0, toltest::RunCommand("rm -rf " + toltest::ShellQuote(home.path() + "/tmp") + " && mkdir " +
                                   toltest::ShellQuote(home.path() + "/tmp")));
  for (const std::string& record : records) {
    // A record holds the path of its document at the end of a line, which is how the one for
    // lost.pdf is found.
    if (toltest::ReadFile(record).find("/in/lost.pdf\n") == std::string::npos) continue;
    // The prepared document has the record's name without .pending. Its removal must succeed, or
    // the test would not cover the loss.
    ASSERT_EQ(0, unlink(record.substr(0, record.size() - strlen(".pending")).c_str()));
  }

  // Both defaults are changed while no daemon runs, so no request can fall between them. A new
  // SIGN_HASH is now answered at once and needs no poll.
  gateway.setDefault("GET_STATE", InState("FINISHED"));
  gateway.setDefault("SIGN_HASH", FakeGateway::Reply());
  const size_t before = gateway.requests("GET_STATE").size();
  home.Start();
  ASSERT_TRUE(AllArrive(home, names, [&](const std::string& name) { return home.Out(name); })) << home.Stdout();
  const std::map<std::string, int> resumed = Polls(gateway, before);
  // Two of the three processes go on with ids known from before the kill. The third is not polled
  // again, since its document is signed in a new process.
  EXPECT_EQ(2u, resumed.size());
  for (const auto& p : resumed) EXPECT_EQ(1u, opened.count(p.first)) << p.first;
  // One new sign process: the lost one's.
  EXPECT_EQ(4u, gateway.requests("SIGN_HASH").size());
  EXPECT_TRUE(gateway.requests("CREATE_SIGN_PROCESS").empty());
  const std::string console = home.Stdout();
  const size_t warning = console.find("the signer is asked to confirm once more");
  ASSERT_NE(std::string::npos, warning) << console;
  // Cuts out the start of the line that holds the warning, to show that it names lost.pdf. If the
  // warning stands on the first line, rfind returns npos and adding 1 gives 0, the start of the
  // text.
  const size_t line = console.rfind('\n', warning) + 1;
  EXPECT_NE(std::string::npos, console.substr(line, warning - line).find("/in/lost.pdf")) << console;
  EXPECT_EQ(1u, Occurrences(console, "the signer is asked to confirm once more"));
  for (const std::string& name : names) {
    std::string report;
    EXPECT_TRUE(PdfsigValid(home.Out(name), &report)) << report;
  }
  EXPECT_TRUE(home.daemon().Terminate(std::chrono::seconds(30)));
  EXPECT_TRUE(home.Leftovers().empty()) << home.Leftovers().front();
  EXPECT_TRUE(FilesBelow(home.RemoteWork()).empty());
}

TEST(RemoteDaemon, AReplacedDocumentIsSignedAnewAndAnUnfinishedOneGoesToTheErrorTree) {
  FakeGateway gateway;
  RemoteHome home(gateway.port(), 0, 1);
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning()) << home.Stdout();
  // Another valid PDF: a signed one.
  toltest::WriteFile(home.In("first.pdf"), PdfBytes());
  ASSERT_TRUE(AllArrive(home, {"first.pdf"}, [&](const std::string& name) { return home.Out(name); }));
  // The signed output serves as new content that is a valid PDF but differs from the small one.
  const std::string other = toltest::ReadFile(home.Out("first.pdf"));

  // Replaced while it waits: signed over its new content.
  gateway.queue("SIGN_HASH", Waiting(100000));
  toltest::WriteFile(home.In("x.pdf"), PdfBytes());
  // The document must already be waiting when it is replaced. Only one waiting reply was queued,
  // so the request for the new content gets the default and finishes.
  ASSERT_TRUE(WaitFor([&] { return Polled(gateway, 1, 1); }, std::chrono::seconds(60))) << home.Stdout();
  toltest::WriteFile(home.In("x.pdf"), other);
  ASSERT_TRUE(AllArrive(home, {"x.pdf"}, [&](const std::string& name) { return home.Out(name); })) << home.Stdout();
  // The output starts with the replacement byte for byte, with the new signature appended. A
  // result from the old content would fail here.
  EXPECT_EQ(0, toltest::ReadFile(home.Out("x.pdf")).compare(0, other.size(), other));
  // One request for first.pdf, one for the old content of x.pdf and one for the new.
  EXPECT_EQ(3u, gateway.requests("SIGN_HASH").size());

  // Cancelled while it waits: the original goes to the error tree.
  gateway.queue("SIGN_HASH", Waiting(100000));
  gateway.queue("GET_STATE", InState("CANCELLED"));
  toltest::WriteFile(home.In("c.pdf"), PdfBytes());
  // Placed first, then taken from in/.
  ASSERT_TRUE(WaitFor([&] { return toltest::PathExists(home.Err("c.pdf")) && !toltest::PathExists(home.In("c.pdf")); },
                      std::chrono::seconds(60)));
  EXPECT_EQ(PdfBytes(), toltest::ReadFile(home.Err("c.pdf")));

  // A poll that hangs: a stop ends it at once, the record stays.
  gateway.queue("SIGN_HASH", Waiting(100000));
  // Counted before the document is dropped, so that a later poll can be told from those of the
  // earlier documents.
  const size_t polls = gateway.requests("GET_STATE").size();
  toltest::WriteFile(home.In("d.pdf"), PdfBytes());
  ASSERT_TRUE(WaitFor([&] { return gateway.requests("GET_STATE").size() > polls; }, std::chrono::seconds(60)));
  FakeGateway::Reply silent;
  silent.delivery = FakeGateway::Delivery::Silent;
  gateway.setDefault("GET_STATE", silent);
  const size_t hung = gateway.requests("GET_STATE").size();
  // A further request means that the daemon is now inside a poll that gets no answer, which is the
  // wait the stop has to break.
  ASSERT_TRUE(WaitFor([&] { return gateway.requests("GET_STATE").size() > hung; }, std::chrono::seconds(60)));
  const auto start = Clock::now();
  EXPECT_TRUE(home.daemon().Terminate(std::chrono::seconds(10)));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  // The stop neither fails the document nor drops its process: the input and its one record remain
  // for the next start.
  EXPECT_EQ(PdfBytes(), toltest::ReadFile(home.In("d.pdf")));
  const std::vector<std::string> records = home.Pending();
  ASSERT_EQ(1u, records.size());

  // Thirty minutes after it was sent the trust service has not finished:
  // the next start resumes polling and gives up on it.
  std::string record = toltest::ReadFile(records[0]);
  // The leading newline ties the match to the start of a line. The search for the end of the line
  // begins at at + 1, since from at it would find that same newline and replace nothing.
  const size_t at = record.find("\nstarted ");
  ASSERT_NE(std::string::npos, at);
  // 31 * 60 is 1860 seconds, one minute past the limit of thirty minutes. Backdating the record
  // spares the test the real wait.
  record.replace(at, record.find('\n', at + 1) - at, "\nstarted " + std::to_string(time(nullptr) - 31 * 60));
  toltest::WriteFile(records[0], record);
  // The gateway answers again, but the process still has its count of 100000 and so keeps
  // reporting that it is waiting.
  gateway.setDefault("GET_STATE", FakeGateway::Reply());
  const size_t resumedFrom = gateway.requests("GET_STATE").size();
  home.Start();
  ASSERT_TRUE(WaitFor([&] { return toltest::PathExists(home.Err("d.pdf")); }, std::chrono::seconds(60)))
      << home.Stdout();
  EXPECT_EQ(PdfBytes(), toltest::ReadFile(home.Err("d.pdf")));
  // The service asked at least once more before giving up, rather than judging by the age of the
  // record alone.
  EXPECT_FALSE(Polls(gateway, resumedFrom).empty());
  EXPECT_NE(std::string::npos, home.Stdout().find("did not finish"));
  // The three from above and one each for c.pdf and d.pdf. The restart opened no new process for
  // d.pdf.
  EXPECT_EQ(5u, gateway.requests("SIGN_HASH").size());
  EXPECT_TRUE(home.daemon().Terminate(std::chrono::seconds(30)));
  EXPECT_TRUE(home.Leftovers().empty()) << home.Leftovers().front();
  ExpectNoSecrets(home);
}
