/*
 * Runs the command server and its core inside a test and drives them from outside. Service puts
 * test makers into the static factories, writes a configuration into its own home folder and
 * starts a core on it; Configure has to come before Start, because Start reads back the file that
 * Configure stored. Commands then reach the server in two ways: directly through Service::Run with
 * a hand-made session, or over TCP through Client. Flood loads the port from a forked child,
 * steered and read through two pipes. The makers and the bind variable are process-wide state, so
 * two Service objects at once would overwrite each other's settings.
 */
#include "RemoteConnTestSupport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "config/entities/CRemoteConnDescriptor.h"
#include "core/CMsg.h"
#include "engines/base/CEngineFactory.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "logging/CLogTargetFactory.h"
#include "ostrelapi/core/CCertRaw.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "remoteconn/CCommandServerFactory.h"
#include "remotesign/CRemoteSignFactory.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "remotesign/RemoteSignInput.h"
#include "support/SoftHsmToken.h"
#include "peers/TestPki.h"

namespace rctest {

using Tollomar::Configuration::CConfiguration;
using Tollomar::Configuration::RemoteConnUser;

// Configure stores this login, and LoggedOn, Client::LogOn and TimeToLogOn use it. RunFlood spells
// the user name out in its own text, so a change here has to be made there too.
const char kUser[] = "operator";
const char kPassword[] = "pw-8841-never-logged";

// Builds a status line and, when text is given, one more line. Processed(100, "OK", "") gives "100
// \t OK\r\n", with no empty line at the end.
std::string Processed(int code, const std::string& word, const std::string& text) {
  std::string reply = std::to_string(code) + " \t " + word + "\r\n";
  if (!text.empty()) reply += text + "\r\n";
  return reply;
}

// The extra empty line marks the end of a reply. Client::Read returns it with the data, while
// ReadReply cuts it off, so a result of ReadReply compares with Processed and not with Reply.
std::string Reply(int code, const std::string& word, const std::string& text) {
  return Processed(code, word, text) + "\r\n";
}

// --- Recorder -------------------------------------------------------------------------

void Recorder::LogEvent(int severity, int module, wxString file, wxString message) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back({severity, module, S(file), S(message)});
}

// Returns a copy made under the lock, so a caller can walk through it while other threads go on
// logging.
std::vector<Event> Recorder::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<Event> Recorder::With(const std::string& text) const {
  std::vector<Event> out;
  // All() takes and releases the lock itself. Holding mutex_ here as well would deadlock, as
  // std::mutex is not recursive. An empty text matches every event.
  for (const Event& e : All())
    if (e.message.find(text) != std::string::npos) out.push_back(e);
  return out;
}

void Recorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

// --- FakeEngine ----------------------------------------------------------------------------

int FakeEngine::Sign(wxString, SignResultDescriptor* result) {
  result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
  return 6;
}

// Records the PIN, then runs the hook before status and startResult are looked at, so onStart
// still sees the former status and can change the outcome. A startResult of 1 leaves status 1; any
// other value leaves 3, the same status that Stop sets.
int FakeEngine::Start(bool, wxString pin) {
  pins.push_back(S(pin));
  if (onStart) onStart();
  status = startResult == 1 ? 1 : 3;
  return startResult;
}

int FakeEngine::Pause() {
  status = 2;
  return 1;
}

int FakeEngine::Resume() {
  status = 1;
  return 1;
}

int FakeEngine::Stop() {
  status = 3;
  return 1;
}

// --- FakeConnector -------------------------------------------------------------------------

