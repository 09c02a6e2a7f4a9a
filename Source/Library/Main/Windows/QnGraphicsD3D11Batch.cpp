// Direct3D 11 vertex batching and draw preparation. Every 2D draw writes its vertices into one 64 KiB
// dynamic vertex buffer that stays mapped between flushes; a flush draws what is queued with the
// state it was queued under, in one Draw. Draws that bring their own vertex and index arrays go
// through two shared dynamic buffers that only grow; lit draws that repeat one index list with their
// vertices one after another are held back and go out as one indexed draw, which the wrapper layer
// sends before any other call on the device context. The draw preparation brings the device in line
// with the front end's draw settings for a kind of draw, and only when something changed since the
// last preparation. The setters of the back end's draw-setting record live here too.
// Calls: the state cache, the shader selection, the wrapper layer, the front end's draw settings,
// QnASyncLoad (flushes posted from workers), QnLog.
// State: g_GraphicsD3D11Batch and g_GraphicsD3D11DrawState; main thread only.

#include "QnGraphicsD3D11.h"

#include "QnASyncLoad.h"
#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsPrimitive.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnModel.h"
#include "QnSystemWin.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

// Layout of the batched vertices by kind and texture kind (a blend texture in 3D draws nothing).
static const int D3D11BatchLayouts[2][3] = {
    {D3D11_LAYOUT_NOTEX_2D, D3D11_LAYOUT_SCREEN_2D, D3D11_LAYOUT_BLENDTEX_2D},
    {D3D11_LAYOUT_NOTEX_3D, D3D11_LAYOUT_3D, D3D11_LAYOUT_NOTEX_2D},
};

// The shared buffers grow to the request and this much more, so that draws of about the same size
// keep them; draws append to them, and a full buffer is discarded.
static constexpr int D3D11_SHARED_BUFFER_SLACK = 16384;
static constexpr int D3D11_SAMPLER_CLAMP_STAGES = 4;
// The largest index list kept for a repeat (a sphere of 253 divisions has about 390,000 bytes).
static constexpr int D3D11_SHARED_INDEX_KEEP_BYTES = 1 << 16;
// Held-back lit draws sent as one: the repeated index list's smallest number of copies and its
// largest size in bytes (16-bit indices also bound the copies to 65,536 vertices).
static constexpr int D3D11_REPEAT_MIN_COPIES = 16;
static constexpr int D3D11_REPEAT_MAX_BYTES = 1 << 19;

// ---- State ---------------------------------------------------------------------------------------

GRAPHICS_D3D11_VERTEX_BATCH g_GraphicsD3D11Batch;
GRAPHICS_D3D11_DRAWSTATE g_GraphicsD3D11DrawState;

// ---- Internal functions --------------------------------------------------------------------------

#define SC g_GraphicsD3D11StateCache
#define DS g_GraphicsD3D11DrawState
#define BATCH g_GraphicsD3D11Batch

struct D3D11_FLUSH_REQUEST {
  MAIN_THREAD_REQUEST Header;
  int32_t Kind;
};

static int Batch_FlushRequest(MAIN_THREAD_REQUEST *request) {
  Wrap_SendPendingDraw();
  return Graphics_D3D11_FlushVertexBatch(reinterpret_cast<D3D11_FLUSH_REQUEST *>(request)->Kind, 0);
}

void Graphics_FlushPendingModelDraw(void) {
  if (g_GraphicsD3D11Host.FlushPendingModelDraw != nullptr) g_GraphicsD3D11Host.FlushPendingModelDraw();
  else MV1FlushPendingPackDraw();
}

