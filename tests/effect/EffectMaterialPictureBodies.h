// Pictures of nodes with a material, one body for every back end: a material file (unlit code: the
// vertex colour times the node's "tint" uniform, plus the renderer's time) is loaded by the back end's
// material loader, which compiles it with the build's compiler and makes the back end's shader
// objects; a sprite node pointing at it is drawn by the sprite renderer through the back end's
// renderer, and the pixels are compared with the code's result worked out here. A node whose uniform
// list does not match the material draws with the plain program (the vertex colour).
//
// A back end instantiates the suite with its EffectPictures target type, which also provides
//   CountedPtr<Pyrelith::MaterialLoader> MakeMaterialLoader(CountedPtr<Pyrelith::HlslCompiler>);
#pragma once

#include <algorithm>

#include "EffectPictureBodies.h"
#include "EffectTestSupport.h"
#include "MaterialFileWriter.h"
#include "PyMaterialFile.h"

namespace fxpicture {

template <class TARGET> class EffectMaterialPictures : public EffectPictures<TARGET> {};

TYPED_TEST_SUITE_P(EffectMaterialPictures);

TYPED_TEST_P(EffectMaterialPictures, MaterialSpritesDrawTheirCode) {
  using R = typename TypeParam::RendererType;
  ASSERT_TRUE(this->Start()) << "no renderer";
  CountedPtr<MaterialLoader> loader = this->target.MakeMaterialLoader(CountedPtr<HlslCompiler>(new fxtest::MaterialVkd3dCompiler()));
  ASSERT_TRUE(loader);
  fxmaterial::FileParams params;
  params.lighting = MATERIAL_LIGHTING_UNLIT;
  params.uniforms = {{"tint", 0}};
  fxmaterial::Bytes file = fxmaterial::Header(1710);
  fxmaterial::Chunk(file, "PRM_", fxmaterial::ParamsChunk(1710, params));
  fxmaterial::Chunk(file, "GENE", fxmaterial::CodeChunk("float3 worldPositionOffset = float3(0,0,0);\n"
                                                        "$F3$ emissive = vcolor.xyz * tint.xyz + $TIME$;\n"
                                                        "float opacity = 1.0;\n"
                                                        "float opacityMask = 1.0;\n"));
  CountedPtr<Material> material = loader->LoadFromData(file.b.data(), int32_t(file.b.size()), 0);
  ASSERT_TRUE(material);
  CountedPtr<LoadedEffect> effect(new LoadedEffect(Setting::Create()));
  effect->materials.push_back(material);

  MaterialRenderData data;
  data.materialIndex = 0;
  data.uniforms.push_back({0.5f, 1.0f, 0.25f, 1.0f});
  BasicRenderParams common;
  common.materialKind = 128;
  common.material = &data;
  common.alphaBlend = ALPHA_OPACITY;
  SpriteNodeParams node;
  node.effect = effect.Get();
  node.renderCommon = &common;
  node.billboardType = 2;
  node.isRightHand = true;
  const PlacedSquare placed{0.1f, -0.1f, 0.5f, 0.9f, 0.3f, {200, 100, 40, 255}};
  SpriteInstanceParams sprite;
  sprite.globalMatrix = placed.Matrix();
  const Float2 corners[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
  for (int k = 0; k < 4; ++k) sprite.cornerPositions[k] = corners[k], sprite.cornerColors[k] = placed.colour;
  R *renderer = this->target.Renderer();
  renderer->SetTime(0.125f);
  auto draw = [&]() {
    this->target.Clear(kBackground);
    renderer->ResetDrawCallCount();
    renderer->BeginDrawPass();
    {
      using Sprites = SpriteRendererBase<R, Pyrelith::SpriteRenderer, TypeParam::COLOR_SWAP>;
      CountedPtr<Sprites> sprites(new Sprites(renderer, this->NoTexture));
      sprites->BeginDraw(&node, 1, nullptr);
      sprites->DrawInstance(&node, &sprite, nullptr);
      sprites->EndDraw(&node, nullptr);
    }
    renderer->EndDrawPass();
    EXPECT_EQ(renderer->GetDrawCallCount(), 1);
    return this->target.Pixels();
  };
  auto lit = [](uint8_t colour, float tint) { return std::min(1.0f, colour / 255.0f * tint + 0.125f); };
  Cell cell = placed.Square();
  const float coded[4] = {lit(200, 0.5f), lit(100, 1.0f), lit(40, 0.25f), 1};
  std::copy(coded, coded + 4, cell.colourA);
  std::copy(coded, coded + 4, cell.colourB);
  EXPECT_GT(ExpectCells(draw(), {cell}, "material"), 200);
  // Two uniforms on the node for a material of one: the plain program draws the vertex colour.
  data.uniforms.push_back({1, 1, 1, 1});
  EXPECT_GT(ExpectCells(draw(), {placed.Square()}, "fallback"), 200);
  effect.Reset();
  loader->Unload(material);
}

REGISTER_TYPED_TEST_SUITE_P(EffectMaterialPictures, MaterialSpritesDrawTheirCode);

}  // namespace fxpicture
