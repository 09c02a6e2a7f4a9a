// Graphs turned by right angles on the Direct3D 11 back end land texel for texel: with pixel centres
// at half-pixel positions, an axis-parallel edge belongs on a whole coordinate, where every pixel
// centre falls inside one texel. Edges that the placement puts half-way between (an even extent
// about a half-pixel centre, a scale of 3) move half a pixel up or left onto one; edges already on a
// whole coordinate stay, for a Graph of one tile or of several, at scale 1 and 2, at integer and at
// float positions. The reference is where each texel must land, derived by hand from the placement.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "D3D11FrontEnd.h"
#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "Quenra.h"

using namespace d3d11test;

namespace {

class D3D11DrawGraph : public FrontEnd {
 protected:
  void TearDown() override {
    g_GraphicsSystem.CreateSettings.MaxTextureSize = 0;
    FrontEnd::TearDown();
  }
};

uint32_t Texel(int u, int v) { return 0xFF000000u | uint32_t(u * 40 + 20) << 16 | uint32_t(v * 40 + 20) << 8 | 0x80; }

struct Turned {
  const char *what;
  int w, h;             // the Graph's size
  int tileMax;          // largest texture side (0: the device's), to cut the Graph into tiles
  bool useFloat;        // DrawGraphRotatedF at (xf, yf), else DrawGraphRotated at (x, y)
  int x, y;
  float xf, yf;
  double scale;
  int quarters;         // turned by quarters x 90 degrees, clockwise on the screen
  int left, top;        // the covered rectangle's top-left pixel, derived from the placement
};

// Texel (u, v) of the Graph seen at a pixel of the covered rectangle (dx, dy from its top-left),
// each texel covering s x s pixels.
void TexelAt(const Turned &t, int dx, int dy, int *u, int *v) {
  const int s = int(t.scale);
  const int cx = dx / s, cy = dy / s;
  switch (t.quarters & 3) {
    case 0: *u = cx, *v = cy; break;
    case 1: *u = cy, *v = t.h - 1 - cx; break;
    case 2: *u = t.w - 1 - cx, *v = t.h - 1 - cy; break;
    default: *u = t.w - 1 - cy, *v = cx; break;
  }
}

TEST_F(D3D11DrawGraph, GraphsTurnedByRightAnglesLandTexelForTexel) {
  const double quarter = 3.14159265358979323846 / 2;
  // Placements (base point P, centre offset C, corners P + turned (corner - C)):
  const Turned turned[] = {
      // one side odd, integer: P (10, 10), C (1, 2); corners x 8..12, y 9..12, already whole.
      {"3 x 4 at (10, 10)", 3, 4, 0, false, 10, 10, 0, 0, 1.0, 1, 8, 9},
      // both odd: P (39.5, 9.5), C (2.5, 1.5); x 38..41, y 7..12, whole.
      {"5 x 3 at (40, 10)", 5, 3, 0, false, 40, 10, 0, 0, 1.0, 1, 38, 7},
      // the same in two tiles (4 and 1 texels wide): P (69.5, 9.5); x 68..71, y 7..12.
      {"5 x 3 in two tiles", 5, 3, 4, false, 70, 10, 0, 0, 1.0, 1, 68, 7},
      // scale 2: P (100, 10), C (1.5, 1.5); x and y 97..103, whole.
      {"3 x 3 scaled by 2, half a turn", 3, 3, 0, false, 100, 10, 0, 0, 2.0, 2, 97, 7},
      // scale 3: P (130, 15), C (1.5, 1.5); x and y 125.5..134.5 and 10.5..19.5, half-way: 125, 10.
      {"3 x 3 scaled by 3", 3, 3, 0, false, 130, 15, 0, 0, 3.0, 1, 125, 10},
      // a float position, nearest sampling: P (160.5, 10.5), C (2, 1.5); x 159..162 whole, y 8.5..12.5
      // half-way: 8.
      {"4 x 3 at (160.3, 10.6)", 4, 3, 0, true, 0, 0, 160.3f, 10.6f, 1.0, 1, 159, 8},
      // three quarters: P (190, 10), C (2, 1); x 189..192, y 8..12, whole.
      {"4 x 3 turned by three quarters", 4, 3, 0, false, 190, 10, 0, 0, 1.0, 3, 189, 8},
  };
  for (const Turned &t : turned) {
    g_GraphicsSystem.CreateSettings.MaxTextureSize = t.tileMax;
    const int graph = MakeGraph(t.w, t.h, Texel, false);
    GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->DrawTileCount, t.tileMax > 0 ? 2 : 1) << t.what;
    if (t.useFloat) {
      ASSERT_EQ(DrawGraphRotatedF(t.xf, t.yf, t.scale, t.quarters * quarter, graph, 0, 0, 0), 0);
    } else {
      ASSERT_EQ(DrawGraphRotated(t.x, t.y, t.scale, t.quarters * quarter, graph, 0, 0, 0), 0);
    }
  }
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  const Rgba black = {0, 0, 0, 255};
  for (const Turned &t : turned) {
    const int s = int(t.scale);
    const int across = ((t.quarters & 1) ? t.h : t.w) * s, down = ((t.quarters & 1) ? t.w : t.h) * s;
    EXPECT_EQ(Mismatches(screen, t.left - 2, t.top - 2, across + 4, down + 4, [&](int x, int y) {
                const int dx = x - t.left, dy = y - t.top;
                if (dx < 0 || dy < 0 || dx >= across || dy >= down) return black;
                int u = 0, v = 0;
                TexelAt(t, dx, dy, &u, &v);
                return Unpack(Texel(u, v));
              }, 0, t.what), 0);
  }
}

}  // namespace
