// Stage objects: the stage and model tables, building the objects with their colliders, spawn
// placement, falling onto the ground, distance culling, debug wires and the capsule push-out. Calls:
// the CSV reader, the resource cache, the model and draw functions of the game-play tables, the
// collision tests, the player, the camera manager and the enemy spawner. State: the manager owns its
// tables, rows and objects; each object owns its model instance and colliders.

#include "stageObjectManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CameraManager.h"
#include "ControlManager.h"
#include "DataError.h"
#include "DataPath.h"
#include "EnemyManager.h"
#include "FrameLoop.h"
#include "GamePorts.h"
#include "GameVector.h"
#include "Player.h"
#include "ResourceCache.h"
#include "SceneBase.h"
#include "StageSelector.h"
#include "WorldObjects.h"
#include "csvReader.h"

// ---- Constants ----------------------------------------------------------------------------------

const std::string STAGE_TABLE_PREFIX = "data/csv/ObjectStage";
const std::string MODEL_TABLE_PATH = "data/csv/ModelPlace.csv";
// Compared byte for byte with the start of a row's first cell, so both sides must be in code page
// 932.
const std::string STAGE_TABLE_HEADER_MARK = "\x83\x82\x83\x66\x83\x8B\x8E\xED\x97\xDE";

static constexpr char STAGE_TABLE_EXTENSION[] = ".csv";
static constexpr int STAGE_PLAY_STAGE = 0;
// Added to the fall speed once per update. From rest the first three updates drop an object by 0,
// 0.49 and 0.98 units. The wear value below is one ninth of this, so wearables fall more slowly.
static constexpr float STAGE_FALL_GRAVITY = 0.49f;
static constexpr float WEAR_FALL_GRAVITY = 0.054444447f;
// The ground ray starts this far above the object, so an object that has sunk up to 180 units
// below the surface is still lifted back onto it.
static constexpr float STAGE_GROUND_RAY_TOP = 180.0f;
static constexpr float WEAR_GROUND_RAY_TOP = 100.0f;
static constexpr float GROUND_RAY_BOTTOM = -1.0f;
static constexpr float STAGE_CULL_DISTANCE_SQUARED = 16000000.0f;  // 4000 units
static constexpr int STAGE_PUSH_PASSES = 10;
// The collider grid: cells of at least this size, at most this many a side; an object spanning more
// cells than the limit is tested by every query instead.
static constexpr float GRID_MIN_CELL = 32.0f;
static constexpr int GRID_MAX_SIDE = 256;
static constexpr long long GRID_MAX_OBJECT_CELLS = 256;
// The query radius is multiplied by this and then widened by the slack: 50 becomes 50.06. A query
// that is too wide costs a few extra tests, while one that is too narrow would miss a contact.
static constexpr float GRID_QUERY_MARGIN = 1.001f;
static constexpr float GRID_QUERY_SLACK = 0.01f;
static constexpr int WIRE_DIVISIONS = 8;
static constexpr char WEAR_FRAME_NAME[] = "pCylinder1";
static constexpr int CONTROL_KEY_0 = 0;

// Column numbers of a stage row.
enum StageColumn : int {
  // Columns count from 0. A vector takes its column and the next two, so the position is cells 1
  // to 3 and the scale cells 4 to 6.
  STAGE_COL_KIND = 0,
  STAGE_COL_POSITION = 1,
  STAGE_COL_SCALE = 4,
  STAGE_COL_ROTATION = 7,
  STAGE_COL_FIXED = 10,
  STAGE_COL_COLLISION = 11,
  STAGE_COL_TOP = 12,
  STAGE_COL_BOTTOM = 15,
  STAGE_COL_RADIUS = 18,
};

// Enemy spawn rows by model kind.
struct StageEnemyRow {
  int kind;
  const char *name;
};
static constexpr StageEnemyRow STAGE_ENEMY_ROWS[] = {
    {STAGE_KIND_TIM_1, "tim_1"}, {STAGE_KIND_TIM_2, "tim_2"}, {STAGE_KIND_FOX, "fox"}, {STAGE_KIND_CLAIRE, "claire"}};

