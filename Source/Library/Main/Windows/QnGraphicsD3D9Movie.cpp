// Direct3D 9 movie frames: the Theora decoder's YUV surface and its copy into a movie Graph. The
// device converts YUV to RGB in StretchRect, but devices differ in the rule (some keep luminance
// 16..235 as it is instead of stretching it to 0..255), so the first time a layout is asked for on a
// device a small known picture goes through it, once as it is and once with its levels stretched,
// and the layout is used with the first filling that gives the decoders' studio-range colours.
// Calls: the wrapper layer, the draw batch (flushed before a Graph's texture changes), QnGraphicsGraph
// (records), the Theora decoder's state (surface, picture offset), QnLog.
// State: what was measured per layout of the current device (main thread; forgotten with the device).

#include "QnGraphicsD3D9Movie.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>

#include "QnGraphicsD3D9.h"
#include "QnGraphicsGraph.h"
#include "QnLog.h"
#include "QnMovie.h"
#include "QnUseCLibOggTheora.h"
#include "QnWinAPI.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr D3DFORMAT D3D9_MOVIE_YV12 = D3DFORMAT(MAKEFOURCC('Y', 'V', '1', '2'));
// Tried in this order; YV12 holds 4:2:0 chroma only, the packed layouts 4:2:0 and 4:2:2.
static constexpr D3DFORMAT D3D9_MOVIE_LAYOUTS[3] = {D3D9_MOVIE_YV12, D3DFMT_YUY2, D3DFMT_UYVY};
static constexpr int D3D9_MOVIE_LAYOUT_COUNT = 3;

enum D3D9_MOVIE_FILL : int8_t {
  D3D9_MOVIE_FILL_UNTRIED = 0,
  D3D9_MOVIE_FILL_AS_IS = 1,      // the device stretches studio range itself
  D3D9_MOVIE_FILL_STRETCHED = 2,  // the device converts full range: the levels are stretched first
  D3D9_MOVIE_FILL_NONE = -1,      // no conversion of the decoders' rule
};

// The measuring picture: 8 x 4 pixels (Wine's YV12 conversion misreads 4 x 2), four pixels of
// luminance repeated, and a chroma pair for each two pixels of a row, the same on every row.
static constexpr int D3D9_MOVIE_PROBE_WIDTH = 8, D3D9_MOVIE_PROBE_HEIGHT = 4;
static constexpr uint8_t D3D9_MOVIE_PROBE_Y[4] = {16, 235, 128, 128};
static constexpr uint8_t D3D9_MOVIE_PROBE_UV[8] = {128, 128, 90, 170, 128, 128, 90, 170};  // U, V of each pair
// Levels apart from the studio-range colour that still count as that colour (rounding of the
// stretched levels and of the device's own arithmetic).
static constexpr double D3D9_MOVIE_PROBE_TOLERANCE = 5.0;

// ---- Records -------------------------------------------------------------------------------------

struct GRAPHICS_D3D9_MOVIE {
  D3D9_MOVIE_FILL Fill[D3D9_MOVIE_LAYOUT_COUNT];
  uint8_t Luma[256], Chroma[256];  // the stretched levels
  int TablesMade;
  int Allowed;  // bit per layout
};

static GRAPHICS_D3D9_MOVIE MovieD3D9 = {{}, {}, {}, 0, (1 << D3D9_MOVIE_LAYOUT_COUNT) - 1};

// ---- Internal functions --------------------------------------------------------------------------

static int MovieD3D9_LayoutIndex(int kind) {
  for (int i = 0; i < D3D9_MOVIE_LAYOUT_COUNT; ++i)
    if (int(D3D9_MOVIE_LAYOUTS[i]) == kind) return i;
  return -1;
}

static bool MovieD3D9_LayoutHolds(D3DFORMAT layout, int chromaShiftX, int chromaShiftY) {
  if (chromaShiftX != 1) return false;
  return layout != D3D9_MOVIE_YV12 || chromaShiftY == 1;
}

static void MovieD3D9_MakeTables(void) {
  if (MovieD3D9.TablesMade) return;
  for (int v = 0; v < 256; ++v) {
    MovieD3D9.Luma[v] = uint8_t(std::clamp(std::lround(1.164 * (v - 16)), 0L, 255L));
    MovieD3D9.Chroma[v] = uint8_t(std::clamp(std::lround(128.0 + (v - 128) * 255.0 / 224.0), 0L, 255L));
  }
  MovieD3D9.TablesMade = 1;
}

