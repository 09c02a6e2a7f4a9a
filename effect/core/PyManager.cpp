// The effect manager: construction with its pools, the worker threads, playing and per-handle
// operations, stopping, and the removal stages a stopped play passes through.

#include "PyManager.h"
#include "PyThreadWait.h"

#include <immintrin.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace Pyrelith {

// ---- Constants --------------------------------------------------------------------------------------------

static constexpr int32_t PY_HANDLE_MAX = 2147483647;
// Collections run when a manager goes: enough to take a play through both removal stages.
static constexpr int PY_DESTRUCTION_COLLECTIONS = 5;

// ---- UpdateWorker ------------------------------------------------------------------------------------------

// A waiting side spins at least this long before it sleeps: the caller meets worker 0 once per update
// and the workers meet once per generation, and waking a sleeper costs from a few microseconds to a
// tenth of a millisecond (an idle core of a virtual machine), as much as an update of a thousand
// instances.
static constexpr auto PY_WORKER_SPIN = std::chrono::microseconds(250);
// The spinning side yields every few turns: on a machine with more busy threads than cores the
// thread it waits for (or another program) then gets its core, instead of being preempted; a yield
// is a system call of a few microseconds under Wine, which bounds the hand-over's delay.
static constexpr int PY_WORKER_YIELD_TURNS = 16;

// Spins on ready() for at least `spin`; true once it holds.
template <class F>
static bool UpdateWorker_Spin(std::chrono::microseconds spin, F ready) {
  // A caller's estimate can lengthen the spin but not shorten it below the minimum.
  const auto end = std::chrono::steady_clock::now() + std::max(spin, PY_WORKER_SPIN);
  for (int i = 1;; ++i) {
    if (ready()) return true;
    _mm_pause();
    // The clock is read on the yielding turns only, which keeps the other turns cheap; the spin
    // can therefore run a little past its end.
    if (i % PY_WORKER_YIELD_TURNS == 0) {
      std::this_thread::yield();
      // Tested once more because the condition may have come true during the yield.
      if (std::chrono::steady_clock::now() >= end) return ready();
    }
  }
}

UpdateWorker::~UpdateWorker() {
  // A worker that was never launched has no thread to stop or join.
  if (!thread_.joinable()) return;
  // The stop must not be written while a task runs: the worker sets the word to IDLE when the task
  // ends, which would wipe out STOP and leave join waiting for good.
  WaitIdle();
  state_ = STOP;
  ThreadWait_WakeAll(state_);
  thread_.join();
}

// The thread keeps this pointer, so the object must not move while it runs. The manager holds its
// workers through unique_ptr for that reason: a growing vector then moves only the pointers.
void UpdateWorker::Launch() { thread_ = std::thread([this] { Run(); }); }

void UpdateWorker::Run() {
  for (;;) {
    // The loop moves through IDLE, TASK and back to IDLE, and STOP ends it. GiveTask and the
    // destructor write the word to wake it, and this thread writes IDLE once a task is done.
    if (!UpdateWorker_Spin(PY_WORKER_SPIN, [this] { return state_.load() != IDLE; })) {
      // sleeping_ is set before the word is read again, and GiveTask writes the word before it reads
      // sleeping_: one of the two sees the other, so no task is missed.
      sleeping_ = 1;
      while (state_.load() == IDLE) ThreadWait_WhileEqual(state_, IDLE);
      sleeping_ = 0;
    }
    if (state_.load() == STOP) return;
    task_();
    // Written only after the task has returned: this is what WaitIdle waits for, and from here on
    // the other side may change task_ again.
    state_ = IDLE;
    // The same pairing as for sleeping_: a waiter counts itself before it reads the word again,
    // and here the word is written before the count is read, so a waiter about to sleep is not
    // left behind.
    if (waitersAsleep_.load() != 0) ThreadWait_WakeAll(state_);
  }
}

