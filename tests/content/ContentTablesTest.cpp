// The generated tables through the game's own CSV reader, tree loader and navigation mesh, against
// the layouts and cross references the game relies on: the stage and model tables, the routes and
// their trees, the player's and the enemy kinds' animation and event tables, the sound table's
// footstep rows, and the navigation graph with its walkable flags. Every file a table names exists.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "BehaviorDecorators.h"
#include "BehaviorTasks.h"
#include "BehaviorTree.h"
#include "ContentTestSupport.h"
#include "DataError.h"
#include "DataReports.h"
#include "EnemyBase.h"
#include "EnemyManager.h"
#include "NavMesh.h"
#include "csvReader.h"

namespace {

using namespace contenttest;

using datareports::g_reports;

// "モデル種類" in code page 932: the stage table's header test.
const std::string kHeaderKind = "\x83\x82\x83\x66\x83\x8B\x8E\xED\x97\xDE";

struct StageRow {
  int kind, collision;
  float x, y, z;
};

// A number cell of the shipped tables: it must read (a failure is a test failure); 0 when it does not.
int Int(const CsvReader &r, int line, int column) {
  int value = 0;
  EXPECT_TRUE(r.GetInt(line, column, &value)) << r.GetPath() << " row " << line << " column " << column;
  return value;
}
float Float(const CsvReader &r, int line, int column) {
  float value = 0.0f;
  EXPECT_TRUE(r.GetFloat(line, column, &value)) << r.GetPath() << " row " << line << " column " << column;
  return value;
}

std::vector<StageRow> StageRows(const CsvReader &r) {
  std::vector<StageRow> rows;
  for (int i = 0; i < r.GetLines(); ++i) {
    if (r.GetString(i, 0).compare(0, kHeaderKind.size(), kHeaderKind) == 0) continue;
    rows.push_back({Int(r, i, 0), Int(r, i, 11), Float(r, i, 1), Float(r, i, 2), Float(r, i, 3)});
  }
  return rows;
}

std::vector<StageRow> EnemyRows(const std::vector<StageRow> &rows) {
  std::vector<StageRow> enemies;
  for (const StageRow &r : rows)
    if (r.kind >= 1 && r.kind <= 4 && r.collision != 3) enemies.push_back(r);
  return enemies;
}

// The names the enemy code and the Guard tree play.
const char *const kEnemyAnims[] = {"IDLE", "WALK", "RUN", "SEEK", "SURPRISE", "DIVE", "LAYSTAND",
                                   "STUN", "BLOW", "CROUCHSTAND", "BENDKNEES", "STRANGLESTART", "STRANGLE"};
const char *const kPlayerAnims[] = {"stand_idle", "stand_walk",  "stand_run", "crouch_idle", "crouch_walk",
                                    "crouch_run", "cover_idle",  "cover_walk", "cover_run",  "wear",
                                    "blow",       "lie_upward",  "lying",     "resist",      "resist_stand"};
const char *const kMovements[] = {"stand_walk", "stand_run", "crouch_walk", "crouch_run", "cover_walk", "cover_run"};

// An animation's event table: its path up to the first "." plus ".csv".
std::string EventPath(const std::string &anim) { return anim.substr(0, anim.find('.')) + ".csv"; }

TEST_F(Content, StageTableRowsAndKinds) {
  for (const char *path : {"data/csv/ObjectStage0.csv", "data/csv/ObjectStage1.csv"}) {
    SCOPED_TRACE(path);
    CsvReader r(path);
    ASSERT_TRUE(r.ok);
    ASSERT_GT(r.GetLines(), 1);
    EXPECT_EQ(kHeaderKind, r.GetString(0, 0));
    ASSERT_EQ(19u, r.rows[0].size());
    for (int i = 1; i < r.GetLines(); ++i) {
      ASSERT_EQ(19u, r.rows[i].size()) << "row " << i;
      for (int c = 1; c < 19; ++c) EXPECT_FALSE(r.GetString(i, c).empty()) << "row " << i << " column " << c;
      Int(r, i, 0);
      Int(r, i, 11);
      for (int c : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 17, 18}) Float(r, i, c);
      for (int c = 4; c <= 6; ++c) EXPECT_GT(Float(r, i, c), 0.0f) << "scale of row " << i;
    }
    const std::vector<StageRow> rows = StageRows(r);
    CsvReader models("data/csv/ModelPlace.csv");
    // The player's spawn first (it sets the camera's first heading); the four enemy markers once each,
    // standing on the ground (enemies do not fall); a goal with a collider; a wearable object.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(0, rows[0].kind);
    std::multiset<int> kinds;
    int goals = 0, wearables = 0;
    for (const StageRow &row : rows) {
      EXPECT_LT(row.kind + 1, models.GetLines()) << "kind without a model row";
      kinds.insert(row.kind);
      wearables += row.collision == 3;
      if (row.kind == 42 && row.collision != 3) {
        ++goals;
        EXPECT_TRUE(row.collision == 1 || row.collision == 2) << "the goal needs a capsule or a box";
      }
    }
    for (int k = 0; k <= 4; ++k) EXPECT_EQ(1u, kinds.count(k)) << "marker kind " << k;
    for (const StageRow &e : EnemyRows(rows)) EXPECT_EQ(0.0f, e.y);
    EXPECT_EQ(1, goals);
    EXPECT_GE(wearables, 1);
  }
}

