// The filter front end on the software path: calls refused before anything is drawn (kinds,
// parameter lists, handles, rectangles), the clipping of source and destination, the fit of
// down-scaling to the destination, a down-scaling into its own Graph and one of less than a block, a
// result that cannot be stored, the shader table's reset, the draw screen as the destination, and the
// hand-off to a back end's table (a recording table checks what the shader path receives).

#include "GraphFilterTestSupport.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "QnGraphFilter.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsSetting.h"
#include "QnHandle.h"

using namespace filterref;

TEST_F(GraphFilterTest, RefusedCallsChangeNothing) {
  const Picture source = Random(20, 10, 1);
  const int s = MakeGraph(source), d = MakeGraph(Picture(20, 10, 0x11223344)), b = MakeGraph(source);
  const int live = Memory_GetAllocCount();
  const int calls[] = {
      FilterGraph(s, 29),                                             // unknown kinds
      FilterGraph(s, -1),
      FilterGraph(s, FILTER_KIND_MONO, 0),                            // too few
      FilterGraph(s, FILTER_KIND_MONO, 0, 0, 0),                      // too many
      FilterGraph(s, FILTER_KIND_GAUSS, 16, 1.5),                     // a real for an int
      FilterGraph(s, FILTER_KIND_BRIGHT_CLIP, 3, 100, 0, 0, 0),       // comparison neither 2 nor 5
      FilterGraph(s, FILTER_KIND_GRADIENT_MAP, 12345, 0),             // no gradient Graph
      FilterGraph(s, FILTER_KIND_BICUBIC_SCALE, 40, 20),              // hardware only
      FilterGraph(s, FILTER_KIND_LANCZOS3_SCALE, 40, 20),
      FilterGraph(s, FILTER_KIND_SSAO, b, 1.0, 1.0, 1.0, 1.0, 0, 1.0),
      FilterGraph(s, FILTER_KIND_FLOAT_COLOR_SCALE, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0),
      FilterGraphToGraph(12345, d, FILTER_KIND_INVERT),               // invalid handles
      FilterGraphToGraph(s, 12345, FILTER_KIND_INVERT),
      FilterGraphToGraph(-2, d, FILTER_KIND_INVERT),                  // the screen is no source
      FilterGraphRectToGraph(s, d, 5, 0, 5, 10, 0, 0, FILTER_KIND_INVERT),  // empty and inverted
      FilterGraphRectToGraph(s, d, 5, 8, 9, 2, 0, 0, FILTER_KIND_INVERT),
      BlendGraphToGraph(s, 12345, d, 255, BLEND_KIND_NORMAL),         // no blend Graph
      BlendGraphToGraph(s, b, d, 255, 34),                            // unknown kind
      BlendGraphToGraph(s, b, d, 255, BLEND_KIND_NORMAL, 1),          // a parameter too many
      BlendGraphToGraph(s, b, d, 255, BLEND_KIND_RGBA_MIX, 0, 1, 2),  // too few selectors
      BlendGraphToGraph(s, b, d, 255, BLEND_KIND_RGBA_MIX, 0, 1, 2, 16),  // selector out of range
      BlendGraphRectToGraph(s, 0, 0, 20, 10, b, 1, 0, d, 0, 0, 255, BLEND_KIND_ADD),  // past the blend Graph
  };
  for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(-1, calls[i]) << "call " << i;
  EXPECT_EQ(live, Memory_GetAllocCount());
  EXPECT_EQ(0, Compare(Read(s), source, 0, "source"));
  EXPECT_EQ(0, Compare(Read(d), Picture(20, 10, 0x11223344), 0, "destination"));
  // The last kinds of each table are accepted.
  EXPECT_EQ(0, FilterGraph(s, FILTER_KIND_REPLACEMENT_PMA, 1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_EQ(0, BlendGraphToGraph(s, b, d, 255, BLEND_KIND_MULTIPLE_A_ONLY_PMA));
  // A rectangle that clips to nothing does nothing, successfully.
  EXPECT_EQ(0, FilterGraphRectToGraph(s, d, 0, 0, 20, 10, 20, 0, FILTER_KIND_INVERT));
  EXPECT_EQ(0, FilterGraphRectToGraph(s, d, 30, 0, 40, 10, 0, 0, FILTER_KIND_INVERT));
  for (int h : {s, d, b}) DeleteAnyHandle(h);
}

// The list forms under the parameter templates, given lists written out by hand: what FilterArg
// records of each kind of value, then each list form's picture against the reference, and lists whose
// count or storage does not fit the kind refused with nothing changed.
TEST_F(GraphFilterTest, ListFormsTakeHandWrittenParameterLists) {
  struct ARG_CASE {
    const char *what;
    FILTER_ARG got;
    int32_t isReal, value;
    double real;
  };
  const ARG_CASE args[] = {
      {"int", FilterArg(7), 0, 7, 7.0},
      {"negative int", FilterArg(-300), 0, -300, -300.0},
      {"byte", FilterArg(uint8_t(200)), 0, 200, 200.0},
      {"enumerator", FilterArg(FILTER_KIND_MONO), 0, FILTER_KIND_MONO, double(FILTER_KIND_MONO)},
      {"64-bit int keeps its low 32 bits", FilterArg((int64_t(3) << 32) + 5), 0, 5, 5.0},
      {"float", FilterArg(2.5f), 1, 0, 2.5},
      {"double", FilterArg(-0.125), 1, 0, -0.125},
  };
  for (const ARG_CASE &a : args) {
    EXPECT_EQ(a.isReal, a.got.IsReal) << a.what;
    EXPECT_EQ(a.value, a.got.Int) << a.what;
    EXPECT_EQ(a.real, a.got.Real) << a.what;
  }

  const Picture source = Random(23, 17, 41), blend = Random(30, 30, 42), before = Random(23, 17, 43);
  const FILTER_ARG mono[] = {{0, 40, 40.0}, {0, -300, -300.0}};
  const FILTER_ARG selectors[] = {FilterArg(2), FilterArg(5), FilterArg(7), FilterArg(3)};
  // In place, whole into another Graph, a rectangle to a point, and a blend of rectangles.
  {
    const int g = MakeGraph(source);
    ASSERT_EQ(0, FilterGraphArgs(g, FILTER_KIND_MONO, mono, 2));
    EXPECT_EQ(0, Compare(Read(g), Mono(source, 40, -300), 0, "in place"));
    DeleteAnyHandle(g);
  }
  {
    const int s = MakeGraph(source), d = MakeGraph(before);
    ASSERT_EQ(0, FilterGraphToGraphArgs(s, d, FILTER_KIND_INVERT, nullptr, 0));
    EXPECT_EQ(0, Compare(Read(d), Invert(source, false), 0, "to a Graph"));
    EXPECT_EQ(0, Compare(Read(s), source, 0, "source kept"));
    ASSERT_EQ(0, FilterGraphRectToGraphArgs(s, d, 3, 2, 15, 9, 4, 1, FILTER_KIND_MONO, mono, 2));
    Picture want = Invert(source, false);
    const Picture part = Mono(Crop(source, 3, 2, 12, 7), 40, -300);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 12; ++x) want.at(4 + x, 1 + y) = part.at(x, y);
    EXPECT_EQ(0, Compare(Read(d), want, 0, "rectangle to a point"));
    DeleteAnyHandle(s);
    DeleteAnyHandle(d);
  }
  {
    const int s = MakeGraph(source), b = MakeGraph(blend), d = MakeGraph(before);
    ASSERT_EQ(0, BlendGraphRectToGraphArgs(s, 5, 4, 20, 13, b, 11, 6, d, 2, 3, 128, BLEND_KIND_RGBA_MIX, selectors, 4));
    Picture want = before;
    const Picture mixed = RGBAMix(Crop(source, 5, 4, 15, 9), Crop(blend, 11, 6, 15, 9), 2, 5, 7, 3);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 15; ++x) want.at(2 + x, 3 + y) = mixed.at(x, y);
    EXPECT_EQ(0, Compare(Read(d), want, 0, "blend of rectangles"));
    DeleteAnyHandle(s);
    DeleteAnyHandle(b);
    DeleteAnyHandle(d);
  }
  // A count that is not the kind's, or a list that is not there.
  const int s = MakeGraph(source), d = MakeGraph(before), b = MakeGraph(blend);
  const int live = Memory_GetAllocCount();
  const int refused[] = {
      FilterGraphArgs(s, FILTER_KIND_MONO, mono, 1),
      FilterGraphArgs(s, FILTER_KIND_MONO, mono, -2),
      FilterGraphArgs(s, FILTER_KIND_MONO, nullptr, 2),
      FilterGraphToGraphArgs(s, d, FILTER_KIND_INVERT, mono, 1),
      FilterGraphRectToGraphArgs(s, d, 0, 0, 5, 5, 0, 0, FILTER_KIND_MONO, nullptr, 2),
      BlendGraphRectToGraphArgs(s, 0, 0, 5, 5, b, 0, 0, d, 0, 0, 255, BLEND_KIND_RGBA_MIX, selectors, 3),
      BlendGraphRectToGraphArgs(s, 0, 0, 5, 5, b, 0, 0, d, 0, 0, 255, BLEND_KIND_RGBA_MIX, nullptr, 4),
  };
  for (size_t i = 0; i < std::size(refused); ++i) EXPECT_EQ(-1, refused[i]) << "list " << i;
  EXPECT_EQ(live, Memory_GetAllocCount());
  EXPECT_EQ(0, Compare(Read(s), source, 0, "source after refusals"));
  EXPECT_EQ(0, Compare(Read(d), before, 0, "destination after refusals"));
  for (int h : {s, d, b}) DeleteAnyHandle(h);
}

