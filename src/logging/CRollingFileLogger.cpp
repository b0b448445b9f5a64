#include "logging/CRollingFileLogger.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/log.h>
#include <wx/strconv.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/entities/CConfiguration.h"
#include "core/ApplicationContext.h"
#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "logging/LogText.h"
#include "logging/OwnLogFile.h"
#include "util/FileIdentity.h"
#include "util/FileSystem.h"
#include "util/FolderEntry.h"
#include "util/Limits.h"
#include "util/ServiceFiles.h"

using Tollomar::Logging::EscapeControls;
using Tollomar::Logging::EventModuleName;

namespace {

const char* const kRecordTime = "%d.%m.%Y %H:%M:%S";
const char* const kDayFormat = "%Y-%m-%d";
const int kBoxIndent = 3;
const int kBoxWidth = 85;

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
      m_withoutTimestamp(false),
      m_cleanupDays(2),
      m_ready(false) {}

CRollingFileLogger::~CRollingFileLogger() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A banner that cannot be written is lost: there is nobody left to tell.
  if (m_ready && Write(BuildCloseMessage())) Flush();
  if (m_file.IsOpened()) m_file.Close();
  m_ready = false;
}

void CRollingFileLogger::Initialize(TollomarCore* core) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (core == nullptr) return;
  // Kept: the closing banner may be written after the core is gone.
  m_version = "Version " + core->GetVersion();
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
      if (target.empty() || !RenameCurrentTo(target)) {
        m_failure = Failure(target.empty() ? "no free dated name for " : "cannot rename ", m_currentFile,
                            target.empty() ? EEXIST : errno);
        return;
      }
    }
  }
  if (!OpenCurrent()) return;
  // Buffered: a failure shows at the first event's flush.
  Write(BuildInitMessage());
  m_ready = true;
  CleanupLocked();
}

void CRollingFileLogger::LogEvent(int severity, int module, wxString file, wxString message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_ready) {
    // A target that stopped for good says so at every event; the core
    // tells it once.
    if (!m_failure.empty()) throw LogTargetFailure(m_failure);
    return;
  }
  const wxString today = ComputeLogTimestamp();
  // Any other day, also an earlier one when the clock was set back.
  if (today != m_dayStamp) {
    if (!m_withoutTimestamp) {
      m_dayStamp = today;
      const wxString next = ComputeLogFilename(true, 0);
      if (Write(BuildSwitchMessage(next))) Flush();
      m_file.Close();
      m_currentFile = next;
    } else {
      const wxString target = FreeDatedName(m_dayStamp);
      const wxString named =
          target.empty() ? FileName(m_dayStamp, true, Tollomar::Limits::kMaxLogFileSuffix) : target;
      m_dayStamp = today;
      if (Write(BuildRenameMessage(named))) Flush();
      m_file.Close();
      if (target.empty() || !RenameCurrentTo(target)) {
        m_failure = Failure(target.empty() ? "no free dated name for " : "cannot rename ", m_currentFile,
                            target.empty() ? EEXIST : errno);
        m_ready = false;
        throw LogTargetFailure(m_failure);
      }
    }
    if (!OpenCurrent()) throw LogTargetFailure(m_failure);
    Write(BuildInitMessage());
    CleanupLocked();
  }
  // Records written to a file that lost its name (its folder removed, the
  // file deleted or moved away) reach nobody: the file is opened by its
  // name again, at every event until that works.
  if (!Linked()) {
    if (m_file.IsOpened()) m_file.Close();
    if (!OpenCurrent()) throw LogTargetFailure(m_failure);
    Write(BuildInitMessage());
  }
  // A record that did not reach the file is told; the next one tries again.
  if (!Write(BuildEventRecord(severity, module, file, message)) || !Flush())
    throw LogTargetFailure(Failure("cannot write ", m_currentFile, errno));
}

wxString CRollingFileLogger::GetTargetName() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return "log file " + (m_currentFile.empty() ? m_logDir : m_currentFile);
}

bool CRollingFileLogger::IsReady() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_ready;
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
  for (int n = 0; n <= Tollomar::Limits::kMaxLogFileSuffix; ++n) {
    const wxString name = FileName(day, true, n);
    if (!NameTaken(name)) return name;
  }
  return wxString();
}

bool CRollingFileLogger::RenameCurrentTo(const wxString& target) const {
  // Both in the log folder.
  const Tollomar::FolderEntry current = Tollomar::FolderEntry::Of(m_currentFile);
  const Tollomar::FolderEntry dated = Tollomar::FolderEntry::Of(target);
  return current.ok() && dated.ok() &&
         Tollomar::CurrentFileSystem()->RenameAt(current.folder(), current.name(), dated.folder(), dated.name(),
                                                 RENAME_NOREPLACE) == 0;
}

bool CRollingFileLogger::OpenCurrent() {
  // Appends (as fopen's "a+"), never through a link planted at the name.
  Tollomar::FileSystem* fs = Tollomar::CurrentFileSystem();
  errno = 0;
  const Tollomar::FolderEntry current = Tollomar::FolderEntry::Of(m_currentFile);
  const int fd = current.ok() ? fs->OpenAt(current.folder(), current.name(),
                                           O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666)
                              : -1;
  // A file at the name that is not the service's (a hard link to a
  // document, another owner's) is never written.
  const std::string foreign = fd >= 0 ? Tollomar::Logging::NotOwnLogFile(fd) : std::string();
  if (!foreign.empty()) {
    fs->Close(fd);
    m_failure = PathBytes(m_currentFile) + " is not the service's own file: " + foreign;
    return false;
  }
  FILE* stream = fd >= 0 ? ::fdopen(fd, "a+") : nullptr;
  if (stream != nullptr) {
    m_file.Attach(stream, m_currentFile);
    // The process's own by name and by what it is, in whatever folder.
    Tollomar::ServiceFiles::Process().AddFile(m_currentFile);
    return true;
  }
  const int error = errno != 0 ? errno : EIO;
  if (fd >= 0) fs->Close(fd);
  m_failure = Failure("cannot open ", m_currentFile, error);
  return false;
}

bool CRollingFileLogger::Linked() {
  struct stat info;
  return m_file.IsOpened() && ::fstat(::fileno(m_file.fp()), &info) == 0 && info.st_nlink > 0;
}

bool CRollingFileLogger::Write(const wxString& text) {
  if (!m_file.IsOpened()) {
    errno = EBADF;
    return false;
  }
  const wxScopedCharBuffer bytes = text.utf8_str();
  // Straight to the stream: wxFFile would report a failure through wxLog.
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.length(), m_file.fp()) == bytes.length()) return true;
  if (errno == 0) errno = EIO;
  return false;
}

bool CRollingFileLogger::Flush() {
  errno = 0;
  if (m_file.IsOpened() && std::fflush(m_file.fp()) == 0) return true;
  if (errno == 0) errno = EIO;
  return false;
}

std::string CRollingFileLogger::Failure(const char* what, const wxString& path, int error) {
  return std::string(what) + std::string(path.utf8_str()) + ": " + std::strerror(error);
}

wxString CRollingFileLogger::getVersion() const { return m_version; }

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
    const Tollomar::FolderEntry old = Tollomar::FolderEntry::Of(path);
    if (!old.ok() || Tollomar::CurrentFileSystem()->UnlinkAt(old.folder(), old.name()) != 0) continue;
    // A note that cannot be written shows at the next event's flush.
    if (Write(BuildCleanupMessage(path))) Flush();
  }
}
