// Direct3D 9 objects of the mask screen: the mask bytes as a power-of-two alpha texture (filled through
// a system-memory copy, as a Direct3D 9Ex device has no managed pool), and the power-of-two screen
// copy that drawing goes to while the mask is in use. The begin hook copies the real target's
// rectangle into the screen copy; the after hook draws the copy back onto the real target with the
// mask's alpha tested, so that only pixels the mask allows change. A growing mask moves its screen
// copy aside, makes a larger one and copies the old picture over. All of them are default-pool
// objects: the device's release lets them go and its re-creation makes them again (QnMask).
// Calls: the draw-target choice, the state cache and blend builder, the mask screen's record, QnLog.
// State: the mask objects in g_GraphicsD3D9; main thread only.

#include "QnGraphicsD3D9.h"

#include <algorithm>
#include <cstring>

#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsShadowMap.h"
#include "QnLog.h"
#include "QnMask.h"

// ---- Constants -----------------------------------------------------------------------------------

// Pre-transformed position, diffuse colour and one set of coordinates, shared by both textures (they
// have the same size).
static constexpr DWORD D3D9_MASK_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
static constexpr int D3D9_MASK_SAMPLERS = 2;

// ---- Internal functions --------------------------------------------------------------------------

#define SC g_GraphicsD3D9StateCache
#define DEVICE (g_DirectX9API.Device != nullptr)

// An 8-bit alpha format when the device samples one, else 32-bit colour with alpha.
static D3DFORMAT Mask9_ImageFormat(void) {
  return Wrap_IDirect3D9_CheckDeviceFormat(Graphics_D3D9_Adapter(), D3DDEVTYPE_HAL, g_GraphicsD3D9.ScreenFormat, 0,
                                           D3DRTYPE_TEXTURE, D3DFMT_A8) == D3D_OK
             ? D3DFMT_A8
             : D3DFMT_A8R8G8B8;
}

static void Mask9_TextureSize(IDirect3DTexture9 *texture, int *width, int *height) {
  D3DSURFACE_DESC desc = {};
  texture->GetLevelDesc(0, &desc);
  *width = int(desc.Width);
  *height = int(desc.Height);
}

// Writes the mask bytes of a rectangle (clamped to the mask) into the image. A texel keeps only
// whether drawing is allowed (255 or 0): the after hook tests alpha against 0, and an allowed
// pixel of a target with alpha becomes opaque as on the other back end.
static int Mask9_UploadImage(const RECT_I32 &area) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  const MASK_SCREEN_STATE &m = g_MaskScreen;
  if (s.MaskImageTexture == nullptr || s.MaskImageCopy == nullptr || m.Data == nullptr) return -1;
  int textureWidth = 0, textureHeight = 0;
  Mask9_TextureSize(s.MaskImageCopy, &textureWidth, &textureHeight);
  const int left = std::max(area.left, 0), top = std::max(area.top, 0);
  const int right = std::min({area.right, m.Width, textureWidth}), bottom = std::min({area.bottom, m.Height, textureHeight});
  if (left >= right || top >= bottom) return 0;
  const RECT rect = {left, top, right, bottom};
  D3DLOCKED_RECT locked = {};
  if (Wrap_IDirect3DTexture9_LockRect_Async(s.MaskImageCopy, 0, &locked, &rect, 0, 0) != D3D_OK) return -1;
  const bool alphaOnly = s.MaskImageFormat == D3DFMT_A8;
  for (int y = top; y < bottom; ++y) {
    const uint8_t *bytes = m.Data + size_t(y) * size_t(m.Pitch);
    uint8_t *row = static_cast<uint8_t *>(locked.pBits) + size_t(y - top) * size_t(locked.Pitch);
    for (int x = left; x < right; ++x) {
      const uint8_t texel = bytes[x] != 0 ? 0xFF : 0x00;
      if (alphaOnly) {
        row[x - left] = texel;
      } else {
        const uint32_t value = uint32_t(texel) << 24;
        std::memcpy(row + size_t(x - left) * 4, &value, 4);
      }
    }
  }
  Wrap_IDirect3DTexture9_UnlockRect_Async(s.MaskImageCopy, 0, 0);
  // The lock marked the rectangle dirty: only it goes to the device's texture.
  return Wrap_IDirect3DDevice9_UpdateTexture_Async(s.MaskImageCopy, s.MaskImageTexture, 0) == D3D_OK ? 0 : -1;
}

