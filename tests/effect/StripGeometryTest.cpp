// Ribbon and track strips against geometry derived by hand. Ribbons: rows and quads through edge
// points and along splines of collinear instances (where the natural spline is the straight line) and
// of scattered ones (against GSL's natural spline), colours blended along segments, the Direct3D 9 byte order, packed normals and tangents, the
// advanced fields, custom data, the camera-facing frame. Tracks: the eight-vertex segment layout,
// widths and colours over the front and back halves, centres on the spline, the camera-facing side
// axis and the one from smoothed rotations. Both: reservations too small for the strip.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "EffectTestSupport.h"
#include "PyStripGeometry.h"

using namespace Pyrelith;
using namespace PyrelithRenderer;

namespace {


// No depth adjustment; the view offset moves the particle to a fixed place so its use shows.
struct FakePlacement : StripPlacement {
  Vec3f front{0, 0, 1};
  Vec3f depthShift;
  mutable int depthCalls = 0, offsetCalls = 0;
  Vec3f GetCameraFrontDirection() const override { return front; }
  Vec3f GetCameraPosition() const override { return {}; }
  void OffsetAlongView(Affine3f &m, const Matrix4f &, float distance) const override {
    ++offsetCalls;
    m.SetTranslation(Vec3f(0, 0, distance));
  }
  void AdjustForDepthVec(const Affine3f &, Vec3f &t, Vec3f &, const NodeDepthSettings *, bool) const override {
    ++depthCalls;
    t += depthShift;
  }
  void AdjustForDepthMatrix(Affine3f &m, const NodeDepthSettings *, bool) const override {
    ++depthCalls;
    m.SetTranslation(m.GetTranslation() + depthShift);
  }
};

Affine3f At(float x, float y, float z) { return Affine3f::Translation(x, y, z); }

std::vector<RibbonInstanceParams> Records(int count, float spacing) {
  std::vector<RibbonInstanceParams> list;
  list.resize(size_t(count));
  for (int i = 0; i < count; ++i) {
    RibbonInstanceParams &r = list[size_t(i)];
    r.instanceCount = count;
    r.instanceIndex = i;
    r.globalMatrix = At(0, spacing * float(i), 0);
    r.positions[0] = -0.5f, r.positions[1] = 0.5f;
    r.colors[0] = Rgba8(uint8_t(10 * i), 0, 0, 255);
    r.colors[1] = Rgba8(0, uint8_t(10 * i), 0, 255);
    r.colors[2] = Rgba8(uint8_t(10 * i + 100), 0, 0, 255);
    r.colors[3] = Rgba8(0, uint8_t(10 * i + 100), 0, 255);
    r.flipbookProgress = float(i) + 0.25f;
    r.alphaThreshold = float(i) + 0.5f;
    for (int k = 0; k < 4; ++k) r.customData1[k] = float(100 * i + k), r.customData2[k] = float(200 * i + k);
  }
  return list;
}

struct Strip {
  std::vector<uint8_t> memory;
  StripVertexTarget target;
  int stride;
  Strip(int vertices, int stride_, int spare = 4) : memory(size_t((vertices + spare) * stride_), 0xCD), stride(stride_) {
    target.vertexData = memory.data();
    target.vertexStride = stride_;
    target.vertexCapacity = vertices;
  }
  Vec3f Pos(int v) const { return LoadFloat3(memory.data() + v * stride); }
  const uint8_t *At(int v, int offset) const { return memory.data() + v * stride + offset; }
  float F(int v, int offset) const {
    float f;
    std::memcpy(&f, At(v, offset), 4);
    return f;
  }
};

template <class LAYOUT, bool SWAP>
void Feed(RibbonStripBuilder &b, const RibbonNodeParams &node, const std::vector<RibbonInstanceParams> &list,
         const FakePlacement &placement, Strip &strip) {
  for (const RibbonInstanceParams &r : list) b.QueueInstance<LAYOUT, SWAP>(node, r, Matrix4f::Identity, placement, strip.target);
}

// The packed vectors at 16 and 20 of the lit layout are the zero vector (128, 128, 128, 255) in each
// of a strip's first vertices.
void ExpectZeroVectors(const Strip &strip, int vertices) {
  const uint8_t zero[4] = {128, 128, 128, 255};
  for (int v = 0; v < vertices; ++v) {
    EXPECT_EQ(std::memcmp(strip.At(v, 16), zero, 4), 0) << v;
    EXPECT_EQ(std::memcmp(strip.At(v, 20), zero, 4), 0) << v;
  }
}

void ExpectPos(const Vec3f &got, float x, float y, float z, const char *what, int v, float tolerance = 1e-5f) {
  EXPECT_NEAR(got.x, x, tolerance) << what << " vertex " << v;
  EXPECT_NEAR(got.y, y, tolerance) << what << " vertex " << v;
  EXPECT_NEAR(got.z, z, tolerance) << what << " vertex " << v;
}


// Tracks: a placement that only moves particles along x for a view offset.


struct FlatPlacement : StripPlacement {
  Vec3f front{0, 0, 1};
  Vec3f GetCameraFrontDirection() const override { return front; }
  Vec3f GetCameraPosition() const override { return {}; }
  void OffsetAlongView(Affine3f &m, const Matrix4f &, float distance) const override {
    m.SetTranslation(m.GetTranslation() + Vec3f(distance, 0, 0));
  }
  void AdjustForDepthVec(const Affine3f &, Vec3f &, Vec3f &, const NodeDepthSettings *, bool) const override {}
  void AdjustForDepthMatrix(Affine3f &, const NodeDepthSettings *, bool) const override {}
};

std::vector<TrackInstanceParams> TrackRecords(int count, float spacing) {
  std::vector<TrackInstanceParams> list;
  list.resize(size_t(count));
  for (int i = 0; i < count; ++i) {
    TrackInstanceParams &r = list[size_t(i)];
    r.instanceCount = count;
    r.instanceIndex = i;
    r.globalMatrix = Affine3f::Translation(0, spacing * float(i), 0);
    r.sizes[0] = 2, r.sizes[1] = 4, r.sizes[2] = 6;
    for (int c = 0; c < 3; ++c) {
      r.colors[c] = Rgba8(uint8_t(10 + c), 0, 0, 255);      // ends
      r.colors[3 + c] = Rgba8(uint8_t(110 + c), 0, 0, 255);  // middle
    }
    r.flipbookProgress = float(i) + 0.25f;
    for (int k = 0; k < 4; ++k) r.customData1[k] = float(100 * i + k), r.customData2[k] = float(200 * i + k);
  }
  return list;
}


template <class LAYOUT, bool SWAP>
void FeedTrack(TrackStripBuilder &b, const TrackNodeParams &node, const std::vector<TrackInstanceParams> &list,
          const FlatPlacement &placement, Strip &band) {
  for (const TrackInstanceParams &r : list) b.QueueInstance<LAYOUT, SWAP>(node, r, Matrix4f::Identity, placement, band.target);
}

// The side axis is normalised with the reciprocal-square-root estimate.
constexpr float TOLERANCE = 2e-3f;

void ExpectBandPos(const Vec3f &got, float x, float y, float z, int v) {
  EXPECT_NEAR(got.x, x, TOLERANCE) << "vertex " << v;
  EXPECT_NEAR(got.y, y, TOLERANCE) << "vertex " << v;
  EXPECT_NEAR(got.z, z, TOLERANCE) << "vertex " << v;
}

}  // namespace

