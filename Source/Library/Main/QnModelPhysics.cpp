// Model physics: rigid-body worlds of the installed physics library, bodies that follow their frames
// or are simulated, spring joints between them, each instance's own world (made with the instance
// when its base has rigid bodies), the step that moves simulated frames, and the bake that turns
// simulated bones of an importer into keys.
// Calls: the physics library, QnModelMatrix (frame matrices, change bits), QnModel (name filter).
// State: each world belongs to its instance or bake; nothing is shared.

#include "QnModelPhysics.h"

#include "QnHandle.h"
#include "QnMemory.h"

#include <cmath>
#include <cstring>
#include <new>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr float MV1PH_WORLD_EXTENT = 50000.0f;
// The room given to btAxisSweep3, which bounds how many bodies one world can hold.
static constexpr unsigned short MV1PH_MAX_HANDLES = 2048;
static constexpr float MV1PH_FRAME_SECONDS = 0.016666668f;
// Three seconds at a sixtieth per frame.
static constexpr int MV1PH_SETTLE_FRAMES = 180;
static constexpr float MV1PH_DEGREE = 3.1415927f / 180.0f;

// ---- Records -------------------------------------------------------------------------------------

// An instance's physics: its world with one body per rigid body and one joint per joint of the base.
struct MV1PH_INSTANCE {
  MV1_PHYSICS_WORLD World;
  // Entry i belongs to rigid body i of both the base and the instance; joints are matched by
  // number in the same way. The code below relies on this when it goes from one array to another.
  MV1_PHYSICS_BODY *Bodies;
  MV1_PHYSICS_JOINT *Joints;
  int32_t BodyCount, JointCount;
};

// ---- Internal functions --------------------------------------------------------------------------

static btTransform MV1PH_Transform(const VEC3F &rotation, const VEC3F &position) {
  // The angles are radians, and the turn about x acts first, then y, then z.
  btMatrix3x3 basis;
  basis.setEulerZYX(rotation.x, rotation.y, rotation.z);
  return btTransform(basis, btVector3(position.x, position.y, position.z));
}

static MAT4F MV1PH_FrameMatrix(const MV1_INST_FRAME *frame) {
  MAT4F m;
  Mat4x3_ToMat4F(&m, &frame->WorldMatrix);
  return m;
}

// Bodies and joints live in arrays of records (instance) or of entries (bake): `at` gives the physics
// record of entry i. The world goes first (it deletes bodies, motion states and constraints), then the
// shapes that the bodies used.
template <typename AT> static void MV1PH_Release(MV1_PHYSICS_WORLD *world, int bodyCount, int jointCount, AT at) {
  MV1Physics_DestroyWorld(world);
  for (int i = 0; i < bodyCount; ++i) {
    MV1_PHYSICS_BODY *body = at.Body(i);
    // A body left out has no shape, motion state or rigid body to release.
    if (body->Disabled) continue;
    // The world does not own collision shapes, so they are deleted here, after the bodies that
    // pointed to them are gone.
    delete body->Shape;
    body->Shape = nullptr;
    body->MotionState = nullptr;
    body->Body = nullptr;
  }
  for (int i = 0; i < jointCount; ++i) at.Joint(i)->Constraint = nullptr;
}

// ---- Public functions: worlds, bodies, joints ------------------------------------------------------

btTransform MV1Physics_TransformOfMatrix(const MAT4F *m) {
  // MAT4F keeps its axes in rows and its translation in row 3, while the physics library has them
  // in columns, so the 3x3 part is transposed. Products read the other way round as a result: in
  // frame * offset the offset acts first.
  const btMatrix3x3 basis(m->m[0][0], m->m[1][0], m->m[2][0], m->m[0][1], m->m[1][1], m->m[2][1], m->m[0][2], m->m[1][2],
                          m->m[2][2]);
  return btTransform(basis, btVector3(m->m[3][0], m->m[3][1], m->m[3][2]));
}

