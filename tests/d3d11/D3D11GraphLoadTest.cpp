// Images loaded into Graphs on the Direct3D 11 device: a PNG file (written by stb_image_write) lands in
// the Graph's texture and on the screen when drawn; after the device is lost and made again, the
// default reloader puts the same pixels back into the new textures, read back from the device (a
// restore function that does nothing leaves them lost); a divided load gives each cell its part of
// the picture; an asynchronous load makes its textures through the main thread, and so do models
// loaded in the background (each texture holds its own picture, and the main thread's transfer memory
// is left alone); Graphs flagged for it go with the device.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "D3D11TestSupport.h"
#include "FlaggedGraphs.h"
#include "LoaderThreads.h"
#include "QnASyncLoad.h"
#include "QnBase.h"
#include "QnChar.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsLoad.h"
#include "QnGraphics.h"
#include "QnGraphicsWin.h"
#include "QnHandle.h"
#include "QnModel.h"
#include "QnSystemWin.h"
#include "UqMv1Builder.h"
#define STB_IMAGE_WRITE_IMPLEMENTATION  // the writer of this suite
#include "TestPicture.h"

using namespace d3d11test;

namespace {

constexpr int kW = kScreenWidth, kH = kScreenHeight;

Rgba Colour(int x, int y) {
  const uint32_t c = uqtest::PictureColour(x, y);
  return Rgba{int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF), int(c >> 24)};
}

// An opaque RGBA PNG of the test picture.
std::vector<uint8_t> Png(int width, int height) { return uqtest::PicturePng(width, height, 4); }

using uqtest::WriteFile;

int DoNotRestore() { return 0; }

class GraphLoadD3D11 : public testing::Test {
 protected:
  void SetUp() override {
    StopBackEnd();
    const GRAPHICS_D3D11_HOST host = TestHost(false);
    ASSERT_EQ(Graphics_D3D11_SetHost(&host), 0);
    Graphics_Screen_SetMainScreenSize(kW, kH);
    g_GraphicsSystem.Screen.ColorBits = 32;
    g_GraphicsSystem.NoVSyncWait = 1;
    // A lost device keeps the graphs and runs the restore callbacks.
    g_GraphicsSystem.KeepResourcesOnModeChange = 1;
    ASSERT_EQ(Graphics_StartUp(), 0);
    SetGraphRestoreCallback(nullptr);
    ASSERT_EQ(FlipScreen(), 0);
    Clear();
  }
  void TearDown() override {
    testloader::Stop();
    Graphics_ShutDown();
    Graphics_D3D11_SetHost(nullptr);
    g_GraphicsSystem.KeepResourcesOnModeChange = 0;
    g_GraphicsSystem.BackgroundColorSet = 0;
  }

  void Clear() {
    Graphics_SetBackgroundColor(0, 0, 0, 255);
    ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  }

  // The device lost and made again, then a frame presented as a program's loop goes on.
  void LoseDevice() {
    ASSERT_EQ(0, RebuildGraphicsDevice());
    ASSERT_EQ(3, Graphics_D3D11_GetDirect3DVersion());
    ASSERT_EQ(FlipScreen(), 0);
  }

  static std::vector<Rgba> Texture(int graph, int *width, int *height) {
    const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
    if (record == nullptr || record->Orig == nullptr) return {};
    return ReadTexture(Graphics_D3D11_TileObjects(&record->Orig->Tiles[0])->Texture, width, height);
  }

  // Pixels of the graph's texture over its picture that differ from the picture at (ox, oy).
  static int TextureMismatches(int graph, int width, int height, int ox = 0, int oy = 0) {
    int w = 0, h = 0;
    const std::vector<Rgba> texels = Texture(graph, &w, &h);
    if (w < width || h < height) return width * height;
    const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
    int bad = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        bad += !Near(texels[size_t(record->OrigY + y) * w + record->OrigX + x], Colour(ox + x, oy + y), 0);
    return bad;
  }

