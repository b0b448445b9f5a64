#include "ostrelapi/pdf/CmsSignature.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "ostrelapi/pdf/HashUtil.h"

namespace ostrelapi {
namespace pdf {

namespace {

std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown reason";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

std::string CommonName(X509_NAME* name) {
  if (name == nullptr) return std::string();
  int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (i < 0) return std::string();
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
  if (n < 0) return std::string();
  std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

}  // namespace

CmsSignature::~CmsSignature() {
  CMS_ContentInfo_free(cms_);
}

Result CmsSignature::Parse(const unsigned char* der, std::size_t length) {
  if (der == nullptr || length == 0) return Result::Error(kErrCmsInvalid, "empty CMS signature");
  const unsigned char* p = der;
  cms_ = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(length));
  if (cms_ == nullptr) return Result::Error(kErrCmsInvalid, "the CMS cannot be parsed: " + OpenSslError());
  derLength_ = static_cast<std::size_t>(p - der);
  if (OBJ_obj2nid(CMS_get0_type(cms_)) != NID_pkcs7_signed)
    return Result::Error(kErrCmsInvalid, "the CMS is no SignedData");
  if (!CMS_is_detached(cms_)) return Result::Error(kErrCmsInvalid, "the CMS is not detached");
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms_);
  if (signers == nullptr || sk_CMS_SignerInfo_num(signers) < 1)
    return Result::Error(kErrCmsInvalid, "the CMS holds no signer");
  signer_ = sk_CMS_SignerInfo_value(signers, 0);
  return Result::Ok();
}

std::size_t CmsSignature::signerCount() const {
  STACK_OF(CMS_SignerInfo)* signers = cms_ != nullptr ? CMS_get0_SignerInfos(cms_) : nullptr;
  const int n = signers != nullptr ? sk_CMS_SignerInfo_num(signers) : 0;
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void CmsSignature::SelectSigner(std::size_t index) {
  signer_ = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms_), static_cast<int>(index));
}

Result CmsSignature::VerifySigners(const DigestFunction& digestOf, const std::string& changed,
                                   bool* mismatch) {
  *mismatch = false;
  const std::size_t count = signerCount();
  Result result = Result::Ok();
  for (std::size_t i = 0; i < count && result.ok(); ++i) {
    SelectSigner(i);
    const std::string who = count > 1 ? "signer " + std::to_string(i + 1) + ": " : std::string();
    X509* cert = SignerCertificate();
    Bytes digest, md;
    if (cert == nullptr) {
      result = Result::Error(kErrCmsInvalid, who + "the CMS does not carry the signer's certificate");
    } else if (!digestOf(hashAlgo(), &digest)) {
      result = Result::Error(kErrCmsInvalid, who + "unsupported digest algorithm or unreadable signed bytes");
    } else if (!MessageDigest(&md)) {
      result = Result::Error(kErrCmsInvalid, who + "the CMS has no messageDigest attribute");
    } else if (md != digest) {
      *mismatch = true;
      result = Result::Error(kErrCmsInvalid, who + "digest mismatch: " + changed);
    } else {
      result = VerifySignature(cert);
      if (!result.ok()) result.message = who + result.message;
    }
  }
  if (count > 0) SelectSigner(0);
  return result;
}

Result CmsSignature::VerifySignerChains(const VerifyOptions& options) {
  const std::size_t count = signerCount();
  Result result = Result::Ok();
  for (std::size_t i = 0; i < count && result.ok(); ++i) {
    SelectSigner(i);
    X509* cert = SignerCertificate();
    result = cert != nullptr ? VerifyChain(cert, options)
                             : Result::Error(kErrCmsInvalid, "the CMS does not carry the signer's certificate");
    if (!result.ok() && count > 1) result.message = "signer " + std::to_string(i + 1) + ": " + result.message;
  }
  if (count > 0) SelectSigner(0);
  return result;
}

int CmsSignature::hashAlgo() const {
  if (signer_ == nullptr) return -1;
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(signer_, nullptr, nullptr, &digest, nullptr);
  if (digest == nullptr) return -1;
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, digest);
  return HashAlgoFromNid(OBJ_obj2nid(obj));
}

bool CmsSignature::MessageDigest(Bytes* digest) const {
  if (signer_ == nullptr) return false;
  auto* os = static_cast<ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
      signer_, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
  if (os == nullptr) return false;
  const unsigned char* d = ASN1_STRING_get0_data(os);
  digest->assign(d, d + ASN1_STRING_length(os));
  return true;
}

