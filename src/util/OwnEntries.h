// What the service made under a name of its own in a folder that others
// can write (the hidden removal names of OpenedFile, the hot folder's
// running markers), so that it is recognised by what it is, never by its
// name: an entry is the folder, the name, and the file the service put
// there, compared by device and inode, and by what tells a file that later
// took a freed inode number from it: its birth time and its file handle
// (the inode's generation), each where the file system keeps one. Only an
// entry whose folder still holds that name for that very file counts;
// anything else that looks the same is someone else's and is left alone.
//
// One record per service home, "<home>/state/own-entries" (0600, in a
// 0700 folder), shared by every engine of the process that names the home:
// each entry is appended before the name is made and marked gone once the
// name is gone. Appends are not synced one by one: whoever makes a name
// calls Sync between the note and the rename or link that makes it, so
// that the entry is on disk before the name can be (a power cut included);
// one sync covers every note appended before it. A later start with the
// same home reads what a killed run left and settles every name it holds
// in the trees it covers (Settle); a start with another home does not know
// it and leaves it alone. The file is rewritten with the open entries when
// it is read, emptied whenever none is open, and written whole at a sync
// once it holds more than twice what is open (1 MiB at least): names that
// stay open through a long batch never let it grow past what a start reads.
//
// Every line carries a checksum of itself, so damage shows wherever it
// is. What a kill or a power cut leaves at the end (a line without its
// end, zero-filled bytes) is no line; a line that ends but does not read
// (its checksum wrong, or no line of the record's forms), a line with
// zero-filled bytes that a line that reads follows (a synced line damaged
// since: the name it held may exist), or a first line that is not the
// record's, is damage. A record that cannot be read whole
// (damaged, too large, not a file) is unusable and never written over: it
// stays as it is until the operator takes it away. The lines of the older
// form (without checksums) are still read, by the same rules but for the
// checksum, and written anew in the current form.
//
// A line names its folder's file system by an anchor (FileSystemAnchor:
// a folder of it by path, inode, birth time and file handle), not by the
// device number, which a reboot may change: a covered tree's root, the
// home's state folder, or else the top folder of the file system. The
// device of an anchor is looked up when the record is read and again at
// each Cover: by its path, or, where that names it no more, as a folder
// that this run anchors of the same inode and birth time or, on a file
// system without birth times, file handle (a tree or the home renamed, a
// file system mounted elsewhere); never by the inode alone. Entries of an
// anchor not found (not mounted yet) are kept as they are. Lines of
// earlier versions, which name the device, are anchored at the first
// Cover of their tree: by the device where it is that tree's, or, where no
// file system has that device number now (a reboot gave it another), as
// the entry of that name in a folder of the tree of the same inode whose
// file is the one noted (inode, and size and modification time where the
// line has them).
//
// A record that cannot be read, written or synced is unusable: it notes
// nothing (so no name is made that it would have to hold), and every note
// (and Usable) first tries to read or write it whole again. A trouble is
// counted for the engines to tell (NewTrouble) once until a sync succeeds
// again, and logged once; the notes refused meanwhile are counted and told
// once the record is used again.
//
// A tree is tied to the record of the engine that works in it by its root
// folder (Cover), so that OpenedFile knows, from the root it opens a file
// below, where to record what it makes there.
//
// Thread-safe; every record of the process is reachable from any thread.
#ifndef TOL_UTIL_OWNENTRIES_H
#define TOL_UTIL_OWNENTRIES_H

#include <sys/types.h>
#include <wx/string.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "util/FileIdentity.h"
#include "util/FileSystemAnchor.h"

