// Fixtures of the core tests: recording log targets, a scriptable engine,
// command server and remote-signing connector installed through the
// factories' test seams, and a service instance in a temporary home.
#ifndef TOL_TESTS_CORE_CORETESTSUPPORT_H
#define TOL_TESTS_CORE_CORETESTSUPPORT_H

#include <wx/string.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/entities/CConfiguration.h"
#include "core/ApplicationContext.h"
#include "core/TollomarCore.h"
#include "engines/base/ISignatureEngine.h"
#include "logging/ILogTarget.h"
#include "remoteconn/IRemoteConnector.h"
#include "support/Gate.h"
#include "support/TestSupport.h"

namespace coretest {

inline std::string S(const wxString& s) { return std::string(s.utf8_str()); }
inline wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// The catalogue id (among those the core raises) whose text, with its
// placeholders, matches the message; 0 when none does.
int IdOf(const wxString& message);

struct Event {
  std::string target;
  int severity;
  int module;
  std::string file;
  std::string message;
  int id;
};

// Every event the recording targets of one test saw, in arrival order.
class EventLog {
 public:
  void Add(Event event);
  std::vector<Event> All() const;
  std::vector<Event> Of(const std::string& target) const;
  // Catalogue ids seen by `target`, in order.
  std::vector<int> Ids(const std::string& target) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// A target that appends what it receives to an EventLog under its name.
class RecordingTarget : public ILogTarget {
 public:
  RecordingTarget(std::shared_ptr<EventLog> log, std::string name) : log_(std::move(log)), name_(name) {}
  ~RecordingTarget() override;
  void Initialize(TollomarCore* core) override;
  void LogEvent(int severity, int module, wxString file, wxString message) override;
  wxString GetTargetName() const override { return "recording " + name_; }

  // Called in LogEvent (on the target's writer thread) before the event is
  // kept.
  std::function<void()> onEvent;
  std::function<void(TollomarCore*)> onInitialize;
  // Called in the destructor.
  std::function<void()> onDelete;
  bool throws = false;

 private:
  std::shared_ptr<EventLog> log_;
  std::string name_;
};

// A target that waits at a shut gate blocks.
using toltest::Gate;

// What a FakeEngine was asked, shared with the test after the engine died.
struct EngineRecord {
  std::mutex mutex;
  std::vector<std::string> calls;
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class FakeEngine : public ISignatureEngine {
 public:
  explicit FakeEngine(std::shared_ptr<EngineRecord> record) : record_(std::move(record)) {}
  ~FakeEngine() override { record_->Add("dtor"); }

  int initializeResult = 1;
  int startResult = 1;
  bool enqueuing = false;
  int signResult = 1;
  bool throwOnStop = false;
  wxString name = "Fake engine";
  // Run inside Initialize, Start and Stop (for example to check what the
  // core does meanwhile).
  std::function<void()> onInitialize;
  std::function<void()> onStart;
  std::function<void()> onStop;
  wxDateTime sessionStart;

  int Initialize(TollomarCore* core) override;
  int Sign(wxString file, SignResultDescriptor*) override;
  int Sign(CTaskDescriptor*, SignResultDescriptor*) override { return 1; }
  int Sign(CTaskDescriptor*, ostrelapi::core::CSignatureDescriptor*, SignResultDescriptor*) override {
    return 1;
  }
  int Cleanup() override { return 1; }
  int Start() override { return Start(false, ""); }
  int Start(bool pinGiven) override { return Start(pinGiven, ""); }
  int Start(bool pinGiven, wxString pin) override;
  int Pause() override;
  int Stop() override;
  int Resume() override;
  wxString GetName() override { return name; }
  bool SupportsEnqueuing() override { return enqueuing; }
  int GetStatus() override { return status_; }
  int GetTotalProcessed() override { return 5; }
  int GetTotalSuccess() override { return 3; }
  int GetTotalFailed() override { return 2; }
  wxDateTime GetSessionStart() override { return sessionStart; }
  int SignRemote(CTaskDescriptor*, CRemoteSignTaskDescriptor*, SignResultDescriptor*) override { return 1; }
  int SignRemote(CTaskDescriptor*, CRemoteSignTaskDescriptor*, ostrelapi::core::CSignatureDescriptor*,
                 SignResultDescriptor*) override {
    return 1;
  }
  void OnPrepareSignature(ostrelapi::core::CSignatureDescriptor*) override {}
  void OnFinishSignature() override {}
  bool IsUseRemoteSign() override { return false; }
  bool IsRemoteSignSynchronRequest() override { return false; }
  bool IsRemoteSignNeedsTANTransmition() override { return false; }
  IRemoteSignConnector* GetRemoteSignConnector() override { return nullptr; }
  TollomarCore* GetCore() override { return core_; }

 private:
  std::shared_ptr<EngineRecord> record_;
  TollomarCore* core_ = nullptr;
  std::atomic<int> status_{4};
};

class FakeServer : public IRemoteConnector {
 public:
  int Initialize(TollomarCore*) override { return 1; }
  int Start() override { return 1; }
  int Stop() override { return 1; }
  int GetStatus() override { return 2; }
};

// Installs the test seams of the engine, log-target, command-server and
// remote-signing factories for one test and removes them afterwards.
// Engines made record into `engines`; log targets record into `log` as
// "alarm" (type 2) and "configured" (any other type).
class Seams {
 public:
  Seams();
  ~Seams();
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::shared_ptr<EngineRecord> engines = std::make_shared<EngineRecord>();
  // Shapes each new engine; null engine when `noEngine` and, as from the
  // real factory, for an unknown operation mode.
  std::function<void(FakeEngine&)> shapeEngine;
  bool noEngine = false;
  std::atomic<int> enginesMade{0};
  // Shapes each new recording target.
  std::function<void(RecordingTarget&)> shapeTarget;
  bool withServer = false;
  std::atomic<int> serversMade{0};
};

// A service instance: home, configuration file and resource directory in a
// temporary folder; the configuration written by `Configure`.
class Instance {
 public:
  Instance();
  std::string home() const { return dir_.path(); }
  std::string configFile() const { return dir_.file("config.xml"); }
  ApplicationContext* context() { return &context_; }
  // Writes a configuration: factory defaults changed by `change`.
  void Configure(const std::function<void(Tollomar::Configuration::CConfiguration&)>& change);

 private:
  toltest::TempDir dir_{"tol-core"};
  ApplicationContext context_;
};

// Device mode 2 with the PKCS#12 file and its password.
void UsePkcs12(Tollomar::Configuration::CConfiguration& config, const std::string& file,
               const std::string& password);

// Sets the catalogue language for one test and restores it afterwards.
class LanguageGuard {
 public:
  LanguageGuard();
  ~LanguageGuard();

 private:
  int saved_;
};

}  // namespace coretest

#endif
