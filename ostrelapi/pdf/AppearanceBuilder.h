// Places a visible signature field on its page and writes its appearance
// stream (background image, text lines) into an incremental update.
#ifndef OSTRELAPI_PDF_APPEARANCEBUILDER_H
#define OSTRELAPI_PDF_APPEARANCEBUILDER_H

#include <qpdf/QPDFObjectHandle.hh>

#include <ctime>
#include <string>

#include "ostrelapi/pdf/PdfAppearance.h"
#include "ostrelapi/pdf/PdfErrors.h"

namespace ostrelapi {
namespace pdf {

class IncrementalUpdate;

class AppearanceBuilder {
 public:
  // Computes the field's rectangle in the page's user space into `rect`
  // (llx lly urx ury) and writes the appearance objects; `*appearanceId`
  // is the object to name in the widget's /AP /N. kErrFieldPlacement when
  // the page geometry is unusable or the field does not fit on the page,
  // kErrImage when the background was not given or cannot be drawn.
  static Result Build(QPDFObjectHandle page, const PdfAppearance& appearance,
                      std::time_t signingTime, IncrementalUpdate& update, double rect[4],
                      int* appearanceId);

  // An empty appearance for an invisible signature.
  static int BuildEmpty(IncrementalUpdate& update);

  // The text lines and their placement inside the box (no background);
  // exposed for tests and for Build.
  static std::string TextContent(const PdfAppearance& appearance, std::time_t signingTime,
                                 std::string* fontResources);
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
