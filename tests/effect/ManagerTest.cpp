// The manager: handles and their numbering, per-handle operations and their defaults, the
// transform setters, removal when the manager goes, and worker threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "EffectTestSupport.h"
#include "PyManager.h"
#include "WaitFor.h"

using namespace Pyrelith;

namespace {

// Plays small in-memory effects on a Manager and reads their state back by handle: numbering,
// per-handle settings, transforms, removal callbacks and settings shared through a Setting object.
// Where a result depends on the frame steps, the tests take the implementation object and run
// those steps themselves: a stopped play stays alive until RunStopEvents and then Collect have
// run. Worker threads are tested twice, once through the manager that starts them and once on
// UpdateWorker directly, where each GiveTask is paired with a WaitIdle or with the worker's
// destruction.
constexpr double kPi = 3.14159265358979323846;

// Writes the description to bytes and loads it back, so the tests play an effect that has been
// through the real loader. A negative seed makes each play draw one from the manager's random
// function; the four dynamic inputs have indices 0 to 3.
CountedPtr<LoadedEffect> SmallEffect(int32_t seed = -1) {
  uqfx::Effect e;
  e.randomSeed = seed;
  e.renderedNodeCount = 4;
  e.dynamicInputs = {1, 2, 3, 4};
  const std::vector<uint8_t> bytes = uqfx::WriteEffect(e);
  return LoadedEffect::Create(Setting::Create(), bytes.data(), int32_t(bytes.size()));
}

TEST(Manager, HandlesCountUpSkipLiveRecordsAfterWrappingAndRefuseNoEffect) {
  CountedPtr<Manager> m = Manager::Create(100);
  CountedPtr<LoadedEffect> effect = SmallEffect();
  EXPECT_EQ(m->Play(effect, Float3(), 0), 0);
  EXPECT_EQ(m->Play(effect, Float3(), 0), 1);
  EXPECT_EQ(m->PlayXyz(effect, 1, 2, 3), 2);
  EXPECT_EQ(m->Play(nullptr, Float3(), 0), -1);
  ManagerImplemented *impl = m->GetImplementation();
  // Jumps to the largest int32 so the wrap is reached without two billion plays. Handles 0, 1 and
  // 2 are still live at this point.
  impl->SetNextHandle(2147483647);
  EXPECT_EQ(m->Play(effect, Float3(), 0), 2147483647);
  // Numbering continues at 1, which a live record still holds: 1 and 2 are passed over.
  EXPECT_EQ(m->Play(effect, Float3(), 0), 3);
  EXPECT_EQ(m->GetLocation(2).y, 2.0f);  // the record at 2 was not overwritten
  EXPECT_EQ(m->Play(effect, Float3(), 0), 4);
}

TEST(Manager, PerHandleOperationsAndTheirDefaults) {
  CountedPtr<Manager> m = Manager::Create(8000);
  EXPECT_EQ(m->GetFreeInstanceCapacity(), 8000);
  // A request of 10 yields 16, so the capacity may exceed what was asked for; a negative request
  // yields an empty pointer.
  EXPECT_EQ(Manager::Create(10)->GetFreeInstanceCapacity(), 16);
  EXPECT_FALSE(Manager::Create(-1));
  CountedPtr<LoadedEffect> effect = SmallEffect();
  int calls = 0;
  m->SetRandomFunction([&] {
    ++calls;
    return 777;
  });
  const int32_t h = m->Play(effect, Float3(5, 6, 7), 0);
  EXPECT_EQ(calls, 1);  // a negative stored seed takes one from the seed function
  EXPECT_TRUE(m->Exists(h));
  EXPECT_FALSE(m->Exists(h + 1));
  EXPECT_EQ(m->GetDynamicInput(h, 2), 3.0f);
  // Four inputs exist, so 4 and -1 are out of range: both writes are dropped, and reading index 4
  // gives 0.
  m->SetDynamicInput(h, 4, 9);
  m->SetDynamicInput(h, -1, 9);
  EXPECT_EQ(m->GetDynamicInput(h, 4), 0.0f);
  m->SetDynamicInput(h, 3, 9);
  EXPECT_EQ(m->GetDynamicInput(h, 3), 9.0f);
  // Layers are bit positions in a 32-bit mask. 32 and -1 are ignored, so layer 5 stays and the
  // mask is 1 << 5 = 32.
  m->SetLayer(h, 5);
  m->SetLayer(h, 32);
  m->SetLayer(h, -1);
  EXPECT_EQ(m->GetLayer(h), 5);
  EXPECT_EQ(m->GetLayerMaskOfAllEffects(), 1u << 5);
  LayerParameter p;
  p.viewerPosition = Float3(1, 2, 3);
  p.distanceBias = 4;
  m->SetLayerParameter(0, p);
  // Index 40 is out of range: the write is dropped and the read falls back to layer 0, which is
  // why the bias of 4 comes back and not the default.
  m->SetLayerParameter(40, LayerParameter());
  EXPECT_EQ(m->GetLayerParameter(40).distanceBias, 4.0f);
  EXPECT_EQ(m->GetLayerParameter(0).viewerPosition.z, 3.0f);
  m->SetSpeed(h, 2);
  m->SetShown(h, false);
  m->SetPaused(h, true);
  m->SetSpawnDisabled(h, true);
  m->SetGroupMask(h, 6);
  m->SetTimeScaleByGroup(4, 0.5f);
  m->SetUserData(h, &calls);
  EXPECT_EQ(m->GetSpeed(h), 2.0f);
  EXPECT_FALSE(m->GetShown(h));
  EXPECT_TRUE(m->GetPaused(h));
  EXPECT_TRUE(m->GetSpawnDisabled(h));
  EXPECT_EQ(m->GetGroupMask(h), 6u);
  EXPECT_EQ(m->GetUserData(h), &calls);
  m->PauseAll(false);
  EXPECT_FALSE(m->GetPaused(h));
  m->SendTrigger(h, 2);
  m->SendTrigger(h, 9);
  m->SetAllColor(h, Rgba8(1, 2, 3, 4));
  // Defaults for a handle nobody holds.
  const int32_t none = 12345;
  EXPECT_EQ(m->GetInstanceCount(none), 0);
  EXPECT_EQ(m->GetCurrentLod(none), 0);
  EXPECT_EQ(m->GetSpeed(none), 0.0f);
  EXPECT_EQ(m->GetUserData(none), nullptr);
  EXPECT_EQ(m->GetLocation(none).x, 0.0f);
  // An unknown handle gives a matrix of zeros, not the identity.
  const Float4x3 zero = m->GetMatrix(none);
  for (auto &row : zero.m) EXPECT_TRUE(row[0] == 0 && row[1] == 0 && row[2] == 0);
  m->SetLocation(none, Float3(1, 1, 1));
  m->StopEffect(none);
}

TEST(Manager, TransformSettersComposeScaleRotationAndLocation) {
  CountedPtr<Manager> m = Manager::Create(16);
  const int32_t h = m->Play(SmallEffect(3), Float3(10, 20, 30), 0);
  // Vectors are rows here: a quarter turn about z takes x to y, and the scale of 2 makes row 0 (0,
  // 2, 0) and row 1 (-2, 0, 0). Row 3 holds the location, which neither setter touches.
  m->SetRotationEuler(h, 0, 0, float(kPi / 2));  // about z
  m->SetScale(h, 2, 2, 2);
  Float4x3 mat = m->GetMatrix(h);
  EXPECT_NEAR(mat.m[0][0], 0, 1e-5);
  EXPECT_NEAR(mat.m[0][1], 2, 1e-5);  // x maps to 2y
  EXPECT_NEAR(mat.m[1][0], -2, 1e-5);
  EXPECT_EQ(mat.m[3][0], 10.0f);
  EXPECT_EQ(mat.m[3][2], 30.0f);
  m->AddLocation(h, Float3(1, 1, 1));
  EXPECT_EQ(m->GetLocation(h).z, 31.0f);
  // Replaces the earlier rotation and keeps the scale: cos(pi) * 2 = -2 at [1][1]. Had the two
  // rotations been combined, that element would be 0.
  m->SetRotationAxis(h, Float3(1, 0, 0), float(kPi));
  mat = m->GetMatrix(h);
  EXPECT_NEAR(mat.m[1][1], -2, 1e-5);
  EXPECT_EQ(mat.m[3][1], 21.0f);
  Float4x3 set;
  set.m[0][0] = 3, set.m[1][1] = 4, set.m[2][2] = 5, set.m[3][0] = -1;
  m->SetMatrix(h, set);
  m->SetScale(h, 1, 1, 1);  // the rotation decomposed from the matrix is kept
  mat = m->GetMatrix(h);
  EXPECT_NEAR(mat.m[0][0], 1, 1e-6);
  EXPECT_EQ(mat.m[3][0], -1.0f);
  EXPECT_FALSE(std::isnan(mat.m[2][2]));
  m->SetBaseMatrix(h, set);
  EXPECT_EQ(m->GetBaseMatrix(h).m[1][1], 4.0f);
}

TEST(Manager, StoppedPlaysAndTheManagerItselfCallRemovalCallbacks) {
  std::vector<std::pair<int32_t, bool>> removed;
  // Reserved before the heap count is taken, so the three push_backs in the callbacks allocate
  // nothing and the final comparison sees only what the manager and effect left behind.
  removed.reserve(8);
  const long long before = fxtest::LiveAllocations();
  {
    CountedPtr<Manager> m = Manager::Create(64);
    CountedPtr<LoadedEffect> effect = SmallEffect(5);
    for (int i = 0; i < 3; ++i) {
      const int32_t h = m->Play(effect, Float3(), 0);
      m->SetRemovalCallback(h, [&](Manager *, int32_t handle, bool byManager) { removed.push_back({handle, byManager}); });
    }
    // One reference is the local pointer's and three belong to the plays.
    EXPECT_EQ(effect->GetRefCount(), 4);
    m->StopEffect(1);
    EXPECT_TRUE(m->Exists(1));  // not prepared yet
    ManagerImplemented *impl = m->GetImplementation();
    // StopEffect only requests the stop; the record goes, and its callback runs with byManager
    // false, in these two steps.
    impl->RunStopEvents();
    impl->Collect(false);
    EXPECT_FALSE(m->Exists(1));
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], std::make_pair(1, false));
    impl->Collect(false);
    impl->Collect(false);
    EXPECT_EQ(effect->GetRefCount(), 3);  // the stopped play let go of the effect
  }
  // Leaving the block destroyed the manager, which reported the two remaining plays in handle
  // order with byManager true.
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(removed[1], std::make_pair(0, true));
  EXPECT_EQ(removed[2], std::make_pair(2, true));
  EXPECT_EQ(fxtest::LiveAllocations(), before);
}

