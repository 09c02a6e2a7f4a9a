// Base records and their preparation: change bits against a reference built in the test from the frame
// hierarchy, initial matrices against a long-double reference, the ready-made triangle-list vertices of
// every layout, toon outlines, semi-transparency, tangents worked out by hand, and the pack-draw rules.

#include "ModelTestSupport.h"

namespace {

using namespace UqMv1;

class ModelBaseTest : public ModelTest {};

// The result counts the 32-bit words between the first and the last bit of the range, so bits 31
// and 32, only two bits, already need two words. Target is the word of the first bit and CheckBit
// its mask within that word.
TEST(ModelChangeBits, SetupSpansWordsAndFillsTheSubtree) {
  MV1_CHANGE_INFO info;
  // The first word starts with stray bits, so the exact 0x80000000 expected below holds only if
  // the call overwrites the word instead of ORing into it.
  uint32_t fill[3] = {0xDEADBEEF, 0, 0};
  // Without a fill buffer the call still sets Target and CheckBit and returns the word count, so a
  // caller can learn the size before it provides storage.
  EXPECT_EQ(2, MV1SetupChangeBits(&info, nullptr, 31, 2));
  EXPECT_EQ(0, info.Target);
  EXPECT_EQ(0x80000000u, info.CheckBit);
  EXPECT_EQ(nullptr, info.Fill);
  EXPECT_EQ(2, MV1SetupChangeBits(&info, fill, 31, 2));
  EXPECT_EQ(0x80000000u, fill[0]);
  EXPECT_EQ(1u, fill[1]);
  EXPECT_EQ(1, MV1SetupChangeBits(&info, nullptr, 32, 1));
  EXPECT_EQ(1, info.Target);
  EXPECT_EQ(1u, info.CheckBit);
  uint32_t wide[3] = {0, 0, 0};
  // Bits 5 to 74: 27 bits in word 0, all 32 of word 1, and the remaining 70 - 27 - 32 = 11 bits in
  // word 2, which is 0x7FF.
  EXPECT_EQ(3, MV1SetupChangeBits(&info, wide, 5, 70));
  EXPECT_EQ(0xFFFFFFE0u, wide[0]);
  EXPECT_EQ(0xFFFFFFFFu, wide[1]);
  EXPECT_EQ(0x7FFu, wide[2]);
}

// The bits every frame and mesh must own: depth first from bit 1, a frame then its meshes, then its
// children; a frame's draw fill covers its subtree's frames and meshes, its matrix fill its subtree's frames.
TEST_F(ModelBaseTest, ChangeBitsOfTheFileMatchTheHierarchy) {
  Builder b;
  const int root = b.AddFrame("Root");
  const int material = b.AddMaterial("M", {1, 1, 1, 1});
  // A hierarchy of varied depth: each new frame hangs below a frame on the path to the last one.
  std::vector<int> frames = {root}, path = {root};
  for (int i = 0; i < 40; ++i) {
    // The remainder lies in 0 .. size - 1, so the path keeps at least the root and never grows
    // here. For i = 1 the size is 2 and 7 % 2 = 1 keeps both entries, so F1 hangs below F0; for i
    // = 3 the size is 4 and 21 % 4 = 1 cuts back to the root and F0, so F3 becomes a sibling of
    // F1.
    path.resize(1 + size_t(i * 7 % int(path.size())));
    path.push_back(b.AddFrame("F" + std::to_string(i), path.back()));
    frames.push_back(path.back());
  }
  for (int f : {0, 3, 17, 33, 40}) AddCube(b, frames[size_t(f)], material, 1.0f);
  // A second cube on the same frame makes the numbering step over more than one mesh before it
  // goes on to the child frames.
  AddCube(b, frames[17], material, 2.0f);
  const int base = ReadBase(WriteMv1(b.Finish()));
  ASSERT_GE(base, 0);
  const MV1_BASE_MODEL *m = MV1_GetBase(base);
  // Reference: walk the hierarchy through the parent links only.
  std::vector<int> drawBit(size_t(m->FrameCount)), subtreeFrames(size_t(m->FrameCount), 1), subtreeMeshes(size_t(m->FrameCount));
  std::vector<int> meshBit(size_t(m->MeshCount));
  // Children are stored after their parent, so going backwards completes a frame's totals before
  // they are added to the parent's. Each frame count starts at 1 for the frame itself.
  for (int f = m->FrameCount - 1; f >= 0; --f) {
    subtreeMeshes[size_t(f)] += m->Frames[f].MeshCount;
    if (m->Frames[f].Parent != nullptr) {
      subtreeFrames[size_t(m->Frames[f].Parent->Index)] += subtreeFrames[size_t(f)];
      subtreeMeshes[size_t(m->Frames[f].Parent->Index)] += subtreeMeshes[size_t(f)];
    }
  }
  int bit = 1;
  for (int f = 0; f < m->FrameCount; ++f) {  // frames are stored depth first
    drawBit[size_t(f)] = bit++;
    // A frame's Meshes points into the model's one mesh array, so the pointer difference gives the
    // model-wide mesh index.
    for (int k = 0; k < m->Frames[f].MeshCount; ++k) meshBit[size_t(m->Frames[f].Meshes + k - m->Meshes)] = bit++;
  }
  // Compares every bit of the fill words with the wanted range, so a stray bit fails as much as a
  // missing one. Fill starts at word Target: with Target 1, local bit 3 stands for absolute bit
  // 35.
  auto covers = [](const MV1_CHANGE_INFO &info, int first, int count) {
    for (int b = 0; b < 32 * int(info.Size); ++b) {
      const bool set = (info.Fill[b / 32] >> (b % 32)) & 1;
      const int absolute = info.Target * 32 + b;
      if (set != (absolute >= first && absolute < first + count)) return false;
    }
    return true;
  };
  for (int f = 0; f < m->FrameCount; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const MV1_BASE_FRAME &frame = m->Frames[f];
    EXPECT_EQ(drawBit[size_t(f)] / 32, frame.DrawChangeInfo.Target);
    EXPECT_EQ(1u << (drawBit[size_t(f)] % 32), frame.DrawChangeInfo.CheckBit);
    // Depth-first numbering makes a subtree one unbroken run of bits that starts at the frame's
    // own, so a first bit and a count describe it completely.
    EXPECT_TRUE(covers(frame.DrawChangeInfo, drawBit[size_t(f)], subtreeFrames[size_t(f)] + subtreeMeshes[size_t(f)]));
    // Matrix bits number the frames alone, so they part from the draw bits after the first mesh:
    // below a root with one mesh, frame 1 has draw bit 3 but matrix bit 2. The 41 frames reach bit
    // 41 and so cross into the second word.
    EXPECT_EQ((f + 1) / 32, frame.MatrixChangeInfo.Target);
    EXPECT_EQ(1u << ((f + 1) % 32), frame.MatrixChangeInfo.CheckBit);
    EXPECT_TRUE(covers(frame.MatrixChangeInfo, f + 1, subtreeFrames[size_t(f)]));
    // The reference count includes the frame itself, the record's does not; the mesh total,
    // however, includes the frame's own meshes.
    EXPECT_EQ(subtreeFrames[size_t(f)] - 1, frame.TotalChildCount);
    EXPECT_EQ(subtreeMeshes[size_t(f)], frame.TotalMeshCount);
  }
  for (int i = 0; i < m->MeshCount; ++i) {
    EXPECT_EQ(meshBit[size_t(i)] / 32, m->Meshes[i].DrawChangeInfo.Target);
    EXPECT_EQ(1u << (meshBit[size_t(i)] % 32), m->Meshes[i].DrawChangeInfo.CheckBit);
    // A mesh has nothing below it, so its single check bit is enough and no fill words are kept.
    EXPECT_EQ(nullptr, m->Meshes[i].DrawChangeInfo.Fill);
  }
  Handle_Delete(base);
}

// ---- Initial matrices ----

// Scale, then the Euler rotation in the order's axis sequence, then the translation.
void LLocal(LMat out, const Vec3 &t, const Vec3 &r, const Vec3 &s, int order) {
  // One row per rotation order, with 0, 1, 2 for x, y, z: order 3 turns about y, then x, then z.
  static const int axes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
  LIdentity(out);
  out[0][0] = s.x;
  out[1][1] = s.y;
  out[2][2] = s.z;
  const long double angles[3] = {r.x, r.y, r.z};
  for (int k = 0; k < 3; ++k) {
    LMat axis;
    // The angle is picked by axis and not by step, so the first step of order 3 uses r.y. Vectors
    // are rows here, which is why each later turn is multiplied on the right.
    LAxis(axis, axes[order][k], angles[axes[order][k]]);
    LMultiply(out, out, axis);
  }
  LMat translate;
  LIdentity(translate);
  translate[3][0] = t.x;
  translate[3][1] = t.y;
  translate[3][2] = t.z;
  LMultiply(out, out, translate);
}

TEST_F(ModelBaseTest, InitialMatricesFollowTheTransformsAndTheirParents) {
  Builder b;
  const int root = b.AddFrame("Root", -1, {{1, 2, 3}, {0.3f, -0.2f, 0.1f}, {2, 1, 0.5f}, 3});
  const int child = b.AddFrame("Child", root, {{0, 1, 0}, {0, 0.7f, 0}, {1, 1, 1}, 5});
  const int translated = b.AddFrame("Translated", child, {{4, 0, -1}, {}, {1, 1, 1}, 0});
  b.AddFrame("Unscaled", translated, {{}, {-0.0f, 0, -0.0f}, {1, 1, 1.00000005f}, 0});
  const int base = ReadBase(WriteMv1(b.Finish()));
  ASSERT_GE(base, 0);
  const MV1_BASE_MODEL *m = MV1_GetBase(base);
  // As these frames show, kind 2 is a frame that rotates, kind 1 one that only translates, and
  // kind 0 one that does neither.
  EXPECT_EQ(2, m->Frames[0].LocalMatrixKind);
  EXPECT_EQ(1, m->Frames[0].ScaleUsed);
  EXPECT_EQ(2, m->Frames[1].LocalMatrixKind);
  EXPECT_EQ(1, m->Frames[2].LocalMatrixKind);
  EXPECT_EQ(0, m->Frames[3].LocalMatrixKind) << "-0.0 counts as no rotation";
  EXPECT_EQ(0, m->Frames[3].ScaleUsed) << "a scale within 1e-7 of 1 is no scale";
  LMat world;
  LIdentity(world);
  for (int f = 0; f < m->FrameCount; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const MV1_BASE_FRAME &frame = m->Frames[f];
    LMat local;
    // The reference starts from the transform stored in the record, so the comparison is about the
    // matrices built from those values.
    LLocal(local, {frame.Translate.x, frame.Translate.y, frame.Translate.z}, {frame.Rotate.x, frame.Rotate.y, frame.Rotate.z},
           {frame.Scale.x, frame.Scale.y, frame.Scale.z}, frame.RotateOrder);
    // Each frame is the child of the one before it, so a single running matrix is enough as the
    // parent's world matrix. With a branching hierarchy this loop would need one matrix per frame.
    LMultiply(world, local, world);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) {
        // The record keeps the transpose without the constant column: the translation, row 3 of
        // the reference, is column 3 of the record, so local[3][0] is compared with m[0][3].
        EXPECT_NEAR(double(local[c][r]), frame.InitLocalMatrix.m[r][c], 2e-6) << r << "," << c;
        EXPECT_NEAR(double(world[c][r]), frame.InitWorldMatrix.m[r][c], 1e-5) << r << "," << c;
      }
    MATRIX_4X3T product;
    // A matrix times its inverse must give the identity, which checks the inverse without a second
    // reference.
    Mat4x3F_Multiply(&product, &frame.InitWorldMatrix, &frame.InitInverseWorldMatrix);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(r == c ? 1.0 : 0.0, product.m[r][c], 1e-5);
  }
  Handle_Delete(base);
}

