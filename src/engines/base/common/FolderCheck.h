// Whether a folder that an engine lists, reads and writes can be used by
// the service, and if not, why; and the folder levels below an output,
// error or backup root that a document's path offset names.
//
// Any thread.
#ifndef TOL_ENGINES_COMMON_FOLDERCHECK_H
#define TOL_ENGINES_COMMON_FOLDERCHECK_H

#include <wx/string.h>

#include <functional>
#include <vector>

namespace Tollomar {

enum class FolderProblem {
  None,
  // Nothing of that name (or a part of the path is missing).
  Missing,
  // It exists, but is no folder (a link to a folder is one).
  NotAFolder,
  // The service's user may not list, read and write it, or reach it.
  NoAccess
};

// Checks `path` (file-system bytes) with the effective user and groups of
// the process.
FolderProblem CheckFolder(const char* path);

// Raises one event (severity, file, text).
using FolderEvent = std::function<void(int severity, const wxString& file, const wxString& message)>;

// A folder the running layout places documents in (an output, error or
// backup folder): only such a root has levels made below it.
class PlacementRoot {
 public:
  // The root at `path` (as configured) when a running layout places
  // documents there; else none, refused as a fault of the code that asked
  // (an ERROR; a build with assertions stops).
  static PlacementRoot Of(const wxString& path);
  bool ok() const { return ok_; }
  const wxString& path() const { return path_; }

 private:
  PlacementRoot(const wxString& path, bool ok) : path_(path), ok_(ok) {}
  wxString path_;
  bool ok_;
};

// The folders documents are placed in by the layout `owner` (a core)
// started with, in place of those before; none again after
// ForgetPlacementRoots(owner).
void NotePlacementRoots(const void* owner, const std::vector<wxString>& roots);
void ForgetPlacementRoots(const void* owner);

// Makes the folder levels that `offset` (a task descriptor's path offset:
// "" or ending in "/") names below `base`: every "/" closes a level, so
// "/a/b/" tests base, then makes base/a and base/a/b; a name without "/"
// is one level below base. Each level made: a SUCCESS event (10114); the
// first that cannot be made: an ERROR (10113), false. Callers whose
// threads make the same levels at once serialise the calls.
bool MakeOffsetLevels(const PlacementRoot& base, const wxString& offset, const FolderEvent& event);

}  // namespace Tollomar

#endif
