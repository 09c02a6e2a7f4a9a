// Models drawn on the hardware device (one body for each back end), from .mv1 files made by the
// writer in tools/, seen by an orthographic camera straight above the origin (one world unit a pixel,
// screen up is world +z). References are computed here: the lit and fogged colour of a flat mesh from
// the lighting rules, a skinned mesh's place from the same pose applied to its vertices on the CPU
// (four, eight and free bones), a shaped mesh's place from its shape weight applied on the CPU, a
// semi-transparent mesh over the opaque one behind it, blend modes without a blend of their own drawn
// unblended, texture numbers that name no texture drawn untextured, a toon outline's ring in its own
// colour over vertex colours, a material's alpha test by its own function, pack-drawn
// copies and their draw calls, what is drawn or sent to a texture after a pack-drawn model (it comes
// after the model), a shadow map's shadow, and the same picture after the device is made again.

#include "ModelPicture.h"
#include "QnColorCode.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsPrimitive.h"
#include "QnMemory.h"
#include "UqCodec.h"

using namespace frontendtest;
using namespace frontendtest::modelpicture;

namespace {

TEST_F(ModelPicture, StaticMeshLitPerVertexAndPerPixelAndFogged) {
  UqMv1::Builder b;
  AddPlainQuad(b, 60);
  const int model = Keep(Load(b, "lit.mv1"));
  ASSERT_GE(model, 0);
  const Rgba lit = PlainLitColour();
  for (int perPixel : {0, 1}) {
    if (!SetPerPixelLighting(perPixel != 0)) continue;
    Clear(0, 0, 0, 255);
    ASSERT_EQ(0, MV1RenderModel(model));
    const std::vector<Rgba> screen = Screen();
    EXPECT_EQ(0, CheckRect(screen, -60, -60, 60, 60, lit, 3, perPixel ? "per pixel" : "per vertex"));
    EXPECT_EQ(0, CheckRect(screen, 70, -60, 150, 60, Rgba{0, 0, 0, 255}, 0, "outside the mesh"));
  }
  // Linear fog from 400 to 600 in view depth: the plane at 500 is half fog.
  SetPerPixelLighting(false);
  ASSERT_EQ(0, SetDrawFogEnable(1));
  ASSERT_EQ(0, SetDrawFogColor(0, 0, 255));
  ASSERT_EQ(0, SetDrawFogRange(400, 600));
  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, MV1RenderModel(model));
  const Rgba fogged = {To8(lit.r / 255.0 * 0.5), To8(lit.g / 255.0 * 0.5), To8(lit.b / 255.0 * 0.5 + 0.5), 255};
  EXPECT_EQ(0, CheckRect(Screen(), -60, -60, 60, 60, fogged, 3, "fogged"));
}

// A quad bound to two bones (weights 0.25 on the root, 0.75 on the moved bone) of every vertex
// kind lands where the pose moves it on the CPU: the bone's translation times 0.75. A free-bone vertex
// whose first weight is exactly 1 takes its first bone alone, whatever pairs follow (here 0.5 on the
// moved bone, which summed would scale the quad by 1.5 and move it by 60).
TEST_F(ModelPicture, SkinnedMeshFollowsThePoseAsOnTheCpu) {
  struct Case {
    int vertexType;
    const char *name;
    float rootWeight, boneWeight, share;
  };
  for (const Case &c : {Case{1, "four bones", 0.25f, 0.75f, 0.75f}, Case{2, "eight bones", 0.25f, 0.75f, 0.75f},
                        Case{3, "free bones", 0.25f, 0.75f, 0.75f}, Case{3, "free bones, first weight 1", 1.0f, 0.5f, 0.0f}}) {
    UqMv1::Builder b;
    const int root = b.AddFrame("root");
    const int bone = b.AddFrame("bone", root);
    const int material = b.AddMaterial("skin", UqMv1::Rgbaf{1, 1, 1, 1});
    b.model.materials[material].ambient = {0, 0, 0, 1};
    std::vector<UqMv1::BuildVertex> v(4);
    for (int i = 0; i < 4; ++i) {
      v[i].position = {-80.0f + ((i & 1) ? 20.0f : -20.0f), 0, (i & 2) ? 20.0f : -20.0f};
      v[i].normal = {0, 1, 0};
      v[i].bones = {{root, c.rootWeight}, {bone, c.boneWeight}};
    }
    UqMv1::MeshOptions options;
    options.vertexType = c.vertexType;
    b.AddMesh(root, material, v, {0, 2, 1, 1, 2, 3}, options);
    const int model = Keep(Load(b, std::string("skin") + std::to_string(c.vertexType) + ".mv1"));
    ASSERT_GE(model, 0) << c.name;
    // The pose: the bone moved 120 along x; the CPU reference moves every vertex by 0.75 of it.
    MAT4F move;
    Mat4F_SetIdentity(&move);
    move.m[3][0] = 120;
    ASSERT_EQ(0, MV1SetFrameUserMatrix(model, bone, &move)) << c.name;
    const double shift = double(c.share) * 120;
    Clear(0, 0, 0, 255);
    ASSERT_EQ(0, MV1RenderModel(model)) << c.name;
    const std::vector<Rgba> screen = Screen();
    const Rgba white = LitUp({1, 1, 1, 1}, {0, 0, 0, 0});
    EXPECT_EQ(0, CheckRect(screen, -100 + shift, -20, -60 + shift, 20, white, 3, c.name));
    if (shift > 0) {
      EXPECT_EQ(0, CheckRect(screen, -100, -20, -60 + shift - 42, 20, Rgba{0, 0, 0, 255}, 0, std::string(c.name) + " (left behind)"));
    }
    EXPECT_EQ(0, CheckRect(screen, -60 + shift + 3, -20, -60 + shift + 40, 20, Rgba{0, 0, 0, 255}, 0,
                           std::string(c.name) + " (beyond its place)"));
    MV1DestroyModel(model);
    models.pop_back();
  }
}

