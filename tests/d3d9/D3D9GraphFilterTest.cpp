// Filters on Direct3D 9 beyond the shared bodies (FilterShaderTest.cpp): the draw settings and
// user-shader bindings a filter changes are back afterwards; the kinds this back end does not have
// are refused (a refusal, not a success that draws nothing); the hue shift runs in two passes through
// an 8-bit work picture of hue, saturation and lightness, against the reference of those two passes;
// the blur's first pass repeats its last row down to the bottom of its work texture, which its
// second pass reads.

#include <string>
#include <vector>

#include "FilterShaderTest.h"
#include "QnGraphFilter.h"
#include "QnColorCode.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsShader.h"

using namespace frontendtest;
using namespace filtertest;

class D3D9Filter : public FilterShaders {};

TEST_F(D3D9Filter, DrawSettingsAndUserBindingsAreBackAfterwards) {
  const int s = Make(filterref::Random(W, H, 5)), b = Make(filterref::Random(W, H, 6)), d = Make(Picture(W, H, 0), true);
  const int bound0 = Make(Picture(4, 4, 0xFF00FF00)), bound1 = Make(Picture(4, 4, 0xFFFF0000));
  ASSERT_EQ(0, SetCurrentBlendMode(BLEND_MODE_ALPHA, 130));
  ASSERT_EQ(0, SetDrawAlphaTestMode(5, 40));
  ASSERT_EQ(0, SetDrawSamplingMode(0));
  ASSERT_EQ(0, BindShaderTexture(0, bound0));
  ASSERT_EQ(0, BindShaderTexture(1, bound1));
  const GRAPHICS_DRAW_SETTINGS before = g_GraphicsSystem.DrawSettings;
  ASSERT_EQ(0, BlendGraphRectToGraph(s, 0, 0, W, H, b, 0, 0, d, 0, 0, 255, BLEND_KIND_MULTIPLE));
  ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_LEVEL, 10, 240, 120, 0, 255));
  ASSERT_EQ(0, FilterGraph(s, FILTER_KIND_GAUSS, 16, 300));
  const GRAPHICS_DRAW_SETTINGS &after = g_GraphicsSystem.DrawSettings;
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

TEST_F(D3D9Filter, TheHueShiftRunsTwoPassesThroughAnEightBitPicture) {
  struct CASE {
    int hue, saturation, brightness;
  } cases[] = {{90, 0, 0}, {-60, -200, 120}, {170, 255, -30}, {-180, 40, 0}};
  unsigned seed = 40;
  int rounded = 0;
  for (int pma = 0; pma < 2; ++pma) {
    for (const CASE &c : cases) {
      SCOPED_TRACE(std::to_string(c.hue) + " " + std::to_string(c.saturation) + " " + std::to_string(c.brightness) +
                   (pma ? " pma" : ""));
      const Picture source = filterref::Random(W, H, seed++);
      const int s = Make(source), d = Make(filterref::Random(W, H, seed++), true);
      ASSERT_EQ(0, FilterGraphToGraph(s, d, pma ? FILTER_KIND_HSB_PMA : FILTER_KIND_HSB, 0, c.hue, c.saturation,
                                      c.brightness));
      const Picture want = filterref::Hsb(source, 0, c.hue, c.saturation, c.brightness, pma, true);
      EXPECT_EQ(0, Differences(Read(d), want, 0, "shifted"));
      std::string where;
      rounded += filterref::Differences(want, filterref::Hsb(source, 0, c.hue, c.saturation, c.brightness, pma), 0, &where);
      // The first pass's picture is in the work Graph of the destination's size.
      const int work = Filter_D3D9_FindWorkGraph(0, 0, W, H, 0);
      ASSERT_GE(work, 0) << "no work Graph between the passes";
      Picture between = Read(work), part(W, H);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) part.at(x, y) = between.at(x, y);
      EXPECT_EQ(0, Differences(part, filterref::HsbBytes(source, c.brightness, pma), 0, "between the passes"));
    }
  }
  EXPECT_GT(rounded, 0) << "the pictures never reach the hue's rounding";
}

TEST_F(D3D9Filter, TheBlurRepeatsItsFirstPassLastRowBelowIt) {
  const Picture source = filterref::Random(W, H, 91);
  const int s = Make(source), d = Make(Picture(W, H, 0), true);
  ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_GAUSS, 16, 400));
  EXPECT_EQ(0, Differences(Read(d), filterref::Gauss(source, 16, 400), 2, "blurred"));
  // The first pass wrote the horizontal blur into the work Graph of the rectangle's size class, and
  // repeated its last row down to the bottom of that Graph's texture.
  const int work = Filter_D3D9_FindWorkGraph(0, 0, W, H, 0);
  ASSERT_GE(work, 0);
  const Picture first = Read(work);
  int tw = 0, th = 0;
  ASSERT_EQ(0, GetGraphTextureDimensions(work, &tw, &th));
  ASSERT_EQ(first.h, th);
  ASSERT_GT(th, H) << "no rows below the rectangle";
  Picture top(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) top.at(x, y) = first.at(x, y);
  EXPECT_EQ(0, Differences(top, filterref::Gauss(source, 16, 400, 1), 2, "first pass"));
  Picture below(W, th - H), repeated(W, th - H);
  for (int y = H; y < th; ++y)
    for (int x = 0; x < W; ++x) {
      below.at(x, y - H) = first.at(x, y);
      repeated.at(x, y - H) = first.at(x, H - 1);
    }
  EXPECT_EQ(0, Differences(below, repeated, 0, "rows below"));
}
