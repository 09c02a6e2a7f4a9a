// Direct3D 11 draw-state entry points of the dispatch layer: the packed draw colour, the added colour,
// the draw area (viewport and the pixel-to-clip matrix of the pre-transformed vertices), the device
// projection composed from the front end's matrices, the blend Graph, fog, texture addressing and
// matrices, the draw target and its depth buffer (the front screen starts the window's repaint
// timer), the further render-target slots, the shadow maps' textures and constants, the front end's
// transforms and draw target sent again to a re-created device, and the shader model level.
// Calls: the state cache, the vertex batch and draw-setting record, the Graph textures, the mask
// screen's objects, the front end's draw settings, Graph and ShadowMap records and lights, the flip's
// repaint timer.
// State: none of its own (a shadow map's objects live in its record).

#include "QnGraphicsD3D11.h"

#include "QnGraphFilter.h"
#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsShadowMap.h"
#include "QnGraphicsWin.h"
#include "QnLog.h"
#include "QnMask.h"

#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

// Texture-format indices of shadow maps: 16-bit (its float form) and 32-bit, with their depth formats.
static constexpr int D3D11_SHADOWMAP_FORMAT16 = 42;
static constexpr int D3D11_SHADOWMAP_FORMAT16_FLOAT = 43;
static constexpr int D3D11_SHADOWMAP_FORMAT32 = 44;
static constexpr int D3D11_SHADOWMAP_DEPTH16 = 0;
static constexpr int D3D11_SHADOWMAP_DEPTH32 = 2;
static constexpr int D3D11_SHADOW_BUFFER_SLOT_BYTES = 64;
static constexpr int D3D11_SHADOW_PARAM_SLOT_BYTES = 32;

// ---- Internal functions --------------------------------------------------------------------------

#define SC g_GraphicsD3D11StateCache
#define DS g_GraphicsD3D11DrawState

static GRAPHICS_DRAW_SETTINGS &DrawState_Settings(void) { return g_GraphicsSystem.DrawSettings; }

// The objects a Graph target draws into: a surface and mip level of its first tile.
static int DrawState_GraphTarget(GRAPH_HANDLE_DATA *graph, int surface, int mip, ID3D11Texture2D **texture,
                                 ID3D11RenderTargetView **view, ORIG_TEXTURE_TILE_D3D11 **objects) {
  if (graph == nullptr || graph->Orig == nullptr || !graph->Orig->Desc.Drawable || graph->DrawTileCount < 1) return -1;
  ORIG_TEXTURE_TILE_D3D11 *t = Graphics_D3D11_TileObjects(graph->DrawTiles[0].Tile);
  if (t == nullptr || t->TargetViews == nullptr) return -1;
  const int mips = Graphics_D3D11_OrigMips(graph->Orig);
  const int faces = Graphics_D3D11_OrigFaces(graph->Orig);
  if (surface < 0 || surface >= faces || mip < 0 || mip >= mips) return -1;
  *texture = t->MultiSampleTexture != nullptr ? t->MultiSampleTexture : t->Texture;
  *view = t->TargetViews[mips * surface + mip];
  if (objects != nullptr) *objects = t;
  return *view != nullptr ? 0 : -1;
}

// A Graph's depth texture and its view of a mip level; false when it has none.
static bool DrawState_GraphDepth(GRAPH_HANDLE_DATA *graph, int mip, ID3D11Texture2D **texture,
                                 ID3D11DepthStencilView **view) {
  if (graph == nullptr || graph->Orig == nullptr || graph->DrawTileCount < 1) return false;
  const ORIG_TEXTURE_TILE_D3D11 *t = Graphics_D3D11_TileObjects(graph->DrawTiles[0].Tile);
  if (t == nullptr || t->DepthTexture == nullptr || t->DepthViews == nullptr) return false;
  if (mip < 0 || mip >= Graphics_D3D11_OrigMips(graph->Orig)) mip = 0;
  *texture = t->DepthTexture;
  *view = t->DepthViews[mip];
  return true;
}

