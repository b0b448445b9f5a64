/*
 * Takes identity snapshots of files, compares file contents, and converts file names between raw
 * bytes and wide text. The two codec functions in the middle carry the rest: PathBytes encodes
 * with one of them directly, while PathText goes through the conversion object that is also
 * installed as wxConvFileName at static initialization. Paths reach the system calls through
 * PathBytes, so a text it cannot encode becomes an empty path, which the kernel refuses. Each stat
 * variant ends in FromStat, and the three comparisons build on one another, from SameFile up to
 * Same. The content checks open both files, settle what they can from the sizes, and only then
 * read in step.
 */
#include "util/FileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/strconv.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "util/ExactInteger.h"
#include "util/FileSystem.h"
#include "util/RecordField.h"

namespace {

// Owns one descriptor and its read offset. Successive Fill calls continue where the last one
// stopped, so a comparison from the start needs a fresh Reader.
class Reader {
 public:
  explicit Reader(const wxString& path) {
    const std::string bytes = PathBytes(path);
    // Never waiting: a FIFO is no file to compare (Size says so).
    fd_ = Tollomar::CurrentFileSystem()->OpenForReading(
        bytes.c_str(), Tollomar::ReadOpen::NoWait | (IsDescriptorPath(bytes) ? Tollomar::ReadOpen::File
                                                                             : Tollomar::ReadOpen::NoFollow));
  }
  ~Reader() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor twice, perhaps after the number was given to another
  // file.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Opening a FIFO or device can succeed, so the type is tested here; -1 lets the callers give up
  // before any read.
  off_t Size() const {
    struct stat st;
    return fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
  }
  // Fills the buffer completely unless the file ends first; -1 on error.
  ssize_t Fill(char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
      // read may return fewer bytes than asked for before the end, so it repeats until the buffer
      // is full or a read gives 0.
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
bool SamePrefix(Reader& a, Reader& b, off_t length, const ostrelapi::core::StopToken& stop) {
  static const size_t kChunk = 1 << 20;
  std::string left(kChunk, '\0');
  std::string right(kChunk, '\0');
  off_t remaining = length;
  while (remaining > 0) {
    if (stop.stopped()) return false;
    // Compared as off_t before narrowing, so that a large remainder is not cut down where size_t
    // is smaller.
    const size_t want = remaining < static_cast<off_t>(kChunk) ? static_cast<size_t>(remaining) : kChunk;
    // A short count means the file shrank after its size was taken, and -1 a failed read; both
    // count as different.
    if (a.Fill(&left[0], want) != static_cast<ssize_t>(want)) return false;
    if (b.Fill(&right[0], want) != static_cast<ssize_t>(want)) return false;
    if (std::memcmp(left.data(), right.data(), want) != 0) return false;
    remaining -= static_cast<off_t>(want);
  }
  return true;
}

}  // namespace

// The prefix is exactly 14 characters; a shorter path compares unequal. What follows the last
// slash is not looked at.
bool IsDescriptorPath(const std::string& path) { return path.compare(0, 14, "/proc/self/fd/") == 0; }

namespace {

// A byte that is no part of UTF-8 text, as a character, and back.
const wchar_t kByteBase = 0x100000;
bool IsByteCharacter(wchar_t c) { return c >= kByteBase + 0x80 && c <= kByteBase + 0xff; }

// The length of the UTF-8 sequence at `s` (at most `n` bytes) and its
// character; 0 when it is none (overlong forms, surrogates and values
// beyond U+10FFFF are none) or when it decodes to a byte character, whose
// bytes then stand for themselves.
size_t DecodeUtf8(const unsigned char* s, size_t n, wchar_t* c) {
  size_t length;
  wchar_t value;
  wchar_t least;
  if (s[0] < 0x80) {
    *c = s[0];
    return 1;
  } else if ((s[0] & 0xe0) == 0xc0) {
    length = 2, value = s[0] & 0x1f, least = 0x80;
  } else if ((s[0] & 0xf0) == 0xe0) {
    length = 3, value = s[0] & 0x0f, least = 0x800;
  } else if ((s[0] & 0xf8) == 0xf0) {
    length = 4, value = s[0] & 0x07, least = 0x10000;
  } else {
    // A stray continuation byte (0x80 to 0xbf) or a lead from 0xf8 up starts no sequence.
    return 0;
  }
  // Tested before the loop, so that a sequence cut off at the end of the input is never read past
  // it.
  if (n < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xc0) != 0x80) return 0;
    value = (value << 6) | (s[i] & 0x3f);
  }
  // The bytes C0 AF give 0x2f, below the least value 0x80 for two bytes, so an overlong slash is
  // not taken for a real one.
  if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff) || IsByteCharacter(value))
    return 0;
  *c = value;
  return length;
}

