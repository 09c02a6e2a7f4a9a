// Stage objects on fixture tables and the fake library: the stage and model tables (header rows,
// empty cells, rows that cannot be placed), colliders built from the rows, one owner per model,
// spawn placement, falling onto the ground, culling and debug wires, and the capsule push-out.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CameraManager.h"
#include "ControlManager.h"
#include "DataError.h"
#include "DataReports.h"
#include "EnemyManager.h"
#include "FrameLoop.h"
#include "GameVector.h"
#include "SceneBase.h"
#include "StagePlay.h"
#include "StageSelector.h"
#include "WorldObjects.h"
#include "stageObjectManager.h"

namespace {

using stageplay::Row;

using datareports::g_reports;

struct Spawned {
  std::string name;
  VEC3F position;
  float yaw;
};
std::vector<Spawned> g_spawned;
void Spawn(EnemyManager *, const std::string &name, const Transform &t) {
  g_spawned.push_back({name, t.position, t.rotation.y});
}

class StageObjectsTest : public fakeplay::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    g_reports.clear();
    g_spawned.clear();
    SetDataErrorObserver(datareports::Collect);
    persistentScene = new SceneBase(SceneBase::PersistentTag{});
    control = new ControlManager(persistentScene);
    persistentScene->AddObject(control);
    selector = new StageSelector(persistentScene);
    selector->stage = 3;
    persistentScene->AddObject(selector);
    scene = new SceneBase();
    stageplay::WriteModelTable(W());
    stageplay::AddGround(W());
  }
  void TearDown() override {
    delete scene;
    currentScene = nullptr;
    delete persistentScene;
    persistentScene = nullptr;
    SetStageEnemySpawner(nullptr);
    SetDataErrorObserver(nullptr);
    Fixture::TearDown();
  }
  ControlManager *control = nullptr;
  StageSelector *selector = nullptr;
  SceneBase *scene = nullptr;
};

TEST_F(StageObjectsTest, HeaderOnlyTableGivesAnEmptyStage) {
  stageplay::WriteStage({});
  StageObjectManager manager;
  EXPECT_TRUE(manager.objects.empty());
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_NE(g_reports[0].find("stageData->GetLines() > 1"), std::string::npos);
  EXPECT_EQ(selector->stage, 0);
}

TEST_F(StageObjectsTest, RowsBuildObjectsWithTheirColliders) {
  Row capsule;
  capsule.kind = 6;
  capsule.position = {100, 0, 50};
  capsule.collision = 1;
  capsule.top = {0, 200, 0};
  capsule.radius = 50;
  Row box;
  box.kind = 7;
  box.position = {-300, 0, 0};
  box.scale = {2, 1, 1};
  box.collision = 2;
  box.top = {-50, 0, -50};
  box.bottom = {50, 100, 50};
  Row wear;
  wear.kind = 8;
  wear.collision = 3;
  wear.fixed = 0;
  // A header row between the objects, and a row with an empty scale.x cell (a mirrored object).
  stageplay::WriteStage({capsule, box, wear}, stageplay::StageHeader() +
                                                  "9,1,2,3,,1,1,0,0,0,1,0,0,0,0,0,0,0,0\r\n");
  StageObjectManager manager;
  EXPECT_TRUE(g_reports.empty());
  EXPECT_EQ(selector->stage, 0);
  ASSERT_EQ(manager.objects.size(), 3u);
  ASSERT_EQ(manager.wearObjects.size(), 1u);
  ASSERT_EQ(manager.rows.size(), 4u);
  // The capsule's axis runs from the position to the top less the radius: its body spans -50 to 200.
  const CapsuleCollider &c = *manager.objects[0]->capsuleCollider;
  const LineSegment axis = LineSegment::FromCapsule(c);
  EXPECT_NEAR(axis.start.y, 0.0f, 1e-4f);
  EXPECT_NEAR(axis.end.y, 150.0f, 1e-4f);
  EXPECT_NEAR(axis.end.x, 100.0f, 1e-4f);
  EXPECT_EQ(c.radius, 50.0f);
  EXPECT_EQ(manager.objects[0]->boxCollider, nullptr);
  // The box's corners are scaled by the row's scale.
  const BoxCollider &b = *manager.objects[1]->boxCollider;
  EXPECT_EQ(b.halfSize.x, 100.0f);
  EXPECT_EQ(b.halfSize.y, 50.0f);
  EXPECT_EQ(b.halfSize.z, 50.0f);
  EXPECT_EQ(b.centreOffset.y, 50.0f);
  EXPECT_EQ(b.position.x, -300.0f);
  EXPECT_EQ(manager.objects[2]->GetScale().x, -1.0f);
  EXPECT_EQ(manager.objects[2]->GetPosition().z, 3.0f);
  EXPECT_FALSE(manager.wearObjects[0]->fixed);
  // The wearable model's frame pCylinder1 was straightened.
  EXPECT_EQ(W().models[manager.wearObjects[0]->modelHandle].user.count(1), 1u);
  // Every object has its own copy of its kind's model.
  EXPECT_NE(manager.objects[1]->modelHandle, manager.objects[2]->modelHandle);
  EXPECT_EQ(W().models[manager.objects[1]->modelHandle].path, "data/model/kind7.mv1");
}

