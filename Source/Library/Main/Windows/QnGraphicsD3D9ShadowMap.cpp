// Direct3D 9 shadow maps: the one-level render-target texture and depth surface behind a ShadowMap
// handle, and the shader constants the receivers read (the per-slot parameters in pixel registers
// c18-c21, the light matrices in vertex registers c44-c55).
// The image filters reach a map's texture and surface through the query installed here (the blur at the
// end of its drawing).
// Calls: the wrapper layer, the state cache, the shader constants, QnGraphicsShadowMap (records),
// QnGraphFilter (the query), QnLog.
// State: the handles' back-end parts; main thread (creation may run on a load worker through the wrappers).

#include "QnGraphicsD3D9.h"

#include "QnGraphFilter.h"
#include "QnGraphics.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsShadowMap.h"
#include "QnGraphicsWin.h"
#include "QnLog.h"

// Texture-format slots of the one-channel render targets, and the depth-format slots.
static constexpr int D3D9_SHADOWMAP_FORMAT16 = 42;
static constexpr int D3D9_SHADOWMAP_FORMAT16_FLOAT = 43;
static constexpr int D3D9_SHADOWMAP_FORMAT32 = 44;
static constexpr int D3D9_SHADOWMAP_DEPTH16 = 0;
static constexpr int D3D9_SHADOWMAP_DEPTH32 = 2;
static constexpr int D3D9_SHADOWMAP_PARAM_REGISTER = 18;
static constexpr int D3D9_SHADOWMAP_PARAM_REGISTERS = 4;
static constexpr int D3D9_SHADOWMAP_MATRIX_REGISTER = 44;
// Per slot: depth adjustment, gradation, and whether lights 0-2 are shadowed by it.
static constexpr int D3D9_SHADOWMAP_PARAM_FLOATS = 5;

SHADOWMAP_D3D9 *Graphics_D3D9_ShadowMapObjects(SHADOWMAP_HANDLE_DATA *record) {
  static_assert(sizeof(SHADOWMAP_D3D9) <= SHADOWMAP_BACKEND_BYTES);
  return reinterpret_cast<SHADOWMAP_D3D9 *>(record->BackEnd);
}

// The image filters' view of a map: its texture, drawn into through its level-0 surface.
static int ShadowMap9_FilterQuery(int handle, FILTER_SHADOWMAP_INFO *out) {
  if (g_GraphicsPlatform.GraphicsAPI != GRAPHICS_API_D3D9 || g_DirectX9API.Device == nullptr) return -1;
  SHADOWMAP_HANDLE_DATA *record = Graphics_ShadowMap_GetData(handle, 0);
  if (record == nullptr || record->Width <= 0) return -1;
  const SHADOWMAP_D3D9 *o = Graphics_D3D9_ShadowMapObjects(record);
  if (o->texture == nullptr || o->surface == nullptr) return -1;
  *out = FILTER_SHADOWMAP_INFO{record->Width, record->Height, 1, o->texture, nullptr, o->surface};
  return 0;
}

