// 3D objects and transforms: the matrix rule and rotation order against long-double products of the
// elementary rotations, angle wrapping, axis-wise stepping, the model draw and frame pinning on a fake
// model with an animated frame.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "FakePlay.h"
#include "GameVector.h"
#include "GeometryReference.h"
#include "MoveTowards.h"
#include "Object3DBase.h"

namespace {

using namespace geomref;

// Each round draws a random transform and point, builds the expected image in long double from the
// reference rotations and compares it with the image through the matrix from UpdateMatrix. The
// fixed seed repeats the same draws on every run, and the angles pass half a turn on both sides,
// so the matrix has to be right for unwrapped angles too.
TEST(Transforms, MatrixIsScaleThenZXYRotationThenTranslation) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> angle(-4.0f, 4.0f), value(-50.0f, 50.0f), scale(0.2f, 3.0f);
  for (int i = 0; i < 500; ++i) {
    Transform t;
    t.position = {value(rng), value(rng), value(rng)};
    t.rotation = {angle(rng), angle(rng), angle(rng)};
    t.scale = {scale(rng), scale(rng), scale(rng)};
    t.UpdateMatrix();
    const M3 r = Rotation(t.rotation);
    const VEC3F p = {value(rng), value(rng), value(rng)};
    // The order matters: scaling acts along the object's own axes, so it comes before the turn,
    // and the position is added last so that it is neither scaled nor turned. Coordinates can
    // reach about 300, which is why the tolerance here is wider than for the bare rotation below.
    const V expected = Apply(V{R(p.x) * t.scale.x, R(p.y) * t.scale.y, R(p.z) * t.scale.z}, r) + FromF(t.position);
    const VEC3F actual = Transformed(p, t.matrix);
    EXPECT_NEAR(actual.x, expected.x, 1e-3);
    EXPECT_NEAR(actual.y, expected.y, 1e-3);
    EXPECT_NEAR(actual.z, expected.z, 1e-3);
    const MAT4F m = MakeRotationMatrix(t.rotation);
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) EXPECT_NEAR(m.m[row][col], r.m[row][col], 1e-5);
    // With row vectors the fourth row carries the translation, so a pure rotation has 0 there and
    // 1 in the corner.
    EXPECT_EQ(m.m[3][0], 0.0f);
    EXPECT_EQ(m.m[3][3], 1.0f);
  }
  // A quarter turn about Y with scale 2 takes (1, 0, 0) to (0, 0, -2), then the position is added.
  Transform t;
  t.position = {5, 6, 7};
  t.rotation = {0, 3.1415927f / 2, 0};
  t.scale = {2, 2, 2};
  t.UpdateMatrix();
  // Scaling gives (2, 0, 0), the turn (0, 0, -2), and adding (5, 6, 7) ends at (5, 6, 5).
  const VEC3F moved = Transformed(VEC3F{1, 0, 0}, t.matrix);
  EXPECT_NEAR(moved.x, 5.0f, 1e-5f);
  EXPECT_NEAR(moved.y, 6.0f, 1e-5f);
  EXPECT_NEAR(moved.z, 5.0f, 1e-5f);
}

// A component beyond half a turn is moved by one full turn and no more: 4 becomes about -2.28, but
// 10 becomes about 3.72, which is still outside the range. Callers therefore have to wrap before
// an angle drifts further than one turn.
TEST(Transforms, WrapRotationStepsOnce) {
  VEC3F r = {4.0f, -4.0f, 10.0f};
  WrapRotation(r);
  EXPECT_FLOAT_EQ(r.x, 4.0f - 6.2831855f);
  EXPECT_FLOAT_EQ(r.y, -4.0f + 6.2831855f);
  EXPECT_FLOAT_EQ(r.z, 10.0f - 6.2831855f);
  EXPECT_GT(r.z, 3.1415927f);
  // Values in range must come back bit for bit, including the upper bound itself.
  VEC3F inside = {1.0f, -3.0f, 3.1415927f};
  WrapRotation(inside);
  EXPECT_EQ(inside.x, 1.0f);
  EXPECT_EQ(inside.y, -3.0f);
  EXPECT_EQ(inside.z, 3.1415927f);
}

// The result is true in the very call that arrives. With steps of 1 the x axis goes 1, 2, 2.5, the
// last step being cut to the remaining 0.5, while z arrives in the first call and then waits.
TEST(Transforms, StepTowardsMovesEachAxisByItsStep) {
  VEC3F p = {0, 0, 0};
  const VEC3F target = {2.5f, 0, -1};
  EXPECT_FALSE(StepTowards(p, VEC3F{1, 1, 1}, target));
  EXPECT_EQ(p.x, 1.0f);
  EXPECT_EQ(p.y, 0.0f);
  EXPECT_EQ(p.z, -1.0f);
  EXPECT_FALSE(StepTowards(p, VEC3F{1, 1, 1}, target));
  EXPECT_TRUE(StepTowards(p, VEC3F{1, 1, 1}, target));
  EXPECT_EQ(p.x, 2.5f);
  EXPECT_EQ(p.z, -1.0f);
  // Negative step components move the same way; within 0.000001 nothing moves.
  VEC3F q = {0, 0, 0};
  EXPECT_FALSE(StepTowards(q, VEC3F{-1, -1, -1}, target));
  EXPECT_EQ(q.x, 1.0f);
  // About 0.0000005 from the target counts as arrived, and the value is left as it is, not snapped
  // to 2.5.
  VEC3F nearby = {2.5000005f, 0, -1};
  EXPECT_TRUE(StepTowards(nearby, VEC3F{5, 5, 5}, target));
  EXPECT_EQ(nearby.x, 2.5000005f);
}

