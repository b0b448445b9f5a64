// The id of a task row as the table holds it, and the one condition by
// which every statement finds that row again (RowCondition): the queries
// that select rows, the checks, the claims, the outcome writes, the
// writes of the journal's records and the failure of rows never taken.
//
// A query reads the id through IdColumns: its type, and a key that stands
// for its value whatever the type, the hex of its bytes (SQLite: a text
// with a NUL byte and a blob read whole, a REAL printed with the digits
// that tell it from every other; PostgreSQL: the bytes of its text), with
// the key's whole length. The driver never delivers the id
// itself, which it may cut.
//
// An id is taken (EXACT) only as a 64-bit integer in the form it prints
// as: on SQLite an INTEGER or a TEXT of that form; a REAL 26.0, a BLOB,
// "026", "26 " or a text with a NUL byte is not. A taken id is found by
// its value: the rows that hold it as an integer or as that text, which
// must be one row (CheckUnique); the journal's ids are found the same way
// (TaskId). Any other id is found by exactly the type and key read (a key
// longer than kKeyRead by its beginning and its length); no id by "id IS
// NULL".
//
// Stateless; any thread (a TaskDatabase is used by its own rules).
#ifndef TOL_ENGINES_TASKQUEUE_TASKROWID_H
#define TOL_ENGINES_TASKQUEUE_TASKROWID_H

#include <wx/string.h>

#include <string>
#include <vector>

#include "engines/TaskQueue/TaskDatabase.h"

namespace TaskQueue {

struct TaskRowId {
  enum Kind {
    EXACT,
    // NULL.
    MISSING,
    // Not a 64-bit integer in the form it prints as.
    NOT_EXACT,
    // Exact, but another row holds the same integer.
    NOT_UNIQUE
  };
  // Hex digits of the key read; a longer key is read as its beginning.
  static const size_t kKeyRead = 254;

  Kind kind = MISSING;
  // EXACT and NOT_UNIQUE.
  long long value = 0;
  bool postgres = false;
  // As the database names it: SQLite's storage class ("integer", "text",
  // "real", "blob", "null"), PostgreSQL's type name or "null". Empty for
  // an id made from its value (TaskId).
  std::string type;
  // The hex of the id's bytes (of its text on PostgreSQL), at most kKeyRead
  // digits, and the whole key's length in digits.
  std::string key;
  long long keyLength = 0;
  // NOT_EXACT: a text that reads as a whole number within the 64-bit range
  // in another form ("047", "+45", " 46").
  bool numberText = false;

  bool Whole() const { return static_cast<long long>(key.size()) == keyLength; }
  // What identifies the rows RowCondition finds (rows with the same
  // address are found by one statement).
  std::string Address() const;
  // The id for events: its text with control characters written visibly,
  // a blob as x'...', "..." after a key read in part.
  wxString Shown() const;
};

// The select-list part that reads the id of a table's rows: three
// columns, TEXT (type), TEXT (key), NUMBER (the key's length).
std::string IdColumns(TaskDatabase& database);
// The id of the current row from the three columns at `first`.
TaskRowId ReadTaskRowId(TaskDatabase& database, const TaskDatabase::Rows& rows, size_t first);
// The id of a task taken earlier, by its value (a journal's record, say).
TaskRowId TaskId(TaskDatabase& database, long long value);

// The condition that finds the rows of `id` (see above), its values bound
// under names that begin with "row_".
SqlStatement RowCondition(const TaskRowId& id);

// An EXACT id becomes NOT_UNIQUE when its condition finds more than one
// row of `table`; any other id is left. Throws on a database error.
void CheckUnique(TaskDatabase& database, const std::string& table, TaskRowId* id);

// The first of `columns` (file names) of the row of `table` that `row`
// finds whose text holds a NUL byte, which a driver delivers cut (so that
// it names another file); empty when none does. PostgreSQL text holds none
// and is not asked. Throws on a database error.
std::string ColumnWithNul(TaskDatabase& database, const std::string& table, const SqlStatement& row,
                          const std::vector<std::string>& columns);

}  // namespace TaskQueue

#endif
