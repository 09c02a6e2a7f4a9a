// Loader edges written by hand from the formats: damaged files of a loader's own format are refused
// without a log line and without a block left; a compressed DDS mip chain takes the level sizes of the
// base image (max(1, w >> k)); a true-colour TGA skips the colour map it carries; a run-length TGA
// without a footer is decoded to its last byte; an 8-bit BMP with a long info header finds its palette
// after the whole header; mask pixels fill wide formats channel by channel; a TGA colour map of no
// entries leaves every index black; header-only loads keep each format's header fields; the dumps
// read their pixels as their layouts say.

#include <gtest/gtest.h>

#include <string>

#include "ImageTestSupport.h"
#include "LogFile.h"
#include "QnHandle.h"
#include "QnLog.h"
#include "QnMemory.h"

using namespace imagetest;

namespace {

// The record of a soft-image handle as the handle manager holds it.
struct EdgesSoftImageRecord {
  HANDLE_HEADER header;
  BASEIMAGE image;
};

// A BMP of a 40-byte info header saying width x height at 24 bits, with dataBytes of pixel data.
Bytes EdgesShortBmp(int width, int height, size_t dataBytes) {
  Writer w;
  w.text("BM").u32(uint32_t(54 + dataBytes)).u32(0).u32(54);
  w.u32(40).u32(uint32_t(width)).u32(uint32_t(height)).u16(1).u16(24).u32(0).zeros(20);
  return w.zeros(dataBytes).b;
}

// A colour-mapped 2 x 2 TGA whose 24-bit map of 4 entries starts at entry 253 (past the 256 entries).
Bytes EdgesMapPastTga() {
  Writer w;
  w.u8(0).u8(1).u8(1).u16(253).u16(4).u8(24).u16(0).u16(0).u16(2).u16(2).u8(8).u8(0x20);
  return w.zeros(4 * 3 + 4).b;
}

// The 124-byte DDS header (after "DDS "): the sizes and flags given, the pixel format's flags and
// FourCC (or bit count and masks of X8R8G8B8 for plain images).
Bytes EdgesDds(uint32_t headerSize, uint32_t width, uint32_t height, uint32_t levels, const char *fourCC) {
  Writer w;
  w.text("DDS ").u32(headerSize);
  w.u32(0x1007 | (levels > 1 ? 0x20000 : 0)).u32(height).u32(width).u32(0).u32(0).u32(levels).zeros(44);
  if (fourCC != nullptr) {
    w.u32(32).u32(0x4).text(fourCC).u32(0).zeros(16);
  } else {
    w.u32(32).u32(0x40).u32(0).u32(32).u32(0xFF0000).u32(0xFF00).u32(0xFF).u32(0);
  }
  return w.u32(0x1000 | (levels > 1 ? 0x400008 : 0)).zeros(16).b;
}

Bytes EdgesShortBgra() {
  Writer w;
  return w.text("BGRA").u32(0x08080808u).u32(2).u32(2).zeros(4).b;
}

// A QBIM of 2 x 2 four-channel 8-bit pixels whose pitch (1) is shorter than its rows.
Bytes EdgesNarrowQbim() {
  Writer w;
  w.text("QBIM").u32(2).u32(2).u32(1).u32(1).u32(0).u32(41).u32(16).u32(0);
  return w.u8(0).u8(4).u8(8).u8(0).u8(4).zeros(16).b;
}

// A 2 x 1 true-colour TGA (24 bits, top-down) that also carries a colour map of two 24-bit entries.
Bytes EdgesTrueColourTgaWithMap() {
  Writer w;
  w.u8(0).u8(1).u8(2).u16(0).u16(2).u8(24).u16(0).u16(0).u16(2).u16(1).u8(24).u8(0x20);
  w.u8(0xEE).u8(0xEE).u8(0xEE).u8(0xDD).u8(0xDD).u8(0xDD);  // the map
  return w.u8(10).u8(20).u8(30).u8(40).u8(50).u8(60).b;      // blue, green, red of both pixels
}

// A 2 x 2 run-length colour-mapped TGA without footer: one packet repeats index 1 four times, and
// that packet is the file's last two bytes.
Bytes EdgesRunLengthTgaWithoutFooter() {
  Writer w;
  w.u8(0).u8(1).u8(9).u16(0).u16(2).u8(24).u16(0).u16(0).u16(2).u16(2).u8(8).u8(0x20);
  w.u8(1).u8(2).u8(3).u8(70).u8(80).u8(90);  // entries 0 and 1 (blue, green, red)
  return w.u8(0x83).u8(1).b;
}

// A top-down 2 x 1 colour-mapped TGA (24-bit entries) whose map holds no entry: indices 0 and 7.
Bytes EdgesEmptyMapTga() {
  Writer w;
  w.u8(0).u8(1).u8(1).u16(0).u16(0).u8(24).u16(0).u16(0).u16(2).u16(1).u8(8).u8(0x20);
  return w.u8(0).u8(7).b;
}

// A top-down 2 x 1 8-bit BMP with a 124-byte info header whose fields past the first 40 bytes are
// 0x11; the palette (entry 0: red 3, green 2, blue 1; entry 1: red 50, green 100, blue 200) follows
// the whole header.
Bytes EdgesLongHeaderBmp() {
  Writer w;
  const uint32_t offBits = 14 + 124 + 256 * 4;
  w.text("BM").u32(offBits + 4).u32(0).u32(offBits);
  w.u32(124).u32(2).u32(uint32_t(-1)).u16(1).u16(8).u32(0).zeros(20);
  for (int i = 40; i < 124; ++i) w.u8(0x11);
  w.u8(1).u8(2).u8(3).u8(0).u8(200).u8(100).u8(50).u8(0).zeros(254 * 4);
  return w.u8(0).u8(1).zeros(2).b;
}

TEST(ImageLoaderEdges, DamagedFilesOfTheirOwnFormatAreRefusedWithoutALogLine) {
  const struct {
    const char *what;
    BASEIMAGE_LOADER loader;
    Bytes bytes;
  } cases[] = {
      {"bmp without its pixel data", BaseImage_LoadBMP, EdgesShortBmp(4, 4, 0)},
      {"tga map past 256 entries", BaseImage_LoadTGA, EdgesMapPastTga()},
      {"dds header of 100 bytes", BaseImage_LoadDDS, EdgesDds(100, 2, 2, 1, nullptr)},
      {"dds without its pixel data", BaseImage_LoadDDS, EdgesDds(124, 2, 2, 1, nullptr)},
      {"bgra without its pixel data", BaseImage_LoadBGRA, EdgesShortBgra()},
      {"qbim pitch shorter than a row", BaseImage_LoadQBIM, EdgesNarrowQbim()},
  };
  Log_AddUtf16(u"-- damaged files of a loader's own format --\n");  // the log file exists from here on
  for (const auto &c : cases) {
    const std::string before = testlog::ReadLog();
    const int live = Memory_GetAllocCount();
    BASEIMAGE image{};
    EXPECT_EQ(-1, RunLoader(c.loader, c.bytes, &image)) << c.what;
    EXPECT_EQ(nullptr, image.pixels) << c.what;
    EXPECT_EQ(live, Memory_GetAllocCount()) << c.what;
    EXPECT_EQ(before, testlog::ReadLog()) << c.what;
  }
}

// Level k of a compressed image is max(1, w >> k) wide, as the base image lays its levels out: a
// 9 x 9 DXT1 chain of four levels is 3 x 3 + 1 + 1 + 1 blocks (96 bytes), not the 120 bytes that
// widths rounded up to whole blocks before halving would ask for.
TEST(ImageLoaderEdges, CompressedDdsLevelsHaveTheBaseImagesSizes) {
  Bytes dds = EdgesDds(124, 9, 9, 4, "DXT1");
  const size_t header = dds.size();
  dds.resize(header + 96, 0x5A);
  BASEIMAGE image{};
  ASSERT_EQ(0, RunLoader(BaseImage_LoadDDS, dds, &image));
  EXPECT_EQ(4, image.mipCount);
  EXPECT_EQ(96, GetBaseImagePixelDataSize(&image));
  EXPECT_EQ(0x5A, static_cast<const uint8_t *>(image.pixels)[95]);
  FreeBaseImage(&image);
  dds.resize(header + 95);
  EXPECT_EQ(-1, RunLoader(BaseImage_LoadDDS, dds, &image));
}

TEST(ImageLoaderEdges, TgaColourMapsAndFootersStayOutOfThePixels) {
  struct Expected {
    int x, y, r, g, b;
  };
  const struct {
    const char *what;
    Bytes bytes;
    std::vector<Expected> pixels;
  } cases[] = {
      {"true colour with a colour map", EdgesTrueColourTgaWithMap(), {{0, 0, 30, 20, 10}, {1, 0, 60, 50, 40}}},
      {"run length to the last byte", EdgesRunLengthTgaWithoutFooter(),
       {{0, 0, 90, 80, 70}, {1, 0, 90, 80, 70}, {0, 1, 90, 80, 70}, {1, 1, 90, 80, 70}}},
      {"a map of no entries", EdgesEmptyMapTga(), {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}},
  };
  for (const auto &c : cases) {
    BASEIMAGE image{};
    ASSERT_EQ(0, RunLoader(BaseImage_LoadTGA, c.bytes, &image)) << c.what;
    for (const Expected &e : c.pixels) {
      int r = -1, g = -1, b = -1, a = -1;
      ASSERT_EQ(0, ReadBaseImagePixel(&image, e.x, e.y, &r, &g, &b, &a)) << c.what;
      EXPECT_EQ((std::vector<int>{e.r, e.g, e.b}), (std::vector<int>{r, g, b})) << c.what << " at " << e.x << "," << e.y;
    }
    FreeBaseImage(&image);
  }
}

// Header only: the format and sizes, no pixels. TGA and BGRA keep their pitch, DDS reports pitch 0
// with its level and face counts, QBIM keeps every header field.
TEST(ImageLoaderEdges, HeaderOnlyLoadsKeepTheirFormatsFields) {
  Bytes cube = EdgesDds(124, 4, 4, 3, nullptr);
  cube[4 + 108] = 0x00, cube[4 + 109] = 0xFE;  // caps2: the cube map and its six faces
  Writer bgra;
  bgra.text("BGRA").u32(0x10101010u).u32(3).u32(2).zeros(3 * 2 * 8);
  Writer qbim;  // a padded pitch of 12 and one level: 24 data bytes
  qbim.text("QBIM").u32(2).u32(2).u32(12).u32(1).u32(0).u32(41).u32(24).u32(0);
  qbim.u8(0).u8(4).u8(8).u8(0).u8(4).zeros(24);
  const struct {
    const char *what;
    BASEIMAGE_LOADER loader;
    Bytes bytes;
    int width, height, pitch, mips, faces, bytesPerPixel;
  } cases[] = {
      {"tga", BaseImage_LoadTGA, EdgesEmptyMapTga(), 2, 1, 6, 0, 0, 3},
      {"dds plain", BaseImage_LoadDDS, EdgesDds(124, 5, 3, 1, nullptr), 5, 3, 0, 0, 0, 4},
      {"dds cube with levels", BaseImage_LoadDDS, cube, 4, 4, 0, 3, 6, 4},
      {"bgra", BaseImage_LoadBGRA, bgra.b, 3, 2, 12, 0, 0, 4},
      {"qbim", BaseImage_LoadQBIM, qbim.b, 2, 2, 12, 1, 0, 4},
  };
  for (const auto &c : cases) {
    BASEIMAGE image{};
    ASSERT_EQ(0, RunLoader(c.loader, c.bytes, &image, 1)) << c.what;
    EXPECT_EQ(nullptr, image.pixels) << c.what;
    EXPECT_EQ((std::vector<int>{c.width, c.height, c.pitch, c.mips, c.faces, c.bytesPerPixel}),
              (std::vector<int>{image.width, image.height, image.pitch, image.mipCount, image.cubeFaceCount,
                                image.format.bytesPerPixel}))
        << c.what;
  }
}

// The dumps as their layouts say: BGRA pixels stored blue, green, red, alpha (16-bit channels keep
// their high bytes); a QBIM of a palette image carries its mask part and palette (whose masks describe
// a 32-bit palette entry), one of a block image only the first five format bytes.
TEST(ImageLoaderEdges, DumpsReadTheirPixelsAsWritten) {
  Writer bgra8, bgra16, palette, block;
  bgra8.text("BGRA").u32(0x08080808u).u32(2).u32(1).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(7).u8(8);
  bgra16.text("BGRA").u32(0x10101010u).u32(1).u32(1).u16(0x12FF).u16(0x34FF).u16(0x56FF).u16(0x7800);
  palette.text("QBIM").u32(2).u32(1).u32(2).u32(0).u32(0).u32(36 + 5 + 31 + 4 + 1024).u32(2).u32(0);
  palette.u8(0).u8(0).u8(0).u8(0).u8(1);
  palette.u8(8).u8(24).u8(8).u8(8).u8(8).u8(8).u8(0).u8(16).u8(8).u8(0).u8(0);  // depth, unused, widths, shifts
  palette.u32(0xFF0000).u32(0xFF00).u32(0xFF).u32(0).u32(0xFF000000).u32(255);
  palette.u8(10).u8(20).u8(30).u8(0).u8(40).u8(50).u8(60).u8(0).zeros(254 * 4);
  palette.u8(1).u8(0);
  block.text("QBIM").u32(4).u32(4).u32(0).u32(1).u32(0).u32(41).u32(8).u32(0);
  block.u8(1).u8(0).u8(0).u8(0).u8(4);
  block.u16(0xFFFF).u16(0x0000).u32(0);  // DXT1: colour 0 white, every index 0
  struct Expected {
    int x, y, r, g, b, a;
  };
  const struct {
    const char *what;
    BASEIMAGE_LOADER loader;
    Bytes bytes;
    std::vector<Expected> pixels;
  } cases[] = {
      {"bgra 8-bit", BaseImage_LoadBGRA, bgra8.b, {{0, 0, 3, 2, 1, 4}, {1, 0, 7, 6, 5, 8}}},
      {"bgra 16-bit", BaseImage_LoadBGRA, bgra16.b, {{0, 0, 0x56, 0x34, 0x12, 0x78}}},
      {"qbim palette", BaseImage_LoadQBIM, palette.b, {{0, 0, 60, 50, 40, 0}, {1, 0, 30, 20, 10, 0}}},
      {"qbim block", BaseImage_LoadQBIM, block.b, {{0, 0, 255, 255, 255, 255}, {3, 3, 255, 255, 255, 255}}},
  };
  for (const auto &c : cases) {
    BASEIMAGE image{};
    ASSERT_EQ(0, RunLoader(c.loader, c.bytes, &image)) << c.what;
    for (const Expected &e : c.pixels) {
      int r = -1, g = -1, b = -1, a = -1;
      ASSERT_EQ(0, ReadBaseImagePixel(&image, e.x, e.y, &r, &g, &b, &a)) << c.what;
      EXPECT_EQ((std::vector<int>{e.r, e.g, e.b, e.a}), (std::vector<int>{r, g, b, a}))
          << c.what << " at " << e.x << "," << e.y;
    }
    FreeBaseImage(&image);
  }
}

TEST(ImageLoaderEdges, ALongBmpInfoHeaderIsFollowedByItsPalette) {
  BASEIMAGE image{};
  ASSERT_EQ(0, RunLoader(BaseImage_LoadBMP, EdgesLongHeaderBmp(), &image));
  const int expected[2][3] = {{3, 2, 1}, {50, 100, 200}};
  for (int x = 0; x < 2; ++x) {
    int r = -1, g = -1, b = -1;
    ASSERT_EQ(0, ReadBaseImagePixel(&image, x, 0, &r, &g, &b, nullptr));
    EXPECT_EQ((std::vector<int>{expected[x][0], expected[x][1], expected[x][2]}), (std::vector<int>{r, g, b})) << x;
  }
  FreeBaseImage(&image);
}

// A mask pixel into float and 16-bit channels: each channel is its value over its own maximum
// ((value AND mask) >> shift, over mask >> shift), an absent channel full.
TEST(ImageLoaderEdges, MaskPixelsFillWideChannelsByTheirOwnMaximum) {
  PIXELFORMAT argb{}, xrgb{}, floats{}, ints{};
  SetupPixelFormatARGB8(&argb);
  SetupPixelFormatXRGB8(&xrgb);
  SetupPixelFormat(&floats, 0, 0, 0, 0, 0, 4, 32, 1);
  SetupPixelFormat(&ints, 0, 0, 0, 0, 0, 4, 16, 0);
  const int32_t rect[4] = {0, 0, 1, 1};
  const uint32_t pixel = 0x80FF4000u;  // alpha 0x80, red 0xFF, green 0x40, blue 0
  const struct {
    const char *what;
    const PIXELFORMAT *source;
    float f[4];
    uint16_t i[4];
  } cases[] = {
      {"A8R8G8B8", &argb, {1.0f, 64.0f / 255.0f, 0.0f, 128.0f / 255.0f}, {65535, 16448, 0, 32896}},
      {"X8R8G8B8", &xrgb, {1.0f, 64.0f / 255.0f, 0.0f, 1.0f}, {65535, 16448, 0, 65535}},
  };
  for (const auto &c : cases) {
    float f[4] = {-1, -1, -1, -1};
    uint16_t i[4] = {1, 1, 1, 1};
    ASSERT_EQ(0, ColorFormatConvertBlt(f, 16, &floats, &pixel, 4, c.source, nullptr, 0, nullptr, 0, 0, rect, 0, 0, 0, 0,
                                       0, 0, 0, 0))
        << c.what;
    ASSERT_EQ(0, ColorFormatConvertBlt(i, 8, &ints, &pixel, 4, c.source, nullptr, 0, nullptr, 0, 0, rect, 0, 0, 0, 0, 0,
                                       0, 0, 0))
        << c.what;
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(c.f[k], f[k]) << c.what << " float channel " << k;
      EXPECT_EQ(c.i[k], i[k]) << c.what << " 16-bit channel " << k;
    }
  }
}