// A number cell that is not a number leaves its row out; a kind without a model row is placed all
// the same, without a model (an invalid handle that draws nothing).
TEST_F(StageObjectsTest, RowsThatCannotBePlacedAreReportedWithTheirLine) {
  Row good;
  Row distant;
  distant.kind = 43;  // the model table describes kinds 0 to 42
  Row negative;
  negative.kind = -1;
  stageplay::WriteStage({good, distant, negative}, "x5,0,0,0,1,1,1,0,0,0,1,0,0,0,0,0,0,0,0\r\n5,0,0,0,1,1,1,0,0,0,1,,0,0,0,0,0,0,0\r\n");
  StageObjectManager manager;
  ASSERT_EQ(manager.objects.size(), 3u);
  EXPECT_NE(manager.objects[0]->modelHandle, -1);
  EXPECT_EQ(manager.objects[1]->modelKind, 43);
  EXPECT_EQ(manager.objects[1]->modelHandle, -1);
  EXPECT_EQ(manager.objects[2]->modelKind, -1);
  EXPECT_EQ(manager.objects[2]->modelHandle, -1);
  ASSERT_EQ(g_reports.size(), 4u);
  EXPECT_NE(g_reports[0].find("data/csv/ObjectStage0.csv: line 5, column 1"), std::string::npos);  // "x5"
  EXPECT_NE(g_reports[1].find("line 6, column 12"), std::string::npos);                            // empty collision
  EXPECT_NE(g_reports[2].find("line 3"), std::string::npos);
  EXPECT_NE(g_reports[2].find("ModelPlace.csv"), std::string::npos);
  EXPECT_NE(g_reports[3].find("line 4"), std::string::npos);
}

// The model table describes kinds 0 to 2 only: the goal (42), an enemy marker (3) and a capsule
// (10) keep their colliders, the marker still spawns its enemy and the goal is still there to reach;
// only their models are missing. A model table without rows gives every row that form.
TEST_F(StageObjectsTest, KindsWithoutAModelRowStillPlaceTheirObjects) {
  SetStageEnemySpawner(Spawn);
  Row marker;
  marker.kind = 3;
  marker.position = {300, 0, 7};
  Row capsule;
  capsule.kind = 10;
  capsule.collision = 1;
  capsule.top = {0, 200, 0};
  capsule.radius = 50;
  for (int kinds : {3, 0}) {
    g_reports.clear();
    g_spawned.clear();
    stageplay::WriteModelTable(W(), kinds);
    stageplay::WriteStage({stageplay::Goal(), marker, capsule});
    scene->AddObject(new EnemyManager());
    StageObjectManager *manager = new StageObjectManager(scene);
    scene->AddObject(manager);
    scene->Update();
    ASSERT_EQ(manager->objects.size(), 3u) << kinds;
    for (const StageObject *object : manager->objects) EXPECT_EQ(object->modelHandle, -1) << kinds;
    EXPECT_EQ(manager->objects[0]->modelKind, 42);
    ASSERT_NE(manager->objects[0]->boxCollider, nullptr);
    EXPECT_EQ(manager->objects[0]->boxCollider->halfSize.y, 100.0f);
    ASSERT_NE(manager->objects[2]->capsuleCollider, nullptr);
    EXPECT_EQ(manager->objects[2]->capsuleCollider->radius, 50.0f);
    ASSERT_EQ(g_spawned.size(), 1u) << kinds;
    EXPECT_EQ(g_spawned[0].name, "claire");
    EXPECT_EQ(g_spawned[0].position.x, 300.0f);
    // One report per row without a model row (the goal, the marker, the capsule), and one for an
    // empty model table.
    ASSERT_EQ(g_reports.size(), kinds == 0 ? 4u : 3u) << kinds;
    if (kinds == 0) {
      EXPECT_NE(g_reports[0].find("model->GetLines() > 1"), std::string::npos) << g_reports[0];
    }
    EXPECT_NE(g_reports.back().find("line 4, column 1: model kind 10 has no row"), std::string::npos) << g_reports.back();
    delete scene;
    scene = new SceneBase();
  }
}

