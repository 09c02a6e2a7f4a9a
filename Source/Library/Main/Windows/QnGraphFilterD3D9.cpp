// Direct3D 9 filters and blends: each pass of a filter call draws one pre-transformed quad from the
// pass's source texture into the pass's destination surface the way the back end draws with a user
// pixel shader (the source and a second texture on the user-shader slots, the draw preparation for
// user shaders, the filter's registers in use-set 1 from c0), with the filter's pixel shader from the
// filter archive of the back end's shader packs. Around the passes: the draw settings the passes need
// (replacing blend, no alpha test, no fog, no depth surface) saved and restored, where each pass draws
// (the destination, or a power-of-two work Graph pooled by size class), the copy of a source that is
// not alone at the origin of one texture, and the copy of the last work Graph into the destination.
// Two kinds differ from the other back end: the blur's first pass repeats its last row down to the
// bottom of its texture, which the second pass reads instead of clamping there, and the hue shift
// runs in two passes through a picture of hue, saturation and lightness. ShadowMaps are sources and
// destinations like Graphs (the blur at the end of a map's drawing).
// The filters' pixel shaders are Shader handles in the filter shader table (made again from their
// code with the device, forgotten when deleted); only the copy shader of the pass machinery is the
// back end's own object, released with the back end's shaders.
// Calls: the filter front end (shader names, RGBA-mix choice, dispatch), the Direct3D 9 back end
// (state cache, draw preparation, shader constants, scene, packs), the Graph handles and the user-shader
// settings of the graphics front end. State: the copy shader, the work Graph table and the draw
// settings saved for the call being run.

#include "QnGraphFilter.h"
#include "QnGraphFilterShaderKinds.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "QnArchive_.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsD3D9.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsShader.h"
#include "QnHandle.h"
#include "QnLog.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int FILTER_D3D9_REGISTERS = 32;
// The constants' use-set of the shader-constant record (use-set 0 holds the base shaders' registers).
static constexpr int FILTER_D3D9_USESET = 1;
// The register of the second texture's coordinates (scale and offset from the source's).
static constexpr int FILTER_D3D9_SECOND_UV_REGISTER = 30;
// Pre-transformed position, diffuse and specular colour, two texture coordinate sets.
static constexpr DWORD FILTER_D3D9_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;
// The blur's registers, and the one of its clamp past them.
static constexpr int FILTER_D3D9_GAUSS_REGISTERS = 22;
static constexpr int FILTER_D3D9_GAUSS_CLAMP = 21;
// Shader code past this size is no filter shader of the archive.
static constexpr int64_t FILTER_D3D9_SHADER_BYTES_MAX = int64_t(1) << 24;

// ---- Records ------------------------------------------------------------------------------------

// What a pass reads from or draws into.
struct FILTER_D3D9_SURFACE {
  IDirect3DTexture9 *Texture;  // sampled
  IDirect3DSurface9 *Target;   // drawn into (the multisample surface of such a Graph)
  IDirect3DSurface9 *Level0;   // the texture's surface, where a multisample picture is resolved
  int32_t OffsetX, OffsetY;    // of the Graph's pixels in its texture
  int32_t TextureWidth, TextureHeight;
  int32_t Float, Float32;
  int32_t IsGraph;
  int32_t Drawable;
  int32_t NeedsCopy;  // a Graph held as several textures, or not at its texture's origin
  int32_t Width, Height;
  const ORIG_TEXTURE_TILE *Tile;  // a Graph's first texture tile
};

struct FILTER_D3D9_VERTEX {
  float x, y, z, rhw;
  DWORD diffuse, specular;
  float u0, v0, u1, v1;
};

// The draw settings of the call being run, saved by the pass set-up and restored after the passes.
struct FILTER_D3D9_SAVED_STATE {
  int32_t Active;
  IDirect3DSurface9 *RenderTargets[D3D9_RENDER_TARGET_MAX];
  IDirect3DSurface9 *DepthStencil;  // a counted reference until the restore
  int32_t BlendMode, BlendParam;
  int32_t AlphaTestMode, AlphaTestRef;
  int32_t SamplingMode;
  int32_t FogEnable;
};

// The user-shader settings a filter changes, put back after its draw.
struct FILTER_D3D9_USER_SHADER_STATE {
  int32_t PixelShader;
  int32_t Textures[2];
};

// A pass's pixel shader: a Shader handle of the table, or the back end's own copy shader.
struct FILTER_D3D9_SHADER {
  int32_t Handle;
  IDirect3DPixelShader9 *Own;
};

struct FILTER_D3D9_DRAW {
  int32_t Linear;
  int32_t Divisor;
  int32_t Second;  // a Graph, or -1
  int32_t ScaleWidth, ScaleHeight;  // the output size of the scale kinds, 0 otherwise
};

// ---- State --------------------------------------------------------------------------------------

struct FILTER_D3D9_WORK_GRAPHS {
  // [float][32-bit float][width class][height class][slot]
  int32_t Graphs[2][2][FILTER_WORK_SIZE_CLASSES][FILTER_WORK_SIZE_CLASSES][2];
};

static constexpr FILTER_D3D9_WORK_GRAPHS FilterD3D9_EmptyWorkGraphs() {
  FILTER_D3D9_WORK_GRAPHS table{};
  for (auto &f : table.Graphs)
    for (auto &b : f)
      for (auto &w : b)
        for (auto &h : w)
          for (int32_t &slot : h) slot = -1;
  return table;
}

// Registered as the delete flags of their Graphs.
static FILTER_D3D9_WORK_GRAPHS FilterD3D9WorkGraphs = FilterD3D9_EmptyWorkGraphs();
static IDirect3DPixelShader9 *FilterD3D9CopyShader;
static FILTER_D3D9_SAVED_STATE FilterD3D9Saved;
static FILTER_PASS_CALL FilterD3D9Call;

// ---- Internal functions -------------------------------------------------------------------------

static bool FilterD3D9_DeviceReady(void) { return g_DirectX9API.Device != nullptr && Graphics_Hardware_IsDeviceValid() != 0; }

