/*
 * Sets the defaults of the PDF signature attributes and copies them field by field from another
 * object.
 */
#include "config/entities/CPDFSignatureAttributes.h"

CPDFSignatureAttributes::CPDFSignatureAttributes() { init(); }

CPDFSignatureAttributes::CPDFSignatureAttributes(const CPDFSignatureAttributes* source) {
  // The bool and int fields have no initializers in the class, so they get their values here,
  // before the null check can return.
  init();
  if (source == nullptr) return;
  m_reason = source->GetReason();
  m_location = source->GetLocation();
  m_contact = source->GetContact();
  m_timestampURL = source->GetTimestampURL();
  m_addDSSInfos = source->IsAddDSSInfos();
  m_addCACertDSSInfos = source->GetAddCACertDSSInfos();
  m_lockAfterSign = source->IsLockAfterSign();
  m_ignorePNGTransparency = source->isIgnorePNGTransparency();
}

CPDFSignatureAttributes::~CPDFSignatureAttributes() = default;

void CPDFSignatureAttributes::init() {
  m_reason.clear();
  m_location.clear();
  m_contact.clear();
  m_timestampURL.clear();
  m_addDSSInfos = false;
  m_addCACertDSSInfos = kCaDssNone;
  m_lockAfterSign = false;
  m_ignorePNGTransparency = false;
}
