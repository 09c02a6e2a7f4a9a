// Shared pieces of the Direct3D 9 back-end tests: read-back of surfaces and textures of the device
// (render targets through a system-memory copy, managed textures by a read-only lock), and the
// shader tests' front end.
#pragma once

#include <d3d9.h>

#include <vector>

#include "FrontEndTest.h"
#include "QnGraphics.h"
#include "QnGraphicsD3D9.h"
#include "QnGraphicsD3D9Wrapper.h"

namespace d3d9test {

using namespace frontendtest;

// Pixels of a 32-bit surface (A8R8G8B8 or X8R8G8B8, whose alpha reads as kNoAlpha); empty on failure or for
// a default-pool surface that is not a render target.
std::vector<Rgba> ReadSurface(IDirect3DSurface9 *surface, int *width, int *height);
std::vector<Rgba> ReadTexture(IDirect3DTexture9 *texture, int *width, int *height);

// The front end started as StartFrontEnd does, on the Direct3D version asked for (DIRECT3D_VERSION_9 or
// DIRECT3D_VERSION_9EX) and with the host given; 0 or -1 (StopFrontEnd ends it).
int StartD3D9(int version, const GRAPHICS_D3D11_HOST &host, int width = kScreenWidth, int height = kScreenHeight);

// The front end for the shader tests: shaders available, and the fixed-function fog and lights off, so
// that a test turns on only what its shader key asks for.
class ShaderFrontEnd : public SharedFrontEnd {
 protected:
  void SetUp() override {
    FrontEnd::SetUp();
    if (HasFailure()) return;
    ASSERT_NE(g_GraphicsSystem.ShadersAvailable, 0);
    ASSERT_EQ(Graphics_D3D9_StateCache_SetFogEnable(0), 0);
    for (int slot = 0; slot < 6; ++slot) Graphics_D3D9_StateCache_SetLightEnable(slot, 0);
  }
};

}  // namespace d3d9test
