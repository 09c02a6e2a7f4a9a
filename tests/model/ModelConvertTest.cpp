// Read-model conversion against references written here: polygons of three to eight corners cut into
// the triangles worked out by hand, normals by smoothing angle counted on a cube, frame matrices taken
// apart into the values that rebuild them, a strip skinned over 60 bones posed by user matrices and
// compared with skinning done here in long double (bone sets of at most 54 bones, weights scaled to a
// sum of one), matrix rotation keys played back at their key times, and failures that log one line
// and leave nothing allocated.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "ModelTestSupport.h"
#include "QnMemory.h"
#include "ScratchDir.h"

namespace {

// ---- Read-model building ----

// The base made from a read model, with an instance; -1 on failure.
class ModelConvertTest : public ModelTest {
 protected:
  int Convert(ReadModel &r, const MV1_LOAD_SETTINGS *settings = nullptr, const wchar_t *directory = nullptr) {
    return ConvertReadModel(&r.model, L"converted.x", L"converted", settings, directory);
  }
  MV1_LOAD_SETTINGS Settings() {
    MV1_LOAD_SETTINGS s;
    MV1CaptureLoadSettings(&s);
    return s;
  }
};

using Corners = std::array<int, 3>;
// A triangle with its corners turned so that the smallest comes first (winding kept).
Corners Canonical(Corners t) {
  while (t[0] != std::min({t[0], t[1], t[2]})) t = Corners{t[1], t[2], t[0]};
  return t;
}

// Triangles of a base mesh as position-record numbers.
std::multiset<Corners> MeshTriangles(const MV1_BASE_MESH *mesh) {
  std::multiset<Corners> out;
  for (int f = 0; f < mesh->FaceCount; ++f) {
    Corners t;
    for (int k = 0; k < 3; ++k) t[k] = MV1_MeshVertex(mesh, mesh->Faces[f].VertexIndex[k])->PositionIndex;
    out.insert(Canonical(t));
  }
  return out;
}

TEST_F(ModelConvertTest, PolygonsOfThreeToEightCornersBecomeTheirTriangles) {
  struct Case {
    const char *name;
    std::vector<VEC3F> points;
    std::vector<Corners> want;
  };
  auto ring = [](int n) {
    std::vector<VEC3F> p;
    for (int i = 0; i < n; ++i) p.push_back(VEC3F{std::cos(6.2831853f * i / n), std::sin(6.2831853f * i / n), 0});
    return p;
  };
  const std::vector<Case> cases = {
      {"triangle", ring(3), {{0, 1, 2}}},
      {"convex square: along c0-c2", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}},
      {"dart with its reflex corner at c3: along c1-c3", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {1, 1, 0}}, {{1, 2, 3}, {0, 1, 3}}},
      {"pentagon", ring(5), {{0, 1, 2}, {0, 2, 4}, {4, 2, 3}}},
      {"hexagon", ring(6), {{0, 1, 2}, {0, 2, 5}, {5, 2, 3}, {5, 3, 4}}},
      {"heptagon", ring(7), {{0, 1, 2}, {0, 2, 6}, {6, 2, 3}, {6, 3, 5}, {5, 3, 4}}},
      {"octagon", ring(8), {{0, 1, 2}, {0, 2, 7}, {7, 2, 3}, {7, 3, 6}, {6, 3, 4}, {6, 4, 5}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadModel r;
    std::vector<int> corners;
    for (size_t i = 0; i < c.points.size(); ++i) corners.push_back(int(i));
    r.Mesh(MV1Read_AddFrame(&r.model, "F", nullptr), c.points, {corners}, MV1Read_AddMaterial(&r.model, "M"));
    const int model = Convert(r);
    ASSERT_GE(model, 0);
    const MV1_BASE_MODEL *base = BaseOf(model);
    ASSERT_EQ(1, base->MeshCount);
    std::multiset<Corners> want;
    for (Corners t : c.want) want.insert(Canonical(t));
    EXPECT_EQ(want, MeshTriangles(&base->Meshes[0]));
    EXPECT_EQ(int(c.want.size()), base->HeaderValue164);
    EXPECT_EQ(int(c.want.size()), base->Meshes[0].TriangleCount);
    MV1DestroyModel(model);
  }
  // A material asking for reversed copies: a quad gives its two triangles and their reverses.
  ReadModel r;
  MV1_READ_MATERIAL *both = MV1Read_AddMaterial(&r.model, "Both");
  both->ReversedFaceCopies = 1;
  r.Mesh(MV1Read_AddFrame(&r.model, "F", nullptr), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}, both);
  const int model = Convert(r);
  ASSERT_GE(model, 0);
  const std::multiset<Corners> want = {Canonical({0, 1, 2}), Canonical({0, 2, 3}), Canonical({2, 1, 0}), Canonical({3, 2, 0})};
  EXPECT_EQ(want, MeshTriangles(&BaseOf(model)->Meshes[0]));
  MV1DestroyModel(model);
}

// A cube without normals: at 89.5 degrees every corner keeps its face's normal (3 per corner, 24);
// at 91 degrees each corner gets one normal shared by its three faces (8).
TEST_F(ModelConvertTest, MissingNormalsAreMadeBySmoothingAngle) {
  const std::vector<VEC3F> corners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const std::vector<std::vector<int>> faces = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
  const struct {
    float angle;
    int normals;
  } cases[] = {{89.5f, 24}, {91.0f, 8}};
  for (auto &c : cases) {
    ReadModel r;
    r.Mesh(MV1Read_AddFrame(&r.model, "Cube", nullptr), corners, faces, MV1Read_AddMaterial(&r.model, "M"));
    MV1_LOAD_SETTINGS s = Settings();
    s.SmoothingAngle = c.angle * 3.14159265f / 180.0f;
    const int model = Convert(r, &s);
    ASSERT_GE(model, 0);
    const MV1_BASE_FRAME &frame = BaseOf(model)->Frames[0];
    EXPECT_EQ(c.normals, frame.NormalCount) << c.angle;
    const MV1_BASE_MESH &mesh = frame.Meshes[0];
    for (int f = 0; f < mesh.FaceCount; ++f) {
      // Each normal points out of the cube at its corner, and is a face normal below 90 degrees.
      for (int k = 0; k < 3; ++k) {
        const MV1_BASE_MESH_VERTEX *v = MV1_MeshVertex(&mesh, mesh.Faces[f].VertexIndex[k]);
        const VEC3F p = MV1_FramePosition(&frame, v->PositionIndex)->Position;
        const VEC3F n = frame.Normals[v->NormalIndex].Normal;
        const float out = (p.x - 0.5f) * n.x + (p.y - 0.5f) * n.y + (p.z - 0.5f) * n.z;
        EXPECT_GT(out, 0.0f);
        EXPECT_NEAR(1.0, std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1e-5);
        if (c.normals == 24) {
          EXPECT_NEAR(1.0, std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z), 1e-6);
        }
      }
    }
    MV1DestroyModel(model);
  }
}

// Frame matrices become translation, X-Y-Z angles and scale that rebuild them.
TEST_F(ModelConvertTest, FrameMatricesAreTakenApart) {
  struct Case {
    const char *name;
    VEC3F rotate, scale, translate;
    bool ignoreScale;
  };
  const Case cases[] = {
      {"a turn about Y by 30 degrees", {0, 0.52359878f, 0}, {1, 1, 1}, {0, 0, 0}, false},
      {"scale (2, 1, 1)", {0, 0, 0}, {2, 1, 1}, {0, 0, 0}, false},
      {"scale (2, 1, 1) ignored", {0, 0, 0}, {2, 1, 1}, {0, 0, 0}, true},
      {"all three, moved", {0.3f, -0.4f, 1.2f}, {1.5f, 0.5f, 2}, {3, -2, 7}, false},
      {"straight up: the lock", {0.4f, 1.5707964f, 0}, {1, 1, 1}, {1, 1, 1}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadModel r;
    MV1_READ_FRAME *frame = MV1Read_AddFrame(&r.model, "F", nullptr);
    // Row-vector matrix: scale, then X, Y, Z turns, then the move.
    LMat s, x, y, z, m, t;
    LIdentity(s);
    s[0][0] = c.scale.x, s[1][1] = c.scale.y, s[2][2] = c.scale.z;
    LAxis(x, 0, c.rotate.x), LAxis(y, 1, c.rotate.y), LAxis(z, 2, c.rotate.z);
    LMultiply(m, s, x), LMultiply(m, m, y), LMultiply(m, m, z);
    LIdentity(t);
    t[3][0] = c.translate.x, t[3][1] = c.translate.y, t[3][2] = c.translate.z;
    LMultiply(m, m, t);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) frame->Matrix.m[i][j] = float(m[i][j]);
    MV1_LOAD_SETTINGS settings = Settings();
    settings.IgnoreScale = c.ignoreScale;
    const int model = Convert(r, &settings);
    ASSERT_GE(model, 0);
    const MV1_BASE_FRAME &f = BaseOf(model)->Frames[0];
    EXPECT_EQ(0, f.RotateOrder);
    const VEC3F wantScale = c.ignoreScale ? VEC3F{1, 1, 1} : c.scale;
    EXPECT_NEAR(wantScale.x, f.Scale.x, 1e-4);
    EXPECT_NEAR(wantScale.y, f.Scale.y, 1e-4);
    EXPECT_NEAR(wantScale.z, f.Scale.z, 1e-4);
    EXPECT_NEAR(c.translate.x, f.Translate.x, 1e-5);
    EXPECT_NEAR(c.translate.z, f.Translate.z, 1e-5);
    if (std::string(c.name).find("lock") == std::string::npos) {
      EXPECT_NEAR(c.rotate.x, f.Rotate.x, 1e-4);
      EXPECT_NEAR(c.rotate.y, f.Rotate.y, 1e-4);
      EXPECT_NEAR(c.rotate.z, f.Rotate.z, 1e-4);
    }
    // The frame's world matrix is the given matrix (scale dropped when ignored).
    if (!c.ignoreScale) {
      const MAT4F w = MV1GetFrameWorldMatrix(model, 0);
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(double(m[i][j]), w.m[i][j], 3e-4) << i << "," << j;
    }
    MV1DestroyModel(model);
  }
}

// A strip around a chain of 60 bones; each ring follows two neighbouring bones with weights that do
// not add up to one, and some rings a third bone. Posed by user matrices, the world positions are the
// weighted sums computed here with the weights scaled to a sum of one.
struct Strip {
  std::vector<VEC3F> positions;
  std::vector<std::vector<std::pair<int, float>>> weights;  // (bone 0..59, weight) per position
  std::vector<std::vector<int>> polygons;
};

