// EnemyManager: route and tree loading and path requests. Calls: the CSV reader, the behaviour-tree
// files, the navigation mesh and its A* search, the resource cache and the data error report.
// State: each manager owns its enemies and its route table.

#include "EnemyManager.h"

#include <cmath>

#include "AStar.h"
#include "BehaviorTree.h"
#include "ControlManager.h"
#include "DataError.h"
#include "EnemyBase.h"
#include "FrameLoop.h"
#include "NavMesh.h"
#include "ResourceCache.h"
#include "SceneBase.h"
#include "csvReader.h"

// ---- Constants ----------------------------------------------------------------------------------

const std::string ENEMY_ROUTE_TABLE_PATH = "data/csv/BehaviorToRoot_0.csv";
const std::string ENEMY_CHASE_JINGLE_PATH = "data/sound/JINGLE/Enemy/chase_1.mp3";
const std::string ENEMY_FALLBACK_ROOT_NAME = "Root";

enum RouteColumn : int { ROUTE_COLUMN_TREE = 0, ROUTE_COLUMN_LOOP = 1, ROUTE_COLUMN_FIRST_POINT = 2 };

// ---- Internal functions -------------------------------------------------------------------------

static std::vector<RoutePoint> EnemyManager_SpawnPointRoute(const EnemyBase *enemy) {
  return {RoutePoint{enemy->transform.position, 0.0f}};
}

static bool EnemyManager_SameIntegerParts(VEC3F a, VEC3F b) {
  return std::trunc(a.x) == std::trunc(b.x) && std::trunc(a.y) == std::trunc(b.y) && std::trunc(a.z) == std::trunc(b.z);
}

static float EnemyManager_DistanceSquared(VEC3F a, VEC3F b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// ---- Public functions ---------------------------------------------------------------------------

EnemyManager::EnemyManager() : routeTable(std::make_unique<CsvReader>(ENEMY_ROUTE_TABLE_PATH)) {
  if (persistentScene != nullptr) {
    controlManager = persistentScene->FindObject<ControlManager>();
    navMesh = persistentScene->FindObject<NavMeshManager>();
  }
  chaseJingle = LoadSoundCached(ENEMY_CHASE_JINGLE_PATH);
}

// The jingle belongs to the resource cache, which deletes it when the scene releases the cache.
EnemyManager::~EnemyManager() {
  for (EnemyBase *enemy : enemies) delete enemy;
  enemies.clear();
}

void EnemyManager::LoadRoute(EnemyBase *enemy) {
  EnemyAIContext &context = *enemy->aiContext;
  const CsvReader &table = *routeTable;
  const int row = enemy->enemyIndex;
  context.routeLoop = false;
  context.route = EnemyManager_SpawnPointRoute(enemy);
  if (row < 0 || row >= table.GetLines() || table.GetString(row, ROUTE_COLUMN_TREE).empty()) return;

  const bool loop = table.GetBool(row, ROUTE_COLUMN_LOOP);
  std::vector<RoutePoint> route;
  for (int column = ROUTE_COLUMN_FIRST_POINT;; ++column) {
    const std::string cell = table.GetString(row, column);
    if (cell.empty()) break;
    const std::string where = DataErrorWhere(table.GetPath(), table.GetFileLine(row), column + 1);
    RoutePoint point;
    ParamValues values(cell);
    values.NextFloat(&point.position.x);
    values.NextFloat(&point.position.y);
    values.NextFloat(&point.position.z);
    values.NextFloat(&point.waitSeconds);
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
  if (route.empty()) {
    ReportDataError(DataErrorWhere(table.GetPath(), table.GetFileLine(row), ROUTE_COLUMN_FIRST_POINT + 1) +
                    ": no patrol points; one point at the spawn position is used");
    return;
  }
  context.routeLoop = loop;
  context.route = std::move(route);
}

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
  if (tree->root == nullptr) tree->root = new BehaviorNode(ENEMY_FALLBACK_ROOT_NAME, nullptr, -1, NON, 1);
  return tree;
}

void EnemyManager::RequestPath(EnemyBase *enemy) {
  EnemyAIContext &context = *enemy->aiContext;
  if (!context.repathRequested || !context.navActive || navMesh == nullptr) return;
  std::deque<NavPolygon *> path = context.path;
  const VEC3F target = context.navTarget;
  const VEC3F position = enemy->transform.position;
  bool ok = true;
  if (path.empty()) {
    path = navMesh->FindPath(position, target, ok);
  } else {
    for (NavPolygon *polygon : context.path) {
      if (polygon->pathUsers > 0) --polygon->pathUsers;
    }
    NavPolygon *start = path.front();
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
    NavPolygon *front = context.path.front();
    if (front->ContainsPoint(position) ||
        EnemyManager_DistanceSquared(front->center, position) > EnemyManager_DistanceSquared(target, position)) {
      context.path.pop_front();
    }
  }
  context.repathRequested = false;
}