TEST(RibbonStrip, TwoInstancesOneQuad) {
  StripUvTypeParams uvType;
  RibbonNodeParams node;
  node.uvType = &uvType;
  FakePlacement placement;
  RibbonStripBuilder b;
  Strip strip(4, 24);
  const std::vector<RibbonInstanceParams> list = Records(2, 1);
  Feed<StripLayoutUnlit, false>(b, node, list, placement, strip);
  EXPECT_EQ(strip.target.quadCount, 1);
  ExpectPos(strip.Pos(0), -0.5f, 0, 0, "quad", 0);
  ExpectPos(strip.Pos(1), 0.5f, 0, 0, "quad", 1);
  ExpectPos(strip.Pos(2), -0.5f, 1, 0, "quad", 2);
  ExpectPos(strip.Pos(3), 0.5f, 1, 0, "quad", 3);
  EXPECT_EQ(strip.At(2, 12)[0], 10);  // the second record's left colour
  EXPECT_EQ(strip.At(1, 12)[1], 0);
  EXPECT_EQ(strip.At(3, 12)[1], 10);
  EXPECT_FLOAT_EQ(strip.F(3, 16), 1.0f);  // U across, V along (stretch)
  EXPECT_FLOAT_EQ(strip.F(3, 20), 1.0f);
  EXPECT_EQ(strip.At(4, 0)[0], 0xCD);  // nothing past the reservation
  EXPECT_EQ(placement.depthCalls, 2);
}

