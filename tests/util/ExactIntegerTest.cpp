// The strict reading of decimal integers from outside: only the form a
// 64-bit integer prints as.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/ExactInteger.h"

namespace {

struct IntegerCase {
  std::string text;
  bool exact;
  long long value;
};

TEST(ExactInteger, OnlyTheCanonicalFormOfA64BitIntegerIsTaken) {
  const std::vector<IntegerCase> cases = {
      {"0", true, 0},
      {"12", true, 12},
      {"-7", true, -7},
      {"5000000000", true, 5000000000LL},
      {"9223372036854775807", true, 9223372036854775807LL},
      {"-9223372036854775808", true, -9223372036854775807LL - 1},
      // What a lenient reading took for another row's id.
      {"12abc", false, 0},
      {"1.5", false, 0},
      {"12.0", false, 0},
      {"9.22337203685478e+18", false, 0},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999", false, 0},
      // Other spellings of a number are no exact id either.
      {"+12", false, 0},
      {"012", false, 0},
      {"-0", false, 0},
      {" 12", false, 0},
      {"12 ", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {std::string("1\0", 2), false, 0},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    long long value = 42;
    EXPECT_EQ(c.exact, Tollomar::ParseExactInt64(c.text, &value));
    EXPECT_EQ(c.exact ? c.value : 42, value);
  }
}

// Device and inode numbers, checksums: the same form without a sign, up
// to the full unsigned range.
TEST(ExactInteger, UnsignedTakesTheFullRangeAndNoSign) {
  const struct {
    std::string text;
    bool exact;
    unsigned long long value;
  } cases[] = {
      {"0", true, 0},
      {"18446744073709551615", true, 18446744073709551615ULL},
      {"9223372036854775808", true, 9223372036854775808ULL},
      {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},
      {"100000000000000000000", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"01", false, 0},
      {" 1", false, 0},
      {"1\t", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    unsigned long long value = 42;
    EXPECT_EQ(c.exact, Tollomar::ParseExactUint64(c.text, &value));
    EXPECT_EQ(c.exact ? c.value : 42, value);
  }
}

}  // namespace

// A bounded count or field: the exact form, and a value outside the range
// refused rather than cut or wrapped.
TEST(ExactInteger, ABoundedValueOutsideItsRangeIsRefused) {
  const struct {
    std::string text;
    bool exact;
    long long value;
  } cases[] = {
      {"1", true, 1},           {"64", true, 64},   {"0", false, 0},         {"65", false, 0},
      {"-1", false, 0},         {"4294967297", false, 0}, {" 8", false, 0}, {"+8", false, 0},
      {"8abc", false, 0},       {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    long long value = 42;
    EXPECT_EQ(c.exact, Tollomar::ParseExactInRange(c.text, 1, 64, &value));
    EXPECT_EQ(c.exact ? c.value : 42, value);
  }
}
