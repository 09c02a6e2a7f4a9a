// Stage objects: everything placed on a stage (walls, crates, props, the goal, wearable objects and
// the spawn points of the player and the enemies) is a row of the stage table
// "data/csv/ObjectStage<N>.csv"; the model of each kind is named in "data/csv/ModelPlace.csv". The
// StageObjectManager reads both tables, builds one object per row, puts the player and the enemies at
// their spawn objects, updates and draws the objects (skipping far ones), and pushes capsules out of
// the objects' colliders for the player's movement.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Collision.h"
#include "Object3DBase.h"

class CameraManager;
class ControlManager;
class CsvReader;
class EnemyManager;
class Ground;
class StageSelector;

// ---- Constants ----------------------------------------------------------------------------------

enum StageCollisionKind : int {
  STAGE_COLLISION_NONE = 0,
  STAGE_COLLISION_CAPSULE = 1,
  STAGE_COLLISION_BOX = 2,
  STAGE_COLLISION_WEARABLE = 3,
  STAGE_COLLISION_CRAWL = 4,  // for crawling under; no collider in the play
};

enum StageModelKind : int {
  STAGE_KIND_PLAYER_SPAWN = 0,
  STAGE_KIND_TIM_1 = 1,
  STAGE_KIND_FOX = 2,
  STAGE_KIND_CLAIRE = 3,
  STAGE_KIND_TIM_2 = 4,
  STAGE_KIND_GOAL = 42,
};

extern const std::string STAGE_TABLE_PREFIX;  // "data/csv/ObjectStage"
extern const std::string MODEL_TABLE_PATH;    // "data/csv/ModelPlace.csv"
// The first cell of a header row begins with these bytes ("モデル種類" in code page 932).
extern const std::string STAGE_TABLE_HEADER_MARK;

// ---- Records ------------------------------------------------------------------------------------

// One row of the stage table.
struct StageObjectData {
  int modelHandle = -1;  // the object's instance once it is built (the object owns it)
  int modelKind = 0;
  VEC3F position = {0.0f, 0.0f, 0.0f};
  VEC3F rotation = {0.0f, 0.0f, 0.0f};
  VEC3F scale = {1.0f, 1.0f, 1.0f};
  bool fixed = false;  // floats where it is placed
  int collisionKind = STAGE_COLLISION_NONE;
  VEC3F topPosition = {0.0f, 0.0f, 0.0f};
  VEC3F bottomPosition = {0.0f, 0.0f, 0.0f};
  float hitRadius = 0.0f;
  int tableLine = 0;  // the 1-based file line of the row
  Object3DBase *object = nullptr;  // what the row built (owned by the manager), null when left out
};

// Owns its model instance and colliders. The colliders are built once, where the row places the object.
class StageObject : public Object3DBase {
 public:
  StageObject(const StageObjectData &row, int model);
  ~StageObject() override;

  // Unless fixed: finds the ground to fall onto.
  void Init() override;
  void Update() override;
  void Draw() override;
  void DebugDraw() override;
  // The box as the separating-axis test takes it, made again only when the box changed.
  const OrientedBox &GetBoxShape();

  std::unique_ptr<CapsuleCollider> capsuleCollider;  // collision kind 1
  std::unique_ptr<BoxCollider> boxCollider;          // collision kind 2
  Ground *ground = nullptr;
  bool fixed = false;
  float fallSpeed = 0.0f;
  int collisionKind = STAGE_COLLISION_NONE;
  int modelKind = 0;
  VEC3F topPosition = {0.0f, 0.0f, 0.0f};
  VEC3F bottomPosition = {0.0f, 0.0f, 0.0f};
  VEC3F capsuleTop = {0.0f, 0.0f, 0.0f};
  VEC3F capsuleBottom = {0.0f, 0.0f, 0.0f};
  float hitRadius = 0.0f;
  bool visible = true;

 private:
  OrientedBox boxShape_;
  BoxCollider boxShapeSource_;
  bool boxShapeMade_ = false;
};

// A wearable object; the player switches fixed while it wears it. Owns its model instance.
class WearObject : public Object3DBase {
 public:
  WearObject(const StageObjectData &row, int model);
  ~WearObject() override;

