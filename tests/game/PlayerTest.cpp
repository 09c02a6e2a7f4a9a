// The player on a fixture stage with the fake library, driven frame by frame through the frame
// loop's update and draw order with key, stick and button presses fed through the key bindings: the
// speeds, postures and noise of each frame against the movement table worked out by hand, stamina,
// turning, walls and the goal, respawning, wearing an object, capture and struggle, the camera rig,
// play time, and one owner for every handle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CameraManager.h"
#include "ControlManager.h"
#include "FrameLoop.h"
#include "GameVector.h"
#include "GeometryReference.h"
#include "Player.h"
#include "SceneBase.h"
#include "SoundManager.h"
#include "StagePlay.h"
#include "TimeResult.h"
#include "WorldObjects.h"
#include "stageObjectManager.h"

namespace {

using stageplay::Row;

constexpr float DEG = 0.017453292f;
constexpr int PAD_RUN = 0x200;
using namespace fakeplay::keys;

class PlayerTest : public fakeplay::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    stageplay::AddPlayStage(W());
    deltaTime = 1.0f / 60.0f;
    currentSceneName = "PlayScene";
  }
  void TearDown() override {
    stageplay::DeleteScenesAndCheckHandles(W());
    currentSceneName.clear();
    Fixture::TearDown();
  }
  // The spawn row first (at z -1000, facing +Z), then the test's rows; the scenes as the play builds
  // them, and one frame so that everything has started and stands on the ground.
  void Build(std::vector<Row> rows = {}) {
    rows.insert(rows.begin(), stageplay::Spawn());
    stageplay::WriteStage(rows);
    const stageplay::PlayScenes scenes = stageplay::BuildPlayScenes();
    control = scenes.control;
    time = scenes.time;
    cameras = scenes.cameras;
    player = scenes.player;
    stage = scenes.stage;
    Frame();
  }
  void Frame() {
    UpdateScenes();
    DrawScenes();
  }
  // Input through the bindings reaches the player one frame later (they sample at the end of a frame).
  void Sampled() { Frame(); }
  Player *player = nullptr;
  ControlManager *control = nullptr;
  TimeResult *time = nullptr;
  CameraManager *cameras = nullptr;
  StageObjectManager *stage = nullptr;
};

