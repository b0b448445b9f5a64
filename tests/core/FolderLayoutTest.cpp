// The layout rule of the start: the folders the service keeps its own files
// in and the document folders of the engine never meet; a layout in which
// they do starts nothing and names both settings and both folders.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "CoreFixture.h"
#include "config/entities/CFilestoreProperties.h"
#include "config/entities/CKofaxXmlEngineDescriptor.h"
#include "config/entities/CLogDSN.h"
#include "config/entities/NetworkConnectorEngineProperties.h"
#include "core/FolderLayout.h"
#include "logging/ILogTarget.h"
#include "logging/LoggingSettings.h"
#include "support/OdbcSetup.h"
#include "util/FolderEntry.h"

using namespace coretest;
using Tollomar::FolderLayout;
using Tollomar::Configuration::CConfiguration;

namespace {

const char kRefused[] = "The service does not start.";

// A file appender of the diagnostic log, on a logger of its own, for as
// long as the test holds it. `pattern` non-empty: a rolling one. Not
// activated: nothing is opened.
class DiagnosticAppender {
 public:
  // The folders of an appender `diag` the logging settings name, noted as
  // the daemon notes them before the start.
  DiagnosticAppender(const std::string& file, const std::string& pattern) {
    std::string text;
    if (pattern.empty()) {
      text = "log4j.appender.diag=org.apache.log4j.FileAppender\n";
    } else {
      text = "log4j.appender.diag=org.apache.log4j.rolling.RollingFileAppender\n"
             "log4j.appender.diag.rollingPolicy=org.apache.log4j.rolling.TimeBasedRollingPolicy\n"
             "log4j.appender.diag.rollingPolicy.FileNamePattern=" + pattern + "\n";
    }
    text += "log4j.appender.diag.File=" + file + "\n";
    std::vector<Tollomar::FolderLayout::DiagnosticFolder> folders;
    for (const auto& folder : Tollomar::Logging::LoggingSettings::Parse(text).Folders())
      folders.push_back({folder.setting, folder.folder, folder.whole});
    Tollomar::FolderLayout::NoteDiagnosticLog(folders);
  }
  ~DiagnosticAppender() { Tollomar::FolderLayout::NoteDiagnosticLog({}); }
};

// An environment setting for one case.
class EnvSetting {
 public:
  EnvSetting(const char* name, const std::string& value) : name_(name) {
    if (const char* before = getenv(name)) saved_ = before, had_ = true;
    if (!value.empty()) setenv(name, value.c_str(), 1);
  }
  ~EnvSetting() {
    if (had_)
      setenv(name_, saved_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

std::string Cwd() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

class FolderLayoutTest : public CoreTest {
 protected:
  void SetUp() override {
    h = instance.home();
    for (const char* folder : {"in", "in/log", "out", "error", "backup", "log", "index", "index/in",
                               "index/out", "index/error", "index/backup", "index/spool"})
      std::filesystem::create_directories(h + "/" + folder);
  }
  // The hot folder on h/in, out, error and backup, its event log in h/log
  // (unless `demoFolders` is false: the factory defaults), English; then
  // `change`. Returns what StartApp returned.
  bool StartWith(const std::function<void(CConfiguration&)>& change, bool demoFolders = true) {
    Configure([&](CConfiguration& c) {
      c.SetLanguage(1);
      if (!demoFolders) return;
      c.SetOperationMode(0);
      CFilestoreProperties* p = c.GetFilestoreProperties();
      p->SetInputdir(W(h + "/in"));
      p->SetOutputdir(W(h + "/out"));
      p->SetErrordir(W(h + "/error"));
      p->SetBackupdir(W(h + "/backup"));
      p->SetBackupDocuments(true);
      c.SetLogLocation(W(h + "/log"));
      if (change) change(c);
    });
    core.reset(new TollomarCore(instance.context(), nullptr));
    core->RegisterEventLogger(&registered);
    return core->StartApp(true);
  }
  // The layout's ERRORs the registered target saw.
  std::vector<Event> Refusals() const {
    std::vector<Event> said;
    for (const Event& e : log->Of("registered"))
      if (e.message.find(kRefused) != std::string::npos) said.push_back(e);
    return said;
  }

  std::string h;
};

}  // namespace

// Each layout in which an own folder is, lies in or holds a document
// folder, or a document folder lies inside another, is refused at the start
// with an ERROR naming both folders and both settings, before any target
// or engine is made; nothing there is touched.
TEST_F(FolderLayoutTest, EachLayoutThatMixesOwnAndDocumentFoldersIsRefused) {
  ASSERT_EQ(0, symlink((h + "/in/log").c_str(), (h + "/events").c_str()));
  ASSERT_EQ(0, symlink((h + "/in").c_str(), (h + "/inlink").c_str()));
  const std::string cwd = Cwd();
  ASSERT_FALSE(cwd.empty());
  const std::string database = h + "/in/events.db";
  struct Case {
    const char* what;
    std::function<void(CConfiguration&)> change;
    // What the case needs beside the configuration, held while it starts.
    std::function<std::shared_ptr<void>()> beside;
    // The first folder and its setting, the word between them, the second
    // folder and its setting.
    std::string folder, setting, relation, other, otherSetting;
  };
  const auto none = [] { return std::shared_ptr<void>(); };
  const auto diagnostic = [](std::string file, std::string pattern) {
    return [file, pattern] {
      return std::shared_ptr<void>(std::make_shared<DiagnosticAppender>(file, pattern));
    };
  };
  const Case cases[] = {
      {"event log at in/log", [&](CConfiguration& c) { c.SetLogLocation(W(h + "/in/log")); }, none,
       h + "/in/log", "logging/logger/location", "lies in the document folder", h + "/in", "folders/in"},
      {"event-log folder equal to in/", [&](CConfiguration& c) { c.SetLogLocation(W(h + "/in/")); }, none,
       h + "/in/", "logging/logger/location", "is the document folder", h + "/in", "folders/in"},
      {"event-log folder through a link into in/",
       [&](CConfiguration& c) { c.SetLogLocation(W(h + "/events")); }, none, h + "/events",
       "logging/logger/location", "lies in the document folder", h + "/in", "folders/in"},
      {"event-log folder not made yet, spelt with ..",
       [&](CConfiguration& c) { c.SetLogLocation(W(h + "/out/../in/new/log")); }, none,
       h + "/out/../in/new/log", "logging/logger/location", "lies in the document folder", h + "/in",
       "folders/in"},
      {"diagnostic log in in/", nullptr, diagnostic(h + "/in/diag-report.txt", ""), h + "/in",
       "log4j.appender.diag.File", "is the document folder", h + "/in", "folders/in"},
      {"diagnostic log rolled into in/", nullptr,
       diagnostic(h + "/log/diag.log", h + "/inlink/diag.log.%d{yyyy}"), h + "/inlink",
       "log4j.appender.diag.rollingPolicy.FileNamePattern", "is the document folder", h + "/in",
       "folders/in"},
      {"diagnostic log rolled into the working folder, the input folder",
       [&](CConfiguration& c) { c.GetFilestoreProperties()->SetInputdir(W(cwd)); },
       diagnostic(h + "/log/diag.log", "./%d{yyyy}.log"), cwd + "/.",
       "log4j.appender.diag.rollingPolicy.FileNamePattern", "is the document folder", cwd, "folders/in"},
      {"syslog file in in/", nullptr,
       [&] {
         return std::shared_ptr<void>(std::make_shared<EnvSetting>("TOLLOMAR_SYSLOG_FILE", h + "/in/syslog"));
       },
       h + "/in", "TOLLOMAR_SYSLOG_FILE", "is the document folder", h + "/in", "folders/in"},
      {"sign-cert-info file in in/", [&](CConfiguration& c) { c.SetSignCertInfoFile(W(h + "/in/valid.txt")); },
       none, h + "/in", "signcertinfofile", "is the document folder", h + "/in", "folders/in"},
      {"event database in in/",
       [&](CConfiguration& c) {
         c.SetLoggerTypeId(LOGGER_DATABASE);
         CLogDSN* dsn = new CLogDSN();
         dsn->SetDSN("tollomar-layout-events");
         c.SetLogDSN(dsn);
       },
       [&] {
         toltest::OdbcSetup::Get().AddSqliteDataSource("tollomar-layout-events", database);
         return std::shared_ptr<void>();
       },
       h + "/in", "logging/logger/dsn (tollomar-layout-events: Database)", "is the document folder",
       h + "/in", "folders/in"},
      {"backup inside in/",
       [&](CConfiguration& c) { c.GetFilestoreProperties()->SetBackupdir(W(h + "/in/bak")); }, none,
       h + "/in/bak", "folders/backup", "lies inside the document folder", h + "/in", "folders/in"},
      {"a document folder that holds the state folder",
       [&](CConfiguration& c) { c.GetFilestoreProperties()->SetOutputdir(W(h + "/")); }, none, h + "/state",
       "--svchome", "lies in the document folder", h + "/", "folders/out"},
      {"network folder inside the event-log folder",
       [&](CConfiguration& c) {
         c.SetOperationMode(5);
         NetworkConnectorEngineProperties* n = new NetworkConnectorEngineProperties();
         n->SetInputdir(W(h + "/log/network"));
         c.SetNetworkConnectorEngineProperties(n);
       },
       none, h + "/log", "logging/logger/location", "holds the document folder", h + "/log/network",
       "basedir"},
      {"resource path the home that holds in/", nullptr,
       [&] {
         const wxString before = instance.context()->GetRessourcePath();
         instance.context()->SetRessourcePath(W(h));
         return std::shared_ptr<void>(nullptr, [this, before](void*) {
           instance.context()->SetRessourcePath(before);
         });
       },
       h, "--resourcepath", "holds the document folder", h + "/in", "folders/in"},
      {"ODBC system files in the home that holds in/", nullptr,
       [&] { return std::shared_ptr<void>(std::make_shared<EnvSetting>("ODBCSYSINI", h)); }, h, "ODBCSYSINI",
       "holds the document folder", h + "/in", "folders/in"},
      {"ODBC user file in in/", nullptr,
       [&] { return std::shared_ptr<void>(std::make_shared<EnvSetting>("ODBCINI", h + "/in/odbc.ini")); },
       h + "/in", "ODBCINI", "is the document folder", h + "/in", "folders/in"},
      {"spool inside in/",
       [&](CConfiguration& c) {
         c.SetOperationMode(7);
         CKofaxXmlEngineDescriptor* d = new CKofaxXmlEngineDescriptor();
         d->SetIdxSrcDir(W(h + "/index/in"));
         d->SetIdxSpoolDir(W(h + "/in/spool"));
         d->SetIdxOutDir(W(h + "/index/out"));
         d->SetIdxErrDir(W(h + "/index/error"));
         d->SetIdxBkupDir(W(h + "/index/backup"));
         d->SetDocSrcDir(W(h + "/in"));
         d->SetDocOutDir(W(h + "/out"));
         d->SetDocErrDir(W(h + "/error"));
         d->SetDocBkupDir(W(h + "/backup"));
         c.SetKofaxXmlEngineDescriptor(d);
       },
       none, h + "/in/spool", "index/spool", "lies in the document folder", h + "/in", "documents/in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log->Clear();
    toltest::WriteFile(h + "/in/log/TEST1-2001-01-01.log", "a depositor's file\n");
    const std::shared_ptr<void> held = c.beside();
    (void)held;
    EXPECT_FALSE(StartWith(c.change));
    // Each refusal an ERROR; one of them names the two folders.
    const std::string expected = c.folder + " (setting " + c.setting + ")";
    const std::string other = c.relation + " " + c.other + " (setting " + c.otherSetting + ")";
    int naming = 0;
    std::string all;
    for (const Event& said : Refusals()) {
      EXPECT_EQ(EVENT_ERROR, said.severity);
      EXPECT_EQ(MODULE_CONFIGURATION, said.module);
      all += said.message + "\n";
      if (said.message.find(expected) == std::string::npos || said.message.find(other) == std::string::npos)
        continue;
      EXPECT_EQ(c.folder, said.file);
      ++naming;
    }
    EXPECT_EQ(1, naming) << all;
    // Refused before the targets: nothing was cleaned up, no engine made.
    EXPECT_TRUE(log->Of("configured").empty());
    EXPECT_EQ(0, seams.enginesMade);
    EXPECT_EQ("a depositor's file\n", toltest::ReadFile(h + "/in/log/TEST1-2001-01-01.log"));
  }
}

// An own folder named through ".." is refused at the start, naming it and
// its setting: the folder held would not be the one its text names once a
// link on the way changes.
TEST_F(FolderLayoutTest, AnOwnFolderNamedThroughDotDotIsRefused) {
  ASSERT_EQ(0, mkdir((h + "/certinfo").c_str(), 0700));
  EXPECT_FALSE(StartWith([&](CConfiguration& c) { c.SetSignCertInfoFile(W(h + "/certinfo/../valid.txt")); }));
  const auto refusals = Refusals();
  ASSERT_EQ(1u, refusals.size());
  EXPECT_NE(std::string::npos, refusals[0].message.find(h + "/certinfo/.. (setting signcertinfofile)"))
      << refusals[0].message;
  EXPECT_NE(std::string::npos, refusals[0].message.find("goes up through \"..\"")) << refusals[0].message;
  EXPECT_EQ(0, seams.enginesMade);
}

// The default layout, the demo's layouts (every log in log/, the documents
// and index folders in the home) and a syslog file or a database in the
// home start: the home as a whole is none of the service's own folders.
// A configuration changed while the service runs meets the same rule when
// an engine starts again on it (the command interface's START reads the
// file anew): refused with the same ERROR, the engine not started.
TEST_F(FolderLayoutTest, AStartOnAChangedFileMeetsTheSameRule) {
  ASSERT_TRUE(StartWith(nullptr));
  Configure([&](CConfiguration& c) {
    c.SetLanguage(1);
    c.SetOperationMode(0);
    CFilestoreProperties* p = c.GetFilestoreProperties();
    p->SetInputdir(W(h + "/in"));
    p->SetOutputdir(W(h + "/out"));
    p->SetErrordir(W(h + "/error"));
    c.SetLogLocation(W(h + "/in/log"));
  });
  bool started = false;
  wxString reason;
  EXPECT_FALSE(core->ReloadConfig(nullptr, &reason, [&] {
    started = true;
    return true;
  }));
  EXPECT_FALSE(started);
  // Told by its ERROR; the file was read, so no reading failure is given.
  EXPECT_TRUE(reason.empty()) << reason;
  const auto refusals = Refusals();
  ASSERT_EQ(1u, refusals.size());
  EXPECT_NE(std::string::npos, refusals[0].message.find(h + "/in/log")) << refusals[0].message;
  core.reset();
}

// A start on a changed file that fails puts the earlier configuration back,
// and with it its document folders: those the refused file named are the
// service's to use again, the earlier ones are refused again.
TEST_F(FolderLayoutTest, AFailedStartLeavesTheLayoutInForceNoted) {
  ASSERT_TRUE(StartWith(nullptr));
  ASSERT_EQ(0, mkdir((h + "/elsewhere").c_str(), 0700));
  Configure([&](CConfiguration& c) {
    c.SetLanguage(1);
    c.SetOperationMode(0);
    CFilestoreProperties* p = c.GetFilestoreProperties();
    p->SetInputdir(W(h + "/elsewhere"));
    p->SetOutputdir(W(h + "/out"));
    p->SetErrordir(W(h + "/error"));
    c.SetLogLocation(W(h + "/log"));
  });
  wxString reason;
  EXPECT_FALSE(core->ReloadConfig(nullptr, &reason, [] { return false; }));
  Tollomar::NoteConfiguredFile(h + "/elsewhere/file");
  Tollomar::NoteConfiguredFile(h + "/in/file");
  EXPECT_TRUE(Tollomar::FolderEntry::OfConfigured(h + "/elsewhere/file").ok());
#ifdef NDEBUG
  EXPECT_FALSE(Tollomar::FolderEntry::OfConfigured(h + "/in/file").ok());
#endif
  core.reset();
}

TEST_F(FolderLayoutTest, TheDefaultAndTheDemoLayoutsStart) {
  struct Case {
    const char* what;
    std::function<void(CConfiguration&)> change;
    std::string diagnosticFile, diagnosticPattern;
  };
  const Case cases[] = {
      {"the factory defaults", nullptr, "", ""},
      {"the demo's hot folder", nullptr, h + "/log/tollomard-diagnostic.log",
       h + "/log/tollomard-diagnostic-%d{yyyy-MM-dd}.log"},
      {"the demo's capture mode",
       [&](CConfiguration& c) {
         c.SetOperationMode(7);
         CKofaxXmlEngineDescriptor* d = new CKofaxXmlEngineDescriptor();
         d->SetIdxSrcDir(W(h + "/index/in"));
         d->SetIdxSpoolDir(W(h + "/index/spool"));
         d->SetIdxOutDir(W(h + "/index/out"));
         d->SetIdxErrDir(W(h + "/index/error"));
         d->SetIdxBkupDir(W(h + "/index/backup"));
         d->SetBackupIndex(true);
         d->SetDocSrcDir(W(h + "/in"));
         d->SetDocOutDir(W(h + "/out"));
         d->SetDocErrDir(W(h + "/error"));
         d->SetDocBkupDir(W(h + "/backup"));
         d->SetEnableBackup(true);
         c.SetKofaxXmlEngineDescriptor(d);
       },
       h + "/log/tollomard-diagnostic.log", ""},
      {"the demo's network mode",
       [&](CConfiguration& c) {
         c.SetOperationMode(5);
         NetworkConnectorEngineProperties* n = new NetworkConnectorEngineProperties();
         n->SetInputdir(W(h + "/network"));
         n->SetBackupdir(W(h + "/backup"));
         n->SetBackupDocuments(true);
         c.SetNetworkConnectorEngineProperties(n);
       },
       "", ""},
      {"error and backup in one folder",
       [&](CConfiguration& c) { c.GetFilestoreProperties()->SetBackupdir(W(h + "/error")); }, "", ""},
  };
  const EnvSetting syslog("TOLLOMAR_SYSLOG_FILE", h + "/syslog.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log->Clear();
    std::unique_ptr<DiagnosticAppender> diag;
    if (!c.diagnosticFile.empty()) diag.reset(new DiagnosticAppender(c.diagnosticFile, c.diagnosticPattern));
    EXPECT_TRUE(StartWith(c.change, c.change != nullptr || !c.diagnosticFile.empty()));
    for (const Event& e : Refusals()) ADD_FAILURE() << e.message;
    EXPECT_FALSE(log->Of("configured").empty());
  }
}

// Folders are compared as the file system holds them: a link or a ".."
// hides nothing, names that differ in case are two folders, and a folder
// not made yet is compared by its names below what exists.
TEST(FolderLayoutCompare, ComparesFoldersAsTheFileSystemHoldsThem) {
  toltest::TempDir dir("tol-layout");
  const std::string d = dir.path();
  for (const char* folder : {"/a/b", "/A"}) std::filesystem::create_directories(d + folder);
  ASSERT_EQ(0, symlink((d + "/a/b").c_str(), (d + "/link").c_str()));
  using R = FolderLayout::Relation;
  struct Case {
    std::string a, b;
    R relation;
  };
  const Case cases[] = {
      {d + "/a", d + "/a/", R::Same},
      {d + "/a/b", d + "/a", R::Inside},
      {d + "/a", d + "/a/b", R::Holds},
      {d + "/link", d + "/a/b/.", R::Same},
      {d + "/link/..", d + "/a", R::Same},
      {d + "/link/new", d + "/a", R::Inside},
      {d + "/a/new/deeper", d + "/a/b/../new", R::Inside},
      {d + "/a/new", d + "/a/other", R::Apart},
      {d + "/A", d + "/a", R::Apart},
      {d + "/a", "", R::Apart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " against " + c.b);
    EXPECT_EQ(c.relation, FolderLayout::Compare(W(c.a), W(c.b)));
  }
}
