// Shader handles on the Direct3D 9 back end beyond the shared bodies (ShaderHandleTest.cpp): the
// constant table the code carries is found; malformed code (which the device would read without a
// length) is refused with nothing left allocated. This suite's part of the shared bodies: the test
// pack, device buffers, a quad of pre-transformed vertices and the state cache.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BufferHandle.h"
#include "D3D9TestSupport.h"
#include "QnColorCode.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsShader.h"
#include "QnGraphicsWin.h"
#include "QnHandle.h"
#include "QnMemory.h"
#include "QnGraphics.h"
#include "QnGraphicsSetting.h"
#include "Quenra.h"
#include "ShaderHandleTest.h"
#include "ShaderTablePack.h"

extern char UserShader9Pack[];

using namespace shaderhandletest;

namespace {

struct UserCode {
  std::vector<uint8_t> pixel, scaled, vertex;
};

const UserCode &Code() {
  static UserCode code = [] {
    UserCode c;
    const std::vector<std::vector<uint8_t>> objects = testpack::DecodeShaderTablePack(UserShader9Pack, 3);
    EXPECT_EQ(objects.size(), 3u);
    if (objects.size() == 3) {
      c.pixel = objects[0];
      c.scaled = objects[1];
      c.vertex = objects[2];
    }
    return c;
  }();
  return code;
}

class ShaderHandleD3D9 : public ShaderHandles {};

// The table's two descriptions (name offset, register set, index, count, reserved, type offset,
// default offset: 20 bytes) name Scale and Bias, each one register.
TEST_F(ShaderHandleD3D9, TheCodesConstantTableIsFound) {
  const int plain = MakePixelShader(Code().pixel);
  const int scaled = MakePixelShader(Code().scaled);
  ASSERT_GE(plain, 0);
  ASSERT_GE(scaled, 0);
  EXPECT_EQ(Graphics_Shader_GetData(plain, 0)->PF->ConstantCount, 0);
  const SHADER_HANDLE_DATA *record = Graphics_Shader_GetData(scaled, 0);
  ASSERT_EQ(record->PF->ConstantCount, 2);
  ASSERT_NE(record->PF->Constants, nullptr);
  const uint8_t *code = static_cast<const uint8_t *>(record->Code);
  const uint8_t *table = code + 12;  // after the version token, the comment token and the magic
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    const uint8_t *d = static_cast<const uint8_t *>(record->PF->Constants) + 20 * i;
    ASSERT_GE(d, code);
    ASSERT_LE(d + 20, code + record->CodeSize);
    uint32_t nameOffset = 0;
    uint16_t registerCount = 0;
    std::memcpy(&nameOffset, d, 4);
    std::memcpy(&registerCount, d + 8, 2);
    ASSERT_LT(size_t(12 + nameOffset), size_t(record->CodeSize));
    names.emplace_back(reinterpret_cast<const char *>(table + nameOffset));
    EXPECT_EQ(registerCount, 1) << names.back();
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Bias", "Scale"}));
  EXPECT_EQ(DeleteAnyHandle(plain), 0);
  EXPECT_EQ(DeleteAnyHandle(scaled), 0);
}

// Malformed code: the version, the token stream up to its end token and the constant table are
// checked before the device sees the code; each refusal leaves no handle and no block.
TEST_F(ShaderHandleD3D9, MalformedCodeIsRefusedWithNothingLeft) {
  const std::vector<uint8_t> &good = Code().scaled;
  ASSERT_GT(good.size(), 64u);
  auto put32 = [](std::vector<uint8_t> &v, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(value >> (8 * i));
  };
  auto get32 = [](const std::vector<uint8_t> &v, size_t at) {
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
  };
  ASSERT_EQ(get32(good, good.size() - 4), 0x0000FFFFu) << "the code ends with its end token";
  ASSERT_EQ(get32(good, 4) & 0xFFFF, 0xFFFEu) << "a comment follows the version";
  ASSERT_EQ(get32(good, 8), 0x42415443u) << "holding the constant table";
  struct Case {
    const char *what;
    std::vector<uint8_t> code;
  };
  std::vector<Case> cases;
  cases.push_back({"version only", std::vector<uint8_t>(good.begin(), good.begin() + 4)});
  cases.push_back({"no end token", std::vector<uint8_t>(good.begin(), good.end() - 4)});
  cases.push_back({"cut inside the table", std::vector<uint8_t>(good.begin(), good.begin() + 30)});
  Case version{"shader model 4 version", good};
  put32(version.code, 0, 0xFFFF0400u);
  cases.push_back(version);
  Case comment{"comment longer than the code", good};
  put32(comment.code, 4, 0x7FFFFFFEu);
  cases.push_back(comment);
  Case count{"constant count past the comment", good};
  put32(count.code, 24, 0x10000u);
  cases.push_back(count);
  cases.push_back({"vertex-shader code", Code().vertex});
  std::vector<uint8_t> noise(good.size());
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 131 + 7);
  cases.push_back({"noise", noise});

  const int blocks = Memory_GetAllocCount();
  const int handles = HandleManagerTable[HANDLE_TYPE_SHADER].Num;
  for (const Case &c : cases) {
    EXPECT_EQ(CreatePixelShaderFromMemory(c.code.data(), int(c.code.size())), -1) << c.what;
    EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_SHADER].Num, handles) << c.what;
    EXPECT_EQ(Memory_GetAllocCount(), blocks) << c.what;
  }
  EXPECT_EQ(CreatePixelShaderFromMemory(nullptr, 100), -1);
  EXPECT_EQ(CreatePixelShaderFromMemory(good.data(), 0), -1);

  // Bytes after the end token are not part of the code: the copy is the code's own size.
  std::vector<uint8_t> padded = good;
  padded.resize(good.size() + 16, 0xCD);
  const int shader = CreatePixelShaderFromMemory(padded.data(), int(padded.size()));
  ASSERT_GE(shader, 0);
  EXPECT_EQ(Graphics_Shader_GetData(shader, 0)->CodeSize, int(good.size()));
  EXPECT_EQ(DeleteAnyHandle(shader), 0);
  EXPECT_EQ(Memory_GetAllocCount(), blocks);
}