// A quad with a shape that lifts its top edge, weighted through a bound animation's shape keys (0 to
// 1 over ten time units) and the slot's blend rate: every draw shows the top edge where the weight
// puts it on the CPU, base position plus weight x offset, with the bottom edge left alone. Each weight
// is set after a draw at another, so the shaped vertices must be remade from the base every time.
TEST_F(ModelPicture, ShapedMeshFollowsTheShapeWeight) {
  // Below the middle of the screen, so that the lifted quad still fits into it.
  constexpr float kCentre = -40, kHalf = 30, kLift = 70;
  UqMv1::Builder b;
  const int root = b.AddFrame("root");
  const int material = b.AddMaterial("plain", UqMv1::Rgbaf{1, 1, 1, 1});
  b.model.materials[material].ambient = {0, 0, 0, 1};
  AddQuad(b, root, material, 0, kCentre, kHalf, 0);
  UqMv1::KeySet keys;
  keys.type = UqMv1::kKeyFloat;
  keys.dataType = UqMv1::kShapeWeight;
  keys.shapeIndex = 0;
  keys.timeType = 1;
  keys.num = 2;
  keys.times = {0, 10};
  keys.values = {0, 1};
  b.AddKeySet(b.AddAnimSet("lift"), root, keys);
  UqMv1::Model &m = b.Finish();
  // Mesh vertices 2 and 3 are the quad's +z edge (AddQuad), the top of the screen.
  UqMv1::ShapeMesh lifted;
  lifted.mesh = 0;
  for (int v : {2, 3}) lifted.vertices.push_back(UqMv1::ShapeVertex{v, {0, 0, kLift}, {0, 0, 0}});
  m.frames[root].shapes.push_back(UqMv1::Shape{"lift", {lifted}});
  const int model = Keep(Load(b, "shape.mv1"));
  ASSERT_GE(model, 0);
  const int slot = MV1BindAnim(model, 0, -1, 0);
  ASSERT_GE(slot, 0);
  struct Step {
    float time, blend, weight;
    const char *name;
  };
  const Rgba white = LitUp({1, 1, 1, 1}, {0, 0, 0, 0}), black = {0, 0, 0, 255};
  for (const Step &s : {Step{0, 1, 0, "weight 0"}, Step{10, 1, 1, "weight 1"}, Step{4, 1, 0.4f, "weight 0.4 between the keys"},
                        Step{10, 0.5f, 0.5f, "weight 1 at half blend"}, Step{0, 1, 0, "weight 0 again"}}) {
    ASSERT_EQ(0, MV1SetBoundAnimTime(model, slot, s.time)) << s.name;
    ASSERT_EQ(0, MV1SetBoundAnimBlend(model, slot, s.blend)) << s.name;
    const double bottom = kCentre - kHalf, top = kCentre + kHalf + double(s.weight) * kLift;
    Clear(0, 0, 0, 255);
    ASSERT_EQ(0, MV1RenderModel(model)) << s.name;
    const std::vector<Rgba> screen = Screen();
    EXPECT_EQ(0, CheckRect(screen, -kHalf, bottom, kHalf, top, white, 3, s.name));
    EXPECT_EQ(0, CheckRect(screen, -kHalf, top + 3, kHalf, kCentre + kHalf + kLift + 20, black, 0,
                           std::string(s.name) + " (above the top edge)"));
    EXPECT_EQ(0, CheckRect(screen, -kHalf, bottom - 25, kHalf, bottom - 3, black, 0, std::string(s.name) + " (below the bottom edge)"));
  }
}

