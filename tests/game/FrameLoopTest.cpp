// Frame loop: the 16 ms pacing on the wrapping 31-bit clock, the frame time from the performance
// counter against the library's microsecond clock, the route of every scene change through
// the loading scene, the scene change itself with the factory's report of a name it does not know,
// and the order of updates, draws and deletion of the two scenes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BootScene.h"
#include "FrameLoop.h"
#include "QnSystemWin.h"
#include "Quenra.h"
#include "SceneBase.h"
#include "sceneFactory.h"

namespace {

std::vector<std::string> g_sceneEvents;

class ProbeScene : public SceneBase {
 public:
  explicit ProbeScene(std::string name) : name_(std::move(name)) {}
  ProbeScene(std::string name, PersistentTag tag) : SceneBase(tag), name_(std::move(name)) {}
  ~ProbeScene() override { g_sceneEvents.push_back("delete " + name_); }
  void Update() override { g_sceneEvents.push_back("update " + name_); }
  void Draw() override { g_sceneEvents.push_back("draw " + name_); }

 private:
  std::string name_;
};

class FrameLoopTest : public testing::Test {
 protected:
  void SetUp() override {
    g_sceneEvents.clear();
    currentSceneName.clear();
    nextSceneName.clear();
    sceneChangeRequested = false;
  }
  void TearDown() override { DeleteScenes(); }
};

TEST(FramePacing, SixteenMillisecondsOnTheWrappingClock) {
  struct Case {
    int now, previous;
    bool due;
  };
  const Case cases[] = {
      {16, 0, true},           {15, 0, false},         {1000, 984, true},
      {0x7FFFFFFF, 0x7FFFFFF0, false}, {8, 0x7FFFFFF8, true}, {5, 0x7FFFFFF8, false},
  };
  for (const Case &c : cases) EXPECT_EQ(IsFrameDue(c.now, c.previous), c.due) << c.now << " " << c.previous;
}

// deltaTime covers the time from the clock's start to the frame's: no less than what passed between
// the two calls (read on the library's microsecond clock, from the same counter at its own scale) and
// no more than what passed around them.
TEST(FramePacing, DeltaTimeIsTheCounterTimeBetweenFrames) {
  // The library's start-up sets its clocks up before the game starts its frame clock.
  System_SetupClocks();
  for (const int64_t wait : {0, 2000, 20000}) {
    const int64_t before = GetMicrosecondCounter();
    FrameClock_Start();
    const int64_t started = GetMicrosecondCounter();
    int64_t now = started;
    for (int spins = 0; now - started < wait && spins < 100000000; ++spins) now = GetMicrosecondCounter();
    ASSERT_GE(now - started, wait);
    FrameClock_TakeDeltaTime();
    const int64_t after = GetMicrosecondCounter();
    EXPECT_GE(double(deltaTime) * 1e6, double(now - started) - 1.0) << wait;
    EXPECT_LE(double(deltaTime) * 1e6, double(after - before) + 1.0) << wait;
  }
}

TEST(SceneChangeRoute, EveryChangeButTheOneOutOfTheLoadingSceneGoesThroughIt) {
  struct Case {
    const char *current, *requested, *scene, *target;
  };
  const Case cases[] = {
      {"", "TitleScene", "LoadScene", "TitleScene"},
      {"LoadScene", "TitleScene", "TitleScene", ""},
      {"TitleScene", "PlayScene", "LoadScene", "PlayScene"},
      {"PlayScene", "LoadScene", "LoadScene", "LoadScene"},
      {"LoadScene", "LoadScene", "LoadScene", ""},
      {"loadscene", "PlayScene", "LoadScene", "PlayScene"},  // names compare exactly
  };
  for (const Case &c : cases) {
    const SceneChangePlan plan = PlanSceneChange(c.current, c.requested);
    EXPECT_EQ(plan.sceneName, c.scene) << c.current << " -> " << c.requested;
    EXPECT_EQ(plan.loadTarget, c.target) << c.current << " -> " << c.requested;
  }
}

TEST_F(FrameLoopTest, ChangeDeletesTheSceneAndBuildsTheNextByName) {
  currentScene = new ProbeScene("old");
  currentSceneName = "LoadScene";
  ChangeSceneIfRequested();  // nothing requested
  EXPECT_TRUE(g_sceneEvents.empty());

  nextSceneName = "NoSuchScene";
  sceneChangeRequested = true;
  ChangeSceneIfRequested();
  EXPECT_EQ(g_sceneEvents, std::vector<std::string>{"delete old"});
  EXPECT_EQ(currentSceneName, "NoSuchScene");
  EXPECT_EQ(currentScene, nullptr);  // reported by the factory; the loop runs on without a scene
  EXPECT_FALSE(sceneChangeRequested);
}

TEST_F(FrameLoopTest, FactoryReportsAnUnknownNameAndBuildsNothing) {
  nextSceneName = "titlescene";
  EXPECT_EQ(SceneFactory("PlayScene"), nullptr);
}

TEST_F(FrameLoopTest, BootSceneRequestsTheTitleThroughTheLoadingScene) {
  persistentScene = new SceneBase(SceneBase::PersistentTag{});
  currentScene = new BootScene();
  UpdateScenes();
  EXPECT_TRUE(sceneChangeRequested);
  EXPECT_EQ(nextSceneName, "TitleScene");
  ChangeSceneIfRequested();
  EXPECT_EQ(currentSceneName, "LoadScene");
  EXPECT_EQ(nextSceneName, "LoadScene");
  EXPECT_FALSE(sceneChangeRequested);
}

TEST_F(FrameLoopTest, CurrentSceneRunsBeforeThePersistentOneAndIsDeletedFirst) {
  persistentScene = new ProbeScene("persistent", SceneBase::PersistentTag{});
  currentScene = new ProbeScene("current");
  UpdateScenes();
  DrawScenes();
  DeleteScenes();
  EXPECT_EQ(g_sceneEvents, (std::vector<std::string>{"update current", "update persistent", "draw current",
                                                "draw persistent", "delete current", "delete persistent"}));
  EXPECT_EQ(currentScene, nullptr);
  EXPECT_EQ(persistentScene, nullptr);
}

TEST_F(FrameLoopTest, WithoutACurrentSceneOnlyThePersistentSceneRuns) {
  persistentScene = new ProbeScene("persistent", SceneBase::PersistentTag{});
  UpdateScenes();
  DrawScenes();
  EXPECT_EQ(g_sceneEvents, (std::vector<std::string>{"update persistent", "draw persistent"}));
}

}  // namespace
