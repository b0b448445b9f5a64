/*
 * Codes bytes as Base64 and back. Encode and the pointer form of Decode do the work on plain
 * bytes; the wxString functions convert to UTF-8 or ASCII around them and turn a failed decoding
 * into an empty text or null. Decode looks up each input byte in a table that is built once,
 * before use, and only read afterwards.
 */
#include "ostrelapi/core/Base64Coder.h"

#include <climits>
#include <cstring>

namespace ostrelapi {
namespace core {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each byte: 0 to 63 for the alphabet, and the classes below.
enum : signed char { kBlank = -1, kPad = -2, kForeign = -3 };
// The order of filling matters: everything starts as foreign, then the alphabet, the blanks and
// "=" overwrite their own entries.
struct DecodeTable {
  signed char value[256];
  DecodeTable() {
    for (int c = 0; c < 256; ++c) value[c] = kForeign;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    for (unsigned char c : {' ', '\t', '\r', '\n'}) value[c] = kBlank;
    value[static_cast<unsigned char>('=')] = kPad;
  }
};
const DecodeTable kDecode;

}  // namespace

std::string Base64Coder::Encode(const void* data, size_t size) {
  const unsigned char* in = static_cast<const unsigned char*>(data);
  std::string out;
  if (in == nullptr || size == 0) return out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes remain, with the missing low bits zero. The single byte 0x4D splits into 19
  // and 16, which gives "TQ==".
  size_t rest = size - i;
  if (rest > 0) {
    unsigned v = unsigned(in[i]) << 16;
    if (rest == 2) v |= unsigned(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool Base64Coder::Decode(const std::string& text, std::string& out) { return Decode(text.data(), text.size(), out); }

bool Base64Coder::Decode(const char* text, size_t size, std::string& out) {
  // Large enough for any input: 7 symbols yield 5 bytes and the buffer has 7 / 4 * 3 + 3 = 6. It
  // is cut to the written size at the end.
  std::string bytes(size / 4 * 3 + 3, '\0');
  size_t written = 0;
  unsigned acc = 0;
  int bits = 0;
  size_t symbols = 0;  // alphabet characters seen
  size_t padding = 0;
  for (size_t i = 0; i < size; ++i) {
    const int v = kDecode.value[static_cast<unsigned char>(text[i])];
    if (v >= 0) {
      // Data after padding: not Base64.
      if (padding > 0) return false;
      ++symbols;
      // Old bits shift out at the top harmlessly, as at most 12 low bits are still pending here.
      acc = (acc << 6) | unsigned(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes[written++] = static_cast<char>((acc >> bits) & 0xFF);
      }
    } else if (v == kPad) {
      ++padding;
    } else if (v == kForeign) {
      return false;
    }
  }
  // A single leftover symbol carries no whole byte; padding must complete
  // the last quartet when it is written at all.
  if (symbols % 4 == 1) return false;
  // Blanks are not counted. "TQ" and "TQ==" pass, but "TQ=" fails because 2 + 1 is not a multiple
  // of 4.
  if (padding > 0 && (padding > 2 || (symbols + padding) % 4 != 0)) return false;
  bytes.resize(written);
  // Swapped only after all checks, so a refused text leaves the caller's string as it was.
  out.swap(bytes);
  return true;
}

wxString Base64Coder::encodeBase64(wxString text) {
  wxScopedCharBuffer utf8 = text.utf8_str();
  return wxString::FromAscii(Encode(utf8.data(), utf8.length()).c_str());
}

wxString Base64Coder::encodeBase64(const unsigned char* bytes, int length) {
  // Tested before the cast, since a negative length would become a huge size_t.
  if (bytes == nullptr || length <= 0) return wxString();
  return wxString::FromAscii(Encode(bytes, static_cast<size_t>(length)).c_str());
}

wxString Base64Coder::decodeBase64(wxString text) {
  std::string bytes;
  if (!Decode(std::string(text.utf8_str()), bytes)) return wxString();
  wxString result = wxString::FromUTF8(bytes.data(), bytes.size());
  // FromUTF8 gives the empty text for bytes that are not UTF-8.
  return result;
}

unsigned char* Base64Coder::decodeBase64byte(wxString text, int& length) {
  // Set first so that each null return below also reports length 0.
  length = 0;
  std::string bytes;
  if (!Decode(std::string(text.utf8_str()), bytes) || bytes.empty() || bytes.size() > size_t(INT_MAX))
    return nullptr;
  unsigned char* buffer = new unsigned char[bytes.size()];
  memcpy(buffer, bytes.data(), bytes.size());
  length = static_cast<int>(bytes.size());
  return buffer;
}

}  // namespace core
}  // namespace ostrelapi
