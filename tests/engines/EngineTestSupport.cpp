/*
 * Runs the engine tests' service instance and lets a test script its signing and read back its
 * events. A start stores a configuration, installs an engine maker in the factory, builds the core
 * and starts it, and the core then obtains the engine through that maker. Calls reach the scripted
 * API from the engine's threads, so its call list and its queue of answers share one mutex. Events
 * take the core's logging path to the recorder, which turns message texts back into catalogue ids.
 * The seams are process-wide, so they have to be put back after the core is gone.
 */
#include "EngineTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "config/entities/CPKCS12ModuleDescriptor.h"
#include "config/entities/CRemoteConnDescriptor.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "config/entities/CSignaturePosition.h"
#include "core/CMsg.h"
#include "engines/base/CEngineFactory.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/CLogTargetFactory.h"
#include "ostrelapi/core/CCertRaw.h"
#include "ostrelapi/core/CDetachedVerificationResult.h"
#include "ostrelapi/core/CSignSession.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "ostrelapi/core/HelperFileOps.h"
#include "ostrelapi/core/CVerificationDescriptor.h"
#include "ostrelapi/core/CVerificationResult.h"
#include "peers/TestPki.h"
#include "remotesign/RemoteSignCertInfo.h"
#include "support/CataloguePattern.h"

using ostrelapi::core::CCertRaw;
using ostrelapi::core::CSignatureDescriptor;
using ostrelapi::core::CSignatureStatus;
using ostrelapi::core::CSignSession;

namespace enginetest {

namespace {

// IdOf tries these in order and takes the first match. A message whose id is not listed here comes
// back as 0, so an engine message that a test wants to check by id needs an entry.
const int kEngineIds[] = {10105, 10116, 10138, 10162, 10177, 10178, 10179, 10209, 10214, 10216, 10221, 10241,
                          10261, 10289, 10294, 10299, 10300, 10301, 10302, 10303, 10304, 10305, 10309, 10362,
                          10363, 10364, 10365, 10370, 10374, 10375, 10385, 10393, 10396, 10398, 10405, 10406,
                          10407, 10426, 10427, 10460, 10461, 10462, 10463, 10464, 10465, 10466, 11017, 11018,
                          11024, 11038, 11039, 11040, 11041, 11042, 11045, 11046, 11047, 11051, 11052, 11055};

// Card texts may be followed by the card's name in brackets.
std::regex Pattern(const wxString& format) {
  // The suffix is optional, so a text matches both bare and followed by, say, " [Card A]". [\s\S]
  // is used because a dot would stop at a line break within the brackets.
  return toltest::CataloguePattern(format, "( \\[[\\s\\S]*\\])?");
}

// The path the held file was opened at (where its descriptor's link
// leads); empty for none.
std::string OpenedAt(const Tollomar::HeldFile& file) {
  // Calls that were handed no file are recorded with an empty source instead of the link of an
  // invalid descriptor.
  if (!file.ok()) return std::string();
  char link[4096];
  // readlink does not terminate its result, so the string is built from the returned length. The
  // kernel keeps the link current: after a rename it shows the new path, and for a deleted file it
  // ends in " (deleted)".
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(file.fd())).c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

}  // namespace

int IdOf(const wxString& message) {
  const std::string text = S(message);
  // regex_match needs the whole text to fit, so a catalogue text that is merely part of a longer
  // message does not count. The patterns are built from the catalogue on each call and therefore
  // follow the language set at that moment.
  for (int id : kEngineIds)
    if (std::regex_match(text, Pattern(CMsg(id)))) return id;
  return 0;
}

// --- EventRecorder -----------------------------------------------------------

namespace {

// The leading control character keeps markers apart from ordinary messages, and the mark's number
// follows in decimal. The hex escape ends at the "r"; a text starting with a letter from a to f
// would be swallowed by the escape.
const std::string kCatchUpMark = "\x01recorder caught up to ";
const std::chrono::seconds kCatchUpDeadline{120};

}  // namespace

void EventRecorder::LogEvent(int severity, int module, wxString file, wxString message) {
  const std::string text = S(message);
  std::lock_guard<std::mutex> lock(mutex_);
  // Markers are consumed here and do not enter events_, so tests see neither their text nor an
  // extra id of 0.
  if (text.compare(0, kCatchUpMark.size(), kCatchUpMark) == 0) {
    // The maximum keeps reached_ from falling when markers of several readers arrive out of order:
    // with 5 reached, a late 4 leaves it at 5.
    reached_ = std::max<uint64_t>(reached_, std::stoull(text.substr(kCatchUpMark.size())));
    // Several readers may be waiting for different marks, so all are woken and each checks its own
    // number.
    arrived_.notify_all();
    return;
  }
  events_.push_back({severity, module, S(file), text, IdOf(message)});
}

void EventRecorder::Follow(std::function<TollomarCore*()> core) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_ = std::move(core);
}

