// The engine of the signing session and whether other threads may see it.
// The core makes an engine for each session start (Make), holds it while
// the engine is initialised and started (Hold), and publishes it only once
// both succeeded (Publish): until then, and after Release, the counters,
// the session start and what other threads ask of the engine (Published)
// find no engine rather than a half-built one. The engine stays held after
// its stop, until the next start or the core's end.
//
// Ownership: the core (TollomarCore) holds one. A Slot owns its engine and
// shares the configuration snapshot the engine borrows; whoever holds the
// slot (the core, a connection thread inside the engine) keeps both alive,
// and the engine is deleted before the snapshot is released.
//
// Errors: nothing throws; an exception of the engine is logged at ERROR
// and gives the result the member names for "no engine".
//
// Threads: Hold, Release, Publish, StopHeld, PauseHeld and ResumeHeld from
// the core's serialised life cycle (or its destructor); the rest from any
// thread. m_mutex guards only the held slot and the published flag: it is
// taken to read or swap them, never while an engine is called.
#ifndef TOL_CORE_SESSIONENGINE_H
#define TOL_CORE_SESSIONENGINE_H

#include <log4cxx/logger.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <memory>
#include <mutex>
#include <string>

class ISignatureEngine;

namespace Tollomar {
namespace Configuration {
class CConfiguration;
}
}  // namespace Tollomar

class SessionEngine {
 public:
  // An engine with the configuration snapshot it was given. Its stop and
  // its deletion are parts of the process's stop (ProcessStop::Part),
  // named after the engine: whatever the engine, a stop that never ends
  // is told by its name.
  struct Slot {
    // `engine` may be null (the operation mode has none); the slot owns it.
    Slot(std::shared_ptr<Tollomar::Configuration::CConfiguration> configuration, ISignatureEngine* e,
         wxString engineName);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // engine->Stop(), guarded. REQUIRES: engine not null.
    void StopEngine();

    // Declared first, released last: the engine borrows it.
    std::shared_ptr<Tollomar::Configuration::CConfiguration> config;
    ISignatureEngine* engine;
    // Taken when the engine was made: readable before it is published.
    const wxString name;
    const std::string partName;
  };

  SessionEngine() = default;
  SessionEngine(const SessionEngine&) = delete;
  SessionEngine& operator=(const SessionEngine&) = delete;

  // A slot with a new engine of the configuration's operation mode
  // (CEngineFactory), named by the engine ("<UNKNOWN>" without one).
  // REQUIRES: `configuration` not null.
  static std::shared_ptr<Slot> Make(std::shared_ptr<Tollomar::Configuration::CConfiguration> configuration);

  // Holds `slot`, not published. REQUIRES: nothing held (Release first).
  void Hold(std::shared_ptr<Slot> slot);
  // Takes the held slot out, unpublished; null when none is held.
  std::shared_ptr<Slot> Release();
  // Lets other threads see the held engine.
  void Publish();
  // The published slot, or null.
  std::shared_ptr<Slot> Published() const;
  // The slot held, published or not.
  std::shared_ptr<Slot> Held() const;

  // The held engine's name (also of one whose Initialize or Start
  // failed), "<UNKNOWN>" without engine.
  wxString Name() const;
  // The held engine's Stop (its workers joined), Pause and Resume; nothing
  // without engine.
  void StopHeld();
  void PauseHeld();
  void ResumeHeld();

  // The published engine's counters; 0 without one.
  int TotalProcessed() const;
  int SuccessfulProcessed() const;
  int ErroneousProcessed() const;
  // The published engine's session start (a copy); invalid without one.
  wxDateTime SessionStart() const;
  // Whether the published engine takes documents from outside; false
  // without one.
  bool TakesDocuments() const;

 private:
  static log4cxx::LoggerPtr logger;

  mutable std::mutex m_mutex;
  std::shared_ptr<Slot> m_held;
  bool m_published = false;
};

#endif
