// Quenra's random numbers: the Mersenne Twister MT19937 with the seeding of its 1998 publication.
#pragma once

#include <cstdint>

#include "Quenra.h"  // the module's public functions

static constexpr int MT_N = 624;

// The generator: its state words, the block of tempered outputs, the read position (MT_N: a block is
// to be made) and whether it was ever seeded.
struct MT_STATE {
  uint32_t State[MT_N];
  uint32_t Output[MT_N];
  int32_t Position;
  int32_t Seeded;
};

extern MT_STATE g_MT;

int MT_Seed(int seed);
uint32_t MT_Next(void);
