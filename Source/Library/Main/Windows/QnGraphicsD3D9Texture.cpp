// Direct3D 9 textures of Graphs and image transfer: the texture (or cube texture), level-0 surfaces,
// multisample surface and depth surface of every texture tile; the transfer of a base image into the
// tiles its rectangle touches (converted with the colour-format conversion, with the edge texels that
// keep filtering off the unused part of a tile, with given or generated mip levels, block-compressed
// pictures copied only into textures of their own format); and the two caches of system-memory
// surfaces and textures through which the default-pool textures are filled, reused between
// transfers and dropped after two idle seconds.
// Calls: the wrapper layer (posting from asynchronous-loading workers), the batch, QnBaseImage
// (conversion, halving), the front end's Graph records and tile clipping, the message pump, QnLog.
// State: the caches in g_GraphicsD3D9; the tiles' back-end areas.

#include "QnGraphicsD3D9.h"

#include "QnASyncLoad.h"
#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnSystemWin.h"
#include "QnWinAPI.h"

#include <algorithm>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int D3D9_CUBE_FACES = 6;
// A transfer waits this long for a cache object held by other transfers before it gives up.
static constexpr int D3D9_CACHE_WAIT_MS = 10000;
// Logged by both the plain and the mip-mapped transfer when the texels would have to be converted
// one by one but either side is stored in compressed blocks.
static const char16_t D3D9_DXT_REFUSED[] = u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";

// ---- Internal functions: formats and tiles -------------------------------------------------------

static bool Texture9_IsDXT(D3DFORMAT format) {
  // These formats store texels in 4x4 blocks, so the per-pixel conversion cannot write into them.
  // The transfers ask here before converting and refuse such a target.
  return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
         format == D3DFMT_DXT5;
}

// The DXT format of an image's block-compression code 1-5, else D3DFMT_UNKNOWN.
static D3DFORMAT Texture9_BlockFormat(int code) {
  // A code outside 1-5 gives D3DFMT_UNKNOWN, which is 0, the same value Graphics_D3D9_OrigFormat
  // returns when it has no format. Comparing the two would then count as a match, so callers test
  // the code's range before they compare.
  static const D3DFORMAT formats[5] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
  return code >= 1 && code <= 5 ? formats[code - 1] : D3DFMT_UNKNOWN;
}

static int Texture9_Faces(const GRAPH_ORIG_DATA *orig) { return orig->Desc.CubeMap ? D3D9_CUBE_FACES : 1; }
// Never below 1: Direct3D 9 reads a level count of 0 as a request for the full mip chain, while
// the rest of this code loops over exactly this many levels.
static int Texture9_Mips(const GRAPH_ORIG_DATA *orig) { return orig->MipCount > 1 ? orig->MipCount : 1; }

// Locks level L of face f of a texture or cube texture.
static HRESULT Texture9_Lock(IDirect3DBaseTexture9 *texture, int cube, int face, int level, D3DLOCKED_RECT *locked,
                             const RECT *rect, DWORD flags, int async) {
  // The cast is unchecked, so cube must tell truthfully how the texture was created. For a plain
  // texture the face is ignored.
  if (cube) {
    return Wrap_IDirect3DCubeTexture9_LockRect_Async(static_cast<IDirect3DCubeTexture9 *>(texture), D3DCUBEMAP_FACES(face),
                                                     UINT(level), locked, rect, flags, async);
  }
  return Wrap_IDirect3DTexture9_LockRect_Async(static_cast<IDirect3DTexture9 *>(texture), UINT(level), locked, rect, flags,
                                               async);
}

// Must be given the same cube, face and level as the Texture9_Lock it ends.
static void Texture9_Unlock(IDirect3DBaseTexture9 *texture, int cube, int face, int level, int async) {
  if (cube) {
    Wrap_IDirect3DCubeTexture9_UnlockRect_Async(static_cast<IDirect3DCubeTexture9 *>(texture), D3DCUBEMAP_FACES(face),
                                                UINT(level), async);
  } else {
    Wrap_IDirect3DTexture9_UnlockRect_Async(static_cast<IDirect3DTexture9 *>(texture), UINT(level), async);
  }
}

// The surface handed out carries a reference of its own. The transfers release it right after use,
// while Graphics_D3D9_OrigTexture_Create keeps it in the tile until the texture is released.
static HRESULT Texture9_LevelSurface(IDirect3DBaseTexture9 *texture, int cube, int face, int level,
                                     IDirect3DSurface9 **out, int async) {
  if (cube) {
    return Wrap_IDirect3DCubeTexture9_GetCubeMapSurface_Async(static_cast<IDirect3DCubeTexture9 *>(texture),
                                                              D3DCUBEMAP_FACES(face), UINT(level), out, async);
  }
  return Wrap_IDirect3DTexture9_GetSurfaceLevel_Async(static_cast<IDirect3DTexture9 *>(texture), UINT(level), out, async);
}

// Converts the source rectangle of a face of the image into memory at (0, 0).
static int Texture9_Convert(void *dest, int pitch, const PIXELFORMAT *destFormat, const BASEIMAGE *image,
                            const BASEIMAGE *alpha, int face, const RECT_I32 &rect, const GRAPH_ORIG_DATA *orig,
                            int optionB, int optionC) {
  // The faces of an image lie one after another, each height * pitch bytes long. With a height of
  // 64 and a pitch of 256, face 2 starts at byte 32768. An alpha image is stepped through the same
  // way, with its own height and pitch.
  const uint8_t *pixels = static_cast<const uint8_t *>(image->pixels) + int64_t(face) * image->height * image->pitch;
  const uint8_t *alphaPixels = nullptr;
  if (alpha != nullptr && alpha->pixels != nullptr) {
    alphaPixels = static_cast<const uint8_t *>(alpha->pixels) + int64_t(face) * alpha->height * alpha->pitch;
  }
  // Turning the transparent colour into alpha needs an alpha channel in the destination, and it
  // gives way to a separate alpha image when there is one.
  const int transToAlpha = optionC != 0 && destFormat->alphaWidth != 0 && alphaPixels == nullptr ? 1 : 0;
  // A blend picture without alpha of its own carries its grey in alpha as well.
  const int redIsAlpha = optionB != 0 && alphaPixels == nullptr && image->format.alphaWidth == 0 && image->format.channelCount == 0;
  const int32_t source[4] = {rect.left, rect.top, rect.right, rect.bottom};
  return ColorFormatConvertBlt(dest, pitch, destFormat, pixels, image->pitch, &image->format, alphaPixels,
                               alphaPixels != nullptr ? alpha->pitch : 0, alphaPixels != nullptr ? &alpha->format : nullptr,
                               0, 0, source, 0, transToAlpha, orig->TransColor, g_BaseImageState.ditherMode, 0, redIsAlpha,
                               0, 0) < 0
             ? -1
             : 0;
}

// Waits for an entry of a cache: pumps messages (main thread) and sleeps 1 ms between tries.
template <typename GET> static int Texture9_WaitForEntry(int async, GET get) {
  // The limit counts tries, not measured time, so the real wait can be longer than the constant
  // when a sleep or the message pump takes more than a millisecond. A negative index means "not
  // yet" and is tried again.
  for (int waited = 0; waited < D3D9_CACHE_WAIT_MS; ++waited) {
    const int index = get();
    if (index >= 0) return index;
    // A worker skips the pump, since window messages belong to the main thread. A negative result
    // from the pump ends the wait at once, before the tries are used up.
    if (!async && System_PumpMessages() < 0) return -1;
    WinAPI_Setup();
    g_WinAPI.Sleep(1);
  }
  return -1;
}

// ---- Tiles and their objects ---------------------------------------------------------------------

ORIG_TEXTURE_TILE_D3D9 *Graphics_D3D9_TileObjects(const ORIG_TEXTURE_TILE *tile) {
  // The tile's back-end area holds this layer's Direct3D objects. Callers must expect null, which
  // comes back for a null tile as well as for a tile without such an area.
  return tile != nullptr ? static_cast<ORIG_TEXTURE_TILE_D3D9 *>(tile->BackEnd) : nullptr;
}

// Format 0 is D3DFMT_UNKNOWN and means that no device format is available. Creation tests for it
// and stops with a log line.
D3DFORMAT Graphics_D3D9_OrigFormat(const GRAPH_ORIG_DATA *orig) {
  if (orig == nullptr || orig->FormatIndex < 0 || orig->FormatIndex >= D3D9_TEXTURE_FORMAT_COUNT) return D3DFORMAT(0);
  return g_GraphicsD3D9.TextureFormat[orig->FormatIndex];
}

