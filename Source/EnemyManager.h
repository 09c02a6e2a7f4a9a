// EnemyManager: the scene object that owns a scene's enemies. It creates them at the stage's spawn
// markers with their kind's model and animations, gives each its patrol route and behaviour tree from
// the route table "data/csv/BehaviorToRoot_0.csv", runs them every frame and then does what needs the
// whole scene (pushes between enemies, line of sight past stage objects, the ground, attacks on the
// player, path requests, the knock-back when the player breaks free, movement, the chase jingle), and
// draws them with view-frustum culling.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "GameObject.h"
#include "Object3DBase.h"
#include "animator.h"

class BehaviorTree;
class CameraManager;
class ControlManager;
class CsvReader;
class EnemyBase;
class Ground;
class NavMeshManager;
class Player;
class StageObjectManager;

// ---- Constants ----------------------------------------------------------------------------------

extern const std::string ENEMY_ROUTE_TABLE_PATH;
extern const std::string ENEMY_CHASE_JINGLE_PATH;
// The name of the one node of a tree that has no files (or whose files give none).
extern const std::string ENEMY_FALLBACK_ROOT_NAME;
extern const std::string ENEMY_MODEL_FOLDER;      // "data/model/enemy/"
extern const std::string ENEMY_ANIMATION_FOLDER;  // "data/model/enemy/animation/"

static constexpr float ENEMY_JINGLE_FADE_SECONDS = 3.0f;
static constexpr float ENEMY_ATTACK_REACH = 40.0f;          // added to the attack shape's radius
static constexpr float ENEMY_ESCAPE_RADIUS_SQUARED = 90000.0f;  // 300 units
static constexpr int ENEMY_SIGHT_SLOTS = 4;

// ---- Records ------------------------------------------------------------------------------------

// Per spawn-marker name: the kind model (loaded on the first spawn) and the kind's animations.
struct EnemyKindEntry {
  int model = 0;
  std::vector<AnimInfo> anims;
};

class EnemyManager : public GameObject {
 public:
  // Finds the control manager and the navigation mesh in the persistent scene, opens the route table
  // and gets the chase jingle through the resource cache (which owns it).
  EnemyManager();
  // Deletes the enemies, the kinds' animation and kind models and the event tables.
  ~EnemyManager() override;

  // The ground, player, camera manager and stage objects of the current scene.
  void Init() override;
  void Update() override;
  void Draw() override;

  // One enemy at a marker ("tim_1", "tim_2", "fox", "claire"); a marker of another kind spawns nothing.
  // The stage object manager's markers come here unless a test replaces its spawner.
  void SpawnEnemy(const std::string &markerName, const Transform &transform);
  // The marker's kind model (loaded once) and animations; the model path is returned too.
  EnemyKindEntry &LoadEnemyKind(const std::string &markerName, const std::string &kindText, std::string *modelPath);
  // The kind's animation table (loaded once; a missing table gives an empty list, tried again later).
  const std::vector<AnimInfo> &LoadEnemyAnimInfo(const std::string &kindText);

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
  Ground *ground = nullptr;
  Player *player = nullptr;
  CameraManager *cameraManager = nullptr;
  StageObjectManager *stageObjects = nullptr;
  std::vector<EnemyBase *> enemies;  // owned, in spawn order
  std::unordered_map<std::string, EnemyKindEntry> kindModels;
  std::unordered_map<std::string, std::vector<AnimInfo>> kindAnims;
  std::vector<std::unique_ptr<CsvReader>> eventTables;  // the animations' event tables
  std::unique_ptr<CsvReader> routeTable;
  int chaseJingle = -1;
  float jingleFade = 1.0f;
  bool jinglePlaying = false;
  int selectedEnemy = -1;
  int sightSlot = 0;

 private:
  void UpdateSight(EnemyBase *enemy);
  void UpdateJingle(bool chased);
};