// The inverse of MV1Physics_TransformOfMatrix: the basis is transposed back, the origin goes to
// row 3, and the last column is filled with 0, 0, 0, 1.
void MV1Physics_MatrixOfTransform(MAT4F *out, const btTransform &t) {
  const btMatrix3x3 &b = t.getBasis();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out->m[r][c] = float(b[c][r]);
    out->m[r][3] = 0.0f;
  }
  out->m[3][0] = float(t.getOrigin().x());
  out->m[3][1] = float(t.getOrigin().y());
  out->m[3][2] = float(t.getOrigin().z());
  out->m[3][3] = 1.0f;
}

// The parts are built in order of need: the dispatcher takes the configuration, and the world
// takes all four. The world does not own them, so each pointer is kept for
// MV1Physics_DestroyWorld.
int MV1Physics_CreateWorld(MV1_PHYSICS_WORLD *w, const float gravity[3]) {
  *w = MV1_PHYSICS_WORLD{};
  w->Configuration = new btDefaultCollisionConfiguration();
  w->Dispatcher = new btCollisionDispatcher(w->Configuration);
  w->Broadphase = new btAxisSweep3(btVector3(-MV1PH_WORLD_EXTENT, -MV1PH_WORLD_EXTENT, -MV1PH_WORLD_EXTENT),
                                   btVector3(MV1PH_WORLD_EXTENT, MV1PH_WORLD_EXTENT, MV1PH_WORLD_EXTENT), MV1PH_MAX_HANDLES);
  w->Solver = new btSequentialImpulseConstraintSolver();
  w->World = new btDiscreteDynamicsWorld(w->Dispatcher, w->Broadphase, w->Solver, w->Configuration);
  w->World->setGravity(btVector3(gravity[0], gravity[1], gravity[2]));
  return 0;
}

// Returns -1 when there is no world. The record is cleared at the end, so a second call ends at
// this test.
int MV1Physics_DestroyWorld(MV1_PHYSICS_WORLD *w) {
  if (w->World == nullptr) return -1;
  // Constraints refer to bodies and so go first. Both loops run from the end because each removal
  // shortens the array they walk.
  for (int i = w->World->getNumConstraints() - 1; i >= 0; --i) {
    btTypedConstraint *c = w->World->getConstraint(i);
    w->World->removeConstraint(c);
    delete c;
  }
  for (int i = w->World->getNumCollisionObjects() - 1; i >= 0; --i) {
    btCollisionObject *object = w->World->getCollisionObjectArray()[i];
    btRigidBody *body = btRigidBody::upcast(object);
    // A rigid body does not delete its motion state, so that is done here while the body can still
    // name it. Shapes stay with the caller.
    if (body != nullptr && body->getMotionState() != nullptr) delete body->getMotionState();
    w->World->removeCollisionObject(object);
    delete object;
  }
  delete w->Extra;
  // The world uses the four parts below until it is destroyed, so it goes before them, and they
  // follow in the reverse order of their making.
  delete w->World;
  delete w->Solver;
  delete w->Broadphase;
  delete w->Dispatcher;
  delete w->Configuration;
  *w = MV1_PHYSICS_WORLD{};
  return 0;
}

