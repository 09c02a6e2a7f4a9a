// EnemyBase: the per-frame update (tree, animator, attack shape, motion, turning), movement targets,
// animation events, the pin-down and the knock-down, ray picking and the view cone. Calls: the
// behaviour tree, the enemy's animator and the player through their seams, the model and line
// functions through the enemy model table, the library's vector maths and segment-triangle test.
// State: the model function table; each enemy owns its context, animator and model.

#include "EnemyBase.h"

#include <climits>
#include <cmath>

#include "DataError.h"
#include "FrameLoop.h"
#include "GameConstants.h"
#include "GamePorts.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr float ENEMY_ZERO_DIRECTION = 1e-6f;
static constexpr int ENEMY_CAPTURE_STRUGGLE_POINTS = 60000;
static constexpr float ENEMY_CAPTURE_CAMERA_DISTANCE = 170.0f;
// Rise and throw are for a full leap: UpdatePinDown multiplies both by the share of the leap still
// left, so half a leap gives 4 and 17.5.
static constexpr float ENEMY_CAPTURE_RISE = 8.0f;
static constexpr float ENEMY_CAPTURE_THROW = 35.0f;
static constexpr VEC3F ENEMY_CAPTURE_CAMERA_OFFSET = {-60.0f, 95.0f, 0.0f};
static constexpr VEC3F ENEMY_CAPTURE_CAMERA_TARGET_OFFSET = {0.0f, 30.0f, 10.0f};
static constexpr char ENEMY_NECK_FRAME[] = "neck_01";

// The twelve triangles over the six faces of a box: corners 0, 6, 5 and 7 of the corner order with
// their three edge neighbours each.
static constexpr int ENEMY_BOX_FANS[4][4] = {{0, 2, 3, 4}, {6, 1, 2, 4}, {5, 1, 3, 4}, {7, 1, 2, 3}};

// ---- Internal functions -------------------------------------------------------------------------

// The game's own table: frames, matrices and line drawing go through the game-play tables (which
// tests replace), the mesh bounds straight to the model module.
static int Enemy_FindFrame(int model, const char *name) { return GameModel().findFrame(model, name); }
static MAT4F Enemy_FrameWorldMatrix(int model, int frame) { return GameModel().getFrameWorldMatrix(model, frame); }
// The table entry takes the matrix by value while the model function wants a pointer, so the
// address of this call's own copy is passed on.
static int Enemy_SetFrameUserMatrix(int model, int frame, MAT4F matrix) {
  return GameModel().setFrameUserMatrix(model, frame, &matrix);
}
static int Enemy_DestroyModel(int model) { return GameModel().destroy(model); }
static int Enemy_DrawLine(VEC3F start, VEC3F end, unsigned colour) { return GameDraw().drawLine3D(start, end, colour); }

// The entries are matched to the record by position, so their order must stay that of the
// EnemyModelFunctions members. This constant also stays as the default that
// SetEnemyModelFunctions(nullptr) goes back to.
static constexpr EnemyModelFunctions ENEMY_GAME_MODEL_FUNCTIONS = {
    Enemy_FindFrame,          Enemy_FrameWorldMatrix, MV1GetMeshBoundsMin, MV1GetMeshBoundsMax,
    Enemy_SetFrameUserMatrix, Enemy_DestroyModel,     Enemy_DrawLine,      CheckBoxOutsideViewFrustum,
};

static EnemyModelFunctions g_EnemyModelFunctions = ENEMY_GAME_MODEL_FUNCTIONS;

// The animator of an enemy that has none yet: plays nothing, and nothing ever ends.
class EnemyStillAnimator final : public EnemyAnimator {
 public:
  void Play(const std::string &) override {}
  bool IsEnd(const std::string &) const override { return false; }
  void Update() override {}
  // Returns a reference, so the name has to be a member that lives as long as the animator.
  const std::string &GetCurrent() const override { return current_; }
  void SetSpeed(const std::string &, float) override {}
  bool GetTiming(const std::string &, EnemyAnimTiming *) const override { return false; }
  void SkipNextUpdate() override {}

 private:
  std::string current_;
};