// Creates what is missing: the texture, its level-0 surfaces and the multisample surface are left
// alone if the tile already has them, so the call can be repeated. The depth surface is the
// exception and is rebuilt on each call. On failure the objects made so far stay in the tiles,
// where Graphics_D3D9_OrigTexture_Release finds them.
int Graphics_D3D9_OrigTexture_Create(GRAPH_ORIG_DATA *orig, int async) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (g_DirectX9API.Device == nullptr || orig == nullptr) return -1;
  // A graph kept in software has no Direct3D objects, so there is nothing to do and this counts as
  // success.
  if (!orig->Desc.Hardware) return 0;
  const D3DFORMAT format = Graphics_D3D9_OrigFormat(orig);
  if (format == 0) {
    Log_AddUtf16(u"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    return -1;
  }
  const int cube = orig->Desc.CubeMap, target = orig->Desc.Drawable, mips = Texture9_Mips(orig);
  for (int i = 0; i < orig->TileCount; ++i) {
    const ORIG_TEXTURE_TILE &tile = orig->Tiles[i];
    ORIG_TEXTURE_TILE_D3D9 *t = Graphics_D3D9_TileObjects(&tile);
    if (t == nullptr) return -1;
    // A Direct3D 9Ex device does not accept the managed pool. The flag itself is cleared, not just
    // the pool chosen here, because the image transfer reads it later to decide whether it may
    // lock the texture directly.
    if (Wrap_IDirect3D9_IsEx()) orig->Desc.Managed = 0;
    // Render targets must lie in the default pool whatever the flag says. The transfer tests
    // Drawable before it looks at Managed, so the two places agree.
    const D3DPOOL pool = orig->Desc.Managed && !target ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
    const DWORD usage = target ? D3DUSAGE_RENDERTARGET : 0;
    if (target && !cube) {
      D3DMULTISAMPLE_TYPE samples = D3DMULTISAMPLE_NONE;
      DWORD quality = 0;
      if (orig->Desc.MultiSampleCount > 1) {
        samples = D3DMULTISAMPLE_TYPE(orig->Desc.MultiSampleCount);
        quality = orig->Desc.MultiSampleQuality;
        // Type and quality go in by address, so everything below works with the values as the
        // check leaves them. If the type ends as D3DMULTISAMPLE_NONE, no multisample surface is
        // created.
        Wrap_IDirect3D9_CheckMultiSample_Async(format, &samples, &quality, 0, 1, async);
      }
      if (samples != D3DMULTISAMPLE_NONE && t->multiSampleSurface == nullptr) {
        if (Wrap_IDirect3DDevice9_CreateRenderTarget_Async(UINT(tile.TextureWidth), UINT(tile.TextureHeight), format,
                                                           samples, quality, FALSE, &t->multiSampleSurface, async) != D3D_OK) {
          t->multiSampleSurface = nullptr;
          Log_AddUtf16(u"書き込み専用サーフェスの作成に失敗しました\n");
          return -1;
        }
      }
      const int screenSamples = s.MultiSampleType;
      // Direct3D 9 wants a depth surface with the same multisample type as the colour surface it
      // is used with. A target therefore gets its own when the graph asks for one, or when just
      // one of screen and target is multisampled: with the screen at 0 and the target at 4
      // samples, own is true even without HasDepthBuffer.
      const bool own = orig->HasDepthBuffer || (screenSamples == 0 && samples != D3DMULTISAMPLE_NONE) ||
                       (screenSamples != 0 && samples == D3DMULTISAMPLE_NONE);
      // The old depth surface goes first because the need for it, its format or its sampling may
      // have changed. The pointer is cleared so that a target which no longer needs one does not
      // keep a released object.
      if (t->depthSurface != nullptr) Wrap_Direct3D9Object_Release_Async(t->depthSurface, async);
      t->depthSurface = nullptr;
      if (own) {
        // An index outside the table falls back to the first depth format instead of failing.
        const int depthIndex = orig->DepthFormat >= 0 && orig->DepthFormat < D3D9_DEPTH_FORMAT_COUNT ? orig->DepthFormat : 0;
        if (Wrap_IDirect3DDevice9_CreateDepthStencilSurface_Async(UINT(tile.TextureWidth), UINT(tile.TextureHeight),
                                                                  s.DepthFormat[depthIndex], samples, quality, FALSE,
                                                                  &t->depthSurface, async) != D3D_OK) {
          t->depthSurface = nullptr;
          Log_AddUtf16(u"書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
          return -1;
        }
      }
    }
    if (t->texture == nullptr) {
      // A cube map has square faces, so only the tile's width is passed for it, and its height
      // plays no part.
      if (cube) {
        IDirect3DCubeTexture9 *texture = nullptr;
        if (Wrap_IDirect3DDevice9_CreateCubeTexture_Async(UINT(tile.TextureWidth), UINT(mips), usage, format, pool,
                                                          &texture, async) != D3D_OK) {
          Log_AddUtf16(u"キューブマップテクスチャの作成に失敗しました\n");
          return -1;
        }
        t->texture = texture;
      } else {
        IDirect3DTexture9 *texture = nullptr;
        if (Wrap_IDirect3DDevice9_CreateTexture_Async(UINT(tile.TextureWidth), UINT(tile.TextureHeight), UINT(mips), usage,
                                                      format, pool, &texture, async) != D3D_OK) {
          Log_AddUtf16(u"テクスチャの作成に失敗しました\n");
          return -1;
        }
        t->texture = texture;
      }
    }
    if (cube) {
      for (int face = 0; face < D3D9_CUBE_FACES; ++face) {
        // Surfaces fetched by an earlier call are kept. Fetching one again over the old pointer
        // would lose a reference.
        if (t->surfaces[face] != nullptr) continue;
        if (Texture9_LevelSurface(t->texture, 1, face, 0, &t->surfaces[face], async) != D3D_OK) {
          t->surfaces[face] = nullptr;
          Log_AddUtf16(u"キューブテクスチャのサーフェスアドレスの取得に失敗しました\n");
          return -1;
        }
      }
    } else if (t->surfaces[0] == nullptr) {
      if (Texture9_LevelSurface(t->texture, 0, 0, 0, &t->surfaces[0], async) != D3D_OK) {
        t->surfaces[0] = nullptr;
        Log_AddUtf16(u"テクスチャのサーフェスアドレスの取得に失敗しました\n");
        return -1;
      }
    }
    // A new render target starts with undefined contents, so its level-0 surfaces are cleared to
    // transparent black. This runs on each call, also for a target that already existed, whose
    // picture is then lost.
    if (target) {
      for (IDirect3DSurface9 *surface : t->surfaces) {
        if (surface != nullptr) Wrap_IDirect3DDevice9_ColorFill_Async(surface, nullptr, D3DCOLOR_ARGB(0, 0, 0, 0), async);
      }
    }
  }
  return 0;
}

// Frees the objects of all tiles, but first removes each one from the state cache. That cache
// compares addresses to skip redundant settings, and a later object could be created at the
// address of a released one and be taken for already set.
int Graphics_D3D9_OrigTexture_Release(GRAPH_ORIG_DATA *orig) {
  if (orig == nullptr || !orig->Desc.Hardware) return 0;
  GRAPHICS_D3D9_STATECACHE &c = g_GraphicsD3D9StateCache;
  for (int i = 0; i < orig->TileCount; ++i) {
    ORIG_TEXTURE_TILE_D3D9 *t = Graphics_D3D9_TileObjects(&orig->Tiles[i]);
    if (t == nullptr) continue;
    // The draw settings must not keep a texture that is gone.
    if (t->texture != nullptr && (c.texture == t->texture || c.blendTexture == t->texture)) {
      // Pending drawing is flushed while the texture still exists, and only then are the texture
      // settings dropped.
      Graphics_D3D9_FlushPending();
      if (c.texture == t->texture) Graphics_D3D9_DropTexture();
      if (c.blendTexture == t->texture) Graphics_D3D9_DropBlendTexture();
    }
    for (IDirect3DSurface9 *&surface : t->surfaces) {
      // Only the remembered pointer is cleared here. The null test keeps the tile's empty surface
      // slots from matching empty entries of the cache.
      for (IDirect3DSurface9 *&bound : c.renderTargets) {
        if (bound == surface && surface != nullptr) bound = nullptr;
      }
      Wrap_ReleaseD3D9(surface);
    }
    Wrap_ReleaseD3D9(t->multiSampleSurface);
    Wrap_ReleaseD3D9(t->depthSurface);
    for (GRAPHICS_D3D9_TEXSTAGEINFO &stage : c.blend.stages) {
      // All bits set equals no texture address, so the next comparison for this stage cannot match
      // by accident. This has to come before the release below because it still reads the
      // texture's address.
      if (stage.texture == uint64_t(uintptr_t(t->texture)) && t->texture != nullptr) stage.texture = ~uint64_t(0);
    }
    Wrap_ReleaseD3D9(t->texture);
  }
  return 0;
}

// ---- Image transfer ------------------------------------------------------------------------------

int Graphics_D3D9_PF_CheckTransferDecompress(GRAPH_ORIG_DATA *orig, int imageType, int *imageConvert, int alphaType,
                                             int *alphaConvert) {
  // A software graph needs plain pixels, so codes 1 to 7 all ask for decompression. A hardware
  // graph can take blocks as they are if its format is the same: code 5 into a DXT5 texture gives
  // 0, while code 1 into DXT5 or code 3 into a 32-bit texture gives 1.
  auto needs = [orig](int code) -> int {
    if (orig == nullptr) return 0;
    if (!orig->Desc.Hardware) return code >= 1 && code <= 7 ? 1 : 0;
    if (code < 1 || code > 5) return 0;
    return Graphics_D3D9_OrigFormat(orig) != Texture9_BlockFormat(code) ? 1 : 0;
  };
  if (imageConvert != nullptr) *imageConvert = needs(imageType);
  // A negative type stands for no alpha image, and there is nothing to convert.
  if (alphaConvert != nullptr) *alphaConvert = alphaType < 0 ? 0 : needs(alphaType);
  return 0;
}

// Everything a tile transfer needs, gathered once per call.
struct TEXTURE9_TRANSFER {
  // The pointers are borrowed for the length of one call and nothing here is freed. TextureFormat
  // may be null when the device format has no pixel description, and then any transfer that needs
  // conversion is refused. The struct is filled by position, so the order of the fields matters.
  GRAPH_ORIG_DATA *Orig;
  const BASEIMAGE *Image;
  const BASEIMAGE *Alpha;  // null without an alpha image
  const PIXELFORMAT *TextureFormat;
  D3DFORMAT DeviceFormat;
  int OptionB, OptionC, Async;
};

// The plain transfer into level 0 of a texture (or, with useSystemSurface, through a cached surface).
// 1 when a face was left unwritten (refused or not converted), 0, or -1.
static int Texture9_NoMipMapBlt(const TEXTURE9_TRANSFER &x, const RECT_I32 &imageRect, RECT destRect, int useSystemSurface,
                                IDirect3DBaseTexture9 *texture, int textureWidth, int textureHeight, int usedWidth,
                                int usedHeight) {
  // Works face by face: lock, write, unlock and, with a cached surface, copy to the texture. An
  // error in getting memory or a lock ends the call with -1, whereas a face that could not be
  // written is noted and the remaining faces are still tried.
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  const int cube = x.Orig->Desc.CubeMap, faces = Texture9_Faces(x.Orig);
  // The extra column is wanted only where the picture ends exactly at the used part and the
  // texture goes on. With 100 of 128 columns used and a rectangle ending at 100, column 100 is
  // locked too and later repeats column 99, so linear filtering at the edge blends equal texels.
  // The bottom row works alike.
  const int extendRight = usedWidth < textureWidth && destRect.right == usedWidth ? 1 : 0;
  const int extendBottom = usedHeight < textureHeight && destRect.bottom == usedHeight ? 1 : 0;
  RECT lockRect = destRect;
  int unwritten = 0;
  lockRect.right += extendRight;
  lockRect.bottom += extendBottom;
  const int compression = x.Image->format.blockFormat;
  const bool whole = destRect.left == 0 && destRect.top == 0 && destRect.right >= textureWidth && destRect.bottom >= textureHeight;
  for (int face = 0; face < faces; ++face) {
    D3DLOCKED_RECT locked = {};
    int cacheIndex = -1;
    IDirect3DSurface9 *memory = nullptr;
    if (useSystemSurface) {
      // The surface has the size of the whole texture, not of the rectangle. So lockRect fits the
      // memory surface and the texture level alike, and transfers of different rectangles into
      // equal tiles can share one cached surface.
      cacheIndex = Graphics_D3D9_SysMemSurface_Wait(textureWidth, textureHeight, x.DeviceFormat, x.Async);
      if (cacheIndex < 0) return -1;
      memory = s.SysMemSurfaces[cacheIndex].surface;
      if (Wrap_IDirect3DSurface9_LockRect_Async(memory, &locked, &lockRect, 0, x.Async) != D3D_OK) {
        // Each exit after a successful wait has to give the entry back. One left in use would be
        // neither handed out again, evicted nor dropped for age.
        Graphics_D3D9_SysMemSurface_Release(cacheIndex, x.Async);
        Log_AddUtf16(u"テクスチャのロックに失敗しました\n");
        return -1;
      }
    } else if (Texture9_Lock(texture, cube, face, 0, &locked, &lockRect, 0, x.Async) != D3D_OK) {
      Log_AddUtf16(u"テクスチャのロックに失敗しました\n");
      return -1;
    }
    bool written = true;
    // Blocks can only be copied as they are when the formats agree and the whole texture is
    // replaced. Any other picture for a DXT texture ends in the refusal below.
    if (whole && compression >= 1 && compression <= 5 && Texture9_BlockFormat(compression) == x.DeviceFormat) {
      // The face's blocks as they are; a short image is refused rather than read past its end.
      const int64_t faceBytes = int64_t(x.Image->format.bitDepth) * x.Image->width * x.Image->height / 8;
      // Bytes in one row of blocks: a block covers 16 pixels, hence bitDepth * 16 / 8 bytes. For a
      // 64x64 texture at 4 bits per pixel that is 16 * 4 * 2 = 128 bytes, with 16 rows, 2048 in
      // all.
      const int64_t rowBytes = int64_t((textureWidth + 3) / 4) * x.Image->format.bitDepth * 2;
      const int rows = (textureHeight + 3) / 4;
      // The first test asks for all faces to be present, the second for one face to fill the
      // texture. A 60x60 image at 4 bits has 1800 bytes a face, less than the 2048 a 64x64 texture
      // reads, and is refused.
      if (GetBaseImagePixelDataSize(x.Image) < faceBytes * faces || faceBytes < rowBytes * rows) {
        Log_PrintfUtf16(u"圧縮画像 %dx%d のデータが足りません", x.Image->width, x.Image->height);
        written = false;
      } else {
        const uint8_t *from = static_cast<const uint8_t *>(x.Image->pixels) + faceBytes * face;
        // Copied row by row because the locked pitch may be larger than the row. For block formats
        // the pitch spans a row of blocks, not a line of pixels.
        for (int row = 0; row < rows; ++row) {
          std::memcpy(static_cast<uint8_t *>(locked.pBits) + int64_t(locked.Pitch) * row, from + rowBytes * row, size_t(rowBytes));
        }
      }
    } else if (Texture9_IsDXT(x.DeviceFormat) || x.TextureFormat == nullptr) {
      // No early return here: the lock and perhaps a cache entry are still held, and the code
      // after the branches gives them back.
      Log_AddUtf16(D3D9_DXT_REFUSED);
      written = false;
    } else {
      uint8_t *bits = static_cast<uint8_t *>(locked.pBits);
      const int pitch = locked.Pitch, bpp = x.TextureFormat->bytesPerPixel;
      // The lock returns the address of lockRect's upper left corner, which is also that of
      // destRect, so the conversion writes at (0, 0) whatever the position in the texture.
      if (Texture9_Convert(bits, pitch, x.TextureFormat, x.Image, x.Alpha, face, imageRect, x.Orig, x.OptionB, x.OptionC) < 0) {
        written = false;
      } else {
        const int width = imageRect.right - imageRect.left, height = imageRect.bottom - imageRect.top;
        // Repeats the last picture row in the extra row. The corner beyond the last column is not
        // part of this copy and is filled separately below.
        if (extendBottom) std::memcpy(bits + int64_t(pitch) * height, bits + int64_t(pitch) * (height - 1), size_t(width) * bpp);
        if (extendRight && (bpp == 2 || bpp == 4)) {
          for (int row = 0; row < height; ++row) {
            uint8_t *p = bits + int64_t(pitch) * row + int64_t(width - 1) * bpp;
            std::memcpy(p + bpp, p, size_t(bpp));
          }
          if (extendBottom) {
            // The corner texel takes the value diagonally before it: for a 100x50 picture, texel
            // (100, 50) is copied from (99, 49). Without it, filtering at the lower right corner
            // would still pick up a foreign texel.
            uint8_t *corner = bits + int64_t(pitch) * height + int64_t(width) * bpp;
            std::memcpy(corner, corner - pitch - bpp, size_t(bpp));
          }
        }
      }
    }
    // One unwritten face marks the whole transfer, even if the others succeeded. The caller then
    // does not copy a cached texture that still has stale pixels in that face.
    if (!written) unwritten = 1;
    if (useSystemSurface) {
      // The surface must be unlocked before Direct3D can copy from it.
      Wrap_IDirect3DSurface9_UnlockRect_Async(memory, x.Async);
      // Nothing converted means nothing to copy: the staging surface holds another transfer's pixels.
      if (written) {
        IDirect3DSurface9 *level = nullptr;
        if (Texture9_LevelSurface(texture, cube, face, 0, &level, x.Async) == D3D_OK) {
          const POINT point = {lockRect.left, lockRect.top};
          // Source and destination use the same coordinates, since both surfaces have the
          // texture's full size. Only the locked rectangle, with its extra edge texels, is copied.
          Wrap_IDirect3DDevice9_UpdateSurface_Async(memory, &lockRect, level, &point, x.Async);
          Wrap_Direct3D9Object_Release_Async(level, x.Async);
        }
      }
      // Released only after the copy has been issued, because another transfer may lock and
      // overwrite the surface as soon as it is free.
      Graphics_D3D9_SysMemSurface_Release(cacheIndex, x.Async);
    } else {
      Texture9_Unlock(texture, cube, face, 0, x.Async);
    }
  }
  return unwritten;
}

// Writes one whole level (of one face) from memory: directly, or through a cached surface.
static int Texture9_WriteLevel(const TEXTURE9_TRANSFER &x, IDirect3DBaseTexture9 *texture, int face, int level,
                               int levelWidth, int levelHeight, const RECT *rect, const uint8_t *data, int64_t rowBytes,
                               int rows, int64_t sourcePitch, int useSystemSurface) {
  // A null rect means the whole level. The data starts at the rectangle's corner, not at the
  // corner of the level, and rows counts rows of blocks for block formats and lines of pixels
  // otherwise. The source pitch is separate from rowBytes so that part of a wider buffer can be
  // written.
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  const int cube = x.Orig->Desc.CubeMap;
  D3DLOCKED_RECT locked = {};
  int cacheIndex = -1;
  IDirect3DSurface9 *memory = nullptr;
  if (useSystemSurface) {
    // The staging surface has the size of this level, so each level of a mip chain asks the cache
    // for a different key. The surface is held only until the end of this call.
    cacheIndex = Graphics_D3D9_SysMemSurface_Wait(levelWidth, levelHeight, x.DeviceFormat, x.Async);
    if (cacheIndex < 0) {
      Log_AddUtf16(u"ミップマップテクスチャ用のメモリサーフェスの取得に失敗しました\n");
      return -1;
    }
    memory = s.SysMemSurfaces[cacheIndex].surface;
    if (Wrap_IDirect3DSurface9_LockRect_Async(memory, &locked, rect, 0, x.Async) != D3D_OK) {
      Graphics_D3D9_SysMemSurface_Release(cacheIndex, x.Async);
      Log_AddUtf16(cube ? u"キューブマップミップマップテクスチャのロックに失敗しました\n" : u"ミップマップテクスチャのロックに失敗しました\n");
      return -1;
    }
  } else if (Texture9_Lock(texture, cube, face, level, &locked, rect, 0, x.Async) != D3D_OK) {
    Log_AddUtf16(cube ? u"キューブマップミップマップテクスチャのロックに失敗しました\n" : u"ミップマップテクスチャのロックに失敗しました\n");
    return -1;
  }
  for (int row = 0; row < rows; ++row) {
    std::memcpy(static_cast<uint8_t *>(locked.pBits) + int64_t(locked.Pitch) * row, data + sourcePitch * row, size_t(rowBytes));
  }
  if (useSystemSurface) {
    Wrap_IDirect3DSurface9_UnlockRect_Async(memory, x.Async);
    IDirect3DSurface9 *levelSurface = nullptr;
    if (Texture9_LevelSurface(texture, cube, face, level, &levelSurface, x.Async) == D3D_OK) {
      // The rectangle keeps its place in the level, so the destination point is its own upper left
      // corner, or (0, 0) for the whole level.
      const POINT point = {rect != nullptr ? rect->left : 0, rect != nullptr ? rect->top : 0};
      Wrap_IDirect3DDevice9_UpdateSurface_Async(memory, rect, levelSurface, &point, x.Async);
      Wrap_Direct3D9Object_Release_Async(levelSurface, x.Async);
    }
    Graphics_D3D9_SysMemSurface_Release(cacheIndex, x.Async);
  } else {
    Texture9_Unlock(texture, cube, face, level, x.Async);
  }
  return 0;
}

// The transfer with mip levels: the image's own levels copied whole, else generated by halving.
// 1 when refused with nothing written, 0, or -1.
static int Texture9_MipMapBlt(const TEXTURE9_TRANSFER &x, const RECT_I32 &imageRect, const RECT &destRect,
                              int useSystemSurface, IDirect3DBaseTexture9 *texture, int textureWidth, int textureHeight) {
  // Takes one of two ways. If the image brings enough levels and replaces the whole texture, they
  // are copied without conversion. Otherwise level 0 is converted into a buffer and each further
  // level is made by halving the one before.
  const int faces = Texture9_Faces(x.Orig), mips = Texture9_Mips(x.Orig);
  const BASEIMAGE *image = x.Image;
  const int compression = image->format.blockFormat;
  const bool whole = destRect.left == 0 && destRect.top == 0 && destRect.right >= textureWidth && destRect.bottom >= textureHeight;
  const bool sameBlocks = compression >= 1 && compression <= 5 && Texture9_BlockFormat(compression) == x.DeviceFormat;
  if (whole && image->mipCount >= mips && (sameBlocks || (!Texture9_IsDXT(x.DeviceFormat) && compression == 0))) {
    // The image's levels in their stored order; every byte read lies inside its pixel data.
    const int64_t available = GetBaseImagePixelDataSize(image);
    // Runs on through the image without being reset: all levels of face 0 from the largest down,
    // then those of face 1. With 64x64 pixels of 4 bytes, level 0 takes bytes 0 to 16383 and level
    // 1 the next 4096.
    int64_t offset = 0;
    for (int face = 0; face < faces; ++face) {
      int w = textureWidth, h = textureHeight;
      for (int level = 0; level < mips; ++level) {
        int64_t rowBytes;
        int rows;
        if (sameBlocks) {
          // Rounded up to whole blocks, since a level smaller than 4x4 still occupies one: (2 + 3)
          // / 4 = 1.
          rowBytes = int64_t((w + 3) / 4) * image->format.bitDepth * 2;
          rows = (h + 3) / 4;
        } else {
          rowBytes = int64_t(w) * image->format.bytesPerPixel;
          rows = h;
        }
        // Checked before each level is read, so levels written earlier stay in the destination
        // when the data runs out. The -1 also keeps the caller from copying a cached texture that
        // is only partly filled.
        if (offset + rowBytes * rows > available) {
          Log_PrintfUtf16(u"ミップマップ付き画像 %dx%d のデータが足りません", image->width, image->height);
          return -1;
        }
        if (Texture9_WriteLevel(x, texture, face, level, w, h, nullptr, static_cast<const uint8_t *>(image->pixels) + offset,
                                rowBytes, rows, rowBytes, useSystemSurface) < 0) {
          return -1;
        }
        offset += rowBytes * rows;
        // Each side stops at 1 on its own: 8x2 is followed by 4x1, 2x1 and 1x1.
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
      }
    }
    return 0;
  }
  // Generating levels means converting and averaging single pixels, which works neither from
  // blocks nor into them. This comes before anything is locked or allocated, so 1 can be returned
  // directly.
  if (Texture9_IsDXT(x.DeviceFormat) || x.TextureFormat == nullptr || compression != 0) {
    Log_AddUtf16(D3D9_DXT_REFUSED);
    return 1;
  }
  const int width = imageRect.right - imageRect.left, height = imageRect.bottom - imageRect.top;
  // The work image is rounded up to powers of two so that halving comes out even: a 100x60 picture
  // is placed in 128x64.
  int pw = 1, ph = 1;
  while (pw < width) pw *= 2;
  while (ph < height) ph *= 2;
  const int bpp = x.TextureFormat->bytesPerPixel;
  const int pitch = pw * bpp;
  // Size of one of two equal buffers taken in a single allocation. For 128x64 at 4 bytes it is
  // 32768, so 65536 bytes are requested. The range test stops a size of zero or one that is too
  // large before the allocator is called.
  const int64_t half = int64_t(pitch) * ph;
  uint8_t *block = half > 0 && half <= INT32_MAX ? static_cast<uint8_t *>(MEMORY_ALLOC(size_t(half * 2))) : nullptr;
  if (block == nullptr) {
    Log_AddUtf16(u"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  // Levels alternate between the two buffers, even ones in the first and odd ones in the second,
  // so each level is read from one while the next is written to the other. Both keep the pitch of
  // level 0 even for the small levels.
  uint8_t *buffers[2] = {block, block + half};
  int result = 0;
  for (int face = 0; face < faces && result == 0; ++face) {
    int lw = pw, lh = ph;
    for (int level = 0; level < mips; ++level) {
      uint8_t *current = buffers[level & 1];
      if (level == 0) {
        std::memset(current, 0, size_t(half));
        if (Texture9_Convert(current, pitch, x.TextureFormat, image, x.Alpha, face, imageRect, x.Orig, x.OptionB, x.OptionC) < 0) {
          // The break leaves the level loop and the result ends the face loop, so the block is
          // still freed below.
          result = -1;
          break;
        }
        // Halving averages the repeated edge, never pixels that were not written.
        for (int row = 0; row < height; ++row) {
          // Points to the last real pixel of the row. For a 100x60 picture in the 128x64 buffer,
          // columns 100 to 127 become copies of column 99.
          uint8_t *last = current + int64_t(pitch) * row + int64_t(width - 1) * bpp;
          for (int col = width; col < pw; ++col) std::memcpy(last + int64_t(col - width + 1) * bpp, last, size_t(bpp));
        }
        // Copies full rows, including the columns just filled on the right, which is why the
        // columns have to be extended first. In the same example rows 60 to 63 repeat row 59.
        for (int row = height; row < ph; ++row) std::memcpy(current + int64_t(pitch) * row, current + int64_t(pitch) * (height - 1), size_t(pitch));
      } else {
        // lw and lh already hold the size of the level being made, so twice that is the size of
        // the source: for level 1 of a 128x64 work image they are 64 and 32.
        DownscaleHalfBlt(x.TextureFormat, current, pitch, buffers[(level - 1) & 1], pitch, 0, 0, 0, 0, lw * 2 > 1 ? lw * 2 : 1,
                         lh * 2 > 1 ? lh * 2 : 1);
      }
      // The destination shrinks with the level by shifting. A rectangle from (0, 0) to (100, 60)
      // becomes (0, 0) to (12, 7) on level 3, while the work image is 16x8 there.
      RECT rect = {destRect.left >> level, destRect.top >> level, destRect.right >> level, destRect.bottom >> level};
      // A side shifted down to nothing is kept one texel wide, so small levels still get a pixel.
      // At level 7 the 100 columns shift to 0 and are widened to 1.
      if (rect.right == rect.left) rect.right = rect.left + 1;
      if (rect.bottom == rect.top) rect.bottom = rect.top + 1;
      const int levelWidth = std::max(textureWidth >> level, 1), levelHeight = std::max(textureHeight >> level, 1);
      // The level's rectangle may be smaller than the power-of-two level image: the copy is cut to it.
      rect.right = std::min<LONG>(rect.right, levelWidth);
      rect.bottom = std::min<LONG>(rect.bottom, levelHeight);
      const int copyWidth = std::min<int>(rect.right - rect.left, lw), copyHeight = std::min<int>(rect.bottom - rect.top, lh);
      // The cut to the level can leave nothing to write, and the level is then skipped without an
      // error. In a texture 48 wide, the column from 47 to 48 becomes 1 to 2 on level 5, where the
      // level is one texel wide, and is cut to width 0.
      if (copyWidth > 0 && copyHeight > 0 &&
          Texture9_WriteLevel(x, texture, face, level, levelWidth, levelHeight, &rect, current, int64_t(copyWidth) * bpp,
                              copyHeight, pitch, useSystemSurface) < 0) {
        result = -1;
        break;
      }
      lw = std::max(lw / 2, 1);
      lh = std::max(lh / 2, 1);
    }
  }
  // Both buffers are halves of this one block, so a single free covers them on success and failure
  // alike.
  Memory_Free(block);
  return result;
}

// A multisample surface cannot be sampled as a texture, so what was drawn into it is resolved here
// into the level-0 surface of the tile's texture. A tile without a multisample surface was drawn
// into directly and needs nothing, which also gives 0.
int Graphics_D3D9_CopyRenderSurfaceToTexture(const ORIG_TEXTURE_TILE *tile, int surface) {
  const ORIG_TEXTURE_TILE_D3D9 *t = tile != nullptr ? Graphics_D3D9_TileObjects(tile) : nullptr;
  if (t == nullptr || t->multiSampleSurface == nullptr) return 0;
  // A face the tile does not have is its first, as for the draw target.
  if (surface < 0 || surface > 5 || t->surfaces[surface] == nullptr) surface = 0;
  if (t->surfaces[surface] != nullptr) {
    Wrap_IDirect3DDevice9_StretchRect(t->multiSampleSurface, nullptr, t->surfaces[surface], nullptr, D3DTEXF_NONE);
  }
  return 0;
}

// Runs in a fixed order: flush drawing that may use the old pixels, check the arguments, stage the
// picture once if the graph is a render target, then clip and transfer tile by tile. The first
// tile that returns an error ends the loop, and tiles already written keep their new pixels.
int Graphics_D3D9_PF_BltBmpOrBaseImageToGraph3(const RECT_I32 *sourceRect, int destX, int destY, int graph,
                                               const BASEIMAGE *image, const BASEIMAGE *alpha, int optionB,
                                               int optionC, int wholeOrig, int async) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (g_DirectX9API.Device == nullptr || sourceRect == nullptr || image == nullptr || image->pixels == nullptr) return -1;
  Graphics_D3D9_FlushVertexBatch(async);
  // A model queued for pack drawing may sample the texture: it is drawn with the old pixels.
  if (!async) Graphics_FlushPendingModelDraw();
  const int width = sourceRect->right - sourceRect->left, height = sourceRect->bottom - sourceRect->top;
  // An empty rectangle is a success with nothing to do. The pending drawing has been flushed by
  // then all the same.
  if (width <= 0 || height <= 0) return 0;
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, async);
  if (record == nullptr || record->Orig == nullptr || !record->Orig->Desc.Hardware) {
    Log_PrintfUtf16(u"画像の転送先 %08x が無効です", graph);
    return -1;
  }
  GRAPH_ORIG_DATA *orig = record->Orig;
  // An alpha image without pixels is treated like no alpha image, so that the later code needs to
  // test the pointer only.
  if (alpha != nullptr && alpha->pixels == nullptr) alpha = nullptr;
  // The alpha image is read with the same rectangle as the picture, so it must reach as far to the
  // right and bottom. An alpha image 128 wide cannot serve a rectangle that ends at 200.
  if (alpha != nullptr && (alpha->width < sourceRect->right || alpha->height < sourceRect->bottom)) {
    Log_PrintfUtf16(u"アルファ画像 %dx%d が転送範囲より小さいです", alpha->width, alpha->height);
    return -1;
  }
  const int compressed = image->format.blockFormat >= 1 && image->format.blockFormat <= 5;
  // Every face of the texture reads a face of the image: a cube map needs six.
  const int faces = Texture9_Faces(orig);
  // A face count of 0 stands for an ordinary image with one face. The test keeps a cube map from
  // reading five faces beyond the end of such an image.
  if (faces > (image->cubeFaceCount > 0 ? image->cubeFaceCount : 1)) {
    Log_PrintfUtf16(u"キューブマップへ転送する画像の面が足りません");
    return -1;
  }
  TEXTURE9_TRANSFER x = {orig, image, alpha, nullptr, Graphics_D3D9_OrigFormat(orig), optionB, optionC, async};
  // Looked up once for the whole call. A null result is not yet an error here, because blocks of
  // the texture's own format can be copied without it.
  x.TextureFormat = Graphics_D3D9_GetD3DFormatPixelFormat(x.DeviceFormat);
  const int mips = Texture9_Mips(orig);
  int result = 0;

  // Render targets: the source rectangle staged once per face in system-memory surfaces.
  IDirect3DSurface9 *staged[D3D9_CUBE_FACES] = {};
  // A render target texture cannot be locked, so its pixels have to come from system memory by
  // UpdateSurface. The conversion is done once before the tile loop, and each tile then copies its
  // part of the result.
  if (orig->Desc.Drawable) {
    if (x.TextureFormat == nullptr) return -1;
    // Counts the faces completely staged, so a value below faces afterwards means that creating or
    // locking a surface failed on the way.
    int made = 0;
    for (; made < faces; ++made) {
      if (Wrap_IDirect3DDevice9_CreateOffscreenPlainSurface_Async(UINT(width), UINT(height), x.DeviceFormat,
                                                                  D3DPOOL_SYSTEMMEM, &staged[made], async) != D3D_OK) {
        staged[made] = nullptr;
        break;
      }
      D3DLOCKED_RECT locked = {};
      if (Wrap_IDirect3DSurface9_LockRect_Async(staged[made], &locked, nullptr, 0, async) != D3D_OK) {
        Wrap_Direct3D9Object_Release_Async(staged[made], async);
        staged[made] = nullptr;
        break;
      }
      Texture9_Convert(locked.pBits, locked.Pitch, x.TextureFormat, image, alpha, made, *sourceRect, orig, optionB, optionC);
      Wrap_IDirect3DSurface9_UnlockRect_Async(staged[made], async);
    }
    if (made < faces) {
      // The faces staged before the failure are released too. After this the array is empty.
      for (IDirect3DSurface9 *&surface : staged) {
        if (surface != nullptr) Wrap_Direct3D9Object_Release_Async(surface, async);
        surface = nullptr;
      }
      // What follows fills a single plain texture in system memory, so it cannot stand in for a
      // cube map or for a graph made of several tiles.
      if (faces > 1 || orig->TileCount > 1) {
        Log_AddUtf16(u"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
        return -1;
      }
      const ORIG_TEXTURE_TILE *tile = wholeOrig == 1 ? &orig->Tiles[0] : record->DrawTiles[0].Tile;
      ORIG_TEXTURE_TILE_D3D9 *t = Graphics_D3D9_TileObjects(tile);
      IDirect3DTexture9 *memory = nullptr;
      if (t == nullptr || t->texture == nullptr ||
          Wrap_IDirect3DDevice9_CreateTexture_Async(UINT(tile->TextureWidth), UINT(tile->TextureHeight), 1, 0, x.DeviceFormat,
                                                    D3DPOOL_SYSTEMMEM, &memory, async) != D3D_OK) {
        Log_AddUtf16(u"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
        return -1;
      }
      D3DLOCKED_RECT locked = {};
      if (Wrap_IDirect3DTexture9_LockRect_Async(memory, 0, &locked, nullptr, 0, async) == D3D_OK) {
        Texture9_Convert(locked.pBits, locked.Pitch, x.TextureFormat, image, alpha, 0, *sourceRect, orig, optionB, optionC);
        Wrap_IDirect3DTexture9_UnlockRect_Async(memory, 0, async);
        Wrap_IDirect3DDevice9_UpdateTexture_Async(memory, t->texture, async);
      }
      Wrap_Direct3D9Object_Release_Async(memory, async);
      return 0;
    }
  }

  // Chooses the way into one tile. A render target is copied from the staged surfaces. A tile
  // replaced as a whole goes through a cached memory texture, and a part of a tile through cached
  // surfaces, except that a managed texture is locked and written directly in both cases.
  auto transferTile = [&](const ORIG_TEXTURE_TILE *tile, const RECT_I32 &textureRect, const RECT_I32 &imageRect,
                          bool drawTileRoad) -> int {
    ORIG_TEXTURE_TILE_D3D9 *t = Graphics_D3D9_TileObjects(tile);
    if (t == nullptr || t->texture == nullptr) return -1;
    if (orig->Desc.Drawable) {
      // The staged surfaces hold the source rectangle from (0, 0).
      const RECT from = {imageRect.left - sourceRect->left, imageRect.top - sourceRect->top,
                         imageRect.right - sourceRect->left, imageRect.bottom - sourceRect->top};
      const POINT to = {textureRect.left, textureRect.top};
      for (int face = 0; face < faces; ++face) {
        IDirect3DSurface9 *level = t->surfaces[face] != nullptr ? t->surfaces[face] : t->surfaces[0];
        const HRESULT hr = Wrap_IDirect3DDevice9_UpdateSurface_Async(staged[face], &from, level, &to, async);
        if (drawTileRoad && hr != D3D_OK) {
          Log_AddUtf16(u"描画可能テクスチャへの画像の転送に失敗しました\n");
          return -1;
        }
      }
      if (!drawTileRoad && t->multiSampleSurface != nullptr) {
        Wrap_IDirect3DDevice9_UpdateSurface_Async(staged[0], &from, t->multiSampleSurface, &to, async);
      }
      return 0;
    }
    const RECT dest = {textureRect.left, textureRect.top, textureRect.right, textureRect.bottom};
    const bool whole = dest.left == 0 && dest.top == 0 && dest.right == tile->TextureWidth && dest.bottom == tile->TextureHeight;
    IDirect3DBaseTexture9 *writeInto = t->texture;
    int cacheIndex = -1;
    int useSystemSurface = 0;
    if (whole) {
      // A default-pool texture like this cannot be locked. A memory texture with the same size,
      // level count and format is filled in its place and then passed to UpdateTexture, which
      // copies all levels in one call.
      if (!orig->Desc.Managed) {
        cacheIndex = Texture9_WaitForEntry(async, [&]() {
          return Graphics_D3D9_SysMemTexture_Get(orig->Desc.CubeMap, tile->TextureWidth, tile->TextureHeight, mips,
                                                 x.DeviceFormat, async);
        });
        if (cacheIndex < 0) return -1;
        writeInto = s.SysMemTextures[cacheIndex].texture;
      }
    } else {
      // A part must not go through a cached memory texture, because UpdateTexture could carry that
      // texture's leftover pixels into the rest of the tile. UpdateSurface copies just the given
      // rectangle.
      useSystemSurface = orig->Desc.Managed ? 0 : 1;
    }
    const int r = mips > 1 ? Texture9_MipMapBlt(x, imageRect, dest, useSystemSurface, writeInto, tile->TextureWidth,
                                                 tile->TextureHeight)
                           : Texture9_NoMipMapBlt(x, imageRect, dest, useSystemSurface, writeInto, tile->TextureWidth,
                                                  tile->TextureHeight, tile->UsedWidth, tile->UsedHeight);
    if (cacheIndex >= 0) {
      // A refused transfer leaves the cached texture with another transfer's pixels: nothing to copy.
      if (r == 0) Wrap_IDirect3DDevice9_UpdateTexture_Async(writeInto, t->texture, async);
      // The entry is given back whatever the result was, and only after the copy has been issued.
      Graphics_D3D9_SysMemTexture_Release(cacheIndex, async);
    }
    // An unwritten picture, reported as 1, becomes 0 here, so the loops below go on to the next
    // tile. Only -1 stops them.
    return r < 0 ? -1 : 0;
  };

  RECT_I32 textureRect, imageRect;
  // With 1 the rectangle is placed on the tiles of the underlying texture set, otherwise on the
  // pieces this graph draws with. Both clip functions fill a rectangle in the texture and the
  // matching one in the image, and a negative result skips the tile.
  if (wholeOrig == 1) {
    for (int i = 0; i < orig->TileCount && result == 0; ++i) {
      if (Graphics_Graph_ClipRectToOrigTile(&orig->Tiles[i], sourceRect->left, sourceRect->top, width, height, destX, destY,
                                            &textureRect, &imageRect, compressed) < 0) {
        continue;
      }
      result = transferTile(&orig->Tiles[i], textureRect, imageRect, false);
    }
  } else {
    for (int i = 0; i < record->DrawTileCount && result == 0; ++i) {
      const GRAPH_DRAW_TILE &piece = record->DrawTiles[i];
      if (Graphics_Graph_ClipRectToDrawTile(&piece, sourceRect->left, sourceRect->top, width, height, destX, destY,
                                            &textureRect, &imageRect, compressed) < 0) {
        continue;
      }
      result = transferTile(piece.Tile, textureRect, imageRect, true);
    }
  }
  // The staged surfaces serve all tiles, so they can be released only after both loops. For a
  // graph that is no render target the array is still empty.
  for (IDirect3DSurface9 *surface : staged) {
    if (surface != nullptr) Wrap_Direct3D9Object_Release_Async(surface, async);
  }
  return result;
}

// ---- System-memory caches ------------------------------------------------------------------------

// Logs a failed cache object with the heap's state.
static void Texture9_LogCacheFailure(const char16_t *format, HRESULT hr, int width, int height, D3DFORMAT d3dFormat) {
  // The format string has to take seven values in exactly this order: error code, width, height,
  // format, number of allocations, bytes and kilobytes.
  const int64_t bytes = int64_t(Memory_GetAllocTotalSize());
  Log_PrintfUtf16(format, unsigned(hr), width, height, int(d3dFormat), Memory_GetAllocCount(), int(bytes), int(bytes >> 10));
}

// Needs only the key fields of the entry, so it serves a new entry as well as one whose object is
// to be made again. It does not release an older surface and leaves valid and the counts to the
// caller. The creation is not posted, so this must run on the main thread.
int Graphics_D3D9_SysMemSurface_Create(SYSMEM_SURFACE_ENTRY *e) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  const HRESULT hr = Wrap_IDirect3DDevice9_CreateOffscreenPlainSurface_Async(UINT(e->width), UINT(e->height), e->format,
                                                                            D3DPOOL_SYSTEMMEM, &e->surface, 0);
  if (hr == D3D_OK) return 0;
  e->surface = nullptr;
  static const char16_t line[] = u"メモリサーフェスの作成に失敗しました PosNo.%d  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)";
  const int64_t bytes = int64_t(Memory_GetAllocTotalSize());
  Log_PrintfUtf16(line, 1, unsigned(hr), int(e->width), int(e->height), int(e->format), Memory_GetAllocCount(), int(bytes),
                  int(bytes >> 10));
  // The listing of the whole cache is long, so while this flag is set further failures write only
  // the single line above. The position number 1 or 2 in the line tells the two messages apart.
  if (!s.SysMemSurfaceFailureLogged) {
    s.SysMemSurfaceFailureLogged = 1;
    Log_PrintfUtf16(line, 2, unsigned(hr), int(e->width), int(e->height), int(e->format), Memory_GetAllocCount(), int(bytes),
                    int(bytes >> 10));
    Log_PrintfUtf16(u"非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：%d", s.SysMemSurfaceCount);
    for (int i = 0; i < D3D9_SYSMEM_CACHE_ENTRIES; ++i) {
      const SYSMEM_SURFACE_ENTRY &v = s.SysMemSurfaces[i];
      if (!v.valid) continue;
      Log_PrintfUtf16(u"No%d. UseFlag:%d UseCount:%d SizeX:%d SizeY:%d Format:%d", i, int(v.inUse), int(v.useCount),
                      int(v.width), int(v.height), int(v.format));
    }
  }
  return -1;
}

// The counterpart for textures, with the same duties for the caller. The entry's cubeMap field
// decides the real type behind the base pointer, so it must not change while the object exists.
int Graphics_D3D9_SysMemTexture_Create(SYSMEM_TEXTURE_ENTRY *e) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  HRESULT hr;
  if (e->cubeMap) {
    IDirect3DCubeTexture9 *texture = nullptr;
    hr = Wrap_IDirect3DDevice9_CreateCubeTexture_Async(UINT(e->width), UINT(e->mipCount), D3DUSAGE_DYNAMIC, e->format,
                                                       D3DPOOL_SYSTEMMEM, &texture, 0);
    e->texture = hr == D3D_OK ? texture : nullptr;
  } else {
    IDirect3DTexture9 *texture = nullptr;
    hr = Wrap_IDirect3DDevice9_CreateTexture_Async(UINT(e->width), UINT(e->height), UINT(e->mipCount), D3DUSAGE_DYNAMIC,
                                                   e->format, D3DPOOL_SYSTEMMEM, &texture, 0);
    e->texture = hr == D3D_OK ? texture : nullptr;
  }
  if (e->texture != nullptr) return 0;
  // A failed cube map logs its one line and returns here, before the flag and the listing of the
  // cache are reached.
  if (e->cubeMap) {
    Texture9_LogCacheFailure(u"メモリキューブマップテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)",
                             hr, e->width, e->height, e->format);
    return -1;
  }
  static const char16_t line[] = u"メモリテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)";
  Texture9_LogCacheFailure(line, hr, e->width, e->height, e->format);
  if (!s.SysMemTextureFailureLogged) {
    s.SysMemTextureFailureLogged = 1;
    Texture9_LogCacheFailure(line, hr, e->width, e->height, e->format);
    Log_PrintfUtf16(u"非管理テクスチャへのデータ転送用システムメモリ配置テクスチャの数：%d", s.SysMemTextureCount);
    for (int i = 0; i < D3D9_SYSMEM_CACHE_ENTRIES; ++i) {
      const SYSMEM_TEXTURE_ENTRY &v = s.SysMemTextures[i];
      if (!v.valid) continue;
      Log_PrintfUtf16(u"No%d. UseFlag:%d UseCount:%d CubeMap:%d SizeX:%d SizeY:%d MipMapCount:%d Format:%d", i, int(v.inUse),
                      int(v.useCount), int(v.cubeMap), int(v.width), int(v.height), int(v.mipCount), int(v.format));
    }
  }
  return -1;
}

// The shared shape of both caches: find a free entry of the key, evict, create (Algorithms).
template <typename ENTRY, typename SAME, typename FILL, typename CREATE, typename RELEASE>
static int Texture9_CacheGet(ENTRY *table, int32_t &count, SAME same, FILL fill, CREATE create, RELEASE release) {
  // The scan ends once it has seen as many valid entries as count says, so count must always equal
  // the number of valid entries. If it were too low, entries further back would not be found.
  int firstFree = -1, seen = 0, matching = 0, scanned = 0;
  for (int i = 0; i < D3D9_SYSMEM_CACHE_ENTRIES && seen < count; ++i, ++scanned) {
    ENTRY &e = table[i];
    if (!e.valid) {
      if (firstFree < 0) firstFree = i;
      continue;
    }
    ++seen;
    if (!same(e)) continue;
    if (!e.inUse) {
      ++e.useCount;
      e.inUse = 1;
      return i;
    }
    // Limits how many copies of one key may be busy at a time. The caller gets -1 and, through
    // Texture9_WaitForEntry, tries again until one is released.
    if (++matching >= D3D9_SYSMEM_SAME_KEY_MAX) return -1;
  }
  // A gap among the entries is used first. Without one, scanned is the slot after the last valid
  // entry: with slots 0 to 2 valid it is 3, while with only 0 and 2 valid firstFree gives slot 1.
  int slot = firstFree >= 0 ? firstFree : scanned;
  if (count >= D3D9_SYSMEM_CACHE_ENTRIES) {
    int victim = -1;
    for (int i = 0; i < D3D9_SYSMEM_CACHE_ENTRIES; ++i) {
      // The idle entry used least often makes room. On a tie the later slot wins because of the
      // <=: use counts 5, 2, 2 give the third. If all entries are busy there is no victim, and the
      // caller has to wait.
      if (table[i].valid && !table[i].inUse && (victim < 0 || table[i].useCount <= table[victim].useCount)) victim = i;
    }
    if (victim < 0) return -1;
    release(table[victim]);
    table[victim].valid = 0;
    table[victim].inUse = 0;
    table[victim].useCount = 0;
    --count;
    slot = victim;
  }
  if (slot >= D3D9_SYSMEM_CACHE_ENTRIES) return -1;
  ENTRY &e = table[slot];
  // The slot gets its key and a null object but is not yet valid. The sweep after a failed
  // creation therefore passes over it, and a final failure leaves it free.
  fill(e);
  e.useCount = 1;
  if (create(&e) < 0) {
    // Idle objects give their memory back, and the creation is tried once more.
    for (int i = 0; i < D3D9_SYSMEM_CACHE_ENTRIES; ++i) {
      if (!table[i].valid || table[i].inUse) continue;
      release(table[i]);
      table[i].valid = 0;
      table[i].useCount = 0;
      --count;
    }
    if (create(&e) < 0) return -1;
  }
  // Marked valid and counted only now that the object exists. The entry starts in use and belongs
  // to the caller until the matching release.
  e.valid = 1;
  e.inUse = 1;
  ++count;
  return slot;
}

int Graphics_D3D9_SysMemSurface_Get(int width, int height, D3DFORMAT format, int async) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (async) {
    // Cache tables are not locked; they stay consistent because a worker hands the work to the
    // main thread, which calls this same function with async 0. Header must remain the first
    // member, since the callback casts its address back to the whole request. The index comes back
    // as the result of the request.
    struct REQUEST {
      MAIN_THREAD_REQUEST Header;
      int Width, Height;
      D3DFORMAT Format;
    } request = {{[](MAIN_THREAD_REQUEST *r) {
                    REQUEST *q = reinterpret_cast<REQUEST *>(r);
                    return Graphics_D3D9_SysMemSurface_Get(q->Width, q->Height, q->Format, 0);
                  },
                  0, 0},
                 width, height, format};
    return ASyncLoad_RequestMainThread(&request.Header);
  }
  // The entry stores its size in 16-bit fields, so a larger value would be cut off and the key
  // would never match again.
  if (g_DirectX9API.Device == nullptr || width <= 0 || height <= 0 || width > INT16_MAX || height > INT16_MAX) return -1;
  return Texture9_CacheGet(
      s.SysMemSurfaces, s.SysMemSurfaceCount,
      [&](const SYSMEM_SURFACE_ENTRY &e) { return e.width == width && e.height == height && e.format == format; },
      [&](SYSMEM_SURFACE_ENTRY &e) {
        e.width = int16_t(width);
        e.height = int16_t(height);
        e.format = format;
        e.surface = nullptr;
      },
      Graphics_D3D9_SysMemSurface_Create, [](SYSMEM_SURFACE_ENTRY &e) { Wrap_ReleaseD3D9(e.surface); });
}

