// Direct3D 11 textures of Graphs and image transfer: the textures, views and depth buffers of each
// texture tile, the upload of base images into them (converted with the colour-format conversion
// blit, with or without mip maps, with the edge texels that keep filtering off the unused part of a
// tile), the read-back of the draw screen or a Graph through a staging copy, fills and copies of
// drawable Graphs, the colour-to-maximum-brightness volume, and two small entries of the dispatch
// layer: the target-has-alpha flag and the re-application of the whole device state.
// Calls: the wrapper layer (posting device calls from asynchronous-loading workers), the state cache,
// the vertex batch, the stretch copy, QnBaseImage (conversion, down-scaling), QnColorCode, the front
// end's Graph records, draw settings and draw-screen lock, QnMemory, QnLog.
// State: the tiles' back-end areas; the transfer buffer, lock staging texture and volume in
// g_GraphicsD3D11.

#include "QnGraphicsD3D11.h"

#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsShader.h"
#include "QnGraphicsTarget.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <algorithm>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int D3D11_CUBE_FACES = 6;
// Texel i on an axis stands for the channel value 2 * i, so 128 texels cover 0 to 254. At four
// bytes each the whole volume takes 128 * 128 * 128 * 4 = 8388608 bytes.
static constexpr int D3D11_VOLUME_SIZE = 128;
// Logged by both tile uploads when an image cannot go into the texture. They return 0 after it, so
// the refusal does not count as a failure and the loop over the remaining tiles goes on.
static const char16_t D3D11_DXT_REFUSED[] = u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";

// ---- Internal functions --------------------------------------------------------------------------

#define SC g_GraphicsD3D11StateCache
#define DS g_GraphicsD3D11DrawState

// True for codes whose data is stored as 4x4 blocks. Such data is uploaded as it is or refused;
// the upload paths here never decode it.
static int Texture_IsBlock(int code) { return code == 1 || code == 3 || code == 5 || code == 6 || code == 7; }


// Releases every object of a tile except a texture that is not the tile's own.
static void Texture_ReleaseTile(ORIG_TEXTURE_TILE_D3D11 *t, int faces, int mips, const void *external) {
  // The array has faces * mips entries, so both counts must equal the ones used at creation. It
  // was allocated zeroed, so a creation that stopped half way leaves null entries behind.
  if (t->TargetViews != nullptr) {
    for (int i = 0; i < faces * mips; ++i) Wrap_ID3D11RenderTargetView_Release(t->TargetViews[i]);
    Memory_Free(t->TargetViews);
    t->TargetViews = nullptr;
  }
  // Goes through the unbinding release rather than the plain wrapper, because the view may still
  // sit in a pixel shader slot or be recorded as the current texture.
  if (t->View != nullptr) Graphics_D3D11_ReleaseShaderResourceView(t->View);
  t->View = nullptr;
  Wrap_ID3D11Texture2D_Release(t->MultiSampleTexture);
  t->MultiSampleTexture = nullptr;
  // A texture supplied from outside is only forgotten here; its reference stays with whoever
  // supplied it. When the Graph has no such texture, external is null and the tile's own texture
  // is released.
  if (t->Texture != external) Wrap_ID3D11Texture2D_Release(t->Texture);
  t->Texture = nullptr;
  if (t->DepthViews != nullptr) {
    for (int i = 0; i < mips; ++i) Wrap_ID3D11DepthStencilView_Release(t->DepthViews[i]);
    Memory_Free(t->DepthViews);
    t->DepthViews = nullptr;
  }
  if (t->DepthShaderView != nullptr) Graphics_D3D11_ReleaseShaderResourceView(t->DepthShaderView);
  t->DepthShaderView = nullptr;
  Wrap_ID3D11Texture2D_Release(t->DepthTexture);
  t->DepthTexture = nullptr;
}

