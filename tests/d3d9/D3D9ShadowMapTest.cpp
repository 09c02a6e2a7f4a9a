// Shadow maps on the Direct3D 9 back end: the render-target texture and depth surface behind a
// ShadowMap handle (of the probed one-channel format, made again with the device), drawing into a
// map (it becomes the render target, starts white, and the screen comes back at the end), and the
// constants the receivers read, fetched back from the device and compared with a table written here
// from the register layout (pixel c18-c21, five values a slot; vertex c44-c55, a transposed matrix a
// slot, rows (0, 0, 0, -1) for an empty one). The map's depths are read back here for the shared
// shadow-map tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "D3D9TestSupport.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsShadowMap.h"
#include "QnGraphicsWin.h"
#include "QnHandle.h"
#include "QnMemory.h"
#include "QnGraphics.h"
#include "QnGraphicsSetting.h"
#include "Quenra.h"

using namespace frontendtest;

namespace {

// The red channel of a float or 16-bit render target, read through a system-memory copy.
std::vector<float> ReadRed(IDirect3DSurface9 *surface, int *width, int *height) {
  *width = *height = 0;
  std::vector<float> out;
  IDirect3DDevice9 *device = g_DirectX9API.Device;
  D3DSURFACE_DESC desc;
  if (surface == nullptr || surface->GetDesc(&desc) != D3D_OK) return out;
  IDirect3DSurface9 *memory = nullptr;
  if (device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &memory, nullptr) != D3D_OK) {
    return out;
  }
  D3DLOCKED_RECT locked;
  if (device->GetRenderTargetData(surface, memory) == D3D_OK && memory->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
    auto half = [](uint16_t h) {
      const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
      const float sign = (h & 0x8000) ? -1.0f : 1.0f;
      if (exponent == 0) return sign * std::ldexp(float(mantissa), -24);
      return sign * std::ldexp(float(mantissa + 1024), exponent - 25);
    };
    for (UINT y = 0; y < desc.Height; ++y) {
      const uint8_t *row = static_cast<const uint8_t *>(locked.pBits) + size_t(y) * size_t(locked.Pitch);
      for (UINT x = 0; x < desc.Width; ++x) {
        float v = NAN;
        switch (desc.Format) {
          case D3DFMT_R16F: case D3DFMT_G16R16F: case D3DFMT_A16B16G16R16F: {
            const size_t bytes = desc.Format == D3DFMT_R16F ? 2 : desc.Format == D3DFMT_G16R16F ? 4 : 8;
            uint16_t h;
            std::memcpy(&h, row + x * bytes, 2);
            v = half(h);
            break;
          }
          case D3DFMT_R32F: case D3DFMT_G32R32F: case D3DFMT_A32B32G32R32F: {
            const size_t bytes = desc.Format == D3DFMT_R32F ? 4 : desc.Format == D3DFMT_G32R32F ? 8 : 16;
            std::memcpy(&v, row + x * bytes, 4);
            break;
          }
          case D3DFMT_L16: case D3DFMT_G16R16: case D3DFMT_A16B16G16R16: {
            const size_t bytes = desc.Format == D3DFMT_L16 ? 2 : desc.Format == D3DFMT_G16R16 ? 4 : 8;
            uint16_t u;
            std::memcpy(&u, row + x * bytes, 2);
            v = float(u) / 65535.0f;
            break;
          }
          default: break;
        }
        out.push_back(v);
      }
    }
    memory->UnlockRect();
    *width = int(desc.Width);
    *height = int(desc.Height);
  }
  memory->Release();
  return out;
}

}  // namespace

namespace frontendtest {

std::vector<float> ReadShadowMapDepth(int map, int *width, int *height) {
  FlushPendingDraws();
  SHADOWMAP_HANDLE_DATA *record = Graphics_ShadowMap_GetData(map, 0);
  if (record == nullptr) return {};
  return ReadRed(Graphics_D3D9_ShadowMapObjects(record)->surface, width, height);
}

}  // namespace frontendtest

