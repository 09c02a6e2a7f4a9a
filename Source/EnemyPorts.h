// What an enemy uses of its animator, of the player and of the model and drawing functions, each
// behind one small seam: the game-play animator and player are adapted to the two interfaces, and the
// model and line functions are a table that tests (and a game without models) can replace. The enemy
// code calls nothing else of those subsystems.
#pragma once

#include <string>

#include "Quenra.h"

// ---- Records ------------------------------------------------------------------------------------

// Times of one registered animation, in animation time.
struct EnemyAnimTiming {
  float time = 0.0f;
  float totalTime = 0.0f;
  float baseSpeed = 0.0f;
};

// The values a capture writes into the player besides its move state (captured) and capture stage
// (thrown); the player also refills its struggle time, plays its damage sound and drops what it wears.
struct PlayerCapture {
  float yaw = 0.0f;  // the player's new rotation.y
  int strugglePoints = 0;
  float cameraDistance = 0.0f;
  float riseSpeed = 0.0f;
  float throwSpeed = 0.0f;
  VEC3F cameraOffset = {0.0f, 0.0f, 0.0f};
  VEC3F cameraTargetOffset = {0.0f, 0.0f, 0.0f};
  VEC3F cameraAngles = {0.0f, 0.0f, 0.0f};
};

// ---- Interfaces ---------------------------------------------------------------------------------

// The enemy's animation controller: named animations with their play, end and speed rules.
class EnemyAnimator {
 public:
  virtual ~EnemyAnimator() = default;
  // A name other than the current one starts it; the current name keeps playing (clamped at its end).
  virtual void Play(const std::string &name) = 0;
  // True only for the current, non-looping animation that has reached its end.
  virtual bool IsEnd(const std::string &name) const = 0;
  // Advances the times; animation events reach the owner's OnAnimEvent from here.
  virtual void Update() = 0;
  virtual const std::string &GetCurrent() const = 0;
  // The playback speed of a registered animation (unknown names are ignored).
  virtual void SetSpeed(const std::string &name, float speed) = 0;
  // False for an animation that is not registered.
  virtual bool GetTiming(const std::string &name, EnemyAnimTiming *timing) const = 0;
  // The next Update only clears this request.
  virtual void SkipNextUpdate() = 0;
};

// The player as the enemies see and change it.
class EnemyPlayerView {
 public:
  virtual ~EnemyPlayerView() = default;
  virtual VEC3F GetPosition() const = 0;
  virtual VEC3F GetRotation() const = 0;
  virtual int GetModelHandle() const = 0;
  // World positions of the model's frames "head" and "Armature".
  virtual VEC3F GetHeadPosition() const = 0;
  virtual VEC3F GetArmaturePosition() const = 0;
  // 0 or less while the player is silent.
  virtual float GetNoiseRadius() const = 0;
  virtual float GetCurrentSpeed() const = 0;
  virtual bool IsWearing() const = 0;
  // While set, a capture is refused.
  virtual bool IsWearLocked() const = 0;
  virtual int GetMoveState() const = 0;
  virtual int GetCaptureStage() const = 0;
  virtual void SetCaptureStage(int stage) = 0;
  virtual void Capture(const PlayerCapture &capture) = 0;
  virtual void SetChased(bool chased) = 0;
};

// The model and drawing functions the enemies call, by model handle.
struct EnemyModelFunctions {
  int (*findFrameByName)(int model, const char *name);  // -1 when none
  MAT4F (*getFrameWorldMatrix)(int model, int frame);   // the identity for a bad model or frame
  VEC3F (*getMeshBoundsMin)(int model, int mesh);       // (-1, -1, -1) for a bad model or mesh
  VEC3F (*getMeshBoundsMax)(int model, int mesh);
  int (*setFrameUserMatrix)(int model, int frame, MAT4F matrix);
  int (*destroyModel)(int model);
  int (*drawLine3D)(VEC3F start, VEC3F end, unsigned colour);
  // 1 when the axis-aligned box of the two corners lies outside the view frustum (drawing culls it).
  int (*boxOutsideView)(const VEC3F *corner1, const VEC3F *corner2);
};

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int PLAYER_MOVE_STATE_CAPTURED = 9;
enum PlayerCaptureStage : int {
  CAPTURE_FREE = 0,
  CAPTURE_THROWN = 1,
  CAPTURE_GETTING_UP = 2,
  CAPTURE_LYING = 3,
  CAPTURE_STRUGGLING = 4,
  CAPTURE_ESCAPED = 5,
  CAPTURE_LOST = 6,
};

// ---- Functions ----------------------------------------------------------------------------------

// The table in use; null restores the game's own.
const EnemyModelFunctions &GetEnemyModelFunctions(void);
void SetEnemyModelFunctions(const EnemyModelFunctions *functions);
