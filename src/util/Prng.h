// The process-wide pseudo-random generator of the review sampling: the RC4
// keystream, keyed from the clock. Not for keys or other secrets.
#ifndef TOL_UTIL_PRNG_H
#define TOL_UTIL_PRNG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// RC4 key schedule over the key bytes (used cyclically). A null key or a
// length of 0 changes nothing.
void prng_seed_bytes(const void* key, uint64_t length);
// Keys from the clock the first time, then from the previous seed plus 1,
// so two calls within one second still give different streams.
void prng_seed_time(void);
// One keystream octet; the first draw of an unseeded process seeds from
// the clock.
uint8_t prng_get_octet(void);
uint8_t prng_get_byte(void);
void prng_get_bytes(void* buffer, uint64_t count);
// Four octets, the first drawn most significant: 0 .. 4294967295.
unsigned long prng_get_ulong(void);
long prng_get_long(void);
unsigned int prng_get_uint(void);
// prng_get_uint with the top bit cleared.
int prng_get_int(void);
// [0, 1) in steps of 2^-32.
double prng_get_double(void);
// Standard normal (polar method); every second call returns the spare.
double prng_get_double_normal(void);

#ifdef __cplusplus
}
#endif

#endif