// Maps the batch buffer (discarding its contents); the write pointer is null when the map failed.
static int Batch_Map(void) {
  BATCH.MappedBase = nullptr;
  BATCH.WritePointer = nullptr;
  if (g_GraphicsD3D11.BatchBuffer == nullptr) return -1;
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (Wrap_ID3D11DeviceContext_Map(g_GraphicsD3D11.BatchBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK ||
      mapped.pData == nullptr) {
    Log_AddUtf16(u"標準描画用の頂点バッファのマッピングに失敗しました\n");
    return -1;
  }
  BATCH.MappedBase = static_cast<uint8_t *>(mapped.pData);
  BATCH.WritePointer = BATCH.MappedBase;
  return 0;
}

static int Batch_Capacity(int kind) {
  const int layout = D3D11BatchLayouts[kind & 1][BATCH.TextureKind >= 0 && BATCH.TextureKind <= 2 ? BATCH.TextureKind : 0];
  return D3D11_BATCH_BUFFER_BYTES / Graphics_D3D11_BaseVertexSize(layout);
}

// One shared dynamic buffer (vertex or index) that only grows, to the request and its slack. A new
// buffer counts as full, so that its first fill discards.
static int Batch_GrowShared(ID3D11Buffer *&buffer, int32_t &size, int32_t &used, int wanted, UINT bind,
                            const char16_t *failure) {
  if (wanted < 0) return -1;
  if (size >= wanted && buffer != nullptr) return 0;
  if (bind == D3D11_BIND_VERTEX_BUFFER) Graphics_D3D11_SharedVertexBuffer_Release();
  else Graphics_D3D11_SharedIndexBuffer_Release();
  const int64_t bytes = (int64_t(wanted) + D3D11_SHARED_BUFFER_SLACK + 15) & ~int64_t(15);
  if (bytes > 0x7FFFFFFF) return -1;
  const D3D11_BUFFER_DESC desc = {UINT(bytes), D3D11_USAGE_DYNAMIC, bind, D3D11_CPU_ACCESS_WRITE, 0, 0};
  if (Wrap_ID3D11Device_CreateBuffer(&desc, nullptr, &buffer) != S_OK) {
    buffer = nullptr;
    Log_PrintfUtf16(failure, int(bytes));
    return -1;
  }
  size = int32_t(bytes);
  used = size;
  return 0;
}

// Copies bytes into a shared buffer after what earlier draws wrote there, at a multiple of align,
// through a no-overwrite map; when they do not fit, at its start through a discarding map. Wine's
// Direct3D waits for its command thread at every discarding map of an index buffer, so draws append.
// With colors, the copy of count elements of stride bytes has those colours turned to red first when
// the device wants that. The byte offset of the copy, or -1.
static int64_t Batch_AppendShared(ID3D11Buffer *buffer, int32_t size, int32_t &used, const void *data, size_t bytes,
                                  int align, const D3D11_VERTEX_COLORS *colors = nullptr, int count = 0) {
  int64_t at = (int64_t(used) + align - 1) / align * align;
  D3D11_MAP type = D3D11_MAP_WRITE_NO_OVERWRITE;
  if (at + int64_t(bytes) > size) {
    at = 0;
    type = D3D11_MAP_WRITE_DISCARD;
  }
  // Bytes appended past those a held-back draw reads leave it held; a discard sends it first.
  void (*held)(void) = type == D3D11_MAP_WRITE_NO_OVERWRITE ? g_DirectXAPI.PendingDraw : nullptr;
  if (held != nullptr) g_DirectXAPI.PendingDraw = nullptr;
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (Wrap_ID3D11DeviceContext_Map(buffer, 0, type, 0, &mapped) != S_OK || mapped.pData == nullptr) {
    if (held != nullptr) g_DirectXAPI.PendingDraw = held;
    return -1;
  }
  uint8_t *target = static_cast<uint8_t *>(mapped.pData) + at;
  std::memcpy(target, data, bytes);
  if (colors != nullptr && g_GraphicsSystem.Caps.VertexColorBGRA == 0) {
    for (int i = 0; i < colors->Count; ++i) Graphics_D3D11_SwapRedBlue(target + colors->Offsets[i], count, align);
  }
  Wrap_ID3D11DeviceContext_Unmap(buffer, 0);
  if (held != nullptr) g_DirectXAPI.PendingDraw = held;
  used = int32_t(at + int64_t(bytes));
  return at;
}

// Where the previous draw's copy of the same indices lies in the shared index buffer, or -1. A kept
// solid drawn again and again repeats its indices: it skips the map, and Wine's stall at every
// discarding map of an index buffer comes only when the indices change.
static int64_t Batch_RepeatedIndices(const void *indices, int bytes, int indexSize) {
  const GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (s.SharedIndexLastBytes != bytes || s.SharedIndexLastSize != indexSize || s.SharedIndexLast == nullptr) return -1;
  return std::memcmp(s.SharedIndexLast, indices, size_t(bytes)) == 0 ? s.SharedIndexLastAt : -1;
}

static void Batch_KeepIndices(const void *indices, int bytes, int indexSize, int64_t at) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  s.SharedIndexLastBytes = 0;
  if (bytes > D3D11_SHARED_INDEX_KEEP_BYTES) return;
  if (s.SharedIndexLast == nullptr) {
    s.SharedIndexLast = static_cast<uint8_t *>(MEMORY_ALLOC(D3D11_SHARED_INDEX_KEEP_BYTES));
    if (s.SharedIndexLast == nullptr) return;
  }
  std::memcpy(s.SharedIndexLast, indices, size_t(bytes));
  ++s.SharedIndexLastNumber;
  s.SharedIndexLastBytes = bytes;
  s.SharedIndexLastSize = indexSize;
  s.SharedIndexLastAt = at;
}

int Graphics_D3D11_SharedVertexBuffer_Append(const void *vertices, int count, int stride,
                                             const D3D11_VERTEX_COLORS *bgraColors) {
  if (vertices == nullptr || count <= 0 || stride <= 0) return -1;
  const int64_t bytes = int64_t(count) * stride;
  if (bytes > 0x7FFFFFFF - D3D11_SHARED_BUFFER_SLACK) return -1;
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (Graphics_D3D11_SharedVertexBuffer_Grow(int(bytes)) < 0) return -1;
  const int64_t at = Batch_AppendShared(s.SharedVertexBuffer, s.SharedVertexBufferSize, s.SharedVertexBufferUsed,
                                        vertices, size_t(bytes), stride, bgraColors, count);
  return at < 0 ? -1 : int(at / stride);
}

// The common part of the shared-buffer draws: vertices appended, topology, layout and vertex shader;
// the first vertex's index in the buffer, or -1.
static int Batch_PrepareShared(int layout, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices, int count,
                               int shaderFlag, const D3D11_VERTEX_COLORS *bgraColors) {
  const int size = Graphics_D3D11_BaseVertexSize(layout);
  if (size < 0 || vertices == nullptr || count <= 0 || g_DirectXAPI.Context == nullptr) return -1;
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  const int first = Graphics_D3D11_SharedVertexBuffer_Append(vertices, count, size, bgraColors);
  if (first < 0) return -1;
  Graphics_D3D11_StateCache_SetPrimitiveTopology(topology);
  Graphics_D3D11_StateCache_SetInputLayout(s.BaseInputLayout[layout]);
  if (shaderFlag) {
    if (layout == D3D11_LAYOUT_VERTEX3D) {
      if (Graphics_D3D11_Shader_Normal3DDraw_Setup() == 0) return -1;
    } else {
      Graphics_D3D11_StateCache_SetVertexShader(s.BaseVS[layout], 1);
    }
  }
  Graphics_D3D11_StateCache_SetVertexBuffer(s.SharedVertexBuffer, UINT(size));
  return first;
}


// Writes a pixel switch into the pixel constants.
static void Draw_WritePixelSwitch(int offset, const void *value, int bytes) {
  Graphics_D3D11_ConstBuffer_Write(D3D11_CB_PIXEL, offset, value, bytes);
}

