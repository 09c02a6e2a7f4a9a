// Player: the character the user steers through the stage. The play scene creates it and the stage
// objects put it at the player spawn point; the enemies hear its footsteps, see its head, notice
// whether it moves or wears an object, and catch it. The movement-state machine with three postures
// (standing, crouching, wearing an object) and two gaits, the movement step (speed, facing, collision,
// animation speed, footstep noise, stamina), wearing and carrying objects, being caught and
// struggling free, the camera rig, and the pinning of the model's root to the player's position.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Collision.h"
#include "EnemyPorts.h"
#include "Object3DBase.h"
#include "animator.h"

class CameraManager;
class ControlManager;
class EnemyManager;
class Ground;
class SoundManager;
class StageObjectManager;
class TimeResult;
class WearObject;
struct PadState;

// ---- Constants ----------------------------------------------------------------------------------

enum PlayerMoveState : int {
  STAND_IDLE = 0,
  STAND_WALK = 1,
  STAND_RUN = 2,
  CROUCH_IDLE = 3,
  CROUCH_WALK = 4,
  CROUCH_RUN = 5,
  COVER_IDLE = 6,  // the three cover states are those while an object is worn
  COVER_WALK = 7,
  COVER_RUN = 8,
  CAUGHT = 9,   // set by the enemy that catches the player
  HELD = 10,    // the struggle was lost; the play scene ends the game
  GOAL = 11,    // the goal object was reached
};

enum PlayerCaptureState : int {
  C_DEF = 0,          // not caught
  C_BLOW = 1,         // knocked back by the enemy's dive
  C_LIE_UPWARD = 2,   // falling onto the back
  C_LYING = 3,        // lying; the enemy moves it on when it pins the player
  C_RESIST = 4,       // pinned and struggling
  C_RESIST_STAND = 5, // struggled free, getting up
  C_RESIST_FAIL = 6,  // the struggle was lost
};

extern const std::string PLAYER_MODEL_PATH;         // "data/model/player/player.mv1"
extern const std::string PLAYER_DAMAGE_SOUND_PATH;  // "data/sound/SE/Player/damage.mp3"
extern const std::string PLAYER_ANIM_TABLE_PATH;    // "data/csv/animInfo_player.csv"

// ---- Records ------------------------------------------------------------------------------------

struct MoveParam {
  float maxSpeed = 0.0f;  // units per frame
  float accel = 0.0f;     // speed gained per frame
  float decel = 0.0f;     // speed lost per frame
  float noise = 0.0f;     // noise radius at full step volume
};

class Player : public Object3DBase, public EnemyPlayerView {
 public:
  // Loads the model (a copy of the cached one), the damage sound and the animation table, turns the
  // model half a turn and resets. A model that does not load is reported; the player then has no
  // frames to pin or read.
  explicit Player(SceneBase *owner = nullptr);
  ~Player() override;

  // The managers of the persistent and current scenes; the camera faces the first stage object's way.
  void Init() override;
  void Update() override;
  void DebugDraw() override;

  // Back to the spawn transform with every field at its start value; the managers and the animation
  // table stay.
  void Reset();
  void UpdateActive();
  void UpdateMovement();
  // One movement step with the movement table's row name.
  void Move(const std::string &name);
  // The point that the current animation keeps at the player's position.
  VEC3F AnchorFor(const std::string &animation) const;

  // Wearing and capture.
  void TryPutOn();
  void TryTakeOff();
  void UpdatePutOn();
  void UpdateTakeOff();
  void UpdateWorn();
  void UpdateCaught();
  void UpdateStruggle();

  // The camera rig.
  void UpdateCameraInput();
  void UpdateCameraRig();
  void ApplyCameraRig();

  // What the enemies read and change.
  VEC3F GetPosition() const override;
  VEC3F GetRotation() const override;
  int GetModelHandle() const override;
  // World positions of the model frames "head" and "Armature" as of the model matrix of the last draw.
  VEC3F GetHeadPosition() const override;
  VEC3F GetArmaturePosition() const override;
  float GetNoiseRadius() const override;
  float GetCurrentSpeed() const override;
  bool IsWearing() const override;
  bool IsWearLocked() const override;
  int GetMoveState() const override;
  int GetCaptureStage() const override;
  void SetCaptureStage(int stage) override;
  // Caught: knocked back, the damage sound, and a worn or carried object dropped.
  void Capture(const PlayerCapture &capture) override;
  void SetChased(bool isChased) override;

  SoundManager *soundManager = nullptr;
  ControlManager *controlManager = nullptr;
  StageObjectManager *stageObjectManager = nullptr;
  WearObject *nearestWearObject = nullptr;
  Animator animator;
  std::vector<AnimInfo> animInfos;  // the animation table's rows (the animator owns the files)
  std::unique_ptr<CapsuleCollider> capsule;
  Ground *ground = nullptr;
  EnemyManager *enemyManager = nullptr;
  CameraManager *cameraManager = nullptr;
  TimeResult *timeResult = nullptr;
  int damageSound = -1;  // the resource cache's
  int playerIndex = 1;   // the key bindings' pad of this player
  int active = 1;
  int moveState = STAND_IDLE;
  int captureState = C_DEF;
  Transform spawnTransform;
  float facing = 0.0f;
  float speed = 0.0f;
  VEC3F velocity = {0.0f, 0.0f, 0.0f};
  std::map<std::string, MoveParam> moveTable;
  float runBonus = 0.0f;
  bool puttingOn = true;
  bool chased = false;
  bool wearing = false;
  bool takingOff = false;
  bool lifted = false;
  bool facedObject = false;
  bool carryStepSet = false;
  VEC3F carriedPosition = {0.0f, 0.0f, 0.0f};
  VEC3F carryStep = {0.0f, 0.0f, 0.0f};  // its y is the object's height above the hands
  float verticalSpeed = 0.0f;
  float cameraDistance = 270.0f;
  float cameraTargetDistance = 400.0f;
  VEC3F cameraRotation = {0.0f, 0.0f, 0.0f};  // pitch in x, yaw in y
  VEC3F cameraTurnSpeed = {0.0f, 0.0f, 0.0f};
  VEC3F cameraTargetOffset = {0.0f, 140.0f, 50.0f};
  VEC3F cameraPivotOffset = {0.0f, 120.0f, 0.0f};
  float noiseRadius = 0.0f;
  int struggleCounter = 60000;
  int lastStickX = 0;
  int lastStickY = 0;
  float struggleTime = 7.2f;
  float struggleTimeMax = 7.2f;
  float knockbackSpeed = 0.0f;
  float stamina = 100.0f;
  bool skipAnimSwitch = false;
  bool keyboardMove = false;
  bool canRun = true;

 private:
  void LoadAnimInfo();
  void InitMoveTable();
  const PadState *Pad() const;
  bool PadHeld(int button) const;
  bool PadPressed(int button) const;
  bool KeyPressed(int index) const;
  bool KeyHeld(int index) const;
  bool WearPressed() const;
  float WearTime() const;
  VEC3F FramePosition(int frame) const;
  VEC3F HandPoint() const;
  void UpdateWearHighlight();
  void UpdateGoal();
  void CountPlayTime();
  void PinRoot();
  void Footstep(const std::string &name, const MoveParam &param, float f);

  int headFrame_ = -1, armatureFrame_ = -1, pelvisFrame_ = -1, ballRightFrame_ = -1, ballLeftFrame_ = -1;
  int handLeftFrame_ = -1, handRightFrame_ = -1;
};
