// Read-back of Direct3D 9 surfaces for the tests (see D3D9TestSupport.h), and the Direct3D 9 part of
// the shared front-end fixture (FrontEndTest.h).

#include "D3D9TestSupport.h"

#include <objbase.h>

#include <cstring>

#include "Quenra.h"
#include "QnGraphics.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsGraph.h"
#include "QnModelD3D9.h"
#include "ModelBackEnd.h"

namespace d3d9test {
namespace {

// Unpacks a locked 32-bit surface into a tight array of Width * Height entries, top row first, so
// pixel (x, y) sits at y * Width + x. The caller must hold the lock for the whole call, because
// the pixels are read straight through pBits.
std::vector<Rgba> CopyLocked(const D3DLOCKED_RECT &locked, const D3DSURFACE_DESC &desc) {
  std::vector<Rgba> pixels(size_t(desc.Width) * desc.Height);
  for (UINT y = 0; y < desc.Height; ++y) {
    // Pitch counts bytes and may be larger than Width * 4, so the row address is worked out on a
    // byte pointer and cast afterwards. With a pitch of 256, row 2 starts at byte 512 even if the
    // surface is only 50 pixels wide.
    const uint32_t *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(locked.pBits) +
                                                             size_t(y) * size_t(locked.Pitch));
    for (UINT x = 0; x < desc.Width; ++x) {
      const uint32_t v = row[x];
      // The top byte of X8R8G8B8 has no defined content, so the marker replaces it and comparisons
      // cannot depend on it.
      const int a = desc.Format == D3DFMT_X8R8G8B8 ? kNoAlpha : int(v >> 24);
      // For example, 0xFF204060 in A8R8G8B8 becomes red 32, green 64, blue 96, alpha 255.
      pixels[size_t(y) * desc.Width + x] = Rgba{int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF), a};
    }
  }
  return pixels;
}

}  // namespace

// The pool and usage of the surface choose the road: a direct read-only lock, or a copy through
// system memory for a render target. The surface stays the caller's and is not released here. Both
// sizes remain 0 unless pixels were read.
std::vector<Rgba> ReadSurface(IDirect3DSurface9 *surface, int *width, int *height) {
  *width = *height = 0;
  IDirect3DDevice9 *device = g_DirectX9API.Device;
  if (surface == nullptr || device == nullptr) return {};
  D3DSURFACE_DESC desc;
  if (surface->GetDesc(&desc) != D3D_OK) return {};
  if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) return {};
  std::vector<Rgba> pixels;
  D3DLOCKED_RECT locked;
  // Surfaces of these two pools can be locked directly; a default-pool render target in general
  // cannot, and needs the device to copy it out.
  if (desc.Pool == D3DPOOL_MANAGED || desc.Pool == D3DPOOL_SYSTEMMEM) {
    if (surface->LockRect(&locked, nullptr, D3DLOCK_READONLY) != D3D_OK) return {};
    pixels = CopyLocked(locked, desc);
    surface->UnlockRect();
  } else if ((desc.Usage & D3DUSAGE_RENDERTARGET) != 0) {
    IDirect3DSurface9 *source = surface;
    IDirect3DSurface9 *resolved = nullptr;
    // A multisampled target is resolved into a plain one first.
    if (desc.MultiSampleType != D3DMULTISAMPLE_NONE) {
      if (device->CreateRenderTarget(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_NONE, 0, FALSE, &resolved,
                                     nullptr) != D3D_OK)
        return {};
      device->StretchRect(surface, nullptr, resolved, nullptr, D3DTEXF_NONE);
      source = resolved;
    }
    IDirect3DSurface9 *memory = nullptr;
    // GetRenderTargetData needs a system-memory destination whose size and format equal the
    // source's.
    if (device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &memory, nullptr) ==
        D3D_OK) {
      if (device->GetRenderTargetData(source, memory) == D3D_OK &&
          memory->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        pixels = CopyLocked(locked, desc);
        memory->UnlockRect();
      }
      memory->Release();
    }
    // Only the surface created here is released; source is just a second name for it or for the
    // caller's surface.
    if (resolved != nullptr) resolved->Release();
  } else {
    return {};
  }
  if (!pixels.empty()) {
    *width = int(desc.Width);
    *height = int(desc.Height);
  }
  return pixels;
}

