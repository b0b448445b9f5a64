#include "support/PostgresServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <glob.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "support/ExitGuard.h"
#include "support/TestSupport.h"

namespace toltest {

namespace {

// The bin folder of the newest installed server version, or empty.
std::string ServerBin() {
  glob_t found;
  std::string best;
  if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0) {
    int bestVersion = -1;
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      const std::string path = found.gl_pathv[i];
      const int version = atoi(path.c_str() + std::string("/usr/lib/postgresql/").size());
      const std::string bin = path.substr(0, path.size() - std::string("/initdb").size());
      if (version > bestVersion && access((bin + "/pg_ctl").c_str(), X_OK) == 0) {
        bestVersion = version;
        best = bin;
      }
    }
  }
  globfree(&found);
  return best;
}

std::string SqlLiteral(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string SqlName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// A TCP socket bound to 127.0.0.1:port with SO_REUSEADDR, not listening;
// -1 when it cannot be had.
int BindLoopbackReusable(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string AsPostgres(const std::string& command) { return "runuser -u postgres -- " + command; }

}  // namespace

std::string PostgresServer::Unavailable() {
  if (geteuid() != 0) return "PostgreSQL tests need root (the cluster runs as the user postgres)";
  if (getpwnam("postgres") == nullptr) return "no system user postgres";
  if (ServerBin().empty()) return "PostgreSQL server binaries (initdb, pg_ctl) not installed";
  return std::string();
}

PostgresServer::~PostgresServer() { Stop(); }

bool PostgresServer::Run(const std::string& command, std::string* output) {
  std::string text;
  const int rc = RunCommand(command, &text);
  if (output != nullptr) *output = text;
  return rc == 0;
}

bool PostgresServer::Start(const Options& options, std::string* error) {
  options_ = options;
  bin_ = ServerBin();
  // Below $TMPDIR when the server's user can reach it there, else below
  // /tmp. A watcher stops the server and removes the folder should the
  // test process end without Stop.
  const char* tmp = std::getenv("TMPDIR");
  for (const std::string& parent : {std::string(tmp != nullptr ? tmp : ""), std::string("/tmp")}) {
    if (parent.empty()) continue;
    std::string templ = parent + "/tol-pg-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr) continue;
    chmod(templ.c_str(), 0711);
    // The socket's path has room for about 107 bytes.
    const bool socketFits = (templ + "/sock/.s.PGSQL.65535").size() < 100;
    if (parent == "/tmp" || (socketFits && Run(AsPostgres("test -x " + ShellQuote(templ)), nullptr))) {
      base_ = templ;
      break;
    }
    rmdir(templ.c_str());
  }
  if (base_.empty()) {
    *error = "mkdtemp failed";
    return false;
  }
  guard_ = ExitGuard::Add(GuardCommand());
  const struct passwd* pg = getpwnam("postgres");
  const std::string data = base_ + "/data";
  const std::string sock = base_ + "/sock";
  const std::string pwfile = base_ + "/superuser.pw";
  mkdir(data.c_str(), 0700);
  mkdir(sock.c_str(), 0700);
  WriteFile(pwfile, "superuser-pw\n");
  chmod(pwfile.c_str(), 0600);
  if (pg == nullptr || chown(data.c_str(), pg->pw_uid, pg->pw_gid) != 0 ||
      chown(sock.c_str(), pg->pw_uid, pg->pw_gid) != 0 ||
      chown(pwfile.c_str(), pg->pw_uid, pg->pw_gid) != 0) {
    *error = "cannot hand the cluster folder to the user postgres";
    return false;
  }
  std::string output;
  if (!Run(AsPostgres(bin_ + "/initdb -D " + ShellQuote(data) +
                      " -U postgres --auth-host=scram-sha-256 --auth-local=trust --pwfile=" +
                      ShellQuote(pwfile) + " -E UTF8 --no-locale --no-sync"),
           &output)) {
    *error = "initdb failed: " + output;
    return false;
  }
  // A free port can be taken by someone else before the server binds it:
  // then again on another.
  const std::string log = sock + "/server.log";
  bool started = false;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0 && ReadFile(log).find("Address already in use") == std::string::npos) break;
    std::remove(log.c_str());
    port_ = FreePort();
    started = StartServer(&output);
  }
  if (!started) {
    *error = "pg_ctl start failed: " + output + ReadFile(sock + "/server.log");
    return false;
  }
  // One statement per call: CREATE DATABASE cannot run inside the
  // transaction of a multi-statement -c.
  if (!Sql("postgres",
           "CREATE ROLE " + SqlName(options.role) + " LOGIN PASSWORD " + SqlLiteral(options.password),
           &output) ||
      !Sql("postgres", "CREATE DATABASE " + SqlName(options.database) + " OWNER " + SqlName(options.role),
           &output)) {
    *error = "creating the role and database failed: " + output;
    return false;
  }
  return true;
}

bool PostgresServer::StartServer(std::string* output) {
  const std::string data = base_ + "/data";
  const std::string sock = base_ + "/sock";
  const std::string settings = "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -k " + sock +
                               " -c fsync=off -c full_page_writes=off";
  if (!Run(AsPostgres(bin_ + "/pg_ctl -D " + ShellQuote(data) + " -l " + ShellQuote(sock + "/server.log") +
                      " -w -t 30 -o " + ShellQuote(settings) + " start"),
           output))
    return false;
  pid_ = atol(ReadFile(data + "/postmaster.pid").c_str());
  return pid_ > 0;
}

