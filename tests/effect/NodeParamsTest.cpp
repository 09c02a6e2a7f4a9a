// Node parameter blocks against references written here: renderer-common blocks of every version
// threshold written from the format and read back, fades, UV channels (flipbooks, scrolling, the
// rectangle kept near the origin), colour blocks with a reference generator and HSV conversion,
// custom data, and truncated blocks that fail without leaking.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "EffectTestSupport.h"
#include "PyNodeParams.h"

using namespace Pyrelith;

namespace {

using fxtest::RefRandom;

// Returns the block as the test-side writer lays it out for one version. The loader is therefore
// compared with a second implementation of the format, not with its own.
std::vector<uint8_t> CommonBytes(const uqfx::RendererCommon &rc, int32_t version) {
  uqfx::Bytes b;
  uqfx::WriteRendererCommon(b, rc, version);
  return b.Data();
}

// Reads the block and checks that exactly its bytes were consumed.
void LoadCommon(RendererCommonParams &out, const std::vector<uint8_t> &bytes, int32_t version) {
  // ASSERT_* can be used only in a function returning void, hence the out parameter. A failure
  // here leaves just this helper, so the caller's own checks still run. Leftover bytes would mean
  // the loader and the writer disagree about which fields this version has.
  EffectBinaryReader reader(bytes.data(), int64_t(bytes.size()));
  out.Load(reader, version);
  ASSERT_FALSE(reader.Failed()) << version;
  ASSERT_EQ(reader.Remaining(), 0) << version;
}

// Standard HSV with the hue on a 0 .. 252 scale (42 per sector), computed in double.
Rgba8 RefHsv(int h, int s, int v, int a) {
  // Capping the hue gives H = 6 and f = 0 for 252 .. 255, and the % 6 below then folds them onto
  // sector 0 (red).
  h = std::min(h, 252);
  const double H = h / 42.0, S = s / 255.0, V = v;
  // Example: h = 63, s = 255, v = 200 gives H = 1.5, sector 1, f = 0.5, so q = 100, p = 0 and the
  // colour is (100, 200, 0).
  const int i = int(std::floor(H)) % 6;
  const double f = H - std::floor(H);
  const double p = V * (1 - S), q = V * (1 - S * f), t = V * (1 - S * (1 - f));
  double r, g, b;
  switch (i) {
    case 0: r = V, g = t, b = p; break;
    case 1: r = q, g = V, b = p; break;
    case 2: r = p, g = V, b = t; break;
    case 3: r = p, g = q, b = V; break;
    case 4: r = t, g = p, b = V; break;
    default: r = V, g = p, b = q; break;
  }
  // The casts drop the fraction, so a float implementation that lands just on the other side of a
  // whole number differs by 1. The callers allow that margin.
  return Rgba8(uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a));
}

}  // namespace

// ---- Renderer-common block ---------------------------------------------------------------------------------

