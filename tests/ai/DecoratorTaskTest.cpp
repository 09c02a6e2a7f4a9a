// Decorators and tasks: each type on its edge cases with a fake enemy, animator and player; their
// parameter texts (save, load, the examples, missing and bad values); the factories and the display
// names (code page 932 bytes written out here) and the editor's choice lists made from them.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "AITestSupport.h"
#include "BehaviorDecorators.h"
#include "BehaviorTasks.h"
#include "EditorConstants.h"
#include "FrameLoop.h"
#include "GameConstants.h"
#include "NavMesh.h"

namespace {

using aitest::EnemyFixture;

// The index is the decorator's type number, so the order must follow the factory. The bytes are
// written as escapes to be independent of this source's own encoding. A literal is split where a
// letter from A to F follows an escape, as in "\x83" "A", because a hex escape would otherwise
// swallow that letter as another digit.
const char *const kDecoratorNames[13] = {
    "\x91\xAB\x89\xB9\x94\xBB\x92\xE8",  // 足音判定
    "\x94\xAD\x8C\xA9\x8F\xF3\x91\xD4",  // 発見状態
    "\x8E\x8B\x96\xEC\x94\xBB\x92\xE8",  // 視野判定
    "\x94\xED\x82\xE8",  // 被り
    "\x8DU\x8C\x82\x94\xCD\x88\xCD",  // 攻撃範囲
    "Player\x93\xAE",  // Player動
    "\x8DU\x8C\x82\x94\xBB\x92\xE8",  // 攻撃判定
    "\x8DU\x8C\x82\x8E\x9E\x8A\xD4",  // 攻撃時間
    "\x8F\x89\x8A\xFA\x88\xCA\x92u",  // 初期位置
    "\x83i\x83r\x8F\xF3\x91\xD4",  // ナビ状態
    "\x83" "A\x83j\x83\x81\x8FI\x97\xB9",  // アニメ終了
    "\x94\xAD\x8C\xA9\x93x",  // 発見度
    "\x8DU\x8C\x82\x8FI\x97\xB9",  // 攻撃終了
};
// Indexed by task type in the same way, with literals split for the same reason.
const char *const kTaskNames[15] = {
    "\x83_\x83" "C\x83u\x8DU\x8C\x82",  // ダイブ攻撃
    "\x89\xB9",  // 音
    "\x83" "A\x83" "C\x83h\x83\x8B\x89\xF1\x93]",  // アイドル回転
    "\x83" "A\x83" "C\x83h\x83\x8B",  // アイドル
    "\x8F\x84\x89\xF1",  // 巡回
    "\x8B\xDF\x82\xA2\x8F\x84\x89\xF1\x93_",  // 近い巡回点
    "\x94\xAD\x8C\xA9\x8F\xF3\x91\xD4",  // 発見状態
    "\x94\xAD\x8C\xA9\x93x\x91\x9D",  // 発見度増
    "\x94\xAD\x8C\xA9\x93x\x8C\xB8",  // 発見度減
    "\x83i\x83r\x83Q\x81[\x83V\x83\x87\x83\x93",  // ナビゲーション
    "\x8F\x89\x8A\xFA\x8D\xC0\x95W",  // 初期座標
    "\x94\xAD\x8C\xA9",  // 発見
    "\x8C\xA9\x93n\x82\xB7",  // 見渡す
    "\x8F\xE6\x82\xE8\x82\xA9\x82\xA9\x82\xE8",  // 乗りかかり
    "Player\x83i\x83r\x8D\xC0\x95W",  // Playerナビ座標
};
const char kDuplicateHead[] = "\x93\xAF\x96\xBC\x82\xCCNode\x82\xAA\x8C\x9F\x8Fo\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82\xBD\x81" "B\x0A[";  // 同名のNodeが検出されました。\n[
const char kDuplicateTail[] = "]\x0A\x95\xCF\x8DX\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2\x81" "B";  // ]\n変更して下さい。
const char kNotSaved[] = "Tree\x8F\xEE\x95\xF1\x82\xF0\x95\xDB\x91\xB6\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x0A\x95\xDB\x91\xB6\x90\xE6:";  // Tree情報を保存できませんでした\n保存先:

// Empty parameters skip Load and leave the defaults in place, since for a type with parameters an
// empty text counts as missing values and Load would return false. Any other text has to load
// without complaint.
std::unique_ptr<DecoratorBase> MakeDecorator(int type, const std::string &params = std::string()) {
  std::unique_ptr<DecoratorBase> d(CreateDecorator(type));
  if (!params.empty()) {
    EXPECT_TRUE(d->Load(params)) << params;
  }
  return d;
}

std::unique_ptr<TaskBase> MakeTask(int type, const std::string &params = std::string()) {
  std::unique_ptr<TaskBase> t(CreateTask(type));
  if (!params.empty()) {
    EXPECT_TRUE(t->Load(params)) << params;
  }
  return t;
}

TEST(Decorators, FactoryNamesAndChoiceList) {
  // Types 0 to 12 exist; the numbers just outside on both sides must give null instead of some
  // default decorator.
  ASSERT_EQ(CreateDecorator(-1), nullptr);
  ASSERT_EQ(CreateDecorator(13), nullptr);
  const std::vector<std::string> names = MakeDecoratorNameList();
  ASSERT_EQ(names.size(), 13u);
  for (int type = 0; type < 13; ++type) {
    std::unique_ptr<DecoratorBase> d(CreateDecorator(type));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetType(), type);
    EXPECT_STREQ(d->GetName(), kDecoratorNames[type]) << type;
    EXPECT_EQ(names[size_t(type)], kDecoratorNames[type]);
  }
  EXPECT_EQ(EditorChoiceLists[EDITOR_CHOICE_DECORATORS], names);
}