// Offset places the body relative to its frame, and InverseOffset leads back from a body's
// transform to the frame's. FrameMatrix must point to a matrix during the call. An unknown shape
// type gives -1 and sets Disabled, which the other functions test before they touch the body.
int MV1Physics_CreateBody(MV1_PHYSICS_WORLD *w, MV1_PHYSICS_BODY *b, const MV1_PHYSICS_BODY_DESC *d) {
  b->Disabled = 0;
  b->Offset = MV1PH_Transform(d->Rotation, d->Position);
  b->InverseOffset = b->Offset.inverse();
  // The library reads the sizes by shape: a radius for the sphere, half the edge lengths for the
  // box, and for the capsule a radius and the distance between the centres of its round ends. A
  // capsule of radius 1 and height 2 is therefore 4 long.
  switch (d->ShapeType) {
    case 0: b->Shape = new btSphereShape(d->ShapeSize.x); break;
    case 1: b->Shape = new btBoxShape(btVector3(d->ShapeSize.x, d->ShapeSize.y, d->ShapeSize.z)); break;
    case 2: b->Shape = new btCapsuleShape(d->ShapeSize.x, d->ShapeSize.y); break;
    default: b->Shape = nullptr; break;
  }
  if (b->Shape == nullptr) {
    // A shape the importers never make: no body, and the joints that need it are left out.
    b->Disabled = 1;
    return -1;
  }
  // A mass of 0 tells the library that forces do not move the body, so the mass of the description
  // counts only for a dynamic one.
  btScalar mass = 0;
  btVector3 inertia(0, 0, 0);
  if (d->Dynamic) {
    mass = d->Mass;
    b->Shape->calculateLocalInertia(mass, inertia);
  }
  b->MotionState = new D_btKinematicMotionState(MV1Physics_TransformOfMatrix(d->FrameMatrix) * b->Offset);
  btRigidBody::btRigidBodyConstructionInfo info(mass, b->MotionState, b->Shape, inertia);
  info.m_linearDamping = d->LinearDamping;
  info.m_angularDamping = d->AngularDamping;
  info.m_friction = d->Friction;
  info.m_restitution = d->Restitution;
  info.m_linearSleepingThreshold = 0.8f;
  info.m_angularSleepingThreshold = 1.0f;
  info.m_additionalDamping = true;
  info.m_additionalDampingFactor = 0.005f;
  info.m_additionalLinearDampingThresholdSqr = 0.01f;
  info.m_additionalAngularDampingThresholdSqr = 0.01f;
  info.m_additionalAngularDampingFactor = 0.01f;
  b->Body = new btRigidBody(info);
  if (!d->Dynamic) {
    // A kinematic body takes its place from its motion state on each step, which is how it follows
    // its frame. It must not fall asleep, or the library would stop reading that state.
    b->Body->setCollisionFlags(b->Body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    b->Body->setActivationState(DISABLE_DEACTIVATION);
  }
  // Group 3 becomes the bit 1 << 3 = 8. Two bodies can collide only if each one's group bit is set
  // in the other's mask, so a single mask without the bit is enough to keep them apart.
  const int group = int(uint16_t(1u << (uint32_t(d->CollisionGroup) % 32)));
  w->World->addRigidBody(b->Body, group, int(d->CollisionMask & 0xFFFF));
  return 0;
}

int MV1Physics_CreateJoint(MV1_PHYSICS_WORLD *w, MV1_PHYSICS_JOINT *j, const MV1_PHYSICS_JOINT_DESC *d) {
  j->Disabled = 0;
  const btTransform t = MV1PH_Transform(d->Rotation, d->Position);
  // The joint is described in the space of the world but held in the space of each body. The
  // bodies' present transforms are used for that, so both must exist and stand in their starting
  // pose.
  const btTransform inA = d->BodyA->getWorldTransform().inverse() * t;
  const btTransform inB = d->BodyB->getWorldTransform().inverse() * t;
  btGeneric6DofSpringConstraint *c = new btGeneric6DofSpringConstraint(*d->BodyA, *d->BodyB, inA, inB, true);
  c->setLinearLowerLimit(btVector3(d->TranslationLimitMin.x, d->TranslationLimitMin.y, d->TranslationLimitMin.z));
  c->setLinearUpperLimit(btVector3(d->TranslationLimitMax.x, d->TranslationLimitMax.y, d->TranslationLimitMax.z));
  c->setAngularLowerLimit(btVector3(d->RotationLimitMin.x, d->RotationLimitMin.y, d->RotationLimitMin.z));
  c->setAngularUpperLimit(btVector3(d->RotationLimitMax.x, d->RotationLimitMax.y, d->RotationLimitMax.z));
  const float springs[6] = {d->SpringTranslation.x, d->SpringTranslation.y, d->SpringTranslation.z,
                            d->SpringRotation.x,    d->SpringRotation.y,    d->SpringRotation.z};
  for (int i = 0; i < 6; ++i) {
    // Numbers 0 to 2 are the translation axes, 3 to 5 the rotation axes. A translation spring of
    // zero stiffness stays off, while rotation springs are switched on whatever their value.
    if (i < 3 && springs[i] == 0.0f) continue;
    c->enableSpring(i, true);
    c->setStiffness(i, springs[i]);
  }
  c->calculateTransforms();
  // Makes the pose the bodies have now the one in which the springs rest.
  c->setEquilibriumPoint();
  w->World->addConstraint(c);
  j->Constraint = c;
  return 0;
}

// Puts the body on its frame and takes all motion from it. The interpolation values are set as
// well, because the library works out the motion state from them and would otherwise still show
// the old place and speed.
int MV1Physics_ResetBodyToFrame(MV1_PHYSICS_BODY *b, const MAT4F *m) {
  if (b->Disabled) return 0;
  const btTransform x = MV1Physics_TransformOfMatrix(m) * b->Offset;
  b->MotionState->Transform = x;
  b->Body->setCenterOfMassTransform(x);
  b->Body->setInterpolationWorldTransform(x);
  b->Body->setLinearVelocity(btVector3(0, 0, 0));
  b->Body->setAngularVelocity(btVector3(0, 0, 0));
  b->Body->setInterpolationLinearVelocity(btVector3(0, 0, 0));
  b->Body->setInterpolationAngularVelocity(btVector3(0, 0, 0));
  b->Body->clearForces();
  return 0;
}

// ---- Public functions: instances -------------------------------------------------------------------

int MV1Physics_SetupModel(MV1_INST_MODEL *model) {
  const MV1_BASE_MODEL *base = model->Base;
  MV1PH_INSTANCE *p = new (std::nothrow) MV1PH_INSTANCE{};
  if (p == nullptr) return -1;
  p->BodyCount = base->PhysicsRigidBodyCount;
  p->JointCount = base->PhysicsJointCount;
  // The spare element keeps the arrays from being empty, and the brackets at the end zero the
  // records, so entries that never get a body or constraint hold null pointers.
  p->Bodies = new (std::nothrow) MV1_PHYSICS_BODY[size_t(p->BodyCount) + 1]();
  p->Joints = new (std::nothrow) MV1_PHYSICS_JOINT[size_t(p->JointCount) + 1]();
  if (p->Bodies == nullptr || p->Joints == nullptr) {
    delete[] p->Bodies;
    delete[] p->Joints;
    delete p;
    return -1;
  }
  const float gravity[3] = {0.0f, model->PhysicsGravity, 0.0f};
  MV1Physics_CreateWorld(&p->World, gravity);
  // Bodies are placed from their frames' WorldMatrix, which must be up to date before the loop.
  MV1RefreshMatrices(model);
  for (int i = 0; i < p->BodyCount; ++i) {
    const MV1_BASE_PHYSICS_RIGIDBODY *rb = &base->PhysicsRigidBodies[i];
    MV1_INST_PHYSICS_RIGIDBODY *ib = &model->PhysicsRigidBodies[i];
    ib->Physics = &p->Bodies[i];
    MAT4F frame;
    // A body without a frame is placed by its own position and rotation alone.
    if (ib->TargetFrame != nullptr) frame = MV1PH_FrameMatrix(ib->TargetFrame);
    else Mat4F_SetIdentity(&frame);
    const MV1_PHYSICS_BODY_DESC d = {rb->Group,    rb->NoCollisionMask, rb->ShapeType,   rb->Size,          rb->Position,
                                     rb->Rotation, rb->Mass,            rb->LinearDamping, rb->AngularDamping, rb->Restitution,
                                     rb->Friction, rb->PhysicsType,     &frame};
    MV1Physics_CreateBody(&p->World, &p->Bodies[i], &d);
  }
  for (int i = 0; i < p->JointCount; ++i) {
    const MV1_BASE_PHYSICS_JOINT *bj = &base->PhysicsJoints[i];
    model->PhysicsJoints[i].Physics = &p->Joints[i];
    // The base links joints to bodies by pointer; the distance from the start of the array is the
    // body's number, and -1 stands for no body.
    const int a = bj->RigidBodyA != nullptr ? int(bj->RigidBodyA - base->PhysicsRigidBodies) : -1;
    const int b = bj->RigidBodyB != nullptr ? int(bj->RigidBodyB - base->PhysicsRigidBodies) : -1;
    // The range tests come first, so that Bodies is not read with a bad number. A joint needs both
    // of its bodies; if one is missing or left out, the joint is left out too.
    if (a < 0 || a >= p->BodyCount || b < 0 || b >= p->BodyCount || p->Bodies[a].Disabled || p->Bodies[b].Disabled) {
      p->Joints[i].Disabled = 1;
      continue;
    }
    const MV1_PHYSICS_JOINT_DESC d = {p->Bodies[a].Body,  p->Bodies[b].Body,     bj->Position,       bj->Rotation,
                                      bj->TranslateLimitMin, bj->TranslateLimitMax, bj->RotateLimitMin, bj->RotateLimitMax,
                                      bj->SpringTranslate, bj->SpringRotate};
    MV1Physics_CreateJoint(&p->World, &p->Joints[i], &d);
  }
  // Set last, so a setup that runs out of memory leaves the model without a half-made world.
  model->PhysicsWorld = p;
  return 0;
}

// A model without physics is no error and gives 0. The pointer is cleared at the end, so a
// repeated call does nothing.
int MV1Physics_ReleaseModel(MV1_INST_MODEL *model) {
  MV1PH_INSTANCE *p = static_cast<MV1PH_INSTANCE *>(model->PhysicsWorld);
  if (p == nullptr) return 0;
  struct AT {
    MV1PH_INSTANCE *P;
    MV1_PHYSICS_BODY *Body(int i) { return &P->Bodies[i]; }
    MV1_PHYSICS_JOINT *Joint(int i) { return &P->Joints[i]; }
  };
  MV1PH_Release(&p->World, p->BodyCount, p->JointCount, AT{p});
  delete[] p->Bodies;
  delete[] p->Joints;
  delete p;
  model->PhysicsWorld = nullptr;
  return 0;
}

// Advances the instance's world: bodies that follow their frames take the frames' current matrices,
// the world steps by `seconds` in steps of a sixtieth, and each simulated body's frame is placed where
// the body went (its children follow it).
int MV1StepModelPhysics(int modelHandle, float seconds) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  if (model == nullptr) return -1;
  MV1PH_INSTANCE *p = static_cast<MV1PH_INSTANCE *>(model->PhysicsWorld);
  if (p == nullptr) return 0;
  // Written as a negated comparison so that a NaN is turned away together with zero and negative
  // times.
  if (!(seconds > 0.0f)) return 0;
  // The bodies that follow their frames are about to copy WorldMatrix, so it has to hold the
  // current pose.
  MV1RefreshMatrices(model);
  for (int i = 0; i < p->BodyCount; ++i) {
    const MV1_INST_PHYSICS_RIGIDBODY *ib = &model->PhysicsRigidBodies[i];
    if (p->Bodies[i].Disabled || ib->BaseData->PhysicsType != 0 || ib->TargetFrame == nullptr) continue;
    const MAT4F frame = MV1PH_FrameMatrix(ib->TargetFrame);
    // Only the motion state is written; the library picks it up for kinematic bodies during the
    // step below.
    p->Bodies[i].MotionState->Transform = MV1Physics_TransformOfMatrix(&frame) * p->Bodies[i].Offset;
  }
  // The library drops time beyond this number of steps. It also carries over a remainder shorter
  // than one step, so the limit leaves room: 0.04 seconds are 2.4 steps, which gives a limit of 4
  // where at most 3 are due.
  const int steps = int(seconds / MV1PH_FRAME_SECONDS) + 2;
  p->World.World->stepSimulation(seconds, steps, MV1PH_FRAME_SECONDS);
  for (int i = 0; i < p->BodyCount; ++i) {
    MV1_INST_PHYSICS_RIGIDBODY *ib = &model->PhysicsRigidBodies[i];
    if (p->Bodies[i].Disabled || ib->BaseData->PhysicsType == 0 || ib->TargetFrame == nullptr) continue;
    MAT4F placed;
    // The product undoes the offset, which gives the frame's matrix from the body's. The motion
    // state holds the pose interpolated to the time asked for, so frames move evenly even if the
    // time is no multiple of a sixtieth.
    MV1Physics_MatrixOfTransform(&placed, p->Bodies[i].MotionState->Transform * p->Bodies[i].InverseOffset);
    MV1_INST_FRAME *frame = ib->TargetFrame;
    Mat4F_ToMat4x3(&frame->WorldMatrixOverride, &placed);
    // The override counts as a change of the frame: its change bit is set and the model's matrices
    // are marked as out of date, so the new place has to be worked in before they are used again.
    frame->WorldMatrixOverrideSet = 1;
    MV1FlagChange(frame->MatrixChangeInfo, frame->MatrixChangeWord);
    model->MatrixValid = 0;
  }
  return 0;
}