TEST(NodeParams, RendererCommonAcrossVersionThresholds) {
  // materialKind and distortionFlag are what goes into the block. expectKind is what the loader
  // should report, which differs where an old version marks distortion by a flag.
  struct Case {
    int32_t version;
    int32_t materialKind;
    int32_t distortionFlag;
    bool expectDistortion;
    int32_t expectKind;
  };
  // The versions sit on both sides of the format changes. At 9 and 14 a set flag turns kind 0 into
  // kind 6, while at 15 kind 6 has to be stored itself. Kinds 7 and 128 come back unchanged.
  const Case cases[] = {
      {4, 0, 0, false, 0}, {8, 0, 0, false, 0}, {9, 0, 1, true, 6}, {14, 0, 1, true, 6}, {14, 0, 0, false, 0},
      {15, 0, 0, false, 0}, {15, 6, 0, true, 6}, {1500, 7, 0, false, 7}, {1600, 0, 0, false, 0},
      {1703, 7, 0, false, 7}, {1710, 128, 0, false, 128},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    uqfx::RendererCommon rc;
    rc.materialKind = c.materialKind;
    rc.intensityScale = 2.5f;
    for (int i = 0; i < 7; ++i) rc.textures[i] = 10 + i, rc.filters[i] = i % 2, rc.wraps[i] = (i + 1) % 2;
    // Slot 0 gets filter 1 and wrap 0, the opposite of the even slots. Slots 2, 4 and 6 therefore
    // show whether a value was read from the block or repeated from slot 0; in the odd slots both
    // give the same result.
    rc.filters[0] = 1, rc.wraps[0] = 0;
    rc.alphaBlend = 3;
    // These are the reverse of the defaults expected before version 5, so the version 4 case fails
    // if the loader takes depth flags from the block.
    rc.zTest = 0, rc.zWrite = 1;
    // The two fades have different kinds and lengths. In this test they count through their size:
    // misreading either one shifts all that follows or leaves bytes over.
    rc.fadeIn = {1, 10, 0, 0, 1};
    rc.fadeOut = {2, 20, 0, 0, 1};
    rc.uv[0].kind = 2;
    rc.uv[0].framesAcross = 4, rc.uv[0].framesDown = 2, rc.uv[0].loop = 1, rc.uv[0].interpolation = 1;
    rc.uv[0].rect[2] = 0.25f, rc.uv[0].rect[3] = 0.5f;
    rc.uv[1].kind = 2;  // no interpolation word
    rc.uv[3].kind = 2;
    // Channel 3 carries the interpolation word and channel 1 leaves it unset, so the checks below
    // can tell the two layouts apart.
    rc.uv[3].interpolation = 1;
    rc.uv[5].kind = 3;
    rc.colorInheritance = 2;
    rc.distortionFlag = c.distortionFlag;
    rc.distortionIntensity = 0.75f;
    rc.materialIndex = 3;
    rc.materialTextures = {{1, 2, 3, 4, 5, 6, 7, 8}};
    // Eight distinct values let the later check of uniforms[1][3] == 8 catch a wrong stride or
    // order, since it is the last value of the last entry.
    rc.materialUniforms = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    rc.materialGradients.resize(2);
    rc.customData[0].kind = 40;
    rc.customData[0].values = {1, 2, 3, 4};
    rc.customData[1].kind = 20;
    rc.customData[1].values = {5, 6};
    // A new object for each case keeps values loaded by an earlier version from passing as
    // defaults.
    RendererCommonParams p;
    LoadCommon(p, CommonBytes(rc, c.version), c.version);
    EXPECT_EQ(p.materialKind, c.expectKind);
    EXPECT_EQ(p.basic.materialKind, c.expectKind);
    EXPECT_EQ(p.isDistortion, c.expectDistortion);
    // Kind 128 brings its own texture list in the material, so the ordinary slot must read as
    // unset, -1.
    EXPECT_EQ(p.textureIndexes[0], c.materialKind == 128 ? -1 : 10);
    EXPECT_EQ(p.alphaBlend, 3);
    EXPECT_EQ(p.basic.alphaBlend, 3);
    // Depth: before version 5 the test is on and the write off.
    EXPECT_EQ(p.zTest, c.version < 5);
    EXPECT_EQ(p.zWrite, c.version >= 5);
    // Filters and wraps: slot 0 repeated before the versions that store the others.
    for (int i = 2; i < 7; ++i) {
      EXPECT_EQ(p.filters[i], c.version >= 1600 ? i % 2 : 1) << i;
      EXPECT_EQ(p.wraps[i], c.version >= 1600 ? (i + 1) % 2 : 0) << i;
    }
    // The render record forces slot 1 to filter 0, wrap 1 unless the material is lit.
    EXPECT_EQ(p.basic.filters[1], c.expectKind == 7 ? 1 : 0);
    EXPECT_EQ(p.basic.wraps[1], c.expectKind == 7 ? 0 : 1);
    EXPECT_EQ(p.colorInheritance, c.version >= 10 ? 2 : 0);
    EXPECT_FLOAT_EQ(p.distortionIntensity, c.version >= 9 ? 0.75f : 0.0f);
    // The scale is taken from 1600 on, and just for kinds 0 and 7. The 1710 case has kind 128 and
    // so keeps the neutral 1 although 2.5 was set in the source.
    EXPECT_FLOAT_EQ(p.intensityScale, c.version >= 1600 && (c.materialKind == 0 || c.materialKind == 7) ? 2.5f : 1.0f);
    EXPECT_EQ(p.uv[0].kind, UV_ANIMATION);
    EXPECT_EQ(p.basic.flipbook.framesAcross, 4);
    EXPECT_EQ(p.basic.flipbook.enabled, c.version >= 1600);
    // The render record points at p's own material instead of holding a copy, so the pointer is
    // good only while p lives.
    EXPECT_EQ(p.basic.material, c.materialKind == 128 && c.version >= 15 ? &p.material : nullptr);
    if (c.version >= 1600) {
      EXPECT_EQ(p.uv[1].kind, UV_ANIMATION);
      EXPECT_EQ(p.uv[1].interpolation, 0);
      EXPECT_EQ(p.uv[3].interpolation, 1);
      EXPECT_EQ(p.uv[5].kind, UV_SCROLL);
    }
    if (c.version >= 15) {
      EXPECT_EQ(p.customData1.kind, CUSTOM_DATA_FIXED_4D);
      EXPECT_EQ(p.customData2.kind, CUSTOM_DATA_FIXED_2D);
    }
    if (c.materialKind == 128) {
      EXPECT_EQ(p.material.materialIndex, 3);
      EXPECT_EQ(p.material.textures.size(), 1u);
      EXPECT_EQ(p.material.uniforms.size(), 2u);
      EXPECT_FLOAT_EQ(p.material.uniforms[1][3], 8.0f);
      EXPECT_EQ(p.material.gradients.size(), c.version >= 1703 ? 2u : 0u);
    }
  }
}

