// Signing the rows of the tasks table on the local road, on SQLite: the
// document in place, the outcome in the row, the names a row may give,
// claims and their tokens, outcomes the database refused or a crash left
// behind, and 64-bit ids.
#include <sys/stat.h>
#include <unistd.h>

#include "../Filestore/HotFolderTestSupport.h"
#include "../TaskQueue/TaskQueueTestSupport.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/TaskQueue/TaskJournal.h"
#include "ostrelapi/core/ErrorCodes.h"

namespace taskqueuetest::soaptasktest {

using Tollomar::Configuration::CConfiguration;

namespace {

class SoapTask : public ServiceTest {
 public:
  void SetUp() override {
    db = MakeSqlite(home.path());
    CreateProcessTables(*db, 14);
    InsertEngine(*db, 1, Spool());
  }
  bool Start(const Change& change = nullptr) {
    if (StartSoap(*db, change) != 0 || soap == nullptr) return false;
    soap->GetWorker()->SetWaitForTest([this](int seconds) { waits.push_back(seconds); });
    return true;
  }
  // One cycle of the worker on this thread; false when it failed.
  bool Cycle() {
    soap->GetWorker()->RunGuardedCycle();
    return soap->GetWorker()->GetExceptionCounter() == 0;
  }
  void Task(long long id, const std::string& local, const std::map<std::string, std::string>& more = {}) {
    std::map<std::string, std::string> columns = more;
    columns["localfilename"] = Lit(local);
    if (columns.count("filename") == 0) columns["filename"] = Lit("client-" + local);
    InsertTask(*db, id, 1, 2, columns);
  }
  std::string Row(long long id, const std::string& columns = "statusid, processresult") {
    return db->Query("SELECT " + columns + " FROM tasks WHERE id = " + std::to_string(id));
  }
  std::unique_ptr<TestDatabase> db;
  std::vector<int> waits;
};

TEST_F(SoapTask, SignsDocumentsInPlaceAndWritesTheOutcome) {
  enginetest::WritePdf(Spool("invoice.pdf"));
  toltest::WriteFile(Spool("note.txt"), "line one\nline two\n");
  Task(1, "invoice.pdf", {{"reason", Lit("He said \"yes\" & 'no'")}});
  Task(2, "note.txt", {{"remotesigntan", Lit("123456")}});
  // Another engine's task and a task already done are not touched.
  InsertTask(*db, 3, 2, 2, {{"localfilename", Lit("invoice.pdf")}});
  InsertTask(*db, 4, 1, 6, {{"localfilename", Lit("note.txt")}});
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Cycle());

  EXPECT_EQ("6|0|1", Row(1, "statusid, processresult, processed IS NOT NULL"));
  EXPECT_EQ("6|0|1", Row(2, "statusid, processresult, processed IS NOT NULL"));
  EXPECT_EQ("2", Row(3, "statusid"));
  EXPECT_EQ("6", Row(4, "statusid"));
  EXPECT_EQ(1, PdfSignatureCount(Spool("invoice.pdf")));
  std::string report;
  EXPECT_TRUE(hotfolder::PdfsigValid(Spool("invoice.pdf"), &report)) << report;
  EXPECT_NE(std::string::npos,
            toltest::ReadFile(Spool("invoice.pdf")).find("/Reason (He said \"yes\" & 'no')"));
  EXPECT_TRUE(hotfolder::CmsValid(Spool("note.txt.p7s"), Spool("note.txt"), &report)) << report;
  // A local signature leaves the TAN columns alone.
  EXPECT_EQ("123456", Row(2, "remotesigntan"));

  // Newest first, each announced with the client's name and its id.
  const std::vector<Event> joined = events.Of(10244);
  ASSERT_EQ(2u, joined.size());
  EXPECT_NE(std::string::npos, joined[0].message.find("'client-note.txt'")) << joined[0].message;
  EXPECT_NE(std::string::npos, joined[0].message.find("ID 2.")) << joined[0].message;
  EXPECT_EQ(Spool("invoice.pdf"), joined[1].file);

