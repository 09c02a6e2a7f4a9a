// Direct3D 11 objects of the mask screen: the mask bytes as a texture (each byte in all four
// channels), and the screen copy that drawing goes to while the mask is in use. The begin hook copies
// the real target's rectangle into the screen copy; the after hook draws the copy back onto the real
// target through the mask, so that only pixels the mask allows change. A growing mask moves its
// screen copy aside, makes a larger one and copies the old picture over.
// Calls: the rectangle transfer, the draw-target choice, the state cache, the mask screen's record.
// State: the objects in g_GraphicsD3D11.

#include "QnGraphicsD3D11.h"

#include <algorithm>

#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsShadowMap.h"
#include "QnLog.h"
#include "QnMask.h"
#include "QnMemory.h"

// ---- Constants -----------------------------------------------------------------------------------

// The mask bytes are kept where every channel reads them, so any mask shader's channel works.
static constexpr DXGI_FORMAT D3D11_MASK_IMAGE_FORMAT = DXGI_FORMAT_R8G8B8A8_UNORM;

// ---- Internal functions --------------------------------------------------------------------------

#define SC g_GraphicsD3D11StateCache

static D3D11_TEXTURE2D_DESC Mask_TextureDesc(int width, int height, DXGI_FORMAT format, UINT bind) {
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = UINT(width);
  desc.Height = UINT(height);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bind;
  return desc;
}

// Uploads the mask bytes of a rectangle (clamped to the mask) into the mask image.
static int Mask_UploadImage(const RECT_I32 &area) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  const MASK_SCREEN_STATE &m = g_MaskScreen;
  if (s.MaskImageTexture == nullptr || m.Data == nullptr) return -1;
  const int left = std::max(area.left, 0), top = std::max(area.top, 0);
  const int right = std::min({area.right, m.Width, s.MaskWidth}), bottom = std::min({area.bottom, m.Height, s.MaskHeight});
  if (left >= right || top >= bottom) return 0;
  const int width = right - left, height = bottom - top;
  uint32_t *texels = static_cast<uint32_t *>(MEMORY_ALLOC(size_t(width) * size_t(height) * 4));
  if (texels == nullptr) return -1;
  for (int y = 0; y < height; ++y) {
    const uint8_t *row = m.Data + size_t(top + y) * size_t(m.Pitch) + left;
    for (int x = 0; x < width; ++x) texels[size_t(y) * width + x] = uint32_t(row[x]) * 0x01010101u;
  }
  const D3D11_BOX box = {UINT(left), UINT(top), 0, UINT(right), UINT(bottom), 1};
  Wrap_ID3D11DeviceContext_UpdateSubresource(s.MaskImageTexture, 0, &box, texels, UINT(width) * 4, 0);
  Memory_Free(texels);
  return 0;
}

static void Mask_ReleaseImage(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  Graphics_D3D11_ReleaseShaderResourceView(s.MaskImageView);
  Wrap_ID3D11Texture2D_Release(s.MaskImageTexture);
  s.MaskImageView = nullptr;
  s.MaskImageTexture = nullptr;
}

// Forgets a screen copy wherever the cache binds it, then releases it.
static void Mask_ReleaseScreen(ID3D11Texture2D *&texture, ID3D11ShaderResourceView *&view, ID3D11RenderTargetView *&target) {
  for (int slot = 0; slot < D3D11_RENDER_TARGET_MAX; ++slot) {
    if (target != nullptr && SC.RenderTargetView[slot] == target) Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
  }
  Graphics_D3D11_ReleaseShaderResourceView(view);
  Wrap_ID3D11RenderTargetView_Release(target);
  Wrap_ID3D11Texture2D_Release(texture);
  texture = nullptr;
  view = nullptr;
  target = nullptr;
}

