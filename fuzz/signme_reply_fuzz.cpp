// The reader of sign-me reply documents: the bytes as the gateway sends
// them, and the same bytes as text (Latin-1), into a reply record whose
// every field is then read. An accepted document must read again the same
// way, and a refused one must leave the record untouched.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "ReplyChecks.h"
#include "remotesign/signme/SignMeCertInfo.h"
#include "remotesign/signme/SignMeResponse.h"
#include "remotesign/signme/SignMeXMLResponseParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  tolfuzz::CheckReplyReader<CSignMeXMLResponseParser, CSignMeResponse>(data, size, nullptr);
  return 0;
}