TEST_F(StageObjectsTest, EveryModelHasOneOwner) {
  Row a, b;
  b.collision = 3;
  stageplay::WriteStage({a, a, b});
  {
    StageObjectManager manager;
    EXPECT_EQ(W().LiveModels(), 3 + 1);  // three copies and the cached model of their kind
  }
  EXPECT_EQ(W().LiveModels(), 1);
  ReleaseResourceCache();
  EXPECT_EQ(W().LiveModels(), 0);
  EXPECT_EQ(W().doubleDeletes, 0);
}

TEST_F(StageObjectsTest, InitPlacesTheEnemiesAndHidesTheirMarkers) {
  SetStageEnemySpawner(Spawn);
  std::vector<Row> rows;
  for (int kind : {1, 4, 2, 3, 0}) {
    Row r;
    r.kind = kind;
    r.position = {float(kind * 100), 0, 7};
    r.rotation = {0, 0.5f, 0};
    r.collision = kind == 0 ? 2 : 0;
    r.top = {-10, 0, -10};
    r.bottom = {10, 10, 10};
    rows.push_back(r);
  }
  stageplay::WriteStage(rows);
  scene->AddObject(new EnemyManager());
  StageObjectManager *manager = new StageObjectManager(scene);
  scene->AddObject(manager);
  scene->Update();
  ASSERT_EQ(g_spawned.size(), 4u);
  const char *names[] = {"tim_1", "tim_2", "fox", "claire"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g_spawned[size_t(i)].name, names[i]);
  EXPECT_EQ(g_spawned[0].position.x, 100.0f);
  EXPECT_EQ(g_spawned[0].yaw, 0.5f);
  for (StageObject *object : manager->objects) EXPECT_EQ(object->visible, object->modelKind == 0);
  // Without a player the player's spawn row stays visible; it keeps its collider either way.
  EXPECT_NE(manager->objects[4]->boxCollider, nullptr);
}

TEST_F(StageObjectsTest, LooseObjectsFallOntoTheGround) {
  Row loose;
  loose.position = {0, 300, 0};
  loose.fixed = 0;
  Row floating = loose;
  floating.fixed = 1;
  Row wear = loose;
  wear.collision = 3;
  stageplay::WriteStage({loose, floating, wear});
  scene->AddGround();
  StageObjectManager *manager = new StageObjectManager(scene);
  scene->AddObject(manager);
  // Falling speeds grow by 0.49 (objects) and 0.054444447 (wearable objects) per frame.
  float speed = 0, y = 300;
  for (int frame = 0; frame < 3; ++frame) {
    scene->Update();
    y -= speed;
    speed += 0.49f;
    EXPECT_FLOAT_EQ(manager->objects[0]->GetPosition().y, y) << frame;
  }
  for (int frame = 0; frame < 100; ++frame) scene->Update();
  EXPECT_EQ(manager->objects[0]->GetPosition().y, 0.0f);
  EXPECT_EQ(manager->objects[0]->fallSpeed, 0.0f);
  EXPECT_EQ(manager->objects[1]->GetPosition().y, 300.0f);
  EXPECT_LT(manager->wearObjects[0]->GetPosition().y, 300.0f);
  // A wearable object out of view neither shows nor falls.
  manager->wearObjects[0]->transform.position.y = 100;
  manager->wearObjects[0]->fallSpeed = 0;
  W().outsideView = true;
  for (int frame = 0; frame < 10; ++frame) scene->Update();
  EXPECT_EQ(manager->wearObjects[0]->GetPosition().y, 100.0f);
  EXPECT_EQ(W().models[manager->wearObjects[0]->modelHandle].visible, 0);
  W().outsideView = false;
  for (int frame = 0; frame < 200; ++frame) scene->Update();
  EXPECT_EQ(manager->wearObjects[0]->GetPosition().y, 0.0f);
  EXPECT_EQ(W().models[manager->wearObjects[0]->modelHandle].visible, 1);
}

