// The effect manager: plays effects and keeps one PlayedEffect record per play under an int32
// handle, owns the instance pool blocks, holds the node renderers, the sound player and the Setting,
// and offers every per-handle getter and setter. Worker threads for striped updates are started here.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "PyCulling.h"
#include "PyEffect.h"
#include "PyInstance.h"
#include "PyInstanceGlobal.h"
#include "PyMath.h"
#include "PyNodeRenderer.h"
#include "PySetting.h"

namespace Pyrelith {

// ---- Constants -------------------------------------------------------------------------------------------

constexpr int32_t PY_LAYER_COUNT = 32;

// ---- Records ------------------------------------------------------------------------------------------------

struct LayerParameter {
  Float3 viewerPosition;
  float distanceBias = 0;
};

// One whole update: frames to advance, the fixed step of one pass (0: one pass taking everything),
// and whether an update run by the workers is waited for.
struct UpdateParameter {
  float deltaFrame = 1.0f;
  float updateInterval = 0.0f;
  bool syncUpdate = true;
};

class Manager;
using RemovalCallback = std::function<void(Manager *manager, int32_t handle, bool isRemovingManager)>;

// One play. Copies share the effect (a reference each) and the InstanceGlobal, which the manager
// destroys when the record is removed.
struct PlayedEffect {
  CountedPtr<LoadedEffect> effect;
  InstanceContainer *rootContainer = nullptr;
  InstanceGlobal *global = nullptr;
  int32_t randomSeed = 0;
  bool isPaused = false;
  bool isShown = true;
  bool isAutoDrawing = true;
  bool isRemoving = false;
  bool isParameterChanged = false;
  bool isBaseMatrixSet = false;
  bool doStop = false;
  bool doStopRoot = false;
  bool hasBeenUpdated = false;
  RemovalCallback removalCallback;
  Float4x3 rotation;
  Float3 scale{1, 1, 1};
  Affine3f baseMatrix = Affine3f::Identity;
  float speed = 1.0f;
  int32_t handle = 0;
  bool isPrepared = false;
  int32_t startFrame = 0;
  float pendingFrames = 0;
  float timeScale = 1.0f;
  int32_t removalUpdateCount = 0;
  uint64_t groupMask = 0;
  Float3 cullingCenter;
  float cullingRadius = 0;
  Affine3f globalMatrix = Affine3f::Identity;
};

// One worker thread: it runs the tasks it is given, one at a time. The hand-over and the task's end
// go through one state word, spun on for a while before either side sleeps on the word itself
// (PyThreadWait.h); a side that changes the word wakes the other only when that one sleeps.
class UpdateWorker {
 public:
  UpdateWorker() = default;
  UpdateWorker(const UpdateWorker &) = delete;
  UpdateWorker &operator=(const UpdateWorker &) = delete;
  ~UpdateWorker();

  void Launch();
  bool IsLaunched() const { return thread_.joinable(); }
  void GiveTask(std::function<void()> task);
  // expected: how long the task may take; the caller spins that long (at least a short while) before
  // it sleeps.
  void WaitIdle(std::chrono::microseconds expected = std::chrono::microseconds(0));
  // The thread sleeps waiting for a task (it spun for one first and none came).
  bool IsAsleep() const { return sleeping_.load() != 0; }
  std::thread::native_handle_type NativeHandle() { return thread_.native_handle(); }

 private:
  enum : uint32_t { IDLE, TASK, STOP };  // state_: no task or the last one done; a task given; stop
  void Run();

  std::thread thread_;
  std::function<void()> task_;
  std::atomic<uint32_t> state_{IDLE};
  std::atomic<uint32_t> sleeping_{0};        // the thread sleeps on state_ for a task
  std::atomic<uint32_t> waitersAsleep_{0};   // threads sleeping on state_ for the task's end
};

// ---- Manager interface ---------------------------------------------------------------------------------------

class ManagerImplemented;

class Manager : public IReference {
 public:
  // maxInstances must be 0 or more; autoFlip: the update publishes for rendering itself.
  static CountedPtr<Manager> Create(int32_t maxInstances, bool autoFlip = true);