// The planes into a locked surface of the layout, each level through the filling's tables (null: as
// it is). The chroma of pixel (x, y) is the pair at (x >> chromaShiftX, y >> chromaShiftY).
static void MovieD3D9_Write(uint8_t *bits, int pitch, D3DFORMAT layout, int width, int height, const uint8_t *yPlane,
                            int yPitch, const uint8_t *uvPlane, int uvPitch, int chromaShiftY, const uint8_t *luma,
                            const uint8_t *chroma) {
  auto L = [luma](uint8_t v) { return luma != nullptr ? luma[v] : v; };
  auto C = [chroma](uint8_t v) { return chroma != nullptr ? chroma[v] : v; };
  if (layout == D3D9_MOVIE_YV12) {
    for (int y = 0; y < height; ++y) {
      const uint8_t *from = yPlane + int64_t(y) * yPitch;
      uint8_t *to = bits + int64_t(y) * pitch;
      for (int x = 0; x < width; ++x) to[x] = L(from[x]);
    }
    // V plane, then U plane, each at half the pitch.
    const int half = pitch / 2;
    uint8_t *vPlane = bits + int64_t(height) * pitch;
    uint8_t *uPlane = vPlane + int64_t(height / 2) * half;
    for (int y = 0; y < height / 2; ++y) {
      const uint8_t *from = uvPlane + int64_t(y) * uvPitch;
      for (int x = 0; x < width / 2; ++x) {
        uPlane[int64_t(y) * half + x] = C(from[2 * x]);
        vPlane[int64_t(y) * half + x] = C(from[2 * x + 1]);
      }
    }
    return;
  }
  const bool yuy2 = layout == D3DFMT_YUY2;
  for (int y = 0; y < height; ++y) {
    const uint8_t *lumaRow = yPlane + int64_t(y) * yPitch;
    const uint8_t *pairRow = uvPlane + int64_t(y >> chromaShiftY) * uvPitch;
    uint8_t *to = bits + int64_t(y) * pitch;
    for (int x = 0; x < width / 2; ++x, to += 4) {
      const uint8_t y0 = L(lumaRow[2 * x]), y1 = L(lumaRow[2 * x + 1]);
      const uint8_t u = C(pairRow[2 * x]), v = C(pairRow[2 * x + 1]);
      if (yuy2) {
        to[0] = y0, to[1] = u, to[2] = y1, to[3] = v;
      } else {
        to[0] = u, to[1] = y0, to[2] = v, to[3] = y1;
      }
    }
  }
}

static int MovieD3D9_WriteSurface(IDirect3DSurface9 *surface, D3DFORMAT layout, int width, int height,
                                  const uint8_t *yPlane, int yPitch, const uint8_t *uvPlane, int uvPitch,
                                  int chromaShiftY, D3D9_MOVIE_FILL fill) {
  D3DLOCKED_RECT locked;
  if (surface->LockRect(&locked, nullptr, 0) != D3D_OK) return -1;
  const bool stretched = fill == D3D9_MOVIE_FILL_STRETCHED;
  MovieD3D9_Write(static_cast<uint8_t *>(locked.pBits), int(locked.Pitch), layout, width, height, yPlane, yPitch,
                  uvPlane, uvPitch, chromaShiftY, stretched ? MovieD3D9.Luma : nullptr,
                  stretched ? MovieD3D9.Chroma : nullptr);
  surface->UnlockRect();
  return 0;
}

// The studio-range colour of the measuring picture's pixel, as red, green, blue.
static void MovieD3D9_ProbeColour(int x, double rgb[3]) {
  const double l = 1.164 * (D3D9_MOVIE_PROBE_Y[x % 4] - 16);
  const double u = D3D9_MOVIE_PROBE_UV[(x / 2) * 2] - 128.0, v = D3D9_MOVIE_PROBE_UV[(x / 2) * 2 + 1] - 128.0;
  rgb[0] = std::clamp(l + 1.596 * v, 0.0, 255.0);
  rgb[1] = std::clamp(l - 0.391 * u - 0.813 * v, 0.0, 255.0);
  rgb[2] = std::clamp(l + 2.018 * u, 0.0, 255.0);
}

