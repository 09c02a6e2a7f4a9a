// Pictures of one effect of each node kind drawn by a back end's renderer into a small target, read
// back and compared with the geometry worked out here from the records' numbers: edge points mapped to
// pixels, a point-in-polygon coverage test (pixels within half a pixel of an edge are not judged), the
// vertex colours interpolated along the strip and the blend equation written out.
//
// One body per picture for every back end: a back end instantiates the suite with its target type,
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, EffectPictures, TargetType);
// where TargetType provides
//   using RendererType = ...;                 // the back end's RendererImplemented
//   static constexpr bool COLOR_SWAP;         // the node renderers' colour-swap flag
//   static constexpr float PIXEL_SHIFT;       // optional: see PixelShift (0 when absent)
//   TargetType();                             // a kPictureSize-square target on a device
//   RendererType *Renderer();                 // null when the device or renderer could not be made
//   void Clear(const float rgba[4]);          // clear the target and draw into it
//   std::vector<uint8_t> Pixels();            // the target's RGBA8 bytes, top row first
//   static constexpr int MODELS_PER_DRAW;     // particles one instanced model draw takes
//   CountedPtr<Pyrelith::ModelRenderer> MakeModelRenderer(TextureLookup, ModelLookup);
// The renderer is given the projection and camera below before each picture.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "EffectKeptDeviceSuite.h"
#include "EffectPictureModel.h"
#include "PyModelRenderer.h"
#include "PyNodeParams.h"
#include "PyRingRenderer.h"
#include "PySpriteRenderer.h"
#include "PyStripRenderers.h"