// ---- Globals ------------------------------------------------------------------------------------

static void Stage_SpawnEnemy(EnemyManager *manager, const std::string &name, const Transform &transform) {
  manager->SpawnEnemy(name, transform);
}

static StageEnemySpawner g_StageEnemySpawner = Stage_SpawnEnemy;

// ---- Internal functions -------------------------------------------------------------------------

static bool Stage_ReadVector(const CsvReader &table, int line, int column, VEC3F *vector) {
  float v[3];
  // An empty cell is not a failure: it reads as -1.0. On a real failure the target vector keeps
  // its old value.
  if (!table.GetFloats(line, column, 3, v)) return false;
  *vector = VEC3F{v[0], v[1], v[2]};
  return true;
}

static VEC3F Stage_Multiply(VEC3F a, VEC3F b) { return VEC3F{a.x * b.x, a.y * b.y, a.z * b.z}; }

// Falls by speed, then stands on the ground's model where the ray from top above to just below hits it.
static void Stage_Fall(VEC3F &position, float &fallSpeed, float gravity, const Ground *ground, float rayTop) {
  // The position moves by the old speed before gravity raises it, so an object at rest loses no
  // height in the first update.
  position.y -= fallSpeed;
  fallSpeed += gravity;
  // With nothing to land on, the drop stands and the speed keeps growing with each call.
  if (ground == nullptr) return;
  // The ray starts rayTop above the new position and ends 1 unit below it. With the ground at 0,
  // an object at -5 is raised to 0, one at 0.5 snaps down to 0, and one at 3 goes on falling.
  const ModelHit hit = GameModel().hitTestLine(ground->modelHandle, -1, position + VEC3F{0.0f, rayTop, 0.0f},
                                                position + VEC3F{0.0f, GROUND_RAY_BOTTOM, 0.0f});
  if (!hit.hit) return;
  position = hit.position;
  fallSpeed = 0.0f;
}

// The sphere that a collision test's first bounding check uses for the object's collider; false
// without a collider.
static bool Stage_ColliderSphere(const StageObject *object, VEC3F *centre, float *radius) {
  if (object == nullptr) return false;
  // Half the length plus the radius covers the whole capsule: length 100 and radius 20 give a
  // sphere of radius 70.
  if (object->capsuleCollider != nullptr) {
    *centre = object->capsuleCollider->centre;
    *radius = object->capsuleCollider->length / 2.0f + object->capsuleCollider->radius;
    return true;
  }
  if (object->boxCollider != nullptr) {
    *centre = object->boxCollider->GetCenter();
    *radius = object->boxCollider->boundingRadius;
    return true;
  }
  return false;
}

// The height is left out because the grid lies in the x-z plane. A NaN radius fails here as well
// as a negative one.
static bool Stage_Finite(VEC3F v, float r) { return std::isfinite(v.x) && std::isfinite(v.z) && std::isfinite(r) && r >= 0.0f; }

// Exact comparison is intended: it decides whether a cached box shape still matches its collider,
// and even the smallest change must count.
static bool Stage_SameBox(const BoxCollider &a, const BoxCollider &b) {
  auto same = [](VEC3F x, VEC3F y) { return x.x == y.x && x.y == y.y && x.z == y.z; };
  return same(a.position, b.position) && same(a.halfSize, b.halfSize) && same(a.rotation, b.rotation) &&
         same(a.centreOffset, b.centreOffset) && a.boundingRadius == b.boundingRadius;
}

// ---- Public functions: stage objects ------------------------------------------------------------

