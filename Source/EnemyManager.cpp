// EnemyManager: spawning, kind data, route and tree loading, the per-frame update, path requests and
// drawing. Calls: the CSV reader, the behaviour-tree files, the navigation mesh and its A* search,
// the resource cache, the game-play model, sound and draw tables, the collision tests, the player and
// stage objects of the scene, and the data error report. State: each manager owns its enemies, its
// kinds' models, animations and event tables, and its route table.

#include "EnemyManager.h"

#include <cmath>

#include "BehaviorTree.h"
#include "CameraManager.h"
#include "Collision.h"
#include "ControlManager.h"
#include "DataError.h"
#include "DataPath.h"
#include "EnemyBase.h"
#include "EnemyKinds.h"
#include "FrameLoop.h"
#include "GameConstants.h"
#include "GamePorts.h"
#include "GameVector.h"
#include "NavMesh.h"
#include "Player.h"
#include "ResourceCache.h"
#include "SceneBase.h"
#include "WorldObjects.h"
#include "csvReader.h"
#include "stageObjectManager.h"

// ---- Constants ----------------------------------------------------------------------------------

const std::string ENEMY_ROUTE_TABLE_PATH = "data/csv/BehaviorToRoot_0.csv";
const std::string ENEMY_CHASE_JINGLE_PATH = "data/sound/JINGLE/Enemy/chase_1.mp3";
const std::string ENEMY_FALLBACK_ROOT_NAME = "Root";
const std::string ENEMY_MODEL_FOLDER = "data/model/enemy/";
const std::string ENEMY_ANIMATION_FOLDER = "data/model/enemy/animation/";

static constexpr char ENEMY_MODEL_EXTENSION[] = ".mv1";
static constexpr char ENEMY_TABLE_FOLDER[] = "csv/";
static constexpr char ENEMY_TABLE_EXTENSION[] = ".csv";
static constexpr float ENEMY_MARKER_HEIGHT = 40.0f;
static constexpr float ENEMY_MARKER_LENGTH = 20.0f;
static constexpr float ENEMY_MARKER_RADIUS = 20.0f;
static constexpr int ENEMY_MARKER_DIVISIONS = 4;
static constexpr uint32_t ENEMY_MARKER_COLOUR = 255;  // blue
static constexpr int ENEMY_JINGLE_FULL_VOLUME = 255;
static constexpr int ENEMY_PLAY_LOOP = 3;  // the play type that loops

// Cell positions counted from 0. Error reports add 1, so a bad file cell in column 1 is reported
// as column 2.
enum AnimTableColumn : int { ANIM_COL_NAME = 0, ANIM_COL_FILE = 1, ANIM_COL_LOOP = 2, ANIM_COL_REVERSE = 3 };

// One row per enemy, picked by enemyIndex. From ROUTE_COLUMN_FIRST_POINT on, each cell is one
// patrol point, up to the first empty cell.
enum RouteColumn : int { ROUTE_COLUMN_TREE = 0, ROUTE_COLUMN_LOOP = 1, ROUTE_COLUMN_FIRST_POINT = 2 };

// ---- Internal functions -------------------------------------------------------------------------

static std::vector<RoutePoint> EnemyManager_SpawnPointRoute(const EnemyBase *enemy) {
  return {RoutePoint{enemy->transform.position, 0.0f}};
}

// Truncation drops the fraction toward zero, so 100.2 and 100.9 match while 99.9 and 100.1 do not.
// LoadRoute uses it so that lost decimals in a saved route do not reject its first point.
static bool EnemyManager_SameIntegerParts(VEC3F a, VEC3F b) {
  return std::trunc(a.x) == std::trunc(b.x) && std::trunc(a.y) == std::trunc(b.y) && std::trunc(a.z) == std::trunc(b.z);
}

