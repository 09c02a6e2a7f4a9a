// Pictures of nodes with a material, one body for every back end: a material file is loaded by the
// back end's material loader, which compiles it with the build's compiler and makes the back end's
// shader objects; a sprite node pointing at it is drawn by the sprite renderer through the back end's
// renderer, and the pixels are compared with the code's result worked out here:
//   - unlit code (the vertex colour times the node's "tint" uniform, plus the renderer's time); a node
//     whose uniform list does not match the material draws with the plain program (the vertex colour);
//   - lit code shaded by the renderer's light (direction, colour, ambient) on a tilted sprite, whose
//     normal is its plane's;
//   - refracting code: the background texture the renderer is given, sampled at the pixel moved by the
//     normal turned into the camera and scaled by the refraction less one, under the material's own
//     colour blended at its opacity;
//   - the colour-space functions in three and four components, against their formulas;
//   - model nodes: the material's model programs draw each particle's mesh where its matrix puts it,
//     in the colour its code gives from the particle's colour and custom data, as many particles to a
//     draw as the back end batches.
// The material loader compiles with its default compiler, the library's own.
//
// A back end instantiates the suite with its EffectPictures target type, which also provides
//   CountedPtr<Pyrelith::MaterialLoader> MakeMaterialLoader(CountedPtr<Pyrelith::HlslCompiler>);
// (given a null compiler, which leaves the loader its default).
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include "EffectPictureBodies.h"
#include "EffectTestSupport.h"
#include "MaterialFileWriter.h"
#include "PyMaterialFile.h"