StageObject::StageObject(const StageObjectData &row, int model)
    : fixed(row.fixed),
      collisionKind(row.collisionKind),
      modelKind(row.modelKind),
      topPosition(row.topPosition),
      bottomPosition(row.bottomPosition),
      hitRadius(row.hitRadius) {
  transform.position = row.position;
  transform.rotation = row.rotation;
  transform.scale = row.scale;
  modelHandle = model;
  capsuleBottom = row.position;
  // The top end is lowered by the radius so that the round cap ends at topPosition.y above the
  // object. At height 10, with topPosition.y 100 and radius 20, the ends lie at 90 and 10. The
  // row's scale does not enter here, unlike in the box corners below.
  capsuleTop = row.position + VEC3F{0.0f, topPosition.y, 0.0f} - VEC3F{0.0f, hitRadius, 0.0f};
  transform.UpdateMatrix();
  // A collision kind other than these two leaves both colliders null. The grid and the push-out
  // then pass over the object.
  if (collisionKind == STAGE_COLLISION_CAPSULE) {
    capsuleCollider = std::make_unique<CapsuleCollider>();
    capsuleCollider->SetFromEnds(capsuleTop, capsuleBottom, hitRadius);
  } else if (collisionKind == STAGE_COLLISION_BOX) {
    boxCollider = std::make_unique<BoxCollider>();
    boxCollider->SetFromCorners(row.position, row.rotation, Stage_Multiply(topPosition, row.scale),
                                Stage_Multiply(bottomPosition, row.scale));
  }
}

StageObject::~StageObject() {
  // A handle of -1 means no model. The object owns the clone made for it in CreateObject, not the
  // shared handle from the cache.
  if (modelHandle > 0) GameModel().destroy(modelHandle);
}

void StageObject::Init() {
  if (!fixed) ground = FindInCurrentScene<Ground>();
}

void StageObject::Update() {
  if (fixed) {
    fallSpeed = 0.0f;
    return;
  }
  // Without a ground the object stays where the table put it.
  if (ground != nullptr) Stage_Fall(transform.position, fallSpeed, STAGE_FALL_GRAVITY, ground, STAGE_GROUND_RAY_TOP);
}

void StageObject::Draw() {
  // Clearing visible hides the model only. The collider stays, and DebugDraw still shows it.
  if (visible) Object3DBase::Draw();
}

void StageObject::DebugDraw() {
  if (capsuleCollider != nullptr) {
    SetDebugWireMaterial();
    capsuleCollider->DebugDraw();
  } else if (boxCollider != nullptr) {
    boxCollider->DebugDraw(COLLIDER_WIRE_COLOUR);
  }
}

// Returns the cached oriented box and rebuilds it only when the collider differs from the copy
// taken last time, so an edit to the collider is picked up without a notice. boxCollider must not
// be null. A later call may overwrite the shape behind the returned reference.
const OrientedBox &StageObject::GetBoxShape() {
  if (!boxShapeMade_ || !Stage_SameBox(boxShapeSource_, *boxCollider)) {
    boxShape_ = OrientedBox::FromBox(*boxCollider);
    boxShapeSource_ = *boxCollider;
    boxShapeMade_ = true;
  }
  return boxShape_;
}

WearObject::WearObject(const StageObjectData &row, int model)
    : fixed(row.fixed), modelKind(row.modelKind), topPosition(row.topPosition), bottomPosition(row.bottomPosition) {
  transform.position = row.position;
  transform.rotation = row.rotation;
  transform.scale = row.scale;
  modelHandle = model;
  SetFrameRotation(WEAR_FRAME_NAME, Mat4F_Identity());
}

WearObject::~WearObject() {
  if (modelHandle > 0) GameModel().destroy(modelHandle);
}

// The ground is looked up even for a fixed object, because RestoreFromRows can change fixed later.
void WearObject::Init() { ground = FindInCurrentScene<Ground>(); }

// Off screen it neither shows nor falls.
void WearObject::Update() {
  const GameModelFunctions &model = GameModel();
  // Returning here keeps position and fallSpeed as they are, so a falling object resumes its fall
  // at the same speed when it comes back into view.
  if (GameDraw().isPointOutsideView(&transform.position) == 1) {
    model.setVisible(modelHandle, 0);
    return;
  }
  model.setVisible(modelHandle, 1);
  if (!fixed) Stage_Fall(transform.position, fallSpeed, WEAR_FALL_GRAVITY, ground, WEAR_GROUND_RAY_TOP);
}

