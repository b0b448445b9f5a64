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
#include <vector>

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

// For an EXACT id: NOT_EXACT when the table finds no row by it (a text id
// in a column that compares it as text); NOT_UNIQUE when more than one row
// of `table` has it, as a number (id = :rowid) or, on SQLite, in the text
// form read (a text '12' and an integer 12 in a column without a type are
// both refused, as is a text '12' followed by a NUL byte, which the driver
// delivers cut); unchanged otherwise. Throws on a database error.
void CheckUnique(TaskDatabase& database, const std::string& table, TaskRowId* id);

// Appends the condition that selects the rows of `id` as they are: "id IS
// NULL", "CAST(id AS text) = :rowid" (NOT_EXACT: the form read), "id =
// :rowid" (EXACT) or, NOT_UNIQUE, every row CheckUnique counted (below),
// its values bound.
void AppendIdCondition(SqlStatement* statement, const TaskRowId& id);
// Appends "(id = :rowid OR CAST(id AS text) = :rowtext)": the rows that
// have the id as a number or in the text form read.
void AppendSameId(SqlStatement* statement, const TaskRowId& id);

// The first of `columns` (file names) of the row `id` of `table` whose
// text holds a NUL byte, which a driver delivers cut (so that it names
// another file); empty when none does. PostgreSQL text holds none and is
// not asked. Throws on a database error.
std::string ColumnWithNul(TaskDatabase& database, const std::string& table, long long id,
                          const std::vector<std::string>& columns);

}  // namespace TaskQueue

#endif
