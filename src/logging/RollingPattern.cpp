#include "logging/RollingPattern.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace Tollomar {
namespace Logging {

namespace {

using Kind = NamePattern::Kind;

// Any text but "/", for conversions whose output is not known.
constexpr size_t kAnyText = 255;

// The pattern's names, one for each part between "/" (a date form may
// hold "/" too): their form, their text while it is literal, and whether
// a conversion lies in them.
class Names {
 public:
  Names() : m_names(1) {}

  void Literal(const std::string& text) {
    for (const char c : text) {
      if (c == '/') {
        m_names.emplace_back();
        continue;
      }
      m_names.back().form.Literal(std::string(1, c));
      m_names.back().text += c;
    }
  }
  void Run(Kind kind, size_t least, size_t most) {
    m_names.back().form.Run(kind, least, most);
    m_names.back().converted = true;
  }

  struct Name {
    NamePattern form;
    std::string text;
    bool converted = false;
  };
  const std::vector<Name>& names() const { return m_names; }

 private:
  std::vector<Name> m_names;
};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One run of `count` pattern letters `letter` of a date form.
void DateField(char letter, size_t count, Names* out) {
  size_t natural = 0;
  switch (letter) {
    case 'y':
      natural = 4;
      break;
    case 'S':
    case 'D':
      natural = 3;
      break;
    case 'W':
    case 'F':
    case 'u':
      natural = 1;
      break;
    case 'M':
      natural = count >= 3 ? 0 : 2;
      break;
    case 'd':
    case 'H':
    case 'h':
    case 'k':
    case 'K':
    case 'm':
    case 's':
    case 'w':
      natural = 2;
      break;
    default:
      break;
  }
  if (natural != 0) {
    out->Run(Kind::Digits, std::min<size_t>(count, 2), std::max(count, natural));
  } else if (letter == 'M' || letter == 'E' || letter == 'a' || letter == 'G') {
    // Names of months and days, AM/PM, eras: in the locale's words.
    out->Run(Kind::Word, 1, 64);
  } else {
    // Time zones and letters of no known meaning.
    out->Run(Kind::Text, 1, 64);
  }
}

void DateForm(const std::string& given, Names* out) {
  std::string form = given;
  if (form == "ISO8601")
    form = "yyyy-MM-dd HH:mm:ss,SSS";
  else if (form == "ABSOLUTE")
    form = "HH:mm:ss,SSS";
  else if (form == "DATE")
    form = "dd MMM yyyy HH:mm:ss,SSS";
  size_t i = 0;
  while (i < form.size()) {
    const char c = form[i];
    if (c == '\'') {
      // Quoted text; a doubled quote is a quote, inside quotes or not.
      std::string text;
      if (i + 1 < form.size() && form[i + 1] == '\'') {
        out->Literal("'");
        i += 2;
        continue;
      }
      for (++i; i < form.size(); ++i) {
        if (form[i] != '\'') {
          text += form[i];
        } else if (i + 1 < form.size() && form[i + 1] == '\'') {
          text += '\'';
          ++i;
        } else {
          ++i;
          break;
        }
      }
      out->Literal(text);
      continue;
    }
    if (!IsLetter(c)) {
      out->Literal(std::string(1, c));
      ++i;
      continue;
    }
    size_t count = 1;
    while (i + count < form.size() && form[i + count] == c) ++count;
    DateField(c, count, out);
    i += count;
  }
}

bool IsWordChar(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

// The conversion at `pattern[at]` == '%'; returns where the text after it
// begins.
size_t Conversion(const std::string& pattern, size_t at, Names* out) {
  size_t i = at + 1;
  if (i < pattern.size() && pattern[i] == '%') {
    out->Literal("%");
    return i + 1;
  }
  bool modified = false;
  while (i < pattern.size() &&
         (pattern[i] == '-' || pattern[i] == '.' || (pattern[i] >= '0' && pattern[i] <= '9'))) {
    modified = true;
    ++i;
  }
  size_t end = i;
  while (end < pattern.size() && IsWordChar(pattern[end])) ++end;
  const std::string word = pattern.substr(i, end - i);
  std::vector<std::string> options;
  while (end < pattern.size() && pattern[end] == '{') {
    const size_t close = pattern.find('}', end);
    if (close == std::string::npos) break;
    options.push_back(pattern.substr(end + 1, close - end - 1));
    end = close + 1;
  }
  // log4cxx takes the longest known beginning of the word as the
  // conversion and the rest as text.
  std::string name;
  for (const char* known : {"date", "index", "d", "i"})
    if (word.compare(0, std::string(known).size(), known) == 0 && name.empty()) name = known;
  if (modified || name.empty()) {
    if (word.empty() && !modified) {
      out->Literal("%");
      return end;
    }
    out->Run(Kind::Text, 1, kAnyText);
  } else if (name == "d" || name == "date") {
    DateForm(options.empty() || options[0].empty() ? "yyyy-MM-dd" : options[0], out);
  } else {
    out->Run(Kind::Digits, 1, 10);
  }
  if (!name.empty()) out->Literal(word.substr(name.size()));
  return end;
}

// The form without its last literal text's `suffix`; empty when it does
// not end so.
NamePattern WithoutSuffix(const NamePattern& form, const std::string& suffix) {
  const auto& parts = form.parts();
  if (parts.empty() || parts.back().kind != Kind::Literal) return NamePattern();
  const std::string& last = parts.back().text;
  if (last.size() < suffix.size() || last.compare(last.size() - suffix.size(), suffix.size(), suffix) != 0)
    return NamePattern();
  NamePattern shorter;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].kind == Kind::Literal)
      shorter.Literal(parts[i].text);
    else
      shorter.Run(parts[i].kind, parts[i].least, parts[i].most);
  }
  shorter.Literal(last.substr(0, last.size() - suffix.size()));
  return shorter;
}

}  // namespace

RollingPattern RollingPatternOf(const std::string& pattern, const std::string& workingFolder) {
  RollingPattern result;
  if (pattern.empty()) return result;
  Names names;
  size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] == '%') {
      i = Conversion(pattern, i, &names);
      continue;
    }
    const size_t next = pattern.find('%', i);
    names.Literal(pattern.substr(i, next == std::string::npos ? std::string::npos : next - i));
    i = next == std::string::npos ? pattern.size() : next;
  }
  const auto& all = names.names();
  size_t converted = 0;
  while (converted < all.size() && !all[converted].converted) ++converted;
  // Without a conversion: the one file it names.
  const size_t last = converted < all.size() ? converted : all.size() - 1;
  std::string folder = pattern[0] == '/' ? std::string() : workingFolder;
  for (size_t n = 0; n < last; ++n)
    if (!all[n].text.empty()) folder += "/" + all[n].text;
  if (folder.empty()) folder = "/";
  if (all[last].form.empty()) return result;
  result.folder = folder;
  result.name = all[last].form;
  result.inFolderName = last + 1 < all.size();
  if (!result.inFolderName)
    for (const char* suffix : {".gz", ".zip"})
      if (result.uncompressed.empty()) result.uncompressed = WithoutSuffix(result.name, suffix);
  return result;
}

RollingPattern RollingPatternOf(const std::string& pattern) {
  if (pattern.empty() || pattern[0] == '/') return RollingPatternOf(pattern, std::string());
  char* here = getcwd(nullptr, 0);
  if (here == nullptr) return RollingPattern();
  std::string working = here;
  free(here);
  // The names are joined with "/" below it.
  if (working == "/") working.clear();
  return RollingPatternOf(pattern, working);
}

}  // namespace Logging
}  // namespace Tollomar