static VEC3F Enemy_Add(VEC3F a, VEC3F b) { return VEC3F{a.x + b.x, a.y + b.y, a.z + b.z}; }
static VEC3F Enemy_Sub(VEC3F a, VEC3F b) { return VEC3F{a.x - b.x, a.y - b.y, a.z - b.z}; }
static VEC3F Enemy_Scale(VEC3F v, float s) { return VEC3F{v.x * s, v.y * s, v.z * s}; }
// The matrices keep their translation in the fourth row.
static VEC3F Enemy_Translation(const MAT4F &m) { return VEC3F{m.m[3][0], m.m[3][1], m.m[3][2]}; }
static VEC3F Enemy_Transformed(VEC3F v, const MAT4F &m) {
  VEC3F out;
  Vec3F_SetTransformed(&out, &v, &m);
  return out;
}

// ---- Public functions: the model table ----------------------------------------------------------

const EnemyModelFunctions &GetEnemyModelFunctions(void) { return g_EnemyModelFunctions; }

// The table is copied, so the caller's record need not outlive the call.
void SetEnemyModelFunctions(const EnemyModelFunctions *functions) {
  g_EnemyModelFunctions = functions != nullptr ? *functions : ENEMY_GAME_MODEL_FUNCTIONS;
}

// Corners 2, 3 and 4 differ from corner 0 in z, y and x alone, and 5, 6 and 7 from corner 1 in z,
// y and x. ENEMY_BOX_FANS indexes this order, so the two must change together.
void MakeBoundsCorners(VEC3F lo, VEC3F hi, VEC3F corners[8]) {
  corners[0] = {hi.x, hi.y, hi.z};
  corners[1] = {lo.x, lo.y, lo.z};
  corners[2] = {hi.x, hi.y, lo.z};
  corners[3] = {hi.x, lo.y, hi.z};
  corners[4] = {lo.x, hi.y, hi.z};
  corners[5] = {lo.x, lo.y, hi.z};
  corners[6] = {lo.x, hi.y, lo.z};
  corners[7] = {hi.x, lo.y, lo.z};
}

// Takes off or adds one turn at most, so the result lies within -pi to pi just for inputs within
// three pi of zero: 3.5 becomes about -2.78, while pi itself is kept.
float WrapAngle(float angle) {
  if (angle > ENEMY_PI) {
    angle -= ENEMY_TWO_PI;
  } else if (angle < -ENEMY_PI) {
    angle += ENEMY_TWO_PI;
  }
  return angle;
}

// ---- Public functions: the enemy ----------------------------------------------------------------

EnemyBase::EnemyBase()
    : aiContext(std::make_unique<EnemyAIContext>(this)), animator(std::make_unique<EnemyStillAnimator>()) {
  ResetState();
}

// The context goes first because it points back to this enemy and its animator. The model is
// destroyed through the table set at that moment, so a replaced table must still be usable when
// its enemies die.
EnemyBase::~EnemyBase() {
  aiContext.reset();
  animator.reset();
  bodyCapsule.reset();
  if (modelHandle > 0) {
    g_EnemyModelFunctions.destroyModel(modelHandle);
    modelHandle = -1;
  }
}

void EnemyBase::Init() {}


// Leaves the position, model, capsule, animator, AI context and dive speed alone. The view and
// hearing ranges and the move speed are zero afterwards, until something sets them again.
void EnemyBase::ResetState() {
  velocity = lookDirection = motion = {0.0f, 0.0f, 0.0f};
  motionFrames = 0;
  playerInView = false;
  sightBlocked = true;
  idleTurnTimer = viewRange = viewAngle = 0.0f;
  diving = attackHit = attackFinished = pinDownActive = pinDownOwner = false;
  attackCooldown = attackRange = 0.0f;
  attackCollider = AttackCollider();
  hearingRange = moveSpeed = 0.0f;
  stunned = false;
}

