// Quenra's random numbers: the Mersenne Twister MT19937 with the seeding of its 1998 publication.
#pragma once

#include <cstdint>

int MT_Seed(int seed);
uint32_t MT_Next(void);
// A value from 0 to n (n >= 0).
int GetRandomInt(int n);
