// Graph textures and image transfer on the Direct3D 11 back end: the edge texels of partly used
// tiles, mip levels halved from level 0, the conversion answers for block-compressed images, pixel
// reads with failure apart from the colour (also of a float target), fills and copies of drawable
// Graphs (a screen copy into a part of one at the part's place), a transfer with too small an alpha
// image, the draw-screen lock, the target-has-alpha flag, a texture released while its vertices are
// still batched, and the colour-to-maximum-brightness rule.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "D3D11FrontEnd.h"
#include "QnBaseImage.h"
#include "QnColorCode.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsTarget.h"
#include "QnHandle.h"

using namespace d3d11test;

namespace {

using D3D11Texture = SharedFrontEnd;

// The pixels of one mip level of a texture, read back through the library's own mapping, as
// 0xAABBGGRR values of an R8G8B8A8 texture.
std::vector<uint32_t> ReadLevel(ID3D11Texture2D *texture, int level, int *width, int *height) {
  BASEIMAGE image;
  ID3D11Texture2D *staging = nullptr;
  std::vector<uint32_t> pixels;
  if (Graphics_D3D11_MapTextureForRead(texture, 0, level, nullptr, &image, &staging) < 0) return pixels;
  for (int y = 0; y < image.height; ++y) {
    const uint32_t *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(image.pixels) + int64_t(y) * image.pitch);
    pixels.insert(pixels.end(), row, row + image.width);
  }
  *width = image.width;
  *height = image.height;
  Wrap_ID3D11DeviceContext_Unmap(staging, 0);
  Wrap_ID3D11Texture2D_Release(staging);
  return pixels;
}

ID3D11Texture2D *TextureOf(int graph) {
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  return record != nullptr ? Graphics_D3D11_TileObjects(record->DrawTiles[0].Tile)->Texture : nullptr;
}

// ---- Textures ------------------------------------------------------------------------------------

// A 100 x 60 picture in a 128 x 64 texture: column 100 repeats column 99, row 60 repeats row 59 and
// the corner (100, 60) takes (99, 59), so filtering never reaches unwritten texels.
TEST_F(D3D11Texture, UploadsCopyTheEdgeTexels) {
  g_GraphicsSystem.Caps.NonPow2 = 0;  // power-of-two textures, so the tile is larger than the picture
  auto texel = [](int x, int y) -> uint32_t { return 0xFF000000u | uint32_t(x * 2) << 16 | uint32_t(y * 4) << 8 | uint32_t((x + y) & 0xFF); };
  const int graph = MakeGraph(100, 60, texel, false);
  g_GraphicsSystem.Caps.NonPow2 = 1;
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->Orig->TileCount, 1);
  const ORIG_TEXTURE_TILE &tile = record->Orig->Tiles[0];
  ASSERT_EQ(tile.TextureWidth, 128);
  ASSERT_EQ(tile.TextureHeight, 64);
  int w = 0, h = 0;
  const std::vector<Rgba> texture = ReadTexture(Graphics_D3D11_TileObjects(&tile)->Texture, &w, &h);
  ASSERT_EQ(w, 128);
  auto at = [&](int x, int y) { return texture[size_t(y) * w + x]; };
  for (int y = 0; y < 60; y += 7) {
    EXPECT_TRUE(Near(at(37, y), Unpack(texel(37, y)), 0)) << y;
    EXPECT_TRUE(Near(at(100, y), Unpack(texel(99, y)), 0)) << y;
  }
  for (int x = 0; x < 100; x += 9) EXPECT_TRUE(Near(at(x, 60), Unpack(texel(x, 59)), 0)) << x;
  EXPECT_TRUE(Near(at(100, 60), Unpack(texel(99, 59)), 0));
}

// Reading one pixel reports failure apart from the colour: opaque white is a colour, not -1.
TEST_F(D3D11Texture, PixelReadsKeepWhiteApartFromFailure) {
  ASSERT_EQ(Draw2DRectFilled(5, 5, 6, 6, MakeColorCode(255, 255, 255)), 0);
  ASSERT_EQ(Draw2DRectFilled(7, 5, 8, 6, MakeColorCode(10, 20, 30)), 0);
  uint32_t colour = 0;
  ASSERT_EQ(Graphics_Screen_ReadPixel(5, 5, &colour), 0);
  EXPECT_EQ(colour, 0xFFFFFFFFu);
  ASSERT_EQ(Graphics_Screen_ReadPixel(7, 5, &colour), 0);
  EXPECT_EQ(colour, 0xFF0A141Eu);
  colour = 0x12345678;
  EXPECT_EQ(Graphics_Screen_ReadPixel(kScreenWidth, 5, &colour), -1);
  EXPECT_EQ(colour, 0x12345678u);
  EXPECT_EQ(g_GraphicsSystem.ScreenLocked, 0);
}