// Sampler address modes of the draw: clamp on stages 0-3, or the front end's modes on all stages.
static void Batch_ApplySamplerModes(uint32_t flags) {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  if ((flags & D3D11_PREP_SAMPLER_MODES) == 0) {
    for (int stage = 0; stage < D3D11_SAMPLER_CLAMP_STAGES; ++stage) {
      const D3D11_SAMPLER_DESC &d = SC.SamplerDesc[stage];
      if (d.AddressU != D3D11_TEXTURE_ADDRESS_CLAMP || d.AddressV != D3D11_TEXTURE_ADDRESS_CLAMP) {
        Graphics_D3D11_StateCache_SetSamplerAddress(D3D11_TEXTURE_ADDRESS_CLAMP, stage);
      }
    }
    return;
  }
  for (int stage = 0; stage < D3D11_SAMPLER_SLOTS && stage < GRAPHICS_SAMPLER_STAGE_COUNT; ++stage) {
    const D3D11_SAMPLER_DESC &d = SC.SamplerDesc[stage];
    const int u = s.TexAddressU[stage], v = s.TexAddressV[stage];
    if (u == v) {
      if (int(d.AddressU) != u || int(d.AddressV) != u) Graphics_D3D11_StateCache_SetSamplerAddress(u, stage);
    } else {
      if (int(d.AddressU) != u) Graphics_D3D11_StateCache_SetSamplerAddressU(u, stage);
      if (int(d.AddressV) != v) Graphics_D3D11_StateCache_SetSamplerAddressV(v, stage);
    }
  }
}

// Depth state of the draw: the front end's 3D or 2D fields.
static void Batch_ApplyDepth(uint32_t flags) {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const bool use3D = (flags & D3D11_PREP_DEPTH_3D) != 0;
  const int test = use3D ? s.DepthTest3D : s.DepthTest2D;
  const int write = use3D ? s.DepthWrite3D : s.DepthWrite2D;
  const int function = use3D ? s.DepthFunc3D : s.DepthFunc2D;
  const int bias = use3D ? s.DepthBias3D : s.DepthBias2D;
  if (!test) {
    Graphics_D3D11_StateCache_SetDepthEnable(0);
    if (SC.DepthStencilDesc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL) Graphics_D3D11_StateCache_SetDepthWrite(0);
    return;
  }
  Graphics_D3D11_StateCache_SetDepthEnable(1);
  if ((SC.DepthStencilDesc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL) != (write != 0)) {
    Graphics_D3D11_StateCache_SetDepthWrite(write);
  }
  if (function >= GRAPHICS_CMP_NEVER && function <= GRAPHICS_CMP_ALWAYS) Graphics_D3D11_StateCache_SetDepthFunc(function);
  Graphics_D3D11_StateCache_SetDepthBias(bias);
}

// Texture alpha, pixel switches, blend, alpha test and the shader choice.
static void Batch_ApplyBlend(uint32_t flags) {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  int alphaTest = 0, alphaBlend = 0;
  const bool hasTextureAlpha = (flags & (D3D11_PREP_ALPHA_CHANNEL | D3D11_PREP_ALPHA_TEST)) != 0;
  if ((flags & D3D11_PREP_TEXTURED) && (flags & D3D11_PREP_TRANSPARENT) && hasTextureAlpha) {
    // Blending modes (all but 0 and 8) and filtered float positions blend the texture's alpha.
    if ((s.BlendMode & ~8) != 0 || ((flags & D3D11_PREP_INTEGER) == 0 && s.DrawMode == GRAPHICS_DRAWMODE_BILINEAR)) {
      alphaBlend = 1;
    } else {
      alphaTest = (flags & D3D11_PREP_ALPHA_TEST) != 0;
      alphaBlend = (flags & D3D11_PREP_ALPHA_CHANNEL) != 0;
    }
  }
  if (DS.PixelSwitchB != s.BackEndDrawFlags[1]) Graphics_D3D11_Draw_SetPixelSwitchB(s.BackEndDrawFlags[1]);
  if (DS.PixelSwitchA != s.BackEndDrawFlags[0]) Graphics_D3D11_Draw_SetPixelSwitchA(s.BackEndDrawFlags[0]);
  if (DS.SettingsBlendMode != s.BlendMode || std::memcmp(DS.SettingsBlendCustom, s.CustomBlendFactors, sizeof(DS.SettingsBlendCustom)) != 0 ||
      DS.TextureAlphaTest != alphaTest || DS.TextureAlphaBlend != alphaBlend) {
    Graphics_D3D11_Draw_SetBlend(s.BlendMode, s.CustomBlendFactors, alphaTest, alphaBlend);
  }
  if (DS.SettingsAlphaTestMode != s.AlphaTestMode || DS.SettingsAlphaTestRef != s.AlphaTestRef) {
    Graphics_D3D11_Draw_SetAlphaTest(s.AlphaTestMode, s.AlphaTestRef);
  }
  // The normal draw's shader choice serves every draw; a standard 3D one serves the lit draws, which
  // choose again themselves over the textures, blend and alpha test the normal draw prepared.
  const int32_t chooser = SC.PixelShaderInternal;
  const bool shaderServes =
      chooser == D3D11_PS_BASE || (chooser == D3D11_PS_STANDARD_3D && (flags & D3D11_PREP_LIGHTING) != 0);
  if (DS.ShaderSetupNeeded || DS.TextureChanged || (g_GraphicsSystem.ShadersAvailable && !shaderServes)) {
    Graphics_D3D11_StateCache_PrepareNormalDraw();
  }
}

static void Batch_ApplyCull(uint32_t flags) {
  if ((flags & D3D11_PREP_CULL) == 0) {
    if (SC.RasterizerDesc.CullMode != D3D11_CULL_NONE) Graphics_D3D11_StateCache_SetCullMode(0);
    return;
  }
  const int wanted = g_GraphicsSystem.DrawSettings.CullMode;
  if (Graphics_D3D11_StateCache_GetCullMode() != wanted) Graphics_D3D11_StateCache_SetCullMode(wanted);
}

// ---- Batch ---------------------------------------------------------------------------------------

int Graphics_D3D11_Batch_Layout(void) {
  const int texture = BATCH.TextureKind >= 0 && BATCH.TextureKind <= 2 ? BATCH.TextureKind : 0;
  return D3D11BatchLayouts[BATCH.BatchKind & 1][texture];
}

