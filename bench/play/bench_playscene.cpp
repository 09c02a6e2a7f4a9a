// Frame time of the play scene on the generated sample stage with every enemy it places, under the
// game's own set-up (window, Direct3D 11, GUI), entered through the loading scene as the game enters
// it. Prints the share of each frame spent updating the scene (the enemies' manager apart, as "AI"),
// submitting its drawing and waiting for the rasteriser in the flip; then one frame's Direct3D 11
// calls, recorded as the library makes them, are replayed by a bare loop on the same device (the
// peer: the same work with nothing of the library or the game in between), in alternating rounds with
// the scene, best of several. Last the longest frame after the loading scene: over the timed play and
// over a walk of the camera along both faces of every wall of the stage, looking along the wall and
// into it. Run from the checkout's root (data/ is read relative to it), or with UQ_SOURCE_DIR naming it.

#include <windows.h>

#include <d3d11.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "BenchTiming.h"
#include "BootScene.h"
#include "CameraManager.h"
#include "EnemyManager.h"
#include "FrameLoop.h"
#include "FrameReplay.h"
#include "GameConstants.h"
#include "GameVector.h"
#include "GuiBackend.h"
#include "PlayScene.h"
#include "QnGraphicsD3D11.h"
#include "QnGraphicsD3D11Wrapper.h"
#include "QnGraphicsFlip.h"
#include "Quenra.h"
#include "SceneBase.h"
#include "imgui.h"
#include "stageObjectManager.h"

namespace {

// Frame counts (a few in a smoke run, which also stops the wall walk after its first stops).
const int kWarmFrames = bench::Scaled(20, 2);
const int kFrames = bench::Scaled(120, 4);
constexpr int kRounds = 3;
const int kRoundFrames = bench::Scaled(20, 2);
constexpr float kWallStep = 400.0f;  // camera stops along a wall
constexpr float kWallGap = 45.0f;    // camera distance from the wall's face

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Stands in the scene's list for the enemy manager once every object has started, so that the
// manager's update and draw are timed on their own.
class TimedObject : public GameObject {
 public:
  explicit TimedObject(GameObject *inner) : inner_(inner) {}
  ~TimedObject() override = default;
  void Update() override {
    const double start = Now();
    inner_->Update();
    updateSeconds += Now() - start;
  }
  void Draw() override {
    const double start = Now();
    inner_->Draw();
    drawSeconds += Now() - start;
  }
  double updateSeconds = 0.0, drawSeconds = 0.0;

