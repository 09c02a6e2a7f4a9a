// Direct3D 9 part of the Theora decoder: the YUV surface that the device converts to RGB when it copies
// it into a movie Graph (an offscreen plain surface of the coded frame size in the first YUV layout
// the device takes, converts, and converts as the decoder does), and the copy of a stocked frame's
// planes into it. How a device converts is its driver's choice (studio-range BT.601 as the decoder,
// or full-range levels, or another matrix): it is measured once per device and layout on three
// colours, and a device that converts otherwise makes no surface, so every device shows one picture.
// Calls the Direct3D 9 wrappers and the back end's adapter and screen format. The surface belongs to
// the decoder's state and lives in the device's default pool: it goes with the device's objects. The
// measurements are g_TheoraD3D9Conversion's.

#include "QnGraphicsD3D9.h"

#include <cstdlib>
#include <cstring>

#include "QnGraphicsD3D9Wrapper.h"
#include "QnUseCLibOggTheora.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr D3DFORMAT THEORA_D3D9_FORMAT_YV12 = D3DFORMAT(MAKEFOURCC('Y', 'V', '1', '2'));

// Tried in this order: the planar 4:2:0 layout first, Theora's usual one. A layout serves a stream only
// when it keeps the stream's chroma whole (its chroma is no sparser), so a 4:2:2 stream takes only the
// packed layouts and a 4:4:4 stream none: its frames take the other ways.
struct THEORA_D3D9_SURFACE_LAYOUT {
  D3DFORMAT Format;
  int8_t ChromaStepX, ChromaStepY;  // luma pixels per chroma sample
};

static constexpr THEORA_D3D9_SURFACE_LAYOUT THEORA_D3D9_SURFACE_LAYOUTS[] = {
    {THEORA_D3D9_FORMAT_YV12, 2, 2},
    {D3DFMT_YUY2, 2, 1},
    {D3DFMT_UYVY, 2, 1},
};
static_assert(sizeof(THEORA_D3D9_SURFACE_LAYOUTS) / sizeof(THEORA_D3D9_SURFACE_LAYOUTS[0]) == THEORA_D3D9_LAYOUT_COUNT);

// Colours a conversion is measured on: YUV, and the RGB of the decoder's rule (studio-range BT.601),
// away from each other and from what a full-range conversion gives (16, 16, 16 / 235 ... / 238, 14, 14).
struct THEORA_D3D9_CONVERSION_SAMPLE {
  uint8_t Y, U, V;
  uint8_t R, G, B;
};

static constexpr THEORA_D3D9_CONVERSION_SAMPLE THEORA_D3D9_CONVERSION_SAMPLES[] = {
    {16, 128, 128, 0, 0, 0},
    {235, 128, 128, 255, 255, 255},
    {81, 90, 240, 254, 0, 0},
};
// A driver's rounding and shader precision; a full-range conversion is 13 or more off on every sample.
static constexpr int THEORA_D3D9_CONVERSION_TOLERANCE = 4;

// Byte places of one pixel pair of a packed 4:2:2 layout.
struct THEORA_D3D9_PACKED_LAYOUT {
  D3DFORMAT Format;
  int8_t Y0, U, Y1, V;
};

static constexpr THEORA_D3D9_PACKED_LAYOUT THEORA_D3D9_PACKED_LAYOUTS[] = {
    {D3DFMT_YUY2, 0, 1, 2, 3},
    {D3DFMT_UYVY, 1, 0, 3, 2},
};

THEORA_D3D9_CONVERSION_STATE g_TheoraD3D9Conversion;

// ---- Internal functions --------------------------------------------------------------------------

// The chroma pair of the stocked frame that covers luma pixel (x, y), whatever its subsampling.
static inline const uint8_t *TheoraD3D9_ChromaAt(const THEORA_STOCK_FRAME *frame, int x, int y) {
  const int cx = int(int64_t(x) * frame->UVWidth / frame->YWidth);
  const int cy = int(int64_t(y) * frame->UVHeight / frame->YHeight);
  return frame->UVPlane + int64_t(cy) * frame->UVPitch + 2 * cx;
}

static void TheoraD3D9_WriteYV12(const THEORA_STOCK_FRAME *frame, int width, int height, uint8_t *bits, int pitch) {
  for (int y = 0; y < height; ++y) memcpy(bits + int64_t(y) * pitch, frame->YPlane + int64_t(y) * frame->YPitch, width);
  // V plane then U plane, each half the size with half the pitch.
  const int chromaPitch = pitch / 2;
  uint8_t *vPlane = bits + int64_t(pitch) * height;
  uint8_t *uPlane = vPlane + int64_t(chromaPitch) * (height / 2);
  for (int y = 0; y < height / 2; ++y) {
    uint8_t *v = vPlane + int64_t(y) * chromaPitch, *u = uPlane + int64_t(y) * chromaPitch;
    for (int x = 0; x < width / 2; ++x) {
      const uint8_t *pair = TheoraD3D9_ChromaAt(frame, 2 * x, 2 * y);
      u[x] = pair[0];
      v[x] = pair[1];
    }
  }
}

