/*
 * Builds a pattern as a list of parts and tests whole names against it. Literal and Run append
 * parts and return the pattern, so calls chain; Matches then walks the parts in order, carrying
 * the set of name positions reachable so far. Takes decides single bytes for runs, while literals
 * are compared as text.
 */
#include "util/NamePattern.h"

#include <tuple>

namespace Tollomar {

namespace {

bool Takes(NamePattern::Kind kind, char c) {
  const bool digit = c >= '0' && c <= '9';
  switch (kind) {
    case NamePattern::Kind::Digits:
      return digit;
    case NamePattern::Kind::Hex:
      return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case NamePattern::Kind::Word:
      // Counts bytes, not characters: a UTF-8 "ä" uses up two of a run's `most`.
      return !digit && c != '/' && c != '\0';
    case NamePattern::Kind::Text:
      return c != '/' && c != '\0';
    case NamePattern::Kind::Literal:
      break;
  }
  return false;
}

}  // namespace

bool NamePattern::Part::operator<(const Part& other) const {
  return std::tie(kind, text, least, most) < std::tie(other.kind, other.text, other.least, other.most);
}

bool NamePattern::Part::operator==(const Part& other) const {
  return kind == other.kind && text == other.text && least == other.least && most == other.most;
}

NamePattern& NamePattern::Literal(const std::string& text) {
  if (text.empty()) return *this;
  // Adjacent literals merge, so "a" then "b" equals a pattern built from "ab".
  if (!m_parts.empty() && m_parts.back().kind == Kind::Literal) {
    m_parts.back().text += text;
  } else {
    Part part;
    part.text = text;
    m_parts.push_back(part);
  }
  return *this;
}

NamePattern& NamePattern::Run(Kind kind, size_t least, size_t most) {
  // An unusable run, such as 3 to 2, is dropped silently and leaves the pattern unchanged.
  if (kind == Kind::Literal || most == 0 || least > most) return *this;
  Part part;
  part.kind = kind;
  part.least = least;
  part.most = most;
  m_parts.push_back(part);
  return *this;
}

// Keeping every reachable position avoids backtracking: for "a", 1-2 digits, "1" on "a11", the
// positions go {1}, {2,3}, {3}, which is the name's end.
bool NamePattern::Matches(const std::string& name) const {
  if (m_parts.empty()) return false;
  // reach[i]: the name's first i bytes are matched by the parts so far.
  std::vector<bool> reach(name.size() + 1, false);
  reach[0] = true;
  for (const Part& part : m_parts) {
    std::vector<bool> next(name.size() + 1, false);
    bool any = false;
    for (size_t at = 0; at <= name.size(); ++at) {
      if (!reach[at]) continue;
      if (part.kind == Kind::Literal) {
        if (name.compare(at, part.text.size(), part.text) == 0 && at + part.text.size() <= name.size()) {
          next[at + part.text.size()] = true;
          any = true;
        }
        continue;
      }
      for (size_t n = 0; n <= part.most && at + n <= name.size(); ++n) {
        // Marked before the next byte is tested, so a run with `least` 0 may take nothing.
        if (n >= part.least) {
          next[at + n] = true;
          any = true;
        }
        if (at + n == name.size() || !Takes(part.kind, name[at + n])) break;
      }
    }
    if (!any) return false;
    reach.swap(next);
  }
  // Leftover bytes after the last part mean no match.
  return reach[name.size()];
}

std::string NamePattern::Describe() const {
  std::string out;
  for (const Part& part : m_parts) {
    if (part.kind == Kind::Literal) {
      out += part.text;
      continue;
    }
    const char* what = part.kind == Kind::Digits ? "digits"
                       : part.kind == Kind::Hex  ? "hex"
                       : part.kind == Kind::Word ? "word"
                                                 : "text";
    out += "<" + std::string(what) + " " + std::to_string(part.least) + "-" + std::to_string(part.most) + ">";
  }
  return out;
}

}  // namespace Tollomar
