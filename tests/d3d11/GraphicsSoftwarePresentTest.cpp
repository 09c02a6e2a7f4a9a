// The software present: with no device the flip copies the main software screen into the window
// through GDI, and the window's pixels, read back with a GDI copy, are the main screen's. A layered
// window is given the main screen through the window module instead (the bitmap it hands to Windows
// read as it is handed over, and the display looked at), also when a Graph is the draw target, and the
// front screen's repaint timer leaves such a window to the flips.

#include <windows.h>

#include <gtest/gtest.h>

#include "D3D11TestSupport.h"
#include "LayeredCapture.h"
#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsScreen.h"
#include "QnHandle.h"
#include "QnMemImg.h"
#include "QnWindow.h"
#include "WaitFor.h"

namespace {

constexpr int Width = 96, Height = 64;

LRESULT CALLBACK PresentWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ERASEBKGND) return 1;  // the flip owns every pixel
  return DefWindowProcW(window, message, wParam, lParam);
}

// The window's client pixels as 0x00RRGGBB, copied through a 32-bit DIB section.
std::vector<uint32_t> WindowPixels(HWND window, int width = Width, int height = Height) {
  std::vector<uint32_t> pixels;
  HDC windowDc = GetDC(window);
  if (windowDc == nullptr) return pixels;
  HDC memoryDc = CreateCompatibleDC(windowDc);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void *bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (memoryDc != nullptr && bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memoryDc, bitmap);
    if (BitBlt(memoryDc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY)) {
      GdiFlush();
      const uint32_t *p = static_cast<const uint32_t *>(bits);
      pixels.assign(p, p + size_t(width) * size_t(height));
      for (uint32_t &v : pixels) v &= 0xFFFFFF;
    }
    SelectObject(memoryDc, old);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memoryDc != nullptr) DeleteDC(memoryDc);
  ReleaseDC(window, windowDc);
  return pixels;
}

class GraphicsSoftwarePresent : public testing::Test {
 protected:
  void SetUp() override {
    d3d11test::StopBackEnd();
    WNDCLASSW wc = {};
    wc.lpfnWndProc = PresentWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"UmbraquillSoftwarePresentTest";
    RegisterClassW(&wc);
    window = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"software present", WS_POPUP | WS_VISIBLE, 200, 40, Width,
                             Height, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    savedWindow = g_WindowState.MainWindow;
    savedMode = g_WindowState.WindowMode;
    g_WindowState.MainWindow = window;
    g_WindowState.WindowMode = 1;
    // Drawing waits while the library's window is inactive.
    savedActive = g_WindowState.Active;
    g_WindowState.Active = 1;
    Graphics_Screen_SetMainScreenSize(Width, Height);
    g_GraphicsSystem.Screen.ColorBits = 32;
    g_GraphicsSystem.NoVSyncWait = 1;
    g_GraphicsSystem.HardwareForbidden = 1;
    ASSERT_EQ(Graphics_StartUp(), 0);
    ASSERT_EQ(g_GraphicsSystem.HardwareActive, 0);
  }
  void TearDown() override {
    Graphics_ShutDown();
    g_GraphicsSystem.HardwareForbidden = 0;
    g_GraphicsSystem.BackgroundColorSet = 0;
    g_WindowState.MainWindow = savedWindow;
    g_WindowState.WindowMode = savedMode;
    g_WindowState.Active = savedActive;
    if (window != nullptr) DestroyWindow(window);
  }

  HWND window = nullptr;
  HWND savedWindow = nullptr;
  int savedMode = 0;
  int savedActive = 0;
};

TEST_F(GraphicsSoftwarePresent, TheWindowShowsTheMainScreen) {
  // Pure channel colours survive a 16-bit display too.
  Graphics_SetBackgroundColor(0, 0, 255, 255);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(Draw2DRectFilled(8, 6, 40, 30, 0xFF0000), 0);
  ASSERT_EQ(Draw2DCircle(60, 36, 14, 0x00FF00, 0, 5), 0);
  ASSERT_EQ(Draw2DRectOutline(2, 40, 50, 60, 0xFFFFFF), 0);
  ASSERT_EQ(FlipScreen(), 0);

  const MEMIMG &main = g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN];
  ASSERT_EQ(main.Body->PixelFormat->bitDepth, 32);
  // Hand-placed pixels: inside the box, the ring's right edge, the outline's corner, the background.
  auto at = [&](int x, int y) { return reinterpret_cast<const uint32_t *>(main.Image + y * main.Body->Pitch)[x] & 0xFFFFFF; };
  EXPECT_EQ(at(20, 20), 0xFF0000u);
  EXPECT_EQ(at(60 + 16, 36), 0x00FF00u);
  EXPECT_EQ(at(49, 59), 0xFFFFFFu);
  EXPECT_EQ(at(90, 2), 0x0000FFu);

  const std::vector<uint32_t> shown = WindowPixels(window);
  ASSERT_EQ(shown.size(), size_t(Width * Height));
  int differing = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      if (shown[size_t(y * Width + x)] != at(x, y) && differing++ == 0) firstX = x, firstY = y;
    }
  }
  EXPECT_EQ(differing, 0) << "first at (" << firstX << ", " << firstY << ")";
}

