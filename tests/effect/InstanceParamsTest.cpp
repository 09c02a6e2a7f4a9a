// Translation, scaling and alpha-cutoff blocks against values derived by hand: blocks written here
// from the format and read back per version, motion by position, velocity and acceleration, paths
// along a curve resource (looping, stopping, of length 0), uniform scales and F-curve defaults, the
// four-point cutoff over a life, and blocks cut short.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "EffectTestSupport.h"
#include "PyInstanceParams.h"

using namespace Pyrelith;

namespace {

template <class BLOCK> void LoadBlock(BLOCK &block, const uqfx::Bytes &bytes, int32_t version, bool expectWhole = true) {
  EffectBinaryReader reader(bytes.Data().data(), int64_t(bytes.Size()));
  block.Load(reader, version);
  if (expectWhole) {
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(reader.Remaining(), 0);
  }
}

void Range3(uqfx::Bytes &b, float x, float y, float z) {  // first and second equal: no randomness
  b.F32(x).F32(y).F32(z).F32(x).F32(y).F32(z);
}

// A curve from its first key to its second over `span` frames (key step `span`), with a before-edge mode.
uqfx::FCurve Keyed(float first, float second, int32_t span, int32_t beforeMode) {
  uqfx::FCurve c;
  c.keys = {first, second};
  c.length = c.frequency = span;
  c.beforeMode = beforeMode;
  return c;
}

void ExpectVec(const Vec3f &v, float x, float y, float z, const char *what) {
  EXPECT_NEAR(v.x, x, 1e-4f) << what;
  EXPECT_NEAR(v.y, y, 1e-4f) << what;
  EXPECT_NEAR(v.z, z, 1e-4f) << what;
}

}  // namespace

TEST(InstanceParams, TranslationFixedAndMotion) {
  InstanceParamContext context;
  RandObject random;
  // Fixed, with the equation reference from version 14.
  for (int32_t version : {13, 14, 1710}) {
    uqfx::Bytes b;
    b.I32(0).I32(version >= 14 ? 16 : 12);
    if (version >= 14) b.I32(-1);
    b.F32(1).F32(2).F32(3);
    TranslationParams t;
    LoadBlock(t, b, version);
    TranslationState s;
    ExpectVec(t.InitState(s, random, context, 0, 100), 1, 2, 3, "fixed");
    ExpectVec(t.Step(s, context, 5, 100), 0, 0, 0, "fixed step");
  }
  // A version-13 fixed block at the origin is no translation at all.
  uqfx::Bytes zero;
  zero.I32(0).I32(12).F32(0).F32(0).F32(0);
  TranslationParams none;
  LoadBlock(none, zero, 13);
  EXPECT_EQ(none.kind, TRANSLATION_NONE);

  // Position (1, 2, 3), velocity (1, 0, 0), acceleration (0, 2, 0): (1 + t, 2 + t^2, 3).
  for (int32_t version : {13, 1710}) {
    uqfx::Bytes b;
    b.I32(1).I32(version >= 14 ? 96 : 72);
    if (version >= 14) {
      for (int i = 0; i < 6; ++i) b.I32(-1);
    }
    Range3(b, 1, 2, 3);
    Range3(b, 1, 0, 0);
    Range3(b, 0, 2, 0);
    TranslationParams t;
    LoadBlock(t, b, version);
    t.ApplyMagnification(2);  // lengths are magnified at load
    TranslationState s;
    ExpectVec(t.InitState(s, random, context, 0, 100), 2, 4, 6, "pva start");
    ExpectVec(t.Step(s, context, 2, 100), 4, 8, 0, "pva step");
    ExpectVec(t.Step(s, context, 3, 100), 2, 10, 0, "pva second step");
  }
  // A size word larger than the fields: the reader moves on by the size.
  uqfx::Bytes padded;
  padded.I32(0).I32(24).I32(-1).F32(1).F32(1).F32(1).I32(77).I32(88).I32(12345);
  TranslationParams t;
  EffectBinaryReader reader(padded.Data().data(), int64_t(padded.Size()));
  t.Load(reader, 1710);
  EXPECT_EQ(reader.ReadInt32(), 12345);
}