 private:
  GameObject *inner_;
};

struct FrameTimes {
  double update = 0, submit = 0, wait = 0, longest = 0;
  int frames = 0;
};

// One frame as the game runs it (main.cpp), with the camera put in place after the update when asked.
int g_updateCalls = 0;  // device calls recorded by the end of the update (of the recorded frame)

void RunFrame(FrameTimes *times, const VEC3F *eye = nullptr, const VEC3F *look = nullptr) {
  const double t0 = Now();
  BeginGuiFrame();
  FrameClock_TakeDeltaTime();
  ChangeSceneIfRequested();
  UpdateScenes();
  if (eye != nullptr) {
    auto *play = dynamic_cast<PlayScene *>(currentScene);
    CameraBase *camera = play != nullptr ? play->cameraManager->GetCamera(play->cameraManager->activeIndex) : nullptr;
    if (camera != nullptr) {
      camera->transform.position = *eye;
      camera->target = *look;
    }
  }
  const double t1 = Now();
  g_updateCalls = framereplay::RecordedCalls();
  ClearCurrentDrawScreen(nullptr);
  DrawScenesAndGui();
  const double t2 = Now();
  FlipScreen();
  const double t3 = Now();
  if (times != nullptr) {
    times->update += t1 - t0;
    times->submit += t2 - t1;
    times->wait += t3 - t2;
    times->longest = std::max(times->longest, t3 - t0);
    ++times->frames;
  }
}

IDXGISwapChain *MainSwapChain() { return g_GraphicsD3D11.OutputWindows[g_GraphicsD3D11.MainOutputWindow].SwapChain; }

// The camera along both faces of every wall (the stage's inner walls and its border), a stop every
// kWallStep, looking along the wall and then half into it; the longest frame.
double WallWalk(PlayScene *play, int *stops) {
  FrameTimes times;
  *stops = 0;
  for (StageObject *object : play->stageObjectManager->objects) {
    float half = 0;
    if (object->modelKind == 5) half = 500;
    if (object->modelKind == 6) half = 250;
    if (object->modelKind == 9) half = 2000;
    if (half == 0) continue;
    half *= object->GetScale().x;
    const MAT4F turn = MakeRotationMatrix(object->GetRotation());
    const VEC3F centre = object->GetPosition();
    for (float side : {-1.0f, 1.0f}) {
      for (float x = -half; x <= half; x += kWallStep) {
        const float z = side * (25.0f + kWallGap);
        const VEC3F eye = centre + Transformed(VEC3F{x, 160.0f, z}, turn);
        const VEC3F along = centre + Transformed(VEC3F{x + 600.0f, 120.0f, z}, turn);
        const VEC3F into = centre + Transformed(VEC3F{x + 300.0f, 100.0f, -z}, turn);
        RunFrame(&times, &eye, &along);
        RunFrame(&times, &eye, &into);
        ++*stops;
        if (bench::Smoke() && *stops >= 2) return times.longest;
      }
    }
  }
  return times.longest;
}

}  // namespace

