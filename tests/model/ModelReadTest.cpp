// The read model and its builder: the memory chain that owns every block, the frame list kept in
// depth-first order, names in both forms, textures found relative to the current directory or by bare
// name and reused by path, face buffers that grow without losing faces, the bounded table fills, and the
// local matrix maker against a long-double reference.

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MmdWriter.h"
#include "ModelTestSupport.h"
#include "ScratchDir.h"

namespace {

class ModelReadTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    blocksBefore = Memory_GetAllocCount();
    MV1Read_InitModel(&model);
    model.CharCodeFormat = Char_GetNarrowFormat();
  }
  void TearDown() override {
    MV1Read_TermModel(&model);
    EXPECT_EQ(blocksBefore, Memory_GetAllocCount()) << "the chain owns every block of the read model";
    ModelTest::TearDown();
  }
  MV1_READ_MODEL model;
  int blocksBefore = 0;
};

TEST_F(ModelReadTest, FramesStayInDepthFirstOrder) {
  MV1_READ_FRAME *a = MV1Read_AddFrame(&model, "A", nullptr);
  MV1_READ_FRAME *b = MV1Read_AddFrame(&model, "B", a);
  MV1_READ_FRAME *c = MV1Read_AddFrame(&model, "C", nullptr);
  MV1_READ_FRAME *d = MV1Read_AddFrameW(&model, L"D", a);
  MV1_READ_FRAME *e = MV1Read_AddFrame(&model, "E", b);
  ASSERT_TRUE(a && b && c && d && e);
  const MV1_READ_FRAME *expected[5] = {a, b, e, d, c};
  int i = 0;
  for (MV1_READ_FRAME *f = model.FrameFirst; f != nullptr; f = f->Next, ++i) {
    ASSERT_LT(i, 5);
    EXPECT_EQ(expected[i], f);
    EXPECT_EQ(i, f->Index);
  }
  EXPECT_EQ(5, model.FrameCount);
  EXPECT_EQ(c, model.FrameLast);
  EXPECT_EQ(b, a->FirstChild);
  EXPECT_EQ(d, a->LastChild);
  EXPECT_EQ(d, b->NextSibling);
  EXPECT_EQ(nullptr, c->PrevSibling) << "roots are not linked as siblings";
  EXPECT_EQ(std::string("D"), d->Name);
  EXPECT_EQ(std::wstring(L"B"), b->NameW);
  EXPECT_EQ(1.0f, a->Scale.y);
  EXPECT_EQ(1.0f, a->Quaternion[3]);
  EXPECT_EQ(1, a->Visible);
  EXPECT_FLOAT_EQ(1.5207964f, a->SmoothingAngle);
  EXPECT_EQ(1.0f, a->Matrix.m[3][3]);
  // Every string's share of a base: length + 1 rounded up to 4 (narrow), characters + 1 twice (wide).
  EXPECT_EQ(5 * 4, model.StringSize);
  EXPECT_EQ(5 * 4, model.StringSizeW);
}

TEST_F(ModelReadTest, NamesAreConvertedFromTheModelsCode) {
  model.CharCodeFormat = TEXT_ENCODING_SHIFTJIS;
  MV1_READ_MATERIAL *material = MV1Read_AddMaterial(&model, "\x93\xAA");  // 頭 in code page 932
  ASSERT_NE(nullptr, material);
  EXPECT_EQ(std::wstring(L"\x982D"), material->NameW);
  EXPECT_EQ(1, material->DrawBlendMode);
  EXPECT_EQ(255, material->DrawBlendParam);
  EXPECT_EQ(1.0f, material->Diffuse.a);
  EXPECT_EQ(-1, material->DiffuseGradTextureDefault);
  EXPECT_EQ(material, MV1Read_GetMaterial(&model, 0));
  EXPECT_EQ(nullptr, MV1Read_GetMaterial(&model, 1)) << "numbers past the list are refused";
  EXPECT_EQ(nullptr, MV1Read_GetMaterial(&model, -1));
  // A name longer than a conversion buffer (512 bytes) is cut where it is converted, not overrun.
  std::string longName(2000, 'n');
  MV1_READ_SHAPE *shape = MV1Read_AddShape(&model, longName.c_str(), nullptr);
  ASSERT_NE(nullptr, shape);
  EXPECT_EQ(255u, std::wcslen(shape->NameW));
}

