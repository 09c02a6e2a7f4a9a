// The result scene: the fade-in of the result image and the play time, the end menu, the fade out
// to the choice. Calls: the library's graph loading and 2D drawing, the fade manager, the interface.
// State: the scene's own fields and images.

#include "ResultScene.h"

#include "ControlManager.h"
#include "DataError.h"
#include "FadeManager.h"
#include "GameConstants.h"
#include "GamePorts.h"
#include "TimeResult.h"
#include "UIManager.h"

// ---- Constants ----------------------------------------------------------------------------------

static const std::string RESULT_IMAGE_PATH = "data/texture/result.png";
static const std::string RESULT_DIGITS_PATH = "data/texture/num.png";
static const std::string RESULT_DOT_PATH = "data/texture/dot.png";
static constexpr float RESULT_ALPHA_STEP = 4.25f;
static constexpr float RESULT_DIGIT_SCALE = 0.2f;
static constexpr float RESULT_TIME_X = 810.0f;
static constexpr float RESULT_TIME_Y = 300.0f;
static constexpr float RESULT_FADE_SECONDS = 1.0f;

// ---- Internal functions -------------------------------------------------------------------------

// The units digit of value at x and its tens one digit width to the left.
static void ResultScene_DrawTwoDigits(const ResultScene &scene, float value, float x) {
  const int whole = int(value);
  const float w = scene.digitWidth * RESULT_DIGIT_SCALE;
  const int digits[2] = {whole % 10, whole / 10 % 10};
  for (int i = 0; i < 2; ++i) {
    const int cell = ResultDigitCell(digits[i] < 0 ? -digits[i] : digits[i]);
    DrawGraphPartRotatedF(x - w * float(i), RESULT_TIME_Y, int(scene.digitWidth * float(cell)), 0, int(scene.digitWidth),
                          int(scene.digitHeight), RESULT_DIGIT_SCALE, 0.0, scene.digitImage, 1, 0, 0);
  }
}

// ---- Public functions ---------------------------------------------------------------------------

int ResultDigitCell(int digit) { return digit == 0 ? 9 : digit - 1; }

// The digit image is the one thing the screen cannot do without: without it the time is reported
// and left out.
ResultScene::ResultScene() {
  if (persistentScene != nullptr) {
    controlManager = persistentScene->FindObject<ControlManager>();
    fadeManager = persistentScene->FindObject<FadeManager>();
    timeResult = persistentScene->FindObject<TimeResult>();
  }
  uiManager = AddUIManager(this);
  const GameDrawFunctions &draw = GameDraw();
  resultImage = draw.loadGraph(RESULT_IMAGE_PATH.c_str(), 0);
  digitImage = draw.loadGraph(RESULT_DIGITS_PATH.c_str(), 0);
  dotImage = draw.loadGraph(RESULT_DOT_PATH.c_str(), 0);
  if (digitImage <= 0) {
    ReportDataError(RESULT_DIGITS_PATH + ": the digit image did not load (numImage > 0); the play time is not shown");
  } else {
    GetGraphDimensionsF(digitImage, &digitWidth, &digitHeight);
    digitWidth /= 10.0f;
  }
  sceneState = 0;
  choice = 3;
}

ResultScene::~ResultScene() {
  const GameDrawFunctions &draw = GameDraw();
  for (int image : {resultImage, digitImage, dotImage}) {
    if (image > 0) draw.deleteHandle(image);
  }
}

void ResultScene::Update() {
  SceneBase::Update();
  switch (sceneState) {
    case 0:
      if (fadeManager != nullptr) fadeManager->StartFade(FADE_KIND_RANDOM, true, COLOR_BLACK, 0.0f);
      imageAlpha += RESULT_ALPHA_STEP;
      if (imageAlpha >= 255.0f) sceneState = 1;
      break;
    case 1:
      if (uiManager != nullptr) {
        if (UI_ChangeScene *menu = uiManager->FindEndMenu()) menu->StartAppear();
      }
      sceneState = 2;
      break;
    case 2:
      if (choice == 3) break;
      if (fadeManager != nullptr) fadeManager->StartFade(FADE_KIND_RANDOM, false, COLOR_BLACK, RESULT_FADE_SECONDS);
      sceneState = 3;
      break;
    case 3:
      sceneState = 4;
      break;
    case 4:
      if (fadeManager != nullptr && !fadeManager->IsFadeOver()) break;
      if (choice == 0) {
        nextSceneName = "TitleScene";
      } else {
        nextSceneName = "PlayScene";
      }
      sceneChangeRequested = true;
      break;
    default:
      break;
  }
}

void ResultScene::Draw() {
  SceneBase::Draw();
  SetCurrentBlendMode(BLEND_MODE_ALPHA, int(imageAlpha));
  DrawGraphRotatedF(800.0f, 200.0f, 1.0, 0.0, resultImage, 1, 0, 0);
  if (timeResult != nullptr && digitImage > 0) {
    const float w = digitWidth * RESULT_DIGIT_SCALE;
    ResultScene_DrawTwoDigits(*this, timeResult->frames, RESULT_TIME_X + 3.0f * w);
    DrawGraphRotatedF(RESULT_TIME_X + w, RESULT_TIME_Y, 1.0, 0.0, dotImage, 1, 0, 0);
    ResultScene_DrawTwoDigits(*this, timeResult->seconds, RESULT_TIME_X);
    DrawGraphRotatedF(RESULT_TIME_X - 2.0f * w, RESULT_TIME_Y, 1.0, 0.0, dotImage, 1, 0, 0);
    ResultScene_DrawTwoDigits(*this, timeResult->minutes, RESULT_TIME_X - 3.0f * w);
  }
  SetCurrentBlendMode(BLEND_MODE_NONE, 0);
}