// Left squared because RequestPath only compares two distances, which needs no root.
static float EnemyManager_DistanceSquared(VEC3F a, VEC3F b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

static bool EnemyManager_IsZero(VEC3F v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// Distance from point to the segment a-b (a for a segment of no length).
static float EnemyManager_SegmentDistance(VEC3F point, VEC3F a, VEC3F b) {
  LineSegment segment;
  segment.start = a;
  segment.end = b;
  const VEC3F d = b - a;
  const float length = Length(d);
  // The zero direction avoids a division by zero; the next line then answers with the plain
  // distance to a.
  segment.direction = length > 0.0f ? d / length : VEC3F{0.0f, 0.0f, 0.0f};
  if (length <= 0.0f) return Length(point - a);
  return Length(SegmentPointDelta(point, segment));
}

// The stage object's shape for the sight test: its box when it has one, else its capsule.
static bool EnemyManager_ObjectShape(StageObject *object, OrientedBox *shape) {
  if (object->boxCollider != nullptr) {
    *shape = object->GetBoxShape();
    return true;
  }
  if (object->capsuleCollider != nullptr) {
    *shape = OrientedBox::FromCapsule(*object->capsuleCollider);
    return true;
  }
  // An object with neither collider gives no shape, and the sight test passes over it.
  return false;
}

// ---- Public functions ---------------------------------------------------------------------------

EnemyManager::EnemyManager() : routeTable(std::make_unique<CsvReader>(ENEMY_ROUTE_TABLE_PATH)) {
  if (persistentScene != nullptr) {
    controlManager = persistentScene->FindObject<ControlManager>();
    navMesh = persistentScene->FindObject<NavMeshManager>();
  }
  chaseJingle = LoadSoundCached(ENEMY_CHASE_JINGLE_PATH);
}

// The jingle and the kinds' loaded files belong to the resource cache, which deletes them when the
// scene releases the cache; the clones made here are this manager's.
EnemyManager::~EnemyManager() {
  // The enemies go first because their animators were given the animation handles destroyed below.
  for (EnemyBase *enemy : enemies) delete enemy;
  enemies.clear();
  const GameModelFunctions &models = GameModel();
  for (auto &[kind, anims] : kindAnims) {
    for (AnimInfo &info : anims) {
      // A failed load left -1 here and is skipped. The entries of kindModels hold copies of these
      // same handles, so they are destroyed through kindAnims alone; doing it there too would
      // destroy them twice.
      if (info.hModel > 0) models.destroy(info.hModel);
    }
  }
  for (auto &[name, entry] : kindModels) {
    if (entry.model >= 1) models.destroy(entry.model);
  }
}

// Must run before the first spawn, since SpawnEnemy copies the player pointer into each enemy, and
// Update reads the ground and stage pointers found here.
void EnemyManager::Init() {
  ground = FindInCurrentScene<Ground>();
  player = FindInCurrentScene<Player>();
  cameraManager = FindInCurrentScene<CameraManager>();
  stageObjects = FindInCurrentScene<StageObjectManager>();
}

const std::vector<AnimInfo> &EnemyManager::LoadEnemyAnimInfo(const std::string &kindText) {
  std::vector<AnimInfo> &anims = kindAnims[kindText];
  // The list is cached by kind text, so "fox_1" and "fox_2" share one set of clones. A list that
  // came out empty is read again on the next call.
  if (!anims.empty()) return anims;
  const CsvReader table(ENEMY_ANIMATION_FOLDER + ENEMY_TABLE_FOLDER + kindText + ENEMY_TABLE_EXTENSION);
  const GameModelFunctions &models = GameModel();
  // Row 0 is skipped, so the first animation is expected in row 1.
  for (int row = 1; row < table.GetLines(); ++row) {
    AnimInfo info;
    info.name = table.GetString(row, ANIM_COL_NAME);
    const std::string file = table.GetString(row, ANIM_COL_FILE);
    info.path = ENEMY_ANIMATION_FOLDER + file;
    info.table = table.GetPath();
    info.tableLine = table.GetFileLine(row);
    // The file cell names a file below the animation folder, never one elsewhere.
    if (file.empty() || !IsDataPath(info.path) || info.path.find("..") != std::string::npos) {
      ReportDataError(DataErrorWhere(table.GetPath(), info.tableLine, ANIM_COL_FILE + 1) + ": \"" + file +
                      "\" is no animation file of the folder; \"" + info.name + "\" is left out");
      // Only this row is dropped; the rest of the table still loads.
      continue;
    }
    const int shared = LoadModelCached(info.path);
    // A failed load keeps its row with handle -1, so the animation's name stays in the list and
    // the destructor has nothing to destroy for it.
    info.hModel = shared >= 0 ? models.clone(shared) : -1;
    info.loop = table.GetBool(row, ANIM_COL_LOOP);
    info.reverse = table.GetBool(row, ANIM_COL_REVERSE);
    info.speed = 1.0f;
    info.blendFrames = 0.0f;
    // The event table takes the file name up to its first dot: "run.mv1" reads "run.csv" in the
    // table folder.
    auto events = std::make_unique<CsvReader>(ENEMY_ANIMATION_FOLDER + ENEMY_TABLE_FOLDER + file.substr(0, file.find('.')) +
                                              ENEMY_TABLE_EXTENSION);
    if (events->GetLines() > 0) {
      info.events = events.get();
      // AnimInfo keeps only a raw pointer to the reader, so eventTables must own it for as long as
      // the manager lives. Moving the unique_ptr does not move the reader itself, so the pointer
      // set above stays good.
      eventTables.push_back(std::move(events));
    }
    anims.push_back(std::move(info));
  }
  return anims;
}

// Fills the entry for a marker name once and returns a reference into the map. Models are keyed by
// the full marker name but animations by kind text, so two markers of one kind can have different
// models and the same animations. A model that failed leaves -1, which makes the next call try
// again and report again.
EnemyKindEntry &EnemyManager::LoadEnemyKind(const std::string &markerName, const std::string &kindText,
                                            std::string *modelPath) {
  *modelPath = ENEMY_MODEL_FOLDER + markerName + ENEMY_MODEL_EXTENSION;
  EnemyKindEntry &entry = kindModels[markerName];
  if (entry.model <= 0) {
    const int shared = LoadModelCached(*modelPath);
    entry.model = shared >= 0 ? GameModel().clone(shared) : -1;
    if (entry.model < 0) ReportDataError(*modelPath + ": the enemy's kind model did not load (model >= 0)");
    entry.anims = LoadEnemyAnimInfo(kindText);
  }
  return entry;
}

// Builds one enemy from a stage marker. The full marker name picks the model file and the part
// before the first "_" picks the kind: "tim_2" loads "tim_2.mv1" as kind "tim". A name without "_"
// is its own kind text. The order matters: transform and enemyIndex must be set before LoadRoute
// and LoadBehaviorTree, which read them.
void EnemyManager::SpawnEnemy(const std::string &markerName, const Transform &transform) {
  const std::string kindText = markerName.substr(0, markerName.find('_'));
  std::string modelPath;
  const EnemyKindEntry &entry = LoadEnemyKind(markerName, kindText, &modelPath);
  const std::vector<AnimInfo> anims = entry.anims;
  const GameModelFunctions &models = GameModel();
  const int shared = LoadModelCached(modelPath);
  // Each enemy gets its own clone, separate from the one in the kind entry.
  const int model = shared >= 0 ? models.clone(shared) : -1;
  const EnemyKind *kind = FindEnemyKind(kindText);
  if (kind == nullptr) {
    // The clone is not yet owned by an enemy, so it is destroyed here. Nothing joins the list, so
    // an unknown kind uses up no enemyIndex and no route row.
    if (model > 0) models.destroy(model);
    return;
  }
  EnemyBase *enemy = kind->create();
  enemy->modelHandle = model;
  if (model < 0) ReportDataError(modelPath + ": the enemy's model did not load (hModel >= 0)");
  enemy->boundsMax = GetEnemyModelFunctions().getMeshBoundsMax(model, 0);
  enemy->boundsMin = GetEnemyModelFunctions().getMeshBoundsMin(model, 0);
  MakeBoundsCorners(enemy->boundsMin, enemy->boundsMax, enemy->boundsCorners);
  enemy->bodyCapsule = std::make_unique<CapsuleCollider>();
  enemy->bodyCapsule->SetFromEnds(kind->capsuleTop, kind->capsuleBottom, kind->capsuleRadius);
  GetEnemyModelFunctions().setFrameUserMatrix(model, 0, Mat4F_RotationY(ENEMY_PI));
  auto animator = std::make_unique<Animator>();
  animator->owner = enemy;
  animator->model = model;
  enemy->headFrame = GetEnemyModelFunctions().findFrameByName(model, kind->headFrameName);
  enemy->capsuleTop = kind->capsuleTop;
  enemy->capsuleBottom = kind->capsuleBottom;
  enemy->transform = transform;
  // The matrix is rebuilt before the transform is copied to spawnTransform, so the copy carries a
  // matrix that fits its position.
  enemy->transform.UpdateMatrix();
  enemy->player = player;
  // The index is the enemy's place in the list, and so its row in the route table. Spawning
  // markers in another order gives the enemies each other's routes and trees.
  enemy->enemyIndex = int(enemies.size());
  enemy->spawnTransform = enemy->transform;
  LoadRoute(enemy);
  enemy->aiContext->tree.reset(LoadBehaviorTree(enemy));
  for (const AnimInfo &info : anims) animator->AddSharedAnim(info);
  enemy->animator = std::move(animator);
  enemies.push_back(enemy);
}

// Reads the enemy's patrol route from its table row. The one-point route is stored first and
// replaced only at the very end, so every early return leaves a usable route and never a half-read
// one.
void EnemyManager::LoadRoute(EnemyBase *enemy) {
  EnemyAIContext &context = *enemy->aiContext;
  const CsvReader &table = *routeTable;
  const int row = enemy->enemyIndex;
  context.routeLoop = false;
  context.route = EnemyManager_SpawnPointRoute(enemy);
  // An enemy without a row, or whose row names no tree, keeps the spawn point without a report.
  if (row < 0 || row >= table.GetLines() || table.GetString(row, ROUTE_COLUMN_TREE).empty()) return;

  // The loop flag is the row's whatever becomes of its points; a route that cannot be used, or a row
  // without points, is one point at the spawn position.
  context.routeLoop = table.GetBool(row, ROUTE_COLUMN_LOOP);
  std::vector<RoutePoint> route;
  for (int column = ROUTE_COLUMN_FIRST_POINT;; ++column) {
    const std::string cell = table.GetString(row, column);
    // The first empty cell ends the route, so points after a gap are not read.
    if (cell.empty()) break;
    const std::string where = DataErrorWhere(table.GetPath(), table.GetFileLine(row), column + 1);
    RoutePoint point;
    ParamValues values(cell);
    values.NextFloat(&point.position.x);
    values.NextFloat(&point.position.y);
    values.NextFloat(&point.position.z);
    values.NextFloat(&point.waitSeconds);
    // The flag is checked once after all four reads, so a failure in any of them rejects the cell,
    // and with it the whole route.
    if (!values.ok) {
      ReportDataError(where + ": patrol point \"" + cell + "\" is not four numbers; the route is one point at the spawn position");
      return;
    }
    if (route.empty() && !EnemyManager_SameIntegerParts(point.position, enemy->transform.position)) {
      ReportDataError(where + ": the route does not start at the enemy's spawn position; one point there is used");
      return;
    }
    route.push_back(point);
  }
  // A route always starts at the spawn position: the route editor keeps its first point in place and
  // a saved route whose first point lay elsewhere would be thrown away on the next load.
  if (route.empty()) {
    ReportDataError(DataErrorWhere(table.GetPath(), table.GetFileLine(row), ROUTE_COLUMN_FIRST_POINT + 1) +
                    ": no patrol points; one point at the spawn position is used");
    return;
  }
  context.route = std::move(route);
}

// Returns a new tree that SpawnEnemy hands to the AI context, which owns it. The name comes from
// the same table row as the route and must pass IsSafeTreeName before it is used to form file
// paths.
BehaviorTree *EnemyManager::LoadBehaviorTree(EnemyBase *enemy) {
  BehaviorTree *tree = new BehaviorTree(enemy);
  const CsvReader &table = *routeTable;
  const int row = enemy->enemyIndex;
  const std::string name =
      row >= 0 && row < table.GetLines() ? table.GetString(row, ROUTE_COLUMN_TREE) : std::string();
  if (!name.empty() && !IsSafeTreeName(name)) {
    ReportDataError(DataErrorWhere(table.GetPath(), table.GetFileLine(row), ROUTE_COLUMN_TREE + 1) + ": tree name \"" +
                    name + "\" is not a safe file name; the tree is one node");
  } else if (!name.empty()) {
    tree->treeName = name;
    const CsvReader treeReader(tree->GetTreePath());
    const CsvReader decoratorReader(tree->GetDecoratorPath());
    const CsvReader taskReader(tree->GetTaskPath());
    tree->Build(treeReader, decoratorReader, taskReader);
  }
  // Covers a missing row, an empty or refused name, and a build that produced no root, so the
  // returned tree has a root in each case.
  if (tree->root == nullptr) tree->root = new BehaviorNode(ENEMY_FALLBACK_ROOT_NAME, nullptr, -1, NON, 1);
  return tree;
}

// Serves the enemy's pending path request, if navigation is active and there is a mesh. An enemy
// without a path searches from its position; one with a path searches from that path's front
// polygon. A refused search changes nothing but the user counts, which are put back.
void EnemyManager::RequestPath(EnemyBase *enemy) {
  EnemyAIContext &context = *enemy->aiContext;
  if (!context.repathRequested || !context.navActive || navMesh == nullptr) return;
  // The search works on a copy, so context.path still holds the old polygons if the search is
  // refused.
  std::deque<NavPolygon *> path = context.path;
  const VEC3F target = context.navTarget;
  const VEC3F position = enemy->transform.position;
  bool ok = true;
  if (path.empty()) {
    path = navMesh->FindPath(position, target, ok);
  } else {
    for (NavPolygon *polygon : context.path) {
      // The old path's polygons give up this enemy as a user before the new search. The guard
      // keeps a count from going below zero.
      if (polygon->pathUsers > 0) --polygon->pathUsers;
    }
    NavPolygon *start = path.front();
    // This branch calls AStarSearch directly, so it has to ask for a search itself.
    if (!navMesh->TakeSearch()) {
      ok = false;
      path.clear();
    } else {
      AStarSearch(navMesh->pathSearch.get(), start, navMesh->NearestEnabledPolygon(target), &path);
    }
  }
  if (!ok) {
    // Refused for this frame: the old path stands and the request is repeated next frame.
    for (NavPolygon *polygon : context.path) ++polygon->pathUsers;
    return;
  }
  // No path (no enabled polygon, or the goal cannot be reached) leaves the path empty; the navigation
  // task walks straight at its target and asks again.
  context.path = std::move(path);
  if (!context.path.empty()) {
    // The first polygon is dropped when the enemy already stands in it, or when its centre is
    // farther away than the target. With the target 100 away and the centre 120 away, 14400 >
    // 10000 drops it, which spares the enemy a detour past its goal.
    NavPolygon *front = context.path.front();
    if (front->ContainsPoint(position) ||
        EnemyManager_DistanceSquared(front->center, position) > EnemyManager_DistanceSquared(target, position)) {
      context.path.pop_front();
    }
  }
  context.repathRequested = false;
}

// The segment from the enemy's head-top frame to the player's head is blocked when its box touches the
// box of a stage object that collides.
void EnemyManager::UpdateSight(EnemyBase *enemy) {
  const VEC3F head = TranslationOf(GetEnemyModelFunctions().getFrameWorldMatrix(enemy->modelHandle, enemy->headFrame));
  const OrientedBox sight = OrientedBox::FromSegment(head, player->GetHeadPosition());
  // Cleared first, so the flag stays false when there is no stage manager or no object is hit.
  // Between an enemy's turns the flag keeps its last result.
  enemy->sightBlocked = false;
  if (stageObjects == nullptr) return;
  for (StageObject *object : stageObjects->objects) {
    if (object == nullptr || object->collisionKind == STAGE_COLLISION_NONE) continue;
    OrientedBox shape;
    if (!EnemyManager_ObjectShape(object, &shape)) continue;
    if (OrientedBox::HitOrientedBox(sight, shape, nullptr)) {
      enemy->sightBlocked = true;
      return;
    }
  }
}

// Starts the looping jingle when a chase begins and fades it out once no enemy chases.
// jinglePlaying drops on the first frame without a chase while the sound still runs, so a new
// chase during the fade stops it and starts again at full volume.
void EnemyManager::UpdateJingle(bool chased) {
  const GameSoundFunctions &sound = GameSound();
  if (chased && !jinglePlaying) {
    if (sound.isPlaying(chaseJingle) == 1) StopSoundHandle(chaseJingle);
    sound.play(chaseJingle, ENEMY_PLAY_LOOP, 1);
    sound.setVolume(ENEMY_JINGLE_FULL_VOLUME, chaseJingle);
    jingleFade = ENEMY_JINGLE_FADE_SECONDS;
    jinglePlaying = true;
  } else if (!chased && sound.isPlaying(chaseJingle) == 1) {
    jinglePlaying = false;
    jingleFade -= deltaTime;
    // Volume follows the share of fade time left: with half remaining, int(0.5 * 255) gives 127.
    sound.setVolume(int(jingleFade / ENEMY_JINGLE_FADE_SECONDS * float(ENEMY_JINGLE_FULL_VOLUME)), chaseJingle);
    if (jingleFade <= 0.0f) StopSoundHandle(chaseJingle);
  }
}

// Runs each enemy through its whole frame before the next one. Position changes come in a fixed
// order: the enemy's own update, the push out of other enemies, the snap to the ground, and last
// the velocity step. Because velocity is applied last, a hit found earlier in the pass can zero it
// and hold the enemy in place for this frame.
void EnemyManager::Update() {
  if (!active) return;
  bool chased = false;
  const GameModelFunctions &models = GameModel();
  for (size_t i = 0; i < enemies.size(); ++i) {
    EnemyBase *enemy = enemies[i];
    enemy->Update();
    // Only the earlier enemy of a pair moves; a pinning enemy's touch is its attack landing.
    for (size_t j = i + 1; j < enemies.size(); ++j) {
      EnemyBase *other = enemies[j];
      if (enemy->bodyCapsule == nullptr || other->bodyCapsule == nullptr) continue;
      VEC3F push = {0.0f, 0.0f, 0.0f};
      // A miss must leave a zero push, because the branches below read it as the sign of contact.
      if (!enemy->bodyCapsule->HitCapsule(*other->bodyCapsule, &push)) push = {0.0f, 0.0f, 0.0f};
      if (!enemy->pinDownActive && !other->pinDownActive) {
        enemy->transform.position += push;
      } else if (!EnemyManager_IsZero(push) && enemy->attackCollider.kind != ATTACK_NONE && attackEnabled) {
        enemy->attackHit = true;
        enemy->velocity = {0.0f, 0.0f, 0.0f};
      }
    }
    // Sight tests are spread over frames: an enemy is tested only when its index modulo
    // ENEMY_SIGHT_SLOTS equals the current slot, and only while the player is in its view.
    if (player != nullptr && enemy->enemyIndex % ENEMY_SIGHT_SLOTS == sightSlot && enemy->playerInView) {
      UpdateSight(enemy);
    }
    if (ground != nullptr) {
      // The probe runs down through the enemy from capsuleTop to capsuleBottom. A fox at height
      // 100 tests from 280 to 70, so it can step down at most 30 in a frame; with no hit it keeps
      // its height.
      const VEC3F position = enemy->transform.position;
      const ModelHit hit =
          models.hitTestLine(ground->modelHandle, -1, position + enemy->capsuleTop, position + enemy->capsuleBottom);
      if (hit.hit) enemy->transform.position = hit.position;
    }
    // One chasing enemy is enough to mark the player as chased for the frame.
    if (enemy->aiContext->foundState == FOUND_CHASING) chased = true;
    if (player != nullptr && enemy->attackCollider.kind != ATTACK_NONE && attackEnabled) {
      // Only frameA's position is tested here, against the line from the player's head to the
      // armature position. The hit counts up to the collider's radius plus ENEMY_ATTACK_REACH.
      const VEC3F q = TranslationOf(enemy->attackCollider.frameAMatrix);
      const float d = EnemyManager_SegmentDistance(q, player->GetHeadPosition(), player->GetArmaturePosition());
      if (d <= enemy->attackCollider.radius + ENEMY_ATTACK_REACH) {
        enemy->attackHit = true;
        enemy->velocity = {0.0f, 0.0f, 0.0f};
      }
    }
    RequestPath(enemy);
    if (player != nullptr && player->GetCaptureStage() == CAPTURE_ESCAPED) {
      const VEC3F d = enemy->transform.position - player->GetPosition();
      // UpdateKnockdown is true while the enemy is already down, so the fall is not restarted on
      // each frame the player stays in the escaped stage.
      if (Dot(d, d) < ENEMY_ESCAPE_RADIUS_SQUARED && !enemy->UpdateKnockdown()) enemy->animator->Play(ENEMY_ANIM_BLOW);
    }
    enemy->transform.position += enemy->velocity;
    // Velocity is a step for one frame, so it is cleared after use; otherwise the enemy would keep
    // sliding.
    enemy->velocity = {0.0f, 0.0f, 0.0f};
  }
  if (player != nullptr) player->SetChased(chased);
  if (jingleEnabled) UpdateJingle(chased);
  // Moves to the next group of enemies and wraps to 0 after the last slot.
  sightSlot = (sightSlot + 1) % ENEMY_SIGHT_SLOTS;
}

void EnemyManager::Draw() {
  for (size_t i = 0; i < enemies.size(); ++i) {
    EnemyBase *enemy = enemies[i];
    // Update has moved the enemy since its matrix was last built, and both the view test and the
    // drawing rely on it.
    enemy->transform.UpdateMatrix();
    const VEC3F lo = Transformed(enemy->boundsMax, enemy->transform.matrix);
    const VEC3F hi = Transformed(enemy->boundsMin, enemy->transform.matrix);
    // An enemy whose box lies outside the view skips its debug drawing and selection marker too.
    if (GetEnemyModelFunctions().boxOutsideView(&lo, &hi) == 1) continue;
    enemy->Draw();
    if (debugDraw) enemy->DebugDraw();
    if (int(i) == selectedEnemy) {
      // The marker's tip floats above the head and its base lies higher still, so it points down.
      // For a "tim" at height 0 the tip is at 200 + 40 = 240 and the base at 260.
      const VEC3F apex = enemy->transform.position + enemy->capsuleTop + VEC3F{0.0f, ENEMY_MARKER_HEIGHT, 0.0f};
      GameDraw().drawCone3D(apex, apex + VEC3F{0.0f, ENEMY_MARKER_LENGTH, 0.0f}, ENEMY_MARKER_RADIUS,
                            ENEMY_MARKER_DIVISIONS, ENEMY_MARKER_COLOUR, ENEMY_MARKER_COLOUR, 1);
    }
  }
}
