// Enemies on fixture stages with the game-play fakes: spawned by the stage object manager at their
// markers with their kind models, animations and body capsules; sight of the player inside the view
// cone and not past a wall (the manager's line test against the stage objects); hearing a running
// player within its noise radius and not a crouching one (the player driven through its key
// bindings, each frame against the radius rule worked out in the test); and a chasing enemy walking
// the navigation mesh around a wall that blocks the polygons under it. Every handle has one owner.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "BehaviorDecorators.h"
#include "BehaviorTasks.h"
#include "EnemyStage.h"
#include "GameVector.h"

namespace {

using namespace enemystage;

constexpr int PAD_RUN = 0x200;
constexpr int KEY_SPACE = 57;

// A node that sets the found state to mark that it was chosen this frame.
BehaviorNode *MarkNode(const std::string &name, BehaviorNode *parent, int priority, int found) {
  BehaviorNode *node = new BehaviorNode(name, parent, priority, NON, parent->depth + 1);
  parent->AddChild(node);
  Task7 *mark = new Task7();
  mark->state = found;
  node->tasks.emplace_back(mark);
  return node;
}

using EnemySceneTest = EnemyStageFixture;

// Every enemy marker spawns its kind at the marker with the kind's constants, in table order; the
// markers stay hidden; kind models and animations are loaded once per marker and kind.
TEST_F(EnemySceneTest, MarkersSpawnTheirKinds) {
  Build({Marker(KIND_TIM_1, {100, 0, 0}), Marker(KIND_FOX, {200, 0, 0}), Marker(KIND_CLAIRE, {300, 0, 0}),
         Marker(KIND_TIM_2, {400, 0, 0})});
  ASSERT_EQ(enemies->enemies.size(), 4u);
  const struct {
    float x;
    float top;
    float radius;
  } expected[] = {{100, 200, 60}, {200, 180, 60}, {300, 180, 50}, {400, 200, 60}};
  for (size_t i = 0; i < 4; ++i) {
    EnemyBase *enemy = enemies->enemies[i];
    EXPECT_EQ(enemy->enemyIndex, int(i));
    EXPECT_EQ(enemy->GetPosition().x, expected[i].x);
    EXPECT_EQ(enemy->spawnTransform.position.x, expected[i].x);
    EXPECT_EQ(enemy->capsuleTop.y, expected[i].top);
    ASSERT_NE(enemy->bodyCapsule, nullptr);
    EXPECT_EQ(enemy->bodyCapsule->radius, expected[i].radius);
    EXPECT_EQ(enemy->headFrame, 1) << "the head-top frame of the kind";
    EXPECT_EQ(enemy->player, player);
    // The model is turned half a turn on frame 0.
    const MAT4F user = W().Live(enemy->modelHandle)->user.at(0);
    EXPECT_NEAR(user.m[0][0], -1.0f, 1e-6f);
    EXPECT_NEAR(user.m[2][2], -1.0f, 1e-6f);
    // Both animations are registered, shared with the kind.
    Animator *animator = dynamic_cast<Animator *>(enemy->animator.get());
    ASSERT_NE(animator, nullptr);
    ASSERT_NE(animator->GetState("IDLE"), nullptr);
    ASSERT_NE(animator->GetState("RUN"), nullptr);
    EXPECT_TRUE(animator->GetState("RUN")->shared);
    // No table row: one route point at the spawn and the one-node tree.
    ASSERT_EQ(enemy->aiContext->route.size(), 1u);
    EXPECT_EQ(enemy->aiContext->route[0].position.x, expected[i].x);
    EXPECT_EQ(enemy->aiContext->tree->root->name, "Root");
  }
  // Four marker models, three kinds of two animations each.
  EXPECT_EQ(enemies->kindModels.size(), 4u);
  EXPECT_EQ(enemies->kindAnims.size(), 3u);
  EXPECT_EQ(enemies->kindAnims["tim"].size(), 2u);
  // The two Timmies share the kind's animation files.
  EXPECT_EQ(dynamic_cast<Animator *>(enemies->enemies[0]->animator.get())->GetState("IDLE")->animModel,
            dynamic_cast<Animator *>(enemies->enemies[3]->animator.get())->GetState("IDLE")->animModel);
  for (StageObject *object : stage->objects) {
    if (object->modelKind >= KIND_TIM_1 && object->modelKind <= 4) { EXPECT_FALSE(object->visible); }
  }
}

// A marker without an enemy kind spawns nothing and keeps no clone.
TEST_F(EnemySceneTest, AnotherKindSpawnsNothing) {
  Build({});
  W().modelFiles["data/model/enemy/robot_1.mv1"].frames = {{"root", -1, {0, 0, 0}}};
  const int before = W().LiveModels();
  Transform at;
  enemies->SpawnEnemy("robot_1", at);
  EXPECT_TRUE(enemies->enemies.empty());
  // Only the kind model of the marker stays (released with the manager).
  EXPECT_EQ(W().LiveModels(), before + 2) << "the cached file and the kind model";
}

// Sight: the fox looks along +Z from z -1500 (its model turned half a turn); the player stands at
// z -1000. Cases: in the cone and in range; a wall across the line; the player behind the enemy;
// a wall beside the line.
TEST_F(EnemySceneTest, SeesThePlayerInsideTheConeAndNotPastAWall) {
  const struct {
    const char *what;
    float enemyZ;
    std::vector<Row> walls;
    bool seen;
  } cases[] = {
      {"open ground", -1500, {}, true},
      {"wall across the line", -1500, {Wall({0, 0, -1250}, {200, 150, 20})}, false},
      {"player behind", -600, {}, false},
      {"wall beside the line", -1500, {Wall({600, 0, -1250}, {200, 150, 20})}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Row> rows = c.walls;
    rows.push_back(Marker(KIND_FOX, {0, 0, c.enemyZ}));
    Build(rows);
    ASSERT_EQ(enemies->enemies.size(), 1u);
    EnemyBase *fox = enemies->enemies[0];
    BehaviorNode *root = NewTree(fox);
    BehaviorNode *seen = MarkNode("Seen", root, 1, FOUND_SUSPICIOUS);
    Deco3 *sight = new Deco3();
    sight->angle = 45;
    sight->range = 1000;
    seen->decorators.emplace_back(sight);
    MarkNode("Unseen", root, 0, FOUND_NONE);
    // The line is checked every fourth frame for this enemy: within eight frames its result counts.
    for (int k = 0; k < 8; ++k) Frame();
    EXPECT_EQ(fox->playerInView, c.enemyZ < -1000) << "the cone alone";
    // Checked only while the player is in the cone; it starts blocked.
    EXPECT_EQ(fox->sightBlocked, !fox->playerInView || (!c.walls.empty() && c.walls[0].position.x == 0));
    EXPECT_EQ(fox->aiContext->foundState, c.seen ? FOUND_SUSPICIOUS : FOUND_NONE);
    DeleteScenes();
    ReleaseResourceCache();
  }
}

// Enemy against enemy: of an overlapping pair only the one spawned first is pushed, by the whole
// overlap, against the capsule the other set in its own update. The two stand 50 apart far from the
// origin: in their first frame the later enemy's capsule is still where the spawn set it, around the
// origin, so nothing touches. Radii 60 + 60 at 50 apart: in the next frame the first moves 70 away;
// then they just touch and nothing moves. The fallback trees move no one.
TEST_F(EnemySceneTest, OnlyTheEarlierEnemyOfAPairIsPushedOut) {
  Build({Marker(KIND_TIM_1, {1000, 0, 0}), Marker(KIND_FOX, {1050, 0, 0})});
  ASSERT_EQ(enemies->enemies.size(), 2u);
  EnemyBase *first = enemies->enemies[0];
  EnemyBase *second = enemies->enemies[1];
  const float expectedX[][2] = {{1000.0f, 1050.0f}, {930.0f, 1050.0f}, {930.0f, 1050.0f}};
  for (int frame = 0; frame < 3; ++frame) {
    Frame();
    EXPECT_NEAR(first->GetPosition().x, expectedX[frame][0], 1e-3f) << frame;
    EXPECT_EQ(second->GetPosition().x, expectedX[frame][1]) << frame;
    EXPECT_EQ(first->GetPosition().z, 0.0f) << frame;
  }
}

// The chase jingle: an enemy in found state 2 starts it looped at full volume once per chase and
// tells the player it is chased; when no enemy chases it fades over 3 seconds, its volume the
// remaining fade over 3 x 255 in whole numbers; a chase during the fade starts it again at full
// volume. The frame time is 1/60 s.
TEST_F(EnemySceneTest, TheChaseJinglePlaysFadesAndStartsAgain) {
  Build({Marker(KIND_TIM_1, {500, 0, 0})});
  ASSERT_EQ(enemies->enemies.size(), 1u);
  EnemyBase *tim = enemies->enemies[0];
  const fakeplay::Sound *jingle = W().LiveSound(enemies->chaseJingle);
  ASSERT_NE(jingle, nullptr);
  EXPECT_EQ(jingle->path, "data/sound/JINGLE/Enemy/chase_1.mp3");
  EXPECT_EQ(jingle->plays, 0);

  tim->aiContext->foundState = FOUND_CHASING;
  for (int frame = 0; frame < 3; ++frame) {
    Frame();
    EXPECT_EQ(jingle->plays, 1) << "one start per chase";
    EXPECT_EQ(jingle->playType, 3) << "looped";
    EXPECT_EQ(jingle->volume, 255);
    EXPECT_TRUE(player->chased);
  }

  tim->aiContext->foundState = FOUND_NONE;
  int last = 255;
  for (int frame = 1; frame <= 120; ++frame) {
    Frame();
    // Exactly (180 - frame) / 180 x 255 = (180 - frame) x 17 / 12, truncated; where that is a whole
    // number the fade, summed in floats, may lie a hair below it and give one less.
    const int expected = (180 - frame) * 17 / 12;
    EXPECT_GE(jingle->volume, expected - 1) << frame;
    EXPECT_LE(jingle->volume, expected) << frame;
    EXPECT_LE(jingle->volume, last) << frame;
    last = jingle->volume;
    EXPECT_FALSE(player->chased);
    EXPECT_EQ(jingle->plays, 1);
  }
  EXPECT_GE(last, 84) << "about a third left after two seconds";
  EXPECT_LE(last, 85);

  tim->aiContext->foundState = FOUND_CHASING;
  Frame();
  EXPECT_EQ(jingle->plays, 2) << "a chase during the fade starts the jingle again";
  EXPECT_EQ(jingle->volume, 255);
  EXPECT_TRUE(player->chased);
}

// An attack shape hits when frame A lies within its radius plus 40 of the segment from the player's
// head to its armature; one unit farther it misses. A capsule is tested at frame A alone. The
// distance is worked out here from the frame positions, clamped to the segment.
TEST_F(EnemySceneTest, AnAttackShapeHitsWithinItsRadiusPlusForty) {
  Build({Marker(KIND_FOX, {0, 0, -1300})});
  ASSERT_EQ(enemies->enemies.size(), 1u);
  EnemyBase *fox = enemies->enemies[0];
  Frame();
  const MAT4F headTop = GetEnemyModelFunctions().getFrameWorldMatrix(fox->modelHandle, fox->headFrame);
  const double q[3] = {headTop.m[3][0], headTop.m[3][1], headTop.m[3][2]};
  const VEC3F h = player->GetHeadPosition(), a = player->GetArmaturePosition();
  const double s0[3] = {h.x, h.y, h.z}, d[3] = {double(a.x) - h.x, double(a.y) - h.y, double(a.z) - h.z};
  const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  double t = dd > 0 ? ((q[0] - s0[0]) * d[0] + (q[1] - s0[1]) * d[1] + (q[2] - s0[2]) * d[2]) / dd : 0.0;
  t = std::min(1.0, std::max(0.0, t));
  double gap = 0;
  for (int k = 0; k < 3; ++k) gap += (s0[k] + t * d[k] - q[k]) * (s0[k] + t * d[k] - q[k]);
  gap = std::sqrt(gap);
  ASSERT_GT(gap, 100.0) << "the player stands away from the fox";
  const struct {
    const char *what;
    int kind;
    double radius;
    bool hit;
  } cases[] = {
      {"sphere just within", ATTACK_SPHERE, gap - 40 + 0.25, true},
      {"sphere one unit farther", ATTACK_SPHERE, gap - 41 + 0.25, false},
      {"capsule just within at frame A", ATTACK_CAPSULE, gap - 40 + 0.25, true},
      {"capsule one unit farther", ATTACK_CAPSULE, gap - 41 + 0.25, false},
      {"no shape", ATTACK_NONE, gap, false},
  };
  for (const auto &c : cases) {
    fox->attackHit = false;
    fox->attackCollider = AttackCollider();
    fox->attackCollider.kind = c.kind;
    fox->attackCollider.radius = float(c.radius);
    fox->attackCollider.frameA = fox->headFrame;
    fox->attackCollider.frameB = 0;
    Frame();
    EXPECT_EQ(fox->attackHit, c.hit) << c.what << " (distance " << gap << ")";
  }
}

// When the player breaks free (capture stage 5) every enemy within 300 units is thrown back ("BLOW"),
// except one already knocked down ("CROUCHSTAND" still running); one farther away is left alone.
TEST_F(EnemySceneTest, BreakingFreeThrowsBackTheEnemiesWithin300) {
  std::string table = "name,file,loop,reverse\n";
  for (const char *anim : {"IDLE", "RUN", "BLOW", "CROUCHSTAND"}) {
    const std::string file = std::string("tim_") + anim + ".mv1";
    W().modelFiles["data/model/enemy/animation/" + file].frames = {{"root", -1, {0, 0, 0}}};
    table += std::string(anim) + "," + file + ",0,0\n";
  }
  filebytes::WriteBytes("data/model/enemy/animation/csv/tim.csv", table);
  // The player starts at (0, 0, -1000).
  Build({Marker(KIND_TIM_1, {299, 0, -1000}), Marker(KIND_TIM_2, {0, 0, -1301}), Marker(KIND_TIM_1, {-100, 0, -1000})});
  ASSERT_EQ(enemies->enemies.size(), 3u);
  auto current = [&](size_t i) { return dynamic_cast<Animator *>(enemies->enemies[i]->animator.get())->current; };
  enemies->enemies[2]->animator->Play("CROUCHSTAND");
  ASSERT_EQ(current(2), "CROUCHSTAND");
  player->SetCaptureStage(CAPTURE_ESCAPED);
  Frame();
  EXPECT_EQ(current(0), "BLOW") << "299 units away";
  EXPECT_EQ(current(1), "") << "301 units away";
  EXPECT_EQ(current(2), "CROUCHSTAND") << "already knocked down";
}

// Line of sight is checked for one quarter of the enemies a frame, by enemy index modulo 4 against
// the manager's frame counter; an enemy whose turn it is not keeps its last result. Open ground: a
// check clears the blocked flag.
TEST_F(EnemySceneTest, SightIsCheckedInTurnAndKeptBetweenTurns) {
  Build({Marker(KIND_TIM_1, {-300, 0, 0}), Marker(KIND_FOX, {300, 0, 0})});
  ASSERT_EQ(enemies->enemies.size(), 2u);
  ASSERT_EQ(enemies->sightSlot, 1) << "one frame ran";
  for (EnemyBase *enemy : enemies->enemies) {
    enemy->playerInView = true;
    enemy->sightBlocked = true;
  }
  // Slots 1, 2, 3, 0: enemy 1 is checked in the first of these frames, enemy 0 in the last.
  const bool blocked[][2] = {{true, false}, {true, false}, {true, false}, {false, false}};
  for (int frame = 0; frame < 4; ++frame) {
    Frame();
    EXPECT_EQ(enemies->enemies[0]->sightBlocked, blocked[frame][0]) << frame;
    EXPECT_EQ(enemies->enemies[1]->sightBlocked, blocked[frame][1]) << frame;
  }
  // Not in view: no check, the flag stays as it is.
  enemies->enemies[1]->playerInView = false;
  enemies->enemies[1]->sightBlocked = true;
  for (int frame = 0; frame < 4; ++frame) Frame();
  EXPECT_TRUE(enemies->enemies[1]->sightBlocked);
}

// Hearing: the enemy 400 to the side of the player's start hears it while the running noise (500)
// reaches it, and never while the player walks crouched (negative noise). Each frame the enemy reads
// the player as the previous frame left it; the rule is worked out here from those values.
TEST_F(EnemySceneTest, HearsARunningPlayerAndNotACrouchingOne) {
  Build({Marker(KIND_TIM_1, {400, 0, -1000})});
  EnemyBase *tim = enemies->enemies[0];
  BehaviorNode *root = NewTree(tim);
  BehaviorNode *heard = MarkNode("Heard", root, 1, FOUND_SUSPICIOUS);
  Deco1 *ears = new Deco1();
  ears->extraRadius = 0;
  heard->decorators.emplace_back(ears);
  MarkNode("Quiet", root, 0, FOUND_NONE);

  auto expectFrames = [&](int frames, int *heardFrames) {
    for (int k = 0; k < frames; ++k) {
      const VEC3F p = player->GetPosition();
      const VEC3F e = tim->GetPosition();
      const float noise = player->noiseRadius;
      const double dx = double(p.x) - e.x, dz = double(p.z) - e.z;
      const bool hears = noise > 0.0f && dx * dx + dz * dz <= double(noise) * noise;
      Frame();
      ASSERT_EQ(tim->aiContext->foundState, hears ? FOUND_SUSPICIOUS : FOUND_NONE) << k << " noise " << noise;
      *heardFrames += hears;
    }
  };
  // Crouched first: crouch-walking forward.
  W().keys[KEY_SPACE] = true;
  Frame();
  W().keys[KEY_SPACE] = false;
  Frame();
  W().leftY = -1000;
  int heardCrouching = 0;
  expectFrames(30, &heardCrouching);
  EXPECT_EQ(player->moveState, CROUCH_WALK);
  EXPECT_EQ(heardCrouching, 0);
  // Standing up and running on from about z -960: heard until the player is about 300 ahead.
  W().keys[KEY_SPACE] = true;
  Frame();
  W().keys[KEY_SPACE] = false;
  W().padButtons = PAD_RUN;
  int heardRunning = 0;
  expectFrames(120, &heardRunning);
  EXPECT_EQ(player->moveState, STAND_RUN);
  EXPECT_GT(heardRunning, 10);
  EXPECT_EQ(tim->aiContext->foundState, FOUND_NONE) << "out of reach at the end";
}

// Chase: a wall 900 wide lies across the way from the enemy (z 0) to the player (z -1000) on a
// ground of 100-unit squares. The generation blocks the polygons whose edges touch the wall; the
// enemy, steered by the player-goal and navigation tasks, walks around the wall's end and reaches
// the player without ever standing inside it.
TEST_F(EnemySceneTest, ChasesAlongThePathAroundAWall) {
  std::vector<VEC3F> ground;
  for (int x = -1000; x < 1000; x += 100) {
    for (int z = -1500; z < 500; z += 100) {
      const VEC3F a = {float(x), 0, float(z)}, b = {float(x + 100), 0, float(z)}, c = {float(x + 100), 0, float(z + 100)},
                  d = {float(x), 0, float(z + 100)};
      ground.insert(ground.end(), {a, b, c, a, c, d});
    }
  }
  // The wall stands from 50 below the ground to 150 above it, so the ground's edges run through it.
  const VEC3F wallAt = {0, -50, -500}, wallHalf = {450, 100, 20};
  Build({Wall(wallAt, wallHalf), Marker(KIND_CLAIRE, {0, 0, 0})}, ground);
  nav->stageObjects = stage;
  nav->BlockPolygons();
  nav->MarkReachable(player->GetPosition());
  // Oracle: a polygon with an edge crossing the wall's footprint is blocked; one whose edges all stay
  // 5 units clear of it is walkable (no stage object stands inside a polygon: the markers lie on
  // grid corners).
  auto crosses = [&](VEC3F a, VEC3F b, float margin) {
    double t0 = 0, t1 = 1;
    const double lo[2] = {wallAt.x - wallHalf.x - margin, wallAt.z - wallHalf.z - margin};
    const double hi[2] = {wallAt.x + wallHalf.x + margin, wallAt.z + wallHalf.z + margin};
    const double p[2] = {a.x, a.z}, d[2] = {double(b.x) - a.x, double(b.z) - a.z};
    for (int axis = 0; axis < 2; ++axis) {
      if (d[axis] == 0) {
        if (p[axis] < lo[axis] || p[axis] > hi[axis]) return false;
        continue;
      }
      double ta = (lo[axis] - p[axis]) / d[axis], tb = (hi[axis] - p[axis]) / d[axis];
      if (ta > tb) std::swap(ta, tb);
      t0 = std::max(t0, ta);
      t1 = std::min(t1, tb);
    }
    return t0 <= t1;
  };
  int blocked = 0;
  for (NavPolygon *polygon : nav->polygons) {
    bool through = false, near = false;
    for (size_t i = 0; i < polygon->vertices.size(); ++i) {
      const VEC3F a = polygon->vertices[i]->position, b = polygon->vertices[(i + 1) % polygon->vertices.size()]->position;
      through = through || crosses(a, b, 0);
      near = near || crosses(a, b, 5);
    }
    if (through) { EXPECT_FALSE(polygon->enabled) << polygon->center.x << " " << polygon->center.z; }
    if (!near) { EXPECT_TRUE(polygon->enabled) << polygon->center.x << " " << polygon->center.z; }
    if (!near) {
      EXPECT_TRUE(polygon->reachable) << "one walkable ground: " << polygon->center.x << " " << polygon->center.z;
    }
    blocked += !polygon->enabled;
  }
  EXPECT_GE(blocked, 36);

  EnemyBase *claire = enemies->enemies[0];
  BehaviorNode *root = NewTree(claire);
  BehaviorNode *chase = new BehaviorNode("Chase", root, 0, NON, 2);
  root->AddChild(chase);
  chase->tasks.emplace_back(new Task15());
  Task10 *walk = new Task10();
  walk->speed = 5;
  walk->animName = "RUN";
  chase->tasks.emplace_back(walk);

  float widest = 0;
  bool reached = false;
  for (int k = 0; k < 1200 && !reached; ++k) {
    Frame();
    const VEC3F p = claire->GetPosition();
    ASSERT_FALSE(std::fabs(p.x - wallAt.x) <= wallHalf.x && std::fabs(p.z - wallAt.z) <= wallHalf.z)
        << "inside the wall at frame " << k << ": " << p.x << " " << p.z;
    widest = std::max(widest, std::fabs(p.x));
    const VEC3F d = p - player->GetPosition();
    reached = Dot(d, d) < 150.0f * 150.0f;
  }
  EXPECT_TRUE(reached);
  EXPECT_GT(widest, wallHalf.x) << "it went around the wall's end";
  EXPECT_EQ(dynamic_cast<Animator *>(claire->animator.get())->current, "RUN");
}

}  // namespace
