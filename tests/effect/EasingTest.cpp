// Easing curves against their closed forms, eased values drawn and evaluated against references
// written here, gradients, and every rotation kind against rotation matrices built from the
// definitions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "EffectTestSupport.h"
#include "PyEasing.h"

using namespace Pyrelith;

namespace {

// Four parabolas that meet at height 1 where u is 4/11, 8/11 and 10/11, and end at 1. The later
// ones have their low points at u = 6/11, 9/11 and 21/22, each shallower than the last: 1 -
// 8/30.25 is about 0.736, then 0.934 and 0.983.
double Bounce(double u) {
  if (u < 4.0 / 11) return (u * 11 / 4) * (u * 11 / 4);
  if (u < 8.0 / 11) return 8 * ((u - 6.0 / 11) * (u - 6.0 / 11) - 1.0 / 30.25) + 1;
  if (u < 10.0 / 11) return 8 * ((u - 9.0 / 11) * (u - 9.0 / 11) - 1.0 / 121) + 1;
  return 8 * ((u - 21.0 / 22) * (u - 21.0 / 22) - 1.0 / 484) + 1;
}

// The tens digit of the kind picks the family and the last digit the form: 0 eases in, 1 out, 2
// both. An out form is the in form mirrored, 1 - f(1 - x), and a both form joins two half-size
// copies at x = 0.5. Kinds outside the table give 0, which callers see as a value that stays at
// its start.
double Closed(int kind, double x) {
  const double a = 1 - x;
  // With p = 2, x = 0.25 gives 0.5^2 / 2 = 0.125 and x = 0.75 gives 1 - 0.125 = 0.875.
  auto inOut = [&](double p) { return x <= 0.5 ? std::pow(2 * x, p) / 2 : 1 - std::pow(2 * a, p) / 2; };
  // Negative for c between 0 and 9/14, and 1 at c = 1; this is the dip that leaves the range [0,
  // 1].
  auto back = [](double c) { return 2.8 * c * c * c - 1.8 * c * c; };
  switch (kind) {
    case 1: return x;
    case 10: return x * x;
    case 11: return 1 - a * a;
    case 12: return inOut(2);
    case 20: return x * x * x;
    case 21: return 1 - a * a * a;
    case 22: return inOut(3);
    case 30: return std::pow(x, 4);
    case 31: return 1 - std::pow(a, 4);
    case 32: return inOut(4);
    case 40: return std::pow(x, 5);
    case 41: return 1 - std::pow(a, 5);
    case 42: return inOut(5);
    case 50: return back(x);
    case 51: return 1 - back(a);
    case 52: return x <= 0.5 ? back(2 * x) / 2 : 1 - back(2 * a) / 2;
    case 60: return 1 - Bounce(a);
    case 61: return Bounce(x);
    case 62: return x <= 0.5 ? (1 - Bounce(1 - 2 * x)) / 2 : Bounce((x - 0.5) * 2) / 2 + 0.5;
    default: return 0;
  }
}

TEST(Easing, CurvesMatchTheirClosedForms) {
  // The last four, 2, 13, 63 and -1, are not in the table and must evaluate to 0.
  const int kinds[] = {1, 10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52, 60, 61, 62, 2, 13, 63, -1};
  for (int kind : kinds) {
    for (int i = 0; i <= 64; ++i) {
      // Steps of 1/64 are exact in single precision, so both sides are given the same x.
      const float x = float(i) / 64;
      EXPECT_NEAR(EvaluateEasingCurve(kind, x, 0, 0, 0), Closed(kind, x), 2e-6) << kind << " at " << x;
    }
  }
  // Kind 0 is the cubic a x^3 + b x^2 + c x without a constant term; here 0.25 - 0.75 + 2 = 1.5.
  // The other kinds ignore the three coefficients.
  EXPECT_NEAR(EvaluateEasingCurve(0, 0.5f, 2, -3, 4), 2 * 0.125 - 3 * 0.25 + 4 * 0.5, 1e-6);
  EXPECT_EQ(EvaluateEasingCurve(61, 0, 0, 0, 0), 0.0f);
  EXPECT_NEAR(EvaluateEasingCurve(61, 1, 0, 0, 0), 1.0f, 1e-6);
  // At 0.5 the second parabola applies. Its centre 6/11 is subtracted as 4/11 and then 2/11, and
  // the comparison is exact, so a change in the order of the float operations can fail here even
  // when the curve is still right to 1e-6. The result is about 0.752.
  const float v = 0.5f - 0.36363637f - 0.18181819f;
  EXPECT_EQ(EvaluateEasingCurve(61, 0.5f, 0, 0, 0), (v * v - 0.033057854f) * 8.0f + 1.0f);
  EXPECT_EQ(EvaluateEasingCurve(12, 0.5f, 0, 0, 0), 0.5f);
}

// Writes e in the layout that version, refs and ext select and loads it with the same three
// values; a mismatch between them would shift the fields. The load is checked with EXPECT because
// a gtest ASSERT cannot be used in a function that returns a value.
template <class EASING> EASING LoadEasing(const uqfx::Easing &e, int components, int32_t version, int32_t refs, int32_t ext) {
  uqfx::Bytes b;
  uqfx::WriteEasing(b, e, components, version, refs, ext);
  EASING easing(refs, ext);
  EXPECT_TRUE(easing.Load(b.Data().data(), int32_t(b.Size()), version));
  return easing;
}

TEST(Easing, FloatValuesAreDrawnFromTheirRangesAndEased) {
  uqfx::Easing e;
  // The first number of a range is its maximum and the second its minimum, so the start is drawn
  // from [0, 10] and the end from [20, 30].
  e.startFirst[0] = 10, e.startSecond[0] = 0, e.endFirst[0] = 30, e.endSecond[0] = 20;
  e.kind = 10;
  const ParameterEasingFloat easing = LoadEasing<ParameterEasingFloat>(e, 1, 1710, 14, 1600);
  EXPECT_EQ(easing.kind, 10);
  EXPECT_EQ(easing.randomCount, 1);
  RandObject random, ref;
  random.SetSeed(11), ref.SetSeed(11);
  EasingValues<float> values;
  easing.Init(values, EquationContext(), random);
  // The twin generator has the same seed, so equality holds only if Init draws once for the start
  // and then once for the end, in that order.
  const float start = ref.RandomRange(0, 10), end = ref.RandomRange(20, 30);
  EXPECT_EQ(values.start, start);
  EXPECT_EQ(values.end, end);
  for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) EXPECT_NEAR(easing.GetValue(values, t), start + (end - start) * t * t, 1e-4);
  // Older data: no kind, the three coefficients.
  uqfx::Easing old = e;
  // With a = 1 alone the cubic is t^3, so halfway gives 0.125 of the distance. The version 13 data
  // leaves kind at 0, which selects the coefficients.
  old.a = 1, old.b = 0, old.c = 0;
  const ParameterEasingFloat legacy = LoadEasing<ParameterEasingFloat>(old, 1, 13, 14, 1600);
  EXPECT_EQ(legacy.kind, 0);
  EXPECT_EQ(legacy.coefficientA, 1.0f);
  EXPECT_NEAR(legacy.GetValue(values, 0.5f), start + (end - start) * 0.125f, 1e-4);
  // A kind outside the table keeps the value at start.
  uqfx::Easing odd = e;
  odd.kind = 99;
  EXPECT_EQ(LoadEasing<ParameterEasingFloat>(odd, 1, 1710, 14, 1600).GetValue(values, 0.7f), start);
}