// Whether the device turns the measuring picture, filled the given way, into its studio-range colours.
static bool MovieD3D9_ProbeFill(IDirect3DSurface9 *yuv, D3DFORMAT layout, IDirect3DSurface9 *target,
                                IDirect3DSurface9 *readBack, D3D9_MOVIE_FILL fill) {
  uint8_t yPlane[D3D9_MOVIE_PROBE_WIDTH * D3D9_MOVIE_PROBE_HEIGHT];
  for (int i = 0; i < D3D9_MOVIE_PROBE_WIDTH * D3D9_MOVIE_PROBE_HEIGHT; ++i)
    yPlane[i] = D3D9_MOVIE_PROBE_Y[i % 4];
  if (MovieD3D9_WriteSurface(yuv, layout, D3D9_MOVIE_PROBE_WIDTH, D3D9_MOVIE_PROBE_HEIGHT, yPlane,
                             D3D9_MOVIE_PROBE_WIDTH, D3D9_MOVIE_PROBE_UV, 0, 1, fill) != 0)
    return false;
  const RECT whole = {0, 0, D3D9_MOVIE_PROBE_WIDTH, D3D9_MOVIE_PROBE_HEIGHT};
  if (Wrap_IDirect3DDevice9_StretchRect(yuv, &whole, target, &whole, D3DTEXF_NONE) != D3D_OK ||
      Wrap_IDirect3DDevice9_GetRenderTargetData(target, readBack) != D3D_OK)
    return false;
  D3DLOCKED_RECT locked;
  if (readBack->LockRect(&locked, nullptr, D3DLOCK_READONLY) != D3D_OK) return false;
  bool same = true;
  for (int y = 0; y < D3D9_MOVIE_PROBE_HEIGHT; ++y)
    for (int x = 0; x < D3D9_MOVIE_PROBE_WIDTH; ++x) {
      const uint8_t *p = static_cast<const uint8_t *>(locked.pBits) + int64_t(y) * locked.Pitch + 4 * x;
      double rgb[3];
      MovieD3D9_ProbeColour(x, rgb);
      for (int c = 0; c < 3; ++c) same &= std::fabs(p[2 - c] - rgb[c]) <= D3D9_MOVIE_PROBE_TOLERANCE;
    }
  readBack->UnlockRect();
  return same;
}

// How the layout is to be filled on this device (measured on first use).
static D3D9_MOVIE_FILL MovieD3D9_FillOf(int index) {
  D3D9_MOVIE_FILL &fill = MovieD3D9.Fill[index];
  if (fill != D3D9_MOVIE_FILL_UNTRIED) return fill;
  fill = D3D9_MOVIE_FILL_NONE;
  const D3DFORMAT layout = D3D9_MOVIE_LAYOUTS[index];
  if (g_DirectX9API.Direct3D->CheckDeviceFormatConversion(Graphics_D3D9_Adapter(), D3DDEVTYPE_HAL, layout,
                                                         D3DFMT_X8R8G8B8) != D3D_OK)
    return fill;
  MovieD3D9_MakeTables();
  IDirect3DSurface9 *yuv = nullptr, *target = nullptr, *readBack = nullptr;
  if (Wrap_IDirect3DDevice9_CreateOffscreenPlainSurface_Async(D3D9_MOVIE_PROBE_WIDTH, D3D9_MOVIE_PROBE_HEIGHT, layout,
                                                             D3DPOOL_DEFAULT, &yuv, 0) == D3D_OK &&
      Wrap_IDirect3DDevice9_CreateRenderTarget_Async(D3D9_MOVIE_PROBE_WIDTH, D3D9_MOVIE_PROBE_HEIGHT, D3DFMT_X8R8G8B8,
                                                     D3DMULTISAMPLE_NONE, 0, FALSE, &target, 0) == D3D_OK &&
      Wrap_IDirect3DDevice9_CreateOffscreenPlainSurface_Async(D3D9_MOVIE_PROBE_WIDTH, D3D9_MOVIE_PROBE_HEIGHT,
                                                             D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &readBack, 0) == D3D_OK) {
    Graphics_D3D9_FlushAndCloseScene();
    for (D3D9_MOVIE_FILL tried : {D3D9_MOVIE_FILL_AS_IS, D3D9_MOVIE_FILL_STRETCHED}) {
      if (MovieD3D9_ProbeFill(yuv, layout, target, readBack, tried)) {
        fill = tried;
        break;
      }
    }
  }
  Wrap_ReleaseD3D9(readBack);
  Wrap_ReleaseD3D9(target);
  Wrap_ReleaseD3D9(yuv);
  return fill;
}

static int MovieD3D9_CreateHere(int width, int height, int chromaShiftX, int chromaShiftY, void **surface, int *kind) {
  if (g_DirectX9API.Device == nullptr || g_DirectX9API.Direct3D == nullptr) return -1;
  for (int i = 0; i < D3D9_MOVIE_LAYOUT_COUNT; ++i) {
    const D3DFORMAT layout = D3D9_MOVIE_LAYOUTS[i];
    if ((MovieD3D9.Allowed >> i & 1) == 0 || !MovieD3D9_LayoutHolds(layout, chromaShiftX, chromaShiftY) ||
        MovieD3D9_FillOf(i) == D3D9_MOVIE_FILL_NONE)
      continue;
    IDirect3DSurface9 *made = nullptr;
    if (Wrap_IDirect3DDevice9_CreateOffscreenPlainSurface_Async(UINT(width), UINT(height), layout, D3DPOOL_DEFAULT,
                                                               &made, 0) != D3D_OK) {
      Log_PrintfUtf16(u"Theora ムービー用 YUV サーフェスの作成に失敗しました ( %d x %d )\n", width, height);
      continue;
    }
    *surface = made;
    *kind = int(layout);
    return 0;
  }
  return -1;
}