int Graphics_D3D9_SysMemTexture_Get(int cube, int width, int height, int mipCount, D3DFORMAT format, int async) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (async) {
    struct REQUEST {
      MAIN_THREAD_REQUEST Header;
      int Cube, Width, Height, Mips;
      D3DFORMAT Format;
    } request = {{[](MAIN_THREAD_REQUEST *r) {
                    REQUEST *q = reinterpret_cast<REQUEST *>(r);
                    return Graphics_D3D9_SysMemTexture_Get(q->Cube, q->Width, q->Height, q->Mips, q->Format, 0);
                  },
                  0, 0},
                 cube, width, height, mipCount, format};
    return ASyncLoad_RequestMainThread(&request.Header);
  }
  // The level count is stored in 8 bits, hence the limit of 255, and the size in 16 bits as for
  // surfaces.
  if (g_DirectX9API.Device == nullptr || width <= 0 || height <= 0 || width > INT16_MAX || height > INT16_MAX ||
      mipCount < 1 || mipCount > 255) {
    return -1;
  }
  return Texture9_CacheGet(
      s.SysMemTextures, s.SysMemTextureCount,
      [&](const SYSMEM_TEXTURE_ENTRY &e) {
        // The cube argument is reduced to true or false both here and when the entry is filled, so
        // any nonzero value finds the same cube maps.
        return e.cubeMap == (cube != 0) && e.width == width && e.height == height && e.mipCount == mipCount && e.format == format;
      },
      [&](SYSMEM_TEXTURE_ENTRY &e) {
        e.cubeMap = cube != 0;
        e.width = int16_t(width);
        e.height = int16_t(height);
        e.mipCount = uint8_t(mipCount);
        e.format = format;
        e.texture = nullptr;
      },
      Graphics_D3D9_SysMemTexture_Create, [](SYSMEM_TEXTURE_ENTRY &e) { Wrap_ReleaseD3D9(e.texture); });
}

