// The frame loop's state and steps: the six globals that the rest of the game reads, the 16 ms frame
// pacing on the library's 31-bit millisecond clock, the frame time from the performance counter, the
// scene change that leads every change through the loading scene, and the frame's GUI between the
// scenes' drawing and the scene menu's. WinMain (main.cpp) runs them.
#pragma once

#include <cstdint>
#include <string>

class SceneBase;

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int FRAME_INTERVAL_MS = 16;
static constexpr char LOAD_SCENE_NAME[] = "LoadScene";

// ---- Globals ------------------------------------------------------------------------------------

// Built before the first scene and kept for the whole run; its objects outlive every scene change.
extern SceneBase *persistentScene;
// The running scene; every SceneBase constructor writes it too.
extern SceneBase *currentScene;
// The name the scene factory was given for the running scene; empty while the boot scene runs.
extern std::string currentSceneName;
// A scene change is requested by setting nextSceneName and sceneChangeRequested together; it takes
// effect at the next frame, and the later of two requests in one frame wins.
extern std::string nextSceneName;
extern bool sceneChangeRequested;
// Seconds from the start of the previous frame to the start of this one.
extern float deltaTime;

// ---- Records ------------------------------------------------------------------------------------

// What a requested change builds: the scene named sceneName, and for the loading scene the scene it
// leads to (empty otherwise).
struct SceneChangePlan {
  std::string sceneName;
  std::string loadTarget;
};

// ---- Functions ----------------------------------------------------------------------------------

// True when at least FRAME_INTERVAL_MS have passed from previousMs to nowMs on the wrapping 31-bit
// clock.
bool IsFrameDue(int nowMs, int previousMs);
// Every change goes through the loading scene, except the change out of the loading scene itself.
SceneChangePlan PlanSceneChange(const std::string &currentName, const std::string &requestedName);

// Reads the clocks at the end of start-up: the first frame's deltaTime counts from here.
void FrameClock_Start(void);
// True when the next frame is due; it then starts now.
bool FrameClock_BeginFrameIfDue(void);
// deltaTime from the performance counter since the previous frame.
void FrameClock_TakeDeltaTime(void);

// When a change is requested: deletes the current scene and builds the next through the factory.
void ChangeSceneIfRequested(void);
// The current scene, then the persistent scene.
void UpdateScenes(void);
void DrawScenes(void);
// Dear ImGui's frame, given no input while the persistent scene's menu is open: the menu takes the
// clicks, drawn over the GUI's windows.
void BeginGuiFrame(void);
// The frame's picture over the cleared screen: the current scene and the persistent scene's objects
// below the scene menu's draw priority, the GUI rendered over them (the library's device state put
// back after it), then the persistent scene's objects from the scene menu's draw priority up (the
// menu and the fade over it).
void DrawScenesAndGui(void);
// Shut-down: the current scene, then the persistent scene with its objects.
void DeleteScenes(void);
