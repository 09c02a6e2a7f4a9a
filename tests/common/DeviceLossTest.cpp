// A device lost and made again while the front end runs, on the back end of the suite that links this
// (Direct3D 11 or Direct3D 9): the new device draws, blends and clips as the first did, a Graph
// that was the draw target stays the target, and the filters' Shader handles come back with it.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FrontEndTest.h"
#include "Quenra.h"
#include "QnGraphics.h"
#include "QnGraphicsSetting.h"
#include "QnColorCode.h"
#include "QnGraphFilter.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsLoad.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsShader.h"
#include "QnGraphicsTarget.h"
#include "QnGraphicsWin.h"
#include "QnHandle.h"

using namespace frontendtest;

namespace {

// ---- Device loss ---------------------------------------------------------------------------------

// The front end on the test window, the loss after a frame was drawn and presented as in a running
// program. The parameter is the keep-resources-on-mode-change setting: a device loss restores the
// same way with either.
class DeviceLoss : public FrontEnd, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    g_GraphicsSystem.KeepResourcesOnModeChange = GetParam();
    FrontEnd::SetUp();
    SetGraphRestoreCallback(nullptr);  // the default reloader
  }
  void TearDown() override {
    FrontEnd::TearDown();
    g_GraphicsSystem.KeepResourcesOnModeChange = 0;
  }

  static void LoseDevice() {
    ASSERT_EQ(Draw2DRectFilled(0, 0, 16, 16, MakeColorCode(255, 255, 255)), 0);
    ASSERT_EQ(FlipScreen(), 0);
    ASSERT_EQ(RebuildGraphicsDevice(), 0);
    ASSERT_TRUE(OnThisBackEnd());
    ASSERT_EQ(FlipScreen(), 0);
  }

  // A Graph whose picture is kept as its restore source, so that the new device gets it back.
  int MakeRestorableGraph(int width, int height, uint32_t (*argb)(int, int)) {
    BASEIMAGE image;
    EXPECT_EQ(CreateARGB8BaseImage(width, height, &image), 0);
    for (int y = 0; y < height; ++y) {
      uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch);
      for (int x = 0; x < width; ++x) row[x] = argb(x, y);
    }
    GRAPH_LOAD_PARAM param;
    InitGraphLoadParam(&param);
    const int graph = Graphics_Graph_CreateFromBaseImageParam(&param, 0, -1, &image, nullptr, 1, 0, 0, 0);
    FreeBaseImage(&image);
    EXPECT_GE(graph, 0);
    graphs.push_back(graph);
    return graph;
  }
};

uint32_t LossPicture(int x, int y) {
  // Alpha 0 on some texels: the alpha preset's default test leaves the background there.
  const uint32_t alpha = (x + 2 * y) % 7 == 0 ? 0 : uint32_t(40 + 17 * x + 9 * y);
  return alpha << 24 | uint32_t(20 * x + 15) << 16 | uint32_t(30 * y + 5) << 8 | uint32_t(200 - 11 * x);
}

// After the loss the new device places a Graph texel for texel and a box on its pixels, blends them
// by their blend modes' factors, and keeps the clip rectangle and the added colour that were set
// before the loss: the engine constants (draw area, projection, pixel values) are in the new buffers.
TEST_P(DeviceLoss, TheNewDevicePlacesAndBlendsAsTheFirstDid) {
  const int graph = MakeRestorableGraph(12, 8, LossPicture);
  ASSERT_EQ(SetDrawClipRect(0, 0, 200, 160), 0);
  ASSERT_EQ(SetAddedDrawColor(0, 0, 48), 0);
  LoseDevice();
  Clear(40, 80, 120, 255);
  ASSERT_EQ(Draw2DRectFilled(190, 100, 210, 110, MakeColorCode(200, 0, 0)), 0);  // crosses the clip edge
  ASSERT_EQ(SetAddedDrawColor(0, 0, 0), 0);
  ASSERT_EQ(SetCurrentBlendMode(1, 160), 0);
  ASSERT_EQ(DrawGraphAt(20, 30, graph, 1), 0);
  ASSERT_EQ(SetCurrentBlendMode(2, 128), 0);
  ASSERT_EQ(Draw2DRectFilled(60, 30, 80, 45, MakeColorCode(200, 100, 40)), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());

  const Rgba back = {40, 80, 120, 255};
  auto blendAlpha = [&](int u, int v) {
    const Rgba t = Unpack(LossPicture(u, v));
    const double a = t.a / 255.0 * (160 / 255.0);
    if (t.a == 0) return back;
    auto mix = [&](int s, int d) { return To8((s * a + d * (1.0 - a)) / 255.0); };
    return Rgba{mix(t.r, back.r), mix(t.g, back.g), mix(t.b, back.b), 255};
  };
  EXPECT_EQ(Mismatches(screen, 18, 28, 16, 12, [&](int x, int y) {
              return x >= 20 && x < 32 && y >= 30 && y < 38 ? blendAlpha(x - 20, y - 30) : back;
            }, 1, "alpha-blended graph", false), 0);
  const double half = 128 / 255.0;
  const Rgba added = {To8((200 * half + back.r) / 255.0), To8((100 * half + back.g) / 255.0),
                      To8((40 * half + back.b) / 255.0), 255};
  EXPECT_EQ(Mismatches(screen, 58, 28, 24, 19, [&](int x, int y) {
              return x >= 60 && x < 80 && y >= 30 && y < 45 ? added : back;
            }, 1, "additive box", false), 0);
  // Right of x = 200 the clip rectangle keeps the box out, so those pixels are not red.
  EXPECT_EQ(Mismatches(screen, 186, 98, 14, 14, [&](int x, int y) {
              return x >= 190 && y >= 100 && y < 110 ? Rgba{200, 0, 48, 255} : back;
            }, 0, "box with the added colour, clipped", false), 0);
  int drawnPastClip = 0;
  for (int y = 100; y < 110; ++y)
    for (int x = 200; x < 210; ++x) drawnPastClip += Near(screen[size_t(y) * kScreenWidth + x], Rgba{200, 0, 48, 255}, 8);
  EXPECT_EQ(drawnPastClip, 0);
}