// The filter archive's code of a file, or null.
static const DWORD *FilterD3D9_ArchiveCode(const char *name, int64_t *size) {
  const GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  int64_t offset = 0;
  *size = 0;
  if (!s.BasePackLoaded || s.FilterArchive == nullptr || name == nullptr ||
      Archive_GetFileInfo(s.FilterArchive, 32765, name, &offset, size) < 0 || *size < 4 ||
      *size >= FILTER_D3D9_SHADER_BYTES_MAX) {
    return nullptr;
  }
  return reinterpret_cast<const DWORD *>(static_cast<const uint8_t *>(Archive_GetImage(s.FilterArchive)) + offset);
}

// The copy shader of the pass machinery (no slot of the table), made on first use.
static IDirect3DPixelShader9 *FilterD3D9_CopyShader(void) {
  if (FilterD3D9CopyShader != nullptr) return FilterD3D9CopyShader;
  int64_t size = 0;
  const DWORD *code = FilterD3D9_ArchiveCode("Copy.pso", &size);
  if (code == nullptr || Wrap_IDirect3DDevice9_CreatePixelShader_Async(code, &FilterD3D9CopyShader, 0) != D3D_OK) {
    FilterD3D9CopyShader = nullptr;
    Log_PrintfUtf16(u"フィルター用シェーダーの作成に失敗しました %s", u"Copy.pso");
  }
  return FilterD3D9CopyShader;
}

// The Shader handle of a table slot, made from the filter archive on first use.
static FILTER_D3D9_SHADER FilterD3D9_SlotShader(int slot, const char *name) {
  return FILTER_D3D9_SHADER{Filter_GetSlotShader(slot, name), nullptr};
}

static FILTER_D3D9_SHADER FilterD3D9_SlotShader(int slot) { return FilterD3D9_SlotShader(slot, Filter_SlotName(slot)); }

static bool FilterD3D9_ShaderMissing(const FILTER_D3D9_SHADER &shader) { return shader.Handle < 0 && shader.Own == nullptr; }

// The Hsb kind's shaders by pass step (0 to hue, saturation and lightness; 1 back to colour; 2 the
// one-pass hue setting), each with its premultiplied twin.
static const char *const FilterD3D9HsbNames[6] = {"Hsb_RGB_TO_HSB.pso", "Hsb_RGB_TO_HSB_PMA.pso", "Hsb_HSB_TO_RGB.pso",
                                                  "Hsb_HSB_TO_RGB_PMA.pso", "Hsb_HSB_HLOCK.pso", "Hsb_HSB_HLOCK_PMA.pso"};

// Resolves a Graph, a ShadowMap (its one texture, a 16-bit float picture to the passes) or the draw
// screen (-2). -1 when the handle is none of them or has no texture.
static int FilterD3D9_Resolve(int handle, FILTER_D3D9_SURFACE *out) {
  *out = FILTER_D3D9_SURFACE{};
  if (handle == FILTER_DRAW_SCREEN) {
    IDirect3DSurface9 *screen = Graphics_D3D9_ScreenSurface();
    if (screen == nullptr) return -1;
    D3DSURFACE_DESC desc = {};
    screen->GetDesc(&desc);
    out->Target = screen;
    out->Width = out->TextureWidth = int(desc.Width);
    out->Height = out->TextureHeight = int(desc.Height);
    out->Drawable = 1;
    return 0;
  }
  GRAPH_HANDLE_DATA *graph = Graphics_Graph_GetData(handle, 0);
  if (graph == nullptr) {
    FILTER_SHADOWMAP_INFO map;
    if (Filter_QueryShadowMap(handle, &map) < 0 || map.Texture == nullptr || map.TargetView == nullptr) return -1;
    out->Texture = static_cast<IDirect3DTexture9 *>(map.Texture);
    out->Target = out->Level0 = static_cast<IDirect3DSurface9 *>(map.TargetView);
    out->TextureWidth = out->Width = map.Width;
    out->TextureHeight = out->Height = map.Height;
    out->Float = 1;
    out->Drawable = 1;
    return 0;
  }
  if (graph->Orig == nullptr || graph->Orig->Desc.Hardware == 0 || graph->DrawTileCount < 1) return -1;
  const GRAPH_DRAW_TILE &piece = graph->DrawTiles[0];
  ORIG_TEXTURE_TILE_D3D9 *t = Graphics_D3D9_TileObjects(piece.Tile);
  if (t == nullptr || t->texture == nullptr || graph->Orig->Desc.CubeMap != 0) return -1;
  out->Texture = static_cast<IDirect3DTexture9 *>(t->texture);
  out->Level0 = t->surfaces[0];
  out->Target = t->multiSampleSurface != nullptr ? t->multiSampleSurface : t->surfaces[0];
  out->OffsetX = piece.TexX - piece.DrawX;
  out->OffsetY = piece.TexY - piece.DrawY;
  out->TextureWidth = piece.Tile->TextureWidth;
  out->TextureHeight = piece.Tile->TextureHeight;
  out->Float = graph->Orig->Desc.FloatChannels != 0 ? 1 : 0;
  out->Float32 = out->Float && graph->Orig->Desc.ChannelBits >= 32 ? 1 : 0;
  out->IsGraph = 1;
  out->Drawable = graph->Orig->Desc.Drawable != 0 && out->Target != nullptr ? 1 : 0;
  out->NeedsCopy = graph->DrawTileCount > 1 || piece.TexX != 0 || piece.TexY != 0 ? 1 : 0;
  out->Width = graph->Width;
  out->Height = graph->Height;
  out->Tile = piece.Tile;
  return 0;
}

// A multisampled Graph's picture into its texture, so that it can be sampled.
static void FilterD3D9_ResolveMultiSample(const FILTER_D3D9_SURFACE &surface) {
  if (surface.Target == nullptr || surface.Level0 == nullptr || surface.Target == surface.Level0) return;
  Graphics_D3D9_FlushAndCloseScene();
  Graphics_D3D9_CopyRenderSurfaceToTexture(surface.Tile, 0);
}

