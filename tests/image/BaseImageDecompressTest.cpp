// Block decompression, premultiplied alpha, pixel operations and soft images, against values derived
// by hand from the block and pixel formats.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ImageTestSupport.h"
#include "QnMemory.h"

namespace {

BASEIMAGE BlockImage(int code, int width, int height, const imagetest::Bytes &blocks) {
  BASEIMAGE image{};
  SetupPixelFormatARGB8(&image.format);
  image.format.blockFormat = uint8_t(code);
  image.width = width;
  image.height = height;
  image.pixels = MEMORY_ALLOC(blocks.size());
  std::memcpy(image.pixels, blocks.data(), blocks.size());
  return image;
}

uint32_t At(const BASEIMAGE &im, int x, int y) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t *>(im.pixels) + int64_t(y) * im.pitch + x * 4, 4);
  return v;
}

TEST(BaseImageDecompress, Dxt1BothColourRules) {
  // c0 = white, c1 = black, indices 0, 1, 2, 3 along the first row.
  BASEIMAGE a = BlockImage(1, 4, 4, {0xFF, 0xFF, 0x00, 0x00, 0xE4, 0, 0, 0});
  ASSERT_EQ(0, DecompressBaseImage(&a, 1));
  EXPECT_EQ(0xFFFFFFFFu, At(a, 0, 0));
  EXPECT_EQ(0xFF000000u, At(a, 1, 0));
  EXPECT_EQ(0xFFAAAAAAu, At(a, 2, 0));
  EXPECT_EQ(0xFF555555u, At(a, 3, 0));
  // c0 < c1: colour 2 is the mean, colour 3 the mean with alpha 0.
  BASEIMAGE b = BlockImage(1, 4, 4, {0x00, 0x00, 0xFF, 0xFF, 0xE4, 0, 0, 0});
  ASSERT_EQ(0, DecompressBaseImage(&b, 1));
  EXPECT_EQ(0xFF7F7F7Fu, At(b, 2, 0));
  EXPECT_EQ(0x007F7F7Fu, At(b, 3, 0));
  FreeBaseImage(&a), FreeBaseImage(&b);
}

TEST(BaseImageDecompress, Dxt5AlphaTablesAndPadding) {
  // a0 = 255, a1 = 0: indices 0..7 on the first row and a half of the second.
  imagetest::Bytes block = {255, 0};
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= uint64_t(i) << (3 * i);
  for (int i = 0; i < 6; ++i) block.push_back(uint8_t(bits >> (8 * i)));
  block.insert(block.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  imagetest::Bytes four;
  for (int i = 0; i < 4; ++i) four.insert(four.end(), block.begin(), block.end());
  BASEIMAGE im = BlockImage(5, 6, 6, four);  // 6 x 6: two by two blocks
  ASSERT_EQ(0, DecompressBaseImage(&im, 1));
  EXPECT_EQ(32, im.pitch);
  EXPECT_EQ(6, im.width);
  const uint8_t expected[8] = {255, 0, 218, 182, 145, 109, 72, 36};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], At(im, i % 4, i / 4) >> 24) << i;
  FreeBaseImage(&im);
  block[0] = 0, block[1] = 255;
  BASEIMAGE low = BlockImage(5, 4, 4, block);
  ASSERT_EQ(0, DecompressBaseImage(&low, 1));
  const uint8_t lowExpected[8] = {0, 255, 51, 102, 153, 204, 0, 255};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(lowExpected[i], At(low, i % 4, i / 4) >> 24) << i;
  FreeBaseImage(&low);
}

TEST(BaseImageDecompress, Bc7IsNotDecoded) {
  BASEIMAGE im = BlockImage(6, 4, 4, imagetest::Bytes(16, 0));
  EXPECT_EQ(-1, DecompressBaseImage(&im, 1));
  FreeBaseImage(&im);
}

TEST(BaseImageDecompress, PremultiplyUsesTheTable) {
  BaseImage_Initialize();
  BASEIMAGE im{};
  ASSERT_EQ(0, CreateARGB8BaseImage(1, 1, &im));
  const uint32_t pixel = 0x80C86400u;  // a 128, r 200, g 100, b 0
  std::memcpy(im.pixels, &pixel, 4);
  ASSERT_EQ(0, PremultiplyBaseImageAlpha(&im));
  EXPECT_EQ(0x80643200u, At(im, 0, 0));
  FreeBaseImage(&im);
}

TEST(BaseImageOps, CopyClipsNegativeSource) {
  BASEIMAGE src{}, dst{};
  ASSERT_EQ(0, CreateXRGB8BaseImage(10, 1, &src));
  ASSERT_EQ(0, CreateXRGB8BaseImage(20, 1, &dst));
  for (int x = 0; x < 10; ++x) static_cast<uint32_t *>(src.pixels)[x] = uint32_t(x + 1);
  std::memset(dst.pixels, 0, 80);
  ASSERT_EQ(0, CopyBaseImageRect(-3, 0, 10, 1, 5, 0, &src, &dst));
  for (int x = 0; x < 20; ++x) EXPECT_EQ(x >= 8 && x < 15 ? uint32_t(x - 8 + 1) : 0u, At(dst, x, 0)) << x;
  FreeBaseImage(&src), FreeBaseImage(&dst);
}

