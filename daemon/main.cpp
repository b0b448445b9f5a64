// tollomard: the signing service daemon. Runs in the foreground until
// SIGTERM or SIGINT; see TollomarDaemon for what it does on the way.
#include <malloc.h>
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
#include "util/ProcessStop.h"

namespace {

// Whatever the caller's umask: nothing the service creates is writable by
// its group or open to others (files with secrets are 0600 anyway). Set
// before any library initialises and may create a file.
void SetUmask(int, char**, char**) { umask(027); }

// glibc hands a heap's free top back to the system as soon as it exceeds
// 128 KiB (unless a large block freed earlier raised that bound): each
// document's buffers then come back by page faults, and each trim flushes
// the TLB of every CPU the process runs on. A heap keeps up to 8 MiB;
// blocks of 4 MiB and more are mapped on their own.
void KeepHeaps(int, char**, char**) {
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

}  // namespace

// The executable's pre-initialisers run before those of every library.
__attribute__((section(".preinit_array"), used)) static void (*const kSetUmask)(int, char**, char**) = &SetUmask;
__attribute__((section(".preinit_array"), used)) static void (*const kKeepHeaps)(int, char**, char**) = &KeepHeaps;

int main(int argc, char** argv) {
  // Before anything can start a thread: every thread inherits the block.
  DaemonSignals::BlockServiceSignals();
  // The stop's deadline thread, made now while nothing is short and armed
  // only by a stop signal; it inherits the block. The daemon stays in the
  // foreground: no fork follows that would leave it behind. Should it not
  // be made, the stop tries again.
  Tollomar::ProcessStop::Prepare();
  const bool wxReady = wxInitialize();
  DaemonSignals::InstallHandlers();
  // Event lines reach a pipe or a journal as they happen.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  DaemonSyslog::Open();
  int exitCode = EXIT_SUCCESS;
  {
    CmdLineParser parser(argc, argv);
    TollomarDaemon daemon(parser);
    // A stop while the service starts ends the start's wait for the
    // signing gateway; the stop follows once the start returns.
    if (!DaemonSignals::Run([&daemon] { return daemon.Start(); }, [&daemon] { daemon.CancelStart(); },
                            [&daemon] { daemon.Stop(); }))
      exitCode = EXIT_FAILURE;
    DaemonSyslog::Close();
  }
  DaemonSyslog::Finish();
  TollomarDaemon::ForgetLogFolders();
  // A log target's writer still stuck in a write, or a database login
  // given up, would meet the libraries' static destructors: end without
  // running them, and without flushing standard output, which may be the
  // output it is stuck on.
  if (LogTargetWriter::LeftBehind() > 0 || Tollomar::Odbc::LoginsLeftBehind() > 0) _exit(exitCode);
  if (wxReady) wxUninitialize();
  return exitCode;
}
