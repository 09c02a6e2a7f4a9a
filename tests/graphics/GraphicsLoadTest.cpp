// Loading images into graphs: PNG files and image files in memory into software pictures (checked pixel
// by pixel against the picture the file was written from), asynchronous loads, divisions into cells,
// the transparent colour turned into alpha, reuse of a graph, DIB sections, the restore after a device
// loss from every kind of source, the graphs that go with a lost device, and the restore's transfers
// on the recording back end. PNG files are written by stb_image_write, not by the library.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QnASyncLoad.h"
#include "QnGraphicsLoad.h"
#include "QnLog.h"
#include "QnSystemWin.h"
#include "FlaggedGraphs.h"
#include "LoaderThreads.h"
#include "LogFile.h"
#include "RecordingBackEnd.h"
#define STB_IMAGE_WRITE_IMPLEMENTATION  // the writer of this suite
#include "TestPicture.h"

namespace {

using uqtest::PictureColour;

uint32_t Colour(int x, int y) { return PictureColour(x, y); }

std::vector<uint8_t> Png(int width, int height, int channels = 3) { return uqtest::PicturePng(width, height, channels); }

using uqtest::WriteFile;

// The graph's software pixel as 0xAARRGGBB (32-bit pictures).
uint32_t Soft(int graph, int x, int y) {
  const MEMIMG &image = Graphics_Graph_GetData(graph, 0)->SoftImage;
  return reinterpret_cast<const uint32_t *>(image.Image + int64_t(y) * image.Body->Pitch)[x];
}

// The graph shows the picture's rectangle at (originX, originY), each row reversed when mirrored.
void ExpectPicture(int graph, int width, int height, int originX, int originY, bool mirrored = false) {
  int w = 0, h = 0;
  ASSERT_EQ(0, GetGraphDimensions(graph, &w, &h));
  ASSERT_EQ(width, w);
  ASSERT_EQ(height, h);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int sx = mirrored ? originX + width - 1 - x : originX + x;
      ASSERT_EQ(Colour(sx, originY + y) & 0xFFFFFF, Soft(graph, x, y) & 0xFFFFFF) << "graph pixel " << x << "," << y;
    }
}

void ClearPicture(int graph) { MemImg_Clear(&Graphics_Graph_GetData(graph, 0)->Orig->SoftImage, nullptr, 0x123456); }

// Opens of one file name through a load's file access.
int OpenCount = 0;
std::wstring CountedName;
uintptr_t CountingOpen(const wchar_t *path, int cache, int reserved, int asyncRead) {
  const std::wstring name(path);
  if (name.size() >= CountedName.size() &&
      name.compare(name.size() - CountedName.size(), CountedName.size(), CountedName) == 0)
    ++OpenCount;
  return GetFileAccessFunctions()->Open(path, cache, reserved, asyncRead);
}

class GraphicsLoadTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    StartUp(false);
    SetGraphRestoreCallback(nullptr);
  }
  void TearDown() override {
    testloader::Stop();
    GraphicsTest::TearDown();
  }
  void StartLoader() {
    ASSERT_TRUE(testloader::Start(4));
  }
};

// ---- Loading ------------------------------------------------------------------------------------

TEST_F(GraphicsLoadTest, PngFileLandsPixelForPixel) {
  WriteFile("load_rgb.png", Png(7, 5));
  WriteFile("load_rgba.png", Png(9, 4, 4));
  const int rgb = LoadGraphFile("load_rgb.png", 0);
  ASSERT_GE(rgb, 0);
  ExpectPicture(rgb, 7, 5, 0, 0);
  const int rgba = LoadGraphFile("load_rgba.png", 0);
  ASSERT_GE(rgba, 0);
  ExpectPicture(rgba, 9, 4, 0, 0);
  EXPECT_EQ(GRAPH_SOFT_FORMAT_32_ALPHA, Graphics_Graph_GetData(rgba, 0)->Orig->FormatIndex);
  EXPECT_EQ(GRAPH_SOFT_FORMAT_32, Graphics_Graph_GetData(rgb, 0)->Orig->FormatIndex);
}