Strip MakeStrip() {
  Strip s;
  const int rings = 61;
  for (int r = 0; r < rings; ++r) {
    const float y = 1.0f + float(r) * 0.98f;
    const int bone = std::min(58, int(y) - 1);
    for (int k = 0; k < 4; ++k) {
      const float a = 1.5707963f * k;
      s.positions.push_back(VEC3F{0.3f * std::cos(a), y, 0.3f * std::sin(a)});
      std::vector<std::pair<int, float>> w = {{bone, 0.5f}, {bone + 1, 0.25f}};
      if (r % 3 == 0 && bone + 2 < 60) w.push_back({bone + 2, 0.25f});
      s.weights.push_back(w);
    }
  }
  for (int r = 0; r + 1 < rings; ++r)
    for (int k = 0; k < 4; ++k) {
      const int a = r * 4 + k, b = r * 4 + (k + 1) % 4;
      s.polygons.push_back({a, b, b + 4, a + 4});
    }
  return s;
}

TEST_F(ModelConvertTest, ASixtyBoneStripSkinsLikeTheReference) {
  const Strip strip = MakeStrip();
  ReadModel r;
  MV1_READ_FRAME *root = MV1Read_AddFrame(&r.model, "Root", nullptr);
  std::vector<MV1_READ_FRAME *> bones;
  MV1_READ_FRAME *parent = root;
  for (int i = 0; i < 60; ++i) {
    parent = MV1Read_AddFrame(&r.model, ("Bone" + std::to_string(i)).c_str(), parent);
    parent->Matrix.m[3][1] = 1.0f;  // each bone one unit above its parent
    bones.push_back(parent);
  }
  MV1_READ_MESH *mesh = r.Mesh(root, strip.positions, strip.polygons, MV1Read_AddMaterial(&r.model, "Skin"));
  for (int b = 0; b < 60; ++b) {
    std::vector<MV1_READ_SKINWEIGHT_DATA> data;
    for (size_t p = 0; p < strip.weights.size(); ++p)
      for (auto [bone, w] : strip.weights[p])
        if (bone == b) data.push_back({uint32_t(p), w});
    MV1_READ_SKINWEIGHT *sw = MV1Read_AddSkinWeight(&r.model);
    sw->BoneFrame = bones[size_t(b)]->Index;
    Mat4F_SetIdentity(&sw->ModelLocalMatrix);
    sw->ModelLocalMatrix.m[3][1] = -float(b + 1);  // model space to the bone's rest space
    sw->DataCount = int(data.size());
    sw->Data = r.Alloc<MV1_READ_SKINWEIGHT_DATA>(data.size());
    std::copy(data.begin(), data.end(), sw->Data);
    MV1Read_AddMeshSkinWeight(mesh, sw);
  }
  const int model = Convert(r);
  ASSERT_GE(model, 0);
  const MV1_BASE_MODEL *base = BaseOf(model);
  EXPECT_EQ(int(strip.polygons.size()) * 2, base->HeaderValue164);
  // Bone sets: four-bone lists of at most 54 bones that hold every bone of their faces.
  const MV1_BASE_FRAME &frame = base->Frames[0];
  std::set<int> covered;
  int listTriangles = 0;
  for (int l = 0; l < frame.Meshes[0].TriangleListCount; ++l) {
    const MV1_BASE_TRIANGLE_LIST &list = frame.Meshes[0].TriangleLists[l];
    EXPECT_EQ(MV1_VERTEX_TYPE_SKIN_4BONE, list.VertexType);
    EXPECT_LE(list.UseBoneCount, 54);
    EXPECT_GE(list.UseBoneCount, 1);
    listTriangles += list.IndexCount / 3;
    std::set<int> slots(list.UseBones, list.UseBones + list.UseBoneCount);
    for (int i = 0; i < list.IndexCount; ++i) {
      const int meshVertex = list.MeshVertexIndices[list.Indices[i]];
      const MV1_BASE_POSITION *p = MV1_FramePosition(&frame, MV1_MeshVertex(&frame.Meshes[0], meshVertex)->PositionIndex);
      for (int k = 0; k < frame.MaxBoneBlendCount && p->Bones[k].Slot >= 0; ++k) {
        EXPECT_TRUE(slots.count(p->Bones[k].Slot)) << "list " << l;
        covered.insert(p->Bones[k].Slot);
      }
    }
  }
  EXPECT_GE(frame.Meshes[0].TriangleListCount, 2);
  EXPECT_EQ(base->HeaderValue164, listTriangles);
  EXPECT_EQ(60u, covered.size());
  // Weights 0.5 and 0.25 are kept as 2/3 and 1/3.
  const MV1_BASE_POSITION *p1 = MV1_FramePosition(&frame, 4);
  EXPECT_NEAR(2.0 / 3.0, p1->Bones[0].Weight, 1e-6);
  EXPECT_NEAR(1.0 / 3.0, p1->Bones[1].Weight, 1e-6);
  EXPECT_EQ(-1, p1->Bones[2].Slot);

  // Pose: every fifth bone turned about Z, each by its own angle.
  std::vector<std::array<std::array<long double, 4>, 4>> world(61);
  LMat w;
  LIdentity(w);
  for (int b = 0; b < 60; ++b) {
    LMat local, turn, move;
    LIdentity(move);
    move[3][1] = 1;
    LAxis(turn, 2, b % 5 == 0 ? 0.05L * (b + 1) : 0.0L);
    LMultiply(local, turn, move);
    if (b % 5 == 0) {
      MAT4F user;
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) user.m[i][j] = float(local[i][j]);
      ASSERT_EQ(0, MV1SetFrameUserMatrix(model, b + 1, &user));
    }
    LMultiply(w, local, w);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) world[size_t(b)][i][j] = w[i][j];
  }
  const MV1_POLY_LIST list = MV1GetPolyList(model, -1, 1, 1, -1);
  ASSERT_EQ(int(strip.positions.size()), list.VertexCount);
  for (size_t p = 0; p < strip.positions.size(); ++p) {
    long double sum = 0, out[3] = {};
    for (auto [b, weight] : strip.weights[p]) sum += weight;
    const VEC3F at = strip.positions[p];
    for (auto [b, weight] : strip.weights[p]) {
      const long double rest[3] = {at.x, at.y - (b + 1), at.z};
      for (int j = 0; j < 3; ++j)
        out[j] += weight / sum *
                  (rest[0] * world[size_t(b)][0][j] + rest[1] * world[size_t(b)][1][j] + rest[2] * world[size_t(b)][2][j] +
                   world[size_t(b)][3][j]);
    }
    const VEC3F got = list.Vertices[p].Position;
    EXPECT_NEAR(double(out[0]), got.x, 2e-3) << p;
    EXPECT_NEAR(double(out[1]), got.y, 2e-3) << p;
    EXPECT_NEAR(double(out[2]), got.z, 2e-3) << p;
  }
  MV1DestroyModel(model);
}

// Matrix rotation keys become Euler keys; at each key time the frame turns by the key's matrix.
TEST_F(ModelConvertTest, MatrixRotationKeysPlayBackAtTheirKeys) {
  ReadModel r;
  MV1_READ_FRAME *frame = MV1Read_AddFrame(&r.model, "Spin", nullptr);
  (void)frame;
  MV1_READ_ANIMSET *set = MV1Read_AddAnimSet(&r.model, "Spin");
  MV1_READ_ANIM *anim = MV1Read_AddAnim(&r.model, set);
  anim->TargetFrameIndex = 0;
  anim->MaxTime = 30;
  set->MaxTime = 30;
  MV1_READ_KEYSET *keys = MV1Read_AddAnimKeySet(&r.model, anim);
  const long double angles[][3] = {{0, 0, 0}, {0.3L, 1.5707963L, 0}, {2.5L, -0.5L, 3.0L}, {-2.9L, 0.2L, -3.1L}};
  const int n = 4;
  keys->Type = MV1_KEY_TYPE_MATRIX3X3;
  keys->DataType = MV1_KEY_DATA_MATRIX3X3;
  keys->TimeType = MV1_KEY_TIME_EXPLICIT;
  keys->Num = n;
  float *values = r.Alloc<float>(9 * n);
  keys->KeyTime = r.Alloc<float>(n);
  std::vector<std::array<std::array<long double, 3>, 3>> want(n);
  for (int i = 0; i < n; ++i) {
    LMat x, y, z, m;
    LAxis(z, 2, angles[i][2]), LAxis(y, 1, angles[i][1]), LAxis(x, 0, angles[i][0]);
    // Any order of turns: the converter must find angles that rebuild it.
    LMultiply(m, z, x), LMultiply(m, m, y);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) values[9 * i + 3 * a + b] = float(m[a][b]), want[size_t(i)][a][b] = m[a][b];
    keys->KeyTime[i] = float(10 * i);
  }
  keys->KeyData = values;
  r.model.KeyDataSize += 40 * n;
  MV1_READ_KEYSET *move = MV1Read_AddAnimKeySet(&r.model, anim);
  move->Type = MV1_KEY_TYPE_VECTOR;
  move->DataType = MV1_KEY_DATA_TRANSLATE;
  move->TimeType = MV1_KEY_TIME_EXPLICIT;
  move->Num = 2;
  VEC3F *offsets = r.Alloc<VEC3F>(2);
  offsets[0] = VEC3F{0, 0, 0}, offsets[1] = VEC3F{6, 0, -3};
  move->KeyData = offsets;
  move->KeyTime = r.Alloc<float>(2);
  move->KeyTime[0] = 0, move->KeyTime[1] = 30;
  const int model = Convert(r);
  ASSERT_GE(model, 0);
  const MV1_BASE_ANIMSET &baseSet = BaseOf(model)->AnimSets[0];
  ASSERT_EQ(1, baseSet.AnimCount);
  EXPECT_EQ(MV1_KEY_TYPE_VECTOR, baseSet.Anims[0].KeySets[0].Type);
  EXPECT_EQ(MV1_KEY_DATA_ROTATE, baseSet.Anims[0].KeySets[0].DataType);
  ASSERT_EQ(0, MV1BindAnim(model, 0, -1, 0));
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(0, MV1SetBoundAnimTime(model, 0, float(10 * i)));
    const MAT4F w = MV1GetFrameWorldMatrix(model, 0);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) EXPECT_NEAR(double(want[size_t(i)][a][b]), w.m[a][b], 4e-4) << "key " << i;
    EXPECT_NEAR(6.0 * i / 3.0, w.m[3][0], 1e-4);
  }
  MV1DestroyModel(model);
}

TEST_F(ModelConvertTest, MeshesWithoutMaterialGetNoMaterial) {
  ReadModel r;
  MV1_READ_FRAME *frame = MV1Read_AddFrame(&r.model, "F", nullptr);
  r.Mesh(frame, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, MV1Read_AddMaterial(&r.model, "Own"));
  r.Mesh(frame, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {{0, 1, 2}}, nullptr);
  const int model = Convert(r);
  ASSERT_GE(model, 0);
  const MV1_BASE_MODEL *base = BaseOf(model);
  ASSERT_EQ(2, base->MaterialCount);
  ASSERT_EQ(2, base->MeshCount);
  EXPECT_STREQ("Own", base->Meshes[0].Material->Name);
  EXPECT_STREQ("NoMaterial", base->Meshes[1].Material->Name);
  MV1DestroyModel(model);
}

