#include "util/TrustedFile.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "util/FileSystem.h"
#include "util/Limits.h"

namespace Tollomar {

namespace {

const char kAccessAcl[] = "system.posix_acl_access";

// The entries of an access ACL as the kernel stores them (little-endian).
const uint32_t kAclVersion = 2;
const uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10,
               kAclOther = 0x20;
const uint16_t kAclWrite = 0x02;

std::mutex g_userDatabase;  // getpwent walks one process-wide list

bool Trusted(uid_t uid) { return uid == 0 || uid == geteuid(); }

std::string Mode(const struct stat& info) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return text;
}

std::string Number(unsigned long value) { return std::to_string(value); }

std::string Child(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::deque<std::string> Names(const std::string& path) {
  std::deque<std::string> names;
  for (size_t from = 0; from <= path.size();) {
    size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    if (slash > from) names.push_back(path.substr(from, slash - from));
    from = slash + 1;
  }
  return names;
}

// Whether the user named `name` is root or the service user.
bool TrustedName(const char* name) {
  std::vector<char> buffer(1024);
  struct passwd entry;
  struct passwd* found = nullptr;
  int rc;
  while ((rc = getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < Tollomar::Limits::kMaxLookupBufferBytes)
    buffer.resize(buffer.size() * 2);
  return rc == 0 && found != nullptr && Trusted(found->pw_uid);
}

std::mutex g_groupDatabase;  // getgrent walks one process-wide list
std::mutex g_groupFileMutex;
std::string g_groupFile;  // empty: the system's group database

// Reads entries with `next` (fgetgrent_r or getgrent_r, given the entry,
// buffer and result) to the end of the list; false when one could not be
// read. An entry too long for the buffer is read again into a larger one.
template <typename Next>
bool ReadEntries(Next next, const std::function<void(const struct group&)>& each) {
  std::vector<char> buffer(4096);
  struct group entry;
  struct group* read = nullptr;
  for (;;) {
    errno = 0;
    const int error = next(&entry, buffer.data(), buffer.size(), &read);
    if (error == ERANGE && buffer.size() < Tollomar::Limits::kMaxGroupBufferBytes) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == ENOENT) return true;
    if (error != 0 || read == nullptr) return false;
    each(entry);
  }
}

// The group entries from a file in /etc/group's form (tests), or from the
// whole group database (getgrent: every source the system names, each
// entry, so a second line of one gid is seen). Calls `each` for every
// entry; false when the list could not be read to its end.
bool ForEachGroup(const std::function<void(const struct group&)>& each) {
  std::string file;
  {
    std::lock_guard<std::mutex> lock(g_groupFileMutex);
    file = g_groupFile;
  }
  if (!file.empty()) {
    FILE* stream = std::fopen(file.c_str(), "re");
    if (stream == nullptr) return false;
    const bool whole = ReadEntries(
        [stream](struct group* entry, char* buffer, size_t size, struct group** read) {
          return fgetgrent_r(stream, entry, buffer, size, read);
        },
        each);
    std::fclose(stream);
    return whole;
  }
  std::lock_guard<std::mutex> lock(g_groupDatabase);
  setgrent();
  const bool whole = ReadEntries(getgrent_r, each);
  endgrent();
  return whole;
}

// Whether a group has a member other than root and the service user: a
// member listed in any entry of its gid (a gid may have several lines), or
// a user whose primary group it is. Each group is asked once per walk. A
// group whose members cannot be known in full counts as having others:
// the group list cannot be read to its end, or the group is known by its
// id (getgrgid) but no entry of the list has it (a source that does not
// list its groups).
class Groups {
 public:
  Groups() = default;
  // `own`: a group whose members count as the service user's own (the
  // group a shared folder belongs to).
  explicit Groups(gid_t own) : own_(own), hasOwn_(true) {}

  bool HaveOthers(gid_t gid) {
    if (hasOwn_ && gid == own_) return false;
    const auto known = known_.find(gid);
    if (known != known_.end()) return known->second;
    const bool others = Ask(gid);
    known_[gid] = others;
    return others;
  }

 private:
  static bool Ask(gid_t gid) {
    bool listed = false;
    std::vector<std::string> members;
    if (!ForEachGroup([&](const struct group& entry) {
          if (entry.gr_gid != gid) return;
          listed = true;
          for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
            members.push_back(*member);
        }))
      return true;
    bool fromFile;
    {
      std::lock_guard<std::mutex> lock(g_groupFileMutex);
      fromFile = !g_groupFile.empty();
    }
    if (!listed && !fromFile) {
      std::vector<char> buffer(4096);
      struct group entry;
      struct group* found = nullptr;
      int rc;
      while ((rc = getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
             buffer.size() < Tollomar::Limits::kMaxGroupBufferBytes)
        buffer.resize(buffer.size() * 2);
      if (rc != 0 || found != nullptr) return true;
    }
    for (const std::string& member : members)
      if (!TrustedName(member.c_str())) return true;
    std::lock_guard<std::mutex> lock(g_userDatabase);
    bool others = false;
    std::vector<char> line(4096);
    struct passwd user;
    struct passwd* next = nullptr;
    setpwent();
    for (;;) {
      const int error = getpwent_r(&user, line.data(), line.size(), &next);
      // A line too long for the buffer is read again into a larger one.
      if (error == ERANGE && line.size() < Tollomar::Limits::kMaxLookupBufferBytes) {
        line.resize(line.size() * 2);
        continue;
      }
      if (error == ENOENT) break;
      if (error != 0 || next == nullptr) {
        others = true;  // the users cannot all be known
        break;
      }
      if (user.pw_gid == gid && !Trusted(user.pw_uid)) {
        others = true;
        break;
      }
    }
    endpwent();
    return others;
  }

  std::map<gid_t, bool> known_;
  gid_t own_ = 0;
  bool hasOwn_ = false;
};

// Reads the access ACL with `get` (getxattr's calling convention without
// the name) into `value`, empty without one. 0 or the errno.
template <typename Get>
int ReadAclWith(Get get, std::vector<unsigned char>* value) {
  value->assign(256, 0);
  for (;;) {
    ssize_t n = get(value->data(), value->size());
    if (n < 0 && errno == ERANGE && value->size() < Tollomar::Limits::kMaxLookupBufferBytes) {
      value->assign(value->size() * 4, 0);
      continue;
    }
    if (n < 0 && (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP)) n = 0;
    if (n < 0) return errno;
    value->resize(static_cast<size_t>(n));
    return 0;
  }
}

int ReadAclOf(int fd, std::vector<unsigned char>* value) {
  return ReadAclWith([fd](void* data, size_t size) { return fgetxattr(fd, kAccessAcl, data, size); }, value);
}

// The access ACL of `fd` into `value` (empty without one). The kernel
// reads no attribute through an O_PATH descriptor (the walk's folders): a
// folder is opened anew for reading through itself ("."), and only where
// the service may not read it is the attribute read through /proc. 0 or
// the errno; `note` then says what the caller adds to the path.
int ReadAcl(int fd, std::vector<unsigned char>* value, std::string* note) {
  note->clear();
  const int error = ReadAclOf(fd, value);
  if (error != EBADF) return error;
  UniqueFd folder(CurrentFileSystem()->OpenFolderAgain(fd, ReadOpen::Folder | ReadOpen::NoTty));
  if (folder.ok()) return ReadAclOf(folder.get(), value);
  const int unread = errno;
  if (unread != EACCES && unread != EPERM) return unread;
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  UniqueFd reached(CurrentFileSystem()->OpenForReading(proc, ReadOpen::Name));
  struct stat held;
  struct stat there;
  if (!reached.ok() || fstat(fd, &held) != 0 || fstat(reached.get(), &there) != 0 ||
      held.st_dev != there.st_dev || held.st_ino != there.st_ino) {
    *note =
        " (the service may not read the folder, and then reads its ACL through /proc, which is not mounted)";
    return unread;
  }
  return ReadAclWith([&proc](void* data, size_t size) { return getxattr(proc, kAccessAcl, data, size); },
                     value);
}

uint32_t Little(const unsigned char* bytes, size_t count) {
  uint32_t value = 0;
  for (size_t i = count; i > 0; --i) value = value << 8 | bytes[i - 1];
  return value;
}

// Why users other than root and the service user may write the file or
// folder open as `fd` (owner aside): a write bit for all, for a group with
// other members, or an ACL entry that grants one of them write. Empty
// when they may not; `error` gets the errno of an ACL that cannot be read
// (EINVAL: not understood), `note` what to add to the path in its text.
std::string OthersMayWrite(int fd, const struct stat& info, Groups& groups, int* error, std::string* note) {
  *error = 0;
  std::vector<unsigned char> acl;
  if ((*error = ReadAcl(fd, &acl, note)) != 0) return std::string();
  const std::string mode = " (mode " + Mode(info) + ")";
  if (acl.empty()) {
    if ((info.st_mode & S_IWOTH) != 0) return "every user may write it" + mode;
    if ((info.st_mode & S_IWGRP) != 0 && groups.HaveOthers(info.st_gid))
      return "the members of group " + Number(info.st_gid) + " may write it" + mode;
    return std::string();
  }
  if (acl.size() < 4 || (acl.size() - 4) % 8 != 0 || Little(acl.data(), 4) != kAclVersion) {
    *error = EINVAL;
    return std::string();
  }
  uint16_t mask = 07;
  for (size_t at = 4; at < acl.size(); at += 8)
    if (Little(&acl[at], 2) == kAclMask) mask = static_cast<uint16_t>(Little(&acl[at + 2], 2));
  std::string others, group, named;
  for (size_t at = 4; at < acl.size(); at += 8) {
    const uint32_t tag = Little(&acl[at], 2);
    const uint32_t permissions = Little(&acl[at + 2], 2);
    const uint32_t id = Little(&acl[at + 4], 4);
    if ((permissions & kAclWrite) == 0) continue;
    const bool masked = (mask & kAclWrite) == 0;
    if (tag == kAclOther) {
      others = "every user may write it" + mode;
    } else if (tag == kAclGroupObj && !masked && groups.HaveOthers(info.st_gid)) {
      group = "the members of group " + Number(info.st_gid) + " may write it" + mode;
    } else if (tag == kAclUser && !masked && !Trusted(id) && named.empty()) {
      named = "its ACL lets user " + Number(id) + " write it";
    } else if (tag == kAclGroup && !masked && groups.HaveOthers(id) && named.empty()) {
      named = "its ACL lets the members of group " + Number(id) + " write it";
    } else if (tag != kAclUserObj && tag != kAclUser && tag != kAclGroupObj && tag != kAclGroup &&
               tag != kAclMask && tag != kAclOther) {
      *error = EINVAL;
      return std::string();
    }
  }
  return !others.empty() ? others : !group.empty() ? group : named;
}

// The rule of every folder on a walk, for the folder open as `fd`: why
// users other than root and the service user may change it (`refusal`),
// or, for a sticky folder they may write, why they may add entries to it
// (`shared`); both empty when they may not. False with `error` when its
// ACL cannot be read.
bool FolderRule(int fd, const struct stat& info, Groups& groups, std::string* refusal, std::string* shared,
                int* error, std::string* note) {
  refusal->clear();
  shared->clear();
  if (!Trusted(info.st_uid)) {
    *refusal = "it belongs to user " + Number(info.st_uid);
    return true;
  }
  const std::string why = OthersMayWrite(fd, info, groups, error, note);
  if (*error != 0) return false;
  // In a sticky folder they cannot rename or remove what is not theirs.
  *((info.st_mode & S_ISVTX) == 0 ? refusal : shared) = why;
  return true;
}

}  // namespace

std::string TrustedFile::FolderRefusal(int fd, std::string* shared) {
  if (shared != nullptr) shared->clear();
  struct stat info;
  if (fstat(fd, &info) != 0) return std::string("it cannot be examined: ") + std::strerror(errno);
  Groups groups;
  std::string refusal, addable, note;
  int error = 0;
  if (!FolderRule(fd, info, groups, &refusal, &addable, &error, &note))
    return std::string("its ACL cannot be read: ") + std::strerror(error) + note;
  if (shared != nullptr) *shared = addable;
  return refusal;
}

std::string TrustedFile::GroupFolderRefusal(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return std::string("it cannot be examined: ") + std::strerror(errno);
  Groups groups(info.st_gid);
  std::string refusal, addable, note;
  int error = 0;
  if (!FolderRule(fd, info, groups, &refusal, &addable, &error, &note))
    return std::string("its ACL cannot be read: ") + std::strerror(error) + note;
  // Sticky or not: whoever may add an entry could hold one first.
  return !refusal.empty() ? refusal : addable;
}

TrustedFile TrustedFile::Open(const std::string& path) {
  TrustedFile result;
  auto failed = [&result](int error, const std::string& what) -> TrustedFile {
    result.status_ = Status::Failed;
    result.error_ = error;
    result.why_ = what + ": " + std::strerror(error);
    result.fd_.Reset();
    return std::move(result);
  };
  auto refused = [&result](const std::string& why) -> TrustedFile {
    result.status_ = Status::Refused;
    result.why_ = why;
    result.fd_.Reset();
    return std::move(result);
  };
  if (path.empty()) return failed(ENOENT, "no file named");
  std::string absolute = path;
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return failed(errno, "the working folder");
    absolute = Child(cwd, path);
  }

  // The folders from "/" to where the walk is. `shared`: why others may add
  // entries to it (sticky and open to them), empty when they may not.
  struct Folder {
    UniqueFd fd;
    std::string path;
    std::string shared;
  };
  std::vector<Folder> folders;
  Groups groups;
  // Checks the folder open as `fd` at `where` and adds it to the walk;
  // the refusal or failure when it is not to be passed.
  auto enter = [&](UniqueFd fd, const struct stat& info, const std::string& where, TrustedFile* stop) {
    const std::string prefix = "its folder " + where + ": ";
    std::string refusal, shared;
    int error = 0;
    std::string note;
    if (!FolderRule(fd.get(), info, groups, &refusal, &shared, &error, &note)) {
      *stop = failed(error, "the ACL of " + where + note);
      return false;
    }
    if (!refusal.empty()) {
      *stop = refused(prefix + refusal);
      return false;
    }
    folders.push_back(Folder{std::move(fd), where, shared.empty() ? std::string() : prefix + shared});
    return true;
  };

  TrustedFile stop;
  {
    UniqueFd root(CurrentFileSystem()->OpenForReading("/", ReadOpen::Folder | ReadOpen::Name));
    struct stat info;
    if (!root.ok() || fstat(root.get(), &info) != 0) return failed(errno, "/");
    if (!enter(std::move(root), info, "/", &stop)) return stop;
  }
  std::deque<std::string> names = Names(absolute);
  int links = 0;
  // Why others may add entries where the name the caller gave ends (the
  // folder of the last link followed to the file); a file written by that
  // name would land there.
  std::string nameShared;
  // The link that stands at the name given, once followed: what it names
  // is missing, not the file. A file written by the name would replace it.
  std::string lastLink;
  while (!names.empty()) {
    const std::string name = names.front();
    names.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (folders.size() > 1) folders.pop_back();
      continue;
    }
    const bool last = names.empty();
    const Folder& folder = folders.back();
    const std::string where = Child(folder.path, name);
    const EntryName entryName = EntryName::Of(name);
    UniqueFd entry(CurrentFileSystem()->OpenForReadingAt(folder.fd.get(), entryName,
                                                         ReadOpen::Name | ReadOpen::NoFollow));
    if (!entry.ok()) {
      if (errno != ENOENT) return failed(errno, where);
      if (!lastLink.empty()) return failed(ENOENT, "the link " + lastLink + " to " + where);
      result.status_ = Status::Missing;
      result.sharedFolder_ = !folder.shared.empty() ? folder.shared : last ? nameShared : std::string();
      return result;
    }
    struct stat info;
    if (fstat(entry.get(), &info) != 0) return failed(errno, where);
    if (S_ISLNK(info.st_mode)) {
      if (!Trusted(info.st_uid)) return refused("the link " + where + ": it belongs to user " + Number(info.st_uid));
      if (++links > Tollomar::Limits::kMaxTrustedPathLinks) return failed(ELOOP, where);
      char target[PATH_MAX];
      const ssize_t length = readlinkat(entry.get(), "", target, sizeof target);
      if (length < 0) return failed(errno, where);
      if (static_cast<size_t>(length) >= sizeof target) return failed(ENAMETOOLONG, where);
      const std::string to(target, static_cast<size_t>(length));
      if (last && !folder.shared.empty()) nameShared = folder.shared;
      if (last && lastLink.empty()) lastLink = where;
      const std::deque<std::string> more = Names(to);
      names.insert(names.begin(), more.begin(), more.end());
      if (!to.empty() && to[0] == '/') folders.resize(1);
      continue;
    }
    if (S_ISDIR(info.st_mode) && !last) {
      if (!enter(std::move(entry), info, where, &stop)) return stop;
      continue;
    }
    if (!last) return failed(ENOTDIR, where);
    result.sharedFolder_ = !folder.shared.empty() ? folder.shared : nameShared;
    if (S_ISDIR(info.st_mode)) return failed(EISDIR, where);
    if (!S_ISREG(info.st_mode)) return failed(EINVAL, where + " (not a regular file)");
    // Opened for reading as the very entry checked: through /proc where it
    // is mounted, else by name again, compared.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", entry.get());
    UniqueFd file(CurrentFileSystem()->OpenForReading(proc, ReadOpen::NoTty));
    if (!file.ok() && errno == ENOENT)
      file.Reset(CurrentFileSystem()->OpenForReadingAt(folder.fd.get(), entryName, ReadOpen::NoFollowNoWait));
    if (!file.ok()) return failed(errno, where);
    struct stat opened;
    if (fstat(file.get(), &opened) != 0) return failed(errno, where);
    if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) return failed(ESTALE, where);
    // Reached through a link, the file refused is not the one named.
    const std::string which = links > 0 ? "the file it leads to, " + where + ": " : std::string();
    if (!Trusted(opened.st_uid)) return refused(which + "it belongs to user " + Number(opened.st_uid));
    int error = 0;
    std::string note;
    const std::string why = OthersMayWrite(file.get(), opened, groups, &error, &note);
    if (error != 0) return failed(error, "the ACL of " + where + note);
    if (!why.empty()) return refused(which + why);
    result.status_ = Status::Opened;
    result.fd_ = std::move(file);
    return result;
  }
  return failed(EISDIR, absolute);
}

void TrustedFile::SetGroupFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_groupFileMutex);
  g_groupFile = path;
}

int TrustedFile::OpenDescriptor(const std::string& path, std::string* refusal) {
  TrustedFile file = Open(path);
  switch (file.status()) {
    case Status::Opened:
      return file.fd_.Release();
    case Status::Missing:
      errno = ENOENT;
      return -1;
    case Status::Refused:
      if (refusal != nullptr) *refusal = file.why();
      errno = EPERM;
      return -1;
    case Status::Failed:
      break;
  }
  errno = file.error();
  return -1;
}

}  // namespace Tollomar
