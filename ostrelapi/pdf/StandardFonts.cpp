/*
 * Maps family and style codes to a PDF base font name and measures text with per-glyph width
 * tables. Both public methods pass their codes through Family and Style first, so unknown codes
 * end in the same fallback for the name and for the width.
 */
#include "ostrelapi/pdf/StandardFonts.h"

#include "ostrelapi/pdf/PdfAppearance.h"

namespace ostrelapi {
namespace pdf {

namespace {

int Family(int family) {
  return family == kFontTimes || family == kFontCourier ? family : kFontHelvetica;
}

// Keeps the index within the four-entry tables, which are ordered normal, bold, italic, bold
// italic.
int Style(int style) {
  return style >= kStyleNormal && style <= kStyleBoldItalic ? style : kStyleNormal;
}

// Null stands for Courier, which has no table; TextWidth must test for it before indexing.
const unsigned short* Widths(int family, int style) {
  // Helvetica's oblique forms have the upright widths.
  static const unsigned short* helvetica[4] = {fontdata::kHelvetica, fontdata::kHelveticaBold,
                                               fontdata::kHelvetica, fontdata::kHelveticaBold};
  static const unsigned short* times[4] = {fontdata::kTimesRoman, fontdata::kTimesBold,
                                           fontdata::kTimesItalic, fontdata::kTimesBoldItalic};
  family = Family(family);
  if (family == kFontCourier) return nullptr;
  return family == kFontTimes ? times[Style(style)] : helvetica[Style(style)];
}

}  // namespace

std::string StandardFonts::BaseFont(int family, int style) {
  static const char* helvetica[4] = {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique",
                                     "Helvetica-BoldOblique"};
  static const char* times[4] = {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"};
  static const char* courier[4] = {"Courier", "Courier-Bold", "Courier-Oblique",
                                   "Courier-BoldOblique"};
  switch (Family(family)) {
    case kFontTimes: return times[Style(style)];
    case kFontCourier: return courier[Style(style)];
    default: return helvetica[Style(style)];
  }
}

// Widths are in thousandths of the font size: five Courier characters at 12 points give 5 * 600 *
// 12 / 1000 = 36. The tables start at character 32, so 255 reads the last entry, 223; lower codes
// add nothing in Helvetica and Times.
double StandardFonts::TextWidth(int family, int style, const std::string& winAnsi, double size) {
  const unsigned short* widths = Widths(family, style);
  double units = 0;
  for (unsigned char c : winAnsi) {
    if (widths == nullptr)
      units += 600;  // Courier is monospaced
    else if (c >= 32)
      units += widths[c - 32];
  }
  return units * size / 1000.0;
}

}  // namespace pdf
}  // namespace ostrelapi