TEST(Tasks, FactoryNamesAndChoiceList) {
  // Here the valid types are 0 to 14.
  ASSERT_EQ(CreateTask(-1), nullptr);
  ASSERT_EQ(CreateTask(15), nullptr);
  const std::vector<std::string> names = MakeTaskNameList();
  ASSERT_EQ(names.size(), 15u);
  for (int type = 0; type < 15; ++type) {
    std::unique_ptr<TaskBase> t(CreateTask(type));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetType(), type);
    EXPECT_STREQ(t->GetName(), kTaskNames[type]) << type;
  }
  EXPECT_EQ(EditorChoiceLists[EDITOR_CHOICE_TASKS], names);
  // Task 6 and decorator 1 share the same display name, so a choice can be told apart only by its
  // list, not by its text.
  EXPECT_EQ(EditorChoiceLists[EDITOR_CHOICE_TASKS][6], EditorChoiceLists[EDITOR_CHOICE_DECORATORS][1]);
}

struct ParamCase {
  bool decorator;
  int type;
  std::string saved;  // the text of the defaults
  std::string loaded;  // a text to load, saved back as expected
  std::string expected;
};

TEST(Parameters, DefaultsSaveAndLoadBack) {
  // Every value ends with an underscore, and floats are saved with six decimals, so "50.25_" comes
  // back as "50.250000_". A flag is normalised: "7_" is saved as "1_". Types without parameters
  // save an empty text and accept one.
  const ParamCase cases[] = {
      {true, 0, "0.000000_", "50.25_", "50.250000_"},
      {true, 1, "0_1_", "2_0_", "2_0_"},
      {true, 2, "0.000000_0.000000_", "45.5_800.0_", "45.500000_800.000000_"},
      {true, 3, "1_", "0_", "0_"},
      {true, 4, "0.000000_", "-3_", "-3.000000_"},
      {true, 5, "", "", ""},
      {true, 6, "", "", ""},
      {true, 7, "", "", ""},
      {true, 8, "1_", "7_", "1_"},
      {true, 9, "1_", "0_", "0_"},
      {true, 10, "_", "SEEK_", "SEEK_"},
      {true, 10, "_", "A%5FB_", "A%5FB_"},
      {true, 11, "0.000000_1_", "0.5_0_", "0.500000_0_"},
      {true, 12, "", "", ""},
      {false, 2, "0.000000_0.000000_0.000000_", "90_-90_2.5_", "90.000000_-90.000000_2.500000_"},
      {false, 4, "0.000000__", "3.5_WALK_", "3.500000_WALK_"},
      {false, 6, "0_", "2_", "2_"},
      {false, 7, "0.000000_", "2_", "2.000000_"},
      {false, 8, "0.000000_", "1.25_", "1.250000_"},
      {false, 9, "0.000000__", "12_RUN_", "12.000000_RUN_"},
      {false, 0, "", "", ""},
      {false, 13, "", "", ""},
  };
  for (const ParamCase &c : cases) {
    if (c.decorator) {
      std::unique_ptr<DecoratorBase> d(CreateDecorator(c.type));
      EXPECT_EQ(d->Save(), c.saved) << "decorator " << c.type;
      EXPECT_TRUE(d->Load(c.loaded)) << c.loaded;
      EXPECT_EQ(d->Save(), c.expected) << "decorator " << c.type;
      // A second, fresh object loads the saved text, so values left in the first object cannot
      // hide something that Save drops.
      std::unique_ptr<DecoratorBase> again(CreateDecorator(c.type));
      EXPECT_TRUE(again->Load(d->Save()));
      EXPECT_EQ(again->Save(), d->Save());
    } else {
      std::unique_ptr<TaskBase> t(CreateTask(c.type));
      EXPECT_EQ(t->Save(), c.saved) << "task " << c.type;
      EXPECT_TRUE(t->Load(c.loaded)) << c.loaded;
      EXPECT_EQ(t->Save(), c.expected) << "task " << c.type;
    }
  }
}