// The render-target views of a tile: one per face and mip level.
static int Texture_CreateTargetViews(ORIG_TEXTURE_TILE_D3D11 *t, const ORIG_TEXTURE_TILE &tile, DXGI_FORMAT format,
                                     int faces, int mips, int cube, int samples, int onWorker) {
  // An array from an earlier call is kept and just its empty slots are filled, so the function can
  // be repeated on a partly built tile.
  if (t->TargetViews == nullptr) {
    t->TargetViews = static_cast<ID3D11RenderTargetView **>(MEMORY_CALLOC(sizeof(ID3D11RenderTargetView *) * size_t(faces * mips)));
    if (t->TargetViews == nullptr) {
      Log_AddUtf16(u"テクスチャ用レンダーターゲットビューのアドレスを保存するためのメモリの確保に失敗しました\n");
      return -1;
    }
  }
  // With multisampling, drawing goes into the multisampled texture, and the single-sample one
  // receives the result when Texture_GraphSource resolves it.
  ID3D11Texture2D *target = t->MultiSampleTexture != nullptr ? t->MultiSampleTexture : t->Texture;
  for (int face = 0; face < faces; ++face) {
    for (int mip = 0; mip < mips; ++mip) {
      // The slot number equals the Direct3D subresource number. With 4 mip levels, face 2 at level
      // 1 is slot 2 * 4 + 1 = 9.
      ID3D11RenderTargetView *&view = t->TargetViews[face * mips + mip];
      if (view != nullptr) continue;
      D3D11_RENDER_TARGET_VIEW_DESC desc = {};
      desc.Format = format;
      // A cube is an array of six slices to the output stage, so each view selects one face
      // through the first-slice field. Cubes come here with samples at 1, since the creation code
      // does not ask for multisampling on them.
      if (cube) {
        desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
        desc.Texture2DArray = {UINT(mip), UINT(face), 1};
      } else if (samples > 1) {
        desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMS;
      } else {
        desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        desc.Texture2D.MipSlice = UINT(mip);
      }
      if (Wrap_ID3D11Device_CreateRenderTargetView(target, &desc, &view, onWorker) != S_OK) {
        // The slot goes back to null so that releasing the tile does not touch it and a repeated
        // call tries it again.
        view = nullptr;
        Log_PrintfUtf16(u"テクスチャ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                        int(format), tile.TextureWidth, tile.TextureHeight);
        return -1;
      }
    }
  }
  return 0;
}

// The tile's own depth buffer with one depth view per mip level.
static int Texture_CreateDepth(ORIG_TEXTURE_TILE_D3D11 *t, const ORIG_TEXTURE_TILE &tile, int depthIndex, int mips,
                               int samples, int quality, int onWorker) {
  // Unlike the target views, the depth buffer is rebuilt on every call: old views and texture go
  // first, while the pointer array is kept and reused. The mip count must therefore be the one the
  // array was allocated for.
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (t->DepthViews != nullptr) {
    for (int i = 0; i < mips; ++i) Wrap_ID3D11DepthStencilView_Release(t->DepthViews[i], onWorker);
    // The released pointers are wiped at once. If a later step fails, Texture_ReleaseTile would
    // otherwise release them a second time.
    std::memset(t->DepthViews, 0, sizeof(ID3D11DepthStencilView *) * size_t(mips));
  }
  Wrap_ID3D11Texture2D_Release(t->DepthTexture, onWorker);
  t->DepthTexture = nullptr;
  // Size, sample count and quality follow the colour texture, because Direct3D 11 requires a depth
  // view and a target view that are bound together to agree in them.
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = UINT(tile.TextureWidth);
  desc.Height = UINT(tile.TextureHeight);
  desc.MipLevels = UINT(mips);
  desc.ArraySize = 1;
  desc.Format = s.DepthTextureFormat[depthIndex];
  desc.SampleDesc = {UINT(samples), UINT(quality)};
  desc.Usage = D3D11_USAGE_DEFAULT;
  // D16 is the one format that gets no shader access. The caller makes the same test before it
  // creates DepthShaderView, so the two conditions must be changed together.
  desc.BindFlags = D3D11_BIND_DEPTH_STENCIL | (desc.Format != DXGI_FORMAT_D16_UNORM ? D3D11_BIND_SHADER_RESOURCE : 0);
  if (Wrap_ID3D11Device_CreateTexture2D(&desc, nullptr, &t->DepthTexture, onWorker) != S_OK) {
    // Reading depth in a shader is optional, writing it is not. The second attempt drops shader
    // access; the caller's later attempt to make a shader view may then fail, which it accepts by
    // leaving DepthShaderView null.
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    if (Wrap_ID3D11Device_CreateTexture2D(&desc, nullptr, &t->DepthTexture, onWorker) != S_OK) {
      t->DepthTexture = nullptr;
      Log_AddUtf16(u"書き込み専用マルチサンプル深度テクスチャの作成に失敗しました\n");
      return -1;
    }
  }
  if (t->DepthViews == nullptr) {
    t->DepthViews = static_cast<ID3D11DepthStencilView **>(MEMORY_CALLOC(sizeof(ID3D11DepthStencilView *) * size_t(mips)));
    if (t->DepthViews == nullptr) {
      Log_AddUtf16(u"深度バッファ用深度ステンシルビューのアドレスを保存するためのメモリの確保に失敗しました\n");
      return -1;
    }
  }
  for (int mip = 0; mip < mips; ++mip) {
    D3D11_DEPTH_STENCIL_VIEW_DESC view = {};
    view.Format = s.DepthViewFormat[depthIndex];
    if (samples > 1) {
      view.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DMS;
    } else {
      view.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
      view.Texture2D.MipSlice = UINT(mip);
    }
    if (Wrap_ID3D11Device_CreateDepthStencilView(t->DepthTexture, &view, &t->DepthViews[mip], onWorker) != S_OK) {
      t->DepthViews[mip] = nullptr;
      Log_AddUtf16(u"深度バッファ用深度ステンシルビューの作成に失敗しました\n");
      return -1;
    }
  }
  return 0;
}

// A render-target tile needs its own depth buffer when asked to, or when its sampling differs in kind
// from the main depth buffer's.
static int Texture_NeedsOwnDepth(const GRAPH_ORIG_DATA *orig, int samples) {
  // A main count of 0 or 1 both mean no multisampling. Without HasDepthBuffer, a main count of 1
  // with a 4-sample target gives 1, a main count of 4 with a single-sample target gives 1, and 1
  // with 1 gives 0, which leaves the target without a depth buffer of its own.
  const int mainSamples = g_GraphicsSystem.Caps.MultiSampleCount;
  return orig->HasDepthBuffer || (mainSamples <= 1 && samples > 1) || (mainSamples > 1 && samples == 1);
}

// Bytes per pixel of a block format's code: 4 (DXT1) or 8 bits.
static int Texture_BlockBytes(const PIXELFORMAT &format) { return format.bitDepth * 2; }

// Uncompressed pixel rectangle converted into a buffer at (0, 0) with the library's conversion.
static int Texture_Convert(uint8_t *buffer, int pitch, const PIXELFORMAT *destFormat, const BASEIMAGE *image,
                           const BASEIMAGE *alpha, int face, const RECT_I32 &rect, const GRAPH_ORIG_DATA *orig,
                           int optionB, int optionC) {
  // Faces lie one behind the other, height * pitch bytes each. In a 64-row image with a pitch of
  // 256, face 2 starts at byte 2 * 64 * 256 = 32768. The alpha image is stepped the same way with
  // its own height and pitch.
  const uint8_t *pixels = static_cast<const uint8_t *>(image->pixels) + int64_t(face) * image->height * image->pitch;
  const uint8_t *alphaPixels = nullptr;
  if (alpha != nullptr) alphaPixels = static_cast<const uint8_t *>(alpha->pixels) + int64_t(face) * alpha->height * alpha->pitch;
  // The transparent colour can become alpha only if the texture format has alpha bits and no
  // separate alpha image supplies them already.
  const int transToAlpha = optionC != 0 && destFormat->alphaWidth != 0 && alpha == nullptr ? 1 : 0;
  // A blend picture without alpha of its own carries its grey in alpha as well.
  const int redIsAlpha = optionB != 0 && alpha == nullptr && image->format.alphaWidth == 0 && image->format.channelCount == 0;
  // The rectangle is in image coordinates and serves both the colour and the alpha image. The
  // output always starts at the buffer's origin; the position in the texture comes later, from the
  // upload box.
  const int32_t source[4] = {rect.left, rect.top, rect.right, rect.bottom};
  return ColorFormatConvertBlt(buffer, pitch, destFormat, pixels, image->pitch, &image->format, alphaPixels,
                               alpha != nullptr ? alpha->pitch : 0, alpha != nullptr ? &alpha->format : nullptr, 0, 0,
                               source, 0, transToAlpha, orig->TransColor, g_BaseImageState.ditherMode, 0, redIsAlpha, 0,
                               0) < 0
             ? -1
             : 0;
}

// The staging block of a transfer: the shared buffer, or a block of its own on a worker.
static uint8_t *Texture_TransferBlock(int64_t bytes, int onWorker, const char16_t *failure) {
  // The shared buffer can be replaced by another transfer at any time, so a worker gets a block of
  // its own. Pass the same onWorker value to Texture_ReleaseTransferBlock, or the worker's block
  // leaks or the shared buffer is freed behind the system record.
  if (onWorker) {
    uint8_t *block = bytes > 0 ? static_cast<uint8_t *>(MEMORY_ALLOC(size_t(bytes))) : nullptr;
    if (block == nullptr) Log_PrintfUtf16(failure);
    return block;
  }
  if (Graphics_D3D11_Texture_SetupCommonBuffer(bytes) < 0) return nullptr;
  return g_GraphicsD3D11.TransferBuffer;
}

// The shared buffer stays allocated for the next transfer, and
// Graphics_D3D11_Texture_ReleaseCommonBuffer frees it.
static void Texture_ReleaseTransferBlock(uint8_t *block, int onWorker) {
  if (onWorker) Memory_Free(block);
}

// Bytes of one face of an image in the layout the mip-map upload reads (level 0 at the image's pitch,
// further levels packed); -1 when a level is not whole.
static int64_t Texture_FaceBytes(const BASEIMAGE *image, int levels, int textureWidth, int textureHeight) {
  // Adds up the levels, halving each side down to 1. Three levels of a 256x256 texture with 4 bits
  // per pixel and 8-byte blocks give 64 * 64 * 8 + 32 * 32 * 8 + 16 * 16 * 8 = 43008 bytes.
  const PIXELFORMAT &f = image->format;
  int64_t total = 0;
  int w = textureWidth, h = textureHeight;
  for (int level = 0; level < levels; ++level) {
    if (Texture_IsBlock(f.blockFormat)) {
      // Sides are rounded up to whole blocks, so a 2x2 or 1x1 level still takes one full block.
      total += int64_t((w + 3) / 4) * ((h + 3) / 4) * Texture_BlockBytes(f);
    } else {
      // Level 0 may carry padding at the end of its rows and so counts with the image's pitch. The
      // upload loop uses the same rule; both must agree, or the data pointer drifts from level to
      // level.
      total += level == 0 ? int64_t(image->pitch) * h : int64_t(w) * h * f.bytesPerPixel;
    }
    w = std::max(w / 2, 1);
    h = std::max(h / 2, 1);
  }
  return total;
}

// Repeats the last column and row of a width x height picture up to the buffer's full size, so that
// halving never averages in pixels that were not written.
static void Texture_PadEdges(uint8_t *buffer, int pitch, int bpp, int width, int height, int fullWidth, int fullHeight) {
  // Columns come first, because the row copy below takes the full width and so fills the bottom
  // right corner too. A 100x60 picture in a 128x64 buffer gets columns 100 to 127 from column 99,
  // then rows 60 to 63 from row 59. Width and height must be at least 1.
  for (int row = 0; row < height; ++row) {
    uint8_t *last = buffer + int64_t(pitch) * row + int64_t(width - 1) * bpp;
    for (int x = width; x < fullWidth; ++x) std::memcpy(last + int64_t(x - width + 1) * bpp, last, size_t(bpp));
  }
  for (int row = height; row < fullHeight; ++row) {
    std::memcpy(buffer + int64_t(pitch) * row, buffer + int64_t(pitch) * (height - 1), size_t(fullWidth) * bpp);
  }
}

// One mip level from the one above it (sizes powers of two, or 1): averaged where the conversion
// module can, else the top-left pixel of each square.
static void Texture_Halve(const PIXELFORMAT *format, uint8_t *dest, const uint8_t *source, int pitch, int sourceWidth,
                          int sourceHeight) {
  // A result of 0 means the averaging was done. Any other result falls through to the plain pixel
  // copy, which works for every pixel size because it moves whole pixels without looking inside
  // them.
  if (DownscaleHalfBlt(format, dest, pitch, source, pitch, 0, 0, 0, 0, sourceWidth, sourceHeight) == 0) return;
  const int bpp = format->bytesPerPixel;
  // A side that has reached 1 stays 1 while the other goes on shrinking, so a 4x1 level becomes
  // 2x1 and then 1x1. Both levels use the same pitch, so smaller levels fill just the left part of
  // each row.
  const int width = std::max(sourceWidth / 2, 1), height = std::max(sourceHeight / 2, 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int sx = std::min(2 * x, sourceWidth - 1), sy = std::min(2 * y, sourceHeight - 1);
      std::memcpy(dest + int64_t(pitch) * y + int64_t(x) * bpp, source + int64_t(pitch) * sy + int64_t(sx) * bpp, size_t(bpp));
    }
  }
}

// ---- Tiles and their objects ---------------------------------------------------------------------

ORIG_TEXTURE_TILE_D3D11 *Graphics_D3D11_TileObjects(const ORIG_TEXTURE_TILE *tile) {
  // Null for a missing tile and for a tile without a back-end area, so callers have one result to
  // test.
  return tile != nullptr ? static_cast<ORIG_TEXTURE_TILE_D3D11 *>(tile->BackEnd) : nullptr;
}

// DXGI_FORMAT_UNKNOWN stands for an index outside the table as well as for a table entry without a
// usable format. Creation refuses it unless the texture is supplied from outside.
DXGI_FORMAT Graphics_D3D11_OrigFormat(const GRAPH_ORIG_DATA *orig) {
  if (orig->FormatIndex < 0 || orig->FormatIndex >= D3D11_TEXTURE_FORMAT_COUNT) return DXGI_FORMAT_UNKNOWN;
  return g_GraphicsD3D11.TextureFormat[orig->FormatIndex];
}

int Graphics_D3D11_OrigFaces(const GRAPH_ORIG_DATA *orig) { return orig->Desc.CubeMap ? D3D11_CUBE_FACES : 1; }

// A stored count of 0 means one level here, so faces * mips is never zero and the subresource
// arithmetic holds for textures without mip maps.
int Graphics_D3D11_OrigMips(const GRAPH_ORIG_DATA *orig) { return orig->MipCount > 1 ? orig->MipCount : 1; }