TEST(Manager, WorkersStartOnceAndStopWithTheManager) {
  CountedPtr<Manager> m = Manager::Create(16);
  EXPECT_TRUE(m->StartUpdateWorkers(3));
  // The second start is refused and the three threads stay. Valid thread indices are 0 to 2; index
  // 3 gives a default-constructed native handle.
  EXPECT_FALSE(m->StartUpdateWorkers(2));
  EXPECT_NE(m->GetWorkerThread(2), std::thread::native_handle_type());
  EXPECT_EQ(m->GetWorkerThread(3), std::thread::native_handle_type());
  EXPECT_EQ(m->GetImplementation()->GetWorkerCount(), 3u);
  EXPECT_EQ(Manager::Create(16)->GetImplementation()->GetWorkerCount(), 0u);
}

// A worker runs each task given on its own thread, whether it was spinning for one or had gone to
// sleep, and a caller waiting for a long task (asleep past its spin) sees its end; a worker that
// never got a task, or whose last one is still running, stops when it goes.
TEST(Manager, WorkersRunTasksGivenAwakeOrAsleep) {
  {
    UpdateWorker worker;
    EXPECT_FALSE(worker.IsLaunched());
    worker.Launch();
    EXPECT_TRUE(worker.IsLaunched());
    std::vector<std::thread::id> ran;
    for (int i = 0; i < 50; ++i) {
      // Tasks 0, 10, 20, 30 and 40 are given to a sleeping worker, the others straight after the
      // previous one ended.
      if (i % 10 == 0) {
        ASSERT_TRUE(testwait::WaitFor([&] { return worker.IsAsleep(); }));
      }
      // The vector is written on the worker's thread without a lock; WaitIdle before the next task
      // and before the checks keeps the two threads from touching it at once.
      worker.GiveTask([&] { ran.push_back(std::this_thread::get_id()); });
      worker.WaitIdle();
    }
    ASSERT_EQ(ran.size(), 50u);
    for (const std::thread::id &id : ran) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(std::count(ran.begin(), ran.end(), ran[0]), 50);
    std::atomic<bool> done{false};
    worker.GiveTask([&] {
      const auto start = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(30)) std::this_thread::yield();
      done = true;
    });
    worker.WaitIdle();
    EXPECT_TRUE(done.load());
  }
  UpdateWorker never;
  never.Launch();
  auto busy = std::make_unique<UpdateWorker>();
  busy->Launch();
  std::atomic<bool> finished{false};
  busy->GiveTask([&] {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(10)) std::this_thread::yield();
    finished = true;
  });
  // Destroying the worker must wait for its running task. It is done explicitly here because the
  // task writes to finished, which is declared after busy and would otherwise be destroyed first.
  busy.reset();
  EXPECT_TRUE(finished.load());
}

TEST(Manager, SettingAndLoadersLiveInTheSetting) {
  CountedPtr<Manager> m = Manager::Create(16);
  EXPECT_TRUE(m->GetEffectLoader());  // a default effect loader of its own
  EXPECT_EQ(m->GetCoordinateSystem(), COORDINATE_RIGHT_HANDED);
  CountedPtr<Setting> shared = Setting::Create();
  // From here the manager works on the shared object: its setters write through to it, and a
  // loader missing there, such as the sound loader, is missing on the manager too.
  m->SetSetting(shared);
  m->SetCoordinateSystem(0);
  EXPECT_EQ(shared->GetCoordinateSystem(), 0);
  CountedPtr<CurveLoader> curves(new CurveLoader());
  m->SetCurveLoader(curves);
  EXPECT_EQ(shared->GetCurveLoader().Get(), curves.Get());
  EXPECT_FALSE(m->GetSoundLoader());
}

}  // namespace
