// The built-in shaders and the packs they come from: every base slot holds byte code, the vertex
// shaders place pixels where the draw-area matrix says, and the pixel-shader variants combine
// colours, ignore texture alpha, replace texture channels and alpha-test as the selection expects.
// Expected colours are worked out here from the variant rules, not taken from the shaders.
// Also the engine constant buffers' bookkeeping.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "D3D11CallCounter.h"
#include "D3D11TestSupport.h"
#include "LogFile.h"
#include "QnGraphicsDispatch.h"

using namespace d3d11test;

namespace {

constexpr int kTarget = 8;

struct Vertex2D {
  float x, y, z, rhw;
  uint32_t colour;
  float u, v;
};

uint32_t PackBgra(const Rgba &c) { return uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b); }

int Clamp255(double v) {
  const double r = std::floor(v * 255.0 + 0.5);
  return r < 0 ? 0 : (r > 255 ? 255 : int(r));
}

class D3D11Shaders : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartBackEnd());
    Graphics_D3D11_StateCache_Setup();
    ID3D11Device *device = g_DirectXAPI.Device;
    D3D11_TEXTURE2D_DESC desc = {kTarget, kTarget, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_RENDER_TARGET, 0, 0};
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &target_), S_OK);
    ASSERT_EQ(device->CreateRenderTargetView(target_, nullptr, &view_), S_OK);
    D3D11_BUFFER_DESC vb = {sizeof(Vertex2D) * 4, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    ASSERT_EQ(device->CreateBuffer(&vb, nullptr, &vertices_), S_OK);
    savedDepthTexture_ = g_GraphicsD3D11StateCache.DepthTexture;
    savedDepthView_ = g_GraphicsD3D11StateCache.DepthStencilView;
    Graphics_D3D11_StateCache_SetDepthStencilTarget(nullptr, nullptr);
    Graphics_D3D11_StateCache_SetRenderTarget(target_, view_, 0);
    Graphics_D3D11_StateCache_SetViewportRect(0, 0, kTarget, kTarget);
    // Pixels of the target to clip space, as a row-vector matrix.
    MAT4F area = {{{2.0f / kTarget, 0, 0, 0}, {0, -2.0f / kTarget, 0, 0}, {0, 0, 1, 0}, {-1, 1, 0, 1}}};
    Graphics_D3D11_StateCache_SetDrawAreaMatrix(&area);
    Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  }
  void TearDown() override {
    Graphics_D3D11_StateCache_SetPSResources(0, 1, &noView_);
    Graphics_D3D11_StateCache_SetVertexBuffer(nullptr, 0);
    Graphics_D3D11_StateCache_SetDepthStencilTarget(savedDepthTexture_, savedDepthView_);
    Graphics_D3D11_BindScreenTarget();
    if (texture_) texture_->Release();
    if (textureView_) textureView_->Release();
    if (vertices_) vertices_->Release();
    if (view_) view_->Release();
    if (target_) target_->Release();
    Graphics_D3D11_StateCache_Setup();
  }

  void SetTexel(const Rgba &texel) {
    if (textureView_) textureView_->Release();
    if (texture_) texture_->Release();
    const uint32_t value = uint32_t(texel.a) << 24 | uint32_t(texel.b) << 16 | uint32_t(texel.g) << 8 | uint32_t(texel.r);
    D3D11_TEXTURE2D_DESC desc = {1, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_SHADER_RESOURCE, 0, 0};
    D3D11_SUBRESOURCE_DATA data = {&value, 4, 0};
    ASSERT_EQ(g_DirectXAPI.Device->CreateTexture2D(&desc, &data, &texture_), S_OK);
    ASSERT_EQ(g_DirectXAPI.Device->CreateShaderResourceView(texture_, nullptr, &textureView_), S_OK);
    Graphics_D3D11_StateCache_SetPSResources(0, 1, &textureView_);
  }

  // Clears to the marker colour, draws a quad over (x0, y0)-(x1, y1) with vertex type 0 or 1 and the
  // pixel shader, and returns the pixel at (px, py).
  Rgba Draw(int type, ID3D11PixelShader *shader, const Rgba &colour, float x0 = 0, float y0 = 0, float x1 = kTarget,
            float y1 = kTarget, int px = 4, int py = 4) {
    const float marker[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    g_DirectXAPI.Context->ClearRenderTargetView(view_, marker);
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (g_DirectXAPI.Context->Map(vertices_, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK) return {-1, -1, -1, -1};
    const uint32_t packed = PackBgra(colour);
    const Vertex2D quad[4] = {{x0, y0, 0, 1, packed, 0, 0}, {x1, y0, 0, 1, packed, 1, 0},
                              {x0, y1, 0, 1, packed, 0, 1}, {x1, y1, 0, 1, packed, 1, 1}};
    // Type 0 vertices are 20 bytes: pack them without the texture coordinates.
    uint8_t *out = static_cast<uint8_t *>(mapped.pData);
    const int size = Graphics_D3D11_BaseVertexSize(type);
    for (int i = 0; i < 4; ++i) std::memcpy(out + i * size, &quad[i], size_t(size));
    g_DirectXAPI.Context->Unmap(vertices_, 0);
    Graphics_D3D11_StateCache_SetVertexBuffer(vertices_, UINT(size));
    Graphics_D3D11_StateCache_SetInputLayout(g_GraphicsD3D11.BaseInputLayout[type]);
    Graphics_D3D11_StateCache_SetVertexShader(g_GraphicsD3D11.BaseVS[type], 1);
    Graphics_D3D11_StateCache_SetPixelShader(shader, 1);
    Graphics_D3D11_StateCache_ApplyDirty();
    g_DirectXAPI.Context->Draw(4, 0);
    return ReadPixel(target_, px, py);
  }

  ID3D11Texture2D *target_ = nullptr;
  ID3D11RenderTargetView *view_ = nullptr;
  ID3D11Buffer *vertices_ = nullptr;
  ID3D11Texture2D *texture_ = nullptr;
  ID3D11ShaderResourceView *textureView_ = nullptr;
  ID3D11ShaderResourceView *noView_ = nullptr;
  ID3D11Texture2D *savedDepthTexture_ = nullptr;
  ID3D11DepthStencilView *savedDepthView_ = nullptr;
};

const Rgba kMarker = {0, 0, 255, 255};

// The log with its line ends as the library writes them ("\n"; the file holds "\r\n").
std::string LogText() {
  std::string text = testlog::ReadLog();
  std::erase(text, '\r');
  return text;
}

TEST_F(D3D11Shaders, EveryBaseSlotHoldsByteCode) {
  for (int slot = 0; slot < D3D11_BASE_SLOTS; ++slot) {
    const SHADER_CODE_SLOT &code = g_GraphicsD3D11.BaseSlots[slot];
    ASSERT_NE(code.Code, nullptr) << slot;
    ASSERT_GT(code.Size, 32u) << slot;
    EXPECT_EQ(std::memcmp(code.Code, "DXBC", 4), 0) << slot;
  }
  // The channel mix's precompiled objects, every one of them.
  for (int slot = 0; slot < D3D11_RGBA_MIX_SLOTS; ++slot) {
    const SHADER_CODE_SLOT &code = g_GraphicsD3D11.RgbaMixSlots[slot];
    ASSERT_NE(code.Code, nullptr) << slot;
    EXPECT_EQ(std::memcmp(code.Code, "DXBC", 4), 0) << slot;
  }
  EXPECT_NE(g_GraphicsD3D11.FilterArchive, nullptr);
  for (ID3D11PixelShader *shader : g_GraphicsD3D11.TexturedPS) ASSERT_NE(shader, nullptr);
  for (ID3D11InputLayout *layout : g_GraphicsD3D11.BaseInputLayout) ASSERT_NE(layout, nullptr);
}

// The model pack through the back end's entry of the dispatch table: decoded once (a second call keeps
// the image), and every filled slot a whole byte-code container (its declared size the slot's size).
TEST_F(D3D11Shaders, ModelPackLoadsOnceThroughTheBackEndsEntry) {
  ASSERT_NE(GraphicsD3D11Functions.ShaderPack_LoadModel, nullptr) << "the table has no entry";
  ASSERT_EQ(GraphicsD3D11Functions.ShaderPack_LoadModel(), 0);
  EXPECT_EQ(g_GraphicsD3D11.ModelPackLoaded, 1);
  const void *image = g_GraphicsD3D11.ModelPackImage;
  ASSERT_NE(image, nullptr);
  int filled = 0;
  for (int slot = 0; slot < D3D11_MODEL_SLOTS; ++slot) {
    const SHADER_CODE_SLOT &code = g_GraphicsD3D11.ModelSlots[slot];
    if (code.Code == nullptr) continue;
    ++filled;
    ASSERT_GT(code.Size, 32u) << slot;
    EXPECT_EQ(std::memcmp(code.Code, "DXBC", 4), 0) << slot;
    uint32_t declared = 0;
    std::memcpy(&declared, code.Code + 24, 4);
    EXPECT_EQ(declared, code.Size) << slot;
  }
  EXPECT_GT(filled, D3D11_MODEL_SLOTS / 2);
  ASSERT_EQ(GraphicsD3D11Functions.ShaderPack_LoadModel(), 0);
  EXPECT_EQ(g_GraphicsD3D11.ModelPackImage, image) << "decoded again";
}

TEST_F(D3D11Shaders, TwoDimensionalVerticesLandOnTheirPixels) {
  // A quad over pixels 2..5 in x and 1..3 in y covers exactly those pixel centres.
  const Rgba colour = {10, 200, 30, 255};
  ID3D11PixelShader *plain = g_GraphicsD3D11.UntexturedPS[0];
  EXPECT_TRUE(Near(Draw(0, plain, colour, 2, 1, 6, 4, 2, 1), colour, 0));
  EXPECT_TRUE(Near(Draw(0, plain, colour, 2, 1, 6, 4, 5, 3), colour, 0));
  EXPECT_TRUE(Near(Draw(0, plain, colour, 2, 1, 6, 4, 1, 1), kMarker, 0));
  EXPECT_TRUE(Near(Draw(0, plain, colour, 2, 1, 6, 4, 6, 3), kMarker, 0));
  EXPECT_TRUE(Near(Draw(0, plain, colour, 2, 1, 6, 4, 3, 4), kMarker, 0));
  EXPECT_TRUE(Near(Draw(0, plain, colour, 2, 1, 6, 4, 3, 0), kMarker, 0));
}

TEST_F(D3D11Shaders, UntexturedTypesCombineTheVertexColour) {
  const Rgba c = {40, 100, 220, 128};
  const double a = 128 / 255.0;
  auto expect = [&](int type) -> Rgba {
    double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    switch (type) {
      case 1: r = 1 + (r - 1) * a, g = 1 + (g - 1) * a, b = 1 + (b - 1) * a; break;
      case 2: r = 1 - r, g = 1 - g, b = 1 - b; break;
      case 3: r *= 4, g *= 4, b *= 4; break;
      case 4: r *= a, g *= a, b *= a; break;
      case 5: r = a - r * a, g = a - g * a, b = a - b * a; break;
      case 6: r *= 4 * a, g *= 4 * a, b *= 4 * a; break;
      default: break;
    }
    return Rgba{Clamp255(r), Clamp255(g), Clamp255(b), c.a};
  };
  for (int type = 0; type < 7; ++type) {
    const Rgba got = Draw(0, g_GraphicsD3D11.UntexturedPS[type * 2], c);
    const Rgba want = expect(type);
    EXPECT_TRUE(Near(got, want, 1)) << "type " << type << ": " << got.r << "," << got.g << "," << got.b << ","
                                    << got.a << " want " << want.r << "," << want.g << "," << want.b;
  }
}

TEST_F(D3D11Shaders, AlphaTestVariantsDiscardByTheCompareMode) {
  struct Case {
    int variant;  // AV
    int compare;
    int reference;
    int alpha;
    bool drawn;
  } cases[] = {
      {0, 5, 128, 100, false}, {0, 5, 128, 200, true},  {0, 5, 128, 128, false},  // greater than
      {1, 2, 128, 100, true},  {1, 2, 128, 200, false},                           // less
      {1, 3, 100, 100, true},  {1, 3, 100, 101, false},                           // equal
      {1, 7, 128, 128, true},  {1, 7, 128, 127, false},                           // greater or equal
      {1, 1, 0, 255, false},   {1, 8, 255, 0, true},                              // never, always
  };
  for (const Case &k : cases) {
    Graphics_D3D11_StateCache_SetAlphaTestCompare(k.compare);
    Graphics_D3D11_StateCache_SetAlphaTestRef(k.reference);
    const Rgba colour = {250, 10, 10, k.alpha};
    const Rgba got = Draw(0, g_GraphicsD3D11.UntexturedPS[k.variant], colour);
    EXPECT_TRUE(Near(got, k.drawn ? colour : kMarker, 1))
        << "AV " << k.variant << " compare " << k.compare << " ref " << k.reference << " alpha " << k.alpha;
  }
  // Alpha test off is reference -1 with greater-than: nothing is discarded, not even alpha 0.
  Graphics_D3D11_StateCache_SetAlphaTestCompare(5);
  Graphics_D3D11_StateCache_SetAlphaTestRef(-1);
  EXPECT_TRUE(Near(Draw(0, g_GraphicsD3D11.UntexturedPS[0], Rgba{9, 9, 9, 0}), Rgba{9, 9, 9, 0}, 1));
}

TEST_F(D3D11Shaders, TexturedVariantsUseTheTextureAsTheBitsSay) {
  const Rgba texel = {200, 100, 50, 64};
  SetTexel(texel);
  const Rgba vertex = {128, 255, 255, 255};
  const float switchB[3] = {1.0f, 0.0f, 0.0f};
  Graphics_D3D11_ConstBuffer_Write(D3D11_CB_PIXEL, D3D11_CB_PIXEL_SWITCH_B, switchB, sizeof switchB);
  auto index = [](int type, int g, int i, int av) { return ((type * 2 + g) * 2 + i) * 2 + av; };
  // Plain: texel times vertex colour.
  Rgba got = Draw(1, g_GraphicsD3D11.TexturedPS[index(0, 0, 0, 0)], vertex);
  EXPECT_TRUE(Near(got, Rgba{100, 100, 50, 64}, 1)) << got.r << "," << got.g << "," << got.b << "," << got.a;
  // I: the texture's alpha is not used.
  got = Draw(1, g_GraphicsD3D11.TexturedPS[index(0, 0, 1, 0)], vertex);
  EXPECT_TRUE(Near(got, Rgba{100, 100, 50, 255}, 1)) << got.a;
  // G: the red channel named by switch B takes 1, so red is the vertex's alone.
  got = Draw(1, g_GraphicsD3D11.TexturedPS[index(0, 1, 0, 0)], vertex);
  EXPECT_TRUE(Near(got, Rgba{128, 100, 50, 64}, 1)) << got.r << "," << got.g;
  // Type 2 (inverted) on the textured group.
  got = Draw(1, g_GraphicsD3D11.TexturedPS[index(2, 0, 0, 0)], vertex);
  EXPECT_TRUE(Near(got, Rgba{155, 155, 205, 64}, 1)) << got.r << "," << got.g << "," << got.b;
}

TEST_F(D3D11Shaders, LightCombinationsAreNumberedInOrder) {
  const uint16_t *three = g_GraphicsD3D11.LightCombination3;
  auto at3 = [&](int a, int b, int c) { return three[(a * 4 + b) * 4 + c]; };
  // t0 counts slowest: (0,0,0) (1,0,0) (1,1,0) (1,1,1) (2,0,0) ... (3,3,3).
  EXPECT_EQ(at3(0, 0, 0), 0);
  EXPECT_EQ(at3(1, 1, 1), 3);
  EXPECT_EQ(at3(2, 0, 0), 4);
  EXPECT_EQ(at3(3, 3, 1), 17);  // two directional lights and a point light
  EXPECT_EQ(at3(3, 3, 3), 19);
  EXPECT_EQ(at3(0, 1, 0), 0);   // not non-increasing: unbuilt
  const uint16_t *classes = g_GraphicsD3D11.LightClass3;
  EXPECT_EQ(classes[(2 * 3 + 2) * 3 + 1], 8);
  EXPECT_EQ(classes[(2 * 3 + 2) * 3 + 2], 9);
  const uint16_t *six = g_GraphicsD3D11.LightCombination6;
  auto index6 = [](const int t[6]) {
    int index = 0;
    for (int i = 0; i < 6; ++i) index = index * 4 + t[i];
    return index;
  };
  const int first[6] = {1, 0, 0, 0, 0, 0}, second[6] = {1, 1, 0, 0, 0, 0}, last[6] = {3, 3, 3, 3, 3, 3};
  EXPECT_EQ(six[index6(first)], 1);
  EXPECT_EQ(six[index6(second)], 2);
  EXPECT_EQ(six[index6(last)], 83);
  // 84 multisets of six from four types: every number once.
  int seen[84] = {};
  int built = 0;
  for (int i = 0; i < 4096; ++i) {
    if (six[i] != 0 || i == 0) {
      ++built;
      ASSERT_LT(six[i], 84);
      ++seen[six[i]];
    }
  }
  EXPECT_EQ(built, 84);
  for (int n = 0; n < 84; ++n) EXPECT_EQ(seen[n], 1) << n;
}

TEST_F(D3D11Shaders, ConstantBufferBookkeeping) {
  const int count = Graphics_D3D11_ConstBuffer_Count();
  const size_t logMark = LogText().size();
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_Create(100, 0), nullptr);
  EXPECT_NE(LogText().find("定数バッファのサイズは１６の倍数である必要があります\n", logMark), std::string::npos);
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_Count(), count);
  GRAPHICS_D3D11_CONSTBUFFER *buffer = Graphics_D3D11_ConstBuffer_Create(64, 0);
  ASSERT_NE(buffer, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(buffer->Data[i], 0);
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_BindPS(12, 3, &buffer), -1);
  ASSERT_EQ(Graphics_D3D11_ConstBuffer_BindPS(2, 1, &buffer), 0);
  EXPECT_EQ(g_GraphicsD3D11StateCache.PSConstantBuffers[2], buffer->Buffer);
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_Delete(buffer), 0);
  EXPECT_EQ(g_GraphicsD3D11StateCache.PSConstantBuffers[2], nullptr);
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_Count(), count);
  // The next bind to the forgotten slot reaches the device, whatever the cache held there.
  GRAPHICS_D3D11_CONSTBUFFER *next = Graphics_D3D11_ConstBuffer_Create(64, 0);
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(Graphics_D3D11_ConstBuffer_BindPS(2, 1, &next), 0);
  ID3D11Buffer *bound = nullptr;
  g_DirectXAPI.Context->PSGetConstantBuffers(2, 1, &bound);
  EXPECT_EQ(bound, next->Buffer);
  if (bound != nullptr) bound->Release();
  GRAPHICS_D3D11_CONSTBUFFER *engine = g_GraphicsD3D11.EngineBuffers[D3D11_CB_SHADOW_PARAMS];
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_BindPS(2, 1, &engine), 0);
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_Delete(next), 0);
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_Count(), count);
}

