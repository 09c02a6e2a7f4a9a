// The interface canvases of the play and result scenes. Calls: the library's 2D drawing and blend
// mode, the resource cache, the game's sound and scene-drawing tables. State: the canvases' own.

#include "UIManager.h"

#include <cmath>

#include "CameraManager.h"
#include "ControlManager.h"
#include "EnemyAIContext.h"
#include "EnemyBase.h"
#include "EnemyManager.h"
#include "FrameLoop.h"
#include "GamePorts.h"
#include "GameVector.h"
#include "PlayScene.h"
#include "Player.h"
#include "ResultScene.h"
#include "SceneBase.h"
#include "stageObjectManager.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int UI_PLAY_BACKGROUND = 1;  // play type: once, in the background
static constexpr float UI_MENU_APPEAR_SECONDS = 1.2f;
static constexpr float UI_MENU_PULSE_STEP = 0.06981317f;  // 4 degrees a frame
static constexpr float UI_MENU_BOB = 25.0f;
// Positions in the first pad's button table; the key constants below are positions in the keys
// table.
static constexpr int UI_PAD_UP = 10, UI_PAD_DOWN = 12, UI_PAD_CONFIRM = 0;
static constexpr int UI_KEY_UP = 36, UI_KEY_DOWN = 38, UI_KEY_SPACE = 40;

static constexpr float UI_HAZE_SECONDS = 0.5f;
static constexpr float UI_STRUGGLE_FULL = 7.2f;
// A hair below a third of 7.2, so that a struggleTime of 7.2 divides to band 3 instead of rounding
// to just under it.
static constexpr float UI_PULSE_BAND = 2.3999999f;
// Radians a frame for each band of struggleTime: the damage frame pulses slower as the time grows
// and stands still in the last band.
static constexpr float UI_PULSE_SPEEDS[4] = {0.06283186f, 0.04188790f, 0.03141593f, 0.0f};
static constexpr float UI_STICK_RATE = 7.0f;

// A popup's timer runs from 1 to 0, so a mark stays up for about 90 frames.
static constexpr float UI_POPUP_STEP = 0.011111111f;  // 1/90 a frame
static constexpr float UI_POPUP_RISE = 30.0f;
static constexpr float UI_POPUP_SIZE = 30.0f;
static constexpr float UI_STUN_SIZE = 150.0f;
static constexpr float UI_STUN_TILT = 0.34906584f;  // 20 degrees
static constexpr int ENEMY_SUSPICIOUS = 1, ENEMY_FOUND = 2;

static constexpr float UI_GOAL_LIFT = 120.0f;
static constexpr float UI_GOAL_NEAR = 2500.0f;
static constexpr float UI_COMPASS_Y = 90.0f;
static constexpr float UI_START_IN_SECONDS = 1.0f;
static constexpr float UI_START_OUT_SECONDS = 4.5f;
static constexpr int PLAY_STATE_PLAYING = 2;

static const std::string UI_BUTTON_SOUND = "data/sound/SE/Free/button.mp3";
static const std::string UI_SURPRISED_SOUND = "data/sound/SE/Enemy/surprised.mp3";
static const std::string UI_GAME_OVER_JINGLE = "data/sound/JINGLE/Free/gameOver.mp3";
static const std::string PLAY_SCENE_NAME = "PlayScene";
static const std::string RESULT_SCENE_NAME = "ResultScene";

// ---- Internal functions -------------------------------------------------------------------------

static void UI_PlayBackground(int sound) { GameSound().play(sound, UI_PLAY_BACKGROUND, 1); }

// Falls back to 0 instead of subtracting a turn. The sines, and the squared sines and cosines,
// taken of these angles are the same at 0 and at a full turn, so the jump is at most about one
// step.
static float UI_Wrap(float angle) { return angle > GAME_TWO_PI ? 0.0f : angle; }

static bool UI_Pressed(const std::vector<KeyBinding> &table, int index) {
  // An index outside the table counts as not pressed, so a short or empty table needs no check by
  // the caller.
  if (index < 0 || size_t(index) >= table.size()) return false;
  return table[index].down && !table[index].downLast;
}

