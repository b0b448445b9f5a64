/*
 * Copies and destroys the shared settings in two parts: the plain values go across in one struct
 * assignment, while the document types sit in a separate list that is deep-copied and cleared
 * through DocTypeList.
 */
#include "config/entities/IndexEngineSettings.h"

#include "config/entities/CDocTypeDscr.h"
#include "config/entities/DocTypeList.h"

IndexEngineSettings::IndexEngineSettings() = default;

IndexEngineSettings::IndexEngineSettings(const IndexEngineSettings* source) {
  if (source == nullptr) return;
  m_v = source->m_v;
  DocTypeList::CopyInto(*source->GetDoctypes(), m_doctypes);
}

IndexEngineSettings::~IndexEngineSettings() { DocTypeList::Clear(m_doctypes); }

void IndexEngineSettings::AddDoctype(CDocTypeDscr* type) { DocTypeList::Add(m_doctypes, type); }

CDocTypeDscr* IndexEngineSettings::GetDoctype(wxString extension) const {
  return DocTypeList::Find(m_doctypes, extension);
}
