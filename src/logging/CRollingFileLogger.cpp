#include "logging/CRollingFileLogger.h"

#include <errno.h>
#include <sys/stat.h>
#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/log.h>
#include <wx/strconv.h>

#include <memory>
#include <vector>

#include "config/entities/CConfiguration.h"
#include "core/ApplicationContext.h"
#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "logging/LogText.h"
#include "util/FileSystem.h"

using Tollomar::Logging::EscapeControls;
using Tollomar::Logging::EventModuleName;

namespace {

const char* const kRecordTime = "%d.%m.%Y %H:%M:%S";
const char* const kDayFormat = "%Y-%m-%d";
const int kBoxIndent = 3;
const int kBoxWidth = 85;
const int kMaxSuffix = 999;

// Modification time in milliseconds since the epoch; false when it cannot
// be read.
bool ModificationMs(const wxString& path, long long* ms) {
  struct stat st;
  if (stat(path.fn_str(), &st) != 0) return false;
  *ms = static_cast<long long>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return true;
}

// Anything at all under that name, a dangling link included.
bool NameTaken(const wxString& path) {
  struct stat st;
  return lstat(path.fn_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

CRollingFileLogger::CRollingFileLogger() : CRollingFileLogger(Clock()) {}

CRollingFileLogger::CRollingFileLogger(Clock clock)
    : m_clock(std::move(clock)),
      m_prefix("tollomar"),
      m_core(nullptr),
      m_withoutTimestamp(false),
      m_cleanupDays(2),
      m_ready(false) {}

CRollingFileLogger::~CRollingFileLogger() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_ready) {
    Write(BuildCloseMessage());
    m_file.Flush();
  }
  if (m_file.IsOpened()) m_file.Close();
  m_ready = false;
}

void CRollingFileLogger::Initialize(TollomarCore* core) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_core = core;
  if (core == nullptr) return;
  std::shared_ptr<const Tollomar::Configuration::CConfiguration> config = core->GetConfigSnapshot();
  if (!config) return;
  m_logDir = config->GetLogLocation();
  m_withoutTimestamp = config->GetCurrentLogFileWithoutTimestamp();
  m_cleanupDays = config->GetLogFileCleanUpDeadlineDays();
  if (m_logDir.empty()) return;
  m_dayStamp = ComputeLogTimestamp();
  const ApplicationContext* context = core->GetAppContext();
  m_prefix = context != nullptr ? context->GetInstanceId() : wxString();
  if (m_prefix.empty()) m_prefix = "TOL";
  m_currentFile = ComputeLogFilename(!m_withoutTimestamp, 0);

  long long modified;
  if (m_withoutTimestamp && ModificationMs(m_currentFile, &modified)) {
    // A current file left by an earlier run belongs to the day it was last
    // written on.
    const wxString day = wxDateTime(static_cast<time_t>(modified / 1000)).Format(kDayFormat);
    if (day != m_dayStamp) {
      const wxString target = FreeDatedName(day);
      if (target.empty() || !RenameCurrentTo(target)) return;
    }
  }
  if (!OpenCurrent()) return;
  Write(BuildInitMessage());
  m_ready = true;
  CleanupLocked();
}

void CRollingFileLogger::LogEvent(int severity, int module, wxString file, wxString message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_ready) return;
  const wxString today = ComputeLogTimestamp();
  // Any other day, also an earlier one when the clock was set back.
  if (today != m_dayStamp) {
    if (!m_withoutTimestamp) {
      m_dayStamp = today;
      const wxString next = ComputeLogFilename(true, 0);
      Write(BuildSwitchMessage(next));
      m_file.Flush();
      m_file.Close();
      m_currentFile = next;
    } else {
      const wxString target = FreeDatedName(m_dayStamp);
      const wxString named = target.empty() ? FileName(m_dayStamp, true, kMaxSuffix) : target;
      m_dayStamp = today;
      Write(BuildRenameMessage(named));
      m_file.Flush();
      m_file.Close();
      if (target.empty() || !RenameCurrentTo(target)) {
        m_ready = false;
        return;
      }
    }
    if (!OpenCurrent()) {
      m_ready = false;
      return;
    }
    Write(BuildInitMessage());
    CleanupLocked();
  }
  Write(BuildEventRecord(severity, module, file, message));
  m_file.Flush();
}

bool CRollingFileLogger::IsReady() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_ready;
}

wxString CRollingFileLogger::GetCurrentFile() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_currentFile;
}

time_t CRollingFileLogger::Now() const { return m_clock ? m_clock() : time(nullptr); }

wxString CRollingFileLogger::NowText(const char* format) const { return wxDateTime(Now()).Format(format); }

wxString CRollingFileLogger::ComputeLogTimestamp() const { return NowText(kDayFormat); }

wxString CRollingFileLogger::ComputeLogFilename(bool withDay, int n) const {
  return FileName(m_dayStamp, withDay, n);
}

wxString CRollingFileLogger::FileName(const wxString& day, bool withDay, int n) const {
  wxString name = m_logDir + "/" + m_prefix + "-" + (withDay ? day : wxString("current"));
  if (n > 0) name << "-" << n;
  return name + ".log";
}

