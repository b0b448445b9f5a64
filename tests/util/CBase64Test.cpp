/*
 * Pins the Base64 encoder's line layout and buffer sizes and what the decoder skips, then checks
 * round trips, both within the class and against the base64 tool. Bytes() makes the input and
 * Encode() turns it into text in a buffer of the size the class itself asks for; the tests compare
 * that text or decode it again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "util/CBase64.h"
#include "util/UtilTestHelpers.h"

namespace {

// The same bytes on each run: 11, 48, 85 and so on. As 37 is odd, all 256 values, zero included,
// occur before the pattern repeats.
std::string Bytes(size_t n) {
  std::string data;
  for (size_t i = 0; i < n; ++i) data += static_cast<char>((i * 37 + 11) & 0xff);
  return data;
}

std::string Encode(const std::string& data) {
  CBase64 b64;
  // The eight spare bytes and the 'Z' filling make a missing terminator visible: the text returned
  // runs up to the first NUL, so stray Zs would join it.
  std::vector<char> out(b64.CalculateRecquiredEncodeOutputBufferSize(static_cast<unsigned>(data.size())) + 8, 'Z');
  b64.EncodeBuffer(const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), out.data());
  return out.data();
}

TEST(CBase64, EncodeLayout) {
  // A full line is 76 characters, from 57 bytes, and ends in "\r\n". So 58 bytes give 76 + 2 + 4 =
  // 82 characters, and 83 with the NUL. For 56 bytes the size is 79 although only 76 characters
  // are written, as the size allows for a break that the padded line does not get.
  struct {
    size_t n;
    unsigned size;
    size_t length;     // characters written
    size_t crlfAt;     // position of "\r\n", or npos
  } cases[] = {{0, 1, 0, std::string::npos},  {1, 5, 4, std::string::npos},
               {2, 5, 4, std::string::npos},  {3, 5, 4, std::string::npos},
               {56, 79, 76, std::string::npos}, {57, 79, 78, 76},
               {58, 83, 82, 76},              {114, 157, 156, 76}};
  CBase64 b64;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(c.size, b64.CalculateRecquiredEncodeOutputBufferSize(static_cast<unsigned>(c.n)));
    std::string text = Encode(Bytes(c.n));
    EXPECT_EQ(c.length, text.size());
    EXPECT_EQ(c.crlfAt, text.find("\r\n"));
  }
  EXPECT_EQ("AQ==", Encode("\x01"));
  EXPECT_EQ("AQI=", Encode("\x01\x02"));
  EXPECT_EQ("AQID", Encode("\x01\x02\x03"));
  EXPECT_EQ("+/8=", Encode("\xfb\xff"));
  // A complete last line of full groups also ends in "\r\n".
  EXPECT_EQ("\r\n", Encode(Bytes(114)).substr(154));
}

TEST(CBase64, DecodeSkipsForeignCharacters) {
  CBase64 b64;
  struct {
    const char* text;
    std::string bytes;
  } cases[] = {{"AQ==", "\x01"},
               {"AQI=", std::string("\x01\x02")},
               {"AQID", "\x01\x02\x03"},
               {"A Q\r\nI D\xc3\xa4", "\x01\x02\x03"},
               {"", ""},
               {"AQIDB", "\x01\x02\x03"}};  // an unfinished group is dropped
  for (const auto& c : cases) {
    char out[16] = {};
    unsigned n = b64.DecodeBuffer(c.text, out);
    // Built with the returned count, since decoded data may hold zero bytes and has no terminator
    // to rely on.
    EXPECT_EQ(c.bytes, std::string(out, n)) << c.text;
  }
  // One group of four stands for three bytes, less one for each "=". A lone "==" must give 0, not
  // wrap below zero.
  EXPECT_EQ(1u, b64.CalculateRecquiredDecodeOutputBufferSize(const_cast<char*>("AQ==")));
  EXPECT_EQ(2u, b64.CalculateRecquiredDecodeOutputBufferSize(const_cast<char*>("AQI=")));
  EXPECT_EQ(0u, b64.CalculateRecquiredDecodeOutputBufferSize(const_cast<char*>("")));
  EXPECT_EQ(0u, b64.CalculateRecquiredDecodeOutputBufferSize(const_cast<char*>("==")));

  for (size_t n : {0, 1, 2, 56, 57, 58, 200}) {
    std::string data = Bytes(n);
    std::string text = Encode(data);
    char* buffer = nullptr;
    unsigned size = b64.CreateMatchingDecodingBuffer(const_cast<char*>(text.c_str()), &buffer);
    // Empty text may leave the buffer null, which is accepted only with size 0. Otherwise the
    // caller owns the buffer and frees it with free().
    ASSERT_TRUE(size == 0 || buffer != nullptr);
    // The size is only a lower-bounded estimate here; the exact length is what DecodeBuffer
    // returns.
    EXPECT_GE(size, n);
    unsigned written = b64.DecodeBuffer(text.c_str(), buffer);
    EXPECT_EQ(data, std::string(buffer, written)) << n;
    free(buffer);
  }
}

// Encoded text agrees with the system's base64 tool and comes back byte
// for byte.
TEST(CBase64, RoundTripAgreesWithBase64Tool) {
  toltest::TempDir dir;
  CBase64 b64;
  for (size_t n : {0, 1, 56, 57, 58, 1000}) {
    SCOPED_TRACE(n);
    const std::string enc = dir.file("in.b64"), tool = dir.file("tool");
    const std::string text = Encode(Bytes(n));
    const bool endsInCrlf = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
    EXPECT_EQ(n % 57 == 0 && n > 0, endsInCrlf);
    EXPECT_EQ(n == 0, text.empty());
    toltest::WriteFile(enc, text);
    // The carriage returns go first because base64 -d accepts newlines but rejects other foreign
    // characters.
    ASSERT_EQ(0, toltest::RunCommand("tr -d '\\r' < " + toltest::ShellQuote(enc) + " | base64 -d > " +
                                     toltest::ShellQuote(tool)));
    EXPECT_EQ(Bytes(n), toltest::ReadFile(tool));
    // One byte more than needed, so that data() points at real storage even when n is 0.
    std::vector<char> decoded(n + 1);
    EXPECT_EQ(Bytes(n), std::string(decoded.data(), b64.DecodeBuffer(text.c_str(), decoded.data())));
  }
}

}  // namespace