std::time_t CmsSignature::SigningTime() const {
  if (signer_ == nullptr) return 0;
  int i = CMS_signed_get_attr_by_NID(signer_, NID_pkcs9_signingTime, -1);
  if (i < 0) return 0;
  X509_ATTRIBUTE* attr = CMS_signed_get_attr(signer_, i);
  ASN1_TYPE* value = attr != nullptr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
  if (value == nullptr) return 0;
  const ASN1_TIME* t = nullptr;
  if (value->type == V_ASN1_UTCTIME)
    t = value->value.utctime;
  else if (value->type == V_ASN1_GENERALIZEDTIME)
    t = value->value.generalizedtime;
  struct tm tmv;
  if (t == nullptr || ASN1_TIME_to_tm(t, &tmv) != 1) return 0;
  return timegm(&tmv);
}

X509* CmsSignature::SignerCertificate() const {
  if (signer_ == nullptr) return nullptr;
  X509* found = nullptr;
  STACK_OF(X509)* all = CMS_get1_certs(cms_);
  for (int i = 0; all != nullptr && i < sk_X509_num(all); ++i) {
    X509* x = sk_X509_value(all, i);
    if (CMS_SignerInfo_cert_cmp(signer_, x) == 0) {
      found = x;
      break;
    }
  }
  // The certificates stay referenced by the CMS itself, so the pointer
  // outlives the temporary stack.
  sk_X509_pop_free(all, X509_free);
  return found;
}

bool CmsSignature::SignerIs(X509* cert) const {
  return signer_ != nullptr && cert != nullptr && CMS_SignerInfo_cert_cmp(signer_, cert) == 0;
}

Result CmsSignature::VerifySignature(X509* cert) const {
  if (signer_ == nullptr || cert == nullptr)
    return Result::Error(kErrCmsInvalid, "no signer certificate");
  if (CMS_signed_get_attr_count(signer_) <= 0)
    return Result::Error(kErrCmsInvalid, "the CMS has no signed attributes");
  CMS_SignerInfo_set1_signer_cert(signer_, cert);
  int ok = CMS_SignerInfo_verify(signer_);
  if (ok != 1)
    return Result::Error(kErrCmsInvalid, "the signature value does not verify: " + OpenSslError());
  return Result::Ok();
}

Result CmsSignature::VerifyChain(X509* cert, const VerifyOptions& options) const {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  STACK_OF(X509)* untrusted = CMS_get1_certs(cms_);
  Result result = Result::Ok();
  bool loaded = true;
  if (store == nullptr || ctx == nullptr) {
    result = Result::Error(kErrInternal, "out of memory");
  } else {
    if (!options.caFile.empty() && X509_STORE_load_file(store, options.caFile.c_str()) != 1)
      loaded = false;
    if (!options.caPath.empty() && X509_STORE_load_path(store, options.caPath.c_str()) != 1)
      loaded = false;
    for (const Bytes& der : options.trustedCertificates) {
      const unsigned char* p = der.data();
      X509* trusted = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
      if (trusted == nullptr || X509_STORE_add_cert(store, trusted) != 1) loaded = false;
      X509_free(trusted);
    }
    if (options.caFile.empty() && options.caPath.empty() && options.trustedCertificates.empty() &&
        options.systemTrustWhenNone)
      X509_STORE_set_default_paths(store);
    if (!loaded) {
      result = Result::Error(kErrVerifyFailed, "cannot load the trusted certificates: " + OpenSslError());
    } else if (X509_STORE_CTX_init(ctx, store, cert, untrusted) != 1) {
      result = Result::Error(kErrInternal, "cannot set up the chain check");
    } else {
      if (options.verifyTime != 0) X509_STORE_CTX_set_time(ctx, 0, options.verifyTime);
      if (X509_verify_cert(ctx) != 1)
        result = Result::Error(kErrVerifyFailed,
                               std::string("certificate chain not valid: ") +
                                   X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx)));
    }
  }
  ERR_clear_error();
  sk_X509_pop_free(untrusted, X509_free);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return result;
}

void CmsSignature::Describe(X509* cert, SignatureReport* report) {
  if (cert == nullptr) return;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio != nullptr) {
    X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    if (n > 0) report->signerSubject.assign(data, static_cast<std::size_t>(n));
    BIO_free(bio);
  }
  report->signerCommonName = CommonName(X509_get_subject_name(cert));
  report->issuerCommonName = CommonName(X509_get_issuer_name(cert));
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  if (bn != nullptr) {
    char* hex = BN_bn2hex(bn);
    if (hex != nullptr) {
      report->serialHex = hex;
      OPENSSL_free(hex);
    }
    BN_free(bn);
  }
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  if (len > 0) {
    report->signerCertificate.assign(der, der + len);
    OPENSSL_free(der);
  }
}

}  // namespace pdf
}  // namespace ostrelapi