void UpdateWorker::GiveTask(std::function<void()> task) {
  // Given by one thread at a time, to an idle worker (WaitIdle came first).
  task_ = std::move(task);
  // The function is stored before the word changes, because the worker calls task_ as soon as it
  // sees TASK.
  state_ = TASK;
  if (sleeping_.load() != 0) ThreadWait_WakeAll(state_);
}

// Returns at once when no task is under way. The expected duration only stretches the spin, so
// that a task known to take longer is still met without sleeping.
void UpdateWorker::WaitIdle(std::chrono::microseconds expected) {
  if (!UpdateWorker_Spin(expected, [this] { return state_.load() != TASK; })) {
    waitersAsleep_ += 1;
    while (state_.load() == TASK) ThreadWait_WhileEqual(state_, TASK);
    waitersAsleep_ -= 1;
  }
  // Cleared once the worker has finished with it, so what the task captured is released here, on
  // the waiting thread, and not kept until the next task.
  task_ = nullptr;
}

// ---- Construction and destruction -----------------------------------------------------------------------------

CountedPtr<Manager> Manager::Create(int32_t maxInstances, bool autoFlip) {
  // Zero is accepted and gives a manager with empty pools; only a negative count is refused.
  if (maxInstances < 0) return nullptr;
  ManagerImplemented *manager = new ManagerImplemented(maxInstances, autoFlip);
  return CountedPtr<Manager>(manager);
}

ManagerImplemented::ManagerImplemented(int32_t maxInstances, bool autoFlip)
    : autoFlip_(autoFlip), instanceCapacity_(maxInstances) {
  setting_ = Setting::Create();
  randomFunction_ = [] { return int32_t(std::rand()); };
  publishedList_.reserve(64);
  // Rounds up to whole blocks, so the pool can hold slightly more slots than asked for. With 16
  // slots in a block, 17 instances would need (17 + 15) / 16 = 2 blocks. The sum is made in 64
  // bits because a capacity near the int32 maximum would overflow.
  const size_t blockCount = size_t((int64_t(instanceCapacity_) + PY_POOL_BLOCK_SLOTS - 1) / PY_POOL_BLOCK_SLOTS);
  poolBlocks_.reset(new InstancePoolBlock[blockCount]);
  for (size_t i = 0; i < blockCount; ++i) freeBlocks_.push_back(&poolBlocks_[i]);
  // Each list has room for all the blocks from the start, so it need not grow as long as it holds
  // a block once.
  for (HookedVector<InstancePoolBlock *> &chunks : generationChunks_) chunks.reserve(blockCount);
  const size_t slots = size_t(instanceCapacity_);
  // Groups and containers get as many slots as there are instances. The storage arrays own the
  // slots, and the free lists only point into them.
  spawnGroupStorage_.reset(new GroupSlot[slots]);
  for (size_t i = 0; i < slots; ++i) freeSpawnGroups_.push_back(&spawnGroupStorage_[i]);
  containerStorage_.reset(new ContainerSlot[slots]);
  for (size_t i = 0; i < slots; ++i) freeContainers_.push_back(&containerStorage_[i]);
  setting_->SetEffectLoader(CreateDefaultEffectLoader(nullptr));
}

ManagerImplemented::~ManagerImplemented() {
  // An update still running may be using the records, so it is waited for before they are marked
  // and taken apart.
  if (!workers_.empty()) workers_[0]->WaitIdle();
  for (auto &[handle, r] : playedEffects_) r.doStop = r.isRemoving = true;
  RunStopEvents();
  // One collection moves a stopped play to stage 1, the second to stage 2 and the third destroys
  // it, so five leave a margin. The true is passed on to the removal callbacks.
  for (int i = 0; i < PY_DESTRUCTION_COLLECTIONS; ++i) Collect(true);
  publishedByHandle_.clear();
  sortedKeys_.clear();
  publishedBounds_.clear();
  publishedList_.clear();
  {
    std::lock_guard<std::mutex> lock(soundRequestMutex_);
    soundRequests_.clear();
  }
  randomFunction_ = nullptr;
  // Released only now because RunStopEvents and the collections above still work with the players
  // and renderers of the manager.
  soundPlayer_.Reset();
  trackRenderer_.Reset();
  modelRenderer_.Reset();
  ringRenderer_.Reset();
  ribbonRenderer_.Reset();
  spriteRenderer_.Reset();
  setting_.Reset();
  workers_.clear();
}

