// tollomard as a process for the daemon tests: started on a service home
// with its settings, stdout, stderr and syslog lines in files of the home,
// watched and stopped by its process id; and a hot-folder home made by
// scripts/demo-home.sh.
#ifndef TOL_TESTS_DAEMON_DAEMONTESTSUPPORT_H
#define TOL_TESTS_DAEMON_DAEMONTESTSUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "config/entities/CConfiguration.h"
#include "support/TestSupport.h"

namespace daemontest {

class Daemon {
 public:
  // `tag` tells the output files of several daemons on one home apart
  // (stdout<tag>.txt, stderr<tag>.txt, syslog<tag>.txt).
  explicit Daemon(const std::string& home, const std::string& tag = "");
  // Kills a daemon that still runs.
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  struct Options {
    // The daemon starts with SIGTERM already blocked, so that a SIGTERM
    // sent at once waits for it instead of killing it.
    bool blockTerm = false;
    // The umask it starts with; negative: the test's own.
    int umask = -1;
    // TMPDIR of the daemon; empty: the test's own.
    std::string tmpdir;
    // Its working folder; empty: the test's own.
    std::string workdir;
    // Changes to the test's environment: "NAME=value" sets NAME, "NAME"
    // alone removes it. TOLLOMAR_SYSLOG_FILE is the syslog file of the
    // home unless named here.
    std::vector<std::string> env;
    // The --config value; empty: config.xml in the home.
    std::string config;
    // Words before the program, such as toltest::AsUser's.
    std::vector<std::string> prefix;
  };
  void Start() { Start(Options()); }
  void Start(const Options& options);

  // Waits until the settings are reported and start-up events are on stdout.
  bool WaitUntilStarted(std::chrono::seconds limit);
  // Waits until `text` is on stdout; false when the daemon ended first.
  bool WaitForStdout(const std::string& text, std::chrono::seconds limit);
  bool Running();
  void Signal(int signal);
  // True when the process ended within `limit`.
  bool WaitForExit(std::chrono::milliseconds limit);
  // The wait status once it ended.
  int status() const { return status_; }
  pid_t pid() const { return pid_; }
  std::string Syslog() const;
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  std::string File(const std::string& name) const { return home_ + "/" + name + tag_ + ".txt"; }

  std::string home_;
  std::string tag_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

// A service home at `home` with a configuration that starts nothing on a
// port or a device: the command interface off, a PKCS#12 file that does
// not exist (so start-up raises events and signs nothing), English. "%" in
// the paths shows that they reach syslog and the console as data.
// `change` may adjust it. Also a log4cxx.properties that logs WARN and
// above to diagnostic.log in the home.
void WriteTestConfiguration(const std::string& home,
                            const std::function<void(Tollomar::Configuration::CConfiguration&)>& change = nullptr);

// A demo home (scripts/demo-home.sh) at `home`, as the script makes it: hot
// folder in/ with subfolders, out/, error/, backup/, log/, the demo PKCS#12
// signer, automatic start, English events; the diagnostic log in log/.
void MakeDemoHome(const std::string& home);

using toltest::WaitFor;

}  // namespace daemontest

#endif