// ---- Triangle-list vertices ----

TEST_F(ModelBaseTest, ListVerticesTakeEveryLayoutFromTheirRecords) {
  Builder b;
  const int root = b.AddFrame("Root");
  std::vector<int> bones;
  for (int i = 0; i < 10; ++i) bones.push_back(b.AddFrame("B" + std::to_string(i), i == 0 ? root : bones.back()));
  const int material = b.AddMaterial("M", {1, 1, 1, 1});
  AddCube(b, root, material);
  // One face each of 2, 6 and 10 bones: a 4-bone, an 8-bone and a free-bone list.
  std::vector<BuildVertex> v;
  for (int count : {2, 6, 10}) {
    for (int k = 0; k < 3; ++k) {
      BuildVertex vertex = Vtx(float(k), float(count), 0);
      vertex.normal = {0, 1, 0};
      // Every bone but the first weighs 0.05 and the first takes the rest, so the weights sum to 1
      // and the first stays the largest: with 10 bones, 0.55 + 9 * 0.05.
      for (int j = 0; j < count; ++j) vertex.bones.push_back({bones[size_t(j)], j == 0 ? 1.0f - 0.05f * float(count - 1) : 0.05f});
      v.push_back(vertex);
    }
  }
  b.AddMesh(root, material, v, {0, 1, 2, 3, 4, 5, 6, 7, 8});
  const int base = ReadBase(WriteMv1(b.Finish()));
  ASSERT_GE(base, 0);
  const MV1_BASE_MODEL *m = MV1_GetBase(base);
  int seen[4] = {};
  for (int l = 0; l < m->TriangleListCount; ++l) {
    const MV1_BASE_TRIANGLE_LIST &list = m->TriangleLists[l];
    const MV1_BASE_MESH *mesh = list.Container;
    const MV1_BASE_FRAME *frame = mesh->Container;
    seen[list.VertexType] += 1;
    for (int i = 0; i < list.VertexCount; ++i) {
      // A list vertex is a flattened copy: its number leads to a mesh vertex, whose indices lead
      // to the position and normal kept by the frame. The raw bytes must agree with the end of
      // that chain.
      const MV1_BASE_MESH_VERTEX *mv = MV1_MeshVertex(mesh, list.MeshVertexIndices[i]);
      const MV1_BASE_POSITION *p = MV1_FramePosition(frame, mv->PositionIndex);
      const VEC3F n = frame->Normals[mv->NormalIndex].Normal;
      const uint8_t *raw = MV1_ListVertex(&list, i);
      // Reference layouts read as plain floats, integers and bytes at their offsets.
      auto f = [&](int offset) { float x; std::memcpy(&x, raw + offset, 4); return x; };
      auto i32 = [&](int offset) { int32_t x; std::memcpy(&x, raw + offset, 4); return x; };
      // The used bone pairs end at the first slot of -1, or at the frame's maximum when the row is
      // full and has no end mark.
      int pairs = 0;
      while (pairs < frame->MaxBoneBlendCount && p->Bones[pairs].Slot != -1) ++pairs;
      // The 4-bone and 8-bone layouts store a bone as its place in the list's own UseBones table,
      // not as its slot number. A slot absent from the table gives UseBoneCount, one past the last
      // place.
      auto boneByte = [&](int slot) {
        for (int k = 0; k < list.UseBoneCount; ++k)
          if (list.UseBones[k] == slot) return k;
        return list.UseBoneCount;
      };
      switch (list.VertexType) {
        case 0:
          EXPECT_EQ(p->Position.x, f(0));
          EXPECT_EQ(p->Position.z, f(8));
          EXPECT_EQ(1.0f, f(12));
          EXPECT_EQ(n.y, f(20));
          EXPECT_EQ(0.0f, f(28));
          break;
        case 1:
          // Four weights come first, the position starts at 16 and the normal at 32, and the bone
          // bytes sit at 44 to 47. Unused pairs hold weight 0 and byte 0.
          for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(k < pairs ? p->Bones[k].Weight : 0.0f, f(4 * k));
            EXPECT_EQ(k < pairs ? boneByte(p->Bones[k].Slot) : 0, raw[44 + k]);
          }
          EXPECT_EQ(p->Position.y, f(20));
          EXPECT_EQ(1.0f, f(28));
          EXPECT_EQ(n.y, f(36));
          break;
        case 2:
          // Eight weights fill the first 32 bytes, and the bone bytes are split: 0 to 3 at 44 and
          // 4 to 7 at 60, so bone 5 is read from byte 61. The normal comes before the position
          // here, unlike in the 4-bone layout.
          for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(k < pairs ? p->Bones[k].Weight : 0.0f, f(4 * k));
            EXPECT_EQ(k < pairs ? boneByte(p->Bones[k].Slot) : 0, raw[k < 4 ? 44 + k : 60 + k - 4]);
          }
          EXPECT_EQ(n.y, f(36));
          EXPECT_EQ(p->Position.y, f(52));
          break;
        default:
          EXPECT_EQ(p->Position.y, f(4));
          EXPECT_EQ(1.0f, f(12));
          EXPECT_EQ(0.0f, f(28));
          // The free-bone layout appends pairs of a 32-bit slot and a weight from byte 32 on, 8
          // bytes each, so pair 2 is at 48 and 52. Slots are stored directly, and -1 marks an
          // unused pair, since 0 is a real slot.
          for (int k = 0; k < list.MaxBoneCount; ++k) {
            EXPECT_EQ(k < pairs ? p->Bones[k].Slot : -1, i32(32 + 8 * k));
            EXPECT_EQ(k < pairs ? p->Bones[k].Weight : 0.0f, f(36 + 8 * k));
          }
          break;
      }
    }
  }
  EXPECT_EQ(1, seen[1]);
  EXPECT_EQ(1, seen[2]);
  EXPECT_EQ(1, seen[3]);
  Handle_Delete(base);
}

