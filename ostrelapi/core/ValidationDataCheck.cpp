/*
 * Decides whether OCSP responses and CRLs show that a certificate was not revoked at a signature's
 * time, and what a signature still lacks for validation long after signing. CheckOcspResponse and
 * CheckCrl test one piece of data for one certificate and its issuer: authenticity first, then
 * coverage, revocation and dates, the last through RevocationDataValidAt.
 * SiftDeliveredValidationData applies them to delivered data and keeps what passes;
 * LongTermValidationGap walks a chain with them and words each gap. Issuers found in a stack are
 * borrowed pointers, so the stack must outlive them.
 */
#include "ostrelapi/core/ValidationDataCheck.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "ostrelapi/core/CaStore.h"
#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/Limits.h"
#include "ostrelapi/core/OpenSslUtil.h"

namespace ostrelapi {
namespace core {

namespace {

using pdf::Bytes;

struct OcspFree {
  void operator()(OCSP_RESPONSE* p) const { OCSP_RESPONSE_free(p); }
  void operator()(OCSP_BASICRESP* p) const { OCSP_BASICRESP_free(p); }
  void operator()(OCSP_CERTID* p) const { OCSP_CERTID_free(p); }
  void operator()(X509_CRL* p) const { X509_CRL_free(p); }
};
template <typename T>
using Own = std::unique_ptr<T, OcspFree>;

// Null for bytes that are no certificate. The error queue is cleared so that a rejected input
// leaves nothing for a later TakeErrors to report.
ossl::Ptr<X509> ParseCertificate(const Bytes& der) {
  const unsigned char* p = der.data();
  ossl::Ptr<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  return cert;
}

bool Contains(const std::vector<Bytes>& list, const Bytes& der) {
  return std::find(list.begin(), list.end(), der) != list.end();
}

// A stack holding the certificates of both, each with a reference of its own.
ossl::CertStack Joined(STACK_OF(X509) * a, STACK_OF(X509) * b) {
  ossl::CertStack all(sk_X509_new_null());
  AppendCertificates(all.get(), a);
  AppendCertificates(all.get(), b);
  return all;
}

// The DER certificates that parse, as a stack.
ossl::CertStack Parsed(const std::vector<Bytes>& ders) {
  ossl::CertStack stack(sk_X509_new_null());
  for (const Bytes& der : ders) {
    ossl::Ptr<X509> cert = ParseCertificate(der);
    // sk_X509_push takes over the pointer without adding a reference, so ownership is released
    // only once it has succeeded; otherwise cert frees it.
    if (cert && stack && sk_X509_push(stack.get(), cert.get()) > 0) cert.release();
  }
  return stack;
}

// The status the response gives `cert` (any certID hash); false when it
// names no such certificate.
bool FindStatus(OCSP_BASICRESP* basic, X509* cert, X509* issuer, int* status, int* reason,
                ASN1_GENERALIZEDTIME** thisUpdate, ASN1_GENERALIZEDTIME** nextUpdate) {
  // Each entry's certID uses a hash the responder chose, so the ID of cert is rebuilt with that
  // same hash before comparing. An unknown hash skips the entry, and the first match decides. The
  // two times point into basic and live only as long as it does.
  for (int i = 0; i < OCSP_resp_count(basic); ++i) {
    OCSP_SINGLERESP* single = OCSP_resp_get0(basic, i);
    OCSP_CERTID* id = const_cast<OCSP_CERTID*>(OCSP_SINGLERESP_get0_id(single));
    ASN1_OBJECT* digest = nullptr;
    if (OCSP_id_get0_info(nullptr, &digest, nullptr, nullptr, id) != 1) continue;
    const EVP_MD* md = EVP_get_digestbyobj(digest);
    if (md == nullptr) continue;
    Own<OCSP_CERTID> mine(OCSP_cert_to_id(md, cert, issuer));
    if (!mine || OCSP_id_cmp(mine.get(), id) != 0) continue;
    *reason = -1;
    ASN1_GENERALIZEDTIME* revoked = nullptr;
    *status = OCSP_single_get0_status(single, reason, &revoked, thisUpdate, nextUpdate);
    return true;
  }
  ERR_clear_error();
  return false;
}

// The reason code of a CRL entry; -1 without one.
int RevocationReason(X509_REVOKED* entry) {
  ossl::Ptr<ASN1_ENUMERATED> reason(
      static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(entry, NID_crl_reason, nullptr, nullptr)));
  ERR_clear_error();
  return reason ? static_cast<int>(ASN1_ENUMERATED_get(reason.get())) : -1;
}

// Seconds from `from` to `t` (negative: before); false when `t` cannot be
// read.
bool SecondsFrom(time_t from, const ASN1_TIME* t, long long* seconds) {
  // ASN1_TIME_diff yields whole days and the remaining seconds, both with the same sign: 1 day and
  // 60 seconds later gives 86460. A null t is refused first, since ASN1_TIME_diff would take it
  // for the current time.
  int days = 0, secs = 0;
  ossl::Ptr<ASN1_TIME> start(ASN1_TIME_set(nullptr, from));
  if (t == nullptr || !start || ASN1_TIME_check(t) != 1 || ASN1_TIME_diff(&days, &secs, start.get(), t) != 1) {
    ERR_clear_error();
    return false;
  }
  *seconds = static_cast<long long>(days) * 86400 + secs;
  return true;
}

std::string TimeText(const struct tm& tm) {
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0) return "an unreadable time";
  return text;
}

std::string TimeText(const ASN1_TIME* t) {
  struct tm tm = {};
  if (ASN1_TIME_to_tm(t, &tm) != 1) return "an unreadable time";
  return TimeText(tm);
}

std::string TimeText(time_t t) {
  struct tm tm = {};
  if (gmtime_r(&t, &tm) == nullptr) return "an unreadable time";
  return TimeText(tm);
}

}  // namespace

