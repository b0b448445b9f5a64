// Reading a gateway reply of the largest size the transport takes (64 MiB,
// nearly all of it the Base64 signature data in lines of 76) against a
// plain Base64 decode of that data, on this machine, with the process's
// peak memory. Usage: reply_parse_bench [MiB]
#include <log4cxx/basicconfigurator.h>
#include <log4cxx/logger.h>
#include <sys/resource.h>
#include <wx/init.h>
#include <wx/mstream.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ostrelapi/core/Base64Coder.h"
#include "remotesign/ReplyReading.h"
#include "remotesign/signme/SignMeResponse.h"
#include "remotesign/signme/SignMeXMLResponseParser.h"
#include "util/Limits.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// ru_maxrss is in KiB on Linux, so this rounds down to whole MiB.
long PeakMiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Base64 text of at most `bytes`, in lines of 76.
std::string Base64Lines(size_t bytes) {
  // A line takes 77 bytes with its line feed and holds 76 characters, which encode 57 bytes. For
  // 770 bytes that is 10 lines, 760 characters and 570 raw bytes, so no padding is needed.
  std::string raw(bytes / 77 * 76 / 4 * 3, '\0');
  // A fixed start value gives the same data on each run. The unsigned arithmetic wraps by design,
  // and the top byte is used because the low bits of such a generator repeat quickly.
  unsigned state = 12345;
  for (char& c : raw) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  const std::string flat = ostrelapi::core::Base64Coder::Encode(raw.data(), raw.size());
  std::string text;
  text.reserve(flat.size() + flat.size() / 76 + 1);
  // The last append takes what is left if fewer than 76 characters remain.
  for (size_t at = 0; at < flat.size(); at += 76) text.append(flat, at, 76).push_back('\n');
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  log4cxx::BasicConfigurator::configure();
  log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getWarn());
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const size_t limit = Tollomar::Limits::kMaxReplyBytes;

  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<signmeresponse><success>true</success>"
      "<errorcode>0</errorcode><resulttype>SIGNDATA</resulttype><signprocessid>P1</signprocessid>"
      "<signprocessstate>FINISHED</signprocessstate><signature><signdata>\n";
  const std::string tail = "</signdata></signature></signmeresponse>\n";
  // A larger request is cut to the transport's limit.
  const size_t size = std::min(mib << 20, limit);
  // What the XML around the data leaves over, so that the whole reply stays within `size`.
  const size_t payload = size - head.size() - tail.size();
  const std::string data = Base64Lines(payload);
  const std::string reply = head + data + tail;
  std::printf("reply: %.1f MiB (limit %zu MiB), signature data %.1f MiB of Base64\n", reply.size() / 1048576.0,
              limit >> 20, data.size() / 1048576.0);

  Clock::time_point start = Clock::now();
  std::string decoded;
  // The baseline: it decodes the same text, line feeds included, that the reply carries.
  const bool decodedOk = ostrelapi::core::Base64Coder::Decode(data, decoded);
  const double decodeSeconds = Seconds(start);
  std::printf("Base64 decode of the signature data: %.3f s (%s, %.1f MiB)\n", decodeSeconds,
              decodedOk ? "ok" : "FAILED", decoded.size() / 1048576.0);
  decoded.clear();
  // clear alone keeps the buffer; this asks for it back, so that the decoded copy does not add to
  // the memory in use during the parse.
  decoded.shrink_to_fit();

  // Started before the parser is built, so its construction counts as well.
  start = Clock::now();
  CSignMeXMLResponseParser parser;
  CSignMeResponse response;
  // Reads from the reply's own buffer without copying it, so `reply` must stay unchanged while the
  // stream is in use.
  wxMemoryInputStream stream(reply.data(), reply.size());
  const bool parsed = parser.ParseResponse(&stream, &response);
  const double parseSeconds = Seconds(start);
  std::printf("reply read:                          %.3f s (%s, %.1f MiB of signature data)\n", parseSeconds,
              parsed ? "ok" : "FAILED", response.GetSigndataLen() / 1048576.0);
  // The peak is that of the whole process, so it includes building the input and the plain decode.
  std::printf("ratio reply read / decode: %.1f; peak memory %ld MiB\n", parseSeconds / decodeSeconds, PeakMiB());
  return parsed && decodedOk ? 0 : 1;
}
