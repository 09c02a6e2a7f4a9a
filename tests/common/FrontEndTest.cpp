// The shared front-end fixture (see FrontEndTest.h).

#include "FrontEndTest.h"

#include "Quenra.h"
#include "QnGraphics.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsLoad.h"
#include "QnGraphicsLight.h"
#include "QnHandle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace frontendtest {

bool OnThisBackEnd() {
  const int version = GetActiveDirect3DVersion();
  if (ThisBackEnd() == BACK_END_D3D11) return version == DIRECT3D_VERSION_11;
  return version == DIRECT3D_VERSION_9 || version == DIRECT3D_VERSION_9EX;
}

// ---- The shared front end ---------------------------------------------------------------------------

namespace {

// The handle types the library's shut-down deletes, and those of each that the start made itself.
constexpr int kFrontEndHandleTypes[] = {HANDLE_TYPE_GRAPH,         HANDLE_TYPE_SHADOWMAP,
                                        HANDLE_TYPE_VERTEX_BUFFER, HANDLE_TYPE_INDEX_BUFFER,
                                        HANDLE_TYPE_SHADER_CONSTANT_BUFFER, HANDLE_TYPE_SHADER};
bool g_frontEndShared = false;
std::set<int> g_frontEndStartHandles;

int FrontEnd_NoteStartHandle(HANDLE_HEADER *record) {
  g_frontEndStartHandles.insert(record->Handle);
  return 1;
}
int FrontEnd_KeepStartHandle(HANDLE_HEADER *record) { return g_frontEndStartHandles.count(record->Handle) != 0 ? 1 : 0; }

void FrontEnd_NoteStartHandles() {
  g_frontEndStartHandles.clear();
  for (int type : kFrontEndHandleTypes) Handle_DeleteAll(type, FrontEnd_NoteStartHandle);
}

// What a case left is taken away and the draw settings and device state are put back as the start
// puts them (the start's own order: an empty record, the device's start state, the settings' reset).
void FrontEnd_ResetShared() {
  FlushPendingDraws();
  for (int type : kFrontEndHandleTypes) Handle_DeleteAll(type, FrontEnd_KeepStartHandle);
  DestroyAllLightsButDefault();
  g_GraphicsSystem.DrawSettings = GRAPHICS_DRAW_SETTINGS{};
  Graphics_Hardware_ResetDeviceState(0, 0);
  Graphics_DrawSettings_Reset();
  SetPerPixelLighting(false);
}

// Ends the shared front end with the suite whose cases shared it, so that no suite meets another's.
class FrontEnd_SuiteEnd : public testing::EmptyTestEventListener {
  void OnTestSuiteEnd(const testing::TestSuite &) override { EndSharedFrontEnd(); }
};

const bool g_frontEndListenerAdded = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FrontEnd_SuiteEnd);
  return true;
}();

}  // namespace

void EndSharedFrontEnd() {
  if (!g_frontEndShared) return;
  g_frontEndShared = false;
  StopFrontEnd();
}

// ---- The fixture -----------------------------------------------------------------------------------

bool FrontEnd::CaseIsOneOf(std::initializer_list<const char *> names) {
  const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return false;
  for (const char *name : names) {
    if (std::strcmp(info->name(), name) == 0) return true;
  }
  return false;
}

void FrontEnd::SetUp() {
  (void)g_frontEndListenerAdded;
  if (g_frontEndShared && SharesFrontEnd()) {
    FrontEnd_ResetShared();
    ASSERT_TRUE(OnThisBackEnd());
    Clear(0, 0, 0, 255);
    return;
  }
  EndSharedFrontEnd();
  ASSERT_EQ(StartFrontEnd(), 0);
  // Shared from here on, so that a failed start below is still ended by the suite's end.
  g_frontEndShared = SharesFrontEnd();
  // A back end that failed to start would leave software drawing in its place.
  ASSERT_TRUE(OnThisBackEnd());
  // The first flip makes the sub back buffer that drawing goes into from then on.
  ASSERT_EQ(FlipScreen(), 0);
  if (g_frontEndShared) FrontEnd_NoteStartHandles();
  Clear(0, 0, 0, 255);
}

