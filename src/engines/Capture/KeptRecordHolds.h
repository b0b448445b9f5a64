// The damaged batch records a capture engine keeps and the batches they
// hold. A batch record (CaptureJournal) that cannot be read is renamed
// "<name>.broken-<stamp>" beside itself and holds its batch: the batch its
// index file names (or, when it names none or the record stayed at its
// name, every batch) is not processed while the kept record lies in the
// journal folder as it was kept, at this start and every later one, so
// that no document gets a second result. Removing the kept record ends
// the hold. Every hold is told with an ERROR when it is made or found.
//
// Ownership: the engine (CCaptureBatchEngine) holds one. Its holds are its
// own; the folders handed in are the caller's, opened below the engine's
// trees.
//
// Errors: nothing throws. A record that cannot be renamed stays at its
// name and holds every batch; a listing that cannot be made holds nothing
// more; a kept file that is not the service user's holds nothing.
//
// Threads: the engine's worker thread (or, for an engine that recovers
// once for all workers, under that recovery's lock): Clear, KeepDamaged
// and HoldKept at recovery, then Holds before each batch.
#ifndef TOL_ENGINES_CAPTURE_KEPTRECORDHOLDS_H
#define TOL_ENGINES_CAPTURE_KEPTRECORDHOLDS_H

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

#include "util/FileIdentity.h"

namespace Tollomar {
class TreeFolder;
}  // namespace Tollomar

class KeptRecordHolds {
 public:
  // Raises an event as the engine does.
  using EventSink =
      std::function<void(int severity, int module, const wxString& file, const wxString& message)>;

  // `module`: the module of the engine's batch events.
  KeptRecordHolds(EventSink event, int module);
  KeptRecordHolds(const KeptRecordHolds&) = delete;
  KeptRecordHolds& operator=(const KeptRecordHolds&) = delete;

  // Drops every hold (a new recovery finds them again).
  void Clear() { m_holds.clear(); }
  bool Empty() const { return m_holds.empty(); }
  // The damaged record `name` of the journal folder `folder` (its text in
  // `text` when it could be read as the service's own, else empty; `own`:
  // it is the service user's file) is kept under a dated name and holds
  // its batch, told with an ERROR.
  void KeepDamaged(Tollomar::TreeFolder& folder, const std::string& name, const std::string& text, bool own);
  // The holds of the records that earlier starts kept in `folder` (names
  // beginning with `name` + ".broken-"), each told again.
  void HoldKept(Tollomar::TreeFolder& folder, const std::string& name);
  // Whether the batch of the index file `indexFile` is held by a kept
  // record. With `folder` (the journal folder, opened), the holds whose
  // record no longer lies there as kept end first; without, none ends.
  bool Holds(const Tollomar::TreeFolder* folder, const wxString& indexFile);

 private:
  // Adds the hold of the kept record `kept` (the file `file`) on the batch
  // of `indexFile` (empty: every batch) and tells it.
  void Hold(const Tollomar::TreeFolder& folder, const std::string& kept, const FileIdentity& file,
            const wxString& indexFile);

  struct KeptRecord {
    std::string kept;
    FileIdentity file;
    wxString indexFile;
  };
  EventSink m_event;
  int m_module;
  std::vector<KeptRecord> m_holds;
};

#endif
