// Direct3D 9 texture transfers, seen in the pixels drawn or read back. A render target takes a source
// rectangle that does not start at (0, 0) of the image, on both roads. Generated mip levels of a
// partial transfer land in each level's share of the rectangle, cut at the level's edge. A standard
// image refused by a DXT texture that is filled through the cached system-memory texture leaves the
// texture as it was, whether the cached texture still holds the pixels of another Graph's transfer or
// was made afresh (the device copies only what was locked since the last copy, or all of a new
// texture). An alpha image smaller than the transfer, or fewer image faces than a cube map has, is
// refused and leaves every face as it was.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "D3D9CacheFixture.h"
#include "D3D9TestSupport.h"
#include "LogFile.h"
#include "QnBaseImage.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsLoad.h"
#include "QnHandle.h"

using namespace d3d9test;

namespace {

constexpr int kSide = 16;

// A solid DXT1 picture of kSide x kSide with its levels: every block has both colours c (RGB565)
// and every index 0.
std::vector<uint8_t> SolidDxt1(uint16_t c, int levels) {
  std::vector<uint8_t> bytes;
  for (int level = 0, side = kSide; level < levels; ++level, side = side > 1 ? side / 2 : 1) {
    const int blocks = ((side + 3) / 4) * ((side + 3) / 4);
    for (int i = 0; i < blocks; ++i) {
      const uint8_t block[8] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c), uint8_t(c >> 8), 0, 0, 0, 0};
      bytes.insert(bytes.end(), block, block + 8);
    }
  }
  return bytes;
}

BASEIMAGE Dxt1Image(std::vector<uint8_t> &bytes, int levels) {
  BASEIMAGE image = {};
  image.format.blockFormat = PIXELFORMAT_BLOCK_DXT1;
  image.format.bitDepth = 4;
  image.width = image.height = kSide;
  image.pitch = kSide / 4 * 8;
  image.mipCount = levels;
  image.pixels = bytes.data();
  return image;
}

// A standard X8R8G8B8 picture whose pixel (x, y) is xrgb(x, y); false when it cannot be made.
bool XrgbImage(int width, int height, const std::function<uint32_t(int, int)> &xrgb, BASEIMAGE *image) {
  if (CreateXRGB8BaseImage(width, height, image) != 0) return false;
  for (int y = 0; y < height; ++y) {
    uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image->pixels) + int64_t(y) * image->pitch);
    for (int x = 0; x < width; ++x) row[x] = xrgb(x, y);
  }
  return true;
}

class D3D9Texture : public frontendtest::SharedFrontEnd {
 protected:
  // A Graph holding the image, on a managed texture or a default-pool one (filled through the cached
  // system-memory texture), with mipLevels levels (0: the load settings'); -1 on failure.
  int SetUpGraph(const BASEIMAGE &image, bool managed, int mipLevels = 0) {
    const int graph = Handle_Create(HANDLE_TYPE_GRAPH, 0, -1);
    if (graph < 0) return -1;
    graphs.push_back(graph);
    GRAPH_LOAD_PARAM param;
    if (InitGraphLoadParam(&param) != 0) return -1;
    param.Create.ManagedTexture = managed ? 1 : 0;
    if (mipLevels != 0) param.Create.MipLevels = mipLevels;
    return Graphics_Graph_SetupFromBaseImage(&param, 0, graph, &image, nullptr, 1, 0) == 0 ? graph : -1;
  }

  // The colour of the middle of the graph drawn at (0, 0).
  Rgba Drawn(int graph) {
    Clear(0, 0, 0, 255);
    EXPECT_EQ(0, DrawGraphAt(0, 0, graph, 0));
    return Screen()[size_t(kSide / 2) * kScreenWidth + kSide / 2];
  }
};

const Rgba kRed = {255, 0, 0, kNoAlpha}, kGreen = {0, 255, 0, kNoAlpha};

