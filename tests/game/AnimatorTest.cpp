// Animator on fake models: one load and one owner per animation file, the event table beside it
// (found by the last extension, also below folders with dots), play and cross-fade, looping and
// clamping, events crossed in the direction of play, speed events, the owner's events, and rows whose
// files do not load.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataError.h"
#include "DataReports.h"
#include "FakePlay.h"
#include "Object3DBase.h"
#include "SoundManager.h"
#include "animator.h"
#include "csvReader.h"

namespace {

using datareports::g_reports;

class EventProbe : public AnimEventOwner {
 public:
  void OnAnimEvent(std::string event, std::string argument) override { events.push_back(event + ":" + argument); }
  std::vector<std::string> events;
};

class AnimatorTest : public fakeplay::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    g_reports.clear();
    SetDataErrorObserver(datareports::Collect);
    W().modelFiles["data/body.mv1"].frames = {{"root", -1, {0, 0, 0}}};
    body = fakeplay::LoadModel("data/body.mv1");
  }
  void TearDown() override {
    fakeplay::DestroyModel(body);
    SetDataErrorObserver(nullptr);
    Fixture::TearDown();
  }
  // An animation file of the given length and its event table.
  void AddFile(const std::string &path, float length, const std::string &events = "") {
    W().modelFiles[path].frames = {{"root", -1, {0, 0, 0}}};
    W().modelFiles[path].animLength = length;
    if (!events.empty()) Write(AnimEventTablePath(path), "time,event,arg\n" + events);
  }
  AnimInfo Row(const std::string &name, const std::string &path, float speed = 1.0f, float blend = 0.0f,
               bool loop = false, bool reverse = false) {
    AnimInfo info;
    info.name = name;
    info.path = path;
    info.speed = speed;
    info.blendFrames = blend;
    info.loop = loop;
    info.reverse = reverse;
    return info;
  }
  const fakeplay::Slot &SlotOf(const Animator &animator, const std::string &name) {
    return W().models[body].slots[size_t(animator.GetState(name)->attachIndex)];
  }
  int body = -1;
};

// The name is cut at its first dot; dots in folder names stay.
TEST(AnimatorPaths, EventTableCutsTheFileNameAtItsFirstDot) {
  EXPECT_EQ(AnimEventTablePath("data/model/player/anim/walk.mv1"), "data/model/player/anim/walk.csv");
  EXPECT_EQ(AnimEventTablePath("./data/anim/walk.mv1"), "./data/anim/walk.csv");
  EXPECT_EQ(AnimEventTablePath("data/model.v2/walk.mv1"), "data/model.v2/walk.csv");
  EXPECT_EQ(AnimEventTablePath("data/model.v2/walk"), "data/model.v2/walk.csv");
  EXPECT_EQ(AnimEventTablePath("data\\a.b\\walk.x.mv1"), "data\\a.b\\walk.csv");
  EXPECT_EQ(AnimEventTablePath("data/anim/walk.slow.mv1"), "data/anim/walk.csv");
  EXPECT_EQ(AnimEventTablePath("walk.mv1"), "walk.csv");
}

TEST_F(AnimatorTest, EachFileLoadsOnceAndIsDeletedOnce) {
  AddFile("data/anim/a.mv1", 10);
  AddFile("data/anim/b.mv1", 10);
  {
    Animator animator;
    animator.model = body;
    animator.AddAnim(Row("a", "data/anim/a.mv1"));
    animator.AddAnim(Row("b", "data/anim/b.mv1"));
    // Replacing a name deletes the file it held.
    animator.AddAnim(Row("a", "data/anim/b.mv1"));
    EXPECT_EQ(W().LiveModels(), 3);  // the body and the two files of a and b
    animator.Play("a");
    animator.Update();
  }
  EXPECT_EQ(W().LiveModels(), 1);
  EXPECT_EQ(W().doubleDeletes, 0);
  EXPECT_TRUE(W().models[body].slots.empty() || !W().models[body].slots[0].bound);
}

TEST_F(AnimatorTest, SharedFilesStayWithTheirOwner) {
  AddFile("data/anim/s.mv1", 10);
  const int shared = fakeplay::LoadModel("data/anim/s.mv1");
  Write("data/anim/s.csv", "time,event,arg\n1,Hit,x\n");
  {
    const CsvReader events("data/anim/s.csv");
    EventProbe probe;
    Animator animator;
    animator.model = body;
    animator.owner = &probe;
    AnimInfo row = Row("s", "");
    row.hModel = shared;
    row.events = &events;
    row.loop = true;
    animator.AddSharedAnim(row);
    animator.Play("s");
    animator.Update();
    animator.Update();
    EXPECT_EQ(probe.events, (std::vector<std::string>{"Hit:x"}));
  }
  EXPECT_TRUE(W().Live(shared) != nullptr);
  fakeplay::DestroyModel(shared);
  EXPECT_EQ(W().doubleDeletes, 0);
}

