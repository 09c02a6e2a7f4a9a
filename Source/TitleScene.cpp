// The title scene: its five states, the menu keys, the thunder and the drawing of the title, face
// and start images. Calls: the resource cache, the game's sound table, the library's 2D drawing, the
// platform's unseeded rand. State: the scene's own fields.

#include "TitleScene.h"

#include <cmath>
#include <cstdlib>

#include "ChangeScene.h"
#include "ControlManager.h"
#include "FadeManager.h"
#include "FrameLoop.h"
#include "GameConstants.h"
#include "GamePorts.h"
#include "Object3DBase.h"
#include "Quenra.h"
#include "ResourceCache.h"

// ---- Constants ----------------------------------------------------------------------------------

static const std::string TITLE_IMAGE_PATH = "data/texture/title.png";
static const std::string TITLE_FACE_PATH = "data/texture/timFace.png";
static const std::string TITLE_START_PATH = "data/texture/start.png";
static const std::string TITLE_MUSIC_PATH = "data/sound/SE/Title/titleBack.mp3";
static const std::string TITLE_BUTTON_PATH = "data/sound/SE/Free/button.mp3";
static const std::string TITLE_THUNDER_PATHS[2] = {"data/sound/SE/Title/thunder_1.mp3",
                                                   "data/sound/SE/Title/thunder_2.mp3"};

static constexpr int TITLE_PLAY_BACKGROUND = 1;
static constexpr int TITLE_PLAY_LOOP = 3;
static constexpr float TITLE_MUSIC_VOLUME = 150.0f;
static constexpr int TITLE_THUNDER_VOLUME = 185;
static constexpr float TITLE_SPIN_IDLE = 0.017453292f;  // 1 degree a frame
static constexpr float TITLE_SPIN_CHOSEN = 0.6981317f;  // 40 degrees a frame
// Both limits count frames of the menu state: the flash and its thunder begin at 120, and from 123
// on a random draw decides in each frame whether the flash ends.
static constexpr int TITLE_THUNDER_FROM = 120;
static constexpr int TITLE_THUNDER_UNTIL = 123;
// Positions in ControlManager's keys table; TitleScene_KeyPressed checks them against the table's
// size.
static constexpr int TITLE_KEY_P = 25, TITLE_KEY_E = 14, TITLE_KEY_INSERT = 60;

enum TitleState : int {
  TITLE_STATE_SCREEN_FADE = 0,
  TITLE_STATE_TITLE_FADE = 1,
  TITLE_STATE_MENU = 2,
  TITLE_STATE_LEAVE = 3,
  TITLE_STATE_SCREEN_FADE_OUT = 4,
};

// ---- Internal functions -------------------------------------------------------------------------

static int TitleScene_LoadImage(const std::string &path, int *halfWidth, int *halfHeight) {
  const int image = LoadImageCached(path);
  int width = 0, height = 0;
  // A negative handle skips the size query, so both half sizes come out as 0.
  if (image >= 0) GetGraphDimensions(image, &width, &height);
  *halfWidth = width / 2;
  *halfHeight = height / 2;
  return image;
}

static bool TitleScene_KeyPressed(const ControlManager *control, int index) {
  if (control == nullptr || index < 0 || size_t(index) >= control->keys.size()) return false;
  const KeyBinding &key = control->keys[index];
  // True only in the frame where the key goes down, so holding it does not count as another press.
  return key.down && !key.downLast;
}

static void TitleScene_DrawCentred(int image, float x, float y, double scale, int alpha) {
  SetCurrentBlendMode(BLEND_MODE_ALPHA, alpha);
  DrawGraphRotatedF(x, y, scale, 0.0, image, 1, 0, 0);
}

// ---- Public functions ---------------------------------------------------------------------------

bool TitlePadPressed(const ControlManager *control) {
  if (control == nullptr || control->pads.empty()) return false;
  // Both flags are gathered over the whole pad before they are compared: with one button held,
  // pressing a second makes now and before both true, which is no new press.
  bool now = false, before = false;
  for (const KeyBinding &button : control->pads[0].buttons) {
    if (button.index < 0) continue;
    now = now || button.down;
    before = before || button.downLast;
  }
  return now && !before;
}

TitleScene::TitleScene() {
  // Without a persistent scene the three pointers stay null; Update then treats the screen fades
  // as finished and the keys as not pressed.
  if (persistentScene != nullptr) {
    changeScene = persistentScene->FindObject<ChangeScene>();
    fadeManager = persistentScene->FindObject<FadeManager>();
    controlManager = persistentScene->FindObject<ControlManager>();
  }
  titleImage = TitleScene_LoadImage(TITLE_IMAGE_PATH, &titleHalfWidth, &titleHalfHeight);
  faceImage = TitleScene_LoadImage(TITLE_FACE_PATH, &faceHalfWidth, &faceHalfHeight);
  startImage = TitleScene_LoadImage(TITLE_START_PATH, &startHalfWidth, &startHalfHeight);
  music = LoadSoundCached(TITLE_MUSIC_PATH);
  buttonSound = LoadSoundCached(TITLE_BUTTON_PATH);
  for (int i = 0; i < 2; ++i) thunderSounds[i] = LoadSoundCached(TITLE_THUNDER_PATHS[i]);
  sceneState = TITLE_STATE_SCREEN_FADE;
  GameSound().play(music, TITLE_PLAY_LOOP, 1);
}

// Deleting the cached music stops it.
TitleScene::~TitleScene() { ReleaseResourceCache(); }

