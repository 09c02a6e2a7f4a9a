// Noise and splines against outside references: the gradient noise against stb_perlin's lattice noise
// run over the same permutation and gradient set, the permutation against a shuffle written here,
// curl fields against central differences of the reference noise, the baked curl table against its
// definition, and the natural cubic spline against GSL's (its values written at build time).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "EffectTestSupport.h"
#include "PyNoise.h"

#define STB_PERLIN_IMPLEMENTATION
#include "stb_perlin.h"

using namespace Pyrelith;

namespace {

// The shuffle written out: the generator step, then j drawn from the whole table.
std::vector<int> RefPermutation(int32_t seed) {
  std::vector<int> p(256);
  for (int i = 0; i < 256; ++i) p[size_t(i)] = i;
  uint32_t s = uint32_t(seed);
  for (int i = 0; i < 256; ++i) {
    s = (s * 1103515245u + 12345u) & 0x7FFFFFFFu;
    const int j = int(float(int32_t(s) % 32767) / 32766.0f * 255.0f);
    std::swap(p[size_t(i)], p[size_t(j)]);
  }
  return p;
}

// stb_perlin's lattice noise hashes corners exactly as the improved noise does (randtab[randtab[
// randtab[x] + y] + z]); only its gradient lookup is a table of its own. Loading the noise's
// permutation and the improved noise's 16-case gradient choice into stb's tables makes stb evaluate
// the same noise with its own code.
void LoadStbTables(const GradientNoise &noise) {
  static const unsigned char improvedToBasis[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 9, 1, 11};
  for (int i = 0; i < 512; ++i) {
    stb__perlin_randtab[i] = noise.perm[i];
    stb__perlin_randtab_grad_idx[i] = improvedToBasis[noise.perm[i] & 15];
  }
}

float RefNoise(const GradientNoise &noise, float x, float y, float z) {
  LoadStbTables(noise);
  return stb_perlin_noise3(x, y, z, 0, 0, 0);
}

float RefOctaves(const GradientNoise &noise, int octaves, float x, float y, float z) {
  LoadStbTables(noise);
  float sum = 0, amplitude = 1;
  for (int i = 0; i < octaves; ++i) {
    sum += stb_perlin_noise3(x, y, z, 0, 0, 0) * amplitude;
    x *= 2, y *= 2, z *= 2, amplitude *= 0.5f;
  }
  return sum * 0.5f + 0.5f;
}

struct Probe {
  float x, y, z;
};

std::vector<Probe> Probes() {
  std::vector<Probe> probes;
  uint32_t s = 99;
  for (int i = 0; i < 400; ++i) {
    auto next = [&s] {
      s = s * 1664525u + 1013904223u;
      return float(int32_t(s >> 8) % 20000) / 1000.0f - 10.0f;
    };
    const float x = next(), y = next(), z = next();
    probes.push_back({x, y, z});
  }
  probes.push_back({-0.5f, 0.25f, 300.75f});
  probes.push_back({255.9f, -256.1f, 0.001f});
  return probes;
}

}  // namespace

TEST(Noise, PermutationMatchesTheShuffle) {
  for (int32_t seed : {0, 1, 7, -5, 84, 123456789, INT32_MIN}) {
    GradientNoise a, b;
    a.SetSeed(seed);
    b.SetSeed(seed);
    const std::vector<int> ref = RefPermutation(seed);
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(a.perm[i], ref[size_t(i)]) << seed << " " << i;
      ASSERT_EQ(a.perm[256 + i], a.perm[i]);
    }
    EXPECT_EQ(std::memcmp(a.perm, b.perm, 512), 0);
  }
}