TEST_F(ModelReadTest, TexturesAreFoundAndReusedByPath) {
  CreateDirectoryW(L"readtex", nullptr);
  WriteBytes("readtex/skin.tga", Bytes(20, 0));
  WriteBytes("bare.tga", Bytes(20, 0));
  MV1_READ_TEXTURE *skin = MV1Read_AddTexture(&model, "skin", "readtex/skin.tga", nullptr, 0, 0.5f, 0, 1, 1, 1);
  ASSERT_NE(nullptr, skin);
  EXPECT_EQ(std::wstring(L"readtex\\skin.tga"), skin->ColorFilePathW);
  EXPECT_EQ(1, skin->ReverseFlag);
  EXPECT_EQ(1, skin->AddressModeU);
  EXPECT_EQ(2, skin->FilterMode);
  EXPECT_EQ(0.5f, skin->BumpImageNextPixelLength);
  // Found again with other flags: the first record comes back unchanged.
  EXPECT_EQ(skin, MV1Read_AddTexture(&model, "again", "readtex/skin.tga", nullptr, 1, 2.0f, 1, 0, 0, 1));
  EXPECT_EQ(1, model.TextureCount);
  // Only the bare name opens: it is kept.
  MV1_READ_TEXTURE *bare = MV1Read_AddTexture(&model, "bare", "elsewhere/bare.tga", nullptr, 0, 0, 0, 0, 0, 1);
  ASSERT_NE(nullptr, bare);
  EXPECT_EQ(std::wstring(L"bare.tga"), bare->ColorFilePathW);
  // Missing with mustExist: nothing added; without: the relative path is kept.
  EXPECT_EQ(nullptr, MV1Read_AddTexture(&model, "gone", "gone.tga", nullptr, 0, 0, 0, 0, 0, 1));
  MV1_READ_TEXTURE *kept = MV1Read_AddTexture(&model, "gone", "gone.tga", "gone_alpha.tga", 0, 0, 0, 0, 0, 0);
  ASSERT_NE(nullptr, kept);
  EXPECT_EQ(std::wstring(L"gone.tga"), kept->ColorFilePathW);
  EXPECT_EQ(std::wstring(L"gone_alpha.tga"), kept->AlphaFilePathW);
  EXPECT_EQ(3, model.TextureCount);
  // Up and out of the current directory: where nothing opens but the bare name, the bare name.
  MV1_READ_TEXTURE *outside = MV1Read_AddTexture(&model, "out", "../../bare.tga", nullptr, 0, 0, 0, 0, 0, 0);
  ASSERT_NE(nullptr, outside);
  EXPECT_EQ(std::wstring(L"bare.tga"), outside->ColorFilePathW);
}

// A path that leaves the current directory and opens is kept, relative to it; a rooted one that
// opens is kept as it is (the conversion reads a relative path from the model's folder, which need
// not be the current one).
TEST_F(ModelReadTest, TexturePathsOutOfTheCurrentDirectoryAreKept) {
  testscratch::ScratchCwd outer("readtexup");
  WriteBytes("up.tga", Bytes(20, 0));
  const std::wstring rooted = CurrentDir() + L"\\up.tga";
  testscratch::ScratchCwd inner("inner");
  MV1_READ_TEXTURE *up = MV1Read_AddTexture(&model, "up", "../up.tga", nullptr, 0, 0, 0, 0, 0, 1);
  ASSERT_NE(nullptr, up);
  EXPECT_EQ(std::wstring(L"..\\up.tga"), up->ColorFilePathW);
  MV1_READ_TEXTURE *absolute = MV1Read_AddTextureW(&model, L"rooted", rooted.c_str(), nullptr, 0, 0, 0, 0, 0, 1);
  ASSERT_NE(nullptr, absolute);
  EXPECT_EQ(rooted, absolute->ColorFilePathW);
}

