// A folder whose entries a change may name: every call of the file-system
// seam that creates, writes, renames, links or removes takes one beside an
// EntryName, never a bare descriptor.
//
// Made only by the holders of folders the service may change, each by its
// own rule: TreeFolder (a folder of a document tree, opened below its root
// and refused once it left its place), HeldFolder (a
// folder a placement changed, to take it back), OpenedFile and its
// DeferredRemovals (the folder of a document it holds, and a removal name
// it recorded there) and OwnFolder (a folder of the service's own files,
// refused where it meets a document folder). A descriptor opened any other
// way (OpenForReading, opendir) gives none: a change cannot be written
// through it.
//
// Does not own the descriptor: valid while its maker holds the folder.
// A value; any thread.
#ifndef TOL_UTIL_WRITEFOLDER_H
#define TOL_UTIL_WRITEFOLDER_H

namespace Tollomar {

class WriteFolder {
 public:
  // The folder's descriptor, for reads (fstat, openat for reading).
  int fd() const { return fd_; }

 private:
  explicit WriteFolder(int fd) : fd_(fd) {}

  int fd_;

  friend class TreeFolder;
  friend class HeldFolder;
  friend class OpenedFile;
  friend class DeferredRemovals;
  friend class OwnFolder;
};

}  // namespace Tollomar

#endif