int Graphics_D3D11_FlushVertexBatch(int kind, int post) {
  if (post) {
    D3D11_FLUSH_REQUEST request = {};
    request.Header.Callback = Batch_FlushRequest;
    request.Kind = kind;
    return ASyncLoad_RequestMainThread(&request.Header);
  }
  if (g_DirectXAPI.Context == nullptr) return -1;
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (BATCH.VertexCount > 0 && BATCH.MappedBase != nullptr && !IsEndRequested() && !BATCH.DrawNothing) {
    const int layout = Graphics_D3D11_Batch_Layout();
    Wrap_ID3D11DeviceContext_Unmap(s.BatchBuffer, 0);
    BATCH.MappedBase = nullptr;
    Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY(BATCH.BatchTopology));
    Graphics_D3D11_StateCache_SetInputLayout(s.BaseInputLayout[layout]);
    Graphics_D3D11_StateCache_SetVertexShader(s.BaseVS[layout], 1);
    if (SC.GeometryShader != nullptr) Graphics_D3D11_StateCache_ClearGeometryShader();
    Graphics_D3D11_StateCache_SetVertexBuffer(s.BatchBuffer, UINT(Graphics_D3D11_BaseVertexSize(layout)));
    Graphics_D3D11_StateCache_ApplyDirty();
    Wrap_ID3D11DeviceContext_Draw(UINT(BATCH.VertexCount), 0);
    ++g_GraphicsSystem.DrawSubmissions;
  }
  BATCH.VertexCount = 0;
  if (kind >= 0) BATCH.BatchKind = kind;
  if (s.BatchBuffer != nullptr && BATCH.MappedBase == nullptr && Batch_Map() < 0) return -1;
  BATCH.WritePointer = BATCH.MappedBase;
  return 0;
}

int Graphics_D3D11_FlushPending(void) {
  Graphics_D3D11_FlushVertexBatch(-1, 0);
  Graphics_FlushPendingModelDraw();
  return 0;
}

void *Graphics_D3D11_Batch_Reserve(int kind, D3D11_PRIMITIVE_TOPOLOGY topology, int count) {
  if (count <= 0 || (kind != D3D11_BATCH_2D && kind != D3D11_BATCH_3D)) return nullptr;
  Graphics_FlushPendingModelDraw();
  const int capacity = Batch_Capacity(kind);
  // The test flushes one vertex early: a group of vertices never straddles a flush.
  if (BATCH.BatchKind != kind || BATCH.BatchTopology != int(topology) || capacity <= BATCH.VertexCount + count ||
      BATCH.WritePointer == nullptr) {
    if (Graphics_D3D11_FlushVertexBatch(kind, 0) < 0) return nullptr;
    BATCH.BatchTopology = topology;
  }
  if (BATCH.WritePointer == nullptr || count >= capacity) return nullptr;
  void *room = BATCH.WritePointer;
  BATCH.WritePointer += size_t(count) * size_t(Graphics_D3D11_BaseVertexSize(Graphics_D3D11_Batch_Layout()));
  BATCH.VertexCount += count;
  return room;
}

int Graphics_D3D11_DrawPrelude(const ORIG_TEXTURE_TILE *texture, uint32_t flags) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  // A model queued for pack drawing is drawn before the preparation, which then sees its state; drawn
  // from the reservation, it would leave its state to the vertices prepared before it.
  Graphics_FlushPendingModelDraw();
  if (texture != nullptr) {
    const ORIG_TEXTURE_TILE_D3D11 *objects = Graphics_D3D11_TileObjects(texture);
    if (objects != nullptr && objects->View != DS.TextureView) Graphics_D3D11_Draw_BindTexture(objects->View, objects->Texture);
  } else if (DS.TextureView != nullptr) {
    Graphics_D3D11_Draw_BindTexture(nullptr, nullptr);
  }
  if (g_GraphicsSystem.SettingsChanged || SC.DeviceStateChanged || flags != DS.LastDrawFlags) {
    Graphics_D3D11_ApplyDrawFlags(flags);
  }
  return 0;
}

// ---- Shared buffers ------------------------------------------------------------------------------

int Graphics_D3D11_SharedVertexBuffer_Grow(int size) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  return Batch_GrowShared(s.SharedVertexBuffer, s.SharedVertexBufferSize, s.SharedVertexBufferUsed, size,
                          D3D11_BIND_VERTEX_BUFFER,
                          u"汎用描画用の頂点バッファの作成に失敗しました( サイズ %d byte )\n");
}

int Graphics_D3D11_SharedIndexBuffer_Grow(int size) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  return Batch_GrowShared(s.SharedIndexBuffer, s.SharedIndexBufferSize, s.SharedIndexBufferUsed, size,
                          D3D11_BIND_INDEX_BUFFER,
                          u"汎用描画用のインデックスバッファの作成に失敗しました( サイズ %d byte )\n");
}

int Graphics_D3D11_SharedVertexBuffer_Release(void) {
  Wrap_SendPendingDraw();
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (s.SharedVertexBuffer != nullptr) {
    if (SC.VertexBuffer == s.SharedVertexBuffer) Graphics_D3D11_StateCache_SetVertexBuffer(nullptr, 0);
    Wrap_ID3D11Buffer_Release(s.SharedVertexBuffer);
  }
  s.SharedVertexBuffer = nullptr;
  s.SharedVertexBufferSize = 0;
  return 0;
}

// The cache forgets a released index buffer without a device call: the next bind sends whatever comes.
static void Batch_ReleaseIndexBuffer(ID3D11Buffer *&buffer) {
  if (buffer != nullptr) {
    if (SC.IndexBuffer == buffer) {
      SC.IndexBuffer = nullptr;
      SC.IndexFormat = DXGI_FORMAT_R16_UINT;
    }
    Wrap_ID3D11Buffer_Release(buffer);
  }
  buffer = nullptr;
}

int Graphics_D3D11_SharedIndexBuffer_Release(void) {
  Wrap_SendPendingDraw();
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  Batch_ReleaseIndexBuffer(s.RepeatIndexBuffer);
  s.RepeatIndexCopies = 0;
  Batch_ReleaseIndexBuffer(s.SharedIndexBuffer);
  s.SharedIndexBufferSize = 0;
  Memory_Free(s.SharedIndexLast);
  s.SharedIndexLast = nullptr;
  s.SharedIndexLastBytes = 0;
  return 0;
}

