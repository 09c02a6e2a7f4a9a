// Filters on Direct3D 9 beyond the shared bodies (FilterShaderTest.cpp): the draw settings and
// user-shader bindings a filter changes are back afterwards; the kinds this back end does not have
// are refused.

#include <string>
#include <vector>

#include "FilterShaderTest.h"
#include "QnColorCode.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsShader.h"

using namespace frontendtest;
using namespace filtertest;

namespace {

class D3D9Filter : public FilterShaders {};

}  // namespace

TEST_F(D3D9Filter, DrawSettingsAndUserBindingsAreBackAfterwards) {
  const int s = Make(filterref::Random(W, H, 5)), b = Make(filterref::Random(W, H, 6)), d = Make(Picture(W, H, 0), true);
  const int bound0 = Make(Picture(4, 4, 0xFF00FF00)), bound1 = Make(Picture(4, 4, 0xFFFF0000));
  ASSERT_EQ(0, SetCurrentBlendMode(BLEND_MODE_ALPHA, 130));
  ASSERT_EQ(0, SetDrawAlphaTestMode(5, 40));
  ASSERT_EQ(0, SetDrawSamplingMode(0));
  ASSERT_EQ(0, BindShaderTexture(0, bound0));
  ASSERT_EQ(0, BindShaderTexture(1, bound1));
  const GRAPHICS_DRAW_SETTINGS before = GraphicsSystem.DrawSettings;
  ASSERT_EQ(0, BlendGraphRectToGraph(s, 0, 0, W, H, b, 0, 0, d, 0, 0, 255, BLEND_KIND_MULTIPLE));
  ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_LEVEL, 10, 240, 120, 0, 255));
  ASSERT_EQ(0, FilterGraph(s, FILTER_KIND_GAUSS, 16, 300));
  const GRAPHICS_DRAW_SETTINGS &after = GraphicsSystem.DrawSettings;
  EXPECT_EQ(after.BlendMode, before.BlendMode);
  EXPECT_EQ(after.BlendParam, before.BlendParam);
  EXPECT_EQ(after.AlphaTestMode, before.AlphaTestMode);
  EXPECT_EQ(after.AlphaTestRef, before.AlphaTestRef);
  EXPECT_EQ(after.DrawMode, before.DrawMode);
  EXPECT_EQ(after.FogEnable, before.FogEnable);
  EXPECT_EQ(after.ShaderTextures[0], bound0);
  EXPECT_EQ(after.ShaderTextures[1], bound1);
  EXPECT_EQ(after.UserPixelShader, before.UserPixelShader);
  BindShaderTexture(0, -1);
  BindShaderTexture(1, -1);
  // The screen is the draw target again: a box drawn now lands on it.
  SetCurrentBlendMode(BLEND_MODE_NONE, 255);
  Clear(0, 0, 0, 255);
  Draw2DRectFilled(10, 10, 20, 20, MakeColorCode(255, 255, 255));
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  EXPECT_EQ(screen[size_t(15) * kScreenWidth + 15].g, 255);
}

TEST_F(D3D9Filter, KindsThisBackEndDoesNotHaveAreRefused) {
  const int s = Make(filterref::Random(W, H, 8)), d = Make(Picture(W, H, 0x11223344), true);
  EXPECT_EQ(-1, FilterGraphToGraph(s, d, FILTER_KIND_FLOAT_COLOR_SCALE, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0));
  EXPECT_EQ(-1, FilterGraphToGraph(s, d, FILTER_KIND_SSAO, s, 1.0, 1.0, 1.0, 1.0, 0, 1.0));
  // Nothing was drawn.
  const Picture after = Read(d);
  EXPECT_EQ(0, Differences(after, Picture(W, H, 0x11223344), 0, "refused kinds"));
}
