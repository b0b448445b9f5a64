// Each id a task table can hold, read as the engines read it, and the one
// condition every statement finds its row by, on SQLite and on
// PostgreSQL: a row's condition finds exactly the rows that hold the same
// id (the same type and the same bytes), never a look-alike of another
// type, a text cut at a NUL byte or a text that differs in a blank; an id
// is taken only as an exact 64-bit integer that no other row holds, and
// found by that value alone (as the journal's records are) the same way.
#include <map>
#include <set>
#include <sstream>

#include "TaskQueueTestSupport.h"
#include "engines/TaskQueue/TaskRowId.h"
#include "support/MissingSoftware.h"

using namespace taskqueuetest;
using TaskQueue::SqlStatement;
using TaskQueue::TaskDatabase;
using TaskQueue::TaskRowId;

namespace {

// One row of a table: its id as an SQL literal, what the engines make of
// it, how events show it ("*": as the database prints it), and which rows
// its condition finds: itself and the rows of the same group.
struct IdRow {
  std::string id;
  TaskRowId::Kind kind;
  std::string shown;
  std::string group;  // empty: itself alone
};

const TaskRowId::Kind EXACT = TaskRowId::EXACT;
const TaskRowId::Kind NOT_EXACT = TaskRowId::NOT_EXACT;
const TaskRowId::Kind NOT_UNIQUE = TaskRowId::NOT_UNIQUE;
const TaskRowId::Kind MISSING = TaskRowId::MISSING;

// A long id as SQLite's printf and PostgreSQL's repeat make it, and as
// events show it (its first 127 bytes).
std::string LongShown(char first) { return first + std::string(126, '0') + "..."; }

struct ReadId {
  int n;
  TaskRowId id;
};

// Every row of table t (columns n, id) read as the engines read ids, each
// checked for other rows with its integer.
std::vector<ReadId> ReadAll(TaskDatabase& db) {
  std::vector<ReadId> read;
  {
    TaskDatabase::Rows rows(
        db, SqlStatement("SELECT n, " + TaskQueue::IdColumns(db) + " FROM t ORDER BY n"),
        {TaskDatabase::NUMBER, TaskDatabase::TEXT, TaskDatabase::TEXT, TaskDatabase::NUMBER});
    while (rows.Next())
      read.push_back({static_cast<int>(rows.Number(0)), TaskQueue::ReadTaskRowId(db, rows, 1)});
  }
  for (ReadId& r : read) TaskQueue::CheckUnique(db, "t", &r.id);
  return read;
}

// The numbers of the rows a condition finds, through an update (as the
// engines' writes do) and through a query.
std::set<int> Found(TaskDatabase& db, const SqlStatement& condition) {
  db.Execute(SqlStatement("UPDATE t SET hits = 0"));
  SqlStatement update("UPDATE t SET hits = 1 WHERE ");
  const long long changed = db.Execute(update.Append(condition));
  std::set<int> found;
  TaskDatabase::Rows rows(db, SqlStatement("SELECT n FROM t WHERE ").Append(condition),
                          {TaskDatabase::NUMBER});
  while (rows.Next()) found.insert(static_cast<int>(rows.Number(0)));
  TaskDatabase::Rows hit(db, SqlStatement("SELECT n FROM t WHERE hits = 1"), {TaskDatabase::NUMBER});
  std::set<int> updated;
  while (hit.Next()) updated.insert(static_cast<int>(hit.Number(0)));
  EXPECT_EQ(found, updated);
  EXPECT_EQ(static_cast<long long>(found.size()), changed);
  return found;
}

std::string Describe(const std::set<int>& rows) {
  std::ostringstream out;
  for (int n : rows) out << n << ' ';
  return out.str();
}

// Fills table t with `rows` (n from 1) and checks each as described.
void CheckTable(TestDatabase& test, TaskDatabase& db, const std::string& idType,
                const std::vector<IdRow>& rows) {
  test.Exec("DROP TABLE IF EXISTS t");
  test.Exec("CREATE TABLE t (n integer, hits integer, id " + idType + ")");
  if (test.postgres()) test.Exec("GRANT ALL ON t TO " + test.user());
  for (size_t i = 0; i < rows.size(); ++i)
    test.Exec("INSERT INTO t (n, hits, id) VALUES (" + std::to_string(i + 1) + ", 0, " + rows[i].id + ")");
  const std::vector<ReadId> read = ReadAll(db);
  ASSERT_EQ(rows.size(), read.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const IdRow& row = rows[i];
    SCOPED_TRACE(idType + " " + row.id);
    ASSERT_EQ(static_cast<int>(i + 1), read[i].n);
    EXPECT_EQ(row.kind, read[i].id.kind);
    if (row.shown != "*") {
      EXPECT_EQ(row.shown, S(read[i].id.Shown()));
    }
    std::set<int> expected;
    for (size_t j = 0; j < rows.size(); ++j)
      if (j == i || (!row.group.empty() && rows[j].group == row.group))
        expected.insert(static_cast<int>(j + 1));
    EXPECT_EQ(Describe(expected), Describe(Found(db, TaskQueue::RowCondition(read[i].id))));
    if (row.kind == EXACT) {
      EXPECT_EQ(Describe(expected),
                Describe(Found(db, TaskQueue::RowCondition(TaskQueue::TaskId(db, read[i].id.value)))));
    }
  }
}

class RowCondition : public ::testing::Test {
 public:
  void SetUp() override {
    test = MakeSqlite(home.path());
    db.reset(new TaskDatabase(W(test->dsn()), wxString(), wxString(), Tollomar::Odbc::Limits(),
                              ostrelapi::core::StopToken::Never()));
    std::string error;
    ASSERT_TRUE(db->Open(&error)) << error;
  }
  toltest::TempDir home{"tol-rowcondition"};
  std::unique_ptr<TestDatabase> test;
  std::unique_ptr<TaskDatabase> db;
};

TEST_F(RowCondition, SqliteFindsEveryStorageClassAndLookAlikeApart) {
  const std::vector<IdRow> rows = {
      // An integer and its text: the same task id twice, neither taken.
      {"26", NOT_UNIQUE, "26", ""},
      {"'26'", NOT_UNIQUE, "26", ""},
      // An integer beside look-alikes of every kind: only it is taken.
      {"27", EXACT, "27", ""},
      {"27.0", NOT_EXACT, "27.0", ""},
      // REALs that SQLite prints alike with 15 digits.
      {"27.000000000000004", NOT_EXACT, "27.000000000000004", ""},
      {"27.000000000000007", NOT_EXACT, "27.000000000000007", ""},
      {"x'3237'", NOT_EXACT, "x'3237'", ""},
      {"'27 '", NOT_EXACT, "27 ", ""},
      {"' 27'", NOT_EXACT, " 27", ""},
      {"'027'", NOT_EXACT, "027", ""},
      {"'27' || char(0)", NOT_EXACT, "27\\x00", ""},
      {"char(0) || '27'", NOT_EXACT, "\\x0027", ""},
      {"'2' || char(0) || '7'", NOT_EXACT, "2\\x007", ""},
      // A text id beside a text that the driver cuts to it and a blob of
      // its bytes.
      {"'35'", EXACT, "35", ""},
      {"'35' || char(0) || 'x'", NOT_EXACT, "35\\x00x", ""},
      {"x'3335'", NOT_EXACT, "x'3335'", ""},
      {"-9223372036854775808", EXACT, "-9223372036854775808", ""},
      {"9223372036854775807", EXACT, "9223372036854775807", ""},
      {"'9223372036854775808'", NOT_EXACT, "9223372036854775808", ""},
      // A REAL beyond the 64-bit range (shown as SQLite prints it).
      {"9223372036854775808", NOT_EXACT, "*", ""},
      {"'-0'", NOT_EXACT, "-0", ""},
      {"'12abc'", NOT_EXACT, "12abc", ""},
      {"NULL", MISSING, "", "null"},
      {"NULL", MISSING, "", "null"},
      {"20", NOT_UNIQUE, "20", "20"},
      {"20", NOT_UNIQUE, "20", "20"},
      {"x''", NOT_EXACT, "x''", ""},
      {"''", NOT_EXACT, "", ""},
      // Ids longer than is read whole: found by their beginning and their
      // length, so two that share both are found together.
      {"'L' || printf('%0300d', 1)", NOT_EXACT, LongShown('L'), "long"},
      {"'L' || printf('%0300d', 2)", NOT_EXACT, LongShown('L'), "long"},
      {"'L' || printf('%0299d', 1)", NOT_EXACT, LongShown('L'), ""},
      {"'M' || printf('%0300d', 1)", NOT_EXACT, LongShown('M'), ""},
      {"zeroblob(200)", NOT_EXACT, "x'" + std::string(254, '0') + "...'", ""},
  };
  CheckTable(*test, *db, "", rows);
  // The value of a shared id finds every row that holds it.
  EXPECT_EQ("1 2 ", Describe(Found(*db, TaskQueue::RowCondition(TaskQueue::TaskId(*db, 26)))));
  EXPECT_EQ("25 26 ", Describe(Found(*db, TaskQueue::RowCondition(TaskQueue::TaskId(*db, 20)))));
  EXPECT_EQ("", Describe(Found(*db, TaskQueue::RowCondition(TaskQueue::TaskId(*db, 28)))));
}

TEST_F(RowCondition, SqliteColumnTypesConvertButNeverJoinIds) {
  // What a declared type makes of the same literals: each row's condition
  // finds the rows whose stored id has its type and bytes, whatever the
  // column compares equal (a collation that ignores trailing blanks too).
  const std::vector<std::string> literals = {
      "26",      "'26'", "27.0", "x'3237'", "'27 '", "' 27'", "'027'", "'27' || char(0)",
      "'12abc'", "20",   "20.0", "'20'",    "NULL",  "1e3",   "'1e3'", "20.000000000000004"};
  for (const char* type : {"integer", "numeric", "real", "varchar(100)", "varchar(100) COLLATE RTRIM",
                           "varchar(100) COLLATE NOCASE", "blob"}) {
    SCOPED_TRACE(type);
    test->Exec("DROP TABLE IF EXISTS t");
    test->Exec(std::string("CREATE TABLE t (n integer, hits integer, id ") + type + ")");
    for (size_t i = 0; i < literals.size(); ++i)
      test->Exec("INSERT INTO t (n, hits, id) VALUES (" + std::to_string(i + 1) + ", 0, " + literals[i] +
                 ")");
    // The rows that hold the same stored value, byte for byte.
    std::map<int, std::set<int>> same;
    std::istringstream pairs(test->Query(
        "SELECT r.n, m.n FROM t AS r JOIN t AS m ON typeof(m.id) = typeof(r.id) AND m.id IS r.id COLLATE "
        "BINARY"));
    std::string line;
    while (std::getline(pairs, line)) {
      const size_t bar = line.find('|');
      same[std::stoi(line.substr(0, bar))].insert(std::stoi(line.substr(bar + 1)));
    }
    for (const ReadId& r : ReadAll(*db)) {
      SCOPED_TRACE(literals[r.n - 1]);
      EXPECT_EQ(Describe(same[r.n]), Describe(Found(*db, TaskQueue::RowCondition(r.id))));
      // Taken only where no other row holds it.
      if (r.id.kind == EXACT) {
        EXPECT_EQ(1u, same[r.n].size());
      }
    }
  }
}

class RowConditionOnPostgres : public OnPostgres<::testing::Test> {
 public:
  void SetUp() override {
    OnPostgres<::testing::Test>::SetUp();
    if (server_ == nullptr) return;
    db.reset(new TaskDatabase(W(server_->dsn()), W(server_->user()), W(server_->password()),
                              Tollomar::Odbc::Limits(), ostrelapi::core::StopToken::Never()));
    std::string error;
    ASSERT_TRUE(db->Open(&error)) << error;
  }
  std::unique_ptr<TaskDatabase> db;
};

struct TypedTable {
  std::string type;
  std::vector<IdRow> rows;
};

TEST_F(RowConditionOnPostgres, TypedIdsAreFoundByTheirOwnValueAndText) {
  const std::vector<TypedTable> tables = {
      {"bigint",
       {{"12", EXACT, "12", ""},
        {"-9223372036854775808", EXACT, "-9223372036854775808", ""},
        {"20", NOT_UNIQUE, "20", "20"},
        {"20", NOT_UNIQUE, "20", "20"},
        {"NULL", MISSING, "", ""}}},
      {"text",
       {{"'12'", EXACT, "12", ""},
        {"'012'", NOT_EXACT, "012", ""},
        {"'12 '", NOT_EXACT, "12 ", ""},
        {"' 12'", NOT_EXACT, " 12", ""},
        {"'a' || chr(9) || 'b'", NOT_EXACT, "a\\tb", ""},
        {"'d'", NOT_EXACT, "d", "d"},
        {"'d'", NOT_EXACT, "d", "d"},
        {"'\xC3\xBC'", NOT_EXACT, "\xC3\xBC", ""},
        {"''", NOT_EXACT, "", ""},
        {"'L' || repeat('0', 299) || '1'", NOT_EXACT, LongShown('L'), "long"},
        {"'L' || repeat('0', 299) || '2'", NOT_EXACT, LongShown('L'), "long"},
        {"'L' || repeat('0', 298) || '1'", NOT_EXACT, LongShown('L'), ""}}},
      // A number column: 12 and 12.0 are equal there, but not the same id.
      {"numeric",
       {{"12", EXACT, "12", ""},
        {"12.0", NOT_EXACT, "12.0", ""},
        {"12.00", NOT_EXACT, "12.00", ""},
        {"1.5", NOT_EXACT, "1.5", ""}}},
      {"double precision", {{"12", EXACT, "12", ""}, {"12.5", NOT_EXACT, "12.5", ""}}},
      {"bytea", {{"decode('3132', 'hex')", NOT_EXACT, "\\x3132", ""}}},
  };
  for (const TypedTable& table : tables) CheckTable(*server_, *db, table.type, table.rows);
}

}  // namespace