TEST_F(GraphicsSoftwarePresent, AFullScreenFrameGoesWhereTheDisplayFitsItAtEveryFlip) {
  // The window covers the display, in full screen at the desktop's mode.
  const int displayWidth = GetSystemMetrics(SM_CXSCREEN), displayHeight = GetSystemMetrics(SM_CYSCREEN);
  ASSERT_TRUE(SetWindowPos(window, HWND_TOPMOST, 0, 0, displayWidth, displayHeight, SWP_SHOWWINDOW));
  RECT client = {};
  GetClientRect(window, &client);
  ASSERT_EQ(client.right, displayWidth);
  ASSERT_EQ(client.bottom, displayHeight);
  HDC dc = GetDC(window);
  ASSERT_NE(dc, nullptr);
  HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
  FillRect(dc, &client, magenta);
  DeleteObject(magenta);
  GdiFlush();
  ReleaseDC(window, dc);
  g_WindowState.WindowMode = 0;
  ASSERT_EQ(GetEffectiveFullScreenMode(), 0);
  // The place worked out for an earlier shape: a flip must not reuse it.
  g_GraphicsSystem.Screen.FullScreenDrawRect = RECT_I32{0, 0, Width, Height};
  // Red left of x = 48, blue right of it.
  Graphics_SetBackgroundColor(0, 0, 255, 255);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(Draw2DRectFilled(0, 0, 48, Height, 0xFF0000), 0);
  ASSERT_EQ(FlipScreen(), 0);
  g_WindowState.WindowMode = 1;

  const RECT r = frontendtest::FullScreenPlace(Width, Height);
  const struct {
    int left, top, right, bottom;
  } place = {int(r.left), int(r.top), int(r.right), int(r.bottom)};
  const std::vector<uint32_t> shown = WindowPixels(window, displayWidth, displayHeight);
  ASSERT_EQ(shown.size(), size_t(displayWidth) * size_t(displayHeight));
  const int middle = place.left + (place.right - place.left) / 2;
  const struct {
    int x, y;
    uint32_t expected;
  } cases[] = {{place.left - 1, place.top + 1, 0xFF00FF},   {place.left, place.top, 0xFF0000},
               {middle - 20, place.bottom - 1, 0xFF0000}, {middle + 20, place.bottom - 1, 0x0000FF},
               {place.right - 1, place.top, 0x0000FF},    {place.right, place.top, 0xFF00FF},
               {middle, place.bottom, 0xFF00FF}};
  for (const auto &c : cases) {
    if (c.x < 0 || c.x >= displayWidth || c.y < 0 || c.y >= displayHeight) continue;  // the place touches that edge
    EXPECT_EQ(shown[size_t(c.y) * size_t(displayWidth) + size_t(c.x)], c.expected) << "(" << c.x << ", " << c.y << ")";
  }

  // A full-screen mode of no known kind presents nothing.
  dc = GetDC(window);
  ASSERT_NE(dc, nullptr);
  magenta = CreateSolidBrush(RGB(255, 0, 255));
  FillRect(dc, &client, magenta);
  DeleteObject(magenta);
  GdiFlush();
  ReleaseDC(window, dc);
  g_WindowState.WindowMode = 0;
  const int savedMode = g_GraphicsSystem.Screen.EffectiveFullScreenResolutionMode;
  g_GraphicsSystem.Screen.EffectiveFullScreenResolutionMode = 4;
  ASSERT_EQ(FlipScreen(), 0);
  g_GraphicsSystem.Screen.EffectiveFullScreenResolutionMode = savedMode;
  g_WindowState.WindowMode = 1;
  const std::vector<uint32_t> untouched = WindowPixels(window, displayWidth, displayHeight);
  ASSERT_EQ(untouched.size(), shown.size());
  EXPECT_EQ(untouched[size_t(displayHeight / 2) * size_t(displayWidth) + size_t(middle)], 0xFF00FFu);
}