// Turns both dates into offsets from at, so that the tests compare plain numbers. With at 12:00,
// thisUpdate 11:00 and nextUpdate 11:30, issued is -3600 and due is -1800: due is not before
// issued but lies below zero, so the data has expired. With nextUpdate 12:00, due is 0 and the
// data still holds. The reason in why is written only on false.
bool RevocationDataValidAt(const ASN1_TIME* thisUpdate, const ASN1_TIME* nextUpdate, time_t at,
                           std::string* why) {
  long long issued = 0, due = 0;
  if (!SecondsFrom(at, thisUpdate, &issued)) {
    *why = "its issue time (thisUpdate) cannot be read";
    return false;
  }
  if (nextUpdate != nullptr && !SecondsFrom(at, nextUpdate, &due)) {
    *why = "its next update time (nextUpdate) cannot be read";
    return false;
  }
  // The skew is for clocks that disagree about when it was issued; it
  // never makes data last longer than its issuer said.
  if (issued > kRevocationClockSkewSeconds) {
    *why = "it is not valid yet at " + TimeText(at) + ": issued for " + TimeText(thisUpdate) + " (thisUpdate)";
    return false;
  }
  if (nextUpdate == nullptr) return true;
  if (due < issued) {
    *why = "its next update (" + TimeText(nextUpdate) + ") lies before its issue (" + TimeText(thisUpdate) + ")";
    return false;
  }
  if (due < 0) {
    *why = "it expired at " + TimeText(nextUpdate) + " (nextUpdate), before " + TimeText(at);
    return false;
  }
  return true;
}

// Takes the moment from the signer's time-stamp token, or the current time when there is no token
// or its time cannot be read. Verifying the token is the job of
// TimestampVerifier::VerifySignerTimestamp.
time_t SignatureTime(CMS_SignerInfo* si) {
  const ASN1_STRING* der = si != nullptr ? ossl::TimestampTokenDer(si) : nullptr;
  time_t at = std::time(nullptr);
  if (der == nullptr) return at;
  const unsigned char* p = der->data;
  PKCS7* token = d2i_PKCS7(nullptr, &p, der->length);
  TS_TST_INFO* info = token != nullptr ? PKCS7_to_TS_TST_INFO(token) : nullptr;
  struct tm tm = {};
  // The token's time is UTC, so timegm is needed; mktime would shift it by the local zone.
  if (info != nullptr && ASN1_TIME_to_tm(TS_TST_INFO_get_time(info), &tm) == 1) at = timegm(&tm);
  TS_TST_INFO_free(info);
  PKCS7_free(token);
  ERR_clear_error();
  return at;
}