  // Starts count worker threads; refused (false) when workers were started before.
  virtual bool StartUpdateWorkers(uint32_t count) = 0;
  virtual std::thread::native_handle_type GetWorkerThread(uint32_t index) = 0;
  virtual std::function<int32_t()> GetRandomFunction() = 0;
  virtual void SetRandomFunction(std::function<int32_t()> function) = 0;
  virtual int32_t GetCoordinateSystem() = 0;
  virtual void SetCoordinateSystem(int32_t system) = 0;

  virtual CountedPtr<SpriteRenderer> GetSpriteRenderer() = 0;
  virtual void SetSpriteRenderer(CountedPtr<SpriteRenderer> renderer) = 0;
  virtual CountedPtr<RibbonRenderer> GetRibbonRenderer() = 0;
  virtual void SetRibbonRenderer(CountedPtr<RibbonRenderer> renderer) = 0;
  virtual CountedPtr<RingRenderer> GetRingRenderer() = 0;
  virtual void SetRingRenderer(CountedPtr<RingRenderer> renderer) = 0;
  virtual CountedPtr<ModelRenderer> GetModelRenderer() = 0;
  virtual void SetModelRenderer(CountedPtr<ModelRenderer> renderer) = 0;
  virtual CountedPtr<TrackRenderer> GetTrackRenderer() = 0;
  virtual void SetTrackRenderer(CountedPtr<TrackRenderer> renderer) = 0;

  virtual CountedPtr<Setting> GetSetting() = 0;
  virtual void SetSetting(CountedPtr<Setting> setting) = 0;
  virtual CountedPtr<EffectLoader> GetEffectLoader() = 0;
  virtual void SetEffectLoader(CountedPtr<EffectLoader> loader) = 0;
  virtual CountedPtr<TextureLoader> GetTextureLoader() = 0;
  virtual void SetTextureLoader(CountedPtr<TextureLoader> loader) = 0;
  virtual CountedPtr<SoundPlayer> GetSoundPlayer() = 0;
  virtual void SetSoundPlayer(CountedPtr<SoundPlayer> player) = 0;
  virtual CountedPtr<SoundLoader> GetSoundLoader() = 0;
  virtual void SetSoundLoader(CountedPtr<SoundLoader> loader) = 0;
  virtual CountedPtr<ModelLoader> GetModelLoader() = 0;
  virtual void SetModelLoader(CountedPtr<ModelLoader> loader) = 0;
  virtual CountedPtr<MaterialLoader> GetMaterialLoader() = 0;
  virtual void SetMaterialLoader(CountedPtr<MaterialLoader> loader) = 0;
  virtual CountedPtr<CurveLoader> GetCurveLoader() = 0;
  virtual void SetCurveLoader(CountedPtr<CurveLoader> loader) = 0;

  virtual void StopEffect(int32_t handle) = 0;
  virtual void StopAllEffects() = 0;
  virtual void StopRootByEffect(const CountedPtr<LoadedEffect> &effect) = 0;
  virtual void StopRoot(int32_t handle) = 0;

  virtual bool Exists(int32_t handle) = 0;
  virtual int32_t GetInstanceCount(int32_t handle) = 0;
  virtual int32_t CountAllInstances() = 0;
  virtual int32_t GetCurrentLod(int32_t handle) = 0;
  virtual const LayerParameter &GetLayerParameter(int32_t layer) = 0;
  virtual void SetLayerParameter(int32_t layer, const LayerParameter &parameter) = 0;

