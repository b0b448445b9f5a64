#include "ostrelapi/pdf/AppearanceBuilder.h"

#include <qpdf/QUtil.hh>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "ostrelapi/pdf/ImageLoader.h"
#include "ostrelapi/pdf/IncrementalUpdate.h"
#include "ostrelapi/pdf/PdfDocument.h"
#include "ostrelapi/pdf/PdfSyntax.h"
#include "ostrelapi/pdf/StandardFonts.h"

namespace ostrelapi {
namespace pdf {

namespace {

// A field may stick out of the page box by this much (rounding of
// coordinates given in whole points).
const double kTolerance = 0.5;

double FontSize(double size) { return size >= 1 && size <= 150 ? size : 8; }

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Greedy word wrap of one WinAnsi line; a word longer than the box stands
// alone (and is clipped).
std::vector<std::string> Wrap(const std::string& line, double maxWidth, int font, int style,
                              double size) {
  if (maxWidth <= 0 || StandardFonts::TextWidth(font, style, line, size) <= maxWidth)
    return {line};
  std::vector<std::string> out;
  std::string current;
  std::string::size_type pos = 0;
  while (pos <= line.size()) {
    std::string::size_type sp = line.find(' ', pos);
    std::string word = line.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos);
    std::string candidate = current.empty() ? word : current + " " + word;
    if (!current.empty() && StandardFonts::TextWidth(font, style, candidate, size) > maxWidth) {
      out.push_back(current);
      current = word;
    } else {
      current = candidate;
    }
    if (sp == std::string::npos) break;
    pos = sp + 1;
  }
  out.push_back(current);
  return out;
}

std::string FormatTime(const std::string& pattern, std::time_t signingTime, double offsetHours) {
  if (pattern.empty()) return std::string();
  std::time_t t = signingTime + static_cast<std::time_t>(std::llround(offsetHours * 3600.0));
  struct tm tmv;
  gmtime_r(&t, &tmv);
  char buf[512];
  std::size_t n = std::strftime(buf, sizeof buf, pattern.c_str(), &tmv);
  return std::string(buf, n);
}

}  // namespace

std::string AppearanceBuilder::TextContent(const PdfAppearance& ap, std::time_t signingTime,
                                           std::string* fontResources) {
  std::string content;
  std::map<std::string, std::string> fonts;  // base font -> resource name
  for (const AppearanceText& t : ap.texts) {
    const double size = FontSize(t.size);
    const std::string base = StandardFonts::BaseFont(t.font, t.style);
    std::string& res = fonts[base];
    if (res.empty()) res = "F" + std::to_string(fonts.size());
    std::string utf8 = t.text + FormatTime(t.dateFormat, signingTime, t.timeOffsetHours);
    std::vector<std::string> lines;
    for (const std::string& l : SplitLines(utf8)) {
      std::string win;
      QUtil::utf8_to_win_ansi(l, win, '?');
      for (const std::string& w : Wrap(win, t.width, t.font, t.style, size)) lines.push_back(w);
    }
    const double leading = size * 1.15;
    // A box holds the lines whose glyphs (ascent 0.8, descent 0.2 of the
    // size) fit in whole, and at least the first: text taller than its box
    // ends at a line, never in the middle of one.
    if (t.height > 0) {
      const double spare = std::floor((t.height - size) / leading + 1e-6);
      const std::size_t fitting = spare > 0 ? static_cast<std::size_t>(spare) + 1 : 1;
      if (lines.size() > fitting) lines.resize(fitting);
    }
    content += "q\n";
    if (t.width > 0 && t.height > 0)
      content += PdfNumber(t.x) + " " + PdfNumber(t.y) + " " + PdfNumber(t.width) + " " +
                 PdfNumber(t.height) + " re W n\n";
    // The first baseline: below the box's top by the ascent, or just above
    // y for a box without height.
    double baseline = t.height > 0 ? t.y + t.height - size * 0.8 : t.y + size * 0.2;
    content += "BT\n/" + res + " " + PdfNumber(size) + " Tf\n0 g\n";
    for (const std::string& line : lines) {
      double width = StandardFonts::TextWidth(t.font, t.style, line, size);
      double x = t.x;
      if (t.align == kAlignRight)
        x = t.x + t.width - width;
      else if (t.align == kAlignCenter)
        x = t.x + (t.width - width) / 2;
      content += "1 0 0 1 " + PdfNumber(x) + " " + PdfNumber(baseline) + " Tm " +
                 PdfLiteral(line) + " Tj\n";
      baseline -= leading;
    }
    content += "ET\nQ\n";
    if (t.border > 0 && t.width > 0 && t.height > 0)
      content += "q " + PdfNumber(t.border) + " w 0 G " + PdfNumber(t.x) + " " + PdfNumber(t.y) +
                 " " + PdfNumber(t.width) + " " + PdfNumber(t.height) + " re S Q\n";
  }
  std::string res;
  for (auto const& f : fonts)
    res += " /" + f.second + " << /Type /Font /Subtype /Type1 /BaseFont /" + f.first +
           " /Encoding /WinAnsiEncoding >>";
  *fontResources = res;
  return content;
}

int AppearanceBuilder::BuildEmpty(IncrementalUpdate& update) {
  int id = update.NewObjectId();
  update.SetStream(id, " /Type /XObject /Subtype /Form /BBox [0 0 0 0]", "");
  return id;
}

Result AppearanceBuilder::Build(QPDFObjectHandle page, const PdfAppearance& ap,
                                std::time_t signingTime, IncrementalUpdate& update,
                                double rect[4], int* appearanceId) {
  if (!(ap.width > 0) || !(ap.height > 0))
    return Result::Error(kErrFieldPlacement, "the visible signature field has no size");
  // The page as shown: the crop box, clipped to the media box.
  double media[4], crop[4];
  if (!ObjRect(PdfDocument::InheritedPageAttribute(page, "/MediaBox"), media))
    return Result::Error(kErrFieldPlacement, "the page has no usable media box");
  double llx = std::min(media[0], media[2]), lly = std::min(media[1], media[3]);
  double urx = std::max(media[0], media[2]), ury = std::max(media[1], media[3]);
  if (ObjRect(PdfDocument::InheritedPageAttribute(page, "/CropBox"), crop)) {
    llx = std::max(llx, std::min(crop[0], crop[2]));
    lly = std::max(lly, std::min(crop[1], crop[3]));
    urx = std::min(urx, std::max(crop[0], crop[2]));
    ury = std::min(ury, std::max(crop[1], crop[3]));
  }
  const double W = urx - llx, H = ury - lly;
  if (!(W >= 1) || !(H >= 1)) return Result::Error(kErrFieldPlacement, "the page box is empty");
  long long rotate = 0;
  ObjInt(PdfDocument::InheritedPageAttribute(page, "/Rotate"), &rotate);
  rotate %= 360;
  if (rotate < 0) rotate += 360;
  if (rotate % 90 != 0)
    return Result::Error(kErrFieldPlacement, "the page rotation " + std::to_string(rotate) +
                                                 " is no multiple of 90 degrees");
  const bool sideways = rotate == 90 || rotate == 270;
  const double w = ap.width, h = ap.height;
  // The field's lower-left corner in the page as shown.
  const double Wd = sideways ? H : W, Hd = sideways ? W : H;
  double u0, v0, u1, v1;  // user space, relative to the box's corner
  if (ap.anchor == kAnchorRelative) {
    u0 = ap.x;
    v0 = ap.y;
    u1 = u0 + (sideways ? h : w);
    v1 = v0 + (sideways ? w : h);
  } else {
    double dx, dy;
    switch (ap.anchor) {
      case kAnchorBottomLeft: dx = ap.x; dy = ap.y; break;
      case kAnchorTopLeft: dx = ap.x; dy = Hd - ap.y - h; break;
      case kAnchorBottomRight: dx = Wd - ap.x - w; dy = ap.y; break;
      case kAnchorTopRight: dx = Wd - ap.x - w; dy = Hd - ap.y - h; break;
      default:
        return Result::Error(kErrFieldPlacement, "unknown anchor " + std::to_string(ap.anchor));
    }
    auto toUser = [&](double x, double y, double* u, double* v) {
      switch (rotate) {
        case 90: *u = W - y; *v = x; break;
        case 180: *u = W - x; *v = H - y; break;
        case 270: *u = y; *v = H - x; break;
        default: *u = x; *v = y;
      }
    };
    double ua, va, ub, vb;
    toUser(dx, dy, &ua, &va);
    toUser(dx + w, dy + h, &ub, &vb);
    u0 = std::min(ua, ub);
    u1 = std::max(ua, ub);
    v0 = std::min(va, vb);
    v1 = std::max(va, vb);
  }
  if (u0 < -kTolerance || v0 < -kTolerance || u1 > W + kTolerance || v1 > H + kTolerance)
    return Result::Error(kErrFieldPlacement, "the visible signature field (" + PdfNumber(w) + " x " +
                                                 PdfNumber(h) + " at " + PdfNumber(ap.x) + ", " +
                                                 PdfNumber(ap.y) + ") does not fit on the page");
  rect[0] = llx + u0;
  rect[1] = lly + v0;
  rect[2] = llx + u1;
  rect[3] = lly + v1;

  const double bw = ap.boxWidth > 0 ? ap.boxWidth : w;
  const double bh = ap.boxHeight > 0 ? ap.boxHeight : h;
  std::string xobjects;
  std::string content = "q\n";
  if (ap.backgroundImage || !ap.backgroundName.empty()) {
    // The caller read the image (the library opens none by its path).
    if (!ap.backgroundImage)
      return Result::Error(kErrImage, "the image " + ap.backgroundName + " was not read");
    PdfImage image;
    Result r = ImageLoader::Load(*ap.backgroundImage, ap.backgroundName, !ap.ignorePngTransparency, &image);
    if (!r.ok()) return r;
    std::string smaskRef;
    if (!image.alpha.empty()) {
      int maskId = update.NewObjectId();
      update.SetStream(maskId, image.AlphaDictEntries(), image.alpha);
      smaskRef = PdfRef(maskId);
    }
    int imageId = update.NewObjectId();
    update.SetStream(imageId, image.DictEntries(smaskRef), image.data);
    xobjects = " /XObject << /Im0 " + PdfRef(imageId) + " >>";
    content += "q " + PdfNumber(bw) + " 0 0 " + PdfNumber(bh) + " 0 0 cm /Im0 Do Q\n";
  }
  std::string fonts;
  content += TextContent(ap, signingTime, &fonts);
  content += "Q\n";
  std::string resources = "<<" + (fonts.empty() ? std::string() : " /Font <<" + fonts + " >>") +
                          xobjects + " >>";
  const std::string bbox = " /BBox [0 0 " + PdfNumber(bw) + " " + PdfNumber(bh) + "]";
  std::string matrix;
  switch (rotate) {
    case 90: matrix = " /Matrix [0 1 -1 0 0 0]"; break;
    case 180: matrix = " /Matrix [-1 0 0 -1 0 0]"; break;
    case 270: matrix = " /Matrix [0 -1 1 0 0 0]"; break;
    default: break;
  }
  const std::string form = " /Type /XObject /Subtype /Form /FormType 1";
  if (!ap.layered) {
    int id = update.NewObjectId();
    update.SetStream(id, form + bbox + matrix + " /Resources " + resources, content);
    *appearanceId = id;
    return Result::Ok();
  }
  // Layered form: /N draws FRM, which draws the blank background layer n0
  // and the signature's own layer n2.
  int n2 = update.NewObjectId();
  update.SetStream(n2, form + bbox + " /Resources " + resources, content);
  int n0 = update.NewObjectId();
  update.SetStream(n0, form + bbox + " /Resources << >>", "% DSBlank\n");
  int frm = update.NewObjectId();
  update.SetStream(frm, form + bbox + " /Resources << /XObject << /n0 " + PdfRef(n0) + " /n2 " +
                            PdfRef(n2) + " >> >>",
                   "q 1 0 0 1 0 0 cm /n0 Do Q\nq 1 0 0 1 0 0 cm /n2 Do Q\n");
  int top = update.NewObjectId();
  update.SetStream(top, form + bbox + matrix + " /Resources << /XObject << /FRM " + PdfRef(frm) +
                            " >> >>",
                   "/FRM Do\n");
  *appearanceId = top;
  return Result::Ok();
}

}  // namespace pdf
}  // namespace ostrelapi
