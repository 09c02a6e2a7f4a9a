// Umbraquill's entry point: configures the library before it starts, starts the library, the effect
// library and the GUI, builds the persistent scene and the boot scene, runs the frame loop until the
// window closes or Escape is held, and shuts everything down in order. It reads no command line, no
// environment variable and no configuration file.

#include <windows.h>

#include "BootScene.h"
#include "EffectFiles.h"
#include "FatalError.h"
#include "FrameLoop.h"
#include "GameConstants.h"
#include "GuiBackend.h"
#include "PyrelithIntegration.h"
#include "Quenra.h"
#include "SceneBase.h"

// ---- Constants ----------------------------------------------------------------------------------

// The game runs with the library's log switched off; a test build keeps it on to read the scene
// changes and the leak report.
#ifndef GAME_LOG_OUTPUT
#define GAME_LOG_OUTPUT 0
#endif

static constexpr int GAME_ICON_RESOURCE = 101;
static constexpr int GAME_COLOR_BITS = 32;
static constexpr int GAME_REFRESH_RATE = 60;
static constexpr char GAME_CAPTION[] = "Umbraquill";
static constexpr int GAME_DIRECT3D_11 = 3;
static constexpr int GAME_EFFECT_INSTANCES = 8000;
static constexpr int GAME_DRAW_TARGET_BACK = -2;
static constexpr int GAME_KEY_ESCAPE = 1;

// ---- Internal functions -------------------------------------------------------------------------

// Every setting is made before the library starts.
static void Game_Configure(void) {
  SetWindowIconResource(GAME_ICON_RESOURCE);
  SetMainScreenMode(SCREEN_WIDTH, SCREEN_HEIGHT, GAME_COLOR_BITS, GAME_REFRESH_RATE);
  SetLogOutputEnabled(GAME_LOG_OUTPUT);
  SetMainWindowTitle(GAME_CAPTION);
  SetWindowScaleFactor(1.0, -1.0);
  ChangeWindowMode(1);
  SelectDirect3DVersion(GAME_DIRECT3D_11);
  SetSoundUseXAudio2(1);
}

// The library's settings that need it running, and the effect library's device hooks.
static void Game_SetUpRunning(void) {
  SetScreenModeChangeResetFlag(0);
  Pyrelith_RegisterDeviceCallbacks();
  Pyrelith_Set2DProjection(SCREEN_WIDTH, SCREEN_HEIGHT);
  SetDrawTargetGraph(GAME_DRAW_TARGET_BACK);
  SetRunInBackground(1);
  SetDepthTest3D(1);
  SetDepthWrite3D(1);
  SetWindowMessageHook(GuiWndProcHook);
}

static void Game_RunFrame(void) {
  BeginGuiFrame();
  FrameClock_TakeDeltaTime();
  ChangeSceneIfRequested();
  UpdateScenes();
  ClearCurrentDrawScreen(nullptr);
  DrawScenesAndGui();
  FlipScreen();
}

// ---- Entry point --------------------------------------------------------------------------------

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  FatalError_Install();
  Game_Configure();
  if (Quenra_Initialize() == -1) return -1;
  if (Pyrelith_Init(GAME_EFFECT_INSTANCES, EffectFileOpenCallback, EffectFileSizeCallback) == -1) {
    Quenra_Terminate();
    return -1;
  }
  Game_SetUpRunning();
  if (Gui_Start() != 0) {
    Pyrelith_End();
    Quenra_Terminate();
    return -1;
  }

  currentSceneName.clear();
  nextSceneName.clear();
  persistentScene = new SceneBase(SceneBase::PersistentTag{});
  currentScene = new BootScene();
  sceneChangeRequested = false;
  FrameClock_Start();

  while (Quenra_PumpMessages() != -1 && IsKeyDown(GAME_KEY_ESCAPE) == 0) {
    if (FrameClock_BeginFrameIfDue()) Game_RunFrame();
  }

  DeleteScenes();
  Gui_End();
  Pyrelith_End();
  Quenra_Terminate();
  return 0;
}