// An instance that is still being loaded is left to its load when its base's buffers are released or
// made again: the release keeps the instance's shape storage and the set-up makes none for it. Seen
// through the shape flags, which making storage sets. Once loaded, the instance draws as before.
TEST_F(ModelPicture, AnInstanceStillLoadingIsLeftToItsLoadWhenItsBaseIsRemade) {
  constexpr float kCentre = -40, kHalf = 30, kLift = 70;
  UqMv1::Builder b;
  const int root = b.AddFrame("root");
  const int material = b.AddMaterial("plain", UqMv1::Rgbaf{1, 1, 1, 1});
  b.model.materials[material].ambient = {0, 0, 0, 1};
  AddQuad(b, root, material, 0, kCentre, kHalf, 0);
  UqMv1::Model &m = b.Finish();
  UqMv1::ShapeMesh lifted;
  lifted.mesh = 0;
  for (int v : {2, 3}) lifted.vertices.push_back(UqMv1::ShapeVertex{v, {0, 0, kLift}, {0, 0, 0}});
  m.frames[root].shapes.push_back(UqMv1::Shape{"lift", {lifted}});
  const int model = Keep(Load(b, "loading_shape.mv1"));
  ASSERT_GE(model, 0);
  MV1_INST_MODEL *instance = MV1_GetModel(model);
  ASSERT_NE(nullptr, instance);
  const int base = instance->Base->Header.Handle;
  auto storageMade = [&] {
    const bool made = instance->ShapeChanged != 0;
    instance->ShapeChanged = 0;
    instance->Frames[0].ShapeChanged = 0;
    return made;
  };
  // An ordinary rebuild makes the storage again; a device without per-instance storage has none to keep.
  ASSERT_EQ(0, MV1_Hardware_ReleaseBaseBuffers(base));
  storageMade();
  ASSERT_EQ(0, MV1_Hardware_CreateBaseBuffers(base, 1, 0));
  if (!storageMade()) GTEST_SKIP() << "no per-instance shape storage on this device";
  // Released while loading: the storage stays, so the next set-up finds it and makes nothing.
  instance->Header.ASyncLoadCount = 1;
  ASSERT_EQ(0, MV1_Hardware_ReleaseBaseBuffers(base));
  instance->Header.ASyncLoadCount = 0;
  storageMade();
  ASSERT_EQ(0, MV1_Hardware_CreateBaseBuffers(base, 1, 0));
  EXPECT_FALSE(storageMade()) << "the release freed a loading instance's storage";
  // Set up while loading: nothing is made for it; its own set-up makes the storage afterwards.
  ASSERT_EQ(0, MV1_Hardware_ReleaseBaseBuffers(base));
  storageMade();
  instance->Header.ASyncLoadCount = 1;
  ASSERT_EQ(0, MV1_Hardware_CreateBaseBuffers(base, 1, 0));
  instance->Header.ASyncLoadCount = 0;
  EXPECT_FALSE(storageMade()) << "the set-up made storage for a loading instance";
  ASSERT_EQ(0, MV1_Hardware_CreateInstanceBuffers(model, 0));
  EXPECT_TRUE(storageMade());
  instance->ShapeChanged = 1;
  instance->Frames[0].ShapeChanged = 1;
  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, MV1RenderModel(model));
  const std::vector<Rgba> screen = Screen();
  EXPECT_EQ(0, CheckRect(screen, -kHalf, kCentre - kHalf, kHalf, kCentre + kHalf, LitUp({1, 1, 1, 1}, {0, 0, 0, 0}), 3, "the quad"));
  EXPECT_EQ(0, CheckRect(screen, -kHalf, kCentre + kHalf + 3, kHalf, kCentre + kHalf + kLift, Rgba{0, 0, 0, 255}, 0, "above it"));
}

