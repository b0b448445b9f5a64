// Verification of embedded PDF signatures.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <sys/stat.h>

#include "PdfTestSupport.h"
#include "ostrelapi/core/EmbeddedSignOptions.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/pdf/PdfSigner.h"
#include "ostrelapi/pdf/PdfVerifier.h"

namespace pdftest::pdfverifytest {

using namespace ostrelapi::pdf;

namespace {

// Trusts the test CA alone: the chain holds for the test signer, which that CA issued, but not for
// the unrelated signer unless a test adds its certificate. With `onlyLast` the report is limited
// to the last signature.
VerifyOptions TrustTestCa(bool onlyLast = false) {
  VerifyOptions v;
  v.caFile = TestPki::Get().caFile;
  v.onlyLast = onlyLast;
  return v;
}

// classic input signed twice: fields "First" and "Signature1".
std::string TwiceSigned(const toltest::TempDir& dir) {
  const std::string out = dir.file("twice.pdf");
  PdfSignOptions o;
  o.signingTime = 1700000000;
  // ASSERT macros need a function that returns void, so a failed signing is only recorded here and
  // the path is returned anyway. The input already holds "First"; this call adds the second
  // signature.
  EXPECT_TRUE(
      PdfSigner::Sign(MakeInput(dir, "signed"), out, o, TestSigner(), ostrelapi::core::StopToken::Never())
          .ok());
  return out;
}

// A CMS with two SignerInfos over `digest`, as other signing tools make
// them: the test signer and the unrelated signer. `secondDigest` is what
// the second one claims to cover.
Bytes TwoSignerCms(const Bytes& digest, const Bytes& secondDigest) {
  const TestPki& pki = TestPki::Get();
  // CMS_PARTIAL leaves the structure open, so signers with attributes of their own can be added
  // before it is encoded. CMS_DETACHED keeps the content out, and CMS_BINARY stops line ends from
  // being translated.
  const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_DETACHED;
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
  bool ok = cms != nullptr;
  const struct {
    X509* cert;
    EVP_PKEY* key;
    const Bytes& md;
  } signers[] = {{pki.signer, pki.signerKey, digest}, {pki.other, pki.otherKey, secondDigest}};
  // A failure clears `ok`, so the next round skips CMS_add1_signer and the result stays empty,
  // while the structure is still freed below. Each SignerInfo belongs to `cms` and is not freed on
  // its own.
  for (const auto& s : signers) {
    CMS_SignerInfo* si =
        ok ? CMS_add1_signer(cms, s.cert, s.key, EVP_sha256(), flags | CMS_CADES | CMS_NOSMIMECAP) : nullptr;
    // No content is hashed here: the given digest goes in as the messageDigest attribute.
    // CMS_SignerInfo_sign signs the attributes, so both must be added before it. A wrong digest
    // still gets a sound signature over its attributes, and only a comparison with the digest of
    // the file's bytes can expose it.
    ok = si != nullptr &&
         CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data),
                                     -1) == 1 &&
         CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, s.md.data(),
                                     static_cast<int>(s.md.size())) == 1 &&
         CMS_SignerInfo_sign(si) == 1;
  }
  Bytes out;
  if (ok) out = ostrelapi::core::ossl::Der<CMS_ContentInfo, i2d_CMS_ContentInfo>(cms);
  CMS_ContentInfo_free(cms);
  return out;
}

}  // namespace