TEST(BaseImageOps, CirclesFlipsAndAlphaClasses) {
  BASEIMAGE im{};
  ASSERT_EQ(0, CreateARGB8BaseImage(5, 5, &im));
  std::memset(im.pixels, 0, size_t(im.pitch) * 5);
  ASSERT_EQ(0, DrawBaseImageCircle(&im, 2, 2, 1, 255, 255, 255, 255, 1));
  int count = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) count += At(im, x, y) != 0;
  EXPECT_EQ(5, count);  // a plus
  EXPECT_EQ(2, ClassifyBaseImageAlpha(&im));
  std::memset(im.pixels, 0, size_t(im.pitch) * 5);
  ASSERT_EQ(0, DrawBaseImageCircle(&im, 2, 2, 1, 255, 255, 255, 255, 0));
  EXPECT_EQ(0u, At(im, 2, 2));
  EXPECT_NE(0u, At(im, 1, 2));
  for (int x = 0; x < 5; ++x) static_cast<uint32_t *>(im.pixels)[x + 5 * 2] = uint32_t(x);
  ASSERT_EQ(0, FlipBaseImageXY(&im));
  for (int x = 0; x < 5; ++x) EXPECT_EQ(uint32_t(4 - x), At(im, x, 2));
  static_cast<uint32_t *>(im.pixels)[0] = 0x80000000u;
  EXPECT_EQ(3, ClassifyBaseImageAlpha(&im));
  FreeBaseImage(&im);
}

// A filled circle is whole rows: row cy + k spans cx - h .. cx + h. The half widths are worked by hand
// through the midpoint steps (d from 3 - 2r; each step fills rows cy +- x to y and, when d >= 0,
// rows cy +- y to x). Radius 2 and 5 end on a step whose rows cy +- y come last.
TEST(BaseImageOps, FilledCirclesHaveEveryRowOfTheirSteps) {
  struct Case {
    int radius;
    std::vector<int> halfWidth;  // by row offset 0, 1, ..., radius
  };
  const Case cases[] = {{0, {0}}, {1, {1, 0}}, {2, {2, 2, 1}}, {3, {3, 3, 2, 1}}, {4, {4, 4, 3, 3, 1}},
                        {5, {5, 5, 5, 4, 3, 2}}};
  BASEIMAGE im{};
  ASSERT_EQ(0, CreateARGB8BaseImage(13, 13, &im));
  for (const Case &c : cases) {
    std::memset(im.pixels, 0, size_t(im.pitch) * 13);
    ASSERT_EQ(0, DrawBaseImageCircle(&im, 6, 6, c.radius, 255, 255, 255, 255, 1));
    for (int y = 0; y < 13; ++y) {
      const int k = std::abs(y - 6);
      for (int x = 0; x < 13; ++x) {
        const bool inside = k <= c.radius && std::abs(x - 6) <= c.halfWidth[size_t(k)];
        EXPECT_EQ(inside ? 0xFFFFFFFFu : 0u, At(im, x, y)) << "radius " << c.radius << " at " << x << ", " << y;
      }
    }
  }
  // Clipped at the image's edges, rows outside skipped.
  std::memset(im.pixels, 0, size_t(im.pitch) * 13);
  ASSERT_EQ(0, DrawBaseImageCircle(&im, 0, 0, 5, 255, 255, 255, 255, 1));
  EXPECT_EQ(0xFFFFFFFFu, At(im, 2, 5));
  EXPECT_EQ(0xFFFFFFFFu, At(im, 3, 4));
  EXPECT_EQ(0u, At(im, 3, 5));
  FreeBaseImage(&im);
}

