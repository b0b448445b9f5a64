/*
 * Builds a document type either empty or from another one's values.
 */
#include "config/entities/CDocTypeDscr.h"

CDocTypeDscr::CDocTypeDscr() = default;

CDocTypeDscr::CDocTypeDscr(const CDocTypeDscr* source) {
  // Leaves the member initialisers in force: empty strings and kDisabled.
  if (source == nullptr) return;
  m_name = source->GetName();
  m_extension = source->GetExtension();
  m_openMode = source->GetOpenMode();
}

CDocTypeDscr::~CDocTypeDscr() = default;
