// Two-step PDF signatures for remote signing services.
//
// Prepare writes the final PDF with its signature gap cut out (the "work
// file"): the hash of the whole work file is the digest the signature must
// cover. The CMS made elsewhere over that digest is put back into the gap
// by Complete, which checks it first.
//
// Alongside the work file, in the same folder, Prepare writes a
// preparation record "<work file>.sigprep" (hash algorithm, digest,
// signer certificate or "signer unknown", position, reserved size);
// Complete reads it, refuses anything that does not match it and removes
// it after success.
//
// A service that names its signer only with the signature is prepared for
// without a certificate ("signer unknown"): Complete then demands that the
// CMS carries its signer's certificate and verifies with it. A signer
// certificate the service reported must be the one that signed, known or
// not.
#ifndef OSTRELAPI_PDF_PDFREMOTESIGNER_H
#define OSTRELAPI_PDF_PDFREMOTESIGNER_H

#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <string>

#include "ostrelapi/core/OutputTarget.h"
#include "ostrelapi/pdf/PdfErrors.h"
#include "ostrelapi/pdf/PdfSigner.h"
#include "ostrelapi/pdf/SignTypes.h"

namespace ostrelapi {
namespace pdf {

struct RemotePreparation {
  std::uint32_t position = 0;   // offset in the work file where the gap belongs
  std::uint32_t reservedSize = 0;  // CMS bytes the gap holds
  int hashAlgo = kHashSha256;
  Bytes digest;             // hash of the whole work file
  Bytes signerCertificate;  // DER of the certificate that must sign; empty: unknown
};

// What a completion puts into the work file.
struct RemoteCompletion {
  Bytes cms;  // DER
  // The signer certificate the service reported with the signature (DER;
  // empty: none); it must be the signer's.
  Bytes reportedSigner;
  // Written as a /DSS revision in the same rewrite (empty: none).
  ValidationData validation;
  // Called once the CMS passed its checks, with the signer's certificate
  // and the CMS: may change the validation data before it is written; an
  // error fails the completion.
  std::function<Result(X509* signer, const Bytes& cms, ValidationData* validation)> checkValidation;
};

class PdfRemoteSigner {
 public:
  // The record's path for a work file.
  static std::string RecordPath(const std::string& workPath);

  // The work file and its record are made, read, replaced and removed
  // only relative to the work target's folder, never following a link (a
  // held folder swapped for a link at its path is not written through).
  //
  // Writes the prepared work file and its record. `signerCertificate` is
  // the DER certificate that will sign (its common name becomes /Name when
  // options.signerName is empty), or empty when the signer is not known
  // yet (then only options.signerName gives a /Name); `reservedSize` of 0
  // takes the default.
  // options.validation and validationFor are ignored (validation data is
  // appended after completion). `out`, when given, receives the
  // preparation; on failure neither the work file nor the record is written.
  // Every operation here looks at `stop` before each chunk it reads
  // (kErrStopped, and nothing changed).
  static Result Prepare(const std::string& source, const core::OutputTarget& work,
                        const PdfSignOptions& options, const Bytes& signerCertificate,
                        std::uint32_t reservedSize, RemotePreparation* out, const core::StopToken& stop);

  // Completes the work file in place with the completion's CMS (and its
  // validation data, in the same rewrite), after checking: the record
  // exists and names this position and reserved size; the work file still
  // hashes to the prepared digest; the CMS fits the reserved size, is a
  // SignedData with one signer whose digest algorithm and messageDigest
  // are the prepared ones, whose signer certificate is the prepared one
  // (signer unknown: is carried by the CMS) and the reported one when one
  // was reported, and whose signature over the signed attributes verifies.
  // Any failure leaves the work file and the record unchanged.
  static Result Complete(const core::OutputTarget& work, const RemoteCompletion& completion,
                         std::uint32_t reservedSize, std::uint32_t position, const core::StopToken& stop);
  // The same for a bare CMS.
  static Result Complete(const core::OutputTarget& work, const Bytes& cms, std::uint32_t reservedSize,
                         std::uint32_t position, const core::StopToken& stop);

  // The same checks against a preparation the caller kept; no record is
  // read or removed.
  static Result Complete(const core::OutputTarget& work, const Bytes& cms,
                         const RemotePreparation& preparation, const core::StopToken& stop);
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
