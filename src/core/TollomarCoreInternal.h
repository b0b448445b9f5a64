// Pieces shared by the source files of TollomarCore; not for other users.
#ifndef TOL_CORE_TOLLOMARCOREINTERNAL_H
#define TOL_CORE_TOLLOMARCOREINTERNAL_H

#include <log4cxx/logger.h>

#include <memory>
#include <string>

#include "config/entities/CConfiguration.h"
#include "core/TollomarCore.h"
#include "engines/base/ISignatureEngine.h"
#include "util/ProcessStop.h"

// The engine of a session. Its stop and its deletion are parts of the
// process's stop (ProcessStop::Part), named after the engine: whatever the
// engine, a stop that never ends is told by its name.
struct TollomarCore::EngineSlot {
  EngineSlot(std::shared_ptr<Tollomar::Configuration::CConfiguration> configuration, ISignatureEngine* e,
             wxString engineName)
      : config(std::move(configuration)),
        engine(e),
        name(std::move(engineName)),
        partName("the engine " + std::string(name.utf8_str())) {}
  ~EngineSlot() {
    Tollomar::ProcessStop::Part part(partName);
    delete engine;
  }
  EngineSlot(const EngineSlot&) = delete;
  EngineSlot& operator=(const EngineSlot&) = delete;

  // engine->Stop(), guarded (CoreDetail::Guarded). REQUIRES: engine not null.
  void StopEngine(const log4cxx::LoggerPtr& logger);

  // Declared first, released last: the engine borrows it.
  std::shared_ptr<Tollomar::Configuration::CConfiguration> config;
  ISignatureEngine* engine;
  // Taken when the engine was made: readable before it is published.
  const wxString name;
  const std::string partName;
};

namespace Tollomar {
namespace CoreDetail {

// Runs `call` and returns its result; an exception escaping it is logged
// at ERROR and gives `fallback`. Engines and log targets are outside code
// that must not take the core down.
template <typename R, typename F>
R Guarded(const log4cxx::LoggerPtr& logger, const char* what, R fallback, F&& call) {
  // The exception's text is not logged: some carry bound values such as
  // passwords.
  try {
    return call();
  } catch (...) {
    LOG4CXX_ERROR(logger, what << " failed with an exception");
  }
  return fallback;
}

template <typename F>
void GuardedVoid(const log4cxx::LoggerPtr& logger, const char* what, F&& call) {
  Guarded(logger, what, 0, [&] {
    call();
    return 0;
  });
}

// Tells each fault of the folder layout of an instance that would run
// `config` (an ERROR each, naming both folders and both settings); true
// when there is none. `reason`, when given, takes the first fault's text.
bool KeepFoldersApart(TollomarCore* core, const Configuration::CConfiguration& config, wxString* reason = nullptr);

}  // namespace CoreDetail
}  // namespace Tollomar

inline void TollomarCore::EngineSlot::StopEngine(const log4cxx::LoggerPtr& logger) {
  Tollomar::ProcessStop::Part part(partName);
  Tollomar::CoreDetail::GuardedVoid(logger, "ISignatureEngine::Stop", [this] { engine->Stop(); });
}

#endif
