// Strip texture coordinates with segment counts from the effect file large enough that the division
// count times the count passes 2^31: the first area still runs forward from the rectangle's top toward
// its end, cell after cell, instead of turning negative.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PyStripUv.h"

using namespace Pyrelith;
using namespace PyrelithRenderer;

namespace {

float CountsFloatAt(const std::vector<uint8_t> &memory, size_t at) {
  float f;
  std::memcpy(&f, memory.data() + at, 4);
  return f;
}

}  // namespace

TEST(StripUvCounts, FirstAreaOfAHugeCountRunsForward) {
  struct Case {
    int division;
    int32_t firstCount;
  };
  const Case cases[] = {{2, 0x40000000}, {4, 0x20000000}, {3, 0x7FFFFFFF}, {1, 0x7FFFFFFF}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "division " << c.division << ", first count " << c.firstCount);
    StripUvTypeParams type;
    type.mode = STRIP_UV_TILE;
    type.firstSegmentCount = c.firstCount;
    type.firstAreaEnd = 0.5f;
    type.lastAreaBegin = 0.75f;
    RibbonNodeParams node;
    node.splineDivision = c.division;
    node.uvType = &type;
    std::vector<RibbonInstanceParams> list(3);
    for (int i = 0; i < 3; ++i) list[size_t(i)].instanceCount = 3, list[size_t(i)].instanceIndex = i;
    const int stride = 24, cells = 2 * c.division;
    std::vector<uint8_t> memory(size_t(cells * 4 * stride), 0);
    StridedVertexView view{stride, nullptr, memory.data()};
    FillStripUvChannel<PY_RIBBON_CELL_VERTICES, StripUvLayouts::UNLIT_COLOR, UvChannel::ColorTex>(node, list.data(), 3,
                                                                                                 view);
    // Every segment lies in the first area (0 .. 0.5 of the unit rectangle); cells follow one another.
    float previous = 0.0f;
    for (int cell = 0; cell < cells; ++cell) {
      const float vT = CountsFloatAt(memory, size_t(cell * 4 * stride + 20));
      const float vB = CountsFloatAt(memory, size_t((cell * 4 + 2) * stride + 20));
      EXPECT_GE(vT, previous) << "cell " << cell;
      EXPECT_GT(vB, vT) << "cell " << cell;
      EXPECT_LE(vB, 0.5f) << "cell " << cell;
      // The exact value, from the counts in 64 bits.
      const double den = double(c.division) * double(c.firstCount);
      EXPECT_FLOAT_EQ(vB, float(double(cell + 1) / den * 0.5)) << "cell " << cell;
      previous = vB;
    }
  }
}
