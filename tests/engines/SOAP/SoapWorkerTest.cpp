// The poll worker of the web-service engine, cycle by cycle on SQLite: the
// steps it queries, the rows it reads, the remote-signing steps through a
// scripted processor, the heartbeat and the count of failed cycles.
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "../TaskQueue/TaskQueueTestSupport.h"
#include "config/entities/CRemoteSignDescriptor.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/base/CRemoteSignProcessorFactory.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/IRemoteSignProcessor.h"
#include "engines/base/entities/CRemoteSignTaskDescriptor.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/SignResultDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"

namespace taskqueuetest::soapworkertest {

using Tollomar::Configuration::CConfiguration;

namespace {

// What the scripted processor answers for a document, and what it saw.
struct Answer {
  // 1 is success; another value makes the processor report -1700 and leave out the process and
  // session data.
  int rc = 1;
  // The expected rows show where each value leads: 0 ends the task at status 6, 1 leads to 13, 2
  // to 15 and 4 to 16.
  int nextStep = 0;
  // With next step 2, "USERuse2FA" keeps the session columns in the row, while another text has
  // them blanked.
  std::string sessionSalt;
};
// Values are copied out during the call, because the tests look at them after the cycle. A second
// call for the same document replaces the first.
struct Seen {
  int step;
  std::string login;
  int action;
  int processMode;
  std::string tan;
  bool tanReceived;
};

// Stands in for the gateway. It works on the fixture's own maps through pointers, so a test can
// change the answers between two cycles without a new start.
class ScriptedProcessor : public IRemoteSignProcessor {
 public:
  // `meanwhile`, when set, runs once after a work file is written.
  ScriptedProcessor(std::map<std::string, Answer>* answers, std::map<std::string, Seen>* seen,
                    std::function<void()>* meanwhile)
      : answers_(answers), seen_(seen), meanwhile_(meanwhile) {}
  int Initialize(TollomarCore*, TaskFileOpener) override { return 1; }
  void PrepareCall(const CRemoteSignCertInfo*) override {}
  void Cancel() override {}
  IRemoteSignConnector* GetRemoteSignConnector() override { return nullptr; }
  int SignDocument(const Tollomar::HeldFile& source, wxString workFile, CTaskDescriptor* task,
                   CRemoteSignTaskDescriptor* remote, ostrelapi::core::CSignatureDescriptor*,
                   SignResultDescriptor* result, const ostrelapi::core::StopToken&) override {
    // The key is the client's file name, not the local one; PdfTask gives both columns the same
    // name so that the tests can use either.
    const std::string name = S(task->getDocumentDescriptor()->getFilename());
    (*seen_)[name] = {remote->GetStep(),        S(remote->GetLogin()),   remote->GetAction(),
                      remote->GetProcessmode(), S(remote->GetSignTAN()), task->isRemoteSignTANRecieved()};
    // A document without an entry gets a default Answer here, which means success with nothing
    // left to do.
    const Answer answer = (*answers_)[name];
    // The work file is a plain copy of the source, written on a refusal too; no signature is
    // added.
    toltest::WriteFile(S(workFile), toltest::ReadFile(source.Name()));
    if (meanwhile_ != nullptr && *meanwhile_) {
      // Copied and cleared before the call, so that it cannot run a second time and the function
      // being run is not the one just emptied.
      const std::function<void()> run = *meanwhile_;
      *meanwhile_ = nullptr;
      // At this point the work file exists but the engine has not yet taken the result, which is
      // the moment a test wants to disturb.
      run();
    }
    // The hash is set even when the answer is a refusal. The expected row of a refused task has
    // none, so a hash leaking into it would be noticed.
    remote->SetHashAlgo("SHA-256");
    remote->SetHashHexStr("00ff");
    result->SetOstrelApiResult(answer.rc == 1 ? 0 : -1700);
    result->SetOstrelApiMessage(answer.rc == 1 ? "" : "gateway refused");
    if (answer.rc == 1) {
      // Process and session data are filled in for next step 0 as well, yet a finished task is
      // expected to show none of them in its row.
      result->SetNextStep(answer.nextStep);
      result->SetProcessID("proc-" + name);
      result->SetProcessMode(2);
      result->SetProcessURL("https://gateway/" + name);
      result->SetUserSessionSalt(W(answer.sessionSalt));
      result->SetUserSessionContent("session-content");
    }
    return answer.rc;
  }