  // Finds the ground: the object floats only while it is worn, so it must know where to fall.
  void Init() override;
  void Update() override;
  void DebugDraw() override;

  Ground *ground = nullptr;
  float fallSpeed = 0.0f;
  bool fixed = false;
  int modelKind = 0;
  VEC3F topPosition = {0.0f, 0.0f, 0.0f};
  VEC3F bottomPosition = {0.0f, 0.0f, 0.0f};
  float pulsePhase = 0.0f;  // the player's highlight pulse
};

// How an enemy spawn row reaches the enemy manager (name "tim_1", "fox", "claire" or "tim_2").
using StageEnemySpawner = void (*)(EnemyManager *manager, const std::string &name, const Transform &transform);

class StageObjectManager : public GameObject {
 public:
  // Reads the stage table of stage 0 (the stage selector is set to 0) and the model table and builds
  // the objects. A stage table without rows is reported and gives an empty stage; a row with a number
  // cell that is not a number is reported with its file and line and left out; a row whose kind has
  // no model row is reported and placed without a model.
  explicit StageObjectManager(SceneBase *owner = nullptr);
  ~StageObjectManager() override;

  // Places the player and the enemies at their spawn objects, then starts every object.
  void Init() override;
  void Update() override;
  void Draw() override;

  // Moves the capsule out of the objects' capsules and boxes, at most 10 passes; a pass ends at the
  // first non-zero push. True when anything was touched; total (when wanted) is the sum of the pushes.
  // Each pass tests, in list order, only the objects whose bounding spheres a grid over the colliders
  // puts near the capsule: the others would fail the tests' own bounding check.
  bool PushOutCapsule(CapsuleCollider &capsule, VEC3F *total);
  // The grid is built from the colliders at the first push-out (and again when the list of objects
  // grows or shrinks); code that moves, resizes or replaces a collider afterwards calls this.
  void InvalidateColliderGrid();
  // The restart of a play: every object back to its row (wearable objects with their model and kind
  // too), falling from rest again.
  void RestoreFromRows();

  std::unique_ptr<CsvReader> stageTable;
  std::unique_ptr<CsvReader> modelTable;
  StageSelector *stageSelector = nullptr;
  ControlManager *controlManager = nullptr;
  CameraManager *cameraManager = nullptr;
  int rowCounter = 0;
  std::vector<StageObject *> objects;    // owned, in table order
  std::vector<WearObject *> wearObjects;  // owned, in table order
  std::vector<std::unique_ptr<StageObjectData>> rows;
  bool debugDraw = false;
  bool cullByDistance = true;

 private:
  void ReadStageCsv();
  void CreateObject(StageObjectData &row);
  void BuildColliderGrid();
  // The objects near the capsule, ascending; all of them when the capsule is not a finite place.
  const std::vector<int> &GatherNearby(const CapsuleCollider &capsule);

  // Collider grid over x and z: cellStart_ indexes cellItems_ (object numbers, ascending per cell);
  // objects too large for the grid are in everywhere_.
  bool gridBuilt_ = false;
  size_t gridObjects_ = 0;
  float gridX_ = 0.0f, gridZ_ = 0.0f, cellSize_ = 1.0f;
  int gridColumns_ = 0, gridRows_ = 0;
  std::vector<int> cellStart_, cellItems_, everywhere_, nearby_;
  std::vector<uint32_t> seen_;
  uint32_t seenMark_ = 0;
};

// ---- Functions ----------------------------------------------------------------------------------

// How enemy markers spawn; null restores the default, EnemyManager::SpawnEnemy.
void SetStageEnemySpawner(StageEnemySpawner spawner);
// "data/csv/ObjectStage" + stage + ".csv".
std::string StageTablePath(int stage);
// True for a header line of a stage table: its first cell begins with the header's text.
bool IsStageTableHeaderRow(const CsvReader &table, int line);
// Line line of a stage table as a row; false for a header line and for a line with a cell that is
// not a number, which the table reports.
bool ReadStageObjectRow(const CsvReader &table, int line, StageObjectData *row);
