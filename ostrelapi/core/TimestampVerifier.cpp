/*
 * Checks a time stamp with OpenSSL's TS functions, given as a response with a document file, as a
 * token with bytes in memory, or as an attribute of a CMS signer, whose signature value is then
 * the stamped data. The last path parses the token and runs the second. Both underlying checks
 * load a TS_VERIFY_CTX with flags, data or imprint, and a store, and derive a failure's code from
 * the OpenSSL error queue, so each clears that queue first. On success the token's time and signer
 * go to the optional Outcome.
 */
#include "ostrelapi/core/TimestampVerifier.h"

#include <openssl/err.h>

#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/OpenSslUtil.h"

namespace ostrelapi {
namespace core {

namespace {

// Owns the context and with it the BIO, imprint and store reference set on it: TS_VERIFY_CTX_free
// releases them too, so callers must not free them again.
struct VerifyCtx {
  TS_VERIFY_CTX* ctx = TS_VERIFY_CTX_new();
  ~VerifyCtx() { TS_VERIFY_CTX_free(ctx); }
};

// Finds the certificate among those carried in the token, by the issuer and serial its signer info
// names. Gives null unless the token is signed and has exactly one signer info. The lookup
// borrows, so the reference added here is the one the caller later frees.
X509* SignerOf(PKCS7* token) {
  if (token == nullptr || !PKCS7_type_is_signed(token) || token->d.sign == nullptr) return nullptr;
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(token);
  if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) != 1) return nullptr;
  PKCS7_ISSUER_AND_SERIAL* ias = sk_PKCS7_SIGNER_INFO_value(infos, 0)->issuer_and_serial;
  X509* cert = X509_find_by_issuer_and_serial(token->d.sign->cert, ias->issuer, ias->serial);
  if (cert != nullptr) X509_up_ref(cert);
  return cert;
}

// What went wrong, from the reason OpenSSL left on the queue.
int Classify(std::string* detail) {
  // Peeked before TakeErrors works on the queue. A failed certificate chain gets a code of its
  // own; other failures count as an invalid time stamp.
  unsigned long e = ERR_peek_last_error();
  int code = ErrorCode::VERIFY_TIMESTAMP_INVALID;
  if (ERR_GET_LIB(e) == ERR_LIB_TS && ERR_GET_REASON(e) == TS_R_CERTIFICATE_VERIFY_ERROR)
    code = ErrorCode::VERIFY_CERTIFICATE_INVALID;
  *detail = ossl::TakeErrors();
  return code;
}

void Fill(TimestampVerifier::Outcome* outcome, TS_TST_INFO* info, PKCS7* token) {
  if (outcome == nullptr) return;
  outcome->time = info != nullptr ? ossl::ToDateTime(TS_TST_INFO_get_time(info)) : wxDateTime();
  outcome->signer = SignerOf(token);
}

// The result is handed to a TS_VERIFY_CTX, which frees it. A borrowed store therefore needs one
// more reference, or the caller's own would be used up by the check.
X509_STORE* StoreFor(X509_STORE* store, PKCS7* token) {
  if (store == nullptr) return TimestampVerifier::OwnCertificates(token);
  X509_STORE_up_ref(store);
  return store;
}

}  // namespace

