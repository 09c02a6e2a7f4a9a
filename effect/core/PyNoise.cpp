// Gradient noise (the improved lattice noise over a seeded permutation), curl fields by central
// differences, the baked curl table and the natural cubic spline (tridiagonal solve, unit spacing).

#include "PyNoise.h"

#include <cmath>

#include "PyInstanceGlobal.h"

namespace Pyrelith {

// ---- Constants -----------------------------------------------------------------------------------------

// Central-difference step of the curl field; its inverse halved is the 512 the differences are scaled by.
static constexpr float PY_CURL_STEP = 1.0f / 1024.0f;
static constexpr float PY_CURL_SCALE = 512.0f;
static constexpr float PY_BAKED_DECODE = 0.007843138f;  // 2 / 255 in single precision

// ---- Internal functions -----------------------------------------------------------------------------------

namespace {

// Rises from 0 at t = 0 to 1 at t = 1 with zero first and second derivatives at both ends, so
// neighbouring lattice cells join without a visible crease.
float Fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }
float Lerp(float t, float a, float b) { return a + t * (b - a); }

// The lattice cell of a floored coordinate; values past int64 (inf, NaN, huge) use cell 0.
int64_t LatticeCell(float floored) {
  // The bound sits just under 2^63, since converting a float outside the int64 range is undefined.
  return std::isfinite(floored) && std::fabs(floored) < 9.0e18f ? int64_t(floored) : 0;
}

float Grad(int hash, float x, float y, float z) {
  // The low four bits pick a gradient and the dot product is written out directly: h = 0 gives x +
  // y, h = 13 gives z - y.
  const int h = hash & 15;
  const float g = h < 8 ? x : y;
  const float q = h < 4 ? y : (h == 12 || h == 14 ? x : z);
  return ((h & 1) != 0 ? -g : g) + ((h & 2) != 0 ? -q : q);
}

}  // namespace

// ---- GradientNoise ----------------------------------------------------------------------------------------

void GradientNoise::SetSeed(int32_t seed) {
  state = seed;
  for (int i = 0; i < 256; ++i) perm[i] = uint8_t(i);
  for (int i = 0; i < 256; ++i) {
    // The table starts as the identity and is changed by swaps alone, so it stays a permutation
    // and the same seed rebuilds the same one. With a non-negative state the remainder is 0 ..
    // 32766 and j is 0 .. 255; 16383 gives 127.
    state = RandObject::Step(state);
    const int j = int(float(state % 32767) / 32766.0f * 255.0f);
    const uint8_t t = perm[i];
    perm[i] = perm[j];
    perm[j] = t;
  }
  // Sample adds up to 255 + 1 to a table value without masking, so its indices reach 511; the
  // repeated half makes them wrap.
  for (int i = 0; i < 256; ++i) perm[256 + i] = perm[i];
}

float GradientNoise::Sample(const Vec3f &position) const {
  float x = position.x, y = position.y, z = position.z;
  const float fx0 = std::floor(x), fy0 = std::floor(y), fz0 = std::floor(z);
  // The mask works on the signed cell, so -1 becomes 255 and the noise repeats every 256 units in
  // both directions.
  const int X = int(LatticeCell(fx0) & 255), Y = int(LatticeCell(fy0) & 255), Z = int(LatticeCell(fz0) & 255);
  // A NaN or infinite coordinate turns into NaN here and passes to the result; the cell 0 chosen
  // above only keeps the table indices in range.
  x -= fx0, y -= fy0, z -= fz0;
  const float u = Fade(x), v = Fade(y), w = Fade(z);
  const int A = perm[X] + Y, AA = perm[A] + Z, AB = perm[A + 1] + Z;
  const int B = perm[X + 1] + Y, BA = perm[B] + Z, BB = perm[B + 1] + Z;
  return Lerp(w,
              Lerp(v, Lerp(u, Grad(perm[AA], x, y, z), Grad(perm[BA], x - 1, y, z)),
                   Lerp(u, Grad(perm[AB], x, y - 1, z), Grad(perm[BB], x - 1, y - 1, z))),
              Lerp(v, Lerp(u, Grad(perm[AA + 1], x, y, z - 1), Grad(perm[BA + 1], x - 1, y, z - 1)),
                   Lerp(u, Grad(perm[AB + 1], x, y - 1, z - 1), Grad(perm[BB + 1], x - 1, y - 1, z - 1))));
}

