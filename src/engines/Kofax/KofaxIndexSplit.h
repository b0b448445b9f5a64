// The split of one text-plus index file, all or nothing and safe against
// a kill at any point: the spool files of its complete batches, the index
// file rewritten to hold only its incomplete batches (or its removal), and
// what is appended to the index backup file and to the file of invalid
// records. The plan is a list of new files, appends and the fate of the
// index file.
//
// Prepare writes every new file completely (synced) under a temporary
// name in its target folder; no temporary matches "*.txt". Commit checks
// that the index file is still the file that was read, writes the commit
// record (the whole plan) into the spool folder, then appends (after
// cutting the target back to its length before, so a repeated append does
// not double), renames the new files into place, the index file's new
// content last (or removes the index file while it is the file read) once
// the folders of the new files are synced, syncs its folder and removes the
// record. A split whose record exists is completed by Complete, which
// first writes the record again (it is acted on only once it is on disk);
// every step looks at what is there and can run again. A record whose
// write's sync failed may be on disk: it is never undone (its temporaries
// stay), the split is Pending. Temporaries without a record belong to a
// split that never committed and are removed (SweepTemporaries).
//
// Every write, rename and removal goes through a folder opened below one
// of the four folders without following a link (TreeFolder); a record
// naming a file elsewhere is not completed.
//
// Only one split is in progress per spool folder (one record slot).
// Not thread-safe: the index processor thread alone uses it. File access
// goes through CurrentFileSystem().
#ifndef TOL_ENGINES_KOFAX_KOFAXINDEXSPLIT_H
#define TOL_ENGINES_KOFAX_KOFAXINDEXSPLIT_H

#include <sys/types.h>
#include <wx/string.h>

#include <memory>
#include <string>
#include <vector>

#include "util/FileIdentity.h"
#include "util/ServiceFiles.h"
#include "util/TreeFolder.h"

class KofaxIndexSplit {
 public:
  struct Folders {
    // The index source folder, the spool folder, the index backup folder
    // and the index error folder.
    wxString index;
    wxString spool;
    wxString backup;
    wxString error;
    // The engine's set of the service's files: nothing read or placed
    // through these folders is one of them (null: none known).
    std::shared_ptr<const Tollomar::ServiceFiles> own;
  };
  // A complete batch split off, for its event.
  struct Batch {
    wxString batchClass;
    wxString batchName;
    int size = 0;
  };
  enum class Result {
    Committed,
    // Nothing changed; the temporaries are gone.
    Abandoned,
    // The record is written but a step failed: Complete finishes it.
    Pending
  };
  enum class Pending { None, Loaded, Broken };

  explicit KofaxIndexSplit(const Folders& folders);

  // --- The plan (before Prepare) -------------------------------------------------
  // The index file (full path) as it was read, and the bytes read. Unless
  // the plan writes a new content to it, the commit removes it. Records
  // the capture product appends to it after the record is written (a
  // stop or kill may leave the split pending a while) are kept after the
  // new content; an index file it rewrote otherwise is left as it is.
  void SetIndex(const wxString& path, const FileIdentity& asRead, const std::string& content);
  // Adds `bytes` to the new file to be put at `target` (full path); every
  // Write to one target goes into one file, in call order.
  void Write(const wxString& target, const std::string& bytes);
  // Adds `bytes` to what is appended to `target` (full path), likewise.
  void Append(const wxString& target, const std::string& bytes);
  // A complete batch split off, for its event.
  void AddBatch(const Batch& batch) { m_batches.push_back(batch); }
  void SetInvalidCount(int count) { m_invalidCount = count; }

  // Writes every temporary. False when one could not be written: the
  // split is abandoned (nothing of it left).
  bool Prepare();
  // REQUIRES: Prepare() gave true.
  Result Commit();
  // Removes the temporaries of a split that is not committed.
  void Abandon();

  // --- A split an earlier pass or run left ----------------------------------------
  // Loads the record of the spool folder. Broken: it cannot be read, or is
  // no file of the service user's own (IsOwnFile), and was renamed aside
  // (`keptAs`).
  Pending LoadPending(wxString* keptAs);
  // Writes the loaded record again (on disk, or false), completes the split
  // and removes its record; false when a step failed (the record stays).
  bool Complete();

  wxString IndexPath() const { return m_indexPath; }
  const std::vector<Batch>& Batches() const { return m_batches; }
  int InvalidCount() const { return m_invalidCount; }

  // Removes, from the four folders, the temporaries of splits that never
  // committed (and the writer's temporaries of them): files of those names
  // that are the service's own (IsOwnFile); the capture product's
  // files in the index folder are never taken for them.
  static void SweepTemporaries(const Folders& folders);
  // The four folders as the trees every write, rename and removal of a
  // split goes through (TreeFolder: no link followed below them).
  static Tollomar::PlacementTrees TreesOf(const Folders& folders);
  // A name this class gives its temporaries.
  static bool IsTemporaryName(const wxString& name);
  // The record's name in the spool folder.
  static const char kRecordName[];

 private:
  struct NewFile {
    wxString temp;
    wxString target;
    std::string bytes;
  };
  struct Addition {
    wxString temp;
    wxString target;
    off_t before = 0;
    std::string bytes;
  };

  wxString RecordPath() const;
  // Writes the record (Format) into the spool folder.
  Tollomar::RecordWrite WriteRecord(bool replace);
  // Completes the split of a record on disk and removes the record.
  bool Finish();
  // The folder of `path` opened below the split's trees, and the entry's
  // name; false when it cannot be opened so.
  bool OpenFolderOf(const wxString& path, Tollomar::TreeFolder* folder, std::string* name) const;
  wxString NewTemporary(const wxString& folder);
  bool WriteTemporary(const wxString& path, const std::string& bytes);
  bool Apply();
  bool ApplyAppend(const Addition& append);
  bool ApplyWrite(const NewFile& write);
  // The index file's new content (or its removal).
  bool ApplyIndex(const NewFile* rewrite);
  // The index file now holds the bytes read and then `tail`.
  bool ReadSinceRead(std::string* tail) const;
  std::string Format() const;
  bool Parse(const std::string& text);

  Folders m_folders;
  Tollomar::PlacementTrees m_trees;
  wxString m_indexPath;
  FileIdentity m_asRead;
  // A checksum of the bytes read.
  unsigned long long m_checksum = 0;
  // The new files, the index file's new content among them.
  std::vector<NewFile> m_writes;
  std::vector<Addition> m_appends;
  std::vector<Batch> m_batches;
  int m_invalidCount = 0;
  wxString m_token;
  int m_temporaries = 0;
};

#endif
