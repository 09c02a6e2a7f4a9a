// Direct3D 11 filters and blends: each pass of a filter call selects its pixel shader from the filter
// shader table, writes the shader's constants into the back end's filter constant buffer (bound to
// pixel-shader slot 3) and draws one quad from the pass's source texture into the pass's destination
// through the back end's rectangle transfer, with a second texture (blend image, lookup image, UV
// image, depth) and a third (noise) where the kind needs them. Around the passes: where each pass
// draws (the destination, or a power-of-two work Graph pooled by size class), the copy of a source
// that is not alone at the origin of one texture, and the copy of the last work Graph into the
// destination.
// Calls: the filter front end (shader table, dispatch), the Direct3D 11 back end (transfer draw,
// constant buffers, texture objects, filter archive), the Graph and Shader handles. State: the work
// Graph table and the settings of the call being run.

#include "QnGraphFilter.h"
#include "QnGraphFilterShaderKinds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "QnArchive_.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsD3D11.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsShader.h"
#include "QnMemory.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int FILTER_D3D11_CONSTANT_SLOT = 3;
static constexpr int FILTER_D3D11_REGISTERS = 80;

// The sample kernel of the ambient-occlusion pass: 64 directions in the hemisphere above z, lengths
// growing from 0.1 to 1 with the square of the index (made once; see FilterD3D11_SSAOKernel).
static constexpr int FILTER_D3D11_SSAO_SAMPLES = 64;

// ---- Records ------------------------------------------------------------------------------------

// What a pass reads from or draws into.
struct FILTER_D3D11_SURFACE {
  ID3D11Texture2D *Texture;  // sampled
  ID3D11ShaderResourceView *View;
  ID3D11Texture2D *Target;  // drawn into (the multisample texture of such a Graph)
  ID3D11RenderTargetView *TargetView;
  ID3D11Texture2D *DepthTexture;
  ID3D11ShaderResourceView *DepthView;
  int32_t OffsetX, OffsetY;  // of the Graph's pixels in its texture
  int32_t TextureWidth, TextureHeight;
  int32_t Float;
  int32_t IsGraph;
  int32_t Drawable;
  int32_t NeedsCopy;  // a Graph held as several textures, or not at its texture's origin
  int32_t Width, Height;
};

// ---- State --------------------------------------------------------------------------------------

struct FILTER_D3D11_WORK_GRAPHS {
  int32_t Graphs[2][FILTER_WORK_SIZE_CLASSES][FILTER_WORK_SIZE_CLASSES][2];
};

static constexpr FILTER_D3D11_WORK_GRAPHS FilterD3D11_EmptyWorkGraphs() {
  FILTER_D3D11_WORK_GRAPHS table{};
  for (auto &f : table.Graphs)
    for (auto &w : f)
      for (auto &h : w)
        for (int32_t &slot : h) slot = -1;
  return table;
}

// Registered as the delete flags of their Graphs.
static FILTER_D3D11_WORK_GRAPHS FilterD3D11WorkGraphs = FilterD3D11_EmptyWorkGraphs();
static FILTER_PASS_CALL FilterD3D11Call;
static float FilterD3D11SSAOKernel[FILTER_D3D11_SSAO_SAMPLES][4];
static int32_t FilterD3D11SSAOKernelReady;

// ---- Internal functions -------------------------------------------------------------------------

static bool FilterD3D11_DeviceReady(void) { return g_DirectXAPI.Device != nullptr && g_DirectXAPI.Context != nullptr; }

// The shader of a slot, made on first use.
static int FilterD3D11_Shader(int slot) { return Filter_GetSlotShader(slot, Filter_SlotName(slot)); }

