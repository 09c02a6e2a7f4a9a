// The enemy AI context and the enemy base: patrol routes (visit orders, waits counted in frames,
// truncated arrival), turning, move targets, motion, animation events, the attack shape, the
// knock-down and the pin-down against a fake animator and player, ray picking against an independent
// slab test, the view cone and the enemy kinds.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "AITestSupport.h"
#include "BehaviorTree.h"
#include "DataError.h"
#include "DataReports.h"
#include "EnemyKinds.h"
#include "FrameLoop.h"

namespace {

using aitest::EnemyFixture;

using datareports::g_reports;

// One frame of patrol: the step, then the manager's move.
void PatrolFrame(EnemyBase &enemy, float speed) {
  enemy.aiContext->Patrol(speed, "WALK");
  // Patrol only leaves a velocity behind, so the helper moves the enemy by it on x and z. The
  // velocity is then cleared so that a frame in which Patrol sets none, such as a wait, does not
  // repeat the last step.
  enemy.transform.position.x += enemy.velocity.x;
  enemy.transform.position.z += enemy.velocity.z;
  enemy.velocity = {0, 0, 0};
}

// The route indices walked to, in order, over the frames.
std::vector<int> VisitOrder(std::vector<RoutePoint> route, bool loop, size_t count, float speed = 40.0f) {
  // The start index is recorded before the first step, and after that an index only when it
  // changes, so the list shows each target once however many frames the walk to it takes.
  EnemyFixture f;
  f.enemy.aiContext->route = route;
  f.enemy.aiContext->routeLoop = loop;
  // Standing on the first point counts as arrived there, so the walk begins by choosing the second
  // one.
  f.enemy.transform.position = route[0].position;
  std::vector<int> order = {f.enemy.aiContext->routeIndex};
  // The frame limit ends the loop on a route that gets stuck; the list is then too short and the
  // comparison in the test fails instead of hanging.
  for (int i = 0; i < 1000 && order.size() < count; ++i) {
    PatrolFrame(f.enemy, speed);
    if (f.enemy.aiContext->routeIndex != order.back()) order.push_back(f.enemy.aiContext->routeIndex);
  }
  return order;
}

std::vector<RoutePoint> Line(int points) {
  std::vector<RoutePoint> route;
  for (int i = 0; i < points; ++i) route.push_back({{100.0f * float(i), 0.0f, 0.0f}, 0.0f});
  return route;
}

// Without the loop flag the route is walked back and forth, and an end point is visited once per
// turn: 0 1 2 3 2 1 0. With it the last point leads to the first: 0 1 2 0. Two points give the
// same order either way.
TEST(Patrol, VisitOrders) {
  EXPECT_EQ(VisitOrder(Line(2), false, 9), (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(VisitOrder(Line(2), true, 9), (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(VisitOrder(Line(4), false, 12), (std::vector<int>{0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 1}));
  EXPECT_EQ(VisitOrder(Line(3), true, 7), (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
}

TEST(Patrol, EmptyRouteDoesNothingAndABadIndexStartsOver) {
  EnemyFixture f;
  f.enemy.aiContext->Patrol(5.0f, "WALK");
  EXPECT_TRUE(f.animator->plays.empty());
  EXPECT_EQ(f.enemy.velocity.x, 0.0f);
  f.enemy.aiContext->route = Line(3);
  // Index 9 lies past the three points, so Patrol falls back to index 0. From x 50 that point is
  // at x 0, behind the enemy, which is why the velocity is -5 and not 5.
  f.enemy.aiContext->routeIndex = 9;
  f.enemy.transform.position = {50, 0, 0};
  f.enemy.aiContext->Patrol(5.0f, "WALK");
  EXPECT_EQ(f.enemy.aiContext->routeIndex, 0);
  EXPECT_EQ(f.enemy.velocity.x, -5.0f);
}

TEST(Patrol, OnePointRearmsItsWaitEveryFrame) {
  EnemyFixture f;
  f.enemy.aiContext->route = {{{0, 0, 0}, 0.5f}};
  // The wait of 0.5 s lasts 30 frames, so after 100 frames it would be long over if it ran only
  // once. With a single point the next target is the same point, reached at once, and the wait
  // starts anew.
  for (int i = 0; i < 100; ++i) PatrolFrame(f.enemy, 5.0f);
  EXPECT_EQ(f.animator->current, "SEEK");
  EXPECT_EQ(f.enemy.aiContext->routeIndex, 0);
  // With no wait to re-arm, the enemy plays the walk animation on the spot.
  f.enemy.aiContext->route[0].waitSeconds = 0.0f;
  f.enemy.aiContext->Patrol(5.0f, "WALK");
  EXPECT_EQ(f.animator->current, "WALK");
}

// Frames spent playing "SEEK" at a point, from the arrival frame on.
TEST(Patrol, WaitsCountFixedFrames) {
  // The counts are exact, not rounded: 0.5 s gives 30 frames, but 1 s gives 61 and 2 s gives 121,
  // one more than seconds times 60. Any change to how the wait is counted down shows up here. A
  // wait shorter than a frame still costs one frame, and a wait of zero costs none.
  const std::pair<float, int> waits[] = {{0.5f, 30}, {1.0f, 61}, {2.0f, 121}, {0.0f, 0}, {0.01f, 1}};
  for (const auto &[seconds, frames] : waits) {
    EnemyFixture f;
    f.enemy.aiContext->route = {{{0, 0, 0}, 0.0f}, {{300, 0, 0}, seconds}, {{600, 0, 0}, 0.0f}};
    f.enemy.aiContext->routeLoop = true;
    // The enemy starts 4.5 units short of the point at one unit per frame, so it walks first and
    // the arrival frame itself falls inside the counted loop.
    f.enemy.transform.position = {295.5f, 0, 0};
    f.enemy.aiContext->routeIndex = 1;
    int waiting = 0;
    for (int i = 0; i < 200; ++i) {
      // The name is cleared before each step, so a frame counts as waiting only if Patrol plays
      // "SEEK" in that very frame, not because the name was left from an earlier one.
      f.animator->current.clear();
      PatrolFrame(f.enemy, 1.0f);
      if (f.animator->current == "SEEK") ++waiting;
      // Beyond x 301 the enemy is on its way to the third point and the wait is over. The 200
      // frames leave room for the longest wait, 121, plus the approach.
      if (f.enemy.transform.position.x > 301.0f) break;
    }
    EXPECT_EQ(waiting, frames) << seconds;
  }
}

TEST(Patrol, ArrivalTruncatesAndIgnoresHeight) {
  struct Case {
    float enemyX, pointX;
    bool arrived;
  };
  // Arrival compares x and z cut to whole numbers towards zero, not a distance. So -0.7 and 0.6
  // both become 0 and match though 1.3 apart, while 9.99 and 10.0 become 9 and 10 and do not. The
  // z values 5.5 and 5.1 both become 5, and the height difference of 900 plays no part.
  const Case cases[] = {{-0.7f, 0.6f, true}, {9.99f, 10.0f, false}, {10.0f, 10.99f, true}, {-1.0f, -0.5f, false}};
  for (const Case &c : cases) {
    EXPECT_EQ(HasArrived(VEC3F{c.enemyX, 0, 5.5f}, VEC3F{c.pointX, 900, 5.1f}), c.arrived) << c.enemyX;
  }
  // 1e30 does not fit an int, and a plain cast of it is undefined in C++. Such values must still
  // compare sensibly: equal ones arrive, different ones do not.
  EXPECT_FALSE(HasArrived(VEC3F{1e30f, 0, 0}, VEC3F{0, 0, 0}));
  EXPECT_TRUE(HasArrived(VEC3F{1e30f, 0, 0}, VEC3F{1e30f, 0, 0}));
}

TEST(Patrol, RestartValues) {
  EnemyFixture f;
  EnemyAIContext &c = *f.enemy.aiContext;
  // These fields are set away from their restart values first, so that one the reset leaves out
  // would be noticed. Note that navArrived restarts as true and routeStep as 1, not as zero.
  c.foundState = 2;
  c.detectionLevel = 0.7f;
  c.routeIndex = 3;
  c.routeStep = -1;
  c.navTarget = {1, 2, 3};
  c.navArrived = false;
  c.repathRequested = c.navActive = true;
  c.ResetForRestart();
  EXPECT_EQ(c.currentNode, nullptr);
  EXPECT_EQ(c.foundState, 0);
  EXPECT_EQ(c.detectionLevel, 0.0f);
  EXPECT_EQ(c.routeIndex, 0);
  EXPECT_EQ(c.routeStep, 1);
  EXPECT_TRUE(c.path.empty());
  EXPECT_TRUE(c.navArrived);
  EXPECT_FALSE(c.repathRequested || c.navActive);
  EXPECT_EQ(c.navTarget.z, 0.0f);
}

// Yaw after each update, in degrees.
std::vector<float> TurnFrames(float yawDegrees, VEC3F look, int frames) {
  EnemyFixture f;
  f.enemy.transform.rotation.y = yawDegrees * float(aitest::kPi / 180.0);
  std::vector<float> out;
  for (int i = 0; i < frames; ++i) {
    // Look direction and velocity are set anew before each update. A zero velocity keeps it from
    // standing in for the look direction, so the turn depends on the given direction alone.
    f.enemy.lookDirection = look;
    f.enemy.velocity = {0, 0, 0};
    f.enemy.Update();
    out.push_back(float(f.enemy.transform.rotation.y * 180.0 / aitest::kPi));
  }
  return out;
}

void ExpectAngles(const std::vector<float> &got, const std::vector<float> &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // Angles are compared around the circle: 180 and -180 are the same heading, and a difference
    // of 359.9995 folds to 0.0005 instead of failing.
    float d = std::fmod(std::fabs(got[i] - want[i]), 360.0f);
    if (d > 180.0f) d = 360.0f - d;
    EXPECT_LT(d, 1e-3f) << "frame " << i << ": " << got[i] << " for " << want[i];
  }
}

VEC3F Heading(float degrees) {
  const double a = degrees * aitest::kPi / 180.0;
  // Yaw 0 looks along +Z and grows towards +X, hence sine for x and cosine for z.
  return VEC3F{float(std::sin(a)), 0.0f, float(std::cos(a))};
}

TEST(EnemyTurning, FiveDegreesPerFrameTheShortWay) {
  // With neither a look direction nor a velocity the target yaw is 0, so the enemy turns back to
  // it and stays there.
  ExpectAngles(TurnFrames(20, VEC3F{0, 0, 0}, 5), {15, 10, 5, 0, 0});
  ExpectAngles(TurnFrames(0, VEC3F{float(std::sin(0.08726646)), 0, float(std::cos(0.08726646))}, 1), {5});
  // The last step is cut to what remains: 5 degrees first, then 0.1, with no overshoot.
  ExpectAngles(TurnFrames(0, Heading(5.1f), 2), {5, 5.1f});
  // From 170 to -170 the short way is 20 degrees through the half turn, not 340 back through 0, so
  // the yaw has to be compared across the jump from 180 to -180.
  ExpectAngles(TurnFrames(170, Heading(-170), 4), {175, 180, -175, -170});
  ExpectAngles(TurnFrames(-170, Heading(170), 4), {-175, 180, 175, 170});
  ExpectAngles(TurnFrames(0, Heading(-90), 3), {-5, -10, -15});
}

TEST(EnemyTurning, VelocityStandsInForAZeroLookDirection) {
  EnemyFixture f;
  f.enemy.velocity = {-3, 0, 0};
  // Components this small count as no look direction. The velocity along -X then gives a target of
  // -90 degrees, and one frame turns 5 degrees of that, 0.08726646 radians.
  f.enemy.lookDirection = {1e-7f, 0, -1e-7f};
  f.enemy.Update();
  EXPECT_NEAR(f.enemy.transform.rotation.y, -0.08726646f, 1e-6);
}

TEST(EnemyMove, SetMoveTarget) {
  EnemyFixture f;
  f.enemy.transform.position = {10, 5, 10};
  f.enemy.moveSpeed = 4.0f;
  // The flat offset is (3, 2), about 3.6 long and so within the step of 4: the velocity is the
  // offset itself and the enemy cannot overshoot. The target's height of 99 is ignored.
  f.enemy.SetMoveTarget({13, 99, 12});
  EXPECT_EQ(f.enemy.velocity.x, 3.0f) << "within one step: reached exactly";
  EXPECT_EQ(f.enemy.velocity.y, 0.0f);
  EXPECT_EQ(f.enemy.velocity.z, 2.0f);
  // Offset (30, 40) is 50 long, so a step of 4 is (2.4, 3.2). The look direction keeps the full
  // offset, not a unit vector.
  f.enemy.SetMoveTarget({40, 0, 50});
  EXPECT_NEAR(f.enemy.velocity.x, 2.4f, 1e-5);
  EXPECT_NEAR(f.enemy.velocity.z, 3.2f, 1e-5);
  EXPECT_EQ(f.enemy.lookDirection.x, 30.0f);
  f.enemy.SetMoveTarget({10, 500, 10});
  EXPECT_EQ(f.enemy.velocity.x, 0.0f);
  EXPECT_EQ(f.enemy.lookDirection.z, 0.0f) << "straight above: zero";
  // Zero speed at zero distance is the case where scaling by speed over distance would be 0 / 0;
  // the velocity must come out as 0, not NaN.
  f.enemy.moveSpeed = 0.0f;
  f.enemy.SetMoveTarget({10, 0, 10});
  EXPECT_EQ(f.enemy.velocity.x, 0.0f);
}

TEST(EnemyMove, MotionFadesBeforeItIsAdded) {
  // Each update first takes an equal share off the motion and then adds what is left: 4 over four
  // frames adds 3, 2, 1, 0. One frame therefore adds nothing, and with no frames the motion is not
  // applied even though it is set. The extra updates check that the frame count stops at 0.
  for (const auto &[frames, contributions] :
       std::vector<std::pair<int, std::vector<float>>>{{4, {3, 2, 1, 0, 0}}, {1, {0, 0}}, {0, {0}}}) {
    EnemyFixture f;
    f.enemy.motion = {4, 0, -8};
    f.enemy.motionFrames = frames;
    for (size_t i = 0; i < contributions.size(); ++i) {
      f.enemy.velocity = {0, 0, 0};
      f.enemy.Update();
      EXPECT_NEAR(f.enemy.velocity.x, contributions[i], 1e-5) << frames << " frames, update " << i;
      EXPECT_NEAR(f.enemy.velocity.z, -2 * contributions[i], 1e-5);
    }
    EXPECT_EQ(f.enemy.motionFrames, 0);
  }
}

TEST(EnemyUpdate, RunsTheTreeAnimatorCooldownAndAttackShape) {
  EnemyFixture f;
  class Count : public TaskBase {
   public:
    explicit Count(int *runs) : runs_(runs) {}
    // Returning TaskRunning leaves the node current after the update, which the test checks below.
    int Run(EnemyBase *) override { return ++*runs_, TaskRunning; }
    const char *GetName() const override { return "count"; }
    int GetType() const override { return 0; }
    int *runs_;
  };
  int runs = 0;
  f.enemy.aiContext->tree = std::make_unique<BehaviorTree>(&f.enemy, "t");
  BehaviorTree &tree = *f.enemy.aiContext->tree;
  tree.root = new BehaviorNode("R", nullptr, 0, PRIORITY, 1);
  BehaviorNode *a = new BehaviorNode("A", tree.root, 0, NON, 2);
  tree.root->AddChild(a);
  a->AddTask(new Count(&runs));
  // Both values are set to see what Update does with them: the found state is copied into
  // prevFoundState, and navActive is cleared because no task of this tree sets it again.
  f.enemy.aiContext->foundState = 2;
  f.enemy.aiContext->navActive = true;
  deltaTime = 0.25f;
  // One update takes off the whole frame time, 0.1 - 0.25 = -0.15, without stopping at 0. The
  // second update leaves it there because the countdown runs only above 0.
  f.enemy.attackCooldown = 0.1f;
  f.enemy.Update();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(f.enemy.aiContext->currentNode, a);
  EXPECT_EQ(f.enemy.aiContext->prevFoundState, 2);
  EXPECT_FALSE(f.enemy.aiContext->navActive);
  EXPECT_EQ(f.animator->updates, 1);
  EXPECT_FLOAT_EQ(f.enemy.attackCooldown, -0.15f);
  f.enemy.Update();
  EXPECT_FLOAT_EQ(f.enemy.attackCooldown, -0.15f) << "no further once at or below 0";

  // These are the two frames the event argument names. Update copies their world matrices into the
  // collider each time; the translation sits in row 3, so m[3][1] is the y of frame 12 and m[3][2]
  // the z of frame 15.
  aitest::Models().frames[{5, 12}] = aitest::Translation(1, 2, 3);
  aitest::Models().frames[{5, 15}] = aitest::Translation(4, 5, 6);
  f.enemy.OnAnimEvent("AttackCol", "CAPSULE_20_12_15");
  f.enemy.Update();
  EXPECT_EQ(f.enemy.attackCollider.frameAMatrix.m[3][1], 2.0f);
  EXPECT_EQ(f.enemy.attackCollider.frameBMatrix.m[3][2], 6.0f);
  // A dive that has hit is over at the next update, which also drops the attack shape so that it
  // is no longer tested.
  f.enemy.diving = true;
  f.enemy.attackHit = true;
  f.enemy.Update();
  EXPECT_FALSE(f.enemy.diving);
  EXPECT_EQ(f.enemy.attackCollider.kind, ATTACK_NONE);
  EXPECT_EQ(f.enemy.attackCollider.frameA, -1);
  // The frame time is a global shared with the other tests, so it is put back.
  deltaTime = 0.0f;
}

TEST(EnemyEvents, AttackCollider) {
  SetDataErrorObserver(datareports::Collect);
  g_reports.clear();
  struct Case {
    std::string argument;
    int kind, frameA, frameB;
    float radius;
    bool reported;
  };
  // The argument is the shape, the radius and then one frame for a sphere or two for a capsule,
  // joined by underscores; a trailing underscore does no harm. An unknown shape or an empty
  // argument is ignored silently, while a known shape with a missing or unreadable number is
  // reported. In both cases no shape is set.
  const Case cases[] = {
      {"SPHERE_30_25", ATTACK_SPHERE, 25, 0, 30, false},
      {"CAPSULE_20_12_15", ATTACK_CAPSULE, 12, 15, 20, false},
      {"CAPSULE_20.5_12_15_", ATTACK_CAPSULE, 12, 15, 20.5f, false},
      {"BOX_10_1", ATTACK_NONE, -1, -1, 0, false},
      {"SPHERE_x_25", ATTACK_NONE, -1, -1, 0, true},
      {"CAPSULE_20_12", ATTACK_NONE, -1, -1, 0, true},
      {"SPHERE", ATTACK_NONE, -1, -1, 0, true},
      {"", ATTACK_NONE, -1, -1, 0, false},
  };
  for (const Case &c : cases) {
    // A new enemy per case means that a rejected argument shows the starting values, not the shape
    // of the case before.
    EnemyFixture f;
    g_reports.clear();
    f.enemy.OnAnimEvent("AttackCol", c.argument);
    EXPECT_EQ(f.enemy.attackCollider.kind, c.kind) << c.argument;
    EXPECT_EQ(f.enemy.attackCollider.frameA, c.frameA) << c.argument;
    EXPECT_EQ(f.enemy.attackCollider.frameB, c.frameB) << c.argument;
    EXPECT_EQ(f.enemy.attackCollider.radius, c.radius) << c.argument;
    EXPECT_EQ(!g_reports.empty(), c.reported) << c.argument;
  }
  SetDataErrorObserver(nullptr);
}

TEST(EnemyEvents, DiveAndBlowLaunchFadingMotion) {
  EnemyFixture f;
  f.animator->anims["DIVE"] = {10.0f, 40.0f, 1.0f, 2.0f, false};
  f.enemy.transform.position = {0, 0, 0};
  f.player.position = {0, 30, 40};
  // The dive aims at the player in all three axes: (0, 30, 40) is 50 long, so speed 12.5 gives (0,
  // 7.5, 10).
  f.enemy.OnAnimEvent("Dive", "12.5");
  EXPECT_EQ(f.enemy.diveSpeed, 12.5f);
  EXPECT_NEAR(f.enemy.motion.y, 7.5f, 1e-5);
  EXPECT_NEAR(f.enemy.motion.z, 10.0f, 1e-5);
  EXPECT_EQ(f.enemy.lookDirection.z, f.enemy.motion.z);
  EXPECT_EQ(f.enemy.motionFrames, 15) << "(40 - 10) / 2";

  f.player.position = f.enemy.transform.position;
  f.enemy.OnAnimEvent("Dive", "2");
  EXPECT_EQ(f.enemy.motion.x, -2.0f) << "a zero direction normalises to (-1, -1, -1)";
  EXPECT_EQ(f.enemy.motion.y, -2.0f);

  // The motion lasts for the animation's length over its base speed, cut to whole frames: 9 / 4 =
  // 2.25 gives 2.
  f.animator->anims["BLOW"] = {0.0f, 9.0f, 1.0f, 4.0f, false};
  f.enemy.transform.rotation.y = float(aitest::kPi / 2);
  f.enemy.OnAnimEvent("BlowToRot", "3");
  EXPECT_NEAR(f.enemy.motion.x, -3.0f, 1e-5) << "behind the enemy";
  EXPECT_NEAR(f.enemy.motion.z, 0.0f, 1e-5);
  EXPECT_NEAR(f.enemy.lookDirection.x, 1.0f, 1e-6) << "still facing forward";
  EXPECT_EQ(f.enemy.motionFrames, 2);

  f.animator->anims["BLOW"].baseSpeed = 0.0f;
  f.enemy.OnAnimEvent("BlowToRot", "3");
  EXPECT_EQ(f.enemy.motionFrames, 0) << "no base speed: no frames, no division by zero";

  SetDataErrorObserver(datareports::Collect);
  g_reports.clear();
  // Neither "fast" nor 1e40, which is too large for a float, may change the running motion; each
  // is reported once. An event name that is not known is passed over without a report.
  const VEC3F before = f.enemy.motion;
  f.enemy.OnAnimEvent("Dive", "fast");
  f.enemy.OnAnimEvent("BlowToRot", "1e40");
  EXPECT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(f.enemy.motion.x, before.x);
  f.enemy.OnAnimEvent("Unknown", "1");
  EXPECT_EQ(g_reports.size(), 2u);
  SetDataErrorObserver(nullptr);
}

TEST(EnemyKnockdown, BlowThenCrouchStandThenResetAndCooldown) {
  EnemyFixture f;
  f.enemy.aiContext->tree = std::make_unique<BehaviorTree>(&f.enemy, "t");
  f.enemy.aiContext->tree->root = new BehaviorNode("R", nullptr, 0, PRIORITY, 1);
  // This node only serves as a non-null current node, to show when the reset clears it.
  BehaviorNode marker("M", nullptr, 0, NON, 1);
  f.enemy.aiContext->currentNode = &marker;
  EXPECT_FALSE(f.enemy.UpdateKnockdown());
  f.animator->Play("BLOW");
  f.enemy.diving = f.enemy.pinDownActive = true;
  f.enemy.diveSpeed = 9.0f;
  // A normal update clears this flag, so finding it still set proves that the knock-down returned
  // before the tree ran.
  f.enemy.aiContext->navActive = true;
  f.enemy.Update();
  EXPECT_TRUE(f.enemy.aiContext->navActive) << "the tree does not run while knocked down";
  EXPECT_EQ(f.enemy.aiContext->currentNode, &marker);
  f.animator->FinishCurrent();
  // UpdateKnockdown returns true while it has control, including the frame in which "CROUCHSTAND"
  // ends and the reset is done. The tree gets its turn only in the next frame, when the call
  // returns false.
  EXPECT_TRUE(f.enemy.UpdateKnockdown());
  EXPECT_EQ(f.animator->current, "CROUCHSTAND");
  EXPECT_TRUE(f.enemy.UpdateKnockdown());
  f.animator->FinishCurrent();
  EXPECT_TRUE(f.enemy.UpdateKnockdown());
  EXPECT_EQ(f.animator->current, "IDLE");
  EXPECT_EQ(f.enemy.aiContext->currentNode, nullptr);
  EXPECT_FALSE(f.enemy.diving || f.enemy.pinDownActive);
  EXPECT_EQ(f.enemy.attackCooldown, 5.0f);
  EXPECT_EQ(f.enemy.diveSpeed, 9.0f) << "kept by the reset";
  EXPECT_FALSE(f.enemy.UpdateKnockdown());
}

TEST(EnemyPinDown, CaptureValues) {
  EnemyFixture f;
  // The motion (3, 0, 4) is 5 long against a dive speed of 10, so half of the leap is left, and
  // the rise and throw speeds scale with that share.
  f.enemy.diveSpeed = 10.0f;
  f.enemy.motion = {3, 0, 4};
  f.player.rotation = {0.25f, 1.0f, -0.5f};
  f.enemy.UpdatePinDown();
  EXPECT_TRUE(f.enemy.pinDownActive);
  EXPECT_TRUE(f.enemy.pinDownOwner);
  ASSERT_EQ(f.player.captures, 1);
  const PlayerCapture &c = f.player.last;
  // The player is turned to face the diving enemy: the motion's heading plus half a turn, 0.644 +
  // 3.142 = 3.785, brought back into the range of -pi to pi as -2.498.
  const double yaw = std::atan2(3.0, 4.0) + aitest::kPi - 2 * aitest::kPi;
  EXPECT_NEAR(c.yaw, yaw, 1e-6);
  EXPECT_NEAR(c.riseSpeed, 4.0f, 1e-6) << "F = 5 / 10";
  EXPECT_NEAR(c.throwSpeed, 17.5f, 1e-5);
  EXPECT_EQ(c.strugglePoints, 60000);
  EXPECT_EQ(c.cameraDistance, 170.0f);
  EXPECT_EQ(c.cameraOffset.x, -60.0f);
  EXPECT_EQ(c.cameraOffset.y, 95.0f);
  EXPECT_EQ(c.cameraTargetOffset.z, 10.0f);
  // Pitch and roll of the camera come from the player's own rotation; its yaw is the new capture
  // yaw plus a quarter turn, not the player's old yaw of 1.0.
  EXPECT_NEAR(c.cameraAngles.x, 0.25f, 1e-6);
  EXPECT_NEAR(c.cameraAngles.y, yaw + aitest::kPi / 2, 1e-6);
  EXPECT_NEAR(c.cameraAngles.z, -0.5f, 1e-6);

  EnemyFixture g;
  g.enemy.motion = {0, 0, 0};
  g.enemy.UpdatePinDown();
  EXPECT_EQ(g.player.last.riseSpeed, 0.0f) << "no dive yet: finite, nothing left of a leap";
  EXPECT_EQ(g.player.last.throwSpeed, 0.0f);
}

TEST(EnemyPinDown, CapturedOrLockedPlayerMakesOwnersWithoutCapture) {
  EnemyFixture f;
  // Already being captured or being locked keeps the player from a new capture, yet the enemy
  // still becomes an owner. Ownership does not block it later: once both conditions are gone, the
  // next call captures.
  f.player.moveState = PLAYER_MOVE_STATE_CAPTURED;
  f.enemy.UpdatePinDown();
  EXPECT_TRUE(f.enemy.pinDownOwner);
  EXPECT_EQ(f.player.captures, 0);
  f.player.moveState = 0;
  f.player.wearLocked = true;
  f.enemy.UpdatePinDown();
  EXPECT_EQ(f.player.captures, 0);
  f.player.wearLocked = false;
  f.enemy.UpdatePinDown();
  EXPECT_EQ(f.player.captures, 1);
}

TEST(EnemyPinDown, OwnerStranglesOthersFreezeAndAllBlowOnEscape) {
  EnemyFixture f;
  f.enemy.UpdatePinDown();  // capture: owner
  f.player.captureStage = CAPTURE_LYING;
  // The neck is looked up by name on the player's model, so the fake needs both the name and a
  // matrix for the frame.
  aitest::Models().frameNames[{77, "neck_01"}] = 4;
  aitest::Models().frames[{77, 4}] = aitest::Translation(100, 20, 0);
  f.player.position = {100, 0, 30};
  f.animator->Play("DIVE");
  f.enemy.UpdatePinDown();
  EXPECT_EQ(f.animator->current, "DIVE") << "DIVE not ended: wait";
  f.animator->FinishCurrent();
  f.enemy.UpdatePinDown();
  EXPECT_EQ(f.animator->current, "BENDKNEES");
  // Neck N = (100, 20, 0); U = unit (0, -20, 30); the enemy 90 beyond N along U.
  const double len = std::sqrt(20.0 * 20 + 30.0 * 30);
  // U points from the neck to the player's position. It is 36.06 long, so 90 units along it put
  // the enemy at y -29.92 and z 74.88.
  EXPECT_NEAR(f.enemy.transform.position.y, 20 - 90 * 20 / len, 1e-4);
  EXPECT_NEAR(f.enemy.transform.position.z, 90 * 30 / len, 1e-4);
  EXPECT_NEAR(f.enemy.transform.rotation.y, std::atan2(0.0, -1.0), 1e-6) << "facing back to the neck";
  // Each further step waits for the animation before it to end. Starting "STRANGLE" is what moves
  // the player on to the struggling stage.
  f.animator->FinishCurrent();
  f.enemy.UpdatePinDown();
  EXPECT_EQ(f.animator->current, "STRANGLESTART");
  f.animator->FinishCurrent();
  f.enemy.UpdatePinDown();
  EXPECT_EQ(f.animator->current, "STRANGLE");
  EXPECT_EQ(f.player.captureStage, CAPTURE_STRUGGLING);

  // This enemy meets a player who is already lying, so it never becomes an owner. It is held
  // still: its motion is dropped and its animator is told to skip, which the following Update
  // carries out.
  EnemyFixture other;
  other.player.captureStage = CAPTURE_LYING;
  other.enemy.motion = {1, 1, 1};
  other.enemy.motionFrames = 5;
  other.enemy.UpdatePinDown();
  EXPECT_FALSE(other.enemy.pinDownOwner);
  EXPECT_TRUE(other.animator->skip);
  EXPECT_EQ(other.enemy.motionFrames, 0);
  EXPECT_EQ(other.enemy.motion.x, 0.0f);
  other.enemy.Update();
  EXPECT_EQ(other.animator->skipped, 1);
  // The escape applies to an enemy that was only standing by as well, not just to the owner.
  other.player.captureStage = CAPTURE_ESCAPED;
  other.enemy.UpdatePinDown();
  EXPECT_EQ(other.animator->current, "BLOW");
}

// Independent oracle: the segment taken into the box's own space in double precision and clipped
// against the three slabs.
bool SegmentHitsBox(VEC3F a, VEC3F b, VEC3F lo, VEC3F hi, const MAT4F &world, double margin) {
  MAT4D w, inv;
  // The matrix is widened to double first and inverted from the copy in w, so the oracle does not
  // share the rounding of float code.
  Mat4D_SetFromMat4F(&inv, &world);
  w = inv;
  Mat4D_SetInverse(&inv, &w);
  VEC3D pa = {a.x, a.y, a.z}, pb = {b.x, b.y, b.z}, la, lb;
  const double one = 1.0;
  double wa = 0.0, wb = 0.0;
  Vec3D_SetTransformed4(&la, &wa, &pa, &one, &inv);
  Vec3D_SetTransformed4(&lb, &wb, &pb, &one, &inv);
  // The part of the segment from t0 to t1 is what lies inside all slabs seen so far; it starts as
  // the whole segment.
  double t0 = 0.0, t1 = 1.0;
  const double s[3] = {la.x, la.y, la.z}, e[3] = {lb.x, lb.y, lb.z};
  // The margin is in the box's own units, before scaling: a positive one grows the box on each
  // side, a negative one shrinks it.
  const double l[3] = {lo.x - margin, lo.y - margin, lo.z - margin}, h[3] = {hi.x + margin, hi.y + margin, hi.z + margin};
  for (int i = 0; i < 3; ++i) {
    const double d = e[i] - s[i];
    // A segment parallel to a slab would divide by zero. It misses if it starts outside the slab;
    // otherwise this axis sets no limit.
    if (std::fabs(d) < 1e-12) {
      if (s[i] < l[i] || s[i] > h[i]) return false;
      continue;
    }
    double u0 = (l[i] - s[i]) / d, u1 = (h[i] - s[i]) / d;
    // A segment running towards the lower side meets the upper plane first, so the two are swapped
    // into order.
    if (u0 > u1) std::swap(u0, u1);
    t0 = std::max(t0, u0);
    t1 = std::min(t1, u1);
    if (t0 > t1) return false;
  }
  return true;
}

TEST(EnemyHitRay, AgreesWithASlabTestOverRandomSegments) {
  EnemyFixture f;
  const VEC3F lo = {-30, 0, -20}, hi = {30, 180, 25};
  aitest::Models().bounds[5] = {lo, hi};
  f.enemy.transform.position = {200, -10, 50};
  f.enemy.transform.rotation = {0.1f, 0.8f, -0.05f};
  // Uneven scale together with rotation on three axes makes a mistake in the order of the
  // transforms visible.
  f.enemy.transform.scale = {1.5f, 1.0f, 0.75f};
  f.enemy.transform.UpdateMatrix();
  std::mt19937 random(1234);
  std::uniform_real_distribution<float> coordinate(-200.0f, 200.0f);
  int hits = 0, misses = 0;
  for (int i = 0; i < 3000; ++i) {
    const VEC3F a = {200 + coordinate(random), 80 + coordinate(random), 50 + coordinate(random)};
    const VEC3F b = {200 + coordinate(random), 80 + coordinate(random), 50 + coordinate(random)};
    // A segment that hits even the box shrunk by 0.5 is a sure hit, and one that misses even the
    // box grown by 0.5 is a sure miss. Past the next line exactly one of the two holds, so inside
    // alone is the expected answer.
    const bool inside = SegmentHitsBox(a, b, lo, hi, f.enemy.transform.matrix, -0.5);
    const bool outside = !SegmentHitsBox(a, b, lo, hi, f.enemy.transform.matrix, 0.5);
    if (!inside && !outside) continue;  // grazing the surface: either answer is fair
    // A segment from a point to itself has no length on any axis, so the slab test becomes a check
    // whether that point lies in the box.
    const bool ends = SegmentHitsBox(a, a, lo, hi, f.enemy.transform.matrix, 0.5) &&
                      SegmentHitsBox(b, b, lo, hi, f.enemy.transform.matrix, 0.5);
    if (ends) continue;  // wholly inside crosses no face
    EXPECT_EQ(f.enemy.HitRay(a, b), inside) << i;
    (inside ? hits : misses) += 1;
  }
  // Floors on both counts keep the test from passing because nearly all segments were skipped or
  // fell on one side.
  EXPECT_GT(hits, 300);
  EXPECT_GT(misses, 300);
}

TEST(EnemyViewCone, TwoRedLinesFromTheHead) {
  EnemyFixture f;
  f.enemy.headFrame = 2;
  aitest::Models().frames[{5, 2}] = aitest::Translation(10, 20, 30);
  f.enemy.viewAngle = 30.0f;
  f.enemy.viewRange = 100.0f;
  f.enemy.DrawViewCone();
  ASSERT_EQ(aitest::Models().lines.size(), 2u);
  // The view angle is measured from the middle to each side, so 30 opens a cone of 60 degrees.
  // Range 100 gives ends 50 to either side and 86.6 along -Z from the head, at the head's height.
  const double s = std::sin(aitest::kPi / 6), c = std::cos(aitest::kPi / 6);
  const double expectX[2] = {-100 * s, 100 * s};
  for (int i = 0; i < 2; ++i) {
    const auto &[from, to] = aitest::Models().lines[size_t(i)];
    EXPECT_EQ(from.x, 10.0f);
    EXPECT_EQ(from.z, 30.0f);
    EXPECT_NEAR(to.x, 10 + expectX[i], 1e-4);
    EXPECT_NEAR(to.y, 20, 1e-4);
    EXPECT_NEAR(to.z, 30 - 100 * c, 1e-4);
  }
}

TEST(EnemyLifetime, ModelDestroyedOnlyForAHandleAboveZero) {
  aitest::InstallFakeModels();
  {
    // The inner block destroys both enemies before the check. Handle 0 must not reach the destroy
    // call, so only 9 is listed.
    EnemyBase a;
    a.modelHandle = 9;
    EnemyBase b;
    b.modelHandle = 0;
  }
  EXPECT_EQ(aitest::Models().destroyed, std::vector<int>{9});
  aitest::RestoreModels();
}

TEST(EnemyKinds, ConstantsOfTheThreeKinds) {
  const EnemyKind *tim = FindEnemyKind("tim");
  const EnemyKind *fox = FindEnemyKind("fox");
  const EnemyKind *claire = FindEnemyKind("claire");
  ASSERT_TRUE(tim && fox && claire);
  // Kind names must match exactly, including case, and a marker name such as "tim_1" is not a kind
  // name.
  EXPECT_EQ(FindEnemyKind("Tim"), nullptr);
  EXPECT_EQ(FindEnemyKind("tim_1"), nullptr);
  EXPECT_EQ(tim->capsuleTop.y, 200.0f);
  EXPECT_EQ(fox->capsuleTop.y, 180.0f);
  EXPECT_EQ(claire->capsuleRadius, 50.0f);
  EXPECT_EQ(tim->capsuleBottom.y, -30.0f);
  EXPECT_STREQ(fox->headFrameName, "mixamorig:HeadTop_End");
  EXPECT_STREQ(claire->headFrameName, "mixamorig6:HeadTop_End");
  for (const EnemyKind *kind : {tim, fox, claire}) {
    // The caller owns what create returns, hence the delete below.
    EnemyBase *enemy = kind->create();
    EXPECT_NE(enemy, nullptr);
    EXPECT_EQ(enemy->attackCollider.kind, ATTACK_NONE);
    delete enemy;
  }
}

}  // namespace
