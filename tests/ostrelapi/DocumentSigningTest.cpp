// PDF and TIFF signatures, their checks and image conversion through the
// public provider, with a PKCS#12 file and a SoftHSM2 token as signers.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <ctime>
#include <memory>

#include "ApiTestSupport.h"
#include "ostrelapi/core/EmbeddedSignOptions.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/HelperFileOps.h"
#include "pdf/PdfTestSupport.h"
#include "peers/TsaServer.h"

namespace toltest::documentsigningtest {

using namespace ostrelapi::core;

namespace {

std::string U(const wxString& s) { return std::string(s.utf8_str()); }

// Every name in a folder, hidden ones included.
std::vector<std::string> AllFiles(const std::string& folder) {
  std::string out;
  // The -A option lists names with a leading dot, which FilesIn skips, but leaves out the folder
  // itself and its parent. A hidden temporary file would therefore be seen.
  RunCommand("ls -A " + ShellQuote(folder), &out);
  std::vector<std::string> names;
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    // A last line without a newline still counts: for "a\nb" the second round takes everything
    // from position 2 to the end.
    if (nl == std::string::npos) nl = out.size();
    if (nl > start) names.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  return names;
}

// The file with its streams uncompressed, for looking at the appearance.
std::string Uncompressed(const std::string& pdf) {
  const std::string out = pdf + ".qdf";
  // Appearance text normally sits in compressed streams. The QDF form writes them out plainly, so
  // a simple string search finds it.
  RunCommand("qpdf --qdf --object-streams=disable " + ShellQuote(pdf) + " " + ShellQuote(out));
  return ReadFile(out);
}

// Returns void because the ASSERT macros can be used in no other kind of function.
void WriteTiff(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(nullptr, t);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // As many rows as the image is high, so the whole picture is one strip.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
  std::vector<unsigned char> row(16);
  for (int y = 0; y < 8; ++y) {
    // The values run from 0 to 16 * 15 + 7 = 247: each fits in a byte and no two pixels are equal.
    for (int x = 0; x < 16; ++x) row[x] = static_cast<unsigned char>(16 * x + y);
    TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
  }
  TIFFClose(t);
}

// The verdict on the embedded signatures of `file`, in the form the
// signing road reads it.
struct Verdict {
  // The initial values remain when the provider returns no result at all. Code 1 cannot be
  // mistaken for a library code, as those are 0 or negative.
  bool valid = false;
  int code = 1;
  std::vector<int> results;
  std::vector<std::string> signers;
  std::string description;
};

// Copies everything out of the result object, which is freed on return. The tiff flag selects the
// provider call, and object is handed on as the verification object.
Verdict Check(CSignatureProvider& provider, const std::string& file, bool tiff = false, int object = 1) {
  CInputDescriptor input(W(file));
  CVerificationDescriptor how;
  how.setVerificationObject(object);
  std::unique_ptr<CVerificationResult> r(
      tiff ? provider.CheckTiffSignatures(&input, &how, ostrelapi::core::StopToken::Never())
           : provider.CheckEmbeddedSignatures(&input, &how, nullptr, ostrelapi::core::StopToken::Never()));
  Verdict v;
  if (!r) return v;
  v.valid = r->isValid();
  v.code = r->getErrorCode();
  v.description = U(r->getErrorDescription());
  for (auto node = r->getResults()->GetFirst(); node; node = node->GetNext()) {
    auto* item = static_cast<CVerificationResultItem*>(node->GetData());
    v.results.push_back(item->getResult());
    // An item without a certificate adds an empty name, which keeps signers and results the same
    // length and in step.
    v.signers.push_back(item->getCertificate() ? U(item->getCertificate()->getSignerCN()) : "");
    // Result 2 is what these tests see for a broken signature. Its explanation is appended so that
    // they can search one string for the cause.
    if (item->getResult() == 2) v.description += " | " + U(item->getDescription());
  }
  return v;
}

CSignatureDescriptor Descriptor(int properties, const std::string& tsaUrl = "") {
  CSignatureDescriptor d;
  d.setProperties(properties);
  // Algorithm 1 is SHA-256. The reason set below is looked up literally in the signed files.
  d.setSignatureHashAlgo(1);
  d.setReason("Approved");
  d.setLocation("Berlin");
  d.setTimestampURL(W(tsaUrl));
  return d;
}

// A visible field in the lower left corner of the first page, with a
// background image, a name and a date in the form fields' date pattern.
void MakeVisible(CSignatureDescriptor* d) {
  d->setFormfieldPage(0, 0);
  // The field is 200 wide and 80 high, the same as the background and the signature box below, so
  // both fill it.
  d->setFormfieldOrigin(1, 40, 40, 200, 80);
  CSignatureFormField field;
  CSignatureFormFieldElement e;
  e.setFieldId("bgimage");
  e.setContent(W(TestDataDir() + "/ostrelapi/pdf/background.jpg"));
  e.setImage(std::make_shared<const std::string>(
      toltest::ReadFile(TestDataDir() + "/ostrelapi/pdf/background.jpg")));
  e.setWidth(200);
  e.setHeight(80);
  field.setBackground(&e);
  CSignatureFormFieldElement box;
  box.setFieldId("signature");
  box.setWidth(200);
  box.setHeight(80);
  field.setSignature(&box);
  CSignatureFormFieldElement text;
  text.setFieldId("name");
  text.setContent("Signed by Tester");
  text.setXPosition(5);
  text.setYPosition(45);
  text.setWidth(190);
  text.setHeight(30);
  text.setTextSize(12);
  field.addElement(&text);
  // The object is reused for the second line: x position, width, height and text size carry over,
  // while id, content, y position and format are set anew. The first line is unaffected, since
  // addElement keeps a copy.
  text.setFieldId("when");
  text.setContent("Date: ");
  text.setYPosition(10);
  // The formatted date follows the content, so the line reads "Date: " and a four-digit year.
  text.setFormatStr("yyyy");
  field.addElement(&text);
  // The descriptor takes its own copy, so the local field and elements may go out of scope here.
  d->setFormfields(&field);
}

// Gives each test a fresh folder, a time-stamp server of its own and an unsigned two-page PDF. The
// server counts its requests, which lets a test tell whether signing really asked for a stamp.
class DocumentSigning : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = dir_.file("in.pdf");
    pdftest::WritePdf(source_, 2);
  }

