#include "engines/TaskQueue/TaskRowId.h"

#include <vector>

#include "util/ExactInteger.h"

namespace TaskQueue {

TaskRowId ReadTaskRowId(const TaskDatabase::Rows& rows, size_t column) {
  TaskRowId id;
  if (rows.IsNull(column)) return id;
  id.text = rows.Bytes(column);
  id.kind = Tollomar::ParseExactInt64(id.text, &id.value) ? TaskRowId::EXACT : TaskRowId::NOT_EXACT;
  return id;
}

void CheckUnique(TaskDatabase& database, const std::string& table, TaskRowId* id) {
  if (id->kind != TaskRowId::EXACT) return;
  std::vector<wxString> texts;
  std::vector<long long> numbers;
  std::vector<bool> nulls;
  const SqlStatement count =
      SqlStatement("SELECT count(*) FROM " + table + " WHERE id = :rowid").Bind("rowid", id->value);
  if (!database.QueryOne(count, {TaskDatabase::NUMBER}, &texts, &numbers, &nulls) || nulls[0]) return;
  const long long reached = numbers[0];
  long long same = reached;
  // SQLite: a column without a type holds a text '12' beside an integer 12,
  // which id = :rowid tells apart, and a text '12' followed by a NUL byte,
  // which the driver delivers as "12"; a row is taken only when it alone
  // has the id in any of these forms. The texts that begin with the id and
  // a NUL sort between the id and the id followed by char(1) (a range the
  // index serves where the column compares texts as texts; where it
  // compares numbers, the bound becomes a number and the last two terms
  // decide). A PostgreSQL column has one type and its text holds no NUL.
  if (reached > 0 && !database.IsPostgres()) {
    const long long length = static_cast<long long>(id->text.size());
    const SqlStatement both =
        SqlStatement("SELECT count(*) FROM " + table +
                     " WHERE id = :rowid OR id = :rowtext OR (id > :cutfrom AND id < :cutto AND "
                     "instr(id, char(0)) = :cutat AND substr(id, 1, :cutlength) = :cutname)")
            .Bind("rowid", id->value)
            .BindBytes("rowtext", id->text)
            .BindBytes("cutfrom", id->text)
            .BindBytes("cutto", id->text + '\x01')
            .Bind("cutat", length + 1)
            .Bind("cutlength", length)
            .BindBytes("cutname", id->text);
    if (!database.QueryOne(both, {TaskDatabase::NUMBER}, &texts, &numbers, &nulls) || nulls[0]) return;
    same = numbers[0];
  }
  if (reached == 0)
    id->kind = TaskRowId::NOT_EXACT;
  else if (reached > 1 || same > 1)
    id->kind = TaskRowId::NOT_UNIQUE;
}

void AppendSameId(SqlStatement* statement, const TaskRowId& id) {
  statement->Append("(id = :rowid OR CAST(id AS text) = :rowtext)")
      .Bind("rowid", id.value)
      .BindBytes("rowtext", id.text);
}

void AppendIdCondition(SqlStatement* statement, const TaskRowId& id) {
  switch (id.kind) {
    case TaskRowId::MISSING:
      statement->Append("id IS NULL");
      break;
    case TaskRowId::NOT_EXACT:
      statement->Append("CAST(id AS text) = :rowid").BindBytes("rowid", id.text);
      break;
    case TaskRowId::EXACT:
      statement->Append("id = :rowid").Bind("rowid", id.value);
      break;
    case TaskRowId::NOT_UNIQUE:
      // Every row that has the id either way, the one read among them.
      AppendSameId(statement, id);
      break;
  }
}

std::string ColumnWithNul(TaskDatabase& database, const std::string& table, long long id,
                          const std::vector<std::string>& columns) {
  if (columns.empty() || database.IsPostgres()) return std::string();
  // SQLite's instr sees the whole text, past a NUL; length() would not.
  // One number: bit i set for column i (a few columns).
  std::string select = "SELECT 0";
  for (size_t i = 0; i < columns.size(); ++i)
    select += " + " + std::to_string(1LL << i) + " * (COALESCE(instr(" + columns[i] + ", char(0)), 0) > 0)";
  SqlStatement query(select + " FROM " + table + " WHERE id = :rowid");
  query.Bind("rowid", id);
  std::vector<wxString> texts;
  std::vector<long long> numbers;
  std::vector<bool> nulls;
  if (!database.QueryOne(query, {TaskDatabase::NUMBER}, &texts, &numbers, &nulls) || nulls[0])
    return std::string();
  for (size_t i = 0; i < columns.size(); ++i)
    if ((numbers[0] >> i) & 1) return columns[i];
  return std::string();
}

}  // namespace TaskQueue