// Resolves a Graph (its multisampled picture resolved first when it is read), ShadowMap or the draw
// screen (-2). -1 when the handle is none of them or has no texture.
static int FilterD3D11_Resolve(int handle, bool reading, FILTER_D3D11_SURFACE *out) {
  *out = FILTER_D3D11_SURFACE{};
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (handle == FILTER_DRAW_SCREEN) {
    const D3D11_OUTPUT_WINDOW &main = s.OutputWindows[s.MainOutputWindow];
    const bool sub = s.SubBackBuffer != nullptr;
    out->Texture = out->Target = sub ? s.SubBackBuffer : main.BackBuffer;
    out->View = sub ? s.SubBackBufferSRV : main.BackBufferSRV;
    out->TargetView = sub ? s.SubBackBufferRTV : main.BackBufferRTV;
    if (out->Texture == nullptr) return -1;
    D3D11_TEXTURE2D_DESC desc;
    out->Texture->GetDesc(&desc);
    out->Width = out->TextureWidth = int(desc.Width);
    out->Height = out->TextureHeight = int(desc.Height);
    out->Drawable = 1;
    return 0;
  }
  GRAPH_HANDLE_DATA *graph = Graphics_Graph_GetData(handle, 0);
  if (graph == nullptr) {
    // A ShadowMap: one texture of its own size, always a render target.
    FILTER_SHADOWMAP_INFO shadowMap;
    if (Filter_QueryShadowMap(handle, &shadowMap) < 0 || shadowMap.Texture == nullptr) return -1;
    out->Texture = out->Target = static_cast<ID3D11Texture2D *>(shadowMap.Texture);
    out->View = static_cast<ID3D11ShaderResourceView *>(shadowMap.View);
    out->TargetView = static_cast<ID3D11RenderTargetView *>(shadowMap.TargetView);
    out->Width = out->TextureWidth = shadowMap.Width;
    out->Height = out->TextureHeight = shadowMap.Height;
    out->Float = shadowMap.Float != 0 ? 1 : 0;
    out->Drawable = out->TargetView != nullptr ? 1 : 0;
    return 0;
  }
  if (graph->Orig == nullptr || graph->Orig->Desc.Hardware == 0 || graph->DrawTileCount < 1) return -1;
  const GRAPH_DRAW_TILE &piece = graph->DrawTiles[0];
  ORIG_TEXTURE_TILE_D3D11 *t = Graphics_D3D11_TileObjects(piece.Tile);
  if (t == nullptr || t->Texture == nullptr) return -1;
  if (reading && t->MultiSampleTexture != nullptr) {
    Graphics_D3D11_FlushPending();
    Wrap_ID3D11DeviceContext_ResolveSubresource(t->Texture, 0, t->MultiSampleTexture, 0,
                                                Graphics_D3D11_OrigFormat(graph->Orig));
  }
  out->Texture = t->Texture;
  out->View = t->View;
  out->Target = t->MultiSampleTexture != nullptr ? t->MultiSampleTexture : t->Texture;
  out->TargetView = t->TargetViews != nullptr ? t->TargetViews[0] : nullptr;
  out->DepthTexture = t->DepthTexture;
  out->DepthView = t->DepthShaderView;
  out->OffsetX = piece.TexX - piece.DrawX;
  out->OffsetY = piece.TexY - piece.DrawY;
  out->TextureWidth = piece.Tile->TextureWidth;
  out->TextureHeight = piece.Tile->TextureHeight;
  out->Float = graph->Orig->Desc.FloatChannels != 0 ? 1 : 0;
  out->IsGraph = 1;
  out->Drawable = graph->Orig->Desc.Drawable != 0 && out->TargetView != nullptr ? 1 : 0;
  out->NeedsCopy = graph->DrawTileCount > 1 || piece.TexX != 0 || piece.TexY != 0 ? 1 : 0;
  out->Width = graph->Width;
  out->Height = graph->Height;
  return 0;
}