// The middle's ratio is its share of the path length: |10 - 0| / (10 + 10) = 0.5. The eased time
// is divided at that ratio, so the value reaches the middle exactly there.
TEST(Easing, ThreePointEasingPassesItsMiddle) {
  uqfx::Easing e;
  e.hasMiddle = true;
  e.kind = 1;
  e.middleFirst[0] = e.middleSecond[0] = 10;  // 0 -> 10 -> 0
  const ParameterEasingFloat easing = LoadEasing<ParameterEasingFloat>(e, 1, 1710, 14, 1600);
  ASSERT_TRUE(easing.hasMiddle);
  RandObject random;
  EasingValues<float> values;
  easing.Init(values, EquationContext(), random);
  EXPECT_EQ(values.middleRatio, 0.5f);
  EXPECT_NEAR(easing.GetValue(values, 0.5f), 10, 1e-5);
  EXPECT_NEAR(easing.GetValue(values, 0.0f), 0, 1e-5);
  EXPECT_NEAR(easing.GetValue(values, 1.0f), 0, 1e-5);
  // The spline of the three points: c1 = (y0 - 2 y1 + y2) x 3 / 4, segment 0 = b0 u + d0 u^3.
  const double c1 = (0 - 20 + 0) * 3.0 / 4, d0 = c1 / 3, b0 = 10 - 0 - d0;
  for (double u : {0.1, 0.3, 0.7}) EXPECT_NEAR(easing.GetValue(values, float(u / 2)), b0 * u + d0 * u * u * u, 1e-4);
  // A middle at the start: the ratio is 0 and eased values of 0 or less give the start, not a NaN.
  values = {5, 5, 9, 0};
  EXPECT_EQ(easing.GetValue(values, 0.0f), 5.0f);
  uqfx::Easing back = e;
  // At 0.2 the curve gives 0.0224 - 0.072 = -0.0496, and dividing that by the ratio 0 would be
  // infinite.
  back.kind = 50;  // EaseInBack dips below 0
  const ParameterEasingFloat dipping = LoadEasing<ParameterEasingFloat>(back, 1, 1710, 14, 1600);
  EXPECT_TRUE(std::isfinite(dipping.GetValue(values, 0.2f)));
  // Here the second segment has no width: the curve gives 1.0496 at 0.8, and 0.0496 / (1 - 1)
  // would be infinite.
  values = {5, 9, 9, 1};  // a middle at the end, eased past 1
  uqfx::Easing over = e;
  over.kind = 51;
  EXPECT_TRUE(std::isfinite(LoadEasing<ParameterEasingFloat>(over, 1, 1710, 14, 1600).GetValue(values, 0.8f)));
}

