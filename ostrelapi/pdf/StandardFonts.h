// The twelve standard text fonts of PDF (Helvetica, Times, Courier with
// their bold and italic forms): names and glyph widths in WinAnsiEncoding.
#ifndef OSTRELAPI_PDF_STANDARDFONTS_H
#define OSTRELAPI_PDF_STANDARDFONTS_H

#include <string>

namespace ostrelapi {
namespace pdf {

namespace fontdata {
extern const unsigned short kHelvetica[224];
extern const unsigned short kHelveticaBold[224];
extern const unsigned short kTimesRoman[224];
extern const unsigned short kTimesBold[224];
extern const unsigned short kTimesItalic[224];
extern const unsigned short kTimesBoldItalic[224];
}  // namespace fontdata

class StandardFonts {
 public:
  // The base font name for a FontFamily and FontStyle code (unknown codes
  // count as Helvetica and normal), e.g. "Times-BoldItalic".
  static std::string BaseFont(int family, int style);
  // Width of WinAnsi-encoded `text` at `size` points.
  static double TextWidth(int family, int style, const std::string& winAnsi, double size);
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
