// Strip texture coordinates against values derived by hand from the layout rules: stretched and tiled
// V along ribbons and tracks, U across them, the unit channel, modes that write nothing, and only the
// channel's eight bytes of each vertex changing.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PyStripUv.h"

using namespace Pyrelith;
using namespace PyrelithRenderer;

namespace {

// Every buffer starts filled with this byte, so a byte that no longer holds it must have been
// written by the fill under test.
constexpr uint8_t SENTINEL = 0xA5;

// Builds `count` records numbered 0 to count - 1 that each carry the total. The rectangle goes
// into uv[channel] alone; the other slots keep their defaults, so a fill that reads the wrong slot
// gives different coordinates.
template <class INSTANCE> std::vector<INSTANCE> Strip(int count, const UvRect &rect, int channel = 0) {
  std::vector<INSTANCE> list;
  list.resize(size_t(count));
  for (int i = 0; i < count; ++i) {
    list[size_t(i)].instanceCount = count;
    list[size_t(i)].instanceIndex = i;
    list[size_t(i)].uv[channel] = rect;
  }
  return list;
}

// Copies through memcpy because the byte buffer promises no float object at `at`; the caller must
// keep at + 4 within the buffer.
float FloatAt(const std::vector<uint8_t> &memory, size_t at) {
  float f;
  std::memcpy(&f, memory.data() + at, 4);
  return f;
}

// Every byte outside [offset, offset + 8) of every vertex still holds the sentinel.
void ExpectOnlyChannelChanged(const std::vector<uint8_t> &memory, int stride, int offset) {
  for (size_t i = 0; i < memory.size(); ++i) {
    const int inVertex = int(i % size_t(stride));
    // An offset equal to the stride makes the first test true for every byte, which turns the
    // helper into a check that nothing was written.
    if (inVertex < offset || inVertex >= offset + 8) {
      // ASSERT in a void helper leaves only the helper, so one stray byte gives one message and
      // the calling test goes on.
      ASSERT_EQ(memory[i], SENTINEL) << i;
    }
  }
}

}  // namespace

TEST(StripUv, RibbonStretchAndTileTable) {
  struct Case {
    int instances, division, mode, first, last;
    float firstEnd, lastBegin;
    std::vector<float> rowV;  // V at every row boundary, cells in order: (vT, vB) per cell
  };
  // In the five-instance row the four segments fall into three areas: the first runs 0 to 0.25,
  // the two middle ones each repeat 0.25 to 0.75, and the last runs 0.75 to 1. In the 3 x 3 row
  // six cells share 0 to 1 in sixths.
  const Case cases[] = {
      {2, 1, 0, 0, 0, 0, 0, {0, 1}},
      {3, 3, 0, 0, 0, 0, 0, {0, 1 / 6.f, 1 / 6.f, 2 / 6.f, 2 / 6.f, 3 / 6.f, 3 / 6.f, 4 / 6.f, 4 / 6.f, 5 / 6.f, 5 / 6.f, 1}},
      {5, 1, 1, 1, 1, 0.25f, 0.75f, {0, 0.25f, 0.25f, 0.75f, 0.25f, 0.75f, 0.75f, 1}},
      {4, 2, 1, 0, 0, 0.25f, 0.75f, {0.25f, 0.5f, 0.5f, 0.75f, 0.25f, 0.5f, 0.5f, 0.75f, 0.25f, 0.5f, 0.5f, 0.75f}},
      // Negative first count: every segment in the first area (of -1 segments, so V runs backwards).
      {3, 1, 1, -1, 0, 0.5f, 0.75f, {0, -0.5f, -0.5f, -1.0f}},
      // Last count past the instances: nothing in the last area, the middle repeats.
      {3, 1, 1, 0, 7, 0.25f, 0.5f, {0.25f, 0.5f, 0.25f, 0.5f}},
  };
  // The shifted origin and the width of 2 make a lost offset or U scale visible: U must run from
  // 0.5 to 2.5, and V is the table value plus 0.25.
  const UvRect rect{0.5f, 0.25f, 2.0f, 1.0f};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.instances << " x " << c.division << " mode " << c.mode);
    StripUvTypeParams type;
    type.mode = c.mode, type.firstSegmentCount = c.first, type.lastSegmentCount = c.last;
    type.firstAreaEnd = c.firstEnd, type.lastAreaBegin = c.lastBegin;
    RibbonNodeParams node;
    node.splineDivision = c.division;
    node.uvType = &type;
    const std::vector<RibbonInstanceParams> list = Strip<RibbonInstanceParams>(c.instances, rect);
    const int stride = 24;
    // Instances are the joints between segments, so 3 instances with 3 divisions give 2 * 3 = 6
    // cells, 24 vertices and 576 bytes.
    const int cells = (c.instances - 1) * c.division;
    std::vector<uint8_t> memory(size_t(cells * 4 * stride), SENTINEL);
    StridedVertexView view{stride, nullptr, memory.data()};
    FillStripUvChannel<PY_RIBBON_CELL_VERTICES, StripUvLayouts::UNLIT_COLOR, UvChannel::ColorTex>(node, list.data(), int64_t(list.size()), view);
    // The view started with a null current pointer, so the fill must set it from the base itself
    // and leave it one past the last vertex.
    EXPECT_EQ(view.current, memory.data() + memory.size());
    ExpectOnlyChannelChanged(memory, stride, 16);
    ASSERT_EQ(c.rowV.size(), size_t(cells * 2));
    for (int cell = 0; cell < cells; ++cell) {
      const float vT = c.rowV[size_t(cell * 2)] * rect.height + rect.y;
      const float vB = c.rowV[size_t(cell * 2 + 1)] * rect.height + rect.y;
      const size_t base = size_t(cell * 4 * stride + 16);
      // Each cell is two rows of two vertices, the vT row first, with the low U before the high U
      // in each row.
      const float u[4] = {0.5f, 2.5f, 0.5f, 2.5f}, v[4] = {vT, vT, vB, vB};
      for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(FloatAt(memory, base + size_t(k * stride)), u[k]) << cell << " " << k;
        EXPECT_NEAR(FloatAt(memory, base + size_t(k * stride) + 4), v[k], 1e-6f) << cell << " " << k;
      }
    }
  }
}

