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
  if (numbers[0] > 1) id->kind = TaskRowId::NOT_UNIQUE;
  if (numbers[0] == 0) id->kind = TaskRowId::NOT_EXACT;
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
    case TaskRowId::NOT_UNIQUE:
      statement->Append("id = :rowid").Bind("rowid", id.value);
      break;
  }
}

}  // namespace TaskQueue
