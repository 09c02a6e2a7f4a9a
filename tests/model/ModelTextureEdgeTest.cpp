// Two edges of model textures: a texture marked reversed is turned by 180 degrees, its alpha image with
// it (pixel (x, y) of the result is pixel (width - 1 - x, height - 1 - y) of the file; unmarked, every
// pixel stays where it is); and a block-compressed colour image without an alpha image is
// semi-transparent by its format alone: never in the first block format, always in the others.

#include <windows.h>

#include <array>
#include <cstring>

#include "ModelTestSupport.h"

namespace {

std::array<uint8_t, 4> TextureTurnColour(int x, int y) {
  return {uint8_t(20 + 40 * x), uint8_t(10 + 100 * y), uint8_t(7 * x + 3 * y), 255};
}
std::array<uint8_t, 4> TextureTurnAlpha(int x, int y) {
  const uint8_t v = uint8_t(5 + 30 * x + 120 * y);
  return {v, v, v, 255};
}

class ModelTextureEdgeTest : public ModelTest {};

TEST_F(ModelTextureEdgeTest, AReversedTextureIsTurnedWithItsAlphaImage) {
  const int width = 4, height = 2;
  const Bytes colourFile = Tga(width, height, 24, TextureTurnColour);
  const Bytes alphaFile = Tga(width, height, 24, TextureTurnAlpha);
  for (int reverse : {0, 1}) {
    SCOPED_TRACE(reverse ? "reversed" : "as stored");
    BASEIMAGE colour = {}, alpha = {};
    ASSERT_EQ(0, MV1CreateTextureColorBaseImage(&colour, &alpha, colourFile.data(), int(colourFile.size()),
                                                alphaFile.data(), int(alphaFile.size()), 0, 1.0f, reverse));
    ASSERT_EQ(width, colour.width);
    ASSERT_EQ(height, colour.height);
    ASSERT_EQ(width, alpha.width);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int fromX = reverse ? width - 1 - x : x, fromY = reverse ? height - 1 - y : y;
        const std::array<uint8_t, 4> c = TextureTurnColour(fromX, fromY), a = TextureTurnAlpha(fromX, fromY);
        int r = 0, g = 0, b = 0;
        ReadBaseImagePixel(&colour, x, y, &r, &g, &b, nullptr);
        EXPECT_EQ(c[0], r) << x << "," << y;
        EXPECT_EQ(c[1], g) << x << "," << y;
        EXPECT_EQ(c[2], b) << x << "," << y;
        ReadBaseImagePixel(&alpha, x, y, &r, &g, &b, nullptr);
        EXPECT_EQ(a[0], r) << "alpha " << x << "," << y;
      }
    }
    FreeBaseImage(&colour);
    FreeBaseImage(&alpha);
  }
}

// A one-level DDS of 4 x 4 pixels in one block of the given compression; its block is all zeros.
Bytes TextureEdgeDds(const char *fourCC, int blockBytes) {
  Bytes out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  out.insert(out.end(), {'D', 'D', 'S', ' '});
  u32(124);
  u32(0x1007);  // caps, height, width, pixel format
  u32(4);       // height
  u32(4);       // width
  u32(0);
  u32(0);
  u32(1);  // levels
  for (int i = 0; i < 11; ++i) u32(0);
  u32(32);
  u32(0x4);  // a four-character code
  out.insert(out.end(), fourCC, fourCC + 4);
  for (int i = 0; i < 5; ++i) u32(0);
  u32(0x1000);
  for (int i = 0; i < 4; ++i) u32(0);
  out.resize(out.size() + size_t(blockBytes), 0);
  return out;
}

TEST_F(ModelTextureEdgeTest, BlockCompressedImagesAreSemiTransparentByTheirFormat) {
  struct Case {
    const char *file, *fourCC;
    int blockBytes, semi;
  } cases[] = {{"edge_dxt1.dds", "DXT1", 8, 0}, {"edge_dxt3.dds", "DXT3", 16, 1}, {"edge_dxt5.dds", "DXT5", 16, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fourCC);
    const Bytes file = TextureEdgeDds(c.fourCC, c.blockBytes);
    // The file decodes to an image that stays compressed, as the rule is about.
    BASEIMAGE image = {};
    ASSERT_EQ(0, CreateBaseImageFromFileOrMemory(nullptr, file.data(), int(file.size()), 1, &image, 0));
    EXPECT_NE(PIXELFORMAT_BLOCK_NONE, image.format.blockFormat);
    FreeBaseImage(&image);
    WriteBytes(c.file, file);
    const std::wstring path(c.file, c.file + std::strlen(c.file));
    void *colour = nullptr, *alpha = nullptr;
    int32_t colourSize = 0, alphaSize = 0, graph = -1, semi = -1, isDefault = -1;
    ASSERT_EQ(0, MV1LoadTexture(&colour, &colourSize, &alpha, &alphaSize, &graph, &semi, &isDefault, nullptr, nullptr,
                                nullptr, nullptr, path.c_str(), nullptr, L"", 0, 1.0f, 0, 0, nullptr, 0, 1, 0, 0));
    EXPECT_EQ(0, isDefault);
    EXPECT_EQ(nullptr, alpha) << "no alpha image beside it";
    EXPECT_GT(graph, 0);
    EXPECT_EQ(c.semi, semi);
    Memory_Free(colour);
    Memory_Free(alpha);
    if (graph > 0) DeleteAnyHandle(graph);
  }
}

}  // namespace
