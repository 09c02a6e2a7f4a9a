// Model instances and frame matrices: clones sharing one base, bounds, frame lookup, the setters'
// clamping and change rules; the six Euler builders against long-double products of single-axis
// turns (and the sine table's own entries at its ±10 radian edge); world matrices of frame chains,
// frames that ignore their parent, user matrices and the model's world matrix; skinned vertices moved
// by their bones' matrices, checked through world-space polygon lists against a blend done here; a
// shaped mesh's vertex copies of skinned lists read no further than the position record.

#include <windows.h>

#include <array>

#include "ModelTestSupport.h"

namespace {

using namespace UqMv1;
using namespace modelref;

MAT4F ToF(const LM &m) {
  MAT4F f;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) f.m[r][c] = float(m[r][c]);
  return f;
}
LM FromStored(const MATRIX_4X3T &e) {
  LM m = Ident();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) m[c][r] = e.m[r][c];
  return m;
}

class ModelInstanceTest : public ModelTest {};

// The form conversions: e[r][c] = m[c][r] with m's fourth column left out, back with (0, 0, 0, 1) as
// the fourth column, and a 4x3 copy.
TEST_F(ModelInstanceTest, MatrixFormsConvertByTransposing) {
  MAT4F m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = float(r * 4 + c + 1);
  MATRIX_4X3T e, f, copy;
  Mat4F_ToMat4x3(&e, &m);
  Mat4F_ToMat4x3F(&f, &m);
  Mat4x3F_ToMat4x3(&copy, &e);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(float(c * 4 + r + 1), e.m[r][c]) << r << c;
      EXPECT_EQ(e.m[r][c], f.m[r][c]) << r << c;
      EXPECT_EQ(e.m[r][c], copy.m[r][c]) << r << c;
    }
  MAT4F back;
  Mat4x3_ToMat4F(&back, &e);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(c == 3 ? (r == 3 ? 1.0f : 0.0f) : float(r * 4 + c + 1), back.m[r][c]) << r << c;
}

TEST_F(ModelInstanceTest, EulerBuildersMultiplyTheirAxesInOrder) {
  void (*builders[6])(MATRIX_4X3T *, float, float, float) = {Mat4x3F_RotationXYZ, Mat4x3F_RotationXZY,
                                                              Mat4x3F_RotationYZX, Mat4x3F_RotationYXZ,
                                                              Mat4x3F_RotationZXY, Mat4x3F_RotationZYX};
  const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
  const float angles[][3] = {{0.3f, -0.7f, 1.1f}, {2.9f, 0.1f, -3.0f}, {-9.5f, 6.0f, 0.0f}, {12.0f, -11.0f, 30.0f}};
  for (int o = 0; o < 6; ++o)
    for (auto &a : angles) {
      MATRIX_4X3T out;
      builders[o](&out, a[0], a[1], a[2]);
      LM want = Ident();
      for (int k = 0; k < 3; ++k) want = Mul(want, Axis(orders[o][k], a[orders[o][k]]));
      // Table entries are 2 pi / 65536 apart.
      ExpectMatrix(want, [&] {
        MAT4F f;
        Mat4x3_ToMat4F(&f, &out);
        return f;
      }(), 2e-4, "builder");
      for (int r = 0; r < 3; ++r) EXPECT_EQ(0.0f, out.m[r][3]);
    }
  // At 10 radians the table answers, just above it the exact sine.
  MATRIX_4X3T m;
  Mat4x3F_RotationXYZ(&m, 10.0f, 0, 0);
  const int index = int(std::lround(double(10.0f * 10430.378f))) & 65535;
  EXPECT_EQ(FAST_SIN_TABLE[index], m.m[2][1]);  // cy sx with cy = 1
  Mat4x3F_RotationXYZ(&m, 10.0001f, 0, 0);
  EXPECT_NEAR(std::sin(10.0001), m.m[2][1], 1e-6);
  const float twoPi = 6.2831853f;
  Mat4x3F_RotationXYZ(&m, twoPi, 0, 0);
  EXPECT_EQ(0.0f, m.m[2][1]);
  EXPECT_EQ(1.0f, m.m[2][2]);
}

