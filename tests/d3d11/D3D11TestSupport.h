// Shared pieces of the Direct3D 11 back-end tests: the back end started once for the suite on the
// shared test window, read-back of textures through a staging copy, and a count of the
// device-context calls that reach the driver (taken below the wrapper layer, on the context itself).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QnGraphics.h"
#include "QnGraphicsD3D11.h"

#include "D3D11CallCounter.h"
#include "ShaderTablePack.h"
#include "TestWindow.h"

namespace d3d11test {

// The window, host record, pixel type and screenshot are shared with the other back ends' tests.
using namespace frontendtest;

// Starts the back end on the test window (once per process); false when it could not.
bool StartBackEnd();
void StopBackEnd();

// Pixels of a 2D texture (any usage) in R8G8B8A8 order; empty on failure.
std::vector<Rgba> ReadTexture(ID3D11Texture2D *texture, int *width, int *height);
Rgba ReadPixel(ID3D11Texture2D *texture, int x, int y);

using testpack::DecodeShaderTablePack;

}  // namespace d3d11test
