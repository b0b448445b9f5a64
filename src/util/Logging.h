// Diagnostic logging helpers: one log4cxx logger per class, named
// "Tollomar.<Class>", and conversions of wxString for log messages.
#ifndef TOL_UTIL_LOGGING_H
#define TOL_UTIL_LOGGING_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <string>

namespace Tollomar {

// The logger "Tollomar.<className>".
inline log4cxx::LoggerPtr GetClassLogger(const char* className) {
  return log4cxx::Logger::getLogger(std::string("Tollomar.") + className);
}

// UTF-8 text of a wxString for a log message.
inline std::string ToLog(const wxString& s) { return std::string(s.utf8_str()); }

}  // namespace Tollomar

// Trace at the start of a method: "entering CClass::method".
#define TOL_TRACE_ENTER(logger, method) LOG4CXX_DEBUG(logger, "entering " method)

#endif
