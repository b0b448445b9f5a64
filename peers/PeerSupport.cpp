/*
 * Wraps the system calls and shell commands that the test servers build on. RunCommand carries the
 * folder work, with ShellQuote protecting the paths put into its command lines. BindLoopback is
 * the common base of FreePort, which gives the port up again, and ListenLoopback, which keeps the
 * socket. CopyCachedFolder shares one built folder between processes through a file lock and a
 * rename.
 */
#include "peers/PeerSupport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace toltest {

TempDir::TempDir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + templ);
  path_ = buf.data();
}

TempDir::~TempDir() {
  if (std::getenv("TOL_TEST_KEEP") != nullptr || path_.empty()) return;
  // Undo a possible read-only test setting before removing.
  RunCommand("chmod -R u+rwx " + ShellQuote(path_) + " 2>/dev/null; rm -rf " + ShellQuote(path_));
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string ShellQuote(const std::string& word) {
  // A quote inside the word closes the quoted part, adds an escaped quote and opens a new part:
  // it's becomes 'it'\''s'. An empty word becomes '' and still counts as an argument.
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

void CopyCachedFolder(const std::string& key, const std::function<void(const std::string&)>& build,
                      const std::string& destination) {
  const std::string root = BinaryDir() + "/test-cache";
  RunCommand("mkdir -p " + ShellQuote(root));
  const std::string lockPath = root + "/" + key + ".lock";
  int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The result of mkdir above is not looked at; a root that could not be made shows up here as
  // ENOENT.
  if (lock < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOENT)) {
    // A build tree this user may not write: built for this caller alone,
    // in a temporary folder.
    TempDir work("tol-uncached");
    build(work.path());
    std::string output;
    if (RunCommand("cp -a " + ShellQuote(work.path()) + "/. " + ShellQuote(destination), &output) != 0)
      throw std::runtime_error("cannot copy " + work.path() + ": " + output);
    return;
  }
  if (lock < 0 || flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + lockPath);
  const std::string ready = root + "/" + key;
  try {
    if (!PathExists(ready)) {
      // Built beside the final name and renamed when complete, so a folder found under the final
      // name is a whole one. What an interrupted build left behind is removed first; a build that
      // throws publishes nothing, and the next caller builds again.
      const std::string work = ready + ".building";
      RunCommand("rm -rf " + ShellQuote(work) + " && mkdir -p " + ShellQuote(work));
      build(work);
      if (rename(work.c_str(), ready.c_str()) != 0) throw std::runtime_error("cannot publish " + ready);
    }
  } catch (...) {
    close(lock);
    throw;
  }
  // Closing the descriptor releases the lock. The copy below can do without it, since this
  // function does not change a published folder again.
  close(lock);
  std::string output;
  if (RunCommand("cp -a " + ShellQuote(ready) + "/. " + ShellQuote(destination), &output) != 0)
    throw std::runtime_error("cannot copy " + ready + ": " + output);
}

int RunCommand(const std::string& command, std::string* output) {
  // The parentheses make the redirection cover the whole command line: for "a; b" the errors of
  // both are captured, not just those of b.
  std::string cmd = "(" + command + ") 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  // The output has been read to its end by now, so the command cannot be stuck on a full pipe
  // while pclose waits for it.
  int status = pclose(pipe);
  if (output) *output = text;
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// A TCP socket bound to 127.0.0.1 on a port the kernel picks (set in
// *port); -1 when that fails.
int BindLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // On entry *port is a request: 1 to 65535 is bound as given, anything else, such as 0 or -1,
  // leaves the choice to the kernel.
  if (*port > 0 && *port <= 65535) {
    // A port of the caller's choice, also while an earlier listener's
    // connections linger.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    addr.sin_port = htons(static_cast<uint16_t>(*port));
  }
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

int FreePort() {
  // Not a valid port, so the kernel picks one; it also stays as the result when binding fails.
  int port = -1;
  const int fd = BindLoopback(&port);
  if (fd >= 0) close(fd);
  return port;
}

PortStart StartOnFreePort(const std::function<PortStart(int)>& start, int* port) {
  PortStart result = PortStart::kPortTaken;
  // kListening and kFailed both end the loop. With the port taken twice and then free, start is
  // called three times.
  for (int attempt = 0; attempt < 5 && result == PortStart::kPortTaken; ++attempt) {
    *port = FreePort();
    result = start(*port);
  }
  return result;
}

int ListenLoopback(int backlog, int* port) {
  const int fd = BindLoopback(port);
  // Returns -1 from a failed bind as it is, or the socket once it listens; only a socket that
  // cannot listen goes on to be closed.
  if (fd < 0 || listen(fd, backlog) == 0) return fd;
  close(fd);
  return -1;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
             std::chrono::milliseconds interval) {
  // The steady clock keeps the limit right when the system time is changed during the wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(interval);
  }
  // One more look after the limit catches what came true during the last sleep, and gives a limit
  // of zero one call.
  return done();
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // gone.
  return lstat(path.c_str(), &st) == 0;
}

namespace {

// Kernels with coarse file times stamp a change within the same tick with
// the same change time: waits until the clock has moved past `changed`.
void WaitPast(const struct timespec& changed) {
  for (struct timespec now;;) {
    // The coarse clock has the tick that file times are taken from; a finer clock could be past
    // the old time while the next change still got the same stamp.
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > changed.tv_sec || (now.tv_sec == changed.tv_sec && now.tv_nsec > changed.tv_nsec)) return;
    usleep(1000);
  }
}

}  // namespace

bool RewriteKeepingTimes(const std::string& path, const std::string& content) {
  // The wait comes before the open: a writer holding the file open keeps
  // writing into it wherever it has been moved meanwhile.
  struct stat before;
  if (lstat(path.c_str(), &before) != 0) return false;
  WaitPast(before.st_ctim);
  const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  // The file may have changed between the first wait and the open, so the wait is repeated with
  // the change time of the file now held open.
  WaitPast(st.st_ctim);
  bool ok = pwrite(fd, content.data(), content.size(), 0) == static_cast<ssize_t>(content.size());
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Must follow the write, which itself sets a new modification time. A short write counts as
  // failure and skips this step.
  ok = ok && futimens(fd, times) == 0;
  return close(fd) == 0 && ok;
}

std::string SourceDir() { return TOL_SOURCE_DIR; }
std::string TestDataDir() { return TOL_TEST_DATA_DIR; }
std::string ResourceDir() { return TOL_RESOURCE_DIR; }
std::string BinaryDir() { return TOL_BINARY_DIR; }

}  // namespace toltest
