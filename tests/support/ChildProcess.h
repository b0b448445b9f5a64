// A program started by a test: its own stdout and stderr files, the
// test's environment with some variables replaced, and the default
// dispositions for the signals a daemon handles. Killed when the object
// goes away if it still runs.
#ifndef TOL_TESTS_SUPPORT_CHILDPROCESS_H
#define TOL_TESTS_SUPPORT_CHILDPROCESS_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace toltest {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0]; `env` entries ("NAME=value") replace or add to the
  // test's environment. False when it could not be started.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& stdoutFile, const std::string& stderrFile);
  bool Running();
  // SIGTERM, then waits up to `limit`; true when it exited with status 0
  // in time (it is killed otherwise).
  bool Terminate(std::chrono::milliseconds limit);
  void Kill();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace toltest

#endif