TEST(NodeParams, FileMaterialWithEmptyListsAndOldGradientlessVersion) {
  uqfx::RendererCommon rc;
  rc.materialKind = 128;
  // These two versions straddle the one where gradients appear. With empty lists the results look
  // alike, and the exact byte count checked in LoadCommon is what separates the two layouts.
  for (int32_t version : {1702, 1703}) {
    RendererCommonParams p;
    LoadCommon(p, CommonBytes(rc, version), version);
    EXPECT_TRUE(p.material.textures.empty());
    EXPECT_TRUE(p.material.uniforms.empty());
    EXPECT_TRUE(p.material.gradients.empty());
  }
}

TEST(NodeParams, TruncatedOrOverlongBlocksFailWithoutLeaking) {
  uqfx::RendererCommon rc;
  rc.materialKind = 128;
  // The uniforms, gradient keys and custom data curves give the loader several lists to hold, so
  // many of the cuts below fall after it has already allocated something.
  rc.materialUniforms = {{1, 2, 3, 4}};
  rc.materialGradients.resize(1);
  rc.materialGradients[0].colors = {{0, 1, 1, 1, 1}};
  rc.uv[0].kind = 4;
  rc.customData[0].kind = 53;
  rc.customData[0].curves.resize(4);
  const std::vector<uint8_t> whole = CommonBytes(rc, 1710);
  // A uniform count far past the data: the reader fails before anything is sized by it.
  std::vector<uint8_t> bad = whole;
  const size_t uniformCountAt = 4 + 4 + 4;  // kind, material index, texture count (0)
  // Offset 3 is the top byte of the little-endian count, so 1 becomes 0x7F000001, about 2.1
  // billion. The sign bit stays clear, so a plain check for negative counts would not stop it.
  bad[uniformCountAt + 3] = 0x7F;
  // Taken after both byte vectors exist, so that their memory is part of the baseline.
  const long long before = fxtest::LiveAllocations();
  // Each proper prefix is tried, including the empty one. The full length is left out because it
  // loads successfully.
  for (size_t n = 0; n < whole.size(); ++n) {
    {
      // The inner scope destroys the parameters and the reader before the allocation count is
      // compared; otherwise live members would look like leaks.
      RendererCommonParams p;
      EffectBinaryReader reader(whole.data(), int64_t(n));
      p.Load(reader, 1710);
      EXPECT_TRUE(reader.Failed()) << n;
    }
    EXPECT_EQ(fxtest::LiveAllocations(), before) << n;
  }
  {
    RendererCommonParams p;
    EffectBinaryReader reader(bad.data(), int64_t(bad.size()));
    p.Load(reader, 1710);
    EXPECT_TRUE(reader.Failed());
    EXPECT_TRUE(p.material.uniforms.empty());
  }
  EXPECT_EQ(fxtest::LiveAllocations(), before);
}

