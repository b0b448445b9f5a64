// The diagnostic log (log4cxx) never throws into the service: every
// appender log4cxx holds is wrapped so that what it throws (an
// IOException of a file on a full or failing disk, of a rollover or a
// flush) stays in the wrapper. An appender whose file could not be opened
// (its folder on a failed disk), which log4cxx leaves dropping every line
// without a throw, counts as failed: told when it is wrapped. The first
// failure of an appender is told once, and again only after it wrote a
// line again.
//
// The files the appenders write (each file, and every name its rollovers
// can make: the rolling pattern's form in its folder, RollingPattern) are
// registered as the process's own (ServiceFiles::Process) when they are
// wrapped: no outside input opens one, wherever the settings put them.
//
// Threads: GuardDiagnosticLog runs on one thread while no other
// configures log4cxx (after each configuration, before threads log). The
// wrappers may be called from any thread.
#ifndef TOL_LOGGING_DIAGNOSTICLOGGUARD_H
#define TOL_LOGGING_DIAGNOSTICLOGGUARD_H

#include <functional>
#include <string>

namespace Tollomar {
namespace Logging {

// Receives one line: "ERROR The diagnostic log appender 'file' (file
// /x.log) failed: IO Exception : ...; its lines are lost until it works
// again." (or "...failed: its file cannot be opened (/x: Not a directory);
// ...") or "INFO The diagnostic log appender 'file' (...) works again.".
// Called while the appender is locked: it must not log through log4cxx.
using DiagnosticReport = std::function<void(const std::string& line)>;

// Wraps every appender attached to a logger log4cxx holds now (the root
// logger's included, and the appenders behind an appender that holds
// others, such as an AsyncAppender). Appenders wrapped before are left as
// they are. Without `report` the lines go to standard error.
void GuardDiagnosticLog(DiagnosticReport report = nullptr);

}  // namespace Logging
}  // namespace Tollomar

#endif
