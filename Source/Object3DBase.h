// Object3DBase: every object of the game with a place in the 3D world (player, enemies, cameras, sky,
// ground, light, stage and wearable objects) is a GameObject with a Transform and a model instance.
// Also the small 3D operations the play code shares: the rotation matrix of a rotation vector (turned
// about Z, then X, then Y), the one-step wrapping of angles, the axis-wise stepping of a point, and
// the two ways of pinning a named frame of the object's model.
#pragma once

#include <string>
#include <utility>

#include "GameObject.h"
#include "Quenra.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr float GAME_PI = 3.1415927f;
static constexpr float GAME_TWO_PI = 6.2831855f;
static constexpr float GAME_HALF_PI = 1.5707964f;

// ---- Records ------------------------------------------------------------------------------------

// Copied by value between objects, spawn rows and the camera manager.
struct Transform {
  VEC3F position = {0.0f, 0.0f, 0.0f};
  VEC3F rotation = {0.0f, 0.0f, 0.0f};  // radians about X, Y and Z
  VEC3F scale = {1.0f, 1.0f, 1.0f};
  MAT4F matrix = {};  // recomputed by UpdateMatrix

  // matrix = Scaling x RotationZ x RotationX x RotationY x Translation (row vectors).
  void UpdateMatrix();
};

// What receives the animation events that the animator does not handle itself.
class AnimEventOwner {
 public:
  virtual void OnAnimEvent(std::string event, std::string argument) = 0;

 protected:
  ~AnimEventOwner() = default;
};

// Owns its model instance only where a derived class says so; the base never creates or deletes one.
class Object3DBase : public GameObject, public AnimEventOwner {
 public:
  explicit Object3DBase(SceneBase *owner = nullptr);

  // Tints material 0, hands the recomputed matrix to the model, sets the opacity and draws it.
  void Draw() override;
  void OnAnimEvent(std::string event, std::string argument) override;
  virtual VEC3F GetPosition() const;
  virtual VEC3F GetRotation() const;
  virtual VEC3F GetScale() const;
  virtual std::pair<VEC3F, VEC3F> GetVectorPair() const;
  virtual int GetModelHandle() const;

  // The frame's user matrix becomes its current local rotation x Translation(position) (parent space).
  void MoveFrameTo(const std::string &frameName, VEC3F position);
  // The frame's user matrix becomes the rotation part of rotation x the translation of its current
  // local matrix.
  void SetFrameRotation(const std::string &frameName, const MAT4F &rotation);

  Transform transform;
  int modelHandle = -1;
  COLOR_RGBAF color = {0.35f, 0.35f, 0.35f, 0.0f};  // given to material 0 at every draw
  float opacity = 1.0f;
};

// ---- Functions ----------------------------------------------------------------------------------

// RotationZ(z) x RotationX(x) x RotationY(y): every rotation vector of the game reads in this order.
MAT4F MakeRotationMatrix(const VEC3F &rotation);
// Each of x, y, z once: above pi loses 2 pi, then below -pi gains 2 pi (a value beyond 3 pi stays out).
void WrapRotation(VEC3F &rotation);
// One angle by the same rule.
float WrapAngleOnce(float angle);