// Vertex colours go into the mesh vertices, and the alpha below one is noted, but a converted mesh
// still draws with its material's colours: its translucency follows the material's opaque diffuse.
TEST_F(ModelConvertTest, VertexColoursStayInTheVerticesAndTheMaterialColoursDraw) {
  ReadModel r;
  MV1_READ_MESH *mesh = r.Mesh(MV1Read_AddFrame(&r.model, "F", nullptr), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}},
                               MV1Read_AddMaterial(&r.model, "Own"));
  mesh->VertexColorCount = 1;
  mesh->VertexColors = r.Alloc<COLOR_RGBAF>(1);
  mesh->VertexColors[0] = COLOR_RGBAF{1, 0, 0, 0.5f};
  const int model = Convert(r);
  ASSERT_GE(model, 0);
  const MV1_BASE_MODEL *base = BaseOf(model);
  ASSERT_EQ(1, base->MeshCount);
  const MV1_BASE_MESH &bm = base->Meshes[0];
  EXPECT_EQ(0, bm.UseVertexDiffuseColor);
  EXPECT_NE(0, bm.VertexAlphaNotOpaque);
  ASSERT_EQ(3, bm.VertexCount);
  for (int v = 0; v < bm.VertexCount; ++v) {
    const auto *vertex = reinterpret_cast<const MV1_BASE_MESH_VERTEX *>(reinterpret_cast<const uint8_t *>(bm.Vertices) +
                                                                         int64_t(v) * bm.VertexUnitSize);
    EXPECT_EQ(255, vertex->DiffuseColor[2]) << v;  // BGRA
    EXPECT_EQ(0, vertex->DiffuseColor[1]) << v;
    EXPECT_NE(255, vertex->DiffuseColor[3]) << v;
  }
  EXPECT_EQ(0, MV1ResolveMeshTranslucency(model, 0));
  MV1DestroyModel(model);
}

// The bit list the bone analysis keeps its rows in, worked by hand: a row of 10 bits takes two bytes
// and a flag byte; bits 0, 7 and 9 are bytes 0x81 and 0x02.
TEST_F(ModelConvertTest, BitListRowsHoldTheirBitsLowestFirst) {
  ReadModel r;
  MV1_BIT_LIST list;
  ASSERT_EQ(0, BitList_Init(&list, 10, 4, &r.model.MemChain));
  EXPECT_EQ(3, list.RowBytes);
  EXPECT_EQ(4, list.RowCount);
  EXPECT_EQ(10, list.BitCount);
  EXPECT_EQ(0, list.UsedRowCount);
  for (int bit : {0, 7, 9, 7}) BitList_SetBit(&list, 1, bit);
  EXPECT_EQ(1, list.UsedRowCount);
  const uint8_t *row1 = list.Rows + 3;
  EXPECT_EQ(0x81, row1[0]);
  EXPECT_EQ(0x02, row1[1]);
  EXPECT_EQ(1, row1[2]);
  uint16_t bits[10] = {};
  ASSERT_EQ(3, BitList_GetSetBits(&list, 1, bits));
  EXPECT_EQ(0, bits[0]);
  EXPECT_EQ(7, bits[1]);
  EXPECT_EQ(9, bits[2]);
  EXPECT_EQ(0, BitList_GetSetBits(&list, 0, bits));
  // A row read out carries flag 0; another row ORed in adds its bits and leaves the flag.
  BitList_SetBit(&list, 2, 3);
  uint8_t work[3] = {0xFF, 0xFF, 0xFF};
  BitList_GetRow(&list, 1, work);
  EXPECT_EQ(0x81, work[0]);
  EXPECT_EQ(0x02, work[1]);
  EXPECT_EQ(0, work[2]);
  BitList_OrRow(&list, 2, work);
  EXPECT_EQ(0x89, work[0]);
  EXPECT_EQ(0, work[2]);
  EXPECT_EQ(4, BitList_CountBits(work, 3));
  // Copied into an unused row, the row counts as used as its source's flag says from then on.
  EXPECT_EQ(2, list.UsedRowCount);
  BitList_CopyRow(&list, 3, work);
  EXPECT_EQ(3, list.UsedRowCount);
  ASSERT_EQ(4, BitList_GetSetBits(&list, 3, bits));
  EXPECT_EQ((std::vector<uint16_t>{0, 3, 7, 9}), std::vector<uint16_t>(bits, bits + 4));
  BitList_CopyRow(&list, 3, work);  // its flag is still 0: counted again
  EXPECT_EQ(4, list.UsedRowCount);
  EXPECT_EQ(0, BitList_CountBits(list.Rows, 3));
}

// A face of fewer than three corners (an importer may pass one on) is left out; the triangle beside it stays.
TEST_F(ModelConvertTest, FacesOfFewerThanThreeCornersAreLeftOut) {
  ReadModel r;
  r.Mesh(MV1Read_AddFrame(&r.model, "F", nullptr), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1}, {0, 1, 2}, {2}, {}},
         MV1Read_AddMaterial(&r.model, "M"));
  const int model = Convert(r);
  ASSERT_GE(model, 0);
  const MV1_BASE_MESH &bm = BaseOf(model)->Meshes[0];
  EXPECT_EQ(1, bm.TriangleCount);
  EXPECT_EQ(1, bm.FaceCount);
  MV1DestroyModel(model);
}

// Faulty read models: one log line, -1, and nothing of the conversion left allocated.
TEST_F(ModelConvertTest, FaultyReadModelsFailCleanly) {
  struct Case {
    const char *name;
    void (*spoil)(ReadModel &, MV1_READ_MESH *);
    const char *logged;
  };
  const Case cases[] = {
      {"a skin weight without its bone frame",
       [](ReadModel &r, MV1_READ_MESH *mesh) {
         MV1_READ_SKINWEIGHT *sw = MV1Read_AddSkinWeight(&r.model);
         sw->BoneFrame = -1;
         MV1Read_AddMeshSkinWeight(mesh, sw);
       },
       "スキンウエイト"},
      {"a corner beyond the positions",
       [](ReadModel &, MV1_READ_MESH *mesh) { mesh->Faces[0].VertexIndex[2] = 3; }, "Read Model Convert Error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int blocks = Memory_GetAllocCount();
    {
      ReadModel r;
      MV1_READ_MESH *mesh =
          r.Mesh(MV1Read_AddFrame(&r.model, "F", nullptr), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, nullptr);
      c.spoil(r, mesh);
      const int lines = CountLines(ReadLog());
      EXPECT_EQ(-1, Convert(r));
      const std::string log = ReadLog();
      EXPECT_EQ(1, CountLines(log) - lines) << log;
      EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
      EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_MODEL_BASE].Num);
    }
    EXPECT_EQ(blocks, Memory_GetAllocCount());
  }
  // Weights that add up to zero leave the position where it is, not at NaN.
  ReadModel r;
  MV1_READ_FRAME *root = MV1Read_AddFrame(&r.model, "Root", nullptr);
  MV1_READ_FRAME *bone = MV1Read_AddFrame(&r.model, "Bone", root);
  MV1_READ_MESH *mesh = r.Mesh(root, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, nullptr);
  MV1_READ_SKINWEIGHT *sw = MV1Read_AddSkinWeight(&r.model);
  sw->BoneFrame = bone->Index;
  Mat4F_SetIdentity(&sw->ModelLocalMatrix);
  sw->DataCount = 3;
  sw->Data = r.Alloc<MV1_READ_SKINWEIGHT_DATA>(3);
  for (int i = 0; i < 3; ++i) sw->Data[i] = {uint32_t(i), i == 0 ? 0.0f : 1.0f};
  MV1Read_AddMeshSkinWeight(mesh, sw);
  const int model = Convert(r);
  ASSERT_GE(model, 0);
  const MV1_POLY_LIST list = MV1GetPolyList(model, -1, 1, 0, -1);
  for (int v = 0; v < list.VertexCount; ++v) {
    EXPECT_TRUE(std::isfinite(list.Vertices[v].Position.x));
    EXPECT_TRUE(std::isfinite(list.Vertices[v].Position.y));
  }
  MV1DestroyModel(model);
}

}  // namespace