  // The descriptor comes by value, so temporaries can be passed and the provider works on a
  // private copy, leaving the caller's descriptor fit for another call.
  CSignatureStatus Sign(ProviderSigner& s, CSignatureDescriptor d, const std::string& source,
                        const std::string& target) {
    return s.provider.SignDocument(W(source), W(target), &d, nullptr, s.session.get(),
                                   ostrelapi::core::StopToken::Never());
  }

  TempDir dir_{"tol-docsign"};
  TsaServer tsa_{TestPki::Get()};
  std::string source_;
};

}  // namespace

TEST_F(DocumentSigning, PdfSignaturesOfBothDevicesPassTheCheckers) {
  const std::string year = [] {
    std::time_t now = std::time(nullptr);
    struct tm tmv;
    gmtime_r(&now, &tmv);
    return std::to_string(1900 + tmv.tm_year);
  }();
  for (const bool token : {false, true}) {
    // The cast gives both branches the common base type. Its virtual destructor lets the token
    // signer close its session and reset the module path when the round ends.
    std::unique_ptr<ProviderSigner> signer(token ? static_cast<ProviderSigner*>(new TokenSigner())
                                                 : new Pkcs12Signer());
    ASSERT_TRUE(signer->ready());
    const std::string cn = U(signer->certificate->getSignerCN());
    // Bit 1 is set throughout, combined with visible (2) and time stamp (4) in all four ways.
    for (int properties : {1, 3, 5, 7}) {
      SCOPED_TRACE((token ? "token, properties " : "PKCS#12, properties ") + std::to_string(properties));
      CSignatureDescriptor d = Descriptor(properties, tsa_.url());
      if (d.isVisibleSignature()) MakeVisible(&d);
      // Read before signing, because the counter keeps growing over the rounds: a stamped
      // signature must add exactly one request, others none.
      const int stamps = tsa_.requests();
      const std::string target = dir_.file((token ? "t" : "p") + std::to_string(properties) + ".pdf");
      CSignatureStatus status = Sign(*signer, d, source_, target);
      ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());

      // Two outside tools look at the file before the library's own check, so an error shared by
      // signing and checking code would not go unnoticed.
      EXPECT_EQ(1, pdftest::ValidSignatureCount(pdftest::PdfSig(target))) << pdftest::PdfSig(target);
      EXPECT_TRUE(pdftest::QpdfCheckClean(target));
      EXPECT_NE(std::string::npos, ReadFile(target).find("/Reason (Approved)"));
      EXPECT_EQ(d.isTimestampedSignature() ? stamps + 1 : stamps, tsa_.requests());
      Verdict v = Check(signer->provider, target);
      EXPECT_TRUE(v.valid) << v.description;
      EXPECT_EQ(std::vector<int>{0}, v.results);
      EXPECT_EQ(std::vector<std::string>{cn}, v.signers);
      if (d.isVisibleSignature()) {
        const std::string qdf = Uncompressed(target);
        EXPECT_NE(std::string::npos, qdf.find("(Signed by Tester)"));
        EXPECT_NE(std::string::npos, qdf.find("(Date: " + year + ")"));
        // DCTDecode is the PDF filter for JPEG data, so its presence shows that the background
        // image went in.
        EXPECT_NE(std::string::npos, qdf.find("/DCTDecode"));
      }
    }
  }
}