// Both roads of the whole-texture transfer: the plain one and the mip-mapped one.
TEST_F(D3D9Texture, RefusedStandardImageLeavesTheDxtTextureAsItWas) {
  const char16_t refused[] = u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません";
  struct CASE {
    int levels;
    bool freshCache;  // the cached textures dropped before the refused transfer
  };
  for (const CASE c : {CASE{1, false}, CASE{1, true}, CASE{3, false}, CASE{3, true}}) {
    const int levels = c.levels;
    SCOPED_TRACE("levels " + std::to_string(levels) + (c.freshCache ? ", fresh cache" : ""));
    std::vector<uint8_t> red = SolidDxt1(0xF800, levels), green = SolidDxt1(0x07E0, levels);
    const int first = SetUpGraph(Dxt1Image(red, levels), false);
    ASSERT_GE(first, 0);
    const GRAPH_ORIG_DATA *orig = Graphics_Graph_GetData(first, 0)->Orig;
    ASSERT_EQ(0, orig->Desc.Managed);
    ASSERT_EQ(levels > 1 ? levels : 1, orig->MipCount > 1 ? orig->MipCount : 1);
    ASSERT_TRUE(Near(Drawn(first), kRed, 8));
    // The second Graph's picture goes through the same cached texture and stays there.
    const int second = SetUpGraph(Dxt1Image(green, levels), false);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(Near(Drawn(second), kGreen, 8));

    BASEIMAGE blue;
    ASSERT_TRUE(XrgbImage(kSide, kSide, [](int, int) { return 0xFF0000FFu; }, &blue));
    if (c.freshCache) {
      ASSERT_EQ(0, Graphics_D3D9_PF_ReleaseSysMemCaches());
    }
    const size_t logMark = testlog::ReadLog().size();
    EXPECT_EQ(0, Graphics_BltBmpOrBaseImageToGraph3(0, 0, kSide, kSide, 0, 0, first, &blue, nullptr, 0, 0, 1, 0));
    FreeBaseImage(&blue);
    EXPECT_NE(std::string::npos, testlog::ReadLog().find(testlog::Utf8(refused), logMark));
    const Rgba after = Drawn(first);
    EXPECT_TRUE(Near(after, kRed, 8)) << Describe(after) << ": the cached texture was copied in";
  }
}

// The source rectangle (4, 3)-(12, 10) of the image lands at (2, 5) of a render target, on the road over
// the whole original picture and on the draw-tile road; the rest of the target keeps its fill.
TEST_F(D3D9Texture, RenderTargetTakesAnOffsetSourceRectangle) {
  const auto texel = [](int x, int y) { return 0xFF000000u | uint32_t(x * 16) << 16 | uint32_t(y * 16) << 8 | 0x40; };
  BASEIMAGE image;
  ASSERT_TRUE(XrgbImage(kSide, kSide, texel, &image));
  for (const int wholeOrig : {1, 0}) {
    SCOPED_TRACE(wholeOrig ? "whole original" : "draw tiles");
    const int target = CreateDrawableGraph(kSide, kSide, 0);
    ASSERT_GE(target, 0);
    graphs.push_back(target);
    ASSERT_EQ(0, Graphics_Graph_Fill(target, 200, 0, 200, 255, 0));
    EXPECT_EQ(0, Graphics_BltBmpOrBaseImageToGraph3(4, 3, 12, 10, 2, 5, target, &image, nullptr, 0, 0, wholeOrig, 0));
    int w = 0, h = 0;
    const std::vector<Rgba> texels = ReadGraphTexture(target, &w, &h);
    ASSERT_EQ(size_t(w) * h, texels.size());
    ASSERT_GE(w, kSide);
    int wrong = 0;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const bool inside = x >= 2 && x < 10 && y >= 5 && y < 12;
        const Rgba want = inside ? Unpack(texel(x + 2, y - 2)) : Rgba{200, 0, 200, kNoAlpha};
        const Rgba got = texels[size_t(y) * w + x];
        if (!Near(got, want, 0) && ++wrong <= 4) ADD_FAILURE() << x << "," << y << ": " << Describe(got) << " for " << Describe(want);
      }
    }
    EXPECT_EQ(0, wrong);
  }
  FreeBaseImage(&image);
}

