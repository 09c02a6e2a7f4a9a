// Presentation beyond the plain window: the main target's back-buffer size and the display's rectangle
// in exclusive full screen (worked out without switching the shared display's mode), and the layered
// window, which gets the screen's pixels through the window module instead of a Present (checked on
// the X display).

#include <gtest/gtest.h>

#include "D3D11TestSupport.h"
#include "QnGraphicsScreen.h"
#include "WaitFor.h"

using namespace d3d11test;

namespace {

struct PresentSizeCase {
  const char *name;
  int windowed;
  int fullScreenMode;
  int modeWidth, modeHeight;  // the display mode the front information names
  int exclusive;
  int width, height;
};

TEST(D3D11Present, TheMainTargetTakesTheDisplayModesSizeInExclusiveFullScreen) {
  // Screen 640 x 480; the display mode, when one is switched to, differs from it.
  const PresentSizeCase cases[] = {
      {"window mode", 1, 1, 1920, 1080, 0, 640, 480},
      {"full screen on the desktop's mode", 0, 0, 1920, 1080, 0, 640, 480},
      {"exclusive, scaled to the display", 0, 1, 1920, 1080, 1, 1920, 1080},
      {"exclusive, unscaled", 0, 2, 800, 600, 1, 800, 600},
      {"exclusive, shape kept", 0, 3, 1280, 1024, 1, 1280, 1024},
      {"exclusive without a known mode", 0, 1, 0, 0, 1, 640, 480},
  };
  for (const PresentSizeCase &c : cases) {
    WINDOW_DRAW_INFO window = {};
    window.Windowed = c.windowed;
    GRAPHICS_D3D11_FRONT_INFO front = {};
    front.ScreenWidth = 640;
    front.ScreenHeight = 480;
    front.FullScreenMode = c.fullScreenMode;
    front.FullScreenModeWidth = c.modeWidth;
    front.FullScreenModeHeight = c.modeHeight;
    int width = -1, height = -1;
    EXPECT_EQ(Graphics_D3D11_OutputWindow_MainTargetSize(window, front, &width, &height), c.exclusive) << c.name;
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
  }
}

// The device set-up in exclusive full screen takes the full-screen display's monitor rectangle, so that
// mouse positions convert before the first flip works it out; windowed, or full screen on the
// desktop's mode, it leaves the rectangle to the flips. The display's rectangle comes from the system.
TEST(D3D11Present, ExclusiveFullScreenTakesTheDisplaysRectangleAtSetUp) {
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
  const RECT_I32 display = {monitor.rcMonitor.left, monitor.rcMonitor.top, monitor.rcMonitor.right,
                            monitor.rcMonitor.bottom};
  const RECT_I32 stale = {-7000, -6000, -5000, -4000};
  struct Case {
    const char *name;
    int windowed, fullScreenMode;
    bool taken;
  };
  const Case cases[] = {{"window mode", 1, 1, false},
                        {"full screen on the desktop's mode", 0, 0, false},
                        {"exclusive, scaled to the display", 0, 1, true},
                        {"exclusive, shape kept", 0, 3, true}};
  GRAPHICS_SCREEN_INFO &screen = g_GraphicsSystem.Screen;
  const RECT_I32 saved = screen.MonitorRect;
  const bool hadDisplays = screen.Monitors != nullptr;
  for (const Case &c : cases) {
    WINDOW_DRAW_INFO window = {};
    window.Windowed = c.windowed;
    GRAPHICS_D3D11_FRONT_INFO front = {};
    front.FullScreenMode = c.fullScreenMode;
    screen.MonitorRect = stale;
    Graphics_D3D11_SetupFullScreenMonitorRect(window, front);
    const RECT_I32 want = c.taken ? display : stale, &got = screen.MonitorRect;
    EXPECT_TRUE(got.left == want.left && got.top == want.top && got.right == want.right && got.bottom == want.bottom)
        << c.name << ": (" << got.left << ", " << got.top << ")-(" << got.right << ", " << got.bottom << ")";
  }
  screen.MonitorRect = saved;
  if (!hadDisplays) Graphics_Screen_ReleaseDisplayInfo();
}

void PresentPumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

void PresentClearScreen(const Rgba &colour) {
  Settings().background[0] = colour.r;
  Settings().background[1] = colour.g;
  Settings().background[2] = colour.b;
  Settings().background[3] = 255;
  Graphics_D3D11_PF_ClearDrawScreen(nullptr);
}

// What the display shows at a point of the window's client area, looked at until it satisfies the
// condition or the bound passes; the last pixel seen is left in shown.
template <class CONDITION> bool PresentShownSatisfies(POINT at, Rgba *shown, std::string *error, CONDITION condition) {
  POINT origin = {0, 0};
  ClientToScreen(TestWindow(), &origin);
  return testwait::WaitForWith(PresentPumpMessages, [&] {
    return ScreenshotPixel(origin.x + at.x, origin.y + at.y, shown, error) && condition(*shown);
  });
}

TEST(D3D11Present, ALayeredWindowShowsTheScreenThroughTheWindowModule) {
  ASSERT_TRUE(StartBackEnd());
  // A colour no other case presents, so that an earlier picture left in the window cannot pass.
  const Rgba opaque = {37, 211, 149, 255};
  const Rgba key = {201, 17, 88, 255};
  const POINT points[] = {{4, 4}, {kScreenWidth / 2, kScreenHeight / 2}, {kScreenWidth - 4, kScreenHeight - 4}};
  {
    LayeredTestWindow layered(WINDOW_LAYERED_COLOR_KEY, uint32_t(key.r) << 16 | uint32_t(key.g) << 8 | uint32_t(key.b), true);
    PresentClearScreen(opaque);
    ASSERT_EQ(Graphics_D3D11_PF_ScreenFlip(), 0);
    for (POINT at : points) {
      Rgba shown{};
      std::string error;
      EXPECT_TRUE(PresentShownSatisfies(at, &shown, &error, [&](const Rgba &p) { return Near(p, opaque, 2); }))
          << "screen pixel " << at.x << "," << at.y << " is " << shown.r << "," << shown.g << "," << shown.b << " "
          << error;
    }
    // The key colour is transparent: the window no longer shows it where the screen holds it.
    PresentClearScreen(key);
    ASSERT_EQ(Graphics_D3D11_PF_ScreenFlip(), 0);
    Rgba shown{};
    std::string error;
    EXPECT_TRUE(PresentShownSatisfies(points[1], &shown, &error,
                                      [&](const Rgba &p) { return !Near(p, key, 2) && !Near(p, opaque, 2); }))
        << "screen pixel is " << shown.r << "," << shown.g << "," << shown.b << " " << error;
  }
  // Back to a plain window: the flip presents through the swap chain again.
  PresentClearScreen(Rgba{0, 0, 0, 255});
  EXPECT_EQ(Graphics_D3D11_PF_ScreenFlip(), 0);
}

TEST(D3D11Present, ALayeredFlipWithTheScreenLockedFails) {
  ASSERT_TRUE(StartBackEnd());
  LayeredTestWindow layered(WINDOW_LAYERED_ALPHA, 0, true);
  PresentClearScreen(Rgba{10, 20, 30, 255});
  // A lock the program holds keeps the flip from reading the screen: the frame is lost, and said so.
  const RECT_I32 corner = {0, 0, 1, 1};
  BASEIMAGE image;
  ASSERT_EQ(Graphics_D3D11_PF_LockDrawScreen(&corner, &image, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(Graphics_D3D11_PF_ScreenFlip(), -1);
  Graphics_D3D11_PF_UnlockDrawScreen();
  EXPECT_EQ(Graphics_D3D11_PF_ScreenFlip(), 0);
}

}  // namespace
