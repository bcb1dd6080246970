#pragma once
// The C runtime's pseudo-random generator as the platform documents it: RAND_MAX 32767, the
// platform's linear congruential sequence, one state per thread (seed 1 until srand is called).

#include <cstdlib>

#undef RAND_MAX
#define RAND_MAX 32767

extern "C" {
// Returns the next value of the calling thread's sequence, 0 to 32767.
int rand(void) noexcept;
// Restarts the calling thread's sequence from seed.
void srand(unsigned int seed) noexcept;
}
