// EnemyManager: the scene object that owns a scene's enemies. So far it gives each enemy its patrol
// route and behaviour tree from the route table "data/csv/BehaviorToRoot_0.csv" and serves the
// navigation path requests of the enemies' trees; spawning, the per-frame update and drawing join it
// with the game's player, stage objects, collision shapes and models.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "GameObject.h"

class BehaviorTree;
class ControlManager;
class CsvReader;
class EnemyBase;
class NavMeshManager;

// ---- Constants ----------------------------------------------------------------------------------

extern const std::string ENEMY_ROUTE_TABLE_PATH;
extern const std::string ENEMY_CHASE_JINGLE_PATH;
// The name of the one node of a tree that has no files (or whose files give none).
extern const std::string ENEMY_FALLBACK_ROOT_NAME;

// ---- Records ------------------------------------------------------------------------------------

class EnemyManager : public GameObject {
 public:
  // Finds the control manager and the navigation mesh in the persistent scene, opens the route table
  // and gets the chase jingle through the resource cache (which owns it).
  EnemyManager();
  ~EnemyManager() override;

  // The enemy's route from its row of the route table (row = enemyIndex). A missing row or tree name
  // gives one point at the enemy's position; so does a route that does not start at the enemy's
  // position, has no points or holds a cell that is not four numbers (those two are reported).
  void LoadRoute(EnemyBase *enemy);
  // A new tree for the enemy from the files named in its row; a missing row or name, a name that is
  // no safe file name, or files that give no root leave one node "Root".
  BehaviorTree *LoadBehaviorTree(EnemyBase *enemy);
  // Serves the enemy's request for a new path (its navigation task ran and asked this frame).
  void RequestPath(EnemyBase *enemy);

  bool active = true;
  bool debugDraw = false;
  bool jingleEnabled = true;
  bool attackEnabled = true;
  ControlManager *controlManager = nullptr;
  NavMeshManager *navMesh = nullptr;
  std::vector<EnemyBase *> enemies;  // owned, in spawn order
  std::unique_ptr<CsvReader> routeTable;
  int chaseJingle = -1;
  float jingleFade = 1.0f;
  bool jinglePlaying = false;
  int selectedEnemy = -1;
  int sightSlot = 0;
};
