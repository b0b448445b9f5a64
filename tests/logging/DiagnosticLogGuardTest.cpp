// The diagnostic log never throws into the service: an appender on a full
// disk, also one behind an AsyncAppender's own thread, is told once and
// again when it works, and the logging call returns. The files it writes
// are the service's.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/asyncappender.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/helpers/exception.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/rolling/fixedwindowrollingpolicy.h>
#include <log4cxx/rolling/rollingfileappender.h>
#include <log4cxx/rolling/sizebasedtriggeringpolicy.h>
#include <log4cxx/rolling/timebasedrollingpolicy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "logging/DiagnosticLogGuard.h"
#include "support/TestSupport.h"
#include "util/ServiceFiles.h"
#include "util/UniqueFd.h"

namespace {

// An appender that throws as a file appender does on a failing disk while
// `failing` is set.
class SwitchedAppender : public log4cxx::AppenderSkeleton {
 public:
  std::atomic<bool> failing{true};
  std::atomic<int> written{0};
  void close() override {}
  bool requiresLayout() const override { return false; }

 protected:
  void append(const log4cxx::spi::LoggingEventPtr&, log4cxx::helpers::Pool&) override {
    if (failing) throw log4cxx::helpers::IOException(EIO);
    ++written;
  }
};

struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
};

}  // namespace

TEST(DiagnosticLogGuard, AFailingAppenderIsToldOnceAndAgainWhenItWorks) {
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tollomar.GuardTest.Switched");
  logger->setAdditivity(false);
  logger->setLevel(log4cxx::Level::getInfo());
  auto appender = std::make_shared<SwitchedAppender>();
  appender->setName(LOG4CXX_STR("switched"));
  logger->addAppender(appender);
  Lines told;
  Tollomar::Logging::GuardDiagnosticLog([&](const std::string& line) { told.Add(line); });
  // A second guard leaves the wrapped appender as it is.
  Tollomar::Logging::GuardDiagnosticLog([&](const std::string& line) { told.Add("second guard: " + line); });

  for (int n = 0; n < 3; ++n) EXPECT_NO_THROW(LOG4CXX_ERROR(logger, "lost " << n));
  appender->failing = false;
  for (int n = 0; n < 2; ++n) EXPECT_NO_THROW(LOG4CXX_ERROR(logger, "kept " << n));
  EXPECT_EQ(2, appender->written.load());
  const std::vector<std::string> lines = told.Get();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(0u, lines[0].find("ERROR The diagnostic log appender 'switched' failed: ")) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find("; its lines are lost until it works again.")) << lines[0];
  EXPECT_EQ("INFO The diagnostic log appender 'switched' works again.", lines[1]);
  logger->removeAllAppenders();
}

TEST(DiagnosticLogGuard, AFullDiskBehindAnAsyncAppenderEndsNothing) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the async appender hands its events between threads by reference counts in log4cxx's own "
                  "code, which ThreadSanitizer cannot see";
#endif
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tollomar.GuardTest.Async");
  logger->setAdditivity(false);
  logger->setLevel(log4cxx::Level::getInfo());
  auto file = std::make_shared<log4cxx::FileAppender>(
      std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%m%n")), LOG4CXX_STR("/dev/full"), true);
  file->setName(LOG4CXX_STR("full"));
  auto async = std::make_shared<log4cxx::AsyncAppender>();
  async->setName(LOG4CXX_STR("async"));
  async->addAppender(file);
  logger->addAppender(async);
  Lines told;
  Tollomar::Logging::GuardDiagnosticLog([&](const std::string& line) { told.Add(line); });

  for (int n = 0; n < 20; ++n) EXPECT_NO_THROW(LOG4CXX_ERROR(logger, "lost " << n));
  // The async appender's thread writes; without the guard it would end the
  // process there.
  ASSERT_TRUE(toltest::WaitFor([&] { return !told.Get().empty(); }, std::chrono::seconds(30)));
  logger->removeAllAppenders();
  async->close();
  const std::vector<std::string> lines = told.Get();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(
      "ERROR The diagnostic log appender 'full' (file /dev/full) failed: IO Exception : status code = 28(No "
      "space "
      "left on device); its lines are lost until it works again.",
      lines[0]);
}

