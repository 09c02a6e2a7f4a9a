// The placement editor's collision bounds from a real model: a fixture .mv1 of two meshes written by
// the model writer in tools/, loaded by the model module on the recording graphics back end. The
// bounds hold the origin and every mesh; the capsule radius is the largest of the scaled x and z
// reaches, bottom ones included with their sign; the edit box follows in radians.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FakePlay.h"
#include "FileBytes.h"
#include "ModelFolderTest.h"
#include "ObjectSetManager.h"
#include "QnModel.h"
#include "UqMv1.h"
#include "UqMv1Builder.h"
#include "WorldObjects.h"

namespace {

namespace fs = std::filesystem;

// A mesh of one triangle spanning the box lo..hi (two corners and a third between them).
void AddSpanMesh(UqMv1::Builder &b, int frame, int material, VEC3F lo, VEC3F hi) {
  std::vector<UqMv1::BuildVertex> vertices(3);
  vertices[0].position = {lo.x, lo.y, lo.z};
  vertices[1].position = {hi.x, hi.y, hi.z};
  vertices[2].position = {lo.x, hi.y, lo.z};
  for (UqMv1::BuildVertex &v : vertices) v.normal = {0, 1, 0};
  b.AddMesh(frame, material, vertices, {0, 1, 2});
}

std::vector<uint8_t> TwoMeshModel() {
  UqMv1::Builder b;
  const int frame = b.AddFrame("Body");
  const int material = b.AddMaterial("Wood", {0.5f, 0.4f, 0.3f, 1.0f});
  AddSpanMesh(b, frame, material, {-20, 0, -10}, {40, 100, 30});
  AddSpanMesh(b, frame, material, {-60, -5, -40}, {10, 50, 5});
  return UqMv1::Write(b.Finish());
}

// Wholly on the positive side of every axis: the bounds still start from the origin.
std::vector<uint8_t> OffsetModel() {
  UqMv1::Builder b;
  const int frame = b.AddFrame("Body");
  const int material = b.AddMaterial("Wood", {0.5f, 0.4f, 0.3f, 1.0f});
  AddSpanMesh(b, frame, material, {10, 20, 5}, {40, 100, 30});
  return UqMv1::Write(b.Finish());
}

class PlacementBoundsTest : public ModelFolderTest {
 protected:
  void SetUp() override {
    StartIn("placement_bounds");
    if (HasFatalFailure()) return;
    fs::create_directories("data/csv");
    fs::create_directories("data/model");
    filebytes::WriteBytes("data/model/two.mv1", TwoMeshModel());
    filebytes::WriteBytes("data/model/offset.mv1", OffsetModel());
    filebytes::WriteBytes("data/csv/ModelPlace.csv",
                          "path,c1,c2,c3,c4,c5,name\n"
                          "data/model/two.mv1,0,0,0,0,0,two\n"
                          "data/model/offset.mv1,0,0,0,0,0,offset\n");
    filebytes::WriteBytes("data/csv/ObjectStage0.csv", "kind,x,y,z\n");
  }
};

TEST_F(PlacementBoundsTest, ResetTakesTheModelsMeshBounds) {
  ObjectSetManager editor;
  ASSERT_EQ(editor.modelNames.size(), 2u);
  const struct {
    int kind;
    VEC3F scale, top, bottom;
    float radius;
    VEC3F half;  // of the edit box: half of scale * (top - bottom)
  } cases[] = {
      // Radius: max(2 * 40, 0.5 * 30, 2 * -60, 0.5 * -40) = 80.
      {0, {2, 1, 0.5f}, {40, 100, 30}, {-60, -5, -40}, 80, {100, 52.5f, 17.5f}},
      // max(0.5 * 40, 4 * 30, 0.5 * -60, 4 * -40) = 120.
      {0, {0.5f, 1, 4}, {40, 100, 30}, {-60, -5, -40}, 120, {25, 52.5f, 140}},
      // The bottom stays at the origin: max(3 * 40, 1 * 30, 3 * 0, 1 * 0) = 120.
      {1, {3, 2, 1}, {40, 100, 30}, {0, 0, 0}, 120, {60, 100, 15}},
  };
  for (const auto &c : cases) {
    editor.edit.modelKind = c.kind;
    editor.edit.scale = c.scale;
    editor.edit.position = {100, 0, -50};
    editor.edit.rotation = {0, 90, 0};
    editor.edit.topPosition = {7, 7, 7};
    editor.edit.bottomPosition = {7, 7, 7};
    editor.edit.hitRadius = 7;
    editor.ResetCollisionBounds();
    const StageObjectData &e = editor.edit;
    EXPECT_FLOAT_EQ(e.topPosition.x, c.top.x) << c.kind;
    EXPECT_FLOAT_EQ(e.topPosition.y, c.top.y) << c.kind;
    EXPECT_FLOAT_EQ(e.topPosition.z, c.top.z) << c.kind;
    EXPECT_FLOAT_EQ(e.bottomPosition.x, c.bottom.x) << c.kind;
    EXPECT_FLOAT_EQ(e.bottomPosition.y, c.bottom.y) << c.kind;
    EXPECT_FLOAT_EQ(e.bottomPosition.z, c.bottom.z) << c.kind;
    EXPECT_FLOAT_EQ(e.hitRadius, c.radius) << c.kind;
    EXPECT_NEAR(editor.editBox->halfSize.x, c.half.x, 1e-3f) << c.kind;
    EXPECT_NEAR(editor.editBox->halfSize.y, c.half.y, 1e-3f) << c.kind;
    EXPECT_NEAR(editor.editBox->halfSize.z, c.half.z, 1e-3f) << c.kind;
    EXPECT_NEAR(editor.editBox->rotation.y, 1.5707964f, 1e-6f) << "the edit rotation in radians";
    EXPECT_EQ(editor.editBox->position.x, 100.0f);
  }
}

// The ground's bounds hold the origin and both meshes: x -350.5 to 649.7, z -180 to 500, top 60.
// Outside the select mode the grid runs from the smallest x and z cut towards zero in steps of 100
// up to the largest: x -350 ... 550 (10 lines), z -180 ... 420 (7 lines), all white.
TEST_F(PlacementBoundsTest, TheGridCoversTheGroundsBounds) {
  UqMv1::Builder b;
  const int frame = b.AddFrame("Ground");
  const int material = b.AddMaterial("Soil", {0.5f, 0.4f, 0.3f, 1.0f});
  AddSpanMesh(b, frame, material, {-350.5f, -20, -180}, {120, 35, 260});
  AddSpanMesh(b, frame, material, {100, 10, 300}, {649.7f, 60, 500});
  fs::create_directories("data/model/stage/Ground");
  filebytes::WriteBytes("data/model/stage/Ground/Stage0.mv1", UqMv1::Write(b.Finish()));
  Ground ground;
  ASSERT_GE(ground.modelHandle, 0);
  ObjectSetManager editor;
  editor.ground = &ground;
  VEC3F largest, smallest;
  editor.GetGroundBounds(&largest, &smallest);
  EXPECT_FLOAT_EQ(largest.x, 649.7f);
  EXPECT_FLOAT_EQ(largest.y, 60.0f);
  EXPECT_FLOAT_EQ(largest.z, 500.0f);
  EXPECT_FLOAT_EQ(smallest.x, -350.5f);
  EXPECT_FLOAT_EQ(smallest.y, -20.0f);
  EXPECT_FLOAT_EQ(smallest.z, -180.0f);

  fakeplay::World drawn;
  fakeplay::g_world = &drawn;
  SetGameDrawFunctions(&fakeplay::DRAW_TABLE);
  editor.mode = OBJECT_MODE_SELECT;
  editor.Draw();
  EXPECT_EQ(drawn.lines, 0);
  editor.mode = OBJECT_MODE_SEARCH;
  editor.Draw();
  EXPECT_EQ(drawn.lines, 17);
  for (uint32_t colour : drawn.lineColours) EXPECT_EQ(colour, MakeColorCode(255, 255, 255));
  EXPECT_EQ(drawn.rects, 1) << "the veil over the screen";
  SetGameDrawFunctions(nullptr);
  fakeplay::g_world = nullptr;
}

}  // namespace
