// 2D primitives through the recording back end: what reaches the back end (thick lines as rectangles
// or quadrangles, circles and rings by thickness), the draw rectangles, degenerate input, the ring
// span table against a midpoint circle computed here, and the tinting of caller vertex lists.

#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "MidpointCircle.h"
#include "QnGraphicsPrimitive.h"
#include "QnHandle.h"
#include "RecordingBackEnd.h"
#include "Quenra.h"

namespace {

using GraphicsPrimitiveTest = GraphicsTest;

// Gives the arguments of the latest recorded call of that name, or an empty vector when there is
// none, so a comparison with an expected list fails instead of reading through null. Calls from
// earlier steps still count until Recorder.Calls is cleared.
std::vector<int64_t> LastArgs(const char *name) {
  const RECORDED_CALL *call = Recorder_Last(name);
  return call != nullptr ? call->Args : std::vector<int64_t>{};
}

TEST_F(GraphicsPrimitiveTest, ThickLinesBecomeRectanglesOrQuadrangles) {
  StartUp(true);
  ASSERT_EQ(0, Draw2DLine(10, 0, 10, 20, 0x123456, 3));
  // Width 3 about x = 10 covers columns 9, 10 and 11; the right edge is exclusive, hence 12. The
  // ends 0 and 20 pass through unextended.
  EXPECT_EQ((std::vector<int64_t>{9, 0, 12, 20, 0x123456}), LastArgs("Draw2DRectFilled"));
  ASSERT_EQ(0, Draw2DLine(0, 5, 10, 5, 0x123456, 5));
  EXPECT_EQ((std::vector<int64_t>{0, 3, 10, 8, 0x123456}), LastArgs("Draw2DRectFilled"));
  // The quadrangle's corners: the line's ends moved by half the thickness across it.
  auto corners = [](const std::vector<int64_t> &args, const std::vector<float> &want) {
    // Ten arguments: four corners as x, y pairs, then the colour and one more value, which are
    // compared separately.
    ASSERT_EQ(10u, args.size());
    for (int i = 0; i < 8; ++i) {
      float got;
      // The recorder stores each float as its bit pattern inside an int64_t, so the low 32 bits
      // are copied back into a float; a numeric cast would give a meaningless large number.
      const uint32_t bits = uint32_t(args[size_t(i)]);
      std::memcpy(&got, &bits, 4);
      EXPECT_NEAR(want[size_t(i)], got, 1e-5) << i;
    }
  };
  // The same vertical line with an even width goes out as a quadrangle: 2 to either side of x = 10
  // gives 12 and 8.
  ASSERT_EQ(0, Draw2DLine(10, 0, 10, 20, 0x654321, 4));
  const std::vector<int64_t> quadrangle = LastArgs("Draw2DQuadrangle");
  corners(quadrangle, {12, 0, 12, 20, 8, 20, 8, 0});
  EXPECT_EQ((std::vector<int64_t>{0x654321, 1}), std::vector<int64_t>(quadrangle.begin() + 8, quadrangle.end()));
  ASSERT_EQ(0, Draw2DLine(0, 0, 3, 4, 1, 2));  // length 5: offsets (4, -3) x 1 / 5
  // Corner order is start plus offset, end plus offset, end minus offset, start minus offset. The
  // comparison goes by index, so a different winding fails even with the same shape.
  corners(LastArgs("Draw2DQuadrangle"), {0.8f, -0.6f, 3.8f, 3.4f, 2.2f, 4.6f, -0.8f, 0.6f});
  // A line of no length has no direction for an even width: nothing is drawn, nothing divides by 0.
  Recorder.Calls.clear();
  EXPECT_EQ(0, Draw2DLine(7, 7, 7, 7, 1, 4));
  EXPECT_EQ(0, Recorder_Count("Draw2DQuadrangle") + Recorder_Count("Draw2DRectFilled"));
  // Width 1 needs no shape of its own: the ends and colour go to the back end's line call
  // unchanged.
  EXPECT_EQ(0, Draw2DLine(7, 7, 9, 8, 1, 1));
  EXPECT_EQ((std::vector<int64_t>{7, 7, 9, 8, 1}), LastArgs("Draw2DLine"));
}

TEST_F(GraphicsPrimitiveTest, CirclesChooseTheirFormByThickness) {
  StartUp(true);
  // A negative radius counts as nothing to draw, not as an error: the result is 0 and neither
  // circle call is recorded.
  EXPECT_EQ(0, Draw2DCircle(50, 60, -1, 1, 1, 1));
  EXPECT_EQ(0, Recorder_Count("DrawCircle") + Recorder_Count("DrawCircleThick"));
  ASSERT_EQ(0, Draw2DCircle(50, 60, 10, 2, 1, 1));
  EXPECT_EQ((std::vector<int64_t>{50, 60, 10, 2, 1, 0, 0}), LastArgs("DrawCircle"));
  ASSERT_EQ(0, Draw2DCircle(50, 60, 10, 3, 1, 0));
  EXPECT_EQ((std::vector<int64_t>{50, 60, 10, 3, 0}), LastArgs("DrawCircleThick")) << "thickness 0 is the ring form";
  ASSERT_EQ(0, Draw2DRect(30, 40, 10, 20, 4, 0));
  EXPECT_EQ((std::vector<int64_t>{30, 40, 10, 20, 4}), LastArgs("Draw2DRectOutline")) << "corners as given";
  ASSERT_EQ(0, Draw2DRect(30, 40, 10, 20, 4, 1));
  EXPECT_EQ((std::vector<int64_t>{30, 40, 10, 20, 4}), LastArgs("Draw2DRectFilled"));
}

TEST_F(GraphicsPrimitiveTest, DrawRectanglesOfThePrimitives) {
  StartUp(true);
  // In blend mode 3 with ValidSubBlend off, each primitive records a white filled rectangle over
  // its draw rectangle twice. That makes the otherwise internal rectangle visible to this test.
  g_GraphicsSystem.Caps.ValidSubBlend = 0;
  ASSERT_EQ(0, SetCurrentBlendMode(3, 100));
  Recorder.Calls.clear();
  ASSERT_EQ(0, Draw2DLine(30, 40, 10, 20, 1, 1));
  ASSERT_EQ(0, Draw2DCircle(5, 470, 20, 1, 0, 1));
  ASSERT_EQ(0, Draw2DRectFilled(700, 40, 10, -20, 1));
  std::vector<std::vector<int64_t>> boxes;
  for (const RECORDED_CALL &call : Recorder.Calls) {
    // The third primitive is itself a Draw2DRectFilled, with colour 1, so the name alone would
    // also pick up that draw. White is compared as the unsigned value 4294967295, not as -1.
    if (call.Name == "Draw2DRectFilled" && call.Args[4] == int64_t(0xFFFFFFFFu)) {
      boxes.push_back({call.Args[0], call.Args[1], call.Args[2], call.Args[3]});
    }
  }
  // Line: 10 - 1 = 9 and 30 + 1 + 1 = 32. Circle: 5 - 21 = -16 becomes 0, and 470 + 21 = 491
  // becomes 480. Rectangle: 700 becomes 640 and -20 becomes 0, with the reversed corners left
  // unswapped.
  const std::vector<std::vector<int64_t>> expected = {
      {9, 19, 32, 42}, {9, 19, 32, 42},      // min - thickness, max + thickness + 1
      {0, 449, 26, 480}, {0, 449, 26, 480},  // radius + 1 around the centre, clamped
      {640, 40, 10, 0}, {640, 40, 10, 0},    // as passed, only clamped
  };
  EXPECT_EQ(expected, boxes);
}

// The ring's span table against the midpoint circles of its outer and inner radius: each row holds
// the outer circle's outermost and the inner circle's innermost points.
TEST_F(GraphicsPrimitiveTest, RingSpanTableFollowsTheMidpointCircles) {
  StartUp(true);
  const auto midpoint = uqtest::MidpointCircle;
  struct CASE {
    int thickness, outer, inner;
  };
  // For radius 10 the outer radius is 10 + thickness / 2 in whole numbers, and the inner one is
  // outer - thickness + 1: thickness 4 gives 12 and 12 - 4 + 1 = 9.
  for (const CASE c : {CASE{4, 12, 9}, CASE{3, 11, 9}, CASE{2, 11, 10}}) {
    ASSERT_EQ(0, SetDrawClipRect(0, 45, 640, 75));
    // Rows are indexed by screen y, so 75 entries reach the bottom of the clip. The largest circle
    // spans rows 48 to 72, so the rows around it must keep the zero flags set here.
    std::vector<CIRCLE_SPAN_ROW> table(75, CIRCLE_SPAN_ROW{});
    ASSERT_EQ(0, Graphics_Circle_AddThickSpanPoints(100, 60, 10, c.thickness, table.data()));
    const auto outer = midpoint(c.outer), inner = midpoint(c.inner);
    for (int row = 0; row < 75; ++row) {
      const CIRCLE_SPAN_ROW &r = table[size_t(row)];
      if (row < 45) {
        EXPECT_EQ(0, r.Flags) << "rows above the draw area are never written: " << row;
        continue;
      }
      // The starting values lie beyond any real point, so the first point found replaces them. The
      // outer pair widens outwards while the inner pair closes in on the centre.
      int outerLeft = 1000, outerRight = -1000, innerLeft = -1000, innerRight = 1000;
      bool any = false, anyInner = false;
      for (const auto &p : outer) {
        if (p.second != row - 60) continue;
        any = true;
        outerLeft = std::min(outerLeft, 100 + p.first);
        outerRight = std::max(outerRight, 100 + p.first);
      }
      for (const auto &p : inner) {
        if (p.second != row - 60) continue;
        anyInner = true;
        // A point in the centre column counts for both sides, so at the inner circle's top and
        // bottom rows both inner edges become 100.
        if (p.first <= 0) innerLeft = std::max(innerLeft, 100 + p.first);
        if (p.first >= 0) innerRight = std::min(innerRight, 100 + p.first);
      }
      // Bits 3 mark a row the outer circle touches, bits 12 one the inner circle touches. With
      // thickness 4, rows 48 to 50 have only the outer edges (3), and rows 51 to 69 have both
      // (15).
      const int flags = (any ? 3 : 0) | (anyInner ? 12 : 0);
      ASSERT_EQ(flags, r.Flags) << "thickness " << c.thickness << " row " << row;
      if (any) {
        EXPECT_EQ(outerLeft, r.OuterLeft) << row;
        EXPECT_EQ(outerRight, r.OuterRight) << row;
      }
      if (anyInner) {
        EXPECT_EQ(innerLeft, r.InnerLeft) << row;
        EXPECT_EQ(innerRight, r.InnerRight) << row;
      }
    }
  }
  // Positions beyond 16 bits stop at the limits instead of wrapping to the other side.
  ASSERT_EQ(0, SetDrawClipRect(0, 0, 640, 480));
  std::vector<CIRCLE_SPAN_ROW> table(480, CIRCLE_SPAN_ROW{});
  ASSERT_EQ(0, Graphics_Circle_AddThickSpanPoints(40000, 100, 10, 3, table.data()));
  // On the centre row both edges, 40000 - 11 and 40000 + 11, exceed 32767. Wrapped to 16 bits,
  // 40000 would become -25536, far off to the left.
  EXPECT_EQ(32767, table[100].OuterLeft);
  EXPECT_EQ(32767, table[100].OuterRight);
}

TEST_F(GraphicsPrimitiveTest, VertexListsAreTintedInACopy) {
  StartUp(true);
  SCREEN_VERTEX_2D vertices[2] = {{1, 2, 0.5f, 1, 0x80C8C8C8u, 0.25f, 0.5f}, {3, 4, 0.5f, 1, 0xFF102030u, 0, 0}};
  ASSERT_EQ(0, DrawVertices2D(vertices, 2, PRIMITIVE_LINELIST, DRAW_VERTICES_NO_GRAPH, 0));
  EXPECT_EQ(Recorder_Fingerprint(&vertices[0]), LastArgs("DrawVertices2D")[0]) << "untinted: the caller's array";
  ASSERT_EQ(0, SetDrawBrightRGB(0, 128, 255));
  // The parameter 77 is there to show that mode 0 ignores it: the vertex alpha must stay 0x80.
  ASSERT_EQ(0, SetCurrentBlendMode(0, 77));
  ASSERT_EQ(0, DrawVertices2D(vertices, 2, PRIMITIVE_LINELIST, DRAW_VERTICES_NO_GRAPH, 1));
  const std::vector<int64_t> args = LastArgs("DrawVertices2D");
  ASSERT_EQ(9u, args.size());
  EXPECT_EQ(Recorder_Fingerprint(g_GraphicsSystem.LineBuffer), args[0]);
  EXPECT_EQ(2, args[1]);
  EXPECT_EQ(2, args[2]);
  EXPECT_EQ(0, args[3]);
  EXPECT_EQ(1, args[4]);
  // The copy must be read before the next tinted draw, which writes its own vertices to the same
  // LineBuffer.
  const SCREEN_VERTEX_2D *copy = static_cast<const SCREEN_VERTEX_2D *>(g_GraphicsSystem.LineBuffer);
  EXPECT_EQ(0x800064C8u, copy[0].Color) << "red 200 x 0, green 200 x 128 / 255, blue 200; alpha kept in mode 0";
  EXPECT_EQ(0.25f, copy[0].u);
  EXPECT_EQ(0x80C8C8C8u, vertices[0].Color) << "the caller's array is never changed";
  // The brightness set above still applies: the second vertex's red 16 becomes 0, green 32 x 128 /
  // 255 becomes 16 and blue stays 48, while alpha now becomes 128.
  ASSERT_EQ(0, SetCurrentBlendMode(1, 128));
  ASSERT_EQ(0, DrawVertices2D(vertices, 2, PRIMITIVE_LINELIST, DRAW_VERTICES_NO_GRAPH, 0));
  EXPECT_EQ(0x80001030u, static_cast<const SCREEN_VERTEX_2D *>(g_GraphicsSystem.LineBuffer)[1].Color)
      << "alpha 255 x 128 / 255 with a blend mode";
  // An empty list is a successful draw of nothing; a negative count, a null array or an unknown
  // Graph handle is an error.
  EXPECT_EQ(0, DrawVertices2D(vertices, 0, PRIMITIVE_LINELIST, DRAW_VERTICES_NO_GRAPH, 0));
  EXPECT_EQ(-1, DrawVertices2D(vertices, -3, PRIMITIVE_LINELIST, DRAW_VERTICES_NO_GRAPH, 0));
  EXPECT_EQ(-1, DrawVertices2D(nullptr, 2, PRIMITIVE_LINELIST, DRAW_VERTICES_NO_GRAPH, 0));
  EXPECT_EQ(-1, DrawVertices2D(vertices, 2, PRIMITIVE_LINELIST, 12345, 0));
}

TEST_F(GraphicsPrimitiveTest, SoftwareDrawingDrawsNoVertexListAndFreesItsTemporaryGraph) {
  StartUp(false);
  const SCREEN_VERTEX_2D vertices[3] = {};
  // Without the hardware back end the call still answers 0, so only the recorder's count shows
  // that nothing was drawn.
  EXPECT_EQ(0, DrawVertices2D(vertices, 3, PRIMITIVE_TRIANGLELIST, DRAW_VERTICES_NO_GRAPH, 0));
  EXPECT_EQ(0, Recorder_Count("DrawVertices2D"));
  BASEIMAGE image;
  ASSERT_EQ(0, CreateXRGB8BaseImage(4, 4, &image));
  EXPECT_EQ(0, DrawBaseImageAt(3, 3, &image));
  // No Graph can be made for it (every Graph handle taken): the draw did not happen and says so.
  HANDLE_TYPE_MANAGER &graphs = HandleManagerTable[HANDLE_TYPE_GRAPH];
  const int maxGraphs = graphs.MaxNum;
  // Lowering the limit to the number in use makes the table look full without creating real
  // Graphs. The table is shared by the whole library, so the old limit has to be put back before
  // anything else needs a handle.
  graphs.MaxNum = graphs.Num;
  EXPECT_EQ(-1, DrawBaseImageAt(3, 3, &image));
  graphs.MaxNum = maxGraphs;
  EXPECT_EQ(0, DrawBaseImageAt(3, 3, &image));
  FreeBaseImage(&image);
  EXPECT_EQ(-1, DrawBaseImageAt(3, 3, nullptr));
}

// A base image is drawn with transparency exactly when its pixel format has an alpha channel.
TEST_F(GraphicsPrimitiveTest, BaseImagesWithAlphaDrawWithTransparency) {
  StartUp(true);
  const struct {
    bool alpha;
    int64_t transFlag;
  } cases[] = {{false, 0}, {true, 1}};
  for (const auto &c : cases) {
    BASEIMAGE image;
    ASSERT_EQ(0, c.alpha ? CreateARGB8BaseImage(4, 4, &image) : CreateXRGB8BaseImage(4, 4, &image));
    // Records from the previous case are still in the recorder, so the count is compared with its
    // value before the draw to prove exactly one new call.
    const int before = Recorder_Count("DrawGraphAt");
    EXPECT_EQ(0, DrawBaseImageAt(5, 6, &image));
    // The image can go before the arguments are checked, because the recorder holds plain numbers.
    FreeBaseImage(&image);
    ASSERT_EQ(before + 1, Recorder_Count("DrawGraphAt"));
    const std::vector<int64_t> args = LastArgs("DrawGraphAt");
    ASSERT_EQ(8u, args.size());
    EXPECT_EQ(5, args[0]);
    EXPECT_EQ(6, args[1]);
    EXPECT_EQ(c.transFlag, args[6]) << (c.alpha ? "with alpha" : "without alpha");
  }
}

}  // namespace