static bool UI_PadPressed(const ControlManager *control, int index) {
  return control != nullptr && !control->pads.empty() && UI_Pressed(control->pads[0].buttons, index);
}

static bool UI_KeyPressed(const ControlManager *control, int index) {
  return control != nullptr && UI_Pressed(control->keys, index);
}

// An image's drawing state: upright at (x, y) (its handle and size stay).
static void UI_Place(UIImage *image, int alpha, float x, float y, float scale = 1.0f) {
  image->alpha = alpha;
  image->x = x;
  image->y = y;
  image->angle = 0.0f;
  image->scale = scale;
}

static UIImage UI_Image(const std::string &name, float x, float y, int alpha, float scale) {
  UIImage image;
  // Loading comes first because UI_Place leaves the handle and size alone and sets only the
  // drawing state.
  LoadUIImage(image, name);
  UI_Place(&image, alpha, x, y, scale);
  return image;
}

// Enemies carry no head offset of their own: the markers sit on the head frame of the model.
static VEC3F UI_EnemyHead(const EnemyBase *enemy) {
  return TranslationOf(GameModel().getFrameWorldMatrix(enemy->modelHandle, enemy->headFrame));
}

static void UI_DrawBillboard(VEC3F position, float centreY, float size, float angle, int graph, int alpha) {
  // Only the blend mode is set and put back here; a brightness set by the caller still tints the
  // billboard, which is how the question mark gets its colour.
  SetCurrentBlendMode(BLEND_MODE_ALPHA, alpha);
  GameSceneDraw().drawBillboard(position, 0.5f, centreY, size, angle, graph, 1);
  SetCurrentBlendMode(BLEND_MODE_NONE, 0);
}

// ---- Fades and images ---------------------------------------------------------------------------

void UIFade::Set(int from, int to, float seconds) {
  // Restarts the ramp from its beginning even when another is running. The alpha reaches an image
  // only through the next StepBefore or StepAfter.
  startAlpha = from;
  endAlpha = to;
  elapsed = 0.0f;
  duration = seconds;
}

int UIFade::StepBefore(float step) {
  // Returns the value before advancing, so the first call after Set gives exactly the start alpha.
  // From 0 to 255 over 2.5 seconds with steps of 0.5 it gives 0, 51, 102, 153, 204 and then 255. A
  // duration of 0 returns the end alpha here and never reaches the division.
  if (elapsed >= duration) return endAlpha;
  const int alpha = int(float(endAlpha - startAlpha) * (elapsed / duration) + float(startAlpha));
  elapsed += step;
  return alpha;
}

// Held at the duration the ramp gives its end alpha exactly: in single precision 255 x d / d can come
// out as 254, and the end menu, which waits for its cursor to pass 254, would never take input.
int UIFade::StepAfter(float step) {
  // Unlike StepBefore, a duration of 0 gives alpha 0, not the end alpha.
  if (duration == 0.0f) return 0;
  if (elapsed >= duration) {
    elapsed = duration;
    return endAlpha;
  }
  // The last advance can pass the duration, so one call may return slightly more than the end
  // alpha: 1.206 of 1.2 seconds gives 256. Callers therefore compare with > 254, >= 255 or <= 0
  // and not for equality.
  elapsed += step;
  return int(float(endAlpha - startAlpha) * elapsed / duration + float(startAlpha));
}

void DrawUIImage(const UIImage &image) {
  SetCurrentBlendMode(BLEND_MODE_ALPHA, image.alpha);
  DrawGraphRotatedF(image.x, image.y, image.scale, image.angle, image.handle, 1, 0, 0);
  SetCurrentBlendMode(BLEND_MODE_NONE, 0);
}

// ---- Canvas ---------------------------------------------------------------------------------------

Canvas::~Canvas() = default;
// Empty defaults, so a canvas overrides only the steps it needs.
void Canvas::Init() {}
void Canvas::Update() {}
void Canvas::Draw() {}

