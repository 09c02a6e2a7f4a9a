// The enemy manager's route and tree loading from the route table (the start-point rule, data errors
// with their file, line and column, the fallbacks) and its path requests against a grid navigation
// mesh (front polygon dropping, crowd counts lowered and raised, the per-frame budget, no path).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "AITestSupport.h"
#include "BehaviorTree.h"
#include "DataError.h"
#include "DataReports.h"
#include "EnemyManager.h"
#include "FileBytes.h"
#include "NavMesh.h"
#include "csvReader.h"

namespace {

using filebytes::WriteBytes;

namespace fs = std::filesystem;

using datareports::g_reports;

class EnemyManagerFiles : public aitest::TableFilesTest {
 protected:
  EnemyManagerFiles() : TableFilesTest("ai_enemy_files") {}
};

struct RouteCase {
  const char *what;
  int row;
  VEC3F spawn;
  std::vector<VEC3F> points;  // x, y, z of the expected route
  bool loop;
  std::string report;  // expected in the first report; empty: none
};

TEST_F(EnemyManagerFiles, RoutesFromTheTable) {
  WriteBytes("data/csv/BehaviorToRoot_0.csv",
             "t1,1,10.4_0_20.9_2_,30_0_40_0_,\n"   // 1
             ",1,5_0_5_0_,\n"                       // 2
             "t3,0,1_2_x_4_,\n"                     // 3
             "t4,0,\n"                              // 4
             "t5,yes,0_0_0_1.5\n"                   // 5
             "t6,0,0_0_0_,\n"                       // 6
             "t7,true,0.9_0_-0.9_0_,1e50_0_0_0_,\n");  // 7
  EnemyManager manager;
  const RouteCase cases[] = {
      {"start matches by integer parts", 0, {10.9f, 0.5f, 20.1f}, {{10.4f, 0, 20.9f}, {30, 0, 40}}, true, ""},
      {"start elsewhere", 0, {11.0f, 0.0f, 20.0f}, {{11.0f, 0.0f, 20.0f}}, true, "line 1, column 3: the route does not start"},
      {"no tree name, no route", 1, {5, 0, 5}, {{5, 0, 5}}, false, ""},
      {"a cell that is not four numbers", 2, {1, 2, 3}, {{1, 2, 3}}, false, "line 3, column 3: patrol point \"1_2_x_4_\""},
      {"no points", 3, {7, 0, 7}, {{7, 0, 7}}, false, "line 4, column 3: no patrol points"},
      {"last field without _", 4, {0, 0, 0}, {{0, 0, 0}}, true, ""},
      {"three values", 5, {0, 0, 0}, {{0, 0, 0}}, false, "line 6, column 3"},
      {"a later cell out of range", 6, {0.2f, 0, -0.2f}, {{0.2f, 0, -0.2f}}, true, "line 7, column 4"},
      {"beyond the table", 40, {3, 3, 3}, {{3, 3, 3}}, false, ""},
      {"negative row", -1, {3, 3, 3}, {{3, 3, 3}}, false, ""},
  };
  for (const RouteCase &c : cases) {
    g_reports.clear();
    EnemyBase enemy;
    enemy.enemyIndex = c.row;
    enemy.transform.position = c.spawn;
    manager.LoadRoute(&enemy);
    const std::vector<RoutePoint> &route = enemy.aiContext->route;
    ASSERT_EQ(route.size(), c.points.size()) << c.what;
    for (size_t i = 0; i < route.size(); ++i) {
      EXPECT_EQ(route[i].position.x, c.points[i].x) << c.what;
      EXPECT_EQ(route[i].position.z, c.points[i].z) << c.what;
    }
    EXPECT_EQ(enemy.aiContext->routeLoop, c.loop) << c.what;
    if (c.report.empty()) {
      EXPECT_TRUE(g_reports.empty()) << c.what << ": " << g_reports[0];
    } else {
      ASSERT_FALSE(g_reports.empty()) << c.what;
      EXPECT_NE(g_reports[0].find(c.report), std::string::npos) << c.what << ": " << g_reports[0];
    }
  }
  EnemyBase waits;
  waits.enemyIndex = 0;
  waits.transform.position = {10, 0, 20};
  manager.LoadRoute(&waits);
  EXPECT_EQ(waits.aiContext->route[0].waitSeconds, 2.0f);
  EXPECT_EQ(waits.aiContext->route[1].waitSeconds, 0.0f);
}

TEST_F(EnemyManagerFiles, MissingTableGivesEveryEnemyItsSpawnPoint) {
  EnemyManager manager;
  EXPECT_FALSE(manager.routeTable->ok);
  EnemyBase enemy;
  enemy.enemyIndex = 0;
  enemy.transform.position = {4, 5, 6};
  manager.LoadRoute(&enemy);
  ASSERT_EQ(enemy.aiContext->route.size(), 1u);
  EXPECT_EQ(enemy.aiContext->route[0].position.y, 5.0f);
  std::unique_ptr<BehaviorTree> tree(manager.LoadBehaviorTree(&enemy));
  ASSERT_NE(tree->root, nullptr);
  EXPECT_EQ(tree->root->name, "Root");
  EXPECT_EQ(tree->root->depth, 1);
  EXPECT_TRUE(tree->root->children.empty());
  EXPECT_EQ(tree->owner, &enemy);
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(EnemyManagerFiles, TreesFromTheTable) {
  // Row 4 names a tree with a dot, a space and Japanese (code page 932 "名称"): any file name is taken.
  const std::string japanese = "\x96\xBC\x8F\xCC v2.a";
  WriteBytes("data/csv/BehaviorToRoot_0.csv", "guard,0,\n../../evil,0,\nmissing,0,\n,0,\n" + japanese + ",0,\n");
  WriteBytes("data/csv/BehaviorTree/guard.csv", ",R,0,1,0_0_,,,,\nR,Idle,1,0,0_0_,,3_,,\n");
  WriteBytes("data/csv/BehaviorTree/Decorator/guardDecorator.csv", "R,\nIdle,\n");
  WriteBytes("data/csv/BehaviorTree/Task/guardTask.csv", "R,\nIdle,3_,\n");
  EnemyManager manager;
  EnemyBase enemy;
  enemy.enemyIndex = 0;
  std::unique_ptr<BehaviorTree> guard(manager.LoadBehaviorTree(&enemy));
  EXPECT_EQ(guard->treeName, "guard");
  ASSERT_EQ(guard->root->children.size(), 1u);
  EXPECT_EQ(guard->root->children[0]->tasks[0]->GetType(), 3);
  EXPECT_TRUE(g_reports.empty());

  enemy.enemyIndex = 1;
  std::unique_ptr<BehaviorTree> evil(manager.LoadBehaviorTree(&enemy));
  EXPECT_EQ(evil->treeName, "");
  EXPECT_EQ(evil->root->name, "Root");
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_NE(g_reports[0].find("line 2, column 1: tree name \"../../evil\""), std::string::npos) << g_reports[0];

  g_reports.clear();
  enemy.enemyIndex = 2;
  std::unique_ptr<BehaviorTree> missing(manager.LoadBehaviorTree(&enemy));
  EXPECT_EQ(missing->treeName, "missing") << "kept, so the editor can save the tree under it";
  EXPECT_EQ(missing->root->name, "Root");
  EXPECT_FALSE(g_reports.empty());

  enemy.enemyIndex = 3;
  std::unique_ptr<BehaviorTree> unnamed(manager.LoadBehaviorTree(&enemy));
  EXPECT_EQ(unnamed->root->name, "Root");

  g_reports.clear();
  // The game's paths are code page 932; the files are made under the wide names they stand for.
  auto at = [](const std::string &path) {
    std::wstring wide;
    EXPECT_TRUE(Cp932PathToWide(path, &wide));
    return std::filesystem::path(wide);
  };
  WriteBytes(at("data/csv/BehaviorTree/" + japanese + ".csv"), ",R,0,1,0_0_,,,,\nR,Look,2,0,0_0_,,,,\n");
  WriteBytes(at("data/csv/BehaviorTree/Decorator/" + japanese + "Decorator.csv"), "R,\nLook,\n");
  WriteBytes(at("data/csv/BehaviorTree/Task/" + japanese + "Task.csv"), "R,\nLook,\n");
  enemy.enemyIndex = 4;
  std::unique_ptr<BehaviorTree> named(manager.LoadBehaviorTree(&enemy));
  EXPECT_EQ(named->treeName, japanese);
  ASSERT_EQ(named->root->children.size(), 1u);
  EXPECT_EQ(named->root->children[0]->name, "Look");
  EXPECT_TRUE(g_reports.empty()) << g_reports[0];
}

// A kind's animation table: each row names a file below the animation folder. A row whose file
// cell is empty or climbs out of the folder is left out with a report naming its line; the others
// stay in table order, even when their file does not load (the animator reports those).
TEST_F(EnemyManagerFiles, AnimationRowsNamingNoFileOfTheFolderAreLeftOut) {
  WriteBytes("data/model/enemy/animation/csv/tim.csv",
             "name,file,loop,reverse\n"
             "IDLE,tim_IDLE.mv1,1,0\n"
             "UP,../tim_1.mv1,0,0\n"
             "NONE,,0,0\n"
             "FAR,../../../../csv/BehaviorToRoot_0.csv,0,0\n"
             "RUN,sub/tim_RUN.mv1,1,1\n");
  EnemyManager manager;
  g_reports.clear();
  const std::vector<AnimInfo> &anims = manager.LoadEnemyAnimInfo("tim");
  std::vector<std::string> names;
  for (const AnimInfo &info : anims) names.push_back(info.name);
  EXPECT_EQ(names, (std::vector<std::string>{"IDLE", "RUN"}));
  ASSERT_EQ(anims.size(), 2u);
  EXPECT_EQ(anims[1].path, "data/model/enemy/animation/sub/tim_RUN.mv1");
  EXPECT_TRUE(anims[1].loop);
  EXPECT_TRUE(anims[1].reverse);
  const char *const leftOut[] = {"line 3, column 2: \"../tim_1.mv1\"", "line 4, column 2: \"\"",
                                 "line 5, column 2: \"../../../../csv/BehaviorToRoot_0.csv\""};
  for (const char *where : leftOut) {
    const bool found = std::any_of(g_reports.begin(), g_reports.end(),
                                   [&](const std::string &r) { return r.find(where) != std::string::npos; });
    EXPECT_TRUE(found) << where;
  }
}

// A strip of grid cells along x: polygons 2i and 2i+1 make cell i.
struct Strip {
  explicit Strip(int cells) {
    std::vector<VEC3F> corners;
    for (int x = 0; x < cells; ++x) {
      const VEC3F a = {x * 100.0f, 0, 0}, b = {(x + 1) * 100.0f, 0, 0}, c = {x * 100.0f, 0, 100}, d = {(x + 1) * 100.0f, 0, 100};
      corners.insert(corners.end(), {a, b, d, a, d, c});
    }
    mesh.BuildFromTriangles(corners);
    for (NavPolygon *p : mesh.polygons) p->enabled = true;
    manager.navMesh = &mesh;
    enemy.animator.reset(new aitest::FakeAnimator());
  }
  void Ask(VEC3F from, VEC3F to) {
    enemy.transform.position = from;
    enemy.aiContext->navTarget = to;
    enemy.aiContext->navActive = enemy.aiContext->repathRequested = true;
    manager.RequestPath(&enemy);
  }
  std::vector<int> PathIndices() const {
    std::vector<int> out;
    for (const NavPolygon *p : enemy.aiContext->path) out.push_back(p->index);
    return out;
  }
  NavMeshManager mesh;
  EnemyManager manager;
  EnemyBase enemy;
};

TEST_F(EnemyManagerFiles, PathRequests) {
  Strip s(5);
  s.enemy.aiContext->navActive = false;
  s.enemy.aiContext->repathRequested = true;
  s.manager.RequestPath(&s.enemy);
  EXPECT_TRUE(s.enemy.aiContext->path.empty()) << "only when the navigation task ran this frame";

  s.Ask(s.mesh.polygons[0]->center, s.mesh.polygons[9]->center);
  ASSERT_FALSE(s.PathIndices().empty());
  EXPECT_NE(s.PathIndices().front(), 0) << "the polygon the enemy stands in is dropped";
  EXPECT_EQ(s.PathIndices().back(), 9);
  EXPECT_FALSE(s.enemy.aiContext->repathRequested);
  EXPECT_EQ(s.mesh.polygons[9]->pathUsers, 1);
  const std::vector<int> first = s.PathIndices();

  // Asking again from the old path's front lowers the old path's counts and raises the new one's.
  s.Ask(s.mesh.polygons[size_t(first.front())]->center, s.mesh.polygons[9]->center);
  EXPECT_EQ(s.mesh.polygons[9]->pathUsers, 1);
  EXPECT_EQ(s.mesh.polygons[size_t(first.front())]->pathUsers, 0) << "the new start is not raised";

  // The frame's searches used up: refused, the old path and its counts stand, the request repeats.
  while (s.mesh.TakeSearch()) {
  }
  const std::vector<int> before = s.PathIndices();
  s.Ask(s.mesh.polygons[0]->center, s.mesh.polygons[9]->center);
  EXPECT_EQ(s.PathIndices(), before);
  EXPECT_EQ(s.mesh.polygons[9]->pathUsers, 1);
  EXPECT_TRUE(s.enemy.aiContext->repathRequested);
  s.mesh.Update();

  // A target cut off by disabled polygons: no path, the request is answered.
  for (int i = 4; i < 8; ++i) s.mesh.polygons[size_t(i)]->enabled = false;
  s.enemy.aiContext->path.clear();
  s.Ask(s.mesh.polygons[0]->center, s.mesh.polygons[9]->center);
  EXPECT_TRUE(s.enemy.aiContext->path.empty());
  EXPECT_FALSE(s.enemy.aiContext->repathRequested);
  for (const NavPolygon *p : s.mesh.polygons) EXPECT_GE(p->pathUsers, 0);
}

TEST_F(EnemyManagerFiles, FrontPolygonFartherThanTheTargetIsDropped) {
  Strip s(5);
  // Standing at the edge of polygon 2 (outside it), the target just beside: the path's front polygon
  // lies farther away than the target, so it is dropped.
  s.Ask({200.0f, 0.0f, 50.0f}, {210.0f, 0.0f, 50.0f});
  for (int index : s.PathIndices()) EXPECT_NE(index, 2);
}

}  // namespace
