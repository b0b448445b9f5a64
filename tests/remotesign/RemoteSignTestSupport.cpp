/*
 * Runs a service core from a stored configuration and gives tests the means to judge its events
 * and the PDFs it signs. RemoteCore writes the configuration, starts the core with an `Events`
 * target registered and drops the startup events before a test begins. Each event's finished text
 * is mapped back to a catalogue id and kept under a mutex, and readers work on copies. The PDF
 * helpers need no core: they run pdfsig and qpdf as outside judges or hash the signed byte ranges
 * directly.
 */
#include "RemoteSignTestSupport.h"

#include <openssl/evp.h>

#include <regex>
#include <stdexcept>

#include "config/entities/CRemoteConnDescriptor.h"
#include "config/entities/CRemoteSignDescriptor.h"
#include "core/CMsg.h"
#include "logging/CLogTargetFactory.h"
#include "support/CataloguePattern.h"

namespace remotetest {

namespace {

// The catalogue texts of remote signing.
const int kIds[] = {10428, 10429, 10430, 10431, 10432, 10433, 10434, 10435, 10436, 10437, 10438, 10439,
                    10440, 10441, 10450, 10451, 10452, 10453, 10454, 10455, 10456, 10457, 10458, 10464,
                    10467, 10468, 10470, 10471, 10472, 10473, 10474, 10475, 10476, 10477, 10478, 10479,
                    10480, 10481, 10482, 10485, 13100, 13101, 13102, 13104, 13106, 13107, 13108, 13109, 13110, 13116,
                    13117, 13123, 13124, 13125, 13131, 13133};

// The whole message has to match a pattern, and the first match in the order of kIds wins. A text
// that matches none gives 0.
int IdOf(const std::string& message) {
  for (int id : kIds)
    if (std::regex_match(message, toltest::CataloguePattern(CMsg(id)))) return id;
  return 0;
}

}  // namespace

// Converting and matching happen before the lock is taken, so the slow regex work does not hold up
// other threads.
void Events::LogEvent(int severity, int module, wxString file, wxString message) {
  const std::string text = S(message);
  const int id = IdOf(text);
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back({severity, module, S(file), text, id});
}

std::vector<Event> Events::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<int> Events::Ids() const {
  std::vector<int> ids;
  // Iterates over the copy made by All() and takes no lock itself; the mutex is not recursive, so
  // locking here as well would deadlock.
  for (const Event& e : All()) ids.push_back(e.id);
  return ids;
}

std::vector<Event> Events::Of(int id) const {
  std::vector<Event> found;
  for (const Event& e : All())
    if (e.id == id) found.push_back(e);
  return found;
}

std::string Events::Text() const {
  std::string all;
  for (const Event& e : All()) all += e.message + "\n";
  return all;
}

void Events::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

void ConfigureRemote(Tollomar::Configuration::CConfiguration& config, int port, int signatureType) {
  CRemoteSignDescriptor* remote = config.GetRemoteSignDescriptor();
  remote->SetActivated(true);
  remote->SetConnectorType(0);
  remote->SetHost("127.0.0.1");
  remote->SetPort(port);
  remote->SetUser("alice");
  remote->SetEmail("alice@example.test");
  remote->SetPassword("secret-password");
  remote->SetSignatureType(signatureType);
}

RemoteCore::RemoteCore(int port, const Change& change)
    : context_("Tollomar", "2.4.0.0", W(home_.path())), savedLanguage_(CMsg::m_iLanguage) {
  context_.SetInstanceId("remote");
  context_.SetConfigfile(W(home_.file("config.xml")));
  context_.SetRessourcePath(W(toltest::ResourceDir()));
  // Must be in place before the core exists, so that it gets no log target from the factory.
  CLogTargetFactory::SetMakerForTest([](int) -> ILogTarget* { return nullptr; });
  {
    Tollomar::Configuration::CConfiguration config(&context_);
    config.SetLanguage(1);
    config.SetAutostart(false);
    config.GetRemoteConnDescriptor()->SetActivated(false);
    ConfigureRemote(config, port, 0);
    // Runs after the defaults and before Store(), so a test can override any setting made above
    // and the core starts with the result.
    if (change) change(config);
    if (!config.Store()) throw std::runtime_error("configuration not stored");
  }
  core_.reset(new TollomarCore(&context_, nullptr));
  core_->RegisterEventLogger(&events);
  core_->StartApp(true);
  events.Clear();
}

RemoteCore::~RemoteCore() {
  // The core goes first, while the context, the temporary home and `events` are still alive; only
  // then are the global maker and language put back.
  core_->Stop();
  core_.reset();
  CLogTargetFactory::SetMakerForTest(nullptr);
  CMsg::m_iLanguage = savedLanguage_;
}

void WritePdf(const std::string& path) {
  toltest::WriteFile(path, toltest::ReadFile(toltest::TestDataDir() + "/filestore/small.pdf"));
}

bool PdfsigValid(const std::string& pdf, std::string* report) {
  toltest::RunCommand("pdfsig " + toltest::ShellQuote(pdf) + " 2>&1", report);
  // Both checks are needed: a file with one valid and one invalid signature produces both phrases.
  // `report` must not be null.
  return report->find("Signature is Valid.") != std::string::npos &&
         report->find("Signature is Invalid") == std::string::npos;
}

bool QpdfClean(const std::string& pdf, std::string* report) {
  return toltest::RunCommand("qpdf --check " + toltest::ShellQuote(pdf) + " 2>&1", report) == 0 &&
         report->find("No syntax or stream encoding errors found") != std::string::npos;
}

// Returns the 32 raw digest bytes, not hex, or an empty string if no usable range is found. With
// [0 100 200 50] it hashes bytes 0 to 99 and 200 to 249.
std::string SignedRangesSha256(const std::string& pdf) {
  const std::string bytes = toltest::ReadFile(pdf);
  const size_t at = bytes.rfind("/ByteRange");
  if (at == std::string::npos) return std::string();
  long long r[4] = {0, 0, 0, 0};
  if (sscanf(bytes.c_str() + at, "/ByteRange [%lld %lld %lld %lld]", &r[0], &r[1], &r[2], &r[3]) != 4 &&
      sscanf(bytes.c_str() + at, "/ByteRange[%lld %lld %lld %lld]", &r[0], &r[1], &r[2], &r[3]) != 4)
    return std::string();
  if (r[0] < 0 || r[2] < 0 || r[0] + r[1] > static_cast<long long>(bytes.size()) ||
      r[2] + r[3] > static_cast<long long>(bytes.size()))
    return std::string();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  EVP_DigestUpdate(context, bytes.data() + r[0], static_cast<size_t>(r[1]));
  // Continues the same digest, so the result is that of both ranges joined, without the gap
  // between them.
  EVP_DigestUpdate(context, bytes.data() + r[2], static_cast<size_t>(r[3]));
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  return std::string(reinterpret_cast<char*>(digest), length);
}

}  // namespace remotetest