// Point copy of a rectangle between two resolved surfaces (no blending, the copy shader).
static int FilterD3D11_Copy(const FILTER_D3D11_SURFACE &from, int x1, int y1, int x2, int y2,
                            const FILTER_D3D11_SURFACE &to, int destX, int destY) {
  if (to.TargetView == nullptr) return -1;
  const RECT source = {x1 + from.OffsetX, y1 + from.OffsetY, x2 + from.OffsetX, y2 + from.OffsetY};
  const RECT target = {destX + to.OffsetX, destY + to.OffsetY, destX + to.OffsetX + (x2 - x1),
                       destY + to.OffsetY + (y2 - y1)};
  return Graphics_D3D11_StretchRectDraw(from.Texture, from.View, &source, to.Target, to.TargetView, &target, 0, 0,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

// Writes count registers from first into the filter constant buffer's copy and uploads it.
static void FilterD3D11_SetConstants(int first, const float (*registers)[4], int count) {
  Graphics_D3D11_ConstBuffer_Write(D3D11_CB_FILTER, first * 16, registers, count * 16);
  Graphics_D3D11_ConstBuffer_Upload(g_GraphicsD3D11.EngineBuffers[D3D11_CB_FILTER]);
}

struct FILTER_D3D11_DRAW {
  int32_t Linear;
  int32_t Divisor;
  int32_t Second;       // a Graph, or -1
  int32_t SecondDepth;  // the second Graph through its depth view
  const STRETCH_SOURCE_VERTEX *Vertices;
  int32_t Third;
  int32_t ThirdWrap;
};

static FILTER_D3D11_DRAW FilterD3D11_Plain(int linear = 0) { return FILTER_D3D11_DRAW{linear, 1, -1, 0, nullptr, -1, 0}; }

// The quad of one pass, from the pass's source into its destination.
static int FilterD3D11_DrawPass(int shader, const FILTER_CALL_INFO *info, const FILTER_D3D11_DRAW &draw) {
  FILTER_D3D11_SURFACE source, dest, second{}, third{};
  if (FilterD3D11_Resolve(info->srcGraph, true, &source) < 0 || FilterD3D11_Resolve(info->destGraph, false, &dest) < 0 ||
      dest.TargetView == nullptr) {
    return -1;
  }
  const SHADER_HANDLE_DATA *record = Graphics_Shader_GetData(shader, 0);
  if (record == nullptr || record->PF == nullptr || record->PF->Object == nullptr) return -1;
  // A down-scaling reads whole blocks only, as the CPU path does.
  const int w = (info->srcX2 - info->srcX1) / draw.Divisor * draw.Divisor;
  const int h = (info->srcY2 - info->srcY1) / draw.Divisor * draw.Divisor;
  const RECT sourceRect = {info->srcX1 + source.OffsetX, info->srcY1 + source.OffsetY, info->srcX1 + source.OffsetX + w,
                           info->srcY1 + source.OffsetY + h};
  const RECT destRect = {info->destX + dest.OffsetX, info->destY + dest.OffsetY,
                         info->destX + dest.OffsetX + w / draw.Divisor, info->destY + dest.OffsetY + h / draw.Divisor};
  RECT secondRect = {};
  const int secondHandle = info->isBlend ? info->blendGraph : draw.Second;
  if (secondHandle >= 0) {
    if (FilterD3D11_Resolve(secondHandle, true, &second) < 0 || !second.IsGraph) return -1;
    if (draw.SecondDepth && second.DepthView == nullptr) return -1;
    const int tx = second.OffsetX, ty = second.OffsetY;
    if (info->blendPosEnable) {
      secondRect = {tx + info->blendX, ty + info->blendY,
                    info->blendRectEnable ? tx + info->blendX2 : tx + info->blendX + w,
                    info->blendRectEnable ? ty + info->blendY2 : ty + info->blendY + h};
    } else {
      secondRect = {tx, ty, tx + second.Width, ty + second.Height};
    }
  }
  if (draw.Third >= 0 && FilterD3D11_Resolve(draw.Third, true, &third) < 0) return -1;
  GRAPHICS_D3D11_CONSTBUFFER *buffer = g_GraphicsD3D11.EngineBuffers[D3D11_CB_FILTER];
  if (buffer == nullptr || Graphics_D3D11_ConstBuffer_BindPS(FILTER_D3D11_CONSTANT_SLOT, 1, &buffer) < 0) return -1;
  return Graphics_D3D11_StretchRectDraw(
      source.Texture, source.View, &sourceRect, dest.Target, dest.TargetView, &destRect, draw.Linear, 0, nullptr,
      static_cast<ID3D11PixelShader *>(record->PF->Object), secondHandle >= 0 ? (draw.SecondDepth ? second.DepthTexture : second.Texture) : nullptr,
      secondHandle >= 0 ? (draw.SecondDepth ? second.DepthView : second.View) : nullptr,
      secondHandle >= 0 ? &secondRect : nullptr, draw.Vertices, draw.Third >= 0 ? third.Texture : nullptr,
      draw.Third >= 0 ? third.View : nullptr, draw.ThirdWrap);
}

// The common shape of a one-quad filter: shader, constants, draw.
static int FilterD3D11_Run(FILTER_CALL_INFO *info, int slot, const float (*registers)[4], int count,
                           const FILTER_D3D11_DRAW &draw) {
  if (!FilterD3D11_DeviceReady()) return -1;
  const int shader = FilterD3D11_Shader(slot);
  if (shader < 0) return -1;
  if (count > 0) FilterD3D11_SetConstants(0, registers, count);
  return FilterD3D11_DrawPass(shader, info, draw);
}

// The pass of the kinds whose registers both back ends write alike (QnGraphFilterShaderKinds.h).
struct FILTER_D3D11_PASS {
  using DRAW = FILTER_D3D11_DRAW;
  static DRAW Plain(int linear = 0) { return FilterD3D11_Plain(linear); }
  static int Run(FILTER_CALL_INFO *info, int slot, const float (*registers)[4], int count, const DRAW &draw) {
    return FilterD3D11_Run(info, slot, registers, count, draw);
  }
  static int SourcePlace(int graph, FILTER_SOURCE_PLACE *out) {
    FILTER_D3D11_SURFACE source;
    if (!FilterD3D11_DeviceReady() || FilterD3D11_Resolve(graph, false, &source) < 0) return -1;
    *out = FILTER_SOURCE_PLACE{source.OffsetX, source.OffsetY, source.TextureWidth, source.TextureHeight};
    return 0;
  }
};
using FilterD3D11Kinds = FILTER_SHADER_KINDS<FILTER_D3D11_PASS>;

static void FilterD3D11_BuildSSAOKernel(void) {
  if (FilterD3D11SSAOKernelReady) return;
  // Directions: a golden-angle spiral over the hemisphere, with the fixed first and last directions;
  // lengths 0.1 + 0.9 (i / 64)^2.
  static const float First[3] = {-0.079099f, 0.057714f, 0.020306f};
  static const float Last[3] = {-0.230385f, 0.924516f, 0.192770f};
  for (int i = 0; i < FILTER_D3D11_SSAO_SAMPLES; ++i) {
    const float t = float(i) / float(FILTER_D3D11_SSAO_SAMPLES);
    const float length = 0.1f + 0.9f * t * t;
    float direction[3];
    if (i == 0 || i == FILTER_D3D11_SSAO_SAMPLES - 1) {
      const float *fixed = i == 0 ? First : Last;
      const float norm = std::sqrt(fixed[0] * fixed[0] + fixed[1] * fixed[1] + fixed[2] * fixed[2]);
      for (int k = 0; k < 3; ++k) direction[k] = fixed[k] / norm;
    } else {
      const float z = 1.0f - (float(i) + 0.5f) / float(FILTER_D3D11_SSAO_SAMPLES);
      const float radius = std::sqrt(std::max(0.0f, 1.0f - z * z));
      const float angle = 2.39996323f * float(i);
      direction[0] = std::cos(angle) * radius;
      direction[1] = std::sin(angle) * radius;
      direction[2] = std::max(0.02f, z);
    }
    for (int k = 0; k < 3; ++k) FilterD3D11SSAOKernel[i][k] = direction[k] * length;
    FilterD3D11SSAOKernel[i][3] = 1.0f;
  }
  FilterD3D11SSAOKernelReady = 1;
}

// ---- Public functions: shaders and work Graphs ---------------------------------------------------

// The filter archive's entries are keyed, so the code is read through an entry stream.
static int Filter_D3D11_CreateShader(const char *name) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (!s.BasePackLoaded || s.FilterArchive == nullptr || name == nullptr) return -1;
  QNA_STREAM stream;
  if (ArchiveStream_Open(&stream, s.FilterArchive, name, 0) < 0) return -1;
  const uint64_t size = stream.dataSize;
  void *code = size > 0 && size < (1u << 24) ? MEMORY_ALLOC(size) : nullptr;
  const bool read = code != nullptr && ArchiveStream_Read(&stream, code, size) == size;
  ArchiveStream_Close(&stream);
  const int shader = read ? Graphics_Shader_CreateHandleFromMemory(GRAPHICS_SHADER_PIXEL, code, int(size), 0, 0, 0) : -1;
  Memory_Free(code);
  return shader;
}

static int Filter_D3D11_CreatePrecompiledRGBAMix(int index) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (!s.BasePackLoaded || index < 0 || index >= D3D11_RGBA_MIX_SLOTS || s.RgbaMixSlots[index].Code == nullptr) return -1;
  return CreatePixelShaderFromMemory(s.RgbaMixSlots[index].Code, int(s.RgbaMixSlots[index].Size));
}

