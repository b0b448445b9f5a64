#include "util/OdbcConnection.h"

#include <dirent.h>
#include <fcntl.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <odbcinst.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/wxcrt.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "util/ExactInteger.h"
#include "util/Limits.h"
#include "util/Logging.h"
#include "util/OdbcAnswerBound.h"
#include "util/OdbcFiles.h"
#include "util/ServiceFiles.h"
#include "util/SociOdbc.h"

// odbcinst.h maps the name to the wide form under UNICODE; the data-source
// names here are UTF-8.
#undef SQLGetPrivateProfileString

namespace Tollomar {
namespace Odbc {

namespace {

log4cxx::LoggerPtr logger = GetClassLogger("OdbcConnection");

using Clock = std::chrono::steady_clock;

// How often the waits look at the caller's stop.
constexpr std::chrono::milliseconds kStopLook{100};

std::atomic<int> g_loginsLeftBehind{0};

}  // namespace

wxString ConnectString(const wxString& dsn, const wxString& user, const wxString& password) {
  return "DSN=" + QuoteValue(dsn) + ";UID=" + QuoteValue(user) + ";PWD=" + QuoteValue(password);
}

wxString QuoteValue(const wxString& value) {
  bool plain = value.find_first_of(";{}") == wxString::npos;
  if (plain && !value.empty()) plain = !wxIsspace(value[0]) && !wxIsspace(value.Last());
  if (plain) return value;
  wxString quoted = "{";
  for (wxString::const_iterator it = value.begin(); it != value.end(); ++it) {
    quoted += *it;
    if (*it == '}') quoted += '}';
  }
  return quoted + "}";
}

Limits Limits::Configured() {
  Limits limits;
  const char* setting = std::getenv("TOLLOMAR_DB_TIMEOUT");
  if (setting == nullptr) return limits;
  long long seconds = 0;
  if (ParseExactInRange(setting, 1, Tollomar::Limits::kMaxDatabaseSeconds, &seconds))
    limits.answer = std::chrono::seconds(seconds);
  else
    LOG4CXX_WARN(logger, SettingProblem());
  return limits;
}

std::string Limits::SettingProblem() {
  const char* setting = std::getenv("TOLLOMAR_DB_TIMEOUT");
  long long seconds = 0;
  if (setting == nullptr || ParseExactInRange(setting, 1, Tollomar::Limits::kMaxDatabaseSeconds, &seconds))
    return std::string();
  return "TOLLOMAR_DB_TIMEOUT is not a number of seconds from 1 to " +
         std::to_string(Tollomar::Limits::kMaxDatabaseSeconds) + "; the database calls are bounded by " +
         std::to_string(kDefaultSeconds) + " seconds";
}

namespace {

// An ODBC handle, freed when it goes; null when it could not be allocated.
class Handle {
 public:
  Handle(SQLSMALLINT type, SQLHANDLE parent) : m_type(type) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &m_handle))) m_handle = SQL_NULL_HANDLE;
  }
  ~Handle() {
    if (m_handle != SQL_NULL_HANDLE) SQLFreeHandle(m_type, m_handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  SQLHANDLE get() const { return m_handle; }

 private:
  SQLSMALLINT m_type;
  SQLHANDLE m_handle = SQL_NULL_HANDLE;
};

// soci's ODBC back end keeps its environment and connection handles when
// the connection fails (about 77 KB a time with psqlODBC, on every retry
// while a server is away), so a failing connection is made here, on
// handles that are freed, with the error soci would have thrown.
// Tells whether the database is SQLite's.
bool TryConnect(const std::string& connectString) {
  Handle environment(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  if (environment.get() == SQL_NULL_HANDLE) throw soci::soci_error("Unable to get environment handle");
  SQLSetEnvAttr(environment.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  Handle connection(SQL_HANDLE_DBC, environment.get());
  if (connection.get() == SQL_NULL_HANDLE)
    throw soci::odbc_soci_error(SQL_HANDLE_ENV, environment.get(), "allocating connection handle");
  // With its NUL: psqlODBC reads up to it whatever length it is given.
  std::vector<SQLCHAR> text(connectString.c_str(), connectString.c_str() + connectString.size() + 1);
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLDriverConnectA(connection.get(), nullptr, text.data(),
                                         static_cast<SQLSMALLINT>(connectString.size()), nullptr, 0, &length,
                                         SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc))
    throw soci::odbc_soci_error(SQL_HANDLE_DBC, connection.get(), "connecting to database");
  SQLCHAR product[64] = "";
  SQLSMALLINT productLength = 0;
  const bool sqlite =
      SQL_SUCCEEDED(SQLGetInfoA(connection.get(), SQL_DBMS_NAME, product, sizeof product, &productLength)) &&
      std::string(reinterpret_cast<const char*>(product)).rfind("SQLite", 0) == 0;
  SQLDisconnect(connection.get());
  return sqlite;
}

// The one road of a statement's text to the driver: what would have the
// database reach a file outside it is refused here.
void Prepare(soci::statement& st, const std::string& text) {
  const std::string reach = FileReach(text);
  if (!reach.empty())
    throw RefusedStatement("the statement was refused, it would reach a file outside the database: " + reach);
  st.prepare(text);
}

// The settings of a data source that its driver runs as SQL at the login
// (formatted into a PRAGMA, or sent as they stand), held to the rule of
// every statement before the driver reads them. Values the driver manager
// cannot hand over whole are refused too.
void CheckLoginStatements(const std::string& dsn) {
  for (const char* setting : {"ConnSettings", "JournalMode", "SyncPragma"}) {
    char value[4096] = "";
    const int length = SQLGetPrivateProfileString(dsn.c_str(), setting, "", value, sizeof value, "odbc.ini");
    const std::string reach = length >= static_cast<int>(sizeof value) - 1
                                  ? std::string("a value this long is not read whole")
                                  : FileReach(value);
    if (!reach.empty())
      throw RefusedStatement("the data source's " + std::string(setting) +
                             " was refused, it would reach a file outside the database: " + reach);
  }
}

// The files of a SQLite connection as the driver resolved them (URIs and
// relative names included) are the service's from now on.
void RegisterDatabaseFiles(soci::session& session) {
  std::string file;
  soci::indicator present = soci::i_null;
  soci::statement st(session);
  st.exchange(soci::into(file, present));
  st.alloc();
  Prepare(st, "SELECT file FROM pragma_database_list");
  st.define_and_bind();
  if (!st.execute(true)) return;
  do {
    if (present == soci::i_ok) ServiceFiles::Process().AddDatabase(file);
  } while (st.fetch());
}

// The connection string with the login bound of psqlODBC: libpq's
// connect_timeout, handed over in "pqopt" after the data source's own
// libpq options (the string's pqopt replaces the data source's, whose
// options, sslmode say, must stay). soci sets no login time-out, and
// other drivers ignore the attribute.
std::string BoundedConnectString(const Source& source, const Limits& limits) {
  char configured[1024] = "";
  const std::string dsn(source.dsn.utf8_str());
  SQLGetPrivateProfileString(dsn.c_str(), "pqopt", "", configured, sizeof configured, "odbc.ini");
  // libpq takes no bound below 2 seconds.
  const long long seconds = std::max<long long>(2, limits.answer.count());
  std::string options = configured;
  if (!options.empty()) options += ' ';
  options += "connect_timeout=" + std::to_string(seconds);
  return std::string(ConnectString(source.dsn, source.user, source.password).utf8_str()) +
         ";pqopt=" + std::string(QuoteValue(wxString::FromUTF8(options.c_str())).utf8_str());
}

// --- Finding the connection of a session -------------------------------------------

// The sockets this process holds, by inode, with their descriptors.
std::map<unsigned long long, int> SocketsByInode() {
  std::map<unsigned long long, int> sockets;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return sockets;
  while (const dirent* entry = readdir(folder)) {
    long long fd = 0;
    if (!ParseExactInRange(entry->d_name, 0, 1 << 30, &fd)) continue;
    char target[64];
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    const std::string text(target, static_cast<size_t>(length));
    const std::string prefix = "socket:[";
    if (text.compare(0, prefix.size(), prefix) != 0 || text.back() != ']') continue;
    unsigned long long inode = 0;
    if (ParseExactUint64(text.substr(prefix.size(), text.size() - prefix.size() - 1), &inode))
      sockets[inode] = static_cast<int>(fd);
  }
  closedir(folder);
  return sockets;
}

// A connected stream socket's ports (0 for a local one) and whether its
// peer is a PostgreSQL server's local socket.
struct Ends {
  bool stream = false;
  int local = 0;
  int peer = 0;
  bool postgresSocketFile = false;
};

int PortOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

Ends EndsOf(int fd) {
  Ends ends;
  int type = 0;
  socklen_t size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return ends;
  sockaddr_storage peer = {};
  size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return ends;
  ends.stream = true;
  ends.peer = PortOf(peer);
  if (peer.ss_family == AF_UNIX) {
    const sockaddr_un& local = reinterpret_cast<const sockaddr_un&>(peer);
    const std::string path(local.sun_path, strnlen(local.sun_path, sizeof local.sun_path));
    ends.postgresSocketFile = path.find("/.s.PGSQL.") != std::string::npos;
  }
  sockaddr_storage own = {};
  size = sizeof own;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size) == 0) ends.local = PortOf(own);
  return ends;
}

