// The rigid-body library driven directly, for the tests that step a model's physics beside the model
// module: the world, bodies and spring joints made with the construction values the module's set-up
// must use, so that a test compares the module against the library itself.
#pragma once

#include "QnModelPhysics.h"

namespace physicsref {

struct World {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btAxisSweep3 broadphase{btVector3(-50000, -50000, -50000), btVector3(50000, 50000, 50000), 2048};
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
};

// A body of the given mass and damping; a massless one is kinematic and never sleeps.
inline btRigidBody *Body(float mass, btCollisionShape *shape, btMotionState *state, float linearDamping,
                         float angularDamping) {
  btVector3 inertia(0, 0, 0);
  if (mass > 0) shape->calculateLocalInertia(mass, inertia);
  btRigidBody::btRigidBodyConstructionInfo info(mass, state, shape, inertia);
  info.m_linearDamping = linearDamping;
  info.m_angularDamping = angularDamping;
  info.m_friction = 0.5f;
  info.m_restitution = 0.0f;
  info.m_linearSleepingThreshold = 0.8f;
  info.m_angularSleepingThreshold = 1.0f;
  info.m_additionalDamping = true;
  info.m_additionalDampingFactor = 0.005f;
  info.m_additionalLinearDampingThresholdSqr = 0.01f;
  info.m_additionalAngularDampingThresholdSqr = 0.01f;
  info.m_additionalAngularDampingFactor = 0.01f;
  btRigidBody *body = new btRigidBody(info);
  if (mass == 0) {
    body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    body->setActivationState(DISABLE_DEACTIVATION);
  }
  return body;
}

// A joint at the world point at: no linear play, rotations within +-1.2 on each axis, held by angular
// springs of the given stiffness, at rest where the bodies are now.
inline btGeneric6DofSpringConstraint *Joint(btRigidBody &a, btRigidBody &b, const btVector3 &at, float stiffness) {
  const btTransform t(btMatrix3x3::getIdentity(), at);
  auto *joint = new btGeneric6DofSpringConstraint(a, b, a.getWorldTransform().inverse() * t,
                                                  b.getWorldTransform().inverse() * t, true);
  joint->setLinearLowerLimit(btVector3(0, 0, 0));
  joint->setLinearUpperLimit(btVector3(0, 0, 0));
  joint->setAngularLowerLimit(btVector3(-1.2f, -1.2f, -1.2f));
  joint->setAngularUpperLimit(btVector3(1.2f, 1.2f, 1.2f));
  for (int axis = 3; axis < 6; ++axis) {
    joint->enableSpring(axis, true);
    joint->setStiffness(axis, stiffness);
  }
  joint->calculateTransforms();
  joint->setEquilibriumPoint();
  return joint;
}

}  // namespace physicsref
