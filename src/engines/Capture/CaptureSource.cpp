/*
 * Turns document paths into work done relative to one held folder descriptor. A path is first cut
 * by name into a folder part and an entry name; the folder part is then opened below that
 * descriptor, or through the tree for moves and removals. The caller takes a place with At and
 * hands it back later, when the freshly opened folder is compared with it. Open must have
 * succeeded first: until then Split fails, and with it the calls built on it.
 */
#include "engines/Capture/CaptureSource.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "util/BeneathPath.h"
#include "util/FileSystem.h"

using Tollomar::OpenedFile;
using Tollomar::UniqueFd;

// A failed open leaves the path and the own-file set filled in, but m_root stays not ok, and
// IsOpen goes by that alone. A null `own` is refused before the descriptor is opened, so an open
// source has a set to dereference.
bool CaptureSource::Open(const wxString& folder, std::shared_ptr<const Tollomar::ServiceFiles> own) {
  Close();
  m_rootPath = PathBytes(folder);
  m_rootName = folder;
  m_own = std::move(own);
  if (m_rootPath.empty() || !m_own) return false;
  m_tree.Add(folder);
  m_tree.SetServiceFiles(m_own);
  m_root.Reset(Tollomar::CurrentFileSystem()->OpenForReading(m_rootPath.c_str(), Tollomar::ReadOpen::Folder));
  return m_root.ok();
}

void CaptureSource::Close() {
  m_root.Reset();
  m_own.reset();
  m_tree.Clear();
  m_tree.SetServiceFiles(nullptr);
  m_rootPath.clear();
  m_rootName.clear();
}

// Compares names and touches no disk. With the input folder /in, /in/a/b.idx gives folder "a" and
// name "b.idx", and /in/b.idx gives an empty folder part. The outputs count only when it returns
// true.
bool CaptureSource::Split(const wxString& path, std::string* folder, std::string* name) const {
  std::string relative;
  if (!IsOpen() || !Tollomar::RelativeBelow(m_rootPath, PathBytes(path), &relative) || relative.empty())
    return false;
  const std::string::size_type slash = relative.rfind('/');
  *folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  *name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  // A path ending in a slash leaves an empty name, and "." or ".." would lead to a folder instead
  // of an entry in it.
  return !name->empty() && *name != "." && *name != "..";
}

bool CaptureSource::Holds(const wxString& path) const {
  std::string relative;
  return IsOpen() && Tollomar::RelativeBelow(m_rootPath, PathBytes(path), &relative);
}

UniqueFd CaptureSource::OpenFolder(const std::string& folder, const Place& recorded) const {
  UniqueFd fd(Tollomar::OpenBeneath(m_root.get(), folder, Tollomar::ReadOpen::Folder));
  // The identity is read from the open descriptor, so the folder compared is the very one the
  // caller goes on to use. A recorded folder that did not exist waives the comparison.
  if (fd.ok() && recorded.folder.exists && !FileIdentity::OfFd(fd.get()).SameFile(recorded.folder)) fd.Reset();
  return fd;
}

CaptureSource::Place CaptureSource::At(const wxString& path) const {
  Place place;
  std::string folder, name;
  if (!Split(path, &folder, &name)) return place;
  const UniqueFd fd(Tollomar::OpenBeneath(m_root.get(), folder, Tollomar::ReadOpen::Folder));
  if (!fd.ok()) return place;
  // Both identities come through one descriptor, so they belong together even when the path is
  // swapped meanwhile.
  place.folder = FileIdentity::OfFd(fd.get());
  place.document = FileIdentity::At(fd.get(), name.c_str());
  return place;
}

OpenedFile::OpenResult CaptureSource::OpenDocument(const wxString& path, const Place& recorded,
                                                   OpenedFile* opened) const {
  std::string folder, name;
  if (!Split(path, &folder, &name)) return OpenedFile::OpenResult::Gone;
  const OpenedFile::OpenResult result =
      opened->Open(m_root.get(), folder, name, recorded.document, false, *m_own);
  if (result != OpenedFile::OpenResult::Opened) return result;
  // The folder the batch found, not one put in its place since.
  if (recorded.folder.exists && !FileIdentity::OfFd(opened->folderFd()).SameFile(recorded.folder)) {
    // The document had to be opened before its folder could be compared, so it is closed again
    // here.
    opened->Close();
    return OpenedFile::OpenResult::Changed;
  }
  return result;
}

bool CaptureSource::IsServiceFile(const wxString& path) const {
  std::string folder, name;
  if (!Split(path, &folder, &name)) return false;
  const UniqueFd fd(Tollomar::OpenBeneath(m_root.get(), folder, Tollomar::ReadOpen::Folder));
  if (!fd.ok()) return false;
  Tollomar::NamedOpen result = Tollomar::NamedOpen::Failed;
  const UniqueFd file = Tollomar::OpenForReading(fd.get(), name, *m_own, &result);
  // Any other outcome, a failed open included, gives false.
  return result == Tollomar::NamedOpen::Own;
}

bool CaptureSource::OpenTreeFolder(const std::string& folder, const Place& recorded,
                                   Tollomar::TreeFolder* opened) const {
  if (!IsOpen()) return false;
  const wxString path = folder.empty() ? m_rootName : m_rootName + "/" + wxString(folder.c_str(), wxConvFile);
  return m_tree.OpenFolder(path, opened, false, recorded.folder) == Tollomar::TreeFolder::Status::Opened;
}

CaptureFiles::Placement CaptureSource::PlaceAt(OpenedFile& file, const wxString& path, const Place& recorded,
                                               const Tollomar::StopToken& stop, bool replace) const {
  using CaptureFiles::Placement;
  std::string folder, name;
  Tollomar::TreeFolder target;
  if (!Split(path, &folder, &name) || !OpenTreeFolder(folder, recorded, &target)) return Placement::NotPlaced;
  FileIdentity placed;
  bool kept = false;
  const OpenedFile::Outcome outcome = file.MoveTo(target, name, replace, stop, &placed, &kept);
  return CaptureFiles::PlacementOf(outcome, kept);
}

void CaptureSource::RestoreRemovals(const wxString& path, const Place& recorded) const {
  std::string folder, name;
  if (!Split(path, &folder, &name)) return;
  const UniqueFd fd = OpenFolder(folder, recorded);
  // closedir closes the descriptor given to fdopendir, while fd is still needed for the restoring,
  // so the listing gets a duplicate.
  const int listing = fd.ok() ? dup(fd.get()) : -1;
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    // fdopendir takes the descriptor over only when it succeeds.
    if (listing >= 0) close(listing);
    return;
  }
  while (struct dirent* entry = readdir(dir))
    if (OpenedFile::IsRemovalName(entry->d_name)) OpenedFile::RestoreRemoval(fd.get(), entry->d_name);
  closedir(dir);
}

bool CaptureSource::RemoveIfNew(const wxString& path, const Place& recorded, const FileIdentity& before,
                                const std::vector<FileIdentity>& kept) const {
  std::string folder, name;
  Tollomar::TreeFolder opened;
  if (!Split(path, &folder, &name) || !OpenTreeFolder(folder, recorded, &opened)) return false;
  const FileIdentity now = opened.Entry(name);
  if (!now.regular || now.Same(before)) return false;
  // Compared by SameFile, so a kept file stays even when its content has changed since.
  for (const FileIdentity& keep : kept)
    if (now.SameFile(keep)) return false;
  // The removal is given the identity checked above, so it applies to that file and not to a later
  // one of the same name.
  return opened.RemoveIfSame(name, now);
}