int Graphics_D3D9_PF_ShadowMap_Create(SHADOWMAP_HANDLE_DATA *record, int async) {
  const GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (g_DirectX9API.Device == nullptr || record == nullptr || record->Width <= 0 || record->Height <= 0) return -1;
  // Installed with every map (a pointer store): the other back end or a test may have put its own.
  Filter_SetShadowMapQuery(ShadowMap9_FilterQuery);
  SHADOWMAP_D3D9 *o = Graphics_D3D9_ShadowMapObjects(record);
  const bool bits16 = record->BitDepth == 16;
  const int formatIndex = bits16 ? (record->FloatFormat ? D3D9_SHADOWMAP_FORMAT16_FLOAT : D3D9_SHADOWMAP_FORMAT16)
                                 : D3D9_SHADOWMAP_FORMAT32;
  const int depthIndex = bits16 ? D3D9_SHADOWMAP_DEPTH16 : D3D9_SHADOWMAP_DEPTH32;
  record->BackEndFormat = formatIndex;
  record->BackEndDepthFormat = depthIndex;
  const D3DFORMAT format = s.TextureFormat[formatIndex];
  if (format == D3DFMT_UNKNOWN) {
    Log_AddUtf16(u"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    return -1;
  }
  const UINT width = UINT(record->Width), height = UINT(record->Height);
  if (o->depth == nullptr &&
      Wrap_IDirect3DDevice9_CreateDepthStencilSurface_Async(width, height, s.DepthFormat[depthIndex], D3DMULTISAMPLE_NONE, 0,
                                                            FALSE, &o->depth, async) != D3D_OK) {
    o->depth = nullptr;
    Log_AddUtf16(u"シャドウマップ用深度サーフェスの作成に失敗しました\n");
    return -1;
  }
  if (o->texture != nullptr) return 0;
  if (Wrap_IDirect3DDevice9_CreateTexture_Async(width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &o->texture,
                                                async) != D3D_OK) {
    o->texture = nullptr;
    Log_AddUtf16(u"シャドウマップ用テクスチャの作成に失敗しました\n");
    return -1;
  }
  if (Wrap_IDirect3DTexture9_GetSurfaceLevel_Async(o->texture, 0, &o->surface, async) != D3D_OK) {
    o->surface = nullptr;
    Log_AddUtf16(u"シャドウマップ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
    return -1;
  }
  return 0;
}

// The cache forgets the objects before they go, so that it never binds a released one.
int Graphics_D3D9_PF_ShadowMap_Release(SHADOWMAP_HANDLE_DATA *record) {
  if (record == nullptr) return 0;
  SHADOWMAP_D3D9 *o = Graphics_D3D9_ShadowMapObjects(record);
  GRAPHICS_D3D9_STATECACHE &c = g_GraphicsD3D9StateCache;
  if (o->surface != nullptr && g_DirectX9API.Device != nullptr) {
    for (int slot = 0; slot < D3D9_RENDER_TARGET_MAX; ++slot) {
      if (c.renderTargets[slot] != o->surface) continue;
      Graphics_D3D9_StateCache_SetRenderTarget(slot == 0 ? Graphics_D3D9_ScreenSurface() : nullptr, slot);
    }
  }
  if (o->texture != nullptr && c.texture == o->texture) c.texture = nullptr;
  for (int stage = 0; stage < D3D9_STAGE_COUNT && o->texture != nullptr && g_DirectX9API.Device != nullptr; ++stage) {
    if (c.blend.stages[stage].texture != uint64_t(uintptr_t(o->texture))) continue;
    Wrap_IDirect3DDevice9_SetTexture(DWORD(stage), nullptr);
    c.blend.stages[stage].texture = 0;
  }
  Wrap_ReleaseD3D9(o->depth);
  Wrap_ReleaseD3D9(o->surface);
  Wrap_ReleaseD3D9(o->texture);
  return 0;
}

// The ShadowMap record of a slot of the front end, or null for an empty slot.
static SHADOWMAP_HANDLE_DATA *ShadowMap9_Slot(int slot) {
  const int handle = g_GraphicsSystem.DrawSettings.ShadowMapSlots[slot];
  return handle > 0 ? Graphics_ShadowMap_GetData(handle, 0) : nullptr;
}

void Graphics_D3D9_PF_ShadowMap_UploadParams(void) {
  float values[4 * D3D9_SHADOWMAP_PARAM_REGISTERS] = {};
  for (int slot = 0; slot < GRAPHICS_SHADOWMAP_SLOTS; ++slot) {
    float *entry = values + slot * D3D9_SHADOWMAP_PARAM_FLOATS;
    const SHADOWMAP_HANDLE_DATA *map = ShadowMap9_Slot(slot);
    entry[0] = map != nullptr ? map->DepthParams[0] : 1.0f;
    entry[1] = map != nullptr ? map->DepthParams[1] : 0.0f;
    // No light keeps out of a slot (lights carry no per-slot choice), so each light in use is shadowed.
    entry[2] = entry[3] = entry[4] = 1.0f;
  }
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_PS_FLOAT, 0, D3D9_SHADOWMAP_PARAM_REGISTER, values,
                                     D3D9_SHADOWMAP_PARAM_REGISTERS, 1);
}

void Graphics_D3D9_PF_ShadowMap_UploadMatrices(void) {
  for (int slot = 0; slot < GRAPHICS_SHADOWMAP_SLOTS; ++slot) {
    const SHADOWMAP_HANDLE_DATA *map = ShadowMap9_Slot(slot);
    // An empty slot puts every receiver at w = -1: outside the map.
    float rows[4][4] = {{0, 0, 0, -1}, {0, 0, 0, -1}, {0, 0, 0, -1}, {0, 0, 0, -1}};
    if (map != nullptr) {
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) rows[r][c] = map->LightViewProjection.m[c][r];
      }
    }
    Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_VS_FLOAT, 0,
                                       D3D9_SHADOWMAP_MATRIX_REGISTER + 4 * slot, rows, 4, 1);
  }
}

int Graphics_D3D9_PF_ShadowMap_SetUse(void) {
  Graphics_D3D9_Shader_RefreshVariantIndex();
  g_GraphicsD3D9StateCache.blendChanged = 1;
  g_GraphicsD3D9StateCache.changed = 1;
  return 0;
}

// The start and end of drawing into a map: the receivers' matrices follow the map's new light
// matrix, and the shaders' choice follows whether a map is being drawn.
int Graphics_D3D9_PF_ShadowMap_SetDrawState(SHADOWMAP_HANDLE_DATA *) {
  Graphics_D3D9_PF_ShadowMap_UploadMatrices();
  return Graphics_D3D9_PF_ShadowMap_SetUse();
}
