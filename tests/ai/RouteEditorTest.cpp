// The patrol-route editor in a scripted session on a fixture stage: the designer's presses, drags
// and wheel turns go through the control manager's mouse entries; points are created, moved, timed
// and deleted, the route loops, is saved, and the saved table gives the enemy the same route when
// the game reads it again. Buttons act alone; the first point stays; "戻る" restores what was there
// when the editor opened unless a save came first; a save onto a read-only table keeps the old file
// and says so.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "BehaviorTree.h"
#include "ControlManager.h"
#include "EnemyBase.h"
#include "EnemyManager.h"
#include "EnemyStage.h"
#include "FileBytes.h"
#include "NavMesh.h"
#include "RouteEditor.h"

namespace {

using filebytes::ReadText;

using namespace enemystage;

std::vector<std::string> g_routeMessages;
int RecordMessage(const char *text, const char *, unsigned) {
  g_routeMessages.push_back(text);
  return 1;
}

class RouteEditorTest : public enemystage::EnemyStageFixture {
 protected:
  void SetUp() override {
    EnemyStageFixture::SetUp();
    g_routeMessages.clear();
    SetBehaviorTreeMessageBox(RecordMessage);
    // Two enemies with their rows: a looping route of two points for the first, none for the second.
    filebytes::WriteBytes("data/csv/BehaviorToRoot_0.csv",
                        "guardA,1,100.000000_0.000000_-200.000000_1.500000_,300_0_-200_0_,\n"
                        "guardB,0,\n");
    Build({Marker(KIND_TIM_1, {100, 0, -200}), Marker(KIND_FOX, {-300, 0, 50})});
    editor = std::make_unique<RouteEditor>();
    editor->DrawPanel();  // the buttons' rectangles
  }
  void TearDown() override {
    editor.reset();
    SetBehaviorTreeMessageBox(nullptr);
    EnemyStageFixture::TearDown();
  }
  // One frame of the editor with the mouse at (x, y), the left button down or up.
  void Step(int x, int y, bool down, int wheel = 0) {
    control->prevMouseX = control->mouseX;
    control->prevMouseY = control->mouseY;
    control->mouseX = x;
    control->mouseY = y;
    KeyBinding &left = control->mouseButtons[CONTROL_MOUSE_LEFT];
    left.downLast = left.down;
    left.down = down;
    control->wheel = wheel;
    editor->Update();
    editor->DrawPanel();
  }
  // A click (press, release) at a button's centre, or on the ground at the cursor.
  void ClickButton(int button) {
    const int x = (editor->buttonMin[button][0] + editor->buttonMax[button][0]) / 2;
    const int y = (editor->buttonMin[button][1] + editor->buttonMax[button][1]) / 2;
    Step(x, y, true);
    Step(x, y, false);
  }
  void ClickGround(VEC3F at) {
    editor->cursor = at;
    Step(800, 600, true);
    Step(800, 600, false);
  }
  std::vector<std::pair<VEC3F, float>> Points(int enemy) {
    std::vector<std::pair<VEC3F, float>> out;
    for (const EditRoutePoint &p : editor->routes[size_t(enemy)].points) out.push_back({p.position, p.waitSeconds});
    return out;
  }