TEST(Noise, GradientNoiseMatchesStbPerlin) {
  for (int32_t seed : {0, 7, 31337}) {
    GradientNoise noise;
    noise.SetSeed(seed);
    for (const Probe &p : Probes()) {
      const float want = RefNoise(noise, p.x, p.y, p.z);
      EXPECT_NEAR(noise.Sample(Vec3f(p.x, p.y, p.z)), want, 2e-6f) << seed << " " << p.x << " " << p.y << " " << p.z;
    }
    for (int x = -3; x <= 3; ++x) {
      for (int y = -2; y <= 2; ++y) EXPECT_EQ(noise.Sample(Vec3f(float(x), float(y), float(x * y))), 0.0f);
    }
    for (int octaves : {0, 1, 3, 5}) {
      for (const Probe &p : {Probe{0.3f, -1.7f, 2.2f}, Probe{5.5f, 0.1f, -3.3f}}) {
        EXPECT_NEAR(noise.SampleOctaves(octaves, Vec3f(p.x, p.y, p.z)), RefOctaves(noise, octaves, p.x, p.y, p.z), 4e-6f)
            << octaves;
      }
    }
    EXPECT_EQ(noise.SampleOctaves(0, Vec3f(1.5f, 2.5f, 3.5f)), 0.5f);
  }
  // Positions past the integer range do not reach an undefined conversion.
  GradientNoise noise;
  noise.SetSeed(3);
  (void)noise.Sample(Vec3f(INFINITY, NAN, 1e30f));
  // There they use lattice cell 0: a lattice coordinate far out samples as the same one at 0.
  EXPECT_EQ(noise.Sample(Vec3f(1e30f, 2.5f, 0.5f)), noise.Sample(Vec3f(0, 2.5f, 0.5f)));
  EXPECT_EQ(noise.Sample(Vec3f(0.25f, -1e30f, 0.5f)), noise.Sample(Vec3f(0.25f, 0, 0.5f)));
}

TEST(Noise, CurlFieldIsTheCurlOfThreeNoises) {
  int32_t seeds[3];
  CurlFieldSeeds(7, seeds);
  EXPECT_EQ(seeds[1], 84);
  EXPECT_EQ(seeds[2], 119);
  CurlFieldSeeds(-7, seeds);
  EXPECT_EQ(seeds[1], 14);   // -7 x (-7 + 5): the remainder keeps the seed's sign
  EXPECT_EQ(seeds[2], -21);  // -7 x (-7 + 10)
  CurlFieldSeeds(2000000000, seeds);
  EXPECT_EQ(seeds[1], int32_t(uint32_t(2000000000) * uint32_t(2000000000 % 1949 + 5)));

  const CurlField field(7, 0.5f, 3);
  const float e = 1.0f / 1024;
  for (const Probe &p : {Probe{0.3f, 1.1f, -2.4f}, Probe{-4.2f, 3.3f, 0.7f}, Probe{10.1f, -9.9f, 5.05f}}) {
    const float x = p.x * 0.5f, y = p.y * 0.5f, z = p.z * 0.5f;
    auto N = [&](const GradientNoise &n, float dx, float dy, float dz) { return RefOctaves(n, 3, x + dx, y + dy, z + dz); };
    const float rx = (N(field.noiseZ, 0, e, 0) - N(field.noiseZ, 0, -e, 0)) - (N(field.noiseY, 0, 0, e) - N(field.noiseY, 0, 0, -e));
    const float ry = (N(field.noiseX, 0, 0, e) - N(field.noiseX, 0, 0, -e)) - (N(field.noiseZ, e, 0, 0) - N(field.noiseZ, -e, 0, 0));
    const float rz = (N(field.noiseY, e, 0, 0) - N(field.noiseY, -e, 0, 0)) - (N(field.noiseX, 0, e, 0) - N(field.noiseX, 0, -e, 0));
    const Vec3f v = field.Sample(Vec3f(p.x, p.y, p.z));
    // Differences of nearby values lose digits: compare after the x512 scale with a matching margin.
    EXPECT_NEAR(v.x, rx * 512, 5e-3f);
    EXPECT_NEAR(v.y, ry * 512, 5e-3f);
    EXPECT_NEAR(v.z, rz * 512, 5e-3f);
  }
  EXPECT_EQ(field.noiseY.perm[17], RefPermutation(84)[17]);
}

