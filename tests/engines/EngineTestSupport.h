// Fixtures of the engine tests: a minimal engine on CBaseEngine, a
// scripted document API, a recording event target and a service instance
// whose core starts the engine with the test PKI's PKCS#12 signer.
#ifndef TOL_TESTS_ENGINES_ENGINETESTSUPPORT_H
#define TOL_TESTS_ENGINES_ENGINETESTSUPPORT_H

#include <gtest/gtest.h>
#include <wx/string.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/entities/CConfiguration.h"
#include "core/ApplicationContext.h"
#include "core/TollomarCore.h"
#include "engines/base/CBaseEngine.h"
#include "engines/base/CDocumentApi.h"
#include "engines/base/ISignatureEngine.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/CSignatureStatus.h"
#include "support/TestSupport.h"
#include "util/FileIdentity.h"

namespace enginetest {

// Paths and texts as the service converts file names: any bytes there and
// back, UTF-8 as its text.
inline std::string S(const wxString& s) {
  const std::string bytes = PathBytes(s);
  return bytes.empty() ? std::string(s.utf8_str()) : bytes;
}
inline wxString W(const std::string& s) { return PathText(s); }

// The catalogue id (among those the engine raises) whose English text
// matches the message; 0 when none does.
int IdOf(const wxString& message);

struct Event {
  int severity;
  int module;
  std::string file;
  std::string message;
  int id;
};

// Events reach the recorder on a writer thread of its own, and the thread
// that raised one waits for it only within a bound that a loaded machine
// may pass. While the recorder follows a core, every read and Clear first
// waits (generously) until what that core was told before has arrived: a
// marker raised through the core comes after it, in order.
class EventRecorder : public ILogTarget {
 public:
  void Initialize(TollomarCore*) override {}
  void LogEvent(int severity, int module, wxString file, wxString message) override;
  // `core` gives the core to follow, null while there is none (reads then
  // take what has arrived). Called on the reading thread.
  void Follow(std::function<TollomarCore*()> core);
  std::vector<Event> All() const;
  std::vector<int> Ids() const;
  // The events with this id.
  std::vector<Event> Of(int id) const;
  void Clear();

 private:
  void CatchUp() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Event> events_;
  std::function<TollomarCore*()> core_;
  mutable uint64_t marked_ = 0;
  uint64_t reached_ = 0;
};

// A scripted answer of the document API: `code` with the text "scripted
// failure".
inline ostrelapi::core::CSignatureStatus Status(int code, int severity = 3) {
  return ostrelapi::core::CSignatureStatus(code, "scripted failure", severity);
}

// One call of the scripted document API.
struct ApiCall {
  std::string what;  // "sign", "timestamp", "open"
  // Where the file read was opened (its descriptor's link).
  std::string source;
  std::string target;
  int properties = 0;
  int hashAlgo = 0;
  const void* session = nullptr;
  std::string reason;
  std::string location;
  int pageChoice = 0;
  int page = 0;
  bool lock = false;
  bool ignorePng = false;
};

// Signing and time-stamp calls answer from `statuses` in turn (a success
// writes the source's bytes to the target, as a stand-in signature); when
// the script is used up they go to the real provider. The checks answer
// from the hooks when set.
class ScriptedApi : public CDocumentApi {
 public:
  std::deque<ostrelapi::core::CSignatureStatus> statuses;
  bool throwOnSign = false;
  std::function<ostrelapi::core::CSignSession*(ostrelapi::core::CCertRaw*)> openSession;
  std::function<ostrelapi::core::CVerificationResult*()> embeddedResult;
  std::function<ostrelapi::core::CDetachedVerificationResult*()> detachedResult;
  std::function<ostrelapi::core::CVerificationResult*()> tiffResult;
  // Runs inside every signing or time-stamp call, before it answers.
  std::function<void()> duringSign;
  // Runs after a signing call that went to the real provider.
  std::function<void(const wxString& target)> afterRealSign;
  // Card stand-ins (no reader in the tests).
  bool pinPad = false;
  bool cardPresent = false;

  std::vector<ApiCall> Calls() const;
  int Count(const std::string& what) const;

  ostrelapi::core::CSignatureStatus SignDocument(const Tollomar::HeldFile& source,
                                                 const ostrelapi::core::OutputTarget& target,
                                                 ostrelapi::core::CSignatureDescriptor* descriptor,
                                                 ostrelapi::core::CCertRaw* certificate,
                                                 ostrelapi::core::CSignSession* session,
                                                 const ostrelapi::core::StopToken& stop) override;
  ostrelapi::core::CSignatureStatus TimestampDocument(const Tollomar::HeldFile& source,
                                                      const ostrelapi::core::OutputTarget& target,
                                                      ostrelapi::core::CSignatureDescriptor* descriptor,
                                                      const ostrelapi::core::StopToken& stop) override;
  ostrelapi::core::CDetachedVerificationResult* CheckDetachedSignature(
      const Tollomar::HeldFile& document, const Tollomar::HeldFile& signature,
      ostrelapi::core::CVerificationDescriptor* verification,
      const ostrelapi::core::StopToken& stop) override;
  ostrelapi::core::CVerificationResult* CheckEmbeddedSignatures(
      const Tollomar::HeldFile& signedFile, ostrelapi::core::CVerificationDescriptor* verification,
      const ostrelapi::core::StopToken& stop) override;
  ostrelapi::core::CVerificationResult* CheckTiffSignatures(
      const Tollomar::HeldFile& signedFile, ostrelapi::core::CVerificationDescriptor* verification,
      const ostrelapi::core::StopToken& stop) override;
  ostrelapi::core::CSignSession* OpenSignSession(ostrelapi::core::CCertRaw* certificate) override;
  ostrelapi::core::CSignSession* OpenSignSessionSilent(ostrelapi::core::CCertRaw* certificate,
                                                       const wxString& pin) override;
  bool GetReaderPINPADSupport(int) override { return pinPad; }
  bool IsSmartCardPresent(int) override { return cardPresent; }

