// The service's own files dropped into the hot folder under other names
// (hard links to the configuration, the key, the work folder's locks, the
// input claim, an earlier diagnostic log, a file of the state folder, the
// event-log database its connection holds locked and its journal) or in a
// bind mount of one of its folders: none is opened, signed,
// moved or set aside, and each is told once, as what it is, however many
// passes find it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "HotFolderTestSupport.h"
#include "ostrelapi/core/CXMLPasswordCoder.h"
#include "support/BindMount.h"
#include "support/MissingSoftware.h"
#include "support/OdbcSetup.h"
#include "util/OdbcConnection.h"

using namespace hotfolder;

namespace {

using List = std::vector<std::string>;

class HotFolderOwnFiles : public HotFolderTest {};

// The claim of the input folder `root` in the claims folder the tests use:
// named after the folder's identity.
std::string ClaimOf(const std::string& root) {
  struct stat folder {};
  if (stat(root.c_str(), &folder) != 0) return std::string();
  return std::string(std::getenv("TOLLOMAR_CLAIMS_DIR")) + "/" + std::to_string(folder.st_dev) + "-" +
         std::to_string(folder.st_ino) + ".claim";
}

TEST_F(HotFolderOwnFiles, AreToldOnceAsTheServicesAndNeverTaken) {
  ASSERT_TRUE(Start(nullptr, [](ScriptedFilestore& e) { e.script = Road(Outcome::Detached); }));
  mkdir(home.file("log").c_str(), 0700);
  toltest::WriteFile(home.file("log/tollomar-2024-01-01.log"), "an earlier day\n");
  mkdir(home.file("state").c_str(), 0700);
  toltest::WriteFile(home.file("state/remote.rec"), "record\n");
  // The event-log database as its connection names it, keeping its
  // rollback journal between transactions, and locked as SQLite locks it
  // in a transaction.
  const std::string missing = toltest::OdbcSetup::DriverMissing(toltest::OdbcSetup::kSqliteDriver);
  if (!missing.empty()) TOL_SKIP_MISSING_SOFTWARE(missing);
  toltest::OdbcSetup::Get().AddDataSource(
      "tol-own-events", toltest::OdbcSetup::kSqliteDriver,
      {{"Database", "file:" + home.file("events.db") + "?mode=rwc"}, {"JournalMode", "PERSIST"}});
  std::unique_ptr<Tollomar::Odbc::Session> eventLog = Tollomar::Odbc::Session::Open(
      Tollomar::Odbc::Source{"tol-own-events", "", ""}, Tollomar::Odbc::Limits(),
      ostrelapi::core::StopToken::Never());
  eventLog->Run([](Tollomar::Odbc::Call& call) {
    for (const char* sql : {"CREATE TABLE log (x INTEGER)", "INSERT INTO log VALUES (1)"})
      call.Execute(Tollomar::Odbc::SqlStatement(sql));
  });
  ASSERT_TRUE(toltest::PathExists(home.file("events.db-journal")));
  const Tollomar::UniqueFd database(open(home.file("events.db").c_str(), O_RDWR | O_CLOEXEC));
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(0, fcntl(database.get(), F_SETLK, &whole));

  std::map<std::string, std::string> links = {
      {"config.pdf", home.file("config.xml")},
      {"work.lock", home.file("tmp/Tollomar/test/.work.lock")},
      {"instance.lock", home.file("tmp/Tollomar/test/.tollomard.lock")},
      {"earlier.log", home.file("log/tollomar-2024-01-01.log")},
      {"state.txt", home.file("state/remote.rec")},
      {"events.txt", home.file("events.db")},
      {"journal.txt", home.file("events.db-journal")},
  };
  const std::string key = S(ostrelapi::core::CXMLPasswordCoder().GetKeyFilePath());
  if (toltest::PathExists(key)) links["key.txt"] = key;
  links["claim.txt"] = ClaimOf(In(""));
  // Their content as it was (the locked database is never read here:
  // the test's own close would drop its lock).
  const auto content = [](const std::string& path) {
    return path.find("events.db") == std::string::npos ? toltest::ReadFile(path) : std::string();
  };
  List before;
  for (const auto& l : links) {
    ASSERT_TRUE(toltest::PathExists(l.second)) << l.second;
    ASSERT_EQ(0, link(l.second.c_str(), In(l.first).c_str())) << l.first;
    Age(In(l.first));
    before.push_back(content(l.second));
  }
  Put(In("doc.txt"), "a document\n");
  Age(In("doc.txt"));
  // The state folder shown inside the input folder, where the test may
  // mount it: what the scan finds there is the service's too.
  mkdir(In("state-view").c_str(), 0755);
  const toltest::BindMount view(home.file("state"), In("state-view"));

  for (int pass = 0; pass < 3; ++pass) Pass();

  EXPECT_EQ((List{"doc.txt", "doc.txt.p7s"}), Files("out"));
  EXPECT_EQ(List{}, Files("err"));
  EXPECT_EQ(0, events.Count(10166));
  // Through the mount: every file of the state folder (the service's own
  // record among them).
  const List viewed = view.ok() ? enginetest::FilesBelow(home.file("state")) : List();
  EXPECT_EQ(static_cast<int>(links.size() + viewed.size()), events.Count(OWN_FILE));
  for (const std::string& file : viewed) {
    SCOPED_TRACE(file);
    int told = 0;
    for (const Event& e : events.Of(OWN_FILE)) told += e.file == In("state-view/" + file) ? 1 : 0;
    EXPECT_EQ(1, told);
  }
  size_t i = 0;
  for (const auto& l : links) {
    SCOPED_TRACE(l.first);
    int told = 0;
    for (const Event& e : events.Of(OWN_FILE)) told += e.file == In(l.first) ? 1 : 0;
    EXPECT_EQ(1, told);
    EXPECT_TRUE(toltest::PathExists(In(l.first)));
    EXPECT_EQ(before[i++], content(l.second));
  }
  // The own name of one of them goes (an earlier log cleaned up) while its
  // link lies in the input folder: still kept out, not told again.
  const int told = events.Count(OWN_FILE);
  ASSERT_EQ(0, unlink(home.file("log/tollomar-2024-01-01.log").c_str()));
  for (int pass = 0; pass < 2; ++pass) Pass();
  EXPECT_EQ((List{"doc.txt", "doc.txt.p7s"}), Files("out"));
  EXPECT_EQ(List{}, Files("err"));
  EXPECT_TRUE(toltest::PathExists(In("earlier.log")));
  EXPECT_EQ(told, events.Count(OWN_FILE));
  // The process's lock on the database outlived every pass.
  const Tollomar::UniqueFd probe(open(home.file("events.db").c_str(), O_RDONLY | O_CLOEXEC));
  struct flock test {};
  test.l_type = F_WRLCK;
  test.l_whence = SEEK_SET;
  ASSERT_EQ(0, fcntl(probe.get(), F_OFD_GETLK, &test));
  EXPECT_NE(F_UNLCK, test.l_type);
}

}  // namespace

