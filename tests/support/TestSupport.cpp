/*
 * Captures log events through an appender on the root logger, and guards tests against a FIFO open
 * that would block for good. Both objects work by lifetime: the constructor installs the appender
 * or starts the timer thread, and the destructor undoes it.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <log4cxx/spi/loggingevent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace toltest {

class LogCapture::Appender : public log4cxx::AppenderSkeleton {
 public:
  void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
    // Events may come from several threads while a test reads the entries.
    std::lock_guard<std::mutex> lock(mu_);
    Entry e;
    e.level = event->getLevel()->toString();
    e.logger = event->getLoggerName();
    e.message = event->getMessage();
    entries_.push_back(e);
  }
  void close() override {}
  bool requiresLayout() const override { return false; }

  std::vector<Entry> snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

LogCapture::LogCapture() : appender_(std::make_shared<Appender>()) {
  log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
  // Must be read before the level is lowered, as the destructor puts it back.
  previous_level_ = root->getLevel();
  root->setLevel(log4cxx::Level::getAll());
  root->addAppender(appender_);
}

LogCapture::~LogCapture() {
  log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
  root->removeAppender(appender_);
  root->setLevel(previous_level_);
}

std::vector<LogCapture::Entry> LogCapture::entries() const { return appender_->snapshot(); }

bool LogCapture::contains(const std::string& text, const std::string& level) const {
  for (const Entry& e : appender_->snapshot()) {
    if (!level.empty() && e.level != level) continue;
    if (e.message.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string LogCapture::all() const {
  std::string out;
  for (const Entry& e : appender_->snapshot()) out += e.level + " " + e.logger + " " + e.message + "\n";
  return out;
}

FifoWithDeadline::FifoWithDeadline(const std::string& path, std::chrono::seconds after)
    : made_(mkfifo(path.c_str(), 0600) == 0) {
  // mkfifo also fails when the path exists; then no thread runs and made() is false.
  if (!made_) return;
  thread_ = std::thread([this, path, after] {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns false only when the time ran out with ending_ still unset. On Linux, O_RDWR
    // opens both ends of a FIFO without waiting, which releases a blocked reader or writer.
    if (!done_.wait_for(lock, after, [this] { return ending_; }))
      fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  });
}

FifoWithDeadline::~FifoWithDeadline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  done_.notify_all();
  // Joined before fd_ is read, since the thread may be setting it.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
}

}  // namespace toltest
