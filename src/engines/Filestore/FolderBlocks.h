// The hot folder's blocked folders: a folder under transfer (".upload" in
// it or a folder above it in the input tree, ".download" / ".downlad" in
// the corresponding folder of the output tree or above it) is left alone
// by the scan, and each block is told once when it begins (event 10169)
// and once when it ends (10170, with the time it began).
//
// Ownership: the engine (FilestoreEngine) holds one. It owns its list of
// DirectoryLock records (a wxList without content deletion): Unlock
// deletes each record it takes out, the destructor the rest. At most one
// record per folder path (paths compared exactly); no limit on the count.
// The list lives as long as the engine: stopping or restarting the
// worker leaves it as it is.
//
// Errors: nothing fails; a semaphore that cannot be looked at counts as
// absent (FileUtility).
//
// Threads: the hot folder's worker thread only, one pass at a time.
#ifndef TOL_ENGINES_FILESTORE_FOLDERBLOCKS_H
#define TOL_ENGINES_FILESTORE_FOLDERBLOCKS_H

#include <wx/list.h>
#include <wx/string.h>

#include <functional>

class FolderBlocks {
 public:
  // Raises an event as the engine does.
  using EventSink =
      std::function<void(int severity, int module, const wxString& file, const wxString& message)>;

  explicit FolderBlocks(EventSink event);
  ~FolderBlocks();
  FolderBlocks(const FolderBlocks&) = delete;
  FolderBlocks& operator=(const FolderBlocks&) = delete;

  // Whether `folder` is blocked in this pass, looking at every level from
  // the roots `input` and `output` down to it (the roots alone for a
  // folder outside the input tree); a new block is recorded and told, an
  // ended one dropped and told.
  bool Check(const wxString& input, const wxString& output, const wxString& folder);
  // Whether the list holds a record of `folder`; no effect.
  bool IsLocked(const wxString& folder) const;
  // Records `folder` blocked from now (event 10169).
  void Lock(const wxString& folder);
  // Takes every record of `folder` out, each told (event 10170).
  void Unlock(const wxString& folder);
  // Event 10171; nothing calls it.
  void ReportEngineBlocked();

 private:
  EventSink m_event;
  wxList m_locks;
};

#endif