// Whether a Graph has the size of a Graph target drawn at a mip level.
static bool DrawState_SameSize(const GRAPH_HANDLE_DATA *graph, const GRAPH_HANDLE_DATA *target, int mip) {
  int width = 0, height = 0;
  Graphics_Texture_MipLevelSize(target->Width, target->Height, mip, &width, &height);
  return graph->Width == width && graph->Height == height;
}

// The depth buffer of a Graph target p (or of a screen, p null): the front end's depth-buffer Graph
// q when it has the target's size, else p's own at the target's mip level, else the main one when
// the sizes agree, else none. The device takes a depth buffer of its target's size only: a larger
// one is refused with the whole binding, which would leave the device apart from the cache.
static void DrawState_ApplyDepth(GRAPH_HANDLE_DATA *graph, int mip) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  const GRAPHICS_DRAW_SETTINGS &settings = DrawState_Settings();
  GRAPH_HANDLE_DATA *depthGraph = Graphics_Graph_GetData(settings.DepthBufferGraph, 0);
  ID3D11Texture2D *texture = nullptr;
  ID3D11DepthStencilView *view = nullptr;
  if (graph == nullptr) {
    if (depthGraph != nullptr && depthGraph->Width == settings.TargetWidth && depthGraph->Height == settings.TargetHeight) {
      DrawState_GraphDepth(depthGraph, 0, &texture, &view);
    } else {
      texture = s.DepthBuffer, view = s.DepthView;
    }
  } else if (depthGraph != nullptr && DrawState_SameSize(depthGraph, graph, mip)) {
    DrawState_GraphDepth(depthGraph, 0, &texture, &view);
  } else if (!DrawState_GraphDepth(graph, mip, &texture, &view) && graph->Width == s.DepthWidth &&
             graph->Height == s.DepthHeight) {
    texture = s.DepthBuffer, view = s.DepthView;
  }
  Graphics_D3D11_StateCache_SetDepthStencilTarget(texture, view);
}

// A multisampled Graph target is resolved into its texture before drawing leaves it.
static void DrawState_ResolveTarget(GRAPH_HANDLE_DATA *graph, int surface, int mip) {
  if (graph == nullptr || graph->Orig == nullptr || graph->DrawTileCount < 1) return;
  ORIG_TEXTURE_TILE_D3D11 *t = Graphics_D3D11_TileObjects(graph->DrawTiles[0].Tile);
  if (t == nullptr || t->MultiSampleTexture == nullptr || t->Texture == nullptr) return;
  const int mips = Graphics_D3D11_OrigMips(graph->Orig);
  const UINT subresource = UINT(mips * (surface > 0 ? surface : 0) + (mip > 0 ? mip : 0));
  const DXGI_FORMAT format = Graphics_D3D11_OrigFormat(graph->Orig);
  Wrap_ID3D11DeviceContext_ResolveSubresource(t->Texture, subresource, t->MultiSampleTexture, subresource, format);
}

// ---- Colour and draw area ------------------------------------------------------------------------

int Graphics_D3D11_PF_RefreshDrawColor(void) {
  const GRAPHICS_DRAW_SETTINGS &s = DrawState_Settings();
  g_GraphicsD3D11Batch.DrawColor = Graphics_D3D11_PackDrawColor(s.DrawBright.r, s.DrawBright.g, s.DrawBright.b, s.BlendMode,
                                                              s.BlendParam, s.AlphaChannelBlend);
  return 0;
}

int Graphics_D3D11_PF_SetAddedColor(int red, int green, int blue) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  Graphics_D3D11_FlushPending();
  const float colour[4] = {float(red) / 255.0f, float(green) / 255.0f, float(blue) / 255.0f, 0.0f};
  Graphics_D3D11_ConstBuffer_Write(D3D11_CB_PIXEL, D3D11_CB_PIXEL_ADDED_COLOR, colour, int(sizeof(colour)));
  return 0;
}

