// Fixture stages for the stage-object, player, scene and enemy tests: the stage table (with the
// editor's code page 932 header) and the model table written from their formats, model files for
// every kind, a ground plane, the player's model with its frames, animation files and tables, the
// play's scenes built in the play's order, and the end of a play with its handle checks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CameraManager.h"
#include "ControlManager.h"
#include "FakePlay.h"
#include "FrameLoop.h"
#include "Player.h"
#include "ResourceCache.h"
#include "SceneBase.h"
#include "SoundManager.h"
#include "TimeResult.h"
#include "stageObjectManager.h"

namespace stageplay {

// The editor's header row, code page 932 bytes for its Japanese cells.
inline std::string StageHeader() {
  return "\x83\x82\x83\x66\x83\x8B\x8E\xED\x97\xDE,position.x,position.y,position.z,scale.x,scale.y,scale.z,"
         "rotation.x,rotation.y,rotation.z,\x8F\x64\x97\xCD,\x82\xA0\x82\xBD\x82\xE8,topPosition.x,topPosition.y,"
         "topPosition.z,bottomPosition.x,bottomPosition.y,bottomPosition.z,hitRadius\r\n";
}

struct Row {
  int kind = 5;
  VEC3F position = {0, 0, 0};
  VEC3F scale = {1, 1, 1};
  VEC3F rotation = {0, 0, 0};
  int fixed = 1;
  int collision = 0;
  VEC3F top = {0, 0, 0};
  VEC3F bottom = {0, 0, 0};
  float radius = 0;
};

inline std::string F(float v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.6f", double(v));
  return text;
}
inline std::string V3(VEC3F v) { return F(v.x) + "," + F(v.y) + "," + F(v.z); }
inline std::string Line(const Row &r) {
  return std::to_string(r.kind) + "," + V3(r.position) + "," + V3(r.scale) + "," + V3(r.rotation) + "," +
         std::to_string(r.fixed) + "," + std::to_string(r.collision) + "," + V3(r.top) + "," + V3(r.bottom) + "," +
         F(r.radius) + "\r\n";
}

// Kinds 0 to 42 each on their own model file data/model/kindN.mv1; the ground is a plane at y 0.
inline void WriteModelTable(fakeplay::World &world, int kinds = 43) {
  std::string table = "modelPath,c1,c2,c3,c4,c5,name\n";
  for (int k = 0; k < kinds; ++k) {
    const std::string path = "data/model/kind" + std::to_string(k) + ".mv1";
    table += path + ",0,0,0,0,0,kind" + std::to_string(k) + "\n";
    world.modelFiles[path].frames = {{"root", -1, {0, 0, 0}}, {"pCylinder1", 0, {0, 0, 0}}};
  }
  filebytes::WriteBytes("data/csv/ModelPlace.csv", table);
}

// The player's spawn row: at (0, 0, -1000), facing +Z.
inline Row Spawn() {
  Row spawn;
  spawn.kind = 0;
  spawn.position = {0, 0, -1000};
  return spawn;
}

// The goal box 200 ahead of the spawn: a collision box 100 wide and 200 high.
inline Row Goal() {
  Row goal;
  goal.kind = 42;
  goal.position = {0, 0, -800};
  goal.collision = 2;
  goal.top = {-50, 0, -50};
  goal.bottom = {50, 200, 50};
  return goal;
}

inline void WriteStage(const std::vector<Row> &rows, const std::string &extra = "") {
  std::string text = StageHeader();
  for (const Row &r : rows) text += Line(r);
  filebytes::WriteBytes("data/csv/ObjectStage0.csv", text + extra);
}

inline void AddGround(fakeplay::World &world, float height = 0.0f) {
  fakeplay::ModelFile &ground = world.modelFiles["data/model/stage/Ground/Stage0.mv1"];
  ground.frames = {{"root", -1, {0, 0, 0}}};
  ground.ground = true;
  ground.groundHeight = height;
}

// The player's model: Armature at the feet, pelvis, head and hands above, balls of the feet just above
// the ground; animation files of the given lengths; the animation and sound tables.
inline void AddPlayer(fakeplay::World &world) {
  fakeplay::ModelFile &player = world.modelFiles["data/model/player/player.mv1"];
  player.frames = {{"Armature", -1, {0, 0, 0}},  {"pelvis", 0, {0, 100, 0}},   {"head", 0, {0, 170, 0}},
                   {"hand_l", 0, {-30, 120, 20}}, {"hand_r", 0, {30, 120, 20}}, {"ball_r", 0, {-10, 3, 10}},
                   {"ball_l", 0, {10, 3, 10}}};
  const struct {
    const char *name;
    float length;
    int loop;
    const char *events;
  } anims[] = {
      {"stand_idle", 60, 1, ""},         {"stand_walk", 40, 1, "5,Sound,stand_walk\n25,Sound,stand_walk\n"},
      {"stand_run", 30, 1, "5,Sound,stand_run\n20,Sound,stand_run\n"},
      {"crouch_idle", 60, 1, ""},        {"crouch_walk", 40, 1, "5,Sound,crouch_walk\n"},
      {"crouch_run", 30, 1, ""},         {"cover_idle", 60, 1, ""},
      {"cover_walk", 40, 1, ""},         {"cover_run", 30, 1, ""},
      {"wear", 60, 0, ""},               {"blow", 30, 0, ""},
      {"lie_upward", 10, 0, ""},         {"lying", 30, 1, ""},
      {"resist", 15, 0, ""},             {"resist_stand", 12, 0, ""},
  };
  std::string table = "name,path,speed,blendFrames,loop\n";
  for (const auto &a : anims) {
    const std::string path = std::string("data/model/player/anim/") + a.name + ".mv1";
    world.modelFiles[path].frames = player.frames;
    world.modelFiles[path].animLength = a.length;
    table += std::string(a.name) + "," + path + ",1.000000,4.000000," + std::to_string(a.loop) + "\n";
    if (a.events[0] != '\0') {
      filebytes::WriteBytes(std::string("data/model/player/anim/") + a.name + ".csv", std::string("time,event,arg\n") + a.events);
    }
  }
  filebytes::WriteBytes("data/csv/animInfo_player.csv", table);
  filebytes::WriteBytes("data/csv/sound3DInfo.csv",
                          "name,path,radius,minVolume,maxVolume,loop\n"
                          "stand_walk,data/sound/SE/Player/foot_walk.wav,-1,80,80,0\n"
                          "stand_run,data/sound/SE/Player/foot_run.wav,-1,100,100,0\n"
                          "crouch_walk,data/sound/SE/Player/crouch_walk.wav,-1,40,40,0\n"
                          "crouch_run,data/sound/SE/Player/crouch_run.wav,-1,60,60,0\n"
                          "cover_walk,data/sound/SE/Player/cover_walk.wav,-1,50,50,0\n"
                          "cover_run,data/sound/SE/Player/cover_run.wav,-1,70,70,0\n");
}

// What a play needs besides its stage table: the player, the model table and the ground.
inline void AddPlayStage(fakeplay::World &world) {
  AddPlayer(world);
  WriteModelTable(world);
  AddGround(world);
}

// The scenes as the play builds them on the stage table written: in the persistent scene the sound,
// control and play-time objects, then what persistent(scene) adds; in the play scene the cameras and
// the ground, what beforePlayer(scene) adds, the player and the stage objects.
struct PlayScenes {
  ControlManager *control = nullptr;
  TimeResult *time = nullptr;
  CameraManager *cameras = nullptr;
  Player *player = nullptr;
  StageObjectManager *stage = nullptr;
};

template <class PERSISTENT, class BEFORE_PLAYER>
PlayScenes BuildPlayScenes(PERSISTENT persistent, BEFORE_PLAYER beforePlayer) {
  PlayScenes made;
  persistentScene = new SceneBase(SceneBase::PersistentTag{});
  persistentScene->AddObject(new SoundManager(persistentScene));
  made.control = new ControlManager(persistentScene);
  persistentScene->AddObject(made.control);
  made.time = new TimeResult(persistentScene);
  persistentScene->AddObject(made.time);
  persistent(persistentScene);
  SceneBase *scene = new SceneBase();
  made.cameras = scene->AddCameraManager();
  scene->AddGround();
  beforePlayer(scene);
  made.player = new Player(scene);
  scene->AddObject(made.player);
  made.stage = new StageObjectManager(scene);
  scene->AddObject(made.stage);
  return made;
}

inline PlayScenes BuildPlayScenes() {
  return BuildPlayScenes([](SceneBase *) {}, [](SceneBase *) {});
}

// Ends a play: the scenes and the cached resources deleted, each model and sound handle released once.
inline void DeleteScenesAndCheckHandles(const fakeplay::World &world) {
  DeleteScenes();
  ReleaseResourceCache();
  EXPECT_EQ(world.LiveModels(), 0);
  EXPECT_EQ(world.LiveSounds(), 0);
  EXPECT_EQ(world.doubleDeletes, 0);
}

}  // namespace stageplay
