/*
 * Signs a PDF by appending one incremental revision to an unchanged copy of the source, or appends
 * just a validation data revision. Signing builds the revision with an empty gap, copies and
 * hashes the source into a temporary output, hashes the revision around the gap, has the caller's
 * function make the CMS over that digest and fills the gap with it. The revision is written after
 * the fill, validation data follows, and CommitOutput puts the result in place last, so an earlier
 * return leaves the target alone. The public methods turn qpdf exceptions into results.
 */
#include "ostrelapi/pdf/PdfSigner.h"

#include <log4cxx/logger.h>

#include <vector>

#include "ostrelapi/core/Limits.h"
#include "ostrelapi/pdf/OutputFile.h"
#include "ostrelapi/pdf/DssRevision.h"
#include "ostrelapi/pdf/HashUtil.h"
#include "ostrelapi/pdf/PdfDocument.h"
#include "ostrelapi/pdf/SignatureRevision.h"

namespace ostrelapi {
namespace pdf {

namespace {

log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("ostrelapi.PdfSigner");
  return logger;
}

Result Logged(const char* operation, const Result& r) {
  if (!r.ok()) LOG4CXX_DEBUG(Logger(), operation << " failed (" << r.code << "): " << r.message);
  return r;
}

Result SignImpl(const std::string& source, const core::OutputTarget& target, const PdfSignOptions& o,
                const CmsSignFunction& signer, const core::StopToken& stop) {
  if (source.empty() || target.empty())
    return Result::Error(kErrInvalidArgument, "source and target paths are required");
  if (!o.hashApproved && !HashAlgoAllowedForSigning(o.hashAlgo))
    return Result::Error(kErrInvalidArgument, std::string("hash algorithm ") +
                                                  HashAlgoName(o.hashAlgo) +
                                                  " is not allowed for new signatures");
  if (!signer) return Result::Error(kErrInvalidArgument, "no signing function given");
  std::size_t reserved = o.reservedSize != 0 ? o.reservedSize : PdfSigner::DefaultReservedSize();
  if (reserved > ostrelapi::Limits::kMaxPdfReservedBytes)
    return Result::Error(kErrInvalidArgument, "reserved signature size too large");

  PdfDocument doc;
  Result r = doc.Open(source, stop);
  if (!r.ok()) return r;
  SignatureRevision rev;
  r = BuildSignatureRevision(doc, o, reserved, std::string(), &rev);
  if (!r.ok()) return r;

  OutputFile out(target);
  r = OpenOutput(out);
  if (!r.ok()) return r;
  // Holds the hash state after the source bytes; the loop below copies it, so a second round need
  // not read the source again.
  MdCtxPtr original = NewDigest(o.hashAlgo);
  if (!original) return Result::Error(kErrInternal, "digest not available");
  // The original bytes are hashed on their way into the output.
  if (!out.CopyFrom(doc.fd(), 0, doc.fileLength(), stop, DigestChunks(original.get())))
    return Result::Error(kErrWriteTarget, "cannot copy " + source + " to " + out.tempPath());

  Bytes cms;
  // Runs at most twice: the second round comes when the first CMS outgrows the gap, so the signing
  // function must bear being called again with another digest.
  for (int attempt = 0;; ++attempt) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_MD_CTX_copy_ex(ctx.get(), original.get()) != 1)
      return Result::Error(kErrInternal, "digest copy failed");
    // Leaves out the gap itself, as its content is the CMS that covers this digest. These are the
    // byte ranges a verifier hashes.
    EVP_DigestUpdate(ctx.get(), rev.bytes.data(), rev.headLength());
    EVP_DigestUpdate(ctx.get(), rev.bytes.data() + rev.tailOffset(), rev.bytes.size() - rev.tailOffset());
    Bytes digest = FinishDigest(ctx.get());
    std::string error;
    cms.clear();
    if (!signer(digest, o.hashAlgo, &cms, &error) || cms.empty())
      return Result::Error(kErrSignerFailed,
                           "the signature could not be created" + (error.empty() ? "" : ": " + error));
    if (rev.Fill(cms)) break;
    // One more round with room for the CMS as it came (a time stamp or a
    // long chain can outgrow the estimate).
    std::size_t needed = (cms.size() + 2048 + 1023) / 1024 * 1024;
    // The size is rounded up to a multiple of 1024 with at least 2048 bytes to spare: a CMS of
    // 20000 bytes gives 22528. A second misfit ends in an error instead of asking the signer
    // endlessly.
    if (attempt > 0 || needed > ostrelapi::Limits::kMaxPdfReservedBytes)
      return Result::Error(kErrSignatureTooLarge, "the signature (" + std::to_string(cms.size()) +
                                                      " bytes) does not fit the reserved space");
    LOG4CXX_DEBUG(Logger(), "CMS of " << cms.size() << " bytes exceeds " << reserved
                                      << " reserved bytes; signing again with " << needed);
    reserved = needed;
    // A new gap size shifts what follows it and changes /ByteRange, so the revision is built
    // afresh and the old digest is void.
    rev = SignatureRevision();
    r = BuildSignatureRevision(doc, o, reserved, std::string(), &rev);
    if (!r.ok()) return r;
  }
  if (!out.Append(rev.bytes)) return Result::Error(kErrWriteTarget, "cannot write " + out.tempPath());
  ValidationData validation = o.validation;
  // Called with the CMS that was finally placed, so a discarded first CMS never reaches it. It
  // adds to a copy, as the options are const.
  if (o.validationFor) {
    std::string error;
    if (!o.validationFor(cms, &validation, &error))
      return Result::Error(kErrSignerFailed, "no validation data" + (error.empty() ? "" : ": " + error));
  }
  if (!validation.empty()) {
    // Goes into the same temporary output before the commit, so the target never shows the
    // signature without its validation data.
    r = AppendDssRevision(out, validation, stop);
    if (!r.ok()) return r;
  }
  return CommitOutput(out);
}

}  // namespace

