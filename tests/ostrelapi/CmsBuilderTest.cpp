/*
 * Builds CMS signatures from a digest alone and has the openssl tool judge them against the
 * content the digest came from. The first test signs with and without the signing time and looks
 * at the attributes in the printed structure. The second collects the error codes for unusable
 * arguments and checks that the output stays empty. Both take their session from a Pkcs12Signer.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "ApiTestSupport.h"
#include "ostrelapi/core/CmsBuilder.h"
#include "ostrelapi/core/ErrorCodes.h"

using namespace ostrelapi::core;
using namespace toltest;

namespace {

std::vector<unsigned char> Sha256(const std::string& data) {
  // EVP_Digest writes straight into the buffer, so it must already have the 32 bytes of a SHA-256
  // value.
  std::vector<unsigned char> md(32);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr);
  return md;
}

}  // namespace

TEST(CmsBuilder, ADigestSignatureCarriesSigningTimeOnlyWhenAsked) {
  TempDir dir("tol-cms");
  Pkcs12Signer signer;
  ASSERT_TRUE(signer.session->isSessionOpen());
  const std::string content = "byte ranges of a PDF\n";
  WriteFile(dir.file("content"), content);
  std::vector<unsigned char> digest = Sha256(content);

  for (bool signingTime : {false, true}) {
    CmsBuildOptions options;
    options.signingTime = signingTime;
    std::vector<unsigned char> der;
    std::string detail;
    ASSERT_EQ(0, CmsBuilder::SignDigest(signer.session.get(), digest.data(), digest.size(), options,
                                        ostrelapi::core::StopToken::Never(), &der, &detail))
        << detail;
    const std::string file = dir.file(signingTime ? "with.p7s" : "without.p7s");
    WriteFile(file, std::string(der.begin(), der.end()));
    std::string output;
    // The builder never saw the content, so success here shows that the digest it was given
    // matches what the tool computes from the file.
    EXPECT_EQ(0, OpensslCmsVerify(file, dir.file("content"), "", &output)) << output;
    std::string print = OpensslCmsPrint(file);
    EXPECT_EQ(signingTime, print.find("signingTime") != std::string::npos);
    EXPECT_NE(std::string::npos, print.find("signingCertificateV2"));
    EXPECT_NE(std::string::npos, print.find("contentType"));
  }
}

TEST(CmsBuilder, RefusesWhatItCannotSignProperly) {
  Pkcs12Signer signer;
  std::vector<unsigned char> digest = Sha256("x");
  std::vector<unsigned char> der;
  std::string detail;
  CmsBuildOptions options;
  // The buffer holds 32 bytes but 20 are announced, which does not fit the default algorithm.
  EXPECT_EQ(ErrorCode::DIGEST_LENGTH_MISMATCH,
            CmsBuilder::SignDigest(signer.session.get(), digest.data(), 20, options,
                                   ostrelapi::core::StopToken::Never(), &der, &detail));
  // The length is still 20, yet the answer now concerns the algorithm.
  options.hashAlgo = 0;
  EXPECT_EQ(ErrorCode::HASH_NOT_SUITABLE,
            CmsBuilder::SignDigest(signer.session.get(), digest.data(), 20, options,
                                   ostrelapi::core::StopToken::Never(), &der, &detail));
  // Algorithm and length are good again, leaving the session as the one thing to refuse. A null
  // session and a closed one give the same code.
  options.hashAlgo = 1;
  EXPECT_EQ(ErrorCode::SESSION_NOT_OPEN,
            CmsBuilder::SignDigest(nullptr, digest.data(), digest.size(), options,
                                   ostrelapi::core::StopToken::Never(), &der, &detail));
  signer.session->closeSession();
  EXPECT_EQ(ErrorCode::SESSION_NOT_OPEN,
            CmsBuilder::SignDigest(signer.session.get(), digest.data(), digest.size(), options,
                                   ostrelapi::core::StopToken::Never(), &der, &detail));
  // The calls above share this vector, so none of the refusals wrote to it.
  EXPECT_TRUE(der.empty());
}
