// A screen-mode change on the Direct3D 11 device that keeps every resource: from 1600 x 900 to
// 800 x 600 and back, a Graph, a user pixel shader and a lit sphere made before the changes still
// draw, into a screen of the new size, read back after each change.

#include <gtest/gtest.h>

#include <vector>

#include "D3D11FrontEnd.h"
#include "QnColorCode.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsScreen.h"
#include "QnGraphicsShader.h"
#include "QnSystemWin.h"
#include "Quenra.h"

extern char UserShaderPack[];

using namespace d3d11test;

namespace {

class D3D11ScreenMode : public testing::Test {
 protected:
  void SetUp() override {
    StopBackEnd();
    host = TestHost(false);
    ASSERT_EQ(0, Graphics_D3D11_SetHost(&host));
    Graphics_Screen_SetMainScreenSize(1600, 900);
    GraphicsSystem.Screen.ColorBits = 32;
    GraphicsSystem.NoVSyncWait = 1;
    ASSERT_EQ(0, Graphics_StartUp());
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
  void DrawAndCheck(int width, int height, int graph, int shader) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    int w = 0, h = 0;
    ASSERT_EQ(0, GetEffectiveScreenSize(&w, &h));
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    Graphics_SetBackgroundColor(0, 0, 0, 255);
    ASSERT_EQ(0, ClearCurrentDrawScreen(nullptr));
    ASSERT_EQ(0, DrawGraphAt(10, 10, graph, 0));
    // The user shader over a quad through the shared buffer, after a box prepares the 2D state.
    ASSERT_EQ(0, Draw2DRectFilled(width - 1, height - 1, width, height, MakeColorCode(1, 2, 3)));
    ASSERT_EQ(0, Graphics_D3D11_FlushVertexBatch(-1, 0));
    ASSERT_EQ(0, Graphics_D3D11_StateCache_SetPixelShaderHandle(shader));
    const uint32_t colour = Graphics_D3D11_PackDrawColor(200, 100, 40, 0, 255, 0);
    const float z = GraphicsSystem.DrawSettings.Depth2D;
    const VERTEX_NOTEX_2D quad[4] = {{60, 10, z, 1, colour}, {100, 10, z, 1, colour}, {60, 40, z, 1, colour},
                                     {100, 40, z, 1, colour}};
    ASSERT_EQ(0, Graphics_D3D11_SharedBuffers_Draw(D3D11_LAYOUT_NOTEX_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, quad, 4, 1));
    // The default camera: at depth 0 one world unit is a pixel, y up. The default light lights it.
    ASSERT_EQ(0, Draw3DSphere(VEC3F{float(width) / 2, float(height) / 2, 0}, 60, 16, MakeColorCode(255, 255, 255), 0, 1));
    FlushPendingDraws();

    int tw = 0, th = 0;
    const std::vector<Rgba> screen = ReadTexture(GraphicsD3D11StateCache.RenderTargetTexture[0], &tw, &th);
    ASSERT_EQ(width, tw);
    ASSERT_EQ(height, th);
    auto at = [&](int x, int y) { return screen[size_t(y) * tw + x]; };
    EXPECT_TRUE(Near(at(20, 20), Rgba{255, 0, 0, 255}, 1)) << "the Graph";
    EXPECT_TRUE(Near(at(80, 25), Rgba{40, To8(1.0 - 200 / 255.0), To8(100 / 255.0 * 0.5), 255}, 2)) << "the user shader";
    const Rgba centre = at(width / 2, height / 2);
    EXPECT_GT(centre.r, 40) << "the lit sphere";
    EXPECT_EQ(centre.r, centre.g);
    EXPECT_TRUE(Near(at(width / 2 + 70, height / 2), Rgba{0, 0, 0, 255}, 0)) << "beside the sphere";
    EXPECT_TRUE(Near(at(width - 20, height - 20), Rgba{0, 0, 0, 255}, 0)) << "the far corner is cleared";
  }

  GRAPHICS_D3D11_HOST host = {};
  std::vector<int> handles;
};

TEST_F(D3D11ScreenMode, ChangeKeepsGraphsShadersAndLights) {
  BASEIMAGE image;
  ASSERT_EQ(0, CreateXRGB8BaseImage(32, 32, &image));
  for (int y = 0; y < 32; ++y) {
    uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch);
    for (int x = 0; x < 32; ++x) row[x] = 0xFFFF0000u;
  }
  const int graph = CreateGraphFromBaseImages(&image, nullptr, 0, 0);
  FreeBaseImage(&image);
  ASSERT_GE(graph, 0);
  handles.push_back(graph);
  const std::vector<std::vector<uint8_t>> code = DecodeShaderTablePack(UserShaderPack, 2);
  ASSERT_EQ(2u, code.size());
  const int shader = CreatePixelShaderFromMemory(code[0].data(), int(code[0].size()));
  ASSERT_GE(shader, 0);
  handles.push_back(shader);

  DrawAndCheck(1600, 900, graph, shader);
  ASSERT_EQ(0, SetMainScreenMode(800, 600, 32, 0));
  DrawAndCheck(800, 600, graph, shader);
  ASSERT_EQ(0, SetMainScreenMode(1600, 900, 32, 0));
  DrawAndCheck(1600, 900, graph, shader);
}

}  // namespace