float GradientNoise::SampleOctaves(int32_t octaves, const Vec3f &position) const {
  float sum = 0, amplitude = 1;
  Vec3f p = position;
  for (int32_t i = 0; i < octaves; ++i) {
    // Each octave doubles the frequency and halves the amplitude. The amplitudes add up to less
    // than 2, which is why the sum is halved before it is shifted by 0.5.
    sum += Sample(p) * amplitude;
    p = p * 2.0f;
    amplitude *= 0.5f;
  }
  return sum * 0.5f + 0.5f;
}

// ---- Curl fields -----------------------------------------------------------------------------------------------

void CurlFieldSeeds(int32_t seed, int32_t out[3]) {
  out[0] = seed;
  // The product is taken unsigned because signed overflow is undefined. Seed 10 gives 10, 150 and
  // 200; seed 0 gives three zeros, so the three noises then share one permutation.
  out[1] = int32_t(uint32_t(seed) * uint32_t(seed % 1949 + 5));
  out[2] = int32_t(uint32_t(seed) * uint32_t(seed % 3541 + 10));
}

CurlField::CurlField(int32_t seed, float scale_, int32_t octaves_) : scale(scale_), octaves(octaves_) {
  int32_t seeds[3];
  CurlFieldSeeds(seed, seeds);
  noiseX.SetSeed(seeds[0]);
  noiseY.SetSeed(seeds[1]);
  noiseZ.SetSeed(seeds[2]);
}

// Takes the curl of the vector field (noiseX, noiseY, noiseZ) in scaled space, at the cost of
// twelve octave sums. The result is not multiplied by scale again.
Vec3f CurlField::Sample(const Vec3f &position) const {
  const Vec3f p = position * scale;
  const Vec3f ex(PY_CURL_STEP, 0, 0), ey(0, PY_CURL_STEP, 0), ez(0, 0, PY_CURL_STEP);
  auto diff = [&](const GradientNoise &n, const Vec3f &e) {
    // The 0.5 offset of the octave sum cancels in the difference, but its halving remains in the
    // result.
    return n.SampleOctaves(octaves, p + e) - n.SampleOctaves(octaves, p - e);
  };
  const float x = diff(noiseZ, ey) - diff(noiseY, ez);
  const float y = diff(noiseX, ez) - diff(noiseZ, ex);
  const float z = diff(noiseY, ex) - diff(noiseX, ey);
  return Vec3f(x, y, z) * PY_CURL_SCALE;
}

// Stores the three noise values themselves as a vector, without taking differences. The grid spans
// one unit of noise space; scale plays no part until Sample.
BakedCurlField::BakedCurlField(int32_t seed, float scale_, int32_t octaves) : scale(scale_) {
  int32_t seeds[3];
  CurlFieldSeeds(seed, seeds);
  GradientNoise n[3];
  for (int i = 0; i < 3; ++i) n[i].SetSeed(seeds[i]);
  RandObject fallback;
  fallback.SetSeed(0);
  for (int z = 0; z < 8; ++z) {
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const Vec3f q(float(x) / 8, float(y) / 8, float(z) / 8);
        Vec3f v(2 * n[0].SampleOctaves(octaves, q) - 1, 2 * n[1].SampleOctaves(octaves, q) - 1,
                2 * n[2].SampleOctaves(octaves, q) - 1);
        // Entry 0 lies on a lattice point, where all three values are 0, so it takes this path for
        // every seed. The fallback generator has its own fixed seed.
        if (v.Length() < 1e-5f) {
          // Separate statements fix the order of the three draws, which constructor arguments
          // would leave open.
          const float rx = fallback.RandomUnit() * 2 - 1;
          const float ry = fallback.RandomUnit() * 2 - 1;
          const float rz = fallback.RandomUnit() * 2 - 1;
          v = Vec3f(rx, ry, rz);
          if (v.Length() < 1e-5f) v.z = 0.1f;
        }
        auto encode = [](float c) {
          // Maps -1 .. 1 to 0 .. 255 by truncation: 0 becomes 127, which decodes to about -0.004.
          // Values outside the range are clamped.
          const int b = int((c + 1) * 0.5f * 255);
          return uint32_t(b < 0 ? 0 : (b > 255 ? 255 : b));
        };
        table[x + 8 * y + 64 * z] = encode(v.x) | encode(v.y) << 8 | encode(v.z) << 16;
      }
    }
  }
}

