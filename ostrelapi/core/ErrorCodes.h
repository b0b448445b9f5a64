// The document API's error codes, their built-in English texts and their
// severities. 0 is success; every failure is negative.
//
// One table for the whole library. Ranges: -1 to -19 calls, files and
// sessions; -20 to -39 devices, keys and PINs; -40 to -49 hash algorithms;
// -50 to -59 making signatures; -60 to -69 time stamps; -70 to -79
// validation data (OCSP, CRL); -80 to -87 verification; -88 and -89 the
// card's hash; -500 the general failure; -1001 to -1022 the PDF, TIFF and
// image side (ostrelapi::pdf's result codes are these numbers). The texts
// here are the fallback wording: a provider with an attached error-code
// resolver takes the resolver's text for a code first. The shipped
// ERRORCODES-<lang>.xml catalogues hold every code that has a text here.
#ifndef OSTRELAPI_CORE_ERRORCODES_H
#define OSTRELAPI_CORE_ERRORCODES_H

namespace ostrelapi {
namespace core {
namespace ErrorCode {

constexpr int OK = 0;

// Calls and arguments.
constexpr int INVALID_ARGUMENT = -1;
constexpr int STOPPED = -2;  // the caller's stop ended it; nothing written
constexpr int SOURCE_NOT_READABLE = -10;
constexpr int TARGET_NOT_WRITABLE = -11;
constexpr int NO_CERTIFICATE = -12;
constexpr int SESSION_NOT_OPEN = -13;         // severity 4
constexpr int SESSION_CERT_MISMATCH = -14;

// Devices, keys and PINs.
constexpr int DEVICE_NOT_CONFIGURED = -20;
constexpr int PKCS12_NOT_READABLE = -21;
constexpr int MODULE_NOT_LOADED = -22;
constexpr int TOKEN_NOT_FOUND = -23;
constexpr int CARD_COMMUNICATION_LOST = -24;  // the caller may reopen and retry
constexpr int KEY_NOT_FOUND = -25;
constexpr int PIN_INCORRECT = -26;
constexpr int PIN_LOCKED = -27;                // severity 4
constexpr int PIN_REJECTED_BEFORE = -28;
constexpr int PIN_REQUIRED = -29;
constexpr int CHAIN_NOT_BUILT = -30;

// Hash algorithms.
constexpr int HASH_UNKNOWN = -40;
constexpr int HASH_NOT_SUITABLE = -41;
constexpr int DIGEST_LENGTH_MISMATCH = -42;
constexpr int PADDING_NOT_SUPPORTED = -43;

// Making signatures.
constexpr int SIGNING_FAILED = -50;
constexpr int SIGNATURE_KIND_NOT_AVAILABLE = -51;

// Time stamps.
constexpr int TSA_URL_MISSING = -60;
constexpr int TSA_NOT_REACHABLE = -61;
constexpr int TSA_HTTP_ERROR = -62;
constexpr int TSA_RESPONSE_INVALID = -63;
constexpr int TSA_REJECTED = -64;
constexpr int TSA_RESPONSE_MISMATCH = -65;

// Validation data for PDF signatures.
constexpr int VALIDATION_DATA_UNAVAILABLE = -70;  // no OCSP response or CRL could be fetched
constexpr int CERTIFICATE_REVOKED = -71;          // the responder or CRL says revoked

// Verification results.
constexpr int VERIFY_INPUT_NOT_READABLE = -80;
constexpr int VERIFY_NOT_A_SIGNATURE = -81;
constexpr int VERIFY_SIGNATURE_INVALID = -82;
constexpr int VERIFY_CERTIFICATE_INVALID = -83;
constexpr int VERIFY_TIMESTAMP_INVALID = -84;
constexpr int VERIFY_CONTENT_MISMATCH = -85;
constexpr int VERIFY_SIGNING_TIME_OUTSIDE_VALIDITY = -86;

// The card cannot hash as asked.
constexpr int CARD_ONLY_SHA256 = -88;
constexpr int CARD_HASH_NOT_SUPPORTED = -89;

constexpr int GENERAL = -500;

// PDF, TIFF and image side (ostrelapi::pdf::ResultCode).
constexpr int PDF_INVALID_ARGUMENT = -1001;     // empty path, bad option, hash not allowed
constexpr int PDF_SOURCE_NOT_READABLE = -1002;
constexpr int PDF_NOT_A_PDF = -1003;            // or qpdf cannot parse it
constexpr int PDF_DAMAGED = -1004;              // qpdf had to repair it
constexpr int PDF_HEADER_OFFSET = -1005;        // "%PDF-" is not at byte 0
constexpr int PDF_ENCRYPTED = -1006;
constexpr int PDF_CERTIFIED = -1007;            // DocMDP P=1 or a locked field forbids changes
constexpr int PDF_TARGET_NOT_WRITABLE = -1008;
constexpr int PDF_SIGNER_FAILED = -1009;        // the signing callback gave no CMS
constexpr int PDF_SIGNATURE_TOO_LARGE = -1010;  // the CMS does not fit the reserved space
constexpr int PDF_IMAGE_UNUSABLE = -1011;
constexpr int REMOTE_NO_PREPARATION = -1012;    // no or a foreign preparation record
constexpr int REMOTE_POSITION_MISMATCH = -1013;
constexpr int REMOTE_DIGEST_MISMATCH = -1014;   // the CMS covers another hash, or the file changed
constexpr int REMOTE_SIGNER_MISMATCH = -1015;   // the CMS signer is not the prepared certificate
constexpr int CMS_INVALID = -1016;
constexpr int TIFF_UNUSABLE = -1017;
constexpr int NO_EMBEDDED_SIGNATURE = -1018;
constexpr int EMBEDDED_SIGNATURE_INVALID = -1019;
constexpr int PDF_INTERNAL = -1020;
constexpr int VISIBLE_SIGNATURE_FAILED = -1022;  // the visible field cannot be placed

}  // namespace ErrorCode

// Severities of a status (CSignatureStatus::getSeverity).
namespace Severity {
constexpr int kSuccess = 0;
constexpr int kError = 3;
constexpr int kFatal = 4;  // the signing session cannot go on
}  // namespace Severity

// The built-in English text of `code`; the text of GENERAL for a code
// without one. The pointer is static.
const char* DefaultErrorText(int code);

// Severity of a failure with `code`: 0 for OK, 4 for the failures after
// which the signing session cannot go on (SESSION_NOT_OPEN, PIN_LOCKED),
// 3 for every other failure.
int DefaultSeverity(int code);

}  // namespace core
}  // namespace ostrelapi

#endif
