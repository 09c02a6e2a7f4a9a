// Graph records and tiles: the tile-size splitter, the shared picture and its texture tiles, the draw
// tiles of whole and derived graphs (integer and float positions), derived graphs that start outside
// or have no size, reference counting, deletion of draw targets, and the small queries.

#include <climits>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "QnGraphicsCreate.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsTarget.h"
#include "QnLog.h"
#include "LogFile.h"
#include "RecordingBackEnd.h"

namespace {

using GraphicsGraphTest = GraphicsTest;

// Fills the parameters from the current settings and returns the creation result unchanged, so a
// refusal reaches the caller as a negative handle; callers that need the Graph assert on it
// themselves.
int CreatePlainGraph(int width, int height) {
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamFromSettings(&param);
  return CreateEmptyGraphWithParam(&param, width, height, 0, 0, 0, 0, 0);
}

// ---- Tile sizes ---------------------------------------------------------------------------------

struct TILE_CASE {
  const char *Name;
  // Length is one side of the picture in pixels. The other four are handed to the splitter in this
  // order as its third to sixth arguments, where a Max of 0 leaves the limit to the device.
  int Length, Single, Force, Max, Block;
  // Pow2Device sets two opposite capability flags, so a case describes either a power-of-two
  // device or one that takes any size.
  int Pow2Device, DeviceMax, ScreenWidth;
  std::vector<int32_t> Sizes;
};

TEST_F(GraphicsGraphTest, TileSizesFollowTheDeviceLimits) {
  // How 700 splits on a 640-wide screen: 512 leaves 188, 128 leaves 60, and 64 covers that. On an
  // 800-wide screen the same length becomes one texture of 1024. A limit of 256 gives 256 + 256,
  // then the same 188 as 128 + 64. For 5000 the single-texture request yields to the device limit:
  // 4096 leaves 904, which takes 1024.
  const TILE_CASE cases[] = {
      {"power-of-two device, wider than the screen", 700, 0, 0, 0, 0, 1, 4096, 640, {512, 128, 64}},
      {"power-of-two device, within the screen", 700, 0, 0, 0, 0, 1, 4096, 800, {1024}},
      {"single texture", 700, 1, 0, 0, 0, 1, 4096, 640, {1024}},
      {"any size fits", 1000, 0, 0, 0, 0, 0, 16384, 640, {1000}},
      {"block-compressed rounds to 4", 1001, 0, 0, 0, 1, 0, 16384, 640, {1004}},
      {"below the block size", 3, 0, 0, 0, 1, 1, 4096, 640, {4}},
      {"forced power of two", 700, 1, 1, 0, 0, 0, 4096, 640, {1024}},
      {"explicit maximum", 700, 0, 1, 256, 0, 0, 4096, 640, {256, 256, 128, 64}},
      {"longer than the maximum", 5000, 1, 0, 0, 0, 1, 4096, 640, {4096, 1024}},
  };
  for (const TILE_CASE &c : cases) {
    // The splitter reads the device limits and the screen width from the global state, so the test
    // writes them there directly and needs no started graphics module.
    g_GraphicsSystem.Caps.NonPow2Conditional = c.Pow2Device;
    g_GraphicsSystem.Caps.NonPow2 = 1 - c.Pow2Device;
    g_GraphicsSystem.Caps.MaxTextureSize = c.DeviceMax;
    g_GraphicsSystem.Screen.MainScreenWidth = c.ScreenWidth;
    int32_t sizes[GRAPH_MAX_TEXTURE_TILES] = {};
    const int count = Graphics_Texture_ListTileSizes(c.Length, sizes, c.Single, c.Force, c.Max, c.Block);
    ASSERT_GT(count, 0) << c.Name;
    EXPECT_EQ(c.Sizes, std::vector<int32_t>(sizes, sizes + count)) << c.Name;
    // Without an output array the splitter only counts, and that count must match the one of the
    // filling call, so that a caller can ask for the number first.
    EXPECT_EQ(count, Graphics_Texture_ListTileSizes(c.Length, nullptr, c.Single, c.Force, c.Max, c.Block)) << c.Name;
  }
  // The capabilities are global and outlive this test body, so they go back to their zero state.
  g_GraphicsSystem.Caps = GRAPHICS_DEVICE_CAPS{};
}

// Over many lengths: the tiles cover the length, none is needless, each is a power of two within
// the maximum when the device demands it.
TEST_F(GraphicsGraphTest, TileSizesCoverEveryLength) {
  g_GraphicsSystem.Caps.NonPow2Conditional = 1;
  g_GraphicsSystem.Caps.MaxTextureSize = 2048;
  g_GraphicsSystem.Screen.MainScreenWidth = 640;
  for (int max : {0, 64, 512}) {
    // The step of 7 is odd, so the lengths 1, 8, 15 up to 6000 run through every remainder of the
    // small power-of-two tile sizes instead of hitting only even ones.
    for (int n = 1; n <= 6000; n += 7) {
      int32_t sizes[GRAPH_MAX_TEXTURE_TILES];
      const int count = Graphics_Texture_ListTileSizes(n, sizes, 0, 0, max, 0);
      ASSERT_GT(count, 0) << n;
      int64_t sum = 0;
      for (int i = 0; i < count; ++i) {
        // Clearing the lowest set bit of a power of two leaves 0: 64 & 63 is 0, while 96 & 95 is
        // 64.
        EXPECT_EQ(0, sizes[i] & (sizes[i] - 1)) << n << ": " << sizes[i] << " is no power of two";
        EXPECT_LE(sizes[i], max > 0 ? max : 2048) << n;
        sum += sizes[i];
      }
      EXPECT_GE(sum, n) << n;
      // Without its last tile the row must fall short of the length. For 700 as 512 + 128 + 64 the
      // first two reach only 640; a single tile leaves 0, which is below any tested length.
      EXPECT_LT(sum - sizes[count - 1], n) << n << ": the last tile is not needed";
    }
  }
  g_GraphicsSystem.Caps = GRAPHICS_DEVICE_CAPS{};
}

TEST_F(GraphicsGraphTest, MoreThan256TilesAreRefused) {
  g_GraphicsSystem.Caps.MaxTextureSize = 4096;
  // 2000 in tiles of 4 would need 500 of them. The refusal holds in the counting form too, where
  // no array could overflow.
  EXPECT_EQ(-1, Graphics_Texture_ListTileSizes(2000, nullptr, 0, 1, 4, 0));
  int32_t sizes[GRAPH_MAX_TEXTURE_TILES];
  // 1024 / 4 is exactly 256, the largest count that is still accepted.
  EXPECT_EQ(256, Graphics_Texture_ListTileSizes(1024, sizes, 0, 1, 4, 0));
  g_GraphicsSystem.Caps = GRAPHICS_DEVICE_CAPS{};
}

TEST_F(GraphicsGraphTest, MipLevelSizes) {
  struct CASE {
    int W, H, Level, OutW, OutH;
  };
  // Each level halves both sides, dropping fractions, and no side falls below 1. At level 2, 5 x 3
  // gives 1 and 0, and the 0 is raised to 1; 7 x 1 at level 1 gives 3 x 1; level 0 is the picture
  // itself.
  for (const CASE &c : {CASE{256, 128, 2, 64, 32}, CASE{5, 3, 2, 1, 1}, CASE{7, 1, 1, 3, 1}, CASE{1, 1, 5, 1, 1},
                        CASE{640, 480, 0, 640, 480}}) {
    int w = 0, h = 0;
    EXPECT_EQ(0, Graphics_Texture_MipLevelSize(c.W, c.H, c.Level, &w, &h));
    EXPECT_EQ(c.OutW, w) << c.W << "x" << c.H << " level " << c.Level;
    EXPECT_EQ(c.OutH, h) << c.W << "x" << c.H << " level " << c.Level;
  }
}

// ---- Shared pictures on the hardware path ---------------------------------------------------------

// A whole graph's picture on a device with the given texture limits: its texture tiles (derived by
// hand from the tile rule) and the draw tiles that show them.
struct LAYOUT_TILE {
  // The texture size is what the device allocates, the used size is the part of it that holds
  // picture pixels, and X is where that part starts in the picture. There is no Y because the
  // layouts listed here are single rows.
  int TextureWidth, TextureHeight, UsedWidth, UsedHeight, X;
};
struct LAYOUT_CASE {
  const char *Name;
  int NonPow2, SquareOnly;
  int Width, Height, BlockCompressed, FormatIndex;
  std::vector<LAYOUT_TILE> Tiles;
};

// Joining the fixture with the parameter interface gives each case a fresh fixture, so every
// layout starts the module anew with its own device limits.
class GraphicsTileLayoutTest : public GraphicsTest, public ::testing::WithParamInterface<LAYOUT_CASE> {};

TEST_P(GraphicsTileLayoutTest, PictureTilesAndDrawTiles) {
  const LAYOUT_CASE &c = GetParam();
  // The limits must be in the recorder before StartUp, so that the module starts on the device of
  // this case. The two power-of-two flags are kept opposite, as in the tile-size tests.
  Recorder.Caps.NonPow2 = c.NonPow2;
  Recorder.Caps.NonPow2Conditional = 1 - c.NonPow2;
  Recorder.Caps.SquareTextureOnly = c.SquareOnly;
  StartUp(true);
  int graph = -1;
  if (c.BlockCompressed) {
    // Block compression is asked for by the eighth argument of CreateOrigData, so this branch
    // makes the bare handle first and then gives it its picture. The other branch gets both from
    // one call.
    graph = Handle_Create(HANDLE_TYPE_GRAPH, 0, -1);
    GRAPH_CREATE_PARAM param;
    InitGraphCreateParamFromSettings(&param);
    ASSERT_EQ(0, Graphics_Graph_CreateOrigData(&param, graph, c.Width, c.Height, 0, 0, 0, 1, -1, 0));
  } else {
    graph = CreatePlainGraph(c.Width, c.Height);
  }
  ASSERT_GE(graph, 0);
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  const GRAPH_ORIG_DATA *orig = record->Orig;
  // A fatal check, because the loop below indexes the expected tiles by the picture's own tile
  // count.
  ASSERT_EQ(int(c.Tiles.size()), orig->TileCount);
  EXPECT_EQ(c.FormatIndex, orig->FormatIndex);
  EXPECT_EQ(1, orig->RefCount);
  EXPECT_EQ(-1, orig->MovieHandle);
  const RECORDED_CALL *create = Recorder_Last("OrigTexture_Create");
  ASSERT_NE(nullptr, create);
  EXPECT_EQ(Recorder_Args(orig, 0), create->Args);
  // A whole Graph shows each texture tile through one draw tile, in the same order, so a single
  // index serves both arrays below.
  ASSERT_EQ(orig->TileCount, record->DrawTileCount);
  for (int i = 0; i < orig->TileCount; ++i) {
    const LAYOUT_TILE &want = c.Tiles[size_t(i)];
    const ORIG_TEXTURE_TILE &tile = orig->Tiles[i];
    EXPECT_EQ(want.TextureWidth, tile.TextureWidth) << i;
    EXPECT_EQ(want.TextureHeight, tile.TextureHeight) << i;
    EXPECT_EQ(want.UsedWidth, tile.UsedWidth) << i;
    EXPECT_EQ(want.UsedHeight, tile.UsedHeight) << i;
    EXPECT_EQ(want.X, tile.X) << i;
    EXPECT_NE(nullptr, tile.BackEnd) << "the back end's area follows the tiles";
    // The bottom-right corner of the draw tile: the used part's end, on the graph and in the texture.
    const GRAPH_TILE_CORNER &corner = record->DrawTiles[i].Corners[3];
    // Positions are in Graph pixels and include the tile's X; texture coordinates are fractions of
    // the tile's own texture. For the second square tile x is 512 + 188 = 700, while u is 188 /
    // 512. For 700 x 300 in a 1024 x 512 texture, u is 700 / 1024 and v is 300 / 512.
    EXPECT_FLOAT_EQ(float(want.X + want.UsedWidth), corner.x) << i;
    EXPECT_FLOAT_EQ(float(want.UsedHeight), corner.y) << i;
    EXPECT_FLOAT_EQ(float(want.UsedWidth) / float(want.TextureWidth), corner.u) << i;
    EXPECT_FLOAT_EQ(float(want.UsedHeight) / float(want.TextureHeight), corner.v) << i;
  }
  int w = 0, h = 0;
  EXPECT_EQ(0, GetGraphTextureDimensions(graph, &w, &h));
  // With several tiles the answer is the first tile's texture size, not a sum: the split 700 x 300
  // picture reports 512 x 512.
  EXPECT_EQ(c.Tiles[0].TextureWidth, w);
  EXPECT_EQ(c.Tiles[0].TextureHeight, h);
}

// Format 11: a 32-bit screen with the alpha test of the settings; 12 its block-compressed form.
INSTANTIATE_TEST_SUITE_P(
    Devices, GraphicsTileLayoutTest,
    ::testing::Values(
        LAYOUT_CASE{"BelowTheMaximumOneTexture", 1, 0, 1000, 600, 0, 11, {{1000, 600, 1000, 600, 0}}},
        LAYOUT_CASE{"BlockCompressedRoundsTo4", 1, 0, 1001, 601, 1, 12, {{1004, 604, 1001, 601, 0}}},
        LAYOUT_CASE{"PowerOfTwoDeviceOneLargerTexture", 0, 0, 700, 300, 0, 11, {{1024, 512, 700, 300, 0}}},
        // A square-texture device splits a wide tile into squares laid side by side.
        LAYOUT_CASE{"SquareOnlyDeviceSplitsTiles", 0, 1, 700, 300, 0, 11,
                    {{512, 512, 512, 300, 0}, {512, 512, 188, 300, 512}}}),
    [](const ::testing::TestParamInfo<LAYOUT_CASE> &info) { return std::string(info.param.Name); });

// Five 64-pixel tiles in a row: the record grows to five draw tiles; a derived graph takes only the
// tiles its rectangle touches.
class GraphicsFiveTileTest : public GraphicsTest {
 protected:
  // The base fixture is set up first because StartUp builds on it. A fatal failure in here keeps
  // the test body from running, so the tests can use the Graph without checking it again.
  void SetUp() override {
    GraphicsTest::SetUp();
    StartUp(true);
    graph = Handle_Create(HANDLE_TYPE_GRAPH, 0, -1);
    GRAPH_CREATE_PARAM param;
    InitGraphCreateParamFromSettings(&param);
    // The limit of 64 forces the split: 320 / 64 gives five full tiles in a row, and the height of
    // 64 fits in one.
    param.MaxTextureSize = 64;
    ASSERT_EQ(0, Graphics_Graph_CreateOrigData(&param, graph, 320, 64, 0, 0, 0, 0, -1, 0));
  }
  int graph = -1;
};

TEST_F(GraphicsFiveTileTest, RecordGrowsToFiveDrawTiles) {
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  ASSERT_EQ(5, record->Orig->TileCount);
  ASSERT_EQ(5, record->DrawTileCount);
  const GRAPH_DRAW_TILE *tiles = record->DrawTiles;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(64 * i, tiles[i].DrawX);
    // Each tile starts at the left edge of its own texture, so TexX stays 0 while DrawX moves on
    // by 64.
    EXPECT_EQ(0, tiles[i].TexX);
    EXPECT_EQ(64, tiles[i].Width);
    EXPECT_EQ(64, tiles[i].Height);
    EXPECT_EQ(&record->Orig->Tiles[i], tiles[i].Tile);
    EXPECT_EQ(float(64 * i), tiles[i].Corners[0].x);
    EXPECT_EQ(float(64 * i + 64), tiles[i].Corners[3].x);
    EXPECT_EQ(0.0f, tiles[i].Corners[0].u);
    EXPECT_EQ(1.0f, tiles[i].Corners[3].u);
  }
  // Corner sides against the diagonal y = 64 - 0.2 x of the 320 x 64 graph.
  EXPECT_EQ((std::vector<int>{1, 1, 1, 0}), (std::vector<int>{tiles[0].CornerSide[0], tiles[0].CornerSide[1],
                                                              tiles[0].CornerSide[2], tiles[0].CornerSide[3]}));
  // At x = 256 the diagonal is at y = 12.8 and at x = 320 it is at 0. Both top corners therefore
  // give 1 and both bottom corners 0. A corner exactly on the line counts as 1: here (320, 0), in
  // the first tile (0, 64).
  EXPECT_EQ((std::vector<int>{1, 1, 0, 0}), (std::vector<int>{tiles[4].CornerSide[0], tiles[4].CornerSide[1],
                                                              tiles[4].CornerSide[2], tiles[4].CornerSide[3]}));
}

