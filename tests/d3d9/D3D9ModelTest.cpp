// The Direct3D 9 model renderer's own records, checked against values worked out by hand from the
// key digits, blend table and texture-stage programmes, and the vertex layouts against the device's
// declarations as Direct3D's helper library reads them: the fixed-function stage
// programmes of a toon material with and without the device's temporary register (the capability
// masked through the back end's caps), the shader-key digits of a special material, the buffer
// layout of a mesh with one UV set, the class of a pack-drawn rigid list, the blend factors of
// premultiplied output, an invisible mesh that draws nothing, the colour-ratio helper, the renderer's
// memory going with the model, the fixed-function road's toon highlight and its stage programme on a
// device that draws with shaders. Pictures of both back ends are in ModelPictureTest.cpp.

#include <d3dx9mesh.h>

#include <cstring>

#include "ModelPicture.h"
#include "QnGraphicsD3D9.h"
#include "QnMemory.h"
#include "QnModelD3D9.h"

using namespace frontendtest;
using namespace frontendtest::modelpicture;

namespace {

class ModelD3D9 : public ModelPicture {
 protected:
  void TearDown() override {
    g_GraphicsD3D9.TextureStageTempSupported = savedTemp;
    g_MV1D3D9.ForceFixedFunction = 0;
    ModelPicture::TearDown();
  }

  // A toon quad (or cube, when it has an outline) of a type, loaded; its first mesh instance in *mesh.
  int LoadToon(int type, int specularGradBlend, float opacity, MV1_INST_MESH **mesh, float outlineWidth = 0) {
    UqMv1::Builder b;
    const int root = b.AddFrame("root");
    const int material = b.AddMaterial("toon", UqMv1::Rgbaf{1, 1, 1, 1});
    UqMv1::Material &m = b.model.materials[material];
    m.hasToon = true;
    m.toon.type = type;
    m.toon.specularGradBlendType = specularGradBlend;
    m.toon.diffuseGradBlendType = 0;
    m.toon.outlineWidth = outlineWidth;
    if (outlineWidth > 0) AddSmoothCube(b, root, material, 30);
    else AddQuad(b, root, material, 0, 0, 40, 0);
    const int model = Keep(Load(b, "toon" + std::to_string(type) + std::to_string(specularGradBlend) +
                                       (outlineWidth > 0 ? "cube" : "") + ".mv1"));
    if (model < 0) return -1;
    MV1_INST_MODEL *record = MV1_GetModel(model);
    *mesh = &record->Meshes[0];
    (*mesh)->CombinedOpacityRate = opacity;
    return model;
  }

