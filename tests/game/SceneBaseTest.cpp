// Scene framework: the update pass (start once, update, delete on request, objects added during the
// pass), the stable draw order and its re-sort, ownership and lookup by class; MoveTowards.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "FrameLoop.h"
#include "MoveTowards.h"
#include "SceneBase.h"

namespace {

// Global, so that the record outlives the probes and can hold their deletion.
std::vector<std::string> g_events;

// Records every call the framework makes into g_events.
class Probe : public GameObject {
 public:
  explicit Probe(std::string name) : name_(std::move(name)) {}
  ~Probe() override { g_events.push_back("delete " + name_); }
  void Init() override { g_events.push_back("init " + name_); }
  void Update() override {
    g_events.push_back("update " + name_);
    // Runs after the update is recorded, so whatever the hook causes appears later in the list.
    if (onUpdate) onUpdate();
  }
  void Draw() override { g_events.push_back("draw " + name_); }

  std::function<void()> onUpdate;

 private:
  std::string name_;
};

// Adds no behaviour; it gives the lookup test a class derived from Probe.
class Special : public Probe {
 public:
  using Probe::Probe;
};

class Unrelated : public GameObject {};

class SceneBaseTest : public testing::Test {
 protected:
  void SetUp() override { g_events.clear(); }
  // The scenes are locals of the test bodies and are gone by now, so the pointer is cleared before
  // the next test.
  void TearDown() override { currentScene = nullptr; }
  // Returns the events and leaves the list empty, so each check sees only what happened since the
  // previous Take.
  std::vector<std::string> Take() { return std::exchange(g_events, {}); }
};

using Events = std::vector<std::string>;

TEST_F(SceneBaseTest, UpdateStartsEachObjectOnceAndRunsInAddOrder) {
  SceneBase scene;
  scene.AddObject(new Probe("a"));
  scene.AddObject(new Probe("b"));
  scene.Update();
  // Each object is started right before its own first update; the pass does not start all objects
  // first.
  EXPECT_EQ(Take(), (Events{"init a", "update a", "init b", "update b"}));
  scene.Update();
  EXPECT_EQ(Take(), (Events{"update a", "update b"}));
  scene.Init();  // everything started already
  EXPECT_TRUE(Take().empty());
}

TEST_F(SceneBaseTest, InitStartsOnlyObjectsNotStarted) {
  SceneBase scene;
  scene.AddObject(new Probe("a"));
  scene.Update();
  scene.AddObject(new Probe("b"));
  // Drops the start and update of a, leaving only what Init does.
  Take();
  scene.Init();
  EXPECT_EQ(Take(), (Events{"init b"}));
  scene.Update();
  EXPECT_EQ(Take(), (Events{"update a", "update b"}));
}

TEST_F(SceneBaseTest, ObjectFlaggedBeforeStartIsStartedThenDeletedWithoutUpdate) {
  SceneBase scene;
  Probe *a = new Probe("a");
  a->destroyRequested = true;
  scene.AddObject(a);
  scene.AddObject(new Probe("b"));
  scene.Update();
  // The deletion happens at the object's own turn in the pass, before b is even started.
  EXPECT_EQ(Take(), (Events{"init a", "delete a", "init b", "update b"}));
  EXPECT_EQ(scene.objects.size(), 1u);
}

TEST_F(SceneBaseTest, ObjectAddedDuringUpdateIsStartedUpdatedAndDrawnInTheSameFrame) {
  SceneBase scene;
  Probe *spawner = new Probe("a");
  // The hook grows the scene's object list while Update is walking it, so the pass must cope with
  // that and also reach the new last object.
  spawner->onUpdate = [&scene, spawner] {
    scene.AddObject(new Probe("child"));
    spawner->onUpdate = nullptr;
  };
  scene.AddObject(spawner);
  scene.Update();
  scene.Draw();
  EXPECT_EQ(Take(), (Events{"init a", "update a", "init child", "update child", "draw a", "draw child"}));
}

TEST_F(SceneBaseTest, ObjectDeletedInUpdateIsNotDrawnWithoutResort) {
  SceneBase scene;
  Probe *a = new Probe("a");
  scene.AddObject(a);
  scene.AddObject(new Probe("b"));
  scene.Update();
  scene.Draw();
  Take();
  a->destroyRequested = true;
  scene.Update();
  // Removing an object leaves the rest in order, so no sort is due. The draw order must still drop
  // a, whose pointer is no longer valid after this Update.
  EXPECT_FALSE(scene.drawDirty);
  scene.Draw();
  EXPECT_EQ(Take(), (Events{"delete a", "update b", "draw b"}));
}

TEST_F(SceneBaseTest, DrawsInAscendingPriorityAndKeepsAddOrderForEqualPriorities) {
  SceneBase scene;
  Probe *a = new Probe("a");
  Probe *b = new Probe("b");
  Probe *c = new Probe("c");
  Probe *d = new Probe("d");
  for (Probe *p : {a, b, c, d}) scene.AddObject(p);
  scene.SetDrawPriority(a, 300);
  scene.SetDrawPriority(c, 50);
  scene.Draw();
  // b and d keep the default priority of 100, so the order is 50, 100, 100, 300.
  EXPECT_EQ(Take(), (Events{"draw c", "draw b", "draw d", "draw a"}));

  // A changed priority waits for the next Draw, which re-sorts; equal priorities fall back to the
  // order of adding whatever they were before.
  scene.SetDrawPriority(a, 100);
  // All four are now at 100. A stable sort of the last draw order would keep c, b, d, a, so ties
  // have to be settled by the order of adding.
  scene.SetDrawPriority(c, 100);
  EXPECT_TRUE(scene.drawDirty);
  scene.Draw();
  EXPECT_EQ(Take(), (Events{"draw a", "draw b", "draw c", "draw d"}));
  Probe stranger("stranger");
  scene.SetDrawPriority(&stranger, 1);  // not in the scene: nothing changes
  EXPECT_FALSE(scene.drawDirty);
}

// A range of priorities draws its objects in the draw order and no others; a priority changed since the
// last draw counts at once (the first ranged draw re-sorts), and the two ends are in the range.
TEST_F(SceneBaseTest, DrawingARangeOfPrioritiesDrawsOnlyThoseInDrawOrder) {
  SceneBase scene;
  Probe *a = new Probe("a");
  Probe *b = new Probe("b");
  Probe *c = new Probe("c");
  Probe *d = new Probe("d");
  for (Probe *p : {a, b, c, d}) scene.AddObject(p);
  scene.SetDrawPriority(a, 10002);
  scene.SetDrawPriority(b, 10000);
  scene.SetDrawPriority(c, 10001);
  // d stays at the default 100, which gives d 100, b 10000, c 10001, a 10002. The first case also
  // needs the pending re-sort, and 101 to 9999 falls in the gap between d and b.
  const struct {
    int lowest, highest;
    Events drawn;
  } cases[] = {
      {INT_MIN, 10000, {"draw d", "draw b"}},
      {10001, INT_MAX, {"draw c", "draw a"}},
      {10000, 10001, {"draw b", "draw c"}},
      {101, 9999, {}},
      {INT_MIN, INT_MAX, {"draw d", "draw b", "draw c", "draw a"}},
  };
  for (const auto &range : cases) {
    scene.DrawPriorities(range.lowest, range.highest);
    EXPECT_EQ(Take(), range.drawn) << range.lowest << " to " << range.highest;
  }
  // Moves d from first to last; the ranged draw has to notice this without a full Draw in between.
  scene.SetDrawPriority(d, 10003);
  scene.DrawPriorities(10001, INT_MAX);
  EXPECT_EQ(Take(), (Events{"draw c", "draw a", "draw d"}));
}

TEST_F(SceneBaseTest, DrawOrderIsStableOverManyEqualPriorities) {
  SceneBase scene;
  Events expected[3];
  for (int i = 0; i < 40; ++i) {
    const std::string name = std::to_string(i);
    Probe *probe = new Probe(name);
    scene.AddObject(probe);
    // Spreads the objects over priorities 100, 101 and 102 in turn: i = 0, 1, 2, 3 gives 100, 101,
    // 102, 100. Forty objects matter because an unstable sort can leave a short list in order by
    // chance.
    scene.SetDrawPriority(probe, 100 + (i * 7) % 3);
    expected[(i * 7) % 3].push_back("draw " + name);
  }
  scene.Draw();
  Events all;
  // Joins the groups by rising priority, each in the order of adding.
  for (const Events &group : expected) all.insert(all.end(), group.begin(), group.end());
  EXPECT_EQ(Take(), all);
}

TEST_F(SceneBaseTest, DestructorDeletesObjectsInAddOrder) {
  {
    SceneBase scene;
    scene.AddObject(new Probe("a"));
    scene.AddObject(new Probe("b"));
    // A null object is refused: null comes back and the list keeps its two entries.
    EXPECT_EQ(scene.AddObject(nullptr), nullptr);
    EXPECT_EQ(scene.objects.size(), 2u);
  }
  EXPECT_EQ(Take(), (Events{"delete a", "delete b"}));
}

TEST_F(SceneBaseTest, ConstructorRegistersTheCurrentSceneExceptThePersistentOne) {
  SceneBase scene;
  EXPECT_EQ(currentScene, &scene);
  // The tag selects the constructor that leaves currentScene alone.
  SceneBase persistent{SceneBase::PersistentTag{}};
  EXPECT_EQ(currentScene, &scene);
  const ObjectEntry *entry = scene.AddObject(new Probe("a"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->drawPriority, 100);
  // Adding alone does not start an object; that waits for Init or Update.
  EXPECT_FALSE(entry->started);
}

TEST_F(SceneBaseTest, FindObjectReturnsTheEarliestObjectOfTheClassOrDerived) {
  SceneBase scene;
  Probe *first = new Probe("first");
  Special *special = new Special("special");
  scene.AddObject(first);
  scene.AddObject(special);
  scene.AddObject(new Special("later"));
  // A Special is also a Probe, so all three objects match and the earliest wins; the search for
  // Special has to pass over first.
  EXPECT_EQ(scene.FindObject<Probe>(), first);
  EXPECT_EQ(scene.FindObject<Special>(), special);
  EXPECT_EQ(scene.FindObject<Unrelated>(), nullptr);
  EXPECT_EQ(FindInCurrentScene<Special>(), special);
  // With no current scene the lookup gives null instead of failing.
  currentScene = nullptr;
  EXPECT_EQ(FindInCurrentScene<Special>(), nullptr);
}

// ---- MoveTowards --------------------------------------------------------------------------------

TEST(MoveTowards, StepsAlongTheLineAndLandsExactlyOnTheTarget) {
  VEC3F point = {0.0f, 0.0f, 0.0f};
  const VEC3F target = {3.0f, 4.0f, 0.0f};
  EXPECT_FALSE(MoveTowards(point, 1.0f, target));
  EXPECT_NEAR(point.x, 0.6f, 1e-5f);  // 3-4-5 triangle: one unit along (0.6, 0.8)
  EXPECT_NEAR(point.y, 0.8f, 1e-5f);
  EXPECT_EQ(point.z, 0.0f);
  // About 4 units remain, so a step of 10 would overshoot; the point is put on the target itself,
  // which allows the exact comparisons below.
  EXPECT_TRUE(MoveTowards(point, -10.0f, target));  // the step's sign does not matter
  EXPECT_EQ(point.x, 3.0f);
  EXPECT_EQ(point.y, 4.0f);
}

TEST(MoveTowards, CountsArrivalPerAxis) {
  // y and z are at the target from the start and count as arrived, so the result depends on x
  // alone.
  VEC3F point = {10.0f, 0.0f, 5.0f};
  const VEC3F target = {0.0f, 0.0f, 5.0f};
  // Counts only the calls that return false; the limit of 10 ends the test if the point never
  // arrives.
  int calls = 0;
  while (!MoveTowards(point, 3.0f, target)) ASSERT_LT(++calls, 10);
  EXPECT_EQ(calls, 3);  // 7, 4, 1, then 0 arrives on the fourth call
  EXPECT_EQ(point.x, 0.0f);
}

TEST(MoveTowards, StepZeroArrivesOnlyWithinTheTolerance) {
  VEC3F point = {1.0f, 1.0f, 1.0f};
  EXPECT_FALSE(MoveTowards(point, 0.0f, VEC3F{2.0f, 1.0f, 1.0f}));
  EXPECT_EQ(point.x, 1.0f);
  // About 0.0000005 away from the target on z, close enough to count as arrived even with a step
  // of zero.
  VEC3F close = {1.0f, 1.0f, 1.0000005f};
  EXPECT_TRUE(MoveTowards(close, 0.0f, VEC3F{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(close.z, 1.0000005f);  // unchanged
}

}  // namespace
