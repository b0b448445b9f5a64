/*
 * Converts bytes to Base64 text and back, in buffers the caller sizes beforehand with the matching
 * size call. Encoding works through groups of three bytes and pads the last; decoding gathers the
 * usable characters into quartets and unpacks each one as it fills. The decoding size comes from
 * the same quartet walk as the decoding itself, so both must keep agreeing on which characters
 * count and how many bytes a quartet gives.
 */
#include "util/CBase64.h"

#include <stdlib.h>
#include <string.h>

#include <cstdint>


namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct DecodeTable {
  unsigned char value[128];
  DecodeTable() {
    memset(value, 0, sizeof value);
    for (int k = 0; k < 64; ++k) value[static_cast<unsigned char>(kAlphabet[k])] = static_cast<unsigned char>(k);
    // Matters only for "=" that is not padding: at position 0 or 1, or at position 2 with another
    // character at position 3. It then counts as the six-bit value 61.
    value['='] = 61;
  }
};

const DecodeTable kDecode;

unsigned int V(char c) {
  unsigned char code = static_cast<unsigned char>(c);
  return code < 128 ? kDecode.value[code] : 0;
}

bool Kept(char c) {
  unsigned char code = static_cast<unsigned char>(c);
  // strchr also finds the zero that ends the alphabet, hence the separate test for it.
  return code < 128 && (c == '=' || strchr(kAlphabet, c) != nullptr) && c != '\0';
}

// Bytes one quartet decodes to, by the "=" at positions 3 and 2.
unsigned int QuartetBytes(const char* q) {
  if (q[3] == '=') return q[2] == '=' ? 1 : 2;
  return 3;
}

// Gathers the kept characters of a text, fed in one or more pieces, into
// quartets; the characters of an unfinished one carry over to the next.
class QuartetWalker {
 public:
  // Calls take(quartet) for every quartet completed by the characters.
  template <typename Take>
  void Feed(const char* text, size_t length, Take take) {
    for (size_t k = 0; k < length; ++k) {
      if (!Kept(text[k])) continue;
      quartet_[have_++] = text[k];
      if (have_ == 4) {
        take(quartet_);
        have_ = 0;
      }
    }
  }

 private:
  char quartet_[4];
  int have_ = 0;
};

const unsigned int kLineGroups = 19;  // 19 quartets = 76 characters

}  // namespace

unsigned int CBase64::CalculateRecquiredEncodeOutputBufferSize(unsigned int n) {
  uint64_t c = 4 * ((static_cast<uint64_t>(n) + 2) / 3);
  // For 58 bytes c is 80, which holds one full line, so the size is 80 + 2 + 1 = 83. For 56 bytes
  // c is 76 and two bytes stay spare, because EncodeBuffer writes no break after a padded group.
  uint64_t size = c + 2 * (c / 76) + 1;
  return size > 0xffffffffu ? 0 : static_cast<unsigned int>(size);
}

unsigned int CBase64::CalculateRecquiredDecodeOutputBufferSize(char* text) {
  if (text == nullptr) return 0;
  // The walk of DecodeBuffer: a size taken from the text's length and its
  // last characters comes out short when "=" stands inside the text.
  uint64_t size = 0;
  QuartetWalker().Feed(text, strlen(text), [&](char* quartet) { size += QuartetBytes(quartet); });
  return size > 0xffffffffu ? 0xffffffffu : static_cast<unsigned int>(size);
}

void CBase64::EncodeByteTriple(char* bytes, unsigned int count, char* out) {
  if (count < 1 || count > 3 || bytes == nullptr || out == nullptr) return;
  // Without the casts a byte from 0x80 up could be sign-extended and spill into the bits of its
  // neighbours.
  unsigned int b0 = static_cast<unsigned char>(bytes[0]);
  unsigned int b1 = count > 1 ? static_cast<unsigned char>(bytes[1]) : 0;
  unsigned int b2 = count > 2 ? static_cast<unsigned char>(bytes[2]) : 0;
  unsigned int bits = (b0 << 16) | (b1 << 8) | b2;
  // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
  out[0] = kAlphabet[(bits >> 18) & 63];
  out[1] = kAlphabet[(bits >> 12) & 63];
  out[2] = count > 1 ? kAlphabet[(bits >> 6) & 63] : '=';
  out[3] = count > 2 ? kAlphabet[bits & 63] : '=';
}

int CBase64::DecodeByteQuartet(char* q, char* out) {
  if (q[3] == '=' && q[2] == '=') {
    // "TQ==" gives 64 * 19 + 16 = 1232, and 1232 >> 4 is 77, the code of "M".
    out[0] = static_cast<char>(((64 * V(q[0]) + V(q[1])) >> 4) & 0xff);
    return 1;
  }
  if (q[3] == '=') {
    unsigned int x = 4096 * V(q[0]) + 64 * V(q[1]) + V(q[2]);
    out[0] = static_cast<char>((x >> 10) & 0xff);
    out[1] = static_cast<char>((x >> 2) & 0xff);
    return 2;
  }
  unsigned int x = (V(q[0]) << 18) | (V(q[1]) << 12) | (V(q[2]) << 6) | V(q[3]);
  out[0] = static_cast<char>((x >> 16) & 0xff);
  out[1] = static_cast<char>((x >> 8) & 0xff);
  out[2] = static_cast<char>(x & 0xff);
  return 3;
}

void CBase64::EncodeBuffer(char* data, unsigned int n, char* out) {
  unsigned int size = CalculateRecquiredEncodeOutputBufferSize(n);
  if (out == nullptr || size == 0) return;
  // The zero fill supplies the terminating zero, and leaves an empty text when data is null.
  memset(out, 0, size);
  if (data == nullptr) return;
  char* p = out;
  unsigned int groups = n / 3;
  unsigned int inLine = 0;
  for (unsigned int g = 0; g < groups; ++g) {
    EncodeByteTriple(data + 3 * static_cast<size_t>(g), 3, p);
    p += 4;
    // The break follows the 19th full group even when no input is left, so 57 bytes give 78
    // characters.
    if (++inLine == kLineGroups) {
      *p++ = '\r';
      *p++ = '\n';
      inLine = 0;
    }
  }
  if (n % 3 != 0) EncodeByteTriple(data + 3 * static_cast<size_t>(groups), n % 3, p);
}

unsigned int CBase64::DecodeBuffer(const char* text, char* out) {
  if (text == nullptr || out == nullptr) return 0;
  unsigned int written = 0;
  QuartetWalker().Feed(text, strlen(text), [&](char* quartet) {
    written += static_cast<unsigned int>(DecodeByteQuartet(quartet, out + written));
  });
  return written;
}

unsigned int CBase64::CreateMatchingEncodingBuffer(unsigned int n, char** buffer) {
  unsigned int size = CalculateRecquiredEncodeOutputBufferSize(n);
  // A size of 0, for an input too large to encode, still reaches calloc, which may return null or
  // a block with no usable bytes.
  if (buffer != nullptr) *buffer = static_cast<char*>(calloc(size, 1));
  return size;
}

unsigned int CBase64::CreateMatchingDecodingBuffer(char* text, char** buffer) {
  unsigned int size = CalculateRecquiredDecodeOutputBufferSize(text);
  if (buffer != nullptr) *buffer = static_cast<char*>(calloc(size, 1));
  return size;
}