  virtual Float4x3 GetMatrix(int32_t handle) = 0;
  virtual void SetMatrix(int32_t handle, const Float4x3 &m) = 0;
  virtual Float3 GetLocation(int32_t handle) = 0;
  virtual void SetLocation(int32_t handle, const Float3 &location) = 0;
  virtual void SetLocationXyz(int32_t handle, float x, float y, float z) = 0;
  virtual void AddLocation(int32_t handle, const Float3 &delta) = 0;
  virtual void SetRotationAxis(int32_t handle, const Float3 &axis, float angle) = 0;
  virtual void SetRotationEuler(int32_t handle, float x, float y, float z) = 0;
  virtual void SetScale(int32_t handle, float x, float y, float z) = 0;
  virtual void SetAllColor(int32_t handle, Rgba8 color) = 0;
  virtual void SetTargetLocation(int32_t handle, const Float3 &location) = 0;
  virtual void SetTargetLocationXyz(int32_t handle, float x, float y, float z) = 0;
  virtual float GetDynamicInput(int32_t handle, int32_t index) = 0;
  virtual void SetDynamicInput(int32_t handle, int32_t index, float value) = 0;
  virtual void SendTrigger(int32_t handle, int32_t index) = 0;
  virtual Float4x3 GetBaseMatrix(int32_t handle) = 0;
  virtual void SetBaseMatrix(int32_t handle, const Float4x3 &m) = 0;
  virtual void SetRemovalCallback(int32_t handle, RemovalCallback callback) = 0;

  virtual bool GetShown(int32_t handle) = 0;
  virtual void SetShown(int32_t handle, bool shown) = 0;
  virtual bool GetPaused(int32_t handle) = 0;
  virtual void SetPaused(int32_t handle, bool paused) = 0;
  virtual void PauseAll(bool paused) = 0;
  virtual void SetSpawnDisabled(int32_t handle, bool disabled) = 0;
  virtual bool GetSpawnDisabled(int32_t handle) = 0;
  virtual int32_t GetLayer(int32_t handle) = 0;
  virtual void SetLayer(int32_t handle, int32_t layer) = 0;
  virtual uint64_t GetGroupMask(int32_t handle) = 0;
  virtual void SetGroupMask(int32_t handle, uint64_t mask) = 0;
  virtual float GetSpeed(int32_t handle) = 0;
  virtual void SetSpeed(int32_t handle, float speed) = 0;
  virtual void SetTimeScaleByGroup(uint64_t mask, float scale) = 0;
  virtual void SetTimeScaleByHandle(int32_t handle, float scale) = 0;
  virtual void SetAutoDraw(int32_t handle, bool autoDraw) = 0;
  virtual void *GetUserData(int32_t handle) = 0;
  virtual void SetUserData(int32_t handle, void *userData) = 0;
  virtual void SetRandomSeed(int32_t handle, int32_t seed) = 0;

  virtual int32_t Play(const CountedPtr<LoadedEffect> &effect, const Float3 &position, int32_t startFrame) = 0;
  virtual int32_t PlayXyz(const CountedPtr<LoadedEffect> &effect, float x, float y, float z) = 0;

  virtual void PublishForRendering() = 0;
  virtual void UpdateWith(const UpdateParameter &parameter) = 0;
  virtual void Update(float deltaFrame) = 0;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  virtual void UpdateHandle(int32_t handle, float deltaFrame) = 0;
  virtual void UpdateHandleToFrame(int32_t handle, float frame) = 0;

  virtual void Draw(const DrawParameter &dp) = 0;
  virtual void DrawBackNodes(const DrawParameter &dp) = 0;
  virtual void DrawFrontNodes(const DrawParameter &dp) = 0;
  virtual void DrawHandle(int32_t handle, const DrawParameter &dp) = 0;
  virtual void DrawHandleBackNodes(int32_t handle, const DrawParameter &dp) = 0;
  virtual void DrawHandleFrontNodes(int32_t handle, const DrawParameter &dp) = 0;
  virtual bool IsCulled(int32_t handle, const DrawParameter &dp) = 0;