TEST_F(ModelReadTest, FaceBuffersGrowWithoutLosingFaces) {
  MV1_READ_MESH *mesh = MV1Read_AddMesh(&model, MV1Read_AddFrame(&model, "F", nullptr));
  ASSERT_NE(nullptr, mesh);
  ASSERT_EQ(0, MV1Read_SetupMeshFaceBuffer(&model, mesh, 2, 3));
  for (int f = 0; f < 2; ++f) {
    mesh->Faces[f].IndexCount = 3;
    mesh->Faces[f].MaterialIndex = uint32_t(f + 7);
    for (int k = 0; k < 3; ++k) {
      mesh->Faces[f].VertexIndex[k] = uint32_t(10 * f + k);
      mesh->Faces[f].UVIndex[7][k] = uint32_t(100 * f + k);
    }
  }
  MV1_READ_FACE *before = mesh->Faces;
  EXPECT_EQ(0, MV1Read_SetupMeshFaceBuffer(&model, mesh, 1, 2));
  EXPECT_EQ(before, mesh->Faces) << "fewer faces and corners change nothing";
  ASSERT_EQ(0, MV1Read_SetupMeshFaceBuffer(&model, mesh, 4, 5));
  EXPECT_EQ(4, mesh->FaceCount);
  EXPECT_EQ(5, mesh->FaceIndexUnit);
  for (int f = 0; f < 2; ++f) {
    EXPECT_EQ(3u, mesh->Faces[f].IndexCount);
    EXPECT_EQ(uint32_t(f + 7), mesh->Faces[f].MaterialIndex);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(uint32_t(10 * f + k), mesh->Faces[f].VertexIndex[k]);
      EXPECT_EQ(uint32_t(100 * f + k), mesh->Faces[f].UVIndex[7][k]);
    }
  }
  // The arrays of every face lie apart.
  mesh->Faces[3].VertexIndex[4] = 0xAAAA;
  EXPECT_EQ(0u, mesh->Faces[3].NormalIndex[0]);
}

// A face buffer made again for fewer faces but more corners keeps the faces that fit and no more (the
// old faces past the new count would land on the new index storage); made again for more faces but
// fewer corners, each kept face keeps the corners that fit. Values written here, read back by hand.
TEST_F(ModelReadTest, FaceBuffersRemadeSmallerKeepOnlyWhatFits) {
  MV1_READ_MESH *mesh = MV1Read_AddMesh(&model, MV1Read_AddFrame(&model, "F", nullptr));
  ASSERT_NE(nullptr, mesh);
  ASSERT_EQ(0, MV1Read_SetupMeshFaceBuffer(&model, mesh, 4, 3));
  for (int f = 0; f < 4; ++f) {
    mesh->Faces[f].IndexCount = 3;
    mesh->Faces[f].MaterialIndex = uint32_t(f + 7);
    for (int k = 0; k < 3; ++k) {
      mesh->Faces[f].VertexIndex[k] = uint32_t(10 * f + k + 1);
      mesh->Faces[f].NormalIndex[k] = uint32_t(20 * f + k + 1);
      mesh->Faces[f].UVIndex[7][k] = uint32_t(100 * f + k + 1);
    }
  }
  ASSERT_EQ(0, MV1Read_SetupMeshFaceBuffer(&model, mesh, 2, 6));
  ASSERT_EQ(2, mesh->FaceCount);
  ASSERT_EQ(6, mesh->FaceIndexUnit);
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(3u, mesh->Faces[f].IndexCount);
    EXPECT_EQ(uint32_t(f + 7), mesh->Faces[f].MaterialIndex);
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(k < 3 ? uint32_t(10 * f + k + 1) : 0u, mesh->Faces[f].VertexIndex[k]) << k;
      EXPECT_EQ(k < 3 ? uint32_t(20 * f + k + 1) : 0u, mesh->Faces[f].NormalIndex[k]) << k;
      EXPECT_EQ(k < 3 ? uint32_t(100 * f + k + 1) : 0u, mesh->Faces[f].UVIndex[7][k]) << k;
    }
  }
  ASSERT_EQ(0, MV1Read_SetupMeshFaceBuffer(&model, mesh, 3, 2));
  ASSERT_EQ(3, mesh->FaceCount);
  ASSERT_EQ(2, mesh->FaceIndexUnit);
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(f < 2 ? uint32_t(10 * f + k + 1) : 0u, mesh->Faces[f].VertexIndex[k]) << k;
      EXPECT_EQ(f < 2 ? uint32_t(20 * f + k + 1) : 0u, mesh->Faces[f].NormalIndex[k]) << k;
      EXPECT_EQ(f < 2 ? uint32_t(100 * f + k + 1) : 0u, mesh->Faces[f].UVIndex[7][k]) << k;
    }
  }
}

