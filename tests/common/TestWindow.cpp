// The shared test window and host record (see TestWindow.h).

#include "TestWindow.h"

#include "Quenra.h"
#include "QnGraphics.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsDispatch.h"
#include "QnWindow.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace frontendtest {
namespace {

// Made on the first call of TestWindow() and kept from then on; nothing here destroys it, so later
// changes to the size or position in Settings() do not move or resize it.
HWND g_window = nullptr;

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

int HostWindowInfo(WINDOW_DRAW_INFO *info) {
  // Must come before the two rectangle calls: TestWindow() creates the window on first use, and
  // until then g_window is null.
  info->OutputWindow = TestWindow();
  info->Windowed = 1;
  GetWindowRect(g_window, &info->WindowRect);
  GetClientRect(g_window, &info->ClientRect);
  info->Active = 1;
  info->ScaleX = info->ScaleY = 1.0;
  return 0;
}

// Reads Settings() afresh at each call, so a test's change takes effect the next time the back end
// asks.
int HostFrontInfo(GRAPHICS_D3D11_FRONT_INFO *info) {
  info->ScreenWidth = Settings().width;
  info->ScreenHeight = Settings().height;
  info->ColorBits = 32;
  info->RefreshRate = 60;
  info->VSyncWait = Settings().vsync;
  for (int i = 0; i < 4; ++i) info->BackgroundColor[i] = Settings().background[i];
  info->KeepResources = 1;
  info->MultiSampleCount = Settings().multiSample;
  return 0;
}

// Only the screen is drawn to: the front end's render-target slots are not used by these tests.
int HostDrawTarget(int slot) { return slot == 0 ? -2 : 0; }

}  // namespace

bool Near(const Rgba &a, const Rgba &b, int tolerance) {
  // kNoAlpha is -1, so comparing it with an opaque 255 would give a difference of 256 and fail at
  // ordinary tolerances.
  const bool alphaKept = a.a != kNoAlpha && b.a != kNoAlpha;
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
         (!alphaKept || std::abs(a.a - b.a) <= tolerance);
}

// The record starts zeroed, so without frontInfo both front callbacks stay null.
GRAPHICS_D3D11_HOST TestHost(bool frontInfo) {
  GRAPHICS_D3D11_HOST host = {};
  host.GetWindowInfo = HostWindowInfo;
  if (frontInfo) {
    host.GetFrontInfo = HostFrontInfo;
    host.GetDrawTarget = HostDrawTarget;
  }
  return host;
}

HostSettings &Settings() {
  static HostSettings settings;
  return settings;
}

HWND TestWindow() {
  if (g_window != nullptr) return g_window;
  WNDCLASSW wc = {};
  wc.lpfnWndProc = TestWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"UmbraquillFrontEndTest";
  RegisterClassW(&wc);
  // The rectangle is the client area wanted; AdjustWindowRect grows it by whatever frame the style
  // has, which is why the size passed on is a difference of edges.
  RECT r = {0, 0, Settings().width, Settings().height};
  AdjustWindowRect(&r, WS_POPUP, FALSE);
  // On top and away from the corner where other suites' windows open, as suites run side by side.
  g_window = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"front end test", WS_POPUP | WS_VISIBLE, Settings().x,
                             Settings().y, r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
  // Handles what creation queued before the window is used; PeekMessageW does not wait, so the
  // loop ends once the queue is empty.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  return g_window;
}

RECT FullScreenPlace(int width, int height) {
  const int64_t dw = GetSystemMetrics(SM_CXSCREEN), dh = GetSystemMetrics(SM_CYSCREEN);
  // Tries the full height first and falls back to the full width if that is too wide. On a
  // 1920x1080 display, 320x240 gives w = 1440 and the place {240, 0, 1680, 1080}; 1920x800 gives w
  // = 2592, so it becomes 1920 by 800 with top 140. Neither width nor height may be zero.
  int64_t w = dh * width / height, h = dh;
  if (w >= dw) {
    w = dw;
    h = dw * height / width;
  }
  const LONG left = LONG((dw - w) / 2), top = LONG((dh - h) / 2);
  return RECT{left, top, LONG(left + w), LONG(top + h)};
}