  std::unique_ptr<RouteEditor> editor;
};

TEST_F(RouteEditorTest, RoutesStartAsTheEnemiesHaveThem) {
  ASSERT_EQ(editor->routes.size(), 2u);
  EXPECT_TRUE(editor->routes[0].loop);
  ASSERT_EQ(Points(0).size(), 2u);
  EXPECT_EQ(Points(0)[0].second, 1.5f);
  EXPECT_EQ(Points(0)[1].first.x, 300.0f);
  EXPECT_FALSE(editor->routes[1].loop);
  ASSERT_EQ(Points(1).size(), 1u) << "no points: one at the spawn position";
  EXPECT_EQ(Points(1)[0].first.x, -300.0f);
  EXPECT_FALSE(editor->active);
}

// The whole session: create two points, move one, time one, delete one, toggle the loop, save; the
// table then gives the enemy the edited route.
TEST_F(RouteEditorTest, CreateMoveTimeDeleteLoopAndSave) {
  EnemyBase *guard = enemies->enemies[0];
  editor->Open(guard);
  ASSERT_TRUE(editor->active);

  ClickButton(ROUTE_BUTTON_CREATE);
  EXPECT_EQ(editor->tool, ROUTE_TOOL_CREATE);
  ClickGround({500, 0, -200});
  ClickGround({500, 0, 100});
  ASSERT_EQ(Points(0).size(), 4u);
  EXPECT_EQ(Points(0)[3].first.z, 100.0f);

  // Move: press on the point (within 32 units), drag, release.
  ClickButton(ROUTE_BUTTON_MOVE);
  EXPECT_EQ(editor->tool, ROUTE_TOOL_MOVE);
  editor->cursor = {520, 0, 110};  // 22 units off
  Step(800, 600, true);
  editor->cursor = {600, 0, 150};
  Step(800, 600, true);
  editor->cursor = {650, 0, 180};
  Step(800, 600, true);
  Step(800, 600, false);
  EXPECT_EQ(Points(0)[3].first.x, 650.0f);
  EXPECT_EQ(Points(0)[3].first.z, 180.0f);
  EXPECT_EQ(editor->picked, nullptr) << "released";
  // The first point never moves.
  editor->cursor = {100, 0, -200};
  Step(800, 600, true);
  editor->cursor = {0, 0, 0};
  Step(800, 600, true);
  Step(800, 600, false);
  EXPECT_EQ(Points(0)[0].first.x, 100.0f);

  // Wait time: pick the second point, turn the wheel; one notch is 0.1 s, limited to 0 .. 99.9.
  ClickButton(ROUTE_BUTTON_WAIT);
  ClickGround({300, 0, -200});
  ASSERT_NE(editor->picked, nullptr);
  Step(800, 600, false, 25);
  EXPECT_NEAR(Points(0)[1].second, 2.5f, 1e-5f);
  Step(800, 600, false, -40);
  EXPECT_EQ(Points(0)[1].second, 0.0f);
  Step(800, 600, false, 1200);
  EXPECT_NEAR(Points(0)[1].second, 99.9f, 1e-4f);
  Step(800, 600, false, -1000);
  EXPECT_EQ(Points(0)[1].second, 0.0f);
  Step(800, 600, false, 11);
  EXPECT_EQ(Points(0)[1].second, 1.1f);
  EXPECT_FALSE(camera()->updateEnabled) << "the wheel times the point, not the camera";

  // Delete the third point; the first cannot be deleted.
  ClickButton(ROUTE_BUTTON_DELETE);
  EXPECT_TRUE(camera()->updateEnabled);
  ClickGround({500, 0, -200});
  ClickGround({100, 0, -200});
  ASSERT_EQ(Points(0).size(), 3u);
  EXPECT_EQ(Points(0)[0].first.x, 100.0f);
  EXPECT_EQ(Points(0)[2].first.x, 650.0f);

  // A button press never acts on the ground: the create tool adds nothing when "周回" is pressed.
  ClickButton(ROUTE_BUTTON_CREATE);
  ClickButton(ROUTE_BUTTON_LOOP);
  EXPECT_FALSE(editor->routes[0].loop);
  EXPECT_EQ(Points(0).size(), 3u);
  // Pressing a tool twice leaves none.
  ClickButton(ROUTE_BUTTON_MOVE);
  ClickButton(ROUTE_BUTTON_MOVE);
  EXPECT_EQ(editor->tool, ROUTE_TOOL_NONE);

  ClickButton(ROUTE_BUTTON_SAVE);
  ASSERT_EQ(g_routeMessages.size(), 1u);
  EXPECT_EQ(g_routeMessages[0], ROUTE_SAVED_TEXT + ENEMY_ROUTE_TABLE_PATH);
  // The table written out by hand from the format: every cell followed by ",", "%f" numbers.
  EXPECT_EQ(ReadText(ENEMY_ROUTE_TABLE_PATH),
            "guardA,0,100.000000_0.000000_-200.000000_1.500000_,300.000000_0.000000_-200.000000_1.100000_,"
            "650.000000_0.000000_180.000000_0.000000_,\r\n"
            "guardB,0,-300.000000_0.000000_50.000000_0.000000_,\r\n");
  // The enemy runs the new route from its first point.
  EXPECT_EQ(guard->aiContext->route.size(), 3u);
  EXPECT_EQ(guard->aiContext->routeIndex, 0);
  // The game reads the same route back.
  EnemyManager reread;
  reread.LoadRoute(guard);
  ASSERT_EQ(guard->aiContext->route.size(), 3u);
  EXPECT_FALSE(guard->aiContext->routeLoop);
  EXPECT_EQ(guard->aiContext->route[2].position.x, 650.0f);
  EXPECT_NEAR(guard->aiContext->route[1].waitSeconds, 1.1f, 1e-6f);

  // After a save, "戻る" closes the editor without restoring anything.
  ClickButton(ROUTE_BUTTON_BACK);
  EXPECT_FALSE(editor->active);
  EXPECT_EQ(Points(0).size(), 3u);
}

// An enemy caught mid-chase when the route is saved: its run state goes back to the values of a
// new context (no node, unaware, first point, step +1, no wait, no path, goal at the origin, the
// navigation flags as constructed), so it starts the new route; what it has noticed stays.
TEST_F(RouteEditorTest, ASaveStartsAChasingEnemyOnItsNewRoute) {
  EnemyBase *guard = enemies->enemies[0];
  EnemyAIContext &context = *guard->aiContext;
  NavPolygon ahead;
  BehaviorNode chase("Chase", nullptr, 0, NON, 1);
  context.currentNode = &chase;
  context.foundState = FOUND_CHASING;
  context.detectionLevel = 0.75f;
  context.routeIndex = 1;
  context.routeStep = -1;
  context.waitTimer = 2.0f;
  context.path.push_back(&ahead);
  context.navTarget = {40.0f, 0.0f, -60.0f};
  context.repathRequested = true;
  context.navActive = true;
  context.navArrived = false;
  editor->Open(guard);
  ClickButton(ROUTE_BUTTON_CREATE);
  ClickGround({500, 0, -200});
  ClickButton(ROUTE_BUTTON_SAVE);
  ASSERT_EQ(context.route.size(), 3u);
  EXPECT_EQ(context.route[2].position.x, 500.0f);
  EXPECT_EQ(context.currentNode, nullptr);
  EXPECT_EQ(context.foundState, FOUND_NONE);
  EXPECT_EQ(context.routeIndex, 0);
  EXPECT_EQ(context.routeStep, 1);
  EXPECT_EQ(context.waitTimer, 0.0f);
  EXPECT_TRUE(context.path.empty());
  EXPECT_EQ(context.navTarget.x, 0.0f);
  EXPECT_EQ(context.navTarget.y, 0.0f);
  EXPECT_EQ(context.navTarget.z, 0.0f);
  EXPECT_FALSE(context.repathRequested);
  EXPECT_FALSE(context.navActive);
  EXPECT_TRUE(context.navArrived);
  EXPECT_EQ(context.detectionLevel, 0.75f);
}

TEST_F(RouteEditorTest, BackRestoresTheRouteAsItWasOpened) {
  editor->Open(enemies->enemies[1]);
  ClickButton(ROUTE_BUTTON_CREATE);
  ClickGround({0, 0, 0});
  ClickButton(ROUTE_BUTTON_LOOP);
  ASSERT_EQ(Points(1).size(), 2u);
  ClickButton(ROUTE_BUTTON_BACK);
  EXPECT_FALSE(editor->active);
  EXPECT_EQ(Points(1).size(), 1u);
  EXPECT_FALSE(editor->routes[1].loop);
  EXPECT_TRUE(g_routeMessages.empty());
}

// A read-only table: the save fails, the old file stays as it was, and the message says so.
TEST_F(RouteEditorTest, ASaveOntoAReadOnlyTableKeepsTheOldFile) {
  const std::string before = ReadText(ENEMY_ROUTE_TABLE_PATH);
  std::filesystem::permissions(ENEMY_ROUTE_TABLE_PATH, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                           std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  editor->Open(enemies->enemies[0]);
  ClickButton(ROUTE_BUTTON_CREATE);
  ClickGround({0, 0, 0});
  ClickButton(ROUTE_BUTTON_SAVE);
  ASSERT_EQ(g_routeMessages.size(), 1u);
  EXPECT_EQ(g_routeMessages[0], ROUTE_FAILED_TEXT + ENEMY_ROUTE_TABLE_PATH);
  EXPECT_EQ(ReadText(ENEMY_ROUTE_TABLE_PATH), before);
  std::filesystem::permissions(ENEMY_ROUTE_TABLE_PATH, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
}

// Drawing: the first point yellow, hovered red, others white, each a sphere of radius 16 and 4
// divisions (filled on the edited route, wire frames on the others); a looping route of two points
// links both ways with capsules of radius 4, each with an arrow of two strokes of length 30 and radius
// 8/3 from the link's middle, turned 45 degrees either way from the direction back to the link's
// start; a route of one point has no link, looping or not.
TEST_F(RouteEditorTest, PointsAndLinksAreDrawnByTheirRules) {
  editor->Open(enemies->enemies[0]);
  editor->cursor = {300, 0, -200};
  Step(800, 600, false);
  const size_t capsules = W().capsuleShapes.size();
  const size_t spheres = W().spheres.size();
  editor->DrawRoute(editor->routes[0], true);
  ASSERT_EQ(W().spheres.size() - spheres, 2u);
  const fakeplay::Shape3D &first = W().spheres[spheres], &second = W().spheres[spheres + 1];
  EXPECT_EQ(first.a.x, 100.0f);
  EXPECT_EQ(first.a.z, -200.0f);
  EXPECT_EQ(second.a.x, 300.0f);
  for (const fakeplay::Shape3D *s : {&first, &second}) {
    EXPECT_EQ(s->radius, 16.0f);
    EXPECT_EQ(s->divisions, 4);
    EXPECT_EQ(s->fill, 1);
    EXPECT_EQ(s->diffuse, s->specular);
  }
  EXPECT_EQ(first.diffuse, 0xFFFF00u);
  EXPECT_EQ(second.diffuse, 0xFF0000u);
  auto it = editor->routes[0].points.begin();
  EXPECT_EQ(it->colour, 0xFFFF00u);
  EXPECT_EQ(std::next(it)->colour, 0xFF0000u);

  // Per link: the link, then its two strokes. The points lie on the x axis at z = -200, so the
  // middle is (200, 0, -200) and each stroke ends 30 cos 45 = 30 sin 45 = 21.2132 away on x and z.
  ASSERT_EQ(W().capsuleShapes.size() - capsules, 6u);
  const float side = 21.2132034f;
  const struct {
    VEC3F from, to;
    float backX;  // x of the direction back to the link's start
  } links[] = {{{100, 0, -200}, {300, 0, -200}, -1.0f}, {{300, 0, -200}, {100, 0, -200}, 1.0f}};
  for (int l = 0; l < 2; ++l) {
    const fakeplay::Shape3D &link = W().capsuleShapes[capsules + size_t(3 * l)];
    EXPECT_EQ(link.a.x, links[l].from.x);
    EXPECT_EQ(link.b.x, links[l].to.x);
    EXPECT_EQ(link.a.z, -200.0f);
    EXPECT_EQ(link.b.z, -200.0f);
    EXPECT_EQ(link.radius, 4.0f);
    std::vector<float> strokeZ;
    for (int k = 1; k <= 2; ++k) {
      const fakeplay::Shape3D &stroke = W().capsuleShapes[capsules + size_t(3 * l + k)];
      EXPECT_EQ(stroke.a.x, 200.0f);
      EXPECT_EQ(stroke.a.z, -200.0f);
      EXPECT_NEAR(stroke.b.x, 200.0f + links[l].backX * side, 1e-3f) << l << " " << k;
      EXPECT_NEAR(stroke.b.y, 0.0f, 1e-3f);
      strokeZ.push_back(stroke.b.z);
      EXPECT_NEAR(stroke.radius, 8.0f / 3.0f, 1e-6f);
    }
    std::sort(strokeZ.begin(), strokeZ.end());
    EXPECT_NEAR(strokeZ[0], -200.0f - side, 1e-3f) << "one stroke to each side";
    EXPECT_NEAR(strokeZ[1], -200.0f + side, 1e-3f);
    for (int k = 0; k < 3; ++k) {
      const fakeplay::Shape3D &shape = W().capsuleShapes[capsules + size_t(3 * l + k)];
      EXPECT_EQ(shape.divisions, 4);
      EXPECT_EQ(shape.diffuse, 0xFFFFFFu);
      EXPECT_EQ(shape.specular, 0xFFFFFFu);
      EXPECT_EQ(shape.fill, 1);
    }
  }

  const size_t single = W().capsuleShapes.size();
  editor->DrawRoute(editor->routes[1], false);
  editor->routes[1].loop = true;
  editor->DrawRoute(editor->routes[1], false);
  EXPECT_EQ(W().capsuleShapes.size() - single, 0u);
  ASSERT_EQ(W().spheres.size() - spheres, 4u);
  EXPECT_EQ(W().spheres.back().fill, 0);
  EXPECT_EQ(W().spheres.back().diffuse, 0xFFFF00u);  // its only point is its first
}

}  // namespace