// One quad with shader from source (a Graph) into dest: the source rectangle (sx1, sy1)-(sx2, sy2)
// onto (dx, dy) at width x height, the second texture's rectangle, registers into use-set 1.
struct FILTER_D3D9_QUAD {
  int32_t Source, Dest, Second;
  float SX1, SY1, SX2, SY2;
  float DX, DY, Width, Height;
  float TX1, TY1, TX2, TY2;  // second texture, in texels
  int32_t Linear;
};

static int FilterD3D9_DrawQuad(const FILTER_D3D9_SHADER &shader, const FILTER_D3D9_QUAD &quad,
                               const float (*registers)[4], int count) {
  FILTER_D3D9_SURFACE source, dest, second{};
  // A Shader handle must hold its object (a precompiled mix's creation may have been refused).
  const SHADER_HANDLE_DATA *record = shader.Handle >= 0 ? Graphics_Shader_GetData(shader.Handle, 0) : nullptr;
  if (shader.Handle >= 0 && (record == nullptr || record->Kind != GRAPHICS_SHADER_PIXEL || record->PF == nullptr ||
                            record->PF->Object == nullptr)) {
    return -1;
  }
  if (FilterD3D9_ShaderMissing(shader) || FilterD3D9_Resolve(quad.Source, &source) < 0 || source.Texture == nullptr ||
      FilterD3D9_Resolve(quad.Dest, &dest) < 0 || dest.Target == nullptr || !dest.Drawable) {
    return -1;
  }
  if (quad.Second >= 0 && (FilterD3D9_Resolve(quad.Second, &second) < 0 || second.Texture == nullptr)) return -1;
  FilterD3D9_ResolveMultiSample(source);
  if (quad.Second >= 0) FilterD3D9_ResolveMultiSample(second);
  FILTER_D3D9_VERTEX vertices[4];
  const float W = float(source.TextureWidth), H = float(source.TextureHeight);
  const float TW = float(std::max(second.TextureWidth, 1)), TH = float(std::max(second.TextureHeight, 1));
  for (int i = 0; i < 4; ++i) {
    const int col = i & 1, row = i >> 1;
    FILTER_D3D9_VERTEX &v = vertices[i];
    v.x = float(dest.OffsetX) + quad.DX + (col ? quad.Width : 0.0f) - 0.5f;
    v.y = float(dest.OffsetY) + quad.DY + (row ? quad.Height : 0.0f) - 0.5f;
    v.z = 0.0f;
    v.rhw = 1.0f;
    v.diffuse = v.specular = 0xFFFFFFFFu;
    v.u0 = (float(source.OffsetX) + (col ? quad.SX2 : quad.SX1)) / W;
    v.v0 = (float(source.OffsetY) + (row ? quad.SY2 : quad.SY1)) / H;
    v.u1 = (float(second.OffsetX) + (col ? quad.TX2 : quad.TX1)) / TW;
    v.v1 = (float(second.OffsetY) + (row ? quad.TY2 : quad.TY1)) / TH;
  }
  // The shaders form the second coordinates from the first: u1 = u0 x scale + offset.
  float secondUV[1][4] = {{1.0f, 1.0f, 0.0f, 0.0f}};
  if (vertices[3].u0 != vertices[0].u0 && vertices[3].v0 != vertices[0].v0) {
    secondUV[0][0] = (vertices[3].u1 - vertices[0].u1) / (vertices[3].u0 - vertices[0].u0);
    secondUV[0][1] = (vertices[3].v1 - vertices[0].v1) / (vertices[3].v0 - vertices[0].v0);
    secondUV[0][2] = vertices[0].u1 - vertices[0].u0 * secondUV[0][0];
    secondUV[0][3] = vertices[0].v1 - vertices[0].v0 * secondUV[0][1];
  }
  // The user-shader settings this draw changes.
  const GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  const FILTER_D3D9_USER_SHADER_STATE saved = {settings.UserPixelShader, {settings.ShaderTextures[0], settings.ShaderTextures[1]}};
  Graphics_D3D9_FlushPending();
  Graphics_D3D9_OpenScene();
  if (Graphics_D3D9_StateCache_SetRenderTarget(dest.Target, 0) < 0) return -1;
  const RECT whole = {0, 0, LONG(dest.TextureWidth), LONG(dest.TextureHeight)};
  Graphics_D3D9_StateCache_SetScissorRect(&whole);
  SetDrawSamplingMode(quad.Linear ? 1 : 0);
  BindShaderTexture(0, quad.Source);
  BindShaderTexture(1, quad.Second >= 0 ? quad.Second : -1);
  // The draw preparation sets the selected user pixel shader through the state cache.
  if (shader.Handle >= 0) SelectUserPixelShader(shader.Handle);
  Graphics_D3D9_PrepareDrawForUserShader(0, -1, 1, 1);
  if (shader.Handle < 0) Graphics_D3D9_StateCache_SetPixelShader(shader.Own, 0);
  for (int stage = 0; stage < 2; ++stage) {
    Graphics_D3D9_StateCache_SetAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, stage);
  }
  if (count > 0) {
    Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_PS_FLOAT, FILTER_D3D9_USESET, 0, registers,
                                       count, 1);
  }
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_PS_FLOAT, FILTER_D3D9_USESET,
                                     FILTER_D3D9_SECOND_UV_REGISTER, secondUV, 1, 1);
  Graphics_D3D9_StateCache_SetFVF(FILTER_D3D9_FVF);
  const HRESULT drawn = Wrap_IDirect3DDevice9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, sizeof(FILTER_D3D9_VERTEX));
  if (count > 0) {
    Graphics_D3D9_ShaderConstant_ReleaseArea(&g_GraphicsD3D9ShaderConst, SHADERCONST_PS_FLOAT, FILTER_D3D9_USESET, 0, count);
  }
  Graphics_D3D9_ShaderConstant_ReleaseArea(&g_GraphicsD3D9ShaderConst, SHADERCONST_PS_FLOAT, FILTER_D3D9_USESET,
                                           FILTER_D3D9_SECOND_UV_REGISTER, 1);
  // Back to the user's shader and textures; the next draw's preparation sets its own pixel shader.
  for (int slot = 0; slot < 2; ++slot) BindShaderTexture(slot, saved.Textures[slot] != 0 ? saved.Textures[slot] : -1);
  g_GraphicsSystem.DrawSettings.UserPixelShader = saved.PixelShader;
  Graphics_D3D9_StateCache_ResetPixelShader(0);
  if (dest.Target != dest.Level0 && dest.Level0 != nullptr) FilterD3D9_ResolveMultiSample(dest);
  return drawn == D3D_OK ? 0 : -1;
}

