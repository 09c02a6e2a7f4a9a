// The Direct3D 9 model pack and the model shader choice: the pack's groups in their shader models
// and registers, and the shaders bound for the model renderer's four indices, whose slots are worked
// out here by hand from the index digits (x / n % m) of the renderer's keys.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "D3D9TestSupport.h"
#include "Sm3CodeUse.h"
#include "QnGraphics.h"
#include "Quenra.h"

using namespace frontendtest;
using sm3code::CodeUse;
using sm3code::Token;
using sm3code::Walk;

namespace {

class ModelShaderD3D9 : public d3d9test::ShaderFrontEnd {};

// Every slot of the table's groups holds code of the group's shader model (version token: 0xFFFE
// vertex, 0xFFFF pixel, then the model), the slots no index reaches (special pixel 0-2) are empty,
// and every code keeps to the registers the device takes. Skinned vertex code reads its bones only
// relative to the address register, within the three rows from c94; rigid code reads c94-c96 plainly.
TEST_F(ModelShaderD3D9, PackHoldsEachGroupInItsShaderModel) {
  ASSERT_EQ(Graphics_D3D9_ShaderPack_LoadModel(), 1);
  ASSERT_EQ(Graphics_D3D9_ShaderPack_LoadModel(), 1);
  const GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  struct Group {
    int first, count;
    uint32_t version;
  };
  const Group groups[] = {
      {0, 12, 0xFFFE0200},      {12, 1920, 0xFFFE0200},    {1932, 1920, 0xFFFE0300}, {3852, 3, 0xFFFE0200},
      {3855, 12, 0xFFFE0200},   {3867, 48, 0xFFFE0300},    {3918, 6, 0xFFFF0200},    {3924, 5, 0xFFFF0200},
      {3929, 800, 0xFFFF0200},  {4729, 800, 0xFFFF0300},   {5529, 4, 0xFFFF0200},    {5533, 3840, 0xFFFF0200},
      {9373, 3840, 0xFFFF0300}, {13213, 13, 0xFFFF0200},   {13226, 1, 0xFFFF0200},   {13227, 6720, 0xFFFF0300},
      {19947, 32256, 0xFFFF0300},
  };
  for (int slot = 3915; slot < 3918; ++slot) EXPECT_EQ(s.ModelCode[slot], nullptr) << "slot " << slot;
  int next = 0, skinned = 0;
  for (const Group &g : groups) {
    if (g.first == 3918) next = 3918;
    EXPECT_EQ(g.first, next);
    next = g.first + g.count;
    const bool model3 = (g.version & 0xFF00) == 0x0300, pixel = (g.version >> 16) == 0xFFFF;
    for (int slot = g.first; slot < next; ++slot) {
      const uint8_t *code = s.ModelCode[slot];
      ASSERT_NE(code, nullptr) << "slot " << slot;
      ASSERT_EQ(Token(code, 0), g.version) << "slot " << slot;
      const CodeUse use = Walk(code);
      ASSERT_TRUE(use.ended) << "slot " << slot;
      ASSERT_LT(use.maxTemp, 32) << "slot " << slot;
      ASSERT_LT(use.maxConst, pixel ? (model3 ? 224 : 32) : 256) << "slot " << slot;
      if (pixel) continue;
      if (use.blendIndices) {
        ++skinned;
        ASSERT_GT(use.relativeReads, 0) << "slot " << slot;
        ASSERT_GE(use.minRelative, 94) << "slot " << slot;
        ASSERT_LE(use.maxRelative, 96) << "slot " << slot;
        ASSERT_LT(use.maxConst, 94) << "slot " << slot;
      } else {
        ASSERT_EQ(use.relativeReads, 0) << "slot " << slot;
      }
    }
  }
  EXPECT_EQ(next, 52203);
  // Skin digits 1 and 2 of every vertex group: 8 + 2 x 1280 + 2 + 8 + 32.
  EXPECT_EQ(skinned, 8 + 2 * 1280 + 2 + 8 + 32);
}

// The shaders bound for the model renderer's keys. The lights are a directional light in slot 0 and
// a point light in slot 1: base keys vertex 2 x 11 = 22, pixel 2 x 5 = 10, model-3 vertex 0, model-3
// pixel 2 x 29 = 58. The device has shader model 3, so the general groups' model digit is 1.
TEST_F(ModelShaderD3D9, SetupModelBindsTheSlotsOfTheKeys) {
  GRAPHICS_D3D9_STATECACHE &c = g_GraphicsD3D9StateCache;
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  ASSERT_TRUE(s.VS30 && s.PS30);
  struct Case {
    const char *what;
    int a, b, c, d;
    int extraLights, perPixel;
    int vs, ps;  // slots expected bound, -1: left as it was
  };
  const Case cases[] = {
      // 12 + 2 (11 + 20 x 4 x 2 x 3 x 2) = 1954; 3929 + 2 (5 + 10 x 2 x 2 x 5 x 2 x 2) = 4739.
      {"rigid, two lights", 22, 0, 10, 58, 0, 0, 1954, 4739},
      // The pair: model-3 vertex 3867 + 0, model-3 pixel 13227 + 2 x 29.
      {"rigid, per pixel", 22, 0, 10, 58, 0, 1, 3867, 13285},
      {"rigid, more than three lights", 22, 0, 10, 58, 1, 0, 3867, 13285},
      // Four bones: + 320 and + 8 -> 1954 + 2 x 20 x 4 x 2 = 2274; 3867 + 8.
      {"four bones", 22 + 320, 8, 10, 58, 0, 0, 2274, 4739},
      {"four bones, per pixel", 22 + 320, 8, 10, 58, 0, 1, 3875, 13285},
      // Eight bones: + 640 and + 16.
      {"eight bones", 22 + 640, 16, 10, 58, 0, 0, 2594, 4739},
      // Normal map: + 160, + 20, + 4, + 168; the pair reads them (3867 + 4, 13227 + 2 (29 + 84)).
      {"normal map, per pixel", 22 + 160, 4, 30, 58 + 168, 0, 1, 3871, 13453},
      // Toon type 1: pixel + 1920 -> 5533 + 2 (5 + 10 x 192) = 9383; model-3 + 161280 ->
      // 19947 + 2 (29 + 84 x 2 x 2 x 2 x 2 x 3 x 2 x 0) = 20005.
      {"toon type 1", 22, 0, 10 + 1920, 58 + 161280, 0, 0, 1954, 9383},
      {"toon type 1, per pixel", 22, 0, 10 + 1920, 58 + 161280, 0, 1, 3867, 20005},
      // Material type 5: the vertex digits cleared (a simple vertex shader, slot 0), pixel special 5.
      {"special type 5", 0, 0, 5 * 230400, 0, 0, 1, 0, 3920},
      // Drawing into a shadow map: vertex family 1 (a = 3840), pixel family 1 plain (c = 76800).
      {"shadow-map drawing", 3840, 0, 76800, 0, 0, 0, 3852, 13225},
      {"shadow-map drawing, eight bones", 3840 + 640, 16, 76800, 0, 0, 0, 3854, 13225},
      // The outline pass: vertex (192 + f) 40 with linear fog f = 3, the other keys 0 -> family 2
      // slot 3855 + 3; pixel plain 3924.
      {"outline, linear fog", (192 + 3) * 40, 0, 0, 0, 0, 0, 3858, 3924},
      // Lighting off: the simple vertex shader by skin and fog, the plain pixel shader by layer.
      {"unlit, four bones, second layer alpha blend", 320, 8, 3840, 0, 0, 1, 4, 3925},
  };
  for (const Case &k : cases) {
    g_GraphicsD3D9ShaderVariant.extraLights = k.extraLights;
    s.PerPixelLighting = k.perPixel;
    ASSERT_EQ(Graphics_D3D9_Shader_SetupModel(k.a, k.b, k.c, k.d), 1) << k.what;
    ASSERT_NE(s.ModelShaders[k.vs], nullptr) << k.what;
    ASSERT_NE(s.ModelShaders[k.ps], nullptr) << k.what;
    EXPECT_EQ(static_cast<IUnknown *>(c.vertexShader), s.ModelShaders[k.vs]) << k.what;
    EXPECT_EQ(static_cast<IUnknown *>(c.pixelShader), s.ModelShaders[k.ps]) << k.what;
  }
  s.PerPixelLighting = 0;
  g_GraphicsD3D9ShaderVariant.extraLights = 0;

  // A negative pixel index binds the vertex shader only; a negative vertex index the pixel shader only.
  IUnknown *pixelBefore = c.pixelShader;
  ASSERT_EQ(Graphics_D3D9_Shader_SetupModel(22, 0, -1, 58), 1);
  EXPECT_EQ(static_cast<IUnknown *>(c.vertexShader), s.ModelShaders[1954]);
  EXPECT_EQ(static_cast<IUnknown *>(c.pixelShader), pixelBefore);
  IUnknown *vertexBefore = c.vertexShader;
  ASSERT_EQ(Graphics_D3D9_Shader_SetupModel(-1, 0, 10, 58), 1);
  EXPECT_EQ(static_cast<IUnknown *>(c.vertexShader), vertexBefore);
  EXPECT_EQ(static_cast<IUnknown *>(c.pixelShader), s.ModelShaders[4739]);

  // A point light before a spot light is no numbered three-light sequence (vertex digit 0: the
  // simple model-2 vertex shader) but is one of classes (1, 1, 0), number 2 (a model-3 general pixel
  // shader): the device cannot pair the two, and there is no model-3 pair for a simple vertex index.
  EXPECT_EQ(Graphics_D3D9_Shader_SetupModel(0, 0, 4, 0), 0);

  // Without programmable shaders nothing is bound and the renderer is told to fall back.
  ASSERT_EQ(Graphics_D3D9_Shader_SetupModel(-1, -1, 3840, -1), 1);
  vertexBefore = c.vertexShader;
  pixelBefore = c.pixelShader;
  g_GraphicsSystem.ShadersAvailable = 0;
  EXPECT_EQ(Graphics_D3D9_Shader_SetupModel(22, 0, 10, 58), 0);
  g_GraphicsSystem.ShadersAvailable = 1;
  EXPECT_EQ(static_cast<IUnknown *>(c.vertexShader), vertexBefore);
  EXPECT_EQ(static_cast<IUnknown *>(c.pixelShader), pixelBefore);
}

// A model vertex in the layout of the model declarations (no tangents, two coordinate sets): the
// position, the blend indices and weights of the skin class, then the case's normal, white diffuse
// and black specular colours, coordinates (0.5, 0.5).
struct SkinVertex {
  float x, y, z;
  uint8_t index[8];
  float weight[8];
};
std::vector<uint8_t> ModelVertices(const SkinVertex *in, int count, int skin, const float normal[3], size_t *stride) {
  std::vector<uint8_t> out;
  auto put = [&](const void *p, size_t n) { out.insert(out.end(), static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n); };
  const float uv[8] = {0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0};
  const uint32_t colours[2] = {0xFFFFFFFFu, 0};
  for (int v = 0; v < count; ++v) {
    put(&in[v].x, 12);
    if (skin >= 1) put(in[v].index, 4);
    if (skin == 2) put(in[v].index + 4, 4);
    if (skin >= 1) put(in[v].weight, 16);
    if (skin == 2) put(in[v].weight + 4, 16);
    put(normal, 12);
    put(colours, 8);
    put(uv, 32);
  }
  *stride = out.size() / size_t(count);
  return out;
}

IDirect3DTexture9 *OneTexel(uint32_t argb) {
  IDirect3DTexture9 *texture = nullptr;
  if (g_DirectX9API.Device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr) != D3D_OK) return nullptr;
  D3DLOCKED_RECT locked;
  if (texture->LockRect(0, &locked, nullptr, 0) == D3D_OK) {
    *static_cast<uint32_t *>(locked.pBits) = argb;
    texture->UnlockRect(0);
  }
  return texture;
}