static void Mask9_ReleaseImage(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  Wrap_ReleaseD3D9(s.MaskImageTexture);
  Wrap_ReleaseD3D9(s.MaskImageCopy);
}

// The front end's draw target: a ShadowMap record while one is drawn, else a Graph record (null for
// the screens).
static void Mask9_CurrentTarget(SHADOWMAP_HANDLE_DATA **map, GRAPH_HANDLE_DATA **graph) {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const int target = s.DrawTargets[0];
  *map = s.DrawingShadowMap && target > 0 ? Graphics_ShadowMap_GetData(target, 0) : nullptr;
  *graph = *map == nullptr && target > 0 ? Graphics_Graph_GetData(target, 0) : nullptr;
}

// The surface that drawing reaches with the mask off.
static IDirect3DSurface9 *Mask9_RealTarget(void) {
  SHADOWMAP_HANDLE_DATA *map;
  GRAPH_HANDLE_DATA *graph;
  Mask9_CurrentTarget(&map, &graph);
  return Graphics_D3D9_DrawTargetSurface(map, graph, 0);
}

// Puts a render target other than the screen copy in every slot that holds the copy, so that its
// release frees it (the device keeps its render targets alive).
static void Mask9_Unbind(IDirect3DSurface9 *surface) {
  if (surface == nullptr) return;
  for (int slot = 0; slot < D3D9_RENDER_TARGET_MAX; ++slot) {
    if (SC.renderTargets[slot] != surface) continue;
    if (slot > 0) {
      Graphics_D3D9_StateCache_SetRenderTarget(nullptr, slot);
      continue;
    }
    IDirect3DSurface9 *real = Mask9_RealTarget();
    if (real != nullptr && real != surface) {
      Graphics_D3D9_FlushAndCloseScene();
      Graphics_D3D9_StateCache_SetRenderTarget(real, 0);
      Graphics_D3D9_PF_SetupDepthBuffer();
    }
  }
}

static void Mask9_ReleaseScreen(IDirect3DTexture9 *&texture, IDirect3DSurface9 *&surface) {
  Mask9_Unbind(surface);
  Wrap_ReleaseD3D9(surface);
  Wrap_ReleaseD3D9(texture);
}

// The rectangle within the screen copy and the given surface.
static bool Mask9_ClipRect(const RECT_I32 *rect, IDirect3DSurface9 *surface, RECT *out) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (rect == nullptr || surface == nullptr || s.MaskScreenTexture == nullptr) return false;
  D3DSURFACE_DESC desc = {};
  surface->GetDesc(&desc);
  int copyWidth = 0, copyHeight = 0;
  Mask9_TextureSize(s.MaskScreenTexture, &copyWidth, &copyHeight);
  out->left = std::max(rect->left, 0);
  out->top = std::max(rect->top, 0);
  out->right = std::min({rect->right, s.MaskWidth, copyWidth, int(desc.Width)});
  out->bottom = std::min({rect->bottom, s.MaskHeight, copyHeight, int(desc.Height)});
  return out->left < out->right && out->top < out->bottom;
}

