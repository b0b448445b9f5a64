// Result codes of the PDF, TIFF and image engine (namespace ostrelapi::pdf).
//
// Every operation of the engine returns a Result: 0 on success, one of the
// negative codes below otherwise, with a message in English that names the
// file and the cause. Nothing is thrown across the engine's interface.
#ifndef OSTRELAPI_PDF_PDFERRORS_H
#define OSTRELAPI_PDF_PDFERRORS_H

#include <string>

namespace ostrelapi {
namespace pdf {

enum ResultCode : int {
  kOk = 0,
  kErrInvalidArgument = -1001,     // empty path, bad option value, hash algorithm not allowed
  kErrReadSource = -1002,          // the source cannot be opened or read
  kErrNotPdf = -1003,              // not a PDF, or qpdf cannot parse it
  kErrDamaged = -1004,             // qpdf reported warnings: damaged or reconstructed file
  kErrHeaderOffset = -1005,        // "%PDF-" is not at byte 0
  kErrEncrypted = -1006,           // encrypted PDFs are not signed
  kErrCertified = -1007,           // DocMDP P=1 or a locked signature field forbids changes
  kErrWriteTarget = -1008,         // temporary file, write, fsync or rename failed
  kErrSignerFailed = -1009,        // the signing callback failed or returned no CMS
  kErrSignatureTooLarge = -1010,   // the CMS does not fit the reserved space
  kErrImage = -1011,               // image missing, unreadable or of an unsupported kind
  kErrRemoteState = -1012,         // no or a foreign preparation record for the work file
  kErrRemotePosition = -1013,      // position or reserved size differ from the preparation
  kErrRemoteDigest = -1014,        // the CMS covers another hash, or the work file changed
  kErrRemoteSigner = -1015,        // the CMS signer is not the prepared certificate
  kErrCmsInvalid = -1016,          // the CMS cannot be parsed or its signature is wrong
  kErrTiff = -1017,                // not a TIFF, or a TIFF structure the engine refuses
  kErrNoSignature = -1018,         // verification found no signature
  kErrVerifyFailed = -1019,        // verification: at least one signature is not valid
  kErrInternal = -1020,            // unexpected failure (a bug, or out of memory)
  kErrFieldPlacement = -1022,      // the visible signature field cannot be placed
};

struct Result {
  int code = kErrInternal;
  std::string message;

  bool ok() const { return code == kOk; }
  static Result Ok() { return Result{kOk, std::string()}; }
  static Result Error(int c, const std::string& m) { return Result{c, m}; }
};

// A short fixed English text for a code ("unknown error" for others).
const char* ResultCodeText(int code);

}  // namespace pdf
}  // namespace ostrelapi

#endif
