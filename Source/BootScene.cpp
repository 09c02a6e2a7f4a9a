// BootScene: builds the persistent objects in their fixed order and requests the title scene.
// Calls: the persistent objects' constructors. State: none of its own.

#include "BootScene.h"

#include "ChangeScene.h"
#include "ControlManager.h"
#include "DebugScreen.h"
#include "FadeManager.h"
#include "FrameLoop.h"
#include "NavMesh.h"
#include "SoundManager.h"
#include "StageSelector.h"
#include "TimeResult.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr char BOOT_SCENE_NEXT[] = "TitleScene";

// ---- Public functions ---------------------------------------------------------------------------

BootScene::BootScene() {
  // Without a persistent scene nothing is built, but Update still requests the title scene.
  if (persistentScene == nullptr) return;
  SceneBase &persistent = *persistentScene;
  // The debug screen, fade and menu are kept in variables because their draw priorities are set
  // below; the other five objects get none here.
  GameObject *debugScreen = new DebugScreen(&persistent);
  persistent.AddObject(debugScreen);
  GameObject *fade = new FadeManager(&persistent);
  persistent.AddObject(fade);
  GameObject *menu = new ChangeScene(&persistent);
  persistent.AddObject(menu);
  persistent.AddObject(new SoundManager(&persistent));
  // ChangeScene and FreeCamera find this object by searching the persistent scene. ChangeScene is
  // constructed before it, so it does that search in Init and not in its constructor.
  persistent.AddObject(new ControlManager(&persistent));
  persistent.AddObject(new TimeResult(&persistent));
  persistent.AddObject(new NavMeshManager());
  persistent.AddObject(new StageSelector(&persistent));
  persistent.SetDrawPriority(debugScreen, DRAW_PRIORITY_DEBUG_SCREEN);
  persistent.SetDrawPriority(menu, DRAW_PRIORITY_SCENE_MENU);
  persistent.SetDrawPriority(fade, DRAW_PRIORITY_FADE);
}

void BootScene::Update() {
  // The name and the flag form one request, the same pair ChangeScene sets on a click.
  nextSceneName = BOOT_SCENE_NEXT;
  sceneChangeRequested = true;
}

void BootScene::Draw() {}