// Walking with the stick half tilted, running, crouching while running, letting go of the run button,
// stopping, and walking on the keyboard while crouched: each frame's state, speed, position and noise.
TEST_F(PlayerTest, ScriptedWalkRunCrouchAndStop) {
  Build();
  EXPECT_EQ(player->moveState, STAND_IDLE);
  EXPECT_EQ(player->GetPosition().z, -1000.0f);
  EXPECT_EQ(player->GetPosition().y, 0.0f);
  EXPECT_EQ(player->animator.current, "stand_idle");

  // Half tilt forward: target 0.5 x 3.5 = 1.75 reached in 12 steps of 0.15; the step's noise is the
  // row's volume 80 x 0.5 / 100 x 300.
  W().leftY = -500;
  Sampled();
  float z = player->GetPosition().z;
  EXPECT_EQ(player->speed, 0.0f);
  for (int k = 1; k <= 20; ++k) {
    Frame();
    const float speed = std::min(0.15f * k, 1.75f);
    z += speed;
    ASSERT_EQ(player->moveState, STAND_WALK) << k;
    EXPECT_NEAR(player->speed, speed, 1e-5f) << k;
    EXPECT_NEAR(player->GetPosition().z, z, 1e-3f) << k;
    EXPECT_NEAR(player->GetPosition().x, 0.0f, 1e-4f);
    EXPECT_FLOAT_EQ(player->noiseRadius, 120.0f) << k;
    EXPECT_EQ(player->stamina, 100.0f);
  }
  EXPECT_EQ(player->animator.current, "stand_walk");

  // Run: the walking row still steps as a walk once (its own target 3.5, tilt 1), then the run row.
  W().leftY = -1000;
  W().padButtons = PAD_RUN;
  Sampled();
  EXPECT_EQ(player->moveState, STAND_WALK);
  EXPECT_NEAR(player->speed, 1.75f, 1e-5f);
  Frame();
  EXPECT_EQ(player->moveState, STAND_RUN);
  EXPECT_NEAR(player->speed, 1.75f + 0.15f, 1e-5f);
  float speed = player->speed;
  z = player->GetPosition().z;
  float stamina = player->stamina;
  for (int k = 1; k <= 15; ++k) {
    Frame();
    speed = std::min(speed + 0.4f, 6.5f);
    z += speed;
    stamina -= 0.1f;
    ASSERT_EQ(player->moveState, STAND_RUN) << k;
    EXPECT_NEAR(player->speed, speed, 1e-4f) << k;
    EXPECT_NEAR(player->GetPosition().z, z, 1e-2f) << k;
    EXPECT_FLOAT_EQ(player->noiseRadius, 500.0f);
    EXPECT_NEAR(player->stamina, stamina, 1e-4f);
  }
  EXPECT_EQ(player->runBonus, 0.5f);
  EXPECT_EQ(player->animator.current, "stand_run");

  // Space pressed while running: crouch-run (target 3.5, slowing by 0.5), noise 60 x 1 / 100 x 100.
  W().keys[KEY_SPACE] = true;
  Sampled();
  W().keys[KEY_SPACE] = false;
  Frame();  // the running row steps as a run once more
  EXPECT_EQ(player->moveState, CROUCH_RUN);
  EXPECT_EQ(player->speed, 6.5f);
  EXPECT_FLOAT_EQ(player->noiseRadius, 500.0f);
  speed = player->speed;
  for (int k = 1; k <= 8; ++k) {
    Frame();
    speed = std::max(speed - 0.5f, 3.5f);
    ASSERT_EQ(player->moveState, CROUCH_RUN) << k;
    EXPECT_NEAR(player->speed, speed, 1e-4f) << k;
    EXPECT_FLOAT_EQ(player->noiseRadius, 60.0f);
  }
  EXPECT_EQ(player->animator.current, "crouch_run");

  // Run released: crouch-walk, target 1.7, and the crouching walk's noise is negative.
  W().padButtons = 0;
  Sampled();
  Frame();  // the crouch-running row steps as a run once more
  EXPECT_EQ(player->moveState, CROUCH_WALK);
  EXPECT_EQ(player->speed, 3.5f);
  EXPECT_FLOAT_EQ(player->noiseRadius, 60.0f);
  speed = player->speed;
  for (int k = 1; k <= 6; ++k) {
    Frame();
    speed = std::max(speed - 0.5f, 1.7f);
    EXPECT_NEAR(player->speed, speed, 1e-4f) << k;
    EXPECT_FLOAT_EQ(player->noiseRadius, -0.4f);
  }
  EXPECT_EQ(player->runBonus, 0.0f);

  // Stick released: crouching still; the speed falls by 0.5 while the position stays, noise 0 at once.
  W().leftY = 0;
  Sampled();
  const VEC3F stopped = player->GetPosition();
  speed = player->speed;
  Frame();
  EXPECT_EQ(player->moveState, CROUCH_IDLE);
  EXPECT_EQ(player->noiseRadius, 0.0f);
  EXPECT_EQ(player->GetPosition().z, stopped.z);
  speed = std::max(speed - 0.5f, 0.0f);
  EXPECT_NEAR(player->speed, speed, 1e-5f);
  for (int k = 1; k <= 5; ++k) {
    Frame();
    speed = std::max(speed - 0.5f, 0.0f);
    EXPECT_NEAR(player->speed, speed, 1e-5f);
    EXPECT_EQ(player->GetPosition().z, stopped.z);
    EXPECT_EQ(player->noiseRadius, 0.0f);
  }
  EXPECT_EQ(player->speed, 0.0f);

  // W on the keyboard while crouched: the state stays idle, the speed heads for 3 x 1.7.
  W().keys[KEY_W] = true;
  z = player->GetPosition().z;
  for (int k = 1; k <= 60; ++k) {
    Frame();
    speed = std::min(speed + 0.1f, 5.1f);
    z += speed;
    ASSERT_EQ(player->moveState, CROUCH_IDLE);
    EXPECT_NEAR(player->speed, speed, 1e-4f) << k;
    EXPECT_NEAR(player->GetPosition().z, z, 2e-2f) << k;
    EXPECT_FLOAT_EQ(player->noiseRadius, -0.4f);
  }
  EXPECT_TRUE(player->keyboardMove);
  EXPECT_EQ(player->animator.current, "crouch_idle");
}

