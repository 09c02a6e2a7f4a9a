// The 2D interface of the play and result scenes: a UIManager owns canvases, each with its own start
// values, update and draw. The play scene gets the player's overlays, the enemies' alert markers, the
// play HUD (compass, goal marker, start text, game over) and the end menu; the result scene gets the
// end menu only. Images are UIImage records of the resource cache, loaded by name below data/texture.
#pragma once

#include <string>
#include <vector>

#include "GameObject.h"
#include "Quenra.h"
#include "ResourceCache.h"

class CameraManager;
class ControlManager;
class EnemyBase;
class Player;
class StageObject;

// ---- Records ------------------------------------------------------------------------------------

// An alpha ramp from startAlpha to endAlpha over duration seconds; a zero duration gives startAlpha.
struct UIFade {
  int startAlpha = 0;
  int endAlpha = 0;
  float elapsed = 0.0f;
  float duration = 0.0f;

  void Set(int from, int to, float seconds);
  // The rule of the haze and title fades: alpha from elapsed before the step, then the step; at or
  // past the duration the end alpha.
  int StepBefore(float step);
  // The rule of the menu and start text: elapsed is stepped (or held at the duration) first, then
  // alpha = integer part of (end - start) x elapsed / duration + start (0 for a zero duration).
  int StepAfter(float step);
};

class Canvas {
 public:
  Canvas() = default;
  Canvas(const Canvas &) = delete;
  Canvas &operator=(const Canvas &) = delete;
  virtual ~Canvas();
  // Back to the start values (the play scene's restart).
  virtual void Init();
  virtual void Update();
  virtual void Draw();
};

// The end menu: title and replay buttons (a third without an image when asked for) with a bobbing
// cursor; it ignores input until StartAppear has faded it in, and writes the selection into the
// current play or result scene when confirmed.
class UI_ChangeScene : public Canvas {
 public:
  struct Button {
    UIImage image;
    UIFade fade;
  };

  explicit UI_ChangeScene(bool threeButtons = false);
  void Init() override;
  void Update() override;
  void Draw() override;
  // Every button and the cursor fade from 0 to 255 over 1.2 seconds.
  void StartAppear();

  ControlManager *controlManager = nullptr;
  Button buttons[3];
  Button cursor;  // the fade's elapsed doubles as the pulse angle once shown
  int selection = 0;
  int buttonCount = 2;
  bool threeButtons = false;
  bool active = true;
  bool appearing = true;
  int buttonSound = -1;
};

// The haze over the screen while an object is worn, the pulsing damage frame of the struggle and
// the stick hint while pinned.
class UI_2D_Player : public Canvas {
 public:
  UI_2D_Player();
  void Init() override;
  void Update() override;
  void Draw() override;

  Player *player = nullptr;
  UIImage haze;
  UIFade hazeFade;
  UIImage damage;
  float pulse = 0.0f;
  UIImage stick;  // width of one of its four frames
  float stickTimer = 0.0f;
  bool lastWorn = false;
  int stickFrame = 0;
};

// Per enemy: a pointer toward it that reddens as it notices the player, question and exclamation
// popups when its alert state changes, and two wobbling stars while it is stunned.
class UI_2D_Enemy : public Canvas {
 public:
  struct Marker {
    EnemyBase *enemy = nullptr;
    float popupTimer = 0.0f;
    float stunWobble = 0.0f;
  };

  UI_2D_Enemy();
  void Init() override;
  void Draw() override;

  CameraManager *cameraManager = nullptr;
  Player *player = nullptr;
  std::vector<Marker> markers;
  UIImage find, question, exclamation, stun1, stun2;
  int surprisedSound = -1;
};

// The play HUD: the game-over screen that brings in the end menu, the compass strip, the goal
// marker and the start text.
class UI_PlayScene : public Canvas {
 public:
  UI_PlayScene();
  void Init() override;
  void Update() override;
  void Draw() override;

  Player *player = nullptr;
  ControlManager *controlManager = nullptr;
  StageObject *goal = nullptr;
  CameraManager *cameraManager = nullptr;
  UI_ChangeScene *endMenu = nullptr;
  UIImage deadBack, dead, goalTarget, compass, startText;
  UIFade startFade;
  int gameOverJingle = -1;
  float deadTimer = 0.0f;
  bool deadShown = false;
  float arrowPulse = 0.0f;
  float goalFacing = 0.0f;
  VEC3F goalScreen = {0.0f, 0.0f, 0.0f};
  bool goalNear = false;
  float compassOffset = 0.0f;
  int lastSceneState = 0;
  bool startDone = false;
  bool playJingle = true;
};

class UIManager : public GameObject {
 public:
  using GameObject::GameObject;
  ~UIManager() override;

  // By the current scene's name: the four play canvases, or the end menu of the result scene.
  void Init() override;
  void Update() override;
  void Draw() override;
  // The first end menu among the canvases, or null.
  UI_ChangeScene *FindEndMenu() const;

  std::vector<Canvas *> canvases;  // owned
  bool drawEnabled = true;
};

// One piece of the compass strip: image columns from..to drawn stretched to screen x left..right.
struct UICompassPiece {
  int from = 0, to = 0;
  float left = 0.0f, right = 0.0f;
};

// ---- Functions ----------------------------------------------------------------------------------

// A new UIManager added to the scene.
UIManager *AddUIManager(SceneBase *scene);
// The image centred at its place with its scale and angle, blended by its alpha.
void DrawUIImage(const UIImage &image);
// The compass strip of an image two frames wide, one frame drawn from screen x at scale: the frame
// starting at image column offset and its copies two frames to either side, each cut to the image and
// placed where its columns belong, so the strip repeats every two frames. Returns the piece count.
int UICompassPieces(int offset, int frameWidth, float x, float scale, UICompassPiece pieces[3]);
