// Random numbers of the library: MT19937, seeded as in its 1998 publication (two steps of the
// 69069 generator per state word), tempered a block of 624 outputs at a time. Module-global state;
// usable before start-up (it then seeds itself with 4357).

#include "QnUseCLib.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int MT_M = 397;
static constexpr uint32_t MT_MATRIX_A = 0x9908B0DFu;
static constexpr uint32_t MT_UPPER_MASK = 0x80000000u;
static constexpr uint32_t MT_LOWER_MASK = 0x7FFFFFFFu;
static constexpr uint32_t MT_DEFAULT_SEED = 4357;

// ---- State ---------------------------------------------------------------------------------------

MT_STATE g_MT = {{}, {}, MT_N, 0};

// ---- Internal functions --------------------------------------------------------------------------

static uint32_t MT_Twist(uint32_t upper, uint32_t lower, uint32_t far) {
  uint32_t y = (upper & MT_UPPER_MASK) | (lower & MT_LOWER_MASK);
  return far ^ (y >> 1) ^ ((y & 1) ? MT_MATRIX_A : 0);
}

static void MT_Generate(void) {
  uint32_t *s = g_MT.State;
  for (int i = 0; i < MT_N; ++i) s[i] = MT_Twist(s[i], s[(i + 1) % MT_N], s[(i + MT_M) % MT_N]);
  for (int i = 0; i < MT_N; ++i) {
    uint32_t y = s[i];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    g_MT.Output[i] = y;
  }
  g_MT.Position = 0;
}

// ---- Public functions ----------------------------------------------------------------------------

int MT_Seed(int seed) {
  uint32_t s = uint32_t(seed);
  for (int i = 0; i < MT_N; ++i) {
    g_MT.State[i] = (s & 0xFFFF0000u) | ((69069u * s + 1u) >> 16);
    s = 475559465u * s + 69070u;
  }
  g_MT.Seeded = 1;
  MT_Generate();
  return 0;
}

uint32_t MT_Next(void) {
  if (g_MT.Position >= MT_N) {
    // Seeding generates a block of its own: an unseeded generator starts with the second.
    if (!g_MT.Seeded) MT_Seed(int(MT_DEFAULT_SEED));
    MT_Generate();
  }
  return g_MT.Output[g_MT.Position++];
}

int GetRandomInt(int n) { return int((__int128(MT_Next()) * (__int128(n) + 1)) >> 32); }