TEST_F(GraphicsFiveTileTest, PartialGraphTakesTheTilesItTouches) {
  const int part = CreatePartialGraph(100, 10, 100, 40, graph);
  ASSERT_GE(part, 0);
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(part, 0);
  // The derived Graph makes no picture of its own; it adds a reference to the one it shares with
  // its source.
  EXPECT_EQ(2, record->Orig->RefCount);
  ASSERT_EQ(3, record->DrawTileCount);
  struct EXPECTED {
    int DrawX, TexX, Width, Tile;
  };
  // The rectangle spans x from 100 to 200. Tile 1 covers 64 to 128 and gives its last 28 pixels
  // from 36 on, tile 2 gives all 64, and tile 3 starts at 192 and gives 8. DrawX counts from the
  // derived Graph's own left edge, hence 0, 28 and 92. Tiles 0 and 4 are not touched and get no
  // draw tile.
  const EXPECTED expected[] = {{0, 36, 28, 1}, {28, 0, 64, 2}, {92, 0, 8, 3}};
  for (int i = 0; i < 3; ++i) {
    const GRAPH_DRAW_TILE &tile = record->DrawTiles[i];
    EXPECT_EQ(expected[i].DrawX, tile.DrawX) << i;
    EXPECT_EQ(expected[i].TexX, tile.TexX) << i;
    EXPECT_EQ(expected[i].Width, tile.Width) << i;
    EXPECT_EQ(&record->Orig->Tiles[expected[i].Tile], tile.Tile) << i;
    EXPECT_EQ(0, tile.DrawY);
    EXPECT_EQ(10, tile.TexY);
    EXPECT_EQ(40, tile.Height);
    EXPECT_FLOAT_EQ(float(expected[i].TexX) / 64.0f, tile.Corners[0].u);
    EXPECT_FLOAT_EQ(float(expected[i].TexX + expected[i].Width) / 64.0f, tile.Corners[1].u);
    // The texture coordinates already contain the offset into the source: rows 10 to 50 of a
    // texture 64 high.
    EXPECT_FLOAT_EQ(10.0f / 64.0f, tile.Corners[0].v);
    EXPECT_FLOAT_EQ(50.0f / 64.0f, tile.Corners[2].v);
  }
  EXPECT_EQ(100, record->OrigX);
  EXPECT_EQ(10, record->OrigY);
}

