// Shadow maps and the mask screen on the Direct3D 11 device (the box's shadow on the plane is the
// shared ShadowMapTest.cpp, on both back ends). The mask screen lets a filled box and a Graph through
// only where its bytes allow, pixel for pixel, and the draw state comes back after the shadow map's
// drawing. The map's first channel is read back here for the shared shadow-map tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "D3D11FrontEnd.h"
#include "ShadowScene.h"
#include "QnColorCode.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsPrimitive3D.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsShadowMap.h"
#include "QnMask.h"
#include "Quenra.h"

using namespace d3d11test;
using namespace frontendtest;

namespace {

// The box, plane, light and map of the shared shadow tests, on this suite's device.
class D3D11ShadowMap : public ShadowScene {};

TEST_F(D3D11ShadowMap, DrawingStateComesBackAfterTheMap) {
  ASSERT_EQ(0, SetDrawFogEnable(1));
  const MAT4D viewBefore = g_GraphicsSystem.DrawSettings.View.d;
  const MAT4D projectionBefore = g_GraphicsSystem.DrawSettings.ProjectionComputed;
  const int map = MakeMap();
  ASSERT_GE(map, 0);
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  EXPECT_EQ(s.DrawTargets[0], GRAPHICS_SCREEN_BACK);
  EXPECT_EQ(s.FogEnable, 1);
  EXPECT_EQ(s.DrawingShadowMap, 0);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_DOUBLE_EQ(s.View.d.m[r][c], viewBefore.m[r][c]);
      EXPECT_DOUBLE_EQ(s.ProjectionComputed.m[r][c], projectionBefore.m[r][c]);
    }
  }
  EXPECT_EQ(EndShadowMapDraw(), -1) << "no map is being drawn";
  // Beginning a map that sits in a slot empties the slot first.
  ASSERT_EQ(0, SelectShadowMapSlot(1, map));
  EXPECT_EQ(s.ShadowMapSlotCount, 1);
  ASSERT_EQ(0, BeginShadowMapDraw(map));
  EXPECT_EQ(s.ShadowMapSlotCount, 0);
  EXPECT_EQ(s.ShadowMapSlots[1], 0);
  EXPECT_EQ(BeginShadowMapDraw(map), -1) << "already being drawn";
  // Deleting the map being drawn ends its drawing.
  DeleteAnyHandle(map);
  EXPECT_EQ(s.DrawingShadowMap, 0);
  EXPECT_EQ(s.DrawTargets[0], GRAPHICS_SCREEN_BACK);
}

// The shadow constants follow the slots: a slot's map gives its view-projection matrix (stored a
// column a row) and its two parameters, with 1.0 for each of lights 0-2; an empty slot gives rows of
// (0, 0, 0, -1) and the entry 1.0, 0.0, 1.0, 1.0, 1.0.
TEST_F(D3D11ShadowMap, SlotsWriteTheirMatricesAndParameters) {
  const int map = CreateShadowMap(16, 16);
  ASSERT_GE(map, 0);
  SHADOWMAP_HANDLE_DATA *record = Graphics_ShadowMap_GetData(map, 0);
  ASSERT_NE(record, nullptr);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) record->LightViewProjection.m[r][c] = float(10 * r + c + 1);
  }
  record->DepthParams[0] = 0.25f;
  record->DepthParams[1] = 0.5f;
  const float *shadow = reinterpret_cast<const float *>(g_GraphicsD3D11.EngineBuffers[D3D11_CB_SHADOW]->Data);
  const float *params = reinterpret_cast<const float *>(g_GraphicsD3D11.EngineBuffers[D3D11_CB_SHADOW_PARAMS]->Data);
  const float none[4] = {0, 0, 0, -1};
  const float emptyEntry[5] = {1, 0, 1, 1, 1};
  // Slot i's matrix at byte 64 x i, its entry at byte 32 x i; held is the slot with the map, or -1.
  auto check = [&](int held, const char *when) {
    for (int slot = 0; slot < 3; ++slot) {
      const float *m = shadow + 16 * slot;
      const float *entry = params + 8 * slot;
      for (int row = 0; row < 4; ++row) {
        for (int k = 0; k < 4; ++k) {
          const float want = slot == held ? float(10 * k + row + 1) : none[k];
          EXPECT_EQ(m[4 * row + k], want) << when << ": slot " << slot << " stored row " << row << " float " << k;
        }
      }
      const float mapEntry[5] = {0.25f, 0.5f, 1, 1, 1};
      for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(entry[k], slot == held ? mapEntry[k] : emptyEntry[k]) << when << ": slot " << slot << " entry float " << k;
      }
    }
  };
  ASSERT_EQ(0, SelectShadowMapSlot(1, map));
  check(1, "the map in slot 1");
  ASSERT_EQ(0, SelectShadowMapSlot(1, -1));
  check(-1, "slot 1 emptied");
  DeleteAnyHandle(map);
}