int Graphics_D3D11_SharedBuffers_Draw(int layout, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices, int count,
                                      int shaderFlag, const D3D11_VERTEX_COLORS *bgraColors) {
  const int first = Batch_PrepareShared(layout, topology, vertices, count, shaderFlag, bgraColors);
  if (first < 0) return -1;
  Graphics_D3D11_StateCache_ApplyDirty();
  Wrap_ID3D11DeviceContext_Draw(UINT(count), UINT(first));
  ++g_GraphicsSystem.DrawSubmissions;
  return 0;
}

// The most draws of vertexCount vertices and indexCount 16-bit indices that one repeated list holds.
static int Batch_RepeatMaxCopies(int vertexCount, int indexCount) {
  return std::max(1, std::min(65536 / std::max(vertexCount, 1), D3D11_REPEAT_MAX_BYTES / (2 * std::max(indexCount, 1))));
}

// The repeated index buffer for copies draws of the kept list, made again when the list or the
// vertex count changed or it has too few copies; null when it cannot be made.
static ID3D11Buffer *Batch_RepeatIndexBuffer(int copies, int vertexCount, int indexCount) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (s.RepeatIndexBuffer != nullptr && s.RepeatIndexNumber == s.SharedIndexLastNumber &&
      s.RepeatIndexVertices == vertexCount && s.RepeatIndexCopies >= copies) {
    return s.RepeatIndexBuffer;
  }
  Batch_ReleaseIndexBuffer(s.RepeatIndexBuffer);
  if (s.SharedIndexLast == nullptr || s.SharedIndexLastSize != 2 || s.SharedIndexLastBytes != 2 * indexCount) return nullptr;
  // Room to grow by doubling: a longer run later finds it big enough.
  int made = D3D11_REPEAT_MIN_COPIES;
  while (made < copies) made *= 2;
  made = std::min(made, Batch_RepeatMaxCopies(vertexCount, indexCount));
  if (made < copies) return nullptr;
  const size_t total = size_t(made) * size_t(indexCount);
  uint16_t *list = static_cast<uint16_t *>(MEMORY_ALLOC(total * sizeof(uint16_t)));
  if (list == nullptr) return nullptr;
  const uint16_t *one = reinterpret_cast<const uint16_t *>(s.SharedIndexLast);
  for (int copy = 0; copy < made; ++copy) {
    uint16_t *out = list + size_t(copy) * size_t(indexCount);
    const uint32_t shift = uint32_t(copy) * uint32_t(vertexCount);
    for (int i = 0; i < indexCount; ++i) out[i] = uint16_t(one[i] + shift);
  }
  const D3D11_BUFFER_DESC desc = {UINT(total * sizeof(uint16_t)), D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA data = {list, 0, 0};
  ID3D11Buffer *buffer = nullptr;
  if (Wrap_ID3D11Device_CreateBuffer(&desc, &data, &buffer) != S_OK) buffer = nullptr;
  Memory_Free(list);
  if (buffer == nullptr) return nullptr;
  s.RepeatIndexBuffer = buffer;
  s.RepeatIndexCopies = made;
  s.RepeatIndexVertices = vertexCount;
  s.RepeatIndexNumber = s.SharedIndexLastNumber;
  return buffer;
}

void Graphics_D3D11_SendRepeatedDraws(void) {
  const int copies = BATCH.RepeatCount;
  if (copies <= 0) return;
  BATCH.RepeatCount = 0;
  if (g_DirectXAPI.PendingDraw == Graphics_D3D11_SendRepeatedDraws) g_DirectXAPI.PendingDraw = nullptr;
  if (g_DirectXAPI.Context == nullptr) return;
  ID3D11Buffer *buffer = copies > 1 ? Batch_RepeatIndexBuffer(copies, BATCH.RepeatVertices, BATCH.RepeatIndices) : nullptr;
  if (buffer == nullptr) {
    // One draw each from the kept list, as they would have gone without holding back.
    for (int copy = 0; copy < copies; ++copy) {
      Wrap_ID3D11DeviceContext_DrawIndexed(UINT(BATCH.RepeatIndices), UINT(BATCH.RepeatFirstIndex),
                                           BATCH.RepeatFirstVertex + copy * BATCH.RepeatVertices);
      ++g_GraphicsSystem.DrawSubmissions;
    }
    return;
  }
  // The cache's index buffer is the shared one while draws are held; the repeated one is bound for
  // this draw and the cache told, so that the next shared draw binds its own again.
  Wrap_ID3D11DeviceContext_IASetIndexBuffer(buffer, DXGI_FORMAT_R16_UINT, 0);
  SC.IndexBuffer = buffer;
  SC.IndexFormat = DXGI_FORMAT_R16_UINT;
  Wrap_ID3D11DeviceContext_DrawIndexed(UINT(copies * BATCH.RepeatIndices), 0, BATCH.RepeatFirstVertex);
  ++g_GraphicsSystem.DrawSubmissions;
}

