// Graph creation and image transfer: format indexes and the texture-format table, the format
// description, parameter records, transfers into software pictures (checked pixel by pixel against
// the source image), clipped and divided transfers, colour fills, draw-screen copies, the hardware
// transfer path and the utility graphs.

#include <windows.h>

#include <climits>
#include <functional>

#include <gtest/gtest.h>

#include "QnASyncLoad.h"
#include "QnColorCode.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsSetting.h"
#include "QnLog.h"
#include "LoaderThreads.h"
#include "LogFile.h"
#include "RecordingBackEnd.h"

namespace {

using GraphicsCreateTest = GraphicsTest;

// ---- Format indexes -----------------------------------------------------------------------------

struct INDEX_CASE {
  // Columns in the order the initialisers below use. The first eight values are copied into the
  // byte-sized fields of a GRAPH_FORMAT_DESC, and Index is the format index expected for that
  // combination.
  int BitDepth, Alpha, AlphaTest, Drawable, Float, Channels, ChannelBits, Special, Index;
};

// The rows also pin down which field wins when several are set. A special format n gives 11 + n
// whatever the depth and alpha say (1 gives 12, 11 gives 22), and alpha beats the alpha test, so
// 32 bits with both gives 9 and not 11. Four channels without a channel width take it from the
// depth: 64 bits with float gives 25, the same index as 4 float channels of 16 bits.
TEST_F(GraphicsCreateTest, FormatIndexFromTheDescription) {
  const INDEX_CASE cases[] = {
      {16, 0, 0, 0, 0, 0, 0, 0, 6},    {16, 1, 0, 0, 0, 0, 0, 0, 8},    {16, 0, 1, 0, 0, 0, 0, 0, 10},
      {32, 0, 0, 0, 0, 0, 0, 0, 7},    {32, 1, 0, 0, 0, 0, 0, 0, 9},    {32, 0, 1, 0, 0, 0, 0, 0, 11},
      {32, 1, 1, 0, 0, 0, 0, 0, 9},    {4, 8, 0, 0, 0, 0, 0, 1, 12},    {32, 0, 0, 0, 0, 0, 0, 11, 22},
      {0, 0, 0, 0, 0, 1, 8, 0, 27},    {0, 0, 0, 0, 0, 1, 16, 0, 28},   {0, 0, 0, 0, 1, 1, 16, 0, 29},
      {0, 0, 0, 0, 1, 1, 32, 0, 30},   {0, 0, 0, 1, 0, 1, 8, 0, 41},    {0, 0, 0, 1, 1, 1, 32, 0, 44},
      {0, 0, 0, 0, 0, 2, 8, 0, 31},    {0, 0, 0, 0, 0, 2, 16, 0, 32},   {0, 0, 0, 0, 1, 2, 16, 0, 33},
      {0, 0, 0, 0, 1, 2, 32, 0, 34},   {0, 0, 0, 1, 1, 2, 16, 0, 47},   {32, 0, 0, 1, 0, 2, 0, 0, 46},
      {4, 0, 0, 0, 0, 0, 0, 0, 0},     {4, 1, 0, 0, 0, 0, 0, 0, 2},     {4, 0, 1, 0, 0, 0, 0, 0, 4},
      {8, 0, 0, 0, 0, 0, 0, 0, 1},     {8, 1, 0, 0, 0, 0, 0, 0, 3},     {8, 0, 1, 0, 0, 0, 0, 0, 5},
      {16, 0, 0, 1, 0, 0, 0, 0, 35},   {32, 0, 0, 1, 0, 0, 0, 0, 36},   {32, 1, 0, 1, 0, 0, 0, 0, 37},
      {16, 0, 1, 1, 0, 0, 0, 0, 37},   {32, 0, 0, 1, 0, 4, 16, 0, 38},  {32, 0, 0, 1, 1, 4, 16, 0, 39},
      {32, 0, 0, 1, 1, 4, 32, 0, 40},  {128, 0, 0, 1, 1, 4, 0, 0, 40},  {32, 0, 0, 0, 1, 4, 16, 0, 25},
      {32, 0, 0, 0, 1, 4, 32, 0, 26},  {64, 0, 0, 0, 1, 4, 0, 0, 25},   {32, 0, 0, 0, 0, 4, 16, 0, 24},
  };
  for (const INDEX_CASE &c : cases) {
    // Zeroed again for each row, so nothing carries over from the row before and the fields that
    // are not set below are 0.
    GRAPH_FORMAT_DESC desc = {};
    desc.BitDepth = uint8_t(c.BitDepth);
    desc.Alpha = uint8_t(c.Alpha);
    desc.AlphaTest = uint8_t(c.AlphaTest);
    desc.Drawable = uint8_t(c.Drawable);
    desc.FloatChannels = uint8_t(c.Float);
    desc.ChannelCount = uint8_t(c.Channels);
    desc.ChannelBits = uint8_t(c.ChannelBits);
    desc.SpecialFormat = uint8_t(c.Special);
    EXPECT_EQ(c.Index, Graphics_Texture_GetFormatIndex(&desc))
        << "depth " << c.BitDepth << " alpha " << c.Alpha << " test " << c.AlphaTest << " drawable " << c.Drawable
        << " float " << c.Float << " channels " << c.Channels << "x" << c.ChannelBits << " special " << c.Special;
  }
}

// Reads the table entry by entry, using the indexes that the previous test expects from
// Graphics_Texture_GetFormatIndex. If an index moves there, the entry here has to move with it.
TEST_F(GraphicsCreateTest, TextureFormatTable) {
  const PIXELFORMAT *f = Graphics_Texture_GetFormatPixelFormat(6);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ((std::vector<uint32_t>{0xF800, 0x7E0, 0x1F, 0}), (std::vector<uint32_t>{f->redMask, f->greenMask, f->blueMask, f->alphaMask}));
  EXPECT_EQ(2, f->bytesPerPixel);
  EXPECT_EQ(6, f->greenWidth);
  f = Graphics_Texture_GetFormatPixelFormat(8);
  EXPECT_EQ(0xF000u, f->alphaMask);
  EXPECT_EQ(4, f->alphaWidth);
  EXPECT_EQ(12, f->alphaShift);
  f = Graphics_Texture_GetFormatPixelFormat(10);
  EXPECT_EQ(0x8000u, f->alphaMask);
  EXPECT_EQ(0x7C00u, f->redMask);
  f = Graphics_Texture_GetFormatPixelFormat(7);
  // In the 32-bit format without alpha the top byte belongs to no channel, so it is listed as
  // unused and not as alpha. The colour code test below relies on this: its code for index 7 has
  // that byte set to 0xFF.
  EXPECT_EQ(0xFF000000u, f->unusedMask);
  EXPECT_EQ(0u, f->alphaMask);
  // The block formats 1 to 11 sit at indexes 12 to 22. bitDepth is the stored size, and 4 bits a
  // pixel over a 4 x 4 block make the 8 bytes of the DXT1 block used further down. The masks and
  // bytesPerPixel describe a 32-bit pixel with alpha instead.
  for (int code = 1; code <= 11; ++code) {
    f = Graphics_Texture_GetFormatPixelFormat(11 + code);
    EXPECT_EQ(code, f->blockFormat);
    EXPECT_EQ(code == 1 ? 4 : 8, f->bitDepth);
    EXPECT_EQ(0xFF000000u, f->alphaMask);
    EXPECT_EQ(4, f->bytesPerPixel);
  }
  // Expected channel layout of a format that is described by channel count and width. Float is
  // compared with channelFloat, so it must be exactly 0 or 1.
  struct CHANNELS {
    int Index, Count, Bits, Float;
  };
  for (const CHANNELS &c : {CHANNELS{24, 4, 16, 0}, CHANNELS{26, 4, 32, 1}, CHANNELS{29, 1, 16, 1}, CHANNELS{31, 2, 8, 0},
                            CHANNELS{40, 4, 32, 1}, CHANNELS{42, 1, 16, 0}, CHANNELS{48, 2, 32, 1}}) {
    f = Graphics_Texture_GetFormatPixelFormat(c.Index);
    EXPECT_EQ(c.Count, f->channelCount) << c.Index;
    EXPECT_EQ(c.Bits, f->channelBits) << c.Index;
    EXPECT_EQ(c.Float, f->channelFloat) << c.Index;
    // The pixel size follows from the layout: index 24 has 4 channels of 16 bits, 4 * 16 / 8 = 8
    // bytes, and index 26 has 4 of 32 bits, which is 16 bytes.
    EXPECT_EQ(c.Count * c.Bits / 8, f->bytesPerPixel) << c.Index;
    // These formats carry no channel masks, so code that packs colours by mask has to recognise
    // them by channelCount instead.
    EXPECT_EQ(0u, f->redMask) << c.Index;
  }
  // An index inside the table may have a blank entry. 0, 1 and 5 are real results for 4-bit and
  // 8-bit descriptions, so a caller gets a non-null pointer to an entry of zeros there and cannot
  // take non-null to mean that masks are present.
  const PIXELFORMAT empty = {};
  for (int index : {0, 1, 5, 23}) {
    EXPECT_EQ(0, std::memcmp(&empty, Graphics_Texture_GetFormatPixelFormat(index), sizeof(empty))) << index;
  }
  // Valid indexes run from 0 to 48. The first one past the end and a negative one give null.
  EXPECT_EQ(nullptr, Graphics_Texture_GetFormatPixelFormat(49));
  EXPECT_EQ(nullptr, Graphics_Texture_GetFormatPixelFormat(-1));
  // These compare addresses, so GetTextureFormatColorData has to return the table's own entry and
  // not an equal copy.
  EXPECT_EQ(Graphics_Texture_GetFormatPixelFormat(7), GetTextureFormatColorData(0, 0, 1, 0));
  EXPECT_EQ(Graphics_Texture_GetFormatPixelFormat(10), GetTextureFormatColorData(0, 1, 0, 0));
  EXPECT_EQ(Graphics_Texture_GetFormatPixelFormat(37), GetTextureFormatColorData(1, 0, 0, 1));
}

// Colour codes of the texture formats, hand-packed: each channel's top bits at its shift, unused
// bits set; splitting scales each channel back to 0-255.
TEST_F(GraphicsCreateTest, ColourCodesOfTheTextureFormats) {
  // A negative SplitRed means that the code is only packed and not split. A SplitAlpha of -1
  // equals the start value of the output variable, so it fits an alpha that was left alone.
  struct CASE {
    int Index, Red, Green, Blue, Alpha;
    uint32_t Code;
    int SplitRed, SplitGreen, SplitBlue, SplitAlpha;
  };
  // Worked through for index 6: 0x12 >> 3 = 2, 0x34 >> 2 = 13 and 0x56 >> 3 = 10, and 2 << 11 | 13
  // << 5 | 10 = 0x11AA. Splitting does not restore the lost low bits: red 2 of 31 comes back as
  // 0x10 and blue 10 of 31 as 0x52. The two rows for index 10 show the single alpha bit switching
  // between 0x7F and 0xFF. Channel formats put red in the lowest byte, so red 1 and green 2 give
  // 0x0201.
  const CASE cases[] = {
      {6, 0x12, 0x34, 0x56, 0x78, 0x11AA, 0x10, 0x34, 0x52, 0},        // R5G6B5: no alpha gives 0
      {7, 0x12, 0x34, 0x56, 0x78, 0xFF123456, 0x12, 0x34, 0x56, -1},   // X8R8G8B8: unused bits set
      {8, 0x12, 0x34, 0x56, 0x78, 0x7135, 0x11, 0x33, 0x55, 0x77},      // A4R4G4B4
      {9, 0x12, 0x34, 0x56, 0x78, 0x78123456, 0x12, 0x34, 0x56, 0x78},  // A8R8G8B8
      {10, 0xFF, 0x00, 0xFF, 0xFF, 0xFC1F, 0xFF, 0x00, 0xFF, 0xFF},     // A1R5G5B5
      {10, 0xFF, 0x00, 0xFF, 0x7F, 0x7C1F, 0xFF, 0x00, 0xFF, 0x00},
      {37, 1, 2, 3, 4, 0x04010203, 1, 2, 3, 4},                         // drawable A8R8G8B8
      {31, 1, 2, 3, 4, 0x0201, -1, -1, -1, -1},                         // 2 channels of 8 bits
      {27, 9, 2, 3, 4, 0x09, -1, -1, -1, -1},                           // 1 channel of 8 bits
      {26, 1, 2, 3, 4, 0, -1, -1, -1, -1},                              // float channels have no code
  };
  for (const CASE &c : cases) {
    const PIXELFORMAT *f = Graphics_Texture_GetFormatPixelFormat(c.Index);
    EXPECT_EQ(c.Code, MakeColorCodeForFormat(f, c.Red, c.Green, c.Blue, c.Alpha)) << c.Index;
    if (c.SplitRed < 0) continue;
    // Started at -1, a value no channel can have, so an output that was not written stands out in
    // the comparison.
    int r = -1, g = -1, b = -1, a = -1;
    SplitColorCodeForFormat(f, c.Code, &r, &g, &b, &a);
    EXPECT_EQ((std::vector<int>{c.SplitRed, c.SplitGreen, c.SplitBlue, c.SplitAlpha}), (std::vector<int>{r, g, b, a}))
        << c.Index;
  }
}

// ---- Format description and parameters ---------------------------------------------------------

TEST_F(GraphicsCreateTest, FormatDescriptionOnTheHardwarePath) {
  // The argument picks the path: true gives descriptions with Hardware set, false gives software
  // pictures, as the next test shows.
  StartUp(true);
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamFormat(&param, 0, 0, 1);
  GRAPH_FORMAT_DESC desc;
  param.MipLevels = -1;
  // The last argument is a mip level count that overrides the parameter record, and -1 leaves the
  // choice to param.MipLevels. There -1 asks for the full chain, counted from the longer side:
  // 256, 128, 64 and so on down to 1 is 9 levels, where 64 alone would give 7.
  Graphics_Graph_SetupFormatDesc(&desc, &param, 256, 64, 0, 0, 0, 0, -1);
  EXPECT_EQ(9, desc.MipLevels) << "256 down to 1";
  EXPECT_EQ(1, desc.Hardware);
  EXPECT_EQ(0, desc.Software);
  EXPECT_EQ(32, desc.BitDepth) << "the screen's depth";
  EXPECT_EQ(1, desc.AlphaTest);
  EXPECT_EQ(1, desc.Managed);
  // A count of 0 still describes a picture with its one base level.
  param.MipLevels = 0;
  Graphics_Graph_SetupFormatDesc(&desc, &param, 256, 64, 0, 0, 0, 0, -1);
  EXPECT_EQ(1, desc.MipLevels);
  // The explicit 300 takes precedence over the 0 in param.MipLevels and is then cut to the length
  // of the chain.
  Graphics_Graph_SetupFormatDesc(&desc, &param, 256, 64, 0, 0, 0, 0, 300);
  EXPECT_EQ(9, desc.MipLevels) << "never more levels than the chain has";
  Graphics_Graph_SetupFormatDesc(&desc, &param, 256, 64, 1, 0, 0, 0, -1);
  EXPECT_EQ(32, desc.BitDepth) << "alpha asks for 32 bits";
  EXPECT_EQ(0, desc.AlphaTest) << "alpha clears the alpha test";
  // With the palette flag set, the depth passed in is used in place of the screen's depth.
  Graphics_Graph_SetupFormatDesc(&desc, &param, 16, 16, 0, 1, 4, 0, -1);
  EXPECT_EQ(4, desc.BitDepth);
  Graphics_Graph_SetupFormatDesc(&desc, &param, 16, 16, 0, 1, 8, 0, -1);
  EXPECT_EQ(8, desc.BitDepth);
  // A blend picture gets 32 bits with alpha although the call asks for no alpha, and alpha
  // switches the alpha test off again. The flag stays in param until the record is initialised
  // anew.
  param.BlendImage = 1;
  Graphics_Graph_SetupFormatDesc(&desc, &param, 16, 16, 0, 0, 0, 0, -1);
  EXPECT_EQ(32, desc.BitDepth);
  EXPECT_EQ(1, desc.Alpha);
  EXPECT_EQ(0, desc.AlphaTest);
  EXPECT_EQ(1, desc.BlendImage);

  // A drawable picture takes its mip count and channel layout from the Drawable fields of the
  // record. Two float channels of 16 bits then lead to index 47, which ties the description to the
  // index test at the top.
  InitGraphCreateParamDrawable(&param, 32, 1);
  param.DrawableMipLevels = 0;
  param.MultiSampleCount = 4;
  param.MultiSampleQuality = 2;
  param.DrawableChannelCount = 2;
  param.ChannelBits = 16;
  param.DrawableFloat = 1;
  Graphics_Graph_SetupFormatDesc(&desc, &param, 64, 64, 0, 0, 0, 0, -1);
  EXPECT_EQ(1, desc.Drawable);
  EXPECT_EQ(1, desc.Alpha);
  EXPECT_EQ(1, desc.MipLevels);
  EXPECT_EQ(4, desc.MultiSampleCount);
  EXPECT_EQ(2, desc.MultiSampleQuality);
  EXPECT_EQ(47, Graphics_Texture_GetFormatIndex(&desc));
}

// The record and the arguments ask for alpha, a palette, special format 3, a cube map, 4 channels
// and 5 mip levels. A software description keeps the palette, while the cube map, special format,
// channel count and mip levels come out as 0. The depth is 32 despite the 8 that was passed.
TEST_F(GraphicsCreateTest, FormatDescriptionOnTheSoftwarePath) {
  StartUp(false);
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamFormat(&param, 0, 1, 1);
  param.CubeMap = 1;
  param.ChannelCount = 4;
  GRAPH_FORMAT_DESC desc;
  Graphics_Graph_SetupFormatDesc(&desc, &param, 64, 64, 1, 1, 8, 3, 5);
  EXPECT_EQ(0, desc.Hardware);
  EXPECT_EQ(1, desc.Software);
  EXPECT_EQ(32, desc.BitDepth);
  EXPECT_EQ(1, desc.Drawable) << "software pictures are drawable unless they are blend pictures";
  EXPECT_EQ(1, desc.Palette);
  EXPECT_EQ(0, desc.SpecialFormat);
  EXPECT_EQ(0, desc.CubeMap);
  EXPECT_EQ(0, desc.MipLevels);
  EXPECT_EQ(0, desc.ChannelCount);
  param.BlendImage = 1;
  Graphics_Graph_SetupFormatDesc(&desc, &param, 64, 64, 0, 0, 0, 0, -1);
  EXPECT_EQ(0, desc.Drawable);
}

TEST_F(GraphicsCreateTest, ParametersFromTheSettings) {
  StartUp(true);
  SetTransparentColorRGB(1, 2, 3);
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamFromSettings(&param);
  EXPECT_EQ(0x010203u, param.TransColor);
  EXPECT_EQ(1, param.AlphaTest);
  EXPECT_EQ(1, param.ManagedTexture) << "stored inverted in the settings";
  EXPECT_EQ(1, param.UseDepthBuffer);
  // A fully zeroed record with just the four expected values set. Comparing the whole memory also
  // catches a field that was added to the structure but not initialised.
  GRAPH_CREATE_PARAM expected = {};
  expected.TransColor = 0x010203;
  expected.AlphaTest = 1;
  expected.ManagedTexture = 1;
  expected.UseDepthBuffer = 1;
  EXPECT_EQ(0, std::memcmp(&expected, &param, sizeof(param))) << "every other value 0";

  // The drawable initialiser does not take the transparent colour from the settings: 0xFF00FF
  // replaces the 1, 2, 3 set above.
  InitGraphCreateParamDrawable(&param, 32, 1);
  EXPECT_EQ(0xFF00FFu, param.TransColor);
  EXPECT_EQ(1, param.Drawable);
  EXPECT_EQ(1, param.DrawableAlpha);
  EXPECT_EQ(1, param.AlphaChannel);
  EXPECT_EQ(1, param.MipLevels);
  EXPECT_EQ(1, param.NoSeparateAlpha);
  EXPECT_EQ(0, param.ManagedTexture);
  // The same record is reused on purpose, so Drawable reading 0 afterwards shows that the
  // initialiser clears what the call before it had set.
  InitGraphCreateParamFormat(&param, 16, 0, 1);
  EXPECT_EQ(1, param.ManagedTexture);
  EXPECT_EQ(1, param.AlphaTest);
  EXPECT_EQ(0, param.Drawable);
}

// Without the device a drawable graph can be made, but not one with alpha. Width and height must
// both be positive, and a bad size answers -1 with no handle created.
TEST_F(GraphicsCreateTest, DrawableGraphsWithAlphaNeedTheDevice) {
  StartUp(false);
  EXPECT_EQ(-1, CreateDrawableGraph(16, 16, 1));
  EXPECT_GE(CreateDrawableGraph(16, 16, 0), 0);
  EXPECT_EQ(-1, CreateDrawableGraph(0, 16, 0));
  EXPECT_EQ(-1, CreateDrawableGraph(16, -1, 0));
}

// ---- Transfers into software pictures -------------------------------------------------------------

class GraphicsSoftTransferTest : public GraphicsTest {
 protected:
  // The base fixture has to be set up before StartUp selects the software path that the tests of
  // this class run on.
  void SetUp() override {
    GraphicsTest::SetUp();
    StartUp(false);
  }
  // Frees the source image before the base fixture shuts down. Tests that do not call MakeImage
  // pass the zeroed image here.
  void TearDown() override {
    FreeBaseImage(&image);
    GraphicsTest::TearDown();
  }