void TitleScene::Update() {
  if (changeScene != nullptr && changeScene->open) return;
  GameSound().setVolume(int(musicLevel * TITLE_MUSIC_VOLUME), music);
  // Stepped before the switch, so a fade set by a state below first shows in the next frame, and
  // the states test an elapsed time that already includes this frame's step.
  titleAlpha = titleFade.StepBefore(deltaTime);

  switch (sceneState) {
    case TITLE_STATE_SCREEN_FADE:
      // The fade is requested only while none is active, so the request is not repeated over a
      // running one.
      if (fadeManager == nullptr || fadeManager->fade == nullptr || !fadeManager->fade->active) {
        SceneBase::Update();
        if (fadeManager != nullptr) fadeManager->StartFade(FADE_KIND_RANDOM, true, COLOR_BLACK, 2.0f);
      }
      if (fadeManager == nullptr || fadeManager->IsFadeOver()) {
        titleFade.Set(0, 255, 2.5f);
        sceneState = TITLE_STATE_TITLE_FADE;
      }
      break;
    case TITLE_STATE_TITLE_FADE:
      if (titleFade.elapsed >= titleFade.duration) {
        sceneState = TITLE_STATE_MENU;
      } else if (TitlePadPressed(controlManager)) {
        // A pad press skips the fade: the full elapsed time lets the next frame enter the menu,
        // and titleAlpha is set by hand because this frame's value was taken before the switch. A
        // button still held in the menu is not a new press, so the skip chooses nothing.
        titleFade.elapsed = titleFade.duration;
        titleAlpha = titleFade.endAlpha;
      }
      break;
    case TITLE_STATE_MENU:
      UpdateMenu();
      // UpdateMenu clears idle when a choice is made, so the fast spin starts in that same frame.
      // The angle advances per frame, while the spin's one second is measured with deltaTime.
      if (idle) {
        startAngle += TITLE_SPIN_IDLE;
      } else {
        spinTime += deltaTime;
        startAngle += TITLE_SPIN_CHOSEN;
        if (spinTime >= 1.0f) {
          // An angle of 0 gives the start image an alpha of 0 in Draw; the later states leave the
          // angle alone, so the image stays hidden.
          startAngle = 0.0f;
          titleFade.Set(255, 0, 2.0f);
          sceneState = TITLE_STATE_LEAVE;
        }
      }
      if (startAngle >= GAME_TWO_PI) startAngle = 0.0f;
      thunderCounter += 1;
      if (thunderCounter >= TITLE_THUNDER_FROM) {
        // The flag doubles as a guard that plays one thunder sound per flash, since this block is
        // entered in each frame from count 120 on.
        if (!flash) {
          const int sound = thunderSounds[std::rand() % 2];
          GameSound().play(sound, TITLE_PLAY_BACKGROUND, 1);
          GameSound().setVolume(TITLE_THUNDER_VOLUME, sound);
          flash = true;
        }
        // The random part is drawn anew in each frame, so the flash length varies: at count 130 a
        // draw of 7 or less ends it, and a larger one keeps it for at least another frame.
        if (thunderCounter >= TITLE_THUNDER_UNTIL + GetRandomInt(20)) {
          flash = false;
          thunderCounter = 0;
        }
      }
      SceneBase::Update();
      break;
    case TITLE_STATE_LEAVE:
      // The music follows the title's fade: 1 second into the 2 gives a level of 0.5, which the
      // next Update turns into a volume of 75.
      musicLevel = titleFade.duration > 0.0f ? 1.0f - titleFade.elapsed / titleFade.duration : 0.0f;
      if (titleFade.elapsed >= titleFade.duration) {
        if (fadeManager != nullptr) fadeManager->StartFade(FADE_KIND_RANDOM, false, COLOR_BLACK, 1.0f);
        sceneState = TITLE_STATE_SCREEN_FADE_OUT;
      }
      break;
    case TITLE_STATE_SCREEN_FADE_OUT:
      if (fadeManager == nullptr || fadeManager->IsFadeOver()) {
        nextSceneName = choice;
        sceneChangeRequested = true;
      }
      break;
    default:
      break;
  }
}

void TitleScene::UpdateMenu() {
  // The choice is not cleared again, so the first one stands and later presses are ignored.
  if (!choice.empty()) return;
  if (TitleScene_KeyPressed(controlManager, TITLE_KEY_P) || TitlePadPressed(controlManager)) {
    choice = "PlayScene";
  } else if (TitleScene_KeyPressed(controlManager, TITLE_KEY_E)) {
    choice = "EnemyToolScene";
  } else if (TitleScene_KeyPressed(controlManager, TITLE_KEY_INSERT)) {
    choice = "ObjectToolScene";
  } else {
    return;
  }
  // Ends a flash in progress and restarts the thunder count, so the spin begins without either.
  flash = false;
  thunderCounter = 0;
  idle = false;
  GameSound().play(buttonSound, TITLE_PLAY_BACKGROUND, 1);
}

void TitleScene::Draw() {
  SceneBase::Draw();
  // At scale 2 the face reaches 2 * faceHalfWidth to each side of its centre, so this x puts its
  // right edge on the screen's: a half width of 200 gives a centre 400 from the edge.
  TitleScene_DrawCentred(faceImage, float(SCREEN_WIDTH - 2 * faceHalfWidth), 450.0f, 2.0, flash ? 50 : 10);
  SetCurrentBlendMode(BLEND_MODE_NONE, 0);
  TitleScene_DrawCentred(titleImage, 800.0f, 450.0f, 1.0, titleAlpha);
  // Centred on the title's lower edge. The absolute sine gives two pulses a turn: alpha 0 at 0
  // degrees, 255 at 90 and 0 again at 180.
  TitleScene_DrawCentred(startImage, 800.0f, float(450 + titleHalfHeight), 1.0,
                         int(std::fabs(std::sin(startAngle)) * 255.0f));
  SetCurrentBlendMode(BLEND_MODE_NONE, 0);
}