std::string SubjectLine(X509* cert) {
  char buf[256];
  X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf);
  return buf;
}

// Compares names and key identifiers, not the signature. The chain walks below take a true result
// as the end of the chain.
bool IsSelfIssued(X509* cert) { return X509_check_issued(cert, cert) == X509_V_OK; }

// Either stack may be null. Each certificate added gets a reference of its own, given back when
// the push fails, so from may be freed afterwards.
void AppendCertificates(STACK_OF(X509) * to, STACK_OF(X509) * from) {
  for (int i = 0; to != nullptr && from != nullptr && i < sk_X509_num(from); ++i) {
    X509* x = sk_X509_value(from, i);
    if (X509_up_ref(x) == 1 && sk_X509_push(to, x) <= 0) X509_free(x);
  }
}

ossl::CertStack IssuerFolderCertificates(const std::string& caPath, const std::string& issuerPath) {
  ossl::CertStack all(sk_X509_new_null());
  for (const std::string* folder : {&caPath, &issuerPath}) {
    if (folder->empty() || (folder == &issuerPath && issuerPath == caPath)) continue;
    std::string ignored;
    ossl::CertStack certs(CaStore::LoadFolder(*folder, &ignored));
    AppendCertificates(all.get(), certs.get());
  }
  return all;
}

// Returns a pointer borrowed from candidates, or null. X509_check_issued filters by name and key
// identifier; the signature then tells apart CAs that share a name but have different keys.
X509* IssuerAmong(STACK_OF(X509) * candidates, X509* cert) {
  for (int i = 0; candidates != nullptr && i < sk_X509_num(candidates); ++i) {
    X509* c = sk_X509_value(candidates, i);
    if (X509_check_issued(c, cert) == X509_V_OK && X509_verify(cert, X509_get0_pubkey(c)) == 1) return c;
  }
  ERR_clear_error();
  return nullptr;
}