TEST(StripUv, TrackCellsAndTheUnitChannel) {
  StripUvTypeParams type;
  TrackNodeParams node;
  node.splineDivision = 1;
  node.uvType = &type;
  const UvRect rect{0.25f, 0.5f, 0.5f, 0.25f};
  // The rectangle sits in slot 4, which is the one BlendAlphaTex has to read here.
  const std::vector<TrackInstanceParams> list = Strip<TrackInstanceParams>(2, rect, 4);
  const int stride = 88;
  std::vector<uint8_t> memory(size_t(8 * stride), SENTINEL);
  StridedVertexView view{stride, nullptr, memory.data()};
  FillStripUvChannel<PY_TRACK_CELL_VERTICES, StripUvLayouts::LIT_ADV[4], UvChannel::BlendAlphaTex>(node, list.data(), 2, view);
  ExpectOnlyChannelChanged(memory, stride, 64);
  // One track cell is two quads side by side. The edges lie at 0.25, 0.5 and 0.75, and the middle
  // edge appears in both quads.
  const float u[8] = {0.25f, 0.5f, 0.25f, 0.5f, 0.5f, 0.75f, 0.5f, 0.75f};
  const float v[8] = {0.5f, 0.5f, 0.75f, 0.75f, 0.5f, 0.5f, 0.75f, 0.75f};
  for (int k = 0; k < 8; ++k) {
    EXPECT_FLOAT_EQ(FloatAt(memory, size_t(k * stride + 64)), u[k]) << k;
    EXPECT_FLOAT_EQ(FloatAt(memory, size_t(k * stride + 68)), v[k]) << k;
  }
  // The unit channel ignores the instance rectangles.
  std::vector<uint8_t> material(size_t(8 * 40), SENTINEL);
  StridedVertexView mv{40, nullptr, material.data()};
  FillStripUvChannel<PY_TRACK_CELL_VERTICES, StripUvLayouts::MATERIAL_FULL, UvChannel::Full>(node, list.data(), 2, mv);
  ExpectOnlyChannelChanged(material, 40, 32);
  const float fu[8] = {0, 0.5f, 0, 0.5f, 0.5f, 1, 0.5f, 1};
  const float fv[8] = {0, 0, 1, 1, 0, 0, 1, 1};
  for (int k = 0; k < 8; ++k) {
    EXPECT_FLOAT_EQ(FloatAt(material, size_t(k * 40 + 32)), fu[k]) << k;
    EXPECT_FLOAT_EQ(FloatAt(material, size_t(k * 40 + 36)), fv[k]) << k;
  }
}

TEST(StripUv, NothingWrittenForOtherModesOrOneRecordOrNoDivisions) {
  const UvRect rect;
  const std::vector<RibbonInstanceParams> list = Strip<RibbonInstanceParams>(3, rect);
  for (int mode : {2, -1, 99}) {
    StripUvTypeParams type;
    type.mode = mode;
    RibbonNodeParams node;
    node.splineDivision = 2;
    node.uvType = &type;
    std::vector<uint8_t> memory(size_t(16 * 24), SENTINEL);
    // Points at the third vertex rather than the base, so a fill that rewinds the view for an
    // unknown mode is told apart from one that leaves it alone.
    uint8_t *elsewhere = memory.data() + 48;
    StridedVertexView view{24, elsewhere, memory.data()};
    FillStripUvChannel<PY_RIBBON_CELL_VERTICES, 16, UvChannel::ColorTex>(node, list.data(), 3, view);
    EXPECT_EQ(view.current, elsewhere) << mode;
    ExpectOnlyChannelChanged(memory, 24, 24);  // no byte changed at all
  }
  StripUvTypeParams type;
  RibbonNodeParams node;
  node.uvType = &type;
  std::vector<uint8_t> memory(size_t(4 * 24), SENTINEL);
  StridedVertexView view{24, memory.data() + 24, memory.data()};
  FillStripUvChannel<PY_RIBBON_CELL_VERTICES, 16, UvChannel::ColorTex>(node, list.data(), 1, view);
  // One record has no segment to fill, yet unlike an unknown mode it still rewinds the view, here
  // from the second vertex to the base.
  EXPECT_EQ(view.current, memory.data());
  ExpectOnlyChannelChanged(memory, 24, 24);
  for (int32_t division : {0, -5}) {
    node.splineDivision = division;
    // Cleared before each call so that the base pointer found afterwards cannot be left over from
    // the call before.
    view.current = nullptr;
    FillStripUvChannel<PY_RIBBON_CELL_VERTICES, 16, UvChannel::ColorTex>(node, list.data(), 3, view);
    EXPECT_EQ(view.current, memory.data());
    ExpectOnlyChannelChanged(memory, 24, 24);
  }
}
