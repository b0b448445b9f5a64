// ODBC sessions, as the database log target and the database task-queue
// engines use them: the connection string with its values quoted, a
// session that never lets the driver prompt, every call into the database
// bounded, and the text of a database error that may be logged.
//
// The only code of the service that reaches the database driver (soci) is
// this unit's: OdbcConnection.cpp alone includes the driver's headers, no
// header names a type of the driver, and no statement, cursor or session
// of the driver is handed out. The work of a call is given a Call, which
// runs a statement or reads a query's rows whole within the method that
// runs it, and serves only while its call lasts (ctest
// build.database_unit holds the rest of the tree to this).
//
// Bounds: a Session is opened only through Session::Open, which takes the
// Limits and the caller's stop as required arguments, and it is reached
// only inside Session::Run, which holds the call to the bound. The login
// runs on a helper thread that the caller waits for at most
// Limits::answer (and the driver's own login bound, PostgreSQL's
// connect_timeout, ends the helper by itself). A call that the database
// does not answer in time ends with NoAnswer: on PostgreSQL the session's
// connection is shut down from the watchdog thread, which ends the call at
// once (a server that accepts and never answers, or a frozen one, keeps no
// thread). Other drivers are local files bounded by their own busy wait
// (SQLite: Timeout=). Once the caller's stop reads stopped, a login or a
// call gets at most kStopBound more: a database that answers still takes
// the last rows, a frozen one holds the stop no longer.
#ifndef TOL_UTIL_ODBCCONNECTION_H
#define TOL_UTIL_ODBCCONNECTION_H

#include <wx/string.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ostrelapi/core/StopToken.h"
#include "util/OdbcRows.h"
#include "util/SqlStatement.h"

namespace Tollomar {
namespace Odbc {

// "DSN=<dsn>;UID=<user>;PWD=<password>", each value through QuoteValue.
// The result holds the password: never log it.
wxString ConnectString(const wxString& dsn, const wxString& user, const wxString& password);

// The value as it stands when it cannot end or extend the attribute (no
// ";", "{" or "}", no blank at either end); otherwise in braces with every
// "}" doubled. Plain values stay plain because some drivers keep the braces
// of a quoted data-source or user name as part of the name.
wxString QuoteValue(const wxString& value);

// A data source with its login (the password is never logged).
struct Source {
  wxString dsn;
  wxString user;
  wxString password;
};

// How long a database may take to answer.
struct Limits {
  static constexpr int kDefaultSeconds = 30;
  // The login, and each Session::Run.
  std::chrono::seconds answer{kDefaultSeconds};

  // The setting TOLLOMAR_DB_TIMEOUT: whole seconds from 1 to Limits::kMaxDatabaseSeconds;
  // unset, kDefaultSeconds; any other value is kDefaultSeconds with a WARN
  // diagnostic.
  static Limits Configured();
  // What is wrong with TOLLOMAR_DB_TIMEOUT, for the operator; empty when it
  // is unset or valid.
  static std::string SettingProblem();
};

// Once the caller's stop reads stopped, what a login or a call in progress
// still gets.
constexpr std::chrono::milliseconds kStopBound{5000};

// A login or a call that the database did not answer within its bound, or
// that the caller's stop ended.
class NoAnswer : public std::runtime_error {
 public:
  NoAnswer(const std::string& what, bool stopped) : std::runtime_error(what), m_stopped(stopped) {}
  // Ended by the caller's stop rather than by the bound.
  bool stopped() const { return m_stopped; }

