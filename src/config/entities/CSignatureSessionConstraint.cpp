/*
 * Copies mode and limit together, because the mode decides whether the limit counts documents or
 * minutes.
 */
#include "config/entities/CSignatureSessionConstraint.h"

CSignatureSessionConstraint::CSignatureSessionConstraint() = default;

CSignatureSessionConstraint::CSignatureSessionConstraint(const CSignatureSessionConstraint* source) {
  if (source == nullptr) return;
  m_mode = source->GetMode();
  m_limit = source->GetLimit();
}

CSignatureSessionConstraint::~CSignatureSessionConstraint() = default;