TEST_F(GraphFilterTest, ClippingMovesTheSourceAndTheDestinationTogether) {
  const Picture source = Random(40, 10, 2);
  struct CLIP_CASE {
    int x1, destX;
    int fromX, toX, width;
  };
  // x1 = -10 at destX 0 draws from x 0 at 10; destX -10 from x 0 draws from x 10 at 0.
  for (const CLIP_CASE &c : {CLIP_CASE{-10, 0, 0, 10, 30}, CLIP_CASE{0, -10, 10, 0, 30}}) {
    const int s = MakeGraph(source), d = MakeGraph(Picture(40, 10, 0x01020304));
    ASSERT_EQ(0, FilterGraphRectToGraph(s, d, c.x1, 0, 40, 10, c.destX, 0, FILTER_KIND_INVERT));
    Picture want(40, 10, 0x01020304);
    const Picture inverted = Invert(source, false);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < c.width; ++x) want.at(c.toX + x, y) = inverted.at(c.fromX + x, y);
    EXPECT_EQ(0, Compare(Read(d), want, 0, "clip"));
    DeleteAnyHandle(s);
    DeleteAnyHandle(d);
  }
  // Past the destination's right edge the source is cut; down-scaling by 4 into 50 pixels at 0 reads 200.
  const Picture wide = Random(256, 8, 3);
  const int s = MakeGraph(wide), d = MakeGraph(Picture(50, 2, 0));
  ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_DOWN_SCALE, 4));
  EXPECT_EQ(0, Compare(Read(d), DownScale(Crop(wide, 0, 0, 200, 8), 4), 0, "fit"));
  DeleteAnyHandle(s);
  DeleteAnyHandle(d);
}

