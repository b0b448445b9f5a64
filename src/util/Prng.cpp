/*
 * Draws pseudo-random numbers from one RC4 state: the permutation S and its indexes g_i and g_j.
 * Fresh draws come down to OctetLocked, which keys an unseeded state first; Ulong joins four
 * octets, and the integer and double forms convert its result. Helpers ending in Locked need
 * g_lock held by the caller. The lock is not recursive, so code holding it must not call a public
 * draw.
 */
#include "util/Prng.h"

#include <math.h>
#include <time.h>

#include <mutex>

// The state is shared by every engine; the lock keeps a draw on one thread
// from tearing a re-key or draw on another. Single-threaded use sees the
// same numbers as without it.
namespace {

std::mutex g_lock;
unsigned char S[256];
int g_i = 0;
int g_j = 0;
int g_seeded = 0;
uint64_t g_seed = 0;
int g_spareHeld = 0;
double g_spare = 0.0;
double g_lowerBound = 0.0;

// Starts again from the identity permutation, so the stream depends on the key alone. The length
// must not be 0 (modulo), and key bytes past the 256th have no effect.
void SeedBytesLocked(const unsigned char* key, uint64_t length) {
  for (int k = 0; k < 256; ++k) S[k] = static_cast<unsigned char>(k);
  int j = 0;
  for (int k = 0; k < 256; ++k) {
    j = (j + S[k] + key[static_cast<uint64_t>(k) % length]) & 0xff;
    unsigned char t = S[k];
    S[k] = S[j];
    S[j] = t;
  }
  g_i = 0;
  g_j = 0;
  g_seeded = 1;
}

void SeedTimeLocked() {
  if (g_seed == 0)
    g_seed = static_cast<uint64_t>(time(nullptr));
  else
    g_seed += 1;
  unsigned char key[8];
  // Lowest byte first: a seed of 258 (0x0102) gives the key bytes 2, 1, 0, 0, 0, 0, 0, 0.
  for (int k = 0; k < 8; ++k) key[k] = static_cast<unsigned char>(g_seed >> (8 * k));
  SeedBytesLocked(key, 8);
}

unsigned char OctetLocked() {
  if (g_seeded == 0) SeedTimeLocked();
  g_i = (g_i + 1) & 0xff;
  g_j = (g_j + S[g_i]) & 0xff;
  unsigned char t = S[g_i];
  S[g_i] = S[g_j];
  S[g_j] = t;
  return S[(S[g_i] + S[g_j]) & 0xff];
}

unsigned long Ulong() {
  std::lock_guard<std::mutex> hold(g_lock);
  unsigned long value = 0;
  // Octets 1, 2, 3, 4 give 0x01020304 = 16909060. One lock spans the four, so they are consecutive
  // in the stream.
  for (int k = 0; k < 4; ++k) value = (value << 8) | OctetLocked();
  return value;
}

}  // namespace

extern "C" {

void prng_seed_bytes(const void* key, uint64_t length) {
  if (key == nullptr || length == 0) return;
  std::lock_guard<std::mutex> hold(g_lock);
  SeedBytesLocked(static_cast<const unsigned char*>(key), length);
}

void prng_seed_time(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  SeedTimeLocked();
}

uint8_t prng_get_octet(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return OctetLocked();
}

uint8_t prng_get_byte(void) { return prng_get_octet(); }

void prng_get_bytes(void* buffer, uint64_t count) {
  if (buffer == nullptr) return;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  std::lock_guard<std::mutex> hold(g_lock);
  for (uint64_t k = 0; k < count; ++k) out[k] = OctetLocked();
}

unsigned long prng_get_ulong(void) { return Ulong(); }

long prng_get_long(void) { return static_cast<long>(Ulong()); }

unsigned int prng_get_uint(void) { return static_cast<unsigned int>(Ulong()); }

int prng_get_int(void) { return static_cast<int>(prng_get_uint() & 0x7fffffffu); }

// A draw of 2147483648 gives 0.5; the largest, 4294967295, stays just below 1.
double prng_get_double(void) { return static_cast<double>(Ulong()) * (1.0 / 4294967296.0); }

double prng_get_double_normal(void) {
  double lower;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_spareHeld) {
      g_spareHeld = 0;
      return g_spare;
    }
    if (g_lowerBound == 0.0) g_lowerBound = 7.888883280039147e-306;
    lower = g_lowerBound;
  }
  double u, w, s;
  do {
    u = 2.0 * prng_get_double() - 1.0;
    w = 2.0 * prng_get_double() - 1.0;
    // Two draws of 0.5 give u = w = 0 and s = 0, which would divide by zero below, so the pair is
    // drawn again.
    s = u * u + w * w;
  } while (!(s > lower && s < 1.0));
  double f = sqrt(-2.0 * log(s) / s);
  std::lock_guard<std::mutex> hold(g_lock);
  g_spare = w * f;
  g_spareHeld = 1;
  return u * f;
}

}  // extern "C"
