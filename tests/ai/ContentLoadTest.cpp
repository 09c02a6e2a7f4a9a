// The game's own generated content (data/ of the checkout, made at set-up) through the enemy loaders:
// the stage's navigation graph and walkable flags, the enemies' routes and behaviour trees load
// without a data error, and paths are found between the walkable polygons. Skipped when the content
// has not been generated.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AITestSupport.h"
#include "BehaviorTree.h"
#include "DataError.h"
#include "DataReports.h"
#include "EnemyManager.h"
#include "NavMesh.h"
#include "csvReader.h"
#include "MissingSetUp.h"

namespace {

namespace fs = std::filesystem;

using datareports::g_reports;

// Runs from the checkout's root, where the game's relative data paths point, and back.
class Content : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *source = std::getenv("UQ_SOURCE_DIR");
    if (source == nullptr || !fs::exists(fs::path(source) / "data/csv/Stage0.csv")) {
      UQ_MISSING_SETUP("UQ_NO_SAMPLE_CONTENT", "no generated content in data/ (scripts/setup.sh makes it)");
    }
    previous_ = fs::current_path();
    fs::current_path(source);
    g_reports.clear();
    SetDataErrorObserver(datareports::Collect);
  }
  void TearDown() override {
    SetDataErrorObserver(nullptr);
    if (!previous_.empty()) fs::current_path(previous_);
  }
  fs::path previous_;
};

TEST_F(Content, NavigationGraphAndFlagsLoadAndConnect) {
  NavMeshManager mesh;
  mesh.Load(0, 0);
  EXPECT_EQ(g_reports, std::vector<std::string>{});
  ASSERT_GT(mesh.polygons.size(), 100u);
  std::vector<NavPolygon *> walkable;
  for (NavPolygon *p : mesh.polygons) {
    EXPECT_GE(p->vertices.size(), 2u);
    if (p->enabled) walkable.push_back(p);
  }
  ASSERT_GT(walkable.size(), mesh.polygons.size() / 2);
  int found = 0;
  for (size_t i = 0; i < 40; ++i) {
    mesh.Update();
    bool ok = true;
    const NavPolygon *from = walkable[(i * 7919) % walkable.size()], *to = walkable[(i * 104729 + 13) % walkable.size()];
    const std::deque<NavPolygon *> path = mesh.FindPath(from->center, to->center, ok);
    EXPECT_TRUE(ok);
    found += path.empty() ? 0 : 1;
  }
  EXPECT_GT(found, 30) << "the walkable flags describe one connected ground";
}

TEST_F(Content, RoutesAndTreesOfEveryEnemyRowLoad) {
  EnemyManager manager;
  ASSERT_TRUE(manager.routeTable->ok);
  const int rows = manager.routeTable->GetLines();
  ASSERT_GT(rows, 0);
  for (int row = 0; row < rows; ++row) {
    aitest::EnemyFixture f;
    f.enemy.enemyIndex = row;
    // The enemy stands where its route starts, as the stage table places it.
    std::string x, y, z;
    std::string rest = CutToken(manager.routeTable->GetString(row, 2), x);
    rest = CutToken(rest, y);
    CutToken(rest, z);
    ASSERT_TRUE(ParseFloatText(x, &f.enemy.transform.position.x) && ParseFloatText(y, &f.enemy.transform.position.y) &&
                ParseFloatText(z, &f.enemy.transform.position.z));
    manager.LoadRoute(&f.enemy);
    EXPECT_GE(f.enemy.aiContext->route.size(), 2u) << row;
    f.enemy.aiContext->tree.reset(manager.LoadBehaviorTree(&f.enemy));
    ASSERT_NE(f.enemy.aiContext->tree->root, nullptr);
    EXPECT_GT(f.enemy.aiContext->tree->root->children.size(), 0u) << row;
    for (int frame = 0; frame < 120; ++frame) {
      f.enemy.Update();
      f.enemy.transform.position.x += f.enemy.velocity.x;
      f.enemy.transform.position.z += f.enemy.velocity.z;
      f.enemy.velocity = {0, 0, 0};
    }
  }
  EXPECT_EQ(g_reports, std::vector<std::string>{});
}

}  // namespace
