#include "ostrelapi/core/HelperFileOps.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace ostrelapi {
namespace core {

ssize_t HelperFileOps::Write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }

int HelperFileOps::Fsync(int fd) { return ::fsync(fd); }

int HelperFileOps::Rename(const char* from, const char* to) { return ::rename(from, to); }

namespace {
std::atomic<HelperFileOps*> g_testOps{nullptr};
}  // namespace

HelperFileOps& HelperFileOps::Current() {
  static HelperFileOps real;
  HelperFileOps* ops = g_testOps.load();
  return ops != nullptr ? *ops : real;
}

void HelperFileOps::SetForTesting(HelperFileOps* ops) { g_testOps.store(ops); }

namespace helperio {

namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + strerror(errno); }

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

}  // namespace

std::string FsPath(const wxString& path) {
  wxCharBuffer fn = path.fn_str();
  if (fn.data() != nullptr && (fn.length() > 0 || path.empty())) return std::string(fn.data(), fn.length());
  return std::string(path.utf8_str());
}

bool WriteAllAndSync(int fd, const std::string& data, std::string* error) {
  HelperFileOps& ops = HelperFileOps::Current();
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ops.Write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetError(error, n < 0 ? Errno("write") : "write: no progress");
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (ops.Fsync(fd) != 0) {
    SetError(error, Errno("fsync"));
    return false;
  }
  return true;
}

bool WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode, std::string* error) {
  if (path.empty() || path.back() == '/') {
    SetError(error, "no file name");
    return false;
  }
  size_t slash = path.rfind('/');
  std::string dir =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Hidden name in the target folder, so the rename stays on one file system.
  std::string templ =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + base + ".tmp-XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    SetError(error, Errno("create temporary file"));
    return false;
  }
  // mkostemp creates 0600; widen or keep as the caller asks.
  bool ok = fchmod(fd, mode) == 0;
  if (!ok) SetError(error, Errno("fchmod"));
  if (ok) ok = WriteAllAndSync(fd, data, error);
  if (close(fd) != 0 && ok) {
    SetError(error, Errno("close"));
    ok = false;
  }
  if (ok && HelperFileOps::Current().Rename(name.data(), path.c_str()) != 0) {
    SetError(error, Errno("rename"));
    ok = false;
  }
  if (!ok) {
    unlink(name.data());
    return false;
  }
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    int rc = HelperFileOps::Current().Fsync(dfd);
    int saved = errno;
    close(dfd);
    // Some file systems cannot sync a folder; the file itself is in place.
    if (rc != 0 && saved != EINVAL && saved != ENOTSUP) {
      errno = saved;
      SetError(error, Errno("fsync of the folder"));
      return false;
    }
  }
  return true;
}

bool ReadSmallFile(const std::string& path, size_t maxSize, std::string& out, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, Errno("open"));
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    SetError(error, "not a regular file");
    close(fd);
    return false;
  }
  if (static_cast<unsigned long long>(st.st_size) > maxSize) {
    SetError(error, "file too large");
    close(fd);
    return false;
  }
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetError(error, Errno("read"));
      close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > maxSize) {
      SetError(error, "file too large");
      close(fd);
      return false;
    }
  }
  close(fd);
  out.swap(data);
  return true;
}

}  // namespace helperio
}  // namespace core
}  // namespace ostrelapi