// A soft image's pixels go with its handle, whether the handle is deleted alone, with all soft
// images, or with the type.
TEST(ImageLoaderEdges, ASoftImagesPixelsGoWithItsHandle) {
  const int unregistered = Memory_GetAllocCount();
  ASSERT_EQ(0, SoftImage_Initialize()) << "the type was already registered (no test of this suite starts the library)";
  const int live = Memory_GetAllocCount();
  auto make = [](int *handle) {
    *handle = Handle_Create(SOFTIMAGE_HANDLE_TYPE, 0, -1);
    ASSERT_NE(-1, *handle);
    auto *record = reinterpret_cast<EdgesSoftImageRecord *>(Handle_GetRecord(*handle));
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(0, CreateARGB8BaseImage(64, 64, &record->image));
  };
  int handle = 0;
  make(&handle);
  EXPECT_EQ(0, Handle_Delete(handle));
  EXPECT_EQ(live, Memory_GetAllocCount()) << "one handle deleted";
  make(&handle);
  make(&handle);
  EXPECT_EQ(0, SoftImage_DeleteAll());
  EXPECT_EQ(live, Memory_GetAllocCount()) << "all soft images deleted";
  make(&handle);
  EXPECT_EQ(0, SoftImage_Terminate());
  EXPECT_EQ(unregistered, Memory_GetAllocCount()) << "the type removed with a handle left";
}

}  // namespace
