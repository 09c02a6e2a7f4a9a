// Object3DBase and the shared 3D operations: the transform's matrix rule, the model draw, frame
// pinning, rotation matrices and angle wrapping. Calls: the library's matrix maths, the model
// functions of the game-play table. State: none beyond each object's fields.

#include "Object3DBase.h"

#include <cmath>

#include "GamePorts.h"
#include "GameVector.h"

// ---- Public functions ---------------------------------------------------------------------------

void Transform::UpdateMatrix() {
  MAT4F scaled = Mat4F_Scaling(scale);
  MAT4F turned = Mat4F_Product(scaled, MakeRotationMatrix(rotation));
  matrix = Mat4F_Product(turned, Mat4F_Translation(position));
}

MAT4F MakeRotationMatrix(const VEC3F &rotation) {
  MAT4F m;
  Mat4F_SetRotationZXY(&m, rotation.x, rotation.y, rotation.z);
  return m;
}

float WrapAngleOnce(float angle) {
  if (angle > GAME_PI) angle -= GAME_TWO_PI;
  if (angle < -GAME_PI) angle += GAME_TWO_PI;
  return angle;
}

void WrapRotation(VEC3F &rotation) {
  rotation.x = WrapAngleOnce(rotation.x);
  rotation.y = WrapAngleOnce(rotation.y);
  rotation.z = WrapAngleOnce(rotation.z);
}

Object3DBase::Object3DBase(SceneBase *owner) : GameObject(owner) {}

void Object3DBase::Draw() {
  const GameModelFunctions &model = GameModel();
  model.setMaterialTint(modelHandle, 0, color);
  transform.UpdateMatrix();
  model.setWorldMatrix(modelHandle, &transform.matrix);
  model.setOpacity(modelHandle, opacity);
  model.render(modelHandle);
}

void Object3DBase::OnAnimEvent(std::string, std::string) {}

VEC3F Object3DBase::GetPosition() const { return transform.position; }
VEC3F Object3DBase::GetRotation() const { return transform.rotation; }
VEC3F Object3DBase::GetScale() const { return transform.scale; }
std::pair<VEC3F, VEC3F> Object3DBase::GetVectorPair() const {
  return {VEC3F{0.0f, 0.0f, 0.0f}, VEC3F{0.0f, 0.0f, 0.0f}};
}
int Object3DBase::GetModelHandle() const { return modelHandle; }

// A model without the frame (or no model) keeps its pose: there is nothing to pin.
void Object3DBase::MoveFrameTo(const std::string &frameName, VEC3F position) {
  const GameModelFunctions &model = GameModel();
  const int frame = model.findFrame(modelHandle, frameName.c_str());
  if (frame < 0) return;
  const MAT4F rotation = Mat4F_RotationPart(model.computeFrameLocalMatrix(modelHandle, frame));
  const MAT4F user = Mat4F_Product(rotation, Mat4F_Translation(position));
  model.setFrameUserMatrix(modelHandle, frame, &user);
}

void Object3DBase::SetFrameRotation(const std::string &frameName, const MAT4F &rotation) {
  const GameModelFunctions &model = GameModel();
  const int frame = model.findFrame(modelHandle, frameName.c_str());
  if (frame < 0) return;
  const VEC3F translation = TranslationOf(model.computeFrameLocalMatrix(modelHandle, frame));
  const MAT4F user = Mat4F_Product(Mat4F_RotationPart(rotation), Mat4F_Translation(translation));
  model.setFrameUserMatrix(modelHandle, frame, &user);
}
