// Visible signatures: placement by page choice and anchor (rotation
// included), background images with and without transparency, and text.
// Checked by rendering the signed page and comparing regions with the
// unsigned page.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <memory>
#include <qpdf/QPDF.hh>
#include <vector>

#include "PdfTestSupport.h"
#include "ostrelapi/pdf/AppearanceBuilder.h"
#include "ostrelapi/pdf/PdfSigner.h"

namespace pdftest::pdfappearancetest {

using namespace ostrelapi::pdf;

namespace {

const int kDpi = 36;  // half a pixel per point: 612 x 792 pt -> 306 x 396 px

std::string Fixture(const std::string& name) { return toltest::TestDataDir() + "/ostrelapi/pdf/" + name; }

// A 120 x 60 field 20 pt from the anchor corner, background only.
PdfAppearance Background(int anchor, const std::string& image) {
  PdfAppearance a;
  a.visible = true;
  a.anchor = anchor;
  a.x = 20;
  a.y = 20;
  a.width = 120;
  a.height = 60;
  a.backgroundName = Fixture(image);
  a.backgroundImage = std::make_shared<const std::string>(toltest::ReadFile(Fixture(image)));
  return a;
}

Result SignWith(const std::string& in, const std::string& out, const PdfAppearance& a) {
  PdfSignOptions o;
  o.appearance = a;
  return PdfSigner::Sign(in, out, o, TestSigner(), ostrelapi::core::StopToken::Never());
}

struct Rgb {
  double c[3];
  bool Near(double r, double g, double b, double tol = 40) const {
    return std::abs(c[0] - r) < tol && std::abs(c[1] - g) < tol && std::abs(c[2] - b) < tol;
  }
};

// Mean colour of a box given in points from the page's top-left corner as shown.
Rgb At(const Raster& r, double x0, double y0, double x1, double y1) {
  Rgb out;
  const double s = kDpi / 72.0;
  r.Mean(static_cast<int>(x0 * s), static_cast<int>(y0 * s), static_cast<int>(x1 * s),
         static_cast<int>(y1 * s), out.c);
  return out;
}

}  // namespace

TEST(PdfAppearance, BackgroundLandsAtTheAnchorCorner) {
  toltest::TempDir dir("pdfap");
  const std::string in = MakeInput(dir, "classic");
  // Field boxes in points from the shown page's top-left corner (612 x 792).
  struct Case {
    int anchor;
    double x0, y0;
    bool layered;
  } cases[] = {
      {kAnchorBottomLeft, 20, 792 - 80, false},
      {kAnchorRelative, 20, 792 - 80, false},
      {kAnchorTopLeft, 20, 20, false},
      {kAnchorBottomRight, 612 - 140, 792 - 80, true},
      {kAnchorTopRight, 612 - 140, 20, false},
  };
  Raster plain = Render(in, 1, kDpi);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anchor);
    const std::string out = dir.file("anchor" + std::to_string(c.anchor) + ".pdf");
    PdfAppearance a = Background(c.anchor, "background.jpg");
    a.layered = c.layered;
    ASSERT_TRUE(SignWith(in, out, a).ok());
    Raster signedPage = Render(out, 1, kDpi);
    // Inside the field: the JPEG's green; just beside it: the page as it was.
    EXPECT_TRUE(At(signedPage, c.x0 + 10, c.y0 + 10, c.x0 + 110, c.y0 + 50).Near(0, 160, 0));
    EXPECT_TRUE(At(plain, c.x0 + 10, c.y0 + 10, c.x0 + 110, c.y0 + 50).Near(255, 255, 255, 1));
    Rgb outside = At(signedPage, c.x0 + 125, c.y0 + 10, c.x0 + 135, c.y0 + 50);
    EXPECT_TRUE(outside.Near(255, 255, 255, 1));
  }
  // The JPEG travels as it is; the layered form draws through FRM.
  EXPECT_NE(std::string::npos, toltest::ReadFile(dir.file("anchor1.pdf")).find("/DCTDecode"));
  EXPECT_NE(std::string::npos, toltest::ReadFile(dir.file("anchor3.pdf")).find("/FRM Do"));
  EXPECT_EQ(1, ValidSignatureCount(PdfSig(dir.file("anchor3.pdf"))));
}

