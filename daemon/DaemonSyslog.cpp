#include "DaemonSyslog.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/CoreMessages.h"
#include "logging/ILogTarget.h"
#include "logging/LogTargetWriter.h"
#include "logging/LogText.h"
#include "logging/OwnLogFile.h"
#include "util/FileIdentity.h"
#include "util/Limits.h"
#include "util/ServiceFiles.h"

namespace DaemonSyslog {

namespace {

const char* TestFile() {
  const char* file = std::getenv("TOLLOMAR_SYSLOG_FILE");
  return file != nullptr && *file != '\0' ? file : nullptr;
}

// Writes all of `data`; errno of the failure otherwise.
bool WriteAll(int fd, const std::string& data, int* error) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t written = write(fd, data.data() + done, data.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = written < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

// The file of the test seam, held open once opened: opened at the start
// once the layout is accepted (OpenSyslogFile), or by the writer for a
// line that names another file.
std::mutex& FileMutex() {
  static std::mutex mutex;
  return mutex;
}

Tollomar::Logging::OwnLogFile& HeldFile() {
  static Tollomar::Logging::OwnLogFile* const file = new Tollomar::Logging::OwnLogFile();
  return *file;
}

// Opens `path` into the held file unless it is held already and still
// stands at its name; why not.
std::string HoldFile(const std::string& path) {
  Tollomar::Logging::OwnLogFile& held = HeldFile();
  // A held file replaced at its name (perhaps by a link) is given up: the
  // name is opened anew, under the same checks.
  if (held.IsOpen() && held.path() == path && held.StillNamed()) return std::string();
  std::string why;
  if (!held.Open(path, true, &why)) return why;
  return std::string();
}

void AppendToFile(const std::string& path, const std::string& line) {
  std::lock_guard<std::mutex> lock(FileMutex());
  const std::string refused = HoldFile(path);
  if (!refused.empty()) throw LogTargetFailure(refused);
  std::string data = line;
  if (data.empty() || data.back() != '\n') data += '\n';
  // One write with O_APPEND keeps lines of concurrent writers whole.
  std::string why;
  if (!HeldFile().Write(data, &why)) throw LogTargetFailure(why);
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

// A line travels as the message of an event, its bytes kept whatever they
// are (the file-name conversion carries any byte string).
wxString AsMessage(const std::string& line) { return PathText(line); }

// Syslog, or the file of the test seam that the line names (chosen when
// it was queued: the writer never reads the environment).
class SyslogOutput : public ILogTarget {
 public:
  void Initialize(TollomarCore*) override {}
  void LogEvent(int, int, wxString file, wxString message) override {
    const std::string line = PathBytes(message);
    if (!file.empty())
      AppendToFile(PathBytes(file), line);
    else
      syslog(LOG_INFO, "%s", line.c_str());
  }
  wxString GetTargetName() const override { return "syslog"; }
};

class StderrOutput : public ILogTarget {
 public:
  void Initialize(TollomarCore*) override {}
  void LogEvent(int, int, wxString, wxString message) override {
    int error = 0;
    if (!WriteAll(STDERR_FILENO, PathBytes(message) + "\n", &error))
      throw LogTargetFailure(std::string("cannot write to standard error: ") + std::strerror(error));
  }
  wxString GetTargetName() const override { return "standard error"; }
};

enum class Output { SYSLOG, STDERR };

// The file of the test seam for a syslog line; empty otherwise.
wxString Destination(Output output) {
  const char* file = output == Output::SYSLOG ? TestFile() : nullptr;
  return file != nullptr ? PathText(file) : wxString();
}

// Where syslog lines go while the layout is undecided and after.
enum class Decision { OPEN, HELD, REFUSED };

// The two writers, made at the first line and kept until Finish.
class Outputs {
 public:
  static Outputs& Get() {
    // Never destroyed: a writer may still be stuck at the process's end.
    static Outputs* const outputs = new Outputs();
    return *outputs;
  }

  // Queues the line; its ticket (0: dropped or held) and, in `went`, the
  // output it was queued on. Without `prompt` the idle writer is not woken
  // for it (LogTargetWriter::Push).
  uint64_t Push(Output output, const std::string& line, bool prompt = true, Output* went = nullptr) {
    std::string text = line;
    if (output == Output::SYSLOG) {
      std::lock_guard<std::mutex> lock(m_decisionMutex);
      if (m_decision == Decision::HELD) {
        if (m_held.size() < Tollomar::Limits::kMaxQueuedEvents) m_held.push_back(line);
        if (went != nullptr) *went = Output::SYSLOG;
        return 0;
      }
      // The file is written only for a start whose layout was accepted.
      if (m_decision == Decision::REFUSED && TestFile() != nullptr) {
        output = Output::STDERR;
        text = "tollomard: " + line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
      }
    }
    if (went != nullptr) *went = output;
    LogTargetWriter& writer = output == Output::SYSLOG ? m_syslog : m_stderr;
    bool dropStarts = false;
    const uint64_t ticket =
        writer.Push(EVENT_INFO, 0, Destination(output), AsMessage(text), &dropStarts, prompt);
    if (dropStarts)
      Tell(output,
           LogTargetWriter::Notice{LogTargetWriter::Notice::DROPPING, writer.TargetName(), wxString(), 0});
    return ticket;
  }

  // Whether syslog lines go to standard error now (a refused start with
  // the file of the test seam).
  bool SyslogOnStderr() {
    std::lock_guard<std::mutex> lock(m_decisionMutex);
    return m_decision != Decision::OPEN && TestFile() != nullptr;
  }

  void Hold() {
    std::lock_guard<std::mutex> lock(m_decisionMutex);
    m_decision = Decision::HELD;
  }

  // Ends the hold: the lines held are queued where `decision` sends them.
  void Decide(Decision decision) {
    std::vector<std::string> held;
    {
      std::lock_guard<std::mutex> lock(m_decisionMutex);
      if (m_decision != Decision::HELD) return;
      m_decision = decision;
      held.swap(m_held);
    }
    for (const std::string& line : held) Push(Output::SYSLOG, line);
  }

  void Wait(Output output, uint64_t ticket, LogTargetWriter::Clock::time_point deadline) {
    if (ticket != 0) (output == Output::SYSLOG ? m_syslog : m_stderr).WaitWritten(ticket, deadline);
  }

  void Finish() {
    const LogTargetWriter::Clock::time_point deadline =
        LogTargetWriter::Clock::now() + LogTargetWriter::kCloseBound;
    m_syslog.Close(deadline);
    m_stderr.Close(deadline);
  }

  void SetSink(std::function<void(int, const wxString&)> sink) {
    std::lock_guard<std::recursive_mutex> lock(m_sinkMutex);
    m_sink = std::move(sink);
  }

 private:
  Outputs()
      : m_syslog(new SyslogOutput(), LogTargetWriter::Ownership::OWNED,
                 [this](const LogTargetWriter::Notice& notice) { Tell(Output::SYSLOG, notice); }),
        m_stderr(new StderrOutput(), LogTargetWriter::Ownership::OWNED,
                 [this](const LogTargetWriter::Notice& notice) { Tell(Output::STDERR, notice); }) {
    m_syslog.Start();
    m_stderr.Start();
  }

  // A notice of `from`'s writer, in the log targets' words, on the other
  // output and to the sink.
  void Tell(Output from, const LogTargetWriter::Notice& notice) {
    using Notice = LogTargetWriter::Notice;
    int severity = EVENT_ERROR;
    wxString text;
    switch (notice.kind) {
      case Notice::FAILED:
        text = CoreMessages::Text(CoreMessages::LOG_TARGET_FAILED, notice.target, notice.cause);
        break;
      case Notice::WORKS_AGAIN:
        severity = EVENT_INFO;
        text = CoreMessages::Text(CoreMessages::LOG_TARGET_WORKS_AGAIN, notice.target);
        break;
      case Notice::DROPPING:
        text = CoreMessages::Text(CoreMessages::LOG_TARGET_BEHIND, notice.target,
                                  wxString::Format("%zu", Tollomar::Limits::kMaxQueuedEvents));
        break;
      case Notice::CAUGHT_UP:
        severity = EVENT_WARNING;
        text = CoreMessages::Text(CoreMessages::LOG_TARGET_CAUGHT_UP, notice.target,
                                  wxString::Format("%llu", static_cast<unsigned long long>(notice.dropped)));
        break;
    }
    const std::string line = Tollomar::Logging::EscapedUtf8(Tollomar::Logging::EventSeverityWord(severity)) +
                             " " + Tollomar::Logging::EscapedUtf8(text);
    if (from == Output::SYSLOG)
      m_stderr.Push(EVENT_INFO, 0, wxString(), AsMessage("tollomard: " + line), nullptr);
    else
      m_syslog.Push(EVENT_INFO, 0, Destination(Output::SYSLOG), AsMessage(line), nullptr);
    std::lock_guard<std::recursive_mutex> lock(m_sinkMutex);
    if (m_sink) m_sink(severity, text);
  }

  LogTargetWriter m_syslog;
  LogTargetWriter m_stderr;
  std::mutex m_decisionMutex;
  Decision m_decision = Decision::OPEN;
  std::vector<std::string> m_held;
  std::recursive_mutex m_sinkMutex;
  std::function<void(int, const wxString&)> m_sink;
};

// Queues the lines and waits for them, one bound for all.
void WriteAndWait(bool toSyslog, bool toStderr, const std::string& syslogLine,
                  const std::string& stderrLine) {
  Outputs& outputs = Outputs::Get();
  // A line told on standard error anyway is not told there twice.
  if (toStderr && toSyslog && outputs.SyslogOnStderr()) toSyslog = false;
  Output went = Output::SYSLOG;
  const uint64_t syslogTicket = toSyslog ? outputs.Push(Output::SYSLOG, syslogLine, true, &went) : 0;
  const uint64_t stderrTicket = toStderr ? outputs.Push(Output::STDERR, stderrLine) : 0;
  const LogTargetWriter::Clock::time_point deadline =
      LogTargetWriter::Clock::now() + LogTargetWriter::kWaitBound;
  outputs.Wait(went, syslogTicket, deadline);
  outputs.Wait(Output::STDERR, stderrTicket, deadline);
}

}  // namespace

void Open() {
  if (TestFile() == nullptr) openlog("tollomard", LOG_PID, LOG_DAEMON);
}

void Close() {
  if (TestFile() == nullptr) closelog();
}

void Finish() {
  Outputs::Get().Decide(Decision::REFUSED);
  Outputs::Get().Finish();
}

void HoldUntilDecided() { Outputs::Get().Hold(); }

bool LayoutAccepted(std::string* why) {
  if (const char* file = TestFile()) {
    std::string refused;
    {
      std::lock_guard<std::mutex> lock(FileMutex());
      refused = HoldFile(file);
    }
    if (!refused.empty()) {
      Outputs::Get().Decide(Decision::REFUSED);
      *why = refused;
      return false;
    }
  }
  Outputs::Get().Decide(Decision::OPEN);
  return true;
}

void LayoutRefused() { Outputs::Get().Decide(Decision::REFUSED); }

void Write(const std::string& line, bool prompt) { Outputs::Get().Push(Output::SYSLOG, line, prompt); }

void Tell(const std::string& line) {
  const bool echo = TestFile() == nullptr && !SyslogListens();
  WriteAndWait(true, echo, line, "tollomard: " + line);
}

void TellError(const std::string& line) { WriteAndWait(true, true, line, line); }

void ToStderr(const std::string& line) { WriteAndWait(false, true, std::string(), line); }

void WriteSetting(const char* prefix, const wxString& value) {
  Tell(prefix + Tollomar::Logging::EscapedUtf8(value));
}

void SetNoticeSink(std::function<void(int severity, const wxString& text)> sink) {
  Outputs::Get().SetSink(std::move(sink));
}

}  // namespace DaemonSyslog