// ---- End menu -----------------------------------------------------------------------------------

UI_ChangeScene::UI_ChangeScene(bool three) : threeButtons(three) {
  if (persistentScene != nullptr) controlManager = persistentScene->FindObject<ControlManager>();
  buttonSound = LoadSoundCached(UI_BUTTON_SOUND);
  LoadUIImage(buttons[0].image, "titleButton.png");
  LoadUIImage(buttons[1].image, "replayButton.png");
  LoadUIImage(cursor.image, "select.png");
  Init();
}

void UI_ChangeScene::Init() {
  // Index 0 is the lowest button and higher indexes lie further up the screen, which is why the up
  // input adds 1 to the selection.
  static constexpr float BUTTON_Y[3] = {720.0f, 610.0f, 500.0f};
  for (int i = 0; i < 3; ++i) {
    UI_Place(&buttons[i].image, 0, 800.0f, BUTTON_Y[i]);
    buttons[i].fade = UIFade{};
  }
  cursor.image.alpha = 0;
  cursor.image.angle = 0.0f;
  cursor.image.scale = 1.0f;
  cursor.fade = UIFade{};
  buttonCount = threeButtons ? 3 : 2;
  // The topmost button in use is selected first: with two buttons that is index 1, the replay
  // button.
  selection = buttonCount - 1;
  active = true;
  appearing = true;
}

void UI_ChangeScene::StartAppear() {
  // Starts the fades only; Update steps them while appearing is set, and only for the first
  // buttonCount buttons.
  for (Button &button : buttons) button.fade.Set(0, 255, UI_MENU_APPEAR_SECONDS);
  cursor.fade.Set(0, 255, UI_MENU_APPEAR_SECONDS);
}

void UI_ChangeScene::Update() {
  // No input is read until the cursor is fully visible, so a press made during the fade cannot
  // confirm a button.
  if (appearing) {
    for (int i = 0; i < buttonCount; ++i) buttons[i].image.alpha = buttons[i].fade.StepAfter(deltaTime);
    cursor.image.alpha = cursor.fade.StepAfter(deltaTime);
    if (cursor.image.alpha > 254) appearing = false;
    return;
  }
  // The cursor's fade is finished by now, so its elapsed field is reused as the angle of the
  // bobbing. Init replaces the fade and so clears it.
  float &pulse = cursor.fade.elapsed;
  if (active) {
    pulse = UI_Wrap(pulse + UI_MENU_PULSE_STEP);
    const UIImage &button = buttons[selection].image;
    // The squared sine stays between 0 and 1, so the cursor moves 0 to 25 pixels away from the
    // button and back, once every 45 frames.
    const float bob = std::sin(pulse) * std::sin(pulse) * UI_MENU_BOB;
    cursor.image.y = button.y;
    // Without the bob the cursor's right edge touches the button's left edge: a button 300 wide at
    // 800 and a cursor 60 wide give 800 - 180 = 620. The position is set before the input is read,
    // so a new selection shows in the next frame.
    cursor.image.x = button.x - float(button.width / 2 + cursor.image.width / 2) - bob;
    if (UI_PadPressed(controlManager, UI_PAD_UP) || UI_KeyPressed(controlManager, UI_KEY_UP)) {
      UI_PlayBackground(buttonSound);
      selection = (selection + 1) % buttonCount;
    } else if (UI_PadPressed(controlManager, UI_PAD_DOWN) || UI_KeyPressed(controlManager, UI_KEY_DOWN)) {
      UI_PlayBackground(buttonSound);
      // Adding buttonCount first keeps the remainder from going negative: with two buttons, 0
      // becomes (0 + 2 - 1) % 2 = 1.
      selection = (selection + buttonCount - 1) % buttonCount;
    }
  } else {
    pulse = 0.0f;
  }
  // Read whether the cursor is active or not: one press freezes the cursor and the next frees it.
  // Each press hands the current selection, including a move made in this frame, to the play or
  // result scene; for another scene both casts give null and nothing is stored.
  if (UI_PadPressed(controlManager, UI_PAD_CONFIRM) || UI_KeyPressed(controlManager, UI_KEY_SPACE)) {
    UI_PlayBackground(buttonSound);
    active = !active;
    if (PlayScene *play = dynamic_cast<PlayScene *>(currentScene)) {
      play->nextAction = selection;
    } else if (ResultScene *result = dynamic_cast<ResultScene *>(currentScene)) {
      result->choice = selection;
    }
  }
}

