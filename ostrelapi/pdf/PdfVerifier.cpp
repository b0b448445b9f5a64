/*
 * Checks the signatures of a PDF and reports on each one looked at. For a signature it ties the
 * byte range gap to that signature's /Contents, parses the CMS from it, hashes the bytes around
 * the gap for the signers and, where later changes are not allowed, compares the document with its
 * signed revision, object by object. The signed revision is read by opening the same file cut off
 * at an earlier length. The same technique lets SignedAt tell whether the newest signature was
 * written directly on top of a given length. Exceptions of qpdf end in an error or in false.
 */
#include "ostrelapi/pdf/PdfVerifier.h"

#include <log4cxx/logger.h>
#include <qpdf/Buffer.hh>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "ostrelapi/core/Limits.h"
#include "ostrelapi/pdf/CmsSignature.h"
#include "ostrelapi/pdf/HashUtil.h"
#include "ostrelapi/pdf/PdfDocument.h"

namespace ostrelapi {
namespace pdf {

namespace {

log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("ostrelapi.PdfVerifier");
  return logger;
}

// Reads on after short reads. At the end of the file or on an error the result is shorter than
// asked for.
std::string ReadRange(int fd, std::uint64_t offset, std::size_t length) {
  std::string s(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, &s[done], length - done, static_cast<off_t>(offset + done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  s.resize(done);
  return s;
}

// An odd last digit counts as if followed by 0, as in PDF hex strings: "308" gives the bytes 0x30
// 0x80. White space is skipped, any other character fails.
bool HexDecode(const std::string& hex, Bytes* out) {
  out->clear();
  out->reserve(hex.size() / 2);
  int high = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) {
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
      return false;
    }
    if (high < 0) {
      high = v;
    } else {
      out->push_back(static_cast<unsigned char>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) out->push_back(static_cast<unsigned char>(high * 16));
  return true;
}

// "D:YYYYMMDDHHmmSS+HH'mm'" (later parts optional) as UTC; 0 when unreadable.
std::time_t ParsePdfDate(const std::string& text) {
  std::string s = text.compare(0, 2, "D:") == 0 ? text.substr(2) : text;
  // Parts left out keep these values: D:2024 means 1 January 2024, 00:00:00.
  int f[6] = {0, 1, 1, 0, 0, 0};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  std::size_t pos = 0;
  for (int i = 0; i < 6 && pos + widths[i] <= s.size(); ++i) {
    int v = 0;
    for (int k = 0; k < widths[i]; ++k) {
      char c = s[pos + k];
      if (c < '0' || c > '9') return 0;
      v = v * 10 + (c - '0');
    }
    f[i] = v;
    pos += widths[i];
  }
  if (pos < 4) return 0;
  struct tm tmv = {};
  tmv.tm_year = f[0] - 1900;
  tmv.tm_mon = f[1] - 1;
  tmv.tm_mday = f[2];
  tmv.tm_hour = f[3];
  tmv.tm_min = f[4];
  tmv.tm_sec = f[5];
  std::time_t t = timegm(&tmv);
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int hh = 0, mm = 0;
    std::sscanf(s.c_str() + pos + 1, "%2d'%2d", &hh, &mm);
    long offset = (hh * 60L + mm) * 60L;
    // Local time ahead of UTC is taken back: 12:00:00+02'00' is 10:00:00 UTC. Without an offset
    // the time is taken as UTC.
    t -= s[pos] == '+' ? offset : -offset;
  }
  return t;
}

// Gathers the object numbers reachable from h. The set also marks visited objects, which ends
// cycles. At a limit the walk leaves numbers out; OnlyValidationDataAfter then compares those
// objects like ordinary ones, which errs on the strict side.
void CollectIds(QPDFObjectHandle h, int depth, std::set<int>* ids) {
  if (depth > Limits::kMaxDssDepth || ids->size() > Limits::kMaxDssObjects) return;
  if (h.isIndirect() && !ids->insert(h.getObjectID()).second) return;
  if (h.isStream()) h = h.getDict();
  if (h.isDictionary()) {
    for (auto const& key : h.getKeys()) CollectIds(h.getKey(key), depth + 1, ids);
  } else if (h.isArray()) {
    for (int i = 0; i < h.getArrayNItems(); ++i) CollectIds(h.getArrayItem(i), depth + 1, ids);
  }
}

bool SameObject(QPDFObjectHandle a, QPDFObjectHandle b) {
  if (a.isStream() != b.isStream()) return false;
  if (a.isStream()) {
    if (a.getDict().unparse() != b.getDict().unparse()) return false;
    std::shared_ptr<Buffer> x = a.getRawStreamData(), y = b.getRawStreamData();
    return x->getSize() == y->getSize() &&
           std::equal(x->getBuffer(), x->getBuffer() + x->getSize(), y->getBuffer());
  }
  return a.unparseResolved() == b.unparseResolved();
}

// True when everything written after `signedEnd` only adds validation
// data (DSS, VRI); otherwise `detail` says what changed.
bool OnlyValidationDataAfter(PdfDocument& full, std::uint64_t signedEnd, const core::StopToken& stop,
                             std::string* detail) {
  PdfDocument before;
  // The third argument ends the file at the signed length, which gives the document as it stood
  // when signed.
  Result r = before.Open(full.path(), stop, signedEnd);
  if (!r.ok()) {
    *detail = "the signed revision cannot be read on its own (" + r.message + ")";
    return false;
  }
  QPDFObjectHandle rootNow = full.qpdf().getRoot();
  QPDFObjectHandle rootThen = before.qpdf().getRoot();
  std::set<int> dssIds;
  CollectIds(rootNow.getKey("/DSS"), 0, &dssIds);
  std::map<QPDFObjGen, QPDFXRefEntry> xref = full.qpdf().getXRefTable();
  std::map<QPDFObjGen, QPDFXRefEntry> xrefThen = before.qpdf().getXRefTable();
  for (auto const& e : xref) {
    std::uint64_t offset = 0;
    if (e.second.getType() == 1) {
      offset = static_cast<std::uint64_t>(e.second.getOffset());
    } else if (e.second.getType() == 2) {
      // An object in an object stream has no offset of its own; the place of its stream tells
      // which revision wrote it.
      auto stm = xref.find(QPDFObjGen(e.second.getObjStreamNumber(), 0));
      if (stm == xref.end() || stm->second.getType() != 1) continue;
      offset = static_cast<std::uint64_t>(stm->second.getOffset());
    } else {
      continue;
    }
    // Written no later than the signature, so the hash check answers for it.
    if (offset < signedEnd) continue;
    const QPDFObjGen og = e.first;
    if (og == rootNow.getObjGen()) {
      // The keys of both versions are merged so that a removed entry is noticed too: a missing key
      // reads as null and differs from the old value.
      std::set<std::string> keys = rootNow.getKeys();
      for (auto const& k : rootThen.getKeys()) keys.insert(k);
      for (auto const& k : keys) {
        if (k == "/DSS" || k == "/Extensions") continue;
        // An indirect value prints as its reference here; a change inside the referenced object
        // shows up at that object's own table entry.
        if (rootNow.getKey(k).unparse() != rootThen.getKey(k).unparse()) {
          *detail = "the document catalog's " + k + " was changed after signing";
          return false;
        }
      }
      continue;
    }
    if (dssIds.count(og.getObj()) > 0) continue;
    QPDFObjectHandle now = full.qpdf().getObject(og);
    if (xrefThen.count(og) == 0) {
      QPDFObjectHandle type = now.isStream() ? now.getDict().getKey("/Type") : QPDFObjectHandle::newNull();
      // Cross-reference and object streams are carriers of a revision; the objects inside an
      // object stream have entries of their own and are checked there.
      if (ObjIsName(type, "/XRef") || ObjIsName(type, "/ObjStm")) continue;
      *detail = "object " + std::to_string(og.getObj()) + " was added after signing";
      return false;
    }
    if (!SameObject(now, before.qpdf().getObject(og))) {
      *detail = "object " + std::to_string(og.getObj()) + " was changed after signing";
      return false;
    }
  }
  return true;
}

// True when the signature forbids any later change (DocMDP or a field
// lock with P=1).
bool ForbidsChanges(PdfSignatureField f) {
  QPDFObjectHandle refs = f.value.getKey("/Reference");
  if (refs.isArray()) {
    for (int i = 0; i < refs.getArrayNItems(); ++i) {
      QPDFObjectHandle ref = refs.getArrayItem(i);
      QPDFObjectHandle params = ref.isDictionary() ? ref.getKey("/TransformParams") : QPDFObjectHandle::newNull();
      long long p = 0;
      if (params.isDictionary() && ObjInt(params.getKey("/P"), &p) && p == 1 &&
          ObjIsName(ref.getKey("/TransformMethod"), "/DocMDP"))
        return true;
    }
  }
  QPDFObjectHandle lock = f.field.getKey("/Lock");
  long long p = 0;
  return lock.isDictionary() && ObjInt(lock.getKey("/P"), &p) && p == 1;
}

// Fills one report item. The order goes from the file structure to the CMS, the signed bytes,
// later changes and the chain; the first failure sets the reason and returns, and valid becomes
// true at the very end only. Details found before a failure stay in the item.
void CheckOne(PdfDocument& doc, PdfSignatureField& f, bool newest, const VerifyOptions& options,
              const core::StopToken& stop, SignatureReport* item) {
  QPDFObjectHandle sub = f.value.getKey("/SubFilter");
  item->subFilter = sub.isName() ? sub.getName().substr(1) : std::string();
  item->fieldName = f.fullName;
  QPDFObjectHandle m = f.value.getKey("/M");
  if (m.isString()) item->signingTime = ParsePdfDate(m.getUTF8Value());
  auto fail = [item](const std::string& why) {
    item->valid = false;
    item->reason = why;
  };
  if (item->subFilter != "ETSI.CAdES.detached" && item->subFilter != "adbe.pkcs7.detached")
    return fail("unsupported signature format " + (item->subFilter.empty() ? "(none)" : item->subFilter));
  const std::uint64_t length = doc.fileLength();
  const std::int64_t* br = f.byteRange;
  // With [0 1000 9000 500] the gap is bytes 1000 to 8999 and the signed revision ends at 9500. The
  // gap must hold at least two bytes, since the brackets are tested and cut off below.
  if (!f.byteRangeValid || br[0] != 0 || br[1] <= 0 || br[2] <= br[1] + 1 ||
      static_cast<std::uint64_t>(br[2]) + static_cast<std::uint64_t>(br[3]) > length)
    return fail("invalid /ByteRange");
  const std::uint64_t gapStart = static_cast<std::uint64_t>(br[1]);
  const std::uint64_t gapEnd = static_cast<std::uint64_t>(br[2]);
  const std::uint64_t signedEnd = gapEnd + static_cast<std::uint64_t>(br[3]);
  item->coversWholeFile = signedEnd == length;
  if (gapEnd - gapStart > ostrelapi::Limits::kMaxVerifiedContentsBytes * 2 + 2)
    return fail("the signature gap is too large");
  std::string gap = ReadRange(doc.fd(), gapStart, static_cast<std::size_t>(gapEnd - gapStart));
  Bytes contents;
  if (gap.size() != gapEnd - gapStart || gap.front() != '<' || gap.back() != '>' ||
      !HexDecode(gap.substr(1, gap.size() - 2), &contents))
    return fail("the byte range gap is not the signature's /Contents");
  // The gap must belong to this signature's dictionary: its object starts
  // before the gap and nothing else lies between.
  QPDFObjectHandle holder = f.value.isIndirect() ? f.value : f.field;
  auto xref = doc.qpdf().getXRefTable();
  auto entry = xref.find(holder.getObjGen());
  // A type 1 entry gives a byte offset; an object packed into an object stream could not hold a
  // plain gap in the file.
  if (entry == xref.end() || entry->second.getType() != 1 ||
      static_cast<std::uint64_t>(entry->second.getOffset()) >= gapStart)
    return fail("the byte range gap lies outside the signature dictionary");
  const std::uint64_t objStart = static_cast<std::uint64_t>(entry->second.getOffset());
  if (gapStart - objStart > ostrelapi::Limits::kMaxSignatureDictionaryBytes)
    return fail("the signature dictionary is implausibly large");
  std::string lead = ReadRange(doc.fd(), objStart, static_cast<std::size_t>(gapStart - objStart));
  std::string::size_type c = lead.rfind("/Contents");
  // An endobj would mean the gap sits in another object. After the key's nine characters nothing
  // but white space may precede the gap.
  if (c == std::string::npos || lead.find("endobj") != std::string::npos ||
      lead.find_first_not_of(" \t\r\n", c + 9) != std::string::npos)
    return fail("the byte range gap is not the signature's /Contents");

  CmsSignature cms;
  Result r = cms.Parse(contents.data(), contents.size());
  if (!r.ok()) return fail(r.message);
  item->cms.assign(contents.begin(), contents.begin() + static_cast<std::ptrdiff_t>(cms.derLength()));
  // Nothing may hide in the gap after the CMS.
  for (std::size_t i = cms.derLength(); i < contents.size(); ++i)
    if (contents[i] != 0) {
      item->changedAfterSigning = true;
      return fail("data after the CMS in the signature gap: the file was changed after signing");
    }
  // The report describes the first signer; every signer must hold.
  X509* cert = cms.SignerCertificate();
  if (cert == nullptr) return fail("the CMS does not carry the signer's certificate");
  CmsSignature::Describe(cert, item);
  // A signing time inside the CMS replaces the one from /M; 0 leaves /M in place.
  if (std::time_t t = cms.SigningTime()) item->signingTime = t;
  // Skips the gap between the two ranges. A new context is made for the algorithm asked for, so
  // signers with different hash algorithms can use the same function.
  auto digestOf = [&doc, &stop, gapStart, gapEnd, signedEnd](int algo, Bytes* digest) {
    MdCtxPtr ctx = NewDigest(algo);
    if (!ctx || !DigestFileRange(doc.fd(), 0, gapStart, ctx.get(), stop) ||
        !DigestFileRange(doc.fd(), gapEnd, signedEnd - gapEnd, ctx.get(), stop))
      return false;
    *digest = FinishDigest(ctx.get());
    return true;
  };
  bool mismatch = false;
  r = cms.VerifySigners(digestOf, "the signed bytes were changed", &mismatch);
  if (!r.ok()) {
    item->changedAfterSigning = mismatch;
    return fail(r.message);
  }
  // An older signature may be followed by further revisions, such as the next signature, unless it
  // forbids them. The newest has no later signature to explain added bytes, so what follows may be
  // validation data alone.
  if ((newest || ForbidsChanges(f)) && !item->coversWholeFile) {
    std::string detail;
    if (!OnlyValidationDataAfter(doc, signedEnd, stop, &detail)) {
      item->changedAfterSigning = true;
      return fail("the document was changed after signing: " + detail);
    }
  }
  if (options.checkChain) {
    r = cms.VerifySignerChains(options);
    if (!r.ok()) return fail(r.message);
  }
  item->valid = true;
}

Result VerifyImpl(const std::string& path, const VerifyOptions& options, const core::StopToken& stop,
                  VerifyReport* report) {
  *report = VerifyReport();
  PdfDocument doc;
  Result r = doc.Open(path, stop);
  if (!r.ok()) return r;
  std::vector<PdfSignatureField> sigs = doc.SignatureFields();
  if (sigs.empty()) return Result::Error(kErrNoSignature, path + " holds no signature");
  std::size_t first = options.onlyLast ? sigs.size() - 1 : 0;
  // One bad signature does not end the loop: the report gets the later items too, while the
  // returned message names the first failure.
  report->valid = true;
  std::string firstFailure;
  for (std::size_t i = first; i < sigs.size(); ++i) {
    SignatureReport item;
    item.index = static_cast<int>(i);
    CheckOne(doc, sigs[i], i + 1 == sigs.size(), options, stop, &item);
    // A check the stop cut short says nothing about the signature.
    if (stop.stopped()) {
      *report = VerifyReport();
      return Result::Error(kErrStopped, path + ": stopped");
    }
    if (!item.valid) {
      report->valid = false;
      if (firstFailure.empty())
        firstFailure = "signature " + std::to_string(i + 1) + " (" + item.fieldName + "): " + item.reason;
    }
    report->signatures.push_back(item);
  }
  // Asked after the checks, as qpdf reads objects lazily and may come upon damage during them.
  r = doc.CheckWarnings();
  if (!r.ok()) return r;
  if (!report->valid) return Result::Error(kErrVerifyFailed, path + ": " + firstFailure);
  return Result::Ok();
}

// Tells an entry carried over from one that was written anew. A packed object needs both the
// stream number and the index to match, and other entries are equal by type alone.
bool SameEntry(const QPDFXRefEntry& a, const QPDFXRefEntry& b) {
  if (a.getType() != b.getType()) return false;
  if (a.getType() == 1) return a.getOffset() == b.getOffset();
  if (a.getType() == 2)
    return a.getObjStreamNumber() == b.getObjStreamNumber() && a.getObjStreamIndex() == b.getObjStreamIndex();
  return true;
}

// SignedAt without the guard against qpdf's exceptions.
bool SignedAtImpl(const std::string& path, std::uint64_t length, const core::StopToken& stop) {
  // Takes the first length bytes as the file before signing and requires that the newest
  // signature's revision comes directly after them. Doubt in any step gives false.
  PdfDocument full;
  if (!full.Open(path, stop).ok() || length == 0 || length >= full.fileLength()) return false;
  std::vector<PdfSignatureField> sigs = full.SignatureFields();
  if (sigs.empty() || !sigs.back().byteRangeValid) return false;
  const PdfSignatureField& newest = sigs.back();
  const std::int64_t* br = newest.byteRange;
  if (br[0] != 0 || br[1] <= 0 || br[2] < br[1] || br[3] < 0) return false;
  const std::uint64_t signedEnd = static_cast<std::uint64_t>(br[2]) + static_cast<std::uint64_t>(br[3]);
  // The gap must start beyond the old length, or the signature would be part of the earlier file.
  if (static_cast<std::uint64_t>(br[1]) <= length || signedEnd > full.fileLength()) return false;

  // The document as it was before, and as it was once signed.
  PdfDocument before;
  PdfDocument revision;
  if (!before.Open(path, stop, length).ok() || !revision.Open(path, stop, signedEnd).ok()) return false;
  long long prev = -1;
  // /Prev links the new cross-reference section to the one before; any other value means a
  // revision in between or another base.
  if (!ObjInt(revision.qpdf().getTrailer().getKey("/Prev"), &prev) || prev < 0 ||
      static_cast<std::uint64_t>(prev) != before.startXref())
    return false;

  // What the signed revision adds or changes; its first object must open it.
  std::map<QPDFObjGen, QPDFXRefEntry> then = before.qpdf().getXRefTable();
  std::map<QPDFObjGen, QPDFXRefEntry> now = revision.qpdf().getXRefTable();
  std::uint64_t first = UINT64_MAX;
  bool holdsSignature = false;
  const QPDFObjGen holder = newest.value.isIndirect() ? newest.value.getObjGen() : newest.field.getObjGen();
  for (auto const& e : now) {
    auto old = then.find(e.first);
    // Unchanged entries belong to the old file. What remains must be plain objects past length; a
    // freed or packed object is refused.
    if (old != then.end() && SameEntry(old->second, e.second)) continue;
    if (e.second.getType() != 1) return false;
    const std::uint64_t offset = static_cast<std::uint64_t>(e.second.getOffset());
    if (offset < length) return false;
    first = std::min(first, offset);
    holdsSignature = holdsSignature || e.first == holder;
  }
  // A revision starts on a new line: with length 1000 the first object is expected at 1000 after a
  // line end, otherwise at 1001 with one line feed at 1000.
  const std::uint64_t start = before.endsWithEol() ? length : length + 1;
  if (!holdsSignature || first != start) return false;
  return start == length || ReadRange(full.fd(), length, 1) == "\n";
}

}  // namespace

bool PdfVerifier::SignedAt(const std::string& path, std::uint64_t length, const core::StopToken& stop) {
  try {
    return SignedAtImpl(path, length, stop);
  } catch (std::exception& e) {
    LOG4CXX_DEBUG(Logger(), "PdfVerifier::SignedAt: " << e.what());
    return false;
  }
}

Result PdfVerifier::Verify(const std::string& path, const VerifyOptions& options, VerifyReport* report,
                           const core::StopToken& stop) {
  LOG4CXX_DEBUG(Logger(), "entering PdfVerifier::Verify");
  VerifyReport local;
  if (report == nullptr) report = &local;
  try {
    Result r = StoppedOr(VerifyImpl(path, options, stop, report), stop, path);
    // StoppedOr can turn a different error into kErrStopped after the report was filled, so it is
    // emptied here as well.
    if (r.code == kErrStopped) *report = VerifyReport();
    if (!r.ok()) LOG4CXX_DEBUG(Logger(), "PdfVerifier::Verify: " << r.code << " " << r.message);
    return r;
  } catch (std::exception& e) {
    *report = VerifyReport();
    return StoppedOr(QpdfFailure(e, path), stop, path);
  }
}

}  // namespace pdf
}  // namespace ostrelapi