// ---- Fades ------------------------------------------------------------------------------------------------------

TEST(NodeParams, FadeFactorTable) {
  // A fade lists its kind, its length in frames and then A, B, C. The instance lists the time
  // lived, the lifetime, a removal state and the time that belongs to it.
  struct Case {
    FadeParams in, out;
    FadeInput instance;
    float expect;
  };
  // With x = elapsed / frames, a fade-in gives A x^3 + B x^2 + C x and a fade-out gives 1 minus
  // that. Kind 1 fades out over the last frames of life: at 95 of 100 with 10 frames, x = 0.5.
  // Kind 2 counts from removal: 1 - 5 / 20 = 0.75. When both apply they multiply: at 5 of 12, 0.5
  // x 0.7 = 0.35.
  const Case cases[] = {
      {{1, 10, 0, 0, 1}, {}, {5, 100, 0, 0}, 0.5f},
      {{1, 10, 0, 0, 1}, {}, {10, 100, 0, 0}, 1.0f},
      {{1, 10, 0, 0, 1}, {}, {0, 100, 0, 0}, 0.0f},
      {{1, 10, 1, 0, 0}, {}, {5, 100, 0, 0}, 0.125f},  // A x^3
      {{1, 10, 0, 1, 0}, {}, {5, 100, 0, 0}, 0.25f},   // B x^2
      {{}, {1, 10, 0, 0, 1}, {95, 100, 0, 0}, 0.5f},
      {{}, {1, 10, 0, 0, 1}, {90, 100, 0, 0}, 1.0f},
      {{}, {1, 10, 0, 0, 1}, {100, 100, 0, 0}, 0.0f},
      {{}, {2, 20, 0, 0, 1}, {50, 100, 1, 5}, 0.75f},
      {{}, {2, 20, 0, 0, 1}, {50, 100, 2, 5}, 1.0f},   // already removed: no fade applies
      {{1, 10, 0, 0, 1}, {1, 10, 0, 0, 1}, {5, 12, 0, 0}, 0.5f * (1 - 0.3f)},
      {{1, 0, 0, 0, 1}, {}, {0, 100, 0, 0}, 1.0f},     // 0 frames: no fade (no NaN)
      {{}, {1, 0, 0, 0, 1}, {100, 100, 0, 0}, 1.0f},
      {{}, {2, 0, 0, 0, 1}, {5, 100, 1, 3}, 1.0f},
      {{1, 10, 0, 0, 2}, {}, {9, 100, 0, 0}, 1.0f},    // clamped to 1
  };
  for (const Case &c : cases) {
    RendererCommonParams p;
    p.fadeIn = c.in;
    p.fadeOut = c.out;
    const float f = p.GetFadeFactor(c.instance);
    EXPECT_FALSE(std::isnan(f));
    EXPECT_NEAR(f, c.expect, 1e-5f) << c.instance.livingTime << " " << c.in.frames << " " << c.out.frames;
  }
}

// ---- UV channels ------------------------------------------------------------------------------------------------

