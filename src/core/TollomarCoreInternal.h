// Pieces shared by the source files of TollomarCore and of the parts it
// holds; not for other users.
#ifndef TOL_CORE_TOLLOMARCOREINTERNAL_H
#define TOL_CORE_TOLLOMARCOREINTERNAL_H

#include <log4cxx/logger.h>

#include <memory>

#include "config/entities/CConfiguration.h"
#include "core/TollomarCore.h"
#include "engines/base/ISignatureEngine.h"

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
// when there is none, and then its document folders are noted and its own
// folders held as the core's (FolderLayout::NoteDocumentFolders, Hold: in
// place of those before; an own folder others may change is a fault too).
// `reason`, when given, takes the first fault's text.
bool KeepFoldersApart(TollomarCore* core, const Configuration::CConfiguration& config, wxString* reason = nullptr);

// Notes the document folders and holds the own folders of the layout of
// `config` as the core's, as KeepFoldersApart does, without telling its
// faults; a layout with faults leaves none noted or held.
void NoteDocumentFoldersOf(TollomarCore* core, const Configuration::CConfiguration& config);

}  // namespace CoreDetail
}  // namespace Tollomar

#endif