// Mip levels of a 100 x 100 picture: each level is the truncated average of two by two pixels of the
// level above, computed here from the picture.
TEST_F(D3D11Texture, MipLevelsAreHalvedFromLevelZero) {
  auto texel = [](int x, int y) -> uint32_t { return 0xFF000000u | uint32_t((x * 7 + y) & 0xFF) << 16 | uint32_t(x * 2) << 8 | uint32_t(y * 2); };
  BASEIMAGE image;
  ASSERT_EQ(CreateXRGB8BaseImage(100, 100, &image), 0);
  for (int y = 0; y < 100; ++y) {
    uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch);
    for (int x = 0; x < 100; ++x) row[x] = texel(x, y);
  }
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamFromSettings(&param);
  param.MipLevels = -1;
  param.ColorBitDepth = 32;
  const int graph = CreateEmptyGraphWithParam(&param, 100, 100, 0, 0, 0, 0, 0);
  ASSERT_GE(graph, 0);
  graphs.push_back(graph);
  ASSERT_EQ(Graphics_Graph_FillFromImageAt(&image, nullptr, 0, 0, graph, 0, 0), 0);
  FreeBaseImage(&image);
  ASSERT_EQ(Graphics_Graph_GetData(graph, 0)->Orig->MipCount, 7);
  // Level 0 as R8G8B8A8 (red in the low byte), then each level from the one before.
  std::vector<uint32_t> expected(100 * 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const uint32_t c = texel(x, y);
      expected[size_t(y * 100 + x)] = (c & 0xFF00FF00u) | (c >> 16 & 0xFF) | (c & 0xFF) << 16;
    }
  int size = 100;
  for (int level = 1; level <= 2; ++level) {
    const int half = size / 2;
    std::vector<uint32_t> next(size_t(half * half));
    for (int y = 0; y < half; ++y)
      for (int x = 0; x < half; ++x) {
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          uint32_t sum = 0;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) sum += expected[size_t((2 * y + dy) * size + 2 * x + dx)] >> shift & 0xFF;
          out |= (sum / 4) << shift;
        }
        next[size_t(y * half + x)] = out;
      }
    expected = next;
    size = half;
    int w = 0, h = 0;
    const std::vector<uint32_t> got = ReadLevel(TextureOf(graph), level, &w, &h);
    ASSERT_EQ(w, size) << level;
    ASSERT_EQ(h, size) << level;
    int bad = 0;
    for (size_t i = 0; i < got.size(); ++i) bad += got[i] != expected[i];
    EXPECT_EQ(bad, 0) << "level " << level;
  }
}

TEST(D3D11TextureRules, MaximumBrightness) {
  struct CASE {
    int a, b, c;
    uint8_t ra, rb, rc;
  };
  for (const CASE &k : {CASE{0, 0, 0, 255, 255, 255}, CASE{100, 50, 0, 255, 127, 0}, CASE{10, 10, 10, 255, 255, 255},
                        CASE{0, 200, 100, 0, 255, 127}, CASE{300, 255, 0, 255, 255, 0}}) {
    uint8_t a = 1, b = 1, c = 1;
    ConvertRGBToMaxBrightness(k.a, k.b, k.c, &a, &b, &c);
    EXPECT_EQ((std::vector<int>{k.ra, k.rb, k.rc}), (std::vector<int>{a, b, c})) << k.a << "," << k.b << "," << k.c;
  }
}

