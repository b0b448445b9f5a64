// The Base64 decoders: the document API's coder (text and byte forms) and
// the core's buffer coder. What decodes must encode and decode to
// the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "ostrelapi/core/Base64Coder.h"
#include "util/CBase64.h"

using ostrelapi::core::Base64Coder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  if (size > 65536) return 0;
  const std::string raw(reinterpret_cast<const char*>(data), size);

  std::string bytes;
  const bool decoded = Base64Coder::Decode(raw, bytes);
  if (decoded) {
    std::string again;
    if (!Base64Coder::Decode(Base64Coder::Encode(bytes.data(), bytes.size()), again) || again != bytes)
      abort();
  }

  // Every byte as a character, and the bytes read as UTF-8.
  const wxString texts[] = {tolfuzz::Latin1(data, size), wxString::FromUTF8(raw.data(), raw.size())};
  for (const wxString& text : texts) {
    int length = -1;
    unsigned char* out = Base64Coder::decodeBase64byte(text, length);
    if ((out == nullptr) != (length == 0) || length < 0) abort();
    if (out != nullptr) {
      int length2 = -1;
      unsigned char* out2 =
          Base64Coder::decodeBase64byte(Base64Coder::encodeBase64(out, length), length2);
      if (out2 == nullptr || length2 != length || std::memcmp(out, out2, static_cast<size_t>(length)) != 0)
        abort();
      delete[] out2;
    }
    delete[] out;
    wxString plain = Base64Coder::decodeBase64(text);
    if (!plain.empty() && Base64Coder::decodeBase64(Base64Coder::encodeBase64(plain)) != plain) abort();
  }

  // The core coder on a zero-terminated copy.
  CBase64 coder;
  std::string text(raw.c_str());  // up to the first zero byte
  char* buffer = nullptr;
  const unsigned int room = coder.CreateMatchingDecodingBuffer(text.data(), &buffer);
  if (buffer != nullptr && coder.DecodeBuffer(text.c_str(), buffer) != room) abort();
  free(buffer);
  return 0;
}
