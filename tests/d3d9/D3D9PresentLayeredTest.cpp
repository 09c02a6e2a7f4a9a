// The layered (transparent) window on Direct3D 9: the flip presents nothing through the swap chain
// and hands the screen to the window module instead. The bitmap given to Windows is read as it is
// handed over and compared with the screen read back from the device (the key colour see-through,
// everything else opaque), the display is looked at, a Graph draw target is kept across the flip, and a
// flip whose screen lock is refused fails.

#include <gtest/gtest.h>

#include <string>

#include "D3D9TestSupport.h"
#include "LayeredCapture.h"
#include "QnColorCode.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsScreen.h"
#include "QnWindow.h"
#include "Quenra.h"
#include "WaitFor.h"

using namespace frontendtest;

namespace {


// Colours no other case presents, so that an earlier picture left in the window cannot pass.
constexpr Rgba kLayered9Opaque = {37, 211, 149, kNoAlpha};
constexpr Rgba kLayered9Key = {201, 17, 88, kNoAlpha};
constexpr uint32_t kLayered9KeyValue = 0xC91158;

class PresentLayeredD3D9 : public SharedFrontEnd {
 public:
  // The window takes the layered style once for all the suite's cases. Taking it off and on again
  // between cases a tenth of a second apart once ended the process in Wine's X11 driver (BadWindow
  // in a reparent of the device's window).
  static void TearDownTestSuite() {
    if (!s_styled) return;
    SetWindowLongPtrW(TestWindow(), GWL_EXSTYLE, s_style);
    RedrawWindow(TestWindow(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_FRAME);
    s_styled = false;
  }

 protected:
  void SetUp() override {
    SharedFrontEnd::SetUp();
    if (s_styled) return;
    s_style = GetWindowLongPtrW(TestWindow(), GWL_EXSTYLE);
    SetWindowLongPtrW(TestWindow(), GWL_EXSTYLE, s_style | WS_EX_LAYERED);
    s_styled = true;
  }

  static inline bool s_styled = false;
  static inline LONG_PTR s_style = 0;

  // The opaque colour with a key-coloured box at (40, 30)-(120, 90) and a white one at (200, 100)-(260, 200).
  void DrawPicture() {
    Clear(kLayered9Opaque.r, kLayered9Opaque.g, kLayered9Opaque.b, 255);
    ASSERT_EQ(Draw2DRectFilled(40, 30, 120, 90, MakeColorCode(kLayered9Key.r, kLayered9Key.g, kLayered9Key.b)), 0);
    ASSERT_EQ(Draw2DRectFilled(200, 100, 260, 200, MakeColorCode(255, 255, 255)), 0);
  }
};

TEST_F(PresentLayeredD3D9, TheWindowModuleIsGivenTheScreenWithTheKeyColourSeeThrough) {
  LayeredTestWindow layered(WINDOW_LAYERED_COLOR_KEY, kLayered9KeyValue, false);
  DrawPicture();
  const std::vector<Rgba> screen = Screen();
  ASSERT_EQ(screen.size(), size_t(kScreenWidth) * kScreenHeight);
  layeredcapture::Capture capture;
  ASSERT_EQ(FlipScreen(), 0);
  const auto &calls = layeredcapture::Capture::calls();
  ASSERT_EQ(calls.size(), 1u) << "the flip's picture goes through the window module";
  EXPECT_EQ(calls[0].window, TestWindow());
  ASSERT_EQ(calls[0].width, kScreenWidth);
  ASSERT_EQ(calls[0].height, kScreenHeight);
  ASSERT_EQ(calls[0].bits.size(), screen.size());
  // Hand-placed pixels first: the opaque colour, the key box, the white box.
  const struct {
    int x, y;
    uint32_t expected;
  } points[] = {{2, 2, 0xFF25D395}, {80, 60, 0x00000000}, {230, 150, 0xFFFFFFFF}, {kScreenWidth - 1, kScreenHeight - 1, 0xFF25D395}};
  for (const auto &p : points) {
    EXPECT_EQ(calls[0].bits[size_t(p.y) * kScreenWidth + size_t(p.x)], p.expected) << "(" << p.x << ", " << p.y << ")";
  }
  // Then every pixel against the screen as the device holds it.
  int differing = 0;
  for (size_t i = 0; i < screen.size(); ++i) {
    const Rgba &c = screen[i];
    const uint32_t rgb = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b);
    const uint32_t expected = rgb == kLayered9KeyValue ? 0u : 0xFF000000u | rgb;
    if (calls[0].bits[i] != expected && differing++ < 4) {
      ADD_FAILURE() << "pixel " << i % kScreenWidth << "," << i / kScreenWidth << " is " << std::hex << calls[0].bits[i]
                    << ", not " << expected;
    }
  }
  EXPECT_EQ(differing, 0);
}

TEST_F(PresentLayeredD3D9, TheDisplayShowsTheLayeredWindow) {
  LayeredTestWindow layered(WINDOW_LAYERED_COLOR_KEY, kLayered9KeyValue, false);
  DrawPicture();
  ASSERT_EQ(FlipScreen(), 0);
  // The opaque colour is shown; where the screen holds the key colour the window shows nothing of its own.
  const struct {
    POINT at;
    bool keyBox;
  } points[] = {{{10, 200}, false}, {{80, 60}, true}};
  for (const auto &p : points) {
    POINT at = p.at;
    ClientToScreen(TestWindow(), &at);
    Rgba shown{};
    std::string error;
    const bool seen = testwait::WaitForWith(
        [] {
          MSG message;
          while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        },
        [&] {
          if (!ScreenshotPixel(at.x, at.y, &shown, &error)) return false;
          return p.keyBox ? !Near(shown, kLayered9Key, 2) && !Near(shown, kLayered9Opaque, 2)
                          : Near(shown, kLayered9Opaque, 2);
        });
    EXPECT_TRUE(seen) << "at " << p.at.x << "," << p.at.y << " the display shows " << shown.r << "," << shown.g << ","
                      << shown.b << " " << error;
  }
}

TEST_F(PresentLayeredD3D9, TheScreenIsShownWhileAGraphIsTheDrawTargetAndTheGraphStaysIt) {
  LayeredTestWindow layered(WINDOW_LAYERED_COLOR_KEY, kLayered9KeyValue, false);
  DrawPicture();
  const int graph = CreateDrawableGraph(16, 8, 0);
  ASSERT_GT(graph, 0);
  graphs.push_back(graph);
  ASSERT_EQ(SetDrawTargetGraph(graph), 0);
  Clear(0, 0, 255, 255);
  layeredcapture::Capture capture;
  ASSERT_EQ(FlipScreen(), 0);
  const auto &calls = layeredcapture::Capture::calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].bits.size(), size_t(kScreenWidth) * kScreenHeight);
  EXPECT_EQ(calls[0].bits[size_t(2) * kScreenWidth + 2], 0xFF25D395u);
  EXPECT_EQ(calls[0].bits[size_t(60) * kScreenWidth + 80], 0x00000000u);
  EXPECT_EQ(calls[0].bits[size_t(150) * kScreenWidth + 230], 0xFFFFFFFFu);
  EXPECT_EQ(GetDrawTargetGraph(), graph);
  EXPECT_EQ(g_GraphicsSystem.DrawSettings.TargetWidth, 16);
  EXPECT_EQ(g_GraphicsSystem.DrawSettings.TargetHeight, 8);
  // Drawing still lands in the Graph.
  ASSERT_EQ(Draw2DRectFilled(0, 0, 4, 4, MakeColorCode(255, 0, 0)), 0);
  FlushPendingDraws();
  int w = 0, h = 0;
  const std::vector<Rgba> target = ReadDrawTarget(&w, &h);
  ASSERT_EQ(w, 16);
  ASSERT_EQ(h, 8);
  EXPECT_TRUE(Near(target[size_t(1) * 16 + 1], Rgba{255, 0, 0, kNoAlpha}, 0)) << Describe(target[size_t(1) * 16 + 1]);
  EXPECT_TRUE(Near(target[size_t(6) * 16 + 12], Rgba{0, 0, 255, kNoAlpha}, 0)) << Describe(target[size_t(6) * 16 + 12]);
  ASSERT_EQ(SetDrawTargetGraph(GRAPHICS_SCREEN_BACK), 0);
}