  virtual uint32_t GetLayerMaskOfAllEffects() = 0;
  virtual int32_t GetUpdateTime() = 0;
  virtual int32_t GetDrawTime() = 0;
  virtual int32_t GetFreeInstanceCapacity() = 0;
  virtual void LockRendering() = 0;
  virtual void UnlockRendering() = 0;
  virtual ManagerImplemented *GetImplementation() = 0;

 protected:
  ~Manager() = default;
};

// ---- Implementation --------------------------------------------------------------------------------------------

class ManagerImplemented final : public Manager, public ReferenceObject {
 public:
  ManagerImplemented(int32_t maxInstances, bool autoFlip);
  ~ManagerImplemented() override;

  int32_t AddRef() override { return ReferenceObject::AddRef(); }
  int32_t GetRefCount() override { return ReferenceObject::GetRefCount(); }
  int32_t Release() override { return ReferenceObject::Release(); }

  bool StartUpdateWorkers(uint32_t count) override;
  std::thread::native_handle_type GetWorkerThread(uint32_t index) override;
  std::function<int32_t()> GetRandomFunction() override { return randomFunction_; }
  void SetRandomFunction(std::function<int32_t()> function) override { randomFunction_ = std::move(function); }
  int32_t GetCoordinateSystem() override { return setting_ ? setting_->GetCoordinateSystem() : COORDINATE_RIGHT_HANDED; }
  void SetCoordinateSystem(int32_t system) override {
    if (setting_) setting_->SetCoordinateSystem(system);
  }

  CountedPtr<SpriteRenderer> GetSpriteRenderer() override { return spriteRenderer_; }
  void SetSpriteRenderer(CountedPtr<SpriteRenderer> r) override { spriteRenderer_ = std::move(r); }
  CountedPtr<RibbonRenderer> GetRibbonRenderer() override { return ribbonRenderer_; }
  void SetRibbonRenderer(CountedPtr<RibbonRenderer> r) override { ribbonRenderer_ = std::move(r); }
  CountedPtr<RingRenderer> GetRingRenderer() override { return ringRenderer_; }
  void SetRingRenderer(CountedPtr<RingRenderer> r) override { ringRenderer_ = std::move(r); }
  CountedPtr<ModelRenderer> GetModelRenderer() override { return modelRenderer_; }
  void SetModelRenderer(CountedPtr<ModelRenderer> r) override { modelRenderer_ = std::move(r); }
  CountedPtr<TrackRenderer> GetTrackRenderer() override { return trackRenderer_; }
  void SetTrackRenderer(CountedPtr<TrackRenderer> r) override { trackRenderer_ = std::move(r); }

  CountedPtr<Setting> GetSetting() override { return setting_; }
  void SetSetting(CountedPtr<Setting> setting) override { setting_ = std::move(setting); }
  CountedPtr<EffectLoader> GetEffectLoader() override { return setting_ ? setting_->GetEffectLoader() : nullptr; }
  void SetEffectLoader(CountedPtr<EffectLoader> l) override {
    if (setting_) setting_->SetEffectLoader(std::move(l));
  }
  CountedPtr<TextureLoader> GetTextureLoader() override { return setting_ ? setting_->GetTextureLoader() : nullptr; }
  void SetTextureLoader(CountedPtr<TextureLoader> l) override {
    if (setting_) setting_->SetTextureLoader(std::move(l));
  }
  CountedPtr<SoundPlayer> GetSoundPlayer() override { return soundPlayer_; }
  void SetSoundPlayer(CountedPtr<SoundPlayer> p) override { soundPlayer_ = std::move(p); }
  CountedPtr<SoundLoader> GetSoundLoader() override { return setting_ ? setting_->GetSoundLoader() : nullptr; }
  void SetSoundLoader(CountedPtr<SoundLoader> l) override {
    if (setting_) setting_->SetSoundLoader(std::move(l));
  }
  CountedPtr<ModelLoader> GetModelLoader() override { return setting_ ? setting_->GetModelLoader() : nullptr; }
  void SetModelLoader(CountedPtr<ModelLoader> l) override {
    if (setting_) setting_->SetModelLoader(std::move(l));
  }
  CountedPtr<MaterialLoader> GetMaterialLoader() override { return setting_ ? setting_->GetMaterialLoader() : nullptr; }
  void SetMaterialLoader(CountedPtr<MaterialLoader> l) override {
    if (setting_) setting_->SetMaterialLoader(std::move(l));
  }
  CountedPtr<CurveLoader> GetCurveLoader() override { return setting_ ? setting_->GetCurveLoader() : nullptr; }
  void SetCurveLoader(CountedPtr<CurveLoader> l) override {
    if (setting_) setting_->SetCurveLoader(std::move(l));
  }

