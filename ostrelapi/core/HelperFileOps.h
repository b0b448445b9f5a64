// File access of the library: path conversion, bounded reads and the one
// way it writes output files (signatures, signed documents, time stamps,
// XML files): a temporary file beside the target, written, flushed,
// renamed over the target, and the folder flushed. A failed write never
// leaves a partial target, and an existing target stays until its
// replacement is complete. The system calls go through HelperFileOps so
// that tests can make a write, fsync or rename fail.
#ifndef OSTRELAPI_CORE_HELPERFILEOPS_H
#define OSTRELAPI_CORE_HELPERFILEOPS_H

#include <sys/types.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ostrelapi/core/OutputTarget.h"
#include "ostrelapi/core/StopToken.h"

namespace ostrelapi {
namespace core {

namespace helperio {
class AtomicOutput;
bool WriteAllAndSync(int fd, const std::string& data, std::string* error);
}  // namespace helperio

class HelperFileOps {
 public:
  virtual ~HelperFileOps() = default;

  // The operations in use. Replace only in tests, before any other thread
  // writes; null restores the real ones. The replacement is borrowed.
  static HelperFileOps& Current();
  static void SetForTesting(HelperFileOps* ops);

 protected:
  // What a test overrides; called only by the library's writers below (a
  // rename of any path is theirs alone).
  virtual ssize_t Write(int fd, const void* data, size_t size);
  virtual int Fsync(int fd);
  virtual int Rename(const char* from, const char* to);
  // The rename of an output in a held folder.
  virtual int RenameAt(int fromFolder, const char* from, int toFolder, const char* to);

 private:
  friend class helperio::AtomicOutput;
  friend bool helperio::WriteAllAndSync(int fd, const std::string& data, std::string* error);
};

namespace helperio {

// An output file in the target's folder, renamed over the target only by
// Commit(): a file of no name until Commit where the file system can, else
// under a hidden temporary name (".<name>.tmp-<random>", created
// exclusively, never following a link). A target in a held folder is
// written, named, renamed and synced only through that folder's
// descriptor. The temporary is locked (flock) until it is renamed or
// removed. The destructor removes the temporary file unless Commit()
// succeeded. One thread at a time.
class AtomicOutput {
 public:
  explicit AtomicOutput(const OutputTarget& target);
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;

  // Creates the temporary file with `mode` less the process umask, or with
  // exactly `mode` when `exactMode` is set. False with `error` on failure.
  bool Open(std::string* error, mode_t mode = 0666, bool exactMode = false);
  int fd() const { return fd_; }
  // The target's path, for messages.
  const std::string& target() const { return target_.path(); }
  // A path the file being written can be read by, while it is open.
  const std::string& tempPath() const { return !unnamed_.empty() ? unnamed_ : target_.held() ? open_ : temp_; }

  // Appends at the current end; false on any write error.
  bool Append(const void* data, size_t length);
  bool Append(const std::string& s) { return Append(s.data(), s.size()); }
  // Writes at an absolute offset (the end moves when it is passed).
  bool WriteAt(std::uint64_t offset, const void* data, size_t length);
  // Appends `length` bytes of the open file `fromFd` starting at `offset`;
  // a hole there stays a hole here. `onChunk`, when given, sees each chunk
  // as it is copied, a hole as zeros (to hash it on the way); its false
  // stops the copy with false. `stop` is looked at before each chunk and
  // ends the copy with false.
  bool CopyFrom(int fromFd, std::uint64_t offset, std::uint64_t length, const StopToken& stop,
                const std::function<bool(const char* data, size_t length)>& onChunk = nullptr);
  bool Truncate(std::uint64_t length);
  std::uint64_t size() const { return size_; }

  // Names a file of no name, fsync, close, rename over the target (the
  // lock held until then), fsync of the folder (none inside an
  // UnsyncedFolderScope). A folder
  // that cannot be flushed is reported only with `requireFolderSync` (the
  // target is complete either way; some file systems cannot sync folders).
  bool Commit(std::string* error, bool requireFolderSync = false);

 private:
  bool writeAll(const void* data, size_t length);
  bool NameUnnamed(std::string* error);

  OutputTarget target_;
  // The temporary name, relative to the target's folder.
  std::string temp_;
  // The file's /proc path while it has no name.
  std::string unnamed_;
  // The file's /proc path while it is open (a held folder's output).
  std::string open_;
  int fd_ = -1;
  // A descriptor of its own that holds a lock (flock) on the temporary file
  // from its creation until it is renamed or removed: a sweep of stale
  // temporaries, of this process or another sharing the folder, leaves a
  // locked one alone. -1 when the lock could not be had.
  int hold_ = -1;
  std::uint64_t size_ = 0;
  bool committed_ = false;
};

// While one lives on a thread, Commit on that thread leaves the target's
// folder unsynced: for outputs written into a private work folder and
// moved on at once, whose caller syncs the folder they end in.
class UnsyncedFolderScope {
 public:
  UnsyncedFolderScope();
  ~UnsyncedFolderScope();
  UnsyncedFolderScope(const UnsyncedFolderScope&) = delete;
  UnsyncedFolderScope& operator=(const UnsyncedFolderScope&) = delete;

 private:
  bool previous_;
};

// The file-system form of a path (the wx file-name conversion, UTF-8 when
// that cannot represent it).
std::string FsPath(const wxString& path);

// Writes `data` as the file `path` with exactly the permission bits `mode`
// (an AtomicOutput; a folder that cannot be flushed counts as a failure).
// On failure the temporary file is removed, an existing target is
// untouched, false is returned and `error` (when given) says what failed.
bool WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode,
                     std::string* error = nullptr);

// Writes an output document (mode 0666 less the umask) the same way.
bool WriteOutputFile(const OutputTarget& target, const void* data, size_t length, std::string* error = nullptr);

// Writes all of `data` to the open descriptor and syncs it.
bool WriteAllAndSync(int fd, const std::string& data, std::string* error = nullptr);

// Reads a regular file of at most `maxSize` bytes into `out`. False (and a
// reason in `error`) when it is missing, not a regular file, larger or
// unreadable. For files of a few kilobytes (records, settings, digests):
// a limit above Limits::kMaxSmallFileBytes is refused; a document is read with
// ReadWholeFile.
bool ReadSmallFile(const std::string& path, size_t maxSize, std::string& out, std::string* error = nullptr);
// The same as bytes; `tooLarge` (when given) is set for a file over maxSize.
bool ReadSmallFile(const std::string& path, size_t maxSize, std::vector<unsigned char>& out,
                   std::string* error = nullptr, bool* tooLarge = nullptr);
// The same from the open descriptor `fd` (borrowed, read from where it
// stands).
bool ReadSmallFd(int fd, size_t maxSize, std::string& out, std::string* error = nullptr);
// A document (of any size up to `maxSize`) read whole, as ReadSmallFile
// reads, looking at `stop` before each block: false ("stopped" in `error`)
// when it ends the read.
bool ReadWholeFile(const std::string& path, size_t maxSize, std::vector<unsigned char>& out,
                   const StopToken& stop, std::string* error = nullptr, bool* tooLarge = nullptr);

}  // namespace helperio
}  // namespace core
}  // namespace ostrelapi

#endif
