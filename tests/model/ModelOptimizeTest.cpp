// Reworking a finished base: normals remade from the faces with a smoothing angle (the cube's corners
// split into three normals below 90 degrees and merge into one above), shapes losing their normal
// offsets, and positions and vertices merged only when they are the same to the last bit.

#include "ModelTestSupport.h"

namespace {

using namespace UqMv1;

class ModelOptimizeTest : public ModelTest {};

// A cube of eight shared corners (one position each), optionally with a shape moving corner 6.
Model SharedCube(bool withShape) {
  Builder b;
  const int frame = b.AddFrame("Cube");
  AddCube(b, frame, b.AddMaterial("M", {1, 1, 1, 1}), 1.0f, true);
  Model m = b.Finish();
  if (withShape) {
    Shape shape;
    shape.name = "Pull";
    ShapeMesh target;
    target.mesh = 0;
    target.vertices.push_back({6, {0.5f, 0.5f, 0.5f}, {0.1f, 0.1f, 0.1f}});
    shape.meshes.push_back(target);
    m.frames[0].shapes.push_back(shape);
  }
  return m;
}

TEST_F(ModelOptimizeTest, CubeCornersSplitOrMergeByTheSmoothingAngle) {
  struct Case {
    float degrees;
    int normals;
  } cases[] = {{89.5f, 24}, {91.0f, 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.degrees);
    const int base = ReadBase(WriteMv1(SharedCube(false)));
    ASSERT_GE(base, 0);
    ASSERT_EQ(0, MV1RemakeNormals(base, c.degrees * 3.14159265f / 180.0f, 0));
    const MV1_BASE_MODEL *m = MV1_GetBase(base);
    const MV1_BASE_FRAME &f = m->Frames[0];
    EXPECT_EQ(c.normals, f.NormalCount);
    EXPECT_EQ(1, f.SmoothingAngleUsed);
    EXPECT_EQ(c.normals, f.Meshes[0].VertexCount) << "one vertex per corner and normal";
    // Every face corner's normal: the face's own axis (split), or (merged) the normalised sum of the
    // unit normals of every triangle at the corner's position.
    const MV1_BASE_MESH &mesh = f.Meshes[0];
    auto faceNormalOf = [&](int i) {
      VEC3F p[3];
      for (int k = 0; k < 3; ++k) p[k] = MV1_FramePosition(&f, MV1_MeshVertex(&mesh, mesh.Faces[i].VertexIndex[k])->PositionIndex)->Position;
      const VEC3F e1 = {p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z}, e2 = {p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
      return VEC3F{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    };
    auto cornerSum = [&](int position) {
      VEC3F sum = {0, 0, 0};
      for (int i = 0; i < mesh.FaceCount; ++i)
        for (int k = 0; k < 3; ++k)
          if (MV1_MeshVertex(&mesh, mesh.Faces[i].VertexIndex[k])->PositionIndex == position) {
            const VEC3F n = faceNormalOf(i);
            sum = VEC3F{sum.x + n.x, sum.y + n.y, sum.z + n.z};
          }
      const float length = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
      return VEC3F{sum.x / length, sum.y / length, sum.z / length};
    };
    for (int i = 0; i < mesh.FaceCount; ++i) {
      const MV1_BASE_MESH_FACE &face = mesh.Faces[i];
      VEC3F p[3];
      for (int k = 0; k < 3; ++k) p[k] = MV1_FramePosition(&f, MV1_MeshVertex(&mesh, face.VertexIndex[k])->PositionIndex)->Position;
      const VEC3F e1 = {p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z}, e2 = {p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
      const VEC3F faceNormal = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
      for (int k = 0; k < 3; ++k) {
        const VEC3F n = f.Normals[MV1_MeshVertex(&mesh, face.VertexIndex[k])->NormalIndex].Normal;
        if (c.normals == 24) {
          EXPECT_NEAR(faceNormal.x, n.x, 1e-5f);
          EXPECT_NEAR(faceNormal.y, n.y, 1e-5f);
          EXPECT_NEAR(faceNormal.z, n.z, 1e-5f);
        } else {
          const VEC3F expected = cornerSum(MV1_MeshVertex(&mesh, face.VertexIndex[k])->PositionIndex);
          EXPECT_NEAR(expected.x, n.x, 1e-5f);
          EXPECT_NEAR(expected.y, n.y, 1e-5f);
          EXPECT_NEAR(expected.z, n.z, 1e-5f);
          EXPECT_LT(0.4f, std::fabs(n.x));  // no face's normal alone
        }
      }
    }
    // The lists were rebuilt over the new vertices.
    const MV1_BASE_TRIANGLE_LIST &list = mesh.TriangleLists[0];
    EXPECT_EQ(c.normals, list.VertexCount);
    for (int i = 0; i < list.IndexCount; ++i) EXPECT_LT(list.Indices[i], list.VertexCount);
    Handle_Delete(base);
  }
}

// Three faces on the edge from p (origin) to q (1, 0, 0), their third corners at angles about the
// edge (from +y towards +z): A at 0 and B at 200 degrees form a sheet bent by 20 degrees (normals
// (0, 0, 1) and (0, -sin 20, cos 20)); C at 190 degrees is wound the other way, so it meets both
// at more than the smoothing angle. Turning about the edge in one sense, the walk from A meets C
// first and stops there, while the walk from B meets A first and takes it in; in the other sense
// A's walk takes B in. Either way, at p and at q, A's and B's corners share the normal of their sum
// and C's corner has its own; with the three lone third corners that is 3 + 2 + 2 = 7 normals.
TEST_F(ModelOptimizeTest, ACornerJoinedByALaterGroupTakesItsNormal) {
  const double pi = 3.14159265358979323846;
  auto at = [&](double degrees) { return Vtx(0, float(std::cos(degrees * pi / 180)), float(std::sin(degrees * pi / 180))); };
  Builder b;
  const int frame = b.AddFrame("Fin");
  std::vector<BuildVertex> v = {Vtx(0, 0, 0), Vtx(1, 0, 0), at(0), at(190), at(200)};
  b.AddMesh(frame, b.AddMaterial("M", {1, 1, 1, 1}), v, {0, 1, 2, 0, 1, 3, 0, 4, 1});
  const int base = ReadBase(WriteMv1(b.Finish()));
  ASSERT_GE(base, 0);
  ASSERT_EQ(0, MV1RemakeNormals(base, 89.5f * 3.14159265f / 180.0f, 0));
  const MV1_BASE_FRAME &f = MV1_GetBase(base)->Frames[0];
  const MV1_BASE_MESH &mesh = f.Meshes[0];
  EXPECT_EQ(7, f.NormalCount);
  ASSERT_EQ(3, mesh.FaceCount);
  // Per face (told apart by its third corner's z): the normal numbers at p and at q.
  int sheetA[2] = {-1, -1}, sheetB[2] = {-1, -1}, fin[2] = {-1, -1};
  for (int i = 0; i < mesh.FaceCount; ++i) {
    int ends[2] = {-1, -1};
    float thirdZ = 0;
    for (int k = 0; k < 3; ++k) {
      const MV1_BASE_MESH_VERTEX *mv = MV1_MeshVertex(&mesh, mesh.Faces[i].VertexIndex[k]);
      const VEC3F p = MV1_FramePosition(&f, mv->PositionIndex)->Position;
      if (p.x == 0 && p.y == 0 && p.z == 0) ends[0] = mv->NormalIndex;
      else if (p.x == 1 && p.y == 0 && p.z == 0) ends[1] = mv->NormalIndex;
      else thirdZ = p.z;
    }
    int *into = thirdZ == 0 ? sheetA : thirdZ < -0.25f ? sheetB : fin;
    into[0] = ends[0], into[1] = ends[1];
  }
  const double s20 = std::sin(20 * pi / 180), c20 = std::cos(20 * pi / 180), s10 = std::sin(10 * pi / 180),
               c10 = std::cos(10 * pi / 180);
  const double sumLength = std::sqrt(s20 * s20 + (1 + c20) * (1 + c20));
  for (int end = 0; end < 2; ++end) {
    SCOPED_TRACE(end == 0 ? "p" : "q");
    ASSERT_GE(sheetA[end], 0);
    ASSERT_GE(fin[end], 0);
    EXPECT_EQ(sheetA[end], sheetB[end]);
    EXPECT_NE(sheetA[end], fin[end]);
    const VEC3F sheet = f.Normals[sheetA[end]].Normal, finNormal = f.Normals[fin[end]].Normal;
    EXPECT_NEAR(-s20 / sumLength, sheet.y, 1e-5);
    EXPECT_NEAR((1 + c20) / sumLength, sheet.z, 1e-5);
    EXPECT_NEAR(s10, finNormal.y, 1e-5);
    EXPECT_NEAR(-c10, finNormal.z, 1e-5);
  }
  Handle_Delete(base);
}

TEST_F(ModelOptimizeTest, RemadeNormalsZeroTheShapesNormalOffsets) {
  const int base = ReadBase(WriteMv1(SharedCube(true)));
  ASSERT_GE(base, 0);
  ASSERT_EQ(0, MV1RemakeNormals(base, 89.5f * 3.14159265f / 180.0f, 0));
  const MV1_BASE_MODEL *m = MV1_GetBase(base);
  const MV1_BASE_SHAPE_MESH &shapeMesh = m->Shapes[0].Meshes[0];
  // Corner 6 now has three vertices (one per face around it), each moved by the shape.
  ASSERT_EQ(3, shapeMesh.VertexCount);
  for (int i = 0; i < shapeMesh.VertexCount; ++i) {
    const MV1_BASE_SHAPE_VERTEX &v = shapeMesh.Vertices[i];
    EXPECT_EQ(6, MV1_MeshVertex(shapeMesh.TargetMesh, v.TargetMeshVertex)->PositionIndex);
    EXPECT_EQ(0.5f, v.Position.x);
    EXPECT_EQ(0.0f, v.Normal.x);
    EXPECT_EQ(0.0f, v.Normal.y);
  }
  Handle_Delete(base);
}

TEST_F(ModelOptimizeTest, OnlyBitIdenticalPositionsAndVerticesMerge) {
  Builder b;
  const int root = b.AddFrame("Root");
  const int bone = b.AddFrame("Bone", root);
  const int material = b.AddMaterial("M", {1, 1, 1, 1});
  // A quad as two triangles of three vertices each: the shared corners are written twice.
  std::vector<BuildVertex> quad = {Vtx(0, 0, 0), Vtx(1, 0, 0), Vtx(1, 1, 0), Vtx(0, 0, 0), Vtx(1, 1, 0), Vtx(0, 1, 0)};
  b.AddMesh(root, material, quad, {0, 1, 2, 3, 4, 5});
  Model model = b.Finish();
  model.frames[0].encoding.normalFormat = 3;
  const int base = ReadBase(WriteMv1(model));
  ASSERT_GE(base, 0);
  // Each corner has its own normal record, so first make equal corners name one normal.
  MV1_BASE_MODEL *m = MV1_GetBase(base);
  MV1_BASE_MESH &mesh = m->Meshes[0];
  for (int v = 0; v < mesh.VertexCount; ++v) MV1_MeshVertex(&mesh, v)->NormalIndex = 0;
  ASSERT_EQ(0, MV1OptimizePositions(base));
  EXPECT_EQ(4, m->Frames[0].PositionCount);
  EXPECT_EQ(4, mesh.VertexCount);
  EXPECT_EQ(4, mesh.TriangleLists[0].VertexCount);
  const int corner[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(corner[i], mesh.TriangleLists[0].Indices[i]);
  Handle_Delete(base);
  // Weights that differ in their last bit keep two positions.
  Builder w;
  const int wroot = w.AddFrame("Root");
  const int wbone = w.AddFrame("Bone", wroot);
  (void)bone;
  w.AddMesh(wroot, w.AddMaterial("M", {1, 1, 1, 1}),
            {Vtx(0, 0, 0, {{wbone, 0.5f}, {wroot, 0.5f}}), Vtx(0, 0, 0, {{wbone, std::nextafter(0.5f, 1.0f)}, {wroot, 0.5f}}),
             Vtx(0, 1, 0, {{wbone, 1}})},
            {0, 1, 2});
  Model weights = w.Finish();
  weights.frames[0].encoding.weightBits = 16;
  const int second = ReadBase(WriteMv1(weights));
  ASSERT_GE(second, 0);
  MV1_BASE_MODEL *sm = MV1_GetBase(second);
  // Make the stored weights differ in one bit exactly, then merge.
  MV1_FramePosition(&sm->Frames[0], 1)->Bones[0].Weight = std::nextafter(MV1_FramePosition(&sm->Frames[0], 0)->Bones[0].Weight, 2.0f);
  ASSERT_EQ(0, MV1OptimizePositions(second));
  EXPECT_EQ(3, sm->Frames[0].PositionCount);
  Handle_Delete(second);
}

}  // namespace