TEST_F(DocumentSigning, TamperedPdfFailsItsCheck) {
  Pkcs12Signer signer;
  const std::string target = dir_.file("signed.pdf");
  ASSERT_EQ(0, Sign(signer, Descriptor(1), source_, target).getErrorCode());
  // The claimed signing time lies within the signer's validity.
  EXPECT_TRUE(Check(signer.provider, target, false, 9).valid);
  std::string bytes = ReadFile(target);
  size_t pos = bytes.find("(Page 1)");
  ASSERT_NE(std::string::npos, pos);
  // "(Page " is six characters long, so this replaces the digit. The file keeps its length and its
  // byte ranges still fit, which leaves the digest as the thing that fails.
  bytes[pos + 6] = '7';
  WriteFile(target, bytes);

  Verdict v = Check(signer.provider, target);
  EXPECT_FALSE(v.valid);
  EXPECT_EQ(ErrorCode::EMBEDDED_SIGNATURE_INVALID, v.code);
  EXPECT_EQ(std::vector<int>{2}, v.results);
  EXPECT_NE(std::string::npos, v.description.find("digest mismatch")) << v.description;
  EXPECT_EQ(0, pdftest::ValidSignatureCount(pdftest::PdfSig(target)));

  // A file without signature cannot be judged valid either.
  Verdict none = Check(signer.provider, source_);
  EXPECT_FALSE(none.valid);
  EXPECT_EQ(ErrorCode::NO_EMBEDDED_SIGNATURE, none.code);
  EXPECT_TRUE(none.results.empty());
}

TEST_F(DocumentSigning, LockAfterSigningForbidsFurtherSignatures) {
  Pkcs12Signer signer;
  CSignatureDescriptor locked = Descriptor(1);
  locked.setLockAfterSign(true);
  const std::string first = dir_.file("locked.pdf");
  ASSERT_EQ(0, Sign(signer, locked, source_, first).getErrorCode());
  EXPECT_EQ(1, pdftest::ValidSignatureCount(pdftest::PdfSig(first)));
  // DocMDP is the PDF entry that states which changes a certified document permits.
  EXPECT_NE(std::string::npos, ReadFile(first).find("/DocMDP"));
  // The refusal comes for an ordinary descriptor, so it is the lock in the first file that causes
  // it.
  EXPECT_EQ(ErrorCode::PDF_CERTIFIED,
            Sign(signer, Descriptor(1), first, dir_.file("second.pdf")).getErrorCode());
  EXPECT_FALSE(PathExists(dir_.file("second.pdf")));
}

