// Task ids as the tables hold them, in both task-queue engines on SQLite:
// a row is written only through the exact id it was read with; one whose
// id is no exact 64-bit integer, or is shared with another row (a text
// '12' beside an integer 12 in a column without a type among them), is
// never taken, but ended as failed with one WARNING, and no other row is
// touched in its place. A text id followed by a NUL byte is an id of its
// own, not the integer the driver would cut it to. A file name that holds
// a NUL byte is refused.
#include <sys/stat.h>

#include <functional>
#include <stdexcept>

#include "TaskQueueTestSupport.h"
#include "engines/SOAP/SOAPEngineWorker.h"
#include "engines/TaskQueue/TaskRowId.h"
#include "engines/TollomarPro/TolProEngineWorker.h"
#include "support/MissingSoftware.h"

using namespace taskqueuetest;

namespace {

class TaskIds : public ServiceTest {
 public:
  void SetUp() override { db = MakeSqlite(home.path()); }
  // A row of `table` by its file: its status and id as text.
  std::string RowOf(const std::string& column, const std::string& file) {
    return db->Query("SELECT statusid, CAST(id AS text) FROM tasks WHERE " + column + " = " + Lit(file));
  }
  // The WARNING events with `text` that name `file`.
  int Told(TaskQueueMessages::Id text, const std::string& file) {
    int told = 0;
    for (const Event& e : events.Of(text))
      told += e.severity == EVENT_WARNING && e.message.find("'" + file + "'") != std::string::npos;
    return told;
  }
  std::unique_ptr<TestDatabase> db;
};

struct IdCase {
  const char* id;  // an SQL literal
  int engine;
  int status;
  const char* file;
  // What the row comes to, and whether it is told as failed.
  const char* row;
  bool told;
  // Why, as the WARNING and the row's message say it.
  TaskQueueMessages::Id reason = TaskQueueMessages::ID_NOT_EXACT;
};

TEST_F(TaskIds, SoapTakesOnlyExactUniqueIds) {
  // Ids of any type, and not unique.
  CreateProcessTables(*db, 14, true);
  InsertEngine(*db, 1, Spool());
  const std::vector<IdCase> cases = {
      {"'12abc'", 1, 2, "a.pdf", "7|12abc", true},
      {"12", 1, 6, "done12.pdf", "6|12", false},
      {"1.5", 1, 2, "b.pdf", "7|1.5", true},
      {"1", 1, 2, "c.pdf", "6|1", false},
      {"9223372036854775808", 1, 2, "d.pdf", "7|9.22337203685478e+18", true},
      {"9", 1, 6, "done9.pdf", "6|9", false},
      {"20", 1, 2, "e.pdf", "7|20", true, TaskQueueMessages::ID_NOT_UNIQUE},
      {"20", 1, 2, "f.pdf", "7|20", true, TaskQueueMessages::ID_NOT_UNIQUE},
      // Shared with another engine's row: never taken, that row untouched.
      {"21", 1, 2, "g.pdf", "7|21", true, TaskQueueMessages::ID_NOT_UNIQUE},
      {"21", 2, 6, "other21.pdf", "6|21", false},
  };
  for (const IdCase& c : cases) {
    enginetest::WritePdf(Spool(c.file));
    db->Exec(std::string("INSERT INTO tasks (id, engineid, statusid, localfilename, filename) VALUES (") +
             c.id + ", " + std::to_string(c.engine) + ", " + std::to_string(c.status) + ", " + Lit(c.file) +
             ", " + Lit(c.file) + ")");
  }
  ASSERT_EQ(0, StartSoap(*db));
  soap->GetWorker()->SetWaitForTest([](int) {});
  for (int cycle = 0; cycle < 2; ++cycle) {
    soap->GetWorker()->RunGuardedCycle();
    EXPECT_EQ(0, soap->GetWorker()->GetExceptionCounter());
  }
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(c.row, RowOf("localfilename", c.file));
    EXPECT_EQ(std::string(c.row) == "6|1" ? 1 : 0, PdfSignatureCount(Spool(c.file)));
    // Once, over both cycles, with why; the row keeps why too.
    EXPECT_EQ(c.told ? 1 : 0, Told(TaskQueueMessages::ODD_ID_FAILED, c.file));
    if (!c.told) continue;
    const std::string why = S(TaskQueueMessages::Text(c.reason));
    for (const Event& e : events.Of(TaskQueueMessages::ODD_ID_FAILED))
      if (e.message.find("'" + std::string(c.file) + "'") != std::string::npos)
        EXPECT_NE(std::string::npos, e.message.find(why)) << e.message;
    EXPECT_EQ(why, db->Query("SELECT remotemsg FROM tasks WHERE localfilename = " + Lit(c.file)));
  }
  EXPECT_EQ(1, events.Count(10244));

