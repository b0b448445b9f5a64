/*
 * Builds a CMS SignedData around a signature value made by the session's key instead of letting
 * OpenSSL sign. SignDigest and SignContent both end in Build, which sets up the signer, adds and
 * sorts the signed attributes, has their encoding signed, then adds the optional time stamp and
 * the content and encodes the result. The order matters: the signature must cover the final
 * attributes, and the time stamp needs the finished signature. Session state is used through its
 * Impl.
 */
#include "ostrelapi/core/CmsBuilder.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstring>

#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/HashAlgo.h"
#include "ostrelapi/core/Limits.h"
#include "ostrelapi/core/SignSessionImpl.h"
#include "ostrelapi/core/TimestampClient.h"

namespace ostrelapi {
namespace core {

namespace {

using Bytes = std::vector<unsigned char>;

// The order DER gives a SET OF: by encoding, a shorter one first when it is
// a prefix of the other (as OpenSSL sorts when it writes the SignerInfo).
bool DerLess(const Bytes& a, const Bytes& b) {
  // For 30 03 and 30 05 01 the common two bytes decide (03 < 05); for 30 03 and 30 03 01 they are
  // equal and the shorter one comes first. The test of n keeps memcmp from getting a null pointer
  // of an empty vector.
  size_t n = std::min(a.size(), b.size());
  int c = n > 0 ? memcmp(a.data(), b.data(), n) : 0;
  return c != 0 ? c < 0 : a.size() < b.size();
}

// Appends a DER length: one byte below 128, else 0x80 plus the number of length bytes, then these
// with the highest first. 300 is 0x012C: the loop collects 2C, 01 and the output is 82 01 2C.
void AppendLength(Bytes* out, size_t length) {
  if (length < 0x80) {
    out->push_back(static_cast<unsigned char>(length));
    return;
  }
  unsigned char bytes[sizeof(size_t)];
  int n = 0;
  for (size_t l = length; l > 0; l >>= 8) bytes[n++] = static_cast<unsigned char>(l & 0xff);
  out->push_back(static_cast<unsigned char>(0x80 | n));
  while (n > 0) out->push_back(bytes[--n]);
}

// Puts the signed attributes into DER order inside the SignerInfo and
// returns the bytes the signature covers: the attributes as a SET OF with
// the universal SET tag (RFC 5652, 5.4).
bool SortedSignedAttributes(CMS_SignerInfo* si, Bytes* toBeSigned) {
  std::vector<std::pair<Bytes, X509_ATTRIBUTE*>> attributes;
  // Taking index 0 each time empties the list, as the rest moves up. A removed attribute belongs
  // to this function until it is freed below.
  while (CMS_signed_get_attr_count(si) > 0) {
    X509_ATTRIBUTE* a = CMS_signed_delete_attr(si, 0);
    if (a == nullptr) break;
    attributes.emplace_back(ossl::Der<X509_ATTRIBUTE, i2d_X509_ATTRIBUTE>(a), a);
  }
  std::sort(attributes.begin(), attributes.end(),
            [](const auto& x, const auto& y) { return DerLess(x.first, y.first); });
  bool ok = true;
  size_t total = 0;
  for (auto& entry : attributes) {
    // After a failure nothing more is added, but the loop runs on so that every attribute is
    // freed. The add1 call stores a copy, which makes the free right on success too.
    ok = ok && !entry.first.empty() && CMS_signed_add1_attr(si, entry.second) == 1;
    total += entry.first.size();
    X509_ATTRIBUTE_free(entry.second);
  }
  if (!ok) return false;
  toBeSigned->clear();
  toBeSigned->push_back(0x31);
  AppendLength(toBeSigned, total);
  for (auto& entry : attributes)
    toBeSigned->insert(toBeSigned->end(), entry.first.begin(), entry.first.end());
  return true;
}

}  // namespace

// The null content is what tells Build to make a detached signature.
int CmsBuilder::SignDigest(CSignSession* session, const unsigned char* digest, size_t digestLength,
                           const CmsBuildOptions& options, const StopToken& stop, Bytes* der,
                           std::string* detail) {
  return Build(session, digest, digestLength, nullptr, 0, options, stop, der, detail);
}

int CmsBuilder::SignContent(CSignSession* session, const unsigned char* content, size_t length,
                            const CmsBuildOptions& options, const StopToken& stop, Bytes* der,
                            std::string* detail) {
  const EVP_MD* md = HashAlgo::ToMd(options.hashAlgo);
  if (md == nullptr) return ErrorCode::HASH_UNKNOWN;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  ossl::Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  bool hashed = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
  // A length of 0 skips the loop and leaves the hash of empty input. `stop` is looked at before
  // each piece, not during one.
  for (size_t done = 0; hashed && done < length;) {
    if (stop.stopped()) {
      *detail = "stopped";
      return ErrorCode::STOPPED;
    }
    const size_t piece = std::min<size_t>(length - done, ostrelapi::Limits::kReadPieceBytes);
    hashed = EVP_DigestUpdate(ctx.get(), content + done, piece) == 1;
    done += piece;
  }
  if (!hashed || EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1) {
    *detail = ossl::TakeErrors();
    return ErrorCode::SIGNING_FAILED;
  }
  // A null content pointer of length 0 still asks for an enveloping CMS.
  static const unsigned char kEmpty = 0;
  return Build(session, digest, digestLength, content != nullptr ? content : &kEmpty, length, options, stop,
               der, detail);
}

int CmsBuilder::Build(CSignSession* session, const unsigned char* digest, size_t digestLength,
                      const unsigned char* content, size_t contentLength, const CmsBuildOptions& options,
                      const StopToken& stop, Bytes* der, std::string* detail) {
  CSignSession::Impl* s = session != nullptr ? session->impl() : nullptr;
  if (s == nullptr || !s->open || s->signingKey() == nullptr || !s->cert)
    return ErrorCode::SESSION_NOT_OPEN;
  const EVP_MD* md = HashAlgo::ToMd(options.hashAlgo);
  if (md == nullptr) return ErrorCode::HASH_UNKNOWN;
  if (!options.hashApproved && !HashAlgo::IsSuitableForNewSignatures(options.hashAlgo))
    return ErrorCode::HASH_NOT_SUITABLE;
  // The digest must have the size of the chosen hash, 32 bytes for SHA-256; this catches a caller
  // who hashed with another algorithm of a different size.
  if (digest == nullptr || digestLength != static_cast<size_t>(EVP_MD_get_size(md)))
    return ErrorCode::DIGEST_LENGTH_MISMATCH;

  // Errors left by earlier OpenSSL calls would otherwise show up in `detail`.
  ERR_clear_error();
  const bool detached = content == nullptr;
  // CMS_PARTIAL leaves the structure unfinished, so that signer, attributes and content can be
  // added step by step. CMS_BINARY prevents any text conversion of the content.
  ossl::Ptr<CMS_ContentInfo> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr,
                                          CMS_PARTIAL | CMS_BINARY |
                                              (detached ? CMS_DETACHED : 0)));
  // CMS_PARTIAL puts off signing here as well. CMS_CADES brings in the signing-certificate
  // attribute, and CMS_NOSMIMECAP leaves out the S/MIME capabilities, which would be one more
  // signed attribute.
  CMS_SignerInfo* si =
      cms ? CMS_add1_signer(cms.get(), s->cert.get(), s->signingKey(), md,
                            CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP | CMS_CADES)
          : nullptr;
  if (si == nullptr) {
    *detail = "the signer cannot be set up: " + ossl::TakeErrors();
    return ErrorCode::SIGNING_FAILED;
  }
  for (int i = 0; s->chain && i < sk_X509_num(s->chain.get()); ++i)
    CMS_add1_cert(cms.get(), sk_X509_value(s->chain.get(), i));

