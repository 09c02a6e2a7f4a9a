// Force fields against values derived by hand from their definitions: element records written from
// the format and read back, wind, point force, vortex, drag and turbulence steps, gravity and
// attraction over ranges, the three falloff shapes, paused effects, the older one-element block,
// and records that are cut short or count past the slots.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "EffectTestSupport.h"
#include "PyForceField.h"

using namespace Pyrelith;

namespace {

ForceFieldParams Load(const std::vector<uqfx::ForceElement> &elements, int32_t version = 1710) {
  uqfx::Bytes b;
  uqfx::WriteForceFieldBlock(b, elements, version);
  EffectBinaryReader reader(b.Data().data(), int64_t(b.Size()));
  ForceFieldParams p;
  EXPECT_TRUE(p.Load(reader, version));
  EXPECT_EQ(reader.Remaining(), 0);
  return p;
}

uint32_t Bits(float f) { return uqfx::FloatBits(f); }

}  // namespace

TEST(ForceField, WindAccumulatesVelocity) {
  ForceFieldParams p = Load({uqfx::ForceElement()});  // wind, power 60
  EXPECT_TRUE(p.localEnabled);
  EXPECT_FALSE(p.globalEnabled);
  ForceFieldState s;
  Vec3f moved = p.StepLocal(s, Vec3f(), 1, 1, 1);
  EXPECT_FLOAT_EQ(s.velocities[0].y, 1);
  EXPECT_FLOAT_EQ(moved.y, 1);
  moved += p.StepLocal(s, Vec3f(), 1, 1, 1);
  EXPECT_FLOAT_EQ(s.velocities[0].y, 2);
  EXPECT_FLOAT_EQ(moved.y, 3);
  // A paused played effect changes nothing.
  const ForceFieldState before = s;
  EXPECT_EQ(p.StepLocal(s, Vec3f(5, 5, 5), 1, 0, 1).y, 0);
  EXPECT_EQ(s.velocities[0].y, before.velocities[0].y);
  EXPECT_EQ(s.localSum.y, before.localSum.y);
  // Magnification scales the push; a left-handed setting does not change a push along y.
  ForceFieldState t;
  EXPECT_FLOAT_EQ(p.StepLocal(t, Vec3f(), 2.5f, 0.5f, 0).y, 2.5f * 0.5f * 0.5f);
}

TEST(ForceField, RotatedWindPushesAlongTheElementsYAxis) {
  uqfx::ForceElement e;
  e.rotation[2] = 3.14159265f / 2;  // about z
  ForceFieldParams p = Load({e});
  ASSERT_TRUE(p.elements[0].hasRotation);
  ForceFieldState s;
  const Vec3f v = p.StepLocal(s, Vec3f(), 1, 1, 1);
  EXPECT_NEAR(std::fabs(v.x), 1, 1e-5f);
  EXPECT_NEAR(v.y, 0, 1e-5f);
  EXPECT_NEAR(v.z, 0, 1e-5f);
}

TEST(ForceField, PointForceVortexAndDrag) {
  struct Case {
    const char *name;
    uqfx::ForceElement element;
    Vec3f position;
    Vec3f translationStep;
    float dt;
    Vec3f expectVelocity;
  };
  auto point = [](bool inverse, float power) {
    uqfx::ForceElement e;
    e.kind = 2, e.power = power, e.data = {inverse ? 1u : 0u};
    return e;
  };
  auto vortex = [](int32_t type, float power) {
    uqfx::ForceElement e;
    e.kind = 4, e.power = power, e.data = {uint32_t(type)};
    return e;
  };
  uqfx::ForceElement drag;
  drag.kind = 7;
  const float len = 5 + 1e-7f;
  const Case cases[] = {
      {"point", point(false, 60), Vec3f(3, 4, 0), Vec3f(), 2, Vec3f(3 / len * 2, 4 / len * 2, 0)},
      {"point inverse ignores dt", point(true, 60), Vec3f(3, 4, 0), Vec3f(), 2, Vec3f(3 / len / len, 4 / len / len, 0)},
      {"vortex on its axis", vortex(1, 120), Vec3f(0, 3, 0), Vec3f(), 1, Vec3f()},
      // r = (2, 0, 0), n = (1, 0, 0), tangent (0, 0, -1), s = 10, b = 10 / 2 x 5 = 25 > s: no tangent part.
      {"vortex inside its swirl", vortex(1, 120), Vec3f(2, 0, 0), Vec3f(), 1, Vec3f(-25, 0, 0)},
      // r = 40, s = 1, b = 1 / 40 x 0.5 = 0.0125, c = 1 - b^2.
      {"vortex", vortex(1, 12), Vec3f(0, 1, 40), Vec3f(), 1,
       Vec3f(std::sqrt(1 - 0.0125f * 0.0125f), 0, -0.0125f)},
      // Constant angular speed: s = power x r = 0.5 x 40 = 20, b = 20 / 40 x 10 = 5.
      {"vortex type 0", vortex(0, 6), Vec3f(0, 0, 40), Vec3f(), 1, Vec3f(std::sqrt(400.0f - 25.0f), 0, -5)},
      {"drag", drag, Vec3f(), Vec3f(2, -4, 6), 2, Vec3f(-2, 4, -6)},
  };
  for (const Case &c : cases) {
    ForceFieldParams p = Load({c.element});
    ForceFieldState s;
    s.translationStep = c.translationStep;
    p.StepLocal(s, c.position, 1, c.dt, 1);
    EXPECT_NEAR(s.velocities[0].x, c.expectVelocity.x, 1e-4f) << c.name;
    EXPECT_NEAR(s.velocities[0].y, c.expectVelocity.y, 1e-4f) << c.name;
    EXPECT_NEAR(s.velocities[0].z, c.expectVelocity.z, 1e-4f) << c.name;
    EXPECT_FALSE(std::isnan(s.velocities[0].x)) << c.name;
  }
}