// The order matters: the tree chooses velocity and animation, the animator then advances, the
// attack shape reads the model frames, the push is added to the velocity and the turn comes last.
// The velocity is worked out here but not applied to the position.
void EnemyBase::Update() {
  if (bodyCapsule != nullptr) {
    bodyCapsule->SetFromEnds(Enemy_Add(transform.position, capsuleTop), Enemy_Add(transform.position, capsuleBottom),
                             bodyCapsule->radius);
  }
  if (!UpdateKnockdown()) {
    // Cleared before the tree runs, so after the run it is true just when something set it during
    // this frame. The found state is saved at the same point, so that a change made by the tree
    // shows as a difference between the two values.
    aiContext->navActive = false;
    aiContext->prevFoundState = aiContext->foundState;
    if (aiContext->tree) {
      aiContext->currentNode = aiContext->tree->Run(aiContext->currentNode, aiContext->sequenceState.get());
    }
  }
  animator->Update();
  if (attackCooldown > 0.0f) attackCooldown -= deltaTime;

  // While attackHit is set the shape is wiped on each update, so an attack that has landed leaves
  // no shape behind to hit again.
  if (attackHit) {
    diving = false;
    attackCollider = AttackCollider();
  } else if (attackCollider.kind == ATTACK_NONE) {
    attackCollider = AttackCollider();
  } else {
    // Read again on each update so that the shape follows the moving model. A sphere has frameB 0,
    // and that matrix is read all the same.
    attackCollider.frameAMatrix = g_EnemyModelFunctions.getFrameWorldMatrix(modelHandle, attackCollider.frameA);
    attackCollider.frameBMatrix = g_EnemyModelFunctions.getFrameWorldMatrix(modelHandle, attackCollider.frameB);
  }

  // The fade comes before the addition: n frames of motion add (n-1)/n, (n-2)/n ... 0 of it.
  if (motionFrames > 0) {
    // Dividing by the frames left makes the fade linear: a push of 8 over 4 frames adds 6, 4, 2
    // and 0.
    const float n = float(motionFrames);
    motion.x += (0.0f - motion.x) / n;
    motion.y += (0.0f - motion.y) / n;
    motion.z += (0.0f - motion.z) / n;
    --motionFrames;
  } else {
    motion = {0.0f, 0.0f, 0.0f};
  }
  velocity = Enemy_Add(velocity, motion);
  Turn();
}

// The look direction wins over the velocity, which counts when all three look components are
// within 1e-6 of zero. With both zero, atan2 gives 0 and the enemy turns toward yaw 0.
void EnemyBase::Turn() {
  VEC3F heading = lookDirection;
  if (std::fabs(heading.x) <= ENEMY_ZERO_DIRECTION && std::fabs(heading.y) <= ENEMY_ZERO_DIRECTION &&
      std::fabs(heading.z) <= ENEMY_ZERO_DIRECTION) {
    heading = velocity;
  }
  const float target = std::atan2(heading.x, heading.z);
  float &yaw = transform.rotation.y;
  const float d = target - yaw;
  if (d == 0.0f) return;
  // A difference above pi means the shorter way crosses the seam at pi, so the step goes against
  // the sign of d. From yaw 3.0 to target -3.0, d is -6: yaw grows past pi, WrapAngle makes it
  // negative, and the branches below finish the turn.
  if (std::fabs(d) > ENEMY_PI) {
    yaw += d > 0.0f ? -ENEMY_TURN_STEP : ENEMY_TURN_STEP;
  } else if (std::fabs(d) > ENEMY_TURN_STEP) {
    yaw += d > 0.0f ? ENEMY_TURN_STEP : -ENEMY_TURN_STEP;
  } else {
    // Landing exactly on the target within one step keeps the yaw from swinging back and forth
    // around it.
    yaw = target;
  }
  yaw = WrapAngle(yaw);
}

// Height is ignored. moveSpeed must be set before the call, as it caps the step: at speed 5 a
// point 30 and 40 away (length 50) gives the velocity (3, 0, 4). A point nearer than one step gets
// the exact remaining distance, so the walker does not overshoot it.
void EnemyBase::SetMoveTarget(VEC3F point) {
  const VEC3F d = {point.x - transform.position.x, 0.0f, point.z - transform.position.z};
  velocity = d;
  lookDirection = d;
  const float length = Vec3F_Length(&d);
  if (length > moveSpeed && length > 0.0f) velocity = Enemy_Scale(d, moveSpeed / length);
}

// Frames the animation has left at its base speed, truncated; 0 when that is not a finite count.
int EnemyBase::FramesLeft(const std::string &animation) const {
  EnemyAnimTiming timing;
  // Written as a negated comparison so that a NaN speed is refused too. With 40 in total, 10
  // played and speed 0.5, the result is 60 frames.
  if (!animator->GetTiming(animation, &timing) || !(timing.baseSpeed > 0.0f)) return 0;
  const double frames = (double(timing.totalTime) - double(timing.time)) / double(timing.baseSpeed);
  if (!std::isfinite(frames) || frames <= 0.0) return 0;
  // Converting a double beyond the int range would be undefined, hence the cap.
  return frames >= double(INT_MAX) ? INT_MAX : int(frames);
}

