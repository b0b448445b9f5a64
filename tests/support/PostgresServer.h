// A throw-away PostgreSQL cluster for the tests: made with initdb in its own
// folder, listening on 127.0.0.1 on a free port and on a socket in that
// folder, with one password-protected role that owns one database. Needs
// root (the cluster runs as the system user "postgres"); see Unavailable.
// Should the test process end without Stop (killed, timed out), an
// ExitGuard stops the server and removes its folder.
#ifndef TOL_TESTS_SUPPORT_POSTGRESSERVER_H
#define TOL_TESTS_SUPPORT_POSTGRESSERVER_H

#include <string>

namespace toltest {

class PostgresServer {
 public:
  struct Options {
    std::string role = "tol_app";
    // Any text; quoted for SQL by the server object.
    std::string password = "app-Passw0rd";
    std::string database = "tol_app";
  };

  // Empty when a cluster can be made on this machine; otherwise why not
  // (not root, no "postgres" user, server binaries missing). Tests skip
  // with that text.
  static std::string Unavailable();

  PostgresServer() = default;
  // Stops the server and removes its folder.
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Makes and starts the cluster (about 1.5 s) and creates the role and
  // its database. False, with `error` saying why, when any step failed.
  bool Start(const Options& options, std::string* error);
  // Fast shut-down through the server's process id; waits until it is gone.
  void Stop();
  // Shuts the server down (as Stop) but keeps its cluster and its port (no
  // one else can bind it meanwhile); Restart starts it again on that port.
  // For tests of a database that goes away.
  void Halt();
  bool Restart(std::string* error);

  // Stops the server and every process of it (SIGSTOP), or lets them go
  // on (SIGCONT): a server that takes connections and never answers.
  void Freeze();
  void Thaw();

  int port() const { return port_; }
  // The folder of the server's local socket (a data source's Servername).
  std::string socketFolder() const { return base_ + "/sock"; }
  const Options& options() const { return options_; }

  // Runs SQL in `database` as the superuser over the socket, in a session
  // of its own (application_name "tol-test"); true when every statement
  // succeeded. `output` gets the rows of every result, or why it failed.
  bool Sql(const std::string& database, const std::string& sql, std::string* output = nullptr);
  // The same: the rows as psql's unaligned output without headers prints
  // them, one line per row, the columns separated by "|".
  bool Query(const std::string& database, const std::string& sql, std::string* output);

 private:
  bool Run(const std::string& command, std::string* output);
  bool Run(const std::string& database, const std::string& sql, std::string* output);
  bool StartServer(std::string* output);
  void ShutDown();
  // SIGSTOP or SIGCONT to the server and its children.
  // Signals the server and each of its children; how many there were.
  size_t SignalAll(int signal);
  // What the exit guard runs when the test process ends without Stop.
  std::string GuardCommand() const;
  // Lets go of the port Halt kept.
  void ReleasePort();

  Options options_;
  std::string bin_;
  std::string base_;
  int port_ = 0;
  long pid_ = 0;
  long guard_ = 0;  // ExitGuard key
  int held_ = -1;   // the socket that keeps the port while halted
};

}  // namespace toltest

#endif
