#include "core/TextPair.h"

#include "core/CMsg.h"

wxString InCatalogueLanguage(const TextPair& text) {
  return wxString::FromUTF8(CMsg::m_iLanguage.load() == 0 ? text.english : text.german);
}
