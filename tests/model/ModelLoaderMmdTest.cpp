// The PMX and PMD importers and the VMD motions: fixtures made by the writers in MmdWriter.h load
// with the vertices, weights, materials, bones and morphs the writer was given; motions beside a model
// bake into keys that match references computed here (linear and Bezier segments from a bisection
// solver, a two-bone IK chain that must reach its goal, inherited rotation); the lone VMD gives its
// camera; and damaged files fail with one log line and nothing left allocated.

#include <windows.h>

#include <array>
#include <map>
#include <set>

#include "LogFile.h"
#include "MmdWriter.h"
#include "ModelLoaderSupport.h"
#include "PhysicsReference.h"
#include "QnModelPhysics.h"

namespace {

using namespace UqMmd;

// ---- Fixtures ----

const std::u16string kCenter = u"\u30BB\u30F3\u30BF\u30FC";  // センター
const std::u16string kWaist = u"\u8170";                     // 腰
const std::u16string kHead = u"\u982D";                      // 頭
const std::u16string kArm = u"\u8155";                       // 腕
const std::u16string kSmile = u"\u7B11\u3044";               // 笑い
const std::string kSmileSjis = "\x8F\xCE\x82\xA2";
const std::string kWaistSjis = "\x8D\x98";
const std::string kArmSjis = "\x98\x72";

PmxVertex V(float x, float y, float z, int kind, std::array<int, 4> bones, std::array<float, 4> weights, float edge = 1) {
  PmxVertex v;
  v.pos[0] = x;
  v.pos[1] = y;
  v.pos[2] = z;
  v.normal[0] = x * 0.1f;
  v.normal[1] = 1;
  v.normal[2] = z * 0.2f;
  v.uv[0] = x * 0.25f;
  v.uv[1] = y * 0.5f;
  for (int k = 0; k < 4; ++k) {
    v.addUV[0][k] = x + 10 * float(k);
    v.bones[k] = bones[k];
    v.weights[k] = weights[k];
  }
  v.kind = kind;
  v.edge = edge;
  return v;
}

Pmx FixturePmx(uint8_t encoding = 0) {
  Pmx m;
  m.encoding = encoding;
  m.addUV = 1;
  m.vertices = {
      V(0, 0, 0, 0, {1, -1, -1, -1}, {1, 0, 0, 0}),
      V(1, 0, 0, 1, {2, 2, -1, -1}, {0.3f, 0, 0, 0}, 0.5f),  // BDEF2 naming bone 2 twice
      V(1, 1, 0, 2, {0, 1, 2, 3}, {0.1f, 0.2f, 0.3f, 0.4f}),
      V(0, 1, 0, 3, {1, 3, -1, -1}, {0.25f, 0, 0, 0}),
      V(0, 2, 1, 0, {3, -1, -1, -1}, {1, 0, 0, 0}),
      V(2, 2, 1, 1, {0, 1, -1, -1}, {0.6f, 0, 0, 0}),
  };
  m.indices = {0, 1, 2, 2, 3, 4, 3, 4, 5, 0, 2, 4, 1, 2};  // two indices of no whole face at the end
  m.textures = {u"tex/body.png", u"sph/a.sph", u"toon/t.bmp"};
  PmxMaterial skin;
  skin.name = u"\u808C";  // 肌
  skin.diffuse[0] = 0.9f;
  skin.diffuse[3] = 0.75f;
  skin.specular[1] = 0.5f;
  skin.power = 12;
  skin.ambient[2] = 0.25f;
  skin.flags = 0x11;
  skin.edgeSize = 2;
  skin.texture = 0;
  skin.sphere = 1;
  skin.sphereMode = 1;
  skin.sharedToon = 1;
  skin.toon = 0;
  skin.faceVertexCount = 6;
  PmxMaterial cloth;
  cloth.nameEn = u"Cloth";
  cloth.sphere = 1;
  cloth.sphereMode = 0;
  cloth.toon = -1;
  cloth.sharedToon = 0;
  cloth.faceVertexCount = 0;
  PmxMaterial unnamed;
  unnamed.sharedToon = 0;
  unnamed.toon = 2;
  unnamed.sphere = 1;
  unnamed.sphereMode = 2;
  unnamed.faceVertexCount = 6;
  m.materials = {skin, cloth, unnamed};
  PmxBone center, waist, head, arm;
  center.name = kCenter;
  waist.name = kWaist;
  waist.pos[1] = 1;
  waist.parent = 0;
  head.name = kHead;
  head.pos[1] = 2;
  head.parent = 1;
  head.flags |= 0x0001 | 0x0800 | 0x2000 | 0x0400;
  head.tailBone = 3;
  arm.name = kArm;
  arm.pos[0] = 1;
  arm.pos[1] = 2;
  arm.parent = 2;
  m.bones = {center, waist, head, arm};
  PmxMorph smile;
  smile.name = kSmile;
  smile.offsets = {{4, {0.1f, 0.2f, 0.3f}}};
  PmxMorph group, bone, uv, material;
  group.name = u"g";
  group.kind = 0;
  group.offsets = {{0, {0.5f, 0, 0}}};
  bone.name = u"b";
  bone.kind = 2;
  bone.offsets = {{1, {1, 2, 3}}};
  uv.name = u"u";
  uv.kind = 3;
  uv.offsets = {{2, {0.1f, 0.1f, 0}}};
  material.name = u"m";
  material.kind = 8;
  material.offsets = {{0, {}}};
  m.morphs = {group, smile, bone, uv, material};
  PmxBody body;
  body.name = u"body";
  body.bone = -1;
  body.pos[1] = 1.5f;
  body.rot[0] = std::nanf("");
  PmxJoint joint;
  joint.name = u"joint";
  joint.values[23] = 180.0f;
  m.bodies = {body, body};
  m.bodies[1].bone = 2;
  m.joints = {joint};
  return m;
}

// ---- PMX ----

class PmxLoaderTest : public ModelLoaderTest {};

TEST_F(PmxLoaderTest, FixtureReadsAsWritten) {
  for (uint8_t encoding : {0, 1}) {
    SCOPED_TRACE(int(encoding));
    const Pmx m = FixturePmx(encoding);
    source->Settings.PhysicsMode = 2;
    ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(m)));
    EXPECT_EQ(1200, rm.CharCodeFormat);
    // Frames: "Mesh", then the bones parent-first with translations relative to the parent's head.
    ASSERT_EQ(5, rm.FrameCount);
    MV1_READ_FRAME *root = Frame(L"Mesh");
    ASSERT_NE(nullptr, root);
    const wchar_t *names[4] = {L"\x30BB\x30F3\x30BF\x30FC", L"\x8170", L"\x982D", L"\x8155"};
    for (int b = 0; b < 4; ++b) {
      MV1_READ_FRAME *f = Frame(names[b]);
      ASSERT_NE(nullptr, f) << b;
      const float *head = m.bones[b].pos;
      const float *parentHead = m.bones[b].parent >= 0 ? m.bones[m.bones[b].parent].pos : nullptr;
      EXPECT_FLOAT_EQ(head[0] - (parentHead ? parentHead[0] : 0), f->Translate.x);
      EXPECT_FLOAT_EQ(head[1] - (parentHead ? parentHead[1] : 0), f->Translate.y);
      if (m.bones[b].parent >= 0) EXPECT_EQ(Frame(names[m.bones[b].parent]), f->Parent);
      else EXPECT_EQ(nullptr, f->Parent);
    }
    // Meshes: the faces a vertex morph touches moved to the second mesh.
    ASSERT_EQ(2, rm.MeshCount);
    MV1_READ_MESH *main = Mesh(0), *morph = Mesh(1);
    ASSERT_EQ(6, main->PositionCount);
    for (int i = 0; i < 6; ++i) {
      const PmxVertex &v = m.vertices[i];
      EXPECT_EQ(v.pos[0], main->Positions[i].x);
      EXPECT_EQ(v.pos[2], main->Positions[i].z);
      EXPECT_EQ(v.normal[2], main->Normals[i].z);
      EXPECT_EQ(v.uv[0], main->UVs[0][i * 4]);
      EXPECT_EQ(v.uv[1], main->UVs[0][i * 4 + 1]);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(v.addUV[0][k], main->UVs[1][i * 4 + k]);
      EXPECT_EQ(v.edge, main->ToonOutlineScales[i]);
    }
    ASSERT_EQ(1, main->FaceCount);  // (0, 1, 2) is the only face without vertex 4
    EXPECT_EQ(0u, main->Faces[0].VertexIndex[0]);
    EXPECT_EQ(2u, main->Faces[0].VertexIndex[2]);
    // Morph mesh: vertex 4 first, then the moved faces' other vertices in face order.
    const uint32_t newToOld[5] = {4, 2, 3, 5, 0};
    ASSERT_EQ(5, morph->PositionCount);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m.vertices[newToOld[i]].pos[1], morph->Positions[i].y) << i;
    ASSERT_EQ(3, morph->FaceCount);
    const uint32_t movedFaces[3][3] = {{2, 3, 4}, {3, 4, 5}, {0, 2, 4}};
    for (int f = 0; f < 3; ++f)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(movedFaces[f][c], newToOld[morph->Faces[f].VertexIndex[c]]);
    // Materials: the unnamed one takes its English name, the one with neither "Mat_2".
    ASSERT_EQ(3, rm.MaterialCount);
    MV1_READ_MATERIAL *mats[3] = {rm.MaterialFirst, rm.MaterialFirst->Next, rm.MaterialFirst->Next->Next};
    EXPECT_EQ(std::wstring(L"\x808C"), mats[0]->NameW);
    EXPECT_EQ(std::wstring(L"Cloth"), mats[1]->NameW);
    EXPECT_EQ(std::wstring(L"Mat_2"), mats[2]->NameW);
    EXPECT_EQ(2, mats[0]->Type);
    EXPECT_FLOAT_EQ(0.75f, mats[0]->Diffuse.a);
    EXPECT_FLOAT_EQ(0.5f, mats[0]->Specular.g);
    EXPECT_FLOAT_EQ(0.0f, mats[0]->Specular.a);
    EXPECT_FLOAT_EQ(0.25f, mats[0]->Ambient.b);
    EXPECT_EQ(1, mats[0]->TwoSided);
    EXPECT_FLOAT_EQ(2.0f, mats[0]->OutlineDotWidth);
    EXPECT_FLOAT_EQ(0.02f, mats[0]->OutlineWidth);
    ASSERT_NE(nullptr, mats[0]->DiffuseGradTexture);
    EXPECT_EQ(std::wstring(L"toon01.bmp"), mats[0]->DiffuseGradTexture->NameW);  // shared toon 0
    EXPECT_EQ(3, mats[0]->DiffuseGradTexture->AddressModeU);
    EXPECT_EQ(1, mats[0]->DiffuseGradTexture->ReverseFlag);
    ASSERT_EQ(1, mats[0]->DiffuseLayerCount);
    EXPECT_EQ(std::wstring(L"tex/body.png"), mats[0]->DiffuseTextures[0]->NameW);
    EXPECT_EQ(2, mats[0]->SphereMapBlendType);  // multiply
    EXPECT_EQ(nullptr, mats[1]->DiffuseGradTexture);  // toon -1
    EXPECT_EQ(3, mats[1]->SphereMapBlendType);     // sphere mode 0 with a sphere
    EXPECT_EQ(1, mats[2]->SphereMapBlendType);     // add
    EXPECT_EQ(std::wstring(L"toon/t.bmp"), mats[2]->DiffuseGradTexture->NameW);
    // The material without faces is not in the mesh's list; faces take their run's material.
    ASSERT_EQ(2, main->MaterialCount);
    EXPECT_EQ(mats[0], main->Materials[main->Faces[0].MaterialIndex]);
    ASSERT_EQ(2, morph->MaterialCount);
    EXPECT_EQ(mats[0], morph->Materials[morph->Faces[0].MaterialIndex]);
    EXPECT_EQ(mats[2], morph->Materials[morph->Faces[1].MaterialIndex]);
    EXPECT_EQ(mats[2], morph->Materials[morph->Faces[2].MaterialIndex]);
    // Skin weights against the writer's input: per bone, every vertex naming it with the sum of its
    // slots' weights (vertex 1 names bone 2 twice: one pair of 1.0).
    std::map<int, std::map<uint32_t, float>> expected;
    for (uint32_t i = 0; i < 6; ++i) {
      const PmxVertex &v = m.vertices[i];
      float w[4] = {v.weights[0], v.weights[1], v.weights[2], v.weights[3]};
      if (v.kind == 0) w[0] = 1;
      if (v.kind == 1 || v.kind == 3) w[1] = 1 - w[0];
      for (int k = 0; k < 4; ++k)
        if (v.bones[k] >= 0) expected[v.bones[k]][i] += w[k];
    }
    auto weightsOf = [&](MV1_READ_MESH *mesh, const uint32_t *map, int mapCount) {
      std::map<int, std::map<uint32_t, float>> got;
      for (int s = 0; s < mesh->SkinWeightCount; ++s) {
        const MV1_READ_SKINWEIGHT *w = mesh->SkinWeights[s];
        int bone = -1;
        for (int b = 0; b < 4; ++b)
          if (Frame(names[b])->Index == w->BoneFrame) bone = b;
        EXPECT_FLOAT_EQ(-m.bones[bone].pos[1], w->ModelLocalMatrix.m[3][1]);
        for (int k = 0; k < w->DataCount; ++k) {
          const uint32_t index = map != nullptr && int(w->Data[k].PositionIndex) < mapCount ? map[w->Data[k].PositionIndex]
                                                                                           : w->Data[k].PositionIndex;
          got[bone][index] += w->Data[k].Weight;
        }
      }
      return got;
    };
    // The main mesh drops the pairs of morph vertex 4, except a weight whose only pair it would be.
    auto mainExpected = expected;
    for (auto &[bone, pairs] : mainExpected)
      if (pairs.size() > 1) pairs.erase(4);
    const auto mainGot = weightsOf(main, nullptr, 0);
    ASSERT_EQ(mainExpected.size(), mainGot.size());
    for (const auto &[bone, pairs] : mainExpected) {
      ASSERT_EQ(pairs.size(), mainGot.at(bone).size()) << bone;
      for (const auto &[vertex, weight] : pairs) EXPECT_NEAR(weight, mainGot.at(bone).at(vertex), 1e-6) << bone << " " << vertex;
    }
    const auto morphGot = weightsOf(morph, newToOld, 5);
    for (const auto &[bone, pairs] : morphGot)
      for (const auto &[vertex, weight] : pairs) EXPECT_NEAR(expected.at(bone).at(vertex), weight, 1e-6);
    // The vertex morph is a shape on "Mesh" aimed at the morph mesh.
    ASSERT_EQ(1, rm.ShapeCount);
    EXPECT_EQ(std::wstring(L"\x7B11\x3044"), rm.ShapeFirst->NameW);
    EXPECT_EQ(root, rm.ShapeFirst->Container);
    EXPECT_EQ(morph, rm.ShapeFirst->TargetMesh);
    ASSERT_EQ(1, rm.ShapeFirst->VertexCount);
    EXPECT_EQ(0u, rm.ShapeFirst->Vertices[0].TargetPosition);
    EXPECT_FLOAT_EQ(0.3f, rm.ShapeFirst->Vertices[0].Position.z);
    // Physics at run time: bodies relative to their bone (bone -1 is the centre bone), NaN rotation 0,
    // spring rotation in radians.
    ASSERT_EQ(2, rm.RigidBodyCount);
    EXPECT_EQ(Frame(names[0]), rm.RigidBodyFirst->TargetFrame);
    EXPECT_EQ(1, rm.RigidBodyFirst->HasTargetFrame);
    EXPECT_EQ(0.0f, rm.RigidBodyFirst->Rotation.x);
    EXPECT_FLOAT_EQ(1.5f - 2.0f, rm.RigidBodyFirst->Next->Position.y);
    ASSERT_EQ(1, rm.JointCount);
    EXPECT_NEAR(3.14159265, rm.JointFirst->SpringRotate.z, 1e-5);
  }
}

