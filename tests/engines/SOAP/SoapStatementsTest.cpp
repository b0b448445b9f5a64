// The process database's statements: their texts with placeholders, and
// the values the writes leave in the rows, on SQLite.
#include "../TaskQueue/TaskQueueTestSupport.h"

using namespace taskqueuetest;

namespace {

// Checks the SQL the engine builds and what its writes leave behind, against a real SQLite
// database. A test first has StartOn create the tables of one layout version, add engine 1 and
// start the engine; when it needs another layout it changes dbinfo and calls CheckDatabaseVersion.
// Texts are compared character by character through GetSQLStatement, while the write methods are
// called directly, the task ones on the row that Task17 names, and the result is read back with
// plain queries. Where exact times matter, the engine's clock is replaced.
class SoapStatements : public ServiceTest {
 public:
  void SetUp() override {
    db = MakeSqlite(home.path());
    mkdir(Spool().c_str(), 0755);
  }
  // The engine on a database of `version`; its worker does not run.
  bool StartOn(int version) {
    // The tables must exist before the engine row goes in, and both before the start, which is
    // given this database. SetUp leaves this out because the tests need different layouts.
    CreateProcessTables(*db, version);
    InsertEngine(*db, 1, Spool());
    return StartSoap(*db) == 0 && soap != nullptr;
  }
  // The row of task 17 of engine 1, whatever its status.
  static TaskQueue::ClaimedRow Task17() {
    TaskQueue::TaskRowId id;
    id.kind = TaskQueue::TaskRowId::EXACT;
    id.value = 17;
    // No status is among the values given, so one test can write 6, 7, 13 and 15 to the same row
    // in turn.
    return TaskQueue::ClaimedRow("tasks", id, {TaskQueue::ClaimedRow::Integer("engineid", 1)}, {});
  }
  std::unique_ptr<TestDatabase> db;
};

// One expected text per statement number and layout. Spacing counts, so "processed =:processed"
// has to match as it stands.
struct TextCase {
  int id;
  int version;
  std::string text;
};

TEST_F(SoapStatements, TextsKeepTheLayoutWithEveryValueBound) {
  ASSERT_TRUE(StartOn(11));
  const std::vector<TextCase> cases = {
      {0, 11, "SELECT dbversion FROM dbinfo"},
      {1, 11, "SELECT name, spooldir FROM engines WHERE id = :id"},
      {2, 10, "UPDATE engines SET statusid = :statusid WHERE id = :id"},
      {2, 11, "UPDATE engines SET statusid = :statusid, version = :version WHERE id = :id"},
      {3, 11,
       "UPDATE tasks SET statusid = :statusid, remotemsg = :remotemsg, processresult = :processresult, "
       "processed =:processed WHERE id = :id"},
      {5, 11, "UPDATE tasks SET remotesigntan = null, remotesigntansalt = null WHERE id = :id"},
      {6, 11, "SELECT name, spooldir, signcertfile FROM engines WHERE id = :id"},
      {7, 10, "UPDATE engines SET statusid = :statusid, starttime = :starttime WHERE id = :id"},
      {7, 11,
       "UPDATE engines SET statusid = :statusid, starttime = :starttime, version = :version WHERE id = :id"},
      {8, 11, "UPDATE engines SET statusid = :statusid, starttime = null WHERE id = :id"},
      {9, 11, "UPDATE engines SET lastruntime = :lastruntime, statusid = :statusid WHERE id = :id"},
      {10, 11, ""},
      {-1, 11, ""},
  };
  // Statements 2 and 7 come twice because layout 11 adds the version column to them; 10 and -1
  // give an empty text. The message passed below holds quotes, so a value pasted into the text
  // would break the exact comparison.
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.id);
    // The layout version decides the engine statements' form.
    db->Exec("UPDATE dbinfo SET dbversion = " + std::to_string(c.version));
    // Has to follow the change of dbversion, so that the text asked for next is built for the
    // layout of this case.
    ASSERT_TRUE(soap->CheckDatabaseVersion());
    // Values never reach the text, whatever they hold.
    EXPECT_EQ(c.text, S(soap->GetSQLStatement(c.id, 17, 6, 0, "x' OR '1'='1", "p", 1, "", "", "", "", "")));
  }

  // The three forms of statement 4 follow the URL and the session content.
  const std::string base =
      "UPDATE tasks SET statusid = :statusid, remotesignprocessid = :processid, remotesignprocessmode = "
      ":processmode";
  // A URL brings in all five optional columns, even where hash, salt and content are empty.
  EXPECT_EQ(
      base +
          ", remotesignprocessurl = :processurl, remotesignhashalgo = :hashalgo, remotesignhashhexstr = "
          ":hashhexstr, remotesignusersessionsalt = :sessionsalt, remotesignusersessioncontent = "
          ":sessioncontent  WHERE id = :id",
      S(soap->GetSQLStatement(4, 1, 13, 0, "", "p", 1, "https://x", "", "", "", "")));
  // Without a URL the content decides: a salt alone adds no column.
  EXPECT_EQ(base + " WHERE id = :id",
            S(soap->GetSQLStatement(4, 1, 13, 0, "", "p", 1, "", "", "", "salt", "")));
  // Content without a URL adds both session columns, so an empty salt is written along with it.
  EXPECT_EQ(base +
                ", remotesignusersessionsalt = :sessionsalt, remotesignusersessioncontent = :sessioncontent  "
                "WHERE id = :id",
            S(soap->GetSQLStatement(4, 1, 13, 0, "", "p", 1, "", "", "", "", "content")));
}

