/*
 * Keeps one name and its value as given and logs both at debug level on creation; CCmdLine
 * compares the name and reads the value during its lookups.
 */
#include "util/CCmdLineElement.h"

#include "util/Logging.h"

namespace Tollomar {
namespace Cmdline {

log4cxx::LoggerPtr CCmdLineElement::m_logger = GetClassLogger("CCmdLineElement");

CCmdLineElement::CCmdLineElement(wxString parameter, wxString value) {
  LOG4CXX_DEBUG(m_logger, "creating a new CCmdLineElement(param=" << ToLog(parameter)
                              << ", value=" << ToLog(value) << ")");
  m_parameter = parameter;
  m_value = value;
}

CCmdLineElement::~CCmdLineElement() {}

}  // namespace Cmdline
}  // namespace Tollomar
