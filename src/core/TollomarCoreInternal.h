// Pieces shared by the source files of TollomarCore; not for other users.
#ifndef TOL_CORE_TOLLOMARCOREINTERNAL_H
#define TOL_CORE_TOLLOMARCOREINTERNAL_H

#include <log4cxx/logger.h>

#include <memory>

#include "config/entities/CConfiguration.h"
#include "core/TollomarCore.h"
#include "engines/base/ISignatureEngine.h"

struct TollomarCore::EngineSlot {
  EngineSlot(std::shared_ptr<Tollomar::Configuration::CConfiguration> configuration, ISignatureEngine* e,
             wxString engineName)
      : config(std::move(configuration)), engine(e), name(std::move(engineName)) {}
  ~EngineSlot() { delete engine; }
  EngineSlot(const EngineSlot&) = delete;
  EngineSlot& operator=(const EngineSlot&) = delete;

  // Declared first, released last: the engine borrows it.
  std::shared_ptr<Tollomar::Configuration::CConfiguration> config;
  ISignatureEngine* engine;
  // Taken when the engine was made: readable before it is published.
  const wxString name;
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

}  // namespace CoreDetail
}  // namespace Tollomar

#endif