void UI_ChangeScene::Draw() {
  for (int i = 0; i < buttonCount; ++i) DrawUIImage(buttons[i].image);
  DrawUIImage(cursor.image);
}

// ---- Player overlays ----------------------------------------------------------------------------

UI_2D_Player::UI_2D_Player() {
  if (currentScene != nullptr) player = currentScene->FindObject<Player>();
  LoadUIImage(haze, "haze.png");
  LoadUIImage(damage, "damage.png");
  LoadUIImage(stick, "stick.png");
  // The image holds four frames side by side, and width becomes that of one. This belongs after
  // the load and outside Init, which would otherwise quarter it again at each reset.
  stick.width /= 4;
  Init();
}

void UI_2D_Player::Init() {
  for (UIImage *image : {&haze, &damage}) UI_Place(image, 0, 800.0f, 450.0f);
  UI_Place(&stick, 255, 800.0f, 675.0f);
  hazeFade = UIFade{};
  pulse = 0.0f;
  stickTimer = 0.0f;
  lastWorn = false;
  stickFrame = 0;
}

void UI_2D_Player::Update() {
  if (player == nullptr) return;
  const bool worn = player->wearing;
  // The fade is set only in the frame where wearing changes; setting it in each frame would hold
  // the haze at its start alpha.
  if (worn && !lastWorn) hazeFade.Set(0, 255, UI_HAZE_SECONDS);
  if (!worn && lastWorn) hazeFade.Set(255, 0, UI_HAZE_SECONDS);
  lastWorn = worn;
  haze.alpha = hazeFade.StepBefore(deltaTime);

  // Truncation picks the band and the clamp keeps it inside the four speeds: a struggleTime of 3.0
  // gives 1.25 and so band 1, and 10 gives 4, clamped to 3.
  int band = int(player->struggleTime / UI_PULSE_BAND);
  band = band < 0 ? 0 : (band > 3 ? 3 : band);
  pulse = UI_Wrap(pulse + UI_PULSE_SPEEDS[band]);

  if (player->captureState == C_RESIST) {
    // The timer gains 7 a second and a frame lasts until it passes 1, so the stick changes about
    // seven times a second. Leaving C_RESIST resets it, and the next struggle starts at the first
    // frame.
    stickTimer += deltaTime * UI_STICK_RATE;
    if (stickTimer > 1.0f) {
      stickTimer = 0.0f;
      stickFrame = (stickFrame + 1) % 4;
    }
  } else {
    stickTimer = 0.0f;
    stickFrame = 0;
  }
}

void UI_2D_Player::Draw() {
  if (player == nullptr) return;
  DrawUIImage(haze);
  const float s = std::sin(pulse);
  // A copy takes the pulse, so the stored image keeps its own scale and alpha. The size swings
  // between 1 and 2, and the frame fades as struggleTime grows: 1.8 of 7.2 gives alpha 191, and
  // 7.2 gives 0.
  UIImage frame = damage;
  frame.scale = s * s + 1.0f;
  frame.alpha = int((1.0f - player->struggleTime / UI_STRUGGLE_FULL) * 255.0f);
  DrawUIImage(frame);
  if (player->captureState != C_RESIST) return;
  SetCurrentBlendMode(BLEND_MODE_ALPHA, 255);
  // The source rectangle starts at the frame's own column: frame 2 of a 64 pixel wide stick begins
  // at x 128.
  DrawGraphPartRotatedF(stick.x, stick.y, stickFrame * stick.width, 0, stick.width, stick.height, stick.scale,
                        stick.angle, stick.handle, 1, 0, 0);
  SetCurrentBlendMode(BLEND_MODE_NONE, 0);
}

