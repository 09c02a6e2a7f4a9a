// The task types: their runs, parameter texts, factory and display names. Calls: the enemy, its AI
// context and animator, the player, the navigation polygons' point test and the library's vector
// maths; reads the frame time. No state of its own. This file holds code page 932 text (compiled
// with -fexec-charset=CP932).

#include "BehaviorTasks.h"

#include <cmath>

#include "BehaviorDecorators.h"
#include "EnemyBase.h"
#include "FrameLoop.h"
#include "GameConstants.h"
#include "NavMesh.h"

// ---- Constants ----------------------------------------------------------------------------------

static const char *const TASK_NAMES[TASK_TYPE_COUNT] = {
    "ダイブ攻撃", "音",     "アイドル回転", "アイドル", "巡回",   "近い巡回点", "発見状態",      "発見度増",
    "発見度減",   "ナビゲーション", "初期座標", "発見",     "見渡す", "乗りかかり", "Playerナビ座標",
};

static const std::string TASK_ANIM_SURPRISE = "SURPRISE";
static constexpr float TASK_LAYSTAND_SPEED = 0.5f;

// ---- Internal functions -------------------------------------------------------------------------

// The "speed, animation" parameters of the patrol and navigation tasks.
static bool Task_LoadMove(const std::string &text, float *speed, std::string *animName) {
  // Reads in the order Task_SaveMove writes, speed first and then the animation name; the two
  // functions must change together.
  ParamValues values(text);
  values.NextFloat(speed);
  values.NextString(animName);
  return values.ok;
}

static std::string Task_SaveMove(float speed, const std::string &animName) {
  return ParamFloat(speed) + EscapeParamText(animName) + "_";
}

// ---- Public functions: tasks --------------------------------------------------------------------

int Task1::Run(EnemyBase *enemy) {
  EnemyAnimator &animator = *enemy->animator;
  // Each run moves the attack on by at most one stage: dive, lay-stand, stun, end. The diving flag
  // records that the sequence has begun, so later runs wait for the current animation to end and
  // do not start the dive again.
  if (!enemy->diving) {
    animator.Play(ENEMY_ANIM_DIVE);
    enemy->diving = true;
  } else if (animator.IsEnd(ENEMY_ANIM_DIVE)) {
    animator.Play(ENEMY_ANIM_LAYSTAND);
    animator.SetSpeed(ENEMY_ANIM_LAYSTAND, TASK_LAYSTAND_SPEED);
    // Assigning a default-constructed collider drops the one used during the dive, before the
    // enemy starts to get up.
    enemy->attackCollider = AttackCollider();
  } else if (animator.IsEnd(ENEMY_ANIM_LAYSTAND)) {
    animator.Play(ENEMY_ANIM_STUN);
    enemy->stunned = true;
  } else if (animator.IsEnd(ENEMY_ANIM_STUN)) {
    // Clearing diving makes this same run return TaskDone and lets the next one start a new dive.
    // attackFinished stays set until Deco13 consumes it.
    enemy->diving = false;
    enemy->attackFinished = true;
    enemy->stunned = false;
  }
  // A hit ends the task early although diving is still true, so a later run resumes the sequence
  // at its current stage and does not begin a new one.
  return enemy->diving && !enemy->attackHit ? TaskRunning : TaskDone;
}
const char *Task1::GetName() const { return TASK_NAMES[0]; }

int Task2::Run(EnemyBase *enemy) {
  if (enemy->player == nullptr) return TaskDone;
  const VEC3F player = enemy->player->GetPosition();
  const VEC3F &position = enemy->transform.position;
  // The vector is neither normalised nor flattened: its length is the distance to the player, and
  // its y part keeps the height difference.
  enemy->lookDirection = {player.x - position.x, player.y - position.y, player.z - position.z};
  return TaskDone;
}
const char *Task2::GetName() const { return TASK_NAMES[1]; }

int Task3::Run(EnemyBase *enemy) {
  // Time adds up only on frames in which this task runs, and the timer lives in the enemy, so
  // several Task3 nodes on one enemy share it.
  enemy->idleTurnTimer += deltaTime;
  if (enemy->idleTurnTimer < interval) return TaskDone;
  const float yaw = enemy->transform.rotation.y;
  // Picks the angle farther from the current yaw, so the enemy swings between the two: with angleA
  // -90 and angleB 90, a yaw of 90 degrees gives differences of 0 for B and 180 for A, and A is
  // chosen. A tie goes to angleB.
  const float chosen =
      std::fabs(angleB * ENEMY_DEGREE - yaw) >= std::fabs(angleA * ENEMY_DEGREE - yaw) ? angleB : angleA;
  enemy->idleTurnTimer = 0.0f;
  const VEC3F ahead = {0.0f, 0.0f, 1.0f};
  const MAT4F turn = Mat4F_RotationY(chosen * ENEMY_DEGREE);
  // Turns world +z by the chosen angle to get a unit direction. Only lookDirection is set; the
  // transform's rotation is not changed here.
  Vec3F_SetTransformed(&enemy->lookDirection, &ahead, &turn);
  return TaskDone;
}
const char *Task3::GetName() const { return TASK_NAMES[2]; }
bool Task3::Load(const std::string &text) {
  ParamValues values(text);
  values.NextFloat(&angleA);
  values.NextFloat(&angleB);
  values.NextFloat(&interval);
  return values.ok;
}
std::string Task3::Save() const { return ParamFloat(angleA) + ParamFloat(angleB) + ParamFloat(interval); }

