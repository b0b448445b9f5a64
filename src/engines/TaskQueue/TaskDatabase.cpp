#include "engines/TaskQueue/TaskDatabase.h"

#include <stdexcept>

#include "util/OdbcConnection.h"
#include "util/SociOdbc.h"

namespace TaskQueue {

// --- SqlStatement -------------------------------------------------------------------

SqlStatement& SqlStatement::Bind(const char* name, int value) {
  Value v;
  v.name = name;
  v.kind = 0;
  v.integer = value;
  m_values.push_back(v);
  return *this;
}

SqlStatement& SqlStatement::Bind(const char* name, long long value) {
  Value v;
  v.name = name;
  v.kind = 1;
  v.number = value;
  m_values.push_back(v);
  return *this;
}

SqlStatement& SqlStatement::Bind(const char* name, const wxString& value) {
  Value v;
  v.name = name;
  v.kind = 2;
  v.text = std::string(value.utf8_str());
  m_values.push_back(v);
  return *this;
}

SqlStatement& SqlStatement::BindBytes(const char* name, const std::string& bytes) {
  Value v;
  v.name = name;
  v.kind = 2;
  v.text = bytes;
  m_values.push_back(v);
  return *this;
}

SqlStatement& SqlStatement::Append(const std::string& text) {
  m_text += text;
  return *this;
}

SqlStatement& SqlStatement::Append(const SqlStatement& part) {
  m_text += part.m_text;
  m_values.insert(m_values.end(), part.m_values.begin(), part.m_values.end());
  return *this;
}

void SqlStatement::Exchange(soci::statement& statement) {
  for (Value& v : m_values) {
    if (v.kind == 0)
      statement.exchange(soci::use(v.integer, v.name));
    else if (v.kind == 1)
      statement.exchange(soci::use(v.number, v.name));
    else
      statement.exchange(soci::use(v.text, v.name));
  }
}

long long ExecuteOn(soci::session& session, SqlStatement statement) {
  soci::statement st(session);
  statement.Exchange(st);
  st.alloc();
  st.prepare(statement.Text());
  st.define_and_bind();
  st.execute(true);
  return st.get_affected_rows();
}

namespace {

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(soci::session&)>& BeforeCommitHook() {
  static std::function<void(soci::session&)> hook;
  return hook;
}

std::function<void(soci::session&)>& AfterCommitHook() {
  static std::function<void(soci::session&)> hook;
  return hook;
}

void RunHook(std::function<void(soci::session&)>& (*which)(), soci::session& session) {
  std::function<void(soci::session&)> hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = which();
  }
  if (hook) hook(session);
}

void RunBeforeCommitHook(soci::session& session) { RunHook(BeforeCommitHook, session); }

// Throws unless the server answers on the session.
void Confirm(soci::session& session) {
  long long answer = 0;
  try {
    soci::statement st(session);
    st.exchange(soci::into(answer));
    st.alloc();
    st.prepare("SELECT 1");
    st.define_and_bind();
    st.execute(true);
  } catch (const std::exception& e) {
    throw std::runtime_error("the database did not confirm the commit: " + Tollomar::Odbc::ErrorText(e));
  }
  if (answer != 1) throw std::runtime_error("the database did not confirm the commit");
}

}  // namespace

void SetBeforeCommitForTest(std::function<void(soci::session&)> hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  BeforeCommitHook() = std::move(hook);
}

void SetAfterCommitForTest(std::function<void(soci::session&)> hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  AfterCommitHook() = std::move(hook);
}

bool InTransaction(soci::session& session, const std::function<bool()>& work) {
  session.begin();
  bool commit = false;
  try {
    commit = work();
    if (commit) RunBeforeCommitHook(session);
  } catch (...) {
    try {
      session.rollback();
    } catch (...) {
      // The session is broken; the server drops the transaction with it.
    }
    throw;
  }
  if (!commit) {
    session.rollback();
    return false;
  }
  session.commit();
  RunHook(AfterCommitHook, session);
  Confirm(session);
  return true;
}

// --- Rows -------------------------------------------------------------------------------