void EnemyBase::OnAnimEvent(std::string event, std::string argument) {
  if (event == "AttackCol") {
    ParamValues values(argument);
    std::string shape;
    values.NextString(&shape);
    int kind = ATTACK_NONE;
    if (shape == "SPHERE") kind = ATTACK_SPHERE;
    if (shape == "CAPSULE") kind = ATTACK_CAPSULE;
    if (kind == ATTACK_NONE) return;
    // Read into locals first, in the order of the text, so that a bad argument leaves the present
    // attack shape untouched.
    float radius = 0.0f;
    int frameA = 0, frameB = 0;
    values.NextFloat(&radius);
    values.NextInt(&frameA);
    if (kind == ATTACK_CAPSULE) values.NextInt(&frameB);
    if (!values.ok) {
      ReportDataError("AttackCol: \"" + argument + "\" is not a shape, a radius and its frames; event ignored");
      return;
    }
    attackCollider.kind = kind;
    attackCollider.radius = radius;
    attackCollider.frameA = frameA;
    attackCollider.frameB = frameB;
    return;
  }
  if (event == "Dive" || event == "BlowToRot") {
    float speed = 0.0f;
    if (!ParseFloatText(argument, &speed)) {
      ReportDataError(event + ": \"" + argument + "\" is not a number; event ignored");
      return;
    }
    if (event == "Dive") {
      if (player == nullptr) return;
      const VEC3F direction = Vec3F_Normalized(Enemy_Sub(player->GetPosition(), transform.position));
      // Kept so that UpdatePinDown can later tell from the faded motion how much of the leap is
      // left.
      diveSpeed = speed;
      lookDirection = motion = Enemy_Scale(direction, speed);
      // When this is 0, the motion step in Update clears the motion before adding it, so the leap
      // does not move the enemy.
      motionFrames = FramesLeft(ENEMY_ANIM_DIVE);
      return;
    }
    const float yaw = transform.rotation.y;
    // Adding pi pushes the enemy backwards while it goes on facing forwards: at yaw 0 and speed 10
    // the motion is about (0, 0, -10) and the look direction (0, 0, 1). Without the look direction
    // Turn could swing it round toward the push.
    motion = {speed * std::sin(yaw + ENEMY_PI), 0.0f, speed * std::cos(yaw + ENEMY_PI)};
    lookDirection = {std::sin(yaw), 0.0f, std::cos(yaw)};
    motionFrames = FramesLeft(ENEMY_ANIM_BLOW);
  }
}

// The player's capture stage drives the steps. An enemy that gets here while the player is still
// free becomes an owner and may start the capture; one that first arrives when the player is
// already down is no owner and is held still. pinDownActive stays set until ResetState, so
// ownership is cleared once per pin-down.
void EnemyBase::UpdatePinDown() {
  if (!pinDownActive) {
    pinDownActive = true;
    pinDownOwner = false;
  }
  if (player == nullptr) return;
  switch (player->GetCaptureStage()) {
    case CAPTURE_FREE: {
      pinDownOwner = true;
      if (player->GetMoveState() == PLAYER_MOVE_STATE_CAPTURED || player->IsWearLocked()) return;
      PlayerCapture capture;
      // The player is turned against the leap, to face the enemy: a leap along +x has yaw pi/2,
      // and adding pi and wrapping gives -pi/2.
      capture.yaw = WrapAngle(std::atan2(motion.x, motion.z) + ENEMY_PI);
      // With no leap yet (dive speed 0) nothing of it is left: the player is caught where it stands.
      float left = diveSpeed != 0.0f ? Vec3F_Length(&motion) / diveSpeed : 0.0f;
      if (!std::isfinite(left)) left = 0.0f;
      capture.strugglePoints = ENEMY_CAPTURE_STRUGGLE_POINTS;
      capture.cameraDistance = ENEMY_CAPTURE_CAMERA_DISTANCE;
      capture.riseSpeed = left * ENEMY_CAPTURE_RISE;
      capture.throwSpeed = left * ENEMY_CAPTURE_THROW;
      capture.cameraOffset = ENEMY_CAPTURE_CAMERA_OFFSET;
      capture.cameraTargetOffset = ENEMY_CAPTURE_CAMERA_TARGET_OFFSET;
      const VEC3F rotation = player->GetRotation();
      capture.cameraAngles = {WrapAngle(rotation.x), WrapAngle(capture.yaw + ENEMY_PI / 2.0f), WrapAngle(rotation.z)};
      player->Capture(capture);
      return;
    }
    case CAPTURE_LYING:
    case CAPTURE_STRUGGLING:
      if (!pinDownOwner) {
        animator->SkipNextUpdate();
        motion = {0.0f, 0.0f, 0.0f};
        motionFrames = 0;
        return;
      }
      // Dive, bend knees, strangle start and strangle follow one another, at most one step per
      // call. The struggle stage begins together with the last of them.
      if (animator->IsEnd(ENEMY_ANIM_DIVE)) {
        animator->Play(ENEMY_ANIM_BENDKNEES);
        const VEC3F neck = GetNeckPosition(player);
        const VEC3F toPlayer = Vec3F_Normalized(Enemy_Sub(player->GetPosition(), neck));
        // Places the enemy at the strangle distance from the neck, on the side of the player's
        // position, facing the neck. The yaw is set at once from the same direction that Turn
        // uses, so no gradual turn follows.
        transform.position = Enemy_Add(neck, Enemy_Scale(toPlayer, ENEMY_STRANGLE_DISTANCE));
        lookDirection = Enemy_Sub(neck, transform.position);
        transform.rotation.y = std::atan2(lookDirection.x, lookDirection.z);
      } else if (animator->IsEnd(ENEMY_ANIM_BENDKNEES)) {
        animator->Play(ENEMY_ANIM_STRANGLESTART);
      } else if (animator->IsEnd(ENEMY_ANIM_STRANGLESTART)) {
        animator->Play(ENEMY_ANIM_STRANGLE);
        player->SetCaptureStage(CAPTURE_STRUGGLING);
      }
      return;
    case CAPTURE_ESCAPED:
      // This animation hands the enemy to UpdateKnockdown, which keeps the tree from running until
      // the enemy has stood up.
      animator->Play(ENEMY_ANIM_BLOW);
      return;
    default:
      return;
  }
}

