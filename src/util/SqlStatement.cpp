#include "util/SqlStatement.h"

#include <cstring>

namespace Tollomar {
namespace Odbc {

namespace {

// The words (lower case; a trailing '*' matches any rest) by which SQLite,
// its ODBC driver and PostgreSQL reach a file outside the database. On
// PostgreSQL a superuser or a member of pg_read_server_files may; the
// session's role is not this unit's to know.
struct Reach {
  const char* word;
  const char* what;
};
const Reach kReaches[] = {
    {"attach", "opens or makes a database file"},
    {"vacuum", "writes the database to a file (VACUUM INTO)"},
    {"temp_store_directory", "names the folder of the temporary files"},
    {"data_store_directory", "names the folder of the database files"},
    {"load_extension", "loads a library"},
    {"blob_import", "reads a file"},
    {"blob_export", "writes a file"},
    {"readfile", "reads a file"},
    {"writefile", "writes a file"},
    {"copy", "reads or writes a file or runs a program"},
    {"lo_import", "reads a file"},
    {"lo_export", "writes a file"},
    {"pg_read_*", "reads a file"},
    {"pg_stat_file", "reads a file's state"},
    {"pg_ls_*", "lists a folder"},
    {"pg_logdir_ls", "lists a folder"},
    {"pg_file_*", "writes, renames or removes a file"},
    {"pg_rotate_logfile*", "starts a log file"},
    {"load", "loads a library"},
    {"tablespace", "makes a folder"},
    {"system", "(ALTER SYSTEM) writes the server's configuration file"},
    {"extension", "installs functions that may reach files"},
    {"server", "names a foreign server (file_fdw reads files)"},
    {"wrapper", "names a foreign-data wrapper (file_fdw reads files)"},
    {"language", "names a function's language (C loads a library; an untrusted one reaches files)"},
    {"execute", "runs a text made at run time, which is not read here"},
    {"query_to_xml*", "runs a text made at run time, which is not read here"},
    {"dblink*", "runs a text on another server"},
};

bool Matches(const char* pattern, const std::string& word) {
  const size_t length = std::strlen(pattern);
  if (length > 0 && pattern[length - 1] == '*') return word.compare(0, length - 1, pattern, length - 1) == 0;
  return word == pattern;
}

// ASCII only, whatever the locale: every byte that can be part of a name
// to either database but these ends a word here, so that a name the
// database reads is a word here too.
bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The reach `word` names, or null; also what follows a digit in it (a
// number written against a name: "1e5copy").
const Reach* Reaching(const std::string& word) {
  for (size_t from = 0; from < word.size(); ++from) {
    if (from > 0 && !(word[from - 1] >= '0' && word[from - 1] <= '9')) continue;
    for (const Reach& reach : kReaches)
      if (Matches(reach.word, word.substr(from))) return &reach;
  }
  return nullptr;
}

}  // namespace

std::string FileReach(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '\\') return "\\ (a backslash escape) may spell a name that is not read here";
    if (!IsWordByte(text[at])) {
      ++at;
      continue;
    }
    const size_t start = at;
    std::string word;
    for (; at < text.size() && IsWordByte(text[at]); ++at)
      word += text[at] >= 'A' && text[at] <= 'Z' ? static_cast<char>(text[at] - 'A' + 'a') : text[at];
    const std::string as = text.substr(start, at - start);
    // PostgreSQL's U&"d!0061ta" UESCAPE '!' and U&'...'.
    if (word == "u" && at + 1 < text.size() && text[at] == '&' &&
        (text[at + 1] == '"' || text[at + 1] == '\''))
      return as + "& (a Unicode escape) may spell a name that is not read here";
    if (const Reach* reach = Reaching(word)) return as + " " + reach->what;
  }
  return std::string();
}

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