// Root (turned, moved) > Mid (scaled) > Tip, plus Loose below Mid that ignores its parent.
Model Chain() {
  Builder b;
  const int root = b.AddFrame("Root", -1, {{1, 2, 3}, {0, 0.5f, 0}, {1, 1, 1}, 0});
  const int mid = b.AddFrame("Mid", root, {{0, 2, 0}, {0.2f, 0, 0}, {2, 2, 2}, 0});
  const int tip = b.AddFrame("Tip", mid, {{0, 1, 0}, {}, {1, 1, 1}, 0});
  b.AddFrame("Loose", mid, {{4, 0, 0}, {}, {1, 1, 1}, 0});
  b.model.frames.back().ignoreParentTransform = true;
  b.AddFrame("Tip", root);  // a second frame of that name
  AddCube(b, tip, b.AddMaterial("M", {1, 1, 1, 1}));
  return b.Finish();
}

TEST_F(ModelInstanceTest, FrameChainsUserMatricesAndTheWorldMatrix) {
  const int model = MakeModel(WriteMv1(Chain()));
  ASSERT_GE(model, 0);
  const LM root = Mul(Axis(1, 0.5L), Translation(1, 2, 3));
  LM scale = Ident();
  scale[0][0] = scale[1][1] = scale[2][2] = 2;
  const LM midLocal = Mul(Mul(scale, Axis(0, 0.2L)), Translation(0, 2, 0));
  const LM mid = Mul(midLocal, root);
  const LM tip = Mul(Translation(0, 1, 0), mid);
  ExpectMatrix(root, MV1GetFrameWorldMatrix(model, 0), 2e-4, "root");
  ExpectMatrix(mid, MV1GetFrameWorldMatrix(model, 1), 4e-4, "mid");
  ExpectMatrix(tip, MV1GetFrameWorldMatrix(model, 2), 4e-4, "tip");
  ExpectMatrix(Translation(4, 0, 0), MV1GetFrameWorldMatrix(model, 3), 1e-6, "ignores its parent");
  MV1_INST_MODEL *inst = MV1_GetModel(model);
  EXPECT_EQ(1, inst->Frames[2].WorldMatrixScaled);  // below a scaled frame
  EXPECT_EQ(0, inst->Frames[0].WorldMatrixScaled);
  const VEC3F p = MV1GetFrameWorldPosition(model, 2);
  EXPECT_NEAR(double(tip[3][0]), p.x, 2e-4);
  EXPECT_NEAR(double(tip[3][2]), p.z, 2e-4);

  // A user matrix on Mid moves Mid and Tip, not Root; the local matrix query answers it.
  const LM user = Mul(Axis(2, 1.0L), Translation(0, 0, 5));
  ASSERT_EQ(0, MV1SetFrameUserMatrix(model, 1, [&] {
              static MAT4F f;
              f = ToF(user);
              return &f;
            }()));
  ExpectMatrix(Mul(Translation(0, 1, 0), Mul(user, root)), MV1GetFrameWorldMatrix(model, 2), 4e-4, "user");
  ExpectMatrix(user, MV1ComputeFrameLocalMatrix(model, 1), 1e-6, "user local");
  ExpectMatrix(root, MV1GetFrameWorldMatrix(model, 0), 2e-4, "root after user");

  // The model's world matrix parents the roots and the frame that ignores its parent.
  const LM world = Mul(Axis(1, -0.4L), Translation(-7, 0, 2));
  const MAT4F worldF = ToF(world);
  ASSERT_EQ(0, MV1SetModelWorldMatrix(model, &worldF));
  ExpectMatrix(Mul(root, world), MV1GetFrameWorldMatrix(model, 0), 4e-4, "moved root");
  ExpectMatrix(Mul(Translation(4, 0, 0), world), MV1GetFrameWorldMatrix(model, 3), 4e-4, "moved loose");
  // The same matrix again flags nothing.
  ASSERT_EQ(1, inst->MatrixValid);
  ASSERT_EQ(0, MV1SetModelWorldMatrix(model, &worldF));
  EXPECT_EQ(1, inst->MatrixValid);
  // The identity removes the override.
  const MAT4F identity = ToF(Ident());
  ASSERT_EQ(0, MV1SetModelWorldMatrix(model, &identity));
  EXPECT_EQ(0, inst->MatrixValid);
  ExpectMatrix(root, MV1GetFrameWorldMatrix(model, 0), 2e-4, "back");
  // Without an override the identity changes nothing.
  ASSERT_EQ(0, MV1SetModelWorldMatrix(model, &identity));
  EXPECT_EQ(1, inst->MatrixValid);

  // Bad frames: identity, origin, -1.
  ExpectMatrix(Ident(), MV1GetFrameWorldMatrix(model, 5), 0, "bad frame");
  ExpectMatrix(Ident(), MV1ComputeFrameLocalMatrix(model, -1), 0, "bad frame");
  EXPECT_EQ(0.0f, MV1GetFrameWorldPosition(model, 9).x);
  EXPECT_EQ(-1, MV1SetFrameUserMatrix(model, 5, &identity));
  // Frame names: the first of two, -2 for none, wide or narrow.
  EXPECT_EQ(2, MV1FindFrameByName(model, "Tip"));
  EXPECT_EQ(2, MV1FindFrameByNameW(model, L"Tip"));
  EXPECT_EQ(-2, MV1FindFrameByName(model, "Nowhere"));
  EXPECT_EQ(-2, MV1FindFrameByName(model, ""));
  MV1DestroyModel(model);
  ExpectMatrix(Ident(), MV1GetFrameWorldMatrix(model, 0), 0, "stale handle");
  EXPECT_EQ(-1, MV1FindFrameByName(model, "Tip"));
}