// Which block-compressed images are decompressed before a transfer: those the texture's format does
// not take as they are, DXT2 and DXT4 always, every code for a software picture.
TEST_F(D3D11Texture, BlockImagesConvertUnlessTheTextureTakesThem) {
  GRAPH_ORIG_DATA orig = {};
  orig.Desc.Hardware = 1;
  int image = -1, alpha = -1;
  struct CASE {
    int formatIndex, code;
    DXGI_FORMAT takes;
  };
  for (const CASE &c : {CASE{12, 1, DXGI_FORMAT_BC1_UNORM}, CASE{14, 3, DXGI_FORMAT_BC2_UNORM}, CASE{16, 5, DXGI_FORMAT_BC3_UNORM},
                        CASE{17, 6, DXGI_FORMAT_BC7_UNORM}, CASE{18, 7, DXGI_FORMAT_BC7_UNORM_SRGB}}) {
    orig.FormatIndex = c.formatIndex;
    ASSERT_EQ(Graphics_D3D11_PF_GetImageTransferConversion(&orig, c.code, &image, c.code, &alpha), 0);
    const int expected = g_GraphicsD3D11.TextureFormat[c.formatIndex] == c.takes ? 0 : 1;
    EXPECT_EQ(image, expected) << "code " << c.code;
    EXPECT_EQ(alpha, expected) << "code " << c.code;
  }
  orig.FormatIndex = 16;
  for (int code : {2, 4}) {
    Graphics_D3D11_PF_GetImageTransferConversion(&orig, code, &image, -1, &alpha);
    EXPECT_EQ(image, 1) << code;
    EXPECT_EQ(alpha, 0) << "no alpha image";
  }
  Graphics_D3D11_PF_GetImageTransferConversion(&orig, 0, &image, 8, &alpha);
  EXPECT_EQ(image + alpha, 0) << "plain codes never convert";
  orig.Desc.Hardware = 0;
  for (int code = 1; code <= 7; ++code) {
    Graphics_D3D11_PF_GetImageTransferConversion(&orig, code, &image, -1, &alpha);
    EXPECT_EQ(image, 1) << code;
  }
}

// A float target of two channels reads with its missing blue channel as 1.0; the lock is one at a
// time and its unlock may come twice.
TEST_F(D3D11Texture, FloatTargetsAndTheDrawScreenLock) {
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamDrawable(&param, 0, 0);
  param.DrawableFloat = 1;
  param.DrawableChannelCount = 2;
  param.ChannelBits = 16;
  const int graph = CreateEmptyGraphWithParam(&param, 16, 16, 0, 0, 0, 0, 0);
  ASSERT_GE(graph, 0);
  graphs.push_back(graph);
  ASSERT_EQ(g_GraphicsD3D11.TextureFormat[Graphics_Graph_GetData(graph, 0)->Orig->FormatIndex], DXGI_FORMAT_R16G16_FLOAT);
  ASSERT_EQ(SetDrawTargetGraph(graph), 0);
  ASSERT_EQ(FillRectGraph(graph, 0, 0, 16, 16, 255, 128, 0, 255), 0);
  uint32_t colour = 0;
  ASSERT_EQ(Graphics_Screen_ReadPixel(3, 3, &colour), 0);
  EXPECT_EQ(colour, 0xFFFF7FFFu) << "red 1.0, green 0.502 truncated, blue missing";
  BASEIMAGE image;
  const RECT_I32 rect = {0, 0, 4, 4};
  ASSERT_EQ(Graphics_Screen_LockDrawScreen(&rect, &image, -1, -1, -1, 0, 0), 0);
  EXPECT_EQ(Graphics_Screen_LockDrawScreen(&rect, &image, -1, -1, -1, 0, 0), -1);
  EXPECT_EQ(image.width, 4);
  EXPECT_EQ(image.format.channelCount, 2);
  EXPECT_EQ(Graphics_Screen_UnlockDrawScreen(), 0);
  EXPECT_EQ(Graphics_Screen_UnlockDrawScreen(), 0);
  EXPECT_EQ(g_GraphicsD3D11.LockStaging, nullptr);
  ASSERT_EQ(SetDrawTargetGraph(GRAPHICS_SCREEN_BACK), 0);
}

