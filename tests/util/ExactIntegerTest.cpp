// The readings of integers from outside: the exact form a 64-bit integer
// prints as, the lenient leading form kept for older texts, and digits.
#include <gtest/gtest.h>

#include <limits>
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

// The lenient form kept for configuration and side files and gateway
// replies: strtol's leading number, but clamped where strtol or a cast
// to 32 bits would have wrapped.
TEST(ExactInteger, TheLeadingFormClampsAndSaysWhatFollows) {
  const struct {
    std::string text;
    long long value;
    bool digits, whole, plain;
  } cases[] = {
      {"42", 42, true, true, true},
      {"  42", 42, true, true, true},
      {"\t+7", 7, true, true, true},
      {"-5", -5, true, true, true},
      {"007", 7, true, true, true},
      {"42 ", 42, true, false, true},
      {"12abc", 12, true, false, false},
      {"1.5", 1, true, false, false},
      {"0x10", 0, true, false, false},
      {"- 5", 0, false, false, false},
      {"+-5", 0, false, false, false},
      {"abc", 0, false, false, false},
      {"", 0, false, false, false},
      {"-", 0, false, false, false},
      {"2147483647", 2147483647, true, true, true},
      // Beyond the range: clamped, never the low 32 bits.
      {"2147483648", 2147483647, true, false, false},
      {"4294967297", 2147483647, true, false, false},
      {"-2147483649", -2147483647 - 1, true, false, false},
      {"99999999999999999999999", 2147483647, true, false, false},
      {"-99999999999999999999999", -2147483647 - 1, true, false, false},
      {std::string("7\0 8", 4), 7, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    const Tollomar::IntegerReading r = Tollomar::ReadLeadingInteger(c.text, -2147483647 - 1, 2147483647);
    EXPECT_EQ(c.value, r.value);
    EXPECT_EQ(c.digits, r.digits);
    EXPECT_EQ(c.whole, r.Whole());
    EXPECT_EQ(c.plain, r.Plain());
  }
  // The full 64-bit range still tells a value beyond it.
  const long long lo = std::numeric_limits<long long>::min(), hi = std::numeric_limits<long long>::max();
  EXPECT_TRUE(Tollomar::ReadLeadingInteger("-9223372036854775808", lo, hi).Whole());
  EXPECT_TRUE(Tollomar::ReadLeadingInteger("9223372036854775807", lo, hi).Whole());
  EXPECT_FALSE(Tollomar::ReadLeadingInteger("9223372036854775808", lo, hi).Whole());
  EXPECT_FALSE(Tollomar::ReadLeadingInteger("-9223372036854775809", lo, hi).Whole());
  // An unsigned 32-bit field: a sign that would wrap is refused.
  EXPECT_FALSE(Tollomar::ReadLeadingInteger("-1", 0, 4294967295LL).Whole());
  EXPECT_EQ(4294967295LL, Tollomar::ReadLeadingInteger("4294967295", 0, 4294967295LL).value);
}

// The code of a character reference: digits only, leading zeros taken.
TEST(ExactInteger, DigitsInBaseTenOrSixteen) {
  const struct {
    std::string text;
    int base;
    bool ok;
    unsigned long long value;
  } cases[] = {
      {"10", 10, true, 10},      {"0010", 10, true, 10},     {"1F", 16, true, 31},
      {"7f", 16, true, 127},     {"000000000000000000000000009", 10, true, 9},
      {"1114111", 10, true, 1114111},  {"1114112", 10, false, 0}, {"110000", 16, false, 0},
      {"99999999999999999999999", 10, false, 0},
      {"1F", 10, false, 0},      {"-1", 10, false, 0},       {"+1", 10, false, 0},
      {" 1", 10, false, 0},      {"1 ", 10, false, 0},       {"", 16, false, 0},
      {"x1", 16, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    unsigned long long value = 42;
    EXPECT_EQ(c.ok, Tollomar::ParseDigits(c.text, c.base, 0x10FFFF, &value));
    EXPECT_EQ(c.ok ? c.value : 42, value);
  }
}