// Builds what each tile lacks and keeps textures and colour views that exist, so it can be called
// again after a partial build; an own depth buffer is rebuilt each time. A failure returns -1 and
// leaves the objects made so far in the tiles, where Graphics_D3D11_PF_OrigTexture_Release finds
// them.
int Graphics_D3D11_OrigTexture_Create(GRAPH_ORIG_DATA *orig, int onWorker) {
  if (g_DirectXAPI.Device == nullptr || orig == nullptr) return -1;
  // Without the Hardware flag there are no device objects to make, which counts as success. The
  // release function skips such Graphs by the same test.
  if (!orig->Desc.Hardware) return 0;
  const DXGI_FORMAT format = Graphics_D3D11_OrigFormat(orig);
  ID3D11Texture2D *external = static_cast<ID3D11Texture2D *>(orig->UserTexture);
  if (external == nullptr && format == DXGI_FORMAT_UNKNOWN) {
    Log_AddUtf16(u"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    return -1;
  }
  const int mips = Graphics_D3D11_OrigMips(orig), faces = Graphics_D3D11_OrigFaces(orig), cube = orig->Desc.CubeMap;
  const int target = orig->Desc.Drawable;
  int samples = 1, quality = 0;
  // External textures, cubes and devices below feature level 10.0 stay at one sample.
  if (external == nullptr && orig->Desc.MultiSampleCount > 1 && !cube &&
      g_GraphicsD3D11.FeatureLevel >= D3D_FEATURE_LEVEL_10_0) {
    samples = orig->Desc.MultiSampleCount;
    quality = orig->Desc.MultiSampleQuality;
    // Count and quality are passed by address and may come back changed. The colour texture, the
    // target views and the depth buffer below all use the adjusted values, so they stay in step
    // with each other.
    Wrap_ID3D11Device_AdjustMultisample(format, &samples, &quality, 0, onWorker);
  }
  for (int i = 0; i < orig->TileCount; ++i) {
    const ORIG_TEXTURE_TILE &tile = orig->Tiles[i];
    ORIG_TEXTURE_TILE_D3D11 *t = Graphics_D3D11_TileObjects(&tile);
    if (t == nullptr) return -1;
    if (external != nullptr) {
      // The pointer is taken over without adding a reference, which is why the release compares it
      // with UserTexture. Such a tile gets no target views and no depth buffer here, just a shader
      // view.
      t->Texture = external;
    } else {
      D3D11_TEXTURE2D_DESC desc = {};
      desc.Width = UINT(tile.TextureWidth);
      desc.Height = UINT(tile.TextureHeight);
      desc.MipLevels = UINT(mips);
      desc.ArraySize = UINT(faces);
      desc.Format = format;
      desc.Usage = D3D11_USAGE_DEFAULT;
      desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | (target ? D3D11_BIND_RENDER_TARGET : 0);
      desc.MiscFlags = cube ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0;
      // A multisampled tile has two textures of equal size: this one to draw into and a
      // single-sample one for the shaders to read.
      if (samples > 1 && t->MultiSampleTexture == nullptr) {
        desc.SampleDesc = {UINT(samples), UINT(quality)};
        if (Wrap_ID3D11Device_CreateTexture2D(&desc, nullptr, &t->MultiSampleTexture, onWorker) != S_OK) {
          t->MultiSampleTexture = nullptr;
          Log_AddUtf16(u"マルチサンプルテクスチャの作成に失敗しました\n");
          return -1;
        }
      }
      if (t->Texture == nullptr) {
        // The description is shared with the multisampled texture above, so the sample count has
        // to be set back to 1 here.
        desc.SampleDesc = {1, 0};
        if (Wrap_ID3D11Device_CreateTexture2D(&desc, nullptr, &t->Texture, onWorker) != S_OK) {
          t->Texture = nullptr;
          Log_AddUtf16(u"テクスチャの作成に失敗しました\n");
          return -1;
        }
      }
      if (target) {
        // Must follow the creation of both textures, since the views are made on the multisampled
        // one if it exists and on the plain one otherwise.
        if (Texture_CreateTargetViews(t, tile, format, faces, mips, cube, samples, onWorker) < 0) return -1;
        if (Texture_NeedsOwnDepth(orig, samples)) {
          // A depth format index outside the table falls back to entry 0. The same fallback is
          // repeated below for the shader view, because texture and view formats come from
          // parallel tables and must use the same index.
          const int depthIndex = orig->DepthFormat >= 0 && orig->DepthFormat < D3D11_DEPTH_FORMAT_COUNT ? orig->DepthFormat : 0;
          if (Texture_CreateDepth(t, tile, depthIndex, mips, samples, quality, onWorker) < 0) return -1;
        } else if (t->DepthTexture != nullptr) {
          for (int m = 0; t->DepthViews != nullptr && m < mips; ++m) Wrap_ID3D11DepthStencilView_Release(t->DepthViews[m], onWorker);
          Memory_Free(t->DepthViews);
          t->DepthViews = nullptr;
          Wrap_ID3D11Texture2D_Release(t->DepthTexture, onWorker);
          t->DepthTexture = nullptr;
        }
      }
    }
    if (t->View == nullptr) {
      D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
      view.Format = format;
      if (cube) {
        view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
        // The two fields are the most detailed level and the number of levels, so shaders see the
        // full chain. For a cube the one view covers all six faces.
        view.TextureCube = {0, UINT(mips)};
      } else {
        view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        view.Texture2D = {0, UINT(mips)};
      }
      // An external texture is viewed as it is.
      if (Wrap_ID3D11Device_CreateShaderResourceView(t->Texture, external != nullptr ? nullptr : &view, &t->View,
                                                     onWorker) != S_OK) {
        t->View = nullptr;
        Log_PrintfUtf16(u"テクスチャ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                        int(format), tile.TextureWidth, tile.TextureHeight);
        return -1;
      }
    }
    const int depthIndex = orig->DepthFormat >= 0 && orig->DepthFormat < D3D11_DEPTH_FORMAT_COUNT ? orig->DepthFormat : 0;
    // A failure to create this view is not reported: DepthShaderView stays null and the Graph
    // remains usable for drawing. The multisampled case needs its own view dimension, as the depth
    // texture is then multisampled itself and is never resolved here.
    if (t->DepthTexture != nullptr && t->DepthShaderView == nullptr &&
        g_GraphicsD3D11.DepthTextureFormat[depthIndex] != DXGI_FORMAT_D16_UNORM) {
      D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
      view.Format = g_GraphicsD3D11.DepthShaderViewFormat[depthIndex];
      view.ViewDimension = samples > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMS : D3D11_SRV_DIMENSION_TEXTURE2D;
      view.Texture2D = {0, UINT(mips)};
      if (Wrap_ID3D11Device_CreateShaderResourceView(t->DepthTexture, &view, &t->DepthShaderView, onWorker) != S_OK) {
        t->DepthShaderView = nullptr;
      }
    }
    // Direct3D leaves the contents of a new texture undefined, so targets start as transparent
    // black and depth at 1.0, the far end. A repeated call clears the picture of a finished tile
    // as well. External textures keep their contents.
    if (target && external == nullptr) {
      const float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (int v = 0; t->TargetViews != nullptr && v < faces * mips; ++v) {
        Wrap_ID3D11DeviceContext_ClearRenderTargetView(t->TargetViews[v], clear, onWorker);
      }
      for (int m = 0; t->DepthViews != nullptr && m < mips; ++m) {
        Wrap_ID3D11DeviceContext_ClearDepthStencilView(t->DepthViews[m], D3D11_CLEAR_DEPTH, 1.0f, 0, onWorker);
      }
    }
  }
  return 0;
}

// The tiles and their back-end areas stay; just the objects in them go, and their pointers become
// null. The same Graph can therefore be created again afterwards.
int Graphics_D3D11_PF_OrigTexture_Release(GRAPH_ORIG_DATA *orig) {
  if (orig == nullptr || !orig->Desc.Hardware) return 0;
  const int faces = Graphics_D3D11_OrigFaces(orig), mips = Graphics_D3D11_OrigMips(orig);
  for (int i = 0; i < orig->TileCount; ++i) {
    ORIG_TEXTURE_TILE_D3D11 *t = Graphics_D3D11_TileObjects(&orig->Tiles[i]);
    if (t != nullptr) Texture_ReleaseTile(t, faces, mips, orig->UserTexture);
  }
  return 0;
}

// Takes over the caller's reference: the view is unbound from every pixel shader slot, dropped
// from the draw record and then released. The caller must clear its own pointer afterwards. Use
// this for views that may have been bound for drawing, not the plain wrapper release.
int Graphics_D3D11_ReleaseShaderResourceView(ID3D11ShaderResourceView *view) {
  if (view == nullptr) return 0;
  bool found = false;
  for (int slot = 0; slot < D3D11_PS_RESOURCE_SLOTS; ++slot) {
    if (SC.PSResources[slot] != view) continue;
    // Collected drawing may still need this view, so it goes out before the first slot is emptied.
    // Once is enough when the view sits in several slots.
    if (!found) Graphics_D3D11_FlushPending();
    found = true;
    if (g_DirectXAPI.Context != nullptr) {
      SC.PSResources[slot] = nullptr;
      ID3D11ShaderResourceView *none = nullptr;
      Wrap_ID3D11DeviceContext_PSSetShaderResources(UINT(slot), 1, &none);
    }
  }
  // The record must not keep a view that is gone, whether or not it reached a slot yet.
  const bool held = DS.TextureView == view || DS.BlendTextureView == view;
  // The draw record is reset if the view was bound or recorded, provided there is something to
  // reset: a current texture, a forced re-application, or the view itself in the record.
  if ((found || held) && g_DirectXAPI.Context != nullptr && (DS.TextureView != nullptr || SC.ForceApply || held)) {
    // A view that is recorded but was in no slot has not passed the flush above, so its collected
    // drawing goes out here. During a forced re-application this flush is skipped.
    if (!found && !SC.ForceApply) Graphics_D3D11_FlushPending();
    // Whether a texture is present affects the shader setup, so its loss must trigger a new one.
    // The current texture is dropped below even if just the blend view matched.
    if (DS.TextureView != nullptr) DS.ShaderSetupNeeded = 1;
    if (DS.BlendTextureView == view) {
      DS.BlendTextureView = nullptr;
      DS.BlendTextureObject = nullptr;
      DS.ShaderSetupNeeded = 1;
    }
    DS.TextureChanged = 1;
    DS.TextureView = nullptr;
    DS.TextureObject = nullptr;
    SC.DeviceStateChanged = 1;
  }
  // Comes last, when neither a slot in the cache nor the draw record names the view any more.
  Wrap_ID3D11ShaderResourceView_Release(view);
  return 0;
}

// ---- Image transfer ------------------------------------------------------------------------------

int Graphics_D3D11_PF_GetImageTransferConversion(GRAPH_ORIG_DATA *orig, int imageBlockFormat, int *imageConvert,
                                                 int alphaBlockFormat, int *alphaConvert) {
  // Gives 1 when block data of this code cannot go into the texture unchanged. Code 5 gives 0 for
  // a BC3 texture and 1 for a BC1 texture. Codes outside 1 to 7 are not block data and give 0.
  auto needs = [orig](int code) -> int {
    if (orig == nullptr || code < 1 || code > 7) return 0;
    // A Graph without a device texture always needs the data converted first.
    if (!orig->Desc.Hardware) return 1;
    const DXGI_FORMAT format = Graphics_D3D11_OrigFormat(orig);
    switch (code) {
      case 1: return format != DXGI_FORMAT_BC1_UNORM;
      case 3: return format != DXGI_FORMAT_BC2_UNORM;
      case 5: return format != DXGI_FORMAT_BC3_UNORM;
      case 6: return format != DXGI_FORMAT_BC7_UNORM;
      case 7: return format != DXGI_FORMAT_BC7_UNORM_SRGB;
      default: return 1;
    }
  };
  if (imageConvert != nullptr) *imageConvert = needs(imageBlockFormat);
  if (alphaConvert != nullptr) *alphaConvert = alphaBlockFormat < 0 ? 0 : needs(alphaBlockFormat);
  return 0;
}

// The buffer grows and never shrinks: after a request for 4 MB, one for 1 MB keeps the larger
// block. Growing discards the contents and makes pointers from earlier calls invalid.
int Graphics_D3D11_Texture_SetupCommonBuffer(int64_t bytes) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (bytes <= s.TransferBufferSize && s.TransferBuffer != nullptr) return 0;
  // The old block is freed before the new one is requested, so both are never held together.
  // Pointer and size are cleared at once, so a failed allocation leaves a consistent empty state
  // and the next call starts afresh.
  Memory_Free(s.TransferBuffer);
  s.TransferBuffer = nullptr;
  s.TransferBufferSize = 0;
  // Requests of zero, a negative size or more than INT32_MAX bytes fail in the same way as a lack
  // of memory.
  uint8_t *block = bytes > 0 && bytes <= INT32_MAX ? static_cast<uint8_t *>(MEMORY_ALLOC(size_t(bytes))) : nullptr;
  if (block == nullptr) {
    Log_PrintfUtf16(u"テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_Texture_SetupCommonBuffer]\n");
    return -1;
  }
  s.TransferBuffer = block;
  s.TransferBufferSize = bytes;
  return 0;
}

void Graphics_D3D11_Texture_ReleaseCommonBuffer(void) {
  Memory_Free(g_GraphicsD3D11.TransferBuffer);
  g_GraphicsD3D11.TransferBuffer = nullptr;
  g_GraphicsD3D11.TransferBufferSize = 0;
}

// One tile without mip maps: the image rectangle converted and copied with the edge texels.
static int Texture_TransferPlain(const GRAPH_ORIG_DATA *orig, const ORIG_TEXTURE_TILE &tile, ID3D11Texture2D *texture,
                                 const RECT_I32 &imageRect, const RECT_I32 &textureRect, const BASEIMAGE *image,
                                 const BASEIMAGE *alpha, const PIXELFORMAT *destFormat, int optionB, int optionC,
                                 int onWorker) {
  const int faces = Graphics_D3D11_OrigFaces(orig);
  const PIXELFORMAT &f = image->format;
  const bool compressed = Texture_IsBlock(f.blockFormat);
  const bool whole = textureRect.left == 0 && textureRect.top == 0 && textureRect.right >= tile.TextureWidth &&
                     textureRect.bottom >= tile.TextureHeight;
  if (compressed) {
    // Block formats have a fixed number of bits per pixel, so a 256x256 face at 4 bits takes 256 *
    // 256 * 4 / 8 = 32768 bytes.
    const int64_t faceBytes = int64_t(tile.TextureWidth) * tile.TextureHeight * f.bitDepth / 8;
    // Block data is uploaded only for a full tile, from an image that is at least as large and
    // really holds the bytes for all faces. The size test comes before the upload because the
    // device call reads that memory without knowing its length.
    if (!whole || image->width < tile.TextureWidth || image->height < tile.TextureHeight ||
        GetBaseImagePixelDataSize(image) < faceBytes * faces) {
      Log_AddUtf16(D3D11_DXT_REFUSED);
      return 0;
    }
    for (int face = 0; face < faces; ++face) {
      const D3D11_BOX box = {0, 0, 0, UINT(tile.TextureWidth), UINT(tile.TextureHeight), 1};
      const uint8_t *data = static_cast<const uint8_t *>(image->pixels) + faceBytes * face;
      // The row pitch of block data counts a row of blocks, not of pixels: width / 4 blocks of
      // bitDepth * 2 bytes. At 256 pixels and 4 bits that is 256 * 4 / 2 = 512 bytes, or 64 blocks
      // of 8.
      Wrap_ID3D11DeviceContext_UpdateSubresource(texture, UINT(face), &box, data, UINT(tile.TextureWidth * f.bitDepth / 2),
                                                 0, onWorker);
    }
    return 0;
  }
  // No pixel layout is known for the texture's format, so there is nothing to convert the image
  // into.
  if (destFormat == nullptr) {
    Log_AddUtf16(D3D11_DXT_REFUSED);
    return 0;
  }
  // An extra column or row is written when the rectangle reaches the border of the used area and
  // unused texels lie behind it. With 200 of 256 columns used and a rectangle ending at 200,
  // column 200 repeats column 199, so filtering at the border does not pick up stale texels.
  const int edgeColumn = tile.UsedWidth < tile.TextureWidth && textureRect.right == tile.UsedWidth ? 1 : 0;
  const int edgeRow = tile.UsedHeight < tile.TextureHeight && textureRect.bottom == tile.UsedHeight ? 1 : 0;
  const int bpp = destFormat->bytesPerPixel;
  // Sized by the tile's used area rather than by the rectangle, so one buffer size does for all
  // positions in the tile. This needs rectangles that stay inside the used area.
  const int pitch = (tile.UsedWidth + edgeColumn) * bpp;
  uint8_t *buffer = Texture_TransferBlock(int64_t(pitch) * (tile.UsedHeight + edgeRow), onWorker,
                                          u"テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt]\n");
  if (buffer == nullptr) return -1;
  const int width = imageRect.right - imageRect.left, height = imageRect.bottom - imageRect.top;
  int result = 0;
  for (int face = 0; face < faces && result == 0; ++face) {
    if (Texture_Convert(buffer, pitch, destFormat, image, alpha, face, imageRect, orig, optionB, optionC) < 0) {
      result = -1;
      break;
    }
    // The row is copied before the column loop below. That loop also runs over this extra row,
    // which fills the corner texel.
    if (edgeRow) std::memcpy(buffer + int64_t(pitch) * height, buffer + int64_t(pitch) * (height - 1), size_t(width) * bpp);
    // Every pixel size gets its edge column: an unwritten column would be sampled by filtering.
    for (int row = 0; edgeColumn && row < height + edgeRow; ++row) {
      uint8_t *p = buffer + int64_t(pitch) * row + int64_t(width - 1) * bpp;
      std::memcpy(p + bpp, p, size_t(bpp));
    }
    // Enlarged by the same edge column and row as the buffer. Direct3D takes the size of the
    // copied area from the box, so the two must match.
    const D3D11_BOX box = {UINT(textureRect.left), UINT(textureRect.top), 0, UINT(textureRect.right + edgeColumn),
                           UINT(textureRect.bottom + edgeRow), 1};
    // A failure ends the loop instead of returning at once, so that a worker's block is still
    // released below.
    if (Wrap_ID3D11DeviceContext_UpdateSubresource(texture, UINT(face), &box, buffer, UINT(pitch), 0, onWorker) < 0) {
      result = -1;
    }
  }
  Texture_ReleaseTransferBlock(buffer, onWorker);
  return result;
}

// One tile with mip maps: the image's own levels when it brings them for the whole texture, else
// level 0 from the rectangle and the rest by halving.
static int Texture_TransferMips(const GRAPH_ORIG_DATA *orig, const ORIG_TEXTURE_TILE &tile, ID3D11Texture2D *texture,
                                const RECT_I32 &imageRect, const RECT_I32 &textureRect, const BASEIMAGE *image,
                                const BASEIMAGE *alpha, const PIXELFORMAT *destFormat, int optionB, int optionC,
                                int onWorker) {
  const int faces = Graphics_D3D11_OrigFaces(orig), mips = Graphics_D3D11_OrigMips(orig);
  const PIXELFORMAT &f = image->format;
  const bool compressed = Texture_IsBlock(f.blockFormat);
  const bool whole = textureRect.left == 0 && textureRect.top == 0 && textureRect.right >= tile.TextureWidth &&
                     textureRect.bottom >= tile.TextureHeight;
  // The image's levels go up as they are only when their layout is the texture's.
  const bool sameLayout = compressed || (destFormat != nullptr && destFormat->bytesPerPixel == f.bytesPerPixel &&
                                         destFormat->redMask == f.redMask && destFormat->greenMask == f.greenMask &&
                                         destFormat->blueMask == f.blueMask && destFormat->alphaMask == f.alphaMask &&
                                         destFormat->channelCount == f.channelCount &&
                                         destFormat->channelBits == f.channelBits &&
                                         destFormat->channelFloat == f.channelFloat && alpha == nullptr);
  // Direct upload needs the full tile, enough levels and an identical layout. If one of them is
  // missing, the image's own smaller levels are ignored and new ones are computed from level 0.
  if (whole && image->mipCount >= mips && sameLayout) {
    const int64_t faceBytes = Texture_FaceBytes(image, mips, tile.TextureWidth, tile.TextureHeight);
    // Checked before the first upload, since the loop below walks the data without further bounds
    // checks. Too little data is a failure here, unlike the refusals that return 0.
    if (GetBaseImagePixelDataSize(image) < faceBytes * faces || image->width < tile.TextureWidth ||
        image->height < tile.TextureHeight) {
      Log_PrintfUtf16(u"ミップマップ付き画像 %dx%d のデータが足りません", image->width, image->height);
      return -1;
    }
    const uint8_t *data = static_cast<const uint8_t *>(image->pixels);
    for (int face = 0; face < faces; ++face) {
      int w = tile.TextureWidth, h = tile.TextureHeight;
      for (int level = 0; level < mips; ++level) {
        D3D11_BOX box;
        UINT pitch;
        int64_t bytes;
        if (compressed) {
          // Small levels still occupy whole blocks. A 2x2 level gives bw = bh = 1 and a box of 4x4
          // texels, because Direct3D wants boxes on block-compressed textures in multiples of 4.
          const int bw = (w + 3) / 4, bh = (h + 3) / 4;
          box = {0, 0, 0, UINT(4 * bw), UINT(4 * bh), 1};
          pitch = UINT(bw * Texture_BlockBytes(f));
          bytes = int64_t(pitch) * bh;
        } else {
          box = {0, 0, 0, UINT(w), UINT(h), 1};
          pitch = level == 0 ? UINT(image->pitch) : UINT(w * f.bytesPerPixel);
          bytes = int64_t(pitch) * h;
        }
        Wrap_ID3D11DeviceContext_UpdateSubresource(texture, UINT(face * mips + level), &box, data, pitch, 0, onWorker);
        // The pointer runs through all levels of one face and then straight into the next face, so
        // the levels of a face must be stored together, largest first.
        data += bytes;
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
      }
    }
    return 0;
  }
  // Reached when the levels could not go up directly. Block data cannot be halved, and without a
  // known target layout nothing can be converted.
  if (compressed || destFormat == nullptr) {
    Log_AddUtf16(D3D11_DXT_REFUSED);
    return 0;
  }
  const int width = imageRect.right - imageRect.left, height = imageRect.bottom - imageRect.top;
  // The work picture is rounded up to powers of two so that each halving comes out even: a 100x60
  // rectangle uses a 128x64 buffer. The padding fills the difference.
  int w2 = 1, h2 = 1;
  while (w2 < width) w2 *= 2;
  while (h2 < height) h2 *= 2;
  const int bpp = destFormat->bytesPerPixel;
  const int pitch = w2 * bpp;
  // Two pictures of full size share one block and take turns as source and destination. Both keep
  // the pitch of level 0 for all levels, which the uploads rely on.
  const int64_t half = int64_t(pitch) * h2;
  uint8_t *block = Texture_TransferBlock(half * 2, onWorker,
                                         u"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
  if (block == nullptr) return -1;
  uint8_t *buffers[2] = {block, block + half};
  int result = 0;
  for (int face = 0; face < faces && result == 0; ++face) {
    int w = w2, h = h2, previousW = w2, previousH = h2;
    for (int level = 0; level < mips; ++level) {
      // Even levels use the first half of the block and odd levels the second, so the level above
      // is still intact when this one is computed from it.
      uint8_t *current = buffers[level & 1];
      if (level == 0) {
        if (Texture_Convert(current, pitch, destFormat, image, alpha, face, imageRect, orig, optionB, optionC) < 0) {
          result = -1;
          break;
        }
        // Without this the smaller levels would average in leftover bytes from an earlier transfer
        // along the right and bottom border.
        Texture_PadEdges(current, pitch, bpp, width, height, w2, h2);
      } else {
        Texture_Halve(destFormat, current, buffers[(level - 1) & 1], pitch, previousW, previousH);
      }
      // The box shrinks with the level and covers the real rectangle, not the padding: right edge
      // 100 becomes 25 at level 2. The picture at that level is 128 / 4 = 32 wide, so the buffer
      // always covers the box.
      D3D11_BOX box = {UINT(textureRect.left >> level), UINT(textureRect.top >> level), 0,
                       UINT(textureRect.right >> level), UINT(textureRect.bottom >> level), 1};
      // Shifting can empty the box, as with 0 to 100 at level 7, which gives 0 to 0. Direct3D
      // copies nothing for an empty box, so it is widened to one texel to give the smallest levels
      // a value.
      if (box.right <= box.left) box.right = box.left + 1;
      if (box.bottom <= box.top) box.bottom = box.top + 1;
      Wrap_ID3D11DeviceContext_UpdateSubresource(texture, UINT(face * mips + level), &box, current, UINT(pitch), 0,
                                                 onWorker);
      // Keeps the size of the level just made as the source size for the next halving, before w
      // and h move on.
      previousW = w;
      previousH = h;
      w = std::max(w / 2, 1);
      h = std::max(h / 2, 1);
    }
  }
  Texture_ReleaseTransferBlock(block, onWorker);
  return result;
}

// Clips the source rectangle against each tile in turn and hands each overlap to the plain or the
// mip-map upload. Tiles are written one by one, so after a failure the earlier ones already hold
// the new picture.
int Graphics_D3D11_PF_BltImageToGraph(const RECT_I32 *sourceRect, int destX, int destY, int graph,
                                      const BASEIMAGE *image, const BASEIMAGE *alpha, int optionB, int optionC,
                                      int wholeOrig, int onWorker) {
  if (g_DirectXAPI.Device == nullptr || sourceRect == nullptr || image == nullptr || image->pixels == nullptr) return -1;
  // Drawing collected so far may sample this texture and must see its old contents, so it is sent
  // off before the upload. Workers have a flush of their own for this.
  if (onWorker) {
    Graphics_D3D11_FlushVertexBatch(-1, 1);
  } else {
    Graphics_D3D11_FlushPending();
  }
  // Tells the clipping functions below that the rectangles belong to block data.
  const bool compressed = image->format.blockFormat >= 1 && image->format.blockFormat <= 7;
  const int width = sourceRect->right - sourceRect->left, height = sourceRect->bottom - sourceRect->top;
  // An empty or inverted rectangle is a successful transfer of nothing, decided before the Graph
  // is even looked up.
  if (width < 1 || height < 1) return 0;
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, onWorker);
  if (record == nullptr || record->Orig == nullptr || !record->Orig->Desc.Hardware) {
    Log_PrintfUtf16(u"画像の転送先 %08x が無効です", graph);
    return -1;
  }
  GRAPH_ORIG_DATA *orig = record->Orig;
  // The same rectangle is read from both images, so the alpha image has to reach its right and
  // bottom edges. A 64x64 alpha image passes for a rectangle ending at (64, 64) even if the colour
  // image is larger.
  if (alpha != nullptr && (alpha->width < sourceRect->right || alpha->height < sourceRect->bottom)) {
    Log_PrintfUtf16(u"アルファ画像 %dx%d が転送範囲より小さいです", alpha->width, alpha->height);
    return -1;
  }
  // May be null, for instance when the format has no plain pixel layout. The upload functions test
  // it, because block data can still go up without it.
  const PIXELFORMAT *destFormat = Graphics_D3D11_GetFormatPixelFormat(Graphics_D3D11_OrigFormat(orig));
  const int mips = Graphics_D3D11_OrigMips(orig);
  auto transfer = [&](const ORIG_TEXTURE_TILE *tile, const RECT_I32 &textureRect, const RECT_I32 &imageRect) -> int {
    ORIG_TEXTURE_TILE_D3D11 *t = Graphics_D3D11_TileObjects(tile);
    if (t == nullptr || t->Texture == nullptr) return -1;
    return mips < 2 ? Texture_TransferPlain(orig, *tile, t->Texture, imageRect, textureRect, image, alpha, destFormat,
                                            optionB, optionC, onWorker)
                    : Texture_TransferMips(orig, *tile, t->Texture, imageRect, textureRect, image, alpha, destFormat,
                                           optionB, optionC, onWorker);
  };
  RECT_I32 textureRect, imageRect;
  // With wholeOrig the picture goes to the tiles of the underlying texture set, otherwise to the
  // pieces this Graph shows. The two differ when a Graph covers just a part of its textures, so
  // the destination coordinates also refer to different origins.
  if (wholeOrig) {
    for (int i = 0; i < orig->TileCount; ++i) {
      // A negative result means that this tile gets nothing of the rectangle; it is skipped and is
      // no error.
      if (Graphics_Graph_ClipRectToOrigTile(&orig->Tiles[i], sourceRect->left, sourceRect->top, width, height, destX,
                                            destY, &textureRect, &imageRect, compressed) < 0) {
        continue;
      }
      if (transfer(&orig->Tiles[i], textureRect, imageRect) < 0) return -1;
    }
    return 0;
  }
  for (int i = 0; i < record->DrawTileCount; ++i) {
    const GRAPH_DRAW_TILE &piece = record->DrawTiles[i];
    if (Graphics_Graph_ClipRectToDrawTile(&piece, sourceRect->left, sourceRect->top, width, height, destX, destY,
                                          &textureRect, &imageRect, compressed) < 0) {
      continue;
    }
    if (transfer(piece.Tile, textureRect, imageRect) < 0) return -1;
  }
  return 0;
}

// ---- Read-back -----------------------------------------------------------------------------------

int Graphics_D3D11_MapTextureForRead(ID3D11Texture2D *texture, int face, int mipLevel, const RECT_I32 *rect,
                                     BASEIMAGE *image, ID3D11Texture2D **staging) {
  // On success image->pixels points straight into the mapped staging texture. The caller must
  // unmap and release *staging, and may not use the pixels after that. On failure the image is
  // left unchanged.
  if (texture == nullptr || image == nullptr || staging == nullptr || g_DirectXAPI.Device == nullptr) return -1;
  *staging = nullptr;
  // Collected drawing has to reach the texture first, or the copy would show an older picture.
  Graphics_D3D11_FlushPending();
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  const PIXELFORMAT *format = Graphics_D3D11_GetFormatPixelFormat(desc.Format);
  const int mips = int(desc.MipLevels) > 0 ? int(desc.MipLevels) : 1;
  if (format == nullptr || face < 0 || UINT(face) >= desc.ArraySize || mipLevel < 0 || mipLevel >= mips) return -1;
  int levelWidth = 1, levelHeight = 1;
  Graphics_Texture_MipLevelSize(int(desc.Width), int(desc.Height), mipLevel, &levelWidth, &levelHeight);
  // The rectangle counts in texels of the chosen level, not of level 0, and a null rectangle means
  // the whole level. Empty rectangles and ones that reach outside are refused rather than clipped.
  const RECT_I32 area = rect != nullptr ? *rect : RECT_I32{0, 0, levelWidth, levelHeight};
  if (area.left < 0 || area.top < 0 || area.right > levelWidth || area.bottom > levelHeight || area.left >= area.right ||
      area.top >= area.bottom) {
    return -1;
  }
  // Describes a texture with one level, one slice and one sample, first for the intermediate copy
  // and then, with the usage changed, for the staging copy.
  D3D11_TEXTURE2D_DESC level = desc;
  level.Width = UINT(levelWidth);
  level.Height = UINT(levelHeight);
  level.MipLevels = 1;
  level.ArraySize = 1;
  level.SampleDesc = {1, 0};
  level.Usage = D3D11_USAGE_DEFAULT;
  level.BindFlags = 0;
  level.CPUAccessFlags = 0;
  level.MiscFlags = 0;
  ID3D11Texture2D *single = nullptr;
  const UINT subresource = UINT(mipLevel + face * mips);
  // CopyResource below needs two textures of identical size, levels and sample count. A texture
  // with several samples, levels or slices is therefore first reduced to the one subresource asked
  // for; a plain texture is copied directly.
  if (desc.SampleDesc.Count > 1 || desc.MipLevels > 1 || desc.ArraySize > 1) {
    if (Wrap_ID3D11Device_CreateTexture2D(&level, nullptr, &single) != S_OK) {
      Log_AddUtf16(u"ダウンサンプリング用テクスチャの作成に失敗しました\n");
      return -1;
    }
    if (desc.SampleDesc.Count > 1) {
      Wrap_ID3D11DeviceContext_ResolveSubresource(single, 0, texture, subresource, desc.Format);
    } else {
      // The next call goes to the context directly and not through the wrapper, so the draw still
      // pending there is sent first to keep the order.
      Wrap_SendPendingDraw();
      g_DirectXAPI.Context->CopySubresourceRegion(single, 0, 0, 0, 0, texture, subresource, nullptr);
    }
  }
  level.Usage = D3D11_USAGE_STAGING;
  level.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Texture2D *copy = nullptr;
  if (Wrap_ID3D11Device_CreateTexture2D(&level, nullptr, &copy) != S_OK) {
    Log_AddUtf16(u"描画対象バッファ読み取り用のテクスチャの作成に失敗しました\n");
    Wrap_ID3D11Texture2D_Release(single);
    return -1;
  }
  Wrap_ID3D11DeviceContext_CopyResource(copy, single != nullptr ? single : texture);
  // The intermediate texture can go at once, as Direct3D keeps a resource alive until the queued
  // commands that use it are done.
  Wrap_ID3D11Texture2D_Release(single);
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  // Mapping a staging texture without the no-wait flag blocks until the device has finished the
  // copy, so the pixels are complete when it returns.
  if (Wrap_ID3D11DeviceContext_Map(copy, 0, D3D11_MAP_READ, 0, &mapped) != S_OK || mapped.pData == nullptr) {
    Log_AddUtf16(u"描画対象バッファ読み取り用のテクスチャのマッピングに失敗しました\n");
    Wrap_ID3D11Texture2D_Release(copy);
    return -1;
  }
  *image = BASEIMAGE{};
  image->format = *format;
  image->width = area.right - area.left;
  image->height = area.bottom - area.top;
  // The driver chooses the row pitch, and it may exceed width * bytesPerPixel. Readers must step
  // by the pitch.
  image->pitch = int32_t(mapped.RowPitch);
  // The whole level is mapped and the pointer is moved to the rectangle's corner. For corner (10,
  // 5), a row pitch of 1024 and 4 bytes per pixel the offset is 5 * 1024 + 10 * 4 = 5160.
  image->pixels = static_cast<uint8_t *>(mapped.pData) + int64_t(mapped.RowPitch) * area.top +
                  int64_t(area.left) * format->bytesPerPixel;
  image->mipCount = 0;
  *staging = copy;
  return 0;
}

// The texture that holds the screen's picture (the sub back buffer after resolving, else the window's
// back buffer), with its view.
static ID3D11Texture2D *Texture_ScreenSource(ID3D11ShaderResourceView **view) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (s.SubBackBuffer != nullptr) {
    // The multisampled buffer is resolved on each call, so the returned texture holds the drawing
    // done up to now. Callers flush collected drawing before they come here.
    if (s.SubBackBufferMS != nullptr) {
      Wrap_ID3D11DeviceContext_ResolveSubresource(s.SubBackBuffer, 0, s.SubBackBufferMS, 0, s.SubBackBufferFormat);
    }
    if (view != nullptr) *view = s.SubBackBufferSRV;
    return s.SubBackBuffer;
  }
  D3D11_OUTPUT_WINDOW &w = s.OutputWindows[s.MainOutputWindow];
  if (view != nullptr) *view = w.BackBufferSRV;
  return w.BackBuffer;
}

