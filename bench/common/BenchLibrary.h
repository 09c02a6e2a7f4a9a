// The library side of the Direct3D benchmarks: the graphics module started on the tests' window over
// Direct3D 11 or 9, as the benchmarks measure it, and shut down again. For programs built with the
// tests' window support (tests/common/TestWindow.cpp).
#pragma once

#include <cstdio>

#include "QnGraphics.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsSetting.h"
#include "Quenra.h"
#include "TestWindow.h"

namespace bench {

enum class Api { D3D11, D3D9 };

// The window at the screen's corner at width x height, a 32-bit screen without the vertical-sync
// wait, and the graphics module started on the API. false, with a line printed and nothing left
// started, when it did not start there.
inline bool StartLibrary(int width, int height, Api api = Api::D3D11) {
  frontendtest::HostSettings &settings = frontendtest::Settings();
  settings.width = width;
  settings.height = height;
  settings.x = settings.y = 0;
  const GRAPHICS_D3D11_HOST host = frontendtest::TestHost(false);
  Graphics_D3D11_SetHost(&host);
  SelectDirect3DVersion(api == Api::D3D9 ? DIRECT3D_VERSION_9 : DIRECT3D_VERSION_11);
  Graphics_Screen_SetMainScreenSize(width, height);
  g_GraphicsSystem.Screen.ColorBits = 32;
  g_GraphicsSystem.NoVSyncWait = 1;
  const char *name = api == Api::D3D9 ? "Direct3D 9" : "Direct3D 11";
  if (Graphics_StartUp() != 0) {
    std::printf("the graphics module did not start on %s\n", name);
    Graphics_D3D11_SetHost(nullptr);
    SelectDirect3DVersion(DIRECT3D_VERSION_11);
    return false;
  }
  const int version = GetActiveDirect3DVersion();
  if (api == Api::D3D9 && version != DIRECT3D_VERSION_9 && version != DIRECT3D_VERSION_9EX) {
    std::printf("the graphics module did not start on %s\n", name);
    Graphics_ShutDown();
    Graphics_D3D11_SetHost(nullptr);
    SelectDirect3DVersion(DIRECT3D_VERSION_11);
    return false;
  }
  return true;
}

// The graphics module shut down, the window's host let go and Direct3D 11 chosen again.
inline void StopLibrary() {
  Graphics_ShutDown();
  Graphics_D3D11_SetHost(nullptr);
  SelectDirect3DVersion(DIRECT3D_VERSION_11);
}

}  // namespace bench