// A missing file, a file no loader takes (no movie opens either) and a cut PNG give -1 and leave no
// handle behind.
TEST_F(GraphicsLoadTest, UnreadableFilesLeaveNoHandle) {
  std::vector<uint8_t> cut = Png(16, 16);
  cut.resize(cut.size() / 2);
  WriteFile("load_cut.png", cut);
  WriteFile("load_text.png", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  const int before = GraphCount();
  EXPECT_EQ(-1, LoadGraphFile("load_missing.png", 0));
  EXPECT_EQ(-1, LoadGraphFile("load_text.png", 0));
  EXPECT_EQ(-1, LoadGraphFile("load_cut.png", 0));
  EXPECT_EQ(-1, LoadGraphFile(nullptr, 0));
  EXPECT_EQ(before, GraphCount());
}

TEST_F(GraphicsLoadTest, AsynchronousLoadsFinishOnFirstUse) {
  WriteFile("load_async.png", Png(13, 6));
  StartLoader();
  std::vector<int> graphs;
  for (int i = 0; i < 12; ++i) graphs.push_back(LoadGraphFile("load_async.png", 0));
  const int missing = LoadGraphFile("load_async_missing.png", 0);
  ASSERT_GE(missing, 0) << "the handle exists before its job has run";
  for (int graph : graphs) {
    ASSERT_GE(graph, 0);
    ExpectPicture(graph, 13, 6, 0, 0);
    EXPECT_EQ(0, Handle_IsASyncLoading(graph));
  }
  EXPECT_EQ(-1, GetGraphDimensions(missing, nullptr, nullptr)) << "a failed job deletes its handle";
  for (DWORD start = GetTickCount(); GetASyncLoadJobCount() > 0 && GetTickCount() - start < 10000;) Sleep(1);
  EXPECT_EQ(0, Graphics_Graph_IsValid(missing));
}

// The transparent colour turned into alpha: key pixels get alpha 0; then, in row order and in place,
// every pixel that is not the key colour gives its colour to its four neighbours that still are, so a
// key pixel takes its first opaque neighbour's colour and, no longer the key, passes it on.
TEST_F(GraphicsLoadTest, TransparentColourBecomesAlpha) {
  constexpr uint32_t K = 0xFF00FF, R = 0xFF0000, B = 0x0000FF, G = 0x00FF00;
  struct Case {
    const char *what;
    int width, height;
    std::vector<uint32_t> pixels, expect;  // expect: 0xAARRGGBB
  };
  // Worked by hand, pixel by pixel in row order.
  const Case cases[] = {
      // (0, 1) blue recolours (0, 0), (1, 1), (0, 2); (1, 1), now blue, recolours (1, 0) and (1, 2);
      // (2, 1) red recolours (2, 0) and (2, 2) but not (1, 1), no longer the key.
      {"two opaque pixels", 3, 3, {K, K, K, B, K, R, K, K, K},
       {0x000000FF, 0x000000FF, 0x00FF0000, 0xFF0000FF, 0x000000FF, 0xFFFF0000, 0x000000FF, 0x000000FF, 0x00FF0000}},
      // A key pixel between two opaque ones takes the first, the left one.
      {"between two", 3, 1, {G, K, R}, {0xFF00FF00, 0x0000FF00, 0xFFFF0000}},
      // The recoloured pixel passes the colour on along the row.
      {"passed on", 4, 1, {K, B, K, K}, {0x000000FF, 0xFF0000FF, 0x000000FF, 0x000000FF}},
  };
  for (const Case &c : cases) {
    BASEIMAGE image;
    ASSERT_EQ(0, CreateXRGB8BaseImage(c.width, c.height, &image));
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + y * image.pitch)[x] = c.pixels[y * c.width + x];
    GRAPH_LOAD_PARAM param;
    InitGraphLoadParam(&param);
    param.TransColorToAlpha = 1;
    param.NotUseTransColor = 0;
    param.Create.TransColor = K;
    const int graph = Graphics_Graph_CreateFromBaseImageParam(&param, 0, -1, &image, nullptr, 1, 0, 0, 0);
    ASSERT_GE(graph, 0) << c.what;
    EXPECT_EQ(GRAPH_SOFT_FORMAT_32_ALPHA, Graphics_Graph_GetData(graph, 0)->Orig->FormatIndex) << c.what;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) EXPECT_EQ(c.expect[y * c.width + x], Soft(graph, x, y)) << c.what << " " << x << "," << y;
    // With the switch clear the key stays a colour.
    param.TransColorToAlpha = 0;
    const int plain = Graphics_Graph_CreateFromBaseImageParam(&param, 0, -1, &image, nullptr, 1, 0, 0, 0);
    EXPECT_EQ(GRAPH_SOFT_FORMAT_32, Graphics_Graph_GetData(plain, 0)->Orig->FormatIndex) << c.what;
    EXPECT_EQ(c.pixels[1], Soft(plain, 1, 0) & 0xFFFFFF) << c.what;
    DeleteAnyHandle(graph);
    DeleteAnyHandle(plain);
    FreeBaseImage(&image);
  }
}