// ---- Public functions: the bake ------------------------------------------------------------------

// Bodies come from model files: values the rigid-body library cannot take (not finite, negative sizes
// or mass) leave the body out, and the joints that need it with it.
static bool MV1PH_UsableBody(const MV1_PHYSICS_BODY_DESC &d) {
  const float values[] = {d.ShapeSize.x, d.ShapeSize.y, d.ShapeSize.z, d.Position.x, d.Position.y, d.Position.z,
                          d.Rotation.x,  d.Rotation.y,  d.Rotation.z,  d.Mass,       d.LinearDamping, d.AngularDamping,
                          d.Restitution, d.Friction};
  for (float v : values)
    if (!std::isfinite(v)) return false;
  // Zero is accepted for sizes and mass; dampings, restitution and friction only have to be
  // finite.
  return d.ShapeSize.x >= 0.0f && d.ShapeSize.y >= 0.0f && d.ShapeSize.z >= 0.0f && d.Mass >= 0.0f;
}

// Bodies come before joints, because a joint needs the finished rigid bodies and their Disabled
// marks. An entry that is left out is no failure, and the result is 0.
int MV1PhysicsBake_Setup(MV1_PHYSICS_BAKE *bake, int excludeFlag) {
  MV1Physics_CreateWorld(&bake->World, bake->Gravity);
  bake->Settled = 0;
  for (int i = 0; i < bake->BodyCount; ++i) {
    MV1_PHYSICS_BAKE_BODY *e = &bake->Bodies[i];
    // The records are supplied with the bake, so they are put in a known state before any test can
    // leave the entry out.
    e->Physics.Shape = nullptr;
    e->Physics.Body = nullptr;
    e->Physics.MotionState = nullptr;
    e->Physics.Offset = e->Physics.InverseOffset = btTransform::getIdentity();
    e->Physics.Disabled = e->Name != nullptr && MV1IsPhysicsBodyExcludedW(e->Name, excludeFlag) ? 1 : 0;
    if (e->Physics.Disabled || e->Bone == nullptr || !MV1PH_UsableBody(e->Desc)) {
      e->Physics.Disabled = 1;
      continue;
    }
    // A copy is used so that the entry's own description stays as the importer gave it. Kind
    // decides whether the body is dynamic, and the bone supplies the starting matrix.
    MV1_PHYSICS_BODY_DESC d = e->Desc;
    d.Dynamic = e->Kind;
    d.FrameMatrix = &e->Bone->WorldMatrix;
    // The result needs no test: a body that cannot be made is marked Disabled, and the joints
    // below look at that mark.
    MV1Physics_CreateBody(&bake->World, &e->Physics, &d);
  }
  for (int i = 0; i < bake->JointCount; ++i) {
    MV1_PHYSICS_BAKE_JOINT *j = &bake->Joints[i];
    j->Physics = MV1_PHYSICS_JOINT{};
    const bool inRange = j->BodyA >= 0 && j->BodyA < bake->BodyCount && j->BodyB >= 0 && j->BodyB < bake->BodyCount;
    const float values[] = {j->Position.x, j->Position.y, j->Position.z, j->Rotation.x, j->Rotation.y, j->Rotation.z,
                            j->SpringTranslation.x, j->SpringTranslation.y, j->SpringTranslation.z,
                            j->SpringRotation.x, j->SpringRotation.y, j->SpringRotation.z};
    bool finite = true;
    for (float v : values) finite = finite && std::isfinite(v);
    // The range is tested first, since the later terms use the numbers to read Bodies. A joint
    // from a body to itself is left out as well.
    if (!inRange || !finite || j->BodyA == j->BodyB || bake->Bodies[j->BodyA].Physics.Disabled ||
        bake->Bodies[j->BodyB].Physics.Disabled) {
      j->Physics.Disabled = 1;
      continue;
    }
    // The bake's rotation stiffness is scaled by pi / 180, so 90 becomes about 1.5708.
    // MV1Physics_SetupModel passes the values of the base on unscaled.
    const VEC3F spring = {j->SpringRotation.x * MV1PH_DEGREE, j->SpringRotation.y * MV1PH_DEGREE,
                          j->SpringRotation.z * MV1PH_DEGREE};
    const MV1_PHYSICS_JOINT_DESC d = {bake->Bodies[j->BodyA].Physics.Body, bake->Bodies[j->BodyB].Physics.Body,
                                      j->Position,          j->Rotation,          j->TranslationLimitMin,
                                      j->TranslationLimitMax, j->RotationLimitMin,  j->RotationLimitMax,
                                      j->SpringTranslation, spring};
    MV1Physics_CreateJoint(&bake->World, &j->Physics, &d);
  }
  return 0;
}