// The signature time stamp sits outside the signed bytes: its own
// signature is what protects it.
TEST_F(DocumentSigning, BrokenSignatureTimeStampFailsTheCheck) {
  Pkcs12Signer signer;
  const std::string target = dir_.file("stamped.pdf");
  ASSERT_EQ(0, Sign(signer, Descriptor(5, tsa_.url()), source_, target).getErrorCode());
  ASSERT_TRUE(Check(signer.provider, target).valid);
  // The CMS ends with the time-stamp token, which ends with the TSA's
  // signature value: change its last byte.
  std::string bytes = ReadFile(target);
  // The search text is 11 characters long; after the addition below, gap stands on the first hex
  // digit of the signature.
  size_t gap = bytes.find("/Contents <");
  ASSERT_NE(std::string::npos, gap);
  gap += 11;
  // 30 82 opens a DER sequence whose length is given in the next two bytes; the calculation below
  // holds for this form alone.
  ASSERT_EQ("3082", bytes.substr(gap, 4));
  // The four header bytes are added to the stated length: 1F40 means 8000, so 8004 bytes in all.
  // At two digits a byte the last digit is at gap + 16007, ahead of any zero padding in the
  // placeholder.
  const size_t derLength = 4 + std::stoul(bytes.substr(gap + 4, 4), nullptr, 16);
  char& last = bytes[gap + 2 * derLength - 1];
  // Either branch gives a digit that differs from the old one and is still valid hex.
  last = last == '0' ? '1' : '0';
  WriteFile(target, bytes);
  Verdict v = Check(signer.provider, target);
  EXPECT_FALSE(v.valid);
  EXPECT_EQ(std::vector<int>{2}, v.results);
  EXPECT_NE(std::string::npos, v.description.find("time stamp")) << v.description;
}

TEST_F(DocumentSigning, TiffSignedAndVerified) {
  Pkcs12Signer signer;
  const std::string image = dir_.file("scan.tif");
  WriteTiff(image);
  // 64 is a plain TIFF signature, 68 adds the time stamp bit.
  for (int properties : {64, 68}) {
    SCOPED_TRACE(properties);
    const std::string target = dir_.file("signed-" + std::to_string(properties) + ".tif");
    CSignatureStatus status = Sign(signer, Descriptor(properties, tsa_.url()), image, target);
    ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());
    Verdict v = Check(signer.provider, target, true);
    EXPECT_TRUE(v.valid) << v.description;
    EXPECT_EQ(std::vector<std::string>{"Mail Signer"}, v.signers);
    // libtiff still reads the image.
    TIFF* t = TIFFOpen(target.c_str(), "r");
    EXPECT_NE(nullptr, t);
    if (t != nullptr) TIFFClose(t);
  }
  const std::string target = dir_.file("signed-64.tif");
  std::string bytes = ReadFile(target);
  // XOR with a mask other than zero changes the byte whatever it held.
  bytes[20] = static_cast<char>(bytes[20] ^ 0x55);  // a pixel of the first strip
  WriteFile(target, bytes);
  Verdict v = Check(signer.provider, target, true);
  EXPECT_FALSE(v.valid);
  EXPECT_EQ(std::vector<int>{2}, v.results);
}

TEST_F(DocumentSigning, ConvertedImageIsASignablePdf) {
  Pkcs12Signer signer;
  const std::string pdf = dir_.file("photo.pdf");
  ASSERT_TRUE(signer.provider.ConvertImage(W(TestDataDir() + "/ostrelapi/pdf/background.jpg"), W(pdf),
                                           ostrelapi::core::StopToken::Never()));
  EXPECT_TRUE(pdftest::QpdfCheckClean(pdf));
  ASSERT_EQ(0, Sign(signer, Descriptor(1), pdf, dir_.file("photo-signed.pdf")).getErrorCode());

  // A source that does not exist gives false, and the target must not have been created.
  EXPECT_FALSE(signer.provider.ConvertImage(W(dir_.file("missing.png")), W(dir_.file("missing.pdf")),
                                            ostrelapi::core::StopToken::Never()));
  EXPECT_FALSE(PathExists(dir_.file("missing.pdf")));
}