// A block-compressed picture loaded mirrored is decompressed and mirrored: the Graph shows its rows
// reversed, and the caller's picture keeps its blocks. Two DXT1 blocks side by side, each row taking
// colour indexes 0, 1, 2, 3 in its four columns (colour 2 is (2 c0 + c1) / 3, colour 3 (c0 + 2 c1) / 3):
// white and black, then red and blue.
TEST_F(GraphicsLoadTest, MirroredBlockCompressedPictureIsDecompressedAndMirrored) {
  const uint8_t blocks[16] = {0xFF, 0xFF, 0x00, 0x00, 0xE4, 0xE4, 0xE4, 0xE4,
                              0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
  std::vector<uint8_t> bytes(blocks, blocks + 16);
  BASEIMAGE dxt{};
  SetupPixelFormatARGB8(&dxt.format);
  dxt.format.blockFormat = PIXELFORMAT_BLOCK_DXT1;
  dxt.format.bitDepth = 4;
  dxt.width = 8, dxt.height = 4, dxt.pitch = 16;
  dxt.pixels = bytes.data();
  const uint32_t row[8] = {0xFFFFFF, 0x000000, 0xAAAAAA, 0x555555, 0xFF0000, 0x0000FF, 0xAA0055, 0x5500AA};
  GRAPH_LOAD_PARAM param;
  InitGraphLoadParam(&param);
  const int graph = Graphics_Graph_CreateFromBaseImageParam(&param, 0, -1, &dxt, nullptr, 1, 1, 0, 0);
  ASSERT_GE(graph, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint32_t got = Soft(graph, x, y), want = row[7 - x];
      for (int shift : {0, 8, 16})
        EXPECT_NEAR(int((want >> shift) & 0xFF), int((got >> shift) & 0xFF), 1) << x << "," << y << " shift " << shift;
    }
  EXPECT_EQ(std::vector<uint8_t>(blocks, blocks + 16), bytes) << "the caller's blocks";
  EXPECT_EQ(dxt.pixels, bytes.data());
  DeleteAnyHandle(graph);
}

TEST_F(GraphicsLoadTest, TopLeftPixelBecomesTheTransparentColour) {
  const std::vector<uint8_t> png = Png(5, 5);
  GRAPH_LOAD_PARAM param;
  InitGraphLoadParam(&param);
  param.TransColorFromTopLeft = 1;
  const int graph =
      Graphics_Graph_CreateFromMemoryImageParam(&param, 0, -1, png.data(), int(png.size()), nullptr, 0, 1, 0, 0);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(Colour(0, 0) & 0xFFFFFF, Graphics_Graph_GetData(graph, 0)->Orig->TransColor);
}

TEST_F(GraphicsLoadTest, ReuseRefillsAGraphOfTheSameSize) {
  const std::vector<uint8_t> first = Png(6, 6), small = Png(4, 4);
  BASEIMAGE other;
  ASSERT_EQ(0, CreateARGB8BaseImage(6, 6, &other));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(other.pixels) + y * other.pitch)[x] = Colour(x + 10, y);
  GRAPH_LOAD_PARAM param;
  InitGraphLoadParam(&param);
  const int graph =
      Graphics_Graph_CreateFromMemoryImageParam(&param, 0, -1, first.data(), int(first.size()), nullptr, 0, 1, 0, 0);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(0, Graphics_Graph_CreateFromBaseImageParam(&param, 1, graph, &other, nullptr, 1, 0, 0, 0));
  ExpectPicture(graph, 6, 6, 10, 0);
  EXPECT_EQ(-1, Graphics_Graph_CreateFromMemoryImageParam(&param, 1, graph, small.data(), int(small.size()), nullptr, 0,
                                                          1, 0, 0));
  ExpectPicture(graph, 6, 6, 10, 0);
  EXPECT_TRUE(Graphics_Graph_IsValid(graph)) << "a failed reuse keeps the graph";
  FreeBaseImage(&other);
}

// A caller's picture is mirrored for the load and given back as it was.
TEST_F(GraphicsLoadTest, MirroredLoadLeavesTheCallersPicture) {
  BASEIMAGE image;
  ASSERT_EQ(0, CreateARGB8BaseImage(5, 2, &image));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x)
      reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + y * image.pitch)[x] = Colour(x, y);
  GRAPH_LOAD_PARAM param;
  InitGraphLoadParam(&param);
  const int graph = Graphics_Graph_CreateFromBaseImageParam(&param, 0, -1, &image, nullptr, 1, 1, 0, 0);
  ASSERT_GE(graph, 0);
  ExpectPicture(graph, 5, 2, 0, 0, true);
  EXPECT_EQ(Colour(0, 0), reinterpret_cast<uint32_t *>(image.pixels)[0]);
  FreeBaseImage(&image);
}