// A sample of the pack's shaders drawn on the device: a quad given in clip space (view and projection
// identity) through the model shaders of the keys, with the registers and textures written here and
// the colour worked out by hand from the terms. Rigid vertices take the world rows, skinned ones the
// bones their indices name (four- and eight-bone code, the second set of indices included, the last
// bone at c253-c255). Lit cases have one directional light shining along +z onto the normal (0, 0, -1)
// and a scene ambient of 0.1; material diffuse (0.8, 0.4, 0.2), texture (0.5, 1, 1), added colour red 0.1.
TEST_F(ModelShaderD3D9, SampleOfShadersDrawsTheirTerms) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  IDirect3DDevice9 *device = g_DirectX9API.Device;
  ASSERT_NE(device, nullptr);
  // Samplers: 0 diffuse, 3 and 4 toon gradations (grey 0.5), 5 sphere map, 7 second layer.
  struct Bound {
    DWORD sampler;
    uint32_t argb;
  };
  const Bound bound[] = {{0, 0xFF80FFFFu}, {3, 0xFF808080u}, {4, 0xFF808080u}, {5, 0xFF1A334Du}, {7, 0xFF333333u}};
  std::vector<IDirect3DTexture9 *> textures;
  for (const Bound &t : bound) {
    textures.push_back(OneTexel(t.argb));
    ASSERT_NE(textures.back(), nullptr);
  }

  struct Case {
    const char *what;
    int a, b, c, d, skin, perPixel;
    float dx, dy;           // the world offset (clip units) of rigid quads; skinned quads go by their bones
    float fromVertex;       // colour source register x: diffuse from the vertex (white)
    float alpha;            // material alpha
    float premultiplied;    // pixel c22.x
    float fog;              // linear fog factor (c10.x; 1 none)
    float normalX;          // the normal (normalX, 0, -(1 - normalX))
    float outline;          // outline width, c42
    float atX, atY;         // where the quad's middle lands
    float r, g, b2;         // expected colour, 0-1
  };
  // Lit terms: ambient 0.1 + 0.5 x diffuse (0.8, 0.4, 0.2) = (0.5, 0.3, 0.2); times the texture
  // (0.25, 0.3, 0.2), plus red 0.1.
  const Case cases[] = {
      {"rigid, unlit", 0, -1, 0, -1, 0, 0, -0.2f, 0, 0, 1, 0, 1, 0, 0, -0.2f, 0, 0.5f, 0.4f, 0.2f},
      {"unlit, diffuse from the vertex", 0, -1, 0, -1, 0, 0, -0.2f, 0, 1, 1, 0, 1, 0, 0, -0.2f, 0, 0.6f, 1, 1},
      {"four bones, halfway between bones 1 and 3", 320, -1, 0, -1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0.4f, 0, 0.5f, 0.4f, 0.2f},
      {"eight bones, bone 53 of the second set", 640, -1, 0, -1, 2, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0.4f, 0.5f, 0.4f, 0.2f},
      // Second layer by addition (blend type 1): texture + 0.2 -> (0.7, 1.2, 1.2) x diffuse, + red 0.1.
      {"second layer added", 0, -1, 2 * 3840, -1, 0, 0, -0.2f, 0, 0, 1, 0, 1, 0, 0, -0.2f, 0, 0.66f, 0.48f, 0.24f},
      // Premultiplied output: (0.4, 0.4, 0.2) x alpha 0.5, + red 0.1.
      {"premultiplied, alpha 0.5", 0, -1, 0, -1, 0, 0, -0.2f, 0, 0, 0.5f, 1, 1, 0, 0, -0.2f, 0, 0.3f, 0.2f, 0.1f},
      // The outline shell: pushed 0.3 along the normal (1, 0, 0), the material's colour whatever the
      // vertex colour source says.
      {"outline", 192 * 40, -1, 0, -1, 0, 0, -0.2f, 0, 1, 1, 0, 1, 1, 0.3f, 0.1f, 0, 0.5f, 0.4f, 0.2f},
      // Drawing into a shadow map writes the depth (0.5) in every channel.
      {"shadow-map drawing", 3840, -1, 76800, -1, 0, 0, -0.2f, 0, 0, 1, 0, 1, 0, 0, -0.2f, 0, 0.5f, 0.5f, 0.5f},
      // One directional light: three-light number 10, classes number 4, six-light number 28.
      {"rigid, lit per vertex", 20, 0, 8, 56, 0, 0, -0.2f, 0, 0, 1, 0, 1, 0, 0, -0.2f, 0, 0.35f, 0.3f, 0.2f},
      {"rigid, lit per pixel", 20, 0, 8, 56, 0, 1, -0.2f, 0, 0, 1, 0, 1, 0, 0, -0.2f, 0, 0.35f, 0.3f, 0.2f},
      {"four bones, lit per pixel", 20 + 320, 8, 8, 56, 1, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0.4f, 0, 0.35f, 0.3f, 0.2f},
      // Linear fog (digit 3) blended by the model-3 pixel shader: a quarter of the colour, three
      // quarters of the fog colour (0, 0, 1), then the added red.
      {"lit per pixel, linear fog", 20 + 40 * 3, 3, 8, 56, 0, 1, -0.2f, 0, 0, 1, 0, 0.25f, 0, 0, -0.2f, 0, 0.1625f, 0.075f, 0.8f},
      // Toon type 1 per vertex (pixel + 1920): the diffuse gradation in place of the lighting, by the
      // brightness 0.5: 0.5 x (0.5, 0.3, 0.2) x texture, + red 0.1.
      {"toon type 1 per vertex", 20, 0, 8 + 1920, 56 + 161280, 0, 0, -0.2f, 0, 0, 1, 0, 1, 0, 0, -0.2f, 0, 0.225f, 0.15f, 0.1f},
      // Toon type 2 per pixel with an added sphere map (pixel + 2880 + 640, model 3 + 169344 + 5376):
      // gradation 0.5 -> (0.25, 0.15, 0.1); texture + sphere (0.1, 0.2, 0.3) = (0.6, 1.2, 1.3).
      {"toon type 2 per pixel, sphere map added", 20, 0, 8 + 2880 + 640, 56 + 169344 + 5376, 0, 1, -0.2f, 0, 0, 1, 0, 1, 0, 0, -0.2f, 0, 0.25f, 0.18f, 0.13f},
  };
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float pixelBase[4] = {0, 0.5f, 1, 2};
  const float ambient[4] = {0.1f, 0.1f, 0.1f, 0};
  const float uvTransform[8] = {1, 0, 0, 0, 0, 1, 0, 0};
  const float fogColour[4] = {0, 0, 1, 1};
  // The light block: view position, view direction, diffuse, specular, ambient, (range^2, falloff,
  // attenuation 0, 1), (attenuation 2, cos phi / 2, spot scale, type 3 directional).
  const float light[28] = {0, 0, 0, 1, 0, 0, 1, 0, 0.5f, 0.5f, 0.5f, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                           1e6f, 1, 1, 0, 0, 0, 1, 3};
  // Every bone far away but those named: 1 at +0.2 x, 3 at +0.6 x (half of each), 53 at +0.4 y.
  std::vector<float> bones(54 * 12);
  for (int b = 0; b < 54; ++b) {
    const float tx = b == 1 ? 0.2f : b == 3 ? 0.6f : b == 53 ? 0 : 50, ty = b == 53 ? 0.4f : 0;
    const float rows[12] = {1, 0, 0, tx, 0, 1, 0, ty, 0, 0, 1, 0};
    std::memcpy(&bones[size_t(b) * 12], rows, sizeof(rows));
  }

  for (const Case &k : cases) {
    Clear(0, 0, 0, 255);
    FlushPendingDraws();
    Graphics_D3D9_OpenScene();
    Graphics_D3D9_PrepareDrawForUserShader(0, -1, 0, 0);
    Graphics_D3D9_StateCache_SetZEnable(0);
    Graphics_D3D9_StateCache_SetCullMode(0);
    Graphics_D3D9_StateCache_SetFogEnable(0);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    s.PerPixelLighting = k.perPixel;
    ASSERT_EQ(Graphics_D3D9_Shader_SetupModel(k.a, k.b, k.c, k.d), 1) << k.what;
    ASSERT_EQ(Graphics_D3D9_StateCache_SetModelVertexDecl(0, k.skin, 2), 0) << k.what;
    for (size_t t = 0; t < textures.size(); ++t) {
      device->SetTexture(bound[t].sampler, textures[t]);
      device->SetSamplerState(bound[t].sampler, D3DSAMP_MINFILTER, D3DTEXF_POINT);
      device->SetSamplerState(bound[t].sampler, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    }

    const float material[12] = {0.8f, 0.4f, 0.2f, k.alpha, 0, 0, 0, 0, 0, 0, 0, 0};
    const float colourSource[4] = {k.fromVertex, 0, 0, 0};
    const float fog[4] = {k.fog, 0, 0, 0};
    const float outline[4] = {k.outline, k.outline, k.outline, k.outline};
    const float added[4] = {k.premultiplied, 0.1f, 0, 0};
    device->SetVertexShaderConstantF(1, ambient, 1);
    device->SetVertexShaderConstantF(2, identity, 4);
    device->SetVertexShaderConstantF(6, identity, 4);
    device->SetVertexShaderConstantF(10, fog, 1);
    device->SetVertexShaderConstantF(11, material, 3);
    device->SetVertexShaderConstantF(14, light, 7);
    device->SetVertexShaderConstantF(42, outline, 1);
    device->SetVertexShaderConstantF(43, colourSource, 1);
    device->SetVertexShaderConstantF(88, uvTransform, 2);
    device->SetPixelShaderConstantF(0, pixelBase, 1);
    device->SetPixelShaderConstantF(1, ambient, 1);
    device->SetPixelShaderConstantF(2, material, 3);
    device->SetPixelShaderConstantF(8, fogColour, 1);
    device->SetPixelShaderConstantF(22, added, 1);
    device->SetPixelShaderConstantF(32, light, 7);
    if (k.skin == 0) {
      const float world[12] = {1, 0, 0, k.dx, 0, 1, 0, k.dy, 0, 0, 1, 0};
      device->SetVertexShaderConstantF(94, world, 3);
    } else {
      device->SetVertexShaderConstantF(94, bones.data(), 54 * 3);
    }

    SkinVertex quad[4] = {{-0.5f, -0.5f, 0.5f, {}, {}}, {0.5f, -0.5f, 0.5f, {}, {}},
                          {-0.5f, 0.5f, 0.5f, {}, {}},  {0.5f, 0.5f, 0.5f, {}, {}}};
    for (SkinVertex &v : quad) {
      // Indices as the buffers store them: the bone's first register, three times the bone.
      if (k.skin == 1) {
        v.index[0] = 3 * 1, v.index[1] = 3 * 3, v.weight[0] = v.weight[1] = 0.5f;
      } else if (k.skin == 2) {
        v.index[4] = 3 * 53, v.weight[4] = 1;
      }
    }
    const float normal[3] = {k.normalX, 0, k.normalX - 1};
    size_t stride = 0;
    const std::vector<uint8_t> bytes = ModelVertices(quad, 4, k.skin, normal, &stride);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, bytes.data(), UINT(stride)), D3D_OK) << k.what;

    const std::vector<Rgba> screen = Screen();
    ASSERT_EQ(screen.size(), size_t(kScreenWidth * kScreenHeight)) << k.what;
    // Clip x in [-1, 1] is the screen's width, clip y up.
    auto at = [&](float cx, float cy) {
      const int x = int((cx + 1) * 0.5f * kScreenWidth), y = int((1 - cy) * 0.5f * kScreenHeight);
      return screen[size_t(y) * kScreenWidth + size_t(x)];
    };
    const Rgba inside = at(k.atX, k.atY), outside = at(k.atX - 0.7f, k.atY);
    const Rgba beyond = at(std::min(k.atX + 0.7f, 0.95f), k.atY);
    auto within = [](int got, float want) { return std::abs(got - int(want * 255 + 0.5f)) <= 3; };
    EXPECT_TRUE(within(inside.r, k.r) && within(inside.g, k.g) && within(inside.b, k.b2))
        << k.what << ": " << Describe(inside);
    EXPECT_TRUE(outside.r == 0 && outside.g == 0 && outside.b == 0) << k.what << ": " << Describe(outside);
    if (k.atX + 0.7f < 0.95f) {
      EXPECT_TRUE(beyond.r == 0 && beyond.g == 0 && beyond.b == 0) << k.what << ": " << Describe(beyond);
    }
  }
  s.PerPixelLighting = 0;
  for (const Bound &t : bound) device->SetTexture(t.sampler, nullptr);
  for (IDirect3DTexture9 *texture : textures) texture->Release();
}

}  // namespace