// A rectangle of a drawable Graph is drawn into it: its colour and alpha as given, whatever the
// caller's draw bright and blend mode, the rest of the Graph untouched; the caller's draw target,
// blend mode and draw bright come back.
TEST_F(D3D11Texture, APartOfADrawableGraphIsFilledByADraw) {
  const int graph = CreateDrawableGraph(32, 16, 1);
  ASSERT_GE(graph, 0);
  graphs.push_back(graph);
  ASSERT_EQ(FillRectGraph(graph, 0, 0, 32, 16, 0, 0, 255, 255), 0);
  const int target = GetDrawTargetGraph();
  ASSERT_EQ(SetDrawBrightRGB(100, 100, 100), 0);
  ASSERT_EQ(SetCurrentBlendMode(1, 200), 0);
  ASSERT_EQ(FillRectGraph(graph, 4, 2, 10, 6, 300, 128, 0, 96), 0);
  EXPECT_EQ(GetDrawTargetGraph(), target);
  int mode = 0, param = 0;
  GetCurrentBlendMode(&mode, &param);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(param, 200);
  const COLOR_RGBA8 bright = g_GraphicsSystem.DrawSettings.DrawBright;
  EXPECT_EQ(bright.r + bright.g + bright.b, 300);
  SetDrawBrightRGB(255, 255, 255);
  SetCurrentBlendMode(0, 0);
  FlushPendingDraws();
  int w = 0, h = 0;
  const std::vector<Rgba> texels = ReadGraphTexture(graph, &w, &h);
  ASSERT_GE(w, 32);
  ASSERT_GE(h, 16);
  const Rgba filled{255, 128, 0, 96}, before{0, 0, 255, 255};
  const struct {
    int x, y;
    Rgba expected;
  } cases[] = {{4, 2, filled}, {13, 7, filled}, {8, 5, filled}, {3, 2, before},
               {14, 7, before}, {13, 8, before}, {20, 12, before}, {0, 0, before}};
  for (const auto &c : cases) {
    const Rgba got = texels[size_t(c.y) * size_t(w) + size_t(c.x)];
    EXPECT_TRUE(Near(got, c.expected, 1)) << "(" << c.x << ", " << c.y << ") is " << Describe(got);
  }
}

// Drawing into a Graph with alpha as the only target: the flag goes up (and blend mode 0 blends with
// factors one and zero so the target keeps the drawn alpha); back on the screen it goes down.
TEST_F(D3D11Texture, TargetWithAlphaRaisesTheFlag) {
  const int graph = CreateDrawableGraph(32, 32, 1);
  ASSERT_GE(graph, 0);
  graphs.push_back(graph);
  g_GraphicsD3D11DrawState.ShaderSetupNeeded = 0;
  g_GraphicsSystem.SettingsChanged = 0;
  ASSERT_EQ(SetDrawTargetGraph(graph), 0);
  EXPECT_EQ(g_GraphicsSystem.DrawSettings.TargetHasAlpha, 1);
  EXPECT_EQ(g_GraphicsD3D11DrawState.ShaderSetupNeeded, 1);
  ASSERT_EQ(SetCurrentBlendMode(0, 0), 0);
  ASSERT_EQ(Draw2DRectFilled(2, 3, 10, 12, MakeColorCode(10, 200, 30)), 0);
  FlushPendingDraws();
  EXPECT_EQ(g_GraphicsD3D11StateCache.BlendMode, 14);
  ASSERT_EQ(SetDrawTargetGraph(GRAPHICS_SCREEN_BACK), 0);
  EXPECT_EQ(g_GraphicsSystem.DrawSettings.TargetHasAlpha, 0);
  g_GraphicsD3D11DrawState.ShaderSetupNeeded = 0;
  g_GraphicsSystem.SettingsChanged = 0;
  Graphics_Hardware_RefreshTargetAlphaFlag();
  EXPECT_EQ(g_GraphicsD3D11DrawState.ShaderSetupNeeded + g_GraphicsSystem.SettingsChanged, 0) << "nothing changed";
  int w = 0, h = 0;
  const std::vector<Rgba> pixels = ReadTexture(TextureOf(graph), &w, &h);
  ASSERT_EQ(w, 32);
  EXPECT_TRUE(Near(pixels[5 * 32 + 4], Rgba{10, 200, 30, 255}, 0));
  EXPECT_TRUE(Near(pixels[1 * 32 + 1], Rgba{0, 0, 0, 0}, 0)) << "a new target starts cleared";
}

