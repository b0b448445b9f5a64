#include "ostrelapi/pdf/PdfDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "ostrelapi/core/Limits.h"
#include "ostrelapi/pdf/FdInputSource.h"
#include "ostrelapi/pdf/PdfAppearance.h"

namespace ostrelapi {
namespace pdf {

namespace {

bool ReadAt(int fd, std::uint64_t offset, char* buf, std::size_t n, std::size_t* got) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  *got = done;
  return true;
}

bool IsPdfSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

}  // namespace

Result QpdfFailure(const std::exception& e, const std::string& path) {
  if (dynamic_cast<const FdInputSource::Stopped*>(&e) != nullptr)
    return Result::Error(kErrStopped, path + ": stopped");
  if (auto* q = dynamic_cast<const QPDFExc*>(&e)) {
    if (q->getErrorCode() == qpdf_e_password)
      return Result::Error(kErrEncrypted, path + " is encrypted; refused");
    if (q->getErrorCode() == qpdf_e_damaged_pdf || q->getErrorCode() == qpdf_e_pages ||
        q->getErrorCode() == qpdf_e_object)
      return Result::Error(kErrDamaged, std::string(q->what()) + "; refused");
    return Result::Error(kErrNotPdf, q->what());
  }
  return Result::Error(kErrNotPdf, path + ": " + e.what());
}

bool ObjInt(QPDFObjectHandle o, long long* value) {
  if (!o.isInteger()) return false;
  *value = o.getIntValue();
  return true;
}

bool ObjNumber(QPDFObjectHandle o, double* value) {
  if (!o.isNumber()) return false;
  *value = o.getNumericValue();
  return true;
}

bool ObjIsName(QPDFObjectHandle o, const std::string& name) {
  return o.isName() && o.getName() == name;
}

bool ObjRect(QPDFObjectHandle o, double r[4]) {
  if (!o.isArray() || o.getArrayNItems() != 4) return false;
  for (int i = 0; i < 4; ++i)
    if (!ObjNumber(o.getArrayItem(i), &r[i])) return false;
  return true;
}

PdfDocument::PdfDocument() = default;

PdfDocument::~PdfDocument() {
  qpdf_.reset();
  if (fd_ >= 0) close(fd_);
}

Result PdfDocument::Open(const std::string& path, const core::StopToken& stop, std::uint64_t length) {
  path_ = path;
  if (path.empty()) return Result::Error(kErrInvalidArgument, "no PDF path given");
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0)
    return Result::Error(kErrReadSource, "cannot open " + path + ": " + std::strerror(errno));
  struct stat st;
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
    return Result::Error(kErrReadSource, path + " is not a regular file");
  length_ = static_cast<std::uint64_t>(st.st_size);
  if (length > 0) {
    if (length > length_) return Result::Error(kErrInternal, "revision beyond the end of " + path);
    length_ = length;
  }

  char head[1024];
  std::size_t got = 0;
  if (!ReadAt(fd_, 0, head, sizeof head, &got))
    return Result::Error(kErrReadSource, "cannot read " + path);
  got = std::min<std::uint64_t>(got, length_);
  std::string headText(head, got);
  if (headText.compare(0, 5, "%PDF-") != 0) {
    if (headText.find("%PDF-") != std::string::npos)
      return Result::Error(kErrHeaderOffset,
                           path + ": the PDF header does not start at byte 0; refused");
    return Result::Error(kErrNotPdf, path + " is not a PDF file");
  }