int Task4::Run(EnemyBase *enemy) {
  enemy->animator->Play(ENEMY_ANIM_IDLE);
  return TaskDone;
}
const char *Task4::GetName() const { return TASK_NAMES[3]; }

int Task5::Run(EnemyBase *enemy) {
  // Movement and choice of waypoint are left to the AI context; the task reports done at once, so
  // patrolling continues only as long as the tree keeps running it.
  enemy->aiContext->Patrol(speed, animName);
  return TaskDone;
}
const char *Task5::GetName() const { return TASK_NAMES[4]; }
bool Task5::Load(const std::string &text) { return Task_LoadMove(text, &speed, &animName); }
std::string Task5::Save() const { return Task_SaveMove(speed, animName); }

int Task6::Run(EnemyBase *enemy) {
  EnemyAIContext &context = *enemy->aiContext;
  // With no route, the earlier target and arrival flag stay as they are.
  if (context.route.empty()) return TaskDone;
  size_t nearest = 0;
  float nearestDistance = 0.0f;
  for (size_t i = 0; i < context.route.size(); ++i) {
    const VEC3F &point = context.route[i].position;
    const VEC3F d = {point.x - enemy->transform.position.x, point.y - enemy->transform.position.y,
                     point.z - enemy->transform.position.z};
    const float distance = Vec3F_Length(&d);
    // The first point seeds the search, so nearestDistance needs no large starting value. The
    // strict comparison keeps the lower index when two points are equally far.
    if (i == 0 || distance < nearestDistance) {
      nearest = i;
      nearestDistance = distance;
    }
  }
  // The index and the target are set together so that the route position agrees with where the
  // enemy is heading. Clearing navArrived keeps an arrival at the previous target from counting
  // for this one.
  context.routeIndex = int(nearest);
  context.navTarget = context.route[nearest].position;
  context.navArrived = false;
  return TaskDone;
}
const char *Task6::GetName() const { return TASK_NAMES[5]; }

int Task7::Run(EnemyBase *enemy) {
  // The number is stored without a range check; Deco2 compares against this same field.
  enemy->aiContext->foundState = state;
  return TaskDone;
}
const char *Task7::GetName() const { return TASK_NAMES[6]; }
bool Task7::Load(const std::string &text) {
  ParamValues values(text);
  values.NextInt(&state);
  return values.ok;
}
std::string Task7::Save() const { return ParamInt(state); }

int Task8::Run(EnemyBase *enemy) {
  float &level = enemy->aiContext->detectionLevel;
  if (seconds > 0.0f) {
    // The level rises by the fraction of seconds that has passed: with seconds 2 and a frame of
    // 0.02, each run adds 0.01, so going from 0 to 1 takes about 100 runs. The cap holds it at 1.
    level += deltaTime / seconds;
    if (level >= 1.0f) level = 1.0f;
  } else {
    // Zero or negative seconds means at once, and also keeps the division above from seeing a
    // zero.
    level = 1.0f;
  }
  return TaskDone;
}
const char *Task8::GetName() const { return TASK_NAMES[7]; }
bool Task8::Load(const std::string &text) { return LoadParamFloat(text, &seconds); }
std::string Task8::Save() const { return ParamFloat(seconds); }

int Task9::Run(EnemyBase *enemy) {
  float &level = enemy->aiContext->detectionLevel;
  if (seconds > 0.0f) {
    // Mirrors Task8: the level falls by deltaTime / seconds and stops at 0. A level already at 0
    // is left alone.
    if (level > 0.0f) {
      level -= deltaTime / seconds;
      if (level <= 0.0f) level = 0.0f;
    }
  } else {
    level = 0.0f;
  }
  return TaskDone;
}
const char *Task9::GetName() const { return TASK_NAMES[8]; }
bool Task9::Load(const std::string &text) { return LoadParamFloat(text, &seconds); }
std::string Task9::Save() const { return ParamFloat(seconds); }