  // Nothing is selected twice.
  events.Clear();
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(0, events.Count(10244));
  EXPECT_EQ(1, PdfSignatureCount(Spool("invoice.pdf")));
}

struct NameCase {
  const char* name;
  std::map<std::string, std::string> columns;
  const char* column;
};

TEST_F(SoapTask, NamesOutsideTheSpoolDirectoryAreRefused) {
  const std::string outside = home.file("x.pdf");
  enginetest::WritePdf(outside);
  const std::string before = toltest::ReadFile(outside);
  enginetest::WritePdf(Spool("ok.pdf"));
  mkdir(Spool("sub").c_str(), 0755);
  ASSERT_EQ(0, symlink(outside.c_str(), Spool("link.pdf").c_str()));
  ASSERT_EQ(0, symlink(Spool("ok.pdf").c_str(), Spool("alias.pdf").c_str()));
  ASSERT_EQ(0, symlink(home.path().c_str(), Spool("sub/up").c_str()));
  toltest::WriteFile(home.file("settings.xml"), "<signaturesettings/>");

  const std::vector<NameCase> cases = {
      {"parent", {{"localfilename", Lit("../x.pdf")}}, "localfilename"},
      {"absolute", {{"localfilename", Lit(outside)}}, "localfilename"},
      {"parent inside", {{"localfilename", Lit("sub/../../x.pdf")}}, "localfilename"},
      {"control character", {{"localfilename", "'bad' || char(1) || '.pdf'"}}, "localfilename"},
      {"link out", {{"localfilename", Lit("link.pdf")}}, "localfilename"},
      // The document is read without following a link, even one that stays inside.
      {"link inside", {{"localfilename", Lit("alias.pdf")}}, "localfilename"},
      {"folder link out", {{"localfilename", Lit("sub/up/x.pdf")}}, "localfilename"},
      {"folder", {{"localfilename", Lit("sub")}}, "localfilename"},
      {"position file",
       {{"localfilename", Lit("ok.pdf")}, {"signposfilename", Lit("../pos.xml")}},
       "signposfilename"},
      {"settings file",
       {{"localfilename", Lit("ok.pdf")}, {"settingsfile", Lit("sub/up/settings.xml")}},
       "settingsfile"},
  };
  long long id = 10;
  for (const NameCase& c : cases) InsertTask(*db, id++, 1, 2, c.columns);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Cycle());

  id = 10;
  const std::string refusal = ostrelapi::core::DefaultErrorText(ostrelapi::core::ErrorCode::INVALID_ARGUMENT);
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ("7|-1|" + refusal, Row(id, "statusid, processresult, remotemsg"));
    bool reported = false;
    for (const Event& e : events.Of(TaskQueueMessages::PATH_REFUSED))
      reported |= e.message.find("Task " + std::to_string(id) + " ") == 0 &&
                  e.message.find(c.column) != std::string::npos && e.severity == EVENT_ERROR;
    EXPECT_TRUE(reported);
    ++id;
  }
  EXPECT_EQ(before, toltest::ReadFile(outside));
  EXPECT_EQ(0, PdfSignatureCount(Spool("ok.pdf")));
  EXPECT_EQ(0, events.Count(10244));
}

TEST_F(SoapTask, FailuresOfTheRoadEndTheTaskFailed) {
  enginetest::WritePdf(Spool("ignored.pdf"));
  Task(1, "missing.pdf");
  Task(2, "ignored.pdf");
  // PDFs are not signed by configuration (result 20): failed all the same.
  ASSERT_TRUE(Start([](CConfiguration& c) { c.GetSignatureMode()->SetPDFMode(0); }));
  ASSERT_TRUE(Cycle());
  EXPECT_EQ("7", Row(1, "statusid"));
  EXPECT_EQ("7", Row(2, "statusid"));
  EXPECT_EQ(0, events.Count(TaskQueueMessages::PATH_REFUSED));
}

TEST_F(SoapTask, PausedEngineLeavesRowsForLater) {
  enginetest::WritePdf(Spool("a.pdf"));
  Task(1, "a.pdf");
  ASSERT_TRUE(Start());
  core->Pause();
  ASSERT_TRUE(Cycle());
  EXPECT_EQ("2|", Row(1));
  EXPECT_EQ(0, events.Count(10244));
  core->Resume();
  ASSERT_TRUE(Cycle());
  EXPECT_EQ("6|0", Row(1));
}