// A Graph that was the draw target when the device went is the target of the new device too.
TEST_P(DeviceLoss, TheDrawTargetGraphStaysTheTarget) {
  const int target = CreateDrawableGraph(32, 32, 0);
  ASSERT_GE(target, 0);
  graphs.push_back(target);
  ASSERT_EQ(SetDrawTargetGraph(target), 0);
  LoseDevice();
  ASSERT_EQ(GetDrawTargetGraph(), target);
  ASSERT_EQ(Draw2DRectFilled(0, 0, 32, 32, MakeColorCode(0, 0, 0)), 0);
  ASSERT_EQ(Draw2DRectFilled(4, 6, 20, 10, MakeColorCode(30, 220, 90)), 0);
  FlushPendingDraws();
  int w = 0, h = 0;
  const std::vector<Rgba> texels = ReadGraphTexture(target, &w, &h);
  ASSERT_GE(w, 32);
  ASSERT_GE(h, 32);
  int wrong = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const bool inside = x >= 4 && x < 20 && y >= 6 && y < 10;
      Rgba got = texels[size_t(y) * w + x];
      got.a = 255;
      const Rgba want = inside ? Rgba{30, 220, 90, 255} : Rgba{0, 0, 0, 255};
      if (!Near(got, want, 0) && ++wrong <= 4) ADD_FAILURE() << "target at " << x << "," << y << ": " << Describe(got);
    }
  EXPECT_EQ(wrong, 0);
  ASSERT_EQ(SetDrawTargetGraph(GRAPHICS_SCREEN_BACK), 0);
}

// A filter's slot of the shader table keeps its Shader handle through the loss; the new device makes
// the handle's object again from the code the record keeps, and the filter draws with it.
TEST_P(DeviceLoss, FilterShadersComeBackWithTheDevice) {
  const int source = MakeRestorableGraph(12, 8, LossPicture);
  const int before = CreateDrawableGraph(12, 8, 1);
  ASSERT_GE(before, 0);
  graphs.push_back(before);
  ASSERT_EQ(FilterGraphToGraph(source, before, FILTER_KIND_INVERT), 0);
  const int32_t *table = Filter_ShaderTable();
  const int invert = table[FILTER_SLOT_INVERT];
  ASSERT_GE(invert, 0);
  LoseDevice();
  EXPECT_EQ(table[FILTER_SLOT_INVERT], invert);
  const SHADER_HANDLE_DATA *record = Graphics_Shader_GetData(invert, 0);
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->PF->Object, nullptr);
  const int dest = CreateDrawableGraph(12, 8, 1);
  ASSERT_GE(dest, 0);
  graphs.push_back(dest);
  ASSERT_EQ(FilterGraphToGraph(source, dest, FILTER_KIND_INVERT), 0);
  EXPECT_EQ(table[FILTER_SLOT_INVERT], invert);
  FlushPendingDraws();
  int w = 0, h = 0;
  const std::vector<Rgba> texels = ReadGraphTexture(dest, &w, &h);
  ASSERT_GE(w, 12);
  ASSERT_GE(h, 8);
  int wrong = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) {
      const Rgba c = Unpack(LossPicture(x, y));
      const Rgba want = {255 - c.r, 255 - c.g, 255 - c.b, c.a};
      Rgba got = texels[size_t(y) * w + x];
      // Under alpha 0 only the alpha is the picture's.
      if (c.a == 0) got = Rgba{want.r, want.g, want.b, got.a};
      if (!Near(got, want, 1) && ++wrong <= 4) ADD_FAILURE() << "inverted at " << x << "," << y << ": " << Describe(got);
    }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(KeepResources, DeviceLoss, testing::Values(0, 1));

}  // namespace