// The texture a Graph shows (its first tile; a multisampled target resolved into it) with the
// Graph's offset inside that texture.
static ID3D11Texture2D *Texture_GraphSource(GRAPH_HANDLE_DATA *graph, int surface, int *offsetX, int *offsetY,
                                            ID3D11ShaderResourceView **view) {
  // The offsets and the view are written only on success; after a null result the caller's initial
  // values still stand.
  if (graph == nullptr || graph->Orig == nullptr || graph->DrawTileCount < 1) return nullptr;
  const GRAPH_DRAW_TILE &piece = graph->DrawTiles[0];
  ORIG_TEXTURE_TILE_D3D11 *t = Graphics_D3D11_TileObjects(piece.Tile);
  if (t == nullptr || t->Texture == nullptr) return nullptr;
  if (t->MultiSampleTexture != nullptr) {
    // Subresource surface * mips is level 0 of the chosen face, so the smaller levels are not
    // refreshed by this.
    const int mips = Graphics_D3D11_OrigMips(graph->Orig);
    Wrap_ID3D11DeviceContext_ResolveSubresource(t->Texture, UINT(surface * mips), t->MultiSampleTexture,
                                                UINT(surface * mips), Graphics_D3D11_OrigFormat(graph->Orig));
  }
  *offsetX = piece.TexX - piece.DrawX;
  *offsetY = piece.TexY - piece.DrawY;
  if (view != nullptr) *view = t->View;
  return t->Texture;
}