 private:
  // The three pointers are borrowed from the fixture, which has to outlive the processor.
  std::map<std::string, Answer>* answers_;
  std::map<std::string, Seen>* seen_;
  std::function<void()>* meanwhile_;
};

class SoapWorker : public ServiceTest {
 public:
  // The maker is static and its lambda holds this fixture; left in place, it would be called in a
  // later test with a fixture that is gone.
  ~SoapWorker() override { CRemoteSignProcessorFactory::SetMakerForTest(nullptr); }
  void SetUp() override {
    db = MakeSqlite(home.path());
    CreateProcessTables(*db, 14);
    InsertEngine(*db, 1, Spool());
  }
  // remote: -1 off; else synchronous (0/1) and TAN transmission (0/1).
  bool Start(bool remote, int synchronous = 0, int tan = 0) {
    // Set before StartSoap, so that the maker is in place whenever the engine asks for a
    // processor.
    if (remote)
      CRemoteSignProcessorFactory::SetMakerForTest(
          [this]() -> IRemoteSignProcessor* { return new ScriptedProcessor(&answers, &seen, &meanwhile); });
    // Remote signing is switched on in the configuration, but the synchronous and TAN settings are
    // put on the test engine itself.
    const int started = StartSoap(
        *db, [remote](CConfiguration& c) { c.GetRemoteSignDescriptor()->SetActivated(remote); },
        [=](TestSoapEngine& e) {
          e.synchronous = synchronous;
          e.tanTransmission = tan;
        });
    if (started != 0 || soap == nullptr) return false;
    // Back-off times are recorded instead of slept, so failing cycles cost no time and can be
    // compared.
    worker()->SetWaitForTest([this](int seconds) { waits.push_back(seconds); });
    return true;
  }
  // Asked for anew at each use, because a test may start several engines one after the other.
  CSOAPEngineWorker* worker() { return soap->GetWorker(); }
  // The steps the next cycle queries, from its traces.
  std::string CycleSteps() {
    // The capture has to be in place before the cycle, since the steps are read from its log
    // messages.
    toltest::LogCapture log;
    worker()->RunGuardedCycle();
    std::string steps;
    // The whole message must match, and the single digit in brackets is the step. Digits are
    // joined in the order of the queries, as in "3,1,0".
    const std::regex step("select soap tasks for step: TASK_STEP_\\w+ \\[(\\d)\\]");
    for (const auto& entry : log.entries()) {
      std::smatch m;
      if (std::regex_match(entry.message, m, step)) steps += (steps.empty() ? "" : ",") + m[1].str();
    }
    return steps;
  }
  void PdfTask(long long id, int status, const std::string& name,
               const std::map<std::string, std::string>& more = {}) {
    enginetest::WritePdf(Spool(name));
    // The two name columns are set after the copy, so they win over entries of the same name in
    // `more`.
    std::map<std::string, std::string> columns = more;
    columns["localfilename"] = Lit(name);
    columns["filename"] = Lit(name);
    InsertTask(*db, id, 1, status, columns);
  }
  std::string Row(long long id, const std::string& columns) {
    return db->Query("SELECT " + columns + " FROM tasks WHERE id = " + std::to_string(id));
  }

