/*
 * Steps a one-based cursor over flat row-after-row arrays; Next must succeed before a cell is
 * read.
 */
#include "util/OdbcRows.h"

#include <stdexcept>

namespace Tollomar {
namespace Odbc {

bool Rows::Next() {
  // Past the end the cursor rests at m_rows + 1, so further calls stay false.
  if (m_next > m_rows) return false;
  ++m_next;
  return m_next <= m_rows;
}

size_t Rows::Cell(size_t column) const {
  if (m_next == 0 || m_next > m_rows) throw std::out_of_range("no current row");
  if (column >= m_columns.size()) throw std::out_of_range("no such column");
  // With 3 columns, m_next 2 and column 1 give 1 * 3 + 1 = 4.
  return (m_next - 1) * m_columns.size() + column;
}

bool Rows::IsNull(size_t column) const { return m_nulls.at(Cell(column)); }

// Invalid UTF-8 yields an empty string; Bytes still returns it.
wxString Rows::Text(size_t column) const { return wxString::FromUTF8(m_texts.at(Cell(column)).c_str()); }

std::string Rows::Bytes(size_t column) const { return m_texts.at(Cell(column)); }

long long Rows::Number(size_t column) const { return m_numbers.at(Cell(column)); }

}  // namespace Odbc
}  // namespace Tollomar