// LockStaging is also the lock flag: while it is set a second lock fails, so each successful lock
// needs its Graphics_D3D11_PF_UnlockDrawScreen. A null Graph means the screen.
int Graphics_D3D11_PF_LockDrawScreen(const RECT_I32 *rect, BASEIMAGE *image, GRAPH_HANDLE_DATA *graph, int surface,
                                     int mipLevel, int) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (rect == nullptr || image == nullptr || g_DirectXAPI.Context == nullptr || s.LockStaging != nullptr) return -1;
  Graphics_D3D11_FlushPending();
  int offsetX = 0, offsetY = 0;
  ID3D11Texture2D *source = graph != nullptr ? Texture_GraphSource(graph, surface, &offsetX, &offsetY, nullptr)
                                             : Texture_ScreenSource(nullptr);
  // Moves the rectangle from Graph coordinates to texels of the texture. For a Graph shown from
  // texel 32 on, x = 10 becomes 42. For the screen both offsets stay 0.
  const RECT_I32 area = {rect->left + offsetX, rect->top + offsetY, rect->right + offsetX, rect->bottom + offsetY};
  if (source == nullptr ||
      Graphics_D3D11_MapTextureForRead(source, graph != nullptr ? surface : 0, mipLevel, &area, image, &s.LockStaging) < 0) {
    s.LockStaging = nullptr;
    Log_AddUtf16(u"描画対象バッファのロックに失敗しました\n");
    return -1;
  }
  return 0;
}