struct MessageCase {
  size_t length;
  size_t written;
};

TEST_F(SoapStatements, WritesLeaveTheirValuesInTheRows) {
  ASSERT_TRUE(StartOn(12));
  // Column values are SQL literals, hence the inner quotes. The TAN and its salt give the clearing
  // at the end of the test something to remove.
  InsertTask(*db, 17, 1, 4, {{"remotesigntan", "'123456'"}, {"remotesigntansalt", "'s'"}});

  soap->clock = [] { return wxDateTime(1, wxDateTime::Mar, 2024, 14, 5, 9); };
  soap->UpdateDocumentStatus(Task17(), 6, 0, "OK 'quoted'; DROP TABLE tasks");
  EXPECT_EQ("6|OK 'quoted'; DROP TABLE tasks|0|2024-03-01 14:05:09",
            db->Query("SELECT statusid, remotemsg, processresult, processed FROM tasks WHERE id = 17"));

  // A message is cut to 1025 characters (characters, not bytes).
  const std::vector<MessageCase> messages = {{1024, 1024}, {1025, 1025}, {1026, 1025}, {3000, 1025}};
  for (const MessageCase& c : messages) {
    SCOPED_TRACE(c.length);
    wxString message;
    // A cut at 1025 bytes would leave only 512 of these characters, so the count below tells the
    // two apart.
    for (size_t i = 0; i < c.length; ++i) message += wxUniChar(0xe4);  // two UTF-8 bytes each
    soap->UpdateDocumentStatus(Task17(), 7, -5, message);
    EXPECT_EQ(std::to_string(c.written), db->Query("SELECT length(remotemsg) FROM tasks WHERE id = 17"));
  }

  // The salt is given but not stored: with neither URL nor content the short form of statement 4
  // applies, and both columns read back empty.
  soap->UpdateDocuStatusSetProcess(Task17(), 13, "proc-1", 2, "", "", "", "salt", "");
  EXPECT_EQ("13|proc-1|2||",
            db->Query("SELECT statusid, remotesignprocessid, remotesignprocessmode, "
                      "remotesignusersessionsalt, remotesignprocessurl FROM tasks WHERE id = 17"));
  soap->UpdateDocuStatusSetProcess(Task17(), 15, "proc-1", 2, "", "", "", "", "content");
  EXPECT_EQ("15||content",
            db->Query("SELECT statusid, remotesignusersessionsalt, remotesignusersessioncontent "
                      "FROM tasks WHERE id = 17"));
  // The URL form overwrites the session columns too, so the content left by the write before is
  // expected to be gone.
  soap->UpdateDocuStatusSetProcess(Task17(), 15, "proc-2", 1, "https://gw/p", "SHA-256", "abcd", "", "");
  EXPECT_EQ(
      "proc-2|https://gw/p|SHA-256|abcd||",
      db->Query("SELECT remotesignprocessid, remotesignprocessurl, remotesignhashalgo, remotesignhashhexstr, "
                "remotesignusersessionsalt, remotesignusersessioncontent FROM tasks WHERE id = 17"));
  // The check asks for IS NULL within SQL, so an empty string left in either column would give 0.
  soap->UpdateDocuClearTAN(Task17());
  EXPECT_EQ("1",
            db->Query("SELECT remotesigntan IS NULL AND remotesigntansalt IS NULL FROM tasks WHERE id = 17"));
}

TEST_F(SoapStatements, ATaskWriteNeverChangesTwoRowsOfOneId) {
  // StartOn is not used here: the id column must hold 17 as an integer and as text side by side,
  // which an integer key would turn into one duplicate value.
  CreateProcessTables(*db, 12, true, "");
  InsertEngine(*db, 1, Spool());
  ASSERT_EQ(0, StartSoap(*db));
  // The integer 17 and the text '17': one task id held by two rows.
  InsertTask(*db, 17, 1, 4, {{"remotesigntan", "'123456'"}});
  // InsertTask takes a number, so this row goes in as 0 and gets its text id from the update
  // below.
  InsertTask(*db, 0, 1, 4, {{"remotesigntan", "'123456'"}});
  db->Exec("UPDATE tasks SET id = '17' WHERE id = 0");
  // Without a WHERE both rows are compared, so a write that reached just one of them would show as
  // well.
  const std::string rows =
      "SELECT typeof(id), statusid, remotemsg, remotesignprocessid, remotesigntan FROM tasks";
  const std::string before = db->Query(rows);
  soap->UpdateDocumentStatus(Task17(), 6, 0, "OK");
  soap->UpdateDocuStatusSetProcess(Task17(), 13, "proc-1", 2, "", "", "", "", "");
  soap->UpdateDocuClearTAN(Task17());
  EXPECT_EQ(before, db->Query(rows));
}

