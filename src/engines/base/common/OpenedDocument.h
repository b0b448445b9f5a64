// The document of one signing road, held open: opened once without
// following a link (OpenedFile below a folder descriptor), read by the road
// through that descriptor only (the task's content holds it; its name is
// never opened again), and asked before the result is placed whether the
// folder's entry still names it unchanged. Used by the engines that
// are told a document by name (NETWORK, the database task queues).
//
// Its folder is the folder checked: results go there only while it is
// still reached at its path from the root it was opened below, without a
// link (OpenFolder), and a result that takes the document's own name
// replaces it only while the entry still names it unchanged (ReplaceWith).
//
// OpenedDocuments holds the documents of the roads in progress by task (a
// Scope per road): the engine base asks it whether the source is unchanged
// and where a task's result goes.
//
// Ownership: an OpenedDocument owns its descriptors (the task's content
// shares the document's); the registry borrows task and document for the
// lifetime of a Scope. Threads: an OpenedDocument belongs to one road's thread; the
// registry is locked and may be used by several roads at once.
#ifndef TOL_ENGINES_COMMON_OPENEDDOCUMENT_H
#define TOL_ENGINES_COMMON_OPENEDDOCUMENT_H

#include <wx/string.h>

#include <map>
#include <mutex>
#include <string>

#include "util/OpenedFile.h"
#include "util/ServiceFiles.h"
#include "util/TreeFolder.h"

class CTaskDescriptor;
class TaskDocumentDescriptor;

class OpenedDocument {
 public:
  using Result = Tollomar::OpenedFile::OpenResult;

  OpenedDocument() = default;
  OpenedDocument(const OpenedDocument&) = delete;
  OpenedDocument& operator=(const OpenedDocument&) = delete;

  // Opens `relative` ("name" or "a/b/name") below `folder`. The folder is
  // opened as configured; nothing below it is reached through a link, and
  // ".." or a leading "/" is Gone. A file of the service's own (of the
  // engine's set `own`, of every published set, or held open by the
  // process: OpenForReading) is never opened: Own, file().error() EPERM.
  Result Open(const wxString& folder, const wxString& relative, const Tollomar::ServiceFiles& own);
  // The path of the document's folder: `folder` of Open with the levels of
  // `relative` before the name.
  const wxString& folder() const { return folderPath_; }
  // Opens the document's folder again through `trees` (from the root that
  // holds folder()): Replaced when a link or another folder stands there
  // now.
  Tollomar::TreeFolder::Status OpenFolder(const Tollomar::PlacementTrees& trees,
                                          Tollomar::TreeFolder* opened) const;
  // OpenedFile::ReplaceWith; Changed is remembered as WasChanged.
  Tollomar::OpenedFile::Outcome ReplaceWith(const Tollomar::TreeFolder& folder, Tollomar::WriteFolder fromFolder, const std::string& from,
                                            const Tollomar::StopToken& stop, FileIdentity* placed);
  // Makes the road read the opened file: the task's content holds it.
  // False when it cannot be held. REQUIRES: Open gave Opened.
  bool Attach(TaskDocumentDescriptor* document);
  // Whether the entry still names the opened file unchanged; a "no" is
  // remembered.
  bool Unchanged();
  bool WasChanged() const { return changed_; }

  Tollomar::OpenedFile& file() { return file_; }

 private:
  Tollomar::OpenedFile file_;
  wxString folderPath_;
  bool changed_ = false;
};

class OpenedDocuments {
 public:
  // Registers the document of `task` while it lives.
  class Scope {
   public:
    Scope(OpenedDocuments& registry, const CTaskDescriptor* task, OpenedDocument* document);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    OpenedDocuments& registry_;
    const CTaskDescriptor* task_;
  };

  // The registered document's Unchanged; true for a task without one.
  bool Unchanged(const CTaskDescriptor* task);
  // The document registered for `task`; null when none is. It belongs to
  // the road of that task.
  OpenedDocument* Find(const CTaskDescriptor* task);

 private:
  std::mutex mutex_;
  std::map<const CTaskDescriptor*, OpenedDocument*> documents_;
};

#endif
