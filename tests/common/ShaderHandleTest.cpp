// Shader and buffer handles on the hardware back end, one body for each back end's suite: a pixel
// shader compiled at build time and created from memory draws a quad whose pixels are read back and
// compared with the shader's formula, and is forgotten by the selection and the state cache when it
// is deleted; buffer and shader contents come back after the device is made again.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsWin.h"
#include "ShaderHandleTest.h"
#include "Quenra.h"

using namespace shaderhandletest;

TEST_F(ShaderHandles, AUserPixelShaderFromMemoryDrawsAQuad) {
  const int shader = MakePixelShader(UserPixelShaderCode());
  ASSERT_GE(shader, 0);
  ASSERT_EQ(SelectUserPixelShader(shader), 0);
  DrawUserShaderQuad(20, 30, 60, 50, 200, 100, 40);
  // The standard drawing takes its own shader back at its next draw.
  ASSERT_EQ(Draw2DRectFilled(100, 30, 120, 50, MakeColorCode(200, 100, 40)), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  const int alpha = ScreenHasAlpha() ? 255 : kNoAlpha;
  const Rgba back = {0, 0, 0, alpha}, user = UserShaderOutput(200, 100, 40), standard = {200, 100, 40, alpha};
  EXPECT_EQ(Mismatches(screen, 16, 26, 48, 28, [&](int x, int y) {
              return x >= 20 && x < 60 && y >= 30 && y < 50 ? user : back;
            }, 1, "user-shader quad", ScreenHasAlpha()), 0);
  EXPECT_EQ(Mismatches(screen, 96, 26, 28, 28, [&](int x, int y) {
              return x >= 100 && x < 120 && y >= 30 && y < 50 ? standard : back;
            }, 1, "standard box after it", ScreenHasAlpha()), 0);
  // Deleted while the cache still holds it: the selection and the cache forget it.
  const void *object = Graphics_Shader_GetData(shader, 0)->PF->Object;
  ASSERT_EQ(CachePixelShader(shader), 0);
  if (ThisBackEnd() == BACK_END_D3D9) {
    EXPECT_EQ(CachedPixelShader(), object);
  }
  EXPECT_EQ(DeleteAnyHandle(shader), 0);
  EXPECT_EQ(g_GraphicsSystem.DrawSettings.UserPixelShader, 0);
  EXPECT_NE(CachedPixelShader(), object);
}

// After the device is made again the buffers hold their CPU copies and the shader draws as before.
TEST_F(ShaderHandles, ContentsComeBackAfterTheDeviceIsMadeAgain) {
  const int shader = MakePixelShader(UserPixelShaderCode());
  ASSERT_GE(shader, 0);
  const int vertices = MakeBuffer(HANDLE_TYPE_VERTEX_BUFFER, 20, 8);
  const int indices = MakeBuffer(HANDLE_TYPE_INDEX_BUFFER, 2, 12);
  ASSERT_GE(vertices, 0);
  ASSERT_GE(indices, 0);
  std::vector<uint8_t> vertexData(20 * 5);
  for (size_t i = 0; i < vertexData.size(); ++i) vertexData[i] = uint8_t(3 * i + 1);
  const uint16_t indexData[4] = {7, 300, 65535, 12};
  ASSERT_EQ(WriteVertexBufferData(3, vertexData.data(), 5, vertices), 0);
  ASSERT_EQ(WriteIndexBufferData(8, indexData, 4, indices), 0);
  ASSERT_EQ(WriteIndexBufferData(9, indexData, 4, indices), -1);  // one past the end

  std::vector<uint8_t> expectedVertices(20 * 8, 0), expectedIndices(24, 0);
  std::memcpy(expectedVertices.data() + 60, vertexData.data(), vertexData.size());
  std::memcpy(expectedIndices.data() + 16, indexData, sizeof(indexData));
  EXPECT_EQ(ReadDeviceBuffer(Buffer(vertices, HANDLE_TYPE_VERTEX_BUFFER)->PF->Buffer, 160), expectedVertices);
  EXPECT_EQ(ReadDeviceBuffer(Buffer(indices, HANDLE_TYPE_INDEX_BUFFER)->PF->Buffer, 24), expectedIndices);

  ASSERT_EQ(Draw2DRectFilled(0, 0, 16, 16, MakeColorCode(255, 255, 255)), 0);
  ASSERT_EQ(FlipScreen(), 0);
  ASSERT_EQ(RebuildGraphicsDevice(), 0);
  ASSERT_EQ(FlipScreen(), 0);

  EXPECT_EQ(ReadDeviceBuffer(Buffer(vertices, HANDLE_TYPE_VERTEX_BUFFER)->PF->Buffer, 160), expectedVertices);
  EXPECT_EQ(ReadDeviceBuffer(Buffer(indices, HANDLE_TYPE_INDEX_BUFFER)->PF->Buffer, 24), expectedIndices);
  const SHADER_HANDLE_DATA *record = Graphics_Shader_GetData(shader, 0);
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->PF->Object, nullptr);
  Clear(0, 0, 0, 255);
  ASSERT_EQ(SelectUserPixelShader(shader), 0);
  DrawUserShaderQuad(10, 10, 30, 20, 30, 240, 120);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  const Rgba user = UserShaderOutput(30, 240, 120), back = {0, 0, 0, ScreenHasAlpha() ? 255 : kNoAlpha};
  EXPECT_EQ(Mismatches(screen, 6, 6, 28, 18, [&](int x, int y) {
              return x >= 10 && x < 30 && y >= 10 && y < 20 ? user : back;
            }, 1, "user-shader quad on the new device", ScreenHasAlpha()), 0);
  EXPECT_EQ(DeleteAnyHandle(vertices), 0);
  EXPECT_EQ(DeleteAnyHandle(indices), 0);
  EXPECT_EQ(DeleteAnyHandle(shader), 0);
}
