// The graphics front end started on the test window over the Direct3D 11 back end, for the tests
// that draw through the library's own calls: Graphs made from pixel functions, the render target
// read back, and a comparison that reports the first differing pixels.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "D3D11TestSupport.h"

namespace d3d11test {

// A channel value in [0, 1] as the 8-bit value a UNORM target stores.
inline int To8(double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// The graphics module started on the test window with a 32-bit screen of the test size and no
// vertical-sync wait (0, or -1); and shut down with the host removed.
int StartFrontEnd();
void StopFrontEnd();

// Started for each test, the first flip made and the screen cleared to opaque black.
class FrontEnd : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Clears the draw target to a background colour.
  void Clear(int r, int g, int b, int a);
  // The current render target after drawing what is batched.
  std::vector<Rgba> Screen();
  // A Graph from an A8R8G8B8 (alpha) or X8R8G8B8 picture whose pixel (x, y) is argb(x, y); deleted
  // by the fixture.
  int MakeGraph(int width, int height, const std::function<uint32_t(int, int)> &argb, bool alpha = true);

  // The standard preparation of an untextured 2D draw (by a one-pixel box at the far corner), then a
  // quad drawn with the selected user pixel shader through the shared vertex buffer.
  static void DrawUserShaderQuad(int x1, int y1, int x2, int y2, int r, int g, int b);

  static Rgba Unpack(uint32_t argb);
  static std::string Describe(const Rgba &c);
  // Pixels of a rectangle of the screen that differ from the reference by more than the tolerance;
  // the first few are reported as failures.
  static int Mismatches(const std::vector<Rgba> &screen, int x0, int y0, int width, int height,
                        const std::function<Rgba(int, int)> &expected, int tolerance, const std::string &what,
                        bool compareAlpha = true);

  std::vector<int> graphs;
};

}  // namespace d3d11test