TEST_F(ModelReadTest, TablesAreFilledUpToTheirSizes) {
  MV1_READ_MESH *mesh = MV1Read_AddMesh(&model, nullptr);
  MV1_READ_MATERIAL *material = MV1Read_AddMaterial(&model, "M");
  ASSERT_TRUE(mesh && material);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(i, MV1Read_AddMeshMaterial(mesh, material));
  EXPECT_EQ(-1, MV1Read_AddMeshMaterial(mesh, material));
  MV1_READ_SKINWEIGHT *weight = MV1Read_AddSkinWeight(&model);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(i, MV1Read_AddMeshSkinWeight(mesh, weight));
  EXPECT_EQ(-1, MV1Read_AddMeshSkinWeight(mesh, weight));
  for (int i = 0; i < 256; ++i) ASSERT_EQ(i, MV1Read_AddMaterialTexture(material, 1, nullptr));
  EXPECT_EQ(-1, MV1Read_AddMaterialTexture(material, 1, nullptr));
  EXPECT_EQ(-1, MV1Read_AddMaterialTexture(material, 3, nullptr));
}

TEST_F(ModelReadTest, AnimationsAndKeySetsLinkIntoTheirOwners) {
  MV1_READ_ANIMSET *set = MV1Read_AddAnimSetW(&model, L"Walk");
  MV1_READ_ANIM *first = MV1Read_AddAnim(&model, set);
  MV1_READ_ANIM *second = MV1Read_AddAnim(&model, set);
  MV1_READ_KEYSET *keys = MV1Read_AddAnimKeySet(&model, second);
  ASSERT_TRUE(set && first && second && keys);
  EXPECT_EQ(2, set->AnimCount);
  EXPECT_EQ(first, set->AnimFirst);
  EXPECT_EQ(second, first->NextInSet);
  EXPECT_EQ(set, second->Container);
  EXPECT_EQ(1, second->KeySetCount);
  EXPECT_EQ(keys, second->KeySetFirst);
  EXPECT_EQ(MV1_KEY_TIME_EXPLICIT, keys->TimeType);
  EXPECT_EQ(std::string("Walk"), set->Name);
  MV1_READ_FRAME *frame = MV1Read_AddFrame(&model, "F", nullptr);
  MV1_READ_MESH *mesh = MV1Read_AddMesh(&model, frame);
  MV1_READ_MESH *other = MV1Read_AddMesh(&model, frame);
  EXPECT_EQ(2, frame->MeshCount);
  EXPECT_EQ(0, MV1Read_SubMesh(&model, frame, mesh));
  EXPECT_EQ(1, frame->MeshCount);
  EXPECT_EQ(other, frame->MeshFirst);
  EXPECT_EQ(other, model.MeshFirst);
  EXPECT_EQ(1, other->Index) << "the others keep their numbers";
  MV1_READ_RIGIDBODY *body = MV1Read_AddRigidBody(&model, "Body", frame);
  ASSERT_NE(nullptr, body);
  EXPECT_EQ(frame, body->TargetFrame);
  EXPECT_NE(nullptr, MV1Read_AddJointW(&model, L"Joint"));
}

TEST_F(ModelReadTest, FreeingTheHeadBlockMakesTheOlderOneTheHead) {
  void *older = MemChain_Alloc(16, &model.MemChain, nullptr, 0);
  void *newer = MemChain_Alloc(32, &model.MemChain, nullptr, 0);
  ASSERT_TRUE(older && newer);
  EXPECT_EQ(newer, model.MemChain->Data);
  EXPECT_EQ(48u, model.MemChain->TotalSize);
  EXPECT_EQ(0, MemChain_Free(&model, newer));
  EXPECT_EQ(older, model.MemChain->Data);
  EXPECT_EQ(nullptr, model.MemChain->Prev);
  EXPECT_EQ(0, MemChain_Free(&model, nullptr));
}

TEST_F(ModelReadTest, LoadFileImageReadsAFileOrItsBareName) {
  WriteBytes("whole.bin", Bytes{1, 2, 3, 4, 5});
  void *data = nullptr;
  int size = 0;
  ASSERT_EQ(0, MV1Read_LoadFileImage(L"nowhere\\whole.bin", &data, &size));
  EXPECT_EQ(5, size);
  EXPECT_EQ(3, static_cast<uint8_t *>(data)[2]);
  Memory_Free(data);
  EXPECT_EQ(-1, MV1Read_LoadFileImage(L"none.bin", &data, &size));
}

// out = scale x pre x rotation x post^-1 x extra (X, Y, Z) x translation, in long double.
void MultiplyAxis(LMat out, int axis, long double angle) {
  LMat m;
  LAxis(m, axis, angle);
  LMultiply(out, out, m);
}

