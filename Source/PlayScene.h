// PlayScene: the game itself. Builds the stage (light, sky, fog, enemies, player, ground, stage
// objects, interface, a shadow map around the player), fades in, lets the objects play until the
// player reaches the goal or is held, fades out with the transition of what follows and goes to the
// result screen, to the title, or restarts the stage in place.
#pragma once

#include "SceneBase.h"

class ChangeScene;
class EnemyManager;
class FadeManager;
class Light;
class NavMeshManager;
class Player;
class Sky;
class StageObjectManager;
class UIManager;

// ---- Constants ----------------------------------------------------------------------------------

enum PlayNextAction : int {
  PLAY_NEXT_TITLE = 0,
  PLAY_NEXT_RESTART = 1,
  PLAY_NEXT_RESULT = 2,
  PLAY_NEXT_NONE = 3,
};

// ---- Records ------------------------------------------------------------------------------------

class PlayScene : public SceneBase {
 public:
  PlayScene();
  ~PlayScene() override;

  void Update() override;
  void Draw() override;
  // What follows the fade out: a scene change, or the stage restarted in place.
  void Finish();
  // The restart: enemies, player, canvases and stage objects back to their start.
  void Restart();

  ChangeScene *changeScene = nullptr;
  FadeManager *fadeManager = nullptr;
  CameraManager *cameraManager = nullptr;
  Sky *sky = nullptr;
  Light *light = nullptr;
  Player *player = nullptr;
  EnemyManager *enemyManager = nullptr;
  NavMeshManager *navMeshManager = nullptr;
  UIManager *uiManager = nullptr;
  StageObjectManager *stageObjectManager = nullptr;
  int shadowMap = -1;
  bool shadowsOn = true;
  int nextAction = PLAY_NEXT_NONE;
};