  // A row the table does not let end stays, told once until it changes.
  events.Clear();
  db->Exec(
      "CREATE TRIGGER keep BEFORE UPDATE ON tasks WHEN OLD.localfilename = 'h.pdf' "
      "BEGIN SELECT RAISE(ABORT, 'kept'); END");
  db->Exec(
      "INSERT INTO tasks (id, engineid, statusid, localfilename, filename) VALUES ('7x', 1, 2, 'h.pdf', "
      "'h')");
  for (int cycle = 0; cycle < 3; ++cycle) soap->GetWorker()->RunGuardedCycle();
  EXPECT_EQ(0, soap->GetWorker()->GetExceptionCounter());
  EXPECT_EQ("2|7x", RowOf("localfilename", "h.pdf"));
  EXPECT_EQ(1, Told(TaskQueueMessages::ODD_ID_KEPT, "h.pdf"));
  EXPECT_EQ(0, events.Count(TaskQueueMessages::ODD_ID_FAILED));
}

TEST_F(TaskIds, TolProTakesOnlyExactUniqueIds) {
  CreateNodeTables(*db);
  db->Exec("DROP TABLE tasks");
  db->Exec(
      "CREATE TABLE tasks (id bigint, engineid integer, queueid bigint, statusid integer, filename "
      "varchar(4000))");
  db->Exec("INSERT INTO sites VALUES (1, 'Main')");
  db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0), (2, 'Node B', 'second node', 0)");
  mkdir(home.file("docs").c_str(), 0755);
  const std::vector<IdCase> cases = {
      {"'12abc'", 1, 1, "a.pdf", "4|12abc", true}, {"12", 1, 3, "done12.pdf", "3|12", false},
      {"1.5", 1, 1, "b.pdf", "4|1.5", true},       {"1", 1, 1, "c.pdf", "3|1", false},
      {"20", 1, 1, "e.pdf", "4|20", true},         {"20", 1, 1, "f.pdf", "4|20", true},
      {"21", 1, 1, "g.pdf", "4|21", true},         {"21", 2, 1, "other21.pdf", "1|21", false},
  };
  for (const IdCase& c : cases) {
    enginetest::WritePdf(home.file(std::string("docs/") + c.file));
    db->Exec(std::string("INSERT INTO tasks VALUES (") + c.id + ", " + std::to_string(c.engine) + ", 7, " +
             std::to_string(c.status) + ", " + Lit(home.file(std::string("docs/") + c.file)) + ")");
  }
  db->Exec("INSERT INTO tasks VALUES (NULL, 1, 7, 1, " + Lit(home.file("docs/n.pdf")) + ")");
  ASSERT_EQ(0, StartTolPro(*db, 1));
  tolpro->GetWorker()->SetWaitForTest([](int) {});
  for (int cycle = 0; cycle < 2; ++cycle) {
    tolpro->GetWorker()->RunGuardedCycle();
    EXPECT_EQ(0, tolpro->GetWorker()->GetExceptionCounter());
  }
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = home.file(std::string("docs/") + c.file);
    EXPECT_EQ(c.row, RowOf("filename", file));
    EXPECT_EQ(std::string(c.row) == "3|1" ? 1 : 0, PdfSignatureCount(file));
    EXPECT_EQ(c.told ? 1 : 0, Told(TaskQueueMessages::ODD_ID_FAILED, file));
  }
  // A task without an id ends the same way.
  EXPECT_EQ("4|", RowOf("filename", home.file("docs/n.pdf")));
  EXPECT_EQ(1, Told(TaskQueueMessages::NO_ID_FAILED, home.file("docs/n.pdf")));
  EXPECT_EQ(1, events.Count(10243));
}

// How a row ends: signed (done), failed, or kept at its status (never
// taken, and no statement finds it by the id read).
enum RowEnd { SIGNED, FAILED, KEPT };