TEST_F(Content, ModelTableReachesTheGoalKindAndEveryModelExists) {
  CsvReader r("data/csv/ModelPlace.csv");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(44, r.GetLines());  // header, kinds 0..42
  for (int i = 1; i < r.GetLines(); ++i) {
    EXPECT_TRUE(fs::exists(r.GetString(i, 0))) << r.GetString(i, 0);
    EXPECT_FALSE(r.GetString(i, 6).empty()) << "row " << i;
  }
  EXPECT_EQ("Goal", r.GetString(43, 6));
}

TEST_F(Content, RoutesStartAtTheirEnemiesAndNameLoadableTrees) {
  const std::vector<StageRow> enemies = EnemyRows(StageRows(CsvReader("data/csv/ObjectStage0.csv")));
  CsvReader r("data/csv/BehaviorToRoot_0.csv");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(static_cast<int>(enemies.size()), r.GetLines());
  std::set<std::string> trees;
  for (int i = 0; i < r.GetLines(); ++i) {
    SCOPED_TRACE("route " + std::to_string(i));
    const std::string tree = r.GetString(i, 0);
    ASSERT_TRUE(IsSafeTreeName(tree));
    trees.insert(tree);
    EXPECT_TRUE(r.GetBool(i, 1));
    int points = 0;
    for (int c = 2; !r.GetString(i, c).empty(); ++c, ++points) {
      std::string rest = r.GetString(i, c), field;
      float v[4];
      for (float &x : v) {
        rest = CutToken(rest, field);
        ASSERT_TRUE(ParseFloatText(field, &x)) << r.GetString(i, c);
      }
      EXPECT_GE(v[3], 0.0f);
      if (c == 2) {
        // The first point must be the spawn point (truncated), else the route is dropped.
        EXPECT_EQ(std::trunc(enemies[i].x), std::trunc(v[0]));
        EXPECT_EQ(std::trunc(enemies[i].y), std::trunc(v[1]));
        EXPECT_EQ(std::trunc(enemies[i].z), std::trunc(v[2]));
      }
    }
    EXPECT_GE(points, 2);
  }
  // Each named tree builds from its three files without a data error, and every node has its rows.
  for (const std::string &name : trees) {
    SCOPED_TRACE(name);
    g_reports.clear();
    SetDataErrorObserver(datareports::Collect);
    BehaviorTree tree(nullptr, name);
    CsvReader t(tree.GetTreePath()), d(tree.GetDecoratorPath()), k(tree.GetTaskPath());
    const bool built = tree.Build(t, d, k);
    SetDataErrorObserver(nullptr);
    ASSERT_TRUE(built);
    EXPECT_EQ(std::vector<std::string>{}, g_reports);
    ASSERT_NE(nullptr, tree.root);
    EXPECT_EQ(1, tree.root->rule);
    EXPECT_GE(tree.root->children.size(), 10u);
    for (BehaviorNode *n = NextUnvisitedNode(tree.root); n != nullptr; n = NextUnvisitedNode(n)) {
      EXPECT_GE(FindNodeRow(d, n->name), 0) << n->name;
      EXPECT_GE(FindNodeRow(k, n->name), 0) << n->name;
      // The animations the tree plays exist for every kind.
      std::vector<std::string> anims;
      for (const auto &task : n->tasks) {
        if (auto *patrol = dynamic_cast<Task5 *>(task.get())) anims.push_back(patrol->animName);
        if (auto *nav = dynamic_cast<Task10 *>(task.get())) anims.push_back(nav->animName);
      }
      for (const auto &deco : n->decorators)
        if (auto *end = dynamic_cast<Deco11 *>(deco.get())) anims.push_back(end->animName);
      for (const std::string &a : anims)
        EXPECT_NE(std::end(kEnemyAnims), std::find(std::begin(kEnemyAnims), std::end(kEnemyAnims), a)) << a;
    }
    tree.root->ClearVisited();
  }
}

