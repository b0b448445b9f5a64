/*
 * Writes byte strings and texts as single printable words for records, reads them back, and splits
 * records into lines and fields. The wxString forms turn the text into file-name bytes and hand
 * these to the byte-string forms, which do the escaping. Decoding builds its result aside and
 * hands it over only on success.
 */
#include "util/RecordField.h"

#include "util/FileIdentity.h"

namespace Tollomar {
namespace RecordField {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string Encode(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    // A blank (0x20) fails the first test and becomes "%20"; "%" itself becomes "%25", or Decode
    // would take it for an escape.
    if (c > 0x20 && c < 0x7f && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

bool Decode(const std::string& field, std::string* bytes) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    // A digit past the end counts as -1, like a bad one: "%4" at the end of a field is refused.
    const int high = i + 1 < field.size() ? HexValue(field[i + 1]) : -1;
    const int low = i + 2 < field.size() ? HexValue(field[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  bytes->swap(out);
  return true;
}

std::string Encode(const wxString& text) {
  std::string bytes = PathBytes(text);
  if (bytes.empty() && !text.empty()) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    bytes.assign(utf8.data(), utf8.length());
  }
  return Encode(bytes);
}

bool Decode(const std::string& field, wxString* text) {
  std::string bytes;
  if (!Decode(field, &bytes)) return false;
  *text = PathText(bytes);
  return true;
}

std::vector<std::string> Fields(const std::string& line, char separator, size_t most) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (;;) {
    // The last allowed field takes the rest: "a b c" with most 2 gives "a" and "b c". An empty
    // line gives one empty field.
    const size_t at = most != 0 && fields.size() + 1 == most ? std::string::npos : line.find(separator, from);
    fields.push_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return fields;
    from = at + 1;
  }
}

std::vector<std::string> Words(const std::string& line) { return Fields(line, ' '); }

std::vector<std::string> Lines(const std::string& text, bool* torn) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start))
    lines.push_back(text.substr(start, end - start));
  if (torn != nullptr) *torn = start < text.size();
  return lines;
}

}  // namespace RecordField
}  // namespace Tollomar