TEST_F(GraphicsFiveTileTest, FloatPartialGraphCountsFractionalPixels) {
  // Each position and size is passed as an integer and a float, and the results below follow the
  // floats. The span from 100.5 to 121 lies inside tile 1, which starts at 64, so one draw tile is
  // enough and its texture start is 36.5.
  const int part = CreatePartialGraphF(1, 100, 100.5f, 10, 10.25f, 20, 20.5f, 5, 5.5f, graph, 0);
  ASSERT_GE(part, 0);
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(part, 0);
  ASSERT_EQ(1, record->DrawTileCount);
  const GRAPH_DRAW_TILE &tile = record->DrawTiles[0];
  EXPECT_EQ(36.5f, tile.TexXF);
  EXPECT_EQ(20.5f, tile.WidthF);
  // The integer start drops its fraction while the size is rounded up, so 36.5 becomes 36 and a
  // height of 5.5 becomes 6.
  EXPECT_EQ(36, tile.TexX);
  EXPECT_EQ(21, tile.Width) << "20.5 counts one pixel more";
  EXPECT_EQ(10, tile.TexY);
  EXPECT_EQ(6, tile.Height);
  EXPECT_FLOAT_EQ(36.5f / 64.0f, tile.Corners[0].u);
  // The corners keep the fractions: 36.5 + 20.5 = 57 across and 10.25 + 5.5 = 15.75 down.
  EXPECT_FLOAT_EQ(57.0f / 64.0f, tile.Corners[3].u);
  EXPECT_FLOAT_EQ(15.75f / 64.0f, tile.Corners[3].v);
}