TEST_F(AnimatorTest, MissingFilesAreReportedAndLeftOut) {
  Animator animator;
  animator.model = body;
  AnimInfo row = Row("gone", "data/anim/gone.mv1");
  row.table = "data/csv/animInfo_player.csv";
  row.tableLine = 4;
  animator.AddAnim(row);
  animator.AddAnim(Row("outside", "../secret.mv1"));
  ASSERT_EQ(g_reports.size(), 2u);
  EXPECT_NE(g_reports[0].find("data/csv/animInfo_player.csv: line 4"), std::string::npos);
  EXPECT_NE(g_reports[0].find("data/anim/gone.mv1"), std::string::npos);
  EXPECT_EQ(animator.GetState("gone"), nullptr);
  animator.Play("gone");
  EXPECT_EQ(animator.current, "");
  animator.Update();
  // The outside path was never handed to the loader.
  for (const std::string &load : W().loads) EXPECT_EQ(load.find("secret"), std::string::npos);
}

TEST_F(AnimatorTest, CrossFadeLastsBlendFramesUpdates) {
  AddFile("data/anim/a.mv1", 100);
  AddFile("data/anim/b.mv1", 100);
  AddFile("data/anim/c.mv1", 100);
  Animator animator;
  animator.model = body;
  animator.AddAnim(Row("a", "data/anim/a.mv1", 1, 0, true));
  animator.AddAnim(Row("b", "data/anim/b.mv1", 1, 4, true));
  animator.AddAnim(Row("c", "data/anim/c.mv1", 1, 0, true));
  animator.Play("a");
  EXPECT_EQ(animator.blendRate, 1.0f);
  animator.Update();
  animator.Play("b");
  EXPECT_EQ(animator.previous, "a");
  EXPECT_EQ(animator.blendRate, 0.0f);
  const float weights[] = {0.25f, 0.5f, 0.75f};
  for (float w : weights) {
    animator.Update();
    EXPECT_FLOAT_EQ(SlotOf(animator, "b").blend, w);
    EXPECT_FLOAT_EQ(SlotOf(animator, "a").blend, 1 - w);
  }
  const int aSlot = animator.GetState("a")->attachIndex;
  animator.Update();
  EXPECT_EQ(animator.previous, "");
  EXPECT_EQ(animator.GetState("a")->attachIndex, -1);
  EXPECT_FALSE(W().models[body].slots[size_t(aSlot)].bound);
  // Blend frames 0: full weight in the first update, the previous animation detached then.
  animator.Play("c");
  animator.Update();
  EXPECT_EQ(SlotOf(animator, "c").blend, 1.0f);
  EXPECT_EQ(animator.previous, "");
  EXPECT_EQ(animator.GetState("b")->attachIndex, -1);
  // A new play during a fade drops the fading animation at once.
  animator.Play("a");
  animator.Play("b");
  EXPECT_EQ(animator.previous, "a");
  EXPECT_EQ(animator.GetState("c")->attachIndex, -1);
}

TEST_F(AnimatorTest, LoopingWrapsWithoutEventsPastTheEnd) {
  AddFile("data/anim/loop.mv1", 10, "9.7,Early,\n10.2,Late,\n0.2,Wrapped,\n");
  EventProbe probe;
  Animator animator;
  animator.model = body;
  animator.owner = &probe;
  animator.AddAnim(Row("loop", "data/anim/loop.mv1", 1, 0, true));
  animator.Play("loop");
  animator.GetState("loop")->time = 9.5f;
  animator.Update();
  EXPECT_FLOAT_EQ(animator.GetState("loop")->time, 0.5f);
  EXPECT_EQ(probe.events, (std::vector<std::string>{"Early:"}));
  EXPECT_FLOAT_EQ(SlotOf(animator, "loop").time, 0.5f);
  EXPECT_FALSE(animator.IsEnd("loop"));
}

