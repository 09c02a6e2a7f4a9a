// The fixture of the filter and blend tests, shared by the suites of both hardware back ends: Graphs
// made from pictures, read back from their textures, and each call run on the CPU path (the shaders
// switched off, so it reads and writes the same textures) and on the back end's pixel shaders.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FilterReference.h"
#include "FrontEndTest.h"
#include "QnBaseImage.h"
#include "QnGraphFilter.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsSetting.h"

namespace filtertest {

using filterref::Picture;
using frontendtest::BACK_END_D3D9;
using frontendtest::Rgba;
using frontendtest::ThisBackEnd;

inline const char *BackEndName() { return ThisBackEnd() == BACK_END_D3D9 ? "Direct3D 9" : "Direct3D 11"; }

// The CPU path reads its Graphs through the draw-screen lock, which Direct3D 9 gives render targets
// only: there its Graphs are drawable (the shader path reads textures too).
inline bool CpuPathNeedsDrawable() { return ThisBackEnd() == BACK_END_D3D9; }

constexpr int kAllBackEnds = -1;

class FilterShaders : public frontendtest::SharedFrontEnd {
 protected:
  void SetUp() override {
    // The alpha tables, as the library's start-up makes them.
    if (g_BaseImageState.initialized == 0) BaseImage_Initialize();
    FrontEnd::SetUp();
  }

  // A Graph of the picture: a texture, or a drawable Graph filled by the image transfer.
  int Make(const Picture &p, bool drawable = false) {
    BASEIMAGE image;
    EXPECT_EQ(0, CreateARGB8BaseImage(p.w, p.h, &image));
    for (int y = 0; y < p.h; ++y) {
      uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch);
      for (int x = 0; x < p.w; ++x) row[x] = p.at(x, y);
    }
    int graph;
    if (drawable) {
      graph = CreateDrawableGraph(p.w, p.h, 1);
      EXPECT_EQ(0, Graphics_BltBmpOrBaseImageToGraph3(0, 0, p.w, p.h, 0, 0, graph, &image, nullptr, 0, 0, 0, 0));
    } else {
      graph = CreateGraphFromBaseImages(&image, nullptr, 0, 0);
    }
    FreeBaseImage(&image);
    EXPECT_GE(graph, 0);
    graphs.push_back(graph);
    return graph;
  }

  // A Graph's pixels from its texture, as 0xAARRGGBB.
  static Picture Read(int graph) {
    FlushPendingDraws();
    GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
    Picture out;
    if (record == nullptr) {
      ADD_FAILURE() << "no Graph";
      return out;
    }
    const GRAPH_DRAW_TILE &tile = record->DrawTiles[0];
    int w = 0, h = 0;
    const std::vector<Rgba> texels = frontendtest::ReadGraphTexture(graph, &w, &h);
    out = Picture(record->Width, record->Height);
    if (texels.empty()) {
      ADD_FAILURE() << "texture not read";
      return out;
    }
    for (int y = 0; y < record->Height; ++y)
      for (int x = 0; x < record->Width; ++x) {
        const Rgba &c = texels[size_t(tile.TexY + y) * w + tile.TexX + x];
        out.at(x, y) = filterref::Argb(c.a, c.r, c.g, c.b);
      }
    return out;
  }

  // got from the back end, want from the CPU path or the reference.
  static int Differences(const Picture &got, const Picture &want, int tolerance, const std::string &what) {
    std::string where;
    const int bad = filterref::Differences(got, want, tolerance, &where);
    if (bad > 0) ADD_FAILURE() << what << ": " << bad << " pixels differ," << where;
    return bad;
  }

  // A call and the back end it runs on (kAllBackEnds, or one of them).
  struct CASE {
    std::string What;
    std::function<int(int source, int second, int dest)> Call;
    int Tolerance;
    int Only = kAllBackEnds;
  };
  static bool RunsHere(int only) { return only == kAllBackEnds || only == ThisBackEnd(); }

  // The call on the CPU path and on the back end, each on fresh Graphs of the same pictures; the
  // destinations (and the sources, which in-place calls change) compared.
  void BothPaths(const CASE &c, const Picture &source, const Picture &second, const Picture &dest, bool drawable) {
    SCOPED_TRACE(c.What);
    Picture results[2][2];
    for (int shaders = 0; shaders < 2; ++shaders) {
      const bool cpuDrawable = shaders == 0 && CpuPathNeedsDrawable();
      const int s = Make(source, cpuDrawable), b = Make(second, cpuDrawable), d = Make(dest, drawable || cpuDrawable);
      g_GraphicsSystem.ShadersAvailable = shaders;
      const int result = c.Call(s, b, d);
      g_GraphicsSystem.ShadersAvailable = 1;
      ASSERT_EQ(0, result) << (shaders ? BackEndName() : "CPU");
      results[shaders][0] = Read(d);
      results[shaders][1] = Read(s);
    }
    EXPECT_EQ(0, Differences(results[1][0], results[0][0], c.Tolerance, c.What + " destination"));
    EXPECT_EQ(0, Differences(results[1][1], results[0][1], c.Tolerance, c.What + " source"));
  }

  // Direct3D 11 draws each case into a texture and into a drawable Graph; Direct3D 9 into the one
  // its caller chose (its CPU path already works on drawable Graphs only).
  void EachDestination(const CASE &c, const Picture &source, const Picture &second, const Picture &dest,
                       bool drawableOnD3D9) {
    if (ThisBackEnd() == BACK_END_D3D9) {
      BothPaths(c, source, second, dest, drawableOnD3D9);
      return;
    }
    BothPaths(c, source, second, dest, false);
    BothPaths(CASE{c.What + " into a drawable Graph", c.Call, c.Tolerance}, source, second, dest, true);
  }
};

constexpr int W = 45, H = 29;

}  // namespace filtertest