// The fixture's window made layered (mode not 0) for the life of the object: the window module's own record holds
// the mode and the window has the layered style; both are taken back at the end.
struct SoftLayeredWindow {
  HWND window;
  LONG_PTR savedStyle;
  GRAPHICS_D3D11_HOST savedHost = g_GraphicsD3D11Host;
  uint32_t savedKey = g_GraphicsSystem.CreateSettings.TransColor;
  SoftLayeredWindow(HWND layered, int mode) : window(layered), savedStyle(GetWindowLongPtrW(layered, GWL_EXSTYLE)) {
    if (mode != 0) SetWindowLongPtrW(window, GWL_EXSTYLE, savedStyle | WS_EX_LAYERED);
    // The window module answers from its own record, not from a host an earlier case left.
    Graphics_D3D11_SetHost(nullptr);
    g_WindowState.LayeredColorKeyFlag = mode == WINDOW_LAYERED_COLOR_KEY;
    g_WindowState.LayeredAlphaFlag = mode == WINDOW_LAYERED_ALPHA;
  }
  ~SoftLayeredWindow() {
    g_WindowState.LayeredColorKeyFlag = 0;
    g_WindowState.LayeredAlphaFlag = 0;
    g_GraphicsSystem.CreateSettings.TransColor = savedKey;
    Window_ReleaseLayered();
    SetWindowLongPtrW(window, GWL_EXSTYLE, savedStyle);
    Graphics_D3D11_SetHost(&savedHost);
  }
};

// The picture of the layered cases: blue, a box of the key colour and a red box.
constexpr uint32_t kSoftLayeredKey = 0xC91158;
bool SoftLayeredInKeyBox(int x, int y) { return x >= 8 && x < 40 && y >= 6 && y < 30; }
bool SoftLayeredInRedBox(int x, int y) { return x >= 50 && x < 80 && y >= 10 && y < 50; }
void SoftLayeredDraw() {
  Graphics_SetBackgroundColor(0, 0, 255, 255);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  ASSERT_EQ(Draw2DRectFilled(8, 6, 40, 30, kSoftLayeredKey), 0);
  ASSERT_EQ(Draw2DRectFilled(50, 10, 80, 50, 0xFF0000), 0);
}

struct SoftLayeredCase {
  const char *name;
  int mode;
  uint32_t keyBox;  // what the window is given for the key-coloured box, 0xAARRGGBB
};

TEST_F(GraphicsSoftwarePresent, ALayeredWindowIsGivenTheMainScreenThroughTheWindowModule) {
  // The main screen keeps no alpha: in the alpha mode every pixel is opaque, the key colour too.
  const SoftLayeredCase cases[] = {
      {"key colour transparent", WINDOW_LAYERED_COLOR_KEY, 0x00000000},
      {"picture's alpha", WINDOW_LAYERED_ALPHA, 0xFF000000 | kSoftLayeredKey},
  };
  for (const SoftLayeredCase &c : cases) {
    SoftLayeredWindow layered(window, c.mode);
    ASSERT_EQ(SetTransparentColorRGB(0xC9, 0x11, 0x58), 0);
    SoftLayeredDraw();
    layeredcapture::Capture capture;
    ASSERT_EQ(FlipScreen(), 0) << c.name;
    const auto &calls = layeredcapture::Capture::calls();
    ASSERT_EQ(calls.size(), 1u) << c.name << ": the window module shows the flip's picture";
    EXPECT_EQ(calls[0].window, window) << c.name;
    ASSERT_EQ(calls[0].width, Width) << c.name;
    ASSERT_EQ(calls[0].height, Height) << c.name;
    ASSERT_EQ(calls[0].bits.size(), size_t(Width * Height)) << c.name;
    int differing = 0;
    for (int y = 0; y < Height; ++y) {
      for (int x = 0; x < Width; ++x) {
        const uint32_t expected = SoftLayeredInKeyBox(x, y)   ? c.keyBox
                                  : SoftLayeredInRedBox(x, y) ? 0xFFFF0000u
                                                              : 0xFF0000FFu;
        const uint32_t got = calls[0].bits[size_t(y * Width + x)];
        if (got != expected && differing++ < 4) {
          ADD_FAILURE() << c.name << ": (" << x << ", " << y << ") is " << std::hex << got << ", not " << expected;
        }
      }
    }
    EXPECT_EQ(differing, 0) << c.name;
  }
}

