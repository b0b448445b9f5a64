/*
 * Places, removes, checks and lists the files of capture batches, going by what a file is (its
 * FileIdentity) as well as by its path. A placement has two halves: the source is opened in its
 * folder below a configured tree, then the open file is moved into a target folder opened the same
 * way, and PlacementOf turns the outcome into what callers see. Callers that already hold an open
 * file enter at the second half. The path checks and the listings work without the trees; the
 * listings are sorted, so their order does not depend on the directory's.
 */
#include "engines/Capture/CaptureFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>

#include <wx/arrstr.h>

#include "engines/base/common/FileSearch.h"
#include "logging/LogText.h"
#include "util/AtomicFile.h"
#include "util/BeneathPath.h"
#include "util/FileSystem.h"
#include "util/Logging.h"
#include "util/UniqueFd.h"

namespace CaptureFiles {

namespace {

log4cxx::LoggerPtr logger = Tollomar::GetClassLogger("CaptureFiles");

}  // namespace

FileIdentity EntryOf(const Tollomar::PlacementTrees& trees, const wxString& path) {
  Tollomar::TreeFolder folder;
  std::string name;
  if (trees.OpenFolderOf(path, &folder, &name) != Tollomar::TreeFolder::Status::Opened) return FileIdentity();
  return folder.Entry(name);
}

Tollomar::OpenedFile::OpenResult OpenInTree(const Tollomar::PlacementTrees& trees, const wxString& path,
                                            const FileIdentity& expected, Tollomar::OpenedFile* file) {
  using Tollomar::OpenedFile;
  Tollomar::TreeFolder folder;
  std::string name;
  const Tollomar::TreeFolder::Status status = trees.OpenFolderOf(path, &folder, &name);
  // A missing folder means the file is gone too, which a caller may treat as settled; a folder
  // that is there but cannot be opened below its tree says nothing about the file, hence Failed.
  if (status == Tollomar::TreeFolder::Status::Missing) return OpenedFile::OpenResult::Gone;
  if (status != Tollomar::TreeFolder::Status::Opened) return OpenedFile::OpenResult::Failed;
  return file->Open(folder.fd(), "", name, expected, false, folder.OwnFiles());
}

Placement PlaceOpened(const Tollomar::PlacementTrees& trees, Tollomar::OpenedFile& file, const wxString& to,
                      bool errorTree, const Tollomar::StopToken& stop, Tollomar::TreeFolder::Status* status) {
  using Tollomar::OpenedFile;
  Tollomar::TreeFolder folder;
  std::string name;
  const Tollomar::TreeFolder::Status opened = trees.OpenFolderOf(to, &folder, &name);
  // Set before the check, so the caller gets the reason with NotPlaced. NotPlaced together with
  // Opened means the folder was usable and a later step failed.
  if (status != nullptr) *status = opened;
  if (opened != Tollomar::TreeFolder::Status::Opened) {
    LOG4CXX_ERROR(logger, "Not placed, the folder is not the configured one: " << Tollomar::Logging::EscapedUtf8(to));
    return Placement::NotPlaced;
  }
  // Must come before the move: MoveTo is told below not to replace in an error tree. When setting
  // aside fails, the source has not been touched yet.
  if (errorTree && !folder.SetAside(name)) return Placement::NotPlaced;
  FileIdentity placed;
  bool kept = false;
  const OpenedFile::Outcome outcome = file.MoveTo(folder, name, !errorTree, stop, &placed, &kept);
  const Placement placement = PlacementOf(outcome, kept);
  if (placement == Placement::NotPlaced)
    LOG4CXX_DEBUG(logger, "Not placed (" << file.error() << "): " << Tollomar::Logging::EscapedUtf8(to));
  return placement;
}

Placement PlacementOf(Tollomar::OpenedFile::Outcome outcome, bool kept) {
  switch (outcome) {
    case Tollomar::OpenedFile::Outcome::Done:
      return kept ? Placement::PlacedSourceKept : Placement::Moved;
    case Tollomar::OpenedFile::Outcome::Changed:
      return Placement::Changed;
    case Tollomar::OpenedFile::Outcome::Failed:
      break;
  }
  return Placement::NotPlaced;
}

Placement PlaceFile(const Tollomar::PlacementTrees& trees, const wxString& from, const wxString& to,
                    bool errorTree, const Tollomar::StopToken& stop) {
  Tollomar::OpenedFile file;
  // Gone and Failed both end as NotPlaced here; a caller that must tell them apart uses OpenInTree
  // and PlaceOpened itself.
  if (OpenInTree(trees, from, FileIdentity(), &file) != Tollomar::OpenedFile::OpenResult::Opened)
    return Placement::NotPlaced;
  return PlaceOpened(trees, file, to, errorTree, stop);
}

bool RemoveIfNew(const Tollomar::PlacementTrees& trees, const wxString& path, const FileIdentity& before,
                 const std::vector<FileIdentity>& kept) {
  Tollomar::TreeFolder folder;
  std::string name;
  if (trees.OpenFolderOf(path, &folder, &name) != Tollomar::TreeFolder::Status::Opened) return false;
  const FileIdentity now = folder.Entry(name);
  // Same is stricter than SameFile: a file rewritten in place keeps its inode but no longer
  // matches `before`, so it goes, while a `kept` file stays even if its content changed. A
  // `before` that did not exist makes a regular file here count as new.
  if (!now.regular || now.Same(before)) return false;
  for (const FileIdentity& keep : kept)
    if (now.SameFile(keep)) return false;
  LOG4CXX_DEBUG(logger, "Removing what an attempt wrote: " << Tollomar::Logging::EscapedUtf8(path));
  // Only the file looked at: one renamed there since stays.
  return folder.RemoveIfSame(name, now) && !folder.Entry(name).exists;
}

bool SameFile(const wxString& a, const wxString& b) {
  const FileIdentity first = FileIdentity::Of(a);
  const FileIdentity second = FileIdentity::Of(b);
  // Without the two exists tests, missing paths would be compared by whatever numbers an empty
  // identity holds.
  return first.exists && second.exists && first.device == second.device && first.inode == second.inode;
}

bool LiesBelow(const wxString& folder, const wxString& path) {
  wxString below;
  // A trailing "/" names no file.
  if (path.EndsWith("/") || !Tollomar::RelativeBelow(folder, path, &below) || below.empty()) return false;
  wxString walked = folder;
  while (walked.EndsWith("/")) walked.RemoveLast();
  // The '\0' turns off wxSplit's escape character, a backslash by default, so a backslash in a
  // name stays part of it and hides no "/".
  const wxArrayString parts = wxSplit(below, '/', '\0');
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!IsPlainFileName(parts[i])) return false;
    walked += "/" + parts[i];
    const FileIdentity entry = FileIdentity::Of(walked);
    // A part that does not exist yet is no refusal, but the names after it must still be plain.
    if (!entry.exists) continue;
    if (!entry.regular && !entry.directory) return false;  // a link, FIFO, device
    if (i + 1 < parts.size() && !entry.directory) return false;
  }
  return true;
}