TEST_F(ModelInstanceTest, ClonesBoundsAndSetters) {
  const int first = MakeModel(WriteMv1(Chain()));
  ASSERT_GE(first, 0);
  const int a = MV1CloneModel(first), b = MV1CloneModel(first);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  MV1_BASE_MODEL *base = BaseOf(first);
  // A handle of another kind is refused.
  EXPECT_EQ(-1, MV1GetMeshCount(MV1_GetModel(first)->BaseHandle));
  EXPECT_EQ(-1, MV1BindAnim(MV1_GetModel(first)->BaseHandle, 0, -1, 0));
  ASSERT_EQ(0, MV1DestroyModel(first));
  EXPECT_EQ(base, BaseOf(a));
  EXPECT_EQ(1, MV1GetMeshCount(a));
  // The cube's own box, in the mesh's space.
  const VEC3F hi = MV1GetMeshBoundsMax(b, 0), lo = MV1GetMeshBoundsMin(b, 0);
  EXPECT_FLOAT_EQ(1, hi.x);
  EXPECT_FLOAT_EQ(1, hi.y);
  EXPECT_FLOAT_EQ(0, lo.z);
  const VEC3F out = MV1GetMeshBoundsMax(b, 1);
  EXPECT_EQ(-1.0f, out.x);
  EXPECT_EQ(-1.0f, out.z);
  EXPECT_EQ(-1.0f, MV1GetMeshBoundsMin(b, -1).y);

  MV1_INST_MODEL *inst = MV1_GetModel(a);
  const struct {
    float in, stored;
  } opacity[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}};
  for (auto &o : opacity) {
    ASSERT_EQ(0, MV1SetModelOpacity(a, o.in));
    EXPECT_EQ(o.stored, inst->DrawState.OpacityRate);
  }
  ASSERT_EQ(0, MV1SetModelVisible(a, 256));
  EXPECT_EQ(0, inst->DrawState.Visible);
  ASSERT_EQ(0, MV1SetModelVisible(a, 3));
  EXPECT_EQ(3, inst->DrawState.Visible);
  const COLOR_RGBAF glow = {0.5f, 0.25f, 1, 1};
  ASSERT_EQ(0, MV1SetMaterialEmissiveColor(a, 0, &glow));
  EXPECT_EQ(0.25f, inst->Materials[0].Emissive.g);
  EXPECT_EQ(-1, MV1SetMaterialEmissiveColor(a, 1, &glow));
  EXPECT_EQ(-1, MV1SetTextureGraph(a, 0, -1, 0));  // the model has no textures
  ASSERT_EQ(0, MV1DestroyModel(a));
  EXPECT_EQ(base, BaseOf(b));
  ASSERT_EQ(0, MV1DestroyModel(b));
  EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_MODEL_BASE].Num);
  EXPECT_EQ(-1, MV1GetMeshCount(b));
  EXPECT_EQ(-1, MV1CloneModel(b));
}

