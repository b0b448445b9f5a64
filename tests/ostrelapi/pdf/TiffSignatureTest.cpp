// Signatures embedded in TIFF images.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "PdfTestSupport.h"
#include "ostrelapi/pdf/TiffSignature.h"

namespace pdftest::tiffsignaturetest {

using namespace ostrelapi::pdf;

namespace {

// Writes `pages` RGB pages of 32 x 16 (page n filled with grey 40 n) and
// one bilevel page; `mode` is libtiff's: "w", "wb" (big-endian), "w8" (BigTIFF).
void MakeTiff(const std::string& path, const char* mode, int pages) {
  TIFF* t = TIFFOpen(path.c_str(), mode);
  ASSERT_NE(nullptr, t);
  // The loop runs to `pages` inclusive, and the extra round writes the bilevel page: MakeTiff(in,
  // mode, 2) gives three pages.
  for (int p = 0; p <= pages; ++p) {
    const bool bilevel = p == pages;
    // The layout tags must be set before the first scanline, since libtiff works out strip and row
    // sizes from them.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 32);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, bilevel ? 1 : 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
    // CCITT Group 4 can only encode one bit per pixel, so the RGB pages use LZW instead.
    TIFFSetField(t, TIFFTAG_COMPRESSION, bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, p, pages + 1);
    // One row of 32 pixels takes 32 / 8 = 4 bytes at one bit each, or 32 * 3 = 96 bytes as RGB.
    std::vector<unsigned char> row(bilevel ? 4 : 96);
    for (int y = 0; y < 16; ++y) {
      for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = bilevel ? static_cast<unsigned char>(y % 2 ? 0xF0 : 0x0F) : static_cast<unsigned char>(40 * p);
      TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    // Writes the page's directory and starts an empty one, so every tag has to be set again in the
    // next round.
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

// Every page's pixels as RGBA.
std::vector<std::vector<std::uint32_t>> Pixels(const std::string& path) {
  std::vector<std::vector<std::uint32_t>> pages;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr) return pages;
  // TIFFOpen has already read the first directory, so the page is read before moving on to the
  // next.
  do {
    // The size is fixed to what MakeTiff writes. The buffer starts at zero and the read result is
    // not checked, so a page that cannot be decoded still adds an entry.
    std::vector<std::uint32_t> px(32 * 16);
    TIFFReadRGBAImage(t, 32, 16, px.data(), 0);
    pages.push_back(px);
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return pages;
}

// The signature tag's value as libtiff reads it.
Bytes TagValue(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  Bytes out;
  if (t == nullptr) return out;
  std::uint32_t count = 0;
  void* data = nullptr;
  // The tag is not one of libtiff's own, so it is returned as a count and a pointer. The memory
  // belongs to the handle, so the bytes are copied before TIFFClose.
  if (TIFFGetField(t, TiffSignature::kTiffSignatureTag, &count, &data) && data != nullptr)
    out.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + count);
  TIFFClose(t);
  return out;
}

// Length of the DER value at the start of `b`, header included.
std::size_t DerLength(const Bytes& b) {
  if (b.size() < 2) return b.size();
  std::size_t len = b[1];
  std::size_t header = 2;
  // With the high bit set, the low seven bits give the number of length bytes that follow. For 30
  // 82 0B B8, n is 2, the length is 0x0BB8 = 3000 and the header 4 bytes, 3004 in all. A short
  // form such as 30 05 gives 2 + 5 = 7.
  if (len & 0x80) {
    const std::size_t n = len & 0x7F;
    len = 0;
    for (std::size_t i = 0; i < n && 2 + i < b.size(); ++i) len = (len << 8) | b[2 + i];
    header += n;
  }
  // A length that claims more than the buffer holds is cut to the buffer, so the caller can resize
  // to it without growing the value.
  return std::min(b.size(), header + len);
}

VerifyOptions TrustTestCa() {
  VerifyOptions v;
  v.caFile = TestPki::Get().caFile;
  return v;
}

}  // namespace

// Runs the same round trip for little-endian or native, big-endian and BigTIFF files, then repeats
// the check with openssl so that the result does not rest on the engine's own verifier.
TEST(TiffSignature, SignsAndVerifiesEveryLayout) {
  toltest::TempDir dir("tiffsig");
  for (const char* mode : {"w", "wb", "w8"}) {
    SCOPED_TRACE(mode);
    const std::string in = dir.file(std::string("in-") + mode + ".tif");
    const std::string out = dir.file(std::string("out-") + mode + ".tif");
    MakeTiff(in, mode, 2);
    Result r = TiffSignature::Sign(in, out, kHashSha256, TestSigner(), ostrelapi::core::StopToken::Never());
    ASSERT_TRUE(r.ok()) << r.message;
    VerifyReport report;
    r = TiffSignature::Verify(out, TrustTestCa(), &report, ostrelapi::core::StopToken::Never());
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(1u, report.signatures.size());
    EXPECT_TRUE(report.signatures[0].valid);
    EXPECT_EQ("Test Signer", report.signatures[0].signerCommonName);
    // The image is untouched: same pages, same pixels.
    EXPECT_EQ(Pixels(in), Pixels(out));
    // Pixels returns an empty list for a file it cannot open, so the comparison above could pass
    // with two empty lists. The count rules that out.
    EXPECT_EQ(3u, Pixels(out).size());

    // Independent check: the CMS verifies over the file with the tag's
    // value zeroed.
    Bytes tag = TagValue(out);
    // An empty value would be found at the very start of the file by std::search, and nothing
    // would be zeroed.
    ASSERT_FALSE(tag.empty());
    Bytes file = ReadBytes(out);
    auto at = std::search(file.begin(), file.end(), tag.begin(), tag.end());
    ASSERT_NE(file.end(), at);
    // The whole slot is zeroed, padding included, so this must come before `tag` is shortened. The
    // file keeps its length and offsets.
    std::fill(at, at + static_cast<long>(tag.size()), 0);
    WriteBytes(dir.file("zeroed.bin"), file);
    // The slot is padded with zeros; the DER's own length says where it ends
    // (its last byte may be a zero as well).
    tag.resize(DerLength(tag));
    WriteBytes(dir.file("sig.der"), tag);
    RunOk("openssl cms -verify -binary -inform DER -in " + toltest::ShellQuote(dir.file("sig.der")) +
          " -content " + toltest::ShellQuote(dir.file("zeroed.bin")) + " -CAfile " +
          toltest::ShellQuote(TestPki::Get().caFile) + " -purpose any -out /dev/null");
  }
}

TEST(TiffSignature, FlagsChangesAndRefusesNonTiffs) {
  toltest::TempDir dir("tiffsig");
  const std::string in = dir.file("in.tif");
  MakeTiff(in, "w", 1);
  VerifyReport report;
  EXPECT_EQ(kErrNoSignature,
            TiffSignature::Verify(in, TrustTestCa(), &report, ostrelapi::core::StopToken::Never()).code);
  // Input and output are the same path, so signing in place is covered as well. The second signing
  // uses another hash over the already signed file.
  ASSERT_TRUE(
      TiffSignature::Sign(in, in, kHashSha384, TestSigner(), ostrelapi::core::StopToken::Never()).ok());
  // Signing again replaces the signature.
  ASSERT_TRUE(
      TiffSignature::Sign(in, in, kHashSha256, TestSigner(), ostrelapi::core::StopToken::Never()).ok());
  ASSERT_TRUE(TiffSignature::Verify(in, TrustTestCa(), &report, ostrelapi::core::StopToken::Never()).ok());

  Bytes file = ReadBytes(in);
  const std::string changed = dir.file("changed.tif");
  Bytes edited = file;
  // XOR with a value other than zero is certain to change the byte.
  edited[10] ^= 0x55;  // inside the first page's image data
  WriteBytes(changed, edited);
  Result r = TiffSignature::Verify(changed, TrustTestCa(), &report, ostrelapi::core::StopToken::Never());
  EXPECT_EQ(kErrVerifyFailed, r.code);
  ASSERT_EQ(1u, report.signatures.size());
  EXPECT_TRUE(report.signatures[0].changedAfterSigning);

  // Appending bytes is a change as well.
  edited = file;
  // No directory entry refers to the added byte, so it is caught only because the digest runs to
  // the end of the file.
  edited.push_back(0);
  WriteBytes(changed, edited);
  EXPECT_EQ(kErrVerifyFailed,
            TiffSignature::Verify(changed, TrustTestCa(), &report, ostrelapi::core::StopToken::Never()).code);

  toltest::WriteFile(dir.file("fake.tif"), "II*\0garbage that is no TIFF at all");
  EXPECT_EQ(kErrTiff, TiffSignature::Sign(dir.file("fake.tif"), dir.file("o.tif"), kHashSha256, TestSigner(),
                                          ostrelapi::core::StopToken::Never())
                          .code);
  // The input is a proper TIFF here, so the refusal is down to SHA-1 as the hash.
  EXPECT_EQ(kErrInvalidArgument, TiffSignature::Sign(in, dir.file("o.tif"), kHashSha1, TestSigner(),
                                                     ostrelapi::core::StopToken::Never())
                                     .code);
  // Both refused calls name this path, so neither may leave an output file behind.
  EXPECT_FALSE(toltest::PathExists(dir.file("o.tif")));
}

// Damaged TIFFs end in a result code, never in a crash (sanitizers watch).
TEST(TiffSignature, SurvivesDamagedInputs) {
  toltest::TempDir dir("tiffsig");
  const std::string in = dir.file("in.tif");
  MakeTiff(in, "w", 1);
  ASSERT_TRUE(
      TiffSignature::Sign(in, in, kHashSha256, TestSigner(), ostrelapi::core::StopToken::Never()).ok());
  const Bytes original = ReadBytes(in);
  // A seed of its own keeps the series of damaged files repeatable with the same C library.
  std::srand(4242);
  const std::string path = dir.file("mutant.tif");
  for (int round = 0; round < 150; ++round) {
    Bytes mutant = original;
    // The limit is drawn again before each edit: the first one always happens, the second in three
    // of four cases, and there are never more than four.
    for (int e = 0; e < 1 + std::rand() % 4; ++e) {
      // Half of the edits hit the header and the IFDs at the end.
      std::size_t at = std::rand() % 2 ? static_cast<std::size_t>(std::rand()) % 16
                                       : mutant.size() - 1 - static_cast<std::size_t>(std::rand()) % 300;
      mutant[at] = static_cast<unsigned char>(std::rand() % 256);
    }
    WriteBytes(path, mutant);
    VerifyReport report;
    Result v = TiffSignature::Verify(path, TrustTestCa(), &report, ostrelapi::core::StopToken::Never());
    EXPECT_NE(kErrInternal, v.code) << v.message;
    EXPECT_NE(kOk, v.code);
    // Signing a damaged file may succeed or fail. Only an internal error is ruled out, and the
    // output is not examined.
    Result s = TiffSignature::Sign(path, dir.file("out.tif"), kHashSha256, TestSigner(),
                                   ostrelapi::core::StopToken::Never());
    EXPECT_NE(kErrInternal, s.code) << s.message;
  }
}

}  // namespace pdftest::tiffsignaturetest
