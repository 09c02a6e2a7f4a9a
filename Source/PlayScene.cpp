// The play scene: building the stage, the fade-in / play / fade-out states, the restart in place and
// the two drawing passes. Calls: the scene's objects, the fade manager, the game's scene-drawing
// table (shadow map), the resource cache. State: the scene's own fields.

#include "PlayScene.h"

#include "CameraManager.h"
#include "ChangeScene.h"
#include "EnemyAIContext.h"
#include "EnemyBase.h"
#include "EnemyManager.h"
#include "FadeManager.h"
#include "GameConstants.h"
#include "GamePorts.h"
#include "NavMesh.h"
#include "Player.h"
#include "ResourceCache.h"
#include "TimeResult.h"
#include "UIManager.h"
#include "WorldObjects.h"
#include "stageObjectManager.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int PLAY_SHADOW_MAP_SIZE = 2048;
// Half the width of the shadowed square: 3000 units across on 2048 texels is about 1.5 units per
// texel. A larger reach shadows more ground with coarser edges.
static constexpr float PLAY_SHADOW_REACH = 1500.0f;
// Starting direction only; while shadows are on, Update replaces it each frame with the Light
// object's own direction.
static constexpr VEC3F PLAY_SHADOW_LIGHT = {0.5f, -1.0f, 0.0f};
static constexpr int PLAY_DRAW_PRIORITY_ENEMIES = 300;
static constexpr int PLAY_DRAW_PRIORITY_INTERFACE = 500;
static constexpr float PLAY_FADE_SECONDS = 1.0f;

// The states run fade in, play, end, fade out. The scene's objects update in the first three and
// stand still during the fade out.
enum PlaySceneState : int {
  PLAY_STATE_FADE_IN = 0,
  PLAY_STATE_PLAY = 2,
  PLAY_STATE_END = 3,
  PLAY_STATE_FADE_OUT = 4,
};

// ---- Internal functions -------------------------------------------------------------------------

static bool PlayScene_MenuOpen(const ChangeScene *menu) { return menu != nullptr && menu->open; }

// ---- Public functions ---------------------------------------------------------------------------

PlayScene::PlayScene() {
  if (persistentScene != nullptr) {
    changeScene = persistentScene->FindObject<ChangeScene>();
    fadeManager = persistentScene->FindObject<FadeManager>();
    navMeshManager = persistentScene->FindObject<NavMeshManager>();
  }
  cameraManager = AddCameraManager();
  light = new Light(this);
  AddObject(light);
  sky = new Sky(this);
  AddObject(sky);
  AddObject(new Fog(nullptr));
  enemyManager = new EnemyManager();
  AddObject(enemyManager);
  player = new Player(this);
  AddObject(player);
  AddGround();
  stageObjectManager = new StageObjectManager(this);
  AddObject(stageObjectManager);
  uiManager = AddUIManager(this);

  const GameSceneDrawFunctions &draw = GameSceneDraw();
  shadowMap = draw.createShadowMap(PLAY_SHADOW_MAP_SIZE, PLAY_SHADOW_MAP_SIZE);
  draw.setShadowMapLightDirection(shadowMap, PLAY_SHADOW_LIGHT);
  draw.setShadowMapArea(shadowMap, VEC3F{-PLAY_SHADOW_REACH, -1.0f, -PLAY_SHADOW_REACH},
                        VEC3F{PLAY_SHADOW_REACH, PLAY_SHADOW_REACH, PLAY_SHADOW_REACH});

  if (persistentScene != nullptr) {
    // TimeResult lives in the persistent scene and still holds the previous run's time, so a new
    // play scene clears it before the player starts counting.
    if (TimeResult *time = persistentScene->FindObject<TimeResult>()) time->minutes = time->seconds = time->frames = 0.0f;
  }
  SetDrawPriority(enemyManager, PLAY_DRAW_PRIORITY_ENEMIES);
  SetDrawPriority(uiManager, PLAY_DRAW_PRIORITY_INTERFACE);
  sceneState = PLAY_STATE_FADE_IN;
  nextAction = PLAY_NEXT_NONE;
  shadowsOn = true;
  stageObjectManager->cullByDistance = true;
  // These pointers are lent to an object that outlives this scene; the destructor must take them
  // back.
  if (navMeshManager != nullptr) {
    navMeshManager->cameraManager = cameraManager;
    navMeshManager->stageObjects = stageObjectManager;
    navMeshManager->showWindow = false;
  }
  cameraManager->showWindow = false;
}

// The cached resources go before the objects that used them; the navigation mesh outlives the scene
// and must not keep its managers.
PlayScene::~PlayScene() {
  if (shadowMap > 0) GameDraw().deleteHandle(shadowMap);
  GameDraw().setDefaultLightEnable(1);
  ReleaseResourceCache();
  if (navMeshManager != nullptr) {
    navMeshManager->cameraManager = nullptr;
    navMeshManager->stageObjects = nullptr;
  }
}

