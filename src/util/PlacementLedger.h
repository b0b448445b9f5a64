// What an engine has placed in its output trees. Per pass: which file
// (device and inode) was placed at which path for which document, so that
// no placement replaces a file placed for another document in the same
// pass (two documents whose results share a name). Per attempt: the files
// the current attempt created, each identified when it was made, so that a
// failed attempt removes exactly those and never a file that has taken
// their place since.
//
// Every look at a placed file goes through the engine's trees (TreeFolder:
// its folder opened from its root, no link followed): a file whose folder
// was swapped for a link or moved out of the tree is not found there.
// A failed attempt takes its files back from the folders it placed them
// in (HeldFolder), wherever those are by then, so that nothing of it
// stands where the folder went (within the tree, or out and back).
//
// Threads: any; each thread has an attempt of its own (the documents of
// one thread are handled one after the other). SetTrees comes before.
#ifndef TOL_UTIL_PLACEMENTLEDGER_H
#define TOL_UTIL_PLACEMENTLEDGER_H

#include <wx/string.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/FileIdentity.h"
#include "util/HeldFolder.h"

namespace Tollomar {

class PlacementTrees;
class TreeFolder;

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
  // Records `file`, placed at `path` as `name` in `folder`, as made by the
  // current attempt.
  void Placed(const wxString& path, const TreeFolder& folder, const std::string& name, const FileIdentity& file);
  // The same for what lies at `path` now, in its folder opened below the
  // trees.
  void Placed(const wxString& path);
  // What lies at `path` now, looked at through the trees.
  FileIdentity At(const wxString& path) const;
  // True when the current attempt placed a file at `path` and it still
  // lies there; `folder` (when given) is then the folder it was found in.
  bool PlacedByAttempt(const wxString& path, TreeFolder* folder = nullptr) const;
  // True when every file the current attempt placed went into `folder`
  // (none counts): a document joins its signature only there.
  bool AttemptPlacedOnlyIn(const TreeFolder& folder) const;
  // Removes the current attempt's files that still lie where it put them
  // (same device and inode) in the folders it put them in, wherever those
  // are now, and forgets them.
  void RemoveAttemptFiles();

 private:
  struct Placement {
    FileIdentity file;
    wxString document;
  };
  struct Attempt {
    wxString document;
    std::vector<std::pair<wxString, FileIdentity>> files;
    PlacedFiles placed;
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
