// One running marker of the hot folder (".running.in", ".running.out"):
// the empty file that stands at the root of the input or output tree while
// documents are on the road, made and removed so that the service home's
// record of own entries (OwnEntries) always knows it.
//
// A marker is made in two steps around one sync of the record: Begin
// makes it as a file of no name in the root folder (TreeFolder) and notes
// it in the record; End, once a sync covers the note, gives it its name.
// A power cut then never leaves a marker the record does not know. Where
// there is no record, or the file system has no files of no name, no
// marker is made. Remove takes the marker away only while its name still
// holds that very file; a file of that name that someone else made is
// never touched.
//
// Ownership: holds the file of no name from Begin to End; borrows the
// folder and the record. Threads: one at a time.
#ifndef TOL_ENGINES_FILESTORE_RUNNINGMARKER_H
#define TOL_ENGINES_FILESTORE_RUNNINGMARKER_H

#include "util/FileIdentity.h"
#include "util/UniqueFd.h"

namespace Tollomar {
class OwnEntries;
class ServiceFiles;
class TreeFolder;
}  // namespace Tollomar

class RunningMarker {
 public:
  // The marker `name` (borrowed: a string that outlives this object).
  explicit RunningMarker(const char* name) : name_(name) {}
  RunningMarker(const RunningMarker&) = delete;
  RunningMarker& operator=(const RunningMarker&) = delete;

  // Starts the marker in `root` (open, borrowed until End) and notes it in
  // `record` (may be null). Nothing is made when something stands at the
  // name already (a killed run's marker, or someone else's file).
  void Begin(Tollomar::TreeFolder* root, Tollomar::OwnEntries* record);
  // Begin was called: End tells what stands.
  bool begun() const { return root_ != nullptr; }
  // After the record's sync (`synced`: it holds the note on disk): links
  // the marker under its name. What Begin made, or the marker of a run
  // killed while it stood (the record knows it), is the marker, returned;
  // anything else of that name is not (an identity that does not exist).
  // REQUIRES: begun().
  FileIdentity End(Tollomar::OwnEntries* record, bool synced);

  // Removes the marker `*marker` at `name` in the root folder `folder`
  // while `name` still holds that very file (OpenedFile, refusing `own`),
  // then drops its line from `record` (may be null) and clears `*marker`.
  // A marker that could not be opened or removed while its name still
  // holds it stays known (to this run, and to the next start, which
  // removes it); a name that holds another file or none is forgotten.
  static void Remove(int folder, const char* name, FileIdentity* marker, Tollomar::OwnEntries* record,
                     const Tollomar::ServiceFiles& own);

 private:
  const char* name_;
  Tollomar::TreeFolder* root_ = nullptr;
  Tollomar::UniqueFd unnamed_;
};

#endif