TEST_F(GraphFilterTest, DownScaleDivisorsMapToTwoFourOrEight) {
  const Picture source = Random(64, 64, 4);
  const std::pair<int, int> mapping[] = {{-3, 2}, {0, 2}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {100, 8}};
  for (auto [divisor, factor] : mapping) {
    SCOPED_TRACE(divisor);
    const int s = MakeGraph(source), d = MakeGraph(Picture(64, 64, 0x0F0F0F0F));
    ASSERT_EQ(0, FilterGraphToGraph(s, d, FILTER_KIND_DOWN_SCALE, divisor));
    Picture want(64, 64, 0x0F0F0F0F);
    const Picture small = DownScale(source, factor);
    for (int y = 0; y < small.h; ++y)
      for (int x = 0; x < small.w; ++x) want.at(x, y) = small.at(x, y);
    EXPECT_EQ(0, Compare(Read(d), want, 0, "divisor"));
    DeleteAnyHandle(s);
    DeleteAnyHandle(d);
  }
}

TEST_F(GraphFilterTest, DownScaleIntoItselfClearsTheRestOfTheRectangle) {
  const Picture source = Random(32, 24, 5);
  const int g = MakeGraph(source);
  ASSERT_EQ(0, FilterGraphRectToGraph(g, g, 8, 4, 24, 20, 8, 4, FILTER_KIND_DOWN_SCALE, 2));
  Picture want = source;
  for (int y = 4; y < 20; ++y)
    for (int x = 8; x < 24; ++x) want.at(x, y) = 0;
  const Picture small = DownScale(Crop(source, 8, 4, 16, 16), 2);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) want.at(8 + x, 4 + y) = small.at(x, y);
  EXPECT_EQ(0, Compare(Read(g), want, 0, "into itself"));
  DeleteAnyHandle(g);
}

