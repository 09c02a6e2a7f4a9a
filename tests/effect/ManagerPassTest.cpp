// The manager's update passes and draw passes on small effects: pass counts and frame steps by speed
// and interval, automatic stops with their removal callbacks, replays to a frame, and which played
// effects and nodes are drawn and in which order (layer masks, automatic drawing, culling spheres,
// back-to-front sorting, back and front node ranges, the per-node depth clip).

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "EffectTestSupport.h"
#include "PyManager.h"
#include "WaitFor.h"

using namespace Pyrelith;

namespace {

class Sprites : public SpriteRenderer {
 public:
  void BeginDraw(const SpriteNodeParams *, int32_t, void *) override {}
  void DrawInstance(const SpriteNodeParams *, const SpriteInstanceParams *p, void *) override {
    xs.push_back(p->globalMatrix.GetTranslation().x);
    ys.push_back(p->globalMatrix.GetTranslation().y);
  }
  void EndDraw(const SpriteNodeParams *, void *) override {}
  std::vector<float> xs, ys;
};

// A sprite at the played effect's origin, offset by (0, tag, 0) so that nodes can be told apart.
uqfx::Node Sprite(float tag, int32_t renderingIndex = -1, float maxDrawDepth = 3.4028235e38f) {
  uqfx::Node n;
  n.type = 2;
  n.life[0] = n.life[1] = 1000;
  n.translation.position[1] = tag;
  n.renderingIndex = renderingIndex;
  n.maxDrawDepth = maxDrawDepth;
  return n;
}

CountedPtr<LoadedEffect> Effect(const std::vector<uqfx::Node> &nodes, int32_t rendered = 0, int32_t back = 0,
                                int32_t cullingShape = 0) {
  uqfx::Effect e;
  e.version = PY_EFFECT_VERSION_MAX;
  e.randomSeed = 1;
  e.renderedNodeCount = rendered;
  e.backNodeCount = back;
  e.cullingShape = cullingShape;
  e.cullingRadius = 1;
  std::vector<std::vector<uint8_t>> records;
  for (const uqfx::Node &n : nodes) records.push_back(uqfx::WriteNode(n, PY_EFFECT_VERSION_MAX));
  e.nodes = uqfx::RootNode(records);
  const std::vector<uint8_t> bytes = uqfx::WriteEffect(e);
  return LoadedEffect::Create(Setting::Create(), bytes.data(), int32_t(bytes.size()));
}

struct Fixture {
  CountedPtr<Manager> manager = Manager::Create(200);
  Sprites *sprites = new Sprites();
  Fixture() { manager->SetSpriteRenderer(CountedPtr<SpriteRenderer>(sprites)); }
  void Clear() { sprites->xs.clear(), sprites->ys.clear(); }
};

DrawParameter NoFrustum() {
  DrawParameter dp;
  dp.zNear = dp.zFar = 0;
  dp.cameraPosition = Float3(0, 0, -10);
  dp.cameraFrontDirection = Float3(0, 0, 1);
  return dp;
}

TEST(ManagerPasses, PassesAndStepsFollowSpeedAndInterval) {
  CountedPtr<LoadedEffect> effect = Effect({Sprite(0)});
  struct Case {
    float speed;
    UpdateParameter p;
    int calls;
    float time;  // the played effect's clock after the calls
  } cases[] = {
      {2, {1, 0, true}, 1, 2},      // one pass taking both frames
      {0.5f, {1, 1, true}, 1, 0},   // one pass of step 0; half a frame stays pending
      {0.5f, {1, 1, true}, 2, 1},   // the second call's pass takes the whole frame
      {1, {3, 1, true}, 1, 3},      // three passes of one frame
      {1, {2.5f, 0, true}, 2, 5},
  };
  for (const Case &c : cases) {
    Fixture f;
    const int32_t h = f.manager->Play(effect, Float3(), 0);
    f.manager->SetSpeed(h, c.speed);
    for (int i = 0; i < c.calls; ++i) f.manager->UpdateWith(c.p);
    // The clock is read through a replay: UpdateHandleToFrame(h, t) at time t runs nothing more.
    InstanceContainer *root = f.manager->GetImplementation()->GetRootContainer(h);
    ASSERT_NE(root, nullptr);
    EXPECT_FLOAT_EQ(root->GetInstanceGlobal()->GetTime(), c.time) << c.speed << " " << c.p.deltaFrame;
  }
}

// The pass count is the single-precision quotient: 1 / (1/3) rounds to 3 in float (2 in double). A
// per-play equation drawing from the played effect's generator shows how many per-record steps ran:
// the root instance's seed takes the first draw, the sprite's seed (spawned in the first pass) the
// second, each pass one more.
TEST(ManagerPasses, ThePassCountIsTheSinglePrecisionQuotient) {
  uqfx::Equation draw;
  draw.scope = 0;
  draw.registerCount = 1;
  draw.instructions = {{31, {}, {0}, {}}};
  uqfx::Effect e;
  e.version = PY_EFFECT_VERSION_MAX;
  e.randomSeed = 7;
  e.equations = {uqfx::WriteEquation(draw)};
  e.nodes = uqfx::RootNode({uqfx::WriteNode(Sprite(0), PY_EFFECT_VERSION_MAX)});
  const std::vector<uint8_t> bytes = uqfx::WriteEffect(e);
  CountedPtr<LoadedEffect> effect = LoadedEffect::Create(Setting::Create(), bytes.data(), int32_t(bytes.size()));
  ASSERT_TRUE(effect);
  const float third = 1.0f / 3.0f;
  ASSERT_EQ(std::trunc(1.0f / third), 3.0f);
  Fixture f;
  const int32_t h = f.manager->Play(effect, Float3(), 0);
  f.manager->UpdateWith({1, third, true});
  InstanceContainer *root = f.manager->GetImplementation()->GetRootContainer(h);
  ASSERT_NE(root, nullptr);
  uint32_t seed = 7;
  for (int step = 0; step < 2 + 3; ++step) seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
  EXPECT_EQ(root->GetInstanceGlobal()->equationResults[0][0], float(seed % 32767u) / 32766.0f);
  // Two steps of a third were taken; the third pass found less than a third pending.
  EXPECT_FLOAT_EQ(root->GetInstanceGlobal()->GetTime(), 2 * third);
}

// A node's rendering index past the effect's table of rendered nodes (a file's value) enters nothing
// (the table is not written past its end).
TEST(ManagerPasses, RenderingIndicesPastTheTableEnterNothing) {
  CountedPtr<LoadedEffect> effect = Effect({Sprite(1, 0), Sprite(2, 7)}, 2);
  ASSERT_TRUE(effect);
  Fixture f;
  const int32_t h = f.manager->Play(effect, Float3(), 0);
  f.manager->Update(1);
  InstanceContainer *root = f.manager->GetImplementation()->GetRootContainer(h);
  ASSERT_NE(root, nullptr);
  const std::vector<InstanceContainer *> &table = root->GetInstanceGlobal()->renderedContainers;
  ASSERT_EQ(table.size(), 2u);
  EXPECT_NE(table[0], nullptr);
  EXPECT_EQ(table[1], nullptr);
  // The draw walks the table, which holds the first node only.
  f.manager->Draw(NoFrustum());
  EXPECT_EQ(f.sprites->ys, (std::vector<float>{1}));
}

TEST(ManagerPasses, PausedEffectsStandStillAndReplaysRebuildHidden) {
  Fixture f;
  uqfx::Node moving = Sprite(0);
  moving.translation.kind = 1;
  moving.translation.pva[1][0][0] = moving.translation.pva[1][1][0] = 1;  // one unit a frame along x
  CountedPtr<LoadedEffect> effect = Effect({moving});
  const int32_t h = f.manager->Play(effect, Float3(), 0);
  for (int i = 0; i < 4; ++i) f.manager->Update(1);
  f.manager->SetPaused(h, true);
  f.manager->Update(1);
  f.manager->Draw(NoFrustum());
  ASSERT_EQ(f.sprites->xs.size(), 1u);
  EXPECT_FLOAT_EQ(f.sprites->xs[0], 3);  // living time 3 after four frames, none added while paused
  f.manager->SetPaused(h, false);
  // Forward to frame 10 runs single-handle updates; back to frame 2 rebuilds and replays.
  f.manager->UpdateHandleToFrame(h, 10);
  InstanceGlobal *g = f.manager->GetImplementation()->GetRootContainer(h)->GetInstanceGlobal();
  EXPECT_FLOAT_EQ(g->GetTime(), 10);
  f.manager->UpdateHandleToFrame(h, 2);
  EXPECT_FLOAT_EQ(f.manager->GetImplementation()->GetRootContainer(h)->GetInstanceGlobal()->GetTime(), 2);
  EXPECT_TRUE(f.manager->GetShown(h));
}

TEST(ManagerPasses, FinishedEffectsStopThemselvesAndCallBack) {
  Fixture f;
  uqfx::Node brief = Sprite(0);
  brief.life[0] = brief.life[1] = 2;
  CountedPtr<LoadedEffect> effect = Effect({brief});
  const int32_t h = f.manager->Play(effect, Float3(), 0);
  std::vector<std::pair<int32_t, bool>> calls;
  f.manager->SetRemovalCallback(h, [&calls](Manager *, int32_t handle, bool removingManager) {
    calls.emplace_back(handle, removingManager);
  });
  int frames = 0;
  while (f.manager->Exists(h) && frames < 20) f.manager->Update(1), ++frames;
  EXPECT_FALSE(f.manager->Exists(h));
  EXPECT_LT(frames, 10);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(h, false));
  // The stopped play still receives its staged updates, then everything goes back to the pools.
  for (int i = 0; i < 4; ++i) f.manager->Update(1);
  EXPECT_EQ(f.manager->GetFreeInstanceCapacity(), 208);
}

