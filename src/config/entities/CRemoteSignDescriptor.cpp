/*
 * Sets, copies and resets the remote signing settings, and turns the two type codes into the words
 * used in configuration files.
 */
#include "config/entities/CRemoteSignDescriptor.h"

CRemoteSignDescriptor::CRemoteSignDescriptor(bool activated) {
  init();
  // Must follow init(), which switches the activation off.
  m_activated = activated;
}

CRemoteSignDescriptor::CRemoteSignDescriptor(const CRemoteSignDescriptor* source) {
  // Gives the bool and int fields, which have no initializers in the class, defined values even
  // when the source is null.
  init();
  if (source == nullptr) return;
  m_activated = source->IsActivated();
  m_connectorType = source->GetConnectorType();
  m_port = source->GetPort();
  m_host = source->GetHost();
  m_user = source->GetUser();
  m_email = source->GetEmail();
  m_password = source->GetPassword();
  m_showLoginDlg = source->IsShowLoginDlg();
  m_signatureType = source->GetSignatureType();
  m_noCertSelection = source->IsNoCertSelection();
}

CRemoteSignDescriptor::~CRemoteSignDescriptor() = default;

void CRemoteSignDescriptor::init() {
  m_activated = false;
  m_connectorType = kConnectorSignMe;
  m_port = 1121;
  m_host = "localhost";
  m_user.clear();
  m_email.clear();
  m_password.clear();
  m_showLoginDlg = false;
  m_signatureType = kSignatureCertSelected;
  m_noCertSelection = false;
}

// Code 0 has no case of its own and shares the default branch with unknown codes: 0 and 7 both
// give "SIGNME", so the word does not reveal an out-of-range value.
wxString CRemoteSignDescriptor::EncodeConnectorType(int type) {
  switch (type) {
    case kConnectorSwisscom: return "SWISSCOM";
    case kConnectorFpSign: return "FPSIGN";
    default: return "SIGNME";
  }
}

wxString CRemoteSignDescriptor::EncodeSignatureType(int type) {
  switch (type) {
    case kSignatureBase: return "BASE";
    case kSignatureAdvanced: return "ADVANCED";
    case kSignatureQualified: return "QUALIFIED";
    default: return "CERTSELECTED";
  }
}