  std::unique_ptr<TestDatabase> db;
  std::map<std::string, Answer> answers;
  // Empty means that nothing happens during signing. The processor holds the address of this
  // member, so it can be set before or after the start.
  std::function<void()> meanwhile;
  std::map<std::string, Seen> seen;
  std::vector<int> waits;
};

// One string per cycle, run in order on the same engine, because the steps of a cycle can depend
// on the one before.
struct StepCase {
  const char* name;
  bool remote;
  int synchronous;
  int tan;
  std::vector<std::string> cycles;
};

TEST_F(SoapWorker, CyclesQueryTheStepsOfTheRemoteSettings) {
  // Synchronous signing needs step 0 alone, even with TAN transmission on. Without a TAN, step 2
  // is queried in each cycle; with one, it joins in every second cycle, starting with the second.
  const std::vector<StepCase> cases = {
      {"local", false, 0, 0, {"0", "0"}},
      {"remote, synchronous", true, 1, 1, {"0", "0"}},
      {"remote, no TAN", true, 0, 0, {"2,0", "2,0"}},
      {"remote with TAN", true, 0, 1, {"3,1,0", "3,2,1,0", "3,1,0", "3,2,1,0"}},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Start(c.remote, c.synchronous, c.tan));
    for (const std::string& expected : c.cycles) EXPECT_EQ(expected, CycleSteps());
    // The engine goes first, then the maker it may have used; the next case sets its own if it is
    // remote.
    core.reset();
    CRemoteSignProcessorFactory::SetMakerForTest(nullptr);
  }