// The engine buffers are made in table order; when the fifth cannot be made, the four made before it
// are deleted and none of the seven is left.
TEST_F(D3D11Shaders, AFailedEngineBufferLeavesNoneOfTheSeven) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  std::vector<std::vector<uint8_t>> kept(D3D11_CB_COUNT);
  for (int i = 0; i < D3D11_CB_COUNT; ++i) {
    ASSERT_NE(s.EngineBuffers[i], nullptr);
    kept[i].assign(s.EngineBuffers[i]->Data, s.EngineBuffers[i]->Data + s.EngineBuffers[i]->Size);
  }
  const int count = Graphics_D3D11_ConstBuffer_Count();
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_DeleteEngine(), 0);
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_Count(), count - D3D11_CB_COUNT);
  const size_t logMark = LogText().size();
  RefuseBuffersAfter(g_DirectXAPI.Device, 4);
  const int failed = Graphics_D3D11_ConstBuffer_CreateEngine();
  RefuseBuffersAfter(g_DirectXAPI.Device, -1);
  EXPECT_EQ(failed, -1);
  for (int i = 0; i < D3D11_CB_COUNT; ++i) EXPECT_EQ(s.EngineBuffers[i], nullptr) << "engine buffer " << i;
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_Count(), count - D3D11_CB_COUNT);
  const std::string logged = LogText().substr(logMark);
  EXPECT_NE(logged.find("各種シェーダー用定数バッファの作成.... "), std::string::npos) << logged;
  // The refusal's line comes inside the opening line, whose "失敗" follows it.
  const size_t refused = logged.find("定数バッファ用の ID3D11Buffer の作成に失敗しました\n");
  EXPECT_NE(refused, std::string::npos) << logged;
  EXPECT_NE(logged.find("失敗\n", refused == std::string::npos ? 0 : refused + 1), std::string::npos) << logged;
  // The suite goes on with the buffers made again and their contents as they were.
  ASSERT_EQ(Graphics_D3D11_ConstBuffer_CreateEngine(), 0);
  EXPECT_EQ(Graphics_D3D11_ConstBuffer_Count(), count);
  for (int i = 0; i < D3D11_CB_COUNT; ++i) {
    std::memcpy(s.EngineBuffers[i]->Data, kept[i].data(), kept[i].size());
    s.EngineBuffers[i]->Dirty = 1;
  }
  EXPECT_EQ(Graphics_D3D11_StateCache_RefreshAll(), 0);
}

}  // namespace
