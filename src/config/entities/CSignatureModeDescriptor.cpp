#include "config/entities/CSignatureModeDescriptor.h"

CSignatureModeDescriptor::CSignatureModeDescriptor() { init(); }

CSignatureModeDescriptor::CSignatureModeDescriptor(const CSignatureModeDescriptor* source) {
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
  m_pdfMode = 0;
  m_imageMode = 0;
  m_xmlMode = 0;
  m_binaryMode = 0;
  m_digestMode = 81;
  m_checkSignature = true;
  m_checkOnlyLastSignature = false;
  m_addCertChain = false;
  m_sslCAPath = wxString();
}