// Failures carry the code the callers act on, and leave neither target
// nor temporary file.
TEST_F(DocumentSigning, RefusalsGiveTheirCodeAndLeaveNothing) {
  Pkcs12Signer signer;
  const std::string encrypted = dir_.file("encrypted.pdf");
  pdftest::RunOk("qpdf --encrypt user owner 256 -- " + ShellQuote(source_) + " " + ShellQuote(encrypted));
  // Outputs get a folder of their own, because the fixture's already holds the sources and could
  // never be empty.
  TempDir out("tol-refused");

  CSignatureDescriptor noPage = Descriptor(3);
  MakeVisible(&noPage);
  // The source has two pages, so 9 names none of them.
  noPage.setFormfieldPage(2, 9);
  CSignatureDescriptor offPage = Descriptor(3);
  MakeVisible(&offPage);
  // From 600 with a width of 200 the field reaches to 800, past the edge of the page.
  offPage.setFormfieldOrigin(1, 600, 40, 200, 80);
  CSignatureDescriptor noField = Descriptor(3);  // visible, but nothing says where
  struct Case {
    const char* name;
    CSignatureDescriptor descriptor;
    std::string source;
    int code;
  } cases[] = {
      {"encrypted", Descriptor(1), encrypted, ErrorCode::PDF_ENCRYPTED},
      {"no such page", noPage, source_, ErrorCode::VISIBLE_SIGNATURE_FAILED},
      {"off the page", offPage, source_, ErrorCode::VISIBLE_SIGNATURE_FAILED},
      {"no field", noField, source_, ErrorCode::VISIBLE_SIGNATURE_FAILED},
      {"time stamp without server", Descriptor(5), source_, ErrorCode::TSA_URL_MISSING},
      {"PDF as TIFF", Descriptor(64), source_, ErrorCode::TIFF_UNUSABLE},
  };
  // The folder is checked after each case, hidden names included, so a leftover is reported under
  // the case that caused it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSignatureStatus status = Sign(signer, c.descriptor, c.source, out.file("out"));
    EXPECT_EQ(c.code, status.getErrorCode()) << U(status.getErrorDescription());
    EXPECT_EQ(3, status.getSeverity());
    EXPECT_TRUE(AllFiles(out.path()).empty());
  }
  // The callers' answer to -1022: the same document signed invisibly.
  noPage.setProperties(1);
  // Without the visible bit the impossible page no longer matters. The file written here is also
  // the previous target for the rename check below.
  EXPECT_EQ(0, Sign(signer, noPage, source_, out.file("out")).getErrorCode());

  // A failed rename keeps the previous target.
  struct FailingRename : HelperFileOps {
    // Fails the way the C call does, with -1 and errno set; the other file operations keep their
    // real behaviour.
    int Rename(const char*, const char*) override {
      errno = EIO;
      return -1;
    }
  } failing;
  const std::string before = ReadFile(out.file("out"));
  HelperFileOps::SetForTesting(&failing);
  CSignatureStatus status = Sign(signer, Descriptor(1), source_, out.file("out"));
  // Restored straight after the call and before any check, since the replacement is a local object
  // and later file operations need the real rename.
  HelperFileOps::SetForTesting(nullptr);
  EXPECT_EQ(ErrorCode::PDF_TARGET_NOT_WRITABLE, status.getErrorCode());
  EXPECT_EQ(before, ReadFile(out.file("out")));
  // The old target is alone in the folder, so the temporary file of the failed attempt was
  // removed.
  EXPECT_EQ(std::vector<std::string>{"out"}, AllFiles(out.path()));
}

TEST(DatePatterns, BecomeStrftimeFormats) {
  // Doubled letters keep the leading zero (dd is %d) and single ones drop it (d is %-d). MM is the
  // month, mm the minute. Quoted text is literal, with two quotes inside it giving one apostrophe.
  // A pattern already in strftime form passes through unchanged, and an empty one stays empty.
  struct Row {
    const char* pattern;
    const char* format;
  } rows[] = {
      {"dd.MM.yyyy HH:mm", "%d.%m.%Y %H:%M"},
      {"yyyy-MM-dd'T'HH:mm:ss", "%Y-%m-%dT%H:%M:%S"},
      {"d MMMM yy, h:mm a", "%-d %B %y, %-I:%M %p"},
      {"'o''clock' H", "o'clock %-H"},
      {"%d.%m.%Y", "%d.%m.%Y"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(r.format, DatePatternToStrftime(r.pattern)) << r.pattern;
}

}  // namespace toltest::documentsigningtest
