// Player: construction and reset, the per-frame order, the movement-state machine and the movement
// step, wearing and carrying objects, capture and struggle, the camera rig and the root pinning.
// Calls: the key bindings, the sound manager, the stage objects' push-out and goal, the ground's line
// test, the camera manager, the animator, the resource cache, the model, sound, input and draw
// functions of the game-play tables. State: the player's own fields; it owns its model instance and
// capsule, the animator owns the animation files.

#include "Player.h"

#include <algorithm>
#include <cmath>

#include "CameraManager.h"
#include "ControlManager.h"
#include "DataError.h"
#include "EnemyManager.h"
#include "FrameLoop.h"
#include "GameConstants.h"
#include "GamePorts.h"
#include "GameVector.h"
#include "MoveTowards.h"
#include "ResourceCache.h"
#include "SceneBase.h"
#include "SoundManager.h"
#include "TimeResult.h"
#include "WorldObjects.h"
#include "csvReader.h"
#include "stageObjectManager.h"

// ---- Constants ----------------------------------------------------------------------------------

const std::string PLAYER_MODEL_PATH = "data/model/player/player.mv1";
const std::string PLAYER_DAMAGE_SOUND_PATH = "data/sound/SE/Player/damage.mp3";
const std::string PLAYER_ANIM_TABLE_PATH = "data/csv/animInfo_player.csv";

static constexpr float PLAYER_CAPSULE_RADIUS = 55.0f;
static constexpr float PLAYER_COVER_CAPSULE_RADIUS = 80.0f;
// At or below this height Update treats the player as fallen out of the stage and resets to the
// spawn point.
static constexpr float PLAYER_FALL_LIMIT = -200.0f;
static constexpr float PLAYER_GOAL_REACH = 60.0f;
static constexpr float PLAYER_GRAVITY = 0.98f;
static constexpr float PLAYER_GROUND_RAY_TOP = 180.0f;
// Kept squared so that the distance test can compare a dot product without taking a root.
static constexpr float PLAYER_WEAR_REACH_SQUARED = 300.0f * 300.0f;
static constexpr float PLAYER_PULSE_RATE = 2.0f;
static constexpr float PLAYER_HIGHLIGHT_BASE = 0.6f;
static constexpr float PLAYER_HIGHLIGHT_PULSE = 0.4f;
static constexpr float PLAYER_UNLIT = 0.4f;
static constexpr float PLAYER_TURN_STEP = 0.08726647f;    // 5 degrees per frame
static constexpr float PLAYER_CAMERA_KEY_STEP = 0.05235988f;  // 3 degrees per frame
static constexpr float PLAYER_CAMERA_STICK_SPEED = 0.05235988f;
static constexpr float PLAYER_CAMERA_STICK_EASE = 0.008726646f;  // 0.5 degree per frame
static constexpr float PLAYER_PITCH_MIN = -0.34906587f;           // -20 degrees
static constexpr float PLAYER_PITCH_MAX = 0.87266463f;           // 50 degrees
static constexpr float PLAYER_CAMERA_PITCH = GAME_PI / 6.0f;
static constexpr float PLAYER_KEYBOARD_TILT = 3.0f;
static constexpr float PLAYER_MIN_TARGET_SPEED = 0.1f;
static constexpr float PLAYER_RUN_BONUS = 0.5f;
static constexpr float STAMINA_MAX = 100.0f;
static constexpr float STAMINA_IDLE_GAIN = 0.2f;
static constexpr float STAMINA_WALK_GAIN = 0.1f;
static constexpr float STAMINA_RUN_COST = 0.1f;
static constexpr float STAMINA_COVER_RUN_COST = 0.2f;
static constexpr float PLAYER_STEP_VOLUME_MIN = 0.3f;
// Points a struggle must use up. Each frame spends the change in stick position, so a movement of
// 2000 units spends 2000 points and 30 of them empty this amount. Capture replaces the value with
// its own.
static constexpr int PLAYER_STRUGGLE_COUNT = 60000;
static constexpr float PLAYER_STRUGGLE_TIME = 7.2f;
static constexpr float PLAYER_KNOCKBACK_DROP = 1.3f;
static constexpr float PLAYER_WORN_HEIGHT = 30.0f;
static constexpr float PLAYER_WORN_RISE = 3.0f;
static constexpr float PLAYER_CARRY_AHEAD = 20.0f;
static constexpr float PLAYER_CARRY_STEP_SHARE = 0.07692308f;  // 1/13: the object arrives in 13 frames
// Times on the "wear" animation. Putting on runs forwards: the object is gripped at 40 and counts
// as worn at 55. Taking off runs backwards: it is gripped at 55 and released at 39.
static constexpr float WEAR_LIFT_TIME = 40.0f;
static constexpr float WEAR_ON_TIME = 55.0f;
static constexpr float WEAR_OFF_TIME = 39.0f;
static constexpr float LYING_ANCHOR_DROP = 13.0f;
static constexpr float PLAYER_DEBUG_LINE_REACH = 60.0f;
static constexpr int STAMINA_BAR_WIDTH = 600;
static constexpr int STAMINA_BAR_BOTTOM = 100;
static constexpr float PLAYER_PLAY_FRAMES_PER_SECOND = 60.0f;

// Key codes read directly, and indices of the key bindings' tables.
static constexpr int KEY_CODE_RESPAWN = 9;  // the 8 key
static constexpr int KEY_CODE_ESCAPE_HOLD = 10;  // the 9 key
static constexpr int KEY_CODE_W = 17, KEY_CODE_S = 31, KEY_CODE_D = 32, KEY_CODE_A = 30;
static constexpr int KEY_CODE_UP = 200, KEY_CODE_DOWN = 208, KEY_CODE_LEFT = 203, KEY_CODE_RIGHT = 205;
static constexpr int CONTROL_KEY_SPACE = 40;
static constexpr int CONTROL_KEY_Z = 35;
static constexpr int PAD_ACTION_CROUCH = 0;  // button bit 0x10
static constexpr int PAD_ACTION_WEAR = 1;    // button bit 0x20
static constexpr int PAD_ACTION_RUN = 5;     // button bit 0x200

static constexpr int PLAYER_SOUND_BACKGROUND = 1;

// The frames the player reads; a model without one of them leaves that frame unread.
static constexpr char FRAME_HEAD[] = "head";
static constexpr char FRAME_ARMATURE[] = "Armature";
static constexpr char FRAME_PELVIS[] = "pelvis";
static constexpr char FRAME_BALL_R[] = "ball_r";
static constexpr char FRAME_BALL_L[] = "ball_l";
static constexpr char FRAME_HAND_L[] = "hand_l";
static constexpr char FRAME_HAND_R[] = "hand_r";