// The enemy manager gives every enemy at its marker the whole route (not the one-point fallback for a
// route that starts elsewhere) and the named tree, without a data error.
TEST_F(Content, EnemyManagerTakesEveryRouteAndTree) {
  const std::vector<StageRow> enemies = EnemyRows(StageRows(CsvReader("data/csv/ObjectStage0.csv")));
  g_reports.clear();
  SetDataErrorObserver(datareports::Collect);
  {
    EnemyManager manager;
    for (size_t i = 0; i < enemies.size(); ++i) {
      SCOPED_TRACE("enemy " + std::to_string(i));
      EnemyBase enemy;
      enemy.enemyIndex = static_cast<int>(i);
      enemy.transform.position = {enemies[i].x, enemies[i].y, enemies[i].z};
      manager.LoadRoute(&enemy);
      EXPECT_GE(enemy.aiContext->route.size(), 2u);
      EXPECT_TRUE(enemy.aiContext->routeLoop);
      std::unique_ptr<BehaviorTree> tree(manager.LoadBehaviorTree(&enemy));
      ASSERT_NE(nullptr, tree);
      ASSERT_NE(nullptr, tree->root);
      EXPECT_GE(tree->root->children.size(), 10u);
    }
  }
  SetDataErrorObserver(nullptr);
  EXPECT_EQ(std::vector<std::string>{}, g_reports);
}

TEST_F(Content, PlayerAnimationTableAndFootstepEvents) {
  CsvReader r("data/csv/animInfo_player.csv");
  ASSERT_TRUE(r.ok);
  CsvReader sounds("data/csv/sound3DInfo.csv");
  std::set<std::string> soundNames;
  for (int i = 1; i < sounds.GetLines(); ++i) soundNames.insert(sounds.GetString(i, 0));
  std::map<std::string, int> rows;
  for (int i = 1; i < r.GetLines(); ++i) rows[r.GetString(i, 0)] = i;
  for (const char *name : kPlayerAnims) {
    SCOPED_TRACE(name);
    ASSERT_EQ(1u, rows.count(name));
    const int i = rows[name];
    const std::string file = r.GetString(i, 1);
    EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_GT(Float(r, i, 2), 0.0f);
    EXPECT_GE(Float(r, i, 3), 0.0f);
    const std::string n = name;
    const bool once = n == "wear" || n == "blow" || n == "lie_upward" || n == "resist" || n == "resist_stand";
    EXPECT_EQ(!once, r.GetBool(i, 4));
    // Walking and running animations play their movement's footstep: a Sound event naming it.
    const bool moves = std::find(std::begin(kMovements), std::end(kMovements), n) != std::end(kMovements);
    CsvReader events(EventPath(file));
    int steps = 0;
    for (int e = 1; e < events.GetLines(); ++e) {
      Float(events, e, 0);
      if (events.GetString(e, 1) == "Sound") {
        ++steps;
        EXPECT_EQ(n, events.GetString(e, 2));
        EXPECT_EQ(1u, soundNames.count(events.GetString(e, 2)));
      }
    }
    if (moves) {
      EXPECT_GE(steps, 2);
    }
  }
}