namespace Tollomar {

class OwnEntries : public std::enable_shared_from_this<OwnEntries> {
 public:
  // The record of the service home `home`, read when the process first
  // opens it; null only for no home. One that cannot be read or written is
  // unusable (ERROR logged, a trouble counted) until a note finds it
  // writable.
  static std::shared_ptr<OwnEntries> ForHome(const wxString& home);
  // The record for what is made below the tree whose root folder is
  // `rootFd`: the one that covers that root; else the only home record the
  // process has (usable or not); else (none, or several that do not cover
  // it) one kept in memory only, known to this process until it ends.
  // Never null.
  static std::shared_ptr<OwnEntries> Covering(int rootFd);
  // The record of the process with an entry for `name` in the folder
  // `folderFd` that still names that file; null when there is none.
  static std::shared_ptr<OwnEntries> Holding(int folderFd, const std::string& name);

  // Ties the tree whose root folder is `rootFd`, configured as `path`, to
  // this record for as long as the record is open, and makes the root the
  // anchor of its file system; entries of an anchor found now, and those of
  // earlier versions in the tree, are known from here on.
  void Cover(int rootFd, const wxString& path);
  // Records that `name` in the folder `folderFd` is, or is about to be,
  // the file open as `fileFd` (any descriptor of it; only its device,
  // inode and birth time count, so that a file that took its inode number
  // later is another one), replacing an entry of that name. Appended, not
  // synced. False when the folder or the file cannot be told or the line
  // not be written (the record is then unusable, or the line left out:
  // nothing is recorded).
  bool Note(int folderFd, const std::string& name, int fileFd);
  // The name is gone, or no longer the service's.
  void Forget(int folderFd, const std::string& name);
  // Makes every entry noted so far durable (fdatasync of the record), for
  // the rename or link that makes its name. Threads that ask at once share
  // one sync that began after their notes; nothing noted since the last
  // sync: no sync. False, with an ERROR logged, when the record cannot be
  // synced: it is then unusable, and no name noted may be made. True for a
  // record kept in memory.
  bool Sync();
  // Settles, at a start, the entries whose folders lie in the tree whose
  // root folder is `rootFd` (walked without following links, at most 64
  // levels, only while such entries are open): an entry whose name no
  // longer holds its file is dropped; for one that does, `held` is called
  // with the folder, its path below the root (empty for the root) and the
  // name. Entries of folders elsewhere are kept (another tree of the home
  // may hold them).
  void Settle(int rootFd,
              const std::function<void(int folderFd, const std::string& folder, const std::string& name)>& held);

  // Whether the record can be used now: one that could not is read or
  // written whole again first, as a note would. True for a record kept in
  // memory.
  bool Usable();

  // The names the record holds on file systems not found now (not mounted,
  // or mounted where no anchor of this run finds them): their number, and
  // the anchors' paths (`where`, may be null; blank-separated).
  size_t Unfound(std::string* where);
  // How often the record could not be used so far: every note it refused
  // and every read, write or sync that failed (told or not). A caller
  // compares two counts to tell whether the record failed in between.
  uint64_t Setbacks();

  // True when troubles (a record that could not be read, written or
  // synced) came since the count `*told`, which moves on to them; `why`
  // (may be null) receives the last one's description.
  bool NewTrouble(uint64_t* told, std::string* why = nullptr);
  // The record's file; empty for one kept in memory.
  std::string path();

  ~OwnEntries();
  OwnEntries(const OwnEntries&) = delete;
  OwnEntries& operator=(const OwnEntries&) = delete;

  // The record's name in "<home>/state".
  static const char kFileName[];

 private:
  // Folder device, folder inode, name.
  using Key = std::tuple<dev_t, ino_t, std::string>;
  // The folder and the file as noted (only their device and inode count,
  // and the file's birth time where it is known), and the anchor of their
  // file system, when the line names one.
  struct Entry {
    FileIdentity folder;
    FileIdentity file;
    int64_t born = 0;  // nanoseconds since the epoch; 0: not known
    std::string handle;  // FileSystemAnchor::HandleOf; empty: not known
    bool anchored = false;
    FileSystemAnchor anchor;
  };
  // How a record's text reads.
  enum class Reading { Whole, TornTail, Damaged };
  // An entry of an anchor not found now: anchor, folder inode, name.
  using Waiting = std::tuple<FileSystemAnchor, ino_t, std::string>;