// The descriptor of the connection of a PostgreSQL session, opened while
// `before` were the process's sockets; -1 for another database, and -1
// with `untold` set when it is a PostgreSQL session whose connection
// cannot be told from another new one. The server names its end of the
// connection (another thread may have opened a socket meanwhile); where an
// address translation between hides that, a socket that alone is new is
// the session's.
int ConnectionOf(soci::session& session, const std::map<unsigned long long, int>& before, bool* untold) {
  *untold = false;
  std::vector<int> candidates;
  for (const auto& socket : SocketsByInode())
    if (before.count(socket.first) == 0 && EndsOf(socket.second).stream) candidates.push_back(socket.second);
  // A local database (SQLite) has none.
  if (candidates.empty()) return -1;
  int client = 0;
  int server = 0;
  soci::indicator clientIndicator = soci::i_null;
  soci::indicator serverIndicator = soci::i_null;
  try {
    soci::statement st(session);
    st.exchange(soci::into(client, clientIndicator));
    st.exchange(soci::into(server, serverIndicator));
    st.alloc();
    st.prepare("SELECT inet_client_port(), inet_server_port()");
    st.define_and_bind();
    st.execute(true);
  } catch (const std::exception& e) {
    // Another server over the network: its connection is the one socket
    // the login made; with more than one, none can be told, and a session
    // whose calls could not be bounded is refused.
    LOG4CXX_DEBUG(logger, "no PostgreSQL server names its connection: " << ErrorText(e));
    if (candidates.size() == 1) return candidates[0];
    *untold = true;
    return -1;
  }
  const bool local = clientIndicator == soci::i_null;
  int found = -1;
  for (const int fd : candidates) {
    const Ends ends = EndsOf(fd);
    const bool matches =
        local ? ends.postgresSocketFile : ends.local == client && serverIndicator == soci::i_ok && ends.peer == server;
    if (!matches) continue;
    // Two connections over local sockets made at once look the same.
    if (found >= 0) {
      *untold = true;
      return -1;
    }
    found = fd;
  }
  if (found < 0 && candidates.size() == 1) found = candidates[0];
  *untold = found < 0;
  return found;
}

