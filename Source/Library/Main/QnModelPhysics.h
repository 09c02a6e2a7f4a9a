// Model physics on the installed rigid-body library: worlds, bodies coupled to frame or bone
// matrices through a kinematic motion state, spring joints, the per-instance world of models whose
// base carries rigid bodies, and the physics bake with which the motion importers turn simulated
// bones into keys. Bodies and joints use the library's rigid transform; frame matrices are row-vector
// MAT4F (translation in row 3).
#pragma once

#include "QnModel.h"

#include <btBulletDynamicsCommon.h>

// The motion state of a body: one stored transform that the library reads (a body that follows its
// frame) or writes (a simulated body).
class D_btKinematicMotionState : public btMotionState {
 public:
  explicit D_btKinematicMotionState(const btTransform &start) : Transform(start) {}
  ~D_btKinematicMotionState() override = default;
  void getWorldTransform(btTransform &out) const override { out = Transform; }
  void setWorldTransform(const btTransform &in) override { Transform = in; }
  btTransform Transform;
};

struct MV1_PHYSICS_WORLD {
  btDefaultCollisionConfiguration *Configuration;
  btCollisionDispatcher *Dispatcher;
  btAxisSweep3 *Broadphase;
  btSequentialImpulseConstraintSolver *Solver;
  btDiscreteDynamicsWorld *World;
  btCollisionObject *Extra;
};

struct MV1_PHYSICS_BODY {
  uint32_t Disabled;
  btCollisionShape *Shape;
  btRigidBody *Body;
  btTransform Offset;         // the body relative to its frame
  btTransform InverseOffset;
  D_btKinematicMotionState *MotionState;
};

struct MV1_PHYSICS_JOINT {
  uint32_t Disabled;
  btGeneric6DofSpringConstraint *Constraint;
};

struct MV1_PHYSICS_BODY_DESC {
  int32_t CollisionGroup;  // 0 to 15
  uint32_t CollisionMask;  // low 16 bits: the groups it collides with
  int32_t ShapeType;       // 0 sphere, 1 box, 2 capsule
  VEC3F ShapeSize;
  VEC3F Position;          // relative to the frame
  VEC3F Rotation;
  float Mass, LinearDamping, AngularDamping, Restitution, Friction;
  int32_t Dynamic;         // 0: follows its frame
  const MAT4F *FrameMatrix;
};

struct MV1_PHYSICS_JOINT_DESC {
  btRigidBody *BodyA, *BodyB;
  VEC3F Position, Rotation, TranslationLimitMin, TranslationLimitMax, RotationLimitMin, RotationLimitMax,
      SpringTranslation, SpringRotation;
};

// ---- The bake of the motion importers ----

// What the bake needs of an importer's bone.
struct MV1_PHYSICS_BONE {
  MAT4F WorldMatrix;
  MAT4F SavedMatrix;  // the animated world matrix before the simulation moved the bone
  int32_t SavedValid;
  MAT4F *KeyMatrices;  // one per output key, for simulated bones (the importer allocates them)
  float PhysicsBlend;  // share of the animation kept, 0..1
  MV1_PHYSICS_BONE *Parent;
};

struct MV1_PHYSICS_BAKE_BODY {
  MV1_PHYSICS_BONE *Bone;
  uint8_t OnCentreBone;
  int32_t Kind;  // 0 follows the bone, else simulated
  const wchar_t *Name;
  MV1_PHYSICS_BODY_DESC Desc;  // Position relative to the bone, FrameMatrix set by the set-up
  MV1_PHYSICS_BODY Physics;
};

struct MV1_PHYSICS_BAKE_JOINT {
  int32_t BodyA, BodyB;
  VEC3F Position, Rotation, TranslationLimitMin, TranslationLimitMax, RotationLimitMin, RotationLimitMax,
      SpringTranslation, SpringRotation;  // SpringRotation in degrees, as the files give it
  MV1_PHYSICS_JOINT Physics;
};

struct MV1_PHYSICS_BAKE {
  float Gravity[3];
  int32_t FrameCount;
  int32_t Loop;
  int32_t LoopPassCount;
  uint32_t SubStepShift;
  int32_t BodyCount;
  MV1_PHYSICS_BAKE_BODY *Bodies;
  int32_t JointCount;
  MV1_PHYSICS_BAKE_JOINT *Joints;
  MV1_PHYSICS_WORLD World;
  int32_t Settled;  // the bodies were placed on their bones and the world settled (first step)
};

int MV1Physics_CreateWorld(MV1_PHYSICS_WORLD *world, const float gravity[3]);
int MV1Physics_DestroyWorld(MV1_PHYSICS_WORLD *world);
int MV1Physics_CreateBody(MV1_PHYSICS_WORLD *world, MV1_PHYSICS_BODY *body, const MV1_PHYSICS_BODY_DESC *desc);
int MV1Physics_CreateJoint(MV1_PHYSICS_WORLD *world, MV1_PHYSICS_JOINT *joint, const MV1_PHYSICS_JOINT_DESC *desc);
int MV1Physics_ResetBodyToFrame(MV1_PHYSICS_BODY *body, const MAT4F *frameMatrix);
btTransform MV1Physics_TransformOfMatrix(const MAT4F *m);
void MV1Physics_MatrixOfTransform(MAT4F *out, const btTransform &t);

int MV1PhysicsBake_Setup(MV1_PHYSICS_BAKE *bake, int excludeFlag);
int MV1PhysicsBake_IsBoneDriven(const MV1_PHYSICS_BAKE *bake, int body);
int MV1PhysicsBake_Step(MV1_PHYSICS_BAKE *bake, int frame, int pass, int keyEveryFrame, int skipKeys, int subSteps);
int MV1PhysicsBake_Terminate(MV1_PHYSICS_BAKE *bake);
