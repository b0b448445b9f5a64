// File access of the library's small helpers (XML writer, password coder,
// catalogue readers): path conversion, bounded reads and the one place that
// writes a whole file (temporary name beside the target, fsync, rename,
// fsync of the folder). The system calls go through HelperFileOps so that
// tests can make a write, fsync or rename fail.
#ifndef OSTRELAPI_CORE_HELPERFILEOPS_H
#define OSTRELAPI_CORE_HELPERFILEOPS_H

#include <sys/types.h>
#include <wx/string.h>

#include <string>

namespace ostrelapi {
namespace core {

class HelperFileOps {
 public:
  virtual ~HelperFileOps() = default;
  virtual ssize_t Write(int fd, const void* data, size_t size);
  virtual int Fsync(int fd);
  virtual int Rename(const char* from, const char* to);

  // The operations in use. Replace only in tests, before any other thread
  // writes; null restores the real ones. The replacement is borrowed.
  static HelperFileOps& Current();
  static void SetForTesting(HelperFileOps* ops);
};

namespace helperio {

// The file-system form of a path (the wx file-name conversion, UTF-8 when
// that cannot represent it).
std::string FsPath(const wxString& path);

// Writes `data` as the file `path`: a temporary file in the same folder
// (O_EXCL, O_NOFOLLOW, created with `mode`), flushed to disk, renamed over
// the target, then the folder synced. On failure the temporary file is
// removed, an existing target is untouched, false is returned and `error`
// (when given) says what failed.
bool WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode,
                     std::string* error = nullptr);

// Writes all of `data` to the open descriptor and syncs it.
bool WriteAllAndSync(int fd, const std::string& data, std::string* error = nullptr);

// Reads a regular file of at most `maxSize` bytes into `out`. False (and a
// reason in `error`) when it is missing, not a regular file, larger or
// unreadable.
bool ReadSmallFile(const std::string& path, size_t maxSize, std::string& out, std::string* error = nullptr);

}  // namespace helperio
}  // namespace core
}  // namespace ostrelapi

#endif
