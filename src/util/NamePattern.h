// The names a library makes up for its files in one folder, as a pattern:
// literal text and runs of digits, hex digits or other characters, so that
// only names of that form match (a log rolled to a date or an index, a
// super-journal with its random part), never a name that merely begins
// the same way.
//
// Matching takes time linear in the name times the pattern's parts; a
// name is at most NAME_MAX bytes. Values; thread-safe when not changed.
#ifndef TOL_UTIL_NAMEPATTERN_H
#define TOL_UTIL_NAMEPATTERN_H

#include <cstddef>
#include <string>
#include <vector>

namespace Tollomar {

class NamePattern {
 public:
  // What one part takes.
  enum class Kind {
    Literal,  // exactly `text`
    Digits,   // decimal digits
    Hex,      // hexadecimal digits
    Word,     // anything but digits and "/" (a month's or a day's name)
    Text      // anything but "/"
  };
  struct Part {
    Kind kind = Kind::Literal;
    std::string text;
    size_t least = 0;
    size_t most = 0;
    bool operator<(const Part& other) const;
    bool operator==(const Part& other) const;
  };

  NamePattern& Literal(const std::string& text);
  // `least`..`most` characters of the kind (neither Literal).
  NamePattern& Run(Kind kind, size_t least, size_t most);

  // Whether `name` (a name in a folder, no "/") is of this form. An empty
  // pattern matches nothing.
  bool Matches(const std::string& name) const;
  bool empty() const { return m_parts.empty(); }
  const std::vector<Part>& parts() const { return m_parts; }
  // For display and tests: literal text as it is, runs as "<digits 1-4>".
  std::string Describe() const;

  bool operator<(const NamePattern& other) const { return m_parts < other.m_parts; }
  bool operator==(const NamePattern& other) const { return m_parts == other.m_parts; }

 private:
  std::vector<Part> m_parts;
};

}  // namespace Tollomar

#endif