// Keeps the object for the next transfer and only starts its idle time. An index out of range,
// such as the -1 of a failed request, is ignored, and a second release does not restart the time.
template <typename ENTRY> static int Texture9_CacheRelease(ENTRY *table, int index) {
  if (index < 0 || index >= D3D9_SYSMEM_CACHE_ENTRIES) return 0;
  ENTRY &e = table[index];
  if (e.valid && e.inUse) {
    e.inUse = 0;
    e.releaseTime = GetMillisecondCounter();
  }
  return 0;
}

// Shared by the two release functions below. Header has to stay first because the callbacks cast
// its address back to this type.
struct TEXTURE9_RELEASE_REQUEST {
  MAIN_THREAD_REQUEST Header;
  int Index;
};

// A worker posts the release to the main thread as well, so that in-use marks and release times
// are changed there only.
int Graphics_D3D9_SysMemSurface_Release(int index, int async) {
  if (async) {
    TEXTURE9_RELEASE_REQUEST request = {{[](MAIN_THREAD_REQUEST *r) {
                                           return Graphics_D3D9_SysMemSurface_Release(reinterpret_cast<TEXTURE9_RELEASE_REQUEST *>(r)->Index, 0);
                                         },
                                         0, 0},
                                        index};
    return ASyncLoad_RequestMainThread(&request.Header);
  }
  return Texture9_CacheRelease(g_GraphicsD3D9.SysMemSurfaces, index);
}

