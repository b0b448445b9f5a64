/*
 * Loads a profile list into a model that owns its own copies of the sections. loadConfig empties
 * the model, lets a parser read the path, then records whether a file was there, whether it gave
 * sections and why it was refused, if it was. The section list is a member that is emptied and
 * refilled, so section pointers taken from getProfiles end with the next load.
 */
#include "config/entities/ProfilesConfiguration.h"

#include <wx/filefn.h>

#include "config/entities/ProfileSection.h"
#include "config/reader/ProfilesParser.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

log4cxx::LoggerPtr CProfilesConfiguration::logger = GetClassLogger("CProfilesConfiguration");

CProfilesConfiguration::CProfilesConfiguration() {
  LOG4CXX_DEBUG(logger, "entering CProfilesConfiguration::CProfilesConfiguration()");
  clear();
}

CProfilesConfiguration::~CProfilesConfiguration() {
  LOG4CXX_DEBUG(logger, "entering CProfilesConfiguration::~CProfilesConfiguration");
  deleteSections();
}

void CProfilesConfiguration::deleteSections() {
  for (wxList::compatibility_iterator node = m_sections.GetFirst(); node; node = node->GetNext())
    delete static_cast<ProfileSection*>(node->GetData());
  // Drops the freed pointers, so a later call, such as the destructor's after clear(), finds
  // nothing to delete twice.
  m_sections.Clear();
}

bool CProfilesConfiguration::loadConfig(wxString path) {
  TOL_TRACE_ENTER(logger, "CProfilesConfiguration::loadConfig");
  // The path is a by-value copy, so emptying m_configFile here cannot change it.
  clear();
  m_configFile = path;
  m_valid = false;
  CProfilesParser parser(path);
  // A plain file stands there (one refused included); a folder or a path
  // that cannot be opened is none.
  m_exists = parser.trustOutcome() == IXmlBaseParser::TrustOutcome::Read ||
             parser.trustOutcome() == IXmlBaseParser::TrustOutcome::Refused;
  if (m_exists) {
    if (parser.WasSuccesful()) {
      m_defLanguage = parser.GetDefLanguage();
      // The reader frees its own sections: keep copies.
      const wxList* sections = parser.GetProfiles();
      for (wxList::compatibility_iterator node = sections->GetFirst(); node; node = node->GetNext()) {
        auto* section = static_cast<ProfileSection*>(node->GetData());
        if (section != nullptr) m_sections.Append(new ProfileSection(section));
      }
      // A file that parses but holds no section keeps its path and m_exists, yet the load returns
      // false.
      m_valid = !m_sections.IsEmpty();
    } else {
      LOG4CXX_DEBUG(logger, "xml parse error, fallback to default configuration");
      // Also resets the path and m_exists, so the return below gives false and getConfigFile is
      // empty.
      clear();
    }
  }
  // Must follow the clear() above, which would wipe the reason again.
  if (parser.trustOutcome() == IXmlBaseParser::TrustOutcome::Refused) m_refusal = parser.trustProblem();
  LOG4CXX_DEBUG(logger, "leaving CProfilesConfiguration::loadeConfig");
  return m_exists && m_valid;
}

void CProfilesConfiguration::clear() {
  TOL_TRACE_ENTER(logger, "CProfilesConfiguration::clear");
  m_configFile.clear();
  m_refusal.clear();
  m_valid = false;
  m_exists = false;
  deleteSections();
}

bool CProfilesConfiguration::existsConfigFile() {
  LOG4CXX_DEBUG(logger, "entering CProfilesConfiguration::existsConfigFile()");
  // Asks the disk now instead of using m_exists, so the answer can differ from what loadConfig
  // saw.
  const bool exists = wxFileExists(m_configFile);
  LOG4CXX_DEBUG(logger, "existsConfigfile, result = " << (exists ? 1 : 0));
  return exists;
}

wxString CProfilesConfiguration::getConfigFile() const {
  TOL_TRACE_ENTER(logger, "CProfilesConfiguration::getConfigFile");
  return m_configFile;
}

wxList* CProfilesConfiguration::getProfiles() {
  TOL_TRACE_ENTER(logger, "CProfilesConfiguration::getProfiles");
  return &m_sections;
}

}  // namespace Configuration
}  // namespace Tollomar
