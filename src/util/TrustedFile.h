// A file the service trusts (its configuration, its key file), opened for
// reading only when nobody but the service user and root can change what
// is read.
//
// The path is walked from "/" one name at a time, each opened without
// following a link and checked on the descriptor held: every folder on the
// way and the file itself must belong to root or the service user (the
// effective user), and nobody else may write them, through the mode or an
// ACL entry (system.posix_acl_access; the mask applies; read from the
// descriptors, so no /proc is needed, except for the ACL of a folder the
// service may search but not read). A write for a group counts as others'
// unless the group has no member but the service user (the member lists of
// every entry of its gid, and the users whose primary group it is; root
// aside); a group whose members cannot all be known (a source that does not
// list its groups) counts as others'. A folder others may write but with
// the sticky bit (as /tmp) is passed: they cannot rename or remove entries
// that are not theirs, and the next entry must be root's or the service
// user's. A link is followed only when it belongs to root or the service
// user (its folder was checked on the way); its target is walked the same
// way, an absolute one from "/" again. The file is then opened for reading
// from its held folder and must be the entry that was checked.
//
// Threads: any. The group check reads the group and user databases
// (getgrent, getpwent) under process-wide locks.
#ifndef TOL_UTIL_TRUSTEDFILE_H
#define TOL_UTIL_TRUSTEDFILE_H

#include <string>

#include "util/UniqueFd.h"

namespace Tollomar {

class TrustedFile {
 public:
  enum class Status {
    Opened,   // fd() is open for reading
    Missing,  // no such file (or a folder of the path) by the name given;
              // a link there that names no file is Failed (ENOENT)
    Refused,  // users other than the service user and root may change it (why())
    Failed    // it cannot be examined or opened (why(), error())
  };

  // Opens `path` (a relative one from the working folder) as above. A
  // folder, FIFO or device at the end is Failed.
  static TrustedFile Open(const std::string& path);
  // Open in the manner of open(2): the descriptor (the caller's to close),
  // or -1 with errno ENOENT for Missing, with `refusal` set (why) for
  // Refused, or with the errno of the failure.
  static int OpenDescriptor(const std::string& path, std::string* refusal);

  // The rule of the folders on the walk, for the folder open as `fd` (an
  // O_PATH descriptor will do): why users other than the service user and
  // root may change it, as why() words it ("every user may write it (mode
  // 0777)"; also when it cannot be examined or its ACL not read); empty
  // when they may not. A sticky folder they may write passes, and
  // `shared` (may be null) then says why they may add entries to it.
  static std::string FolderRefusal(int fd, std::string* shared = nullptr);
  // The same rule for a folder that the members of its group share (the
  // service users' claims folder): a write for the folder's own group,
  // through the mode or an ACL entry of that group, is theirs to have;
  // why anyone else may write it or add entries to it (a sticky folder
  // open to them too), as FolderRefusal words it; empty when nobody may.
  static std::string GroupFolderRefusal(int fd);

  // Where group entries are read from: a file in /etc/group's form
  // instead of the system's group database; empty returns to the database.
  // For tests.
  static void SetGroupFile(const std::string& path);

  TrustedFile(TrustedFile&&) = default;
  TrustedFile& operator=(TrustedFile&&) = default;

  Status status() const { return status_; }
  int fd() const { return fd_.get(); }
  // Refused: why others may change it, for example "its folder /srv: every
  // user may write it (mode 0777)", or, for a file reached through a link,
  // "the file it leads to, /srv/real.xml: it belongs to user 1001";
  // Failed: what failed, with the path.
  const std::string& why() const { return why_; }
  // Failed: the errno of the failure.
  int error() const { return error_; }
  // Opened, Missing, and Failed on the last name: why users other than the
  // service user may add entries to the folder the file lies in or would
  // be made in (a sticky folder open to them, or that of the last link to
  // it; for Missing, the folder where the path stops); empty when they
  // cannot. A file made there could be taken by one of theirs first.
  const std::string& sharedFolder() const { return sharedFolder_; }

 private:
  TrustedFile() = default;

  Status status_ = Status::Failed;
  UniqueFd fd_;
  std::string why_;
  int error_ = 0;
  std::string sharedFolder_;
};

}  // namespace Tollomar

#endif
