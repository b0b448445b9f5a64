#include "logging/DiagnosticLogGuard.h"

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/rolling/rollingfileappender.h>
#include <log4cxx/rolling/rollingpolicybase.h>
#include <log4cxx/spi/appenderattachable.h>
#include <log4cxx/writerappender.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "logging/OwnFileAppender.h"
#include "logging/RollingPattern.h"
#include "util/ServiceFiles.h"

namespace Tollomar {
namespace Logging {
namespace guard_detail {

// log4cxx's object macros name "helpers::" as seen from inside log4cxx.
namespace helpers = log4cxx::helpers;

std::string DiagnosticText(const log4cxx::LogString& text) {
  std::string out;
  log4cxx::helpers::Transcoder::encodeUTF8(text, out);
  return out;
}

// One appender behind a wall: nothing it throws gets out.
class GuardedAppender : public log4cxx::AppenderSkeleton {
 public:
  DECLARE_LOG4CXX_OBJECT(GuardedAppender)
  BEGIN_LOG4CXX_CAST_MAP()
  LOG4CXX_CAST_ENTRY(GuardedAppender)
  LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
  END_LOG4CXX_CAST_MAP()

  GuardedAppender() = default;
  GuardedAppender(log4cxx::AppenderPtr inner, Tollomar::Logging::DiagnosticReport report)
      : inner_(std::move(inner)), report_(std::move(report)) {
    setName(inner_->getName());
  }

  void close() override {
    if (!inner_) return;
    try {
      inner_->close();
    } catch (...) {
      // Closing at shut-down: nothing is left to tell.
    }
  }
  bool requiresLayout() const override { return false; }

 protected:
  void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool& pool) override {
    if (!inner_) return;
    // An appender whose file could not be opened drops lines without a
    // throw; log4cxx says so on standard error only.
    std::string cause = Unopened();
    if (cause.empty()) {
      try {
        inner_->doAppend(event, pool);
      } catch (const std::exception& e) {
        cause = e.what();
      } catch (...) {
        cause = "an unexpected error";
      }
    }
    if (cause.empty()) {
      if (failed_.exchange(false)) Tell("INFO The diagnostic log appender " + Name() + " works again.");
      return;
    }
    Failed(cause);
  }

 public:
  // Tells at once when the appender has no file open (it could not be
  // opened at its configuration): it will drop every line.
  void CheckOpened() {
    const std::string cause = Unopened();
    if (!cause.empty()) Failed(cause);
  }

