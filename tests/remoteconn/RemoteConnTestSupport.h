// Fixtures of the command-interface tests: a service instance whose core
// runs the real TCP command server on a free loopback port (NETWORK mode,
// the test PKI's PKCS#12 signer, one user), a recording event target, an
// engine stand-in for the timing cases, a remote-signing connector stand-in
// and a plain POSIX TCP client.
#ifndef TOL_TESTS_REMOTECONN_REMOTECONNTESTSUPPORT_H
#define TOL_TESTS_REMOTECONN_REMOTECONNTESTSUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/entities/CConfiguration.h"
#include "core/ApplicationContext.h"
#include "core/TollomarCore.h"
#include "engines/base/CBaseEngine.h"
#include "logging/ILogTarget.h"
#include "remoteconn/CmdProcessor.h"
#include "remoteconn/CmdSession.h"
#include "remoteconn/TCPSocketServer.h"
#include "remotesign/IRemoteSignConnector.h"
#include "remotesign/RemoteSignConfig.h"
#include "remotesign/RemoteSignLogin.h"
#include "remotesign/RemoteSignResult.h"
#include "support/TestSupport.h"

namespace rctest {

inline std::string S(const wxString& s) { return std::string(s.utf8_str()); }
inline wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

extern const char kUser[];
extern const char kPassword[];

// "<code> \t <word>\r\n[<text>\r\n]\r\n": a reply as the client reads it.
std::string Reply(int code, const std::string& word, const std::string& text = "");
// The reply without the connection's "\r\n", as executeCommand gives it.
std::string Processed(int code, const std::string& word, const std::string& text = "");

struct Event {
  int severity;
  int module;
  std::string file;
  std::string message;
};

class Recorder : public ILogTarget {
 public:
  void Initialize(TollomarCore*) override {}
  void LogEvent(int severity, int module, wxString file, wxString message) override;
  std::vector<Event> All() const;
  // Events whose message contains `text`.
  std::vector<Event> With(const std::string& text) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// An engine that signs nothing: its status follows the calls; Start and
// Stop run the hooks first.
class FakeEngine : public CBaseEngine {
 public:
  using CBaseEngine::Sign;
  int Sign(wxString name, SignResultDescriptor* result) override;
  int Start() override { return Start(false, ""); }
  int Start(bool pinGiven) override { return Start(pinGiven, ""); }
  int Start(bool pinGiven, wxString pin) override;
  int Pause() override;
  int Resume() override;
  int Stop() override;
  int GetStatus() override { return status; }
  wxString GetName() override { return "Fake engine"; }
  bool SupportsEnqueuing() override { return enqueuing; }

  std::atomic<int> status{4};
  int startResult = 1;
  bool enqueuing = false;
  std::function<void()> onStart;
  std::vector<std::string> pins;
};

// What a FakeConnector answers.
struct ConnectorScript {
  int versionError = 0;
  int listError = 0;
  std::string errorMessage = "gateway said no";
  // Fingerprint, subject and optional DER bytes of each listed certificate.
  struct Cert {
    std::string fingerprint, subject, der;
  };
  std::vector<Cert> certs;
  std::vector<std::string> calls;
  int made = 0;
};

// Installs a FakeConnector for every connector type while it lives.
class ConnectorSeam {
 public:
  ConnectorSeam();
  ~ConnectorSeam();
  ConnectorScript script;
};

// The instance: home with in/, bak/ and tmp/, the configuration written by
// Configure, the core with the real command server (reachable as server(),
// listening on 127.0.0.1 only), and `events` registered with the core.
class Service {
 public:
  Service();
  ~Service();

  // NETWORK mode with in/ and bak/ (backup on), the PKCS#12 signer, English,
  // the command interface on port() with the user kUser / kPassword; then
  // `change`.
  void Configure(const std::function<void(Tollomar::Configuration::CConfiguration&)>& change = nullptr);
  // Builds the core and runs StartApp. With `fakeEngine`, engines come from
  // the factory seam as FakeEngine (shaped by `shape`).
  void Start(bool fakeEngine = false, std::function<void(FakeEngine&)> shape = nullptr);
  // Selects the PKCS#12 signer and starts the session; true when running.
  bool StartSession();