int Graphics_D3D11_SharedBuffers_DrawIndexed(int layout, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices,
                                             int count, const void *indices, int indexCount, DXGI_FORMAT indexFormat,
                                             int shaderFlag, const D3D11_VERTEX_COLORS *bgraColors) {
  const int indexBytes = indexFormat == DXGI_FORMAT_R32_UINT ? 4 : (indexFormat == DXGI_FORMAT_R16_UINT ? 2 : 0);
  if (indices == nullptr || indexCount <= 0 || indexBytes == 0) return -1;
  const int64_t bytes = int64_t(indexCount) * indexBytes;
  if (bytes > 0x7FFFFFFF - D3D11_SHARED_BUFFER_SLACK) return -1;
  // A lit draw of lists (not strips) with 16-bit indices repeating the kept list may join the draws
  // held back; any other draw sends them first.
  const bool lists = topology == D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST || topology == D3D11_PRIMITIVE_TOPOLOGY_LINELIST ||
                     topology == D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
  const int64_t repeated = Batch_RepeatedIndices(indices, int(bytes), indexBytes);
  const bool joinable = layout == D3D11_LAYOUT_VERTEX3D && shaderFlag && lists && indexBytes == 2 && repeated >= 0 &&
                        BATCH.RepeatCount > 0 && BATCH.RepeatVertices == count && BATCH.RepeatIndices == indexCount &&
                        g_GraphicsD3D11StateCache.Topology == topology;
  if (!joinable) Wrap_SendPendingDraw();
  // Joined, the held draws and this one are one draw of all their vertices after each other (at most
  // 65,536 of them): the vertex buffer grows for that draw, sending the held ones first, whose
  // vertices go with the old buffer. Grown so, a run of such draws joins from then on.
  if (joinable) {
    const int64_t joined = int64_t(BATCH.RepeatCount + 1) * count * Graphics_D3D11_BaseVertexSize(layout);
    if (Graphics_D3D11_SharedVertexBuffer_Grow(int(joined)) < 0) return -1;
  }
  const int first = Batch_PrepareShared(layout, topology, vertices, count, 0, bgraColors);
  if (first < 0) return -1;
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (Graphics_D3D11_SharedIndexBuffer_Grow(int(bytes)) < 0) return -1;
  int64_t at = Batch_RepeatedIndices(indices, int(bytes), indexBytes);
  if (at < 0) {
    at = Batch_AppendShared(s.SharedIndexBuffer, s.SharedIndexBufferSize, s.SharedIndexBufferUsed, indices,
                            size_t(bytes), indexBytes);
    if (at < 0) {
      s.SharedIndexLastBytes = 0;
      return -1;
    }
    Batch_KeepIndices(indices, int(bytes), indexBytes, at);
  }
  if (shaderFlag) {
    if (layout == D3D11_LAYOUT_VERTEX3D) {
      if (Graphics_D3D11_Shader_Normal3DDraw_Setup() == 0) return -1;
    } else {
      if (SC.GeometryShader != nullptr) Graphics_D3D11_StateCache_ClearGeometryShader();
      Graphics_D3D11_StateCache_SetVertexShader(s.BaseVS[layout], 1);
    }
  }
  Graphics_D3D11_StateCache_SetIndexBuffer(s.SharedIndexBuffer, indexFormat);
  Graphics_D3D11_StateCache_ApplyDirty();
  const bool holdable = layout == D3D11_LAYOUT_VERTEX3D && shaderFlag && lists && indexBytes == 2 &&
                        int64_t(s.SharedIndexLastBytes) == bytes && s.SharedIndexLastAt == at;
  // Still held after the set-up above (any change of state sent the held draws) and right after
  // them in the vertex buffer: this draw joins them.
  if (holdable && BATCH.RepeatCount > 0 && g_DirectXAPI.PendingDraw == Graphics_D3D11_SendRepeatedDraws &&
      BATCH.RepeatVertices == count && BATCH.RepeatIndices == indexCount &&
      first == BATCH.RepeatFirstVertex + BATCH.RepeatCount * count &&
      BATCH.RepeatCount < Batch_RepeatMaxCopies(count, indexCount)) {
    ++BATCH.RepeatCount;
    return 0;
  }
  Wrap_SendPendingDraw();
  if (holdable && Batch_RepeatMaxCopies(count, indexCount) > 1) {
    BATCH.RepeatCount = 1;
    BATCH.RepeatFirstVertex = first;
    BATCH.RepeatVertices = count;
    BATCH.RepeatIndices = indexCount;
    BATCH.RepeatFirstIndex = int32_t(at / indexBytes);
    g_DirectXAPI.PendingDraw = Graphics_D3D11_SendRepeatedDraws;
    return 0;
  }
  Wrap_ID3D11DeviceContext_DrawIndexed(UINT(indexCount), UINT(at / indexBytes), first);
  ++g_GraphicsSystem.DrawSubmissions;
  return 0;
}

// ---- Draw preparation ----------------------------------------------------------------------------

void Graphics_D3D11_ApplyDrawFlags(uint32_t flags) {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  SC.DeviceStateChanged = 0;
  g_GraphicsSystem.SettingsChanged = 0;

  if ((flags & D3D11_PREP_LIGHTING) && g_GraphicsSystem.LightingDisabled == 0) {
    if (g_GraphicsSystem.LightsChanged) {
      Graphics_Light_ApplyToDevice();
    } else {
      Graphics_D3D11_StateCache_SetLighting(1);
    }
  } else if (SC.LightingEnable) {
    Graphics_D3D11_StateCache_SetLighting(0);
  }
  GRAPHICS_DRAW_MATERIAL &material = g_GraphicsSystem.Material;
  if (material.Changed) {
    material.Changed = 0;
    const D3D11_MATERIAL_PARAM m = {{material.Diffuse.r, material.Diffuse.g, material.Diffuse.b, material.Diffuse.a},
                                    {material.Ambient.r, material.Ambient.g, material.Ambient.b, material.Ambient.a},
                                    {material.Specular.r, material.Specular.g, material.Specular.b, material.Specular.a},
                                    {material.Emissive.r, material.Emissive.g, material.Emissive.b, material.Emissive.a},
                                    material.Power};
    float ambient[4];
    std::memcpy(ambient, SC.MaterialSceneAmbient, sizeof(ambient));
    Graphics_D3D11_StateCache_SetMaterial(&m, ambient);
  }
  // The material-source flags that would clear the two switches belong to the lights, which keep
  // the material as the colour source.
  Graphics_D3D11_StateCache_SetShaderSwitchA(1);
  Graphics_D3D11_StateCache_SetShaderSwitchB(1);
  Graphics_D3D11_StateCache_SetSpecularEnable((flags & D3D11_PREP_SPECULAR) && s.SpecularDisable == 0 ? 1 : 0);
  Batch_ApplyDepth(flags);
  if (s.FillMode == 2 || s.FillMode == 3) Graphics_D3D11_StateCache_SetFillMode(s.FillMode);
  Graphics_D3D11_StateCache_SetFogEnable((flags & D3D11_PREP_FOG) ? s.FogEnable : 0);
  if ((flags & D3D11_PREP_KEEP_BLEND) == 0) Batch_ApplyBlend(flags);
  if (s.DrawMode >= 0 && s.DrawMode <= 2) Graphics_D3D11_StateCache_SetDrawMode(s.DrawMode);
  Graphics_D3D11_StateCache_SetMaxAnisotropy(s.MaxAnisotropy, -1);
  Batch_ApplyCull(flags);
  GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  if (settings.TexTransformApplied == 0) {
    Graphics_D3D11_StateCache_SetTextureMatrix(settings.TexTransformUse, &settings.TexTransform.f);
    settings.TexTransformApplied = 1;
    SC.DeviceStateChanged = 1;
  }
  Batch_ApplySamplerModes(flags);
  DS.LastDrawFlags = flags;
}

