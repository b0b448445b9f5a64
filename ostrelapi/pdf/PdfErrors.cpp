/*
 * Turns the engine's numeric result codes into short English phrases. The phrases name the kind of
 * failure only; the file and the cause stand in the message of a Result.
 */
#include "ostrelapi/pdf/PdfErrors.h"

namespace ostrelapi {
namespace pdf {

// Takes a plain int, so a number outside ResultCode is accepted too and ends at the default
// phrase. The texts are string literals: the pointer stays valid for the whole run and the caller
// must not free it. A new code needs its own case here, since the default hides its absence from
// the compiler.
const char* ResultCodeText(int code) {
  switch (code) {
    case kOk: return "success";
    case kErrInvalidArgument: return "invalid argument";
    case kErrReadSource: return "source cannot be read";
    case kErrNotPdf: return "not a readable PDF";
    case kErrDamaged: return "damaged PDF";
    case kErrHeaderOffset: return "PDF header not at the start of the file";
    case kErrEncrypted: return "encrypted PDF";
    case kErrCertified: return "document does not permit changes";
    case kErrWriteTarget: return "target cannot be written";
    case kErrSignerFailed: return "signature could not be created";
    case kErrSignatureTooLarge: return "signature larger than the reserved space";
    case kErrImage: return "image cannot be used";
    case kErrRemoteState: return "no matching preparation";
    case kErrRemotePosition: return "wrong signature position or size";
    case kErrRemoteDigest: return "signature covers another hash";
    case kErrRemoteSigner: return "signature by another certificate";
    case kErrCmsInvalid: return "invalid CMS signature";
    case kErrTiff: return "TIFF cannot be used";
    case kErrNoSignature: return "no signature found";
    case kErrVerifyFailed: return "signature not valid";
    case kErrInternal: return "internal error";
    case kErrFieldPlacement: return "visible signature field cannot be placed";
    default: return "unknown error";
  }
}

}  // namespace pdf
}  // namespace ostrelapi
