// The fake gateway's connections: listening, reading a request, recording
// it, and handing the answer over the way the reply asks for.
#include "peers/FakeGateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "peers/PeerSupport.h"

namespace toltest {

namespace {

// The longest request read, and how long a client may take to send it.
const size_t kMaxRequest = 16u * 1024u * 1024u;
// Applies to each wait for more bytes, so the time starts anew after every piece received.
const int kRequestTimeoutMs = 30000;

// Repeats send until everything is out, as one call may take only a part. MSG_NOSIGNAL turns a
// connection closed by the client into a false return instead of a SIGPIPE that would end the test
// program.
bool SendAll(int fd, const char* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The name of the first element of a document; empty until it is complete.
std::string RootName(const std::string& data) {
  size_t at = 0;
  for (;;) {
    at = data.find('<', at);
    if (at == std::string::npos || at + 1 >= data.size()) return std::string();
    // Steps over the XML declaration, comments and a doctype: in <?xml version="1.0"?><ping> the
    // first '<' is passed and the second one starts the name.
    if (data[at + 1] != '?' && data[at + 1] != '!') break;
    ++at;
  }
  size_t end = at + 1;
  while (end < data.size() && data[end] != '>' && data[end] != '/' && !isspace(static_cast<unsigned char>(data[end])))
    ++end;
  // A name that runs to the end of the data may still be cut off, so it is not reported yet.
  return end < data.size() ? data.substr(at + 1, end - at - 1) : std::string();
}

// Whether the document's root element has closed.
bool Complete(const std::string& data) {
  // Searches the text rather than parsing it, which is enough to decide when to stop reading:
  // <ping>1 is incomplete, while <ping>1</ping> and <ping/> are complete.
  const std::string root = RootName(data);
  if (root.empty()) return false;
  return data.find("</" + root + ">") != std::string::npos || data.find("<" + root + "/>") != std::string::npos;
}

// Flattens the tree into paths without the root's name: <hash><value>abc</value></hash> below the
// root becomes "hash/value" = "abc". The first child decides whether an element is a branch or a
// leaf, and a path that occurs again replaces the earlier value.
void Collect(wxXmlNode* node, const std::string& prefix, std::map<std::string, std::string>* fields) {
  for (wxXmlNode* child = node->GetChildren(); child != nullptr; child = child->GetNext()) {
    if (child->GetType() != wxXML_ELEMENT_NODE) continue;
    const std::string path = prefix + std::string(child->GetName().utf8_str());
    wxXmlNode* first = child->GetChildren();
    if (first != nullptr && first->GetType() == wxXML_ELEMENT_NODE)
      Collect(child, path + "/", fields);
    else
      (*fields)[path] = std::string(child->GetNodeContent().utf8_str());
  }
}

}  // namespace

// A missing field and an empty one look the same to the caller.
std::string FakeGateway::Request::field(const std::string& path) const {
  const auto found = fields.find(path);
  return found == fields.end() ? std::string() : found->second;
}

// The thread starts last because run() uses the listener and the wake pipe at once.
FakeGateway::FakeGateway(int port) : port_(port) {
  listener_ = ListenLoopback(64, &port_);
  // Not inherited by the programs a test starts: they would keep the port.
  if (listener_ < 0 || fcntl(listener_, F_SETFD, FD_CLOEXEC) != 0 || pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("FakeGateway: no listener");
  acceptor_ = std::thread([this] { run(); });
}

// The order matters. stop_ is set before the byte is written, so a thread woken by the pipe sees
// it. The byte is not read by anyone, which keeps the pipe readable for all waiting threads. The
// acceptor is joined first so that no worker is added later, and the descriptors are closed when
// no thread can use them.
FakeGateway::~FakeGateway() {
  stop_ = true;
  if (write(wake_[1], "x", 1) < 0) {
    // The threads also look at stop_ between their waits.
  }
  acceptor_.join();
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The workers are moved out and joined without the lock, since a running one may still need
    // mutex_ to finish its request.
    workers.swap(workers_);
  }
  for (Worker& worker : workers) worker.thread.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

void FakeGateway::run() {
  while (!stop_) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A wake-up leads back to the loop condition, where stop_ ends the thread; the 200 ms limit
    // does the same without the pipe.
    if (poll(p, 2, 200) <= 0 || (p[1].revents & POLLIN) != 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int connection = ++connections_;
    // Shared by the thread and its Worker entry, so the flag stays valid for both while the entry
    // is moved about in the vector.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(mutex_);
    // Finished connections are joined as new ones come.
    for (auto w = workers_.begin(); w != workers_.end();) {
      // The flag is the last thing a thread sets, after it has finished with mutex_. Joining it
      // under the lock therefore cannot deadlock.
      if (*w->done) {
        w->thread.join();
        w = workers_.erase(w);
      } else {
        ++w;
      }
    }
    // The thread closes the descriptor after serve() on each of its return paths, so serve() and
    // deliver() must not close it.
    workers_.push_back({std::thread([this, fd, connection, done] {
                          serve(fd, connection);
                          close(fd);
                          *done = true;
                        }),
                        done});
  }
}

// True when recv will not block, which includes a hang-up or an error that recv then reports.
// False means the time is over or the gateway is stopping; the 100 ms slices keep the wait short
// in the second case.
bool FakeGateway::waitReadable(int fd, int timeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, 100) > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return true;
  }
  return false;
}

void FakeGateway::serve(int fd, int connection) {
  // Which reply comes is only known once the action is; a connection that
  // closes at once takes the first queued reply of any action.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto any = queued_.find("*");
    // Only the front of the "*" queue is looked at, and the reply is used up here. The connection
    // ends unread and does not appear in requests().
    if (any != queued_.end() && !any->second.empty() && any->second.front().delivery == Delivery::AcceptClose) {
      any->second.pop_front();
      return;
    }
  }
  std::string data;
  char buffer[16384];
  while (!Complete(data)) {
    // The size is tested before each read, so the data can exceed the limit by at most one buffer.
    // A request that is too long, too slow or broken off is dropped without being recorded.
    if (data.size() > kMaxRequest || !waitReadable(fd, kRequestTimeoutMs)) return;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    data.append(buffer, static_cast<size_t>(n));
  }

