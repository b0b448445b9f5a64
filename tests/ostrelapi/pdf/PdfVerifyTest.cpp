// Verification of embedded PDF signatures.
#include <gtest/gtest.h>

#include "PdfTestSupport.h"
#include "ostrelapi/pdf/PdfSigner.h"
#include "ostrelapi/pdf/PdfVerifier.h"

using namespace ostrelapi::pdf;
using namespace pdftest;

namespace {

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
  EXPECT_TRUE(PdfSigner::Sign(MakeInput(dir, "signed"), out, o, TestSigner()).ok());
  return out;
}

}  // namespace

TEST(PdfVerify, ReportsEverySignatureOrOnlyTheLast) {
  toltest::TempDir dir("pdfverify");
  const std::string pdf = TwiceSigned(dir);
  VerifyReport all;
  Result r = PdfVerifier::Verify(pdf, TrustTestCa(), &all);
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
  ASSERT_TRUE(PdfVerifier::Verify(pdf, TrustTestCa(true), &onlyLast).ok());
  ASSERT_EQ(1u, onlyLast.signatures.size());
  EXPECT_EQ(1, onlyLast.signatures[0].index);
}

TEST(PdfVerify, FlagsChangesAndUntrustedSigners) {
  toltest::TempDir dir("pdfverify");
  const std::string pdf = TwiceSigned(dir);
  const std::string text = toltest::ReadFile(pdf);

  // A revision after the last signature that changes page content.
  const std::string appended = dir.file("appended.pdf");
  toltest::WriteFile(appended, text);
  const std::string content = "BT /F1 24 Tf 72 600 Td (X) Tj ET";
  AppendRevision(appended, 5,
                 "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  VerifyReport report;
  Result r = PdfVerifier::Verify(appended, TrustTestCa(), &report);
  EXPECT_EQ(kErrVerifyFailed, r.code);
  ASSERT_EQ(2u, report.signatures.size());
  EXPECT_TRUE(report.signatures[0].valid) << report.signatures[0].reason;
  EXPECT_FALSE(report.signatures[1].valid);
  EXPECT_TRUE(report.signatures[1].changedAfterSigning);
  EXPECT_NE(std::string::npos, report.signatures[1].reason.find("changed after signing"));

  // A byte changed inside the signed ranges.
  const std::string flipped = dir.file("flipped.pdf");
  std::string bad = text;
  bad[bad.find("Page 1")] = 'X';
  toltest::WriteFile(flipped, bad);
  r = PdfVerifier::Verify(flipped, TrustTestCa(), &report);
  EXPECT_EQ(kErrVerifyFailed, r.code);
  for (const SignatureReport& s : report.signatures) {
    EXPECT_FALSE(s.valid);
    EXPECT_NE(std::string::npos, s.reason.find("digest mismatch")) << s.reason;
  }

  // An unknown root: the chain fails, the rest holds.
  VerifyOptions untrusted;
  untrusted.caFile = TestPki::Get().signerCertFile;
  r = PdfVerifier::Verify(pdf, untrusted, &report);
  EXPECT_EQ(kErrVerifyFailed, r.code);
  EXPECT_NE(std::string::npos, report.signatures[0].reason.find("chain")) << report.signatures[0].reason;
  untrusted.checkChain = false;
  EXPECT_TRUE(PdfVerifier::Verify(pdf, untrusted, &report).ok());

  // Nothing to verify.
  EXPECT_EQ(kErrNoSignature, PdfVerifier::Verify(MakeInput(dir, "classic"), TrustTestCa(), &report).code);
  EXPECT_EQ(kErrReadSource, PdfVerifier::Verify(dir.file("missing.pdf"), TrustTestCa(), &report).code);
}

TEST(PdfVerify, CertifiedSignatureFlagsLaterChangesEvenWhenNotLast) {
  toltest::TempDir dir("pdfverify");
  PdfSignOptions lock;
  lock.lockAfterSign = true;
  const std::string certified = dir.file("certified.pdf");
  ASSERT_TRUE(PdfSigner::Sign(MakeInput(dir, "classic"), certified, lock, TestSigner()).ok());
  // Validation data afterwards is fine.
  ValidationData v;
  v.certificates = {TestPki::Get().signerCertDer};
  ASSERT_TRUE(PdfSigner::AppendValidationData(certified, certified, v).ok());
  EXPECT_TRUE(PdfVerifier::Verify(certified, TrustTestCa(), nullptr).ok());
  // A page change afterwards is not.
  AppendRevision(certified, 5, "<< /Length 0 >>\nstream\n\nendstream");
  VerifyReport report;
  EXPECT_EQ(kErrVerifyFailed, PdfVerifier::Verify(certified, TrustTestCa(), &report).code);
  ASSERT_EQ(1u, report.signatures.size());
  EXPECT_TRUE(report.signatures[0].changedAfterSigning);
}

// Damaged input must end in a result code, never in a crash or a hang
// (the sanitizers watch the memory side).
TEST(PdfVerify, SurvivesDamagedInputs) {
  toltest::TempDir dir("pdfverify");
  const std::string original = toltest::ReadFile(TwiceSigned(dir));
  std::srand(12345);
  const std::string path = dir.file("mutant.pdf");
  for (int round = 0; round < 150; ++round) {
    std::string mutant = original;
    const int edits = 1 + std::rand() % 4;
    for (int e = 0; e < edits; ++e) {
      std::size_t at = static_cast<std::size_t>(std::rand()) % mutant.size();
      if (std::rand() % 3 == 0)
        mutant.erase(at, static_cast<std::size_t>(std::rand() % 40));
      else
        mutant[at] = static_cast<char>(std::rand() % 256);
    }
    toltest::WriteFile(path, mutant);
    VerifyReport report;
    Result v = PdfVerifier::Verify(path, TrustTestCa(), &report);
    EXPECT_NE(kErrInternal, v.code) << v.message;
    Result s = PdfSigner::Sign(path, dir.file("out.pdf"), PdfSignOptions(), TestSigner());
    EXPECT_NE(kErrInternal, s.code) << s.message;
    if (s.ok()) {
      EXPECT_TRUE(QpdfCheckClean(dir.file("out.pdf")));
    }
  }
}