  OwnEntries() = default;
  // Reads the record at path_ and opens it for appending. REQUIRES:
  // mutex_ held.
  bool Load();
  // The entry `key` names the file `file`, born at `born` (0: not known),
  // of the file handle `handle` (empty: not known).
  bool Matches(const Key& key, const FileIdentity& file, int64_t born, const std::string& handle);
  // Reads the file again when another process (a forked child) wrote to
  // it since this one did. REQUIRES: mutex_ held.
  void Refresh();
  // Reads `text` into the entries. Damaged: `damage` (may be null) says
  // where; the lines that read are known. REQUIRES: mutex_ held.
  Reading Replay(const std::string& text, std::string* damage);
  // The entry of a line read (`added`: a "+" line), applied. REQUIRES:
  // mutex_ held.
  void Apply(bool added, const std::string& name, Entry entry);
  // Entries of earlier versions whose device no file system has now, found
  // in the tree of `rootFd` (on `device`, anchored by `anchor`) and noted
  // again there. True when any was. REQUIRES: mutex_ not held.
  bool TakeOverRenumbered(int rootFd, dev_t device, const FileSystemAnchor& anchor);
  // REQUIRES: mutex_ held.
  bool Append(const std::string& line);
  // Drops the entry at `it`. REQUIRES: mutex_ held.
  void Drop(std::map<Key, Entry>::iterator it);
  // The device an anchor's file system has now. REQUIRES: mutex_ held.
  bool Found(const FileSystemAnchor& anchor, dev_t* device);
  // Entries of anchors found since they were read join the others.
  // REQUIRES: mutex_ held.
  void Bind();
  // The anchor for names noted on `device` (the folder `folderFd` is on
  // it). REQUIRES: mutex_ held.
  bool AnchorFor(int folderFd, dev_t device, FileSystemAnchor* anchor);
  // Makes an unusable record usable again: read (when it never was) or
  // written whole. REQUIRES: `lock` holds mutex_.
  bool Recover(std::unique_lock<std::mutex>& lock);
  // Writes the record whole from what is known (synced) and appends to
  // that file from then on. REQUIRES: mutex_ held, no sync under way.
  bool Rewrite();
  // The record cannot be used: logged and counted, once until a sync
  // succeeds again. REQUIRES: mutex_ held.
  void Trouble(const std::string& why);
  std::string Compact() const;
  // The record line that notes `entry` under `name`.
  static std::string Line(const std::string& name, const Entry& entry);
  // The record line that marks `name` of `entry`'s folder gone.
  static std::string GoneLine(const std::string& name, const Entry& entry);

  std::mutex mutex_;
  std::string path_;  // empty: kept in memory only
  std::string state_;  // the folder of the record; its home's folder
  std::string home_;
  int fd_ = -1;
  off_t known_ = 0;  // the file's length as this process left it
  off_t rewriteAt_ = 0;  // a sync writes it whole beyond this length
  // The file was read (its entries are known), and the record can be used.
  bool loaded_ = false;
  bool usable_ = true;
  // A trouble since the last sync that succeeded; troubles counted.
  bool troubled_ = false;
  uint64_t troubles_ = 0;
  std::string lastTrouble_;
  // Notes refused while the record could not be used, not yet told; and
  // every setback counted (Setbacks).
  uint64_t refused_ = 0;
  uint64_t setbacks_ = 0;
  // Lines appended, and how many of them the last finished sync covers.
  uint64_t written_ = 0;
  uint64_t synced_ = 0;
  bool syncing_ = false;
  std::condition_variable syncDone_;
  std::map<Key, Entry> entries_;
  std::map<Waiting, Entry> waiting_;
  // The anchors of this run, by device; the devices of anchors read.
  std::map<dev_t, FileSystemAnchor> anchorOf_;
  std::map<FileSystemAnchor, dev_t> found_;
};

}  // namespace Tollomar

#endif