int Graphics_D3D11_PF_SetDrawArea(int left, int top, int right, int bottom) {
  if (g_DirectXAPI.Context == nullptr || right == left || bottom == top) return -1;
  Graphics_D3D11_StateCache_SetViewportRect(float(left), float(top), float(right), float(bottom));
  Graphics_D3D11_PF_SetProjectionMatrix(nullptr);
  GRAPHICS_DRAW_SETTINGS &s = DrawState_Settings();
  s.AppliedProjection = 1;
  // The draw area's pixel-to-clip matrix is the inverse of its viewport matrix.
  Graphics_D3D11_StateCache_SetDrawAreaMatrix(&s.ViewportInverse.f);
  return 0;
}

int Graphics_D3D11_PF_SetProjectionMatrix(const MAT4F *) {
  // Composed from the stored matrices whatever the caller passes: the 2D projection while the 2D
  // state is applied, else projection times viewport transform; then into the draw area.
  const GRAPHICS_DRAW_SETTINGS &s = DrawState_Settings();
  const MAT4F base = s.Applied2D ? s.Projection2D.f : Mat4F_Product(s.Projection.f, s.ViewportTransform.f);
  const MAT4F device = Mat4F_Product(base, s.ViewportInverse.f);
  Graphics_D3D11_ConstBuffer_WriteColumns(D3D11_CB_TRANSFORM, D3D11_CB_TRANSFORM_PROJECTION, device, 4);
  return 0;
}

int Graphics_D3D11_PF_SetDrawMode(int mode) { return Graphics_D3D11_StateCache_SetDrawMode(mode); }

// ---- Blend Graph ---------------------------------------------------------------------------------

int Graphics_D3D11_PF_SetBlendGraph(GRAPH_HANDLE_DATA *graph, int type, const int32_t *params) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  const ORIG_TEXTURE_TILE_D3D11 *t = nullptr;
  if (graph != nullptr && graph->Orig != nullptr && graph->DrawTileCount > 0) t = Graphics_D3D11_TileObjects(graph->DrawTiles[0].Tile);
  if (t != nullptr && t->View != nullptr) {
    const ORIG_TEXTURE_TILE *tile = graph->DrawTiles[0].Tile;
    Graphics_D3D11_Draw_BindBlendTexture(t->View, t->Texture, tile->TextureWidth, tile->TextureHeight);
    Graphics_D3D11_Draw_SetBlendGraphType(type, params);
    return 0;
  }
  DrawState_Settings().BlendGraph = -1;
  if (DS.BlendTextureView == nullptr && SC.ForceApply == 0) return 0;
  Graphics_D3D11_FlushPending();
  DS.BlendTextureView = nullptr;
  DS.BlendTextureObject = nullptr;
  DS.ShaderSetupNeeded = 1;
  DS.TextureChanged = 1;
  SC.DeviceStateChanged = 1;
  return 0;
}

// ---- Fog -----------------------------------------------------------------------------------------

int Graphics_D3D11_PF_ApplyFogEnable(void) {
  const int on = DrawState_Settings().FogEnable;
  if (g_DirectXAPI.Context != nullptr && on != SC.FogEnable) Graphics_D3D11_StateCache_SetFogEnable(on);
  return 0;
}

int Graphics_D3D11_PF_SetFogEnable(int on) {
  if (g_DirectXAPI.Context == nullptr) return 0;
  Graphics_D3D11_StateCache_SetFogEnable(on);
  return 0;
}