TEST(Parameters, LoadExamplesSetTheFields) {
  // The concrete classes are used here because the test reads their parameter fields directly,
  // instead of going through Save.
  Deco3 sight;
  EXPECT_TRUE(sight.Load("45.5_800.0_"));
  EXPECT_EQ(sight.angle, 45.5f);
  EXPECT_EQ(sight.range, 800.0f);
  Deco2 found;
  EXPECT_TRUE(found.Load("2_0_"));
  EXPECT_EQ(found.state, 2);
  EXPECT_FALSE(found.expected);
  Deco11 end;
  EXPECT_TRUE(end.Load("SEEK_"));
  EXPECT_EQ(end.animName, "SEEK");
  EXPECT_TRUE(end.Load("STRANGLE"));
  EXPECT_EQ(end.animName, "STRANGLE") << "the last value may run to the end of the text";
  Task5 patrol;
  // The underscore separates values, so one inside a name is saved as %5F. Written as it is,
  // WALK_SLOW would be read back as WALK.
  patrol.animName = "WALK_SLOW";
  EXPECT_EQ(patrol.Save(), "0.000000_WALK%5FSLOW_");
  Task5 back;
  EXPECT_TRUE(back.Load(patrol.Save()));
  EXPECT_EQ(back.animName, "WALK_SLOW");
  Deco1 spaced;
  EXPECT_TRUE(spaced.Load("  12.5xyz_"));
  EXPECT_EQ(spaced.extraRadius, 12.5f) << "leading spaces skipped, trailing text ignored";
}

TEST(Parameters, MissingOrBadValuesKeepDefaults) {
  struct Case {
    int type;
    std::string text;
    std::string saved;
  };
  // Each text makes Load return false, yet the good values in it are still taken: "abc_800_" keeps
  // 0 for the first value and sets the second to 800. Numbers too large for their type, such as
  // 1e99 for a float or 99999999999 for an int, are refused like plain text, and so are nan and
  // inf.
  const Case cases[] = {
      {2, "", "0.000000_0.000000_"},
      {2, "45_", "45.000000_0.000000_"},
      {2, "45", "45.000000_0.000000_"},
      {2, "abc_800_", "0.000000_800.000000_"},
      {2, "1e99_5_", "0.000000_5.000000_"},
      {2, "nan_inf_", "0.000000_0.000000_"},
      {1, "x_0_", "0_0_"},
      {1, "99999999999_1_", "0_1_"},
      {11, "_1_", "0.000000_1_"},
      {0, "-_", "0.000000_"},
  };
  for (const Case &c : cases) {
    std::unique_ptr<DecoratorBase> d(CreateDecorator(c.type));
    EXPECT_FALSE(d->Load(c.text)) << c.text;
    EXPECT_EQ(d->Save(), c.saved) << c.text;
  }
  Task3 turn;
  // Two of three values are given: both are stored, the third keeps its default of 0, and the
  // result is still false.
  EXPECT_FALSE(turn.Load("10_20_"));
  EXPECT_EQ(turn.Save(), "10.000000_20.000000_0.000000_");
}

TEST(Decorators, HearingUsesHorizontalDistanceAndNeedsNoise) {
  EnemyFixture f;
  // The 50 is added to the player's noise radius, so with a radius of 300 the limit is 350, and a
  // player exactly on it is heard.
  auto d = MakeDecorator(0, "50_");
  f.enemy.transform.position = {0, 0, 0};
  f.player.noiseRadius = 300.0f;
  f.player.position = {350.0f, 500.0f, 0.0f};
  EXPECT_TRUE(d->Check(&f.enemy)) << "350 with a height difference";
  EXPECT_EQ(f.enemy.hearingRange, 50.0f);
  f.player.position = {350.01f, 0.0f, 0.0f};
  EXPECT_FALSE(d->Check(&f.enemy));
  // 210 squared plus 280 squared is 44100 + 78400 = 122500, which is 350 squared, so this point is
  // again exactly on the limit.
  f.player.position = {210.0f, 0.0f, 280.0f};
  EXPECT_TRUE(d->Check(&f.enemy)) << "(210, 280) is 350 away";
  f.player.position = {1.0f, 0.0f, 0.0f};
  // At a distance of 1 the player is well inside the extra 50, so a silent player must be ruled
  // out by the noise radius itself and not by the sum.
  for (float silent : {0.0f, -5.0f}) {
    f.player.noiseRadius = silent;
    EXPECT_FALSE(d->Check(&f.enemy));
  }
}