// A replacement texture must be a Graph the library can measure: a handle of another kind (here the
// model's own) or one that names nothing is refused with -1, and the texture keeps its own image.
TEST_F(ModelInstanceTest, ATextureIsReplacedOnlyByAGraph) {
  Builder bld;
  const int frame = bld.AddFrame("f");
  const int texture = bld.AddTexture("t", "");
  bld.AddMesh(frame, bld.AddMaterial("M", {1, 1, 1, 1}, texture), {Vtx(0, 0, 0), Vtx(1, 0, 0), Vtx(0, 1, 0)}, {0, 1, 2});
  const int model = MakeModel(WriteMv1(bld.Finish()));
  ASSERT_GE(model, 0);
  const MV1_INST_TEXTURE &t = MV1_GetModel(model)->Textures[0];
  for (int graph : {model, 0x7FFFFFF0, 0}) {
    SCOPED_TRACE(graph);
    EXPECT_EQ(-1, MV1SetTextureGraph(model, 0, graph, 1));
    EXPECT_EQ(0, t.UseUserGraph);
    EXPECT_EQ(0, t.UserGraphHandle);
  }
  EXPECT_EQ(0, MV1SetTextureGraph(model, 0, -1, 0));  // back to its own image: nothing to undo
  MV1DestroyModel(model);
}

TEST_F(ModelInstanceTest, FramesWithoutMeshesHaveZeroBoxes) {
  Builder bld;
  const int r = bld.AddFrame("R");
  bld.AddFrame("S", r);
  const int model = MakeModel(WriteMv1(bld.Finish()));
  ASSERT_GE(model, 0);
  VEC3F hi, lo;
  ASSERT_EQ(0, MV1ComputeModelBounds(model, &hi, &lo, 0));
  EXPECT_EQ(-1e8f, hi.x);
  EXPECT_EQ(1e8f, lo.y);
  MV1_BASE_MODEL *base = BaseOf(model);
  for (int f = 0; f < base->FrameCount; ++f) {
    EXPECT_EQ(0.0f, base->Frames[f].MaxPosition.x);
    EXPECT_EQ(0.0f, base->Frames[f].MinPosition.z);
  }
  MV1DestroyModel(model);
}

