// CRLs of the signer's own CA, signed and current, that still say nothing
// about the signer's certificate: a delta list, a list of CA certificates
// only, a list for some reasons only, one with an extension nobody here
// understands. None of them may pass for "not revoked".
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/core/ValidationDataCheck.h"
#include "peers/GatewaySigner.h"
#include "peers/TestPki.h"

using namespace ostrelapi::core;
using toltest::GatewaySigner;
namespace pdf = ostrelapi::pdf;

namespace {

ossl::Ptr<X509> Certificate(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return ossl::Ptr<X509>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

struct LocalFree {
  void operator()(X509_CRL* p) const { X509_CRL_free(p); }
  void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <typename T>
using Own = std::unique_ptr<T, LocalFree>;

ossl::Ptr<EVP_PKEY> CaKey() {
  const std::string pem = toltest::ReadFile(toltest::TestPki::Get().ca().key);
  ossl::Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return ossl::Ptr<EVP_PKEY>(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

enum class Scope { Delta, CaCertsOnly, SomeReasonsOnly, UnknownCritical, OtherDistributionPoint };

// A CRL of the CA, issued a minute ago and due tomorrow, that does not
// list the signer, with the extension that limits what it covers.
pdf::Bytes ScopedCrl(X509* ca, EVP_PKEY* key, Scope scope) {
  Own<X509_CRL> crl(X509_CRL_new());
  time_t now = std::time(nullptr);
  ossl::Ptr<ASN1_TIME> thisUpdate(X509_time_adj_ex(nullptr, 0, -60, &now));
  ossl::Ptr<ASN1_TIME> nextUpdate(X509_time_adj_ex(nullptr, 1, 0, &now));
  if (!crl || X509_CRL_set_version(crl.get(), 1) != 1 ||
      X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca)) != 1 ||
      X509_CRL_set1_lastUpdate(crl.get(), thisUpdate.get()) != 1 ||
      X509_CRL_set1_nextUpdate(crl.get(), nextUpdate.get()) != 1)
    return {};
  bool added = false;
  switch (scope) {
    case Scope::Delta: {
      ossl::Ptr<ASN1_INTEGER> base(ASN1_INTEGER_new());
      added = base && ASN1_INTEGER_set(base.get(), 1) == 1 &&
              X509_CRL_add1_ext_i2d(crl.get(), NID_delta_crl, base.get(), 1, X509V3_ADD_DEFAULT) == 1;
      break;
    }
    case Scope::CaCertsOnly:
    case Scope::SomeReasonsOnly:
    case Scope::OtherDistributionPoint: {
      ISSUING_DIST_POINT* idp = ISSUING_DIST_POINT_new();
      if (scope == Scope::CaCertsOnly) {
        idp->onlyCA = 0xFF;
      } else if (scope == Scope::OtherDistributionPoint) {
        // One partition of the CA's lists, named by a place the signer's
        // certificate does not give.
        GENERAL_NAME* uri = GENERAL_NAME_new();
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        ASN1_STRING_set(text, "http://crl.invalid/partition-7.crl", -1);
        GENERAL_NAME_set0_value(uri, GEN_URI, text);
        idp->distpoint = DIST_POINT_NAME_new();
        idp->distpoint->type = 0;
        idp->distpoint->name.fullname = sk_GENERAL_NAME_new_null();
        sk_GENERAL_NAME_push(idp->distpoint->name.fullname, uri);
      } else {
        idp->onlysomereasons = ASN1_BIT_STRING_new();
        ASN1_BIT_STRING_set_bit(idp->onlysomereasons, 1, 1);  // keyCompromise only
      }
      added = X509_CRL_add1_ext_i2d(crl.get(), NID_issuing_distribution_point, idp, 1, X509V3_ADD_DEFAULT) == 1;
      ISSUING_DIST_POINT_free(idp);
      break;
    }
    case Scope::UnknownCritical: {
      Own<ASN1_OBJECT> oid(OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1));
      ossl::Ptr<ASN1_STRING> value(ASN1_OCTET_STRING_new());
      const unsigned char null[] = {0x05, 0x00};
      Own<X509_EXTENSION> ext(
          value && ASN1_OCTET_STRING_set(value.get(), null, sizeof null) == 1
              ? X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 1, value.get())
              : nullptr);
      added = ext && X509_CRL_add_ext(crl.get(), ext.get(), -1) == 1;
      break;
    }
  }
  if (!added || X509_CRL_sign(crl.get(), key, EVP_sha256()) <= 0) return {};
  return ossl::Der<X509_CRL, i2d_X509_CRL>(crl.get());
}

}  // namespace

TEST(CrlScope, AListThatDoesNotCoverTheSignerIsNoRevocationData) {
  ossl::Ptr<X509> signer = Certificate(GatewaySigner::certificate());
  ossl::Ptr<X509> ca = Certificate(GatewaySigner::caCertificate());
  ossl::Ptr<EVP_PKEY> key = CaKey();
  ASSERT_TRUE(signer && ca && key);
  // The plain list of the same CA counts: the fixture is sound.
  {
    const std::string plain = GatewaySigner::crlAt(-60, 86400);
    pdf::Bytes kept;
    std::string detail;
    ASSERT_EQ(ErrorCode::OK,
              CheckCrl(pdf::Bytes(plain.begin(), plain.end()), signer.get(), ca.get(), std::time(nullptr), &kept,
                       &detail))
        << detail;
  }
  const struct {
    const char* name;
    Scope scope;
  } rows[] = {
      {"delta CRL", Scope::Delta},
      {"CA certificates only", Scope::CaCertsOnly},
      {"key compromise only", Scope::SomeReasonsOnly},
      {"unknown critical extension", Scope::UnknownCritical},
      {"another distribution point's partition", Scope::OtherDistributionPoint},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const pdf::Bytes der = ScopedCrl(ca.get(), key.get(), row.scope);
    ASSERT_FALSE(der.empty());
    pdf::Bytes kept;
    std::string detail;
    EXPECT_EQ(ErrorCode::VALIDATION_DATA_UNAVAILABLE,
              CheckCrl(der, signer.get(), ca.get(), std::time(nullptr), &kept, &detail));
    EXPECT_TRUE(kept.empty());

    // Nor does it make the document long-term verifiable, nor survive the
    // sifting of delivered data.
    pdf::ValidationData delivered, sifted;
    delivered.crls.push_back(der);
    ossl::CertStack candidates(sk_X509_new_null());
    X509_up_ref(ca.get());
    sk_X509_push(candidates.get(), ca.get());
    std::vector<std::string> dropped;
    ASSERT_EQ(ErrorCode::OK, SiftDeliveredValidationData(signer.get(), candidates.get(), delivered,
                                                         std::time(nullptr), &sifted, &dropped, &detail));
    EXPECT_TRUE(sifted.crls.empty());
    EXPECT_EQ(1u, dropped.size());
  }
}