// ---- Division -----------------------------------------------------------------------------------

TEST_F(GraphicsLoadTest, DivisionGivesEachCellItsPixels) {
  const std::vector<uint8_t> png = Png(256, 64);
  int32_t cells[4];
  ASSERT_EQ(0, CreateDivGraphFromMemoryImage(png.data(), int(png.size()), 4, 4, 1, 64, 64, cells, 1, 0, nullptr, 0));
  for (int i = 0; i < 4; ++i) ExpectPicture(cells[i], 64, 64, 64 * i, 0);
  // Mirrored, the cells run right to left over the mirrored picture: each shows its own cell mirrored,
  // cell 0 the rightmost 64 pixels of the mirrored picture.
  int32_t mirrored[4];
  ASSERT_EQ(0, CreateDivGraphFromMemoryImage(png.data(), int(png.size()), 4, 4, 1, 64, 64, mirrored, 1, 1, nullptr, 0));
  for (int i = 0; i < 4; ++i) ExpectPicture(mirrored[i], 64, 64, 64 * i, 0, true);
  // Two rows, fewer cells than places.
  const std::vector<uint8_t> grid = Png(30, 20);
  int32_t five[5];
  ASSERT_EQ(0, CreateDivGraphFromMemoryImage(grid.data(), int(grid.size()), 5, 3, 2, 10, 10, five, 1, 0, nullptr, 0));
  for (int i = 0; i < 5; ++i) ExpectPicture(five[i], 10, 10, 10 * (i % 3), 10 * (i / 3));
  // All cells share one picture; deleting the cells frees it.
  EXPECT_EQ(Graphics_Graph_GetData(five[0], 0)->Orig, Graphics_Graph_GetData(five[4], 0)->Orig);
}

TEST_F(GraphicsLoadTest, DivisionLargerThanThePictureLeavesNoHandles) {
  const std::vector<uint8_t> png = Png(256, 64);
  const int before = GraphCount();
  int32_t cells[5] = {7, 7, 7, 7, 7};
  EXPECT_EQ(-1, CreateDivGraphFromMemoryImage(png.data(), int(png.size()), 5, 5, 1, 64, 64, cells, 1, 0, nullptr, 0));
  for (int32_t cell : cells) EXPECT_EQ(-1, cell);
  EXPECT_EQ(-1, CreateDivGraphFromMemoryImage(png.data(), int(png.size()), 3, 2, 1, 64, 64, cells, 1, 0, nullptr, 0))
      << "more cells than columns x rows";
  EXPECT_EQ(-1, CreateDivGraphFromMemoryImage(png.data(), int(png.size()), 2, 2, 1, 0, 64, cells, 1, 0, nullptr, 0));
  EXPECT_EQ(-1, CreateDivGraphFromMemoryImage(png.data(), int(png.size()), 0, 2, 1, 64, 64, cells, 1, 0, nullptr, 0));
  EXPECT_EQ(before, GraphCount());
}