  // An A8R8G8B8 image whose pixel (x, y) is 0xFF000000 | x << 16 | y << 8 | (x * 7 + y) & 0xFF.
  void MakeImage(int width, int height) {
    // ASSERT_EQ leaves only this helper, not the calling test. The image belongs to the fixture
    // and is released in TearDown, so a test calls MakeImage once.
    ASSERT_EQ(0, CreateARGB8BaseImage(width, height, &image));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) Pixel(&image, x, y) = Expected(x, y);
    }
  }
  // While x and y stay below 256 each pixel has its own value, so a pixel copied from the wrong
  // place shows up. Pixel (5, 2) is 0xFF050225, since 5 * 7 + 2 = 37 = 0x25.
  static uint32_t Expected(int x, int y) { return 0xFF000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | ((x * 7 + y) & 0xFF); }
  // The pitch counts bytes, so the row is found on a byte pointer before the cast to 32-bit
  // pixels. The row offset is computed in 64 bits to keep it from overflowing an int.
  static uint32_t &Pixel(BASEIMAGE *img, int x, int y) {
    return reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(img->pixels) + int64_t(y) * img->pitch)[x];
  }
  // The 32-bit software picture's pixel as 0xRRGGBB.
  static uint32_t Soft(int graph, int x, int y) {
    // Image points at the graph's own first pixel while the pitch comes from the body. That lets
    // this work for a derived graph too, whose rows are as far apart as those of the whole
    // picture. The top byte is masked away because it is not part of the colour under test.
    const MEMIMG &image = Graphics_Graph_GetData(graph, 0)->SoftImage;
    return reinterpret_cast<const uint32_t *>(image.Image + int64_t(y) * image.Body->Pitch)[x] & 0xFFFFFF;
  }
  // Makes a picture from the current settings and paints it 0xABCDEF. The test images are at most
  // 12 pixels wide, so no image pixel has red 0xAB and an untouched pixel can be told from a
  // copied one.
  static int Graph(int width, int height) {
    GRAPH_CREATE_PARAM param;
    InitGraphCreateParamFromSettings(&param);
    const int graph = CreateEmptyGraphWithParam(&param, width, height, 0, 0, 0, 0, 0);
    MemImg_Clear(&Graphics_Graph_GetData(graph, 0)->SoftImage, nullptr, 0xABCDEF);
    return graph;
  }

  // Starts zeroed so that TearDown can run whether or not a test filled it.
  BASEIMAGE image = {};
};

