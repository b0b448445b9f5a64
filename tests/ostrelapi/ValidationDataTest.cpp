// Validation data (/DSS) of PDF signatures, fetched from a real OCSP
// responder and CRL distribution point on the loopback interface.
#include <gtest/gtest.h>

#include <mutex>

#include "ApiTestSupport.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "pdf/PdfTestSupport.h"
#include "peers/OcspServer.h"
#include "support/PdfDss.h"
#include "support/SoftHsmToken.h"
#include "peers/TsaServer.h"

namespace toltest::validationdatatest {

using namespace ostrelapi::core;

namespace {

// Turns the API's wide strings into UTF-8 so they can be compared with and streamed into Google
// Test messages.
std::string U(const wxString& s) { return std::string(s.utf8_str()); }

// Google Test builds a new fixture for each test, so each test gets its own directory, revocation
// server and time stamp server. Tests that compare absolute request counts, such as the one that
// signs without a CA path, rely on this.
class ValidationData : public ::testing::Test {
 protected:
  // Each signature starts from this unsigned input: the tests write their results to other paths
  // and leave source_ as it is.
  void SetUp() override {
    source_ = dir_.file("in.pdf");
    pdftest::WritePdf(source_, 1);
  }

  // Signs source_ into target with the /DSS switched on. The setters change the signer's provider
  // and stay in force after the call, so a test that wants a signature without a /DSS has to call
  // SignDocument itself on a fresh signer.
  CSignatureStatus Sign(ProviderSigner& s, int properties, bool withCa, const std::string& target) {
    s.provider.SetAddDSSInformationToPDF(true);
    s.provider.SetAddCACertDSSInformationToPDF(withCa);
    CSignatureDescriptor d;
    d.setProperties(properties);
    // Set whatever the properties are. In this suite the rows with properties 1 get no time stamp
    // and those with 5 do, so the URL alone does not bring one in.
    d.setTimestampURL(W(tsa_.url()));
    return s.provider.SignDocument(W(source_), W(target), &d, nullptr, s.session.get(),
                                   ostrelapi::core::StopToken::Never());
  }

  // Signed, accepted by the checkers and by our own check.
  void ExpectGood(ProviderSigner& s, const std::string& target) {
    // Exactly one: the input carried no signature, and each target is signed once.
    EXPECT_EQ(1, pdftest::ValidSignatureCount(pdftest::PdfSig(target))) << pdftest::PdfSig(target);
    EXPECT_TRUE(pdftest::QpdfCheckClean(target));
    CInputDescriptor input(W(target));
    CVerificationDescriptor how;
    // Takes ownership of the result. The check runs through the same provider that signed, so the
    // CA and issuer paths a test has set there apply to it too.
    std::unique_ptr<CVerificationResult> r(
        s.provider.CheckEmbeddedSignatures(&input, &how, nullptr, ostrelapi::core::StopToken::Never()));
    // A fatal failure leaves only this helper; the calling test goes on with its next statement or
    // row.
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
  // Dss lists certificates, OCSP responses and CRLs, in that order. Row "OCSP" gives {1, 1, 0}:
  // the signer's certificate and one response. The CA's certificate or the time stamp signer's
  // makes it 2. The CRL is asked for only after the responder failed, hence request counts 1 and 0
  // against 1 and 1; a garbage answer counts as a failure as well.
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
    // The server and its counters are shared by the rows, so only the difference counts: in the
    // second row the OCSP counter goes from 1 to 2, which is one request.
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
  // Time stamp and CA certificates are both asked for, so the signer's revocation data is the one
  // thing that can be lacking.
  CSignatureStatus status = Sign(signer, 5, true, dir_.file("no-services.pdf"));
  ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());
  // Neither count can be negative, so a sum of 0 means that there is neither an OCSP response nor
  // a CRL.
  EXPECT_EQ(0, ReadDss(dir_.file("no-services.pdf")).ocsps + ReadDss(dir_.file("no-services.pdf")).crls);
  EXPECT_FALSE(status.hasLongTermValidationData());