// Every body on a bone of the centre's name is a centre body, also when an earlier bone has that
// name; a body on a bone of another name is not.
TEST_F(PmxLoaderTest, BodiesOnAnyBoneOfTheCentresNameAreCentreBodies) {
  struct CASE {
    std::u16string waistName;
    int expected;
  };
  for (const CASE &c : {CASE{kCenter, 1}, CASE{kWaist, 0}}) {
    SCOPED_TRACE(c.expected);
    Pmx m = FixturePmx();
    m.bones[1].name = c.waistName;
    m.bodies[1].bone = 1;
    source->Settings.PhysicsMode = 2;
    ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(m)));
    ASSERT_EQ(2, rm.RigidBodyCount);
    EXPECT_EQ(1, rm.RigidBodyFirst->HasTargetFrame);  // bone -1: the first bone of the centre's name
    EXPECT_EQ(c.expected, rm.RigidBodyFirst->Next->HasTargetFrame);
  }
}

struct HeaderCase {
  const char *name;
  std::function<void(Pmx &, Bytes &)> edit;
  int result;
  int lines;
  const char *fragment;
};

TEST_F(PmxLoaderTest, HeaderAndLimits) {
  const HeaderCase cases[] = {
      {"other signature", [](Pmx &, Bytes &b) { if (!b.empty()) b[3] = 'Z'; }, -2, 0, nullptr},
      {"version 2.1", [](Pmx &m, Bytes &) { m.version = 2.1f; }, -1, 1, "\xE3\x83\x90\xE3\x83\xBC\xE3\x82\xB8"},
      {"encoding byte 2", [](Pmx &, Bytes &b) { if (!b.empty()) b[9] = 2; }, -1, 1, nullptr},
      {"bone index size 3", [](Pmx &, Bytes &b) { if (!b.empty()) b[14] = 3; }, -1, 1, nullptr},
      {"63 IK links", [](Pmx &m, Bytes &) {
         m.bones[3].flags |= 0x20;
         m.bones[3].ikTarget = 2;
         m.bones[3].links.assign(63, PmxLink{1});
       }, 0, 0, nullptr},
      {"64 IK links", [](Pmx &m, Bytes &) {
         m.bones[3].flags |= 0x20;
         m.bones[3].ikTarget = 2;
         m.bones[3].links.assign(64, PmxLink{1});
       }, -1, 1, "\xEF\xBC\xA9\xEF\xBC\xAB"},
      {"IK target out of range", [](Pmx &m, Bytes &) {
         m.bones[3].flags |= 0x20;
         m.bones[3].ikTarget = 9;
       }, -1, 1, nullptr},
      {"parent cycle", [](Pmx &m, Bytes &) {
         m.bones[0].parent = 3;
       }, -1, 1, nullptr},
      {"vertex bone out of range", [](Pmx &m, Bytes &) { m.vertices[2].bones[3] = 4; }, -1, 1, nullptr},
      {"face index out of range", [](Pmx &m, Bytes &) { m.indices[4] = 6; }, -1, 1, nullptr},
      {"texture index out of range", [](Pmx &m, Bytes &) { m.materials[0].texture = 3; }, -1, 1, nullptr},
      {"morph vertex out of range", [](Pmx &m, Bytes &) { m.morphs[1].offsets[0].first = 60; }, -1, 1, nullptr},
      {"body bone out of range", [](Pmx &m, Bytes &) { m.bodies[0].bone = 4; }, -1, 1, nullptr},
      {"joint body out of range", [](Pmx &m, Bytes &) { m.joints[0].b = 2; }, -1, 1, nullptr},
      {"huge vertex count", [](Pmx &, Bytes &b) {
         if (b.empty()) return;
         // The vertex count follows the four header texts.
         size_t at = 17;
         for (int t = 0; t < 4; ++t) at += 4 + (b[at] | b[at + 1] << 8);
         b[at] = b[at + 1] = b[at + 2] = b[at + 3] = 0xFF;
       }, -1, 1, nullptr},
      {"no physics section", [](Pmx &m, Bytes &) { m.writePhysics = false; }, 0, 0, nullptr},
      {"seven global bytes", [](Pmx &, Bytes &b) { if (!b.empty()) b[8] = 7; }, -1, 1,
       "\xE3\x83\x98\xE3\x83\x83\xE3\x83\x80\xE6\x83\x85\xE5\xA0\xB1"},  // ヘッダ情報
      {"five added UV sets", [](Pmx &, Bytes &b) { if (!b.empty()) b[10] = 5; }, -1, 1,
       "\xE8\xBF\xBD\xE5\x8A\xA0\xEF\xBC\xB5\xEF\xBC\xB6"},  // 追加ＵＶ
  };
  for (const HeaderCase &c : cases) {
    SCOPED_TRACE(c.name);
    Pmx m = FixturePmx();
    Bytes unused;
    c.edit(m, unused);
    Bytes file = WritePmx(m);
    c.edit(m, file);
    const int blocks = Memory_GetAllocCount();
    const std::string before = ReadLog();
    EXPECT_EQ(c.result, Build(PMX_BuildReadModel, file));
    MV1Read_TermModel(&rm);
    MV1Read_InitModel(&rm);
    const std::string added = ReadLog().substr(before.size());
    EXPECT_EQ(c.lines, CountLines(added)) << added;
    if (c.fragment != nullptr) {
      EXPECT_NE(std::string::npos, added.find(c.fragment)) << added;
    }
    EXPECT_EQ(blocks, Memory_GetAllocCount());
    if (c.result == -1) ExpectCleanFailure(MV1LoadPMX, file, c.lines, c.fragment);
  }
}

// Sections whose records are as short as the format allows load: a body of a one-character name
// with no joints after it (and then no physics records), empty group morphs before a file that ends
// with its display frames, vertices of a weight kind past 3 (no bone data). Each file's bytes fall
// short of a bound that takes a record for longer than its smallest form.
TEST_F(PmxLoaderTest, SectionsOfTheirSmallestRecordsLoad) {
  struct Case {
    const char *name;
    std::function<void(Pmx &)> edit;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"one-character body without joints",
       [](Pmx &m) {
         m.bodies.resize(1);
         m.bodies[0].name = u"\u5E8A";  // 床
         m.bodies[0].bone = 0;
         m.joints.clear();
       },
       [this] { EXPECT_EQ(0, rm.RigidBodyCount); }},
      {"forty empty group morphs, no physics",
       [](Pmx &m) {
         PmxMorph empty;
         empty.kind = 0;
         m.morphs.assign(40, empty);
         m.writePhysics = false;
       },
       [this] { EXPECT_EQ(0, rm.ShapeCount); }},
      {"forty vertices of weight kind 5",
       [](Pmx &m) {
         PmxVertex v;
         v.kind = 5;
         v.edge = 0.5f;
         m = Pmx{};
         m.vertices.assign(40, v);
         m.writePhysics = false;
       },
       [this] {
         ASSERT_EQ(1, rm.MeshCount);
         ASSERT_EQ(40, Mesh(0)->PositionCount);
         EXPECT_EQ(0.5f, Mesh(0)->ToonOutlineScales[39]);
         EXPECT_EQ(0, Mesh(0)->SkinWeightCount);
       }},
  };
  for (const Case &c : cases) {
    for (uint8_t encoding : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + (encoding != 0 ? ", UTF-8" : ", UTF-16"));
      Pmx m = FixturePmx();
      c.edit(m);
      m.encoding = encoding;
      source->Settings.PhysicsMode = 2;
      ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(m)));
      c.check();
    }
  }
}