// Logins connect one at a time, always: psqlODBC sets the process's
// locale while it connects, which is not safe beside another connect (the
// locale's name one thread reads is freed by the other), and two sessions
// that log in at once over a local socket could not be told apart by their
// connections. A login stuck in its driver (a server that stops answering
// after the handshake, which libpq's connect_timeout no longer bounds)
// holds the others: each waits for the turn only until its caller gives it
// up (Session::Open's bound), which then names the stuck login as the
// cause, so no helper thread outlives its caller's bound but the stuck one.
class ConnectTurn {
 public:
  // Waits for the turn until it is free or `givenUp` is set; held() tells.
  explicit ConnectTurn(const std::atomic<bool>& givenUp) {
    Shared& turn = Get();
    std::unique_lock<std::mutex> lock(turn.mutex);
    while (turn.busy && !givenUp) turn.free.wait_for(lock, kTurnLook);
    held_ = !turn.busy;
    if (held_) turn.busy = true;
  }
  ~ConnectTurn() {
    if (!held_) return;
    Shared& turn = Get();
    {
      std::lock_guard<std::mutex> lock(turn.mutex);
      turn.busy = false;
    }
    turn.free.notify_one();
  }
  ConnectTurn(const ConnectTurn&) = delete;
  ConnectTurn& operator=(const ConnectTurn&) = delete;
  bool held() const { return held_; }

