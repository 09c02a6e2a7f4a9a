// Direct3D 9 user shaders and buffer handles: shader objects made from a program's byte code (checked
// up to its end token first, since the device reads the code without a length), the constant table
// the code carries, and the device buffers behind vertex- and index-buffer handles, made from the
// handles' CPU copies and filled through a lock.
// Calls: the wrapper layer, the state cache, QnGraphicsShader (records), QnHandle, QnASyncLoad, QnMemory, QnLog.
// State: the handles' back-end parts; main thread (creation may run on a load worker through the wrappers).

#include "QnGraphicsD3D9.h"

#include "QnASyncLoad.h"
#include "QnGraphics.h"
#include "QnGraphicsShader.h"
#include "QnHandle.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <cstring>

// ---- Byte code --------------------------------------------------------------------------------------

static constexpr uint32_t D3D9_TOKEN_END = 0x0000FFFFu;
static constexpr uint32_t D3D9_OPCODE_COMMENT = 0xFFFEu;
static constexpr uint32_t D3D9_CTAB_MAGIC = 0x42415443u;  // "CTAB"
// The table header (after the magic) is seven 32-bit fields; each constant description is 20 bytes.
static constexpr int64_t D3D9_CTAB_HEADER_BYTES = 28;
static constexpr int64_t D3D9_CTAB_CONSTANT_BYTES = 20;
static constexpr int64_t D3D9_CTAB_COUNT_OFFSET = 24;
static constexpr int64_t D3D9_CTAB_CONSTANTS_OFFSET = 40;

static uint32_t UserShader9_Token(const uint8_t *bytes, int64_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24;
}

int64_t Graphics_D3D9_Shader_CheckCode(const void *code, int64_t size, int kind, int32_t *constantCount,
                                       int64_t *constantsOffset) {
  if (constantCount != nullptr) *constantCount = 0;
  if (constantsOffset != nullptr) *constantsOffset = 0;
  if (code == nullptr || size < 8 || (kind != 0 && kind != 1)) return -1;
  const uint8_t *bytes = static_cast<const uint8_t *>(code);
  const uint32_t version = UserShader9_Token(bytes, 0);
  const uint32_t major = (version >> 8) & 0xFF;
  if (version >> 16 != (kind == 0 ? 0xFFFEu : 0xFFFFu) || major < 1 || major > 3) return -1;
  // Walk the tokens to the end token: comments carry their length, and from model 2 on every
  // instruction does; model 1 instructions are stepped one token at a time.
  int64_t at = 4;
  int64_t end = -1;
  while (at + 4 <= size) {
    const uint32_t token = UserShader9_Token(bytes, at);
    if (token == D3D9_TOKEN_END) {
      end = at + 4;
      break;
    }
    if ((token & 0xFFFF) == D3D9_OPCODE_COMMENT) {
      at += 4 + 4 * int64_t((token >> 16) & 0x7FFF);
    } else if (major >= 2) {
      at += 4 + 4 * int64_t((token >> 24) & 0x0F);
    } else {
      at += 4;
    }
  }
  if (end < 0) return -1;
  // A constant table right after the version token: it must lie inside its comment.
  const uint32_t first = UserShader9_Token(bytes, 4);
  if ((first & 0xFFFF) == D3D9_OPCODE_COMMENT) {
    const int64_t commentEnd = 8 + 4 * int64_t((first >> 16) & 0x7FFF);
    if (commentEnd >= 12 && UserShader9_Token(bytes, 8) == D3D9_CTAB_MAGIC) {
      if (commentEnd < 12 + D3D9_CTAB_HEADER_BYTES) return -1;
      const int64_t count = UserShader9_Token(bytes, D3D9_CTAB_COUNT_OFFSET);
      if (count > (commentEnd - D3D9_CTAB_CONSTANTS_OFFSET) / D3D9_CTAB_CONSTANT_BYTES) return -1;
      if (constantCount != nullptr) *constantCount = int32_t(count);
      if (constantsOffset != nullptr) *constantsOffset = count > 0 ? D3D9_CTAB_CONSTANTS_OFFSET : 0;
    }
  }
  return end;
}

