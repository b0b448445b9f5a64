// Checks of the validation data of PDF signatures (certificates, OCSP
// responses, CRLs) against the signer they are for, whether fetched by the
// library or delivered by a remote trust service, and the judgement
// whether a signature's document holds what an offline validator needs in
// the long term (PAdES B-LT). Internal; no state; any thread.
#ifndef OSTRELAPI_CORE_VALIDATIONDATACHECK_H
#define OSTRELAPI_CORE_VALIDATIONDATACHECK_H

#include <openssl/cms.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <ctime>
#include <string>
#include <vector>

#include "ostrelapi/core/OpenSslUtil.h"
#include "ostrelapi/pdf/SignTypes.h"

namespace ostrelapi {
namespace core {

// The subject's one-line form, for messages.
std::string SubjectLine(X509* cert);
bool IsSelfIssued(X509* cert);
// Pushes every certificate of `from` onto `to`, each with a reference of
// its own; either may be null.
void AppendCertificates(STACK_OF(X509) * to, STACK_OF(X509) * from);
// The certificates of the CA folder and of the issuer folder (either may
// be empty or unreadable), which may issue a signer's certificate.
ossl::CertStack IssuerFolderCertificates(const std::string& caPath, const std::string& issuerPath);
// The certificate among `candidates` that issued `cert` (its signature
// checked); null when none did.
X509* IssuerAmong(STACK_OF(X509) * candidates, X509* cert);

// How far the clock of a revocation service may be from ours, in seconds,
// for OCSP responses and CRLs alike. It allows only for data issued a
// little ahead; it never extends the time data is valid for.
constexpr long kRevocationClockSkewSeconds = 300;

// Whether revocation data issued at `thisUpdate`, its next issue due at
// `nextUpdate` (null: none announced), holds at the time `at`: issued no
// later than `at` plus the skew, due no earlier than `at` itself, and not
// due before it was issued. No limit on its age. When not, `why` says
// which.
bool RevocationDataValidAt(const ASN1_TIME* thisUpdate, const ASN1_TIME* nextUpdate, time_t at, std::string* why);

// The time a signature's revocation data must hold at: the time of its
// signature time stamp, or now when it has none (or it cannot be read).
time_t SignatureTime(CMS_SignerInfo* si);

// A successful OCSP response with a status of `cert` that holds at `at`
// (RevocationDataValidAt), signed by `issuer` or by a responder that
// `issuer` authorised; with `request`, its nonce must come back when the
// responder echoes one. The response's signer and the certificates between
// it and `issuer` may come with the response, be `issuer` itself or be
// among `certificates` (may be null; only looked in, never trusted). 0 for
// the status good, CERTIFICATE_REVOKED, else VALIDATION_DATA_UNAVAILABLE;
// `detail` says why when not 0.
int CheckOcspResponse(const pdf::Bytes& der, X509* cert, X509* issuer, STACK_OF(X509) * certificates,
                      OCSP_REQUEST* request, time_t at, std::string* detail);

// A CRL (DER, or PEM) that holds at `at` (RevocationDataValidAt), issued
// and signed by `issuer`, whose key usage, when it has one, allows signing
// CRLs (cRLSign), and that covers `cert` (no delta list, no partition that
// leaves it out): 0 when it does not list `cert`, CERTIFICATE_REVOKED when
// it does, else VALIDATION_DATA_UNAVAILABLE; `detail` says why when not 0.
// `crlDer` gets the CRL's DER.
int CheckCrl(const pdf::Bytes& der, X509* cert, X509* issuer, time_t at, pdf::Bytes* crlDer, std::string* detail);

// Validation data delivered with a signature by `signer`, sifted before it
// goes into the document: an OCSP response or CRL is kept when it is one
// for the signer's certificate that holds at the signature's time `at`
// (CheckOcspResponse, CheckCrl; the issuer and the OCSP responder found
// among `candidates` and the delivered certificates); a certificate when
// it is the signer's, an issuer above it, or the signer of a kept OCSP
// response. `kept` gets what stays, `dropped` a line for each item that
// does not. 0, or CERTIFICATE_REVOKED with `detail` when kept data calls
// the signer revoked.
int SiftDeliveredValidationData(X509* signer, STACK_OF(X509) * candidates, const pdf::ValidationData& delivered,
                                time_t at, pdf::ValidationData* kept, std::vector<std::string>* dropped,
                                std::string* detail);

// What the document of a signature (CMS `cms`, its /DSS `dss`) lacks for
// an offline validator that holds only the root: a signature time stamp,
// the signer's chain up to a self-signed certificate (the root itself may
// be missing when `candidates` know it), and for every certificate below
// the root an OCSP response or CRL in `dss` that holds at the signature's
// time (SignatureTime). Empty when it lacks nothing;
// otherwise the missing pieces, joined with "; ".
std::string LongTermValidationGap(CMS_ContentInfo* cms, const pdf::ValidationData& dss,
                                  STACK_OF(X509) * candidates);
// The same for a DER CMS.
std::string LongTermValidationGap(const pdf::Bytes& cmsDer, const pdf::ValidationData& dss,
                                  STACK_OF(X509) * candidates);

}  // namespace core
}  // namespace ostrelapi

#endif
