// Fog, light, sky and ground, and the cameras, on the fake library: settings applied at creation and
// re-applied by the fog's fifth-call rule, handles with one owner each (the ground's model is the
// resource cache's), the camera slots, the free camera's mouse steering and the target camera's view.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CameraManager.h"
#include "ControlManager.h"
#include "FakePlay.h"
#include "FrameLoop.h"
#include "GameVector.h"
#include "ResourceCache.h"
#include "SceneBase.h"
#include "WorldObjects.h"

namespace {

class WorldObjectsTest : public fakeplay::Fixture {};

TEST_F(WorldObjectsTest, FogIsAppliedAtCreationAndOnEveryFifthDebugCall) {
  {
    Fog fog;
    EXPECT_EQ(W().world, (std::vector<std::string>{"fog 1", "fog colour 0 0 50", "fog range 800 3000"}));
    W().world.clear();
    for (int i = 1; i <= 10; ++i) {
      fog.DebugUpdate();
      const size_t expected = i < 6 ? 3 : 6;
      EXPECT_EQ(W().world.size(), expected) << i;
    }
    fog.fogEnabled = false;
    W().world.clear();
    for (int i = 0; i < 5; ++i) fog.DebugUpdate();
    EXPECT_EQ(W().world.front(), "fog 0");
    W().world.clear();
  }
  EXPECT_EQ(W().world, (std::vector<std::string>{"fog 0"}));
}

TEST_F(WorldObjectsTest, LightReplacesTheDefaultLight) {
  {
    Light light;
    EXPECT_EQ(light.lightHandle, 77);
    EXPECT_EQ(W().world, (std::vector<std::string>{"light -1 -0.8 -0.2", "ambient 77 0.1 0.1 0.1 1", "default light 0",
                                                   "enable 77 1", "diffuse 77 0.31 0.31 0.72 1"}));
    light.Draw();
  }
  EXPECT_EQ(W().lights, 0);
}

TEST_F(WorldObjectsTest, SkyOwnsItsModelAndTexture) {
  W().modelFiles[SKY_MODEL_PATH].frames = {{"root", -1, {0, 0, 0}}};
  {
    Sky sky;
    sky.Init();
    EXPECT_GE(sky.modelHandle, 0);
    EXPECT_GE(sky.skyTexture, 0);
    EXPECT_EQ(W().models[sky.modelHandle].texture, sky.skyTexture);
    sky.Draw();
    EXPECT_EQ(W().models[sky.modelHandle].renders, 1);
    sky.visible = false;
    sky.Draw();
    EXPECT_EQ(W().models[sky.modelHandle].renders, 1);
  }
  EXPECT_EQ(W().LiveModels(), 0);
  EXPECT_TRUE(W().liveGraphs.empty());
  // Without the texture the model keeps its own.
  W().missingGraphs.insert(SKY_TEXTURE_PATH);
  Sky bare;
  bare.Init();
  EXPECT_EQ(bare.skyTexture, -1);
  EXPECT_EQ(W().models[bare.modelHandle].texture, -1);
  EXPECT_EQ(W().doubleDeletes, 0);
}

// Two scenes share the cached ground model; the grounds let go of it and the cache deletes it once.
TEST_F(WorldObjectsTest, GroundsShareTheCachedModelWhichTheCacheDeletes) {
  W().modelFiles[GROUND_MODEL_PATH].frames = {{"root", -1, {0, 0, 0}}};
  SceneBase *first = new SceneBase();
  Ground *a = first->AddGround();
  SceneBase *second = new SceneBase();
  Ground *b = second->AddGround();
  EXPECT_EQ(a->modelHandle, b->modelHandle);
  EXPECT_FLOAT_EQ(a->color.r, 0.2f);
  EXPECT_EQ(a->color.a, 1.0f);
  delete first;
  EXPECT_EQ(W().LiveModels(), 1);
  delete second;
  currentScene = nullptr;
  ReleaseResourceCache();
  EXPECT_EQ(W().LiveModels(), 0);
  EXPECT_EQ(W().doubleDeletes, 0);
  size_t loads = 0;
  for (const std::string &load : W().loads) loads += load == "model " + GROUND_MODEL_PATH;
  EXPECT_EQ(loads, 1u);
}

class CameraTest : public fakeplay::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    persistentScene = new SceneBase(SceneBase::PersistentTag{});
    control = new ControlManager(persistentScene);
    persistentScene->AddObject(control);
  }
  void TearDown() override {
    delete persistentScene;
    persistentScene = nullptr;
    Fixture::TearDown();
  }
  ControlManager *control = nullptr;
};