// One id value as text and as an integer in a column without a type, an
// integer beside a text of it followed by a NUL byte (which the driver
// would deliver as "40" too: the integer is taken, the text is no exact
// id), a file name cut at a NUL byte (the driver delivers "n.pdf"), and a
// plain row beside them.
struct UntypedRow {
  const char* id;    // an SQL literal, also how the row is found
  const char* file;  // the document, written as a PDF
  const char* tail;  // an SQL expression appended to its name, or null
  RowEnd end;
  // Why its WARNING says it is not taken; none for a row taken.
  const TaskQueueMessages::Id* reason;
};

const TaskQueueMessages::Id kShared = TaskQueueMessages::ID_NOT_UNIQUE;
const TaskQueueMessages::Id kNotExact = TaskQueueMessages::ID_NOT_EXACT;
const TaskQueueMessages::Id kTextForm = TaskQueueMessages::ID_TEXT_FORM;

const std::vector<UntypedRow> kUntypedRows = {
    {"'12'", "t12.pdf", nullptr, FAILED, &kShared},
    {"12", "i12.pdf", nullptr, FAILED, &kShared},
    {"40", "i40.pdf", nullptr, SIGNED, nullptr},
    {"'40' || char(0)", "t40.pdf", nullptr, FAILED, &kNotExact},
    {"30", "n.pdf", "char(0) || 'x.pdf'", FAILED, nullptr},
    {"31", "p.pdf", nullptr, SIGNED, nullptr},
};

// Inserts the rows through `insert` (id, name expression), runs two
// cycles of `worker` and checks each row: failed, done or kept (at
// `kept`), and signed only when it is done. `path` gives a file's path as
// the engine signs it.
void CheckUntypedRows(TaskIds& test, TaskQueue::TaskQueueWorker* worker, int failed, int done, int kept,
                      const std::function<std::string(const std::string&)>& path) {
  for (int cycle = 0; cycle < 2; ++cycle) {
    worker->RunGuardedCycle();
    EXPECT_EQ(0, worker->GetExceptionCounter());
  }
  for (const UntypedRow& r : kUntypedRows) {
    SCOPED_TRACE(r.id);
    // = in a column without a type: a text literal finds the text row only.
    EXPECT_EQ(std::to_string(r.end == SIGNED ? done : r.end == FAILED ? failed : kept),
              test.db->Query(std::string("SELECT statusid FROM tasks WHERE id = ") + r.id));
    EXPECT_EQ(r.end == SIGNED ? 1 : 0, PdfSignatureCount(path(r.file)));
  }
  // The rows of id 12 told as sharing it, the text with a NUL byte as not
  // exact, each once with its own file; the cut name as refused.
  int odd = 0;
  for (const UntypedRow& r : kUntypedRows) {
    if (r.reason == nullptr) continue;
    SCOPED_TRACE(r.file);
    ++odd;
    int told = 0;
    for (const Event& e : test.events.Of(TaskQueueMessages::ODD_ID_FAILED))
      told += e.message.find(std::string(r.file) + "'") != std::string::npos &&
              e.message.find(S(TaskQueueMessages::Text(*r.reason))) != std::string::npos;
    EXPECT_EQ(1, told);
  }
  EXPECT_EQ(odd, test.events.Count(TaskQueueMessages::ODD_ID_FAILED));
  EXPECT_EQ(1, test.events.Count(TaskQueueMessages::PATH_REFUSED));
}

std::string NameExpression(const std::string& name, const UntypedRow& r) {
  return Lit(name) + (r.tail != nullptr ? std::string(" || ") + r.tail : std::string());
}

TEST_F(TaskIds, SoapRefusesUntypedDuplicatesAndCutNames) {
  CreateProcessTables(*db, 14, true, "");
  InsertEngine(*db, 1, Spool());
  for (const UntypedRow& r : kUntypedRows) {
    enginetest::WritePdf(Spool(r.file));
    db->Exec(std::string("INSERT INTO tasks (id, engineid, statusid, localfilename, filename) VALUES (") +
             r.id + ", 1, 2, " + NameExpression(r.file, r) + ", " + Lit(r.file) + ")");
  }
  ASSERT_EQ(0, StartSoap(*db));
  soap->GetWorker()->SetWaitForTest([](int) {});
  CheckUntypedRows(*this, soap->GetWorker(), 7, 6, 2, [&](const std::string& f) { return Spool(f); });
}