// Signs one file per case through a callback that returns a CMS with two SignerInfos. The PDF
// still has a single signature, so the report has one entry, which may be valid only when both
// SignerInfos hold. Each failing case breaks one condition for the second signer: its digest or
// its trust.
TEST(PdfVerify, EverySignerInfoOfAForeignSignatureCounts) {
  toltest::TempDir dir("pdfverify");
  const std::string in = MakeInput(dir, "classic");
  VerifyOptions both = TrustTestCa();
  // The unrelated signer does not chain to the test CA, so its own certificate is listed as
  // trusted. The third case verifies without this entry.
  both.trustedCertificates = {TestPki::Get().otherCertDer};
  struct Case {
    const char* name;
    bool secondCoversOtherBytes;
    bool trustSecond;
    const char* reason;  // empty: valid
  } cases[] = {
      {"both signers hold", false, true, ""},
      {"second signer covers other bytes", true, true, "signer 2: digest mismatch"},
      {"second signer not trusted", false, false, "signer 2: certificate chain not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file(std::string(c.name) + ".pdf");
    Bytes cms;
    // The hash algorithm asked for is ignored, as TwoSignerCms works with SHA-256. An empty CMS is
    // reported as a failed signing.
    CmsSignFunction twoSigners = [&](const Bytes& digest, int, Bytes* der, std::string*) {
      Bytes other = digest;
      // Flipping one bit keeps the digest's length, so the attribute is well formed and differs
      // only in value.
      if (c.secondCoversOtherBytes) other[0] ^= 1;
      *der = TwoSignerCms(digest, other);
      // Kept outside the callback because the openssl check below needs the CMS without the
      // padding it has inside the PDF.
      cms = *der;
      return !der->empty();
    };
    ASSERT_TRUE(
        PdfSigner::Sign(in, out, PdfSignOptions(), twoSigners, ostrelapi::core::StopToken::Never()).ok());
    VerifyReport report;
    Result r = PdfVerifier::Verify(out, c.trustSecond ? both : TrustTestCa(), &report,
                                   ostrelapi::core::StopToken::Never());
    ASSERT_EQ(1u, report.signatures.size());
    const SignatureReport& s = report.signatures[0];
    // Holds in the failing cases too: the entry names the test signer, even when the second signer
    // is at fault.
    EXPECT_EQ("Test Signer", s.signerCommonName);
    if (*c.reason == 0) {
      EXPECT_TRUE(r.ok()) << r.message;
      EXPECT_TRUE(s.valid) << s.reason;
      // Independent checkers agree: poppler, and OpenSSL over the signed
      // bytes with both signers' roots.
      EXPECT_EQ(1, ValidSignatureCount(PdfSig(out))) << PdfSig(out);
      const std::string data = toltest::ReadFile(out);
      // The match is 11 characters long, so adding 10 lands on the '<' itself. With a match at
      // 1000, `gap` is 1010 and `gapEnd` is one past the closing '>'. Joining the two parts drops
      // the hex string with both brackets, which leaves exactly the bytes the signature covers.
      const std::string::size_type gap = data.rfind("/Contents <") + 10;
      const std::string::size_type gapEnd = data.find('>', gap) + 1;
      toltest::WriteFile(dir.file("signed-bytes"), data.substr(0, gap) + data.substr(gapEnd));
      WriteBytes(dir.file("two.p7s"), cms);
      WriteBytes(dir.file("other.der"), TestPki::Get().otherCertDer);
      std::string output;
      const std::string q = toltest::ShellQuote(dir.path());
      // roots.pem needs both the CA and the unrelated certificate, because openssl also checks the
      // chain of every signer. The latter is converted from DER, as -CAfile reads PEM.
      EXPECT_EQ(0, toltest::RunCommand("cd " + q + " && { cat " + toltest::ShellQuote(TestPki::Get().caFile) +
                                           "; openssl x509 -inform DER -in other.der; } > roots.pem"
                                           " && openssl cms -verify -binary -inform DER -purpose any"
                                           " -in two.p7s -content signed-bytes -CAfile roots.pem -out /dev/null",
                                       &output))
          << output;
    } else {
      EXPECT_EQ(kErrVerifyFailed, r.code);
      EXPECT_FALSE(s.valid);
      EXPECT_NE(std::string::npos, s.reason.find(c.reason)) << s.reason;
    }
  }
}

// The second signing appends a revision, so the first signature stays valid but no longer reaches
// the end of the file. Only the last one covers the whole file.
TEST(PdfVerify, ReportsEverySignatureOrOnlyTheLast) {
  toltest::TempDir dir("pdfverify");
  const std::string pdf = TwiceSigned(dir);
  VerifyReport all;
  Result r = PdfVerifier::Verify(pdf, TrustTestCa(), &all, ostrelapi::core::StopToken::Never());
  ASSERT_TRUE(r.ok()) << r.message;
  ASSERT_EQ(2u, all.signatures.size());
  EXPECT_TRUE(all.valid);
  EXPECT_EQ("First", all.signatures[0].fieldName);
  EXPECT_FALSE(all.signatures[0].coversWholeFile);
  const SignatureReport& last = all.signatures[1];
  EXPECT_EQ(1, last.index);
  EXPECT_EQ("Signature1", last.fieldName);
  EXPECT_TRUE(last.coversWholeFile);
  EXPECT_EQ("ETSI.CAdES.detached", last.subFilter);
  EXPECT_EQ("Test Signer", last.signerCommonName);
  EXPECT_EQ("Tollomar Test Root", last.issuerCommonName);
  EXPECT_EQ("1234", last.serialHex);
  EXPECT_EQ(TestPki::Get().signerCertDer, last.signerCertificate);
  EXPECT_NE(0, last.signingTime);

  VerifyReport onlyLast;
  ASSERT_TRUE(
      PdfVerifier::Verify(pdf, TrustTestCa(true), &onlyLast, ostrelapi::core::StopToken::Never()).ok());
  ASSERT_EQ(1u, onlyLast.signatures.size());
  // The index is the signature's position in the document, not in the report: the only entry here
  // still has index 1.
  EXPECT_EQ(1, onlyLast.signatures[0].index);
}

// Starts each case from the same twice-signed file and breaks one thing at a time, so that the
// code and reason can be tied to that one change.
TEST(PdfVerify, FlagsChangesAndUntrustedSigners) {
  toltest::TempDir dir("pdfverify");
  const std::string pdf = TwiceSigned(dir);
  const std::string text = toltest::ReadFile(pdf);

  // A revision after the last signature that changes page content.
  const std::string appended = dir.file("appended.pdf");
  toltest::WriteFile(appended, text);
  const std::string content = "BT /F1 24 Tf 72 600 Td (X) Tj ET";
  // The stream's /Length is taken from the string, here 32 bytes, so the revision is well formed
  // and only its effect on the page can be objected to.
  AppendRevision(appended, 5,
                 "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  VerifyReport report;
  Result r = PdfVerifier::Verify(appended, TrustTestCa(), &report, ostrelapi::core::StopToken::Never());
  EXPECT_EQ(kErrVerifyFailed, r.code);
  ASSERT_EQ(2u, report.signatures.size());
  // The change is held against the last signature only. The first one is followed by a later
  // signature and stays valid.
  EXPECT_TRUE(report.signatures[0].valid) << report.signatures[0].reason;
  EXPECT_FALSE(report.signatures[1].valid);
  EXPECT_TRUE(report.signatures[1].changedAfterSigning);
  EXPECT_NE(std::string::npos, report.signatures[1].reason.find("changed after signing"));

  // A byte changed inside the signed ranges.
  const std::string flipped = dir.file("flipped.pdf");
  std::string bad = text;
  // One character is replaced by another, so no offset or byte range moves. The text lies in the
  // first revision, which both signatures cover, hence a digest mismatch for each.
  bad[bad.find("Page 1")] = 'X';
  toltest::WriteFile(flipped, bad);
  r = PdfVerifier::Verify(flipped, TrustTestCa(), &report, ostrelapi::core::StopToken::Never());
  EXPECT_EQ(kErrVerifyFailed, r.code);
  for (const SignatureReport& s : report.signatures) {
    EXPECT_FALSE(s.valid);
    EXPECT_NE(std::string::npos, s.reason.find("digest mismatch")) << s.reason;
  }

  // An unknown root: the chain fails, the rest holds.
  VerifyOptions untrusted;
  // The signer's certificate stands in the place of a root, so the test CA is not among the
  // trusted ones.
  untrusted.caFile = TestPki::Get().signerCertFile;
  r = PdfVerifier::Verify(pdf, untrusted, &report, ostrelapi::core::StopToken::Never());
  EXPECT_EQ(kErrVerifyFailed, r.code);
  EXPECT_NE(std::string::npos, report.signatures[0].reason.find("chain")) << report.signatures[0].reason;
  // With the chain check off the same file passes, which shows that digest and signature were
  // sound and only trust was lacking.
  untrusted.checkChain = false;
  EXPECT_TRUE(PdfVerifier::Verify(pdf, untrusted, &report, ostrelapi::core::StopToken::Never()).ok());

  // Nothing to verify.
  EXPECT_EQ(kErrNoSignature, PdfVerifier::Verify(MakeInput(dir, "classic"), TrustTestCa(), &report,
                                                 ostrelapi::core::StopToken::Never())
                                 .code);
  // An absent file must be told apart from a readable one without signatures, which gives
  // kErrNoSignature.
  EXPECT_EQ(kErrReadSource, PdfVerifier::Verify(dir.file("missing.pdf"), TrustTestCa(), &report,
                                                ostrelapi::core::StopToken::Never())
                                .code);
}

// The configured CA folder's certificates are all that is trusted: a
// folder without a usable one trusts nothing, whatever its hidden files
// hold (the folder is read through the trusted-file check, they are not).
TEST(PdfVerify, CaFolderWithoutCertificatesTrustsNothing) {
  toltest::TempDir dir("pdfverify");
  const std::string pdf = TwiceSigned(dir);
  const std::string ca = toltest::ReadFile(TestPki::Get().caFile);
  const std::string folder = dir.file("ca");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  // Both hidden files hold the real CA certificate. If either were loaded, the chain would hold
  // and the check below would fail.
  for (const char* hidden : {"/.no-trusted-certificates", "/.ca.pem"}) toltest::WriteFile(folder + hidden, ca);
  const ostrelapi::core::CVerificationDescriptor how;
  VerifyReport report;
  EXPECT_EQ(kErrVerifyFailed, PdfVerifier::Verify(pdf, ostrelapi::core::VerifyOptionsFor(how, folder),
                                                  &report, ostrelapi::core::StopToken::Never())
                                  .code);
  ASSERT_FALSE(report.signatures.empty());
  EXPECT_NE(std::string::npos, report.signatures[0].reason.find("chain")) << report.signatures[0].reason;

  // The same certificate under a visible name makes the same PDF pass, so the earlier failure came
  // from the file names and not from the folder or the certificate. The options are built anew
  // after the file is written.
  toltest::WriteFile(folder + "/ca.pem", ca);
  EXPECT_TRUE(PdfVerifier::Verify(pdf, ostrelapi::core::VerifyOptionsFor(how, folder), &report,
                                  ostrelapi::core::StopToken::Never())
                  .ok());
}

// Follows one certified file through two later revisions: validation data, which must be accepted,
// and then a page change, which must not. Both are appended to the same path, so the second check
// sees all three steps.
TEST(PdfVerify, CertifiedSignatureFlagsLaterChangesEvenWhenNotLast) {
  toltest::TempDir dir("pdfverify");
  PdfSignOptions lock;
  lock.lockAfterSign = true;
  const std::string certified = dir.file("certified.pdf");
  ASSERT_TRUE(PdfSigner::Sign(MakeInput(dir, "classic"), certified, lock, TestSigner(),
                              ostrelapi::core::StopToken::Never())
                  .ok());
  // Validation data afterwards is fine.
  ValidationData v;
  v.certificates = {TestPki::Get().signerCertDer};
  ASSERT_TRUE(
      PdfSigner::AppendValidationData(certified, certified, v, ostrelapi::core::StopToken::Never()).ok());
  // Only the result code matters here, so no report is passed.
  EXPECT_TRUE(
      PdfVerifier::Verify(certified, TrustTestCa(), nullptr, ostrelapi::core::StopToken::Never()).ok());
  // A page change afterwards is not.
  AppendRevision(certified, 5, "<< /Length 0 >>\nstream\n\nendstream");
  VerifyReport report;
  EXPECT_EQ(kErrVerifyFailed,
            PdfVerifier::Verify(certified, TrustTestCa(), &report, ostrelapi::core::StopToken::Never()).code);
  // Neither later revision adds a signature, so the count stays at one.
  ASSERT_EQ(1u, report.signatures.size());
  EXPECT_TRUE(report.signatures[0].changedAfterSigning);
}

// Damaged input must end in a result code, never in a crash or a hang
// (the sanitizers watch the memory side).
TEST(PdfVerify, SurvivesDamagedInputs) {
  toltest::TempDir dir("pdfverify");
  const std::string original = toltest::ReadFile(TwiceSigned(dir));
  // The fixed seed repeats the same damage on each run with the same C library, so a failing round
  // can be reproduced.
  std::srand(12345);
  const std::string path = dir.file("mutant.pdf");
  for (int round = 0; round < 150; ++round) {
    std::string mutant = original;
    const int edits = 1 + std::rand() % 4;
    for (int e = 0; e < edits; ++e) {
      std::size_t at = static_cast<std::size_t>(std::rand()) % mutant.size();
      // About a third of the edits remove 0 to 39 bytes, which shifts everything behind them away
      // from the offsets the file records. The others overwrite one byte and keep the layout. An
      // erase near the end stops at the end of the string.
      if (std::rand() % 3 == 0)
        mutant.erase(at, static_cast<std::size_t>(std::rand() % 40));
      else
        mutant[at] = static_cast<char>(std::rand() % 256);
    }
    toltest::WriteFile(path, mutant);
    VerifyReport report;
    Result v = PdfVerifier::Verify(path, TrustTestCa(), &report, ostrelapi::core::StopToken::Never());
    // The verdict itself is left open, since an edit may write the value that was already there.
    // Only an internal error counts as a failure.
    EXPECT_NE(kErrInternal, v.code) << v.message;
    Result s = PdfSigner::Sign(path, dir.file("out.pdf"), PdfSignOptions(), TestSigner(),
                               ostrelapi::core::StopToken::Never());
    EXPECT_NE(kErrInternal, s.code) << s.message;
    // The signer may refuse a damaged file, but when it accepts one, its output must satisfy qpdf
    // without a warning.
    if (s.ok()) {
      EXPECT_TRUE(QpdfCheckClean(dir.file("out.pdf")));
    }
  }
}

// Whether a signed PDF is a signature of exactly the first bytes of it:
// its signature revision begins where they end and points back to their
// cross-reference section. Validation data after it changes nothing; a
// revision in between (an editor's incremental save), bytes in between or
// another length is no such prefix, whatever the kind of input.
TEST(PdfVerify, SignedAtTellsTheDocumentASignatureWasMadeOf) {
  toltest::TempDir dir("pdfsignedat");
  ValidationData data;
  data.certificates = {TestPki::Get().signerCertDer};
  for (const std::string kind : {"classic", "xrefstream", "linearized", "signed"}) {
    SCOPED_TRACE(kind);
    const std::string in = MakeInput(dir, kind);
    // Measured before signing, as it marks where the signature revision is expected to begin.
    const std::uint64_t length = toltest::ReadFile(in).size();
    const std::string out = dir.file(kind + "-out.pdf");
    ASSERT_TRUE(
        PdfSigner::Sign(in, out, PdfSignOptions(), TestSigner(), ostrelapi::core::StopToken::Never()).ok());
    EXPECT_TRUE(PdfVerifier::SignedAt(out, length, ostrelapi::core::StopToken::Never()));
    // (Without its last line end the input signs to the same bytes: the
    // writer adds one.)
    EXPECT_TRUE(PdfVerifier::SignedAt(out, length - 1, ostrelapi::core::StopToken::Never()));
    // For an input of 1000 bytes, 1000 and 999 are accepted while 998, 1001 and 0 are not: only
    // the final line end may be left out.
    for (const std::uint64_t other : {length - 2, length + 1, std::uint64_t{0}})
      EXPECT_FALSE(PdfVerifier::SignedAt(out, other, ostrelapi::core::StopToken::Never())) << other;
    const std::string withDss = dir.file(kind + "-dss.pdf");
    ASSERT_TRUE(
        PdfSigner::AppendValidationData(out, withDss, data, ostrelapi::core::StopToken::Never()).ok());
    EXPECT_TRUE(PdfVerifier::SignedAt(withDss, length, ostrelapi::core::StopToken::Never()));

    // Signed after an incremental save, and after bytes appended: the
    // document as it was before is no prefix the signature was made of.
    const std::string saved = dir.file(kind + "-saved.pdf");
    toltest::WriteFile(saved, toltest::ReadFile(in));
    AppendRevision(saved, 900, "<< /Producer (an editor) >>");
    const std::string appended = dir.file(kind + "-appended.pdf");
    // A trailing comment adds bytes but no cross-reference section, so it covers the case of bytes
    // in between without a revision.
    toltest::WriteFile(appended, toltest::ReadFile(in) + "% a comment\n");
    for (const std::string& later : {saved, appended}) {
      const std::string signedLater = later + ".signed.pdf";
      ASSERT_TRUE(PdfSigner::Sign(later, signedLater, PdfSignOptions(), TestSigner(),
                                  ostrelapi::core::StopToken::Never())
                      .ok());
      // The signature was made of the longer document, so that length is accepted. The original
      // length is refused, although the original bytes still open the file unchanged.
      EXPECT_TRUE(PdfVerifier::SignedAt(signedLater, toltest::ReadFile(later).size(),
                                        ostrelapi::core::StopToken::Never()));
      EXPECT_FALSE(PdfVerifier::SignedAt(signedLater, length, ostrelapi::core::StopToken::Never())) << later;
    }
  }
  // Not a PDF, or none there.
  toltest::WriteFile(dir.file("text.pdf"), "no PDF at all\n");
  // Length 5 lies inside this 14-byte file, so the answer follows from the content and not from a
  // length beyond the end. The function returns a bool, so unreadable input is simply false.
  EXPECT_FALSE(PdfVerifier::SignedAt(dir.file("text.pdf"), 5, ostrelapi::core::StopToken::Never()));
  EXPECT_FALSE(PdfVerifier::SignedAt(dir.file("missing.pdf"), 5, ostrelapi::core::StopToken::Never()));
}

}  // namespace pdftest::pdfverifytest
