#include "util/SqlStatement.h"

namespace Tollomar {
namespace Odbc {

SqlStatement& SqlStatement::Bind(const char* name, int value) {
  Value v;
  v.name = name;
  v.kind = Value::INT;
  v.integer = value;
  m_values.push_back(v);
  return *this;
}

SqlStatement& SqlStatement::Bind(const char* name, long long value) {
  Value v;
  v.name = name;
  v.kind = Value::LONG_LONG;
  v.number = value;
  m_values.push_back(v);
  return *this;
}

SqlStatement& SqlStatement::Bind(const char* name, const wxString& value) {
  Value v;
  v.name = name;
  v.kind = Value::TEXT;
  v.text = std::string(value.utf8_str());
  m_values.push_back(v);
  return *this;
}

SqlStatement& SqlStatement::BindBytes(const char* name, const std::string& bytes) {
  Value v;
  v.name = name;
  v.kind = Value::TEXT;
  v.text = bytes;
  m_values.push_back(v);
  return *this;
}

SqlStatement& SqlStatement::Append(const std::string& text) {
  m_text += text;
  return *this;
}

SqlStatement& SqlStatement::Append(const SqlStatement& part) {
  m_text += part.m_text;
  m_values.insert(m_values.end(), part.m_values.begin(), part.m_values.end());
  return *this;
}

}  // namespace Odbc
}  // namespace Tollomar