// A view is the source's record over a rectangle: (2, 3, 6, 5) of a 10 x 10 image is 4 x 2, starts
// 2 pixels and 3 rows in, keeps the source's pitch and shares its pixels; rectangles outside the image,
// empty or inverted ones, block formats and a level count other than one are refused, the output
// untouched.
TEST(BaseImageOps, ViewsShareTheSourcesPixels) {
  BASEIMAGE src{};
  ASSERT_EQ(0, CreateARGB8BaseImage(10, 10, &src));
  src.mipCount = 1;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) static_cast<uint32_t *>(src.pixels)[y * src.pitch / 4 + x] = uint32_t(y * 100 + x);
  BASEIMAGE view{};
  ASSERT_EQ(0, CreateBaseImageView(&src, 2, 3, 6, 5, &view));
  EXPECT_EQ(4, view.width);
  EXPECT_EQ(2, view.height);
  EXPECT_EQ(src.pitch, view.pitch);
  EXPECT_EQ(static_cast<uint8_t *>(src.pixels) + 3 * src.pitch + 2 * 4, view.pixels);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(uint32_t((y + 3) * 100 + x + 2), At(view, x, y)) << x << ", " << y;
  static_cast<uint32_t *>(view.pixels)[1] = 0xDEADBEEFu;
  EXPECT_EQ(0xDEADBEEFu, At(src, 3, 3)) << "the view writes into the source";
  ASSERT_EQ(0, CreateBaseImageView(&src, 0, 0, 10, 10, &view));
  EXPECT_EQ(src.pixels, view.pixels);
  EXPECT_EQ(10, view.height);

  struct REFUSED {
    const char *what;
    int x1, y1, x2, y2, mipCount, blockFormat;
  };
  const REFUSED refused[] = {
      {"left of the image", -1, 0, 4, 4, 1, 0}, {"above the image", 0, -1, 4, 4, 1, 0},
      {"empty across", 3, 0, 3, 4, 1, 0},       {"inverted down", 0, 5, 4, 2, 1, 0},
      {"past the right", 5, 0, 11, 4, 1, 0},    {"past the bottom", 0, 5, 4, 11, 1, 0},
      {"no level count", 0, 0, 4, 4, 0, 0},     {"two levels", 0, 0, 4, 4, 2, 0},
      {"block format", 0, 0, 4, 4, 1, 1},
  };
  for (const REFUSED &r : refused) {
    BASEIMAGE source = src;
    source.mipCount = r.mipCount;
    source.format.blockFormat = uint8_t(r.blockFormat);
    BASEIMAGE out{};
    out.width = 77;
    EXPECT_EQ(-1, CreateBaseImageView(&source, r.x1, r.y1, r.x2, r.y2, &out)) << r.what;
    EXPECT_EQ(77, out.width) << r.what;
    EXPECT_EQ(nullptr, out.pixels) << r.what;
  }
  EXPECT_EQ(-1, CreateBaseImageView(nullptr, 0, 0, 1, 1, &view));
  EXPECT_EQ(-1, CreateBaseImageView(&src, 0, 0, 1, 1, nullptr));
  FreeBaseImage(&src);
}

// The filtered stretch weighs each pixel with its right and lower neighbours; past the image's last
// column and row the neighbour is the edge pixel itself. Checked against a bilinear reference with
// 16-bit fractions written here.
TEST(BaseImageOps, FilteredStretchClampsNeighboursToTheEdge) {
  BASEIMAGE source{}, dest{};
  ASSERT_EQ(0, CreateARGB8BaseImage(2, 2, &source));
  ASSERT_EQ(0, CreateARGB8BaseImage(5, 3, &dest));
  const int red[2][2] = {{0, 100}, {40, 240}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) ASSERT_EQ(0, WriteBaseImagePixel(&source, x, y, red[y][x], 7, 9, 255));
  ASSERT_EQ(0, StretchBltBaseImage(0, 0, 2, 2, &source, 0, 0, 5, 3, &dest, 1));
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 5; ++i) {
      const int64_t px = i * ((int64_t(2) << 16) / 5), py = j * ((int64_t(2) << 16) / 3);
      const int x = int(px >> 16), y = int(py >> 16), x1 = x + 1 < 2 ? x + 1 : 1, y1 = y + 1 < 2 ? y + 1 : 1;
      const int64_t fx = px & 0xFFFF, fy = py & 0xFFFF;
      const int64_t expected = (((fx * fy) >> 16) * red[y1][x1] + (((0xFFFF - fx) * fy) >> 16) * red[y1][x] +
                                ((fx * (0xFFFF - fy)) >> 16) * red[y][x1] +
                                (((0xFFFF - fx) * (0xFFFF - fy)) >> 16) * red[y][x]) >> 16;
      int r = -1;
      ASSERT_EQ(0, ReadBaseImagePixel(&dest, i, j, &r, nullptr, nullptr, nullptr));
      EXPECT_EQ(expected, r) << "pixel " << i << ", " << j;
    }
  }
  FreeBaseImage(&source);
  FreeBaseImage(&dest);
}

TEST(BaseImageOps, DownscaleAveragesChannels) {
  PIXELFORMAT f{};
  SetupPixelFormatARGB8(&f);
  const uint32_t src[4] = {0xFF000000u, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};
  uint32_t dst = 0;
  ASSERT_EQ(0, DownscaleHalfBlt(&f, &dst, 4, src, 8, 0, 0, 0, 0, 2, 2));
  EXPECT_EQ(0xFF0000BFu, dst);
  EXPECT_EQ(-1, DownscaleHalfBlt(&f, &dst, 4, src, 8, 0, 0, 0, 0, 3, 2));
}

TEST(BaseImageSoftImage, RegistrationOnceAndImagesFreedWithTheirHandles) {
  const int live = Memory_GetAllocCount();
  ASSERT_EQ(0, SoftImage_Initialize()) << "the type was already registered (no test of this suite starts the library)";
  EXPECT_EQ(-1, SoftImage_Initialize());
  EXPECT_EQ(0, SoftImage_DeleteAll());
  EXPECT_EQ(0, SoftImage_Terminate());
  EXPECT_EQ(-1, SoftImage_Terminate());
  EXPECT_EQ(live, Memory_GetAllocCount());
}

}  // namespace