// Requests refused before anything is loaded answer -1 and write nothing to the log; a division
// whose cells reach past its picture is logged, reused cells as new ones.
TEST_F(GraphicsLoadTest, RefusalsWriteNoLogLine) {
  BASEIMAGE picture = {}, smallAlpha = {};
  ASSERT_EQ(0, CreateARGB8BaseImage(8, 8, &picture));
  ASSERT_EQ(0, CreateARGB8BaseImage(4, 4, &smallAlpha));
  std::memset(picture.pixels, 0x40, size_t(picture.pitch) * 8);
  GRAPH_LOAD_PARAM param;
  InitGraphLoadParam(&param);
  const int graph = Graphics_Graph_CreateFromBaseImageParam(&param, 0, -1, &picture, nullptr, 1, 0, 0, 0);
  ASSERT_GE(graph, 0);
  const int gone = Graphics_Graph_CreateFromBaseImageParam(&param, 0, -1, &picture, nullptr, 1, 0, 0, 0);
  ASSERT_EQ(0, DeleteAnyHandle(gone));
  const int source = Handle_Create(HANDLE_TYPE_GRAPH, 0, -1);
  ASSERT_GE(source, 0);
  const std::vector<uint8_t> png = Png(8, 8);
  int32_t cells[4] = {graph, graph, graph, graph};
  const int before = GraphCount();
  struct CASE {
    const char *What;
    std::function<int()> Call;
  };
  const CASE cases[] = {
      {"no file name", [] { return LoadGraphFile(nullptr, 0); }},
      {"no wide file name", [] { return Graphics_Graph_LoadFileW(nullptr, 1, 0, 0); }},
      {"a reused Graph that is gone",
       [&] { return Graphics_Graph_CreateFromBaseImageParam(&param, 1, gone, &picture, nullptr, 1, 0, 0, 0); }},
      {"a reused Graph of another size",
       [&] { return Graphics_Graph_CreateFromBaseImageParam(&param, 1, graph, &smallAlpha, nullptr, 1, 0, 0, 0); }},
      {"reused cells of which one is gone",
       [&] {
         int32_t reused[2] = {graph, gone};
         GRAPH_LOAD_REQUEST request = {};
         request.Param = param;
         request.Reuse = 1;
         request.Image = &picture;
         request.CellCount = 2;
         request.Columns = 2;
         request.Rows = 1;
         request.CellWidth = 4;
         request.CellHeight = 8;
         request.Handles = reused;
         return Graphics_Graph_RunDivLoadRequest(&request, 0, 0);
       }},
      {"five cells in two by two",
       [&] {
         return CreateDivGraphFromGraphImage(&param, 0, source, &picture, nullptr, 5, 2, 2, 0, 4, 4.0f, 4, 4.0f, 0,
                                             0.0f, 0, 0.0f, cells, 1, 0, 0);
       }},
      {"cells without a width",
       [&] {
         return CreateDivGraphFromGraphImage(&param, 0, source, &picture, nullptr, 2, 2, 1, 0, 0, 0.0f, 4, 4.0f, 0,
                                             0.0f, 0, 0.0f, cells, 1, 0, 0);
       }},
      {"reused cells with an alpha picture of another size",
       [&] {
         return CreateDivGraphFromGraphImage(&param, 1, -1, &picture, &smallAlpha, 4, 2, 2, 0, 4, 4.0f, 4, 4.0f, 0,
                                             0.0f, 0, 0.0f, cells, 1, 0, 0);
       }},
      {"a division of no memory image",
       [&] { return CreateDivGraphFromMemoryImage(nullptr, int(png.size()), 4, 2, 2, 4, 4, cells, 1, 0, nullptr, 0); }},
      {"a restore source for a Graph that is gone",
       [&] {
         return Graphics_Graph_SetRestoreSource(0, gone, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0,
                                                &picture, nullptr, 0, nullptr, 0, -1, 0);
       }},
      {"a restore source shared from a Graph that is gone",
       [&] {
         return Graphics_Graph_SetRestoreSource(0, graph, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0,
                                                nullptr, nullptr, 0, nullptr, 0, gone, 0);
       }},
  };
  Log_AddUtf16(u"-- load requests refused --\n");  // the log file exists from here on
  for (const CASE &c : cases) {
    int result = 0;
    EXPECT_EQ("", testlog::Added([&] { result = c.Call(); })) << c.What;
    EXPECT_EQ(-1, result) << c.What;
  }
  EXPECT_EQ(before, GraphCount());
  EXPECT_NE(nullptr, Graphics_Graph_GetData(graph, 0)->RestoreSource) << "the refused restore source kept the old one";

  const std::string tooLarge = testlog::Utf8(
      u"グラフィックの分割に失敗しました。分割後の総サイズが分割元の画像よりも大きい指定になってしまっています。"
      u" in CreateDivGraphFromGraphImage");
  for (int reuse : {0, 1}) {
    int32_t three[3];
    for (int32_t &cell : three) cell = reuse ? graph : Handle_Create(HANDLE_TYPE_GRAPH, 0, -1);
    int result = 0;
    const std::string added = testlog::Added([&] {
      result = CreateDivGraphFromGraphImage(&param, reuse, source, &picture, nullptr, 3, 3, 1, 0, 4, 4.0f, 4, 4.0f, 0,
                                            0.0f, 0, 0.0f, three, 1, 0, 0);
    });
    EXPECT_EQ(-1, result) << "reuse " << reuse;
    EXPECT_NE(std::string::npos, added.find(tooLarge)) << "reuse " << reuse << ": " << added;
    if (!reuse) {
      for (int32_t cell : three) Handle_Delete(cell);
    }
  }
  Handle_Delete(source);
  FreeBaseImage(&picture);
  FreeBaseImage(&smallAlpha);
}