static constexpr char ANIM_WEAR[] = "wear";
static constexpr char MOVE_STAND_WALK[] = "stand_walk";
static constexpr char MOVE_STAND_RUN[] = "stand_run";
static constexpr char MOVE_CROUCH_WALK[] = "crouch_walk";
static constexpr char MOVE_CROUCH_RUN[] = "crouch_run";
static constexpr char MOVE_COVER_WALK[] = "cover_walk";
static constexpr char MOVE_COVER_RUN[] = "cover_run";

// The animation each of the states 0 to 5 plays.
static const char *const PLAYER_STATE_ANIMS[] = {"stand_idle", "stand_walk", "stand_run",
                                                 "crouch_idle", "crouch_walk", "crouch_run"};

// The name is the key of moveTable, the animation whose speed Move adjusts and the sound that
// Footstep looks up, so a renamed row has to match in all three places.
struct MoveRow {
  const char *name;
  MoveParam param;
};
static constexpr MoveRow PLAYER_MOVE_TABLE[] = {
    {MOVE_STAND_WALK, {3.5f, 0.15f, 0.5f, 300.0f}}, {MOVE_STAND_RUN, {6.5f, 0.4f, 0.5f, 500.0f}},
    {MOVE_CROUCH_WALK, {1.7f, 0.1f, 0.5f, -1.0f}},  {MOVE_CROUCH_RUN, {3.5f, 0.1f, 0.5f, 100.0f}},
    {MOVE_COVER_WALK, {1.5f, 0.1f, 0.5f, 100.0f}},  {MOVE_COVER_RUN, {3.0f, 0.1f, 0.5f, 200.0f}},
};

// The camera rig's goals for one situation: distance and offsets with their steps per frame.
struct CameraRigGoal {
  float distance, distanceStep;
  VEC3F pivot;
  float pivotStep;
  VEC3F target;
  float targetStep;
};
static constexpr CameraRigGoal RIG_THROWN = {150.0f, 1.8f, {0.0f, 95.0f, 0.0f}, 1.8f, {60.0f, 30.0f, 10.0f}, 1.8f};
static constexpr CameraRigGoal RIG_CHASED = {500.0f, 7.0f, {0.0f, 150.0f, 0.0f}, 10.0f, {0.0f, 130.0f, 20.0f}, 10.0f};
static constexpr CameraRigGoal RIG_COVER = {340.0f, 5.0f, {0.0f, 100.0f, 0.0f}, 5.0f, {0.0f, 140.0f, 50.0f}, 5.0f};
static constexpr CameraRigGoal RIG_FREE = {270.0f, 1.0f, {0.0f, 120.0f, 0.0f}, 5.0f, {0.0f, 140.0f, 50.0f}, 5.0f};
static constexpr VEC3F RIG_PINNED_PIVOT = {0.0f, 220.0f, 0.0f};
static constexpr VEC3F RIG_PINNED_TARGET = {0.0f, 6.0f, 20.0f};
static constexpr float RIG_PINNED_DISTANCE_STEP = 8.0f;
static constexpr float RIG_PINNED_OFFSET_STEP = 10.0f;
static constexpr float RIG_STRUGGLE_DISTANCE_RANGE = 200.0f;

// ---- Internal functions -------------------------------------------------------------------------

// value moves toward goal by at most step and stops exactly on it.
static float Player_Approach(float value, float goal, float step) {
  if (value < goal) return std::min(value + step, goal);
  if (value > goal) return std::max(value - step, goal);
  return value;
}

static bool Player_IsCover(int state) { return state == COVER_IDLE || state == COVER_WALK || state == COVER_RUN; }

static bool Player_IsRunName(const std::string &name) {
  return name == MOVE_STAND_RUN || name == MOVE_CROUCH_RUN || name == MOVE_COVER_RUN;
}

// Yaw 0 points along +z. A negative distance gives a point behind, which the knockback uses.
static VEC3F Player_Ahead(float yaw, float distance) {
  return Transformed(VEC3F{0.0f, 0.0f, distance}, Mat4F_RotationY(yaw));
}

static void Player_ApplyRigGoal(Player &player, const CameraRigGoal &goal) {
  player.cameraDistance = Player_Approach(player.cameraDistance, goal.distance, goal.distanceStep);
  MoveTowards(player.cameraPivotOffset, goal.pivotStep, goal.pivot);
  MoveTowards(player.cameraTargetOffset, goal.targetStep, goal.target);
}

// ---- Public functions: construction and reset ---------------------------------------------------

Player::Player(SceneBase *owner) : Object3DBase(owner) {
  const GameModelFunctions &model = GameModel();
  const int shared = LoadModelCached(PLAYER_MODEL_PATH);
  // The cached model is shared, so the player poses and later destroys a clone of its own. After a
  // failed load nothing is cloned, the failure is reported and construction goes on.
  modelHandle = shared >= 0 ? model.clone(shared) : -1;
  if (modelHandle < 1) ReportDataError(PLAYER_MODEL_PATH + ": the player's model did not load (hModel > 0)");
  headFrame_ = model.findFrame(modelHandle, FRAME_HEAD);
  armatureFrame_ = model.findFrame(modelHandle, FRAME_ARMATURE);
  pelvisFrame_ = model.findFrame(modelHandle, FRAME_PELVIS);
  ballRightFrame_ = model.findFrame(modelHandle, FRAME_BALL_R);
  ballLeftFrame_ = model.findFrame(modelHandle, FRAME_BALL_L);
  handLeftFrame_ = model.findFrame(modelHandle, FRAME_HAND_L);
  handRightFrame_ = model.findFrame(modelHandle, FRAME_HAND_R);
  damageSound = LoadSoundCached(PLAYER_DAMAGE_SOUND_PATH);
  SetFrameRotation(FRAME_ARMATURE, MakeRotationMatrix(VEC3F{0.0f, GAME_PI, 0.0f}));
  // The order matters: the animator needs its model and owner before LoadAnimInfo hands it
  // animations, and those must be there before Reset at the end plays the idle one.
  animator.model = modelHandle;
  animator.owner = this;
  LoadAnimInfo();
  if (persistentScene != nullptr) soundManager = persistentScene->FindObject<SoundManager>();
  capsule = std::make_unique<CapsuleCollider>();
  capsule->enabled = true;
  capsule->SetFromEnds(GetHeadPosition(), GetArmaturePosition(), PLAYER_CAPSULE_RADIUS);
  InitMoveTable();
  Reset();
}

// The animator deletes the animation files it loaded; the model instance is the player's own.
Player::~Player() {
  if (modelHandle > 0) GameModel().destroy(modelHandle);
}

// Each row is loaded once, by the animator, which then owns its file. A row whose speed or blend is
// not a number is reported by the table and left out.
void Player::LoadAnimInfo() {
  const CsvReader table(PLAYER_ANIM_TABLE_PATH);
  for (int line = 1; line < table.GetLines(); ++line) {
    AnimInfo info;
    info.name = table.GetString(line, 0);
    info.path = table.GetString(line, 1);
    if (!table.GetFloat(line, 2, &info.speed) || !table.GetFloat(line, 3, &info.blendFrames)) continue;
    info.loop = table.GetBool(line, 4);
    info.reverse = false;
    info.table = PLAYER_ANIM_TABLE_PATH;
    info.tableLine = table.GetFileLine(line);
    animInfos.push_back(info);
  }
  for (const AnimInfo &info : animInfos) animator.AddAnim(info);
}