// log4cxx keeps a file appender whose file it could not open and drops its
// lines without a throw: the guard tells that when it wraps the appender,
// once, whatever is logged afterwards.
TEST(DiagnosticLogGuard, AnAppenderWhoseFileCouldNotBeOpenedIsToldOnceAtOnce) {
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tollomar.GuardTest.Unopened");
  logger->setAdditivity(false);
  logger->setLevel(log4cxx::Level::getInfo());
  auto file = std::make_shared<log4cxx::FileAppender>(
      std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%m%n")), LOG4CXX_STR("/dev/full/diag.log"), true);
  file->setName(LOG4CXX_STR("unopened"));
  logger->addAppender(file);
  Lines told;
  Tollomar::Logging::GuardDiagnosticLog([&](const std::string& line) { told.Add(line); });
  const std::string line =
      "ERROR The diagnostic log appender 'unopened' (file /dev/full/diag.log) failed: its file cannot be "
      "opened "
      "(/dev/full: Not a directory); its lines are lost until it works again.";
  EXPECT_EQ(std::vector<std::string>{line}, told.Get());
  for (int n = 0; n < 3; ++n) EXPECT_NO_THROW(LOG4CXX_ERROR(logger, "lost " << n));
  EXPECT_EQ(std::vector<std::string>{line}, told.Get());
  logger->removeAllAppenders();
}

// The files a rolling appender writes are the service's once guarded,
// wherever its settings put them: the active file and every copy its
// rollovers make (by name and by any hard link to them), never a file of
// another name beside them.
TEST(DiagnosticLogGuard, ARollingAppendersFilesAreTheServicesWhereverTheyLie) {
  toltest::TempDir dir("tol-diagroll");
  const std::string diag = dir.file("diag");
  const std::string client = dir.file("client");
  ASSERT_EQ(0, mkdir(diag.c_str(), 0700));
  ASSERT_EQ(0, mkdir(client.c_str(), 0755));
  log4cxx::helpers::Pool pool;
  auto policy = std::make_shared<log4cxx::rolling::TimeBasedRollingPolicy>();
  LOG4CXX_DECODE_CHAR(pattern, diag + "/tollomar.%d{yyyy-MM-dd-HH-mm-ss}.log");
  LOG4CXX_DECODE_CHAR(active, diag + "/tollomar.log");
  policy->setFileNamePattern(pattern);
  auto appender = std::make_shared<log4cxx::rolling::RollingFileAppender>();
  appender->setName(LOG4CXX_STR("rolling"));
  appender->setLayout(std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%m%n")));
  appender->setFile(active);
  appender->setRollingPolicy(policy);
  appender->activateOptions(pool);
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tollomar.GuardTest.Rolling");
  logger->setAdditivity(false);
  logger->setLevel(log4cxx::Level::getInfo());
  logger->addAppender(appender);
  Tollomar::Logging::GuardDiagnosticLog([](const std::string&) {});

  // Lines until a rollover made a copy (rolling every second).
  const auto rolled = [&] {
    std::string found;
    DIR* listing = opendir(diag.c_str());
    while (const dirent* entry = listing != nullptr ? readdir(listing) : nullptr) {
      const std::string name = entry->d_name;
      if (name != "tollomar.log" && name.rfind("tollomar.", 0) == 0) found = name;
    }
    if (listing != nullptr) closedir(listing);
    return found;
  };
  ASSERT_TRUE(toltest::WaitFor(
      [&] {
        LOG4CXX_INFO(logger, "a line");
        return !rolled().empty();
      },
      std::chrono::seconds(30)));
  const std::string copy = rolled();
  ASSERT_FALSE(copy.empty());
  toltest::WriteFile(diag + "/notes.txt", "not the log's");
  // A copy of a name the pattern makes, made by another file than the
  // active one (a compressed copy, say).
  toltest::WriteFile(diag + "/tollomar.2024-01-01-00-00-00.log.gz", "compressed");
  ASSERT_EQ(0, link((diag + "/" + copy).c_str(), (client + "/copy.pdf").c_str()));
  ASSERT_EQ(0, link((diag + "/tollomar.log").c_str(), (client + "/active.pdf").c_str()));
  toltest::WriteFile(client + "/doc.pdf", "a document");

  const Tollomar::UniqueFd diagFd(open(diag.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const Tollomar::UniqueFd clientFd(open(client.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  using Tollomar::NamedOpen;
  const struct {
    int folder;
    std::string name;
    NamedOpen expected;
  } cases[] = {
      {diagFd.get(), "tollomar.log", NamedOpen::Own}, {diagFd.get(), copy, NamedOpen::Own},
      {diagFd.get(), "tollomar.2024-01-01-00-00-00.log.gz", NamedOpen::Own},
      {clientFd.get(), "copy.pdf", NamedOpen::Own},   {clientFd.get(), "active.pdf", NamedOpen::Own},
      {diagFd.get(), "notes.txt", NamedOpen::Opened}, {clientFd.get(), "doc.pdf", NamedOpen::Opened},
  };
  const Tollomar::ServiceFiles none;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NamedOpen result = NamedOpen::Failed;
    const Tollomar::UniqueFd opened = Tollomar::OpenForReading(c.folder, c.name, none, &result);
    EXPECT_EQ(c.expected, result);
  }
  logger->removeAllAppenders();
}

namespace {

// The first entry of `folder` that `wanted` takes, "" for none.
std::string EntryOf(const std::string& folder, const std::function<bool(const std::string&)>& wanted) {
  std::string found;
  DIR* listing = opendir(folder.c_str());
  while (const dirent* entry = listing != nullptr ? readdir(listing) : nullptr)
    if (found.empty() && wanted(entry->d_name)) found = entry->d_name;
  if (listing != nullptr) closedir(listing);
  return found;
}

}  // namespace

// Rollovers that make folders only after the guard: a folder named by the
// pattern for each second (no active file of its own), and the folder of
// the rolled copies, not there at the start. What they hold is the
// service's, by name and by hard link; a folder of another name beside
// them is not.
TEST(DiagnosticLogGuard, FoldersARolloverMakesLaterAreTheServices) {
  struct RollCase {
    const char* name;
    std::function<log4cxx::rolling::RollingPolicyPtr(const std::string& diag)> policy;
    bool activeFile;
    // A file below diag that the appender made after the guard, once there
    // ("" until then); at the guard there was the folder `first` and the
    // active file of inode `active`.
    std::function<std::string(const std::string& diag, const std::string& first, ino_t active)> rolled;
  };
  const auto timeFolders = [](const std::string& diag) {
    auto policy = std::make_shared<log4cxx::rolling::TimeBasedRollingPolicy>();
    LOG4CXX_DECODE_CHAR(pattern, diag + "/old-%d{yyyy-MM-dd-HH-mm-ss}/tollomar.log");
    policy->setFileNamePattern(pattern);
    return log4cxx::rolling::RollingPolicyPtr(policy);
  };
  const auto laterFolder = [](const std::string& diag) {
    auto policy = std::make_shared<log4cxx::rolling::TimeBasedRollingPolicy>();
    LOG4CXX_DECODE_CHAR(pattern, diag + "/archive/tollomar.%d{yyyy-MM-dd-HH-mm-ss}.log");
    policy->setFileNamePattern(pattern);
    return log4cxx::rolling::RollingPolicyPtr(policy);
  };
  const RollCase cases[] = {
      {"a folder for each second", timeFolders, false,
       [](const std::string& diag, const std::string& first, ino_t) {
         const std::string later = EntryOf(diag, [&](const std::string& name) {
           return name.rfind("old-", 0) == 0 && name != first && toltest::PathExists(diag + "/" + name + "/tollomar.log");
         });
         return later.empty() ? later : later + "/tollomar.log";
       }},
      {"a folder not there at the start", laterFolder, true,
       [](const std::string& diag, const std::string&, ino_t active) {
         // Not the first copy: that is the file active at the guard.
         const std::string copy = EntryOf(diag + "/archive", [&](const std::string& name) {
           struct stat info {};
           return name.rfind("tollomar.", 0) == 0 && stat((diag + "/archive/" + name).c_str(), &info) == 0 &&
                  info.st_ino != active;
         });
         return copy.empty() ? copy : "archive/" + copy;
       }},
  };
  for (const RollCase& c : cases) {
    SCOPED_TRACE(c.name);
    toltest::TempDir dir("tol-diagfolders");
    const std::string diag = dir.file("diag");
    const std::string client = dir.file("client");
    ASSERT_EQ(0, mkdir(diag.c_str(), 0700));
    ASSERT_EQ(0, mkdir(client.c_str(), 0755));
    log4cxx::helpers::Pool pool;
    auto appender = std::make_shared<log4cxx::rolling::RollingFileAppender>();
    appender->setName(LOG4CXX_STR("rolling"));
    appender->setLayout(std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%m%n")));
    if (c.activeFile) {
      LOG4CXX_DECODE_CHAR(active, diag + "/tollomar.log");
      appender->setFile(active);
    }
    appender->setRollingPolicy(c.policy(diag));
    appender->activateOptions(pool);
    log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tollomar.GuardTest.Folders");
    logger->setAdditivity(false);
    logger->setLevel(log4cxx::Level::getInfo());
    logger->addAppender(appender);
    const std::string first = EntryOf(diag, [](const std::string& name) { return name.rfind("old-", 0) == 0; });
    struct stat active {};
    stat((diag + "/tollomar.log").c_str(), &active);
    Tollomar::Logging::GuardDiagnosticLog([](const std::string&) {});
    std::string copy;
    EXPECT_TRUE(toltest::WaitFor(
        [&] {
          LOG4CXX_INFO(logger, "a line of the diagnostic log");
          copy = c.rolled(diag, first, active.st_ino);
          return !copy.empty();
        },
        std::chrono::seconds(30)));
    logger->removeAllAppenders();
    if (copy.empty()) continue;
    ASSERT_EQ(0, link((diag + "/" + copy).c_str(), (client + "/copy.pdf").c_str()));
    ASSERT_EQ(0, mkdir((diag + "/other-1").c_str(), 0755));
    toltest::WriteFile(diag + "/other-1/doc.pdf", "a document");
    toltest::WriteFile(client + "/doc.pdf", "a document");

    const Tollomar::UniqueFd diagFd(open(diag.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Tollomar::UniqueFd clientFd(open(client.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    using Tollomar::NamedOpen;
    const struct {
      int folder;
      std::string name;
      NamedOpen expected;
    } entries[] = {
        {diagFd.get(), copy, NamedOpen::Own},
        {clientFd.get(), "copy.pdf", NamedOpen::Own},
        {diagFd.get(), "other-1/doc.pdf", NamedOpen::Opened},
        {clientFd.get(), "doc.pdf", NamedOpen::Opened},
    };
    const Tollomar::ServiceFiles none;
    for (const auto& e : entries) {
      SCOPED_TRACE(e.name);
      NamedOpen result = NamedOpen::Failed;
      const Tollomar::UniqueFd opened = Tollomar::OpenBelowForReading(e.folder, e.name, none, &result);
      EXPECT_EQ(e.expected, result);
    }
  }
}

namespace {

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = opendir(folder.c_str());
  while (const dirent* entry = listing != nullptr ? readdir(listing) : nullptr)
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  if (listing != nullptr) closedir(listing);
  return names;
}

}  // namespace

// Patterns that begin with a conversion, relative to the working folder: a
// time-based one whose active file is named by the pattern itself, and an
// index that a size-based rollover counts up. The files rolled after the
// guard (by name and by a hard link) are the service's; beside them a
// file of another form, even one that begins as the pattern's do, is not.
TEST(DiagnosticLogGuard, FilesOfAPatternBeginningWithAConversionAreTheServices) {
  struct PatternCase {
    const char* name;
    std::function<void(log4cxx::rolling::RollingFileAppender&)> configure;
    // A file rolled after the guard, once there ("" until then).
    std::function<std::string(const std::string& diag, const std::set<std::string>& atGuard)> later;
    std::vector<std::string> others;
  };
  const PatternCase cases[] = {
      {"date first",
       [](log4cxx::rolling::RollingFileAppender& appender) {
         auto policy = std::make_shared<log4cxx::rolling::TimeBasedRollingPolicy>();
         policy->setFileNamePattern(LOG4CXX_STR("%d{yyyy-MM-dd-HH-mm-ss}.log"));
         appender.setRollingPolicy(policy);
       },
       [](const std::string& diag, const std::set<std::string>& atGuard) {
         // Not the newest: it may still be written.
         std::set<std::string> made;
         for (const std::string& name : NamesIn(diag))
           if (atGuard.count(name) == 0 && name.size() == std::string("2024-01-01-00-00-00.log").size())
             made.insert(name);
         return made.size() >= 2 ? *made.begin() : std::string();
       },
       {"2024-01-01.log", "notes.log", "2024-01-01-00-00-00.pdf"}},
      {"index first",
       [](log4cxx::rolling::RollingFileAppender& appender) {
         auto policy = std::make_shared<log4cxx::rolling::FixedWindowRollingPolicy>();
         // log4cxx 1.0 frees this policy's private part with the size of its
         // base's, which the address sanitizer stops on: kept until the end.
         static std::vector<log4cxx::rolling::RollingPolicyPtr>* const kept =
             new std::vector<log4cxx::rolling::RollingPolicyPtr>();
         kept->push_back(policy);
         policy->setFileNamePattern(LOG4CXX_STR("%i-diag.log"));
         policy->setMinIndex(1);
         policy->setMaxIndex(3);
         auto trigger = std::make_shared<log4cxx::rolling::SizeBasedTriggeringPolicy>();
         trigger->setMaxFileSize(256);
         appender.setFile(LOG4CXX_STR("diag.log"));
         appender.setRollingPolicy(policy);
         appender.setTriggeringPolicy(trigger);
       },
       // "1-diag.log" is a file made after the guard once the file active
       // then was rolled on to "2-diag.log".
       [](const std::string& diag, const std::set<std::string>&) {
         return toltest::PathExists(diag + "/2-diag.log") ? std::string("1-diag.log") : std::string();
       },
       {"x-diag.log", "1-diag.log.txt", "notes.log"}},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.name);
    toltest::TempDir dir("tol-diagpattern");
    const std::string diag = dir.file("diag");
    const std::string client = dir.file("client");
    ASSERT_EQ(0, mkdir(diag.c_str(), 0700));
    ASSERT_EQ(0, mkdir(client.c_str(), 0755));
    char* before = getcwd(nullptr, 0);
    ASSERT_NE(nullptr, before);
    const std::shared_ptr<void> back(nullptr, [&](void*) {
      EXPECT_EQ(0, chdir(before));
      free(before);
    });
    ASSERT_EQ(0, chdir(diag.c_str()));
    log4cxx::helpers::Pool pool;
    auto appender = std::make_shared<log4cxx::rolling::RollingFileAppender>();
    appender->setName(LOG4CXX_STR("rolling"));
    appender->setLayout(std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%m%n")));
    c.configure(*appender);
    appender->activateOptions(pool);
    log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Tollomar.GuardTest.Pattern");
    logger->setAdditivity(false);
    logger->setLevel(log4cxx::Level::getInfo());
    logger->addAppender(appender);
    const std::vector<std::string> listed = NamesIn(diag);
    const std::set<std::string> atGuard(listed.begin(), listed.end());
    Tollomar::Logging::GuardDiagnosticLog([](const std::string&) {});
    std::string later;
    EXPECT_TRUE(toltest::WaitFor(
        [&] {
          LOG4CXX_INFO(logger, "a line of the diagnostic log, long enough to fill a small file soon");
          later = c.later(diag, atGuard);
          return !later.empty();
        },
        std::chrono::seconds(30)));
    logger->removeAllAppenders();
    if (later.empty()) continue;
    ASSERT_EQ(0, link((diag + "/" + later).c_str(), (client + "/copy.pdf").c_str()));
    for (const std::string& other : c.others) toltest::WriteFile(diag + "/" + other, "a document");
    toltest::WriteFile(client + "/doc.pdf", "a document");

    const Tollomar::UniqueFd diagFd(open(diag.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Tollomar::UniqueFd clientFd(open(client.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    using Tollomar::NamedOpen;
    std::vector<std::pair<int, std::string>> own = {{diagFd.get(), later}, {clientFd.get(), "copy.pdf"}};
    std::vector<std::pair<int, std::string>> notOwn = {{clientFd.get(), "doc.pdf"}};
    for (const std::string& other : c.others) notOwn.emplace_back(diagFd.get(), other);
    const Tollomar::ServiceFiles none;
    for (const auto& entries : {std::make_pair(own, NamedOpen::Own), std::make_pair(notOwn, NamedOpen::Opened)})
      for (const auto& e : entries.first) {
        SCOPED_TRACE(e.second);
        NamedOpen result = NamedOpen::Failed;
        const Tollomar::UniqueFd opened = Tollomar::OpenForReading(e.first, e.second, none, &result);
        EXPECT_EQ(entries.second, result);
      }
  }
}