// Draws the screen copy's rectangle onto the target where the mask image's alpha is not 0 (with the
// reverse flag: where it is 0). Fixed-function stages: colour from the copy, alpha from the mask.
// The cache's bindings and the states changed here are put back afterwards.
static int Mask9_Compose(IDirect3DSurface9 *target, const RECT &r) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  Graphics_D3D9_FlushPending();
  IDirect3DSurface9 *bound = SC.renderTargets[0];
  const D3DVIEWPORT9 viewport = SC.viewport;
  const int zEnable = SC.zEnable, fogEnable = SC.fogEnable, cullMode = SC.cullMode;
  if (bound != target) {
    Graphics_D3D9_CloseScene();
    Graphics_D3D9_StateCache_SetRenderTarget(target, 0);
  }
  Graphics_D3D9_OpenScene();
  Graphics_D3D9_StateCache_SetZEnable(0);
  if (fogEnable != 0) Graphics_D3D9_StateCache_SetFogEnable(0);
  Graphics_D3D9_StateCache_SetCullMode(0);
  Graphics_D3D9_StateCache_ResetVertexShader(0);
  Graphics_D3D9_StateCache_ResetPixelShader(0);
  Graphics_D3D9_StateCache_SetVertexBuffer(nullptr, 0);
  Graphics_D3D9_StateCache_SetIndexBuffer(nullptr);
  // Texel for pixel: point sampling, clamped, no coordinate transform; the cache's values come back
  // after the draw.
  for (int sampler = 0; sampler < D3D9_MASK_SAMPLERS; ++sampler) {
    Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), D3DSAMP_MINFILTER, D3DTEXF_POINT);
    Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    if (SC.texTransformEnable[sampler]) {
      Wrap_IDirect3DDevice9_SetTextureStageState(DWORD(sampler), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
  }
  GRAPHICS_D3D9_BLENDINFO info;
  std::memset(&info, 0, sizeof(info));
  info.alphaTestEnable = 1;
  info.alphaRef = 0;
  info.alphaFunc = D3DCMP_GREATER;
  info.srcBlend = info.destBlend = info.blendOp = -1;
  info.srcBlendAlpha = info.destBlendAlpha = info.blendOpAlpha = -1;
  info.stageCount = 3;
  const int16_t maskAlpha = int16_t(g_MaskScreen.Reverse ? D3DTA_TEXTURE | D3DTA_COMPLEMENT : D3DTA_TEXTURE);
  info.stages[0] = GRAPHICS_D3D9_TEXSTAGEINFO{uint64_t(uintptr_t(s.MaskScreenTexture)), 0, -1, D3DTA_TEXTURE, -1,
                                              D3DTOP_SELECTARG1, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1};
  info.stages[1] = GRAPHICS_D3D9_TEXSTAGEINFO{uint64_t(uintptr_t(s.MaskImageTexture)), 0, -1, maskAlpha, -1,
                                              D3DTOP_SELECTARG1, D3DTA_CURRENT, -1, D3DTOP_SELECTARG1};
  info.stages[2] = GRAPHICS_D3D9_TEXSTAGEINFO{0, 0, -1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE,
                                              D3DTA_DIFFUSE, D3DTOP_DISABLE};
  Graphics_D3D9_StateCache_SetUserBlendInfo(&info, 0, 0, 0);
  Graphics_D3D9_StateCache_SetFVF(D3D9_MASK_FVF);
  int copyWidth = 0, copyHeight = 0;
  Mask9_TextureSize(s.MaskScreenTexture, &copyWidth, &copyHeight);
  const float su = 1.0f / float(copyWidth), sv = 1.0f / float(copyHeight);
  const float x0 = float(r.left), y0 = float(r.top), x1 = float(r.right), y1 = float(r.bottom);
  const SCREEN_VERTEX_2D quad[4] = {
      {x0 - 0.5f, y0 - 0.5f, 0.0f, 1.0f, 0xFFFFFFFFu, x0 * su, y0 * sv},
      {x1 - 0.5f, y0 - 0.5f, 0.0f, 1.0f, 0xFFFFFFFFu, x1 * su, y0 * sv},
      {x0 - 0.5f, y1 - 0.5f, 0.0f, 1.0f, 0xFFFFFFFFu, x0 * su, y1 * sv},
      {x1 - 0.5f, y1 - 0.5f, 0.0f, 1.0f, 0xFFFFFFFFu, x1 * su, y1 * sv},
  };
  const HRESULT drawn = Wrap_IDirect3DDevice9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(SCREEN_VERTEX_2D));
  ++g_GraphicsSystem.DrawSubmissions;
  for (int sampler = 0; sampler < D3D9_MASK_SAMPLERS; ++sampler) {
    Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), D3DSAMP_MAGFILTER, DWORD(SC.magFilter[sampler]));
    Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), D3DSAMP_MINFILTER, DWORD(SC.minFilter[sampler]));
    Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), D3DSAMP_MIPFILTER, DWORD(SC.mipFilter[sampler]));
    Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), D3DSAMP_ADDRESSU, DWORD(SC.addressU[sampler]));
    Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), D3DSAMP_ADDRESSV, DWORD(SC.addressV[sampler]));
    if (SC.texTransformEnable[sampler]) {
      Wrap_IDirect3DDevice9_SetTextureStageState(DWORD(sampler), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    }
  }
  if (bound != target && bound != nullptr) {
    Graphics_D3D9_CloseScene();
    Graphics_D3D9_StateCache_SetRenderTarget(bound, 0);
  }
  Graphics_D3D9_StateCache_SetZEnable(zEnable);
  if (fogEnable != 0) Graphics_D3D9_StateCache_SetFogEnable(fogEnable);
  Graphics_D3D9_StateCache_SetCullMode(cullMode);
  Graphics_D3D9_StateCache_SetViewport(&viewport);
  return drawn == D3D_OK ? 0 : -1;
}

