// A material's second diffuse layer chooses the model pixel shader's layer combination by its blend
// type as the file gives it. Types the shader set has no combination for (here 5, 1000 and -9) draw
// as one layer, as a second layer of type -1 does: both layers are the white placeholder of a
// texture file that is missing, so one layer draws the material's lit colour, and a second layer
// added (type 1) doubles it.

#include <gtest/gtest.h>

#include "ModelPicture.h"

using namespace frontendtest;
using namespace frontendtest::modelpicture;

namespace {

using D3D11ModelDiffuseLayer = ModelPicture;

TEST_F(D3D11ModelDiffuseLayer, BlendTypesWithoutACombinationDrawOneLayer) {
  const struct {
    int blendType;
    bool added;
  } cases[] = {{-1, false}, {1, true}, {5, false}, {1000, false}, {-9, false}};
  for (const auto &c : cases) {
    const std::string name = "blend type " + std::to_string(c.blendType);
    UqMv1::Builder b;
    const int first = b.AddTexture("first", "missing_first_layer.png");
    const int second = b.AddTexture("second", "missing_second_layer.png");
    const int material = AddPlainQuad(b, 40);
    UqMv1::Material &m = b.model.materials[material];
    m.diffuseLayers = {{first, 0}, {second, c.blendType}};
    const int model = Keep(Load(b, "layers" + std::to_string(c.blendType) + ".mv1"));
    ASSERT_GE(model, 0) << name;
    ASSERT_EQ(2, MV1_GetModel(model)->Materials[0].DiffuseLayerCount) << name;
    Clear(0, 0, 0, 255);
    ASSERT_EQ(0, MV1RenderModel(model)) << name;
    const Rgba want = c.added ? LitUp({1.6f, 0.8f, 0.4f, 1}, {1, 1, 1, 1}) : PlainLitColour();
    EXPECT_EQ(0, CheckRect(Screen(), -40, -40, 40, 40, want, 3, name));
  }
}

}  // namespace