uint32_t Graphics_D3D11_GraphDrawFlags(const GRAPH_HANDLE_DATA *graph, int transFlag, uint32_t extra) {
  uint32_t flags = D3D11_PREP_TEXTURED | extra | (transFlag ? D3D11_PREP_TRANSPARENT : 0);
  if (graph->Orig->Desc.Alpha) flags |= D3D11_PREP_ALPHA_CHANNEL;
  if (graph->Orig->Desc.AlphaTest) flags |= D3D11_PREP_ALPHA_TEST;
  return flags;
}

int Graphics_D3D11_Prepare3DPrimitive(uint32_t extraFlags, GRAPH_HANDLE_DATA *graph, int transFlag, int tile) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  Graphics_D3D11_FlushPending();
  DS.Untextured3D = graph == nullptr ? 1 : 0;
  if (graph == nullptr) {
    graph = Graphics_Graph_GetData(Graphics_Graph_GetWhiteTexture(), 0);
    tile = 0;
    if (graph == nullptr) return -1;
  }
  if (graph->Orig == nullptr || tile < 0 || tile >= graph->DrawTileCount) return -1;
  uint32_t flags = Graphics_D3D11_GraphDrawFlags(
      graph, transFlag, (extraFlags & ~D3D11_PREP_OPAQUE_VERTICES) | D3D11_PREP_SCENE_3D | D3D11_PREP_CULL);
  // The white texture's alpha is 1: opaque vertices under it would be blended and tested for nothing
  // (a software rasteriser reads and blends every covered pixel for it).
  if (DS.Untextured3D && (extraFlags & D3D11_PREP_OPAQUE_VERTICES)) flags &= ~(D3D11_PREP_ALPHA_CHANNEL | D3D11_PREP_ALPHA_TEST);
  return Graphics_D3D11_DrawPrelude(graph->DrawTiles[tile].Tile, flags);
}

int Graphics_D3D11_PF_DrawVertices2D(const SCREEN_VERTEX_2D *vertices, int count, int primitiveType,
                                     GRAPH_HANDLE_DATA *graph, int transFlag, int use3D, int, int, int tile) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  if (vertices == nullptr || count <= 0 || primitiveType < PRIMITIVE_POINTLIST || primitiveType > PRIMITIVE_TRIANGLESTRIP) {
    return -1;
  }
  Graphics_D3D11_FlushPending();
  uint32_t flags = (use3D ? D3D11_PREP_VERTICES_2D | D3D11_PREP_SCENE_3D : D3D11_PREP_VERTICES_2D) |
                   (transFlag ? D3D11_PREP_TRANSPARENT : 0);
  const ORIG_TEXTURE_TILE *texture = nullptr;
  if (graph != nullptr && graph->Orig != nullptr) {
    if (tile < 0 || tile >= graph->DrawTileCount) return -1;
    flags = Graphics_D3D11_GraphDrawFlags(graph, transFlag, flags);
    texture = graph->DrawTiles[tile].Tile;
  }
  if (Graphics_D3D11_DrawPrelude(texture, flags) < 0) return -1;
  // The caller's array holds blue, green, red, alpha; the 9_x layouts take red first.
  static const D3D11_VERTEX_COLORS colors = {1, {int32_t(offsetof(SCREEN_VERTEX_2D, Color)), 0}};
  const int result = Graphics_D3D11_SharedBuffers_Draw(D3D11_LAYOUT_SCREEN_2D, D3D11_PRIMITIVE_TOPOLOGY(primitiveType),
                                                       vertices, count, 1, &colors);
  return result < 0 ? -1 : 0;
}

// ---- Setters of the draw-setting record ----------------------------------------------------------