// The three-point spline's cubic terms are c1 / 3 and -c1 / 3 (a division, not a product with 1/3), in
// single precision as the evaluation steps give them; c1 = 5 here, where the two forms differ.
TEST(Easing, TheThreePointSplineTakesAThirdOfC1ByDivision) {
  // Reference in single precision for one component. It maps t to e in [0, 2], where the whole
  // part picks the segment and the fraction u runs along it; e = 2 lands on y2 itself. The order
  // and grouping of the operations matter, because the result is compared for equality.
  auto part = [](float y0, float y1, float y2, float t) {
    const float L1 = std::fabs(y1 - y0), L2 = std::fabs(y2 - y1);
    // When the three points nearly coincide there is no length to divide by, and the ratio becomes
    // 0.
    const float m = L1 + L2 > 1e-6f ? L1 / (L1 + L2) : 0.0f;
    const float e = t > m ? (t - m) / (1 - m) + 1 : t / m;
    const float c1 = ((y0 - (y1 + y1) + y2) * 3) * 0.25f;
    const float d0 = c1 / 3, d1 = -c1 / 3;
    // Each linear term is what remains after the higher ones, so that u = 1 lands on the next
    // point: d0 + b0 = y1 - y0 and d1 + c1 + b1 = y2 - y1.
    const float b0 = y1 - y0 - d0, b1 = y2 - y1 - c1 - d1;
    const float h = std::min(std::max(e, 0.0f), 2.0f);
    const int i = std::min(int(std::floor(h)), 2);
    const float u = h - float(i);
    return i == 0 ? ((d0 * u) * u + b0) * u + y0 : i == 1 ? ((d1 * u + c1) * u + b1) * u + y1 : y2;
  };
  const float third = 20.0f / 3;
  const struct {
    float y0, y1, y2, t;
  } cases[] = {{third, 0, 0, 0.625f}, {0, 0, third, 0.015625f}};
  // The first case has ratio 1 and stays in segment 0 with u = 0.625, which exercises d0. The
  // second has ratio 0, so e = 1.015625 falls in segment 1 and exercises d1.
  for (const auto &c : cases) {
    uqfx::Easing e;
    e.hasMiddle = true;
    // Equal ends make the range a single value, so the number drawn for it has no effect.
    e.startFirst[0] = e.startSecond[0] = c.y0;
    e.middleFirst[0] = e.middleSecond[0] = c.y1;
    e.endFirst[0] = e.endSecond[0] = c.y2;
    const ParameterEasingFloat easing = LoadEasing<ParameterEasingFloat>(e, 1, 1710, 14, 1600);
    RandObject random;
    EasingValues<float> values;
    easing.Init(values, EquationContext(), random);
    EXPECT_EQ(easing.GetValue(values, c.t), part(c.y0, c.y1, c.y2, c.t)) << c.y0 << " " << c.t;
  }
}