// ---- Enemy markers ------------------------------------------------------------------------------

UI_2D_Enemy::UI_2D_Enemy() {
  if (currentScene != nullptr) {
    cameraManager = currentScene->FindObject<CameraManager>();
    player = currentScene->FindObject<Player>();
    if (const EnemyManager *manager = currentScene->FindObject<EnemyManager>()) {
      // The markers are gathered once, here, and Init only resets their timers. They hold plain
      // pointers, so the enemies must outlive this canvas's drawing, and an enemy added to the
      // manager later gets no marker.
      for (EnemyBase *enemy : manager->enemies) markers.push_back(Marker{enemy, 0.0f, 0.0f});
    }
  }
  find = UI_Image("find.png", 800.0f, 450.0f, 0, 1.0f);
  question = UI_Image("question.png", 0.0f, 0.0f, 0, 1.0f);
  exclamation = UI_Image("exclamation.png", 0.0f, 0.0f, 0, 1.0f);
  stun1 = UI_Image("stun_1.png", 0.0f, 0.0f, 0, 1.0f);
  stun2 = UI_Image("stun_2.png", 0.0f, 0.0f, 0, 1.0f);
  surprisedSound = LoadSoundCached(UI_SURPRISED_SOUND);
}

void UI_2D_Enemy::Init() {
  for (Marker &marker : markers) marker.popupTimer = marker.stunWobble = 0.0f;
  for (UIImage *image : {&find, &question, &exclamation, &stun1, &stun2}) {
    image->alpha = 0;
    image->angle = 0.0f;
    image->scale = 1.0f;
  }
  find.x = 800.0f;
  find.y = 450.0f;
}

void UI_2D_Enemy::Draw() {
  // The active camera is checked before its transform is read, since the pointers to the enemies
  // are turned relative to the view.
  if (cameraManager == nullptr || cameraManager->GetCamera(cameraManager->activeIndex) == nullptr) return;
  if (player == nullptr) return;
  const float cameraYaw = cameraManager->GetCameraTransform().rotation.y;
  const VEC3F playerAt = player->transform.position;
  for (Marker &marker : markers) {
    const EnemyBase *enemy = marker.enemy;
    if (enemy == nullptr || enemy->aiContext == nullptr) continue;
    const EnemyAIContext &ai = *enemy->aiContext;
    const float d = ai.detectionLevel;
    const int s = ai.foundState;
    const bool changed = s != ai.prevFoundState;
    if (d < 1.0f) {
      UIImage pointer = find;
      // The direction from the player to the enemy on the ground plane, less the camera's yaw: an
      // enemy straight ahead in the view gives 0, and one at +x under a yaw of 0 gives a quarter
      // turn.
      pointer.angle = std::atan2(enemy->transform.position.x - playerAt.x, enemy->transform.position.z - playerAt.z) -
                      cameraYaw;
      // The pointer grows more solid and more red with the detection level: at 0.5 its alpha,
      // green and blue are all 127. At 1 and above it is not drawn.
      pointer.alpha = int(d * 255.0f);
      const int fade = int((1.0f - d) * 255.0f);
      SetDrawBrightRGB(255, fade, fade);
      DrawUIImage(pointer);
      // Brightness is a global drawing state, so it goes back to white before anything else is
      // drawn.
      SetDrawBrightRGB(255, 255, 255);
    }
    const VEC3F head = UI_EnemyHead(enemy);
    const UIImage *popup = nullptr;
    if (s == ENEMY_SUSPICIOUS) {
      // The timer is refilled only when the state has just changed, so a mark appears once per
      // change and not for as long as the state lasts.
      if (changed) marker.popupTimer = 1.0f;
      SetDrawBrightRGB(255, 255, int((1.0f - d) * 255.0f));
      popup = &question;
    } else if (s == ENEMY_FOUND) {
      if (changed) {
        marker.popupTimer = 1.0f;
        UI_PlayBackground(surprisedSound);
      }
      popup = &exclamation;
    }
    if (popup != nullptr && marker.popupTimer > 0.0f) {
      // The timer advances here in Draw, so popups pause while the manager's drawing is switched
      // off. Halfway, at 0.5, the mark is 15 units above the head with alpha 127.
      marker.popupTimer -= UI_POPUP_STEP;
      const VEC3F at = head + VEC3F{0.0f, UI_POPUP_RISE, 0.0f} * (1.0f - marker.popupTimer);
      UI_DrawBillboard(at, 0.0f, UI_POPUP_SIZE, 0.0f, popup->handle, int(marker.popupTimer * 255.0f));
    }
    // Clears the yellow tint of the question mark, which would otherwise colour the stun images
    // and the next enemy.
    SetDrawBrightRGB(255, 255, 255);
    if (enemy->stunned) {
      // The angle gains half a turn a second, so one full swing takes 2 seconds; the two images
      // tilt by up to 20 degrees in opposite directions.
      marker.stunWobble = UI_Wrap(marker.stunWobble + deltaTime * GAME_PI);
      const float tilt = std::sin(marker.stunWobble) * UI_STUN_TILT;
      UI_DrawBillboard(head, 0.5f, UI_STUN_SIZE, -tilt, stun1.handle, 255);
      UI_DrawBillboard(head, 0.5f, UI_STUN_SIZE, tilt, stun2.handle, 255);
    } else {
      marker.stunWobble = 0.0f;
    }
  }
}