// A shared toon number n names the file "toon%02d.bmp" of n + 1, whatever n is; a missing file is no
// error of the load.
TEST_F(PmxLoaderTest, SharedToonNumbersNameTheirFile) {
  const std::pair<int, const wchar_t *> cases[] = {{0, L"toon01.bmp"}, {9, L"toon10.bmp"}, {20, L"toon21.bmp"},
                                                   {255, L"toon256.bmp"}};
  for (const auto &[number, file] : cases) {
    SCOPED_TRACE(number);
    Pmx m = FixturePmx();
    m.materials[0].toon = number;
    ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(m)));
    ASSERT_NE(nullptr, rm.MaterialFirst->DiffuseGradTexture);
    EXPECT_EQ(std::wstring(file), rm.MaterialFirst->DiffuseGradTexture->NameW);
  }
}

// Each corner of a face reads every UV set at its own vertex, the added sets too, also in the mesh
// that the vertex morphs move faces into.
TEST_F(PmxLoaderTest, AddedUVSetsFollowEachFacesVertices) {
  Pmx m = FixturePmx();
  m.addUV = 2;
  for (size_t i = 0; i < m.vertices.size(); ++i)
    for (int k = 0; k < 4; ++k) m.vertices[i].addUV[1][k] = 100.0f * float(i) + float(k);
  ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(m)));
  ASSERT_EQ(2, rm.MeshCount);
  const uint32_t newToOld[5] = {4, 2, 3, 5, 0};  // the morph mesh's vertices (see FixtureReadsAsWritten)
  for (int meshIndex = 0; meshIndex < 2; ++meshIndex) {
    const MV1_READ_MESH *mesh = Mesh(meshIndex);
    ASSERT_GT(mesh->FaceCount, 0);
    for (int f = 0; f < mesh->FaceCount; ++f)
      for (int c = 0; c < 3; ++c) {
        const uint32_t local = mesh->Faces[f].VertexIndex[c];
        const PmxVertex &v = m.vertices[meshIndex == 0 ? local : newToOld[local]];
        for (int set = 1; set <= 2; ++set) {
          ASSERT_NE(nullptr, mesh->UVs[set]) << meshIndex;
          const uint32_t entry = mesh->Faces[f].UVIndex[set][c];
          ASSERT_LT(entry, uint32_t(mesh->UVCount[set]));
          for (int k = 0; k < 4; ++k)
            EXPECT_EQ(v.addUV[set - 1][k], mesh->UVs[set][entry * 4 + k])
                << "mesh " << meshIndex << " face " << f << " corner " << c << " set " << set;
        }
      }
  }
}

// Faces past every material's run take the first listed material (the material before them in the
// file would be the last one); with no material listed at all the file is refused.
TEST_F(PmxLoaderTest, FacesPastEveryRunTakeTheFirstListedMaterial) {
  Pmx m = FixturePmx();
  m.morphs.clear();
  m.materials[2].faceVertexCount = 3;  // runs: faces 0-1 (skin), face 2 (unnamed); face 3 is past them
  ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(m)));
  MV1_READ_MESH *mesh = Mesh(0);
  ASSERT_EQ(4, mesh->FaceCount);
  ASSERT_EQ(2, mesh->MaterialCount);
  const uint32_t expected[4] = {0, 0, 1, 0};
  for (int f = 0; f < 4; ++f) EXPECT_EQ(expected[f], mesh->Faces[f].MaterialIndex) << f;
  MV1Read_TermModel(&rm);
  MV1Read_InitModel(&rm);
  for (PmxMaterial &material : m.materials) material.faceVertexCount = 0;
  ExpectCleanFailure(MV1LoadPMX, WritePmx(m), 1, nullptr);
}

// The loaders' failure lines, as the format's reference gives them ("No.%d" for a material number).
const char *const kPmxFailureLines[] = {
    "PMX Load Error : No.%d の Material オブジェクトの追加に失敗しました",
    "PMX Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました",
    "PMX Load Error : No.%d の トゥーン用テクスチャオブジェクトの作成に失敗しました",
    "PMX Load Error : UVモーフデータの一時記憶領域の確保に失敗しました",
    "PMX Load Error : グループモーフデータの一時記憶領域の確保に失敗しました",
    "PMX Load Error : ジョイントデータの一時記憶領域の確保に失敗しました",
    "PMX Load Error : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました",
    "PMX Load Error : スキンメッシュオブジェクトの追加に失敗しました",
    "PMX Load Error : テクスチャデータの一時記憶領域の確保に失敗しました",
    "PMX Load Error : バージョン２．０ではありません",
    "PMX Load Error : フレームオブジェクトの追加に失敗しました",
    "PMX Load Error : ボーンデータの一時記憶領域の確保に失敗しました",
    "PMX Load Error : ボーンモーフデータの一時記憶領域の確保に失敗しました",
    "PMX Load Error : マテリアルデータの一時記憶領域の確保に失敗しました",
    "PMX Load Error : マテリアルモーフデータの一時記憶領域の確保に失敗しました",
    "PMX Load Error : メッシュオブジェクトの追加に失敗しました",
    "PMX Load Error : モーフオブジェクトの追加に失敗しました",
    "PMX Load Error : モーフデータの一時記憶領域の確保に失敗しました",
    "PMX Load Error : モーフ頂点データを格納するメモリ領域の確保に失敗しました",
    "PMX Load Error : 一時保存用の頂点データを格納するメモリ領域の確保に失敗しました",
    "PMX Load Error : 剛体データの一時記憶領域の確保に失敗しました",
    "PMX Load Error : 物理演算ジョイント情報を格納するメモリ領域の確保に失敗しました",
    "PMX Load Error : 物理演算情報配列を格納するメモリ領域の確保に失敗しました",
    "PMX Load Error : 物理計算用剛体情報の追加に失敗しました",
    "PMX Load Error : 物理計算用剛体接合情報の追加に失敗しました",
    "PMX Load Error : 表情データの面情報を保存するメモリ領域の確保に失敗しました",
    "PMX Load Error : 表情データの頂点テクスチャ座標を保存するメモリ領域の確保に失敗しました",
    "PMX Load Error : 表情データの頂点座標を保存するメモリ領域の確保に失敗しました",
    "PMX Load Error : 表情データの頂点法線を保存するメモリ領域の確保に失敗しました",
    "PMX Load Error : 表情データ用スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました",
    "PMX Load Error : 読み込み処理用ボーン情報を格納するメモリ領域の確保に失敗しました",
    "PMX Load Error : 読み込み処理用ＩＫ情報を格納するメモリ領域の確保に失敗しました",
    "PMX Load Error : 面データの一時記憶領域の確保に失敗しました",
    "PMX Load Error : 面情報を保存するメモリ領域の確保に失敗しました",
    "PMX Load Error : 頂点テクスチャ座標を保存するメモリ領域の確保に失敗しました",
    "PMX Load Error : 頂点データの一時記憶領域の確保に失敗しました",
    "PMX Load Error : 頂点モーフデータの一時記憶領域の確保に失敗しました",
    "PMX Load Error : 頂点座標を保存するメモリ領域の確保に失敗しました",
    "PMX Load Error : 頂点法線を保存するメモリ領域の確保に失敗しました",
    "PMX Load Error : ＩＫリンクの数が対応数を超えています",
};
const char *const kPmdFailureLines[] = {
    "PMD Load Error : No.%d の Material オブジェクトの追加に失敗しました",
    "PMD Load Error : No.%d の スフィアマップテクスチャオブジェクトの作成に失敗しました",
    "PMD Load Error : No.%d の テクスチャオブジェクトの作成に失敗しました",
    "PMD Load Error : No.%d の トゥーン用テクスチャオブジェクトの作成に失敗しました",
    "PMD Load Error : シェイプオブジェクトの追加に失敗しました",
    "PMD Load Error : シェイプ頂点データを格納するメモリ領域の確保に失敗しました",
    "PMD Load Error : スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました",
    "PMD Load Error : スキンメッシュオブジェクトの追加に失敗しました",
    "PMD Load Error : バージョン１．０以外は読み込めません",
    "PMD Load Error : フレームオブジェクトの追加に失敗しました",
    "PMD Load Error : メッシュオブジェクトの追加に失敗しました",
    "PMD Load Error : 一時保存用の頂点データを格納するメモリ領域の確保に失敗しました",
    "PMD Load Error : 物理演算ジョイント情報を格納するメモリ領域の確保に失敗しました",
    "PMD Load Error : 物理演算情報配列を格納するメモリ領域の確保に失敗しました",
    "PMD Load Error : 物理計算用剛体情報の追加に失敗しました",
    "PMD Load Error : 物理計算用剛体接合情報の追加に失敗しました",
    "PMD Load Error : 表情データの面情報を保存するメモリ領域の確保に失敗しました",
    "PMD Load Error : 表情データの頂点テクスチャ座標を保存するメモリ領域の確保に失敗しました",
    "PMD Load Error : 表情データの頂点座標を保存するメモリ領域の確保に失敗しました",
    "PMD Load Error : 表情データの頂点法線を保存するメモリ領域の確保に失敗しました",
    "PMD Load Error : 表情データ用スキニングメッシュウエイト値を格納するメモリ領域の確保に失敗しました",
    "PMD Load Error : 読み込み処理用ボーン情報を格納するメモリ領域の確保に失敗しました",
    "PMD Load Error : 読み込み処理用ＩＫ情報を格納するメモリ領域の確保に失敗しました",
    "PMD Load Error : 面情報を保存するメモリ領域の確保に失敗しました",
    "PMD Load Error : 頂点テクスチャ座標を保存するメモリ領域の確保に失敗しました",
    "PMD Load Error : 頂点座標を保存するメモリ領域の確保に失敗しました",
    "PMD Load Error : 頂点法線を保存するメモリ領域の確保に失敗しました",
};

// Every allocation of a load made to fail in turn: each line the loader writes is one of its own
// failure lines, and the physics records (baked physics) fail with theirs. Lines of other modules (the
// memory chain's own) are not the loader's and are passed over.
void ExpectOnlyOwnFailureLines(const std::function<int()> &build, const std::function<void()> &reset, const char *prefix,
                               const char *const *lines, size_t lineCount, const char *mustMeet) {
  std::set<std::string> own(lines, lines + lineCount);
  // The copy of the two path strings has no line in the reference; the loaders name it.
  own.insert(std::string(prefix) + "ファイルパスを保存するメモリ領域の確保に失敗しました");
  bool met = false;
  int failures = 0;
  for (int64_t k = 0; k < 2000; ++k) {
    const std::string before = ReadLog();
    Memory_FailAllocation(k);
    const int result = build();
    const bool finished = Memory_FailAllocation(-1) == 1;
    reset();
    const std::string added = ReadLog().substr(before.size());
    if (finished) {
      ASSERT_EQ(0, result) << "only a failed allocation fails this load";
      break;
    }
    if (result < 0) ++failures;
    for (size_t at = 0; at < added.size();) {
      size_t end = added.find('\n', at);
      if (end == std::string::npos) end = added.size();
      std::string line = added.substr(at, end - at);
      at = end + 1;
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      const size_t from = line.find(prefix);
      if (from == std::string::npos) continue;
      line = line.substr(from);
      const size_t number = line.find("No.");
      if (number != std::string::npos) {
        size_t digits = number + 3;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
        line = line.substr(0, number + 3) + "%d" + line.substr(digits);
      }
      EXPECT_EQ(1u, own.count(line)) << "allocation " << k << ": " << line;
      met = met || line == mustMeet;
    }
  }
  EXPECT_GT(failures, 10);
  EXPECT_TRUE(met) << mustMeet;
}