// The highest channel sets how many numbers are drawn, 3 + 1 = 4, and each component then picks
// its own by channel. Numbers 1 and 2 go unused here but still advance the generator, so the end's
// four follow the start's four.
TEST(Easing, VectorValuesDrawByChannelAndEasePerComponent) {
  uqfx::Easing e;
  for (int c = 0; c < 3; ++c) {
    e.startFirst[c] = float(c + 1), e.startSecond[c] = float(-c - 1);
    e.endFirst[c] = 10.0f * float(c + 1), e.endSecond[c] = 5.0f * float(c + 1);
  }
  e.channels[0] = 0, e.channels[1] = 0, e.channels[2] = 3;  // x and y share a number; 4 drawn per range
  e.individual = true;
  e.individualKinds[0] = 1, e.individualKinds[1] = 10, e.individualKinds[2] = 11;
  const ParameterEasingSIMDVec3 easing = LoadEasing<ParameterEasingSIMDVec3>(e, 3, 1710, 14, 1600);
  EXPECT_EQ(easing.randomCount, 4);
  RandObject random, ref;
  random.SetSeed(21), ref.SetSeed(21);
  EasingValues<Vec3f> values;
  easing.Init(values, EquationContext(), random);
  float r[4];
  for (float &x : r) x = ref.RandomUnit();
  // A value is minimum + r x (maximum - minimum): x spans [-1, 1], y spans [-2, 2] and z spans
  // [-3, 3]. Since x and y share r[0], y is twice x.
  EXPECT_EQ(values.start.x, -1 + r[0] * 2);
  EXPECT_EQ(values.start.y, -2 + r[0] * 4);
  EXPECT_EQ(values.start.z, -3 + r[3] * 6);
  for (float &x : r) x = ref.RandomUnit();
  EXPECT_EQ(values.end.z, 15 + r[3] * 15);
  const Vec3f v = easing.GetValue(values, 0.5f);
  // The three kinds at t = 0.5 give 0.5 for linear, 0.25 for t^2 and 0.75 for 1 - (1 - t)^2.
  EXPECT_NEAR(v.x, values.start.x + (values.end.x - values.start.x) * 0.5, 1e-4);
  EXPECT_NEAR(v.y, values.start.y + (values.end.y - values.start.y) * 0.25, 1e-4);
  EXPECT_NEAR(v.z, values.start.z + (values.end.z - values.start.z) * 0.75, 1e-4);
  EXPECT_EQ(v.w, 1.0f);
  // A three-point vector easing whose start equals its middle keeps the start over the first segment.
  uqfx::Easing flat;
  flat.hasMiddle = true;
  for (int c = 0; c < 3; ++c) flat.endFirst[c] = flat.endSecond[c] = 4;
  const ParameterEasingSIMDVec3 f = LoadEasing<ParameterEasingSIMDVec3>(flat, 3, 1710, 14, 1600);
  EasingValues<Vec3f> fv;
  f.Init(fv, EquationContext(), random);
  // Start and middle are both 0, so the first segment has no length. Time 0 is not above the ratio
  // 0, and plain division would be 0 / 0.
  EXPECT_EQ(fv.middleRatio, 0.0f);
  const Vec3f atStart = f.GetValue(fv, 0.0f);
  EXPECT_EQ(atStart.x, 0.0f);
}

TEST(Easing, ShortDataKeepsTheFieldsItDoesNotReach) {
  uqfx::Easing e;
  e.startFirst[0] = 3;
  uqfx::Bytes b;
  uqfx::WriteEasing(b, e, 1, 1710, 14, 1600);
  ParameterEasingFloat easing(14, 1600);
  easing.coefficientA = 77;
  EXPECT_FALSE(easing.Load(b.Data().data(), 12, 1710));  // fewer than the 16 reference bytes
  EXPECT_EQ(easing.startReferences.first, -1);
  EXPECT_EQ(easing.startRange.first, 0.0f);
  // 24 bytes hold the references and the 8 bytes of the start range, so that range is filled in
  // while kind keeps the 0 it was constructed with.
  EXPECT_FALSE(easing.Load(b.Data().data(), 24, 1710));
  EXPECT_EQ(easing.startRange.first, 3.0f);
  EXPECT_EQ(easing.kind, 0);
  // Cut before the channel word (references 16, ranges 16, middle flag 4, kind 4): no count of random
  // numbers was read, and one is still drawn for each end rather than none.
  ParameterEasingFloat cut(14, 1600);
  EXPECT_FALSE(cut.Load(b.Data().data(), 40, 1710));
  EXPECT_EQ(cut.kind, 1);
  RandObject random, ref;
  random.SetSeed(8), ref.SetSeed(8);
  EasingValues<float> values;
  cut.Init(values, EquationContext(), random);
  const float r0 = ref.RandomUnit();
  EXPECT_EQ(values.start, 0 + r0 * 3);
  // The comma expression draws once more from the twin before reading its seed, so equality means
  // Init drew exactly two numbers.
  EXPECT_EQ(random.GetSeed(), (ref.RandomUnit(), ref.GetSeed()));
}