// ---- Play HUD -----------------------------------------------------------------------------------

UI_PlayScene::UI_PlayScene() {
  if (persistentScene != nullptr) controlManager = persistentScene->FindObject<ControlManager>();
  if (currentScene != nullptr) {
    player = currentScene->FindObject<Player>();
    cameraManager = currentScene->FindObject<CameraManager>();
    if (const StageObjectManager *stage = currentScene->FindObject<StageObjectManager>()) {
      for (StageObject *object : stage->objects) {
        // Only the first goal in the list is tracked; without one, goal stays null and both Update
        // and Draw skip the markers.
        if (object->modelKind == STAGE_KIND_GOAL) {
          goal = object;
          break;
        }
      }
    }
  }
  LoadUIImage(deadBack, "deadBack.png");
  LoadUIImage(dead, "dead.png");
  LoadUIImage(goalTarget, "goalTarget.png");
  // The image holds two frames side by side, the plain marker and its pulsing copy. Like the
  // compass width below, it is halved once after loading and not in Init.
  goalTarget.width /= 2;
  LoadUIImage(compass, "direction.png");
  compass.width /= 2;
  LoadUIImage(startText, "startStr.png");
  gameOverJingle = LoadSoundCached(UI_GAME_OVER_JINGLE);
  Init();
}

void UI_PlayScene::Init() {
  for (UIImage *image : {&deadBack, &dead}) UI_Place(image, 0, 800.0f, 450.0f);
  goalTarget.alpha = 0;
  goalTarget.scale = 1.0f;
  compass.alpha = 255;
  compass.scale = 1.5f;
  UI_Place(&startText, 0, 800.0f, 185.0f);
  startFade = UIFade{};
  deadTimer = 0.0f;
  deadShown = false;
  arrowPulse = 0.0f;
  goalFacing = 0.0f;
  goalScreen = VEC3F{0.0f, 0.0f, 0.0f};
  goalNear = false;
  compassOffset = 0.0f;
  lastSceneState = 0;
  startDone = false;
  playJingle = true;
}