// A down-scaling of a rectangle narrower or lower than one block has no result to give: the call
// does nothing, and a rectangle down-scaled into its own Graph is not cleared.
TEST_F(GraphFilterTest, DownScaleOfLessThanOneBlockLeavesEveryPixel) {
  const Picture source = Random(20, 10, 7), before = Random(20, 10, 8);
  struct BLOCK_CASE {
    const char *What;
    bool InPlace;
    int X2, Y2, Divisor;
  };
  const BLOCK_CASE cases[] = {{"three columns by 4, in place", true, 3, 10, 4},
                              {"one row by 2, in place", true, 20, 1, 2},
                              {"seven columns by 8, into another Graph", false, 7, 10, 8}};
  for (const BLOCK_CASE &c : cases) {
    SCOPED_TRACE(c.What);
    const int s = MakeGraph(source), d = c.InPlace ? s : MakeGraph(before);
    EXPECT_EQ(0, FilterGraphRectToGraph(s, d, 0, 0, c.X2, c.Y2, 0, 0, FILTER_KIND_DOWN_SCALE, c.Divisor));
    EXPECT_EQ(0, Compare(Read(s), source, 0, "source"));
    if (!c.InPlace) {
      EXPECT_EQ(0, Compare(Read(d), before, 0, "destination"));
      DeleteAnyHandle(d);
    }
    DeleteAnyHandle(s);
  }
}

// A result that cannot be stored in the destination is a failure, with the work images freed.
TEST_F(GraphFilterTest, AWriteBackThatCannotStoreTheResultFails) {
  const Picture source = Random(8, 6, 9);
  const int s = MakeGraph(source);
  const int live = Memory_GetAllocCount();
  FILTER_CALL_INFO info{};
  info.srcGraph = info.destGraph = s;
  info.blendGraph = -1;
  info.srcX2 = 8, info.srcY2 = 6;
  ASSERT_EQ(0, Filter_PrepareImages(&info, 1, -1, -1, nullptr));
  info.destGraph = 12345;  // no Graph
  EXPECT_EQ(-1, Filter_WriteBackImage(&info));
  EXPECT_EQ(nullptr, info.srcImage.pixels);
  EXPECT_EQ(nullptr, info.destImage.pixels);
  EXPECT_EQ(live, Memory_GetAllocCount());
  EXPECT_EQ(0, Compare(Read(s), source, 0, "source"));
  DeleteAnyHandle(s);
}

