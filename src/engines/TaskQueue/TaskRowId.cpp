#include "engines/TaskQueue/TaskRowId.h"

#include <algorithm>
#include <vector>

#include "logging/LogText.h"
#include "util/ExactInteger.h"
#include "util/FileIdentity.h"

namespace TaskQueue {

namespace {

// The key of an id in SQL: the hex of its bytes, never cut at a NUL. SQLite
// prints a REAL with 15 digits, which two REALs may share: one that its 15
// digits do not give back is keyed by 17, which do.
const char* KeyOf(bool postgres) {
  return postgres ? "encode(convert_to(CAST(id AS text), 'UTF8'), 'hex')"
                  : "hex(CASE WHEN typeof(id) = 'real' AND CAST(printf('%!.15g', id) AS REAL) <> id "
                    "THEN printf('%!.17g', id) ELSE id END)";
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a hex key; false for anything but pairs of hex digits.
bool FromHex(const std::string& hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = Digit(hex[i]);
    const int low = Digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    *bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

// Whether a text is a whole number within the 64-bit range written in a
// form other than the one it prints as: blanks around it, a sign, leading
// zeros.
bool IsNumberText(const std::string& text) {
  const char* const blanks = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return false;
  std::string digits = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  const bool negative = digits[0] == '-';
  if (digits[0] == '+' || negative) digits.erase(0, 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  long long value = 0;
  return Tollomar::ParseExactInt64((negative && digits != "0" ? "-" : "") + digits, &value);
}

}  // namespace

std::string TaskRowId::Address() const {
  if (kind == MISSING) return "null";
  if (kind == EXACT) return "=" + std::to_string(value);
  return type + '\x1f' + key + '\x1f' + std::to_string(keyLength);
}

wxString TaskRowId::Shown() const {
  if (kind == MISSING) return wxString();
  if (type.empty()) return wxString::Format("%lld", value);
  const wxString more = Whole() ? "" : "...";
  std::string upper;
  for (char c : key) upper += static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  if (!postgres && type == "blob") return "x'" + wxString::FromUTF8(upper.c_str()) + more + "'";
  std::string bytes;
  if (!FromHex(key, &bytes)) return "x'" + wxString::FromUTF8(upper.c_str()) + more + "'";
  return Tollomar::Logging::EscapeControls(PathText(bytes)) + more;
}

std::string IdColumns(TaskDatabase& database) {
  const bool postgres = database.IsPostgres();
  const std::string key = KeyOf(postgres);
  const std::string type =
      postgres ? "CASE WHEN id IS NULL THEN 'null' ELSE CAST(pg_typeof(id) AS text) END" : "typeof(id)";
  return type + ", substr(" + key + ", 1, " + std::to_string(TaskRowId::kKeyRead) + "), length(" + key + ")";
}

TaskRowId ReadTaskRowId(TaskDatabase& database, const TaskDatabase::Rows& rows, size_t first) {
  TaskRowId id;
  id.postgres = database.IsPostgres();
  id.type = rows.IsNull(first) ? std::string("null") : rows.Bytes(first);
  if (id.type == "null") {
    id.type = "null";
    return id;
  }
  id.key = rows.Bytes(first + 1);
  id.keyLength = rows.IsNull(first + 2) ? 0 : rows.Number(first + 2);
  id.kind = TaskRowId::NOT_EXACT;
  std::string bytes;
  // SQLite prints a REAL 26.0 as "26.0" and a BLOB as its bytes: neither
  // is taken. A PostgreSQL column has one type; its text decides.
  const bool integral = id.postgres || id.type == "integer" || id.type == "text";
  if (integral && id.Whole() && FromHex(id.key, &bytes) && Tollomar::ParseExactInt64(bytes, &id.value))
    id.kind = TaskRowId::EXACT;
  const bool text = id.type == "text" || id.type == "character varying" || id.type == "character";
  if (id.kind == TaskRowId::NOT_EXACT && text && id.Whole() && FromHex(id.key, &bytes))
    id.numberText = IsNumberText(bytes);
  return id;
}

TaskRowId TaskId(TaskDatabase& database, long long value) {
  TaskRowId id;
  id.kind = TaskRowId::EXACT;
  id.value = value;
  id.postgres = database.IsPostgres();
  return id;
}

namespace {

SqlStatement Condition(const TaskRowId& id) {
  const std::string key = KeyOf(id.postgres);
  if (id.kind == TaskRowId::MISSING) return SqlStatement("id IS NULL");
  if (id.kind == TaskRowId::EXACT) {
    // The integer or its text. The first comparison is the one an index
    // serves; the others make it exact (a NUMERIC 26.0, a text "26 "
    // under a collation that ignores trailing blanks).
    const std::string text = std::to_string(id.value);
    if (id.postgres)
      return SqlStatement("(id = :row_text AND CAST(id AS text) COLLATE \"C\" = :row_form)")
          .BindBytes("row_text", text)
          .BindBytes("row_form", text);
    return SqlStatement(
               "((typeof(id) = 'integer' AND id = :row_value) OR (typeof(id) = 'text' AND id = :row_text AND "
               "hex(id) = :row_hex))")
        .Bind("row_value", id.value)
        .BindBytes("row_text", text)
        .BindBytes("row_hex", Hex(text));
  }
  // Exactly the type and key read.
  SqlStatement condition("(");
  if (!id.postgres) condition.Append("typeof(id) = :row_type AND ").BindBytes("row_type", id.type);
  if (id.kind == TaskRowId::NOT_UNIQUE) {
    // An integer or its text: found through an index first.
    if (!id.postgres && id.type == "integer")
      condition.Append("id = :row_value AND ").Bind("row_value", id.value);
    else
      condition.Append("id = :row_value AND ").BindBytes("row_value", std::to_string(id.value));
  }
  if (id.Whole())
    condition.Append(key + " = :row_key").BindBytes("row_key", id.key);
  else
    condition.Append("length(" + key + ") = :row_length AND substr(" + key + ", 1, :row_read) = :row_key")
        .Bind("row_length", id.keyLength)
        .Bind("row_read", static_cast<long long>(id.key.size()))
        .BindBytes("row_key", id.key);
  return condition.Append(")");
}

}  // namespace

SqlStatement RowCondition(const TaskRowId& id) { return Condition(id); }

void CheckUnique(TaskDatabase& database, const std::string& table, TaskRowId* id) {
  if (id->kind != TaskRowId::EXACT) return;
  std::vector<wxString> texts;
  std::vector<long long> numbers;
  std::vector<bool> nulls;
  SqlStatement count("SELECT count(*) FROM " + table + " WHERE ");
  count.Append(RowCondition(*id));
  if (database.QueryOne(count, {TaskDatabase::NUMBER}, &texts, &numbers, &nulls) && !nulls[0] &&
      numbers[0] > 1)
    id->kind = TaskRowId::NOT_UNIQUE;
}

std::string ColumnWithNul(TaskDatabase& database, const std::string& table, const SqlStatement& row,
                          const std::vector<std::string>& columns) {
  if (columns.empty() || database.IsPostgres()) return std::string();
  // SQLite's instr sees the whole text, past a NUL; length() would not.
  // One number: bit i set for column i (a few columns).
  std::string select = "SELECT 0";
  for (size_t i = 0; i < columns.size(); ++i)
    select += " + " + std::to_string(1LL << i) + " * (COALESCE(instr(" + columns[i] + ", char(0)), 0) > 0)";
  SqlStatement query(select + " FROM " + table + " WHERE ");
  query.Append(row);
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
