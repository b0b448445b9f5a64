// One "/name=value" pair of a parameter text.
#ifndef TOL_UTIL_CCMDLINEELEMENT_H
#define TOL_UTIL_CCMDLINEELEMENT_H

#include <log4cxx/logger.h>
#include <wx/object.h>
#include <wx/string.h>

namespace Tollomar {
namespace Cmdline {

// A plain value, owned by the CCmdLine that made it.
class CCmdLineElement : public wxObject {
 public:
  // Both texts are kept as written (no case change, no trimming).
  CCmdLineElement(wxString parameter, wxString value);
  virtual ~CCmdLineElement();

  wxString getParameter() { return m_parameter; }
  wxString getValue() { return m_value; }

  static log4cxx::LoggerPtr m_logger;

 private:
  wxString m_parameter;
  wxString m_value;
};

}  // namespace Cmdline
}  // namespace Tollomar

#endif
