// The database log target: one row of the table `events` per event, in an
// ODBC data source (a Tollomar::Odbc::Session).
#ifndef TOL_LOGGING_CDATABASELOGGER_H
#define TOL_LOGGING_CDATABASELOGGER_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "logging/ILogTarget.h"
#include "util/OdbcConnection.h"

// Owned by its creator (the core for its configured target). Initialize
// only takes the settings; the session is opened by the first event, on
// the thread that writes it (the target's writer), never on the owner's.
// Its login and every insert are bounded (Tollomar::Odbc::Limits::
// Configured). A session the database did not answer in time is given up
// and opened anew by a later event; a login that failed is tried again by
// the first event after kRetryPause, and the events before that fail at
// once. A session that breaks otherwise is not reopened: every insert then
// fails. The table is made and kept outside the service; the target only
// inserts.
//
// Values reach the database only as bound parameters; the connection
// string quotes its values (Tollomar::Odbc::QuoteValue). Diagnostics and failures
// never hold bound values or the password.
//
// Threads: LogEvent may be called from any thread; calls are serialised
// (one session). Initialize runs on the owner's thread before the first
// event; CancelWrite from any thread; the destructor when no thread can
// call the target any more.
class CDatabaseLogger : public ILogTarget {
 public:
  static constexpr std::chrono::seconds kRetryPause{10};

  CDatabaseLogger();
  // Closes the session, if one was opened.
  ~CDatabaseLogger() override;

  // Takes the data-source settings of the core's configuration; ready when
  // they name a data source. A null core or a core without configuration
  // leaves the target not ready.
  void Initialize(TollomarCore* core) override;
  // Inserts one row: tstamp (local time "%Y.%m.%d %H:%M:%S"), moduleid,
  // severityid, msg and file (empty, not NULL, when there is none), opening
  // the session first where needed. Throws LogTargetFailure when the
  // session cannot be opened or the row cannot be inserted (an ERROR
  // diagnostic says why); nothing while not ready.
  void LogEvent(int severity, int module, wxString file, wxString message) override;
  wxString GetTargetName() const override;
  // Gives the session up: an insert in progress fails, and so does every
  // later event.
  void CancelWrite() override;

  // Opens the session from the settings taken by Initialize; true on
  // success. False without settings or with an empty data-source name (no
  // connection is tried, nothing is logged) and when the connection fails
  // (ERROR diagnostic "got " and the driver's message).
  bool OpenDatabase();
  bool IsReady() const;

 protected:
  // Opens a bounded session (Tollomar::Odbc::Session::Open with the
  // configured limits and `stop`); throws what it throws. Tests override
  // it to watch the attempts.
  virtual std::unique_ptr<Tollomar::Odbc::Session> Connect(const Tollomar::Odbc::Source& source,
                                                           const ostrelapi::core::StopToken& stop);

 private:
  static log4cxx::LoggerPtr logger;

  // REQUIRES: m_mutex held. The cause when it fails.
  bool OpenLocked(std::string* cause);
  // Replaces the session (CancelWrite reaches it). REQUIRES: m_mutex held.
  void SetSession(std::unique_ptr<Tollomar::Odbc::Session> session);

  mutable std::mutex m_mutex;
  // Set by CancelWrite; the sessions' stop.
  std::atomic<bool> m_cancelled{false};
  const ostrelapi::core::StopToken m_stop{m_cancelled};
  // Guards m_session's pointer for CancelWrite (taken after m_mutex).
  std::mutex m_sessionMutex;
  std::unique_ptr<Tollomar::Odbc::Session> m_session;
  // Copies of the configuration's data-source settings.
  bool m_haveSettings;
  Tollomar::Odbc::Source m_source;
  bool m_ready;
  // After a failed login: no new one before this.
  std::chrono::steady_clock::time_point m_nextLogin;
  std::string m_loginFailure;
};

#endif
