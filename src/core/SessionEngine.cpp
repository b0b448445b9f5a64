// The session's engine: made, held, published, and read by other threads.
#include "core/SessionEngine.h"

#include "config/entities/CConfiguration.h"
#include "core/TollomarCoreInternal.h"
#include "engines/base/CEngineFactory.h"
#include "engines/base/ISignatureEngine.h"
#include "util/Logging.h"
#include "util/ProcessStop.h"

using Tollomar::Configuration::CConfiguration;
using Tollomar::CoreDetail::Guarded;
using Tollomar::CoreDetail::GuardedVoid;

log4cxx::LoggerPtr SessionEngine::logger = Tollomar::GetClassLogger("SessionEngine");

// The members are initialised in the order the struct declares them, not the order written here:
// partName reads name, so name has to stay declared before it. A slot without an engine gets the
// part name "the engine <UNKNOWN>".
SessionEngine::Slot::Slot(std::shared_ptr<CConfiguration> configuration, ISignatureEngine* e,
                          wxString engineName)
    : config(std::move(configuration)),
      engine(e),
      name(std::move(engineName)),
      partName("the engine " + std::string(name.utf8_str())) {}

// This body runs before any member is destroyed, so config is still there while the engine's
// destructor works. A null engine is fine for delete.
SessionEngine::Slot::~Slot() {
  Tollomar::ProcessStop::Part part(partName);
  delete engine;
}

void SessionEngine::Slot::StopEngine() {
  Tollomar::ProcessStop::Part part(partName);
  GuardedVoid(logger, "ISignatureEngine::Stop", [this] { engine->Stop(); });
}

// Never gives null: an exception from the factory ends like a mode without an engine, as a slot
// whose engine is null. Callers therefore test both the slot and its engine.
std::shared_ptr<SessionEngine::Slot> SessionEngine::Make(std::shared_ptr<CConfiguration> configuration) {
  const int mode = configuration->GetOperationMode();
  ISignatureEngine* engine =
      Guarded(logger, "CEngineFactory::GetEngine", static_cast<ISignatureEngine*>(nullptr),
              [mode] { return CEngineFactory::GetEngine(mode); });
  const wxString name = engine == nullptr
                            ? wxString("<UNKNOWN>")
                            : Guarded(logger, "ISignatureEngine::GetName", wxString("<UNKNOWN>"),
                                      [engine] { return engine->GetName(); });
  return std::make_shared<Slot>(std::move(configuration), engine, name);
}

// Leaves m_published as it is. Release is what clears the flag, so a Hold without it could show
// other threads an engine that is not yet initialised.
void SessionEngine::Hold(std::shared_ptr<Slot> slot) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_held = std::move(slot);
}

// Slot and flag change under one lock, so Published cannot pair the old flag with a later slot.
// The engine is deleted when the last share goes, which may be after the caller drops the result.
std::shared_ptr<SessionEngine::Slot> SessionEngine::Release() {
  std::shared_ptr<Slot> slot;
  std::lock_guard<std::mutex> lock(m_mutex);
  slot.swap(m_held);
  m_published = false;
  return slot;
}

void SessionEngine::Publish() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_published = true;
}

std::shared_ptr<SessionEngine::Slot> SessionEngine::Published() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_published ? m_held : nullptr;
}

std::shared_ptr<SessionEngine::Slot> SessionEngine::Held() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_held;
}

wxString SessionEngine::Name() const {
  std::shared_ptr<Slot> slot = Held();
  if (!slot || slot->engine == nullptr) return "<UNKNOWN>";
  return slot->name;
}

// The local share keeps the slot alive while Stop runs with m_mutex free, so other threads can
// still read the counters meanwhile. The flag is not touched: a published engine stays visible
// after its stop, until Release.
void SessionEngine::StopHeld() {
  std::shared_ptr<Slot> slot = Held();
  if (slot && slot->engine != nullptr) slot->StopEngine();
}

void SessionEngine::PauseHeld() {
  std::shared_ptr<Slot> slot = Held();
  if (slot && slot->engine != nullptr)
    GuardedVoid(logger, "ISignatureEngine::Pause", [&] { slot->engine->Pause(); });
}

void SessionEngine::ResumeHeld() {
  std::shared_ptr<Slot> slot = Held();
  if (slot && slot->engine != nullptr)
    GuardedVoid(logger, "ISignatureEngine::Resume", [&] { slot->engine->Resume(); });
}

// Between Hold and Publish this gives 0, although Name already tells the engine's name. The local
// share keeps the engine from being deleted during the call; if Release comes in between, the last
// share may end here and the engine is then deleted on this thread.
int SessionEngine::TotalProcessed() const {
  std::shared_ptr<Slot> slot = Published();
  if (!slot || slot->engine == nullptr) return 0;
  return Guarded(logger, "ISignatureEngine::GetTotalProcessed", 0,
                 [&] { return slot->engine->GetTotalProcessed(); });
}

int SessionEngine::SuccessfulProcessed() const {
  std::shared_ptr<Slot> slot = Published();
  if (!slot || slot->engine == nullptr) return 0;
  return Guarded(logger, "ISignatureEngine::GetTotalSuccess", 0,
                 [&] { return slot->engine->GetTotalSuccess(); });
}

int SessionEngine::ErroneousProcessed() const {
  std::shared_ptr<Slot> slot = Published();
  if (!slot || slot->engine == nullptr) return 0;
  return Guarded(logger, "ISignatureEngine::GetTotalFailed", 0,
                 [&] { return slot->engine->GetTotalFailed(); });
}

wxDateTime SessionEngine::SessionStart() const {
  std::shared_ptr<Slot> slot = Published();
  if (!slot || slot->engine == nullptr) return wxDateTime();
  return Guarded(logger, "ISignatureEngine::GetSessionStart", wxDateTime(),
                 [&] { return slot->engine->GetSessionStart(); });
}

// False also stands for an engine that threw, so a caller cannot tell that case from an engine
// that takes no documents.
bool SessionEngine::TakesDocuments() const {
  std::shared_ptr<Slot> slot = Published();
  if (!slot || slot->engine == nullptr) return false;
  return Guarded(logger, "ISignatureEngine::SupportsEnqueuing", false,
                 [&] { return slot->engine->SupportsEnqueuing(); });
}