TEST_F(GraphicsFiveTileTest, DerivedRectanglesOutsideOrEmptyAreRefused) {
  // The count taken here shows later whether the refused calls left handles behind.
  const int before = GraphCount();
  struct CASE {
    int X, Y, W, H;
  };
  // 320 and 64 are the source's width and height, so a start there is the first position outside.
  // Sizes of zero and below are refused as well, and INT_MIN is the farthest a start can lie to
  // the left.
  for (const CASE &c : {CASE{320, 0, 10, 10}, CASE{0, 64, 10, 10}, CASE{-1, 0, 10, 10}, CASE{0, -1, 10, 10},
                        CASE{0, 0, -5, 10}, CASE{0, 0, 10, -5}, CASE{0, 0, 0, 10}, CASE{INT_MIN, 0, 1, 1}}) {
    EXPECT_EQ(-1, CreatePartialGraph(c.X, c.Y, c.W, c.H, graph)) << c.X << " " << c.Y << " " << c.W << " " << c.H;
  }
  // NaN makes every ordered comparison false, so a check such as x < 0 alone would let it through.
  EXPECT_EQ(-1, CreatePartialGraphF(1, 0, NAN, 0, 0.0f, 1, 1.0f, 1, 1.0f, graph, 0));
  // The integer width of 1 would be valid; the float width of -1 is what gets the call refused.
  EXPECT_EQ(-1, CreatePartialGraphF(1, 0, 0.0f, 0, 0.0f, 1, -1.0f, 1, 1.0f, graph, 0));
  EXPECT_EQ(-1, CreatePartialGraph(0, 0, 10, 10, graph + 1)) << "no such source";
  EXPECT_EQ(before, GraphCount()) << "refused handles are deleted again";
  // None of the refused calls may keep a reference to the shared picture, or it would outlive its
  // last Graph.
  EXPECT_EQ(1, Graphics_Graph_GetData(graph, 0)->Orig->RefCount);

  // Only the start has to lie inside the source; the size is cut. 300 + 100 passes 320 and leaves
  // 20, and 50 + 100 passes 64 and leaves 14.
  const int cut = CreatePartialGraph(300, 50, 100, 100, graph);
  ASSERT_GE(cut, 0);
  int w = 0, h = 0;
  GetGraphDimensions(cut, &w, &h);
  EXPECT_EQ(20, w) << "cut to the source's edge";
  EXPECT_EQ(14, h);
}