TEST_F(CameraTest, ManagerSlotsAndTheDefaultTransform) {
  CameraManager manager;
  const Transform before = manager.GetCameraTransform();
  EXPECT_EQ(before.scale.x, 1.0f);
  EXPECT_EQ(before.position.y, 0.0f);
  manager.Init();
  ASSERT_NE(dynamic_cast<TargetCamera *>(manager.cameras[CAMERA_TARGET]), nullptr);
  ASSERT_NE(dynamic_cast<FreeCamera *>(manager.cameras[CAMERA_FREE]), nullptr);
  EXPECT_EQ(manager.cameras[2], nullptr);
  manager.activeIndex = CAMERA_FREE;
  EXPECT_EQ(manager.GetCameraTransform().position.y, 200.0f);
  manager.activeIndex = 2;
  EXPECT_EQ(manager.GetCameraTransform().position.y, 0.0f);
  manager.Update();
  manager.Draw();
  EXPECT_EQ(W().lookAts, 0);
  manager.activeIndex = CAMERA_TARGET;
  manager.cameras[CAMERA_TARGET]->transform.position = {1, 2, 3};
  manager.cameras[CAMERA_TARGET]->target = {4, 5, 6};
  manager.Draw();
  EXPECT_EQ(W().eye.z, 3.0f);
  EXPECT_EQ(W().lookTarget.x, 4.0f);
  manager.drawEnabled = false;
  manager.Draw();
  EXPECT_EQ(W().lookAts, 1);
}

TEST_F(CameraTest, FreeCameraTurnsWithTheMiddleButtonAndStopsAt89Degrees) {
  FreeCamera camera;
  ASSERT_EQ(camera.controlManager, control);
  W().mouseButtons = 4;
  control->Update();
  W().mouseX = 80;
  W().mouseY = 8000;  // past the bottom: the cursor wraps to the top, the previous position moves up by 900 too
  control->Update();
  camera.Update();
  EXPECT_NEAR(camera.transform.rotation.y, 80 * 0.0021816615f, 1e-6f);
  EXPECT_EQ(control->mouseY, 0);
  EXPECT_FLOAT_EQ(camera.transform.rotation.x, 1.553343f);
  camera.Draw();
  // Looking along (0, 0, 500) turned by the camera's rotation.
  const VEC3F look = W().lookTarget - W().eye;
  EXPECT_NEAR(Length(look), 500.0f, 1e-2f);
  EXPECT_LT(look.y, -499.0f);  // a positive pitch looks down
}

TEST_F(CameraTest, FreeCameraMovesAgainstTheDragAndAlongTheWheel) {
  FreeCamera camera;
  W().mouseX = 400;
  W().mouseY = 300;
  control->Update();
  // Right drag to the right: the camera moves 40 to its left, whatever the drag's length.
  W().mouseButtons = 2;
  W().mouseX = 700;
  control->Update();
  camera.Update();
  EXPECT_NEAR(camera.transform.position.x, -40.0f, 1e-4f);
  EXPECT_NEAR(camera.transform.position.y, 200.0f, 1e-4f);
  // With left shift the step doubles; two wheel notches move 2 x 80 forward.
  W().mouseButtons = 0;
  W().keys[42] = true;
  W().wheel = 2;
  control->Update();
  camera.Update();
  EXPECT_NEAR(camera.transform.position.z, 160.0f, 1e-3f);
}

}  // namespace
