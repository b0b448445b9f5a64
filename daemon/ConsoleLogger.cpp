/*
 * Turns an event into one line of text and passes it to two virtual writers, one for standard
 * output and one for the syslog, so a subclass can redirect either. Initialize opens the syslog
 * and the destructor closes it. The object has no fields of its own, so concurrent events share
 * only the two outputs.
 */
#include "ConsoleLogger.h"

#include <cstdio>

#include "DaemonSyslog.h"
#include "logging/LogText.h"

using Tollomar::Logging::EscapedUtf8;
using Tollomar::Logging::EventSeverityWord;

ConsoleLogger::ConsoleLogger() = default;

ConsoleLogger::~ConsoleLogger() { DaemonSyslog::Close(); }

void ConsoleLogger::Initialize(TollomarCore*) { DaemonSyslog::Open(); }

void ConsoleLogger::LogEvent(int severity, int module, wxString file, wxString message) {
  // Escaped once; only the line end differs.
  const std::string line = FormatLine(severity, module, file, message);
  WriteConsole(line + "\r\n");
  // A warning or worse is written at once; the rest with it, or soon.
  WriteSyslog(line + "\n", severity >= EVENT_WARNING);
}

std::string ConsoleLogger::FormatLine(int severity, int module, const wxString& file,
                                      const wxString& message) {
  // The module is a plain number and needs no escaping.
  return "[TOLCORE] " + EscapedUtf8(EventSeverityWord(severity)) + " " + std::to_string(module) + " " + EscapedUtf8(file) +
         " " + EscapedUtf8(message);
}

void ConsoleLogger::WriteConsole(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
}

void ConsoleLogger::WriteSyslog(const std::string& line, bool prompt) { DaemonSyslog::Write(line, prompt); }