// Device buffers are write-only in video memory: a vertex buffer of type 0 in the lit vertex's format
// (position, normal, diffuse, specular, two texture coordinates) and one of type 1 without a format;
// an index buffer of the 32-bit type holds 32-bit indices, any other 16-bit ones.
TEST_F(ShaderHandleD3D9, DeviceBuffersAreWriteOnlyInVideoMemory) {
  struct Case {
    int type, kind, elementSize, count;
    DWORD fvf;
    D3DFORMAT format;
  };
  const Case cases[] = {
      {HANDLE_TYPE_VERTEX_BUFFER, 0, 48, 4, 0x2d2, D3DFMT_VERTEXDATA},
      {HANDLE_TYPE_VERTEX_BUFFER, 1, 20, 8, 0, D3DFMT_VERTEXDATA},
      {HANDLE_TYPE_INDEX_BUFFER, GRAPHICS_INDEX_32BIT, 4, 6, 0, D3DFMT_INDEX32},
      {HANDLE_TYPE_INDEX_BUFFER, 0, 2, 6, 0, D3DFMT_INDEX16},
  };
  for (const Case &c : cases) {
    const int handle = MakeBufferHandle(c.type, c.elementSize, c.count);
    ASSERT_GE(handle, 0);
    VERTEX_BUFFER_HANDLE_DATA *record = Buffer(handle, c.type);
    record->ElementKind = c.kind;
    const bool index = c.type == HANDLE_TYPE_INDEX_BUFFER;
    ASSERT_EQ(CreateDeviceBuffer(handle, index), 0);
    ASSERT_NE(record->PF->Buffer, nullptr);
    DWORD usage = 0, fvf = 0;
    D3DPOOL pool = D3DPOOL_SCRATCH;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    UINT size = 0;
    if (index) {
      D3DINDEXBUFFER_DESC desc = {};
      ASSERT_EQ(static_cast<IDirect3DIndexBuffer9 *>(record->PF->Buffer)->GetDesc(&desc), D3D_OK);
      usage = desc.Usage, pool = desc.Pool, format = desc.Format, size = desc.Size;
    } else {
      D3DVERTEXBUFFER_DESC desc = {};
      ASSERT_EQ(static_cast<IDirect3DVertexBuffer9 *>(record->PF->Buffer)->GetDesc(&desc), D3D_OK);
      usage = desc.Usage, pool = desc.Pool, format = desc.Format, size = desc.Size, fvf = desc.FVF;
    }
    EXPECT_EQ(usage, DWORD(D3DUSAGE_WRITEONLY)) << c.type << "/" << c.kind;
    EXPECT_EQ(pool, D3DPOOL_DEFAULT) << c.type << "/" << c.kind;
    EXPECT_EQ(format, c.format) << c.type << "/" << c.kind;
    EXPECT_EQ(fvf, c.fvf) << c.type << "/" << c.kind;
    EXPECT_EQ(size, UINT(c.elementSize * c.count)) << c.type << "/" << c.kind;
    EXPECT_EQ(DeleteAnyHandle(handle), 0);
  }
}

}  // namespace

namespace shaderhandletest {

// The pre-transformed vertex of the user-shader draws: position with rhw, two colours, two pairs of
// texture coordinates.
struct USER_VERTEX_2D {
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u0, v0, u1, v1;
};

void DrawUserShaderQuad(int x1, int y1, int x2, int y2, int r, int g, int b) {
  FlushPendingDraws();
  Graphics_D3D9_OpenScene();
  Graphics_D3D9_PrepareDrawForUserShader(0, -1, 1, 0);
  const uint32_t colour = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
  // Pixel centres lie on whole coordinates on this device.
  const float l = float(x1) - 0.5f, t = float(y1) - 0.5f, rr = float(x2) - 0.5f, bb = float(y2) - 0.5f;
  const USER_VERTEX_2D quad[4] = {{l, t, 0, 1, colour, 0, 0, 0, 0, 0},
                                  {rr, t, 0, 1, colour, 0, 1, 0, 0, 0},
                                  {l, bb, 0, 1, colour, 0, 0, 1, 0, 0},
                                  {rr, bb, 0, 1, colour, 0, 1, 1, 0, 0}};
  ASSERT_EQ(Wrap_IDirect3DDevice9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(USER_VERTEX_2D)), D3D_OK);
}

// A device buffer's bytes through a read-only lock (the buffers are managed).
std::vector<uint8_t> ReadDeviceBuffer(void *object, size_t bytes) {
  std::vector<uint8_t> out;
  IDirect3DVertexBuffer9 *buffer = static_cast<IDirect3DVertexBuffer9 *>(object);
  if (buffer == nullptr) return out;
  void *data = nullptr;
  if (buffer->Lock(0, UINT(bytes), &data, D3DLOCK_READONLY) != D3D_OK) return out;
  out.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + bytes);
  buffer->Unlock();
  return out;
}

const std::vector<uint8_t> &UserPixelShaderCode() { return Code().pixel; }
int CreateDeviceBuffer(int handle, bool index) { return Graphics_D3D9_HandleBuffer_Create(handle, index); }
const void *CachedPixelShader() { return g_GraphicsD3D9StateCache.pixelShader; }
int CachePixelShader(int shader) { return Graphics_D3D9_StateCache_SetUserPixelShader(shader); }

}  // namespace shaderhandletest