void Player::InitMoveTable() {
  for (const MoveRow &row : PLAYER_MOVE_TABLE) moveTable[row.name] = row.param;
}

// Used by the constructor, by the respawn in Update and by the scene's restart. It restores the
// moving, wearing, capture and camera state but keeps the pointers that Init found and the tables.
void Player::Reset() {
  active = 1;
  moveState = STAND_IDLE;
  captureState = C_DEF;
  transform = spawnTransform;
  facing = 0.0f;
  runBonus = 0.0f;
  nearestWearObject = nullptr;
  speed = 0.0f;
  velocity = VEC3F{0.0f, 0.0f, 0.0f};
  puttingOn = true;
  chased = wearing = takingOff = lifted = facedObject = carryStepSet = false;
  carriedPosition = carryStep = VEC3F{0.0f, 0.0f, 0.0f};
  verticalSpeed = 0.0f;
  cameraDistance = 270.0f;
  cameraTargetDistance = 400.0f;
  // The camera starts behind the spawn yaw, so the first push of the stick forwards moves the
  // player the way the spawn transform faces.
  cameraRotation = VEC3F{PLAYER_CAMERA_PITCH, transform.rotation.y, 0.0f};
  cameraTurnSpeed = VEC3F{0.0f, 0.0f, 0.0f};
  cameraTargetOffset = VEC3F{0.0f, 140.0f, 50.0f};
  cameraPivotOffset = VEC3F{0.0f, 120.0f, 0.0f};
  noiseRadius = 0.0f;
  struggleCounter = PLAYER_STRUGGLE_COUNT;
  lastStickX = lastStickY = 0;
  struggleTime = struggleTimeMax = PLAYER_STRUGGLE_TIME;
  knockbackSpeed = 0.0f;
  stamina = STAMINA_MAX;
  skipAnimSwitch = false;
  keyboardMove = false;
  canRun = true;
  animator.Play(PLAYER_STATE_ANIMS[STAND_IDLE]);
}

// These look-ups cannot be made in the constructor: the play scene adds the ground and the stage
// object manager after the player.
void Player::Init() {
  if (persistentScene != nullptr) {
    controlManager = persistentScene->FindObject<ControlManager>();
    timeResult = persistentScene->FindObject<TimeResult>();
  }
  stageObjectManager = FindInCurrentScene<StageObjectManager>();
  ground = FindInCurrentScene<Ground>();
  enemyManager = FindInCurrentScene<EnemyManager>();
  cameraManager = FindInCurrentScene<CameraManager>();
  cameraRotation = VEC3F{PLAYER_CAMERA_PITCH, 0.0f, 0.0f};
  // The first stage object's rotation is added to the default pitch, which sets the opening view.
  // With no objects the camera keeps yaw 0.
  if (stageObjectManager != nullptr && !stageObjectManager->objects.empty()) {
    cameraRotation += stageObjectManager->objects.front()->GetRotation();
  }
}

// ---- Internal functions: input and frames -------------------------------------------------------

const PadState *Player::Pad() const {
  // playerIndex counts from 1, so player 1 reads pads[0]. A number outside the list gives null,
  // which the callers treat as no input.
  if (controlManager == nullptr || playerIndex < 1 || size_t(playerIndex) > controlManager->pads.size()) return nullptr;
  return &controlManager->pads[size_t(playerIndex - 1)];
}

bool Player::PadHeld(int button) const {
  const PadState *pad = Pad();
  return pad != nullptr && size_t(button) < pad->buttons.size() && pad->buttons[size_t(button)].down;
}

bool Player::PadPressed(int button) const {
  const PadState *pad = Pad();
  if (pad == nullptr || size_t(button) >= pad->buttons.size()) return false;
  const KeyBinding &binding = pad->buttons[size_t(button)];
  // Down now and up in the last frame: true for a single frame per press, so holding the button
  // does not toggle again.
  return binding.down && !binding.downLast;
}

bool Player::KeyHeld(int index) const { return controlManager != nullptr && controlManager->keys[size_t(index)].down; }

bool Player::KeyPressed(int index) const {
  if (controlManager == nullptr) return false;
  const KeyBinding &binding = controlManager->keys[size_t(index)];
  return binding.down && !binding.downLast;
}

bool Player::WearPressed() const { return PadPressed(PAD_ACTION_WEAR) || KeyPressed(CONTROL_KEY_Z); }

float Player::WearTime() const {
  const AnimState *wear = animator.GetState(ANIM_WEAR);
  // A missing animation reads as time 0, so the thresholds for gripping and wearing are not
  // reached.
  return wear != nullptr ? wear->time : 0.0f;
}

// The identity of a missing frame gives the origin.
VEC3F Player::FramePosition(int frame) const { return TranslationOf(GameModel().getFrameWorldMatrix(modelHandle, frame)); }

VEC3F Player::HandPoint() const { return (FramePosition(handLeftFrame_) + FramePosition(handRightFrame_)) * 0.5f; }

VEC3F Player::GetHeadPosition() const { return FramePosition(headFrame_); }
VEC3F Player::GetArmaturePosition() const { return FramePosition(armatureFrame_); }

// ---- Public functions: the frame ----------------------------------------------------------------

void Player::Update() {
  // The respawn comes first so that the goal test and the movement of the same frame already see
  // the new position. The goal test and the clock run even when the player is not active.
  if (GameInput().isKeyDown(KEY_CODE_RESPAWN) == 1 || transform.position.y <= PLAYER_FALL_LIMIT) {
    transform.position = spawnTransform.position;
    Reset();
  }
  UpdateGoal();
  CountPlayTime();
  if (active == 1) UpdateActive();
}

// The ray ahead of the body along its velocity touches the first goal object that has a collider.
void Player::UpdateGoal() {
  if (stageObjectManager == nullptr) return;
  const VEC3F start = capsule->centre;
  // The ray covers the last step plus 60 units: with a velocity of length 3.5 it is 63.5 long.
  // Faster movement therefore looks further ahead.
  const VEC3F end = start + Normalized(velocity) * (Length(velocity) + PLAYER_GOAL_REACH);
  // The segment becomes a box so that one box-against-box test serves goals with either kind of
  // collider.
  const OrientedBox ray = OrientedBox::FromSegment(start, end);
  for (StageObject *object : stageObjectManager->objects) {
    if (object->modelKind != STAGE_KIND_GOAL) continue;
    OrientedBox goal;
    if (object->boxCollider != nullptr) {
      goal = OrientedBox::FromBox(*object->boxCollider);
    } else if (object->capsuleCollider != nullptr) {
      goal = OrientedBox::FromCapsule(*object->capsuleCollider);
    } else {
      continue;
    }
    if (OrientedBox::HitOrientedBox(goal, ray, nullptr)) moveState = GOAL;
    // Leaves after the first goal that has a collider, whether it was hit or not; later goals are
    // not tested.
    return;
  }
}

