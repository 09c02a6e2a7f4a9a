// The manager's pools, the preparation of a played effect (its container tree and root instance),
// the whole update with fixed-interval passes and generation-by-generation block updates (striped
// over the worker threads when there are enough blocks), the per-play step, publishing for
// rendering with the automatic stop, single-handle updates and replays, and the sound queue.

#include <chrono>
#include <cmath>

#include "PyManager.h"
#include "PyScript.h"

namespace Pyrelith {

// ---- Constants ------------------------------------------------------------------------------------------

// Striping starts at this many blocks in one generation list (and 2 workers).
static constexpr size_t PY_STRIPE_MIN_BLOCKS = 4;

// A waited-for update on worker 0 is spun for this share (percent) of the last update's time.
static constexpr int64_t PY_EXPECTED_UPDATE_SHARE = 150;

// A steady clock does not jump when the system time is set, so the difference of two readings is a
// usable duration.
static int64_t Manager_NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- Pools --------------------------------------------------------------------------------------------------

Instance *ManagerImplemented::CreateInstance(EffectNodeImplemented *node, InstanceContainer *container,
                                             SpawnGroup *group) {
  // Takes the first block with a free slot in the list of the node's generation, else a block from
  // the free pool. Null means the generation is outside 0 to PY_GENERATION_LIMIT - 1 or that no
  // free block is left, so callers must test for it.
  const int32_t gen = node->GetGeneration();
  if (gen < 0 || gen >= PY_GENERATION_LIMIT) return nullptr;
  HookedVector<InstancePoolBlock *> &chunks = generationChunks_[gen];
  int32_t &start = generationSearchStart_[gen];
  for (size_t i = size_t(start); i < chunks.size(); ++i) {
    if (chunks[i]->usedCount < PY_POOL_BLOCK_SLOTS) {
      // Later searches begin at this block, because those before it were found full. A slot freed
      // in an earlier block is therefore not found again until EndUpdate sets the start back to 0.
      start = int32_t(i);
      return chunks[i]->TakeSlot(this, node, container, group);
    }
  }
  // This is the index the new block gets from push_back below. When the pool is empty the start
  // stays past the end, so further requests fail without scanning the list again.
  start = int32_t(chunks.size());
  if (freeBlocks_.empty()) return nullptr;
  InstancePoolBlock *block = freeBlocks_.front();
  freeBlocks_.pop_front();
  chunks.push_back(block);
  return block->TakeSlot(this, node, container, group);
}

SpawnGroup *ManagerImplemented::NewSpawnGroup(EffectNodeImplemented *node, InstanceContainer *container,
                                              InstanceGlobal *global) {
  if (freeSpawnGroups_.empty()) return nullptr;
  GroupSlot *slot = freeSpawnGroups_.front();
  freeSpawnGroups_.pop_front();
  // The group is built in place inside the pool slot, so it must go back through
  // ReleaseSpawnGroup, which runs the destructor by hand, and must not be deleted.
  return new (slot->bytes) SpawnGroup(this, node, container, global);
}

void ManagerImplemented::ReleaseSpawnGroup(SpawnGroup *group) {
  group->~SpawnGroup();
  // The cast back relies on the object's address being the address of its slot, so bytes has to
  // stay at the start of GroupSlot. ContainerSlot has the same need.
  freeSpawnGroups_.push_back(reinterpret_cast<GroupSlot *>(group));
}

void ManagerImplemented::ReleaseContainer(InstanceContainer *container) {
  container->~InstanceContainer();
  freeContainers_.push_back(reinterpret_cast<ContainerSlot *>(container));
}

InstanceContainer *ManagerImplemented::CreateContainerTree(EffectNodeImplemented *node, InstanceGlobal *global,
                                                           bool isRoot, const Affine3f &matrix) {
  if (freeContainers_.empty()) return nullptr;
  ContainerSlot *slot = freeContainers_.front();
  freeContainers_.pop_front();
  InstanceContainer *container = new (slot->bytes) InstanceContainer(this, node, global);
  for (int32_t i = 0; i < node->GetChildrenCount(); ++i) {
    // The matrix is read only for the root, after the isRoot test below, so the one handed to a
    // child has no effect on it.
    Affine3f zero = Affine3f::Identity;
    zero.X = zero.Y = zero.Z = Vec3f();
    InstanceContainer *child = CreateContainerTree(node->GetChildImplemented(i), global, false, zero);
    if (child == nullptr) {
      ReleaseContainer(container);
      return nullptr;
    }
    container->AddChild(child);
  }
  // Child containers are finished here. Only the root gets a spawn group and an instance at once.
  if (!isRoot) return container;
  SpawnGroup *group = container->CreateSpawnGroup();
  if (group == nullptr) {
    ReleaseContainer(container);
    return nullptr;
  }
  Instance *root = group->AddRootInstance();
  if (root == nullptr) {
    // DropDeadGroups looks for groups that are no longer alive, so the flag has to be cleared
    // before the call, and the group has to be gone before its container returns to the pool.
    group->alive = false;
    container->DropDeadGroups();
    ReleaseContainer(container);
    return nullptr;
  }
  global->SetRootContainer(container);
  root->Prepare(nullptr, 1.0f, 0);
  root->ResetRootMatrix(matrix);
  // The group is not dropped here: Prepare fetches it with GetFirstGroup right after this returns,
  // to run the root instance's first update.
  group->alive = false;
  return container;
}

InstanceContainer *ManagerImplemented::GetRootContainer(int32_t handle) {
  const PlayedEffect *r = Find(handle);
  return r != nullptr ? r->rootContainer : nullptr;
}

// ---- Preparation ------------------------------------------------------------------------------------------------

void ManagerImplemented::Prepare(PlayedEffect &r) {
  // This guard also ends a recursion. The start frame loop below calls RecordStep, which calls
  // Prepare again, and that inner call must return at once. So isPrepared is set before the loop.
  if (r.isPrepared) return;
  EffectNodeImplemented *root = static_cast<EffectNodeImplemented *>(r.effect->root);
  r.rootContainer = root != nullptr ? CreateContainerTree(root, r.global, true, r.globalMatrix) : nullptr;
  r.isPrepared = true;
  if (r.rootContainer == nullptr) {
    // A play without a tree (no root node, or an exhausted pool) is marked for removal and not
    // tried again, since isPrepared is already true.
    r.isRemoving = true;
    return;
  }
  SpawnGroup *group = r.rootContainer->GetFirstGroup();
  if (Instance *instance = group != nullptr ? group->GetFirstInstance() : nullptr) instance->FirstUpdate();
  // Runs the skipped frames one by one: a startFrame of 3 gives three full steps of 1.0 frame
  // before the play's first regular step.
  for (int32_t i = 0; i < r.startFrame; ++i) {
    r.global->SetNextDeltaFrame(1.0f);
    UpdateInstancesOf(r);
    RecordStep(r);
  }
}

// ---- Update -----------------------------------------------------------------------------------------------------------

void ManagerImplemented::UpdateInstancesOf(PlayedEffect &r) {
  // Blocks are shared by the plays, so the global selects whose instances are stepped. Each
  // generation is updated and then spawns before the next is visited, so what it spawns into a
  // later generation is reached in this same pass. The loops count on list k not growing while
  // they walk it.
  for (int32_t k = 0; k < PY_GENERATION_LIMIT; ++k) {
    for (InstancePoolBlock *block : generationChunks_[k]) block->UpdateAllOf(r.global);
    for (InstancePoolBlock *block : generationChunks_[k]) block->SpawnAllOf(r.global);
  }
}

void ManagerImplemented::RecordStep(PlayedEffect &r) {
  InstanceGlobal &g = *r.global;
  const LayerParameter &layer = GetLayerParameter(g.layer);
  const Vec3f d = r.globalMatrix.GetTranslation() - Vec3f::FromFloat3(layer.viewerPosition);
  // The w component is set to 0 so that only x, y and z can count. The bias is added before the
  // comparison: a distance of 18 with a bias of 5 is judged as 23.
  const float distance = Vec3f(d.x, d.y, d.z, 0).Length() + layer.distanceBias;
  const float *D = r.effect->lodDistances;
  // Tested from the farthest limit to the nearest, and a limit of 0 or less is skipped. With
  // limits 10, 20 and 40, a distance of 25 gives bit 4, and exactly 20 gives bit 2 because the
  // comparison is strict.
  if (D[2] > 0 && distance > D[2]) g.lodBit = 8;
  else if (D[1] > 0 && distance > D[1]) g.lodBit = 4;
  else if (D[0] > 0 && distance > D[0]) g.lodBit = 2;
  else g.lodBit = 1;
  EvaluatePerPlayEquations(*r.effect, g);
  // Builds the tree if the play has none yet. For a prepared play this does nothing.
  Prepare(r);
  if (r.rootContainer != nullptr) {
    r.rootContainer->Update(true);
    if (r.isBaseMatrixSet) r.rootContainer->ComposeBaseMatrix(true, r.baseMatrix);
  }
  // Time moves on last, so the equations above were evaluated with the time before this step.
  g.AdvanceTime();
}

void ManagerImplemented::UpdateGeneration(int32_t k) {
  HookedVector<InstancePoolBlock *> &list = generationChunks_[k];
  const size_t n = workers_.size();
  if (n < 2 || list.size() < PY_STRIPE_MIN_BLOCKS) {
    for (InstancePoolBlock *block : list) block->UpdateAll();
  } else {
    // Stripes touch disjoint blocks; a block's instances are updated by one thread. The tasks capture
    // two words, which the task's own storage holds without an allocation.
    const std::pair<HookedVector<InstancePoolBlock *> *, size_t> stripes(&list, n);
    // With 3 workers and 8 blocks, worker 1 takes blocks 1, 4 and 7, worker 2 takes 2 and 5, and
    // the calling thread takes 0, 3 and 6. The calling thread keeps stripe 0 because under
    // UpdateWith it is worker 0 itself, which cannot wait for its own task.
    for (size_t w = 1; w < n; ++w) {
      workers_[w]->GiveTask([&stripes, w] {
        for (size_t i = w; i < stripes.first->size(); i += stripes.second) (*stripes.first)[i]->UpdateAll();
      });
    }
    for (size_t i = 0; i < list.size(); i += n) list[i]->UpdateAll();
    // The wait must come before this block ends, since the tasks hold a reference to the local
    // stripes.
    for (size_t w = 1; w < n; ++w) workers_[w]->WaitIdle();
  }
  // Spawning stays on one thread: CreateInstance and NewSpawnGroup change the pools and the
  // generation lists without a lock.
  for (InstancePoolBlock *block : list) block->SpawnAll();
}

void ManagerImplemented::WholeUpdate(const UpdateParameter &p) {
  const int64_t start = Manager_NowMicroseconds();
  for (auto &[handle, r] : removingStage1_) r.removalUpdateCount += 1;
  for (auto &[handle, r] : removingStage2_) r.removalUpdateCount += 1;
  // Starting from 0 keeps the maximum from being negative, whatever the speeds are.
  float maxPending = 0;
  for (auto &[handle, r] : playedEffects_) {
    const float delta = r.isPaused ? 0.0f : r.speed * p.deltaFrame * r.timeScale;
    r.pendingFrames += delta;
    maxPending = std::max(maxPending, r.pendingFrames);
  }
  int64_t passes = 1;
  // An interval of 0 means one pass in which each play uses up what it has pending. With an
  // interval of 1 and 2.5 pending there are two passes and 0.5 is carried over. With 0.4 pending
  // there is still one pass, but with a step of 0.
  if (p.updateInterval != 0) {
    const float q = std::trunc(maxPending / p.updateInterval);
    // A pass count from a tiny interval is bounded by the frames a 32-bit count can hold.
    passes = q != q ? 0 : q >= 2147483648.0f ? 2147483647 : q < -1 ? -1 : int64_t(q);
    if (passes == 0) passes = 1;
  }
  BeginUpdate();
  for (int64_t pass = 0; pass < passes; ++pass) {
    for (auto &[handle, r] : playedEffects_) {
      float step = 0;
      // The pass count follows the play with the most pending frames; the others run dry earlier
      // and get steps of 0. At an interval of 1, plays with 2.5 and 1.0 pending step 1, 1 and 1,
      // 0.
      if (r.pendingFrames >= p.updateInterval) {
        step = p.updateInterval > 0 ? p.updateInterval : r.pendingFrames;
        r.pendingFrames -= step;
      }
      r.global->SetNextDeltaFrame(step);
    }
    for (int32_t k = 0; k < PY_GENERATION_LIMIT; ++k) UpdateGeneration(k);
    for (auto &[handle, r] : playedEffects_) RecordStep(r);
    for (auto &[handle, r] : playedEffects_) r.hasBeenUpdated = true;
  }
  EndUpdate();
  // UpdateWith derives its spin time for the next synchronous update from this value.
  updateTime_ = int32_t(Manager_NowMicroseconds() - start);
}

void ManagerImplemented::UpdateWith(const UpdateParameter &parameter) {
  if (workers_.empty()) {
    WholeUpdate(parameter);
  } else {
    // The whole update runs on worker 0 (removal callbacks and the sound player's tag queries with it).
    // The task reads the parameter from the manager, which holds it until the next update has waited
    // for this one: a capture of the parameter would not fit the task's own storage.
    workers_[0]->WaitIdle();
    // Written only after the wait above, because a running update may still read the previous
    // parameter.
    workerParameter_ = parameter;
    // The caller spins past the last update's time before it sleeps: waking it after a long update
    // would cost up to a tenth of a millisecond more.
    const std::chrono::microseconds expected(int64_t(updateTime_) * PY_EXPECTED_UPDATE_SHARE / 100);
    workers_[0]->GiveTask([this] { WholeUpdate(workerParameter_); });
    // Without syncUpdate the call returns while worker 0 may still be updating. A full draw pass
    // or the next UpdateWith then waits for it.
    if (parameter.syncUpdate) workers_[0]->WaitIdle(expected);
  }
  // Sounds are played on the calling thread. Requests queued by an update still running after this
  // point stay until the next call.
  ExecuteSoundRequests();
}

void ManagerImplemented::BeginUpdate() {
  // The lock is held until EndUpdate, so draw passes cannot run in between. Both calls must come
  // from the same thread, as the mutex belongs to the thread that locked it.
  renderingMutex_.lock();
  // Publishing comes before the new step, so the records drawn afterwards are copies made from the
  // state the previous update left.
  if (autoFlip_) PublishForRendering();
  updateCounter_ += 1;
}

void ManagerImplemented::EndUpdate() {
  for (HookedVector<InstancePoolBlock *> &list : generationChunks_) {
    // Empty blocks go back to the pool for use by any generation. The last block moves into the
    // gap and i stays put, so the moved block is tested too: in A, B, C with A empty, C lands at 0
    // and is checked next.
    for (size_t i = 0; i < list.size();) {
      if (list[i]->LiveCount() == 0) {
        freeBlocks_.push_back(list[i]);
        list[i] = list.back();
        list.pop_back();
      } else {
        ++i;
      }
    }
  }
  // Slots may have been freed and blocks moved, so the next search has to begin at the front
  // again.
  for (int32_t &s : generationSearchStart_) s = 0;
  renderingMutex_.unlock();
}

void ManagerImplemented::UpdateHandle(int32_t handle, float deltaFrame) {
  if (PlayedEffect *r = Find(handle)) {
    const float delta = r->isPaused ? 0.0f : deltaFrame * r->speed * r->timeScale;
    r->pendingFrames += delta;
    // The step takes everything pending, whatever the update interval: 0.5 left over from a whole
    // update plus a delta of 1 at normal speed gives a single step of 1.5.
    r->global->SetNextDeltaFrame(r->pendingFrames);
    r->pendingFrames = 0;
    UpdateInstancesOf(*r);
    RecordStep(*r);
    r->hasBeenUpdated = true;
  }
  ExecuteSoundRequests();
}

void ManagerImplemented::Replay(PlayedEffect &r, float frame) {
  // The caller must have released the old tree. Restoring the seed repeats the random sequence,
  // and the rendered-node table is cleared because its entries pointed into that tree.
  r.global->random.SetSeed(r.randomSeed);
  r.global->renderedContainers.assign(size_t(r.effect->renderedNodeCount), nullptr);
  r.isPrepared = false;
  // A start frame of 0 stops Prepare from running skipped frames on top of those stepped below.
  r.startFrame = 0;
  r.doStop = r.doStopRoot = r.isRemoving = false;
  r.isParameterChanged = true;
  r.global->ResetTime();
  const bool shown = r.isShown;
  // The play stays hidden while it catches up and gets its own state back before the final step.
  r.isShown = false;
  Prepare(r);
  // The last step is made separately below. Frame 5 gives four steps here plus one, frame 2.5
  // gives two plus one, and frame 0 still gives the one.
  for (float t = 0.0f; frame - 1.0f > t; t += 1.0f) {
    r.global->SetNextDeltaFrame(1.0f);
    UpdateInstancesOf(r);
    RecordStep(r);
  }
  r.isShown = shown;
  r.global->SetNextDeltaFrame(1.0f);
  UpdateInstancesOf(r);
  RecordStep(r);
}

void ManagerImplemented::UpdateHandleToFrame(int32_t handle, float frame) {
  PlayedEffect *r = Find(handle);
  if (r == nullptr) return;
  const float now = r->global->GetTime();
  // Going back is possible only by starting over from the seed. Going forward uses UpdateHandle,
  // so pause, speed and time scale apply there but not in Replay.
  if (now > frame) {
    ReleaseTree(*r);
    Replay(*r, frame);
    return;
  }
  const float d = frame - now;
  // A distance of 2.5 frames makes three calls of 1.0, and a distance of 0 makes none.
  for (int i = 0; d > float(i); ++i) UpdateHandle(handle, 1.0f);
}

// ---- Publishing ---------------------------------------------------------------------------------------------------

void ManagerImplemented::RunAutomaticStops() {
  for (auto &[handle, r] : playedEffects_) {
    // StopEffect is called while the map is being walked, so this loop depends on it leaving the
    // entries in place.
    if (r.isRemoving || r.doStop) continue;
    const InstanceGlobal &g = *r.global;
    if (g.instanceCount == 0) {
      StopEffect(handle);
      continue;
    }
    if (g.instanceCount != 1 || r.rootContainer == nullptr) continue;
    SpawnGroup *group = r.rootContainer->GetFirstGroup();
    Instance *root = group != nullptr ? group->GetFirstInstance() : nullptr;
    // With one instance left, the play ends only if that instance is the root and it has nothing
    // more to bring: not past removing, already updated once, and without active children.
    if (root == nullptr || root->state > INSTANCE_REMOVING || root->pendingFirstUpdate || root->AreChildrenActive()) {
      continue;
    }
    // Sound requests carry the play's global as their tag, so a sound still playing keeps its play
    // alive.
    if (soundPlayer_ && soundPlayer_->IsTagPlaying(r.global)) continue;
    StopEffect(handle);
  }
}

void ManagerImplemented::PublishForRendering() {
  if (!autoFlip_) renderingMutex_.lock();
  // Preparing comes first because a fresh play has no instances yet, and RunAutomaticStops would
  // take that for a finished one. Stops, events and collection then precede the lists, which are
  // built from the plays that remain.
  for (auto &[handle, r] : playedEffects_) Prepare(r);
  RunAutomaticStops();
  RunStopEvents();
  Collect(false);
  publishedList_.clear();
  publishedBounds_.clear();
  publishedByHandle_.clear();
  for (auto &[handle, r] : playedEffects_) {
    if (r.rootContainer == nullptr) continue;
    // The culling sphere and matrices are recomputed only after a change. The flag is cleared
    // before the record is copied below.
    if (r.isParameterChanged) {
      const LoadedEffect &e = *r.effect;
      if (e.cullingShape == 1) {
        // The length of the scale vector is at least its largest component, so the sphere does not
        // come out too small under uneven scaling. With scales of 1 and no translation the factor
        // is the root of 3, and a radius of 10 becomes about 17.3.
        float radius = e.cullingRadius * r.globalMatrix.GetScale().Length();
        Vec3f center = r.globalMatrix.TransformPoint(Vec3f::FromFloat3(e.cullingCenter));
        if (r.isBaseMatrixSet) {
          radius *= r.baseMatrix.GetScale().Length();
          center = r.baseMatrix.TransformPoint(center);
        }
        r.cullingCenter = center.ToFloat3();
        r.cullingRadius = radius;
      }
      Affine3f effectMatrix = r.globalMatrix;
      if (r.isBaseMatrixSet) effectMatrix = Affine3f::Multiply(r.globalMatrix, r.baseMatrix);
      r.global->effectMatrix = Matrix4f::FromAffine(effectMatrix);
      Float4x4 m, inverse;
      Matrix4f::FromAffine(r.globalMatrix).ToFloat4x4(m);
      Float4x4::Inverse(inverse, m);
      r.global->inverseEffectMatrix = Matrix4f::FromFloat4x4(inverse);
      r.isParameterChanged = false;
    }
    // publishedList_ and publishedBounds_ must grow together, as DrawPass uses one index for both.
    // Automatic drawing counts only in the bounds; a draw by handle tests isShown alone, so a play
    // left out of the full pass can still be drawn that way.
    publishedList_.push_back(r);
    publishedBounds_.push_back({r.cullingCenter, r.cullingRadius, r.globalMatrix.GetTranslation().ToFloat3(),
                                r.isShown && r.isAutoDrawing, r.effect->cullingShape == 1});
    publishedByHandle_[handle] = r;
  }
  if (!autoFlip_) renderingMutex_.unlock();
}

// ---- Sound requests --------------------------------------------------------------------------------------------------

void ManagerImplemented::QueueSoundRequest(Instance &instance) {
  const EffectNodeImplemented &node = *instance.node;
  if (node.sound.index < 0) return;
  SoundRequest request;
  request.tag = instance.GetInstanceGlobal();
  request.data = node.GetEffect()->GetSound(node.sound.index);
  // The three draws share the instance's random state, so their order has to stay the same for a
  // replay to repeat its values.
  request.valueA = node.sound.volume.Draw(instance.random);
  request.valueB = node.sound.pitch.Draw(instance.random);
  request.valueC = node.sound.pan.Draw(instance.random);
  request.modeFlag = node.sound.mode == 1;
  request.position = instance.GetMatrixHistory().GetCurrent().GetTranslation().ToFloat3();
  request.distance = node.sound.distance;
  request.userData = instance.GetInstanceGlobal()->userData;
  // The calling thread may be emptying the queue while an update on worker 0 is still running.
  std::lock_guard<std::mutex> lock(soundRequestMutex_);
  soundRequests_.push_back(std::move(request));
}

void ManagerImplemented::ExecuteSoundRequests() {
  // The lock is held through the Play calls and is not recursive, so a player must not come back
  // into the sound queue from Play.
  std::lock_guard<std::mutex> lock(soundRequestMutex_);
  if (soundRequests_.empty()) return;
  // The counted copy keeps the player alive during the loop. Without a player the requests are
  // simply dropped.
  CountedPtr<SoundPlayer> player = soundPlayer_;
  while (!soundRequests_.empty()) {
    if (player) player->Play(soundRequests_.front().tag, soundRequests_.front());
    soundRequests_.pop_front();
  }
}

}  // namespace Pyrelith