namespace {

float HalfToFloat(uint16_t h) {
  const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  const float sign = (h & 0x8000) ? -1.0f : 1.0f;
  if (exponent == 0) return sign * std::ldexp(float(mantissa), -24);
  if (exponent == 31) return mantissa ? NAN : sign * INFINITY;
  return sign * std::ldexp(float(mantissa + 1024), exponent - 25);
}

// The first channel of a float texture (16- or 32-bit channels, one to four of them); empty when the
// format is none of those.
std::vector<float> ReadFirstChannel(ID3D11Texture2D *texture, int *width, int *height) {
  std::vector<float> values;
  if (texture == nullptr) return values;
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  int stride = 0;
  bool half = false;
  switch (desc.Format) {
    case DXGI_FORMAT_R16_FLOAT: stride = 2, half = true; break;
    case DXGI_FORMAT_R16G16_FLOAT: stride = 4, half = true; break;
    case DXGI_FORMAT_R16G16B16A16_FLOAT: stride = 8, half = true; break;
    case DXGI_FORMAT_R32_FLOAT: stride = 4; break;
    case DXGI_FORMAT_R32G32_FLOAT: stride = 8; break;
    case DXGI_FORMAT_R32G32B32A32_FLOAT: stride = 16; break;
    default: return values;
  }
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ID3D11Texture2D *staging = nullptr;
  if (g_DirectXAPI.Device->CreateTexture2D(&desc, nullptr, &staging) != S_OK) return values;
  g_DirectXAPI.Context->CopyResource(staging, texture);
  D3D11_MAPPED_SUBRESOURCE mapped;
  if (g_DirectXAPI.Context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
    values.resize(size_t(desc.Width) * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y) {
      const uint8_t *row = static_cast<const uint8_t *>(mapped.pData) + size_t(y) * mapped.RowPitch;
      for (UINT x = 0; x < desc.Width; ++x) {
        const uint8_t *p = row + size_t(x) * stride;
        float v;
        if (half) {
          uint16_t h;
          std::memcpy(&h, p, 2);
          v = HalfToFloat(h);
        } else {
          std::memcpy(&v, p, 4);
        }
        values[size_t(y) * desc.Width + x] = v;
      }
    }
    g_DirectXAPI.Context->Unmap(staging, 0);
    *width = int(desc.Width);
    *height = int(desc.Height);
  }
  staging->Release();
  return values;
}

std::vector<float> ReadMap(int map, int *width, int *height) {
  FlushPendingDraws();
  SHADOWMAP_HANDLE_DATA *record = Graphics_ShadowMap_GetData(map, 0);
  if (record == nullptr) return {};
  return ReadFirstChannel(Graphics_D3D11_ShadowMapObjects(record)->Texture, width, height);
}

}  // namespace
}  // namespace

namespace frontendtest {

std::vector<float> ReadShadowMapDepth(int map, int *width, int *height) { return ReadMap(map, width, height); }

}  // namespace frontendtest

namespace {

// While the mask is in use slot 0 holds its screen copy: the real screen is the sub back buffer.
class D3D11MaskScreen : public FrontEnd {
 protected:
  std::vector<Rgba> RealScreen() {
    FlushPendingDraws();
    int w = 0, h = 0;
    return ReadTexture(g_GraphicsD3D11.SubBackBuffer, &w, &h);
  }
};

// A disc of radius 50 around (160, 120) allows drawing; the rest of the mask is 0.
bool InDisc(int x, int y) { return (x - 160) * (x - 160) + (y - 120) * (y - 120) <= 50 * 50; }

TEST_F(D3D11MaskScreen, DrawingReachesOnlyTheAllowedPixels) {
  ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_BACK));
  Clear(0, 0, 255, 255);
  ASSERT_EQ(0, CreateMaskScreen());
  std::vector<uint8_t> bytes(size_t(kScreenWidth) * kScreenHeight);
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) bytes[size_t(y) * kScreenWidth + x] = InDisc(x, y) ? 255 : 0;
  }
  ASSERT_EQ(0, WriteMaskScreenData(0, 0, kScreenWidth, kScreenHeight, bytes.data(), kScreenWidth));
  ASSERT_TRUE(MaskScreen_IsInUse());

  ASSERT_NE(nullptr, g_GraphicsD3D11.SubBackBuffer);
  ASSERT_EQ(0, Draw2DRectFilled(0, 0, kScreenWidth, kScreenHeight, MakeColorCode(255, 0, 0)));
  std::vector<Rgba> screen = RealScreen();
  EXPECT_EQ(0, Mismatches(screen, 0, 0, kScreenWidth, kScreenHeight,
                          [](int x, int y) { return InDisc(x, y) ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255}; }, 0,
                          "masked box", false));

  // A Graph through the same mask: its green shows only inside the disc.
  const int graph = MakeGraph(200, 200, [](int, int) { return 0xFF00FF00u; });
  ASSERT_EQ(0, DrawGraphAt(60, 20, graph, 0));
  screen = RealScreen();
  EXPECT_EQ(0, Mismatches(screen, 0, 0, kScreenWidth, kScreenHeight,
                          [](int x, int y) {
                            if (!InDisc(x, y)) return Rgba{0, 0, 255, 255};
                            return x >= 60 && x < 260 && y >= 20 && y < 220 ? Rgba{0, 255, 0, 255} : Rgba{255, 0, 0, 255};
                          },
                          0, "masked Graph", false));

  // Switched off, drawing reaches every pixel again.
  ASSERT_EQ(0, SetUseMaskScreenFlag(0));
  ASSERT_EQ(0, Draw2DRectFilled(0, 0, kScreenWidth, kScreenHeight, MakeColorCode(255, 255, 0)));
  screen = Screen();
  EXPECT_EQ(0, Mismatches(screen, 0, 0, kScreenWidth, kScreenHeight, [](int, int) { return Rgba{255, 255, 0, 255}; }, 0,
                          "mask off", false));
  ASSERT_EQ(0, DeleteMaskScreen());
}

}  // namespace
