/*
 * Keeps the record of one batch's attempts as lines of tab-separated fields, reads it back, and
 * adapts it when device numbers or folders have changed since. Parse accepts the lines only in the
 * order Format writes them, and replaces this journal's content only after the whole text was
 * accepted. AnchorRoots notes how to recognise each root's file system again; FindDevices uses
 * that later to bring the recorded identities to the present device numbers, without which they
 * would match no file. MoveRoots rewrites the paths for new folders and needs the old roots, read
 * from the record or worked out by InferRoots.
 */
#include "engines/Capture/CaptureJournal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "util/AtomicFile.h"
#include "util/ExactInteger.h"
#include "util/Limits.h"
#include "util/RecordField.h"
#include "util/SmallFile.h"
#include "util/TreeFolder.h"

namespace {

// Format writes format 4 alone; Parse reads all four. Formats 3 and 4 are read by the same rules,
// so a change to the line layout needs a new header and its own case in Parse.
const char kHeader[] = "tollomar-capture-journal 4";
const char kThirdHeader[] = "tollomar-capture-journal 3";
const char kSecondHeader[] = "tollomar-capture-journal 2";
const char kFirstHeader[] = "tollomar-capture-journal 1";

using Tollomar::RecordField::Decode;
using Tollomar::RecordField::Encode;

bool ParseInt(const std::string& field, int* value) {
  long long v = 0;
  // The bound of one thousand million either way fits a 32-bit int, so the cast below loses
  // nothing.
  if (!Tollomar::ParseExactInt64(field, &v) || v < -1000000000LL || v > 1000000000LL) return false;
  *value = static_cast<int>(v);
  return true;
}

bool ParseFlag(const std::string& field, bool* value) {
  // Exactly what Format writes for a flag; an empty field or "01" makes the whole record refused.
  if (field != "0" && field != "1") return false;
  *value = field == "1";
  return true;
}

// The path without the "/" at its end ("/" stays).
wxString Trimmed(wxString path) {
  while (path.length() > 1 && path.EndsWith("/")) path.RemoveLast();
  return path;
}

// The length of `root` (trimmed) when `path` is it or lies below it; 0
// otherwise, and for an empty root or "/".
size_t LengthBelow(const wxString& root, const wxString& path) {
  // The "/" added for the comparison keeps siblings apart: for root "/data/in/", the path
  // "/data/in/x" gives 8, while "/data/input/x" gives 0.
  const wxString trimmed = Trimmed(root);
  if (trimmed.empty() || trimmed == "/") return 0;
  return path == trimmed || path.StartsWith(trimmed + "/") ? trimmed.length() : 0;
}

}  // namespace

