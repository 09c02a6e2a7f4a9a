// Shader handles on the Direct3D 11 back end beyond the shared bodies (ShaderHandleTest.cpp): malformed
// code is refused with nothing left allocated, and a queued creation is completed by its first use.
// This suite's part of the shared bodies: the test pack, device buffers, the quad and the state cache.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BufferHandle.h"
#include "D3D11FrontEnd.h"
#include "LoaderThreads.h"
#include "QnASyncLoad.h"
#include "QnArchive_.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsShader.h"
#include "QnGraphicsWin.h"
#include "QnHandle.h"
#include "QnMemory.h"
#include "ShaderHandleTest.h"

extern char UserShaderPack[];

using namespace d3d11test;
using namespace shaderhandletest;

namespace {

// The test pack's two objects (pixel shader, vertex shader), decoded into copies so that the pack's
// text stays as built.
struct UserCode {
  std::vector<uint8_t> pixel, vertex;
};

const UserCode &Code() {
  static UserCode code = [] {
    UserCode c;
    const std::vector<std::vector<uint8_t>> objects = DecodeShaderTablePack(UserShaderPack, 2);
    EXPECT_EQ(objects.size(), 2u);
    if (objects.size() == 2) {
      c.pixel = objects[0];
      c.vertex = objects[1];
    }
    return c;
  }();
  return code;
}

// A device buffer's bytes through a staging copy.
std::vector<uint8_t> ReadBuffer(void *object, size_t bytes) {
  std::vector<uint8_t> out;
  ID3D11Buffer *buffer = static_cast<ID3D11Buffer *>(object);
  if (buffer == nullptr) return out;
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = UINT(bytes);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Buffer *staging = nullptr;
  if (g_DirectXAPI.Device->CreateBuffer(&desc, nullptr, &staging) != S_OK) return out;
  g_DirectXAPI.Context->CopyResource(staging, buffer);
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (g_DirectXAPI.Context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
    const uint8_t *p = static_cast<const uint8_t *>(mapped.pData);
    out.assign(p, p + bytes);
    g_DirectXAPI.Context->Unmap(staging, 0);
  }
  staging->Release();
  return out;
}

class ShaderHandleD3D11 : public ShaderHandles {};

// Malformed code: the container, its chunks and the program's kind are checked before the device
// sees them; each refusal leaves no handle, no block and no device object.
TEST_F(ShaderHandleD3D11, MalformedCodeIsRefusedWithNothingLeft) {
  const std::vector<uint8_t> &good = Code().pixel;
  ASSERT_GT(good.size(), 64u);
  auto put32 = [](std::vector<uint8_t> &v, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(value >> (8 * i));
  };
  auto get32 = [](const std::vector<uint8_t> &v, size_t at) {
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
  };
  struct Case {
    const char *what;
    std::vector<uint8_t> code;
  };
  std::vector<Case> cases;
  cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 31)});
  cases.push_back({"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  Case magic{"wrong magic", good};
  magic.code[0] = 'X';
  cases.push_back(magic);
  Case count{"chunk count past the end", good};
  put32(count.code, 28, 0x40000000u);
  cases.push_back(count);
  Case offset{"chunk offset past the end", good};
  put32(offset.code, 32, uint32_t(good.size()) + 4);
  cases.push_back(offset);
  Case chunk{"chunk size past the end", good};
  put32(chunk.code, get32(good, 32) + 4, 0xFFFFFFF0u);
  cases.push_back(chunk);
  Case total{"declared size past the buffer", good};
  put32(total.code, 24, uint32_t(good.size()) + 16);
  cases.push_back(total);
  cases.push_back({"vertex-shader code", Code().vertex});
  std::vector<uint8_t> noise(good.size());
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 131 + 7);
  cases.push_back({"noise", noise});

  const int blocks = Memory_GetAllocCount();
  const int handles = HandleManagerTable[HANDLE_TYPE_SHADER].Num;
  const int pixelShaders = g_DirectXAPI.ObjectCount[D3D11_OBJECT_PIXEL_SHADER];
  for (const Case &c : cases) {
    EXPECT_EQ(CreatePixelShaderFromMemory(c.code.data(), int(c.code.size())), -1) << c.what;
    EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_SHADER].Num, handles) << c.what;
    EXPECT_EQ(Memory_GetAllocCount(), blocks) << c.what;
    EXPECT_EQ(g_DirectXAPI.ObjectCount[D3D11_OBJECT_PIXEL_SHADER], pixelShaders) << c.what;
  }
  EXPECT_EQ(CreatePixelShaderFromMemory(nullptr, 100), -1);
  EXPECT_EQ(CreatePixelShaderFromMemory(good.data(), 0), -1);

  // Bytes after the code are not part of it: the shader is made from the code's own size.
  std::vector<uint8_t> padded = good;
  padded.resize(good.size() + 16, 0xCD);
  const int shader = CreatePixelShaderFromMemory(padded.data(), int(padded.size()));
  ASSERT_GE(shader, 0);
  EXPECT_EQ(Graphics_Shader_GetData(shader, 0)->CodeSize, int(good.size()));
  EXPECT_EQ(g_DirectXAPI.ObjectCount[D3D11_OBJECT_PIXEL_SHADER], pixelShaders + 1);
  EXPECT_EQ(DeleteAnyHandle(shader), 0);
  EXPECT_EQ(g_DirectXAPI.ObjectCount[D3D11_OBJECT_PIXEL_SHADER], pixelShaders);
  EXPECT_EQ(Memory_GetAllocCount(), blocks);
}

