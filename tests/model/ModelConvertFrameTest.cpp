// Read-model conversion of frame matrices near a gimbal lock, of long model directories and of the
// order of the triangles that polygons become: a rotation close to a quarter turn about Y is taken
// apart into X, Y, Z angles that rebuild it, so the frame's world matrix is the matrix the loader
// gave; a directory is kept whole up to the converter's directory size; every polygon's first
// triangle keeps the polygon's place and its further triangles and reversed copies follow after all
// polygons.

#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "ModelTestSupport.h"

namespace {

class ModelConvertFrameTest : public ModelTest {
 protected:
  // The base made from the read model, with an instance; -1 on failure.
  int McfConvert(ReadModel &r, const wchar_t *directory = nullptr) {
    return ConvertReadModel(&r.model, L"frames.x", L"frames", nullptr, directory);
  }
};

// Turns about X, Y and Z (applied in that order, radians) and a move; the world matrix of the frame
// made from them is the matrix itself, to 1e-4 per element.
TEST_F(ModelConvertFrameTest, RotationsNearAGimbalLockRebuildTheirMatrix) {
  struct Case {
    const char *name;
    long double x, y, z;
  };
  const long double degree = 3.14159265358979323846L / 180;
  const Case cases[] = {
      {"89.9 degrees about Y", 0, 89.9L * degree, 0},
      {"-89.95 degrees about Y", 0, -89.95L * degree, 0},
      {"X, then 89.9 degrees about Y, then Z", 0.4L, 89.9L * degree, -0.7L},
      {"well away from the lock", 0.3L, -0.4L, 1.2L},
      {"exactly at the lock", 0.4L, 90 * degree, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadModel r;
    MV1_READ_FRAME *frame = MV1Read_AddFrame(&r.model, "F", nullptr);
    ASSERT_NE(nullptr, frame);
    LMat x, y, z, m, t;
    LAxis(x, 0, c.x), LAxis(y, 1, c.y), LAxis(z, 2, c.z);
    LMultiply(m, x, y), LMultiply(m, m, z);
    LIdentity(t);
    t[3][0] = 2, t[3][1] = -1, t[3][2] = 5;
    LMultiply(m, m, t);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) frame->Matrix.m[i][j] = float(m[i][j]);
    const int model = McfConvert(r);
    ASSERT_GE(model, 0);
    const MV1_BASE_FRAME &f = BaseOf(model)->Frames[0];
    // X, Y, Z: the order in which animation states take a frame's angles.
    EXPECT_EQ(0, f.RotateOrder);
    // No scale is read out of a pure rotation.
    EXPECT_EQ(1.0f, f.Scale.x);
    EXPECT_EQ(1.0f, f.Scale.y);
    EXPECT_EQ(1.0f, f.Scale.z);
    const MAT4F w = MV1GetFrameWorldMatrix(model, 0);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(double(m[i][j]), w.m[i][j], 1e-4) << i << "," << j;
    MV1DestroyModel(model);
  }
}

// The directory is stored with one separator at its end, whole, also when it is longer than a
// short path buffer would hold.
TEST_F(ModelConvertFrameTest, TheDirectoryIsKeptWhole) {
  struct Case {
    const char *name;
    std::wstring directory, stored;
  };
  const std::wstring longName = L"C:/" + std::wstring(1300, L'd');
  const std::wstring longest = L"C:/" + std::wstring(1532, L'e');
  const Case cases[] = {
      {"short, no separator", L"C:/models", L"C:/models/"},
      {"short, backslash", L"C:\\models\\", L"C:\\models\\"},
      {"1303 characters", longName, longName + L"/"},
      {"1535 characters", longest, longest + L"/"},
      {"1536 characters with its separator", longest + L"/", longest + L"/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadModel r;
    ASSERT_NE(nullptr, MV1Read_AddFrame(&r.model, "F", nullptr));
    const int model = McfConvert(r, c.directory.c_str());
    ASSERT_GE(model, 0);
    const MV1_BASE_MODEL *base = BaseOf(model);
    ASSERT_NE(nullptr, base->FolderPath);
    EXPECT_EQ(c.stored.size(), std::wstring(base->FolderPath).size());
    EXPECT_TRUE(c.stored == base->FolderPath);
    MV1DestroyModel(model);
  }
}

// A pentagon, a square, a triangle and a dart (reflex corner c3), one after the other; then the
// same with a material that asks for reversed copies. The triangles of the base mesh, as position
// numbers in their winding, come in the order the polygons give them.
TEST_F(ModelConvertFrameTest, TrianglesComeInPolygonOrderWithTheirFurtherTrianglesAfterAll) {
  using Tri = std::array<int, 3>;
  const std::vector<VEC3F> positions = {
      {0, 0, 0},  {2, 0, 0},  {3, 2, 0},  {1, 3, 0},    {-1, 2, 0},                 // pentagon 0-4
      {10, 0, 0}, {12, 0, 0}, {12, 2, 0}, {10, 2, 0},                               // square 5-8
      {20, 0, 0}, {22, 0, 0}, {20, 2, 0},                                           // triangle 9-11
      {30, 0, 0}, {32, 0, 0}, {32, 2, 0}, {31.5f, 0.5f, 0}};                        // dart 12-15
  const std::vector<std::vector<int>> polygons = {{0, 1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11}, {12, 13, 14, 15}};
  struct Case {
    const char *name;
    bool copies;
    std::vector<Tri> want;
  };
  const Case cases[] = {
      {"one-sided",
       false,
       {{0, 1, 2}, {5, 6, 7}, {9, 10, 11}, {13, 14, 15},  // first triangles, in polygon order
        {0, 2, 4}, {4, 2, 3}, {5, 7, 8}, {12, 13, 15}}},
      {"reversed copies",
       true,
       {{0, 1, 2}, {5, 6, 7}, {9, 10, 11}, {13, 14, 15},
        {2, 1, 0}, {7, 6, 5}, {11, 10, 9}, {15, 14, 13},  // copies of the first triangles
        {0, 2, 4}, {4, 2, 0}, {4, 2, 3}, {3, 2, 4}, {5, 7, 8}, {8, 7, 5}, {12, 13, 15}, {15, 13, 12}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ReadModel r;
    MV1_READ_FRAME *frame = MV1Read_AddFrame(&r.model, "F", nullptr);
    MV1_READ_MATERIAL *material = MV1Read_AddMaterial(&r.model, "M");
    ASSERT_NE(nullptr, material);
    material->ReversedFaceCopies = c.copies ? 1 : 0;
    r.Mesh(frame, positions, polygons, material);
    const int model = McfConvert(r);
    ASSERT_GE(model, 0);
    const MV1_BASE_MODEL *base = BaseOf(model);
    ASSERT_EQ(1, base->MeshCount);
    const MV1_BASE_MESH &mesh = base->Meshes[0];
    std::vector<Tri> got;
    for (int f = 0; f < mesh.FaceCount; ++f) {
      Tri t;
      for (int k = 0; k < 3; ++k) {
        t[k] = MV1_MeshVertex(&mesh, mesh.Faces[f].VertexIndex[k])->PositionIndex;
      }
      got.push_back(t);
    }
    EXPECT_EQ(c.want, got);
    MV1DestroyModel(model);
  }
}

}  // namespace