std::string CaptureJournal::Format() const {
  std::ostringstream out;
  out << kHeader << '\n';
  out << "batch\t" << Encode(indexFile) << '\t' << Encode(batchName) << '\t' << batchSize << '\t'
      << Encode(batchSubdir) << '\t' << Encode(operatorName) << '\t' << indexRead.ToRecord() << '\n';
  // One path and one identity for each role, in role order; Parse finds role r at fields 1 + 2r
  // and 2 + 2r, so reordering the roles changes what stored records mean.
  out << "folders";
  for (int role = 0; role < CaptureRoots::COUNT; ++role)
    out << '\t' << Encode(roots.path[role]) << '\t' << roots.folder[role].ToRecord();
  out << '\n';
  for (const auto& anchor : anchors) {
    out << "anchor\t" << static_cast<unsigned long long>(anchor.first);
    // The anchor's own record is split into words so that each becomes a field; Parse expects
    // exactly four after the device number.
    for (const std::string& word : Tollomar::RecordField::Words(anchor.second.ToRecord())) out << '\t' << word;
    out << '\n';
  }
  out << "decision\t" << decision << '\n';
  for (const CaptureAttempt& a : attempts) {
    // Sixteen fields, counting the kind. The path and aside lines that follow belong to this
    // document, because Parse attaches them to the last attempt read.
    out << "doc\t" << Encode(a.source) << '\t' << (a.refused ? 1 : 0) << '\t' << (a.inPlace ? 1 : 0) << '\t'
        << a.sourceBefore.ToRecord() << '\t' << Encode(a.destination) << '\t' << Encode(a.errorFile) << '\t'
        << Encode(a.backupFile) << '\t' << Encode(a.offset) << '\t' << Encode(a.convertedSource) << '\t'
        << Encode(a.convertedDestination) << '\t' << (a.processed ? 1 : 0) << '\t' << a.result << '\t'
        << a.signatureType << '\t' << (a.converted ? 1 : 0) << '\t' << a.folderBefore.ToRecord() << '\n';
    for (const auto& entry : a.before)
      out << "path\t" << Encode(entry.first) << '\t' << entry.second.ToRecord() << '\n';
    for (const Tollomar::EarlierFiles::Entry& entry : a.earlier)
      out << "aside\t" << Encode(entry.path) << '\t' << Encode(entry.aside) << '\t' << entry.file.ToRecord()
          << '\n';
  }
  // Marks the record as complete: a text cut exactly at a line end still looks well formed, but
  // lacks this line.
  out << "end\n";
  return out.str();
}

