// The web-service engine's life cycle on an SQLite process database:
// version check, engines row, spool directory, certificate file, and the
// engine status through start, pause, resume and stop.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../TaskQueue/TaskQueueTestSupport.h"
#include "config/entities/CSOAPNodeDescriptor.h"
#include "core/CMsg.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/base/CEngineFactory.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "ostrelapi/core/CSignatureDescriptor.h"
#include "peers/TestPki.h"

namespace taskqueuetest::soapenginetest {

using Tollomar::Configuration::CConfiguration;

namespace {

// Drives the web-service engine against a real SQLite database and judges it by the traces it
// leaves: the engines row, the events told and the certificate file. A test creates the tables and
// an engines row, starts the engine with StartSoap, where 0 means started, and then moves it on
// through core or calls soap directly. Since events pile up in one shared store, a test that
// starts the engine more than once has to clear them in between, or its counts would include the
// earlier start.
class SoapEngine : public ServiceTest {
 public:
  // Creates only the database; the tables are left to the tests, because their version and content
  // are what several of them vary.
  void SetUp() override { db = MakeSqlite(home.path()); }
  // Starts nothing itself: it stops and destroys the core, and clears the events, so that the next
  // StartSoap counts from zero. The engine goes with the core, which is why soap is set to null
  // here.
  void Restart() {
    if (core) core->Stop();
    core.reset();
    soap = nullptr;
    events.Clear();
  }
  // Gives the row as text such as "2|1|1": status 2, start time set, version set. The times and
  // version are reduced to 0 or 1 because their values differ from run to run. There is no WHERE
  // clause, so the text fits one line only while the table holds a single engine.
  std::string EngineRow() {
    return db->Query("SELECT statusid, starttime IS NOT NULL, version IS NOT NULL FROM engines");
  }
  std::unique_ptr<TestDatabase> db;
};

struct InitCase {
  const char* name;
  // Builds the case's tables and rows; it is called with the database emptied and the path of the
  // spool directory.
  std::function<void(TestDatabase&, const std::string& spool)> tables;
  // Events, in order, among those of Initialize.
  std::vector<int> events;
  // When this is empty, the message text is not checked.
  std::string versionEvent;  // the text of 10400 or 10401
  bool started;
};

TEST_F(SoapEngine, InitializeChecksVersionAndEngineRow) {
  toltest::TempDir outside("tol-outside");
  const std::vector<InitCase> cases = {
      {"version 8",
       [](TestDatabase& d, const std::string& s) {
         // One below the required 9, the nearest version that must be refused.
         CreateProcessTables(d, 8);
         InsertEngine(d, 1, s);
       },
       {10400, 10320},
       "Required is 9 and present is 8.",
       false},
      {"no dbinfo row",
       [](TestDatabase& d, const std::string& s) {
         // With -1 the dbinfo table exists but holds no row. The next case starts the same way and
         // then inserts a NULL; both must be read as version 0.
         CreateProcessTables(d, -1);
         InsertEngine(d, 1, s);
       },
       {10400, 10320},
       "Required is 9 and present is 0.",
       false},
      {"dbversion NULL",
       [](TestDatabase& d, const std::string& s) {
         CreateProcessTables(d, -1);
         d.Exec("INSERT INTO dbinfo VALUES (NULL)");
         InsertEngine(d, 1, s);
       },
       {10400, 10320},
       "Required is 9 and present is 0.",
       false},
      {"no engines row",
       [](TestDatabase& d, const std::string&) {
         CreateProcessTables(d, 9);
         // The table has a row, but for engine 2, while the other cases insert engine 1; an engine
         // that took whichever row came first would start here.
         InsertEngine(d, 2, "/x");
       },
       {10401, 10319, 10089, 10321},
       "The version of the web service process data base is 9.",
       false},
      {"spool directory outside the task folders",
       [&outside](TestDatabase& d, const std::string&) {
         CreateProcessTables(d, 9);
         InsertEngine(d, 1, outside.path());
       },
       {10401, 10319, 10321},
       "",
       false},
      {"version 9",
       [](TestDatabase& d, const std::string& s) {
         CreateProcessTables(d, 9);
         InsertEngine(d, 1, s);
       },
       {10401, 10319, 10091, 10324},
       "The version of the web service process data base is 9.",
       true},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database file, so the tables of the case before have to go before this
    // one creates its own.
    db->Exec("DROP TABLE IF EXISTS dbinfo; DROP TABLE IF EXISTS engines; DROP TABLE IF EXISTS tasks");
    c.tables(*db, Spool());
    const int started = StartSoap(*db);
    EXPECT_EQ(c.started, started == 0);
    std::vector<int> seen;
    // Only these IDs are compared, and only whether they came, not how often. 10323 and 10494 are
    // in no case's expectation, so either one turning up fails the case.
    for (int id : {10319, 10320, 10321, 10323, 10324, 10089, 10091, 10400, 10401, 10494})
      if (events.Count(id) > 0) seen.push_back(id);
    std::sort(seen.begin(), seen.end());
    std::vector<int> expected = c.events;
    // Both lists are sorted, so the order in which the events came is not checked: {10400, 10320}
    // is compared as {10320, 10400}.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, seen);
    if (!c.versionEvent.empty()) {
      // Relies on the version event being the first entry of c.events, which is why a copy was
      // sorted and not the list itself. "no engines row" fails to start but begins with 10401, so
      // its text is looked up there; "version 8" begins with 10400.
      const int id = c.started || c.events[0] == 10401 ? 10401 : 10400;
      ASSERT_EQ(1, events.Count(id));
      EXPECT_NE(std::string::npos, events.Of(id)[0].message.find(c.versionEvent)) << events.Of(id)[0].message;
    }
    Restart();
  }
}

// A database that cannot be reached at the start is an outage, not a
// refusal: the worker's cycle tells it, with the driver's message.
TEST_F(SoapEngine, UnreachableDatabaseIsToldWithTheDriversMessageButNoPassword) {
  // Created before the start, so that what is logged during the start is searched for the password
  // as well.
  toltest::LogCapture log;
  const int started = StartSoap(*db, [](CConfiguration& c) {
    c.GetSOAPDescriptor()->SetDSN("no-such-source");
    // Semicolon and braces have a meaning in an ODBC connection string, so this password has to be
    // quoted there. The checks below look for the inner word "secret", which is found however the
    // characters around it were quoted or cut.
    c.GetSOAPDescriptor()->SetPassword("pw;{secret}");
  });
  EXPECT_EQ(0, started);
  ASSERT_NE(nullptr, soap->GetWorker());
  // The test runs one cycle itself, so it can expect exactly one outage event without waiting for
  // a thread.
  soap->GetWorker()->RunGuardedCycle();
  const std::vector<Event> told = events.Of(TaskQueueMessages::DATABASE_UNREACHABLE);
  ASSERT_EQ(1u, told.size());
  EXPECT_NE(std::string::npos, told[0].message.find("Data source name not found")) << told[0].message;
  EXPECT_EQ(0, events.Count(10320));
  for (const Event& e : events.All()) EXPECT_EQ(std::string::npos, e.message.find("secret")) << e.message;
  EXPECT_EQ(std::string::npos, log.all().find("secret"));
}

TEST_F(SoapEngine, LifeCycleKeepsTheEngineRowAndTheCertificateFile) {
  CreateProcessTables(*db, 14);
  const std::string cert = Spool("certs/signer.cer");
  // The engine does not get its file written if the folder is missing, as the "folder missing"
  // case further down shows.
  mkdir(Spool("certs").c_str(), 0755);
  InsertEngine(*db, 1, Spool(), cert);
  ASSERT_EQ(0, StartSoap(*db, nullptr, [](TestSoapEngine& e) { e.runWorker = true; }));
  EXPECT_EQ("2|1|1", EngineRow());
  EXPECT_EQ(toltest::ReadFile(toltest::TestPki::Get().emailSigner().der), toltest::ReadFile(cert));
  EXPECT_EQ(1, events.Count(10521));

  // Pause keeps the start time, resume sets a new one.
  db->Exec("UPDATE engines SET starttime = '2000-01-01 00:00:00'");
  // The start time was set far back so that both steps can be seen: a pause that rewrote it would
  // no longer show the year 2000, and a resume that left it alone would match no row in the query
  // below. Times in this format sort as text in the order of time.
  core->Pause();
  EXPECT_EQ("3|2000-01-01 00:00:00", db->Query("SELECT statusid, starttime FROM engines"));
  core->Resume();
  EXPECT_EQ("2", db->Query("SELECT statusid FROM engines WHERE starttime > '2000-01-01 00:00:00'"));

  core->Stop();
  // The stop clears the start time but leaves the version in the row.
  EXPECT_EQ("1|0|1", EngineRow());
  EXPECT_FALSE(toltest::PathExists(cert));
  // A second stop has no file to delete and still writes status 1.
  db->Exec("UPDATE engines SET statusid = 2");
  // Called on the engine directly, since the core has already stopped. The status was set to 2 by
  // hand so that the write of 1 can be told from the value left by the first stop.
  soap->Stop();
  EXPECT_EQ("1", db->Query("SELECT statusid FROM engines"));

  // The engine object going writes status 1 once more.
  db->Exec("UPDATE engines SET statusid = 2");
  // Destroys the engine along with the core, so soap must not be used after this line.
  core.reset();
  EXPECT_EQ("1", db->Query("SELECT statusid FROM engines"));
}

TEST_F(SoapEngine, CertificateFileIsWrittenAndRemovedOnlyAsItsOwn) {
  CreateProcessTables(*db, 14);
  toltest::TempDir outside("tol-outside");
  // Lies outside the spool directory and later serves as the target of a link; its content shows
  // whether the engine ever wrote through that link.
  const std::string victim = outside.file("victim.txt");
  toltest::WriteFile(victim, "not yours\n");
  const std::string cert = Spool("signer.cer");
  const std::string signer = toltest::ReadFile(toltest::TestPki::Get().emailSigner().der);
  InsertEngine(*db, 1, Spool(), cert);
  ASSERT_EQ(0, StartSoap(*db, nullptr, [](TestSoapEngine& e) { e.runWorker = true; }));
  EXPECT_EQ(signer, toltest::ReadFile(cert));
  // The file it wrote, as a later start finds it (its record in the
  // service home): replaced.
  EXPECT_TRUE(soap->SaveSignCertToFile());
  // One from the start and one from the call above. An unchanged count would mean that the engine
  // did not write the file again.
  EXPECT_EQ(2, events.Count(10521));
  // So does its record as earlier versions wrote it: five numbers before
  // the path.
  std::string record;
  // The record's name is not known here, so it is found by its extension.
  for (const auto& entry : std::filesystem::directory_iterator(home.file("state")))
    if (entry.path().extension() == ".certificate") record = entry.path().string();
  ASSERT_FALSE(record.empty());
  const std::string written = toltest::ReadFile(record);
  struct stat now {};
  // Taken while the certificate file is still as the engine wrote it; a change after this would
  // make the record below describe a different file.
  ASSERT_EQ(0, lstat(cert.c_str(), &now));
  // Whole nanoseconds since the epoch: 5 s and 7 ns give 5000000007. The LL keeps the
  // multiplication in 64 bits.
  const auto nanos = [](const timespec& t) { return std::to_string(t.tv_sec * 1000000000LL + t.tv_nsec); };
  // Writes device, inode, size, modification time and change time, then the path taken from the
  // current record. The substring starts at the last space and so brings its own separator along;
  // this holds only while the path itself contains no space.
  toltest::WriteFile(record, std::to_string(now.st_dev) + " " + std::to_string(now.st_ino) + " " +
                                 std::to_string(now.st_size) + " " + nanos(now.st_mtim) + " " +
                                 nanos(now.st_ctim) + written.substr(written.rfind(' ')));
  EXPECT_TRUE(soap->SaveSignCertToFile());
  EXPECT_EQ(3, events.Count(10521));
  // Someone else's file in its place: neither replaced nor removed.
  toltest::WriteFile(cert, "another certificate");
  EXPECT_FALSE(soap->SaveSignCertToFile());
  // The refusal is told as an event as well as by the return value, and the start events counted
  // before did not include it.
  EXPECT_EQ(1, events.Count(10519));
  core->Stop();
  // A stop normally deletes the certificate file, as the life cycle test shows; here the file is
  // no longer the engine's own and has to survive.
  EXPECT_EQ("another certificate", toltest::ReadFile(cert));

  // A link at the path is another file too: left as it is, never written
  // through.
  core.reset();
  events.Clear();
  // The other certificate must go first, because symlink fails if the path exists.
  unlink(cert.c_str());
  ASSERT_EQ(0, symlink(victim.c_str(), cert.c_str()));
  ASSERT_EQ(0, StartSoap(*db, nullptr, [](TestSoapEngine& e) { e.runWorker = true; }));
  EXPECT_EQ(1, events.Count(10519));
  struct stat info {};
  // lstat looks at the link itself. stat would follow it to the victim and could not tell whether
  // the link was still there.
  ASSERT_EQ(0, lstat(cert.c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ("not yours\n", toltest::ReadFile(victim));
  core->Stop();
  EXPECT_EQ("not yours\n", toltest::ReadFile(victim));

  // One unusable value of the signcertfile column and the event it must lead to. For the cut path,
  // `path` is the part before the NUL, which is the file that must not appear.
  struct CertCase {
    const char* name;
    std::string path;  // "" NULL
    int event;
    const char* tail;  // an SQL expression appended to the path, or null
  };
  const std::vector<CertCase> cases = {
      {"no path", "", 10520, nullptr},
      {"folder missing", Spool("missing/signer.cer"), 10519, nullptr},
      {"outside the task folders", outside.file("signer.cer"), 10519, nullptr},
      // The driver delivers the path before the NUL.
      {"cut at a NUL byte", Spool("cut.cer"), 10519, "char(0) || '.x'"},
  };
  for (const CertCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The old engine is destroyed before the events are cleared, so that nothing it tells on its
    // way out is counted for the new start.
    core.reset();
    events.Clear();
    // Without a path the column becomes a plain NULL. With a tail the SQL reads '<spool>/cut.cer'
    // || char(0) || '.x', so the NUL byte is made by SQLite and never has to pass through the
    // statement's text.
    db->Exec("UPDATE engines SET signcertfile = " + (c.path.empty() ? std::string("NULL") : Lit(c.path)) +
             (c.tail != nullptr ? std::string(" || ") + c.tail : std::string()));
    // The start goes on without the file.
    EXPECT_EQ(0, StartSoap(*db, nullptr, [](TestSoapEngine& e) { e.runWorker = true; }));
    EXPECT_EQ(1, events.Count(c.event));
    if (!c.path.empty()) {
      EXPECT_FALSE(toltest::PathExists(c.path));
    }
  }
}

TEST_F(SoapEngine, MissingSpoolDirectoryRefusesTheStartAndClosesTheSession) {
  CreateProcessTables(*db, 14);
  InsertEngine(*db, 1, Spool("not-yet"));
  EXPECT_NE(0, StartSoap(*db, nullptr, [](TestSoapEngine& e) { e.runWorker = true; }));
  ASSERT_EQ(1, events.Count(10518));
  EXPECT_EQ(Spool("not-yet"), events.Of(10518)[0].file);
  // Neither start time nor version is set, unlike the "1|0|1" left by an engine that ran and was
  // stopped.
  EXPECT_EQ("1|0|0", EngineRow());
  // The engine object is still there after the refused start and can be asked for its status.
  EXPECT_EQ(CBaseEngine::STATUS_STOPPED, soap->GetStatus());
}

TEST_F(SoapEngine, SpoolDirectoryOutsideTheTaskFoldersIsNamedWithTheSetting) {
  toltest::TempDir outside("tol-outside");
  CreateProcessTables(*db, 14);
  InsertEngine(*db, 1, outside.path());
  // SOAP and SMTP run the same engine.
  for (int mode : {2, 3}) {
    SCOPED_TRACE(mode);
    EXPECT_NE(0, StartSoap(*db, [mode](CConfiguration& c) { c.SetOperationMode(mode); }));
    ASSERT_EQ(1, events.Count(TaskQueueMessages::SPOOL_OUTSIDE));
    const Event named = events.Of(TaskQueueMessages::SPOOL_OUTSIDE)[0];
    EXPECT_EQ(EVENT_ERROR, named.severity);
    EXPECT_EQ(outside.path(), named.file);
    EXPECT_NE(std::string::npos, named.message.find(outside.path() + " (table 'engines' column 'spooldir')"));
    EXPECT_NE(std::string::npos, named.message.find("TOLLOMAR_TASK_FOLDERS"));
    // Without this the event of mode 2 would still be in the store, and the count for mode 3 would
    // be 2.
    Restart();
  }
}

// The part before the NUL is a spool directory that is valid by itself, so the folder checks would
// pass. Only noticing that the value was cut can lead to the refusal expected here.
TEST_F(SoapEngine, SpoolDirectoryCutAtANulByteRefusesTheStart) {
  CreateProcessTables(*db, 14);
  InsertEngine(*db, 1, Spool());
  // The driver delivers the spool directory itself.
  db->Exec("UPDATE engines SET spooldir = spooldir || char(0) || '/elsewhere'");
  EXPECT_NE(0, StartSoap(*db));
  ASSERT_EQ(1, events.Count(TaskQueueMessages::ENGINE_NAME_CUT));
  const Event refused = events.Of(TaskQueueMessages::ENGINE_NAME_CUT)[0];
  EXPECT_EQ(EVENT_ERROR, refused.severity);
  EXPECT_NE(std::string::npos, refused.message.find(Spool() + " (table 'engines' column 'spooldir')"));
}

TEST(SoapEngineObject, SmallOverrides) {
  const int language = CMsg::m_iLanguage;
  // The language is a static member, shared with the other tests in this process. The name
  // expected below is the text for language 0, and the last line puts the old value back.
  CMsg::m_iLanguage = 0;
  for (int mode : {2, 3}) {
    std::unique_ptr<ISignatureEngine> engine(CEngineFactory::GetEngine(mode));
    ASSERT_NE(nullptr, dynamic_cast<CSOAPEngine*>(engine.get())) << mode;
    EXPECT_EQ("Web service connector", S(engine->GetName()));
    EXPECT_FALSE(engine->SupportsEnqueuing());
    SignResultDescriptor result;
    // The file need not exist: a direct call to Sign is expected to fail, since this engine takes
    // its work from the tasks table.
    EXPECT_EQ(6, engine->Sign(W("/tmp/any.pdf"), &result));
    EXPECT_EQ(SignResultDescriptor::SIGRESULT_FAILED, result.GetSigResult());
  }
  CSOAPEngine engine;
  // A null descriptor has to be tolerated.
  engine.OnPrepareSignature(nullptr);
  ostrelapi::core::CSignatureDescriptor pdf;
  // The padding starts at 1 in both descriptors, so the two outcomes can be told apart: it stays 1
  // for the ordinary signature and is reset to 0 for the digest signature.
  pdf.setRASSignatuePadding(1);
  engine.OnPrepareSignature(&pdf);
  EXPECT_EQ(1, pdf.getRASSignatuePadding());
  ostrelapi::core::CSignatureDescriptor digest;
  // This value is what turns the descriptor into a digest signature. The assertion below confirms
  // it, so that a failing padding check points at OnPrepareSignature and not at the set-up.
  digest.setProperties(128);
  digest.setRASSignatuePadding(1);
  ASSERT_TRUE(digest.isDigestSignature());
  engine.OnPrepareSignature(&digest);
  EXPECT_EQ(0, digest.getRASSignatuePadding());
  CMsg::m_iLanguage = language;
}

}  // namespace

}  // namespace taskqueuetest::soapenginetest