namespace fxpicture {

using namespace Pyrelith;
using namespace PyrelithRenderer;

constexpr int kPictureSize = 64;
// The camera moves 4 pixels left and 2 up, so the scene moves right and down; a matrix read transposed
// by a program shows as a misplaced picture.
constexpr float kCameraX = -0.125f, kCameraY = 0.0625f;
constexpr float kBackground[4] = {0.0f, 0.25f, 0.5f, 1.0f};

// ---- Reference ---------------------------------------------------------------------------------------------

struct Point {
  float x, y;  // pixels
};

// Where the back end's rasteriser samples a pixel, less its centre (Direct3D 9 samples at the pixel's
// upper-left corner: 0.5); the reference geometry moves by it so that pixel (x, y) is judged at
// (x + 0.5, y + 0.5) on every back end.
inline float &PixelShift() {
  static float shift = 0;
  return shift;
}
template <class TARGET> constexpr float PixelShiftOf() {
  if constexpr (requires { TARGET::PIXEL_SHIFT; }) {
    return TARGET::PIXEL_SHIFT;
  } else {
    return 0.0f;
  }
}

inline Point ToPixels(float wx, float wy) {
  return {(wx - kCameraX + 1) * 0.5f * kPictureSize + PixelShift(), (1 - (wy - kCameraY)) * 0.5f * kPictureSize + PixelShift()};
}

// 1 inside a convex polygon by more than half a pixel, 0 outside by more than half a pixel, -1 unsure.
inline int ConvexCoverage(const std::vector<Point> &p, float cx, float cy) {
  float area = 0;
  const size_t n = p.size();
  for (size_t i = 0; i < n; ++i) area += p[i].x * p[(i + 1) % n].y - p[(i + 1) % n].x * p[i].y;
  const float sign = area > 0 ? 1.0f : -1.0f;
  float worst = 1e9f;
  for (size_t i = 0; i < n; ++i) {
    const Point &a = p[i], &b = p[(i + 1) % n];
    const float ex = b.x - a.x, ey = b.y - a.y, len = std::sqrt(ex * ex + ey * ey);
    if (len == 0) continue;
    worst = std::min(worst, sign * (ex * (cy - a.y) - ey * (cx - a.x)) / len);
  }
  return worst > 0.5f ? 1 : (worst < -0.5f ? 0 : -1);
}

// A strip cell: a convex quadrilateral whose colour runs linearly from its first row (corners 0 and 1)
// to its second (corners 2 and 3); both rows are horizontal in the pictures that use colours. Other
// convex shapes take one colour.
struct Cell {
  std::vector<Point> corners;  // row A left, row A right, row B right, row B left
  float colourA[4], colourB[4];
};

inline float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Every judged pixel within 4 of 255 of the reference: the background, with the blended colour of the
// cell covering it (alpha blending). Returns the number of covered pixels judged.
inline int ExpectCells(const std::vector<uint8_t> &pixels, const std::vector<Cell> &cells, const std::string &what) {
  EXPECT_EQ(pixels.size(), size_t(kPictureSize * kPictureSize * 4)) << what;
  if (pixels.size() != size_t(kPictureSize * kPictureSize * 4)) return 0;
  int judged = 0, covered = 0, wrong = 0;
  std::string first;
  for (int y = 0; y < kPictureSize; ++y) {
    for (int x = 0; x < kPictureSize; ++x) {
      const float cx = x + 0.5f, cy = y + 0.5f;
      const Cell *in = nullptr;
      bool unsure = false;
      for (const Cell &c : cells) {
        const int k = ConvexCoverage(c.corners, cx, cy);
        if (k < 0) unsure = true;
        if (k == 1) in = &c;
      }
      if (unsure) continue;
      float expected[3] = {kBackground[0], kBackground[1], kBackground[2]};
      if (in != nullptr) {
        const float ya = in->corners[0].y, yb = in->corners.size() > 3 ? in->corners[3].y : ya;
        const float t = yb != ya ? Clamp01((cy - ya) / (yb - ya)) : 0;
        float src[4];
        for (int c = 0; c < 4; ++c) src[c] = in->colourA[c] + (in->colourB[c] - in->colourA[c]) * t;
        for (int c = 0; c < 3; ++c) expected[c] = src[c] * src[3] + expected[c] * (1 - src[3]);
        ++covered;
      }
      ++judged;
      const uint8_t *p = &pixels[size_t(y * kPictureSize + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const int e = int(std::lround(expected[c] * 255));
        if (std::abs(int(p[c]) - e) > 4 && wrong++ == 0) {
          first = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) + ": " +
                  std::to_string(p[c]) + " expected " + std::to_string(e);
        }
      }
    }
  }
  EXPECT_GT(judged, kPictureSize * kPictureSize / 2) << what;
  EXPECT_EQ(wrong, 0) << what << ": " << first;
  return covered;
}

inline void Rgba(float out[4], const Rgba8 &c) { out[0] = c.r / 255.0f, out[1] = c.g / 255.0f, out[2] = c.b / 255.0f, out[3] = c.a / 255.0f; }

// A transform turned by angle about z, with its x axis scaled by sx, at (x, y, z).
inline Affine3f Turned(float x, float y, float z, float sx, float angle) {
  Affine3f m = Affine3f::Identity;
  const float c = std::cos(angle), s = std::sin(angle);
  m.X = Vec3f(c * sx, -s, 0, x);
  m.Y = Vec3f(s * sx, c, 0, y);
  m.Z = Vec3f(0, 0, 1, z);
  return m;
}

// A ribbon or track node record drawn right-handed with blend `blend` and the default UV settings.
template <class NODE> struct StripNodeSetup {
  BasicRenderParams common;
  StripUvTypeParams uv;
  NODE node;
  explicit StripNodeSetup(int32_t blend) {
    common.alphaBlend = blend;
    node.renderCommon = &common;
    node.uvType = &uv;
    node.isRightHand = true;
  }
  StripNodeSetup(const StripNodeSetup &) = delete;
};

// ---- The suite ------------------------------------------------------------------------------------------------

template <class TARGET> class EffectPictures : public EffectKeptDeviceSuite<TARGET> {
 protected:
  using R = typename TARGET::RendererType;

  static Backend::Texture *NoTexture(const void *, int32_t, int32_t) { return nullptr; }

  bool Start() {
    PixelShift() = PixelShiftOf<TARGET>();
    R *r = target.Renderer();
    if (r == nullptr) return false;
    Float4x4 identity, camera;
    camera.m[3][0] = -kCameraX, camera.m[3][1] = -kCameraY;
    r->SetProjectionMatrix(identity);
    r->SetCameraMatrix(camera);
    return true;
  }

  template <class NODE_RENDERER, class NODE, class INSTANCE>
  void DrawGroup(NODE_RENDERER &nr, const NODE &node, const std::vector<INSTANCE> &instances) {
    nr.BeginDraw(&node, int32_t(instances.size()), nullptr);
    nr.BeginGroup(&node, int32_t(instances.size()), nullptr);
    for (const INSTANCE &in : instances) nr.DrawInstance(&node, &in, nullptr);
    nr.EndGroup(&node, int32_t(instances.size()), nullptr);
    nr.EndDraw(&node, nullptr);
  }

  TARGET target;
};

TYPED_TEST_SUITE_P(EffectPictures);

// A ribbon of five instances, each row its x axis scaled and turned: every segment is the quadrilateral
// between two rows' edge points, its colour running from one row's edge colours to the next.
TYPED_TEST_P(EffectPictures, RibbonSegmentsJoinTheirInstancesEdges) {
  using R = typename TypeParam::RendererType;
  ASSERT_TRUE(this->Start()) << "no renderer";
  StripNodeSetup<RibbonNodeParams> setup(1);
  RibbonNodeParams &node = setup.node;
  const float ys[5] = {-0.7f, -0.35f, 0.0f, 0.3f, 0.65f}, xs[5] = {-0.1f, 0.05f, 0.1f, 0.0f, -0.15f};
  const float widths[5] = {0.6f, 0.9f, 0.5f, 1.1f, 0.7f}, angles[5] = {0.1f, -0.2f, 0.25f, 0.0f, -0.1f};
  const Rgba8 rows[5] = {{255, 0, 0, 255}, {0, 255, 0, 200}, {0, 0, 255, 255}, {255, 255, 0, 128}, {255, 255, 255, 255}};
  std::vector<RibbonInstanceParams> list(5);
  for (int i = 0; i < 5; ++i) {
    RibbonInstanceParams &r = list[size_t(i)];
    r.instanceCount = 5, r.instanceIndex = i;
    r.globalMatrix = Turned(xs[i], ys[i], 0.5f, widths[i], angles[i]);
    r.colors[0] = r.colors[1] = rows[i];
    r.colors[2] = r.colors[3] = rows[std::min(i + 1, 4)];
  }
  for (int divisions : {1, 3}) {
    node.splineDivision = divisions;
    this->target.Clear(kBackground);
    R *renderer = this->target.Renderer();
    renderer->ResetDrawVertexCount();
    renderer->BeginDrawPass();
    {
      CountedPtr<RibbonRendererBase<R, TypeParam::COLOR_SWAP>> ribbons(
          new RibbonRendererBase<R, TypeParam::COLOR_SWAP>(renderer, this->NoTexture));
      this->DrawGroup(*ribbons, node, list);
      EXPECT_EQ(ribbons->GetSquareCount(), 4 * divisions);
    }
    renderer->EndDrawPass();
    EXPECT_EQ(renderer->GetDrawVertexCount(), 4 * 4 * divisions);
  }
  // Solid white at full alpha: the covered area is the union of the four quadrilaterals.
  for (RibbonInstanceParams &r : list) {
    for (Rgba8 &c : r.colors) c = {255, 255, 255, 255};
  }
  node.splineDivision = 1;
  this->target.Clear(kBackground);
  R *renderer = this->target.Renderer();
  renderer->BeginDrawPass();
  {
    CountedPtr<RibbonRendererBase<R, TypeParam::COLOR_SWAP>> ribbons(
        new RibbonRendererBase<R, TypeParam::COLOR_SWAP>(renderer, this->NoTexture));
    this->DrawGroup(*ribbons, node, list);
  }
  renderer->EndDrawPass();
  std::vector<Cell> cells;
  auto edge = [&](int i, float side) {
    return ToPixels(xs[i] + side * 0.5f * widths[i] * std::cos(angles[i]), ys[i] + side * 0.5f * widths[i] * std::sin(angles[i]));
  };
  for (int i = 0; i < 4; ++i) {
    Cell c;
    c.corners = {edge(i, -1), edge(i, 1), edge(i + 1, 1), edge(i + 1, -1)};
    for (int k = 0; k < 4; ++k) c.colourA[k] = c.colourB[k] = 1;
    cells.push_back(c);
  }
  EXPECT_GT(ExpectCells(this->target.Pixels(), cells, "turned rows"), 300);
}

// Level rows: the colour runs from row to row (alpha blended over the background), with one division
// and with three (the spline through evenly spaced points on a line is that line, and the colour of a
// sub-row is the mix of the instance's colour and the next one's).
TYPED_TEST_P(EffectPictures, RibbonColoursRunAlongTheStrip) {
  using R = typename TypeParam::RendererType;
  ASSERT_TRUE(this->Start()) << "no renderer";
  StripNodeSetup<RibbonNodeParams> setup(1);
  RibbonNodeParams &node = setup.node;
  const Rgba8 rows[4] = {{255, 0, 0, 255}, {0, 255, 0, 160}, {0, 0, 255, 255}, {255, 255, 255, 96}};
  const float ys[4] = {-0.6f, -0.2f, 0.2f, 0.6f};
  std::vector<RibbonInstanceParams> list(4);
  for (int i = 0; i < 4; ++i) {
    RibbonInstanceParams &r = list[size_t(i)];
    r.instanceCount = 4, r.instanceIndex = i;
    r.globalMatrix = Turned(0.05f, ys[i], 0.5f, 1.0f, 0);
    r.positions[0] = -0.4f, r.positions[1] = 0.3f;
    r.colors[0] = r.colors[1] = rows[i];
    r.colors[2] = r.colors[3] = rows[std::min(i + 1, 3)];
  }
  for (int divisions : {1, 3}) {
    node.splineDivision = divisions;
    this->target.Clear(kBackground);
    R *renderer = this->target.Renderer();
    renderer->BeginDrawPass();
    {
      CountedPtr<RibbonRendererBase<R, TypeParam::COLOR_SWAP>> ribbons(
          new RibbonRendererBase<R, TypeParam::COLOR_SWAP>(renderer, this->NoTexture));
      this->DrawGroup(*ribbons, node, list);
    }
    renderer->EndDrawPass();
    std::vector<Cell> cells;
    for (int i = 0; i < 3; ++i) {
      Cell c;
      c.corners = {ToPixels(0.05f - 0.4f, ys[i]), ToPixels(0.05f + 0.3f, ys[i]), ToPixels(0.05f + 0.3f, ys[i + 1]),
                   ToPixels(0.05f - 0.4f, ys[i + 1])};
      Rgba(c.colourA, rows[i]);
      Rgba(c.colourB, rows[i + 1]);
      cells.push_back(c);
    }
    EXPECT_GT(ExpectCells(this->target.Pixels(), cells, "divisions " + std::to_string(divisions)), 700);
  }
}

// A track of five instances along y: a band around the instances' path whose width runs from the
// front size at the first instance through the middle size half way to the back size at the last; the
// ends' colours at the ends and the middle colours half way (every column alike here).
TYPED_TEST_P(EffectPictures, TrackWidthAndColourFollowTheBand) {
  using R = typename TypeParam::RendererType;
  ASSERT_TRUE(this->Start()) << "no renderer";
  StripNodeSetup<TrackNodeParams> setup(1);
  TrackNodeParams &node = setup.node;
  const float sizes[3] = {0.3f, 1.0f, 0.6f};
  const Rgba8 end{255, 0, 0, 255}, middle{0, 255, 255, 128};
  const float ys[5] = {-0.7f, -0.35f, 0.0f, 0.35f, 0.7f};
  std::vector<TrackInstanceParams> list(5);
  for (int i = 0; i < 5; ++i) {
    TrackInstanceParams &r = list[size_t(i)];
    r.instanceCount = 5, r.instanceIndex = i;
    r.globalMatrix = Turned(-0.05f, ys[i], 0.5f, 1.0f, 0);
    for (int k = 0; k < 3; ++k) r.sizes[k] = sizes[k], r.colors[k] = end, r.colors[3 + k] = middle;
  }
  // Position along the track u = 2 i / 4: widths and colour mix f (0 at the ends, 1 in the middle).
  auto widthAt = [&](int i) {
    const float u = 2.0f * float(i) / 4.0f;
    return u < 1 ? (sizes[1] - sizes[0]) * u + sizes[0] : (sizes[1] - sizes[2]) * (2 - u) + sizes[2];
  };
  auto mixAt = [&](int i) {
    const float u = 2.0f * float(i) / 4.0f;
    return u < 1 ? u : 2 - u;
  };
  for (int divisions : {1, 2}) {
    node.splineDivision = divisions;
    this->target.Clear(kBackground);
    R *renderer = this->target.Renderer();
    renderer->ResetDrawVertexCount();
    renderer->BeginDrawPass();
    {
      CountedPtr<TrackRendererBase<R, TypeParam::COLOR_SWAP>> tracks(
          new TrackRendererBase<R, TypeParam::COLOR_SWAP>(renderer, this->NoTexture));
      this->DrawGroup(*tracks, node, list);
      EXPECT_EQ(tracks->GetSquareCount(), 2 * 4 * divisions);
    }
    renderer->EndDrawPass();
    EXPECT_EQ(renderer->GetDrawVertexCount(), 8 * 4 * divisions);
    if (divisions != 1) continue;  // sub-rows take widths of their own; judged by the vertex count only
    std::vector<Cell> cells;
    for (int i = 0; i < 4; ++i) {
      // Two quads a segment, centre line to each side; the whole band is one trapezoid per segment.
      const float ha = 0.5f * widthAt(i), hb = 0.5f * widthAt(i + 1);
      Cell c;
      c.corners = {ToPixels(-0.05f - ha, ys[i]), ToPixels(-0.05f + ha, ys[i]), ToPixels(-0.05f + hb, ys[i + 1]),
                   ToPixels(-0.05f - hb, ys[i + 1])};
      for (int k = 0; k < 4; ++k) {
        float e[4], m[4];
        Rgba(e, end);
        Rgba(m, middle);
        c.colourA[k] = e[k] + (m[k] - e[k]) * mixAt(i);
        c.colourB[k] = e[k] + (m[k] - e[k]) * mixAt(i + 1);
      }
      cells.push_back(c);
    }
    EXPECT_GT(ExpectCells(this->target.Pixels(), cells, "track"), 600);
  }
}

// The side columns: the first colour lies on the side of cross(direction, camera front), the third
// opposite, the centre colour on the path; across a side quad the colour runs linearly.
TYPED_TEST_P(EffectPictures, TrackSidesTakeTheirColumnsColours) {
  using R = typename TypeParam::RendererType;
  ASSERT_TRUE(this->Start()) << "no renderer";
  StripNodeSetup<TrackNodeParams> setup(0);
  TrackNodeParams &node = setup.node;
  std::vector<TrackInstanceParams> list(3);
  const Rgba8 columns[3] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  for (int i = 0; i < 3; ++i) {
    TrackInstanceParams &r = list[size_t(i)];
    r.instanceCount = 3, r.instanceIndex = i;
    r.globalMatrix = Turned(0, -0.8f + 0.8f * float(i), 0.5f, 1.0f, 0);
    for (int k = 0; k < 3; ++k) r.sizes[k] = 1.2f, r.colors[k] = r.colors[3 + k] = columns[k];
  }
  this->target.Clear(kBackground);
  R *renderer = this->target.Renderer();
  renderer->BeginDrawPass();
  {
    CountedPtr<TrackRendererBase<R, TypeParam::COLOR_SWAP>> tracks(
        new TrackRendererBase<R, TypeParam::COLOR_SWAP>(renderer, this->NoTexture));
    this->DrawGroup(*tracks, node, list);
  }
  renderer->EndDrawPass();
  const std::vector<uint8_t> p = this->target.Pixels();
  ASSERT_EQ(p.size(), size_t(kPictureSize * kPictureSize * 4));
  // Direction (0, 1, 0), front (0, 0, 1): cross = (1, 0, 0), so the first column lies at +x.
  const Float3 f = renderer->GetCameraFrontDirection();
  const float side = 1.0f * f.z - 0.0f * f.y;  // x of (0, 1, 0) x f
  ASSERT_NE(side, 0.0f);
  for (float wx : {-0.55f, -0.4f, -0.2f, 0.0f, 0.2f, 0.4f, 0.55f}) {
    const Point at = ToPixels(wx, -0.3f);
    const int x = int(at.x), y = int(at.y);
    const float px = (float(x) + 0.5f - PixelShift()) / (0.5f * kPictureSize) - 1 + kCameraX;  // sample back in world x
    const float s = px * (side > 0 ? 1 : -1) / 0.6f;                           // 1 at the first column's edge
    float expected[3];
    for (int c = 0; c < 3; ++c) {
      float a[4], m[4], b[4];
      Rgba(a, columns[0]), Rgba(m, columns[1]), Rgba(b, columns[2]);
      expected[c] = s >= 0 ? m[c] + (a[c] - m[c]) * s : m[c] + (b[c] - m[c]) * -s;
    }
    const uint8_t *q = &p[size_t(y * kPictureSize + x) * 4];
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(q[c], expected[c] * 255, 5.0) << "x " << wx << " channel " << c;
  }
}

// Strips of one instance, no divisions or more vertices than a node can hold draw nothing, and a
// group without a reservation never writes into the previous group's range.
TYPED_TEST_P(EffectPictures, StripsWithoutAReservationDrawNothing) {
  using R = typename TypeParam::RendererType;
  ASSERT_TRUE(this->Start()) << "no renderer";
  BasicRenderParams common;
  StripUvTypeParams uv;
  RibbonNodeParams node;
  node.renderCommon = &common;
  node.uvType = &uv;
  auto strip = [](int count) {
    std::vector<RibbonInstanceParams> list(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      list[size_t(i)].instanceCount = count, list[size_t(i)].instanceIndex = i;
      list[size_t(i)].globalMatrix = Turned(0, -0.5f + 0.2f * float(i), 0.5f, 1, 0);
      for (Rgba8 &c : list[size_t(i)].colors) c = {255, 255, 255, 255};
    }
    return list;
  };
  R *renderer = this->target.Renderer();
  CountedPtr<RibbonRendererBase<R, TypeParam::COLOR_SWAP>> ribbons(
      new RibbonRendererBase<R, TypeParam::COLOR_SWAP>(renderer, this->NoTexture));
  const struct {
    int count, divisions;
  } cases[] = {{1, 1}, {2, 0}, {3, -2}, {4, 1 << 29}, {4, 1000000}};
  for (const auto &c : cases) {
    node.splineDivision = c.divisions;
    renderer->ResetDrawCallCount();
    renderer->ResetDrawVertexCount();
    renderer->BeginDrawPass();
    // A good group first, then the refused one: only the good group's vertices are drawn.
    node.splineDivision = 1;
    this->DrawGroup(*ribbons, node, strip(3));
    node.splineDivision = c.divisions;
    this->DrawGroup(*ribbons, node, strip(c.count));
    renderer->EndDrawPass();
    EXPECT_EQ(renderer->GetDrawVertexCount(), 8) << c.count << " x " << c.divisions;
  }
}

// A unit square around the origin placed by a transform: scale s, turned by angle, at (x, y, z).
struct PlacedSquare {
  float x, y, z, s, angle;
  Rgba8 colour;
  int32_t time = 0;
  Affine3f Matrix() const {
    Affine3f m = Turned(x, y, z, s, angle);
    m.X.y *= s, m.Y.y *= s;  // the y axis scaled too
    return m;
  }
  Point Corner(float cx, float cy) const {
    const float c = std::cos(angle), sn = std::sin(angle);
    return ToPixels(x + s * (c * cx - sn * cy), y + s * (sn * cx + c * cy));
  }
  Cell Square() const {
    Cell cell;
    cell.corners = {Corner(-0.5f, 0.5f), Corner(0.5f, 0.5f), Corner(0.5f, -0.5f), Corner(-0.5f, -0.5f)};
    Rgba(cell.colourA, colour);
    Rgba(cell.colourB, colour);
    return cell;
  }
  Cell LowerLeftHalf() const {
    Cell cell = Square();
    cell.corners = {Corner(-0.5f, 0.5f), Corner(0.5f, -0.5f), Corner(-0.5f, -0.5f)};
    return cell;
  }
};

// ---- Sprites and rings -------------------------------------------------------------------------------------

// A sprite node fixed to its transforms (billboard type 2), right-handed.
inline SpriteNodeParams PictureSpriteNode(const BasicRenderParams *common) {
  SpriteNodeParams node;
  node.renderCommon = common;
  node.billboardType = 2;
  node.isRightHand = true;
  return node;
}

// The unit square as a sprite placed by m, its lower corners in one colour and its upper in another.
inline SpriteInstanceParams PictureSprite(const Affine3f &m, const Rgba8 &lower, const Rgba8 &upper) {
  SpriteInstanceParams in;
  in.globalMatrix = m;
  in.cornerColors[0] = in.cornerColors[1] = lower;
  in.cornerColors[2] = in.cornerColors[3] = upper;
  const Float2 corners[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
  for (int k = 0; k < 4; ++k) in.cornerPositions[k] = corners[k];
  return in;
}

// Sprites of the runtime's records, fixed to their transforms: each covers its turned, scaled square,
// its colour running from the upper corners' to the lower corners'.
TYPED_TEST_P(EffectPictures, SpritesCoverTheirPlacedSquares) {
  using R = typename TypeParam::RendererType;
  ASSERT_TRUE(this->Start()) << "no renderer";
  BasicRenderParams common;
  common.alphaBlend = 1;
  const SpriteNodeParams node = PictureSpriteNode(&common);
  struct Case {
    float x, y, s, angle;
    Rgba8 upper, lower;
  };
  const Case cases[] = {{-0.45f, 0.4f, 0.7f, 0.4f, {255, 0, 0, 255}, {255, 0, 0, 255}},
                        {0.4f, 0.35f, 0.6f, 0.0f, {0, 0, 255, 255}, {255, 255, 0, 128}},
                        {0.0f, -0.45f, 0.7f, -0.2f, {0, 255, 0, 160}, {0, 255, 0, 160}}};
  std::vector<SpriteInstanceParams> sprites;
  std::vector<Cell> cells;
  for (const Case &c : cases) {
    PlacedSquare p{c.x, c.y, 0.5f, c.s, c.angle, c.upper};
    sprites.push_back(PictureSprite(p.Matrix(), c.lower, c.upper));
    Cell cell = p.Square();
    Rgba(cell.colourB, c.lower);
    cells.push_back(cell);
  }
  this->target.Clear(kBackground);
  R *renderer = this->target.Renderer();
  renderer->BeginDrawPass();
  {
    using Sprites = SpriteRendererBase<R, Pyrelith::SpriteRenderer, TypeParam::COLOR_SWAP>;
    CountedPtr<Sprites> nr(new Sprites(renderer, this->NoTexture));
    nr->BeginDraw(&node, int32_t(sprites.size()), nullptr);
    for (const SpriteInstanceParams &in : sprites) nr->DrawInstance(&node, &in, nullptr);
    nr->EndDraw(&node, nullptr);
  }
  renderer->EndDrawPass();
  EXPECT_GT(ExpectCells(this->target.Pixels(), cells, "sprites"), 600);
}

// A full ring of 24 divisions fixed to its transform: every division is the quadrilateral between the
// outer and inner edge points of its two angles (angle 0 on +y, turning towards -x).
TYPED_TEST_P(EffectPictures, RingDivisionsCoverTheirAnnulus) {
  using R = typename TypeParam::RendererType;
  ASSERT_TRUE(this->Start()) << "no renderer";
  BasicRenderParams common;
  common.alphaBlend = 1;
  RingNodeParams node;
  node.renderCommon = &common;
  node.billboardType = 2;
  node.isRightHand = true;
  node.vertexCount = 24;
  RingInstanceParams in;
  in.globalMatrix = Turned(0.05f, -0.05f, 0.5f, 1.0f, 0);
  in.outerLocation = Float2(0.8f, 0);
  in.innerLocation = Float2(0.45f, 0);
  in.centerRatio = 0.5f;
  in.startingAngle = 0, in.endingAngle = 360;
  in.outerColor = in.centerColor = in.innerColor = {255, 128, 0, 200};
  this->target.Clear(kBackground);
  R *renderer = this->target.Renderer();
  renderer->BeginDrawPass();
  {
    using Rings = RingRendererBase<R, Pyrelith::RingRenderer, TypeParam::COLOR_SWAP>;
    CountedPtr<Rings> nr(new Rings(renderer, this->NoTexture));
    nr->BeginDraw(&node, 1, nullptr);
    nr->DrawInstance(&node, &in, nullptr);
    nr->EndDraw(&node, nullptr);
  }
  renderer->EndDrawPass();
  std::vector<Cell> cells;
  auto at = [](float r, int i) {
    const float a = (float(i) * 15.0f + 90.0f) / 180.0f * 3.14159265f;
    return ToPixels(0.05f + r * std::cos(a), -0.05f + r * std::sin(a));
  };
  for (int i = 0; i < 24; ++i) {
    Cell c;
    c.corners = {at(0.8f, i), at(0.8f, i + 1), at(0.45f, i + 1), at(0.45f, i)};
    Rgba(c.colourA, in.outerColor);
    Rgba(c.colourB, in.outerColor);
    cells.push_back(c);
  }
  EXPECT_GT(ExpectCells(this->target.Pixels(), cells, "ring"), 1000);
}

// ---- Models ----------------------------------------------------------------------------------------------

// A model node of the picture model (index 0), turned as a billboard of type 2, right-handed.
inline ModelNodeParams PictureModelNode(const BasicRenderParams *common) {
  ModelNodeParams node;
  node.renderCommon = common;
  node.modelIndex = 0;
  node.billboardType = 2;
  node.isRightHand = true;
  return node;
}

// The square mesh as the picture model while the value lives, a model renderer of the target's back
// end (empty when it could not be made) and a node of the mesh blending by `blend`.
struct SquareModelPicture {
  template <class TARGET>
  SquareModelPicture(TARGET &target, int32_t blend)
      : models(target.MakeModelRenderer([](const void *, int32_t, int32_t) -> Backend::Texture * { return nullptr; },
                                        LookupPictureModel)) {
    PictureModel() = mesh.Get();
    common.alphaBlend = blend;
  }
  ~SquareModelPicture() { PictureModel() = nullptr; }
  SquareModelPicture(const SquareModelPicture &) = delete;
  SquareModelPicture &operator=(const SquareModelPicture &) = delete;

  CountedPtr<Pyrelith::Model> mesh = MakeSquareModel();
  CountedPtr<Pyrelith::ModelRenderer> models;
  BasicRenderParams common;
  ModelNodeParams node = PictureModelNode(&common);
};

template <class TARGET>
void DrawModels(TARGET &target, Pyrelith::ModelRenderer &models, const ModelNodeParams &node,
                const std::vector<PlacedSquare> &placed) {
  target.Renderer()->BeginDrawPass();
  models.BeginDraw(&node, int32_t(placed.size()), nullptr);
  for (const PlacedSquare &p : placed) {
    ModelInstanceParams in;
    in.globalMatrix = p.Matrix();
    in.color = p.colour;
    in.time = p.time;
    models.DrawInstance(&node, &in, nullptr);
  }
  models.EndDraw(&node, nullptr);
  target.Renderer()->EndDrawPass();
}

// Three particles of one square mesh, each scaled, turned, moved and tinted by its own values: the
// mesh lands where the particle's matrix puts it (through the moved camera), in the particle's colour
// blended over the background.
TYPED_TEST_P(EffectPictures, ModelParticlesPlaceAndTintTheirOwnMesh) {
  ASSERT_TRUE(this->Start()) << "no renderer";
  SquareModelPicture picture(this->target, 1);
  ASSERT_TRUE(picture.models) << "no model renderer";
  CountedPtr<Pyrelith::ModelRenderer> &models = picture.models;
  ModelNodeParams &node = picture.node;
  node.culling = 2;
  const std::vector<PlacedSquare> placed = {{-0.5f, 0.45f, 0.5f, 0.6f, 0.3f, {255, 0, 0, 255}},
                                            {0.4f, 0.4f, 0.5f, 0.5f, -0.5f, {0, 255, 0, 128}},
                                            {0.0f, -0.45f, 0.5f, 0.8f, 0.0f, {255, 255, 0, 200}}};
  this->target.Clear(kBackground);
  this->target.Renderer()->ResetDrawCallCount();
  DrawModels(this->target, *models, node, placed);
  // One frame: instanced draws of up to MODELS_PER_DRAW particles.
  const int perDraw = TypeParam::MODELS_PER_DRAW;
  EXPECT_EQ(this->target.Renderer()->GetDrawCallCount(), (int(placed.size()) + perDraw - 1) / perDraw);
  std::vector<Cell> cells;
  for (const PlacedSquare &p : placed) cells.push_back(p.Square());
  EXPECT_GT(ExpectCells(this->target.Pixels(), cells, "three squares"), 600);

  // Magnification 2 doubles the mesh about the particle's own origin.
  node.magnification = 2.0f;
  PlacedSquare one{0.1f, 0.0f, 0.5f, 0.4f, 0.2f, {0, 0, 255, 255}};
  this->target.Clear(kBackground);
  DrawModels(this->target, *models, node, {one});
  PlacedSquare doubled = one;
  doubled.s = 0.8f;
  EXPECT_GT(ExpectCells(this->target.Pixels(), {doubled.Square()}, "magnified"), 400);
}

// Particles on the same model frame share instanced draws of MODELS_PER_DRAW; particles on different
// frames are drawn in draws of their own frame's mesh (times taken modulo the frame count).
TYPED_TEST_P(EffectPictures, ModelFramesAndInstancedBatches) {
  ASSERT_TRUE(this->Start()) << "no renderer";
  SquareModelPicture picture(this->target, 0);
  ASSERT_TRUE(picture.models);
  CountedPtr<Pyrelith::ModelRenderer> &models = picture.models;
  ModelNodeParams &node = picture.node;
  const int perDraw = TypeParam::MODELS_PER_DRAW;
  // A row of tiny particles, more than two draws' worth.
  std::vector<PlacedSquare> row;
  const int count = 2 * perDraw + 5;
  for (int i = 0; i < count; ++i) row.push_back({-0.9f + 1.8f * float(i) / float(count), -0.8f, 0.5f, 0.01f, 0, {255, 255, 255, 255}});
  this->target.Clear(kBackground);
  this->target.Renderer()->ResetDrawCallCount();
  this->target.Renderer()->ResetDrawVertexCount();
  DrawModels(this->target, *models, node, row);
  EXPECT_EQ(this->target.Renderer()->GetDrawCallCount(), (count + perDraw - 1) / perDraw);
  EXPECT_EQ(this->target.Renderer()->GetDrawVertexCount(), 4 * count);

  // A full draw and two more, in a grid: each particle lands where its own matrix puts it, in its own
  // colour, whatever its index in its draw.
  const int gridCount = perDraw + 2;
  int columns = 1;
  while (columns * columns < gridCount) ++columns;
  const int rows = (gridCount + columns - 1) / columns;
  std::vector<PlacedSquare> grid;
  for (int i = 0; i < gridCount; ++i) {
    const float x = -0.8f + 1.4f * (float(i % columns) + 0.5f) / float(columns);
    const float y = 0.8f - 1.6f * (float(i / columns) + 0.5f) / float(rows);
    const Rgba8 colour{uint8_t(37 * i % 256), uint8_t((91 * i + 60) % 256), uint8_t((53 * i + 120) % 256), 255};
    grid.push_back({x, y, 0.5f, 0.8f / float(columns), 0.1f * float(i % 3), colour});
  }
  this->target.Clear(kBackground);
  this->target.Renderer()->ResetDrawCallCount();
  DrawModels(this->target, *models, node, grid);
  EXPECT_EQ(this->target.Renderer()->GetDrawCallCount(), 2);
  std::vector<Cell> gridCells;
  for (const PlacedSquare &p : grid) gridCells.push_back(p.Square());
  EXPECT_GT(ExpectCells(this->target.Pixels(), gridCells, "a full draw and two more"), 2 * gridCount);

  // Times 1 and 3 (frame 1, the lower-left half) and 2 (frame 0, the square): the two of frame 1 lie
  // apart from the square and share a draw.
  std::vector<PlacedSquare> framed = {{-0.5f, 0.4f, 0.5f, 0.6f, 0, {255, 0, 0, 255}, 1},
                                      {0.45f, 0.4f, 0.5f, 0.6f, 0, {0, 255, 0, 255}, 2},
                                      {0.0f, -0.4f, 0.5f, 0.6f, 0, {255, 0, 255, 255}, 3}};
  this->target.Clear(kBackground);
  this->target.Renderer()->ResetDrawCallCount();
  DrawModels(this->target, *models, node, framed);
  EXPECT_EQ(this->target.Renderer()->GetDrawCallCount(), 2);
  EXPECT_GT(ExpectCells(this->target.Pixels(), {framed[0].LowerLeftHalf(), framed[1].Square(), framed[2].LowerLeftHalf()},
                        "frames"),
            300);
}

// The texture models' colour-space switch, off, on and off again on one renderer (the program chosen
// for one node never sticks to the next): with it the tint comes out through the sRGB-to-linear curve
// (the white texel is 1 either way). Several draws a node, the last one short; a half-transparent
// sprite drawn after the models in the same pass is drawn once, over its own square only.
TYPED_TEST_P(EffectPictures, ModelColourSpaceSwitchAndQuadsAfterModels) {
  using R = typename TypeParam::RendererType;
  ASSERT_TRUE(this->Start()) << "no renderer";
  SquareModelPicture picture(this->target, 1);
  ASSERT_TRUE(picture.models);
  R *renderer = this->target.Renderer();
  const int count = 2 * TypeParam::MODELS_PER_DRAW + 3;
  std::vector<PlacedSquare> row;
  for (int i = 0; i < count; ++i) {
    const Rgba8 colour{uint8_t(200 - 2 * i), uint8_t(40 + 3 * i), uint8_t(90 + i), 255};
    row.push_back({-0.9f + 1.8f * (float(i) + 0.5f) / float(count), 0.5f, 0.5f, 1.5f / float(count), 0, colour});
  }
  const PlacedSquare sprite{0.0f, -0.45f, 0.5f, 0.6f, 0.0f, {128, 64, 230, 128}};
  auto toLinear = [](float v) { return std::min(v, v * (v * (v * 0.305306017f + 0.682171106f) + 0.0125228781f)); };
  BasicRenderParams spriteCommon;
  spriteCommon.alphaBlend = 1;
  const SpriteNodeParams spriteNode = PictureSpriteNode(&spriteCommon);
  for (bool convert : {false, true, false}) {
    renderer->SetColorSpaceFlag(convert);
    this->target.Clear(kBackground);
    renderer->ResetDrawCallCount();
    renderer->BeginDrawPass();
    picture.models->BeginDraw(&picture.node, count, nullptr);
    for (const PlacedSquare &p : row) {
      ModelInstanceParams in;
      in.globalMatrix = p.Matrix();
      in.color = p.colour;
      picture.models->DrawInstance(&picture.node, &in, nullptr);
    }
    picture.models->EndDraw(&picture.node, nullptr);
    {
      using Sprites = SpriteRendererBase<R, Pyrelith::SpriteRenderer, TypeParam::COLOR_SWAP>;
      CountedPtr<Sprites> sprites(new Sprites(renderer, this->NoTexture));
      const SpriteInstanceParams in = PictureSprite(sprite.Matrix(), sprite.colour, sprite.colour);
      sprites->BeginDraw(&spriteNode, 1, nullptr);
      sprites->DrawInstance(&spriteNode, &in, nullptr);
      sprites->EndDraw(&spriteNode, nullptr);
    }
    renderer->EndDrawPass();
    EXPECT_EQ(renderer->GetDrawCallCount(), 3 + 1);
    std::vector<Cell> cells;
    for (const PlacedSquare &p : row) cells.push_back(p.Square());
    cells.push_back(sprite.Square());
    if (convert) {
      for (Cell &cell : cells) {
        for (int k = 0; k < 3; ++k) cell.colourA[k] = cell.colourB[k] = toLinear(cell.colourA[k]);
      }
    }
    EXPECT_GT(ExpectCells(this->target.Pixels(), cells, convert ? "converted" : "plain"), 250);
  }
  renderer->SetColorSpaceFlag(false);
}

// Particles on different frames share draws where they do not overlap: a particle joins the last draw
// of its frame unless a particle it overlaps is drawn after that draw. Each pixel still sees the
// particles covering it in their order: the picture is the one of drawing them one node each.
TYPED_TEST_P(EffectPictures, ModelFramesShareDrawsWhereTheyDoNotOverlap) {
  ASSERT_TRUE(this->Start()) << "no renderer";
  SquareModelPicture picture(this->target, 0);
  ASSERT_TRUE(picture.models);
  CountedPtr<Pyrelith::Model> &mesh = picture.mesh;
  CountedPtr<Pyrelith::ModelRenderer> &models = picture.models;
  BasicRenderParams &common = picture.common;
  ModelNodeParams &node = picture.node;
  const int perDraw = TypeParam::MODELS_PER_DRAW;
  auto cellOf = [](const PlacedSquare &p) { return p.time % 2 == 0 ? p.Square() : p.LowerLeftHalf(); };

  // Two draws' worth on alternating frames, apart in a grid: one draw a frame.
  std::vector<PlacedSquare> apart;
  const int count = 2 * perDraw;
  int columns = 1;
  while (columns * columns < count) ++columns;
  for (int i = 0; i < count; ++i) {
    const float x = -0.85f + 1.7f * (float(i % columns) + 0.5f) / float(columns);
    const float y = 0.85f - 1.7f * (float(i / columns) + 0.5f) / float(columns);
    const Rgba8 colour{uint8_t(200 - 7 * i % 100), uint8_t((91 * i + 60) % 256), uint8_t((53 * i + 120) % 256), 255};
    apart.push_back({x, y, 0.5f, 0.75f / float(columns), 0, colour, i});
  }
  // A chain of three on frames 1, 0, 1, each overlapping the one before, and a square of frame 0 apart:
  // the third must follow the second, the fourth joins the second's draw.
  const std::vector<PlacedSquare> chain = {{-0.2f, 0.05f, 0.5f, 0.6f, 0, {255, 0, 0, 255}, 1},
                                           {0.05f, 0.15f, 0.5f, 0.6f, 0, {0, 255, 0, 255}, 2},
                                           {0.3f, -0.1f, 0.5f, 0.6f, 0, {255, 0, 255, 255}, 3},
                                           {-0.6f, -0.6f, 0.5f, 0.3f, 0, {255, 255, 0, 255}, 4}};
  const struct {
    const char *what;
    const std::vector<PlacedSquare> &placed;
    int draws, covered;
  } cases[] = {{"alternating frames apart", apart, 2, count / 2}, {"an overlapping chain", chain, 3, 300}};
  for (const auto &c : cases) {
    this->target.Clear(kBackground);
    this->target.Renderer()->ResetDrawCallCount();
    DrawModels(this->target, *models, node, c.placed);
    EXPECT_EQ(this->target.Renderer()->GetDrawCallCount(), c.draws) << c.what;
    std::vector<Cell> cells;
    for (const PlacedSquare &p : c.placed) cells.push_back(cellOf(p));
    EXPECT_GT(ExpectCells(this->target.Pixels(), cells, c.what), c.covered) << c.what;
  }

  // Many blended particles on three frames, overlapping at random: the same picture as one node each.
  common.alphaBlend = 1;
  std::vector<PlacedSquare> crowd;
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) { return ((seed = seed * 1664525u + 1013904223u) >> 8) % n; };
  for (int i = 0; i < 3 * perDraw + 7; ++i) {
    crowd.push_back({-0.9f + float(next(180)) / 100.0f, -0.9f + float(next(180)) / 100.0f, 0.5f, 0.1f + float(next(30)) / 100.0f,
                     float(next(314)) / 100.0f, {uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256)), 160},
                     int32_t(next(1000))});
  }
  mesh->frames.resize(3);
  mesh->frames[2] = mesh->frames[0];
  for (ModelVertex &v : mesh->frames[2].vertices) v.Pos = Float3(v.Pos.x * 0.5f, v.Pos.y, 0);
  mesh->isUploaded = false;
  auto sameAsAlone = [&](const char *what) {
    this->target.Clear(kBackground);
    this->target.Renderer()->ResetDrawCallCount();
    DrawModels(this->target, *models, node, crowd);
    const int together = this->target.Renderer()->GetDrawCallCount();
    const std::vector<uint8_t> shared = this->target.Pixels();
    this->target.Clear(kBackground);
    for (const PlacedSquare &p : crowd) DrawModels(this->target, *models, node, {p});
    const std::vector<uint8_t> alone = this->target.Pixels();
    ASSERT_EQ(shared.size(), alone.size()) << what;
    size_t differ = 0;
    for (size_t i = 0; i < shared.size(); ++i) differ += std::abs(int(shared[i]) - int(alone[i])) > 1 ? 1 : 0;
    EXPECT_EQ(differ, 0u) << what;
    EXPECT_LT(together, int(crowd.size())) << what;
  };
  sameAsAlone("flat");
  // In perspective from among them (w = the depth): the near ones large, those behind the eye clipped.
  Float4x4 perspective;
  perspective.m[2][3] = 1, perspective.m[3][3] = 0, perspective.m[3][2] = -0.1f;
  this->target.Renderer()->SetProjectionMatrix(perspective);
  for (PlacedSquare &p : crowd) p.z = -0.6f + float(next(200)) / 100.0f;
  sameAsAlone("perspective");
}

