// The daemon's syslog connection: identity "tollomard", LOG_PID, facility
// LOG_DAEMON, every line at LOG_INFO and always handed over as data, never
// as a format.
//
// The daemon's own lines (its settings, start and stop) are told with Tell:
// where no syslog daemon takes lines (nothing listens on /dev/log, as in
// many containers), they go to standard error as well, "tollomard: <line>",
// so that the operator sees them.
//
// Test seam: when the environment setting TOLLOMAR_SYSLOG_FILE names a
// file, the lines go there instead of to syslog, each appended with one
// write and ended by a line feed (a line that already ends with one gets
// no second). The setting is read at every call, so set it before the
// daemon starts.
//
// Syslog has one connection per process: Open and Close act on it for every
// part of the process. Thread-safe (each line is one C-library call).
#ifndef TOLLOMARD_DAEMONSYSLOG_H
#define TOLLOMARD_DAEMONSYSLOG_H

#include <wx/string.h>

#include <string>

namespace DaemonSyslog {

// openlog("tollomard", LOG_PID, LOG_DAEMON).
void Open();
// closelog(); a later Write reopens the connection by itself.
void Close();
// One line at LOG_INFO, exactly these bytes.
void Write(const std::string& line);
// A line of the daemon's own: Write, and standard error too where no
// syslog daemon listens (never with TOLLOMAR_SYSLOG_FILE set).
void Tell(const std::string& line);
// Tells `prefix` and the UTF-8 form of `value` with CR, LF and other
// control characters escaped.
void WriteSetting(const char* prefix, const wxString& value);

}  // namespace DaemonSyslog

#endif
