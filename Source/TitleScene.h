// TitleScene: looping music, a block fade in, the title fading in, a pulsing start image, thunder
// with a face flashing at random intervals, and three keys that choose the play scene or an editor.
// After a choice the start image spins for a second, the title and the music fade out and the chosen
// scene is requested.
#pragma once

#include <string>

#include "SceneBase.h"
#include "UIManager.h"

class ChangeScene;
class ControlManager;
class FadeManager;

class TitleScene : public SceneBase {
 public:
  TitleScene();
  ~TitleScene() override;

  void Update() override;
  void Draw() override;
  // The choice of state 2, made once.
  void UpdateMenu();

  ChangeScene *changeScene = nullptr;
  FadeManager *fadeManager = nullptr;
  ControlManager *controlManager = nullptr;
  int titleImage = -1;
  int titleHalfWidth = 0, titleHalfHeight = 0;
  int titleAlpha = 0;
  UIFade titleFade;
  std::string choice;
  int faceImage = -1;
  int faceHalfWidth = 0, faceHalfHeight = 0;
  int thunderCounter = 0;
  bool flash = false;
  int startImage = -1;
  int startHalfWidth = 0, startHalfHeight = 0;
  float startAngle = 0.0f;
  float spinTime = 0.0f;
  bool idle = true;
  int music = -1;
  int buttonSound = -1;
  int thunderSounds[2] = {-1, -1};
  float musicLevel = 1.0f;
};

// A pad button pressed in this frame: some button of joypad 1 is down now and none was down before.
bool TitlePadPressed(const ControlManager *control);