TEST(Decorators, FoundStateWearingMovingHitCooldownNavigationDetectionEnd) {
  EnemyFixture f;
  // The first value is the state to compare with and the second the expected answer. For the same
  // state, "2_1_" and "2_0_" therefore always give opposite results.
  auto found = MakeDecorator(1, "2_1_");
  auto notFound = MakeDecorator(1, "2_0_");
  f.enemy.aiContext->foundState = 2;
  EXPECT_TRUE(found->Check(&f.enemy));
  EXPECT_FALSE(notFound->Check(&f.enemy));
  f.enemy.aiContext->foundState = 1;
  EXPECT_FALSE(found->Check(&f.enemy));
  EXPECT_TRUE(notFound->Check(&f.enemy));

  auto wearing = MakeDecorator(3);
  f.player.wearing = true;
  EXPECT_TRUE(wearing->Check(&f.enemy));
  f.player.wearing = false;
  EXPECT_FALSE(wearing->Check(&f.enemy));

  auto moving = MakeDecorator(5);
  // Any speed other than zero counts as moving, including a negative one.
  for (float speed : {0.5f, -0.5f}) {
    f.player.currentSpeed = speed;
    EXPECT_TRUE(moving->Check(&f.enemy));
  }
  f.player.currentSpeed = 0.0f;
  EXPECT_FALSE(moving->Check(&f.enemy));

  auto hit = MakeDecorator(6);
  EXPECT_FALSE(hit->Check(&f.enemy));
  f.enemy.attackHit = true;
  EXPECT_TRUE(hit->Check(&f.enemy));

  auto cooldown = MakeDecorator(7);
  // The cooldown may overshoot below zero when time is subtracted, so zero and everything under it
  // count as ready.
  for (float c : {0.0f, -0.1f}) {
    f.enemy.attackCooldown = c;
    EXPECT_TRUE(cooldown->Check(&f.enemy));
  }
  f.enemy.attackCooldown = 0.01f;
  EXPECT_FALSE(cooldown->Check(&f.enemy));

  // The first check runs before the test sets the flag: a new enemy counts as having arrived.
  auto arrived = MakeDecorator(9, "1_");
  auto underway = MakeDecorator(9, "0_");
  EXPECT_TRUE(arrived->Check(&f.enemy));
  f.enemy.aiContext->navArrived = false;
  EXPECT_FALSE(arrived->Check(&f.enemy));
  EXPECT_TRUE(underway->Check(&f.enemy));

  auto detected = MakeDecorator(11, "0.5_1_");
  f.enemy.aiContext->detectionLevel = 0.5f;
  EXPECT_FALSE(detected->Check(&f.enemy)) << "strictly above";
  f.enemy.aiContext->detectionLevel = 0.51f;
  EXPECT_TRUE(detected->Check(&f.enemy));

  auto ended = MakeDecorator(12);
  // The check consumes the flag: it passes once and clears attackFinished, so checking this
  // decorator twice for one attack gives two different answers.
  f.enemy.attackFinished = true;
  EXPECT_TRUE(ended->Check(&f.enemy));
  EXPECT_FALSE(ended->Check(&f.enemy)) << "the flag passes one check";
  EXPECT_FALSE(f.enemy.attackFinished);
}

TEST(Decorators, AttackRangeAndSpawnPosition) {
  EnemyFixture f;
  auto range = MakeDecorator(4);
  f.enemy.transform.position = {10, 0, 10};
  // The height difference of 50 is ignored. The horizontal distance is 0, and 0 is within the
  // default range of 0 because the limit is included.
  f.player.position = {10, 50, 10};
  EXPECT_TRUE(range->Check(&f.enemy)) << "range 0: only the same horizontal spot";
  f.player.position = {10.001f, 0, 10};
  EXPECT_FALSE(range->Check(&f.enemy));
  auto reach = MakeDecorator(4, "5_");
  // The player is 3 and 4 away on the two axes, a distance of exactly 5.
  f.player.position = {13, 0, 14};
  EXPECT_TRUE(reach->Check(&f.enemy));
  // As with the hearing range, the check also writes its parameter into the enemy.
  EXPECT_EQ(f.enemy.attackRange, 5.0f);

  auto home = MakeDecorator(8, "1_");
  auto away = MakeDecorator(8, "0_");
  f.enemy.spawnTransform.position = {0, 0, 0};
  // 0.36 + 0.64 gives 1, the limit, which still counts as home. Unlike the range checks, this one
  // includes the height, as the next position shows.
  f.enemy.transform.position = {0.6f, 0.0f, 0.8f};
  EXPECT_TRUE(home->Check(&f.enemy)) << "squared distance exactly 1";
  f.enemy.transform.position = {0.0f, 1.01f, 0.0f};
  EXPECT_FALSE(home->Check(&f.enemy)) << "three dimensions";
  EXPECT_TRUE(away->Check(&f.enemy));
}

TEST(Decorators, AnimationEndAsksTheAnimator) {
  EnemyFixture f;
  auto end = MakeDecorator(10, "SEEK_");
  // SEEK gets a length, so it is not over as soon as it starts.
  f.animator->anims["SEEK"].totalTime = 3.0f;
  f.animator->Play("SEEK");
  EXPECT_FALSE(end->Check(&f.enemy));
  f.animator->FinishCurrent();
  EXPECT_TRUE(end->Check(&f.enemy));
  // SEEK did finish, but the check asks about the animation playing now, so starting another one
  // turns the answer back to false.
  f.animator->Play("IDLE");
  EXPECT_FALSE(end->Check(&f.enemy)) << "not the current animation";
}

