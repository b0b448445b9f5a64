/*
 * Picks one text of a pair by the catalogue's current language and decodes it as UTF-8.
 */
#include "core/TextPair.h"

#include "core/CMsg.h"

wxString InCatalogueLanguage(const TextPair& text) {
  return wxString::FromUTF8(CMsg::m_iLanguage.load() == CMsg::kEnglish ? text.english : text.german);
}
