/*
 * Exercises time stamps against a test time-stamp server running beside the tests. A fixture holds
 * the document, the server and the provider, and its helper sends one request and hands back the
 * status. Results are checked twice, by the provider itself and by the openssl tool, so that an
 * error shared by making and checking does not go unnoticed. The remaining tests cover failing
 * services and a proxy, where the files left in the folder and the server's request count show
 * what really happened.
 */
#include <gtest/gtest.h>

#include "ApiTestSupport.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "peers/TsaServer.h"
#include "support/ClosedPort.h"

namespace toltest::timestamptest {

using namespace ostrelapi::core;

namespace {

std::string U(const wxString& s) { return std::string(s.utf8_str()); }

class Timestamps : public ::testing::Test {
 protected:
  void SetUp() override {
    document_ = dir_.file("scan.tif");
    WriteFile(document_, "II*\0 pretend image bytes");
  }

  // Asks for a time stamp alone (properties 4), with no certificate or session. The URL is a
  // parameter so that tests can point it at a missing, closed or unsuitable service.
  CSignatureStatus Stamp(const std::string& url, const std::string& target) {
    CSignatureDescriptor d;
    d.setProperties(4);
    d.setTimestampURL(W(url));
    return provider_.TimestampDocument(W(document_), W(target), &d, ostrelapi::core::StopToken::Never());
  }

  TempDir dir_{"tol-ts"};
  TsaServer tsa_{TestPki::Get()};
  CSignatureProvider provider_;
  std::string document_;
};

}  // namespace

TEST_F(Timestamps, ATimeStampResponseVerifiesAndATamperedDocumentFails) {
  // The provider needs the test CA to accept the time-stamp server's certificate; the check
  // further down relies on it.
  provider_.setCApath(W(TestPki::Get().caDir()));
  const std::string tsr = dir_.file("scan.tif.tsr");
  CSignatureStatus status = Stamp(tsa_.url(), tsr);
  ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());

  std::string output;
  EXPECT_EQ(0, OpensslTsVerify(tsr, document_, &output)) << output;
  CInputDescriptor input(W(document_), W(tsr));
  std::unique_ptr<CDetachedVerificationResult> result(
      provider_.CheckDetachedSignature(&input, nullptr, ostrelapi::core::StopToken::Never()));
  ASSERT_EQ(0, result->getResult()) << U(result->getDescription());
  EXPECT_TRUE(result->hasTimestamp());
  ASSERT_NE(nullptr, result->getCertificate());
  EXPECT_EQ("Test TSA", U(result->getCertificate()->getSignerCN()));
  EXPECT_TRUE(result->getSigningTime().IsValid());

  // The response stays as it was and the document changes, so its digest no longer matches the one
  // that was stamped. Both checkers have to notice.
  WriteFile(document_, "changed");
  EXPECT_NE(0, OpensslTsVerify(tsr, document_));
  EXPECT_EQ(ErrorCode::VERIFY_TIMESTAMP_INVALID, VerifyDetached(provider_, document_, tsr));
}

TEST_F(Timestamps, SignDocumentWithOnlyTheTimeStampBitMakesATimeStamp) {
  Pkcs12Signer signer;
  CSignatureDescriptor d;
  d.setProperties(4);
  d.setTimestampURL(W(tsa_.url()));
  const std::string tsr = dir_.file("via-sign.tsr");
  // Certificate and session are null: with just the time-stamp bit set nothing is signed with a
  // key of the user's, so neither is needed.
  ASSERT_EQ(0,
            signer.provider
                .SignDocument(W(document_), W(tsr), &d, nullptr, nullptr, ostrelapi::core::StopToken::Never())
                .getErrorCode());
  EXPECT_EQ(0, OpensslTsVerify(tsr, document_));
}