void Player::CountPlayTime() {
  if (timeResult == nullptr) return;
  // Time is counted in updates, so 60 of them make a second and the clock is right at 60 updates
  // per second. The same constant serves as the 60 seconds of a minute.
  timeResult->frames += 1.0f;
  if (timeResult->frames >= PLAYER_PLAY_FRAMES_PER_SECOND) {
    timeResult->frames = 0.0f;
    timeResult->seconds += 1.0f;
    if (timeResult->seconds >= PLAYER_PLAY_FRAMES_PER_SECOND) {
      timeResult->seconds = 0.0f;
      timeResult->minutes += 1.0f;
    }
  }
}

// The order carries data along: the highlight finds the object that movement may wear, movement
// settles the position, the worn object and the ground correction follow it, and the camera uses
// the result. The animator runs before PinRoot because a new pose moves the frames that PinRoot
// measures.
void Player::UpdateActive() {
  UpdateWearHighlight();
  UpdateMovement();
  UpdateWorn();
  // The position moves before gravity is taken off, so a fall from rest covers 0, then 0.98, then
  // 1.96 units in successive frames.
  transform.position.y += verticalSpeed;
  verticalSpeed -= PLAYER_GRAVITY;
  if (ground != nullptr) {
    // The line runs from 180 above the position down to it, so it hits when the ground is level
    // with the player or up to 180 higher. Feet sunk to -0.98 in ground at 0 are set back to 0 and
    // the fall stops; in the air nothing is hit and the fall continues.
    const ModelHit hit = GameModel().hitTestLine(ground->modelHandle, -1, transform.position + VEC3F{0.0f, PLAYER_GROUND_RAY_TOP, 0.0f},
                                                  transform.position);
    if (hit.hit) {
      transform.position = hit.position;
      verticalSpeed = 0.0f;
    }
  }
  UpdateCameraRig();
  ApplyCameraRig();
  animator.Update();
  PinRoot();
  if (soundManager != nullptr) {
    soundManager->listenerX = transform.position.x;
    soundManager->listenerY = transform.position.y;
    soundManager->listenerZ = transform.position.z;
  }
}

// The first wearable object within reach glows with the pulse; those passed over are dimmed.
void Player::UpdateWearHighlight() {
  nearestWearObject = nullptr;
  if (stageObjectManager == nullptr) return;
  for (WearObject *object : stageObjectManager->wearObjects) {
    object->pulsePhase += PLAYER_PULSE_RATE * deltaTime;
    const VEC3F d = object->GetPosition() - transform.position;
    // The order of the list decides, not the distance: the first object within 300 units wins even
    // if a later one is closer, and the objects after it are not touched this frame.
    if (Dot(d, d) <= PLAYER_WEAR_REACH_SQUARED) {
      nearestWearObject = object;
      // The glow swings between 0.6 and 1.0: a sine of 0 gives 0.6, and both 1 and -1 give 1.0.
      // The absolute value makes it pulse twice per sine cycle.
      const float glow = std::fabs(std::sin(object->pulsePhase) * PLAYER_HIGHLIGHT_PULSE) + PLAYER_HIGHLIGHT_BASE;
      object->color.r = object->color.g = object->color.b = glow;
      return;
    }
    object->color.r = object->color.g = object->color.b = PLAYER_UNLIT;
  }
}

// The model's root is shifted so that the current animation's anchor stays at the player's position.
void Player::PinRoot() {
  // Last frame's shift is cleared first; otherwise the anchor would be measured with that shift
  // included and the correction would feed on itself.
  MoveFrameTo(FRAME_ARMATURE, VEC3F{0.0f, 0.0f, 0.0f});
  const VEC3F anchor = AnchorFor(animator.current);
  // The shift is a world offset, but the frame lies inside a model turned by the player's yaw, so
  // it is rotated back by that yaw. An anchor 3 below the player raises the model by 3.
  MoveFrameTo(FRAME_ARMATURE, Transformed(transform.position - anchor, Mat4F_RotationY(-transform.rotation.y)));
}

VEC3F Player::AnchorFor(const std::string &animation) const {
  const VEC3F pelvis = FramePosition(pelvisFrame_);
  // The lowest of both feet and the player's own height. With both feet in the air the player's
  // height wins, so a lifted pose is not pulled down; a foot below the ground raises the model.
  const float foot = std::min({FramePosition(ballRightFrame_).y, FramePosition(ballLeftFrame_).y, transform.position.y});
  // These animations carry the body away from the model's origin, so the pelvis is held over the
  // player's position while the height is left as animated.
  if (animation == "blow" || animation == "lie_upward") return VEC3F{pelvis.x, transform.position.y, pelvis.z};
  if (animation == "lying") return VEC3F{pelvis.x, pelvis.y - LYING_ANCHOR_DROP, pelvis.z};
  if (animation == "resist" || animation == "resist_stand") return VEC3F{pelvis.x, foot, pelvis.z};
  return VEC3F{transform.position.x, foot, transform.position.z};
}

// ---- Public functions: the movement-state machine -----------------------------------------------