struct EngineRowCase {
  int version;
  int status;
  // Expected: status | starttime set | version written.
  std::string row;
};

TEST_F(SoapStatements, EngineStatusAndHeartbeatFollowTheLayout) {
  ASSERT_TRUE(StartOn(10));
  const std::vector<EngineRowCase> cases = {
      {10, 2, "2|1|0"}, {10, 3, "3|1|0"}, {10, 1, "1|0|0"},
      {11, 2, "2|1|1"}, {11, 3, "3|1|1"}, {11, 1, "1|0|0"},
  };
  for (const EngineRowCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.status));
    // The old start time and the NULL version let the flags tell what this one write did: status 1
    // clears the start time and leaves the version alone. A start time flag of 1 does not tell
    // kept from renewed, which the checks after the loop do.
    db->Exec("UPDATE engines SET version = NULL, starttime = '2000-01-01 00:00:00'");
    db->Exec("UPDATE dbinfo SET dbversion = " + std::to_string(c.version));
    ASSERT_TRUE(soap->CheckDatabaseVersion());
    soap->UpdateEngineStatus(c.status);
    EXPECT_EQ(c.row, db->Query("SELECT statusid, starttime IS NOT NULL, version IS NOT NULL FROM engines"));
  }
  // Start and resume set a new start time, pause keeps it.
  db->Exec("UPDATE engines SET starttime = '2000-01-01 00:00:00'");
  soap->UpdateEngineStatus(3);
  EXPECT_EQ("2000-01-01 00:00:00", db->Query("SELECT starttime FROM engines"));
  soap->UpdateEngineStatus(2);
  EXPECT_NE("2000-01-01 00:00:00", db->Query("SELECT starttime FROM engines"));

  // The version text: 50 characters up to layout 13, 100 from 14.
  const size_t full = S(core->GetVersion()).size();
  for (int version : {13, 14}) {
    db->Exec("UPDATE dbinfo SET dbversion = " + std::to_string(version));
    ASSERT_TRUE(soap->CheckDatabaseVersion());
    soap->UpdateEngineStatus(2);
    // A version text of 60 characters, for example, would give 50 at layout 13 and 60 at layout
    // 14.
    EXPECT_EQ(std::to_string(std::min<size_t>(full, version == 13 ? 50 : 100)),
              db->Query("SELECT length(version) FROM engines"));
  }
}

TEST_F(SoapStatements, HeartbeatIsGatedByTheMinuteAndStartsAtLayout12) {
  ASSERT_TRUE(StartOn(11));
  // Outlives the test body: the core writes through the engine later.
  auto clock = std::make_shared<wxDateTime>(1, wxDateTime::Mar, 2024, 14, 0, 0);
  // A reference to the shared time, so adding to it moves the engine's clock as well.
  wxDateTime& now = *clock;
  soap->clock = [clock] { return *clock; };
  // Layout 11 has no heartbeat column use: nothing written, but the gate
  // moves all the same.
  soap->UpdateEngineRunning();
  EXPECT_EQ("", db->Query("SELECT lastruntime FROM engines"));

  db->Exec("UPDATE dbinfo SET dbversion = 12");
  ASSERT_TRUE(soap->CheckDatabaseVersion());
  struct Step {
    int secondsLater;
    std::string lastRun;
  };
  // 59 s after a write nothing happens; 60 s after it the next one.
  const std::vector<Step> steps = {{59, ""},
                                   {1, "2024-03-01 14:01:00"},
                                   {30, "2024-03-01 14:01:00"},
                                   {29, "2024-03-01 14:01:00"},
                                   {1, "2024-03-01 14:02:00"}};
  // The seconds add up from 14:00:00. At 14:00:59 nothing is written, which shows that the call on
  // layout 11 moved the gate; 14:01:00 writes, 14:01:30 and 14:01:59 do not, and 14:02:00 writes
  // again.
  for (const Step& s : steps) {
    now += wxTimeSpan::Seconds(s.secondsLater);
    soap->UpdateEngineRunning();
    EXPECT_EQ(s.lastRun, db->Query("SELECT lastruntime FROM engines")) << S(now.FormatISOCombined());
  }
  // The status goes with the engine's state.
  EXPECT_EQ("2", db->Query("SELECT statusid FROM engines"));
  core->Pause();
  // Cleared after the pause, so that the 3 can only come from the write below.
  db->Exec("UPDATE engines SET statusid = 0");
  // The clock still stands at 14:02:00, the time of the last write, so this direct call is not
  // held back by the minute gate.
  soap->UpdateEngineLastRunTime();
  EXPECT_EQ("3", db->Query("SELECT statusid FROM engines"));
}

}  // namespace
