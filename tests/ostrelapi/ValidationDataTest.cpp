// Validation data (/DSS) of PDF signatures, fetched from a real OCSP
// responder and CRL distribution point on the loopback interface.
#include <gtest/gtest.h>

#include <mutex>
#include <qpdf/QPDF.hh>

#include "ApiTestSupport.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "pdf/PdfTestSupport.h"
#include "support/OcspServer.h"
#include "support/SoftHsmToken.h"
#include "support/TsaServer.h"

using namespace ostrelapi::core;
using namespace toltest;

namespace {

std::string U(const wxString& s) { return std::string(s.utf8_str()); }

// Entries of the document security store: certificates, OCSP responses, CRLs.
struct Dss {
  int certs = -1, ocsps = -1, crls = -1;
  bool operator==(const Dss& o) const { return certs == o.certs && ocsps == o.ocsps && crls == o.crls; }
};

std::ostream& operator<<(std::ostream& os, const Dss& d) {
  return os << "{certs " << d.certs << ", ocsps " << d.ocsps << ", crls " << d.crls << "}";
}

Dss ReadDss(const std::string& pdf) {
  QPDF q;
  q.processFile(pdf.c_str());
  QPDFObjectHandle dss = q.getRoot().getKey("/DSS");
  auto count = [&](const char* key) {
    QPDFObjectHandle a = dss.isDictionary() ? dss.getKey(key) : QPDFObjectHandle::newNull();
    return a.isArray() ? a.getArrayNItems() : 0;
  };
  return Dss{count("/Certs"), count("/OCSPs"), count("/CRLs")};
}

class ValidationData : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = dir_.file("in.pdf");
    pdftest::WritePdf(source_, 1);
  }

  CSignatureStatus Sign(ProviderSigner& s, int properties, bool withCa, const std::string& target) {
    s.provider.SetAddDSSInformationToPDF(true);
    s.provider.SetAddCACertDSSInformationToPDF(withCa);
    CSignatureDescriptor d;
    d.setProperties(properties);
    d.setTimestampURL(W(tsa_.url()));
    return s.provider.SignDocument(W(source_), W(target), &d, nullptr, s.session.get());
  }

  // Signed, accepted by the checkers and by our own check.
  void ExpectGood(ProviderSigner& s, const std::string& target) {
    EXPECT_EQ(1, pdftest::ValidSignatureCount(pdftest::PdfSig(target))) << pdftest::PdfSig(target);
    EXPECT_TRUE(pdftest::QpdfCheckClean(target));
    CInputDescriptor input(W(target));
    CVerificationDescriptor how;
    std::unique_ptr<CVerificationResult> r(s.provider.CheckEmbeddedSignatures(&input, &how, nullptr));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->isValid()) << U(r->getErrorDescription());
  }

  TempDir dir_{"tol-dss"};
  OcspServer ocsp_{TestPki::Get()};
  TsaServer tsa_{TestPki::Get()};
  std::string source_;
};

}  // namespace