namespace {

// Key thinning on read key sets: which keys stay, and how the times are stored afterwards.
TEST_F(ModelConvertTest, KeysThatInterpolationReproducesAreDropped) {
  struct Case {
    const char *name;
    uint8_t type;
    std::vector<float> times;   // empty: evenly spaced from 0 by 1
    std::vector<float> values;  // components per key by type
    int wantNum;
    int wantTimeType;
    float wantUnit, wantStart;
  };
  std::vector<float> ten;
  for (int i = 0; i < 10; ++i) ten.insert(ten.end(), {1, 2, 3});
  const std::vector<Case> cases = {
      {"ten equal keys collapse to one at time 0 with the header step", 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, ten, 1, 0, 7, 0},
      {"a straight middle key goes", 1, {0, 1, 2}, {0, 0, 0, 1, 1, 1, 2, 2, 2}, 2, 1, 0, 0},
      {"unless the times make it bend", 1, {0, 1, 3}, {0, 0, 0, 1, 1, 1, 2, 2, 2}, 3, 1, 0, 0},
      {"evenly spaced keys that all stay keep a start and a step", 5, {2, 4, 6, 8}, {0, 3, 1, 5}, 4, 0, 2, 2},
      {"single floats on a line", 5, {0, 1, 2, 3, 4}, {0, 0.5f, 1, 1.5f, 2}, 2, 1, 0, 0},
      {"4x3 matrices are never thinned", 2, {0, 1, 2}, std::vector<float>(36, 1.0f), 3, 1, 0, 0},
      // Key 1: its next key's time equals the kept key 0's, so r divides by zero and the key stays;
      // key 2 lies on the line from key 1 to key 3 and goes.
      {"a key whose next key repeats the kept key's time stays", 5, {1, 1, 1, 2}, {5, 5, 5, 6}, 3, 1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadModel r;
    MV1Read_AddFrame(&r.model, "F", nullptr);
    MV1_READ_ANIM *anim = MV1Read_AddAnim(&r.model, MV1Read_AddAnimSet(&r.model, "S"));
    MV1_READ_KEYSET *k = MV1Read_AddAnimKeySet(&r.model, anim);
    k->Type = c.type;
    k->DataType = c.type == 5 ? MV1_KEY_DATA_TRANSLATE_X : MV1_KEY_DATA_TRANSLATE;
    k->TimeType = MV1_KEY_TIME_EXPLICIT;
    k->HeaderValue = 7;
    k->Num = int(c.times.size());
    k->KeyTime = r.Alloc<float>(c.times.size());
    std::copy(c.times.begin(), c.times.end(), k->KeyTime);
    float *values = r.Alloc<float>(c.values.size());
    std::copy(c.values.begin(), c.values.end(), values);
    k->KeyData = values;
    const int before = r.model.KeyDataSize = int(c.values.size() * 4 + c.times.size() * 4);
    ASSERT_EQ(0, MV1Read_OptimizeAnimKeySet(&r.model, k, 0));
    EXPECT_EQ(c.wantNum, k->Num);
    EXPECT_EQ(c.wantTimeType, k->TimeType);
    const int valueBytes = int(c.values.size() / c.times.size()) * 4;
    EXPECT_EQ(k->Num * valueBytes + (k->TimeType == 1 ? 4 * k->Num : 0), r.model.KeyDataSize) << before;
    if (k->TimeType == 0) {
      EXPECT_EQ(c.wantUnit, k->UnitTime);
      EXPECT_EQ(c.wantStart, k->StartTime);
    }
  }
}

// Through the conversion: a translation set with many keys, most on straight runs, plays back the
// same at every time after its keys were thinned.
TEST_F(ModelConvertTest, ThinnedKeysPlayBackTheSame) {
  ReadModel r;
  MV1Read_AddFrame(&r.model, "F", nullptr);
  MV1_READ_ANIMSET *set = MV1Read_AddAnimSet(&r.model, "Walk");
  set->MaxTime = 40;
  MV1_READ_ANIM *anim = MV1Read_AddAnim(&r.model, set);
  anim->TargetFrameIndex = 0;
  anim->MaxTime = 40;
  MV1_READ_KEYSET *k = MV1Read_AddAnimKeySet(&r.model, anim);
  const int n = 41;
  k->Type = MV1_KEY_TYPE_VECTOR;
  k->DataType = MV1_KEY_DATA_TRANSLATE;
  k->TimeType = MV1_KEY_TIME_EXPLICIT;
  k->Num = n;
  k->KeyTime = r.Alloc<float>(n);
  VEC3F *values = r.Alloc<VEC3F>(n);
  auto path = [](float t) {
    // Straight runs with corners at 10, 25 and 33.
    const float x = t < 10 ? t : t < 25 ? 10 - (t - 10) * 0.5f : t < 33 ? 2.5f + (t - 25) * 2 : 18.5f;
    return VEC3F{x, t < 25 ? 0.0f : (t - 25) * 0.25f, 1.0f};
  };
  for (int i = 0; i < n; ++i) k->KeyTime[i] = float(i), values[i] = path(float(i));
  k->KeyData = values;
  r.model.KeyDataSize = n * 16;
  const int model = Convert(r);
  ASSERT_GE(model, 0);
  const MV1_BASE_KEYSET &stored = BaseOf(model)->AnimSets[0].Anims[0].KeySets[0];
  EXPECT_LT(stored.Num, 8);
  ASSERT_EQ(0, MV1BindAnim(model, 0, -1, 0));
  for (float t = 0; t <= 40; t += 0.75f) {
    ASSERT_EQ(0, MV1SetBoundAnimTime(model, 0, t));
    const VEC3F want = path(t), got = MV1GetFrameWorldPosition(model, 0);
    EXPECT_NEAR(want.x, got.x, 1e-4) << t;
    EXPECT_NEAR(want.y, got.y, 1e-4) << t;
    EXPECT_NEAR(want.z, got.z, 1e-4) << t;
  }
  MV1DestroyModel(model);
}

}  // namespace

namespace {

// Two triangles folded along a shared edge: with their normals apart (a small smoothing angle) the
// edge gets two zero-area triangles, each corner taking the normal of its own face; with one normal
// per corner (a wide angle) nothing is added.
TEST_F(ModelConvertTest, CreasesGetZeroAreaTrianglesForOutlines) {
  const struct {
    float degrees;
    int triangles;
  } cases[] = {{30.0f, 4}, {179.0f, 2}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.degrees);
    ReadModel r;
    r.Mesh(MV1Read_AddFrame(&r.model, "Ridge", nullptr), {{0, 0, 0}, {0, 0, 1}, {1, 1, 0}, {-1, 1, 0}},
           {{0, 1, 2}, {1, 0, 3}}, MV1Read_AddMaterial(&r.model, "M"));
    MV1_LOAD_SETTINGS s = Settings();
    s.AddDegeneratePolygons = 1;
    s.SmoothingAngle = c.degrees * 3.14159265f / 180.0f;
    const int model = Convert(r, &s);
    ASSERT_GE(model, 0);
    const MV1_BASE_FRAME &frame = BaseOf(model)->Frames[0];
    const MV1_BASE_MESH &mesh = frame.Meshes[0];
    EXPECT_EQ(c.triangles, BaseOf(model)->HeaderValue164);
    int zeroArea = 0;
    for (int f = 0; f < mesh.FaceCount; ++f) {
      std::set<int> positions;
      std::set<int> normals;
      for (int k = 0; k < 3; ++k) {
        const MV1_BASE_MESH_VERTEX *v = MV1_MeshVertex(&mesh, mesh.Faces[f].VertexIndex[k]);
        positions.insert(v->PositionIndex);
        normals.insert(v->NormalIndex);
      }
      if (positions.size() < 3) {
        ++zeroArea;
        // Two corners at one position, with the two faces' different normals.
        EXPECT_EQ(2u, positions.size());
        EXPECT_GE(normals.size(), 2u);
        EXPECT_TRUE(positions.count(0) && positions.count(1));
      }
    }
    EXPECT_EQ(c.triangles - 2, zeroArea);
    MV1DestroyModel(model);
  }
}

}  // namespace

namespace {

using LVec = std::array<long double, 3>;
LVec LNormalised(LVec v) {
  const long double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return LVec{v[0] / l, v[1] / l, v[2] / l};
}
LVec LFaceNormal(const std::vector<VEC3F> &p, int a, int b, int c) {
  const LVec u = {(long double)p[b].x - p[a].x, (long double)p[b].y - p[a].y, (long double)p[b].z - p[a].z};
  const LVec v = {(long double)p[c].x - p[a].x, (long double)p[c].y - p[a].y, (long double)p[c].z - p[a].z};
  return LNormalised(LVec{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]});
}

// Corner normals are grown face by face around their position: neighbours within the smoothing angle
// of each other join, even when the ends of a fan lie further apart than the angle; a neighbour whose
// winding disagrees across the shared edge stops the walk even at a smoothing angle of half a turn.
TEST_F(ModelConvertTest, CornerNormalsWalkAroundTheirPosition) {
  struct Case {
    const char *name;
    std::vector<VEC3F> points;
    std::vector<std::vector<int>> faces;
    float smoothing;
    // Per position: the faces whose normals sum to the normal of that position's corners in each
    // listed face (position -> face -> the faces summed).
    std::map<int, std::map<int, std::vector<int>>> want;
    int normals;
  };
  // A steep fan of three triangles around the apex 0: neighbours 60 degrees apart around the axis
  // (their normals about 59 degrees apart), the outer two about 117 degrees apart.
  std::vector<VEC3F> fan = {{0, 0, 0}};
  for (int i = 0; i < 4; ++i) fan.push_back(VEC3F{std::cos(1.0471976f * i), std::sin(1.0471976f * i), -5.0f});
  const std::vector<VEC3F> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<Case> cases = {
      {"a fan shares one normal at its apex",
       fan,
       {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}},
       1.5620697f,
       {{0, {{0, {0, 1, 2}}, {1, {0, 1, 2}}, {2, {0, 1, 2}}}},
        {1, {{0, {0}}}},
        {2, {{0, {0, 1}}, {1, {0, 1}}}},
        {3, {{1, {1, 2}}, {2, {1, 2}}}},
        {4, {{2, {2}}}}},
       5},
      {"disagreeing winding keeps the faces apart",
       square,
       {{0, 1, 2}, {0, 3, 2}},
       3.1415927f,
       {{0, {{0, {0}}, {1, {1}}}}, {1, {{0, {0}}}}, {2, {{0, {0}}, {1, {1}}}}, {3, {{1, {1}}}}},
       6},
      {"agreeing winding joins them",
       square,
       {{0, 1, 2}, {0, 2, 3}},
       0.1f,
       {{0, {{0, {0, 1}}, {1, {0, 1}}}}, {1, {{0, {0}}}}, {2, {{0, {0, 1}}, {1, {0, 1}}}}, {3, {{1, {1}}}}},
       4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadModel r;
    r.Mesh(MV1Read_AddFrame(&r.model, "F", nullptr), c.points, c.faces, MV1Read_AddMaterial(&r.model, "M"));
    MV1_LOAD_SETTINGS s = Settings();
    s.SmoothingAngle = c.smoothing;
    const int model = Convert(r, &s);
    ASSERT_GE(model, 0);
    const MV1_BASE_FRAME &frame = BaseOf(model)->Frames[0];
    EXPECT_EQ(c.normals, frame.NormalCount);
    const MV1_BASE_MESH &mesh = frame.Meshes[0];
    ASSERT_EQ(int(c.faces.size()), mesh.FaceCount);
    for (int f = 0; f < mesh.FaceCount; ++f) {
      // Base faces keep the read order (one material, no reversed copies).
      for (int k = 0; k < 3; ++k) {
        const MV1_BASE_MESH_VERTEX *v = MV1_MeshVertex(&mesh, mesh.Faces[f].VertexIndex[k]);
        const int position = v->PositionIndex;
        ASSERT_TRUE(c.want.count(position) && c.want.at(position).count(f)) << "face " << f << " position " << position;
        LVec sum = {0, 0, 0};
        for (int g : c.want.at(position).at(f)) {
          const LVec n = LFaceNormal(c.points, c.faces[size_t(g)][0], c.faces[size_t(g)][1], c.faces[size_t(g)][2]);
          for (int a = 0; a < 3; ++a) sum[size_t(a)] += n[size_t(a)];
        }
        const LVec want = LNormalised(sum);
        const VEC3F got = frame.Normals[v->NormalIndex].Normal;
        EXPECT_NEAR(double(want[0]), got.x, 1e-5) << "face " << f << " position " << position;
        EXPECT_NEAR(double(want[1]), got.y, 1e-5) << "face " << f << " position " << position;
        EXPECT_NEAR(double(want[2]), got.z, 1e-5) << "face " << f << " position " << position;
      }
    }
    MV1DestroyModel(model);
  }
}

