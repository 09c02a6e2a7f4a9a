// Cameras: the manager's slots, update and draw of the active camera, its debug window, and the
// target and free cameras. Calls: the camera function of the game-play table, Dear ImGui, the
// ControlManager's mouse fields. State: the manager owns its cameras.

#include "CameraManager.h"

#include <imgui.h>

#include <cmath>

#include "ControlManager.h"
#include "EditorWindows.h"
#include "FrameLoop.h"
#include "GamePorts.h"
#include "GameVector.h"
#include "SceneBase.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr VEC3F FREE_CAMERA_START = {0.0f, 200.0f, 0.0f};
// At this rate a drag of 720 pixels turns the camera by 90 degrees.
static constexpr float FREE_CAMERA_TURN_PER_PIXEL = 0.0021816615f;  // 1/8 degree
// Stopping short of 90 degrees keeps the view from pointing straight up or down, where a look-at
// direction no longer determines a heading.
static constexpr float FREE_CAMERA_PITCH_LIMIT = 1.553343f;         // 89 degrees
static constexpr float FREE_CAMERA_STEP = 40.0f;
static constexpr float FREE_CAMERA_FAST_STEP = 80.0f;
static constexpr int CONTROL_KEY_LEFT_SHIFT = 41;

// ---- Internal functions -------------------------------------------------------------------------

static bool Camera_GuiWantsMouse(void) { return ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantCaptureMouse; }

// ---- Public functions: cameras ------------------------------------------------------------------

void TargetCamera::Draw() { GameDraw().setCameraLookAt(&transform.position, &target); }

FreeCamera::FreeCamera() {
  transform.position = FREE_CAMERA_START;
  // The search is done once, so the ControlManager must already be in the persistent scene;
  // otherwise the pointer stays null and Update leaves the camera where it is.
  if (persistentScene != nullptr) controlManager = persistentScene->FindObject<ControlManager>();
}

void FreeCamera::MoveLocal(VEC3F v) { transform.position += Transformed(v, MakeRotationMatrix(transform.rotation)); }

void FreeCamera::Draw() {
  // Recomputed at every draw, because Update changes position and rotation but not the target.
  // With the default lookVector the target lies 500 units ahead.
  target = transform.position + Transformed(lookVector, MakeRotationMatrix(transform.rotation));
  GameDraw().setCameraLookAt(&transform.position, &target);
}

void FreeCamera::Update() {
  if (controlManager == nullptr || Camera_GuiWantsMouse()) return;
  const ControlManager &control = *controlManager;
  const int dx = control.mouseX - control.prevMouseX;
  const int dy = control.mouseY - control.prevMouseY;
  VEC3F &rotation = transform.rotation;
  if (control.mouseButtons[CONTROL_MOUSE_MIDDLE].down) {
    rotation.y += float(dx) * FREE_CAMERA_TURN_PER_PIXEL;
    // Keeps the yaw within one full turn either way. A single correction suffices unless one
    // frame's drag exceeds a full turn, 2880 pixels.
    if (rotation.y >= GAME_TWO_PI) rotation.y -= GAME_TWO_PI;
    if (rotation.y <= -GAME_TWO_PI) rotation.y += GAME_TWO_PI;
    rotation.x += float(dy) * FREE_CAMERA_TURN_PER_PIXEL;
    if (rotation.x > FREE_CAMERA_PITCH_LIMIT) rotation.x = FREE_CAMERA_PITCH_LIMIT;
    if (rotation.x < -FREE_CAMERA_PITCH_LIMIT) rotation.x = -FREE_CAMERA_PITCH_LIMIT;
  }
  const float step = control.keys[CONTROL_KEY_LEFT_SHIFT].down ? FREE_CAMERA_FAST_STEP : FREE_CAMERA_STEP;
  // The test for movement matters: atan2(0, 0) is 0, so a held button with a still mouse would
  // push the camera along +x.
  if (control.mouseButtons[CONTROL_MOUSE_RIGHT].down && (dx != 0 || dy != 0)) {
    // Just the direction of the drag counts, not its length. Negating dx moves the camera against
    // the mouse: dx = 10, dy = 0 gives an angle of pi and a move of (-40, 0), while a drag
    // straight down moves it 40 along +y.
    const float angle = std::atan2(float(dy), float(-dx));
    MoveLocal(VEC3F{std::cos(angle) * step, std::sin(angle) * step, 0.0f});
  }
  // The wheel does scale with its count: 2 notches at the normal step move 80 units along the
  // camera's own z axis.
  if (control.wheel != 0) MoveLocal(VEC3F{0.0f, 0.0f, float(control.wheel) * step});
}

// ---- Public functions: the manager --------------------------------------------------------------

CameraManager *SceneBase::AddCameraManager() {
  CameraManager *manager = new CameraManager(this);
  AddObject(manager);
  return manager;
}

CameraManager::~CameraManager() {
  // The reference lets the loop clear the slot itself; empty slots are harmless, as deleting null
  // does nothing.
  for (CameraBase *&camera : cameras) {
    delete camera;
    camera = nullptr;
  }
}

void CameraManager::Init() {
  // Frees the cameras of an earlier Init, so a repeated call does not leak them. Pointers taken
  // from GetCamera before that call are then invalid. The third slot is left as it is.
  delete cameras[CAMERA_TARGET];
  delete cameras[CAMERA_FREE];
  cameras[CAMERA_TARGET] = new TargetCamera();
  cameras[CAMERA_FREE] = new FreeCamera();
}

CameraBase *CameraManager::GetCamera(int slot) const {
  // Lets Update, Draw and DebugUpdate cope with an activeIndex that is out of range: they get null
  // and skip the camera.
  if (slot < 0 || slot >= CAMERA_SLOT_COUNT) return nullptr;
  return cameras[slot];
}

void CameraManager::Update() {
  CameraBase *camera = GetCamera(activeIndex);
  if (updateEnabled && camera != nullptr) camera->Update();
}

void CameraManager::Draw() {
  CameraBase *camera = GetCamera(activeIndex);
  if (drawEnabled && camera != nullptr) camera->Draw();
}

void CameraManager::DebugUpdate() {
  // A hidden window also skips the active camera's DebugUpdate.
  if (!showWindow) return;
  BeginEditorWindow("Camera");
  ImGui::PushID("Camera");
  const bool target = ImGui::RadioButton("Target", activeIndex == CAMERA_TARGET);
  ImGui::SameLine();
  // activeIndex changes only after both buttons are drawn, so without "!target" both would show as
  // selected in the frame where Target is clicked.
  const bool free = ImGui::RadioButton("Free", activeIndex == CAMERA_FREE && !target);
  if (free) activeIndex = CAMERA_FREE;
  if (target) activeIndex = CAMERA_TARGET;
  ImGui::PopID();
  EndEditorWindow();
  // Looked up after the buttons, so a switch already applies here.
  if (CameraBase *camera = GetCamera(activeIndex)) camera->DebugUpdate();
}

Transform CameraManager::GetCameraTransform() const {
  if (CameraBase *camera = GetCamera(activeIndex)) return camera->transform;
  return Transform{};
}