void EventRecorder::CatchUp() const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The callback runs with mutex_ held, and the mutex is not recursive: a callback that called
  // back into this recorder would lock up.
  TollomarCore* core = core_ ? core_() : nullptr;
  if (core == nullptr) return;
  // Each reader gets a number of its own, drawn under the lock, so that concurrent readers can
  // tell their markers apart.
  const uint64_t mark = ++marked_;
  // The marker comes back through LogEvent, which needs this mutex. Holding it while raising the
  // marker would keep the very event being waited for from arriving.
  lock.unlock();
  core->LogEvent(EVENT_SUCCESS, 0, W(kCatchUpMark + std::to_string(mark)));
  lock.lock();
  // A later marker also satisfies the wait, since it comes behind this one. Running out of time
  // marks the test as failed but does not throw, so the reader goes on with the events that have
  // arrived.
  if (!arrived_.wait_for(lock, kCatchUpDeadline, [&] { return reached_ >= mark; }))
    ADD_FAILURE() << "the recorder's events did not arrive within " << kCatchUpDeadline.count() << " s";
}

std::vector<Event> EventRecorder::All() const {
  // CatchUp takes the mutex itself, so it has to run before the lock below.
  CatchUp();
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<int> EventRecorder::Ids() const {
  std::vector<int> ids;
  for (const Event& e : All()) ids.push_back(e.id);
  return ids;
}

std::vector<Event> EventRecorder::Of(int id) const {
  std::vector<Event> found;
  for (const Event& e : All())
    if (e.id == id) found.push_back(e);
  return found;
}

void EventRecorder::Clear() {
  // Waiting first makes events raised before the call arrive and be dropped here; otherwise a late
  // one would turn up after the clear. The marker counters stay as they are, because they must
  // keep growing.
  CatchUp();
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

// --- ScriptedApi ----------------------------------------------------------------

std::vector<ApiCall> ScriptedApi::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

int ScriptedApi::Count(const std::string& what) const {
  int n = 0;
  // The name is compared whole, so counting "open" leaves out the "open-silent" calls.
  for (const ApiCall& call : Calls()) n += call.what == what ? 1 : 0;
  return n;
}

// Records the call, runs the hook, then throws or takes the next answer. `scripted` tells the
// caller whether the returned status counts; when it is false the status is just a default one and
// the real provider has to be called.
CSignatureStatus ScriptedApi::Scripted(const std::string& what, const Tollomar::HeldFile& source,
                                       const ostrelapi::core::OutputTarget& target, CSignatureDescriptor* descriptor,
                                       CSignSession* session, bool* scripted) {
  {
    // The lock covers the recording alone and is released before the hook, so duringSign may
    // itself use Calls() or Count().
    std::lock_guard<std::mutex> lock(mutex_);
    ApiCall call;
    call.what = what;
    call.source = OpenedAt(source);
    call.target = target.path();
    call.session = session;
    // Without a descriptor the fields keep the defaults of ApiCall. The values are copied now, so
    // later changes to the descriptor do not alter the record.
    if (descriptor != nullptr) {
      call.properties = descriptor->getProperties();
      call.hashAlgo = descriptor->getSignatureHashAlgo();
      call.reason = S(descriptor->getReason());
      call.location = S(descriptor->getLocation());
      call.pageChoice = descriptor->getFormfieldPageChoice();
      call.page = descriptor->getFormfieldPage();
      call.lock = descriptor->isLockAfterSign();
      call.ignorePng = descriptor->isIgnorePNGTransparency();
    }
    calls_.push_back(call);
  }
  if (duringSign) duringSign();
  // The call is already recorded at this point, but no answer is taken from the queue: a throwing
  // call counts in Count() and leaves `statuses` untouched.
  if (throwOnSign) throw std::runtime_error("scripted failure");
  CSignatureStatus status;
  {
    // Signing threads of the hot folder take their answers side by side.
    std::lock_guard<std::mutex> lock(mutex_);
    *scripted = !statuses.empty();
    // The test for empty and the removal share one lock. With one answer left and two threads
    // signing, one thread gets it and the other goes to the real provider.
    if (!*scripted) return CSignatureStatus();
    status = statuses.front();
    statuses.pop_front();
  }
  // Code 0 means success, so the target gets a byte copy of the source. With another code nothing
  // is written, as for a signature that failed.
  if (status.getErrorCode() == 0) {
    // Where the engine's writers write: through the target's held folder.
    const std::string bytes = toltest::ReadFile(source.Name());
    ostrelapi::core::helperio::WriteOutputFile(target, bytes.data(), bytes.size());
  }
  return status;
}

CSignatureStatus ScriptedApi::SignDocument(const Tollomar::HeldFile& source,
                                           const ostrelapi::core::OutputTarget& target,
                                           CSignatureDescriptor* descriptor, CCertRaw* certificate,
                                           CSignSession* session, const ostrelapi::core::StopToken& stop) {
  bool scripted = false;
  CSignatureStatus status = Scripted("sign", source, target, descriptor, session, &scripted);
  // A scripted answer ends the call here: the certificate and the stop token go unused, and
  // afterRealSign does not run.
  if (scripted) return status;
  status = CDocumentApi::SignDocument(source, target, descriptor, certificate, session, stop);
  // Runs whatever status the provider returned, so a hook that expects a signed target must allow
  // for a failure.
  if (afterRealSign) afterRealSign(wxString(target.path().c_str(), wxConvFile));
  return status;
}

CSignatureStatus ScriptedApi::TimestampDocument(const Tollomar::HeldFile& source,
                                                const ostrelapi::core::OutputTarget& target,
                                                CSignatureDescriptor* descriptor,
                                                const ostrelapi::core::StopToken& stop) {
  bool scripted = false;
  // Time-stamps draw from the same queue as signatures, so a script must list its answers in the
  // order in which both kinds of call are made. They have no session, hence the null.
  CSignatureStatus status = Scripted("timestamp", source, target, descriptor, nullptr, &scripted);
  if (scripted) return status;
  return CDocumentApi::TimestampDocument(source, target, descriptor, stop);
}

ostrelapi::core::CDetachedVerificationResult* ScriptedApi::CheckDetachedSignature(
    const Tollomar::HeldFile& document, const Tollomar::HeldFile& signature,
    ostrelapi::core::CVerificationDescriptor* verification, const ostrelapi::core::StopToken& stop) {
  // Stored before the hook is consulted, so a test can check it for scripted and real checks
  // alike. The checks add no entry to Calls().
  lastObject = verification->getVerificationObject();
  if (detachedResult) return detachedResult();
  return CDocumentApi::CheckDetachedSignature(document, signature, verification, stop);
}

ostrelapi::core::CVerificationResult* ScriptedApi::CheckEmbeddedSignatures(
    const Tollomar::HeldFile& signedFile, ostrelapi::core::CVerificationDescriptor* verification,
    const ostrelapi::core::StopToken& stop) {
  lastObject = verification->getVerificationObject();
  if (embeddedResult) return embeddedResult();
  return CDocumentApi::CheckEmbeddedSignatures(signedFile, verification, stop);
}

ostrelapi::core::CVerificationResult* ScriptedApi::CheckTiffSignatures(
    const Tollomar::HeldFile& signedFile, ostrelapi::core::CVerificationDescriptor* verification,
    const ostrelapi::core::StopToken& stop) {
  lastObject = verification->getVerificationObject();
  if (tiffResult) return tiffResult();
  return CDocumentApi::CheckTiffSignatures(signedFile, verification, stop);
}

CSignSession* ScriptedApi::OpenSignSession(CCertRaw* certificate) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ApiCall call;
    call.what = "open";
    calls_.push_back(call);
  }
  // The hook runs outside the lock, after the call has been recorded, and what it returns is
  // passed on unchanged, null included.
  if (openSession) return openSession(certificate);
  return CDocumentApi::OpenSignSession(certificate);
}