TEST_F(GraphicsSoftwarePresent, ALayeredWindowShowsTheMainScreenOnTheDisplay) {
  SoftLayeredWindow layered(window, WINDOW_LAYERED_COLOR_KEY);
  ASSERT_EQ(SetTransparentColorRGB(0xC9, 0x11, 0x58), 0);
  SoftLayeredDraw();
  ASSERT_EQ(FlipScreen(), 0);
  // The red box is shown; where the screen holds the key colour the window shows nothing of its own.
  const frontendtest::Rgba red = {255, 0, 0, frontendtest::kNoAlpha};
  const frontendtest::Rgba key = {0xC9, 0x11, 0x58, frontendtest::kNoAlpha};
  const struct {
    POINT at;
    bool keyBox;
  } points[] = {{{65, 30}, false}, {{20, 15}, true}};
  for (const auto &p : points) {
    POINT at = p.at;
    ClientToScreen(window, &at);
    frontendtest::Rgba shown{};
    std::string error;
    const bool seen = testwait::WaitForWith(
        [] {
          MSG message;
          while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        },
        [&] {
          if (!frontendtest::ScreenshotPixel(at.x, at.y, &shown, &error)) return false;
          return p.keyBox ? !frontendtest::Near(shown, key, 2) && !frontendtest::Near(shown, red, 2)
                          : frontendtest::Near(shown, red, 2);
        });
    EXPECT_TRUE(seen) << "at " << p.at.x << "," << p.at.y << " the display shows " << shown.r << "," << shown.g << ","
                      << shown.b << " " << error;
  }
}

TEST_F(GraphicsSoftwarePresent, ALayeredFlipShowsTheScreenWhileAGraphIsTheDrawTarget) {
  SoftLayeredWindow layered(window, WINDOW_LAYERED_COLOR_KEY);
  ASSERT_EQ(SetTransparentColorRGB(0xC9, 0x11, 0x58), 0);
  SoftLayeredDraw();
  // A Graph smaller than the screen, green, as the draw target: the flip still shows the screen.
  const int graph = CreateDrawableGraph(16, 8, 0);
  ASSERT_GT(graph, 0);
  ASSERT_EQ(SetDrawTargetGraph(graph), 0);
  Graphics_SetBackgroundColor(0, 255, 0, 255);
  ASSERT_EQ(ClearCurrentDrawScreen(nullptr), 0);
  layeredcapture::Capture capture;
  ASSERT_EQ(FlipScreen(), 0);
  const auto &calls = layeredcapture::Capture::calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].width, Width);
  ASSERT_EQ(calls[0].height, Height);
  ASSERT_EQ(calls[0].bits.size(), size_t(Width * Height));
  EXPECT_EQ(calls[0].bits[size_t(2 * Width + 2)], 0xFF0000FFu);
  EXPECT_EQ(calls[0].bits[size_t(20 * Width + 65)], 0xFFFF0000u);
  EXPECT_EQ(calls[0].bits[size_t(10 * Width + 10)], 0x00000000u);
  // Drawing goes on into the Graph.
  EXPECT_EQ(GetDrawTargetGraph(), graph);
  EXPECT_EQ(g_GraphicsSystem.DrawSettings.TargetWidth, 16);
  EXPECT_EQ(g_GraphicsSystem.DrawSettings.TargetHeight, 8);
  ASSERT_EQ(SetDrawTargetGraph(GRAPHICS_SCREEN_BACK), 0);
  Handle_Delete(graph);
}

TEST_F(GraphicsSoftwarePresent, AFrameTheLayeredWindowRefusesIsAFailedFlip) {
  SoftLayeredWindow layered(window, WINDOW_LAYERED_ALPHA);
  SoftLayeredDraw();
  layeredcapture::Capture capture(true);
  EXPECT_EQ(FlipScreen(), -1);
  EXPECT_EQ(layeredcapture::Capture::calls().size(), 1u);
}

struct SoftRepaintCase {
  const char *name;
  int layered;
  bool armedAgain;
};

TEST_F(GraphicsSoftwarePresent, TheFrontScreensRepaintTimerLeavesALayeredWindowToTheFlips) {
  const SoftRepaintCase cases[] = {{"plain window", 0, true}, {"layered window", WINDOW_LAYERED_COLOR_KEY, false}};
  for (const SoftRepaintCase &c : cases) {
    SoftLayeredWindow layered(window, c.layered);
    // Drawing into the front screen starts the timer; its first tick is awaited.
    ASSERT_EQ(SetDrawTargetGraph(GRAPHICS_SCREEN_FRONT), 0) << c.name;
    bool ticked = false;
    EXPECT_TRUE(testwait::WaitForWith(
        [&] {
          MSG message;
          while (!ticked && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_TIMER && message.hwnd == window && message.wParam == GRAPHICS_REPAINT_TIMER_ID) {
              ticked = true;
            }
            DispatchMessageW(&message);
          }
        },
        [&] { return ticked; }))
        << c.name;
    // Whether the tick set the timer again: only then is there one to kill.
    EXPECT_EQ(KillTimer(window, GRAPHICS_REPAINT_TIMER_ID) != FALSE, c.armedAgain) << c.name;
    ASSERT_EQ(SetDrawTargetGraph(GRAPHICS_SCREEN_BACK), 0) << c.name;
    KillTimer(window, GRAPHICS_REPAINT_TIMER_ID);
  }
}

}  // namespace