TEST_F(PmxLoaderTest, FailedAllocationsLogTheLoadersOwnLines) {
  Pmx m = FixturePmx();
  m.morphs = {m.morphs[1]};  // the vertex morph alone
  source->Settings.PhysicsMode = 0;
  const Bytes file = WritePmx(m);
  ExpectOnlyOwnFailureLines([&] { return Build(PMX_BuildReadModel, file); }, [&] { MV1Read_TermModel(&rm), MV1Read_InitModel(&rm); },
                            "PMX Load Error : ", kPmxFailureLines,
                            std::size(kPmxFailureLines),
                            "PMX Load Error : \xE7\x89\xA9\xE7\x90\x86\xE6\xBC\x94\xE7\xAE\x97\xE6\x83\x85\xE5\xA0\xB1\xE9\x85\x8D\xE5\x88\x97"
                            "\xE3\x82\x92\xE6\xA0\xBC\xE7\xB4\x8D\xE3\x81\x99\xE3\x82\x8B\xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA\xE9\xA0\x98\xE5\x9F\x9F"
                            "\xE3\x81\xAE\xE7\xA2\xBA\xE4\xBF\x9D\xE3\x81\xAB\xE5\xA4\xB1\xE6\x95\x97\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F");
}

TEST_F(PmxLoaderTest, IKOffClearsEveryFlag) {
  Pmx m = FixturePmx();
  m.bones[3].flags |= 0x20 | 0x0100;
  m.bones[3].ikTarget = 2;
  m.bones[3].inheritParent = 1;
  m.bones[3].links = {PmxLink{1}};
  source->Settings.IgnoreIK = 1;
  ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(m)));
}

// Every truncation of the fixture: a clean failure (or, at the optional physics tail, a load).
TEST_F(PmxLoaderTest, EveryTruncationFailsCleanly) {
  Pmx m = FixturePmx();
  const Bytes file = WritePmx(m);
  m.writePhysics = false;
  const size_t tail = WritePmx(m).size();
  Log_TerminateFile();
  SetLogOutputEnabled(0);
  const int blocks = Memory_GetAllocCount();
  for (size_t cut = 0; cut < file.size(); ++cut) {
    const Bytes part(file.begin(), file.begin() + long(cut));
    const int r = Build(PMX_BuildReadModel, part);
    MV1Read_TermModel(&rm);
    MV1Read_InitModel(&rm);
    if (cut < 4) {
      EXPECT_EQ(-2, r) << cut;
    } else if (cut < tail) {
      EXPECT_EQ(-1, r) << cut;
    }
    ASSERT_EQ(blocks, Memory_GetAllocCount()) << cut;
  }
  SetLogOutputEnabled(1);
  Log_InitializeFile();
}

TEST_F(PmxLoaderTest, MutatedFilesNeverCrashOrLeak) {
  std::vector<Bytes> fixtures = {WritePmx(FixturePmx(0)), WritePmx(FixturePmx(1))};
  Pmx wide = FixturePmx();
  wide.vertexSize = 2;
  wide.boneSize = 1;
  wide.textureSize = 4;
  fixtures.push_back(WritePmx(wide));
  MutationRun(MV1LoadPMX, PMX_BuildReadModel, fixtures, 4000, 0x5EED0001u);
  // Again with nearby positions merged and crease triangles added, so the converter's optional steps
  // meet damaged models too.
  source->Settings.OptimizeVertices = 1;
  source->Settings.AddDegeneratePolygons = 1;
  MutationRun(MV1LoadPMX, PMX_BuildReadModel, fixtures, 1500, 0x5EED0011u);
}

// ---- VMD ----

class VmdLoaderTest : public ModelLoaderTest {
 protected:
  void SetUp() override {
    ModelLoaderTest::SetUp();
    folder = CurrentDir() + L"\\vmdcase";
    CreateDirectoryW(folder.c_str(), nullptr);
    ClearFolder();
  }
  void TearDown() override {
    ClearFolder();
    RemoveDirectoryW(folder.c_str());
    ModelLoaderTest::TearDown();
  }
  void ClearFolder() {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*.vmd").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do DeleteFileW((folder + L"\\" + data.cFileName).c_str());
    while (FindNextFileW(find, &data));
    FindClose(find);
  }
  void Put(const std::wstring &name, const Bytes &bytes) {
    std::string narrow(name.begin(), name.end());
    std::string dir(folder.begin(), folder.end());
    WriteBytes(dir + "\\" + narrow, bytes);
  }
  std::wstring folder;
};

// A leg: root, upper (10 long), lower (5 long), foot, and an IK bone pulling the foot.
Pmx LegPmx() {
  Pmx m;
  m.vertices = {V(0, 0, 0, 0, {0, -1, -1, -1}, {1, 0, 0, 0})};
  m.indices = {0, 0, 0};
  PmxMaterial mat;
  mat.name = u"m";
  mat.faceVertexCount = 3;
  m.materials = {mat};
  PmxBone root, upper, lower, foot, ik, follower, half;
  root.name = u"root";
  upper.name = u"upper";
  upper.parent = 0;
  upper.pos[1] = 15;
  lower.name = u"lower";
  lower.parent = 1;
  lower.pos[1] = 5;
  foot.name = u"foot";
  foot.parent = 2;
  foot.pos[1] = 0;
  ik.name = u"ik";
  ik.parent = 0;
  ik.flags |= 0x20;
  ik.ikTarget = 3;
  ik.ikIterations = 60;
  ik.ikLimit = 0.5f;
  ik.links = {PmxLink{2}, PmxLink{1}};
  follower.name = u"follower";
  follower.parent = 0;
  follower.flags |= 0x0100;
  follower.inheritParent = 7;
  follower.inheritRate = 1.0f;
  half.name = u"half";
  half.parent = 0;
  half.flags |= 0x0100;
  half.inheritParent = 7;
  half.inheritRate = 0.5f;
  PmxBone arm;
  arm.name = kArm;
  arm.parent = 0;
  m.bones = {root, upper, lower, foot, ik, follower, half, arm};
  PmxMorph smile;
  smile.name = kSmile;
  smile.offsets = {{0, {1, 0, 0}}};
  m.morphs = {smile};
  return m;
}

void Rotate(const float q[4], const float v[3], float out[3]) {
  // Row-vector rotation by the quaternion's matrix (the importers' convention: v M).
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const float m[3][3] = {{1 - 2 * y * y - 2 * z * z, 2 * (x * y + z * w), 2 * (x * z - y * w)},
                         {2 * (x * y - z * w), 1 - 2 * z * z - 2 * x * x, 2 * (y * z + x * w)},
                         {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * x * x - 2 * y * y}};
  for (int c = 0; c < 3; ++c) out[c] = v[0] * m[0][c] + v[1] * m[1][c] + v[2] * m[2][c];
}

TEST_F(VmdLoaderTest, MotionBesideModelBakes) {
  Vmd v;
  // The arm: keys at 0 and 10, linear translation and a Bezier rotation.
  VmdBoneKey a0, a10;
  a0.name = kArmSjis;
  a10.name = kArmSjis;
  a10.frame = 10;
  a10.pos[0] = 5;
  a10.pos[1] = -2;
  const float s = std::sqrt(0.5f);
  a10.rot[1] = s;
  a10.rot[3] = s;  // 90 degrees about Y
  a10.curves[3] = {90, 10, 30, 120};
  v.bones = {a10, a0};  // out of order in the file
  // The IK goal: the IK bone moved to (3, 4, 2).
  VmdBoneKey g;
  g.name = "ik";
  g.pos[0] = 3;
  g.pos[1] = 4;
  g.pos[2] = 2;
  v.bones.push_back(g);
  VmdBoneKey src;
  src.name = kWaistSjis;  // no such bone: ignored
  v.bones.push_back(src);
  v.morphs = {{kSmileSjis, 4, 0.25f}, {kSmileSjis, 2, 1.0f}, {"none", 1, 1.0f}};
  Put(L"model000.vmd", WriteVmd(v));
  ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(LegPmx()), folder.c_str()));
  MV1_READ_ANIMSET *set = AnimSet(L"Anim000");
  ASSERT_NE(nullptr, set);
  EXPECT_EQ(10.0f, set->MaxTime);
  // Linear translation, reduced to whole frames: 11 keys at 0..10.
  MV1_READ_ANIM *arm = AnimOf(set, Frame(L"\x8155"));
  ASSERT_NE(nullptr, arm);
  MV1_READ_KEYSET *pos = KeySet(arm, 0x0A01), *rot = KeySet(arm, 0x0007);
  ASSERT_NE(nullptr, pos);
  ASSERT_NE(nullptr, rot);
  ASSERT_EQ(11, pos->Num);
  ASSERT_EQ(11, rot->Num);
  for (int i = 0; i <= 10; ++i) {
    EXPECT_EQ(float(i), pos->KeyTime[i]);
    const float *p = static_cast<float *>(pos->KeyData) + i * 3;
    EXPECT_NEAR(5.0 * i / 10.0, p[0], 1e-5);
    EXPECT_NEAR(-2.0 * i / 10.0, p[1], 1e-5);
    // Rotation: the Bezier fraction from the bisection solver turns the angle about Y.
    const float *q = static_cast<float *>(rot->KeyData) + i * 4;
    const double f = ReferenceBezier(a10.curves[3], i / 10.0);
    const double angle = 2 * std::atan2(double(q[1]), double(q[3]));
    EXPECT_NEAR(f * 3.14159265 / 2, angle, 3e-3) << i;
  }
  // IK: from the baked rotations of upper and lower the foot lands on the goal.
  MV1_READ_ANIM *upper = AnimOf(set, Frame(L"upper")), *lower = AnimOf(set, Frame(L"lower"));
  ASSERT_NE(nullptr, upper);
  ASSERT_NE(nullptr, lower);
  MV1_READ_KEYSET *ur = KeySet(upper, 0x0007), *lr = KeySet(lower, 0x0007);
  ASSERT_NE(nullptr, ur);
  ASSERT_NE(nullptr, lr);
  ASSERT_EQ(11, ur->Num);
  for (int i = 0; i <= 10; i += 5) {
    const float *qu = static_cast<float *>(ur->KeyData) + i * 4, *ql = static_cast<float *>(lr->KeyData) + i * 4;
    // foot = (0,-5,0) rotated by lower, + (0,-10,0); rotated by upper, + upper's head (0,15,0).
    float a[3], b[3];
    const float footLocal[3] = {0, -5, 0};
    Rotate(ql, footLocal, a);
    a[1] += -10;
    Rotate(qu, a, b);
    b[1] += 15;
    EXPECT_NEAR(3, b[0], 0.05) << i;
    EXPECT_NEAR(4, b[1], 0.05) << i;
    EXPECT_NEAR(2, b[2], 0.05) << i;
  }
  // Morph keys: one key set for the shape, keys in frame order; unknown names add nothing.
  MV1_READ_ANIM *morphAnim = AnimOf(set, Frame(L"Mesh"));
  ASSERT_NE(nullptr, morphAnim);
  MV1_READ_KEYSET *mk = KeySet(morphAnim, 0x1205);
  ASSERT_NE(nullptr, mk);
  EXPECT_EQ(0, mk->TargetShapeIndex);
  ASSERT_EQ(2, mk->Num);
  EXPECT_EQ(2.0f, mk->KeyTime[0]);
  EXPECT_EQ(1.0f, static_cast<float *>(mk->KeyData)[0]);
  EXPECT_EQ(0.25f, static_cast<float *>(mk->KeyData)[1]);
  EXPECT_EQ(4.0f, morphAnim->MaxTime);
}