// Reads mip level 0 only. GetSurfaceLevel adds a reference, which is given back once the pixels
// are copied.
std::vector<Rgba> ReadTexture(IDirect3DTexture9 *texture, int *width, int *height) {
  *width = *height = 0;
  if (texture == nullptr) return {};
  IDirect3DSurface9 *level = nullptr;
  if (texture->GetSurfaceLevel(0, &level) != D3D_OK) return {};
  std::vector<Rgba> pixels = ReadSurface(level, width, height);
  level->Release();
  return pixels;
}

int StartD3D9(int version, const GRAPHICS_D3D11_HOST &host, int width, int height) {
  // Direct3D 9 wants COM on the thread for the DirectDraw object it uses for the vertical blank.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The host, the version and the screen settings below are all in place before Graphics_StartUp
  // runs; a refused host or version ends the start early with -1.
  if (Graphics_D3D11_SetHost(&host) < 0) return -1;
  if (SelectDirect3DVersion(version) != 0) return -1;
  Graphics_Screen_SetMainScreenSize(width, height);
  g_GraphicsSystem.Screen.ColorBits = 32;
  g_GraphicsSystem.NoVSyncWait = 1;
  return Graphics_StartUp();
}

}  // namespace d3d9test

namespace frontendtest {

BACK_END ThisBackEnd() { return BACK_END_D3D9; }

int StartFrontEnd(int width, int height) { return d3d9test::StartD3D9(DIRECT3D_VERSION_9, TestHost(false), width, height); }

void StopFrontEnd() {
  Graphics_ShutDown();
  // The host is withdrawn only after the shutdown, which therefore still runs with it set.
  Graphics_D3D11_SetHost(nullptr);
  g_GraphicsSystem.BackgroundColorSet = 0;
  // Back to the default choice for the next start.
  SelectDirect3DVersion(DIRECT3D_VERSION_11);
}

// Takes the target from the state cache's mirror instead of asking the device. Nothing is flushed
// here, so vertices still queued are missing from the pixels.
std::vector<Rgba> ReadDrawTarget(int *width, int *height) {
  return d3d9test::ReadSurface(g_GraphicsD3D9StateCache.renderTargets[0], width, height);
}

// Covers the first tile of the original texture only, so a Graph split over several tiles is read
// in part.
std::vector<Rgba> ReadGraphTexture(int graph, int *width, int *height) {
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  if (record == nullptr || record->Orig == nullptr) return {};
  return d3d9test::ReadTexture(Graphics_D3D9_TileTexture(&record->Orig->Tiles[0]), width, height);
}

// Lit 3D primitives go through the fixed-function pipeline here, which lights per vertex only.
bool SetPerPixelLighting(bool on) {
  g_GraphicsD3D9.PerPixelLighting = on ? 1 : 0;
  return true;
}

int SetFogDensity(float density) { return Graphics_D3D9_StateCache_SetFogDensity(density); }

// The pointer serves as an identity to hold against GraphDepthBuffer or MainDepthBuffer; it is
// null when no depth surface is bound.
const void *BoundDepthBuffer() {
  IDirect3DSurface9 *surface = nullptr;
  g_DirectX9API.Device->GetDepthStencilSurface(&surface);
  if (surface != nullptr) surface->Release();  // only compared: the back end holds it
  return surface;
}

const void *GraphDepthBuffer(int graph) {
  const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  if (record == nullptr || record->Orig == nullptr) return nullptr;
  return Graphics_D3D9_TileObjects(&record->Orig->Tiles[0])->depthSurface;
}

const void *MainDepthBuffer() { return g_GraphicsD3D9.ZBuffer; }

int64_t ModelDrawCalls() { return g_MV1D3D9.DrawCalls; }
// Models take the shader road where the device runs programmable shaders, unless a test keeps them
// on the fixed-function road.
bool ModelShadersInUse() { return g_GraphicsSystem.ShadersAvailable != 0 && g_MV1D3D9.ForceFixedFunction == 0; }
bool ModelShaderPackLoaded() { return g_GraphicsD3D9.ModelPackLoaded != 0; }

// Keeps its state between the two functions below, which must pass the same three fields in the
// same order.
static ASIDE_SHADER_PACK<const uint8_t *, D3D9_MODEL_SLOTS> AsideModelPack;
void SetModelShaderPackAside() {
  AsideModelPack.SetAside(g_GraphicsD3D9.ModelPackLoaded, g_GraphicsD3D9.ModelImage, g_GraphicsD3D9.ModelCode);
}
void PutModelShaderPackBack() {
  AsideModelPack.PutBack(g_GraphicsD3D9.ModelPackLoaded, g_GraphicsD3D9.ModelImage, g_GraphicsD3D9.ModelCode);
}

}  // namespace frontendtest
