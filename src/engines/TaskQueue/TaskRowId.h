// The id of a task row as the table holds it. Ids are read as text and
// taken only in their exact form (ParseExactInt64): "12abc", 1.5 or a
// REAL beyond the 64-bit range never stand for another row's id. A row is
// then written only through that id (id = :id), and only while no other
// row of the table has the same id.
//
// Stateless; any thread (a TaskDatabase is used by its own rules).
#ifndef TOL_ENGINES_TASKQUEUE_TASKROWID_H
#define TOL_ENGINES_TASKQUEUE_TASKROWID_H

#include <string>

#include "engines/TaskQueue/TaskDatabase.h"

namespace TaskQueue {

struct TaskRowId {
  enum Kind {
    EXACT,
    // NULL.
    MISSING,
    // Not the decimal form of a 64-bit integer, or a form the table does
    // not find by that integer.
    NOT_EXACT,
    // Exact, but another row has the same id.
    NOT_UNIQUE
  };
  Kind kind = MISSING;
  // EXACT and NOT_UNIQUE.
  long long value = 0;
  // The id as the driver delivered it (empty for MISSING).
  std::string text;
};

// The id in the TEXT column `column` of the current row: EXACT or
// NOT_EXACT, or MISSING.
TaskRowId ReadTaskRowId(const TaskDatabase::Rows& rows, size_t column);

// For an EXACT id: NOT_UNIQUE when more rows of `table` than this one have
// it, NOT_EXACT when the table finds no row by it (a text id in a column
// that compares it as text); unchanged otherwise. Throws on a database
// error.
void CheckUnique(TaskDatabase& database, const std::string& table, TaskRowId* id);

// Appends the condition that selects the rows of `id` as they are: "id IS
// NULL", "CAST(id AS text) = :rowid" (NOT_EXACT: the form read) or "id =
// :rowid", its value bound.
void AppendIdCondition(SqlStatement* statement, const TaskRowId& id);

}  // namespace TaskQueue

#endif
