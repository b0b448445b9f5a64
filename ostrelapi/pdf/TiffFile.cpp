/*
 * Opens TIFF data for reading through libtiff, from a path, a file descriptor or a string in
 * memory. The last two share client procedures that work on source_ and keep their own read
 * position. libtiff holds pointers to this object for its messages and to source_ for its data, so
 * the object must stay at its address while tif_ is open.
 */
#include "ostrelapi/pdf/TiffFile.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace ostrelapi {
namespace pdf {

TiffFile::~TiffFile() {
  if (tif_ != nullptr) TIFFClose(tif_);
}

// Keeps the first message, since later ones tend to be consequences of it. The text is cut at 511
// characters, and returning 1 tells libtiff not to call its global handler as well.
int TiffFile::OnError(TIFF*, void* self, const char* module, const char* fmt, va_list ap) {
  auto* me = static_cast<TiffFile*>(self);
  if (me->error_.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    me->error_ = (module != nullptr ? std::string(module) + ": " : std::string()) + buf;
  }
  return 1;
}

TIFFOpenOptions* TiffFile::Options() {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) {
    error_ = "out of memory";
    return nullptr;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(opts, &TiffFile::OnError, this);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, &TiffFile::OnWarning, this);
  // Guards against absurd sizes in hostile files.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(512) * 1024 * 1024);
  return opts;
}

bool TiffFile::Open(const std::string& path) {
  TIFFOpenOptions* opts = Options();
  if (opts == nullptr) return false;
  tif_ = TIFFOpenExt(path.c_str(), "r", opts);
  // libtiff has taken over the settings by now, so the options are freed whether or not the open
  // succeeded.
  TIFFOpenOptionsFree(opts);
  return tif_ != nullptr;
}

namespace {

// The client procedures over a TiffFile::Source (read-only, no mapping).
struct Procs {
  // Loops until `size` bytes are read or the data ends. With 100 bytes in memory, offset 90 and
  // size 20, the first pass copies 10, the second stops at 100, and 10 is returned.
  template <class Source>
  static tmsize_t Read(thandle_t handle, void* buffer, tmsize_t size) {
    auto* source = static_cast<Source*>(handle);
    if (size < 0) return -1;
    std::uint64_t done = 0;
    while (done < static_cast<std::uint64_t>(size)) {
      const std::uint64_t at = source->offset + done;
      ssize_t n;
      if (source->data != nullptr) {
        // Seek may place the offset beyond the end; without this test the subtraction below would
        // wrap around.
        if (at >= source->data->size()) break;
        n = static_cast<ssize_t>(
            std::min<std::uint64_t>(source->data->size() - at, static_cast<std::uint64_t>(size) - done));
        std::memcpy(static_cast<char*>(buffer) + done, source->data->data() + at,
                    static_cast<std::size_t>(n));
      } else {
        // pread leaves the descriptor's own position alone, so `offset` is the position that
        // counts.
        n = pread(source->fd, static_cast<char*>(buffer) + done, static_cast<std::size_t>(size) - done,
                  static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
      }
      done += static_cast<std::uint64_t>(n);
    }
    source->offset += done;
    return static_cast<tmsize_t>(done);
  }
  static tmsize_t Write(thandle_t, void*, tmsize_t) { return -1; }
  template <class Source>
  static toff_t Size(thandle_t handle) {
    auto* source = static_cast<Source*>(handle);
    if (source->data != nullptr) return source->data->size();
    struct stat st;
    return fstat(source->fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
  }
  // Moves the offset without checking it against the size. From base 100, an offset of -10 wraps
  // to 90 and is accepted, while -200 wraps to a huge value above the base and is refused, leaving
  // the position unchanged.
  template <class Source>
  static toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<Source*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = source->offset;
    if (whence == SEEK_END) base = Size<Source>(handle);
    // libtiff hands negative offsets as large unsigned ones.
    const std::uint64_t target = base + offset;
    if (whence != SEEK_SET && offset > (std::uint64_t(1) << 63) && target > base)
      return static_cast<toff_t>(-1);
    source->offset = target;
    return source->offset;
  }
  // Does nothing, so the descriptor or string still belongs to the caller after TIFFClose.
  static int Close(thandle_t) { return 0; }
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}
};

}  // namespace

bool TiffFile::OpenSource(const std::string& name) {
  TIFFOpenOptions* opts = Options();
  if (opts == nullptr) return false;
  // "m": never map the file, the procedures above read it.
  tif_ = TIFFClientOpenExt(name.c_str(), "rm", &source_, &Procs::Read<Source>, &Procs::Write,
                           &Procs::Seek<Source>, &Procs::Close, &Procs::Size<Source>, &Procs::Map,
                           &Procs::Unmap, opts);
  TIFFOpenOptionsFree(opts);
  return tif_ != nullptr;
}

// Resetting source_ drops the position and data pointer of an earlier source. The descriptor must
// stay open as long as tif_ is in use.
bool TiffFile::OpenFd(int fd, const std::string& name) {
  source_ = Source();
  source_.fd = fd;
  return OpenSource(name);
}

// Keeps the address of `data` and no copy, so the string must outlive this object's use of it and
// stay unmodified.
bool TiffFile::OpenBytes(const std::string& data, const std::string& name) {
  source_ = Source();
  source_.data = &data;
  return OpenSource(name);
}

}  // namespace pdf
}  // namespace ostrelapi
