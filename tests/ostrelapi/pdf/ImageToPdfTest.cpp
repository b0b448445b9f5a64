// Image to PDF conversion.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "PdfTestSupport.h"
#include "ostrelapi/pdf/ImageToPdf.h"

using namespace ostrelapi::pdf;
using namespace pdftest;

namespace {

std::string Fixture(const std::string& name) { return toltest::TestDataDir() + "/ostrelapi/pdf/" + name; }

// A TIFF with a 200 dpi bilevel page, an 8-bit grey page and a 16-bit RGB
// page with alpha (read through libtiff's RGBA path).
void MakeMixedTiff(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  // ASSERT macros need a function returning void, so the path comes in as a parameter and nothing
  // is returned.
  ASSERT_NE(nullptr, t);
  struct Page {
    int bps, spp, photometric;
  } pages[] = {{1, 1, PHOTOMETRIC_MINISWHITE}, {8, 1, PHOTOMETRIC_MINISBLACK}, {16, 4, PHOTOMETRIC_RGB}};
  for (const Page& p : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 400);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 200);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
    // Fax group 4 compression takes one-bit data only, so the deeper pages use deflate.
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.bps == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_DEFLATE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Without this tag the fourth sample would have no declared meaning. The call takes a count
    // and a pointer to that many values.
    if (p.spp == 4) {
      std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // The size follows from the tags, so they must be set first: 50 bytes for 400 one-bit pixels,
    // 400 for grey, 3200 for four 16-bit samples per pixel.
    std::vector<unsigned char> row(TIFFScanlineSize(t));
    for (int y = 0; y < 200; ++y) {
      for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>((i + y) & 0xff);
      TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    // Ends the page and starts an empty directory, which is why the loop sets every tag again for
    // each page.
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

}  // namespace

TEST(ImageToPdf, OnePagePerImagePage) {
  toltest::TempDir dir("img2pdf");
  MakeMixedTiff(dir.file("scan.tif"));
  struct Case {
    std::string source;
    std::size_t pages;
    double width, height;  // of the first page, in points
    const char* mustContain;
  } cases[] = {
      {dir.file("scan.tif"), 3, 144, 72, "/SMask"},  // 400 x 200 px at 200 dpi
      {Fixture("background.jpg"), 1, 40, 20, "/DCTDecode"},
      {Fixture("background-alpha.png"), 1, 40, 20, "/SMask"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // Every case writes to the same target, so from the second on the conversion has to replace an
    // existing file.
    const std::string out = dir.file("out.pdf");
    Result r = ImageToPdf::Convert(c.source, out, ostrelapi::core::StopToken::Never());
    ASSERT_TRUE(r.ok()) << r.message;
    std::string check;
    EXPECT_TRUE(QpdfCheckClean(out, &check)) << check;
    QPDF q;
    q.processFile(out.c_str());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(q).getAllPages();
    ASSERT_EQ(c.pages, pages.size());
    // Items 2 and 3 are the upper right corner. They equal width and height because the box starts
    // at 0, 0.
    QPDFObjectHandle box = pages[0].getObjectHandle().getKey("/MediaBox");
    EXPECT_NEAR(c.width, box.getArrayItem(2).getNumericValue(), 0.01);
    EXPECT_NEAR(c.height, box.getArrayItem(3).getNumericValue(), 0.01);
    // Searching the raw bytes works because PDF does not allow streams inside object streams, so
    // an image's dictionary stays readable.
    EXPECT_NE(std::string::npos, toltest::ReadFile(out).find(c.mustContain));
  }
  // The bilevel page keeps one bit per pixel, white as white.
  ASSERT_TRUE(
      ImageToPdf::Convert(dir.file("scan.tif"), dir.file("scan.pdf"), ostrelapi::core::StopToken::Never())
          .ok());
  // In the source 0 means white, while PDF grey takes 0 as black. The Decode array swaps the two
  // without touching the pixels. The search depends on the exact order and spacing of the keys.
  EXPECT_NE(std::string::npos, toltest::ReadFile(dir.file("scan.pdf")).find("/BitsPerComponent 1 /Filter /FlateDecode /Decode [1 0]"));
}

TEST(ImageToPdf, UnreadableImagesLeaveNoTarget) {
  toltest::TempDir dir("img2pdf");
  std::string jpeg = toltest::ReadFile(Fixture("background.jpg"));
  toltest::WriteFile(dir.file("cut.jpg"), jpeg.substr(0, 20));
  toltest::WriteFile(dir.file("text.png"), "not an image");
  // Larger than any image within the pixel limit: refused unread (holes,
  // nothing on disk).
  toltest::WriteFile(dir.file("huge.jpg"), jpeg);
  // Grows the file to 1 GiB, 1073741824 bytes. It still begins with a complete JPEG, so its size
  // is the reason for the refusal. The cast comes before the shift so that it is done in off_t.
  ASSERT_EQ(0, truncate(dir.file("huge.jpg").c_str(), off_t(1) << 30));
  const struct {
    const char* name;
    const char* says;
  } cases[] = {{"cut.jpg", "cut.jpg"},
               {"text.png", "text.png"},
               {"missing.tif", "missing.tif"},
               {"huge.jpg", "is too large"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r =
        ImageToPdf::Convert(dir.file(c.name), dir.file("out.pdf"), ostrelapi::core::StopToken::Never());
    // All four failures share one code, a missing file included. Only the message tells them
    // apart, by file name or by the size limit.
    EXPECT_EQ(kErrImage, r.code) << r.message;
    EXPECT_NE(std::string::npos, r.message.find(c.says)) << r.message;
    // The target is the same in each case, so a file left by one would show up in the next as
    // well.
    EXPECT_FALSE(toltest::PathExists(dir.file("out.pdf")));
  }
}