TEST_F(GraphicsLoadTest, AsynchronousDivisionFinishesOnFirstUse) {
  const std::vector<uint8_t> png = Png(96, 32);
  StartLoader();
  int32_t cells[6];
  ASSERT_EQ(0, CreateDivGraphFromMemoryImage(png.data(), int(png.size()), 6, 3, 2, 32, 16, cells, 1, 0, nullptr, 0));
  for (int i = 0; i < 6; ++i) ExpectPicture(cells[i], 32, 16, 32 * (i % 3), 16 * (i / 3));
  // A division that does not fit fails in its job and deletes its cells.
  int32_t late[4];
  ASSERT_EQ(0, CreateDivGraphFromMemoryImage(png.data(), int(png.size()), 4, 4, 1, 32, 32, late, 1, 0, nullptr, 0));
  for (int32_t cell : late) EXPECT_EQ(-1, GetGraphDimensions(cell, nullptr, nullptr));
  for (DWORD start = GetTickCount(); GetASyncLoadJobCount() > 0 && GetTickCount() - start < 10000;) Sleep(1);
  for (int32_t cell : late) EXPECT_EQ(0, Graphics_Graph_IsValid(cell));
}

// ---- Restore after device loss ------------------------------------------------------------------

TEST_F(GraphicsLoadTest, RestoreRefillsEveryGraphFromItsSource) {
  WriteFile("restore_file.png", Png(20, 12));
  const std::vector<uint8_t> png = Png(20, 12);
  GRAPH_LOAD_PARAM param;
  InitGraphLoadParam(&param);
  const int fromFile = LoadGraphFile("restore_file.png", 0);
  const int fromMemory =
      Graphics_Graph_CreateFromMemoryImageParam(&param, 0, -1, png.data(), int(png.size()), nullptr, 0, 1, 0, 0);
  BASEIMAGE image;
  ASSERT_EQ(0, CreateARGB8BaseImage(20, 12, &image));
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x)
      reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + y * image.pitch)[x] = Colour(x, y);
  const int fromImage = Graphics_Graph_CreateFromBaseImageParam(&param, 0, -1, &image, nullptr, 1, 0, 0, 0);
  const int noSource = CreateGraphFromBaseImages(&image, nullptr, 1, 0);
  FreeBaseImage(&image);  // the restore source holds its own copy
  int32_t cells[4];
  ASSERT_EQ(0, CreateDivGraphFromMemoryImage(png.data(), int(png.size()), 4, 2, 2, 10, 6, cells, 1, 1, nullptr, 0));
  const int part = CreatePartialGraph(5, 3, 8, 6, fromFile);
  for (int graph : {fromFile, fromMemory, fromImage, noSource, part}) ASSERT_GE(graph, 0);

  for (int graph : {fromFile, fromMemory, fromImage, noSource, cells[0]}) ClearPicture(graph);
  EXPECT_EQ(1, HasGraphRestoreCallback());
  ASSERT_EQ(0, RunGraphicsRestoreCallbacks());
  ExpectPicture(fromFile, 20, 12, 0, 0);
  ExpectPicture(fromMemory, 20, 12, 0, 0);
  ExpectPicture(fromImage, 20, 12, 0, 0);
  ExpectPicture(part, 8, 6, 5, 3);
  for (int i = 0; i < 4; ++i) ExpectPicture(cells[i], 10, 6, 10 * (i % 2), 6 * (i / 2), true);
  EXPECT_EQ(0x123456u, Soft(noSource, 0, 0) & 0xFFFFFF) << "a graph without a restore source is left alone";
}

// Graphs cut from one file, and graphs loaded one after another from it, read it once on restore.
TEST_F(GraphicsLoadTest, RestoreReadsOneFileOnce) {
  WriteFile("restore_once.png", Png(40, 10));
  GRAPH_LOAD_REQUEST request{};
  InitGraphLoadParam(&request.Param);
  request.Param.Image.fileAccess.Open = CountingOpen;
  request.Graph = request.SourceGraph = -1;
  request.FileName = L"restore_once.png";
  int32_t cells[4];
  request.CellCount = 4, request.Columns = 4, request.Rows = 1;
  request.CellWidth = 10, request.CellHeight = 10, request.CellWidthF = 10.0f, request.CellHeightF = 10.0f;
  request.Handles = cells;
  ASSERT_EQ(0, Graphics_Graph_RunDivLoadRequest(&request, 0, 0));
  request.Handles = nullptr;
  const int whole1 = Graphics_Graph_RunLoadRequest(&request, 0, 0);
  const int whole2 = Graphics_Graph_RunLoadRequest(&request, 0, 0);
  ASSERT_GE(whole1, 0);
  ASSERT_GE(whole2, 0);
  for (int graph : {cells[0], whole1, whole2}) ClearPicture(graph);
  CountedName = L"restore_once.png";
  OpenCount = 0;
  Graphics_Graph_RestoreAll();
  EXPECT_EQ(1, OpenCount);
  for (int i = 0; i < 4; ++i) ExpectPicture(cells[i], 10, 10, 10 * i, 0);
  ExpectPicture(whole2, 40, 10, 0, 0);
}