// The dispatch layer's refresh over the slot lists (0 a slot never used, -1 a cleared one): the flag
// is 1 only for a live Graph with alpha alone in slot 0. A change marks the shaders and the settings
// for set-up again; a refresh that finds the value it holds marks nothing.
TEST_F(D3D11Texture, TheDispatchedRefreshSetsTheTargetAlphaFlagFromTheSlots) {
  const int withAlpha = CreateDrawableGraph(16, 16, 1), other = CreateDrawableGraph(16, 16, 1);
  const int opaque = CreateDrawableGraph(16, 16, 0), gone = CreateDrawableGraph(16, 16, 1);
  for (int graph : {withAlpha, other, opaque}) {
    ASSERT_GE(graph, 0);
    graphs.push_back(graph);
  }
  ASSERT_GE(gone, 0);
  ASSERT_EQ(DeleteAnyHandle(gone), 0);
  GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const GRAPHICS_DRAW_SETTINGS saved = s;
  const struct {
    const char *what;
    int target, slot, inSlot, expected;
  } cases[] = {
      {"a Graph with alpha alone", withAlpha, 1, 0, 1},
      {"slot 1 cleared beside it", withAlpha, 1, -1, 1},
      {"slot 7 cleared beside it", withAlpha, 7, -1, 1},
      {"a Graph in slot 1 too", withAlpha, 1, other, 0},
      {"a Graph in slot 7 too", withAlpha, 7, other, 0},
      {"an opaque Graph", opaque, 1, 0, 0},
      {"a deleted Graph", gone, 1, 0, 0},
      {"the back screen", GRAPHICS_SCREEN_BACK, 1, 0, 0},
      {"the front screen", GRAPHICS_SCREEN_FRONT, 1, 0, 0},
      {"screen -3", GRAPHICS_SCREEN_OTHER3, 1, 0, 0},
      {"screen -16", GRAPHICS_SCREEN_OTHER16, 1, 0, 0},
  };
  for (const auto &c : cases) {
    for (int slot = 1; slot < GRAPHICS_RENDER_TARGET_SLOTS; ++slot) s.DrawTargets[slot] = 0;
    s.DrawTargets[0] = c.target;
    s.DrawTargets[c.slot] = c.inSlot;
    for (int round = 0; round < 2; ++round) {
      s.TargetHasAlpha = round == 0 ? 1 - c.expected : c.expected;
      g_GraphicsD3D11DrawState.ShaderSetupNeeded = 0;
      g_GraphicsSystem.SettingsChanged = 0;
      EXPECT_EQ(Graphics_Hardware_RefreshTargetAlphaFlag(), 0) << c.what;
      EXPECT_EQ(s.TargetHasAlpha, c.expected) << c.what;
      const int marked = round == 0 ? 1 : 0;
      EXPECT_EQ(g_GraphicsD3D11DrawState.ShaderSetupNeeded, marked) << c.what << (round == 0 ? ", a change" : ", no change");
      EXPECT_EQ(g_GraphicsSystem.SettingsChanged, marked) << c.what << (round == 0 ? ", a change" : ", no change");
    }
  }
  std::memcpy(s.DrawTargets, saved.DrawTargets, sizeof(s.DrawTargets));
  s.TargetHasAlpha = saved.TargetHasAlpha;
}

// Fills go to render targets directly and are refused (2) to other Graphs, which the front end then
// fills by an upload; screen copies reach both kinds.
TEST_F(D3D11Texture, FillsAndScreenCopies) {
  const int target = CreateDrawableGraph(16, 16, 0);
  const int plain = MakeGraph(16, 16, [](int, int) { return 0xFF000000u; }, false);
  ASSERT_GE(target, 0);
  graphs.push_back(target);
  EXPECT_EQ(Graphics_D3D11_PF_FillGraph(Graphics_Graph_GetData(plain, 0), 1, 2, 3, 4), 2);
  ASSERT_EQ(FillRectGraph(plain, 0, 0, 16, 16, 50, 60, 70, 255), 0);
  int w = 0, h = 0;
  EXPECT_TRUE(Near(ReadTexture(TextureOf(plain), &w, &h)[17], Rgba{50, 60, 70, 255}, 0));
  ASSERT_EQ(Draw2DRectFilled(40, 40, 48, 44, MakeColorCode(200, 100, 50)), 0);
  ASSERT_EQ(CopyDrawScreenToGraph(38, 38, 54, 54, target), 0);
  ASSERT_EQ(CopyDrawScreenToGraph(38, 38, 54, 54, plain), 0);
  for (int graph : {target, plain}) {
    const std::vector<Rgba> pixels = ReadTexture(TextureOf(graph), &w, &h);
    ASSERT_EQ(w, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const bool inside = x >= 2 && x < 10 && y >= 2 && y < 6;
        const Rgba want = inside ? Rgba{200, 100, 50, 255} : Rgba{0, 0, 0, 255};
        EXPECT_TRUE(Near(pixels[size_t(y) * 16 + x], want, 0)) << graph << " (" << x << ", " << y << ") " << Describe(pixels[size_t(y) * 16 + x]);
      }
  }
}