// The pixel pointer from the lock is invalid afterwards. Unlocking without a lock does nothing and
// returns 0.
int Graphics_D3D11_PF_UnlockDrawScreen(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (s.LockStaging == nullptr) return 0;
  if (g_DirectXAPI.Context != nullptr) Wrap_ID3D11DeviceContext_Unmap(s.LockStaging, 0);
  Wrap_ID3D11Texture2D_Release(s.LockStaging);
  s.LockStaging = nullptr;
  return 0;
}

// One float channel of a locked pixel as 0-255; a channel the format lacks counts as 1.0.
static int Texture_FloatChannel(const uint8_t *pixel, const PIXELFORMAT &f, int channel) {
  // The scaled value is cut off, not rounded, so 0.5 gives 127. A format with one channel reads as
  // its red value with green and blue at 255.
  if (channel >= f.channelCount) return 255;
  float value;
  if (f.channelBits == 16) {
    uint16_t half;
    std::memcpy(&half, pixel + channel * 2, 2);
    value = HalfToFloat(half);
  } else {
    std::memcpy(&value, pixel + channel * 4, 4);
  }
  // Written as a negated comparison so that NaN, for which every comparison is false, ends up as 0
  // instead of reaching the conversion to int.
  if (!(value > 0.0f)) return 0;
  if (!(value < 1.0f)) return 255;
  return int(value * 255.0f);
}