  TollomarCore& core() { return *core_; }
  TCPSocketServer* server() const { return server_; }
  CmdProcessor& processor() { return *server_->GetCmdProcessor(); }
  FakeEngine* engine() const { return engine_; }
  int port() const { return port_; }
  std::string home() const { return home_.path(); }
  std::string in(const std::string& name = "") const { return home_.path() + "/in" + (name.empty() ? "" : "/" + name); }
  std::string bak(const std::string& name = "") const { return home_.path() + "/bak" + (name.empty() ? "" : "/" + name); }
  std::string configFile() const { return home_.path() + "/config.xml"; }
  // A session logged on as kUser (through the processor).
  CmdSession LoggedOn(bool loopback = true);
  // Runs one line through the processor.
  std::string Run(CmdSession& session, const std::string& line, int* code = nullptr);
  void StopCore();

  ConnectionLimits limits;
  Recorder events;

 private:
  toltest::TempDir home_{"tol-rc"};
  ApplicationContext context_;
  int port_;
  int savedLanguage_;
  std::unique_ptr<TollomarCore> core_;
  TCPSocketServer* server_ = nullptr;
  FakeEngine* engine_ = nullptr;
};

// An account other than the tests' own (nobody), for clients that are
// another local peer; acting as it needs root.
const int kOtherUid = 65534;
inline bool CanActAsOtherUser() { return geteuid() == 0; }

// A plain TCP client of 127.0.0.1, from 127.0.0.1 or from the loopback
// address `from`; with `uid`, its socket is made by a child process running
// as that account, so the server sees another local peer (needs root).
class Client {
 public:
  explicit Client(int port, const char* from = nullptr, int uid = -1);
  // A client of `server`:`port` (IPv4, host byte order) from `source` (0:
  // any), its socket made in the network namespace `netns` (an open
  // descriptor; -1: the test's own).
  Client(uint32_t server, int port, uint32_t source, int netns);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  void Send(const std::string& bytes);
  // Everything received until it ends with "\r\n\r\n"; what came so far
  // when the peer closed or `timeoutMs` passed.
  std::string Read(int timeoutMs = 30000);
  // The next reply as a client that reads line by line takes it: its lines,
  // each with its "\r\n", up to the first empty line (left out; a reply
  // that is only an empty line is ""). What came so far when the peer
  // closed or `timeoutMs` passed.
  std::string ReadReply(int timeoutMs = 30000);
  std::string Command(const std::string& line) {
    Send(line + "\r\n");
    return Read();
  }
  // True when the server closed the connection within `timeoutMs`
  // (anything still sent is dropped).
  bool Closed(int timeoutMs = 30000);
  // Logs on as kUser; true on success (greeting read first).
  bool LogOn();

 private:
  // Receives into pending_ until `enough` holds for it; false when the
  // peer closed or `end` passed first.
  bool Receive(std::chrono::steady_clock::time_point end, const std::function<bool()>& enough);

  int fd_ = -1;
  // Received, not read yet.
  std::string pending_;
};

// Connects with `connect` and logs on as kUser, who takes a second to type
// after the greeting, again until it works or `limit` passes: milliseconds
// from the first try, or -1. `tries` counts the connections it took.
long long TimeToLogOn(const std::function<std::unique_ptr<Client>()>& connect, std::chrono::seconds limit,
                      int* tries);

// A flood of the command interface, run in a child process: connections
// kept open (or being opened) from many source addresses, each opened
// again at once when the server closes it; idle, or each sending LOGON
// and a wrong PASSWD.
struct FloodPlan {
  bool wrongPasswords = false;
  // The server's IPv4 address (host byte order) and port.
  uint32_t server = 0x7F000001;
  int port = 0;
  // The account the child runs as (-1: the test's), and the network
  // namespace it runs in (an open descriptor; -1: the test's).
  int uid = -1;
  int netns = -1;
  // Connections kept at once (at most 64).
  int connections = 36;
  // Source addresses used in turn from `firstSource` on (skipping .0 and
  // .255 of each /24).
  uint32_t firstSource = 0x7F000001;
  int addresses = 9;
};

struct FloodCounts {
  long long connects = 0;
  // Greeted; closed without a greeting; "PASSWORD WRONG" answers.
  long long greeted = 0;
  long long refused = 0;
  long long failures = 0;
};

// Runs a FloodPlan until Stop (or destruction); stopped by its process id.
class Flood {
 public:
  explicit Flood(const FloodPlan& plan);
  ~Flood() { Stop(); }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  bool running() const { return pid_ > 0; }
  // Ends the flood; its counts and (with `seconds`) how long it ran.
  FloodCounts Stop(double* seconds = nullptr);

 private:
  std::chrono::steady_clock::time_point started_;
  pid_t pid_ = -1;
  int control_ = -1;
  int results_ = -1;
};

}  // namespace rctest

#endif
