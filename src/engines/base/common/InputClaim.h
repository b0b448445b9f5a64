// The claim of an engine's input folder for this service instance, with
// its events: shared by the hot folder and the capture engines.
#ifndef TOL_ENGINES_COMMON_INPUTCLAIM_H
#define TOL_ENGINES_COMMON_INPUTCLAIM_H

#include <wx/string.h>

#include <string>

#include "engines/base/common/FolderCheck.h"
#include "util/InputRootLock.h"

class TollomarCore;

using ClaimEvent = Tollomar::FolderEvent;

// The shared claims folder: the environment's TOLLOMAR_CLAIMS_DIR, else
// InputRootLock::kDefaultSharedFolder.
std::string SharedClaimsFolder();

// Claims `folder` with `lock` in the shared claims folder. Another
// instance holds the folder, or a tree that lies inside it or that it lies
// inside: an ERROR naming the folder (and that tree), the core is told of
// the conflict, false. The folder cannot be opened, or the shared claims
// folder exists but cannot be used: an ERROR, false. The shared claims
// folder does not exist: claimed among the user's own instances, an ERROR
// that says so and how to make the folder, true. No claim can be had at
// all (no claims folder of the user, no locks): a WARNING, true.
// Life-cycle thread.
bool ClaimInputFolder(Tollomar::InputRootLock& lock, const wxString& folder, TollomarCore* core,
                      const ClaimEvent& event);

#endif
