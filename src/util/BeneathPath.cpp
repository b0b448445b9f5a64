/*
 * Opens an entry below a root folder's descriptor, and compares paths name by name. OpenBeneath
 * refuses absolute paths and "..", then tries TryOpenat2, and walks the path with OpenByComponents
 * only when that call is reported unsupported. PathNames does the splitting for the checks and the
 * walk alike. Two process-wide atomics steer the choice: one remembers how the kernel answered,
 * the other can switch the call off.
 */
#include "util/BeneathPath.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "util/FileIdentity.h"
#include "util/UniqueFd.h"

namespace Tollomar {

namespace {

// -1 not yet known, 0 absent (or switched off), 1 present.
std::atomic<int> g_openat2{-1};
std::atomic<bool> g_allowed{true};

int TryOpenat2(int rootFd, const std::string& relative, int flags, bool* unsupported) {
  *unsupported = false;
#ifdef SYS_openat2
  if (!g_allowed || g_openat2 == 0) {
    *unsupported = true;
    return -1;
  }
  struct open_how how = {};
  how.flags = static_cast<unsigned long long>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const char* path = relative.empty() ? "." : relative.c_str();
  long fd;
  do {
    fd = ::syscall(SYS_openat2, rootFd, path, &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd >= 0) {
    // Once this is 1, a later EPERM is taken as the error of that one open, not as a sign that the
    // call is forbidden.
    g_openat2 = 1;
    return static_cast<int>(fd);
  }
  // Not offered (old kernel, a filter that forbids it): the other road,
  // from now on.
  if (errno == ENOSYS || errno == E2BIG || (errno == EPERM && g_openat2 != 1)) {
    g_openat2 = 0;
    *unsupported = true;
  }
  return -1;
#else
  (void)rootFd;
  (void)relative;
  (void)flags;
  *unsupported = true;
  return -1;
#endif
}

int OpenStep(FileSystem* fs, int folder, const std::string& name, ReadOpen how) {
  return name == "." ? fs->OpenFolderAgain(folder, how)
                     : fs->OpenForReadingAt(folder, EntryName::Of(name), how);
}

// One openat per component, each relative to the folder opened before.
int OpenByComponents(int rootFd, const std::string& relative, ReadOpen how) {
  FileSystem* fs = CurrentFileSystem();
  const std::vector<std::string> parts = PathNames(relative);
  if (parts.empty()) return fs->OpenFolderAgain(rootFd, how);
  UniqueFd folder;
  int current = rootFd;
  for (size_t i = 0; i < parts.size(); ++i) {
    // For "a/b/c", a and b are opened as folders and c as `how` asks; NoFollow is added at each
    // step because it covers just the final name of an open.
    const bool last = i + 1 == parts.size();
    const int fd = OpenStep(fs, current, parts[i],
                            last ? how | ReadOpen::NoFollow : ReadOpen::Folder | ReadOpen::NoFollow);
    if (fd < 0) return -1;
    if (last) return fd;
    // Closes the folder of the step before, not needed once its child is open; rootFd is never put
    // in here, so it stays the caller's.
    folder.Reset(fd);
    current = folder.get();
  }
  return -1;
}

}  // namespace

std::vector<std::string> PathNames(const std::string& path) {
  std::vector<std::string> names;
  size_t start = 0;
  // "/a//b/" gives "a" and "b": where two slashes meet, end equals start and nothing is added.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

int OpenBeneath(int rootFd, const std::string& relative, ReadOpen how) {
  if (!relative.empty() && relative[0] == '/') {
    errno = EXDEV;
    return -1;
  }
  // Names the tree lists have no "..": one in a path is refused, even
  // where it would stay inside.
  for (const std::string& part : PathNames(relative)) {
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
  }
  bool unsupported = false;
  const int fd = TryOpenat2(rootFd, relative, ReadOpenFlags(how), &unsupported);
  // A failure with `unsupported` still false, such as a link met on the way, is the final answer
  // and is not retried by components.
  if (fd >= 0 || !unsupported) return fd;
  return OpenByComponents(rootFd, relative, how);
}

void SetOpenat2Allowed(bool allowed) { g_allowed = allowed; }

bool RelativeBelow(const std::string& root, const std::string& path, std::string* relative) {
  if (root.empty() || path.empty() || (root[0] == '/') != (path[0] == '/')) return false;
  const std::vector<std::string> base = PathNames(root);
  const std::vector<std::string> parts = PathNames(path);
  if (parts.size() < base.size()) return false;
  // Checking `path` is enough: a "." or ".." in `root` then equals no name here and fails the
  // comparison below.
  for (const std::string& part : parts)
    if (part == "." || part == "..") return false;
  for (size_t i = 0; i < base.size(); ++i)
    if (base[i] != parts[i]) return false;
  if (relative != nullptr) {
    relative->clear();
    // Root "/a/b" and path "/a/b//c/d" leave "c/d".
    for (size_t i = base.size(); i < parts.size(); ++i) {
      if (!relative->empty()) *relative += '/';
      *relative += parts[i];
    }
  }
  return true;
}

bool RelativeBelow(const wxString& root, const wxString& path, wxString* relative) {
  std::string below;
  if (!RelativeBelow(PathBytes(root), PathBytes(path), &below)) return false;
  if (relative != nullptr) *relative = PathText(below);
  return true;
}

}  // namespace Tollomar