TEST(NodeParams, FlipbookFramesByLoopMode) {
  struct Case {
    int32_t loop;
    std::vector<int> frames;  // expected frame at time 0, 4, 8, ...
  };
  // Mode 0 holds the last frame, mode 1 starts over, and mode 2 runs back and forth. Mode 2 shows
  // both end frames twice in a row, so its period is 8 steps for 4 frames, not 6.
  const Case cases[] = {
      {0, {0, 1, 2, 3, 3, 3, 3, 3, 3, 3}},
      {1, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1}},
      {2, {0, 1, 2, 3, 3, 2, 1, 0, 0, 1}},
  };
  for (const Case &c : cases) {
    UvParams uv;
    uv.kind = UV_ANIMATION;
    uv.rect = {0.5f, 0.25f, 0.25f, 0.5f};
    uv.frameLength = 4, uv.framesAcross = 2, uv.framesDown = 2, uv.loop = c.loop;
    UvState state;
    for (size_t k = 0; k < c.frames.size(); ++k) {
      for (int sub = 0; sub < 4; ++sub) {
        // Each frame is probed at 0, 1, 2 and 3.9 ticks. The last one checks that the fraction is
        // dropped and the frame does not change early.
        const float time = float(k * 4 + size_t(sub)) + (sub == 3 ? 0.9f : 0.0f);
        const UvRect r = uv.Evaluate(state, time, 100);
        const int f = c.frames[k];
        // Frames run across first, then down, starting from the rectangle's own corner. Frame 3 is
        // column 1, row 1, so x = 0.5 + 0.25 and y = 0.25 + 0.5.
        EXPECT_FLOAT_EQ(r.x, 0.5f + float(f % 2) * 0.25f) << c.loop << " t " << time;
        EXPECT_FLOAT_EQ(r.y, 0.25f + float(f / 2) * 0.5f) << c.loop << " t " << time;
        EXPECT_FLOAT_EQ(r.width, 0.25f);
      }
    }
  }
}

TEST(NodeParams, FlipbookStartFrameAndDegenerateCounts) {
  UvParams uv;
  uv.kind = UV_ANIMATION;
  uv.rect = {0, 0, 0.25f, 0.25f};
  uv.frameLength = 3, uv.framesAcross = 4, uv.framesDown = 4, uv.loop = 1;
  uv.startFrameMin = 2, uv.startFrameMax = 9;
  RandObject random;
  random.SetSeed(77);
  // The reference generator has the same seed, so its first draw must equal the one InitState
  // makes. An additional draw before it in InitState would break the match.
  RefRandom ref{77};
  UvState state;
  uv.InitState(state, random);
  const int start = int(ref.Range(2, 9));
  // The start frame is stored as time, frame x length, and is added to the clock. With start 4 the
  // offset is 12, and at time 6 the frame is (6 + 12) / 3 = 6, which is column 2, row 1.
  EXPECT_EQ(state.frameOffset, start * 3);
  const UvRect r = uv.Evaluate(state, 6, 100);
  const int frame = (6 + start * 3) / 3 % 16;
  EXPECT_FLOAT_EQ(r.x, float(frame % 4) * 0.25f);
  EXPECT_FLOAT_EQ(r.y, float(frame / 4) * 0.25f);

  // A negative start frame is taken as frame 0, not a rectangle before the sheet.
  uv.startFrameMin = uv.startFrameMax = -2;
  uv.loop = 0;
  uv.InitState(state, random);
  EXPECT_FLOAT_EQ(uv.Evaluate(state, 0, 100).x, 0);
  EXPECT_FLOAT_EQ(uv.Evaluate(state, 0, 100).y, 0);
  uv.loop = 1;

  // A frame length above the limit stands the flipbook on its drawn start frame.
  uv.frameLength = 3000000;
  uv.startFrameMin = uv.startFrameMax = 5;
  uv.InitState(state, random);
  // Here the offset is the frame number itself, not multiplied by the length. Frame 5 on a sheet 4
  // wide is column 1, so x stays 0.25 at all three times.
  EXPECT_EQ(state.frameOffset, 5);
  for (float t : {0.0f, 100.0f, 5000.0f}) EXPECT_FLOAT_EQ(uv.Evaluate(state, t, 100).x, 0.25f);

  // Zero frames across or down, a frame length of 0, and huge start frames neither divide by zero
  // nor overflow.
  struct Degenerate {
    int32_t across, down, length, start;
  };
  // 65536 x 65536 frames and the largest start frame times 2147483 both exceed 32 bits. The zeros
  // would be divisors, and the last row makes every field negative.
  for (const Degenerate d : {Degenerate{0, 2, 4, 0}, Degenerate{2, 0, 4, 0}, Degenerate{0, 0, 0, 0},
                             Degenerate{2, 2, 0, 3}, Degenerate{65536, 65536, 2147483, 2147483647},
                             Degenerate{-3, -3, -1, -5}}) {
    uv.framesAcross = d.across, uv.framesDown = d.down, uv.frameLength = d.length;
    uv.startFrameMin = uv.startFrameMax = d.start;
    // The loop modes turn time into a frame in different ways, so each one has to cope with the
    // bad counts.
    for (int32_t loop : {0, 1, 2}) {
      uv.loop = loop;
      uv.InitState(state, random);
      const UvRect q = uv.Evaluate(state, 123.0f, 100);
      EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y));
    }
  }
}

