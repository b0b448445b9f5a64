// A task row as a task took it, and the one form in which a write of a
// taken task reaches it (RowWrite): the id's condition (RowCondition) and,
// in the same statement, what was read from the row and what the claim
// left there, so that a write never lands on a row that took the id later
// (a task deleted while it was signed and another queued under its id).
//
// Marks:
// - identity: values read from the row when the task was taken (its file
//   as the driver delivered it, with the value's whole length, which a
//   driver may cut; its engine), which a row that reuses the id need not
//   share;
// - claim: what the taking found or set (a status, the SOAP claim token),
//   which the outcome replaces.
// A write compares both (Condition); a read-back of whether the row is
// still there compares the identity alone (IdentityCondition).
//
// Values; any thread.
#ifndef TOL_ENGINES_TASKQUEUE_CLAIMEDROW_H
#define TOL_ENGINES_TASKQUEUE_CLAIMEDROW_H

#include <wx/string.h>

#include <optional>
#include <string>
#include <vector>

#include "engines/TaskQueue/TaskDatabase.h"
#include "engines/TaskQueue/TaskRowId.h"

namespace TaskQueue {

class ClaimedRow {
 public:
  // A column's value compared by a statement.
  struct Mark {
    enum Kind {
      // An integer column: "= value".
      INTEGER,
      // "IS NULL".
      NONE,
      // A text read: exactly these bytes, or these first bytes of a value
      // of `length` bytes (a value the driver cut).
      BYTES,
      // A text the engine wrote: the database's own equality.
      TEXT
    };
    std::string column;
    Kind kind = NONE;
    long long number = 0;  // INTEGER: the value; BYTES: the whole length
    std::string bytes;     // BYTES, TEXT (UTF-8)
  };
  using Marks = std::vector<Mark>;

  static Mark Integer(const std::string& column, long long value);
  static Mark Null(const std::string& column);
  // The bytes a driver delivered of a text and the text's whole length in
  // bytes (WholeLength); a negative length: the value was NULL.
  static Mark Read(const std::string& column, const std::string& bytes, long long wholeLength);
  static Mark Text(const std::string& column, const wxString& text);

  // The row of `id` (EXACT) in `table`. Throws std::logic_error for
  // another id or without any mark.
  ClaimedRow(const std::string& table, const TaskRowId& id, Marks identity, Marks claim);

  long long id() const { return m_id.value; }
  const std::string& table() const { return m_table; }
  // The same row with the marks of another claim (what a claim set).
  ClaimedRow WithClaim(Marks claim) const;

  // The row of the id alone (RowCondition).
  SqlStatement IdCondition() const { return RowCondition(m_id); }
  // The row as the claim left it: id, identity and claim.
  SqlStatement Condition() const;
  // The row whatever became of its claim: id and identity.
  SqlStatement IdentityCondition() const;

  // The marks as fields of a journal record (no secret: files, engines,
  // statuses and claim tokens).
  std::vector<wxString> Fields() const;
  // The row of task `id` from Fields(); none for fields it cannot read.
  static std::optional<ClaimedRow> FromFields(TaskDatabase& database, const std::string& table, long long id,
                                              const std::vector<wxString>& fields);

 private:
  std::string m_table;
  TaskRowId m_id;
  Marks m_identity;
  Marks m_claim;
};

// The select-list expression of the whole length in bytes of a text
// column (NULL for NULL), for ClaimedRow::Read.
std::string WholeLength(TaskDatabase& database, const std::string& column);

// A write of a claimed row: `head` ("UPDATE tasks SET statusid =
// :statusid WHERE ", say) followed by the row's condition. The only form in
// which TaskQueueEngine::WriteTaskRow takes a statement.
class RowWrite {
 public:
  // Finds the row by its whole Condition().
  static RowWrite Of(SqlStatement head, const ClaimedRow& row);
  // Finds it by its id alone: only after a write Of the same row changed
  // it in the same transaction (a further column of the outcome).
  static RowWrite Then(SqlStatement head, const ClaimedRow& row);

  const SqlStatement& Statement() const { return m_statement; }
  bool FollowUp() const { return m_followUp; }
  long long id() const { return m_id; }

 private:
  RowWrite(SqlStatement statement, bool followUp, long long id)
      : m_statement(std::move(statement)), m_followUp(followUp), m_id(id) {}

  SqlStatement m_statement;
  bool m_followUp;
  long long m_id;
};

}  // namespace TaskQueue

#endif
