// Shader and buffer handles on the Direct3D 11 back end: a pixel shader compiled at build time and
// created from memory draws a 2D quad whose pixels are read back and compared with the shader's
// formula; buffer and shader contents come back after the device is made again; malformed code is
// refused with nothing left allocated.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BufferHandle.h"
#include "D3D11FrontEnd.h"
#include "QnASyncLoad.h"
#include "QnArchive_.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsShader.h"
#include "QnGraphicsWin.h"
#include "QnHandle.h"
#include "QnMemory.h"

extern char UserShaderPack[];

using namespace d3d11test;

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

// What the test shader writes for a vertex colour (8-bit channels).
Rgba UserShaderOutput(int r, int g, int b) {
  return Rgba{uint8_t(b), uint8_t(To8(1.0 - r / 255.0)), uint8_t(To8(g / 255.0 * 0.5)), 255};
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

class ShaderHandleD3D11 : public FrontEnd {
 protected:
  // A buffer handle with its device buffer made from its CPU copy.
  int MakeBuffer(int type, int elementSize, int count) {
    const int handle = MakeBufferHandle(type, elementSize, count);
    EXPECT_EQ(Graphics_D3D11_HandleBuffer_Create(handle, type == HANDLE_TYPE_INDEX_BUFFER), 0);
    return handle;
  }
  static VERTEX_BUFFER_HANDLE_DATA *Buffer(int handle, int type) {
    return reinterpret_cast<VERTEX_BUFFER_HANDLE_DATA *>(Handle_GetTypedRecord(handle, type));
  }

  int MakePixelShader() {
    const std::vector<uint8_t> &code = Code().pixel;
    return CreatePixelShaderFromMemory(code.data(), int(code.size()));
  }
};

TEST_F(ShaderHandleD3D11, AUserPixelShaderFromMemoryDrawsAQuad) {
  const int shader = MakePixelShader();
  ASSERT_GE(shader, 0);
  ASSERT_EQ(SelectUserPixelShader(shader), 0);
  DrawUserShaderQuad(20, 30, 60, 50, 200, 100, 40);
  // The standard drawing takes its own shader back at its next draw.
  ASSERT_EQ(Draw2DRectFilled(100, 30, 120, 50, MakeColorCode(200, 100, 40)), 0);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  const Rgba back = {0, 0, 0, 255}, user = UserShaderOutput(200, 100, 40), standard = {200, 100, 40, 255};
  EXPECT_EQ(Mismatches(screen, 16, 26, 48, 28, [&](int x, int y) {
              return x >= 20 && x < 60 && y >= 30 && y < 50 ? user : back;
            }, 1, "user-shader quad"), 0);
  EXPECT_EQ(Mismatches(screen, 96, 26, 28, 28, [&](int x, int y) {
              return x >= 100 && x < 120 && y >= 30 && y < 50 ? standard : back;
            }, 1, "standard box after it"), 0);
  // Deleted while the cache still knows it: the selection and the cache forget it.
  const void *object = Graphics_Shader_GetData(shader, 0)->PF->Object;
  ASSERT_EQ(Graphics_D3D11_StateCache_SetPixelShaderHandle(shader), 0);
  EXPECT_EQ(DeleteAnyHandle(shader), 0);
  EXPECT_EQ(GraphicsSystem.DrawSettings.UserPixelShader, 0);
  EXPECT_NE(static_cast<const void *>(GraphicsD3D11StateCache.PixelShader), object);
}

// After the device is made again the buffers hold their CPU copies and the shader draws as before.
TEST_F(ShaderHandleD3D11, ContentsComeBackAfterTheDeviceIsMadeAgain) {
  const int shader = MakePixelShader();
  ASSERT_GE(shader, 0);
  const int vertices = MakeBuffer(HANDLE_TYPE_VERTEX_BUFFER, 20, 8);
  const int indices = MakeBuffer(HANDLE_TYPE_INDEX_BUFFER, 2, 12);
  ASSERT_GE(vertices, 0);
  ASSERT_GE(indices, 0);
  std::vector<uint8_t> vertexData(20 * 5);
  for (size_t i = 0; i < vertexData.size(); ++i) vertexData[i] = uint8_t(3 * i + 1);
  const uint16_t indexData[4] = {7, 300, 65535, 12};
  ASSERT_EQ(WriteVertexBufferData(3, vertexData.data(), 5, vertices), 0);
  ASSERT_EQ(WriteIndexBufferData(8, indexData, 4, indices), 0);
  ASSERT_EQ(WriteIndexBufferData(9, indexData, 4, indices), -1);  // one past the end

  std::vector<uint8_t> expectedVertices(20 * 8, 0), expectedIndices(24, 0);
  std::memcpy(expectedVertices.data() + 60, vertexData.data(), vertexData.size());
  std::memcpy(expectedIndices.data() + 16, indexData, sizeof(indexData));
  EXPECT_EQ(ReadBuffer(Buffer(vertices, HANDLE_TYPE_VERTEX_BUFFER)->PF->Buffer, 160), expectedVertices);
  EXPECT_EQ(ReadBuffer(Buffer(indices, HANDLE_TYPE_INDEX_BUFFER)->PF->Buffer, 24), expectedIndices);

  ASSERT_EQ(Draw2DRectFilled(0, 0, 16, 16, MakeColorCode(255, 255, 255)), 0);
  ASSERT_EQ(FlipScreen(), 0);
  ASSERT_EQ(RebuildGraphicsDevice(), 0);
  ASSERT_EQ(FlipScreen(), 0);

  EXPECT_EQ(ReadBuffer(Buffer(vertices, HANDLE_TYPE_VERTEX_BUFFER)->PF->Buffer, 160), expectedVertices);
  EXPECT_EQ(ReadBuffer(Buffer(indices, HANDLE_TYPE_INDEX_BUFFER)->PF->Buffer, 24), expectedIndices);
  const SHADER_HANDLE_DATA *record = Graphics_Shader_GetData(shader, 0);
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->PF->Object, nullptr);
  Clear(0, 0, 0, 255);
  ASSERT_EQ(SelectUserPixelShader(shader), 0);
  DrawUserShaderQuad(10, 10, 30, 20, 30, 240, 120);
  const std::vector<Rgba> screen = Screen();
  ASSERT_FALSE(screen.empty());
  const Rgba user = UserShaderOutput(30, 240, 120), back = {0, 0, 0, 255};
  EXPECT_EQ(Mismatches(screen, 6, 6, 28, 18, [&](int x, int y) {
              return x >= 10 && x < 30 && y >= 10 && y < 20 ? user : back;
            }, 1, "user-shader quad on the new device"), 0);
  EXPECT_EQ(DeleteAnyHandle(vertices), 0);
  EXPECT_EQ(DeleteAnyHandle(indices), 0);
  EXPECT_EQ(DeleteAnyHandle(shader), 0);
}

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

// The loader running with asynchronous loading on, for one test; stopped before the fixture's
// shut-down.
struct AsyncLoading {
  AsyncLoading() {
    EXPECT_EQ(ASyncLoad_Initialize(GetCurrentThreadId()), 0);
    EXPECT_EQ(ASyncLoad_SetupThreads(4), 0);
    EnableASyncLoad(1);
  }
  ~AsyncLoading() {
    EnableASyncLoad(0);
    ASyncLoad_CloseThreads();
    ASyncLoad_Terminate();
  }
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
    DrawUserShaderQuad(40, 40, 50, 44, 90, 10, 220);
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