// ---- Workers ---------------------------------------------------------------------------------------------------------

bool ManagerImplemented::StartUpdateWorkers(uint32_t count) {
  // A second start would launch threads that already run.
  if (!workers_.empty()) return false;
  // A count of 0 also returns true and leaves the list empty, so a later start is still accepted.
  workers_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    workers_.push_back(std::make_unique<UpdateWorker>());
    workers_.back()->Launch();
  }
  return true;
}

std::thread::native_handle_type ManagerImplemented::GetWorkerThread(uint32_t index) {
  if (index >= workers_.size()) return std::thread::native_handle_type();
  return workers_[index]->NativeHandle();
}

// ---- Records ---------------------------------------------------------------------------------------------------------

PlayedEffect *ManagerImplemented::Find(int32_t handle) {
  // Looks among the played records only. Once Collect has moved a record to a removal stage, the
  // per-handle getters return their fallback and the setters do nothing.
  auto it = playedEffects_.find(handle);
  return it == playedEffects_.end() ? nullptr : &it->second;
}

// A removed record keeps its number until it is destroyed. If a new play took the number earlier,
// emplace in Collect could find the key occupied and would not insert the second record.
bool ManagerImplemented::HandleInUse(int32_t handle) const {
  return playedEffects_.count(handle) != 0 || removingStage1_.count(handle) != 0 || removingStage2_.count(handle) != 0;
}

void ManagerImplemented::Compose(PlayedEffect &r) {
  // The translation exists only in the matrix, so it is taken out before the matrix is rebuilt
  // from the stored scale and rotation.
  const Vec3f t = r.globalMatrix.GetTranslation();
  r.globalMatrix = Affine3f::FromScaleRotationTranslation(Vec3f::FromFloat3(r.scale),
                                                          Affine3f::FromFloat4x3(r.rotation), t);
  MarkMatrixChanged(r);
}

void ManagerImplemented::MarkMatrixChanged(PlayedEffect &r) {
  r.isParameterChanged = true;
  // Before the play is prepared there is no instance to move, and the flag alone records the
  // change. Afterwards the first instance of the first group, the root, gets the matrix directly.
  if (!r.isPrepared || r.rootContainer == nullptr) return;
  SpawnGroup *group = r.rootContainer->GetFirstGroup();
  if (Instance *root = group != nullptr ? group->GetFirstInstance() : nullptr) root->MoveRootMatrix(r.globalMatrix);
}

// The instances are killed, then cleared, and only then is the container given back. Calling it
// again does nothing, since the pointer is null after the first time.
void ManagerImplemented::ReleaseTree(PlayedEffect &r) {
  if (r.rootContainer == nullptr) return;
  r.rootContainer->KillInstances(true);
  r.rootContainer->Clear(true);
  ReleaseContainer(r.rootContainer);
  r.rootContainer = nullptr;
  // The global state holds the same container pointer and would otherwise keep it after the
  // release.
  if (r.global != nullptr) r.global->SetRootContainer(nullptr);
}

void ManagerImplemented::DestroyRecord(PlayedEffect &r) {
  // The tree goes first because ReleaseTree still writes to r.global, which is deleted below.
  ReleaseTree(r);
  r.effect.Reset();
  delete r.global;
  r.global = nullptr;
}

// ---- Playing ---------------------------------------------------------------------------------------------------------