// A walking step whose sound row was left out (its volume cell is no number) arms no sound and makes
// the noise of a full volume of 100: 100 x 0.5 / 100 x 300 at half tilt.
TEST_F(PlayerTest, AFootstepWithoutItsSoundRowMakesTheNoiseOfFullVolume) {
  filebytes::WriteBytes("data/csv/sound3DInfo.csv",
                        "name,path,radius,minVolume,maxVolume,loop\n"
                        "stand_walk,data/sound/SE/Player/foot_walk.wav,-1,loud,80,0\n");
  Build();
  W().leftY = -500;
  Sampled();
  Frame();
  ASSERT_EQ(player->moveState, STAND_WALK);
  EXPECT_FLOAT_EQ(player->noiseRadius, 150.0f);
}

TEST_F(PlayerTest, RunningSpendsStaminaUntilTheGaitDropsToAWalk) {
  Build();
  W().leftY = -1000;
  W().padButtons = PAD_RUN;
  Sampled();
  Frame();
  ASSERT_EQ(player->moveState, STAND_RUN);
  int frames = 1;
  while (player->canRun && frames < 1200) {
    Frame();
    ++frames;
  }
  // 0.1 a step from 100: about a thousand steps.
  EXPECT_NEAR(frames, 1001, 2);
  EXPECT_EQ(player->stamina, 0.0f);
  EXPECT_EQ(player->moveState, STAND_WALK);
  // Walking with the run button held: the gait stays a walk while the stamina comes back.
  for (int k = 0; k < 100; ++k) Frame();
  EXPECT_EQ(player->moveState, STAND_WALK);
  EXPECT_NEAR(player->stamina, 10.0f, 0.2f);
  EXPECT_LE(player->speed, 3.5f);
  player->stamina = 99.95f;
  Frame();
  EXPECT_TRUE(player->canRun);
  EXPECT_EQ(player->stamina, 100.0f);
  Frame();
  EXPECT_EQ(player->moveState, STAND_RUN);
}

TEST_F(PlayerTest, IdlingGainsStaminaPastTheLimitUntilTheNextStep) {
  Build();
  player->stamina = 50.0f;
  for (int k = 0; k < 600; ++k) Frame();
  EXPECT_NEAR(player->stamina, 170.0f, 0.05f);
  W().leftY = -1000;
  Sampled();
  Frame();
  EXPECT_EQ(player->stamina, 100.0f);
}

TEST_F(PlayerTest, TurnsTheShortWayAcrossTheSeam) {
  Build();
  player->facing = 170 * DEG;
  player->cameraRotation.y = 10 * DEG;
  W().keys[KEY_S] = true;  // 180 degrees from the camera: -170
  const float expected[] = {175 * DEG, 3.1415927f, -175 * DEG, -170 * DEG};
  for (float e : expected) {
    Frame();
    EXPECT_NEAR(player->facing, e, 2e-6f);
    EXPECT_EQ(player->GetRotation().y, player->facing);
  }
  Frame();
  EXPECT_NEAR(player->facing, -170 * DEG, 2e-6f);
}

TEST_F(PlayerTest, WallsStopTheBodyAndSpaceWalksThrough) {
  Row wall;
  wall.kind = 5;
  wall.position = {0, 0, -700};
  wall.collision = 2;
  wall.top = {-500, 0, 0};
  wall.bottom = {500, 300, 100};  // its near face at z -700
  Build({wall});
  W().keys[KEY_W] = true;
  for (int k = 0; k < 120; ++k) {
    Frame();
    EXPECT_LE(player->GetPosition().z, -700.0f - 55.0f + 1e-2f) << k;
    EXPECT_NEAR(player->GetPosition().x, 0.0f, 1e-3f);
  }
  EXPECT_NEAR(player->GetPosition().z, -755.0f, 0.5f);
  // Space held: no push-out (the press also crouches).
  W().keys[KEY_SPACE] = true;
  for (int k = 0; k < 30; ++k) Frame();
  EXPECT_GT(player->GetPosition().z, -700.0f);
}