 private:
  // How often a waiting login looks whether its caller gave it up.
  static constexpr std::chrono::milliseconds kTurnLook{100};
  struct Shared {
    std::mutex mutex;
    std::condition_variable free;
    bool busy = false;
  };
  // Never destroyed: a login given up may still end its turn while static
  // destructors run.
  static Shared& Get() {
    static Shared* const shared = new Shared();
    return *shared;
  }
  bool held_ = false;
};

}  // namespace

// --- The bound of a session's calls ------------------------------------------------------

namespace {

// SetAnswerBoundForTest's bound (seconds); 0: none.
std::atomic<long long> g_answerForTest{0};

// The bound of a login or call that began at `began` with `own` as its
// bound, as it stands now.
Clock::time_point BoundOf(Clock::time_point began, Clock::time_point own) {
  const long long forTest = g_answerForTest.load();
  return forTest > 0 ? std::min(own, began + std::chrono::seconds(forTest)) : own;
}

}  // namespace

void SetAnswerBoundForTest(std::chrono::seconds bound) { g_answerForTest = bound.count(); }

// What the watchdog and the session share: the connection to end, and the
// call in progress with its bound.
struct Session::State {
  explicit State(const Limits& l, const ostrelapi::core::StopToken& s) : limits(l), stop(s) {}

  const Limits limits;
  const ostrelapi::core::StopToken& stop;

  std::mutex mutex;
  // The connection; -1 when unknown or closed.
  int socket = -1;
  bool armed = false;
  Clock::time_point armedAt;
  Clock::time_point deadline;
  bool stopSeen = false;
  Clock::time_point stopDeadline;
  bool broken = false;
  bool brokenByStop = false;
  std::string why;

  // REQUIRES: mutex held.
  void BreakLocked(const std::string& reason, bool byStop) {
    if (broken) return;
    broken = true;
    brokenByStop = byStop;
    why = reason;
    // The call waiting on it ends at once; the driver closes it with the
    // session.
    if (socket >= 0) shutdown(socket, SHUT_RDWR);
  }

  void Check(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!armed || broken) return;
    if (!stopSeen && stop.stopped()) {
      stopSeen = true;
      stopDeadline = now + kStopBound;
    }
    const Clock::time_point bound = BoundOf(armedAt, deadline);
    if (now >= bound)
      BreakLocked("the database did not answer within " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound - armedAt).count()) +
                      " seconds",
                  false);
    else if (stopSeen && now >= stopDeadline)
      BreakLocked("the call to the database was ended by the stop", true);
  }
};

namespace {

// One thread for every session: looks at the calls in progress a few
// times a second and ends those past their bound.
class Watchdog {
 public:
  static Watchdog& Get() {
    // Never destroyed: calls may still end at the process's exit.
    static Watchdog* const watchdog = new Watchdog();
    return *watchdog;
  }

  void Arm(const std::shared_ptr<Session::State>& state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started) {
      std::thread(&Watchdog::Loop, this).detach();
      m_started = true;
    }
    m_armed.insert(state);
    m_wake.notify_all();
  }

  void Disarm(const std::shared_ptr<Session::State>& state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed.erase(state);
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return !m_armed.empty(); });
      const Clock::time_point now = Clock::now();
      for (const std::shared_ptr<Session::State>& state : m_armed) state->Check(now);
      m_wake.wait_for(lock, kStopLook);
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::set<std::shared_ptr<Session::State>> m_armed;
  bool m_started = false;
};

// A login on its helper thread, and what it came to.
struct Login {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;
  // Set with `abandoned`, read without the lock while the turn is awaited.
  std::atomic<bool> givenUp{false};
  // The login has its turn and is in its driver.
  std::atomic<bool> connecting{false};
  std::unique_ptr<soci::session> session;
  int socket = -1;
  std::exception_ptr error;
};

