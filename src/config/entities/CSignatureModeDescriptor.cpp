/*
 * Sets the defaults for the handling of each kind of document and for signature checks, and copies
 * them from another descriptor.
 */
#include "config/entities/CSignatureModeDescriptor.h"

#include "config/entities/SignatureMode.h"

CSignatureModeDescriptor::CSignatureModeDescriptor() { init(); }

CSignatureModeDescriptor::CSignatureModeDescriptor(const CSignatureModeDescriptor* source) {
  // No field has an initializer in the class, so the modes and switches would be indeterminate for
  // a null source without this call.
  init();
  if (source == nullptr) return;
  m_pdfMode = source->GetPDFMode();
  m_imageMode = source->GetImageMode();
  m_xmlMode = source->GetXMLMode();
  m_binaryMode = source->GetBinaryMode();
  m_digestMode = source->GetDigestMode();
  m_checkSignature = source->IsCheckSignature();
  m_checkOnlyLastSignature = source->IsCheckOnlyLastSignature();
  m_addCertChain = source->IsAddCertChainToSignature();
  m_sslCAPath = source->GetSSLCAPath();
}

CSignatureModeDescriptor::~CSignatureModeDescriptor() = default;

void CSignatureModeDescriptor::init() {
  m_pdfMode = Tollomar::Configuration::SignatureMode::kIgnored;
  m_imageMode = Tollomar::Configuration::SignatureMode::kIgnored;
  m_xmlMode = Tollomar::Configuration::SignatureMode::kIgnored;
  m_binaryMode = Tollomar::Configuration::SignatureMode::kIgnored;
  // Digest files do not start as kIgnored but follow the binary mode. That mode itself starts as
  // kIgnored, so setting it alone changes both kinds.
  m_digestMode = Tollomar::Configuration::SignatureMode::kBinaryMode;
  m_checkSignature = true;
  m_checkOnlyLastSignature = false;
  m_addCertChain = false;
  m_sslCAPath = wxString();
}