// Resetting the shader table deletes the handles it held (the Level lookup Graph among them), so
// none of them stays alive with its delete flag still aimed at a slot that holds another handle later.
TEST_F(GraphFilterTest, ResettingTheShaderTableDeletesTheHandlesItHeld) {
  int32_t *table = Filter_ShaderTable();
  const int graphs = GraphCount();
  const int lookup = MakeGraph(Picture(256, 1, 0xFF808080u));
  table[FILTER_SLOT_LEVEL_LOOKUP_GRAPH] = lookup;
  ASSERT_EQ(0, Handle_SetDeleteFlagAddress(lookup, &table[FILTER_SLOT_LEVEL_LOOKUP_GRAPH]));
  const float gamma = 1.5f;
  std::memcpy(&table[FILTER_SLOT_LEVEL_LOOKUP_GAMMA], &gamma, 4);
  ASSERT_EQ(0, Filter_ResetShaderHandles());
  EXPECT_EQ(graphs, GraphCount()) << "the lookup Graph was forgotten, not deleted";
  for (int slot = 0; slot < FILTER_SHADER_TABLE_SLOTS; ++slot) EXPECT_EQ(-1, table[slot]) << slot;
  // The slot holds another Graph later; the old handle going away must not empty it.
  table[FILTER_SLOT_LEVEL_LOOKUP_GRAPH] = 0x7F00ABCD;
  DeleteAnyHandle(lookup);
  EXPECT_EQ(0x7F00ABCD, table[FILTER_SLOT_LEVEL_LOOKUP_GRAPH]);
  table[FILTER_SLOT_LEVEL_LOOKUP_GRAPH] = -1;
}

TEST_F(GraphFilterTest, TheDrawScreenTakesTheResultWithTheBlendModeRestored) {
  const Picture source = Random(16, 8, 6);
  const int s = MakeGraph(source);
  ASSERT_EQ(0, SetCurrentBlendMode(BLEND_MODE_ALPHA, 77));
  MEMIMG &screen = g_GraphicsSystem.SoftScreens[0];
  MemImg_Clear(&screen, nullptr, 0x00102030);
  ASSERT_EQ(0, FilterGraphRectToGraph(s, -2, 0, 0, 16, 8, 5, 3, FILTER_KIND_INVERT));
  int mode = -1, param = -1;
  GetCurrentBlendMode(&mode, &param);
  EXPECT_EQ(BLEND_MODE_ALPHA, mode);
  EXPECT_EQ(77, param);
  const Picture inverted = Invert(source, false);
  for (int y = 0; y < 8; ++y) {
    const uint32_t *row = reinterpret_cast<const uint32_t *>(screen.Image + int64_t(3 + y) * screen.Body->Pitch);
    for (int x = 0; x < 16; ++x) {
      // The copy mode writes the colour whatever the alpha; the screen keeps no alpha.
      EXPECT_EQ(inverted.at(x, y) & 0xFFFFFF, row[5 + x] & 0xFFFFFF) << x << "," << y;
    }
  }
  DeleteAnyHandle(s);
}