TEST(InstanceParams, TranslationAlongACurve) {
  // Degree 1 through (0, 0, 0) and (10, 0, 0): the point at u is (10 u, 0, 0).
  CountedPtr<Curve> curve(new Curve());
  curve->controlPoints = {{0, 0, 0, 1}, {10, 0, 0, 1}};
  curve->controlPointCount = 2;
  curve->knots = {0, 0, 1, 1};
  curve->degree = 1;
  curve->length = 10;
  for (float u : {0.0f, 0.25f, 0.5f, 1.0f}) ExpectVec(curve->PointAt(u, 1), 10 * u, 0, 0, "point");
  EXPECT_TRUE(std::isnan(Curve::BasisValue({0, 1}, 0, 1, 0.5)));  // too few knots for degree 1

  struct Case {
    int32_t loop;
    float scale, speed, time, expectX;
  };
  const Case cases[] = {
      {1, 1, 2, 2.5f, 5},     // u = 0.5
      {1, 1, 2, 10, 10},      // u = 2 stops at the end
      {0, 1, 2, 7.5f, 5},     // u = 1.5 wraps to 0.5
      {0, 2, 2, 5, 10},       // scale 2: u = 0.5 of a path twice as long
  };
  InstanceParamContext context;
  context.pathCurve = curve.Get();
  RandObject random;
  for (const Case &c : cases) {
    uqfx::Bytes b;
    b.I32(4).I32(0).F32(c.scale).F32(c.speed).I32(c.loop);
    TranslationParams t;
    LoadBlock(t, b, 1710);
    TranslationState s;
    t.InitState(s, random, context, 0, 100);
    t.Step(s, context, c.time, 100);
    EXPECT_NEAR(s.previous.x, c.expectX, 1e-3f) << c.loop << " " << c.time;
  }
  // No curve loaded, a path of length 0 or a scale of 0: the instance does not move.
  uqfx::Bytes b;
  b.I32(4).I32(0).F32(0).F32(1).I32(0);
  TranslationParams t;
  LoadBlock(t, b, 1710);
  TranslationState s;
  t.InitState(s, random, context, 0, 100);
  ExpectVec(t.Step(s, context, 3, 100), 0, 0, 0, "scale 0");
  context.pathCurve = nullptr;
  ExpectVec(t.Step(s, context, 3, 100), 0, 0, 0, "no curve");
  // A degree far past the knots or past the limit gives the origin rather than running long.
  curve->degree = 1000000;
  ExpectVec(curve->PointAt(0.5f, 1), 0, 0, 0, "huge degree");
}

TEST(InstanceParams, ViewOffsetAndScaling) {
  InstanceParamContext context;
  RandObject random;
  random.SetSeed(3);
  uqfx::Bytes v;
  v.I32(5).F32(4).F32(2);
  TranslationParams offset;
  LoadBlock(offset, v, 1710);
  TranslationState s;
  ExpectVec(offset.InitState(s, random, context, 0, 10), 0, 0, 0, "view offset");
  EXPECT_GE(s.viewOffsetDistance, 2);
  EXPECT_LE(s.viewOffsetDistance, 4);
  ExpectVec(offset.Step(s, context, 5, 10), 0, 0, 0, "view offset step");

  // Fixed (1, 1, 1) without a reference is no scaling.
  uqfx::Bytes one;
  one.I32(0).I32(16).I32(-1).F32(1).F32(1).F32(1);
  ScalingParams none;
  LoadBlock(none, one, 1710);
  EXPECT_EQ(none.kind, SCALING_NONE);
  ScalingState state;
  ExpectVec(none.Evaluate(state, context, 3, 10), 1, 1, 1, "none");
  // Uniform: value 2, velocity 0.5, acceleration 0.25 at t = 4: 2 + 2 + 2 = 6.
  uqfx::Bytes uniform;
  uniform.I32(3).I32(24).F32(2).F32(2).F32(0.5f).F32(0.5f).F32(0.25f).F32(0.25f);
  ScalingParams u;
  LoadBlock(u, uniform, 1710);
  u.InitState(state, random, context);
  ExpectVec(u.Evaluate(state, context, 4, 10), 6, 6, 6, "uniform pva");
  // An F-curve without keys defaults to 1.
  uqfx::Bytes curve;
  curve.I32(5).I32(0);
  uqfx::WriteFCurveGroup(curve, 0, {uqfx::FCurve(), uqfx::FCurve(), uqfx::FCurve()}, 1710, 15);
  ScalingParams f;
  LoadBlock(f, curve, 1710);
  f.InitState(state, random, context);
  ExpectVec(f.Evaluate(state, context, 4, 10), 1, 1, 1, "fcurve default");
}

