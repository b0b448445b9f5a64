#include "DaemonSyslog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>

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

void WriteSetting(const char* prefix, const wxString& value) {
  Write(prefix + Tollomar::Logging::EscapedUtf8(value));
}

}  // namespace DaemonSyslog