namespace fxpicture {

// A square of side `side` centred at `centre` in the plane whose normal is `normal` (unit): its x axis
// is level (no y part), its y axis the normal crossed with it.
struct TiltedSquare {
  Vec3f centre;
  float side;
  Float3 normal;
  Vec3f Axis(int k) const {
    const Float3 &n = normal;
    const float l = std::sqrt(n.z * n.z + n.x * n.x);
    const Vec3f x(n.z / l, 0, -n.x / l);
    return k == 0 ? x : Vec3f(n.y * x.z - n.z * x.y, n.z * x.x - n.x * x.z, n.x * x.y - n.y * x.x);
  }
  Affine3f Matrix() const {
    const Vec3f x = Axis(0), y = Axis(1);
    Affine3f m = Affine3f::Identity;
    m.X = Vec3f(x.x * side, y.x * side, normal.x, centre.x);
    m.Y = Vec3f(x.y * side, y.y * side, normal.y, centre.y);
    m.Z = Vec3f(x.z * side, y.z * side, normal.z, centre.z);
    return m;
  }
  // The corners in pixels through a camera (rows: points are row vectors) and the identity projection.
  std::vector<Point> Corners(const Float4x4 &camera) const {
    std::vector<Point> out;
    const Vec3f x = Axis(0), y = Axis(1);
    for (const Float2 c : {Float2(-0.5f, 0.5f), Float2(0.5f, 0.5f), Float2(0.5f, -0.5f), Float2(-0.5f, -0.5f)}) {
      const float p[3] = {centre.x + side * (c.x * x.x + c.y * y.x), centre.y + side * (c.x * x.y + c.y * y.y),
                          centre.z + side * (c.x * x.z + c.y * y.z)};
      float clip[2];
      for (int k = 0; k < 2; ++k) clip[k] = p[0] * camera.m[0][k] + p[1] * camera.m[1][k] + p[2] * camera.m[2][k] + camera.m[3][k];
      out.push_back({(clip[0] + 1) * 0.5f * kPictureSize + PixelShift(), (1 - clip[1]) * 0.5f * kPictureSize + PixelShift()});
    }
    return out;
  }
};

// Every judged pixel within 4 of 255 of inside(x, y, rgb) when the polygon covers it, else of the
// cleared background (pixels within half a pixel of an edge are not judged). Returns the covered count.
inline int ExpectPolygon(const std::vector<uint8_t> &pixels, const std::vector<Point> &polygon,
                         const std::function<void(int, int, float[3])> &inside, const std::string &what) {
  EXPECT_EQ(pixels.size(), size_t(kPictureSize * kPictureSize * 4)) << what;
  if (pixels.size() != size_t(kPictureSize * kPictureSize * 4)) return 0;
  int covered = 0, wrong = 0;
  std::string first;
  for (int y = 0; y < kPictureSize; ++y) {
    for (int x = 0; x < kPictureSize; ++x) {
      const int k = ConvexCoverage(polygon, x + 0.5f, y + 0.5f);
      if (k < 0) continue;
      float expected[3] = {kBackground[0], kBackground[1], kBackground[2]};
      if (k == 1) inside(x, y, expected), ++covered;
      const uint8_t *p = &pixels[size_t(y * kPictureSize + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const int e = int(std::lround(Clamp01(expected[c]) * 255));
        if (std::abs(int(p[c]) - e) > 4 && wrong++ == 0) {
          first = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " + std::to_string(c) + ": " +
                  std::to_string(p[c]) + " expected " + std::to_string(e);
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << what << ": " << first;
  return covered;
}

template <class TARGET> class EffectMaterialPictures : public EffectPictures<TARGET> {
 protected:
  using R = typename TARGET::RendererType;

  // A material of one uniform loaded by the back end's loader, in an effect, and a fixed sprite node
  // drawing it with the uniform's value.
  struct MaterialNode {
    CountedPtr<MaterialLoader> loader;
    CountedPtr<Material> material;
    CountedPtr<LoadedEffect> effect;
    MaterialRenderData data;
    BasicRenderParams common;
    SpriteNodeParams node;
    ~MaterialNode() {
      effect.Reset();
      if (material) loader->Unload(material);
    }
  };

  std::unique_ptr<MaterialNode> LoadNode(int32_t lighting, int32_t refraction, const char *uniform, const std::string &code,
                                         int32_t blend, int32_t customData1 = 0) {
    std::unique_ptr<MaterialNode> m(new MaterialNode());
    m->loader = this->target.MakeMaterialLoader(nullptr);
    if (!m->loader) return nullptr;
    fxmaterial::FileParams params;
    params.lighting = lighting;
    params.refraction = refraction;
    params.custom1 = customData1;
    params.uniforms = {{uniform, 0}};
    fxmaterial::Bytes file = fxmaterial::Header(1710);
    fxmaterial::Chunk(file, "PRM_", fxmaterial::ParamsChunk(1710, params));
    fxmaterial::Chunk(file, "GENE", fxmaterial::CodeChunk(code));
    m->material = m->loader->LoadFromData(file.b.data(), int32_t(file.b.size()), 0);
    if (!m->material) return nullptr;
    m->effect = CountedPtr<LoadedEffect>(new LoadedEffect(Setting::Create()));
    m->effect->materials.push_back(m->material);
    m->data.materialIndex = 0;
    m->data.uniforms.push_back({0, 0, 0, 0});
    m->common.materialKind = 128;
    m->common.material = &m->data;
    m->common.alphaBlend = blend;
    m->node.effect = m->effect.Get();
    m->node.renderCommon = &m->common;
    m->node.billboardType = 2;
    m->node.isRightHand = true;
    return m;
  }

  // One sprite of the node fixed to the matrix, all corners of one colour, on the cleared target.
  std::vector<uint8_t> DrawSprite(MaterialNode &m, const Affine3f &matrix, const Rgba8 &colour, int32_t drawCalls) {
    SpriteInstanceParams sprite;
    sprite.globalMatrix = matrix;
    const Float2 corners[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
    for (int k = 0; k < 4; ++k) sprite.cornerPositions[k] = corners[k], sprite.cornerColors[k] = colour;
    R *renderer = this->target.Renderer();
    this->target.Clear(kBackground);
    renderer->ResetDrawCallCount();
    renderer->BeginDrawPass();
    {
      using Sprites = SpriteRendererBase<R, Pyrelith::SpriteRenderer, TARGET::COLOR_SWAP>;
      CountedPtr<Sprites> sprites(new Sprites(renderer, this->NoTexture));
      sprites->BeginDraw(&m.node, 1, nullptr);
      sprites->DrawInstance(&m.node, &sprite, nullptr);
      sprites->EndDraw(&m.node, nullptr);
    }
    renderer->EndDrawPass();
    EXPECT_EQ(renderer->GetDrawCallCount(), drawCalls);
    return this->target.Pixels();
  }
};

TYPED_TEST_SUITE_P(EffectMaterialPictures);

TYPED_TEST_P(EffectMaterialPictures, MaterialSpritesDrawTheirCode) {
  ASSERT_TRUE(this->Start()) << "no renderer";
  auto m = this->LoadNode(MATERIAL_LIGHTING_UNLIT, 0, "tint",
                          "float3 worldPositionOffset = float3(0,0,0);\n"
                          "$F3$ emissive = vcolor.xyz * tint.xyz + $TIME$;\n"
                          "float opacity = 1.0;\n"
                          "float opacityMask = 1.0;\n",
                          ALPHA_OPACITY);
  ASSERT_TRUE(m);
  m->data.uniforms[0] = {0.5f, 1.0f, 0.25f, 1.0f};
  const PlacedSquare placed{0.1f, -0.1f, 0.5f, 0.9f, 0.3f, {200, 100, 40, 255}};
  this->target.Renderer()->SetTime(0.125f);
  auto lit = [](uint8_t colour, float tint) { return std::min(1.0f, colour / 255.0f * tint + 0.125f); };
  Cell cell = placed.Square();
  const float coded[4] = {lit(200, 0.5f), lit(100, 1.0f), lit(40, 0.25f), 1};
  std::copy(coded, coded + 4, cell.colourA);
  std::copy(coded, coded + 4, cell.colourB);
  EXPECT_GT(ExpectCells(this->DrawSprite(*m, placed.Matrix(), placed.colour, 1), {cell}, "material"), 200);
  // Two uniforms on the node for a material of one: the plain program draws the vertex colour.
  m->data.uniforms.push_back({1, 1, 1, 1});
  EXPECT_GT(ExpectCells(this->DrawSprite(*m, placed.Matrix(), placed.colour, 1), {placed.Square()}, "fallback"), 200);
}

// A lit material on a sprite whose normal leans right, up and toward the viewer: base colour times the
// light's colour by the clamped cosine between the normal and the direction to the light, plus the
// base colour times the ambient colour, both scaled by the occlusion, plus the emissive colour. Lights
// mirrored in x, in y and from behind tell a flipped or swapped component of the direction; the three
// colours of different channels tell the light registers apart.
TYPED_TEST_P(EffectMaterialPictures, LitMaterialSpritesShadeWithTheRenderersLight) {
  ASSERT_TRUE(this->Start()) << "no renderer";
  auto m = this->LoadNode(MATERIAL_LIGHTING_LIT, 0, "tint",
                          "float3 worldPositionOffset = float3(0,0,0);\n"
                          "float3 baseColor = vcolor.xyz * tint.xyz;\n"
                          "float3 emissive = float3(0.0, 0.0, 0.125);\n"
                          "float metallic = 0.0;\n"
                          "float roughness = 0.5;\n"
                          "float ambientOcclusion = 0.75;\n"
                          "float opacity = 1.0;\n"
                          "float opacityMask = 1.0;\n",
                          ALPHA_OPACITY);
  ASSERT_TRUE(m);
  const float tint[4] = {0.9f, 0.8f, 1.0f, 1.0f};
  m->data.uniforms[0] = {tint[0], tint[1], tint[2], tint[3]};
  const TiltedSquare square{Vec3f(0.1f, -0.1f, 0.5f), 0.9f, Float3(0.48f, 0.36f, 0.8f)};
  const Rgba8 colour{240, 200, 160, 255}, light{255, 160, 96, 255}, ambient{40, 60, 80, 255};
  Float4x4 camera;
  camera.m[3][0] = -kCameraX, camera.m[3][1] = -kCameraY;
  struct Case {
    const char *what;
    Float3 direction;  // given unnormalised: the renderer normalises it
  } cases[] = {
      {"light along the normal", Float3(0.96f, 0.72f, 1.6f)},
      {"light mirrored in x", Float3(-0.48f, 0.36f, 0.8f)},
      {"light mirrored in y", Float3(0.48f, -0.36f, 0.8f)},
      {"light from behind", Float3(0, 0, -3)},
  };
  typename TypeParam::RendererType *renderer = this->target.Renderer();
  renderer->SetLightColor(light);
  renderer->SetAmbientColor(ambient);
  for (const Case &c : cases) {
    renderer->SetLightDirection(c.direction);
    const Float3 &l = c.direction, &n = square.normal;
    const float cosine = std::max(0.0f, (l.x * n.x + l.y * n.y + l.z * n.z) / std::sqrt(l.x * l.x + l.y * l.y + l.z * l.z));
    float shaded[3];
    const uint8_t base[3] = {colour.r, colour.g, colour.b}, lc[3] = {light.r, light.g, light.b},
                  ac[3] = {ambient.r, ambient.g, ambient.b};
    for (int k = 0; k < 3; ++k) {
      const float b = base[k] / 255.0f * tint[k];
      shaded[k] = b * (lc[k] / 255.0f * cosine + ac[k] / 255.0f) * 0.75f + (k == 2 ? 0.125f : 0.0f);
    }
    const std::vector<uint8_t> pixels = this->DrawSprite(*m, square.Matrix(), colour, 1);
    EXPECT_GT(ExpectPolygon(pixels, square.Corners(camera), [&](int, int, float rgb[3]) { std::copy(shaded, shaded + 3, rgb); },
                            c.what),
              200);
  }
}

// A refracting material, drawn twice: its refraction program copies the background texture (a ramp
// in x and y) sampled at the pixel's screen position moved by the normal turned into the camera (y
// flipped for the texture) times the refraction less one; its own program then blends its colour over
// that at its opacity. The camera is turned a quarter about z, so a camera matrix read transposed moves
// the samples the wrong way; the refraction comes from the node's uniform, which follows the camera
// matrix in the refraction program's block. Refraction 1 copies the background where it lies.
TYPED_TEST_P(EffectMaterialPictures, RefractingMaterialSpritesSampleTheBackgroundMovedByTheirNormal) {
  ASSERT_TRUE(this->Start()) << "no renderer";
  auto m = this->LoadNode(MATERIAL_LIGHTING_UNLIT, 1, "bend",
                          "float3 worldPositionOffset = float3(0,0,0);\n"
                          "$F3$ emissive = float3(0.75, 0.25, 0.5);\n"
                          "float refraction = 1.0 + bend.x;\n"
                          "float opacity = 0.5;\n"
                          "float opacityMask = 1.0;\n",
                          ALPHA_BLEND);
  ASSERT_TRUE(m);
  typename TypeParam::RendererType *renderer = this->target.Renderer();
  constexpr int kRamp = 64;
  std::vector<uint8_t> ramp(size_t(kRamp * kRamp * 4));
  for (int y = 0; y < kRamp; ++y)
    for (int x = 0; x < kRamp; ++x) {
      uint8_t *t = &ramp[size_t(y * kRamp + x) * 4];
      t[0] = uint8_t(4 * x), t[1] = uint8_t(4 * y), t[2] = 64, t[3] = 255;
    }
  Backend::TextureParameter parameter;
  parameter.size[0] = parameter.size[1] = kRamp;
  CountedPtr<Backend::Texture> background = renderer->GetBackendDevice()->MakeTexture(parameter, ramp.data(), ramp.size());
  ASSERT_TRUE(background);
  renderer->SetBackgroundTexture(background);
  // Points are row vectors: x' = -y, y' = x, then moved.
  Float4x4 camera;
  camera.m[0][0] = 0, camera.m[0][1] = 1, camera.m[1][0] = -1, camera.m[1][1] = 0;
  camera.m[3][0] = 0.0625f, camera.m[3][1] = -0.125f;
  renderer->SetCameraMatrix(camera);
  const TiltedSquare square{Vec3f(0.1f, 0.15f, 0.5f), 0.9f, Float3(0.48f, 0.36f, 0.8f)};
  const Float3 &n = square.normal;
  // The normal in the camera's frame, its y flipped: texture rows run down the screen.
  const float turned[2] = {n.x * camera.m[0][0] + n.y * camera.m[1][0], -(n.x * camera.m[0][1] + n.y * camera.m[1][1])};
  const float emissive[3] = {0.75f, 0.25f, 0.5f};
  for (const float bend : {0.0f, 0.25f, -0.2f}) {
    m->data.uniforms[0] = {bend, 0, 0, 0};
    const std::vector<uint8_t> pixels = this->DrawSprite(*m, square.Matrix(), Rgba8{255, 255, 255, 255}, 2);
    // Linear filtering of the ramp: texel centres at (i + 0.5) / size, clamped at the edges.
    auto rampAt = [&](float uv) { return 4.0f * std::clamp(uv * kRamp - 0.5f, 0.0f, float(kRamp - 1)) / 255.0f; };
    auto refracted = [&](int x, int y, float rgb[3]) {
      const float u = (x + 0.5f - PixelShift()) / kPictureSize + turned[0] * bend;
      const float v = (y + 0.5f - PixelShift()) / kPictureSize + turned[1] * bend;
      const float bg[3] = {rampAt(u), rampAt(v), 64 / 255.0f};
      for (int k = 0; k < 3; ++k) rgb[k] = 0.5f * emissive[k] + 0.5f * bg[k];
    };
    EXPECT_GT(ExpectPolygon(pixels, square.Corners(camera), refracted, "refraction " + std::to_string(bend)), 200);
  }
  renderer->SetBackgroundTexture(nullptr);
}

// The colour-space functions of the material library, each in its three- and four-component form, on
// the vertex colour (the node's uniform picks one term at a time): sRGB to linear as
// min(c, c (c (0.305306011 c + 0.682171111) + 0.012522878)), linear to sRGB as
// max(1.055 c^0.416666667 - 0.055, 0).
TYPED_TEST_P(EffectMaterialPictures, ColourSpaceFunctionsOfThreeAndFourComponents) {
  ASSERT_TRUE(this->Start()) << "no renderer";
  auto m = this->LoadNode(MATERIAL_LIGHTING_UNLIT, 0, "pick",
                          "float3 worldPositionOffset = float3(0,0,0);\n"
                          "float3 a = SRGBToLinear(vcolor.xyz);\n"
                          "float4 b = SRGBToLinear(vcolor);\n"
                          "float3 c = LinearToSRGB(vcolor.xyz);\n"
                          "float4 d = LinearToSRGB(vcolor);\n"
                          "float3 emissive = a * pick.x + b.xyz * pick.y + c * pick.z + d.xyz * pick.w;\n"
                          "float opacity = 1.0;\n"
                          "float opacityMask = 1.0;\n",
                          ALPHA_OPACITY);
  ASSERT_TRUE(m);
  auto toLinear = [](float c) { return std::min(c, c * (c * (c * 0.305306011f + 0.682171111f) + 0.012522878f)); };
  auto toSrgb = [](float c) { return std::max(1.055f * std::pow(std::max(std::fabs(c), 1.192092896e-07f), 0.416666667f) - 0.055f, 0.0f); };
  const PlacedSquare placed{0.0f, 0.05f, 0.5f, 0.9f, 0.2f, {230, 128, 40, 255}};
  const struct {
    const char *what;
    float pick[4];
    bool linear;
  } cases[] = {{"sRGB to linear, three components", {1, 0, 0, 0}, true},
               {"sRGB to linear, four components", {0, 1, 0, 0}, true},
               {"linear to sRGB, three components", {0, 0, 1, 0}, false},
               {"linear to sRGB, four components", {0, 0, 0, 1}, false}};
  for (const auto &c : cases) {
    m->data.uniforms[0] = {c.pick[0], c.pick[1], c.pick[2], c.pick[3]};
    Cell cell = placed.Square();
    const uint8_t rgb[3] = {placed.colour.r, placed.colour.g, placed.colour.b};
    for (int k = 0; k < 3; ++k) cell.colourA[k] = cell.colourB[k] = c.linear ? toLinear(rgb[k] / 255.0f) : toSrgb(rgb[k] / 255.0f);
    EXPECT_GT(ExpectCells(this->DrawSprite(*m, placed.Matrix(), placed.colour, 1), {cell}, c.what), 200);
  }
}

// A material's model nodes: twelve particles of the square mesh, each placed, turned and coloured by
// its own values and carrying its own custom data, drawn by the material's model programs as many to
// a draw as the back end batches; each square shows its colour times the node's tint plus its custom
// data plus the renderer's time.
TYPED_TEST_P(EffectMaterialPictures, MaterialModelNodesDrawTheirCodeManyToADraw) {
  ASSERT_TRUE(this->Start()) << "no renderer";
  auto m = this->LoadNode(MATERIAL_LIGHTING_UNLIT, 0, "tint",
                          "float3 worldPositionOffset = float3(0,0,0);\n"
                          "$F3$ emissive = vcolor.xyz * tint.xyz + customData1.xyz + $TIME$;\n"
                          "float opacity = 1.0;\n"
                          "float opacityMask = customData1.w;\n",
                          ALPHA_OPACITY, 4);
  ASSERT_TRUE(m);
  m->data.uniforms[0] = {0.5f, 0.75f, 0.25f, 1.0f};
  CountedPtr<Pyrelith::Model> mesh = MakeSquareModel();
  PictureModel() = mesh.Get();
  CountedPtr<Pyrelith::ModelRenderer> models = this->target.MakeModelRenderer(this->NoTexture, LookupPictureModel);
  ASSERT_TRUE(models);
  ModelNodeParams node = PictureModelNode(&m->common);
  node.effect = m->effect.Get();
  node.culling = 2;
  // Four rows of three: colours and custom data differ from particle to particle.
  std::vector<PlacedSquare> placed;
  std::vector<std::array<float, 4>> custom;
  for (int i = 0; i < 12; ++i) {
    const float x = -0.6f + 0.6f * float(i % 3), y = 0.6f - 0.4f * float(i / 3);
    const Rgba8 colour{uint8_t(40 + 17 * i), uint8_t(220 - 15 * i), uint8_t(i % 2 ? 200 : 60), 255};
    placed.push_back({x, y, 0.5f, 0.26f, 0.1f * float(i % 4), colour});
    custom.push_back({0.02f * float(i), 0.2f - 0.015f * float(i), 0.05f * float(i % 5), 1.0f});
  }
  const float time = 0.0625f;
  typename TypeParam::RendererType *renderer = this->target.Renderer();
  renderer->SetTime(time);
  auto draw = [&] {
    this->target.Clear(kBackground);
    renderer->ResetDrawCallCount();
    renderer->BeginDrawPass();
    models->BeginDraw(&node, int32_t(placed.size()), nullptr);
    for (size_t i = 0; i < placed.size(); ++i) {
      ModelInstanceParams in;
      in.globalMatrix = placed[i].Matrix();
      in.color = placed[i].colour;
      std::copy(custom[i].begin(), custom[i].end(), in.customData1);
      models->DrawInstance(&node, &in, nullptr);
    }
    models->EndDraw(&node, nullptr);
    renderer->EndDrawPass();
    return this->target.Pixels();
  };
  const std::vector<uint8_t> pixels = draw();
  const int perDraw = TypeParam::MODELS_PER_DRAW;
  EXPECT_EQ(renderer->GetDrawCallCount(), (int(placed.size()) + perDraw - 1) / perDraw);
  std::vector<Cell> cells;
  const float tint[3] = {0.5f, 0.75f, 0.25f};
  for (size_t i = 0; i < placed.size(); ++i) {
    Cell cell = placed[i].Square();
    const uint8_t rgb[3] = {placed[i].colour.r, placed[i].colour.g, placed[i].colour.b};
    for (int k = 0; k < 3; ++k) cell.colourA[k] = cell.colourB[k] = std::min(1.0f, rgb[k] / 255.0f * tint[k] + custom[i][size_t(k)] + time);
    cells.push_back(cell);
  }
  EXPECT_GT(ExpectCells(pixels, cells, "material models"), 12 * 30);
  // A particle whose custom data masks it out is not drawn; the others are.
  custom[4][3] = 0.0f;
  cells.erase(cells.begin() + 4);
  EXPECT_GT(ExpectCells(draw(), cells, "one particle masked"), 11 * 30);
  PictureModel() = nullptr;
}

REGISTER_TYPED_TEST_SUITE_P(EffectMaterialPictures, MaterialSpritesDrawTheirCode, LitMaterialSpritesShadeWithTheRenderersLight,
                            RefractingMaterialSpritesSampleTheBackgroundMovedByTheirNormal,
                            ColourSpaceFunctionsOfThreeAndFourComponents, MaterialModelNodesDrawTheirCodeManyToADraw);

}  // namespace fxpicture