// Listed first, drawn last: the semi-transparent quad blends over the opaque one behind it.
TEST_F(ModelPicture, SemiTransparentMeshDrawsOverTheOpaqueOneBehind) {
  ASSERT_EQ(0, SetLightHandleAmbientColor(light, COLOR_RGBAF{0, 0, 0, 0}));
  ASSERT_EQ(0, SetLightHandleDiffuseColor(light, COLOR_RGBAF{1, 1, 1, 0}));
  UqMv1::Builder b;
  const int root = b.AddFrame("root");
  const int glass = b.AddMaterial("glass", UqMv1::Rgbaf{1, 0, 0, 0.5f});
  const int wall = b.AddMaterial("wall", UqMv1::Rgbaf{0, 0, 1, 1});
  AddQuad(b, root, glass, 0, 0, 40, 20);
  AddQuad(b, root, wall, 0, 0, 80, 0);
  const int model = Keep(Load(b, "glass.mv1"));
  ASSERT_GE(model, 0);
  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, MV1RenderModel(model));
  const std::vector<Rgba> screen = Screen();
  EXPECT_EQ(0, CheckRect(screen, -40, -40, 40, 40, Rgba{128, 0, 128, 255}, 3, "glass over wall"));
  EXPECT_EQ(0, CheckRect(screen, 45, -40, 80, 40, Rgba{0, 0, 255, 255}, 3, "wall alone"));
}

// A material blend mode that has no blend of its own draws unblended: the same picture whatever the
// draw before it left behind (here an added quad).
TEST_F(ModelPicture, BlendModesWithoutARowDrawUnblended) {
  ASSERT_EQ(0, SetLightHandleAmbientColor(light, COLOR_RGBAF{0, 0, 0, 0}));
  ASSERT_EQ(0, SetLightHandleDiffuseColor(light, COLOR_RGBAF{1, 1, 1, 0}));
  UqMv1::Builder added;
  const int addRoot = added.AddFrame("root");
  const int red = added.AddMaterial("red", UqMv1::Rgbaf{1, 0, 0, 1});
  added.model.materials[red].drawBlendMode = 2;
  AddQuad(added, addRoot, red, -60, 0, 30, 0);
  const int first = Keep(Load(added, "added.mv1"));
  ASSERT_GE(first, 0);
  for (int mode : {5, 6, 7, 8, 9, 12, 13, 15, 99}) {
    const std::string name = "mode " + std::to_string(mode);
    UqMv1::Builder b;
    const int root = b.AddFrame("root");
    const int green = b.AddMaterial("green", UqMv1::Rgbaf{0, 1, 0, 1});
    b.model.materials[green].drawBlendMode = mode;
    AddQuad(b, root, green, 60, 0, 30, 0);
    const int model = Keep(Load(b, "mode" + std::to_string(mode) + ".mv1"));
    ASSERT_GE(model, 0) << name;
    Clear(0, 0, 255, 255);
    ASSERT_EQ(0, MV1RenderModel(first)) << name;
    ASSERT_EQ(0, MV1RenderModel(model)) << name;
    const std::vector<Rgba> screen = Screen();
    EXPECT_EQ(0, CheckRect(screen, -85, -25, -35, 25, Rgba{255, 0, 255, 255}, 3, name + ": added quad"));
    EXPECT_EQ(0, CheckRect(screen, 35, -25, 85, 25, Rgba{0, 255, 0, 255}, 3, name + ": unblended quad"));
  }
}

// A diffuse texture number that names no texture of the model (past the table, negative) draws as
// no texture at all: the material colour alone. The writer refuses such numbers, so the material's
// first diffuse layer is written into the image afterwards.
TEST_F(ModelPicture, TextureNumbersNamingNoTextureDrawUntextured) {
  UqMv1::Builder b;
  const int material = AddPlainQuad(b, 40);
  UqMv1::WriteInfo info;
  UqMv1::Write(b.Finish(), &info);
  for (int number : {0, 5, 1000000, -7}) {
    const std::string name = "texture " + std::to_string(number);
    std::vector<uint8_t> image = info.image;
    const uint32_t layers = info.layout.materials[size_t(material)] + 88;  // count, then texture and blend type
    const uint32_t fields[2] = {1, uint32_t(number)};
    for (int f = 0; f < 2; ++f) {
      for (int i = 0; i < 4; ++i) image[layers + 4 * f + i] = uint8_t(fields[f] >> (8 * i));
    }
    std::vector<uint8_t> file = UqCodec::EncodeLZ(image.data() + 4, image.size() - 4);
    file.insert(file.begin(), {'M', 'V', '1', '1'});
    filebytes::WriteBytes("texture_number.mv1", file);
    const int model = Keep(MV1LoadModelFile("texture_number.mv1"));
    ASSERT_GE(model, 0) << name;
    Clear(0, 0, 0, 255);
    ASSERT_EQ(0, MV1RenderModel(model)) << name;
    EXPECT_EQ(0, CheckRect(Screen(), -40, -40, 40, 40, PlainLitColour(), 3, name));
  }
}