int32_t ManagerImplemented::Play(const CountedPtr<LoadedEffect> &effect, const Float3 &position, int32_t startFrame) {
  if (!effect) return -1;
  InstanceGlobal *global = new InstanceGlobal();
  int32_t seed = effect->randomSeed;
  // A negative seed in the effect asks for a new number at each play; zero or more is used as it
  // is, so the play repeats.
  if (seed < 0) seed = randomFunction_();
  global->random.SetSeed(seed);
  for (int i = 0; i < 4; ++i) global->dynamicInputs[i] = effect->dynamicInputs[i];
  // One empty entry per rendered node, sized here from the effect.
  global->renderedContainers.assign(size_t(effect->renderedNodeCount), nullptr);
  // After the numbers wrap, a handle still held by a record (played or being removed) is passed over.
  int32_t handle = nextHandle_;
  // Among one more consecutive number than there are records, at least one must be free, so the
  // limit on tries is enough to find it.
  for (size_t tries = 0; HandleInUse(handle) && tries <= playedEffects_.size() + removingStage1_.size() +
                                                                removingStage2_.size(); ++tries) {
    handle = handle >= PY_HANDLE_MAX ? 1 : handle + 1;
  }
  // After the largest handle the count goes on at 1, which avoids an overflow and never produces 0
  // or the -1 returned for a missing effect.
  nextHandle_ = handle > PY_HANDLE_MAX - 1 ? 1 : handle + 1;
  PlayedEffect &r = playedEffects_[handle];
  r = PlayedEffect();
  r.effect = effect;
  r.global = global;
  r.randomSeed = seed;
  r.handle = handle;
  r.startFrame = startFrame;
  r.globalMatrix = Affine3f::Translation(position.x, position.y, position.z);
  MarkMatrixChanged(r);
  return handle;
}

// ---- Stopping and removal ---------------------------------------------------------------------------------------------

void ManagerImplemented::StopEffect(int32_t handle) {
  // Only sets flags. RunStopEvents kills the instances, and the next Collect takes the record out
  // of the played ones.
  if (PlayedEffect *r = Find(handle)) r->doStop = r->isRemoving = true;
}

void ManagerImplemented::StopAllEffects() {
  for (auto &[handle, r] : playedEffects_) r.doStop = r.isRemoving = true;
}

void ManagerImplemented::StopRootByEffect(const CountedPtr<LoadedEffect> &effect) {
  for (auto &[handle, r] : playedEffects_) {
    // Plays are matched by the identity of the effect object, so the same effect loaded twice
    // counts as two.
    if (r.effect.Get() == effect.Get()) r.doStopRoot = true;
  }
}

void ManagerImplemented::StopRoot(int32_t handle) {
  if (PlayedEffect *r = Find(handle)) r->doStopRoot = true;
}

void ManagerImplemented::RunStopEvents() {
  for (auto &[handle, r] : playedEffects_) {
    // The flag is not cleared, so the kill and the sound stop repeat at each run until Collect
    // moves the record away.
    if (r.doStop) {
      if (r.rootContainer != nullptr) r.rootContainer->KillInstances(true);
      r.isRemoving = true;
      // Sounds are found by the play's global state, which serves as their tag, so other plays of
      // the same effect go on sounding.
      if (soundPlayer_) soundPlayer_->StopTag(r.global);
    }
    // A root stop requested before the first update stays pending, because the flag is kept until
    // the play has been updated once. Unlike the full stop, this one does not mark the record for
    // removal.
    if (r.doStopRoot && r.hasBeenUpdated && r.rootContainer != nullptr) r.rootContainer->KillInstances(false);
  }
}

// The stages are handled from last to first, so a record moves on by one stage per call. In the
// reverse order a stopped play would pass through all of them and be destroyed within a single
// call.
void ManagerImplemented::Collect(bool isRemovingManager) {
  for (auto &[handle, r] : removingStage2_) {
    // Each stage gives the instances one more update before the record moves on: the count goes
    // from 0 to 1 in stage 1 and from 1 to 2 here. A record whose count is already there is not
    // updated again.
    if (r.removalUpdateCount < 2) {
      UpdateInstancesOf(r);
      RecordStep(r);
      r.removalUpdateCount += 1;
    }
    DestroyRecord(r);
  }
  removingStage2_.clear();
  for (auto &[handle, r] : removingStage1_) {
    if (r.removalUpdateCount < 1) {
      UpdateInstancesOf(r);
      RecordStep(r);
      r.removalUpdateCount += 1;
    }
    removingStage2_.emplace(handle, std::move(r));
  }
  removingStage1_.clear();
  for (auto it = playedEffects_.begin(); it != playedEffects_.end();) {
    if (!it->second.isRemoving) {
      ++it;
      continue;
    }
    // Called while the record is still among the played ones, so the callback can use the handle
    // to read its values, such as the user data.
    if (it->second.removalCallback) it->second.removalCallback(this, it->first, isRemovingManager);
    removingStage1_.emplace(it->first, std::move(it->second));
    // Erasing returns the next position; the old iterator is no longer valid. The tree and the
    // global state are not freed here, since the stage 1 record has taken them over.
    it = playedEffects_.erase(it);
  }
}