// A colour key is position, red, green, blue, intensity, and an alpha key is position, alpha.
// Between two keys the intensity is interpolated like the channels; before the first key the first
// applies. GetColor multiplies the colour, but not the alpha, by the intensity.
TEST(Gradient, SamplesKeysInterpolatesAndRefusesTooManyKeys) {
  uqfx::GradientKeys g;
  g.colors = {{0.25f, 1, 0, 0, 2}, {0.75f, 0, 1, 0, 1}};
  g.alphas = {{0.5f, 0.2f}};
  uqfx::Bytes b;
  uqfx::WriteGradient(b, g);
  EffectBinaryReader reader(b.Data().data(), int64_t(b.Size()));
  Gradient gradient;
  ASSERT_TRUE(gradient.Load(reader));
  EXPECT_EQ(reader.Remaining(), 0);
  Gradient::ColorIntensity c = gradient.SampleColorIntensity(0.0f);
  EXPECT_EQ(c.r, 1.0f);
  EXPECT_EQ(c.intensity, 2.0f);
  c = gradient.SampleColorIntensity(0.5f);
  EXPECT_FLOAT_EQ(c.r, 0.5f);
  EXPECT_FLOAT_EQ(c.g, 0.5f);
  EXPECT_FLOAT_EQ(c.intensity, 1.5f);
  c = gradient.SampleColorIntensity(0.75f);
  EXPECT_EQ(c.g, 1.0f);
  // (0.375 - 0.25) / 0.5 = 0.25, so red is 0.75, green 0.25 and the intensity 2 - 0.25 = 1.75.
  const Gradient::Color color = gradient.GetColor(0.375f);  // t = 0.25 between the keys
  EXPECT_FLOAT_EQ(color.r, 0.75f * 1.75f);
  EXPECT_FLOAT_EQ(color.g, 0.25f * 1.75f);
  EXPECT_FLOAT_EQ(color.a, 0.2f);  // a single alpha key everywhere
  Gradient empty;
  // With no keys the result is opaque white rather than black.
  EXPECT_EQ(empty.GetColor(0.3f).a, 1.0f);
  EXPECT_EQ(empty.GetColor(0.3f).r, 1.0f);
  // Keys out of order give finite values inside the keys' span or 1, never a read past the keys.
  Gradient unordered;
  // The keys are set directly, without Load, so that sampling itself is tested on an order it has
  // to survive.
  unordered.colorCount = 5;
  const float positions[5] = {0, 0.5f, 0.2f, 0.1f, 0.9f};
  for (int i = 0; i < 5; ++i) unordered.colorKeys[i] = {positions[i], 0.25f, 0.25f, 0.25f, 1};
  for (int i = 0; i <= 20; ++i) {
    const float r = unordered.SampleColorIntensity(float(i) / 20).r;
    EXPECT_TRUE(std::fabs(r - 0.25f) < 1e-6f || r == 1.0f) << r;
  }
  // The first key's position above the last's: below the first key's position the first key is taken
  // (the test against the last key's position comes only after it), at or above it the last.
  Gradient reversed;
  reversed.colorCount = 2;
  reversed.colorKeys[0] = {0.8f, 0.1f, 0.1f, 0.1f, 1};
  reversed.colorKeys[1] = {0.2f, 0.9f, 0.9f, 0.9f, 1};
  EXPECT_EQ(reversed.SampleColorIntensity(0.5f).r, 0.1f);
  EXPECT_EQ(reversed.SampleColorIntensity(0.1f).r, 0.1f);
  EXPECT_EQ(reversed.SampleColorIntensity(0.8f).r, 0.9f);
  uqfx::GradientKeys many;
  // Nine colour keys are more than a gradient takes. The count must stay 0 after the refusal,
  // because sampling relies on it.
  many.colors.assign(9, {0, 1, 1, 1, 1});
  uqfx::Bytes m;
  uqfx::WriteGradient(m, many);
  EffectBinaryReader r2(m.Data().data(), int64_t(m.Size()));
  Gradient refused;
  EXPECT_FALSE(refused.Load(r2));
  EXPECT_EQ(refused.colorCount, 0);
  // A negative count fails the reader too (sampling would read before the keys).
  for (const bool alphas : {false, true}) {
    uqfx::Bytes negative;
    // A valid colour count of 0 moves the -1 into the place of the alpha count, so both counts are
    // tried.
    if (alphas) negative.I32(0);
    negative.I32(-1).I32(0);
    EffectBinaryReader r3(negative.Data().data(), int64_t(negative.Size()));
    Gradient none;
    EXPECT_FALSE(none.Load(r3)) << alphas;
    EXPECT_EQ(none.colorCount, 0);
    EXPECT_EQ(none.alphaCount, 0);
  }
}