 private:
  bool m_stopped;
};

// A statement refused before the driver saw it, or a data source whose
// statements run at the login hold one: it would have the database reach
// a file outside it (FileReach names what).
class RefusedStatement : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Session;

// The session inside one bounded call (Session::Run), as the call's work
// reaches it. Nothing of the driver leaves a Call: each method prepares,
// runs and frees its statements before it returns. A Call is its
// session's and serves only while a Run of that session is in progress;
// kept past its call and used, every method throws std::logic_error.
// Errors: RefusedStatement for a text FileReach refuses, before the driver
// sees it (every statement's text reaches the driver through here); what
// the driver throws (std::exception; log ErrorText of it, never what(),
// which lists bound values). Threads: that of the Run.
class Call {
 public:
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Runs a statement without result rows; the affected rows.
  long long Execute(const SqlStatement& statement);
  // The rows of a query, one kind per column, read whole here: no
  // statement or cursor of the driver outlives this method. A number
  // column must hold an integer.
  Rows Query(const SqlStatement& statement, const std::vector<Rows::Column>& columns);
  // Runs `work` in one transaction: committed when it returns true, rolled
  // back when it returns false, throws (the exception passed on) or the
  // commit is refused (its error passed on); a transaction the database
  // ended by itself is ended in the driver too; a session whose rollback
  // still fails is given up, so no later statement runs in a transaction
  // no one ends (later calls throw NoAnswer), and one without a connection
  // to end (SQLite's) is not disconnected at its close. True
  // once the commit is confirmed: a statement answered on the same
  // connection after it. A driver that finds its connection gone may end
  // the transaction without sending the commit and still report success
  // (psqlODBC does); such a commit throws here, so that the caller keeps
  // what it meant to write and writes it again on a new session.
  bool InTransaction(const std::function<bool()>& work);

 private:
  friend class Session;
  explicit Call(Session& session) : m_session(session) {}
  // The driver's session of an open call; throws std::logic_error after
  // the call.
  void Check() const;
  // Ends the driver's transaction without committing; a session whose
  // rollback fails is given up.
  void RollBack();

  Session& m_session;
  bool m_open = false;
};

// One open session. Threads: Run, Close and the destructor from one thread
// at a time (the owner serialises them); Abandon and Broken from any.
class Session {
 public:
  // Opens a session on `source` (SQL_DRIVER_NOPROMPT; the driver's login
  // bound set from `limits` where the driver takes one). Throws
  // RefusedStatement, before any login, when a setting of the data source
  // that a driver runs as SQL at its login (PostgreSQL's ConnSettings,
  // SQLite's JournalMode and SyncPragma) holds what FileReach refuses;
  // what the driver says, or NoAnswer when the login took longer than the
  // bound or `stop` ended it; a login given up goes on, on its helper
  // thread, until the driver ends it, and frees everything then. `stop` is
  // borrowed and must outlive the session; a failed login keeps no ODBC
  // handle allocated.
  static std::unique_ptr<Session> Open(const Source& source, const Limits& limits,
                                       const ostrelapi::core::StopToken& stop);
  // Closes the session.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs `work` as one call, given the session's Call: when the database
  // has not answered within the bound (or the stop's bound), the session
  // is given up and what `work` throws then becomes NoAnswer. A session
  // given up answers every later Run with NoAnswer at once. Throws what
  // `work` throws otherwise. A Run inside a Run is part of the outer call.
  void Run(const std::function<void(Call&)>& work);
  // Gives the session up now: a call in progress ends with NoAnswer (on a
  // driver whose calls can be ended), every later one too.
  void Abandon();
  // Given up (by the bound, the stop or Abandon).
  bool Broken() const;
  // Closes the session; Run then throws.
  void Close();

  struct State;

 private:
  friend class Call;
  // The driver's session.
  struct Connection;

  explicit Session(std::shared_ptr<State> state);
  // Gives the session up (not by the stop): `why` is what later calls
  // throw as NoAnswer. Whether it had a connection that is now ended.
  bool GiveUp(const std::string& why);
  std::shared_ptr<State> m_state;
  std::unique_ptr<Connection> m_connection;
  Call m_call{*this};
  int m_depth = 0;
  // A transaction of the driver that no rollback could end, on a session
  // without a connection to end: not disconnected at its close.
  bool m_transactionLeft = false;
};

// Test seams for every session of the process; empty removes a hook. Set
// while no call runs. `hook` runs on the calling thread before every call
// (each Run, one inside another too) and before every commit.
void SetBeforeCallForTest(std::function<void()> hook);
// `hook` runs in every transaction between its work and the commit, given
// the transaction's call (tests end the session there).
void SetBeforeCommitForTest(std::function<void(Call&)> hook);
// `hook` runs after every commit, before its confirmation.
void SetAfterCommitForTest(std::function<void(Call&)> hook);

// Logins given up by their caller whose helper thread has not ended yet,
// in this process: a process that ends with some should end without its
// libraries' static destructors.
int LoginsLeftBehind();

// The message of a caught exception that may go to a log or an event:
// for an error of the driver its message alone (its what() adds the
// statement's bound values, which may be secrets); what() otherwise.
std::string ErrorText(const std::exception& error);

}  // namespace Odbc
}  // namespace Tollomar

#endif