TEST(NodeParams, ScrollAdvancesInWholeFramesAndStaysNearOrigin) {
  UvParams uv;
  uv.kind = UV_SCROLL;
  uv.scrollPosition = {0.5f, 0.5f, 0.5f, 0.5f};
  uv.scrollSize = {1, 1, 1, 1};
  // The first pair and the second pair are the two ends of a random range for x and y. Equal pairs
  // fix the draw, so the result can be stated exactly.
  uv.scrollSpeed = {0.1f, -0.2f, 0.1f, -0.2f};
  UvState state;
  RandObject random;
  uv.InitState(state, random);
  // Time 2.9 counts as 2 frames: x = 0.5 + 2 x 0.1 and y = 0.5 - 2 x 0.2.
  UvRect r = uv.Evaluate(state, 2.9f, 100);
  EXPECT_NEAR(r.x, 0.7f, 1e-6f);
  EXPECT_NEAR(r.y, 0.1f, 1e-6f);

  struct Case {
    float x, width, expect;
  };
  // A far position moves by whole units, so a repeating texture looks the same while the
  // coordinate stays small enough for float precision. Sign and fraction survive: 7.3 becomes 4.3
  // and -104.25 becomes -4.25. Values already near the origin are left alone.
  for (const Case c : {Case{7.3f, 1, 4.3f}, Case{-7.3f, 1, -4.3f}, Case{3.9f, 1, 3.9f}, Case{-4.5f, 1, -4.5f},
                       Case{-104.25f, 0.5f, -4.25f}, Case{0, 1, 0}}) {
    UvParams f;
    f.kind = UV_FIXED;
    f.rect = {c.x, c.x, c.width, c.width};
    r = f.Evaluate(state, 0, 1);
    EXPECT_NEAR(r.x, c.expect, 1e-4f) << c.x;
    EXPECT_NEAR(r.y, c.expect, 1e-4f) << c.x;
  }
  // Default parameters must give the full texture, whatever the time.
  UvParams d;
  r = d.Evaluate(state, 50, 100);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.width, 1);
}

// ---- Colour block -------------------------------------------------------------------------------------------------

TEST(NodeParams, HsvConversionMatchesTheStandardFormula) {
  // A step of 3 lands exactly on each sector boundary (42, 84, ... 252), where a wrong comparison
  // would pick the neighbouring sector, and ends at 255, beyond the scale.
  for (int h = 0; h <= 255; h += 3) {
    for (int s : {0, 64, 128, 200, 255}) {
      for (int v : {0, 90, 255}) {
        const Rgba8 got = HsvToRgb(Rgba8(uint8_t(h), uint8_t(s), uint8_t(v), 77));
        const Rgba8 want = RefHsv(h, s, v, 77);
        EXPECT_NEAR(got.r, want.r, 1) << h << " " << s << " " << v;
        EXPECT_NEAR(got.g, want.g, 1) << h << " " << s << " " << v;
        EXPECT_NEAR(got.b, want.b, 1) << h << " " << s << " " << v;
        EXPECT_EQ(got.a, 77);
      }
    }
  }
  // Hue 252 and above: sector 0, f = 0, so (v, p, p).
  const Rgba8 c = HsvToRgb(Rgba8(255, 255, 200, 1));
  EXPECT_EQ(c.r, 200);
  EXPECT_EQ(c.g, 0);
  EXPECT_EQ(c.b, 0);
}