  Request request;
  request.connection = connection;
  {
    wxXmlDocument document;
    wxMemoryInputStream stream(data.data(), data.size());
    // A document that does not parse is still recorded, with an empty root and no fields; its
    // action is then empty and choose() can match it through "*".
    if (document.Load(stream) && document.GetRoot() != nullptr) {
      request.root = std::string(document.GetRoot()->GetName().utf8_str());
      Collect(document.GetRoot(), "", &request.fields);
    }
  }
  request.action = request.field("action");
  std::function<void(const Request&)> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the callback runs, so requests() called from there already includes it.
    requests_.push_back(request);
    callback = callback_;
  }
  // Called on a copy and without the lock, so the callback may use queue(), requests() and the
  // other locking methods without deadlock.
  if (callback) callback(request);

  // Chosen after the callback, which can thus still queue the reply to this very request.
  const Reply reply = choose(request.action);
  switch (reply.delivery) {
    case Delivery::AcceptClose:
    // Unlike the early close above, the request has been read and recorded here before the
    // connection ends without an answer.
    case Delivery::Empty:
      return;
    case Delivery::Silent:
      // Reads and discards whatever comes, until the client closes, nothing arrives for 100
      // seconds or the gateway stops.
      while (!stop_ && waitReadable(fd, 100000) && recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      return;
    default:
      deliver(fd, answer(request, reply), reply.delivery);
  }
}