TEST(ModelOutlines, TrianglesWithACornerBelowTheLimitGetNoOutline) {
  // Four mesh vertices; one corner's scale is 0.00009.
  struct {
    // Extra floats follow each record, so the vertices must be stepped through by VertexUnitSize
    // and not by the size of the record type.
    MV1_BASE_MESH_VERTEX v;
    float uv[2];
  } vertices[4] = {};
  // Vertex 1 lies exactly on the limit and keeps its outline; only vertex 2 is below it. Of the
  // three triangles just (0, 2, 3) uses vertex 2, so the other two remain, packed together in
  // their old order.
  const float scales[4] = {1.0f, 0.0001f, 0.00009f, 1.0f};
  for (int i = 0; i < 4; ++i) vertices[i].v.ToonOutlineScale = scales[i];
  MV1_BASE_MESH mesh = {};
  mesh.Vertices = vertices;
  mesh.VertexCount = 4;
  mesh.VertexUnitSize = sizeof(vertices[0]);
  int32_t numbers[4] = {0, 1, 2, 3};
  uint16_t indices[9] = {0, 1, 3, 0, 2, 3, 1, 3, 0};
  // As long as the index array, because no triangle need be dropped.
  uint16_t outline[9] = {};
  MV1_BASE_TRIANGLE_LIST list = {};
  list.Container = &mesh;
  list.VertexCount = 4;
  list.MeshVertexIndices = numbers;
  list.IndexCount = 9;
  list.Indices = indices;
  list.ToonOutlineIndices = outline;
  MV1BuildToonOutlineIndices(&list);
  ASSERT_EQ(6, list.ToonOutlineIndexCount);
  const uint16_t expected[6] = {0, 1, 3, 1, 3, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(expected[i], outline[i]);
}

// ---- Semi-transparency and pack drawing ----

TEST_F(ModelBaseTest, MeshesAreSemiTransparentByTheirMaterialsAndVertices) {
  // The first case is opaque and the next four each change one thing that makes the mesh
  // semi-transparent. In the last, vertex colours are on and the material's alpha of 0.5 does not
  // count, because the vertices' alpha of 255 decides.
  struct Case {
    const char *name;
    int blendMode, blendParam;
    float alpha;
    bool vertexColours;
    uint8_t vertexAlpha;
    int expected;
  } cases[] = {{"opaque", 1, 255, 1.0f, false, 255, 0},         {"blend 0", 0, 255, 1.0f, false, 255, 1},
               {"parameter 254", 1, 254, 1.0f, false, 255, 1}, {"diffuse 0.999", 1, 255, 0.999f, false, 255, 1},
               {"vertex alpha 254", 1, 255, 1.0f, true, 254, 1}, {"vertex alpha 255", 1, 255, 0.5f, true, 255, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    const int frame = b.AddFrame("F");
    const int material = b.AddMaterial("M", {1, 1, 1, c.alpha});
    std::vector<BuildVertex> v = {Vtx(0, 0, 0), Vtx(1, 0, 0), Vtx(0, 1, 0)};
    // Only one of the three vertices gets the alpha, so a single translucent vertex must be
    // enough.
    v[1].diffuse.a = c.vertexAlpha;
    MeshOptions options;
    options.useVertexDiffuse = c.vertexColours;
    b.AddMesh(frame, material, v, {0, 1, 2}, options);
    Model model = b.Finish();
    model.materials[0].drawBlendMode = c.blendMode;
    model.materials[0].drawBlendParam = c.blendParam;
    const int base = ReadBase(WriteMv1(model));
    ASSERT_GE(base, 0);
    EXPECT_EQ(c.expected, MV1_GetBase(base)->Meshes[0].SemiTransparent);
    Handle_Delete(base);
  }
}

TEST_F(ModelBaseTest, PackDrawingNeedsShadersAndRigidOrBoneListsOnly) {
  g_GraphicsSystem.ShadersAvailable = 1;
  MV1_LOAD_SETTINGS settings;
  MV1CaptureLoadSettings(&settings);
  settings.UsePackDraw = 1;
  Builder b;
  const int root = b.AddFrame("Root");
  const int bone = b.AddFrame("Bone", root);
  const int material = b.AddMaterial("M", {1, 1, 1, 1});
  AddCube(b, root, material);
  // One face with corners of two, one and one bones, which makes a bone list beside the cube's
  // rigid one.
  b.AddMesh(root, material, {Vtx(0, 0, 0, {{bone, 0.5f}, {root, 0.5f}}), Vtx(1, 0, 0, {{bone, 1}}), Vtx(0, 1, 0, {{root, 1}})},
            {0, 1, 2});
  const int base = ReadBase(WriteMv1(b.Finish()), &settings);
  ASSERT_GE(base, 0);
  const MV1_BASE_MODEL *m = MV1_GetBase(base);
  EXPECT_EQ(1, m->UsePackDraw);
  // The limits run over both lists: the cube has 24 vertices and 36 indices, the face 3 vertices.
  // The face uses two bones, and the rigid cube counts as one.
  EXPECT_EQ(24, m->PackMaxVertexCount);
  EXPECT_EQ(3, m->PackMinVertexCount);
  EXPECT_EQ(36, m->PackMaxIndexCount);
  EXPECT_EQ(2, m->PackMaxBoneCount);
  EXPECT_EQ(1, m->PackMinBoneCount);
  EXPECT_EQ(m->SkinBoneCount + m->FrameCount, m->PackDrawMatrixUnit);
  Handle_Delete(base);
  // A free-bone list or a shape, or no shaders: never pack-drawn.
  Builder free;
  const int freeRoot = free.AddFrame("Root");
  std::vector<int> bones;
  // Nine bones on every corner are one more than the 8-bone layout can hold, so this face needs a
  // free-bone list.
  for (int i = 0; i < 9; ++i) bones.push_back(free.AddFrame("B" + std::to_string(i), freeRoot));
  std::vector<std::pair<int, float>> nine;
  for (int f : bones) nine.push_back({f, 1.0f / 9.0f});
  free.AddMesh(freeRoot, free.AddMaterial("M", {1, 1, 1, 1}), {Vtx(0, 0, 0, nine), Vtx(1, 0, 0, nine), Vtx(0, 1, 0, nine)}, {0, 1, 2});
  const int freeBase = ReadBase(WriteMv1(free.Finish()), &settings);
  ASSERT_GE(freeBase, 0);
  EXPECT_EQ(0, MV1_GetBase(freeBase)->UsePackDraw);
  Handle_Delete(freeBase);
  // The choice is stored in the base when it is read, so the shaders are switched off before the
  // next read.
  g_GraphicsSystem.ShadersAvailable = 0;
  const int plain = ReadBase(WriteMv1(SmallCube()), &settings);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(0, MV1_GetBase(plain)->UsePackDraw);
  Handle_Delete(plain);
}

// ---- Tangents ----

// A square in the XY plane whose U runs along +X and V along -Y: tangent +X, binormal -Y.
TEST_F(ModelBaseTest, TangentsFollowTheTextureAxes) {
  Builder b;
  const int frame = b.AddFrame("F");
  std::vector<BuildVertex> v = {Vtx(0, 0, 0), Vtx(2, 0, 0), Vtx(2, 2, 0), Vtx(0, 2, 0)};
  // U rises by 1 over two units of x and V falls by 1 over two units of y, so the raw directions
  // are two units long; the expected length of 1 shows that they are normalised.
  const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  for (int i = 0; i < 4; ++i) v[size_t(i)].u = uv[i][0], v[size_t(i)].v = uv[i][1];
  b.AddMesh(frame, b.AddMaterial("M", {1, 1, 1, 1}), v, {0, 2, 1, 0, 3, 2});
  const int base = ReadBase(WriteMv1(b.Finish()));
  ASSERT_GE(base, 0);
  MV1_BASE_MODEL *m = MV1_GetBase(base);
  ASSERT_EQ(0, MV1MakeMeshTangents(&m->Meshes[0]));
  const MV1_BASE_FRAME &f = m->Frames[0];
  // The call is made for a mesh, but its results are read from the frame's normal records, which
  // the mesh's vertices refer to by index.
  for (int i = 0; i < f.NormalCount; ++i) {
    EXPECT_NEAR(1.0f, f.Normals[i].Tangent.x, 1e-6f);
    EXPECT_NEAR(0.0f, f.Normals[i].Tangent.y, 1e-6f);
    EXPECT_NEAR(-1.0f, f.Normals[i].Binormal.y, 1e-6f);
    EXPECT_NEAR(0.0f, f.Normals[i].Binormal.x, 1e-6f);
    EXPECT_EQ(-1.0f, f.Normals[i].Normal.z) << "the normal itself is not changed";
  }
  Handle_Delete(base);
}

// Faces without texture-space area (every corner at one UV) give finite tangents, never infinities.
TEST_F(ModelBaseTest, TangentsOfFacesWithoutTextureAreaStayFinite) {
  Builder b;
  const int frame = b.AddFrame("F");
  b.AddMesh(frame, b.AddMaterial("M", {1, 1, 1, 1}), {Vtx(0, 0, 0), Vtx(1, 0, 0), Vtx(0, 1, 0)}, {0, 1, 2});
  const int base = ReadBase(WriteMv1(b.Finish()));
  ASSERT_GE(base, 0);
  MV1_BASE_MODEL *m = MV1_GetBase(base);
  ASSERT_EQ(0, MV1MakeMeshTangents(&m->Meshes[0]));
  for (int i = 0; i < m->Frames[0].NormalCount; ++i) {
    const MV1_BASE_NORMAL &n = m->Frames[0].Normals[i];
    // The texture-space determinant of such a face is 0, and dividing by it would give infinities
    // or NaN; isfinite rejects both.
    for (float x : {n.Tangent.x, n.Tangent.y, n.Tangent.z, n.Binormal.x, n.Binormal.y, n.Binormal.z}) EXPECT_TRUE(std::isfinite(x));
  }
  Handle_Delete(base);
}

}  // namespace