bool CaptureJournal::Parse(const std::string& text) {
  if (text.size() > Tollomar::Limits::kMaxCaptureJournalBytes) return false;
  // Filled in place of this object, so a refusal at any line leaves the journal as it was.
  CaptureJournal read;
  bool header = false, batch = false, folders = false, decided = false, ended = false;
  // The first version's lines lack the identities at their ends; the
  // first two versions have no folders line.
  size_t missing = 0;
  bool withFolders = false;
  bool torn = false;
  const std::vector<std::string> lines = Tollomar::RecordField::Lines(text, &torn);
  if (torn) return false;  // cut short
  for (const std::string& line : lines) {
    if (ended) return false;
    if (!header) {
      if (line != kHeader && line != kThirdHeader && line != kSecondHeader && line != kFirstHeader) return false;
      missing = line == kFirstHeader ? 1 : 0;
      withFolders = line == kHeader || line == kThirdHeader;
      // Counts as already seen for formats 1 and 2: their decision line is then accepted without
      // it, and a folders line in such a record is refused.
      folders = !withFolders;
      header = true;
      continue;
    }
    const std::vector<std::string> f = Tollomar::RecordField::Fields(line, '\t');
    const std::string& kind = f[0];
    if (kind == "batch" && !batch && f.size() == 7 - missing) {
      if (!Decode(f[1], &read.indexFile) || !Decode(f[2], &read.batchName) ||
          !ParseInt(f[3], &read.batchSize) || !Decode(f[4], &read.batchSubdir) ||
          !Decode(f[5], &read.operatorName) ||
          (missing == 0 && !FileIdentity::FromRecord(f[6], &read.indexRead)))
        return false;
      batch = true;
    } else if (kind == "folders" && batch && !folders && f.size() == 1 + 2 * CaptureRoots::COUNT) {
      for (int role = 0; role < CaptureRoots::COUNT; ++role)
        if (!Decode(f[1 + 2 * role], &read.roots.path[role]) ||
            !FileIdentity::FromRecord(f[2 + 2 * role], &read.roots.folder[role]))
          return false;
      folders = true;
    } else if (kind == "anchor" && withFolders && folders && !decided && f.size() == 6) {
      // The anchor's device number is the map key, so a second anchor for the same number is
      // refused through emplace's result.
      unsigned long long device = 0;
      Tollomar::FileSystemAnchor anchor;
      if (!Tollomar::ParseExactUint64(f[1], &device) ||
          !Tollomar::FileSystemAnchor::FromRecord(f[2], f[3], f[4], f[5], &anchor) ||
          !read.anchors.emplace(static_cast<dev_t>(device), anchor).second)
        return false;
    } else if (kind == "decision" && folders && !decided && f.size() == 2) {
      if (!ParseInt(f[1], &read.decision) || read.decision < DECISION_NONE || read.decision > DECISION_REJECT)
        return false;
      decided = true;
    } else if (kind == "doc" && decided && f.size() == 16 - missing) {
      // Tested before the attempt is added, so a record with exactly the limit is still read.
      if (read.attempts.size() >= Tollomar::Limits::kMaxCaptureAttempts) return false;
      CaptureAttempt a;
      if (!Decode(f[1], &a.source) || !ParseFlag(f[2], &a.refused) || !ParseFlag(f[3], &a.inPlace) ||
          !FileIdentity::FromRecord(f[4], &a.sourceBefore) || !Decode(f[5], &a.destination) ||
          !Decode(f[6], &a.errorFile) || !Decode(f[7], &a.backupFile) || !Decode(f[8], &a.offset) ||
          !Decode(f[9], &a.convertedSource) || !Decode(f[10], &a.convertedDestination) ||
          !ParseFlag(f[11], &a.processed) || !ParseInt(f[12], &a.result) ||
          !ParseInt(f[13], &a.signatureType) || !ParseFlag(f[14], &a.converted) ||
          (missing == 0 && !FileIdentity::FromRecord(f[15], &a.folderBefore)))
        return false;
      read.attempts.push_back(a);
    } else if (kind == "path" && !read.attempts.empty() && f.size() == 3) {
      wxString path;
      FileIdentity id;
      if (!Decode(f[1], &path) || path.empty() || !FileIdentity::FromRecord(f[2], &id)) return false;
      read.attempts.back().before[path] = id;
    } else if (kind == "aside" && missing == 0 && !read.attempts.empty() && (f.size() == 3 || f.size() == 4)) {
      // Records of before the plan was recorded name no earlier file.
      Tollomar::EarlierFiles::Entry entry;
      // With three fields the entry's identity stays empty; the path and the name it was set aside
      // under are required in both forms.
      if (!Decode(f[1], &entry.path) || entry.path.empty() || !Decode(f[2], &entry.aside) ||
          entry.aside.empty() || (f.size() == 4 && !FileIdentity::FromRecord(f[3], &entry.file)))
        return false;
      read.attempts.back().earlier.push_back(entry);
    } else if (kind == "end" && decided && f.size() == 1) {
      ended = true;
    } else {
      // An unknown kind, a wrong field count and a line out of order all end here: a record is
      // understood whole or not at all.
      return false;
    }
  }
  if (!ended) return false;
  // Formats 1 and 2 hold no roots, and MoveRoots could not match a path without them.
  if (!withFolders) read.InferRoots();
  *this = read;
  return true;
}

void CaptureJournal::AnchorRoots(const Tollomar::PlacementTrees& trees) {
  for (int role = 0; role < CaptureRoots::COUNT; ++role) {
    const FileIdentity& folder = roots.folder[role];
    // One anchor serves all roots on the same file system, so a device number that has one is
    // passed over.
    if (roots.path[role].empty() || !folder.exists || anchors.count(folder.device) != 0) continue;
    Tollomar::TreeFolder opened;
    Tollomar::FileSystemAnchor anchor;
    // The folder at the path must still be the recorded one; otherwise the anchor would describe
    // another file system under the recorded number. A root that fails here is left without an
    // anchor.
    if (trees.OpenFolder(roots.path[role], &opened) == Tollomar::TreeFolder::Status::Opened &&
        opened.identity().SameFile(folder) && Tollomar::FileSystemAnchor::Of(opened.fd(), PathBytes(roots.path[role]), &anchor))
      anchors[folder.device] = anchor;
  }
}

