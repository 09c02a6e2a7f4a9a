// The memory an enemy's behaviour tree, decorators and tasks share from frame to frame: the tree and
// the node being run, the awareness of the player, the patrol route with the walker's place on it,
// and the navigation path and goal that the navigation task and the enemy manager exchange. Also
// the patrol step of the patrol task.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "BehaviorTree.h"
#include "Quenra.h"

class EnemyBase;
struct NavPolygon;

// ---- Constants ----------------------------------------------------------------------------------

enum FoundState : int { FOUND_NONE = 0, FOUND_SUSPICIOUS = 1, FOUND_CHASING = 2 };

// The patrol wait counts frames of a fixed 1/60 s, not the measured frame time.
static constexpr float PATROL_WAIT_STEP = 0.016666668f;

// ---- Records ------------------------------------------------------------------------------------

struct RoutePoint {
  VEC3F position = {0.0f, 0.0f, 0.0f};
  float waitSeconds = 0.0f;
};

class EnemyAIContext {
 public:
  explicit EnemyAIContext(EnemyBase *owner);
  EnemyAIContext(const EnemyAIContext &) = delete;
  EnemyAIContext &operator=(const EnemyAIContext &) = delete;
  // Frees the run memory, then the tree with all its nodes.
  ~EnemyAIContext();

  // One patrol step toward the route point at routeIndex (speed in world units per frame); nothing
  // for an empty route.
  void Patrol(float speed, const std::string &animation);
  // The patrol and navigation run state as the context was constructed (current node, found state,
  // route position, wait, path, navigation goal and flags); tree, route and detection are kept.
  void ResetRunState();
  // Back to the start of a patrol, as a restarted run wants it: the run state, and no detection.
  void ResetForRestart();

  EnemyBase *owner;
  std::unique_ptr<SequenceState> sequenceState;
  BehaviorNode *currentNode = nullptr;
  std::unique_ptr<BehaviorTree> tree;
  int foundState = FOUND_NONE;
  int prevFoundState = FOUND_NONE;
  float detectionLevel = 0.0f;
  std::vector<RoutePoint> route;
  bool routeLoop = false;
  int routeIndex = 0;
  int routeStep = 1;
  float waitTimer = 0.0f;
  std::deque<NavPolygon *> path;  // front first
  VEC3F navTarget = {0.0f, 0.0f, 0.0f};
  bool repathRequested = false;
  bool navActive = false;
  bool navArrived = true;
};

// ---- Functions ----------------------------------------------------------------------------------

// The arrival test of patrols and navigation: the integer parts (toward zero) of x agree and those
// of z agree; height does not count.
bool HasArrived(VEC3F position, VEC3F point);
