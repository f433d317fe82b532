// random: the process-wide combined random number generator (a
// multiplicative recurrence over three words combined with a subtractive
// recurrence over four words) and overflow-free modular helpers.
// The generator is not cryptographic: it draws product ids and the salt of
// enciphered log lines. Its state is guarded by a mutex, so every function
// may be called from any thread; the same seeds give the same sequence.
#pragma once

#include <cstdint>

// Seeds the generator: the multiplicative words 0 and 1 from s1 and s2 (made
// odd by adding 1 when even), the subtractive words 1, 2 and 3 from s3, s4
// and s5. A seed of 0 gives that word its default; the remaining words take
// their defaults too. Both positions restart.
void platRandomSeed(uint32_t s1, uint32_t s2, uint32_t s3, uint32_t s4, uint32_t s5);

// The next 32-bit number. A generator never seeded runs from the defaults.
uint32_t platRandom();

// Mode nonzero: platRandomSeed of the seeds, result 0. Mode 0: platRandom().
uint32_t platRandomNext(int mode, uint32_t s1, uint32_t s2, uint32_t s3, uint32_t s4,
                        uint32_t s5);

// (a + b) modulo (m + 1), for a, b <= m, without overflow.
uint32_t randAddMod(uint32_t m, uint32_t a, uint32_t b);

// (a * n) modulo (m + 1), by doubling and adding over the bits of n.
uint32_t randMulMod(uint32_t m, uint32_t a, uint32_t n);
