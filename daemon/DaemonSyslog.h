// The daemon's own output: its syslog connection (identity "tollomard",
// LOG_PID, facility LOG_DAEMON, every line at LOG_INFO and always handed
// over as data, never as a format) and its lines on standard error.
//
// Both are written like every log target: each by a writer thread of its
// own from a bounded queue (LogTargetWriter), so that a syslog, a file or
// a standard error nobody reads never holds the start, the stop or an
// event. A caller waits for its line at most LogTargetWriter::kWaitBound,
// once, until the output has caught up; a full queue drops lines and
// counts them. What an output's writer learns (failed, works again, cannot
// keep up, caught up; N dropped) is told in the log targets' words on the
// other output, and to the notice sink while one is set (the core's
// events).
//
// The daemon's own lines (its settings, start and stop) are told with Tell:
// where no syslog daemon takes lines (nothing listens on /dev/log, as in
// many containers), they go to standard error as well, "tollomard: <line>",
// so that the operator sees them.
//
// Test seam: when the environment setting TOLLOMAR_SYSLOG_FILE names a
// file, the lines go there instead of to syslog, each appended with one
// write and ended by a line feed (a line that already ends with one gets
// no second). The setting is read at every line, so set it before the
// daemon starts. The file is opened once and held (Logging::OwnLogFile:
// in its folder, never through a link, never a file that is not the
// service's), reopened only for a line that names another file or once
// the held file no longer stands at its name (a replacement that is not
// the service's own is refused, the line fails and is told); each file
// opened is one of the process's own (ServiceFiles::Process), registered
// by what was opened before a line is written to it.
//
// A start holds the syslog lines (HoldUntilDecided) until its layout is
// decided: once accepted they are written as above; for a refused start
// the file of the test seam is never written, its lines go to standard
// error ("tollomard: <line>") instead, the held ones and all later ones.
//
// Syslog has one connection per process: Open and Close act on it for every
// part of the process. Thread-safe.
#ifndef TOLLOMARD_DAEMONSYSLOG_H
#define TOLLOMARD_DAEMONSYSLOG_H

#include <wx/string.h>

#include <functional>
#include <string>

namespace DaemonSyslog {

// openlog("tollomard", LOG_PID, LOG_DAEMON).
void Open();
// closelog(); a later line reopens the connection by itself.
void Close();
// Ends the writers: what is queued is written within
// LogTargetWriter::kCloseBound, then the rest is dropped (an output still
// stuck then is left behind, LogTargetWriter::LeftBehind). Later lines are
// dropped. For the end of main.
void Finish();
// Holds the syslog lines from now until LayoutAccepted or LayoutRefused
// (Finish counts as refused).
void HoldUntilDecided();
// Opens the syslog file of the test seam (TOLLOMAR_SYSLOG_FILE) in its
// folder and holds it; false with `why` when it is not the service's own
// (a link, another owner's, more than one link, not a regular file) or
// cannot be opened: the start is then refused as above.
bool LayoutAccepted(std::string* why);
void LayoutRefused();
// One line at LOG_INFO, exactly these bytes; queued, not waited for.
// Without `prompt` it is written with the next line that is, or within
// LogTargetWriter::kLazyBound.
void Write(const std::string& line, bool prompt = true);
// A line of the daemon's own: Write, and standard error too where no
// syslog daemon listens (never with TOLLOMAR_SYSLOG_FILE set); waited for
// as above.
void Tell(const std::string& line);
// A line the operator must see: standard error and syslog; waited for as
// above.
void TellError(const std::string& line);
// A line on standard error only (the line end is added); waited for as
// above.
void ToStderr(const std::string& line);
// Tells `prefix` and the UTF-8 form of `value` with CR, LF and other
// control characters escaped.
void WriteSetting(const char* prefix, const wxString& value);

// Where the outputs' notices go besides the other output: `sink` gets the
// severity and the text (null: nowhere). Clearing it waits for a call in
// progress. The sink may raise events; it runs on the writers' threads
// and on the threads that write lines.
void SetNoticeSink(std::function<void(int severity, const wxString& text)> sink);

}  // namespace DaemonSyslog

#endif
