#include "logging/CDatabaseLogger.h"

#include <wx/datetime.h>

#include <exception>

#include "config/entities/CConfiguration.h"
#include "config/entities/CLogDSN.h"
#include "core/TollomarCore.h"
#include "logging/LogText.h"
#include "util/SociOdbc.h"
#include "util/Logging.h"
#include "util/OdbcConnection.h"

using Tollomar::Logging::Utf8;

log4cxx::LoggerPtr CDatabaseLogger::logger = Tollomar::GetClassLogger("CDatabaseLogger");

CDatabaseLogger::CDatabaseLogger() : m_core(nullptr), m_haveSettings(false), m_ready(false) {}

CDatabaseLogger::~CDatabaseLogger() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ready = false;
  if (!m_session) return;
  try {
    m_session->close();
  } catch (const soci::soci_error& e) {
    LOG4CXX_WARN(logger, "closing the database session failed: " << e.get_error_message());
  } catch (...) {
    LOG4CXX_WARN(logger, "closing the database session failed");
  }
  m_session.reset();
}

void CDatabaseLogger::Initialize(TollomarCore* core) {
  TOL_TRACE_ENTER(logger, "CDatabaseLogger::Initialize");
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_core = core;
    if (core == nullptr) return;
    std::shared_ptr<const Tollomar::Configuration::CConfiguration> config = core->GetConfigSnapshot();
    if (!config || config->GetLogDSN() == nullptr) return;
    const CLogDSN* settings = config->GetLogDSN();
    m_dsn = settings->GetDSN();
    m_user = settings->GetUser();
    m_password = settings->GetPassword();
    m_haveSettings = true;
  }
  OpenDatabase();
}

bool CDatabaseLogger::OpenDatabase() {
  TOL_TRACE_ENTER(logger, "CDatabaseLogger::OpenDatabase");
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_haveSettings || m_dsn.empty()) return false;
  try {
    m_session.reset(Connect(Utf8(BuildConnectString(m_dsn, m_user, m_password))));
    m_ready = m_session != nullptr;
    return m_ready;
  } catch (const std::exception& e) {
    LOG4CXX_ERROR(logger, "got " << Tollomar::Odbc::ErrorText(e));
  } catch (...) {
  }
  m_session.reset();
  m_ready = false;
  return false;
}

bool CDatabaseLogger::IsReady() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_ready;
}

soci::session* CDatabaseLogger::Connect(const std::string& connectString) {
  return Tollomar::Odbc::Open(connectString);
}

void CDatabaseLogger::LogEvent(int severity, int module, wxString file, wxString message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_ready || !m_session) return;
  std::string tstamp = Utf8(wxDateTime::Now().Format("%Y.%m.%d %H:%M:%S"));
  std::string msg = Utf8(message);
  std::string fileText = Utf8(file);
  try {
    soci::statement insert(*m_session);
    insert.exchange(soci::use(tstamp, "tstamp"));
    insert.exchange(soci::use(module, "moduleid"));
    insert.exchange(soci::use(severity, "severityid"));
    insert.exchange(soci::use(msg, "msg"));
    insert.exchange(soci::use(fileText, "file"));
    insert.alloc();
    insert.prepare(
        "INSERT INTO events (tstamp, moduleid, severityid, msg, file) "
        "VALUES (:tstamp, :moduleid, :severityid, :msg, :file)");
    insert.define_and_bind();
    insert.execute(true);
    LOG4CXX_DEBUG(logger, "Database record inserted");
  } catch (const std::exception& e) {
    const std::string cause = Tollomar::Odbc::ErrorText(e);
    LOG4CXX_ERROR(logger, "Database record could not be inserted" << cause);
    throw LogTargetFailure("cannot insert the event: " + cause);
  }
}

wxString CDatabaseLogger::GetTargetName() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return "database " + m_dsn;
}

wxString CDatabaseLogger::BuildConnectString(const wxString& dsn, const wxString& user,
                                             const wxString& password) {
  return Tollomar::Odbc::ConnectString(dsn, user, password);
}

wxString CDatabaseLogger::QuoteValue(const wxString& value) { return Tollomar::Odbc::QuoteValue(value); }
