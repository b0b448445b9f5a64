#include "DaemonSyslog.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging/LogText.h"

namespace DaemonSyslog {

namespace {

const char* TestFile() {
  const char* file = std::getenv("TOLLOMAR_SYSLOG_FILE");
  return file != nullptr && *file != '\0' ? file : nullptr;
}

void AppendToFile(const char* path, const std::string& line) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string data = line;
  if (data.empty() || data.back() != '\n') data += '\n';
  // One write with O_APPEND keeps lines of concurrent writers whole.
  ssize_t written = write(fd, data.data(), data.size());
  (void)written;
  close(fd);
}

// Whether a syslog daemon takes lines: something accepts a connection on
// /dev/log, as the C library's syslog makes it (a datagram socket, or a
// stream socket where the datagram one is refused for its type).
bool SyslogListens() {
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, "/dev/log", sizeof address.sun_path - 1);
  for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int rc = connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address);
    const int error = errno;
    close(fd);
    if (rc == 0) return true;
    if (error != EPROTOTYPE) return false;
  }
  return false;
}

}  // namespace

void Open() {
  if (TestFile() == nullptr) openlog("tollomard", LOG_PID, LOG_DAEMON);
}

void Close() {
  if (TestFile() == nullptr) closelog();
}

void Write(const std::string& line) {
  if (const char* file = TestFile())
    AppendToFile(file, line);
  else
    syslog(LOG_INFO, "%s", line.c_str());
}

void Tell(const std::string& line) {
  Write(line);
  if (TestFile() == nullptr && !SyslogListens()) std::fprintf(stderr, "tollomard: %s\n", line.c_str());
}

void WriteSetting(const char* prefix, const wxString& value) {
  Tell(prefix + Tollomar::Logging::EscapedUtf8(value));
}

}  // namespace DaemonSyslog