TEST(RibbonStrip, SplineRowsAndBlendedColours) {
  StripUvTypeParams uvType;
  RibbonNodeParams node;
  node.uvType = &uvType;
  node.splineDivision = 4;
  FakePlacement placement;
  RibbonStripBuilder b;
  Strip strip(32, 24);
  Feed<StripLayoutUnlit, false>(b, node, Records(3, 2), placement, strip);
  EXPECT_EQ(strip.target.quadCount, 8);
  // Collinear, evenly spaced instances: the natural spline is the line, y = 2 x parameter.
  for (int q = 0; q < 8; ++q) {
    for (int k = 0; k < 4; ++k) {
      const int row = q + k / 2;
      ExpectPos(strip.Pos(4 * q + k), k % 2 == 0 ? -0.5f : 0.5f, 2.0f * float(row) / 4, 0, "row", 4 * q + k);
      // Segment i's colour moves from colors[0] towards colors[2] over its divisions.
      const int segment = row / 4 < 2 ? row / 4 : 1, j = row - 4 * segment;
      if (k % 2 == 0 && row < 8) {
        const int want = int(float(10 * segment) + float(100) * float(j) / 4);
        EXPECT_NEAR(strip.At(4 * q + k, 12)[0], want, 1) << q << " " << k;
      }
    }
  }
  // The last row takes the last record's own colours.
  EXPECT_EQ(strip.At(31, 12)[1], 20);
  EXPECT_EQ(strip.At(32, 0)[0], 0xCD);
}

// Scattered instances (the spline oracle's first cases, GSL's natural cubic spline sampled every 1/16):
// with D divisions (16 or 2) row D i + j of the left and right edges sits on the spline through the
// instances' left and right points at i + j / D, that is the oracle's sample shifted by the edge offset.
// The lit layout's normals there follow step 5: a middle row's along direction averages its two
// neighbours' (with 2 divisions they differ enough to tell the average from either).
TEST(RibbonStrip, RowsThroughScatteredInstancesFollowTheNaturalSpline) {
  const std::vector<fxtest::SplineOracleCase> oracle = fxtest::ReadSplineOracle();
  ASSERT_GE(oracle.size(), 2u);
  StripUvTypeParams uvType;
  RibbonNodeParams node;
  node.uvType = &uvType;
  node.isRightHand = true;
  FakePlacement placement;
  auto unit = [](Vec3f v) {
    const float q = v.LengthSq();
    return q < 1e-8f ? v : v * (1.0f / std::sqrt(q));
  };
  float averageApart = 0;  // how far the averaged direction is from the previous one, at most
  for (int c = 0; c < 2; ++c) {
    const int n = int(oracle[size_t(c)].points.size());
    ASSERT_TRUE(n >= 3 && n <= 8);
    std::vector<RibbonInstanceParams> list = Records(n, 1);
    for (int i = 0; i < n; ++i) {
      const auto &p = oracle[size_t(c)].points[size_t(i)];
      list[size_t(i)].globalMatrix = At(p[0], p[1], p[2]);
    }
    ASSERT_EQ(oracle[size_t(c)].samples.size(), size_t(16 * (n - 1) + 1));
    std::vector<Vec3f> samples;
    for (const auto &v : oracle[size_t(c)].samples) samples.emplace_back(v[1], v[2], v[3]);
    for (const int32_t divisions : {16, 2}) {
      SCOPED_TRACE(divisions);
      node.splineDivision = divisions;
      const int rows = (n - 1) * divisions + 1;
      std::vector<Vec3f> centre;
      for (int row = 0; row < rows; ++row) centre.push_back(samples[size_t(row * (16 / divisions))]);
      RibbonStripBuilder b;
      Strip strip(4 * (n - 1) * divisions, 40);
      Feed<StripLayoutLit, false>(b, node, list, placement, strip);
      ASSERT_EQ(strip.target.quadCount, (n - 1) * divisions);
      auto slot = [](int row, int side) { return row == 0 ? side : 4 * (row - 1) + 2 + side; };
      for (int row = 0; row < rows; ++row) {
        const Vec3f &s = centre[size_t(row)];
        const float tol = 2e-4f * std::max(1.0f, std::fabs(s.x) + std::fabs(s.y) + std::fabs(s.z));
        ExpectPos(strip.Pos(slot(row, 0)), s.x - 0.5f, s.y, s.z, "left", row, tol);
        ExpectPos(strip.Pos(slot(row, 1)), s.x + 0.5f, s.y, s.z, "right", row, tol);
        // The tangent is +x (the edges differ by (1, 0, 0)); the along direction comes from the rows.
        const Vec3f prev = row > 0 ? unit(centre[size_t(row)] - centre[size_t(row - 1)]) : Vec3f();
        const Vec3f next = row < rows - 1 ? unit(centre[size_t(row + 1)] - centre[size_t(row)]) : Vec3f();
        const Vec3f along = row == 0 ? next : row == rows - 1 ? prev : unit((prev + next) * 0.5f);
        if (row > 0 && row < rows - 1) averageApart = std::max(averageApart, std::sqrt((along - prev).LengthSq()));
        const Vec3f normal = unit(Vec3f::Cross(along, Vec3f(1, 0, 0)));
        const uint8_t *packed = strip.At(slot(row, 0), 16);
        const float got[3] = {packed[0] / 127.5f - 1, packed[1] / 127.5f - 1, packed[2] / 127.5f - 1};
        EXPECT_NEAR(got[0], normal.x, 0.02f) << "row " << row;
        EXPECT_NEAR(got[1], normal.y, 0.02f) << "row " << row;
        EXPECT_NEAR(got[2], normal.z, 0.02f) << "row " << row;
      }
    }
  }
  EXPECT_GT(averageApart, 0.1f);
}