TEST_F(GraphicsSoftTransferTest, WholeImageLandsPixelForPixel) {
  MakeImage(5, 3);
  const int graph = Graph(5, 3);
  // The nullptr is the separate alpha image, and the first pair of zeros is the place in the
  // source, the second the place in the graph.
  ASSERT_EQ(0, Graphics_Graph_FillFromImageAt(&image, nullptr, 0, 0, graph, 0, 0));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Expected(x, y) & 0xFFFFFF, Soft(graph, x, y)) << x << "," << y;
  }
}

TEST_F(GraphicsSoftTransferTest, SixteenBitPictureTakesTheTopBitsOfEachChannel) {
  MakeImage(4, 4);
  // The depth is fixed when the picture is created, so the screen is at 16 bits just for that
  // call. It is put back before the transfer, which must go by the picture's own format.
  g_GraphicsSystem.Screen.ColorBits = 16;
  const int graph = Graph(4, 4);
  g_GraphicsSystem.Screen.ColorBits = 32;
  ASSERT_EQ(0, Graphics_Graph_FillFromImageAt(&image, nullptr, 0, 0, graph, 0, 0));
  const MEMIMG &soft = Graphics_Graph_GetData(graph, 0)->SoftImage;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint32_t c = Expected(x, y);
      const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      // For pixel (3, 3), blue is 3 * 7 + 3 = 24, and 24 >> 3 = 3 gives 0x0003. The low bits are
      // cut off without rounding.
      const uint16_t want = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
      EXPECT_EQ(want, reinterpret_cast<const uint16_t *>(soft.Image + int64_t(y) * soft.Body->Pitch)[x]);
    }
  }
}

