/*
 * Copies and empties the PKCS#12 settings. A copy carries the clear-text password along, and
 * init() also drops the problem text, so no old message outlives a reset.
 */
#include "config/entities/CPKCS12ModuleDescriptor.h"

CPKCS12ModuleDescriptor::CPKCS12ModuleDescriptor() { init(); }

CPKCS12ModuleDescriptor::CPKCS12ModuleDescriptor(const CPKCS12ModuleDescriptor* source) {
  init();
  if (source == nullptr) return;
  m_filename = source->GetFilename();
  m_password = source->GetPassword();
  m_passwordProblem = source->GetPasswordProblem();
}

CPKCS12ModuleDescriptor::~CPKCS12ModuleDescriptor() = default;

void CPKCS12ModuleDescriptor::init() {
  m_filename.clear();
  m_password.clear();
  m_passwordProblem.clear();
}
