/*
 * Copies the five texts of a profile and turns its language word into a number by a case-blind
 * search of a small word table.
 */
#include "config/entities/ProfileConfig.h"

#include "config/entities/Language.h"

namespace Tollomar {
namespace Configuration {

ProfileConfig::ProfileConfig() = default;

ProfileConfig::ProfileConfig(const ProfileConfig* other) : wxObject() {
  if (other == nullptr) return;
  m_name = other->m_name;
  m_description = other->m_description;
  m_location = other->m_location;
  m_homePath = other->m_homePath;
  m_language = other->m_language;
}

ProfileConfig::~ProfileConfig() = default;

int ProfileConfig::GetLanguageID() const {
  if (m_language.empty()) return -1;
  static const struct {
    const char* word;
    int id;
  } kWords[] = {{"GERMAN", Language::kGerman},
                {"DEUTSCH", Language::kGerman},
                {"ENGLISH", Language::kEnglish},
                {"ENGLISCH", Language::kEnglish}};
  // CmpNoCase compares whole texts: "german" gives kGerman, while "GERMAN " with a trailing blank
  // matches no row and ends at -1.
  for (const auto& entry : kWords)
    if (m_language.CmpNoCase(entry.word) == 0) return entry.id;
  return -1;
}

}  // namespace Configuration
}  // namespace Tollomar
