/*
 * Moves files that stand at given paths to dated names in the same folder, and later brings them
 * back or removes them. Plan fills entries_ with both names and the file's identity; SetAside
 * renames and marks what it moved; PutBack or Settle then works through the marked entries and
 * empties the list. The identity is compared before each step, so a different file found under a
 * name is left alone. The static PutBack needs no mark: it goes by what stands under the dated
 * name, which lets it work from recorded entries and run again.
 */
#include "util/EarlierFiles.h"

#include <errno.h>
#include <wx/datetime.h>

#include <string>

#include "logging/LogText.h"
#include "util/Limits.h"
#include "util/Logging.h"

namespace Tollomar {

namespace {

log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = GetClassLogger("EarlierFiles");
  return logger;
}

// The folder of `entry` (path and aside lie in it) and both names.
bool OpenEntry(const PlacementTrees& trees, const EarlierFiles::Entry& entry, TreeFolder* folder,
               std::string* name, std::string* aside) {
  // The renames work within one open folder, so an entry whose two paths name different folders is
  // refused, even when the folder of `path` opens.
  wxString asideFolder;
  if (!SplitFolderPath(entry.aside, &asideFolder, aside)) return false;
  if (trees.OpenFolderOf(entry.path, folder, name) != TreeFolder::Status::Opened) return false;
  return asideFolder == folder->path();
}

// Puts `entry` back in the folder it was set aside in. True when it is
// back (or was never moved).
bool PutBackHeld(const EarlierFiles::Entry& entry) {
  const std::string name = PathBytes(entry.path.AfterLast('/'));
  const std::string aside = PathBytes(entry.aside.AfterLast('/'));
  // Looked up through the held folder's descriptor, not through entry.path, of which only the last
  // part is used here.
  const FileIdentity kept = FileIdentity::At(entry.folder.fd(), aside.c_str());
  // Nothing under the dated name, or another file there, leaves nothing to bring back and counts
  // as success. An entry without a recorded identity skips the comparison.
  if (!kept.exists || (entry.file.exists && !kept.SameFile(entry.file))) return true;
  if (!entry.folder.RenameBack(aside, name, kept)) return false;
  LOG4CXX_INFO(Logger(), "An earlier file is back under its name: " << Logging::EscapedUtf8(entry.path));
  return true;
}

}  // namespace

bool EarlierFiles::Plan(const PlacementTrees& trees, const std::vector<wxString>& paths) {
  return Plan(trees, paths, nullptr, nullptr);
}

bool EarlierFiles::Plan(const PlacementTrees& trees, const std::vector<wxString>& paths,
                        const std::function<bool(const wxString&)>& keep, std::vector<wxString>* left) {
  entries_.clear();
  // Made for the first earlier file found: mostly none is.
  std::string stamp;
  // One place that fails does not end the planning: the rest are still planned, and the result
  // tells of the failure.
  bool ok = true;
  // A document's places mostly share one folder: opened once for them.
  TreeFolder folder;
  wxString opened;
  TreeFolder::Status status = TreeFolder::Status::Missing;
  for (const wxString& path : paths) {
    bool planned = false;
    // A path given twice gets one entry; a second would plan another dated name for the same file.
    for (const Entry& entry : entries_) planned = planned || entry.path == path;
    if (planned) continue;
    wxString folderPath;
    std::string name;
    if (!SplitFolderPath(path, &folderPath, &name)) {
      ok = false;
      continue;
    }
    // Opened again when the path differs or the last try left no open folder. Otherwise `status`
    // still belongs to this folder.
    if (folderPath != opened || !folder.ok()) {
      status = trees.OpenFolder(folderPath, &folder);
      opened = folderPath;
    }
    if (status == TreeFolder::Status::Missing) continue;  // nothing stands there
    if (status != TreeFolder::Status::Opened) {
      ok = false;
      continue;
    }
    const FileIdentity earlier = folder.Entry(name);
    if (!earlier.regular) continue;
    if (keep && !keep(path)) {
      if (left != nullptr) left->push_back(path);
      continue;
    }
    // One stamp serves the whole plan, so files set aside together carry the same time even if the
    // clock moves on during the loop.
    if (stamp.empty()) stamp = wxDateTime::Now().Format("%Y%m%d-%H%M%S").utf8_str();
    // Counts up until a dated name is free. When the attempts run out or the name grows too long,
    // the place stays unplanned and the result is false.
    for (int n = 0; n < Tollomar::Limits::kMaxDatedNameAttempts; ++n) {
      const std::string aside = TreeFolder::DatedName(name, stamp, n);
      if (aside.size() > Tollomar::Limits::kMaxFileNameBytes) break;
      bool taken = folder.Entry(aside).exists;
      // Nothing is renamed yet, so the folder does not show names already given out in this plan;
      // they are checked here.
      for (const Entry& entry : entries_) taken = taken || entry.aside == folder.PathOf(aside);
      if (taken) continue;
      Entry entry;
      entry.path = path;
      entry.aside = folder.PathOf(aside);
      entry.file = earlier;
      entries_.push_back(entry);
      planned = true;
      break;
    }
    if (!planned) ok = false;
  }
  return ok;
}

