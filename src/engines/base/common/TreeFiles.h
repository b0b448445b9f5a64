// File steps in the output, error and backup trees that the hot folder and
// the capture engines share: setting an earlier file in an error tree
// aside, sweeping the atomic writer's stale temporaries. FolderOf, the
// folder part of a path, is util's (FileIdentity.h).
//
// Writes go through Tollomar::CurrentFileSystem(), so tests can break
// them. Stateless; any thread.
#ifndef TOL_ENGINES_COMMON_TREEFILES_H
#define TOL_ENGINES_COMMON_TREEFILES_H

#include <wx/string.h>

#include <functional>
#include <string>

#include "util/FileIdentity.h"
#include "util/TreeFolder.h"

namespace Tollomar {

// Renames a file at `path` to a dated name beside it that no file has
// ("<stem>.<yyyymmdd-hhmmss>[-n].<ext>"), never replacing one, in its
// folder opened below the tree of `trees` that holds it (TreeFolder). True
// when nothing is at `path` (any more), with the new name in `keptAs`
// (when given) if there was something; false when it stays there (or its
// folder is outside the trees or no longer the one configured).
bool SetAside(const PlacementTrees& trees, const wxString& path, wxString* keptAs = nullptr);

// Removes the atomic writer's temporaries left by an interrupted run in a
// folder of a configured tree as opened (TreeFolder): regular files of
// that name that are the service's own (IsOwnFile), only of names that
// begin with `prefix`; the listing and the removals are relative to its
// descriptor, and a removal is made only while the folder is still at its
// place (TreeFolder::RemoveIfSame).
void SweepTemporaries(TreeFolder& folder, const std::string& prefix = std::string());
// The same in `folder` opened below the tree of `trees` that holds it;
// nothing when the folder cannot be opened so.
void SweepTemporaries(const PlacementTrees& trees, const wxString& folder, const std::string& prefix = std::string());
// The same in every folder of every tree of `trees`, at any depth up to
// 64 levels: each opened from its root without following a link (no
// link is entered, a folder is swept once however many roots hold it).
// A temporary that its writer still holds stays
// (AtomicFile::IsStaleTemporaryAt). For a start, before any worker.
// `stopped`, when given, is asked before each folder: once it is true the
// sweep ends there. False when it ended so.
bool SweepTrees(const PlacementTrees& trees, const std::function<bool()>& stopped = nullptr);

}  // namespace Tollomar

#endif
