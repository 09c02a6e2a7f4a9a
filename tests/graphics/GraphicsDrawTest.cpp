// Drawing a Graph through the recording back end: what each member hands to the back end (integer and
// float forms, corner order), the draw rectangles that the subtract emulation receives, the refusals
// and the empty draw area, and the composite members' rewriting into basic members (parts by a
// narrowed draw area, mirroring by reversed corners, the one-quad list of a float part).

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "QnGraphicsCreate.h"
#include "QnGraphicsDraw.h"
#include "RecordingBackEnd.h"
#include "Quenra.h"

namespace {

class GraphicsDrawTest : public GraphicsTest {
 protected:
  // A hardware Graph of one tile (the recorder reports no size limit).
  int Graph(int width, int height) {
    GRAPH_CREATE_PARAM param;
    InitGraphCreateParamFromSettings(&param);
    const int graph = CreateEmptyGraphWithParam(&param, width, height, 0, 0, 0, 0, 0);
    EXPECT_GE(graph, 0);
    return graph;
  }
  static int64_t F(float value) { return Recorder_Fingerprint(value); }
  static int64_t D(double value) { return Recorder_Fingerprint(value); }
  static int64_t P(const void *pointer) { return Recorder_Fingerprint(pointer); }

  // The rectangles the subtract emulation drew its inverting boxes over, in order.
  static std::vector<std::vector<int64_t>> EmulationBoxes() {
    std::vector<std::vector<int64_t>> boxes;
    for (const RECORDED_CALL &call : Recorder.Calls) {
      if (call.Name == "Draw2DRectFilled") boxes.push_back({call.Args[0], call.Args[1], call.Args[2], call.Args[3]});
    }
    return boxes;
  }
  // Subtractive blending on a device without the operation: every draw is wrapped, and so shows its
  // draw rectangle.
  void EmulateSubtract() {
    g_GraphicsSystem.Caps.ValidSubBlend = 0;
    ASSERT_EQ(0, SetCurrentBlendMode(3, 100));
    Recorder.Calls.clear();
  }
};

TEST_F(GraphicsDrawTest, MembersPassIntegerAndFloatForms) {
  StartUp(true);
  const int graph = Graph(32, 16);
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  Recorder.Calls.clear();
  ASSERT_EQ(0, DrawGraphAt(3, 4, graph, 1));
  EXPECT_EQ((std::vector<int64_t>{3, 4, F(3.0f), F(4.0f), P(record), 0, 1, 1}), Recorder_Last("DrawGraphAt")->Args);
  ASSERT_EQ(0, DrawGraphAtF(2.75f, -1.5f, graph, 0));
  EXPECT_EQ((std::vector<int64_t>{2, -1, F(2.75f), F(-1.5f), P(record), 0, 0, 0}), Recorder_Last("DrawGraphAt")->Args)
      << "truncated toward zero, integer flag 0";
  ASSERT_EQ(0, DrawGraphScaledF(1.5f, 2.5f, 40.25f, -3.75f, graph, 1));
  EXPECT_EQ((std::vector<int64_t>{1, 2, 40, -3, F(1.5f), F(2.5f), F(40.25f), F(-3.75f), P(record), 0, 1, 0}),
            Recorder_Last("DrawGraphScaled")->Args);
  // Clockwise corners become top-left, top-right, bottom-left, bottom-right.
  ASSERT_EQ(0, DrawGraphQuadF(1, 2, 3, 4, 5, 6, 7, 8, graph, 1));
  EXPECT_EQ((std::vector<int64_t>{F(1), F(2), F(3), F(4), F(7), F(8), F(5), F(6), P(record), 0, 1, 0}),
            Recorder_Last("DrawGraphCorners")->Args);
  ASSERT_EQ(0, DrawGraphRotated(10, 20, 1.5, 0.25, graph, 1, 1, 0));
  EXPECT_EQ((std::vector<int64_t>{10, 20, F(10), F(20), D(1.5), D(0.25), P(record), 0, 1, 1, 0, 1}),
            Recorder_Last("DrawGraphRotated")->Args);
  ASSERT_EQ(0, DrawGraphRotatedF(10.5f, 20.5f, 1.0, 0.0, graph, 0, 0, 1));
  EXPECT_EQ((std::vector<int64_t>{10, 20, F(10.5f), F(20.5f), D(1.0), D(0.0), P(record), 0, 0, 0, 1, 0}),
            Recorder_Last("DrawGraphRotated")->Args);
  // The first 2D draw entered the 2D state; later ones do not again.
  EXPECT_EQ(1, Recorder_Count("SetProjectionMatrix"));
}

TEST_F(GraphicsDrawTest, RefusalsAndTheEmptyDrawArea) {
  EXPECT_EQ(-1, DrawGraphAt(0, 0, 1, 0)) << "before the graphics module has started";
  StartUp(true);
  const int graph = Graph(8, 8);
  EXPECT_EQ(-1, DrawGraphAt(0, 0, graph + 1, 0));
  EXPECT_EQ(-1, DrawGraphRotated(0, 0, 1.0, 0.0, -1, 0, 0, 0));
  ASSERT_EQ(0, SetDrawClipRect(10, 10, 10, 50));
  Recorder.Calls.clear();
  EXPECT_EQ(0, DrawGraphAt(0, 0, graph + 1, 0)) << "an empty draw area returns at once, even for an invalid handle";
  EXPECT_EQ(0, DrawGraphQuadF(0, 0, 1, 0, 1, 1, 0, 1, graph, 0));
  EXPECT_EQ(0, Recorder_Count("DrawGraphAt") + Recorder_Count("DrawGraphCorners"));
  const GRAPH_QUAD_LIST negative = {-1, nullptr, graph, 0};
  EXPECT_EQ(-1, DrawGraphQuadList(&negative));
  EXPECT_EQ(-1, DrawGraphQuadList(nullptr));
  EXPECT_EQ(-1, DrawGraphPart(0, 0, 0, 0, 0, 5, graph, 0, 0, 0));
  EXPECT_EQ(-1, DrawGraphPartScaled(0, 0, 5, 5, 0, 0, 5, -1, graph, 0));
  EXPECT_EQ(-1, DrawGraphPartRotated(0, 0, 0, 0, 0, 5, 1.0, 0.0, graph, 0, 0, 0));
  EXPECT_EQ(0, DrawGraphPartRotated(0, 0, 0, 0, 5, 5, 1.0, 0.0, graph + 1, 0, 0, 0)) << "the inner draw's -1 is dropped";
}

// The draw rectangles, as the subtract emulation's inverting boxes show them.
TEST_F(GraphicsDrawTest, DrawRectanglesOfTheBasicMembers) {
  StartUp(true);
  const int wide = Graph(32, 16), square = Graph(5, 5);
  EmulateSubtract();
  ASSERT_EQ(0, DrawGraphAt(-5, 10, wide, 0));
  ASSERT_EQ(0, DrawGraphScaled(50, 40, 10, 20, wide, 0));
  ASSERT_EQ(0, DrawGraphQuadF(-10, -20, -5, -20, -5, -8, -10, -8, wide, 0));
  ASSERT_EQ(0, DrawGraphRotated(100, 100, 1.0, 0.0, square, 0, 0, 0));
  const QUAD_LIST_VERTEX quad[4] = {{20.5f, 30.5f, 0, 0}, {40.7f, 30.5f, 1, 0}, {20.5f, 35.2f, 0, 1}, {40.7f, 35.2f, 1, 1}};
  const GRAPH_QUAD_LIST list = {1, quad, wide, 1};
  ASSERT_EQ(0, DrawGraphQuadList(&list));
  const std::vector<std::vector<int64_t>> expected = {
      {0, 10, 27, 26},     {0, 10, 27, 26},      // clamped to the draw area
      {10, 20, 50, 40},    {10, 20, 50, 40},     // ordered
      {-10, -20, 0, 0},    {-10, -20, 0, 0},     // the box's maximum starts at 0
      {93, 93, 108, 108},  {93, 93, 108, 108},   // offsets -2 and 3 of a width of 5, widened by 5
      {19, 29, 41, 36},    {19, 29, 41, 36},     // truncated positions widened by 1
  };
  EXPECT_EQ(expected, EmulationBoxes());
  EXPECT_EQ(5, Recorder_Count("DrawGraphAt") + Recorder_Count("DrawGraphScaled") + Recorder_Count("DrawGraphCorners") +
                   Recorder_Count("DrawGraphRotated") + Recorder_Count("DrawGraphQuadList"));
}

TEST_F(GraphicsDrawTest, PartsDrawTheWholeGraphIntoANarrowedArea) {
  StartUp(true);
  const int graph = Graph(32, 16);
  EmulateSubtract();
  ASSERT_EQ(0, DrawGraphPart(10, 20, 4, 6, 8, 5, graph, 0, 0, 0));
  const RECORDED_CALL *at = Recorder_Last("DrawGraphAt");
  ASSERT_NE(nullptr, at);
  EXPECT_EQ(6, at->Args[0]);
  EXPECT_EQ(14, at->Args[1]);
  EXPECT_EQ((std::vector<int64_t>{10, 20, 18, 25}), EmulationBoxes().front()) << "the draw sees the narrowed area";
  int x1, y1, x2, y2;
  GetDrawClipRect(&x1, &y1, &x2, &y2);
  EXPECT_EQ((std::vector<int>{0, 0, 640, 480}), (std::vector<int>{x1, y1, x2, y2})) << "and the area is restored";
  EXPECT_EQ(0.0f, g_GraphicsSystem.DrawSettings.DrawAreaF[0]);
  EXPECT_EQ(640.0f, g_GraphicsSystem.DrawSettings.DrawAreaF[2]);
  // Mirrored parts are stretched draws with reversed corners, placed so the source lands on the
  // destination: x + width + srcX - W = 10 + 8 + 4 - 32.
  ASSERT_EQ(0, DrawGraphPart(10, 20, 4, 6, 8, 5, graph, 0, 1, 0));
  EXPECT_EQ((std::vector<int64_t>{22, 14, -10, 30}), std::vector<int64_t>(Recorder_Last("DrawGraphScaled")->Args.begin(),
                                                                           Recorder_Last("DrawGraphScaled")->Args.begin() + 4));
  ASSERT_EQ(0, DrawGraphPart(10, 20, 0, 0, 32, 16, graph, 0, 1, 1));
  EXPECT_EQ((std::vector<int64_t>{42, 36, 10, 20}), std::vector<int64_t>(Recorder_Last("DrawGraphScaled")->Args.begin(),
                                                                           Recorder_Last("DrawGraphScaled")->Args.begin() + 4))
      << "a whole-width mirrored part keeps its left edge at x";
  // Stretched parts: the whole Graph is stretched by destination / source (5 and 4 here).
  ASSERT_EQ(0, DrawGraphPartScaled(10, 20, 50, 40, 4, 2, 8, 5, graph, 0));
  EXPECT_EQ((std::vector<int64_t>{-10, 12, 150, 76}), std::vector<int64_t>(Recorder_Last("DrawGraphScaled")->Args.begin(),
                                                                            Recorder_Last("DrawGraphScaled")->Args.begin() + 4));
  ASSERT_EQ(0, DrawGraphPartScaled(50, 20, 10, 40, 4, 2, 8, 5, graph, 0));
  EXPECT_EQ((std::vector<int64_t>{70, 12, -90, 76}), std::vector<int64_t>(Recorder_Last("DrawGraphScaled")->Args.begin(),
                                                                           Recorder_Last("DrawGraphScaled")->Args.begin() + 4));
}

// A part whose destination lies outside the draw area is still drawn (into an area of nothing): the
// draw checks its Graph, and its result is the part's; the draw area comes back.
TEST_F(GraphicsDrawTest, PartsOutsideTheDrawAreaStillDrawAndCheckTheirGraph) {
  StartUp(true);
  const int graph = Graph(32, 16);
  ASSERT_EQ(0, SetDrawClipRect(100, 100, 200, 200));
  Recorder.Calls.clear();
  EXPECT_EQ(-1, DrawGraphPart(10, 20, 4, 6, 8, 5, graph + 1, 0, 0, 0)) << "an invalid Graph";
  EXPECT_EQ(-1, DrawGraphPartScaled(10, 20, 50, 40, 4, 2, 8, 5, graph + 1, 0));
  EXPECT_EQ(0, DrawGraphPart(10, 20, 4, 6, 8, 5, graph, 0, 0, 0));
  EXPECT_EQ(1, Recorder_Count("DrawGraphAt"));
  Recorder.Results["DrawGraphScaled"] = -1;
  EXPECT_EQ(-1, DrawGraphPartScaled(10, 20, 50, 40, 4, 2, 8, 5, graph, 0)) << "the draw's result";
  EXPECT_EQ(1, Recorder_Count("DrawGraphScaled"));
  int x1, y1, x2, y2;
  GetDrawClipRect(&x1, &y1, &x2, &y2);
  EXPECT_EQ((std::vector<int>{100, 100, 200, 200}), (std::vector<int>{x1, y1, x2, y2}));
}

// The float part of a one-tile hardware Graph is one quad whose coordinates address the source
// rectangle in the texture; mirroring swaps the positions.
QUAD_LIST_VERTEX CapturedQuad[4];
int CapturedCount = -1;
int CaptureQuadList(const GRAPH_QUAD_LIST *list, GRAPH_HANDLE_DATA *, GRAPH_HANDLE_DATA *) {
  CapturedCount = list->QuadCount;
  if (list->QuadCount == 1) std::memcpy(CapturedQuad, list->Vertices, sizeof(CapturedQuad));
  return 0;
}

TEST_F(GraphicsDrawTest, FloatPartIsOneQuadOverTheSourceRectangle) {
  StartUp(true);
  const int graph = Graph(32, 16);
  RecorderTables[2].DrawGraphQuadList = CaptureQuadList;
  ASSERT_EQ(0, DrawGraphPartF(5.5f, 6.5f, 4, 2, 8, 5, graph, 1, 1, 0));
  ASSERT_EQ(1, CapturedCount);
  const QUAD_LIST_VERTEX expected[4] = {{13.5f, 6.5f, 4 / 32.0f, 2 / 16.0f},
                                        {5.5f, 6.5f, 12 / 32.0f, 2 / 16.0f},
                                        {13.5f, 11.5f, 4 / 32.0f, 7 / 16.0f},
                                        {5.5f, 11.5f, 12 / 32.0f, 7 / 16.0f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(expected[i].x, CapturedQuad[i].x) << i;
    EXPECT_EQ(expected[i].y, CapturedQuad[i].y) << i;
    EXPECT_FLOAT_EQ(expected[i].u, CapturedQuad[i].u) << i;
    EXPECT_FLOAT_EQ(expected[i].v, CapturedQuad[i].v) << i;
  }
  EXPECT_EQ(0, DrawGraphPartF(0, 0, 0, 0, 0, 0, graph, 0, 0, 0)) << "width 0 is not refused";
  RecorderTables[2].DrawGraphQuadList = Recorder_DrawGraphQuadList<2>;
}

// Software drawing: a quad list draws nothing, a blend Graph smaller than the drawn one refuses.
TEST_F(GraphicsDrawTest, SoftwareGraphsAndTheirBlendGraph) {
  StartUp(false);
  const int graph = Graph(16, 16), small = Graph(8, 16);
  const QUAD_LIST_VERTEX quad[4] = {};
  const GRAPH_QUAD_LIST list = {1, quad, graph, 0};
  EXPECT_EQ(0, DrawGraphQuadList(&list));
  EXPECT_EQ(0, DrawGraphAt(0, 0, graph, 0));
  ASSERT_EQ(0, SetBlendGraphByType(small, 0, 128, 0));
  EXPECT_EQ(-1, DrawGraphAt(0, 0, graph, 0));
  EXPECT_EQ(-1, DrawGraphScaled(0, 0, 4, 4, graph, 0));
  EXPECT_EQ(0, DrawGraphAt(0, 0, small, 0));
}

}  // namespace
