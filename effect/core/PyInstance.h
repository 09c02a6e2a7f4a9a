// Particles and the per-play tree that holds them: Instance (one live copy of a node), its matrix
// history, SpawnGroup (the generation timing of one spawning instance for one child node and the
// list of what it made), InstanceContainer (one per node per played effect) and InstancePoolBlock
// (sixteen instance slots; the manager owns the blocks, containers and groups only link).
#pragma once

#include <new>

#include "PyEffectNode.h"
#include "PyInstanceGlobal.h"
#include "PyQuat.h"

namespace Pyrelith {

class ManagerImplemented;
class InstanceContainer;
class SpawnGroup;

constexpr int32_t PY_POOL_BLOCK_SLOTS = 16;

enum InstanceState : int32_t { INSTANCE_ACTIVE = 0, INSTANCE_REMOVING = 1, INSTANCE_REMOVED = 2, INSTANCE_DISPOSED = 3 };

// The previous and current world matrix with the living times they were taken at.
struct MatrixHistory {
  Affine3f previous = Affine3f::Identity;
  Affine3f current = Affine3f::Identity;
  float previousTime = 0;
  float currentTime = 0;
  bool hasMatrix = false;

  void Store(const Affine3f &m, float t);
  const Affine3f &GetCurrent() const { return current; }
  // The matrix at living time t, interpolated between the two (rotation by slerp).
  Affine3f Sample(float t) const;
};

class Instance {
 public:
  Instance(ManagerImplemented *manager, EffectNodeImplemented *node, InstanceContainer *container,
           SpawnGroup *ownerGroup);
  virtual ~Instance() = default;

  void Prepare(Instance *parent, float generationTime, int32_t generationIndex);
  void FirstUpdate();
  void Update(float deltaFrame);
  void UpdateTransform(float deltaFrame);
  void UpdateInheritedMatrix(float deltaFrame);
  void Kill();
  void SpawnDueChildren();
  bool AreChildrenActive() const;
  void MoveRootMatrix(const Affine3f &m);
  void ResetRootMatrix(const Affine3f &m);
  void ComposeBaseMatrix(const Affine3f &base);
  void SubmitDraw(Instance *next, int32_t index, void *userData);
  UvRect GetUvRect(int32_t channel) const { return GetUvRectAt(channel, livingTime, life); }
  UvRect GetUvRectAt(int32_t channel, float time, float lifeTime) const;
  float GetFlipbookPosition() const;
  std::array<float, 4> EvaluateCustomData(int32_t index) const;
  const Affine3f &GetRenderMatrix() const { return renderMatrix; }
  const MatrixHistory &GetMatrixHistory() const { return matrixHistory; }
  InstanceGlobal *GetInstanceGlobal() const { return global; }
  bool IsRoot() const { return isRootNode; }

  Instance *previous = nullptr, *next = nullptr;
  CustomDataState customData[2];
  Vec3f localPosition, worldPosition, parentWorldPosition, velocity;
  ManagerImplemented *manager;
  EffectNodeImplemented *node;
  InstanceContainer *container;
  InstanceGlobal *global;  // the container's, kept so retired slots never reach a released container
  SpawnGroup *ownerGroup;
  SpawnGroup *firstChildGroup = nullptr;
  Instance *parent = nullptr;
  RandObject random;
  float generationTime = 0;
  ForceFieldState forceFieldState;
  Rgba8 colorForChildren{255, 255, 255, 255};
  Rgba8 inheritedColor{255, 255, 255, 255};
  float followMaxSpeed = 0, followSteering = 0;
  TranslationState translationState;
  RotationInstanceState rotationState;
  ScalingState scalingState;
  struct {
    Rgba8 color{255, 255, 255, 255};
    Rgba8 ownColor{255, 255, 255, 255};
    ColorInstanceValues colorValues;
  } renderState;
  RingInstanceState ring;
  int32_t soundDelay = 0;
  int32_t state = INSTANCE_ACTIVE;
  float life = 0;
  float livingTime = 0;
  float removingTime = 0;
  UvState uvState[PY_UV_CHANNELS];
  Affine3f spawnLocationMatrix = Affine3f::Identity;
  MatrixHistory matrixHistory;
  Affine3f renderMatrix = Affine3f::Identity;
  Affine3f inheritedMatrix = Affine3f::Identity;
  bool pendingFirstUpdate = false;
  bool transformDone = false;
  bool inheritedDone = false;
  bool updatedOnce = false;
  bool isRootNode = false;  // the node's type, asked several times per update, kept off its virtual call
  int32_t generationIndex = 0;
  int32_t transformStamp = 0;
  AlphaCutoffState alphaCutoffState;
  float alphaThreshold = 0;

