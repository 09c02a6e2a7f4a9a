// Numeric helpers of force fields, procedural models and the strip renderers: seeded gradient noise
// with its octave sum, a divergence-free curl field from three noises, a baked 8 x 8 x 8 curl table
// sampled trilinearly, and the natural cubic spline through points at unit parameter spacing.
// Plain values owned by their users; after construction sampling only reads.
#pragma once

#include <cstdint>
#include <vector>

#include "PyMath.h"
#include "PyReference.h"

namespace Pyrelith {

class GradientNoise {
 public:
  void SetSeed(int32_t seed);
  // About -1 .. 1; 0 on every lattice point.
  float Sample(const Vec3f &position) const;
  // The octave sum mapped to about 0 .. 1; no octaves give 0.5.
  float SampleOctaves(int32_t octaves, const Vec3f &position) const;

  uint8_t perm[512] = {};
  int32_t state = 0;
};

class CurlField {
 public:
  CurlField(int32_t seed, float scale, int32_t octaves);
  Vec3f Sample(const Vec3f &position) const;

  GradientNoise noiseX, noiseY, noiseZ;
  float scale;
  int32_t octaves;
};

class BakedCurlField {
 public:
  BakedCurlField(int32_t seed, float scale, int32_t octaves);
  Vec3f Sample(const Vec3f &position) const;

  uint32_t table[512] = {};
  float scale;
};

// The seeds of a curl field's second and third noises (32-bit wrapping arithmetic).
void CurlFieldSeeds(int32_t seed, int32_t out[3]);

class CubicSpline {
 public:
  void AddPoint(const Vec3f &point);
  void Build();
  Vec3f Evaluate(float t) const;
  // Empties the vectors and keeps their storage, so steady use allocates nothing.
  void Clear();

  HookedAlignedVector<Vec3f> points, b, c, d, w;
  HookedVector<bool> isRepeat;
};

}  // namespace Pyrelith
