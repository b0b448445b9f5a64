/*
 * Sets up the settings holder with its defaults or as a field-by-field copy read through the
 * getters; a field added to the class must be added to that copy too.
 */
#include "config/entities/CCSPModuleDescriptor.h"

CCSPModuleDescriptor::CCSPModuleDescriptor() = default;

CCSPModuleDescriptor::CCSPModuleDescriptor(const CCSPModuleDescriptor* source) {
  // The members then keep their in-class values: zeros and empty strings.
  if (source == nullptr) return;
  m_name = source->GetName();
  m_readerId = source->GetReaderId();
  m_slotId = source->GetSlotId();
  m_certId = source->GetCertId();
  m_advancedPin = source->GetAdvancedPin();
  m_advancedPinAutoRestart = source->GetAdvancedPinAutoRestart();
  m_logfile = source->GetLogfile();
  m_logdetail = source->GetLogdetail();
}

CCSPModuleDescriptor::~CCSPModuleDescriptor() = default;
