// A screen-mode change that keeps every resource, from 1600 x 900 to 800 x 600 and back: a Graph, a
// draw-target Graph, a user pixel shader and a lit sphere made or set up before the changes still
// draw, into a screen of the new size read back after each change. The draw-target Graph is drawn into after each change and
// then onto the screen, so a target that was not made again on the new device shows up. One body
// for each back end's suite (Direct3D 9 makes its device again for the change; Direct3D 11 resizes
// its swap chain).

#include <gtest/gtest.h>

#include <vector>

#include "FrontEndTest.h"
#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsLoad.h"
#include "QnGraphicsScreen.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsTarget.h"
#include "QnSystemWin.h"
#include "Quenra.h"
#include "ShaderHandleTest.h"

using namespace frontendtest;

namespace {

class ScreenModeChange : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, StartFrontEnd(1600, 900));
    ASSERT_TRUE(OnThisBackEnd());
    ASSERT_EQ(0, FlipScreen());
    ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_BACK));
    // The mode change acts only in a started library.
    g_SystemState.Initialized = 1;
    ASSERT_EQ(0, SetScreenModeChangeResetFlag(0));
  }
  void TearDown() override {
    g_SystemState.Initialized = 0;
    for (int handle : handles) DeleteAnyHandle(handle);
    StopFrontEnd();
    Graphics_Screen_SetMainScreenSize(kScreenWidth, kScreenHeight);
  }

  // Draws the scene and checks it in a screen of width x height.
  void DrawAndCheck(int width, int height, int graph, int target, int shader) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    int w = 0, h = 0;
    ASSERT_EQ(0, GetEffectiveScreenSize(&w, &h));
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    // The target Graph filled with blue through a draw into it, then the screen again.
    ASSERT_EQ(0, SetDrawTargetGraph(target));
    Graphics_SetBackgroundColor(0, 0, 255, 255);
    ASSERT_EQ(0, ClearCurrentDrawScreen(nullptr));
    ASSERT_EQ(0, Draw2DRectFilled(4, 4, 12, 12, MakeColorCode(0, 255, 0)));
    ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_BACK));
    Graphics_SetBackgroundColor(0, 0, 0, 255);
    ASSERT_EQ(0, ClearCurrentDrawScreen(nullptr));
    ASSERT_EQ(0, DrawGraphAt(10, 10, graph, 0));
    ASSERT_EQ(0, DrawGraphAt(60, 10, target, 0));
    // The default camera: at depth 0 one world unit is a pixel, y up. The default light lights it.
    ASSERT_EQ(0, Draw3DSphere(VEC3F{float(width) / 2, float(height) / 2, 0}, 60, 16, MakeColorCode(255, 255, 255), 0, 1));
    // The user shader over a quad, last, so that no standard draw follows it.
    ASSERT_EQ(0, SelectUserPixelShader(shader));
    shaderhandletest::DrawUserShaderQuad(120, 10, 160, 40, 200, 100, 40);
    FlushPendingDraws();

    int tw = 0, th = 0;
    const std::vector<Rgba> screen = ReadDrawTarget(&tw, &th);
    ASSERT_EQ(width, tw);
    ASSERT_EQ(height, th);
    auto at = [&](int x, int y) { return screen[size_t(y) * tw + x]; };
    auto describe = [](const Rgba &c) {
      return testing::Message() << c.r << "," << c.g << "," << c.b << "," << c.a;
    };
    EXPECT_TRUE(Near(at(20, 20), Rgba{255, 0, 0, 255}, 1)) << "the Graph: " << describe(at(20, 20));
    EXPECT_TRUE(Near(at(62, 12), Rgba{0, 0, 255, 255}, 1)) << "the draw-target Graph's clear: " << describe(at(62, 12));
    EXPECT_TRUE(Near(at(68, 18), Rgba{0, 255, 0, 255}, 1)) << "the box drawn into the draw-target Graph: " << describe(at(68, 18));
    EXPECT_TRUE(Near(at(140, 25), Rgba{40, To8(1.0 - 200 / 255.0), To8(100 / 255.0 * 0.5), 255}, 2))
        << "the user shader: " << describe(at(140, 25));
    const Rgba centre = at(width / 2, height / 2);
    EXPECT_GT(centre.r, 40) << "the lit sphere";
    EXPECT_EQ(centre.r, centre.g);
    EXPECT_TRUE(Near(at(width / 2 + 70, height / 2), Rgba{0, 0, 0, 255}, 0)) << "beside the sphere";
    EXPECT_TRUE(Near(at(width - 20, height - 20), Rgba{0, 0, 0, 255}, 0)) << "the far corner is cleared";
  }

  std::vector<int> handles;
};

TEST_F(ScreenModeChange, KeepsGraphsDrawTargetsShadersAndLights) {
  // The Graph keeps its picture as its restore source: a back end that makes its device again for
  // the change (Direct3D 9) gets it back from there.
  SetGraphRestoreCallback(nullptr);
  BASEIMAGE image;
  ASSERT_EQ(0, CreateXRGB8BaseImage(32, 32, &image));
  for (int y = 0; y < 32; ++y) {
    uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch);
    for (int x = 0; x < 32; ++x) row[x] = 0xFFFF0000u;
  }
  GRAPH_LOAD_PARAM param;
  InitGraphLoadParam(&param);
  const int graph = Graphics_Graph_CreateFromBaseImageParam(&param, 0, -1, &image, nullptr, 1, 0, 0, 0);
  FreeBaseImage(&image);
  ASSERT_GE(graph, 0);
  handles.push_back(graph);
  const int target = CreateDrawableGraph(16, 16, 0);
  ASSERT_GE(target, 0);
  handles.push_back(target);
  const std::vector<uint8_t> &code = shaderhandletest::UserPixelShaderCode();
  const int shader = CreatePixelShaderFromMemory(code.data(), int(code.size()));
  ASSERT_GE(shader, 0);
  handles.push_back(shader);

  DrawAndCheck(1600, 900, graph, target, shader);
  ASSERT_EQ(0, SetMainScreenMode(800, 600, 32, 0));
  DrawAndCheck(800, 600, graph, target, shader);
  ASSERT_EQ(0, SetMainScreenMode(1600, 900, 32, 0));
  DrawAndCheck(1600, 900, graph, target, shader);
}

}  // namespace