  // The same for a Graph with mip maps, whose top level the library's own lock reads.
  static int LevelZeroMismatches(int graph, int width, int height, int ox) {
    BASEIMAGE image;
    const RECT_I32 rect = {0, 0, width, height};
    if (Graphics_Screen_LockDrawScreen(&rect, &image, graph, 0, 0, 0, 0) != 0) return width * height;
    const PIXELFORMAT &f = image.format;
    int bad = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint32_t raw = 0;
        std::memcpy(&raw, static_cast<const uint8_t *>(image.pixels) + size_t(y) * image.pitch + size_t(x) * 4, 4);
        const Rgba got = {int((raw & f.redMask) >> f.redShift), int((raw & f.greenMask) >> f.greenShift),
                          int((raw & f.blueMask) >> f.blueShift), 255};
        const Rgba want = Colour(ox + x, y);
        bad += !Near(got, Rgba{want.r, want.g, want.b, 255}, 0);
      }
    Graphics_Screen_UnlockDrawScreen();
    return bad;
  }

  // Draws the graph at (x, y) and counts the screen pixels that differ from the picture at (ox, oy).
  static int ScreenMismatches(int graph, int x0, int y0, int width, int height, int ox = 0, int oy = 0) {
    EXPECT_EQ(DrawGraphAt(x0, y0, graph, 0), 0);
    FlushPendingDraws();
    int w = 0, h = 0;
    const std::vector<Rgba> screen = ReadTexture(g_GraphicsD3D11StateCache.RenderTargetTexture[0], &w, &h);
    if (w != kW || h != kH) return width * height;
    int bad = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const Rgba got = screen[size_t(y0 + y) * kW + x0 + x];
        if (!Near(got, Colour(ox + x, oy + y), 1) && ++bad <= 3)
          ADD_FAILURE() << "screen " << x0 + x << "," << y0 + y << ": " << got.r << "," << got.g << "," << got.b;
      }
    return bad;
  }
};

TEST_F(GraphLoadD3D11, PngGraphSurvivesADeviceLoss) {
  WriteFile("d3d11_load.png", Png(37, 23));
  const int graph = LoadGraphFile("d3d11_load.png", 0);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(0, TextureMismatches(graph, 37, 23));
  EXPECT_EQ(0, ScreenMismatches(graph, 11, 7, 37, 23));

  // Without the reloader the new device's texture does not hold the picture.
  SetGraphRestoreCallback(DoNotRestore);
  LoseDevice();
  EXPECT_GT(TextureMismatches(graph, 37, 23), 37 * 23 / 2) << "the texture was made again empty";

  SetGraphRestoreCallback(nullptr);
  LoseDevice();
  EXPECT_EQ(0, TextureMismatches(graph, 37, 23));
  Handle_Delete(graph);
}

TEST_F(GraphLoadD3D11, DividedLoadGivesEachCellItsPixels) {
  const std::vector<uint8_t> png = Png(64, 24);
  int32_t cells[8];
  ASSERT_EQ(0, CreateDivGraphFromMemoryImage(png.data(), int(png.size()), 8, 4, 2, 16, 12, cells, 1, 0, nullptr, 0));
  for (int i = 0; i < 8; ++i) {
    const int ox = 16 * (i % 4), oy = 12 * (i / 4);
    EXPECT_EQ(0, TextureMismatches(cells[i], 16, 12, ox, oy)) << "cell " << i;
    EXPECT_EQ(0, ScreenMismatches(cells[i], 10 + 20 * i, 30, 16, 12, ox, oy)) << "cell " << i;
  }
  LoseDevice();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(0, TextureMismatches(cells[i], 16, 12, 16 * (i % 4), 12 * (i / 4))) << "cell " << i << " restored";
  }
  for (int32_t cell : cells) Handle_Delete(cell);
}

TEST_F(GraphLoadD3D11, AsynchronousLoadMakesItsTexturesThroughTheMainThread) {
  WriteFile("d3d11_async.png", Png(29, 17));
  ASSERT_TRUE(testloader::Start(4));
  std::vector<int> graphs;
  for (int i = 0; i < 6; ++i) graphs.push_back(LoadGraphFile("d3d11_async.png", 0));
  EnableASyncLoad(0);
  for (int graph : graphs) {
    ASSERT_GE(graph, 0);
    EXPECT_EQ(0, TextureMismatches(graph, 29, 17));
  }
  EXPECT_EQ(0, ScreenMismatches(graphs.back(), 100, 100, 29, 17));
  for (int graph : graphs) Handle_Delete(graph);
}