TEST_F(SoapTask, OutcomeTheDatabaseRefusedIsWrittenLaterWithoutSigningAgain) {
  enginetest::WritePdf(Spool("a.pdf"));
  Task(1, "a.pdf");
  db->Exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF statusid ON tasks WHEN NEW.statusid = 6 "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  ASSERT_TRUE(Start());
  // Tried again at every cycle.
  soap->SetAsideSecondsForTest(0);
  // The database takes other writes: the task is set aside, no cycle fails.
  EXPECT_TRUE(Cycle());
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ("4", Row(1, "statusid"));
  EXPECT_EQ(1, PdfSignatureCount(Spool("a.pdf")));

  // Still refused: the outcome stays pending, the task is not signed again
  // and not told again.
  EXPECT_TRUE(Cycle());
  EXPECT_EQ(1, PdfSignatureCount(Spool("a.pdf")));
  EXPECT_TRUE(soap->HasOpenRecord(1));
  EXPECT_EQ(1, events.Count(TaskQueueMessages::OUTCOME_REFUSED));

  db->Exec("DROP TRIGGER refuse");
  ASSERT_TRUE(Cycle());
  EXPECT_EQ("6|0", Row(1));
  EXPECT_EQ(1, PdfSignatureCount(Spool("a.pdf")));
  EXPECT_EQ(1, events.Count(10244));
}

TEST_F(SoapTask, RecordsOfACrashedRunSettleTheirRows) {
  // What a run that was killed left in its journal: three intents and one
  // outcome not yet written.
  const std::string claimed = "2024-03-01 10:00:00";
  {
    TaskQueue::TaskJournal journal;
    ASSERT_TRUE(
        journal.Open(TaskQueue::TaskJournal::PathFor(W(home.path()), "soap", W("engine1@" + db->dsn()))));
    for (long long id : {5, 6, 7, 8})
      ASSERT_TRUE(journal.WriteClaim(id, {"2", W(claimed), "0"}) && journal.MarkSigning(id));
    ASSERT_TRUE(journal.WriteOutcome(8, {"6", "0", "OK", "0", "", "0", "", "", "", "", "", "0"}));
  }
  enginetest::WritePdf(Spool("a.pdf"));
  // 5: claimed by the crashed run, perhaps signed.
  InsertTask(*db, 5, 1, 4, {{"localfilename", Lit("a.pdf")}, {"processed", Lit(claimed)}});
  // 6: another instance's claim.
  InsertTask(*db, 6, 1, 4, {{"localfilename", Lit("a.pdf")}, {"processed", Lit("2024-03-01 10:00:01")}});
  // 7: the claim never happened.
  InsertTask(*db, 7, 1, 2, {{"localfilename", Lit("a.pdf")}});
  // 8: signed, outcome not written.
  InsertTask(*db, 8, 1, 4, {{"localfilename", Lit("a.pdf")}, {"processed", Lit(claimed)}});

  ASSERT_TRUE(Start());
  ASSERT_TRUE(Cycle());
  const std::string interrupted =
      S(wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::INTERRUPTED), "5"));
  EXPECT_EQ("7|-500|" + interrupted, Row(5, "statusid, processresult, remotemsg"));
  EXPECT_EQ("4", Row(6, "statusid"));
  EXPECT_EQ("6|0|OK", Row(8, "statusid, processresult, remotemsg"));
  // Only 7 was signed, once.
  EXPECT_EQ("6", Row(7, "statusid"));
  EXPECT_EQ(1, PdfSignatureCount(Spool("a.pdf")));
  ASSERT_EQ(1, events.Count(TaskQueueMessages::INTERRUPTED));
  EXPECT_EQ(EVENT_ERROR, events.Of(TaskQueueMessages::INTERRUPTED)[0].severity);

  // Nothing open: the journal holds no task any more.
  const std::string path =
      S(TaskQueue::TaskJournal::PathFor(W(home.path()), "soap", W("engine1@" + db->dsn())));
  struct stat info {};
  ASSERT_EQ(0, stat(path.c_str(), &info));
  EXPECT_EQ(0, info.st_size);
  EXPECT_EQ(0600u, info.st_mode & 0777);
}