// Two tracks whose names differ only after the name's terminating zero name one bone: the bone takes
// the track met first in the file, and has one animation.
TEST_F(VmdLoaderTest, TheFirstTrackOfABoneNameWins) {
  Vmd v;
  VmdBoneKey first, second;
  first.name = kArmSjis + std::string("\0x", 2);
  first.pos[0] = 5;
  second.name = kArmSjis;
  second.pos[0] = -3;
  v.bones = {first, second};
  Put(L"model000.vmd", WriteVmd(v));
  ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(LegPmx()), folder.c_str()));
  MV1_READ_ANIMSET *set = AnimSet(L"Anim000");
  ASSERT_NE(nullptr, set);
  const MV1_READ_FRAME *arm = Frame(L"\x8155");
  ASSERT_NE(nullptr, arm);
  int anims = 0;
  for (MV1_READ_ANIM *a = set->AnimFirst; a != nullptr; a = a->NextInSet) anims += a->TargetFrameIndex == arm->Index;
  EXPECT_EQ(1, anims);
  MV1_READ_KEYSET *pos = KeySet(AnimOf(set, arm), 0x0A01);
  ASSERT_NE(nullptr, pos);
  ASSERT_GE(pos->Num, 1);
  EXPECT_EQ(5.0f, static_cast<float *>(pos->KeyData)[0]);
}

TEST_F(VmdLoaderTest, InheritedRotationFollowsItsSource) {
  Vmd v;
  VmdBoneKey k;
  k.name = kArmSjis;
  k.rot[1] = std::sqrt(0.5f);
  k.rot[3] = std::sqrt(0.5f);
  v.bones = {k};
  Put(L"model000L.vmd", WriteVmd(v));
  ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(LegPmx()), folder.c_str()));
  MV1_READ_ANIMSET *set = AnimSet(L"Anim000");
  ASSERT_NE(nullptr, set);
  EXPECT_EQ(1, set->SetFlag2);  // the L option loops
  const struct {
    const wchar_t *bone;
    double angle;
  } cases[] = {{L"follower", 3.14159265 / 2}, {L"half", 3.14159265 / 4}};
  for (const auto &c : cases) {
    MV1_READ_ANIM *anim = AnimOf(set, Frame(c.bone));
    ASSERT_NE(nullptr, anim);
    MV1_READ_KEYSET *rot = KeySet(anim, 0x0007);
    ASSERT_NE(nullptr, rot);
    const float *q = static_cast<float *>(rot->KeyData);
    EXPECT_NEAR(c.angle, 2 * std::atan2(double(q[1]), double(q[3])), 1e-4);
  }
}

// A root bone with a body that follows it and a tail bone with a simulated body hung on it by a joint.
Pmx SwingPmx() {
  Pmx m;
  m.vertices = {V(0, 0, 0, 0, {0, -1, -1, -1}, {1, 0, 0, 0})};
  m.indices = {0, 0, 0};
  PmxMaterial mat;
  mat.name = u"m";
  mat.faceVertexCount = 3;
  m.materials = {mat};
  PmxBone root, tail;
  root.name = u"root";
  root.pos[1] = 10;
  tail.name = u"tail";
  tail.parent = 0;
  tail.pos[0] = 2;
  tail.pos[1] = 10;
  m.bones = {root, tail};
  PmxBody anchor, swing;
  anchor.name = u"anchor";
  anchor.bone = 0;
  anchor.mask = 0;  // collides with nothing: the joint alone holds the tail
  anchor.size[0] = 0.3f;
  anchor.pos[1] = 10;
  anchor.mode = 0;
  anchor.mass = 0;
  swing.name = u"swing";
  swing.bone = 1;
  swing.mask = 0;
  swing.shape = 1;
  swing.size[0] = 0.8f, swing.size[1] = 0.2f, swing.size[2] = 0.2f;
  swing.pos[0] = 2, swing.pos[1] = 10;
  swing.mass = 1;
  swing.linDamp = 0.1f, swing.angDamp = 0.2f;
  swing.mode = 1;
  m.bodies = {anchor, swing};
  PmxJoint joint;
  joint.name = u"hinge";
  joint.a = 0, joint.b = 1;
  joint.values[0] = 1, joint.values[1] = 10;                       // position
  for (int k = 12; k < 15; ++k) joint.values[k] = -1.2f;             // rotation limits
  for (int k = 15; k < 18; ++k) joint.values[k] = 1.2f;
  for (int k = 21; k < 24; ++k) joint.values[k] = 30.0f;             // rotation springs, degrees
  m.joints = {joint};
  return m;
}

// The same two bodies and joint on the rigid-body library directly, with the construction values the
// bake must use; the anchor moves where the test puts it. The PMD form has two spheres that collide
// with each other.
struct SwingScene : physicsref::World {
  btSphereShape anchorShape{0.3f};
  btBoxShape swingBox{btVector3(0.8f, 0.2f, 0.2f)};
  btSphereShape swingSphere{0.3f};
  D_btKinematicMotionState anchorState{btTransform(btMatrix3x3::getIdentity(), btVector3(0, 10, 0))};
  D_btKinematicMotionState swingState{btTransform(btMatrix3x3::getIdentity(), btVector3(2, 10, 0))};
  btRigidBody *anchor, *swing;
  btGeneric6DofSpringConstraint *joint;
  explicit SwingScene(bool pmd = false) {
    world.setGravity(btVector3(0, -122.5f, 0));
    btCollisionShape *swingShape = pmd ? static_cast<btCollisionShape *>(&swingSphere) : &swingBox;
    const int mask = pmd ? 0xFFFF : 0;
    anchor = physicsref::Body(0, &anchorShape, &anchorState, 0.5f, 0.5f);
    world.addRigidBody(anchor, 1, mask);
    swing = physicsref::Body(1, swingShape, &swingState, 0.1f, 0.2f);
    world.addRigidBody(swing, 1, mask);
    joint = physicsref::Joint(*anchor, *swing, btVector3(1, 10, 0), 30.0f * 3.1415927f / 180.0f);
    world.addConstraint(joint);
  }
  ~SwingScene() {
    world.removeConstraint(joint);
    world.removeRigidBody(swing);
    world.removeRigidBody(anchor);
    delete joint;
    delete swing;
    delete anchor;
  }
};

// Physics baked into the motion: the root slides 4 units along X over 10 frames; the simulated tail
// gets one matrix key per frame, each the tail body's place relative to the root, as the same scene
// stepped here at 60 steps a second gives it (settled first, then one step per half frame). The
// file name's NP option bakes without physics.
TEST_F(VmdLoaderTest, PhysicsBakesIntoTheMotion) {
  Vmd v;
  VmdBoneKey k0, k10;
  k0.name = k10.name = "root";
  k10.frame = 10;
  k10.pos[0] = 4;
  v.bones = {k0, k10};
  Put(L"model000.vmd", WriteVmd(v));
  ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(SwingPmx()), folder.c_str()));
  MV1_READ_ANIMSET *set = AnimSet(L"Anim000");
  ASSERT_NE(nullptr, set);
  MV1_READ_ANIM *tail = AnimOf(set, Frame(L"tail"));
  ASSERT_NE(nullptr, tail);
  MV1_READ_KEYSET *keys = KeySet(tail, 0x0F02);
  ASSERT_NE(nullptr, keys);
  ASSERT_EQ(11, keys->Num);
  // The reference: the anchor at the root's place of each half frame m, x = 0.2 m.
  SwingScene scene;
  const float dt = 0.016666668f;
  for (int s = 0; s < 180; ++s) scene.world.stepSimulation(dt, 1, dt);
  const float *data = static_cast<const float *>(keys->KeyData);
  float lowest = 10;
  for (int m = 0; m <= 20; ++m) {
    if (m > 0) {
      scene.world.stepSimulation(dt, 1, dt);
      scene.anchorState.Transform.setOrigin(btVector3(0.2f * float(m), 10, 0));
    }
    if (m % 2 != 0) continue;
    const int key = m / 2;
    EXPECT_EQ(float(key), keys->KeyTime[key]);
    const btTransform &t = scene.swing->getWorldTransform();
    const float *row = data + key * 12;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(t.getBasis()[c][r], row[r * 3 + c], 1e-4) << "key " << key;
    EXPECT_NEAR(t.getOrigin().x() - 0.2 * m, row[9], 1e-4) << "key " << key;
    EXPECT_NEAR(t.getOrigin().y() - 10.0, row[10], 1e-4) << "key " << key;
    EXPECT_NEAR(t.getOrigin().z(), row[11], 1e-4) << "key " << key;
    lowest = std::min(lowest, row[10]);
  }
  EXPECT_LT(lowest, -0.3f);  // it swung down
  // The root keeps its own keys (its body follows it).
  MV1_READ_ANIM *root = AnimOf(set, Frame(L"root"));
  ASSERT_NE(nullptr, root);
  EXPECT_NE(nullptr, KeySet(root, 0x0A01));
  EXPECT_EQ(nullptr, KeySet(root, 0x0F02));

  // NP: no physics, no matrix keys for the tail.
  ClearFolder();
  Put(L"model000NP.vmd", WriteVmd(v));
  ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(SwingPmx()), folder.c_str()));
  set = AnimSet(L"Anim000");
  ASSERT_NE(nullptr, set);
  EXPECT_EQ(nullptr, AnimOf(set, Frame(L"tail")));
}

// A bone below an IK chain is driven by its parent and gets its parent's baked place as matrix keys;
// one that carries a rigid body keeps its own keys instead, whether the physics is baked or runs at
// play time (mode 2, where no body is simulated in the bake). Without physics the body marks nothing.
// The physics world of a motion is made before its animation set: a world that cannot be made
// (its matrix keys, the only blocks of this model that log that line) fails the bake with no set
// left in the model, and the load goes on.
TEST_F(VmdLoaderTest, AFailedPhysicsSetUpLeavesNoAnimationSet) {
  Vmd v;
  VmdBoneKey r0, r4;
  r0.name = r4.name = "root";
  r4.frame = 4;
  v.bones = {r0, r4};
  Put(L"model000.vmd", WriteVmd(v));
  source->Settings.PhysicsMode = 0;
  const Bytes file = WritePmx(SwingPmx());
  const std::string matrixKeys = testlog::Utf8(u"PMX Load Error : アニメーション行列キーを格納するメモリ領域の確保に失敗しました");
  int met = 0;
  for (int64_t k = 0; k < 4000; ++k) {
    const std::string before = ReadLog();
    Memory_FailAllocation(k);
    const int result = Build(PMX_BuildReadModel, file, folder.c_str());
    const bool finished = Memory_FailAllocation(-1) == 1;
    const std::string added = ReadLog().substr(before.size());
    if (finished) break;
    if (result != 0) continue;
    if (added.find(matrixKeys) != std::string::npos) {
      ++met;
      EXPECT_EQ(nullptr, AnimSet(L"Anim000")) << "allocation " << k;
    } else if (met > 0 && added.find("PMX Load Error : ") != std::string::npos) {
      break;  // past the set-up: the rest of the bake is the other tests' business
    }
  }
  EXPECT_GT(met, 0);
}