// A part of a drawable Graph takes a screen copy at its own place in the shared texture; the parent's
// pixels around it stay as they were.
TEST_F(D3D11Texture, AScreenCopyIntoAPartLandsInThePartsRectangle) {
  const int parent = CreateDrawableGraph(16, 16, 0);
  ASSERT_GE(parent, 0);
  graphs.push_back(parent);
  ASSERT_EQ(FillRectGraph(parent, 0, 0, 16, 16, 0, 0, 255, 255), 0);
  const int part = CreatePartialGraph(4, 6, 8, 8, parent);
  ASSERT_GE(part, 0);
  graphs.push_back(part);
  Clear(0, 0, 0, 255);
  ASSERT_EQ(Draw2DRectFilled(40, 40, 48, 44, MakeColorCode(200, 100, 50)), 0);
  ASSERT_EQ(CopyDrawScreenToGraph(38, 38, 46, 46, part), 0);
  FlushPendingDraws();
  int w = 0, h = 0;
  const std::vector<Rgba> pixels = ReadTexture(TextureOf(parent), &w, &h);
  ASSERT_GE(w, 16);
  ASSERT_GE(h, 16);
  const Rgba red{200, 100, 50, 255}, black{0, 0, 0, 255}, blue{0, 0, 255, 255};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int px = x - 4, py = y - 6;
      const bool inPart = px >= 0 && px < 8 && py >= 0 && py < 8;
      const Rgba want = !inPart ? blue : px >= 2 && py >= 2 && py < 6 ? red : black;
      const Rgba got = pixels[size_t(y) * size_t(w) + size_t(x)];
      EXPECT_TRUE(Near(got, want, 0)) << "(" << x << ", " << y << ") " << Describe(got);
    }
}

// A transfer whose alpha image is smaller than the source rectangle is refused; the Graph keeps its
// texels.
TEST_F(D3D11Texture, AnAlphaImageSmallerThanTheTransferIsRefused) {
  const int graph = MakeGraph(8, 8, [](int, int) { return 0xFF102030u; });
  BASEIMAGE image, alpha;
  ASSERT_EQ(CreateARGB8BaseImage(8, 8, &image), 0);
  ASSERT_EQ(CreateXRGB8BaseImage(4, 8, &alpha), 0);
  for (int y = 0; y < 8; ++y) std::memset(static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch, 0xFF, 32);
  for (int y = 0; y < 8; ++y) std::memset(static_cast<uint8_t *>(alpha.pixels) + int64_t(y) * alpha.pitch, 0x80, 16);
  const RECT_I32 source = {0, 0, 8, 8};
  EXPECT_EQ(BltBaseImagePartToGraph(&image, &alpha, &source, 0, 0, graph, 0, 0), -1);
  FreeBaseImage(&image);
  FreeBaseImage(&alpha);
  int w = 0, h = 0;
  const std::vector<Rgba> texels = ReadGraphTexture(graph, &w, &h);
  ASSERT_GE(w, 8);
  ASSERT_GE(h, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const Rgba got = texels[size_t(y) * size_t(w) + size_t(x)];
      EXPECT_TRUE(Near(got, Rgba{0x10, 0x20, 0x30, 0xFF}, 0)) << "(" << x << ", " << y << ") " << Describe(got);
    }
}

// A Graph deleted while its vertices wait in the batch: the batch is drawn before its texture goes.
TEST_F(D3D11Texture, ReleasedTextureIsDrawnFirst) {
  const int graph = MakeGraph(8, 8, [](int, int) { return 0xFF20C040u; }, false);
  const int other = MakeGraph(8, 8, [](int, int) { return 0xFFFFFFFFu; }, false);
  ASSERT_EQ(DrawGraphAt(10, 10, graph, 0), 0);
  ASSERT_EQ(Handle_Delete(graph), 0);
  graphs.erase(graphs.begin());
  EXPECT_EQ(g_GraphicsD3D11DrawState.TextureView, nullptr);
  ASSERT_EQ(DrawGraphAt(30, 10, other, 0), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  EXPECT_TRUE(Near(screen[size_t(12 * kScreenWidth + 12)], Rgba{0x20, 0xC0, 0x40, 255}, 0));
  EXPECT_TRUE(Near(screen[size_t(12 * kScreenWidth + 32)], Rgba{255, 255, 255, 255}, 0));
}

}  // namespace
