// LoadScene: between every two scenes. Frees the ended scene's resources, fades in over a scrolling
// background, switches asynchronous loading on, preloads the stage models the next scene places,
// shows a progress bar with a percentage and an animated icon while the loads run, switches
// asynchronous loading off, fades out and requests the target scene.
#pragma once

#include <string>

#include "SceneBase.h"

class FadeManager;
class NavMeshManager;

class LoadScene : public SceneBase {
 public:
  explicit LoadScene(const std::string &target);
  ~LoadScene() override;

  void Update() override;
  void Draw() override;
  // Every model of the model table through the resource cache, then the stage's navigation mesh.
  void PreloadModels();
  // 0 to 1: the share of the preloaded models done.
  float Progress() const;

  FadeManager *fadeManager = nullptr;
  NavMeshManager *navMeshManager = nullptr;
  std::string target;
  int iconImage = -1;
  int backImage = -1;
  int backWidth = 0, backHeight = 0;
  int scrollCounter = 0;
  int iconCounter = 0;
  int modelCount = 0;
  bool loadStarted = false;
  bool fadeOutAtEnd = true;
};

// The progress rule: with models, 1 - remaining jobs / models; else 1 once the loads were issued.
float LoadProgress(int modelCount, int remainingJobs, bool loadStarted);