// A file that has gone when the restore runs leaves that graph as it is and the others restored.
TEST_F(GraphicsLoadTest, RestoreGoesOnAfterAFileHasGone) {
  WriteFile("restore_gone.png", Png(8, 8));
  WriteFile("restore_kept.png", Png(8, 8));
  const int gone = LoadGraphFile("restore_gone.png", 0);
  const int kept = LoadGraphFile("restore_kept.png", 0);
  ASSERT_TRUE(gone >= 0 && kept >= 0);
  ClearPicture(gone);
  ClearPicture(kept);
  std::remove("restore_gone.png");
  Graphics_Graph_RestoreAll();
  EXPECT_EQ(0x123456u, Soft(gone, 0, 0) & 0xFFFFFF);
  ExpectPicture(kept, 8, 8, 0, 0);
}

// A picture from memory that no longer loads is logged without a line break of its own: the restore's
// closing line follows on the same line, as the library's log has always read.
TEST_F(GraphicsLoadTest, AMemoryPictureThatNoLongerLoadsIsLoggedBeforeTheClosingLine) {
  const std::vector<uint8_t> png = Png(4, 4);
  GRAPH_LOAD_PARAM param;
  InitGraphLoadParam(&param);
  const int graph =
      Graphics_Graph_CreateFromMemoryImageParam(&param, 0, -1, png.data(), int(png.size()), nullptr, 0, 1, 0, 0);
  ASSERT_GE(graph, 0);
  GRAPH_RESTORE_SOURCE *source = Graphics_Graph_GetData(graph, 0)->RestoreSource;
  ASSERT_NE(nullptr, source);
  ASSERT_NE(nullptr, source->Memory);
  std::memset(source->Memory, 0, size_t(source->MemorySize));  // no loader takes these bytes
  ClearPicture(graph);
  Log_AddUtf16(u"-- restore of a damaged memory picture --\n");
  const std::string before = testlog::ReadLog();
  Graphics_Graph_RestoreAll();
  const std::string log = testlog::ReadLog().substr(before.size());
  EXPECT_NE(std::string::npos,
            log.find(testlog::Utf8(u"メモリからの画像データのローができませんでしたグラフィックの復帰が完了しました")))
      << log;
  EXPECT_EQ(0x123456u, Soft(graph, 0, 0) & 0xFFFFFF) << "the graph keeps what it had";
}

TEST_F(GraphicsLoadTest, FlaggedGraphsGoWithTheDevice) {
  const int kept =
      CheckFlaggedGraphsGoWithTheDevice(Png(4, 4), [] { EXPECT_EQ(0, Graphics_Graph_DeleteDeviceLostGraphs()); });
  ExpectPicture(kept, 4, 4, 0, 0);
  Handle_Delete(kept);
}

// ---- DIB sections -------------------------------------------------------------------------------

// A 24-bit top-down DIB section filled from the test picture; null on failure.
HBITMAP MakeSection(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void *bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (section == nullptr) return nullptr;
  const int stride = (width * 3 + 3) / 4 * 4;
  for (int y = 0; y < height; ++y) {
    uint8_t *row = static_cast<uint8_t *>(bits) + int64_t(y) * stride;
    for (int x = 0; x < width; ++x) {
      const uint32_t c = Colour(x, y);
      row[3 * x] = uint8_t(c), row[3 * x + 1] = uint8_t(c >> 8), row[3 * x + 2] = uint8_t(c >> 16);
    }
  }
  return section;
}

TEST_F(GraphicsLoadTest, DIBSectionsCopyIntoGraphsAndRestore) {
  PIXELFORMAT rgb{};
  SetupPixelFormatRGB8(&rgb);
  PIXELFORMAT xrgb{};
  SetupPixelFormatXRGB8(&xrgb);
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamFromSettings(&param);
  HBITMAP section = MakeSection(7, 5);
  ASSERT_NE(nullptr, section);
  const int graph = CreateEmptyGraphWithParam(&param, 7, 5, 0, 0, 0, 0, 0);
  ASSERT_EQ(0, CopyBmpOrBaseImageToGraph(&rgb, section, nullptr, 1, nullptr, nullptr, 0, 0, graph));
  ExpectPicture(graph, 7, 5, 0, 0);
  EXPECT_EQ(-1, CopyBmpOrBaseImageToGraph(&xrgb, section, nullptr, 1, nullptr, nullptr, 0, 0, graph))
      << "a format of another depth would read past the rows";
  DeleteObject(section);
  // The restore source keeps a copy of the section's pixels.
  ClearPicture(graph);
  Graphics_Graph_RestoreAll();
  ExpectPicture(graph, 7, 5, 0, 0);
  EXPECT_EQ(-1, CopyBmpOrBaseImageToGraph(&rgb, nullptr, nullptr, 1, nullptr, nullptr, 0, 0, -1));
}

