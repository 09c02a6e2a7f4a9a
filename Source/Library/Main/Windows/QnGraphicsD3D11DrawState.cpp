// Direct3D 11 draw-state entry points of the dispatch layer: the packed draw colour, the added colour,
// the draw area (viewport and the pixel-to-clip matrix of the pre-transformed vertices), the device
// projection composed from the front end's matrices, the blend Graph, fog, texture addressing and
// matrices, the draw target and its depth buffer, the further render-target slots, the front end's
// transforms and draw target sent again to a re-created device, and the shader model level.
// Calls: the state cache, the vertex batch and draw-setting record, the Graph textures, the front
// end's draw settings and Graph records. State: none of its own.

#include "QnGraphicsD3D11.h"

#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "QnLog.h"

#include <cstring>

// ---- Internal functions --------------------------------------------------------------------------

#define SC GraphicsD3D11StateCache
#define DS GraphicsD3D11DrawState

static GRAPHICS_DRAW_SETTINGS &DrawState_Settings(void) { return GraphicsSystem.DrawSettings; }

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

// The depth buffer of a draw target: the Graph's own at the target's mip level, else the main one
// when the sizes agree.
static void DrawState_ApplyDepth(GRAPH_HANDLE_DATA *graph, ORIG_TEXTURE_TILE_D3D11 *objects, int mip) {
  GRAPHICS_D3D11_SYSTEM &s = GraphicsD3D11;
  if (graph == nullptr) {
    Graphics_D3D11_StateCache_SetDepthStencilTarget(s.DepthBuffer, s.DepthView);
    return;
  }
  if (objects != nullptr && objects->DepthTexture != nullptr && objects->DepthViews != nullptr) {
    Graphics_D3D11_StateCache_SetDepthStencilTarget(objects->DepthTexture, objects->DepthViews[mip]);
  } else if (graph->Width == s.DepthWidth && graph->Height == s.DepthHeight) {
    Graphics_D3D11_StateCache_SetDepthStencilTarget(s.DepthBuffer, s.DepthView);
  } else {
    Graphics_D3D11_StateCache_SetDepthStencilTarget(nullptr, nullptr);
  }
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
  GraphicsD3D11Batch.DrawColor = Graphics_D3D11_PackDrawColor(s.DrawBright.r, s.DrawBright.g, s.DrawBright.b, s.BlendMode,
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

int Graphics_D3D11_PF_SetDrawTarget(int, int prevSurface, int prevMipLevel, GRAPH_HANDLE_DATA *graph,
                                    GRAPH_HANDLE_DATA *prevGraph) {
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
  ID3D11Texture2D *texture = nullptr;
  ID3D11RenderTargetView *view = nullptr;
  ORIG_TEXTURE_TILE_D3D11 *objects = nullptr;
  const GRAPHICS_DRAW_SETTINGS &s = DrawState_Settings();
  if (DrawState_GraphTarget(graph, s.TargetSurface[0], s.TargetMipLevel[0], &texture, &view, &objects) == 0) {
    Graphics_D3D11_StateCache_SetRenderTarget(texture, view, 0);
    DrawState_ApplyDepth(graph, objects, s.TargetMipLevel[0]);
    return 0;
  }
  Graphics_D3D11_BindScreenTarget();
  DrawState_ApplyDepth(nullptr, nullptr, 0);
  return 0;
}

int Graphics_D3D11_PF_SetRenderTargetSlot(int slot, int handle, int surface, int mipLevel) {
  if (g_DirectXAPI.Context == nullptr || slot < 0 || slot >= D3D11_RENDER_TARGET_MAX) return -1;
  GRAPHICS_DRAW_SETTINGS &s = DrawState_Settings();
  GRAPH_HANDLE_DATA *graph = handle != -1 ? Graphics_Graph_GetData(handle, 0) : nullptr;
  ID3D11Texture2D *texture = nullptr;
  ID3D11RenderTargetView *view = nullptr;
  ORIG_TEXTURE_TILE_D3D11 *objects = nullptr;
  // A Graph that cannot be drawn into is refused before anything changes.
  if (graph != nullptr && DrawState_GraphTarget(graph, surface, mipLevel, &texture, &view, &objects) != 0) return -1;
  Graphics_D3D11_FlushPending();
  Graphics_D3D11_Draw_BindTexture(nullptr, nullptr);
  GRAPH_HANDLE_DATA *previous = Graphics_Graph_GetData(s.DrawTargets[slot], 0);
  DrawState_ResolveTarget(previous, s.TargetSurface[slot], s.TargetMipLevel[slot]);
  if (graph != nullptr) {
    Graphics_D3D11_StateCache_SetRenderTarget(texture, view, slot);
    if (slot == 0) DrawState_ApplyDepth(graph, objects, mipLevel);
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
  GRAPH_HANDLE_DATA *graph =
      GraphicsSystem.Initialized != 0 ? Graphics_Graph_GetData(Graphics_D3D11_GetDrawTarget(0), 0) : nullptr;
  return Graphics_D3D11_PF_SetDrawTarget(0, s.TargetSurface[0], s.TargetMipLevel[0], graph, nullptr);
}

int Graphics_D3D11_ResendFrontState(void) {
  if (g_DirectXAPI.Context == nullptr || GraphicsSystem.Initialized == 0) return -1;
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
  if (slot != 0) return nullptr;
  ID3D11Texture2D *texture = nullptr;
  ID3D11RenderTargetView *view = nullptr;
  const GRAPHICS_DRAW_SETTINGS &s = DrawState_Settings();
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  const int found = DrawState_GraphTarget(record, s.TargetSurface[0], s.TargetMipLevel[0], &texture, &view, nullptr);
  return found == 0 ? view : nullptr;
}

// ---- Device level --------------------------------------------------------------------------------

int Graphics_D3D11_PF_GetShaderModelLevel(void) {
  if (g_DirectXAPI.Device == nullptr) return 0;
  switch (GraphicsD3D11.FeatureLevel) {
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