namespace {

// Lines of `text` that name `file` and say it is one of the service's own.
int ToldOwn(const std::string& text, const std::string& file) {
  int told = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    told += line.find(file + " ") != std::string::npos &&
            line.find("one of the Tollomar's own files") != std::string::npos;
  return told;
}

}  // namespace

// The diagnostic log's settings roll its file every second into a folder
// of its own (one below the input folder ends the start: see
// FolderLayoutTest): no rolled copy, by a hard link beside the documents,
// is signed, backed up, moved or set aside; the hard link is told once,
// and a document beside it is signed.
TEST(HotFolderDaemonOwnFiles, RolledDiagnosticLogCopiesAreNeverTaken) {
  DaemonHome home("tol-hfdiag");
  const std::string diag = home.path() + "/diag";
  ASSERT_EQ(0, mkdir(diag.c_str(), 0700));
  toltest::WriteFile(home.path() + "/log4cxx.properties",
                     "log4j.rootLogger=DEBUG, file\n"
                     "log4j.appender.file=org.apache.log4j.rolling.RollingFileAppender\n"
                     "log4j.appender.file.rollingPolicy=org.apache.log4j.rolling.TimeBasedRollingPolicy\n"
                     "log4j.appender.file.rollingPolicy.FileNamePattern=" +
                         diag +
                         "/tollomar.%d{yyyy-MM-dd-HH-mm-ss}.log\n"
                         "log4j.appender.file.File=" +
                         diag +
                         "/tollomar.log\n"
                         "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
                         "log4j.appender.file.layout.ConversionPattern=%p %c - %m%n\n");
  home.Configure();
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr() << home.Stdout();
  std::string copy;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const std::string& name : enginetest::FilesBelow(diag))
          if (name != "tollomar.log" && name.rfind("tollomar.", 0) == 0) copy = name;
        return !copy.empty();
      },
      std::chrono::seconds(60)))
      << home.Stdout();
  const std::string copyContent = toltest::ReadFile(diag + "/" + copy);
  ASSERT_EQ(0, link((diag + "/" + copy).c_str(), home.In("copy.txt").c_str()));
  Age(home.In("copy.txt"));
  Put(home.In("doc.txt"), "a document\n");
  Age(home.In("doc.txt"));
  ASSERT_TRUE(WaitFor([&] { return toltest::PathExists(home.Out("doc.txt.p7s")); }, std::chrono::seconds(60)))
      << home.Stdout();
  ASSERT_TRUE(WaitFor([&] { return ToldOwn(home.Stdout(), home.In("copy.txt")) > 0; }, std::chrono::seconds(60)))
      << home.Stdout();
  // More passes over both.
  Put(home.In("later.txt"), "a later document\n");
  Age(home.In("later.txt"));
  ASSERT_TRUE(WaitFor([&] { return toltest::PathExists(home.Out("later.txt.p7s")); }, std::chrono::seconds(60)))
      << home.Stdout();
  EXPECT_TRUE(home.Stop()) << home.Stderr();

  EXPECT_EQ(1, ToldOwn(home.Stdout(), home.In("copy.txt"))) << home.Stdout();
  EXPECT_EQ(copyContent, toltest::ReadFile(home.In("copy.txt")));
  EXPECT_EQ(copyContent, toltest::ReadFile(diag + "/" + copy));
  for (const char* tree : {"out", "error", "backup"}) {
    SCOPED_TRACE(tree);
    for (const std::string& file : enginetest::FilesBelow(home.path() + "/" + tree)) {
      EXPECT_EQ(std::string::npos, file.find("tollomar.")) << file;
      EXPECT_EQ(std::string::npos, file.find("copy.txt")) << file;
    }
  }
}

