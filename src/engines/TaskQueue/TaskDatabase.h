// One ODBC session of a database task-queue engine or of its worker, with
// the statements they run on it: texts with soci ":name" placeholders and
// every value bound (never formatted into the text).
//
// Errors: the operations throw what soci throws (std::exception); callers
// log Tollomar::Odbc::ErrorText of it, never what(), which lists bound
// values. Open reports its failure through its result instead.
//
// Bounds: the session is a Tollomar::Odbc::Session, so its login and each
// operation (a statement, a fetch, the work of Locked) is bounded by the
// limits and the stop given at construction; one the database did not
// answer in time throws Tollomar::Odbc::NoAnswer, and the session, given
// up, answers nothing more (IsOpen false) until it is opened again.
//
// Threads: every operation takes the session's own lock for the time of
// one statement (or one transaction in Locked), so the engine's session
// may be used from the controlling thread and the worker thread. A Rows
// object holds its rows only, never anything of the session.
#ifndef TOL_ENGINES_TASKQUEUE_TASKDATABASE_H
#define TOL_ENGINES_TASKQUEUE_TASKDATABASE_H

#include <wx/string.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/OdbcConnection.h"

namespace soci {
class session;
class statement;
}  // namespace soci

namespace TaskQueue {

// A statement text and the values bound to its placeholders.
class SqlStatement {
 public:
  explicit SqlStatement(std::string text = std::string()) : m_text(std::move(text)) {}

  // Binds the value to ":<name>" (texts as UTF-8).
  SqlStatement& Bind(const char* name, int value);
  SqlStatement& Bind(const char* name, long long value);
  SqlStatement& Bind(const char* name, const wxString& value);
  // Binds a text as the bytes given (what a driver delivered).
  SqlStatement& BindBytes(const char* name, const std::string& bytes);
  // Appends text to the statement (a further condition, say).
  SqlStatement& Append(const std::string& text);
  // Appends another statement's text with its bound values (their names
  // must differ from this statement's).
  SqlStatement& Append(const SqlStatement& part);

  const std::string& Text() const { return m_text; }
  wxString WxText() const { return wxString::FromUTF8(m_text.c_str()); }

  // Binds the values to a soci statement; they must outlive its execution.
  void Exchange(soci::statement& statement);

 private:
  struct Value {
    std::string name;
    int kind = 0;  // 0 int, 1 long long, 2 text
    int integer = 0;
    long long number = 0;
    std::string text;
  };
  std::string m_text;
  std::deque<Value> m_values;  // stable addresses for soci
};

// Runs a statement without result rows on a session; the affected rows.
long long ExecuteOn(soci::session& session, SqlStatement statement);

class TaskDatabase {
 public:
  // Column kinds of a query.
  enum Column { TEXT, NUMBER };

  // The rows of a query, read whole when it is made, inside one bounded
  // call: no statement or cursor of the driver outlives it, so nothing
  // freed later can wait for the server. NULL reads as "" or -1 with
  // IsNull true. A number column must hold an integer (read 64-bit).
  // Throws what the query throws (NoAnswer when the database did not
  // answer in time); holds nothing of the session afterwards.
  class Rows {
   public:
    Rows(TaskDatabase& database, SqlStatement statement, std::vector<Column> columns);
    ~Rows();
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    // Makes the next row current; false after the last.
    bool Next();
    // The current row's cells (std::out_of_range without one).
    bool IsNull(size_t column) const;
    // A text column read as UTF-8.
    wxString Text(size_t column) const;
    // A text column as the driver delivered its bytes.
    std::string Bytes(size_t column) const;
    long long Number(size_t column) const;

   private:
    struct State;
    void ReadAll(soci::session& session, SqlStatement& statement);
    size_t Cell(size_t column) const;
    std::unique_ptr<State> m_state;
  };

  // The data source with its user and password (never logged), the
  // bounds of its calls and the stop that shortens them (borrowed: it
  // must outlive the database object).
  TaskDatabase(const wxString& dsn, const wxString& user, const wxString& password,
               const Tollomar::Odbc::Limits& limits, const ostrelapi::core::StopToken& stop);
  ~TaskDatabase();
  TaskDatabase(const TaskDatabase&) = delete;
  TaskDatabase& operator=(const TaskDatabase&) = delete;

  // Closes any session and opens a new one; false, with the driver's
  // message in `error`, when that fails.
  bool Open(std::string* error);
  void Close();
  // A session is open and was not given up.
  bool IsOpen() const;
  // The open session was given up: the database did not answer a call
  // within its bound (or the stop ended one).
  bool GaveUp() const;

  // Runs a statement without result rows; the affected rows.
  long long Execute(const SqlStatement& statement);
  // The first row of a query into `values` (one per column); false when
  // there is none. Nulls read as Rows does, with `nulls` set.
  bool QueryOne(const SqlStatement& statement, const std::vector<Column>& columns,
                std::vector<wxString>* texts, std::vector<long long>* numbers, std::vector<bool>* nulls);
  // Runs `work` on the session under its lock (a transaction, say), as
  // one bounded call. Throws when the session is not open.
  void Locked(const std::function<void(soci::session&)>& work);
  // True when the server answers as PostgreSQL: probed at the first Open
  // that succeeds and kept while the session is closed (the data source
  // stays the same), so that statements made during an outage take the
  // server's form.
  bool IsPostgres();

 private:
  // `work` on the session as one bounded call. REQUIRES: m_mutex held.
  void Run(const std::function<void(soci::session&)>& work);

  const Tollomar::Odbc::Source m_source;
  const Tollomar::Odbc::Limits m_limits;
  const ostrelapi::core::StopToken& m_stop;
  mutable std::recursive_mutex m_mutex;
  std::unique_ptr<Tollomar::Odbc::Session> m_session;
  int m_postgres = -1;  // unknown
};

// Runs `work` in one transaction: committed when it returns true, rolled
// back when it returns false or throws (the exception passed on). True
// once the commit is confirmed: a statement answered on the same
// connection after it. A driver that finds its connection gone may end
// the transaction without sending the commit and still report success
// (psqlODBC does); such a commit throws here, so that the caller keeps
// what it meant to write and writes it again on a new session.
bool InTransaction(soci::session& session, const std::function<bool()>& work);

// Test seam: `hook` runs in every transaction between `work` and the
// commit (on the transaction's session), for tests that end the session
// at that point; empty removes it. Set while no transaction runs.
void SetBeforeCommitForTest(std::function<void(soci::session&)> hook);
// Test seam: `hook` runs on the calling thread before every bounded call
// of every task database (a statement, a query, the work of Locked), and
// before every commit; empty removes it. Set while no call runs.
void SetBeforeCallForTest(std::function<void()> hook);
// Test seam: `hook` runs after every commit, before its confirmation, for
// tests that end the session between the two. Set while no transaction
// runs.
void SetAfterCommitForTest(std::function<void(soci::session&)> hook);

}  // namespace TaskQueue

#endif
