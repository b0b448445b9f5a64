#include "ConsoleLogger.h"

#include <cstdio>

#include "DaemonSyslog.h"
#include "core/TollomarCore.h"
#include "logging/LogText.h"

namespace {

std::string Utf8(const wxString& text) {
  const wxString escaped = Tollomar::Logging::EscapeControls(text);
  const wxScopedCharBuffer utf8 = escaped.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

}  // namespace

ConsoleLogger::ConsoleLogger() : m_core(nullptr) {}

ConsoleLogger::~ConsoleLogger() { DaemonSyslog::Close(); }

void ConsoleLogger::Initialize(TollomarCore* core) {
  m_core = core;
  if (m_core != nullptr) m_core->RegisterEventLogger(this);
  DaemonSyslog::Open();
}

void ConsoleLogger::LogEvent(int severity, int module, wxString file, wxString message) {
  WriteConsole(FormatLine(severity, module, file, message, "\r\n"));
  WriteSyslog(FormatLine(severity, module, file, message, "\n"));
}

std::string ConsoleLogger::FormatLine(int severity, int module, const wxString& file, const wxString& message,
                                      const char* ending) {
  return "[TOLCORE] " + std::to_string(severity) + " " + std::to_string(module) + " " + Utf8(file) + " " +
         Utf8(message) + ending;
}

void ConsoleLogger::WriteConsole(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
}

void ConsoleLogger::WriteSyslog(const std::string& line) { DaemonSyslog::Write(line); }
