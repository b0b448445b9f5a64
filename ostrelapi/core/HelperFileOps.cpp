/*
 * Writes files so that the target name shows either its former content or the complete new one,
 * and reads files up to a size limit. An output goes through Open, then any number of writes, then
 * Commit, which names the temporary if needed, syncs it and renames it over the target; an object
 * destroyed before that removes its temporary. Writes, syncs and renames go through a replaceable
 * operations object, so tests can make them fail, while the other system calls are made directly.
 * The readers share one loop that fills a private buffer and hands it over only on success.
 */
#include "ostrelapi/core/HelperFileOps.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "ostrelapi/core/Limits.h"

namespace ostrelapi {
namespace core {

ssize_t HelperFileOps::Write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }

int HelperFileOps::Fsync(int fd) { return ::fsync(fd); }

int HelperFileOps::Rename(const char* from, const char* to) { return ::rename(from, to); }

int HelperFileOps::RenameAt(int fromFolder, const char* from, int toFolder, const char* to) {
  return ::renameat(fromFolder, from, toFolder, to);
}

namespace {
std::atomic<HelperFileOps*> g_testOps{nullptr};
}  // namespace

// The real operations are a function-local static, created on first use. The pointer is atomic, so
// a replacement set by one thread is seen by the others at their next call.
HelperFileOps& HelperFileOps::Current() {
  static HelperFileOps real;
  HelperFileOps* ops = g_testOps.load();
  return ops != nullptr ? *ops : real;
}

// The object is not owned and must outlive its use; null brings the real operations back.
void HelperFileOps::SetForTesting(HelperFileOps* ops) { g_testOps.store(ops); }

namespace helperio {

namespace {

// Read by Commit to skip the folder sync. Being per thread, a scope affects only the commits made
// on the thread that opened it.
thread_local bool t_unsyncedFolders = false;

// Reads errno at the time of the call, so it has to come before any other call that could change
// it.
std::string Errno(const std::string& what) { return what + ": " + strerror(errno); }

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

}  // namespace

// The former value is kept and put back by the destructor, so scopes can be nested: leaving an
// inner one does not switch the folder sync on again for the outer one.
UnsyncedFolderScope::UnsyncedFolderScope() : previous_(t_unsyncedFolders) { t_unsyncedFolders = true; }

UnsyncedFolderScope::~UnsyncedFolderScope() { t_unsyncedFolders = previous_; }

std::string FsPath(const wxString& path) {
  wxCharBuffer fn = path.fn_str();
  // An empty result for a path that is not empty means that the conversion to the file system's
  // encoding failed; the path is then passed on as UTF-8.
  if (fn.data() != nullptr && (fn.length() > 0 || path.empty())) return std::string(fn.data(), fn.length());
  return std::string(path.utf8_str());
}

bool WriteAllAndSync(int fd, const std::string& data, std::string* error) {
  HelperFileOps& ops = HelperFileOps::Current();
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on behind what was taken. An
  // interrupted call is repeated; a result of 0 counts as a failure, since repeating it could loop
  // forever.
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

// "a.pdf" gives ".", "/a.pdf" gives "/", and "/x/a.pdf" gives "/x".
static std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

AtomicOutput::AtomicOutput(const OutputTarget& target) : target_(target) {}

// The temporary is unlinked before the lock is let go, so it is still locked while it has a name.
// An unnamed temporary needs no unlink: it vanishes with its last descriptor.
AtomicOutput::~AtomicOutput() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temp_.empty()) unlinkat(target_.folder(), temp_.c_str(), 0);
  if (hold_ >= 0) close(hold_);
}

namespace {

// ".<name>.tmp-<random>" beside `target`; empty when no random bytes.
std::string TemporaryName(const std::string& target) {
  // The random part goes beside the target because rename works only within one file system.
  // "/x/a.pdf" gives "/x/.a.pdf.tmp-" and twelve hex digits, two for each of the six bytes.
  const size_t slash = target.rfind('/');
  const std::string prefix = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." +
                             (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp-";
  unsigned char random[6];
  if (RAND_bytes(random, sizeof random) != 1) return std::string();
  static const char kDigits[] = "0123456789abcdef";
  std::string name = prefix;
  for (unsigned char c : random) {
    name += kDigits[c >> 4];
    name += kDigits[c & 15];
  }
  return name;
}

// A descriptor of its own of the new temporary `fd` with an exclusive
// lock on it: closing `fd` before the rename keeps the lock. -1 when none
// can be had (the temporary is then written unlocked, as before).
int HoldTemporary(int fd) {
  // A duplicate shares the open file description, and flock belongs to that description. The lock
  // therefore lasts until both descriptors are closed.
  const int hold = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (hold >= 0 && flock(hold, LOCK_EX | LOCK_NB) != 0) {
    close(hold);
    return -1;
  }
  return hold;
}

// Lets go of the temporary's lock (HoldTemporary).
void ReleaseHold(int* hold) {
  if (*hold >= 0) close(*hold);
  *hold = -1;
}

// Whether a file of no name can be read again by a path (tempPath) and be
// given a name (Commit): through /proc.
bool UnnamedFilesReachable() {
  // Looked up once per process; the answer is kept for later calls.
  static const bool reachable = access("/proc/self/fd", X_OK) == 0;
  return reachable;
}

}  // namespace

bool AtomicOutput::Open(std::string* error, mode_t mode, bool exactMode) {
  // One object serves one output: a second Open while the file is open, or after a commit, is
  // refused.
  if (fd_ >= 0 || committed_) {
    SetError(error, "already opened");
    return false;
  }
  const std::string& name = target_.name();
  if (name.empty() || name.back() == '/') {
    SetError(error, "no file name");
    return false;
  }
  size_ = 0;
  const int folder = target_.folder();
  const std::string within = target_.held() ? std::string(".") : FolderOf(name);
#ifdef O_TMPFILE
  // Without a name until Commit where the file system can: its inode is
  // made without the folder's lock, and a kill leaves nothing.
  if (UnnamedFilesReachable()) {
    // O_EXCL must stay out of these flags: together with O_TMPFILE it would forbid giving the file
    // a name later. If this open fails for whatever reason, the named temporary below is tried.
    const int fd = openat(folder, within.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, mode);
    if (fd >= 0) {
      fd_ = fd;
      // Locked before it gets a name.
      hold_ = HoldTemporary(fd);
      unnamed_ = "/proc/self/fd/" + std::to_string(fd);
      open_ = unnamed_;
      // The umask may have removed bits from `mode` at creation; fchmod sets them exactly.
      if (!exactMode || fchmod(fd_, mode) == 0) return true;
      SetError(error, Errno("fchmod"));
      close(fd_);
      fd_ = -1;
      ReleaseHold(&hold_);
      unnamed_.clear();
      return false;
    }
  }
#endif
  for (int attempt = 0; attempt < ostrelapi::Limits::kMaxTempNameAttempts; ++attempt) {
    std::string temp = TemporaryName(name);
    if (temp.empty()) {
      SetError(error, "no random bytes for a temporary name");
      return false;
    }
    // O_EXCL makes the call fail on a name that exists, even a symbolic link, so a foreign file is
    // never opened. Such a clash only leads to another random name.
    int fd = openat(folder, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      SetError(error, Errno("create temporary file"));
      return false;
    }
    fd_ = fd;
    hold_ = HoldTemporary(fd);
    temp_ = temp;
    open_ = "/proc/self/fd/" + std::to_string(fd);
    if (exactMode && fchmod(fd_, mode) != 0) {
      SetError(error, Errno("fchmod"));
      close(fd_);
      fd_ = -1;
      unlinkat(folder, temp_.c_str(), 0);
      ReleaseHold(&hold_);
      temp_.clear();
      return false;
    }
    return true;
  }
  SetError(error, "no free temporary name beside " + target_.path());
  return false;
}

bool AtomicOutput::NameUnnamed(std::string* error) {
  // Named before the sync, so that the sync holds the name's link too.
  for (int attempt = 0; attempt < ostrelapi::Limits::kMaxTempNameAttempts; ++attempt) {
    std::string name = TemporaryName(target_.name());
    if (name.empty()) {
      SetError(error, "no random bytes for a temporary name");
      return false;
    }
    // The /proc entry is a symbolic link, so AT_SYMLINK_FOLLOW is needed to link the file itself.
    // linkat does not replace an existing name, which is why the file gets a temporary name here
    // and the target's only by rename.
    if (linkat(AT_FDCWD, unnamed_.c_str(), target_.folder(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp_ = name;
      unnamed_.clear();
      return true;
    }
    if (errno != EEXIST) break;
  }
  SetError(error, Errno("name the temporary file"));
  return false;
}

bool AtomicOutput::writeAll(const void* data, size_t length) {
  HelperFileOps& ops = HelperFileOps::Current();
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t n = ops.Write(fd_, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool AtomicOutput::Append(const void* data, size_t length) { return WriteAt(size_, data, length); }

// size_ is the highest end written so far: with 100 bytes present, 10 bytes at offset 0 leave it
// at 100, and 20 bytes at offset 90 raise it to 110. Append continues there, so a header can be
// patched between appends.
bool AtomicOutput::WriteAt(std::uint64_t offset, const void* data, size_t length) {
  if (fd_ < 0) return false;
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0 || !writeAll(data, length)) return false;
  if (offset + length > size_) size_ = offset + length;
  return true;
}

bool AtomicOutput::CopyFrom(int fromFd, std::uint64_t offset, std::uint64_t length, const StopToken& stop,
                            const std::function<bool(const char*, size_t)>& onChunk) {
  // Bytes past the source's end are none to copy.
  struct stat source;
  const std::uint64_t end = offset + length;
  if (fd_ < 0 || fstat(fromFd, &source) != 0 || source.st_size < 0 || end > static_cast<std::uint64_t>(source.st_size))
    return false;
  std::vector<char> buf(
      static_cast<size_t>(std::min<std::uint64_t>(length, ostrelapi::Limits::kReadPieceBytes)));
  while (offset < end) {
    if (stop.stopped()) return false;
    // A hole of the source is read as zeros and stays a hole here: the end
    // moves on without a write.
    std::uint64_t dataAt = offset;
    // ENXIO means that no data follows, so the rest is one hole. Any other failure, as on a file
    // system without this lookup, leaves dataAt at `offset` and the range is copied as plain data.
    const off_t data = lseek(fromFd, static_cast<off_t>(offset), SEEK_DATA);
    if (data >= 0) dataAt = std::min<std::uint64_t>(static_cast<std::uint64_t>(data), end);
    else if (errno == ENXIO) dataAt = end;
    if (dataAt > offset) {
      // The callback gets the hole as zeros, so it sees the same bytes as a plain read of the
      // range, for instance to hash them.
      if (onChunk) {
        std::fill(buf.begin(), buf.end(), 0);
        for (std::uint64_t left = dataAt - offset; left > 0;) {
          if (stop.stopped()) return false;
          const size_t n = static_cast<size_t>(std::min<std::uint64_t>(left, buf.size()));
          if (!onChunk(buf.data(), n)) return false;
          left -= n;
        }
      }
      // With data up to 4096 and a hole up to 8192, size_ rises by 4096 without a write, and the
      // next Append lands behind the gap.
      size_ += dataAt - offset;
      offset = dataAt;
      continue;
    }
    const off_t hole = lseek(fromFd, static_cast<off_t>(offset), SEEK_HOLE);
    // If the hole lookup fails, everything up to `end` is treated as data.
    const std::uint64_t dataEnd =
        hole > static_cast<off_t>(offset) ? std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), end) : end;
    while (offset < dataEnd) {
      if (stop.stopped()) return false;
      size_t want = static_cast<size_t>(std::min<std::uint64_t>(dataEnd - offset, buf.size()));
      ssize_t n = pread(fromFd, buf.data(), want, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // A read of 0 before the end means that the source became shorter during the copy.
      if (n <= 0) return false;
      if (onChunk && !onChunk(buf.data(), static_cast<size_t>(n))) return false;
      if (!Append(buf.data(), static_cast<size_t>(n))) return false;
      offset += static_cast<std::uint64_t>(n);
    }
  }
  // A hole at the end is the length alone.
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  // Only writes extend the file, so a trailing hole has moved size_ alone; ftruncate makes up the
  // difference.
  return static_cast<std::uint64_t>(st.st_size) >= size_ || ftruncate(fd_, static_cast<off_t>(size_)) == 0;
}

// The next Append starts at the new length; a length beyond the present end adds a gap that reads
// as zeros.
bool AtomicOutput::Truncate(std::uint64_t length) {
  if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(length)) != 0) return false;
  size_ = length;
  return true;
}

bool AtomicOutput::Commit(std::string* error, bool requireFolderSync) {
  if (fd_ < 0) {
    SetError(error, "the output file is not open");
    return false;
  }
  HelperFileOps& ops = HelperFileOps::Current();
  if (!unnamed_.empty() && !NameUnnamed(error)) return false;
  // The content must be on disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (ops.Fsync(fd_) != 0) {
    SetError(error, Errno("fsync"));
    return false;
  }
  int fd = fd_;
  // Cleared before close, so that the destructor does not close the same number again, even when
  // close fails.
  fd_ = -1;
  open_.clear();
  if (close(fd) != 0) {
    SetError(error, Errno("close"));
    return false;
  }
  const bool held = target_.held();
  if ((held ? ops.RenameAt(target_.folder(), temp_.c_str(), target_.folder(), target_.name().c_str())
            : ops.Rename(temp_.c_str(), target_.name().c_str())) != 0) {
    SetError(error, Errno("rename"));
    return false;
  }
  // From here on the destructor must not unlink anything, as the temporary name is gone.
  committed_ = true;
  ReleaseHold(&hold_);
  if (t_unsyncedFolders) return true;
  int dfd = held ? target_.folder() : open(FolderOf(target_.name()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    int rc = ops.Fsync(dfd);
    int saved = errno;
    if (!held) close(dfd);
    // File systems that cannot sync a folder answer EINVAL or ENOTSUP, which is accepted. On other
    // errors the result is false although the new file is already in place under its name.
    if (rc != 0 && requireFolderSync && saved != EINVAL && saved != ENOTSUP) {
      errno = saved;
      SetError(error, Errno("fsync of the folder"));
      return false;
    }
  }
  return true;
}

// Sets the mode exactly and insists on the folder sync. On an early return the destructor of `out`
// removes the temporary.
bool WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode, std::string* error) {
  AtomicOutput out(path);
  if (!out.Open(error, mode, true)) return false;
  if (!out.Append(data.data(), data.size())) {
    SetError(error, Errno("write"));
    return false;
  }
  return out.Commit(error, true);
}

bool WriteOutputFile(const OutputTarget& target, const void* data, size_t length, std::string* error) {
  AtomicOutput out(target);
  if (!out.Open(error)) return false;
  if (!out.Append(data, length)) {
    SetError(error, Errno("write " + out.tempPath()));
    return false;
  }
  return out.Commit(error);
}

namespace {

// Reads into a std::string or a byte vector, looking at `stop` before each
// block. The bytes go straight into the result, reserved from fstat with
// one byte to spare so that a whole read ends at the next read's 0, and
// sized a block at a time (a large document is not zeroed whole before the
// first look at `stop`); it grows past the reservation only when the file
// grew meanwhile.
template <typename Buffer>
bool ReadFdInto(int fd, size_t maxSize, Buffer& out, const StopToken& stop, std::string* error,
                bool* tooLarge) {
  if (tooLarge != nullptr) *tooLarge = false;
  auto fail = [&](const std::string& text, bool large) {
    SetError(error, text);
    if (tooLarge != nullptr) *tooLarge = large;
    return false;
  };
  struct stat st;
  // Pipes, devices and folders are refused, because the size from fstat is used for the limit and
  // the reservation.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file", false);
  if (static_cast<unsigned long long>(st.st_size) > maxSize) return fail("file too large", true);
  const size_t kBlock = ostrelapi::Limits::kReadPieceBytes;
  Buffer data;
  data.reserve(static_cast<size_t>(st.st_size) + 1);
  size_t filled = 0;
  for (;;) {
    if (stop.stopped()) return fail("stopped", false);
    if (filled == data.size()) {
      // Blocks up to what fstat said and the spare byte; past that only for
      // a file that grew, up to one byte over the limit, which tells it.
      const size_t expected = static_cast<size_t>(st.st_size);
      // For 10 bytes the buffer becomes 11: the first read fills 10, the next one asks for the
      // spare byte, gets 0 and ends the loop.
      const size_t left = (filled <= expected ? expected : maxSize) - filled;
      data.resize(filled + std::min(kBlock - 1, left) + 1);
    }
    ssize_t n = read(fd, &data[filled], std::min(kBlock, data.size() - filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Errno("read"), false);
    if (n == 0) break;
    filled += static_cast<size_t>(n);
    if (filled > maxSize) return fail("file too large", true);
  }
  data.resize(filled);
  // `out` is touched only here, so a failed read leaves the caller's buffer as it was.
  out.swap(data);
  return true;
}

template <typename Buffer>
bool ReadInto(const std::string& path, size_t maxSize, Buffer& out, const StopToken& stop, std::string* error,
              bool* tooLarge) {
  if (tooLarge != nullptr) *tooLarge = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, Errno("open"));
    return false;
  }
  const bool read = ReadFdInto(fd, maxSize, out, stop, error, tooLarge);
  close(fd);
  return read;
}

// Checks the limit the caller asks for, not the file, and does so before the file is opened or
// read.
bool SmallLimit(size_t maxSize, std::string* error) {
  if (maxSize <= ostrelapi::Limits::kMaxSmallFileBytes) return true;
  SetError(error, "too large a limit for a small file");
  return false;
}

}  // namespace

bool ReadSmallFile(const std::string& path, size_t maxSize, std::string& out, std::string* error) {
  return SmallLimit(maxSize, error) && ReadInto(path, maxSize, out, StopToken::Never(), error, nullptr);
}

bool ReadSmallFile(const std::string& path, size_t maxSize, std::vector<unsigned char>& out,
                   std::string* error, bool* tooLarge) {
  if (tooLarge != nullptr) *tooLarge = false;
  return SmallLimit(maxSize, error) && ReadInto(path, maxSize, out, StopToken::Never(), error, tooLarge);
}

// Reads from the descriptor's current position and leaves it open for the caller.
bool ReadSmallFd(int fd, size_t maxSize, std::string& out, std::string* error) {
  return SmallLimit(maxSize, error) && ReadFdInto(fd, maxSize, out, StopToken::Never(), error, nullptr);
}

bool ReadWholeFile(const std::string& path, size_t maxSize, std::vector<unsigned char>& out,
                   const StopToken& stop, std::string* error, bool* tooLarge) {
  return ReadInto(path, maxSize, out, stop, error, tooLarge);
}

}  // namespace helperio
}  // namespace core
}  // namespace ostrelapi
