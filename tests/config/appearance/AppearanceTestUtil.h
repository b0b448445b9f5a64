// Helpers of the appearance tests: models as one line of text, so that a
// table row can state everything a reader produced.
#ifndef TOL_TESTS_CONFIG_APPEARANCE_APPEARANCETESTUTIL_H
#define TOL_TESTS_CONFIG_APPEARANCE_APPEARANCETESTUTIL_H

#include <fcntl.h>
#include <sys/stat.h>
#include <wx/list.h>
#include <wx/string.h>

#include <string>

#include "../ConfigTestUtil.h"
#include "config/entities/FileSignPositionConfig.h"
#include "config/entities/FileSignSettings.h"
#include "config/entities/LogoConfiguration.h"
#include "config/entities/LogoField.h"
#include "config/entities/ProfileConfig.h"
#include "config/entities/ProfileSection.h"
#include "config/entities/SwisscomSignSettings.h"
#include "support/TestSupport.h"
#include "util/UniqueFd.h"

namespace appearancetest {

// The configuration tests' own, so that a call finds one function however it
// looks (an argument of a type of the global namespace looks there as well).
using configtest::I;
using configtest::S;
inline wxString W(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

inline std::string Fixture(const std::string& name) {
  return toltest::TestDataDir() + "/config/appearance/" + name;
}

// The side file at `path` as the engine hands it to a reader: opened for
// reading without following a link, a regular file only; not ok otherwise.
inline Tollomar::UniqueFd OpenSideFile(const std::string& path) {
  Tollomar::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.ok() && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.Reset();
  return fd;
}

// Loads the position file at `path` from its descriptor.
inline bool LoadPosition(Tollomar::Configuration::CFileSignPositionConfig& position,
                         const std::string& path) {
  return position.loadConfig(wxString::FromUTF8(path.c_str()), OpenSideFile(path).get());
}

// "id|content|w|h|x|y|align|style|type|size|format|offset"
inline std::string Field(const CLogoField* f) {
  if (f == nullptr) return "null";
  return S(f->getFieldID()) + "|" + S(f->getContent()) + "|" + I(f->getWidth()) + "|" + I(f->getHeight()) +
         "|" + I(f->getXPosition()) + "|" + I(f->getYPosition()) + "|" + I(f->getAligment()) + "|" +
         I(f->getFontStyle()) + "|" + I(f->getFontType()) + "|" + I(f->getFontSize()) + "|" +
         S(f->getFormatStr()) + "|" + S(f->encodeOffset());
}

inline std::string Fields(wxList* list) {
  std::string out;
  for (wxList::compatibility_iterator n = list->GetFirst(); n; n = n->GetNext())
    out += "[" + Field(static_cast<CLogoField*>(n->GetData())) + "]";
  return out;
}

// "valid W H image fields"
inline std::string Logo(CLogoConfiguration& logo) {
  return std::string(logo.getValidCfg() ? "valid " : "invalid ") + I(logo.getWidth()) + " " +
         I(logo.getHeight()) + " <" + S(logo.getImage()) + ">" + Fields(logo.getFieldList());
}

// "valid name anchor layer x,y,w,h page/number <image> W H fields"
inline std::string Position(Tollomar::Configuration::CFileSignPositionConfig& p) {
  return std::string(p.getValidCfg() ? "valid" : "invalid") + " <" + S(p.getName()) + "> a" +
         I(p.getAnchor()) + (p.getAdobeLayer() ? " layer " : " nolayer ") + I(p.getXPosition()) + "," +
         I(p.getYPosition()) + "," + I(p.getWidth()) + "," + I(p.getHeight()) + " p" + I(p.getPage()) + "/" +
         I(p.getPageNumber()) + " <" + S(p.getImageFile()) + "> " + I(p.getImageWidth()) + "x" +
         I(p.getImageHeight()) + Fields(p.getFieldList());
}

inline std::string Swisscom(const Tollomar::Configuration::CSwisscomSignSettings* s) {
  if (s == nullptr) return "none";
  return S(s->getSurename()) + "|" + S(s->getGivenname()) + "|" + S(s->getCommonname()) + "|" +
         S(s->getCountry()) + "|" + S(s->getEvidenceId()) + "|" + S(s->getDistinguishedname()) + "|" +
         S(s->getClaimedidentity()) + "|" + S(s->getPhoneMsisdn()) + "|" + S(s->getPhoneMessage()) + "|" +
         S(s->getPhoneLanguage()) + "|" + S(s->getPhoneSerialnumber());
}

// "algo|reason|location|lock|png swisscom"
inline std::string Settings(const Tollomar::Configuration::CFileSignSettings& s) {
  return S(s.getSignHashAlgo()) + "|" + S(s.getReason()) + "|" + S(s.getLocation()) + "|" +
         I(s.getLockAfterSign()) + "|" + I(s.getIgnorePNGTransparency()) + " " +
         Swisscom(s.getSwisscomSettings());
}

// "{name: profile;profile}" per section; profile "name|desc|loc|home|lang".
inline std::string Sections(const wxList* sections) {
  using Tollomar::Configuration::ProfileConfig;
  using Tollomar::Configuration::ProfileSection;
  std::string out;
  for (wxList::compatibility_iterator n = sections->GetFirst(); n; n = n->GetNext()) {
    auto* section = static_cast<ProfileSection*>(n->GetData());
    out += "{" + S(section->GetName()) + ":";
    for (wxList::compatibility_iterator m = section->GetConfigs()->GetFirst(); m; m = m->GetNext()) {
      auto* p = static_cast<ProfileConfig*>(m->GetData());
      out += " " + S(p->GetName()) + "|" + S(p->GetDescription()) + "|" + S(p->GetLocation()) + "|" +
             S(p->GetHomePath()) + "|" + S(p->GetLanguage());
    }
    out += "}";
  }
  return out;
}

}  // namespace appearancetest

#endif