// ---- Per-handle operations ---------------------------------------------------------------------------------------------

bool ManagerImplemented::Exists(int32_t handle) {
  const PlayedEffect *r = Find(handle);
  // A prepared play counts as gone from the moment it is stopped. One stopped before it was
  // prepared still exists until Collect takes it.
  return r != nullptr && !(r->isPrepared && r->isRemoving);
}

int32_t ManagerImplemented::GetInstanceCount(int32_t handle) {
  const PlayedEffect *r = Find(handle);
  // The global state needs no null test: Play creates it with the record, and it is deleted only
  // in the last removal stage, where Find no longer looks.
  return r != nullptr ? r->global->instanceCount : 0;
}

int32_t ManagerImplemented::CountAllInstances() {
  int32_t total = 0;
  for (const auto &[handle, r] : playedEffects_) total += r.global->instanceCount;
  return total;
}

int32_t ManagerImplemented::GetCurrentLod(int32_t handle) {
  const PlayedEffect *r = Find(handle);
  return r != nullptr ? r->global->lodBit : 0;
}

const LayerParameter &ManagerImplemented::GetLayerParameter(int32_t layer) {
  // The unsigned comparison covers both ends at once, as -1 turns into 4294967295. A bad index
  // reads layer 0, while the setter below ignores it.
  return layerParameters_[uint32_t(layer) < uint32_t(PY_LAYER_COUNT) ? layer : 0];
}

void ManagerImplemented::SetLayerParameter(int32_t layer, const LayerParameter &parameter) {
  if (uint32_t(layer) < uint32_t(PY_LAYER_COUNT)) layerParameters_[layer] = parameter;
}

// The answer for an unknown handle is all zeros, not an identity, so a caller can tell it from an
// effect standing at the origin.
static Float4x3 Manager_ZeroMatrix() {
  Float4x3 m;
  for (auto &row : m.m) row[0] = row[1] = row[2] = 0;
  return m;
}

Float4x3 ManagerImplemented::GetMatrix(int32_t handle) {
  const PlayedEffect *r = Find(handle);
  return r != nullptr ? r->globalMatrix.ToFloat4x3() : Manager_ZeroMatrix();
}

void ManagerImplemented::SetMatrix(int32_t handle, const Float4x3 &m) {
  PlayedEffect *r = Find(handle);
  if (r == nullptr) return;
  Float3 translation;
  // Scale and rotation are kept apart so that a later SetScale or rotation call can rebuild the
  // matrix through Compose without losing the other part.
  m.Decompose(r->scale, r->rotation, translation);
  // The matrix is stored as given, not rebuilt from the parts. Anything the parts cannot express,
  // such as shear, lasts until the next Compose.
  r->globalMatrix = Affine3f::FromFloat4x3(m);
  MarkMatrixChanged(*r);
}

Float3 ManagerImplemented::GetLocation(int32_t handle) {
  const PlayedEffect *r = Find(handle);
  return r != nullptr ? r->globalMatrix.GetTranslation().ToFloat3() : Float3();
}

void ManagerImplemented::SetLocation(int32_t handle, const Float3 &location) {
  PlayedEffect *r = Find(handle);
  if (r == nullptr) return;
  // Only the translation changes, so scale and rotation need no rebuild through Compose.
  r->globalMatrix.SetTranslation(Vec3f::FromFloat3(location));
  MarkMatrixChanged(*r);
}

