// ResultScene: after the goal. Fades in the result image and the play time in digit images, then
// lets the end menu appear; its choice leads back to the title or to a new play scene.
#pragma once

#include "SceneBase.h"

class ControlManager;
class FadeManager;
class TimeResult;
class UIManager;

class ResultScene : public SceneBase {
 public:
  ResultScene();
  ~ResultScene() override;

  void Update() override;
  void Draw() override;

  ControlManager *controlManager = nullptr;
  FadeManager *fadeManager = nullptr;
  TimeResult *timeResult = nullptr;
  UIManager *uiManager = nullptr;
  int resultImage = -1;
  int digitImage = -1;
  float imageAlpha = 0.0f;
  int dotImage = -1;
  float digitWidth = 0.0f;
  float digitHeight = 0.0f;
  int choice = 3;  // 0 title, 1 or 2 play again, 3 none yet
};

// The cell of a digit in the digit image, whose cells run 1 to 9, then 0.
int ResultDigitCell(int digit);