void FrontEnd::TearDown() {
  for (int graph : graphs) Handle_Delete(graph);
  // A case that failed may have left the device in any state: the next one starts afresh.
  if (g_frontEndShared && SharesFrontEnd() && !HasFailure()) return;
  g_frontEndShared = false;
  StopFrontEnd();
}

void FrontEnd::Clear(int r, int g, int b, int a) {
  Graphics_SetBackgroundColor(r, g, b, a);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
}

std::vector<Rgba> FrontEnd::Screen() {
  FlushPendingDraws();
  int w = 0, h = 0;
  std::vector<Rgba> pixels = ReadDrawTarget(&w, &h);
  EXPECT_EQ(w, kScreenWidth);
  EXPECT_EQ(h, kScreenHeight);
  return pixels;
}

int FrontEnd::MakeGraph(int width, int height, const std::function<uint32_t(int, int)> &argb, bool alpha) {
  BASEIMAGE image;
  EXPECT_EQ(alpha ? CreateARGB8BaseImage(width, height, &image) : CreateXRGB8BaseImage(width, height, &image), 0);
  for (int y = 0; y < height; ++y) {
    uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch);
    for (int x = 0; x < width; ++x) row[x] = argb(x, y);
  }
  const int graph = CreateGraphFromBaseImages(&image, nullptr, 0, 0);
  EXPECT_GE(graph, 0);
  FreeBaseImage(&image);
  graphs.push_back(graph);
  return graph;
}

void FrontEnd::LookDown(double height) {
  MAT4D view = {};
  view.m[0][0] = 1;
  view.m[1][2] = -1;
  view.m[2][1] = 1;
  view.m[3][2] = height;
  view.m[3][3] = 1;
  ASSERT_EQ(0, SetViewTransformD(&view));
  MAT4D projection = {};
  projection.m[0][0] = 2.0 / kScreenWidth;
  projection.m[1][1] = 2.0 / kScreenHeight;
  projection.m[2][2] = 1.0 / 1000.0;
  projection.m[3][3] = 1;
  ASSERT_EQ(0, SetCameraProjectionMatrixD(&projection));
}

Rgba FrontEnd::Unpack(uint32_t argb) {
  return Rgba{int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF), int(argb >> 24)};
}

std::string FrontEnd::Describe(const Rgba &c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a);
}

int FrontEnd::OffPicture(const std::vector<Rgba> &screen, int x0, int y0, int width, int height, const double *bgr,
                         int tolerance, std::string *first) {
  int wrong = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgba &p = screen[size_t(y0 + y) * kScreenWidth + size_t(x0 + x)];
      const double *e = &bgr[(size_t(y) * width + size_t(x)) * 3];
      if (std::abs(p.b - e[0]) > tolerance || std::abs(p.g - e[1]) > tolerance || std::abs(p.r - e[2]) > tolerance) {
        if (wrong++ == 0 && first != nullptr)
          *first = "(" + std::to_string(x) + "," + std::to_string(y) + ") " + Describe(p) + " want " +
                   std::to_string(int(e[2])) + "," + std::to_string(int(e[1])) + "," + std::to_string(int(e[0]));
      }
    }
  return wrong;
}

int FrontEnd::Mismatches(const std::vector<Rgba> &screen, int x0, int y0, int width, int height,
                         const std::function<Rgba(int, int)> &expected, int tolerance, const std::string &what,
                         bool compareAlpha) {
  int bad = 0;
  for (int y = y0; y < y0 + height; ++y) {
    for (int x = x0; x < x0 + width; ++x) {
      Rgba got = screen[size_t(y) * kScreenWidth + x], want = expected(x, y);
      if (!compareAlpha) got.a = want.a = 0;
      if (Near(got, want, tolerance)) continue;
      if (++bad <= 4) ADD_FAILURE() << what << " at " << x << "," << y << ": got " << Describe(got) << " want " << Describe(want);
    }
  }
  return bad;
}

}  // namespace frontendtest
