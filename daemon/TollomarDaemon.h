// The service as the daemon runs it: reports the settings, sets up
// diagnostic logging, builds the context, the core and the console target,
// starts the core, and later stops and tears all of it down in order.
//
// Main thread only, but CancelStart. Start and Stop are each called once,
// in that order.
#ifndef TOLLOMARD_TOLLOMARDAEMON_H
#define TOLLOMARD_TOLLOMARDAEMON_H

#include <wx/string.h>

#include <memory>
#include <mutex>

class ApplicationContext;
class CmdLineParser;
class TollomarCore;
namespace Tollomar {
namespace Logging {
class LoggingSettings;
}
}  // namespace Tollomar

class TollomarDaemon {
 public:
  // Takes copies of the parser's five values.
  explicit TollomarDaemon(const CmdLineParser& parser);
  // Runs Stop when Start ran and Stop did not.
  ~TollomarDaemon();
  TollomarDaemon(const TollomarDaemon&) = delete;
  TollomarDaemon& operator=(const TollomarDaemon&) = delete;

  // Settings to syslog (held until the layout is decided), the logging
  // settings read, edition 4,
  // context, core (marked as the service), console target, then the core's
  // start-up, which accepts or refuses the layout before any file is
  // opened: once accepted, the syslog lines are written and log4cxx is
  // configured (its appenders guarded: DiagnosticLogGuard.h); a start
  // refused before that writes only to standard error. Whatever fails in
  // the core's start-up has been reported as an
  // event; the daemon waits anyway, so that the service can still be
  // started over its command interface. False when the service home is
  // in use by another instance (or cannot be locked), when the
  // configuration file is refused or cannot be used (a FATAL line on
  // stderr says why), when the command
  // interface is switched on but cannot listen, or when an automatic start
  // found its input held by another instance: the daemon then ends without
  // waiting, with a non-zero status.
  bool Start();
  // From another thread while Start runs (the stop signal): the core's
  // start-up ends its wait for the signing gateway at once and starts no
  // session (TollomarCore::CancelStartup), also when the core is made
  // only afterwards.
  void CancelStart();
  // "Trying to stop core", stop the core (when its start-up ran), delete
  // the core (the console target with it) and the context, shut log4cxx
  // down, "Terminated gracefully". The folders the logs write in stay held
  // for the process until ForgetLogFolders.
  void Stop();
  // Lets go of them, once the syslog file's writer has ended.
  static void ForgetLogFolders();

 private:
  // Reads the logging settings as a trusted file and notes the folders
  // their appenders write in; false when others may change them or a
  // rolling name could leave its folder (FATAL).
  bool ReadLoggingSettings();
  // Configures log4cxx from them: once the layout is accepted.
  void ApplyLoggingSettings();
  std::unique_ptr<Tollomar::Logging::LoggingSettings> m_logging;
  wxString m_serviceHome;
  wxString m_serviceId;
  wxString m_loggingCfg;
  wxString m_config;
  wxString m_resourcePath;
  ApplicationContext* m_context = nullptr;
  TollomarCore* m_core = nullptr;
  // m_core as CancelStart may read it, and whether it came.
  std::mutex m_cancelMutex;
  bool m_startCancelled = false;
  bool m_started = false;
  bool m_coreStarted = false;
};

#endif
