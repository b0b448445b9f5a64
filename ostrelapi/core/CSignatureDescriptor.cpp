/*
 * Copies signature settings and answers questions about them. Both copy constructors go through
 * operator=, which lists the fields by hand because the form field sits in a unique_ptr and has to
 * be cloned. A field added to the class must be added there too, or copies silently keep its
 * default.
 */
#include "ostrelapi/core/CSignatureDescriptor.h"

#include "ostrelapi/core/HashAlgo.h"

namespace ostrelapi {
namespace core {

CSignatureDescriptor::CSignatureDescriptor() = default;

CSignatureDescriptor::CSignatureDescriptor(const CSignatureDescriptor* other) {
  if (other != nullptr) *this = *other;
}

CSignatureDescriptor::CSignatureDescriptor(const CSignatureDescriptor& other) { *this = other; }

CSignatureDescriptor& CSignatureDescriptor::operator=(const CSignatureDescriptor& other) {
  if (this == &other) return *this;
  properties_ = other.properties_;
  ignore_ = other.ignore_;
  reason_ = other.reason_;
  location_ = other.location_;
  lockAfterSign_ = other.lockAfterSign_;
  ignorePngTransparency_ = other.ignorePngTransparency_;
  hashAlgo_ = other.hashAlgo_;
  rsaPadding_ = other.rsaPadding_;
  timestampUrl_ = other.timestampUrl_;
  pageChoice_ = other.pageChoice_;
  page_ = other.page_;
  anchor_ = other.anchor_;
  x_ = other.x_;
  y_ = other.y_;
  width_ = other.width_;
  height_ = other.height_;
  showAdobeLayer_ = other.showAdobeLayer_;
  // Clones the appearance, so the two descriptors never share one; a null source clears the
  // target's.
  setFormfields(other.formField_.get());
  return *this;
}

CSignatureDescriptor::~CSignatureDescriptor() = default;

bool CSignatureDescriptor::isTimestampOnly() const {
  // The mask is 1 + 8 + 64 + 128 = 201. Properties 4 gives true, 12 gives false because of the
  // enveloping bit, and 6 gives true since the visible bit is not in the mask.
  const int signatureBits = PROP_EMBEDDED | PROP_ENVELOPING | PROP_TIFF | PROP_DIGEST;
  return isTimestampedSignature() && (properties_ & signatureBits) == 0;
}

int CSignatureDescriptor::checkSignatureHashAlgo(const wxString& name) const {
  // Identifiers start at 0, so any negative value means the name is unknown.
  int id = HashAlgo::FromName(name);
  if (id < 0) return -1;
  if (!HashAlgo::IsSuitableForNewSignatures(id)) return -2;
  return id;
}

void CSignatureDescriptor::setFormfieldOrigin(int anchor, int x, int y, int width, int height) {
  anchor_ = anchor;
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
}

void CSignatureDescriptor::setFormfields(const CSignatureFormField* formField) {
  if (formField == nullptr)
    formField_.reset();
  else
    formField_ = std::make_unique<CSignatureFormField>(*formField);
}

}  // namespace core
}  // namespace ostrelapi
