// The outcome journal of a database task-queue engine: what it is about to
// do with a task and how the task ended, kept on disk until the task
// database has taken the outcome, so that neither a crash nor a database
// that fails after the signature loses an outcome or signs a document
// twice.
//
// A task's record: the intent (written and synced before the engine
// claims or signs the task), then its outcome (written and synced after
// signing, before the database write), then the acknowledgement (once
// the database took it, or the intent came to nothing). An intent written
// as a claim (WriteClaim) says that signing has not begun until the mark
// of its start (MarkSigning) follows; an intent of the older form ("I",
// written only by earlier versions and still read) says that signing may
// have begun. Open records are
// those not acknowledged. What the fields mean is the engine's business;
// they may hold secrets (TANs, session data), so the file is 0600 in a
// 0700 folder, and it is emptied whenever no record is open.
//
// Besides the engine's fields a record keeps what the task's outcome is
// bound to: the document the task took up (its path and its identity as
// opened, MarkDocument) and every file its road placed (MarkPlaced), so
// that an outcome, also one written after a restart, lands only while the
// file at the document's path is one of them (TaskQueueEngine).
//
// File: one line per entry, "I|C|S|D|P|O|A <id> <field>..." (intent,
// claim, signing begun, document, placed file, outcome, acknowledgement),
// each field "=" and its RecordField word (an identity in
// FileIdentity::ToRecord's form); a torn last line (a crash while writing)
// is ignored.
//
// Threads: all operations lock the journal; it is used by one engine.
#ifndef TOL_ENGINES_TASKQUEUE_TASKJOURNAL_H
#define TOL_ENGINES_TASKQUEUE_TASKJOURNAL_H

#include <wx/string.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/FileIdentity.h"

namespace TaskQueue {

class TaskJournal {
 public:
  struct Record {
    long long id = 0;
    std::vector<wxString> intent;
    // Whether signing may have begun: false only for a claim not marked.
    bool signing = true;
    bool hasOutcome = false;
    std::vector<wxString> outcome;
    // The document taken up: its path (empty: none recorded, as in
    // records of earlier versions) and its identity as it was opened.
    wxString document;
    FileIdentity claimed;
    // The files the task's road placed, as placed.
    std::vector<FileIdentity> placed;
  };

  TaskJournal() = default;
  ~TaskJournal();
  TaskJournal(const TaskJournal&) = delete;
  TaskJournal& operator=(const TaskJournal&) = delete;

  // "<home>/state/<kind>-<identity>.journal", the identity reduced to a
  // safe file name (with a hash of the whole text, so that two data
  // sources never share a journal).
  static wxString PathFor(const wxString& home, const wxString& kind, const wxString& identity);
  // The same name with another extension (".journal" for PathFor), for
  // other records of the same engine.
  static wxString StatePath(const wxString& home, const wxString& kind, const wxString& identity,
                            const char* extension);

  // Opens the file (creating its folder 0700 and the file 0600) and reads
  // the open records; false when it cannot (the journal is then unusable).
  bool Open(const wxString& path);

  // Appends and syncs; false when the entry is not safely on disk.
  // An intent after which signing has not begun until MarkSigning.
  bool WriteClaim(long long id, const std::vector<wxString>& fields);
  // Signing of the claimed task begins (synced); false when not on disk.
  bool MarkSigning(long long id);
  // The document of the task at `path`, as opened (`claimed`), before its
  // signing begins (synced); false when not on disk.
  bool MarkDocument(long long id, const wxString& path, const FileIdentity& claimed);
  // A file the task's road placed, as placed (synced); kept in memory even
  // when the disk refused it (false).
  bool MarkPlaced(long long id, const FileIdentity& placed);
  bool WriteOutcome(long long id, const std::vector<wxString>& fields);
  // Closes the record. Not synced: a lost acknowledgement only makes the
  // engine apply an outcome again, which its conditional writes allow.
  void Ack(long long id);

  bool IsOpen(long long id) const;
  // The open record of task `id`; none when it has none.
  std::optional<Record> Find(long long id) const;
  // The open records, oldest first.
  std::vector<Record> OpenRecords() const;

 private:
  bool Append(char kind, long long id, const std::vector<wxString>& fields, bool sync);
  void Apply(char kind, long long id, const std::vector<wxString>& fields);
  void CloseFile();

  mutable std::mutex m_mutex;
  wxString m_path;
  int m_fd = -1;
  std::map<long long, Record> m_open;
  std::vector<long long> m_order;
};

}  // namespace TaskQueue

#endif