TEST_F(AnimatorTest, EventsFireOnceInTheDirectionOfPlay) {
  AddFile("data/anim/e.mv1", 10, "0,Start,a\n2,Two,b\n2,TwoAgain,c\n,Never,\n10,End,\n");
  EventProbe probe;
  Animator animator;
  animator.model = body;
  animator.owner = &probe;
  animator.AddAnim(Row("fwd", "data/anim/e.mv1", 1, 0, false));
  animator.AddAnim(Row("back", "data/anim/e.mv1", 1, 0, false, true));
  animator.Play("fwd");
  for (int i = 0; i < 10; ++i) animator.Update();
  // t0 <= e < t1: 0 in the first step, both 2s in the third; 10 is not crossed on the way to the end.
  EXPECT_EQ(probe.events, (std::vector<std::string>{"Start:a", "Two:b", "TwoAgain:c"}));
  EXPECT_TRUE(animator.IsEnd("fwd"));
  EXPECT_FLOAT_EQ(animator.GetState("fwd")->time, 10.0f);
  probe.events.clear();
  animator.Play("back");
  EXPECT_FLOAT_EQ(animator.GetState("back")->time, 10.0f);
  for (int i = 0; i < 10; ++i) animator.Update();
  // t1 < e <= t0: 10 first, then the 2s; 0 is not crossed on the way to the start.
  EXPECT_EQ(probe.events, (std::vector<std::string>{"End:", "Two:b", "TwoAgain:c"}));
  EXPECT_TRUE(animator.IsEnd("back"));
  EXPECT_EQ(animator.GetState("back")->time, 0.0f);
  EXPECT_FALSE(animator.IsEnd("fwd"));
  // Playing the finished animation again clamps it and does not restart it.
  animator.GetState("back")->time = -3.0f;
  animator.Play("back");
  EXPECT_EQ(animator.GetState("back")->time, 0.0f);
}

TEST_F(AnimatorTest, SpeedEventsTakeEffectFromTheNextUpdate) {
  AddFile("data/anim/s.mv1", 100, "1,AnimSpeed,3\n20,AnimSpeed,\n");
  Animator animator;
  animator.model = body;
  animator.AddAnim(Row("s", "data/anim/s.mv1", 2, 0, true));
  animator.Play("s");
  animator.Update();  // 0 -> 2 crosses 1
  EXPECT_FLOAT_EQ(animator.GetState("s")->time, 2.0f);
  EXPECT_FLOAT_EQ(animator.GetState("s")->speed, 3.0f);
  animator.Update();
  EXPECT_FLOAT_EQ(animator.GetState("s")->time, 5.0f);
  animator.GetState("s")->time = 19.5f;
  animator.Update();  // crosses 20: an empty speed runs backwards at 1 per update
  EXPECT_FLOAT_EQ(animator.GetState("s")->speed, -1.0f);
  animator.Update();
  EXPECT_FLOAT_EQ(animator.GetState("s")->time, 21.5f);
  EXPECT_FLOAT_EQ(animator.GetState("s")->baseSpeed, 2.0f);
}

TEST_F(AnimatorTest, SoundEventsPlayThroughTheSoundManager) {
  Write("data/csv/sound3DInfo.csv", "name,path,radius,min,max,loop\nbell,data/sound/bell.wav,-1,100,100,0\n");
  SoundManager sounds(nullptr);
  AddFile("data/anim/s.mv1", 10, "1,Sound,bell\n");
  Animator animator;
  animator.model = body;
  animator.soundManager = &sounds;
  animator.AddAnim(Row("s", "data/anim/s.mv1", 1, 0, true));
  animator.Play("s");
  animator.Update();
  EXPECT_EQ(W().sounds[sounds.Find("bell")->handle].plays, 0);
  animator.Update();
  EXPECT_EQ(W().sounds[sounds.Find("bell")->handle].plays, 1);
}

TEST_F(AnimatorTest, SkipNextUpdateOnlyClearsItself) {
  AddFile("data/anim/a.mv1", 10);
  Animator animator;
  animator.model = body;
  animator.AddAnim(Row("a", "data/anim/a.mv1", 1, 0, true));
  animator.Play("a");
  animator.SkipNextUpdate();
  animator.Update();
  EXPECT_EQ(animator.GetState("a")->time, 0.0f);
  EXPECT_FALSE(animator.skipNextUpdate);
  animator.Update();
  EXPECT_EQ(animator.GetState("a")->time, 1.0f);
  EnemyAnimTiming timing;
  ASSERT_TRUE(animator.GetTiming("a", &timing));
  EXPECT_EQ(timing.totalTime, 10.0f);
  EXPECT_FALSE(animator.GetTiming("none", &timing));
}

}  // namespace