// Point copy of a rectangle between two Graphs (or into the draw screen).
static int FilterD3D9_Copy(int from, int x1, int y1, int x2, int y2, int to, int destX, int destY) {
  const FILTER_D3D9_QUAD quad = {from, to, -1, float(x1), float(y1), float(x2), float(y2), float(destX), float(destY),
                                 float(x2 - x1), float(y2 - y1), 0, 0, 0, 0, 0};
  return FilterD3D9_DrawQuad(FILTER_D3D9_SHADER{-1, FilterD3D9_CopyShader()}, quad, nullptr, 0);
}

// The quad of one pass, from the pass's source into its destination; the blend image (or the draw's
// second texture) on slot 1.
static int FilterD3D9_DrawPass(const FILTER_D3D9_SHADER &shader, const FILTER_CALL_INFO *info, const FILTER_D3D9_DRAW &draw,
                               const float (*registers)[4], int count) {
  const int w = (info->srcX2 - info->srcX1) / draw.Divisor * draw.Divisor;
  const int h = (info->srcY2 - info->srcY1) / draw.Divisor * draw.Divisor;
  FILTER_D3D9_QUAD quad = {info->srcGraph, info->destGraph, info->isBlend ? info->blendGraph : draw.Second,
                           float(info->srcX1), float(info->srcY1), float(info->srcX1 + w), float(info->srcY1 + h),
                           float(info->destX), float(info->destY), float(w / draw.Divisor), float(h / draw.Divisor),
                           0, 0, 0, 0, draw.Linear};
  if (draw.ScaleWidth > 0) {
    quad.Width = float(draw.ScaleWidth);
    quad.Height = float(draw.ScaleHeight);
  }
  if (quad.Second >= 0) {
    int sw = 0, sh = 0;
    if (GetGraphDimensions(quad.Second, &sw, &sh) != 0) return -1;
    if (info->blendPosEnable) {
      quad.TX1 = float(info->blendX);
      quad.TY1 = float(info->blendY);
      quad.TX2 = float(info->blendRectEnable ? info->blendX2 : info->blendX + w);
      quad.TY2 = float(info->blendRectEnable ? info->blendY2 : info->blendY + h);
    } else {
      quad.TX2 = float(sw);
      quad.TY2 = float(sh);
    }
  }
  return FilterD3D9_DrawQuad(shader, quad, registers, count);
}

// The common shape of a one-quad filter: shader, registers, draw.
static int FilterD3D9_Run(FILTER_CALL_INFO *info, int slot, const float (*registers)[4], int count,
                          const FILTER_D3D9_DRAW &draw) {
  if (!FilterD3D9_DeviceReady()) return -1;
  const FILTER_D3D9_SHADER shader = FilterD3D9_SlotShader(slot);
  if (FilterD3D9_ShaderMissing(shader)) return -1;
  return FilterD3D9_DrawPass(shader, info, draw, registers, count);
}

static FILTER_D3D9_DRAW FilterD3D9_Plain(int linear = 0) { return FILTER_D3D9_DRAW{linear, 1, -1, 0, 0}; }

// The pass of the kinds whose registers both back ends write alike (QnGraphFilterShaderKinds.h).
struct FILTER_D3D9_PASS {
  using DRAW = FILTER_D3D9_DRAW;
  static DRAW Plain(int linear = 0) { return FilterD3D9_Plain(linear); }
  static int Run(FILTER_CALL_INFO *info, int slot, const float (*registers)[4], int count, const DRAW &draw) {
    return FilterD3D9_Run(info, slot, registers, count, draw);
  }
  static int SourcePlace(int graph, FILTER_SOURCE_PLACE *out) {
    FILTER_D3D9_SURFACE source;
    if (!FilterD3D9_DeviceReady() || FilterD3D9_Resolve(graph, &source) < 0) return -1;
    *out = FILTER_SOURCE_PLACE{source.OffsetX, source.OffsetY, source.TextureWidth, source.TextureHeight};
    return 0;
  }
};
using FilterD3D9Kinds = FILTER_SHADER_KINDS<FILTER_D3D9_PASS>;

// ---- Public functions: shaders and work Graphs ---------------------------------------------------

// The table's Shader handles keep their code and come back with the device on their own.
void Filter_D3D9_ReleaseShaders(void) {
  if (FilterD3D9CopyShader != nullptr) FilterD3D9CopyShader->Release();
  FilterD3D9CopyShader = nullptr;
}

static int Filter_D3D9_CreateShader(const char *name) {
  int64_t size = 0;
  const DWORD *code = FilterD3D9_ArchiveCode(name, &size);
  return code != nullptr ? Graphics_Shader_CreateHandleFromMemory(GRAPHICS_SHADER_PIXEL, code, int(size), 0, 0, 0) : -1;
}

static int Filter_D3D9_CreatePrecompiledRGBAMix(int index) {
  const GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (!s.BasePackLoaded || index < 0 || index >= D3D9_RGBA_MIX_SLOTS || s.RgbaMixCode[index] == nullptr ||
      s.RgbaMixSize[index] < 4) {
    return -1;
  }
  return CreatePixelShaderFromMemory(s.RgbaMixCode[index], int(s.RgbaMixSize[index]));
}