namespace {

class ShadowMapD3D9 : public FrontEnd {
 protected:
  bool SharesFrontEnd() const override { return !CaseIsOneOf({"ObjectsAreMadeAgainWithTheDevice"}); }
  static SHADOWMAP_D3D9 *Objects(int map) {
    SHADOWMAP_HANDLE_DATA *record = Graphics_ShadowMap_GetData(map, 0);
    return record != nullptr ? Graphics_D3D9_ShadowMapObjects(record) : nullptr;
  }
  // The map's objects are of its size, the texture a render target of the probed format.
  static void ExpectObjects(int map, int width, int height) {
    const SHADOWMAP_D3D9 *o = Objects(map);
    ASSERT_NE(o, nullptr);
    ASSERT_NE(o->texture, nullptr);
    ASSERT_NE(o->surface, nullptr);
    ASSERT_NE(o->depth, nullptr);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(o->texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(o->texture->GetLevelCount(), 1u);
    EXPECT_EQ(desc.Width, UINT(width));
    EXPECT_EQ(desc.Height, UINT(height));
    EXPECT_EQ(desc.Usage, DWORD(D3DUSAGE_RENDERTARGET));
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    // Sixteen-bit float maps: the first of these the device can draw into.
    const D3DFORMAT candidates[] = {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F};
    EXPECT_NE(std::find(std::begin(candidates), std::end(candidates), desc.Format), std::end(candidates)) << desc.Format;
    EXPECT_EQ(desc.Format, g_GraphicsD3D9.TextureFormat[43]);
    D3DSURFACE_DESC depth;
    ASSERT_EQ(o->depth->GetDesc(&depth), D3D_OK);
    EXPECT_EQ(depth.Width, UINT(width));
    EXPECT_EQ(depth.Height, UINT(height));
    EXPECT_EQ(depth.Usage, DWORD(D3DUSAGE_DEPTHSTENCIL));
  }
};

TEST_F(ShadowMapD3D9, ObjectsAreMadeAgainWithTheDevice) {
  const int blocks = Memory_GetAllocCount();
  const int map = CreateShadowMap(128, 64);
  ASSERT_GE(map, 0);
  ExpectObjects(map, 128, 64);
  const IDirect3DTexture9 *before = Objects(map)->texture;
  ASSERT_EQ(FlipScreen(), 0);
  ASSERT_EQ(RebuildGraphicsDevice(), 0);
  ASSERT_EQ(FlipScreen(), 0);
  ExpectObjects(map, 128, 64);
  EXPECT_NE(Objects(map)->texture, before);
  EXPECT_EQ(DeleteAnyHandle(map), 0);
  EXPECT_EQ(Memory_GetAllocCount(), blocks);
}

TEST_F(ShadowMapD3D9, DrawingIntoAMapTargetsItAndStartsItWhite) {
  const int map = CreateShadowMap(64, 32);
  ASSERT_GE(map, 0);
  IDirect3DSurface9 *screen = g_GraphicsD3D9StateCache.renderTargets[0];
  ASSERT_EQ(BeginShadowMapDraw(map), 0);
  EXPECT_EQ(g_GraphicsD3D9StateCache.renderTargets[0], Objects(map)->surface);
  IDirect3DSurface9 *depth = nullptr;
  ASSERT_EQ(g_DirectX9API.Device->GetDepthStencilSurface(&depth), D3D_OK);
  EXPECT_EQ(depth, Objects(map)->depth);
  if (depth != nullptr) depth->Release();
  ASSERT_EQ(EndShadowMapDraw(), 0);
  EXPECT_EQ(g_GraphicsD3D9StateCache.renderTargets[0], screen);
  int w = 0, h = 0;
  const std::vector<float> red = ReadRed(Objects(map)->surface, &w, &h);
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 32);
  int bad = 0;
  for (float v : red) bad += v != 1.0f;
  EXPECT_EQ(bad, 0) << "texels not cleared to 1.0, e.g. " << red[0];
  EXPECT_EQ(DeleteAnyHandle(map), 0);
}

TEST_F(ShadowMapD3D9, TheReceiversConstantsFollowTheSlots) {
  ASSERT_NE(g_GraphicsSystem.ShadersAvailable, 0);
  const int map = CreateShadowMap(32, 32);
  ASSERT_GE(map, 0);
  SHADOWMAP_HANDLE_DATA *record = Graphics_ShadowMap_GetData(map, 0);
  ASSERT_NE(record, nullptr);
  record->DepthParams[0] = 0.004f;
  record->DepthParams[1] = 0.0009f;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) record->LightViewProjection.m[r][c] = float(10 * r + c + 1);
  }
  ASSERT_EQ(SelectShadowMapSlot(1, map), 0);

  float params[16] = {};
  ASSERT_EQ(g_DirectX9API.Device->GetPixelShaderConstantF(18, params, 4), D3D_OK);
  const float wantParams[16] = {1, 0, 1, 1, 1, 0.004f, 0.0009f, 1, 1, 1, 1, 0, 1, 1, 1, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(params[i], wantParams[i]) << "c" << 18 + i / 4 << "." << "xyzw"[i % 4];

  float matrices[48] = {};
  ASSERT_EQ(g_DirectX9API.Device->GetVertexShaderConstantF(44, matrices, 12), D3D_OK);
  for (int slot = 0; slot < 3; ++slot) {
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        // Register 44 + 4 slot + r holds column r of the matrix (its transpose's row r).
        const float want = slot == 1 ? float(10 * c + r + 1) : (c == 3 ? -1.0f : 0.0f);
        EXPECT_EQ(matrices[16 * slot + 4 * r + c], want) << "slot " << slot << " c" << 44 + 4 * slot + r << "." << "xyzw"[c];
      }
    }
  }
  // Emptied again, the slot reads as empty.
  ASSERT_EQ(SelectShadowMapSlot(1, -1), 0);
  ASSERT_EQ(g_DirectX9API.Device->GetPixelShaderConstantF(18, params, 4), D3D_OK);
  EXPECT_EQ(params[5], 1.0f);
  EXPECT_EQ(params[6], 0.0f);
  ASSERT_EQ(g_DirectX9API.Device->GetVertexShaderConstantF(48, matrices, 4), D3D_OK);
  EXPECT_EQ(matrices[0], 0.0f);
  EXPECT_EQ(matrices[3], -1.0f);
  EXPECT_EQ(DeleteAnyHandle(map), 0);
}

