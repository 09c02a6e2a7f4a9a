// The object tool scene. Calls: the scene framework, the camera manager, the placement editor, Dear
// ImGui, the library's 2D drawing and default font, the resource cache. State: none of its own.

#include "ObjectToolScene.h"

#include <imgui.h>

#include "CameraManager.h"
#include "ControlManager.h"
#include "EditorWindows.h"
#include "FrameLoop.h"
#include "ObjectSetManager.h"
#include "ResourceCache.h"
#include "StageSelector.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int OBJECT_TOOL_DRAW_PRIORITY = 100;
static constexpr char OBJECT_TOOL_RELOAD_HINT[] = "[Ctrl]+[R]\x83L\x81[\x82\xC5" "CSV\x8F\xEE\x95\xF1\x82\xF0\x8DX\x90V";
static constexpr char OBJECT_TOOL_TABLE_HINT[] = "\x93\xC7\x82\xDD\x8D\x9E\x82\xDC\x82\xEA\x82\xE9" "CSV:ObjectStage%d.csv";
static constexpr char OBJECT_TOOL_SAVE_HINT[] =
    "\x83Q\x81[\x83\x80\x82\xC9\x94\xBD\x89" "f\x82\xB7\x82\xE9\x8F\xEA\x8D\x87\x82\xCD\x8F\xE3\x8BL\x82\xCC" "CSV\x83t\x83@\x83"
    "C\x83\x8B\x82\xC9\x95\xDB\x91\xB6\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81" "B";

// ---- Public functions ---------------------------------------------------------------------------

ObjectToolScene::ObjectToolScene() {
  // Without a persistent scene both pointers stay null; Draw then shows stage 0 instead of reading
  // the selector.
  if (persistentScene != nullptr) {
    controls = persistentScene->FindObject<ControlManager>();
    stageSelector = persistentScene->FindObject<StageSelector>();
  }
  CameraManager *cameras = AddCameraManager();
  AddGround();
  if (cameras != nullptr) cameras->activeIndex = CAMERA_FREE;
  editor = new ObjectSetManager(this);
  AddObject(editor);
  SetDrawPriority(editor, OBJECT_TOOL_DRAW_PRIORITY);
}

// This body runs before the SceneBase destructor, so the cache is released while the base part of
// the scene still exists.
ObjectToolScene::~ObjectToolScene() { ReleaseResourceCache(); }

void ObjectToolScene::Update() {
  // Dear ImGui calls need a current context, so without one the window is skipped and the objects
  // still update.
  if (ImGui::GetCurrentContext() != nullptr) {
    BeginEditorWindow("ObjectToolScene");
    EndEditorWindow();
  }
  SceneBase::Update();
}

void ObjectToolScene::Draw() {
  // The order is the layering: the backdrop covers the whole 1600 by 900 area, the objects are
  // painted over it and the hints come last. Drawn any later, the rectangle would hide what came
  // before it.
  Draw2DRect(0, 0, 1600, 900, MakeColorCode(178, 178, 178), 1);
  SceneBase::Draw();
  const uint32_t white = MakeColorCode(255, 255, 255);
  DrawDefaultFontText(10, 40, OBJECT_TOOL_RELOAD_HINT, white, 0);
  // The stage number fills the %d of the hint, so stage 3 reads ObjectStage3.csv.
  DrawFormattedString(10, 70, white, OBJECT_TOOL_TABLE_HINT, stageSelector != nullptr ? stageSelector->stage : 0);
  DrawDefaultFontText(10, 100, OBJECT_TOOL_SAVE_HINT, white, 0);
}
