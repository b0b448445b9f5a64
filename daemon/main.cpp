// tollomard: the signing service daemon. Runs in the foreground until
// SIGTERM or SIGINT; see TollomarDaemon for what it does on the way.
#include <sys/stat.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>

#include "CmdLineParser.h"
#include "DaemonSignals.h"
#include "DaemonSyslog.h"
#include "TollomarDaemon.h"

int main(int argc, char** argv) {
  // Whatever the caller's umask: nothing the service creates is writable by
  // its group or open to others (files with secrets are 0600 anyway).
  umask(027);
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
    if (daemon.Start())
      DaemonSignals::WaitForStop();
    else
      exitCode = EXIT_FAILURE;
    daemon.Stop();
    DaemonSyslog::Close();
  }
  if (wxReady) wxUninitialize();
  return exitCode;
}