// A lit 3D draw with a map in a slot samples it on sampler 8 + slot with linear filtering and clamped
// addressing, whatever the draw's sampling mode; once the slot is emptied, the next draw leaves that
// sampler without a texture.
TEST_F(ShadowMapD3D9, LitDrawsSampleTheSlotsMapsLinearAndClampedAndLetThemGo) {
  ASSERT_NE(g_GraphicsSystem.ShadersAvailable, 0);
  const int map = CreateShadowMap(32, 32);
  ASSERT_GE(map, 0);
  const int sampling = g_GraphicsSystem.DrawSettings.DrawMode;
  ASSERT_EQ(SetDrawSamplingMode(0), 0);  // nearest for the draw's own textures
  ASSERT_EQ(SelectShadowMapSlot(1, map), 0);
  VERTEX3D v[3] = {};
  const float corners[3][2] = {{-1, -1}, {1, -1}, {0, 1}};
  for (int i = 0; i < 3; ++i) {
    v[i].Position = VEC3F{corners[i][0], corners[i][1], 0.5f};
    v[i].Normal = VEC3F{0, 0, -1};
    v[i].Diffuse = 0xFFFFFFFFu;
  }
  const uint16_t index[3] = {0, 1, 2};
  IDirect3DDevice9 *device = g_DirectX9API.Device;
  auto bound = [&](DWORD sampler) {
    IDirect3DBaseTexture9 *texture = nullptr;
    if (device->GetTexture(sampler, &texture) != D3D_OK) return static_cast<IDirect3DBaseTexture9 *>(nullptr);
    if (texture != nullptr) texture->Release();
    return texture;
  };
  ASSERT_EQ(DrawIndexedVertices3D(v, 3, index, 3, PRIMITIVE_TRIANGLELIST, DRAW_VERTICES_NO_GRAPH, 0), 0);
  ASSERT_EQ(FlushPendingDraws(), 0);
  EXPECT_EQ(bound(9), static_cast<IDirect3DBaseTexture9 *>(Objects(map)->texture));
  const struct {
    D3DSAMPLERSTATETYPE state;
    DWORD want;
  } states[] = {{D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP}, {D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP},
                {D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP}, {D3DSAMP_MAGFILTER, D3DTEXF_LINEAR},
                {D3DSAMP_MINFILTER, D3DTEXF_LINEAR},   {D3DSAMP_MIPFILTER, D3DTEXF_LINEAR}};
  for (const auto &c : states) {
    DWORD value = 0;
    ASSERT_EQ(device->GetSamplerState(9, c.state, &value), D3D_OK);
    EXPECT_EQ(value, c.want) << "sampler 9, state " << c.state;
  }
  ASSERT_EQ(SelectShadowMapSlot(1, -1), 0);
  ASSERT_EQ(DrawIndexedVertices3D(v, 3, index, 3, PRIMITIVE_TRIANGLELIST, DRAW_VERTICES_NO_GRAPH, 0), 0);
  ASSERT_EQ(FlushPendingDraws(), 0);
  EXPECT_EQ(bound(9), nullptr) << "the emptied slot's map is still bound";
  SetDrawSamplingMode(sampling);
  EXPECT_EQ(DeleteAnyHandle(map), 0);
}

}  // namespace