TEST_F(Timestamps, ASignatureTimeStampGoesIntoTheSignersUnsignedAttributes) {
  Pkcs12Signer signer;
  ASSERT_TRUE(signer.session->isSessionOpen());
  CSignatureDescriptor d;
  // 8 | 4 is 12: an enveloping signature with a time stamp on it.
  d.setProperties(8 | 4);
  d.setTimestampURL(W(tsa_.url()));
  const std::string p7m = dir_.file("scan.tif.p7m");
  // No certificate is passed; the open session is enough to sign with.
  CSignatureStatus status = signer.provider.SignDocument(
      W(document_), W(p7m), &d, nullptr, signer.session.get(), ostrelapi::core::StopToken::Never());
  ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());

  std::string output;
  EXPECT_EQ(0, OpensslCmsVerify(p7m, "", document_, &output)) << output;
  EXPECT_NE(std::string::npos, OpensslCmsPrint(p7m).find("id-smime-aa-timeStampToken"));
  CInputDescriptor input(W(document_), W(p7m));
  std::unique_ptr<CDetachedVerificationResult> result(
      signer.provider.CheckDetachedSignature(&input, nullptr, ostrelapi::core::StopToken::Never()));
  ASSERT_EQ(0, result->getResult()) << U(result->getDescription());
  EXPECT_TRUE(result->hasTimestamp());

  // The signing time must lie within the signer's validity: it does.
  CVerificationDescriptor withTime;
  withTime.setVerificationObject(9);
  result.reset(
      signer.provider.CheckDetachedSignature(&input, &withTime, ostrelapi::core::StopToken::Never()));
  EXPECT_EQ(0, result->getResult());
}

TEST_F(Timestamps, ServiceFailuresAreReportedAndLeaveNoFile) {
  struct Case {
    TsaServer::Mode mode;
    int code;
  } cases[] = {{TsaServer::Mode::HttpError, ErrorCode::TSA_HTTP_ERROR},
               {TsaServer::Mode::Garbage, ErrorCode::TSA_RESPONSE_INVALID},
               {TsaServer::Mode::OtherQuery, ErrorCode::TSA_RESPONSE_MISMATCH}};
  for (const Case& c : cases) {
    tsa_.setMode(c.mode);
    EXPECT_EQ(c.code, Stamp(tsa_.url(), dir_.file("out.tsr")).getErrorCode());
  }
  // Back to normal answers, so that the errors below come from the URL and not from the last mode
  // set in the loop.
  tsa_.setMode(TsaServer::Mode::Normal);
  EXPECT_EQ(ErrorCode::TSA_URL_MISSING, Stamp("", dir_.file("out.tsr")).getErrorCode());
  ClosedPort nobody;
  EXPECT_EQ(ErrorCode::TSA_NOT_REACHABLE,
            Stamp("http://127.0.0.1:" + std::to_string(nobody.port()) + "/tsa", dir_.file("out.tsr"))
                .getErrorCode());
  // A file URL must not be read as if it were an answer; it is reported like a service that cannot
  // be reached.
  EXPECT_EQ(ErrorCode::TSA_NOT_REACHABLE,
            Stamp("file:///etc/passwd", dir_.file("out.tsr")).getErrorCode());
  // After six failed requests the folder holds just the document: neither out.tsr nor a temporary
  // file is left.
  EXPECT_EQ(std::vector<std::string>{"scan.tif"}, FilesIn(dir_.path()));
}

TEST_F(Timestamps, AnActivatedProxyCarriesTheRequest) {
  CProxySettings proxy;
  proxy.setActivated(true);
  proxy.setHost("127.0.0.1");
  ClosedPort nobody;
  // Nobody listens on the proxy's port, so a request that goes through the proxy has to fail
  // although the server itself is running.
  proxy.setPort(nobody.port());
  provider_.SetProxySettings(&proxy);
  EXPECT_EQ(ErrorCode::TSA_NOT_REACHABLE, Stamp(tsa_.url(), dir_.file("a.tsr")).getErrorCode());
  // The failure alone would not prove the point; a count of 0 shows that the request did not go
  // round the proxy.
  EXPECT_EQ(0, tsa_.requests());

  proxy.setActivated(false);
  // Handed over again after the change. The same request now reaches the server directly, and the
  // count of 1 is that request alone.
  provider_.SetProxySettings(&proxy);
  EXPECT_EQ(0, Stamp(tsa_.url(), dir_.file("a.tsr")).getErrorCode());
  EXPECT_EQ(1, tsa_.requests());
}

}  // namespace toltest::timestamptest