void WearObject::DebugDraw() {
  // Takes the largest signed x or z of the two corners: a top of (20, 50, 15) with a bottom of
  // (-20, 0, -15) gives 20.
  const float radius = std::max({topPosition.x, topPosition.z, bottomPosition.x, bottomPosition.z});
  const VEC3F &position = transform.position;
  GameDraw().drawCapsule3D(position + VEC3F{0.0f, topPosition.y, 0.0f}, position, radius, WIRE_DIVISIONS,
                           MakeColorCode(0, 255, 0), MakeColorCode(255, 255, 255), 0);
}

// ---- Public functions: the manager --------------------------------------------------------------

void SetStageEnemySpawner(StageEnemySpawner spawner) {
  // Null puts the default spawner back, so the pointer is never left empty.
  g_StageEnemySpawner = spawner != nullptr ? spawner : Stage_SpawnEnemy;
}

bool IsStageTableHeaderRow(const CsvReader &table, int line) {
  // A prefix test: text after the mark does not matter, and an empty or short cell simply does not
  // match.
  return table.GetString(line, 0).compare(0, STAGE_TABLE_HEADER_MARK.size(), STAGE_TABLE_HEADER_MARK) == 0;
}

// Returns false for a header row, silently, and for a row with a bad number, which the reader
// reports. The reads stop at the first failure, so a row yields one report and may be left half
// filled; the caller must then drop it. A fixed cell that is not a recognised yes counts as no,
// without a report.
bool ReadStageObjectRow(const CsvReader &table, int line, StageObjectData *row) {
  if (IsStageTableHeaderRow(table, line)) return false;
  row->tableLine = table.GetFileLine(line);
  row->fixed = table.GetBool(line, STAGE_COL_FIXED);
  return table.GetInt(line, STAGE_COL_KIND, &row->modelKind) && table.GetInt(line, STAGE_COL_COLLISION, &row->collisionKind) &&
         Stage_ReadVector(table, line, STAGE_COL_POSITION, &row->position) &&
         Stage_ReadVector(table, line, STAGE_COL_SCALE, &row->scale) &&
         Stage_ReadVector(table, line, STAGE_COL_ROTATION, &row->rotation) &&
         Stage_ReadVector(table, line, STAGE_COL_TOP, &row->topPosition) &&
         Stage_ReadVector(table, line, STAGE_COL_BOTTOM, &row->bottomPosition) &&
         table.GetFloat(line, STAGE_COL_RADIUS, &row->hitRadius);
}

// Stage 0 gives data/csv/ObjectStage0.csv.
std::string StageTablePath(int stage) { return STAGE_TABLE_PREFIX + std::to_string(stage) + STAGE_TABLE_EXTENSION; }

StageObjectManager::StageObjectManager(SceneBase *owner) : GameObject(owner) {
  // The selector and the control manager live in the persistent scene, so that scene must hold
  // them before this constructor runs. Otherwise the pointers stay null and their uses are
  // skipped.
  if (persistentScene != nullptr) {
    stageSelector = persistentScene->FindObject<StageSelector>();
    controlManager = persistentScene->FindObject<ControlManager>();
  }
  // Sets the shared selector to the stage whose table is loaded next, so the two agree.
  if (stageSelector != nullptr) stageSelector->stage = STAGE_PLAY_STAGE;
  stageTable = std::make_unique<CsvReader>(StageTablePath(STAGE_PLAY_STAGE));
  modelTable = std::make_unique<CsvReader>(MODEL_TABLE_PATH);
  // A single line counts as empty, since a header takes one. Returning here leaves rows and both
  // object lists empty, which the other methods handle as loops over nothing.
  if (stageTable->GetLines() <= 1) {
    ReportDataError(stageTable->GetPath() + ": the stage table has no rows (stageData->GetLines() > 1); the stage is empty");
    return;
  }
  // Without model rows the objects are still placed, with their colliders, spawns and goal; none shows.
  if (modelTable->GetLines() <= 1) {
    ReportDataError(modelTable->GetPath() + ": the model table has no rows (model->GetLines() > 1); no object has a model");
  }
  ReadStageCsv();
  for (std::unique_ptr<StageObjectData> &row : rows) CreateObject(*row);
  debugDraw = false;
  cullByDistance = true;
}

