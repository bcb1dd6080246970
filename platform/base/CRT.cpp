#include "Platform/CRT.h"

namespace {
// The platform's sequence: state = state * 214013 + 2531011, value = bits 16..30 of the state.
thread_local unsigned int t_randState = 1;
}

extern "C" int rand(void) noexcept {
  t_randState = t_randState * 214013u + 2531011u;
  return static_cast<int>((t_randState >> 16) & 0x7FFFu);
}

extern "C" void srand(unsigned int seed) noexcept { t_randState = seed; }