static int32_t &FilterD3D11_WorkGraphEntry(int floatFlag, int width, int height, int slot) {
  const int cw = Filter_WorkSizeClass(width), ch = Filter_WorkSizeClass(height);
  return FilterD3D11WorkGraphs.Graphs[floatFlag ? 1 : 0][cw][ch][slot ? 1 : 0];
}

int Filter_D3D11_FindWorkGraph(int floatFlag, int width, int height, int slot) {
  const int32_t entry = FilterD3D11_WorkGraphEntry(floatFlag, width, height, slot);
  return entry >= 0 && Graphics_Graph_IsValid(entry) ? entry : -1;
}

static int Filter_D3D11_GetWorkGraph(int floatFlag, int width, int height, int slot) {
  const int cw = Filter_WorkSizeClass(width), ch = Filter_WorkSizeClass(height);
  int32_t &entry = FilterD3D11_WorkGraphEntry(floatFlag, width, height, slot);
  if (entry >= 0 && Graphics_Graph_IsValid(entry)) return entry;
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamDrawable(&param, 32, 1);
  param.DrawableFloat = floatFlag ? 1 : 0;
  return Filter_MakeWorkGraph(&param, cw, ch, &entry);
}

// ---- Public functions: pass machinery -----------------------------------------------------------

static int Filter_D3D11_PassSetup(FILTER_CALL_INFO *info, const FILTER_PARAMS *params) {
  info->passCount = 1;
  info->useWorkImage = 0;
  if (!info->isBlend && info->kind == FILTER_KIND_GAUSS) info->passCount = 2, info->useWorkImage = 1;
  if (!info->isBlend && info->kind == FILTER_KIND_SSAO) info->passCount = 3, info->useWorkImage = 1;
  if (info->destX != info->srcX1 || info->destY != info->srcY1) info->useWorkImage = 1;
  FilterD3D11Call = Filter_PassCall(info, params);
  return 0;
}