 private:
  void Failed(const std::string& cause) {
    if (failed_.exchange(true)) return;
    Tell("ERROR The diagnostic log appender " + Name() + " failed: " + cause +
         "; its lines are lost until it works again.");
  }
  // Why the appender cannot write: empty unless it writes through a writer
  // and has none.
  std::string Unopened() const {
    if (auto own = log4cxx::cast<OwnFileAppender>(inner_)) return own->Unopened();
    auto writer = log4cxx::cast<log4cxx::WriterAppender>(inner_);
    if (!writer || writer->getWriter()) return std::string();
    auto file = log4cxx::cast<log4cxx::FileAppender>(inner_);
    if (!file) return "it has no output";
    return "its file cannot be opened" + FolderProblem(DiagnosticText(file->getFile()));
  }
  // " (what is wrong with the file's folder)", or empty when nothing is
  // seen. Looks only, changes nothing.
  static std::string FolderProblem(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat info;
    if (stat(folder.c_str(), &info) != 0) return " (" + folder + ": " + std::strerror(errno) + ")";
    if (!S_ISDIR(info.st_mode)) return " (" + folder + ": " + std::strerror(ENOTDIR) + ")";
    return std::string();
  }
  std::string Name() const {
    std::string name = "'" + DiagnosticText(inner_->getName()) + "'";
    if (auto own = log4cxx::cast<OwnFileAppender>(inner_)) name += " (file " + own->File() + ")";
    if (auto file = log4cxx::cast<log4cxx::FileAppender>(inner_))
      name += " (file " + DiagnosticText(file->getFile()) + ")";
    return name;
  }
  void Tell(const std::string& line) {
    try {
      if (report_) {
        report_(line);
        return;
      }
    } catch (...) {
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  log4cxx::AppenderPtr inner_;
  Tollomar::Logging::DiagnosticReport report_;
  // Told and not yet working again. Changed in append (under the
  // skeleton's lock) and by CheckOpened at guarding.
  std::atomic<bool> failed_{false};
};

const helpers::Class& GuardedAppender::getClass() const { return getStaticClass(); }

const helpers::Class& GuardedAppender::getStaticClass() {
  static ClazzGuardedAppender theClass;
  return theClass;
}

const helpers::ClassRegistration& GuardedAppender::registerClass() {
  // Never made by name from a configuration file: only the class object is
  // needed for casts.
  static helpers::ClassRegistration registration(GuardedAppender::getStaticClass);
  return registration;
}

using Wrapped = std::map<const log4cxx::Appender*, log4cxx::AppenderPtr>;

// The files the appender writes are the process's own: its file, and
// every name its rollovers can make (RollingPattern), in the pattern's
// folder; where a conversion lies in a folder's name, every folder of
// that form with what it holds.
void RegisterFiles(const log4cxx::AppenderPtr& appender) {
  Tollomar::ServiceFiles& own = Tollomar::ServiceFiles::Process();
  std::string pattern;
  // The service's own appender registers each file it opens by what it
  // opened; a name is never followed to a file that is not its own.
  if (auto mine = log4cxx::cast<OwnFileAppender>(appender)) {
    pattern = mine->RolledNames();
  } else {
    auto file = log4cxx::cast<log4cxx::FileAppender>(appender);
    if (!file) return;
    const std::string active = DiagnosticText(file->getFile());
    if (!active.empty()) own.AddFile(wxString(active.c_str(), wxConvFile));
    auto rolling = log4cxx::cast<log4cxx::rolling::RollingFileAppender>(appender);
    if (!rolling) return;
    // Not through log4cxx's cast: the base's cast map does not name itself.
    auto policy = std::dynamic_pointer_cast<log4cxx::rolling::RollingPolicyBase>(rolling->getRollingPolicy());
    if (!policy) return;
    pattern = DiagnosticText(policy->getFileNamePattern());
  }
  if (pattern.empty()) return;
  const RollingPattern rolled = RollingPatternOf(pattern);
  if (rolled.folder.empty()) return;
  if (rolled.inFolderName) {
    own.AddFoldersMatching(rolled.folder, rolled.name);
    return;
  }
  own.AddNamesMatching(rolled.folder, rolled.name);
  // The same names compressed (log4cxx writes the copy first and then
  // compresses it when the pattern ends so; an operator's compression
  // beside them), and uncompressed.
  for (const char* suffix : {".gz", ".zip"}) {
    Tollomar::NamePattern compressed = rolled.name;
    own.AddNamesMatching(rolled.folder, compressed.Literal(suffix));
  }
  if (!rolled.uncompressed.empty()) own.AddNamesMatching(rolled.folder, rolled.uncompressed);
}

void GuardAppendersOf(log4cxx::spi::AppenderAttachable& holder,
                      const Tollomar::Logging::DiagnosticReport& report, Wrapped* wrapped) {
  for (const log4cxx::AppenderPtr& appender : holder.getAllAppenders()) {
    if (!appender || log4cxx::cast<GuardedAppender>(appender)) continue;
    // The appenders behind it are called from its own thread (AsyncAppender).
    if (auto inner = log4cxx::cast<log4cxx::spi::AppenderAttachable>(appender))
      GuardAppendersOf(*inner, report, wrapped);
    RegisterFiles(appender);
    log4cxx::AppenderPtr& guard = (*wrapped)[appender.get()];
    if (!guard) {
      auto made = std::make_shared<GuardedAppender>(appender, report);
      made->CheckOpened();
      guard = made;
    }
    holder.removeAppender(appender);
    holder.addAppender(guard);
  }
}

}  // namespace guard_detail

using guard_detail::GuardAppendersOf;
using guard_detail::Wrapped;

void GuardDiagnosticLog(DiagnosticReport report) {
  Wrapped wrapped;
  log4cxx::LoggerPtr root = log4cxx::LogManager::getRootLogger();
  if (root) GuardAppendersOf(*root, report, &wrapped);
  for (const log4cxx::LoggerPtr& logger : log4cxx::LogManager::getCurrentLoggers())
    if (logger) GuardAppendersOf(*logger, report, &wrapped);
}

}  // namespace Logging
}  // namespace Tollomar