namespace {

// What a recording back-end table received.
struct FILTER_RECORD {
  std::vector<std::string> Calls;
  float Floats[8];
  int Ints[4];
  COLOR_RGBAF Colours[2];
  uint32_t Words[2];
  int PassCount = 1;
};
FILTER_RECORD FilterRecord;

int Record_Mono(FILTER_CALL_INFO *, float cb, float cr) {
  FilterRecord.Calls.push_back("Mono");
  FilterRecord.Floats[0] = cb, FilterRecord.Floats[1] = cr;
  return 0;
}
int Record_Gauss(FILTER_CALL_INFO *info, int kernel, float strength, const float *weights) {
  FilterRecord.Calls.push_back("Gauss" + std::to_string(info->passIndex));
  FilterRecord.Ints[0] = kernel;
  FilterRecord.Floats[0] = strength, FilterRecord.Floats[1] = weights[0], FilterRecord.Floats[2] = weights[1];
  return 0;
}
int Record_Hsb(FILTER_CALL_INFO *, int type, float hue, float saturation, float bright, int pma) {
  FilterRecord.Calls.push_back("Hsb");
  FilterRecord.Ints[0] = type, FilterRecord.Ints[1] = pma;
  FilterRecord.Floats[0] = hue, FilterRecord.Floats[1] = saturation, FilterRecord.Floats[2] = bright;
  return 0;
}
int Record_BrightClip(FILTER_CALL_INFO *, int comparison, float threshold, int fill, const COLOR_RGBAF *colour, int pma) {
  FilterRecord.Calls.push_back("BrightClip");
  FilterRecord.Ints[0] = comparison, FilterRecord.Ints[1] = fill, FilterRecord.Ints[2] = pma;
  FilterRecord.Floats[0] = threshold;
  if (colour != nullptr) FilterRecord.Colours[0] = *colour;
  return 0;
}
int Record_BrightnessScale(FILTER_CALL_INFO *, int minimum, int maximum, int pma) {
  FilterRecord.Calls.push_back("BrightnessScale");
  FilterRecord.Ints[0] = minimum, FilterRecord.Ints[1] = maximum, FilterRecord.Ints[2] = pma;
  return 0;
}
int Record_Level(FILTER_CALL_INFO *, float inMin, float inMax, float gamma, float outMin, float outMax, int pma) {
  FilterRecord.Calls.push_back("Level");
  FilterRecord.Floats[0] = inMin, FilterRecord.Floats[1] = inMax, FilterRecord.Floats[2] = gamma;
  FilterRecord.Floats[3] = outMin, FilterRecord.Floats[4] = outMax;
  FilterRecord.Ints[0] = pma;
  return 0;
}
int Record_TwoColor(FILTER_CALL_INFO *, float threshold, const COLOR_RGBAF *under, const COLOR_RGBAF *over, int pma) {
  FilterRecord.Calls.push_back("TwoColor");
  FilterRecord.Floats[0] = threshold;
  FilterRecord.Colours[0] = *under, FilterRecord.Colours[1] = *over;
  FilterRecord.Ints[0] = pma;
  return 0;
}
int Record_Replacement(FILTER_CALL_INFO *, uint32_t target, uint32_t colour, int pma) {
  FilterRecord.Calls.push_back("Replacement");
  FilterRecord.Words[0] = target, FilterRecord.Words[1] = colour;
  FilterRecord.Ints[0] = pma;
  return 0;
}
int Record_Invert(FILTER_CALL_INFO *, int) {
  FilterRecord.Calls.push_back("Invert");
  return -1;
}
int Record_PassSetup(FILTER_CALL_INFO *info, const FILTER_PARAMS *) {
  FilterRecord.Calls.push_back("PassSetup");
  info->passCount = FilterRecord.PassCount;
  info->useWorkImage = 0;
  return 0;
}
int Record_DestGraphSetup(FILTER_CALL_INFO *info, int *, int *dest) {
  FilterRecord.Calls.push_back("DestGraphSetup" + std::to_string(info->passIndex));
  *dest = info->destGraph;
  return 0;
}
int Record_PassEnd(void) {
  FilterRecord.Calls.push_back("PassEnd");
  return 0;
}
int Record_DestGraphUpdate(FILTER_CALL_INFO *, int, int lastResult) {
  FilterRecord.Calls.push_back("DestGraphUpdate" + std::to_string(lastResult));
  return 0;
}

}  // namespace

// With shaders in use the kinds hand their normalised values to the back end's table, pass by pass,
// and a failing pass makes the call fail.
class GraphFilterDispatchTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    FILTER_HARDWARE_FUNCTIONS table{};
    table.Mono = Record_Mono;
    table.Gauss = Record_Gauss;
    table.Hsb = Record_Hsb;
    table.Invert = Record_Invert;
    table.BrightClip = Record_BrightClip;
    table.BrightnessScale = Record_BrightnessScale;
    table.Level = Record_Level;
    table.TwoColor = Record_TwoColor;
    table.Replacement = Record_Replacement;
    table.PassSetup = Record_PassSetup;
    table.DestGraphSetup = Record_DestGraphSetup;
    table.PassEnd = Record_PassEnd;
    table.DestGraphUpdate = Record_DestGraphUpdate;
    functions = table;
    Recorder.Filter = &functions;
    FilterRecord = FILTER_RECORD{};
    StartUp(true);
    g_GraphicsSystem.ShadersAvailable = 1;
  }
  void TearDown() override {
    g_GraphicsSystem.ShadersAvailable = 0;
    GraphicsTest::TearDown();
  }
  FILTER_HARDWARE_FUNCTIONS functions;
};