TEST(Noise, BakedCurlTableAndTrilinearSampling) {
  const float scale = 0.25f;
  const BakedCurlField baked(11, scale, 2);
  int32_t seeds[3];
  CurlFieldSeeds(11, seeds);
  GradientNoise n[3];
  for (int i = 0; i < 3; ++i) n[i].SetSeed(seeds[i]);
  auto encode = [](float c) {
    const int b = int((c + 1) * 0.5f * 255);
    return b < 0 ? 0 : (b > 255 ? 255 : b);
  };
  EXPECT_EQ(encode(-1), 0);
  EXPECT_EQ(encode(1), 255);
  EXPECT_EQ(encode(0), 127);
  // Cells whose three noises are all flat (the origin) take their vector from a seed-0 generator.
  uint32_t fallbackSeed = 0;
  auto fallbackUnit = [&fallbackSeed] {
    fallbackSeed = (fallbackSeed * 1103515245u + 12345u) & 0x7FFFFFFFu;
    return float(int32_t(fallbackSeed) % 32767) / 32766.0f;
  };
  int fallbacks = 0;
  for (int z = 0; z < 8; ++z) {
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const uint32_t e = baked.table[x + 8 * y + 64 * z];
        float v[3];
        for (int k = 0; k < 3; ++k) v[k] = 2 * RefOctaves(n[k], 2, x / 8.0f, y / 8.0f, z / 8.0f) - 1;
        if (std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) < 1e-5f) {
          ++fallbacks;
          for (float &c : v) c = fallbackUnit() * 2 - 1;
        }
        const int want[3] = {encode(v[0]), encode(v[1]), encode(v[2])};
        // A component at a byte boundary may round either way between two float evaluation orders.
        EXPECT_NEAR(int(e & 255), want[0], 1) << x << y << z;
        EXPECT_NEAR(int(e >> 8 & 255), want[1], 1);
        EXPECT_NEAR(int(e >> 16 & 255), want[2], 1);
        EXPECT_EQ(e >> 24, 0u);
        // At a lattice corner the sample is that cell's decoded vector; the table repeats every 8 cells.
        const float decode = 0.007843138f;
        for (int wrap : {0, 1, -2}) {
          const Vec3f at((float(x) + 8 * wrap) / (8 * scale), float(y) / (8 * scale), float(z) / (8 * scale));
          const Vec3f v = baked.Sample(at);
          EXPECT_NEAR(v.x, float(e & 255) * decode - 1, 1e-6f);
          EXPECT_NEAR(v.y, float(e >> 8 & 255) * decode - 1, 1e-6f);
          EXPECT_NEAR(v.z, float(e >> 16 & 255) * decode - 1, 1e-6f);
        }
      }
    }
  }
  EXPECT_EQ(fallbacks, 1);
  // Between corners: the trilinear blend, and a shift of 1 / scale returns the same vector.
  const Vec3f p(1.3f, -2.6f, 7.9f);
  const Vec3f a = baked.Sample(p), b = baked.Sample(Vec3f(p.x + 4, p.y - 4, p.z + 8));
  EXPECT_NEAR(a.x, b.x, 1e-4f);
  EXPECT_NEAR(a.y, b.y, 1e-4f);
  EXPECT_NEAR(a.z, b.z, 1e-4f);
  // Zero octaves: every cell falls back to the seed-0 generator's draws.
  const BakedCurlField flat(5, 1, 0);
  uint32_t s = 0;
  auto unit = [&s] {
    s = (s * 1103515245u + 12345u) & 0x7FFFFFFFu;
    return float(int32_t(s) % 32767) / 32766.0f;
  };
  for (int i = 0; i < 512; ++i) {
    const float vx = unit() * 2 - 1, vy = unit() * 2 - 1, vz = unit() * 2 - 1;
    const uint32_t e = flat.table[i];
    ASSERT_EQ(int(e & 255), encode(vx)) << i;
    ASSERT_EQ(int(e >> 8 & 255), encode(vy)) << i;
    ASSERT_EQ(int(e >> 16 & 255), encode(vz)) << i;
  }
}

