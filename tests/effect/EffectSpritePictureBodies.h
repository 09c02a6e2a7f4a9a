// Sprites and rings drawn by a back end's renderer into a small target that is read back and compared
// with the geometry computed here: quad corners mapped to pixels, a point-in-polygon reference
// rasteriser (pixels within half a pixel of an edge are not judged) and the blend equations written
// out; depth order, batching, the quad limit and textures from the loader.
//
// One body per picture for every back end: a back end instantiates the suite with its target type,
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, EffectSpritePictures, TargetType);
// where TargetType provides
//   using RendererType = ...;              // the back end's RendererImplemented
//   static constexpr bool COLOR_SWAP;      // the node renderers' colour-swap flag
//   static constexpr float PIXEL_SHIFT;    // where the rasteriser samples a pixel, less its centre
//                                          // (Direct3D 9 samples at the pixel's corner: 0.5)
//   static constexpr bool DEPTH_FADE;      // the unlit program fades soft particles against the depth
//   explicit TargetType(int32_t squares);  // a kSpriteSize-square target and a renderer of that many quads
//   RendererType *Renderer();              // null when the device or renderer could not be made
//   void Clear(const float rgba[4]);       // clear the target and draw into it
//   std::vector<uint8_t> Pixels();         // the target's RGBA8 bytes, top row first
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "EffectKeptDeviceSuite.h"
#include "EffectSpriteRecords.h"
#include "PyRingRenderer.h"
#include "PySpriteRenderer.h"
#include "PyTextureLoader.h"