// A Shader handle sets the state cache only through the setter of its own kind: the vertex shader
// handle's object is what the device context then holds, with the internal flag clear; a handle of
// another kind, a deleted one or no handle is refused and leaves the cache and the device as they were.
TEST_F(ShaderHandleD3D11, HandlesSetTheStateCacheOnlyForTheirKind) {
  const std::vector<uint8_t> &vertexCode = Code().vertex;
  const int vertex = Graphics_Shader_CreateHandleFromMemory(GRAPHICS_SHADER_VERTEX, vertexCode.data(),
                                                            int(vertexCode.size()), 0, 0, 0);
  ASSERT_GE(vertex, 0);
  const int pixel = MakePixelShader(Code().pixel);
  ASSERT_GE(pixel, 0);
  auto deviceVertexShader = [] {
    ID3D11VertexShader *bound = nullptr;
    g_DirectXAPI.Context->VSGetShader(&bound, nullptr, nullptr);
    if (bound != nullptr) bound->Release();
    return static_cast<void *>(bound);
  };
  auto deviceGeometryShader = [] {
    ID3D11GeometryShader *bound = nullptr;
    g_DirectXAPI.Context->GSGetShader(&bound, nullptr, nullptr);
    if (bound != nullptr) bound->Release();
    return static_cast<void *>(bound);
  };
  void *const vertexObject = Graphics_Shader_GetData(vertex, 0)->PF->Object;
  ASSERT_NE(vertexObject, nullptr);
  ASSERT_EQ(Graphics_D3D11_StateCache_SetVertexShaderHandle(vertex), 0);
  EXPECT_EQ(static_cast<void *>(g_GraphicsD3D11StateCache.VertexShader), vertexObject);
  EXPECT_EQ(g_GraphicsD3D11StateCache.VertexShaderInternal, 0);
  EXPECT_EQ(deviceVertexShader(), vertexObject);

  const void *geometryBefore = deviceGeometryShader();
  const int deleted = MakePixelShader(Code().pixel);
  ASSERT_EQ(DeleteAnyHandle(deleted), 0);
  struct REFUSED {
    const char *what;
    int (*set)(int);
    int shader;
  };
  const REFUSED refused[] = {
      {"pixel shader as vertex shader", Graphics_D3D11_StateCache_SetVertexShaderHandle, pixel},
      {"no handle as vertex shader", Graphics_D3D11_StateCache_SetVertexShaderHandle, -1},
      {"deleted handle as vertex shader", Graphics_D3D11_StateCache_SetVertexShaderHandle, deleted},
      {"vertex shader as geometry shader", Graphics_D3D11_StateCache_SetGeometryShaderHandle, vertex},
      {"pixel shader as geometry shader", Graphics_D3D11_StateCache_SetGeometryShaderHandle, pixel},
      {"no handle as geometry shader", Graphics_D3D11_StateCache_SetGeometryShaderHandle, -1},
      {"vertex shader as pixel shader", Graphics_D3D11_StateCache_SetPixelShaderHandle, vertex},
  };
  for (const REFUSED &r : refused) {
    EXPECT_EQ(r.set(r.shader), -1) << r.what;
    EXPECT_EQ(static_cast<void *>(g_GraphicsD3D11StateCache.VertexShader), vertexObject) << r.what;
    EXPECT_EQ(deviceVertexShader(), vertexObject) << r.what;
    EXPECT_EQ(deviceGeometryShader(), geometryBefore) << r.what;
  }
  EXPECT_EQ(DeleteAnyHandle(pixel), 0);
  EXPECT_EQ(DeleteAnyHandle(vertex), 0);
}

