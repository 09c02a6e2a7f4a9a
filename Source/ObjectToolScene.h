// The object tool scene: the stage's ground under the free camera and the placement editor, with
// the hints drawn over it.
#pragma once

#include "SceneBase.h"

class ControlManager;
class ObjectSetManager;
class StageSelector;

class ObjectToolScene : public SceneBase {
 public:
  ObjectToolScene();
  // Releases the resource cache.
  ~ObjectToolScene() override;
  // The empty "ObjectToolScene" window, then the scene's objects.
  void Update() override;
  // A grey backdrop, the objects, the hints.
  void Draw() override;

  StageSelector *stageSelector = nullptr;
  ControlManager *controls = nullptr;
  ObjectSetManager *editor = nullptr;
};
