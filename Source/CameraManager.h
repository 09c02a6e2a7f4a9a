// Cameras: a scene that shows the 3D world holds one CameraManager, which owns the target camera
// (placed every frame by the player's camera rig, looking from its position at its target) and the
// free camera (a debug camera steered with the mouse). Only the active one updates and sets the view;
// a Dear ImGui window "Camera" switches between them where a caller shows it.
#pragma once

#include "Object3DBase.h"

class ControlManager;

// ---- Constants ----------------------------------------------------------------------------------

enum CameraSlot : int { CAMERA_TARGET = 0, CAMERA_FREE = 1, CAMERA_SLOT_COUNT = 3 };

// ---- Records ------------------------------------------------------------------------------------

class CameraBase : public Object3DBase {
 public:
  using Object3DBase::Object3DBase;

  VEC3F target = {0.0f, 0.0f, 0.0f};
  VEC3F lookVector = {0.0f, 0.0f, 500.0f};
};

class TargetCamera : public CameraBase {
 public:
  // Looks from the position at the target.
  void Draw() override;
};

class FreeCamera : public CameraBase {
 public:
  // At (0, 200, 0), reading the persistent scene's ControlManager.
  FreeCamera();
  // Mouse look with the middle button, drag moves with the right button, the wheel moves forward;
  // only while the GUI does not want the mouse.
  void Update() override;
  // Looks along lookVector turned by the rotation.
  void Draw() override;
  // Moves by v turned by the rotation.
  void MoveLocal(VEC3F v);

  ControlManager *controlManager = nullptr;
};

class CameraManager : public GameObject {
 public:
  using GameObject::GameObject;
  // Deletes the cameras of all three slots.
  ~CameraManager() override;

  // Creates the target camera in slot 0 and the free camera in slot 1.
  void Init() override;
  void Update() override;
  void Draw() override;
  // The "Camera" window with its two radio buttons, then the active camera's DebugUpdate.
  void DebugUpdate() override;
  // A copy of the active camera's transform; the default transform when the slot is empty.
  Transform GetCameraTransform() const;
  CameraBase *GetCamera(int slot) const;

  CameraBase *cameras[CAMERA_SLOT_COUNT] = {nullptr, nullptr, nullptr};  // owned
  int activeIndex = CAMERA_TARGET;
  bool drawEnabled = true;
  bool updateEnabled = true;
  bool showWindow = true;
};