// A toon cube of half side 30 with smoothed corner normals, every vertex given an outline of width 27
// in green; with vertex colours its vertices are red.
UqMv1::Model &ToonOutlineCube(UqMv1::Builder &b, bool vertexColours) {
  const int root = b.AddFrame("root");
  const int material = b.AddMaterial("toon", UqMv1::Rgbaf{1, 1, 1, 1});
  UqMv1::Material &m = b.model.materials[material];
  m.hasToon = true;
  m.toon.type = 2;
  m.toon.outlineWidth = 27;
  m.toon.outlineColor = {0, 1, 0, 1};
  AddSmoothCube(b, root, material, 30);
  UqMv1::Model &file = b.Finish();
  OutlineEveryVertex(file);
  if (vertexColours) {
    UqMv1::Mesh &mesh = file.frames[root].meshes[0];
    mesh.useVertexDiffuse = true;
    for (UqMv1::MeshVertex &v : mesh.vertices) v.diffuse = UqMv1::Rgba8{255, 0, 0, 255};
  }
  return file;
}

// The toon cube's outline shell shows as a ring of the outline colour around the top face, as wide
// as the shell pushed out along the corner normals.
TEST_F(ModelPicture, ToonOutlineRingsTheMesh) {
  UqMv1::Builder b;
  const int model = Keep(LoadModel(ToonOutlineCube(b, false), "toon.mv1"));
  ASSERT_GE(model, 0);
  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, MV1RenderModel(model));
  const std::vector<Rgba> screen = Screen();
  // The shell's bottom reaches 30 + 27 / sqrt(3) = 45.6 from the centre.
  const double s = 30, ring = s + 27 / std::sqrt(3.0);
  EXPECT_EQ(0, CheckRect(screen, s + 1, -20, ring - 1, 20, Rgba{0, 255, 0, 255}, 3, "outline east"));
  EXPECT_EQ(0, CheckRect(screen, -20, -ring + 1, 20, -s - 1, Rgba{0, 255, 0, 255}, 3, "outline south"));
  EXPECT_EQ(0, CheckRect(screen, ring + 3, -20, ring + 20, 20, Rgba{0, 0, 0, 255}, 0, "beyond the outline"));
}

// The outline takes its own colour whatever the mesh draws its faces with: the cube with red vertex
// colours, which its faces take, is still ringed in the green of its outline.
TEST_F(ModelPicture, ToonOutlineKeepsItsColourOverVertexColours) {
  UqMv1::Builder b;
  const int model = Keep(LoadModel(ToonOutlineCube(b, true), "toon_coloured.mv1"));
  ASSERT_GE(model, 0);
  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, MV1RenderModel(model));
  const std::vector<Rgba> screen = Screen();
  // The shell's bottom reaches 30 + 27 / sqrt(3) = 45.6 from the centre.
  const double s = 30, ring = s + 27 / std::sqrt(3.0);
  EXPECT_EQ(0, CheckRect(screen, s + 1, -20, ring - 1, 20, Rgba{0, 255, 0, 255}, 3, "outline east"));
  EXPECT_EQ(0, CheckRect(screen, -20, -ring + 1, 20, -s - 1, Rgba{0, 255, 0, 255}, 3, "outline south"));
  const Rgba top = screen[size_t(PixelY(0)) * kScreenWidth + PixelX(0)];
  EXPECT_GT(top.r, 2 * top.g) << "the faces take their red vertex colours";
}