void RunLogin(const std::shared_ptr<Login>& login, const std::string& connectString) {
  std::unique_ptr<soci::session> session;
  int socket = -1;
  std::exception_ptr error;
  try {
    // Both connections of the login in one turn.
    const ConnectTurn turn(login->givenUp);
    // Given up while it waited for its turn: nothing to connect for.
    {
      std::lock_guard<std::mutex> lock(login->mutex);
      if (login->abandoned) {
        --g_loginsLeftBehind;
        return;
      }
      login->connecting = true;
    }
    // A server that goes in the moment between the two connections still
    // costs soci's handles once; a server that is away costs nothing.
    const bool sqlite = TryConnect(connectString);
    const std::map<unsigned long long, int> before = SocketsByInode();
    soci::connection_parameters parameters(*soci::factory_odbc(), connectString);
    // SQL_DRIVER_NOPROMPT: a service has no one to ask.
    parameters.set_option(soci::odbc_option_driver_complete, "0");
    session.reset(new soci::session(parameters));
    // A SQLite database has files and no connection to end from outside.
    if (sqlite) {
      RegisterDatabaseFiles(*session);
    } else {
      bool untold = false;
      const int connection = ConnectionOf(*session, before, &untold);
      // Without its connection no call of the session could be bounded:
      // refused, the login is made again later.
      if (untold)
        throw std::runtime_error(
            "the connection of the database session cannot be told from another one made at the same time, so "
            "its calls could not be bounded; the login is given up");
      // The session's own descriptor of the connection: the driver closes
      // its descriptor in its disconnect, whose number another thread may
      // then get for something else; this one stays the connection's until
      // the session has closed, so that the watchdog ends only that.
      if (connection >= 0) {
        socket = fcntl(connection, F_DUPFD_CLOEXEC, 0);
        if (socket < 0)
          throw std::runtime_error("the connection of the database session cannot be held, so its calls could "
                                   "not be bounded; the login is given up");
      }
    }
  } catch (...) {
    error = std::current_exception();
    session.reset();
  }
  std::unique_lock<std::mutex> lock(login->mutex);
  if (login->abandoned) {
    lock.unlock();
    if (socket >= 0) close(socket);
    if (session) {
      try {
        session->close();
      } catch (...) {
      }
      session.reset();
    }
    --g_loginsLeftBehind;
    return;
  }
  login->session = std::move(session);
  login->socket = socket;
  // Handed over, not shared: the exception's count of owners lives in the
  // C++ runtime, whose atomics no race detector sees, so only the thread
  // that rethrows it may hold it.
  login->error = std::move(error);
  login->finished = true;
  login->done.notify_all();
}

}  // namespace

// The driver's session, which nothing outside this file reaches.
struct Session::Connection {
  std::unique_ptr<soci::session> sql;
};

namespace {

// --- Test seams ----------------------------------------------------------------------

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& BeforeCallHook() {
  static std::function<void()> hook;
  return hook;
}

std::function<void(Call&)>& BeforeCommitHook() {
  static std::function<void(Call&)> hook;
  return hook;
}

std::function<void(Call&)>& AfterCommitHook() {
  static std::function<void(Call&)> hook;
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

void RunHook(std::function<void(Call&)>& (*which)(), Call& call) {
  std::function<void(Call&)> hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = which();
  }
  if (hook) hook(call);
}

}  // namespace

void SetBeforeCallForTest(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  BeforeCallHook() = std::move(hook);
}

void SetBeforeCommitForTest(std::function<void(Call&)> hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  BeforeCommitHook() = std::move(hook);
}

void SetAfterCommitForTest(std::function<void(Call&)> hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  AfterCommitHook() = std::move(hook);
}