bool ScreenshotPixel(int x, int y, Rgba *pixel, std::string *error) {
  // The display's own tools, run natively by the host (Wine starts Unix programs directly).
  char command[512];
  // The shot is written under another name and renamed only on success, so the wait below cannot
  // open a half-written file.
  std::snprintf(command, sizeof command,
                "/bin/sh -c \"import -window root -crop 1x1+%d+%d -depth 8 rgb:frontend_shot.part && "
                "mv frontend_shot.part frontend_shot.rgb\"",
                x, y);
  // A shot left by an earlier call would otherwise end the wait at once with an old pixel.
  DeleteFileW(L"frontend_shot.rgb");
  // CreateProcessW may write into its command line, so it gets a modifiable wide copy.
  std::wstring wide(command, command + std::strlen(command));
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    *error = "cannot start the screenshot command";
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // A host program's handle does not follow its end: wait for the finished file instead.
  std::FILE *f = nullptr;
  // Gives up after 1000 tries 20 ms apart, about 20 seconds.
  for (int waited = 0; waited < 20000 && f == nullptr; waited += 20) {
    f = std::fopen("frontend_shot.rgb", "rb");
    if (f == nullptr) Sleep(20);
  }
  if (f == nullptr) {
    *error = "the screenshot command wrote nothing";
    return false;
  }
  unsigned char rgb[3] = {};
  // One pixel of raw RGB at 8 bits per channel is exactly three bytes.
  const size_t got = std::fread(rgb, 1, 3, f);
  std::fclose(f);
  if (got != 3) {
    *error = "short screenshot";
    return false;
  }
  *pixel = Rgba{rgb[0], rgb[1], rgb[2], 255};
  return true;
}

namespace {

// The host callback receives only the record to fill, so the LayeredTestWindow constructor passes
// its values through these globals; the latest object's values count.
int g_layeredMode = 0;
uint32_t g_layeredKey = 0;
bool g_layeredFrontInfo = false;

int LayeredWindowInfo(WINDOW_DRAW_INFO *info) {
  // The plain callback fills the whole record first, then the layered fields are set over it.
  const int result = TestHost(g_layeredFrontInfo).GetWindowInfo(info);
  info->Layered = g_layeredMode;
  info->LayeredColorKey = g_layeredKey;
  return result;
}

}  // namespace

LayeredTestWindow::LayeredTestWindow(int mode, uint32_t key, bool frontInfo)
    : saved_(g_GraphicsD3D11Host), savedStyle_(GetWindowLongPtrW(TestWindow(), GWL_EXSTYLE)) {
  // Set before the host is installed, so LayeredWindowInfo never answers with an earlier object's
  // values.
  g_layeredMode = mode;
  g_layeredKey = key;
  g_layeredFrontInfo = frontInfo;
  SetWindowLongPtrW(TestWindow(), GWL_EXSTYLE, savedStyle_ | WS_EX_LAYERED);
  // A copy of the current host with one callback replaced; its other callbacks stay in force.
  GRAPHICS_D3D11_HOST host = saved_;
  host.GetWindowInfo = LayeredWindowInfo;
  Graphics_D3D11_SetHost(&host);
}

LayeredTestWindow::~LayeredTestWindow() {
  // The earlier host goes back first, so window queries during the remaining steps no longer
  // report a layered mode.
  Graphics_D3D11_SetHost(&saved_);
  Window_ReleaseLayered();
  SetWindowLongPtrW(TestWindow(), GWL_EXSTYLE, savedStyle_);
  // A window that loses the layered style has to be repainted; RDW_UPDATENOW does it before the
  // destructor returns.
  RedrawWindow(TestWindow(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_FRAME);
}

}  // namespace frontendtest