TEST_F(VmdLoaderTest, BonesCarryingABodyKeepTheirOwnKeysInEveryPhysicsMode) {
  Pmx m = LegPmx();
  PmxBone pad;
  pad.name = u"pad";
  pad.parent = 2;  // below "lower", a link of the IK chain
  pad.pos[1] = 4;
  m.bones.push_back(pad);
  PmxBody anchor, guard;
  anchor.name = u"anchor";
  anchor.bone = 0;
  anchor.mode = 0;
  guard.name = u"guard";
  guard.bone = 8;
  guard.mode = 0;
  m.bodies = {anchor, guard};
  PmxJoint joint;
  joint.name = u"j";
  joint.a = 0, joint.b = 1;
  m.joints = {joint};
  Vmd v;
  VmdBoneKey g0, g10;
  g0.name = g10.name = "ik";
  g10.frame = 10;
  g10.pos[0] = 3;
  g10.pos[1] = 4;
  v.bones = {g0, g10};
  Put(L"model000.vmd", WriteVmd(v));
  const struct {
    int physicsMode;
    bool parentKeys;
  } cases[] = {{1, true}, {2, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.physicsMode);
    source->Settings.PhysicsMode = c.physicsMode;
    ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(m), folder.c_str()));
    MV1_READ_ANIMSET *set = AnimSet(L"Anim000");
    ASSERT_NE(nullptr, set);
    MV1_READ_ANIM *anim = AnimOf(set, Frame(L"pad"));
    EXPECT_EQ(c.parentKeys, anim != nullptr && KeySet(anim, 0x0F02) != nullptr);
    MV1Read_TermModel(&rm);
    MV1Read_InitModel(&rm);
  }
}

// An IK iteration count far past what any file needs is bounded, so the bake ends; the chain still
// reaches its goal.
// What IKOffClearsEveryFlag names, seen in the motion: with IK off no bone is IK-involved, inherit or
// parent-driven, so the chain, target and inherit bones without keys get no animations; with IK on
// they do (their pose is baked every half frame).
TEST_F(VmdLoaderTest, PmxIKOffLeavesKeylessChainAndInheritBonesUnanimated) {
  Vmd v;
  VmdBoneKey a0, a4;
  a0.name = a4.name = kArmSjis;
  a4.frame = 4;
  a4.rot[2] = std::sqrt(0.5f);
  a4.rot[3] = std::sqrt(0.5f);
  v.bones = {a0, a4};
  Put(L"model000.vmd", WriteVmd(v));
  for (const int ignoreIK : {0, 1}) {
    SCOPED_TRACE(ignoreIK);
    source->Settings.IgnoreIK = ignoreIK;
    ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(LegPmx()), folder.c_str()));
    MV1_READ_ANIMSET *set = AnimSet(L"Anim000");
    ASSERT_NE(nullptr, set);
    EXPECT_NE(nullptr, AnimOf(set, Frame(L"\x8155")));
    for (const wchar_t *name : {L"upper", L"lower", L"foot", L"follower", L"half"}) {
      const MV1_READ_FRAME *frame = Frame(name);
      ASSERT_NE(nullptr, frame) << testing::PrintToString(std::wstring(name));
      EXPECT_EQ(ignoreIK == 0, AnimOf(set, frame) != nullptr) << testing::PrintToString(std::wstring(name));
    }
  }
}

TEST_F(VmdLoaderTest, AHugeIKIterationCountStillEnds) {
  Pmx m = LegPmx();
  m.bones[4].ikIterations = 0x7FFFFFFF;
  Vmd v;
  VmdBoneKey g;
  g.name = "ik";
  g.pos[0] = 3;
  g.pos[1] = 4;
  g.pos[2] = 2;
  v.bones = {g};
  Put(L"model000.vmd", WriteVmd(v));
  ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(m), folder.c_str()));
  MV1_READ_ANIMSET *set = AnimSet(L"Anim000");
  ASSERT_NE(nullptr, set);
  MV1_READ_ANIM *upper = AnimOf(set, Frame(L"upper")), *lower = AnimOf(set, Frame(L"lower"));
  ASSERT_NE(nullptr, upper);
  ASSERT_NE(nullptr, lower);
  MV1_READ_KEYSET *ur = KeySet(upper, 0x0007), *lr = KeySet(lower, 0x0007);
  ASSERT_NE(nullptr, ur);
  ASSERT_NE(nullptr, lr);
  float a[3], b[3];
  const float footLocal[3] = {0, -5, 0};
  Rotate(static_cast<float *>(lr->KeyData), footLocal, a);
  a[1] += -10;
  Rotate(static_cast<float *>(ur->KeyData), a, b);
  EXPECT_NEAR(3, b[0], 0.05);
  EXPECT_NEAR(4, b[1] + 15, 0.05);
  EXPECT_NEAR(2, b[2], 0.05);
}

TEST_F(VmdLoaderTest, MotionNumbersStopAtTheFirstGap) {
  Vmd v;
  Put(L"model000.vmd", WriteVmd(v));
  Put(L"model002.vmd", WriteVmd(v));
  ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(LegPmx()), folder.c_str()));
  EXPECT_EQ(1, rm.AnimSetCount);
  EXPECT_NE(nullptr, AnimSet(L"Anim000"));
}

TEST_F(VmdLoaderTest, FileNameOptions) {
  struct Case {
    const wchar_t *options;
    int loop, noPhysics, table, axis;
    VEC3F vector;
  } const cases[] = {
      {L"L.vmd", 1, 0, -1, 0, {0, 0, 0}},     {L"G1.vmd", 0, 0, 1, 0, {0, 0, 0}},
      {L"G300.vmd", 0, 0, -1, 0, {0, 0, 0}},  {L"GYM.vmd", 0, 0, -1, 1, {0, -9.8f, 0}},
      {L"GXPZM.vmd", 0, 0, -1, 1, {9.8f, 0, -9.8f}}, {L"NP.vmd", 0, 1, -1, 0, {0, 0, 0}},
      {L"LNP.vmd", 1, 1, -1, 0, {0, 0, 0}},   {L"G99999999999999999999.vmd", 0, 0, -1, 0, {0, 0, 0}},
      {L"NX.vmd", 0, 0, -1, 0, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.options, c.options + std::wcslen(c.options)));
    float gravity = -9.8f;
    VMD_FILE_OPTIONS o;
    VMD_ParseFileOptions(c.options, &gravity, &o);
    EXPECT_EQ(c.loop, o.Loop);
    EXPECT_EQ(c.noPhysics, o.NoPhysics);
    EXPECT_EQ(c.table, o.GravityTable);
    EXPECT_EQ(c.axis, o.AxisGravity);
    EXPECT_FLOAT_EQ(c.vector.x, o.Axis.x);
    EXPECT_FLOAT_EQ(c.vector.y, o.Axis.y);
    EXPECT_FLOAT_EQ(c.vector.z, o.Axis.z);
  }
}

TEST_F(VmdLoaderTest, ParserSortsAndChecks) {
  Vmd v;
  VmdBoneKey a, b, c;
  a.name = b.name = c.name = "bone";
  a.frame = 5;
  a.pos[0] = 1;
  b.frame = 5;
  b.pos[0] = 2;
  c.frame = 1;
  c.curves[0] = {127, 128, 0, 0};
  v.bones = {a, b, c};
  const Bytes file = WriteVmd(v);
  VMD_BASE_DATA data;
  ASSERT_EQ(0, VMD_ReadBaseData(&data, file.data(), file.size()));
  ASSERT_EQ(1, data.BoneTrackCount);
  ASSERT_EQ(3u, data.BoneTracks[0].KeyCount);
  EXPECT_EQ(1u, data.BoneTracks[0].Keys[0].Frame);
  EXPECT_EQ(1.0f, data.BoneTracks[0].Keys[1].Position.x);  // equal frames keep file order
  EXPECT_EQ(2.0f, data.BoneTracks[0].Keys[2].Position.x);
  EXPECT_EQ(3.0f, data.BoneTracks[0].Keys[0].Curve[0][0]);
  EXPECT_LT(data.BoneTracks[0].Keys[0].Curve[0][1], 0.0f);
  EXPECT_EQ(5u, data.MaxFrame);
  VMD_FreeBaseData(&data);
  struct Bad {
    const char *name;
    std::function<void(Bytes &)> edit;
  } const bad[] = {
      {"26th byte", [](Bytes &f) { f[25] = 'x'; }},
      {"other version", [](Bytes &f) { f[24] = '1'; }},
      {"bone key count past the end", [](Bytes &f) { f[50] = 4; }},
      {"frame past the limit", [](Bytes &f) { f[54 + 15 + 3] = 0x10; }},
      {"truncated key", [](Bytes &f) { f.resize(100); }},
  };
  for (const Bad &c2 : bad) {
    SCOPED_TRACE(c2.name);
    Bytes f = file;
    c2.edit(f);
    ExpectCleanFailure(MV1LoadVMDOnly, f, 1);
  }
}

// The set holds the animations of the motion's bone tracks first, then the camera's, then those the
// bake adds (the IK bones without keys).
TEST_F(VmdLoaderTest, TheCameraComesBetweenTheTracksAndTheBakedBones) {
  Vmd v;
  VmdBoneKey arm;
  arm.name = kArmSjis;
  arm.frame = 4;
  v.bones = {arm};
  VmdCameraKey camera;
  camera.frame = 4;
  v.cameras = {camera};
  Put(L"model000.vmd", WriteVmd(v));
  ASSERT_EQ(0, Build(PMX_BuildReadModel, WritePmx(LegPmx()), folder.c_str()));
  MV1_READ_ANIMSET *set = AnimSet(L"Anim000");
  ASSERT_NE(nullptr, set);
  auto place = [set](const MV1_READ_FRAME *frame) {
    int at = 0;
    for (MV1_READ_ANIM *a = set->AnimFirst; a != nullptr; a = a->NextInSet, ++at)
      if (frame != nullptr && a->TargetFrameIndex == frame->Index) return at;
    return -1;
  };
  const int armAt = place(Frame(L"\x8155")), cameraAt = place(Frame(L"Camera000")), upperAt = place(Frame(L"upper"));
  ASSERT_GE(armAt, 0);
  ASSERT_GE(cameraAt, 0);
  ASSERT_GE(upperAt, 0);
  EXPECT_LT(armAt, cameraAt);
  EXPECT_LT(cameraAt, upperAt);
}

TEST_F(VmdLoaderTest, LoneVmdGivesItsCamera) {
  Vmd v;
  VmdCameraKey c10, c20;
  c10.frame = 10;
  c10.pos[0] = 1;
  c10.distance = -10;
  c10.viewAngle = 30;
  c20.frame = 20;
  c20.pos[0] = 11;
  c20.distance = -30;
  c20.viewAngle = 50;
  c20.projection = 1;
  c20.curves[4] = {64, 0, 64, 127};
  v.cameras = {c20, c10};
  ASSERT_EQ(0, Build(VMD_BuildReadModel, WriteVmd(v)));
  EXPECT_EQ(1, rm.NoKeySetSplit);
  MV1_READ_FRAME *camera = Frame(L"Camera000");
  ASSERT_NE(nullptr, camera);
  MV1_READ_ANIMSET *set = AnimSet(L"Anim000");
  ASSERT_NE(nullptr, set);
  MV1_READ_ANIM *anim = AnimOf(set, camera);
  ASSERT_NE(nullptr, anim);
  ASSERT_EQ(5, anim->KeySetCount);
  MV1_READ_KEYSET *sets[5];
  int i = 0;
  for (MV1_READ_KEYSET *k = anim->KeySetFirst; k != nullptr; k = k->NextInAnim) sets[i++] = k;
  const int kinds[5] = {0x0A01, 0x0001, 0x1405, 0x1405, 0x1404};
  for (int s = 0; s < 5; ++s) {
    EXPECT_EQ(kinds[s], sets[s]->Type | sets[s]->DataType << 8);
    ASSERT_EQ(11, sets[s]->Num);
    for (int k = 0; k <= 10; ++k) EXPECT_EQ(float(10 + k), sets[s]->KeyTime[k]);
  }
  for (int k = 0; k <= 10; ++k) {
    EXPECT_NEAR(1 + k, static_cast<float *>(sets[0]->KeyData)[k * 3], 1e-4);
    EXPECT_NEAR(-10 - 20 * ReferenceBezier(c20.curves[4], k / 10.0), static_cast<float *>(sets[2]->KeyData)[k], 2e-2);
    EXPECT_NEAR(30 + 2 * k, static_cast<float *>(sets[3]->KeyData)[k], 1e-4);
    EXPECT_EQ(k == 10 ? 1.0f : 0.0f, static_cast<float *>(sets[4]->KeyData)[k]);
  }
  // Without camera keys: no camera frame.
  Vmd none;
  ASSERT_EQ(0, Build(VMD_BuildReadModel, WriteVmd(none)));
  EXPECT_EQ(0, rm.FrameCount);
}