// A material's own alpha test compares by its own function and reference: "less than 128" keeps the
// quad of vertex alpha 64 and drops the one of 192, whatever test a 2D draw before left behind
// (here "greater or equal 128").
TEST_F(ModelPicture, AMaterialsAlphaTestComparesByItsOwnFunction) {
  UqMv1::Builder b;
  const int root = b.AddFrame("root");
  const int material = b.AddMaterial("cut", UqMv1::Rgbaf{1, 1, 1, 1});
  UqMv1::Material &m = b.model.materials[material];
  m.ambient = {0, 0, 0, 1};
  m.drawBlendMode = 0;
  m.materialValueA = 1;
  m.materialValueB = 2;  // less
  m.materialValueC = 128;
  UqMv1::MeshOptions options;
  options.useVertexDiffuse = true;
  for (const auto &[cx, alpha] : {std::pair<float, uint8_t>{-50, 64}, std::pair<float, uint8_t>{50, 192}}) {
    std::vector<UqMv1::BuildVertex> v(4);
    for (int i = 0; i < 4; ++i) {
      v[i].position = {cx + ((i & 1) ? 30.0f : -30.0f), 0, (i & 2) ? 30.0f : -30.0f};
      v[i].normal = {0, 1, 0};
      v[i].diffuse = UqMv1::Rgba8{255, 255, 255, alpha};
    }
    b.AddMesh(root, material, v, {0, 2, 1, 1, 2, 3}, options);
  }
  const int model = Keep(Load(b, "alphatest.mv1"));
  ASSERT_GE(model, 0);
  const int graph = MakeGraph(4, 4, [](int, int) { return 0xFFFFFFFFu; });
  ASSERT_GE(graph, 0);
  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, SetDrawAlphaTestMode(7, 128));
  ASSERT_EQ(0, DrawGraphAt(0, 0, graph, 1));
  ASSERT_EQ(0, MV1RenderModel(model));
  ASSERT_EQ(0, SetDrawAlphaTestMode(-1, 0));
  const std::vector<Rgba> screen = Screen();
  EXPECT_EQ(0, CheckRect(screen, -80, -30, -20, 30, LitUp({1, 1, 1, 1}, {0, 0, 0, 1}), 3, "alpha 64 kept"));
  EXPECT_EQ(0, CheckRect(screen, 20, -30, 80, 30, Rgba{0, 0, 0, 255}, 0, "alpha 192 dropped"));
}

// A pack-drawn model queued three times at three places is drawn with one draw call when the next
// state change flushes it, and shows three copies.
TEST_F(ModelPicture, PackDrawnCopiesShareOneDrawCall) {
  const int model = LoadPackDrawnQuad("pack.mv1");
  ASSERT_GE(model, 0);
  ASSERT_NE(0, MV1_GetModel(model)->Base->UsePackDraw);
  Clear(0, 0, 0, 255);
  const int64_t before = ModelDrawCalls();
  for (float x : {-100.0f, 0.0f, 100.0f}) {
    MAT4F world;
    Mat4F_SetIdentity(&world);
    world.m[3][0] = x;
    ASSERT_EQ(0, MV1SetModelWorldMatrix(model, &world));
    ASSERT_EQ(0, MV1RenderModel(model));
  }
  EXPECT_EQ(before, ModelDrawCalls()) << "queued, not drawn yet";
  ASSERT_EQ(0, SetDrawFogEnable(0));
  ASSERT_EQ(0, MV1FlushPendingPackDraw());
  // Through the model shaders the copies share one draw; without them each copy is a draw of its own.
  EXPECT_EQ(before + (ModelShadersInUse() ? 1 : 3), ModelDrawCalls());
  const std::vector<Rgba> screen = Screen();
  const Rgba white = LitUp({1, 1, 1, 1}, {0, 0, 0, 0});
  for (double x : {-100.0, 0.0, 100.0}) EXPECT_EQ(0, CheckRect(screen, x - 15, -15, x + 15, 15, white, 3, "copy"));
  EXPECT_EQ(0, CheckRect(screen, -80, -15, -20, 15, Rgba{0, 0, 0, 255}, 0, "between copies"));
}

