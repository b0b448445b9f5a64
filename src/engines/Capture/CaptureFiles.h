// The file steps of the capture batch core: the entry at a path of a
// configured tree, a file of one tree moved into another (a rename, or a
// whole copy and then removal of the source), placing into an error tree
// without replacing an earlier file there, removing what an attempt wrote,
// the check that a document lies below its folder without a link; the
// listing of the files that start batches. The sweep of stale
// temporaries and FolderOf are the shared ones (TreeFiles).
//
// Every placement and removal goes through a folder opened below the tree
// of `trees` that holds the path (TreeFolder, no link followed); a path no
// tree holds, or whose folder is a link or no folder, is never touched.
// File access goes through Tollomar::CurrentFileSystem(), so tests can
// break it. Stateless; any thread.
#ifndef TOL_ENGINES_CAPTURE_CAPTUREFILES_H
#define TOL_ENGINES_CAPTURE_CAPTUREFILES_H

#include <wx/string.h>

#include <utility>
#include <vector>

#include "engines/base/common/FileSearch.h"
#include "engines/base/common/TreeFiles.h"
#include "util/FileIdentity.h"
#include "util/OpenedFile.h"
#include "util/TreeFolder.h"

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

// The entry at `path` now (no link followed), in its folder opened below
// its tree; none when that folder cannot be opened so.
FileIdentity EntryOf(const Tollomar::PlacementTrees& trees, const wxString& path);
// Opens the file at `path` in its folder opened below its tree
// (OpenedFile::Open with `expected`); Gone when that folder is missing,
// Failed when it cannot be opened so.
Tollomar::OpenedFile::OpenResult OpenInTree(const Tollomar::PlacementTrees& trees, const wxString& path,
                                            const FileIdentity& expected, Tollomar::OpenedFile* file);
// Moves the opened file to `to`, in its folder opened below its tree, while
// the file's entry names it unchanged (OpenedFile::MoveTo). Into an error
// tree (`errorTree`) an earlier file at `to` is an earlier failed
// document's: it is set aside first, and nothing is replaced; otherwise a
// file at `to` is replaced. `status` (when given) tells why the target
// folder could not be used (Opened when it could). A copy (another file
// system) looks at `stop` between chunks: a stopped one is NotPlaced and
// leaves everything as it was.
Placement PlaceOpened(const Tollomar::PlacementTrees& trees, Tollomar::OpenedFile& file, const wxString& to,
                      bool errorTree, const Tollomar::StopToken& stop,
                      Tollomar::TreeFolder::Status* status = nullptr);
// The placement an OpenedFile::MoveTo outcome stands for (`kept`: the
// source stayed behind a copy).
Placement PlacementOf(Tollomar::OpenedFile::Outcome outcome, bool kept);
// Opens the file at `from` (OpenInTree) and places it (PlaceOpened).
Placement PlaceFile(const Tollomar::PlacementTrees& trees, const wxString& from, const wxString& to,
                    bool errorTree, const Tollomar::StopToken& stop);

// Removes the regular file at `path` when it is not the file `before`
// describes (new, or changed since) nor one of `kept` (device and inode).
// True when something was removed.
bool RemoveIfNew(const Tollomar::PlacementTrees& trees, const wxString& path, const FileIdentity& before,
                 const std::vector<FileIdentity>& kept = std::vector<FileIdentity>());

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