  // OpenSSL adds these two when it finalizes a CMS itself; that step is not used here, so they are
  // set by hand.
  bool ok = CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                        OBJ_nid2obj(NID_pkcs7_data), -1) == 1 &&
            CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest,
                                        static_cast<int>(digestLength)) == 1;
  if (ok && options.signingTime) {
    ossl::Ptr<ASN1_TIME> now(X509_gmtime_adj(nullptr, 0));
    // The type comes from the time value: UTCTime up to 2049, GeneralizedTime from 2050. The
    // length -1 says that the data is an ASN1_STRING, not raw bytes.
    ok = now && CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, now->type, now.get(),
                                            -1) == 1;
  }
  Bytes toBeSigned;
  if (!ok || !SortedSignedAttributes(si, &toBeSigned)) {
    *detail = "the signed attributes cannot be built: " + ossl::TakeErrors();
    return ErrorCode::SIGNING_FAILED;
  }

  Bytes signature;
  // What is signed is the attribute encoding; the content is covered through the messageDigest
  // attribute in it. From here on the signed attributes must not change.
  int rc = s->signMessage(md, toBeSigned.data(), toBeSigned.size(), &signature, detail);
  if (rc != ErrorCode::OK) return rc;
  ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
  if (value == nullptr ||
      ASN1_OCTET_STRING_set(value, signature.data(), static_cast<int>(signature.size())) != 1) {
    *detail = ossl::TakeErrors();
    return ErrorCode::SIGNING_FAILED;
  }

  if (!options.timestampUrl.empty()) {
    unsigned char imprint[EVP_MAX_MD_SIZE];
    unsigned int imprintLength = 0;
    // The imprint is the hash of the signature value, not of the content. The token goes into the
    // unsigned attributes, so adding it leaves the signature valid. If the service fails, the
    // whole call fails and the signature is dropped.
    EVP_Digest(signature.data(), signature.size(), imprint, &imprintLength, md, nullptr);
    TimestampClient tsa(options.timestampUrl, options.proxy, stop);
    tsa.setTimeoutSeconds(options.timeoutSeconds);
    Bytes token;
    rc = tsa.request(md, imprint, imprintLength, nullptr, &token, detail);
    if (rc != ErrorCode::OK) return rc;
    if (CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                      token.data(), static_cast<int>(token.size())) != 1) {
      *detail = "the time stamp cannot be added: " + ossl::TakeErrors();
      return ErrorCode::SIGNING_FAILED;
    }
  }

  if (!detached) {
    // Embedding after signing is possible because the signature depends on the digest alone.
    // Clearing the detached state makes sure there is an octet string to fill.
    CMS_set_detached(cms.get(), 0);
    ASN1_OCTET_STRING** eContent = CMS_get0_content(cms.get());
    if (eContent == nullptr || *eContent == nullptr ||
        ASN1_OCTET_STRING_set(*eContent, content, static_cast<int>(contentLength)) != 1) {
      *detail = "the content cannot be embedded: " + ossl::TakeErrors();
      return ErrorCode::SIGNING_FAILED;
    }
    // The flag marks content still to be streamed in; ours is complete.
    (*eContent)->flags &= ~ASN1_STRING_FLAG_CONT;
  }

  Bytes out = ossl::Der<CMS_ContentInfo, i2d_CMS_ContentInfo>(cms.get());
  if (out.empty()) {
    *detail = "the signature cannot be encoded: " + ossl::TakeErrors();
    return ErrorCode::SIGNING_FAILED;
  }
  // The caller's buffer changes here, after the last step that can fail.
  der->swap(out);
  return ErrorCode::OK;
}

}  // namespace core
}  // namespace ostrelapi