// What is drawn after a pack-drawn model lies over it, and an image sent to a texture after it is not
// seen by it: the queued copies are drawn first, not when the next state change comes.
TEST_F(ModelPicture, DrawsAfterAPackDrawnModelComeAfterIt) {
  const int model = LoadPackDrawnQuad("packorder.mv1");
  ASSERT_GE(model, 0);
  const uint32_t red = MakeColorCode(255, 0, 0);
  Clear(0, 0, 0, 255);
  // An untextured draw first: the one after the model then changes no state on the way.
  ASSERT_EQ(0, Draw2DRectFilled(0, 0, 1, 1, MakeColorCode(0, 0, 0)));
  MAT4F world;
  Mat4F_SetIdentity(&world);
  ASSERT_EQ(0, MV1SetModelWorldMatrix(model, &world));
  ASSERT_EQ(0, MV1RenderModel(model));
  ASSERT_NE(nullptr, g_MV1Module.PendingPackDraw) << "queued";
  ASSERT_EQ(0, Draw2DRectFilled(PixelX(-5), PixelY(5), PixelX(5), PixelY(-5), red));
  const std::vector<Rgba> screen = Screen();
  // The rectangle keeps its own draw state: the model is drawn before that state is prepared.
  EXPECT_EQ(0, CheckRect(screen, -5, -5, 5, 5, Rgba{255, 0, 0, 255}, 0, "the rectangle drawn after the model"));
  EXPECT_EQ(0, CheckRect(screen, 7, -15, 15, 15, LitUp({1, 1, 1, 1}, {0, 0, 0, 0}), 3, "the model beside it"));

  // A texture transfer: the model queued before it is drawn before the texture changes.
  ASSERT_EQ(0, MV1RenderModel(model));
  ASSERT_NE(nullptr, g_MV1Module.PendingPackDraw);
  const int graph = MakeGraph(4, 4, [](int, int) { return 0xFF00FF00u; }, false);
  ASSERT_GE(graph, 0);
  EXPECT_EQ(nullptr, g_MV1Module.PendingPackDraw) << "still queued after the transfer";
}

// A mesh receives a shadow map's shadow: a small quad's shadow (drawn into the map) darkens the big
// quad under it to the ambient part.
TEST_F(ModelPicture, MeshReceivesAShadowMap) {
  // Shadow maps are read by the model shaders only.
  if (!ModelShadersInUse()) GTEST_SKIP() << "no model shaders on this device";
  UqMv1::Builder b;
  const int root = b.AddFrame("root");
  const int material = b.AddMaterial("ground", UqMv1::Rgbaf{1, 1, 1, 1});
  b.model.materials[material].ambient = {1, 1, 1, 1};
  AddQuad(b, root, material, 0, 0, 100, 0);
  const int ground = Keep(Load(b, "ground.mv1"));
  ASSERT_GE(ground, 0);
  UqMv1::Builder c;
  const int croot = c.AddFrame("root");
  AddQuad(c, croot, c.AddMaterial("roof", UqMv1::Rgbaf{1, 1, 1, 1}), 0, 0, 30, 60);
  const int roof = Keep(Load(c, "roof.mv1"));
  ASSERT_GE(roof, 0);
  const int map = CreateShadowMap(512, 512);
  ASSERT_GE(map, 0);
  ASSERT_EQ(0, SetShadowMapLightVector(map, VEC3F{0, -1, 0}));
  ASSERT_EQ(0, SetShadowMapCoverArea(map, VEC3F{-110, -10, -110}, VEC3F{110, 80, 110}));
  ASSERT_EQ(0, BeginShadowMapDraw(map));
  ASSERT_EQ(0, MV1RenderModel(roof));
  ASSERT_EQ(0, EndShadowMapDraw());
  ASSERT_EQ(0, SelectShadowMapSlot(0, map));
  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, MV1RenderModel(ground));
  const std::vector<Rgba> screen = Screen();
  ASSERT_EQ(0, SelectShadowMapSlot(0, -1));
  const int shade = To8(0.2), full = To8(0.2 + 0.75);
  EXPECT_EQ(0, CheckRect(screen, -25, -25, 25, 25, Rgba{shade, shade, shade, 255}, 4, "in the shadow"));
  EXPECT_EQ(0, CheckRect(screen, 40, -90, 95, 90, Rgba{full, full, full, 255}, 4, "in the light"));
}

// After the device is made again (every model buffer released and made anew) the model draws the
// same picture.
TEST_F(ModelPicture, DrawsTheSameAfterTheDeviceIsMadeAgain) {
  UqMv1::Builder b;
  const int root = b.AddFrame("root");
  const int material = b.AddMaterial("plain", UqMv1::Rgbaf{0.3f, 0.9f, 0.6f, 1.0f});
  b.model.materials[material].ambient = {0, 0, 0, 1};
  AddQuad(b, root, material, 10, -5, 50, 0);
  const int model = Keep(Load(b, "again.mv1"));
  ASSERT_GE(model, 0);
  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, MV1RenderModel(model));
  const std::vector<Rgba> before = Screen();
  // The device-loss path: everything released, a new device, everything made again.
  ASSERT_EQ(0, RebuildGraphicsDevice());
  ASSERT_TRUE(OnThisBackEnd());
  ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_BACK));
  LookDown(modelpicture::kCameraHeight);
  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, MV1RenderModel(model));
  const std::vector<Rgba> after = Screen();
  EXPECT_EQ(0, Mismatches(after, 0, 0, kScreenWidth, kScreenHeight,
                          [&](int x, int y) { return before[size_t(y) * kScreenWidth + x]; }, 1, "after re-creation"));
  EXPECT_EQ(0, CheckRect(after, -40, -55, 60, 45, LitUp({0.3f, 0.9f, 0.6f, 1}, {0, 0, 0, 0}), 3, "the quad"));
}