TEST(NodeParams, ColorBlocksLoadAndEvaluate) {
  // Version 3 has no colour space, version 4 adds it, and 15 is the first version for which curves
  // are tested.
  const int32_t versions[] = {3, 4, 15, 1710};
  for (int32_t version : versions) {
    SCOPED_TRACE(version);
    // Writes the block, loads it into p and gives the bytes left unread.
    auto load = [version](const uqfx::ColorBlock &w, ColorParams &p) {
      uqfx::Bytes b;
      uqfx::WriteColorBlock(b, w, version);
      EffectBinaryReader reader(b.Data().data(), int64_t(b.Size()));
      p.Load(reader, version);
      // The count is returned because ASSERT_* cannot be used in a lambda that yields a value. The
      // callers assert on it, which stops the whole test.
      return reader.Remaining();
    };
    // Fixed.
    {
      uqfx::ColorBlock w;
      w.fixed[0] = 10, w.fixed[1] = 20, w.fixed[2] = 30, w.fixed[3] = 40;
      ColorParams p;
      ASSERT_EQ(load(w, p), 0);
      ColorInstanceValues v;
      RandObject random;
      p.InitValues(v, random);
      for (float t : {0.0f, 50.0f, 200.0f}) {
        const Rgba8 c = p.Calculate(v, t, 100);
        EXPECT_EQ(c.r, 10);
        EXPECT_EQ(c.a, 40);
      }
    }
    // Random, with HSV from version 4.
    {
      uqfx::ColorBlock w;
      w.kind = 1;
      w.colorSpace = 1;
      const uint8_t first[4] = {200, 255, 250, 255}, second[4] = {10, 100, 50, 0};
      std::copy(first, first + 4, w.first);
      std::copy(second, second + 4, w.second);
      ColorParams p;
      ASSERT_EQ(load(w, p), 0);
      RandObject random;
      random.SetSeed(1234);
      RefRandom ref{1234};
      ColorInstanceValues v;
      p.InitValues(v, random);
      uint8_t drawn[4];
      // One draw per channel, in the order r, g, b, a. A draw of 0 gives second and 1 gives first:
      // red at 0.5 is 10 + 0.5 x 190 = 105. Changing the order or number of draws changes the
      // colours.
      for (int k = 0; k < 4; ++k) drawn[k] = uint8_t(int(float(second[k]) + ref.Unit() * float(first[k] - second[k])));
      Rgba8 want(drawn[0], drawn[1], drawn[2], drawn[3]);
      // The range is applied to the HSV bytes and the result is converted afterwards. In version 3
      // the same bytes are already RGB.
      if (version >= 4) want = RefHsv(drawn[0], drawn[1], drawn[2], drawn[3]);
      const Rgba8 got = p.Calculate(v, 10, 100);
      EXPECT_NEAR(got.r, want.r, 1);
      EXPECT_NEAR(got.g, want.g, 1);
      EXPECT_NEAR(got.b, want.b, 1);
      EXPECT_EQ(got.a, want.a);
    }
    // Easing A = B = 0, C = 1: a linear blend over the life.
    {
      uqfx::ColorBlock w;
      w.kind = 2;
      // Equal bounds remove the randomness, so the blend runs from exactly 0 to exactly 200. At t
      // = 25 of 100 that is 50, and at 150 it stays at 200.
      for (int k = 0; k < 4; ++k) w.first[k] = w.second[k] = 0, w.endFirst[k] = w.endSecond[k] = 200;
      w.c = 1;
      ColorParams p;
      ASSERT_EQ(load(w, p), 0);
      ColorInstanceValues v;
      RandObject random;
      p.InitValues(v, random);
      for (float t : {0.0f, 25.0f, 50.0f, 100.0f, 150.0f}) {
        const int want = int(200.0f * std::min(t / 100.0f, 1.0f));
        EXPECT_NEAR(p.Calculate(v, t, 100).r, want, 1) << t;
      }
    }
    // Curve: value plus offset clamped to 0 .. 255.
    if (version >= 15) {
      uqfx::ColorBlock w;
      w.kind = 3;
      // Two equal keys make a flat curve, so the sampling time does not matter and only the clamp
      // and the offset are tested.
      w.curve[0].keys = {300, 300};
      w.curve[0].length = 2;
      w.curve[1].keys = {-40, -40};
      w.curve[1].length = 2;
      w.curve[2].keys = {100, 100};
      w.curve[2].length = 2;
      w.curve[2].offsetFirst = w.curve[2].offsetSecond = 7;
      ColorParams p;
      ASSERT_EQ(load(w, p), 0);
      ColorInstanceValues v;
      RandObject random;
      p.InitValues(v, random);
      const Rgba8 c = p.Calculate(v, 1, 100);
      EXPECT_EQ(c.r, 255);
      EXPECT_EQ(c.g, 0);
      EXPECT_EQ(c.b, 107);
    }
    // Gradient without keys: white.
    {
      uqfx::ColorBlock w;
      w.kind = 4;
      ColorParams p;
      ASSERT_EQ(load(w, p), 0);
      // InitValues is not called here: a gradient without keys must give white without any values
      // drawn for the instance.
      ColorInstanceValues v;
      const Rgba8 c = p.Calculate(v, 5, 10);
      EXPECT_EQ(c.r, 255);
      EXPECT_EQ(c.a, 255);
    }
  }
  ColorParams unknown;
  unknown.kind = 9;
  ColorInstanceValues v;
  const Rgba8 c = unknown.Calculate(v, 1, 2);
  // The bytes are promoted to int before adding, so the sum cannot wrap, and 0 means that each
  // channel is 0.
  EXPECT_EQ(c.r + c.g + c.b + c.a, 0);
}