// The head looks along its local -Z; the sight cone is measured from there in the horizontal plane.
TEST(Decorators, SightConeRangeAndBlocking) {
  EnemyFixture f;
  // The angle counts to each side of the forward axis: with 30, bearings of 29 and -29 are inside,
  // 31 and -31 outside.
  auto sight = MakeDecorator(2, "30_500_");
  const float headYaw = 0.7f;
  // The matrix is registered under the model and frame numbers that the check will ask for. With
  // row vectors the left factor applies first, so the head is turned about its own origin and then
  // moved to (100, 150, -40).
  aitest::Models().frames[{5, 3}] = Mat4F_Product(Mat4F_RotationY(headYaw), aitest::Translation(100, 150, -40));
  f.enemy.headFrame = 3;
  f.enemy.sightBlocked = false;
  // Forward of the head: (0, 0, -1) turned by the yaw, in the library's row-vector convention.
  const double fx = -std::sin(double(headYaw)), fz = -std::cos(double(headYaw));
  struct Case {
    double bearingDegrees;  // from the forward axis
    double distance;
    bool inView;
  };
  const Case cases[] = {{0, 100, true}, {29, 400, true}, {31, 400, false}, {-29, 499, true},
                        {-31, 100, false}, {0, 501, false}, {180, 100, false}, {90, 10, false}};
  for (const Case &c : cases) {
    const double a = c.bearingDegrees * aitest::kPi / 180.0;
    // Turns the forward direction by the bearing within the horizontal plane. The player is then
    // put at that direction times the distance from the head, at a height of 900 that must not
    // matter.
    const double dx = fx * std::cos(a) - fz * std::sin(a), dz = fx * std::sin(a) + fz * std::cos(a);
    f.player.position = {float(100 + dx * c.distance), 900.0f, float(-40 + dz * c.distance)};
    // The flag starts with the opposite of the expected value, so the later comparison passes only
    // if the check really writes it.
    f.enemy.playerInView = !c.inView;
    EXPECT_EQ(sight->Check(&f.enemy), c.inView) << c.bearingDegrees << " degrees at " << c.distance;
    EXPECT_EQ(f.enemy.playerInView, c.inView);
  }
  EXPECT_EQ(f.enemy.viewAngle, 30.0f);
  EXPECT_EQ(f.enemy.viewRange, 500.0f);
  // A blocked view makes the check fail but leaves playerInView true: that flag covers angle and
  // range only.
  f.enemy.sightBlocked = true;
  f.player.position = {float(100 + fx * 50), 0.0f, float(-40 + fz * 50)};
  EXPECT_FALSE(sight->Check(&f.enemy)) << "blocked";
  EXPECT_TRUE(f.enemy.playerInView) << "but in view";
}

TEST(Tasks, DiveAttackSequence) {
  EnemyFixture f;
  // The attack passes through three animations, DIVE, LAYSTAND and STUN, and moves on only when
  // the current one has finished. It keeps returning TaskRunning until STUN is over.
  auto dive = MakeTask(0);
  EXPECT_EQ(dive->Run(&f.enemy), TaskRunning);
  EXPECT_EQ(f.animator->current, "DIVE");
  EXPECT_TRUE(f.enemy.diving);
  EXPECT_EQ(dive->Run(&f.enemy), TaskRunning) << "DIVE still playing";
  // A collider is set by hand so the test can see the task remove it when DIVE ends.
  f.enemy.attackCollider.kind = ATTACK_SPHERE;
  f.animator->FinishCurrent();
  EXPECT_EQ(dive->Run(&f.enemy), TaskRunning);
  EXPECT_EQ(f.animator->current, "LAYSTAND");
  EXPECT_EQ(f.animator->anims["LAYSTAND"].speed, 0.5f);
  EXPECT_EQ(f.enemy.attackCollider.kind, ATTACK_NONE);
  EXPECT_EQ(f.enemy.attackCollider.frameA, -1);
  f.animator->FinishCurrent();
  EXPECT_EQ(dive->Run(&f.enemy), TaskRunning);
  EXPECT_EQ(f.animator->current, "STUN");
  EXPECT_TRUE(f.enemy.stunned);
  f.animator->FinishCurrent();
  EXPECT_EQ(dive->Run(&f.enemy), TaskDone);
  EXPECT_FALSE(f.enemy.diving);
  EXPECT_FALSE(f.enemy.stunned);
  // This is the flag that decorator type 12 passes on and clears.
  EXPECT_TRUE(f.enemy.attackFinished);

  // The same task object now drives a new enemy: after TaskDone it must begin again at DIVE, with
  // nothing kept from the first attack.
  EnemyFixture g;
  EXPECT_EQ(dive->Run(&g.enemy), TaskRunning);
  g.enemy.attackHit = true;
  EXPECT_EQ(dive->Run(&g.enemy), TaskDone) << "a hit during DIVE ends the node";
}