// Vector key sets with an axis that never moves are split per axis (the still axis keeps one key);
// three one-axis sets with the same times are merged into one vector set. Playback follows the keys
// either way.
TEST_F(ModelConvertTest, KeySetsAreSplitAndMergedPerAxis) {
  struct Case {
    const char *name;
    bool perAxisInput;          // three one-axis translation sets instead of one vector set
    std::vector<float> yTimes;  // per-axis input: the Y set's times (the others use 0, 10, 20, 30, 40)
    int setFlag1, noSplit;
    std::vector<std::pair<int, int>> want;  // (target, key count) of the stored key sets, in order
  };
  const std::vector<float> times = {0, 10, 20, 30, 40};
  const std::vector<Case> cases = {
      {"Y still: split, Y down to one key", false, {}, 0, 0, {{11, 5}, {12, 1}, {13, 5}}},
      {"matrix-blend sets are not split", false, {}, 1, 0, {{10, 5}}},
      {"not when the loader forbids it", false, {}, 0, 1, {{10, 5}}},
      {"one-axis sets with one time line merge", true, times, 0, 0, {{10, 5}}},
      {"one-axis sets with other times stay", true, {0, 5, 20, 35, 40}, 0, 0, {{11, 5}, {12, 5}, {13, 5}}},
  };
  // X and Z bend at every key; Y stays at 5 (vector input) or moves on its own line (per-axis input).
  auto xAt = [](float t) { return t * t * 0.01f; };
  auto zAt = [](float t) { return 3.0f - std::fabs(t - 15.0f) * 0.2f - (t > 30 ? 1.0f : 0.0f); };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadModel r;
    r.model.NoKeySetSplit = c.noSplit;
    MV1Read_AddFrame(&r.model, "F", nullptr);
    MV1_READ_ANIMSET *set = MV1Read_AddAnimSet(&r.model, "Move");
    set->MaxTime = 40;
    set->SetFlag1 = c.setFlag1;
    MV1_READ_ANIM *anim = MV1Read_AddAnim(&r.model, set);
    anim->TargetFrameIndex = 0;
    anim->MaxTime = 40;
    const int n = int(times.size());
    std::function<float(float)> yAt = [](float) { return 5.0f; };
    if (c.perAxisInput) {
      yAt = [](float t) { return std::sin(t * 0.1f) * 4.0f; };
      for (int axis = 0; axis < 3; ++axis) {
        MV1_READ_KEYSET *k = MV1Read_AddAnimKeySet(&r.model, anim);
        k->Type = MV1_KEY_TYPE_FLOAT;
        k->DataType = uint8_t(MV1_KEY_DATA_TRANSLATE_X + axis);
        k->TimeType = MV1_KEY_TIME_EXPLICIT;
        k->Num = n;
        k->KeyTime = r.Alloc<float>(size_t(n));
        float *values = r.Alloc<float>(size_t(n));
        for (int i = 0; i < n; ++i) {
          const float t = axis == 1 ? c.yTimes[size_t(i)] : times[size_t(i)];
          k->KeyTime[i] = t;
          values[i] = axis == 0 ? xAt(t) : axis == 1 ? yAt(t) : zAt(t);
        }
        k->KeyData = values;
      }
    } else {
      MV1_READ_KEYSET *k = MV1Read_AddAnimKeySet(&r.model, anim);
      k->Type = MV1_KEY_TYPE_VECTOR;
      k->DataType = MV1_KEY_DATA_TRANSLATE;
      k->TimeType = MV1_KEY_TIME_EXPLICIT;
      k->Num = n;
      k->KeyTime = r.Alloc<float>(size_t(n));
      VEC3F *values = r.Alloc<VEC3F>(size_t(n));
      for (int i = 0; i < n; ++i) k->KeyTime[i] = times[size_t(i)], values[i] = VEC3F{xAt(times[size_t(i)]), 5.0f, zAt(times[size_t(i)])};
      k->KeyData = values;
    }
    const int model = Convert(r);
    ASSERT_GE(model, 0);
    const MV1_BASE_ANIM &stored = BaseOf(model)->AnimSets[0].Anims[0];
    std::vector<std::pair<int, int>> got;
    for (int i = 0; i < stored.KeySetCount; ++i) got.emplace_back(stored.KeySets[i].DataType, stored.KeySets[i].Num);
    EXPECT_EQ(c.want, got);
    // Played back between and at the keys: linear between each axis's own keys.
    auto linear = [](const std::vector<float> &ts, const std::function<float(float)> &f, float t) {
      size_t i = 0;
      while (i + 2 < ts.size() && t > ts[i + 1]) ++i;
      const float r = (t - ts[i]) / (ts[i + 1] - ts[i]);
      return f(ts[i]) + (f(ts[i + 1]) - f(ts[i])) * r;
    };
    const std::vector<float> &yTimes = c.perAxisInput ? c.yTimes : times;
    ASSERT_EQ(0, MV1BindAnim(model, 0, -1, 0));
    for (float t = 0; t <= 40; t += 2.5f) {
      ASSERT_EQ(0, MV1SetBoundAnimTime(model, 0, t));
      const VEC3F p = MV1GetFrameWorldPosition(model, 0);
      EXPECT_NEAR(linear(times, xAt, t), p.x, 1e-4) << t;
      EXPECT_NEAR(linear(yTimes, yAt, t), p.y, 1e-4) << t;
      EXPECT_NEAR(linear(times, zAt, t), p.z, 1e-4) << t;
    }
    MV1DestroyModel(model);
  }
}

}  // namespace

namespace {

// ---- Position merging, tangents and list sizes ----

// Skin weights for a read mesh from per-position (bone, weight) lists; bones are frames 1 .. n.
void AddInfluences(ReadModel &r, MV1_READ_MESH *mesh, const std::vector<std::vector<std::pair<int, float>>> &influences,
                   int bones) {
  for (int b = 0; b < bones; ++b) {
    std::vector<MV1_READ_SKINWEIGHT_DATA> data;
    for (size_t p = 0; p < influences.size(); ++p)
      for (auto [bone, w] : influences[p])
        if (bone == b) data.push_back({uint32_t(p), w});
    MV1_READ_SKINWEIGHT *sw = MV1Read_AddSkinWeight(&r.model);
    sw->BoneFrame = b + 1;
    Mat4F_SetIdentity(&sw->ModelLocalMatrix);
    sw->DataCount = int(data.size());
    sw->Data = r.Alloc<MV1_READ_SKINWEIGHT_DATA>(data.size() + 1);
    std::copy(data.begin(), data.end(), sw->Data);
    MV1Read_AddMeshSkinWeight(mesh, sw);
  }
}

// Positions 0 and 1 are the pair under test; 2 and 3 lie far away. Faces (0, 2, 3) and (1, 3, 2).
TEST_F(ModelConvertTest, NearbyPositionsWithTheSameInfluencesMerge) {
  using Influences = std::vector<std::pair<int, float>>;
  const Influences half = {{0, 0.5f}, {1, 0.5f}};
  struct Case {
    const char *name;
    VEC3F second;
    Influences first, secondInfluences;
    bool skinned, shaped, merges;
  };
  const Case cases[] = {
      {"5e-6 apart, same influences", {0, 0, 0.000005f}, half, half, true, false, true},
      {"1e-4 apart", {0, 0, 0.0001f}, half, half, true, false, false},
      {"just past the tolerance on x", {0.0000102f, 0, 0}, half, half, true, false, false},
      {"one weight 0.50001", {0, 0, 0}, half, {{0, 0.5f}, {1, 0.50001f}}, true, false, false},
      {"the same influences listed the other way", {0, 0, 0}, half, {{1, 0.5f}, {0, 0.5f}}, true, false, true},
      {"one bone more", {0, 0, 0}, half, {{0, 0.5f}, {1, 0.5f}, {2, 0.25f}}, true, false, false},
      {"no skin weights, same place", {0, 0, 0}, {}, {}, false, false, true},
      {"a mesh that a shape moves", {0, 0, 0}, {}, {}, false, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadModel r;
    MV1_READ_FRAME *frame = MV1Read_AddFrame(&r.model, "F", nullptr);
    for (int b = 0; b < 3; ++b) MV1Read_AddFrame(&r.model, ("B" + std::to_string(b)).c_str(), frame);
    MV1_READ_MESH *mesh = r.Mesh(frame, {{0, 0, 0}, c.second, {1, 0, 0}, {0, 1, 0}}, {{0, 2, 3}, {1, 3, 2}},
                                 MV1Read_AddMaterial(&r.model, "M"));
    mesh->ToonOutlineScales = r.Alloc<float>(4);
    for (int p = 0; p < 4; ++p) mesh->ToonOutlineScales[p] = 0.1f * float(p + 1);
    mesh->HasShape = c.shaped;
    if (c.skinned) AddInfluences(r, mesh, {c.first, c.secondInfluences, {{2, 1.0f}}, {{2, 1.0f}}}, 3);
    ASSERT_TRUE(MV1Read_OptimizeVertices(&r.model, mesh));
    // Hand-derived: after a merge the kept positions are 0, 2, 3 (now 0, 1, 2).
    const std::vector<int> number = c.merges ? std::vector<int>{0, 0, 1, 2} : std::vector<int>{0, 1, 2, 3};
    ASSERT_EQ(c.merges ? 3 : 4, mesh->PositionCount);
    EXPECT_EQ(1.0f, mesh->Positions[number[2]].x);
    EXPECT_EQ(1.0f, mesh->Positions[number[3]].y);
    const std::vector<std::vector<int>> faces = {{0, 2, 3}, {1, 3, 2}};
    for (int f = 0; f < 2; ++f)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(uint32_t(number[size_t(faces[size_t(f)][size_t(k)])]), mesh->Faces[f].VertexIndex[k]);
    // The outline scales follow their positions.
    for (int p : {0, 2, 3}) EXPECT_FLOAT_EQ(0.1f * float(p + 1), mesh->ToonOutlineScales[number[size_t(p)]]);
    if (!c.skinned) continue;
    // A merged position's pairs weigh nothing and keep its old number; the others name the new numbers.
    auto sum = [](const Influences &list) {
      float total = 0.0f;
      for (auto &entry : list) total += entry.second;
      return total;
    };
    float atFirst = 0.0f, atSecond = 0.0f, atFar = 0.0f;
    size_t zeroed = 0;
    for (int w = 0; w < mesh->SkinWeightCount; ++w)
      for (int i = 0; i < mesh->SkinWeights[w]->DataCount; ++i) {
        const MV1_READ_SKINWEIGHT_DATA &d = mesh->SkinWeights[w]->Data[i];
        if (d.Weight == 0.0f) {
          ++zeroed;
          EXPECT_EQ(1u, d.PositionIndex);
          continue;
        }
        if (d.PositionIndex == uint32_t(number[0])) atFirst += d.Weight;
        if (!c.merges && d.PositionIndex == 1u) atSecond += d.Weight;
        if (d.PositionIndex == uint32_t(number[2]) || d.PositionIndex == uint32_t(number[3])) atFar += d.Weight;
      }
    EXPECT_EQ(c.merges ? c.secondInfluences.size() : 0u, zeroed);
    EXPECT_FLOAT_EQ(sum(c.first), atFirst);
    EXPECT_FLOAT_EQ(c.merges ? 0.0f : sum(c.secondInfluences), atSecond);
    EXPECT_FLOAT_EQ(2.0f, atFar);
  }
}

// The merge against a reference that compares every pair of positions as the rules say: in order, each
// position not yet merged takes every later one not yet merged that lies within 1e-5 on each axis (float
// differences) and has the same influence list (same length, every (skin weight, weight bits) of the
// first found in the second). Seeded meshes of positions clustered near anchors, on and beside the
// cells a faster search might use, with offsets on both sides of the tolerance and a few influence
// patterns; positions, face corners and skin-weight pairs are compared after the merge.
TEST_F(ModelConvertTest, MergingMatchesAComparisonOfEveryPair) {
  using Influences = std::vector<std::pair<int, float>>;
  const std::vector<Influences> patterns = {{}, {{0, 0.5f}, {1, 0.5f}}, {{0, 0.5f}, {1, 0.50001f}}, {{0, 1.0f}}, {{2, 1.0f}}};
  const float anchors[] = {0.0f, 1.0f, 0.00002f, -0.00001f, 1000.0f, -3.5f};
  const float offsets[] = {0.0f, 0.4e-5f, -0.4e-5f, 0.8e-5f, -0.8e-5f, 1.3e-5f, -1.3e-5f, 3e-5f};
  std::mt19937 rng(0x5EED0121u);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  int merges = 0;
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    const int n = 12;
    std::vector<VEC3F> positions;
    std::vector<Influences> influences;
    const bool skinned = trial % 4 != 3;
    for (int i = 0; i < n; ++i) {
      const float a = anchors[pick(3) + (trial % 2) * 3];
      positions.push_back(VEC3F{a + offsets[pick(8)], a + offsets[pick(4)], a - offsets[pick(8)]});
      influences.push_back(skinned ? patterns[pick(patterns.size())] : Influences{});
    }
    std::vector<std::vector<int>> faces;
    for (int f = 0; f < 8; ++f) faces.push_back({int(pick(n)), int(pick(n)), int(pick(n))});
    ReadModel r;
    MV1_READ_FRAME *frame = MV1Read_AddFrame(&r.model, "F", nullptr);
    for (int b = 0; b < 3; ++b) MV1Read_AddFrame(&r.model, ("B" + std::to_string(b)).c_str(), frame);
    MV1_READ_MESH *mesh = r.Mesh(frame, positions, faces, MV1Read_AddMaterial(&r.model, "M"));
    if (skinned) AddInfluences(r, mesh, influences, 3);
    // The reference's influence lists, in skin-weight (bone) order as the mesh holds them.
    std::vector<std::vector<std::pair<int, uint32_t>>> lists(n);
    for (int b = 0; b < (skinned ? 3 : 0); ++b)
      for (int p = 0; p < n; ++p)
        for (auto [bone, w] : influences[size_t(p)])
          if (bone == b) {
            uint32_t bits;
            std::memcpy(&bits, &w, 4);
            lists[size_t(p)].push_back({b, bits});
          }
    std::vector<int> into(n, -1);
    for (int p = 0; p < n; ++p) {
      if (into[size_t(p)] >= 0) continue;
      for (int q = p + 1; q < n; ++q) {
        if (into[size_t(q)] >= 0) continue;
        const VEC3F &a = positions[size_t(p)], &b = positions[size_t(q)];
        const bool nearby = std::fabs(a.x - b.x) <= 1e-5f && std::fabs(a.y - b.y) <= 1e-5f && std::fabs(a.z - b.z) <= 1e-5f;
        bool same = lists[size_t(p)].size() == lists[size_t(q)].size();
        for (const auto &entry : lists[size_t(p)])
          same = same && std::find(lists[size_t(q)].begin(), lists[size_t(q)].end(), entry) != lists[size_t(q)].end();
        if (nearby && same) into[size_t(q)] = p;
      }
    }
    std::vector<int> number(n);
    std::vector<VEC3F> kept;
    for (int p = 0; p < n; ++p)
      if (into[size_t(p)] < 0) {
        number[size_t(p)] = int(kept.size());
        kept.push_back(positions[size_t(p)]);
      }
    for (int p = 0; p < n; ++p)
      if (into[size_t(p)] >= 0) number[size_t(p)] = number[size_t(into[size_t(p)])];
    merges += n - int(kept.size());
    ASSERT_TRUE(MV1Read_OptimizeVertices(&r.model, mesh));
    ASSERT_EQ(int(kept.size()), mesh->PositionCount);
    for (size_t p = 0; p < kept.size(); ++p) {
      EXPECT_EQ(0, std::memcmp(&kept[p], &mesh->Positions[p], sizeof(VEC3F))) << p;
    }
    for (size_t f = 0; f < faces.size(); ++f)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(uint32_t(number[size_t(faces[f][size_t(k)])]), mesh->Faces[f].VertexIndex[k]) << f;
    // Pairs: a merged position keeps its old number and weighs nothing; the others are renumbered.
    for (int w = 0; w < mesh->SkinWeightCount; ++w) {
      std::vector<std::pair<uint32_t, float>> want;
      for (int p = 0; p < n; ++p)
        for (auto [bone, weight] : influences[size_t(p)])
          if (bone == w) {
            if (into[size_t(p)] >= 0) want.push_back({uint32_t(p), 0.0f});
            else want.push_back({uint32_t(number[size_t(p)]), weight});
          }
      const MV1_READ_SKINWEIGHT *sw = mesh->SkinWeights[w];
      ASSERT_EQ(int(want.size()), sw->DataCount) << w;
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].first, sw->Data[i].PositionIndex) << w << " " << i;
        EXPECT_EQ(want[i].second, sw->Data[i].Weight) << w << " " << i;
      }
    }
  }
  EXPECT_GT(merges, 60);  // the seeded meshes do merge, and often
}