// Refused pictures and derived rectangles answer -1 and write nothing to the log.
TEST_F(GraphicsFiveTileTest, RefusalsWriteNoLogLine) {
  // This handle has no picture yet, so the refusals that use it come from the parameters and not
  // from a picture already present.
  const int empty = Handle_Create(HANDLE_TYPE_GRAPH, 0, -1);
  ASSERT_GE(empty, 0);
  GRAPH_CREATE_PARAM drawable;
  InitGraphCreateParamDrawable(&drawable, 32, 0);
  drawable.MaxTextureSize = 64;  // 320 x 64 needs five textures
  GRAPH_CREATE_PARAM plain;
  InitGraphCreateParamFromSettings(&plain);
  struct CASE {
    const char *What;
    // The call is stored, not made, so that the loop can run it inside the log capture. The
    // lambdas refer to the local parameters and handles, which must live as long as the table.
    std::function<int()> Call;
  };
  const CASE cases[] = {
      {"a drawable picture over five textures",
       [&] { return Graphics_Graph_CreateOrigData(&drawable, empty, 320, 64, 0, 0, 0, 0, -1, 0); }},
      {"no parameters", [&] { return Graphics_Graph_CreateOrigData(nullptr, empty, 8, 8, 0, 0, 0, 0, -1, 0); }},
      {"a Graph that has its picture", [&] { return Graphics_Graph_CreateOrigData(&plain, graph, 8, 8, 0, 0, 0, 0, -1, 0); }},
      {"derived at the source's width", [&] { return CreatePartialGraph(320, 0, 10, 10, graph); }},
      {"derived at the source's height", [&] { return CreatePartialGraph(0, 64, 10, 10, graph); }},
      {"derived left of the source", [&] { return CreatePartialGraph(-1, 0, 10, 10, graph); }},
      {"derived without a width", [&] { return CreatePartialGraph(0, 0, 0, 10, graph); }},
      {"derived from no Graph", [&] { return CreatePartialGraph(0, 0, 10, 10, graph + 1); }},
      {"derived into no Graph",
       [&] { return Graphics_Graph_Derive(-1, 0, 0, 0.0f, 0, 0.0f, 10, 10.0f, 10, 10.0f, graph, 0); }},
  };
  Log_AddUtf16(u"-- Graphs refused --\n");  // the log file exists from here on
  for (const CASE &c : cases) {
    // Starting at 0 makes sure that the -1 checked below was returned by the call.
    int result = 0;
    EXPECT_EQ("", testlog::Added([&] { result = c.Call(); })) << c.What;
    EXPECT_EQ(-1, result) << c.What;
  }
  EXPECT_EQ(nullptr, Graphics_Graph_GetData(empty, 0)->Orig) << "the refused Graph has no picture";
  // Neither the second picture for this Graph nor the refused derivations changed its reference
  // count.
  EXPECT_EQ(1, Graphics_Graph_GetData(graph, 0)->Orig->RefCount);
  Handle_Delete(empty);
}