// A source rectangle larger than the image, or starting before it, reads only the image's pixels.
TEST_F(GraphicsSoftTransferTest, SourceRectanglesAreClippedToTheImage) {
  MakeImage(2, 2);
  const int graph = Graph(4, 4);
  const RECT_I32 tooLarge = {0, 0, 5, 5};
  ASSERT_EQ(0, BltBaseImagePartToGraph(&image, nullptr, &tooLarge, 1, 1, graph, 0, 0));
  // The graph remembers which source position its own (0, 0) stands for: source left 0 minus
  // destination 1 is -1.
  EXPECT_EQ(-1, Graphics_Graph_GetData(graph, 0)->SourceX);
  EXPECT_EQ(-1, Graphics_Graph_GetData(graph, 0)->SourceY);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // The 5 x 5 rectangle shrinks to the 2 x 2 image, which lands at (1, 1) to (2, 2). The rest
      // keeps the background.
      const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      EXPECT_EQ(inside ? Expected(x - 1, y - 1) & 0xFFFFFF : 0xABCDEFu, Soft(graph, x, y)) << x << "," << y;
    }
  }
  const int second = Graph(4, 4);
  // Clipping the left and top edges must move the destination by the same amount. Image pixel (0,
  // 0) is one step inside this rectangle, so it lands at (1, 1) and not at (0, 0). The right and
  // bottom edges are exclusive, which leaves (2, 2) untouched.
  const RECT_I32 before = {-1, -1, 1, 1};
  ASSERT_EQ(0, BltBaseImagePartToGraph(&image, nullptr, &before, 0, 0, second, 0, 0));
  EXPECT_EQ(Expected(0, 0) & 0xFFFFFF, Soft(second, 1, 1));
  EXPECT_EQ(0xABCDEFu, Soft(second, 0, 0));
  EXPECT_EQ(0xABCDEFu, Soft(second, 2, 2));
  // A rectangle wholly outside the image, right up against the int limit, so clipping has to cope
  // with coordinates that would overflow if added to. Having nothing to copy counts as success,
  // and the same holds for the empty rectangle below.
  const RECT_I32 outside = {INT_MAX - 1, 0, INT_MAX, 1};
  EXPECT_EQ(0, BltBaseImagePartToGraph(&image, nullptr, &outside, 0, 0, second, 0, 0));
  const RECT_I32 empty = {1, 1, 1, 2};
  EXPECT_EQ(0, BltBaseImagePartToGraph(&image, nullptr, &empty, 0, 0, second, 0, 0));
}

