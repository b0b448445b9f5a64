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

std::function<void()>& BeforeCallHook() {
  static std::function<void()> hook;
  return hook;
}

void RunBeforeCallHook() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = BeforeCallHook();
  }
  if (hook) hook();
}

void RunBeforeCommitHook(soci::session& session) {
  RunBeforeCallHook();
  RunHook(BeforeCommitHook, session);
}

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

void SetBeforeCallForTest(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  BeforeCallHook() = std::move(hook);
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
  std::vector<Column> columns;
  // Row after row, a cell per column.
  std::vector<std::string> texts;
  std::vector<long long> numbers;
  std::vector<bool> nulls;
  size_t rows = 0;
  size_t next = 0;  // the row Next makes current, plus one
};

TaskDatabase::Rows::Rows(TaskDatabase& database, SqlStatement statement, std::vector<Column> columns)
    : m_state(new State()) {
  m_state->columns = std::move(columns);
  std::lock_guard<std::recursive_mutex> lock(database.m_mutex);
  database.Run([&](soci::session& session) { ReadAll(session, statement); });
}

void TaskDatabase::Rows::ReadAll(soci::session& session, SqlStatement& statement) {
  State& s = *m_state;
  const size_t width = s.columns.size();
  // soci needs stable addresses for the whole statement.
  std::deque<std::string> texts(width);
  std::deque<long long> numbers(width, 0);
  std::deque<soci::indicator> indicators(width, soci::i_ok);
  soci::statement st(session);
  for (size_t i = 0; i < width; ++i) {
    if (s.columns[i] == TEXT)
      st.exchange(soci::into(texts[i], indicators[i]));
    else
      st.exchange(soci::into(numbers[i], indicators[i]));
  }
  statement.Exchange(st);
  st.alloc();
  st.prepare(statement.Text());
  st.define_and_bind();
  for (bool more = st.execute(true); more; more = st.fetch()) {
    for (size_t i = 0; i < width; ++i) {
      const bool null = indicators[i] == soci::i_null;
      s.nulls.push_back(null);
      s.texts.push_back(null || s.columns[i] != TEXT ? std::string() : texts[i]);
      s.numbers.push_back(null || s.columns[i] != NUMBER ? -1 : numbers[i]);
    }
    ++s.rows;
  }
  // The statement is freed here, inside the bounded call: a driver that
  // waits for the server while it frees a cursor waits within the bound.
}

TaskDatabase::Rows::~Rows() = default;

bool TaskDatabase::Rows::Next() {
  State& s = *m_state;
  if (s.next > s.rows) return false;
  ++s.next;
  return s.next <= s.rows;
}

size_t TaskDatabase::Rows::Cell(size_t column) const {
  const State& s = *m_state;
  if (s.next == 0 || s.next > s.rows) throw std::out_of_range("no current row");
  if (column >= s.columns.size()) throw std::out_of_range("no such column");
  return (s.next - 1) * s.columns.size() + column;
}

bool TaskDatabase::Rows::IsNull(size_t column) const { return m_state->nulls.at(Cell(column)); }

wxString TaskDatabase::Rows::Text(size_t column) const {
  return wxString::FromUTF8(m_state->texts.at(Cell(column)).c_str());
}

std::string TaskDatabase::Rows::Bytes(size_t column) const { return m_state->texts.at(Cell(column)); }

long long TaskDatabase::Rows::Number(size_t column) const { return m_state->numbers.at(Cell(column)); }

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
  // A session given up stays until Close or Open; IsOpen says no
  // meanwhile.
  RunBeforeCallHook();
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