 private:
  InstanceParamContext MakeContext(const Float3 &factor, const Float3 &inverseFactor) const;
  bool ShouldBeRemoved();
  void ClearChildGroups();
};

class SpawnGroup {
 public:
  SpawnGroup(ManagerImplemented *manager, EffectNodeImplemented *node, InstanceContainer *container,
             InstanceGlobal *global);
  ~SpawnGroup() { KillInstances(); }

  void Begin(IRandObject &random, Instance *parent);
  void SpawnDue(float parentTime, IRandObject &random, Instance *parent);
  Instance *AddRootInstance();
  bool IsActive() const {
    return instanceCount > 0 || (generationState != 2 && generatedCount < maxGenerationCount);
  }
  void KillInstances();
  void Sweep();
  void ComposeBaseMatrix(const Affine3f &base);
  void TakeParentMatrix(const Affine3f &m);
  Instance *GetFirstInstance() const { return instanceCount == 0 ? nullptr : firstInstance; }
  uint64_t GetInstanceCount() const { return instanceCount; }

  ManagerImplemented *manager;
  EffectNodeImplemented *node;
  InstanceContainer *container;
  InstanceGlobal *global;
  int32_t generationState = 0;
  int32_t generatedCount = 0;
  int32_t maxGenerationCount = 0;
  float nextGenerationTime = 0;
  float startDelay = 0;
  float time = 0;
  Affine3f parentMatrix = Affine3f::Identity;
  Affine3f parentRotation = Affine3f::Identity;
  Vec3f parentTranslation;
  Vec3f parentScale{1, 1, 1, 0};
  Instance *firstInstance = nullptr, *lastInstance = nullptr;
  uint64_t instanceCount = 0;
  bool alive = true;
  SpawnGroup *nextSibling = nullptr;
  SpawnGroup *nextInContainer = nullptr;
  // A track's colour values and sizes, drawn once per group.
  ColorInstanceValues trackColors[6];
  float trackSizes[3] = {0, 0, 0};

 private:
  void Append(Instance *instance);
  void Unlink(Instance *instance);
};

class InstanceContainer {
 public:
  InstanceContainer(ManagerImplemented *manager, EffectNodeImplemented *node, InstanceGlobal *global);
  virtual ~InstanceContainer();

  void AddChild(InstanceContainer *child);
  InstanceContainer *GetChild(uint64_t index) const;
  SpawnGroup *CreateSpawnGroup();
  SpawnGroup *GetFirstGroup() const { return firstGroup; }
  InstanceGlobal *GetInstanceGlobal() const { return global; }
  EffectNodeImplemented *GetNode() const { return node; }
  void Update(bool recursive);
  void DropDeadGroups();
  void KillInstances(bool recursive);
  void Clear(bool recursive);
  void ComposeBaseMatrix(bool recursive, const Affine3f &base);
  void DrawInstances(bool recursive);
  // Live instances (states 0 and 1) over every group.
  int32_t CountLive() const;

  InstanceContainer *previous = nullptr, *next = nullptr;
  ManagerImplemented *manager;
  EffectNodeImplemented *node;
  InstanceGlobal *global;
  InstanceContainer *firstChild = nullptr, *lastChild = nullptr;
  uint64_t childCount = 0;
  SpawnGroup *firstGroup = nullptr, *lastGroup = nullptr;
};

// Sixteen instance slots with their use flags; instances are constructed in place.
class InstancePoolBlock {
 public:
  InstancePoolBlock() = default;
  InstancePoolBlock(const InstancePoolBlock &) = delete;
  InstancePoolBlock &operator=(const InstancePoolBlock &) = delete;
  ~InstancePoolBlock();

  Instance *TakeSlot(ManagerImplemented *manager, EffectNodeImplemented *node, InstanceContainer *container,
                     SpawnGroup *group);
  void UpdateAll();
  void UpdateAllOf(const InstanceGlobal *global);
  void SpawnAll();
  void SpawnAllOf(const InstanceGlobal *global);
  Instance *Slot(int i) { return reinterpret_cast<Instance *>(storage_[i]); }
  // Slots in use: removed instances keep theirs until the pool disposes of them.
  int32_t LiveCount() const { return usedCount; }

  bool used[PY_POOL_BLOCK_SLOTS] = {};
  int32_t usedCount = 0;
  // Slots whose instance was made with child groups (an instance gets none later): a block with none
  // spawns nothing, and its spawn pass does not touch its instances.
  bool spawns[PY_POOL_BLOCK_SLOTS] = {};
  int32_t spawnerCount = 0;

 private:
  void Step(int i);
  alignas(16) unsigned char storage_[PY_POOL_BLOCK_SLOTS][sizeof(Instance)];
};

}  // namespace Pyrelith