TEST(Spline, MatchesGslNaturalCubicSpline) {
  const std::vector<fxtest::SplineOracleCase> cases = fxtest::ReadSplineOracle();
  ASSERT_FALSE(cases.empty());
  CubicSpline spline;  // reused across cases, as the strip renderers do
  for (const fxtest::SplineOracleCase &c : cases) {
    const size_t n = c.points.size();
    ASSERT_TRUE(n >= 2);
    spline.Clear();
    for (const auto &p : c.points) spline.AddPoint(Vec3f(p[0], p[1], p[2]));
    spline.Build();
    ASSERT_FALSE(c.samples.empty());
    for (const auto &sample : c.samples) {
      const float t = sample[0], x = sample[1], y = sample[2], z = sample[3];
      const Vec3f v = spline.Evaluate(t);
      EXPECT_NEAR(v.x, x, 2e-4f * std::max(1.0f, std::fabs(x))) << n << " t " << t;
      EXPECT_NEAR(v.y, y, 2e-4f * std::max(1.0f, std::fabs(y))) << n << " t " << t;
      EXPECT_NEAR(v.z, z, 2e-4f * std::max(1.0f, std::fabs(z))) << n << " t " << t;
    }
  }
}

TEST(Spline, EdgeCases) {
  CubicSpline s;
  s.AddPoint(Vec3f(0, 0, 0));
  s.AddPoint(Vec3f(1, 0, 0));
  s.Build();
  EXPECT_FLOAT_EQ(s.Evaluate(0.5f).x, 0.5f);

  s.Clear();
  for (float x : {0.0f, 1.0f, 0.0f}) s.AddPoint(Vec3f(x, 0, 0));
  s.Build();
  EXPECT_FLOAT_EQ(s.c[1].x, -1.5f);
  EXPECT_FLOAT_EQ(s.b[0].x, 1.5f);
  EXPECT_FLOAT_EQ(s.d[0].x, -0.5f);
  EXPECT_FLOAT_EQ(s.Evaluate(0.5f).x, 0.6875f);
  EXPECT_FLOAT_EQ(s.Evaluate(1.5f).x, 0.6875f);
  EXPECT_FLOAT_EQ(s.Evaluate(1.0f).x, 1.0f);
  for (float t : {2.0f, 2.5f, 3.0f, 1000.0f}) EXPECT_FLOAT_EQ(s.Evaluate(t).x, 0.0f) << t;
  // Segment 0 extended backwards: 1.5 s - 0.5 s^3 at s = -0.5.
  EXPECT_FLOAT_EQ(s.Evaluate(-0.5f).x, 1.5f * -0.5f - 0.5f * -0.125f);
  // A NaN parameter selects segment 0 (no read outside the coefficients) and yields NaN.
  EXPECT_TRUE(std::isnan(s.Evaluate(NAN).x));

  s.Clear();
  s.AddPoint(Vec3f(1, 2, 3));
  s.AddPoint(Vec3f(1, 2, 3));
  s.AddPoint(Vec3f(4, 5, 6));
  s.Build();
  const Vec3f r = s.Evaluate(0.7f);
  EXPECT_EQ(r.x, 1);
  EXPECT_EQ(r.y, 2);
  EXPECT_EQ(r.z, 3);

  s.Clear();
  s.AddPoint(Vec3f(7, 8, 9));
  s.Build();
  ASSERT_EQ(s.b.size(), 1u);
  EXPECT_EQ(s.b[0].x, 0);
  for (float t : {-1.0f, 0.0f, 0.5f, 3.0f}) EXPECT_EQ(s.Evaluate(t).y, 8) << t;
}
