/*
 * Builds a list of sections with their profiles from one XML walk, and keeps one language for the
 * whole file. m_element says whether the walk is at the top, in a section or in a profile, and
 * m_text where the next text goes. Objects are built in m_section and m_profile and move on at
 * their end tags, a profile into the open section and a section into m_sections. The list must
 * exist before the parse starts, since end tags append to it.
 */
#include "config/reader/ProfilesParser.h"

#include "config/entities/Language.h"
#include "config/entities/ProfileConfig.h"
#include "config/entities/ProfileSection.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

namespace {

// Values of m_element. m_level is separate: it becomes 1 at "profiles", and sections, profiles and
// the file's language are ignored until then.
constexpr int kTop = 0;
constexpr int kInSection = 20;
constexpr int kInProfile = 21;

// "name" and "language" each occur at two levels and so have two values: 30 and 40 for the names,
// 44 and 50 for the languages.
enum Text {
  kNone = 0,
  kSectionName = 30,
  kProfileName = 40,
  kDescription = 41,
  kLocation = 42,
  kHomePath = 43,
  kProfileLanguage = 44,
  kFileLanguage = 50
};

}  // namespace

log4cxx::LoggerPtr CProfilesParser::logger = GetClassLogger("ProfilesParser");

CProfilesParser::CProfilesParser(wxString file) : m_file(file), m_sections(new wxList()) {
  LOG4CXX_DEBUG(logger, "entering CProfilesParser::CProfilesParser(file=" << ToLog(file) << ")");
  parseConfig();
}

CProfilesParser::~CProfilesParser() {
  LOG4CXX_DEBUG(logger, "entering CProfilesParser::~CProfilesParser()");
  // The list holds plain pointers, so its sections are deleted one by one before it. m_section and
  // m_profile are not null here only if the walk stopped before their end tags.
  for (wxList::compatibility_iterator node = m_sections->GetFirst(); node; node = node->GetNext())
    delete static_cast<ProfileSection*>(node->GetData());
  delete m_sections;
  delete m_section;
  delete m_profile;
}

void CProfilesParser::parseConfig() {
  LOG4CXX_DEBUG(logger, "entering CProfilesParser::parseProfiles");
  m_success = parseTrustedXml(m_file);
}

// German is the fallback: a missing, empty or unknown language gives it, and only "english" in any
// letter case gives English.
int CProfilesParser::GetDefLanguage() const {
  if (m_language.empty()) return Language::kGerman;
  return m_language.CmpNoCase("ENGLISH") == 0 ? Language::kEnglish : Language::kGerman;
}

void CProfilesParser::startDocument() {}

void CProfilesParser::startElement(wxString name, wxXmlNode*) {
  LOG4CXX_DEBUG(logger, "entering startElement(elem=" << ToLog(name) << ")");
  if (name.CmpNoCase("profiles") == 0) {
    m_level = 1;
    m_element = kTop;
  }
  // Taken as the file's language only outside sections and profiles. Directly inside a section,
  // "language" matches no branch.
  if (name.CmpNoCase("language") == 0 && m_level == 1 && m_element == kTop) {
    m_text = kFileLanguage;
  } else if (name.CmpNoCase("section") == 0 && m_level == 1) {
    m_element = kInSection;
    m_text = kNone;
    delete m_section;  // an unfinished outer section is dropped
    m_section = new ProfileSection();
  } else if (name.CmpNoCase("config") == 0 && m_level == 1) {
    // An open section is not required here; endElement decides whether the profile has one to go
    // to.
    m_element = kInProfile;
    m_text = kNone;
    delete m_profile;
    m_profile = new ProfileConfig();
  } else if (name.CmpNoCase("name") == 0 && m_element == kInSection) {
    m_text = kSectionName;
  } else if (name.CmpNoCase("name") == 0 && m_element == kInProfile) {
    m_text = kProfileName;
  } else if (name.CmpNoCase("description") == 0 && m_element == kInProfile) {
    m_text = kDescription;
  } else if (name.CmpNoCase("location") == 0 && m_element == kInProfile) {
    m_text = kLocation;
  } else if (name.CmpNoCase("homepath") == 0 && m_element == kInProfile) {
    m_text = kHomePath;
  } else if (name.CmpNoCase("language") == 0 && m_element == kInProfile) {
    m_text = kProfileLanguage;
  }
}

void CProfilesParser::characters(wxString text) {
  LOG4CXX_DEBUG(logger, "entering CProfilesParser::OnCharacterData");
  switch (m_text) {
    case kSectionName:
      if (m_section != nullptr) m_section->SetName(text);
      break;
    case kProfileName:
      if (m_profile != nullptr) m_profile->SetName(text);
      break;
    case kDescription:
      if (m_profile != nullptr) m_profile->SetDescription(text);
      break;
    case kLocation:
      if (m_profile != nullptr) m_profile->SetLocation(text);
      break;
    case kHomePath:
      if (m_profile != nullptr) m_profile->SetHomePath(text);
      break;
    case kProfileLanguage:
      if (m_profile != nullptr) m_profile->SetLanguage(text);
      break;
    case kFileLanguage:
      m_language = text;
      break;
    default:
      break;
  }
  // One start tag accepts one text event. endElement does not clear m_text for value elements, so
  // without this the text following </name> would overwrite the name.
  m_text = kNone;
}

// For <section><name>A</name><config><name>B</name></config></section>, m_element goes 20, 21, 20,
// 0: A names the section and B the profile.
void CProfilesParser::endElement(wxString name) {
  LOG4CXX_DEBUG(logger, "entering endElement(elem=" << ToLog(name) << ")");
  if (name.CmpNoCase("section") == 0 && m_element == kInSection) {
    if (m_section != nullptr) m_sections->Append(m_section);
    // The list owns the section now. Left set, the pointer would make the destructor delete it
    // twice.
    m_section = nullptr;
    m_element = kTop;
    m_text = kNone;
  } else if (name.CmpNoCase("config") == 0 && m_element == kInProfile) {
    if (m_section != nullptr)
      m_section->AddConfig(m_profile);
    else
      delete m_profile;  // a profile outside every section
    // Cleared for the same reason: the next "config" and the destructor both delete m_profile.
    m_profile = nullptr;
    m_element = kInSection;
    m_text = kNone;
  }
}

wxString CProfilesParser::getRootName() {
  LOG4CXX_DEBUG(logger, "entering CProfilesParser::getRootName()");
  return "profiles";
}

wxString CProfilesParser::getEncoding() {
  LOG4CXX_DEBUG(logger, "entering CProfilesParser::getEncoding()");
  return "ISO-8859-1";
}

}  // namespace Configuration
}  // namespace Tollomar