// A derived graph receives pixels only inside its own rectangle of the shared picture.
TEST_F(GraphicsSoftTransferTest, DerivedGraphTransfersIntoItsRectangle) {
  MakeImage(4, 4);
  const int graph = Graph(6, 6);
  // The part is 3 x 2 at (2, 1), smaller than the 4 x 4 image. Image pixel (0, 0) lands at (2, 1)
  // of the shared picture, and the image's fourth column and its last two rows are cut off.
  const int part = CreatePartialGraph(2, 1, 3, 2, graph);
  ASSERT_EQ(0, Graphics_Graph_FillFromImageAt(&image, nullptr, 0, 0, part, 0, 0));
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(inside ? Expected(x - 2, y - 1) & 0xFFFFFF : 0xABCDEFu, Soft(graph, x, y)) << x << "," << y;
    }
  }
}

TEST_F(GraphicsSoftTransferTest, DividedTransferGivesEachCellItsPart) {
  MakeImage(12, 8);
  for (int rightToLeft : {0, 1}) {
    int graphs[6];
    for (int &g : graphs) g = Graph(4, 4);
    // Six graphs from a grid of 3 columns and 2 rows, with cells of 4 x 4. The cell size is passed
    // both as an integer and as a float.
    ASSERT_EQ(0, Graphics_Graph_BltImageToDivGraphs(&image, nullptr, 6, 3, 2, 4, 4.0f, 4, 4.0f, graphs, rightToLeft, 0, 0));
    for (int i = 0; i < 6; ++i) {
      // Right to left mirrors the column and leaves the row alone. Graph 3 then gets column 2 - 3
      // % 3 = 2 and row 1, so its source starts at (8, 4), where left to right it would be (0, 4).
      const int column = rightToLeft ? 2 - i % 3 : i % 3, row = i / 3;
      EXPECT_EQ(column * 4, Graphics_Graph_GetData(graphs[i], 0)->SourceX) << i;
      EXPECT_EQ(row * 4, Graphics_Graph_GetData(graphs[i], 0)->SourceY) << i;
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
          EXPECT_EQ(Expected(column * 4 + x, row * 4 + y) & 0xFFFFFF, Soft(graphs[i], x, y)) << i << ": " << x << "," << y;
        }
      }
    }
    // The second round makes its own six graphs, so these are deleted first.
    for (int g : graphs) DeleteAnyHandle(g);
  }
  int graphs[7];
  for (int &g : graphs) g = Graph(4, 4);
  // Seven graphs do not fit into 3 x 2 cells, and a grid with 0 columns holds none. Both are
  // refused.
  EXPECT_EQ(-1, Graphics_Graph_BltImageToDivGraphs(&image, nullptr, 7, 3, 2, 4, 4.0f, 4, 4.0f, graphs, 0, 0, 0));
  EXPECT_EQ(-1, Graphics_Graph_BltImageToDivGraphs(&image, nullptr, 1, 0, 2, 4, 4.0f, 4, 4.0f, graphs, 0, 0, 0));
}

// Cells cut from one picture get one whole-picture transfer.
TEST_F(GraphicsSoftTransferTest, DividedCellsOfOnePictureShareOneTransfer) {
  MakeImage(8, 4);
  const int whole = Graph(8, 4);
  const int graphs[2] = {CreatePartialGraph(0, 0, 4, 4, whole), CreatePartialGraph(4, 0, 4, 4, whole)};
  // The two cells are the halves of one picture, laid side by side exactly as in the source image,
  // which is what lets a single transfer serve both.
  ASSERT_EQ(0, Graphics_Graph_BltImageToDivGraphs(&image, nullptr, 2, 2, 1, 4, 4.0f, 4, 4.0f, graphs, 0, 0, 0));
  EXPECT_EQ(Expected(5, 2) & 0xFFFFFF, Soft(graphs[1], 1, 2));
  EXPECT_EQ(Expected(7, 3) & 0xFFFFFF, Soft(whole, 7, 3));
}

TEST_F(GraphicsSoftTransferTest, FillsClampTheColourAndStayInTheirRectangle) {
  const int graph = Graph(8, 8);
  // Takes position, size and then the colour. 300 is clamped to 255 and -20 to 0, so the result is
  // pure red.
  ASSERT_EQ(0, FillRectGraph(graph, 2, 3, 3, 2, 300, 0, -20, 255));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 3 && y < 5;
      EXPECT_EQ(inside ? 0xFF0000u : 0xABCDEFu, Soft(graph, x, y)) << x << "," << y;
    }
  }
  // Unlike a transfer, a fill that sticks out of the graph is refused and not clipped: 6 + 3 = 9
  // is past the width of 8. In the INT_MAX case x plus width does not fit an int, so the bounds
  // check must not depend on that sum.
  EXPECT_EQ(-1, FillRectGraph(graph, 6, 0, 3, 1, 0, 0, 0, 0));
  EXPECT_EQ(-1, FillRectGraph(graph, -1, 0, 3, 1, 0, 0, 0, 0));
  EXPECT_EQ(-1, FillRectGraph(graph, 0, 0, 0, 1, 0, 0, 0, 0));
  EXPECT_EQ(-1, FillRectGraph(graph, INT_MAX, 0, 2, 1, 0, 0, 0, 0));
  ASSERT_EQ(0, Graphics_Graph_Fill(graph, 1, 2, 3, 4, 0));
  EXPECT_EQ(0x010203u, Soft(graph, 7, 7));
  // A derived graph's fill covers only its rectangle.
  const int part = CreatePartialGraph(1, 1, 2, 2, graph);
  ASSERT_EQ(0, Graphics_Graph_Fill(part, 9, 9, 9, 0, 0));
  EXPECT_EQ(0x090909u, Soft(graph, 2, 2));
  EXPECT_EQ(0x010203u, Soft(graph, 3, 3));
}

TEST_F(GraphicsSoftTransferTest, DrawScreenCopyNeedsTheGraphsSize) {
  const int graph = Graph(8, 8);
  // The rectangle is given by its corners and must match the size of the graph exactly. 9 x 8 does
  // not fit 8 x 8.
  EXPECT_EQ(-1, CopyDrawScreenToGraph(0, 0, 9, 8, graph));
  EXPECT_EQ(-1, Graphics_Graph_CopyScreenRect(-4, 0, 0, 5, 0, 5, 8, 0, 0, graph)) << "empty source rectangle";
  const int source = Graph(8, 8);
  ASSERT_EQ(0, FillRectGraph(source, 0, 0, 2, 2, 10, 20, 30, 255));
  // Copies the 2 x 2 corner of another graph to (6, 6), ending exactly on the edge at 8. Moved to
  // (7, 7) it would end at 9, and the copy is refused as a whole.
  ASSERT_EQ(0, Graphics_Graph_CopyScreenRect(source, 0, 0, 0, 0, 2, 2, 6, 6, graph));
  EXPECT_EQ(0x0A141Eu, Soft(graph, 7, 7));
  EXPECT_EQ(-1, Graphics_Graph_CopyScreenRect(source, 0, 0, 0, 0, 2, 2, 7, 7, graph)) << "past the destination";
}