// A slab just under the feet pushes the body straight up (45 units: the bottom sphere dips 45 into
// it). A push along the ground keeps its length, but a push straight up has no direction along the
// ground: it is dropped, and the walk goes on straight ahead.
TEST_F(PlayerTest, APushStraightUpIsDropped) {
  Row slab;
  slab.kind = 5;
  slab.position = {0, 0, -1000};
  slab.collision = 2;
  slab.top = {-500, -100, -500};
  slab.bottom = {500, -10, 500};  // its top 10 below the feet
  Build({slab});
  CapsuleCollider probe = *player->capsule;
  probe.SetFromEnds(VEC3F{0, 170, -1000}, VEC3F{0, 0, -1000}, 55.0f);
  VEC3F push = {0, 0, 0};
  stage->PushOutCapsule(probe, &push);
  EXPECT_NEAR(push.x, 0.0f, 1e-3f);
  EXPECT_NEAR(push.y, 45.0f, 1e-3f);
  EXPECT_NEAR(push.z, 0.0f, 1e-3f);
  W().keys[KEY_W] = true;
  for (int k = 0; k < 10; ++k) {
    Frame();
    EXPECT_NEAR(player->GetPosition().x, 0.0f, 1e-3f) << k;
    EXPECT_NEAR(player->GetPosition().y, 0.0f, 1e-3f) << k;
  }
  EXPECT_GT(player->GetPosition().z, -1000.0f);
}

TEST_F(PlayerTest, TouchingTheGoalEndsTheRun) {
  Build({stageplay::Goal()});
  W().leftY = -1000;
  int frames = 0;
  while (player->moveState != GOAL && frames < 200) {
    Frame();
    ++frames;
  }
  ASSERT_EQ(player->moveState, GOAL);
  // Reached within the ray's reach (the speed plus 60) before the body touches the goal.
  EXPECT_LT(player->GetPosition().z, -850.0f - 55.0f + 60.0f + 4.0f);
  const VEC3F at = player->GetPosition();
  for (int k = 0; k < 10; ++k) Frame();
  EXPECT_EQ(player->moveState, GOAL);
  EXPECT_EQ(player->GetPosition().z, at.z);
  EXPECT_EQ(player->animator.current, "stand_idle");
}

TEST_F(PlayerTest, EightKeyAndFallingBringThePlayerBack) {
  Build();
  W().keys[KEY_W] = true;
  for (int k = 0; k < 30; ++k) Frame();
  player->stamina = 12.0f;
  player->cameraDistance = 400.0f;
  W().keys[KEY_W] = false;
  W().keys[KEY_8] = true;
  Frame();
  W().keys[KEY_8] = false;
  EXPECT_EQ(player->GetPosition().z, -1000.0f);
  EXPECT_FLOAT_EQ(player->stamina, 100.2f);  // reset, then the idle row's gain of the same frame
  EXPECT_EQ(player->cameraDistance, 270.0f);
  EXPECT_NE(player->controlManager, nullptr);
  // Off the ground (no ground below -300): falls until -200, then is back at the spawn point.
  W().modelFiles["data/model/stage/Ground/Stage0.mv1"].groundHeight = -300.0f;
  player->transform.position.y = -150.0f;
  int frames = 0;
  while (player->GetPosition().y > -200.0f && frames < 100) {
    Frame();
    ++frames;
  }
  Frame();
  EXPECT_EQ(player->GetPosition().y, 0.0f);  // reset; the step of gravity starts from a speed of 0
  EXPECT_EQ(player->verticalSpeed, -0.98f);
  EXPECT_EQ(player->GetPosition().z, -1000.0f);
}