int Graphics_D3D11_PF_SetFogMode(int mode) {
  if (g_DirectXAPI.Context == nullptr || (SC.FogMode == mode && SC.ForceApply == 0)) return 0;
  Graphics_D3D11_FlushPending();
  SC.FogMode = mode;
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_PF_SetFogColor(uint32_t colour) {
  Graphics_D3D11_StateCache_SetFogColor(int(colour));
  return 0;
}

int Graphics_D3D11_PF_SetFogStartEnd(float start, float end) {
  Graphics_D3D11_StateCache_SetFogStartEnd(start, end);
  return 0;
}

// ---- Texture addressing and matrices -------------------------------------------------------------

int Graphics_D3D11_PF_SetTextureAddress(int modeU, int modeV, int stage) {
  Graphics_D3D11_StateCache_SetSamplerAddressU(modeU, stage);
  Graphics_D3D11_StateCache_SetSamplerAddressV(modeV, stage);
  return 0;
}

int Graphics_D3D11_PF_SetTexCoordTransform(int useFlag, const MAT4F *matrix, int) {
  Graphics_D3D11_StateCache_SetTextureMatrix(useFlag, matrix);
  return 0;
}

int Graphics_D3D11_PF_SetWorldMatrix(const MAT4F *matrix) {
  Graphics_D3D11_StateCache_SetWorldMatrix(matrix);
  return 0;
}

int Graphics_D3D11_PF_SetViewMatrix(const MAT4F *matrix) {
  Graphics_D3D11_StateCache_SetViewMatrix(matrix);
  return 0;
}

// ---- Draw target ---------------------------------------------------------------------------------

int Graphics_D3D11_SetDrawTargetViews(SHADOWMAP_HANDLE_DATA *shadowMap, GRAPH_HANDLE_DATA *graph,
                                      GRAPH_HANDLE_DATA *prevGraph, int prevSurface, int prevMipLevel,
                                      ID3D11DepthStencilView *depthView) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  Graphics_D3D11_FlushPending();
  // The previous target may be sampled next: no view of it stays bound.
  Graphics_D3D11_Draw_BindTexture(nullptr, nullptr);
  ID3D11ShaderResourceView *none[D3D11_PS_RESOURCE_SLOTS] = {};
  int bound = 0;
  for (int slot = 0; slot < D3D11_PS_RESOURCE_SLOTS; ++slot) {
    if (SC.PSResources[slot] != nullptr) bound = slot + 1;
  }
  if (bound > 0) Graphics_D3D11_StateCache_SetPSResources(0, bound, none);
  DrawState_ResolveTarget(prevGraph, prevSurface, prevMipLevel);
  D3D11_TARGET_OBJECTS target;
  Graphics_D3D11_DrawTargetObjects(shadowMap, graph, 1, &target);
  if (target.Texture != nullptr) {
    Graphics_D3D11_StateCache_SetRenderTarget(target.Texture, target.View, 0);
  } else {
    Graphics_D3D11_BindScreenTarget();
  }
  Graphics_D3D11_PF_ApplyDepthBuffer(depthView);
  return 0;
}

// What is drawn into the front screen is shown by the window's repaint every 32 ms.
int Graphics_D3D11_PF_SetDrawTargetPost(int target) {
  if (target != GRAPHICS_SCREEN_FRONT) return 0;
  void *window = GetMainWindowHwnd();
  if (window != nullptr) Graphics_Screen_StartRepaintTimer(window);
  return 0;
}

int Graphics_D3D11_DrawTargetObjects(SHADOWMAP_HANDLE_DATA *shadowMap, GRAPH_HANDLE_DATA *graph, int maskFirst,
                                     D3D11_TARGET_OBJECTS *out) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  *out = D3D11_TARGET_OBJECTS{};
  const GRAPHICS_DRAW_SETTINGS &settings = DrawState_Settings();
  if (maskFirst && MaskScreen_IsInUse() && s.MaskScreenTexture != nullptr) {
    *out = D3D11_TARGET_OBJECTS{s.MaskScreenTexture, s.MaskScreenTargetView, s.MaskScreenView};
    return 0;
  }
  if (shadowMap != nullptr) {
    const SHADOWMAP_D3D11 *objects = Graphics_D3D11_ShadowMapObjects(shadowMap);
    if (objects->Texture != nullptr) *out = D3D11_TARGET_OBJECTS{objects->Texture, objects->TargetView, objects->View};
    return 0;
  }
  ORIG_TEXTURE_TILE_D3D11 *objects = nullptr;
  if (DrawState_GraphTarget(graph, settings.TargetSurface[0], settings.TargetMipLevel[0], &out->Texture, &out->View,
                            &objects) == 0) {
    out->ShaderView = objects->MultiSampleTexture == nullptr ? objects->View : nullptr;
    return 0;
  }
  *out = D3D11_TARGET_OBJECTS{};
  if (s.SubBackBuffer != nullptr) {
    *out = D3D11_TARGET_OBJECTS{s.SubBackBufferMS != nullptr ? s.SubBackBufferMS : s.SubBackBuffer, s.SubBackBufferRTV,
                                s.SubBackBufferMS == nullptr ? s.SubBackBufferSRV : nullptr};
  } else {
    D3D11_OUTPUT_WINDOW &w = s.OutputWindows[s.MainOutputWindow];
    *out = D3D11_TARGET_OBJECTS{w.BackBuffer, w.BackBufferRTV, w.BackBufferSRV};
  }
  return 0;
}