static int32_t &FilterD3D9_WorkGraphEntry(int floatFlag, int float32, int width, int height, int slot) {
  const int cw = Filter_WorkSizeClass(width), ch = Filter_WorkSizeClass(height);
  return FilterD3D9WorkGraphs.Graphs[floatFlag ? 1 : 0][floatFlag && float32 ? 1 : 0][cw][ch][slot ? 1 : 0];
}

int Filter_D3D9_FindWorkGraph(int floatFlag, int float32, int width, int height, int slot) {
  const int32_t entry = FilterD3D9_WorkGraphEntry(floatFlag, float32, width, height, slot);
  return entry >= 0 && Graphics_Graph_IsValid(entry) ? entry : -1;
}

static int Filter_D3D9_GetWorkGraph(int floatFlag, int float32, int width, int height, int slot) {
  int32_t &entry = FilterD3D9_WorkGraphEntry(floatFlag, float32, width, height, slot);
  if (entry >= 0 && Graphics_Graph_IsValid(entry)) return entry;
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamDrawable(&param, 32, 1);
  if (floatFlag) {
    param.DrawableFloat = 1;
    param.DrawableChannelCount = 4;
    param.ChannelBits = float32 ? 32 : 16;
  }
  return Filter_MakeWorkGraph(&param, Filter_WorkSizeClass(width), Filter_WorkSizeClass(height), &entry);
}

// ---- Public functions: pass machinery -----------------------------------------------------------

static void FilterD3D9_SaveDrawParams(void) {
  FILTER_D3D9_SAVED_STATE &saved = FilterD3D9Saved;
  const GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  saved = FILTER_D3D9_SAVED_STATE{};
  saved.Active = 1;
  for (int i = 0; i < D3D9_RENDER_TARGET_MAX; ++i) {
    saved.RenderTargets[i] = g_GraphicsD3D9StateCache.renderTargets[i];
    if (i > 0 && saved.RenderTargets[i] != nullptr) Graphics_D3D9_StateCache_SetRenderTarget(nullptr, i);
  }
  saved.BlendMode = settings.BlendModeAsSet;
  saved.BlendParam = settings.BlendParam;
  saved.AlphaTestMode = settings.AlphaTestMode;
  saved.AlphaTestRef = settings.AlphaTestRef;
  saved.SamplingMode = settings.DrawMode;
  saved.FogEnable = settings.FogEnable;
  SetCurrentBlendMode(14, 255);
  SetDrawAlphaTestMode(8, 0);
  SetDrawSamplingMode(1);
  SetDrawFogEnable(0);
  // A work Graph may be larger than the depth surface, which the device refuses to draw with. A
  // depth clear still pending goes to the depth surface first.
  Graphics_D3D9_StateCache_SendDepthClear();
  if (g_DirectX9API.Device != nullptr && SUCCEEDED(g_DirectX9API.Device->GetDepthStencilSurface(&saved.DepthStencil))) {
    Wrap_IDirect3DDevice9_SetDepthStencilSurface(nullptr);
  } else {
    saved.DepthStencil = nullptr;
  }
}

static void FilterD3D9_RestoreDrawParams(void) {
  FILTER_D3D9_SAVED_STATE &saved = FilterD3D9Saved;
  if (!saved.Active) return;
  saved.Active = 0;
  Graphics_D3D9_FlushPending();
  if (saved.DepthStencil != nullptr) {
    Wrap_IDirect3DDevice9_SetDepthStencilSurface(saved.DepthStencil);
    saved.DepthStencil->Release();
    saved.DepthStencil = nullptr;
  }
  for (int i = 0; i < D3D9_RENDER_TARGET_MAX; ++i) {
    if (saved.RenderTargets[i] != nullptr) Graphics_D3D9_StateCache_SetRenderTarget(saved.RenderTargets[i], i);
  }
  // The draw area of the restored target (setting the target reset the device's viewport).
  Graphics_D3D9_PF_ApplyDrawArea();
  SetDrawFogEnable(saved.FogEnable);
  SetDrawAlphaTestMode(saved.AlphaTestMode, saved.AlphaTestRef);
  SetDrawSamplingMode(saved.SamplingMode);
  SetCurrentBlendMode(saved.BlendMode, saved.BlendParam);
}

static int Filter_D3D9_PassSetup(FILTER_CALL_INFO *info, const FILTER_PARAMS *params) {
  const bool gauss = !info->isBlend && info->kind == FILTER_KIND_GAUSS;
  const bool hsbShift = !info->isBlend && (info->kind == FILTER_KIND_HSB || info->kind == FILTER_KIND_HSB_PMA) &&
                        params->hsbType != 1;
  info->passCount = gauss || hsbShift ? 2 : 1;
  // Every Direct3D 9 call draws through work Graphs (the back end's filter-shift flag is never set).
  info->useWorkImage = g_GraphicsD3D9.FilterShift == 0 || gauss || info->destX != info->srcX1 || info->destY != info->srcY1
                           ? 1
                           : 0;
  FilterD3D9Call = Filter_PassCall(info, params);
  if (g_DirectX9API.Device == nullptr) return 0;
  Graphics_D3D9_FlushPending();
  Graphics_D3D9_OpenScene();
  FilterD3D9_SaveDrawParams();
  return 0;
}

static int Filter_D3D9_PassEnd(void) {
  FilterD3D9_RestoreDrawParams();
  return 0;
}