// A strip skinned over two bones; each vertex weighted between them. After turning the second bone
// with a user matrix, the world-space positions are the weighted sums of (vertex x bone offset x bone
// world) computed here.
TEST_F(ModelInstanceTest, SkinnedVerticesFollowTheirBones) {
  Builder b;
  const int root = b.AddFrame("Root", -1, {{0, 0, 0}, {}, {1, 1, 1}, 0});
  const int bone1 = b.AddFrame("Bone1", root, {{0, 1, 0}, {}, {1, 1, 1}, 0});
  const int bone2 = b.AddFrame("Bone2", bone1, {{0, 2, 0}, {}, {1, 1, 1}, 0});
  std::vector<BuildVertex> v;
  std::vector<int> idx;
  for (int i = 0; i <= 4; ++i) {
    const float y = 1.0f + float(i) * 0.75f, w2 = float(i) / 4.0f;
    std::vector<std::pair<int, float>> bones;
    if (w2 < 1) bones.push_back({bone1, 1 - w2});
    if (w2 > 0) bones.push_back({bone2, w2});
    v.push_back(Vtx(-0.5f, y, 0, bones));
    v.push_back(Vtx(0.5f, y, 0, bones));
  }
  for (int i = 0; i < 4; ++i) idx.insert(idx.end(), {2 * i, 2 * i + 2, 2 * i + 1, 2 * i + 1, 2 * i + 2, 2 * i + 3});
  b.AddMesh(root, b.AddMaterial("Skin", {1, 1, 1, 1}), v, idx);
  const Model file = b.Finish();
  const int model = MakeModel(WriteMv1(file));
  ASSERT_GE(model, 0);
  // Bone2 turned about Z by 0.8 on top of its translation.
  const LM user = Mul(Axis(2, 0.8L), Translation(0, 2, 0));
  const MAT4F userF = ToF(user);
  ASSERT_EQ(0, MV1SetFrameUserMatrix(model, bone2, &userF));
  const LM w1 = Translation(0, 1, 0), w2 = Mul(user, w1);
  // Bind pose: the inverse of each bone's default world matrix.
  const LM inv1 = Translation(0, -1, 0), inv2 = Translation(0, -3, 0);
  const MV1_POLY_LIST list = MV1GetPolyList(model, -1, 1, 0, -1);
  ASSERT_EQ(8, list.PolygonCount);
  int checked = 0;
  for (int p = 0; p < list.PolygonCount; ++p)
    for (int k = 0; k < 3; ++k) {
      const MV1_POLY_LIST_VERTEX &got = list.Vertices[list.Polygons[p].VertexIndex[k]];
      // Which strip vertex: the base-space list gives it back.
      const MV1_POLY_LIST baseList = MV1GetPolyList(model, -1, 0, 0, -1);
      const VEC3F at = baseList.Vertices[baseList.Polygons[p].VertexIndex[k]].Position;
      const long double t = (at.y - 1.0L) / 0.75L / 4.0L;
      LM blend{};
      const LM m1 = Mul(inv1, w1), m2 = Mul(inv2, w2);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) blend[r][c] = (1 - t) * m1[r][c] + t * m2[r][c];
      const long double x = at.x * blend[0][0] + at.y * blend[1][0] + at.z * blend[2][0] + blend[3][0];
      const long double y = at.x * blend[0][1] + at.y * blend[1][1] + at.z * blend[2][1] + blend[3][1];
      EXPECT_NEAR(double(x), got.Position.x, 2e-4) << p << "," << k;
      EXPECT_NEAR(double(y), got.Position.y, 2e-4) << p << "," << k;
      if (t != 0.5L) {
        EXPECT_EQ(t > 0.5L ? bone2 : bone1, got.FrameIndex) << double(t);
      }
      ++checked;
    }
  EXPECT_EQ(24, checked);
  // The skinning matrices themselves: offset x bone world.
  MV1_INST_MODEL *inst = MV1_GetModel(model);
  MV1_BASE_MODEL *base = inst->Base;
  for (int s = 0; s < base->SkinBoneCount; ++s) {
    const LM offset = FromStored(base->SkinBones[s].ModelLocalMatrix);
    const LM world = base->SkinBones[s].BoneFrame == bone1 ? w1 : w2;
    const MAT4F got = [&] {
      MAT4F f;
      Mat4x3_ToMat4F(&f, &inst->SkinBoneMatrices[s]);
      return f;
    }();
    ExpectMatrix(Mul(offset, world), got, 2e-5, "skin bone");
  }
  MV1DestroyModel(model);
}


