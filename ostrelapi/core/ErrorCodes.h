// The document API's error codes, their built-in English texts and their
// severities. 0 is success; every failure is negative.
//
// Ranges: -1 to -99 this library's core (devices, sessions, signing, time
// stamps, verification); -500 the general failure; -1000 to -1099 the PDF
// and TIFF side. The texts here are the fallback wording: a provider with an
// attached error-code resolver takes the resolver's text for a code first.
#ifndef OSTRELAPI_CORE_ERRORCODES_H
#define OSTRELAPI_CORE_ERRORCODES_H

#include <vector>

namespace ostrelapi {
namespace core {
namespace ErrorCode {

constexpr int OK = 0;

// Calls and arguments.
constexpr int INVALID_ARGUMENT = -1;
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

// PDF side.
constexpr int VISIBLE_SIGNATURE_FAILED = -1022;

}  // namespace ErrorCode

// The built-in English text of `code`; the text of GENERAL for a code
// without one. The pointer is static.
const char* DefaultErrorText(int code);

// Every code that has a built-in text, in ascending order of magnitude
// (for checking that a text catalogue covers them all).
std::vector<int> KnownErrorCodes();

// Severity of a failure with `code`: 0 for OK, 4 for the failures after
// which the signing session cannot go on (SESSION_NOT_OPEN, PIN_LOCKED),
// 3 for every other failure.
int DefaultSeverity(int code);

}  // namespace core
}  // namespace ostrelapi

#endif