TEST(PdfAppearance, PngTransparencyHonouredOrFlattenedOnWhite) {
  toltest::TempDir dir("pdfap");
  const std::string in = MakeInput(dir, "classic");
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "ignored" : "honoured");
    // Over the page's "Page 1" (24 pt, baseline 700, from x 72).
    PdfAppearance a = Background(kAnchorTopLeft, "background-alpha.png");
    a.x = 60;
    a.y = 60;
    a.ignorePngTransparency = ignore;
    const std::string out = dir.file(ignore ? "ignored.pdf" : "honoured.pdf");
    ASSERT_TRUE(SignWith(in, out, a).ok());
    Raster r = Render(out, 1, kDpi);
    // Left half of the image is opaque red; the right half is transparent
    // blue: the page shows through it, or, with transparency ignored, it
    // is flattened on white and hides the page.
    EXPECT_TRUE(At(r, 65, 62, 115, 118).Near(255, 0, 0));
    Rgb blank = At(r, 125, 96, 175, 118);
    EXPECT_TRUE(blank.Near(255, 255, 255, 2)) << blank.c[0] << " " << blank.c[1] << " " << blank.c[2];
    Rgb overText = At(r, 122, 76, 146, 92);
    if (ignore)
      EXPECT_TRUE(overText.Near(255, 255, 255, 2)) << overText.c[0] << " " << overText.c[1] << " " << overText.c[2];
    else
      EXPECT_LT(overText.c[0], 235);
    EXPECT_EQ(!ignore, toltest::ReadFile(out).find("/SMask") != std::string::npos);
  }
}

TEST(PdfAppearance, RotatedPageShowsTheFieldUprightAtTheShownCorner) {
  toltest::TempDir dir("pdfap");
  const std::string in = MakeInput(dir, "rotated");  // shown as 792 x 612
  const std::string out = dir.file("out.pdf");
  PdfAppearance a = Background(kAnchorTopLeft, "background-alpha.png");
  a.ignorePngTransparency = true;
  ASSERT_TRUE(SignWith(in, out, a).ok());
  Raster r = Render(out, 1, kDpi);
  ASSERT_EQ(396, r.width);
  ASSERT_EQ(306, r.height);
  // Upright at the shown top-left: the red half fills the left of the
  // field from top to bottom; the right half, flattened on white, is not
  // red.
  EXPECT_TRUE(At(r, 25, 25, 75, 45).Near(255, 0, 0));
  EXPECT_TRUE(At(r, 25, 55, 75, 75).Near(255, 0, 0));
  EXPECT_TRUE(At(r, 85, 25, 135, 75).Near(255, 255, 255, 2));
  EXPECT_TRUE(QpdfCheckClean(out));
  EXPECT_EQ(1, ValidSignatureCount(PdfSig(out)));
}