void StageObjectManager::ReadStageCsv() {
  const CsvReader &table = *stageTable;
  for (int line = 0; line < table.GetLines(); ++line) {
    auto row = std::make_unique<StageObjectData>();
    if (ReadStageObjectRow(table, line, row.get())) rows.push_back(std::move(row));
  }
}

// The kind's model is row kind + 1 of the model table. A kind outside it has no model: the object is
// placed all the same (collider, spawn, goal) and draws nothing.
void StageObjectManager::CreateObject(StageObjectData &row) {
  // Row 0 of the model table is skipped, so kind 3 uses row 4. In a table of 5 lines kind 3 is the
  // last valid one, and kind 4 is reported.
  const int modelRow = row.modelKind + 1;
  if (row.modelKind < 0 || modelRow >= modelTable->GetLines()) {
    ReportDataError(DataErrorWhere(stageTable->GetPath(), row.tableLine, STAGE_COL_KIND + 1) + ": model kind " +
                    std::to_string(row.modelKind) + " has no row in " + modelTable->GetPath() + "; the object has no model");
    row.modelHandle = -1;
  } else {
    const int shared = LoadModelCached(modelTable->GetString(modelRow, 0));
    // Each object gets its own clone because its destructor destroys the handle. Handing out the
    // shared handle would let one object destroy the model that others of its kind draw.
    row.modelHandle = shared >= 0 ? GameModel().clone(shared) : -1;
  }
  // Wearables go into a list of their own. They get no collider, never enter the grid, and take no
  // part in spawn placement or distance culling.
  if (row.collisionKind == STAGE_COLLISION_WEARABLE) {
    wearObjects.push_back(new WearObject(row, row.modelHandle));
    row.object = wearObjects.back();
  } else {
    objects.push_back(new StageObject(row, row.modelHandle));
    // The row keeps a plain pointer so that RestoreFromRows can find the object; the list owns it.
    row.object = objects.back();
  }
}

// Puts the row values back into the objects already built, without creating or deleting any.
// Wearables also get back their model handle, kind and corners. A stage object gets its transform
// and fixed flag, while its collider and kind stay as they are.
void StageObjectManager::RestoreFromRows() {
  for (const std::unique_ptr<StageObjectData> &row : rows) {
    if (row->object == nullptr) continue;
    row->object->transform.position = row->position;
    row->object->transform.rotation = row->rotation;
    row->object->transform.scale = row->scale;
    if (WearObject *wear = dynamic_cast<WearObject *>(row->object)) {
      wear->modelHandle = row->modelHandle;
      wear->modelKind = row->modelKind;
      wear->fixed = row->fixed;
      wear->topPosition = row->topPosition;
      wear->bottomPosition = row->bottomPosition;
      wear->fallSpeed = 0.0f;
    } else if (StageObject *object = dynamic_cast<StageObject *>(row->object)) {
      object->fixed = row->fixed;
      object->fallSpeed = 0.0f;
    }
  }
  // Forces the next push-out to measure the colliders afresh.
  InvalidateColliderGrid();
}

StageObjectManager::~StageObjectManager() {
  for (StageObject *object : objects) delete object;
  for (WearObject *object : wearObjects) delete object;
}

