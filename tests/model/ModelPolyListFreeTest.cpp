// Freeing a polygon list by hand: the collision grid of the same element lists that list's polygons by
// address, so freeing the list the grid was built on takes the grid with it (the next line test builds
// both anew, at the pose of that test); freeing any other list leaves the grid, and its pose, alone.

#include <windows.h>

#include "ModelTestSupport.h"

namespace {

using namespace UqMv1;

MAT4F PolyFreeMovedTo(float z) {
  MAT4F m = {};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
  m.m[3][2] = z;
  return m;
}

class ModelPolyListFreeTest : public ModelTest {};

TEST_F(ModelPolyListFreeTest, FreeingTheGridsListTakesTheGridAndOtherListsLeaveIt) {
  // (frame, mesh) selects the model, frame 0 or mesh 0; (world, positions) the list that is freed.
  struct Case {
    const char *name;
    int frame, mesh, world, positions;
    bool gridGoes;
  } cases[] = {
      {"model, world positions", -1, -1, 1, 1, true},
      {"model, world full", -1, -1, 1, 0, false},
      {"model, base positions", -1, -1, 0, 1, false},
      {"frame, world positions", 0, -1, 1, 1, true},
      {"frame, base full", 0, -1, 0, 0, false},
      {"mesh, world", -1, 0, 1, 0, true},
      {"mesh, world (positions flag ignored)", -1, 0, 1, 1, true},
      {"mesh, base", -1, 0, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int model = MakeModel(WriteMv1(ChainWithOneQuad()));
    ASSERT_GE(model, 0);
    MV1_INST_MODEL *record = MV1_GetModel(model);
    MV1_COLLISION_GRID **grid = c.mesh >= 0 ? &record->Meshes[c.mesh].CollInfo
                                : c.frame >= 0 ? &record->Frames[c.frame].CollInfo
                                               : &record->CollInfo;
    const VEC3F near0[2] = {{0.25f, 0.25f, -1}, {0.25f, 0.25f, 1}};
    const VEC3F near100[2] = {{0.25f, 0.25f, 99}, {0.25f, 0.25f, 101}};
    // The other list exists too, so that freeing it has something to free.
    MV1GetPolyList(model, c.frame, c.world, c.positions, c.mesh);
    const MV1_HIT_RESULT first = MV1HitTestLine(model, c.frame, near0[0], near0[1], c.mesh);
    ASSERT_EQ(1, first.HitFlag);
    EXPECT_NEAR(0, first.HitPosition.z, 1e-5);
    const MV1_COLLISION_GRID *before = *grid;
    ASSERT_NE(nullptr, before);
    const MAT4F moved = PolyFreeMovedTo(100);
    ASSERT_EQ(0, MV1SetModelWorldMatrix(model, &moved));
    ASSERT_EQ(0, MV1FreePolyList(model, c.frame, c.world, c.positions, c.mesh));
    if (c.gridGoes) {
      // A grid left over the freed list would send the next test into freed memory: stop here.
      ASSERT_EQ(nullptr, *grid);
      // Built anew at this test's pose.
      EXPECT_EQ(0, MV1HitTestLine(model, c.frame, near0[0], near0[1], c.mesh).HitFlag);
      const MV1_HIT_RESULT again = MV1HitTestLine(model, c.frame, near100[0], near100[1], c.mesh);
      EXPECT_EQ(1, again.HitFlag);
      EXPECT_NEAR(100, again.HitPosition.z, 1e-4);
    } else {
      EXPECT_EQ(before, *grid);
      // The grid keeps the pose at which it was built.
      const MV1_HIT_RESULT again = MV1HitTestLine(model, c.frame, near0[0], near0[1], c.mesh);
      EXPECT_EQ(1, again.HitFlag);
      EXPECT_NEAR(0, again.HitPosition.z, 1e-5);
      EXPECT_EQ(0, MV1HitTestLine(model, c.frame, near100[0], near100[1], c.mesh).HitFlag);
    }
    EXPECT_EQ(0, MV1DestroyModel(model));
  }
}

}  // namespace