// Depth order: the particles' translations along the camera front decide the drawing order (mode 1
// ascending, other modes descending), so the last drawn covers the others where they overlap.
TYPED_TEST_P(EffectPictures, ModelDepthSortOrdersOverlappingParticles) {
  ASSERT_TRUE(this->Start()) << "no renderer";
  SquareModelPicture picture(this->target, 0);
  ASSERT_TRUE(picture.models);
  CountedPtr<Pyrelith::ModelRenderer> &models = picture.models;
  NodeDepthSettings depth;
  ModelNodeParams &node = picture.node;
  node.depthSettings = &depth;
  // Red at z 0.2, green at 0.6, blue at 0.4, all overlapping.
  const std::vector<PlacedSquare> placed = {{-0.2f, 0.0f, 0.2f, 0.8f, 0, {255, 0, 0, 255}},
                                            {0.0f, 0.1f, 0.6f, 0.8f, 0, {0, 255, 0, 255}},
                                            {0.2f, -0.1f, 0.4f, 0.8f, 0, {0, 0, 255, 255}}};
  const struct {
    int mode;
    std::vector<int> order;
  } cases[] = {{0, {0, 1, 2}}, {1, {0, 2, 1}}, {2, {1, 2, 0}}, {5, {1, 2, 0}}};
  for (const auto &c : cases) {
    depth.depthSortMode = c.mode;
    this->target.Clear(kBackground);
    DrawModels(this->target, *models, node, placed);
    // Later cells cover earlier ones: the reference takes the last covering cell.
    std::vector<Cell> cells;
    for (int i : c.order) cells.push_back(placed[size_t(i)].Square());
    ExpectCells(this->target.Pixels(), cells, "sort mode " + std::to_string(c.mode));
  }
}

