/*
 * Walks the markup once with a depth counter: a start tag adds one, an end tag takes one away, and
 * the walk stops at the first tag that passes the limit. With limit 2, "<a><b><c>" is refused at
 * "<c>", where the depth becomes 3.
 */
#include "util/XmlNesting.h"

namespace Tollomar {

bool XmlWithinNesting(const std::string& bytes, int limit) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes)
    if (c != '\0') text += c;
  int depth = 0;
  size_t i = 0;
  // The index just past the next `end`, or the end of the text when none follows, which ends the
  // walk.
  auto skipTo = [&](const char* end, size_t from) {
    const size_t at = text.find(end, from);
    return at == std::string::npos ? text.size() : at + std::char_traits<char>::length(end);
  };
  while (i < text.size()) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    if (text.compare(i, 4, "<!--") == 0) {
      i = skipTo("-->", i + 4);
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      i = skipTo("]]>", i + 9);
    } else if (text.compare(i, 2, "<?") == 0) {
      i = skipTo("?>", i + 2);
    } else if (text.compare(i, 2, "</") == 0) {
      --depth;
      i = skipTo(">", i + 2);
    } else {
      // A start tag or a DOCTYPE: up to its '>' outside quotes and brackets.
      const bool doctype = text.compare(i, 2, "<!") == 0;
      char quote = 0;
      int brackets = 0;
      size_t j = i + 1;
      for (; j < text.size(); ++j) {
        const char c = text[j];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++brackets;
        } else if (c == ']') {
          --brackets;
        } else if (c == '>' && (brackets <= 0 || !doctype)) {
          break;
        }
      }
      const bool empty = j < text.size() && text[j - 1] == '/';
      if (!doctype && !empty && ++depth > limit) return false;
      i = j + 1;
    }
  }
  return true;
}

}  // namespace Tollomar