static int Filter_D3D9_DestGraphSetup(FILTER_CALL_INFO *info, int *source, int *dest) {
  FILTER_D3D9_SURFACE from, to;
  if (FilterD3D9_Resolve(info->srcGraph, &from) < 0) return -1;
  const bool screen = info->destGraph == FILTER_DRAW_SCREEN;
  if (FilterD3D9_Resolve(info->destGraph, &to) < 0) return -1;
  // A ShadowMap filtered in place is drawn into by the last pass (it is not read then).
  const bool unusable = from.IsGraph && !screen &&
                        ((info->useWorkImage && info->destGraph == info->srcGraph) || (to.IsGraph && !to.Drawable));
  const bool pingPong = info->useWorkImage && (info->passCount - info->passIndex) % 2 == 0;
  const bool copySource = info->passIndex == 0 && from.IsGraph && from.NeedsCopy;
  int drawSlot = -1;
  if (!unusable && !pingPong) {
    *dest = info->destGraph;
  } else {
    drawSlot = unusable && !pingPong ? 1 : 0;
    int width = 0, height = 0;
    Filter_PassOutputSize(FilterD3D9Call, info, &width, &height);
    // The source's size (its texture's, unless it is copied out of it); larger where the output
    // reaches further, which would otherwise be cut off.
    const int workWidth = std::max(copySource ? from.Width : from.TextureWidth, info->destX + width);
    const int workHeight = std::max(copySource ? from.Height : from.TextureHeight, info->destY + height);
    *dest = Filter_D3D9_GetWorkGraph(to.Float, to.Float32, std::max(workWidth, 1), std::max(workHeight, 1), drawSlot);
    if (*dest < 0) return -1;
    // A pass that leaves pixels alone leaves what the destination holds.
    if (FilterD3D9Call.KeepDestination && !pingPong && !screen) {
      FilterD3D9_Copy(info->destGraph, info->destX, info->destY, info->destX + width, info->destY + height, *dest,
                      info->destX, info->destY);
    }
  }
  if (copySource) {
    const int copySlot = drawSlot == 0 ? 1 : 0;
    const int copy = Filter_D3D9_GetWorkGraph(from.Float, from.Float32, from.Width, from.Height, copySlot);
    if (copy < 0) return -1;
    GRAPH_HANDLE_DATA *graph = Graphics_Graph_GetData(*source, 0);
    FILTER_D3D9_SURFACE into;
    if (graph == nullptr || FilterD3D9_Resolve(copy, &into) < 0 || into.Target == nullptr) return -1;
    // Each tile of the source at its place in the copy, with its own texture coordinates; drawn
    // transparent, so that the replacing blend of the passes carries the tile's alpha over too.
    Graphics_D3D9_FlushPending();
    Graphics_D3D9_OpenScene();
    if (Graphics_D3D9_StateCache_SetRenderTarget(into.Target, 0) < 0) return -1;
    const RECT whole = {0, 0, LONG(into.TextureWidth), LONG(into.TextureHeight)};
    Graphics_D3D9_StateCache_SetScissorRect(&whole);
    for (int i = 0; i < graph->DrawTileCount; ++i) {
      const GRAPH_TILE_CORNER *c = graph->DrawTiles[i].Corners;
      SCREEN_VERTEX_2D v[4];
      for (int k = 0; k < 4; ++k) {
        v[k] = SCREEN_VERTEX_2D{float(into.OffsetX) + c[k].x - 0.5f, float(into.OffsetY) + c[k].y - 0.5f, 0.0f, 1.0f, 0xFFFFFFFFu,
                                c[k].u, c[k].v};
      }
      if (Graphics_D3D9_DrawGraphVertices2D(v, 4, PRIMITIVE_TRIANGLESTRIP, *source, 1, 0, 0, 0, 0, i, 0) < 0) return -1;
    }
    *source = copy;
  }
  return 0;
}

static int Filter_D3D9_DestGraphUpdate(FILTER_CALL_INFO *info, int lastDest, int lastResult) {
  // Nothing to bring over after a failed pass, nor from the destination onto itself.
  if (lastResult < 0 || lastDest < 0 || lastDest == info->destGraph) return 0;
  int width = 0, height = 0;
  Filter_PassOutputSize(FilterD3D9Call, info, &width, &height);
  const int x1 = info->destX, y1 = info->destY, x2 = x1 + width, y2 = y1 + height;
  FILTER_D3D9_SURFACE from, to;
  if (FilterD3D9_Resolve(lastDest, &from) < 0) return 0;
  if (FilterD3D9_Resolve(info->destGraph, &to) == 0 && to.Drawable) {
    // The draw settings of the passes are back already: the copy runs under its own.
    FilterD3D9_SaveDrawParams();
    FilterD3D9_Copy(lastDest, x1, y1, std::min(x2, from.Width), std::min(y2, from.Height), info->destGraph, x1, y1);
    FilterD3D9_RestoreDrawParams();
  } else {
    // A destination that is not drawn into takes the pixels through the image transfer.
    Graphics_Graph_CopyScreenRect(lastDest, 0, 0, x1, y1, std::min(x2, from.Width), std::min(y2, from.Height), x1, y1,
                                  info->destGraph);
  }
  return 0;
}

// ---- Public functions: filters ------------------------------------------------------------------

// The blur's registers: c0 the source's texture size, c1-c4 the 16 weights, c5-c20 one tap offset
// each along the pass's axis (the first zero), c21 the texel centres at the source rectangle's edges,
// which the taps are clamped to (past them a work Graph holds what an earlier filter left). Pass 1
// reads down to the bottom of its texture, where pass 0 repeated its last row.
static void FilterD3D9_GaussRegisters(const FILTER_CALL_INFO *info, const FILTER_D3D9_SURFACE &source, const float *weights,
                                      float registers[FILTER_D3D9_GAUSS_REGISTERS][4]) {
  std::memset(registers, 0, sizeof(float) * FILTER_D3D9_GAUSS_REGISTERS * 4);
  const float W = float(source.TextureWidth), H = float(source.TextureHeight);
  registers[0][0] = W;
  registers[0][1] = H;
  std::memcpy(registers[1], weights, sizeof(float) * FILTER_GAUSS_WEIGHTS);
  const bool vertical = info->passIndex == 1;
  for (int i = 1; i < FILTER_GAUSS_WEIGHTS; ++i) {
    const float k = 2.0f * float(i) - 0.5f;
    registers[5 + i][0] = vertical ? 0.0f : k / W;
    registers[5 + i][1] = vertical ? k / H : 0.0f;
  }
  const FILTER_SOURCE_PLACE place = {source.OffsetX, source.OffsetY, source.TextureWidth, source.TextureHeight};
  Filter_ClampRect(info, place, registers[FILTER_D3D9_GAUSS_CLAMP]);
  if (vertical) registers[FILTER_D3D9_GAUSS_CLAMP][3] = (H - 0.5f) / H;
}