X509_STORE* TimestampVerifier::OwnCertificates(PKCS7* token) {
  X509_STORE* store = X509_STORE_new();
  if (token != nullptr && PKCS7_type_is_signed(token) && token->d.sign != nullptr) {
    STACK_OF(X509)* certs = token->d.sign->cert;
    for (int i = 0; i < sk_X509_num(certs); ++i) X509_STORE_add_cert(store, sk_X509_value(certs, i));
  }
  // The TSA certificate itself is the anchor here.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

int TimestampVerifier::VerifyResponse(TS_RESP* response, const std::string& documentPath, X509_STORE* store,
                                      const StopToken& stop, Outcome* outcome, std::string* detail) {
  ERR_clear_error();
  TS_STATUS_INFO* status = TS_RESP_get_status_info(response);
  // PKIStatus 0 is granted and 1 granted with modifications; both come with a token. A missing
  // status becomes -1 and is refused just like 2, a rejection.
  long granted = status != nullptr ? ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status)) : -1;
  PKCS7* token = TS_RESP_get_token(response);
  if ((granted != 0 && granted != 1) || token == nullptr) {
    *detail = "the response grants no time stamp";
    return ErrorCode::VERIFY_TIMESTAMP_INVALID;
  }
  BIO* data = ossl::NewStoppableFileBio(documentPath, stop);
  if (data == nullptr) {
    ERR_clear_error();
    *detail = "the document cannot be read";
    return ErrorCode::VERIFY_INPUT_NOT_READABLE;
  }
  VerifyCtx v;
  TS_VERIFY_CTX_set_flags(v.ctx, TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA | TS_VFY_SIGNER);
  // The context takes over the BIO and hashes what it reads, so data must not be freed here.
  TS_VERIFY_CTX_set_data(v.ctx, data);
  TS_VERIFY_CTX_set_store(v.ctx, StoreFor(store, token));
  if (TS_RESP_verify_response(v.ctx, response) != 1) return Classify(detail);
  Fill(outcome, TS_RESP_get_tst_info(response), token);
  return ErrorCode::OK;
}

int TimestampVerifier::VerifyToken(PKCS7* token, const unsigned char* data, size_t length,
                                   X509_STORE* store, Outcome* outcome, std::string* detail) {
  ERR_clear_error();
  TS_TST_INFO* info = token != nullptr ? PKCS7_to_TS_TST_INFO(token) : nullptr;
  if (info == nullptr) {
    *detail = "not a time-stamp token: " + ossl::TakeErrors();
    return ErrorCode::VERIFY_TIMESTAMP_INVALID;
  }
  const ASN1_OBJECT* algorithm = nullptr;
  X509_ALGOR_get0(&algorithm, nullptr, nullptr,
                  TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info)));
  const EVP_MD* md = algorithm != nullptr ? EVP_get_digestbyobj(algorithm) : nullptr;
  unsigned int mdLength = 0;
  // Allocated with OPENSSL_malloc because the context below takes the buffer over and frees it
  // with OPENSSL_free. Until then the error path has to free it by hand.
  unsigned char* imprint = static_cast<unsigned char*>(OPENSSL_malloc(EVP_MAX_MD_SIZE));
  if (md == nullptr || imprint == nullptr ||
      EVP_Digest(data, length, imprint, &mdLength, md, nullptr) != 1) {
    OPENSSL_free(imprint);
    TS_TST_INFO_free(info);
    *detail = "the token's hash algorithm is unknown";
    ERR_clear_error();
    return ErrorCode::VERIFY_TIMESTAMP_INVALID;
  }
  VerifyCtx v;
  TS_VERIFY_CTX_set_flags(v.ctx,
                          TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_IMPRINT | TS_VFY_SIGNER);
  TS_VERIFY_CTX_set_imprint(v.ctx, imprint, mdLength);
  TS_VERIFY_CTX_set_store(v.ctx, StoreFor(store, token));
  int rc = ErrorCode::OK;
  if (TS_RESP_verify_token(v.ctx, token) != 1)
    rc = Classify(detail);
  else
    Fill(outcome, info, token);
  TS_TST_INFO_free(info);
  return rc;
}

int TimestampVerifier::VerifySignerTimestamp(CMS_SignerInfo* si, X509_STORE* store, bool* present,
                                             wxDateTime* time, std::string* detail) {
  const ASN1_STRING* der = ossl::TimestampTokenDer(si, present);
  if (!*present) return ErrorCode::OK;
  ossl::Ptr<PKCS7> token;
  if (der != nullptr) {
    const unsigned char* p = der->data;
    token.reset(d2i_PKCS7(nullptr, &p, der->length));
  }
  if (!token) return ErrorCode::VERIFY_TIMESTAMP_INVALID;
  ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
  Outcome outcome;
  int rc = VerifyToken(token.get(), signature->data, static_cast<size_t>(signature->length), store,
                       &outcome, detail);
  // Only the time is passed on, so the signer reference that Fill took is dropped. After a failure
  // it is still null.
  X509_free(outcome.signer);
  if (rc == ErrorCode::OK) *time = outcome.time;
  return rc;
}

}  // namespace core
}  // namespace ostrelapi
