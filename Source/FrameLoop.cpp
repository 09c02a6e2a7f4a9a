// The frame loop's globals, frame pacing, scene change and the frame's GUI. Calls: the library's clocks
// (the millisecond clock and the performance counter), log and device state, the scene factory, the
// GUI. State: the globals and the frame clock below.

#include "FrameLoop.h"

#include <climits>

#include "BootScene.h"
#include "ChangeScene.h"
#include "GuiBackend.h"
#include "Quenra.h"
#include "SceneBase.h"
#include "sceneFactory.h"

// ---- Records ------------------------------------------------------------------------------------

struct FRAME_CLOCK {
  int64_t previousPerfCount;  // at the start of the previous frame
  int previousMs;             // millisecond clock at the start of the previous frame
};

// ---- Globals ------------------------------------------------------------------------------------

SceneBase *persistentScene = nullptr;
SceneBase *currentScene = nullptr;
std::string currentSceneName;
std::string nextSceneName;
bool sceneChangeRequested = false;
float deltaTime = 0.0f;

static FRAME_CLOCK g_FrameClock = {0, 0};

// ---- Frame pacing -------------------------------------------------------------------------------

bool IsFrameDue(int nowMs, int previousMs) {
  const uint32_t elapsed = (uint32_t(nowMs) - uint32_t(previousMs)) & 0x7FFFFFFFu;
  return elapsed >= uint32_t(FRAME_INTERVAL_MS);
}

void FrameClock_Start(void) {
  g_FrameClock.previousPerfCount = GetPerfCounter();
  g_FrameClock.previousMs = GetMillisecondCounter();
}

// The frame starts at the time read, not at the previous start plus the interval: frames are at
// least the interval apart and never catch up.
bool FrameClock_BeginFrameIfDue(void) {
  const int now = GetMillisecondCounter();
  if (!IsFrameDue(now, g_FrameClock.previousMs)) return false;
  g_FrameClock.previousMs = now;
  return true;
}

// The library converts the counter's ticks at its frequency (nanoseconds, far finer than a float of
// a frame's seconds holds).
void FrameClock_TakeDeltaTime(void) {
  const int64_t now = GetPerfCounter();
  const uint64_t elapsed = now > g_FrameClock.previousPerfCount ? uint64_t(now - g_FrameClock.previousPerfCount) : 0;
  deltaTime = float(double(PerfCountToNanoseconds(elapsed)) * 1e-9);
  g_FrameClock.previousPerfCount = now;
}

// ---- Scenes -------------------------------------------------------------------------------------

SceneChangePlan PlanSceneChange(const std::string &currentName, const std::string &requestedName) {
  if (currentName == LOAD_SCENE_NAME) return {requestedName, std::string()};
  return {LOAD_SCENE_NAME, requestedName};
}

void ChangeSceneIfRequested(void) {
  if (!sceneChangeRequested) return;
  const SceneChangePlan plan = PlanSceneChange(currentSceneName, nextSceneName);
  nextSceneName = plan.sceneName;
  delete currentScene;
  currentScene = nullptr;
  Log_PrintfSjis("SceneChange: \"%s\" -> \"%s\" (load target \"%s\")", currentSceneName.c_str(),
                 plan.sceneName.c_str(), plan.loadTarget.c_str());
  currentSceneName = nextSceneName;
  currentScene = SceneFactory(plan.loadTarget);
  sceneChangeRequested = false;
}

void UpdateScenes(void) {
  if (currentScene != nullptr) currentScene->Update();
  if (persistentScene != nullptr) persistentScene->Update();
}

void DrawScenes(void) {
  if (currentScene != nullptr) currentScene->Draw();
  if (persistentScene != nullptr) persistentScene->Draw();
}

void BeginGuiFrame(void) {
  const ChangeScene *menu = persistentScene != nullptr ? persistentScene->FindObject<ChangeScene>() : nullptr;
  Gui_SetInputBlocked(menu != nullptr && menu->open);
  Gui_NewFrame();
}

void DrawScenesAndGui(void) {
  if (currentScene != nullptr) currentScene->Draw();
  if (persistentScene != nullptr) persistentScene->DrawPriorities(INT_MIN, DRAW_PRIORITY_SCENE_MENU - 1);
  // The GUI sets the device behind the library's state cache; the cache sends its state again.
  if (Gui_RenderFrame()) Graphics_Hardware_RefreshDeviceState();
  if (persistentScene != nullptr) persistentScene->DrawPriorities(DRAW_PRIORITY_SCENE_MENU, INT_MAX);
}

void DeleteScenes(void) {
  delete currentScene;
  currentScene = nullptr;
  delete persistentScene;
  persistentScene = nullptr;
}
