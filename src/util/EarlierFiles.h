// The files that stand at a document's places (its result, signature file,
// backup) before a new attempt writes any of them: set aside together
// under dated names in their own folders, and put back whole when the new
// placement fails, so a document pair is placed all or nothing. The hot
// folder drops them once the new pair is in place (a resubmission replaces
// its earlier result); the capture engines keep them under the dated names
// (a later batch never replaces an earlier batch's result).
//
// Crash safety is the caller's: Plan chooses the dated names without
// renaming anything, the caller records `entries()` durably, and only then
// calls SetAside; after a crash PutBack(entries) from the record puts every
// earlier file back on its name (each step looks at what is there and can
// be repeated).
//
// Every rename goes through TreeFolder (no link followed below a
// configured root). Ownership: plain values. Threads: one at a time.
#ifndef TOL_UTIL_EARLIERFILES_H
#define TOL_UTIL_EARLIERFILES_H

#include <wx/string.h>

#include <functional>
#include <utility>
#include <vector>

#include "util/FileIdentity.h"
#include "util/HeldFolder.h"
#include "util/TreeFolder.h"

namespace Tollomar {

class EarlierFiles {
 public:
  struct Entry {
    // The place, and the dated name its earlier file goes to (both full
    // paths, in the same folder).
    wxString path;
    wxString aside;
    // The earlier file as found by Plan (device and inode).
    FileIdentity file;
    // Set aside by this object (SetAside ran for it).
    bool moved = false;
    // The folder it was set aside in, held from then on (not recorded):
    // it comes back there, wherever that folder went meanwhile.
    HeldFolder folder;
  };

  EarlierFiles() = default;
  // A plan made (and recorded) before: its entries() as Plan left them,
  // ready for SetAside.
  explicit EarlierFiles(std::vector<Entry> planned) : entries_(std::move(planned)) {}

  // Chooses a dated name for the regular file at each of `paths` (others:
  // nothing, no file, a link, a folder are left out). Renames nothing.
  // False when a place's folder cannot be opened below its tree (the
  // event is the caller's); `entries()` then holds what was planned.
  bool Plan(const PlacementTrees& trees, const std::vector<wxString>& paths);
  // Plan for the paths whose file `keep` takes (asked only where a
  // regular file stands); the others are left where they are and given in
  // `left` (when given).
  bool Plan(const PlacementTrees& trees, const std::vector<wxString>& paths,
            const std::function<bool(const wxString&)>& keep, std::vector<wxString>* left);
  const std::vector<Entry>& entries() const { return entries_; }

  // Renames every planned file to its dated name (never replacing one). A
  // place whose file has changed since Plan (another device or inode) is
  // left out. False when one cannot be renamed: those set aside are put
  // back at once.
  bool SetAside(const PlacementTrees& trees);

  // Puts each earlier file back on its name, only while the name is free:
  // in the folder it was set aside in when this process did so
  // (Entry::folder), else in its folder opened below its tree. A file that
  // took the name meanwhile is newer and is never removed or replaced (the
  // caller removes its own new files there first). One that cannot go back
  // stays under its dated name and is added to `staying` (when given), for
  // the caller to name in an ERROR. True when every one is back.
  bool PutBack(const PlacementTrees& trees, std::vector<Entry>* staying = nullptr);
  static bool PutBack(const PlacementTrees& trees, const std::vector<Entry>& entries,
                      std::vector<Entry>* staying = nullptr);

  // The attempt is over, whatever became of it (hot folder): an earlier
  // file whose place now holds the attempt's own new file (`replaced`
  // says so for a place's path) is removed, only while its dated name
  // still holds it; every other one set aside is put back as PutBack puts
  // it back. True when every one that was to come back is back
  // (`staying` as for PutBack). The object forgets them.
  bool Settle(const PlacementTrees& trees, const std::function<bool(const wxString& path)>& replaced,
              std::vector<Entry>* staying = nullptr);

 private:
  std::vector<Entry> entries_;
};

}  // namespace Tollomar

#endif
