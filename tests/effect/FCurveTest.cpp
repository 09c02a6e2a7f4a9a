// F-curves against a reference of the keyed piecewise-linear function written here (edge modes as
// reflections of the time, percent of life), their byte sizes per version, and curves whose stored
// values would send a lookup outside the keys.

#include <gtest/gtest.h>

#include <cmath>

#include "EffectTestSupport.h"
#include "PyFCurve.h"

using namespace Pyrelith;

namespace {

// The value of keys k0..kn-1 placed every F frames from 0, at a time t inside [0, L].
double Keyed(const std::vector<float> &keys, double F, double t) {
  // Position in key intervals: with F = 10, t = 25 gives 2.5, so i is 2 and the result lies
  // halfway between keys 2 and 3.
  const double pos = t / F;
  const size_t i = size_t(pos);
  // The last key has no right neighbour, so it answers for its own time and beyond. The list must
  // hold at least one key.
  if (i + 1 >= keys.size()) return keys.back();
  return keys[i] + (keys[i + 1] - keys[i]) * (pos - double(i));
}

// Time t relative to start, folded into [0, L] by the edge modes (Hold returns the end key).
double Reference(const uqfx::FCurve &c, double t, bool &heldFirst, bool &heldLast) {
  // L must be above 0, since fmod by 0 gives NaN and the fold would pass it on.
  const double L = c.length;
  heldFirst = heldLast = false;
  if (t < 0) {
    // With L = 40 and t = -15, mode 1 gives 25 (the pattern repeats) and any other non-zero mode
    // gives 15 (mirrored at 0).
    if (c.beforeMode == 0) heldFirst = true;
    else if (c.beforeMode == 1) t = L - std::fmod(-t, L);
    else t = std::fmod(-t, L);
  }
  if (!heldFirst && t > L) {
    // With L = 40 and t = 55, mode 1 gives 15 and any other non-zero mode gives 25. A held time
    // stays unfolded, so callers must test the flags before using it.
    if (c.afterMode == 0) heldLast = true;
    else if (c.afterMode == 1) t = std::fmod(t - L, L);
    else t = L - std::fmod(t - L, L);
  }
  return t;
}

// Sends the curve through its stored form, so the tests exercise Load as well as the lookup. The
// default of -7 lies below every key loaded here, so falling back to it cannot pass for a key
// value. The checks are EXPECT because ASSERT needs a function returning void.
KeyframeCurve Loaded(const uqfx::FCurve &c) {
  uqfx::Bytes b;
  uqfx::WriteFCurve(b, c);
  EffectBinaryReader reader(b.Data().data(), int64_t(b.Size()));
  KeyframeCurve curve(-7.0f);
  EXPECT_EQ(curve.Load(reader), int32_t(b.Size()));
  EXPECT_FALSE(reader.Failed());
  return curve;
}

TEST(FCurve, EdgeModesAndInterpolationMatchTheReference) {
  for (int before = 0; before < 3; ++before) {
    for (int after = 0; after < 3; ++after) {
      uqfx::FCurve c;
      c.beforeMode = before, c.afterMode = after;
      c.start = 10, c.length = 40, c.frequency = 10;
      c.keys = {0, 5, -5, 20, 8};
      const KeyframeCurve curve = Loaded(c);
      // Relative to the start this runs from -105 to 155, more than two lengths of 40 beyond
      // either edge, so folding over several periods is covered. Steps of 0.75 are exact in float.
      for (double time = -95; time <= 165; time += 0.75) {
        bool first, last;
        const double t = Reference(c, time - c.start, first, last);
        double expected;
        // The flags come first because a held t is still outside [0, L]. At time 130, t is 120,
        // which after mode 2 folds to exactly 40, the end key.
        if (first) expected = c.keys.front();
        else if (last || std::fabs(t - c.length) < 1e-4) expected = c.keys.back();
        else expected = Keyed(c.keys, c.frequency, t);
        EXPECT_NEAR(curve.GetValue(float(time), 1, TIMELINE_FRAMES), expected, 2e-3)
            << before << after << " at " << time;
      }
    }
  }
}

TEST(FCurve, DocumentedCases) {
  uqfx::FCurve c;
  c.length = 40, c.frequency = 10;
  c.keys = {0, 10, 30, 60, 100};
  c.afterMode = 1;
  KeyframeCurve curve = Loaded(c);
  EXPECT_NEAR(curve.GetValue(45, 1, 0), curve.GetValue(5, 1, 0), 1e-4);  // Repeat: L + 0.5F as 0.5F
  c.afterMode = 2;
  curve = Loaded(c);
  // Time 53 mirrors to 27, which is 0.7 of the way from 30 to 60, so both sides are about 51.
  EXPECT_NEAR(curve.GetValue(40 + 13, 1, 0), curve.GetValue(40 - 13, 1, 0), 1e-4);  // ReverseRepeat
  c.afterMode = 0;
  curve = Loaded(c);
  EXPECT_EQ(curve.GetValue(40 - 5e-5f, 1, 0), 100.0f);  // within 1e-4 of the end
  // The curve is only 40 long and holds its end, so both sides give the last key, 100.
  EXPECT_EQ(curve.GetValue(30, 60, TIMELINE_PERCENT_OF_LIFE), curve.GetValue(50, 1, 0) + 0.0f);  // 30 of 60 is 50 %
  EXPECT_EQ(curve.GetValue(25, 1, 0), 45.0f);
  KeyframeCurve keyless(3.5f);
  EXPECT_EQ(keyless.GetValue(123, 1, 0), 3.5f);
  // The first offset is the larger one here, and the expected draw takes the second as its lower
  // bound. Equal seeds make the two generators comparable.
  keyless.offsetFirst = 2, keyless.offsetSecond = 1;
  RandObject r;
  r.SetSeed(3);
  RandObject r2;
  r2.SetSeed(3);
  EXPECT_EQ(keyless.GetRandomOffset(r), r2.RandomRange(1, 2));
  uqfx::FCurve flat;
  // A curve without length answers with its first key even at time 77, not with its last.
  flat.length = 0;
  flat.keys = {4, 9};
  EXPECT_EQ(Loaded(flat).GetValue(77, 1, 0), 4.0f);
  KeyframeCurve n = Loaded(c);
  n.offsetFirst = 1.5f;
  n.Negate();
  EXPECT_EQ(n.keys[3], -60.0f);
  EXPECT_EQ(n.offsetFirst, -1.5f);
  n.Negate();
  EXPECT_EQ(n.keys[3], 60.0f);
  n.Scale(2);
  EXPECT_EQ(n.keys[4], 200.0f);
  // Scaling reaches the keys but leaves the default value alone.
  KeyframeCurve d(6.0f);
  d.Scale(2);
  EXPECT_EQ(d.defaultValue, 6.0f);
}

TEST(FCurve, GroupedFormsCarryTheTimelineFromTheirVersion) {
  uqfx::FCurve c;
  c.keys = {1, 2, 3};
  c.length = 2, c.frequency = 1;
  // The timeline field appears from version 1600 for one component and from 15 for several. The
  // cases sit just below, on and far above those limits.
  struct Case {
    int components;
    int32_t timelineVersion;
    int32_t version;
  } cases[] = {{1, 1600, 1599}, {1, 1600, 1600}, {2, 15, 14}, {3, 15, 15}, {4, 15, 1710}};
  for (const Case &k : cases) {
    uqfx::Bytes b;
    uqfx::WriteFCurveGroup(b, 1, std::vector<uqfx::FCurve>(size_t(k.components), c), k.version, k.timelineVersion);
    EffectBinaryReader reader(b.Data().data(), int64_t(b.Size()));
    int32_t consumed = 0, timeline = 0;
    if (k.components == 1) {
      KeyframeCurveScalar s;
      consumed = s.Load(reader, k.version);
      timeline = s.timeline;
    } else if (k.components == 2) {
      KeyframeCurveVec2 v;
      consumed = v.Load(reader, k.version);
      timeline = v.timeline;
    } else if (k.components == 3) {
      KeyframeCurveVec3 v;
      consumed = v.Load(reader, k.version);
      timeline = v.timeline;
      float out[3];
      v.GetValues(1, 1, out);
      EXPECT_EQ(out[2], 3.0f);  // percent of life: 1 / 1 x 100 lies past the keys
    } else {
      KeyframeCurveColor v(255);
      consumed = v.Load(reader, k.version);
      timeline = v.timeline;
    }
    EXPECT_EQ(consumed, int32_t(b.Size()));
    // Each component takes 32 bytes of fixed fields and three 4-byte keys. Three components at
    // version 15 make 4 + 3 x 44 = 136 bytes, two at version 14 make 88.
    EXPECT_EQ(consumed, (k.version >= k.timelineVersion ? 4 : 0) + k.components * (32 + 12));
    EXPECT_EQ(timeline, k.version >= k.timelineVersion ? 1 : 0);
  }
}

TEST(FCurve, StoredValuesNeverSendALookupOutsideTheKeys) {
  struct Case {
    int32_t before, after, start, length, frequency;
    std::vector<float> keys;
  } cases[] = {
      {0, 0, 0, 100, 10, {1, 2}},          // keys stop short of the length
      {0, 0, 0, 50, 0, {1, 2, 3}},         // frequency 0
      {0, 0, 0, 50, -4, {1, 2, 3}},        // negative frequency
      {7, 9, 0, 10, 1, {1, 2, 3}},         // unknown edge modes
      {1, 2, 0, -10, 1, {1, 2, 3}},        // negative length
      {0, 0, 0, 10, 1, {5}},               // one key and a length
  };
  for (const Case &c : cases) {
    uqfx::FCurve f;
    f.beforeMode = c.before, f.afterMode = c.after, f.start = c.start, f.length = c.length, f.frequency = c.frequency;
    f.keys = c.keys;
    const KeyframeCurve curve = Loaded(f);
    // Interpolation between neighbouring keys cannot leave the range of the keys, so a value
    // outside it betrays a bad lookup. NaN fails both comparisons and is caught too.
    const float lo = *std::min_element(c.keys.begin(), c.keys.end()), hi = *std::max_element(c.keys.begin(), c.keys.end());
    for (float t : {-1e9f, -30.0f, -0.5f, 0.0f, 3.3f, 9.99f, 10.0f, 49.0f, 99.0f, 1e9f, std::nanf(""), INFINITY}) {
      const float v = curve.GetValue(t, 1, 0);
      EXPECT_TRUE(v >= lo && v <= hi) << "value " << v << " at " << t;
      EXPECT_TRUE(std::isfinite(curve.GetValue(t, 0, TIMELINE_PERCENT_OF_LIFE)));  // life 0
    }
  }
  uqfx::Bytes b;
  uqfx::FCurve big;
  big.keys = {1, 2};
  uqfx::WriteFCurve(b, big);
  std::vector<uint8_t> bytes = b.Data();
  // The count is the last fixed field, little-endian, and becomes 0x3FFFFFFF while the data holds
  // two keys. Load has to fail without keeping any.
  bytes[28] = 0xFF, bytes[29] = 0xFF, bytes[30] = 0xFF, bytes[31] = 0x3F;  // a key count past the data
  // Counted once the byte vectors exist. The inner scope destroys the curve before the second
  // count, so a difference means a leak.
  const long long before = fxtest::LiveAllocations();
  {
    EffectBinaryReader reader(bytes.data(), int64_t(bytes.size()));
    KeyframeCurve curve;
    curve.Load(reader);
    EXPECT_TRUE(reader.Failed());
    EXPECT_TRUE(curve.keys.empty());
  }
  EXPECT_EQ(fxtest::LiveAllocations(), before);
}

}  // namespace