// ---- Rotation ---------------------------------------------------------------------------------------------

using LD = long double;
struct M3 {
  LD m[3][3];
};
M3 Mul(const M3 &a, const M3 &b) {
  // The zero initialisation is needed because the loops add into r.
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}
// Plain row-vector rotations about one axis.
M3 Rx(LD a) { return {{{1, 0, 0}, {0, std::cos(a), std::sin(a)}, {0, -std::sin(a), std::cos(a)}}}; }
M3 Ry(LD a) { return {{{std::cos(a), 0, -std::sin(a)}, {0, 1, 0}, {std::sin(a), 0, std::cos(a)}}}; }
M3 Rz(LD a) { return {{{std::cos(a), std::sin(a), 0}, {-std::sin(a), std::cos(a), 0}, {0, 0, 1}}}; }
// Vectors are rows and multiply from the left, so the leftmost factor acts first: the turn about
// z, then x, then y.
M3 ZXY(LD x, LD y, LD z) { return Mul(Mul(Rz(z), Rx(x)), Ry(y)); }

// Affine3f keeps the transpose of the plain matrix: its X, Y and Z hold columns 0, 1 and 2, which
// is why c is the second index of plain. The w of each must be exactly 0, meaning no translation.
void ExpectRotation(const Affine3f &a, const M3 &plain, double tolerance) {
  const Vec3f *rows[3] = {&a.X, &a.Y, &a.Z};
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(rows[c]->x, double(plain.m[0][c]), tolerance);
    EXPECT_NEAR(rows[c]->y, double(plain.m[1][c]), tolerance);
    EXPECT_NEAR(rows[c]->z, double(plain.m[2][c]), tolerance);
    EXPECT_EQ(rows[c]->w, 0.0f);
  }
}

// Nothing may remain after the load, which ties the bytes the loader consumes to the layout the
// writer uses for that version.
RotationParams LoadRotation(const uqfx::Rotation &r, int32_t version) {
  uqfx::Bytes b;
  uqfx::WriteRotation(b, r, version);
  EffectBinaryReader reader(b.Data().data(), int64_t(b.Size()));
  RotationParams p;
  p.Load(reader, version);
  EXPECT_FALSE(reader.Failed());
  EXPECT_EQ(reader.Remaining(), 0);
  return p;
}

