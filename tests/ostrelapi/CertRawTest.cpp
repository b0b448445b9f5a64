/*
 * Checks what CCertRaw reads from DER bytes, using certificates of the shared test PKI whose facts
 * are known beforehand or worked out by the openssl tool. Load turns an identity's DER file into
 * an object that the tests then query. Further tests cover the CA and qualified flags, input that
 * is not exactly one certificate, and copies that outlive their source.
 */
#include <gtest/gtest.h>

#include "ApiTestSupport.h"
#include "ostrelapi/core/CCertRaw.h"

using ostrelapi::core::CCertRaw;
using namespace toltest;

namespace {

std::unique_ptr<CCertRaw> Load(const TestPki::Identity& id) {
  std::string der = ReadFile(id.der);
  // The byte string ends with this function, so the tests depend on the object keeping its own
  // copy of it.
  return std::make_unique<CCertRaw>(reinterpret_cast<const unsigned char*>(der.data()),
                                    static_cast<int>(der.size()));
}

std::string U(const wxString& s) { return std::string(s.utf8_str()); }

}  // namespace

TEST(CertRaw, ReadsTheFactsOfACertificate) {
  const TestPki& pki = TestPki::Get();
  auto cert = Load(pki.signer());
  ASSERT_FALSE(cert->isEmpty());

  std::string fingerprint;
  // The tool prints a label, an equals sign and colon-separated bytes. The filters leave bare hex
  // digits, so a value ending in =0A:1B becomes 0A1B.
  RunCommand("openssl x509 -in " + ShellQuote(pki.signer().cert) +
                 " -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr -d '\\n'",
             &fingerprint);
  EXPECT_EQ(fingerprint, U(cert->getHashSHA1()));
  EXPECT_EQ("0A1B2C3D", U(cert->getSerialNum()));
  EXPECT_EQ("Plain Signer", U(cert->getSignerCN()));
  EXPECT_EQ("Plain Signer", U(cert->getDisplayname()));
  EXPECT_EQ("Tollomar Test CA", U(cert->getIssuerCN()));
  // An empty separator gives the usual comma and space; any text passed, as in the next check,
  // takes their place.
  EXPECT_EQ("CN=Plain Signer, O=Tollomar Test, C=DE", U(cert->getSubject(wxEmptyString)));
  EXPECT_EQ("CN=Plain Signer|O=Tollomar Test|C=DE", U(cert->getSubject("|")));
  EXPECT_EQ(0x80 | 0x40, cert->getKeyUsageRaw());  // digitalSignature, nonRepudiation
  EXPECT_TRUE(cert->isValid());
  EXPECT_FALSE(cert->getValidFrom().IsLaterThan(wxDateTime::Now()));  // may be this very second
  EXPECT_TRUE(cert->getValidTo().IsLaterThan(wxDateTime::Now() + wxDateSpan::Years(9)));
  EXPECT_EQ(ReadFile(pki.signer().der),
            std::string(reinterpret_cast<const char*>(cert->getCertblob()),
                        static_cast<size_t>(cert->getCertsize())));
}

TEST(CertRaw, QualifiedStatementsAndCaFlag) {
  const TestPki& pki = TestPki::Get();
  // A qualified certificate here carries exactly one of the two type flags, signature or seal, and
  // the CA carries none of them.
  struct Case {
    const TestPki::Identity* id;
    bool ca, qualified, esign, eseal;
  } cases[] = {
      {&pki.signer(), false, false, false, false},
      {&pki.qcSigner(), false, true, true, false},
      {&pki.qcSeal(), false, true, false, true},
      {&pki.ca(), true, false, false, false},
  };
  for (const Case& c : cases) {
    auto cert = Load(*c.id);
    SCOPED_TRACE(c.id->cert);
    EXPECT_EQ(c.ca, cert->isCaCert());
    EXPECT_EQ(c.qualified, cert->isQualified());
    EXPECT_EQ(c.esign, cert->isEU_QCT_eSign());
    EXPECT_EQ(c.eseal, cert->isEU_QCT_eSeal());
  }
}

TEST(CertRaw, BytesThatAreNoCertificateGiveAnEmptyOne) {
  std::string der = ReadFile(TestPki::Get().signer().der);
  // A complete certificate plus one byte. A parser that stops at the end of the DER structure
  // would accept it, so this shows that the length has to match exactly.
  std::string trailing = der + "x";
  std::string garbage = "not a certificate at all";
  for (const std::string* bytes : {&trailing, &garbage}) {
    CCertRaw cert(reinterpret_cast<const unsigned char*>(bytes->data()),
                  static_cast<int>(bytes->size()));
    EXPECT_TRUE(cert.isEmpty());
    EXPECT_EQ("", U(cert.getSerialNum()));
    EXPECT_FALSE(cert.isValid());
    EXPECT_FALSE(cert.getValidTo().IsValid());
    EXPECT_EQ(nullptr, cert.getCertblob());
  }
  // The cast selects the constructor that copies from a pointer; null gives an empty certificate.
  CCertRaw fromNull(static_cast<const CCertRaw*>(nullptr));
  EXPECT_TRUE(fromNull.isEmpty());
}

TEST(CertRaw, CopiesAreIndependent) {
  auto original = Load(TestPki::Get().qcSigner());
  CCertRaw::Origin origin;
  origin.tokenSerial = "abc";
  original->setOrigin(origin);
  CCertRaw copy(original.get());
  // The source is gone before the copy is read, so anything the two still shared would be
  // dangling.
  original.reset();
  EXPECT_EQ("Qualified Signer", U(copy.getSignerCN()));
  EXPECT_TRUE(copy.isQualified());
  EXPECT_EQ("abc", copy.getOrigin().tokenSerial);
}