// An open menu returns before anything else, so the objects, the shadow area and the state machine
// all pause together.
void PlayScene::Update() {
  if (PlayScene_MenuOpen(changeScene)) return;
  const GameSceneDrawFunctions &draw = GameSceneDraw();
  const VEC3F p = player->transform.position;
  // The area moves with the player: at x = 200 it spans -1300 to 1700. It starts 1 unit below the
  // player's position and reaches 1500 above it.
  draw.setShadowMapArea(shadowMap, VEC3F{p.x - PLAY_SHADOW_REACH, p.y - 1.0f, p.z - PLAY_SHADOW_REACH},
                        VEC3F{p.x + PLAY_SHADOW_REACH, p.y + PLAY_SHADOW_REACH, p.z + PLAY_SHADOW_REACH});
  if (shadowsOn) draw.setShadowMapLightDirection(shadowMap, light->lightDirection);

  switch (sceneState) {
    case PLAY_STATE_FADE_IN:
      SceneBase::Update();
      if (fadeManager == nullptr) {
        sceneState = PLAY_STATE_PLAY;
        break;
      }
      // A fade is started only when none is active, otherwise every frame would begin it again and
      // it could not finish.
      if (fadeManager->fade == nullptr || !fadeManager->fade->active) {
        fadeManager->StartFade(FADE_KIND_RANDOM, true, COLOR_BLACK, PLAY_FADE_SECONDS);
      }
      if (fadeManager->IsFadeOver()) sceneState = PLAY_STATE_PLAY;
      break;
    case PLAY_STATE_PLAY:
      SceneBase::Update();
      // The goal chooses the result screen itself. Being held leaves nextAction alone, so the end
      // state waits for a choice.
      if (player->moveState == GOAL) {
        nextAction = PLAY_NEXT_RESULT;
        sceneState = PLAY_STATE_END;
      } else if (player->moveState == HELD) {
        sceneState = PLAY_STATE_END;
      }
      break;
    case PLAY_STATE_END:
      SceneBase::Update();
      // Relies on title, restart and result being the consecutive values 0 to 2. PLAY_NEXT_NONE is
      // 3, so the objects keep updating here until a choice is made.
      if (nextAction < PLAY_NEXT_TITLE || nextAction > PLAY_NEXT_RESULT) break;
      // The action's number doubles as the kind of fade, so renumbering PlayNextAction also
      // changes the transitions.
      if (fadeManager != nullptr) fadeManager->StartFade(nextAction, false, COLOR_BLACK, PLAY_FADE_SECONDS);
      sceneState = PLAY_STATE_FADE_OUT;
      break;
    case PLAY_STATE_FADE_OUT:
      if (fadeManager == nullptr || fadeManager->IsFadeOver()) Finish();
      break;
    default:
      break;
  }
}

// Title and result raise a scene change and leave the state as it is; a restart goes back to the
// fade-in state, which ends the calls from the fade out.
void PlayScene::Finish() {
  switch (nextAction) {
    case PLAY_NEXT_TITLE:
      nextSceneName = "TitleScene";
      sceneChangeRequested = true;
      break;
    case PLAY_NEXT_RESULT:
      nextSceneName = "ResultScene";
      sceneChangeRequested = true;
      break;
    case PLAY_NEXT_RESTART:
      Restart();
      break;
    default:
      break;
  }
}

void PlayScene::Restart() {
  sceneState = PLAY_STATE_FADE_IN;
  nextAction = PLAY_NEXT_NONE;
  shadowsOn = true;
  for (EnemyBase *enemy : enemyManager->enemies) {
    enemy->transform = enemy->spawnTransform;
    if (enemy->aiContext != nullptr) enemy->aiContext->ResetForRestart();
    enemy->ResetState();
  }
  player->Reset();
  for (Canvas *canvas : uiManager->canvases) canvas->Init();
  stageObjectManager->RestoreFromRows();
}

// With shadows on, the scene is drawn twice: first into the shadow map, then to the screen with
// that map applied.
void PlayScene::Draw() {
  if (!shadowsOn) {
    SceneBase::Draw();
    return;
  }
  const GameSceneDrawFunctions &draw = GameSceneDraw();
  // The camera manager, sky and interface must stay out of the shadow map. Their flags are
  // restored outside the test below, so the screen pass shows them even when the map could not be
  // opened.
  cameraManager->drawEnabled = false;
  sky->visible = false;
  uiManager->drawEnabled = false;
  if (draw.beginShadowMapDraw(shadowMap) == 0) {
    SceneBase::Draw();
    draw.endShadowMapDraw();
  }
  cameraManager->drawEnabled = true;
  sky->visible = true;
  uiManager->drawEnabled = true;
  draw.setShadowMapSlot(shadowMap, 0);
  SceneBase::Draw();
  // Detaches the map so that drawing after this scene does not receive its shadows.
  draw.setShadowMapSlot(-1, 0);
}