TEST_F(PlayerTest, PutsOnCarriesAndTakesOffAWearableObject) {
  Row box;
  box.kind = 8;
  box.position = {0, 0, -850};
  box.collision = 3;
  box.fixed = 0;
  Build({box});
  WearObject *object = stage->wearObjects[0];
  // Nothing within 300 units: the wear key does nothing.
  object->transform.position.z = -500;
  W().keys[KEY_Z] = true;
  Sampled();
  Frame();
  Frame();
  EXPECT_EQ(player->moveState, STAND_IDLE);
  EXPECT_EQ(player->nearestWearObject, nullptr);
  W().keys[KEY_Z] = false;
  object->transform.position.z = -850;
  Frame();
  EXPECT_EQ(player->nearestWearObject, object);
  EXPECT_GT(object->color.r, 0.59f);

  W().keys[KEY_Z] = true;
  Sampled();
  W().keys[KEY_Z] = false;
  Frame();
  ASSERT_EQ(player->moveState, COVER_IDLE);
  EXPECT_TRUE(player->puttingOn);
  EXPECT_EQ(player->animator.current, "wear");
  // The stick and the wear key do nothing until the animation ends.
  W().leftY = -1000;
  const VEC3F start = player->GetPosition();
  bool lifted = false, worn = false;
  for (int k = 0; k < 70 && player->puttingOn; ++k) {
    Frame();
    const float t = player->animator.GetState("wear")->time;
    if (!lifted && player->lifted) {
      lifted = true;
      EXPECT_GE(t, 40.0f);
      EXPECT_LE(t, 41.0f);
    }
    if (!worn && player->wearing) {
      worn = true;
      EXPECT_GE(t, 55.0f);
    }
    if (player->puttingOn) {
      EXPECT_EQ(player->GetPosition().z, start.z);
    }
  }
  EXPECT_TRUE(lifted && worn);
  EXPECT_FALSE(player->puttingOn);
  // The frame the animation ends, the cover row reads the stick.
  EXPECT_EQ(player->moveState, COVER_WALK);
  // Worn: cover states at cover speeds, the object rides along at the player's height plus 30.
  for (int k = 0; k < 40; ++k) Frame();
  EXPECT_EQ(player->moveState, COVER_WALK);
  EXPECT_LE(player->speed, 1.5f);
  EXPECT_EQ(player->capsule->radius, 80.0f);
  EXPECT_TRUE(object->fixed);
  EXPECT_EQ(object->GetPosition().z, player->GetPosition().z);
  EXPECT_EQ(object->GetPosition().y, 30.0f);
  EXPECT_NEAR(object->GetRotation().y, WrapAngleOnce(player->GetRotation().y + 3.1415927f), 1e-5f);
  EXPECT_FLOAT_EQ(player->noiseRadius, 50.0f);

  // Taking it off: the animation runs backwards; the enemies cannot catch the player meanwhile.
  W().leftY = 0;
  W().keys[KEY_Z] = true;
  Sampled();
  W().keys[KEY_Z] = false;
  Frame();
  ASSERT_EQ(player->moveState, STAND_IDLE);
  EXPECT_TRUE(player->takingOff);
  EXPECT_TRUE(player->IsWearLocked());
  // The box is grabbed over the head and follows the hands down; hands that come lower than the lift
  // left them (here 200 units lower) set it down on the player's floor, never below it.
  bool grabbed = false;
  for (int k = 0; k < 70 && player->takingOff; ++k) {
    Frame();
    if (!grabbed && player->lifted) {
      grabbed = true;
      for (fakeplay::Frame &frame : W().modelFiles["data/model/player/player.mv1"].frames) {
        if (frame.name == "hand_l" || frame.name == "hand_r") frame.offset.y -= 200.0f;
      }
    }
    if (grabbed && player->lifted && player->animator.GetState("wear")->time > 39.0f) {
      EXPECT_GE(object->GetPosition().y, player->GetPosition().y) << k;
    }
  }
  EXPECT_TRUE(grabbed);
  EXPECT_FALSE(player->takingOff);
  EXPECT_FALSE(player->wearing);
  EXPECT_FALSE(object->fixed);
  for (int k = 0; k < 200; ++k) Frame();
  EXPECT_EQ(object->GetPosition().y, 0.0f);
  EXPECT_EQ(player->animator.current, "stand_idle");
}

PlayerCapture Dive(float yaw) {
  PlayerCapture capture;
  capture.yaw = yaw;
  capture.strugglePoints = 60000;
  capture.cameraDistance = 170;
  capture.riseSpeed = 8;
  capture.throwSpeed = 35;
  capture.cameraOffset = {-60, 95, 0};
  capture.cameraTargetOffset = {0, 30, 10};
  capture.cameraAngles = {0.5f, yaw + 1.5707964f, 0};
  return capture;
}

