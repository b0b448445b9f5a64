/*
 * Tests Base64Coder in both directions, for raw bytes and for text that passes through UTF-8.
 * Decoded takes ownership of the array from the byte decoder and turns it into a string. Input
 * that is not Base64 gives null and length 0, and empty input gives null too, so the result alone
 * does not tell them apart.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ostrelapi/core/Base64Coder.h"

using ostrelapi::core::Base64Coder;

namespace {

std::string Decoded(const wxString& text, bool* isNull = nullptr) {
  // Starts at -1, so the 0 expected on failure must have been written by the decoder.
  int length = -1;
  std::unique_ptr<unsigned char[]> bytes(Base64Coder::decodeBase64byte(text, length));
  if (isNull != nullptr) *isNull = bytes == nullptr;
  if (bytes == nullptr) {
    EXPECT_EQ(0, length);
    return std::string();
  }
  // The length is passed because the bytes may hold zeros, as the round trips starting at byte 0
  // do.
  return std::string(reinterpret_cast<char*>(bytes.get()), static_cast<size_t>(length));
}

TEST(Base64Coder, Rfc4648Vectors) {
  const char* cases[][2] = {{"", ""},
                            {"f", "Zg=="},
                            {"fo", "Zm8="},
                            {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="},
                            {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(c[1], Base64Coder::encodeBase64(wxString(c[0])));
    EXPECT_EQ(c[0], Decoded(c[1]));
  }
}

TEST(Base64Coder, ByteRoundTripsOfEveryLengthRemainder) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 57 bytes give 76 characters and 58 give 80, so a coder that wrapped its lines at 76 would show
  // here.
  for (size_t n : {1, 2, 3, 4, 5, 57, 58, 256}) {
    std::string in = all.substr(0, n);
    wxString text =
        Base64Coder::encodeBase64(reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(n));
    EXPECT_EQ(wxNOT_FOUND, text.Find('\n'));  // always one line
    EXPECT_EQ(in, Decoded(text)) << n;
  }
}

TEST(Base64Coder, TextIsCodedAsUtf8) {
  EXPECT_EQ("w6Q=", Base64Coder::encodeBase64(wxString::FromUTF8("\xc3\xa4")));
  EXPECT_EQ(
      wxString::FromUTF8("p\xc3\xa4ss \xe2\x82\xac"),
      Base64Coder::decodeBase64(Base64Coder::encodeBase64(wxString::FromUTF8("p\xc3\xa4ss \xe2\x82\xac"))));
  // The characters / and w stand for 63 and 48, in bits 111111 110000, and the first eight bits
  // make 0xFF.
  EXPECT_EQ("", Base64Coder::decodeBase64("/w=="));  // 0xFF is not UTF-8
}

TEST(Base64Coder, OddInputs) {
  // Blanks and line breaks anywhere are skipped; missing padding is accepted.
  EXPECT_EQ("foobar", Decoded("Zm9v\r\nYm Fy\n"));
  EXPECT_EQ("f", Decoded("Zg"));
  EXPECT_EQ("fo", Decoded(" Zm8 = "));
  // Not Base64: null and length 0.
  for (const char* bad : {"Z", "Zm9v!", "Zg=a", "Zg===", "====", "Zm9vY", "Zm-_", "Zg=\x01"}) {
    bool isNull = false;
    Decoded(bad, &isNull);
    EXPECT_TRUE(isNull) << bad;
  }
  // Nothing to decode.
  bool isNull = false;
  Decoded("", &isNull);
  EXPECT_TRUE(isNull);
  Decoded(" \r\n", &isNull);
  EXPECT_TRUE(isNull);
  EXPECT_EQ("", Base64Coder::encodeBase64(nullptr, 3));
  const unsigned char one = 1;
  EXPECT_EQ("", Base64Coder::encodeBase64(&one, -1));
}

}  // namespace
