#include "util/InputRootLock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "util/ExactInteger.h"
#include "util/FileIdentity.h"
#include "util/Limits.h"
#include "util/RecordField.h"
#include "util/TrustedFile.h"

namespace Tollomar {

const char InputRootLock::kDefaultSharedFolder[] = "/var/lib/tollomar/claims";

namespace {

const char kClaimSuffix[] = ".claim";
// A record: the process id and the folders above the tree on one line,
// then the tree's path as one record field (written raw before). A folder
// is its identity in the one form (FileIdentity::ToRecord), at most 108
// characters; records of earlier versions give "<device>-<inode>".

std::string IdText(const FolderId& id) {
  return std::to_string(static_cast<unsigned long long>(id.first)) + "-" +
         std::to_string(static_cast<unsigned long long>(id.second));
}

// "<device>-<inode>", each number as it prints; false for anything else.
bool ParseId(const std::string& text, FolderId* id) {
  const std::vector<std::string> parts = RecordField::Fields(text, '-');
  unsigned long long device = 0, inode = 0;
  if (parts.size() != 2 || !ParseExactUint64(parts[0], &device) || !ParseExactUint64(parts[1], &inode))
    return false;
  *id = FolderId(static_cast<dev_t>(device), static_cast<ino_t>(inode));
  return true;
}

// "<device>-<inode>.claim"; false for any other name.
bool ParseClaimName(const std::string& name, FolderId* id) {
  const size_t suffix = sizeof kClaimSuffix - 1;
  return name.size() > suffix && name.compare(name.size() - suffix, suffix, kClaimSuffix) == 0 &&
         ParseId(name.substr(0, name.size() - suffix), id);
}

struct Record {
  std::string tree;
  std::set<FolderId> above;
};

// What a claim file says (written by another service instance: read
// within limits, anything else ignored).
Record ReadRecord(int claim) {
  Record record;
  std::vector<char> buffer(Tollomar::Limits::kMaxInputRootRecordBytes);
  const ssize_t n = pread(claim, buffer.data(), buffer.size() - 1, 0);
  if (n <= 0) return record;
  buffer[static_cast<size_t>(n)] = '\0';
  const std::string text(buffer.data(), static_cast<size_t>(n));
  const size_t newline = text.find('\n');
  if (newline == std::string::npos) return record;
  const std::string tree = text.substr(newline + 1);
  // A path that is no field is one an earlier version wrote raw.
  if (!RecordField::Decode(tree, &record.tree)) record.tree = tree;
  const std::vector<std::string> words = RecordField::Words(text.substr(0, newline));
  for (size_t i = 1; i < words.size() && record.above.size() < Tollomar::Limits::kMaxFoldersAboveInputRoot;
       ++i) {
    FileIdentity folder;
    FolderId id;
    if (FileIdentity::FromRecord(words[i], &folder) && folder.directory)
      record.above.insert(FolderId(folder.device, folder.inode));
    else if (ParseId(words[i], &id))
      record.above.insert(id);
  }
  return record;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A new claim file `name` in `claims` with `mode` whatever the umask, and
// the folder's group; -1 with errno EEXIST when another instance made it
// first. Made without a name and then linked where the system allows, so
// that no file of another mode is ever seen under the name.
int MakeClaimFile(int claims, const char* name, mode_t mode) {
  struct stat folder;
  if (fstat(claims, &folder) != 0) return -1;
  auto settle = [&](int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    // The folder's group where its setgid bit did not give it (a user
    // outside that group keeps its own).
    if (st.st_gid != folder.st_gid && fchown(fd, static_cast<uid_t>(-1), folder.st_gid) != 0 &&
        errno != EPERM)
      return false;
    return fchmod(fd, mode) == 0;
  };
  UniqueFd unnamed(openat(claims, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  if (unnamed.ok() && settle(unnamed.get())) {
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed.get());
    if (linkat(AT_FDCWD, self.c_str(), claims, name, AT_SYMLINK_FOLLOW) == 0) return unnamed.Release();
    if (errno == EEXIST) return -1;
  }
  // No unnamed files here (or no /proc): made under its name.
  UniqueFd file(openat(claims, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.ok() || !settle(file.get())) return -1;
  return file.Release();
}

}  // namespace

namespace {

// The service user's home directory from the password database, not
// $HOME: every instance of the user meets there, however it was started.
// Empty when there is none.
std::string ServiceUserHome() {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return std::string();
  return found->pw_dir;
}

}  // namespace

std::string InputRootLock::OwnClaimsBase() {
  const std::string home = ServiceUserHome();
  return home.empty() ? home : (home == "/" ? std::string() : home) + "/.tollomar";
}

int InputRootLock::OpenOwnClaimsFolder(std::string* path, std::string* why) {
  std::string walked = ServiceUserHome();
  if (walked.empty()) {
    *why = "the service user has no home directory";
    return -1;
  }
  UniqueFd folder(open(walked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!folder.ok() || fstat(folder.get(), &st) != 0) {
    *why = walked + ": " + strerror(errno);
    return -1;
  }
  // Nobody but the user (or root) may rename what lies in it.
  const std::string refusal = TrustedFile::FolderRefusal(folder.get());
  if (!refusal.empty()) {
    *why = walked + ": " + refusal;
    return -1;
  }
  const uid_t me = geteuid();
  for (const char* level : {".tollomar", "claims"}) {
    walked += std::string("/") + level;
    if (mkdirat(folder.get(), level, 0700) != 0 && errno != EEXIST) {
      *why = walked + ": " + strerror(errno);
      return -1;
    }
    UniqueFd next(openat(folder.get(), level, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok() || fstat(next.get(), &st) != 0) {
      *why = walked + (errno == ELOOP || errno == ENOTDIR ? std::string(": is a link or no folder")
                                                          : ": " + std::string(strerror(errno)));
      return -1;
    }
    if (st.st_uid != me) {
      *why = walked + ": belongs to another user";
      return -1;
    }
    if ((st.st_mode & 07777) != 0700 && fchmod(next.get(), 0700) != 0) {
      *why = walked + ": " + strerror(errno);
      return -1;
    }
    folder = std::move(next);
  }
  *path = walked;
  return folder.Release();
}

int InputRootLock::OpenSharedClaimsFolder(const std::string& path, bool* missing, std::string* why) {
  *missing = false;
  if (path.empty() || path[0] != '/') {
    *why = path + ": not an absolute path";
    return -1;
  }
  UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!folder.ok() || fstat(folder.get(), &st) != 0) {
    *missing = errno == ENOENT;
    *why = path + ": " + strerror(errno);
    return -1;
  }
  // Whoever may rename or remove a claim there, or make one of its own,
  // could take the claim from an instance or hold it: the service users
  // (its group) and root alone, by the mode and by every ACL entry.
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    *why = path + ": belongs to another user (it must be root's)";
    return -1;
  }
  const std::string refusal = TrustedFile::GroupFolderRefusal(folder.get());
  if (!refusal.empty()) {
    *why = path + ": " + refusal;
    return -1;
  }
  if (faccessat(folder.get(), ".", R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
    *why = path + ": the service user may not write it (" + strerror(errno) +
           "; it must be in the folder's group)";
    return -1;
  }
  return folder.Release();
}

InputRootLock::Result InputRootLock::Acquire(const std::string& root, const std::string& shared) {
  Release();
  error_ = 0;
  reason_.clear();
  other_.clear();
  UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat self;
  if (!folder.ok() || fstat(folder.get(), &self) != 0) {
    error_ = errno;
    reason_ = strerror(errno);
    return Result::Failed;
  }
  bool missing = false;
  std::string claimsPath = shared;
  UniqueFd claims(OpenSharedClaimsFolder(shared, &missing, &reason_));
  const bool inShared = claims.ok();
  if (!inShared && !missing) {
    error_ = errno;
    return Result::Failed;
  }
  // A walk of the tree would take the claim files for documents.
  struct stat claimsStat;
  if (inShared && fstat(claims.get(), &claimsStat) == 0 &&
      (SameFile(claimsStat, self) ||
       FolderAncestors(claims.get()).count(FolderId(self.st_dev, self.st_ino)) != 0)) {
    error_ = EINVAL;
    reason_ = shared + ": lies in the input tree";
    return Result::Failed;
  }
  // In the shared folder every trouble is a refusal: an instance that ran
  // unclaimed there could share its tree with another user's.
  auto cannotClaim = [&](int error, const std::string& why) {
    error_ = error;
    reason_ = why;
    if (inShared) return Result::Failed;
    fd_ = std::move(folder);
    return Result::Unsupported;
  };
  if (!inShared) {
    const std::string sharedWhy = reason_;
    claims.Reset(OpenOwnClaimsFolder(&claimsPath, &reason_));
    if (!claims.ok()) return cannotClaim(errno, sharedWhy + "; " + reason_);
    reason_.clear();
  }
  const mode_t mode = inShared ? 0660 : 0600;
  const std::string name = IdText(FolderId(self.st_dev, self.st_ino)) + kClaimSuffix;
  UniqueFd claim;
  for (int attempt = 0; attempt < 8 && !claim.ok(); ++attempt) {
    UniqueFd file(openat(claims.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.ok() && errno == ENOENT) {
      file.Reset(MakeClaimFile(claims.get(), name.c_str(), mode));
      if (!file.ok() && errno == EEXIST) continue;
    }
    if (!file.ok()) return cannotClaim(errno, claimsPath + "/" + name + ": " + strerror(errno));
    struct stat kind;
    if (fstat(file.get(), &kind) != 0 || !S_ISREG(kind.st_mode))
      return cannotClaim(EINVAL, claimsPath + "/" + name + ": no regular file");
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(file.get(), F_OFD_SETLK, &lock) != 0) {
      if (errno == EAGAIN || errno == EACCES) {
        error_ = errno;
        return Result::Busy;
      }
      return cannotClaim(errno, claimsPath + ": " + strerror(errno));
    }
    // A holder that gave the claim up removes its file: the lock counts
    // only on the file the name still names.
    struct stat held, named;
    if (fstat(file.get(), &held) == 0 &&
        fstatat(claims.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named)) {
      // Made by this user in a run cut short before its mode was set.
      if (held.st_uid == geteuid() && (held.st_mode & 07777) != mode) fchmod(file.get(), mode);
      claim = std::move(file);
    }
  }
  if (!claim.ok()) return cannotClaim(EAGAIN, claimsPath + "/" + name + ": keeps changing");
  std::vector<FileIdentity> aboveFolders;
  const std::set<FolderId> above = FolderAncestors(folder.get(), &aboveFolders);
  char resolved[PATH_MAX];
  const std::string tree = realpath(root.c_str(), resolved) != nullptr ? std::string(resolved) : root;
  std::string record = std::to_string(getpid());
  for (size_t i = 0; i < aboveFolders.size() && i < Tollomar::Limits::kMaxFoldersAboveInputRoot; ++i)
    record += " " + aboveFolders[i].ToRecord();
  record += "\n" + RecordField::Encode(tree);
  if (ftruncate(claim.get(), 0) != 0 ||
      pwrite(claim.get(), record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
    // The claim stands; only the tree check of others misses its record.
    error_ = errno;
  }
  claims_ = std::move(claims);
  claim_ = std::move(claim);
  claimName_ = name;
  // With both claims written, of two instances starting side by side at
  // least the later one sees the other.
  const Result nested = CheckNesting(claims_.get(), folder.get(), above, name);
  if (nested != Result::Held) {
    Release();
    return nested;
  }
  fd_ = std::move(folder);
  return inShared ? Result::Held : Result::HeldForUser;
}

bool InputRootLock::HeldByOther(int claimFd) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  return fcntl(claimFd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

InputRootLock::Result InputRootLock::CheckNesting(int claims, int folder, const std::set<FolderId>& above,
                                                  const std::string& ownName) {
  struct stat st;
  if (fstat(folder, &st) != 0) return Result::Held;
  const FolderId self(st.st_dev, st.st_ino);
  DIR* dir = fdopendir(openat(claims, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir == nullptr) return Result::Held;
  Result result = Result::Held;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    FolderId id;
    if (name == ownName || !ParseClaimName(name, &id)) continue;
    UniqueFd other(openat(claims, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!other.ok() || !HeldByOther(other.get())) continue;
    const Record record = ReadRecord(other.get());
    if (above.count(id) != 0) {
      other_ = record.tree;
      result = Result::Inside;
      break;
    }
    // Whether that tree lies below this one: as its holder found it, or
    // walked up from where its path leads now, while that is still the
    // claimed folder.
    bool below = record.above.count(self) != 0;
    if (!below && !record.tree.empty()) {
      UniqueFd theirs(open(record.tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      struct stat found;
      below = theirs.ok() && fstat(theirs.get(), &found) == 0 && FolderId(found.st_dev, found.st_ino) == id &&
              FolderAncestors(theirs.get()).count(self) != 0;
    }
    if (below) {
      other_ = record.tree;
      result = Result::Contains;
      break;
    }
  }
  closedir(dir);
  return result;
}

void InputRootLock::Release() {
  if (claim_.ok() && claims_.ok()) {
    // Removed while still locked, and only while the name is still ours.
    struct stat held, named;
    if (fstat(claim_.get(), &held) == 0 &&
        fstatat(claims_.get(), claimName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named))
      unlinkat(claims_.get(), claimName_.c_str(), 0);
  }
  claim_.Reset();
  claims_.Reset();
  claimName_.clear();
  fd_.Reset();
}

}  // namespace Tollomar