TEST_F(PlayerTest, CaughtThrownPinnedAndStrugglingFree) {
  Build();
  player->Capture(Dive(0.0f));
  EXPECT_EQ(player->GetMoveState(), CAUGHT);
  EXPECT_EQ(player->GetCaptureStage(), C_BLOW);
  EXPECT_EQ(W().sounds[player->damageSound].plays, 1);
  // Thrown back against the facing, the throw slowing by 1.3 a frame.
  float z = player->GetPosition().z, knock = 35.0f;
  for (int k = 0; k < 5; ++k) {
    Frame();
    z -= knock;
    knock -= 1.3f;
    EXPECT_NEAR(player->GetPosition().z, z, 1e-3f);
  }
  int frames = 0;
  while (player->captureState != C_LYING && frames < 100) {
    Frame();
    ++frames;
  }
  ASSERT_EQ(player->captureState, C_LYING);
  EXPECT_EQ(player->knockbackSpeed, 0.0f);
  EXPECT_EQ(player->GetPosition().y, 0.0f);
  // Thrown: the camera eased from 170 to 150 by 1.8 a frame; lying: toward 400 by 8.
  EXPECT_NEAR(player->cameraDistance, 158.0f, 1e-3f);
  // Pinned: shaking the stick from side to side takes 2000 a frame off the counter.
  player->SetCaptureStage(C_RESIST);
  int shakes = 0;
  while (player->captureState == C_RESIST && shakes < 100) {
    W().leftY = (shakes % 2) ? 1000 : -1000;
    Frame();
    ++shakes;
  }
  EXPECT_EQ(player->captureState, C_RESIST_STAND);
  EXPECT_NEAR(shakes, 32, 1);
  const float left = player->struggleTimeMax;
  EXPECT_NEAR(left, 7.2f - shakes / 60.0f, 1e-3f);
  W().leftY = 0;
  while (player->moveState == CAUGHT && frames < 200) {
    Frame();
    ++frames;
  }
  EXPECT_EQ(player->moveState, STAND_IDLE);
  EXPECT_EQ(player->captureState, C_DEF);
  // The next capture gives only the time that was left.
  player->Capture(Dive(1.0f));
  EXPECT_EQ(player->struggleTime, left);
  EXPECT_EQ(player->GetRotation().y, 1.0f);
}

TEST_F(PlayerTest, AStillStickLosesTheStruggleAndTheNineKeyWinsIt) {
  Build();
  player->Capture(Dive(0.0f));
  player->SetCaptureStage(C_RESIST);
  int frames = 0;
  while (player->moveState != HELD && frames < 600) {
    Frame();
    ++frames;
  }
  EXPECT_EQ(player->moveState, HELD);
  EXPECT_EQ(player->captureState, C_RESIST_FAIL);
  EXPECT_NEAR(frames, 432, 2);  // 7.2 seconds of 1/60
  EXPECT_EQ(player->struggleTime, 0.0f);
  // The camera comes in from 400 to 200 as the time runs out.
  EXPECT_NEAR(player->cameraTargetDistance, 200.0f, 1.0f);

  player->Reset();
  player->Capture(Dive(0.0f));
  player->SetCaptureStage(C_RESIST);
  Frame();
  W().keys[KEY_9] = true;
  Frame();
  EXPECT_EQ(player->captureState, C_RESIST_STAND);
  EXPECT_NEAR(player->struggleTimeMax, 7.2f - 2.0f / 60.0f, 1e-4f);
}