TEST_F(VmdLoaderTest, MutatedFilesNeverCrashOrLeak) {
  Vmd v;
  for (int i = 0; i < 6; ++i) {
    VmdBoneKey k;
    k.name = i % 2 ? kArmSjis : "ik";
    k.frame = uint32_t(i * 7);
    k.curves[i % 4] = {100, 3, 20, 120};
    v.bones.push_back(k);
  }
  v.morphs = {{kSmileSjis, 3, 0.5f}};
  VmdCameraKey c0, c1;
  c1.frame = 12;
  v.cameras = {c0, c1};
  const std::vector<Bytes> fixtures = {WriteVmd(v)};
  MutationRun(MV1LoadVMDOnly, VMD_BuildReadModel, fixtures, 3000, 0x5EED0002u);
  // And the motion through a model: mutated motions beside a fixed model.
  Log_TerminateFile();
  SetLogOutputEnabled(0);
  const Bytes model = WritePmx(LegPmx());
  uint64_t state = 0x5EED0003u;
  const int blocks = Memory_GetAllocCount();
  for (int run = 0; run < 300; ++run) {
    Bytes m = fixtures[0];
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const size_t at = 50 + (state >> 33) % (m.size() - 50);
    m[at] = uint8_t(state >> 17);
    if (run % 3 == 0) m[54 + 15 + (state >> 40) % 4] = uint8_t(state >> 24);  // a frame byte
    Put(L"model000.vmd", m);
    Build(PMX_BuildReadModel, model, folder.c_str());
    MV1Read_TermModel(&rm);
    MV1Read_InitModel(&rm);
    ASSERT_EQ(blocks, Memory_GetAllocCount()) << run;
  }
  SetLogOutputEnabled(1);
  Log_InitializeFile();
}

// ---- PMD ----

const std::string kCenterSjis = "\x83\x5A\x83\x93\x83\x5E\x81\x5B";  // センター
const std::string kKneeSjis = "\x8D\xB6\x82\xD0\x82\xB4";             // 左ひざ

Pmd FixturePmd() {
  Pmd m;
  auto vertex = [](float x, float y, uint16_t b0, uint16_t b1, uint8_t w, uint8_t noEdge = 0) {
    PmdVertex v;
    v.pos[0] = x;
    v.pos[1] = y;
    v.normal[2] = x;
    v.uv[0] = x / 4;
    v.uv[1] = y / 4;
    v.bone0 = b0;
    v.bone1 = b1;
    v.weight = w;
    v.noEdge = noEdge;
    return v;
  };
  m.vertices = {vertex(0, 0, 0, 0, 100), vertex(1, 0, 0, 1, 30), vertex(1, 1, 1, 2, 70, 1), vertex(0, 1, 2, 2, 0),
                vertex(2, 1, 1, 1, 50)};
  m.indices = {0, 1, 2, 0, 2, 3, 1, 4, 2, 3, 2, 4};
  const char *textures[4] = {"body.bmp", "face.sph", "hair.bmp*hair.spa", "a*b.sph"};
  for (int i = 0; i < 4; ++i) {
    PmdMaterial mat;
    mat.texture = textures[i];
    mat.indexCount = i == 1 ? 0 : i == 3 ? 4 : 3;  // 4 indices own 2 faces
    mat.toon = uint8_t(i == 0 ? 255 : i == 2 ? 12 : 3);
    mat.diffuse[0] = 0.1f * float(i);
    m.materials.push_back(mat);
  }
  m.materials[2].indexCount = 3;
  PmdBone center, waist, knee;
  center.name = kCenterSjis;
  waist.name = "waist";
  waist.parent = 0;
  waist.pos[1] = 1;
  knee.name = kKneeSjis;
  knee.parent = 1;
  knee.pos[1] = 0.5f;
  m.bones = {knee, center, waist};
  m.bones[0].parent = 2;
  m.bones[2].parent = 1;
  PmdIK ik;
  ik.bone = 1;
  ik.target = 0;
  ik.chain = {2};
  m.iks = {ik};
  PmdSkin base, smile;
  base.name = "base";
  base.entries = {{2, {1, 1, 0}}, {4, {2, 1, 0}}};
  smile.name = kSmileSjis;
  smile.entries = {{1, {0, 0.5f, 0}}};
  m.skins = {base, smile};
  Pmd::Body body;
  body.name = "body";
  body.bone = 0xFFFF;
  m.bodies = {body};
  Pmd::Joint joint;
  joint.values[23] = 90;
  m.joints = {joint};
  return m;
}

// The IK setting only decides whether the PMD chains are solved: their bones are marked either way,
// so the chain bones without keys of their own still get animations (holding the pose).
TEST_F(VmdLoaderTest, PmdChainBonesAreMarkedWhetherIKIsOnOrOff) {
  Vmd v;
  VmdBoneKey c0, c2;
  c0.name = c2.name = kCenterSjis;
  c2.frame = 2;
  c2.pos[0] = 1;
  v.bones = {c0, c2};
  Put(L"model000.vmd", WriteVmd(v));
  for (const int ignoreIK : {0, 1}) {
    SCOPED_TRACE(ignoreIK);
    source->Settings.IgnoreIK = ignoreIK;
    source->Settings.PhysicsMode = 1;
    ASSERT_EQ(0, Build(PMD_BuildReadModel, WritePmd(FixturePmd()), folder.c_str()));
    MV1_READ_ANIMSET *set = AnimSet(L"Anim000");
    ASSERT_NE(nullptr, set);
    EXPECT_NE(nullptr, AnimOf(set, Frame(L"\x30BB\x30F3\x30BF\x30FC")));
    EXPECT_NE(nullptr, AnimOf(set, Frame(L"waist")));            // chain bone
    EXPECT_NE(nullptr, AnimOf(set, Frame(L"\x5DE6\x3072\x3056")));  // target (the knee)
  }
}

// The swing of the PMX physics test as a PMD (positions relative to the bones, spheres that may touch)
// under a looping motion: three passes, keys from the last one, and the last frames blended toward
// the first key so that the loop closes. The reference steps the same bodies on the library directly
// through all three passes and applies the blend of the bake (t = (m - (2 L + 1) + 6) / 6 on the
// matrix elements for the last five half frames).
TEST_F(VmdLoaderTest, PmdPhysicsBakesThreePassesForALoopingMotion) {
  Pmd m;
  PmdVertex v;
  m.vertices = {v, v, v};
  m.indices = {0, 1, 2};
  PmdMaterial mat;
  mat.indexCount = 3;
  m.materials = {mat};
  PmdBone root, tail;
  root.name = "root";
  root.pos[1] = 10;
  tail.name = "tail";
  tail.parent = 0;
  tail.pos[0] = 2;
  tail.pos[1] = 10;
  m.bones = {root, tail};
  Pmd::Body anchor, swing;
  anchor.name = "anchor";
  anchor.bone = 0;
  anchor.mode = 0;
  swing.name = "swing";
  swing.bone = 1;
  swing.mode = 1;
  for (Pmd::Body *b : {&anchor, &swing}) {
    b->values[0] = 0.3f;  // sphere radius; position 0: on the bone
    b->values[9] = b == &swing ? 1.0f : 0.0f;
    b->values[10] = b == &swing ? 0.1f : 0.5f;
    b->values[11] = b == &swing ? 0.2f : 0.5f;
    b->values[13] = 0.5f;
  }
  m.bodies = {anchor, swing};
  Pmd::Joint joint;
  joint.a = 0, joint.b = 1;
  joint.values[0] = 1, joint.values[1] = 10;
  for (int k = 12; k < 15; ++k) joint.values[k] = -1.2f;
  for (int k = 15; k < 18; ++k) joint.values[k] = 1.2f;
  for (int k = 21; k < 24; ++k) joint.values[k] = 30.0f;
  m.joints = {joint};
  Vmd motion;
  VmdBoneKey k0, k10;
  k0.name = k10.name = "root";
  k10.frame = 10;
  k10.pos[0] = 4;
  motion.bones = {k0, k10};
  Put(L"model000L.vmd", WriteVmd(motion));
  ASSERT_EQ(0, Build(PMD_BuildReadModel, WritePmd(m), folder.c_str()));
  MV1_READ_ANIMSET *set = AnimSet(L"Anim000");
  ASSERT_NE(nullptr, set);
  EXPECT_EQ(1, set->SetFlag2);
  MV1_READ_ANIM *anim = AnimOf(set, Frame(L"tail"));
  ASSERT_NE(nullptr, anim);
  MV1_READ_KEYSET *keys = KeySet(anim, 0x0F02);
  ASSERT_NE(nullptr, keys);
  ASSERT_EQ(11, keys->Num);

  SwingScene scene(true);
  const float dt = 0.016666668f;
  for (int s = 0; s < 180; ++s) scene.world.stepSimulation(dt, 1, dt);
  std::vector<std::array<double, 12>> want;
  for (int pass = 0; pass < 3; ++pass) {
    for (int half = pass == 0 ? 1 : 0; half <= 20; ++half) {
      scene.world.stepSimulation(dt, 1, dt);
      scene.anchorState.Transform.setOrigin(btVector3(0.2f * float(half), 10, 0));
      if (pass != 2 || half % 2 != 0) continue;
      const btTransform &t = scene.swing->getWorldTransform();
      std::array<double, 12> key;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) key[size_t(r * 3 + c)] = t.getBasis()[c][r];
      key[9] = t.getOrigin().x() - 0.2 * half;
      key[10] = t.getOrigin().y() - 10.0;
      key[11] = t.getOrigin().z();
      if (half > 15) {
        const double f = (half - 15) / 6.0;
        for (size_t i = 0; i < 12; ++i) key[i] += (want[0][i] - key[i]) * f;
      }
      want.push_back(key);
    }
  }
  ASSERT_EQ(11u, want.size());
  const float *data = static_cast<const float *>(keys->KeyData);
  for (int k = 0; k < 11; ++k)
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(want[size_t(k)][size_t(i)], data[k * 12 + i], 2e-4) << "key " << k << " value " << i;
}

class PmdLoaderTest : public ModelLoaderTest {};