TEST(RibbonStrip, ByteOrderNormalsAndTangents) {
  StripUvTypeParams uvType;
  RibbonNodeParams node;
  node.uvType = &uvType;
  node.isRightHand = true;
  FakePlacement placement;
  std::vector<RibbonInstanceParams> list = Records(3, 1);
  for (RibbonInstanceParams &r : list) {
    r.positions[0] = 0.5f, r.positions[1] = -0.5f;  // left on +x: the tangent is -x, the normal +z
    r.colors[0] = Rgba8(10, 20, 30, 40);
  }
  for (bool rightHand : {true, false}) {
    node.isRightHand = rightHand;
    RibbonStripBuilder b;
    Strip d3d11(8, 40), d3d9(8, 40);
    Feed<StripLayoutLit, false>(b, node, list, placement, d3d11);
    Feed<StripLayoutLit, true>(b, node, list, placement, d3d9);
    const uint8_t colour11[4] = {10, 20, 30, 40}, colour9[4] = {30, 20, 10, 40};
    EXPECT_EQ(std::memcmp(d3d11.At(0, 12), colour11, 4), 0);
    EXPECT_EQ(std::memcmp(d3d9.At(0, 12), colour9, 4), 0);
    const uint8_t normal[4] = {128, 128, uint8_t(rightHand ? 255 : 0), 255};
    const uint8_t normal9[4] = {normal[2], 128, 128, 255};
    const uint8_t tangent[4] = {0, 128, 128, 255}, tangent9[4] = {128, 128, 0, 255};
    for (int v = 0; v < 8; ++v) {
      EXPECT_EQ(std::memcmp(d3d11.At(v, 16), normal, 4), 0) << v;
      EXPECT_EQ(std::memcmp(d3d11.At(v, 20), tangent, 4), 0) << v;
      EXPECT_EQ(std::memcmp(d3d9.At(v, 16), normal9, 4), 0) << v;
      EXPECT_EQ(std::memcmp(d3d9.At(v, 20), tangent9, 4), 0) << v;
    }
  }
  // All vertices at one place: zero vectors, packed as 128, 128, 128, 255.
  for (RibbonInstanceParams &r : list) r.positions[0] = r.positions[1] = 0, r.globalMatrix = At(1, 1, 1);
  RibbonStripBuilder b;
  Strip flat(8, 40);
  Feed<StripLayoutLit, false>(b, node, list, placement, flat);
  ExpectZeroVectors(flat, 8);
}