TEST(Rotation, FixedAndMotionKindsBuildTheirZxyRotations) {
  RandObject random;
  const EquationContext context;
  const UnitConversion units;
  RotationFrame frame;
  // These frames give the life ratio 12 / 48 = 0.25 used by the eased case; the motion case uses
  // the 12 itself.
  frame.livingTime = 12, frame.lifeTime = 48;
  for (int32_t version : {13, 14, 1710}) {
    uqfx::Rotation fixed;
    fixed.kind = 0;
    fixed.angles[0] = 0.3f, fixed.angles[1] = -0.8f, fixed.angles[2] = 1.2f;
    RotationParams p = LoadRotation(fixed, version);
    EXPECT_EQ(p.kind, ROTATION_FIXED);
    RotationInstanceState state;
    p.InitInstance(state, random, context, units);
    ExpectRotation(p.Calculate(state, random, context, frame, units), ZXY(0.3L, -0.8L, 1.2L), 2e-5);
  }
  uqfx::Rotation zero;
  zero.kind = 0;
  RotationParams none = LoadRotation(zero, 1710);
  // Fixed angles that are all zero load as no rotation at all, and the result must then match the
  // identity bit for bit.
  EXPECT_EQ(none.kind, ROTATION_NONE);
  RotationInstanceState state;
  const Affine3f id = none.Calculate(state, random, context, frame, units);
  EXPECT_EQ(std::memcmp(&id, &Affine3f::Identity, sizeof(id)), 0);
  // Position, velocity and acceleration: nine draws, then p + v T + a T^2 / 2 per angle.
  uqfx::Rotation pva;
  pva.kind = 1;
  // The first index is position, velocity or acceleration, the second is maximum (0) or minimum
  // (1), and the third is the angle.
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) pva.pva[k][0][c] = 0.01f * float(k + c + 1), pva.pva[k][1][c] = -0.02f * float(k + 1);
  RotationParams p = LoadRotation(pva, 1710);
  RandObject r1, r2;
  r1.SetSeed(4), r2.SetSeed(4);
  p.InitInstance(state, r1, context, units);
  float draws[9];
  // The order of the draws is part of what is tested: three positions, three velocities, then
  // three accelerations.
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) draws[k * 3 + c] = r2.RandomRange(pva.pva[k][1][c], pva.pva[k][0][c]);
  const LD T = 12;
  LD ang[3];
  for (int c = 0; c < 3; ++c) ang[c] = draws[c] + draws[3 + c] * T + draws[6 + c] * (T * T * 0.5L);
  ExpectRotation(p.Calculate(state, r1, context, frame, units), ZXY(ang[0], ang[1], ang[2]), 5e-5);
  // Easing of the angles over the life ratio 12 / 48.
  uqfx::Rotation eased;
  eased.kind = 2;
  eased.easing.kind = 1;
  // The ends are 0.4, 0.8 and 1.2 and the starts 0, so a quarter of the way gives 0.1, 0.2 and
  // 0.3.
  for (int c = 0; c < 3; ++c) eased.easing.endFirst[c] = eased.easing.endSecond[c] = 0.4f * float(c + 1);
  p = LoadRotation(eased, 1710);
  p.InitInstance(state, random, context, units);
  ExpectRotation(p.Calculate(state, random, context, frame, units), ZXY(0.1L, 0.2L, 0.3L), 2e-5);
  // A curve of angles plus its offsets.
  uqfx::Rotation curve;
  curve.kind = 5;
  for (int c = 0; c < 3; ++c) {
    // Frame 12 is halfway through the length of 24, so each angle is half of its second key: 0.25,
    // 0.5 and 0.75.
    curve.curve[size_t(c)].keys = {0, 0.5f * float(c + 1)};
    curve.curve[size_t(c)].length = 24, curve.curve[size_t(c)].frequency = 24;
  }
  p = LoadRotation(curve, 1710);
  p.InitInstance(state, random, context, units);
  ExpectRotation(p.Calculate(state, random, context, frame, units), ZXY(0.25L, 0.5L, 0.75L), 2e-5);
}

TEST(Rotation, AxisKindsTurnAboutTheirUnitAxis) {
  RandObject random;
  const EquationContext context;
  const UnitConversion units;
  RotationFrame frame;
  frame.livingTime = 10, frame.lifeTime = 20;
  uqfx::Rotation axis;
  axis.kind = 3;
  axis.axis[0][0] = axis.axis[1][0] = 0;  // a zero axis turns about (0, 1, 0)
  axis.axisPva[0][0] = axis.axisPva[0][1] = 0.5f;
  axis.axisPva[1][0] = axis.axisPva[1][1] = 0.01f;
  axis.axisPva[2][0] = axis.axisPva[2][1] = 0.002f;
  RotationParams p = LoadRotation(axis, 1710);
  RotationInstanceState state;
  p.InitInstance(state, random, context, units);
  EXPECT_NEAR(state.axis.y, 1.0, 1e-3);
  // With T = 10 this is 0.1 + 0.1 + 0.5 = 0.7 radians.
  const LD angle = 0.002L * 50 + (0.01L * 10 + 0.5L);
  // The axis is scaled by the square-root estimate, so the matrix is as close as that estimate.
  ExpectRotation(p.Calculate(state, random, context, frame, units), Ry(angle), 1e-3);
  // Calculate also leaves the angle in the state, where it is held to a tighter tolerance than the
  // matrix because it does not pass through the axis scaling.
  EXPECT_NEAR(state.angle, double(angle), 1e-6);
  // Both versions must give the same turn: the ease from 0 to 1 at life ratio 10 / 20 is 0.5
  // radians. The axis has length 2, so the result is right only if it is scaled to unit length.
  for (int32_t version : {1607, 1608}) {
    uqfx::Rotation easingAxis;
    easingAxis.kind = 4;
    easingAxis.axis[0][2] = easingAxis.axis[1][2] = 2;  // +z
    easingAxis.axisEasing.startFirst[0] = easingAxis.axisEasing.startSecond[0] = 0;
    easingAxis.axisEasing.endFirst[0] = easingAxis.axisEasing.endSecond[0] = 1;
    easingAxis.axisEasing.a = 0, easingAxis.axisEasing.b = 0, easingAxis.axisEasing.c = 1;  // linear in the old form
    p = LoadRotation(easingAxis, version);
    p.InitInstance(state, random, context, units);
    ExpectRotation(p.Calculate(state, random, context, frame, units), Rz(0.5L), 1e-3);
  }
}