TEST_F(TaskIds, TolProRefusesUntypedDuplicatesAndCutNames) {
  CreateNodeTables(*db);
  db->Exec("DROP TABLE tasks");
  db->Exec(
      "CREATE TABLE tasks (id, engineid integer, queueid bigint, statusid integer, filename varchar(4000))");
  db->Exec("INSERT INTO sites VALUES (1, 'Main')");
  db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0)");
  mkdir(home.file("docs").c_str(), 0755);
  for (const UntypedRow& r : kUntypedRows) {
    const std::string file = home.file(std::string("docs/") + r.file);
    enginetest::WritePdf(file);
    db->Exec(std::string("INSERT INTO tasks VALUES (") + r.id + ", 1, 7, 1, " + NameExpression(file, r) +
             ")");
  }
  ASSERT_EQ(0, StartTolPro(*db, 1));
  tolpro->GetWorker()->SetWaitForTest([](int) {});
  CheckUntypedRows(*this, tolpro->GetWorker(), 4, 3, 1,
                   [&](const std::string& f) { return home.file("docs/" + f); });
}

// Ids of every storage class beside look-alikes of them, rows of another
// engine and rows already done: each due row ends through its own id only
// (the integer 27 signed, every look-alike failed and told once why), and
// no row that was not read is written, not even one whose bytes the
// driver would deliver alike (a blob x'3335' beside the text "35" + NUL +
// "x") or one whose long id begins alike.
enum LookAlikeEnd { TAKEN, ENDED, UNTOUCHED };

struct LookAlike {
  const char* id;  // an SQL literal
  const char* file;
  int engine;
  bool due;  // else already done
  LookAlikeEnd end;
  const TaskQueueMessages::Id* reason;
};

const std::vector<LookAlike> kLookAlikes = {
    {"27", "a27.pdf", 1, true, TAKEN, nullptr},
    {"27.0", "r27.pdf", 1, true, ENDED, &kNotExact},
    {"x'3237'", "b27.pdf", 1, true, ENDED, &kNotExact},
    {"'27 '", "s27.pdf", 1, true, ENDED, &kTextForm},
    {"'027'", "z27.pdf", 1, true, ENDED, &kTextForm},
    {"'+27'", "p27.pdf", 1, true, ENDED, &kTextForm},
    {"' 27'", "l27.pdf", 1, true, ENDED, &kTextForm},
    {"'27' || char(0)", "n27.pdf", 1, true, ENDED, &kNotExact},
    {"char(0) || '27'", "m27.pdf", 1, true, ENDED, &kNotExact},
    {"'35' || char(0) || 'x'", "n35.pdf", 1, true, ENDED, &kNotExact},
    {"x'3335'", "b35.pdf", 2, true, UNTOUCHED, nullptr},
    {"35", "i35.pdf", 1, false, UNTOUCHED, nullptr},
    {"'35'", "t35.pdf", 2, true, UNTOUCHED, nullptr},
    {"'L' || printf('%0300d', 1)", "l1.pdf", 1, true, ENDED, &kNotExact},
    {"'L' || printf('%0300d', 2)", "l2.pdf", 1, false, UNTOUCHED, nullptr},
    {"zeroblob(200)", "zb.pdf", 1, true, ENDED, &kNotExact},
    // Shared with a row already done: refused, the done row left alone.
    {"26", "i26.pdf", 1, true, ENDED, &kShared},
    {"'26'", "t26.pdf", 1, false, UNTOUCHED, nullptr},
};