TEST(PdfAppearance, PageChoiceAndPlacementFailures) {
  toltest::TempDir dir("pdfap");
  const std::string in = MakeInput(dir, "classic");  // three pages
  struct Case {
    int page, number;
    int shownOn;  // 0: refused with -1022
  } cases[] = {
      {kPageFirst, 0, 1}, {kPageLast, 0, 3}, {kPageNumber, 2, 2},
      {kPageNumber, 4, 0}, {kPageNumber, 0, 0}, {7, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + "/" + std::to_string(c.number));
    PdfAppearance a = Background(kAnchorTopLeft, "background.jpg");
    a.page = c.page;
    a.pageNumber = c.number;
    const std::string out = dir.file("page.pdf");
    Result r = SignWith(in, out, a);
    if (c.shownOn == 0) {
      EXPECT_EQ(kErrFieldPlacement, r.code) << r.message;
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.message;
    for (int p = 1; p <= 3; ++p)
      EXPECT_EQ(p == c.shownOn, At(Render(out, p, kDpi), 30, 30, 130, 70).Near(0, 160, 0)) << "page " << p;
  }
  // Fields that do not fit the page, or have no size.
  PdfAppearance tooWide = Background(kAnchorBottomLeft, "background.jpg");
  tooWide.width = 700;
  EXPECT_EQ(kErrFieldPlacement, SignWith(in, dir.file("x.pdf"), tooWide).code);
  PdfAppearance offPage = Background(kAnchorTopRight, "background.jpg");
  offPage.y = 780;
  EXPECT_EQ(kErrFieldPlacement, SignWith(in, dir.file("x.pdf"), offPage).code);
  PdfAppearance noSize = Background(kAnchorTopRight, "background.jpg");
  noSize.height = 0;
  EXPECT_EQ(kErrFieldPlacement, SignWith(in, dir.file("x.pdf"), noSize).code);
  PdfAppearance noImage = Background(kAnchorTopRight, "missing.png");
  EXPECT_EQ(kErrImage, SignWith(in, dir.file("x.pdf"), noImage).code);
  EXPECT_FALSE(toltest::PathExists(dir.file("x.pdf")));
}

TEST(PdfAppearance, TextIsAlignedInsideItsBox) {
  toltest::TempDir dir("pdfap");
  const std::string in = MakeInput(dir, "classic");
  // A 300 x 100 field at the shown top-left; one line per alignment, each
  // in its own 300 x 30 strip of the appearance.
  PdfAppearance a;
  a.visible = true;
  a.anchor = kAnchorTopLeft;
  a.x = 0;
  a.y = 200;
  a.width = 300;
  a.height = 100;
  const int aligns[] = {kAlignLeft, kAlignCenter, kAlignRight};
  for (int i = 0; i < 3; ++i) {
    AppearanceText t;
    t.text = "MMMMM";
    t.x = 0;
    t.y = 70 - 30 * i;
    t.width = 300;
    t.height = 30;
    t.size = 20;
    t.font = i;  // Helvetica, Times, Courier
    t.style = kStyleBold;
    t.align = aligns[i];
    a.texts.push_back(t);
  }
  const std::string out = dir.file("text.pdf");
  ASSERT_TRUE(SignWith(in, out, a).ok());
  Raster r = Render(out, 1, kDpi);
  auto inked = [&](double x0, double y0, double x1, double y1) {
    return At(r, x0, y0, x1, y1).c[0] < 230;
  };
  // Strip tops on the page: 200, 230, 260; thirds of the width: 0-100-200-300.
  EXPECT_TRUE(inked(0, 200, 100, 230));
  EXPECT_FALSE(inked(200, 200, 300, 230));
  EXPECT_TRUE(inked(100, 230, 200, 260));
  EXPECT_FALSE(inked(0, 230, 60, 260));
  EXPECT_FALSE(inked(240, 230, 300, 260));
  EXPECT_TRUE(inked(200, 260, 300, 290));
  EXPECT_FALSE(inked(0, 260, 100, 290));
  std::string text = toltest::ReadFile(out);
  for (const char* font : {"/Helvetica-Bold", "/Times-Bold", "/Courier-Bold"})
    EXPECT_NE(std::string::npos, text.find(font)) << font;
  EXPECT_NE(std::string::npos, text.find("/WinAnsiEncoding"));
}

TEST(PdfAppearance, TextTallerThanItsBoxEndsAtAWholeLine) {
  PdfAppearance a;
  AppearanceText t;
  t.text = "one\ntwo\nthree\nfour";
  t.width = 100;
  t.size = 10;
  a.texts.push_back(t);
  // Lines of 10 pt need 10 pt for the first and 11.5 pt for each further.
  const struct {
    double height;
    std::vector<std::string> shown;
  } cases[] = {
      {0, {"one", "two", "three", "four"}},     // no box: nothing is cut
      {60, {"one", "two", "three", "four"}},    // room for all
      {44.5, {"one", "two", "three", "four"}},  // exactly four
      {44, {"one", "two", "three"}},            // a sliver short of the fourth
      {25, {"one", "two"}},
      {6, {"one"}},                             // less than one: the first, clipped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    a.texts[0].height = c.height;
    std::string fonts;
    const std::string content = AppearanceBuilder::TextContent(a, 0, &fonts);
    std::vector<std::string> shown;
    for (const char* word : {"one", "two", "three", "four"})
      if (content.find(std::string("(") + word + ") Tj") != std::string::npos) shown.push_back(word);
    EXPECT_EQ(c.shown, shown) << content;
  }
}

TEST(PdfAppearance, TextContentEncodesWrapsAndFormatsTheDate) {
  PdfAppearance a;
  AppearanceText t;
  t.text = "Grüße €\nsecond line with several words";
  t.width = 100;
  t.height = 80;
  t.size = 10;
  t.dateFormat = " %d.%m.%Y %H:%M";
  t.timeOffsetHours = 1.5;
  a.texts.push_back(t);
  std::string fonts;
  // 2024-01-31 23:00:00 UTC, shown 90 minutes later.
  std::string content = AppearanceBuilder::TextContent(a, 1706742000, &fonts);
  EXPECT_NE(std::string::npos, content.find("(Gr\\374\\337e \\200)")) << content;
  EXPECT_NE(std::string::npos, content.find("01.02.2024 00:30")) << content;
  // 100 pt at 10 pt Helvetica holds about 18 characters: the second line wraps.
  EXPECT_EQ(std::string::npos, content.find("second line with several words"));
  EXPECT_NE(std::string::npos, content.find("(second line with)")) << content;
  EXPECT_NE(std::string::npos, fonts.find("/BaseFont /Helvetica /Encoding /WinAnsiEncoding"));
  // An out-of-range size falls back to 8.
  a.texts[0].size = 400;
  content = AppearanceBuilder::TextContent(a, 0, &fonts);
  EXPECT_NE(std::string::npos, content.find("/F1 8 Tf"));
}

// The background image comes as the bytes the service read: the library
// opens no image by its path (the name only names it in messages). A name
// without bytes, and bytes that are no image, draw nothing and write no
// signed file; a TIFF's first page is drawn from its bytes too.
TEST(PdfAppearance, TheImageComesAsBytesNeverByItsPath) {
  toltest::TempDir dir("pdfap");
  const std::string in = MakeInput(dir, "classic");
  const std::string tiff = dir.file("stamp.tif");
  {
    TIFF* t = TIFFOpen(tiff.c_str(), "w");
    ASSERT_NE(nullptr, t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 40);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 20);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<unsigned char> row(40 * 3);
    for (std::size_t i = 0; i < row.size(); i += 3) row[i + 1] = 160;
    for (std::uint32_t y = 0; y < 20; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    TIFFClose(t);
  }
  const auto bytes = [](const std::string& text) { return std::make_shared<const std::string>(text); };
  const std::string missing = dir.file("no-such-image.jpg");
  const struct {
    const char* name;
    std::string shownAs;
    std::shared_ptr<const std::string> image;
    const char* error;  // null: drawn in green
  } cases[] = {
      {"bytes of a JPEG under a name that leads nowhere", missing,
       bytes(toltest::ReadFile(Fixture("background.jpg"))), nullptr},
      {"bytes of a TIFF", tiff, bytes(toltest::ReadFile(tiff)), nullptr},
      {"a name only", Fixture("background.jpg"), nullptr, "was not read"},
      {"bytes that are no image", missing, bytes("%PDF-1.4 not an image"),
       "is neither a PNG, a JPEG nor a TIFF"},
      {"a cut JPEG", missing, bytes(toltest::ReadFile(Fixture("background.jpg")).substr(0, 40)), "JPEG"},
  };
  Raster plain = Render(in, 1, kDpi);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfAppearance a = Background(kAnchorTopLeft, "background.jpg");
    a.backgroundName = c.shownAs;
    a.backgroundImage = c.image;
    const std::string out = dir.file("out.pdf");
    unlink(out.c_str());
    const Result r = SignWith(in, out, a);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << r.message;
      EXPECT_TRUE(At(Render(out, 1, kDpi), 30, 30, 130, 70).Near(0, 160, 0));
    } else {
      EXPECT_EQ(kErrImage, r.code);
      EXPECT_NE(std::string::npos, r.message.find(c.shownAs)) << r.message;
      EXPECT_NE(std::string::npos, r.message.find(c.error)) << r.message;
      EXPECT_FALSE(toltest::PathExists(out));
    }
  }
  EXPECT_TRUE(At(plain, 30, 30, 130, 70).Near(255, 255, 255, 1));
}

}  // namespace pdftest::pdfappearancetest
