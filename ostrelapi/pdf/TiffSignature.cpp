/*
 * Signs a TIFF by building a new file with room for a CMS, hashing it while that room is still
 * zeros, and then writing the CMS into the room. Verification rebuilds the same digest, so
 * SignImpl and VerifyImpl must agree that the hash runs over the full file with the signature
 * value counted as zeros. Both get the header and first IFD from TiffStructure, and signing also
 * has libtiff walk the source and the result. Sign and Verify wrap them, turn exceptions into
 * results and pass the outcome through StoppedOr.
 */
#include "ostrelapi/pdf/TiffSignature.h"

#include <fcntl.h>
#include <log4cxx/logger.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ostrelapi/core/Limits.h"
#include "ostrelapi/pdf/OutputFile.h"
#include "ostrelapi/pdf/CmsSignature.h"
#include "ostrelapi/pdf/HashUtil.h"
#include "ostrelapi/pdf/TiffFile.h"
#include "ostrelapi/pdf/TiffStructure.h"

namespace ostrelapi {
namespace pdf {

namespace {

log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("ostrelapi.TiffSignature");
  return logger;
}

// TIFF field type 7 has one-byte units, so the count of the signature entry is also its size in
// bytes.
const std::uint16_t kUndefined = 7;
const std::size_t kDefaultReserved = 16384;

// Owns a descriptor and closes it on each return path; a negative value stands for a failed open
// and is left alone.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Takes the result of an open() made just before, since a failure is explained from errno.
// Directories, pipes and devices are refused because the later steps need a fixed length; `length`
// is set only on success.
Result OpenRegular(const std::string& path, Fd* holder, std::uint64_t* length) {
  if (holder->get() < 0) return Result::Error(kErrReadSource, "cannot open " + path + ": " + std::strerror(errno));
  struct stat st;
  if (fstat(holder->get(), &st) != 0 || !S_ISREG(st.st_mode))
    return Result::Error(kErrReadSource, path + " is not a regular file");
  *length = static_cast<std::uint64_t>(st.st_size);
  return Result::Ok();
}

// libtiff must be able to read every directory.
Result CheckReadable(const std::string& path, const core::StopToken& stop) {
  TiffFile tf;
  if (!tf.Open(path)) return Result::Error(kErrTiff, path + ": " + tf.error());
  int guard = 0;
  // TIFFReadDirectory returns 0 both after the last directory and on an error, so the captured
  // error text is what tells the two apart below. The counter bounds the walk through a very long
  // chain.
  while (TIFFReadDirectory(tf.get()) && ++guard < 100000) {
    if (stop.stopped()) return Result::Error(kErrStopped, path + ": stopped");
  }
  if (tf.hasError()) return Result::Error(kErrTiff, path + ": " + tf.error());
  return Result::Ok();
}

// Rounds up to a multiple of 8 and leaves multiples alone: 13 gives 20 & ~7 = 16, and 16 gives 23
// & ~7 = 16.
std::uint64_t Align8(std::uint64_t v) { return (v + 7) & ~static_cast<std::uint64_t>(7); }

Result SignImpl(const std::string& source, const core::OutputTarget& target, int hashAlgo,
                const CmsSignFunction& signer, std::size_t reserved, bool hashApproved,
                const core::StopToken& stop) {
  if (source.empty() || target.empty())
    return Result::Error(kErrInvalidArgument, "source and target paths are required");
  if (!hashApproved && !HashAlgoAllowedForSigning(hashAlgo))
    return Result::Error(kErrInvalidArgument, std::string("hash algorithm ") + HashAlgoName(hashAlgo) +
                                                  " is not allowed for new signatures");
  if (!signer) return Result::Error(kErrInvalidArgument, "no signing function given");
  if (reserved == 0) reserved = kDefaultReserved;
  // VerifyImpl refuses a value above this same limit, so a larger reservation would yield a file
  // that cannot be verified.
  if (reserved > ostrelapi::Limits::kMaxTiffReservedBytes)
    return Result::Error(kErrInvalidArgument, "reserved signature size too large");
  Result r = CheckReadable(source, stop);
  if (!r.ok()) return r;
  Fd fd(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  std::uint64_t length = 0;
  r = OpenRegular(source, &fd, &length);
  if (!r.ok()) return r;
  TiffStructure tiff;
  std::string error;
  if (!tiff.Read(fd.get(), length, &error)) return Result::Error(kErrTiff, source + ": " + error);

  // Runs at most twice. The second pass happens when the first CMS outgrew its space; the signer
  // must then sign again, because a larger reservation changes the tag's count and the place of
  // the IFD, and with them the digest.
  for (int attempt = 0;; ++attempt) {
    // Layout: original bytes | CMS space | copy of the first IFD.
    const std::uint64_t valueAt = Align8(length);
    // With length 1001 and 16384 reserved bytes, the CMS space starts at 1008 and the IFD at
    // 17392.
    const std::uint64_t ifdAt = Align8(valueAt + reserved);
    std::vector<TiffEntry> entries;
    for (const TiffEntry& e : tiff.entries())
      if (e.tag != TiffSignature::kTiffSignatureTag) entries.push_back(e);
    TiffEntry sig;
    sig.tag = TiffSignature::kTiffSignatureTag;
    sig.type = kUndefined;
    // The count is the whole reservation, not the CMS length, which is not known until the digest
    // over this very entry has been signed.
    sig.count = reserved;
    sig.field = tiff.EncodeOffset(valueAt);
    entries.push_back(sig);
    // The copy keeps the old next-IFD link, so the further pages stay reachable. The other entries
    // can be copied as stored because the data their offsets point to does not move.
    std::string ifd = tiff.EncodeIfd(entries, tiff.nextIfdOffset());
    // Classic TIFF offsets have 32 bits. The CMS space lies below the IFD, so this one check
    // covers both offsets.
    if (!tiff.bigTiff() && ifdAt + ifd.size() > 0xffffffffull)
      return Result::Error(kErrTiff, source + " is too large for a classic TIFF signature");

    OutputFile out(target);
    r = OpenOutput(out);
    if (!r.ok()) return r;
    // The header link is overwritten after the copy, which brings the old link along. Truncate
    // then extends the file to ifdAt, and the space it opens has to read as zeros for the digest
    // to match at verification.
    std::string link = tiff.EncodeOffset(ifdAt);
    if (!out.CopyFrom(fd.get(), 0, length, stop) ||
        !out.WriteAt(tiff.headerLinkOffset(), link.data(), link.size()) || !out.Truncate(ifdAt) ||
        !out.WriteAt(ifdAt, ifd.data(), ifd.size()))
      return Result::Error(kErrWriteTarget, "cannot write " + out.tempPath());
    // The digest is taken from the written file, with the new header link and IFD in place and the
    // CMS space still empty. Nothing outside that space may change from here on.
    MdCtxPtr ctx = NewDigest(hashAlgo);
    if (!ctx || !DigestFileRange(out.fd(), 0, out.size(), ctx.get(), stop))
      return Result::Error(kErrWriteTarget, "cannot read back " + out.tempPath());
    Bytes digest = FinishDigest(ctx.get());
    Bytes cms;
    error.clear();
    if (!signer(digest, hashAlgo, &cms, &error) || cms.empty())
      return Result::Error(kErrSignerFailed,
                           "the signature could not be created" + (error.empty() ? "" : ": " + error));
    if (cms.size() > reserved) {
      // Leaves 2048 bytes of slack for a second CMS of slightly different size and rounds up to
      // whole KiB: 20000 bytes give 23071 / 1024 = 22, so 22528.
      std::size_t needed = (cms.size() + 2048 + 1023) / 1024 * 1024;
      if (attempt > 0 || needed > ostrelapi::Limits::kMaxTiffReservedBytes)
        return Result::Error(kErrSignatureTooLarge, "the signature (" + std::to_string(cms.size()) +
                                                        " bytes) does not fit the reserved space");
      reserved = needed;
      continue;
    }
    // A shorter CMS leaves the zeros behind it in place, and VerifyImpl insists on finding them
    // there.
    if (!out.WriteAt(valueAt, cms.data(), cms.size()))
      return Result::Error(kErrWriteTarget, "cannot write " + out.tempPath());
    // The result is read back before the commit, so a file libtiff rejects does not replace the
    // target.
    r = CheckReadable(out.tempPath(), stop);
    if (!r.ok()) return Result::Error(kErrInternal, "the signed TIFF is unreadable: " + r.message);
    return CommitOutput(out);
  }
}

Result VerifyImpl(const std::string& path, const VerifyOptions& options, const core::StopToken& stop,
                  VerifyReport* report) {
  *report = VerifyReport();
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::uint64_t length = 0;
  Result r = OpenRegular(path, &fd, &length);
  if (!r.ok()) return r;
  TiffStructure tiff;
  std::string error;
  if (!tiff.Read(fd.get(), length, &error)) return Result::Error(kErrTiff, path + ": " + error);
  const TiffEntry* sig = nullptr;
  for (const TiffEntry& e : tiff.entries())
    if (e.tag == TiffSignature::kTiffSignatureTag) sig = &e;
  if (sig == nullptr) return Result::Error(kErrNoSignature, path + " holds no signature");

  SignatureReport item;
  item.coversWholeFile = true;
  // Ends the check with one verdict, where an empty reason means valid. It stores a copy of
  // `item`, so the fields must be filled in before the call.
  auto finish = [&](const std::string& why) {
    item.valid = why.empty();
    item.reason = why;
    report->valid = item.valid;
    report->signatures.push_back(item);
    return item.valid ? Result::Ok() : Result::Error(kErrVerifyFailed, path + ": " + why);
  };
  const std::uint64_t valueAt = tiff.ValueOffset(*sig);
  const std::uint64_t size = TiffStructure::ValueSize(sig->type, sig->count);
  // A size of 0 stands for an unknown type, an empty value or an excessive count. The order
  // matters: length - valueAt cannot wrap once valueAt > length is ruled out.
  if (sig->type != kUndefined || size == 0 || size > ostrelapi::Limits::kMaxTiffReservedBytes ||
      valueAt > length || size > length - valueAt)
    return finish("the signature tag is malformed");
  std::string value(static_cast<std::size_t>(size), '\0');
  if (pread(fd.get(), &value[0], value.size(), static_cast<off_t>(valueAt)) != static_cast<ssize_t>(size))
    return finish("cannot read the signature");
  CmsSignature cms;
  r = cms.Parse(reinterpret_cast<const unsigned char*>(value.data()), value.size());
  if (!r.ok()) return finish(r.message);
  item.cms.assign(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(cms.derLength()));
  // Nothing may hide in the space after the CMS.
  if (value.find_first_not_of('\0', cms.derLength()) != std::string::npos) {
    // The digest counts these bytes as zeros, so it would match even if they had been altered;
    // this test is what reveals the change.
    item.changedAfterSigning = true;
    return finish("data after the signature in its tag: the file was changed after signing");
  }
  X509* cert = cms.SignerCertificate();
  if (cert == nullptr) return finish("the CMS does not carry the signer's certificate");
  CmsSignature::Describe(cert, &item);
  item.signingTime = cms.SigningTime();
  // Rebuilds the digest signed by SignImpl: the whole file, with `size` bytes from valueAt taken
  // as zeros. It also returns false when stopped, which is why `stop` is looked at before the
  // result is judged.
  auto digestOf = [&fd, &stop, length, valueAt, size](int algo, Bytes* digest) {
    MdCtxPtr ctx = NewDigest(algo);
    if (!ctx || !DigestFileRange(fd.get(), 0, length, ctx.get(), stop, valueAt, size)) return false;
    *digest = FinishDigest(ctx.get());
    return true;
  };
  bool mismatch = false;
  r = cms.VerifySigners(digestOf, "the image was changed after signing", &mismatch);
  // A check the stop cut short says nothing about the signature.
  if (stop.stopped()) return Result::Error(kErrStopped, path + ": stopped");
  if (!r.ok()) {
    // Set for a digest mismatch, so that a changed image can be told from other failures of the
    // signature.
    item.changedAfterSigning = mismatch;
    return finish(r.message);
  }
  if (options.checkChain) {
    r = cms.VerifySignerChains(options);
    if (!r.ok()) return finish(r.message);
  }
  return finish(std::string());
}

}  // namespace

Result TiffSignature::Sign(const std::string& source, const core::OutputTarget& target, int hashAlgo,
                           const CmsSignFunction& signer, const core::StopToken& stop,
                           std::size_t reservedSize, bool hashApproved) {
  LOG4CXX_DEBUG(Logger(), "entering TiffSignature::Sign");
  try {
    Result r =
        StoppedOr(SignImpl(source, target, hashAlgo, signer, reservedSize, hashApproved, stop), stop, source);
    if (!r.ok()) LOG4CXX_DEBUG(Logger(), "TiffSignature::Sign failed (" << r.code << "): " << r.message);
    return r;
  } catch (std::exception& e) {
    return StoppedOr(Result::Error(kErrInternal, source + ": " + e.what()), stop, source);
  }
}

// A null `report` is replaced by a local one so that VerifyImpl can fill it unconditionally. After
// a stop or an exception the report is emptied, so no half-filled result is left behind.
Result TiffSignature::Verify(const std::string& path, const VerifyOptions& options, VerifyReport* report,
                             const core::StopToken& stop) {
  LOG4CXX_DEBUG(Logger(), "entering TiffSignature::Verify");
  VerifyReport local;
  if (report == nullptr) report = &local;
  try {
    const Result r = StoppedOr(VerifyImpl(path, options, stop, report), stop, path);
    if (r.code == kErrStopped) *report = VerifyReport();
    return r;
  } catch (std::exception& e) {
    *report = VerifyReport();
    return StoppedOr(Result::Error(kErrInternal, path + ": " + e.what()), stop, path);
  }
}

}  // namespace pdf
}  // namespace ostrelapi
