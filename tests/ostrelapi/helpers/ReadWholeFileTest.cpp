// A whole read of an unchanged document: exactly its bytes, in one buffer of
// about its size (not regrown at the end to twice the document), and a
// limit below its size refused.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ostrelapi/core/HelperFileOps.h"
#include "ostrelapi/core/StopToken.h"
#include "support/TestSupport.h"

namespace {

using ostrelapi::core::StopToken;
namespace helperio = ostrelapi::core::helperio;

constexpr size_t kOneMiB = 1 << 20;

std::string DocumentBytes(size_t n) {
  std::string text(n, '\0');
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  return text;
}

template <typename Buffer>
void ExpectWholeRead(const std::string& path, const std::string& bytes, size_t limit) {
  Buffer out;
  bool tooLarge = false;
  const bool read = helperio::ReadWholeFile(path, limit, out, StopToken::Never(), nullptr, &tooLarge);
  const bool fits = bytes.size() <= limit;
  ASSERT_EQ(fits, read);
  EXPECT_EQ(!fits, tooLarge);
  if (!fits) return;
  EXPECT_TRUE(std::string(out.begin(), out.end()) == bytes);
  // What fstat reserved, give or take a block.
  EXPECT_LT(out.capacity(), bytes.size() + kOneMiB);
}

TEST(ReadWholeFile, AnUnchangedDocumentIsReadIntoABufferOfItsSize) {
  toltest::TempDir dir("tol-wholeread");
  const std::string path = dir.file("doc.bin");
  const struct {
    size_t size;
    size_t limit;
  } cases[] = {
      {0, INT_MAX},
      {kOneMiB, INT_MAX},
      {kOneMiB + 1, INT_MAX},
      {2 * kOneMiB, INT_MAX},
      {8 * kOneMiB + 5, INT_MAX},
      {8 * kOneMiB + 5, 8 * kOneMiB + 5},
      {8 * kOneMiB + 5, 8 * kOneMiB + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    const std::string bytes = DocumentBytes(c.size);
    toltest::WriteFile(path, bytes);
    ExpectWholeRead<std::vector<unsigned char>>(path, bytes, c.limit);
  }
}

}  // namespace
