#include "util/FileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

class Reader {
 public:
  explicit Reader(const wxString& path) {
    const std::string bytes = PathBytes(path);
    fd_ = open(bytes.c_str(), O_RDONLY | O_CLOEXEC | (IsDescriptorPath(bytes) ? 0 : O_NOFOLLOW));
  }
  ~Reader() {
    if (fd_ >= 0) close(fd_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  bool ok() const { return fd_ >= 0; }
  off_t Size() const {
    struct stat st;
    return fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
  }
  // Fills the buffer completely unless the file ends first; -1 on error.
  ssize_t Fill(char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = read(fd_, buffer + done, size - done);
      if (n < 0) return -1;
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
  }

 private:
  int fd_ = -1;
};

// Compares the first `length` bytes of both readers.
bool SamePrefix(Reader& a, Reader& b, off_t length) {
  static const size_t kChunk = 64 * 1024;
  std::string left(kChunk, '\0');
  std::string right(kChunk, '\0');
  off_t remaining = length;
  while (remaining > 0) {
    const size_t want = remaining < static_cast<off_t>(kChunk) ? static_cast<size_t>(remaining) : kChunk;
    if (a.Fill(&left[0], want) != static_cast<ssize_t>(want)) return false;
    if (b.Fill(&right[0], want) != static_cast<ssize_t>(want)) return false;
    if (std::memcmp(left.data(), right.data(), want) != 0) return false;
    remaining -= static_cast<off_t>(want);
  }
  return true;
}

}  // namespace

bool IsDescriptorPath(const std::string& path) { return path.compare(0, 14, "/proc/self/fd/") == 0; }

std::string PathBytes(const wxString& path) {
  const wxCharBuffer buffer = path.fn_str();
  return buffer.data() != nullptr ? std::string(buffer.data()) : std::string();
}

FileIdentity FileIdentity::Of(const wxString& path) {
  struct stat st;
  if (lstat(PathBytes(path).c_str(), &st) != 0) return FileIdentity();
  return FromStat(st);
}

FileIdentity FileIdentity::At(int folderFd, const char* name) {
  struct stat st;
  if (fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FileIdentity();
  return FromStat(st);
}

FileIdentity FileIdentity::OfFd(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FileIdentity();
  return FromStat(st);
}

FileIdentity FileIdentity::FromStat(const struct stat& st) {
  FileIdentity id;
  id.exists = true;
  id.regular = S_ISREG(st.st_mode);
  id.directory = S_ISDIR(st.st_mode);
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  id.links = st.st_nlink;
  return id;
}

bool FileIdentity::Same(const FileIdentity& other) const {
  return SameAfterRename(other) && (changed == 0 || other.changed == 0 || changed == other.changed);
}

bool FileIdentity::SameAfterRename(const FileIdentity& other) const {
  return SameFile(other) && size == other.size && modified == other.modified;
}

bool FileIdentity::SameFile(const FileIdentity& other) const {
  return exists && other.exists && device == other.device && inode == other.inode;
}

bool SameContent(const wxString& first, const wxString& second) {
  Reader a(first);
  Reader b(second);
  if (!a.ok() || !b.ok()) return false;
  const off_t size = a.Size();
  if (size < 0 || size != b.Size()) return false;
  return SamePrefix(a, b, size);
}

bool StartsWithContent(const wxString& whole, const wxString& prefix) {
  Reader a(whole);
  Reader b(prefix);
  if (!a.ok() || !b.ok()) return false;
  const off_t wholeSize = a.Size();
  const off_t prefixSize = b.Size();
  if (prefixSize < 0 || wholeSize <= prefixSize) return false;
  return SamePrefix(a, b, prefixSize);
}

bool IsPlainFileName(const wxString& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (wxString::const_iterator it = name.begin(); it != name.end(); ++it) {
    const wxUniChar::value_type c = (*it).GetValue();
    if (c == '/' || c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)) return false;
  }
  return true;
}