namespace {

// Answers the version and certificate calls from a script and turns the other requests down with 6
// or an empty answer. The script is borrowed and read at each call, so a test can change it after
// the connector was made, but it has to outlive the connector.
class FakeConnector : public IRemoteSignConnector {
 public:
  explicit FakeConnector(ConnectorScript* script) : script_(script) {}
  int Initialize(TollomarCore*) override { return 1; }
  int Sign(CRemoteSignInput*, CRemoteSignResult*) override { return 6; }
  int SendTAN(CRemoteSignInput*, CRemoteSignResult*) override { return 6; }
  int RequestTAN(CRemoteSignInput*, CRemoteSignResult*) override { return 6; }
  int GetProcessState(CRemoteSignInput*, CRemoteSignResult*) override { return 6; }
  int GetSignedData(CRemoteSignInput*, CRemoteSignResult*) override { return 6; }
  int TestLogin(CRemoteSignInput*, CRemoteSignResult*) override { return 6; }
  int GetCertificates(CRemoteSignInput* input, CRemoteSignResult* result) override {
    return List("GetCertificates", input, result);
  }
  int GetSignCertificate(CRemoteSignInput* input, CRemoteSignResult* result) override {
    return List("GetSignCertificate", input, result);
  }
  int CreateSignProcess(CRemoteSignInput*, CRemoteSignResult*) override { return 6; }
  int UpdateSignProcess(CRemoteSignInput*, CRemoteSignResult*) override { return 6; }
  // A versionError of 0 returns 1; any other value returns 6 and stays in error_ for
  // GetLastErrorCode until clearError or the next scripted call replaces it.
  int GetVersion(CRemoteSignInput*, CRemoteSignResult*) override {
    script_->calls.push_back("GetVersion");
    error_ = script_->versionError;
    return error_ == 0 ? 1 : 6;
  }
  bool Needs2FaktorAuthentication(CRemoteSignInput*) override { return false; }
  wxString GetName() override { return "fake"; }
  void SetLogin(CRemoteSignLogin* login) override { login_.Copy(login); }
  CRemoteSignLogin* GetLogin() override { return &login_; }
  void SetConfiguration(CRemoteSignConfig* config) override { config_.Copy(config); }
  CRemoteSignConfig* GetConfiguration() override { return &config_; }
  int GetLastErrorCode() override { return error_; }
  wxString GetLastErrorMessage() override { return error_ == 0 ? wxString() : W(script_->errorMessage); }
  CRemoteSignResult* GetRemoteSignResult() override { return &result_; }
  bool NeedsCreateUpdateSignatureProcess() override { return false; }
  bool NeedsSignSettings(int) override { return false; }
  int processRequest(IRemoteSignRequest*, IRemoteSignResponse*) override { return 6; }
  bool checkRequest(IRemoteSignRequest*, IRemoteSignResponse*) override { return false; }
  void processResponse(IRemoteSignResponse*, CRemoteSignResult*, int, int) override {}
  void clearError() override { error_ = 0; }
  void processError(IRemoteSignResponse*) override {}
  void processError(IRemoteSignResponse*, wxString) override {}
  IRemoteSignRequestBuilder* createRequestBuilder() override { return nullptr; }
  IRemoteSignResponseParser* createResponseParser() override { return nullptr; }
  uint32_t GetReservedSignContentSize() override { return 0; }
  bool NeedsTANTransmition() override { return false; }
  bool CheckSignatureSigningTime() override { return false; }
  void logSocketError(int, bool) override {}
  void SetCancelFd(int) override {}

 private:
  // Shared by both certificate calls, which differ only in the name they record. The certificates
  // are handed over even when listError is set, so a test can combine a failure with a filled
  // list.
  int List(const char* call, CRemoteSignInput*, CRemoteSignResult* result) {
    script_->calls.push_back(call);
    wxList list;
    // Frees the entries on return, since a wxList does not delete its contents by default. The
    // list and its entries are gone once List returns, so no pointer to them may be kept beyond
    // that.
    std::vector<std::unique_ptr<CRemoteSignCertInfo>> owned;
    for (const ConnectorScript::Cert& c : script_->certs) {
      owned.emplace_back(new CRemoteSignCertInfo());
      owned.back()->SetSerialnum("0A");
      owned.back()->SetFingerprintSha1(W(c.fingerprint));
      owned.back()->SetSubject(W(c.subject));
      owned.back()->SetIssuer("Remote CA");
      owned.back()->SetUsage("64");
      // A scripted certificate without DER bytes gets no certificate data at all, only the text
      // fields. The cast is needed because the setter takes a non-const pointer.
      if (!c.der.empty())
        owned.back()->SetCertdata(reinterpret_cast<unsigned char*>(const_cast<char*>(c.der.data())),
                                  static_cast<int>(c.der.size()));
      list.Append(owned.back().get());
    }
    result->SetCertificates(&list);
    error_ = script_->listError;
    return error_ == 0 ? 1 : 6;
  }

