// The record of a placement in progress. Before the holder of a node
// places the result of a task's signature (the signed document in the
// place of the document, or a signature file beside it), it writes
// ".tolpro-node<N>-task<ID>.placing" beside the document, synced with its
// folder, naming the file it signed and where the result goes (in the
// document's place only under the document's own name); it removes
// the record once the task's outcome is in its row, or once it knows that
// its result was not placed.
//
// The record is what the next holder of the node (another instance, or
// this one after a restart) finds while the row still says new. A result
// for the document's own place that has not replaced the file the record
// names never will: a result replaces only the file that was signed
// (OpenedFile::ReplaceWith exchanges and puts back whatever else it
// finds), so of two holders that signed the same file at most one result
// takes its place, and the task may be signed, for the document's place
// only (a result beside it would join a late one). Any other file in the
// document's place, or any record of a result beside the document, may
// mean an earlier holder's signature that the row does not show: the
// task must not be signed over it.
//
// The file is named by its inode and, where the file system keeps one,
// its birth time (a new file may get the inode number of one removed,
// never its birth time): record and document share their folder, and so
// their file system, while instances on other machines see other device
// numbers for it. A record of a file system without birth times, or of an
// earlier version, names the inode alone. A file at the record's name that is not a
// record of the service user's own (IsOwnFile, its content) is not read:
// it counts as a record that cannot be read.
//
// Stateless; any thread (one folder object per thread).
#ifndef TOL_ENGINES_TOLLOMARPRO_PLACEMENTRECORD_H
#define TOL_ENGINES_TOLLOMARPRO_PLACEMENTRECORD_H

#include <string>

#include "util/FileIdentity.h"
#include "util/TreeFolder.h"

namespace TolPro {

class PlacementRecord {
 public:
  // A file as a record names it.
  struct Named {
    bool exists = false;
    unsigned long long inode = 0;
    // Nanoseconds since the epoch; 0 when not known.
    long long born = 0;

    // The file open as `fd`.
    static Named OfFd(int fd);
    // The entry `name` of `folder` (no link followed).
    static Named At(const Tollomar::TreeFolder& folder, const std::string& name);
    // Both exist and are the same file as far as both tell.
    bool Same(const Named& other) const;
  };

  enum class Found {
    // No record of the task stands beside the document.
    None,
    // The record's result, for the document's own place, did not take it
    // and will not: the document is still the file the record names.
    NotPlaced,
    // The record's result may be in place: the document is another file
    // now, or the result went beside it.
    MayBePlaced,
    // Something at the record's name cannot be read as a record.
    Unreadable
  };

  // The record's name for task `task` of node `node`.
  static std::string NameFor(int node, long long task);

  // What stands at the record's name in `folder`, the document's folder,
  // compared with `document`, the document's file as opened. `record`
  // (when given) gets what was read, for Remove; `why` (when given) the
  // reason for Unreadable.
  static Found Inspect(const Tollomar::TreeFolder& folder, int node, long long task, const Named& document,
                       FileIdentity* record = nullptr, std::string* why = nullptr);

  // Writes the record naming `document` and whether the result goes
  // `beside` it, synced with the folder: over the record that stands
  // there with `replace` (one Inspect found NotPlaced), else only where
  // none stands. `written` (when given) gets the record. False
  // (folder.error()) when it is not on disk.
  static bool Write(Tollomar::TreeFolder& folder, int node, long long task, const Named& document,
                    bool beside, bool replace, FileIdentity* written = nullptr);

  // Removes the record while it is `record` (Inspect's or Write's): it is
  // taken out of its name first and removed only when it is that file,
  // otherwise put back, so that a record written since stays. True when
  // no such record stands there any more.
  static bool Remove(Tollomar::TreeFolder& folder, int node, long long task, const FileIdentity& record);
};

}  // namespace TolPro

#endif
