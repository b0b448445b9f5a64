#include "support/CataloguePattern.h"

namespace toltest {

std::regex CataloguePattern(const wxString& format, const std::string& tail) {
  std::string out;
  const std::string text(format.utf8_str());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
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
  return std::regex(out + tail);
}

}  // namespace toltest