TEST_F(PmdLoaderTest, FixtureReadsAsWritten) {
  const Pmd m = FixturePmd();
  source->Settings.PhysicsMode = 2;
  ASSERT_EQ(0, Build(PMD_BuildReadModel, WritePmd(m)));
  EXPECT_EQ(932, rm.CharCodeFormat);
  EXPECT_EQ(1, rm.TranslucentNoCulling);
  // Bones parent-first whatever their file order.
  MV1_READ_FRAME *center = Frame(L"\x30BB\x30F3\x30BF\x30FC"), *waist = Frame(L"waist"), *knee = Frame(L"\x5DE6\x3072\x3056");
  ASSERT_NE(nullptr, center);
  ASSERT_NE(nullptr, waist);
  ASSERT_NE(nullptr, knee);
  EXPECT_EQ(waist, knee->Parent);
  EXPECT_FLOAT_EQ(-0.5f, knee->Translate.y);
  // Skins: faces touching base vertices 2 and 4 moved; the shape offset is base - vertex + offset.
  ASSERT_EQ(2, rm.MeshCount);
  MV1_READ_MESH *main = Mesh(0), *morph = Mesh(1);
  EXPECT_EQ(0, main->FaceCount);  // every face touches vertex 2 or 4
  EXPECT_EQ(4, morph->FaceCount);
  EXPECT_EQ(1.0f, morph->Positions[0].x);  // base entry 0 is vertex 2
  EXPECT_EQ(2.0f, morph->Positions[1].x);  // base entry 1 is vertex 4
  EXPECT_EQ(0.0f, main->ToonOutlineScales[2]);
  EXPECT_EQ(1.0f, main->ToonOutlineScales[1]);
  ASSERT_EQ(1, rm.ShapeCount);
  EXPECT_EQ(1u, rm.ShapeFirst->Vertices[0].TargetPosition);
  EXPECT_FLOAT_EQ(0.5f, rm.ShapeFirst->Vertices[0].Position.y);
  // Weights: w/100 to the first bone, the rest to the second; both on one bone: 1.0.
  std::map<int, std::map<uint32_t, float>> expected;
  for (uint32_t i = 0; i < m.vertices.size(); ++i) {
    const PmdVertex &v = m.vertices[i];
    if (v.bone0 == v.bone1) {
      expected[v.bone0][i] = 1.0f;
    } else {
      expected[v.bone0][i] = v.weight / 100.0f;
      expected[v.bone1][i] = (100 - v.weight) / 100.0f;
    }
  }
  MV1_READ_FRAME *boneFrames[3] = {knee, center, waist};
  int pairs = 0;
  for (int s = 0; s < main->SkinWeightCount; ++s) {
    const MV1_READ_SKINWEIGHT *w = main->SkinWeights[s];
    int bone = -1;
    for (int b = 0; b < 3; ++b)
      if (boneFrames[b]->Index == w->BoneFrame) bone = b;
    ASSERT_GE(bone, 0);
    for (int k = 0; k < w->DataCount; ++k) {
      EXPECT_FLOAT_EQ(expected[bone][w->Data[k].PositionIndex], w->Data[k].Weight);
      ++pairs;
    }
  }
  EXPECT_GT(pairs, 0);
  // Materials: texture fields, toon choices and face runs.
  ASSERT_EQ(4, rm.MaterialCount);
  MV1_READ_MATERIAL *mat = rm.MaterialFirst;
  struct Expect {
    const wchar_t *texture, *sphere;
    int blend;
    const wchar_t *toon;
  } const expect[4] = {{L"body.bmp", nullptr, 0, L"toon0.bmp"},
                       {nullptr, L"face.sph", 2, L"toon04.bmp"},
                       {L"hair.bmp", L"hair.spa", 1, L"toon0.bmp"},
                       {L"a", L"b.sph", 2, L"toon04.bmp"}};
  for (int i = 0; i < 4; ++i, mat = mat->Next) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::wstring(L"Mat_") + std::to_wstring(i), mat->NameW);
    if (expect[i].texture != nullptr) {
      ASSERT_EQ(1, mat->DiffuseLayerCount);
      EXPECT_EQ(std::wstring(expect[i].texture), mat->DiffuseTextures[0]->NameW);
    } else {
      EXPECT_EQ(0, mat->DiffuseLayerCount);
    }
    if (expect[i].sphere != nullptr) {
      ASSERT_NE(nullptr, mat->SphereMapTexture);
      EXPECT_EQ(std::wstring(expect[i].sphere), mat->SphereMapTexture->NameW);
      EXPECT_EQ(expect[i].blend, mat->SphereMapBlendType);
    }
    EXPECT_EQ(std::wstring(expect[i].toon), mat->DiffuseGradTexture->NameW);
    EXPECT_FLOAT_EQ(0.01f, mat->OutlineWidth);
  }
  // Physics at run time: the body on bone 0xFFFF sits on the centre bone; springs in radians.
  ASSERT_EQ(1, rm.RigidBodyCount);
  EXPECT_EQ(center, rm.RigidBodyFirst->TargetFrame);
  ASSERT_EQ(1, rm.JointCount);
  EXPECT_NEAR(3.14159265 / 2, rm.JointFirst->SpringRotate.z, 1e-5);
}

// As in the PMX loader: a body on any bone of the centre's name is a centre body.
TEST_F(PmdLoaderTest, BodiesOnAnyBoneOfTheCentresNameAreCentreBodies) {
  struct CASE {
    std::string waistName;
    int expected;
  };
  for (const CASE &c : {CASE{kCenterSjis, 1}, CASE{"waist", 0}}) {
    SCOPED_TRACE(c.expected);
    Pmd m = FixturePmd();
    m.bones[2].name = c.waistName;
    Pmd::Body onWaist = m.bodies[0];
    onWaist.bone = 2;
    m.bodies.push_back(onWaist);
    source->Settings.PhysicsMode = 2;
    ASSERT_EQ(0, Build(PMD_BuildReadModel, WritePmd(m)));
    ASSERT_EQ(2, rm.RigidBodyCount);
    EXPECT_EQ(1, rm.RigidBodyFirst->HasTargetFrame);  // bone 0xFFFF: the first bone of the centre's name
    EXPECT_EQ(c.expected, rm.RigidBodyFirst->Next->HasTargetFrame);
  }
}

// Faces past every material's run take the first listed material, as in the PMX loader; with no
// material listed at all the file is refused.
TEST_F(PmdLoaderTest, FacesPastEveryRunTakeTheFirstListedMaterial) {
  Pmd m = FixturePmd();
  m.skins.clear();
  m.materials[3].indexCount = 3;  // runs: face 0 (material 0), face 1 (2), face 2 (3); face 3 is past them
  ASSERT_EQ(0, Build(PMD_BuildReadModel, WritePmd(m)));
  MV1_READ_MESH *mesh = Mesh(0);
  ASSERT_EQ(4, mesh->FaceCount);
  ASSERT_EQ(3, mesh->MaterialCount);
  const uint32_t expected[4] = {0, 1, 2, 0};
  for (int f = 0; f < 4; ++f) EXPECT_EQ(expected[f], mesh->Faces[f].MaterialIndex) << f;
  MV1Read_TermModel(&rm);
  MV1Read_InitModel(&rm);
  for (PmdMaterial &material : m.materials) material.indexCount = 0;
  ExpectCleanFailure(MV1LoadPMD, WritePmd(m), 1, nullptr);
}

TEST_F(PmdLoaderTest, FailedAllocationsLogTheLoadersOwnLines) {
  source->Settings.PhysicsMode = 0;
  const Bytes file = WritePmd(FixturePmd());
  ExpectOnlyOwnFailureLines([&] { return Build(PMD_BuildReadModel, file); }, [&] { MV1Read_TermModel(&rm), MV1Read_InitModel(&rm); },
                            "PMD Load Error : ", kPmdFailureLines,
                            std::size(kPmdFailureLines),
                            "PMD Load Error : \xE7\x89\xA9\xE7\x90\x86\xE6\xBC\x94\xE7\xAE\x97\xE6\x83\x85\xE5\xA0\xB1\xE9\x85\x8D\xE5\x88\x97"
                            "\xE3\x82\x92\xE6\xA0\xBC\xE7\xB4\x8D\xE3\x81\x99\xE3\x82\x8B\xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA\xE9\xA0\x98\xE5\x9F\x9F"
                            "\xE3\x81\xAE\xE7\xA2\xBA\xE4\xBF\x9D\xE3\x81\xAB\xE5\xA4\xB1\xE6\x95\x97\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F");
}

TEST_F(PmdLoaderTest, OptionalTailAndMarkers) {
  Pmd m = FixturePmd();
  m.tail = false;
  ASSERT_EQ(0, Build(PMD_BuildReadModel, WritePmd(m)));
  for (MV1_READ_MATERIAL *mat = rm.MaterialFirst; mat != nullptr; mat = mat->Next) {
    EXPECT_EQ(std::wstring(L"toon0.bmp"), mat->DiffuseGradTexture->NameW);
  }
  m = FixturePmd();
  m.bodyCountOverride = 0xFDFDFDFDu;
  m.bodies.clear();
  m.joints.clear();
  source->Settings.PhysicsMode = 2;
  ASSERT_EQ(0, Build(PMD_BuildReadModel, WritePmd(m)));
  EXPECT_EQ(0, rm.RigidBodyCount);
  m = FixturePmd();
  m.skins.resize(1);
  ASSERT_EQ(0, Build(PMD_BuildReadModel, WritePmd(m)));
  EXPECT_EQ(1, rm.MeshCount);
  EXPECT_EQ(0, rm.ShapeCount);
}

// A chain's length is one byte: chains of up to 255 links load, each read whole.
TEST_F(PmdLoaderTest, IKChainsOfAnyByteLengthLoad) {
  for (const size_t links : {63, 64, 255}) {
    SCOPED_TRACE(links);
    Pmd m = FixturePmd();
    m.iks[0].chain.assign(links, 2);
    m.iks.push_back(m.iks[0]);
    m.iks[1].chain.back() = 0xFFFF;  // the second chain's last link names no bone
    ExpectCleanFailure(MV1LoadPMD, WritePmd(m), 1);
    m.iks[1].chain.back() = 2;
    const int blocks = Memory_GetAllocCount();
    EXPECT_EQ(0, Build(PMD_BuildReadModel, WritePmd(m)));
    MV1Read_TermModel(&rm);
    MV1Read_InitModel(&rm);
    EXPECT_EQ(blocks, Memory_GetAllocCount());
  }
}

TEST_F(PmdLoaderTest, DamagedFilesFailCleanly) {
  struct Case {
    const char *name;
    std::function<void(Pmd &)> edit;
    int lines;
  } const cases[] = {
      {"version 2.0", [](Pmd &m) { m.version = 2.0f; }, 1},
      {"vertex bone out of range", [](Pmd &m) { m.vertices[1].bone1 = 3; }, 1},
      {"face index out of range", [](Pmd &m) { m.indices[5] = 5; }, 1},
      {"parent cycle", [](Pmd &m) { m.bones[1].parent = 0; }, 1},
      {"parent out of range", [](Pmd &m) { m.bones[1].parent = 7; }, 1},
      {"IK chain out of range", [](Pmd &m) { m.iks[0].chain = {9}; }, 1},
      {"skin index out of range", [](Pmd &m) { m.skins[1].entries[0].first = 2; }, 1},
      {"base skin vertex out of range", [](Pmd &m) { m.skins[0].entries[0].first = 5; }, 1},
      {"body bone out of range", [](Pmd &m) { m.bodies[0].bone = 3; }, 1},
      {"joint body out of range", [](Pmd &m) { m.joints[0].b = 1; }, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Pmd m = FixturePmd();
    c.edit(m);
    ExpectCleanFailure(MV1LoadPMD, WritePmd(m), c.lines);
  }
  const Bytes file = WritePmd(FixturePmd());
  Log_TerminateFile();
  SetLogOutputEnabled(0);
  const int blocks = Memory_GetAllocCount();
  for (size_t cut = 0; cut < file.size(); ++cut) {
    Build(PMD_BuildReadModel, Bytes(file.begin(), file.begin() + long(cut)));
    MV1Read_TermModel(&rm);
    MV1Read_InitModel(&rm);
    ASSERT_EQ(blocks, Memory_GetAllocCount()) << cut;
  }
  SetLogOutputEnabled(1);
  Log_InitializeFile();
  ExpectCleanFailure(MV1LoadPMD, Bytes{'P', 'm', 'x', 0}, 0);
}

TEST_F(PmdLoaderTest, MutatedFilesNeverCrashOrLeak) {
  const std::vector<Bytes> fixtures = {WritePmd(FixturePmd())};
  MutationRun(MV1LoadPMD, PMD_BuildReadModel, fixtures, 4000, 0x5EED0004u);
}

}  // namespace