  // qpdf tells neither the last startxref nor where the file ends.
  std::uint64_t tailLen = std::min<std::uint64_t>(length_, 4096);
  std::string tail(static_cast<std::size_t>(tailLen), '\0');
  if (!ReadAt(fd_, length_ - tailLen, &tail[0], tail.size(), &got) || got != tail.size())
    return Result::Error(kErrReadSource, "cannot read " + path);
  endsWithEol_ = !tail.empty() && (tail.back() == '\n' || tail.back() == '\r');
  std::string::size_type sx = tail.rfind("startxref");
  if (sx == std::string::npos)
    return Result::Error(kErrDamaged, path + ": no startxref at the end of the file");
  std::string::size_type p = sx + 9;
  while (p < tail.size() && IsPdfSpace(tail[p])) ++p;
  std::uint64_t value = 0;
  std::string::size_type digits = p;
  while (p < tail.size() && tail[p] >= '0' && tail[p] <= '9' && p - digits < 15)
    value = value * 10 + static_cast<std::uint64_t>(tail[p++] - '0');
  if (p == digits || value >= length_)
    return Result::Error(kErrDamaged, path + ": invalid startxref offset");
  startxref_ = value;

  char at[32];
  if (!ReadAt(fd_, startxref_, at, sizeof at, &got))
    return Result::Error(kErrReadSource, "cannot read " + path);
  std::string atText(at, got);
  std::string::size_type q = 0;
  while (q < atText.size() && IsPdfSpace(atText[q])) ++q;
  if (atText.compare(q, 4, "xref") == 0) {
    xrefStream_ = false;
  } else if (q < atText.size() && atText[q] >= '0' && atText[q] <= '9') {
    xrefStream_ = true;
  } else {
    return Result::Error(kErrDamaged, path + ": startxref does not point at a cross-reference");
  }

  qpdf_.reset(new QPDF());
  qpdf_->setSuppressWarnings(true);
  qpdf_->setAttemptRecovery(false);
  try {
    auto source = std::make_shared<FdInputSource>(path, fd_, static_cast<qpdf_offset_t>(length_), stop);
    qpdf_->processInputSource(source);
    if (qpdf_->isEncrypted()) return Result::Error(kErrEncrypted, path + " is encrypted; refused");
    QPDFObjectHandle root = qpdf_->getRoot();
    if (!root.isDictionary() || !root.getKey("/Pages").isDictionary())
      return Result::Error(kErrNotPdf, path + ": no page tree");
    long long size = 0;
    ObjInt(qpdf_->getTrailer().getKey("/Size"), &size);
    int maxId = 0;
    for (auto const& entry : qpdf_->getXRefTable())
      maxId = std::max(maxId, entry.first.getObj());
    if (size > 8388607 || maxId >= 8388607)
      return Result::Error(kErrNotPdf, path + ": too many objects");
    nextId_ = std::max(static_cast<int>(size), maxId + 1);
  } catch (std::exception& e) {
    // Without recovery qpdf throws where it would otherwise repair.
    return QpdfFailure(e, path);
  }
  return CheckWarnings();
}

namespace {

// Warnings about the bookkeeping of the original's cross-reference data
// that qpdf read correctly anyway: the trailer's object count (the new
// revision numbers its objects past the highest one), whitespace between
// startxref's offset and "xref", and table entries of an odd layout.
// Neither touches what is signed; every other warning is damage.
bool Harmless(const QPDFExc& warning) {
  static const char* const kHarmless[] = {"reported number of objects (", "extraneous whitespace seen before xref",
                                          "accepting invalid xref table entry"};
  const std::string detail = warning.getMessageDetail();
  for (const char* text : kHarmless)
    if (detail.compare(0, std::char_traits<char>::length(text), text) == 0) return true;
  return false;
}

}  // namespace

Result PdfDocument::CheckWarnings() const {
  if (!qpdf_ || !qpdf_->anyWarnings()) return Result::Ok();
  std::vector<QPDFExc> warnings = qpdf_->getWarnings();
  // getWarnings() clears the list; put the state back for later checks.
  for (auto& w : warnings) qpdf_->warn(w);
  for (const QPDFExc& w : warnings)
    if (!Harmless(w)) return Result::Error(kErrDamaged, path_ + " is damaged (" + w.what() + "); refused");
  return Result::Ok();
}