void PostgresServer::Halt() {
  ShutDown();
  // The port stays the server's: a socket bound to it, but not listening,
  // keeps others from binding it; the server binds it beside (both with
  // SO_REUSEADDR).
  if (port_ > 0 && held_ < 0) held_ = BindLoopbackReusable(port_);
}

bool PostgresServer::Restart(std::string* error) {
  std::string output;
  const bool started = !base_.empty() && port_ != 0 && pid_ == 0 && StartServer(&output);
  ReleasePort();
  if (!started) {
    *error = "restart failed: " + output;
    return false;
  }
  return true;
}

void PostgresServer::ReleasePort() {
  if (held_ >= 0) close(held_);
  held_ = -1;
}

// One session per statement text, as psql -c makes one, over the local
// socket as postgres (trusted there), in this process: no shell, no psql.
// Every result that has rows is printed as psql's unaligned output
// without headers prints it: one line per row, the columns separated by
// "|", NULL as nothing.
bool PostgresServer::Run(const std::string& database, const std::string& sql, std::string* output) {
  if (port_ == 0 || base_.empty()) return false;
  const auto quoted = [](const std::string& value) {
    std::string text = "'";
    for (const char c : value) {
      if (c == '\\' || c == '\'') text += '\\';
      text += c;
    }
    return text + "'";
  };
  const std::string conninfo = "host=" + quoted(base_ + "/sock") + " port=" + std::to_string(port_) +
                               " user=postgres dbname=" + quoted(database) + " application_name=tol-test";
  PGconn* connection = PQconnectdb(conninfo.c_str());
  std::string text;
  bool ok = PQstatus(connection) == CONNECTION_OK && PQsendQuery(connection, sql.c_str()) == 1;
  if (ok) {
    while (PGresult* result = PQgetResult(connection)) {
      const ExecStatusType status = PQresultStatus(result);
      if (status == PGRES_TUPLES_OK) {
        for (int row = 0; row < PQntuples(result); ++row) {
          for (int column = 0; column < PQnfields(result); ++column) {
            if (column > 0) text += '|';
            text += PQgetvalue(result, row, column);
          }
          text += '\n';
        }
      } else if (status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY) {
        ok = false;
      }
      PQclear(result);
    }
  }
  if (!ok) text += PQerrorMessage(connection);
  PQfinish(connection);
  if (output != nullptr) *output = text;
  return ok;
}

bool PostgresServer::Query(const std::string& database, const std::string& sql, std::string* output) {
  return Run(database, sql, output);
}

bool PostgresServer::Sql(const std::string& database, const std::string& sql, std::string* output) {
  return Run(database, sql, output);
}

void PostgresServer::Freeze() {
  if (pid_ <= 0) return;
  // The server first, so that it forks no backend while its children are
  // looked for; a backend it forked just before is found in the next look.
  kill(static_cast<pid_t>(pid_), SIGSTOP);
  for (size_t found = 0, before = 1; found != before;) {
    before = found;
    found = SignalAll(SIGSTOP);
  }
}

void PostgresServer::Thaw() { SignalAll(SIGCONT); }

size_t PostgresServer::SignalAll(int signal) {
  if (pid_ <= 0) return 0;
  std::vector<long> pids{pid_};
  // The server's children (backends, writers) by their parent in /proc.
  DIR* proc = opendir("/proc");
  while (const dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
    const std::string stat = ReadFile(std::string("/proc/") + entry->d_name + "/stat");
    // "pid (name) state ppid ...": the name may hold blanks, not ")".
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    long parent = 0;
    char state = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == pid_)
      pids.push_back(atol(entry->d_name));
  }
  if (proc != nullptr) closedir(proc);
  for (const long pid : pids) kill(static_cast<pid_t>(pid), signal);
  return pids.size();
}

std::string PostgresServer::GuardCommand() const {
  // Only a server still running (its pid file names a postgres process).
  // It and its children run again first: a frozen server ends only then.
  const std::string data = ShellQuote(base_ + "/data");
  std::string command = "pid=$(head -n 1 " + data + "/postmaster.pid 2>/dev/null)\n"
                        "if [ -n \"$pid\" ] && [ \"$(cat /proc/$pid/comm 2>/dev/null)\" = postgres ]; then\n"
                        "  kill -CONT \"$pid\"; pkill -CONT -P \"$pid\"\n"
                        "  " + AsPostgres(bin_ + "/pg_ctl -D " + data + " -m immediate -t 60 stop") +
                        " || { pkill -KILL -P \"$pid\"; kill -KILL \"$pid\"; }\n"
                        "fi\n";
  if (std::getenv("TOL_TEST_KEEP") == nullptr) command += "rm -rf " + ShellQuote(base_) + "\n";
  return command;
}

void PostgresServer::Stop() {
  ShutDown();
  ReleasePort();
  if (!base_.empty() && std::getenv("TOL_TEST_KEEP") == nullptr) RunCommand("rm -rf " + ShellQuote(base_));
  ExitGuard::Cancel(guard_);
  guard_ = 0;
  base_.clear();
  port_ = 0;
}

void PostgresServer::ShutDown() {
  if (pid_ > 0) {
    // A frozen server ends only once it runs again.
    SignalAll(SIGCONT);
    const std::string pidFile = base_ + "/data/postmaster.pid";
    kill(static_cast<pid_t>(pid_), SIGINT);  // fast shut-down
    // The server is not our child; it is gone when it has removed its pid
    // file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (PathExists(pidFile) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (PathExists(pidFile)) kill(static_cast<pid_t>(pid_), SIGKILL);
    pid_ = 0;
  }
}

}  // namespace toltest
