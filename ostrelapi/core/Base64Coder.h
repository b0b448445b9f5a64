// Base64 (RFC 4648 alphabet, "=" padding) for texts and byte buffers.
// Encoded text is always one line. Decoding skips blanks, tabs and line
// breaks anywhere, accepts missing padding and refuses every other
// character outside the alphabet, padding in the middle and a length that
// cannot be Base64. Texts are coded as their UTF-8 bytes.
//
// No state; every operation is thread-safe.
#ifndef OSTRELAPI_CORE_BASE64CODER_H
#define OSTRELAPI_CORE_BASE64CODER_H

#include <wx/string.h>

#include <cstddef>
#include <string>

namespace ostrelapi {
namespace core {

class Base64Coder {
 public:
  Base64Coder() = default;
  virtual ~Base64Coder() = default;

  // Base64 of the text's UTF-8 bytes.
  static wxString encodeBase64(wxString text);
  // Base64 of `length` bytes; the empty text for null or length <= 0.
  static wxString encodeBase64(const unsigned char* bytes, int length);
  // The text whose UTF-8 bytes the Base64 text holds; empty when the text
  // is not Base64 or the bytes are not UTF-8.
  static wxString decodeBase64(wxString text);
  // The bytes of a Base64 text in a new[] buffer the caller frees with
  // delete[]; `length` is set to their number. Null and length 0 for the
  // empty text and for text that is not Base64.
  static unsigned char* decodeBase64byte(wxString text, int& length);

  // Byte forms for the library's own use.
  static std::string Encode(const void* data, size_t size);
  // False (and `out` untouched) when `text` is not Base64.
  static bool Decode(const std::string& text, std::string& out);
  static bool Decode(const char* text, size_t size, std::string& out);
};

}  // namespace core
}  // namespace ostrelapi

#endif