static int Filter_D3D11_DestGraphSetup(FILTER_CALL_INFO *info, int *source, int *dest) {
  FILTER_D3D11_SURFACE from, to;
  if (FilterD3D11_Resolve(info->srcGraph, false, &from) < 0) return -1;
  const bool screen = info->destGraph == FILTER_DRAW_SCREEN;
  if (FilterD3D11_Resolve(info->destGraph, false, &to) < 0) return -1;
  // A texture is never read and drawn into by one pass (the device unbinds the one or the other), so a
  // ShadowMap filtered in place goes through a work Graph as a Graph does.
  const bool unusable = !screen && (info->destGraph == info->srcGraph || (to.IsGraph && !to.Drawable));
  const bool pingPong = info->useWorkImage && (info->passCount - info->passIndex) % 2 == 0;
  const bool copySource = info->passIndex == 0 && from.IsGraph && from.NeedsCopy;
  int drawSlot = -1;
  if (!unusable && !pingPong) {
    *dest = info->destGraph;
  } else {
    drawSlot = unusable && !pingPong ? 1 : 0;
    int width = 0, height = 0;
    Filter_PassOutputSize(FilterD3D11Call, info, &width, &height);
    // The source's size (its texture's, unless it is copied out of it); larger where the output
    // reaches further, which would otherwise be cut off.
    const int workWidth = std::max(copySource ? from.Width : from.TextureWidth, info->destX + width);
    const int workHeight = std::max(copySource ? from.Height : from.TextureHeight, info->destY + height);
    *dest = Filter_D3D11_GetWorkGraph(to.Float, std::max(workWidth, 1), std::max(workHeight, 1), drawSlot);
    if (*dest < 0) return -1;
    // A pass that leaves pixels alone leaves what the destination holds.
    if (FilterD3D11Call.KeepDestination && !pingPong) {
      FILTER_D3D11_SURFACE work;
      if (FilterD3D11_Resolve(*dest, false, &work) < 0) return -1;
      FILTER_D3D11_SURFACE current;
      if (FilterD3D11_Resolve(info->destGraph, true, &current) < 0) return -1;
      FilterD3D11_Copy(current, info->destX, info->destY, info->destX + width, info->destY + height, work, info->destX,
                       info->destY);
    }
  }
  if (copySource) {
    const int copySlot = drawSlot == 0 ? 1 : 0;
    const int copy = Filter_D3D11_GetWorkGraph(from.Float, from.Width, from.Height, copySlot);
    if (copy < 0) return -1;
    GRAPH_HANDLE_DATA *graph = Graphics_Graph_GetData(*source, 0);
    FILTER_D3D11_SURFACE work;
    if (graph == nullptr || FilterD3D11_Resolve(copy, false, &work) < 0) return -1;
    for (int i = 0; i < graph->DrawTileCount; ++i) {
      const GRAPH_DRAW_TILE &tile = graph->DrawTiles[i];
      ORIG_TEXTURE_TILE_D3D11 *t = Graphics_D3D11_TileObjects(tile.Tile);
      if (t == nullptr || t->Texture == nullptr) return -1;
      const RECT sourceRect = {tile.TexX, tile.TexY, tile.TexX + tile.Width, tile.TexY + tile.Height};
      const RECT destRect = {tile.DrawX, tile.DrawY, tile.DrawX + tile.Width, tile.DrawY + tile.Height};
      Graphics_D3D11_StretchRectDraw(t->Texture, t->View, &sourceRect, work.Target, work.TargetView, &destRect, 0, 0,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    }
    *source = copy;
  }
  return 0;
}

static int Filter_D3D11_DestGraphUpdate(FILTER_CALL_INFO *info, int lastDest, int lastResult) {
  // Nothing to bring over after a failed pass, nor from the destination onto itself.
  if (lastResult < 0 || lastDest < 0 || lastDest == info->destGraph) return 0;
  int width = 0, height = 0;
  Filter_PassOutputSize(FilterD3D11Call, info, &width, &height);
  const int x1 = info->destX, y1 = info->destY, x2 = x1 + width, y2 = y1 + height;
  FILTER_D3D11_SURFACE from, to;
  if (FilterD3D11_Resolve(lastDest, true, &from) < 0) return 0;
  if (FilterD3D11_Resolve(info->destGraph, false, &to) == 0 && to.TargetView != nullptr) {
    FilterD3D11_Copy(from, x1, y1, std::min(x2, from.Width), std::min(y2, from.Height), to, x1, y1);
  } else {
    // A destination that is not drawn into takes the pixels through the image transfer.
    Graphics_Graph_CopyScreenRect(lastDest, 0, 0, x1, y1, std::min(x2, from.Width), std::min(y2, from.Height), x1, y1,
                                  info->destGraph);
  }
  return 0;
}

// ---- Public functions: filters ------------------------------------------------------------------

static int Filter_D3D11_DownScale(FILTER_CALL_INFO *info, int factor) {
  if (!FilterD3D11_DeviceReady()) return -1;
  FILTER_D3D11_SURFACE source;
  if (FilterD3D11_Resolve(info->srcGraph, false, &source) < 0 || !source.IsGraph) return -1;
  // c0-c7: the taps between texel pairs around the output pixel's centre, two to a register.
  float registers[8][4] = {};
  const int count = Filter_DownScaleTaps(factor, source.TextureWidth, source.TextureHeight, &registers[0][0], 2);
  FILTER_D3D11_DRAW draw = FilterD3D11_Plain(1);
  draw.Divisor = factor;
  const int slot = FILTER_SLOT_DOWN_SCALE + (factor == 4 ? 1 : factor == 8 ? 2 : 0);
  return FilterD3D11_Run(info, slot, registers, (count + 1) / 2, draw);
}

static int Filter_D3D11_Level(FILTER_CALL_INFO *info, float inMin, float inMax, float, float outMin, float outMax,
                              int pma) {
  const int lookup = Filter_ShaderTable()[FILTER_SLOT_LEVEL_LOOKUP_GRAPH];
  if (lookup < 0) return -1;
  // The shader works on the bytes the CPU path forms from these values; c1 keeps the input maximum.
  const float range = inMax - inMin;
  const float registers[2][4] = {{inMin, range > 0.0f ? 1.0f / range : 0.0f, outMin, outMax}, {inMax, 0.0f, 0.0f, 0.0f}};
  FILTER_D3D11_DRAW draw = FilterD3D11_Plain(1);
  draw.Second = lookup;
  return FilterD3D11_Run(info, FILTER_SLOT_LEVEL + (pma ? 1 : 0), registers, 2, draw);
}

static int Filter_D3D11_GradientMap(FILTER_CALL_INFO *info, int gradient, int reverse, int pma) {
  if (!FilterD3D11_DeviceReady()) return -1;
  FILTER_D3D11_SURFACE map;
  if (FilterD3D11_Resolve(gradient, true, &map) < 0) return -1;
  // c1: the gradient's first row in its texture and its width, for the lookup by index.
  const float registers[2][4] = {{FILTER_LUMA[0], FILTER_LUMA[1], FILTER_LUMA[2], 0.0f},
                                 {float(map.OffsetX), float(map.OffsetY), float(map.Width), 0.0f}};
  FILTER_D3D11_DRAW draw = FilterD3D11_Plain();
  draw.Second = gradient;
  return FilterD3D11_Run(info, FILTER_SLOT_GRADIENT_MAP + (reverse ? 1 : 0) * 2 + (pma ? 1 : 0), registers, 2, draw);
}

static int Filter_D3D11_YuvToRgb(FILTER_CALL_INFO *info, int uvGraph) {
  if (!FilterD3D11_DeviceReady()) return -1;
  const bool rra = info->kind == FILTER_KIND_Y2UV2_TO_RGB_RRA || info->kind == FILTER_KIND_Y2UV1_TO_RGB_RRA;
  float registers[1][4];
  if (Filter_YuvRegister(info, uvGraph, rra, registers[0]) < 0) return -1;
  FILTER_D3D11_DRAW draw = FilterD3D11_Plain();
  if (uvGraph >= 0) draw.Second = uvGraph;
  const int slot = info->yuvPlanes ? Filter_YuvPlanesSlot(info->yuvPlanes, rra)
                                   : FILTER_SLOT_YUV_TO_RGB + (rra ? 2 : 0) + (uvGraph >= 0 ? 1 : 0);
  if (info->yuvPlanes && uvGraph < 0) return -1;
  return FilterD3D11_Run(info, slot, registers, 1, draw);
}

// Bicubic and Lanczos-3: four vertices over the output rectangle with sets of tap coordinates around
// each output pixel's position in the source rectangle; c1 bounds the taps to the rectangle.
static int FilterD3D11_Scale(FILTER_CALL_INFO *info, int width, int height, bool lanczos) {
  if (!FilterD3D11_DeviceReady()) return -1;
  FILTER_D3D11_SURFACE source;
  if (FilterD3D11_Resolve(info->srcGraph, false, &source) < 0) return -1;
  const float W = float(source.TextureWidth), H = float(source.TextureHeight);
  float registers[2][4] = {{W, H, (lanczos ? 1.0f : 2.0f) / W, 0.0f},
                           {float(info->srcX1 + source.OffsetX), float(info->srcY1 + source.OffsetY),
                            float(info->srcX2 + source.OffsetX - 1), float(info->srcY2 + source.OffsetY - 1)}};
  STRETCH_SOURCE_VERTEX vertices[4] = {};
  const float u0 = float(info->srcX1 + source.OffsetX) / W, v0 = float(info->srcY1 + source.OffsetY) / H;
  const float u1 = float(info->srcX2 + source.OffsetX) / W, v1 = float(info->srcY2 + source.OffsetY) / H;
  FILTER_D3D11_SURFACE dest;
  if (FilterD3D11_Resolve(info->destGraph, false, &dest) < 0) return -1;
  for (int i = 0; i < 4; ++i) {
    const int col = i & 1, row = i >> 1;
    STRETCH_SOURCE_VERTEX &v = vertices[i];
    v.x = float(info->destX + dest.OffsetX + col * width);
    v.y = float(info->destY + dest.OffsetY + row * height);
    const float bu = col ? u1 : u0, bv = row ? v1 : v0;
    for (int set = 0; set < 8; ++set) {
      float du, dv;
      if (lanczos) {
        du = -0.5f / W;
        dv = set < 6 ? (float(set) - 2.5f) / H : 0.0f;
      } else {
        du = (set < 4 ? -1.5f : -0.5f) / W;
        dv = (float(set & 3) - 1.5f) / H;
      }
      v.uv[set][0] = bu + du;
      v.uv[set][1] = bv + dv;
    }
  }
  FILTER_D3D11_DRAW draw = FilterD3D11_Plain();
  draw.Vertices = vertices;
  return FilterD3D11_Run(info, lanczos ? FILTER_SLOT_LANCZOS3 : FILTER_SLOT_BICUBIC, registers, 2, draw);
}

static int Filter_D3D11_Bicubic(FILTER_CALL_INFO *info, int width, int height) {
  return FilterD3D11_Scale(info, width, height, false);
}

static int Filter_D3D11_Lanczos3(FILTER_CALL_INFO *info, int width, int height) {
  return FilterD3D11_Scale(info, width, height, true);
}

static int Filter_D3D11_SSAO(FILTER_CALL_INFO *info, int depthGraph, float p0, float p1, float p2, float p3, int color,
                             float power, int mixGraph) {
  if (!FilterD3D11_DeviceReady()) return -1;
  FILTER_D3D11_SURFACE source;
  if (FilterD3D11_Resolve(info->srcGraph, false, &source) < 0) return -1;
  const float W = float(source.TextureWidth), H = float(source.TextureHeight);
  FILTER_D3D11_DRAW draw = FilterD3D11_Plain();
  switch (info->passIndex) {
    case 0: {
      static float registers[10 + FILTER_D3D11_SSAO_SAMPLES][4];
      std::memset(registers, 0, sizeof registers);
      const float parameters[4] = {p0, p1, p2, p3};
      std::memcpy(registers[0], parameters, sizeof parameters);
      const GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
      registers[1][0] = float(settings.ProjectionNear);
      registers[1][1] = float(settings.ProjectionFar);
      registers[1][2] = W;
      registers[1][3] = H;
      const MAT4F projection = settings.Projection.f;
      MAT4F inverse;
      // A projection without an inverse leaves the reconstruction at the identity, not undefined.
      if (Mat4F_SetInverse(&inverse, &projection) < 0) Mat4F_SetIdentity(&inverse);
      for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
          registers[2 + c][r] = projection.m[r][c];
          registers[6 + c][r] = inverse.m[r][c];
        }
      }
      FilterD3D11_BuildSSAOKernel();
      std::memcpy(registers[10], FilterD3D11SSAOKernel, sizeof FilterD3D11SSAOKernel);
      draw.Second = depthGraph;
      draw.SecondDepth = 1;
      draw.Third = Graphics_Graph_GetNoiseTexture();
      draw.ThirdWrap = 1;
      if (draw.Third < 0) return -1;
      return FilterD3D11_Run(info, FILTER_SLOT_SSAO, registers, 10 + FILTER_D3D11_SSAO_SAMPLES, draw);
    }
    case 1: {
      const float registers[2][4] = {{0.1f, 0.0f, 0.0f, 0.0f}, {W, H, 0.0f, 0.0f}};
      draw.Second = depthGraph;
      draw.SecondDepth = 1;
      return FilterD3D11_Run(info, FILTER_SLOT_SSAO + 1, registers, 2, draw);
    }
    case 2: {
      int r = 0, g = 0, b = 0;
      SplitColorCode(uint32_t(color), &r, &g, &b);
      // c0 and c1.x only: c1.y-w keep what they hold.
      const int shader = FilterD3D11_Shader(FILTER_SLOT_SSAO + 2);
      if (shader < 0) return -1;
      const float registers[5] = {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, 0.0f, power};
      Graphics_D3D11_ConstBuffer_Write(D3D11_CB_FILTER, 0, registers, int(sizeof registers));
      Graphics_D3D11_ConstBuffer_Upload(g_GraphicsD3D11.EngineBuffers[D3D11_CB_FILTER]);
      draw.Second = mixGraph;
      return FilterD3D11_DrawPass(shader, info, draw);
    }
    default: return 0;  // no such pass: nothing to draw
  }
}