// ---- Entry points --------------------------------------------------------------------------------

int Graphics_D3D9_PF_Mask_Create(int width, int height) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (!DEVICE || width <= 0 || height <= 0) return -1;
  const UINT textureWidth = UINT(Graphics_D3D9_SmallestPow2(width));
  const UINT textureHeight = UINT(Graphics_D3D9_SmallestPow2(height));
  s.MaskWidth = width;
  s.MaskHeight = height;
  if (s.MaskImageTexture == nullptr) {
    s.MaskImageFormat = Mask9_ImageFormat();
    if (Wrap_IDirect3DDevice9_CreateTexture_Async(textureWidth, textureHeight, 1, 0, s.MaskImageFormat, D3DPOOL_DEFAULT,
                                                  &s.MaskImageTexture, 0) != D3D_OK ||
        Wrap_IDirect3DDevice9_CreateTexture_Async(textureWidth, textureHeight, 1, 0, s.MaskImageFormat, D3DPOOL_SYSTEMMEM,
                                                  &s.MaskImageCopy, 0) != D3D_OK) {
      Mask9_ReleaseImage();
      Log_AddUtf16(u"マスク用イメージテクスチャの作成に失敗しました");
      return -1;
    }
    Mask9_UploadImage(RECT_I32{0, 0, width, height});
  }
  if (s.MaskScreenTexture == nullptr) {
    if (Wrap_IDirect3DDevice9_CreateTexture_Async(textureWidth, textureHeight, 1, D3DUSAGE_RENDERTARGET, s.ScreenFormat,
                                                  D3DPOOL_DEFAULT, &s.MaskScreenTexture, 0) != D3D_OK ||
        Wrap_IDirect3DTexture9_GetSurfaceLevel_Async(s.MaskScreenTexture, 0, &s.MaskScreenSurface, 0) != D3D_OK) {
      s.MaskScreenSurface = nullptr;
      Wrap_ReleaseD3D9(s.MaskScreenTexture);
      Log_AddUtf16(u"マスク用スクリーンテクスチャの作成に失敗しました");
      return -1;
    }
  }
  return 0;
}

int Graphics_D3D9_PF_Mask_ReleaseOld(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  Mask9_ReleaseScreen(s.MaskOldScreenTexture, s.MaskOldScreenSurface);
  s.MaskOldScreenTexture = s.MaskScreenTexture;
  s.MaskOldScreenSurface = s.MaskScreenSurface;
  s.MaskScreenTexture = nullptr;
  s.MaskScreenSurface = nullptr;
  Mask9_ReleaseImage();
  return 0;
}

