/*
 * Splits the parameter text into heap-allocated name/value pairs and answers lookups by walking
 * them in order. The constructor depends on its sequence: the list is created, parse fills it, and
 * only then can getValue pick out the known settings.
 */
#include "util/CCmdLine.h"

#include "util/CCmdLineElement.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Cmdline {

log4cxx::LoggerPtr CCmdLine::m_logger = GetClassLogger("CCmdline");

CCmdLine::CCmdLine(const char* data, wxString appId) : m_extendedLogging(false) {
  LOG4CXX_INFO(m_logger, "creating Cmdline object, data = " << (data != nullptr ? data : ""));
  m_appId = appId;
  m_elements = new wxList();
  parse(wxString(data != nullptr ? data : "", wxConvLibc));
  m_configFile = getValue("CONFIGFILE");
  m_readerList = getValue("READERS");
  m_profile = getValue("PROFILES");
  wxString id = getValue("ID");
  if (!id.empty()) m_appId = id;
  m_extendedLogging = getValue("LOGGING").CmpNoCase("true") == 0;
  LOG4CXX_DEBUG(m_logger, "config- file = " << ToLog(m_configFile));
}

CCmdLine::~CCmdLine() {
  LOG4CXX_INFO(m_logger, "destroying CCmdline object");
  // The list holds plain pointers and does not delete what they point to, so the pairs are deleted
  // before it.
  for (wxList::compatibility_iterator node = m_elements->GetFirst(); node; node = node->GetNext())
    delete static_cast<CCmdLineElement*>(node->GetData());
  delete m_elements;
}

void CCmdLine::parse(wxString text) {
  LOG4CXX_INFO(m_logger, "entering parse");
  size_t p = text.find('/');
  while (p != wxString::npos) {
    // Searching from p + 2 keeps a "/" right after the opening one inside the token; the length
    // test covers a "/" at the very end of the text.
    size_t q = p + 2 <= text.length() ? text.find('/', p + 2) : wxString::npos;
    // A "/" within a value ends it: "/A=b/c" gives A the value "b", and "c" is dropped for want of
    // a "=".
    wxString token = q == wxString::npos ? text.Mid(p + 1) : text.Mid(p + 1, q - p - 1);
    token.Trim(true);
    size_t equals = token.find('=');
    if (equals != wxString::npos)
      m_elements->Append(new CCmdLineElement(token.Left(equals), token.Mid(equals + 1)));
    LOG4CXX_DEBUG(m_logger, "found token |" << ToLog(token) << "|");
    p = text.find('/', p + 1);
  }
}

wxString CCmdLine::getValue(wxString parameter) {
  LOG4CXX_INFO(m_logger, "entering getValue");
  wxString value;
  for (wxList::compatibility_iterator node = m_elements->GetFirst(); node; node = node->GetNext()) {
    CCmdLineElement* element = static_cast<CCmdLineElement*>(node->GetData());
    if (element->getParameter().CmpNoCase(parameter) == 0) {
      value = element->getValue();
      break;
    }
  }
  // A lone double quote is first and last character at once and passes both tests; the length
  // check turns it into an empty value.
  if (!value.empty() && value[0] == '"' && value.Last() == '"')
    value = value.length() < 2 ? wxString() : value.Mid(1, value.length() - 2);
  return value;
}

}  // namespace Cmdline
}  // namespace Tollomar