// Creations and transfers that are refused answer -1, change nothing and write nothing to the log.
TEST_F(GraphicsSoftTransferTest, RefusalsWriteNoLogLine) {
  MakeImage(8, 8);
  BASEIMAGE smallAlpha = {};
  ASSERT_EQ(0, CreateARGB8BaseImage(4, 4, &smallAlpha));
  // This copies the structure and not the pixels. Both records point at the same pixel memory,
  // which the fixture frees once through image, so cube must not be freed.
  BASEIMAGE cube = image;
  cube.cubeFaceCount = 6;
  const int graph = Graph(8, 8);
  // A bare handle with no picture behind it, the target for the creation that is to fail. That
  // Orig is still null at the end shows that nothing was attached to it.
  const int fresh = Handle_Create(HANDLE_TYPE_GRAPH, 0, -1);
  ASSERT_GE(fresh, 0);
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamFromSettings(&param);
  int cells[7];
  for (int &cell : cells) cell = graph;
  struct CASE {
    const char *What;
    // The lambdas capture the locals by reference and run in the loop below, so the images and
    // handles have to outlive it.
    std::function<int()> Call;
  };
  const CASE cases[] = {
      {"an alpha draw target without a device", [] { return CreateDrawableGraph(16, 16, 1); }},
      {"an alpha picture of another size",
       [&] { return Graphics_Graph_CreateFromBaseImageFormat(&param, fresh, &image, &smallAlpha, 0); }},
      {"a transfer into no Graph",
       [&] { return Graphics_BltBmpOrBaseImageToGraph3(0, 0, 8, 8, 0, 0, -1, &image, nullptr, 0, 0, 0, 0); }},
      {"cube faces into a plain Graph",
       [&] { return Graphics_BltBmpOrBaseImageToGraph3(0, 0, 8, 8, 0, 0, graph, &cube, nullptr, 0, 0, 0, 0); }},
      {"seven cells in three by two",
       [&] { return Graphics_Graph_BltImageToDivGraphs(&image, nullptr, 7, 3, 2, 2, 2.0f, 2, 2.0f, cells, 0, 0, 0); }},
      {"a fill past the Graph's edge", [&] { return FillRectGraph(graph, 6, 0, 3, 1, 0, 0, 0, 0); }},
      {"an empty screen rectangle", [&] { return Graphics_Graph_CopyScreenRect(-4, 0, 0, 5, 0, 5, 8, 0, 0, graph); }},
      {"a screen copy of another size", [&] { return CopyDrawScreenToGraph(0, 0, 9, 8, graph); }},
  };
  Log_AddUtf16(u"-- creations and transfers refused --\n");  // the log file exists from here on
  for (const CASE &c : cases) {
    // Starts at 0, so the -1 checked below must have come from the call itself.
    int result = 0;
    EXPECT_EQ("", testlog::Added([&] { result = c.Call(); })) << c.What;
    EXPECT_EQ(-1, result) << c.What;
  }
  // Pixel (7, 0) lies inside the refused fill, which covers columns 6 to 8 of row 0, so a fill
  // that was clipped instead of refused would show here.
  EXPECT_EQ(0xABCDEFu, Soft(graph, 7, 0)) << "the Graph keeps its pixels";
  EXPECT_EQ(nullptr, Graphics_Graph_GetData(fresh, 0)->Orig);
  Handle_Delete(fresh);
  FreeBaseImage(&smallAlpha);
}

// A DXT1 block (red 0xF800 and blue 0x001F; row 1 takes colour 1, the others colour 0) is
// decompressed into a temporary picture; the caller's image stays compressed.
TEST_F(GraphicsSoftTransferTest, BlockCompressedImageIsDecompressedForSoftwarePictures) {
  // The two colours are stored low byte first and are followed by one index byte per row, 2 bits a
  // pixel. 0x55 is 01 01 01 01 in binary, so all four pixels of row 1 take colour 1.
  uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0x00, 0x00};
  BASEIMAGE dxt1 = {};
  dxt1.format.blockFormat = 1;
  dxt1.width = 3;
  dxt1.height = 3;
  // The pixels are this local array, so the image owns nothing and must not go through
  // FreeBaseImage.
  dxt1.pixels = block;
  const int graph = Graph(4, 4);
  ASSERT_EQ(0, Graphics_Graph_FillFromImageAt(&dxt1, nullptr, 0, 0, graph, 0, 0));
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(0xFF0000u, Soft(graph, x, 0)) << x;
    EXPECT_EQ(0x0000FFu, Soft(graph, x, 1)) << x;
    EXPECT_EQ(0xFF0000u, Soft(graph, x, 3)) << x << ": the 3 x 3 picture is a whole 4 x 4 block";
  }
  EXPECT_EQ(1, dxt1.format.blockFormat);
  EXPECT_EQ(block, dxt1.pixels);
  EXPECT_EQ(3, dxt1.width);
  // BC7 has no decompression: refused, with nothing transferred.
  dxt1.format.blockFormat = 6;
  // Repaints the background over the pixels of the first transfer, so that a partly done second
  // one would be visible.
  MemImg_Clear(&Graphics_Graph_GetData(graph, 0)->SoftImage, nullptr, 0xABCDEF);
  EXPECT_EQ(-1, Graphics_Graph_FillFromImageAt(&dxt1, nullptr, 0, 0, graph, 0, 0));
  EXPECT_EQ(0xABCDEFu, Soft(graph, 0, 0));
}

// With the loader running, an asynchronous creation returns the handle at once; using the handle
// finishes its job first. A creation that fails in its job deletes the handle.
TEST_F(GraphicsSoftTransferTest, AsynchronousCreationFinishesOnFirstUse) {
  // The loader is initialised with the main thread's id before its two worker threads are set up.
  ASSERT_EQ(0, ASyncLoad_Initialize(GetCurrentThreadId()));
  ASSERT_EQ(0, ASyncLoad_SetupThreads(2));
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamFromSettings(&param);
  std::vector<int> graphs;
  for (int i = 0; i < 20; ++i) {
    // The second to last argument asks for asynchronous creation. The widths run from 16 to 35, so
    // a handle that ended up with another job's picture would report the wrong size.
    const int graph = CreateEmptyGraphWithParam(&param, 16 + i, 8, 0, 0, 0, 1, 0);
    ASSERT_GE(graph, 0);
    graphs.push_back(graph);
  }
  for (int i = 0; i < 20; ++i) {
    int w = 0, h = 0;
    // This is the first use of the handle and it waits for the job, which is why the handle reads
    // as not loading and its picture as valid straight afterwards.
    EXPECT_EQ(0, GetGraphDimensions(graphs[i], &w, &h));
    EXPECT_EQ(16 + i, w);
    EXPECT_EQ(0, Handle_IsASyncLoading(graphs[i]));
    EXPECT_EQ(1, MemImg_IsValid(&Graphics_Graph_GetData(graphs[i], 0)->SoftImage));
  }
  // A width of 0 is not rejected at the call, so a handle comes back here. A caller has to learn
  // of the failure from the first use, which answers -1.
  const int failing = CreateEmptyGraphWithParam(&param, 0, 8, 0, 0, 0, 1, 0);
  ASSERT_GE(failing, 0) << "the size is checked by the job";
  EXPECT_EQ(-1, GetGraphDimensions(failing, nullptr, nullptr));
  // The validity check needs the loader to have nothing left to do, and the threads are stopped
  // before the fixture shuts down.
  testloader::WaitUntilIdle();
  EXPECT_EQ(0, Graphics_Graph_IsValid(failing));
  testloader::Stop();
}