TEST_F(Content, EnemyKindTablesAndTheirEvents) {
  for (const char *kind : {"tim", "fox", "claire"}) {
    SCOPED_TRACE(kind);
    const std::string base = "data/model/enemy/animation/";
    CsvReader r(base + "csv/" + kind + ".csv");
    ASSERT_TRUE(r.ok);
    std::map<std::string, int> rows;
    for (int i = 1; i < r.GetLines(); ++i) rows[r.GetString(i, 0)] = i;
    for (const char *name : kEnemyAnims) {
      ASSERT_EQ(1u, rows.count(name)) << name;
      const int i = rows[name];
      const std::string file = r.GetString(i, 1);
      EXPECT_TRUE(fs::exists(base + file)) << file;
      // The event table may not be named after a kind (its path would clash with the kind table).
      EXPECT_NE(std::string(kind), file.substr(0, file.find('.')));
      const std::string n = name;
      EXPECT_EQ(n == "IDLE" || n == "WALK" || n == "RUN" || n == "STRANGLE", r.GetBool(i, 2)) << name;
      EXPECT_FALSE(r.GetBool(i, 3));
    }
    // The dive launches the leap before the attack shape switches on; the knock-back slides.
    CsvReader dive(base + "csv/" + EventPath(r.GetString(rows["DIVE"], 1)));
    ASSERT_TRUE(dive.ok);
    float diveAt = -1, attackAt = -1;
    for (int e = 1; e < dive.GetLines(); ++e) {
      const std::string event = dive.GetString(e, 1);
      if (event == "Dive") {
        diveAt = Float(dive, e, 0);
        float speed = 0;
        EXPECT_TRUE(ParseFloatText(dive.GetString(e, 2), &speed));
        EXPECT_GT(speed, 0.0f);
      }
      if (event == "AttackCol") {
        attackAt = Float(dive, e, 0);
        std::string field, rest = CutToken(dive.GetString(e, 2), field);
        EXPECT_EQ("SPHERE", field);
        float radius = 0;
        int frame = -1;
        rest = CutToken(rest, field);
        EXPECT_TRUE(ParseFloatText(field, &radius));
        CutToken(rest, field);
        EXPECT_TRUE(ParseIntText(field, &frame));
        EXPECT_GT(radius, 0.0f);
        EXPECT_GT(frame, 0);
      }
    }
    EXPECT_GE(diveAt, 0.0f);
    EXPECT_GT(attackAt, diveAt);
    CsvReader blow(base + "csv/" + EventPath(r.GetString(rows["BLOW"], 1)));
    ASSERT_TRUE(blow.ok);
    EXPECT_EQ("BlowToRot", blow.GetString(1, 1));
  }
}

TEST_F(Content, SoundTableFootstepRowsAndFiles) {
  CsvReader r("data/csv/sound3DInfo.csv");
  ASSERT_TRUE(r.ok);
  std::set<std::string> names;
  for (int i = 1; i < r.GetLines(); ++i) {
    const std::string name = r.GetString(i, 0), path = r.GetString(i, 1);
    names.insert(name);
    EXPECT_LT(Float(r, i, 2), 0.0f) << name << ": footsteps are plain sounds";
    EXPECT_LE(Int(r, i, 3), Int(r, i, 4));
    // A footstep row: after the path's first "_" comes walk or run; it stands for three files.
    const std::string tail = path.substr(path.find('_') + 1);
    ASSERT_TRUE(tail.rfind("walk", 0) == 0 || tail.rfind("run", 0) == 0) << path;
    for (int k = 0; k < 3; ++k) {
      const std::string file = path.substr(0, path.size() - 4) + std::to_string(k) + ".wav";
      EXPECT_TRUE(fs::exists(file)) << file;
    }
  }
  for (const char *m : kMovements) EXPECT_EQ(1u, names.count(m)) << m;
}