// ---- Custom data ---------------------------------------------------------------------------------------------------

TEST(NodeParams, CustomDataKinds) {
  // Kind 60 returns these inputs unchanged. They differ from the other expected rows, so a kind
  // that passed them through by mistake would show up.
  const float inputs[4] = {0.5f, 1.5f, 2.5f, 3.5f};
  struct Case {
    int32_t kind;
    std::vector<float> values;
    float time;
    float expect[4];
  };
  // Two-component kinds leave the rest at 0. Kind 22 lists the start range, the end range and A,
  // B, C: with C = 1 at 25 of 100, 10 x 0.25 = 2.5, and with B = 1 at 50, 10 x 0.5^2 = 2.5. The
  // unknown kind 7 gives zeros.
  const Case cases[] = {
      {20, {1, 2}, 10, {1, 2, 0, 0}},
      {21, {3, 4, 3, 4}, 10, {3, 4, 0, 0}},
      {22, {0, 0, 0, 0, 10, 20, 10, 20, 0, 0, 1}, 25, {2.5f, 5, 0, 0}},
      {22, {0, 0, 0, 0, 10, 20, 10, 20, 0, 1, 0}, 50, {2.5f, 5, 0, 0}},
      {40, {1, 2, 3, 4}, 10, {1, 2, 3, 4}},
      {60, {}, 10, {0.5f, 1.5f, 2.5f, 3.5f}},
      {7, {}, 10, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    uqfx::CustomData w;
    w.kind = c.kind;
    w.values = c.values;
    uqfx::Bytes b;
    uqfx::WriteCustomData(b, w, 1710);
    EffectBinaryReader reader(b.Data().data(), int64_t(b.Size()));
    CustomDataParams p;
    p.Load(reader, 1710);
    ASSERT_EQ(reader.Remaining(), 0) << c.kind;
    CustomDataState state;
    RandObject random;
    // Random and easing kinds draw their values here and keep them in the state, so this must run
    // before Evaluate.
    p.InitState(state, random);
    const std::array<float, 4> v = p.Evaluate(state, inputs, c.time, 100);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(v[size_t(k)], c.expect[k], 1e-5f) << c.kind << " " << k;
  }
  // A colour curve is divided by 255.
  uqfx::CustomData w;
  w.kind = 53;
  w.curves.resize(4);
  w.curves[0].keys = {51, 51};
  w.curves[0].length = 2;
  uqfx::Bytes b;
  uqfx::WriteCustomData(b, w, 1710);
  EffectBinaryReader reader(b.Data().data(), int64_t(b.Size()));
  CustomDataParams p;
  p.Load(reader, 1710);
  ASSERT_EQ(reader.Remaining(), 0);
  CustomDataState state;
  const std::array<float, 4> v = p.Evaluate(state, inputs, 1, 100);
  // 51 / 255 = 0.2, the colour byte range brought to 0 .. 1.
  EXPECT_NEAR(v[0], 0.2f, 1e-6f);
  EXPECT_NEAR(v[1], 1.0f, 1e-6f);  // no keys: the default 255
}