// A position record holds the frame's MaxBoneBlendCount pairs. A shaped mesh's vertex copies of a
// list that takes more pairs a vertex (4, 8, or a free-bone count of 4) than that stop at the
// record even when it is full (no end slot): here one pair a record, so every copy has its one bone
// at weight 1 and nothing else, where the next record's position (y = 5) would otherwise be read as
// a second pair.
TEST_F(ModelInstanceTest, ShapeVertexCopiesReadNoFurtherThanThePositionRecord) {
  for (int type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    Builder b;
    const int root = b.AddFrame("Root");
    const int bone1 = b.AddFrame("Bone1", root, {{0, 1, 0}, {}, {1, 1, 1}, 0});
    const int bone2 = b.AddFrame("Bone2", root, {{0, 2, 0}, {}, {1, 1, 1}, 0});
    MeshOptions options;
    options.vertexType = type;
    const std::vector<BuildVertex> quad = {Vtx(1, 5, 0, {{bone1, 1}}), Vtx(2, 5, 0, {{bone1, 1}}),
                                           Vtx(1, 5, 1, {{bone2, 1}}), Vtx(2, 5, 1, {{bone2, 1}})};
    b.AddMesh(root, b.AddMaterial("Skin", {1, 1, 1, 1}), quad, {0, 2, 1, 1, 2, 3}, options);
    Model &m = b.Finish();
    Frame &frame = m.frames[root];
    ASSERT_EQ(2u, frame.useSkinBones.size());
    ASSERT_EQ(1u, frame.meshes.size());
    ASSERT_EQ(1u, frame.meshes[0].lists.size());
    frame.maxBoneBlendCount = 1;
    if (type == 3) frame.meshes[0].lists[0].maxBoneCount = 4;
    ShapeMesh lifted;
    lifted.mesh = 0;
    lifted.vertices.push_back(ShapeVertex{0, {0, 1, 0}, {}});
    frame.shapes.push_back(Shape{"lift", {lifted}});
    const int model = MakeModel(WriteMv1(m));
    ASSERT_GE(model, 0);
    const MV1_INST_TRIANGLE_LIST &list = MV1_GetModel(model)->Meshes[0].TriangleLists[0];
    const MV1_BASE_TRIANGLE_LIST *baseList = list.BaseData;
    ASSERT_EQ(type, baseList->VertexType);
    ASSERT_EQ(1, baseList->Container->Container->MaxBoneBlendCount);
    ASSERT_NE(nullptr, list.ShapeVertices);
    ASSERT_EQ(4, baseList->VertexCount);
    for (int i = 0; i < baseList->VertexCount; ++i) {
      const uint8_t *v = static_cast<const uint8_t *>(list.ShapeVertices) + int64_t(i) * baseList->VertexUnitSize;
      std::vector<float> weights;
      if (type == 1) {
        const auto *s = reinterpret_cast<const MV1_VERTEX_SKIN4 *>(v);
        weights.assign(s->Weights, s->Weights + 4);
      } else if (type == 2) {
        const auto *s = reinterpret_cast<const MV1_VERTEX_SKIN8 *>(v);
        weights.assign(s->Weights, s->Weights + 8);
      } else {
        const auto *s = reinterpret_cast<const MV1_VERTEX_FREEBONE *>(v);
        ASSERT_EQ(4, baseList->MaxBoneCount);
        EXPECT_NE(-1, s->Bones[0].Slot) << "vertex " << i;
        for (int j = 0; j < 4; ++j) weights.push_back(s->Bones[j].Weight);
        for (int j = 1; j < 4; ++j) EXPECT_EQ(-1, s->Bones[j].Slot) << "vertex " << i << " pair " << j;
      }
      std::vector<float> want(weights.size(), 0.0f);
      want[0] = 1.0f;
      EXPECT_EQ(want, weights) << "vertex " << i;
    }
    MV1DestroyModel(model);
  }
}

}  // namespace
