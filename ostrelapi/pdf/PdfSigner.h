// Embedded PDF signatures (PAdES, SubFilter ETSI.CAdES.detached), written
// as one incremental revision on top of the original bytes.
#ifndef OSTRELAPI_PDF_PDFSIGNER_H
#define OSTRELAPI_PDF_PDFSIGNER_H

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

#include "ostrelapi/core/StopToken.h"
#include "ostrelapi/pdf/PdfAppearance.h"
#include "ostrelapi/core/OutputTarget.h"
#include "ostrelapi/pdf/PdfErrors.h"
#include "ostrelapi/pdf/SignTypes.h"

namespace ostrelapi {
namespace pdf {

struct PdfSignOptions {
  int hashAlgo = kHashSha256;  // HashAlgo; SHA-256, SHA-384 or SHA-512 unless hashApproved
  // The caller judged hashAlgo suitable by its algorithm policy (any
  // HashAlgo is then accepted).
  bool hashApproved = false;
  std::string reason;          // UTF-8; empty: no /Reason
  std::string location;        // UTF-8; empty: no /Location
  std::string contactInfo;     // UTF-8; empty: no /ContactInfo
  std::string signerName;      // UTF-8; empty: no /Name
  std::time_t signingTime = 0;  // /M; 0: now
  // No further change allowed after this signature: a DocMDP certification
  // (P=1) when the document has no signature yet, otherwise a field lock
  // (/Lock with /P 1 and a FieldMDP reference) on the new field.
  bool lockAfterSign = false;
  // Bytes reserved for the CMS; 0: PdfSigner::DefaultReservedSize(). A CMS
  // that does not fit makes the local signer sign once more with room for it.
  std::size_t reservedSize = 0;
  std::string fieldName;  // empty: "Signature<n>" with the first free n
  PdfAppearance appearance;  // appearance.visible false: an invisible signature
  // When not empty, a DSS revision with these blobs follows the signature.
  ValidationData validation;
  // When set, called with the CMS once it is in place; the blobs it adds to
  // `data` join `validation`. A false result fails the signing with
  // kErrSignerFailed and `error`.
  std::function<bool(const Bytes& cms, ValidationData* data, std::string* error)> validationFor;
};

class PdfSigner {
 public:
  // The default CMS space in bytes (the /Contents gap holds twice as many
  // hex digits).
  static std::size_t DefaultReservedSize();

  // Signs `source` into `target` (they may be the same path). The engine
  // hashes the signed byte ranges and asks `signer` for the CMS. Refuses
  // encrypted, damaged or certified (DocMDP P=1) files, files whose header
  // is not at byte 0, and a visible field that cannot be placed (-1022).
  // `target` is written under a temporary name beside it and renamed into
  // place: after a failure it is untouched. `stop` is looked at before
  // each chunk of the source is read (kErrStopped). Thread-safe for
  // different files.
  static Result Sign(const std::string& source, const core::OutputTarget& target, const PdfSignOptions& options,
                     const CmsSignFunction& signer, const core::StopToken& stop);

  // Appends a DSS revision (certificates, OCSP responses, CRLs, and a VRI
  // entry for the newest signature) to `source`, written to `target` as
  // above. Existing DSS entries are kept; the blobs are added to them.
  // Refuses a document without signature (-1018) and the refusals of Sign
  // except a DocMDP certification, which permits validation data.
  static Result AppendValidationData(const std::string& source, const core::OutputTarget& target,
                                     const ValidationData& data, const core::StopToken& stop);
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
