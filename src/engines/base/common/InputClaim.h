// The claim of an engine's input folder for this service instance, with
// its events: shared by the hot folder and the capture engines.
#ifndef TOL_ENGINES_COMMON_INPUTCLAIM_H
#define TOL_ENGINES_COMMON_INPUTCLAIM_H

#include <wx/string.h>

#include "engines/base/common/FolderCheck.h"
#include "util/InputRootLock.h"

class TollomarCore;

using ClaimEvent = Tollomar::FolderEvent;

// Claims `folder` with `lock`. Another instance holds the folder, or a
// tree that lies inside it or that it lies inside: an ERROR naming the
// folder (and that tree), the core is told of the conflict, false. The
// folder cannot be opened: an ERROR, false. No claim can be had (no
// claims folder, no locks): a WARNING, true. Life-cycle thread.
bool ClaimInputFolder(Tollomar::InputRootLock& lock, const wxString& folder, TollomarCore* core,
                      const ClaimEvent& event);

#endif
