// Quenra's random numbers: the Mersenne Twister MT19937 with the seeding of its 1998 publication.
#pragma once

#include <cstdint>

#include "Quenra.h"  // the module's public functions

int MT_Seed(int seed);
uint32_t MT_Next(void);