CSignSession* ScriptedApi::OpenSignSessionSilent(CCertRaw* certificate, const wxString& pin) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ApiCall call;
    call.what = "open-silent";
    calls_.push_back(call);
  }
  // Both ways of opening share one hook, which does not see the pin. A test tells them apart by
  // the recorded name.
  if (openSession) return openSession(certificate);
  return CDocumentApi::OpenSignSessionSilent(certificate, pin);
}

// --- TestEngine ----------------------------------------------------------------------

std::vector<int> TestEngine::Waits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waits_;
}

bool TestEngine::SleepSeconds(int seconds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the choice below, so real waits show up in Waits() too.
    waits_.push_back(seconds);
  }
  if (realWaits) return CBaseEngine::SleepSeconds(seconds);
  // Answers at once with true, or with false once a stop is requested, so loops that retry after a
  // wait can still be ended.
  return !IsStopRequested();
}

// --- EngineTest ----------------------------------------------------------------------------

InstanceSeams::InstanceSeams(const toltest::TempDir& home, ApplicationContext& context)
    : savedLanguage_(CMsg::m_iLanguage) {
  // The result is not checked, so folders that already exist are kept with their contents.
  for (const char* folder : {"in", "out", "bak", "err", "tmp"}) mkdir(home.file(folder).c_str(), 0755);
  // Each test its own instance below its own temporary root.
  context.SetInstanceId("test");
  context.SetConfigfile(W(home.file("config.xml")));
  context.SetRessourcePath(W(toltest::ResourceDir()));
  CBaseEngine::SetTempRootForTest(W(home.path() + "/tmp"));
  // The maker yields no target for any type asked for, so events reach just the targets a test
  // registers on the core itself.
  CLogTargetFactory::SetMakerForTest([](int) -> ILogTarget* { return nullptr; });
}