void ManagerImplemented::SetLocationXyz(int32_t handle, float x, float y, float z) {
  SetLocation(handle, Float3(x, y, z));
}

void ManagerImplemented::AddLocation(int32_t handle, const Float3 &delta) {
  PlayedEffect *r = Find(handle);
  if (r == nullptr) return;
  r->globalMatrix.SetTranslation(r->globalMatrix.GetTranslation() + Vec3f::FromFloat3(delta));
  MarkMatrixChanged(*r);
}

void ManagerImplemented::SetRotationAxis(int32_t handle, const Float3 &axis, float angle) {
  PlayedEffect *r = Find(handle);
  if (r == nullptr) return;
  // Replaces the stored rotation instead of adding to it; scale and location stay.
  Float4x3::RotationAxis(r->rotation, axis, angle);
  Compose(*r);
}

void ManagerImplemented::SetRotationEuler(int32_t handle, float x, float y, float z) {
  PlayedEffect *r = Find(handle);
  if (r == nullptr) return;
  // The angles are passed as z, x, y, the order the function takes them in, not in the order of
  // this method's own parameters.
  Float4x3::RotationZXY(r->rotation, z, x, y);
  Compose(*r);
}

void ManagerImplemented::SetScale(int32_t handle, float x, float y, float z) {
  PlayedEffect *r = Find(handle);
  if (r == nullptr) return;
  r->scale = Float3(x, y, z);
  Compose(*r);
}

void ManagerImplemented::SetAllColor(int32_t handle, Rgba8 color) {
  if (PlayedEffect *r = Find(handle)) {
    r->global->allColorSet = true;
    r->global->allColor = color;
  }
}

void ManagerImplemented::SetTargetLocation(int32_t handle, const Float3 &location) {
  if (PlayedEffect *r = Find(handle)) {
    r->global->SetTargetLocation(location);
    r->isParameterChanged = true;
  }
}

void ManagerImplemented::SetTargetLocationXyz(int32_t handle, float x, float y, float z) {
  SetTargetLocation(handle, Float3(x, y, z));
}

float ManagerImplemented::GetDynamicInput(int32_t handle, int32_t index) {
  const PlayedEffect *r = Find(handle);
  return r != nullptr && uint32_t(index) < 4u ? r->global->dynamicInputs[index] : 0.0f;
}

void ManagerImplemented::SetDynamicInput(int32_t handle, int32_t index, float value) {
  PlayedEffect *r = Find(handle);
  if (r == nullptr || uint32_t(index) >= 4u) return;
  r->global->dynamicInputs[index] = value;
  // Raised with the value, as for speed, target and matrices; an index outside 0 to 3 returns
  // before it and changes nothing.
  r->isParameterChanged = true;
}

void ManagerImplemented::SendTrigger(int32_t handle, int32_t index) {
  // A negative index becomes a large unsigned number, which AddTrigger rejects with the others
  // beyond its range.
  if (PlayedEffect *r = Find(handle)) r->global->AddTrigger(uint32_t(index));
}

Float4x3 ManagerImplemented::GetBaseMatrix(int32_t handle) {
  const PlayedEffect *r = Find(handle);
  return r != nullptr ? r->baseMatrix.ToFloat4x3() : Manager_ZeroMatrix();
}

void ManagerImplemented::SetBaseMatrix(int32_t handle, const Float4x3 &m) {
  if (PlayedEffect *r = Find(handle)) {
    r->baseMatrix = Affine3f::FromFloat4x3(m);
    r->isBaseMatrixSet = true;
    r->isParameterChanged = true;
  }
}

void ManagerImplemented::SetRemovalCallback(int32_t handle, RemovalCallback callback) {
  if (PlayedEffect *r = Find(handle)) r->removalCallback = std::move(callback);
}

bool ManagerImplemented::GetShown(int32_t handle) {
  const PlayedEffect *r = Find(handle);
  return r != nullptr && r->isShown;
}