int Graphics_D3D11_Draw_BindTexture(ID3D11ShaderResourceView *view, ID3D11Texture2D *texture) {
  const int go = Graphics_D3D11_StateCache_Begin(DS.TextureView == view, true);
  if (go <= 0) return go;
  if ((DS.TextureView == nullptr) != (view == nullptr)) DS.ShaderSetupNeeded = 1;
  DS.TextureView = view;
  DS.TextureObject = texture;
  DS.TextureChanged = 1;
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_Draw_BindBlendTexture(ID3D11ShaderResourceView *view, ID3D11Texture2D *texture, int width,
                                         int height) {
  const int go = Graphics_D3D11_StateCache_Begin(DS.BlendTextureView == view, true);
  if (go <= 0) return go;
  if ((DS.BlendTextureView == nullptr) != (view == nullptr)) DS.ShaderSetupNeeded = 1;
  DS.BlendTextureView = view;
  DS.BlendTextureObject = texture;
  if (view != nullptr && width > 0 && height > 0) {
    DS.BlendTextureSize[0] = width;
    DS.BlendTextureSize[1] = height;
    DS.BlendTextureScale[0] = 1.0f / float(width);
    DS.BlendTextureScale[1] = 1.0f / float(height);
  }
  DS.TextureChanged = 1;
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_Draw_SetBlend(int mode, const int32_t custom[7], int textureAlphaTest, int textureAlphaBlend) {
  static const int32_t none[7] = {};
  if (custom == nullptr) custom = none;
  const bool unchanged = DS.SettingsBlendMode == mode && std::memcmp(DS.SettingsBlendCustom, custom, sizeof(DS.SettingsBlendCustom)) == 0 &&
                         DS.TextureAlphaTest == textureAlphaTest && DS.TextureAlphaBlend == textureAlphaBlend;
  const int go = Graphics_D3D11_StateCache_Begin(unchanged, false);
  if (go <= 0) return go;
  DS.SettingsBlendMode = mode;
  std::memcpy(DS.SettingsBlendCustom, custom, sizeof(DS.SettingsBlendCustom));
  DS.TextureAlphaTest = textureAlphaTest;
  DS.TextureAlphaBlend = textureAlphaBlend;
  DS.ShaderSetupNeeded = 1;
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_Draw_SetAlphaTest(int mode, int reference) {
  const int go = Graphics_D3D11_StateCache_Begin(DS.SettingsAlphaTestMode == mode && DS.SettingsAlphaTestRef == reference, false);
  if (go <= 0) return go;
  DS.SettingsAlphaTestMode = mode;
  DS.SettingsAlphaTestRef = reference;
  DS.ShaderSetupNeeded = 1;
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_Draw_SetBlendGraphType(int type, const int32_t *params) {
  static const int32_t none[2] = {};
  if (params == nullptr) params = none;
  bool unchanged = DS.BlendGraphType == type;
  if (type == 0) unchanged = unchanged && DS.BlendGraphParam[0] == params[0];
  if (type == 1) unchanged = unchanged && DS.BlendGraphParam[0] == params[0] && DS.BlendGraphParam[1] == params[1];
  const int go = Graphics_D3D11_StateCache_Begin(unchanged, true);
  if (go <= 0) return go;
  if (type == 0) DS.BlendGraphParam[0] = params[0];
  if (type == 1) {
    DS.BlendGraphParam[0] = params[0];
    DS.BlendGraphParam[1] = params[1];
  }
  DS.BlendGraphType = type;
  DS.ShaderSetupNeeded = 1;
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_Draw_SetPixelSwitchA(int value) {
  const int go = Graphics_D3D11_StateCache_Begin(DS.PixelSwitchA == value, false);
  if (go <= 0) return go;
  DS.PixelSwitchA = value;
  DS.ShaderSetupNeeded = 1;
  SC.DeviceStateChanged = 1;
  return 0;
}

// Switches B, C and D live in the pixel constants; a change asks for the shader set-up again.
static int Draw_SetPixelConstantSwitch(int32_t *field, int value, int offset, const void *constant, int bytes) {
  const int go = Graphics_D3D11_StateCache_Begin(*field == value, false);
  if (go <= 0) return go;
  *field = value;
  Draw_WritePixelSwitch(offset, constant, bytes);
  DS.ShaderSetupNeeded = 1;
  return 0;
}

int Graphics_D3D11_Draw_SetPixelSwitchB(int value) {
  const float on = value ? 1.0f : 0.0f;
  const float three[3] = {on, on, on};
  return Draw_SetPixelConstantSwitch(&DS.PixelSwitchB, value, D3D11_CB_PIXEL_SWITCH_B, three, int(sizeof(three)));
}

int Graphics_D3D11_Draw_SetPixelSwitchC(int value) {
  const float on = value ? 1.0f : 0.0f;
  return Draw_SetPixelConstantSwitch(&DS.PixelSwitchC, value, D3D11_CB_PIXEL_SWITCH_C, &on, int(sizeof(on)));
}

int Graphics_D3D11_Draw_SetPixelSwitchD(int value) {
  const int32_t on = value ? 1 : 0;
  return Draw_SetPixelConstantSwitch(&DS.PixelSwitchD, value, D3D11_CB_PIXEL_SWITCH_D, &on, int(sizeof(on)));
}

void Graphics_D3D11_Draw_Setup(void) {
  DS = GRAPHICS_D3D11_DRAWSTATE{};
  DS.SettingsAlphaTestMode = -1;
  DS.BlendGraphParam[0] = -1;
  DS.ShaderSetupNeeded = 1;
  DS.TextureChanged = 1;
  SC.DeviceStateChanged = 1;
  BATCH.TextureKind = D3D11_TEXKIND_ONE;
  BATCH.DrawColor = 0xFFFFFFFF;
  BATCH.VertexCount = 0;
  BATCH.BatchKind = D3D11_BATCH_2D;
  BATCH.BatchTopology = 0;
  BATCH.DrawNothing = 0;
  if (g_GraphicsD3D11.BatchBuffer != nullptr && BATCH.MappedBase == nullptr) Batch_Map();
}

void Graphics_D3D11_Draw_Restore(void) {
  if (DS.TextureView != nullptr) DS.ShaderSetupNeeded = 1;
  DS.TextureView = nullptr;
  DS.TextureObject = nullptr;
  DS.BlendTextureView = nullptr;
  DS.BlendTextureObject = nullptr;
  DS.TextureChanged = 1;
  DS.TextureAlphaBlend = 0;
  DS.TextureAlphaTest = 0;
  BATCH.VertexCount = 0;
}

// ---- Colours -------------------------------------------------------------------------------------

uint32_t Graphics_D3D11_PrimitiveColor(uint32_t colorCode) {
  int red = 0, green = 0, blue = 0;
  SplitColorCode(colorCode, &red, &green, &blue);
  const uint32_t c = BATCH.DrawColor;
  // The draw colour holds red in bits 16-23 with the BGRA layouts and in bits 0-7 otherwise.
  const int redShift = g_GraphicsSystem.Caps.VertexColorBGRA ? 16 : 0;
  const int blueShift = 16 - redShift;
  const uint32_t r = ((c >> redShift) & 0xFF) * uint32_t(red & 0xFF) / 255;
  const uint32_t g = ((c >> 8) & 0xFF) * uint32_t(green & 0xFF) / 255;
  const uint32_t b = ((c >> blueShift) & 0xFF) * uint32_t(blue & 0xFF) / 255;
  return (c & 0xFF000000u) | r << redShift | g << 8 | b << blueShift;
}

void Graphics_D3D11_SwapRedBlue(void *first, int count, int stride) {
  uint8_t *p = static_cast<uint8_t *>(first);
  for (int i = 0; i < count; ++i, p += stride) {
    const uint8_t t = p[0];
    p[0] = p[2];
    p[2] = t;
  }
}
