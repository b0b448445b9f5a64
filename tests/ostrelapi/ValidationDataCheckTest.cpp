// Checks of revocation data against a signer, without a network: the
// times within which an OCSP response or CRL counts, and where the signer
// of an OCSP response is looked for.
#include <gtest/gtest.h>

#include <ctime>

#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/core/ValidationDataCheck.h"
#include "peers/GatewaySigner.h"
#include "peers/TestPki.h"

namespace validationdatachecktest {

using namespace ostrelapi::core;
using toltest::GatewaySigner;
namespace pdf = ostrelapi::pdf;

namespace {

const long kDay = 86400;

pdf::Bytes B(const std::string& bytes) { return pdf::Bytes(bytes.begin(), bytes.end()); }

ossl::Ptr<X509> Certificate(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return ossl::Ptr<X509>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

ossl::CertStack Stack(const std::vector<std::string>& ders) {
  ossl::CertStack stack(sk_X509_new_null());
  for (const std::string& der : ders) sk_X509_push(stack.get(), Certificate(der).release());
  return stack;
}

// A responder the CA delegated (OCSPSigning), and a response of it about
// the gateway's signer that does not carry the responder's certificate.
struct DelegatedResponder {
  toltest::TempDir dir{"tol-responder"};
  std::string certificate, response;

  DelegatedResponder() {
    const toltest::TestPki& pki = toltest::TestPki::Get();
    toltest::WriteFile(dir.file("signer.der"), GatewaySigner::certificate());
    toltest::WriteFile(dir.file("index.txt"),
                       "V\t351231235959Z\t\t" + GatewaySigner::serial() + "\tunknown\t/CN=OCSP Checked Signer\n");
    toltest::WriteFile(dir.file("ext.cnf"),
                       "[r]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                       "extendedKeyUsage = OCSPSigning\n");
    const std::string ca = toltest::ShellQuote(pki.ca().cert), key = toltest::ShellQuote(pki.ca().key);
    std::string output;
    const int rc = toltest::RunCommand(
        "cd " + toltest::ShellQuote(dir.path()) +
            " && openssl req -new -newkey EC -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout r.key"
            " -subj '/CN=Delegated Responder' -out r.csr"
            " && openssl x509 -req -in r.csr -CA " + ca + " -CAkey " + key +
            " -set_serial 0x5EED -days 30 -extfile ext.cnf -extensions r -outform DER -out r.der"
            " && openssl x509 -inform DER -in r.der -out r.pem"
            " && openssl x509 -inform DER -in signer.der -out signer.pem"
            " && openssl ocsp -issuer " + ca + " -cert signer.pem -no_nonce -reqout req.der"
            " && openssl ocsp -index index.txt -CA " + ca +
            " -rsigner r.pem -rkey r.key -resp_no_certs -reqin req.der -respout resp.der -ndays 1",
        &output);
    EXPECT_EQ(0, rc) << output;
    certificate = toltest::ReadFile(dir.file("r.der"));
    response = toltest::ReadFile(dir.file("resp.der"));
  }
};

// A CA of its own with the key usage `caExtensions` give it, a signer it
// issued, a CMS of that signer, and two CRLs of the CA: one that lists
// nothing, one that lists the signer revoked.
struct KeyUsageCa {
  toltest::TempDir dir{"tol-keyusage"};
  std::string ca, signer, cms, crl, revokedCrl;
  int opensslVerify = -1;  // `openssl verify -crl_check` of the signer

  explicit KeyUsageCa(const std::string& caExtensions) {
    toltest::WriteFile(dir.file("ext.cnf"), "[ca]\nbasicConstraints = critical,CA:TRUE\n" + caExtensions +
                                                "\n[s]\nbasicConstraints = CA:FALSE\n"
                                                "keyUsage = critical,digitalSignature\n");
    toltest::WriteFile(dir.file("c.cnf"), "[ca]\ndefault_ca = c\n[c]\ndatabase = " + dir.file("db") +
                                              "\ndefault_md = sha256\ndefault_crl_days = 1\n");
    toltest::WriteFile(dir.file("db"), "");
    toltest::WriteFile(dir.file("data"), "signed data\n");
    const std::string ec = " -newkey EC -pkeyopt ec_paramgen_curve:P-256 -nodes";
    const std::string asCa = " -config c.cnf -cert ca.pem -keyfile ca.key";
    std::string output;
    const int rc = toltest::RunCommand(
        "cd " + toltest::ShellQuote(dir.path()) + " && openssl req -x509" + ec +
            " -keyout ca.key -subj '/CN=Key Usage CA' -days 30 -config ext.cnf -extensions ca -out ca.pem"
            " && openssl req -new" + ec + " -keyout s.key -subj '/CN=Key Usage Signer' -out s.csr"
            " && openssl x509 -req -in s.csr -CA ca.pem -CAkey ca.key -set_serial 0x11 -days 30"
            " -extfile ext.cnf -extensions s -out s.pem"
            " && openssl ca -gencrl" + asCa + " -out crl.pem && openssl ca" + asCa + " -revoke s.pem"
            " && openssl ca -gencrl" + asCa + " -out revoked.pem"
            " && openssl crl -in crl.pem -outform DER -out crl.der"
            " && openssl crl -in revoked.pem -outform DER -out revoked.der"
            " && openssl x509 -in ca.pem -outform DER -out ca.der && openssl x509 -in s.pem -outform DER -out s.der"
            " && openssl cms -sign -binary -in data -signer s.pem -inkey s.key -outform DER -out cms.der 2>&1",
        &output);
    EXPECT_EQ(0, rc) << output;
    ca = toltest::ReadFile(dir.file("ca.der"));
    signer = toltest::ReadFile(dir.file("s.der"));
    cms = toltest::ReadFile(dir.file("cms.der"));
    crl = toltest::ReadFile(dir.file("crl.der"));
    revokedCrl = toltest::ReadFile(dir.file("revoked.der"));
    opensslVerify = toltest::RunCommand("cd " + toltest::ShellQuote(dir.path()) +
                                            " && openssl verify -crl_check -CAfile ca.pem -CRLfile crl.pem s.pem",
                                        &output);
  }
};

}  // namespace

// Revocation data counts when it holds at the signature's time: issued up
// to the skew after it (clocks disagree), due no earlier than that time.
// The skew never extends a nextUpdate. OCSP responses and CRLs alike.
TEST(RevocationData, OcspResponsesAndCrlsCountWithinTheSameTimes) {
  const long skew = kRevocationClockSkewSeconds;
  const long none = GatewaySigner::kNoNextUpdate;
  struct Row {
    const char* name;
    long thisUpdate, nextUpdate;  // seconds from now
    long at;                      // the signature's time, seconds from now
    const char* why;              // in the detail; null: it counts
  } rows[] = {
      {"issued now, due tomorrow", 0, kDay, 0, nullptr},
      {"no next update announced", -kDay, none, 0, nullptr},
      {"issued ahead within the skew", skew - 60, kDay, 0, nullptr},
      {"issued ahead beyond the skew", skew + 60, kDay, 0, "not valid yet"},
      {"issued five days ahead", 5 * kDay, 6 * kDay, 0, "not valid yet"},
      {"due a minute after the signature", -kDay, 60, 0, nullptr},
      {"due within the skew before the signature", -kDay, -(skew - 60), 0, "expired at"},
      {"due just before the signature", -kDay, -5, 0, "expired at"},
      {"due beyond the skew before the signature", -kDay, -(skew + 60), 0, "expired at"},
      {"due before it was issued", -60, -120, 0, "lies before its issue"},
      {"expired now, held at an earlier signature", -3 * kDay, -kDay, -2 * kDay, nullptr},
      {"expired before an earlier signature", -3 * kDay, -2 * kDay, -2 * kDay + 100, "expired at"},
      {"issued after an earlier signature beyond the skew", -kDay, kDay, -2 * kDay, "not valid yet"},
  };
  ossl::Ptr<X509> signer = Certificate(GatewaySigner::certificate());
  ossl::Ptr<X509> ca = Certificate(GatewaySigner::caCertificate());
  ASSERT_TRUE(signer && ca);
  for (const Row& row : rows) {
    for (const bool ocsp : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (ocsp ? ", OCSP" : ", CRL"));
      const std::string der = ocsp ? GatewaySigner::ocspResponseAt(row.thisUpdate, row.nextUpdate, true)
                                   : GatewaySigner::crlAt(row.thisUpdate, row.nextUpdate);
      ASSERT_FALSE(der.empty());
      const time_t at = std::time(nullptr) + row.at;
      std::string detail;
      pdf::Bytes crl;
      const int rc = ocsp ? CheckOcspResponse(B(der), signer.get(), ca.get(), nullptr, nullptr, at, &detail)
                          : CheckCrl(B(der), signer.get(), ca.get(), at, &crl, &detail);
      EXPECT_EQ(row.why == nullptr ? ErrorCode::OK : ErrorCode::VALIDATION_DATA_UNAVAILABLE, rc) << detail;
      if (row.why != nullptr) {
        EXPECT_NE(std::string::npos, detail.find(row.why)) << detail;
      }
      EXPECT_EQ(row.why == nullptr && !ocsp, !crl.empty());
    }
  }
}

// A revocation the issuer signed counts whatever the dates of the list or
// response that carries it.
TEST(RevocationData, ARevocationCountsWhateverItsDates) {
  ossl::Ptr<X509> signer = Certificate(GatewaySigner::certificate());
  ossl::Ptr<X509> ca = Certificate(GatewaySigner::caCertificate());
  ASSERT_TRUE(signer && ca);
  const long past[][2] = {{-kDay, kDay}, {-3 * kDay, -2 * kDay}, {5 * kDay, 6 * kDay}};
  for (const auto& times : past) {
    for (const bool ocsp : {true, false}) {
      SCOPED_TRACE(std::to_string(times[0]) + (ocsp ? ", OCSP" : ", CRL"));
      const std::string der = ocsp ? GatewaySigner::ocspResponseAt(times[0], times[1], true, true)
                                   : GatewaySigner::crlAt(times[0], times[1], true);
      ASSERT_FALSE(der.empty());
      std::string detail;
      pdf::Bytes crl;
      const time_t now = std::time(nullptr);
      const int rc = ocsp ? CheckOcspResponse(B(der), signer.get(), ca.get(), nullptr, nullptr, now, &detail)
                          : CheckCrl(B(der), signer.get(), ca.get(), now, &crl, &detail);
      EXPECT_EQ(ErrorCode::CERTIFICATE_REVOKED, rc) << detail;
    }
  }
}

// The signer of an OCSP response and its chain are looked for in the
// response, among the candidates (the CA folder's) and among the delivered
// certificates (the reply's).
TEST(RevocationData, TheSignerOfAnOcspResponseIsFoundOutsideIt) {
  const std::string signer = GatewaySigner::certificate(), ca = GatewaySigner::caCertificate();
  const std::string byCa = GatewaySigner::ocspResponseAt(0, kDay, false);
  const DelegatedResponder delegated;
  ASSERT_FALSE(byCa.empty() || delegated.response.empty());
  struct Row {
    const char* name;
    std::string response;
    std::vector<std::string> candidates, delivered;
    const char* dropped;  // in the line of the dropped response; null: kept
  } rows[] = {
      {"by the CA, CA among the candidates", byCa, {ca}, {signer}, nullptr},
      {"by the CA, CA delivered", byCa, {}, {signer, ca}, nullptr},
      {"by the CA, CA nowhere", byCa, {}, {signer}, "is not known"},
      {"by a delegated responder among the candidates", delegated.response, {ca, delegated.certificate}, {signer},
       nullptr},
      {"by a delegated responder delivered", delegated.response, {ca}, {signer, delegated.certificate}, nullptr},
      {"by a delegated responder nowhere", delegated.response, {ca}, {signer}, "not signed by the issuer"},
  };
  ossl::Ptr<X509> signerCert = Certificate(signer);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    pdf::ValidationData delivered, kept;
    delivered.ocspResponses.push_back(B(row.response));
    for (const std::string& der : row.delivered) delivered.certificates.push_back(B(der));
    ossl::CertStack candidates = Stack(row.candidates);
    std::vector<std::string> dropped;
    std::string detail;
    ASSERT_EQ(ErrorCode::OK,
              SiftDeliveredValidationData(signerCert.get(), candidates.get(), delivered, std::time(nullptr), &kept,
                                          &dropped, &detail))
        << detail;
    EXPECT_EQ(row.dropped == nullptr ? 1u : 0u, kept.ocspResponses.size());
    // Every delivered certificate stays: the signer's, its issuer's, the responder's.
    EXPECT_EQ(row.delivered.size(), kept.certificates.size());
    if (row.dropped == nullptr) {
      EXPECT_TRUE(dropped.empty()) << dropped.at(0);
    } else {
      ASSERT_EQ(1u, dropped.size());
      EXPECT_NE(std::string::npos, dropped[0].find(row.dropped)) << dropped[0];
    }
  }
}

// A CA whose key usage leaves out cRLSign may not sign CRLs: its list, even
// one that names the signer revoked, is no revocation data, is not kept
// from a delivery and does not make the document long-term verifiable.
// Without a key usage, or with cRLSign, the same lists count. The
// independent checker agrees.
TEST(RevocationData, ACrlCountsOnlyFromAKeyAllowedToSignCrls) {
  const struct {
    const char* name;
    const char* caExtensions;
    bool allowed;
  } rows[] = {
      {"no key usage", "", true},
      {"keyCertSign and cRLSign", "keyUsage = critical,keyCertSign,cRLSign", true},
      {"keyCertSign only", "keyUsage = critical,keyCertSign", false},
      {"digitalSignature and keyCertSign", "keyUsage = digitalSignature,keyCertSign", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const KeyUsageCa pki(row.caExtensions);
    ossl::Ptr<X509> signer = Certificate(pki.signer), ca = Certificate(pki.ca);
    ASSERT_TRUE(signer && ca && !pki.crl.empty() && !pki.revokedCrl.empty() && !pki.cms.empty());
    EXPECT_EQ(row.allowed, pki.opensslVerify == 0);

    const time_t now = std::time(nullptr);
    std::string detail;
    pdf::Bytes kept;
    EXPECT_EQ(row.allowed ? ErrorCode::OK : ErrorCode::VALIDATION_DATA_UNAVAILABLE,
              CheckCrl(B(pki.crl), signer.get(), ca.get(), now, &kept, &detail));
    if (!row.allowed) {
      EXPECT_NE(std::string::npos, detail.find("cRLSign")) << detail;
    }
    EXPECT_EQ(row.allowed ? ErrorCode::CERTIFICATE_REVOKED : ErrorCode::VALIDATION_DATA_UNAVAILABLE,
              CheckCrl(B(pki.revokedCrl), signer.get(), ca.get(), now, &kept, &detail));

    pdf::ValidationData delivered, sifted;
    delivered.crls.push_back(B(pki.crl));
    delivered.certificates.push_back(B(pki.ca));
    ossl::CertStack candidates = Stack({pki.ca});
    std::vector<std::string> dropped;
    ASSERT_EQ(ErrorCode::OK, SiftDeliveredValidationData(signer.get(), candidates.get(), delivered, now, &sifted,
                                                         &dropped, &detail));
    EXPECT_EQ(row.allowed ? 1u : 0u, sifted.crls.size());

    // No time stamp either way; revocation data only where the key may
    // sign CRLs.
    const std::string gap = LongTermValidationGap(B(pki.cms), delivered, candidates.get());
    EXPECT_NE(std::string::npos, gap.find("no signature time stamp")) << gap;
    EXPECT_EQ(row.allowed, gap.find("no revocation data for /CN=Key Usage Signer") == std::string::npos) << gap;
  }
}

}  // namespace validationdatachecktest