  ConnectorScript* script_;
  int error_ = 0;
  CRemoteSignLogin login_;
  CRemoteSignConfig config_;
  CRemoteSignResult result_;
};

}  // namespace

// The maker captures this object and each connector points to its script, so the seam has to
// outlive every connector made through it. script.made counts them.
ConnectorSeam::ConnectorSeam() {
  CRemoteSignFactory::SetMakerForTest([this](int) -> IRemoteSignConnector* {
    ++script.made;
    return new FakeConnector(&script);
  });
}

// Without this reset the factory would keep a maker that refers to a destroyed object.
ConnectorSeam::~ConnectorSeam() { CRemoteSignFactory::SetMakerForTest(nullptr); }

namespace {

// True when another socket holds 127.0.0.1:port (one that listens, or one
// bound without SO_REUSEADDR).
bool PortTaken(int port) {
  // If no socket can be made the answer is false, which ends the retry loop in Service::Start.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // SO_REUSEADDR lets bind succeed over old connections in TIME_WAIT, so only a present holder
  // counts. errno is read straight after bind, before close can change it; other bind errors do
  // not count as taken.
  const bool taken = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                     bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
  close(fd);
  return taken;
}

}  // namespace

// --- Service ----------------------------------------------------------------------------------

Service::Service()
    : context_("Tollomar", "2.4.0.0", W(home_.path())), port_(toltest::FreePort()), savedLanguage_(CMsg::m_iLanguage) {
  toltest::SoftHsmToken::Get();
  ostrelapi::core::CSignatureProvider::SetPKCS11ModulePath(W(toltest::SoftHsmToken::SoftHsmModule()));
  // The folders must exist before use: Configure enters the input and backup folders into the
  // configuration, and the temp root set below is the third one.
  for (const char* folder : {"in", "bak", "tmp"}) mkdir(home_.file(folder).c_str(), 0755);
  context_.SetInstanceId("rctest");
  context_.SetConfigfile(W(configFile()));
  context_.SetRessourcePath(W(toltest::ResourceDir()));
  CBaseEngine::SetTempRootForTest(W(home_.path() + "/tmp"));
  // A maker that returns null keeps the core from getting a real log target; tests look at the
  // events in Recorder instead.
  CLogTargetFactory::SetMakerForTest([](int) -> ILogTarget* { return nullptr; });
  setenv("TOLLOMAR_COMMAND_BIND", "127.0.0.1", 1);
  // server_ is only an observing pointer for the tests and for Start. The limits are passed on
  // when the maker runs, so a test has to set them before Start.
  CCommandServerFactory::SetMakerForTest([this]() -> IRemoteConnector* {
    server_ = new TCPSocketServer();
    server_->SetLimits(limits);
    return server_;
  });
}

// The core stops first, while the makers and the temp root it was started with are still in place.
// After that the makers are removed, since two of them may capture this object.
Service::~Service() {
  StopCore();
  CCommandServerFactory::SetMakerForTest(nullptr);
  CEngineFactory::SetMakerForTest(nullptr);
  CLogTargetFactory::SetMakerForTest(nullptr);
  CBaseEngine::SetTempRootForTest(wxString());
  unsetenv("TOLLOMAR_COMMAND_BIND");
  CMsg::m_iLanguage = savedLanguage_;
}

// Does nothing without a core, so the destructor can follow an explicit call. Clearing server_
// keeps Start from judging a new attempt by the server of the one before.
void Service::StopCore() {
  if (!core_) return;
  core_->Stop();
  core_.reset();
  server_ = nullptr;
}