// ---- The restore's transfers on a hardware back end ---------------------------------------------

struct CAPTURED_TRANSFER {
  int Graph;
  RECT_I32 Source;
  int DestX, DestY, Whole;
  uint32_t FirstPixel;  // the image's pixel at the source rectangle's top-left, as 32-bit memory
};
std::vector<CAPTURED_TRANSFER> Transfers;

int CaptureTransfer(const RECT_I32 *source, int destX, int destY, int graph, const BASEIMAGE *image, const BASEIMAGE *,
                    int, int, int whole, int) {
  uint32_t first = 0;
  if (image->format.blockFormat == 0 && image->format.bytesPerPixel == 4)
    first = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(image->pixels) +
                                               int64_t(source->top) * image->pitch)[source->left];
  Transfers.push_back({graph, *source, destX, destY, whole, first});
  return 0;
}

class GraphicsLoadHardwareTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    StartUp(true);
    RecorderTables[2].BltImageToGraph = CaptureTransfer;
    Transfers.clear();
  }
};

TEST_F(GraphicsLoadHardwareTest, RestoreSendsEachGraphItsRectangleAgain) {
  const std::vector<uint8_t> png = Png(24, 16, 4);
  GRAPH_LOAD_PARAM param;
  InitGraphLoadParam(&param);
  const int whole =
      Graphics_Graph_CreateFromMemoryImageParam(&param, 0, -1, png.data(), int(png.size()), nullptr, 0, 1, 0, 0);
  ASSERT_GE(whole, 0);
  const int part = CreatePartialGraph(8, 4, 8, 8, whole);
  ASSERT_EQ(1u, Transfers.size());
  const std::vector<CAPTURED_TRANSFER> loaded = Transfers;
  Transfers.clear();
  Graphics_Graph_RestoreAll();
  ASSERT_EQ(2u, Transfers.size());
  EXPECT_EQ(whole, Transfers[0].Graph);
  EXPECT_EQ(loaded[0].Source.right, Transfers[0].Source.right);
  EXPECT_EQ(loaded[0].FirstPixel, Transfers[0].FirstPixel);
  EXPECT_EQ(Colour(0, 0), Transfers[0].FirstPixel);
  EXPECT_EQ(part, Transfers[1].Graph);
  EXPECT_EQ(8, Transfers[1].Source.left);
  EXPECT_EQ(4, Transfers[1].Source.top);
  EXPECT_EQ(Colour(8, 4), Transfers[1].FirstPixel);
}

// A block-compressed picture is sent whole, once, whatever number of cells share it.
TEST_F(GraphicsLoadHardwareTest, BlockCompressedPictureIsRestoredOnce) {
  BASEIMAGE dxt{};
  SetupPixelFormatARGB8(&dxt.format);
  dxt.format.blockFormat = PIXELFORMAT_BLOCK_DXT1;
  dxt.format.bitDepth = 4;
  dxt.width = 16, dxt.height = 8, dxt.pitch = 4 * 8;  // four 8-byte blocks a row of blocks
  std::vector<uint8_t> blocks(size_t(dxt.pitch) * 2, 0x5A);
  dxt.pixels = blocks.data();
  GRAPH_LOAD_REQUEST request{};
  InitGraphLoadParam(&request.Param);
  request.Graph = request.SourceGraph = -1;
  request.Image = &dxt;
  int32_t cells[4];
  request.CellCount = 4, request.Columns = 2, request.Rows = 2;
  request.CellWidth = 8, request.CellHeight = 4, request.CellWidthF = 8.0f, request.CellHeightF = 4.0f;
  request.Handles = cells;
  ASSERT_EQ(0, Graphics_Graph_RunDivLoadRequest(&request, 0, 0));
  const GRAPH_ORIG_DATA *orig = Graphics_Graph_GetData(cells[0], 0)->Orig;
  ASSERT_EQ(12, orig->FormatIndex);
  Transfers.clear();
  Graphics_Graph_RestoreAll();
  ASSERT_EQ(1u, Transfers.size());
  EXPECT_EQ(1, Transfers[0].Whole);
  EXPECT_EQ(16, Transfers[0].Source.right);
  EXPECT_EQ(8, Transfers[0].Source.bottom);
}

}  // namespace