int Task10::Run(EnemyBase *enemy) {
  EnemyAIContext &context = *enemy->aiContext;
  enemy->moveSpeed = speed;
  enemy->animator->Play(animName);
  context.navActive = true;
  // The final target is the fallback, used when there is no path or when the last polygon has just
  // been dropped.
  VEC3F target = context.navTarget;
  // A path never holds null polygons; one that somehow does is dropped like a reached polygon.
  if (!context.path.empty()) {
    NavPolygon *front = context.path.front();
    if (front == nullptr || front->ContainsPoint(enemy->transform.position)) {
      // Standing inside the front polygon means that it has been reached: it is removed, a new
      // path is requested, and this run already steers for the next polygon's centre so that the
      // enemy does not pause. At most one polygon is dropped per run.
      context.path.pop_front();
      context.repathRequested = true;
      if (!context.path.empty() && context.path.front() != nullptr) target = context.path.front()->center;
    } else {
      target = front->center;
    }
  } else {
    // Until a path arrives the enemy heads straight for navTarget, and the request is raised again
    // on each such run.
    context.repathRequested = true;
  }
  enemy->SetMoveTarget(target);
  context.navArrived = HasArrived(enemy->transform.position, target);
  return TaskDone;
}
const char *Task10::GetName() const { return TASK_NAMES[9]; }
bool Task10::Load(const std::string &text) { return Task_LoadMove(text, &speed, &animName); }
std::string Task10::Save() const { return Task_SaveMove(speed, animName); }

int Task11::Run(EnemyBase *enemy) {
  // Sets the destination only; Task10 does the walking, and Deco9 can tell when the enemy is back.
  enemy->aiContext->navTarget = enemy->spawnTransform.position;
  enemy->aiContext->navArrived = false;
  return TaskDone;
}
const char *Task11::GetName() const { return TASK_NAMES[10]; }

int Task12::Run(EnemyBase *enemy) {
  // Tested before Play, so the run that finds the animation ended finishes without asking for it
  // again.
  if (enemy->animator->IsEnd(TASK_ANIM_SURPRISE)) return TaskDone;
  enemy->animator->Play(TASK_ANIM_SURPRISE);
  return TaskRunning;
}
const char *Task12::GetName() const { return TASK_NAMES[11]; }

int Task13::Run(EnemyBase *enemy) {
  EnemyAIContext &context = *enemy->aiContext;
  enemy->animator->Play(ENEMY_ANIM_SEEK);
  // Drops all navigation while the enemy looks around: no path, no pending request, no active
  // movement. navArrived is set to true along with the zeroed target, so Deco10 reads the enemy as
  // arrived and not as still travelling to the origin.
  context.path.clear();
  context.repathRequested = false;
  context.navActive = false;
  context.navTarget = {0.0f, 0.0f, 0.0f};
  context.navArrived = true;
  return enemy->animator->IsEnd(ENEMY_ANIM_SEEK) ? TaskDone : TaskRunning;
}
const char *Task13::GetName() const { return TASK_NAMES[12]; }

int Task14::Run(EnemyBase *enemy) {
  // The update comes first because the flag is read afterwards. Once the pin-down is no longer
  // active the task returns TaskAbort, not TaskDone, so the tree can tell this ending from a
  // normal one.
  enemy->UpdatePinDown();
  return enemy->pinDownActive ? TaskRunning : TaskAbort;
}
const char *Task14::GetName() const { return TASK_NAMES[13]; }

int Task15::Run(EnemyBase *enemy) {
  if (enemy->player == nullptr) return TaskDone;
  // The position is copied, so the target does not follow the player between runs; the task has to
  // run again to refresh it. Without a player the previous target is kept.
  enemy->aiContext->navTarget = enemy->player->GetPosition();
  enemy->aiContext->navArrived = false;
  return TaskDone;
}
const char *Task15::GetName() const { return TASK_NAMES[14]; }

// The caller owns the new task, and an unknown number gives null. The numbers must agree with
// GetType, by which the parameter panels choose their casts.
TaskBase *CreateTask(int type) {
  switch (type) {
    case 0: return new Task1();
    case 1: return new Task2();
    case 2: return new Task3();
    case 3: return new Task4();
    case 4: return new Task5();
    case 5: return new Task6();
    case 6: return new Task7();
    case 7: return new Task8();
    case 8: return new Task9();
    case 9: return new Task10();
    case 10: return new Task11();
    case 11: return new Task12();
    case 12: return new Task13();
    case 13: return new Task14();
    case 14: return new Task15();
    default: return nullptr;
  }
}

std::vector<std::string> MakeTaskNameList(void) {
  std::vector<std::string> names;
  for (int type = 0; type < TASK_TYPE_COUNT; ++type) {
    // Each number below TASK_TYPE_COUNT needs a case in CreateTask, since the pointer is used
    // without a null test. The task exists just long enough for its name to be copied into the
    // list.
    std::unique_ptr<TaskBase> task(CreateTask(type));
    names.push_back(task->GetName());
  }
  return names;
}