// Locks a 1x1 rectangle and returns its colour as 0xFFRRGGBB: red 255, green 128 and blue 0 give
// 0xFFFF8000. The pixel's own alpha is discarded. A format that neither branch handles gives
// black.
int Graphics_D3D11_PF_GetPixel(int x, int y, uint32_t *colour) {
  if (colour == nullptr || g_DirectXAPI.Context == nullptr) return -1;
  Graphics_D3D11_FlushPending();
  const RECT_I32 rect = {x, y, x + 1, y + 1};
  BASEIMAGE image;
  if (Graphics_Screen_LockDrawScreen(&rect, &image, -1, -1, -1, 0, 0) < 0) return -1;
  const PIXELFORMAT &f = image.format;
  const uint8_t *pixel = static_cast<const uint8_t *>(image.pixels);
  int red = 0, green = 0, blue = 0, alpha = 0;
  if (f.channelFloat && (f.channelBits == 16 || f.channelBits == 32)) {
    red = Texture_FloatChannel(pixel, f, 0);
    green = Texture_FloatChannel(pixel, f, 1);
    blue = Texture_FloatChannel(pixel, f, 2);
  } else if (f.channelCount == 0 && (f.bitDepth == 16 || f.bitDepth == 32)) {
    // Cleared first because a 16-bit pixel fills just two of the four bytes.
    uint32_t value = 0;
    std::memcpy(&value, pixel, f.bitDepth / 8);
    SplitColorCodeForFormat(&f, value, &red, &green, &blue, &alpha);
  }
  // Must come after the last access through the pixel pointer, which lies in the mapped texture.
  Graphics_Screen_UnlockDrawScreen();
  *colour = 0xFF000000u | uint32_t(red & 0xFF) << 16 | uint32_t(green & 0xFF) << 8 | uint32_t(blue & 0xFF);
  return 0;
}

// ---- Fills and copies ----------------------------------------------------------------------------

int Graphics_D3D11_PF_FillGraph(GRAPH_HANDLE_DATA *graph, int red, int green, int blue, int alpha) {
  // A Graph that cannot be drawn to gives 2 rather than -1, so the caller can tell this case from
  // an error.
  if (g_DirectXAPI.Context == nullptr) return -1;
  if (graph == nullptr || graph->Orig == nullptr || !graph->Orig->Desc.Drawable) return 2;
  Graphics_D3D11_FlushPending();
  const float colour[4] = {float(red) / 255.0f, float(green) / 255.0f, float(blue) / 255.0f, float(alpha) / 255.0f};
  // The clear covers the tile's whole texture at face 0, level 0, as Direct3D 11 has no rectangle
  // for this call. Tiles without target views are passed over.
  for (int i = 0; i < graph->DrawTileCount; ++i) {
    ORIG_TEXTURE_TILE_D3D11 *t = Graphics_D3D11_TileObjects(graph->DrawTiles[i].Tile);
    if (t != nullptr && t->TargetViews != nullptr) Wrap_ID3D11DeviceContext_ClearRenderTargetView(t->TargetViews[0], colour);
  }
  return 0;
}

int Graphics_D3D11_PF_CopyScreenRectToGraph(GRAPH_HANDLE_DATA *dest, GRAPH_HANDLE_DATA *source, int surface,
                                            int mipLevel, int x1, int y1, int x2, int y2, int destX, int destY) {
  if (g_DirectXAPI.Context == nullptr || dest == nullptr || dest->Orig == nullptr) return -1;
  Graphics_D3D11_FlushPending();
  // A drawable destination is filled on the device with a draw into its first tile. If something
  // needed for that is missing, control falls through to the copy through a lock at the end.
  if (dest->Orig->Desc.Drawable && dest->DrawTileCount > 0) {
    ORIG_TEXTURE_TILE_D3D11 *t = Graphics_D3D11_TileObjects(dest->DrawTiles[0].Tile);
    int offsetX = 0, offsetY = 0;
    ID3D11ShaderResourceView *view = nullptr;
    ID3D11Texture2D *from = source != nullptr ? Texture_GraphSource(source, surface, &offsetX, &offsetY, &view)
                                              : Texture_ScreenSource(&view);
    if (t != nullptr && t->Texture != nullptr && t->TargetViews != nullptr && t->TargetViews[0] != nullptr &&
        from != nullptr && view != nullptr) {
      // The same shift from Graph coordinates to texels that Texture_GraphSource gives for the
      // source, here for the destination.
      const int tx = dest->DrawTiles[0].TexX - dest->DrawTiles[0].DrawX, ty = dest->DrawTiles[0].TexY - dest->DrawTiles[0].DrawY;
      const RECT sourceRect = {x1 + offsetX, y1 + offsetY, x2 + offsetX, y2 + offsetY};
      // Width and height are taken from the source rectangle, so the stretch copy runs at a scale
      // of 1. Source columns 10 to 50 copied to destX 100 fill columns 100 to 140 when tx is 0.
      const RECT targetRect = {destX + tx, destY + ty, destX + tx + (x2 - x1), destY + ty + (y2 - y1)};
      // Has to be the texture TargetViews[0] was made on, which follows the same choice in
      // Texture_CreateTargetViews.
      ID3D11Texture2D *target = t->MultiSampleTexture != nullptr ? t->MultiSampleTexture : t->Texture;
      return Graphics_D3D11_StretchRectDraw(from, view, &sourceRect, target, t->TargetViews[0], &targetRect, 0, 0,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0) < 0
                 ? -1
                 : 0;
    }
  }
  // The general route reads and writes by handle, with -1 for the screen. It takes the rectangle
  // without the texture offsets, because it works in Graph coordinates.
  const RECT_I32 rect = {x1, y1, x2, y2};
  return Graphics_Screen_CopyRectThroughLock(source != nullptr ? source->Header.Handle : -1, surface, mipLevel, &rect,
                                             dest->Header.Handle, destX, destY);
}

// ---- Vertex- and index-buffer handles ------------------------------------------------------------

// Serves vertex and index buffer records alike.
int Graphics_D3D11_VertexBuffer_SetData(VERTEX_BUFFER_HANDLE_DATA *buffer, int first, const void *data, int count) {
  // first and count are in elements, and the range must lie inside the buffer, as it is not
  // checked here.
  if (buffer == nullptr || buffer->PF->Buffer == nullptr || g_DirectXAPI.Context == nullptr) return -1;
  const UINT elementSize = UINT(buffer->ElementSize);
  // For a buffer the box counts bytes along x. Elements 10 to 14 of 32 bytes each give 320 to 480;
  // the right end is exclusive.
  const D3D11_BOX box = {UINT(first) * elementSize, 0, 0, (UINT(first) + UINT(count)) * elementSize, 1, 1};
  Wrap_ID3D11DeviceContext_UpdateSubresource(static_cast<ID3D11Buffer *>(buffer->PF->Buffer), 0, &box, data, 0, 0);
  return 0;
}

int Graphics_D3D11_PF_VertexBuffer_Release(VERTEX_BUFFER_HANDLE_DATA *buffer) {
  if (buffer == nullptr || buffer->PF->Buffer == nullptr) return 0;
  ID3D11Buffer *object = static_cast<ID3D11Buffer *>(buffer->PF->Buffer);
  GRAPHICS_D3D11_STATECACHE &c = g_GraphicsD3D11StateCache;
  // The state cache must forget the buffer before it goes. A later buffer could be given the same
  // address and would then look as if it were already bound.
  if (c.VertexBuffer == object) Graphics_D3D11_StateCache_SetVertexBuffer(nullptr, 0);
  if (c.IndexBuffer == object) {
    c.IndexBuffer = nullptr;
    c.IndexFormat = DXGI_FORMAT_R16_UINT;
  }
  Wrap_ID3D11Buffer_Release(object);
  buffer->PF->Buffer = nullptr;
  return 0;
}

