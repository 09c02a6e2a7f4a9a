// Every table reader of the game meets a number cell that is not a number the same way: one data
// error report that names the table, the file line and the 1-based column, the row (or event) left
// out, the good rows kept, and the game going on. Nothing stops the program. The tables: the 3D sound
// table, the player's animation table, an animation's event table, the stage table as the play reads
// it and as the placement editor reads it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BehaviorTree.h"
#include "ControlManager.h"
#include "DataError.h"
#include "DataReports.h"
#include "FakePlay.h"
#include "FrameLoop.h"
#include "ObjectSetManager.h"
#include "Player.h"
#include "SceneBase.h"
#include "SoundManager.h"
#include "StagePlay.h"
#include "StageSelector.h"
#include "WorldObjects.h"
#include "animator.h"
#include "stageObjectManager.h"

namespace {

using datareports::g_reports;

class MalformedTablesTest : public fakeplay::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    stageplay::AddPlayStage(W());
    g_reports.clear();
    SetDataErrorObserver(datareports::Collect);
  }
  void TearDown() override {
    stageplay::DeleteScenesAndCheckHandles(W());
    SetDataErrorObserver(nullptr);
    Fixture::TearDown();
  }
  // The one report, which begins with "path: line L, column C: " and quotes the cell.
  static void ExpectOneReport(const std::string &where, const std::string &cell) {
    ASSERT_EQ(g_reports.size(), 1u) << (g_reports.empty() ? "" : g_reports[0]);
    EXPECT_EQ(g_reports[0].rfind(where + ": \"" + cell + "\"", 0), 0u) << g_reports[0];
  }
};

TEST_F(MalformedTablesTest, SoundTable) {
  Write("data/csv/sound3DInfo.csv",
        "name,path,radius,minVolume,maxVolume,loop\n"
        "far,data/sound/far.wav,wide,100,100,0\n"
        "bell,data/sound/bell.wav,-1,50,60,0\n");
  SoundManager manager(nullptr);
  ExpectOneReport("data/csv/sound3DInfo.csv: line 2, column 3", "wide");
  EXPECT_EQ(manager.Find("far"), nullptr);
  ASSERT_NE(manager.Find("bell"), nullptr);
  EXPECT_EQ(manager.Find("bell")->maxVolume, 60);
}

TEST_F(MalformedTablesTest, SoundTableVolume) {
  Write("data/csv/sound3DInfo.csv",
        "name,path,radius,minVolume,maxVolume,loop\n"
        "bell,data/sound/bell.wav,-1,50,60,0\n"
        "loud,data/sound/loud.wav,-1,50,lots,0\n");
  SoundManager manager(nullptr);
  ExpectOneReport("data/csv/sound3DInfo.csv: line 3, column 5", "lots");
  EXPECT_EQ(manager.Find("loud"), nullptr);
  EXPECT_NE(manager.Find("bell"), nullptr);
}

TEST_F(MalformedTablesTest, PlayerAnimationTable) {
  Write("data/csv/animInfo_player.csv",
        "name,path,speed,blendFrames,loop\n"
        "stand_idle,data/model/player/anim/stand_idle.mv1,1.0,4.0,1\n"
        "stand_walk,data/model/player/anim/stand_walk.mv1,1.0,soft,1\n");
  persistentScene = new SceneBase(SceneBase::PersistentTag{});
  persistentScene->AddObject(new ControlManager(persistentScene));
  SceneBase *scene = new SceneBase();
  scene->AddGround();
  Player *player = new Player(scene);
  scene->AddObject(player);
  ExpectOneReport("data/csv/animInfo_player.csv: line 3, column 4", "soft");
  EXPECT_NE(player->animator.GetState("stand_idle"), nullptr);
  EXPECT_EQ(player->animator.GetState("stand_walk"), nullptr);
}

TEST_F(MalformedTablesTest, AnimationEventTable) {
  W().modelFiles["data/body.mv1"].frames = {{"root", -1, {0, 0, 0}}};
  W().modelFiles["data/anim/a.mv1"].frames = {{"root", -1, {0, 0, 0}}};
  Write("data/anim/a.csv", "time,event,arg\nsoon,Hit,x\n3,Hit,y\n4,AnimSpeed,quick\n5,AnimSpeed,2\n");
  const int body = fakeplay::LoadModel("data/body.mv1");
  {
    Animator animator;
    animator.model = body;
    AnimInfo info;
    info.name = "a";
    info.path = "data/anim/a.mv1";
    animator.AddAnim(info);
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports[0].rfind("data/anim/a.csv: line 2, column 1: \"soon\"", 0), 0u) << g_reports[0];
    EXPECT_EQ(g_reports[1].rfind("data/anim/a.csv: line 4, column 3: \"quick\"", 0), 0u) << g_reports[1];
    const AnimState *state = animator.GetState("a");
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->events.size(), 2u);
    EXPECT_EQ(state->events[0].argument, "y");
    EXPECT_EQ(state->events[1].speed, 2.0f);
  }
  fakeplay::DestroyModel(body);
}

// A malformed float cell (the play's reader used to stop on these) and a malformed int cell.
TEST_F(MalformedTablesTest, StageTableInThePlay) {
  stageplay::Row good;
  stageplay::WriteStage({good}, "5,0,north,0,1,1,1,0,0,0,1,0,0,0,0,0,0,0,0\n5,0,0,0,1,1,1,0,0,0,1,0,0,0,0,0,0,0,1e99\n");
  StageObjectManager manager;
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_EQ(g_reports[0].rfind("data/csv/ObjectStage0.csv: line 3, column 3: \"north\"", 0), 0u) << g_reports[0];
  EXPECT_EQ(g_reports[1].rfind("data/csv/ObjectStage0.csv: line 4, column 19: \"1e99\"", 0), 0u) << g_reports[1];
  EXPECT_EQ(manager.rows.size(), 1u);
  EXPECT_EQ(manager.objects.size(), 1u);
}

TEST_F(MalformedTablesTest, StageTableInThePlacementEditor) {
  stageplay::Row good;
  stageplay::WriteStage({good}, "five,0,0,0,1,1,1,0,0,0,1,0,0,0,0,0,0,0,0\n");
  persistentScene = new SceneBase(SceneBase::PersistentTag{});
  persistentScene->AddObject(new ControlManager(persistentScene));
  persistentScene->AddObject(new StageSelector(persistentScene));
  SceneBase *scene = new SceneBase();
  scene->AddCameraManager();
  scene->AddGround();
  ObjectSetManager *editor = new ObjectSetManager(scene);
  scene->AddObject(editor);
  ExpectOneReport("data/csv/ObjectStage0.csv: line 3, column 1", "five");
  EXPECT_EQ(editor->objects.size(), 1u);
}

}  // namespace