void CaptureJournal::FindDevices(const Tollomar::PlacementTrees* trees) {
  // Recorded device number to present one, for changed numbers only. A number can change when a
  // file system is mounted again. The map is completed first and applied afterwards.
  std::map<dev_t, dev_t> now;
  // Anchors found at another path, as they are named there now.
  std::map<dev_t, Tollomar::FileSystemAnchor> atPath;
  for (const auto& anchor : anchors) {
    dev_t device = 0;
    if (anchor.second.Find(&device)) {
      // Found by the inode alone (neither birth time nor mark known): only
      // for a number no file system has now; else another file system may
      // be at the path.
      const bool byInodeAlone = anchor.second.born == 0 && anchor.second.mark.empty();
      if (device != anchor.first && !(byInodeAlone && Tollomar::FileSystemAnchor::Mounted(anchor.first)))
        now[anchor.first] = device;
      // Settled even when the number found was not taken over: the search at the roots' paths is
      // only for anchors that Find could not place.
      continue;
    }
    // Without trees no path is looked at, and an anchor not found keeps its number. The first root
    // whose folder matches decides.
    for (int role = 0; trees != nullptr && role < CaptureRoots::COUNT; ++role) {
      Tollomar::TreeFolder opened;
      Tollomar::FileSystemAnchor there;
      if (roots.path[role].empty() ||
          trees->OpenFolder(roots.path[role], &opened) != Tollomar::TreeFolder::Status::Opened ||
          !Tollomar::FileSystemAnchor::Of(opened.fd(), PathBytes(roots.path[role]), &there) ||
          !anchor.second.SameFolder(there, false))
        continue;
      if (opened.identity().device != anchor.first) now[anchor.first] = opened.identity().device;
      // Noted even when the number is unchanged, so that the anchor is refreshed. Keyed by the old
      // number, as `anchors` still is at this point.
      atPath[anchor.first] = there;
      break;
    }
  }
  for (const auto& found : atPath) anchors[found.first] = found.second;
  // A number no anchor names (a record of an earlier version): a root's
  // folder at its path with its recorded inode, while no file system has
  // that number now.
  for (int role = 0; trees != nullptr && role < CaptureRoots::COUNT; ++role) {
    const FileIdentity& recorded = roots.folder[role];
    Tollomar::TreeFolder opened;
    if (!recorded.exists || roots.path[role].empty() || anchors.count(recorded.device) != 0 ||
        now.count(recorded.device) != 0 ||
        trees->OpenFolder(roots.path[role], &opened) != Tollomar::TreeFolder::Status::Opened ||
        opened.identity().inode != recorded.inode || opened.identity().device == recorded.device ||
        Tollomar::FileSystemAnchor::Mounted(recorded.device))
      continue;
    now[recorded.device] = opened.identity().device;
  }
  if (now.empty()) return;
  // Each identity is looked up once, in the finished map. If 41 and 42 have changed places, an
  // identity with 41 becomes 42 and is not turned back.
  const auto renumber = [&now](FileIdentity& id) {
    const auto found = now.find(id.device);
    if (id.exists && found != now.end()) id.device = found->second;
  };
  renumber(indexRead);
  for (FileIdentity& folder : roots.folder) renumber(folder);
  for (CaptureAttempt& a : attempts) {
    renumber(a.sourceBefore);
    renumber(a.folderBefore);
    for (auto& entry : a.before) renumber(entry.second);
    for (Tollomar::EarlierFiles::Entry& entry : a.earlier) renumber(entry.file);
  }
  // Built as a new map for the same reason: changing keys in place could overwrite an anchor whose
  // own number is still to be changed.
  std::map<dev_t, Tollomar::FileSystemAnchor> found;
  for (const auto& anchor : anchors) {
    const auto to = now.find(anchor.first);
    found[to != now.end() ? to->second : anchor.first] = anchor.second;
  }
  anchors.swap(found);
}

