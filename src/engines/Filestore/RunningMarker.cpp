/*
 * Gives a marker file its name only after the record of own entries has noted it, and takes it
 * away again by identity. Between Begin and End the open descriptor is the only hold on the file,
 * so resetting it is enough to discard a marker that was not linked. Remove is static and works
 * from the identity that End returned.
 */
#include "engines/Filestore/RunningMarker.h"

#include "util/Logging.h"
#include "util/OpenedFile.h"
#include "util/OwnEntries.h"
#include "util/TreeFolder.h"

namespace {

log4cxx::LoggerPtr RunningMarkerLog() {
  static log4cxx::LoggerPtr logger = Tollomar::GetClassLogger("FileStoreEngine");
  return logger;
}

}  // namespace

void RunningMarker::Begin(Tollomar::TreeFolder* root, Tollomar::OwnEntries* record) {
  root_ = root;
  // The root is stored before this return, so End can still run and judge the entry already
  // standing there.
  if (root->Entry(name_).exists || record == nullptr) return;
  unnamed_.Reset(root->OpenUnnamedIn(0644));
  if (!unnamed_.ok()) {
    LOG4CXX_DEBUG(RunningMarkerLog(),
                  "No running marker: the folder has no files of no name (" << root->error() << ")");
    return;
  }
  // A file without a name vanishes with its last descriptor, so a marker that could not be noted
  // leaves nothing behind.
  if (!record->Note(root->fd(), name_, unnamed_.get())) unnamed_.Reset();
}

FileIdentity RunningMarker::End(Tollomar::OwnEntries* record, bool synced) {
  const int folder = root_->fd();
  if (unnamed_.ok()) {
    // Linking alters the file's change time, so this identity, taken before it, may differ in that
    // from the file later. Remove therefore compares with SameFile.
    const FileIdentity file = FileIdentity::OfFd(unnamed_.get());
    const bool linked = synced && root_->LinkIn(unnamed_.get(), name_);
    unnamed_.Reset();
    if (linked) return file;
    // Never linked: the note names nothing.
    record->Forget(folder, name_);
  }
  // Reached when Begin made nothing or the link was not made; only the record decides whether an
  // entry of that name is ours.
  if (Tollomar::OwnEntries::Holding(folder, name_)) return FileIdentity::At(folder, name_);
  return FileIdentity();
}

void RunningMarker::Remove(int folder, const char* name, FileIdentity* marker, Tollomar::OwnEntries* record,
                           const Tollomar::ServiceFiles& own) {
  if (!marker->exists) return;
  Tollomar::OpenedFile file;
  const Tollomar::OpenedFile::OpenResult opened = file.Open(folder, "", name, FileIdentity(), false, own);
  // Not removed now (the open or the removal failed) while the name still
  // holds the marker: it stays known.
  const bool stays =
      (opened == Tollomar::OpenedFile::OpenResult::Opened
           ? file.identity().SameFile(*marker) && file.Remove() != Tollomar::OpenedFile::Outcome::Done
           : opened == Tollomar::OpenedFile::OpenResult::Failed) &&
      FileIdentity::At(folder, name).SameFile(*marker);
  if (stays) {
    LOG4CXX_WARN(RunningMarkerLog(),
                 "A running marker cannot be removed now (" << file.error() << "): " << name);
    return;
  }
  if (record != nullptr) record->Forget(folder, name);
  *marker = FileIdentity();
}
