// The claim of one service instance on an input tree, taken without
// waiting. The tree's root folder is opened (links in the configured path
// followed); the claim is an exclusive lock (F_OFD_SETLK) on a file named
// after that folder's device and inode, "<dev>-<ino>.claim", in a claims
// folder:
//
// - the shared claims folder, which the administrator makes for every
//   service user (owned by root or the service user, writable by their
//   group, by nobody else; files 0660 of the folder's group), so that
//   instances of every user meet there;
// - when that folder does not exist, the service user's own,
//   "<home directory of the user>/.tollomar/claims" (0700, files 0600),
//   where only instances of the same user meet (HeldForUser).
//
// No depositor can open a claim, let alone hold one, whatever he may do
// in the tree itself. Instances meet at the same file for the same folder
// under whatever spelling (links, bind mounts, another service home), and
// nothing is added to the tree. The file holds the holder's process id
// and the folders above the tree (each its identity in the one form,
// FileIdentity::ToRecord; compared by device and inode), then the tree's
// path, for the operator and for the tree check. The lock ends with the
// descriptor, also when the process dies; a claim given up removes its
// file.
//
// The claim covers the tree: a folder that lies inside a tree another
// holder has claimed, or that holds one, is not claimed (Inside,
// Contains; other() names that tree), so that two instances never walk
// the same files. Folders are compared by device and inode, through mount
// points (FolderAncestors).
//
// The descriptor of the root folder is the one the tree is walked from, so
// the claim and the walk are on the same folder.
//
// Threads: one owner; fd() may be read by the owner's workers while the
// claim is held.
#ifndef TOL_UTIL_INPUTROOTLOCK_H
#define TOL_UTIL_INPUTROOTLOCK_H

#include <set>
#include <string>

#include "util/FolderAncestors.h"
#include "util/UniqueFd.h"

namespace Tollomar {

class InputRootLock {
 public:
  enum class Result {
    Held,         // the tree is ours, among the instances of every user
    HeldForUser,  // the tree is ours among this user's instances only:
                  // the shared claims folder does not exist
    Busy,         // another holder (another instance) has it
    Inside,       // the folder lies inside the tree other() that another holder has
    Contains,     // the folder holds the tree other() that another holder has
    Unsupported,  // the user's own claims folder cannot be used (reason()); the folder is open
    Failed        // the folder cannot be opened, or the shared claims folder
                  // exists but cannot be used or lies in the tree; see reason()
  };

  // Where the shared claims folder is unless a setting names another.
  static const char kDefaultSharedFolder[];

  InputRootLock() = default;
  ~InputRootLock() { Release(); }
  InputRootLock(const InputRootLock&) = delete;
  InputRootLock& operator=(const InputRootLock&) = delete;

  // Opens the folder `root` and claims it in the claims folder `shared`
  // (an absolute path), or in the user's own one when `shared` does not
  // exist. A claim already held is given up first.
  Result Acquire(const std::string& root, const std::string& shared);
  void Release();
  // The root folder's descriptor after Held, HeldForUser or Unsupported,
  // else -1.
  int fd() const { return fd_.get(); }
  // errno of the last Failed, Busy or Unsupported.
  int error() const { return error_; }
  // Why the last Acquire could not claim (Unsupported, Failed).
  const std::string& reason() const { return reason_; }
  // The other holder's tree after Inside or Contains.
  const std::string& other() const { return other_; }

  // "<home directory of the service user>/.tollomar", the folder of the
  // user's own claims folder (from the password database); empty when the
  // user has none.
  static std::string OwnClaimsBase();
  // Opens the claims folder of the service user (made when missing) and
  // names it in `path`; -1 with `why` when there is none that only the
  // user can change. The caller owns the descriptor.
  static int OpenOwnClaimsFolder(std::string* path, std::string* why);
  // Opens the shared claims folder `path`; -1 with `why` when it does not
  // exist (`missing` set), when the service user may not use it, or when
  // others than the service users may change it. The caller owns the
  // descriptor.
  static int OpenSharedClaimsFolder(const std::string& path, bool* missing, std::string* why);

 private:
  // Whether `claimFd` (an open claim file) is held by another holder.
  static bool HeldByOther(int claimFd);
  // The tree check against every other live claim; Held when none is
  // nested with `folder`, whose ancestors are `above`.
  Result CheckNesting(int claims, int folder, const std::set<FolderId>& above, const std::string& ownName);

  UniqueFd fd_;
  UniqueFd claims_;
  UniqueFd claim_;
  std::string claimName_;
  int error_ = 0;
  std::string reason_;
  std::string other_;
};

}  // namespace Tollomar

#endif