TEST_F(PresentLayeredD3D9, AFlipWithTheScreenLockedFailsAndShowsNothing) {
  LayeredTestWindow layered(WINDOW_LAYERED_ALPHA, 0, false);
  DrawPicture();
  const int drawTarget = GetDrawTargetGraph();
  // A lock the program holds keeps the flip from reading the screen: the frame is lost, and said so.
  const RECT_I32 corner = {0, 0, 1, 1};
  BASEIMAGE image;
  ASSERT_EQ(Graphics_D3D9_PF_LockDrawScreen(&corner, &image, nullptr, 0, 0, 0), 0);
  {
    layeredcapture::Capture capture;
    EXPECT_EQ(FlipScreen(), -1);
    EXPECT_TRUE(layeredcapture::Capture::calls().empty());
  }
  Graphics_D3D9_PF_UnlockDrawScreen();
  // The draw target is put back after the refused lock too.
  EXPECT_EQ(GetDrawTargetGraph(), drawTarget);
  EXPECT_EQ(g_GraphicsSystem.DrawSettings.TargetSurface[0], 0);
  layeredcapture::Capture capture;
  EXPECT_EQ(FlipScreen(), 0);
  EXPECT_EQ(layeredcapture::Capture::calls().size(), 1u);
}

}  // namespace
