/*
 * Turns values into PDF source text that can be spliced into new objects; qpdf does the text
 * string encoding and the serialising of existing objects, which are copied first and so stay
 * unchanged.
 */
#include "ostrelapi/pdf/PdfSyntax.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <cmath>
#include <cstdio>

namespace ostrelapi {
namespace pdf {

std::string PdfNumber(double value) {
  if (!std::isfinite(value)) value = 0;
  if (std::fabs(value) < 0.00005) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", value);
  // 12.5 prints as 12.5000 and ends as 12.5; 100 ends as 100, since the stripping stops at the
  // point.
  std::string s(buf);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

std::string PdfLiteral(const std::string& bytes) {
  std::string out = "(";
  for (unsigned char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c > 126) {
      char buf[8];
      // Three octal digits keep a following digit out of the escape: a line feed before 7 becomes
      // \0127.
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + ")";
}

std::string PdfText(const std::string& utf8) {
  return QPDFObjectHandle::newUnicodeString(utf8).unparse();
}

std::string PdfRef(int id, int generation) {
  return std::to_string(id) + " " + std::to_string(generation) + " R";
}

std::string PdfDate(std::time_t t) {
  struct tm tmv;
  gmtime_r(&t, &tmv);
  char buf[64];
  std::snprintf(buf, sizeof buf, "(D:%04d%02d%02d%02d%02d%02dZ)", tmv.tm_year + 1900,
                tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  return buf;
}

std::string DictWithEntries(QPDFObjectHandle dict,
                            const std::map<std::string, std::string>& changes) {
  QPDFObjectHandle copy = dict.shallowCopy();
  for (auto const& c : changes) copy.removeKey(c.first);
  std::string s = copy.unparse();
  std::string added;
  for (auto const& c : changes) added += c.first + " " + c.second + " ";
  // The last >> closes the dictionary itself, nested ones end earlier. Old values were removed
  // above, so no key appears twice.
  s.insert(s.rfind(">>"), added);
  return s;
}

std::string ArrayWithItem(QPDFObjectHandle array, const std::string& item) {
  // The copy is direct, so unparse writes the items even when the array was an indirect object.
  std::string s = array.shallowCopy().unparse();
  s.insert(s.rfind(']'), " " + item + " ");
  return s;
}

}  // namespace pdf
}  // namespace ostrelapi