// Appends the UTF-8 form of `c` (or its byte) to `out` when not null;
// the number of bytes, or 0 for a character no file name holds.
size_t EncodeCharacter(wchar_t c, char* out) {
  unsigned char bytes[4];
  size_t length;
  // Must come before the ranges: these characters also lie below 0x10ffff and would otherwise come
  // out as four bytes. U+00E9, in contrast, takes the two-byte branch and gives C3 A9.
  if (IsByteCharacter(c)) {
    bytes[0] = static_cast<unsigned char>(c - kByteBase);
    length = 1;
  } else if (c < 0x80) {
    bytes[0] = static_cast<unsigned char>(c);
    length = 1;
  } else if (c < 0x800) {
    bytes[0] = static_cast<unsigned char>(0xc0 | (c >> 6));
    bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3f));
    length = 2;
  } else if (c < 0x10000) {
    if (c >= 0xd800 && c <= 0xdfff) return 0;
    bytes[0] = static_cast<unsigned char>(0xe0 | (c >> 12));
    bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3f));
    bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3f));
    length = 3;
  } else if (c <= 0x10ffff) {
    bytes[0] = static_cast<unsigned char>(0xf0 | (c >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3f));
    bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3f));
    bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3f));
    length = 4;
  } else {
    return 0;
  }
  if (out != nullptr) std::memcpy(out, bytes, length);
  return length;
}

class FileNameConversion : public wxMBConv {
 public:
  // With a null dst it only counts. Each round consumes at least one byte and yields one
  // character, so the result never has more characters than the input has bytes.
  size_t ToWChar(wchar_t* dst, size_t dstLen, const char* src, size_t srcLen = wxNO_LEN) const override {
    // Without a length the terminating NUL is converted (and counted) too.
    const size_t n = srcLen == wxNO_LEN ? std::strlen(src) + 1 : srcLen;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    size_t written = 0;
    for (size_t i = 0; i < n;) {
      wchar_t c;
      size_t used = DecodeUtf8(s + i, n - i, &c);
      if (used == 0) {
        c = kByteBase + s[i];
        used = 1;
      }
      if (dst != nullptr) {
        if (written == dstLen) return wxCONV_FAILED;
        dst[written] = c;
      }
      ++written;
      i += used;
    }
    return written;
  }

  size_t FromWChar(char* dst, size_t dstLen, const wchar_t* src, size_t srcLen = wxNO_LEN) const override {
    const size_t n = srcLen == wxNO_LEN ? std::wcslen(src) + 1 : srcLen;
    size_t written = 0;
    for (size_t i = 0; i < n; ++i) {
      // Measured first, so that a multi-byte character is never written in part when dst has too
      // little room.
      const size_t length = EncodeCharacter(src[i], nullptr);
      if (length == 0) return wxCONV_FAILED;
      if (dst != nullptr) {
        // written never exceeds dstLen here, so the unsigned subtraction cannot wrap.
        if (dstLen - written < length) return wxCONV_FAILED;
        EncodeCharacter(src[i], dst + written);
      }
      written += length;
    }
    return written;
  }

  wxMBConv* Clone() const override { return new FileNameConversion(); }
};

// Never destroyed: code that runs at exit may still convert names.
const FileNameConversion& FileNames() {
  static const FileNameConversion* conversion = new FileNameConversion();
  return *conversion;
}

// Made the process's file-name conversion when the library is loaded,
// before any code of it runs.
struct InstallFileNames {
  InstallFileNames() { wxConvFileName = const_cast<FileNameConversion*>(&FileNames()); }
} installFileNames;

}  // namespace

// All or nothing: one character that cannot be encoded empties the whole result, so no call ever
// acts on a shortened path.
std::string PathBytes(const wxString& path) {
  std::string bytes;
  bytes.reserve(path.length());
  char encoded[4];
  for (wxString::const_iterator it = path.begin(); it != path.end(); ++it) {
    const wchar_t c = static_cast<wchar_t>((*it).GetValue());
    // EncodeCharacter would accept NUL as one byte, but a C call would end the path there and name
    // another file.
    const size_t length = c == 0 ? 0 : EncodeCharacter(c, encoded);
    if (length == 0) return std::string();
    bytes.append(encoded, length);
  }
  return bytes;
}

wxString PathText(const std::string& bytes) {
  if (bytes.empty()) return wxString();
  // One wide character per byte is the worst case, so the conversion cannot run out of room; the
  // text is then cut to the real length.
  std::wstring text(bytes.size(), L'\0');
  const size_t length = FileNames().ToWChar(&text[0], text.size(), bytes.data(), bytes.size());
  text.resize(length == wxCONV_FAILED ? 0 : length);
  return wxString(text);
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
  // Widened before multiplying, since seconds times 10^9 overflow 32 bits. 1 s and 500000000 ns
  // give 1500000000.
  id.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  id.links = st.st_nlink;
  id.type = st.st_mode & S_IFMT;
  return id;
}

// Because 0 matches any change time, this is not transitive: one identity without it can equal two
// that differ from each other.
bool FileIdentity::Same(const FileIdentity& other) const {
  return SameAfterRename(other) && (changed == 0 || other.changed == 0 || changed == other.changed);
}

