// The look and the place of a visible PDF signature.
//
// Plain data, filled from the library's signature form field. Units are PDF
// points (1/72 inch). Positions inside the appearance are measured from the
// appearance box's lower-left corner; the appearance box (width x height)
// is scaled by viewers onto the signature field on the page.
#ifndef OSTRELAPI_PDF_PDFAPPEARANCE_H
#define OSTRELAPI_PDF_PDFAPPEARANCE_H

#include <memory>
#include <string>
#include <vector>

namespace ostrelapi {
namespace pdf {

// Which page carries the field (the form field's page choice codes).
enum PageChoice : int { kPageFirst = 0, kPageLast = 1, kPageNumber = 2 };

// What the field's x and y are measured from (the origin anchor codes).
// The page box is the crop box clipped to the media box. A field that does
// not lie wholly on it cannot be placed (-1022).
// kAnchorRelative measures from the lower-left corner of the page box in
// the page's own, unrotated coordinates. The four absolute anchors measure
// from a corner of the page as it is shown (rotation applied): x to the
// right from a left corner or to the left from a right corner, y upwards
// from a bottom corner or downwards from a top corner, to the field's
// nearest edges. On an unrotated page kAnchorRelative and
// kAnchorBottomLeft are the same.
enum Anchor : int {
  kAnchorRelative = 0,
  kAnchorBottomLeft = 1,
  kAnchorTopLeft = 2,
  kAnchorBottomRight = 3,
  kAnchorTopRight = 4,
};

// The standard-14 text fonts (the form field's font name codes).
enum FontFamily : int { kFontHelvetica = 0, kFontTimes = 1, kFontCourier = 2 };
// The form field's font style codes.
enum FontStyle : int { kStyleNormal = 0, kStyleBold = 1, kStyleItalic = 2, kStyleBoldItalic = 3 };
// The form field's text position codes.
enum TextAlign : int { kAlignLeft = 0, kAlignRight = 1, kAlignCenter = 2 };

// One text element of the appearance.
struct AppearanceText {
  std::string id;
  std::string text;  // UTF-8; "\n" starts a new line; long lines wrap at the box width
  // The box inside the appearance. With a width of 0 the text is not
  // wrapped and aligns at x; with a height of 0 the first baseline sits a
  // fifth of the size above y and further lines go down from there.
  double x = 0, y = 0, width = 0, height = 0;
  int font = kFontHelvetica;   // FontFamily; other values count as Helvetica
  int style = kStyleNormal;    // FontStyle; other values count as normal
  int align = kAlignLeft;      // TextAlign; other values count as left
  double size = 8;             // points; values outside 1..150 give 8
  // When not empty, the signing time formatted with this strftime pattern
  // is appended to the text; the time is UTC shifted by timeOffsetHours.
  std::string dateFormat;
  double timeOffsetHours = 0;
  double border = 0;  // width of a frame around the box; 0: none
};

struct PdfAppearance {
  bool visible = false;  // false: an invisible signature (no other field is read)
  int page = kPageFirst;  // PageChoice
  int pageNumber = 0;     // 1-based, for kPageNumber; no such page: -1022
  int anchor = kAnchorRelative;  // Anchor
  double x = 0, y = 0;           // offsets from the anchor
  double width = 0, height = 0;  // size of the field on the page; must be > 0

  // The appearance box; 0 takes the field's width or height.
  double boxWidth = 0, boxHeight = 0;
  // Background image (PNG, JPEG or TIFF): the image file's bytes as the
  // caller read them (the library opens no image by its path), drawn over
  // the whole appearance box; `backgroundName` names it in messages. No
  // name and no bytes: no background. A name without bytes is an image the
  // caller could not read: the appearance cannot be drawn.
  std::string backgroundName;
  std::shared_ptr<const std::string> backgroundImage;
  bool ignorePngTransparency = false;  // true: PNG alpha is dropped (no soft mask)
  // True: the appearance is built in the layered form (FRM with n0/n2),
  // which some viewers use to overlay their validity mark.
  bool layered = false;
  std::vector<AppearanceText> texts;
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