TEST(RibbonStrip, AdvancedFieldsAndCustomData) {
  StripUvTypeParams uvType;
  RibbonNodeParams node;
  node.uvType = &uvType;
  node.splineDivision = 3;
  FakePlacement placement;
  const std::vector<RibbonInstanceParams> list = Records(3, 1);
  RibbonStripBuilder b;
  Strip adv(24, 72);
  Feed<StripLayoutUnlitAdv, false>(b, node, list, placement, adv);
  for (int q = 0; q < 6; ++q) {
    for (int k = 0; k < 4; ++k) {
      const int row = q + k / 2;
      const int record = row == 6 ? 2 : row / 3;
      EXPECT_FLOAT_EQ(adv.F(4 * q + k, 64), float(record) + 0.25f) << q << " " << k;
      EXPECT_FLOAT_EQ(adv.F(4 * q + k, 68), float(record) + 0.5f) << q << " " << k;
    }
  }
  Strip material(24, 60);
  material.target.customData1Count = 2;
  material.target.customData2Count = 3;
  Feed<StripLayoutMaterial, false>(b, node, list, placement, material);
  for (int q = 0; q < 6; ++q) {
    const int segment = q / 3;
    for (int k = 0; k < 4; ++k) {
      for (int c = 0; c < 2; ++c) EXPECT_FLOAT_EQ(material.F(4 * q + k, 40 + 4 * c), float(100 * segment + c));
      for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(material.F(4 * q + k, 48 + 4 * c), float(200 * segment + c));
    }
  }
  // Material vertices get the unit rectangle as their second coordinate.
  EXPECT_FLOAT_EQ(material.F(1, 32), 1.0f);
  EXPECT_FLOAT_EQ(material.F(1, 36), 0.0f);
}

TEST(RibbonStrip, CameraFacingFrameViewOffsetAndReservation) {
  StripUvTypeParams uvType;
  RibbonNodeParams node;
  node.uvType = &uvType;
  node.viewpointDependent = true;
  FakePlacement placement;
  placement.front = Vec3f(1, 0, 0);  // looking along +x: the ribbon turns its width onto z
  RibbonStripBuilder b;
  Strip strip(4, 24);
  Feed<StripLayoutUnlit, false>(b, node, Records(2, 1), placement, strip);
  // The frame is normalised with the reciprocal-square-root estimate (relative error up to 3.7e-4).
  ExpectPos(strip.Pos(0), 0, 0, 0.5f, "facing", 0, 5e-4f);
  ExpectPos(strip.Pos(1), 0, 0, -0.5f, "facing", 1, 5e-4f);
  ExpectPos(strip.Pos(3), 0, 1, -0.5f, "facing", 3, 5e-4f);
  // The edge offsets are scaled by the instance's own x scale.
  std::vector<RibbonInstanceParams> scaled = Records(2, 1);
  for (RibbonInstanceParams &r : scaled) {
    r.globalMatrix = Affine3f::FromScaleRotationTranslation(Vec3f(3, 1, 1), Affine3f::Identity, r.globalMatrix.GetTranslation());
  }
  Strip wide(4, 24);
  Feed<StripLayoutUnlit, false>(b, node, scaled, placement, wide);
  ExpectPos(wide.Pos(0), 0, 0, 1.5f, "scaled", 0, 2e-3f);
  ExpectPos(wide.Pos(3), 0, 1, -1.5f, "scaled", 3, 2e-3f);

  // The view offset moves each record before its edge points are taken; the depth adjustment after.
  node.viewpointDependent = false;
  node.hasViewOffset = true;
  placement.depthShift = Vec3f(0, 0, 1);
  std::vector<RibbonInstanceParams> list = Records(2, 1);
  list[1].viewOffsetDistance = 3;
  Strip offset(4, 24);
  Feed<StripLayoutUnlit, false>(b, node, list, placement, offset);
  ExpectPos(offset.Pos(0), -0.5f, 0, 1, "offset", 0);
  ExpectPos(offset.Pos(2), -0.5f, 0, 4, "offset", 2);

  // A reservation smaller than the strip, no reservation, or one record: nothing written.
  node.hasViewOffset = false;
  node.splineDivision = 1000000000;
  Strip small(8, 24, 0);
  Feed<StripLayoutUnlit, false>(b, node, Records(3, 1), placement, small);
  for (uint8_t byte : small.memory) ASSERT_EQ(byte, 0xCD);
  EXPECT_EQ(small.target.quadCount, 0);
  node.splineDivision = 1;
  small.target.vertexData = nullptr;
  Feed<StripLayoutUnlit, false>(b, node, Records(3, 1), placement, small);
  small.target.vertexData = small.memory.data();
  Feed<StripLayoutUnlit, false>(b, node, Records(1, 1), placement, small);
  for (uint8_t byte : small.memory) ASSERT_EQ(byte, 0xCD);
}