TEST(ForceField, TurbulenceFollowsItsCurlField) {
  for (int32_t type : {0, 1}) {
    uqfx::ForceElement e;
    e.kind = 1, e.power = 20;
    e.data = {uint32_t(type), 9u, Bits(4.0f), 2u};
    ForceFieldParams p = Load({e});
    const ForceFieldElement &el = p.elements[0];
    ASSERT_EQ(el.curl != nullptr, type == 1);
    ASSERT_EQ(el.bakedCurl != nullptr, type == 0);
    const Vec3f at(1.5f, -2, 3);
    const Vec3f w = type == 1 ? CurlField(9, 0.25f, 2).Sample(at) : BakedCurlField(9, 0.25f, 2).Sample(at) * 4.0f;
    ForceFieldState s;
    p.StepLocal(s, at, 1, 1, 1);
    EXPECT_NEAR(s.velocities[0].x, 2 * w.x, 1e-5f);
    EXPECT_NEAR(s.velocities[0].z, 2 * w.z, 1e-5f);
    // The second step pulls the velocity toward the field (strength x w - velocity).
    p.StepLocal(s, at, 1, 1, 1);
    EXPECT_NEAR(s.velocities[0].x, 2 * w.x, 1e-5f);
  }
  // Older records: seed, scale, strength, octaves; a scale of 0 and a huge octave count stay finite
  // and quick.
  uqfx::ForceElement old;
  old.kind = 1;
  old.data = {5u, Bits(0.0f), Bits(3.0f), 0x7FFFFFFFu};
  ForceFieldParams p = Load({old}, 1500);
  ASSERT_TRUE(p.elements[0].curl != nullptr);
  EXPECT_FLOAT_EQ(p.elements[0].strength, 3.0f);
  ForceFieldState s;
  const Vec3f v = p.StepLocal(s, Vec3f(1, 2, 3), 1, 1, 1);
  EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
}

TEST(ForceField, GravityAndAttraction) {
  uqfx::ForceElement gravity;
  gravity.kind = 8;
  gravity.data = {Bits(0), Bits(-0.5f), Bits(0)};
  ForceFieldParams g = Load({gravity});
  EXPECT_TRUE(g.globalEnabled);
  ForceFieldState s;
  g.StepGlobal(s, Vec3f(), 1, Vec3f(), 1, 1);
  g.StepGlobal(s, Vec3f(), 1, Vec3f(), 1, 1);
  EXPECT_FLOAT_EQ(s.velocities[0].y, -1.0f);
  EXPECT_FLOAT_EQ(s.globalOffset.y, -1.5f);
  EXPECT_EQ(g.StepLocal(s, Vec3f(), 1, 1, 1).y, 0);  // global elements do not move the local position

  // Attraction with min range 2 and max range 6 and no control: full power inside 2, half at 4,
  // none at 6 or beyond.
  struct Case {
    float distance, expectSpeed;
  };
  for (const Case c : {Case{1, 1}, Case{2, 1}, Case{4, 0.5f}, Case{6, 0}, Case{9, 0}}) {
    uqfx::ForceElement a;
    a.kind = 9, a.power = 1;
    a.data = {Bits(0), Bits(2), Bits(6)};
    ForceFieldParams p = Load({a});
    ForceFieldState t;
    p.StepGlobal(t, Vec3f(0, 0, 0), 1, Vec3f(c.distance, 0, 0), 1, 1);
    EXPECT_NEAR(t.velocities[0].x, c.expectSpeed, 1e-3f) << c.distance;
    EXPECT_NEAR(t.velocities[0].y, 0, 1e-6f);
  }
}