// Models loaded in the background each with its own picture as texture: every texture holds its
// model's picture, and the main thread's transfer memory, which a worker must never write (the main
// thread fills it for its own uploads, and two workers would fill it at once), keeps its marks.
TEST_F(GraphLoadD3D11, BackgroundModelLoadsMakeTheirTexturesThroughTheMainThread) {
  constexpr int kModels = 6, kTexW = 32, kTexH = 16, kOffset = 40;
  Char_SetupDefaultFormats();
  Base_InitSinTable();
  ASSERT_EQ(0, MV1InitializeModule());
  std::vector<std::string> files;
  for (int i = 0; i < kModels; ++i) {
    const std::string name = "d3d11_model" + std::to_string(i);
    WriteFile(name + ".png", uqtest::PicturePng(kTexW, kTexH, 4, kOffset * i));
    UqMv1::Builder b;
    const int root = b.AddFrame("root");
    const int material = b.AddMaterial("m", UqMv1::Rgbaf{1, 1, 1, 1}, b.AddTexture("t", name + ".png"));
    std::vector<UqMv1::BuildVertex> v(4);
    for (int k = 0; k < 4; ++k) {
      v[size_t(k)].position = {(k & 1) ? 10.0f : -10.0f, 0, (k & 2) ? 10.0f : -10.0f};
      v[size_t(k)].normal = {0, 1, 0};
      v[size_t(k)].u = (k & 1) ? 1.0f : 0.0f;
      v[size_t(k)].v = (k & 2) ? 0.0f : 1.0f;
    }
    b.AddMesh(root, material, v, {0, 2, 1, 1, 2, 3});
    const std::vector<uint8_t> bytes = UqMv1::Write(b.Finish());
    WriteFile(name + ".mv1", bytes);
    files.push_back(name);
  }
  constexpr int64_t kMarkedBytes = 1 << 16;
  ASSERT_EQ(0, Graphics_D3D11_Texture_SetupCommonBuffer(kMarkedBytes));
  uint8_t *transfer = g_GraphicsD3D11.TransferBuffer;
  std::memset(transfer, 0xA5, size_t(kMarkedBytes));

  ASSERT_TRUE(testloader::Start(4));
  std::vector<int> models;
  for (const std::string &name : files) models.push_back(MV1LoadModelFile((name + ".mv1").c_str()));
  EnableASyncLoad(0);
  for (int i = 0; i < kModels; ++i) {
    ASSERT_GE(models[size_t(i)], 0);
    const MV1_INST_MODEL *model = MV1_GetModel(models[size_t(i)]);
    ASSERT_NE(model, nullptr) << "model " << i;
    ASSERT_EQ(model->Base->TextureCount, 1);
    const int graph = model->Base->Textures[0].GraphHandle;
    ASSERT_GT(graph, 0) << "model " << i;
    EXPECT_EQ(0, LevelZeroMismatches(graph, kTexW, kTexH, kOffset * i)) << "model " << i << " shows another picture";
  }
  EXPECT_EQ(g_GraphicsD3D11.TransferBuffer, transfer) << "the main thread's transfer memory was replaced";
  int written = 0;
  for (int64_t i = 0; i < kMarkedBytes && g_GraphicsD3D11.TransferBuffer == transfer; ++i) written += transfer[i] != 0xA5;
  EXPECT_EQ(0, written) << "a background load wrote into the main thread's transfer memory";
  for (int model : models) MV1DestroyModel(model);
  MV1ShutdownModule();
  for (const std::string &name : files) {
    std::remove((name + ".png").c_str());
    std::remove((name + ".mv1").c_str());
  }
}

TEST_F(GraphLoadD3D11, FlaggedGraphsGoWithTheDevice) {
  const int kept = CheckFlaggedGraphsGoWithTheDevice(Png(8, 8), [this] { LoseDevice(); });
  EXPECT_EQ(0, TextureMismatches(kept, 8, 8)) << "the kept graph was restored";
  Handle_Delete(kept);
}

}  // namespace