TEST_F(ValidationData, OcspResponseOrElseCrlGoesIntoTheDss) {
  Pkcs12Signer signer(ocsp_.signerP12());
  ASSERT_TRUE(signer.ready());
  using Mode = OcspServer::Mode;
  struct Case {
    const char* name;
    Mode ocsp, crl;
    bool withCa;
    int properties;
    Dss dss;
    int ocspRequests, crlRequests;
    bool longTerm;  // B-LT: time stamp and the signer's revocation data
  } cases[] = {
      {"OCSP", Mode::Normal, Mode::Normal, false, 1, {1, 1, 0}, 1, 0, false},
      {"OCSP with CA certificates", Mode::Normal, Mode::Normal, true, 1, {2, 1, 0}, 1, 0, false},
      // The time stamp's signer joins (its certificate names no services).
      {"OCSP and time stamp", Mode::Normal, Mode::Normal, false, 5, {2, 1, 0}, 1, 0, true},
      {"responder fails, CRL", Mode::HttpError, Mode::Normal, false, 1, {1, 0, 1}, 1, 1, false},
      {"responder fails, CRL, time stamp", Mode::HttpError, Mode::Normal, false, 5, {2, 0, 1}, 1, 1, true},
      {"responder answers garbage, CRL", Mode::Garbage, Mode::Normal, true, 1, {2, 0, 1}, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ocsp_.setOcspMode(c.ocsp);
    ocsp_.setCrlMode(c.crl);
    const int ocspBefore = ocsp_.ocspRequests(), crlBefore = ocsp_.crlRequests();
    const std::string target = dir_.file(std::string(c.name) + ".pdf");
    CSignatureStatus status = Sign(signer, c.properties, c.withCa, target);
    ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());
    EXPECT_EQ(c.dss, ReadDss(target));
    EXPECT_EQ(c.ocspRequests, ocsp_.ocspRequests() - ocspBefore);
    EXPECT_EQ(c.crlRequests, ocsp_.crlRequests() - crlBefore);
    EXPECT_EQ(c.longTerm, status.hasLongTermValidationData());
    ExpectGood(signer, target);
  }
}

// A signer whose certificate names no revocation service gets a /DSS
// without revocation data: not B-LT, time stamp or not; nor is a
// signature without validation data.
TEST_F(ValidationData, NoLongTermValidationWithoutTheSignersRevocationData) {
  Pkcs12Signer signer;  // the test PKI's e-mail signer: no OCSP, no CRL
  ASSERT_TRUE(signer.ready());
  CSignatureStatus status = Sign(signer, 5, true, dir_.file("no-services.pdf"));
  ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());
  EXPECT_EQ(0, ReadDss(dir_.file("no-services.pdf")).ocsps + ReadDss(dir_.file("no-services.pdf")).crls);
  EXPECT_FALSE(status.hasLongTermValidationData());

  Pkcs12Signer checked(ocsp_.signerP12());
  ASSERT_TRUE(checked.ready());
  CSignatureDescriptor d;
  d.setProperties(5);
  d.setTimestampURL(W(tsa_.url()));
  status = checked.provider.SignDocument(W(source_), W(dir_.file("no-dss.pdf")), &d, nullptr,
                                         checked.session.get());
  ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());
  EXPECT_FALSE(status.hasLongTermValidationData());
}

// B-LT by default: no chain embedded and no CA path; the signer's issuer
// comes from the PKCS#12 file's own chain.
TEST_F(ValidationData, IssuerFromTheKeyStoreWithoutCaPath) {
  Pkcs12Signer signer(ocsp_.signerP12());
  ASSERT_TRUE(signer.ready());
  signer.provider.setCApath(wxEmptyString);
  ASSERT_FALSE(signer.provider.IsAddCertChainToSignature());
  const std::string target = dir_.file("keystore.pdf");
  CSignatureStatus status = Sign(signer, 5, false, target);
  ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());
  EXPECT_EQ((Dss{2, 1, 0}), ReadDss(target));
  EXPECT_EQ(1, ocsp_.ocspRequests());
  ExpectGood(signer, target);
}

