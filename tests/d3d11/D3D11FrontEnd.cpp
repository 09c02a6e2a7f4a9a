// The front-end fixture of the Direct3D 11 drawing tests (see D3D11FrontEnd.h).

#include "D3D11FrontEnd.h"

#include "QnColorCode.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsLoad.h"
#include "QnGraphicsWin.h"
#include "QnHandle.h"

namespace d3d11test {

int StartFrontEnd() {
  StopBackEnd();
  const GRAPHICS_D3D11_HOST host = TestHost(false);
  if (Graphics_D3D11_SetHost(&host) < 0) return -1;
  Graphics_Screen_SetMainScreenSize(kScreenWidth, kScreenHeight);
  GraphicsSystem.Screen.ColorBits = 32;
  GraphicsSystem.NoVSyncWait = 1;
  return Graphics_StartUp();
}

void StopFrontEnd() {
  Graphics_ShutDown();
  Graphics_D3D11_SetHost(nullptr);
  GraphicsPlatform.BackgroundColorSet = 0;
}

void FrontEnd::SetUp() {
  ASSERT_EQ(StartFrontEnd(), 0);
  // The first flip makes the sub back buffer that drawing goes into from then on.
  ASSERT_EQ(FlipScreen(), 0);
  Clear(0, 0, 0, 255);
}

void FrontEnd::TearDown() {
  for (int graph : graphs) Handle_Delete(graph);
  StopFrontEnd();
}

void FrontEnd::Clear(int r, int g, int b, int a) {
  Graphics_SetBackgroundColor(r, g, b, a);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
}

void FrontEnd::DrawUserShaderQuad(int x1, int y1, int x2, int y2, int r, int g, int b) {
  ASSERT_EQ(Draw2DRectFilled(kScreenWidth - 1, kScreenHeight - 1, kScreenWidth, kScreenHeight, MakeColorCode(1, 2, 3)),
            0);
  ASSERT_EQ(Graphics_D3D11_FlushVertexBatch(-1, 0), 0);
  ASSERT_EQ(Graphics_D3D11_StateCache_SetPixelShaderHandle(GraphicsSystem.DrawSettings.UserPixelShader), 0);
  const uint32_t colour = Graphics_D3D11_PackDrawColor(r, g, b, 0, 255, 0);
  const float z = GraphicsSystem.DrawSettings.Depth2D;
  const VERTEX_NOTEX_2D quad[4] = {{float(x1), float(y1), z, 1.0f, colour},
                                   {float(x2), float(y1), z, 1.0f, colour},
                                   {float(x1), float(y2), z, 1.0f, colour},
                                   {float(x2), float(y2), z, 1.0f, colour}};
  ASSERT_EQ(
      Graphics_D3D11_SharedBuffers_Draw(D3D11_LAYOUT_NOTEX_2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, quad, 4, 1), 0);
}

std::vector<Rgba> FrontEnd::Screen() {
  FlushPendingDraws();
  int w = 0, h = 0;
  std::vector<Rgba> pixels = ReadTexture(GraphicsD3D11StateCache.RenderTargetTexture[0], &w, &h);
  EXPECT_EQ(w, kScreenWidth);
  EXPECT_EQ(h, kScreenHeight);
  return pixels;
}

int FrontEnd::MakeGraph(int width, int height, const std::function<uint32_t(int, int)> &argb, bool alpha) {
  BASEIMAGE image;
  EXPECT_EQ(alpha ? CreateARGB8BaseImage(width, height, &image) : CreateXRGB8BaseImage(width, height, &image), 0);
  for (int y = 0; y < height; ++y) {
    uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch);
    for (int x = 0; x < width; ++x) row[x] = argb(x, y);
  }
  const int graph = CreateGraphFromBaseImages(&image, nullptr, 0, 0);
  EXPECT_GE(graph, 0);
  FreeBaseImage(&image);
  graphs.push_back(graph);
  return graph;
}

Rgba FrontEnd::Unpack(uint32_t argb) {
  return Rgba{int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF), int(argb >> 24)};
}

std::string FrontEnd::Describe(const Rgba &c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

int FrontEnd::Mismatches(const std::vector<Rgba> &screen, int x0, int y0, int width, int height,
                         const std::function<Rgba(int, int)> &expected, int tolerance, const std::string &what,
                         bool compareAlpha) {
  int bad = 0;
  for (int y = y0; y < y0 + height; ++y) {
    for (int x = x0; x < x0 + width; ++x) {
      Rgba got = screen[size_t(y) * kScreenWidth + x], want = expected(x, y);
      if (!compareAlpha) got.a = want.a = 0;
      if (Near(got, want, tolerance)) continue;
      if (++bad <= 4) ADD_FAILURE() << what << " at " << x << "," << y << ": got " << Describe(got) << " want " << Describe(want);
    }
  }
  return bad;
}

}  // namespace d3d11test