void Player::UpdateMovement() {
  const PadState *pad = Pad();
  const bool moving = pad != nullptr && (pad->leftStick.x != 0 || pad->leftStick.y != 0);
  const bool run = PadHeld(PAD_ACTION_RUN);
  const bool crouchToggle = PadPressed(PAD_ACTION_CROUCH) || KeyPressed(CONTROL_KEY_SPACE);
  // While exhausted, running states drop to walking before the switch. Some cases below choose a
  // run from the button alone, and this turns that choice into a walk on the next frame.
  if (!canRun) {
    if (moveState == STAND_RUN) moveState = STAND_WALK;
    if (moveState == CROUCH_RUN) moveState = CROUCH_WALK;
    if (moveState == COVER_RUN) moveState = COVER_WALK;
  }
  const int standGait = run && canRun ? STAND_RUN : STAND_WALK;
  const int crouchGait = run && canRun ? CROUCH_RUN : CROUCH_WALK;
  const int coverGait = run && canRun ? COVER_RUN : COVER_WALK;
  switch (moveState) {
    case STAND_IDLE:
      runBonus = 0.0f;
      // The take-off animation plays backwards from its end, so the object comes off once the time
      // has fallen to 39. The state stays here until that animation ends.
      if (wearing && WearTime() <= WEAR_OFF_TIME) wearing = false;
      if (animator.IsEnd(ANIM_WEAR)) takingOff = false;
      UpdateCameraInput();
      // Returning early keeps the player in place and skips the animation switch at the end, which
      // would replace "wear" with the idle animation.
      if (takingOff) {
        UpdateTakeOff();
        return;
      }
      // A new state takes effect in the next frame's switch; this frame still moves with the row
      // of the old one.
      if (moving) moveState = run ? STAND_RUN : STAND_WALK;
      if (crouchToggle) moveState = moving ? (run ? CROUCH_RUN : CROUCH_WALK) : CROUCH_IDLE;
      stamina += STAMINA_IDLE_GAIN;
      // Comes after the choices above so that its COVER_IDLE replaces whatever they picked when
      // the wear button is pressed in the same frame.
      TryPutOn();
      // Move is called even when idle: it brakes the remaining speed, and keyboard movement starts
      // here because "moving" reads only the stick.
      Move(MOVE_STAND_WALK);
      break;
    case STAND_WALK:
      runBonus = 0.0f;
      moveState = moving ? standGait : STAND_IDLE;
      if (crouchToggle) moveState = moving ? crouchGait : CROUCH_IDLE;
      stamina += STAMINA_WALK_GAIN;
      TryPutOn();
      Move(MOVE_STAND_WALK);
      break;
    case STAND_RUN:
      runBonus = PLAYER_RUN_BONUS;
      // The later tests override the earlier ones, so a crouch press beats the gait chosen before
      // it. Running regains no stamina; Footstep charges it instead.
      if (!moving) moveState = STAND_IDLE;
      if (!run) moveState = moving ? STAND_WALK : STAND_IDLE;
      if (crouchToggle) moveState = moving ? (run ? CROUCH_RUN : CROUCH_WALK) : CROUCH_IDLE;
      TryPutOn();
      Move(MOVE_STAND_RUN);
      break;
    case CROUCH_IDLE:
      runBonus = 0.0f;
      if (moving) moveState = crouchGait;
      if (crouchToggle) moveState = moving ? standGait : STAND_IDLE;
      stamina += STAMINA_IDLE_GAIN;
      TryPutOn();
      Move(MOVE_CROUCH_WALK);
      UpdateCameraInput();
      break;
    case CROUCH_WALK:
      runBonus = 0.0f;
      moveState = moving ? crouchGait : CROUCH_IDLE;
      if (crouchToggle) moveState = moving ? standGait : STAND_IDLE;
      stamina += STAMINA_WALK_GAIN;
      TryPutOn();
      Move(MOVE_CROUCH_WALK);
      break;
    case CROUCH_RUN:
      runBonus = PLAYER_RUN_BONUS;
      if (!moving) moveState = CROUCH_IDLE;
      if (!run) moveState = moving ? CROUCH_WALK : CROUCH_IDLE;
      if (crouchToggle) moveState = moving ? (run ? STAND_RUN : STAND_WALK) : STAND_IDLE;
      TryPutOn();
      Move(MOVE_CROUCH_RUN);
      break;
    case COVER_IDLE:
      runBonus = 0.0f;
      // The mirror of taking off: the object counts as worn from time 55, while puttingOn lasts
      // until the animation ends and holds back movement and the button for taking off.
      if (!wearing && WearTime() >= WEAR_ON_TIME) wearing = true;
      if (animator.IsEnd(ANIM_WEAR)) puttingOn = false;
      UpdateCameraInput();
      if (puttingOn) {
        UpdatePutOn();
        return;
      }
      if (moving) moveState = coverGait;
      stamina += STAMINA_IDLE_GAIN;
      animator.Play("cover_idle");
      Move(MOVE_COVER_WALK);
      // Comes after the cover animation and the movement, so that a press replaces both the
      // animation just played and the state.
      TryTakeOff();
      break;
    case COVER_WALK:
      runBonus = 0.0f;
      moveState = moving ? coverGait : COVER_IDLE;
      animator.Play("cover_walk");
      Move(MOVE_COVER_WALK);
      TryTakeOff();
      break;
    case COVER_RUN:
      runBonus = PLAYER_RUN_BONUS;
      if (!moving) moveState = COVER_IDLE;
      if (!run) moveState = moving ? COVER_WALK : COVER_IDLE;
      animator.Play("cover_run");
      Move(MOVE_COVER_RUN);
      TryTakeOff();
      break;
    case CAUGHT:
      UpdateCaught();
      break;
    case GOAL:
      animator.Play(PLAYER_STATE_ANIMS[STAND_IDLE]);
      break;
    default:
      break;
  }
  // Set when an animation started this frame, or just finished, must not be replaced at once; it
  // holds back a single switch. States outside 0 to 5 are not indices of the table and play their
  // own animations.
  if (skipAnimSwitch) {
    skipAnimSwitch = false;
  } else if (moveState >= STAND_IDLE && moveState <= CROUCH_RUN) {
    animator.Play(PLAYER_STATE_ANIMS[moveState]);
  }
}

