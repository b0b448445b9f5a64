// The file steps of the capture batch core: placing a file (a rename, or a
// whole copy and then removal of the source), placing into an error tree
// without replacing an earlier file there, removing what an attempt wrote,
// the check that a document lies below its folder without a link; the
// listing of the files that start batches. Setting aside, the sweep of
// stale temporaries and FolderOf are the shared ones (TreeFiles).
//
// All writes and removals go through Tollomar::CurrentFileSystem(), so
// tests can break them. Stateless; any thread.
#ifndef TOL_ENGINES_CAPTURE_CAPTUREFILES_H
#define TOL_ENGINES_CAPTURE_CAPTUREFILES_H

#include <wx/string.h>

#include <utility>
#include <vector>

#include "engines/base/common/FileSearch.h"
#include "engines/base/common/TreeFiles.h"
#include "util/FileIdentity.h"

namespace CaptureFiles {

enum class Placement {
  NotPlaced,
  // The source was not the file expected: nothing moved.
  Changed,
  // The file is at its target and gone from its source.
  Moved,
  // Copied to its target; the source could not be removed.
  PlacedSourceKept
};

// Renames `from` to `to` (replacing a file there); when that fails, copies
// it whole (atomically) and removes the source.
Placement PlaceFile(const wxString& from, const wxString& to);
// PlaceFile into an error tree. A file already at `to` is an earlier
// failed document's: it is set aside first (SetAside); when that fails
// nothing is placed.
Placement PlaceInErrorTree(const wxString& from, const wxString& to);
using Tollomar::SetAside;

// Removes the regular file at `path` when it is not the file `before`
// describes (new, or changed since). True when something was removed.
bool RemoveIfNew(const wxString& path, const FileIdentity& before);

// True when both paths name the same existing file (device and inode).
bool SameFile(const wxString& a, const wxString& b);

// True when `path` is `folder` + "/" + plain names, none of them a link
// and every one but the last a folder where it exists. `folder` itself may
// be reached through links (it is configured).
bool LiesBelow(const wxString& folder, const wxString& path);

// The regular files of `folder` whose names end in `suffix` (with case),
// hidden names left out, sorted by name; none when the folder cannot be
// read. Listed without following a link (FileSearch): from `rootFd` when
// it is the descriptor of `folder` (an input claim's), else by the path.
// What is left out although it is there (a folder that cannot be
// entered, a path too long) goes to `observer` when one is given.
std::vector<wxString> ListFiles(const wxString& folder, const wxString& suffix, int rootFd = -1,
                                FileSearch::Observer* observer = nullptr);
// The entries of `folder` whose names end in `suffix` that ListFiles
// leaves out for what they are (links, FIFOs, sockets, devices; folders
// are no such entries), each with its own identity (no link followed);
// hidden names left out. Listed like ListFiles.
std::vector<std::pair<wxString, FileIdentity>> ListNotRegular(const wxString& folder, const wxString& suffix,
                                                              int rootFd = -1);

using Tollomar::FolderOf;
using Tollomar::SweepTemporaries;

}  // namespace CaptureFiles

#endif