TEST_F(GraphFilterDispatchTest, KindsHandTheirNormalisedValuesToTheBackEnd) {
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamDrawable(&param, 32, 1);
  const int g = CreateEmptyGraphWithParam(&param, 32, 16, 0, 0, 0, 0, 0);
  ASSERT_GE(g, 0);
  ASSERT_EQ(0, FilterGraph(g, FILTER_KIND_MONO, 255, -51));
  EXPECT_FLOAT_EQ(0.5f, FilterRecord.Floats[0]);
  EXPECT_FLOAT_EQ(-51.0f * 100.0f / 255.0f / 200.0f, FilterRecord.Floats[1]);
  // Hue in sixths of a turn, clamped to half a turn for a shift; saturation and bright / 255.
  ASSERT_EQ(0, FilterGraph(g, FILTER_KIND_HSB_PMA, 0, 400, 51, -102));
  EXPECT_FLOAT_EQ(3.0f, FilterRecord.Floats[0]);
  EXPECT_FLOAT_EQ(0.2f, FilterRecord.Floats[1]);
  EXPECT_FLOAT_EQ(-0.4f, FilterRecord.Floats[2]);
  EXPECT_EQ(1, FilterRecord.Ints[1]);
  // The Gauss kernel: width 9 is 16, the weights normalised (w0 + 2 x the rest = 1).
  FilterRecord = FILTER_RECORD{};
  FilterRecord.PassCount = 2;
  ASSERT_EQ(0, FilterGraph(g, FILTER_KIND_GAUSS, 9, 100));
  EXPECT_EQ(16, FilterRecord.Ints[0]);
  const std::vector<std::string> passes = {"PassSetup", "DestGraphSetup0", "Gauss0", "DestGraphSetup1", "Gauss1",
                                           "PassEnd", "DestGraphUpdate0"};
  EXPECT_EQ(passes, FilterRecord.Calls);
  const float w0 = 1.0f, w1 = std::exp(-0.5f);
  EXPECT_NEAR(w1 / w0, FilterRecord.Floats[2] / FilterRecord.Floats[1], 1e-5);
  // A failing kind stops the passes, reaches the update as the last result and fails the call.
  FilterRecord = FILTER_RECORD{};
  FilterRecord.PassCount = 2;
  EXPECT_EQ(-1, FilterGraph(g, FILTER_KIND_INVERT));
  const std::vector<std::string> failed = {"PassSetup", "DestGraphSetup0", "Invert", "PassEnd", "DestGraphUpdate-1"};
  EXPECT_EQ(failed, FilterRecord.Calls);
  // A kind the table lacks fails without drawing.
  EXPECT_EQ(-1, FilterGraph(g, FILTER_KIND_PREMULTIPLIED_ALPHA));
  DeleteAnyHandle(g);
}