void StageObjectManager::Init() {
  cameraManager = FindInCurrentScene<CameraManager>();
  EnemyManager *enemies = FindInCurrentScene<EnemyManager>();
  Player *player = FindInCurrentScene<Player>();
  // Spawn markers are handled before the objects' own Init. An object whose kind is in the enemy
  // table, or is the player spawn, passes its transform on and is then hidden.
  for (StageObject *object : objects) {
    Transform spawn;
    spawn.position = object->GetPosition();
    spawn.rotation = object->GetRotation();
    spawn.scale = object->GetScale();
    // Without an enemy manager in the scene nothing spawns, and the enemy markers stay visible.
    if (enemies != nullptr) {
      for (const StageEnemyRow &enemy : STAGE_ENEMY_ROWS) {
        if (object->modelKind != enemy.kind) continue;
        if (g_StageEnemySpawner != nullptr) g_StageEnemySpawner(enemies, enemy.name, spawn);
        object->visible = false;
      }
    }
    if (object->modelKind == STAGE_KIND_PLAYER_SPAWN && player != nullptr) {
      // Both the respawn point and the current transform are set. If several objects are player
      // spawns, the last one in the list wins.
      player->spawnTransform = spawn;
      player->transform = spawn;
      object->visible = false;
    }
  }
  for (StageObject *object : objects) object->Init();
  for (WearObject *object : wearObjects) object->Init();
}

void StageObjectManager::Update() {
  for (StageObject *object : objects) object->Update();
  for (WearObject *object : wearObjects) object->Update();
  if (controlManager != nullptr) {
    const KeyBinding &key = controlManager->keys[CONTROL_KEY_0];
    // Toggles on the press alone, so holding the key does not make the wires flicker.
    if (key.down && !key.downLast) debugDraw = !debugDraw;
  }
}

void StageObjectManager::Draw() {
  // Without a camera manager, distances are measured from a default transform's position.
  const VEC3F eye = cameraManager != nullptr ? cameraManager->GetCameraTransform().position : Transform{}.position;
  for (StageObject *object : objects) {
    const VEC3F d = object->GetPosition() - eye;
    // The distance is to the object's origin, height included, and not to its nearest edge. An
    // offset of (3000, 0, 3000) squares to 18000000 and is culled; (2000, 500, 3000) gives
    // 13250000 and is drawn. Debug wires ignore this test.
    if (!cullByDistance || Dot(d, d) <= STAGE_CULL_DISTANCE_SQUARED) object->Draw();
    if (debugDraw) object->DebugDraw();
  }
  for (WearObject *object : wearObjects) {
    object->Draw();
    if (debugDraw) object->DebugDraw();
  }
}

// Must be called after a stage object's collider is moved or resized. By itself the push-out
// notices only a change in the number of objects, and the grid would go on listing the collider
// under its old cells.
void StageObjectManager::InvalidateColliderGrid() { gridBuilt_ = false; }

