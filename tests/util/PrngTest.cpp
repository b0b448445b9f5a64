#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/Prng.h"

namespace {

const unsigned char kKey[] = {1, 2, 3, 4, 5};

TEST(Prng, KeystreamIsRc4) {
  prng_seed_bytes(kKey, sizeof kKey);
  const unsigned char expected[] = {0xb2, 0x39, 0x63, 0x05, 0xf0, 0x3d, 0xc0, 0x27};
  for (unsigned char e : expected) EXPECT_EQ(e, prng_get_octet());

  prng_seed_bytes(kKey, sizeof kKey);
  EXPECT_EQ(0xb2396305ul, prng_get_ulong());  // first octet most significant
  prng_seed_bytes(kKey, sizeof kKey);
  EXPECT_EQ(0xb2396305l, prng_get_long());
  prng_seed_bytes(kKey, sizeof kKey);
  EXPECT_EQ(0xb2396305u, prng_get_uint());
  prng_seed_bytes(kKey, sizeof kKey);
  EXPECT_EQ(0x32396305, prng_get_int());  // top bit cleared
  prng_seed_bytes(kKey, sizeof kKey);
  unsigned char bytes[8] = {};
  prng_get_bytes(bytes, 8);
  EXPECT_EQ(0, memcmp(bytes, expected, 8));
  prng_seed_bytes(kKey, sizeof kKey);
  EXPECT_DOUBLE_EQ(0xb2396305u / 4294967296.0, prng_get_double());
}

TEST(Prng, RangesAndNormalSpare) {
  prng_seed_time();
  for (int i = 0; i < 2000; ++i) {
    EXPECT_GE(prng_get_long(), 0);
    EXPECT_LE(prng_get_long(), 4294967295l);
    EXPECT_GE(prng_get_int(), 0);
    double d = prng_get_double();
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0);
  }
  // Bring the generator to "no spare held" (a re-key keeps a spare).
  prng_seed_bytes(kKey, sizeof kKey);
  prng_get_double_normal();
  unsigned char after = prng_get_octet();
  if (after != 0xb2) prng_get_double_normal();  // that call drew a pair: take its spare

  // Polar method over the keystream: the first pair is accepted.
  prng_seed_bytes(kKey, sizeof kKey);
  double first = prng_get_double_normal();
  prng_seed_bytes(kKey, sizeof kKey);
  double second = prng_get_double_normal();  // the spare: no octet drawn
  EXPECT_EQ(0xb2, prng_get_octet());
  double u = 2.0 * (0xb2396305u / 4294967296.0) - 1.0;
  double w = 2.0 * (0xf03dc027u / 4294967296.0) - 1.0;
  double s = u * u + w * w;
  double f = std::sqrt(-2.0 * std::log(s) / s);
  EXPECT_DOUBLE_EQ(u * f, first);
  EXPECT_DOUBLE_EQ(w * f, second);
  double sum = 0, squares = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    double v = prng_get_double_normal();
    sum += v;
    squares += v * v;
  }
  EXPECT_NEAR(0.0, sum / n, 0.05);
  EXPECT_NEAR(1.0, squares / n, 0.05);
}

// Re-keying from the clock twice in one second gives two streams.
TEST(Prng, TimeSeedsDiffer) {
  prng_seed_time();
  std::vector<int> a, b;
  for (int i = 0; i < 16; ++i) a.push_back(prng_get_octet());
  prng_seed_time();
  for (int i = 0; i < 16; ++i) b.push_back(prng_get_octet());
  EXPECT_NE(a, b);
}

}  // namespace
