// A statement for an ODBC session (Tollomar::Odbc::Call): its text with
// ":name" placeholders and the values bound to them, never formatted into
// the text; and what of a text would have the database reach a file
// outside it, which the session refuses to run.
#ifndef TOL_UTIL_SQLSTATEMENT_H
#define TOL_UTIL_SQLSTATEMENT_H

#include <wx/string.h>

#include <deque>
#include <string>

namespace Tollomar {
namespace Odbc {

class SqlStatement {
 public:
  explicit SqlStatement(std::string text = std::string()) : m_text(std::move(text)) {}

  // Binds the value to ":<name>" (texts as UTF-8).
  SqlStatement& Bind(const char* name, int value);
  SqlStatement& Bind(const char* name, long long value);
  SqlStatement& Bind(const char* name, const wxString& value);
  // Binds a text as the bytes given (what a driver delivered).
  SqlStatement& BindBytes(const char* name, const std::string& bytes);
  // Appends text to the statement (a further condition, say).
  SqlStatement& Append(const std::string& text);
  // Appends another statement's text with its bound values (their names
  // must differ from this statement's).
  SqlStatement& Append(const SqlStatement& part);

  const std::string& Text() const { return m_text; }
  wxString WxText() const { return wxString::FromUTF8(m_text.c_str()); }

  // A bound value.
  struct Value {
    enum Kind { INT, LONG_LONG, TEXT };
    std::string name;
    Kind kind = INT;
    int integer = 0;
    long long number = 0;
    std::string text;
  };
  // The bound values, in the order bound.
  const std::deque<Value>& Values() const { return m_values; }

 private:
  std::string m_text;
  std::deque<Value> m_values;
};

// What of `text` would have the database reach a file outside it (open,
// make, read, write or list a file or a folder, load a library, run a
// program), named for an error ("ATTACH opens or makes a database file");
// empty when nothing does. Words count wherever they stand, in
// quotes and comments too: a text is the code's constant, and what the
// check took for quoted the database may not. A text that could spell a
// name the check does not read (a backslash or Unicode escape) is refused
// too, as is one that runs a text made at run time (EXECUTE).
std::string FileReach(const std::string& text);

}  // namespace Odbc
}  // namespace Tollomar

#endif
