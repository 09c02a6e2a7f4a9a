// The shape update that both Direct3D renderers run before an instance is drawn: the shaped vertices
// of a changed frame's meshes are made again from the base positions and normals, plus each shape's
// weight times its offsets (in rate mode 0 the rate plus every bound animation's shape weight times its
// blend rate, in mode 1 the rate alone, any other mode nothing); weights below 1e-7, negative ones
// and NaN included, and a model whose shapes are disabled leave the base as it is. Every list of the frame's
// shaped meshes is then handed to the renderer's writer.

#include <limits>

#include "ModelTestSupport.h"

namespace {

int shapeUpdateWrites = 0;
void ShapeUpdateCountingWrite(MV1_INST_MODEL *, const MV1_BASE_MESH *, MV1_BASE_TRIANGLE_LIST *, const VEC3F *) {
  ++shapeUpdateWrites;
}

class ModelShapeUpdateTest : public ModelTest {};

TEST_F(ModelShapeUpdateTest, ShapedVerticesAreTheBasePlusTheWeightedOffsets) {
  UqMv1::Builder b;
  const int root = b.AddFrame("root");
  const int material = b.AddMaterial("plain", UqMv1::Rgbaf{1, 1, 1, 1});
  std::vector<UqMv1::BuildVertex> quad(4);
  for (int i = 0; i < 4; ++i) {
    quad[i].position = {(i & 1) ? 1.0f : -1.0f, 0, (i & 2) ? 1.0f : -1.0f};
    quad[i].normal = {0, 1, 0};
  }
  b.AddMesh(root, material, quad, {0, 2, 1, 1, 2, 3});
  // A bound animation whose shape weight is 1 at time 10.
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
  // Vertices 2 and 3 rise by 4 and their normals lean by 2 along z at weight 1.
  UqMv1::ShapeMesh lifted;
  lifted.mesh = 0;
  for (int v : {2, 3}) lifted.vertices.push_back(UqMv1::ShapeVertex{v, {0, 4, 0}, {0, 0, 2}});
  m.frames[root].shapes.push_back(UqMv1::Shape{"lift", {lifted}});
  const int model = MakeModel(WriteMv1(m));
  ASSERT_GE(model, 0);
  const int slot = MV1BindAnim(model, 0, -1, 0);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(0, MV1SetBoundAnimTime(model, slot, 10));
  MV1_INST_MODEL *instance = MV1_GetModel(model);
  ASSERT_NE(nullptr, instance);
  ASSERT_EQ(1, instance->Base->Frames[0].ShapeCount);
  ASSERT_NE(0, instance->Base->Meshes[0].HasShape);
  ASSERT_NE(nullptr, instance->Meshes[0].ShapeVertices);
  MV1_INST_SHAPE &shape = instance->Frames[0].Shapes[0];
  const auto *shaped = static_cast<const VEC3F *>(instance->Meshes[0].ShapeVertices);

  const struct {
    const char *name;
    int mode;
    float rate, blend;
    uint8_t disabled;
    float weight;  // what the vertices show
  } shapeUpdateSteps[] = {
      {"mode 1, half", 1, 0.5f, 1.0f, 0, 0.5f},
      {"mode 1, below the threshold", 1, 5e-8f, 1.0f, 0, 0.0f},
      {"mode 1, NaN", 1, std::numeric_limits<float>::quiet_NaN(), 1.0f, 0, 0.0f},
      {"mode 0, NaN rate beside the animation", 0, std::numeric_limits<float>::quiet_NaN(), 1.0f, 0, 0.0f},
      {"mode 0, rate and half the animation", 0, 0.25f, 0.5f, 0, 0.75f},
      {"mode 0, negative in sum", 0, -0.5f, 0.25f, 0, 0.0f},
      {"mode 1 takes no animation", 1, 0.25f, 1.0f, 0, 0.25f},
      {"another mode", 2, 1.0f, 1.0f, 0, 0.0f},
      {"mode 0, the animation alone", 0, 0.0f, 1.0f, 0, 1.0f},
      {"shapes disabled", 1, 1.0f, 1.0f, 1, 0.0f},
  };
  for (const auto &s : shapeUpdateSteps) {
    SCOPED_TRACE(s.name);
    shape.RateMode = s.mode;
    shape.Rate = s.rate;
    instance->DisableShape = s.disabled;
    ASSERT_EQ(0, MV1SetBoundAnimBlend(model, slot, s.blend));
    MV1RefreshMatrices(instance);
    const MV1_ANIM_BLEND &blend = instance->AnimBlendTable[slot];
    ASSERT_NE(nullptr, blend.AnimInst);
    ASSERT_FLOAT_EQ(1.0f, blend.AnimInst->ShapeWeights[0]);
    instance->ShapeChanged = 1;
    instance->Frames[0].ShapeChanged = 1;
    shapeUpdateWrites = 0;
    ASSERT_EQ(0, MV1_UpdateShapes(model, ShapeUpdateCountingWrite));
    EXPECT_EQ(1, shapeUpdateWrites);
    EXPECT_EQ(0, instance->ShapeChanged);
    EXPECT_EQ(0, instance->Frames[0].ShapeChanged);
    for (int v = 0; v < 4; ++v) {
      const float rise = v >= 2 ? 4 * s.weight : 0, lean = v >= 2 ? 2 * s.weight : 0;
      const VEC3F &p = shaped[v * 2], &n = shaped[v * 2 + 1];
      EXPECT_FLOAT_EQ((v & 1) ? 1.0f : -1.0f, p.x) << "vertex " << v;
      EXPECT_FLOAT_EQ(rise, p.y) << "vertex " << v;
      EXPECT_FLOAT_EQ((v & 2) ? 1.0f : -1.0f, p.z) << "vertex " << v;
      EXPECT_FLOAT_EQ(0.0f, n.x) << "vertex " << v;
      EXPECT_FLOAT_EQ(1.0f, n.y) << "vertex " << v;
      EXPECT_FLOAT_EQ(lean, n.z) << "vertex " << v;
    }
  }
  instance->DisableShape = 0;

  // Nothing marked: nothing is made again or written.
  shape.RateMode = 1;
  shape.Rate = 1.0f;
  instance->ShapeChanged = 0;
  shapeUpdateWrites = 0;
  EXPECT_EQ(0, MV1_UpdateShapes(model, ShapeUpdateCountingWrite));
  EXPECT_EQ(0, shapeUpdateWrites);
  EXPECT_FLOAT_EQ(0.0f, shaped[2 * 2].y);
  // The model marked but not the frame: the frame's vertices stay, nothing is written.
  instance->ShapeChanged = 1;
  instance->Frames[0].ShapeChanged = 0;
  EXPECT_EQ(0, MV1_UpdateShapes(model, ShapeUpdateCountingWrite));
  EXPECT_EQ(0, shapeUpdateWrites);
  EXPECT_FLOAT_EQ(0.0f, shaped[2 * 2].y);
  MV1DestroyModel(model);
  EXPECT_EQ(-1, MV1_UpdateShapes(model, ShapeUpdateCountingWrite));
}

}  // namespace
