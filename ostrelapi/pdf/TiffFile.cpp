#include "ostrelapi/pdf/TiffFile.h"

#include <cstdarg>
#include <cstdio>

namespace ostrelapi {
namespace pdf {

TiffFile::~TiffFile() {
  if (tif_ != nullptr) TIFFClose(tif_);
}

int TiffFile::OnError(TIFF*, void* self, const char* module, const char* fmt, va_list ap) {
  auto* me = static_cast<TiffFile*>(self);
  if (me->error_.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    me->error_ = (module != nullptr ? std::string(module) + ": " : std::string()) + buf;
  }
  return 1;
}

bool TiffFile::Open(const std::string& path) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (opts == nullptr) {
    error_ = "out of memory";
    return false;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(opts, &TiffFile::OnError, this);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, &TiffFile::OnWarning, this);
  // Guards against absurd sizes in hostile files.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(512) * 1024 * 1024);
  tif_ = TIFFOpenExt(path.c_str(), "r", opts);
  TIFFOpenOptionsFree(opts);
  return tif_ != nullptr;
}

}  // namespace pdf
}  // namespace ostrelapi
