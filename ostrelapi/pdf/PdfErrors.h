// Result codes of the PDF, TIFF and image engine (namespace ostrelapi::pdf).
//
// Every operation of the engine returns a Result: 0 on success, one of the
// negative codes below otherwise, with a message in English that names the
// file and the cause. Nothing is thrown across the engine's interface.
#ifndef OSTRELAPI_PDF_PDFERRORS_H
#define OSTRELAPI_PDF_PDFERRORS_H

#include <string>

#include "ostrelapi/core/ErrorCodes.h"
#include "ostrelapi/core/StopToken.h"

namespace ostrelapi {
namespace pdf {

// The numbers are the library's error codes (core/ErrorCodes.h), so that a
// result code passes to a CSignatureStatus unchanged.
enum ResultCode : int {
  kOk = core::ErrorCode::OK,
  kErrStopped = core::ErrorCode::STOPPED,                       // the caller's stop ended it
  kErrInvalidArgument = core::ErrorCode::PDF_INVALID_ARGUMENT,  // empty path, bad option, hash not allowed
  kErrReadSource = core::ErrorCode::PDF_SOURCE_NOT_READABLE,    // the source cannot be opened or read
  kErrNotPdf = core::ErrorCode::PDF_NOT_A_PDF,                  // not a PDF, or qpdf cannot parse it
  kErrDamaged = core::ErrorCode::PDF_DAMAGED,                   // qpdf reported warnings
  kErrHeaderOffset = core::ErrorCode::PDF_HEADER_OFFSET,        // "%PDF-" is not at byte 0
  kErrEncrypted = core::ErrorCode::PDF_ENCRYPTED,               // encrypted PDFs are not signed
  kErrCertified = core::ErrorCode::PDF_CERTIFIED,               // DocMDP P=1 or a locked field
  kErrWriteTarget = core::ErrorCode::PDF_TARGET_NOT_WRITABLE,   // temporary file, write, fsync or rename
  kErrSignerFailed = core::ErrorCode::PDF_SIGNER_FAILED,        // the signing callback returned no CMS
  kErrSignatureTooLarge = core::ErrorCode::PDF_SIGNATURE_TOO_LARGE,  // the CMS does not fit
  kErrImage = core::ErrorCode::PDF_IMAGE_UNUSABLE,                   // image missing, unreadable, unsupported
  kErrRemoteState = core::ErrorCode::REMOTE_NO_PREPARATION,          // no or a foreign preparation record
  kErrRemotePosition = core::ErrorCode::REMOTE_POSITION_MISMATCH,    // position or size differ
  kErrRemoteDigest = core::ErrorCode::REMOTE_DIGEST_MISMATCH,        // another hash, or the work file changed
  kErrRemoteSigner = core::ErrorCode::REMOTE_SIGNER_MISMATCH,        // not the prepared certificate
  kErrCmsInvalid = core::ErrorCode::CMS_INVALID,                     // unparsable CMS or wrong signature
  kErrTiff = core::ErrorCode::TIFF_UNUSABLE,                         // not a TIFF, or a structure refused
  kErrNoSignature = core::ErrorCode::NO_EMBEDDED_SIGNATURE,          // verification found no signature
  kErrVerifyFailed = core::ErrorCode::EMBEDDED_SIGNATURE_INVALID,    // at least one signature not valid
  kErrInternal = core::ErrorCode::PDF_INTERNAL,                      // a bug, or out of memory
  kErrFieldPlacement = core::ErrorCode::VISIBLE_SIGNATURE_FAILED,    // the visible field cannot be placed
};

struct Result {
  int code = kErrInternal;
  std::string message;

  bool ok() const { return code == kOk; }
  static Result Ok() { return Result{kOk, std::string()}; }
  static Result Error(int c, const std::string& m) { return Result{c, m}; }
};

// A failure that came while `stop` reads stopped is the stop's (kErrStopped,
// naming `path`): the operation was cut short, nothing is wrong with the
// file. Any other result as it is.
inline Result StoppedOr(const Result& r, const core::StopToken& stop, const std::string& path) {
  if (r.ok() || r.code == kErrStopped || !stop.stopped()) return r;
  return Result::Error(kErrStopped, path + ": stopped");
}

}  // namespace pdf
}  // namespace ostrelapi

#endif