TEST(ForceField, FalloffShapes) {
  struct Case {
    int32_t kind;
    float common[3];  // power, max, min
    float shape[3];
    Vec3f offset;
    float expect;
  };
  const float pi2 = 1.5707964f;
  const Case cases[] = {
      {1, {1, 10, 0}, {}, Vec3f(3, 0, 4), 1.0f / 6},
      {1, {2, 10, 1}, {}, Vec3f(3, 0, 4), 1.0f / 25},
      {1, {1, 4, 0}, {}, Vec3f(3, 0, 4), 0},           // beyond the max distance
      {1, {1, 10, 6}, {}, Vec3f(3, 0, 4), 0},          // inside the min distance
      {2, {1, 10, 0}, {1, 5, 0}, Vec3f(3, 7, 4), 1.0f / (6 * (std::sqrt(74.0f) + 1))},
      {2, {1, 10, 0}, {1, 2, 0}, Vec3f(3, 7, 4), 0},   // outside the tube
      // Straight up the element's Y axis: angle 0.
      {3, {0, 10, 0}, {1, 1, 0}, Vec3f(0, 2, 0), 1.0f},
      // On the XZ plane: angle pi/2, t = (pi/2) / (1 + 1e-6) with the cone's own power 1.
      {3, {0, 10, 0}, {1, 2, 0}, Vec3f(2, 0, 0), 1.0f / (1 + pi2 / (2 + 1e-6f))},
      {3, {0, 10, 0}, {1, 1, 0}, Vec3f(2, 0, 0), 0},   // outside the cone's angle
  };
  for (const Case &c : cases) {
    uqfx::ForceElement e;
    e.falloffKind = c.kind;
    for (int i = 0; i < 3; ++i) e.falloffCommon[i] = c.common[i], e.falloffShape[i] = c.shape[i];
    ForceFieldParams p = Load({e});
    EXPECT_NEAR(p.elements[0].Falloff(c.offset), c.expect, 1e-5f) << c.kind << " " << c.offset.x;
    // The wind is scaled by the falloff at the instance's place relative to the element.
    ForceFieldState s;
    p.StepLocal(s, c.offset, 1, 1, 1);
    EXPECT_NEAR(s.velocities[0].y, c.expect, 1e-5f);
  }
}

TEST(ForceField, LegacyBlocksAndMalformedRecords) {
  // Older versions: no power, position, rotation or falloff; the power is 1.
  uqfx::ForceElement wind;
  ForceFieldParams p = Load({wind}, 1500);
  EXPECT_FLOAT_EQ(p.elements[0].power, 1.0f / 60);

  uqfx::Bytes legacy;
  legacy.I32(1).I32(16).F32(0).F32(-2).F32(0).F32(0);
  EffectBinaryReader reader(legacy.Data().data(), int64_t(legacy.Size()));
  ForceFieldParams q;
  ASSERT_TRUE(q.LoadLegacy(reader));
  EXPECT_EQ(reader.Remaining(), 0);
  EXPECT_TRUE(q.elements[3].enabled && q.elements[3].isGlobal);
  EXPECT_TRUE(q.localEnabled && q.globalEnabled);
  EXPECT_FLOAT_EQ(q.elements[3].gravity.y, -2);
  // Shorter data than the four floats reads zeros beyond it; longer data is skipped whole.
  for (int32_t size : {0, 8, 40}) {
    uqfx::Bytes b;
    b.I32(2).I32(size);
    for (int32_t i = 0; i < size / 4; ++i) b.F32(float(i + 1));
    EffectBinaryReader r(b.Data().data(), int64_t(b.Size()));
    ForceFieldParams a;
    ASSERT_TRUE(a.LoadLegacy(r)) << size;
    EXPECT_EQ(r.Remaining(), 0);
    EXPECT_FLOAT_EQ(a.elements[3].power, size >= 4 ? 1.0f : 0.0f);
    EXPECT_FLOAT_EQ(a.elements[3].maxRange, size >= 16 ? 4.0f : 0.0f);
  }
  uqfx::Bytes cut;
  cut.I32(1).I32(64).F32(1);
  EffectBinaryReader r(cut.Data().data(), int64_t(cut.Size()));
  ForceFieldParams c;
  EXPECT_FALSE(c.LoadLegacy(r));

  // A count past the four slots, and every truncation of a full block, fail without leaking.
  uqfx::Bytes five;
  uqfx::WriteForceFieldBlock(five, std::vector<uqfx::ForceElement>(5), 1710);
  EffectBinaryReader r5(five.Data().data(), int64_t(five.Size()));
  ForceFieldParams f;
  EXPECT_FALSE(f.Load(r5, 1710));
  uqfx::ForceElement turbulence;
  turbulence.kind = 1;
  turbulence.data = {1u, 3u, Bits(1.0f), 2u};
  turbulence.falloffKind = 3;
  uqfx::Bytes whole;
  uqfx::WriteForceFieldBlock(whole, {turbulence, wind}, 1710);
  const long long before = fxtest::LiveAllocations();
  for (size_t n = 0; n < whole.Size(); ++n) {
    {
      EffectBinaryReader rn(whole.Data().data(), int64_t(n));
      ForceFieldParams g;
      EXPECT_FALSE(g.Load(rn, 1710)) << n;
    }
    EXPECT_EQ(fxtest::LiveAllocations(), before) << n;
  }
}