// Through the conversion: a quad whose shared edge was written twice, 5e-6 apart, is one surface: four
// positions and, being flat, four normals all pointing up.
TEST_F(ModelConvertTest, MergedPositionsShareTheirNormals) {
  for (int optimize : {0, 1}) {
    SCOPED_TRACE(optimize);
    ReadModel r;
    r.Mesh(MV1Read_AddFrame(&r.model, "Quad", nullptr),
           {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0.000005f, 0}, {1, 1.000005f, 0}, {0, 1, 0}}, {{0, 1, 2}, {3, 4, 5}},
           MV1Read_AddMaterial(&r.model, "M"));
    MV1_LOAD_SETTINGS s = Settings();
    s.OptimizeVertices = optimize;
    const int model = Convert(r, &s);
    ASSERT_GE(model, 0);
    const MV1_BASE_FRAME &frame = BaseOf(model)->Frames[0];
    EXPECT_EQ(optimize ? 4 : 6, frame.PositionCount);
    EXPECT_EQ(optimize ? 4 : 6, frame.NormalCount);
    MV1DestroyModel(model);
  }
}

// Tangents of a flat quad (z = 0) whose two triangles have different materials and different texture
// mappings, plus a triangle whose texture coordinates are all the same point, against the formula
// worked out here in long double: the normals at the shared corners take the sum of both faces.
TEST_F(ModelConvertTest, TangentsSumEveryFaceOfTheirNormal) {
  const std::vector<VEC3F> positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}};
  const std::vector<std::array<int, 3>> faces = {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}};
  // Per face corner: (u, v). Face 0: u along x; face 1: u along y, v along -x; face 2: one point.
  const std::vector<std::array<std::array<float, 2>, 3>> uv = {
      {{{0, 0}, {1, 0}, {1, 1}}}, {{{0, 0}, {1, -1}, {1, 0}}}, {{{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}}}};
  const std::vector<int> material = {0, 1, 0};
  ReadModel r;
  MV1_READ_MESH *mesh = r.Mesh(MV1Read_AddFrame(&r.model, "Quad", nullptr), positions, {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}},
                               MV1Read_AddMaterial(&r.model, "A"));
  MV1Read_AddMeshMaterial(mesh, MV1Read_AddMaterial(&r.model, "B"));
  mesh->UVCount[0] = 9;
  mesh->UVs[0] = r.Alloc<float>(9 * 4);
  for (int f = 0; f < 3; ++f) {
    mesh->Faces[f].MaterialIndex = uint32_t(material[size_t(f)]);
    for (int k = 0; k < 3; ++k) {
      mesh->Faces[f].UVIndex[0][k] = uint32_t(f * 3 + k);
      mesh->UVs[0][(f * 3 + k) * 4] = uv[size_t(f)][size_t(k)][0];
      mesh->UVs[0][(f * 3 + k) * 4 + 1] = uv[size_t(f)][size_t(k)][1];
    }
  }
  // The reference: flat faces share one normal per position, so the sums go by position.
  using L3 = std::array<long double, 3>;
  std::vector<L3> tangent(positions.size(), L3{}), binormal(positions.size(), L3{});
  for (size_t f = 0; f < faces.size(); ++f) {
    const auto &c = faces[f];
    const long double du1 = uv[f][1][0] - uv[f][0][0], dv1 = uv[f][1][1] - uv[f][0][1];
    const long double du2 = uv[f][2][0] - uv[f][0][0], dv2 = uv[f][2][1] - uv[f][0][1];
    const long double cc = du1 * dv2 - du2 * dv1;
    L3 t, b;
    for (int axis = 0; axis < 3; ++axis) {
      auto coord = [&](int p) { return (long double)(&positions[size_t(p)].x)[axis]; };
      const long double d1 = coord(c[1]) - coord(c[0]), d2 = coord(c[2]) - coord(c[0]);
      const long double a = d2 * dv1 - dv2 * d1, bb = du2 * d1 - d2 * du1;
      const bool pass = a * a + bb * bb + cc * cc >= 1e-7L && cc != 0;
      t[size_t(axis)] = pass ? -a / cc : 1.0L;
      b[size_t(axis)] = pass ? -bb / cc : 0.0L;
    }
    for (int k = 0; k < 3; ++k)
      for (int axis = 0; axis < 3; ++axis) {
        tangent[size_t(c[size_t(k)])][size_t(axis)] += t[size_t(axis)];
        binormal[size_t(c[size_t(k)])][size_t(axis)] += b[size_t(axis)];
      }
  }
  auto normalised = [](L3 v) {
    const long double l2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (l2 < 1e-7L) return L3{-1, -1, -1};
    const long double l = std::sqrt(l2);
    return L3{v[0] / l, v[1] / l, v[2] / l};
  };
  auto cross = [](L3 a, L3 b) { return L3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; };
  for (size_t p = 0; p < positions.size(); ++p) {
    const L3 t = normalised(tangent[p]);
    binormal[p] = normalised(cross(normalised(cross(t, binormal[p])), t));
    tangent[p] = t;
  }
  // The seam corners 0 and 2 lie between the two mappings; corner 4 is the one-point face.
  EXPECT_NEAR(std::sqrt(0.5L), tangent[0][0], 1e-9);
  EXPECT_NEAR(-1.0L, binormal[4][0], 1e-9);
  const int model = Convert(r);
  ASSERT_GE(model, 0);
  const MV1_BASE_FRAME &frame = BaseOf(model)->Frames[0];
  EXPECT_NE(0u, frame.Flags & MV1_FRAME_FLAG_TANGENTS);
  ASSERT_EQ(2, frame.MeshCount);
  int checked = 0;
  for (int m = 0; m < frame.MeshCount; ++m) {
    const MV1_BASE_MESH &bm = frame.Meshes[m];
    for (int v = 0; v < bm.VertexCount; ++v) {
      const MV1_BASE_MESH_VERTEX *mv = MV1_MeshVertex(&bm, v);
      const size_t p = size_t(mv->PositionIndex);
      const MV1_BASE_NORMAL &n = frame.Normals[mv->NormalIndex];
      SCOPED_TRACE("position " + std::to_string(p) + " of mesh " + std::to_string(m));
      for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(tangent[p][size_t(axis)], (&n.Tangent.x)[axis], 1e-5);
        EXPECT_NEAR(binormal[p][size_t(axis)], (&n.Binormal.x)[axis], 1e-5);
      }
      ++checked;
    }
  }
  EXPECT_EQ(9, checked);  // corners 0 and 2 in both meshes
}

