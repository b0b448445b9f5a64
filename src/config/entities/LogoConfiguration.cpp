/*
 * Keeps one logo definition in memory and fills it from its file. Loading empties the object,
 * notes the path and lets the parser write into this same object through its setters, after which
 * the parser's outcome decides what is kept. The fields are heap objects in a wxList that does not
 * delete them itself, so clearing and destruction both go through one deleting routine.
 */
#include "config/entities/LogoConfiguration.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include "config/entities/LogoField.h"
#include "config/reader/LogoConfigurationParser.h"
#include "util/Logging.h"

log4cxx::LoggerPtr CLogoConfiguration::logger = Tollomar::GetClassLogger("CLogoConfiguration");

CLogoConfiguration::CLogoConfiguration() {
  LOG4CXX_DEBUG(logger, "entering CLogoConfiguration::CLogoConfiguration()");
}

CLogoConfiguration::~CLogoConfiguration() {
  LOG4CXX_DEBUG(logger, "entering CLogoConfiguration::~CLogoConfiguration");
  deleteFields();
}

void CLogoConfiguration::deleteFields() {
  for (wxList::compatibility_iterator node = m_fields.GetFirst(); node; node = node->GetNext())
    delete static_cast<CLogoField*>(node->GetData());
  // wxList::Clear drops only the nodes, so the field objects have to be deleted in the loop before
  // it; afterwards the list is empty and can be filled again.
  m_fields.Clear();
}

bool CLogoConfiguration::loadConfig(wxString path) {
  TOL_TRACE_ENTER(logger, "CLogoConfiguration::loadConfig");
  // Has to come before the path is stored, because clear() also empties m_configFile. As `path` is
  // passed by value, a caller may hand in this object's own getConfigFile().
  clear();
  m_configFile = path;
  m_valid = false;
  CLogoConfigurationParser parser(path, this);
  // A plain file stands there (one refused included); a folder or a path
  // that cannot be opened is none.
  m_exists = parser.trustOutcome() == IXmlBaseParser::TrustOutcome::Read ||
             parser.trustOutcome() == IXmlBaseParser::TrustOutcome::Refused;
  // A failed parse can leave some values and fields already set, so everything is dropped. This
  // clear() also resets m_exists and m_valid, which makes the return value below false.
  if (m_exists && !parser.wasSuccesful()) {
    LOG4CXX_DEBUG(logger, "xml parse error, fallback to default configuration");
    clear();
  }
  // Set after the clear() above, which would otherwise wipe the reason again.
  if (parser.trustOutcome() == IXmlBaseParser::TrustOutcome::Refused) m_refusal = parser.trustProblem();
  LOG4CXX_DEBUG(logger, "leaving CLogoConfiguration::loadeConfig");
  return m_exists && m_valid;
}

bool CLogoConfiguration::existsConfigFile() {
  LOG4CXX_DEBUG(logger, "entering CLogoConfiguration::existsConfigFile()");
  // Asks the file system anew instead of using m_exists, so the answer can differ from what the
  // last load found.
  const bool exists = wxFileExists(m_configFile);
  LOG4CXX_DEBUG(logger, "existsConfigfile, result = " << (exists ? 1 : 0));
  return exists;
}

void CLogoConfiguration::clear() {
  TOL_TRACE_ENTER(logger, "CLogoConfiguration::clear");
  m_configFile.clear();
  m_refusal.clear();
  m_image.clear();
  m_width = 0;
  m_height = 0;
  m_valid = false;
  m_exists = false;
  deleteFields();
}

wxString CLogoConfiguration::getConfigFile() const {
  TOL_TRACE_ENTER(logger, "CLogoConfiguration::getConfigFile");
  return m_configFile;
}

wxString CLogoConfiguration::getImage() const {
  TOL_TRACE_ENTER(logger, "CLogoConfiguration::getInage");
  return m_image;
}

void CLogoConfiguration::setImage(wxString image) {
  TOL_TRACE_ENTER(logger, "CLogoConfiguration::setInage");
  m_image = image;
}

int CLogoConfiguration::getWidth() const {
  TOL_TRACE_ENTER(logger, "CLogoConfiguration::getWidth");
  return m_width;
}

void CLogoConfiguration::setWidth(int width) {
  TOL_TRACE_ENTER(logger, "CLogoConfiguration::setWidth");
  m_width = width;
}

int CLogoConfiguration::getHeight() const {
  TOL_TRACE_ENTER(logger, "CLogoConfiguration::getHeight");
  return m_height;
}

void CLogoConfiguration::setHeight(int height) {
  TOL_TRACE_ENTER(logger, "CLogoConfiguration::setHeight");
  m_height = height;
}

void CLogoConfiguration::addField(CLogoField* field) {
  TOL_TRACE_ENTER(logger, "CLogoConfiguration::addField");
  m_fields.Append(field);
}

CLogoField* CLogoConfiguration::getField(int index) const {
  TOL_TRACE_ENTER(logger, "CLogoConfiguration::getField");
  // The sign is tested before the cast to size_t. With three fields, index 2 gives the last one,
  // while 3 and -1 give null.
  if (index < 0 || static_cast<size_t>(index) >= m_fields.GetCount()) return nullptr;
  return static_cast<CLogoField*>(m_fields.Item(static_cast<size_t>(index))->GetData());
}

wxList* CLogoConfiguration::getFieldList() {
  TOL_TRACE_ENTER(logger, "CLogoConfiguration::getFieldList");
  return &m_fields;
}

bool CLogoConfiguration::CheckAndCreatePath(wxString folder) {
  if (wxDirExists(folder)) return true;
  wxLogNull quiet;  // the caller reports the failure
  // The full flag creates missing parents too, and the second directory test makes the result
  // depend on what is really there.
  return wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL) && wxDirExists(folder);
}
