// The capture batches whose index file could not be placed (a folder
// refused it), each with the situation it was left in: its index file,
// its documents, its own folder levels, and the folders it is placed into
// (which folder, and whether the service may write there). Such a batch
// is not processed again until its situation changes; the record of an
// index file that is gone goes with it.
//
// Ownership: the engine (CCaptureBatchEngine) holds one; it works out the
// situations (CCaptureBatchEngine::SituationOf). The records are this
// object's, kept for the engine's lifetime (not across starts of the
// service).
//
// Errors: nothing fails; an index file that cannot be looked at counts as
// gone.
//
// Threads: the engine's worker thread, one batch at a time.
#ifndef TOL_ENGINES_CAPTURE_UNPLACEDBATCHES_H
#define TOL_ENGINES_CAPTURE_UNPLACEDBATCHES_H

#include <wx/string.h>

#include <map>
#include <vector>

#include "util/FileIdentity.h"

class UnplacedBatches {
 public:
  // What a batch that could not be placed depends on, as it is now.
  struct Situation {
    std::vector<FileIdentity> files;
    std::vector<FileIdentity> folders;
    std::vector<bool> writable;
    // Files count as unchanged while they are the same unchanged file
    // (FileIdentity::Same); folders only by which folder they are (other
    // batches write into them all the time).
    bool operator==(const Situation& other) const;
  };

  // Drops the records of index files that are gone, then whether the
  // batch of `index` has one.
  bool Known(const wxString& index);
  // Whether the batch of `index` (Known) is still in the situation it was
  // left in; when not, its record goes.
  bool StillAsLeft(const wxString& index, const Situation& now);
  // The batch of `index` could not be placed and is left in `situation`.
  void Note(const wxString& index, const Situation& situation);
  // The batch of `index` was placed, or stays for another reason.
  void Forget(const wxString& index);

 private:
  std::map<wxString, Situation> m_batches;
};

#endif