bool FileIdentity::SameAfterRename(const FileIdentity& other) const {
  return SameFile(other) && size == other.size && modified == other.modified;
}

bool FileIdentity::SameFile(const FileIdentity& other) const {
  // An absent entry matches nothing, not even another absent one, so two failed lookups never pass
  // for the same file.
  return exists && other.exists && device == other.device && inode == other.inode;
}

// A regular file may read "1,0,2049,77,5,1500000000,1500000000". The field order must stay in step
// with FromRecord, which reads by position.
std::string FileIdentity::ToRecord() const {
  if (!exists) return "-";
  return std::string(regular ? "1," : "0,") + (directory ? "1," : "0,") +
         std::to_string(static_cast<unsigned long long>(device)) + "," +
         std::to_string(static_cast<unsigned long long>(inode)) + "," +
         std::to_string(static_cast<long long>(size)) + "," +
         std::to_string(static_cast<long long>(modified)) + "," +
         std::to_string(static_cast<long long>(changed));
}

bool FileIdentity::FromRecord(const std::string& field, FileIdentity* id) {
  if (field == "-") {
    *id = FileIdentity();
    return true;
  }
  const std::vector<std::string> parts = Tollomar::RecordField::Fields(field, ',');
  if (parts.size() != 6 && parts.size() != 7) return false;
  unsigned long long device = 0, inode = 0;
  long long size = 0, modified = 0, changed = 0;
  if ((parts[0] != "0" && parts[0] != "1") || (parts[1] != "0" && parts[1] != "1") ||
      !Tollomar::ParseExactUint64(parts[2], &device) || !Tollomar::ParseExactUint64(parts[3], &inode) ||
      !Tollomar::ParseExactInt64(parts[4], &size) || size < 0 ||
      !Tollomar::ParseExactInt64(parts[5], &modified) ||
      (parts.size() == 7 && !Tollomar::ParseExactInt64(parts[6], &changed)))
    return false;
  FileIdentity read;
  read.exists = true;
  read.regular = parts[0] == "1";
  read.directory = parts[1] == "1";
  read.device = static_cast<dev_t>(device);
  read.inode = static_cast<ino_t>(inode);
  read.size = static_cast<off_t>(size);
  read.modified = modified;
  read.changed = changed;
  *id = read;
  return true;
}

// Size and both times stay 0, so the result is meant for SameFile; SameAfterRename and Same would
// also hold those zeros against the real file.
bool FileIdentity::FromDeviceInode(const std::string& device, const std::string& inode, bool directory,
                                   FileIdentity* id) {
  unsigned long long dev = 0, ino = 0;
  if (!Tollomar::ParseExactUint64(device, &dev) || !Tollomar::ParseExactUint64(inode, &ino)) return false;
  FileIdentity read;
  read.exists = true;
  read.directory = directory;
  read.regular = !directory;
  read.device = static_cast<dev_t>(dev);
  read.inode = static_cast<ino_t>(ino);
  *id = read;
  return true;
}

bool SameContent(const wxString& first, const wxString& second, const ostrelapi::core::StopToken& stop) {
  Reader a(first);
  Reader b(second);
  if (!a.ok() || !b.ok()) return false;
  const off_t size = a.Size();
  // Differing sizes settle it without reading; the second file's -1 also fails here, as size is
  // already known not to be negative.
  if (size < 0 || size != b.Size()) return false;
  return SamePrefix(a, b, size, stop);
}

bool StartsWithContent(const wxString& whole, const wxString& prefix,
                       const ostrelapi::core::StopToken& stop) {
  Reader a(whole);
  Reader b(prefix);
  if (!a.ok() || !b.ok()) return false;
  const off_t wholeSize = a.Size();
  const off_t prefixSize = b.Size();
  // Also covers a whole of -1, which is never above a valid prefix size. Equal sizes are false,
  // even with equal bytes.
  if (prefixSize < 0 || wholeSize <= prefixSize) return false;
  return SamePrefix(a, b, prefixSize, stop);
}

namespace Tollomar {

namespace {

template <class Path>
Path FolderPart(const Path& path) {
  if (path.empty()) return Path();
  const typename Path::size_type slash = path.rfind('/');
  if (slash == Path::npos) return Path(".");
  if (slash == 0) return Path("/");
  return path.substr(0, slash);
}

}  // namespace

std::string FolderOf(const std::string& path) { return FolderPart(path); }

wxString FolderOf(const wxString& path) { return FolderPart(path); }

}  // namespace Tollomar

bool IsPlainFileName(const wxString& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (wxString::const_iterator it = name.begin(); it != name.end(); ++it) {
    const wxUniChar::value_type c = (*it).GetValue();
    // Tests characters, not bytes: U+0085 is refused as a control character, but an undecodable
    // byte 0x85, carried as U+100085, passes.
    if (c == '/' || c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)) return false;
  }
  return true;
}