void UI_PlayScene::Update() {
  // Without an active camera the whole update stops, including the game over sequence and the
  // start text.
  if (cameraManager == nullptr || cameraManager->GetCamera(cameraManager->activeIndex) == nullptr) return;
  if (player != nullptr && player->moveState == HELD && !deadShown) {
    if (playJingle) {
      UI_PlayBackground(gameOverJingle);
      playJingle = false;
    }
    deadBack.scale = 1.5f;
    // One timer drives two fades in turn. It climbs past 1 while deadBack appears, drops to 0 in
    // the next frame, and then climbs again for the dead image, because deadBack has reached 255
    // by then.
    deadTimer = deadTimer <= 1.0f ? deadTimer + deltaTime : 0.0f;
    if (deadBack.alpha < 255) {
      deadBack.alpha = int(deadTimer * 255.0f);
    } else {
      dead.alpha = int(deadTimer * 255.0f);
    }
    // Once the second image is fully visible the end menu starts to appear, and deadShown keeps
    // this block from running again until Init.
    if (dead.alpha > 254) {
      if (endMenu != nullptr) endMenu->StartAppear();
      deadShown = true;
    }
  }
  const Transform camera = cameraManager->GetCameraTransform();
  arrowPulse = UI_Wrap(arrowPulse + deltaTime * 2.0f);
  // Measured in compass widths: half a turn moves the strip by one width and a full turn by two,
  // which is the whole image.
  compassOffset = camera.rotation.y / GAME_PI;

  if (goal != nullptr) {
    const VEC3F point = goal->transform.position + VEC3F{0.0f, UI_GOAL_LIFT, 0.0f};
    goalNear = Length(point - camera.position) <= UI_GOAL_NEAR;
    goalScreen = ProjectWorldPos(&point);
    // The goal's bearing relative to the view. Its cosine is positive when the goal is ahead, and
    // its sine places the marker along the compass: at 30 degrees to the right on a strip drawn
    // 900 wide, x is 800 + 225 = 1025.
    const float a = std::atan2(point.x - camera.position.x, point.z - camera.position.z) - camera.rotation.y;
    goalFacing = std::cos(a);
    goalTarget.x = std::sin(a) * (float(compass.width) * compass.scale * 0.5f) + 800.0f;
    goalTarget.y = float(goalTarget.height);
  }
  if (startDone) return;

  const int state = currentScene != nullptr ? currentScene->sceneState : 0;
  // Entering the playing state starts the fade in. When the text is fully visible the fade out
  // follows, and the endAlpha test keeps that second fade from being set again.
  if (state == PLAY_STATE_PLAYING && lastSceneState != PLAY_STATE_PLAYING) {
    startFade.Set(0, 255, UI_START_IN_SECONDS);
  } else if (startText.alpha >= 255 && startFade.endAlpha == 255) {
    startFade.Set(255, 0, UI_START_OUT_SECONDS);
  }
  lastSceneState = state;
  startText.alpha = startFade.StepAfter(deltaTime);
  // An alpha of 0 alone is not the end, since the text also starts at 0: the fade must be one that
  // was set and that runs towards 0.
  if (state == PLAY_STATE_PLAYING && startText.alpha <= 0 && startFade.endAlpha == 0 && startFade.duration > 0.0f) {
    startDone = true;
  }
}

void UI_PlayScene::Draw() {
  DrawUIImage(deadBack);
  DrawUIImage(dead);

  const float width = float(compass.width), height = float(compass.height);
  const float x = 800.0f - width * compass.scale * 0.5f;
  const int offset = int(width * compassOffset);
  // A part reaching outside the image is refused or cut by the library, so each copy is cut to the
  // image first and drawn where that piece belongs: the three copies together make the seamless strip.
  UICompassPiece pieces[3];
  const int count = UICompassPieces(offset, compass.width, x, compass.scale, pieces);
  SetCurrentBlendMode(BLEND_MODE_ALPHA, compass.alpha);
  for (int i = 0; i < count; ++i) {
    DrawGraphPartScaledF(pieces[i].left, UI_COMPASS_Y, pieces[i].right, UI_COMPASS_Y + height * compass.scale,
                         pieces[i].from, 0, pieces[i].to - pieces[i].from, compass.height, compass.handle, 1);
  }
  SetCurrentBlendMode(BLEND_MODE_NONE, 0);

  // A goal behind the view is skipped because its sine alone cannot tell it apart: 150 degrees
  // would put the marker at the same place as 30.
  if (goal != nullptr && goalFacing > 0.0f) {
    const float c = std::cos(arrowPulse);
    const float pulse = c * c;
    const auto marker = [&](float atX, float atY) {
      SetCurrentBlendMode(BLEND_MODE_ALPHA, 255);
      DrawGraphPartRotatedF(atX, atY, 0, 0, goalTarget.width, goalTarget.height, 1.0, 0.0, goalTarget.handle, 1, 0, 0);
      // The second frame is drawn over the first, growing from 1 to 1.25 times its size while its
      // alpha falls from 255 to 0.
      SetCurrentBlendMode(BLEND_MODE_ALPHA, int((1.0f - pulse) * 255.0f));
      DrawGraphPartRotatedF(atX, atY, goalTarget.width, 0, goalTarget.width, goalTarget.height, pulse * 0.25f + 1.0f,
                            0.0, goalTarget.handle, 1, 0, 0);
      SetCurrentBlendMode(BLEND_MODE_NONE, 0);
    };
    marker(goalTarget.x, goalTarget.y);
    if (goalNear) marker(goalScreen.x, goalScreen.y);
  }
  if (!startDone) {
    UIImage text = startText;
    text.scale = 1.5f;
    DrawUIImage(text);
  }
}