// Falloff on a model node (advanced programs): a square whose normals turn from facing the viewer on
// its left edge to sideways on its right; the colour is multiplied by end + k^power (begin - end),
// k the cosine between the interpolated normal and the direction to the viewer.
TYPED_TEST_P(EffectPictures, ModelFalloffFollowsTheNormals) {
  ASSERT_TRUE(this->Start()) << "no renderer";
  ModelVertex v[4] = {};
  const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
  for (int i = 0; i < 4; ++i) {
    v[i].Pos = Float3(corners[i][0], corners[i][1], 0);
    const bool left = corners[i][0] < 0;
    v[i].Normal = left ? Float3(0, 0, 1) : Float3(1, 0, 0);
    v[i].Binormal = Float3(0, 1, 0), v[i].Tangent = Float3(1, 0, 0);
    v[i].Color = Rgba8(255, 255, 255, 255);
  }
  const ModelFace faces[2] = {{0, 1, 2}, {0, 2, 3}};
  CountedPtr<Pyrelith::Model> mesh(new Pyrelith::Model(v, 4, faces, 2));
  PictureModel() = mesh.Get();
  CountedPtr<Pyrelith::ModelRenderer> models = this->target.MakeModelRenderer(this->NoTexture, LookupPictureModel);
  ASSERT_TRUE(models);
  BasicRenderParams common;
  common.alphaBlend = 0;
  ModelNodeParams node = PictureModelNode(&common);
  node.hasModelShadingParams = true;
  node.modelShadingParams.mode = 2;  // multiply
  node.modelShadingParams.firstColor = Rgba8(255, 255, 255, 255);
  node.modelShadingParams.secondColor = Rgba8(0, 0, 0, 255);
  node.modelShadingParams.factor = 2.0f;
  const PlacedSquare square{0.0f, 0.0f, 0.5f, 1.2f, 0, {255, 200, 100, 255}};
  this->target.Clear(kBackground);
  DrawModels(this->target, *models, node, {square});
  const std::vector<uint8_t> p = this->target.Pixels();
  ASSERT_EQ(p.size(), size_t(kPictureSize * kPictureSize * 4));
  const Point left = square.Corner(-0.5f, 0), right = square.Corner(0.5f, 0);
  int judged = 0;
  for (int x = int(left.x) + 2; x < int(right.x) - 1; x += 3) {
    const float s = (float(x) + 0.5f - left.x) / (right.x - left.x);  // 0 at the left edge, 1 at the right
    const float k = (1 - s) / std::sqrt(s * s + (1 - s) * (1 - s));
    const float q = k * k;
    const int y = kPictureSize / 2;
    const uint8_t *px = &p[size_t(y * kPictureSize + x) * 4];
    const float expected[3] = {255 * q, 200 * q, 100 * q};
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], expected[c], 4.0) << "x " << x << " channel " << c;
    ++judged;
  }
  EXPECT_GT(judged, 8);
  PictureModel() = nullptr;
}