static int Filter_D3D11_FloatColorScale(FILTER_CALL_INFO *info, const float *scaleA, const float *scaleB) {
  float registers[2][4];
  std::memcpy(registers[0], scaleA, sizeof registers[0]);
  std::memcpy(registers[1], scaleB, sizeof registers[1]);
  return FilterD3D11_Run(info, FILTER_SLOT_FLOAT_COLOR_SCALE, registers, 2, FilterD3D11_Plain());
}

static int Filter_D3D11_BasicBlend(FILTER_CALL_INFO *info, int) {
  if (info->kind < 0 || info->kind >= BLEND_KIND_COUNT || Filter_SlotName(FILTER_SLOT_BASIC_BLEND + info->kind) == nullptr) {
    return -1;
  }
  const float ratio = info->blendRatio;
  const float registers[1][4] = {{ratio, ratio, ratio, ratio}};
  return FilterD3D11_Run(info, FILTER_SLOT_BASIC_BLEND + info->kind, registers, 1, FilterD3D11_Plain(1));
}

static int Filter_D3D11_RGBAMix(FILTER_CALL_INFO *info, int red, int green, int blue, int alpha, int pma) {
  if (!FilterD3D11_DeviceReady()) return -1;
  int selectors[4] = {red, green, blue, alpha}, swapped = 0;
  const int shader = Filter_GetRGBAMixShader(info, selectors, pma, &swapped);
  int result = -1;
  const FILTER_CALL_INFO saved = *info;
  if (swapped) Filter_SwapRGBAMixRects(info, saved);
  if (shader >= 0) {
    const float registers[1][4] = {{float(selectors[0]) + 0.5f, float(selectors[1]) + 0.5f,
                                    float(selectors[2]) + 0.5f, float(selectors[3]) + 0.5f}};
    FilterD3D11_SetConstants(0, registers, 1);
    result = FilterD3D11_DrawPass(shader, info, FilterD3D11_Plain(1));
  }
  *info = saved;
  if (swapped) std::swap(info->srcGraph, info->blendGraph);
  return result;
}

