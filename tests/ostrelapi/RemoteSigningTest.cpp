// Remote PDF signatures through the public provider: prepare, hash the
// whole work file, sign the hash elsewhere, complete, add the service's
// validation data.
#include <gtest/gtest.h>

#include "ApiTestSupport.h"
#include "ostrelapi/core/CmsBuilder.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/hash/CFileHash.h"
#include "pdf/PdfTestSupport.h"

namespace toltest::remotesigningtest {

using namespace ostrelapi::core;
using ostrelapi::hash::CFileHash;

namespace {

// Converts to UTF-8 so that error descriptions can be streamed into assertion messages.
std::string U(const wxString& s) { return std::string(s.utf8_str()); }

// Plays both sides of a remote signature in one process. The provider prepares and completes the
// work file without a key, while the service side sees only a hash and returns a CMS. What passes
// between them is the digest, the CMS and the position reported by the preparation.
class RemoteSigning : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.ready());
    source_ = dir_.file("in.pdf");
    work_ = dir_.file("in.pdf.processing");
    pdftest::WritePdf(source_, 1);
    certificate_.setDisplayName("Mail Signer");
    // With the certificate's bytes supplied, the signer is already known at preparation. The
    // second test also covers a description without them.
    certificate_.setCertRaw(service_.certificate->getCertblob(), service_.certificate->getCertsize(), 0);
    descriptor_.setProperties(1);
    descriptor_.setReason("Remote approval");
    // SHA-1 is asked for; the work file is hashed with SHA-256 all the same.
    descriptor_.setSignatureHashAlgo(0);
  }

  // Writes the work file and reports through the pointer where the signature belongs. That
  // position must be kept and handed to the completion unchanged.
  CSignatureStatus Prepare(unsigned int* position) {
    return provider_.SignDocumentRemotePrepare(W(source_), W(work_), &descriptor_, &certificate_,
                                               CSignatureProvider::GetDefReservedSignContentSize(), position,
                                               ostrelapi::core::StopToken::Never());
  }

  // What the trust service does: a CMS over the hash it was sent.
  std::vector<unsigned char> ServiceSigns(const unsigned char* digest, int length) {
    CmsBuildOptions options;
    options.signingTime = false;
    std::vector<unsigned char> cms;
    std::string detail;
    // A non-fatal check, because gtest's fatal assertions need a function returning void. If
    // signing fails, the test carries on with whatever is in the vector and the completion has to
    // refuse it.
    EXPECT_EQ(0, CmsBuilder::SignDigest(service_.session.get(), digest, static_cast<size_t>(length), options,
                                        ostrelapi::core::StopToken::Never(), &cms, &detail))
        << detail;
    return cms;
  }

  // Reserved size and position must match those of the preparation, as they describe the gap
  // already left in the work file.
  CSignatureStatus Complete(const std::vector<unsigned char>& cms, unsigned int position) {
    return provider_.SignDocumentRemoteComplete(W(work_), cms.data(), static_cast<int>(cms.size()),
                                                CSignatureProvider::GetDefReservedSignContentSize(), position,
                                                ostrelapi::core::StopToken::Never());
  }

  TempDir dir_{"tol-remote"};
  CSignatureProvider provider_;  // the service's provider: no device of its own
  Pkcs12Signer service_;         // the remote trust service's key
  CRemoteSignCertificate certificate_;
  CSignatureDescriptor descriptor_;
  std::string source_, work_;
};

}  // namespace

TEST_F(RemoteSigning, RoundTripGivesAValidSignatureWithValidationData) {
  unsigned int position = 0;
  CSignatureStatus prepared = Prepare(&position);
  ASSERT_EQ(0, prepared.getErrorCode()) << U(prepared.getErrorDescription());
  EXPECT_GT(position, 0u);
  // The reserved space has to hold the complete CMS with its certificates, so at least 10 KiB is
  // demanded.
  EXPECT_GE(CSignatureProvider::GetDefReservedSignContentSize(), 10240u);

  int length = 0;
  // Hashing has to happen between the two calls: the preparation creates the file's bytes and the
  // completion changes them. The array belongs to the caller and is released with delete[] once
  // the service has signed.
  unsigned char* digest =
      CFileHash::getRawHash(W(work_), CFileHash::HASH_SHA256, length, ostrelapi::core::StopToken::Never());
  ASSERT_NE(nullptr, digest);
  std::vector<unsigned char> cms = ServiceSigns(digest, length);
  delete[] digest;
  CSignatureStatus completed = Complete(cms, position);
  ASSERT_EQ(0, completed.getErrorCode()) << U(completed.getErrorDescription());
  EXPECT_EQ(1, pdftest::ValidSignatureCount(pdftest::PdfSig(work_))) << pdftest::PdfSig(work_);
  EXPECT_TRUE(pdftest::QpdfCheckClean(work_));

  // Validation data as the service delivers it: the signer's certificate
  // and the CA's, written in place.
  CDSSCertItemList items;
  auto* signerItem = new CDSSCertItem();
  signerItem->SetCertdata(service_.certificate->getCertblob(), service_.certificate->getCertsize());
  items.Append(signerItem);
  const std::string ca = ReadFile(TestPki::Get().ca().der);
  auto* caItem = new CDSSCertItem();
  caItem->SetCertdata(reinterpret_cast<const unsigned char*>(ca.data()), static_cast<int>(ca.size()));
  items.Append(caItem);
  // Source and target are the same path, so the file is updated in place.
  CSignatureStatus dss = provider_.AppendDSSInformationToPDF(W(work_), W(work_), &items, true,
                                                             ostrelapi::core::StopToken::Never());
  ASSERT_EQ(0, dss.getErrorCode()) << U(dss.getErrorDescription());
  EXPECT_NE(std::string::npos, ReadFile(work_).find("/DSS"));
  // Counted again because the added data must leave the signed bytes untouched, or the signature
  // would no longer be valid.
  EXPECT_EQ(1, pdftest::ValidSignatureCount(pdftest::PdfSig(work_)));

  // Set only now, so that the final check also judges the signer's certificate against its CA.
  provider_.setCApath(W(TestPki::Get().caDir()));
  CInputDescriptor input(W(work_));
  CVerificationDescriptor how;
  std::unique_ptr<CVerificationResult> r(
      provider_.CheckEmbeddedSignatures(&input, &how, nullptr, ostrelapi::core::StopToken::Never()));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->isValid()) << U(r->getErrorDescription());

  // An existing other destination is replaced only when asked.
  EXPECT_EQ(
      ErrorCode::TARGET_NOT_WRITABLE,
      provider_
          .AppendDSSInformationToPDF(W(work_), W(source_), &items, false, ostrelapi::core::StopToken::Never())
          .getErrorCode());
}