// A solid red 6 x 6 picture at (10, 10) of a blue 16 x 16 texture with three generated levels: level L
// is red from (10 >> L, 10 >> L) to its edge and blue elsewhere (the halving of a solid picture keeps
// its colour; the level images of 8, 4 and 2 texels cross the edge at levels 0 and 1 and are cut).
TEST_F(D3D9Texture, GeneratedLevelsOfAPartialTransferAreCutAtTheLevelsEdge) {
  BASEIMAGE blue, red;
  ASSERT_TRUE(XrgbImage(kSide, kSide, [](int, int) { return 0xFF0000FFu; }, &blue));
  ASSERT_TRUE(XrgbImage(6, 6, [](int, int) { return 0xFFFF0000u; }, &red));
  const int graph = SetUpGraph(blue, true, 3);  // managed: readable by a lock
  ASSERT_GE(graph, 0);
  ASSERT_EQ(3, Graphics_Graph_GetData(graph, 0)->Orig->MipCount);
  EXPECT_EQ(0, Graphics_BltBmpOrBaseImageToGraph3(0, 0, 6, 6, 10, 10, graph, &red, nullptr, 0, 0, 1, 0));
  FreeBaseImage(&blue);
  FreeBaseImage(&red);
  IDirect3DTexture9 *texture = Graphics_D3D9_TileTexture(&Graphics_Graph_GetData(graph, 0)->Orig->Tiles[0]);
  ASSERT_NE(nullptr, texture);
  for (int level = 0; level < 3; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    IDirect3DSurface9 *surface = nullptr;
    ASSERT_EQ(D3D_OK, texture->GetSurfaceLevel(UINT(level), &surface));
    int w = 0, h = 0;
    const std::vector<Rgba> texels = ReadSurface(surface, &w, &h);
    surface->Release();
    ASSERT_EQ(kSide >> level, w);
    ASSERT_EQ(size_t(w) * h, texels.size());
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool inside = x >= (10 >> level) && y >= (10 >> level);
        const Rgba want = inside ? Rgba{255, 0, 0, kNoAlpha} : Rgba{0, 0, 255, kNoAlpha};
        const Rgba got = texels[size_t(y) * w + x];
        if (!Near(got, want, 0) && ++wrong <= 4) ADD_FAILURE() << x << "," << y << ": " << Describe(got);
      }
    }
    EXPECT_EQ(0, wrong);
  }
}

