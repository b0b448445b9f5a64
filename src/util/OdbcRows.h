// The rows of a query, as a call read them whole (Tollomar::Odbc::Call::
// Query): values only, nothing of the session or the driver.
#ifndef TOL_UTIL_ODBCROWS_H
#define TOL_UTIL_ODBCROWS_H

#include <wx/string.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Tollomar {
namespace Odbc {

// NULL reads as "" or -1 with IsNull true. Empty when made by default.
class Rows {
 public:
  // Column kinds of a query: a text, or an integer read 64-bit.
  enum Column { TEXT, NUMBER };

  Rows() = default;
  // Makes the next row current; false after the last.
  bool Next();
  // The current row's cells (std::out_of_range without one, or for a
  // column the query did not have).
  bool IsNull(size_t column) const;
  // A text column read as UTF-8.
  wxString Text(size_t column) const;
  // A text column as the driver delivered its bytes.
  std::string Bytes(size_t column) const;
  long long Number(size_t column) const;

 private:
  friend class Call;
  size_t Cell(size_t column) const;

  std::vector<Column> m_columns;
  // Row after row, a cell per column.
  std::vector<std::string> m_texts;
  std::vector<long long> m_numbers;
  std::vector<bool> m_nulls;
  size_t m_rows = 0;
  size_t m_next = 0;  // the row Next makes current, plus one
};

}  // namespace Odbc
}  // namespace Tollomar

#endif