void ManagerImplemented::SetShown(int32_t handle, bool shown) {
  if (PlayedEffect *r = Find(handle)) r->isShown = shown;
}

bool ManagerImplemented::GetPaused(int32_t handle) {
  const PlayedEffect *r = Find(handle);
  return r != nullptr && r->isPaused;
}

void ManagerImplemented::SetPaused(int32_t handle, bool paused) {
  if (PlayedEffect *r = Find(handle)) r->isPaused = paused;
}

void ManagerImplemented::PauseAll(bool paused) {
  // Reaches only the plays present now; one started later is not paused by this call.
  for (auto &[handle, r] : playedEffects_) r.isPaused = paused;
}

void ManagerImplemented::SetSpawnDisabled(int32_t handle, bool disabled) {
  if (PlayedEffect *r = Find(handle)) r->global->spawnDisabled = disabled;
}

bool ManagerImplemented::GetSpawnDisabled(int32_t handle) {
  const PlayedEffect *r = Find(handle);
  return r != nullptr && r->global->spawnDisabled;
}

int32_t ManagerImplemented::GetLayer(int32_t handle) {
  const PlayedEffect *r = Find(handle);
  return r != nullptr ? r->global->layer : 0;
}

void ManagerImplemented::SetLayer(int32_t handle, int32_t layer) {
  PlayedEffect *r = Find(handle);
  // A layer out of range leaves the old one in place, so the stored value stays usable as an
  // index.
  if (r != nullptr && uint32_t(layer) < uint32_t(PY_LAYER_COUNT)) r->global->layer = layer;
}

uint64_t ManagerImplemented::GetGroupMask(int32_t handle) {
  const PlayedEffect *r = Find(handle);
  return r != nullptr ? r->groupMask : 0;
}

void ManagerImplemented::SetGroupMask(int32_t handle, uint64_t mask) {
  if (PlayedEffect *r = Find(handle)) r->groupMask = mask;
}

float ManagerImplemented::GetSpeed(int32_t handle) {
  const PlayedEffect *r = Find(handle);
  return r != nullptr ? r->speed : 0.0f;
}

void ManagerImplemented::SetSpeed(int32_t handle, float speed) {
  if (PlayedEffect *r = Find(handle)) {
    r->speed = speed;
    r->isParameterChanged = true;
  }
}

void ManagerImplemented::SetTimeScaleByGroup(uint64_t mask, float scale) {
  for (auto &[handle, r] : playedEffects_) {
    // One shared bit is enough: group mask 6 matches mask 2 but not mask 1, and a play with group
    // mask 0 is never matched. The scale is set once, so plays that join the group later are not
    // affected.
    if ((r.groupMask & mask) != 0) r.timeScale = scale;
  }
}

void ManagerImplemented::SetTimeScaleByHandle(int32_t handle, float scale) {
  if (PlayedEffect *r = Find(handle)) r->timeScale = scale;
}

void ManagerImplemented::SetAutoDraw(int32_t handle, bool autoDraw) {
  if (PlayedEffect *r = Find(handle)) r->isAutoDrawing = autoDraw;
}

void *ManagerImplemented::GetUserData(int32_t handle) {
  const PlayedEffect *r = Find(handle);
  return r != nullptr ? r->global->userData : nullptr;
}

void ManagerImplemented::SetUserData(int32_t handle, void *userData) {
  if (PlayedEffect *r = Find(handle)) r->global->userData = userData;
}

void ManagerImplemented::SetRandomSeed(int32_t handle, int32_t seed) {
  if (PlayedEffect *r = Find(handle)) r->global->random.SetSeed(seed);
}

uint32_t ManagerImplemented::GetLayerMaskOfAllEffects() {
  uint32_t mask = 0;
  // The & 31 keeps the shift below the width of the word, beyond which it would be undefined.
  // Plays on layers 0 and 3 together give 1 | 8 = 9.
  for (const auto &[handle, r] : playedEffects_) mask |= 1u << (r.global->layer & 31);
  return mask;
}

}  // namespace Pyrelith