InstanceSeams::~InstanceSeams() {
  // The constructor does not set this one; StartEngine and StartCore do. Their makers capture the
  // fixture or objects of the test, so one left behind would point at dead objects in the next
  // test.
  CEngineFactory::SetMakerForTest(nullptr);
  CLogTargetFactory::SetMakerForTest(nullptr);
  CBaseEngine::SetTempRootForTest(wxString());
  CMsg::m_iLanguage = savedLanguage_;
}

// Sets just these values and leaves the rest of `config` alone. Callers apply their own changes
// afterwards, so a test can override each of them.
void QuietConfiguration(Tollomar::Configuration::CConfiguration& config) {
  const toltest::TestPki& pki = toltest::TestPki::Get();
  // The language decides which catalogue texts IdOf can recognise; a test that switches it has to
  // reckon with events recorded as 0.
  config.SetLanguage(1);
  config.SetCSPMode(2);
  config.GetPKCS12ModuleDescriptor()->SetFilename(W(pki.p12()));
  config.GetPKCS12ModuleDescriptor()->SetPassword(W(pki.p12Password()));
  config.GetRemoteConnDescriptor()->SetActivated(false);
  config.SetAutostart(false);
  config.GetSignatureMode()->SetCheckSignature(false);
}

void SelectFirstCertificate(TollomarCore& core) {
  wxList* certificates = core.GetSignatureProvider()->GetCertificates(true);
  // Without a list or with an empty one the core's selection stays as it was. StartEngine checks
  // for that afterwards and falls back to the certificate alone.
  if (certificates == nullptr) return;
  if (!certificates->IsEmpty())
    core.SelectCertificate(static_cast<CCertRaw*>(certificates->GetFirst()->GetData()));
  // The list and its entries are freed here. wxList does not delete its contents by default, so
  // each entry is deleted through its real type before the list goes.
  for (wxList::compatibility_iterator node = certificates->GetFirst(); node; node = node->GetNext())
    delete static_cast<CCertRaw*>(node->GetData());
  delete certificates;
}

