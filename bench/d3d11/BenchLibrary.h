// The library side of the Direct3D 11 benchmarks: the graphics module started on the tests' window
// over Direct3D 11, as the benchmarks measure it.
#pragma once

#include <cstdio>

#include "D3D11TestSupport.h"
#include "QnGraphics.h"
#include "QnGraphicsSetting.h"

namespace bench {

// The window at the screen's corner at width x height, a 32-bit screen without the vertical-sync
// wait, and the graphics module started on Direct3D 11. false, with a line printed, when it did not
// start.
inline bool StartLibraryD3D11(int width, int height) {
  d3d11test::HostSettings &settings = d3d11test::Settings();
  settings.width = width;
  settings.height = height;
  settings.x = settings.y = 0;
  const GRAPHICS_D3D11_HOST host = d3d11test::TestHost(false);
  Graphics_D3D11_SetHost(&host);
  Graphics_Screen_SetMainScreenSize(width, height);
  g_GraphicsSystem.Screen.ColorBits = 32;
  g_GraphicsSystem.NoVSyncWait = 1;
  if (Graphics_StartUp() != 0) {
    std::printf("the graphics module did not start on Direct3D 11\n");
    return false;
  }
  return true;
}

}  // namespace bench