  // The opposite case: this signer has revocation services and gets a time stamp, but no /DSS. It
  // signs without the Sign helper, which would switch the /DSS on.
  Pkcs12Signer checked(ocsp_.signerP12());
  ASSERT_TRUE(checked.ready());
  CSignatureDescriptor d;
  d.setProperties(5);
  d.setTimestampURL(W(tsa_.url()));
  status = checked.provider.SignDocument(W(source_), W(dir_.file("no-dss.pdf")), &d, nullptr,
                                         checked.session.get(), ostrelapi::core::StopToken::Never());
  ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());
  EXPECT_FALSE(status.hasLongTermValidationData());
}

// B-LT by default: no chain embedded and no CA path; the signer's issuer
// comes from the PKCS#12 file's own chain.
TEST_F(ValidationData, IssuerFromTheKeyStoreWithoutCaPath) {
  Pkcs12Signer signer(ocsp_.signerP12());
  ASSERT_TRUE(signer.ready());
  signer.provider.setCApath(wxEmptyString);
  // Guards the premise: with the chain embedded, the test would no longer show that the PKCS#12
  // file's chain is enough.
  ASSERT_FALSE(signer.provider.IsAddCertChainToSignature());
  const std::string target = dir_.file("keystore.pdf");
  CSignatureStatus status = Sign(signer, 5, false, target);
  ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());
  // The two certificates are the signer's and the time stamp signer's; the CA's is used to check
  // the response but not stored, as withCa is false. The extra parentheses keep the macro from
  // splitting the braces at their commas.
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
  // Pkcs12Signer is given only a path below, so the new file has to use the same password as the
  // other test files.
  WriteFile(password, TestPki::P12Password());
  ASSERT_EQ(0, RunCommand("openssl pkcs12 -export -inkey " + ShellQuote(ocsp_.signer().key) + " -in " +
                          ShellQuote(ocsp_.signer().cert) + " -passout file:" + ShellQuote(password) + " -out " +
                          ShellQuote(bare)));
  Pkcs12Signer signer(bare);
  ASSERT_TRUE(signer.ready());
  signer.provider.setCApath(wxEmptyString);
  const std::string without = dir_.file("nopath.pdf");
  // Has to run before setIssuerPath: the provider keeps that path, and the signature would then
  // find its issuer.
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
  // A directory of its own, because dir_ already holds the input and its listing could never be
  // empty.
  TempDir out("tol-dss-out");
  using Mode = OcspServer::Mode;
  // The order of the rows matters: a revocation is not undone between them, so the row with an
  // unrevoked signer comes first. In the last row the responder fails, which leaves the CRL as the
  // only source that can report the revocation.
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
    // With -A the listing includes dot files, so a temporary file left behind fails the test just
    // like a finished output.
    RunCommand("ls -A " + ShellQuote(out.path()), &listing);
    EXPECT_EQ("", listing);
  }
}

TEST_F(ValidationData, TokenSignerGetsItsOcspResponse) {
  // The identity has to be on the token before TokenSigner looks for it by its serial number.
  SoftHsmToken::Get().importIdentity("tol-main", ocsp_.signer(), "05");
  TokenSigner signer(ocsp_.signer().serial);
  ASSERT_TRUE(signer.ready());
  // Makes sure that the certificate picked from the token is the one just imported, not another
  // identity's.
  EXPECT_EQ("OCSP Checked Signer", U(signer.certificate->getSignerCN()));
  const std::string target = dir_.file("token.pdf");
  CSignatureStatus status = Sign(signer, 1, true, target);
  ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());
  // The signer's and the CA's certificates: withCa is true, and properties 1 brings no time stamp
  // signer.
  EXPECT_EQ((Dss{2, 1, 0}), ReadDss(target));
  ExpectGood(signer, target);
}