  // The verification settings the last check was given.
  int lastObject = 0;

 private:
  ostrelapi::core::CSignatureStatus Scripted(const std::string& what, const Tollomar::HeldFile& source,
                                             const ostrelapi::core::OutputTarget& target,
                                             ostrelapi::core::CSignatureDescriptor* descriptor,
                                             ostrelapi::core::CSignSession* session, bool* scripted);
  mutable std::mutex mutex_;
  std::vector<ApiCall> calls_;
};

// The smallest engine: the base's roads, a name, no signing by name.
// Waits are recorded, not slept, unless `realWaits`.
class TestEngine : public CBaseEngine {
 public:
  using CBaseEngine::Sign;
  using CBaseEngine::Trees;
  int Sign(wxString, SignResultDescriptor* result) override {
    result->SetSigResult(SignResultDescriptor::SIGRESULT_FAILED);
    return 6;
  }
  wxString GetName() override { return "Test engine"; }
  bool SupportsEnqueuing() override { return false; }

  std::vector<int> Waits() const;
  bool realWaits = false;
  bool SleepSeconds(int seconds) override;
  // Runs in OnFinishSignature (on the road's thread).
  std::function<void()> onFinish;
  void OnFinishSignature() override {
    if (onFinish) onFinish();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> waits_;
};

// The test seams of a service instance in `home`: the folders in/, out/,
// bak/, err/ and tmp/ (the work directory's root); the context's instance
// "test", configuration file and resources; no configured log target.
// Everything is put back, the catalogue language included, when it goes
// away (after the core is gone).
class InstanceSeams {
 public:
  InstanceSeams(const toltest::TempDir& home, ApplicationContext& context);
  ~InstanceSeams();
  InstanceSeams(const InstanceSeams&) = delete;
  InstanceSeams& operator=(const InstanceSeams&) = delete;

 private:
  int savedLanguage_;
};

// The quiet configuration: the test PKI's PKCS#12 signer, English, no
// command interface, no automatic start, checking off.
void QuietConfiguration(Tollomar::Configuration::CConfiguration& config);

// Selects the signature provider's first certificate in the core (the
// PKCS#12 signer), as an operator would.
void SelectFirstCertificate(TollomarCore& core);

// A service instance in a temporary home: in/, out/ and a temporary root
// for the work directory; the core with a recording target; the engine
// made through the factory seam and started through the core.
class EngineTest : public ::testing::Test {
 public:
  EngineTest();
  ~EngineTest() override;

  // The quiet configuration (PKCS#12 signer, English, no command
  // interface, no automatic start, checking off), changed by `change`.
  using Change = std::function<void(Tollomar::Configuration::CConfiguration&)>;
  // Builds the core and starts a TestEngine through it; `shape` runs on the
  // new engine before Initialize. False when the start failed.
  bool StartEngine(const Change& change = nullptr, const std::function<void(TestEngine&)>& shape = nullptr);
  // StartEngine with a ScriptedApi installed (kept in `api`).
  bool StartScripted(const Change& change = nullptr);

  // A task for in/<name> (written with `content` when not empty), with
  // the folders in/, out/, bak/ and err/, and the file held as its content
  // (none when it is not there).
  std::unique_ptr<CTaskDescriptor> Task(const std::string& name, const std::string& content = "document\n");
  std::string In(const std::string& name) const { return home.path() + "/in/" + name; }
  std::string Out(const std::string& name) const { return home.path() + "/out/" + name; }
  std::string WorkDir() const;
  // What lies in the work directory besides "remote" and the lock files.
  std::vector<std::string> WorkFiles() const;
  std::vector<int> Ids() const { return recorder.Ids(); }
  // The events raised while the engine was made and started.
  std::vector<int> startEvents;
  std::vector<Event> startEventRecords;

  toltest::TempDir home{"tol-engine"};
  ApplicationContext context;
  EventRecorder recorder;

 private:
  // Outlives the core.
  InstanceSeams seams_;

 public:
  std::unique_ptr<TollomarCore> core;
  TestEngine* engine = nullptr;
  ScriptedApi* api = nullptr;
};

// Removes the configured signature positions (the factory defaults hold
// one).
void ClearPositions(Tollomar::Configuration::CConfiguration& config);

// A minimal one-page PDF with a classic cross-reference table.
void WritePdf(const std::string& path);

// Every file below `root` (hidden ones included), as paths relative to
// it, sorted.
std::vector<std::string> FilesBelow(const std::string& root);

// Writes a fresh quiet configuration for operation mode `mode` without
// signature positions (`settings` adds the engine's), then builds the core
// with `events` as its event target and starts it, the PKCS#12 signer
// selected, with the engine `make` returns.
void StartCore(const toltest::TempDir& home, ApplicationContext& context, int mode,
               const std::function<void(Tollomar::Configuration::CConfiguration&)>& settings,
               const std::function<ISignatureEngine*()>& make, ILogTarget& events,
               std::unique_ptr<TollomarCore>& core);

// A maker for StartCore: a new Engine, kept in `engine` and shaped by
// `shape` before it is handed over.
template <class Engine>
std::function<ISignatureEngine*()> MakeInto(Engine*& engine, const std::function<void(Engine&)>& shape) {
  return [&engine, shape]() -> ISignatureEngine* {
    engine = new Engine();
    if (shape) shape(*engine);
    return engine;
  };
}

}  // namespace enginetest

#endif
