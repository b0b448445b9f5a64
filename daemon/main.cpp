// tollomard: the signing service daemon. Runs in the foreground until
// SIGTERM or SIGINT; see TollomarDaemon for what it does on the way.
#include <sys/stat.h>
#include <unistd.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>

#include "CmdLineParser.h"
#include "DaemonSignals.h"
#include "DaemonSyslog.h"
#include "TollomarDaemon.h"
#include "logging/LogTargetWriter.h"
#include "util/OdbcConnection.h"

namespace {

// Whatever the caller's umask: nothing the service creates is writable by
// its group or open to others (files with secrets are 0600 anyway). Set
// before any library initialises: the first logger made by a static
// initialiser has log4cxx read a log4cxx.properties of the working folder
// and open the files it names.
void SetUmask(int, char**, char**) { umask(027); }

}  // namespace

// The executable's pre-initialisers run before those of every library.
__attribute__((section(".preinit_array"), used)) static void (*const kSetUmask)(int, char**, char**) = &SetUmask;

int main(int argc, char** argv) {
  // Before anything can start a thread: every thread inherits the block.
  DaemonSignals::BlockServiceSignals();
  const bool wxReady = wxInitialize();
  DaemonSignals::InstallHandlers();
  // Event lines reach a pipe or a journal as they happen.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  DaemonSyslog::Open();
  int exitCode = EXIT_SUCCESS;
  {
    CmdLineParser parser(argc, argv);
    TollomarDaemon daemon(parser);
    bool started;
    {
      // A stop while the service starts ends the start's wait for the
      // signing gateway; the stop follows once the start returns.
      DaemonSignals::StartWatch watch([&daemon] { daemon.CancelStart(); });
      started = daemon.Start();
    }
    if (started)
      DaemonSignals::WaitForStop();
    else
      exitCode = EXIT_FAILURE;
    daemon.Stop();
    DaemonSyslog::Close();
  }
  DaemonSyslog::Finish();
  // A log target's writer still stuck in a write, or a database login
  // given up, would meet the libraries' static destructors: end without
  // running them, and without flushing standard output, which may be the
  // output it is stuck on.
  if (LogTargetWriter::LeftBehind() > 0 || Tollomar::Odbc::LoginsLeftBehind() > 0) _exit(exitCode);
  if (wxReady) wxUninitialize();
  return exitCode;
}
