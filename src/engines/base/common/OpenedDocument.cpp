/*
 * Holds one input document open so that later steps work on the file first opened, not on whatever
 * its path names by then. Open comes first; the other methods work on the file and folder it
 * leaves in file_. OpenedDocuments lets code that knows only the task find the document, for as
 * long as a Scope registers it.
 */
#include "engines/base/common/OpenedDocument.h"

#include <fcntl.h>

#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/HeldFile.h"
#include "util/UniqueFd.h"

OpenedDocument::Result OpenedDocument::Open(const wxString& folder, const wxString& relative,
                                            const Tollomar::ServiceFiles& own) {
  const std::string path = PathBytes(relative);
  // "a/b/x.pdf" gives below "a/b" and name "x.pdf"; "x.pdf" alone leaves below empty.
  const std::string::size_type slash = path.rfind('/');
  const std::string below = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  Tollomar::UniqueFd root(
      Tollomar::CurrentFileSystem()->OpenForReading(PathBytes(folder).c_str(), Tollomar::ReadOpen::Folder));
  if (!root.ok() || path.empty()) return Result::Gone;
  folderPath_ = folder;
  while (folderPath_.length() > 1 && folderPath_.EndsWith("/")) folderPath_.RemoveLast();
  // Trailing slashes are gone except for the root itself, so "/in//" with "a" gives "/in/a", and
  // "/" gives "/a".
  if (!below.empty()) folderPath_ += (folderPath_ == "/" ? "" : "/") + wxString(below.c_str(), wxConvFile);
  return file_.Open(root.get(), below, name, FileIdentity(), false, own);
}

Tollomar::TreeFolder::Status OpenedDocument::OpenFolder(const Tollomar::PlacementTrees& trees,
                                                        Tollomar::TreeFolder* opened) const {
  if (!file_.ok()) return Tollomar::TreeFolder::Status::Failed;
  // Passes the identity of the folder held open along with its path, since the path alone may name
  // another folder by now.
  return trees.OpenFolder(folderPath_, opened, false, FileIdentity::OfFd(file_.folderFd()));
}

Tollomar::OpenedFile::Outcome OpenedDocument::ReplaceWith(const Tollomar::TreeFolder& folder, Tollomar::WriteFolder fromFolder,
                                                          const std::string& from,
                                                          const Tollomar::StopToken& stop,
                                                          FileIdentity* placed) {
  const Tollomar::OpenedFile::Outcome outcome = file_.ReplaceWith(folder, fromFolder, from, stop, placed);
  // Once set, changed_ is not cleared by a later successful check.
  if (outcome == Tollomar::OpenedFile::Outcome::Changed) changed_ = true;
  return outcome;
}

bool OpenedDocument::Attach(TaskDocumentDescriptor* document) {
  const Tollomar::HeldFile held = Tollomar::HeldFile::Of(file_.fd());
  if (!held.ok()) return false;
  document->setContent(held);
  return true;
}

bool OpenedDocument::Unchanged() {
  if (file_.Unchanged()) return true;
  changed_ = true;
  return false;
}

// Stores a bare pointer, so the document must outlive the Scope. A task has one entry: a second
// Scope for it would replace the first.
OpenedDocuments::Scope::Scope(OpenedDocuments& registry, const CTaskDescriptor* task,
                              OpenedDocument* document)
    : registry_(registry), task_(task) {
  std::lock_guard<std::mutex> lock(registry_.mutex_);
  registry_.documents_[task_] = document;
}

OpenedDocuments::Scope::~Scope() {
  std::lock_guard<std::mutex> lock(registry_.mutex_);
  registry_.documents_.erase(task_);
}

bool OpenedDocuments::Unchanged(const CTaskDescriptor* task) {
  // The document belongs to the road that asks.
  OpenedDocument* document = Find(task);
  // A task without a registered document counts as unchanged. The check runs after Find has
  // released the mutex.
  return document == nullptr || document->Unchanged();
}

OpenedDocument* OpenedDocuments::Find(const CTaskDescriptor* task) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = documents_.find(task);
  return found == documents_.end() ? nullptr : found->second;
}