// Writes a complete configuration from scratch: the old file is removed first, so no setting of an
// earlier call is carried over. Throws when storing fails, so a test does not go on with no
// configuration.
void Service::Configure(const std::function<void(CConfiguration&)>& change) {
  const toltest::TestPki& pki = toltest::TestPki::Get();
  std::remove(configFile().c_str());
  CConfiguration config(&context_);
  config.SetLanguage(1);
  config.SetOperationMode(5);
  config.SetCSPMode(2);
  config.GetPKCS12ModuleDescriptor()->SetFilename(W(pki.p12()));
  config.GetPKCS12ModuleDescriptor()->SetPassword(W(pki.p12Password()));
  config.SetAutostart(false);
  config.GetSignatureMode()->SetCheckSignature(false);
  auto* remote = new CRemoteConnDescriptor(false);
  remote->SetActivated(true);
  remote->SetPort(port_);
  auto* user = new RemoteConnUser();
  user->setName(kUser);
  user->setPassword(kPassword);
  remote->AddUser(user);
  config.SetRemoteConnDescriptor(remote);
  auto* network = new NetworkConnectorEngineProperties();
  network->SetInputdir(W(in()));
  network->SetBackupdir(W(bak()));
  network->SetBackupDocuments(true);
  config.SetNetworkConnectorEngineProperties(network);
  // Runs after all the defaults are set and before storing, so a test can override any of them. An
  // empty function is skipped.
  if (change) change(config);
  if (!config.Store()) throw std::runtime_error("configuration not stored");
}

void Service::Start(bool fakeEngine, std::function<void(FakeEngine&)> shape) {
  if (fakeEngine)
    CEngineFactory::SetMakerForTest([this, shape](int) -> ISignatureEngine* {
      // engine_ points to the engine made last. shape was captured by value because the maker is
      // called after Start's argument may be gone, and it runs before the core sees the engine.
      engine_ = new FakeEngine();
      if (shape) shape(*engine_);
      return engine_;
    });
  // The port was free when Configure wrote it; another program may have
  // bound it since: then again on another, written into the stored file.
  for (int attempt = 0;; ++attempt) {
    core_.reset(new TollomarCore(&context_, nullptr));
    core_->RegisterEventLogger(&events);
    core_->StartApp(true);
    // Ends when the server listens, when none was made, or when the port is not held by someone
    // else; a start that failed for another reason is thus left as it is for the test to examine.
    // attempt runs from 0 to 4, so there are at most five tries.
    if (attempt == 4 || server_ == nullptr || server_->GetStatus() == TCPSocketServer::STATUS_LISTENING ||
        !PortTaken(port_))
      return;
    StopCore();
    // Drops the events of the failed attempt, so tests see only those of the start that counts.
    events.Clear();
    const std::string xml = toltest::ReadFile(configFile());
    // Only the first matching element is replaced. With port_ at 40001 the text sought is
    // "<port>40001</port>"; if it is absent the retry ends with no core running.
    const std::string was = "<port>" + std::to_string(port_) + "</port>";
    const size_t at = xml.find(was);
    if (at == std::string::npos) return;
    port_ = toltest::FreePort();
    toltest::WriteFile(configFile(), xml.substr(0, at) + "<port>" + std::to_string(port_) + "</port>" +
                                         xml.substr(at + was.size()));
  }
}

// Selects the first certificate, if there is one, and starts the core. True needs both a return
// value of 0 and status 1 afterwards.
bool Service::StartSession() {
  wxList* certificates = core_->GetCertificates();
  if (certificates != nullptr) {
    if (!certificates->IsEmpty())
      core_->SelectCertificate(static_cast<ostrelapi::core::CCertRaw*>(certificates->GetFirst()->GetData()));
    // The list and its certificates belong to the caller here. They are freed only after the
    // selection above, which still reads the first one.
    for (wxList::compatibility_iterator node = certificates->GetFirst(); node; node = node->GetNext())
      delete static_cast<ostrelapi::core::CCertRaw*>(node->GetData());
    delete certificates;
  }
  core_->SetTimestampInstance(false);
  return core_->Start(true, "") == 0 && core_->GetStatus() == 1;
}

CmdSession Service::LoggedOn(bool loopback) {
  CmdSession session;
  session.loopbackPeer = loopback;
  session.peer = loopback ? "127.0.0.1" : "192.0.2.7";
  Run(session, std::string("LOGON ") + kUser);
  Run(session, std::string("PASSWD ") + kPassword);
  return session;
}