int Graphics_D3D9_PF_Mask_CopyOld(int oldWidth, int oldHeight) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (!DEVICE) return -1;
  // The old rows reached the mask data after the new image was made.
  Mask9_UploadImage(RECT_I32{0, 0, s.MaskWidth, s.MaskHeight});
  if (s.MaskOldScreenSurface != nullptr && s.MaskScreenSurface != nullptr) {
    Graphics_D3D9_FlushAndCloseScene();
    const RECT area = {0, 0, LONG(std::min(oldWidth, s.MaskWidth)), LONG(std::min(oldHeight, s.MaskHeight))};
    if (area.right > 0 && area.bottom > 0) {
      Wrap_IDirect3DDevice9_StretchRect(s.MaskOldScreenSurface, &area, s.MaskScreenSurface, &area, D3DTEXF_NONE);
    }
    for (int slot = 0; slot < D3D9_RENDER_TARGET_MAX; ++slot) {
      if (SC.renderTargets[slot] != s.MaskOldScreenSurface) continue;
      const D3DVIEWPORT9 viewport = SC.viewport;
      Graphics_D3D9_StateCache_SetRenderTarget(s.MaskScreenSurface, slot);
      if (slot == 0) Graphics_D3D9_StateCache_SetViewport(&viewport);
    }
  }
  Mask9_ReleaseScreen(s.MaskOldScreenTexture, s.MaskOldScreenSurface);
  return 0;
}

int Graphics_D3D9_PF_Mask_DrawBegin(const RECT_I32 *rect) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (!DEVICE || !MaskScreen_IsInUse() || s.MaskScreenSurface == nullptr) return 0;
  IDirect3DSurface9 *target = Mask9_RealTarget();
  RECT area;
  if (target == nullptr || target == s.MaskScreenSurface || !Mask9_ClipRect(rect, target, &area)) return 0;
  Graphics_D3D9_FlushAndCloseScene();
  return Wrap_IDirect3DDevice9_StretchRect(target, &area, s.MaskScreenSurface, &area, D3DTEXF_NONE) == D3D_OK ? 0 : -1;
}

int Graphics_D3D9_PF_Mask_DrawAfter(const RECT_I32 *rect) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  // Out of use, drawing went to the real target: the copy holds nothing newer.
  if (!DEVICE || !MaskScreen_IsInUse() || s.MaskScreenTexture == nullptr || s.MaskImageTexture == nullptr) return 0;
  IDirect3DSurface9 *target = Mask9_RealTarget();
  RECT area;
  if (target == nullptr || target == s.MaskScreenSurface || !Mask9_ClipRect(rect, target, &area)) return 0;
  return Mask9_Compose(target, area);
}

int Graphics_D3D9_PF_Mask_SetUse(void) {
  if (!DEVICE) return -1;
  Graphics_D3D9_FlushPending();
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  SHADOWMAP_HANDLE_DATA *map;
  GRAPH_HANDLE_DATA *graph;
  Mask9_CurrentTarget(&map, &graph);
  if (Graphics_D3D9_DrawTargetSurface(map, graph, 1) == SC.renderTargets[0]) return 0;
  Graphics_D3D9_PF_SwitchDrawTarget(s.TargetSurface[0], graph, nullptr, map);
  // The switch gave the viewport the whole surface; drawing keeps to the draw area.
  const RECT_I32 &area = s.DrawArea;
  if (area.right > area.left && area.bottom > area.top) {
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
  }
  return 0;
}

int Graphics_D3D9_PF_Mask_UpdateImage(const RECT_I32 *rect) {
  if (!DEVICE || rect == nullptr) return -1;
  Graphics_D3D9_FlushPending();
  return Mask9_UploadImage(*rect);
}

int Graphics_D3D9_PF_Mask_Release(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  Mask9_ReleaseScreen(s.MaskScreenTexture, s.MaskScreenSurface);
  Mask9_ReleaseScreen(s.MaskOldScreenTexture, s.MaskOldScreenSurface);
  Mask9_ReleaseImage();
  s.MaskWidth = s.MaskHeight = 0;
  return 0;
}