  void StopEffect(int32_t handle) override;
  void StopAllEffects() override;
  void StopRootByEffect(const CountedPtr<LoadedEffect> &effect) override;
  void StopRoot(int32_t handle) override;

  bool Exists(int32_t handle) override;
  int32_t GetInstanceCount(int32_t handle) override;
  int32_t CountAllInstances() override;
  int32_t GetCurrentLod(int32_t handle) override;
  const LayerParameter &GetLayerParameter(int32_t layer) override;
  void SetLayerParameter(int32_t layer, const LayerParameter &parameter) override;

  Float4x3 GetMatrix(int32_t handle) override;
  void SetMatrix(int32_t handle, const Float4x3 &m) override;
  Float3 GetLocation(int32_t handle) override;
  void SetLocation(int32_t handle, const Float3 &location) override;
  void SetLocationXyz(int32_t handle, float x, float y, float z) override;
  void AddLocation(int32_t handle, const Float3 &delta) override;
  void SetRotationAxis(int32_t handle, const Float3 &axis, float angle) override;
  void SetRotationEuler(int32_t handle, float x, float y, float z) override;
  void SetScale(int32_t handle, float x, float y, float z) override;
  void SetAllColor(int32_t handle, Rgba8 color) override;
  void SetTargetLocation(int32_t handle, const Float3 &location) override;
  void SetTargetLocationXyz(int32_t handle, float x, float y, float z) override;
  float GetDynamicInput(int32_t handle, int32_t index) override;
  void SetDynamicInput(int32_t handle, int32_t index, float value) override;
  void SendTrigger(int32_t handle, int32_t index) override;
  Float4x3 GetBaseMatrix(int32_t handle) override;
  void SetBaseMatrix(int32_t handle, const Float4x3 &m) override;
  void SetRemovalCallback(int32_t handle, RemovalCallback callback) override;

  bool GetShown(int32_t handle) override;
  void SetShown(int32_t handle, bool shown) override;
  bool GetPaused(int32_t handle) override;
  void SetPaused(int32_t handle, bool paused) override;
  void PauseAll(bool paused) override;
  void SetSpawnDisabled(int32_t handle, bool disabled) override;
  bool GetSpawnDisabled(int32_t handle) override;
  int32_t GetLayer(int32_t handle) override;
  void SetLayer(int32_t handle, int32_t layer) override;
  uint64_t GetGroupMask(int32_t handle) override;
  void SetGroupMask(int32_t handle, uint64_t mask) override;
  float GetSpeed(int32_t handle) override;
  void SetSpeed(int32_t handle, float speed) override;
  void SetTimeScaleByGroup(uint64_t mask, float scale) override;
  void SetTimeScaleByHandle(int32_t handle, float scale) override;
  void SetAutoDraw(int32_t handle, bool autoDraw) override;
  void *GetUserData(int32_t handle) override;
  void SetUserData(int32_t handle, void *userData) override;
  void SetRandomSeed(int32_t handle, int32_t seed) override;

