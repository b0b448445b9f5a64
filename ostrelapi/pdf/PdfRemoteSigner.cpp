/*
 * Signs a PDF in two steps, for a signature computed elsewhere. Prepare writes a work file, which
 * is the source plus a signature revision whose /Contents value is left out, and beside it a text
 * record of digest, position, reserved size, hash algorithm and signer. Complete checks the work
 * file, the position and the CMS against that preparation, then writes the file anew with the gap
 * filled. Between the two steps the work file must stay byte for byte the same, since its whole
 * content is what the signature covers.
 */
#include "ostrelapi/pdf/PdfRemoteSigner.h"

#include <fcntl.h>
#include <log4cxx/logger.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "ostrelapi/core/HelperFileOps.h"
#include "ostrelapi/core/Limits.h"
#include "ostrelapi/pdf/CmsSignature.h"
#include "ostrelapi/pdf/DssRevision.h"
#include "ostrelapi/pdf/HashUtil.h"
#include "ostrelapi/pdf/OutputFile.h"
#include "ostrelapi/pdf/PdfDocument.h"
#include "ostrelapi/pdf/SignatureRevision.h"

namespace ostrelapi {
namespace pdf {

namespace {

// The function-local static fetches the logger at the first call, so nothing depends on the order
// in which globals are initialised.
log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("ostrelapi.PdfRemoteSigner");
  return logger;
}

// First line of each record, compared as a whole when read back: a change to this text makes
// records already on disk unreadable.
const char kRecordMagic[] = "ostrelapi-pdf-preparation 1";
// The record's line in place of the certificate when the signer is not
// known at preparation.
const char kSignerUnknown[] = "signer unknown";

using X509Ptr = core::ossl::Ptr<X509>;

// d2i_X509 moves p past what it parsed, so p short of the end means extra bytes after the
// certificate. Those are refused like unparsable data, with a null pointer.
X509Ptr ParseCertificate(const Bytes& der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (cert && p != der.data() + der.size()) cert.reset();
  return cert;
}

std::string CommonName(X509* cert) {
  SignatureReport r;
  CmsSignature::Describe(cert, &r);
  return r.signerCommonName;
}

const char kRecordSuffix[] = ".sigprep";

// Writes one "key value" pair per line, with binary values as hex so that no value can contain a
// line break. ReadRecord must know each key it needs by the same spelling. The record takes its
// final name only at CommitOutput, so a failed write returns before that.
Result WriteRecord(const core::OutputTarget& target, const RemotePreparation& p, std::uint64_t workLength) {
  std::ostringstream s;
  s << kRecordMagic << "\n"
    << "hash " << p.hashAlgo << "\n"
    << "position " << p.position << "\n"
    << "reserved " << p.reservedSize << "\n"
    << "length " << workLength << "\n"
    << "digest " << HexUpper(p.digest) << "\n";
  if (p.signerCertificate.empty())
    s << kSignerUnknown << "\n";
  else
    s << "certificate " << HexUpper(p.signerCertificate) << "\n";
  OutputFile out(target);
  Result r = OpenOutput(out);
  if (!r.ok()) return r;
  if (!out.Append(s.str())) return Result::Error(kErrWriteTarget, "cannot write " + out.tempPath());
  return CommitOutput(out);
}

// Opens a file of the target's folder for reading, no link followed: a
// descriptor, or -1 with errno.
int OpenIn(const core::OutputTarget& target) {
  // Sets errno by hand because callers build their message from strerror(errno) after a -1.
  if (target.empty()) {
    errno = ENOENT;
    return -1;
  }
  // The name is resolved against the folder's descriptor, so a folder renamed in the meantime does
  // not matter. O_NOFOLLOW makes the open fail when the name itself is a symbolic link.
  return openat(target.folder(), target.name().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

// Reads the record back and demands that each required entry was seen with a usable value. Lines
// without a space or with an unknown key are passed over, and of a repeated key the last usable
// value counts. On failure `p` may be partly filled.
Result ReadRecord(const core::OutputTarget& target, RemotePreparation* p) {
  const std::string& path = target.path();
  std::string text;
  {
    const int fd = OpenIn(target);
    if (fd < 0)
      return Result::Error(kErrRemoteState, "no preparation record " + path + ": " + std::strerror(errno));
    struct stat st;
    std::string error;
    // The type is checked before reading, so a folder or device under this name is refused, and
    // the size limit bounds how much is taken into memory.
    const bool read = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      core::helperio::ReadSmallFd(fd, ostrelapi::Limits::kMaxSmallFileBytes, text, &error);
    close(fd);
    if (!read) return Result::Error(kErrRemoteState, "cannot read the preparation record " + path +
                                                         (error.empty() ? std::string() : ": " + error));
  }
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kRecordMagic)
    return Result::Error(kErrRemoteState, path + " is no preparation record");
  // One bit per required entry: hash 1, position 2, reserved 4, digest 8, signer 16. Together they
  // give 31; a record lacking its digest ends at 23 and is refused as incomplete.
  int seen = 0;
  while (std::getline(in, line)) {
    // Compared as a whole line before the split at the space, which would otherwise yield the key
    // "signer". An unknown signer sets the same bit as a certificate, since either one settles the
    // question.
    if (line == kSignerUnknown) {
      p->signerCertificate.clear();
      seen |= 16;
      continue;
    }
    std::string::size_type sp = line.find(' ');
    if (sp == std::string::npos) continue;
    std::string key = line.substr(0, sp), value = line.substr(sp + 1);
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // make a good number look bad.
    errno = 0;
    unsigned long long n = std::strtoull(value.c_str(), &end, 10);
    // Demands at least one digit and nothing after the number: "12" passes, while an empty value
    // and "12x" do not. A value that fails sets no bit and so surfaces as an incomplete record.
    bool number = errno == 0 && end != value.c_str() && *end == '\0';
    if (key == "hash" && number) {
      p->hashAlgo = static_cast<int>(n);
      seen |= 1;
    } else if (key == "position" && number && n <= 0xffffffffull) {
      p->position = static_cast<std::uint32_t>(n);
      seen |= 2;
    } else if (key == "reserved" && number && n <= 0xffffffffull) {
      p->reservedSize = static_cast<std::uint32_t>(n);
      seen |= 4;
    } else if (key == "digest" && core::ossl::FromHex(value, &p->digest)) {
      seen |= 8;
    } else if (key == "certificate" && core::ossl::FromHex(value, &p->signerCertificate) &&
               !p->signerCertificate.empty()) {
      seen |= 16;
    }
  }
  if (seen != 31) return Result::Error(kErrRemoteState, path + " is incomplete");
  return Result::Ok();
}

void RemoveIn(const core::OutputTarget& target) {
  if (!target.empty()) unlinkat(target.folder(), target.name().c_str(), 0);
}

// Reads up to `n` bytes ending at `end`.
std::string ReadBefore(int fd, std::uint64_t end, std::size_t n) {
  // Clamps at the start of the file: end 5000 with n 256 reads from 4744, end 100 reads the 100
  // bytes from 0. A read error gives an empty string, which the caller's position check then
  // rejects.
  std::uint64_t start = end > n ? end - n : 0;
  std::string s(static_cast<std::size_t>(end - start), '\0');
  ssize_t got = pread(fd, &s[0], s.size(), static_cast<off_t>(start));
  if (got < 0) return std::string();
  s.resize(static_cast<std::size_t>(got));
  return s;
}

// Validates the arguments, builds the signature revision in memory, then copies and hashes in one
// pass. Both output files are committed at the end, so an earlier failure returns before either
// gets its final name.
Result PrepareImpl(const std::string& source, const core::OutputTarget& workTarget, const PdfSignOptions& o,
                   const Bytes& signerCertificate, std::uint32_t reservedSize, RemotePreparation* out,
                   const core::StopToken& stop) {
  if (source.empty() || workTarget.empty())
    return Result::Error(kErrInvalidArgument, "source and work paths are required");
  // hashApproved means the caller has already decided on the algorithm; the engine's own list is
  // then not consulted.
  if (!o.hashApproved && !HashAlgoAllowedForSigning(o.hashAlgo))
    return Result::Error(kErrInvalidArgument, std::string("hash algorithm ") + HashAlgoName(o.hashAlgo) +
                                                  " is not allowed for new signatures");
  X509Ptr cert;
  if (!signerCertificate.empty()) {
    cert = ParseCertificate(signerCertificate);
    if (!cert) return Result::Error(kErrInvalidArgument, "the signer certificate cannot be parsed");
  }
  // Zero asks for the default size. The size counts CMS bytes; in the file each takes two hex
  // digits.
  std::size_t reserved = reservedSize != 0 ? reservedSize : PdfSigner::DefaultReservedSize();
  if (reserved > ostrelapi::Limits::kMaxPdfReservedBytes)
    return Result::Error(kErrInvalidArgument, "reserved signature size too large");

  PdfDocument doc;
  Result r = doc.Open(source, stop);
  if (!r.ok()) return r;
  SignatureRevision rev;
  r = BuildSignatureRevision(doc, o, reserved, cert ? CommonName(cert.get()) : std::string(), &rev);
  if (!r.ok()) return r;
  // The position is kept as a 32-bit number in the preparation, so the total length must fit into
  // 32 bits before the casts below.
  if (rev.totalLength() > 0xffffffffull)
    return Result::Error(kErrInvalidArgument, source + " is too large for a remote signature");

  MdCtxPtr ctx = NewDigest(o.hashAlgo);
  OutputFile work(workTarget);
  r = OpenOutput(work);
  if (!r.ok()) return r;
  // The digest is fed with the same chunks that are copied, so the source is read once and the
  // hash covers exactly the bytes written.
  if (!ctx || !work.CopyFrom(doc.fd(), 0, doc.fileLength(), stop, DigestChunks(ctx.get())))
    return Result::Error(kErrWriteTarget, "cannot copy " + source + " to " + work.tempPath());
  // Head and tail are the revision's bytes before and after the gap. The gap itself is neither
  // hashed nor written, so the digest of the whole work file equals the digest over the two signed
  // ranges, which is what CompleteImpl recomputes.
  const char* head = rev.bytes.data();
  const char* tail = rev.bytes.data() + rev.tailOffset();
  const std::size_t tailLength = rev.bytes.size() - rev.tailOffset();
  EVP_DigestUpdate(ctx.get(), head, rev.headLength());
  EVP_DigestUpdate(ctx.get(), tail, tailLength);
  if (!work.Append(head, rev.headLength()) || !work.Append(tail, tailLength))
    return Result::Error(kErrWriteTarget, "cannot write " + work.tempPath());

  RemotePreparation prep;
  prep.position = static_cast<std::uint32_t>(rev.gapStart);
  prep.reservedSize = static_cast<std::uint32_t>(reserved);
  prep.hashAlgo = o.hashAlgo;
  prep.digest = FinishDigest(ctx.get());
  prep.signerCertificate = signerCertificate;
  // The record goes first: a work file never stands without its record.
  const core::OutputTarget record = workTarget.WithSuffix(kRecordSuffix);
  r = WriteRecord(record, prep, work.size());
  if (!r.ok()) return r;
  r = CommitOutput(work);
  // Without its work file the record would describe nothing, so it is taken away again.
  if (!r.ok()) {
    RemoveIn(record);
    return r;
  }
  if (out != nullptr) *out = prep;
  return Result::Ok();
}

// The certificate that must have signed: the prepared one, or (signer
// unknown) the CMS's own. A certificate the service reported must be that
// one too. `signer` gets it.
Result CheckSigner(const CmsSignature& cms, const RemotePreparation& p, const Bytes& reported, X509Ptr* signer) {
  // With a prepared certificate, a certificate carried in the CMS must be identical to it. A CMS
  // that carries none is matched through SignerIs, and the prepared certificate then serves to
  // verify the signature.
  if (!p.signerCertificate.empty()) {
    X509Ptr prepared = ParseCertificate(p.signerCertificate);
    if (!prepared) return Result::Error(kErrRemoteState, "the prepared certificate cannot be parsed");
    X509* carried = cms.SignerCertificate();
    if (carried != nullptr ? X509_cmp(carried, prepared.get()) != 0 : !cms.SignerIs(prepared.get()))
      return Result::Error(kErrRemoteSigner, "the CMS was not made by the prepared certificate");
    signer->reset(prepared.release());
  } else {
    X509* carried = cms.SignerCertificate();
    if (carried == nullptr)
      return Result::Error(kErrRemoteSigner, "the CMS does not carry its signer's certificate");
    // The certificate still belongs to the CMS object, while the smart pointer frees what it
    // holds. The extra reference keeps the two releases from hitting the same count.
    if (X509_up_ref(carried) != 1) return Result::Error(kErrInternal, "out of memory");
    signer->reset(carried);
  }
  if (!reported.empty()) {
    X509Ptr named = ParseCertificate(reported);
    if (!named) return Result::Error(kErrRemoteSigner, "the reported signer certificate cannot be parsed");
    if (X509_cmp(signer->get(), named.get()) != 0)
      return Result::Error(kErrRemoteSigner, "the CMS was not made by the certificate the service reported");
  }
  // The comparisons above settle which certificate is meant; this call checks the signature itself
  // with it. `signer` is already set here, so callers must look at the result before using it.
  return cms.VerifySignature(signer->get());
}

// Goes from cheap file checks to the CMS, and opens the output only when all of them have passed.
// Each refusal up to there leaves the work file as it was, so the step can be repeated with
// another CMS.
Result CompleteImpl(const core::OutputTarget& work, const RemoteCompletion& completion,
                    const RemotePreparation& p, const core::StopToken& stop) {
  const Bytes& cmsDer = completion.cms;
  if (work.empty()) return Result::Error(kErrInvalidArgument, "no work path given");
  const std::string& workPath = work.path();
  int fd = OpenIn(work);
  if (fd < 0) return Result::Error(kErrReadSource, "cannot open " + workPath + ": " + std::strerror(errno));
  // Closes the descriptor on every return and also when an exception passes through. It must stay
  // open until the copy at the end, which reads the prepared bytes from it.
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return Result::Error(kErrReadSource, workPath + " is not a regular file");
  const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);

  MdCtxPtr ctx = NewDigest(p.hashAlgo);
  if (!ctx || !DigestFileRange(fd, 0, length, ctx.get(), stop))
    return Result::Error(kErrReadSource, "cannot read " + workPath);
  // The work file has no gap yet, so hashing it from 0 to its end gives the signed digest
  // directly. A file that was already completed, or altered in any other way, fails here.
  if (FinishDigest(ctx.get()) != p.digest)
    return Result::Error(kErrRemoteDigest, workPath + " was changed since its preparation");

  // The gap belongs right after "/Contents " and the byte range written at
  // preparation must name it.
  const std::uint64_t gap = 2ull * p.reservedSize + 2;
  if (p.position == 0 || p.position > length)
    return Result::Error(kErrRemotePosition, "position " + std::to_string(p.position) + " lies outside " + workPath);
  std::string before = ReadBefore(fd, p.position, 256);
  const std::string contents = "/Contents ";
  // Searches backwards to find the /ByteRange nearest to the gap. It has to begin within the 256
  // bytes read before the position.
  std::string::size_type br = before.rfind("/ByteRange [");
  bool positionOk = before.size() >= contents.size() &&
                    before.compare(before.size() - contents.size(), contents.size(), contents) == 0 &&
                    br != std::string::npos;
  if (positionOk) {
    unsigned long long v[4] = {0, 0, 0, 0};
    int n = std::sscanf(before.c_str() + br, "/ByteRange [%llu %llu %llu %llu]", &v[0], &v[1], &v[2], &v[3]);
    // The second range starts after the gap that is still to be inserted. With position 1000, 8192
    // reserved bytes and a work file of 1500 bytes, the array must read 0 1000 17386 500.
    positionOk = n == 4 && v[0] == 0 && v[1] == p.position && v[2] == p.position + gap &&
                 v[3] == length - p.position;
  }
  if (!positionOk)
    return Result::Error(kErrRemotePosition, "position " + std::to_string(p.position) + " and size " +
                                                 std::to_string(p.reservedSize) +
                                                 " do not match the prepared signature of " + workPath);

  if (cmsDer.empty()) return Result::Error(kErrCmsInvalid, "no signature data given");
  // This check also guarantees that the resize further down pads the hex text and never cuts it.
  if (cmsDer.size() > p.reservedSize)
    return Result::Error(kErrSignatureTooLarge, "the signature (" + std::to_string(cmsDer.size()) +
                                                    " bytes) exceeds the reserved " +
                                                    std::to_string(p.reservedSize) + " bytes");
  CmsSignature cms;
  Result r = cms.Parse(cmsDer.data(), cmsDer.size());
  if (!r.ok()) return r;
  if (cms.derLength() != cmsDer.size())
    return Result::Error(kErrCmsInvalid, "trailing bytes after the CMS");
  // The digest and signer checks below look at one signer; a second one would go unchecked.
  if (cms.signerCount() != 1) return Result::Error(kErrCmsInvalid, "the CMS does not hold exactly one signer");
  if (cms.hashAlgo() != p.hashAlgo)
    return Result::Error(kErrRemoteDigest, std::string("the CMS uses another hash algorithm than ") +
                                               HashAlgoName(p.hashAlgo));
  Bytes md;
  // Ties the CMS to this document: a signature can be valid in itself and still cover other data.
  if (!cms.MessageDigest(&md) || md != p.digest)
    return Result::Error(kErrRemoteDigest, "the CMS covers another hash than the prepared document");
  X509Ptr signer;
  r = CheckSigner(cms, p, completion.reportedSigner, &signer);
  if (!r.ok()) return r;
  // Copied because the completion is const and the callback may fill in or change the data.
  ValidationData validation = completion.validation;
  if (completion.checkValidation) {
    // Runs once the signer is established and before any output is opened, so a refusal by the
    // callback leaves the work file unchanged.
    r = completion.checkValidation(signer.get(), cmsDer, &validation);
    if (!r.ok()) return r;
  }

  OutputFile out(work);
  r = OpenOutput(out);
  if (!r.ok()) return r;
  std::string filled = "<" + HexUpper(cmsDer);
  // Pads with zeros to the full gap. With 4 reserved bytes the gap is 10: a CMS of 3 bytes gives
  // "<" and 6 digits, two zeros bring that to 9 characters, and ">" completes it.
  filled.resize(static_cast<std::size_t>(gap) - 1, '0');
  filled += ">";
  // Inserting the filled gap moves the rest of the file by exactly the gap's length, to the offset
  // that /ByteRange already names.
  if (!out.CopyFrom(fd, 0, p.position, stop) || !out.Append(filled) ||
      !out.CopyFrom(fd, p.position, length - p.position, stop))
    return Result::Error(kErrWriteTarget, "cannot write " + out.tempPath());
  // The validation data goes after the signed bytes as a revision of its own, so the byte range
  // stays true. If that fails, the return comes before the commit.
  if (!validation.empty()) {
    r = AppendDssRevision(out, validation, stop);
    if (!r.ok()) return r;
  }
  return CommitOutput(out);
}

// Hands the result through unchanged, so it can wrap a return statement; only failures are logged.
Result Logged(const char* operation, const Result& r) {
  if (!r.ok()) LOG4CXX_DEBUG(Logger(), operation << " failed (" << r.code << "): " << r.message);
  return r;
}

}  // namespace

// Must use the suffix that Prepare and Complete pass to WithSuffix: "a.pdf" gives "a.pdf.sigprep".
std::string PdfRemoteSigner::RecordPath(const std::string& workPath) { return workPath + kRecordSuffix; }

// No std::exception leaves this method: it becomes a Result through QpdfFailure. StoppedOr wraps
// both paths, because a stop can show up as a failed copy or as an exception from a read.
Result PdfRemoteSigner::Prepare(const std::string& source, const core::OutputTarget& work,
                                const PdfSignOptions& options, const Bytes& signerCertificate,
                                std::uint32_t reservedSize, RemotePreparation* out,
                                const core::StopToken& stop) {
  LOG4CXX_DEBUG(Logger(), "entering PdfRemoteSigner::Prepare");
  try {
    return Logged(
        "PdfRemoteSigner::Prepare",
        StoppedOr(PrepareImpl(source, work, options, signerCertificate, reservedSize, out, stop), stop,
                  source));
  } catch (std::exception& e) {
    return Logged("PdfRemoteSigner::Prepare", StoppedOr(QpdfFailure(e, source), stop, source));
  }
}

Result PdfRemoteSigner::Complete(const core::OutputTarget& work, const RemoteCompletion& completion,
                                 std::uint32_t reservedSize, std::uint32_t position,
                                 const core::StopToken& stop) {
  LOG4CXX_DEBUG(Logger(), "entering PdfRemoteSigner::Complete");
  try {
    RemotePreparation p;
    const core::OutputTarget record = work.WithSuffix(kRecordSuffix);
    Result r = ReadRecord(record, &p);
    if (!r.ok()) return Logged("PdfRemoteSigner::Complete", r);
    // The caller's own numbers must agree with the record, so that a CMS meant for another
    // preparation is noticed before the work file is opened.
    if (p.position != position || p.reservedSize != reservedSize)
      return Logged("PdfRemoteSigner::Complete",
                    Result::Error(kErrRemotePosition,
                                  "position " + std::to_string(position) + " and size " +
                                      std::to_string(reservedSize) + " differ from the preparation (" +
                                      std::to_string(p.position) + ", " +
                                      std::to_string(p.reservedSize) + ")"));
    r = StoppedOr(CompleteImpl(work, completion, p, stop), stop, work.path());
    // Removed only after success: a failed attempt keeps its record and can be repeated, while a
    // second call after success finds no preparation.
    if (r.ok()) RemoveIn(record);
    return Logged("PdfRemoteSigner::Complete", r);
  } catch (std::exception& e) {
    return Logged("PdfRemoteSigner::Complete", StoppedOr(QpdfFailure(e, work.path()), stop, work.path()));
  }
}

// Shorthand for a completion in which just the CMS is set; the record is still read and compared
// by the overload above.
Result PdfRemoteSigner::Complete(const core::OutputTarget& work, const Bytes& cms, std::uint32_t reservedSize,
                                 std::uint32_t position, const core::StopToken& stop) {
  RemoteCompletion completion;
  completion.cms = cms;
  return Complete(work, completion, reservedSize, position, stop);
}

// Takes the preparation from the caller instead of the disk, so no record is read, compared or
// removed here. The checks of CompleteImpl apply all the same, with the caller's digest, position
// and size as the reference.
Result PdfRemoteSigner::Complete(const core::OutputTarget& work, const Bytes& cms,
                                 const RemotePreparation& preparation, const core::StopToken& stop) {
  LOG4CXX_DEBUG(Logger(), "entering PdfRemoteSigner::Complete");
  try {
    RemoteCompletion completion;
    completion.cms = cms;
    return Logged("PdfRemoteSigner::Complete",
                  StoppedOr(CompleteImpl(work, completion, preparation, stop), stop, work.path()));
  } catch (std::exception& e) {
    return Logged("PdfRemoteSigner::Complete",
                  StoppedOr(Result::Error(kErrInternal, work.path() + ": " + e.what()), stop, work.path()));
  }
}

}  // namespace pdf
}  // namespace ostrelapi
