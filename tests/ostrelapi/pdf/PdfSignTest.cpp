// Embedded PDF signatures: accepted by pdfsig and qpdf on every kind of
// input, refusals, atomic output and lock after signing.
#include <gtest/gtest.h>
#include <dirent.h>
#include <qpdf/QPDF.hh>

#include "PdfTestSupport.h"
#include "ostrelapi/pdf/PdfSigner.h"
#include "ostrelapi/pdf/PdfVerifier.h"

namespace pdftest::pdfsigntest {

using namespace ostrelapi::pdf;

namespace {

// A box of 200 by 60 placed 50 in from the bottom left corner. The text area leaves a margin of 5
// on each side: 5 + 190 + 5 = 200 across and 5 + 50 + 5 = 60 up.
PdfAppearance VisibleBox() {
  PdfAppearance a;
  a.visible = true;
  a.anchor = kAnchorBottomLeft;
  a.x = 50;
  a.y = 50;
  a.width = 200;
  a.height = 60;
  AppearanceText t;
  t.text = "Signed by Test Signer";
  t.x = 5;
  t.y = 5;
  t.width = 190;
  t.height = 50;
  t.size = 12;
  a.texts.push_back(t);
  return a;
}

// Lists a folder without "." and "..", or nothing if it cannot be opened. readdir promises no
// order, so compare the number of entries or sort them first.
std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr)
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  if (d) closedir(d);
  return names;
}

// Makes the generated test root the verifier's trust anchor; the test signer's certificate was
// issued by it.
VerifyOptions TrustTestCa() {
  VerifyOptions v;
  v.caFile = TestPki::Get().caFile;
  return v;
}

}  // namespace

// The parameter is an input kind as understood by MakeInput().
class PdfSignInputs : public ::testing::TestWithParam<std::string> {};

TEST_P(PdfSignInputs, CheckersAcceptInvisibleAndVisibleSignatures) {
  toltest::TempDir dir("pdfsign");
  const std::string input = MakeInput(dir, GetParam());
  // Counted on the input rather than assumed, because the "signed" kind already holds one
  // signature while the others hold none.
  const int before = ValidSignatureCount(PdfSig(input));
  // Both rounds sign the same untouched input into separate files, so the count taken above stays
  // right for each.
  for (bool visible : {false, true}) {
    SCOPED_TRACE(visible ? "visible" : "invisible");
    PdfSignOptions o;
    // The dash, the umlauts and the city's name lie outside ASCII, so writing the reason and
    // location takes more than a plain byte copy.
    o.reason = "Approved – ÄÖÜ";
    o.location = "Zürich";
    if (visible) o.appearance = VisibleBox();
    const std::string out = dir.file(visible ? "visible.pdf" : "invisible.pdf");
    Result r = PdfSigner::Sign(input, out, o, TestSigner(), ostrelapi::core::StopToken::Never());
    ASSERT_TRUE(r.ok()) << r.code << " " << r.message;
    std::string report = PdfSig(out);
    EXPECT_EQ(before + 1, ValidSignatureCount(report)) << report;
    // pdfsig prints this for a signature whose byte range reaches the end of the file, which the
    // newest signature must do.
    EXPECT_NE(std::string::npos, report.find("Total document signed")) << report;
    std::string check;
    EXPECT_TRUE(QpdfCheckClean(out, &check)) << check;
    // The original bytes stay a prefix of the signed file.
    Bytes original = ReadBytes(input), signedFile = ReadBytes(out);
    // Has to be an ASSERT: std::equal below reads as many bytes from the signed file as the
    // original has and would run past the end of a shorter one.
    ASSERT_GT(signedFile.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), signedFile.begin()));
    VerifyReport verdict;
    r = PdfVerifier::Verify(out, TrustTestCa(), &verdict, ostrelapi::core::StopToken::Never());
    EXPECT_TRUE(r.ok()) << r.message;
    // The engine's own verifier must find the same number of signatures as pdfsig. The cast avoids
    // comparing a signed with an unsigned value.
    EXPECT_EQ(static_cast<std::size_t>(before + 1), verdict.signatures.size());
  }
}

// Each name becomes a test of its own. A kind added here must also be added to MakeInput(), which
// reports a failure for names it does not know.
INSTANTIATE_TEST_SUITE_P(Kinds, PdfSignInputs,
                         ::testing::Values("classic", "xrefstream", "linearized", "signed", "rotated",
                                           "form"));

