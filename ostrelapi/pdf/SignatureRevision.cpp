/*
 * Builds, as text, the objects that add one signature field to an opened PDF, and leaves a gap
 * where the CMS goes later. BuildSignatureRevision collects new and replaced objects in an
 * IncrementalUpdate, serializes them into SignatureRevision::bytes and then writes the real
 * /ByteRange over a placeholder of equal length. The bytes outside the gap are final at that
 * point, so they can be hashed together with the original file. Fill comes last and touches
 * nothing but the hex digits inside the gap.
 */
#include "ostrelapi/pdf/SignatureRevision.h"

#include <algorithm>
#include <map>
#include <vector>

#include "ostrelapi/pdf/AppearanceBuilder.h"
#include "ostrelapi/pdf/HashUtil.h"
#include "ostrelapi/pdf/IncrementalUpdate.h"
#include "ostrelapi/pdf/PdfDocument.h"
#include "ostrelapi/pdf/PdfSyntax.h"

namespace ostrelapi {
namespace pdf {

namespace {

// Holds 42 characters, room for three numbers of 12 digits each. The real range must fit in it,
// because the offsets are fixed before the range is known.
const char kByteRangePlaceholder[] = "[0 ************ ************ ************]";

// Returns the lowest free number: with Signature1 and Signature3 taken, the result is
// "Signature2".
std::string UniqueFieldName(const std::vector<std::string>& names) {
  for (int n = 1;; ++n) {
    std::string candidate = "Signature" + std::to_string(n);
    if (std::find(names.begin(), names.end(), candidate) == names.end()) return candidate;
  }
}

}  // namespace

// Two of the gap's characters are the angle brackets, hence the 2 taken off. A gap of 18 holds a
// CMS of up to 8 bytes. A shorter one overwrites the first digits and keeps the zeros after it; an
// empty one leaves the gap unchanged.
bool SignatureRevision::Fill(const Bytes& cms) {
  if (gapLength < 2 || cms.size() * 2 > gapLength - 2) return false;
  std::string hex = HexUpper(cms);
  bytes.replace(headLength() + 1, hex.size(), hex);
  return true;
}

// Checks come first, then signature, widget, page, form and catalog are queued, and `out` is
// filled at the end. An early error therefore leaves `out` as it was, except for the final
// placeholder check, which fails after `out` has been set.
Result BuildSignatureRevision(PdfDocument& doc, const PdfSignOptions& o, std::size_t reserved,
                              const std::string& signerName, SignatureRevision* out) {
  Result r = doc.CheckChangesPermitted(false);
  if (!r.ok()) return r;
  std::vector<PdfSignatureField> existing = doc.SignatureFields();
  const std::time_t when = o.signingTime != 0 ? o.signingTime : std::time(nullptr);

  QPDFObjectHandle page;
  const PdfAppearance& ap = o.appearance;
  r = ap.visible ? doc.FindPage(ap.page, ap.pageNumber, &page) : doc.FindPage(kPageFirst, 1, &page);
  // An invisible signature names no page, so a placement error there is reported as a document
  // without pages. A visible one passes the error on unchanged.
  if (!r.ok()) {
    if (!ap.visible && r.code == kErrFieldPlacement)
      return Result::Error(kErrNotPdf, doc.path() + " has no page");
    return r;
  }

  std::vector<std::string> names = doc.TopLevelFieldNames();
  std::string fieldName = o.fieldName;
  if (fieldName.empty()) {
    fieldName = UniqueFieldName(names);
  } else if (std::find(names.begin(), names.end(), fieldName) != names.end()) {
    return Result::Error(kErrInvalidArgument, doc.path() + " already has a field named " + fieldName);
  }

  IncrementalUpdate update(doc);
  const int sigId = update.NewObjectId();
  const int widgetId = update.NewObjectId();
  double rect[4] = {0, 0, 0, 0};
  int apId = 0;
  if (ap.visible) {
    r = AppearanceBuilder::Build(page, ap, when, update, rect, &apId);
    if (!r.ok()) return r;
  } else {
    apId = AppearanceBuilder::BuildEmpty(update);
  }

  // A DocMDP certification must be the document's first signature; later
  // ones lock with their field.
  const bool docMdp = o.lockAfterSign && existing.empty();
  const bool fieldLock = o.lockAfterSign && !existing.empty();
  QPDFObjectHandle root = doc.qpdf().getRoot();
  const std::string rootRef = PdfRef(root.getObjectID(), root.getGeneration());

  std::string sig = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /M " +
                    PdfDate(when);
  const std::string name = o.signerName.empty() ? signerName : o.signerName;
  if (!name.empty()) sig += " /Name " + PdfText(name);
  if (!o.reason.empty()) sig += " /Reason " + PdfText(o.reason);
  if (!o.location.empty()) sig += " /Location " + PdfText(o.location);
  if (!o.contactInfo.empty()) sig += " /ContactInfo " + PdfText(o.contactInfo);
  if (docMdp)
    sig += " /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type "
           "/TransformParams /P 1 /V /1.2 >> >>]";
  if (fieldLock)
    sig += " /Reference [<< /Type /SigRef /TransformMethod /FieldMDP /TransformParams << /Type "
           "/TransformParams /Action /All /P 1 /V /1.2 >> /Data " + rootRef + " >>]";
  sig += " /ByteRange ";
  sig += kByteRangePlaceholder;
  sig += " /Contents <";
  // Index of the '<' just appended; taken before the zeros follow, it later gives the gap's
  // absolute start.
  const std::size_t contentsAt = sig.size() - 1;
  sig += std::string(reserved * 2, '0') + "> >>";
  update.SetObject(sigId, 0, sig);

  const std::string pageRef = PdfRef(page.getObjectID(), page.getGeneration());
  const std::string widgetRef = PdfRef(widgetId);
  std::string widget = "<< /Type /Annot /Subtype /Widget /FT /Sig /T " + PdfText(fieldName) +
                       " /V " + PdfRef(sigId) + " /F 132 /Rect [" + PdfNumber(rect[0]) + " " +
                       PdfNumber(rect[1]) + " " + PdfNumber(rect[2]) + " " + PdfNumber(rect[3]) +
                       "] /P " + pageRef + " /AP << /N " + PdfRef(apId) + " >>";
  if (fieldLock) widget += " /Lock << /Type /SigFieldLock /Action /All /P 1 >>";
  widget += " >>";
  update.SetObject(widgetId, 0, widget);

  QPDFObjectHandle annots = page.getKey("/Annots");
  // An indirect array is replaced under its own number and the page stays untouched. A direct or
  // missing one means rewriting the page dictionary.
  if (annots.isArray() && annots.isIndirect()) {
    update.SetObject(annots.getObjectID(), annots.getGeneration(), ArrayWithItem(annots, widgetRef));
  } else {
    std::string list = annots.isArray() ? ArrayWithItem(annots, widgetRef) : "[" + widgetRef + "]";
    update.SetObject(page.getObjectID(), page.getGeneration(), DictWithEntries(page, {{"/Annots", list}}));
  }

  std::map<std::string, std::string> rootChanges;
  QPDFObjectHandle acro = root.getKey("/AcroForm");
  if (!acro.isDictionary()) {
    const int acroId = update.NewObjectId();
    update.SetObject(acroId, 0, "<< /Fields [" + widgetRef + "] /SigFlags 3 >>");
    rootChanges["/AcroForm"] = PdfRef(acroId);
  } else {
    std::map<std::string, std::string> acroChanges;
    QPDFObjectHandle fields = acro.getKey("/Fields");
    if (fields.isArray() && fields.isIndirect())
      update.SetObject(fields.getObjectID(), fields.getGeneration(), ArrayWithItem(fields, widgetRef));
    else
      acroChanges["/Fields"] = fields.isArray() ? ArrayWithItem(fields, widgetRef) : "[" + widgetRef + "]";
    long long flags = 0;
    ObjInt(acro.getKey("/SigFlags"), &flags);
    // OR keeps bits that were already set: 4 becomes 7.
    acroChanges["/SigFlags"] = std::to_string(flags | 3);
    if (acro.isIndirect())
      update.SetObject(acro.getObjectID(), acro.getGeneration(), DictWithEntries(acro, acroChanges));
    else
      rootChanges["/AcroForm"] = DictWithEntries(acro, acroChanges);
  }
  if (docMdp) {
    QPDFObjectHandle perms = root.getKey("/Perms");
    if (perms.isDictionary() && perms.isIndirect())
      update.SetObject(perms.getObjectID(), perms.getGeneration(),
                       DictWithEntries(perms, {{"/DocMDP", PdfRef(sigId)}}));
    else if (perms.isDictionary())
      rootChanges["/Perms"] = DictWithEntries(perms, {{"/DocMDP", PdfRef(sigId)}});
    else
      rootChanges["/Perms"] = "<< /DocMDP " + PdfRef(sigId) + " >>";
  }
  // Catalog changes are gathered so that it is written once, and not at all when the form is
  // indirect and no /Perms entry has to change in it.
  if (!rootChanges.empty())
    update.SetObject(root.getObjectID(), root.getGeneration(), DictWithEntries(root, rootChanges));

  // qpdf reads objects lazily, so this check waits until the page, form and catalog have been
  // visited.
  r = doc.CheckWarnings();
  if (!r.ok()) return r;

  out->bytes = update.Serialize();
  out->base = doc.fileLength();
  out->gapStart = update.BodyOffset(sigId) + contentsAt;
  out->gapLength = reserved * 2 + 2;
  const std::uint64_t tail = out->gapStart + out->gapLength;
  // With base 1000, gapStart 1500, 8 reserved bytes and a total length of 2100, the gap is 18
  // long, the tail starts at 1518 and the result is "[0 1500 1518 582]".
  std::string range = "[0 " + std::to_string(out->gapStart) + " " + std::to_string(tail) + " " +
                      std::to_string(out->totalLength() - tail) + "]";
  const std::size_t placeholder = out->bytes.find(
      kByteRangePlaceholder, static_cast<std::size_t>(update.BodyOffset(sigId) - out->base));
  if (placeholder == std::string::npos || range.size() > sizeof kByteRangePlaceholder - 1)
    return Result::Error(kErrInternal, "cannot place the byte range");
  // Pads after the bracket to the placeholder's length (25 spaces for that example), so that no
  // later byte moves and the offsets stay true.
  range.resize(sizeof kByteRangePlaceholder - 1, ' ');
  out->bytes.replace(placeholder, range.size(), range);
  return Result::Ok();
}

}  // namespace pdf
}  // namespace ostrelapi