static void *UserShader9_Create(int kind, const void *code, int async) {
  void *object = nullptr;
  HRESULT hr = E_FAIL;
  if (kind == 0) {
    hr = Wrap_IDirect3DDevice9_CreateVertexShader_Async(static_cast<const DWORD *>(code),
                                                        reinterpret_cast<IDirect3DVertexShader9 **>(&object), async);
  } else {
    hr = Wrap_IDirect3DDevice9_CreatePixelShader_Async(static_cast<const DWORD *>(code),
                                                       reinterpret_cast<IDirect3DPixelShader9 **>(&object), async);
  }
  return hr == D3D_OK ? object : nullptr;
}

int Graphics_D3D9_Shader_CreateUser(SHADER_HANDLE_DATA *shader, int kind, const void *code, int size, int flags,
                                    int async) {
  int result = -1;
  void *object = nullptr;
  int32_t constantCount = 0;
  int64_t constantsOffset = 0;
  const int64_t codeBytes =
      shader != nullptr ? Graphics_D3D9_Shader_CheckCode(code, size, kind, &constantCount, &constantsOffset) : -1;
  if (shader == nullptr) {
  } else if (kind != GRAPHICS_SHADER_VERTEX && kind != GRAPHICS_SHADER_PIXEL) {
    Log_AddUtf16(u"対応していないタイプのシェーダーを作成しようとしました\n");
  } else if (codeBytes < 0) {
    Log_AddUtf16(u"シェーダーのバイトコードが不正です\n");
  } else if ((object = UserShader9_Create(kind, code, async)) == nullptr) {
    Log_AddUtf16(kind == 0 ? u"頂点シェーダーの作成に失敗しました\n" : u"ピクセルシェーダーの作成に失敗しました\n");
  } else if (Graphics_Shader_KeepCode(shader, kind, code, int(codeBytes), object) == 0) {
    shader->PF->ConstantCount = constantCount;
    shader->PF->Constants = constantCount > 0 ? static_cast<const uint8_t *>(shader->Code) + constantsOffset : nullptr;
    result = 0;
  }
  if (flags & GRAPHICS_SHADER_FREE_CODE) Memory_Free(const_cast<void *>(code));
  if (result != 0 && object != nullptr) static_cast<IUnknown *>(object)->Release();
  return result;
}

int Graphics_D3D9_Shader_Recreate(SHADER_HANDLE_DATA *shader) {
  if (shader == nullptr || shader->PF == nullptr || shader->PF->Object != nullptr || shader->Code == nullptr) return 0;
  shader->PF->Object = UserShader9_Create(shader->Kind, shader->Code, 0);
  if (shader->PF->Object != nullptr) return 0;
  Log_AddUtf16(shader->Kind == 0 ? u"頂点シェーダーの作成に失敗しました\n" : u"ピクセルシェーダーの作成に失敗しました\n");
  return -1;
}

// A bound shader is unbound first, so that the cache never holds a released object.
int Graphics_D3D9_PF_Shader_Release(SHADER_HANDLE_DATA *shader) {
  if (shader == nullptr || shader->PF == nullptr || shader->PF->Object == nullptr) return 0;
  GRAPHICS_D3D9_STATECACHE &c = g_GraphicsD3D9StateCache;
  void *object = shader->PF->Object;
  if (g_DirectX9API.Device != nullptr) {
    if (c.vertexShader == object) Graphics_D3D9_StateCache_ResetVertexShader(0);
    if (c.pixelShader == object) Graphics_D3D9_StateCache_ResetPixelShader(0);
  }
  static_cast<IUnknown *>(object)->Release();
  shader->PF->Object = nullptr;
  shader->PF->ConstantCount = 0;
  shader->PF->Constants = nullptr;
  return 0;
}

// ---- Buffer handles ---------------------------------------------------------------------------------