TEST_F(GraphicsFiveTileTest, SharedPictureIsReleasedWithItsLastGraph) {
  const int part = CreatePartialGraph(0, 0, 10, 10, graph);
  const int partOfPart = CreatePartialGraph(2, 3, 5, 5, part);
  ASSERT_GE(partOfPart, 0);
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(partOfPart, 0);
  EXPECT_EQ(2, record->OrigX);
  EXPECT_EQ(3, record->OrigY);
  // One reference each for the source, the part and the part of the part: a derived Graph refers
  // to the picture itself, not to the Graph it was cut from.
  EXPECT_EQ(3, record->Orig->RefCount);
  // Cleared so that the release counts below cover the deletions alone.
  Recorder.Calls.clear();
  EXPECT_EQ(0, DeleteAnyHandle(graph));
  EXPECT_EQ(0, DeleteAnyHandle(part));
  EXPECT_EQ(0, Recorder_Count("OrigTexture_Release"));
  int w = 0;
  // The picture is still usable after the source and the middle Graph are gone. The width is the
  // 64 of the texture tile, not the 5 of the Graph, and the height may be left out.
  EXPECT_EQ(0, GetGraphTextureDimensions(partOfPart, &w, nullptr));
  EXPECT_EQ(64, w);
  EXPECT_EQ(0, DeleteAnyHandle(partOfPart));
  EXPECT_EQ(1, Recorder_Count("OrigTexture_Release"));
}

// ---- Deletion of draw targets -------------------------------------------------------------------

TEST_F(GraphicsGraphTest, DeletingTheDrawTargetSelectsTheScreen) {
  StartUp(true);
  const int target = CreateDrawableGraph(128, 64, 0);
  ASSERT_GE(target, 0);
  ASSERT_EQ(0, SetDrawTargetGraph(target));
  EXPECT_EQ(target, GetDrawTargetGraph());
  EXPECT_EQ(128, g_GraphicsSystem.DrawSettings.TargetWidth);
  // The Graph is put into a further target slot by hand, so that the deletion has two places to
  // clear: the current target and slot 2.
  g_GraphicsSystem.DrawSettings.DrawTargets[2] = target;
  Recorder.Calls.clear();
  // The address is taken while the handle is still valid. After the deletion it is only compared,
  // never read through.
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(target, 0);
  ASSERT_EQ(0, DeleteAnyHandle(target));
  EXPECT_EQ(-4, GetDrawTargetGraph());
  EXPECT_EQ(640, g_GraphicsSystem.DrawSettings.TargetWidth);
  const RECORDED_CALL *change = Recorder_Last("SetDrawTarget");
  ASSERT_NE(nullptr, change);
  EXPECT_EQ(-4, change->Args[0]);
  EXPECT_EQ(Recorder_Fingerprint(record), change->Args[4]) << "the back end lets go of the deleted target";
  EXPECT_EQ(-1, g_GraphicsSystem.DrawSettings.DrawTargets[2]);
  // The back end is told about slot 2 as well, with -1 as the Graph, so that it does not keep a
  // target that no longer exists.
  EXPECT_EQ((std::vector<int64_t>{2, -1, 0, 0}), Recorder_Last("SetRenderTargetSlot")->Args);
}

TEST_F(GraphicsGraphTest, OnlyDrawableGraphsBecomeTargets) {
  StartUp(true);
  const int plain = CreatePlainGraph(16, 16);
  // Both a Graph that is not drawable and a number that is no Graph are refused, and the current
  // target stays as it was.
  EXPECT_EQ(-1, SetDrawTargetGraph(plain));
  EXPECT_EQ(-1, SetDrawTargetGraph(12345));
  EXPECT_EQ(-4, GetDrawTargetGraph());
  EXPECT_EQ(0, SetDrawTargetGraph(-2));
  EXPECT_EQ(-2, GetDrawTargetGraph());
}

