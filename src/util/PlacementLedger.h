// What an engine has placed in its output trees. Per pass: which file
// (device and inode) was placed at which path for which document, so that
// no placement replaces a file placed for another document in the same
// pass (two documents whose results share a name). Per attempt: the files
// the current attempt created, each identified when it was made, so that a
// failed attempt removes exactly those and never a file that has taken
// their place since.
//
// Every look at a placed file and every removal goes through the engine's
// trees (TreeFolder: its folder opened from its root, no link followed):
// a file whose folder was swapped for a link or moved out of the tree is
// neither found nor removed. Without trees nothing is found or removed.
//
// Threads: any; each thread has an attempt of its own (the documents of
// one thread are handled one after the other). SetTrees comes before.
#ifndef TOL_UTIL_PLACEMENTLEDGER_H
#define TOL_UTIL_PLACEMENTLEDGER_H

#include <wx/string.h>

#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "util/FileIdentity.h"

namespace Tollomar {

class PlacementTrees;

class PlacementLedger {
 public:
  // The trees the placed files lie in (borrowed; outlives the ledger's
  // use). Set before any attempt.
  void SetTrees(const PlacementTrees* trees) { m_trees = trees; }
  // Forgets the placements of the previous pass.
  void BeginPass();
  // The attempt of `document` (its source path) follows; the previous
  // attempt's files are forgotten.
  void BeginAttempt(const wxString& document);
  // True when `path` still holds the file placed there in this pass for
  // another document than the current one.
  bool TakenByOther(const wxString& path) const;
  // Records the file that now lies at `path` (or `file`, taken when it
  // was made) as made by the current attempt.
  void Placed(const wxString& path);
  void Placed(const wxString& path, const FileIdentity& file);
  // What lies at `path` now, looked at through the trees.
  FileIdentity At(const wxString& path) const;
  // True when the current attempt placed a file at `path` and it still
  // lies there.
  bool PlacedByAttempt(const wxString& path) const;
  // Removes the current attempt's files that still lie where it put them
  // (same device and inode), and forgets them.
  void RemoveAttemptFiles();

 private:
  struct Placement {
    FileIdentity file;
    wxString document;
  };
  struct Attempt {
    wxString document;
    std::vector<std::pair<wxString, FileIdentity>> files;
  };
  // REQUIRES: m_mutex held.
  Attempt& Current();
  const Attempt* CurrentOrNull() const;

  const PlacementTrees* m_trees = nullptr;
  mutable std::mutex m_mutex;
  std::map<wxString, Placement> m_pass;
  std::map<std::thread::id, Attempt> m_attempts;
};

}  // namespace Tollomar

#endif