Vec3f BakedCurlField::Sample(const Vec3f &position) const {
  // Eight table steps make one unit of scaled space, so the field repeats every 1 / scale units.
  const float q[3] = {position.x * scale * 8, position.y * scale * 8, position.z * scale * 8};
  float f[3];
  int i0[3], i1[3];
  for (int k = 0; k < 3; ++k) {
    const float fl = std::floor(q[k]);
    f[k] = q[k] - fl;
    i0[k] = int(LatticeCell(fl) & 7);
    // The neighbour of cell 7 is cell 0, which keeps the blend continuous across the repeat.
    i1[k] = (i0[k] + 1) & 7;
  }
  Vec3f sum;
  for (int corner = 0; corner < 8; ++corner) {
    const int cx = corner & 1, cy = corner >> 1 & 1, cz = corner >> 2 & 1;
    // The eight weights are products of the fractions and their complements, so they add up to 1.
    const float weight = (cx != 0 ? f[0] : 1 - f[0]) * (cy != 0 ? f[1] : 1 - f[1]) * (cz != 0 ? f[2] : 1 - f[2]);
    const uint32_t e = table[(cx != 0 ? i1[0] : i0[0]) + 8 * (cy != 0 ? i1[1] : i0[1]) + 64 * (cz != 0 ? i1[2] : i0[2])];
    const Vec3f v(float(e & 255) * PY_BAKED_DECODE - 1, float(e >> 8 & 255) * PY_BAKED_DECODE - 1,
                  float(e >> 16 & 255) * PY_BAKED_DECODE - 1);
    sum += v * weight;
  }
  return sum;
}

// ---- CubicSpline -------------------------------------------------------------------------------------------------

void CubicSpline::AddPoint(const Vec3f &point) {
  // Entry k tells whether points k and k + 1 are equal, so this list is one shorter than points.
  if (!points.empty()) isRepeat.push_back(points.back().IsExactlyEqual(point));
  points.push_back(point);
}

// Must run after the last AddPoint. Solves for c with c = 0 at both ends, then derives d and b.
// For values 0, 1, 0 the middle c is -1.5 and the first segment gets d = -0.5, b = 1.5.
void CubicSpline::Build() {
  const size_t n = points.size();
  b.assign(n, Vec3f());
  c.assign(n, Vec3f());
  d.assign(n, Vec3f());
  w.assign(n, Vec3f());
  if (n < 2) return;
  for (size_t i = 1; i + 1 < n; ++i) c[i] = (points[i - 1] - points[i] * 2.0f + points[i + 1]) * 3.0f;
  for (size_t i = 1; i + 1 < n; ++i) {
    // The divisor has 4 in all four lanes, so the unused lane does not divide 0 by 0. This sweep
    // must ascend, as it uses the already reduced c and w of the previous point.
    const Vec3f m = Vec3f(4, 4, 4, 4) - w[i - 1];
    c[i] = Vec3f(_mm_div_ps((c[i] - c[i - 1]).s(), m.s()));
    w[i] = Vec3f(_mm_div_ps(_mm_set1_ps(1.0f), m.s()));
  }
  // Runs from the end because each c needs the final value of the next; with n = 2 it does not
  // run.
  for (size_t i = n - 2; i >= 1; --i) c[i] = c[i] - w[i] * c[i + 1];
  for (size_t i = 0; i + 1 < n; ++i) {
    d[i] = (c[i + 1] - c[i]) / 3.0f;
    b[i] = points[i + 1] - points[i] - c[i] - d[i];
  }
}

Vec3f CubicSpline::Evaluate(float t) const {
  const size_t n = points.size();
  if (n == 0) return Vec3f();
  const float fl = std::floor(t);
  // Past the end k is the last point, whose b, c and d are zero after Build, so the spline holds
  // there. A negative t extends the first segment's cubic instead.
  size_t k = fl > 0 ? (fl >= float(n - 1) ? n - 1 : size_t(fl)) : 0;  // NaN selects segment 0
  // The bound test comes first because isRepeat has no entry for the last point. A segment between
  // equal points stays constant instead of bulging.
  if (k < n - 1 && isRepeat[k]) return points[k];
  const float s = t - float(k);
  // Coefficients that do not match the point count, as before Build, give the segment's start
  // point.
  if (b.size() != n) return points[k];
  return ((d[k] * s + c[k]) * s + b[k]) * s + points[k];
}

void CubicSpline::Clear() {
  points.clear();
  b.clear();
  c.clear();
  d.clear();
  w.clear();
  isRepeat.clear();
}

}  // namespace Pyrelith