Result PdfDocument::CheckChangesPermitted(bool validationDataOnly) {
  if (validationDataOnly) return Result::Ok();
  QPDFObjectHandle perms = qpdf_->getRoot().getKey("/Perms");
  if (perms.isDictionary()) {
    QPDFObjectHandle sig = perms.getKey("/DocMDP");
    QPDFObjectHandle refs = sig.isDictionary() ? sig.getKey("/Reference") : QPDFObjectHandle::newNull();
    if (refs.isArray()) {
      for (int i = 0; i < refs.getArrayNItems(); ++i) {
        QPDFObjectHandle r = refs.getArrayItem(i);
        if (!r.isDictionary() || !ObjIsName(r.getKey("/TransformMethod"), "/DocMDP")) continue;
        QPDFObjectHandle params = r.getKey("/TransformParams");
        long long p = 2;
        if (params.isDictionary()) ObjInt(params.getKey("/P"), &p);
        if (p == 1)
          return Result::Error(kErrCertified,
                               path_ + " is certified with no changes permitted (DocMDP P=1)");
      }
    }
  }
  for (PdfSignatureField& f : SignatureFields()) {
    QPDFObjectHandle lock = f.field.getKey("/Lock");
    long long p = 0;
    if (lock.isDictionary() && ObjInt(lock.getKey("/P"), &p) && p == 1)
      return Result::Error(kErrCertified, path_ + ": signature field " + f.fullName +
                                              " locks the document against changes");
  }
  return Result::Ok();
}

int PdfDocument::PageCount() {
  long long n = 0;
  if (!ObjInt(qpdf_->getRoot().getKey("/Pages").getKey("/Count"), &n) || n < 0) return 0;
  return n > 1000000000 ? 1000000000 : static_cast<int>(n);
}

Result PdfDocument::FindPage(int choice, int number, QPDFObjectHandle* page) {
  int count = PageCount();
  long long index;
  if (choice == kPageFirst) {
    index = 0;
  } else if (choice == kPageLast) {
    index = count - 1;
  } else if (choice == kPageNumber) {
    index = static_cast<long long>(number) - 1;
  } else {
    return Result::Error(kErrFieldPlacement, "unknown page choice " + std::to_string(choice));
  }
  if (index < 0 || index >= count)
    return Result::Error(kErrFieldPlacement, path_ + " has no page " + std::to_string(index + 1) +
                                                 " (" + std::to_string(count) + " pages)");
  // Walking /Kids by /Count avoids building qpdf's whole page list.
  QPDFObjectHandle node = qpdf_->getRoot().getKey("/Pages");
  std::set<QPDFObjGen> seen;
  for (int depth = 0; depth < ostrelapi::Limits::kMaxPdfTreeDepth; ++depth) {
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray()) break;
    QPDFObjectHandle next;
    for (int i = 0; i < kids.getArrayNItems(); ++i) {
      QPDFObjectHandle kid = kids.getArrayItem(i);
      if (!kid.isDictionary()) continue;
      if (kid.getKey("/Kids").isArray()) {
        long long c = 0;
        if (!ObjInt(kid.getKey("/Count"), &c) || c < 0) break;
        if (index < c) {
          next = kid;
          break;
        }
        index -= c;
      } else {
        if (index == 0) {
          if (!ObjIsName(kid.getKey("/Type"), "/Page") || !kid.isIndirect()) break;
          *page = kid;
          return CheckWarnings();
        }
        --index;
      }
    }
    if (!next.isInitialized() || !next.isDictionary()) break;
    node = next;
  }
  // A page tree that qpdf had to complain about is damage, not a layout problem.
  Result damaged = CheckWarnings();
  if (!damaged.ok()) return damaged;
  return Result::Error(kErrFieldPlacement, path_ + ": the page tree does not lead to the page");
}