std::string Service::Run(CmdSession& session, const std::string& line, int* code) {
  int result = 0;
  const std::string reply = S(processor().executeCommand(session, W(line), result));
  if (code != nullptr) *code = result;
  return reply;
}

// --- Client -------------------------------------------------------------------------------------

namespace {

// A connected socket to 127.0.0.1:port, from `from` when given; -1 on failure.
// Only system calls: it also runs in a forked child.
int Connect(int port, const char* from) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && from != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    // The source port stays 0, so the kernel picks one. When a step fails, fd becomes -1 and the
    // steps after it are skipped.
    if (inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      close(fd);
      fd = -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// Connect, run by a child process as `uid`, the socket handed back: the
// kernel keeps its maker as its owner.
int ConnectAs(int uid, int port, const char* from) {
  // This pair carries the connected descriptor from the child back to the parent. Changing to
  // another uid needs the matching privilege; without it the child exits and the result is -1.
  int channel[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    const uid_t id = static_cast<uid_t>(uid);
    // The group changes first, because after giving up root's user id the process could no longer
    // change its group.
    if (setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) _exit(1);
    int fd = Connect(port, from);
    if (fd < 0) _exit(2);
    char byte = 0;
    // A stream socket needs at least one byte of ordinary data to carry a descriptor along; the
    // value of the byte is not used.
    iovec data = {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
    _exit(sendmsg(channel[1], &message, 0) == 1 ? 0 : 3);
  }
  // The parent closes its copy of the sending end, so recvmsg returns 0 when the child exits
  // without sending. With the copy open it would wait forever.
  close(channel[1]);
  int fd = -1;
  if (child > 0) {
    char byte = 0;
    iovec data = {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // The close-on-exec flag does not travel with a passed descriptor, so it is asked for again
    // here.
    if (recvmsg(channel[0], &message, MSG_CMSG_CLOEXEC) == 1) {
      const cmsghdr* rights = CMSG_FIRSTHDR(&message);
      if (rights != nullptr && rights->cmsg_type == SCM_RIGHTS)
        std::memcpy(&fd, CMSG_DATA(rights), sizeof fd);
    }
    int status = 0;
    // Reaps the child so that no zombie is left. Its exit code is not looked at: fd alone tells
    // whether it worked.
    waitpid(child, &status, 0);
  }
  close(channel[0]);
  return fd;
}

}  // namespace

Client::Client(int port, const char* from, int uid) {
  fd_ = uid < 0 ? Connect(port, from) : ConnectAs(uid, port, from);
}

// Takes both addresses in host byte order. A negative netns stays in the current namespace, and a
// source of 0 leaves the choice of address to the kernel.
Client::Client(uint32_t server, int port, uint32_t source, int netns) {
  // A socket belongs to the namespace of the thread that makes it.
  std::thread maker([&] {
    // setns changes only the calling thread, so the short-lived thread enters the namespace and
    // the test's own thread stays where it is. bind and connect below still act in the socket's
    // namespace.
    if (netns < 0 || setns(netns, CLONE_NEWNET) == 0) fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  });
  maker.join();
  if (fd_ < 0) return;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(server);
  if ((source != 0 && bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) ||
      connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

Client::~Client() {
  if (fd_ >= 0) close(fd_);
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed connection into
// an error instead of a SIGPIPE that would end the test process; the error itself is not reported.
void Client::Send(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Reads into pending_ until enough() holds. The condition is checked first, so bytes left from an
// earlier read can satisfy it without touching the socket. The end is a fixed point in time, so a
// slow trickle of bytes does not extend the wait. After false, pending_ still holds what had
// arrived.
bool Client::Receive(std::chrono::steady_clock::time_point end, const std::function<bool()>& enough) {
  while (!enough()) {
    if (fd_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Collects until the data ends with an empty line, so several replies that arrive together come
// back as one string. On timeout or a closed connection it returns what it has.
std::string Client::Read(int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string data;
  Receive(end, [&] {
    data += pending_;
    pending_.clear();
    // The size check keeps data.size() - 4 from wrapping around while fewer than four bytes have
    // arrived.
    return data.size() >= 4 && data.compare(data.size() - 4, 4, "\r\n\r\n") == 0;
  });
  return data;
}

// Takes exactly one reply and leaves the bytes after it in pending_ for the next call, unlike
// Read.
std::string Client::ReadReply(int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Where the first empty line begins: at the start, or after a line.
  size_t empty = std::string::npos;
  const auto found = [&] {
    empty = pending_.compare(0, 2, "\r\n") == 0 ? 0 : pending_.find("\r\n\r\n");
    // Moves past the line end that belongs to the text. For "100 \t OK\r\n\r\n" the search finds
    // 8, empty becomes 10, the reply is the first 10 bytes and 12 are erased.
    if (empty != 0 && empty != std::string::npos) empty += 2;
    return empty != std::string::npos;
  };
  std::string reply;
  if (Receive(end, found)) {
    reply = pending_.substr(0, empty);
    pending_.erase(0, empty + 2);
  } else {
    // Hands over an incomplete reply and leaves pending_ empty, so it cannot mix with the next
    // one.
    reply.swap(pending_);
  }
  return reply;
}

// Reads and discards whatever still arrives until the peer ends the connection; a reset counts as
// closed too. False means it was still open, or poll failed, before the time ran out.
bool Client::Closed(int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
  return true;
}

// The greeting has to be read first, or it would be taken for the reply to LOGON. rfind with
// position 0 tests for a prefix, and the space after 100 keeps longer numbers from matching.
bool Client::LogOn() {
  Read();
  Command(std::string("LOGON ") + kUser);
  return Command(std::string("PASSWD ") + kPassword).rfind("100 ", 0) == 0;
}

// Returns the milliseconds from the first attempt to a successful logon, or -1. The limit is
// checked only between attempts, so the last one can run past it.
long long TimeToLogOn(const std::function<std::unique_ptr<Client>()>& connect, std::chrono::seconds limit,
                      int* tries) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  *tries = 0;
  while (Clock::now() - start < limit) {
    ++*tries;
    std::unique_ptr<Client> client = connect();
    if (client->Read(10000).find("System ready.") != std::string::npos) {
      // This second is part of the measured time, so a successful result is never below 1000.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      client->Command(std::string("LOGON ") + kUser);
      if (client->Command(std::string("PASSWD ") + kPassword).rfind("100 ", 0) == 0)
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
}

// --- Flood ------------------------------------------------------------------------------------

namespace {

// The flood, in a child process (only system calls: the parent has threads).
// Ends when `control` hangs up and writes its counts to `results`.
[[noreturn]] void RunFlood(const FloodPlan& plan, int control, int results) {
  // The namespace is entered before the ids are changed, since setns needs privileges that the new
  // user may lack. The group again goes before the user.
  if (plan.netns >= 0 && setns(plan.netns, CLONE_NEWNET) != 0) _exit(1);
  if (plan.uid >= 0) {
    const uid_t id = static_cast<uid_t>(plan.uid);
    if (setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) _exit(1);
  }
  // The slots lie in a fixed array on the stack because the child of a threaded process must not
  // allocate: another thread may have held the heap's lock at the fork. Larger plans are cut to 64
  // connections.
  const int kMax = 64;
  struct Slot {
    int fd = -1;
    bool connecting = false;
    bool greeted = false;
  } slots[kMax];
  const int count = plan.connections < kMax ? plan.connections : kMax;
  FloodCounts counts;
  long long made = 0;
  uint32_t cursor = 0;
  auto open = [&](Slot& slot) {
    // Restarts the source addresses after plan.addresses connections: with 3, connections 0, 3 and
    // 6 begin at firstSource. The value must not be 0, as it is a divisor.
    if (made++ % plan.addresses == 0) cursor = plan.firstSource;
    uint32_t host = 0;
    do host = cursor++;
    while ((host & 0xFF) == 0 || (host & 0xFF) == 0xFF);
    slot.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(host);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(plan.port));
    server.sin_addr.s_addr = htonl(plan.server);
    bind(slot.fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    // The socket is non-blocking, so connect normally returns before the connection stands; the
    // outcome is fetched later through SO_ERROR.
    connect(slot.fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
    slot.connecting = true;
    slot.greeted = false;
    ++counts.connects;
  };
  // A connection that ends before the server sent a byte counts as refused. Opening a new one in
  // the same slot keeps the number of connections constant.
  auto reopen = [&](Slot& slot) {
    if (!slot.greeted) ++counts.refused;
    close(slot.fd);
    open(slot);
  };
  for (int i = 0; i < count; ++i) open(slots[i]);
  pollfd fds[kMax + 1];
  for (;;) {
    fds[0] = {control, POLLIN, 0};
    for (int i = 0; i < count; ++i)
      fds[i + 1] = {slots[i].fd, static_cast<short>(slots[i].connecting ? POLLOUT : POLLIN), 0};
    // An interrupted poll is not an end: the entries were just filled with zero events, so the
    // loop below skips them and poll runs again.
    if (poll(fds, static_cast<nfds_t>(count + 1), 100) < 0 && errno != EINTR) break;
    // Nothing is written to this pipe; the event is the hang-up caused when Flood::Stop closes the
    // other end.
    if (fds[0].revents != 0) break;
    for (int i = 0; i < count; ++i) {
      Slot& slot = slots[i];
      const short events = fds[i + 1].revents;
      if (events == 0) continue;
      if (slot.connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
          reopen(slot);
          continue;
        }
        slot.connecting = false;
        if (plan.wrongPasswords) {
          static const char kTry[] = "LOGON operator\r\nPASSWD wrong\r\n";
          // Sends both commands at once, without waiting for the greeting. The minus one leaves
          // out the string's terminating zero.
          send(slot.fd, kTry, sizeof kTry - 1, MSG_NOSIGNAL);
        }
        continue;
      }
      char buffer[4096];
      // Leaves room for the zero written below, which strstr needs.
      const ssize_t n = recv(slot.fd, buffer, sizeof buffer - 1, 0);
      if (n <= 0) {
        reopen(slot);
        continue;
      }
      if (!slot.greeted) ++counts.greeted;
      slot.greeted = true;
      buffer[n] = 0;
      if (plan.wrongPasswords && strstr(buffer, "PASSWORD WRONG") != nullptr) {
        ++counts.failures;
        reopen(slot);
      }
    }
  }
  (void)!write(results, &counts, sizeof counts);
  // _exit skips the exit handlers and the stdio buffers that the child inherited from the test
  // process.
  _exit(0);
}

}  // namespace

Flood::Flood(const FloodPlan& plan) : started_(std::chrono::steady_clock::now()) {
  int control[2];
  int results[2];
  if (pipe2(control, O_CLOEXEC) != 0) return;
  if (pipe2(results, O_CLOEXEC) != 0) {
    close(control[0]);
    close(control[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The child must drop its own copy of the writing end, or the pipe would never hang up and the
    // flood would not end when the parent closes its end.
    close(control[1]);
    close(results[0]);
    RunFlood(plan, control[0], results[1]);
  }
  close(control[0]);
  close(results[1]);
  control_ = control[1];
  results_ = results[0];
}

// Ends the flood and collects its counts. The time is taken before the shutdown, so waiting for
// the child does not lengthen it.
FloodCounts Flood::Stop(double* seconds) {
  FloodCounts counts;
  if (seconds != nullptr)
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  if (pid_ <= 0) return counts;
  close(control_);
  pollfd answer = {results_, POLLIN, 0};
  // If the child died without an answer, the pipe hangs up, read returns 0 and the counts keep
  // their initial values.
  if (poll(&answer, 1, 30000) == 1) (void)!read(results_, &counts, sizeof counts);
  // Ends a child that did not answer within 30 seconds, so the waitpid below cannot block for
  // good.
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  close(results_);
  // A second Stop then returns fresh counts and does not touch the closed descriptors again.
  pid_ = -1;
  return counts;
}

}  // namespace rctest