// The navigation graph and flags through the game's navigation mesh: loaded without a data error,
// numbered and linked as the game's own builder does it from the same triangles, one walkable area,
// and paths along every patrol route and from the player's start to the goal.
TEST_F(Content, NavigationMeshLoadsAndRoutesHavePaths) {
  g_reports.clear();
  SetDataErrorObserver(datareports::Collect);
  NavMeshManager mesh;
  mesh.Load(0, 0);
  SetDataErrorObserver(nullptr);
  EXPECT_EQ(std::vector<std::string>{}, g_reports);
  ASSERT_EQ(3200u, mesh.polygons.size());

  // The same triangles through the builder: the same vertex numbers and neighbours in the same order.
  std::vector<VEC3F> corners;
  for (const NavPolygon *p : mesh.polygons)
    for (const NavVertex *v : p->vertices) corners.push_back(v->position);
  NavMeshManager built;
  built.BuildFromTriangles(corners);
  ASSERT_EQ(mesh.polygons.size(), built.polygons.size());
  for (size_t i = 0; i < mesh.polygons.size(); ++i) {
    const NavPolygon &a = *mesh.polygons[i], &b = *built.polygons[i];
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    for (size_t k = 0; k < a.vertices.size(); ++k) EXPECT_EQ(a.vertices[k]->index, b.vertices[k]->index) << i;
    ASSERT_EQ(a.neighbours.size(), b.neighbours.size()) << i;
    for (size_t k = 0; k < a.neighbours.size(); ++k) EXPECT_EQ(a.neighbours[k]->index, b.neighbours[k]->index) << i;
  }

  // One walkable area: the flags are the reach of a flood fill from the player's start.
  size_t enabled = 0;
  for (const NavPolygon *p : mesh.polygons) enabled += p->enabled;
  EXPECT_GT(enabled, mesh.polygons.size() / 2);
  const std::vector<StageRow> rows = StageRows(CsvReader("data/csv/ObjectStage0.csv"));
  const VEC3F start = {rows[0].x, rows[0].y, rows[0].z};
  for (NavPolygon *p : mesh.polygons) p->reachable = false;
  mesh.MarkReachable(start);
  for (const NavPolygon *p : mesh.polygons) EXPECT_EQ(p->enabled, p->reachable) << p->index;

  auto onWalkable = [&](VEC3F x) {
    for (const NavPolygon *p : mesh.polygons)
      if (p->enabled && p->ContainsPoint({x.x + 0.5f, x.y, x.z + 0.5f})) return true;
    return false;
  };
  auto pathBetween = [&](VEC3F a, VEC3F b) {
    mesh.Update();  // a new frame's search budget
    bool ok = true;
    const std::deque<NavPolygon *> path = mesh.FindPath(a, b, ok);
    return ok && !path.empty() && path.front() != nullptr;
  };
  EXPECT_TRUE(onWalkable(start));
  CsvReader routes("data/csv/BehaviorToRoot_0.csv");
  for (int i = 0; i < routes.GetLines(); ++i) {
    std::vector<VEC3F> points;
    for (int c = 2; !routes.GetString(i, c).empty(); ++c) {
      std::string rest = routes.GetString(i, c), field;
      float v[3];
      for (float &x : v) rest = CutToken(rest, field), ParseFloatText(field, &x);
      points.push_back({v[0], v[1], v[2]});
    }
    for (size_t k = 0; k < points.size(); ++k) {
      EXPECT_TRUE(onWalkable(points[k])) << routes.GetString(i, int(k) + 2);
      EXPECT_TRUE(pathBetween(points[k], points[(k + 1) % points.size()])) << "route " << i << " leg " << k;
      EXPECT_TRUE(pathBetween(start, points[k])) << "route " << i << " point " << k;
    }
  }
  for (const StageRow &r : rows) {
    if (r.kind != 42) continue;
    EXPECT_TRUE(pathBetween(start, {r.x, r.y, r.z})) << "no way to the goal";
  }
}

}  // namespace