int Graphics_D3D9_SysMemTexture_Release(int index, int async) {
  if (async) {
    TEXTURE9_RELEASE_REQUEST request = {{[](MAIN_THREAD_REQUEST *r) {
                                           return Graphics_D3D9_SysMemTexture_Release(reinterpret_cast<TEXTURE9_RELEASE_REQUEST *>(r)->Index, 0);
                                         },
                                         0, 0},
                                        index};
    return ASyncLoad_RequestMainThread(&request.Header);
  }
  return Texture9_CacheRelease(g_GraphicsD3D9.SysMemTextures, index);
}

// For surfaces the wait has its own function because several transfer paths need it. The one place
// that waits for a cached texture calls Texture9_WaitForEntry itself.
int Graphics_D3D9_SysMemSurface_Wait(int width, int height, D3DFORMAT format, int async) {
  return Texture9_WaitForEntry(async, [&]() { return Graphics_D3D9_SysMemSurface_Get(width, height, format, async); });
}

// Drops the idle entries whose release lies 2000 ms or more in the past.
template <typename ENTRY, typename RELEASE> static int Texture9_CacheAge(ENTRY *table, int32_t &count, RELEASE release) {
  // The tables belong to the main thread, so a call from another thread changes nothing and gets
  // -1.
  if (!ASyncLoad_IsMainThread()) return -1;
  const int32_t now = GetMillisecondCounter();
  for (int i = 0; i < D3D9_SYSMEM_CACHE_ENTRIES; ++i) {
    ENTRY &e = table[i];
    // Subtracting as unsigned keeps the age right when the millisecond counter wraps. Released at
    // 0x7FFFFF00 and checked at 0x80000200, an entry is 0x300 = 768 ms old and stays, although the
    // second value is negative as a signed number.
    if (!e.valid || e.inUse || int32_t(uint32_t(now) - uint32_t(e.releaseTime)) < D3D9_SYSMEM_IDLE_MS) continue;
    release(e);
    e.valid = 0;
    e.inUse = 0;
    e.useCount = 0;
    // Lowered with each dropped entry, because the scan in Texture9_CacheGet relies on the count
    // to know when it has seen all valid entries.
    --count;
  }
  return 0;
}