// The real draw target (never the screen copy).
static D3D11_TARGET_OBJECTS Mask_RealTarget(void) {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  SHADOWMAP_HANDLE_DATA *shadowMap = s.DrawingShadowMap ? Graphics_ShadowMap_GetData(s.DrawTargets[0], 0) : nullptr;
  GRAPH_HANDLE_DATA *graph = shadowMap == nullptr ? Graphics_Graph_GetData(Graphics_D3D11_GetDrawTarget(0), 0) : nullptr;
  D3D11_TARGET_OBJECTS target;
  Graphics_D3D11_DrawTargetObjects(shadowMap, graph, 0, &target);
  return target;
}

// The rectangle within the screen copy and the given texture.
static bool Mask_ClipRect(const RECT_I32 *rect, ID3D11Texture2D *texture, RECT *out) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (rect == nullptr || texture == nullptr) return false;
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  out->left = std::max(rect->left, 0);
  out->top = std::max(rect->top, 0);
  out->right = std::min({rect->right, s.MaskWidth, int(desc.Width)});
  out->bottom = std::min({rect->bottom, s.MaskHeight, int(desc.Height)});
  return out->left < out->right && out->top < out->bottom;
}

// ---- Entry points --------------------------------------------------------------------------------

int Graphics_D3D11_PF_Mask_Create(int width, int height) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (g_DirectXAPI.Device == nullptr || width <= 0 || height <= 0) return -1;
  if (s.ScreenFormat == DXGI_FORMAT_UNKNOWN) {
    Log_AddUtf16(u"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
    return -1;
  }
  s.MaskWidth = width;
  s.MaskHeight = height;
  if (s.MaskImageTexture == nullptr) {
    const D3D11_TEXTURE2D_DESC desc = Mask_TextureDesc(width, height, D3D11_MASK_IMAGE_FORMAT, D3D11_BIND_SHADER_RESOURCE);
    if (Wrap_ID3D11Device_CreateTexture2D(&desc, nullptr, &s.MaskImageTexture) != S_OK) {
      s.MaskImageTexture = nullptr;
      Log_AddUtf16(u"マスクイメージ用テクスチャの作成に失敗しました");
      return -1;
    }
    if (Wrap_ID3D11Device_CreateShaderResourceView(s.MaskImageTexture, nullptr, &s.MaskImageView) != S_OK) {
      s.MaskImageView = nullptr;
      Log_AddUtf16(u"マスクイメージテクスチャ用シェーダーリソースビューの作成に失敗しました");
      return -1;
    }
    Mask_UploadImage(RECT_I32{0, 0, width, height});
  }
  if (s.MaskScreenTexture == nullptr) {
    const D3D11_TEXTURE2D_DESC desc =
        Mask_TextureDesc(width, height, s.ScreenFormat, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    if (Wrap_ID3D11Device_CreateTexture2D(&desc, nullptr, &s.MaskScreenTexture) != S_OK) {
      s.MaskScreenTexture = nullptr;
      Log_AddUtf16(u"マスク用スクリーンテクスチャの作成に失敗しました\n");
      return -1;
    }
    if (Wrap_ID3D11Device_CreateShaderResourceView(s.MaskScreenTexture, nullptr, &s.MaskScreenView) != S_OK) {
      s.MaskScreenView = nullptr;
      Log_AddUtf16(u"マスクスクリーンテクスチャ用シェーダーリソースビューの作成に失敗しました");
      return -1;
    }
    if (Wrap_ID3D11Device_CreateRenderTargetView(s.MaskScreenTexture, nullptr, &s.MaskScreenTargetView) != S_OK) {
      s.MaskScreenTargetView = nullptr;
      Log_AddUtf16(u"マスクスクリーンテクスチャ用レンダーターゲットビューの作成に失敗しました");
      return -1;
    }
  }
  return 0;
}

int Graphics_D3D11_PF_Mask_ReleaseOld(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  Mask_ReleaseScreen(s.MaskOldScreenTexture, s.MaskOldScreenView, s.MaskOldScreenTargetView);
  s.MaskOldScreenTexture = s.MaskScreenTexture;
  s.MaskOldScreenView = s.MaskScreenView;
  s.MaskOldScreenTargetView = s.MaskScreenTargetView;
  s.MaskScreenTexture = nullptr;
  s.MaskScreenView = nullptr;
  s.MaskScreenTargetView = nullptr;
  Mask_ReleaseImage();
  return 0;
}

int Graphics_D3D11_PF_Mask_CopyOld(int oldWidth, int oldHeight) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (g_DirectXAPI.Context == nullptr) return -1;
  // The old rows reached the mask data after the new image was made.
  Mask_UploadImage(RECT_I32{0, 0, s.MaskWidth, s.MaskHeight});
  if (s.MaskOldScreenTexture != nullptr && s.MaskScreenTexture != nullptr) {
    Graphics_D3D11_FlushPending();
    const D3D11_BOX box = {0, 0, 0, UINT(std::min(oldWidth, s.MaskWidth)), UINT(std::min(oldHeight, s.MaskHeight)), 1};
    Wrap_SendPendingDraw();
    g_DirectXAPI.Context->CopySubresourceRegion(s.MaskScreenTexture, 0, 0, 0, 0, s.MaskOldScreenTexture, 0, &box);
    for (int slot = 0; slot < D3D11_RENDER_TARGET_MAX; ++slot) {
      if (SC.RenderTargetView[slot] == s.MaskOldScreenTargetView) {
        Graphics_D3D11_StateCache_SetRenderTarget(s.MaskScreenTexture, s.MaskScreenTargetView, slot);
      }
    }
  }
  Mask_ReleaseScreen(s.MaskOldScreenTexture, s.MaskOldScreenView, s.MaskOldScreenTargetView);
  return 0;
}

