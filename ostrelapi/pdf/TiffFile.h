// A libtiff handle with its own error capture (no process-wide handlers),
// closed on destruction.
#ifndef OSTRELAPI_PDF_TIFFFILE_H
#define OSTRELAPI_PDF_TIFFFILE_H

#include <tiffio.h>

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
  TIFF* get() const { return tif_; }
  // The first error libtiff reported, or a generic text.
  std::string error() const { return error_.empty() ? "unreadable TIFF" : error_; }
  bool hasError() const { return !error_.empty(); }

 private:
  static int OnError(TIFF*, void* self, const char* module, const char* fmt, va_list ap);
  static int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
  TIFF* tif_ = nullptr;
  std::string error_;
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