// Runs two cycles of `worker` over the rows inserted by `insert` (id,
// engine, status, file path) and checks each row, its signatures and its
// WARNING. `status` gives the engine's due, done and failed statuses;
// `row` reads the status of the row of a file.
void CheckLookAlikes(TaskIds& test, TaskQueue::TaskQueueWorker* worker, const int status[3],
                     const std::function<std::string(const std::string&)>& path,
                     const std::function<std::string(const std::string&)>& row) {
  for (int cycle = 0; cycle < 2; ++cycle) {
    worker->RunGuardedCycle();
    EXPECT_EQ(0, worker->GetExceptionCounter());
  }
  int ended = 0;
  for (const LookAlike& r : kLookAlikes) {
    SCOPED_TRACE(r.id);
    const int expected = r.end == TAKEN   ? status[1]
                         : r.end == ENDED ? status[2]
                         : r.due          ? status[0]
                                          : status[1];
    EXPECT_EQ(std::to_string(expected), row(path(r.file)));
    EXPECT_EQ(r.end == TAKEN ? 1 : 0, PdfSignatureCount(path(r.file)));
    int told = 0;
    for (const Event& e : test.events.Of(TaskQueueMessages::ODD_ID_FAILED))
      told +=
          e.message.find(std::string(r.file) + "'") != std::string::npos &&
          (r.reason == nullptr || e.message.find(S(TaskQueueMessages::Text(*r.reason))) != std::string::npos);
    EXPECT_EQ(r.end == ENDED ? 1 : 0, told);
    ended += r.end == ENDED;
  }
  EXPECT_EQ(ended, test.events.Count(TaskQueueMessages::ODD_ID_FAILED));
  EXPECT_EQ(0, test.events.Count(TaskQueueMessages::ODD_ID_KEPT));
}

TEST_F(TaskIds, SoapEndsEachLookAlikeThroughItsOwnIdOnly) {
  CreateProcessTables(*db, 14, true, "");
  InsertEngine(*db, 1, Spool());
  const int status[3] = {2, 6, 7};
  for (const LookAlike& r : kLookAlikes) {
    enginetest::WritePdf(Spool(r.file));
    db->Exec(std::string("INSERT INTO tasks (id, engineid, statusid, localfilename, filename) VALUES (") +
             r.id + ", " + std::to_string(r.engine) + ", " + std::to_string(r.due ? status[0] : status[1]) +
             ", " + Lit(r.file) + ", " + Lit(r.file) + ")");
  }
  ASSERT_EQ(0, StartSoap(*db));
  soap->GetWorker()->SetWaitForTest([](int) {});
  CheckLookAlikes(
      *this, soap->GetWorker(), status, [&](const std::string& f) { return Spool(f); },
      [&](const std::string& file) {
        return db->Query("SELECT statusid FROM tasks WHERE localfilename = " +
                         Lit(file.substr(file.rfind('/') + 1)));
      });
  // The row keeps why, as the event says it.
  EXPECT_EQ(S(TaskQueueMessages::Text(kTextForm)),
            db->Query("SELECT remotemsg FROM tasks WHERE localfilename = 'z27.pdf'"));
  EXPECT_EQ(S(TaskQueueMessages::Text(kShared)),
            db->Query("SELECT remotemsg FROM tasks WHERE localfilename = 'i26.pdf'"));
  // The event shows the id as the table holds it.
  bool shown = false;
  for (const Event& e : events.Of(TaskQueueMessages::ODD_ID_FAILED))
    shown |= e.message.find("ID '35\\x00x' (local file 'n35.pdf')") != std::string::npos;
  EXPECT_TRUE(shown);
}

TEST_F(TaskIds, TolProEndsEachLookAlikeThroughItsOwnIdOnly) {
  CreateNodeTables(*db);
  db->Exec("DROP TABLE tasks");
  db->Exec(
      "CREATE TABLE tasks (id, engineid integer, queueid bigint, statusid integer, filename varchar(4000))");
  db->Exec("INSERT INTO sites VALUES (1, 'Main')");
  db->Exec("INSERT INTO engines VALUES (1, 'Node A', 'first node', 0), (2, 'Node B', 'second node', 0)");
  mkdir(home.file("docs").c_str(), 0755);
  const int status[3] = {1, 3, 4};
  for (const LookAlike& r : kLookAlikes) {
    const std::string file = home.file(std::string("docs/") + r.file);
    enginetest::WritePdf(file);
    db->Exec(std::string("INSERT INTO tasks VALUES (") + r.id + ", " + std::to_string(r.engine) + ", 7, " +
             std::to_string(r.due ? status[0] : status[1]) + ", " + Lit(file) + ")");
  }
  ASSERT_EQ(0, StartTolPro(*db, 1));
  tolpro->GetWorker()->SetWaitForTest([](int) {});
  CheckLookAlikes(
      *this, tolpro->GetWorker(), status, [&](const std::string& f) { return home.file("docs/" + f); },
      [&](const std::string& file) {
        return db->Query("SELECT statusid FROM tasks WHERE filename = " + Lit(file));
      });
}