// Sorts the objects' bounding spheres into square cells on the x-z plane. All cells share one
// array, cellItems_, and cellStart_ tells where each cell's part begins. Objects that do not suit
// the cells go into everywhere_, so that no collider is lost.
void StageObjectManager::BuildColliderGrid() {
  gridBuilt_ = true;
  gridObjects_ = objects.size();
  cellStart_.clear();
  cellItems_.clear();
  everywhere_.clear();
  // One mark per object, all zero. The first query uses mark 1, so no object starts out as seen.
  seen_.assign(objects.size(), 0u);
  seenMark_ = 0;
  float minX = INFINITY, minZ = INFINITY, maxX = -INFINITY, maxZ = -INFINITY, radii = 0.0f;
  int placed = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    VEC3F c;
    float r;
    // A sphere that is not finite is kept out of the bounds, since it would spoil the cell size
    // for all the others.
    if (!Stage_ColliderSphere(objects[i], &c, &r) || !Stage_Finite(c, r)) continue;
    minX = std::min(minX, c.x - r);
    maxX = std::max(maxX, c.x + r);
    minZ = std::min(minZ, c.z - r);
    maxZ = std::max(maxZ, c.z + r);
    radii += r;
    ++placed;
  }
  if (placed == 0) {
    gridColumns_ = gridRows_ = 0;
    // The single zero lets the prefix sum and the cursor setup below run unchanged on a grid
    // without cells.
    cellStart_.assign(1, 0);
  } else {
    // Cells about twice the mean bounding radius, fewer when the stage is wide.
    cellSize_ = std::max(GRID_MIN_CELL, 2.0f * radii / float(placed));
    // A stage 25600 units wide with a mean radius of 20 would want cells of 40, but 25600 / 256
    // raises them to 100.
    cellSize_ = std::max({cellSize_, (maxX - minX) / float(GRID_MAX_SIDE), (maxZ - minZ) / float(GRID_MAX_SIDE)});
    gridX_ = minX;
    gridZ_ = minZ;
    // The added 1 gives the far edge a column. In the example above that makes 257, so it is cut
    // to 256, and the clamps below put the edge into the last column.
    gridColumns_ = std::min(GRID_MAX_SIDE, int((maxX - minX) / cellSize_) + 1);
    gridRows_ = std::min(GRID_MAX_SIDE, int((maxZ - minZ) / cellSize_) + 1);
    // One entry more than there are cells, so that cell k always ends at cellStart_[k + 1].
    cellStart_.assign(size_t(gridColumns_) * size_t(gridRows_) + 1, 0);
  }
  // Two walks in object order: count per cell, then fill, so each cell lists its objects ascending.
  for (int fill = 0; fill < 2; ++fill) {
    std::vector<int> cursor;
    if (fill == 1) {
      // The first walk stored each count one place above its cell, so the running sum turns counts
      // into starts. Counts 2, 0, 3 are held as 0, 2, 0, 3 and become 0, 2, 2, 5: cell 0 has items
      // 0 and 1, cell 1 none, cell 2 items 2 to 4.
      for (size_t k = 1; k < cellStart_.size(); ++k) cellStart_[k] += cellStart_[k - 1];
      cellItems_.assign(size_t(cellStart_.back()), 0);
      cursor.assign(cellStart_.begin(), cellStart_.end() - 1);
    }
    for (size_t i = 0; i < objects.size(); ++i) {
      VEC3F c;
      float r;
      if (!Stage_ColliderSphere(objects[i], &c, &r)) continue;
      if (!Stage_Finite(c, r) || gridColumns_ == 0) {
        // Added in the first walk only, or the object would be listed twice.
        if (fill == 0) everywhere_.push_back(int(i));
        continue;
      }
      const int x0 = std::clamp(int((c.x - r - gridX_) / cellSize_), 0, gridColumns_ - 1);
      const int x1 = std::clamp(int((c.x + r - gridX_) / cellSize_), 0, gridColumns_ - 1);
      const int z0 = std::clamp(int((c.z - r - gridZ_) / cellSize_), 0, gridRows_ - 1);
      const int z1 = std::clamp(int((c.z + r - gridZ_) / cellSize_), 0, gridRows_ - 1);
      // An object over 16 by 16 cells stays in the cells; one over 20 by 13, which is 260, is
      // tested by every query. Both walks must decide alike, or the second would write past the
      // space counted in the first.
      if (static_cast<long long>(x1 - x0 + 1) * (z1 - z0 + 1) > GRID_MAX_OBJECT_CELLS) {
        if (fill == 0) everywhere_.push_back(int(i));
        continue;
      }
      for (int z = z0; z <= z1; ++z) {
        for (int x = x0; x <= x1; ++x) {
          const size_t cell = size_t(z) * size_t(gridColumns_) + size_t(x);
          if (fill == 0) {
            ++cellStart_[cell + 1];
          } else {
            cellItems_[size_t(cursor[cell]++)] = int(i);
          }
        }
      }
    }
  }
}

