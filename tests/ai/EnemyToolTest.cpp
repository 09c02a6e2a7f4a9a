// The enemy tool's character select on a fixture stage: the pick of the enemy under the mouse runs in
// every sixth frame and takes the first enemy in the manager's order whose box the segment from the
// camera to the ground point crosses; a click counts only once the pick has seen an enemy.

#include <gtest/gtest.h>

#include <cmath>

#include "EnemyStage.h"
#include "EnemyToolScene.h"

namespace {

using namespace enemystage;

// Every enemy's model box: 60 wide and deep, 180 high, from its feet.
VEC3F ToolBoxMin(int, int) { return {-30, 0, -30}; }
VEC3F ToolBoxMax(int, int) { return {30, 180, 30}; }

class EnemyToolTest : public EnemyStageFixture {
 protected:
  void SetUp() override {
    EnemyStageFixture::SetUp();
    EnemyModelFunctions models = GetEnemyModelFunctions();
    models.getMeshBoundsMin = ToolBoxMin;
    models.getMeshBoundsMax = ToolBoxMax;
    SetEnemyModelFunctions(&models);
  }
  // Stands enemy i at the position, unturned and unscaled.
  void Place(size_t i, VEC3F position) {
    EnemyBase *enemy = enemies->enemies.at(i);
    enemy->transform.position = position;
    enemy->transform.rotation = {0, 0, 0};
    enemy->transform.scale = {1, 1, 1};
    enemy->transform.UpdateMatrix();
  }
  // One frame of the tool, the left button pressed in it or not.
  void ToolFrame(EnemyToolManager &tool, bool click = false) {
    KeyBinding &left = control->mouseButtons[CONTROL_MOUSE_LEFT];
    left.downLast = left.down;
    left.down = click;
    tool.Update();
  }
};

TEST_F(EnemyToolTest, ThePickRunsInEverySixthFrame) {
  Build({Marker(KIND_TIM_1, {0, 0, 0}), Marker(KIND_FOX, {0, 0, 0})});
  ASSERT_EQ(enemies->enemies.size(), 2u);
  ASSERT_FALSE(control->mouseButtons.empty());
  // From the origin to (400, 180, -800): through (300, 135, -600) and, nearer, (100, 45, -200).
  Place(0, {300, 0, -600});
  Place(1, {100, 0, -200});
  EnemyToolManager tool;
  tool.Init();
  tool.camera = nullptr;  // the segment starts at the origin
  tool.ground = nullptr;  // the ground point stays where the test puts it
  tool.hitPoint = {400, 180, -800};
  ASSERT_EQ(tool.mode, ENEMY_TOOL_SELECT);
  for (int frame = 1; frame <= 5; ++frame) {
    ToolFrame(tool, frame == 3);  // a click before the pick has seen anyone
    ASSERT_EQ(tool.selectedEnemy, -1) << frame;
    ASSERT_EQ(tool.pickCounter, frame);
    ASSERT_EQ(tool.mode, ENEMY_TOOL_SELECT) << frame;
  }
  ToolFrame(tool);
  EXPECT_EQ(tool.pickCounter, 0);
  EXPECT_EQ(tool.selectedEnemy, 0) << "the first in the manager's order, not the nearest";

  // Out of view: nobody, in the next sixth frame.
  W().outsideView = true;
  for (int frame = 1; frame <= 5; ++frame) ToolFrame(tool);
  EXPECT_EQ(tool.selectedEnemy, 0);
  ToolFrame(tool);
  EXPECT_EQ(tool.selectedEnemy, -1);
  W().outsideView = false;

  // Only the nearer one on the segment; then a click opens the menu for it.
  tool.hitPoint = {200, 90, -400};
  for (int frame = 1; frame <= 6; ++frame) ToolFrame(tool);
  ASSERT_EQ(tool.selectedEnemy, 1);
  ToolFrame(tool, true);
  EXPECT_EQ(tool.mode, ENEMY_TOOL_MENU);
  EXPECT_EQ(enemies->selectedEnemy, 1);
  EXPECT_EQ(tool.selectedEnemy, 1);

  // A segment that passes beside both finds nobody.
  tool.mode = ENEMY_TOOL_SELECT;
  tool.hitPoint = {-400, 180, 800};
  for (int frame = 1; frame <= 6; ++frame) ToolFrame(tool);
  EXPECT_EQ(tool.selectedEnemy, -1);
}

// The mouse ray runs from the camera (none here: the origin) through the mouse's point on the near
// plane P to 1500 times P: a ground at 1000 times P's height is met at 1000 P; a ground past the
// end is not, and the ground point stays.
TEST_F(EnemyToolTest, TheMouseRayReachesFifteenHundredTimesTheNearPoint) {
  Build({Marker(KIND_TIM_1, {0, 0, 0})});
  EnemyToolManager tool;
  tool.Init();
  tool.camera = nullptr;
  ASSERT_NE(tool.ground, nullptr);
  fakeplay::Model *groundModel = W().Live(tool.ground->modelHandle);
  ASSERT_NE(groundModel, nullptr);
  fakeplay::ModelFile &groundFile = W().modelFiles[groundModel->path];
  ASSERT_TRUE(groundFile.ground);
  control->mouseX = 700;
  control->mouseY = 500;
  const VEC3F screen = {700, 500, 0};
  const VEC3F p = UnprojectScreenPos(&screen);
  ASSERT_NE(p.y, 0.0f);
  const float scale = std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z);
  groundFile.groundHeight = p.y * 1000.0f;
  ToolFrame(tool);
  EXPECT_NEAR(tool.hitPoint.x, p.x * 1000.0f, scale * 1e-3f);
  EXPECT_NEAR(tool.hitPoint.y, p.y * 1000.0f, scale * 1e-3f);
  EXPECT_NEAR(tool.hitPoint.z, p.z * 1000.0f, scale * 1e-3f);
  const VEC3F kept = tool.hitPoint;
  groundFile.groundHeight = p.y * 1600.0f;
  ToolFrame(tool);
  EXPECT_EQ(tool.hitPoint.x, kept.x);
  EXPECT_EQ(tool.hitPoint.y, kept.y);
  EXPECT_EQ(tool.hitPoint.z, kept.z);
}