TEST_F(SoapTask, OnlyItsOwnClaimEndsAsInterruptedEvenWithinOneSecond) {
  // Every claim of the test falls into one second.
  const wxDateTime second(1, wxDateTime::Mar, 2024, 10, 0, 0);
  const std::string claimed = "2024-03-01 10:00:00";
  auto start = [&] {
    return StartSoap(*db, nullptr, [&](TestSoapEngine& e) { e.clock = [second] { return second; }; }) == 0 &&
           soap != nullptr;
  };
  const std::string journal =
      S(TaskQueue::TaskJournal::PathFor(W(home.path()), "soap", W("engine1@" + db->dsn())));
  enginetest::WritePdf(Spool("a.pdf"));
  enginetest::WritePdf(Spool("b.pdf"));

  // The server goes away while this instance claims task 2 ...
  Task(2, "b.pdf");
  db->Exec(
      "CREATE TRIGGER gone BEFORE UPDATE OF statusid ON tasks WHEN NEW.statusid = 4 "
      "BEGIN SELECT RAISE(ABORT, 'server gone'); END");
  ASSERT_TRUE(start());
  soap->GetWorker()->SetWaitForTest([](int) {});
  EXPECT_FALSE(Cycle());
  db->Exec("DROP TRIGGER gone");
  // ... and another instance claims it in the same second.
  db->Exec("UPDATE tasks SET statusid = 4, remotemsg = 'claim 0123456789abcdef-1', processed = " +
           Lit(claimed) + " WHERE id = 2");

  // This instance signs task 1; a kill after signing would leave the row
  // and the journal as they are now.
  Task(1, "a.pdf");
  std::string journalThen, rowThen;
  soap->afterSigning = [&] {
    journalThen = toltest::ReadFile(journal);
    rowThen = Row(1, "remotemsg, processed");
  };
  ASSERT_TRUE(Cycle());
  EXPECT_EQ("4|claim 0123456789abcdef-1", Row(2, "statusid, remotemsg"));
  EXPECT_EQ("6|0", Row(1));
  EXPECT_EQ(0, events.Count(TaskQueueMessages::INTERRUPTED));
  ASSERT_EQ(0u, rowThen.find("claim ")) << rowThen;
  EXPECT_EQ(claimed, rowThen.substr(rowThen.find('|') + 1));

  // Killed there: the restart ends task 1 as interrupted, not task 2.
  core->Stop();
  core.reset();
  toltest::WriteFile(journal, journalThen);
  db->Exec("UPDATE tasks SET statusid = 4, remotemsg = " + Lit(rowThen.substr(0, rowThen.find('|'))) +
           " WHERE id = 1");
  ASSERT_TRUE(start());
  ASSERT_TRUE(Cycle());
  EXPECT_EQ("7", Row(1, "statusid"));
  EXPECT_EQ("4|claim 0123456789abcdef-1", Row(2, "statusid, remotemsg"));
  ASSERT_EQ(1, events.Count(TaskQueueMessages::INTERRUPTED));
  EXPECT_EQ(0u, events.Of(TaskQueueMessages::INTERRUPTED)[0].message.find("The signature of task 1 "));
  EXPECT_EQ(1, PdfSignatureCount(Spool("a.pdf")));
  EXPECT_EQ(0, PdfSignatureCount(Spool("b.pdf")));
}

TEST_F(SoapTask, IdsBeyondIntAreSigned) {
  enginetest::WritePdf(Spool("a.pdf"));
  enginetest::WritePdf(Spool("b.pdf"));
  Task(5000000000LL, "a.pdf");
  // The id the large one wraps to as an int: never touched in its place.
  Task(705032704, "b.pdf");
  db->Exec("UPDATE tasks SET statusid = 6 WHERE id = 705032704");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Cycle());
  EXPECT_EQ("6|0", Row(5000000000LL));
  EXPECT_EQ("6|", Row(705032704));
  EXPECT_EQ(1, PdfSignatureCount(Spool("a.pdf")));
  EXPECT_EQ(0, PdfSignatureCount(Spool("b.pdf")));
  ASSERT_EQ(1, events.Count(10244));
  EXPECT_NE(std::string::npos, events.Of(10244)[0].message.find("with the ID 5000000000."));
}

}  // namespace

}  // namespace taskqueuetest::soaptasktest