struct TaskDatabase::Rows::State {
  SqlStatement statement;
  std::vector<Column> columns;
  std::deque<std::string> texts;
  std::deque<long long> numbers;
  std::deque<soci::indicator> indicators;
  std::vector<size_t> slot;  // index into texts or numbers
  std::unique_ptr<soci::statement> st;
  bool started = false;
};

TaskDatabase::Rows::Rows(TaskDatabase& database, SqlStatement statement, std::vector<Column> columns)
    : m_database(database), m_state(new State()) {
  m_state->statement = std::move(statement);
  m_state->columns = std::move(columns);
  std::lock_guard<std::recursive_mutex> lock(m_database.m_mutex);
  m_database.Run([&](soci::session& session) { Prepare(session); });
}

void TaskDatabase::Rows::Prepare(soci::session& session) {
  State& s = *m_state;
  s.st.reset(new soci::statement(session));
  for (Column column : s.columns) {
    s.indicators.push_back(soci::i_ok);
    if (column == TEXT) {
      s.slot.push_back(s.texts.size());
      s.texts.emplace_back();
      s.st->exchange(soci::into(s.texts.back(), s.indicators.back()));
    } else {
      s.slot.push_back(s.numbers.size());
      s.numbers.push_back(0);
      s.st->exchange(soci::into(s.numbers.back(), s.indicators.back()));
    }
  }
  s.statement.Exchange(*s.st);
  s.st->alloc();
  s.st->prepare(s.statement.Text());
  s.st->define_and_bind();
}

TaskDatabase::Rows::~Rows() {
  std::lock_guard<std::recursive_mutex> lock(m_database.m_mutex);
  m_state->st.reset();
}

bool TaskDatabase::Rows::Next() {
  std::lock_guard<std::recursive_mutex> lock(m_database.m_mutex);
  State& s = *m_state;
  bool more = false;
  m_database.Run([&](soci::session&) {
    if (!s.started) {
      s.started = true;
      more = s.st->execute(true);
    } else {
      more = s.st->fetch();
    }
  });
  return more;
}

bool TaskDatabase::Rows::IsNull(size_t column) const {
  return m_state->indicators.at(column) == soci::i_null;
}

wxString TaskDatabase::Rows::Text(size_t column) const {
  if (IsNull(column) || m_state->columns.at(column) != TEXT) return wxString();
  return wxString::FromUTF8(m_state->texts.at(m_state->slot.at(column)).c_str());
}

std::string TaskDatabase::Rows::Bytes(size_t column) const {
  if (IsNull(column) || m_state->columns.at(column) != TEXT) return std::string();
  return m_state->texts.at(m_state->slot.at(column));
}

long long TaskDatabase::Rows::Number(size_t column) const {
  if (IsNull(column) || m_state->columns.at(column) != NUMBER) return -1;
  return m_state->numbers.at(m_state->slot.at(column));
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

void TaskDatabase::Run(const std::function<void(soci::session&)>& work) {
  if (!m_session) throw std::runtime_error("the database session is closed");
  // A session given up stays until Close or Open (Rows may still refer to
  // it); IsOpen says no meanwhile.
  m_session->Run(work);
}

long long TaskDatabase::Execute(const SqlStatement& statement) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  long long rows = 0;
  Run([&](soci::session& session) { rows = ExecuteOn(session, statement); });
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

void TaskDatabase::Locked(const std::function<void(soci::session&)>& work) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  Run(work);
}

namespace {

// Whether the statement runs on the session.
bool Answers(soci::session& session, const char* text) {
  try {
    std::string answer;
    soci::statement st(session);
    st.exchange(soci::into(answer));
    st.alloc();
    st.prepare(text);
    st.define_and_bind();
    st.execute(true);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool TaskDatabase::IsPostgres() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_postgres >= 0) return m_postgres == 1;
  if (!m_session) return false;
  // soci's back-end classes cannot be told apart here (their type
  // information is not exported): the server is asked instead, both ways,
  // so that a session that broke meanwhile leaves the answer open.
  const auto answers = [this](const char* text) {
    bool answered = false;
    try {
      Run([&](soci::session& session) { answered = Answers(session, text); });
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