TEST(TrackStrip, TwoInstancesOneSegment) {
  StripUvTypeParams uvType;
  TrackNodeParams node;
  node.uvType = &uvType;
  FlatPlacement placement;
  for (int smoothing : {0, 1}) {
    node.rotationSmoothing = smoothing;
    TrackStripBuilder b;
    Strip band(8, 24);
    FeedTrack<StripLayoutUnlit, false>(b, node, TrackRecords(2, 2), placement, band);
    EXPECT_EQ(band.target.quadCount, 2);
    // Front width 2 at point 0, back width 6 at point 1; the side axis is +x.
    const float want[8][3] = {{1, 0, 0}, {0, 0, 0}, {3, 2, 0}, {0, 2, 0}, {0, 0, 0}, {-1, 0, 0}, {0, 2, 0}, {-3, 2, 0}};
    for (int v = 0; v < 8; ++v) ExpectBandPos(band.Pos(v), want[v][0], want[v][1], want[v][2], v);
    // Columns: L, C, C, R colours of the ends.
    EXPECT_EQ(band.At(0, 12)[0], 10);
    EXPECT_EQ(band.At(1, 12)[0], 11);
    EXPECT_EQ(band.At(5, 12)[0], 12);
    EXPECT_FLOAT_EQ(band.F(7, 16), 1.0f);  // U of the right edge
    EXPECT_EQ(band.At(8, 0)[0], 0xCD);
    if (smoothing == 1) {
      ASSERT_EQ(b.smoothedRotations.size(), 2u);
      EXPECT_EQ(Quat4f::Dot(b.smoothedRotations[0], b.instanceRotations[0]),
                Quat4f::Dot(b.instanceRotations[0], b.instanceRotations[0]));
    }
  }
}

TEST(TrackStrip, WidthsColoursAndSplineCentres) {
  StripUvTypeParams uvType;
  TrackNodeParams node;
  node.uvType = &uvType;
  FlatPlacement placement;
  for (int divisions : {4, 1}) {
    SCOPED_TRACE(divisions);
    node.splineDivision = divisions;
    const int points = divisions * 3 + 1;
    TrackStripBuilder b;
    Strip band(8 * (points - 1), 24);
    FeedTrack<StripLayoutUnlit, false>(b, node, TrackRecords(4, 2), placement, band);
    EXPECT_EQ(band.target.quadCount, 2 * (points - 1));
    for (int k = 0; k < points; ++k) {
      const int start = k == 0 ? 0 : 8 * k - 6;
      // Collinear, evenly spaced instances: the centre is on the line at 2 x k / D.
      const float y = 2.0f * float(k) / float(divisions);
      ExpectBandPos(band.Pos(start + 1), 0, y, 0, start + 1);
      const int i = k == points - 1 ? 3 : k / divisions, j = k == points - 1 ? 0 : k % divisions;
      const float u = 2.0f * float(divisions * i + j) / float(divisions * 3);
      const float f = u < 1 ? u : 1 - (u - 1);
      const float width = u < 1 ? (4 - 2) * f + 2 : (4 - 6) * f + 6;
      ExpectBandPos(band.Pos(start), width / 2, y, 0, start);
      ExpectBandPos(band.Pos(start + 5), -width / 2, y, 0, start + 5);
      const int red = int(float(110 - 10) * f + 10);
      EXPECT_NEAR(band.At(start, 12)[0], red, 1) << k;
      EXPECT_NEAR(band.At(start + 5, 12)[0], red + 2, 1) << k;
    }
  }
}