int Graphics_D3D9_SysMemSurface_ReleaseIdle(void) {
  return Texture9_CacheAge(g_GraphicsD3D9.SysMemSurfaces, g_GraphicsD3D9.SysMemSurfaceCount,
                           [](SYSMEM_SURFACE_ENTRY &e) { Wrap_ReleaseD3D9(e.surface); });
}

int Graphics_D3D9_SysMemTexture_ReleaseIdle(void) {
  return Texture9_CacheAge(g_GraphicsD3D9.SysMemTextures, g_GraphicsD3D9.SysMemTextureCount,
                           [](SYSMEM_TEXTURE_ENTRY &e) { Wrap_ReleaseD3D9(e.texture); });
}

// Empties both caches completely, including entries in use, and wipes their keys. An index
// obtained earlier means nothing afterwards, so no transfer may be holding one when this is
// called.
int Graphics_D3D9_PF_ReleaseSysMemCaches(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  for (SYSMEM_SURFACE_ENTRY &e : s.SysMemSurfaces) {
    if (!e.valid) continue;
    Wrap_ReleaseD3D9(e.surface);
    e = SYSMEM_SURFACE_ENTRY{};
  }
  for (SYSMEM_TEXTURE_ENTRY &e : s.SysMemTextures) {
    if (!e.valid) continue;
    Wrap_ReleaseD3D9(e.texture);
    e = SYSMEM_TEXTURE_ENTRY{};
  }
  s.SysMemSurfaceCount = 0;
  s.SysMemTextureCount = 0;
  return 0;
}

