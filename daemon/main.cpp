// tollomard: the signing service daemon. Runs in the foreground until
// SIGTERM or SIGINT; see TollomarDaemon for what it does on the way.
#include <wx/init.h>

#include <cstdio>

#include "CmdLineParser.h"
#include "DaemonSignals.h"
#include "DaemonSyslog.h"
#include "TollomarDaemon.h"

int main(int argc, char** argv) {
  // Before anything can start a thread: every thread inherits the block.
  DaemonSignals::BlockServiceSignals();
  const bool wxReady = wxInitialize();
  DaemonSignals::InstallHandlers();
  // Event lines reach a pipe or a journal as they happen.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  DaemonSyslog::Open();
  {
    CmdLineParser parser(argc, argv);
    TollomarDaemon daemon(parser);
    daemon.Start();
    DaemonSignals::WaitForStop();
    daemon.Stop();
    DaemonSyslog::Close();
  }
  if (wxReady) wxUninitialize();
  return 0;
}