  int savedTemp = g_GraphicsD3D9.TextureStageTempSupported;
};

struct TOON_STAGE {
  int colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2, texCoord, temp;
};

// Texture-stage codes: arguments DIFFUSE 0, CURRENT 1, TEXTURE 2, TFACTOR 3, SPECULAR 4, TEMP 5;
// operations DISABLE 1, SELECTARG1 2, MODULATE 4, ADD 7, BLENDTEXTUREALPHA 13, BLENDCURRENTALPHA 16.
TEST_F(ModelD3D9, ToonStagesWithAndWithoutTheTemporaryRegister) {
  struct Case {
    const char *name;
    int temp, specularGradBlend;
    float opacity;
    std::vector<TOON_STAGE> stages;  // the closing DISABLE stage included
  };
  const TOON_STAGE base = {4, 2, 0, 4, 2, 0, 0, 0};
  const TOON_STAGE diffuseGrad = {13, 2, 1, 2, 1, 1, 1, 0};
  const TOON_STAGE diffuseGradToTemp = {13, 2, 1, 2, 1, 1, 1, 1};
  const TOON_STAGE close = {1, 1, 1, 1, 1, 1, -2, 0};
  const TOON_STAGE fade = {2, 1, 1, 4, 1, 3, -2, 0};
  const std::vector<Case> cases = {
      {"temp, specular blend 0", 1, 0, 1.0f,
       {base, diffuseGradToTemp, {4, 2, 4, 2, 1, 1, 2, 0}, {16, 1, 5, 2, 5, 1, 0, 0}, close}},
      {"temp, specular blend 1", 1, 1, 1.0f,
       {base, diffuseGradToTemp, {4, 2, 4, 2, 1, 1, 2, 0}, {7, 5, 1, 2, 5, 1, 0, 0}, close}},
      {"no temp, specular blend 0", 0, 0, 1.0f, {base, diffuseGrad, {13, 2, 1, 2, 1, 1, 2, 0}, close}},
      {"no temp, specular blend 1", 0, 1, 1.0f, {base, diffuseGrad, {7, 2, 1, 2, 1, 1, 2, 0}, close}},
      // Half opacity: the fade stage follows the gradations directly.
      {"temp, faded", 1, 0, 0.5f,
       {base, diffuseGradToTemp, {4, 2, 4, 2, 1, 1, 2, 0}, {16, 1, 5, 2, 5, 1, 0, 0}, fade, close}},
      {"no temp, faded", 0, 0, 0.5f, {base, diffuseGrad, {13, 2, 1, 2, 1, 1, 2, 0}, fade, close}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_GraphicsD3D9.TextureStageTempSupported = c.temp;
    MV1_INST_MESH *mesh = nullptr;
    ASSERT_GE(LoadToon(1, c.specularGradBlend, c.opacity, &mesh), 0);
    MV1_SHADER_KEY keys = {};
    GRAPHICS_D3D9_BLENDINFO blend = {};
    int specular = 0;
    ASSERT_TRUE(MV1_D3D9_SetupMeshDrawMaterial(&keys, &blend, mesh, &specular));
    MV1_D3D9_SetupMeshDrawTextures(mesh->Container->Container->Base, &blend, mesh, 0, specular);
    ASSERT_EQ(int(c.stages.size()), blend.stageCount);
    for (size_t s = 0; s < c.stages.size(); ++s) {
      const TOON_STAGE &w = c.stages[s];
      const GRAPHICS_D3D9_TEXSTAGEINFO &g = blend.stages[s];
      EXPECT_EQ(w.colorOp, g.colorOp) << "stage " << s;
      EXPECT_EQ(w.colorArg1, g.colorArg1) << "stage " << s;
      if (w.colorOp != 2 && w.colorOp != 1) {
        EXPECT_EQ(w.colorArg2, g.colorArg2) << "stage " << s;
      }
      EXPECT_EQ(w.alphaOp, g.alphaOp) << "stage " << s;
      EXPECT_EQ(w.alphaArg1, g.alphaArg1) << "stage " << s;
      if (w.alphaOp != 2 && w.alphaOp != 1) {
        EXPECT_EQ(w.alphaArg2, g.alphaArg2) << "stage " << s;
      }
      if (w.texCoord != -2) {
        EXPECT_EQ(w.texCoord, g.texCoordIndex) << "stage " << s;
      }
      EXPECT_EQ(w.temp, g.resultToTemp != 0 ? 1 : 0) << "stage " << s;
    }
    // The gradations carry textures; the combining stages none.
    EXPECT_NE(0u, uint32_t(blend.stages[1].texture)) << "diffuse gradation";
    if (c.temp) {
      EXPECT_EQ(0u, uint32_t(blend.stages[3].texture)) << "combining stage";
    }
  }
}

// Drawn on the fixed-function road under each branch (specular gradation added), the toon quad
// covers its square and leaves the rest of the screen untouched.
TEST_F(ModelD3D9, ToonQuadDrawsUnderBothBranches) {
  // The device's own answer decides whether the temporary-register branch can be drawn here.
  std::vector<int> branches = {0};
  if (savedTemp) branches.push_back(1);
  for (int temp : branches) {
    g_GraphicsD3D9.TextureStageTempSupported = temp;
    MV1_INST_MESH *mesh = nullptr;
    const int model = LoadToon(1, 1, 1.0f, &mesh);
    ASSERT_GE(model, 0);
    Clear(0, 0, 0, 255);
    const int64_t before = ModelDrawCalls();
    ASSERT_EQ(0, MV1RenderModel(model));
    const std::vector<Rgba> screen = Screen();
    EXPECT_EQ(before + 1, ModelDrawCalls());
    int lit = 0;
    for (int y = PixelY(35); y <= PixelY(-35); ++y) {
      for (int x = PixelX(-35); x <= PixelX(35); ++x) {
        const Rgba &p = screen[size_t(y) * kScreenWidth + x];
        lit += p.r + p.g + p.b > 0 ? 1 : 0;
      }
    }
    EXPECT_GT(lit, 70 * 70 * 9 / 10) << "temp " << temp;
    EXPECT_EQ(0, CheckRect(screen, 50, -40, 150, 40, Rgba{0, 0, 0, 255}, 0, "outside"));
  }
  RecordProperty("TemporaryRegister", savedTemp);
}

// The fixed-function road lights a toon quad's vertices itself: the highlight is (n . h) to the
// material's power with n . h taken as 0 when negative, so an even power lights nothing on a face
// turned away from the half vector. Under the light and eye straight above, h is within 0.1 rad of
// straight up: normals up give n . h > 0.998 and a full highlight (specular 1 x light 1 x 255 >= 250
// in each channel), normals down none.
TEST_F(ModelD3D9, ToonHighlightStaysOffTheSideTurnedAwayFromTheLight) {
  g_MV1D3D9.ForceFixedFunction = 1;
  const struct {
    const char *name;
    float normalY;
    int low, high;
  } cases[] = {{"normals up", 1.0f, 250, 255}, {"normals down", -1.0f, 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    UqMv1::Builder b;
    const int root = b.AddFrame("root");
    const int material = b.AddMaterial("toon", UqMv1::Rgbaf{1, 1, 1, 1});
    UqMv1::Material &m = b.model.materials[material];
    m.specular = {1, 1, 1, 1};
    m.power = 2;
    m.hasToon = true;
    m.toon.type = 2;
    std::vector<UqMv1::BuildVertex> v(4);
    for (int i = 0; i < 4; ++i) {
      v[i].position = {(i & 1) ? 40.0f : -40.0f, 0, (i & 2) ? 40.0f : -40.0f};
      v[i].normal = {0, c.normalY, 0};
    }
    UqMv1::MeshOptions options;
    options.backCulling = false;
    b.AddMesh(root, material, v, {0, 2, 1, 1, 2, 3}, options);
    const int model = Keep(Load(b, std::string("highlight") + (c.normalY > 0 ? "up" : "down") + ".mv1"));
    ASSERT_GE(model, 0);
    Clear(0, 0, 0, 255);
    ASSERT_EQ(0, MV1RenderModel(model));
    (void)Screen();
    MV1_BASE_TRIANGLE_LIST *list = &MV1_GetModel(model)->Meshes[0].BaseData->TriangleLists[0];
    const MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(list);
    ASSERT_NE(nullptr, place);
    ASSERT_NE(nullptr, place->FixedFuncVertices);
    for (int k = 0; k < list->VertexCount; ++k) {
      // Position and normal (6 floats), the diffuse colour, then the specular colour's bytes.
      const uint8_t *specular = place->FixedFuncVertices + int64_t(k) * place->FixedFuncVertexStride + 28;
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_GE(specular[ch], c.low) << "vertex " << k << " channel " << ch;
        EXPECT_LE(specular[ch], c.high) << "vertex " << k << " channel " << ch;
      }
    }
  }
}

// On a device that draws with shaders, a list on the fixed-function road still has its texture
// stages programmed when it is drawn: for a toon material of type 1 (diffuse gradation blend 0),
// stage 0 MODULATE(TEXTURE, DIFFUSE) and stage 1 the gradation, BLENDTEXTUREALPHA(TEXTURE, CURRENT)
// with alpha SELECTARG1(CURRENT), read from the device right after the draw, with no pixel shader
// bound. A device made for this case starts with stage 1 disabled.
class ModelD3D9FreshDevice : public ModelD3D9 {
 protected:
  bool SharesFrontEnd() const override { return false; }
};

TEST_F(ModelD3D9FreshDevice, TheFixedFunctionRoadProgrammesItsStagesOnAShaderDevice) {
  ASSERT_NE(0, Graphics_D3D9_UseShader()) << "the device draws with shaders";
  g_MV1D3D9.ForceFixedFunction = 1;
  MV1_INST_MESH *mesh = nullptr;
  const int model = LoadToon(1, 0, 1.0f, &mesh);
  ASSERT_GE(model, 0);
  IDirect3DDevice9 *device = g_DirectX9API.Device;
  DWORD before = 0;
  ASSERT_EQ(D3D_OK, device->GetTextureStageState(1, D3DTSS_COLOROP, &before));
  EXPECT_EQ(DWORD(D3DTOP_DISABLE), before);
  ASSERT_EQ(0, MV1RenderModel(model));
  const struct {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE state;
    DWORD value;
  } wants[] = {
      {0, D3DTSS_COLOROP, D3DTOP_MODULATE},          {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
      {0, D3DTSS_COLORARG2, D3DTA_DIFFUSE},          {1, D3DTSS_COLOROP, D3DTOP_BLENDTEXTUREALPHA},
      {1, D3DTSS_COLORARG1, D3DTA_TEXTURE},          {1, D3DTSS_COLORARG2, D3DTA_CURRENT},
      {1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},        {1, D3DTSS_ALPHAARG1, D3DTA_CURRENT},
  };
  for (const auto &w : wants) {
    DWORD got = 0;
    ASSERT_EQ(D3D_OK, device->GetTextureStageState(w.stage, w.state, &got));
    EXPECT_EQ(w.value, got) << "stage " << w.stage << " state " << int(w.state);
  }
  IDirect3DPixelShader9 *shader = nullptr;
  ASSERT_EQ(D3D_OK, device->GetPixelShader(&shader));
  EXPECT_EQ(nullptr, shader);
  if (shader != nullptr) shader->Release();
}

// A special material (type 5) clears the light, fog, shadow, tangent and specular digits of the
// vertex key whatever they were, adds 5 x 230400 to the pixel key after clearing its light digit,
// and clears the second pixel key's combination digit; a normal-map layer adds its digits after.
TEST_F(ModelD3D9, SpecialMaterialKeyDigits) {
  UqMv1::Builder b;
  const int root = b.AddFrame("root");
  const int material = b.AddMaterial("special", UqMv1::Rgbaf{1, 1, 1, 1});
  AddQuad(b, root, material, 0, 0, 40, 0);
  const int model = Keep(Load(b, "special.mv1"));
  ASSERT_GE(model, 0);
  MV1_INST_MESH *mesh = &MV1_GetModel(model)->Meshes[0];
  MV1_BASE_MATERIAL *baseMaterial = mesh->Material->BaseData;
  baseMaterial->Type = 5;
  // Digits: family 1 at 3840, light 7 at 2, fog 3 at 40, tangent 1 at 160, specular 1 at 1; skin 2
  // at 320 survives.
  const int vertex = 1 * 3840 + 2 * 320 + 1 * 160 + 3 * 40 + 7 * 2 + 1;
  const int pixel = 19200 + 3840 * 2 + 9 * 2 + 1;
  const int pixel2 = 161280 + 168 + 50 * 2 + 1;
  for (int normalLayers : {0, 1}) {
    baseMaterial->NormalLayerCount = normalLayers;
    MV1_SHADER_KEY keys = {vertex, pixel, 123, pixel2};
    GRAPHICS_D3D9_BLENDINFO blend = {};
    int specular = -1;
    ASSERT_TRUE(MV1_D3D9_SetupMeshDrawMaterial(&keys, &blend, mesh, &specular));
    EXPECT_EQ(0, specular) << "black specular, no vertex specular";
    EXPECT_EQ(2 * 320 + normalLayers * 160, keys.VertexKey);
    EXPECT_EQ(19200 + 3840 * 2 + 1 + 5 * 230400 + normalLayers * 20, keys.PixelKey);
    EXPECT_EQ(123 + normalLayers * 4, keys.VertexKey2);
    EXPECT_EQ(161280 + 168 + 1 + normalLayers * 168, keys.PixelKey2);
  }
  baseMaterial->NormalLayerCount = 0;
}

// Mode 1 with premultiplied output blends from ONE in the mesh pass and from SRCALPHA in the
// outline pass; the blend-factor alpha is the parameter times the opacity. The pixel shader's
// premultiply flag (register 22, first lane) is the model's for the mesh pass, also after the
// material changed the added colour (the library's setter writes that lane as 0).
TEST_F(ModelD3D9, PremultipliedBlendAndFactor) {
  MV1_INST_MESH *mesh = nullptr;
  ASSERT_GE(LoadToon(2, 1, 0.5f, &mesh), 0);
  auto premultiplyFlag = [] {
    float c22[4];
    std::memcpy(c22, g_GraphicsD3D9ShaderConst.areas[SHADERCONST_PS_FLOAT][0].values + 22 * 16, sizeof(c22));
    return c22[0];
  };
  const int32_t saved[3] = {mesh->Material->AddColor[0], mesh->Material->AddColor[1], mesh->Material->AddColor[2]};
  for (int premultiplied : {0, 1}) {
    SCOPED_TRACE(premultiplied);
    mesh->Container->Container->PremultipliedAlphaOutput = premultiplied;
    ASSERT_EQ(0, SetAddedDrawColor(0, 0, 0));
    ASSERT_EQ(0, MV1_D3D9_BeginRender(mesh->Container->Container));
    mesh->Material->AddColor[0] = 51, mesh->Material->AddColor[1] = 102, mesh->Material->AddColor[2] = 153;
    MV1_SHADER_KEY keys = {};
    GRAPHICS_D3D9_BLENDINFO blend = {};
    int specular = 0;
    ASSERT_TRUE(MV1_D3D9_SetupMeshDrawMaterial(&keys, &blend, mesh, &specular));
    EXPECT_EQ(float(premultiplied), premultiplyFlag());
    for (int i = 0; i < 3; ++i) mesh->Material->AddColor[i] = saved[i];
  }
  ASSERT_EQ(0, SetAddedDrawColor(0, 0, 0));
  mesh->Container->Container->PremultipliedAlphaOutput = 1;
  MV1_SHADER_KEY keys = {};
  GRAPHICS_D3D9_BLENDINFO blend = {};
  int specular = 0;
  ASSERT_TRUE(MV1_D3D9_SetupMeshDrawMaterial(&keys, &blend, mesh, &specular));
  EXPECT_EQ(1, blend.alphaBlendEnable);
  EXPECT_EQ(int(D3DBLEND_ONE), blend.srcBlend);
  EXPECT_EQ(int(D3DBLEND_INVSRCALPHA), blend.destBlend);
  EXPECT_EQ(int(D3DBLENDOP_ADD), blend.blendOp);
  EXPECT_EQ(0x7FFFFFFFu, blend.factorColor) << "255 x 0.5 truncated in the alpha byte";
  EXPECT_EQ(-1, blend.srcBlendAlpha);
  MV1_D3D9_SetupOutlineMaterial(&blend, mesh, 2.0f);
  EXPECT_EQ(int(D3DBLEND_SRCALPHA), blend.srcBlend);
  EXPECT_EQ(int(D3DBLEND_INVSRCALPHA), blend.destBlend);
  EXPECT_EQ(1, blend.stageCount);
  mesh->Container->Container->PremultipliedAlphaOutput = 0;
}

// A mesh whose colour-scaled diffuse alpha is 1e-7 or less draws nothing, not even its outline.
TEST_F(ModelD3D9, InvisibleMeshDrawsNothing) {
  MV1_INST_MESH *mesh = nullptr;
  const int model = LoadToon(2, 1, 1.0f, &mesh);
  ASSERT_GE(model, 0);
  mesh->Material->OutlineWidth = 4;
  mesh->Material->Diffuse.a = 1e-7f;
  Clear(0, 0, 0, 255);
  const int64_t before = ModelDrawCalls();
  ASSERT_EQ(0, MV1RenderModel(model));
  EXPECT_EQ(before, ModelDrawCalls());
  EXPECT_EQ(0, CheckRect(Screen(), -60, -60, 60, 60, Rgba{0, 0, 0, 255}, 0, "nothing drawn"));
}

// A mesh with one UV set is stored with two (slot 2), in the rigid class without tangents (its
// stride and flexible format are checked against the device's declarations below); a second set-up
// changes nothing.
TEST_F(ModelD3D9, OneUVSetTakesSlotTwo) {
  UqMv1::Builder b;
  const int root = b.AddFrame("root");
  AddQuad(b, root, b.AddMaterial("plain", UqMv1::Rgbaf{1, 1, 1, 1}), 0, 0, 40, 0);
  const int model = Keep(Load(b, "uv.mv1"));
  ASSERT_GE(model, 0);
  MV1_BASE_MODEL *base = MV1_GetModel(model)->Base;
  ASSERT_EQ(1, base->Meshes[0].UVSetCount);
  const MV1_BASE_TRIANGLE_LIST *list = &base->Meshes[0].TriangleLists[0];
  EXPECT_EQ(2, MV1_D3D9_UVSetSlot(list));
  const MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(list);
  ASSERT_NE(nullptr, place);
  ASSERT_NE(nullptr, place->VertexBuffer);
  EXPECT_EQ(uint32_t(MV1_D3D9_VertexStride(0, 0, 2)), place->VertexBuffer->VertexStride);
  EXPECT_EQ(MV1_D3D9_VertexFVF(0, 0, 2), place->VertexBuffer->FVF);
  EXPECT_EQ(4, place->VertexBuffer->VertexCount);
  EXPECT_EQ(6, place->VertexBuffer->IndexCount);
  const MV1_D3D9_BASE_DATA *data = MV1_D3D9_BaseData(base);
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(1, data->Count[(0 * 2 + 0) * 9 + 2]);
  EXPECT_EQ(1, data->Total);
  MV1_D3D9_VERTEX_BUFFER *first = data->First[(0 * 2 + 0) * 9 + 2];
  EXPECT_EQ(0, MV1_D3D9_BaseVertexBufferSetup(base->Header.Handle, 1, 0));
  EXPECT_EQ(first, data->First[(0 * 2 + 0) * 9 + 2]);
  EXPECT_EQ(1, data->Total);
}

// Every class, tangent flag and UV-set slot: the buffer's stride is the size of the vertex declaration
// the device reads it through, as Direct3D's helper library works it out from the elements; rigid
// vertices without tangents also carry a flexible format, which describes the same elements (the
// helper's declaration of it) and whose fields end 32 bytes before the stride; the others carry none.
TEST_F(ModelD3D9, StridesAndFormatsAreWhatTheDeclarationsDescribe) {
  for (int vertexClass = 0; vertexClass < 3; ++vertexClass) {
    for (int tangent = 0; tangent < 2; ++tangent) {
      for (int slot = 0; slot <= 8; ++slot) {
        SCOPED_TRACE(testing::Message() << "class " << vertexClass << ", tangent " << tangent << ", slot " << slot);
        IDirect3DVertexDeclaration9 *declaration = g_GraphicsD3D9.ModelVertexDecl[tangent * 27 + vertexClass * 9 + slot];
        ASSERT_NE(nullptr, declaration);
        D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1] = {};
        UINT count = MAXD3DDECLLENGTH + 1;
        ASSERT_EQ(D3D_OK, declaration->GetDeclaration(elements, &count));
        const UINT size = D3DXGetDeclVertexSize(elements, 0);
        const int stride = MV1_D3D9_VertexStride(vertexClass, tangent, slot);
        const uint32_t fvf = MV1_D3D9_VertexFVF(vertexClass, tangent, slot);
        if (vertexClass != 0 || tangent != 0) {
          EXPECT_EQ(int(size), stride);
          EXPECT_EQ(0u, fvf);
          continue;
        }
        EXPECT_EQ(int(size) + 32, stride);
        EXPECT_EQ(size, D3DXGetFVFVertexSize(fvf));
        D3DVERTEXELEMENT9 fromFormat[MAX_FVF_DECL_SIZE] = {};
        ASSERT_EQ(D3D_OK, D3DXDeclaratorFromFVF(fvf, fromFormat));
        for (UINT i = 0; i + 1 < count; ++i) {
          EXPECT_EQ(elements[i].Offset, fromFormat[i].Offset) << "element " << i;
          EXPECT_EQ(elements[i].Type, fromFormat[i].Type) << "element " << i;
          EXPECT_EQ(elements[i].Usage, fromFormat[i].Usage) << "element " << i;
          EXPECT_EQ(elements[i].UsageIndex, fromFormat[i].UsageIndex) << "element " << i;
        }
        EXPECT_EQ(0xFF, fromFormat[count - 1].Stream) << "the format has elements the declaration lacks";
      }
    }
  }
}

// A rigid list of a pack-drawn base lands in a class 1 buffer list, its copies making room for the
// batch.
TEST_F(ModelD3D9, PackDrawnRigidListIsClassOne) {
  UqMv1::Builder b;
  const int root = b.AddFrame("root");
  AddQuad(b, root, b.AddMaterial("plain", UqMv1::Rgbaf{1, 1, 1, 1}), 0, 0, 15, 0);
  const int saved = g_MV1Module.Settings.UsePackDraw;
  g_MV1Module.Settings.UsePackDraw = 1;
  const int model = Keep(Load(b, "packclass.mv1"));
  g_MV1Module.Settings.UsePackDraw = saved;
  ASSERT_GE(model, 0);
  MV1_BASE_MODEL *base = MV1_GetModel(model)->Base;
  const MV1_BASE_TRIANGLE_LIST *list = &base->Meshes[0].TriangleLists[0];
  EXPECT_EQ(1, MV1_D3D9_VertexClass(base, list));
  // 54 bone matrices bound a one-matrix list's batch.
  EXPECT_EQ(54, list->PackDrawMaxCount);
  const MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(list);
  ASSERT_NE(nullptr, place);
  ASSERT_NE(nullptr, place->VertexBuffer);
  EXPECT_EQ(4 * 54, place->VertexBuffer->VertexCount);
  EXPECT_EQ(6 * 54, place->VertexBuffer->IndexCount);
  EXPECT_EQ(uint32_t(MV1_D3D9_VertexStride(1, 0, 2)), place->VertexBuffer->VertexStride);
}

TEST_F(ModelD3D9, ColourRatios) {
  struct Case {
    float r, g, b, wr, wg, wb;
  };
  for (const Case &c : {Case{0.2f, 0.4f, 0.1f, 0.5f, 1, 0.25f}, Case{0, 0, 0, 1, 1, 1}, Case{0.3f, 0.3f, 0.3f, 1, 1, 1},
                        Case{2, 1, 0, 1, 0.5f, 0}}) {
    float r, g, b;
    MV1_RGBToMaxRGB(c.r, c.g, c.b, &r, &g, &b);
    EXPECT_FLOAT_EQ(c.wr, r);
    EXPECT_FLOAT_EQ(c.wg, g);
    EXPECT_FLOAT_EQ(c.wb, b);
  }
}

// Drawn on the fixed-function road (its CPU-side arrays, the outline array when the list has outline
// triangles) and destroyed, a toon model leaves no block of the renderer behind.
TEST_F(ModelD3D9, RendererMemoryGoesWithTheModel) {
  g_MV1D3D9.ForceFixedFunction = 1;
  // The first round makes what lives as long as the module (placeholders, gradations).
  int blocks = 0;
  for (int round = 0; round < 2; ++round) {
    if (round == 1) blocks = Memory_GetAllocCount();
    MV1_INST_MESH *mesh = nullptr;
    const int model = LoadToon(2, 1, 1.0f, &mesh, 3);
    ASSERT_GE(model, 0);
    ASSERT_EQ(0, MV1RenderModel(model));
    (void)Screen();
    const MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(&mesh->BaseData->TriangleLists[0]);
    ASSERT_NE(nullptr, place);
    EXPECT_NE(nullptr, place->FixedFuncVertices);
    if (mesh->BaseData->TriangleLists[0].ToonOutlineIndexCount != 0) {
      EXPECT_NE(nullptr, place->OutlinePositionsBlock);
    }
    MV1DestroyModel(model);
    models.clear();
  }
  EXPECT_EQ(blocks, Memory_GetAllocCount());
}

}  // namespace