static void TheoraD3D9_WritePacked(const THEORA_D3D9_PACKED_LAYOUT &layout, const THEORA_STOCK_FRAME *frame, int width,
                                   int height, uint8_t *bits, int pitch) {
  for (int y = 0; y < height; ++y) {
    const uint8_t *luma = frame->YPlane + int64_t(y) * frame->YPitch;
    uint8_t *row = bits + int64_t(y) * pitch;
    for (int x = 0; x + 1 < width; x += 2, row += 4) {
      const uint8_t *pair = TheoraD3D9_ChromaAt(frame, x, y);
      row[layout.Y0] = luma[x];
      row[layout.Y1] = luma[x + 1];
      row[layout.U] = pair[0];
      row[layout.V] = pair[1];
    }
  }
}

static int TheoraD3D9_Write(D3DFORMAT format, const THEORA_STOCK_FRAME *frame, int width, int height, uint8_t *bits,
                            int pitch) {
  if (format == THEORA_D3D9_FORMAT_YV12) {
    TheoraD3D9_WriteYV12(frame, width, height, bits, pitch);
    return 0;
  }
  for (const THEORA_D3D9_PACKED_LAYOUT &layout : THEORA_D3D9_PACKED_LAYOUTS) {
    if (layout.Format != format) continue;
    TheoraD3D9_WritePacked(layout, frame, width, height, bits, pitch);
    return 0;
  }
  return -1;
}

// One colour through a 2 x 2 surface of the layout, copied into a render target and read back: 0 with
// its RGB, or -1 when a step is refused.
static int TheoraD3D9_ConvertSample(D3DFORMAT format, const THEORA_D3D9_CONVERSION_SAMPLE &sample, int rgb[3]) {
  constexpr int SIDE = 2;
  uint8_t luma[SIDE * SIDE], chroma[2] = {sample.U, sample.V};
  memset(luma, sample.Y, sizeof(luma));
  THEORA_STOCK_FRAME frame = {};
  frame.YPlane = luma;
  frame.UVPlane = chroma;
  frame.YWidth = frame.YHeight = frame.YPitch = SIDE;
  frame.UVWidth = frame.UVHeight = 1;
  frame.UVPitch = 2;
  IDirect3DSurface9 *yuv = nullptr, *target = nullptr, *memory = nullptr;
  int result = -1;
  D3DLOCKED_RECT locked = {};
  const RECT area = {0, 0, SIDE, SIDE};
  if (Wrap_IDirect3DDevice9_CreateOffscreenPlainSurface_Async(SIDE, SIDE, format, D3DPOOL_DEFAULT, &yuv, 0) == D3D_OK &&
      yuv->LockRect(&locked, nullptr, 0) == D3D_OK) {
    const int written = TheoraD3D9_Write(format, &frame, SIDE, SIDE, static_cast<uint8_t *>(locked.pBits), locked.Pitch);
    yuv->UnlockRect();
    if (written == 0 &&
        Wrap_IDirect3DDevice9_CreateRenderTarget_Async(SIDE, SIDE, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                                       0) == D3D_OK &&
        Wrap_IDirect3DDevice9_CreateOffscreenPlainSurface_Async(SIDE, SIDE, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &memory,
                                                                0) == D3D_OK &&
        Wrap_IDirect3DDevice9_StretchRect(yuv, &area, target, &area, D3DTEXF_NONE) == D3D_OK &&
        Wrap_IDirect3DDevice9_GetRenderTargetData(target, memory) == D3D_OK &&
        memory->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      const uint8_t *pixel = static_cast<const uint8_t *>(locked.pBits);
      rgb[0] = pixel[2];
      rgb[1] = pixel[1];
      rgb[2] = pixel[0];
      memory->UnlockRect();
      result = 0;
    }
  }
  Wrap_ReleaseD3D9(memory);
  Wrap_ReleaseD3D9(target);
  Wrap_ReleaseD3D9(yuv);
  return result;
}

static int32_t TheoraD3D9_MeasureConversion(D3DFORMAT format) {
  for (const THEORA_D3D9_CONVERSION_SAMPLE &sample : THEORA_D3D9_CONVERSION_SAMPLES) {
    int rgb[3] = {};
    if (TheoraD3D9_ConvertSample(format, sample, rgb) != 0) return THEORA_D3D9_CONVERSION_REFUSED;
    const int want[3] = {sample.R, sample.G, sample.B};
    for (int c = 0; c < 3; ++c)
      if (abs(rgb[c] - want[c]) > THEORA_D3D9_CONVERSION_TOLERANCE) return THEORA_D3D9_CONVERSION_OTHER;
  }
  return THEORA_D3D9_CONVERSION_AS_DECODER;
}

