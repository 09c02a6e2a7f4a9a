// The .mv1 header's stored totals come back in the base as the file holds them: the shape block's five
// values (the vertex totals of the meshes that shapes move, and of their lists by vertex type) and the
// header's two at offsets 164 and 168, read from the written image, not worked out again here.

#include <windows.h>

#include "ModelTestSupport.h"

namespace {

using namespace UqMv1;

int32_t ShapeTotalsImageI32(const std::vector<uint8_t> &image, uint32_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(image.at(at + i)) << (8 * i);
  return int32_t(v);
}

// A rigid cube and a skinned quad on two bones, both moved by one shape.
Model ShapeTotalsModel() {
  Builder b;
  const int root = b.AddFrame("Root");
  const int bone = b.AddFrame("Bone", root, {{0, 1, 0}, {}, {1, 1, 1}, 0});
  const int material = b.AddMaterial("M", {1, 1, 1, 1});
  AddCube(b, root, material);
  b.AddMesh(root, material,
            {Vtx(0, 0, 0, {{root, 1.0f}}), Vtx(1, 0, 0, {{bone, 1.0f}}), Vtx(0, 1, 0, {{root, 0.5f}, {bone, 0.5f}}),
             Vtx(1, 1, 0, {{bone, 1.0f}})},
            {0, 1, 2, 2, 1, 3});
  Model &m = b.Finish();
  Shape shape;
  shape.name = "Bulge";
  for (int mesh = 0; mesh < 2; ++mesh) {
    ShapeMesh target;
    target.mesh = mesh;
    target.vertices.push_back({0, {0, 0, 0.5f}, {0, 0, 0}});
    target.vertices.push_back({2, {0, 0, 0.25f}, {0, 0, 0}});
    shape.meshes.push_back(target);
  }
  m.frames[root].shapes.push_back(shape);
  return m;
}

class ModelMV1ShapeTotalsTest : public ModelTest {};

TEST_F(ModelMV1ShapeTotalsTest, TheHeadersTotalsAreStoredAsTheFileHoldsThem) {
  const Model model = ShapeTotalsModel();
  WriteInfo info;
  const Bytes file = WriteMv1(model, &info);
  const uint32_t block = info.layout.shapeBlock;
  ASSERT_NE(0u, block);
  const int32_t stored[5] = {ShapeTotalsImageI32(info.image, block + 40), ShapeTotalsImageI32(info.image, block + 48),
                             ShapeTotalsImageI32(info.image, block + 52), ShapeTotalsImageI32(info.image, block + 56),
                             ShapeTotalsImageI32(info.image, block + 60)};
  // The model has what makes the values worth reading: mesh vertices, rigid and skinned list vertices.
  EXPECT_GT(stored[0], 0);
  EXPECT_GT(stored[1], 0);
  EXPECT_GT(stored[2] + stored[3] + stored[4], 0);
  MV1_LOAD_SETTINGS settings;
  MV1CaptureLoadSettings(&settings);
  const int base = ReadBase(file, &settings);
  ASSERT_GE(base, 0);
  const MV1_BASE_MODEL *record = MV1_GetBase(base);
  ASSERT_NE(nullptr, record);
  const int32_t read[5] = {record->ShapeValueA, record->ShapeValueB, record->ShapeValueC, record->ShapeValueD,
                           record->ShapeValueE};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(stored[i], read[i]) << "shape value " << char('A' + i);
  EXPECT_EQ(ShapeTotalsImageI32(info.image, 164), record->HeaderValue164);
  EXPECT_EQ(ShapeTotalsImageI32(info.image, 168), record->HeaderValue168);
  EXPECT_EQ(1, record->ShapeCount);
  EXPECT_EQ(0, Handle_Delete(base));
}

}  // namespace
