/*
 * Puts fakes behind the service's factories and records what reaches them. The makers set by Seams
 * hand out fakes, and the engine and log-target fakes write into records held by shared_ptr, so a
 * test can still read them after the core has destroyed the fake. Instance supplies the folder,
 * context and stored configuration a core starts from. The makers use the Seams object itself, so
 * it must outlive every call to the factories.
 */
#include "CoreTestSupport.h"

#include <cstdio>
#include <regex>
#include <stdexcept>

#include "core/CMsg.h"
#include "engines/base/CEngineFactory.h"
#include "logging/CLogTargetFactory.h"
#include "ostrelapi/core/CSignatureProvider.h"
#include "remoteconn/CCommandServerFactory.h"
#include "remotesign/CRemoteSignFactory.h"
#include "support/CataloguePattern.h"
#include "support/SoftHsmToken.h"

namespace coretest {

namespace {

// The ids the core raises.
const int kCoreIds[] = {10073, 10074, 10084, 10085, 10097, 10107, 10115, 10126, 10127, 10131, 10132,
                        10206, 10218, 10219, 10246, 10248, 10249, 10250, 10251, 10252, 10253, 10276,
                        10277, 10278, 10279, 10280, 10307, 10308, 10309, 10337, 10338, 10339, 10369,
                        10371, 10372, 10376, 10378, 10380, 10381, 10382, 10399, 10402, 10425, 10426,
                        10505, 10506, 10507, 10508, 10509, 10510, 10516, 10517, 10545, 10546, 10547,
                        10548, 10549, 10550, 10551, 10552, 11033, 12773};

}  // namespace

// The whole text must match, and the first id in table order wins. Patterns use the catalogue
// language in force now, so a message made in another language may give 0, as does an id absent
// from kCoreIds.
int IdOf(const wxString& message) {
  const std::string text = S(message);
  for (int id : kCoreIds)
    if (std::regex_match(text, toltest::CataloguePattern(CMsg(id)))) return id;
  return 0;
}

void EventLog::Add(Event event) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(std::move(event));
}

// Returns a copy, so callers can walk it without the lock while writer threads go on adding.
std::vector<Event> EventLog::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// Must not lock mutex_ itself: All() does, and a std::mutex locked twice by one thread can
// deadlock.
std::vector<Event> EventLog::Of(const std::string& target) const {
  std::vector<Event> out;
  for (const Event& e : All())
    if (e.target == target) out.push_back(e);
  return out;
}

std::vector<int> EventLog::Ids(const std::string& target) const {
  std::vector<int> out;
  for (const Event& e : Of(target)) out.push_back(e.id);
  return out;
}

void EventLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

RecordingTarget::~RecordingTarget() {
  if (onDelete) onDelete();
}

void RecordingTarget::Initialize(TollomarCore* core) {
  if (onInitialize) onInitialize(core);
}

// The order matters: a gate in onEvent holds the event back before it is visible, and a throwing
// target leaves no record of it.
void RecordingTarget::LogEvent(int severity, int module, wxString file, wxString message) {
  if (onEvent) onEvent();
  if (throws) throw std::runtime_error("target failed");
  log_->Add({name_, severity, module, S(file), S(message), IdOf(message)});
}

// core_ is set before the hook runs, so the hook can already use GetCore().
int FakeEngine::Initialize(TollomarCore* core) {
  record_->Add("Initialize");
  core_ = core;
  if (onInitialize) onInitialize();
  return initializeResult;
}

// Only this overload is recorded; those taking a task descriptor just return 1.
int FakeEngine::Sign(wxString file, SignResultDescriptor*) {
  record_->Add("Sign " + S(file));
  return signResult;
}

// The shorter overloads end here. The pin's text is not kept, only that one was given. During
// onStart the status is still the earlier one; afterwards it is 1 if startResult is 1, otherwise
// 3.
int FakeEngine::Start(bool pinGiven, wxString) {
  record_->Add(pinGiven ? "Start pin" : "Start");
  if (onStart) onStart();
  status_ = startResult == 1 ? 1 : 3;
  return startResult;
}

int FakeEngine::Pause() {
  record_->Add("Pause");
  status_ = 2;
  return 1;
}

// The status becomes 3 before the throw, so an engine that fails to stop still reads as stopped.
int FakeEngine::Stop() {
  record_->Add("Stop");
  if (onStop) onStop();
  status_ = 3;
  if (throwOnStop) throw std::runtime_error("engine failed");
  return 1;
}

int FakeEngine::Resume() {
  record_->Add("Resume");
  status_ = 1;
  return 1;
}

Seams::Seams() {
  CEngineFactory::SetMakerForTest([this](int mode) -> ISignatureEngine* {
    // Counted before the null check, so enginesMade counts requests: 0 means the factory was never
    // asked. serversMade below counts only servers handed out.
    ++enginesMade;
    if (noEngine || mode < 0) return nullptr;
    FakeEngine* engine = new FakeEngine(engines);
    if (shapeEngine) shapeEngine(*engine);
    return engine;
  });
  CLogTargetFactory::SetMakerForTest([this](int type) -> ILogTarget* {
    RecordingTarget* target = new RecordingTarget(log, type == LOGGER_EMAIL ? "alarm" : "configured");
    if (shapeTarget) shapeTarget(*target);
    return target;
  });
  CCommandServerFactory::SetMakerForTest(
      [this]() -> IRemoteConnector* {
        if (!withServer) return nullptr;
        ++serversMade;
        return new FakeServer();
      });
}

// The makers captured this and would dangle if left installed. The remote-signing maker is not set
// by the constructor; clearing it covers a test that set one.
Seams::~Seams() {
  CEngineFactory::SetMakerForTest(nullptr);
  CLogTargetFactory::SetMakerForTest(nullptr);
  CCommandServerFactory::SetMakerForTest(nullptr);
  CRemoteSignFactory::SetMakerForTest(nullptr);
}

// dir_ is declared before context_, so the folder exists when its path is passed here.
Instance::Instance() : context_("Tollomar", "2.4.0.0", W(dir_.path())) {
  // Card readers are the SoftHSM2 tokens; made before any module loads.
  toltest::SoftHsmToken::Get();
  ostrelapi::core::CSignatureProvider::SetPKCS11ModulePath(W(toltest::SoftHsmToken::SoftHsmModule()));
  context_.SetInstanceId("TEST1");
  context_.SetConfigfile(W(configFile()));
  context_.SetRessourcePath(W(toltest::ResourceDir()));
}

// The change function must not be empty, as calling an empty one throws. A failed Store throws
// too, so no test goes on without its configuration.
void Instance::Configure(const std::function<void(Tollomar::Configuration::CConfiguration&)>& change) {
  // From the factory defaults, whatever an earlier call wrote.
  std::remove(configFile().c_str());
  Tollomar::Configuration::CConfiguration config(&context_);
  change(config);
  if (!config.Store()) throw std::runtime_error("configuration not stored");
}

void UsePkcs12(Tollomar::Configuration::CConfiguration& config, const std::string& file,
               const std::string& password) {
  config.SetCSPMode(2);
  config.GetPKCS12ModuleDescriptor()->SetFilename(W(file));
  config.GetPKCS12ModuleDescriptor()->SetPassword(W(password));
}

LanguageGuard::LanguageGuard() : saved_(CMsg::m_iLanguage) {}

LanguageGuard::~LanguageGuard() { CMsg::m_iLanguage = saved_; }

}  // namespace coretest
