#include "util/SqlStatement.h"

#include <cstring>

namespace Tollomar {
namespace Odbc {

namespace {

// The words (lower case; a trailing '*' matches any rest) by which SQLite,
// its ODBC driver and PostgreSQL reach a file outside the database, each
// alone or followed by `next`. On PostgreSQL a superuser or a member of
// pg_read_server_files may; the session's role is not this unit's to know.
struct Reach {
  const char* word;
  const char* next;
  const char* what;
};
const Reach kReaches[] = {
    {"attach", nullptr, "opens or makes a database file"},
    {"vacuum", nullptr, "writes the database to a file (VACUUM INTO)"},
    {"temp_store_directory", nullptr, "names the folder of the temporary files"},
    {"data_store_directory", nullptr, "names the folder of the database files"},
    {"load_extension", nullptr, "loads a library"},
    {"blob_import", nullptr, "reads a file"},
    {"blob_export", nullptr, "writes a file"},
    {"readfile", nullptr, "reads a file"},
    {"writefile", nullptr, "writes a file"},
    {"copy", nullptr, "reads or writes a file or runs a program"},
    {"lo_import", nullptr, "reads a file"},
    {"lo_export", nullptr, "writes a file"},
    {"pg_read_*", nullptr, "reads a file"},
    {"pg_stat_file", nullptr, "reads a file's state"},
    {"pg_ls_*", nullptr, "lists a folder"},
    {"pg_logdir_ls", nullptr, "lists a folder"},
    {"pg_file_*", nullptr, "writes, renames or removes a file"},
    {"pg_rotate_logfile*", nullptr, "starts a log file"},
    {"load", nullptr, "loads a library"},
    {"tablespace", nullptr, "makes a folder"},
    {"alter", "system", "writes the server's configuration file"},
    {"extension", nullptr, "installs functions that may reach files"},
    {"foreign", "table", "reads through a foreign-data wrapper (file_fdw reads files)"},
    {"foreign", "data", "reads through a foreign-data wrapper (file_fdw reads files)"},
    {"foreign", "schema", "reads through a foreign-data wrapper (file_fdw reads files)"},
    {"language", nullptr, "names a function's language (C loads a library; an untrusted one reaches files)"},
    {"execute", nullptr, "runs a text made at run time, which is not read here"},
    {"query_to_xml*", nullptr, "runs a text made at run time, which is not read here"},
    {"dblink*", nullptr, "runs a text on another server"},
};

bool Matches(const char* pattern, const std::string& word) {
  const size_t length = std::strlen(pattern);
  if (length > 0 && pattern[length - 1] == '*') return word.compare(0, length - 1, pattern, length - 1) == 0;
  return word == pattern;
}

// ASCII only, whatever the locale: every byte that can be part of a name
// to either database but these ends a word here, so that a name the
// database reads is a word here too.
bool IsWordByte(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The reach `word` names (after `before`, the word before it), or null;
// also what follows a digit in it (a number written against a name:
// "1e5copy").
const Reach* Reaching(const std::string& before, const std::string& word) {
  for (size_t from = 0; from < word.size(); ++from) {
    if (from > 0 && !(word[from - 1] >= '0' && word[from - 1] <= '9')) continue;
    const std::string name = word.substr(from);
    for (const Reach& reach : kReaches)
      if (reach.next == nullptr ? Matches(reach.word, name) : Matches(reach.word, before) && Matches(reach.next, name))
        return &reach;
  }
  return nullptr;
}

}  // namespace

std::string FileReach(const std::string& text) {
  // The word before, lower case and as written.
  std::string before, written;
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
    if (word == "u" && at + 1 < text.size() && text[at] == '&' && (text[at + 1] == '"' || text[at + 1] == '\''))
      return as + "& (a Unicode escape) may spell a name that is not read here";
    if (const Reach* reach = Reaching(before, word))
      return (reach->next == nullptr ? as : written + " " + as) + " " + reach->what;
    before = word;
    written = as;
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