TEST(TrackStrip, PackedVectorsInBothByteOrders) {
  StripUvTypeParams uvType;
  TrackNodeParams node;
  node.uvType = &uvType;
  FlatPlacement placement;
  for (bool rightHand : {true, false}) {
    node.isRightHand = rightHand;
    TrackStripBuilder b;
    Strip d3d11(16, 40), d3d9(16, 40);
    FeedTrack<StripLayoutLit, false>(b, node, TrackRecords(3, 1), placement, d3d11);
    FeedTrack<StripLayoutLit, true>(b, node, TrackRecords(3, 1), placement, d3d9);
    // Tangent L - R is +x, the normal tangent x band direction is +z (negated when left-handed).
    const uint8_t tangent11[4] = {255, 128, 128, 255}, tangent9[4] = {128, 128, 255, 255};
    const uint8_t normal11[4] = {128, 128, uint8_t(rightHand ? 255 : 0), 255};
    const uint8_t normal9[4] = {normal11[2], 128, 128, 255};
    for (int v = 0; v < 16; ++v) {
      EXPECT_EQ(std::memcmp(d3d11.At(v, 16), normal11, 4), 0) << v;
      EXPECT_EQ(std::memcmp(d3d11.At(v, 20), tangent11, 4), 0) << v;
      EXPECT_EQ(std::memcmp(d3d9.At(v, 16), normal9, 4), 0) << v;
      EXPECT_EQ(std::memcmp(d3d9.At(v, 20), tangent9, 4), 0) << v;
    }
    EXPECT_EQ(d3d9.At(0, 12)[2], 10);  // the colour's red in the third byte
    EXPECT_EQ(d3d11.At(0, 12)[0], 10);
  }
  // Zero width: edges on the centre, zero tangent and normal.
  std::vector<TrackInstanceParams> thin = TrackRecords(2, 1);
  for (TrackInstanceParams &r : thin) r.sizes[0] = r.sizes[1] = r.sizes[2] = 0;
  TrackStripBuilder b;
  Strip band(8, 40);
  FeedTrack<StripLayoutLit, false>(b, node, thin, placement, band);
  ExpectZeroVectors(band, 8);
}

TEST(TrackStrip, AdvancedFieldsCustomDataViewOffsetAndReservation) {
  StripUvTypeParams uvType;
  TrackNodeParams node;
  node.uvType = &uvType;
  node.splineDivision = 2;
  FlatPlacement placement;
  TrackStripBuilder b;
  Strip material(32, 52);
  material.target.customData1Count = 2;
  material.target.customData2Count = 1;
  FeedTrack<StripLayoutMaterial, false>(b, node, TrackRecords(3, 1), placement, material);
  for (int s = 0; s < 4; ++s) {
    for (int v = 0; v < 8; ++v) {
      EXPECT_FLOAT_EQ(material.F(8 * s + v, 40), float(100 * (s / 2))) << s;
      EXPECT_FLOAT_EQ(material.F(8 * s + v, 44), float(100 * (s / 2) + 1)) << s;
      EXPECT_FLOAT_EQ(material.F(8 * s + v, 48), float(200 * (s / 2))) << s;
    }
  }
  Strip adv(32, 88);
  FeedTrack<StripLayoutLitAdv, false>(b, node, TrackRecords(3, 1), placement, adv);
  EXPECT_FLOAT_EQ(adv.F(0, 80), 0.25f);
  EXPECT_FLOAT_EQ(adv.F(31, 80), 2.25f);  // the last point belongs to the last instance
  // The view offset moves the spline points and each row's centre.
  node.hasViewOffset = true;
  std::vector<TrackInstanceParams> list = TrackRecords(3, 1);
  for (TrackInstanceParams &r : list) r.viewOffsetDistance = 5;
  Strip offset(32, 24);
  FeedTrack<StripLayoutUnlit, false>(b, node, list, placement, offset);
  ExpectBandPos(offset.Pos(1), 5, 0, 0, 1);
  ExpectBandPos(offset.Pos(31 - 1), 5, 2, 0, 30);
  // A division count whose band exceeds the reservation writes nothing.
  node.hasViewOffset = false;
  node.splineDivision = 0x40000000;
  Strip small(32, 24);
  FeedTrack<StripLayoutUnlit, false>(b, node, TrackRecords(3, 1), placement, small);
  for (uint8_t byte : small.memory) ASSERT_EQ(byte, 0xCD);
}
