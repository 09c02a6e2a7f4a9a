// Model physics: a chain of bodies (one following its frame, two simulated, two spring joints) stepped
// through the model, against the same scene built and stepped on the physics library directly here;
// the bake's keys for a simulated bone against the same direct scene; and the set-up and release that
// come with instances.

#include <windows.h>

#include "ModelTestSupport.h"
#include "PhysicsReference.h"
#include "QnModelPhysics.h"

namespace {

using namespace UqMv1;

// Anchor at (0, 10, 0); Link1 two units along X from it, Link2 two further: the arm falls and swings.
Model Chain(float gravity) {
  Builder b;
  const int anchor = b.AddFrame("Anchor", -1, {{0, 10, 0}, {}, {1, 1, 1}, 0});
  const int link1 = b.AddFrame("Link1", anchor, {{2, 0, 0}, {}, {1, 1, 1}, 0});
  const int link2 = b.AddFrame("Link2", link1, {{2, 0, 0}, {}, {1, 1, 1}, 0});
  b.AddFrame("Tip", link2, {{0.5f, 0, 0}, {}, {1, 1, 1}, 0});
  Model &m = b.Finish();
  m.hasPhysics = true;
  m.physicsGravity = gravity;
  auto body = [](const char *name, int frame, int shape, Vec3 size, float mass, int kind) {
    RigidBody r;
    r.name = name;
    r.frame = frame;
    r.group = 0;
    r.noCollisionMask = 0;  // collides with nothing: joints alone hold the chain
    r.shapeType = shape;
    r.size = size;
    r.mass = mass;
    r.linearDamping = 0.1f;
    r.angularDamping = 0.2f;
    r.restitution = 0.0f;
    r.friction = 0.5f;
    r.physicsType = kind;
    return r;
  };
  m.rigidBodies = {body("Anchor", anchor, 0, {0.3f, 0, 0}, 0, 0), body("Link1", link1, 1, {0.8f, 0.2f, 0.2f}, 1.0f, 1),
                   body("Link2", link2, 2, {0.2f, 1.0f, 0}, 0.5f, 1)};
  auto joint = [](const char *name, int a, int c, Vec3 at, float spring) {
    Joint j;
    j.name = name;
    j.bodyA = a;
    j.bodyB = c;
    j.position = at;
    j.rotateLimitMin = {-1.2f, -1.2f, -1.2f};
    j.rotateLimitMax = {1.2f, 1.2f, 1.2f};
    j.springRotate = {spring, spring, spring};
    return j;
  };
  m.joints = {joint("J1", 0, 1, {1, 10, 0}, 0.0f), joint("J2", 1, 2, {3, 10, 0}, 5.0f)};
  return m;
}

// The same scene on the library directly, built from the values above as the model's set-up must.
struct Direct : physicsref::World {
  btCollisionShape *shapes[3];
  btRigidBody *bodies[3];
  D_btKinematicMotionState *states[3];
  btGeneric6DofSpringConstraint *joints[2];
  explicit Direct(float gravity) {
    world.setGravity(btVector3(0, gravity, 0));
    shapes[0] = new btSphereShape(0.3f);
    shapes[1] = new btBoxShape(btVector3(0.8f, 0.2f, 0.2f));
    shapes[2] = new btCapsuleShape(0.2f, 1.0f);
    const float masses[3] = {0, 1.0f, 0.5f};
    const btVector3 at[3] = {btVector3(0, 10, 0), btVector3(2, 10, 0), btVector3(4, 10, 0)};
    for (int i = 0; i < 3; ++i) {
      states[i] = new D_btKinematicMotionState(btTransform(btMatrix3x3::getIdentity(), at[i]));
      bodies[i] = physicsref::Body(masses[i], shapes[i], states[i], 0.1f, 0.2f);
      world.addRigidBody(bodies[i], 1, 0);
    }
    const btVector3 jointAt[2] = {btVector3(1, 10, 0), btVector3(3, 10, 0)};
    const float springs[2] = {0.0f, 5.0f};
    for (int k = 0; k < 2; ++k) {
      joints[k] = physicsref::Joint(*bodies[k], *bodies[k + 1], jointAt[k], springs[k]);
      world.addConstraint(joints[k]);
    }
  }
  ~Direct() {
    for (auto *j : joints) {
      world.removeConstraint(j);
      delete j;
    }
    for (int i = 0; i < 3; ++i) {
      world.removeRigidBody(bodies[i]);
      delete bodies[i];
      delete states[i];
      delete shapes[i];
    }
  }
  void Step(float seconds) { world.stepSimulation(seconds, int(seconds / 0.016666668f) + 2, 0.016666668f); }
};

class ModelPhysicsTest : public ModelTest {};

TEST_F(ModelPhysicsTest, AChainSteppedThroughTheModelMovesLikeTheLibraryAlone) {
  const float gravity = -98.0f;
  MV1_LOAD_SETTINGS settings;
  MV1CaptureLoadSettings(&settings);
  settings.PhysicsMode = 2;
  const int model = MakeModel(WriteMv1(Chain(gravity)), &settings);
  ASSERT_GE(model, 0);
  ASSERT_NE(nullptr, MV1_GetModel(model)->PhysicsWorld);
  Direct direct(gravity);
  for (int step = 1; step <= 90; ++step) {
    ASSERT_EQ(0, MV1StepModelPhysics(model, 1.0f / 60.0f));
    direct.Step(1.0f / 60.0f);
    if (step % 15 != 0) continue;
    for (int i = 1; i < 3; ++i) {
      const btVector3 want = direct.states[i]->Transform.getOrigin();
      const VEC3F got = MV1GetFrameWorldPosition(model, i);
      EXPECT_NEAR(want.x(), got.x, 1e-4) << "step " << step << " body " << i;
      EXPECT_NEAR(want.y(), got.y, 1e-4) << "step " << step << " body " << i;
      EXPECT_NEAR(want.z(), got.z, 1e-4) << "step " << step << " body " << i;
    }
    // The tip follows its simulated parent.
    MAT4F link2;
    MV1Physics_MatrixOfTransform(&link2, direct.states[2]->Transform);
    const VEC3F tip = MV1GetFrameWorldPosition(model, 3);
    EXPECT_NEAR(0.5f * link2.m[0][0] + link2.m[3][0], tip.x, 1e-4);
    EXPECT_NEAR(0.5f * link2.m[0][1] + link2.m[3][1], tip.y, 1e-4);
  }
  // The arm has fallen: the end is well below where it started.
  EXPECT_LT(MV1GetFrameWorldPosition(model, 2).y, 9.0f);
  // The anchor follows its frame.
  const VEC3F anchor = MV1GetFrameWorldPosition(model, 0);
  EXPECT_FLOAT_EQ(10.0f, anchor.y);
  const int clone = MV1CloneModel(model);
  ASSERT_GE(clone, 0);
  EXPECT_NE(MV1_GetModel(clone)->PhysicsWorld, MV1_GetModel(model)->PhysicsWorld);
  MV1DestroyModel(clone);
  MV1DestroyModel(model);
  EXPECT_EQ(-1, MV1StepModelPhysics(model, 1.0f / 60.0f));
}

TEST_F(ModelPhysicsTest, WithoutPhysicsKeptThereIsNoWorld) {
  MV1_LOAD_SETTINGS settings;
  MV1CaptureLoadSettings(&settings);
  settings.PhysicsMode = 1;
  const int model = MakeModel(WriteMv1(Chain(-98.0f)), &settings);
  ASSERT_GE(model, 0);
  EXPECT_EQ(nullptr, MV1_GetModel(model)->PhysicsWorld);
  EXPECT_EQ(0, MV1StepModelPhysics(model, 1.0f / 60.0f));
  MV1DestroyModel(model);
}

// The bake: bone 1 simulated under a fixed bone 0. Its keys (every other frame, parent-relative) are
// the direct scene's body transforms, taken back by the body offset and made relative to the parent.
TEST_F(ModelPhysicsTest, TheBakeWritesTheSimulatedBonesKeys) {
  MV1_PHYSICS_BONE bones[2] = {};
  for (auto &b : bones) Mat4F_SetIdentity(&b.WorldMatrix);
  bones[0].WorldMatrix.m[3][1] = 10;
  bones[1].WorldMatrix.m[3][0] = 2, bones[1].WorldMatrix.m[3][1] = 10;
  bones[1].Parent = &bones[0];
  MAT4F keys[11];
  bones[1].KeyMatrices = keys;
  MV1_PHYSICS_BAKE_BODY entries[2] = {};
  auto desc = [](int shape, VEC3F size, float mass) {
    MV1_PHYSICS_BODY_DESC d = {};
    d.ShapeType = shape;
    d.ShapeSize = size;
    d.Mass = mass;
    d.LinearDamping = 0.1f;
    d.AngularDamping = 0.2f;
    d.Friction = 0.5f;
    return d;
  };
  entries[0].Bone = &bones[0];
  entries[0].Kind = 0;
  entries[0].Desc = desc(0, {0.3f, 0, 0}, 0);
  entries[1].Bone = &bones[1];
  entries[1].Kind = 1;
  entries[1].Desc = desc(1, {0.8f, 0.2f, 0.2f}, 1.0f);
  MV1_PHYSICS_BAKE_JOINT joint = {};
  joint.BodyA = 0, joint.BodyB = 1;
  joint.Position = {1, 10, 0};
  joint.RotationLimitMin = {-1.2f, -1.2f, -1.2f};
  joint.RotationLimitMax = {1.2f, 1.2f, 1.2f};
  MV1_PHYSICS_BAKE bake = {};
  bake.Gravity[1] = -98.0f;
  bake.BodyCount = 2;
  bake.Bodies = entries;
  bake.JointCount = 1;
  bake.Joints = &joint;
  ASSERT_EQ(0, MV1PhysicsBake_Setup(&bake, 0));
  EXPECT_EQ(1, MV1PhysicsBake_IsBoneDriven(&bake, 0));
  EXPECT_EQ(0, MV1PhysicsBake_IsBoneDriven(&bake, 1));
  bake.FrameCount = 21;
  // The direct scene: the first call settles for 180 steps, then one step per frame.
  Direct direct(-98.0f);
  direct.world.removeConstraint(direct.joints[1]);
  direct.world.removeRigidBody(direct.bodies[2]);
  std::vector<btVector3> want;
  for (int frame = 0; frame < 21; ++frame) {
    bones[0].WorldMatrix.m[3][1] = 10;  // the animation holds bone 0 still
    ASSERT_EQ(0, MV1PhysicsBake_Step(&bake, frame, 0, 0, 0, 1));
    const int steps = frame == 0 ? 180 : 1;
    for (int s = 0; s < steps; ++s) direct.world.stepSimulation(0.016666668f, 1, 0.016666668f);
    if (frame % 2 == 0) want.push_back(direct.bodies[1]->getWorldTransform().getOrigin());
  }
  for (int k = 0; k < 11; ++k) {
    // Relative to bone 0 at (0, 10, 0).
    EXPECT_NEAR(want[size_t(k)].x(), keys[k].m[3][0], 1e-4) << k;
    EXPECT_NEAR(want[size_t(k)].y() - 10.0, keys[k].m[3][1], 1e-4) << k;
  }
  EXPECT_LT(keys[10].m[3][1], -0.5f);  // it fell
  direct.world.addRigidBody(direct.bodies[2], 1, 0);
  direct.world.addConstraint(direct.joints[1]);
  ASSERT_EQ(0, MV1PhysicsBake_Terminate(&bake));
  EXPECT_EQ(-1, MV1Physics_DestroyWorld(&bake.World));
}

// A lone body in free fall from rest, undamped: after n steps of dt its velocity is n g dt and it has
// fallen g dt^2 n (n + 1) / 2. The first call settles for 180 steps, each later frame adds one, and
// after every call the simulated bone stands where the body is now, whatever the body's offset from
// its bone (the bone keeps its own orientation).
TEST_F(ModelPhysicsTest, AFallingBoneStandsWhereItsBodyIsAfterEachStep) {
  const struct {
    const char *name;
    VEC3F position, rotation;
  } physicsFallCases[] = {
      {"on the bone", {0, 0, 0}, {0, 0, 0}},
      {"offset and turned", {0.3f, 0.5f, 0}, {0, 0, 0.4f}},
  };
  const float dt = 0.016666668f, g = -98.0f;
  for (const auto &c : physicsFallCases) {
    SCOPED_TRACE(c.name);
    MV1_PHYSICS_BONE bone = {};
    Mat4F_SetIdentity(&bone.WorldMatrix);
    bone.WorldMatrix.m[3][1] = 10;
    MAT4F keys[5];
    bone.KeyMatrices = keys;
    MV1_PHYSICS_BAKE_BODY entry = {};
    entry.Bone = &bone;
    entry.Kind = 1;
    entry.Desc.ShapeType = 0;
    entry.Desc.ShapeSize = {0.3f, 0, 0};
    entry.Desc.Mass = 1.0f;
    entry.Desc.Position = c.position;
    entry.Desc.Rotation = c.rotation;
    MV1_PHYSICS_BAKE bake = {};
    bake.Gravity[1] = g;
    bake.BodyCount = 1;
    bake.Bodies = &entry;
    ASSERT_EQ(0, MV1PhysicsBake_Setup(&bake, 0));
    bake.FrameCount = 5;
    for (int frame = 0; frame < 5; ++frame) {
      ASSERT_EQ(0, MV1PhysicsBake_Step(&bake, frame, 0, 1, 0, 1));
      const double n = 180 + frame;
      const double want = 10.0 + double(g) * dt * dt * n * (n + 1) / 2;
      EXPECT_NEAR(want, bone.WorldMatrix.m[3][1], 0.05) << "frame " << frame;
      EXPECT_NEAR(0.0, bone.WorldMatrix.m[3][0], 1e-3) << "frame " << frame;
      EXPECT_NEAR(1.0, bone.WorldMatrix.m[1][1], 1e-4) << "frame " << frame;
      EXPECT_NEAR(want, keys[frame].m[3][1], 0.05) << "frame " << frame;  // no parent: the key is the bone
    }
    ASSERT_EQ(0, MV1PhysicsBake_Terminate(&bake));
  }
}

// Two sub-steps a frame (the importers call frame 0 of pass 0 once per sub-step): only the very first
// call places the body on its bone and settles for 180 x 2 steps of half a frame; every later call,
// the second sub-step of frame 0 included, is one step. Keys come from the first sub-step of a frame.
TEST_F(ModelPhysicsTest, WithSubStepsOnlyTheFirstCallSettles) {
  const float h = 0.016666668f / 2, g = -98.0f;
  MV1_PHYSICS_BONE bone = {};
  Mat4F_SetIdentity(&bone.WorldMatrix);
  bone.WorldMatrix.m[3][1] = 10;
  MAT4F keys[3] = {};
  bone.KeyMatrices = keys;
  MV1_PHYSICS_BAKE_BODY entry = {};
  entry.Bone = &bone;
  entry.Kind = 1;
  entry.Desc.ShapeType = 0;
  entry.Desc.ShapeSize = {0.3f, 0, 0};
  entry.Desc.Mass = 1.0f;
  MV1_PHYSICS_BAKE bake = {};
  bake.Gravity[1] = g;
  bake.SubStepShift = 1;
  bake.BodyCount = 1;
  bake.Bodies = &entry;
  ASSERT_EQ(0, MV1PhysicsBake_Setup(&bake, 0));
  bake.FrameCount = 3;
  auto fallen = [&](double n) { return 10.0 + double(g) * h * h * n * (n + 1) / 2; };
  for (int frame = 0; frame < 3; ++frame) {
    for (int sub = 0; sub < 2; ++sub) {
      ASSERT_EQ(0, MV1PhysicsBake_Step(&bake, frame, 0, 1, sub, 2));
      EXPECT_NEAR(fallen(360 + 2 * frame + sub), bone.WorldMatrix.m[3][1], 0.05) << "frame " << frame << ", sub-step " << sub;
    }
    EXPECT_NEAR(fallen(360 + 2 * frame), keys[frame].m[3][1], 0.05) << "key " << frame;
  }
  ASSERT_EQ(0, MV1PhysicsBake_Terminate(&bake));
}

}  // namespace
