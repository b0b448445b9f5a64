/*
 * Supplies the built-in English text and the severity for a status code. The texts sit in one
 * constant table that is searched from the top, while the severity is decided by comparisons alone
 * and does not consult the table. Both functions accept any int, so a code without an entry still
 * gets a text and a severity. No state changes between calls, and the functions can be called in
 * any order.
 */
#include "ostrelapi/core/ErrorCodes.h"

namespace ostrelapi {
namespace core {

namespace {

// One row of the text table. Rows are found by code and not by position, so they can be reordered
// freely as long as each code appears once; of two rows with the same code only the first would be
// found.
struct Entry {
  int code;
  // Points to a string literal, which lives as long as the program. DefaultErrorText hands out
  // this very pointer, so its callers must not free it.
  const char* text;
};

// Kept in one table so that the resource catalogues can be checked against it.
const Entry kTexts[] = {
    {ErrorCode::OK, "OK"},
    {ErrorCode::INVALID_ARGUMENT, "Invalid argument."},
    {ErrorCode::STOPPED, "Stopped before the end; the document is left as it was."},
    {ErrorCode::SOURCE_NOT_READABLE, "The document cannot be read."},
    {ErrorCode::TARGET_NOT_WRITABLE, "The output file cannot be written."},
    {ErrorCode::NO_CERTIFICATE, "No signing certificate was given."},
    {ErrorCode::SESSION_NOT_OPEN, "The signing session is not open."},
    {ErrorCode::SESSION_CERT_MISMATCH, "The certificate does not belong to the signing session."},
    {ErrorCode::DEVICE_NOT_CONFIGURED, "The signature device is not configured."},
    {ErrorCode::PKCS12_NOT_READABLE, "The PKCS#12 file cannot be read."},
    {ErrorCode::MODULE_NOT_LOADED, "The PKCS#11 module cannot be loaded."},
    {ErrorCode::TOKEN_NOT_FOUND, "No smart card was found."},
    {ErrorCode::CARD_COMMUNICATION_LOST, "The communication with the smart card was lost."},
    {ErrorCode::KEY_NOT_FOUND, "The private key of the certificate was not found."},
    {ErrorCode::PIN_INCORRECT, "The PIN or password is wrong."},
    {ErrorCode::PIN_LOCKED, "The PIN of the smart card is locked."},
    {ErrorCode::PIN_REJECTED_BEFORE,
     "This PIN was rejected by the smart card before and is not presented again."},
    {ErrorCode::PIN_REQUIRED, "The smart card needs a PIN."},
    {ErrorCode::CHAIN_NOT_BUILT, "The certificate chain cannot be built."},
    {ErrorCode::HASH_UNKNOWN, "Unknown hash algorithm."},
    {ErrorCode::HASH_NOT_SUITABLE, "The hash algorithm is not suitable for new signatures."},
    {ErrorCode::DIGEST_LENGTH_MISMATCH, "The length of the digest does not match the hash algorithm."},
    {ErrorCode::PADDING_NOT_SUPPORTED, "The signature padding is not supported."},
    {ErrorCode::SIGNING_FAILED, "The signature could not be computed."},
    {ErrorCode::SIGNATURE_KIND_NOT_AVAILABLE, "This kind of signature is not available."},
    {ErrorCode::TSA_URL_MISSING, "No time-stamp server is configured."},
    {ErrorCode::TSA_NOT_REACHABLE, "The time-stamp server cannot be reached."},
    {ErrorCode::TSA_HTTP_ERROR, "The time-stamp server answered with an HTTP error."},
    {ErrorCode::TSA_RESPONSE_INVALID, "The answer of the time-stamp server is invalid."},
    {ErrorCode::TSA_REJECTED, "The time-stamp server rejected the request."},
    {ErrorCode::TSA_RESPONSE_MISMATCH, "The time stamp does not match the request."},
    {ErrorCode::VALIDATION_DATA_UNAVAILABLE,
     "No OCSP response or revocation list could be obtained for the validation data."},
    {ErrorCode::CERTIFICATE_REVOKED, "The certificate has been revoked."},
    {ErrorCode::VERIFY_INPUT_NOT_READABLE, "The signature or the document cannot be read."},
    {ErrorCode::VERIFY_NOT_A_SIGNATURE, "The file is not a signature or time stamp."},
    {ErrorCode::VERIFY_SIGNATURE_INVALID, "The signature does not match the document."},
    {ErrorCode::VERIFY_CERTIFICATE_INVALID, "The signer's certificate cannot be verified."},
    {ErrorCode::VERIFY_TIMESTAMP_INVALID, "The time stamp is invalid."},
    {ErrorCode::VERIFY_CONTENT_MISMATCH, "The signed content differs from the document."},
    {ErrorCode::VERIFY_SIGNING_TIME_OUTSIDE_VALIDITY,
     "The signing time lies outside the validity of the signer's certificate."},
    {ErrorCode::CARD_ONLY_SHA256, "The smart card only supports SHA-256 for the hash."},
    {ErrorCode::CARD_HASH_NOT_SUPPORTED, "The smart card does not support the selected hash algorithm."},
    {ErrorCode::GENERAL, "General error!"},
    {ErrorCode::PDF_INVALID_ARGUMENT, "The PDF operation was given an invalid argument."},
    {ErrorCode::PDF_SOURCE_NOT_READABLE, "The input file cannot be opened or read."},
    {ErrorCode::PDF_NOT_A_PDF, "The file is not a readable PDF document."},
    {ErrorCode::PDF_DAMAGED, "The PDF document is damaged."},
    {ErrorCode::PDF_HEADER_OFFSET, "The PDF header is not at the start of the file."},
    {ErrorCode::PDF_ENCRYPTED, "The PDF document is encrypted."},
    {ErrorCode::PDF_CERTIFIED, "The document permits no further changes or signatures."},
    {ErrorCode::PDF_TARGET_NOT_WRITABLE, "The signed document cannot be written."},
    {ErrorCode::PDF_SIGNER_FAILED, "The signature for the document could not be created."},
    {ErrorCode::PDF_SIGNATURE_TOO_LARGE, "The signature is larger than the space reserved for it."},
    {ErrorCode::PDF_IMAGE_UNUSABLE, "The image cannot be read or is of an unsupported kind."},
    {ErrorCode::REMOTE_NO_PREPARATION, "No matching preparation for the remote signature was found."},
    {ErrorCode::REMOTE_POSITION_MISMATCH,
     "The position or size of the remote signature differs from the preparation."},
    {ErrorCode::REMOTE_DIGEST_MISMATCH, "The remote signature does not cover the prepared document."},
    {ErrorCode::REMOTE_SIGNER_MISMATCH,
     "The remote signature was made with another certificate than the prepared one."},
    {ErrorCode::CMS_INVALID, "The signature data is not a valid CMS signature."},
    {ErrorCode::TIFF_UNUSABLE, "The TIFF image cannot be read or is of an unsupported kind."},
    {ErrorCode::NO_EMBEDDED_SIGNATURE, "The document contains no signature."},
    {ErrorCode::EMBEDDED_SIGNATURE_INVALID, "At least one signature of the document is not valid."},
    {ErrorCode::PDF_INTERNAL, "Internal error of the document processing."},
    {ErrorCode::VISIBLE_SIGNATURE_FAILED, "Visible signature failed (unknown page layout)."},
};

}  // namespace

// Walks the table and returns the text of the first row with an equal code: -27 gives "The PIN of
// the smart card is locked.", while -87, which has no row, ends up with "General error!".
const char* DefaultErrorText(int code) {
  for (const Entry& e : kTexts)
    if (e.code == code) return e.text;
  // The second call finds the row of GENERAL and returns, so the recursion goes one level deep.
  // This holds only while kTexts keeps a row for GENERAL: without it the call would repeat itself
  // with the same argument and not end.
  return DefaultErrorText(ErrorCode::GENERAL);
}

// Tests success first, then the two fatal codes, and lets the rest fall through: 0 gives 0, -13
// and -27 give 4, -26 gives 3. Whether the code has a text plays no part, so -87 gives 3 as well.
int DefaultSeverity(int code) {
  if (code == ErrorCode::OK) return Severity::kSuccess;
  // A further code that ends the session has to be added to this condition, otherwise it is
  // reported as kError.
  if (code == ErrorCode::SESSION_NOT_OPEN || code == ErrorCode::PIN_LOCKED) return Severity::kFatal;
  // Positive and unknown codes arrive here too: 7 gives 3, so an unexpected value counts as a
  // failure and not as success.
  return Severity::kError;
}

}  // namespace core
}  // namespace ostrelapi
