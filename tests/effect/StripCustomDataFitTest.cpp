// Material custom data of ribbon and track strips that does not fit the vertex: the counts come from a
// material file, so a count that is negative, above the four floats an instance carries, or past the
// vertex size the batch was given must leave the rest of the strip as it would be without custom data,
// and must not write past the reserved vertices.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PyStripGeometry.h"

using namespace Pyrelith;
using namespace PyrelithRenderer;

namespace {

constexpr uint8_t FIT_FILL = 0xCD;
constexpr int FIT_SPARE = 4;  // vertices after the reservation that must stay untouched

struct FitPlacement : StripPlacement {
  Vec3f GetCameraFrontDirection() const override { return {0, 0, 1}; }
  Vec3f GetCameraPosition() const override { return {}; }
  void OffsetAlongView(Affine3f &, const Matrix4f &, float) const override {}
  void AdjustForDepthVec(const Affine3f &, Vec3f &, Vec3f &, const NodeDepthSettings *, bool) const override {}
  void AdjustForDepthMatrix(Affine3f &, const NodeDepthSettings *, bool) const override {}
};

struct FitStrip {
  std::vector<uint8_t> memory;
  StripVertexTarget target;
  FitStrip(int vertices, int stride, int count1, int count2)
      : memory(size_t((vertices + FIT_SPARE) * stride), FIT_FILL) {
    target.vertexData = memory.data();
    target.vertexStride = stride;
    target.vertexCapacity = vertices;
    target.customData1Count = count1;
    target.customData2Count = count2;
  }
};

template <class INSTANCE> void FitFillRecords(std::vector<INSTANCE> &list) {
  for (size_t i = 0; i < list.size(); ++i) {
    INSTANCE &r = list[i];
    r.instanceCount = int32_t(list.size());
    r.instanceIndex = int32_t(i);
    r.globalMatrix = Affine3f::Translation(float(i), 2.0f * float(i), 0);
    for (int k = 0; k < 4; ++k) r.customData1[k] = 1000.0f + float(k), r.customData2[k] = 2000.0f + float(k);
  }
}

// Builds one strip of three instances, two divisions a segment, in the material layout.
void FitBuild(bool track, FitStrip &strip) {
  StripUvTypeParams uvType;
  FitPlacement placement;
  if (track) {
    TrackNodeParams node;
    node.uvType = &uvType;
    node.splineDivision = 2;
    std::vector<TrackInstanceParams> list(3);
    FitFillRecords(list);
    for (TrackInstanceParams &r : list) r.sizes[0] = r.sizes[1] = r.sizes[2] = 1;
    TrackStripBuilder b;
    for (const TrackInstanceParams &r : list)
      b.QueueInstance<StripLayoutMaterial, false>(node, r, Matrix4f::Identity, placement, strip.target);
  } else {
    RibbonNodeParams node;
    node.uvType = &uvType;
    node.splineDivision = 2;
    std::vector<RibbonInstanceParams> list(3);
    FitFillRecords(list);
    for (RibbonInstanceParams &r : list) r.positions[0] = -0.5f, r.positions[1] = 0.5f;
    RibbonStripBuilder b;
    for (const RibbonInstanceParams &r : list)
      b.QueueInstance<StripLayoutMaterial, false>(node, r, Matrix4f::Identity, placement, strip.target);
  }
}

}  // namespace

TEST(StripCustomDataFit, DataThatDoesNotFitTheVertexLeavesTheStripAlone) {
  struct Case {
    const char *what;
    int count1, count2, stride;
  };
  // The batch's vertex size is 40 + 4 x (count1 + count2) for the counts as the material gives them.
  const Case cases[] = {
      {"no room at all", 2, 1, 40},
      {"negative first count", -2, 3, 44},
      {"second count past the vertex", 1, 4, 48},
      {"more than an instance carries", 6, 1, 68},
  };
  for (const bool track : {false, true}) {
    const int vertices = track ? 32 : 16;  // 2 segments x 2 divisions, 8 or 4 vertices a division
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << (track ? "track, " : "ribbon, ") << c.what);
      FitStrip plain(vertices, c.stride, 0, 0), withData(vertices, c.stride, c.count1, c.count2);
      FitBuild(track, plain);
      FitBuild(track, withData);
      ASSERT_NE(plain.memory[0], FIT_FILL);  // the strip was written
      for (int v = 0; v < vertices + FIT_SPARE; ++v) {
        const size_t at = size_t(v * c.stride);
        const size_t fixed = v < vertices ? 40 : size_t(c.stride);  // past the strip: every byte
        ASSERT_EQ(0, std::memcmp(plain.memory.data() + at, withData.memory.data() + at, fixed)) << "vertex " << v;
      }
      // What does fit holds the segment's values, four floats at most from each set.
      const int n1 = c.count1 < 0 ? 0 : (c.count1 > 4 ? 4 : c.count1);
      if (40 + 4 * n1 <= c.stride) {
        for (int k = 0; k < n1; ++k) {
          float f;
          std::memcpy(&f, withData.memory.data() + size_t(c.stride) + 40 + 4 * k, 4);
          EXPECT_EQ(f, 1000.0f + float(k)) << k;
        }
      }
    }
  }
}