namespace fxspritepicture {

using namespace Pyrelith;
using namespace PyrelithRenderer;
using namespace fxsprite;
using fxsprite::Instance;

constexpr int kSpriteSize = 64;
// The pictures look through a camera moved 4 pixels left and 2 up (so the scene moves right and
// down), which the matrices' row layout must carry into the programs.
constexpr float kCameraX = -0.125f, kCameraY = 0.0625f;
constexpr float kClear[4] = {0.0f, 0.25f, 0.5f, 1.0f};

inline Backend::Texture *&LookupTexture() {
  static Backend::Texture *texture = nullptr;
  return texture;
}
inline Backend::Texture *LookupOne(const void *, int32_t, int32_t index) { return index == 0 ? LookupTexture() : nullptr; }

inline Affine3f Placed(float x, float y, float z, float sx, float sy, float angle = 0) {
  Affine3f m = Affine3f::Identity;
  const float c = std::cos(angle), s = std::sin(angle);
  // Rows hold (x axis, y axis, z axis, translation) components.
  m.X = Vec3f(c * sx, -s * sy, 0, x);
  m.Y = Vec3f(s * sx, c * sy, 0, y);
  m.Z = Vec3f(0, 0, 1, z);
  return m;
}

inline Instance Sprite(const Affine3f &m, Rgba8 colour) {
  Instance in;
  in.globalMatrix = m;
  for (Rgba8 &c : in.cornerColors) c = colour;
  return in;
}

// ---- Reference -------------------------------------------------------------------------------------------------

struct Polygon {
  std::vector<std::pair<float, float>> points;  // pixel coordinates, either winding
};

// World to pixel coordinates, moved by the rasteriser's sampling offset so that pixel (x, y) is
// judged at (x + 0.5, y + 0.5) on every back end.
inline std::pair<float, float> ToPixels(float wx, float wy, float shift) {
  return {(wx - kCameraX + 1) * 0.5f * kSpriteSize + shift, (1 - (wy - kCameraY)) * 0.5f * kSpriteSize + shift};
}

// Corners of a placed sprite (camera moved, identity projection) in pixels.
inline Polygon Corners(const Affine3f &m, float shift) {
  Polygon p;
  const float local[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
  for (const auto &l : local) {
    const Vec3f w = m.TransformPoint(Vec3f(l[0], l[1], 0));
    p.points.push_back(ToPixels(w.x, w.y, shift));
  }
  return p;
}

// 1 inside by more than half a pixel, 0 outside by more than half a pixel, -1 too close to judge.
inline int Coverage(const Polygon &p, float cx, float cy) {
  float area = 0;
  const size_t n = p.points.size();
  for (size_t i = 0; i < n; ++i) {
    const auto &a = p.points[i], &b = p.points[(i + 1) % n];
    area += a.first * b.second - b.first * a.second;
  }
  const float sign = area > 0 ? 1.0f : -1.0f;
  float worst = 1e9f;
  for (size_t i = 0; i < n; ++i) {
    const auto &a = p.points[i], &b = p.points[(i + 1) % n];
    const float ex = b.first - a.first, ey = b.second - a.second, len = std::sqrt(ex * ex + ey * ey);
    worst = std::min(worst, sign * (ex * (cy - a.second) - ey * (cx - a.first)) / len);
  }
  if (worst > 0.5f) return 1;
  if (worst < -0.5f) return 0;
  return -1;
}

inline float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// The colour channels of one blend of source over destination.
inline void Blend(int type, const float src[4], float dst[4]) {
  const float a = src[3];
  for (int c = 0; c < 3; ++c) {
    switch (type) {
      case ALPHA_OPACITY: dst[c] = src[c]; break;
      case ALPHA_BLEND: dst[c] = src[c] * a + dst[c] * (1 - a); break;
      case ALPHA_ADD: dst[c] = Clamp01(src[c] * a + dst[c]); break;
      case ALPHA_SUB: dst[c] = Clamp01(dst[c] - src[c] * a); break;
      case ALPHA_MUL: dst[c] = dst[c] * src[c]; break;
    }
  }
}

struct Expectation {
  Polygon shape;
  float colour[4];
  int blend;
};

// Every judged pixel must match the reference picture within 3 of 255.
inline void ExpectPicture(const std::vector<uint8_t> &pixels, const std::vector<Expectation> &layers, const std::string &what) {
  ASSERT_EQ(pixels.size(), size_t(kSpriteSize * kSpriteSize * 4)) << what;
  int judged = 0, wrong = 0;
  std::string first;
  for (int y = 0; y < kSpriteSize; ++y) {
    for (int x = 0; x < kSpriteSize; ++x) {
      float dst[4] = {kClear[0], kClear[1], kClear[2], kClear[3]};
      bool unsure = false;
      for (const Expectation &e : layers) {
        const int cover = Coverage(e.shape, x + 0.5f, y + 0.5f);
        if (cover < 0) unsure = true;
        if (cover == 1) Blend(e.blend, e.colour, dst);
      }
      if (unsure) continue;
      ++judged;
      const uint8_t *p = &pixels[size_t(y * kSpriteSize + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const int expected = int(std::lround(dst[c] * 255));
        if (std::abs(int(p[c]) - expected) > 3 && wrong++ == 0) {
          first = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) + ": " +
                  std::to_string(p[c]) + " expected " + std::to_string(expected);
        }
      }
    }
  }
  EXPECT_GT(judged, kSpriteSize * kSpriteSize / 2) << what;
  EXPECT_EQ(wrong, 0) << what << ": " << first;
}

// ---- Suite ------------------------------------------------------------------------------------------------------

template <class TARGET> class EffectSpritePictures : public EffectKeptDeviceSuite<TARGET> {
 protected:
  using RendererType = typename TARGET::RendererType;
  using Sprites = SpriteRendererBase<RendererType, SpriteInterface, TARGET::COLOR_SWAP>;
  using Rings = RingRendererBase<RendererType, RingInterface, TARGET::COLOR_SWAP>;
  static constexpr float kShift = TARGET::PIXEL_SHIFT;

  // A target whose renderer looks through the moved camera.
  static void Prepare(TARGET &t) {
    ASSERT_NE(t.Renderer(), nullptr) << "the renderer could not be made";
    Float4x4 identity, camera;
    camera.m[3][0] = -kCameraX, camera.m[3][1] = -kCameraY;
    t.Renderer()->SetProjectionMatrix(identity);
    t.Renderer()->SetCameraMatrix(camera);
  }
  static void DrawNode(TARGET &t, const Node &node, const std::vector<Instance> &instances) {
    CountedPtr<Sprites> sprites(new Sprites(t.Renderer(), LookupOne));
    sprites->BeginDraw(&node, int32_t(instances.size()), nullptr);
    for (const Instance &in : instances) sprites->DrawInstance(&node, &in, nullptr);
    sprites->EndDraw(&node, nullptr);
  }
  static void DrawRings(TARGET &t, const RingNode &node, const std::vector<RingInstance> &instances) {
    CountedPtr<Rings> rings(new Rings(t.Renderer(), LookupOne));
    rings->BeginDraw(&node, int32_t(instances.size()), nullptr);
    for (const RingInstance &in : instances) rings->DrawInstance(&node, &in, nullptr);
    rings->EndDraw(&node, nullptr);
  }
  // One pass of sprites of one node into a cleared target.
  static std::vector<uint8_t> Picture(TARGET &t, const Node &node, const std::vector<Instance> &instances) {
    t.Clear(kClear);
    t.Renderer()->BeginDrawPass();
    DrawNode(t, node, instances);
    t.Renderer()->EndDrawPass();
    return t.Pixels();
  }
};

TYPED_TEST_SUITE_P(EffectSpritePictures);

TYPED_TEST_P(EffectSpritePictures, SpritesOfEveryBlendMatchTheReferencePicture) {
  TypeParam t(8000);
  ASSERT_NO_FATAL_FAILURE(this->Prepare(t));
  const struct {
    int blend;
    Rgba8 colour;
  } cases[] = {
      {ALPHA_OPACITY, {255, 0, 0, 255}}, {ALPHA_BLEND, {255, 128, 0, 128}}, {ALPHA_ADD, {64, 128, 200, 200}},
      {ALPHA_SUB, {0, 50, 100, 255}},    {ALPHA_MUL, {128, 255, 64, 255}},
  };
  for (const auto &c : cases) {
    Common common;
    common.alphaBlend = c.blend;
    Node node;
    node.renderCommon = &common;
    const Affine3f m = Placed(0.1f, -0.2f, 0.5f, 1.0f, 0.75f);
    const std::vector<uint8_t> pixels = this->Picture(t, node, {Sprite(m, c.colour)});
    const float src[4] = {c.colour.r / 255.0f, c.colour.g / 255.0f, c.colour.b / 255.0f, c.colour.a / 255.0f};
    ExpectPicture(pixels, {{Corners(m, this->kShift), {src[0], src[1], src[2], src[3]}, c.blend}}, "blend " + std::to_string(c.blend));
  }
}

TYPED_TEST_P(EffectSpritePictures, BillboardsFaceTheCameraAndFixedSpritesKeepTheirTurn) {
  TypeParam t(8000);
  ASSERT_NO_FATAL_FAILURE(this->Prepare(t));
  Common common;
  common.alphaBlend = ALPHA_OPACITY;
  const Affine3f turned = Placed(0, 0, 0.5f, 0.9f, 0.6f, 0.6f);
  for (int billboard : {2, 0}) {
    Node node;
    node.renderCommon = &common;
    node.billboardType = billboard;
    const std::vector<uint8_t> pixels = this->Picture(t, node, {Sprite(turned, {0, 255, 0, 255})});
    // Facing the camera (front (0, 0, 1)) keeps the sprite's size and drops its turn.
    const Affine3f expected = billboard == 2 ? turned : Placed(0, 0, 0.5f, 0.9f, 0.6f);
    ExpectPicture(pixels, {{Corners(expected, this->kShift), {0, 1, 0, 1}, ALPHA_OPACITY}},
                  billboard == 2 ? "fixed" : "facing the camera");
  }
}

TYPED_TEST_P(EffectSpritePictures, DepthSortOrdersOverlappingSprites) {
  TypeParam t(8000);
  ASSERT_NO_FATAL_FAILURE(this->Prepare(t));
  Common common;
  common.alphaBlend = ALPHA_OPACITY;
  // A (red) lies at 0.2 along the front direction, B (green) at 0.6, C (blue) at 0.4; all overlap.
  const Affine3f a = Placed(-0.2f, 0, 0.2f, 0.8f, 0.8f), b = Placed(0, 0.1f, 0.6f, 0.8f, 0.8f),
                 c = Placed(0.2f, -0.1f, 0.4f, 0.8f, 0.8f);
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
  const struct {
    int mode;
    bool rightHand;
    const char *what;
    std::vector<int> order;  // indexes into A, B, C, first drawn first
  } cases[] = {
      {0, true, "arrival order", {0, 1, 2}},  {1, true, "ascending", {0, 2, 1}}, {2, true, "descending", {1, 2, 0}},
      {7, true, "any other mode", {1, 2, 0}}, {1, false, "ascending, left-handed", {1, 2, 0}},
  };
  const Affine3f *m[3] = {&a, &b, &c};
  const float *colours[3] = {red, green, blue};
  for (const auto &k : cases) {
    Node node;
    node.renderCommon = &common;
    node.depthSortMode = k.mode;
    node.isRightHand = k.rightHand;
    const std::vector<uint8_t> pixels =
        this->Picture(t, node, {Sprite(a, {255, 0, 0, 255}), Sprite(b, {0, 255, 0, 255}), Sprite(c, {0, 0, 255, 255})});
    std::vector<Expectation> layers;
    for (int i : k.order) {
      layers.push_back({Corners(*m[i], this->kShift), {colours[i][0], colours[i][1], colours[i][2], colours[i][3]}, ALPHA_OPACITY});
    }
    ExpectPicture(pixels, layers, k.what);
  }
}

TYPED_TEST_P(EffectSpritePictures, CornerColoursAndTexturesReachThePixels) {
  TypeParam t(8000);
  ASSERT_NO_FATAL_FAILURE(this->Prepare(t));
  // A 2 x 2 texture through the loader (top row red, green; bottom row blue, white), nearest filter.
  std::vector<uint8_t> tga(18, 0);
  tga[2] = 2, tga[12] = 2, tga[14] = 2, tga[16] = 32, tga[17] = 0x28;
  const uint8_t texels[] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};  // B G R A
  tga.insert(tga.end(), texels, texels + sizeof(texels));
  auto loader = MakeTextureLoader(t.Renderer()->GetBackendDevice(), nullptr, 0);
  CountedPtr<Texture> texture = loader->LoadFromData(tga.data(), int32_t(tga.size()), TEXTURE_COLOR, false);
  ASSERT_TRUE(texture && texture->backendTexture);
  LookupTexture() = texture->backendTexture.Get();
  t.Renderer()->SetCameraMatrix(Float4x4());
  Common common;
  common.alphaBlend = ALPHA_OPACITY;
  common.textureIndexes[0] = 0;
  common.filters[0] = FILTER_NEAREST;
  Node node;
  node.renderCommon = &common;
  const Affine3f m = Placed(0, 0, 0.5f, 1.0f, 1.0f);  // pixels 16 .. 47
  std::vector<uint8_t> p = this->Picture(t, node, {Sprite(m, {255, 255, 255, 255})});
  LookupTexture() = nullptr;
  auto at = [&](int x, int y) {
    const size_t i = size_t(y * kSpriteSize + x) * 4;
    return std::vector<int>{p[i], p[i + 1], p[i + 2]};
  };
  // Texture v = 0 is the sprite's upper edge.
  EXPECT_EQ(at(20, 20), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(at(43, 20), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(at(20, 43), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(at(43, 43), (std::vector<int>{255, 255, 255}));
  // The edges fall on whole pixels: 16 and 47 are inside, 15 and 48 outside.
  EXPECT_EQ(at(16, 16), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(at(47, 47), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(at(15, 30), at(2, 2));
  EXPECT_EQ(at(48, 30), at(2, 2));
  EXPECT_EQ(at(2, 2)[0], 0);

  // Corner colours interpolate across the quad: the centre of a quad with black and white corners is grey.
  Instance in = Sprite(m, {0, 0, 0, 255});
  in.cornerColors[3] = {255, 255, 255, 255};
  in.cornerColors[0] = {255, 255, 255, 255};
  common.textureIndexes[0] = -1;
  p = this->Picture(t, node, {in});
  // Barycentric weights of the white corners (lower left, upper right) in the two triangles split
  // along the upper-right to lower-left diagonal; s runs right, t down across the 32-pixel quad,
  // sampled where the rasteriser samples the pixel.
  const float sample = 0.5f - this->kShift;
  auto white = [sample](int x, int y) {
    const float s = (x + sample - 16) / 32, tt = (y + sample - 16) / 32;
    return 255 * (s + tt < 1 ? s + tt : 2 - s - tt);
  };
  for (const auto &[x, y] : std::vector<std::pair<int, int>>{{17, 17}, {20, 40}, {40, 44}, {45, 18}, {30, 25}}) {
    EXPECT_NEAR(at(x, y)[0], white(x, y), 3.0) << x << ", " << y;
    EXPECT_EQ(at(x, y)[0], at(x, y)[2]) << x << ", " << y;
  }
}

TYPED_TEST_P(EffectSpritePictures, EqualStatesShareADrawAndTheQuadLimitHolds) {
  TypeParam t(4);
  ASSERT_NO_FATAL_FAILURE(this->Prepare(t));
  EXPECT_EQ(t.Renderer()->GetSquareMaxCount(), 4);
  t.Renderer()->SetCameraMatrix(Float4x4());
  Common common;
  common.alphaBlend = ALPHA_OPACITY;
  Node node;
  node.renderCommon = &common;
  // Ten small sprites in a row; only four fit a node with a limit of four quads.
  std::vector<Instance> row;
  for (int i = 0; i < 10; ++i) row.push_back(Sprite(Placed(-0.9f + 0.2f * i, 0, 0.5f, 0.1f, 0.1f), {255, 255, 0, 255}));
  t.Renderer()->ResetDrawCallCount();
  std::vector<uint8_t> p = this->Picture(t, node, row);
  int drawn = 0;
  for (int i = 0; i < 10; ++i) {
    const int x = int((-0.9f + 0.2f * i + 1) * 0.5f * kSpriteSize);
    if (p[size_t(32 * kSpriteSize + x) * 4] == 255) ++drawn;
  }
  EXPECT_EQ(drawn, 4);
  EXPECT_EQ(t.Renderer()->GetDrawCallCount(), 1);

  // Two nodes of one state share a draw; a different blend starts another.
  TypeParam u(8000);
  ASSERT_NO_FATAL_FAILURE(this->Prepare(u));
  u.Renderer()->SetCameraMatrix(Float4x4());
  Common other = common;
  other.alphaBlend = ALPHA_ADD;
  Node second = node;
  second.renderCommon = &other;
  u.Clear(kClear);
  u.Renderer()->ResetDrawCallCount();
  u.Renderer()->ResetDrawVertexCount();
  u.Renderer()->BeginDrawPass();
  this->DrawNode(u, node, {row[0]});
  this->DrawNode(u, node, {row[1]});
  this->DrawNode(u, second, {row[2]});
  u.Renderer()->EndDrawPass();
  u.Pixels();
  EXPECT_EQ(u.Renderer()->GetDrawCallCount(), 2);
  EXPECT_EQ(u.Renderer()->GetDrawVertexCount(), 12);
}

// The unlit program's colour-space switch and depth fade, each on and off, in turn on one renderer
// (so the program chosen for one batch never sticks to the next): with the switch the vertex colour
// comes out through the sRGB-to-linear curve (the white texel is 1 either way); the sprite lies at
// depth 0.5 in front of a scene at 1 (no depth texture: the far plane), so far 2 and near 1 fade it to
// min((0.5 - 0) / 1, (1 - 0.5) / 2) = 0.25.
TYPED_TEST_P(EffectSpritePictures, ColourSpaceSwitchAndDepthFadeReachThePixels) {
  TypeParam t(8000);
  ASSERT_NO_FATAL_FAILURE(this->Prepare(t));
  const Rgba8 colour = {128, 64, 230, 255};
  auto toLinear = [](float v) { return std::min(v, v * (v * (v * 0.305306017f + 0.682171106f) + 0.0125228781f)); };
  const struct {
    bool convert, fade;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}, {false, false}, {false, true}, {true, false}};
  for (const auto &c : cases) {
    Common common;
    common.alphaBlend = ALPHA_BLEND;
    common.softParticleDistanceFar = c.fade ? 2.0f : 0.0f;
    common.softParticleDistanceNear = c.fade ? 1.0f : 0.0f;
    Node node;
    node.renderCommon = &common;
    t.Renderer()->SetColorSpaceFlag(c.convert);
    const Affine3f m = Placed(0.1f, -0.2f, 0.5f, 1.0f, 0.75f);
    const std::vector<uint8_t> pixels = this->Picture(t, node, {Sprite(m, colour)});
    float src[4] = {colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, c.fade && TypeParam::DEPTH_FADE ? 0.25f : 1.0f};
    if (c.convert) {
      for (int k = 0; k < 3; ++k) src[k] = toLinear(src[k]);
    }
    ExpectPicture(pixels, {{Corners(m, this->kShift), {src[0], src[1], src[2], src[3]}, ALPHA_BLEND}},
                  std::string(c.convert ? "converted" : "plain") + (c.fade ? ", faded" : ""));
  }
  t.Renderer()->SetColorSpaceFlag(false);
}

// Lit sprites, plain (material 7) and advanced (an alpha texture slot set; its proxy is white): the flat
// normal proxy leaves the sprite's own normal, its z axis (0, 0, 1). Light along it adds the light colour
// to the ambient, light against it leaves the ambient; either multiplies the sprite's colour.
TYPED_TEST_P(EffectSpritePictures, LitSpritesTakeTheLightAlongTheirNormal) {
  TypeParam t(8000);
  ASSERT_NO_FATAL_FAILURE(this->Prepare(t));
  t.Renderer()->SetLightColor(Rgba8(102, 51, 153, 255));
  t.Renderer()->SetAmbientColor(Rgba8(51, 51, 0, 255));
  const Affine3f m = Placed(0.1f, -0.2f, 0.5f, 1.0f, 0.75f);
  for (bool advanced : {false, true}) {
    for (float z : {1.0f, -1.0f}) {
      Common common;
      common.materialKind = 7;
      common.alphaBlend = ALPHA_OPACITY;
      if (advanced) common.textureIndexes[2] = 5;
      Node node;
      node.renderCommon = &common;
      t.Renderer()->SetLightDirection(Float3(0, 0, z));
      const std::vector<uint8_t> pixels = this->Picture(t, node, {Sprite(m, {255, 255, 128, 255})});
      const float lit[3] = {z > 0 ? 0.6f : 0.2f, z > 0 ? 0.4f : 0.2f, z > 0 ? 0.6f * 128.0f / 255.0f : 0.0f};
      ExpectPicture(pixels, {{Corners(m, this->kShift), {lit[0], lit[1], lit[2], 1}, ALPHA_OPACITY}},
                    std::string(advanced ? "advanced" : "plain") + (z > 0 ? ", lit" : ", ambient only"));
    }
  }
}

// The ring's edge polygon of radius r in pixels: D + 1 edges from the view angle 0 on +y towards -x.
inline Polygon RingEdge(float r, int divisions, float fromDegrees, float toDegrees, float shift) {
  Polygon p;
  for (int i = 0; i <= divisions; ++i) {
    const float a = (fromDegrees + (toDegrees - fromDegrees) * float(i) / float(divisions) + 90.0f) / 180.0f * 3.14159265f;
    p.points.push_back(ToPixels(r * std::cos(a), r * std::sin(a), shift));
  }
  if (fromDegrees + 360 == toDegrees) p.points.pop_back();
  return p;
}

TYPED_TEST_P(EffectSpritePictures, RingsCoverTheirAnnulusArcAndFade) {
  TypeParam t(8000);
  ASSERT_NO_FATAL_FAILURE(this->Prepare(t));
  Common common;
  common.alphaBlend = ALPHA_BLEND;
  RingNode node;
  node.renderCommon = &common;
  node.vertexCount = 24;
  RingInstance in;
  in.outerColor = in.centerColor = in.innerColor = {255, 255, 0, 255};
  auto picture = [&]() {
    t.Clear(kClear);
    t.Renderer()->BeginDrawPass();
    this->DrawRings(t, node, {in});
    t.Renderer()->EndDrawPass();
    return t.Pixels();
  };
  std::vector<uint8_t> p = picture();
  const Polygon outer = RingEdge(0.8f, 24, 0, 360, this->kShift), inner = RingEdge(0.4f, 24, 0, 360, this->kShift);
  int judged = 0, wrong = 0;
  for (int y = 0; y < kSpriteSize; ++y) {
    for (int x = 0; x < kSpriteSize; ++x) {
      const int co = Coverage(outer, x + 0.5f, y + 0.5f), ci = Coverage(inner, x + 0.5f, y + 0.5f);
      if (co < 0 || ci < 0) continue;
      ++judged;
      const bool covered = co == 1 && ci == 0;
      const uint8_t *q = &p[size_t(y * kSpriteSize + x) * 4];
      const int expected[3] = {covered ? 255 : 0, covered ? 255 : 64, covered ? 0 : 128};
      for (int c = 0; c < 3; ++c) wrong += std::abs(int(q[c]) - expected[c]) > 3 ? 1 : 0;
    }
  }
  EXPECT_GT(judged, kSpriteSize * kSpriteSize / 2);
  EXPECT_EQ(wrong, 0);

  // Half the circle (view angles 0 to 180 run from +y over -x to -y), fading in over the first 90
  // degrees: full colour on the far end, nothing on the other side.
  in.endingAngle = 180;
  node.startingFade = 90;
  p = picture();
  auto pixelAt = [&](float wx, float wy) {
    const auto [px, py] = ToPixels(wx, wy, 0);
    const size_t i = size_t(int(py) * kSpriteSize + int(px)) * 4;
    return std::vector<int>{p[i], p[i + 1], p[i + 2]};
  };
  EXPECT_EQ(pixelAt(0.6f, 0.0f), pixelAt(0.0f, 0.0f));  // the right side stays clear
  EXPECT_EQ(pixelAt(-0.3f, -0.5f)[0], 255);              // near the far end (149 degrees): full alpha
  EXPECT_EQ(pixelAt(-0.3f, -0.5f)[2], 0);
  const std::vector<int> early = pixelAt(-0.17f, 0.58f), middle = pixelAt(-0.6f, 0.0f);
  EXPECT_LT(early[0], middle[0]);  // fading in along the arc
  EXPECT_GT(middle[0], 240);
}

REGISTER_TYPED_TEST_SUITE_P(EffectSpritePictures, SpritesOfEveryBlendMatchTheReferencePicture,
                            BillboardsFaceTheCameraAndFixedSpritesKeepTheirTurn, DepthSortOrdersOverlappingSprites,
                            CornerColoursAndTexturesReachThePixels, EqualStatesShareADrawAndTheQuadLimitHolds,
                            RingsCoverTheirAnnulusArcAndFade, ColourSpaceSwitchAndDepthFadeReachThePixels,
                            LitSpritesTakeTheLightAlongTheirNormal);

}  // namespace fxspritepicture