TEST(InstanceParams, AlphaCutoff) {
  InstanceParamContext context;
  RandObject random;
  // Four points over a life of 100: start 0, first middle 0.5 after 10 frames, second middle 0.8
  // until 20 frames before the end, end 1.
  uqfx::Bytes b;
  b.I32(1).I32(48).F32(0).F32(0).I32(10).I32(10).F32(0.5f).F32(0.5f).F32(0.8f).F32(0.8f).I32(20).I32(20).F32(1).F32(1);
  b.F32(0.1f).U8(1).U8(2).U8(3).U8(4).F32(2.5f);
  AlphaCutoffParams a;
  LoadBlock(a, b, 1710);
  AlphaCutoffState s;
  a.InitState(s, random, context);
  struct Point {
    float t, expect;
  };
  for (const Point p : {Point{0, 0}, Point{5, 0.25f}, Point{10, 0.5f}, Point{45, 0.65f}, Point{80, 0.8f},
                        Point{90, 0.9f}, Point{100, 1}}) {
    EXPECT_NEAR(a.Evaluate(s, context, p.t, 100), p.expect, 1e-5f) << p.t;
  }
  EXPECT_NEAR(a.Evaluate(s, context, 10, 0), 1, 1e-6f);  // a life of 0 holds the end value
  BasicRenderParams basic;
  a.ApplyTo(basic);
  EXPECT_TRUE(basic.alphaCutoffEnabled);
  EXPECT_EQ(basic.edgeColor.b, 3);
  EXPECT_FLOAT_EQ(basic.edgeColorScale, 2.5f);

  // Fixed at 0 cuts nothing; before version 1606 the edge colour scale is an integer.
  uqfx::Bytes f;
  f.I32(0).I32(8).I32(-1).F32(0).F32(0).U8(0).U8(0).U8(0).U8(0).I32(3);
  AlphaCutoffParams fixed;
  LoadBlock(fixed, f, 1605);
  EXPECT_FLOAT_EQ(fixed.edgeColorScale, 3.0f);
  fixed.ApplyTo(basic);
  EXPECT_FALSE(basic.alphaCutoffEnabled);

  // An F-curve: one plain curve in the sized payload (no timeline word), read in frames: keys 0 and
  // 100 over 10 frames give 50 at frame 5, so a threshold of 0.5, whatever the life. Its first word is
  // the curve's before-edge mode, here 1 (repeat): frame -5 reads as frame 5.
  uqfx::AlphaCutoff written;
  written.kind = 3;
  written.curve = Keyed(0, 100, 10, 1);
  uqfx::Bytes curve;
  uqfx::WriteAlphaCutoff(curve, written, 1710);
  std::vector<uint8_t> whole = curve.Data();
  {
    AlphaCutoffParams c;
    EffectBinaryReader reader(whole.data(), int64_t(whole.size()));
    c.Load(reader, 1710);
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(reader.Remaining(), 0);
    ASSERT_TRUE(c.curve);
    EXPECT_EQ(c.curve->beforeMode, 1);
    AlphaCutoffState cs;
    c.InitState(cs, random, context);
    EXPECT_NEAR(c.Evaluate(cs, context, 5, 100), 0.5f, 1e-5f);
    EXPECT_NEAR(c.Evaluate(cs, context, 5, 20), 0.5f, 1e-5f);
    EXPECT_NEAR(c.Evaluate(cs, context, 2.5f, 1), 0.25f, 1e-5f);
    EXPECT_NEAR(c.Evaluate(cs, context, -5, 100), 0.5f, 1e-5f);
  }
  const long long before = fxtest::LiveAllocations();
  for (size_t n = 0; n < whole.size(); ++n) {
    {
      AlphaCutoffParams c;
      EffectBinaryReader reader(whole.data(), int64_t(n));
      c.Load(reader, 1710);
      EXPECT_TRUE(reader.Failed()) << n;
    }
    EXPECT_EQ(fxtest::LiveAllocations(), before) << n;
  }
}