TEST_F(ModelReadTest, LocalMatricesMatchALongDoubleReference) {
  static const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
  const VEC3F pre = {0.2f, -0.4f, 0.6f}, rot = {1.1f, 0.3f, -0.8f}, post = {-0.5f, 0.25f, 0.1f}, extra = {0.05f, 0.1f, 0.15f};
  const VEC3F scale = {2, 0.5f, 3}, trans = {7, -8, 9};
  for (int order = 0; order < 6; ++order) {
    SCOPED_TRACE(order);
    MAT4F out;
    ASSERT_EQ(0, MV1Read_MakeMatrix(&pre, &rot, &post, &scale, &trans, &extra, &out, order));
    LMat ref;
    LIdentity(ref);
    ref[0][0] = scale.x, ref[1][1] = scale.y, ref[2][2] = scale.z;
    const VEC3F *euler[2] = {&pre, &rot};
    for (const VEC3F *v : euler) {
      const long double a[3] = {v->x, v->y, v->z};
      for (int k = 0; k < 3; ++k) MultiplyAxis(ref, orders[order][k], a[orders[order][k]]);
    }
    const long double p[3] = {post.x, post.y, post.z};
    for (int k = 2; k >= 0; --k) MultiplyAxis(ref, orders[order][k], -p[orders[order][k]]);
    MultiplyAxis(ref, 0, extra.x);
    MultiplyAxis(ref, 1, extra.y);
    MultiplyAxis(ref, 2, extra.z);
    LMat t;
    LIdentity(t);
    t[3][0] = trans.x, t[3][1] = trans.y, t[3][2] = trans.z;
    LMultiply(ref, ref, t);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(double(ref[r][c]), out.m[r][c], 1e-5) << r << "," << c;
  }
}

// ---- Loads into memory that held other data -------------------------------------------------------

// The face buffers of the importers are not cleared (only the entries that the converter reads are
// written): the models they load must come out the same whatever the memory they are given held.
// Blocks as large as the tests' loads use are filled with a pattern and freed, so that the loads take
// their memory from there; the pattern of 1s makes an unwritten index look like a valid one.
void FillFreedMemory(uint32_t value) {
  std::vector<std::pair<uint32_t *, uint64_t>> blocks;
  for (int i = 0; i < 160; ++i) {
    const uint64_t size = 64 + (i * 409) % 65000;
    blocks.push_back({static_cast<uint32_t *>(MEMORY_ALLOC(size)), size});
  }
  for (int i = 0; i < 3; ++i) blocks.push_back({static_cast<uint32_t *>(MEMORY_ALLOC(uint64_t(3) << 20)), uint64_t(3) << 20});
  for (auto &b : blocks) {
    for (uint64_t w = 0; w < b.second / 4; ++w) b.first[w] = value;
  }
  for (auto &b : blocks) Memory_Free(b.first);
}

// Every vertex and polygon of a model file as loaded (the polygon list of the whole model).
std::vector<uint8_t> LoadedPolygons(const char *path) {
  const int model = MV1LoadModelFile(path);
  if (model < 0) return {};
  const MV1_POLY_LIST list = MV1GetPolyList(model, -1, 0, 0, -1);
  std::vector<uint8_t> out;
  auto add = [&](const void *p, size_t n) { out.insert(out.end(), static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n); };
  add(&list.PolygonCount, 4);
  add(&list.VertexCount, 4);
  add(list.Polygons, sizeof(MV1_POLY_LIST_POLYGON) * size_t(list.PolygonCount));
  add(list.Vertices, sizeof(MV1_POLY_LIST_VERTEX) * size_t(list.VertexCount));
  MV1DestroyModel(model);
  return out;
}

// A 4 x 4 grid of vertices (18 triangles over two materials), every vertex with its own UVs.
template <class VERTEX, class SET> void Grid(std::vector<VERTEX> *vertices, std::vector<uint32_t> *indices, SET set) {
  for (int i = 0; i < 16; ++i) {
    VERTEX v;
    set(v, i, float(i % 4), float(i / 4));
    vertices->push_back(v);
  }
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 3; ++x) {
      const uint32_t a = y * 4 + x;
      indices->insert(indices->end(), {a, a + 1, a + 4, a + 1, a + 5, a + 4});
    }
}