// Turns input into a facing and a speed, steps the position, rebuilds the capsule there, lets the
// stage objects push it out and then sets the animation speed and the footstep. The name picks the
// row of limits.
void Player::Move(const std::string &name) {
  const MoveParam param = moveTable[name];
  const GameInputFunctions &input = GameInput();
  float direction = 0.0f;
  keyboardMove = true;
  // The first key held wins in the order W, S, D, A, so two keys do not make a diagonal. Angles
  // are relative to the camera: 0 is ahead and a positive quarter turn is to the right.
  if (input.isKeyDown(KEY_CODE_W) == 1) {
    direction = 0.0f;
  } else if (input.isKeyDown(KEY_CODE_S) == 1) {
    direction = GAME_PI;
  } else if (input.isKeyDown(KEY_CODE_D) == 1) {
    direction = GAME_HALF_PI;
  } else if (input.isKeyDown(KEY_CODE_A) == 1) {
    direction = -GAME_HALF_PI;
  } else {
    keyboardMove = false;
  }
  if (cameraManager != nullptr && cameraManager->activeIndex == CAMERA_TARGET) {
    if (input.isKeyDown(KEY_CODE_UP) == 1) cameraRotation.x -= PLAYER_CAMERA_KEY_STEP;
    if (input.isKeyDown(KEY_CODE_DOWN) == 1) cameraRotation.x += PLAYER_CAMERA_KEY_STEP;
    if (input.isKeyDown(KEY_CODE_LEFT) == 1) cameraRotation.y -= PLAYER_CAMERA_KEY_STEP;
    if (input.isKeyDown(KEY_CODE_RIGHT) == 1) cameraRotation.y += PLAYER_CAMERA_KEY_STEP;
    cameraRotation.x = std::clamp(cameraRotation.x, PLAYER_PITCH_MIN, PLAYER_PITCH_MAX);
  }
  const PadState *pad = Pad();
  const bool stickMoved = pad != nullptr && (pad->leftStick.x != 0 || pad->leftStick.y != 0);
  if (!stickMoved && !keyboardMove) {
    // Without input the speed is only counted down and the position does not advance. What is left
    // is the starting speed if movement resumes.
    if (speed > 0.0f) speed = std::max(speed - std::fabs(param.decel), 0.0f);
    noiseRadius = 0.0f;
    return;
  }
  // A stick pushed up has a negative y, so y is negated: straight up gives 0, and full right gives
  // a quarter turn.
  if (!keyboardMove) direction = std::atan2(float(pad->leftStick.x), float(-pad->leftStick.y));

  cameraRotation.y = WrapAngleOnce(cameraRotation.y);
  const float wanted = WrapAngleOnce(cameraRotation.y + direction);
  // A gap above half a turn means the short way crosses the seam at plus or minus pi. Facing 3.0
  // and wanting -3.0 goes up to 3.087, then past pi to about -3.109, and from there reaches -3.0
  // directly.
  if (std::fabs(wanted - facing) > GAME_PI) {
    if (wanted < facing) {
      facing += PLAYER_TURN_STEP;
      if (facing > GAME_PI) facing -= GAME_TWO_PI;
    } else {
      facing -= PLAYER_TURN_STEP;
      if (facing < -GAME_PI) facing += GAME_TWO_PI;
    }
  } else {
    facing = Player_Approach(facing, wanted, PLAYER_TURN_STEP);
  }
  facing = WrapAngleOnce(facing);
  transform.rotation.y = facing;

  // Without keyboard movement this point is reached only with a pad, so controlManager is not null
  // here. Run rows then take a tilt of 1 whatever the device, which gives them their full
  // maxSpeed.
  float tilt = keyboardMove ? PLAYER_KEYBOARD_TILT : controlManager->GetStickTilt(playerIndex, CONTROL_STICK_LEFT);
  if (Player_IsRunName(name)) tilt = 1.0f;
  float least = 1.0f;
  if (name == MOVE_STAND_WALK) least = 0.5f;
  if (name.rfind("crouch", 0) == 0 || name.rfind("cover", 0) == 0) least = 0.3f;
  // The floor keeps a light touch of the stick moving: a standing walk uses at least 0.5 of its
  // maxSpeed, crouch and cover rows at least 0.3. The same factor later scales the animation and
  // the step volume.
  const float f = std::max(least, tilt);
  const float target = std::max(PLAYER_MIN_TARGET_SPEED, f * param.maxSpeed);
  // The speed changes by one step per frame and stops exactly on the target, so it does not swing
  // around it. The absolute values make the sign of the row's rates irrelevant.
  if (speed > target) {
    speed = std::max(speed - std::fabs(param.decel), target);
  } else if (speed < target) {
    speed = std::min(speed + std::fabs(param.accel), target);
  }
  velocity = Player_Ahead(facing, speed);
  transform.position += velocity;

  // The frames still show the pose from before this step, because PinRoot runs later in the frame,
  // so the velocity is added to place the capsule where the body will be. It stands upright midway
  // between head and armature.
  const float radius = Player_IsCover(moveState) ? PLAYER_COVER_CAPSULE_RADIUS : PLAYER_CAPSULE_RADIUS;
  const VEC3F head = GetHeadPosition();
  const VEC3F armature = GetArmaturePosition();
  const float x = (head.x + armature.x) / 2.0f + velocity.x;
  const float z = (head.z + armature.z) / 2.0f + velocity.z;
  capsule->SetFromEnds(VEC3F{x, head.y + velocity.y, z}, VEC3F{x, armature.y + velocity.y, z}, radius);

  // The push keeps its length but only along the ground; a push straight up or down has no
  // direction along the ground and is dropped.
  if (stageObjectManager != nullptr) {
    // The push-out works on a copy, so the player's own capsule keeps the position just computed.
    CapsuleCollider probe = *capsule;
    VEC3F push = {0.0f, 0.0f, 0.0f};
    stageObjectManager->PushOutCapsule(probe, &push);
    if (push.y != 0.0f) {
      const float length = Length(push);
      const VEC3F flat = {push.x, 0.0f, push.z};
      // A push of (3, 4, 0) has length 5 and becomes (5, 0, 0).
      push = Length(flat) > 0.0f ? Normalized(flat) * length : VEC3F{0.0f, 0.0f, 0.0f};
    }
    if (!KeyHeld(CONTROL_KEY_SPACE)) transform.position += push;
  }

  if (AnimState *state = animator.GetState(name)) {
    // Walks play at a rate that follows the factor, so half a tilt gives half the base speed and
    // the feet match the ground covered. Runs keep their base speed.
    state->speed = Player_IsRunName(name) ? state->baseSpeed : (state->baseSpeed + runBonus) * f;
  }
  Footstep(name, param, f);
}

// Arms the next footstep of the movement with its volume, makes the step's noise and spends or
// regains stamina; nothing while a step of the movement is still armed and waiting.
void Player::Footstep(const std::string &name, const MoveParam &param, float f) {
  float volume = 100.0f;
  // Limits the loudness to between 0.3 and 1, so the keyboard's tilt of 3 does not make steps
  // louder than a full stick does.
  const float g = std::clamp(f, PLAYER_STEP_VOLUME_MIN, 1.0f);
  if (soundManager != nullptr) {
    if (!soundManager->GetFreeInstanceName(name).empty()) return;
    Sound3DInfo *step = soundManager->Find(soundManager->PickVariation(name));
    if (step != nullptr) {
      volume = float(step->minVolume + GetRandomInt(step->maxVolume - step->minVolume)) * g;
      step->volume = volume;
      step->armed = true;
    } else {
      volume *= g;
    }
  } else {
    volume *= g;
  }
  // The volume acts as a percentage of the row's noise: a step at volume 40 is heard at 0.4 of it.
  noiseRadius = volume / 100.0f * param.noise;
  if (name == MOVE_STAND_RUN || name == MOVE_CROUCH_RUN) stamina -= STAMINA_RUN_COST;
  if (name == MOVE_COVER_RUN) stamina -= STAMINA_COVER_RUN_COST;
  // Exhaustion latches: canRun stays false until stamina is full again, not merely above 0. The
  // state is set to the walk of the same posture, found by the start of the name.
  if (stamina <= 0.0f) {
    stamina = 0.0f;
    canRun = false;
    if (name.rfind("stand", 0) == 0) moveState = STAND_WALK;
    if (name.rfind("crouch", 0) == 0) moveState = CROUCH_WALK;
    if (name.rfind("cover", 0) == 0) moveState = COVER_WALK;
  }
  // The cap and the return of running are tested when a step is taken, so stamina regained while
  // idle takes effect with the next step.
  if (stamina >= STAMINA_MAX) {
    stamina = STAMINA_MAX;
    canRun = true;
  }
}

// ---- Public functions: wearing ------------------------------------------------------------------

void Player::TryPutOn() {
  // Starts the wear animation forwards and enters COVER_IDLE, whose case then drives UpdatePutOn.
  // Clearing the flags makes the new attempt face, grip and measure its object afresh.
  if (nearestWearObject == nullptr || !WearPressed()) return;
  if (AnimState *wear = animator.GetState(ANIM_WEAR)) wear->reverse = false;
  animator.Play(ANIM_WEAR);
  moveState = COVER_IDLE;
  puttingOn = true;
  wearing = lifted = facedObject = carryStepSet = false;
}