TEST_F(GraphicsGraphTest, LeavingTheFrontScreenPresentsIt) {
  StartUp(true);
  // The presentation depends on the target being left, so the starting target is made certain
  // first.
  ASSERT_EQ(-4, GetDrawTargetGraph());
  EXPECT_EQ(0, SetDrawTargetGraph(-2));
  const std::vector<std::string> names = Recorder_Names(2);
  ASSERT_GE(names.size(), 2u);
  // The order matters: the copy has to be made before the flip presents it.
  EXPECT_EQ("ScreenCopy", names[0]);
  EXPECT_EQ("ScreenFlip", names[1]);
  EXPECT_EQ((std::vector<int64_t>{1, -4}), Recorder_Last("ScreenCopy")->Args);
  Recorder.Calls.clear();
  EXPECT_EQ(0, SetDrawTargetGraph(-4));
  EXPECT_EQ(0, Recorder_Count("ScreenFlip")) << "selecting the front screen again presents nothing";
}

TEST_F(GraphicsGraphTest, LostFlagIsSetOnDeletion) {
  StartUp(false);
  const int graph = CreatePlainGraph(8, 8);
  int32_t lost = 0;
  // The record holds only a pointer to the caller's variable and the deletion writes through it,
  // so the variable must live at least as long as the Graph.
  Graphics_Graph_GetData(graph, 0)->LostFlag = &lost;
  DeleteAnyHandle(graph);
  EXPECT_EQ(1, lost);
}

// ---- Software pictures --------------------------------------------------------------------------

TEST_F(GraphicsGraphTest, SoftwarePictureFormatsAndViews) {
  StartUp(false);
  struct CASE {
    int Bits, Alpha, Index;
  };
  for (const CASE &c : {CASE{16, 0, 51}, CASE{16, 1, 52}, CASE{32, 0, 53}, CASE{32, 1, 54}}) {
    // The screen depth is set before the parameters are filled and the picture is made, as the
    // picture's format follows it.
    g_GraphicsSystem.Screen.ColorBits = c.Bits;
    GRAPH_CREATE_PARAM param;
    InitGraphCreateParamFromSettings(&param);
    param.AlphaChannel = c.Alpha;
    const int graph = CreateEmptyGraphWithParam(&param, 100, 50, 0, 0, 0, 0, 0);
    ASSERT_GE(graph, 0);
    const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
    EXPECT_EQ(c.Index, record->Orig->FormatIndex);
    EXPECT_EQ(1, MemImg_IsValid(&record->SoftImage));
    EXPECT_EQ(100, record->SoftImage.Width);
    const int part = CreatePartialGraph(10, 20, 30, 5, graph);
    const GRAPH_HANDLE_DATA *view = Graphics_Graph_GetData(part, 0);
    EXPECT_EQ(30, view->SoftImage.Width);
    EXPECT_EQ(5, view->SoftImage.Height);
    const MEMIMG &whole = record->Orig->SoftImage;
    // Bytes per pixel: 2 for 16 bits without alpha, but 4 with alpha, the same as for both 32-bit
    // forms.
    const int bytes = c.Bits / 8 + (c.Bits == 16 && c.Alpha ? 2 : 0);
    // The derived image is a view into the whole one, 20 rows down and 10 pixels in, so no pixels
    // are copied and both show the same memory.
    EXPECT_EQ(whole.Image + 20 * whole.Body->Pitch + 10 * bytes, view->SoftImage.Image);
  }
  // The depth is global state, so it is put back to 32 after the last case.
  g_GraphicsSystem.Screen.ColorBits = 32;
}

// ---- Queries ------------------------------------------------------------------------------------

TEST_F(GraphicsGraphTest, DimensionsOfScreensGraphsAndInvalidHandles) {
  StartUp(false);
  int w = 0, h = 0;
  EXPECT_EQ(0, GetGraphDimensions(-4, &w, &h));
  EXPECT_EQ(640, w);
  EXPECT_EQ(480, h);
  float wf = 0, hf = 0;
  EXPECT_EQ(0, GetGraphDimensionsF(-2, &wf, &hf));
  EXPECT_EQ(640.0f, wf);
  const int graph = CreatePlainGraph(33, 17);
  // Either output pointer may be null when only one side is wanted.
  EXPECT_EQ(0, GetGraphDimensions(graph, nullptr, &h));
  EXPECT_EQ(17, h);
  EXPECT_EQ(0, GetGraphDimensionsF(graph, &wf, nullptr));
  EXPECT_EQ(33.0f, wf);
  EXPECT_EQ(0, GetGraphTextureDimensions(graph, &w, &h));
  // A software picture has no power-of-two padding: its texture width is the Graph's own 33.
  EXPECT_EQ(33, w);
  EXPECT_EQ(1, Graphics_Graph_IsValid(graph));
  EXPECT_EQ(0, Graphics_Graph_IsMultiSampleTarget(graph));
  DeleteAnyHandle(graph);
  EXPECT_EQ(0, Graphics_Graph_IsValid(graph));
  EXPECT_EQ(-1, GetGraphDimensions(graph, &w, &h));
  // Not every negative number is a screen: -4 and -2 answer above, -3 is refused.
  EXPECT_EQ(-1, GetGraphDimensionsF(-3, &wf, &hf));
  // A screen has dimensions but no texture, so this query refuses the handle that
  // GetGraphDimensions accepts.
  EXPECT_EQ(-1, GetGraphTextureDimensions(-4, &w, &h));
}