wxString CRollingFileLogger::FreeDatedName(const wxString& day) const {
  for (int n = 0; n <= kMaxSuffix; ++n) {
    const wxString name = FileName(day, true, n);
    if (!NameTaken(name)) return name;
  }
  return wxString();
}

bool CRollingFileLogger::RenameCurrentTo(const wxString& target) const {
  return Tollomar::CurrentFileSystem()->RenameNoReplace(m_currentFile.fn_str(), target.fn_str()) == 0;
}

bool CRollingFileLogger::OpenCurrent() {
  wxLogNull quiet;  // a failure is only the ready flag
  return m_file.Open(m_currentFile, "a+");
}

void CRollingFileLogger::Write(const wxString& text) {
  // A failed write changes nothing: the next record tries again.
  if (m_file.IsOpened()) m_file.Write(text, wxConvUTF8);
}

wxString CRollingFileLogger::getVersion() const {
  if (m_core == nullptr) return wxString();
  return "Version " + m_core->GetVersion();
}

wxString CRollingFileLogger::buildMessageStr(wxString text, int indent, int width) {
  if (text.empty()) return wxString('-', static_cast<size_t>(width > 0 ? width : 0)) + "\n";
  wxString line = "|";
  while (static_cast<int>(line.length()) < indent) line += ' ';
  line << " " << text << " ";
  if (static_cast<int>(line.length()) < width - 2)
    while (static_cast<int>(line.length()) < width - 1) line += ' ';
  return line + "|\n";
}

wxString CRollingFileLogger::BuildInitMessage() const {
  wxString text = "\n";
  text << buildMessageStr("", kBoxIndent, kBoxWidth) << buildMessageStr(" ", kBoxIndent, kBoxWidth)
       << buildMessageStr("Logfile created / reopened on " + NowText(kRecordTime), kBoxIndent, kBoxWidth)
       << buildMessageStr(getVersion(), kBoxIndent, kBoxWidth) << buildMessageStr(" ", kBoxIndent, kBoxWidth)
       << buildMessageStr("", kBoxIndent, kBoxWidth) << "\n";
  return text;
}

wxString CRollingFileLogger::BuildCloseMessage() const {
  wxString text = "\n";
  text << buildMessageStr("", kBoxIndent, kBoxWidth) << buildMessageStr(" ", kBoxIndent, kBoxWidth)
       << buildMessageStr("Logfile closed on " + NowText(kRecordTime), kBoxIndent, kBoxWidth)
       << buildMessageStr(" ", kBoxIndent, kBoxWidth) << buildMessageStr("", kBoxIndent, kBoxWidth) << "\n";
  return text;
}

wxString CRollingFileLogger::BuildSwitchMessage(wxString path) {
  return "\n---- Switching logfile, next message on " + path + " ----\n\n";
}

wxString CRollingFileLogger::BuildRenameMessage(wxString path) {
  return "\n---- Switching logfile, renaming logfile to " + path + " ----\n\n";
}

wxString CRollingFileLogger::BuildCleanupMessage(wxString path) const {
  wxString text = NowText(kRecordTime);
  text << " [INFO] [" << CMsg(10147) << "]\n"
       << "File: " << EscapeControls(path) << "\n"
       << "Message: " << CMsg(11048) << "\n\n";
  return text;
}

wxString CRollingFileLogger::SeverityWord(int severity) {
  return Tollomar::Logging::EventSeverityWord(severity);
}

wxString CRollingFileLogger::BuildEventRecord(int severity, int module, const wxString& file,
                                              const wxString& message) const {
  // Appended, never used as a format: "%" in a text stays as it is.
  wxString record = NowText(kRecordTime);
  record << " [" << SeverityWord(severity) << "] [" << EventModuleName(module) << "]\n";
  if (!file.empty()) record << "File: " << EscapeControls(file) << "\n";
  record << "Message: " << EscapeControls(message) << "\n\n";
  return record;
}

void CRollingFileLogger::CleanupOldLogs() {
  std::lock_guard<std::mutex> lock(m_mutex);
  CleanupLocked();
}

void CRollingFileLogger::CleanupLocked() {
  if (m_cleanupDays <= 0) return;
  wxDir dir;
  {
    wxLogNull quiet;
    if (!dir.Open(m_logDir)) return;
  }
  // Listed first, removed after: no removal under a running listing.
  std::vector<wxString> names;
  const wxString patterns[] = {m_prefix + "-\?\?\?\?-\?\?-\?\?.log", m_prefix + "-\?\?\?\?-\?\?-\?\?-*.log"};
  for (const wxString& pattern : patterns) {
    wxString name;
    for (bool more = dir.GetFirst(&name, pattern, wxDIR_FILES); more; more = dir.GetNext(&name))
      names.push_back(name);
  }
  const long long limitMs = static_cast<long long>(m_cleanupDays) * 86400000LL;
  const long long nowMs = static_cast<long long>(Now()) * 1000;
  for (const wxString& name : names) {
    const wxString path = m_logDir + "/" + name;
    long long modified;
    if (!wxFileExists(path) || !ModificationMs(path, &modified)) continue;
    if (nowMs - modified <= limitMs) continue;
    if (Tollomar::CurrentFileSystem()->Unlink(path.fn_str()) != 0) continue;
    Write(BuildCleanupMessage(path));
    m_file.Flush();
  }
}