// The rows of pass 0's destination below what it wrote, down to the bottom of its texture, get the
// blurred last row again: the same quad over the source's last row, whose centre all four vertices
// sample (the pass's own destination is not read while it is the render target).
static int FilterD3D9_GaussEdgeRows(const FILTER_D3D9_SHADER &shader, const FILTER_CALL_INFO *info,
                                    const float (*registers)[4]) {
  FILTER_D3D9_SURFACE dest;
  if (FilterD3D9_Resolve(info->destGraph, &dest) < 0) return -1;
  const int width = info->srcX2 - info->srcX1, below = info->destY + (info->srcY2 - info->srcY1);
  const int rows = dest.TextureHeight - dest.OffsetY - below;
  if (rows <= 0) return 0;
  const float row = float(info->srcY2) - 0.5f;
  const FILTER_D3D9_QUAD quad = {info->srcGraph,   info->destGraph, -1, float(info->srcX1), row,
                                 float(info->srcX2), row, float(info->destX), float(below), float(width), float(rows),
                                 0, 0, 0, 0, 1};
  return FilterD3D9_DrawQuad(shader, quad, registers, FILTER_D3D9_GAUSS_REGISTERS);
}

// Pass 0 blurs across, pass 1 down; pass 1 reads below its rectangle the rows pass 0 repeated there.
static int Filter_D3D9_Gauss(FILTER_CALL_INFO *info, int kernel, float, const float *weights) {
  if (!FilterD3D9_DeviceReady()) return -1;
  FILTER_D3D9_SURFACE source;
  if (FilterD3D9_Resolve(info->srcGraph, &source) < 0) return -1;
  float registers[FILTER_D3D9_GAUSS_REGISTERS][4];
  FilterD3D9_GaussRegisters(info, source, weights, registers);
  const FILTER_D3D9_SHADER shader = FilterD3D9_SlotShader(Filter_GaussSlot(kernel));
  if (FilterD3D9_ShaderMissing(shader)) return -1;
  const int drawn = FilterD3D9_DrawPass(shader, info, FilterD3D9_Plain(1), registers, FILTER_D3D9_GAUSS_REGISTERS);
  if (drawn < 0 || info->passIndex != 0) return drawn;
  return FilterD3D9_GaussEdgeRows(shader, info, registers);
}

// Setting the hue is one pass; shifting it is two, through a work Graph of hue, saturation and
// lightness bytes (pass 0 writes it, pass 1 reads it).
static int Filter_D3D9_Hsb(FILTER_CALL_INFO *info, int type, float hue, float saturation, float bright, int pma) {
  if (!FilterD3D9_DeviceReady()) return -1;
  const int step = type == 1 ? 2 : info->passIndex == 0 ? 0 : 1;
  const int index = step * 2 + (pma ? 1 : 0);
  const FILTER_D3D9_SHADER shader = FilterD3D9_SlotShader(FILTER_SLOT_HSB + index, FilterD3D9HsbNames[index]);
  if (FilterD3D9_ShaderMissing(shader)) return -1;
  float registers[3][4];
  Filter_HsbRegisters(hue, saturation, bright, registers);
  return FilterD3D9_DrawPass(shader, info, FilterD3D9_Plain(), registers, 3);
}

static int Filter_D3D9_DownScale(FILTER_CALL_INFO *info, int factor) {
  if (!FilterD3D9_DeviceReady()) return -1;
  FILTER_D3D9_SURFACE source;
  if (FilterD3D9_Resolve(info->srcGraph, &source) < 0) return -1;
  // One tap a register around the output pixel's centre, each between texel pairs (the shader reads
  // the block texel by texel, so the average is exact).
  float registers[16][4] = {};
  const int count = Filter_DownScaleTaps(factor, source.TextureWidth, source.TextureHeight, &registers[0][0], 4);
  FILTER_D3D9_DRAW draw = FilterD3D9_Plain(1);
  draw.Divisor = factor;
  const int slot = FILTER_SLOT_DOWN_SCALE + (factor == 4 ? 1 : factor == 8 ? 2 : 0);
  return FilterD3D9_Run(info, slot, registers, count, draw);
}

static int Filter_D3D9_Level(FILTER_CALL_INFO *info, float inMin, float inMax, float, float outMin, float outMax,
                             int pma) {
  const int lookup = Filter_ShaderTable()[FILTER_SLOT_LEVEL_LOOKUP_GRAPH];
  int tw = 0, th = 0;
  if (lookup < 0 || GetGraphTextureDimensions(lookup, &tw, &th) != 0) return -1;
  // The shader works on the bytes the CPU path forms from these values; c1 keeps the input maximum
  // and the lookup texture's size.
  const float range = inMax - inMin;
  const float registers[2][4] = {{inMin, range > 0.0f ? 1.0f / range : 0.0f, outMin, outMax},
                                 {inMax, 0.0f, float(tw), float(th)}};
  FILTER_D3D9_DRAW draw = FilterD3D9_Plain(1);
  draw.Second = lookup;
  return FilterD3D9_Run(info, FILTER_SLOT_LEVEL + (pma ? 1 : 0), registers, 2, draw);
}

static int Filter_D3D9_GradientMap(FILTER_CALL_INFO *info, int gradient, int reverse, int pma) {
  if (!FilterD3D9_DeviceReady()) return -1;
  FILTER_D3D9_SURFACE map;
  if (FilterD3D9_Resolve(gradient, &map) < 0) return -1;
  // c1: the gradient's first row in its texture and its width; c2 its texture's size.
  const float registers[3][4] = {{FILTER_LUMA[0], FILTER_LUMA[1], FILTER_LUMA[2], 0.0f},
                                 {float(map.OffsetX), float(map.OffsetY), float(map.Width), 0.0f},
                                 {float(map.TextureWidth), float(map.TextureHeight), 0.0f, 0.0f}};
  FILTER_D3D9_DRAW draw = FilterD3D9_Plain();
  draw.Second = gradient;
  return FilterD3D9_Run(info, FILTER_SLOT_GRADIENT_MAP + (reverse ? 1 : 0) * 2 + (pma ? 1 : 0), registers, 3, draw);
}