// The load parameters: the image loader's settings (the transparent colour set here included),
// the create parameters from the settings and the four load switches.
TEST_F(GraphicsSoftTransferTest, LoadParametersCarryTheSettings) {
  SetTransparentColorRGB(0x10, 0x20, 0x30);
  // This writes to the global settings directly, so the value is put back at the end of the test.
  g_GraphicsSystem.CreateSettings.TransColorToAlpha = 1;
  GRAPH_LOAD_PARAM param;
  ASSERT_EQ(0, InitGraphLoadParam(&param));
  EXPECT_EQ(0x102030u, param.Image.transColor);
  EXPECT_EQ(1, param.Image.useTransColor) << "the reset switches the loader's transparent colour on";
  EXPECT_EQ(0x102030u, param.Create.TransColor);
  EXPECT_EQ(1, param.Create.AlphaTest);
  EXPECT_EQ(1, param.TransColorToAlpha);
  EXPECT_EQ(0, param.NotUseTransColor);
  EXPECT_EQ(0, param.Movie.AlphaMovie);
  g_GraphicsSystem.CreateSettings.TransColorToAlpha = 0;
}

// The utility graphs are kept and handed out again on later calls. After a deletion from outside
// the kept handle must be recognised as dead and a new graph made, with a handle that differs from
// the old one.
TEST_F(GraphicsSoftTransferTest, UtilityGraphsAreMadeOnceAndAgainAfterDeletion) {
  const int white = Graphics_Graph_GetWhiteTexture();
  ASSERT_GE(white, 0);
  EXPECT_EQ(white, Graphics_Graph_GetWhiteTexture());
  EXPECT_EQ(1, Graphics_Graph_GetData(white, 0)->DeleteOnDeviceLost);
  DeleteAnyHandle(white);
  const int again = Graphics_Graph_GetWhiteTexture();
  EXPECT_GE(again, 0);
  EXPECT_NE(white, again);
  EXPECT_GE(Graphics_Graph_GetNoiseTexture(), 0);
}

// ---- The hardware transfer path -----------------------------------------------------------------

RECT_I32 CapturedSource;
int CapturedDest[2];
// Stands in for the back end's image transfer. It copies the rectangle, because only a pointer to
// it is passed in, and reports success without moving a pixel.
int CaptureBlt(const RECT_I32 *source, int destX, int destY, int, const BASEIMAGE *, const BASEIMAGE *, int, int, int,
               int) {
  CapturedSource = *source;
  CapturedDest[0] = destX, CapturedDest[1] = destY;
  return 0;
}

TEST_F(GraphicsCreateTest, BlockCompressedTransferIsWidenedTo4) {
  StartUp(true);
  // Replaces one entry of the recording back end's table after StartUp. The other calls are still
  // recorded as usual.
  RecorderTables[2].BltImageToGraph = CaptureBlt;
  const int graph = Handle_Create(HANDLE_TYPE_GRAPH, 0, -1);
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamFromSettings(&param);
  ASSERT_EQ(0, Graphics_Graph_CreateOrigData(&param, graph, 3, 3, 0, 0, 0, 1, -1, 0));
  BASEIMAGE dxt1 = {};
  dxt1.format.blockFormat = 1;
  dxt1.width = 3;
  dxt1.height = 3;
  // -7 marks that CaptureBlt was not called, since no transfer in this test has such a rectangle.
  CapturedSource = RECT_I32{-7, -7, -7, -7};
  // Both edges round up to a multiple of 4: left 1 becomes 4 and right 3 becomes 4, so no block is
  // left. The call still answers 0.
  ASSERT_EQ(0, Graphics_BltBmpOrBaseImageToGraph3(1, 1, 3, 3, 0, 0, graph, &dxt1, nullptr, 0, 0, 1, 0));
  EXPECT_EQ(-7, CapturedSource.left) << "(1, 1)-(3, 3) rounds to an empty block rectangle: nothing to transfer";
  // From 0 the left edge stays and the right edge goes from 3 to 4, so the one block of the 3 x 3
  // picture is transferred whole.
  ASSERT_EQ(0, Graphics_BltBmpOrBaseImageToGraph3(0, 0, 3, 3, 0, 0, graph, &dxt1, nullptr, 0, 0, 1, 0));
  EXPECT_EQ((std::vector<int>{0, 0, 4, 4}), (std::vector<int>{CapturedSource.left, CapturedSource.top,
                                                              CapturedSource.right, CapturedSource.bottom}));
  const RECORDED_CALL *ask = Recorder_Last("GetImageTransferConversion");
  ASSERT_NE(nullptr, ask);
  EXPECT_EQ(1, ask->Args[1]);
  EXPECT_EQ(-1, ask->Args[3]) << "no alpha image";
  // A back end that wants the image decompressed first is refused until decompression exists.
  RecorderTables[2].GetImageTransferConversion = [](GRAPH_ORIG_DATA *, int, int *convert, int, int *) {
    *convert = 1;
    return 0;
  };
  EXPECT_EQ(-1, Graphics_BltBmpOrBaseImageToGraph3(0, 0, 3, 3, 0, 0, graph, &dxt1, nullptr, 0, 0, 1, 0));
  // A picture that is no cube map takes no image with cube faces.
  RecorderTables[2].GetImageTransferConversion = Recorder_GetImageTransferConversion<2>;
  dxt1.cubeFaceCount = 6;
  EXPECT_EQ(-1, Graphics_BltBmpOrBaseImageToGraph3(0, 0, 3, 3, 0, 0, graph, &dxt1, nullptr, 0, 0, 1, 0));
}

TEST_F(GraphicsCreateTest, HardwareFillsGoThroughTheBackEnd) {
  StartUp(true);
  RecorderTables[2].BltImageToGraph = CaptureBlt;
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamFromSettings(&param);
  const int graph = CreateEmptyGraphWithParam(&param, 16, 8, 0, 0, 0, 0, 0);
  CapturedSource = {};
  // A fill of part of a graph is done by building a filled image the size of the rectangle and
  // transferring it. The source therefore starts at (0, 0) with size 4 x 5, and the position (2,
  // 3) appears as the destination.
  ASSERT_EQ(0, FillRectGraph(graph, 2, 3, 4, 5, 1, 2, 3, 400));
  EXPECT_EQ((std::vector<int>{0, 0, 4, 5}), (std::vector<int>{CapturedSource.left, CapturedSource.top,
                                                              CapturedSource.right, CapturedSource.bottom}));
  EXPECT_EQ(2, CapturedDest[0]);
  EXPECT_EQ(3, CapturedDest[1]);
  Recorder.Calls.clear();
  // A rectangle that covers the whole graph goes to the back end's own fill, with the colour
  // already clamped from 300 to 255.
  ASSERT_EQ(0, FillRectGraph(graph, 0, 0, 16, 8, 300, 2, 3, 4));
  EXPECT_EQ(Recorder_Args(Graphics_Graph_GetData(graph, 0), 255, 2, 3, 4), Recorder_Last("FillGraph")->Args);
  // A back end that cannot fill this graph gets a filled image instead.
  Recorder.Results["FillGraph"] = 2;
  CapturedSource = {};
  ASSERT_EQ(0, Graphics_Graph_Fill(graph, 1, 2, 3, 4, 0));
  EXPECT_EQ(16, CapturedSource.right);
  EXPECT_EQ(8, CapturedSource.bottom);
  Recorder.Results["FillGraph"] = -1;
  EXPECT_EQ(-1, Graphics_Graph_Fill(graph, 1, 2, 3, 4, 0));
}

