// A libtiff handle with its own error capture (no process-wide handlers),
// closed on destruction.
#ifndef OSTRELAPI_PDF_TIFFFILE_H
#define OSTRELAPI_PDF_TIFFFILE_H

#include <tiffio.h>

#include <cstdint>
#include <string>

namespace ostrelapi {
namespace pdf {

class TiffFile {
 public:
  TiffFile() = default;
  ~TiffFile();
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;

  // Opens `path` for reading; false with error() set on failure.
  bool Open(const std::string& path);
  // Reads the open file `fd` (borrowed, left open, read at offsets: its
  // own offset is not moved) or the bytes `data` (borrowed, kept alive by
  // the caller while this object lives); `name` names it in messages.
  bool OpenFd(int fd, const std::string& name);
  bool OpenBytes(const std::string& data, const std::string& name);
  TIFF* get() const { return tif_; }
  // The first error libtiff reported, or a generic text.
  std::string error() const { return error_.empty() ? "unreadable TIFF" : error_; }
  bool hasError() const { return !error_.empty(); }

 private:
  // What libtiff reads through the client procedures.
  struct Source {
    int fd = -1;
    const std::string* data = nullptr;
    std::uint64_t offset = 0;
  };
  static int OnError(TIFF*, void* self, const char* module, const char* fmt, va_list ap);
  static int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
  // The options every open uses; null (error() set) when out of memory.
  TIFFOpenOptions* Options();
  bool OpenSource(const std::string& name);
  TIFF* tif_ = nullptr;
  std::string error_;
  Source source_;
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