// Records the threads that ask whether a played effect's sounds still play.
class TagQueries : public SoundPlayer {
 public:
  void Play(InstanceGlobal *, const SoundRequest &) override {}
  void StopTag(InstanceGlobal *) override {}
  bool IsTagPlaying(InstanceGlobal *) override {
    threads.push_back(pthread_self());
    return false;
  }
  std::vector<pthread_t> threads;
};

// Stopping every play, and stopping only the root node's instance of one play or of every play of an
// effect: the root instance dies at the next update, the sprites beneath it live on.
TEST(ManagerPasses, StopAllAndStopRootsByHandleAndByEffect) {
  CountedPtr<LoadedEffect> a = Effect({Sprite(0)}), b = Effect({Sprite(1)});
  struct Case {
    const char *what;
    void (*stop)(Manager &m, const CountedPtr<LoadedEffect> &a, int32_t first);
    int32_t counts[3];  // live instances of the plays of a, a and b after the stop (root + sprite = 2)
  } cases[] = {
      {"StopRoot", [](Manager &m, const CountedPtr<LoadedEffect> &, int32_t first) { m.StopRoot(first); }, {1, 2, 2}},
      {"StopRootByEffect", [](Manager &m, const CountedPtr<LoadedEffect> &e, int32_t) { m.StopRootByEffect(e); }, {1, 1, 2}},
      {"StopAllEffects", [](Manager &m, const CountedPtr<LoadedEffect> &, int32_t) { m.StopAllEffects(); }, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const int32_t h[3] = {f.manager->Play(a, Float3(), 0), f.manager->Play(a, Float3(), 0), f.manager->Play(b, Float3(), 0)};
    int removals = 0;
    for (int32_t handle : h) f.manager->SetRemovalCallback(handle, [&removals](Manager *, int32_t, bool) { ++removals; });
    f.manager->Update(1);
    for (int32_t handle : h) ASSERT_EQ(f.manager->GetInstanceCount(handle), 2);
    c.stop(*f.manager, a, h[0]);
    f.manager->Update(1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.manager->GetInstanceCount(h[i]), c.counts[i]) << i;
    // The sprites of plays whose root alone was stopped are still drawn.
    f.Clear();
    f.manager->Draw(NoFrustum());
    const int drawn = int(f.sprites->xs.size());
    const bool all = c.counts[2] == 0;
    EXPECT_EQ(drawn, all ? 0 : 3);
    EXPECT_EQ(removals, all ? 3 : 0);
    for (int32_t handle : h) EXPECT_EQ(f.manager->Exists(handle), !all);
  }
}

// The per-handle setters reached only through their handle: the time scale of one play, its random
// seed (the next number follows the generator's rule from the new seed), its location and target
// location given as three numbers; the update and draw times lie within what a stopwatch around
// the calls saw; the random function and sound player read back as set; a rendering lock holds an
// update on another thread back until it is let go.
TEST(ManagerPasses, PerHandleSettersTimesAndTheRenderingLock) {
  Fixture f;
  CountedPtr<LoadedEffect> effect = Effect({Sprite(0)});
  const int32_t scaled = f.manager->Play(effect, Float3(), 0), plain = f.manager->Play(effect, Float3(), 0);
  EXPECT_EQ(f.manager->GetUpdateTime(), 0);
  EXPECT_EQ(f.manager->GetDrawTime(), 0);
  f.manager->SetTimeScaleByHandle(scaled, 0.5f);
  f.manager->SetTimeScaleByHandle(12345, 3.0f);  // no such handle: nothing
  const auto before = std::chrono::steady_clock::now();
  f.manager->Update(2);
  const auto between = std::chrono::steady_clock::now();
  f.manager->Draw(NoFrustum());
  const auto after = std::chrono::steady_clock::now();
  const auto micros = [](auto d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
  EXPECT_GE(f.manager->GetUpdateTime(), 0);
  // Each end of the library's own measure is cut to a whole microsecond: one more may show.
  EXPECT_LE(f.manager->GetUpdateTime(), micros(between - before) + 1);
  EXPECT_GE(f.manager->GetDrawTime(), 0);
  EXPECT_LE(f.manager->GetDrawTime(), micros(after - between) + 1);
  ManagerImplemented *impl = f.manager->GetImplementation();
  InstanceGlobal *g = impl->GetRootContainer(scaled)->GetInstanceGlobal();
  EXPECT_FLOAT_EQ(g->GetTime(), 1.0f);  // 2 frames at scale 0.5
  EXPECT_FLOAT_EQ(impl->GetRootContainer(plain)->GetInstanceGlobal()->GetTime(), 2.0f);

  f.manager->SetRandomSeed(scaled, 1234);
  const uint64_t next = (1234ull * 1103515245ull + 12345ull) % 2147483648ull;
  EXPECT_EQ(g->random.NextRaw(), int32_t(next % 32767));
  EXPECT_EQ(g->random.GetSeed(), int32_t(next));

  f.manager->SetLocationXyz(scaled, 1, 2, 3);
  const Float4x3 m = f.manager->GetMatrix(scaled);
  EXPECT_EQ(m.m[3][0], 1.0f);
  EXPECT_EQ(m.m[3][1], 2.0f);
  EXPECT_EQ(m.m[3][2], 3.0f);
  f.manager->SetTargetLocationXyz(scaled, 4, 5, 6);
  const Float3 target = g->GetTargetLocation()->ToFloat3();
  EXPECT_EQ(target.x, 4.0f);
  EXPECT_EQ(target.y, 5.0f);
  EXPECT_EQ(target.z, 6.0f);

  f.manager->SetRandomFunction([] { return 4321; });
  ASSERT_TRUE(f.manager->GetRandomFunction());
  EXPECT_EQ(f.manager->GetRandomFunction()(), 4321);
  EXPECT_FALSE(f.manager->GetSoundPlayer());
  TagQueries *player = new TagQueries();
  f.manager->SetSoundPlayer(CountedPtr<SoundPlayer>(player));
  EXPECT_EQ(f.manager->GetSoundPlayer().Get(), player);

  f.manager->LockRendering();
  std::atomic<bool> updated{false};
  std::thread updater([&] {
    f.manager->Update(1);
    updated = true;
  });
  // Held back for as long as the lock is held (a tenth of a second is looked at).
  EXPECT_FALSE(testwait::WaitFor([&] { return updated.load(); }, 100));
  EXPECT_FLOAT_EQ(g->GetTime(), 1.0f);
  f.manager->UnlockRendering();
  EXPECT_TRUE(testwait::WaitFor([&] { return updated.load(); }));
  updater.join();
  EXPECT_FLOAT_EQ(g->GetTime(), 1.5f);
}

// With workers, the whole update runs on worker 0 whether the caller waits for it or not (the
// removal callback, called from the update's collection, and the sound player's tag query of the
// automatic stop tell which thread ran it), also when worker 0 has gone to sleep waiting for it;
// the next draw waits for an update not waited for.
TEST(ManagerPasses, UpdatesRunOnWorkerZeroWokenFromSleep) {
  for (bool synchronous : {true, false}) {
    SCOPED_TRACE(synchronous);
    Fixture f;
    ASSERT_TRUE(f.manager->StartUpdateWorkers(2));
    const pthread_t worker0 = f.manager->GetWorkerThread(0);
    TagQueries *queries = new TagQueries();
    f.manager->SetSoundPlayer(CountedPtr<SoundPlayer>(queries));
    uqfx::Node brief = Sprite(0);
    brief.life[0] = brief.life[1] = 2;
    CountedPtr<LoadedEffect> effect = Effect({brief});
    const int32_t h = f.manager->Play(effect, Float3(), 0);
    std::vector<pthread_t> removals;
    f.manager->SetRemovalCallback(h, [&removals](Manager *, int32_t, bool) { removals.push_back(pthread_self()); });
    ManagerImplemented *impl = f.manager->GetImplementation();
    for (int frame = 0; frame < 20 && removals.empty(); ++frame) {
      ASSERT_TRUE(testwait::WaitFor([&] { return impl->IsWorkerAsleep(0); }));
      UpdateParameter p;
      p.syncUpdate = synchronous;
      f.manager->UpdateWith(p);
      f.manager->Draw(NoFrustum());
    }
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_TRUE(pthread_equal(removals[0], worker0));
    ASSERT_FALSE(queries->threads.empty());
    for (pthread_t t : queries->threads) EXPECT_TRUE(pthread_equal(t, worker0));
  }
}

TEST(ManagerPasses, DrawPassesCullSortAndSplitNodes) {
  Fixture f;
  CountedPtr<LoadedEffect> effect = Effect({Sprite(0)});
  const int32_t nearer = f.manager->Play(effect, Float3(1, 0, 10), 0);
  const int32_t farther = f.manager->Play(effect, Float3(2, 0, 20), 0);
  const int32_t hidden = f.manager->Play(effect, Float3(3, 0, 30), 0);
  f.manager->SetLayer(hidden, 5);
  f.manager->Update(1);
  f.manager->Update(1);
  DrawParameter dp = NoFrustum();
  dp.cameraCullingMask = ~(1 << 5);
  f.manager->Draw(dp);
  EXPECT_EQ(f.sprites->xs, (std::vector<float>{1, 2}));  // handle order
  EXPECT_TRUE(f.manager->IsCulled(hidden, dp));
  EXPECT_FALSE(f.manager->IsCulled(nearer, dp));
  f.Clear();
  dp.isSortingEffectsEnabled = true;
  f.manager->Draw(dp);
  EXPECT_EQ(f.sprites->xs, (std::vector<float>{2, 1}));  // farthest first
  f.Clear();
  f.manager->SetAutoDraw(farther, false);
  f.manager->Update(1);  // the draw passes read what was published
  f.manager->Draw(dp);
  EXPECT_EQ(f.sprites->xs, (std::vector<float>{1}));
  f.Clear();
  f.manager->DrawHandle(farther, dp);
  EXPECT_EQ(f.sprites->xs, (std::vector<float>{2}));
  f.Clear();
  // Played after the last publish: not drawn by handle yet.
  const int32_t late = f.manager->Play(effect, Float3(4, 0, 0), 0);
  f.manager->DrawHandle(late, dp);
  EXPECT_TRUE(f.sprites->xs.empty());
}

// The camera of the culling tests: orthographic, left-handed, from the origin along +z; x and y in
// [-10, 10], z in [0, 100].
DrawParameter OrthographicBox() {
  DrawParameter dp;
  for (auto &row : dp.cameraProjection.m) row[0] = row[1] = row[2] = row[3] = 0;
  dp.cameraProjection.m[0][0] = dp.cameraProjection.m[1][1] = 0.1f;
  dp.cameraProjection.m[2][2] = 0.01f;
  dp.cameraProjection.m[3][3] = 1;
  dp.zNear = 0, dp.zFar = 1;
  dp.cameraPosition = Float3(0, 0, 0);
  dp.cameraFrontDirection = Float3(0, 0, 1);
  dp.isSortingEffectsEnabled = true;
  return dp;
}


TEST(ManagerPasses, CullingSpheresAgainstTheFrustum) {
  Fixture f;
  CountedPtr<LoadedEffect> sphere = Effect({Sprite(0)}, 0, 0, 1);
  CountedPtr<LoadedEffect> unbounded = Effect({Sprite(0)}, 0, 0, 0);
  f.manager->Play(sphere, Float3(1, 0, 5), 0);     // in view
  f.manager->Play(sphere, Float3(2, 0, -50), 0);   // behind the camera
  f.manager->Play(unbounded, Float3(3, 0, -50), 0);  // never culled
  f.manager->Update(1);
  f.manager->Update(1);
  DrawParameter dp = OrthographicBox();
  dp.isSortingEffectsEnabled = false;
  f.manager->SetCoordinateSystem(0);
  f.manager->Draw(dp);
  EXPECT_EQ(f.sprites->xs, (std::vector<float>{1, 3}));
}

TEST(ManagerPasses, BackAndFrontNodesAndTheDepthClip) {
  Fixture f;
  // Rendered nodes 0 (back) and 1, 2 (front); node 2 is clipped beyond 100 along the view.
  CountedPtr<LoadedEffect> effect = Effect({Sprite(10, 0), Sprite(20, 1), Sprite(30, 2, 100)}, 3, 1);
  CountedPtr<LoadedEffect> untabled = Effect({Sprite(40), Sprite(50)}, 0, 1);
  const int32_t h = f.manager->Play(effect, Float3(0, 0, 140), 0);  // 150 in front of the camera
  f.manager->Play(untabled, Float3(), 0);
  f.manager->Update(1);
  f.manager->Update(1);
  const DrawParameter dp = NoFrustum();
  f.manager->DrawBackNodes(dp);
  EXPECT_EQ(f.sprites->ys, (std::vector<float>{10}));  // an empty table draws nothing at the back
  f.Clear();
  f.manager->DrawFrontNodes(dp);
  EXPECT_EQ(f.sprites->ys, (std::vector<float>{20, 40, 50}));  // node 2 clipped; the untabled effect whole
  f.Clear();
  f.manager->SetLocation(h, Float3(0, 0, 40));  // 50 in front
  f.manager->Update(1);
  f.manager->DrawHandleFrontNodes(h, dp);
  EXPECT_EQ(f.sprites->ys, (std::vector<float>{20, 30}));
  f.Clear();
  f.manager->DrawHandleBackNodes(h, dp);
  EXPECT_EQ(f.sprites->ys, (std::vector<float>{10}));
}

TEST(ManagerPasses, SortedDrawsCullFirstAndOrderFarthestFirst) {
  struct Played {
    float x, z;
    bool autoDraw = true;
    int32_t layer = 0;
  };
  struct Case {
    const char *name;
    std::vector<Played> played;  // in handle order; x tells the played effects apart
    std::vector<float> drawn;    // the xs drawn, in order
  };
  std::vector<Case> cases = {
      {"none culled", {{1, 10}, {2, 30}, {3, 20}, {4, 90}}, {4, 2, 3, 1}},
      {"all culled", {{1, -50}, {2, 150}, {30, 20}, {-30, 20}}, {}},
      {"ties keep handle order", {{1, 50}, {2, 20}, {3, 50}, {4, 20}, {5, 50}}, {1, 3, 5, 2, 4}},
      {"culled, masked and hidden among ties",
       {{1, 40}, {2, -50}, {3, 40}, {4, 60, false}, {5, 60, true, 5}, {6, 60}, {-40, 60}, {7, 40}},
       {6, 1, 3, 7}},
      {"zero and negative depths", {{1, 0}, {2, -1}, {3, 0.5f}, {4, 0}}, {3, 1, 4, 2}},
      // A location that is not a number has no depth to order by: such effects go last, in handle order.
      {"depths that are not numbers", {{1, std::nanf("")}, {2, 30}, {3, 20}, {4, std::nanf("")}}, {2, 3, 1, 4}},
      {"empty", {}, {}},
  };
  // Many played effects (more than a short sort handles by insertion): distinct depths, every
  // third one outside the box. The expected order is derived from the positions alone.
  Case many{"sixty", {}, {}};
  std::vector<std::pair<float, float>> expected;  // (z, x) of the visible ones
  for (int i = 0; i < 60; ++i) {
    const float x = -9.0f + 0.25f * float(i);
    const float z = float((i * 37) % 60) + 20.0f;
    const bool outside = i % 3 == 2;
    many.played.push_back({outside ? x + 40.0f : x, z});
    if (!outside) expected.emplace_back(z, x);
  }
  std::sort(expected.begin(), expected.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  for (const auto &[z, x] : expected) many.drawn.push_back(x);
  cases.push_back(many);
  // More visible effects than the short sort takes (the long one orders by depth bytes): a hundred
  // depths shared by six effects each, negative, zero and positive, every fourth one outside the box.
  // The oracle is a stable sort of the visible ones by depth, farthest first.
  Case crowd{"six hundred with ties", {}, {}};
  expected.clear();
  for (int i = 0; i < 600; ++i) {
    const float x = -9.5f + 0.03125f * float(i);
    const float z = float((i * 37) % 100) * 0.75f - 0.75f * float(i % 3 == 0);
    const bool outside = i % 4 == 3;
    crowd.played.push_back({outside ? x + 40.0f : x, z});
    if (!outside) expected.emplace_back(z, x);
  }
  std::stable_sort(expected.begin(), expected.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  for (const auto &[z, x] : expected) crowd.drawn.push_back(x);
  cases.push_back(crowd);

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CountedPtr<Manager> manager = Manager::Create(4000);
    Sprites *sprites = new Sprites();
    manager->SetSpriteRenderer(CountedPtr<SpriteRenderer>(sprites));
    manager->SetCoordinateSystem(0);
    CountedPtr<LoadedEffect> effect = Effect({Sprite(0)}, 0, 0, 1);
    for (const Played &p : c.played) {
      const int32_t h = manager->Play(effect, Float3(p.x, 0, p.z), 0);
      manager->SetAutoDraw(h, p.autoDraw);
      manager->SetLayer(h, p.layer);
    }
    manager->Update(1);
    manager->Update(1);
    DrawParameter dp = OrthographicBox();
    dp.cameraCullingMask = ~(1 << 5);
    manager->Draw(dp);
    EXPECT_EQ(sprites->xs, c.drawn);
    // The same pass twice gives the same order.
    sprites->xs.clear();
    manager->Draw(dp);
    EXPECT_EQ(sprites->xs, c.drawn);
  }
}

}  // namespace
