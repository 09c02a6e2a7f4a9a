// Curve files written from the format and read back; the control polygon's length against a
// long-double sum; short data refused.

#include <gtest/gtest.h>

#include <cmath>

#include "EffectTestSupport.h"
#include "PyCurve.h"

using namespace Pyrelith;

namespace {

// The polygon has a 3-4-5 step and then 12 along z, so its length is 5 + 12 = 17; the weights 1, 2
// and 0.5 do not enter into it.
TEST(Curve, ReadsWhatWasWrittenAndMeasuresThePolygon) {
  uqfx::CurveFile file;
  file.header = 0xDEADBEEF;
  file.points = {{0, 0, 0, 1}, {3, 4, 0, 2}, {3, 4, 12, 0.5}};
  file.knots = {0, 0, 0, 0.5, 1, 1, 1};
  file.degree = 2;
  file.reserved[0] = 7, file.reserved[1] = -8, file.reserved[2] = 9;
  const std::vector<uint8_t> bytes = uqfx::WriteCurve(file);
  // Seven 32-bit words make up the fixed 28 bytes, a point is four doubles and a knot is one: 28 +
  // 96 + 56 = 180.
  ASSERT_EQ(bytes.size(), 28u + 32 * 3 + 8 * 7);
  CurveLoader loader;
  CountedPtr<Curve> c = loader.LoadFromData(bytes.data(), int32_t(bytes.size()));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->controlPointCount, 3);
  ASSERT_EQ(c->controlPoints.size(), 3u);
  EXPECT_EQ(c->controlPoints[1].weight, 2);
  EXPECT_EQ(c->controlPoints[2].z, 12);
  EXPECT_EQ(c->knots, file.knots);
  EXPECT_EQ(c->degree, 2);
  EXPECT_EQ(c->reserved2, -8);
  EXPECT_FLOAT_EQ(c->length, 17.0f);
  // Random polygons against a long-double sum of float segments.
  uint32_t seed = 99;
  // The shift leaves 23 bits, so the int is not negative and the result lies in [-100, 99.99]. The
  // seed is fixed and the braced list below evaluates its three calls left to right, so each run
  // sees the same points.
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return double(int(seed >> 9) % 20000 - 10000) / 100.0;
  };
  for (int n = 0; n < 20; ++n) {
    uqfx::CurveFile random;
    long double expected = 0;
    for (int i = 0; i < 2 + n; ++i) {
      random.points.push_back({next(), next(), next(), 1});
      if (i > 0) {
        const auto &a = random.points[size_t(i - 1)], &b = random.points[size_t(i)];
        // Narrowing before the subtraction puts the rounding of the coordinates to float into the
        // reference too.
        const long double dx = float(b.x) - float(a.x), dy = float(b.y) - float(a.y), dz = float(b.z) - float(a.z);
        expected += std::sqrt(dx * dx + dy * dy + dz * dz);
      }
    }
    const std::vector<uint8_t> r = uqfx::WriteCurve(random);
    CountedPtr<Curve> rc = loader.LoadFromData(r.data(), int32_t(r.size()));
    ASSERT_TRUE(rc);
    EXPECT_NEAR(rc->length, double(expected), double(expected) * 1e-5);
  }
}

// A single point has no segment, hence length 0. A count of 0 or below must take up no bytes,
// which the degree shows: it reads back right only if nothing was skipped for missing elements.
TEST(Curve, EmptyAndNegativeCountsCarryNoElements) {
  uqfx::CurveFile one;
  one.points = {{5, 5, 5, 1}};
  std::vector<uint8_t> bytes = uqfx::WriteCurve(one);
  CurveLoader loader;
  CountedPtr<Curve> c = loader.LoadFromData(bytes.data(), int32_t(bytes.size()));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->length, 0.0f);
  uqfx::CurveFile none;
  none.knots = {1, 2};
  none.degree = 5;
  bytes = uqfx::WriteCurve(none);
  EXPECT_EQ(bytes[8], 2);  // the knot count directly after a point count of 0
  c = loader.LoadFromData(bytes.data(), int32_t(bytes.size()));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->knots.size(), 2u);
  EXPECT_EQ(c->degree, 5);
  uqfx::CurveFile negative;
  negative.pointCountOverride = -3;
  negative.knotCountOverride = -1;
  negative.degree = 4;
  bytes = uqfx::WriteCurve(negative);
  c = loader.LoadFromData(bytes.data(), int32_t(bytes.size()));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->controlPointCount, -3);
  EXPECT_TRUE(c->controlPoints.empty());
  EXPECT_EQ(c->degree, 4);
}

// Tries each prefix of the 108 bytes (28 + 2 x 32 + 2 x 8), so the cut falls inside fields as well
// as between them. Equal allocation counts show that a refused load gives back what it took.
TEST(Curve, DataShorterThanItsCountsIsRefusedWithNothingLeft) {
  uqfx::CurveFile file;
  file.points = {{0, 0, 0, 1}, {1, 1, 1, 1}};
  file.knots = {0, 1};
  const std::vector<uint8_t> bytes = uqfx::WriteCurve(file);
  CurveLoader loader;
  const long long before = fxtest::LiveAllocations();
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(loader.LoadFromData(bytes.data(), int32_t(cut))) << cut;
  }
  EXPECT_EQ(fxtest::LiveAllocations(), before);
  uqfx::CurveFile huge = file;
  // This count asks for 32 x 0x7FFFFFFF bytes, more than 32-bit arithmetic can hold. The new
  // baseline comes after h is built, since h is still held at the check.
  huge.pointCountOverride = 0x7FFFFFFF;
  const std::vector<uint8_t> h = uqfx::WriteCurve(huge);
  const long long beforeHuge = fxtest::LiveAllocations();
  EXPECT_FALSE(loader.LoadFromData(h.data(), int32_t(h.size())));
  EXPECT_EQ(fxtest::LiveAllocations(), beforeHuge);
}

TEST(Curve, LoadsFromAPathAndStaysWhileAnEffectHoldsIt) {
  uqfx::CurveFile file;
  file.points = {{0, 0, 0, 1}, {0, 2, 0, 1}};
  // Has to come before the fixture is written, because the fixture's path is relative.
  const testscratch::ScratchCwd scratch("effect_curves");
  const std::u16string path = fxtest::WriteFixture("curves/two.crv", uqfx::WriteCurve(file));
  CountedPtr<Setting> s = Setting::Create();
  s->SetCurveLoader(CountedPtr<CurveLoader>(new CurveLoader()));
  ResourceManager &rm = *s->GetResourceManager();
  CountedPtr<Curve> held = rm.LoadCurve(path.c_str());
  ASSERT_TRUE(held);
  EXPECT_FLOAT_EQ(held->length, 2.0f);
  EXPECT_FALSE(rm.LoadCurve(u"curves/missing.crv"));
  rm.UnloadCurve(held);
  EXPECT_EQ(held->GetRefCount(), 1);  // the cache let go; the holder keeps it
  EXPECT_FLOAT_EQ(held->length, 2.0f);
}

}  // namespace