// The other kinds' values, worked by hand from the caller's parameters: thresholds and colours over
// 255, the scale's corrected ends, the level's ranges over 255 clamped and its lower ends the smaller
// of each pair, a hue of another type than 0 clamped to a whole turn, the replacement's low bytes.
TEST_F(GraphFilterDispatchTest, EveryKindHandsItsNormalisedValuesToTheBackEnd) {
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamDrawable(&param, 32, 1);
  const int g = CreateEmptyGraphWithParam(&param, 32, 16, 0, 0, 0, 0, 0);
  ASSERT_GE(g, 0);
  ASSERT_EQ(0, FilterGraph(g, FILTER_KIND_BRIGHT_CLIP_PMA, 5, 300, 1, MakeColorCode(51, 102, 204), 153));
  EXPECT_EQ(5, FilterRecord.Ints[0]);
  EXPECT_FLOAT_EQ(1.0f, FilterRecord.Floats[0]) << "300 / 255 clamped to 1";
  EXPECT_EQ(1, FilterRecord.Ints[1]);
  EXPECT_EQ(1, FilterRecord.Ints[2]);
  EXPECT_FLOAT_EQ(0.2f, FilterRecord.Colours[0].r);
  EXPECT_FLOAT_EQ(0.4f, FilterRecord.Colours[0].g);
  EXPECT_FLOAT_EQ(0.8f, FilterRecord.Colours[0].b);
  EXPECT_FLOAT_EQ(0.6f, FilterRecord.Colours[0].a);
  EXPECT_EQ(-1, FilterGraph(g, FILTER_KIND_BRIGHT_CLIP, 3, 100, 0, 0, 0)) << "comparison 3";

  const struct {
    int minimum, maximum, wantMinimum, wantMaximum;
  } scales[] = {{300, -3, 254, 1}, {100, 100, 100, 101}, {-9, 900, 0, 255}, {254, 254, 254, 255}};
  for (const auto &c : scales) {
    ASSERT_EQ(0, FilterGraph(g, FILTER_KIND_BRIGHTNESS_SCALE, c.minimum, c.maximum));
    EXPECT_EQ(c.wantMinimum, FilterRecord.Ints[0]) << c.minimum << " " << c.maximum;
    EXPECT_EQ(c.wantMaximum, FilterRecord.Ints[1]) << c.minimum << " " << c.maximum;
    EXPECT_EQ(0, FilterRecord.Ints[2]);
  }

  ASSERT_EQ(0, FilterGraph(g, FILTER_KIND_LEVEL_PMA, -20, 510, 250, 51, 40));
  EXPECT_FLOAT_EQ(0.0f, FilterRecord.Floats[0]);
  EXPECT_FLOAT_EQ(1.0f, FilterRecord.Floats[1]);
  EXPECT_FLOAT_EQ(2.5f, FilterRecord.Floats[2]);
  EXPECT_FLOAT_EQ(40.0f / 255.0f, FilterRecord.Floats[3]) << "the smaller output end";
  EXPECT_FLOAT_EQ(40.0f / 255.0f, FilterRecord.Floats[4]);
  EXPECT_EQ(1, FilterRecord.Ints[0]);
  ASSERT_EQ(0, FilterGraph(g, FILTER_KIND_LEVEL, 200, 100, 0, 0, 255));
  EXPECT_FLOAT_EQ(100.0f / 255.0f, FilterRecord.Floats[0]) << "the smaller input end";
  EXPECT_FLOAT_EQ(100.0f / 255.0f, FilterRecord.Floats[1]);
  EXPECT_FLOAT_EQ(0.001f, FilterRecord.Floats[2]) << "gamma at least 0.001";

  ASSERT_EQ(0, FilterGraph(g, FILTER_KIND_TWO_COLOR, 128, MakeColorCode(255, 0, 51), 102, MakeColorCode(0, 255, 0), 255));
  EXPECT_FLOAT_EQ(128.0f, FilterRecord.Floats[0]);
  EXPECT_FLOAT_EQ(1.0f, FilterRecord.Colours[0].r);
  EXPECT_FLOAT_EQ(0.0f, FilterRecord.Colours[0].g);
  EXPECT_FLOAT_EQ(0.2f, FilterRecord.Colours[0].b);
  EXPECT_FLOAT_EQ(0.4f, FilterRecord.Colours[0].a);
  EXPECT_FLOAT_EQ(1.0f, FilterRecord.Colours[1].g);
  EXPECT_FLOAT_EQ(1.0f, FilterRecord.Colours[1].a);

  ASSERT_EQ(0, FilterGraph(g, FILTER_KIND_REPLACEMENT_PMA, 0x1FF, 2, 3, 4, 5, 0x106, 7, -1));
  EXPECT_EQ(0x04FF0203u, FilterRecord.Words[0]) << "blue, green, red, alpha of the low bytes";
  EXPECT_EQ(0xFF050607u, FilterRecord.Words[1]);
  EXPECT_EQ(1, FilterRecord.Ints[0]);

  // Hsb of type 2 shifts, its hue clamped to 0 .. 1 turn: 450 degrees is 1 turn, 6 sixths.
  ASSERT_EQ(0, FilterGraph(g, FILTER_KIND_HSB, 2, 450, 0, 0));
  EXPECT_EQ(2, FilterRecord.Ints[0]);
  EXPECT_FLOAT_EQ(6.0f, FilterRecord.Floats[0]);
  DeleteAnyHandle(g);
}