// Returns true also on the call that ends the knock-down, so the tree starts again one update
// later, and without the node it was running before.
bool EnemyBase::UpdateKnockdown() {
  const std::string &current = animator->GetCurrent();
  if (current != ENEMY_ANIM_CROUCHSTAND && current != ENEMY_ANIM_BLOW) return false;
  if (animator->IsEnd(ENEMY_ANIM_BLOW)) {
    animator->Play(ENEMY_ANIM_CROUCHSTAND);
  } else if (animator->IsEnd(ENEMY_ANIM_CROUCHSTAND)) {
    aiContext->currentNode = nullptr;
    ResetState();
    // Set after ResetState, which would otherwise put the cooldown back to zero.
    attackCooldown = ENEMY_KNOCKDOWN_COOLDOWN;
    animator->Play(ENEMY_ANIM_IDLE);
  }
  return true;
}

// Tests the segment against the surface of the box around mesh 0; a segment wholly inside touches
// no triangle and is no hit.
bool EnemyBase::HitRay(VEC3F start, VEC3F end) {
  VEC3F corners[8];
  MakeBoundsCorners(g_EnemyModelFunctions.getMeshBoundsMin(modelHandle, 0),
                    g_EnemyModelFunctions.getMeshBoundsMax(modelHandle, 0), corners);
  // All eight corners are transformed, not just the two extremes, so the box turns with the enemy.
  for (VEC3F &corner : corners) corner = Enemy_Transformed(corner, transform.matrix);
  for (const int(&fan)[4] : ENEMY_BOX_FANS) {
    const VEC3F &c = corners[fan[0]];
    for (int i = 1; i <= 3; ++i) {
      const VEC3F &a = corners[fan[i]];
      // Pairs the neighbours in a ring: 1 with 2, 2 with 3, 3 with 1.
      const VEC3F &b = corners[fan[i % 3 + 1]];
      if (TestLineTriangleHit(start, end, c, a, b).hit != 0) return true;
    }
  }
  return false;
}

void EnemyBase::DrawViewCone() {
  const MAT4F head = g_EnemyModelFunctions.getFrameWorldMatrix(modelHandle, headFrame);
  const VEC3F origin = Enemy_Translation(head);
  for (const float angle : {viewAngle, -viewAngle}) {
    const VEC3F edge = Enemy_Transformed(Enemy_Transformed(VEC3F{0.0f, 0.0f, -viewRange}, Mat4F_RotationY(angle * ENEMY_DEGREE)), head);
    g_EnemyModelFunctions.drawLine3D(origin, edge, ENEMY_VIEW_CONE_COLOUR);
  }
}

VEC3F EnemyBase::GetNeckPosition(const EnemyPlayerView *object) {
  if (object == nullptr) return VEC3F{0.0f, 0.0f, 0.0f};
  const int model = object->GetModelHandle();
  const int frame = g_EnemyModelFunctions.findFrameByName(model, ENEMY_NECK_FRAME);
  return Enemy_Translation(g_EnemyModelFunctions.getFrameWorldMatrix(model, frame));
}