// A task row write finds its row only as a claimed row (its id's
// condition and its marks): a follow-up of another write is refused in its
// place, and a write changes only that row (the integer 26, not the REAL
// 26.0 that "id = 26" also finds).
TEST_F(TaskIds, ATaskWriteWithoutTheClaimedRowIsRefused) {
  CreateProcessTables(*db, 14, true, "");
  InsertEngine(*db, 1, Spool());
  db->Exec("INSERT INTO tasks (id, engineid, statusid) VALUES (26, 1, 4), (26.0, 1, 4)");
  ASSERT_EQ(0, StartSoap(*db));
  TaskQueue::TaskDatabase session(W(db->dsn()), wxString(), wxString(), Tollomar::Odbc::Limits(),
                                  ostrelapi::core::StopToken::Never());
  ASSERT_TRUE(session.Open(nullptr));
  using TaskQueue::ClaimedRow;
  using TaskQueue::RowWrite;
  using TaskQueue::SqlStatement;
  const ClaimedRow row("tasks", TaskQueue::TaskId(session, 26), {ClaimedRow::Integer("engineid", 1)},
                       {ClaimedRow::Integer("statusid", 4)});
  const SqlStatement head("UPDATE tasks SET statusid = 7 WHERE ");
  EXPECT_THROW(soap->WriteTaskRow(RowWrite::Then(head, row)), std::logic_error);
  EXPECT_THROW(soap->WriteTaskRow(RowWrite::Of(head, row), {RowWrite::Of(head, row)}), std::logic_error);
  EXPECT_EQ("integer|4\nreal|4", db->Query("SELECT typeof(id), statusid FROM tasks ORDER BY typeof(id)"));
  EXPECT_EQ(1, soap->WriteTaskRow(RowWrite::Of(head, row)));
  EXPECT_EQ("integer|7\nreal|4", db->Query("SELECT typeof(id), statusid FROM tasks ORDER BY typeof(id)"));
  // Once written it is no longer the row as claimed.
  EXPECT_EQ(0, soap->WriteTaskRow(RowWrite::Of(head, row)));
}

// PostgreSQL columns have one type: a text or a number column holds ids
// too, and only the one in the form a 64-bit integer prints as is taken;
// each other row ends through its own id.
class TaskIdsOnPostgres : public OnPostgres<> {};

struct TypedIds {
  const char* type;
  // An id as an SQL literal and the status its row ends with.
  std::vector<std::pair<const char*, int>> rows;
};

TEST_F(TaskIdsOnPostgres, TypedIdsAreTakenOnlyInTheirExactForm) {
  const std::vector<TypedIds> tables = {
      {"text", {{"'12'", 6}, {"'012'", 7}, {"'12 '", 7}, {"'1' || chr(9)", 7}, {"NULL", 7}}},
      {"numeric", {{"12", 6}, {"12.0", 7}, {"1.5", 7}}},
  };
  for (const TypedIds& table : tables) {
    SCOPED_TRACE(table.type);
    server_->Exec("DROP TABLE IF EXISTS dbinfo, engines, tasks");
    CreateProcessTables(*server_, 14, true, table.type);
    InsertEngine(*server_, 1, Spool());
    for (size_t i = 0; i < table.rows.size(); ++i) {
      const std::string file = "f" + std::to_string(i) + ".pdf";
      enginetest::WritePdf(Spool(file));
      server_->Exec(std::string("INSERT INTO tasks (id, engineid, statusid, localfilename) VALUES (") +
                    table.rows[i].first + ", 1, 2, " + Lit(file) + ")");
    }
    ASSERT_EQ(0, StartSoap(*server_));
    soap->GetWorker()->SetWaitForTest([](int) {});
    for (int cycle = 0; cycle < 2; ++cycle) {
      soap->GetWorker()->RunGuardedCycle();
      EXPECT_EQ(0, soap->GetWorker()->GetExceptionCounter());
    }
    for (size_t i = 0; i < table.rows.size(); ++i) {
      SCOPED_TRACE(table.rows[i].first);
      const std::string file = "f" + std::to_string(i) + ".pdf";
      EXPECT_EQ(std::to_string(table.rows[i].second),
                server_->Query("SELECT statusid FROM tasks WHERE localfilename = " + Lit(file)));
      EXPECT_EQ(table.rows[i].second == 6 ? 1 : 0, PdfSignatureCount(Spool(file)));
    }
    core.reset();
    events.Clear();
  }
}

}  // namespace
