// Base images and pixel formats: the builders' fields, channel and mask formats, creation and pitch,
// pixel-data sizes of plain, block, mip and cube images, palette scans and the alpha tables.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "LogFile.h"
#include "QnBaseImage.h"
#include "QnLog.h"
#include "QnMemory.h"

namespace {

// The arguments after the image record are the bit depth, the red, green, blue and alpha masks,
// then the channel count, the bits per channel and the float flag. The calls show both ways to
// describe a pixel: by masks or by channels.
TEST(BaseImage, SetupPixelFormatMasksAndChannels) {
  PIXELFORMAT f;
  // Filling the record with junk first makes a field that SetupPixelFormat forgets to write show
  // up as a wrong value instead of a lucky zero.
  std::memset(&f, 0xCD, sizeof f);
  SetupPixelFormat(&f, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0);
  EXPECT_EQ(2, f.bytesPerPixel);
  // Width is the number of set bits in a mask and shift is the position of its lowest one: 0xF800
  // covers bits 11 to 15, so red is 5 wide at shift 11. An empty mask gives 0 for both.
  EXPECT_EQ((std::vector<int>{5, 6, 5, 0, 11, 5, 0, 0}),
            (std::vector<int>{f.redWidth, f.greenWidth, f.blueWidth, f.alphaWidth, f.redShift, f.greenShift,
                              f.blueShift, f.alphaShift}));
  EXPECT_EQ(0u, f.unusedMask);
  EXPECT_EQ(0, f.palette[7].r);  // the whole record is cleared first
  // Without an alpha mask the three colours cover only the low 24 of 32 bits, so the top byte is
  // reported as unused: shift 24, width 8.
  SetupPixelFormat(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0);
  EXPECT_EQ(0xFF000000u, f.unusedMask);
  EXPECT_EQ(24, f.unusedShift);
  EXPECT_EQ(8, f.unusedWidth);
  // With bit depth 0 the size comes from the channels instead: 4 channels of 16 bits are 64 bits,
  // or 8 bytes, and every mask stays 0.
  SetupPixelFormat(&f, 0, 0, 0, 0, 0, 4, 16, 1);
  EXPECT_EQ(8, f.bytesPerPixel);
  EXPECT_EQ(4, f.channelCount);
  EXPECT_EQ(1, f.channelFloat);
  EXPECT_EQ(0u, f.redMask | f.greenMask | f.blueMask | f.alphaMask | f.unusedMask);
  EXPECT_EQ(0, f.bitDepth);
}

// One row of expectations: the builder to call and the fields it must leave in the record.
struct Builder {
  const char *name;
  void (*build)(PIXELFORMAT *);
  int bpp, depth;
  uint32_t r, g, b, a, unused;
  int unusedShift, unusedWidth;  // -1: left as it was
  // Highest palette index a pixel can hold: 255 for the one-byte indexed formats, 0 for the direct
  // colour ones.
  int maxIndex;
};

// In the two indexed rows the masks describe 32-bit palette entries, not the 8-bit pixel, which is
// why they reach beyond the bit depth. For X1R5G5B5 the unused mask is set to 0x8000 while the
// unused shift and width stay untouched.
const Builder kBuilders[] = {
    {"ARGB8", SetupPixelFormatARGB8, 4, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0, 0},
    {"XRGB8", SetupPixelFormatXRGB8, 4, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000, 24, 8, 0},
    {"RGB8", SetupPixelFormatRGB8, 3, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, -1, -1, 0},
    {"R5G6B5", SetupPixelFormatR5G6B5, 2, 16, 0xF800, 0x7E0, 0x1F, 0, 0, -1, -1, 0},
    {"X1R5G5B5", SetupPixelFormatX1R5G5B5, 2, 16, 0x7C00, 0x3E0, 0x1F, 0, 0x8000, -1, -1, 0},
    {"Palette", SetupPixelFormatPalette, 1, 8, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000, -1, -1, 255},
    {"Gray8", SetupPixelFormatGray8, 1, 8, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000, -1, -1, 255},
};

TEST(BaseImage, BuildersTable) {
  for (const Builder &b : kBuilders) {
    PIXELFORMAT f{};
    // Odd starting values separate a builder that writes 0 (ARGB8) from one that leaves the field
    // alone (RGB8); a zeroed record would hide the difference.
    f.unusedShift = 77;
    f.unusedWidth = 66;
    f.palette[3] = COLOR_RGBA8{1, 2, 3, 4};
    f.channelCount = 9;
    b.build(&f);
    EXPECT_EQ(b.bpp, f.bytesPerPixel) << b.name;
    EXPECT_EQ(b.depth, f.bitDepth) << b.name;
    EXPECT_EQ(b.r, f.redMask) << b.name;
    EXPECT_EQ(b.g, f.greenMask) << b.name;
    EXPECT_EQ(b.b, f.blueMask) << b.name;
    EXPECT_EQ(b.a, f.alphaMask) << b.name;
    EXPECT_EQ(b.unused, f.unusedMask) << b.name;
    EXPECT_EQ(b.unusedShift < 0 ? 77 : b.unusedShift, f.unusedShift) << b.name;
    EXPECT_EQ(b.unusedWidth < 0 ? 66 : b.unusedWidth, f.unusedWidth) << b.name;
    EXPECT_EQ(b.maxIndex, f.maxPaletteIndex) << b.name;
    EXPECT_EQ(0, f.channelCount) << b.name;
    // Gray8 is left out because it fills the palette itself. For the others, entry 3 must still
    // hold the 1 stored above, the initialiser's first value, which is b.
    if (b.build != SetupPixelFormatGray8) {
      EXPECT_EQ(1, f.palette[3].b) << b.name;  // the palette is left alone
    }
  }
  PIXELFORMAT x{};
  SetupPixelFormatX1R5G5B5(&x);
  EXPECT_EQ(5, x.redWidth);
  EXPECT_EQ(10, x.redShift);
  PIXELFORMAT g{};
  SetupPixelFormatGray8(&g);
  // The grey palette is a ramp, entry i holding i in all three colours; alpha stays 0 even at
  // index 255.
  for (int i : {0, 100, 255}) {
    EXPECT_EQ(i, g.palette[i].r);
    EXPECT_EQ(i, g.palette[i].g);
    EXPECT_EQ(i, g.palette[i].b);
    EXPECT_EQ(0, g.palette[i].a);
  }
}

TEST(BaseImage, DefaultPal8Palette) {
  PIXELFORMAT f{};
  SetupPixelFormatPal8(&f, 0);
  EXPECT_EQ(0, f.palette[0].r + f.palette[0].g + f.palette[0].b);
  EXPECT_EQ((std::vector<int>{255, 255, 255}),
            (std::vector<int>{f.palette[255].r, f.palette[255].g, f.palette[255].b}));
  // The checked entries fit red in the low three bits of the index and blue in the top two: index
  // 1 gives 255 / 7 = 36, index 3 gives 3 * 255 / 7 = 109, and index 64 gives 255 / 3 = 85.
  EXPECT_EQ((std::vector<int>{255, 0, 0}), (std::vector<int>{f.palette[7].r, f.palette[7].g, f.palette[7].b}));
  EXPECT_EQ(36, f.palette[1].r);
  EXPECT_EQ(109, f.palette[3].r);
  EXPECT_EQ(85, f.palette[64].b);
  EXPECT_EQ(0, f.palette[9].a);
  EXPECT_EQ(0u, f.alphaMask);
  // The last argument chooses opaque entries. The alpha mask then claims the top byte, so no bits
  // are left unused.
  SetupPixelFormatPal8(&f, 1);
  EXPECT_EQ(255, f.palette[9].a);
  EXPECT_EQ(0xFF000000u, f.alphaMask);
  EXPECT_EQ(0u, f.unusedMask);
}

TEST(BaseImage, CreationPitchAndRelease) {
  BASEIMAGE img{};
  ASSERT_EQ(0, CreateARGB8BaseImage(3, 2, &img));
  EXPECT_EQ(12, img.pitch);
  EXPECT_EQ(24, GetBaseImagePixelDataSize(&img));
  EXPECT_NE(nullptr, img.pixels);
  EXPECT_EQ(0, FreeBaseImage(&img));
  EXPECT_EQ(nullptr, img.pixels);
  EXPECT_EQ(0, img.width);
  PIXELFORMAT rgb{};
  SetupPixelFormatRGB8(&rgb);
  ASSERT_EQ(0, CreateBaseImageOfFormat(1, 1, &rgb, &img));
  // Rows are padded to a multiple of 4 bytes: one 3-byte pixel takes 4, and the 5-pixel palette
  // row below takes 8.
  EXPECT_EQ(4, img.pitch);
  FreeBaseImage(&img);
  // A zero width is accepted, unlike a negative one, and gives an image with pitch 0.
  ASSERT_EQ(0, CreateBaseImageOfFormat(0, 5, &rgb, &img));
  EXPECT_EQ(0, img.pitch);
  FreeBaseImage(&img);
  ASSERT_EQ(0, CreateFloatRGBABaseImage(2, 2, &img));
  EXPECT_EQ(16, img.format.bytesPerPixel);
  EXPECT_EQ(32, img.pitch);
  EXPECT_EQ(1, img.format.channelFloat);
  FreeBaseImage(&img);
  ASSERT_EQ(0, CreatePal8BaseImage(5, 1, &img, 1));
  EXPECT_EQ(8, img.pitch);
  EXPECT_EQ(255, img.format.palette[0].a);
  FreeBaseImage(&img);
  EXPECT_EQ(-1, CreateARGB8BaseImage(-1, 2, &img));
  EXPECT_EQ(-1, CreateBaseImageOfFormat(2, 2, nullptr, &img));
  BASEIMAGE empty{};
  EXPECT_EQ(0, FreeBaseImage(&empty));
}

// A creation that fails answers -1 with no pixels and writes nothing to the log; when the pixels
// cannot be allocated, the format, size and pitch are already written.
TEST(BaseImage, FailedCreationsWriteNoLogLine) {
  struct CASE {
    const char *What;
    bool NoMemory;
    std::function<int(BASEIMAGE *)> Create;
    int Width, Height, Pitch, BytesPerPixel;  // Width -1: not checked
  };
  PIXELFORMAT rgb{};
  SetupPixelFormatRGB8(&rgb);
  // Cases without memory have valid arguments, so they get as far as the allocation. The 2 GiB
  // case asks for 2^28 pixels of 16 bytes, a row of 2^32 bytes that a signed 32-bit pitch cannot
  // hold.
  const CASE cases[] = {
      {"ARGB8 without memory", true, [](BASEIMAGE *o) { return CreateARGB8BaseImage(3, 2, o); }, 3, 2, 12, 4},
      {"XRGB8 without memory", true, [](BASEIMAGE *o) { return CreateXRGB8BaseImage(5, 1, o); }, 5, 1, 20, 4},
      {"Pal8 without memory", true, [](BASEIMAGE *o) { return CreatePal8BaseImage(5, 1, o, 0); }, 5, 1, 8, 1},
      {"float RGBA without memory", true, [](BASEIMAGE *o) { return CreateFloatRGBABaseImage(2, 2, o); }, 2, 2, 32, 16},
      {"RGB8 of a format without memory", true, [&](BASEIMAGE *o) { return CreateBaseImageOfFormat(1, 3, &rgb, o); },
       1, 3, 4, 3},
      {"a negative width", false, [](BASEIMAGE *o) { return CreateARGB8BaseImage(-1, 2, o); }, -1, 0, 0, 0},
      {"a row longer than 2 GiB", false, [](BASEIMAGE *o) { return CreateFloatRGBABaseImage(1 << 28, 1, o); }, -1, 0,
       0, 0},
      {"no pixel format", false, [](BASEIMAGE *o) { return CreateBaseImageOfFormat(2, 2, nullptr, o); }, -1, 0, 0, 0},
      {"no record", false, [](BASEIMAGE *) { return CreateARGB8BaseImage(2, 2, nullptr); }, -1, 0, 0, 0},
  };
  Log_AddUtf16(u"-- base images that cannot be made --\n");  // the log file exists from here on
  for (const CASE &c : cases) {
    BASEIMAGE img{};
    // Starts at 0 so that a creation that never ran cannot pass for one that answered -1.
    int result = 0;
    const int live = Memory_GetAllocCount();
    const std::string added = testlog::Added([&] {
      // Armed directly before the creation, so that no earlier allocation can use up the failure.
      if (c.NoMemory) Memory_FailAllocation(0);
      result = c.Create(&img);
    });
    EXPECT_EQ(-1, result) << c.What;
    EXPECT_EQ("", added) << c.What;
    EXPECT_EQ(nullptr, img.pixels) << c.What;
    EXPECT_EQ(live, Memory_GetAllocCount()) << c.What;
    // A result of -1 could also come from a refused argument; this confirms that the creation
    // really reached its allocation.
    if (c.NoMemory) {
      EXPECT_EQ(0, Memory_FailAllocation(-1)) << c.What << ": the pixels' allocation failed";
    }
    if (c.Width < 0) continue;
    EXPECT_EQ(c.Width, img.width) << c.What;
    EXPECT_EQ(c.Height, img.height) << c.What;
    EXPECT_EQ(c.Pitch, img.pitch) << c.What;
    EXPECT_EQ(c.BytesPerPixel, img.format.bytesPerPixel) << c.What;
  }
}

TEST(BaseImage, PixelDataSizes) {
  BASEIMAGE img{};
  img.format.blockFormat = PIXELFORMAT_BLOCK_DXT1;
  // Block formats store whole 4 by 4 blocks, so a single pixel still costs a full block: 8 bytes
  // for DXT1, 16 for BC7. The mip and face counts left at 0 count as one.
  img.width = img.height = 1;
  EXPECT_EQ(8, GetBaseImagePixelDataSize(&img));
  img.format.blockFormat = PIXELFORMAT_BLOCK_BC7;
  EXPECT_EQ(16, GetBaseImagePixelDataSize(&img));
  img.format.blockFormat = PIXELFORMAT_BLOCK_DXT5;
  img.width = img.height = 8;
  img.mipCount = 4;
  // The 8 by 8 level has four blocks of 16 bytes; the 4, 2 and 1 pixel levels take one block each,
  // 112 bytes in total.
  EXPECT_EQ(64 + 16 + 16 + 16, GetBaseImagePixelDataSize(&img));
  // Each cube face carries its own full mip chain.
  img.cubeFaceCount = 6;
  EXPECT_EQ(6 * 112, GetBaseImagePixelDataSize(&img));
  img.format.blockFormat = 8;
  EXPECT_EQ(-1, GetBaseImagePixelDataSize(&img));
  // A plain image: level 0 by its pitch, smaller levels packed.
  BASEIMAGE plain{};
  SetupPixelFormatXRGB8(&plain.format);
  plain.width = 5;
  plain.height = 3;
  // Wider than the 5 * 4 = 20 bytes a row needs, so the result shows whether level 0 uses the
  // stored pitch.
  plain.pitch = 24;
  plain.mipCount = 3;
  // Sides halve rounding down but never below 1: 5 by 3, 2 by 1, 1 by 1, giving 72 + 8 + 4 = 84
  // bytes.
  EXPECT_EQ(24 * 3 + 2 * 1 * 4 + 1 * 1 * 4, GetBaseImagePixelDataSize(&plain));
}

TEST(BaseImage, MaxPaletteIndex) {
  BASEIMAGE img{};
  ASSERT_EQ(0, CreatePal8BaseImage(3, 2, &img, 0));
  uint8_t *p = static_cast<uint8_t *>(img.pixels);
  std::memset(p, 0, size_t(img.pitch * 2));
  p[1] = 17;
  // The last pixel of the last row, at offset 6 with pitch 4. Finding 40 shows that the scan steps
  // by pitch and covers the final column.
  p[img.pitch + 2] = 40;
  p[3] = 250;  // padding: not scanned
  EXPECT_EQ(40, GetBaseImageMaxPaletteIndex(&img));
  p[img.pitch] = 255;
  EXPECT_EQ(255, GetBaseImageMaxPaletteIndex(&img));
  FreeBaseImage(&img);
  ASSERT_EQ(0, CreateARGB8BaseImage(2, 2, &img));
  // An image without palette indices answers -1, which keeps it apart from a palette image whose
  // highest index is 0.
  EXPECT_EQ(-1, GetBaseImageMaxPaletteIndex(&img));
  FreeBaseImage(&img);
}

TEST(BaseImage, UnusedMaskUpdate) {
  PIXELFORMAT f{};
  SetupPixelFormatX1R5G5B5(&f);
  // The stale mask must be recomputed from the depth and the colour masks: 0xFFFF without 0x7FFF
  // leaves 0x8000. For ARGB8 the masks fill all 32 bits, so the result is 0.
  f.unusedMask = 0;
  UpdatePixelFormatUnusedMask(&f);
  EXPECT_EQ(0x8000u, f.unusedMask);
  SetupPixelFormatARGB8(&f);
  f.unusedMask = 123;
  UpdatePixelFormatUnusedMask(&f);
  EXPECT_EQ(0u, f.unusedMask);
}

TEST(BaseImage, ModuleLifeAndAlphaTables) {
  // The first result is ignored because the module may or may not be running here. From then on
  // the order matters: a repeated terminate or initialize answers -1, and the test ends with the
  // module initialized, as the table checks need.
  BaseImage_Terminate();
  EXPECT_EQ(-1, BaseImage_Terminate());
  EXPECT_EQ(0, BaseImage_Initialize());
  EXPECT_EQ(-1, BaseImage_Initialize());
  // Tables are indexed by colour, then alpha. Alpha 255 leaves the colour unchanged; alpha 0 gives
  // 0 in both, including the divide table, where no quotient exists.
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(c, g_BaseImageState.AlphaMultiplyTable[c][255]);
    EXPECT_EQ(0, g_BaseImageState.AlphaMultiplyTable[c][0]);
    EXPECT_EQ(c, g_BaseImageState.AlphaDivideTable[c][255]);
    EXPECT_EQ(0, g_BaseImageState.AlphaDivideTable[c][0]);
  }
  // 200 * 255 / 100 is 510, capped at 255; the multiply below gives 200 * 128 / 255, about 100.4,
  // stored as 100.
  EXPECT_EQ(255, g_BaseImageState.AlphaDivideTable[200][100]);
  EXPECT_EQ(100, g_BaseImageState.AlphaMultiplyTable[200][128]);
  EXPECT_EQ(0, TreatZeroAlphaBmpAsOpaque(1));
  EXPECT_EQ(1, g_BaseImageState.zeroAlphaBmpAsOpaque);
  // The flag lives in the shared module state, so it is put back to 0 for whatever runs next.
  TreatZeroAlphaBmpAsOpaque(0);
}

}  // namespace