  int32_t Play(const CountedPtr<LoadedEffect> &effect, const Float3 &position, int32_t startFrame) override;
  int32_t PlayXyz(const CountedPtr<LoadedEffect> &effect, float x, float y, float z) override {
    return Play(effect, Float3(x, y, z), 0);
  }

  void PublishForRendering() override;
  void UpdateWith(const UpdateParameter &parameter) override;
  void Update(float deltaFrame) override { UpdateWith(UpdateParameter{deltaFrame, 0.0f, true}); }
  void BeginUpdate() override;
  void EndUpdate() override;
  void UpdateHandle(int32_t handle, float deltaFrame) override;
  void UpdateHandleToFrame(int32_t handle, float frame) override;

  void Draw(const DrawParameter &dp) override;
  void DrawBackNodes(const DrawParameter &dp) override;
  void DrawFrontNodes(const DrawParameter &dp) override;
  void DrawHandle(int32_t handle, const DrawParameter &dp) override;
  void DrawHandleBackNodes(int32_t handle, const DrawParameter &dp) override;
  void DrawHandleFrontNodes(int32_t handle, const DrawParameter &dp) override;
  bool IsCulled(int32_t handle, const DrawParameter &dp) override;

  // Pools, for the instances, groups and containers of the played effects.
  Instance *CreateInstance(EffectNodeImplemented *node, InstanceContainer *container, SpawnGroup *group);
  SpawnGroup *NewSpawnGroup(EffectNodeImplemented *node, InstanceContainer *container, InstanceGlobal *global);
  void ReleaseSpawnGroup(SpawnGroup *group);
  void ReleaseContainer(InstanceContainer *container);
  int32_t GetUpdateCounter() const { return updateCounter_; }
  void QueueSoundRequest(Instance &instance);
  void ExecuteSoundRequests();
  // The blocks holding instances of generation k (test and benchmark access).
  const HookedVector<InstancePoolBlock *> &GetGenerationBlocks(int32_t k) const { return generationChunks_[k]; }
  // Worker threads started (0 when the calling thread updates alone).
  size_t GetWorkerCount() const { return workers_.size(); }
  // Worker index sleeps waiting for a task (test access).
  bool IsWorkerAsleep(size_t index) const { return index < workers_.size() && workers_[index]->IsAsleep(); }
  // Root container of a live handle (null when none).
  InstanceContainer *GetRootContainer(int32_t handle);

  uint32_t GetLayerMaskOfAllEffects() override;
  int32_t GetUpdateTime() override { return updateTime_; }
  int32_t GetDrawTime() override { return drawTime_; }
  int32_t GetFreeInstanceCapacity() override { return PY_POOL_BLOCK_SLOTS * int32_t(freeBlocks_.size()); }
  void LockRendering() override { renderingMutex_.lock(); }
  void UnlockRendering() override { renderingMutex_.unlock(); }
  ManagerImplemented *GetImplementation() override { return this; }

  // Test access: the next handle to be issued.
  void SetNextHandle(int32_t handle) { nextHandle_ = handle; }
  // The three stages a stopped play passes through are run: stop events, then the collection.
  void RunStopEvents();
  void Collect(bool isRemovingManager);

 private:
  using PlayedMap = std::map<int32_t, PlayedEffect, std::less<int32_t>,
                             HookedAlignedAllocator<std::pair<const int32_t, PlayedEffect>>>;

  enum class DrawRange { All, Back, Front };