void CaptureJournal::InferRoots() {
  for (const CaptureAttempt& a : attempts) {
    if (a.refused || a.source.empty()) continue;
    // Each path is its folder, the offset (from "/") and the name.
    const wxString below = a.offset + a.source.AfterLast('/');
    if (!below.StartsWith("/")) continue;
    // In the order of the CaptureRoots roles, which index this array.
    const wxString* paths[CaptureRoots::COUNT] = {&a.source, &a.destination, &a.errorFile, &a.backupFile};
    for (int role = 0; role < CaptureRoots::COUNT; ++role) {
      const wxString& path = *paths[role];
      // With offset "/sub/" and source "/in/sub/a.tif", `below` is "/sub/a.tif", so "/in" is the
      // source root and "/out/sub/a.tif" gives "/out". A path ending in another name gives
      // nothing, and its root is left to a later attempt; the first one found stays.
      if (roots.path[role].empty() && path.length() > below.length() && path.EndsWith(below))
        roots.path[role] = path.Left(path.length() - below.length());
    }
  }
}

void CaptureJournal::MoveRoots(const wxString (&to)[CaptureRoots::COUNT]) {
  auto move = [&](wxString& path) {
    int role = -1;
    size_t length = 0;
    for (int r = 0; r < CaptureRoots::COUNT; ++r) {
      const size_t below = LengthBelow(roots.path[r], path);
      // The longest root wins, since roots may lie inside each other: with "/data" and
      // "/data/err", the path "/data/err/x" moves with the second (9 against 5). For equal roots
      // the earlier role decides.
      if (below > length) {
        role = r;
        length = below;
      }
    }
    if (role >= 0 && !to[role].empty()) path = Trimmed(to[role]) + path.Mid(length);
  };
  for (CaptureAttempt& a : attempts) {
    for (wxString* path : {&a.source, &a.destination, &a.errorFile, &a.backupFile, &a.convertedSource,
                           &a.convertedDestination})
      move(*path);
    // The paths are the map's keys and cannot be changed in place, so the map is built anew.
    std::map<wxString, FileIdentity> before;
    for (const auto& entry : a.before) {
      wxString path = entry.first;
      move(path);
      before[path] = entry.second;
    }
    a.before.swap(before);
    for (Tollomar::EarlierFiles::Entry& entry : a.earlier) {
      move(entry.path);
      move(entry.aside);
    }
  }
  // Last, because `move` compares each path with the old roots.
  for (int role = 0; role < CaptureRoots::COUNT; ++role)
    if (!to[role].empty()) roots.path[role] = to[role];
}

bool CaptureJournal::IndexFileOf(const std::string& text, wxString* indexFile) {
  // The batch line follows the header; a cut or damaged line names the
  // index file only when its name field is followed by the next one.
  for (size_t at = 0, lines = 0; at < text.size() && lines < 2; ++lines) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::vector<std::string> f = Tollomar::RecordField::Fields(text.substr(at, end - at), '\t');
    at = end + 1;
    // Three fields prove that a tab follows the name: a text cut to "batch", a tab and "scan1.i"
    // has two, so the shortened name is not taken for the real one.
    if (f.size() < 3 || f[0] != "batch") continue;
    wxString name;
    // A name that is not a plain file name could lead out of the index folder once joined to it.
    if (!Decode(f[1], &name) || !IsPlainFileName(name)) return false;
    *indexFile = name;
    return true;
  }
  return false;
}

bool CaptureJournal::Read(const wxString& path) {
  // In a folder others write, a file of the record's name made by anyone
  // else is no record of ours; a FIFO there must not hold recovery.
  std::string text;
  // An unreadable file and a refused text both give false; the caller cannot tell which it was.
  return Tollomar::ReadSmallFile(PathBytes(path), Tollomar::Limits::kMaxCaptureJournalBytes,
                                 Tollomar::SmallFileOwner::Service,
                                 &text) == Tollomar::SmallFileResult::Read &&
         Parse(text);
}
