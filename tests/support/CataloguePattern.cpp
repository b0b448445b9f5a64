/*
 * Translates a printf-style format into a regular expression, compiles it once and hands out a
 * reference into a process-wide map. The mutex covers lookup, compilation and insertion together,
 * and entries are never removed, so references stay valid.
 */
#include "support/CataloguePattern.h"

#include <map>
#include <mutex>
#include <utility>

namespace toltest {

namespace {

std::string Expression(const std::string& text, const std::string& tail) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // With an empty tail, "%d of 5." becomes "-?[0-9]+ of 5\."; a percent sign before any other
    // character stays literal.
    if (c == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd' || text[i + 1] == 'i')) {
      out += text[i + 1] == 's' ? "[\\s\\S]*" : "-?[0-9]+";
      ++i;
    } else if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + tail;
}

}  // namespace

const std::regex& CataloguePattern(const wxString& format, const std::string& tail) {
  static std::mutex mutex;
  // Node-based: references stay valid while others are added.
  static std::map<std::pair<std::string, std::string>, std::regex> compiled;
  std::pair<std::string, std::string> key(std::string(format.utf8_str()), tail);
  std::lock_guard<std::mutex> lock(mutex);
  auto found = compiled.find(key);
  if (found == compiled.end()) {
    std::regex pattern(Expression(key.first, tail));
    found = compiled.emplace(std::move(key), std::move(pattern)).first;
  }
  return found->second;
}

}  // namespace toltest