TEST_F(ValidationData, RequestsGoThroughTheConfiguredProxy) {
  Pkcs12Signer signer(ocsp_.signerP12());
  ASSERT_TRUE(signer.ready());
  // The proxy's handler uses the mutex and the list by reference, so both are declared before the
  // proxy and outlive it.
  std::mutex mutex;
  std::vector<std::string> asked;
  LoopbackHttpServer proxy([&](const LoopbackHttpServer::Request& request) {
    std::lock_guard<std::mutex> lock(mutex);
    asked.push_back(request.method + " " + request.path);
    LoopbackHttpServer::Reply reply;
    // Refusing everything makes both lookups fail, so one signature shows the OCSP request as well
    // as the CRL request that follows it.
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
  // Nothing reached the server directly, not even as a fallback after the proxy's refusals.
  EXPECT_EQ(0, ocsp_.ocspRequests() + ocsp_.crlRequests());
  std::lock_guard<std::mutex> lock(mutex);
  // A client sends a proxy the absolute URL in the request line, so the recorded path is the whole
  // URL. The comparison also fixes the order, OCSP before CRL, and allows no repeated request.
  EXPECT_EQ((std::vector<std::string>{"POST " + ocsp_.ocspUrl(), "GET " + ocsp_.crlUrl()}), asked);
}

namespace {

// A signer below an intermediate CA below a root, each CA with its CRL
// served on the loopback interface (the certificates name no OCSP
// responder), and the signer's PKCS#12 file with the whole chain.
class ChainPki {
 public:
  // The server starts first because its address goes into the certificates. The commands are then
  // gathered into one string and run together at the end.
  ChainPki()
      : http_([this](const LoopbackHttpServer::Request& r) {
          LoopbackHttpServer::Reply reply;
          // Maps "/root.crl" to root.crl in the directory. The file is read at each request, so
          // CRLs written after the server started are served; a missing or empty file becomes a
          // 404.
          reply.body = ReadFile(dir_.file(r.path.substr(1)));
          if (reply.body.empty()) reply.status = 404;
          return reply;
        }) {
    const std::string d = ShellQuote(dir_.path());
    const std::string ec = "-newkey EC -pkeyopt ec_paramgen_curve:P-256 -nodes";
    // The intermediate points to the root's CRL and the signer to the intermediate's; the root
    // names none. Both CAs need cRLSign, as a CRL from a CA whose key usage leaves it out does not
    // count as revocation data.
    WriteFile(dir_.file("ext.cnf"),
              "[root]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
              "subjectKeyIdentifier = hash\n"
              "[intermediate]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
              "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\ncrlDistributionPoints = URI:" +
                  http_.base() + "/root.crl\n"
              "[signer]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature,nonRepudiation\n"
              "extendedKeyUsage = emailProtection\nsubjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n"
              "crlDistributionPoints = URI:" + http_.base() + "/intermediate.crl\n");
    std::string commands = "cd " + d + " && mkdir chain" + " && openssl req -x509 " + ec +
                           " -keyout root.key -subj '/CN=Chain Root' -days 3650 -config ext.cnf -extensions root"
                           " -out chain/root.pem 2>/dev/null";
    // The name serves as file name, as end of the CN and as section of ext.cnf, so the three must
    // stay in step. The serial comes from its length: "intermediate" has 12 letters and gets
    // 0x121, "signer" has 6 and gets 0x61.
    auto issue = [&](const std::string& name, const std::string& issuer, const std::string& issuerKey) {
      commands += " && openssl req -new " + ec + " -keyout " + name + ".key -subj '/CN=Chain " + name + "' -out " +
                  name + ".csr 2>/dev/null && openssl x509 -req -in " + name + ".csr -CA " + issuer + " -CAkey " +
                  issuerKey + " -set_serial 0x" + std::to_string(name.size()) + "1 -days 3650 -extfile ext.cnf -extensions " +
                  name + " -out " + name + ".pem 2>/dev/null";
    };
    // The intermediate comes first, since its certificate and key then issue the signer.
    issue("intermediate", "chain/root.pem", "root.key");
    issue("signer", "intermediate.pem", "intermediate.key");
    for (const std::string ca : {"root", "intermediate"}) {
      const std::string cert = ca == "root" ? "chain/root.pem" : "intermediate.pem";
      // An empty database gives a CRL that lists no revoked certificate.
      WriteFile(dir_.file(ca + ".db"), "");
      WriteFile(dir_.file(ca + ".cnf"), "[ca]\ndefault_ca = c\n[c]\ndatabase = " + dir_.file(ca + ".db") +
                                            "\ndefault_md = sha256\ndefault_crl_days = 1\n");
      commands += " && openssl ca -gencrl -config " + ca + ".cnf -cert " + cert + " -keyfile " + ca +
                  ".key -out " + ca + "-crl.pem 2>/dev/null && openssl crl -in " + ca + "-crl.pem -outform DER -out " +
                  ca + ".crl";
    }
    // The chain folder ends up with the two CA certificates alone, so it can serve as a CA path,
    // while cas.pem puts the same two into the PKCS#12 file.
    commands += " && cp intermediate.pem chain/ && cat intermediate.pem chain/root.pem > cas.pem"
                " && openssl pkcs12 -export -in signer.pem -inkey signer.key -certfile cas.pem -passout pass:" +
                TestPki::P12Password() + " -out signer.p12";
    std::string output;
    // Fatal assertions cannot be used in a constructor, so the failure is only recorded; the test
    // then stops where it finds the signer not ready.
    if (RunCommand(commands, &output) != 0) ADD_FAILURE() << output;
  }

  std::string p12() const { return dir_.file("signer.p12"); }
  // The root's and the intermediate's certificates.
  std::string caDir() const { return dir_.file("chain"); }

 private:
  // Declared before the server, so that the directory exists while the handler can still read from
  // it: members are destroyed in reverse order.
  TempDir dir_{"tol-chain"};
  LoopbackHttpServer http_;
};

}  // namespace

// Validation data is B-LT only when the document holds the signer's chain
// up to the root and revocation data for each certificate below the root;
// without CA certificates in the DSS (the default) the intermediate CA is
// missing, and the status says so.
TEST_F(ValidationData, LongTermOnlyWithTheWholeChainAndItsRevocationData) {
  ChainPki chain;
  // A chain embedded in the signature supplies the intermediate's certificate but not its
  // revocation data, so the second row still lacks one piece where the first lacks two.
  struct Case {
    const char* name;
    bool withCa, chainInSignature;
    bool longTerm;
    std::vector<std::string> missing;
  } cases[] = {
      {"no CA certificates in the DSS", false, false, false,
       {"the CA certificate /CN=Chain intermediate is not in the document",
        "no revocation data for /CN=Chain intermediate"}},
      {"chain in the signature only", false, true, false, {"no revocation data for /CN=Chain intermediate"}},
      {"CA certificates in the DSS", true, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new signer for each row, as the provider would carry its settings over to the next.
    Pkcs12Signer signer(chain.p12());
    ASSERT_TRUE(signer.ready());
    // The whole chain is at hand in every row; the rows differ only in what of it goes into the
    // document.
    signer.provider.setCApath(W(chain.caDir()));
    signer.provider.SetAddCertChainToSignature(c.chainInSignature);
    const std::string target = dir_.file(std::string(c.name) + ".pdf");
    CSignatureStatus status = Sign(signer, 5, c.withCa, target);
    ASSERT_EQ(0, status.getErrorCode()) << U(status.getErrorDescription());
    EXPECT_EQ(c.longTerm, status.hasLongTermValidationData());
    const std::string gap = U(status.getLongTermValidationGap());
    // Works both ways: a complete document must report no gap, and an incomplete one must report
    // some text.
    EXPECT_EQ(c.missing.empty(), gap.empty()) << gap;
    for (const std::string& piece : c.missing) EXPECT_NE(std::string::npos, gap.find(piece)) << gap;
    EXPECT_EQ(1, pdftest::ValidSignatureCount(pdftest::PdfSig(target))) << pdftest::PdfSig(target);
  }
}

}  // namespace toltest::validationdatatest