// Unlike Graphics_D3D9_PF_ReleaseSysMemCaches, this frees only the Direct3D objects. Keys, use
// counts and the valid marks stay, so that Graphics_D3D9_SysMemCaches_RecreateObjects can build
// the same objects again.
void Graphics_D3D9_SysMemCaches_ReleaseObjects(void) {
  for (SYSMEM_TEXTURE_ENTRY &e : g_GraphicsD3D9.SysMemTextures) {
    if (e.valid) Wrap_ReleaseD3D9(e.texture);
  }
  for (SYSMEM_SURFACE_ENTRY &e : g_GraphicsD3D9.SysMemSurfaces) {
    if (e.valid) Wrap_ReleaseD3D9(e.surface);
  }
}

// Expects the old objects to have been released first, since creation overwrites the pointers. The
// new objects have the old size and format but not the old pixels, which does no harm to a cache
// whose contents are written anew by each transfer.
void Graphics_D3D9_SysMemCaches_RecreateObjects(void) {
  for (SYSMEM_TEXTURE_ENTRY &e : g_GraphicsD3D9.SysMemTextures) {
    if (e.valid) Graphics_D3D9_SysMemTexture_Create(&e);
  }
  for (SYSMEM_SURFACE_ENTRY &e : g_GraphicsD3D9.SysMemSurfaces) {
    if (e.valid) Graphics_D3D9_SysMemSurface_Create(&e);
  }
}