  PlayedEffect *Find(int32_t handle);
  void Prepare(PlayedEffect &r);
  InstanceContainer *CreateContainerTree(EffectNodeImplemented *node, InstanceGlobal *global, bool isRoot,
                                         const Affine3f &matrix);
  void WholeUpdate(const UpdateParameter &p);
  void UpdateGeneration(int32_t k);
  void UpdateInstancesOf(PlayedEffect &r);
  void RecordStep(PlayedEffect &r);
  void RunAutomaticStops();
  void ReleaseTree(PlayedEffect &r);
  void Replay(PlayedEffect &r, float frame);
  void DrawPass(const DrawParameter &dp, DrawRange range);
  void DrawHandlePass(int32_t handle, const DrawParameter &dp, DrawRange range);
  bool IsVisible(const PlayedEffect &r, const DrawParameter &dp, const FrustumPlane planes[PY_FRUSTUM_PLANES]) const;
  void DrawPlayed(const PlayedEffect &r, const DrawParameter &dp, DrawRange range);
  bool HandleInUse(int32_t handle) const;
  // After a change of the matrix.
  void MarkMatrixChanged(PlayedEffect &r);
  // Rotation and scale setters: the matrix is rebuilt from scale, rotation and the kept translation.
  void Compose(PlayedEffect &r);
  void DestroyRecord(PlayedEffect &r);

  std::vector<std::unique_ptr<UpdateWorker>> workers_;
  UpdateParameter workerParameter_;  // of the update given to worker 0
  bool autoFlip_;
  int32_t nextHandle_ = 0;
  int32_t instanceCapacity_;
  struct alignas(16) GroupSlot {
    unsigned char bytes[sizeof(SpawnGroup)];
  };
  struct alignas(16) ContainerSlot {
    unsigned char bytes[sizeof(InstanceContainer)];
  };
  std::unique_ptr<InstancePoolBlock[]> poolBlocks_;
  std::unique_ptr<GroupSlot[]> spawnGroupStorage_;
  std::unique_ptr<ContainerSlot[]> containerStorage_;
  std::deque<GroupSlot *> freeSpawnGroups_;
  std::deque<ContainerSlot *> freeContainers_;
  std::deque<InstancePoolBlock *> freeBlocks_;
  HookedVector<InstancePoolBlock *> generationChunks_[PY_GENERATION_LIMIT];
  int32_t generationSearchStart_[PY_GENERATION_LIMIT] = {};
  PlayedMap playedEffects_;
  PlayedMap removingStage1_;
  PlayedMap removingStage2_;
  std::vector<PlayedEffect> publishedList_;
  // What the whole-manager passes read of each published copy to cull and order it, one entry per
  // copy at the same index, so that the visibility loop walks a small contiguous array instead of
  // the records.
  struct PublishedBounds {
    Float3 center;  // the culling sphere, when sphereCulled
    float radius;
    Float3 origin;      // the translation of the global matrix (the depth key's point)
    bool drawable;      // has a root container, is shown and auto-drawn
    bool sphereCulled;  // the effect's culling shape is the sphere
  };
  std::vector<PublishedBounds> publishedBounds_;
  // The visible published records of a sorted pass, as order keys (depth, index in publishedList_),
  // and the radix sort's second buffer.
  std::vector<uint64_t> sortedKeys_;
  std::vector<uint64_t> sortScratch_;
  // Whether any node renderer is set: without one a container hand-off draws nothing.
  bool HasNodeRenderer() const {
    return spriteRenderer_ || ribbonRenderer_ || ringRenderer_ || modelRenderer_ || trackRenderer_;
  }
  std::map<int32_t, PlayedEffect> publishedByHandle_;
  std::recursive_mutex renderingMutex_;
  CountedPtr<Setting> setting_;
  int32_t updateTime_ = 0;
  int32_t drawTime_ = 0;
  int32_t updateCounter_ = 0;
  CountedPtr<SpriteRenderer> spriteRenderer_;
  CountedPtr<RibbonRenderer> ribbonRenderer_;
  CountedPtr<RingRenderer> ringRenderer_;
  CountedPtr<ModelRenderer> modelRenderer_;
  CountedPtr<TrackRenderer> trackRenderer_;
  CountedPtr<SoundPlayer> soundPlayer_;
  std::function<int32_t()> randomFunction_;
  LayerParameter layerParameters_[PY_LAYER_COUNT];
  std::deque<SoundRequest> soundRequests_;
  std::mutex soundRequestMutex_;
};

}  // namespace Pyrelith
