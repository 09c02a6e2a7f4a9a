// The test window shared by the hardware back ends' tests and benchmarks: a real window, the host
// record that tells a back end about it, the pixel type read back, and a screenshot of the X display.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "QnGraphicsD3D11.h"

namespace frontendtest {

struct Rgba {
  int r, g, b, a;
};
// The alpha of a pixel read from a target that stores none (Direct3D 9's 32-bit screen is X8R8G8B8,
// Direct3D 11's keeps alpha); comparisons skip it.
constexpr int kNoAlpha = -1;

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;

// A channel value in [0, 1] as the 8-bit value a UNORM target stores.
inline int To8(double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Every channel within the tolerance; alpha only where both pixels have one.
bool Near(const Rgba &a, const Rgba &b, int tolerance);

// Settings the host reports; tests change them and restore them.
struct HostSettings {
  int background[4] = {0, 0, 0, 0};
  int vsync = 0;
  // Screen size and window position, read when the window is made.
  int width = kScreenWidth, height = kScreenHeight;
  int x = 520, y = 380;
  int multiSample = 1;
};
HostSettings &Settings();

HWND TestWindow();
// The host record of the test window; without frontInfo the front end's own records answer.
GRAPHICS_D3D11_HOST TestHost(bool frontInfo);

// The test window in a layered mode for the life of the object: the host (TestHost(frontInfo))
// reports the mode and key colour, and the window has the layered style; both are taken back at the end.
class LayeredTestWindow {
 public:
  LayeredTestWindow(int mode, uint32_t key, bool frontInfo);
  ~LayeredTestWindow();
  LayeredTestWindow(const LayeredTestWindow &) = delete;
  LayeredTestWindow &operator=(const LayeredTestWindow &) = delete;

 private:
  GRAPHICS_D3D11_HOST saved_;
  LONG_PTR savedStyle_;
};

// Where a full-screen picture of the given size is shown on the display: as large as fits with its
// shape kept, centred (the display's size from the system metrics).
RECT FullScreenPlace(int width, int height);

// Takes a screenshot of the X display with the host's ImageMagick and returns the pixel at desktop
// coordinates (x, y); false when the tools could not be run.
bool ScreenshotPixel(int x, int y, Rgba *pixel, std::string *error);

}  // namespace frontendtest