// ---- Manager ------------------------------------------------------------------------------------

UIManager::~UIManager() {
  // The manager owns its canvases; the play HUD's endMenu is only a borrowed pointer to one of
  // them.
  for (Canvas *canvas : canvases) delete canvas;
  canvases.clear();
}

void UIManager::Init() {
  // The canvases look up the player, camera, enemies and stage objects in their constructors, so
  // those must be in the scene before this runs. The list order is also the drawing order, which
  // puts the end menu on top. Another scene gets no canvases.
  if (currentSceneName == PLAY_SCENE_NAME) {
    canvases.push_back(new UI_2D_Player());
    canvases.push_back(new UI_2D_Enemy());
    UI_PlayScene *hud = new UI_PlayScene();
    canvases.push_back(hud);
    UI_ChangeScene *menu = new UI_ChangeScene(false);
    canvases.push_back(menu);
    hud->endMenu = menu;
  } else if (currentSceneName == RESULT_SCENE_NAME) {
    canvases.push_back(new UI_ChangeScene(false));
  }
}

void UIManager::Update() {
  for (Canvas *canvas : canvases) canvas->Update();
}

void UIManager::Draw() {
  // Only the drawing is switched off; Update goes on moving the fades and reading the menu's
  // input.
  if (!drawEnabled) return;
  for (Canvas *canvas : canvases) canvas->Draw();
}

UI_ChangeScene *UIManager::FindEndMenu() const {
  for (Canvas *canvas : canvases) {
    if (UI_ChangeScene *menu = dynamic_cast<UI_ChangeScene *>(canvas)) return menu;
  }
  return nullptr;
}

UIManager *AddUIManager(SceneBase *scene) {
  if (scene == nullptr) return nullptr;
  UIManager *manager = new UIManager(scene);
  scene->AddObject(manager);
  return manager;
}

int UICompassPieces(int offset, int frameWidth, float x, float scale, UICompassPiece pieces[3]) {
  const int imageWidth = 2 * frameWidth;
  int count = 0;
  // The wanted window is one frame wide in an image two frames wide, tried at three shifts of a
  // whole image. With a frame of 600, offset 900, x 350 and scale 1.5, the first gives columns 900
  // to 1200 at 350 to 800, the second 0 to 300 at 800 to 1250, and the third nothing. Offsets
  // within one image width of 0 are covered without a gap.
  for (int start : {offset, offset - imageWidth, offset + imageWidth}) {
    const int from = start < 0 ? 0 : start;
    const int to = start + frameWidth > imageWidth ? imageWidth : start + frameWidth;
    if (to <= from) continue;
    // The distance cut off at the left, from - start, also shifts the piece on the screen, so each
    // column stays where the uncut copy would have drawn it.
    pieces[count++] = UICompassPiece{from, to, x + float(from - start) * scale, x + float(to - start) * scale};
  }
  return count;
}
