// The enemy AI context and its patrol step. Calls: the owner enemy's animator and move target. State:
// each context is owned by its enemy.

#include "EnemyAIContext.h"

#include <cmath>

#include "EnemyBase.h"
#include "GameConstants.h"

// ---- Public functions ---------------------------------------------------------------------------

bool HasArrived(VEC3F position, VEC3F point) {
  // Compared as truncated floats: converting a huge coordinate to int would be undefined.
  return std::trunc(position.x) == std::trunc(point.x) && std::trunc(position.z) == std::trunc(point.z);
}

EnemyAIContext::EnemyAIContext(EnemyBase *enemy) : owner(enemy), sequenceState(std::make_unique<SequenceState>()) {}

EnemyAIContext::~EnemyAIContext() {
  sequenceState.reset();
  tree.reset();
}

void EnemyAIContext::Patrol(float speed, const std::string &animation) {
  if (route.empty()) return;
  const int last = int(route.size()) - 1;
  if (routeIndex < 0 || routeIndex > last) routeIndex = 0;
  const RoutePoint &point = route[size_t(routeIndex)];
  if (HasArrived(owner->transform.position, point.position)) {
    waitTimer = point.waitSeconds;
    if (routeLoop) {
      routeIndex = (routeIndex + 1) % int(route.size());
    } else {
      routeIndex += routeStep;
      if (routeIndex >= last) {
        routeIndex = last;
        routeStep = -1;
      } else if (routeIndex <= 0) {
        routeIndex = 0;
        routeStep = 1;
      }
    }
  }
  if (waitTimer > 0.0f) {
    waitTimer -= PATROL_WAIT_STEP;
    owner->animator->Play(ENEMY_ANIM_SEEK);
    return;
  }
  owner->moveSpeed = speed;
  owner->animator->Play(animation);
  owner->SetMoveTarget(route[size_t(routeIndex)].position);
}

void EnemyAIContext::ResetRunState() {
  currentNode = nullptr;
  foundState = FOUND_NONE;
  routeIndex = 0;
  routeStep = 1;
  waitTimer = 0.0f;
  path.clear();
  navTarget = {0.0f, 0.0f, 0.0f};
  repathRequested = false;
  navActive = false;
  navArrived = true;
}

void EnemyAIContext::ResetForRestart() {
  ResetRunState();
  detectionLevel = 0.0f;
}