// The front end's current draw target: a ShadowMap record while one is drawn, else a Graph record
// (null for the screens).
static void DrawState_CurrentTarget(SHADOWMAP_HANDLE_DATA **shadowMap, GRAPH_HANDLE_DATA **graph) {
  const GRAPHICS_DRAW_SETTINGS &s = DrawState_Settings();
  *shadowMap = nullptr;
  *graph = nullptr;
  if (g_GraphicsSystem.Initialized == 0) return;
  if (s.DrawingShadowMap) {
    *shadowMap = Graphics_ShadowMap_GetData(s.DrawTargets[0], 0);
    if (*shadowMap != nullptr) return;
  }
  *graph = Graphics_Graph_GetData(Graphics_D3D11_GetDrawTarget(0), 0);
}

int Graphics_D3D11_PF_ApplyDepthBuffer(ID3D11DepthStencilView *view) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  SHADOWMAP_HANDLE_DATA *shadowMap = nullptr;
  GRAPH_HANDLE_DATA *graph = nullptr;
  DrawState_CurrentTarget(&shadowMap, &graph);
  if (shadowMap != nullptr) {
    const SHADOWMAP_D3D11 *objects = Graphics_D3D11_ShadowMapObjects(shadowMap);
    return Graphics_D3D11_StateCache_SetDepthStencilTarget(objects->DepthTexture, objects->DepthView) < 0 ? -1 : 0;
  }
  if (view != nullptr) {
    // The view's own texture: the cache keeps its description beside the view. The caller owns
    // both, so the references taken here are given back at once.
    ID3D11Resource *resource = nullptr;
    ID3D11Texture2D *texture = nullptr;
    view->GetResource(&resource);
    if (resource != nullptr) {
      resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&texture));
      resource->Release();
    }
    if (texture != nullptr) texture->Release();
    return Graphics_D3D11_StateCache_SetDepthStencilTarget(texture, view) < 0 ? -1 : 0;
  }
  DrawState_ApplyDepth(graph, DrawState_Settings().TargetMipLevel[0]);
  return 0;
}

int Graphics_D3D11_PF_SetRenderTargetSlot(int slot, int handle, int surface, int mipLevel) {
  if (g_DirectXAPI.Context == nullptr || slot < 0 || slot >= D3D11_RENDER_TARGET_MAX) return -1;
  GRAPHICS_DRAW_SETTINGS &s = DrawState_Settings();
  GRAPH_HANDLE_DATA *graph = handle != -1 ? Graphics_Graph_GetData(handle, 0) : nullptr;
  ID3D11Texture2D *texture = nullptr;
  ID3D11RenderTargetView *view = nullptr;
  // A Graph that cannot be drawn into is refused before anything changes.
  if (graph != nullptr && DrawState_GraphTarget(graph, surface, mipLevel, &texture, &view, nullptr) != 0) return -1;
  Graphics_D3D11_FlushPending();
  Graphics_D3D11_Draw_BindTexture(nullptr, nullptr);
  GRAPH_HANDLE_DATA *previous = Graphics_Graph_GetData(s.DrawTargets[slot], 0);
  DrawState_ResolveTarget(previous, s.TargetSurface[slot], s.TargetMipLevel[slot]);
  if (graph != nullptr) {
    Graphics_D3D11_StateCache_SetRenderTarget(texture, view, slot);
    if (slot == 0) DrawState_ApplyDepth(graph, mipLevel);
    return 0;
  }
  s.DrawTargets[slot] = -1;
  s.TargetSurface[slot] = 0;
  s.TargetMipLevel[slot] = 0;
  Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
  return 0;
}