int CheckOcspResponse(const Bytes& der, X509* cert, X509* issuer, STACK_OF(X509) * certificates,
                      OCSP_REQUEST* request, time_t at, std::string* detail) {
  const unsigned char* p = der.data();
  Own<OCSP_RESPONSE> ocsp(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())));
  if (!ocsp || OCSP_response_status(ocsp.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
    ERR_clear_error();
    *detail = ocsp ? "the OCSP response is not successful" : "no OCSP response";
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  Own<OCSP_BASICRESP> basic(OCSP_response_get1_basic(ocsp.get()));
  // OCSP_check_nonce gives 0 for differing nonces and 3 for a nonce in the response alone; both
  // are refused. A request nonce that the responder left out (-1) is accepted, as are two absent
  // ones (2), the value also used when there is no request to compare with.
  const int nonce = basic && request != nullptr ? OCSP_check_nonce(request, basic.get()) : 2;
  if (!basic || nonce == 0 || nonce == 3) {
    ERR_clear_error();
    *detail = "the OCSP response does not answer this request";
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  // The issuer is the anchor: the response must be signed by it or by a
  // responder it authorised. A response need not repeat its signer's
  // certificate, so the issuer and the caller's certificates are where
  // the signer and its chain are looked for besides the response.
  ossl::Ptr<X509_STORE> store(X509_STORE_new());
  ossl::CertStack untrusted(sk_X509_new_null());
  if (!store || !untrusted || X509_STORE_add_cert(store.get(), issuer) != 1 || X509_up_ref(issuer) != 1) {
    *detail = "out of memory";
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  // The stack takes over the reference added above; if the push fails, it has to be dropped here.
  // Certificates in untrusted only help to build the chain and are no anchors.
  if (sk_X509_push(untrusted.get(), issuer) <= 0) X509_free(issuer);
  AppendCertificates(untrusted.get(), certificates);
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  if (OCSP_basic_verify(basic.get(), untrusted.get(), store.get(), 0) != 1) {
    *detail = "the OCSP response is not signed by the issuer or its responder: " + ossl::TakeErrors();
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  int status = -1, reason = -1;
  ASN1_GENERALIZEDTIME *thisUpdate = nullptr, *nextUpdate = nullptr;
  if (!FindStatus(basic.get(), cert, issuer, &status, &reason, &thisUpdate, &nextUpdate)) {
    *detail = "the OCSP response does not name " + SubjectLine(cert);
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  std::string why;
  // Stored and not acted on at once, because an outdated answer can still prove a revocation. With
  // an expired response, key compromise or no reason at all (-1) gives CERTIFICATE_REVOKED, while
  // a hold falls through to the unavailable result below.
  const bool current = RevocationDataValidAt(thisUpdate, nextUpdate, at, &why);
  // A revocation the issuer signed stays true whatever the response's
  // dates; only a hold may be lifted later.
  if (status == V_OCSP_CERTSTATUS_REVOKED && (current || reason != OCSP_REVOKED_STATUS_CERTIFICATEHOLD)) {
    *detail = SubjectLine(cert) + " is revoked (OCSP)";
    return ErrorCode::CERTIFICATE_REVOKED;
  }
  if (!current) {
    *detail = "the OCSP response holds no status of " + SubjectLine(cert) + " at the signature's time: " + why;
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  // Besides good, only unknown is left here: a revoked status has returned above, as revoked when
  // current or no hold, otherwise as unavailable.
  if (status != V_OCSP_CERTSTATUS_GOOD) {
    *detail = "the responder does not know " + SubjectLine(cert);
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  return ErrorCode::OK;
}

// Whether one of the full names of the list's distribution point `idp` is
// a name of one of `cert`'s CRL distribution points.
bool SameDistributionPoint(const DIST_POINT_NAME* idp, X509* cert) {
  if (idp->type != 0 || idp->name.fullname == nullptr) return false;
  STACK_OF(DIST_POINT)* points =
      static_cast<STACK_OF(DIST_POINT)*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
  bool same = false;
  for (int i = 0; points != nullptr && !same && i < sk_DIST_POINT_num(points); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points, i);
    if (point->distpoint == nullptr || point->distpoint->type != 0) continue;
    for (int a = 0; !same && a < sk_GENERAL_NAME_num(idp->name.fullname); ++a)
      for (int b = 0; !same && b < sk_GENERAL_NAME_num(point->distpoint->name.fullname); ++b)
        same = GENERAL_NAME_cmp(sk_GENERAL_NAME_value(idp->name.fullname, a),
                                sk_GENERAL_NAME_value(point->distpoint->name.fullname, b)) == 0;
  }
  sk_DIST_POINT_pop_free(points, DIST_POINT_free);
  return same;
}

// Why the CRL does not speak about every revocation of `cert`: a delta
// list, one partitioned to CA or attribute certificates or to some
// reasons, an indirect list, or a critical extension not understood here.
// Empty when it does.
std::string CrlScopeGap(X509_CRL* crl, X509* cert) {
  // Stays -1 when the extension is absent. A null result with 0 or 1 means it is there but cannot
  // be decoded, which must count as a gap and not as absence.
  int critical = -1;
  ASN1_INTEGER* delta =
      static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl, NID_delta_crl, &critical, nullptr));
  if (delta != nullptr || critical >= 0) {
    ASN1_INTEGER_free(delta);
    return "it is a delta CRL";
  }
  critical = -1;
  ISSUING_DIST_POINT* idp =
      static_cast<ISSUING_DIST_POINT*>(X509_CRL_get_ext_d2i(crl, NID_issuing_distribution_point, &critical, nullptr));
  if (idp == nullptr && critical >= 0) return "its issuing distribution point cannot be read";
  std::string gap;
  if (idp != nullptr) {
    // A CA by its basic constraints alone.
    const uint32_t flags = X509_get_extension_flags(cert);
    const bool isCa = (flags & EXFLAG_BCONS) != 0 && (flags & EXFLAG_CA) != 0;
    // The first restriction that applies gives the reason. A list with onlyuser set covers an
    // end-entity signer but leaves a gap for the CA above it; onlyCA works the other way round.
    if (idp->onlyattr > 0) gap = "it lists attribute certificates only";
    else if (idp->onlyCA > 0 && !isCa) gap = "it lists CA certificates only";
    else if (idp->onlyuser > 0 && isCa) gap = "it lists end-entity certificates only";
    else if (idp->onlysomereasons != nullptr) gap = "it lists some revocation reasons only";
    else if (idp->indirectCRL > 0) gap = "it is an indirect CRL";
    else if (idp->distpoint != nullptr && !SameDistributionPoint(idp->distpoint, cert))
      gap = "it is the list of another distribution point";
    ISSUING_DIST_POINT_free(idp);
  }
  if (!gap.empty()) return gap;
  const STACK_OF(X509_EXTENSION)* extensions = X509_CRL_get0_extensions(crl);
  // A delta CRL has returned already, so its indicator is not among the accepted ones. Without
  // extensions the stack is null, its count is -1 and the loop does not run.
  for (int i = 0; i < sk_X509_EXTENSION_num(extensions); ++i) {
    X509_EXTENSION* extension = sk_X509_EXTENSION_value(extensions, i);
    if (!X509_EXTENSION_get_critical(extension)) continue;
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
    if (nid != NID_issuing_distribution_point && nid != NID_crl_number && nid != NID_authority_key_identifier)
      return "it has a critical extension that is not understood";
  }
  return std::string();
}

// Accepts DER or PEM; crlDer gets the DER form either way, and only on OK. The steps go from
// authenticity to scope, then to the serial number and last to the dates.
int CheckCrl(const Bytes& der, X509* cert, X509* issuer, time_t at, Bytes* crlDer, std::string* detail) {
  const unsigned char* p = der.data();
  Own<X509_CRL> crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
  if (!crl && !der.empty()) {
    ossl::Ptr<BIO> bio(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    crl.reset(bio ? PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  }
  ERR_clear_error();
  if (!crl) {
    *detail = "no CRL";
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  if (X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(issuer)) != 0 ||
      X509_CRL_verify(crl.get(), X509_get0_pubkey(issuer)) != 1) {
    ERR_clear_error();
    *detail = "the CRL is not issued by the issuer of " + SubjectLine(cert);
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  // A key usage that leaves out cRLSign forbids the key to sign CRLs; what
  // such a list says counts for nothing, a revocation included.
  if ((X509_get_key_usage(issuer) & KU_CRL_SIGN) == 0) {
    // An issuer without the key usage extension does not end up here, because X509_get_key_usage
    // then returns all bits set.
    ERR_clear_error();
    *detail = "the CRL is signed by " + SubjectLine(issuer) + ", whose key usage does not allow it (no cRLSign)";
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  // Comes before the serial lookup: a list with a gap is used neither as proof of good standing
  // nor for a revocation it holds.
  const std::string gap = CrlScopeGap(crl.get(), cert);
  if (!gap.empty()) {
    *detail = "the CRL of " + SubjectLine(issuer) + " does not cover " + SubjectLine(cert) + ": " + gap;
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  std::string why;
  const bool current =
      RevocationDataValidAt(X509_CRL_get0_lastUpdate(crl.get()), X509_CRL_get0_nextUpdate(crl.get()), at, &why);
  // A revocation the issuer signed stays true whatever the list's dates;
  // only a hold may be lifted later.
  X509_REVOKED* entry = nullptr;
  // The result 1 means a revoked entry; 2 stands for one with the reason removeFromCRL, which ends
  // a hold and must not count as a revocation.
  if (X509_CRL_get0_by_serial(crl.get(), &entry, X509_get0_serialNumber(cert)) == 1 &&
      (current || RevocationReason(entry) != CRL_REASON_CERTIFICATE_HOLD)) {
    *detail = SubjectLine(cert) + " is revoked (CRL)";
    return ErrorCode::CERTIFICATE_REVOKED;
  }
  if (!current) {
    *detail = "the CRL of " + SubjectLine(issuer) + " does not hold at the signature's time: " + why;
    return ErrorCode::VALIDATION_DATA_UNAVAILABLE;
  }
  *crlDer = ossl::Der<X509_CRL, i2d_X509_CRL>(crl.get());
  return ErrorCode::OK;
}

// Adds to kept what speaks for signer at the given time and tells in dropped why the rest was left
// out. Certificates come last, because the OCSP pass still adds responders to wanted. A revocation
// returns at once, and kept may then be filled in part.
int SiftDeliveredValidationData(X509* signer, STACK_OF(X509) * candidates, const pdf::ValidationData& delivered,
                                time_t at, pdf::ValidationData* kept, std::vector<std::string>* dropped,
                                std::string* detail) {
  ossl::CertStack deliveredCerts = Parsed(delivered.certificates);
  ossl::CertStack pool = Joined(deliveredCerts.get(), candidates);
  X509* issuer = IsSelfIssued(signer) ? signer : IssuerAmong(pool.get(), signer);
  const std::string noIssuer = "the issuer of " + SubjectLine(signer) + " is not known";

  // Certificates worth keeping: the signer's chain, and the responders of
  // the OCSP responses kept.
  std::vector<Bytes> wanted;
  X509* link = signer;
  // The depth limit also ends a circle of cross-certified CAs: with A issued by B and B by A,
  // neither is self-issued and link would never become null.
  for (int depth = 0; link != nullptr && depth < ostrelapi::Limits::kMaxChainLinks; ++depth) {
    wanted.push_back(ossl::CertDer(link));
    if (IsSelfIssued(link)) break;
    link = IssuerAmong(pool.get(), link);
  }

  for (const Bytes& der : delivered.ocspResponses) {
    std::string why = noIssuer;
    const int rc = issuer != nullptr ? CheckOcspResponse(der, signer, issuer, pool.get(), nullptr, at, &why)
                                     : static_cast<int>(ErrorCode::VALIDATION_DATA_UNAVAILABLE);
    if (rc == ErrorCode::CERTIFICATE_REVOKED) {
      *detail = why;
      return rc;
    }
    if (rc != ErrorCode::OK) {
      dropped->push_back("an OCSP response: " + why);
      continue;
    }
    if (!Contains(kept->ocspResponses, der)) kept->ocspResponses.push_back(der);
    // Parsed once more to learn who signed it, since CheckOcspResponse hands out only a verdict.
    // Entering the responder in wanted lets a delivered copy of its certificate survive the last
    // pass.
    const unsigned char* p = der.data();
    Own<OCSP_RESPONSE> ocsp(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())));
    Own<OCSP_BASICRESP> basic(ocsp ? OCSP_response_get1_basic(ocsp.get()) : nullptr);
    X509* responder = nullptr;
    if (basic && OCSP_resp_get0_signer(basic.get(), &responder, pool.get()) == 1 && responder != nullptr)
      wanted.push_back(ossl::CertDer(responder));
    ERR_clear_error();
  }

  for (const Bytes& der : delivered.crls) {
    std::string why = noIssuer;
    Bytes crl;
    const int rc = issuer != nullptr ? CheckCrl(der, signer, issuer, at, &crl, &why)
                                     : static_cast<int>(ErrorCode::VALIDATION_DATA_UNAVAILABLE);
    if (rc == ErrorCode::CERTIFICATE_REVOKED) {
      *detail = why;
      return rc;
    }
    // The DER form in crl is compared and kept, not der, so a list delivered both as PEM and as
    // DER is stored once.
    if (rc != ErrorCode::OK) {
      dropped->push_back("a CRL: " + why);
    } else if (!Contains(kept->crls, crl)) {
      kept->crls.push_back(crl);
    }
  }

  for (const Bytes& der : delivered.certificates) {
    // Looked up in wanted in re-encoded form, since wanted holds the output of CertDer; kept
    // receives the bytes as they were delivered.
    ossl::Ptr<X509> cert = ParseCertificate(der);
    if (!cert) {
      dropped->push_back("a certificate: it cannot be read");
    } else if (!Contains(wanted, ossl::CertDer(cert.get()))) {
      dropped->push_back("the certificate " + SubjectLine(cert.get()) + ": it is not in the chain of " +
                         SubjectLine(signer) + " nor a responder's");
    } else if (!Contains(kept->certificates, der)) {
      kept->certificates.push_back(der);
    }
  }
  return ErrorCode::OK;
}

// Returns the gaps joined by semicolons, or an empty string when nothing is missing. It looks at
// the first signer alone. A gap does not end the search, except when there is no signature or an
// issuer is unknown, where the walk cannot go on.
std::string LongTermValidationGap(CMS_ContentInfo* cms, const pdf::ValidationData& dss,
                                  STACK_OF(X509) * candidates) {
  std::vector<std::string> gaps;
  STACK_OF(CMS_SignerInfo)* infos = cms != nullptr ? CMS_get0_SignerInfos(cms) : nullptr;
  if (infos == nullptr || sk_CMS_SignerInfo_num(infos) < 1) return "no signature";
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
  if (ossl::TimestampTokenDer(si) == nullptr) gaps.push_back("no signature time stamp");
  // Without a time stamp this is the current time, so revocation data that has expired by now
  // counts as missing.
  const time_t at = SignatureTime(si);

  ossl::CertStack cmsCerts(CMS_get1_certs(cms));
  ossl::CertStack dssCerts = Parsed(dss.certificates);
  // What the document itself carries, from the CMS and from dss. The candidates stay out, so that
  // a CA found only among them can be reported as missing.
  ossl::CertStack inside = Joined(cmsCerts.get(), dssCerts.get());
  X509* cert = nullptr;
  for (int i = 0; inside && i < sk_X509_num(inside.get()) && cert == nullptr; ++i)
    if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(inside.get(), i)) == 0) cert = sk_X509_value(inside.get(), i);
  ERR_clear_error();
  if (cert == nullptr) gaps.push_back("the signer's certificate is not in the document");

  // An offline validator finds an OCSP responder only in the document.
  auto revocationOf = [&](X509* subject, X509* issuer) {
    // True as soon as one OCSP response or CRL gives OK for subject. The reasons of the others are
    // dropped, and a revoked answer counts as no data here.
    std::string ignored;
    Bytes crl;
    for (const Bytes& der : dss.ocspResponses)
      if (CheckOcspResponse(der, subject, issuer, inside.get(), nullptr, at, &ignored) == ErrorCode::OK)
        return true;
    for (const Bytes& der : dss.crls)
      if (CheckCrl(der, subject, issuer, at, &crl, &ignored) == ErrorCode::OK) return true;
    return false;
  };
  // For a signer, an intermediate and a root, the first round checks the signer against the
  // intermediate and the second the intermediate against the root. Then cert is the self-issued
  // root and the loop ends, so no revocation data is asked for the root.
  for (int depth = 0; cert != nullptr && !IsSelfIssued(cert) && depth < ostrelapi::Limits::kMaxChainLinks;
       ++depth) {
    X509* issuer = IssuerAmong(inside.get(), cert);
    const bool issuerInside = issuer != nullptr;
    if (issuer == nullptr) issuer = IssuerAmong(candidates, cert);
    if (issuer == nullptr) {
      gaps.push_back("the issuer of " + SubjectLine(cert) + " is not known");
      break;
    }
    if (!revocationOf(cert, issuer)) gaps.push_back("no revocation data for " + SubjectLine(cert));
    // A root may be absent from the document, since a validator brings its own trust anchors; an
    // intermediate may not.
    if (!issuerInside && !IsSelfIssued(issuer))
      gaps.push_back("the CA certificate " + SubjectLine(issuer) + " is not in the document");
    cert = issuer;
  }

  std::string joined;
  for (const std::string& gap : gaps) joined += (joined.empty() ? "" : "; ") + gap;
  return joined;
}

std::string LongTermValidationGap(const Bytes& cmsDer, const pdf::ValidationData& dss,
                                  STACK_OF(X509) * candidates) {
  const unsigned char* p = cmsDer.data();
  ossl::Ptr<CMS_ContentInfo> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cmsDer.size())));
  // Bytes that do not parse leave cms null, which the other overload answers with "no signature".
  ERR_clear_error();
  return LongTermValidationGap(cms.get(), dss, candidates);
}

}  // namespace core
}  // namespace ostrelapi