int Graphics_D3D11_PF_Mask_DrawBegin(const RECT_I32 *rect) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (g_DirectXAPI.Context == nullptr || !MaskScreen_IsInUse() || s.MaskScreenTexture == nullptr) return 0;
  const D3D11_TARGET_OBJECTS target = Mask_RealTarget();
  RECT area;
  if (target.ShaderView == nullptr || !Mask_ClipRect(rect, target.Texture, &area)) return 0;
  return Graphics_D3D11_StretchRectDraw(target.Texture, target.ShaderView, &area, s.MaskScreenTexture, s.MaskScreenTargetView,
                                        &area, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, 0) < 0
             ? -1
             : 0;
}

int Graphics_D3D11_PF_Mask_DrawAfter(const RECT_I32 *rect) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (g_DirectXAPI.Context == nullptr || s.MaskScreenTexture == nullptr || s.MaskImageTexture == nullptr) return 0;
  const D3D11_TARGET_OBJECTS target = Mask_RealTarget();
  RECT area;
  if (target.View == nullptr || !Mask_ClipRect(rect, target.Texture, &area)) return 0;
  // The copy's pixels replace the target's where the mask allows them (alpha 1 from the shader).
  ID3D11PixelShader *shader = g_MaskScreen.Reverse ? s.MaskReversePS : s.MaskPS;
  return Graphics_D3D11_StretchRectDraw(s.MaskScreenTexture, s.MaskScreenView, &area, target.Texture, target.View, &area,
                                        0, 1, nullptr, shader, s.MaskImageTexture, s.MaskImageView, &area, nullptr,
                                        nullptr, nullptr, 0) < 0
             ? -1
             : 0;
}

int Graphics_D3D11_PF_Mask_SetUse(void) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  Graphics_D3D11_FlushPending();
  return Graphics_D3D11_BindCurrentDrawTarget();
}

int Graphics_D3D11_PF_Mask_UpdateImage(const RECT_I32 *rect) {
  if (g_DirectXAPI.Context == nullptr || rect == nullptr) return -1;
  Graphics_D3D11_FlushPending();
  return Mask_UploadImage(*rect);
}

int Graphics_D3D11_PF_Mask_Release(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  Mask_ReleaseScreen(s.MaskScreenTexture, s.MaskScreenView, s.MaskScreenTargetView);
  Mask_ReleaseScreen(s.MaskOldScreenTexture, s.MaskOldScreenView, s.MaskOldScreenTargetView);
  Mask_ReleaseImage();
  s.MaskWidth = s.MaskHeight = 0;
  return 0;
}