  // More than nine new tasks in a cycle: the next one looks for signature
  // data at once.
  ASSERT_TRUE(Start(true, 0, 1));
  EXPECT_EQ("3,1,0", CycleSteps());
  EXPECT_EQ("3,2,1,0", CycleSteps());
  for (int i = 1; i <= 10; ++i) PdfTask(i, 2, "new" + std::to_string(i) + ".pdf");
  answers.clear();  // each one waits for its TAN afterwards
  // The default answer would finish the tasks at status 6. Next step 1 parks them at 13 instead.
  for (int i = 1; i <= 10; ++i) answers["new" + std::to_string(i) + ".pdf"].nextStep = 1;
  EXPECT_EQ("3,1,0", CycleSteps());
  EXPECT_EQ("3,2,1,0", CycleSteps());
  EXPECT_EQ("13", Row(10, "statusid"));
}

// The columns are SQL literals for the starting row, and an event of 0 means that none is looked
// for.
struct RemoteCase {
  const char* name;
  int status;
  Answer answer;
  std::map<std::string, std::string> columns;
  // statusid | processid | processurl | hashhexstr | session salt | content
  // | TAN | processresult
  std::string row;
  int event;
};

TEST_F(SoapWorker, RemoteStepsWriteTheirStateIntoTheRow) {
  // All rows start with the same TAN, so the expected rows show which steps use it up: it stays
  // only where the new task is sent off to wait for a TAN.
  const std::map<std::string, std::string> tan = {{"remotesigntan", "'T-1'"}, {"remotesigntansalt", "'S-1'"}};
  const std::vector<RemoteCase> cases = {
      {"new, TAN sent",
       2,
       {1, 1, ""},
       tan,
       "13|proc-a.pdf|https://gateway/a.pdf|00ff||session-content|T-1|0",
       10483},
      {"TAN rejected",
       14,
       {1, 4, ""},
       tan,
       "16|proc-b.pdf|https://gateway/b.pdf|00ff||session-content||0",
       10484},
      {"signer confirms in the app",
       15,
       {1, 2, "USERuse2FA"},
       tan,
       "15|proc-c.pdf|https://gateway/c.pdf|00ff|USERuse2FA|session-content||0",
       10485},
      // Without the app the session columns are blanked.
      {"waiting without app",
       15,
       {1, 2, "other"},
       tan,
       "15|proc-d.pdf|https://gateway/d.pdf|00ff||||0",
       10485},
      {"new TAN, then done", 17, {1, 0, ""}, tan, "6|||||||0", 10486},
      {"gateway refused", 2, {5, 0, ""}, tan, "7|||||||-1700", 0},
  };
  char letter = 'a';
  for (const RemoteCase& c : cases) {
    const std::string name = std::string(1, letter++) + ".pdf";
    answers[name] = c.answer;
    // The letter has already moved on, so a.pdf gets id 1, b.pdf id 2 and so on.
    PdfTask(letter - 'a', c.status, name, c.columns);
  }
  ASSERT_TRUE(Start(true, 0, 1));
  // The first cycle leaves out the rows waiting for signature data.
  worker()->RunGuardedCycle();
  // This second cycle queries step 2 and so reaches c.pdf and d.pdf, which start at status 15.
  worker()->RunGuardedCycle();
  ASSERT_EQ(0, worker()->GetExceptionCounter());

  letter = 'a';
  for (const RemoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts as in the first loop: after the increment a.pdf has id 1, and the letter before the
    // current one names the file.
    const long long id = ++letter - 'a';
    EXPECT_EQ(c.row,
              Row(id,
                  "statusid, remotesignprocessid, remotesignprocessurl, remotesignhashhexstr, "
                  "remotesignusersessionsalt, remotesignusersessioncontent, remotesigntan, processresult"));
    if (c.event != 0) {
      bool found = false;
      // Other tasks may raise the same event, as 10485 comes from two of them, so the file is
      // compared too.
      for (const Event& e : events.Of(c.event)) found |= e.file == Spool(std::string(1, letter - 1) + ".pdf");
      EXPECT_TRUE(found);
    }
  }
  // The TAN went with step 1, and the state was built from the row.
  EXPECT_EQ(1, seen["b.pdf"].step);
  EXPECT_TRUE(seen["b.pdf"].tanReceived);
  EXPECT_EQ("T-1", seen["b.pdf"].tan);
  // The step follows from the status in the row: 2 gives step 0, 14 step 1, 15 step 2 and 17 step
  // 3.
  EXPECT_EQ(3, seen["e.pdf"].step);
  EXPECT_EQ(2, seen["c.pdf"].step);
  EXPECT_EQ(0, seen["a.pdf"].step);
}

TEST_F(SoapWorker, RemoteResultGoesOnlyIntoTheSpoolFolderChecked) {
  toltest::TempDir outside("tol-outside");
  // Has the same name as the task's document, so a write that followed the link would replace it.
  toltest::WriteFile(outside.file("a.pdf"), "bait\n");
  PdfTask(1, 17, "a.pdf", {{"remotesigntan", "'T-1'"}, {"remotesigntansalt", "'S-1'"}});
  const std::string original = toltest::ReadFile(Spool("a.pdf"));
  const std::string held = Spool() + ".held";
  answers["a.pdf"] = {1, 0, ""};
  // Runs while the document is being signed: the spool folder is moved away and a link to the
  // outside folder takes its place, so the same path now leads elsewhere.
  meanwhile = [&] {
    rename(Spool().c_str(), held.c_str());
    symlink(outside.path().c_str(), Spool().c_str());
  };
  ASSERT_TRUE(Start(true, 0, 1));
  worker()->RunGuardedCycle();
  // The row's path now leads through the link, to no file of the task's:
  // the outcome is not written, and the row goes back to its step.
  EXPECT_EQ("17|0|", Row(1, "statusid, processresult, remotemsg"));
  EXPECT_EQ(1, events.Count(TaskQueueMessages::DOCUMENT_REPLACED));
  int refused = 0;
  for (const Event& e : events.All())
    if (e.message == S(EngineMessages::Text(EngineMessages::FOLDER_REPLACED)) && e.severity == EVENT_ERROR)
      ++refused;
  EXPECT_EQ(1, refused);
  EXPECT_EQ("bait\n", toltest::ReadFile(outside.file("a.pdf")));
  // Exactly the one file from before: no result and no temporary file was left in the linked
  // folder either.
  EXPECT_EQ(1u, std::distance(std::filesystem::directory_iterator(outside.path()), {}));
  EXPECT_EQ(original, toltest::ReadFile(held + "/a.pdf"));
  // Removes the link alone, not what it leads to, and then moves the real folder back to its
  // place.
  unlink(Spool().c_str());
  rename(held.c_str(), Spool().c_str());
}

TEST_F(SoapWorker, RowsWithNullsAndWithoutLogin) {
  // An empty login counts as none, and the e-mail address is used in its place. Action and process
  // mode are not given in this row and reach the processor as -1.
  PdfTask(1, 2, "a.pdf", {{"remotesignemail", "'signer@example.org'"}, {"remotesignlogin", "''"}});
  PdfTask(2, 2, "b.pdf",
          {{"remotesignlogin", "'login'"}, {"remotesignaction", "1"}, {"remotesignprocessmode", "2"}});
  answers["a.pdf"].nextStep = 1;
  answers["b.pdf"].nextStep = 1;
  ASSERT_TRUE(Start(true, 1, 0));
  worker()->RunGuardedCycle();
  EXPECT_EQ("signer@example.org", seen["a.pdf"].login);
  EXPECT_EQ(-1, seen["a.pdf"].action);
  EXPECT_EQ(-1, seen["a.pdf"].processMode);
  EXPECT_EQ("login", seen["b.pdf"].login);
  EXPECT_EQ(1, seen["b.pdf"].action);
  EXPECT_EQ(2, seen["b.pdf"].processMode);
}

// A row without an id can never be signed or written by id: it is ended
// as failed where the table lets it, one WARNING each; a row the table
// keeps is told once until it changes, and no cycle fails over it.
TEST_F(SoapWorker, RowsWithoutAnIdEndOrAreToldOnce) {
  // The tables of SetUp are replaced because this test needs an id column that accepts NULL.
  for (const char* table : {"dbinfo", "engines", "tasks"}) db->Exec(std::string("DROP TABLE ") + table);
  CreateProcessTables(*db, 14, true);
  InsertEngine(*db, 1, Spool());
  PdfTask(5, 2, "b.pdf");
  auto unnamed = [&](const std::string& name) {
    enginetest::WritePdf(Spool(name));
    // Written in plain SQL, since InsertTask takes a number as the id.
    db->Exec("INSERT INTO tasks (id, engineid, statusid, localfilename, filename) VALUES (NULL, 1, 2, " + Lit(name) +
             ", " + Lit(name) + ")");
  };
  unnamed("a.pdf");
  ASSERT_TRUE(Start(false));
  worker()->RunGuardedCycle();
  // The row with an id is signed in the same cycle, so the one without does not hold it up.
  EXPECT_EQ("6", Row(5, "statusid"));
  EXPECT_EQ("7|-1", db->Query("SELECT statusid, processresult FROM tasks WHERE id IS NULL"));
  const auto failed = events.Of(TaskQueueMessages::NO_ID_FAILED);
  ASSERT_EQ(1u, failed.size());
  EXPECT_EQ(EVENT_WARNING, failed[0].severity);
  EXPECT_NE(std::string::npos, failed[0].message.find("a.pdf"));
  worker()->RunGuardedCycle();
  EXPECT_EQ(1u, events.Of(TaskQueueMessages::NO_ID_FAILED).size());

  // A table that refuses to change such a row keeps it.
  db->Exec("DELETE FROM tasks");
  // Only rows without an id are locked by the trigger; updates of other rows would still pass.
  db->Exec("CREATE TRIGGER keep BEFORE UPDATE ON tasks WHEN OLD.id IS NULL BEGIN SELECT RAISE(ABORT, 'kept'); END");
  unnamed("c.pdf");
  events.Clear();
  // Three cycles meet the same kept row, but it is told once and does not count as a failure.
  for (int i = 0; i < 3; ++i) worker()->RunGuardedCycle();
  EXPECT_EQ(0, worker()->GetExceptionCounter());
  EXPECT_EQ("2", db->Query("SELECT statusid FROM tasks WHERE id IS NULL"));
  EXPECT_EQ(1u, events.Of(TaskQueueMessages::NO_ID_KEPT).size());
  // Cycles that fail before they read the table change nothing of that.
  for (int i = 0; i < 3; ++i) {
    // With the table renamed the cycle fails. The name is put back at once, so that the next good
    // cycle finds the same row and must still remember having told it.
    db->Exec("ALTER TABLE tasks RENAME TO tasks_away");
    worker()->RunGuardedCycle();
    db->Exec("ALTER TABLE tasks_away RENAME TO tasks");
  }
  worker()->RunGuardedCycle();
  EXPECT_EQ(1u, events.Of(TaskQueueMessages::NO_ID_KEPT).size());
  // Changed, it is told again.
  db->Exec("DELETE FROM tasks");
  // A different file name makes this a new row for the engine. The count of 2 includes the message
  // about c.pdf, as the events were not cleared in between.
  unnamed("d.pdf");
  worker()->RunGuardedCycle();
  EXPECT_EQ(2u, events.Of(TaskQueueMessages::NO_ID_KEPT).size());
  EXPECT_TRUE(events.Of(TaskQueueMessages::NO_ID_FAILED).empty());
}

TEST_F(SoapWorker, HeartbeatAtTheStartAndAfterEveryTenthRow) {
  // The path leads out of the spool folder, so each row is refused quickly without a file or a
  // signature, yet still counts as a row handled.
  for (int i = 1; i <= 20; ++i) InsertTask(*db, i, 1, 2, {{"localfilename", "'../refused.pdf'"}});
  ASSERT_TRUE(Start(false));
  // Every heartbeat passes the minute gate.
  auto clock = std::make_shared<wxDateTime>(wxDateTime::Now());
  // Each reading moves the clock on by 61 seconds, just over the minute that the gate asks for.
  soap->clock = [clock] { return *clock += wxTimeSpan::Seconds(61); };
  toltest::LogCapture log;
  worker()->RunGuardedCycle();
  int beats = 0;
  for (const auto& entry : log.entries())
    beats += entry.message.find("CSOAPEngine:: UPDATE engines SET lastruntime") == 0;
  // One at the start of the cycle, one after row 10 and one after row 20.
  EXPECT_EQ(3, beats);
  EXPECT_EQ("20", db->Query("SELECT count(*) FROM tasks WHERE statusid = 7"));
}

struct CounterCase {
  const char* name;
  std::string cycles;  // F failed, c clean
  bool aborted;
  int counter;
  // Runs of failed cycles told as they begin, and clean cycles after one.
  int failing;
  int back;
};

TEST_F(SoapWorker, TenFailedCyclesInARowAbortTheSession) {
  // Nine failures stay below the limit, and the clean cycle sets the count back, so 18 failures in
  // all do not abort. Ten without a break do.
  const std::vector<CounterCase> cases = {
      {"nine, a clean one, nine", "FFFFFFFFFcFFFFFFFFF", false, 9, 2, 1},
      {"ten", "FFFFFFFFFF", true, 10, 1, 0},
  };
  for (const CounterCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Start(false));
    waits.clear();
    std::vector<int> expected;
    int run = 0;
    bool gaveUp = false;
    for (char cycle : c.cycles) {
      // The renamed table makes the cycle fail; a clean cycle gets a statement that changes
      // nothing.
      db->Exec(cycle == 'F' ? "ALTER TABLE tasks RENAME TO tasks_away" : "SELECT 1");
      gaveUp = !worker()->RunGuardedCycle();
      if (cycle == 'F') db->Exec("ALTER TABLE tasks_away RENAME TO tasks");
      run = cycle == 'F' ? run + 1 : 0;
      // Expected waits are 10, 20 and so on up to 90 seconds, starting again at 10 after a clean
      // cycle. The tenth failure ends the session and has no wait.
      if (cycle == 'F' && run < 10) expected.push_back(run * 10);
    }
    EXPECT_EQ(c.aborted, gaveUp);
    EXPECT_EQ(c.counter, worker()->GetExceptionCounter());
    // Each failed cycle backs off counter x 10 s.
    EXPECT_EQ(expected, waits);
    EXPECT_EQ(c.aborted ? 1 : 0, events.Count(10495));
    // The stop is told as one for good, with how to resume.
    EXPECT_EQ(c.aborted ? 1 : 0, events.Count(TaskQueueMessages::ENGINE_STOPPED));
    // A run of failures is told once, not per cycle: 18 failed cycles in two runs give 2.
    EXPECT_EQ(c.failing, events.Count(TaskQueueMessages::CYCLES_FAILING));
    EXPECT_EQ(c.back, events.Count(TaskQueueMessages::CYCLES_BACK));
    EXPECT_EQ(c.aborted, core->GetStatus() == TollomarCore::STATUS_STOPPED);
    EXPECT_EQ(!c.aborted, worker()->IsInitialized());
    if (c.aborted) {
      // The message has to name the missing table, so that the cause can be seen from the event.
      EXPECT_NE(std::string::npos, events.Of(10495)[0].message.find("tasks")) << events.Of(10495)[0].message;
    }
    // The engine is taken down before the events are cleared, so that nothing it reports while
    // stopping is counted in the next case.
    core.reset();
    events.Clear();
  }
}

}  // namespace

}  // namespace taskqueuetest::soapworkertest
