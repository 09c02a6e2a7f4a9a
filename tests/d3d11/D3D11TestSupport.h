// Shared pieces of the Direct3D 11 back-end tests: a real window with the host record that tells the
// back end about it, the back end started on it once for the suite, read-back of textures through a
// staging copy, a screenshot of the X display taken by the host's own tools, and a count of the
// device-context calls that reach the driver (taken below the wrapper layer, on the context itself).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QnGraphics.h"
#include "QnGraphicsD3D11.h"

#include "D3D11CallCounter.h"

namespace d3d11test {

struct Rgba {
  int r, g, b, a;
};

constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 240;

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
// Starts the back end on the test window (once per process); false when it could not.
bool StartBackEnd();
void StopBackEnd();

// Pixels of a 2D texture (any usage) in R8G8B8A8 order; empty on failure.
std::vector<Rgba> ReadTexture(ID3D11Texture2D *texture, int *width, int *height);
Rgba ReadPixel(ID3D11Texture2D *texture, int x, int y);

// Takes a screenshot of the X display with the host's ImageMagick and returns the pixel at desktop
// coordinates (x, y); false when the tools could not be run.
bool ScreenshotPixel(int x, int y, Rgba *pixel, std::string *error);

bool Near(const Rgba &a, const Rgba &b, int tolerance);

// The code objects of a table shader pack (Base64, then LZ, then a 16-bit size per slot); empty when
// the pack does not hold exactly that many objects.
std::vector<std::vector<uint8_t>> DecodeShaderTablePack(const char *text, int slots);

}  // namespace d3d11test