// The files the daemon's process writes beside any engine, dropped into the
// hot folder as hard links: the syslog file, and the diagnostic log's
// rolled files of patterns that begin with a conversion, relative to the
// working folder (a time-based one that names its active file too, and a
// size-based index), those of the run before a restart included. None is
// signed, backed up, moved or set aside; each is told once; a document
// beside them is signed.
TEST(HotFolderDaemonOwnFiles, TheSyslogFileAndRolledLogsOfEveryRunAreNeverTaken) {
  DaemonHome home("tol-hfprocess");
  const std::string diag = home.path() + "/diag";
  ASSERT_EQ(0, mkdir(diag.c_str(), 0700));
  toltest::WriteFile(home.path() + "/log4cxx.properties",
                     "log4j.rootLogger=DEBUG, dated, sized\n"
                     "log4j.appender.dated=org.apache.log4j.rolling.RollingFileAppender\n"
                     "log4j.appender.dated.rollingPolicy=org.apache.log4j.rolling.TimeBasedRollingPolicy\n"
                     "log4j.appender.dated.rollingPolicy.FileNamePattern=%d{yyyy-MM-dd-HH-mm-ss}.log\n"
                     "log4j.appender.dated.layout=org.apache.log4j.PatternLayout\n"
                     "log4j.appender.dated.layout.ConversionPattern=%p %c - %m%n\n"
                     "log4j.appender.sized=org.apache.log4j.rolling.RollingFileAppender\n"
                     "log4j.appender.sized.File=diag.log\n"
                     "log4j.appender.sized.rollingPolicy=org.apache.log4j.rolling.FixedWindowRollingPolicy\n"
                     "log4j.appender.sized.rollingPolicy.FileNamePattern=%i-diag.log\n"
                     "log4j.appender.sized.rollingPolicy.MinIndex=1\n"
                     "log4j.appender.sized.rollingPolicy.MaxIndex=3\n"
                     "log4j.appender.sized.triggeringPolicy=org.apache.log4j.rolling.SizeBasedTriggeringPolicy\n"
                     "log4j.appender.sized.triggeringPolicy.MaxFileSize=1024\n"
                     "log4j.appender.sized.layout=org.apache.log4j.PatternLayout\n"
                     "log4j.appender.sized.layout.ConversionPattern=%p %c - %m%n\n");
  home.workdir = diag;
  // log4cxx 1.0 frees a fixed-window policy's private part with the size
  // of its base's: the address sanitizer of a test build would end the
  // daemon on it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  home.environment.push_back("ASAN_OPTIONS=" + (asan != nullptr ? std::string(asan) + ":" : std::string()) +
                             "new_delete_type_mismatch=0");
  home.Configure();
  const auto dated = [&] {
    List found;
    for (const std::string& name : enginetest::FilesBelow(diag))
      if (name.size() == std::string("2024-01-01-00-00-00.log").size() && name[0] == '2') found.push_back(name);
    return found;
  };
  // The first run, until both patterns rolled.
  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr() << home.Stdout();
  Put(home.In("first.txt"), "a document\n");
  Age(home.In("first.txt"));
  ASSERT_TRUE(WaitFor([&] { return dated().size() >= 2 && Exists(diag + "/1-diag.log"); },
                      std::chrono::seconds(60)))
      << ::testing::PrintToString(enginetest::FilesBelow(diag));
  EXPECT_TRUE(home.Stop()) << home.Stderr();
  const std::string earlier = dated().front();
  // The second run rolls the sized log rarely, so that the copy linked
  // below keeps its own name while the test looks (a copy rolled out of
  // the window before any pass saw its link is no longer the service's).
  std::string properties = toltest::ReadFile(home.path() + "/log4cxx.properties");
  properties += "log4j.appender.sized.Threshold=WARN\n";
  toltest::WriteFile(home.path() + "/log4cxx.properties", properties);

  home.Start();
  ASSERT_TRUE(home.WaitUntilSigning(std::chrono::seconds(90))) << home.Stderr() << home.Stdout();
  const std::map<std::string, std::string> links = {
      {"syslog.txt", home.path() + "/syslog.txt"},
      {"dated.txt", diag + "/" + earlier},
      {"sized.txt", diag + "/1-diag.log"},
  };
  for (const auto& l : links) {
    ASSERT_EQ(0, link(l.second.c_str(), home.In(l.first).c_str())) << l.first;
    Age(home.In(l.first));
  }
  Put(home.In("doc.txt"), "a document\n");
  Age(home.In("doc.txt"));
  ASSERT_TRUE(WaitFor([&] { return Exists(home.Out("doc.txt.p7s")); }, std::chrono::seconds(60))) << home.Stdout();
  for (const auto& l : links)
    ASSERT_TRUE(WaitFor([&] { return ToldOwn(home.Stdout(), home.In(l.first)) > 0; }, std::chrono::seconds(60)))
        << l.first << home.Stdout();
  Put(home.In("later.txt"), "a later document\n");
  Age(home.In("later.txt"));
  ASSERT_TRUE(WaitFor([&] { return Exists(home.Out("later.txt.p7s")); }, std::chrono::seconds(60)))
      << home.Stdout();
  EXPECT_TRUE(home.Stop()) << home.Stderr();

  for (const auto& l : links) {
    SCOPED_TRACE(l.first);
    EXPECT_EQ(1, ToldOwn(home.Stdout(), home.In(l.first))) << home.Stdout();
    EXPECT_TRUE(Exists(home.In(l.first)));
    for (const char* tree : {"out", "error", "backup"})
      for (const std::string& file : enginetest::FilesBelow(home.path() + "/" + tree))
        EXPECT_EQ(std::string::npos, file.find(l.first)) << tree << "/" << file;
  }
}