// An update to a file with a cross-reference stream has to use a stream too, not fall back to a
// classic table.
TEST(PdfSign, XrefStreamInputGetsAnXrefStreamRevision) {
  toltest::TempDir dir("pdfsign");
  const std::string input = MakeInput(dir, "xrefstream");
  ASSERT_TRUE(PdfSigner::Sign(input, dir.file("out.pdf"), PdfSignOptions(), TestSigner(),
                              ostrelapi::core::StopToken::Never())
                  .ok());
  // Cutting off the input's length leaves just the appended revision, because signing keeps the
  // original bytes as a prefix. "\nxref\n" cannot match the end of "startxref", as no newline
  // stands before that "xref".
  std::string text = toltest::ReadFile(dir.file("out.pdf")).substr(toltest::ReadFile(input).size());
  EXPECT_NE(std::string::npos, text.find("/Type /XRef"));
  EXPECT_EQ(std::string::npos, text.find("\nxref\n"));
}

// Each input has one defect or one unsuitable option, and the exact code is compared, so a refusal
// for another reason counts as a failure.
TEST(PdfSign, RefusesWhatItCannotSignSafely) {
  toltest::TempDir dir("pdfsign");
  const std::string good = MakeInput(dir, "classic");
  std::string text = toltest::ReadFile(good);
  // Eight extra bytes in front move the header away from offset 0 and make each recorded offset
  // wrong by 8.
  toltest::WriteFile(dir.file("shifted.pdf"), "garbage\n" + text);
  // The marker "65535 f \n" ends the table's entry for object 0 and is 9 characters long, so
  // adding 9 lands on the offset of object 1. Ten digits replace ten digits, and nothing else in
  // the file moves.
  std::string damaged = text;
  // Object 1 (the catalog) points into the middle of another object.
  damaged.replace(damaged.find("65535 f \n") + 9, 10, "0000000300");
  toltest::WriteFile(dir.file("damaged.pdf"), damaged);
  toltest::WriteFile(dir.file("notpdf.pdf"), "hello world\n");
  // Makes two encrypted variants of the good file; both must be refused with kErrEncrypted.
  RunOk("qpdf --encrypt user owner 256 -- " + toltest::ShellQuote(good) + " " +
      toltest::ShellQuote(dir.file("encrypted.pdf")));
  RunOk("qpdf --encrypt '' owner 256 -- " + toltest::ShellQuote(good) + " " +
      toltest::ShellQuote(dir.file("encrypted-open.pdf")));
  // "missing.pdf" is deliberately never written. The two "classic.pdf" rows use the good file that
  // MakeInput() left in the folder, so only the hash algorithm can be the cause of the refusal.
  struct Case {
    std::string file;
    int hashAlgo;
    int code;
  } cases[] = {
      {"missing.pdf", kHashSha256, kErrReadSource},
      {"notpdf.pdf", kHashSha256, kErrNotPdf},
      {"shifted.pdf", kHashSha256, kErrHeaderOffset},
      {"damaged.pdf", kHashSha256, kErrDamaged},
      {"encrypted.pdf", kHashSha256, kErrEncrypted},
      {"encrypted-open.pdf", kHashSha256, kErrEncrypted},
      {"classic.pdf", kHashSha1, kErrInvalidArgument},
      {"classic.pdf", kHashRipemd160, kErrInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The last two rows share one target name. That is fine only because neither of them may
    // create it.
    const std::string target = dir.file("out-" + c.file);
    PdfSignOptions o;
    o.hashAlgo = c.hashAlgo;
    Result r =
        PdfSigner::Sign(dir.file(c.file), target, o, TestSigner(), ostrelapi::core::StopToken::Never());
    EXPECT_EQ(c.code, r.code) << r.message;
    EXPECT_FALSE(toltest::PathExists(target));
  }
}

// qpdf warns about an object count that is not one past the highest
// object and about whitespace where startxref points; neither touches
// what is signed, and the new revision numbers and links past both.
TEST(PdfSign, SignsDespiteHarmlessCrossReferenceWarnings) {
  toltest::TempDir dir("pdfsign");
  const std::string text = toltest::ReadFile(MakeInput(dir, "classic"));
  std::string wrongCount = text;
  // The last "/Size " is the trailer's, and adding 6 moves past it to the first digit. The
  // three-page input has 9 objects, so "10" becomes "2". The trailer follows the table, so no
  // recorded offset changes when the text gets a character shorter.
  const size_t size = wrongCount.rfind("/Size ") + 6;
  wrongCount.replace(size, wrongCount.find_first_not_of("0123456789", size) - size, "2");
  std::string early = text;
  // "startxref\n" is 10 characters long, so this is the first digit of the offset. One less than
  // the real value points at the newline that ends the last object, just before "xref".
  const size_t at = early.rfind("startxref\n") + 10;
  const size_t end = early.find('\n', at);
  early.replace(at, end - at, std::to_string(std::stoul(early.substr(at, end - at)) - 1));
  for (const auto& input : {std::make_pair("count.pdf", wrongCount), std::make_pair("early.pdf", early)}) {
    SCOPED_TRACE(input.first);
    toltest::WriteFile(dir.file(input.first), input.second);
    std::string warning;
    toltest::RunCommand("qpdf --check " + toltest::ShellQuote(dir.file(input.first)) + " 2>&1", &warning);
    // Guards the fixture itself: if qpdf did not complain about these files, the test would prove
    // nothing about such warnings.
    EXPECT_NE(std::string::npos, warning.find("WARNING")) << warning;
    const std::string target = dir.file(std::string("signed-") + input.first);
    Result r = PdfSigner::Sign(dir.file(input.first), target, PdfSignOptions(), TestSigner(),
                               ostrelapi::core::StopToken::Never());
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(1, ValidSignatureCount(PdfSig(target))) << PdfSig(target);
  }
}

// Files of other producers (tests/data/foreign-pdfs): each gets its
// signature, and every earlier one stays valid.
TEST(PdfSign, SignsPdfsOfOtherProducers) {
  // These files come from the test data folder and are only read; the signed copies go to the
  // temporary folder under the same names.
  toltest::TempDir dir("pdfsign");
  const std::string folder = toltest::TestDataDir() + "/foreign-pdfs/";
  for (const char* name : {"pdfbox-signed-xrefstream.pdf", "itext-signed.pdf", "two-signatures.pdf",
                           "object-streams.pdf", "linearized.pdf", "hybrid.pdf"}) {
    SCOPED_TRACE(name);
    const std::string input = folder + name;
    const int before = ValidSignatureCount(PdfSig(input));
    const std::string target = dir.file(name);
    Result r =
        PdfSigner::Sign(input, target, PdfSignOptions(), TestSigner(), ostrelapi::core::StopToken::Never());
    ASSERT_TRUE(r.ok()) << r.message;
    const std::string report = PdfSig(target);
    EXPECT_EQ(before + 1, ValidSignatureCount(report)) << report;
    // The count alone could be met while some other signature in the file is reported as invalid,
    // so that word must not occur at all.
    EXPECT_EQ(std::string::npos, report.find("Invalid")) << report;
    EXPECT_TRUE(QpdfCheckClean(target));
  }
}

// A signing error comes after the engine has begun its work, so this checks that an existing
// target survives and no temporary stays behind.
TEST(PdfSign, FailureLeavesTargetAndFolderUntouched) {
  toltest::TempDir dir("pdfsign");
  const std::string input = MakeInput(dir, "classic");
  toltest::WriteFile(dir.file("out.pdf"), "previous output");
  std::vector<std::string> entries = FolderEntries(dir.path());
  // Follows the contract of a CmsSignFunction for failure: fill in the error text and return
  // false, leaving the CMS alone.
  CmsSignFunction failing = [](const Bytes&, int, Bytes*, std::string* error) {
    *error = "card removed";
    return false;
  };
  Result r = PdfSigner::Sign(input, dir.file("out.pdf"), PdfSignOptions(), failing,
                             ostrelapi::core::StopToken::Never());
  EXPECT_EQ(kErrSignerFailed, r.code);
  // The signer's own words must reach the caller inside the result's message.
  EXPECT_NE(std::string::npos, r.message.find("card removed"));
  EXPECT_EQ("previous output", toltest::ReadFile(dir.file("out.pdf")));
  // The test itself put base.pdf, classic.pdf and out.pdf there; a forgotten temporary file would
  // raise the count by one.
  EXPECT_EQ(entries.size(), FolderEntries(dir.path()).size());
}

TEST(PdfSign, SignsInPlaceAndGrowsTooSmallReservation) {
  toltest::TempDir dir("pdfsign");
  const std::string input = MakeInput(dir, "classic");
  int calls = 0;
  // Wraps the normal test signer to count how often the engine asks for a signature.
  CmsSignFunction counting = [&calls](const Bytes& d, int h, Bytes* cms, std::string* e) {
    ++calls;
    return TestSigner()(d, h, cms, e);
  };
  PdfSignOptions o;
  o.reservedSize = 512;  // far below what the CMS needs
  o.hashAlgo = kHashSha512;
  // Input and output are the same path, so the engine must have finished reading the original
  // before it replaces it.
  Result r = PdfSigner::Sign(input, input, o, counting, ostrelapi::core::StopToken::Never());
  ASSERT_TRUE(r.ok()) << r.message;
  // The first CMS does not fit into 512 bytes, so the engine enlarges the gap and asks again. The
  // first CMS cannot be reused, because a different gap changes the signed byte range. With a real
  // card this means a second signing operation.
  EXPECT_EQ(2, calls);
  std::string report = PdfSig(input);
  EXPECT_EQ(1, ValidSignatureCount(report)) << report;
  EXPECT_NE(std::string::npos, report.find("SHA-512")) << report;
}

// The lock is written in two ways depending on whether the document already has a signature, but
// it must have the same effect in both cases.
TEST(PdfSign, LockAfterSigningForbidsFurtherSignatures) {
  toltest::TempDir dir("pdfsign");
  for (const std::string kind : {"classic", "signed"}) {
    SCOPED_TRACE(kind);
    const std::string input = MakeInput(dir, kind);
    const std::string locked = dir.file("locked-" + kind + ".pdf");
    PdfSignOptions o;
    o.lockAfterSign = true;
    ASSERT_TRUE(PdfSigner::Sign(input, locked, o, TestSigner(), ostrelapi::core::StopToken::Never()).ok());
    std::string report = PdfSig(locked);
    EXPECT_EQ(kind == "classic" ? 1 : 2, ValidSignatureCount(report)) << report;
    EXPECT_TRUE(QpdfCheckClean(locked));

    QPDF q;
    q.processFile(locked.c_str());
    QPDFObjectHandle root = q.getRoot();
    if (kind == "classic") {
      // The first signature certifies: DocMDP with P 1.
      QPDFObjectHandle sig = root.getKey("/Perms").getKey("/DocMDP");
      ASSERT_TRUE(sig.isDictionary());
      EXPECT_EQ(1, sig.getKey("/Reference").getArrayItem(0).getKey("/TransformParams").getKey("/P").getIntValue());
    } else {
      // A later one locks its field.
      QPDFObjectHandle fields = root.getKey("/AcroForm").getKey("/Fields");
      // New fields are appended to the list, so the last entry belongs to the signature just made
      // and not to "First".
      QPDFObjectHandle last = fields.getArrayItem(fields.getArrayNItems() - 1);
      EXPECT_EQ(1, last.getKey("/Lock").getKey("/P").getIntValue());
      // Certification is reserved for a document's first signature, so a later one may not add
      // /Perms.
      EXPECT_FALSE(root.hasKey("/Perms"));
    }
    // The refusal has the same code for a certified document and for one closed by a field lock.
    Result again = PdfSigner::Sign(locked, dir.file("again.pdf"), PdfSignOptions(), TestSigner(),
                                   ostrelapi::core::StopToken::Never());
    EXPECT_EQ(kErrCertified, again.code) << again.message;
    // Validation data stays allowed.
    ValidationData v;
    v.certificates.push_back(TestPki::Get().signerCertDer);
    Result dss =
        PdfSigner::AppendValidationData(locked, dir.file("dss.pdf"), v, ostrelapi::core::StopToken::Never());
    EXPECT_TRUE(dss.ok()) << dss.message;
    // The verifier runs without a report here; what counts is that the locked signature still
    // verifies after the appended revision.
    EXPECT_TRUE(
        PdfVerifier::Verify(dir.file("dss.pdf"), TrustTestCa(), nullptr, ostrelapi::core::StopToken::Never())
            .ok());
  }
}

// An explicit name that is taken is refused, while generated names move on to the next free
// number.
TEST(PdfSign, FieldNamesAreUnique) {
  toltest::TempDir dir("pdfsign");
  const std::string input = MakeInput(dir, "signed");  // has a field "First"
  PdfSignOptions o;
  o.fieldName = "First";
  EXPECT_EQ(
      kErrInvalidArgument,
      PdfSigner::Sign(input, dir.file("a.pdf"), o, TestSigner(), ostrelapi::core::StopToken::Never()).code);
  ASSERT_TRUE(PdfSigner::Sign(input, dir.file("b.pdf"), PdfSignOptions(), TestSigner(),
                              ostrelapi::core::StopToken::Never())
                  .ok());
  // Signs the output of the previous call, so the engine has to notice the Signature1 added in
  // that revision and choose Signature2.
  ASSERT_TRUE(PdfSigner::Sign(dir.file("b.pdf"), dir.file("c.pdf"), PdfSignOptions(), TestSigner(),
                              ostrelapi::core::StopToken::Never())
                  .ok());
  std::string report = PdfSig(dir.file("c.pdf"));
  EXPECT_NE(std::string::npos, report.find("Signature Field Name: Signature1"));
  EXPECT_NE(std::string::npos, report.find("Signature Field Name: Signature2"));
  // "First", Signature1 and Signature2 make three, and the later revisions may not break the
  // earlier signatures.
  EXPECT_EQ(3, ValidSignatureCount(report)) << report;
}

}  // namespace pdftest::pdfsigntest