// The measurement of a layout on the current device, made when missing. A refused copy is measured
// again next time: it may have met a device that was being lost.
static int32_t TheoraD3D9_Conversion(int layoutIndex, D3DFORMAT format) {
  THEORA_D3D9_CONVERSION_STATE &c = g_TheoraD3D9Conversion;
  if (c.Device != g_DirectX9API.Device) {
    c.Device = g_DirectX9API.Device;
    for (int32_t &verdict : c.Verdicts) verdict = THEORA_D3D9_CONVERSION_UNKNOWN;
  }
  int32_t &verdict = c.Verdicts[layoutIndex];
  if (verdict == THEORA_D3D9_CONVERSION_UNKNOWN || verdict == THEORA_D3D9_CONVERSION_REFUSED)
    verdict = TheoraD3D9_MeasureConversion(format);
  return verdict;
}

// ---- Public functions ----------------------------------------------------------------------------

// Device step (main thread): on success the surface, its layout and surface exists are set; without a
// device or a layout the device converts, nothing is made and the frames take the other ways.
int TheoraDecoderD3D9_MakeSurface(THEORA_DECODE_STATE *state) {
  if (g_DirectX9API.Device == nullptr || g_DirectX9API.Direct3D == nullptr) return -1;
  const UINT adapter = Graphics_D3D9_Adapter();
  const D3DFORMAT screen = g_GraphicsD3D9.ScreenFormat;
  const UINT width = state->Info.width, height = state->Info.height;
  const int streamStepX = state->Info.pixelformat == OC_PF_444 ? 1 : 2;
  const int streamStepY = state->Info.pixelformat == OC_PF_420 ? 2 : 1;
  for (int i = 0; i < THEORA_D3D9_LAYOUT_COUNT; ++i) {
    const THEORA_D3D9_SURFACE_LAYOUT &layout = THEORA_D3D9_SURFACE_LAYOUTS[i];
    if (layout.ChromaStepX > streamStepX || layout.ChromaStepY > streamStepY) continue;
    const D3DFORMAT format = layout.Format;
    // The surface must exist in that layout and convert into the Graph's colour format on a copy, as
    // the decoder converts.
    if (FAILED(Wrap_IDirect3D9_CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, screen, 0, D3DRTYPE_SURFACE, format)))
      continue;
    if (FAILED(g_DirectX9API.Direct3D->CheckDeviceFormatConversion(adapter, D3DDEVTYPE_HAL, format, screen))) continue;
    if (TheoraD3D9_Conversion(i, format) != THEORA_D3D9_CONVERSION_AS_DECODER) continue;
    IDirect3DSurface9 *surface = nullptr;
    if (FAILED(Wrap_IDirect3DDevice9_CreateOffscreenPlainSurface_Async(width, height, format, D3DPOOL_DEFAULT, &surface,
                                                                       0)) ||
        surface == nullptr)
      continue;
    state->Surface = surface;
    state->SurfaceKind = int32_t(format);
    state->SurfaceExists = 1;
    state->SurfaceReady = 0;
    return 0;
  }
  return -1;
}

// The stocked frame into the surface: 0, or -1 when it cannot be locked.
int TheoraDecoderD3D9_FillSurface(THEORA_DECODE_STATE *state, const THEORA_STOCK_FRAME *frame) {
  IDirect3DSurface9 *surface = static_cast<IDirect3DSurface9 *>(state->Surface);
  if (surface == nullptr || frame == nullptr || frame->YPlane == nullptr || frame->UVPlane == nullptr) return -1;
  D3DSURFACE_DESC desc = {};
  if (FAILED(surface->GetDesc(&desc))) return -1;
  const int width = int(desc.Width) < frame->YWidth ? int(desc.Width) : frame->YWidth;
  const int height = int(desc.Height) < frame->YHeight ? int(desc.Height) : frame->YHeight;
  D3DLOCKED_RECT locked = {};
  if (FAILED(surface->LockRect(&locked, nullptr, 0))) return -1;
  const int written = TheoraD3D9_Write(desc.Format, frame, width, height, static_cast<uint8_t *>(locked.pBits),
                                       locked.Pitch);
  surface->UnlockRect();
  return written;
}

int TheoraDecoderD3D9_ReleaseSurface(THEORA_DECODE_STATE *state) {
  IDirect3DSurface9 *surface = static_cast<IDirect3DSurface9 *>(state->Surface);
  Wrap_ReleaseD3D9(surface);
  state->Surface = nullptr;
  return 0;
}
