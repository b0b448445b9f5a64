#include "TollomarDaemon.h"

#include <log4cxx/file.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/utils.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "CmdLineParser.h"
#include "ConsoleLogger.h"
#include "DaemonSyslog.h"
#include "core/ApplicationContext.h"
#include "core/CSetup.h"
#include "core/TollomarCore.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "util/FileIdentity.h"

namespace {

const char kApplicationName[] = "Halvorn Tollomar Nexo";
const char kVersion[] = "2.4.0.0";
const int kEdition = 4;

// Why users other than the service user (and root) may change the file or
// folder `info` describes: its owner, or a write bit for all or for a
// group other than the service user's own (a folder's sticky bit keeps
// them to their own entries). Empty when they may not.
std::string OthersMayChange(const struct stat& info, bool folder) {
  char why[160] = "";
  const bool sticky = folder && (info.st_mode & S_ISVTX) != 0;
  const unsigned mode = static_cast<unsigned>(info.st_mode & 07777);
  if (info.st_uid != geteuid() && info.st_uid != 0)
    std::snprintf(why, sizeof why, "it belongs to user %lu", static_cast<unsigned long>(info.st_uid));
  else if ((info.st_mode & S_IWOTH) != 0 && !sticky)
    std::snprintf(why, sizeof why, "every user may write it (mode %04o)", mode);
  else if ((info.st_mode & S_IWGRP) != 0 && !sticky && info.st_gid != getegid())
    std::snprintf(why, sizeof why, "the members of group %lu may write it (mode %04o)",
                  static_cast<unsigned long>(info.st_gid), mode);
  return why;
}

// The first of the folders from "/" down to `file`'s (an absolute path)
// that others may change, with why; empty when none is.
std::string FolderOthersMayChange(const std::string& file) {
  std::string folder;
  for (size_t slash = 0; slash != std::string::npos && slash < file.size(); slash = file.find('/', slash + 1)) {
    folder = slash == 0 ? "/" : file.substr(0, slash);
    struct stat info;
    if (stat(folder.c_str(), &info) != 0) return folder + ": " + std::strerror(errno);
    const std::string why = OthersMayChange(info, true);
    if (!why.empty()) return "its folder " + folder + ": " + why;
  }
  return std::string();
}

// Why users other than the service user (and root) can change the
// configuration file at `path`, through the file, a link to it or any
// folder above either; empty when they cannot or there is no such file
// (factory defaults are written then). The file names the users who may
// log on to the command interface.
std::string ConfigWritableByOthers(const wxString& path) {
  std::string file = PathBytes(path);
  struct stat info;
  if (file.empty() || lstat(file.c_str(), &info) != 0) return std::string();
  if (file[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return std::string("the working folder cannot be named");
    file = std::string(cwd) + "/" + file;
  }
  std::string why = FolderOthersMayChange(file);
  if (!why.empty()) return why;
  if (S_ISLNK(info.st_mode)) {
    char target[PATH_MAX];
    if (realpath(file.c_str(), target) == nullptr) return std::string();
    why = FolderOthersMayChange(target);
    if (!why.empty()) return "the file it links to, " + why;
  }
  if (stat(file.c_str(), &info) != 0) return std::string();
  return OthersMayChange(info, false);
}

}  // namespace

TollomarDaemon::TollomarDaemon(const CmdLineParser& parser)
    : m_serviceHome(parser.GetServiceHome()),
      m_serviceId(parser.GetServiceId()),
      m_loggingCfg(parser.GetLoggingCfg()),
      m_config(parser.GetConfig()),
      m_resourcePath(parser.GetResourcePath()) {}

TollomarDaemon::~TollomarDaemon() {
  if (m_started) Stop();
}

bool TollomarDaemon::Start() {
  m_started = true;
  DaemonSyslog::WriteSetting("APPHOME: ", m_serviceHome);
  DaemonSyslog::WriteSetting("LOGCFG: ", m_loggingCfg);
  DaemonSyslog::WriteSetting("APPID: ", m_serviceId);
  DaemonSyslog::WriteSetting("CONFIG: ", m_config);
  DaemonSyslog::WriteSetting("RESOURCEPATH: ", m_resourcePath);

  // An empty or unreadable file is left to log4cxx, which reports it on
  // stderr and logs nothing.
  log4cxx::PropertyConfigurator::configure(log4cxx::File(m_loggingCfg.ToStdWstring()));

  // A configuration others may change is none of the operator's.
  const std::string unsafe = ConfigWritableByOthers(m_config);
  if (!unsafe.empty()) {
    const std::string line = "FATAL The configuration file " + PathBytes(m_config) +
                             " is not used: users other than the service user may change it (" + unsafe + ").";
    std::fprintf(stderr, "%s\n", line.c_str());
    DaemonSyslog::Write(line);
    return false;
  }

  // Before the context: it picks its default configuration file by it.
  CSetup::APPLICATION_MODE = kEdition;
  m_context = new ApplicationContext(kApplicationName, kVersion, m_serviceHome);
  m_context->SetInstanceId(m_serviceId);
  m_context->SetConfigfile(m_config);
  m_context->SetHostname(wxGetFullHostName());
  m_context->SetRessourcePath(m_resourcePath);
  // Stored passwords are coded with the key file of this service home.
  ostrelapi::core::CXMLPasswordCoder::SetServiceHome(m_serviceHome);

  m_core = new TollomarCore(m_context, nullptr);
  // The configured language then reaches the document API's texts, and the
  // core takes the lock of the service home.
  m_core->setCallerIsService(true);
  m_console = new ConsoleLogger();
  m_console->Initialize(m_core);
  m_coreStarted = m_core->StartApp(true);
  return m_coreStarted;
}

void TollomarDaemon::Stop() {
  if (!m_started) return;
  m_started = false;
  DaemonSyslog::Write("Trying to stop core");
  // A core whose start-up was refused has started nothing.
  if (m_coreStarted) m_core->Stop();
  // The core's destructor may still raise events: the console target stays
  // until the core is gone, the context (which the core borrows) after both.
  delete m_core;
  m_core = nullptr;
  delete m_console;
  m_console = nullptr;
  delete m_context;
  m_context = nullptr;
  log4cxx::LogManager::shutdown();
  DaemonSyslog::Write("Terminated gracefully");
}