TEST(Tasks, SoundIdleTurnIdleFoundStateSpawnPlayerGoal) {
  EnemyFixture f;
  f.enemy.transform.position = {1, 2, 3};
  f.player.position = {4, 8, -1};
  EXPECT_EQ(MakeTask(1)->Run(&f.enemy), TaskDone);
  // The direction is the player's position minus the enemy's, (4 - 1, 8 - 2, -1 - 3) = (3, 6, -4),
  // and it is not normalised.
  EXPECT_EQ(f.enemy.lookDirection.x, 3.0f);
  EXPECT_EQ(f.enemy.lookDirection.y, 6.0f);
  EXPECT_EQ(f.enemy.lookDirection.z, -4.0f);

  EXPECT_EQ(MakeTask(3)->Run(&f.enemy), TaskDone);
  EXPECT_EQ(f.animator->current, "IDLE");

  EXPECT_EQ(MakeTask(6, "2_")->Run(&f.enemy), TaskDone);
  EXPECT_EQ(f.enemy.aiContext->foundState, 2);

  f.enemy.spawnTransform.position = {7, 0, 9};
  // The flag is set to true beforehand so that its clearing, which marks the new goal as not yet
  // reached, can be seen.
  f.enemy.aiContext->navArrived = true;
  EXPECT_EQ(MakeTask(10)->Run(&f.enemy), TaskDone);
  EXPECT_EQ(f.enemy.aiContext->navTarget.x, 7.0f);
  EXPECT_EQ(f.enemy.aiContext->navTarget.z, 9.0f);
  EXPECT_FALSE(f.enemy.aiContext->navArrived);

  f.enemy.aiContext->navArrived = true;
  EXPECT_EQ(MakeTask(14)->Run(&f.enemy), TaskDone);
  EXPECT_EQ(f.enemy.aiContext->navTarget.y, 8.0f);
  EXPECT_FALSE(f.enemy.aiContext->navArrived);
}

TEST(Tasks, IdleTurningPicksTheFartherAngleEveryInterval) {
  EnemyFixture f;
  // The values are angle A, angle B and the interval in seconds. With steps of 0.4 s, two runs add
  // up to 0.8 and change nothing; the third passes 1 s and turns the enemy. The timer then returns
  // to 0 and does not keep the surplus 0.2.
  auto turn = MakeTask(2, "90_-90_1_");
  deltaTime = 0.4f;
  f.enemy.transform.rotation.y = 0.0f;
  EXPECT_EQ(turn->Run(&f.enemy), TaskDone);
  EXPECT_EQ(turn->Run(&f.enemy), TaskDone);
  EXPECT_EQ(f.enemy.lookDirection.x, 0.0f) << "0.8 s: not yet";
  turn->Run(&f.enemy);
  // The look direction is (sin, cos) of the chosen angle, so -90 degrees gives x = -1 and z = 0.
  EXPECT_NEAR(f.enemy.lookDirection.x, -1.0f, 1e-6) << "equal distances: angle B (-90)";
  EXPECT_NEAR(f.enemy.lookDirection.z, 0.0f, 1e-6);
  EXPECT_EQ(f.enemy.idleTurnTimer, 0.0f);
  // -1.5 rad is about -86 degrees, almost at angle B already, so angle A is the farther one.
  f.enemy.transform.rotation.y = -1.5f;
  for (int i = 0; i < 3; ++i) turn->Run(&f.enemy);
  EXPECT_NEAR(f.enemy.lookDirection.x, 1.0f, 1e-6) << "at -1.5 rad, +90 is farther";

  // An interval of 0 is due on every run, even when no time passes. From a yaw of 0, 60 degrees is
  // farther than 30.
  auto everyFrame = MakeTask(2, "30_60_0_");
  f.enemy.transform.rotation.y = 0.0f;
  deltaTime = 0.0f;
  everyFrame->Run(&f.enemy);
  EXPECT_NEAR(f.enemy.lookDirection.x, std::sin(60.0 * aitest::kPi / 180.0), 1e-6);
  EXPECT_NEAR(f.enemy.lookDirection.z, std::cos(60.0 * aitest::kPi / 180.0), 1e-6);
  deltaTime = 0.0f;
}