void FakeGateway::deliver(int fd, const std::string& document, Delivery delivery) {
  char buffer[4096];
  switch (delivery) {
    case Delivery::Malformed:
      // The answer breaks off inside an open element. The number is the length of the literal, so
      // both must be changed together.
      SendAll(fd, "<signmeresponse><success>true</success><resulttype>", 51);
      return;
    case Delivery::WrongRoot:
      // Well-formed XML whose root is that of a request instead of a response.
      SendAll(fd, "<signmerequest><success>true</success></signmerequest>", 54);
      return;
    case Delivery::Oversized: {
      const std::string block(1 << 20, ' ');
      SendAll(fd, "<signmeresponse>", 16);
      // Sends 70 blocks of 1 MiB of spaces between the tags, about 70 MiB in all. A client that
      // gives up early makes SendAll fail and ends the loop.
      for (int i = 0; i < 70 && !stop_; ++i)
        if (!SendAll(fd, block.data(), block.size())) return;
      SendAll(fd, "</signmeresponse>", 17);
      return;
    }
    case Delivery::Trickle:
      // Sends one byte every 50 ms, about 20 a second, and starts over at the end of the document.
      // The answer thus goes on until the client closes or the gateway stops.
      for (size_t i = 0; !stop_; i = (i + 1) % document.size()) {
        if (!SendAll(fd, document.data() + i, 1)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return;
    case Delivery::Segmented: {
      const int one = 1;
      // Without TCP_NODELAY the kernel could merge the single bytes into larger segments, and the
      // client would not see a split answer.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The first 400 bytes go out singly, which takes at least 120 ms at 300 microseconds each;
      // the rest follows in one piece. A shorter document is sent wholly byte by byte.
      const size_t head = document.size() < 400 ? document.size() : 400;
      for (size_t i = 0; i < head; ++i) {
        if (!SendAll(fd, document.data() + i, 1)) return;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
      SendAll(fd, document.data() + head, document.size() - head);
      return;
    }
    case Delivery::StayOpen:
      if (!SendAll(fd, document.data(), document.size())) return;
      // The full answer is out but the connection is not closed, so the client has to find the end
      // from the document itself. Further input is discarded until it closes, stays quiet for 100
      // seconds or the gateway stops.
      while (!stop_ && waitReadable(fd, 100000) && recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      return;
    default:
      SendAll(fd, document.data(), document.size());
  }
}

// Looks in the order queued for the action, queued for "*", default for the action, default for
// "*", and then takes a plain Reply. A reply queued for "*" therefore wins over a default set for
// the action itself.
FakeGateway::Reply FakeGateway::choose(const std::string& action) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& key : {action, std::string("*")}) {
    auto queued = queued_.find(key);
    if (queued != queued_.end() && !queued->second.empty()) {
      // Copied before pop_front, which destroys the element.
      Reply reply = queued->second.front();
      queued->second.pop_front();
      return reply;
    }
  }
  for (const std::string& key : {action, std::string("*")}) {
    auto found = defaults_.find(key);
    if (found != defaults_.end()) return found->second;
  }
  return Reply();
}

void FakeGateway::setCertificate(const std::string& id, const std::string& typeWord) {
  std::lock_guard<std::mutex> lock(mutex_);
  certId_ = id;
  certType_ = typeWord;
}

// Queued replies are handed out in the order they were added, each for one request.
void FakeGateway::queue(const std::string& action, const Reply& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_[action].push_back(reply);
}

// A default is not used up and replaces an earlier one for the same action; it serves once the
// matching queues are empty.
void FakeGateway::setDefault(const std::string& action, const Reply& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaults_[action] = reply;
}

// The callback runs on the connection threads, so it can be entered by several at the same time
// and must guard what it shares with the test.
void FakeGateway::onRequest(std::function<void(const Request&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = std::move(callback);
}

// Returns a copy made under the lock, since connections may add requests while the caller looks
// through it.
std::vector<FakeGateway::Request> FakeGateway::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Filters the copy from requests() and must not take mutex_ around that call, as the mutex is not
// recursive.
std::vector<FakeGateway::Request> FakeGateway::requests(const std::string& action) const {
  std::vector<Request> matching;
  for (const Request& request : requests())
    if (request.action == action) matching.push_back(request);
  return matching;
}

// One line per request for logs and comparisons, such as "3 sign processid=17 hash=abc"; fields
// the request lacks appear empty.
std::string FakeGateway::describe(const Request& request) {
  return std::to_string(request.connection) + " " + request.action +
         " processid=" + request.field("signprocessid") + " hash=" + request.field("hash/value");
}

// Each line names an action and the settings of its reply: "sign delivery=segmented repeat=2"
// queues two segmented answers for "sign". Lines take effect as they are read, so those before a
// faulty one remain in force when it throws.
void FakeGateway::loadScript(const std::string& text) {
  static const std::map<std::string, Delivery> kDeliveries = {
      {"normal", Delivery::Normal},         {"accept-close", Delivery::AcceptClose},
      {"empty", Delivery::Empty},           {"stay-open", Delivery::StayOpen},
      {"silent", Delivery::Silent},         {"malformed", Delivery::Malformed},
      {"wrong-root", Delivery::WrongRoot},  {"segmented", Delivery::Segmented},
      {"oversized", Delivery::Oversized},   {"trickle", Delivery::Trickle}};
  static const std::map<std::string, Validation> kValidation = {{"good", Validation::Good},
                                                                {"foreign-signer", Validation::ForeignSigner},
                                                                {"garbage", Validation::Garbage},
                                                                {"mismatching", Validation::Mismatching},
                                                                {"forged-ocsp", Validation::ForgedOcsp},
                                                                {"crl-only", Validation::CrlOnly},
                                                                {"expired-crl", Validation::ExpiredCrl},
                                                                {"just-expired-crl", Validation::JustExpiredCrl},
                                                                {"future-crl", Validation::FutureCrl},
                                                                {"ocsp-without-ca", Validation::OcspWithoutCa}};
  static const std::map<std::string, Cms> kCms = {{"good", Cms::Good},
                                                  {"other-digest", Cms::OtherDigest},
                                                  {"other-signer", Cms::OtherSigner},
                                                  {"too-big", Cms::TooBig},
                                                  {"timestamped", Cms::Timestamped}};
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string action;
    if (!(words >> action) || action[0] == '#') continue;
    if (action == "certificate") {
      std::string id, type;
      if (!(words >> id >> type)) throw std::invalid_argument("certificate needs an id and a type: " + line);
      setCertificate(id, type);
      continue;
    }
    // Each line starts from a fresh Reply, so settings do not carry over from the line before.
    Reply reply;
    int repeat = 1;
    bool asDefault = false;
    std::string word;
    while (words >> word) {
      const size_t eq = word.find('=');
      // For a word without '=', such as "default", eq is npos and substr returns the whole word as
      // the key.
      const std::string key = word.substr(0, eq);
      const std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
      // Any other text counts as no, so "success=1" sets it to false.
      const bool yes = value == "yes" || value == "true";
      if (key == "default") {
        asDefault = true;
      } else if (key == "delivery" && kDeliveries.count(value) != 0) {
        reply.delivery = kDeliveries.at(value);
      } else if (key == "cms" && kCms.count(value) != 0) {
        reply.cms = kCms.at(value);
      } else if (key == "validation" && kValidation.count(value) != 0) {
        reply.validation = kValidation.at(value);
      } else if (key == "success") {
        reply.success = yes;
      } else if (key == "errorcode") {
        // std::stoi throws on text that is not a number or is out of range, which also ends the
        // script.
        reply.errorCode = std::stoi(value);
      } else if (key == "errormsg") {
        reply.errorMessage = value;
        // Words are split at white space, so a message is written with underscores:
        // "errormsg=not_ready" becomes "not ready".
        for (char& c : reply.errorMessage)
          if (c == '_') c = ' ';
      } else if (key == "resulttype") {
        reply.resultType = value;
      } else if (key == "state") {
        reply.state = value;
      } else if (key == "signature") {
        reply.signature = yes;
      } else if (key == "use2fa") {
        reply.use2faApp = yes;
      } else if (key == "latin1") {
        reply.latin1 = yes;
      } else if (key == "certificates") {
        reply.certificates = std::stoi(value);
      } else if (key == "waiting") {
        reply.waiting = std::stoi(value);
      } else if (key == "offset") {
        reply.signingTimeOffset = std::stoi(value);
      } else if (key == "synchron") {
        reply.synchron = yes;
      } else if (key == "static") {
        reply.staticSubject = value;
      } else if (key == "minor") {
        reply.errorMinor = value;
      } else if (key == "bulk") {
        reply.bulk = std::stoul(value);
      } else if (key == "repeat") {
        repeat = std::stoi(value);
      } else {
        // Also reached by a known key with an unknown value, such as "delivery=fast", because the
        // lookups above are part of the conditions.
        throw std::invalid_argument("unknown script word '" + word + "' in: " + line);
      }
    }
    // A default is set once and `repeat` has no effect on it; for queued replies a repeat of 0
    // adds nothing.
    if (asDefault) {
      setDefault(action, reply);
    } else {
      for (int i = 0; i < repeat; ++i) queue(action, reply);
    }
  }
}

}  // namespace toltest