class Objects3D : public fakeplay::Fixture {};

TEST_F(Objects3D, FreshObjectHasNoModel) {
  Object3DBase object;
  EXPECT_EQ(object.GetModelHandle(), -1);
  const VEC3F position = object.GetPosition(), scale = object.GetScale(), rotation = object.GetRotation();
  for (float v : {position.x, position.y, position.z, rotation.x, rotation.y, rotation.z}) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(scale.x, 1.0f);
  EXPECT_EQ(scale.y, 1.0f);
  EXPECT_EQ(scale.z, 1.0f);
  EXPECT_FLOAT_EQ(object.color.r, 0.35f);
  EXPECT_EQ(object.color.a, 0.0f);
  EXPECT_EQ(object.opacity, 1.0f);
  // The handle is still -1, so drawing must leave the fake library without a model.
  object.Draw();
  EXPECT_TRUE(W().models.empty());
  const auto pair = object.GetVectorPair();
  for (const VEC3F &v : {pair.first, pair.second}) {
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
  }
}

// The fake model records what Draw hands over, so the test reads tint, opacity, world matrix and
// render count back from it.
TEST_F(Objects3D, DrawTintsPlacesFadesAndRendersTheModel) {
  W().modelFiles["data/m.mv1"].frames = {{"root", -1, {0, 0, 0}}};
  Object3DBase object;
  object.modelHandle = fakeplay::LoadModel("data/m.mv1");
  object.transform.position = {10, 20, 30};
  // Above the full value on purpose: the model must receive 1, not 1.5.
  object.opacity = 1.5f;
  object.color = {0.1f, 0.2f, 0.3f, 0.4f};
  object.Draw();
  const fakeplay::Model &model = W().models[object.modelHandle];
  EXPECT_EQ(model.renders, 1);
  EXPECT_EQ(model.opacity, 1.0f);
  EXPECT_FLOAT_EQ(model.tint.g, 0.2f);
  EXPECT_EQ(model.world.m[3][0], 10.0f);
  EXPECT_EQ(model.world.m[3][2], 30.0f);
  fakeplay::DestroyModel(object.modelHandle);
}

// A frame turned by the animation keeps that turn when it is pinned to a new place; the opposite pin
// keeps the place and takes the given turn.
TEST_F(Objects3D, FramePinsKeepOneHalfOfTheLocalMatrix) {
  fakeplay::ModelFile &file = W().modelFiles["data/m.mv1"];
  file.frames = {{"root", -1, {0, 0, 0}}, {"bone", 0, {5, 6, 7}}};
  file.animatedFrame = "bone";
  // The animation gets the same frames as the model, so that it has a "bone" to turn.
  W().modelFiles["data/anim.mv1"].frames = file.frames;
  Object3DBase object;
  object.modelHandle = fakeplay::LoadModel("data/m.mv1");
  const int anim = fakeplay::LoadModel("data/anim.mv1");
  const int slot = fakeplay::BindAnim(object.modelHandle, 0, anim, 1);
  fakeplay::SetAnimTime(object.modelHandle, slot, 50.0f);  // 0.5 radian about Y
  object.MoveFrameTo("bone", VEC3F{1, 2, 3});
  // Index 1 is "bone", the second frame in the list. Its rows 0 to 2 must still hold the animated
  // turn, while row 3 changes from the offset (5, 6, 7) to the pinned (1, 2, 3).
  MAT4F local = fakeplay::LocalMatrix(object.modelHandle, 1);
  const MAT4F turn = Mat4F_RotationY(0.5f);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(local.m[r][c], turn.m[r][c], 1e-6f);
  EXPECT_EQ(local.m[3][0], 1.0f);
  EXPECT_EQ(local.m[3][1], 2.0f);
  EXPECT_EQ(local.m[3][2], 3.0f);
  // The translation of (9, 9, 9) is there to be ignored: only the turn is taken, and the frame
  // stays at (1, 2, 3) from the pin before.
  object.SetFrameRotation("bone", Mat4F_Product(Mat4F_RotationX(0.25f), Mat4F_Translation(VEC3F{9, 9, 9})));
  local = fakeplay::LocalMatrix(object.modelHandle, 1);
  const MAT4F tilt = Mat4F_RotationX(0.25f);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(local.m[r][c], tilt.m[r][c], 1e-6f);
  EXPECT_EQ(local.m[3][0], 1.0f);
  EXPECT_EQ(local.m[3][2], 3.0f);
  // A frame the model does not have changes nothing.
  object.MoveFrameTo("none", VEC3F{4, 4, 4});
  // Both pins of "bone" share one entry, and the unknown name adds none.
  EXPECT_EQ(W().models[object.modelHandle].user.size(), 1u);
  fakeplay::DestroyModel(object.modelHandle);
  fakeplay::DestroyModel(anim);
}

}  // namespace