// Taking off is played from STAND_IDLE, whose case drives UpdateTakeOff. skipAnimSwitch keeps the
// end of UpdateMovement from starting the standing animation over "wear" in this same frame.
void Player::TryTakeOff() {
  if (!WearPressed()) return;
  takingOff = true;
  moveState = STAND_IDLE;
  skipAnimSwitch = true;
  if (AnimState *wear = animator.GetState(ANIM_WEAR)) wear->reverse = true;
  animator.Play(ANIM_WEAR);
  lifted = false;
}

void Player::UpdatePutOn() {
  const float t = WearTime();
  // From time 55 the object counts as worn and UpdateWorn places it, so the hands let go here.
  if (nearestWearObject == nullptr || t >= WEAR_ON_TIME) return;
  WearObject &object = *nearestWearObject;
  // The player turns to the object once, at the start; the carrying point ahead then depends on
  // that yaw.
  if (!facedObject) {
    facedObject = true;
    transform.rotation.y = std::atan2(object.transform.position.x - transform.position.x,
                                      object.transform.position.z - transform.position.z);
  }
  const VEC3F hand = HandPoint();
  if (lifted) {
    // carryStep has two uses: y is the fixed height between hand and object, while x and z are the
    // whole way from the grip to the point 20 units ahead, measured once. Each frame covers 1/13
    // of that way, so 26 units take 2 per frame.
    carriedPosition.y = hand.y + carryStep.y;
    VEC3F target = transform.position + Player_Ahead(transform.rotation.y, PLAYER_CARRY_AHEAD);
    target.y = carriedPosition.y;
    if (!carryStepSet) {
      carryStepSet = true;
      carryStep.x = target.x - carriedPosition.x;
      carryStep.z = target.z - carriedPosition.z;
    }
    StepTowards(carriedPosition, carryStep * PLAYER_CARRY_STEP_SHARE, target);
    object.transform.position = carriedPosition;
  }
  // Stands after the carrying block, so carrying begins in the frame after the grip. An object at
  // height 0 gripped with the hands at 40 gets an offset of -40 and is at 60 when the hands reach
  // 100.
  if (!lifted && t >= WEAR_LIFT_TIME) {
    lifted = true;
    carryStep.y = object.transform.position.y - hand.y;
    carriedPosition = VEC3F{hand.x, object.transform.position.y, hand.z};
  }
}

// The animation runs backwards: the time falls from its end.
void Player::UpdateTakeOff() {
  const float t = WearTime();
  if (nearestWearObject == nullptr || t <= WEAR_OFF_TIME) return;
  WearObject &object = *nearestWearObject;
  const VEC3F hand = HandPoint();
  if (lifted) {
    // The box is taken from over the head, where it rides lower than the hands held it when it was
    // lifted; following them down to the floor it would end below the floor, out of reach of the
    // ground line that stops its fall (and, out of view, it would never fall again). It is set down
    // on the floor the player stands on instead.
    object.transform.position =
        VEC3F{hand.x, std::max(hand.y + carryStep.y, transform.position.y), hand.z} +
        Player_Ahead(transform.rotation.y, PLAYER_CARRY_AHEAD);
  } else if (t <= WEAR_ON_TIME) {
    lifted = true;
    carryStep.y = object.transform.position.y - hand.y;
  }
}

void Player::UpdateWorn() {
  if (nearestWearObject == nullptr) return;
  WearObject &object = *nearestWearObject;
  // The object is held fixed only while it is worn; during taking off UpdateTakeOff moves it
  // instead.
  if (!wearing || takingOff) {
    object.fixed = false;
    return;
  }
  object.fixed = true;
  // Until the wear animation ends the object keeps its place along the ground and just settles in
  // height. Afterwards it follows the player, turned half a turn from the player's yaw.
  if (!puttingOn) {
    object.transform.position.x = transform.position.x;
    object.transform.position.z = transform.position.z;
    object.transform.rotation = VEC3F{0.0f, WrapAngleOnce(transform.rotation.y + GAME_PI), 0.0f};
  }
  object.transform.position.y =
      Player_Approach(object.transform.position.y, transform.position.y + PLAYER_WORN_HEIGHT, PLAYER_WORN_RISE);
}

// ---- Public functions: capture ------------------------------------------------------------------

void Player::UpdateCaught() {
  // The stages run blown back, landing, lying, struggling, then standing up or failing. Nothing in
  // this switch leaves C_LYING; the struggle begins when SetCaptureStage is called.
  switch (captureState) {
    case C_BLOW:
      // Slides backwards, using the speed before lowering it: a throw of 13 lasts 10 frames and
      // covers 71.5 units.
      transform.position += Player_Ahead(transform.rotation.y, -knockbackSpeed);
      if (knockbackSpeed > 0.0f) knockbackSpeed = std::max(knockbackSpeed - PLAYER_KNOCKBACK_DROP, 0.0f);
      animator.Play("blow");
      if (animator.IsEnd("blow")) captureState = C_LIE_UPWARD;
      break;
    case C_LIE_UPWARD:
      animator.Play("lie_upward");
      if (animator.IsEnd("lie_upward")) captureState = C_LYING;
      break;
    case C_LYING:
      animator.Play("lying");
      break;
    case C_RESIST:
      UpdateStruggle();
      break;
    case C_RESIST_STAND:
      animator.Play("resist_stand");
      if (animator.IsEnd("resist_stand")) {
        moveState = STAND_IDLE;
        captureState = C_DEF;
        skipAnimSwitch = true;
      }
      break;
    case C_RESIST_FAIL:
      animator.Play("resist");
      if (animator.IsEnd("resist")) {
        // At either end the direction flips, so the struggle animation swings back and forth
        // without a jump.
        if (AnimState *resist = animator.GetState("resist")) resist->reverse = !resist->reverse;
      }
      // UpdateMovement has no case for HELD, so the capture stages stop here, and the play scene
      // takes this state as the end of play.
      moveState = HELD;
      break;
    default:
      break;
  }
}

// An escape with no time left would make the next allowance 0; the camera then goes to its nearest.
void Player::UpdateStruggle() {
  // The timeout is tested before the escape, so when both fall in one frame the escape replaces
  // the failure.
  struggleTime -= deltaTime;
  if (struggleTime <= 0.0f) {
    struggleTime = 0.0f;
    captureState = C_RESIST_FAIL;
  }
  const PadState *pad = Pad();
  const int x = pad != nullptr ? pad->leftStick.x : 0;
  const int y = pad != nullptr ? pad->leftStick.y : 0;
  // Only changes of the stick count, not its position: going from 600 to -400 spends 1000 points
  // and holding it still spends none.
  struggleCounter -= std::abs(x - lastStickX) + std::abs(y - lastStickY);
  lastStickX = x;
  lastStickY = y;
  if (struggleCounter <= 0 || GameInput().isKeyDown(KEY_CODE_ESCAPE_HOLD) == 1) {
    captureState = C_RESIST_STAND;
    // The time left becomes the whole allowance of the next capture: escaping with 4.2 of 7.2
    // seconds left gives 4.2 next time. Reset restores the full amount.
    struggleTimeMax = struggleTime;
  }
  const float share = struggleTimeMax > 0.0f ? struggleTime / struggleTimeMax : 0.0f;
  // The camera closes in as time runs out: 400 with all the time left, 300 at half and 200 at
  // none. UpdateCameraRig eases towards this distance.
  cameraTargetDistance = share * RIG_STRUGGLE_DISTANCE_RANGE + RIG_STRUGGLE_DISTANCE_RANGE;
  animator.Play("resist");
  if (animator.IsEnd("resist")) {
    if (AnimState *resist = animator.GetState("resist")) resist->reverse = !resist->reverse;
  }
}