// ---- The back end's table ------------------------------------------------------------------------

const FILTER_HARDWARE_FUNCTIONS FilterD3D11Functions = {
    FilterD3D11Kinds::Mono,
    FilterD3D11Kinds::Gauss,
    Filter_D3D11_DownScale,
    FilterD3D11Kinds::BrightClip,
    FilterD3D11Kinds::BrightnessScale,
    FilterD3D11Kinds::Hsb,
    FilterD3D11Kinds::Invert,
    Filter_D3D11_Level,
    FilterD3D11Kinds::TwoColor,
    Filter_D3D11_GradientMap,
    FilterD3D11Kinds::Replacement,
    FilterD3D11Kinds::PremultipliedAlpha,
    FilterD3D11Kinds::InterpolatedAlpha,
    Filter_D3D11_YuvToRgb,
    Filter_D3D11_Bicubic,
    Filter_D3D11_Lanczos3,
    Filter_D3D11_SSAO,
    Filter_D3D11_FloatColorScale,
    Filter_D3D11_BasicBlend,
    Filter_D3D11_RGBAMix,
    Filter_D3D11_PassSetup,
    Filter_D3D11_DestGraphSetup,
    nullptr,
    Filter_D3D11_DestGraphUpdate,
    Filter_D3D11_CreateShader,
    Filter_D3D11_CreatePrecompiledRGBAMix,
};