// Tells whether the bone keeps its animated pose (1) or is moved by the simulation (0). A number
// outside the array also gives 1. The test must stay the opposite of simulated in
// MV1PhysicsBake_Step.
int MV1PhysicsBake_IsBoneDriven(const MV1_PHYSICS_BAKE *bake, int i) {
  if (i < 0 || i >= bake->BodyCount) return 1;
  const MV1_PHYSICS_BAKE_BODY &e = bake->Bodies[i];
  return e.Physics.Disabled || e.Kind == 0 || e.OnCentreBone ? 1 : 0;
}

static void MV1PH_SyncBody(bool force, MV1_PHYSICS_BAKE_BODY *e) {
  // A simulated body is left alone, as its place comes from the step and not from its bone; force
  // overrides this.
  if (e->Kind != 0 && e->OnCentreBone == 0 && !force) return;
  e->Physics.MotionState->Transform = MV1Physics_TransformOfMatrix(&e->Bone->WorldMatrix) * e->Physics.Offset;
}

// Advances the world by one sub-step, moves the simulated bones to their bodies and, if a key is
// due, stores their matrices relative to their parents. The bones' WorldMatrix must hold the
// animated pose on entry, because it both drives the following bodies and is saved for the blend.
// The bake must have been through MV1PhysicsBake_Setup.
int MV1PhysicsBake_Step(MV1_PHYSICS_BAKE *bake, int frame, int pass, int keyEveryFrame, int skipKeys, int subSteps) {
  if (subSteps < 1) subSteps = 1;
  // With 4 sub-steps a call advances the world by 1/240 of a second, so a whole frame takes 4
  // calls.
  const float dt = MV1PH_FRAME_SECONDS / float(subSteps);
  auto syncAll = [&] {
    for (int i = 0; i < bake->BodyCount; ++i)
      if (!bake->Bodies[i].Physics.Disabled) MV1PH_SyncBody(false, &bake->Bodies[i]);
  };
  // Settled once, on the first call (frame 0 of pass 0): later sub-steps of that frame step on.
  if (bake->Settled || frame != 0 || pass != 0) {
    // Time and step length are equal and one step is allowed, so each call makes one step of
    // exactly dt.
    bake->World.World->stepSimulation(dt, 1, dt);
    syncAll();
  } else {
    bake->Settled = 1;
    for (int i = 0; i < bake->BodyCount; ++i) {
      if (bake->Bodies[i].Physics.Disabled) continue;
      // Every body starts at rest on its bone, so the settling does not begin with leftover speed.
      MV1Physics_ResetBodyToFrame(&bake->Bodies[i].Physics, &bake->Bodies[i].Bone->WorldMatrix);
      MV1PH_SyncBody(false, &bake->Bodies[i]);
    }
    // The number of steps grows as dt shrinks, so the settling lasts three seconds for any
    // subSteps: with 2 it is 360 steps of 1/120.
    for (int s = 0; s < MV1PH_SETTLE_FRAMES * subSteps; ++s) {
      bake->World.World->stepSimulation(dt, 1, dt);
      syncAll();
    }
  }
  auto simulated = [](const MV1_PHYSICS_BAKE_BODY &e) { return !e.Physics.Disabled && e.Kind != 0 && e.OnCentreBone == 0; };
  for (int i = 0; i < bake->BodyCount; ++i) {
    MV1_PHYSICS_BAKE_BODY &e = bake->Bodies[i];
    if (!simulated(e)) continue;
    // The animated pose has to be saved before the simulated one overwrites it. All bones are
    // written in this loop before any key is made, so a key sees its parent's simulated matrix
    // regardless of the order of the bodies.
    e.Bone->SavedMatrix = e.Bone->WorldMatrix;
    e.Bone->SavedValid = 1;
    // The body's own transform after the step: the motion state holds the library's interpolated
    // copy, which lags a step behind.
    MV1Physics_MatrixOfTransform(&e.Bone->WorldMatrix, e.Physics.Body->getWorldTransform() * e.Physics.InverseOffset);
  }
  // In a looping bake, passes 0 and 1 only bring the motion into its cycle, and keys are taken
  // from pass 2 on. skipKeys lets a call step the world without storing anything.
  if ((bake->Loop && pass < 2) || skipKeys) return 0;
  int key = frame;
  if (!keyEveryFrame) {
    // With a key for every second frame, frame 10 goes to key 5 and frame 11 stores none.
    if (frame & 1) return 0;
    key = frame / 2;
  }
  for (int i = 0; i < bake->BodyCount; ++i) {
    MV1_PHYSICS_BAKE_BODY &e = bake->Bodies[i];
    if (!simulated(e) || e.Bone->KeyMatrices == nullptr) continue;
    const MV1_PHYSICS_BONE *bone = e.Bone, *parent = bone->Parent;
    // Keys are relative to the parent: the world matrix times the parent's inverse, in row-vector
    // order. A bone without a parent keeps its world matrix.
    MAT4F p = parent != nullptr ? Mat4F_Product(bone->WorldMatrix, Mat4F_RigidInverse(parent->WorldMatrix)) : bone->WorldMatrix;
    const float h = bone->PhysicsBlend;
    // PhysicsBlend is the share of the animated pose: 0 keeps the simulation and 1 gives the
    // animation. The matrices are mixed element by element, so with 0.25 a simulated 2 and an
    // animated 6 give 3.
    if (h >= 0.0001f) {
      const MAT4F &animated = bone->SavedValid ? bone->SavedMatrix : bone->WorldMatrix;
      // A parent that was not simulated has no saved matrix, and its WorldMatrix is still the
      // animated one, so either branch yields the animated pose.
      const MAT4F a = parent != nullptr
                          ? Mat4F_Product(animated, Mat4F_RigidInverse(parent->SavedValid ? parent->SavedMatrix : parent->WorldMatrix))
                          : animated;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) p.m[r][c] += (a.m[r][c] - p.m[r][c]) * h;
    }
    // The last five frames of a loop are drawn towards key 0, so that the end meets the start.
    // With 100 frames, frame 95 has t = 1/6 and frame 99 has 5/6. More than five frames are
    // required, which keeps frame 0 out of the blend, and key 0 must already be stored.
    if (bake->Loop && bake->FrameCount > 5 && frame > bake->FrameCount - 6) {
      const float t = float(frame - bake->FrameCount + 6) / 6.0f;
      const MAT4F &first = bone->KeyMatrices[0];
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) p.m[r][c] += (first.m[r][c] - p.m[r][c]) * t;
    }
    bone->KeyMatrices[key] = p;
  }
  return 0;
}

// Releases the world and the physics objects of the entries only; the bake's body, joint and bone
// arrays, and the keys in them, stay with the caller.
int MV1PhysicsBake_Terminate(MV1_PHYSICS_BAKE *bake) {
  struct AT {
    MV1_PHYSICS_BAKE *B;
    MV1_PHYSICS_BODY *Body(int i) { return &B->Bodies[i].Physics; }
    MV1_PHYSICS_JOINT *Joint(int i) { return &B->Joints[i].Physics; }
  };
  MV1PH_Release(&bake->World, bake->BodyCount, bake->JointCount, AT{bake});
  return 0;
}