std::unique_ptr<Session> Session::Open(const Source& source, const Limits& limits,
                                       const ostrelapi::core::StopToken& stop) {
  RegisterDriverManagerFiles();
  // The drivers load the ODBC installer library and unload it with
  // themselves when the last session goes, dropping its cache of the
  // data-source settings unfreed; kept loaded, it is read once per process.
  static void* const installer = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  (void)installer;
  // A copy: converting a wxString writes a cache in it, and the caller's
  // may be read by other threads at the same time.
  const Source own = source;
  CheckLoginStatements(std::string(own.dsn.utf8_str()));
  const std::string connectString = BoundedConnectString(own, limits);
  auto login = std::make_shared<Login>();
  std::thread(RunLogin, login, connectString).detach();

  const Clock::time_point began = Clock::now();
  const Clock::time_point deadline = began + limits.answer;
  Clock::time_point bound = deadline;
  bool stopSeen = false;
  std::unique_lock<std::mutex> lock(login->mutex);
  while (!login->finished) {
    const Clock::time_point now = Clock::now();
    bound = BoundOf(began, bound);
    if (!stopSeen && stop.stopped()) {
      stopSeen = true;
      bound = std::min(bound, now + kStopBound);
    }
    if (now >= bound) {
      login->abandoned = true;
      login->givenUp = true;
      ++g_loginsLeftBehind;
      if (stopSeen) throw NoAnswer("the login to the database was ended by the stop", true);
      const std::string seconds =
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound - began).count());
      if (!login->connecting)
        throw NoAnswer("the login could not begin within " + seconds +
                           " seconds: another login to a database is still stuck in its driver",
                       false);
      throw NoAnswer("the database did not answer the login within " + seconds + " seconds", false);
    }
    login->done.wait_until(lock, std::min(bound, now + kStopLook));
  }
  if (login->error) {
    const std::exception_ptr error = std::move(login->error);
    std::rethrow_exception(error);
  }
  auto state = std::make_shared<State>(limits, stop);
  state->socket = login->socket;
  std::unique_ptr<Session> session(new Session(state));
  session->m_connection.reset(new Connection{std::move(login->session)});
  return session;
}

Session::Session(std::shared_ptr<State> state) : m_state(std::move(state)) {}

Session::~Session() { Close(); }

void Session::Run(const std::function<void(Call&)>& work) {
  if (!m_connection) throw std::runtime_error("the database session is closed");
  RunBeforeCallHook();
  if (m_depth > 0) {
    ++m_depth;
    try {
      work(m_call);
    } catch (...) {
      --m_depth;
      throw;
    }
    --m_depth;
    return;
  }
  bool bounded = false;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->broken) throw NoAnswer(m_state->why, m_state->brokenByStop);
    // Without a connection to end, the driver's own bound holds.
    bounded = m_state->socket >= 0;
    if (bounded) {
      m_state->armed = true;
      m_state->armedAt = Clock::now();
      m_state->deadline = m_state->armedAt + m_state->limits.answer;
      m_state->stopSeen = false;
    }
  }
  if (bounded) Watchdog::Get().Arm(m_state);
  const auto disarm = [&] {
    if (!bounded) return;
    Watchdog::Get().Disarm(m_state);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->armed = false;
  };
  m_depth = 1;
  m_call.m_open = true;
  try {
    work(m_call);
  } catch (...) {
    m_depth = 0;
    m_call.m_open = false;
    disarm();
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->broken) throw NoAnswer(m_state->why, m_state->brokenByStop);
    throw;
  }
  m_depth = 0;
  m_call.m_open = false;
  disarm();
}

void Session::Abandon() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->BreakLocked("the database session was given up", true);
}

bool Session::GiveUp(const std::string& why) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->BreakLocked(why, false);
  return m_state->socket >= 0;
}

bool Session::Broken() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->broken;
}

void Session::Close() {
  if (m_connection) {
    // The disconnect is a call like any other: a driver that waits for the
    // server as it lets the connection go (a transaction to roll back, a
    // result to drain) waits within the bound.
    bool bounded = false;
    {
      std::lock_guard<std::mutex> lock(m_state->mutex);
      bounded = m_state->socket >= 0 && !m_state->broken;
      if (bounded) {
        m_state->armed = true;
        m_state->armedAt = Clock::now();
        m_state->deadline = m_state->armedAt + m_state->limits.answer;
        m_state->stopSeen = false;
      }
    }
    if (bounded) Watchdog::Get().Arm(m_state);
    if (m_transactionLeft) {
      // soci disconnects in its back end's destructor, and a driver that
      // refuses (SQLite's, in a transaction) would end the process there:
      // the driver's session is left, its handles with it.
      LOG4CXX_ERROR(logger, "A database session whose transaction could not be ended is left open");
      (void)m_connection->sql.release();
    } else {
      try {
        m_connection->sql->close();
      } catch (...) {
        // A broken session closes with an error; it is gone all the same.
      }
    }
    m_connection.reset();
    if (bounded) Watchdog::Get().Disarm(m_state);
  }
  int socket = -1;
  {
    // Disarmed: the watchdog no longer looks at this session, and Abandon
    // finds no descriptor once it is closed.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->armed = false;
    socket = m_state->socket;
    m_state->socket = -1;
  }
  if (socket >= 0) close(socket);
}