TEST_F(RemoteSigning, CompletionRefusesWhatDoesNotFitThePreparation) {
  unsigned int position = 0;
  ASSERT_EQ(0, Prepare(&position).getErrorCode());
  // A copy of the prepared bytes, used below to show that refused completions change nothing.
  const std::string prepared = ReadFile(work_);
  int length = 0;
  unsigned char* digest =
      CFileHash::getRawHash(W(work_), CFileHash::HASH_SHA256, length, ostrelapi::core::StopToken::Never());
  ASSERT_NE(nullptr, digest);
  std::vector<unsigned char> good = ServiceSigns(digest, length);
  // One flipped bit gives a well-formed CMS over another hash. The good one has to be made first,
  // while the digest is still the real one.
  digest[0] ^= 1;
  std::vector<unsigned char> otherHash = ServiceSigns(digest, length);
  delete[] digest;

  EXPECT_EQ(ErrorCode::REMOTE_DIGEST_MISMATCH, Complete(otherHash, position).getErrorCode());
  EXPECT_EQ(ErrorCode::REMOTE_POSITION_MISMATCH, Complete(good, position + 1).getErrorCode());
  // The bytes open like a DER sequence: tag 0x30, then length 0x30, which is 48. The next byte is
  // 0x30 again where a CMS needs an object identifier, so parsing fails.
  EXPECT_EQ(ErrorCode::CMS_INVALID, Complete(std::vector<unsigned char>(64, 0x30), position).getErrorCode());
  EXPECT_EQ(prepared, ReadFile(work_));
  // Succeeds on the same file after three refusals, so a failed completion can be repeated with
  // the right input. It must follow the byte comparison, because it fills in the signature.
  EXPECT_EQ(0, Complete(good, position).getErrorCode());

  // Without the certificate's bytes the signer is unknown until the CMS
  // names it; the description's common name becomes the /Name.
  CRemoteSignCertificate described;
  described.setCommonName("Signer Name");
  unsigned int unknownAt = 0;
  const std::string other = dir_.file("other.pdf");
  // The reserved size is 0 here, while the completion passes the default size for the same file,
  // so 0 has to mean that default.
  ASSERT_EQ(0, provider_
                   .SignDocumentRemotePrepare(W(source_), W(other), &descriptor_, &described, 0, &unknownAt,
                                              ostrelapi::core::StopToken::Never())
                   .getErrorCode());
  EXPECT_NE(std::string::npos, ReadFile(other).find("/Name (Signer Name)"));
  // The pointer and length variables are used again; the earlier array has already been freed.
  digest =
      CFileHash::getRawHash(W(other), CFileHash::HASH_SHA256, length, ostrelapi::core::StopToken::Never());
  ASSERT_NE(nullptr, digest);
  std::vector<unsigned char> unknownSigned = ServiceSigns(digest, length);
  delete[] digest;
  // The service reports another certificate than the one that signed.
  CRemoteSignCertificate reported;
  const std::string ca = ReadFile(TestPki::Get().ca().der);
  reported.setCertRaw(reinterpret_cast<const unsigned char*>(ca.data()), static_cast<long>(ca.size()), 0);
  // Uses the overload that also takes the certificate reported by the service. CMS and position
  // stay fixed, so the two calls below differ only in that certificate.
  const auto complete = [&](const CRemoteSignCertificate* signer) {
    return provider_
        .SignDocumentRemoteComplete(W(other), unknownSigned.data(), static_cast<int>(unknownSigned.size()),
                                    CSignatureProvider::GetDefReservedSignContentSize(), unknownAt, signer,
                                    nullptr, ostrelapi::core::StopToken::Never())
        .getErrorCode();
  };
  // The CA's certificate did not make this signature, so it is refused. The call comes before the
  // successful one and must leave the file fit for completion.
  EXPECT_EQ(ErrorCode::REMOTE_SIGNER_MISMATCH, complete(&reported));
  EXPECT_EQ(0, complete(&certificate_));
  EXPECT_EQ(1, pdftest::ValidSignatureCount(pdftest::PdfSig(other)));
}

}  // namespace toltest::remotesigningtest
