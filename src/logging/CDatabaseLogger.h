// The database log target: one row of the table `events` per event, in an
// ODBC data source reached through soci.
#ifndef TOL_LOGGING_CDATABASELOGGER_H
#define TOL_LOGGING_CDATABASELOGGER_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <memory>
#include <mutex>
#include <string>

#include "logging/ILogTarget.h"

namespace soci {
class session;
}

// Owned by its creator (the core for its configured target). Opens one
// session in Initialize and keeps it until destruction; a session that
// breaks later is not reopened: every insert then fails with an ERROR
// diagnostic and the target stays ready. The table is made and kept
// outside the service; the target only inserts.
//
// Values reach the database only as bound parameters; the connection
// string quotes its values (see QuoteValue). Diagnostics never hold bound
// values or the password.
//
// Threads: LogEvent may be called from any thread; calls are serialised
// (one session). Initialize runs on the owner's thread before the first
// event; the destructor when no thread can call the target any more.
class CDatabaseLogger : public ILogTarget {
 public:
  CDatabaseLogger();
  // Closes the session, if one was opened.
  ~CDatabaseLogger() override;

  // Takes the data-source settings of the core's configuration and opens
  // the session; ready when that succeeded. A null core or a core without
  // configuration leaves the target not ready.
  void Initialize(TollomarCore* core) override;
  // Inserts one row: tstamp (local time "%Y.%m.%d %H:%M:%S"), moduleid,
  // severityid, msg and file (empty, not NULL, when there is none). A
  // failure is an ERROR diagnostic; the event is then lost for this target.
  // Throws LogTargetFailure when the row cannot be inserted.
  void LogEvent(int severity, int module, wxString file, wxString message) override;
  wxString GetTargetName() const override;

  // Opens the session from the settings taken by Initialize; true on
  // success. False without settings or with an empty data-source name (no
  // connection is tried, nothing is logged) and when the connection fails
  // (ERROR diagnostic "got " and the driver's message).
  bool OpenDatabase();
  bool IsReady() const;

  // Tollomar::Odbc::ConnectString and QuoteValue (util/OdbcConnection.h).
  static wxString BuildConnectString(const wxString& dsn, const wxString& user, const wxString& password);
  static wxString QuoteValue(const wxString& value);

 protected:
  // Opens a session over soci's ODBC back end without driver prompts;
  // throws what soci throws. Tests override it to watch the attempts.
  virtual soci::session* Connect(const std::string& connectString);

 private:
  static log4cxx::LoggerPtr logger;

  mutable std::mutex m_mutex;
  std::unique_ptr<soci::session> m_session;
  TollomarCore* m_core;
  // Copies of the configuration's data-source settings.
  bool m_haveSettings;
  wxString m_dsn;
  wxString m_user;
  wxString m_password;
  bool m_ready;
};

#endif