std::vector<wxString> ListFiles(const wxString& folder, const wxString& suffix, int rootFd,
                                FileSearch::Observer* observer) {
  FileSearch search;
  search.SetRoot(rootFd, folder);
  search.SetObserver(observer);
  std::unique_ptr<wxArrayString> files(search.GetFiles(folder, 0, nullptr, nullptr));
  std::vector<wxString> names;
  for (const wxString& name : *files)
    if (name.EndsWith(suffix)) names.push_back(name);
  // Plain case-sensitive string order, not numeric: "b10.idx" comes before "b2.idx".
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::pair<wxString, FileIdentity>> ListNotRegular(const wxString& folder, const wxString& suffix,
                                                              int rootFd) {
  std::vector<std::pair<wxString, FileIdentity>> found;
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  // A descriptor of our own even when the caller gave one: closedir below closes it, and the
  // caller's must stay open.
  Tollomar::UniqueFd fd(rootFd >= 0
                            ? fs->OpenFolderAgain(rootFd, Tollomar::ReadOpen::Folder)
                            : fs->OpenForReading(PathBytes(folder).c_str(), Tollomar::ReadOpen::Folder));
  DIR* dir = fd.ok() ? fdopendir(fd.get()) : nullptr;
  if (dir == nullptr) return found;
  // Given up only now that the DIR owns the descriptor; had fdopendir failed, UniqueFd would still
  // close it.
  fd.Release();
  while (struct dirent* entry = readdir(dir)) {
    // d_type is a first filter only: some file systems report DT_UNKNOWN, which passes here and is
    // decided by the identity below.
    if (entry->d_name[0] == '.' || entry->d_type == DT_REG || entry->d_type == DT_DIR) continue;
    const wxString name(entry->d_name, wxConvFile);
    if (name.empty() || !name.EndsWith(suffix)) continue;
    const FileIdentity identity = FileIdentity::At(dirfd(dir), entry->d_name);
    // The entry may have vanished or been replaced by a regular file since readdir returned it.
    if (!identity.exists || identity.regular || identity.directory) continue;
    found.emplace_back(folder + "/" + name, identity);
  }
  closedir(dir);
  std::sort(found.begin(), found.end(),
            [](const std::pair<wxString, FileIdentity>& a, const std::pair<wxString, FileIdentity>& b) {
              return a.first < b.first;
            });
  return found;
}

}  // namespace CaptureFiles