int Graphics_D3D11_BindCurrentDrawTarget(void) {
  const GRAPHICS_DRAW_SETTINGS &s = DrawState_Settings();
  SHADOWMAP_HANDLE_DATA *shadowMap = nullptr;
  GRAPH_HANDLE_DATA *graph = nullptr;
  DrawState_CurrentTarget(&shadowMap, &graph);
  return Graphics_D3D11_SetDrawTargetViews(shadowMap, graph, nullptr, s.TargetSurface[0], s.TargetMipLevel[0],
                                           nullptr);
}

int Graphics_D3D11_ResendFrontState(void) {
  if (g_DirectXAPI.Context == nullptr || g_GraphicsSystem.Initialized == 0) return -1;
  GRAPHICS_DRAW_SETTINGS &s = DrawState_Settings();
  // The clip rectangle writes the viewport and the draw-area matrix and composes the projection
  // from the stored matrices; the next draw enters its 2D or 3D state again.
  const RECT_I32 clip = s.RequestedDrawArea;
  SetDrawClipRect(clip.left, clip.top, clip.right, clip.bottom);
  Graphics_D3D11_StateCache_SetWorldMatrix(&s.World.f);
  s.AppliedWorld = 1;
  Graphics_D3D11_StateCache_SetViewMatrix(&s.View.f);
  s.AppliedView = 1;
  Graphics_D3D11_PF_SetAddedColor(s.AddedColor[0], s.AddedColor[1], s.AddedColor[2]);
  return 0;
}

ID3D11RenderTargetView *Graphics_D3D11_GraphTargetView(int graph, int slot) {
  if (slot < 0 || slot >= GRAPHICS_RENDER_TARGET_SLOTS) return nullptr;
  ID3D11Texture2D *texture = nullptr;
  ID3D11RenderTargetView *view = nullptr;
  const GRAPHICS_DRAW_SETTINGS &s = DrawState_Settings();
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  const int found = DrawState_GraphTarget(record, s.TargetSurface[slot], s.TargetMipLevel[slot], &texture, &view, nullptr);
  return found == 0 ? view : nullptr;
}

// ---- Shadow maps ---------------------------------------------------------------------------------

SHADOWMAP_D3D11 *Graphics_D3D11_ShadowMapObjects(SHADOWMAP_HANDLE_DATA *record) {
  static_assert(sizeof(SHADOWMAP_D3D11) <= SHADOWMAP_BACKEND_BYTES);
  return reinterpret_cast<SHADOWMAP_D3D11 *>(record->BackEnd);
}

// The image filters' view of a map (the blur at the end of its drawing): its colour texture, of the
// map's own size, with its views.
static int DrawState_ShadowMapFilterQuery(int handle, FILTER_SHADOWMAP_INFO *out) {
  if (g_GraphicsPlatform.GraphicsAPI != GRAPHICS_API_D3D11 || g_DirectXAPI.Device == nullptr) return -1;
  SHADOWMAP_HANDLE_DATA *record = Graphics_ShadowMap_GetData(handle, 0);
  if (record == nullptr || record->Width <= 0) return -1;
  const SHADOWMAP_D3D11 *o = Graphics_D3D11_ShadowMapObjects(record);
  if (o->Texture == nullptr) return -1;
  const int32_t isFloat = record->BackEndFormat != D3D11_SHADOWMAP_FORMAT16 ? 1 : 0;
  *out = FILTER_SHADOWMAP_INFO{record->Width, record->Height, isFloat, o->Texture, o->View, o->TargetView};
  return 0;
}