TEST(Rotation, FaceViewerAndLeftHandedConversion) {
  RandObject random;
  const EquationContext context;
  const UnitConversion units;
  uqfx::Rotation face;
  face.kind = 6;
  RotationParams p = LoadRotation(face, 1710);
  RotationInstanceState state;
  // The particle's position comes from its parent, at z = 5, and the viewer stands at z = -5. The
  // frame stores only a pointer, so parent has to outlive the call to Calculate.
  const Affine3f parent = Affine3f::Translation(0, 0, 5);
  RotationFrame frame;
  frame.parentMatrix = &parent;
  frame.viewerPosition = Vec3f(0, 0, -5);
  frame.coordinateSystem = 0;
  // Left-handed: the look-at from the particle to the viewer has its z axis along -z, so the
  // rotation's third row maps z to -z.
  const Affine3f r = p.Calculate(state, random, context, frame, units);
  EXPECT_NEAR(r.Z.z, -1.0, 2e-3);
  EXPECT_NEAR(r.Y.y, 1.0, 2e-3);
  // x turns over together with z while y stays, a half turn about y, which keeps the matrix a
  // rotation and not a mirror image.
  EXPECT_NEAR(r.X.x, -1.0, 2e-3);
  uqfx::Rotation pva;
  pva.kind = 1;
  pva.pva[0][0][0] = 1, pva.pva[0][0][1] = 2, pva.pva[0][0][2] = 3;
  p = LoadRotation(pva, 1710);
  // Mirroring the z axis reverses turns about x and y and leaves turns about z alone, so only the
  // first two angles change sign. An axis is a direction, so there the z component changes
  // instead.
  p.ConvertToLeftHanded();
  EXPECT_EQ(p.pva.position.first.x, -1.0f);
  EXPECT_EQ(p.pva.position.first.y, -2.0f);
  EXPECT_EQ(p.pva.position.first.z, 3.0f);
  uqfx::Rotation axis;
  axis.kind = 3;
  axis.axis[0][2] = 5;
  p = LoadRotation(axis, 1710);
  p.ConvertToLeftHanded();
  EXPECT_EQ(p.axisPva.axis.first.z, -5.0f);
}

TEST(Rotation, CopiedPayloadsAreBoundedByTheirSize) {
  uqfx::Rotation fixed;
  fixed.kind = 0;
  fixed.reference = 3;
  fixed.angles[0] = 0.5f, fixed.angles[1] = 0.6f, fixed.angles[2] = 0.7f;
  fixed.sizeOverride = 8;  // reference and x only; the next block starts after 8 bytes
  uqfx::Bytes b;
  uqfx::WriteRotation(b, fixed, 1710);
  EffectBinaryReader reader(b.Data().data(), int64_t(b.Size()));
  RotationParams p;
  p.Load(reader, 1710);
  EXPECT_FALSE(reader.Failed());
  EXPECT_EQ(p.fixed.reference, 3);
  EXPECT_EQ(p.fixed.angles.x, 0.5f);
  EXPECT_EQ(p.fixed.angles.y, 0.0f);
  // The kind and the size word take 8 bytes and the declared payload 8 more, so the reader ends at
  // 16 and the y it did not reach stays 0.
  EXPECT_EQ(reader.Position(), 16);
  // A negative size, one beyond the data, and one that would overflow a 32-bit position when added
  // to it.
  for (int32_t size : {-4, 1000, 0x7FFFFFFF}) {
    fixed.sizeOverride = size;
    uqfx::Bytes bad;
    uqfx::WriteRotation(bad, fixed, 1710);
    EffectBinaryReader r(bad.Data().data(), int64_t(bad.Size()));
    RotationParams q;
    q.Load(r, 1710);
    EXPECT_TRUE(r.Failed()) << size;
  }
}

}  // namespace
