// Frame time of the play scene on the generated sample stage with every enemy it places, under the
// game's own set-up (window, Direct3D 11, GUI): frames per second and the share of each frame spent
// updating the scene (the enemies' manager apart, as "AI") and drawing it to the flipped screen.
// Run from the checkout's root (data/ is read relative to it). There is no peer for a whole game's
// frame: the numbers are watched from run to run.

#include <windows.h>

#include <chrono>
#include <cstdio>

#include "BootScene.h"
#include "EnemyManager.h"
#include "FrameLoop.h"
#include "GameConstants.h"
#include "GuiBackend.h"
#include "NavMesh.h"
#include "PlayScene.h"
#include "Quenra.h"
#include "SceneBase.h"

namespace {

constexpr int kWarmFrames = 60;
constexpr int kFrames = 600;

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
  SetDrawTargetGraph(-2);
  SetDepthTest3D(1);
  SetDepthWrite3D(1);
  if (Gui_Start() != 0) {
    std::printf("the GUI did not start (data/meiryo.ttc missing?)\n");
    Quenra_Terminate();
    return 1;
  }

  persistentScene = new SceneBase(SceneBase::PersistentTag{});
  currentScene = new BootScene();
  delete currentScene;
  if (NavMeshManager *nav = persistentScene->FindObject<NavMeshManager>()) nav->Load(0, 0);
  currentSceneName = "PlayScene";
  PlayScene *play = new PlayScene();
  currentScene = play;

  TimedObject *timed = nullptr;
  double update = 0.0, draw = 0.0;
  int enemies = 0;
  for (int frame = 0; frame < kWarmFrames + kFrames && Quenra_PumpMessages() != -1; ++frame) {
    if (frame == kWarmFrames) {
      update = draw = 0.0;
      for (ObjectEntry &entry : play->objects) {
        if (entry.object != play->enemyManager) continue;
        timed = new TimedObject(play->enemyManager);
        entry.object = timed;
      }
      play->drawDirty = true;
      enemies = int(play->enemyManager->enemies.size());
    }
    Gui_NewFrame();
    const double t0 = Now();
    UpdateScenes();
    const double t1 = Now();
    ClearCurrentDrawScreen(nullptr);
    DrawScenes();
    Gui_RenderFrame();
    Graphics_Hardware_RefreshDeviceState();
    FlipScreen();
    const double t2 = Now();
    update += t1 - t0;
    draw += t2 - t1;
  }
  if (timed != nullptr) {
    for (ObjectEntry &entry : play->objects) {
      if (entry.object == timed) entry.object = play->enemyManager;
    }
    play->drawDirty = true;
  }
  const double total = update + draw;
  const double ai = timed != nullptr ? timed->updateSeconds + timed->drawSeconds : 0.0;
  std::printf("play scene, sample stage, %d enemies, %d frames: %.1f fps (%.2f ms a frame)\n", enemies, kFrames,
              kFrames / total, 1000.0 * total / kFrames);
  std::printf("  update (without AI) %.1f %%, AI (enemy manager update and draw) %.1f %%, drawing %.1f %%\n",
              100.0 * (update - (timed != nullptr ? timed->updateSeconds : 0.0)) / total, 100.0 * ai / total,
              100.0 * (draw - (timed != nullptr ? timed->drawSeconds : 0.0)) / total);
  delete timed;
  DeleteScenes();
  Gui_End();
  Quenra_Terminate();
  return 0;
}