TEST(Tasks, NearestRoutePoint) {
  EnemyFixture f;
  auto nearest = MakeTask(5);
  // An index and an arrival flag that an update would change are set first, to show that an empty
  // route leaves both alone.
  f.enemy.aiContext->routeIndex = 4;
  f.enemy.aiContext->navArrived = true;
  EXPECT_EQ(nearest->Run(&f.enemy), TaskDone);
  EXPECT_EQ(f.enemy.aiContext->routeIndex, 4) << "empty route: nothing changes";
  EXPECT_TRUE(f.enemy.aiContext->navArrived);
  f.enemy.aiContext->route = {{{5, 0, 0}, 0}, {{0, 3, 0}, 0}, {{0, 0, -3}, 0}};
  nearest->Run(&f.enemy);
  EXPECT_EQ(f.enemy.aiContext->routeIndex, 1) << "distances 5, 3, 3: the first of the nearest";
  EXPECT_EQ(f.enemy.aiContext->navTarget.y, 3.0f);
  EXPECT_FALSE(f.enemy.aiContext->navArrived);
}

TEST(Tasks, DetectionRaiseAndLower) {
  EnemyFixture f;
  float &level = f.enemy.aiContext->detectionLevel;
  // The parameter is the time in seconds for a full rise from 0 to 1, so half a second adds 0.5 /
  // 2 = 0.25. From 0.9 that would make 1.15, which is capped at 1.
  auto raise = MakeTask(7, "2_");
  deltaTime = 0.5f;
  raise->Run(&f.enemy);
  EXPECT_EQ(level, 0.25f);
  level = 0.9f;
  raise->Run(&f.enemy);
  EXPECT_EQ(level, 1.0f);
  level = 0.1f;
  // A duration of 0 means at once: the level jumps to 1 although there is no rate to compute from
  // 1 / 0.
  MakeTask(7, "0_")->Run(&f.enemy);
  EXPECT_EQ(level, 1.0f);

  auto lower = MakeTask(8, "2_");
  level = 0.0f;
  lower->Run(&f.enemy);
  EXPECT_EQ(level, 0.0f);
  level = -0.5f;
  lower->Run(&f.enemy);
  EXPECT_EQ(level, -0.5f) << "a level at most 0 stays";
  level = 0.6f;
  lower->Run(&f.enemy);
  // 0.6 - 0.25 = 0.35. From 0.2 the same step would go below zero, so the next run stops at 0.
  EXPECT_FLOAT_EQ(level, 0.35f);
  level = 0.2f;
  lower->Run(&f.enemy);
  EXPECT_EQ(level, 0.0f);
  level = 0.7f;
  MakeTask(8, "0_")->Run(&f.enemy);
  EXPECT_EQ(level, 0.0f);
  // deltaTime is a global shared with other tests, so it is put back to 0 here.
  deltaTime = 0.0f;
}

TEST(Tasks, SurpriseLookAroundAndPinDownResults) {
  EnemyFixture f;
  auto surprise = MakeTask(11);
  EXPECT_EQ(surprise->Run(&f.enemy), TaskRunning);
  EXPECT_EQ(f.animator->current, "SURPRISE");
  EXPECT_EQ(surprise->Run(&f.enemy), TaskRunning);
  f.animator->FinishCurrent();
  EXPECT_EQ(surprise->Run(&f.enemy), TaskDone);

  auto look = MakeTask(12);
  NavVertex v[3] = {{0, {0, 0, 0}}, {1, {1, 0, 0}}, {2, {0, 0, 1}}};
  NavPolygon polygon;
  polygon.vertices = {&v[0], &v[1], &v[2]};
  f.enemy.aiContext->path = {&polygon};
  // The navigation fields are set to the opposite of what the task should leave, so that stopping
  // the walk shows in each of them.
  f.enemy.aiContext->repathRequested = f.enemy.aiContext->navActive = true;
  f.enemy.aiContext->navArrived = false;
  f.enemy.aiContext->navTarget = {5, 5, 5};
  EXPECT_EQ(look->Run(&f.enemy), TaskRunning);
  EXPECT_EQ(f.animator->current, "SEEK");
  EXPECT_TRUE(f.enemy.aiContext->path.empty());
  EXPECT_FALSE(f.enemy.aiContext->repathRequested || f.enemy.aiContext->navActive);
  EXPECT_TRUE(f.enemy.aiContext->navArrived);
  EXPECT_EQ(f.enemy.aiContext->navTarget.x, 0.0f);
  f.animator->FinishCurrent();
  EXPECT_EQ(look->Run(&f.enemy), TaskDone);

  auto pin = MakeTask(13);
  f.player.captureStage = CAPTURE_GETTING_UP;
  EXPECT_EQ(pin->Run(&f.enemy), TaskRunning);
  f.enemy.pinDownActive = false;
  f.enemy.ResetState();
  EXPECT_EQ(pin->Run(&f.enemy), TaskRunning) << "the pin-down starts again";
  // The task has to cope with an enemy that has no player and simply keeps running.
  f.enemy.player = nullptr;
  f.enemy.pinDownActive = true;
  EXPECT_EQ(pin->Run(&f.enemy), TaskRunning);
}