// Collects the indices of the objects whose cells the capsule's bounding sphere may touch, each
// once and in ascending order. The grid must have been built. The result is a member that the next
// call overwrites.
const std::vector<int> &StageObjectManager::GatherNearby(const CapsuleCollider &capsule) {
  nearby_.clear();
  // A little wider than the tests' own bounding check, which rounds differently.
  const VEC3F c = capsule.centre;
  const float r = (capsule.length / 2.0f + capsule.radius) * GRID_QUERY_MARGIN + GRID_QUERY_SLACK;
  if (!Stage_Finite(c, r)) {
    // No cell range can be worked out for such a capsule, so it is tested against every object.
    for (size_t i = 0; i < objects.size(); ++i) nearby_.push_back(int(i));
    return nearby_;
  }
  // A new mark for each query saves clearing seen_. When the counter wraps to 0 the old marks
  // could match again, so they are cleared and counting restarts at 1.
  if (++seenMark_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0u);
    seenMark_ = 1;
  }
  auto take = [this](int i) {
    if (seen_[size_t(i)] == seenMark_) return;
    seen_[size_t(i)] = seenMark_;
    nearby_.push_back(i);
  };
  for (int i : everywhere_) take(i);
  if (gridColumns_ > 0) {
    // Positions in units of cells. With gridX_ 0, cells of 100, a centre at 250 and a radius of
    // 60, these are 1.9 and 3.1, so columns 1 to 3 are read.
    const float x0f = (c.x - r - gridX_) / cellSize_, x1f = (c.x + r - gridX_) / cellSize_;
    const float z0f = (c.z - r - gridZ_) / cellSize_, z1f = (c.z + r - gridZ_) / cellSize_;
    // Tested before the conversion to int, which rounds toward zero: a capsule ending at -0.4
    // would otherwise count as touching column 0.
    if (x1f >= 0.0f && z1f >= 0.0f && x0f < float(gridColumns_) && z0f < float(gridRows_)) {
      const int x0 = std::max(0, int(x0f)), x1 = std::min(gridColumns_ - 1, int(x1f));
      const int z0 = std::max(0, int(z0f)), z1 = std::min(gridRows_ - 1, int(z1f));
      for (int z = z0; z <= z1; ++z) {
        for (int x = x0; x <= x1; ++x) {
          const size_t cell = size_t(z) * size_t(gridColumns_) + size_t(x);
          for (int k = cellStart_[cell]; k < cellStart_[cell + 1]; ++k) take(cellItems_[size_t(k)]);
        }
      }
    }
  }
  // The push-out stops a pass at the first object that pushes, so the order decides the result.
  // Sorting gives the same order as a plain walk over objects.
  std::sort(nearby_.begin(), nearby_.end());
  return nearby_;
}

// Moves the capsule out of the stage colliders, one push at a time. Each pass applies the first
// push found and starts again from the new position. If a wall pushes by 5 in x, a second object
// then by 3 in z, and the third pass finds nothing, the centre has moved by (5, 0, 3). Returns
// whether anything was touched; total may be null.
bool StageObjectManager::PushOutCapsule(CapsuleCollider &capsule, VEC3F *total) {
  if (!gridBuilt_ || gridObjects_ != objects.size()) BuildColliderGrid();
  VEC3F sum = {0.0f, 0.0f, 0.0f};
  bool touched = false;
  // The limit ends the search when two colliders keep pushing the capsule back and forth. Some
  // overlap may then remain.
  for (int pass = 0; pass < STAGE_PUSH_PASSES; ++pass) {
    bool pushed = false;
    // Made anew for each pass, because the last push moved the centre.
    const OrientedBox capsuleShape = OrientedBox::FromCapsule(capsule);
    for (int index : GatherNearby(capsule)) {
      StageObject *object = objects[size_t(index)];
      if (object == nullptr) continue;
      VEC3F push = {0.0f, 0.0f, 0.0f};
      bool hit = false;
      if (object->capsuleCollider != nullptr) {
        hit = capsule.HitCapsule(*object->capsuleCollider, &push);
      } else if (object->boxCollider != nullptr) {
        // The box test receives shapes, not colliders, so the enabled flags have to be checked
        // here.
        if (!capsule.enabled || !object->boxCollider->enabled) continue;
        hit = OrientedBox::HitOrientedBox(capsuleShape, object->GetBoxShape(), &push);
      } else {
        continue;
      }
      if (!hit) continue;
      touched = true;
      // A contact without a push counts as a touch, but it must not end the pass: nothing has
      // moved, and later objects would never be reached.
      if (push.x == 0.0f && push.y == 0.0f && push.z == 0.0f) continue;
      capsule.centre += push;
      sum += push;
      pushed = true;
      break;
    }
    if (!pushed) break;
  }
  // Written on every call, so it is zero when nothing pushed.
  if (total != nullptr) *total = sum;
  return touched;
}
