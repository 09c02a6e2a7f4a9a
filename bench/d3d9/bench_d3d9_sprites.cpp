// Sprites per second on Direct3D 9: 10,000 small alpha-blended quads of one texture a frame, drawn
// by the library (DrawGraphAt through the front end, the Direct3D 9 draw preparation and vertex
// batch) against a minimal hand-written Direct3D 9 loop on its own device (transformed vertices of
// all quads written into one dynamic vertex buffer, one DrawPrimitive, the fixed-function texture
// stage) in the same run, both windows open, one timed run each a round in turn. Both clear, draw and
// end asleep until the device is idle, then with a read-back of one pixel, so that the device has
// finished the frames that are timed (a read-back alone waits spinning, taking a core from the device).
// Prints both rates, their ratio, the library's draw submissions per frame, and the processor time
// each spends producing a frame's vertices (both timers include the buffer lock, the vertex writes
// and the unlock).

#include <windows.h>

#include <d3d9.h>
#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "BenchLibrary.h"
#include "BenchRawDevice9.h"
#include "QnGraphicsD3D9.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsSetting.h"
#include "SpriteBench.h"
#include "Quenra.h"
#include "TestWindow.h"

namespace {

using namespace spritebench;

struct RAW_VERTEX {
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};
constexpr DWORD kRawFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// The hand-written loop on a window and device of its own, made straight through d3d9.dll, timed in
// alternating rounds with libraryRound: {library, hand-written} sprites per second. fillSeconds sums
// the loop's vertex time over frames frames.
std::vector<double> RawLoop(const std::function<double()> &libraryRound, double *fillSeconds, int *frames) {
  bench9::RawDevice9 raw;
  if (!bench9::RawDevice9_Create(L"UmbraquillSpriteBenchRaw9", kWidth, kHeight, &raw)) {
    return bench::BestRounds(kRounds, {libraryRound, [] { return 0.0; }});
  }
  IDirect3DDevice9 *device = raw.device;
  IDirect3DTexture9 *texture = nullptr;
  device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
  D3DLOCKED_RECT locked;
  if (texture != nullptr && texture->LockRect(0, &locked, nullptr, 0) == D3D_OK) {
    for (int y = 0; y < kSide; ++y) {
      uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(locked.pBits) + y * locked.Pitch);
      for (int x = 0; x < kSide; ++x) row[x] = SpriteTexel(x, y);
    }
    texture->UnlockRect(0);
  }
  IDirect3DVertexBuffer9 *vertices = nullptr;
  device->CreateVertexBuffer(UINT(sizeof(RAW_VERTEX) * 6 * kSprites), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kRawFvf,
                             D3DPOOL_DEFAULT, &vertices, nullptr);
  IDirect3DSurface9 *back = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  std::vector<double> rates;
  if (texture != nullptr && vertices != nullptr && back != nullptr) {
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetTexture(0, texture);
    device->SetFVF(kRawFvf);
    device->SetStreamSource(0, vertices, 0, sizeof(RAW_VERTEX));
    auto frame = [&] {
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
      device->BeginScene();
      const auto fillStart = std::chrono::steady_clock::now();
      void *data = nullptr;
      if (vertices->Lock(0, 0, &data, D3DLOCK_DISCARD) != D3D_OK) {
        device->EndScene();
        return;
      }
      RAW_VERTEX *v = static_cast<RAW_VERTEX *>(data);
      for (int i = 0; i < kSprites; ++i, v += 6) {
        int x, y;
        SpritePosition(i, &x, &y);
        // Pixel centres lie on whole coordinates on this device.
        const float l = float(x) - 0.5f, t = float(y) - 0.5f, r = l + kSide, b = t + kSide;
        v[0] = {l, t, 0, 1, 0xFFFFFFFFu, 0, 0};
        v[1] = {r, t, 0, 1, 0xFFFFFFFFu, 1, 0};
        v[2] = {l, b, 0, 1, 0xFFFFFFFFu, 0, 1};
        v[3] = {r, b, 0, 1, 0xFFFFFFFFu, 1, 1};
        v[4] = v[2];
        v[5] = v[1];
      }
      vertices->Unlock();
      *fillSeconds += bench::SecondsSince(fillStart);
      ++*frames;
      device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2 * kSprites);
      device->EndScene();
    };
    auto sync = [&] { bench9::FinishFrame(device, back); };
    rates = bench::BestRounds(kRounds, {libraryRound, [&] { return SpritesPerSecond(frame, sync); }});
  } else {
    rates = bench::BestRounds(kRounds, {libraryRound, [] { return 0.0; }});
  }
  if (back != nullptr) back->Release();
  if (vertices != nullptr) vertices->Release();
  if (texture != nullptr) texture->Release();
  bench9::RawDevice9_Release(&raw);
  return rates;
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (!bench::StartLibrary(kWidth, kHeight, bench::Api::D3D9)) return 1;
  FlipScreen();
  double rawFill = 0.0;
  int rawFrames = 0;
  {
    LIBRARY_SPRITES library(
        [] { bench9::FinishFrame(g_DirectX9API.Device, g_GraphicsD3D9StateCache.renderTargets[0]); });
    const std::vector<double> rates = RawLoop([&] { return library.Round(); }, &rawFill, &rawFrames);
    PrintComparison("Direct3D 9", rates[0], library.submissions, rates[1], library.fillSeconds / library.frames,
                    rawFrames > 0 ? rawFill / rawFrames : 0.0);
  }
  bench::StopLibrary();
  return 0;
}