static int Filter_D3D9_YuvToRgb(FILTER_CALL_INFO *info, int uvGraph) {
  if (!FilterD3D9_DeviceReady()) return -1;
  const bool rra = info->kind == FILTER_KIND_Y2UV2_TO_RGB_RRA || info->kind == FILTER_KIND_Y2UV1_TO_RGB_RRA;
  float registers[1][4];
  if (Filter_YuvRegister(info, uvGraph, rra, registers[0]) < 0) return -1;
  FILTER_D3D9_DRAW draw = FilterD3D9_Plain();
  if (uvGraph >= 0) draw.Second = uvGraph;
  // A movie's one- and two-channel plane Graphs are A8R8G8B8 here with their channels repeated (Y in
  // every channel; U, V in blue, green and again in red, alpha): the plane shaders read red and green.
  if (info->yuvPlanes && uvGraph < 0) return -1;
  const int slot = info->yuvPlanes ? Filter_YuvPlanesSlot(info->yuvPlanes, rra)
                                   : FILTER_SLOT_YUV_TO_RGB + (rra ? 2 : 0) + (uvGraph >= 0 ? 1 : 0);
  return FilterD3D9_Run(info, slot, registers, 1, draw);
}

// Bicubic and Lanczos-3: the quad over the output rectangle reads the source rectangle; c1 bounds the
// taps to the rectangle.
static int FilterD3D9_Scale(FILTER_CALL_INFO *info, int width, int height, bool lanczos) {
  if (!FilterD3D9_DeviceReady()) return -1;
  FILTER_D3D9_SURFACE source;
  if (FilterD3D9_Resolve(info->srcGraph, &source) < 0) return -1;
  const float registers[2][4] = {{float(source.TextureWidth), float(source.TextureHeight), 0.0f, 0.0f},
                                 {float(info->srcX1 + source.OffsetX), float(info->srcY1 + source.OffsetY),
                                  float(info->srcX2 + source.OffsetX - 1), float(info->srcY2 + source.OffsetY - 1)}};
  FILTER_D3D9_DRAW draw = FilterD3D9_Plain();
  draw.ScaleWidth = width;
  draw.ScaleHeight = height;
  return FilterD3D9_Run(info, lanczos ? FILTER_SLOT_LANCZOS3 : FILTER_SLOT_BICUBIC, registers, 2, draw);
}

static int Filter_D3D9_Bicubic(FILTER_CALL_INFO *info, int width, int height) {
  return FilterD3D9_Scale(info, width, height, false);
}

static int Filter_D3D9_Lanczos3(FILTER_CALL_INFO *info, int width, int height) {
  return FilterD3D9_Scale(info, width, height, true);
}

static int Filter_D3D9_BasicBlend(FILTER_CALL_INFO *info, int) {
  if (info->kind < 0 || info->kind >= BLEND_KIND_COUNT || Filter_SlotName(FILTER_SLOT_BASIC_BLEND + info->kind) == nullptr) {
    return -1;
  }
  const float ratio = info->blendRatio;
  const float registers[2][4] = {{ratio, ratio, ratio, ratio}, {1.0f, 1.0f, 1.0f, 1.0f}};
  return FilterD3D9_Run(info, FILTER_SLOT_BASIC_BLEND + info->kind, registers, 2, FilterD3D9_Plain(1));
}

static int Filter_D3D9_RGBAMix(FILTER_CALL_INFO *info, int red, int green, int blue, int alpha, int pma) {
  if (!FilterD3D9_DeviceReady()) return -1;
  int selectors[4] = {red, green, blue, alpha}, swapped = 0;
  const FILTER_CALL_INFO saved = *info;
  const FILTER_D3D9_SHADER shader = {Filter_GetRGBAMixShader(info, selectors, pma, &swapped), nullptr};
  if (swapped) Filter_SwapRGBAMixRects(info, saved);
  int result = -1;
  if (!FilterD3D9_ShaderMissing(shader)) {
    const float registers[2][4] = {{info->blendRatio, info->blendRatio, info->blendRatio, info->blendRatio},
                                   {float(selectors[0]) + 0.5f, float(selectors[1]) + 0.5f, float(selectors[2]) + 0.5f,
                                    float(selectors[3]) + 0.5f}};
    result = FilterD3D9_DrawPass(shader, info, FilterD3D9_Plain(), registers, 2);
  }
  *info = saved;
  return result;
}

// ---- The back end's table ------------------------------------------------------------------------

// FloatColorScale and SSAO have no Direct3D 9 implementation (the front end refuses them here).
const FILTER_HARDWARE_FUNCTIONS FilterD3D9Functions = {
    FilterD3D9Kinds::Mono,
    Filter_D3D9_Gauss,
    Filter_D3D9_DownScale,
    FilterD3D9Kinds::BrightClip,
    FilterD3D9Kinds::BrightnessScale,
    Filter_D3D9_Hsb,
    FilterD3D9Kinds::Invert,
    Filter_D3D9_Level,
    FilterD3D9Kinds::TwoColor,
    Filter_D3D9_GradientMap,
    FilterD3D9Kinds::Replacement,
    FilterD3D9Kinds::PremultipliedAlpha,
    FilterD3D9Kinds::InterpolatedAlpha,
    Filter_D3D9_YuvToRgb,
    Filter_D3D9_Bicubic,
    Filter_D3D9_Lanczos3,
    nullptr,
    nullptr,
    Filter_D3D9_BasicBlend,
    Filter_D3D9_RGBAMix,
    Filter_D3D9_PassSetup,
    Filter_D3D9_DestGraphSetup,
    Filter_D3D9_PassEnd,
    Filter_D3D9_DestGraphUpdate,
    Filter_D3D9_CreateShader,
    Filter_D3D9_CreatePrecompiledRGBAMix,
};
