// One ODBC session of a database task-queue engine or of its worker, with
// the statements they run on it: texts with ":name" placeholders and every
// value bound (never formatted into the text).
//
// Errors: the operations throw what the driver throws (std::exception);
// callers log Tollomar::Odbc::ErrorText of it, never what(), which lists
// bound values. Open reports its failure through its result instead.
//
// Bounds: the session is a Tollomar::Odbc::Session, so its login and each
// operation (a statement, a query, the work of Locked) is one bounded call
// by the limits and the stop given at construction; one the database did
// not answer in time throws Tollomar::Odbc::NoAnswer, and the session,
// given up, answers nothing more (IsOpen false) until it is opened again.
// The work of Locked reaches the session only through its Call, which
// serves only while that call lasts.
//
// Threads: every operation takes the session's own lock for the time of
// one statement (or one transaction in Locked), so the engine's session
// may be used from the controlling thread and the worker thread. A Rows
// object holds its rows only, never anything of the session.
#ifndef TOL_ENGINES_TASKQUEUE_TASKDATABASE_H
#define TOL_ENGINES_TASKQUEUE_TASKDATABASE_H

#include <wx/string.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/OdbcConnection.h"

namespace TaskQueue {

using Tollomar::Odbc::Call;
using Tollomar::Odbc::SqlStatement;

class TaskDatabase {
 public:
  // Column kinds of a query.
  using Column = Tollomar::Odbc::Rows::Column;
  static constexpr Column TEXT = Tollomar::Odbc::Rows::TEXT;
  static constexpr Column NUMBER = Tollomar::Odbc::Rows::NUMBER;

  // The rows of a query, read whole when it is made, inside one bounded
  // call (Call::Query): no statement or cursor of the driver outlives it,
  // so nothing freed later can wait for the server. NULL reads as "" or
  // -1 with IsNull true. A number column must hold an integer (read
  // 64-bit). Throws what the query throws (NoAnswer when the database did
  // not answer in time); holds nothing of the session afterwards.
  class Rows : public Tollomar::Odbc::Rows {
   public:
    Rows(TaskDatabase& database, const SqlStatement& statement, const std::vector<Column>& columns);
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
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
  // one bounded call, given its Call (which serves only while the call
  // lasts). Throws when the session is not open.
  void Locked(const std::function<void(Call&)>& work);
  // True when the server answers as PostgreSQL: probed at the first Open
  // that succeeds and kept while the session is closed (the data source
  // stays the same), so that statements made during an outage take the
  // server's form.
  bool IsPostgres();

 private:
  // `work` on the session as one bounded call. REQUIRES: m_mutex held.
  void Run(const std::function<void(Call&)>& work);

  const Tollomar::Odbc::Source m_source;
  const Tollomar::Odbc::Limits m_limits;
  const ostrelapi::core::StopToken& m_stop;
  mutable std::recursive_mutex m_mutex;
  std::unique_ptr<Tollomar::Odbc::Session> m_session;
  int m_postgres = -1;  // unknown
};

}  // namespace TaskQueue

#endif
