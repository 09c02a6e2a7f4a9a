// ChangeScene: the debug scene menu of the persistent scene. F1 opens or closes a darkened overlay
// that lists the scenes of SceneSwitchNames; a left click on one requests it as the next scene, and
// any left click closes the menu.
#pragma once

#include "GameObject.h"

class ControlManager;

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int CHANGE_SCENE_ITEM_COUNT = 4;
static constexpr int CHANGE_SCENE_CENTRE_X = 800;
static constexpr int CHANGE_SCENE_TOP = 200;
static constexpr int CHANGE_SCENE_ITEM_GAP = 10;
static constexpr int CHANGE_SCENE_OVERLAY_ALPHA = 120;

// ---- Records ------------------------------------------------------------------------------------

struct ChangeSceneItem {
  int x = 0, y = 0;  // top left of the label
  int width = 0, height = 0;
};

class ChangeScene : public GameObject {
 public:
  // Lays the labels out in the default font at 2.5 times its current size, centred on x = 800.
  explicit ChangeScene(SceneBase *owner);

  // Finds the ControlManager of the persistent scene.
  void Init() override;
  void Update() override;
  void Draw() override;

  ControlManager *control = nullptr;
  ChangeSceneItem items[CHANGE_SCENE_ITEM_COUNT];
  bool open = false;
  int hovered = -1;  // the item under the mouse, -1 for none
  int fontSize = 0;
};
