// BootScene: the first scene of the run. It fills the persistent scene with the objects that live for
// the whole run and asks for the title scene at its first update.
#pragma once

#include "SceneBase.h"

// ---- Constants ----------------------------------------------------------------------------------

// The fade draws over everything, the scene menu over everything but the fade.
static constexpr int DRAW_PRIORITY_DEBUG_SCREEN = 10000;
static constexpr int DRAW_PRIORITY_SCENE_MENU = 10001;
static constexpr int DRAW_PRIORITY_FADE = 10002;

// ---- Records ------------------------------------------------------------------------------------

class BootScene : public SceneBase {
 public:
  BootScene();

  // Requests "TitleScene" (at every run; the first suffices).
  void Update() override;
  void Draw() override;
};