// A floating wearable object knows the ground too: once the player sets it down (it is no longer
// held fixed) it falls onto the ground instead of through it for ever.
TEST_F(StageObjectsTest, AFloatingWearableObjectSetDownLandsOnTheGround) {
  Row floating;
  floating.position = {0, 300, 0};
  floating.fixed = 1;
  floating.collision = 3;
  stageplay::WriteStage({floating});
  scene->AddGround();
  StageObjectManager *manager = new StageObjectManager(scene);
  scene->AddObject(manager);
  scene->Update();
  ASSERT_EQ(manager->wearObjects.size(), 1u);
  WearObject &wear = *manager->wearObjects[0];
  EXPECT_EQ(wear.GetPosition().y, 300.0f);
  wear.fixed = false;
  for (int frame = 0; frame < 200; ++frame) scene->Update();
  EXPECT_EQ(wear.GetPosition().y, 0.0f);
  EXPECT_EQ(wear.fallSpeed, 0.0f);
}

TEST_F(StageObjectsTest, FarObjectsAreCulledButTheirWiresShowWithTheZeroKey) {
  Row nearby, distant;
  nearby.collision = 1;
  nearby.top = {0, 100, 0};
  nearby.radius = 10;
  distant.position = {0, 0, 4100};
  distant.collision = 2;
  distant.top = {1, 1, 1};
  stageplay::WriteStage({nearby, distant});
  CameraManager *cameras = scene->AddCameraManager();
  StageObjectManager *manager = new StageObjectManager(scene);
  scene->AddObject(manager);
  scene->Update();
  scene->Draw();
  EXPECT_EQ(W().models[manager->objects[0]->modelHandle].renders, 1);
  EXPECT_EQ(W().models[manager->objects[1]->modelHandle].renders, 0);
  EXPECT_EQ(W().lines + W().capsules, 0);
  cameras->cameras[CAMERA_TARGET]->transform.position = {0, 0, 200};
  W().keys[11] = true;  // the 0 key
  control->Update();
  scene->Update();
  scene->Draw();
  EXPECT_TRUE(manager->debugDraw);
  EXPECT_EQ(W().models[manager->objects[1]->modelHandle].renders, 1);
  EXPECT_EQ(W().capsules, 1);
  EXPECT_EQ(W().lines, 12);
  // Held, the key does not toggle again.
  control->Update();
  scene->Update();
  EXPECT_TRUE(manager->debugDraw);
}

TEST_F(StageObjectsTest, PushOutTakesTheCapsuleOutOfOneObjectAtATime) {
  Row left, right, pillar;
  left.collision = right.collision = 2;
  left.position = {-100, 0, 0};
  right.position = {100, 0, 0};
  left.top = right.top = {-60, 0, -500};
  left.bottom = right.bottom = {60, 300, 500};
  pillar.position = {0, 0, 800};
  pillar.collision = 1;
  pillar.top = {0, 300, 0};
  pillar.radius = 30;
  stageplay::WriteStage({left, right, pillar});
  StageObjectManager manager;
  // Squeezed between two boxes 80 apart: every pass pushes out of one box into the other; the tenth
  // pass ends the loop with the capsule still touching.
  CapsuleCollider body;
  body.SetFromEnds(VEC3F{0, 200, 0}, VEC3F{0, 50, 0}, 55);
  VEC3F total = {};
  EXPECT_TRUE(manager.PushOutCapsule(body, &total));
  EXPECT_NEAR(total.y, 0.0f, 1e-3f);
  EXPECT_TRUE(OrientedBox::HitOrientedBox(OrientedBox::FromCapsule(body), OrientedBox::FromBox(*manager.objects[0]->boxCollider), nullptr) ||
              OrientedBox::HitOrientedBox(OrientedBox::FromCapsule(body), OrientedBox::FromBox(*manager.objects[1]->boxCollider), nullptr));
  // Beside the pillar: out of it along the line between the axes.
  CapsuleCollider nearby;
  nearby.SetFromEnds(VEC3F{70, 200, 800}, VEC3F{70, 50, 800}, 55);
  EXPECT_TRUE(manager.PushOutCapsule(nearby, &total));
  EXPECT_NEAR(total.x, 15.0f, 1e-3f);
  EXPECT_NEAR(total.z, 0.0f, 1e-3f);
  EXPECT_NEAR(nearby.centre.x, 85.0f, 1e-3f);
  // Clear of everything: nothing.
  CapsuleCollider clear;
  clear.SetFromEnds(VEC3F{0, 200, -800}, VEC3F{0, 50, -800}, 55);
  EXPECT_FALSE(manager.PushOutCapsule(clear, &total));
  EXPECT_EQ(total.x, 0.0f);
  // A disabled capsule passes through boxes.
  body.enabled = false;
  EXPECT_FALSE(manager.PushOutCapsule(body, &total));
}