// The device buffer of a buffer handle, filled from its CPU copy (device re-creation).
int Graphics_D3D11_HandleBuffer_Create(int handle, int index) {
  // Vertex and index records are handled through the vertex type, so the fields used here have to
  // mean the same in both. A record that still has a device buffer is refused, since overwriting
  // the pointer would leak it.
  VERTEX_BUFFER_HANDLE_DATA *buffer = index ? static_cast<VERTEX_BUFFER_HANDLE_DATA *>(Graphics_IndexBuffer_GetData(handle))
                                            : Graphics_VertexBuffer_GetData(handle);
  if (buffer == nullptr || buffer->Data == nullptr || buffer->PF->Buffer != nullptr) return -1;
  // Computed in 64 bits so that the test below sees the true size. ByteWidth holds 32 bits, and
  // the device call is reached only if the size fits.
  const int64_t bytes = int64_t(buffer->ElementSize) * buffer->ElementCount;
  D3D11_BUFFER_DESC desc = {};
  desc.ByteWidth = UINT(bytes);
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = index ? D3D11_BIND_INDEX_BUFFER : D3D11_BIND_VERTEX_BUFFER;
  ID3D11Buffer *object = nullptr;
  if (bytes <= 0 || bytes > UINT32_MAX || Wrap_ID3D11Device_CreateBuffer(&desc, nullptr, &object) != S_OK) {
    Log_PrintfUtf16(index ? u"インデックスバッファハンドル用のインデックスバッファの作成に失敗しました\n"
                          : u"頂点バッファハンドル用の頂点バッファの作成に失敗しました\n");
    return -1;
  }
  // Stored before the write calls, which get just the handle and have to find the device buffer
  // through the record.
  buffer->PF->Buffer = object;
  return index ? WriteIndexBufferData(0, buffer->Data, buffer->ElementCount, handle)
               : WriteVertexBufferData(0, buffer->Data, buffer->ElementCount, handle);
}

// ---- Maximum-brightness volume -------------------------------------------------------------------

void ConvertRGBToMaxBrightness(int a, int b, int c, uint8_t *outA, uint8_t *outB, uint8_t *outC) {
  // Raises a colour to full brightness and keeps the ratio of its channels, within integer
  // rounding. For (200, 100, 50), saturation is 150 * 255 / 200 = 191 and t is 50 * 255 / 150 =
  // 85, which gives 255, 255 - 191 * 170 / 255 = 128, and 255 - 191 = 64.
  if (outA == nullptr || outB == nullptr || outC == nullptr) return;
  if (a + b + c == 0) {
    *outA = *outB = *outC = 255;
    return;
  }
  // Only the upper end is limited, so inputs are expected not to be negative.
  int v[3] = {std::min(a, 255), std::min(b, 255), std::min(c, 255)};
  int maxIndex = 0, minIndex = 0;
  for (int i = 1; i < 3; ++i) {
    if (v[i] > v[maxIndex]) maxIndex = i;
    if (v[i] < v[minIndex]) minIndex = i;
  }
  uint8_t result[3] = {255, 255, 255};
  // Equal channels have no hue and stay white. The test also keeps both divisions below away from
  // zero, since a maximum above the minimum is itself above zero for valid input.
  if (v[maxIndex] != v[minIndex]) {
    // The three indices add up to 3, which leaves the third one. Maximum and minimum differ here,
    // so their indices differ too; for (0, 5, 5) they are 1 and 0, and the middle is 2.
    const int middle = 3 - maxIndex - minIndex;
    const int maximum = v[maxIndex], minimum = v[minIndex];
    const int saturation = (maximum - minimum) * 255 / maximum;
    const int t = (v[middle] - minimum) * 255 / (maximum - minimum);
    result[maxIndex] = 255;
    result[minIndex] = uint8_t(255 - saturation);
    result[middle] = uint8_t(255 - saturation * (255 - t) / 255);
  }
  *outA = result[0];
  *outB = result[1];
  *outC = result[2];
}

// The view goes first and through the unbinding release, because it may still be in a shader slot.
// Creation uses this function to drop an older volume and to clean up after a failure.
void Graphics_D3D11_ReleaseMaxBrightnessVolume(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (s.MaxBrightnessVolumeView != nullptr) Graphics_D3D11_ReleaseShaderResourceView(s.MaxBrightnessVolumeView);
  Wrap_ID3D11Texture3D_Release(s.MaxBrightnessVolume);
  s.MaxBrightnessVolumeView = nullptr;
  s.MaxBrightnessVolume = nullptr;
}

// The volume is built once on the CPU from ConvertRGBToMaxBrightness, so a shader can replace that
// calculation by one lookup. If a step fails, neither volume nor view is left behind.
int Graphics_D3D11_CreateMaxBrightnessVolume(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (g_DirectXAPI.Device == nullptr) return -1;
  Graphics_D3D11_ReleaseMaxBrightnessVolume();
  const int n = D3D11_VOLUME_SIZE;
  const D3D11_TEXTURE3D_DESC desc = {UINT(n), UINT(n), UINT(n), 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT,
                                     D3D11_BIND_SHADER_RESOURCE, 0, 0};
  if (Wrap_ID3D11Device_CreateTexture3D(&desc, nullptr, &s.MaxBrightnessVolume) != S_OK) {
    s.MaxBrightnessVolume = nullptr;
    Log_AddUtf16(u"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
    return -1;
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
  view.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
  view.Texture3D = {0, 1};
  if (Wrap_ID3D11Device_CreateShaderResourceView(s.MaxBrightnessVolume, &view, &s.MaxBrightnessVolumeView) != S_OK) {
    s.MaxBrightnessVolumeView = nullptr;
    Log_AddUtf16(u"RGBカラーを輝度を最大にしたRGB値に変換する為のボリュームテクスチャ用シェーダーリソースビューの作成に失敗しました");
    Graphics_D3D11_ReleaseMaxBrightnessVolume();
    return -1;
  }
  uint8_t *texels = static_cast<uint8_t *>(MEMORY_ALLOC(size_t(n) * n * n * 4));
  if (texels == nullptr) {
    Log_AddUtf16(u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用メモリの確保に失敗しました\n");
    Graphics_D3D11_ReleaseMaxBrightnessVolume();
    return -1;
  }
  uint8_t *p = texels;
  // The loop order sets the memory layout: x runs fastest, then y, then z. It has to match the row
  // pitch of n * 4 and the slice pitch of n * n * 4 given to the upload.
  for (int z = 0; z < n; ++z) {
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x, p += 4) {
        // Colours with all channels below 16, texels 0 to 7 on each axis, become white. So close
        // to black a single step would decide the hue: (2, 0, 0) would otherwise turn into full
        // red.
        if (2 * x < 16 && 2 * y < 16 && 2 * z < 16) {
          p[0] = p[1] = p[2] = p[3] = 255;
          continue;
        }
        // The outputs are stored in reverse, x in byte 2, y in byte 1 and z in byte 0. In the RGBA
        // texel the x axis thus carries blue and the z axis red, and a lookup has to use the same
        // order.
        ConvertRGBToMaxBrightness(2 * x, 2 * y, 2 * z, &p[2], &p[1], &p[0]);
        p[3] = 255;
      }
    }
  }
  const D3D11_BOX box = {0, 0, 0, UINT(n), UINT(n), UINT(n)};
  Wrap_ID3D11DeviceContext_UpdateSubresource(s.MaxBrightnessVolume, 0, &box, texels, UINT(n * 4), UINT(n * n * 4));
  Memory_Free(texels);
  return 0;
}

// ---- Draw-target alpha and the device-state refresh ----------------------------------------------

// Called after every change of a draw target: blend mode 0 takes its replacing variant while the
// only target is a Graph with alpha, so that the drawn alpha lands in it.
int Graphics_D3D11_PF_RefreshTargetAlphaFlag(void) {
  GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const int value = Graphics_Target_AlphaFlag(s);
  // Called often, so an unchanged value returns before a new shader setup is requested.
  if (value == s.TargetHasAlpha) return 0;
  s.TargetHasAlpha = value;
  // Nothing reaches the device here. The two flags make the new value count when the settings are
  // next applied for drawing.
  DS.ShaderSetupNeeded = 1;
  g_GraphicsSystem.SettingsChanged = 1;
  return 0;
}

// Brings the device back in line with the recorded state. The cache goes first, then blend mode
// and draw flags are applied again from the draw record.
int Graphics_D3D11_PF_RefreshDeviceState(void) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  Graphics_D3D11_StateCache_RefreshAll();
  // While this is set, settings are sent even if the cache holds the same value. It must be
  // cleared at the end, or later calls would go on bypassing the cache and
  // Graphics_D3D11_ReleaseShaderResourceView would leave out one of its flushes.
  SC.ForceApply = 1;
  // The blend values are passed as a copy, so that the setter does not read from the very record
  // it may be updating.
  int32_t custom[7];
  std::memcpy(custom, DS.SettingsBlendCustom, sizeof(custom));
  Graphics_D3D11_Draw_SetBlend(DS.SettingsBlendMode, custom, DS.TextureAlphaTest, DS.TextureAlphaBlend);
  Graphics_D3D11_ApplyDrawFlags(0);
  SC.ForceApply = 0;
  return 0;
}