// --- The work of a call --------------------------------------------------------------

namespace {

// A statement's bound values, where the driver may address them for as
// long as the statement lives.
class Bound {
 public:
  explicit Bound(const SqlStatement& statement) : m_values(statement.Values().begin(), statement.Values().end()) {}
  void Exchange(soci::statement& st) {
    for (SqlStatement::Value& v : m_values) {
      if (v.kind == SqlStatement::Value::INT)
        st.exchange(soci::use(v.integer, v.name));
      else if (v.kind == SqlStatement::Value::LONG_LONG)
        st.exchange(soci::use(v.number, v.name));
      else
        st.exchange(soci::use(v.text, v.name));
    }
  }

 private:
  std::deque<SqlStatement::Value> m_values;
};

// The driver's handle of a statement of the ODBC backend. Unchecked by the
// sanitizer's type check: soci does not export the backend's type
// information.
__attribute__((no_sanitize("vptr"))) SQLHSTMT StatementHandle(soci::statement& st) {
  return static_cast<soci::odbc_statement_backend*>(st.get_backend())->hstmt_;
}

// Reads a text column of the fetched row, however long, into `text`;
// false when it is NULL. The text ends at its first NUL, as a bound
// buffer's did. A first piece of 4 KB; when the driver says how much is
// left, the rest comes in one piece (SQLite's driver measures the whole
// value at every call), else in pieces twice as large each time.
bool ReadText(SQLHSTMT handle, SQLUSMALLINT column, std::string& text) {
  char first[4096];
  std::vector<char> rest;
  char* piece = first;
  size_t size = sizeof first;
  for (;;) {
    SQLLEN left = 0;
    const SQLRETURN got = SQLGetData(handle, column, SQL_C_CHAR, piece, static_cast<SQLLEN>(size), &left);
    if (got == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(got)) throw soci::odbc_soci_error(SQL_HANDLE_STMT, handle, "reading a text column");
    if (left == SQL_NULL_DATA) return false;
    // The piece holds what fits beside its closing NUL.
    const size_t room = size - 1;
    const size_t expected = left == SQL_NO_TOTAL ? room : std::min(static_cast<size_t>(left), room);
    const size_t written = strnlen(piece, expected);
    text.append(piece, written);
    // All of it, or its first NUL.
    if (written < expected || (left != SQL_NO_TOTAL && static_cast<size_t>(left) <= room)) break;
    size = left == SQL_NO_TOTAL ? size * 2 : static_cast<size_t>(left) - room + 1;
    rest.resize(size);
    piece = rest.data();
  }
  return true;
}

// Reads a number column of the fetched row; false when it is NULL.
bool ReadNumber(SQLHSTMT handle, SQLUSMALLINT column, long long& number) {
  SQLBIGINT value = 0;
  SQLLEN indicator = 0;
  const SQLRETURN got = SQLGetData(handle, column, SQL_C_SBIGINT, &value, sizeof value, &indicator);
  if (!SQL_SUCCEEDED(got)) throw soci::odbc_soci_error(SQL_HANDLE_STMT, handle, "reading a number column");
  if (indicator == SQL_NULL_DATA) return false;
  number = static_cast<long long>(value);
  return true;
}

// Throws unless the server answers on the session.
void Confirm(soci::session& session) {
  long long answer = 0;
  try {
    soci::statement st(session);
    st.exchange(soci::into(answer));
    st.alloc();
    Prepare(st, "SELECT 1");
    st.define_and_bind();
    st.execute(true);
  } catch (const std::exception& e) {
    throw std::runtime_error("the database did not confirm the commit: " + ErrorText(e));
  }
  if (answer != 1) throw std::runtime_error("the database did not confirm the commit");
}

}  // namespace

void Call::Check() const {
  if (!m_open) throw std::logic_error("a database call was used after it ended");
}