// The loader running with asynchronous loading on, for one test; stopped before the fixture's
// shut-down.
struct AsyncLoading {
  AsyncLoading() { EXPECT_TRUE(testloader::Start(4)); }
  ~AsyncLoading() { testloader::Stop(); }
};

// Queued creations: the handle comes back at once, the caller's code may go at once (the job works
// on a copy), a use completes the creation first, and a creation that fails ends its handle.
TEST_F(ShaderHandleD3D11, AQueuedCreationIsCompletedByItsFirstUse) {
  const int blocks = Memory_GetAllocCount();
  {
    AsyncLoading loading;
    std::vector<uint8_t> code = Code().pixel;
    const int shader = CreatePixelShaderFromMemory(code.data(), int(code.size()));
    ASSERT_GE(shader, 0);
    code.assign(code.size(), 0xEE);
    code.clear();
    code.shrink_to_fit();
    const SHADER_HANDLE_DATA *record = Graphics_Shader_GetData(shader, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Header.ASyncLoadCount, 0);
    EXPECT_NE(record->PF->Object, nullptr);
    EXPECT_EQ(record->CodeSize, int(Code().pixel.size()));
    EXPECT_EQ(SelectUserPixelShader(shader), 0);
    d3d11test::DrawUserShaderQuad(40, 40, 50, 44, 90, 10, 220);
    const std::vector<Rgba> screen = Screen();
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(Mismatches(screen, 38, 38, 14, 8, [&](int x, int y) {
                return x >= 40 && x < 50 && y >= 40 && y < 44 ? UserShaderOutput(90, 10, 220) : Rgba{0, 0, 0, 255};
              }, 1, "quad of a queued shader"), 0);

    const std::vector<uint8_t> &vertex = Code().vertex;
    const int refused = CreatePixelShaderFromMemory(vertex.data(), int(vertex.size()));
    ASSERT_GE(refused, 0);  // checked by the job
    EXPECT_EQ(Graphics_Shader_GetData(refused, 0), nullptr);
    EXPECT_EQ(SelectUserPixelShader(refused), -1);
    EXPECT_EQ(DeleteAnyHandle(shader), 0);
  }
  EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_SHADER].Num, 0);
  EXPECT_EQ(Memory_GetAllocCount(), blocks);
}

}  // namespace

namespace shaderhandletest {

const std::vector<uint8_t> &UserPixelShaderCode() { return Code().pixel; }
int CreateDeviceBuffer(int handle, bool index) { return Graphics_D3D11_HandleBuffer_Create(handle, index); }
std::vector<uint8_t> ReadDeviceBuffer(void *object, size_t bytes) { return ReadBuffer(object, bytes); }
void DrawUserShaderQuad(int x1, int y1, int x2, int y2, int r, int g, int b) {
  d3d11test::DrawUserShaderQuad(x1, y1, x2, y2, r, g, b);
}
const void *CachedPixelShader() { return g_GraphicsD3D11StateCache.PixelShader; }
int CachePixelShader(int shader) { return Graphics_D3D11_StateCache_SetPixelShaderHandle(shader); }

}  // namespace shaderhandletest