// The push-out's grid only leaves out objects that its tests would reject: every result equals the
// walk over all objects in list order, bit for bit, also after a collider moves (and the grid is told)
// and after objects are added.
bool WalkEveryObject(const std::vector<StageObject *> &objects, CapsuleCollider &capsule, VEC3F *total) {
  VEC3F sum = {0, 0, 0};
  bool touched = false;
  for (int pass = 0; pass < 10; ++pass) {
    bool pushed = false;
    for (StageObject *object : objects) {
      VEC3F push = {0, 0, 0};
      bool hit = false;
      if (object->capsuleCollider) {
        hit = capsule.HitCapsule(*object->capsuleCollider, &push);
      } else if (object->boxCollider) {
        if (!capsule.enabled || !object->boxCollider->enabled) continue;
        hit = OrientedBox::HitOrientedBox(OrientedBox::FromCapsule(capsule), OrientedBox::FromBox(*object->boxCollider), &push);
      } else {
        continue;
      }
      if (!hit) continue;
      touched = true;
      if (push.x == 0 && push.y == 0 && push.z == 0) continue;
      capsule.centre += push;
      sum += push;
      pushed = true;
      break;
    }
    if (!pushed) break;
  }
  *total = sum;
  return touched;
}

TEST_F(StageObjectsTest, PushOutGivesTheSameResultsAsTheWalkOverEveryObject) {
  stageplay::WriteStage({});
  StageObjectManager manager;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> place(-1500, 1500), size(10, 300), turn(-3.14f, 3.14f), unit(0, 1);
  auto add = [&](int n) {
    for (int i = 0; i < n; ++i) {
      StageObjectData row;
      row.position = {place(rng), place(rng) * 0.02f, place(rng)};
      row.rotation = {unit(rng) < 0.2f ? turn(rng) : 0.0f, turn(rng), 0.0f};
      const int kind = int(unit(rng) * 3);
      row.collisionKind = kind == 0 ? STAGE_COLLISION_BOX : kind == 1 ? STAGE_COLLISION_CAPSULE : STAGE_COLLISION_NONE;
      row.topPosition = {-size(rng), 0, -size(rng) * 0.3f};
      row.bottomPosition = {size(rng), size(rng), size(rng) * 0.3f};
      row.hitRadius = size(rng) * 0.2f;
      if (kind == 1) row.topPosition = {0, size(rng) + 50, 0};
      StageObject *object = new StageObject(row, -1);
      if (object->boxCollider && unit(rng) < 0.1f) object->boxCollider->enabled = false;
      if (object->capsuleCollider && unit(rng) < 0.1f) object->capsuleCollider->enabled = false;
      manager.objects.push_back(object);
    }
  };
  add(400);
  auto compare = [&](int queries) {
    int touched = 0;
    for (int q = 0; q < queries; ++q) {
      CapsuleCollider body;
      const VEC3F at = {place(rng), 0, place(rng)};
      body.SetFromEnds(at + VEC3F{unit(rng) * 30, 170, 0}, at, 20 + unit(rng) * 60);
      CapsuleCollider reference = body;
      VEC3F total = {1, 1, 1}, expected = {2, 2, 2};
      const bool hit = manager.PushOutCapsule(body, &total);
      const bool walked = WalkEveryObject(manager.objects, reference, &expected);
      if (hit != walked || std::memcmp(&total, &expected, sizeof(VEC3F)) != 0 ||
          std::memcmp(&body.centre, &reference.centre, sizeof(VEC3F)) != 0) {
        ADD_FAILURE() << "query " << q << ": " << hit << " " << total.x << "," << total.y << "," << total.z << " against "
                      << walked << " " << expected.x << "," << expected.y << "," << expected.z;
        return -1;
      }
      touched += hit;
    }
    return touched;
  };
  EXPECT_GT(compare(1500), 200);
  // A box moved after the grid was built: the grid is told, and the results stay the same.
  for (StageObject *object : manager.objects) {
    if (!object->boxCollider) continue;
    object->boxCollider->position.x += 700;
    break;
  }
  manager.InvalidateColliderGrid();
  compare(500);
  // More objects: the grid is built again on its own.
  add(100);
  compare(500);
  // A body that is not a finite place still gets the walk's answer.
  CapsuleCollider lost;
  lost.SetFromEnds(VEC3F{NAN, 170, 0}, VEC3F{NAN, 0, 0}, 50);
  CapsuleCollider reference = lost;
  VEC3F total, expected;
  EXPECT_EQ(manager.PushOutCapsule(lost, &total), WalkEveryObject(manager.objects, reference, &expected));
}

}  // namespace
