/*
 * Writes log events as rows of a database table over one session that is opened on demand and kept
 * between events. Initialize must have stored a data source first; until then LogEvent returns
 * without writing. m_mutex serialises settings, logins and writes, while m_sessionMutex covers
 * just the exchange and abandoning of the session, so CancelWrite can reach a session while
 * LogEvent is busy with it. Failures to log in or insert leave LogEvent as LogTargetFailure.
 */
#include "logging/CDatabaseLogger.h"

#include <wx/datetime.h>

#include <exception>

#include "config/entities/CConfiguration.h"
#include "config/entities/CLogDSN.h"
#include "core/TollomarCore.h"
#include "logging/LogText.h"
#include "util/Logging.h"
#include "util/OdbcConnection.h"

using Tollomar::Logging::Utf8;

log4cxx::LoggerPtr CDatabaseLogger::logger = Tollomar::GetClassLogger("CDatabaseLogger");

CDatabaseLogger::CDatabaseLogger() : m_haveSettings(false), m_ready(false) {}

CDatabaseLogger::~CDatabaseLogger() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ready = false;
  SetSession(nullptr);
}

void CDatabaseLogger::Initialize(TollomarCore* core) {
  TOL_TRACE_ENTER(logger, "CDatabaseLogger::Initialize");
  std::lock_guard<std::mutex> lock(m_mutex);
  if (core == nullptr) return;
  std::shared_ptr<const Tollomar::Configuration::CConfiguration> config = core->GetConfigSnapshot();
  if (!config || config->GetLogDSN() == nullptr) return;
  const CLogDSN* settings = config->GetLogDSN();
  m_source = Tollomar::Odbc::Source{settings->GetDSN(), settings->GetUser(), settings->GetPassword()};
  m_haveSettings = true;
  // An empty source name counts as no target: events are then dropped silently, where a failing
  // database would throw.
  m_ready = !m_source.dsn.empty();
}

bool CDatabaseLogger::OpenDatabase() {
  TOL_TRACE_ENTER(logger, "CDatabaseLogger::OpenDatabase");
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string cause;
  return OpenLocked(&cause);
}

// The caller must hold m_mutex. A false result without settings leaves the cause untouched; a
// failed login fills it and also drops any session held before.
bool CDatabaseLogger::OpenLocked(std::string* cause) {
  if (!m_haveSettings || m_source.dsn.empty()) return false;
  try {
    SetSession(Connect(m_source, m_stop));
    return true;
  } catch (const std::exception& e) {
    *cause = Tollomar::Odbc::ErrorText(e);
  } catch (...) {
    *cause = "an unknown error";
  }
  LOG4CXX_ERROR(logger, "got " << *cause);
  SetSession(nullptr);
  return false;
}

void CDatabaseLogger::SetSession(std::unique_ptr<Tollomar::Odbc::Session> session) {
  std::unique_ptr<Tollomar::Odbc::Session> previous;
  {
    // CancelWrite calls Abandon under this same mutex, so the exchange waits for that call and the
    // session cannot be destroyed in the middle of it. Callers hold m_mutex already; taking the
    // two in the opposite order could deadlock.
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    previous = std::move(m_session);
    m_session = std::move(session);
  }
  // Closed outside the lock: CancelWrite never waits for it.
  previous.reset();
}

bool CDatabaseLogger::IsReady() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_ready;
}

std::unique_ptr<Tollomar::Odbc::Session> CDatabaseLogger::Connect(const Tollomar::Odbc::Source& source,
                                                                  const ostrelapi::core::StopToken& stop) {
  return Tollomar::Odbc::Session::Open(source, Tollomar::Odbc::Limits::Configured(), stop);
}

void CDatabaseLogger::CancelWrite() {
  // Set before the session is abandoned, so that an event arriving afterwards throws and does not
  // log in again.
  m_cancelled = true;
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  if (m_session) m_session->Abandon();
}

void CDatabaseLogger::LogEvent(int severity, int module, wxString file, wxString message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_ready) return;
  if (m_cancelled) throw LogTargetFailure("the database session was given up");
  if (!m_session) {
    const auto now = std::chrono::steady_clock::now();
    // After a failed login, events throw the remembered cause at once until the pause is over, so
    // they do not each wait for another login. A failure in OpenDatabase does not start this
    // pause.
    if (!m_loginFailure.empty() && now < m_nextLogin)
      throw LogTargetFailure("cannot open the database: " + m_loginFailure);
    std::string cause;
    if (!OpenLocked(&cause)) {
      m_loginFailure = cause;
      // Counted from before the attempt: a login that takes longer than kRetryPause lets the very
      // next event try again.
      m_nextLogin = now + kRetryPause;
      throw LogTargetFailure("cannot open the database: " + cause);
    }
    m_loginFailure.clear();
  }
  // The time is taken when the row is built, after any wait for the lock or a login, so it can lie
  // later than the event itself.
  const Tollomar::Odbc::SqlStatement insert =
      Tollomar::Odbc::SqlStatement(
          "INSERT INTO events (tstamp, moduleid, severityid, msg, file) "
          "VALUES (:tstamp, :moduleid, :severityid, :msg, :file)")
          .BindBytes("tstamp", Utf8(wxDateTime::Now().Format("%Y.%m.%d %H:%M:%S")))
          .Bind("moduleid", module)
          .Bind("severityid", severity)
          .BindBytes("msg", Utf8(message))
          .BindBytes("file", Utf8(file));
  try {
    // Tried once per event. A session that is not broken survives a failed insert, which spares
    // the next event a login.
    m_session->Run([&](Tollomar::Odbc::Call& call) { call.Execute(insert); });
    LOG4CXX_DEBUG(logger, "Database record inserted");
  } catch (const std::exception& e) {
    const std::string cause = Tollomar::Odbc::ErrorText(e);
    LOG4CXX_ERROR(logger, "Database record could not be inserted: " << cause);
    // One the database did not answer goes; the next event opens another.
    if (m_session->Broken()) SetSession(nullptr);
    throw LogTargetFailure("cannot insert the event: " + cause);
  }
}

wxString CDatabaseLogger::GetTargetName() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return "database " + m_source.dsn;
}