int main() {
  SetMainScreenMode(SCREEN_WIDTH, SCREEN_HEIGHT, 32, 60);
  SetLogOutputEnabled(0);
  SetMainWindowTitle("UqBenchPlayScene");
  ChangeWindowMode(1);
  SelectDirect3DVersion(3);
  SetRunInBackground(1);
  if (Quenra_Initialize() == -1) {
    std::printf("the library did not start\n");
    return 1;
  }
  // UQ_SOURCE_DIR names the checkout when the run starts elsewhere (the smoke run, in its own folder,
  // where the log has just been opened).
  if (const char *source = std::getenv("UQ_SOURCE_DIR"); source != nullptr && !SetCurrentDirectoryA(source)) {
    std::printf("cannot enter %s\n", source);
    return 1;
  }
  SetDrawTargetGraph(-2);
  SetDepthTest3D(1);
  SetDepthWrite3D(1);
  if (Gui_Start() != 0) {
    std::printf("the GUI did not start (data/meiryo.ttc missing?)\n");
    Quenra_Terminate();
    return 1;
  }
  // The checkout is the working folder: the GUI keeps no settings file in it.
  ImGui::GetIO().IniFilename = nullptr;

  // Boot, then the loading scene leading to the play scene, as a change requested from the title.
  persistentScene = new SceneBase(SceneBase::PersistentTag{});
  currentScene = new BootScene();
  currentSceneName = "TitleScene";
  nextSceneName = "PlayScene";
  sceneChangeRequested = true;
  FrameClock_Start();
  const double loadStart = Now();
  int loadFrames = 0;
  while (dynamic_cast<PlayScene *>(currentScene) == nullptr && Quenra_PumpMessages() != -1) {
    RunFrame(nullptr);
    ++loadFrames;
  }
  auto *play = dynamic_cast<PlayScene *>(currentScene);
  if (play == nullptr) {
    std::printf("the play scene did not start\n");
    return 1;
  }
  const double loadSeconds = Now() - loadStart;

  FrameTimes warm;
  for (int frame = 0; frame < kWarmFrames && Quenra_PumpMessages() != -1; ++frame) RunFrame(&warm);
  TimedObject *timed = nullptr;
  for (ObjectEntry &entry : play->objects) {
    if (entry.object != play->enemyManager) continue;
    timed = new TimedObject(play->enemyManager);
    entry.object = timed;
  }
  play->drawDirty = true;
  const int enemies = int(play->enemyManager->enemies.size());
  FrameTimes played;
  for (int frame = 0; frame < kFrames && Quenra_PumpMessages() != -1; ++frame) RunFrame(&played);
  if (timed != nullptr) {
    for (ObjectEntry &entry : play->objects) {
      if (entry.object == timed) entry.object = play->enemyManager;
    }
    play->drawDirty = true;
  }

  const double total = played.update + played.submit + played.wait;
  const double aiUpdate = timed != nullptr ? timed->updateSeconds : 0.0;
  const double aiDraw = timed != nullptr ? timed->drawSeconds : 0.0;
  std::printf("play scene, sample stage, %d enemies (loading scene: %d frames, %.1f s)\n", enemies, loadFrames, loadSeconds);
  std::printf("  %d frames: %.1f fps (%.2f ms a frame)\n", played.frames, played.frames / total, 1000.0 * total / played.frames);
  std::printf("  update (without AI) %.1f %%, AI (enemy manager update and draw) %.1f %%, drawing submission %.1f %%, "
              "rasteriser wait in the flip %.1f %%\n",
              100.0 * (played.update - aiUpdate) / total, 100.0 * (aiUpdate + aiDraw) / total,
              100.0 * (played.submit - aiDraw) / total, 100.0 * played.wait / total);
  std::fflush(stdout);

  // One frame recorded, then the scene and the replay in alternating rounds.
  ID3D11DeviceContext *context = g_DirectXAPI.Context;
  framereplay::Install(context);
  framereplay::Begin();
  RunFrame(nullptr);
  framereplay::End();
  framereplay::Remove(context);
  std::printf("one frame recorded: %d calls (%d of them in the update), %d draws (%d not replayable)\n",
              framereplay::RecordedCalls(), g_updateCalls, framereplay::RecordedDraws(), framereplay::UnreplayableCalls());
  framereplay::PrintDrawSummary();
  std::fflush(stdout);
  const unsigned sync = GetVSyncWaitEnabled() ? 1u : 0u;
  const std::vector<double> perFrame = bench::Alternate(kRounds,
                                                        {[&] {
                                                           Quenra_PumpMessages();
                                                           FrameTimes scene;
                                                           const double s0 = Now();
                                                           for (int frame = 0; frame < kRoundFrames; ++frame)
                                                             RunFrame(&scene);
                                                           played.longest = std::max(played.longest, scene.longest);
                                                           return (Now() - s0) / kRoundFrames;
                                                         },
                                                         [&] {
                                                           const double r0 = Now();
                                                           for (int frame = 0; frame < kRoundFrames; ++frame)
                                                             framereplay::Replay(context, MainSwapChain(), sync);
                                                           const double seconds = (Now() - r0) / kRoundFrames;
                                                           // The replay left the device as the recorded frame's end
                                                           // did; the library's mirrors match it.
                                                           Graphics_Hardware_RefreshDeviceState();
                                                           return seconds;
                                                         }},
                                                        false);
  const double bestScene = perFrame[0], bestReplay = perFrame[1];
  std::printf(
      "  scene %.2f ms a frame, bare replay of its calls %.2f ms (best of %d alternating rounds of %d frames)\n",
      1000.0 * bestScene, 1000.0 * bestReplay, bench::Scaled(kRounds, 1), kRoundFrames);
  std::printf("  scene / replay speed: %.2f\n", bestReplay / bestScene);
  std::fflush(stdout);

  int stops = 0;
  const double wallLongest = WallWalk(play, &stops);
  std::printf("longest frame after loading: play %.3f s, camera along every wall (%d stops) %.3f s\n",
              std::max(warm.longest, played.longest), stops, wallLongest);
  framereplay::Clear();
  delete timed;
  DeleteScenes();
  Gui_End();
  Quenra_Terminate();
  return 0;
}
