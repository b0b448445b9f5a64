// Reads PNG, JPEG and TIFF images into the form PDF image XObjects need,
// from bytes or a descriptor the caller opened: never by a path.
#ifndef OSTRELAPI_PDF_IMAGELOADER_H
#define OSTRELAPI_PDF_IMAGELOADER_H

#include <cstddef>
#include <functional>
#include <string>

#include "ostrelapi/core/StopToken.h"
#include "ostrelapi/pdf/PdfErrors.h"

namespace ostrelapi {
namespace pdf {

// One image, ready to be written as a PDF image stream.
struct PdfImage {
  int width = 0;
  int height = 0;
  std::string colorSpace = "/DeviceRGB";  // /DeviceRGB, /DeviceGray or /DeviceCMYK
  int bitsPerComponent = 8;
  std::string filter = "/FlateDecode";    // /FlateDecode or /DCTDecode
  std::string decode;                     // e.g. "[1 0]"; empty: default
  std::string data;                       // the encoded stream data
  std::string alpha;  // Flate-compressed 8-bit alpha plane; empty: opaque
  double dpiX = 0;    // resolution from the file; 0: unknown
  double dpiY = 0;

  // The stream dictionary entries for the image, with /SMask `smaskRef`
  // when not empty (no /Length).
  std::string DictEntries(const std::string& smaskRef) const;
  // The entries of the soft mask's stream.
  std::string AlphaDictEntries() const;
};

class ImageLoader {
 public:
  // Loads a PNG, a JPEG (kept as DCT data) or the first page of a TIFF
  // from the image file's bytes (an appearance's background, which
  // nothing stops); `name` names it in messages. `keepAlpha` false drops
  // transparency: a PNG is flattened on white, a TIFF keeps its colours
  // without the alpha.
  static Result Load(const std::string& data, const std::string& name, bool keepAlpha, PdfImage* image);

  // Calls `page` for every page of a PNG, a JPEG (one page) or a TIFF (all
  // directories), in order, read from the open file `fd` (borrowed, read
  // at offsets from its start); stops at the first failure, which it
  // returns. `stop` is looked at before each block a PNG or JPEG is read
  // in and before each TIFF page (kErrStopped). A PNG or JPEG file larger
  // than Limits::kMaxImageFileBytes is refused unread.
  static Result ForEachPage(int fd, const std::string& name, const core::StopToken& stop,
                            const std::function<Result(PdfImage&)>& page);

  // Deflates `raw` (zlib format).
  static std::string Deflate(const std::string& raw);
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