std::size_t PdfSigner::DefaultReservedSize() { return 16384; }

Result PdfSigner::Sign(const std::string& source, const core::OutputTarget& target, const PdfSignOptions& options,
                       const CmsSignFunction& signer, const core::StopToken& stop) {
  LOG4CXX_DEBUG(Logger(), "entering PdfSigner::Sign");
  try {
    return Logged("PdfSigner::Sign",
                  StoppedOr(SignImpl(source, target, options, signer, stop), stop, source));
  } catch (std::exception& e) {
    return Logged("PdfSigner::Sign", StoppedOr(QpdfFailure(e, source), stop, source));
  }
}

Result PdfSigner::AppendValidationData(const std::string& source, const core::OutputTarget& target,
                                       const ValidationData& data, const core::StopToken& stop) {
  LOG4CXX_DEBUG(Logger(), "entering PdfSigner::AppendValidationData");
  const char* const operation = "PdfSigner::AppendValidationData";
  try {
    if (source.empty() || target.empty())
      return Result::Error(kErrInvalidArgument, "source and target paths are required");
    PdfDocument doc;
    Result r = doc.Open(source, stop);
    if (!r.ok()) return Logged(operation, StoppedOr(r, stop, source));
    std::string bytes;
    // Built before the output is opened, so a refusal here has no output to discard.
    r = BuildDssRevision(doc, data, &bytes);
    if (!r.ok()) return Logged(operation, StoppedOr(r, stop, source));
    OutputFile out(target);
    r = OpenOutput(out);
    if (!r.ok()) return r;
    if (!out.CopyFrom(doc.fd(), 0, doc.fileLength(), stop) || !out.Append(bytes))
      return StoppedOr(Result::Error(kErrWriteTarget, "cannot write " + out.tempPath()), stop, source);
    return Logged(operation, CommitOutput(out));
  } catch (std::exception& e) {
    return Logged(operation, StoppedOr(QpdfFailure(e, source), stop, source));
  }
}

}  // namespace pdf
}  // namespace ostrelapi