// ---- Public functions ----------------------------------------------------------------------------

int Graphics_D3D9_MovieSurface_Create(int width, int height, int chromaShiftX, int chromaShiftY, void **surface,
                                      int *kind, int async) {
  if (surface == nullptr || kind == nullptr || width <= 0 || height <= 0 || (width | height) & 1) return -1;
  *surface = nullptr;
  *kind = 0;
  return WinAPI_RunHereOrOnMainThread(async, -1, [&]() {
    return MovieD3D9_CreateHere(width, height, chromaShiftX, chromaShiftY, surface, kind);
  });
}

int Graphics_D3D9_MovieSurface_Fill(void *surface, int kind, int width, int height, const uint8_t *yPlane, int yPitch,
                                    const uint8_t *uvPlane, int uvPitch, int chromaShiftX, int chromaShiftY) {
  const int index = MovieD3D9_LayoutIndex(kind);
  if (surface == nullptr || index < 0 || yPlane == nullptr || uvPlane == nullptr || g_DirectX9API.Device == nullptr)
    return -1;
  const D3D9_MOVIE_FILL fill = MovieD3D9.Fill[index];
  if ((fill != D3D9_MOVIE_FILL_AS_IS && fill != D3D9_MOVIE_FILL_STRETCHED) ||
      !MovieD3D9_LayoutHolds(D3D9_MOVIE_LAYOUTS[index], chromaShiftX, chromaShiftY))
    return -1;
  IDirect3DSurface9 *target = static_cast<IDirect3DSurface9 *>(surface);
  D3DSURFACE_DESC desc;
  if (target->GetDesc(&desc) != D3D_OK) return -1;
  // The decoder's frame and the surface were made to one size; never write past either.
  return MovieD3D9_WriteSurface(target, D3D9_MOVIE_LAYOUTS[index], std::min(width, int(desc.Width)) & ~1,
                                std::min(height, int(desc.Height)) & ~1, yPlane, yPitch, uvPlane, uvPitch,
                                chromaShiftY, fill);
}

void Graphics_D3D9_MovieSurface_Release(void *surface, int async) {
  IUnknown *object = static_cast<IUnknown *>(surface);
  if (object == nullptr) return;
  // Not kept alive when the main thread cannot take the request (no worker after all).
  if (async && WinAPI_RunHereOrOnMainThread(1, -1, [object]() { return int(object->Release()) * 0; }) == 0) return;
  object->Release();
}

int Graphics_D3D9_MovieSurface_AllowLayouts(int mask) {
  const int before = MovieD3D9.Allowed;
  MovieD3D9.Allowed = mask & ((1 << D3D9_MOVIE_LAYOUT_COUNT) - 1);
  return before;
}

void Graphics_D3D9_MovieSurface_ForgetDevice(void) {
  std::fill(std::begin(MovieD3D9.Fill), std::end(MovieD3D9.Fill), D3D9_MOVIE_FILL_UNTRIED);
}

int Graphics_D3D9_PF_UpdateMovieYUVToGraph(MOVIE_HANDLE_DATA *movie, GRAPH_HANDLE_DATA *graph) {
  if (g_DirectX9API.Device == nullptr) return -1;
  if (movie == nullptr || !movie->Theora || movie->Decoder == nullptr || graph == nullptr || graph->Orig == nullptr ||
      graph->Orig->TileCount < 1)
    return -1;
  THEORA_DECODE_STATE *decoder = movie->Decoder;
  IDirect3DSurface9 *yuv = static_cast<IDirect3DSurface9 *>(TheoraDecoder_GetYUVSurface(decoder));
  const ORIG_TEXTURE_TILE *tile = &graph->Orig->Tiles[0];
  IDirect3DTexture9 *texture = Graphics_D3D9_TileTexture(tile);
  IDirect3DSurface9 *level0 = nullptr;
  if (yuv == nullptr || texture == nullptr || texture->GetSurfaceLevel(0, &level0) != D3D_OK) return -1;
  // The surface holds the decoder's whole frame; the picture sits at its offset inside it.
  const LONG left = LONG(decoder->Info.offset_x), top = LONG(decoder->Info.offset_y);
  const RECT from = {left, top, left + tile->UsedWidth, top + tile->UsedHeight};
  const RECT to = {0, 0, tile->UsedWidth, tile->UsedHeight};
  // Draws still batched may read this texture: they show the frame before.
  Graphics_D3D9_FlushAndCloseScene();
  const HRESULT hr = Wrap_IDirect3DDevice9_StretchRect(yuv, &from, level0, &to, D3DTEXF_NONE);
  level0->Release();
  return hr == D3D_OK ? 0 : -1;
}