// A mesh that keeps the normals of its file gets no tangents, UVs or not.
TEST_F(ModelConvertTest, KeptFileNormalsGetNoTangents) {
  ReadModel r;
  MV1_READ_MESH *mesh = r.Mesh(MV1Read_AddFrame(&r.model, "Corners", nullptr), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}},
                               MV1Read_AddMaterial(&r.model, "M"));
  mesh->NormalCount = 1;
  mesh->Normals = r.Alloc<VEC3F>(1);
  mesh->Normals[0] = VEC3F{0, 0, -1};
  mesh->UVCount[0] = 3;
  mesh->UVs[0] = r.Alloc<float>(12);
  for (int k = 0; k < 3; ++k) {
    mesh->Faces[0].NormalIndex[k] = 0;
    mesh->Faces[0].UVIndex[0][k] = uint32_t(k);
    mesh->UVs[0][k * 4] = float(k == 1);
    mesh->UVs[0][k * 4 + 1] = float(k == 2);
  }
  const int model = Convert(r);
  ASSERT_GE(model, 0);
  const MV1_BASE_FRAME &frame = BaseOf(model)->Frames[0];
  EXPECT_EQ(0u, frame.Flags & MV1_FRAME_FLAG_TANGENTS);
  ASSERT_EQ(1, frame.NormalCount);
  EXPECT_EQ(-1.0f, frame.Normals[0].Normal.z);
  for (float c : {frame.Normals[0].Tangent.x, frame.Normals[0].Tangent.y, frame.Normals[0].Tangent.z,
                  frame.Normals[0].Binormal.x, frame.Normals[0].Binormal.y, frame.Normals[0].Binormal.z}) {
    EXPECT_EQ(0.0f, c);
  }
  MV1DestroyModel(model);
}

// A face whose corners name more bones together than a bone set may hold (three corners of eight
// bones each, 24 bones) is skinned with free bones; under a larger limit it goes to an eight-bone list.
TEST_F(ModelConvertTest, FacesWithMoreBonesThanASetHoldsAreSkinnedWithFreeBones) {
  const struct {
    int limit;
    int vertexType;
  } cases[] = {{12, MV1_VERTEX_TYPE_SKIN_FREEBONE}, {23, MV1_VERTEX_TYPE_SKIN_FREEBONE}, {24, MV1_VERTEX_TYPE_SKIN_8BONE},
               {54, MV1_VERTEX_TYPE_SKIN_8BONE}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.limit);
    ReadModel r;
    MV1_READ_FRAME *root = MV1Read_AddFrame(&r.model, "Root", nullptr);
    MV1_READ_MESH *mesh = r.Mesh(root, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, MV1Read_AddMaterial(&r.model, "M"));
    for (int b = 0; b < 24; ++b) {
      MV1_READ_FRAME *bone = MV1Read_AddFrame(&r.model, ("Bone" + std::to_string(b)).c_str(), root);
      MV1_READ_SKINWEIGHT *sw = MV1Read_AddSkinWeight(&r.model);
      sw->BoneFrame = bone->Index;
      Mat4F_SetIdentity(&sw->ModelLocalMatrix);
      sw->DataCount = 1;
      sw->Data = r.Alloc<MV1_READ_SKINWEIGHT_DATA>(1);
      sw->Data[0] = {uint32_t(b / 8), 0.125f};  // corner b / 8 takes bones 8k to 8k + 7
      MV1Read_AddMeshSkinWeight(mesh, sw);
    }
    MV1_LOAD_SETTINGS settings = Settings();
    settings.MaxBonesPerTriangleList = c.limit;
    const int model = Convert(r, &settings);
    ASSERT_GE(model, 0);
    const MV1_BASE_MESH &bm = BaseOf(model)->Frames[0].Meshes[0];
    ASSERT_EQ(1, bm.TriangleListCount);
    EXPECT_EQ(c.vertexType, bm.TriangleLists[0].VertexType);
    EXPECT_EQ(3, bm.TriangleLists[0].IndexCount);
    if (c.vertexType != MV1_VERTEX_TYPE_SKIN_FREEBONE) {
      EXPECT_EQ(24, bm.TriangleLists[0].UseBoneCount);
    }
    MV1DestroyModel(model);
  }
}

// Mesh vertices are shared only within one triangle list. Three flat faces of one material and equal
// corner data: A (0, 1, 2) and B (0, 2, 3) take four bones at most per corner and one bone set, so B
// reuses A's vertices at positions 0 and 2; C (0, 4, 5) has a corner of five bones, an eight-bone face,
// and makes its own vertex at position 0. Counted by hand: 3 + 1 + 3 = 7 vertices.
TEST_F(ModelConvertTest, MeshVerticesAreSharedOnlyWithinOneTriangleList) {
  ReadModel r;
  MV1_READ_FRAME *frame = MV1Read_AddFrame(&r.model, "F", nullptr);
  for (int b = 0; b < 5; ++b) MV1Read_AddFrame(&r.model, ("B" + std::to_string(b)).c_str(), frame);
  MV1_READ_MESH *mesh = r.Mesh(frame, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 0, 0}, {-1, -1, 0}},
                               {{0, 1, 2}, {0, 2, 3}, {0, 4, 5}}, MV1Read_AddMaterial(&r.model, "M"));
  mesh->NormalCount = 1;
  mesh->Normals = r.Alloc<VEC3F>(1);
  mesh->Normals[0] = VEC3F{0, 0, -1};
  const std::vector<std::pair<int, float>> one = {{0, 1.0f}};
  const std::vector<std::pair<int, float>> five = {{0, 0.2f}, {1, 0.2f}, {2, 0.2f}, {3, 0.2f}, {4, 0.2f}};
  AddInfluences(r, mesh, {one, one, one, one, one, five}, 5);
  const int model = Convert(r);
  ASSERT_GE(model, 0);
  const MV1_BASE_MESH &bm = BaseOf(model)->Frames[0].Meshes[0];
  EXPECT_EQ(7, bm.VertexCount);
  ASSERT_EQ(2, bm.TriangleListCount);
  // Every list names each of its mesh vertices once, and no mesh vertex is in both lists.
  std::set<int> seen;
  for (int l = 0; l < bm.TriangleListCount; ++l) {
    const MV1_BASE_TRIANGLE_LIST &list = bm.TriangleLists[l];
    for (int v = 0; v < list.VertexCount; ++v) EXPECT_TRUE(seen.insert(list.MeshVertexIndices[v]).second) << l << " " << v;
  }
  EXPECT_EQ(7u, seen.size());
  MV1DestroyModel(model);
}

// Bone sets with a limit of 12: face A's ten bones open set 0; face B's bones 10 to 13 do not all fit,
// yet set 0 keeps the two it took (10 and 11) when it is given up, and B opens set 1.
TEST_F(ModelConvertTest, ABoneSetGivenUpKeepsTheBonesItTook) {
  ReadModel r;
  MV1_READ_FRAME *frame = MV1Read_AddFrame(&r.model, "F", nullptr);
  for (int b = 0; b < 14; ++b) MV1Read_AddFrame(&r.model, ("B" + std::to_string(b)).c_str(), frame);
  MV1_READ_MESH *mesh = r.Mesh(frame, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {3, 0, 0}, {4, 0, 0}, {4, 1, 0}},
                               {{0, 1, 2}, {3, 4, 5}}, MV1Read_AddMaterial(&r.model, "M"));
  using Influences = std::vector<std::pair<int, float>>;
  auto bones = [](std::initializer_list<int> list) {
    Influences out;
    for (int b : list) out.push_back({b, 1.0f / float(list.size())});
    return out;
  };
  AddInfluences(r, mesh, {bones({0, 1, 2, 3}), bones({4, 5, 6, 7}), bones({8, 9}), bones({10, 11}), bones({12, 13}), bones({10})}, 14);
  MV1_LOAD_SETTINGS settings = Settings();
  settings.MaxBonesPerTriangleList = 12;
  const int model = Convert(r, &settings);
  ASSERT_GE(model, 0);
  const MV1_BASE_MESH &bm = BaseOf(model)->Frames[0].Meshes[0];
  ASSERT_EQ(2, bm.TriangleListCount);
  const std::vector<std::vector<int>> expected = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {10, 11, 12, 13}};
  for (int l = 0; l < 2; ++l) {
    const MV1_BASE_TRIANGLE_LIST &list = bm.TriangleLists[l];
    EXPECT_EQ(MV1_VERTEX_TYPE_SKIN_4BONE, list.VertexType);
    ASSERT_EQ(int(expected[size_t(l)].size()), list.UseBoneCount) << l;
    for (int i = 0; i < list.UseBoneCount; ++i) EXPECT_EQ(expected[size_t(l)][size_t(i)], list.UseBones[i]) << l << " " << i;
  }
  MV1DestroyModel(model);
}

// Rigid lists take faces while they hold fewer than 65,500 indices, so a full list ends at 65,502;
// there are (3 x triangles + 65,499) / 65,500 of them, so 21,834 triangles leave an empty second list.
TEST_F(ModelConvertTest, RigidListsFillWhileBelowTheIndexLimit) {
  const struct {
    int triangles;
    std::vector<int> indices;
  } cases[] = {{21833, {65499}}, {21834, {65502, 0}}, {21835, {65502, 3}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.triangles);
    ReadModel r;
    MV1_READ_MESH *mesh = r.Mesh(MV1Read_AddFrame(&r.model, "Many", nullptr), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                 std::vector<std::vector<int>>(size_t(c.triangles), std::vector<int>{0, 1, 2}),
                                 MV1Read_AddMaterial(&r.model, "M"));
    mesh->NormalCount = 1;
    mesh->Normals = r.Alloc<VEC3F>(1);
    mesh->Normals[0] = VEC3F{0, 0, -1};
    const int model = Convert(r);
    ASSERT_GE(model, 0);
    const MV1_BASE_MODEL *base = BaseOf(model);
    const MV1_BASE_MESH &bm = base->Frames[0].Meshes[0];
    std::vector<int> got;
    for (int l = 0; l < bm.TriangleListCount; ++l) got.push_back(bm.TriangleLists[l].IndexCount);
    EXPECT_EQ(c.indices, got);
    EXPECT_EQ(int(c.indices.size()), base->TriangleListCount);
    EXPECT_EQ(c.triangles, bm.TriangleCount);
    MV1DestroyModel(model);
  }
}

}  // namespace