// ---- Rendering user data ---------------------------------------------------------------------------------

// An application's object attached to a node; Equals also calls `sameAs` equal.
struct TaggedUserData final : Pyrelith::RenderUserData {
  const Pyrelith::RenderUserData *sameAs = nullptr;
  bool Equals(const Pyrelith::RenderUserData *other) const override { return other == this || (other != nullptr && other == sameAs); }
};

// A node's rendering user data reaches its draw: after a pass the renderer core holds the object of
// the node drawn last, for every node kind; two sprite nodes of one state share a draw only when
// their objects are equal (both absent, the same object, or the first one's Equals says so).
TYPED_TEST_P(EffectPictures, NodesUserDataReachesTheirDraws) {
  using R = typename TypeParam::RendererType;
  ASSERT_TRUE(this->Start()) << "no renderer";
  R *renderer = this->target.Renderer();
  auto pass = [&](auto draw) {
    renderer->Core().renderingUserData.Reset();
    renderer->ResetDrawCallCount();
    this->target.Clear(kBackground);
    renderer->BeginDrawPass();
    draw();
    renderer->EndDrawPass();
    return renderer->Core().renderingUserData.Get();
  };
  CountedPtr<Pyrelith::RenderUserData> data[5];
  for (auto &d : data) d = MakeCounted<TaggedUserData>();
  BasicRenderParams common;
  common.alphaBlend = 1;

  using Sprites = SpriteRendererBase<R, Pyrelith::SpriteRenderer, TypeParam::COLOR_SWAP>;
  CountedPtr<Sprites> sprites(new Sprites(renderer, this->NoTexture));
  SpriteNodeParams sprite = PictureSpriteNode(&common);
  const SpriteInstanceParams square = PictureSprite(Turned(0, 0, 0.5f, 0.5f, 0), {255, 255, 255, 255}, {255, 255, 255, 255});
  auto drawSprite = [&](const SpriteNodeParams &node) {
    sprites->BeginDraw(&node, 1, nullptr);
    sprites->DrawInstance(&node, &square, nullptr);
    sprites->EndDraw(&node, nullptr);
  };
  sprite.userData = data[0];
  EXPECT_EQ(pass([&] { drawSprite(sprite); }), data[0].Get()) << "sprite";
  EXPECT_EQ(renderer->GetDrawCallCount(), 1);

  using Rings = RingRendererBase<R, Pyrelith::RingRenderer, TypeParam::COLOR_SWAP>;
  CountedPtr<Rings> rings(new Rings(renderer, this->NoTexture));
  RingNodeParams ring;
  ring.renderCommon = &common;
  ring.billboardType = 2;
  ring.isRightHand = true;
  ring.vertexCount = 8;
  ring.userData = data[1];
  RingInstanceParams annulus;
  annulus.globalMatrix = Turned(0, 0, 0.5f, 1.0f, 0);
  annulus.outerLocation = Float2(0.8f, 0), annulus.innerLocation = Float2(0.4f, 0);
  annulus.startingAngle = 0, annulus.endingAngle = 360;
  annulus.outerColor = annulus.centerColor = annulus.innerColor = {255, 255, 255, 255};
  EXPECT_EQ(pass([&] {
              rings->BeginDraw(&ring, 1, nullptr);
              rings->DrawInstance(&ring, &annulus, nullptr);
              rings->EndDraw(&ring, nullptr);
            }),
            data[1].Get())
      << "ring";

  StripNodeSetup<RibbonNodeParams> ribbon(1);
  ribbon.node.userData = data[2];
  std::vector<RibbonInstanceParams> ribbonRows(2);
  StripNodeSetup<TrackNodeParams> track(1);
  track.node.userData = data[3];
  std::vector<TrackInstanceParams> trackRows(2);
  for (int i = 0; i < 2; ++i) {
    RibbonInstanceParams &r = ribbonRows[size_t(i)];
    r.instanceCount = 2, r.instanceIndex = i;
    r.globalMatrix = Turned(0, -0.5f + float(i), 0.5f, 1.0f, 0);
    for (Rgba8 &c : r.colors) c = {255, 255, 255, 255};
    TrackInstanceParams &t = trackRows[size_t(i)];
    t.instanceCount = 2, t.instanceIndex = i;
    t.globalMatrix = r.globalMatrix;
    for (int k = 0; k < 3; ++k) t.sizes[k] = 0.5f;
    for (Rgba8 &c : t.colors) c = {255, 255, 255, 255};
  }
  CountedPtr<RibbonRendererBase<R, TypeParam::COLOR_SWAP>> ribbons(
      new RibbonRendererBase<R, TypeParam::COLOR_SWAP>(renderer, this->NoTexture));
  EXPECT_EQ(pass([&] { this->DrawGroup(*ribbons, ribbon.node, ribbonRows); }), data[2].Get()) << "ribbon";
  CountedPtr<TrackRendererBase<R, TypeParam::COLOR_SWAP>> tracks(
      new TrackRendererBase<R, TypeParam::COLOR_SWAP>(renderer, this->NoTexture));
  EXPECT_EQ(pass([&] { this->DrawGroup(*tracks, track.node, trackRows); }), data[3].Get()) << "track";

  CountedPtr<Pyrelith::Model> mesh = MakeSquareModel();
  PictureModel() = mesh.Get();
  CountedPtr<Pyrelith::ModelRenderer> models = this->target.MakeModelRenderer(this->NoTexture, LookupPictureModel);
  ASSERT_TRUE(models) << "no model renderer";
  ModelNodeParams model = PictureModelNode(&common);
  model.userData = data[4];
  EXPECT_EQ(pass([&] {
              ModelInstanceParams in;
              in.globalMatrix = Turned(0, 0, 0.5f, 0.5f, 0);
              in.color = {255, 255, 255, 255};
              models->BeginDraw(&model, 1, nullptr);
              models->DrawInstance(&model, &in, nullptr);
              models->EndDraw(&model, nullptr);
            }),
            data[4].Get())
      << "model";
  PictureModel() = nullptr;

  // Two sprite nodes of one state, one after the other in a pass: a shared draw keeps the first
  // node's state, so its object is the one the draw sees.
  CountedPtr<TaggedUserData> first = MakeCounted<TaggedUserData>(), second = MakeCounted<TaggedUserData>();
  struct Case {
    const char *what;
    Pyrelith::RenderUserData *a, *b;
    bool firstCallsSecondEqual;
    int draws;
    Pyrelith::RenderUserData *seenLast;
  } cases[] = {{"both absent", nullptr, nullptr, false, 1, nullptr},
               {"one object", first.Get(), first.Get(), false, 1, first.Get()},
               {"two objects", first.Get(), second.Get(), false, 2, second.Get()},
               {"two equal objects", first.Get(), second.Get(), true, 1, first.Get()},
               {"first only", first.Get(), nullptr, false, 2, nullptr},
               {"second only", nullptr, second.Get(), false, 2, second.Get()}};
  for (const Case &c : cases) {
    first->sameAs = c.firstCallsSecondEqual ? second.Get() : nullptr;
    SpriteNodeParams a = sprite, b = sprite;
    a.userData = Pyrelith::ShareCounted(c.a);
    b.userData = Pyrelith::ShareCounted(c.b);
    EXPECT_EQ(pass([&] {
                drawSprite(a);
                drawSprite(b);
              }),
              c.seenLast)
        << c.what;
    EXPECT_EQ(renderer->GetDrawCallCount(), c.draws) << c.what;
  }
  first->sameAs = nullptr;
  renderer->Core().renderingUserData.Reset();
}

REGISTER_TYPED_TEST_SUITE_P(EffectPictures, RibbonSegmentsJoinTheirInstancesEdges, RibbonColoursRunAlongTheStrip,
                            TrackWidthAndColourFollowTheBand, TrackSidesTakeTheirColumnsColours,
                            StripsWithoutAReservationDrawNothing, SpritesCoverTheirPlacedSquares,
                            RingDivisionsCoverTheirAnnulus, ModelParticlesPlaceAndTintTheirOwnMesh,
                            ModelFramesAndInstancedBatches, ModelColourSpaceSwitchAndQuadsAfterModels,
                            ModelFramesShareDrawsWhereTheyDoNotOverlap,
                            ModelDepthSortOrdersOverlappingParticles,
                            ModelFalloffFollowsTheNormals, NodesUserDataReachesTheirDraws);

}  // namespace fxpicture