int Graphics_D3D11_PF_ShadowMap_Create(SHADOWMAP_HANDLE_DATA *record, int async) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (g_DirectXAPI.Device == nullptr || record == nullptr) return -1;
  // Installed with every map (a pointer store): a test may have put its own query in its place.
  Filter_SetShadowMapQuery(DrawState_ShadowMapFilterQuery);
  SHADOWMAP_D3D11 *o = Graphics_D3D11_ShadowMapObjects(record);
  const bool bits16 = record->BitDepth == 16;
  const int formatIndex = bits16 ? (record->FloatFormat ? D3D11_SHADOWMAP_FORMAT16_FLOAT : D3D11_SHADOWMAP_FORMAT16)
                                 : D3D11_SHADOWMAP_FORMAT32;
  const int depthIndex = bits16 ? D3D11_SHADOWMAP_DEPTH16 : D3D11_SHADOWMAP_DEPTH32;
  const DXGI_FORMAT format = s.TextureFormat[formatIndex];
  if (format == DXGI_FORMAT_UNKNOWN) {
    Log_AddUtf16(u"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    return -1;
  }
  record->BackEndFormat = formatIndex;
  record->BackEndDepthFormat = depthIndex;
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = UINT(record->Width);
  desc.Height = UINT(record->Height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  if (o->DepthTexture == nullptr) {
    desc.Format = s.DepthTextureFormat[depthIndex];
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    if (Wrap_ID3D11Device_CreateTexture2D(&desc, nullptr, &o->DepthTexture, async) != S_OK) {
      o->DepthTexture = nullptr;
      Log_AddUtf16(u"シャドウマップ用深度バッファテクスチャの作成に失敗しました\n");
      return -1;
    }
    D3D11_DEPTH_STENCIL_VIEW_DESC view = {};
    view.Format = s.DepthViewFormat[depthIndex];
    view.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    if (Wrap_ID3D11Device_CreateDepthStencilView(o->DepthTexture, &view, &o->DepthView, async) != S_OK) {
      o->DepthView = nullptr;
      Log_AddUtf16(u"シャドウマップ用深度ステンシルビューの作成に失敗しました\n");
      return -1;
    }
  }
  if (o->Texture == nullptr) {
    desc.Format = format;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    if (Wrap_ID3D11Device_CreateTexture2D(&desc, nullptr, &o->Texture, async) != S_OK) {
      o->Texture = nullptr;
      Log_AddUtf16(u"シャドウマップ用テクスチャの作成に失敗しました\n");
      return -1;
    }
    D3D11_RENDER_TARGET_VIEW_DESC target = {};
    target.Format = format;
    target.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    if (Wrap_ID3D11Device_CreateRenderTargetView(o->Texture, &target, &o->TargetView, async) != S_OK) {
      o->TargetView = nullptr;
      Log_PrintfUtf16(u"シャドウマップ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                      int(format), record->Width, record->Height);
      return -1;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC resource = {};
    resource.Format = format;
    resource.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    resource.Texture2D.MipLevels = 1;
    if (Wrap_ID3D11Device_CreateShaderResourceView(o->Texture, &resource, &o->View, async) != S_OK) {
      o->View = nullptr;
      Log_PrintfUtf16(u"シャドウマップ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                      int(format), record->Width, record->Height);
      return -1;
    }
  }
  return 0;
}

int Graphics_D3D11_PF_ShadowMap_Release(SHADOWMAP_HANDLE_DATA *record) {
  if (record == nullptr) return 0;
  SHADOWMAP_D3D11 *o = Graphics_D3D11_ShadowMapObjects(record);
  // The cache must not keep views of released objects.
  for (int slot = 0; slot < D3D11_PS_RESOURCE_SLOTS; ++slot) {
    if (o->View != nullptr && SC.PSResources[slot] == o->View) SC.PSResources[slot] = nullptr;
  }
  for (int slot = 0; slot < D3D11_RENDER_TARGET_MAX; ++slot) {
    if (o->TargetView != nullptr && SC.RenderTargetView[slot] == o->TargetView) {
      Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
    }
  }
  if (o->DepthView != nullptr && SC.DepthStencilView == o->DepthView) {
    Graphics_D3D11_StateCache_SetDepthStencilTarget(nullptr, nullptr);
  }
  Wrap_ID3D11Texture2D_Release(o->Texture);
  Wrap_ID3D11ShaderResourceView_Release(o->View);
  Wrap_ID3D11RenderTargetView_Release(o->TargetView);
  Wrap_ID3D11Texture2D_Release(o->DepthTexture);
  Wrap_ID3D11DepthStencilView_Release(o->DepthView);
  *o = SHADOWMAP_D3D11{};
  return 0;
}

void Graphics_D3D11_PF_ShadowMap_RefreshParams(void) {
  if (g_DirectXAPI.Context == nullptr) return;
  const GRAPHICS_DRAW_SETTINGS &s = DrawState_Settings();
  for (int i = 0; i < GRAPHICS_SHADOWMAP_SLOTS; ++i) {
    const SHADOWMAP_HANDLE_DATA *map = s.ShadowMapSlots[i] > 0 ? Graphics_ShadowMap_GetData(s.ShadowMapSlots[i], 0) : nullptr;
    const int offset = i * D3D11_SHADOW_BUFFER_SLOT_BYTES;
    if (map != nullptr) {
      Graphics_D3D11_ConstBuffer_WriteColumns(D3D11_CB_SHADOW, offset, map->LightViewProjection, 4);
    } else {
      // Every receiver point comes out with w = -1: not shadowed by this slot.
      const float none[16] = {0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1};
      Graphics_D3D11_ConstBuffer_Write(D3D11_CB_SHADOW, offset, none, int(sizeof(none)));
    }
  }
}

void Graphics_D3D11_PF_ShadowMap_RefreshSlots(void) {
  if (g_DirectXAPI.Context == nullptr) return;
  const GRAPHICS_DRAW_SETTINGS &s = DrawState_Settings();
  Graphics_D3D11_FlushPending();
  for (int i = 0; i < GRAPHICS_SHADOWMAP_SLOTS; ++i) {
    const SHADOWMAP_HANDLE_DATA *map = s.ShadowMapSlots[i] > 0 ? Graphics_ShadowMap_GetData(s.ShadowMapSlots[i], 0) : nullptr;
    // Two parameters, then whether each of lights 0-2 is shadowed by this slot; no light record
    // marks a light as keeping out of a slot, so every light in use is.
    float entry[5] = {1.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    if (map != nullptr) {
      entry[0] = map->DepthParams[0];
      entry[1] = map->DepthParams[1];
    }
    Graphics_D3D11_ConstBuffer_Write(D3D11_CB_SHADOW_PARAMS, i * D3D11_SHADOW_PARAM_SLOT_BYTES, entry, int(sizeof(entry)));
  }
  // The shadow maps' views go with the next draw's shader set-up.
  DS.ShaderSetupNeeded = 1;
  SC.DeviceStateChanged = 1;
}

// ---- Device level --------------------------------------------------------------------------------

int Graphics_D3D11_PF_GetShaderModelLevel(void) {
  if (g_DirectXAPI.Device == nullptr) return 0;
  switch (g_GraphicsD3D11.FeatureLevel) {
    case D3D_FEATURE_LEVEL_9_1:
    case D3D_FEATURE_LEVEL_9_2:
    case D3D_FEATURE_LEVEL_9_3: return 200;
    case D3D_FEATURE_LEVEL_10_0:
    case D3D_FEATURE_LEVEL_10_1: return 400;
    case D3D_FEATURE_LEVEL_11_0:
    case D3D_FEATURE_LEVEL_11_1: return 500;
    default: return 0;
  }
}