Bytes PmxWithAddedUVsAndAMorph() {
  UqMmd::Pmx m;
  m.addUV = 2;
  std::vector<uint32_t> indices;
  Grid(&m.vertices, &indices, [](UqMmd::PmxVertex &v, int i, float x, float y) {
    v.pos[0] = x, v.pos[1] = y, v.pos[2] = float(i % 3) * 0.1f;
    v.normal[0] = 0.1f * float(i % 5), v.normal[2] = 1;
    v.uv[0] = x / 3, v.uv[1] = y / 3;
    for (int k = 0; k < 2; ++k) v.addUV[k][0] = 0.01f * float(i + 1) * float(k + 1), v.addUV[k][1] = 0.5f - 0.02f * float(i);
    v.edge = i % 2 == 0 ? 1.0f : 0.5f;
  });
  m.indices = indices;
  UqMmd::PmxBone bone;
  bone.name = u"root";
  m.bones = {bone};
  UqMmd::PmxMaterial a, b;
  a.name = u"a", b.name = u"b";
  a.diffuse[0] = 0.5f;
  a.faceVertexCount = 27, b.faceVertexCount = uint32_t(indices.size()) - 27;
  m.materials = {a, b};
  UqMmd::PmxMorph morph;
  morph.name = u"smile";
  morph.offsets = {{5, {0, 0, 0.5f}}, {6, {0, 0.25f, 0}}};
  m.morphs = {morph};
  return UqMmd::WritePmx(m);
}

Bytes PmdGrid() {
  UqMmd::Pmd m;
  std::vector<uint32_t> indices;
  Grid(&m.vertices, &indices, [](UqMmd::PmdVertex &v, int i, float x, float y) {
    v.pos[0] = x, v.pos[1] = y;
    v.normal[0] = 0.1f * float(i % 4), v.normal[2] = 1;
    v.uv[0] = x / 3, v.uv[1] = 1 - y / 3;
    v.noEdge = uint8_t(i % 2);
  });
  for (uint32_t i : indices) m.indices.push_back(uint16_t(i));
  UqMmd::PmdMaterial a, b;
  a.diffuse[1] = 0.25f;
  a.indexCount = 27, b.indexCount = uint32_t(indices.size()) - 27;
  m.materials = {a, b};
  UqMmd::PmdBone bone;
  bone.name = "root";
  m.bones = {bone};
  return UqMmd::WritePmd(m);
}

// Quads and a pentagon (the converter makes triangles of them) with normals, coordinates and vertex
// colours, and a second mesh without normals (the converter makes them).
const char kXPolygons[] =
    "xof 0303txt 0032\n"
    "Frame Root {\n"
    " Mesh Quads {\n  6;\n  0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;, 2;0;0.5;, 2;1;0.25;;\n"
    "  3;\n  4;0,1,2,3;, 4;1,4,5,2;, 5;0,1,4,5,3;;\n"
    "  MeshNormals {\n   3;\n   0;0;1;, 0.6;0;0.8;, 0;0.6;0.8;;\n   3;\n   4;0,0,0,0;, 4;1,1,1,1;, 5;2,1,0,1,2;;\n  }\n"
    "  MeshTextureCoords {\n   6;\n   0;0;, 1;0;, 1;1;, 0;1;, 0.5;0.25;, 0.75;0.5;;\n  }\n"
    "  MeshVertexColors {\n   2;\n   1;1.0;0.0;0.0;1.0;;, 4;0.0;0.5;1.0;0.75;;\n  }\n"
    " }\n"
    " Mesh Plain {\n  5;\n  0;0;1;, 1;0;1;, 1;1;1.5;, 0;1;1;, 0.5;2;1;;\n  2;\n  4;0,1,2,3;, 3;3,2,4;;\n }\n"
    "}\n";

TEST_F(ModelReadTest, LoadsComeOutTheSameWhateverTheirMemoryHeld) {
  const struct {
    const char *name;
    Bytes file;
  } models[] = {{"heapfill.pmx", PmxWithAddedUVsAndAMorph()},
                {"heapfill.pmd", PmdGrid()},
                {"heapfill.x", Bytes(kXPolygons, kXPolygons + sizeof(kXPolygons) - 1)}};
  for (const auto &m : models) {
    SCOPED_TRACE(m.name);
    WriteBytes(m.name, m.file);
    FillFreedMemory(0);
    const std::vector<uint8_t> cleared = LoadedPolygons(m.name);
    FillFreedMemory(1);
    const std::vector<uint8_t> filled = LoadedPolygons(m.name);
    FillFreedMemory(0xEEEEEEEEu);
    const std::vector<uint8_t> garbage = LoadedPolygons(m.name);
    std::remove(m.name);
    ASSERT_GT(cleared.size(), 8u) << "the model did not load";
    EXPECT_TRUE(cleared == filled) << "a load read memory it never wrote (pattern 1)";
    EXPECT_TRUE(cleared == garbage) << "a load read memory it never wrote (pattern EE)";
  }
}

}  // namespace