// Transfers refused with a line of their own, every face of the Graph keeping its texels: an alpha
// image narrower or lower than the source rectangle, and an image with fewer faces than the cube map
// it fills. The images hold all the pixels the transfer would read; only their sizes say otherwise.
TEST_F(D3D9Texture, TransfersTheImagesCannotFillAreRefused) {
  struct CASE {
    const char *name;
    int graphFaces, imageFaces, alphaWidth, alphaHeight;
    std::u16string line;
  } cases[] = {
      {"narrow alpha image", 1, 1, kSide / 2, kSide, u"アルファ画像 8x16 が転送範囲より小さいです"},
      {"low alpha image", 1, 1, kSide, kSide - 1, u"アルファ画像 16x15 が転送範囲より小さいです"},
      {"five faces for a cube map", 6, 5, 0, 0, u"キューブマップへ転送する画像の面が足りません"},
      {"one face for a cube map", 6, 1, 0, 0, u"キューブマップへ転送する画像の面が足りません"},
  };
  // A picture of six faces of one colour, said to have `faces` of them.
  auto picture = [](uint32_t xrgb, int faces, BASEIMAGE *image) {
    if (!XrgbImage(kSide, kSide * 6, [xrgb](int, int) { return xrgb; }, image)) return false;
    image->height = kSide;
    image->cubeFaceCount = faces;
    return true;
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.name);
    BASEIMAGE kept, image, alpha = {};
    ASSERT_TRUE(picture(0xFF102030u, c.graphFaces > 1 ? 6 : 0, &kept));
    const int graph = SetUpGraph(kept, true);
    FreeBaseImage(&kept);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(c.graphFaces > 1 ? 1 : 0, Graphics_Graph_GetData(graph, 0)->Orig->Desc.CubeMap);
    ASSERT_TRUE(picture(0xFFFFFFFFu, c.graphFaces > 1 ? c.imageFaces : 0, &image));
    const bool withAlpha = c.alphaWidth > 0;
    if (withAlpha) {
      ASSERT_TRUE(XrgbImage(kSide, kSide, [](int, int) { return 0xFF808080u; }, &alpha));
      alpha.width = c.alphaWidth, alpha.height = c.alphaHeight;
    }
    const size_t logMark = testlog::ReadLog().size();
    EXPECT_EQ(-1, Graphics_BltBmpOrBaseImageToGraph3(0, 0, kSide, kSide, 0, 0, graph, &image, withAlpha ? &alpha : nullptr,
                                                     0, 0, 1, 0));
    FreeBaseImage(&image);
    FreeBaseImage(&alpha);
    EXPECT_NE(std::string::npos, testlog::ReadLog().find(testlog::Utf8(c.line), logMark));
    const ORIG_TEXTURE_TILE_D3D9 *t = Graphics_D3D9_TileObjects(&Graphics_Graph_GetData(graph, 0)->Orig->Tiles[0]);
    ASSERT_NE(nullptr, t);
    for (int face = 0; face < c.graphFaces; ++face) {
      int w = 0, h = 0;
      const std::vector<Rgba> texels = ReadSurface(t->surfaces[face], &w, &h);
      ASSERT_EQ(size_t(kSide) * kSide, texels.size()) << "face " << face;
      int changed = 0;
      for (const Rgba &texel : texels) changed += !Near(texel, Rgba{0x10, 0x20, 0x30, kNoAlpha}, 0);
      EXPECT_EQ(0, changed) << "face " << face;
    }
  }
}

// A multisampled target's picture reaches the texture that is sampled: the whole multisample surface
// of the tile onto the level-0 surface of the face asked for.
TEST_F(D3D9Cache, TheRenderSurfaceCopyBringsTheMultisamplePictureIntoTheTexture) {
  const int graph = CreateDrawableGraph(16, 8, 0);
  ASSERT_GE(graph, 0);
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  ASSERT_NE(record, nullptr);
  ORIG_TEXTURE_TILE_D3D9 *t = Graphics_D3D9_TileObjects(record->DrawTiles[0].Tile);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->multiSampleSurface, nullptr);
  D3DSURFACE_DESC desc = {};
  ASSERT_EQ(t->surfaces[0]->GetDesc(&desc), D3D_OK);
  IDirect3DSurface9 *samples = nullptr;
  if (g_DirectX9API.Device->CreateRenderTarget(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_4_SAMPLES, 0, FALSE, &samples,
                                               nullptr) != D3D_OK) {
    DeleteAnyHandle(graph);
    GTEST_SKIP() << "no four-sample targets";
  }
  ASSERT_EQ(g_DirectX9API.Device->ColorFill(t->surfaces[0], nullptr, D3DCOLOR_XRGB(0, 0, 255)), D3D_OK);
  ASSERT_EQ(g_DirectX9API.Device->ColorFill(samples, nullptr, D3DCOLOR_XRGB(200, 100, 50)), D3D_OK);
  t->multiSampleSurface = samples;
  EXPECT_EQ(Graphics_D3D9_CopyRenderSurfaceToTexture(record->DrawTiles[0].Tile, 0), 0);
  t->multiSampleSurface = nullptr;
  samples->Release();
  int w = 0, h = 0;
  const std::vector<Rgba> texels = ReadTexture(static_cast<IDirect3DTexture9 *>(t->texture), &w, &h);
  ASSERT_EQ(texels.size(), size_t(w) * size_t(h));
  int bad = 0;
  for (const Rgba &c : texels) bad += !(c.r == 200 && c.g == 100 && c.b == 50);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(DeleteAnyHandle(graph), 0);
}

}  // namespace