bool EarlierFiles::SetAside(const PlacementTrees& trees) {
  for (Entry& entry : entries_) {
    TreeFolder folder;
    std::string name, aside;
    if (!OpenEntry(trees, entry, &folder, &name, &aside)) {
      // Brings back the entries moved so far. It also empties entries_, so the loop has to end
      // here: `entry` no longer refers to anything.
      PutBack(trees);
      return false;
    }
    // Only the file planned for: one that took its place since is left.
    if (!folder.Entry(name).SameFile(entry.file)) continue;
    if (!folder.Rename(name, aside, false)) {
      // The file went away between the check and the rename, so there is nothing to set aside and
      // the attempt can go on.
      if (folder.error() == ENOENT) continue;
      LOG4CXX_ERROR(Logger(), "An earlier file cannot be renamed aside: " << Logging::EscapedUtf8(entry.path));
      PutBack(trees);
      return false;
    }
    // Marked right after the rename, so that a failure at a later entry brings this one back too.
    entry.moved = true;
    entry.folder = HeldFolder::Of(folder);
    folder.Sync();
    LOG4CXX_INFO(Logger(), "An earlier file is kept as " << Logging::EscapedUtf8(entry.aside));
  }
  return true;
}

bool EarlierFiles::PutBack(const PlacementTrees& trees, std::vector<Entry>* staying) {
  std::vector<Entry> moved;
  // Entries that were planned but not renamed are dropped here; their files still stand where they
  // were.
  for (const Entry& entry : entries_)
    if (entry.moved) moved.push_back(entry);
  const bool ok = PutBack(trees, moved, staying);
  // A second call finds no entries and returns true.
  entries_.clear();
  return ok;
}

bool EarlierFiles::PutBack(const PlacementTrees& trees, const std::vector<Entry>& entries,
                           std::vector<Entry>* staying) {
  bool ok = true;
  const auto stays = [&](const Entry& entry) {
    ok = false;
    if (staying != nullptr) staying->push_back(entry);
  };
  for (const Entry& entry : entries) {
    // Set for entries that SetAside moved in this process. Entries rebuilt from a record have no
    // held folder and are reached by path below.
    if (entry.folder) {
      if (PutBackHeld(entry)) continue;
      stays(entry);
      LOG4CXX_ERROR(Logger(), "An earlier file stays under " << Logging::EscapedUtf8(entry.aside)
                                                              << ": its name is taken or cannot be written");
      continue;
    }
    TreeFolder folder;
    std::string name, aside;
    // Without the folder it cannot be told whether the file is back, so the entry is reported as
    // staying.
    if (!OpenEntry(trees, entry, &folder, &name, &aside)) {
      stays(entry);
      continue;
    }
    const FileIdentity kept = folder.Entry(aside);
    // Already back (a repeated recovery), or never moved.
    if (!kept.exists) continue;
    // Another file now holds the dated name, so it is not moved. Without a recorded identity,
    // whatever stands there is taken back.
    if (entry.file.exists && !kept.SameFile(entry.file)) continue;
    // Never over what holds the name now.
    if (folder.Rename(aside, name, false)) {
      folder.Sync();
      LOG4CXX_INFO(Logger(), "An earlier file is back under its name: " << Logging::EscapedUtf8(entry.path));
      continue;
    }
    stays(entry);
    LOG4CXX_ERROR(Logger(), "An earlier file stays under " << Logging::EscapedUtf8(entry.aside)
                                                            << ": its name is taken or cannot be written");
  }
  return ok;
}

bool EarlierFiles::Settle(const PlacementTrees& trees, const std::function<bool(const wxString& path)>& replaced,
                          std::vector<Entry>* staying) {
  std::vector<Entry> back;
  for (const Entry& entry : entries_) {
    if (!entry.moved) continue;
    // Asked only for entries that were moved. A yes leads to removal of the earlier file, so
    // `replaced` must be sure that the new one is in place.
    if (!replaced(entry.path)) {
      back.push_back(entry);
      continue;
    }
    TreeFolder folder;
    std::string name, aside;
    if (entry.folder)
      entry.folder.RemoveIfSame(PathBytes(entry.aside.AfterLast('/')), entry.file);
    else if (OpenEntry(trees, entry, &folder, &name, &aside))
      folder.RemoveIfSame(aside, entry.file);
  }
  // `back` holds copies, held folders included, so the list can be emptied before they are put
  // back.
  entries_.clear();
  return PutBack(trees, back, staying);
}

}  // namespace Tollomar
