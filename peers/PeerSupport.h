// Helpers of the loopback peers and the tests: temporary folders, running
// commands, free loopback ports, files, and where the sources are.
#ifndef TOL_PEERS_PEERSUPPORT_H
#define TOL_PEERS_PEERSUPPORT_H

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace toltest {

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it
// when the object goes away (unless TOL_TEST_KEEP is set).
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "tol");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Runs `command` through /bin/sh; returns its exit status (-1 when it could
// not be run) and, when `output` is given, what it wrote to stdout and stderr.
int RunCommand(const std::string& command, std::string* output = nullptr);

// Fills the existing folder `destination` with a copy of a folder that is
// built once per build tree under <build>/test-cache/<key>: the first
// process that needs it runs `build` on an empty folder while the others
// wait on a lock. Each caller gets its own copy to change as it likes.
// Where the build tree may not be written, `build` runs for the caller
// alone in a temporary folder. `build` signals failure by throwing.
void CopyCachedFolder(const std::string& key, const std::function<void(const std::string&)>& build,
                      const std::string& destination);

// Shell-quotes one word.
std::string ShellQuote(const std::string& word);

// A TCP port on 127.0.0.1 that was free a moment ago: another program may
// bind it before the caller does (StartOnFreePort tries again then). A
// port where nobody may listen is tests/support's ClosedPort.
int FreePort();

// What a server's start on a port came to.
enum class PortStart { kListening, kPortTaken, kFailed };
// Calls `start` with a port found free, and again with another while it
// answers kPortTaken (the port was bound by another program before the
// server bound it), at most 5 times. Its last answer; *port is the port
// of the last call.
PortStart StartOnFreePort(const std::function<PortStart(int)>& start, int* port);
// A TCP socket listening on 127.0.0.1 with the given backlog: on *port
// when that is a port number, else on a port of its own (set in *port).
// Connections wait there until accepted. -1 when it cannot be made; the
// caller closes it.
int ListenLoopback(int backlog, int* port);

// Polls `done` every `interval` until it holds or `limit` has passed; its
// last answer. Tests wait for what the system does this way, with a limit
// generous enough for a busy machine (it costs nothing when all is well).
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
             std::chrono::milliseconds interval = std::chrono::milliseconds(50));

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool PathExists(const std::string& path);
// Writes `content` over the start of the existing file in place (same
// inode, no truncation) and puts its access and modification times back
// to the nanosecond, as any writer of the file can; its change time moves
// on (after the clock has passed the old one). False when it fails.
bool RewriteKeepingTimes(const std::string& path, const std::string& content);

// Where the project's sources, test data and resources are.
std::string SourceDir();
std::string TestDataDir();
std::string ResourceDir();
std::string BinaryDir();

}  // namespace toltest

#endif
