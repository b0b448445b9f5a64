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
#include <set>
#include <utility>
#include <vector>

namespace Tollomar {

namespace {

const char kClaimSuffix[] = ".claim";
const size_t kMaxRecord = PATH_MAX + 64;

using FolderId = std::pair<dev_t, ino_t>;

// The folders above `folder` up to "/" (none of them followed as a link).
std::set<FolderId> Ancestors(int folder) {
  std::set<FolderId> above;
  struct stat st;
  if (fstat(folder, &st) != 0) return above;
  UniqueFd current(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  while (current.ok()) {
    UniqueFd parent(openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat up;
    if (!parent.ok() || fstat(parent.get(), &up) != 0) break;
    if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) break;
    if (!above.insert(FolderId(up.st_dev, up.st_ino)).second) break;
    current = std::move(parent);
    st = up;
  }
  return above;
}

// "<device>-<inode>.claim"; false for any other name.
bool ParseClaimName(const std::string& name, FolderId* id) {
  const size_t dash = name.find('-');
  const size_t suffix = name.size() >= sizeof kClaimSuffix - 1 ? name.size() - (sizeof kClaimSuffix - 1) : 0;
  if (dash == std::string::npos || dash == 0 || suffix <= dash + 1 ||
      name.compare(suffix, std::string::npos, kClaimSuffix) != 0)
    return false;
  char* end = nullptr;
  const unsigned long long device = strtoull(name.c_str(), &end, 10);
  if (end != name.c_str() + dash) return false;
  const unsigned long long inode = strtoull(name.c_str() + dash + 1, &end, 10);
  if (end != name.c_str() + suffix) return false;
  *id = FolderId(static_cast<dev_t>(device), static_cast<ino_t>(inode));
  return true;
}

// The tree a claim file names (after the holder's process id line).
std::string RecordedTree(int claim) {
  std::vector<char> buffer(kMaxRecord);
  const ssize_t n = pread(claim, buffer.data(), buffer.size(), 0);
  if (n <= 0) return std::string();
  const std::string record(buffer.data(), static_cast<size_t>(n));
  const size_t newline = record.find('\n');
  return newline == std::string::npos ? std::string() : record.substr(newline + 1);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int InputRootLock::OpenClaimsFolder(std::string* path, std::string* why) {
  // The password database, not $HOME: every instance of the user meets
  // here, however it was started.
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    *why = "the service user has no home directory";
    return -1;
  }
  std::string walked = found->pw_dir;
  UniqueFd folder(open(walked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!folder.ok() || fstat(folder.get(), &st) != 0) {
    *why = walked + ": " + strerror(errno);
    return -1;
  }
  const uid_t me = geteuid();
  // Nobody but the user (or root) may rename what lies in it.
  if ((st.st_uid != me && st.st_uid != 0) ||
      ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)) {
    *why = walked + ": may be changed by other users";
    return -1;
  }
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

InputRootLock::Result InputRootLock::Acquire(const std::string& root) {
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
  auto unsupported = [&](int error, const std::string& why) {
    error_ = error;
    reason_ = why;
    fd_ = std::move(folder);
    return Result::Unsupported;
  };
  std::string claimsPath;
  UniqueFd claims(OpenClaimsFolder(&claimsPath, &reason_));
  if (!claims.ok()) return unsupported(errno, reason_);
  const std::string name = std::to_string(static_cast<unsigned long long>(self.st_dev)) + "-" +
                           std::to_string(static_cast<unsigned long long>(self.st_ino)) + kClaimSuffix;
  UniqueFd claim;
  for (int attempt = 0; attempt < 8 && !claim.ok(); ++attempt) {
    UniqueFd file(openat(claims.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.ok()) return unsupported(errno, claimsPath + "/" + name + ": " + strerror(errno));
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(file.get(), F_OFD_SETLK, &lock) != 0) {
      if (errno == EAGAIN || errno == EACCES) {
        error_ = errno;
        return Result::Busy;
      }
      return unsupported(errno, claimsPath + ": " + strerror(errno));
    }
    // A holder that gave the claim up removes its file: the lock counts
    // only on the file the name still names.
    struct stat held, named;
    if (fstat(file.get(), &held) == 0 &&
        fstatat(claims.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named))
      claim = std::move(file);
  }
  if (!claim.ok()) return unsupported(EAGAIN, claimsPath + "/" + name + ": keeps changing");
  char resolved[PATH_MAX];
  const std::string tree = realpath(root.c_str(), resolved) != nullptr ? std::string(resolved) : root;
  const std::string record = std::to_string(getpid()) + "\n" + tree;
  if (ftruncate(claim.get(), 0) != 0 ||
      pwrite(claim.get(), record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
    // The claim stands; only the tree check of others misses its path.
    error_ = errno;
  }
  claims_ = std::move(claims);
  claim_ = std::move(claim);
  claimName_ = name;
  // With both claims written, of two instances starting side by side at
  // least the later one sees the other.
  const Result nested = CheckNesting(claims_.get(), folder.get(), name);
  if (nested != Result::Held) {
    Release();
    return nested;
  }
  fd_ = std::move(folder);
  return Result::Held;
}

bool InputRootLock::HeldByOther(int claimFd) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  return fcntl(claimFd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

InputRootLock::Result InputRootLock::CheckNesting(int claims, int folder, const std::string& ownName) {
  struct stat self;
  if (fstat(folder, &self) != 0) return Result::Held;
  const std::set<FolderId> above = Ancestors(folder);
  DIR* dir = fdopendir(openat(claims, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir == nullptr) return Result::Held;
  Result result = Result::Held;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    FolderId id;
    if (name == ownName || !ParseClaimName(name, &id)) continue;
    UniqueFd other(openat(claims, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!other.ok() || !HeldByOther(other.get())) continue;
    const std::string tree = RecordedTree(other.get());
    if (above.count(id) != 0) {
      other_ = tree;
      result = Result::Inside;
      break;
    }
    // Whether that tree lies below this one: walked up from where its
    // path leads, while that is still the claimed folder.
    UniqueFd theirs(tree.empty() ? -1 : open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!theirs.ok() || fstat(theirs.get(), &st) != 0 || st.st_dev != id.first || st.st_ino != id.second)
      continue;
    if (Ancestors(theirs.get()).count(FolderId(self.st_dev, self.st_ino)) != 0) {
      other_ = tree;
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