TEST_F(PlayerTest, CameraRigFollowsTheStickAndTheSituation) {
  Build();
  // A full right-stick push: the yaw speed grows by half a degree a frame to 3 degrees in 6 frames.
  W().rightX = 1000;
  Sampled();
  for (int k = 1; k <= 8; ++k) {
    Frame();
    EXPECT_NEAR(player->cameraTurnSpeed.y, std::min(k * 0.008726646f, 0.05235988f), 1e-6f) << k;
  }
  // Pitch: never past 50 degrees with the stick, nor past -20 with the arrow keys.
  W().rightX = 0;
  W().rightY = 1000;
  for (int k = 0; k < 60; ++k) Frame();
  EXPECT_FLOAT_EQ(player->cameraRotation.x, 0.87266463f);
  W().rightY = 0;
  W().keys[KEY_UP] = true;
  for (int k = 0; k < 60; ++k) Frame();
  EXPECT_FLOAT_EQ(player->cameraRotation.x, -0.34906587f);
  W().keys[KEY_UP] = false;
  W().keys[KEY_RIGHT] = true;
  for (int k = 0; k < 200; ++k) Frame();
  EXPECT_LE(std::fabs(player->cameraRotation.y), 3.1415927f);
  W().keys[KEY_RIGHT] = false;
  // The target camera: the pivot offset and the distance behind it turned by the camera's angles, and
  // the target offset turned by its yaw only.
  const CameraBase *target = cameras->cameras[CAMERA_TARGET];
  using namespace geomref;
  const M3 turn = Rotation(player->cameraRotation);
  const V pivot = FromF(player->cameraPivotOffset) + V{0, 0, -player->cameraDistance};
  const V expected = FromF(player->GetPosition()) + Apply(pivot, turn);
  EXPECT_NEAR(target->transform.position.x, expected.x, 1e-2);
  EXPECT_NEAR(target->transform.position.y, expected.y, 1e-2);
  EXPECT_NEAR(target->transform.position.z, expected.z, 1e-2);
  const V look = FromF(player->GetPosition()) + Apply(FromF(player->cameraTargetOffset), RotY(player->cameraRotation.y));
  EXPECT_NEAR(target->target.x, look.x, 1e-2);
  EXPECT_NEAR(target->target.z, look.z, 1e-2);
  // Chased: the distance climbs to 500 and sits at 499 where the two pulls balance; the pivot at 145.
  player->chased = true;
  for (int k = 0; k < 100; ++k) Frame();
  EXPECT_FLOAT_EQ(player->cameraDistance, 499.0f);
  EXPECT_FLOAT_EQ(player->cameraPivotOffset.y, 145.0f);
  // With the free camera active the rig keeps easing but the target camera stays where it was.
  const VEC3F placed = target->transform.position;
  cameras->activeIndex = CAMERA_FREE;
  player->chased = false;
  for (int k = 0; k < 10; ++k) Frame();
  EXPECT_FLOAT_EQ(player->cameraDistance, 489.0f);
  EXPECT_EQ(target->transform.position.z, placed.z);
}

// Every row of the player's animation table is loaded once, by the animator that owns it (the
// tear-down checks that each is deleted once).
TEST_F(PlayerTest, EachAnimationFileIsLoadedOnce) {
  Build();
  int rows = 0;
  for (const std::string &load : W().loads) {
    if (load.rfind("model data/model/player/anim/", 0) != 0) continue;
    ++rows;
    EXPECT_EQ(std::count(W().loads.begin(), W().loads.end(), load), 1) << load;
  }
  EXPECT_EQ(rows, 15);
}

TEST_F(PlayerTest, PlayTimeCountsFramesSecondsAndMinutes) {
  Build();
  time->minutes = time->seconds = time->frames = 0;
  for (int k = 0; k < 3600 + 61; ++k) Frame();
  EXPECT_EQ(time->minutes, 1.0f);
  EXPECT_EQ(time->seconds, 1.0f);
  EXPECT_EQ(time->frames, 1.0f);
}

TEST_F(PlayerTest, TheEnemiesSeeWhatTheyRead) {
  Build();
  EXPECT_NEAR(player->GetHeadPosition().y, 170.0f, 1e-3f);
  EXPECT_NEAR(player->GetHeadPosition().z, -1000.0f, 1e-3f);
  EXPECT_NEAR(player->GetArmaturePosition().y, 0.0f, 1e-3f);
  // The handle is the player's own live instance of its model file.
  const fakeplay::Model *own = W().Live(player->GetModelHandle());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->path, "data/model/player/player.mv1");
  player->SetChased(true);
  EXPECT_TRUE(player->chased);
  EXPECT_EQ(player->GetCurrentSpeed(), 0.0f);
  // A caught player drops what it wears.
  player->wearing = true;
  player->Capture(Dive(0.0f));
  EXPECT_FALSE(player->IsWearing());
  EXPECT_TRUE(player->puttingOn);
  EXPECT_EQ(player->nearestWearObject, nullptr);
  EXPECT_EQ(player->cameraDistance, 170.0f);
  EXPECT_EQ(player->verticalSpeed, 8.0f);
}

}  // namespace
