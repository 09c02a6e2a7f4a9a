// EnemyBase: every enemy's object. It runs the behaviour tree each frame, advances its animator,
// keeps the attack shape on its bones, applies animation-driven motion, turns toward where it looks,
// and carries the pin-down of a caught player, the recovery after being thrown off, and the editor's
// ray picking and view-cone drawing. The enemy manager owns the enemies, sets them up at spawn, moves
// them after their update and draws them.
#pragma once

#include <memory>
#include <string>

#include "Collision.h"
#include "EnemyAIContext.h"
#include "EnemyPorts.h"
#include "Object3DBase.h"
#include "Quenra.h"

// ---- Constants ----------------------------------------------------------------------------------

enum AttackShape : int { ATTACK_SPHERE = 0, ATTACK_CAPSULE = 1, ATTACK_NONE = 2 };

static constexpr float ENEMY_TURN_STEP = 0.08726646f;  // 5 degrees per frame
static constexpr float ENEMY_DEGREE = 0.017453292f;     // pi / 180 as a 32-bit float
static constexpr float ENEMY_PI = 3.1415927f;
static constexpr float ENEMY_TWO_PI = 6.2831855f;
static constexpr float ENEMY_KNOCKDOWN_COOLDOWN = 5.0f;
static constexpr float ENEMY_STRANGLE_DISTANCE = 90.0f;
static constexpr uint32_t ENEMY_VIEW_CONE_COLOUR = 0xFF0000;

// ---- Records ------------------------------------------------------------------------------------

// The enemies keep the place of every 3D object of the game.
using EnemyTransform = Transform;

struct AttackCollider {
  float radius = 0.0f;
  int frameA = -1;
  int frameB = -1;
  MAT4F frameAMatrix = {};
  MAT4F frameBMatrix = {};
  int kind = ATTACK_NONE;
};

class EnemyBase : public Object3DBase {
 public:
  EnemyBase();
  // Frees the AI context (run memory, then tree), the animator, then the model.
  ~EnemyBase() override;

  void Init() override;
  void Update() override;
  // An animation event of the current animation: "AttackCol", "Dive" and "BlowToRot" act, others
  // are ignored. An argument that does not convert is reported and changes nothing.
  void OnAnimEvent(std::string event, std::string argument) override;

  // The per-run state back to its start (the AI context, transform and spawn data stay).
  void ResetState();
  // This frame's step toward point (horizontal, at most moveSpeed) and the look direction to it.
  void SetMoveTarget(VEC3F point);
  // One frame of the pin-down of the player.
  void UpdatePinDown();
  // True while the enemy is knocked down ("BLOW", then "CROUCHSTAND"); the tree does not run then.
  bool UpdateKnockdown();
  // The segment crosses the box of the model's mesh 0 placed by the world matrix.
  bool HitRay(VEC3F start, VEC3F end);
  void DrawViewCone();
  // World position of the frame "neck_01" of the object's model.
  static VEC3F GetNeckPosition(const EnemyPlayerView *object);

  std::unique_ptr<EnemyAIContext> aiContext;
  std::unique_ptr<EnemyAnimator> animator;
  std::unique_ptr<CapsuleCollider> bodyCapsule;  // made at spawn
  EnemyPlayerView *player = nullptr;
  int enemyIndex = -1;
  VEC3F velocity = {0.0f, 0.0f, 0.0f};
  VEC3F lookDirection = {0.0f, 0.0f, 0.0f};
  VEC3F capsuleTop = {0.0f, 0.0f, 0.0f};
  VEC3F capsuleBottom = {0.0f, 0.0f, 0.0f};
  EnemyTransform spawnTransform;
  VEC3F boundsMax = {0.0f, 0.0f, 0.0f};
  VEC3F boundsMin = {0.0f, 0.0f, 0.0f};
  VEC3F boundsCorners[8] = {};
  int motionFrames = 0;
  VEC3F motion = {0.0f, 0.0f, 0.0f};
  bool playerInView = false;
  bool sightBlocked = true;
  int headFrame = 0;
  float idleTurnTimer = 0.0f;
  float viewRange = 0.0f;
  float viewAngle = 0.0f;
  bool diving = false;
  bool attackHit = false;
  bool attackFinished = false;
  bool pinDownActive = false;
  bool pinDownOwner = false;
  float attackCooldown = 0.0f;
  float diveSpeed = 0.0f;
  float attackRange = 0.0f;
  AttackCollider attackCollider;
  float hearingRange = 0.0f;
  float moveSpeed = 0.0f;
  bool stunned = false;

 private:
  void Turn();
  int FramesLeft(const std::string &animation) const;
};

// ---- Functions ----------------------------------------------------------------------------------

// The eight box corners of a bounds pair in the enemies' corner order.
void MakeBoundsCorners(VEC3F boundsMin, VEC3F boundsMax, VEC3F corners[8]);
// Each component brought once into -pi..pi.
float WrapAngle(float angle);
