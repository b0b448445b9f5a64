/*
 * Builds the SQL conditions by which a write finds a taken task again, and carries the marks
 * behind them through the journal. The factories make marks, a ClaimedRow holds them in two
 * groups, and AppendMark turns each into one AND term with bound values after the id's condition.
 * RowWrite joins such a condition to the head of a statement. Fields and FromFields are a pair:
 * whatever one writes, the other must be able to read, including records written earlier.
 */
#include "engines/TaskQueue/ClaimedRow.h"

#include <stdexcept>

#include "util/ExactInteger.h"
#include "util/FileIdentity.h"

namespace TaskQueue {

namespace {

// The case must match the server's, since the digits are compared as text: PostgreSQL's encode
// gives lower case, SQLite's hex gives upper case.
std::string MarkHex(const std::string& bytes, bool lower) {
  const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The hex of a text column's bytes, as the server sees them (never cut at
// a NUL, never converted by the driver), and their number.
std::string ColumnHex(bool postgres, const std::string& column) {
  return postgres ? "encode(convert_to(CAST(" + column + " AS text), 'UTF8'), 'hex')"
                  : "hex(CAST(" + column + " AS BLOB))";
}

// Counts bytes, not characters: "ä" counts as 2 in UTF-8. Both casts match those in ColumnHex, so
// length and digits describe the same bytes.
std::string ColumnBytes(bool postgres, const std::string& column) {
  return postgres ? "octet_length(convert_to(CAST(" + column + " AS text), 'UTF8'))"
                  : "length(CAST(" + column + " AS BLOB))";
}

// Each term starts with AND, so the condition must already hold the id's part. The index goes into
// the parameter names and must differ for each mark of a statement.
void AppendMark(const ClaimedRow::Mark& mark, bool postgres, size_t index, SqlStatement* condition) {
  const std::string name = "mark" + std::to_string(index);
  condition->Append(" AND ");
  switch (mark.kind) {
    case ClaimedRow::Mark::INTEGER:
      condition->Append(mark.column + " = :" + name).Bind(name.c_str(), mark.number);
      return;
    case ClaimedRow::Mark::NONE:
      condition->Append(mark.column + " IS NULL");
      return;
    case ClaimedRow::Mark::TEXT:
      condition->Append(mark.column + " = :" + name).BindBytes(name.c_str(), mark.bytes);
      return;
    case ClaimedRow::Mark::BYTES:
      break;
  }
  // Compared as hex: the bound value is ASCII whatever the driver makes of
  // other bytes. A value the driver cut is found by its beginning and its
  // whole length.
  const std::string hex = MarkHex(mark.bytes, postgres);
  // Comparing the length as well keeps a longer value with the same beginning from matching a cut
  // one.
  const std::string length = name + "_length";
  condition->Append("(" + ColumnBytes(postgres, mark.column) + " = :" + length + " AND ")
      .Bind(length.c_str(), mark.number);
  if (static_cast<long long>(mark.bytes.size()) == mark.number) {
    condition->Append(ColumnHex(postgres, mark.column) + " = :" + name + ")");
  } else {
    // For a value of 300 bytes of which the driver delivered 255, the first 510 hex digits are
    // compared and the length must be 300.
    const std::string digits = name + "_digits";
    condition
        ->Append("substr(" + ColumnHex(postgres, mark.column) + ", 1, CAST(:" + digits +
                 " AS integer)) = :" + name + ")")
        .Bind(digits.c_str(), static_cast<long long>(hex.size()));
  }
  condition->BindBytes(name.c_str(), hex);
}

// Indexed by Mark::Kind: n INTEGER, z NONE, b BYTES, t TEXT. Reordering the enum or these letters
// would change the meaning of records already written.
const char* const kMarkKinds = "nzbt";

}  // namespace

ClaimedRow::Mark ClaimedRow::Integer(const std::string& column, long long value) {
  Mark mark;
  mark.column = column;
  mark.kind = Mark::INTEGER;
  mark.number = value;
  return mark;
}

ClaimedRow::Mark ClaimedRow::Null(const std::string& column) {
  Mark mark;
  mark.column = column;
  mark.kind = Mark::NONE;
  return mark;
}

ClaimedRow::Mark ClaimedRow::Read(const std::string& column, const std::string& bytes,
                                  long long wholeLength) {
  // NULL needs its own mark because "= value" is not true for NULL in SQL. An empty text has
  // length 0 and stays a BYTES mark.
  if (wholeLength < 0) return Null(column);
  Mark mark;
  mark.column = column;
  mark.kind = Mark::BYTES;
  mark.number = wholeLength;
  // A driver never delivers more than the value holds.
  mark.bytes = bytes.size() > static_cast<size_t>(wholeLength) ? bytes.substr(0, wholeLength) : bytes;
  return mark;
}

ClaimedRow::Mark ClaimedRow::Text(const std::string& column, const wxString& text) {
  Mark mark;
  mark.column = column;
  mark.kind = Mark::TEXT;
  mark.bytes = std::string(text.utf8_str());
  return mark;
}

ClaimedRow::ClaimedRow(const std::string& table, const TaskRowId& id, Marks identity, Marks claim)
    : m_table(table), m_id(id), m_identity(std::move(identity)), m_claim(std::move(claim)) {
  // Both checks also hold for the rows that WithClaim and FromFields build, as they go through
  // this constructor.
  if (m_id.kind != TaskRowId::EXACT) throw std::logic_error("a claimed row is found by an exact id");
  if (m_identity.empty() && m_claim.empty())
    throw std::logic_error("a claimed row needs a mark besides its id");
}

ClaimedRow ClaimedRow::WithClaim(Marks claim) const {
  return ClaimedRow(m_table, m_id, m_identity, std::move(claim));
}

SqlStatement ClaimedRow::IdentityCondition() const {
  SqlStatement condition = RowCondition(m_id);
  for (size_t i = 0; i < m_identity.size(); ++i) AppendMark(m_identity[i], m_id.postgres, i, &condition);
  return condition;
}

SqlStatement ClaimedRow::Condition() const {
  SqlStatement condition = IdentityCondition();
  for (size_t i = 0; i < m_claim.size(); ++i)
    AppendMark(m_claim[i], m_id.postgres, m_identity.size() + i, &condition);
  return condition;
}

std::vector<wxString> ClaimedRow::Fields() const {
  // "<i|c><kind> <column> <number> <value>", the value any bytes.
  std::vector<wxString> fields;
  for (int role = 0; role < 2; ++role) {
    for (const Mark& mark : role == 0 ? m_identity : m_claim) {
      std::string head(1, role == 0 ? 'i' : 'c');
      head += kMarkKinds[mark.kind];
      // The value stands last because it may contain spaces itself. An identity mark engineid = 7
      // becomes "in engineid 7 ", and the space at the end is there even when the value is empty.
      head += " " + mark.column + " " + std::to_string(mark.number) + " ";
      fields.push_back(PathText(head + mark.bytes));
    }
  }
  return fields;
}

// One unreadable field rejects the whole record, since a row rebuilt with fewer marks could match
// a row it should not.
std::optional<ClaimedRow> ClaimedRow::FromFields(TaskDatabase& database, const std::string& table,
                                                 long long id, const std::vector<wxString>& fields) {
  Marks identity, claim;
  for (const wxString& field : fields) {
    const std::string text = PathBytes(field);
    const size_t column = text.find(' ');
    const size_t number = column == std::string::npos ? column : text.find(' ', column + 1);
    const size_t value = number == std::string::npos ? number : text.find(' ', number + 1);
    // The first space must be at index 2, which also makes text[0] and text[1] readable. In "in
    // engineid 7 " the spaces are at 2, 11 and 13.
    if (value == std::string::npos || column != 2 || (text[0] != 'i' && text[0] != 'c')) return std::nullopt;
    // The search covers just the four letters, so a NUL character is not taken for a kind.
    const char* kind = std::char_traits<char>::find(kMarkKinds, 4, text[1]);
    Mark mark;
    if (kind == nullptr || number == column + 1 ||
        !Tollomar::ParseExactInt64(text.substr(number + 1, value - number - 1), &mark.number))
      return std::nullopt;
    mark.kind = static_cast<Mark::Kind>(kind - kMarkKinds);
    mark.column = text.substr(column + 1, number - column - 1);
    mark.bytes = text.substr(value + 1);
    // The column name becomes part of the statement's text and cannot be bound like a value, so
    // only lower-case letters, digits and underscores are accepted.
    for (char c : mark.column)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
    (text[0] == 'i' ? identity : claim).push_back(mark);
  }
  // Tested here so that a record without marks gives no row instead of the constructor's
  // exception.
  if (identity.empty() && claim.empty()) return std::nullopt;
  return ClaimedRow(table, TaskId(database, id), identity, claim);
}

std::string WholeLength(TaskDatabase& database, const std::string& column) {
  return ColumnBytes(database.IsPostgres(), column);
}

// The head must end where a condition can follow, as after "WHERE ".
RowWrite RowWrite::Of(SqlStatement head, const ClaimedRow& row) {
  head.Append(row.Condition());
  return RowWrite(std::move(head), false, row.id());
}

RowWrite RowWrite::Then(SqlStatement head, const ClaimedRow& row) {
  // The marks are left out because the first write may already have replaced what the claim set,
  // and the full condition would then find nothing.
  head.Append(row.IdCondition());
  return RowWrite(std::move(head), true, row.id());
}

}  // namespace TaskQueue