TEST_F(GraphicsGraphTest, MultiSampleTargets) {
  StartUp(true);
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamDrawable(&param, 32, 0);
  param.MultiSampleCount = 4;
  const int graph = CreateEmptyGraphWithParam(&param, 32, 32, 0, 0, 0, 0, 0);
  EXPECT_EQ(1, Graphics_Graph_IsMultiSampleTarget(graph));
  // The same parameters with a count of 1 make an ordinary drawable Graph, so it is the sample
  // count that decides.
  param.MultiSampleCount = 1;
  EXPECT_EQ(0, Graphics_Graph_IsMultiSampleTarget(CreateEmptyGraphWithParam(&param, 32, 32, 0, 0, 0, 0, 0)));
}

TEST_F(GraphicsGraphTest, ClipRectToTiles) {
  GRAPH_DRAW_TILE tile = {};
  // The tile shows Graph columns 28 to 92 and rows 0 to 40, and its pixels start at row 10 of the
  // texture.
  tile.DrawX = 28, tile.DrawY = 0, tile.TexX = 0, tile.TexY = 10, tile.Width = 64, tile.Height = 40;
  RECT_I32 inTile, inPicture;
  // The Graph rectangle is 20 to 50 by 5 to 15. Cut to the tile it is 28 to 50, which is 0 to 22
  // in the texture, with rows 15 to 25 after adding TexY. The 8 columns lost on the left move the
  // picture rectangle from 100 to 108.
  ASSERT_EQ(0, Graphics_Graph_ClipRectToDrawTile(&tile, 100, 200, 30, 10, 20, 5, &inTile, &inPicture, 0));
  EXPECT_EQ((std::vector<int>{0, 15, 22, 25}), (std::vector<int>{inTile.left, inTile.top, inTile.right, inTile.bottom}));
  EXPECT_EQ((std::vector<int>{108, 200, 130, 210}),
            (std::vector<int>{inPicture.left, inPicture.top, inPicture.right, inPicture.bottom}));
  // With the last argument 1 the texture rectangle is rounded up to multiples of 4: top 15 to 16,
  // right 22 to 24, bottom 25 to 28. The picture rectangle keeps its corner at 108, 200 and takes
  // the new size of 24 x 12.
  ASSERT_EQ(0, Graphics_Graph_ClipRectToDrawTile(&tile, 100, 200, 30, 10, 20, 5, &inTile, &inPicture, 1));
  EXPECT_EQ((std::vector<int>{0, 16, 24, 28}), (std::vector<int>{inTile.left, inTile.top, inTile.right, inTile.bottom}));
  EXPECT_EQ((std::vector<int>{108, 200, 132, 212}),
            (std::vector<int>{inPicture.left, inPicture.top, inPicture.right, inPicture.bottom}));
  // Right and bottom edges are exclusive, so rectangles that only touch the tile miss it: this one
  // starts at its end of 92, the next ends at its start of 28, and the third starts at its last
  // row's end of 40.
  EXPECT_EQ(-1, Graphics_Graph_ClipRectToDrawTile(&tile, 0, 0, 10, 10, 92, 0, &inTile, &inPicture, 0));
  EXPECT_EQ(-1, Graphics_Graph_ClipRectToDrawTile(&tile, 0, 0, 8, 10, 20, 0, &inTile, &inPicture, 0));
  EXPECT_EQ(-1, Graphics_Graph_ClipRectToDrawTile(&tile, 0, 0, 10, 10, 30, 40, &inTile, &inPicture, 0));
  // Position plus width exceeds the 32-bit range here; a wrapped sum would be -2, so the answer
  // must not depend on it.
  EXPECT_EQ(-1, Graphics_Graph_ClipRectToDrawTile(&tile, 0, 0, INT_MAX, 10, INT_MAX, 0, &inTile, &inPicture, 0));

  // The same clipping against a picture tile that covers columns 64 to 128. Columns 100 to 200 are
  // cut to 100 to 128, which is 36 to 64 in the tile and 0 to 28 in the picture rectangle; the 40
  // rows fit whole.
  const ORIG_TEXTURE_TILE origTile = {nullptr, 64, 0, 64, 64, 64, 64};
  ASSERT_EQ(0, Graphics_Graph_ClipRectToOrigTile(&origTile, 0, 0, 100, 40, 100, 10, &inTile, &inPicture, 0));
  EXPECT_EQ((std::vector<int>{36, 10, 64, 50}), (std::vector<int>{inTile.left, inTile.top, inTile.right, inTile.bottom}));
  EXPECT_EQ((std::vector<int>{0, 0, 28, 40}),
            (std::vector<int>{inPicture.left, inPicture.top, inPicture.right, inPicture.bottom}));
}

}  // namespace