// Scaling kinds 5 and 6: the size word is skipped and the curves are read where they stand, the block
// ending where the curves do. Kind 6 is one plain curve (no timeline word) in frames, of default 1.
TEST(InstanceParams, ScalingCurvesEndWhereTheirCurvesDo) {
  InstanceParamContext context;
  RandObject random;
  uqfx::Scaling uniform;
  uniform.kind = 6;
  uniform.uniformCurve = Keyed(2, 4, 8, 1);
  uqfx::Bytes b;
  uqfx::WriteScaling(b, uniform, 1710);
  b.I32(24680);  // what follows the block
  ScalingParams s;
  EffectBinaryReader reader(b.Data().data(), int64_t(b.Size()));
  s.Load(reader, 1710);
  EXPECT_EQ(reader.ReadInt32(), 24680);
  ASSERT_TRUE(s.uniformCurve);
  EXPECT_EQ(s.uniformCurve->beforeMode, 1);
  ScalingState state;
  s.InitState(state, random, context);
  ExpectVec(s.Evaluate(state, context, 4, 100), 3, 3, 3, "uniform curve at frame 4");
  ExpectVec(s.Evaluate(state, context, 4, 8), 3, 3, 3, "in frames, not percent of life");
  uqfx::Scaling keyless;
  keyless.kind = 6;
  uqfx::Bytes k;
  uqfx::WriteScaling(k, keyless, 1710);
  ScalingParams d;
  LoadBlock(d, k, 1710);
  d.InitState(state, random, context);
  ExpectVec(d.Evaluate(state, context, 4, 10), 1, 1, 1, "keyless uniform curve");
  // Kind 5: the grouped x, y, z form with its timeline word (percent of life here: frame 5 of 10 is 50).
  uqfx::Scaling vector;
  vector.kind = 5;
  vector.curveTimeline = 1;
  for (uqfx::FCurve &c : vector.curve) c = Keyed(0, 100, 100, 0);
  uqfx::Bytes v;
  uqfx::WriteScaling(v, vector, 1710);
  v.I32(13579);
  ScalingParams g;
  EffectBinaryReader vr(v.Data().data(), int64_t(v.Size()));
  g.Load(vr, 1710);
  EXPECT_EQ(vr.ReadInt32(), 13579);
  g.InitState(state, random, context);
  ExpectVec(g.Evaluate(state, context, 5, 10), 50, 50, 50, "vector curves by percent of life");
}