QPDFObjectHandle PdfDocument::InheritedPageAttribute(QPDFObjectHandle page,
                                                     const std::string& key) {
  QPDFObjectHandle node = page;
  for (int depth = 0; depth < ostrelapi::Limits::kMaxPdfTreeDepth && node.isDictionary(); ++depth) {
    if (node.hasKey(key)) return node.getKey(key);
    node = node.getKey("/Parent");
  }
  return QPDFObjectHandle::newNull();
}

namespace {

void CollectSignatures(QPDFObjectHandle node, const std::string& parentName,
                       const std::string& inheritedFt, int depth, std::set<QPDFObjGen>* seen,
                       std::vector<PdfSignatureField>* out) {
  if (depth > ostrelapi::Limits::kMaxPdfTreeDepth || !node.isDictionary()) return;
  if (node.isIndirect() && !seen->insert(node.getObjGen()).second) return;
  std::string name = parentName;
  QPDFObjectHandle t = node.getKey("/T");
  if (t.isString()) name = parentName.empty() ? t.getUTF8Value() : parentName + "." + t.getUTF8Value();
  std::string ft = inheritedFt;
  QPDFObjectHandle ftObj = node.getKey("/FT");
  if (ftObj.isName()) ft = ftObj.getName();
  QPDFObjectHandle kids = node.getKey("/Kids");
  if (kids.isArray()) {
    for (int i = 0; i < kids.getArrayNItems(); ++i) {
      QPDFObjectHandle kid = kids.getArrayItem(i);
      // Kids without /T are only the widgets of this field.
      if (kid.isDictionary() && kid.hasKey("/T"))
        CollectSignatures(kid, name, ft, depth + 1, seen, out);
    }
  }
  QPDFObjectHandle v = node.getKey("/V");
  if (ft != "/Sig" || !v.isDictionary()) return;
  PdfSignatureField f;
  f.field = node;
  f.value = v;
  f.fullName = name;
  QPDFObjectHandle br = v.getKey("/ByteRange");
  if (br.isArray() && br.getArrayNItems() == 4) {
    f.byteRangeValid = true;
    for (int i = 0; i < 4; ++i) {
      long long x = -1;
      if (!ObjInt(br.getArrayItem(i), &x) || x < 0) f.byteRangeValid = false;
      f.byteRange[i] = x;
    }
  }
  out->push_back(f);
}

}  // namespace

std::vector<PdfSignatureField> PdfDocument::SignatureFields() {
  std::vector<PdfSignatureField> out;
  QPDFObjectHandle acro = qpdf_->getRoot().getKey("/AcroForm");
  if (!acro.isDictionary()) return out;
  QPDFObjectHandle fields = acro.getKey("/Fields");
  if (!fields.isArray()) return out;
  std::set<QPDFObjGen> seen;
  for (int i = 0; i < fields.getArrayNItems(); ++i)
    CollectSignatures(fields.getArrayItem(i), "", "", 0, &seen, &out);
  std::stable_sort(out.begin(), out.end(),
                   [](const PdfSignatureField& a, const PdfSignatureField& b) {
                     long long ea = a.byteRangeValid ? a.byteRange[2] + a.byteRange[3] : -1;
                     long long eb = b.byteRangeValid ? b.byteRange[2] + b.byteRange[3] : -1;
                     return ea < eb;
                   });
  return out;
}

std::vector<std::string> PdfDocument::TopLevelFieldNames() {
  std::vector<std::string> names;
  QPDFObjectHandle acro = qpdf_->getRoot().getKey("/AcroForm");
  if (!acro.isDictionary()) return names;
  QPDFObjectHandle fields = acro.getKey("/Fields");
  if (!fields.isArray()) return names;
  for (int i = 0; i < fields.getArrayNItems(); ++i) {
    QPDFObjectHandle f = fields.getArrayItem(i);
    if (f.isDictionary() && f.getKey("/T").isString()) names.push_back(f.getKey("/T").getUTF8Value());
  }
  return names;
}

}  // namespace pdf
}  // namespace ostrelapi