namespace {

// ---- Ignored scale, texture paths, failed allocations ----

// With IgnoreScale, scale keys keep their count and times and read 1: each component of a vector key
// and the value of the three one-float kinds; other layouts read 0.
TEST_F(ModelConvertTest, IgnoredScaleKeysReadOne) {
  struct Case {
    const char *name;
    int type, dataType, floats;
    float want;
  };
  const Case cases[] = {
      {"vector, whole scale", MV1_KEY_TYPE_VECTOR, MV1_KEY_DATA_SCALE, 3, 1},
      {"one float of kind 4, scale X", 4, MV1_KEY_DATA_SCALE_X, 1, 1},
      {"one float of kind 5, scale Y", MV1_KEY_TYPE_FLOAT, MV1_KEY_DATA_SCALE_Y, 1, 1},
      {"one float of kind 6, scale Z", 6, MV1_KEY_DATA_SCALE_Z, 1, 1},
      {"one float of kind 6, whole scale", 6, MV1_KEY_DATA_SCALE, 1, 1},
      {"4x3 matrix", MV1_KEY_TYPE_MATRIX4X3, MV1_KEY_DATA_SCALE, 12, 0},
  };
  const std::vector<float> times = {0, 10, 20, 40};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadModel r;
    MV1Read_AddFrame(&r.model, "F", nullptr);
    MV1_READ_ANIMSET *set = MV1Read_AddAnimSet(&r.model, "Grow");
    set->MaxTime = 40;
    MV1_READ_ANIM *anim = MV1Read_AddAnim(&r.model, set);
    anim->TargetFrameIndex = 0;
    anim->MaxTime = 40;
    MV1_READ_KEYSET *k = MV1Read_AddAnimKeySet(&r.model, anim);
    k->Type = uint8_t(c.type);
    k->DataType = uint8_t(c.dataType);
    k->TimeType = MV1_KEY_TIME_EXPLICIT;
    k->Num = int(times.size());
    k->KeyTime = r.Alloc<float>(times.size());
    float *values = r.Alloc<float>(times.size() * size_t(c.floats));
    // Every component bends at every key, so no key is thinned away and no axis is constant.
    for (size_t i = 0; i < times.size(); ++i) {
      k->KeyTime[i] = times[i];
      for (int j = 0; j < c.floats; ++j) values[i * size_t(c.floats) + size_t(j)] = 2.0f + float((j + 1) * i * i);
    }
    k->KeyData = values;
    MV1_LOAD_SETTINGS settings = Settings();
    settings.IgnoreScale = 1;
    const int model = Convert(r, &settings);
    ASSERT_GE(model, 0);
    const MV1_BASE_ANIM &stored = BaseOf(model)->AnimSets[0].Anims[0];
    ASSERT_EQ(1, stored.KeySetCount);
    const MV1_BASE_KEYSET &got = stored.KeySets[0];
    EXPECT_EQ(c.type, got.Type);
    EXPECT_EQ(c.dataType, got.DataType);
    ASSERT_EQ(int(times.size()), got.Num);
    const float *data = static_cast<const float *>(got.KeyData);
    for (int i = 0; i < got.Num * c.floats; ++i) EXPECT_EQ(c.want, data[i]) << i;
    ASSERT_EQ(MV1_KEY_TIME_EXPLICIT, got.TimeType);
    for (int i = 0; i < got.Num; ++i) EXPECT_EQ(times[size_t(i)], got.KeyTime[i]);
    MV1DestroyModel(model);
  }
}

// Texture paths go to the texture loader made absolute against the model's folder, wherever they lead:
// up and out of the folder, or rooted elsewhere. Each texture is told apart by its size; a file that
// is not there gets the placeholder (8 wide).
TEST_F(ModelConvertTest, TexturePathsAreReadWhereverTheyLead) {
  const TextureFolders folders("convtexture");
  const std::wstring folder = folders.ModelFolder();
  for (const TextureFolders::Case &c : folders.Cases()) {
    SCOPED_TRACE(c.path);
    ReadModel r;
    // The loaders hand the path as their file names it.
    ASSERT_NE(nullptr, MV1Read_AddTexture(&r.model, "T", c.path.c_str(), nullptr, 0, 0.1f, 1, 0, 1, 0));
    r.Mesh(MV1Read_AddFrame(&r.model, "F", nullptr), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}},
           MV1Read_AddMaterial(&r.model, "M"));
    const int model = Convert(r, nullptr, folder.c_str());
    ASSERT_GE(model, 0);
    const MV1_BASE_TEXTURE &t = BaseOf(model)->Textures[0];
    EXPECT_EQ(c.width == 8 ? 1 : 0, t.IsDefaultTexture);
    EXPECT_EQ(c.width, t.Width);
    MV1DestroyModel(model);
  }
}

// Every allocation of a conversion is failed in turn (a mesh of two UV-mapped triangles whose
// normals and tangents are made): each failure either ends the conversion cleanly (-1, no base left,
// nothing left allocated) or falls on an allocation the conversion can do without, and the base is
// then whole, tangents included: u runs along x and v along y, so every tangent is (1, 0, 0) and
// every binormal (0, 1, 0).
TEST_F(ModelConvertTest, EveryFailedAllocationFailsTheConversionOrIsDoneWithout) {
  const int blocks = Memory_GetAllocCount();
  int failures = 0;
  bool finished = false;
  for (int64_t k = 0; !finished && k < 100000; ++k) {
    SCOPED_TRACE(k);
    {
      ReadModel r;
      MV1_READ_MESH *mesh = r.Mesh(MV1Read_AddFrame(&r.model, "Quad", nullptr), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                   {{0, 1, 2}, {0, 2, 3}}, MV1Read_AddMaterial(&r.model, "M"));
      mesh->UVCount[0] = 4;
      mesh->UVs[0] = r.Alloc<float>(16);
      for (int p = 0; p < 4; ++p) {
        mesh->UVs[0][p * 4] = float(p == 1 || p == 2);
        mesh->UVs[0][p * 4 + 1] = float(p >= 2);
      }
      for (int f = 0; f < 2; ++f)
        for (int c = 0; c < 3; ++c) mesh->Faces[f].UVIndex[0][c] = mesh->Faces[f].VertexIndex[c];
      MV1_LOAD_SOURCE source = {};
      MV1CaptureLoadSettings(&source.Settings);
      source.FilePath = L"converted.x";
      source.FileTitle = L"converted";
      Memory_FailAllocation(k);
      const int base = MV1Read_ConvertToModelBase(&source, &r.model, nullptr, nullptr, 0);
      finished = Memory_FailAllocation(-1) == 1;
      if (base < 0) {
        ASSERT_FALSE(finished) << "only a failed allocation fails this conversion";
        EXPECT_EQ(0, HandleManagerTable[HANDLE_TYPE_MODEL_BASE].Num);
        ++failures;
      } else {
        const MV1_BASE_FRAME &frame = MV1_GetBase(base)->Frames[0];
        EXPECT_NE(0u, frame.Flags & MV1_FRAME_FLAG_TANGENTS);
        ASSERT_GT(frame.NormalCount, 0);
        for (int n = 0; n < frame.NormalCount; ++n) {
          const MV1_BASE_NORMAL &normal = frame.Normals[n];
          EXPECT_NEAR(1.0, normal.Tangent.x, 1e-6);
          EXPECT_NEAR(0.0, normal.Tangent.y, 1e-6);
          EXPECT_NEAR(0.0, normal.Binormal.x, 1e-6);
          EXPECT_NEAR(1.0, normal.Binormal.y, 1e-6);
        }
        Handle_Delete(base);
      }
    }
    ASSERT_EQ(blocks, Memory_GetAllocCount());
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(failures, 10);
}

// Every allocation of a skinned conversion is failed in turn, and the converter's lines are counted.
// Each is a line of the conversion's failure table or of its mesh steps. There is one skinned mesh and
// one vertex block, so the per-face triangle-list numbers and the vertex block each fail exactly once:
// the first with "各面と…", the second with the "一時的に" line.
TEST_F(ModelConvertTest, FailedAllocationsLogTheConvertersOwnLines) {
  const std::string prefix = "Read Model Convert Error : ";
  const std::string faceLists = prefix + "各面とトライアングルリストの関係を保存するメモリ領域の確保に失敗しました";
  const std::string vertexBlock = prefix + "頂点座標と頂点法線を一時的に格納するメモリ領域の確保に失敗しました";
  const std::set<std::string> own = {
      prefix + "シェイプ対象頂点テーブル用メモリの確保に失敗しました",
      prefix + "Material オブジェクトの追加に失敗しました",
      prefix + "トライアングルタイプ配列格納用メモリの確保に失敗しました",
      prefix + "頂点へのボーンの影響に関するデータの初期化に失敗しました",
      prefix + "頂点へのボーンの影響値の情報を格納するメモリの確保に失敗しました",
      prefix + "面へのボーンの影響に関するデータの初期化に失敗しました",
      prefix + "マテリアル毎のポリゴンデータを格納するメモリの確保に失敗しました",
      faceLists,
      prefix + "モデル基本データハンドルの取得に失敗しました",
      prefix + "モデル基本データ保存用のメモリの確保に失敗しました",
      prefix + "モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました",
      vertexBlock,
      prefix + "頂点座標と頂点法線を格納するメモリ領域の確保に失敗しました",
      prefix + "法線自動作成処理で格納する法線のメモリの確保に失敗しました",
      prefix + "法線自動作成処理で格納する法線のメモリの確保に失敗しました _ 2",
      prefix + "法線自動作成処理で格納する頂点インデックスのメモリの確保に失敗しました",
      prefix + "関係する面の情報を格納するメモリの確保に失敗しました",
      prefix + "頂点最適化処理で使用するテンポラリバッファの確保に失敗しました",
  };
  std::map<std::string, int> met;
  bool finished = false;
  for (int64_t k = 0; !finished && k < 100000; ++k) {
    SCOPED_TRACE(k);
    const std::string before = ReadLog();
    {
      ReadModel r;
      MV1_READ_FRAME *frame = MV1Read_AddFrame(&r.model, "F", nullptr);
      for (int b = 0; b < 5; ++b) MV1Read_AddFrame(&r.model, ("B" + std::to_string(b)).c_str(), frame);
      MV1_READ_MESH *mesh = r.Mesh(frame, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 0, 0}, {-1, -1, 0}},
                                   {{0, 1, 2}, {0, 2, 3}, {0, 4, 5}}, MV1Read_AddMaterial(&r.model, "M"));
      const std::vector<std::pair<int, float>> one = {{0, 1.0f}};
      const std::vector<std::pair<int, float>> five = {{0, 0.2f}, {1, 0.2f}, {2, 0.2f}, {3, 0.2f}, {4, 0.2f}};
      AddInfluences(r, mesh, {one, one, one, one, one, five}, 5);
      Memory_FailAllocation(k);
      const int base = Convert(r);
      finished = Memory_FailAllocation(-1) == 1;
      if (base >= 0) MV1DestroyModel(base);
      if (finished) {
        ASSERT_GE(base, 0);
      }
    }
    const std::string added = ReadLog().substr(before.size());
    for (size_t at = 0; at < added.size();) {
      size_t end = added.find('\n', at);
      if (end == std::string::npos) end = added.size();
      std::string line = added.substr(at, end - at);
      at = end + 1;
      while (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t from = line.find(prefix);
      if (from == std::string::npos) continue;
      line = line.substr(from);
      EXPECT_EQ(1u, own.count(line)) << line;
      met[line] += 1;
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(1, met[faceLists]);
  EXPECT_EQ(1, met[vertexBlock]);
}

}  // namespace
