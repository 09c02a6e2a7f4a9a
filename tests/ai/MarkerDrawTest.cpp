// The markers of the editors and of the navigation mesh's debug view go through the game's draw table
// as the library's 3D spheres and cones, with the sizes, divisions, colours and fill that each view
// asks for: the selected enemy's cone, the hearing decorator's ring, the navigation mesh's vertex
// points, the enemy tool's and the placement editor's ground points. Nothing of them is sketched with
// lines or with capsules whose two ends meet. The default table hands them to the library's own calls.

#include <gtest/gtest.h>

#include <vector>

#include "BehaviorDecorators.h"
#include "BehaviorParamPanels.h"
#include "EnemyStage.h"
#include "EnemyToolScene.h"
#include "ObjectSetManager.h"
#include "StageSelector.h"

namespace {

using namespace enemystage;
using fakeplay::Shape3D;

void ExpectShape(const Shape3D &shape, VEC3F a, VEC3F b, float radius, int divisions, uint32_t diffuse,
                 uint32_t specular, int fill) {
  EXPECT_FLOAT_EQ(shape.a.x, a.x);
  EXPECT_FLOAT_EQ(shape.a.y, a.y);
  EXPECT_FLOAT_EQ(shape.a.z, a.z);
  EXPECT_FLOAT_EQ(shape.b.x, b.x);
  EXPECT_FLOAT_EQ(shape.b.y, b.y);
  EXPECT_FLOAT_EQ(shape.b.z, b.z);
  EXPECT_EQ(shape.radius, radius);
  EXPECT_EQ(shape.divisions, divisions);
  EXPECT_EQ(shape.diffuse, diffuse);
  EXPECT_EQ(shape.specular, specular);
  EXPECT_EQ(shape.fill, fill);
}

class MarkerDrawTest : public EnemyStageFixture {
 protected:
  // What one call drew: lines, capsules, spheres and cones added by it.
  struct Drawn {
    int lines, capsules;
    std::vector<Shape3D> spheres, cones;
  };
  template <class F>
  Drawn Record(F draw) {
    const int lines = W().lines, capsules = W().capsules;
    const size_t spheres = W().spheres.size(), cones = W().cones.size();
    draw();
    return Drawn{W().lines - lines, W().capsules - capsules,
                 std::vector<Shape3D>(W().spheres.begin() + long(spheres), W().spheres.end()),
                 std::vector<Shape3D>(W().cones.begin() + long(cones), W().cones.end())};
  }
};

// The selected enemy's cone: apex 40 above its capsule top, base 20 higher, radius 20, 4 divisions,
// blue (255), filled; the other enemy has none.
TEST_F(MarkerDrawTest, SelectedEnemyIsMarkedByACone) {
  Build({Marker(KIND_TIM_1, {100, 0, -200}), Marker(KIND_FOX, {-300, 0, 50})});
  ASSERT_EQ(enemies->enemies.size(), 2u);
  enemies->selectedEnemy = 1;
  const Drawn none = Record([&] {
    enemies->selectedEnemy = -1;
    enemies->Draw();
  });
  enemies->selectedEnemy = 1;
  const Drawn drawn = Record([&] { enemies->Draw(); });
  ASSERT_EQ(drawn.cones.size(), 1u);
  EXPECT_TRUE(none.cones.empty());
  EXPECT_EQ(drawn.lines, none.lines);
  EXPECT_EQ(drawn.capsules, none.capsules);
  // The fox's capsule top is 180 above its feet.
  ExpectShape(drawn.cones[0], {-300, 180 + 40, 50}, {-300, 180 + 60, 50}, 20.0f, 4, 255u, 255u, 1);
}

// The hearing decorator's preview: a flat cone from the enemy's feet to 1 unit above, its radius the
// extra hearing radius, 4 divisions, blue 0x0000FF, not filled; the radius also reaches the enemy.
TEST_F(MarkerDrawTest, HearingDecoratorDrawsARingOnTheGround) {
  Build({Marker(KIND_TIM_1, {100, 0, -200})});
  EnemyBase *enemy = enemies->enemies.at(0);
  Deco1 hearing;
  hearing.extraRadius = 250.0f;
  const Drawn drawn = Record([&] { DrawDecoratorPreview(enemy, &hearing); });
  ASSERT_EQ(drawn.cones.size(), 1u);
  EXPECT_EQ(drawn.lines, 0);
  ExpectShape(drawn.cones[0], {100, 0, -200}, {100, 1, -200}, 250.0f, 4, 0x0000FFu, 0x0000FFu, 0);
  EXPECT_EQ(enemy->hearingRange, 250.0f);
}

// The navigation mesh's points: one green sphere of radius 10 and 4 divisions, filled, at every
// vertex (two triangles sharing an edge: four vertices), only while "PointDraw" is ticked.
TEST_F(MarkerDrawTest, NavigationPointsAreSpheres) {
  const std::vector<VEC3F> ground = {{0, 0, 0}, {0, 0, 100}, {100, 0, 0}, {100, 0, 0}, {0, 0, 100}, {100, 0, 100}};
  Build({}, ground);
  nav->cameraManager = cameras;
  nav->drawAll = true;
  EXPECT_TRUE(Record([&] { nav->Draw(); }).spheres.empty());
  nav->drawPoints = true;
  const Drawn drawn = Record([&] { nav->Draw(); });
  EXPECT_EQ(drawn.capsules, 0);
  const VEC3F corners[] = {{0, 0, 0}, {0, 0, 100}, {100, 0, 0}, {100, 0, 100}};
  ASSERT_EQ(drawn.spheres.size(), 4u);
  for (size_t i = 0; i < 4; ++i) ExpectShape(drawn.spheres[i], corners[i], corners[i], 10.0f, 4, 0x00FF00u, 0x00FF00u, 1);
  nav->cameraManager = nullptr;
}

// The enemy tool's ground point: a white sphere of radius 16 and 4 divisions, filled, in every mode.
TEST_F(MarkerDrawTest, EnemyToolPointIsASphere) {
  Build({Marker(KIND_TIM_1, {100, 0, -200})});
  EnemyToolManager tool;
  tool.Init();
  tool.hitPoint = {30, 0, 40};
  const Drawn drawn = Record([&] { tool.Draw(); });
  ASSERT_EQ(drawn.spheres.size(), 1u);
  EXPECT_EQ(drawn.capsules, 0);
  ExpectShape(drawn.spheres[0], {30, 0, 40}, {30, 0, 40}, 16.0f, 4, 0xFFFFFFu, 0xFFFFFFu, 1);
}

// The placement editor's ground point: radius 16, 8 divisions, yellow diffuse and white specular,
// filled, in the select mode.
TEST_F(MarkerDrawTest, PlacementPointIsASphere) {
  Build({});
  persistentScene->AddObject(new StageSelector(persistentScene));
  ObjectSetManager editor(currentScene);
  editor.hitPoint = {-20, 5, 70};
  const Drawn drawn = Record([&] { editor.Draw(); });
  ASSERT_EQ(drawn.spheres.size(), 1u);
  EXPECT_EQ(drawn.capsules, 0);
  ExpectShape(drawn.spheres[0], {-20, 5, 70}, {-20, 5, 70}, 16.0f, 8, MakeColorCode(255, 255, 0),
              MakeColorCode(255, 255, 255), 1);
}

// Without a test's table the game draws them with the library's own sphere and cone.
TEST(MarkerDrawTable, DefaultsAreTheLibrarysSphereAndCone) {
  SetGameDrawFunctions(nullptr);
  EXPECT_EQ(GameDraw().drawSphere3D, &Draw3DSphere);
  EXPECT_EQ(GameDraw().drawCone3D, &Draw3DCone);
}

}  // namespace
