// Converts an image file (TIFF with all its pages, JPEG, PNG) into a PDF
// with one page per image page.
#ifndef OSTRELAPI_PDF_IMAGETOPDF_H
#define OSTRELAPI_PDF_IMAGETOPDF_H

#include <string>

#include "ostrelapi/core/OutputTarget.h"
#include "ostrelapi/pdf/PdfErrors.h"

namespace ostrelapi {
namespace pdf {

class ImageToPdf {
 public:
  // Each page is as large as its image at the image's resolution (72 dpi
  // when the file names none), scaled down to fit 200 inches. JPEG data is
  // kept as it is (DCTDecode); other images are stored losslessly (Flate),
  // with a soft mask for transparency. `target` is written under a
  // temporary name beside it and renamed into place; after a failure no
  // target is left. `stop` is looked at before each page (kErrStopped).
  static Result Convert(const std::string& source, const core::OutputTarget& target, const core::StopToken& stop);
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
