#include "engines/TaskQueue/TaskDatabase.h"

#include <stdexcept>

#include "util/OdbcConnection.h"

namespace TaskQueue {

// --- Rows -------------------------------------------------------------------------------

TaskDatabase::Rows::Rows(TaskDatabase& database, const SqlStatement& statement,
                         const std::vector<Column>& columns) {
  database.Locked([&](Call& call) { Tollomar::Odbc::Rows::operator=(call.Query(statement, columns)); });
}

// --- TaskDatabase -------------------------------------------------------------------------

TaskDatabase::TaskDatabase(const wxString& dsn, const wxString& user, const wxString& password,
                           const Tollomar::Odbc::Limits& limits, const ostrelapi::core::StopToken& stop)
    : m_source{dsn, user, password}, m_limits(limits), m_stop(stop) {}

TaskDatabase::~TaskDatabase() { Close(); }

bool TaskDatabase::Open(std::string* error) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Close();
  try {
    m_session = Tollomar::Odbc::Session::Open(m_source, m_limits, m_stop);
    IsPostgres();
    // The probe itself may have found no answer.
    if (!m_session || m_session->Broken())
      throw Tollomar::Odbc::NoAnswer("the database did not answer after the login", false);
    return true;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = Tollomar::Odbc::ErrorText(e);
  } catch (...) {
    if (error != nullptr) *error = "Unknown";
  }
  m_session.reset();
  return false;
}

void TaskDatabase::Close() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // A broken session closes with an error; it is gone all the same.
  m_session.reset();
}

bool TaskDatabase::IsOpen() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_session != nullptr && !m_session->Broken();
}

bool TaskDatabase::GaveUp() const {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_session != nullptr && m_session->Broken();
}

void TaskDatabase::Run(const std::function<void(Call&)>& work) {
  if (!m_session) throw std::runtime_error("the database session is closed");
  // A session given up stays until Close or Open; IsOpen says no
  // meanwhile.
  m_session->Run(work);
}

long long TaskDatabase::Execute(const SqlStatement& statement) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  long long rows = 0;
  Run([&](Call& call) { rows = call.Execute(statement); });
  return rows;
}

bool TaskDatabase::QueryOne(const SqlStatement& statement, const std::vector<Column>& columns,
                            std::vector<wxString>* texts, std::vector<long long>* numbers,
                            std::vector<bool>* nulls) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Rows rows(*this, statement, columns);
  if (!rows.Next()) return false;
  texts->assign(columns.size(), wxString());
  numbers->assign(columns.size(), -1);
  nulls->assign(columns.size(), false);
  for (size_t i = 0; i < columns.size(); ++i) {
    (*nulls)[i] = rows.IsNull(i);
    (*texts)[i] = rows.Text(i);
    (*numbers)[i] = rows.Number(i);
  }
  return true;
}

void TaskDatabase::Locked(const std::function<void(Call&)>& work) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Run(work);
}

bool TaskDatabase::IsPostgres() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_postgres >= 0) return m_postgres == 1;
  if (!m_session) return false;
  // The driver's back ends cannot be told apart here (their type
  // information is not exported): the server is asked instead, both ways,
  // so that a session that broke meanwhile leaves the answer open.
  const auto answers = [this](const char* text) {
    bool answered = false;
    try {
      Run([&](Call& call) {
        try {
          call.Query(SqlStatement(text), {TEXT});
          answered = true;
        } catch (const std::exception&) {
          // Not this server's statement.
        }
      });
    } catch (const std::exception&) {
      // No answer: the session is gone.
    }
    return answered;
  };
  if (answers("SELECT CAST(pg_backend_pid() AS text)"))
    m_postgres = 1;
  else if (m_session && answers("SELECT sqlite_version()"))
    m_postgres = 0;
  return m_postgres == 1;
}

}  // namespace TaskQueue