// The draw state a filled-rectangle draw met.
struct CAPTURED_FILL_DRAW {
  // Count tells whether a draw took place at all. The remaining fields are a copy of the arguments
  // and of the draw settings at that moment.
  int Count, Rect[4];
  uint32_t Color;
  int Target, BlendMode, BlendParam, Bright[3], Area[4];
};
CAPTURED_FILL_DRAW CapturedFill;
int CaptureFillDraw(int x1, int y1, int x2, int y2, uint32_t color) {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  // The settings have to be copied during the draw because they are restored before the fill
  // returns. The old Count is read before the assignment overwrites it.
  CapturedFill = CAPTURED_FILL_DRAW{CapturedFill.Count + 1, {x1, y1, x2, y2}, color, s.DrawTargets[0], s.BlendMode, s.BlendParam,
                                    {s.DrawBright.r, s.DrawBright.g, s.DrawBright.b},
                                    {s.DrawArea.left, s.DrawArea.top, s.DrawArea.right, s.DrawArea.bottom}};
  return 0;
}

TEST_F(GraphicsCreateTest, DrawableFillsAreDrawnIntoTheGraphAndTheDrawStateComesBack) {
  StartUp(true);
  RecorderTables[2].BltImageToGraph = CaptureBlt;
  RecorderTables[2].Draw2DRectFilled = CaptureFillDraw;
  const int graph = CreateDrawableGraph(16, 8, 0);
  ASSERT_GE(graph, 0);
  // The caller's own state: a tint, a blend, a clip rectangle, the back screen.
  ASSERT_EQ(0, SetDrawBrightRGB(10, 20, 30));
  ASSERT_EQ(0, SetCurrentBlendMode(GRAPHICS_BLEND_ALPHA, 77));
  ASSERT_EQ(0, SetDrawClipRect(100, 50, 300, 200));
  // A copy by value to compare with later, while after below is a reference to the live settings.
  const GRAPHICS_DRAW_SETTINGS before = g_GraphicsSystem.DrawSettings;
  CapturedFill = {};
  CapturedSource = RECT_I32{-7, -7, -7, -7};
  // Position and size turn into corners for the draw: x 2 + 4 = 6 and y 3 + 5 = 8. The alpha of 40
  // arrives as the blend parameter and not in the colour.
  ASSERT_EQ(0, FillRectGraph(graph, 2, 3, 4, 5, 300, 2, 3, 40));
  EXPECT_EQ(-7, CapturedSource.left) << "no image transfer";
  ASSERT_EQ(1, CapturedFill.Count);
  EXPECT_EQ((std::vector<int>{2, 3, 6, 8}), std::vector<int>(CapturedFill.Rect, CapturedFill.Rect + 4));
  EXPECT_EQ(MakeColorCode(255, 2, 3), CapturedFill.Color);
  // Into the Graph, over all of it, colour and alpha written as they are, untinted.
  EXPECT_EQ(graph, CapturedFill.Target);
  EXPECT_EQ((std::vector<int>{0, 0, 16, 8}), std::vector<int>(CapturedFill.Area, CapturedFill.Area + 4));
  EXPECT_EQ(14, CapturedFill.BlendMode);
  EXPECT_EQ(40, CapturedFill.BlendParam);
  EXPECT_EQ((std::vector<int>{255, 255, 255}), std::vector<int>(CapturedFill.Bright, CapturedFill.Bright + 3));
  const GRAPHICS_DRAW_SETTINGS &after = g_GraphicsSystem.DrawSettings;
  EXPECT_EQ(before.DrawTargets[0], after.DrawTargets[0]);
  EXPECT_EQ(before.BlendMode, after.BlendMode);
  EXPECT_EQ(before.BlendParam, after.BlendParam);
  EXPECT_EQ((std::vector<int>{10, 20, 30}), (std::vector<int>{after.DrawBright.r, after.DrawBright.g, after.DrawBright.b}));
  EXPECT_EQ((std::vector<int>{100, 50, 300, 200}),
            (std::vector<int>{after.DrawArea.left, after.DrawArea.top, after.DrawArea.right, after.DrawArea.bottom}));
  // A rectangle over the whole Graph is the back end's fill, not a draw.
  ASSERT_EQ(0, FillRectGraph(graph, 0, 0, 16, 8, 1, 2, 3, 4));
  EXPECT_EQ(1, CapturedFill.Count);
  EXPECT_NE(nullptr, Recorder_Last("FillGraph"));
  // A part of a drawable Graph is no draw target of its own: it takes a filled image.
  const int part = CreatePartialGraphF(0, 4, 4.0f, 2, 2.0f, 8, 8.0f, 4, 4.0f, graph, 0);
  ASSERT_GE(part, 0);
  ASSERT_EQ(0, FillRectGraph(part, 1, 1, 2, 2, 1, 2, 3, 4));
  EXPECT_EQ(1, CapturedFill.Count);
  EXPECT_EQ((std::vector<int>{0, 0, 2, 2}), (std::vector<int>{CapturedSource.left, CapturedSource.top,
                                                              CapturedSource.right, CapturedSource.bottom}));
}

TEST_F(GraphicsCreateTest, DrawScreenCopyOnTheHardwarePath) {
  StartUp(true);
  const int graph = CreateDrawableGraph(30, 20, 0);
  // The corners (10, 5) and (40, 25) span 30 x 20, exactly the size of the graph, which the copy
  // requires.
  ASSERT_EQ(0, CopyDrawScreenToGraph(10, 5, 40, 25, graph));
  const RECORDED_CALL *copy = Recorder_Last("CopyScreenRectToGraph");
  ASSERT_NE(nullptr, copy);
  // A null source stands for the draw screen. The cast gives the null the pointer type that the
  // recorded argument has.
  EXPECT_EQ(Recorder_Args(Graphics_Graph_GetData(graph, 0), static_cast<GRAPH_HANDLE_DATA *>(nullptr), 0, 0, 10, 5, 40,
                          25, 0, 0),
            copy->Args);
  Recorder.Results["CopyScreenRectToGraph"] = -1;
  EXPECT_EQ(-1, CopyDrawScreenToGraph(10, 5, 40, 25, graph));
  // The size still matches the graph here, 30 x 20, so it is the position alone that gets the copy
  // refused.
  EXPECT_EQ(-1, CopyDrawScreenToGraph(630, 0, 660, 20, graph)) << "outside the screen";
}

TEST_F(GraphicsCreateTest, NoiseTextureIsFourFloatChannels) {
  StartUp(true);
  const int noise = Graphics_Graph_GetNoiseTexture();
  ASSERT_GE(noise, 0);
  // Index 26 is the table entry with 4 float channels of 32 bits. The second request must return
  // the same handle and not build the texture again.
  EXPECT_EQ(26, Graphics_Graph_GetData(noise, 0)->Orig->FormatIndex);
  EXPECT_EQ(noise, Graphics_Graph_GetNoiseTexture());
}

}  // namespace