long long Call::Execute(const SqlStatement& statement) {
  Check();
  Bound values(statement);
  soci::statement st(*m_session.m_connection->sql);
  values.Exchange(st);
  st.alloc();
  Prepare(st, statement.Text());
  st.define_and_bind();
  st.execute(true);
  return st.get_affected_rows();
}

Rows Call::Query(const SqlStatement& statement, const std::vector<Rows::Column>& columns) {
  Check();
  Rows rows;
  rows.m_columns = columns;
  const size_t width = columns.size();
  Bound values(statement);
  soci::statement st(*m_session.m_connection->sql);
  values.Exchange(st);
  st.alloc();
  Prepare(st, statement.Text());
  st.define_and_bind();
  // The answer is read column by column from the driver, rather than into
  // buffers bound before the fetch: soci binds a text column whose size
  // the driver does not know (PostgreSQL's text) to a 100 MB buffer. Its
  // columns are counted before the statement runs, so that a statement
  // that answers fewer changes nothing.
  const SQLHSTMT handle = StatementHandle(st);
  SQLSMALLINT answered = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(handle, &answered)))
    throw soci::odbc_soci_error(SQL_HANDLE_STMT, handle, "reading the answer's columns");
  if (static_cast<size_t>(answered) < width)
    throw std::runtime_error("the query answers " + std::to_string(answered) + " columns where " +
                             std::to_string(width) + " are read");
  st.execute(false);
  for (;;) {
    const SQLRETURN fetched = SQLFetch(handle);
    if (fetched == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(fetched)) throw soci::odbc_soci_error(SQL_HANDLE_STMT, handle, "fetching a row");
    for (size_t i = 0; i < width; ++i) {
      const SQLUSMALLINT column = static_cast<SQLUSMALLINT>(i + 1);
      std::string text;
      long long number = -1;
      const bool null = columns[i] == Rows::TEXT ? !ReadText(handle, column, text) : !ReadNumber(handle, column, number);
      rows.m_nulls.push_back(null);
      rows.m_texts.push_back(null ? std::string() : std::move(text));
      rows.m_numbers.push_back(null ? -1 : number);
    }
    ++rows.m_rows;
  }
  // The statement is freed here, inside the bounded call: a driver that
  // waits for the server while it frees a cursor waits within the bound.
  return rows;
}

void Call::RollBack() {
  soci::session& session = *m_session.m_connection->sql;
  std::string error;
  try {
    session.rollback();
    return;
  } catch (const std::exception& e) {
    error = ErrorText(e);
  }
  // The database may have ended the transaction itself (SQLite does on a
  // conflict resolved by ROLLBACK, a full disk) while the driver is still
  // in it: one begun only to be rolled back ends both.
  try {
    Execute(SqlStatement("BEGIN"));
    session.rollback();
    return;
  } catch (const std::exception&) {
    // Still in it: given up below.
  }
  // Every later statement of the session would run in a transaction no
  // one ends, its locks held while the session lives: given up, its
  // connection ended so that the server rolls back. A session without a
  // connection to end (SQLite's) is never let go through its driver,
  // which refuses to disconnect in a transaction.
  if (!m_session.GiveUp("the transaction could not be rolled back: " + error)) m_session.m_transactionLeft = true;
}

bool Call::InTransaction(const std::function<bool()>& work) {
  Check();
  soci::session& session = *m_session.m_connection->sql;
  session.begin();
  bool commit = false;
  try {
    commit = work();
    if (commit) {
      RunBeforeCallHook();
      RunHook(BeforeCommitHook, *this);
    }
  } catch (...) {
    RollBack();
    throw;
  }
  if (!commit) {
    RollBack();
    return false;
  }
  try {
    session.commit();
  } catch (...) {
    // A commit the server refused (a deferred constraint, a conflict)
    // leaves the driver in the transaction.
    RollBack();
    throw;
  }
  RunHook(AfterCommitHook, *this);
  Confirm(session);
  return true;
}

int LoginsLeftBehind() { return g_loginsLeftBehind; }

std::string ErrorText(const std::exception& error) {
  if (const soci::soci_error* soci = dynamic_cast<const soci::soci_error*>(&error))
    return soci->get_error_message();
  return error.what();
}

}  // namespace Odbc
}  // namespace Tollomar