TEST_F(ValidationData, IssuerFromTheIssuerPathWhenTheKeyStoreHasNoChain) {
  // A PKCS#12 file with the signer alone: its issuer comes only from the
  // configured CA folder, whether or not the chain is embedded.
  const TestPki& pki = TestPki::Get();
  const std::string bare = dir_.file("bare.p12");
  const std::string password = dir_.file("pass");
  WriteFile(password, TestPki::P12Password());
  ASSERT_EQ(0, RunCommand("openssl pkcs12 -export -inkey " + ShellQuote(ocsp_.signer().key) + " -in " +
                          ShellQuote(ocsp_.signer().cert) + " -passout file:" + ShellQuote(password) + " -out " +
                          ShellQuote(bare)));
  Pkcs12Signer signer(bare);
  ASSERT_TRUE(signer.ready());
  signer.provider.setCApath(wxEmptyString);
  const std::string without = dir_.file("nopath.pdf");
  EXPECT_NE(0, Sign(signer, 5, false, without).getErrorCode());

  signer.provider.setIssuerPath(W(pki.caDir()));
  const std::string target = dir_.file("issuerpath.pdf");
  CSignatureStatus status = Sign(signer, 5, false, target);
  ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());
  EXPECT_EQ(1, ReadDss(target).ocsps);
  EXPECT_EQ(1, pdftest::ValidSignatureCount(pdftest::PdfSig(target))) << pdftest::PdfSig(target);
}

TEST_F(ValidationData, MissingOrRevokedStatusFailsTheSignature) {
  Pkcs12Signer signer(ocsp_.signerP12());
  ASSERT_TRUE(signer.ready());
  TempDir out("tol-dss-out");
  using Mode = OcspServer::Mode;
  struct Case {
    const char* name;
    Mode ocsp, crl;
    bool revoke;
    int code;
  } cases[] = {
      {"no service answers", Mode::HttpError, Mode::Garbage, false, ErrorCode::VALIDATION_DATA_UNAVAILABLE},
      {"OCSP says revoked", Mode::Normal, Mode::Normal, true, ErrorCode::CERTIFICATE_REVOKED},
      {"CRL says revoked", Mode::HttpError, Mode::Normal, true, ErrorCode::CERTIFICATE_REVOKED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ocsp_.setOcspMode(c.ocsp);
    ocsp_.setCrlMode(c.crl);
    if (c.revoke) ocsp_.revokeSigner();
    CSignatureStatus status = Sign(signer, 1, false, out.file("out.pdf"));
    EXPECT_EQ(c.code, status.getErrorCode()) << U(status.getErrorDescription());
    std::string listing;
    RunCommand("ls -A " + ShellQuote(out.path()), &listing);
    EXPECT_EQ("", listing);
  }
}

TEST_F(ValidationData, TokenSignerGetsItsOcspResponse) {
  SoftHsmToken::Get().importIdentity("tol-main", ocsp_.signer(), "05");
  TokenSigner signer(ocsp_.signer().serial);
  ASSERT_TRUE(signer.ready());
  EXPECT_EQ("OCSP Checked Signer", U(signer.certificate->getSignerCN()));
  const std::string target = dir_.file("token.pdf");
  CSignatureStatus status = Sign(signer, 1, true, target);
  ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());
  EXPECT_EQ((Dss{2, 1, 0}), ReadDss(target));
  ExpectGood(signer, target);
}

TEST_F(ValidationData, RequestsGoThroughTheConfiguredProxy) {
  Pkcs12Signer signer(ocsp_.signerP12());
  ASSERT_TRUE(signer.ready());
  std::mutex mutex;
  std::vector<std::string> asked;
  LoopbackHttpServer proxy([&](const LoopbackHttpServer::Request& request) {
    std::lock_guard<std::mutex> lock(mutex);
    asked.push_back(request.method + " " + request.path);
    LoopbackHttpServer::Reply reply;
    reply.status = 502;
    return reply;
  });
  CProxySettings settings;
  settings.setActivated(true);
  settings.setHost("127.0.0.1");
  settings.setPort(proxy.port());
  signer.provider.SetProxySettings(&settings);
  EXPECT_EQ(ErrorCode::VALIDATION_DATA_UNAVAILABLE,
            Sign(signer, 1, false, dir_.file("out.pdf")).getErrorCode());
  EXPECT_EQ(0, ocsp_.ocspRequests() + ocsp_.crlRequests());
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ((std::vector<std::string>{"POST " + ocsp_.ocspUrl(), "GET " + ocsp_.crlUrl()}), asked);
}