// ---- Public functions: the camera rig -----------------------------------------------------------

void Player::UpdateCameraInput() {
  const PadState *pad = Pad();
  if (pad == nullptr || (pad->rightStick.x == 0 && pad->rightStick.y == 0)) return;
  // A reading of 1000 asks for 3 degrees per frame, and the turn speed approaches it by 0.5 degree
  // per frame, so from rest it takes 6 frames. Smaller readings ask for less in proportion.
  const float pitchSpeed = float(pad->rightStick.y) / 1000.0f * PLAYER_CAMERA_STICK_SPEED;
  const float yawSpeed = float(pad->rightStick.x) / 1000.0f * PLAYER_CAMERA_STICK_SPEED;
  cameraTurnSpeed.x = Player_Approach(cameraTurnSpeed.x, pitchSpeed, PLAYER_CAMERA_STICK_EASE);
  cameraTurnSpeed.y = Player_Approach(cameraTurnSpeed.y, yawSpeed, PLAYER_CAMERA_STICK_EASE);
  cameraRotation += cameraTurnSpeed;
  cameraRotation.x = std::clamp(cameraRotation.x, PLAYER_PITCH_MIN, PLAYER_PITCH_MAX);
}

void Player::UpdateCameraRig() {
  // Standing up and failing have no goal of their own, so the rig keeps its last values during
  // those stages.
  if (moveState == CAUGHT) {
    if (captureState == C_BLOW || captureState == C_LIE_UPWARD) {
      Player_ApplyRigGoal(*this, RIG_THROWN);
    } else if (captureState == C_LYING || captureState == C_RESIST) {
      const CameraRigGoal pinned = {cameraTargetDistance, RIG_PINNED_DISTANCE_STEP, RIG_PINNED_PIVOT,
                                    RIG_PINNED_OFFSET_STEP, RIG_PINNED_TARGET, RIG_PINNED_OFFSET_STEP};
      Player_ApplyRigGoal(*this, pinned);
    }
    return;
  }
  // A chase applies two goals in one frame. From 270 in free view the first adds 7 and the second
  // takes 1 back, so the camera draws away by 6 per frame.
  if (chased) Player_ApplyRigGoal(*this, RIG_CHASED);
  Player_ApplyRigGoal(*this, Player_IsCover(moveState) ? RIG_COVER : RIG_FREE);
}

void Player::ApplyCameraRig() {
  // The rig's values keep easing while another camera is active, but nothing is written to that
  // camera.
  if (cameraManager == nullptr || cameraManager->activeIndex != CAMERA_TARGET) return;
  CameraBase *camera = cameraManager->GetCamera(CAMERA_TARGET);
  if (camera == nullptr) return;
  WrapRotation(cameraRotation);
  const MAT4F turn = MakeRotationMatrix(cameraRotation);
  // The point looked at turns with the yaw alone and keeps its height. The camera's own position
  // turns with the pitch too, so it swings around the player at cameraDistance.
  camera->target = transform.position + Transformed(cameraTargetOffset, Mat4F_RotationY(cameraRotation.y));
  camera->transform.position =
      transform.position + Transformed(cameraPivotOffset + VEC3F{0.0f, 0.0f, -cameraDistance}, turn);
  camera->transform.rotation = cameraRotation;
}

// ---- Public functions: debug --------------------------------------------------------------------

void Player::DebugDraw() {
  capsule->DebugDraw();
  const GameDrawFunctions &draw = GameDraw();
  draw.drawLine3D(capsule->centre, capsule->centre + Normalized(velocity) * (Length(velocity) + PLAYER_DEBUG_LINE_REACH),
                  uint32_t(COLOR_YELLOW));
  if (currentSceneName == "PlayScene") {
    // The bar grows upwards from its bottom edge at 100: a stamina of 40 fills the heights 60 to
    // 100. Red marks the time until running is allowed again.
    draw.drawRect(0, STAMINA_BAR_BOTTOM - int(stamina), STAMINA_BAR_WIDTH, STAMINA_BAR_BOTTOM,
                  uint32_t(canRun ? COLOR_YELLOW : COLOR_RED), 1);
  }
}

// ---- Public functions: what the enemies see -----------------------------------------------------

VEC3F Player::GetPosition() const { return transform.position; }
VEC3F Player::GetRotation() const { return transform.rotation; }
int Player::GetModelHandle() const { return modelHandle; }
float Player::GetNoiseRadius() const { return noiseRadius; }
float Player::GetCurrentSpeed() const { return speed; }
// True from time 55 of putting on until time 39 of taking off, not from the press of the button.
bool Player::IsWearing() const { return wearing; }
bool Player::IsWearLocked() const { return takingOff; }
int Player::GetMoveState() const { return moveState; }
int Player::GetCaptureStage() const { return captureState; }
// The stage has an effect only while moveState is CAUGHT, the one state in which the movement and
// the camera rig read it.
void Player::SetCaptureStage(int stage) { captureState = stage; }
void Player::SetChased(bool isChased) { chased = isChased; }

// Interrupts whatever the player was doing. The camera values are set outright instead of eased,
// and the rise speed goes into verticalSpeed, so the usual gravity brings the thrown player down
// again.
void Player::Capture(const PlayerCapture &capture) {
  moveState = CAUGHT;
  captureState = C_BLOW;
  transform.rotation.y = capture.yaw;
  // Starts from the allowance left by the last escape, not from the full time.
  struggleTime = struggleTimeMax;
  struggleCounter = capture.strugglePoints;
  cameraDistance = capture.cameraDistance;
  verticalSpeed = capture.riseSpeed;
  knockbackSpeed = capture.throwSpeed;
  cameraPivotOffset = capture.cameraOffset;
  cameraTargetOffset = capture.cameraTargetOffset;
  cameraRotation = capture.cameraAngles;
  if (damageSound >= 0) GameSound().play(damageSound, PLAYER_SOUND_BACKGROUND, 1);
  // Ends wearing or a half-finished put-on, so the next attempt starts from the beginning. The
  // object is let go when UpdateWorn next sees it with wearing false.
  puttingOn = true;
  wearing = false;
  lifted = false;
  nearestWearObject = nullptr;
}
