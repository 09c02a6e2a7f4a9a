// The shader and buffer handle tests that both hardware back ends run with one body: the back end's
// part (the functions marked below, provided by each suite) and the fixture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BufferHandle.h"
#include "FrontEndTest.h"
#include "QnGraphicsShader.h"
#include "QnHandle.h"

namespace shaderhandletest {

using namespace frontendtest;

// ---- The back end's part, provided by each suite ---------------------------------------------------

// The test pack's pixel shader, which writes (blue, 1 - red, green / 2) of the vertex colour.
const std::vector<uint8_t> &UserPixelShaderCode();
// The device buffer of a buffer handle, made from its CPU copy (0, or -1).
int CreateDeviceBuffer(int handle, bool index);
// A device buffer's bytes; empty on failure.
std::vector<uint8_t> ReadDeviceBuffer(void *object, size_t bytes);
// A quad covering the pixels [x1, x2) x [y1, y2), vertex colour (r, g, b), drawn with the selected
// user pixel shader.
void DrawUserShaderQuad(int x1, int y1, int x2, int y2, int r, int g, int b);
// The pixel shader object the state cache holds, and a Shader handle's object set into it (0, or -1).
const void *CachedPixelShader();
int CachePixelShader(int shader);

// ---- Shared ----------------------------------------------------------------------------------------

// Direct3D 9's 32-bit screen stores no alpha.
inline bool ScreenHasAlpha() { return ThisBackEnd() != BACK_END_D3D9; }

// What the test shader writes for a vertex colour (8-bit channels).
inline Rgba UserShaderOutput(int r, int g, int b) {
  return Rgba{b, To8(1.0 - r / 255.0), To8(g / 255.0 * 0.5), ScreenHasAlpha() ? 255 : kNoAlpha};
}

class ShaderHandles : public SharedFrontEnd {
 protected:
  // A buffer handle with its device buffer made from its CPU copy.
  static int MakeBuffer(int type, int elementSize, int count) {
    const int handle = MakeBufferHandle(type, elementSize, count);
    EXPECT_EQ(CreateDeviceBuffer(handle, type == HANDLE_TYPE_INDEX_BUFFER), 0);
    return handle;
  }
  static VERTEX_BUFFER_HANDLE_DATA *Buffer(int handle, int type) {
    return reinterpret_cast<VERTEX_BUFFER_HANDLE_DATA *>(Handle_GetTypedRecord(handle, type));
  }
  static int MakePixelShader(const std::vector<uint8_t> &code) {
    return CreatePixelShaderFromMemory(code.data(), int(code.size()));
  }
};

}  // namespace shaderhandletest