static int Buffer9_SetData(VERTEX_BUFFER_HANDLE_DATA *buffer, int first, const void *data, int count, bool index) {
  if (buffer == nullptr || buffer->PF == nullptr || buffer->PF->Buffer == nullptr) return 0;
  if (first < 0 || count < 0 || data == nullptr) return -1;
  const int64_t elementSize = buffer->ElementSize;
  const int64_t offset = int64_t(first) * elementSize, bytes = int64_t(count) * elementSize;
  if (bytes == 0) return 0;
  void *locked = nullptr;
  IDirect3DResource9 *object = static_cast<IDirect3DResource9 *>(buffer->PF->Buffer);
  if (offset + bytes > UINT32_MAX ||
      Wrap_IDirect3DIndexBuffer9_Lock_Async(object, UINT(offset), UINT(bytes), &locked, 0, 0) != D3D_OK) {
    Log_AddUtf16(index ? u"インデックスバッファのロックに失敗しました\n" : u"頂点バッファのロックに失敗しました\n");
    return -1;
  }
  std::memcpy(locked, data, size_t(bytes));
  Wrap_IDirect3DIndexBuffer9_Unlock_Async(object, 0);
  return 0;
}

int Graphics_D3D9_PF_VertexBuffer_SetData(VERTEX_BUFFER_HANDLE_DATA *buffer, int first, const void *data, int count) {
  return Buffer9_SetData(buffer, first, data, count, false);
}

int Graphics_D3D9_PF_IndexBuffer_SetData(INDEX_BUFFER_HANDLE_DATA *buffer, int first, const void *data, int count) {
  return Buffer9_SetData(buffer, first, data, count, true);
}

int Graphics_D3D9_PF_Buffer_Release(VERTEX_BUFFER_HANDLE_DATA *buffer) {
  if (buffer == nullptr || buffer->PF == nullptr || buffer->PF->Buffer == nullptr) return 0;
  static_cast<IUnknown *>(buffer->PF->Buffer)->Release();
  buffer->PF->Buffer = nullptr;
  return 0;
}

int Graphics_D3D9_HandleBuffer_Create(int handle, int index) {
  const GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  // Buffers in video memory only where vertices are processed by the hardware; elsewhere the draws
  // read the records' copies.
  if (!s.MixedVertexProcessing && !s.VS20) return 0;
  VERTEX_BUFFER_HANDLE_DATA *buffer = index ? static_cast<VERTEX_BUFFER_HANDLE_DATA *>(Graphics_IndexBuffer_GetData(handle))
                                            : Graphics_VertexBuffer_GetData(handle);
  if (buffer == nullptr || buffer->Data == nullptr || buffer->PF->Buffer != nullptr) return -1;
  if (!index && buffer->ElementKind != 0 && buffer->ElementKind != 1) return 0;
  const int64_t bytes = int64_t(buffer->ElementSize) * buffer->ElementCount;
  int made = -1;
  if (bytes > 0 && bytes <= UINT32_MAX) {
    if (index) {
      const D3DFORMAT format = buffer->ElementKind == GRAPHICS_INDEX_32BIT ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
      made = Wrap_IDirect3DDevice9_CreateIndexBuffer_Async(UINT(bytes), D3DUSAGE_WRITEONLY, format, D3DPOOL_DEFAULT,
                                                           reinterpret_cast<IDirect3DIndexBuffer9 **>(&buffer->PF->Buffer), 0);
    } else {
      // Type 0 is the lit vertex: position, normal, diffuse, specular and two texture coordinates.
      const DWORD fvf = buffer->ElementKind == 0 ? D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2 : 0;
      made = Wrap_IDirect3DDevice9_CreateVertexBuffer_Async(UINT(bytes), D3DUSAGE_WRITEONLY, fvf, D3DPOOL_DEFAULT,
                                                            reinterpret_cast<IDirect3DVertexBuffer9 **>(&buffer->PF->Buffer), 0);
    }
  }
  if (made < 0) {
    buffer->PF->Buffer = nullptr;
    Log_AddUtf16(index ? u"インデックスバッファの作成に失敗しました\n" : u"頂点バッファの作成に失敗しました\n");
    return -1;
  }
  return Buffer9_SetData(buffer, 0, buffer->Data, buffer->ElementCount, index != 0);
}