// A fixed scale with an equation is resolved when the state starts: a per-use equation drawing a
// random number takes it from the instance's generator then (and again at every evaluation).
TEST(InstanceParams, AFixedScaleWithAnEquationResolvesWhenItsStateStarts) {
  CountedPtr<LoadedEffect> effect(new LoadedEffect(Setting::Create()));
  uqfx::Equation draw;
  draw.registerCount = 1;
  draw.outputs[0] = draw.outputs[1] = draw.outputs[2] = 0;
  draw.instructions = {{31, {}, {0}, {}}};
  const std::vector<uint8_t> code = uqfx::WriteEquation(draw);
  effect->dynamicEquations.resize(1);
  ASSERT_TRUE(effect->dynamicEquations[0].LoadCode(code.data(), int32_t(code.size())));
  InstanceGlobal global;
  RandObject random;
  random.SetSeed(4);
  InstanceParamContext context;
  context.equations = {effect.Get(), &global, 0, &random};
  uqfx::Bytes b;
  b.I32(0).I32(16).I32(0).F32(1).F32(1).F32(1);
  ScalingParams s;
  LoadBlock(s, b, 1710);
  EXPECT_EQ(s.kind, SCALING_FIXED);  // an equation keeps even (1, 1, 1)
  ScalingState state;
  s.InitState(state, random, context);
  uint32_t seed = 4;
  seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
  EXPECT_EQ(random.GetSeed(), int32_t(seed));
  const float first = float(seed % 32767u) / 32766.0f;
  EXPECT_EQ(state.scale.x, first);
  seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
  EXPECT_EQ(s.Evaluate(state, context, 1, 10).y, float(seed % 32767u) / 32766.0f);
}

// The life ratio c = t / L clamped to 0 .. 1: a negative life gives the start (c = 0 for t > 0), a
// life of 0 counts as lived out. A translation eased from (0, 0, 0) to (10, 0, 0) shows it.
TEST(InstanceParams, EasedValuesOverANegativeLifeStayAtTheirStart) {
  const struct {
    float t, life, ratio;
  } cases[] = {{5, 10, 0.5f}, {15, 10, 1}, {-2, 10, 0}, {5, -10, 0}, {-5, -10, 0.5f}, {5, 0, 1}, {0, 0, 1}};
  for (const auto &c : cases) EXPECT_EQ(LifeRatio(c.t, c.life), c.ratio) << c.t << " " << c.life;
  uqfx::Easing linear;
  linear.endFirst[0] = linear.endSecond[0] = 10;
  uqfx::Bytes payload;
  uqfx::WriteEasing(payload, linear, 3, 1710, 14, 1600);
  uqfx::Bytes b;
  b.I32(2).I32(int32_t(payload.Size())).Raw(payload.Data());
  TranslationParams t;
  LoadBlock(t, b, 1710);
  InstanceParamContext context;
  RandObject random;
  TranslationState s;
  t.InitState(s, random, context, 0, -10);
  t.Step(s, context, 5, -10);
  EXPECT_EQ(s.previous.x, 0.0f);
  t.Step(s, context, 5, 10);
  EXPECT_EQ(s.previous.x, 5.0f);
}

// A three-point eased translation under a magnification: the middle point is a position like the
// ends, so the path through start 0, middle 2 and end 4 (middle ratio 0.5) passes 2 m at its middle.
TEST(InstanceParams, AThreePointPathIsMagnifiedWholeIncludingItsMiddle) {
  uqfx::Easing e;
  e.startFirst[0] = e.startSecond[0] = 0;
  e.middleFirst[0] = e.middleSecond[0] = 2;
  e.endFirst[0] = e.endSecond[0] = 4;
  e.hasMiddle = true;
  uqfx::Bytes payload;
  uqfx::WriteEasing(payload, e, 3, 1710, 14, 1600);
  uqfx::Bytes b;
  b.I32(2).I32(int32_t(payload.Size())).Raw(payload.Data());
  for (const float m : {1.0f, 3.0f}) {
    TranslationParams t;
    LoadBlock(t, b, 1710);
    t.ApplyMagnification(m);
    InstanceParamContext context;
    RandObject random;
    TranslationState s;
    t.InitState(s, random, context, 0, 10);
    t.Step(s, context, 5, 10);
    EXPECT_NEAR(s.previous.x, 2 * m, 1e-5f) << m;
    t.Step(s, context, 10, 10);
    EXPECT_NEAR(s.previous.x, 4 * m, 1e-5f) << m;
  }
}
