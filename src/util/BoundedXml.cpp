#include "util/BoundedXml.h"

#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <cstring>

#include "util/Limits.h"

namespace Tollomar {

namespace {

// Past the next `end` from `at`; the end of `text` when there is none.
size_t Past(const std::string& text, size_t at, const char* end) {
  const size_t found = text.find(end, at);
  return found == std::string::npos ? text.size() : found + std::strlen(end);
}

bool At(const std::string& text, size_t at, const char* word) {
  return text.compare(at, std::strlen(word), word) == 0;
}

// Past the '>' that ends the tag or declaration starting at `at`, skipping
// quoted values; in a declaration also its internal subset in brackets,
// with the comments and processing instructions in it. `empty` says
// whether the tag ended in "/>".
size_t PastMarkup(const std::string& text, size_t at, bool declaration, bool* empty) {
  char quote = 0;
  int brackets = 0;
  for (size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (declaration && brackets > 0 && At(text, i, "<!--")) {
      i = Past(text, i + 4, "-->") - 1;
    } else if (declaration && brackets > 0 && At(text, i, "<?")) {
      i = Past(text, i + 2, "?>") - 1;
    } else if (declaration && c == '[') {
      ++brackets;
    } else if (declaration && c == ']') {
      --brackets;
    } else if (c == '>' && brackets <= 0) {
      *empty = text[i - 1] == '/';
      return i + 1;
    }
  }
  *empty = false;
  return text.size();
}

}  // namespace

bool XmlNestsWithin(const std::string& text, int maxDepth) {
  int depth = 0;
  bool empty = false;
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at)) {
    if (At(text, at, "<!--")) {
      at = Past(text, at + 4, "-->");
    } else if (At(text, at, "<![CDATA[")) {
      at = Past(text, at + 9, "]]>");
    } else if (At(text, at, "<?")) {
      at = Past(text, at + 2, "?>");
    } else if (At(text, at, "<!")) {
      at = PastMarkup(text, at, true, &empty);
    } else if (At(text, at, "</")) {
      at = PastMarkup(text, at, false, &empty);
      if (depth > 0) --depth;
    } else {
      at = PastMarkup(text, at, false, &empty);
      if (depth + 1 > maxDepth) return false;
      // An empty-element tag closes the level it opens.
      if (!empty) ++depth;
    }
  }
  return true;
}

bool LoadBoundedXml(wxXmlDocument* document, const std::string& bytes, const wxString& encoding, int flags,
                    std::string* why) {
  if (why != nullptr) why->clear();
  if (!XmlNestsWithin(bytes, Tollomar::Limits::kMaxXmlDepth)) {
    if (why != nullptr)
      *why = "its elements nest deeper than " + std::to_string(Tollomar::Limits::kMaxXmlDepth) + " levels";
    return false;
  }
  wxMemoryInputStream in(bytes.data(), bytes.size());
  return document->Load(in, encoding, flags);
}

}  // namespace Tollomar
