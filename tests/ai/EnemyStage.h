// Fixture stages with enemies for the enemy and editor tests, on the game-play fakes: the player's
// model and tables, model files for every marker kind with their head-top and neck frames, each
// kind's animation table, the scenes as the play builds them (the enemy manager before the player
// and the stage objects; the navigation mesh and control manager in the persistent scene), and a
// view test through the fake's switch. Every handle must have one owner at the end.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BehaviorTasks.h"
#include "BehaviorTree.h"
#include "CameraManager.h"
#include "ControlManager.h"
#include "EnemyBase.h"
#include "EnemyManager.h"
#include "FrameLoop.h"
#include "NavMesh.h"
#include "Player.h"
#include "SceneBase.h"
#include "SoundManager.h"
#include "StagePlay.h"
#include "TimeResult.h"
#include "WorldObjects.h"
#include "stageObjectManager.h"

namespace enemystage {

using stageplay::Row;

constexpr int KIND_TIM_1 = 1, KIND_FOX = 2, KIND_CLAIRE = 3, KIND_TIM_2 = 4, KIND_WALL = 5;

// A box wall: collision kind 2 with its corners relative to its position.
inline Row Wall(VEC3F position, VEC3F half) {
  Row r;
  r.kind = KIND_WALL;
  r.position = position;
  r.collision = 2;
  r.top = {half.x, 2 * half.y, half.z};
  r.bottom = {-half.x, 0, -half.z};
  return r;
}

inline Row Marker(int kind, VEC3F position) {
  Row r;
  r.kind = kind;
  r.position = position;
  return r;
}

class EnemyStageFixture : public fakeplay::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    stageplay::AddPlayStage(W());
    // Each marker's model: a root, the kind's head-top frame 170 above it, and a neck.
    for (const char *marker : {"tim_1", "tim_2", "fox", "claire"}) {
      fakeplay::ModelFile &file = W().modelFiles[std::string("data/model/enemy/") + marker + ".mv1"];
      const std::string kind = std::string(marker).substr(0, std::string(marker).find('_'));
      file.frames = {{"root", -1, {0, 0, 0}},
                     {kind == "fox" ? "mixamorig:HeadTop_End" : "mixamorig6:HeadTop_End", 0, {0, 170, 0}},
                     {"neck_01", 0, {0, 150, 0}}};
    }
    // Two animations per kind, one with an event table.
    for (const char *kind : {"tim", "fox", "claire"}) {
      std::string table = "name,file,loop,reverse\n";
      for (const char *anim : {"IDLE", "RUN"}) {
        const std::string file = std::string(kind) + "_" + anim + ".mv1";
        W().modelFiles["data/model/enemy/animation/" + file].frames = {{"root", -1, {0, 0, 0}}};
        table += std::string(anim) + "," + file + ",1,0\n";
      }
      filebytes::WriteBytes(std::string("data/model/enemy/animation/csv/") + kind + ".csv", table);
      filebytes::WriteBytes(std::string("data/model/enemy/animation/csv/") + kind + "_RUN.csv", "time,event,arg\n");
    }
    // The enemies' view test through the fake's view switch.
    EnemyModelFunctions models = GetEnemyModelFunctions();
    models.boxOutsideView = [](const VEC3F *, const VEC3F *) { return fakeplay::g_world->outsideView ? 1 : 0; };
    SetEnemyModelFunctions(&models);
    deltaTime = 1.0f / 60.0f;
    currentSceneName = "PlayScene";
  }
  void TearDown() override {
    stageplay::DeleteScenesAndCheckHandles(W());
    currentSceneName.clear();
    SetStageEnemySpawner(nullptr);
    SetEnemyModelFunctions(nullptr);
    Fixture::TearDown();
  }
  // The player's spawn at (0, 0, -1000) first, then the test's rows; one frame.
  void Build(std::vector<Row> rows, const std::vector<VEC3F> &ground = {}) {
    rows.insert(rows.begin(), stageplay::Spawn());
    stageplay::WriteStage(rows);
    const stageplay::PlayScenes scenes = stageplay::BuildPlayScenes(
        [&](SceneBase *persistent) {
          nav = new NavMeshManager();
          persistent->AddObject(nav);
          if (!ground.empty()) nav->BuildFromTriangles(ground);
        },
        [&](SceneBase *scene) {
          enemies = new EnemyManager();
          scene->AddObject(enemies);
        });
    control = scenes.control;
    cameras = scenes.cameras;
    player = scenes.player;
    stage = scenes.stage;
    Frame();
  }
  void Frame() {
    UpdateScenes();
    DrawScenes();
  }
  CameraManager *camera() { return cameras; }
  // A new tree for the enemy: the given root, started from scratch.
  static BehaviorNode *NewTree(EnemyBase *enemy) {
    enemy->aiContext->tree.reset(new BehaviorTree(enemy));
    enemy->aiContext->tree->root = new BehaviorNode("Root", nullptr, 0, PRIORITY, 1);
    enemy->aiContext->currentNode = nullptr;
    return enemy->aiContext->tree->root;
  }

  ControlManager *control = nullptr;
  NavMeshManager *nav = nullptr;
  CameraManager *cameras = nullptr;
  EnemyManager *enemies = nullptr;
  Player *player = nullptr;
  StageObjectManager *stage = nullptr;
};

}  // namespace enemystage
