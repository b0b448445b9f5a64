// What kind of signature to make and how: the properties bits, reason,
// location, hash algorithm, time-stamp server and, for a visible PDF
// signature, page, position and appearance. A copyable value; the engines
// keep prepared descriptors and sign with copies.
//
// Properties bits: 1 embedded (PDF), 2 visible, 4 time stamp, 8 enveloping
// CMS (.p7m), 64 embedded in a TIFF image, 128 raw PKCS#1 signature of a
// digest (.sig); 0 is a detached CMS (.p7s). 4 alone asks for a time stamp
// only (.tsr); 4 with 8 an enveloping CMS with a signature time stamp; 4
// with 1 (or 64) a PDF (TIFF) signature with a signature time stamp.
//
// Page choice (setFormfieldPage): 0 first page, 1 last page, 2 the page
// number given. Origin anchor (setFormfieldOrigin): the signature
// position's anchor code, handed to the PDF side unchanged. Sizes in PDF
// points. Not thread-safe; copy it for each thread.
#ifndef OSTRELAPI_CORE_CSIGNATUREDESCRIPTOR_H
#define OSTRELAPI_CORE_CSIGNATUREDESCRIPTOR_H

#include <memory>

#include <wx/string.h>

#include "ostrelapi/core/CSignatureFormField.h"

namespace ostrelapi {
namespace core {

class CSignatureDescriptor {
 public:
  enum Property {
    PROP_DETACHED = 0,
    PROP_EMBEDDED = 1,
    PROP_VISIBLE = 2,
    PROP_TIMESTAMP = 4,
    PROP_ENVELOPING = 8,
    PROP_TIFF = 64,
    PROP_DIGEST = 128
  };

  // Detached CMS, SHA-256, no time stamp, no form field, page (0, 0),
  // origin (0, 0, 0, 0, 0), PKCS#1 v1.5 padding, not ignored.
  CSignatureDescriptor();
  // A copy of *other; a null pointer gives the defaults.
  explicit CSignatureDescriptor(const CSignatureDescriptor* other);
  CSignatureDescriptor(const CSignatureDescriptor& other);
  CSignatureDescriptor& operator=(const CSignatureDescriptor& other);
  virtual ~CSignatureDescriptor();

  int getProperties() const { return properties_; }
  void setProperties(int properties) { properties_ = properties; }
  bool isEmbeddedSignature() const { return (properties_ & PROP_EMBEDDED) != 0; }
  bool isVisibleSignature() const { return (properties_ & PROP_VISIBLE) != 0; }
  bool isTimestampedSignature() const { return (properties_ & PROP_TIMESTAMP) != 0; }
  bool isEnvelopedSignature() const { return (properties_ & PROP_ENVELOPING) != 0; }
  bool isTiffEmbeddedSignature() const { return (properties_ & PROP_TIFF) != 0; }
  bool isDigestSignature() const { return (properties_ & PROP_DIGEST) != 0; }
  // A time stamp only: the time-stamp bit without any signature bit.
  bool isTimestampOnly() const;
  // A descriptor marked to be passed over (no signature at all).
  bool isIgnore() const { return ignore_; }
  void setIgnore(bool ignore) { ignore_ = ignore; }

  wxString getReason() const { return reason_; }
  void setReason(const wxString& reason) { reason_ = reason; }
  wxString getLocation() const { return location_; }
  void setLocation(const wxString& location) { location_ = location; }
  bool isLockAfterSign() const { return lockAfterSign_; }
  void setLockAfterSign(bool lock) { lockAfterSign_ = lock; }
  bool isIgnorePNGTransparency() const { return ignorePngTransparency_; }
  void setIgnorePNGTransparency(bool ignore) { ignorePngTransparency_ = ignore; }

  // Hash identifier: 0 SHA-1, 1 SHA-256, 2 SHA-384, 3 SHA-512, 4 RIPEMD-160.
  // Stored unchecked; signing refuses unknown and unsuitable ones.
  int getSignatureHashAlgo() const { return hashAlgo_; }
  void setSignatureHashAlgo(int id) { hashAlgo_ = id; }
  // The identifier of the named algorithm ("SHA-256", "sha512", ...) when
  // this descriptor may sign with it; -1 for an unknown name, -2 for SHA-1
  // and RIPEMD-160, which are not suitable for new signatures.
  int checkSignatureHashAlgo(const wxString& name) const;

  // RSA padding: 0 PKCS#1 v1.5 (the only one signing supports), 1 PSS.
  int getRASSignatuePadding() const { return rsaPadding_; }
  void setRASSignatuePadding(int padding) { rsaPadding_ = padding; }

  wxString getTimestampURL() const { return timestampUrl_; }
  void setTimestampURL(const wxString& url) { timestampUrl_ = url; }

  void setFormfieldPage(int pageChoice, int page) {
    pageChoice_ = pageChoice;
    page_ = page;
  }
  int getFormfieldPageChoice() const { return pageChoice_; }
  int getFormfieldPage() const { return page_; }
  void setFormfieldOrigin(int anchor, int x, int y, int width, int height);
  int getFormfieldAnchor() const { return anchor_; }
  int getFormfieldX() const { return x_; }
  int getFormfieldY() const { return y_; }
  int getFormfieldWidth() const { return width_; }
  int getFormfieldHeight() const { return height_; }
  bool isShowAdobeLayer() const { return showAdobeLayer_; }
  void setShowAdobeLayer(bool show) { showAdobeLayer_ = show; }

  // Keeps a copy of the appearance; the caller keeps its object. Null
  // clears it.
  void setFormfields(const CSignatureFormField* formField);
  void clearFormfields() { formField_.reset(); }
  // Owned by the descriptor; null when none is set.
  const CSignatureFormField* getFormfields() const { return formField_.get(); }

 private:
  int properties_ = PROP_DETACHED;
  bool ignore_ = false;
  wxString reason_;
  wxString location_;
  bool lockAfterSign_ = false;
  bool ignorePngTransparency_ = false;
  int hashAlgo_ = 1;
  int rsaPadding_ = 0;
  wxString timestampUrl_;
  int pageChoice_ = 0;
  int page_ = 0;
  int anchor_ = 0;
  int x_ = 0;
  int y_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool showAdobeLayer_ = false;
  std::unique_ptr<CSignatureFormField> formField_;
};

}  // namespace core
}  // namespace ostrelapi

#endif