// The menu's buttons are laid out with the font half as large again (16 gives 24): 29 high, from
// y = 40 down, 140 wide from x = 10; a button holds the mouse strictly inside only. The size is
// back at 16 after the drawing. "戻る" returns to character select and forgets the enemy.
TEST_F(EnemyToolTest, MenuButtonsFollowTheEnlargedFont) {
  Build({Marker(KIND_TIM_1, {0, 0, 0})});
  const int before = GetDefaultFontSize();
  SetDefaultFontSize(16);
  EnemyToolManager tool;
  tool.Init();
  tool.camera = nullptr;
  tool.ground = nullptr;
  tool.mode = ENEMY_TOOL_MENU;
  tool.selectedEnemy = 0;
  enemies->selectedEnemy = 0;
  tool.Draw();
  EXPECT_EQ(GetDefaultFontSize(), 16);
  const int top[3] = {40, 69, 98};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tool.buttonMin[i][0], 10) << i;
    EXPECT_EQ(tool.buttonMin[i][1], top[i]) << i;
    EXPECT_EQ(tool.buttonMax[i][0], 150) << i;
    EXPECT_EQ(tool.buttonMax[i][1], top[i] + 29) << i;
  }
  const struct {
    int x, y, hovered;
  } cases[] = {{11, 41, 0}, {149, 68, 0}, {10, 50, -1}, {150, 50, -1}, {80, 69, -1}, {80, 70, 1},
               {80, 126, 2}, {80, 127, -1}, {80, 39, -1}};
  for (const auto &c : cases) {
    control->mouseX = c.x;
    control->mouseY = c.y;
    ToolFrame(tool);
    EXPECT_EQ(tool.hoveredButton, c.hovered) << c.x << "," << c.y;
    EXPECT_EQ(tool.mode, ENEMY_TOOL_MENU);
  }
  control->mouseX = 80;
  control->mouseY = 110;
  ToolFrame(tool, true);
  EXPECT_EQ(tool.mode, ENEMY_TOOL_SELECT);
  EXPECT_EQ(tool.selectedEnemy, -1);
  EXPECT_EQ(enemies->selectedEnemy, -1);
  EXPECT_EQ(tool.hoveredButton, -1);
  tool.Draw();
  EXPECT_EQ(GetDefaultFontSize(), 16);
  SetDefaultFontSize(before);
}

}  // namespace