EngineTest::EngineTest() : context("Tollomar", "2.4.0.0", W(home.path())), seams_(home, context) {
  // The pointer is looked up at each read, so the recorder can be set up before a core exists and
  // follows whichever one `core` holds later.
  recorder.Follow([this] { return core.get(); });
}

EngineTest::~EngineTest() {
  // The core is stopped and destroyed here, while the recorder, the context and the seams it works
  // with are still alive.
  if (core) core->Stop();
  core.reset();
}

bool EngineTest::StartEngine(const Change& change, const std::function<void(TestEngine&)>& shape) {
  const toltest::TestPki& pki = toltest::TestPki::Get();
  {
    // Settings from a config.xml already in this home must not carry over into the new start.
    std::remove(home.file("config.xml").c_str());
    Tollomar::Configuration::CConfiguration config(&context);
    QuietConfiguration(config);
    if (change) change(config);
    // Without a stored file the core would start on other settings than the test asked for, so the
    // start is abandoned by an exception.
    if (!config.Store()) throw std::runtime_error("configuration not stored");
  }
  // Runs when the core asks for an engine. `engine` is a plain pointer for the test's use, and the
  // fixture does not delete it. `shape` is captured by value because the maker outlives this call.
  CEngineFactory::SetMakerForTest([this, shape](int) -> ISignatureEngine* {
    engine = new TestEngine();
    // The tasks' folders are the engine's trees, as an engine names its
    // configured folders.
    for (const char* tree : {"/in", "/out", "/bak", "/err"}) engine->Trees().Add(W(home.path() + tree));
    if (shape) shape(*engine);
    return engine;
  });
  core.reset(new TollomarCore(&context, nullptr));
  core->RegisterEventLogger(&recorder);
  core->StartApp(true);
  // If `change` switched automatic start on, StartApp has already had the engine made and the
  // manual steps are skipped.
  if (engine == nullptr) {
    // Not started automatically: the PKCS#12 signer is selected here.
    core->SetTimestampInstance(false);
    SelectFirstCertificate(*core);
    if (core->GetCertificate() == nullptr) {
      // A device without the signer (a card mode in the tests): the
      // certificate alone.
      const std::string der = toltest::ReadFile(pki.emailSigner().der);
      CCertRaw certificate(reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
      core->SelectCertificate(&certificate);
    }
    if (core->IsUseRemoteSign()) {
      CRemoteSignCertInfo info;
      info.SetCertType(CRemoteSignCertInfo::CERTTYPE_QUALIFIED);
      core->SetRemoteSignCertInfo(&info);
    }
    core->Start(true, "");
  }
  // The start's events are set aside and then cleared, so Ids() afterwards shows just what the
  // test itself caused.
  startEvents = recorder.Ids();
  startEventRecords = recorder.All();
  recorder.Clear();
  return engine != nullptr && engine->GetStatus() == CBaseEngine::STATUS_RUNNING;
}

bool EngineTest::StartScripted(const Change& change) {
  // The API is created when the maker runs, so `api` stays null if no engine was made. Answers are
  // queued on it after this returns, unless `change` makes the engine sign at once.
  return StartEngine(change, [this](TestEngine& e) {
    api = new ScriptedApi();
    e.SetDocumentApi(api);
  });
}

std::unique_ptr<CTaskDescriptor> EngineTest::Task(const std::string& name, const std::string& content) {
  // Empty content writes nothing: a file already there is used as it is, and a missing one stays
  // missing.
  if (!content.empty()) toltest::WriteFile(In(name), content);
  std::unique_ptr<CTaskDescriptor> task(new CTaskDescriptor());
  TaskDocumentDescriptor* document = task->getDocumentDescriptor();
  document->setSourcedir(W(home.path() + "/in"));
  document->setDestdir(W(home.path() + "/out"));
  document->setBackupdir(W(home.path() + "/bak"));
  document->setErrordir(W(home.path() + "/err"));
  task->processFile(W(In(name)));
  // As an engine hands its road the document it opened: held, never named.
  document->setContent(
      Tollomar::HeldFile(Tollomar::UniqueFd(open(In(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC))));
  return task;
}

// Has to agree with the temporary root and the instance id "test" that InstanceSeams sets.
std::string EngineTest::WorkDir() const { return home.path() + "/tmp/Tollomar/test"; }

std::vector<std::string> EngineTest::WorkFiles() const {
  std::string listing;
  // -A includes hidden names but not "." and "..". Errors are discarded, so a work directory that
  // does not exist gives an empty list.
  toltest::RunCommand("ls -A " + toltest::ShellQuote(WorkDir()) + " 2>/dev/null", &listing);
  std::vector<std::string> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line != "remote" && line != ".tollomard.lock" && line != ".work.lock")
      names.push_back(line);
  return names;
}

void ClearPositions(Tollomar::Configuration::CConfiguration& config) {
  wxList* positions = config.GetPositions();
  for (wxList::compatibility_iterator node = positions->GetFirst(); node; node = node->GetNext())
    delete static_cast<Tollomar::Configuration::CSignaturePosition*>(node->GetData());
  // The entries are deleted but the list belongs to the configuration, so it is emptied and kept.
  // Until this line it still holds the deleted pointers.
  positions->Clear();
}

void WritePdf(const std::string& path) {
  const std::string content = "BT /F1 24 Tf 72 700 Td (Invoice 4711) Tj ET\n";
  // An object's number is its place in this list plus one, and references such as "4 0 R" rely on
  // that, so reordering breaks them. The stream length is taken from the content, here 44 bytes.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  // The comment line with four bytes above 127 marks the file as binary, as the PDF format
  // recommends. Both lines take 15 bytes, so object 1 starts at offset 15 and object 2 at 64.
  std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Noted before the object is appended, because the table must point at the first digit of its
    // number.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // Five objects give "0 6", since the table also counts entry 0, the head of the free list.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    // Each entry must be exactly 20 bytes, the space before the line break included, because
    // readers compute an entry's position. Object 1 becomes "0000000015 00000 n ".
    snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  toltest::WriteFile(path, pdf);
}

std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> files;
  const std::filesystem::path base(root);
  std::error_code error;
  // The error code form does not throw here: a root that is missing gives an empty result.
  for (auto it = std::filesystem::recursive_directory_iterator(base, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    // Links to directories are skipped as well, and the iterator does not descend into them.
    if (it->is_directory()) continue;
    // A file that went meanwhile (a record the service removes) is left out.
    std::error_code gone;
    const std::filesystem::path relative = std::filesystem::relative(it->path(), base, gone);
    if (!gone) files.push_back(relative.string());
  }
  // The order of directory iteration is unspecified; sorting lets tests compare whole lists.
  std::sort(files.begin(), files.end());
  return files;
}

void StartCore(const toltest::TempDir& home, ApplicationContext& context, int mode,
               const std::function<void(Tollomar::Configuration::CConfiguration&)>& settings,
               const std::function<ISignatureEngine*()>& make, ILogTarget& events,
               std::unique_ptr<TollomarCore>& core) {
  {
    // `home` must be the one whose config.xml the context names, otherwise this removes a
    // different file from the one stored below.
    std::remove(home.file("config.xml").c_str());
    Tollomar::Configuration::CConfiguration config(&context);
    QuietConfiguration(config);
    config.SetOperationMode(mode);
    // The positions go before `settings` runs, so those that `settings` adds survive.
    ClearPositions(config);
    if (settings) settings(config);
    if (!config.Store()) throw std::runtime_error("configuration not stored");
  }
  // `make` is copied into the maker, which stays installed after this function returns. What
  // `make` refers to, such as the engine pointer given to MakeInto, must live as long.
  CEngineFactory::SetMakerForTest([make](int) { return make(); });
  core.reset(new TollomarCore(&context, nullptr));
  core->RegisterEventLogger(&events);
  core->StartApp(true);
  core->SetTimestampInstance(false);
  SelectFirstCertificate(*core);
  // The outcome is not reported, and the start's events stay in `events`. Callers check the engine
  // or the events themselves.
  core->Start(true, "");
}

}  // namespace enginetest