// A base whose one triangle list has vertices and no indices (damage that the .mv1 reader refuses,
// made here in a loaded base): its buffers are made again without a buffer for the list, drawing it
// draws nothing, and nothing is left allocated once it goes. The file with such a list is refused and
// leaves nothing allocated either.
TEST_F(ModelPicture, AListWithVerticesAndNoIndicesDrawsNothing) {
  UqMv1::Builder b;
  const int root = b.AddFrame("root");
  AddQuad(b, root, b.AddMaterial("plain", UqMv1::Rgbaf{1, 1, 1, 1}), 0, 0, 60, 0);
  const UqMv1::Model good = b.Finish();
  const std::vector<uint8_t> goodFile = UqMv1::Write(good);
  // The first draw makes the shaders and work buffers that stay; what is counted comes after.
  filebytes::WriteBytes("empty_list_warm.mv1", goodFile);
  const int warm = MV1LoadModelFile("empty_list_warm.mv1");
  ASSERT_GE(warm, 0);
  ASSERT_EQ(0, MV1RenderModel(warm));
  FlushPendingDraws();
  MV1DestroyModel(warm);
  MV1DestroyAllModelBases();
  const int blocks = Memory_GetAllocCount();

  filebytes::WriteBytes("empty_list.mv1", goodFile);
  const int model = MV1LoadModelFile("empty_list.mv1");
  ASSERT_GE(model, 0);
  MV1_BASE_MODEL *base = MV1_GetModel(model)->Base;
  ASSERT_EQ(1, base->TriangleListCount);
  ASSERT_EQ(0, MV1_Hardware_ReleaseBaseBuffers(base->Header.Handle));
  base->TriangleLists[0].IndexCount = 0;
  base->TriangleLists[0].ToonOutlineIndexCount = 0;
  Clear(0, 0, 0, 255);
  ASSERT_EQ(0, MV1RenderModel(model));
  EXPECT_EQ(0, CheckRect(Screen(), -60, -60, 60, 60, Rgba{0, 0, 0, 255}, 0, "nothing drawn"));
  MV1DestroyModel(model);
  MV1DestroyAllModelBases();
  EXPECT_EQ(blocks, Memory_GetAllocCount());

  UqMv1::Model damaged = good;
  damaged.frames[size_t(root)].meshes[0].lists[0].indices.clear();
  filebytes::WriteBytes("empty_list_damaged.mv1", UqMv1::Write(damaged));
  EXPECT_EQ(-1, MV1LoadModelFile("empty_list_damaged.mv1"));
  MV1DestroyAllModelBases();
  EXPECT_EQ(blocks, Memory_GetAllocCount());
}

// A model's load asks the active back end, through the dispatch layer, for its model shader pack: a
// pack that cannot be decoded (its block refused) is a failure, and on Direct3D 11 the pack is decoded
// when the load returns, before anything is drawn (Direct3D 9 takes seconds to decode its pack).
TEST_F(ModelPicture, AModelsLoadSetsUpTheModelShaderPack) {
  SetModelShaderPackAside();
  ASSERT_FALSE(ModelShaderPackLoaded());
  Memory_FailAllocation(0);
  EXPECT_EQ(-1, Graphics_Hardware_ShaderPack_LoadModel()) << "a pack that cannot be decoded";
  EXPECT_EQ(0, Memory_FailAllocation(-1)) << "the decode asked for its block";
  EXPECT_FALSE(ModelShaderPackLoaded());
  if (ThisBackEnd() == BACK_END_D3D11) {
    UqMv1::Builder b;
    AddPlainQuad(b, 60);
    EXPECT_GE(Keep(Load(b, "pack_at_load.mv1")), 0);
    EXPECT_TRUE(ModelShaderPackLoaded()) << "the load, not the first draw, decodes the pack";
    EXPECT_EQ(0, Graphics_Hardware_ShaderPack_LoadModel());
  }
  PutModelShaderPackBack();
}

}  // namespace