TEST(Tasks, PinDownAbortsWhenThePinDownEnds) {
  EnemyFixture f;
  auto pin = MakeTask(13);
  // The knock-down that ends a pin-down resets the enemy (pinDownActive false); a tree running the
  // task in such a state sees it start again, so drive the task against a pin-down cleared in between.
  class Clearing : public aitest::FakePlayer {
   public:
    int GetCaptureStage() const override {
      // The comma operator clears the enemy's flag first and then returns the stage. The pin-down
      // therefore ends in the middle of Run, at the moment the task asks the player; a flag
      // cleared before Run would only make the task start again.
      return enemy->pinDownActive = false, CAPTURE_LOST;
    }
    EnemyBase *enemy = nullptr;
  };
  Clearing player;
  player.enemy = &f.enemy;
  f.enemy.player = &player;
  EXPECT_EQ(pin->Run(&f.enemy), TaskAbort) << "never done: aborted once the pin-down is over";
}

TEST(Tasks, NavigationStep) {
  EnemyFixture f;
  // The values are the walking speed and the animation. The task returns TaskDone after each step,
  // even far from the goal, so arrival is read from navArrived and not from the result.
  auto nav = MakeTask(9, "10_RUN_");
  EnemyAIContext &c = *f.enemy.aiContext;
  f.enemy.transform.position = {0, 0, 0};
  c.navTarget = {100, 0, 0};
  EXPECT_EQ(nav->Run(&f.enemy), TaskDone);
  EXPECT_TRUE(c.repathRequested) << "empty path";
  EXPECT_TRUE(c.navActive);
  EXPECT_EQ(f.animator->current, "RUN");
  EXPECT_EQ(f.enemy.moveSpeed, 10.0f);
  EXPECT_EQ(f.enemy.velocity.x, 10.0f) << "straight toward the goal";
  EXPECT_FALSE(c.navArrived);

  // The first triangle surrounds the enemy at the origin; the second lies ahead, with its centre
  // at x = (20 + 30 + 25) / 3 = 25 and z = 10 / 3.
  NavVertex v[6] = {{0, {-5, 0, -5}}, {1, {5, 0, -5}}, {2, {0, 0, 5}}, {3, {20, 0, 0}}, {4, {30, 0, 0}}, {5, {25, 0, 10}}};
  NavPolygon here, next;
  here.vertices = {&v[0], &v[1], &v[2]};
  here.UpdateCenter();
  next.vertices = {&v[3], &v[4], &v[5]};
  next.UpdateCenter();
  c.path = {&here, &next};
  c.repathRequested = false;
  nav->Run(&f.enemy);
  EXPECT_EQ(c.path.size(), 1u) << "the polygon the enemy stands in is dropped";
  EXPECT_TRUE(c.repathRequested);
  EXPECT_NEAR(f.enemy.lookDirection.x, 25.0f, 1e-5) << "toward the next polygon's centre";
  EXPECT_NEAR(f.enemy.lookDirection.z, 10.0f / 3.0f, 1e-5);
  // The request is cleared to watch the second run alone. The enemy has not moved and stands
  // outside the remaining polygon, so nothing is dropped and no new path is asked for.
  c.repathRequested = false;
  nav->Run(&f.enemy);
  EXPECT_EQ(c.path.size(), 1u);
  EXPECT_FALSE(c.repathRequested) << "not inside the front polygon yet";

  f.enemy.transform.position = {10.9f, 3.0f, -3.2f};
  c.path.clear();
  // Arrival compares x and z with their fractions cut off: 10.9 and 10.1 both become 10, -3.2 and
  // -3.9 both become -3. The heights 3 and 7 are not compared.
  c.navTarget = {10.1f, 7.0f, -3.9f};
  nav->Run(&f.enemy);
  EXPECT_TRUE(c.navArrived) << "truncated coordinates agree";
  // Now 10 is compared with 11, so the flag goes back to false: each step decides it anew.
  c.navTarget = {11.0f, 0.0f, -3.9f};
  nav->Run(&f.enemy);
  EXPECT_FALSE(c.navArrived);
}

TEST(Tasks, PatrolTaskWalksTheRoute) {
  EnemyFixture f;
  auto patrol = MakeTask(4, "5_WALK_");
  f.enemy.aiContext->route = {{{0, 0, 0}, 0}, {{50, 0, 0}, 0}};
  // Cut to whole numbers this is (0, 0), the first route point, so the task counts it as reached
  // and moves on to index 1 in the same run.
  f.enemy.transform.position = {0.2f, 0, 0.2f};
  EXPECT_EQ(patrol->Run(&f.enemy), TaskDone);
  EXPECT_EQ(f.enemy.aiContext->routeIndex, 1);
  EXPECT_EQ(f.animator->current, "WALK");
  // The enemy starts 0.2 off the line, so a tiny part of the speed of 5 goes into z; hence the
  // tolerance.
  EXPECT_NEAR(f.enemy.velocity.x, 5.0f, 1e-3);
}

}  // namespace
