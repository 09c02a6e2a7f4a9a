// Instances, spawn groups, containers and pool blocks: the life cycle of a particle (first update,
// per-frame transform with its three inheritance modes, removal rules, fade-out), generation timing,
// the per-play container tree and the sixteen-slot blocks the manager keeps them in.

#include "PyInstance.h"

#include <cmath>

#include "PyEffect.h"
#include "PyManager.h"

namespace Pyrelith {

// ---- Constants ----------------------------------------------------------------------------------------

// Generations in a row that a spawn group performs one by one at an interval of 0 while making
// nothing; the rest of a larger count are counted at once.
static constexpr int32_t PY_EMPTY_GENERATIONS_AT_ONCE = 1 << 16;

// ---- Local helpers ------------------------------------------------------------------------------------

static bool Instance_TakesSnapshot(const GenerationParams &gp) {
  // True when at least one part of the parent's transform is frozen at birth; FirstUpdate then has
  // to record the parent's matrix.
  return gp.translationBinding == BIND_WHEN_CREATING || gp.translationBinding == BIND_WHEN_CREATING_FOLLOW_PARENT ||
         gp.rotationBinding == BIND_WHEN_CREATING || gp.scalingBinding == BIND_WHEN_CREATING;
}

static bool Instance_AllOf(const GenerationParams &gp, int32_t mode) {
  return gp.translationBinding == mode && gp.rotationBinding == mode && gp.scalingBinding == mode;
}

// True when all three parts are frozen, so the inherited matrix never has to be rebuilt after
// FirstUpdate.
static bool Instance_SnapshotOnly(const GenerationParams &gp) {
  return (gp.translationBinding == BIND_WHEN_CREATING || gp.translationBinding == BIND_WHEN_CREATING_FOLLOW_PARENT) &&
         gp.rotationBinding == BIND_WHEN_CREATING && gp.scalingBinding == BIND_WHEN_CREATING;
}

// BIND_WHEN_CREATING_FOLLOW_PARENT counts both here and as a snapshot: such an instance keeps its
// birth translation and is then steered towards the parent.
static bool Instance_Follows(int32_t translationBinding) {
  return translationBinding == BIND_FOLLOW_PARENT || translationBinding == BIND_WHEN_CREATING_FOLLOW_PARENT;
}

// A point through a 4x4 transform kept as columns.
static Vec3f Instance_TransformPoint(const Matrix4f &m, const Vec3f &p) {
  const Vec3f q(p.x, p.y, p.z, 1);
  auto dot4 = [&](const Vec3f &c) { return c.x * q.x + c.y * q.y + c.z * q.z + c.w * q.w; };
  return {dot4(m.R[0]), dot4(m.R[1]), dot4(m.R[2]), 0};
}

// Scales v down to length limit when it is longer (by the reciprocal-square-root estimate).
static Vec3f Instance_Clamp(const Vec3f &v, float limit) {
  const float q = v.LengthSq();
  // Comparing squares avoids a root for vectors that are short enough. A vector of length 5 with a
  // limit of 2 has q = 25 > 4 and is scaled by about 0.2 * 2 = 0.4.
  if (q > limit * limit) return v * (RsqrtEstimate(q) * limit);
  return v;
}

// ---- MatrixHistory ----------------------------------------------------------------------------------------

void MatrixHistory::Store(const Affine3f &m, float t) {
  // The first store fills both entries with the same matrix, so Sample never blends with an unset
  // one.
  previous = hasMatrix ? current : m;
  current = m;
  previousTime = currentTime;
  currentTime = t;
  hasMatrix = true;
}

Affine3f MatrixHistory::Sample(float t) const {
  // These two returns also cover equal times, as after two stores at one living time, so the
  // division below has a divisor above 0.
  if (t >= currentTime) return current;
  if (t <= previousTime) return previous;
  Vec3f s0, s1, t0, t1;
  Affine3f r0, r1;
  previous.Decompose(s0, r0, t0);
  current.Decompose(s1, r1, t1);
  // Scale, rotation and translation are blended apart, the rotation by slerp, because blending
  // matrices directly would shear and shrink them. Between times 10 and 11, t = 10.25 gives c =
  // 0.25, a quarter of the way to current.
  const float c = (t - previousTime) / (currentTime - previousTime);
  const Quat4f q0 = Quat4f::FromRotationRows(r0.X, r0.Y, r0.Z);
  const Quat4f q1 = Quat4f::FromRotationRows(r1.X, r1.Y, r1.Z);
  const Quat4f q = Quat4f::Slerp(q0, q1, c);
  const Vec3f s = s1 * c + s0 * (1 - c);
  const Vec3f tr = t1 * c + t0 * (1 - c);
  return Affine3f::FromScaleRotationTranslation(s, q.ToRotation(), tr);
}

// ---- Instance ---------------------------------------------------------------------------------------------

Instance::Instance(ManagerImplemented *manager_, EffectNodeImplemented *node_, InstanceContainer *container_,
                   SpawnGroup *ownerGroup_)
    : manager(manager_), node(node_), container(container_), global(container_->GetInstanceGlobal()),
      ownerGroup(ownerGroup_) {
  isRootNode = node->GetType() == NODE_ROOT;
  SpawnGroup *last = nullptr;
  const int32_t children = node->GetChildrenCount();
  // Child nodes and child containers are paired by position, so both lists must be in the same
  // order. Each instance gets a spawn group of its own in each child container, and nextSibling
  // links these groups, while nextInContainer links the groups of one container.
  for (int32_t i = 0; i < children && uint64_t(i) < container->childCount; ++i) {
    SpawnGroup *group = container->GetChild(uint64_t(i))->CreateSpawnGroup();
    // When no group is to be had the instance keeps those made so far and goes without the rest.
    if (group == nullptr) break;
    (last == nullptr ? firstChildGroup : last->nextSibling) = group;
    last = group;
  }
}

// Bundles what the parameter code needs to resolve equations and units for this instance. The
// factors differ for translation, rotation and scaling, so callers build one context for each.
InstanceParamContext Instance::MakeContext(const Float3 &factor, const Float3 &inverseFactor) const {
  InstanceParamContext c;
  const LoadedEffect *effect = node->GetEffect();
  c.equations.effect = effect;
  c.equations.global = GetInstanceGlobal();
  // Living times count frames; equations get the parent's time in seconds at 60 frames per second,
  // so 90 frames become 1.5.
  c.equations.parentTime = parent != nullptr ? parent->livingTime / 60.0f : 0.0f;
  // Draws made through the context advance this instance's own generator, although the method is
  // const.
  c.equations.randomSource = const_cast<RandObject *>(&random);
  c.units.factor = factor;
  c.units.inverseFactor = inverseFactor;
  c.magnification = effect->GetMagnification();
  c.coordinateSystem = manager->GetCoordinateSystem();
  if (node->translation.kind == TRANSLATION_CURVE) c.pathCurve = effect->GetCurve(node->translation.curvePath.index).Get();
  return c;
}

// Only resets the bookkeeping; the values that depend on the parent or on random draws wait for
// FirstUpdate, which Update runs while pendingFirstUpdate is set.
void Instance::Prepare(Instance *parent_, float generationTime_, int32_t generationIndex_) {
  parent = parent_;
  state = INSTANCE_ACTIVE;
  inheritedMatrix = Affine3f::Identity;
  // The largest finite float, so no living time passes it until FirstUpdate draws the real life.
  // An instance without a parent returns there early and keeps this value.
  life = 3.4028235e38f;
  livingTime = 0;
  removingTime = 0;
  generationTime = generationTime_;
  generationIndex = generationIndex_;
  pendingFirstUpdate = true;
  // Each instance draws its seed from the generator of its play, so its values depend on the order
  // in which instances are prepared.
  random.SetSeed(GetInstanceGlobal()->random.NextRaw());
  localPosition = Vec3f();
}

// Runs once, from the first Update. The random draws all come from one generator, so their order
// is part of the result: a draw added or moved changes the values of those after it.
void Instance::FirstUpdate() {
  pendingFirstUpdate = false;
  // Comes before the return for a missing parent, because a root's child groups need their start
  // delay and count as well.
  for (SpawnGroup *g = firstChildGroup; g != nullptr; g = g->nextSibling) g->Begin(random, this);
  if (parent == nullptr) {
    spawnLocationMatrix = Affine3f::Identity;
    inheritedMatrix = Affine3f::Identity;
    return;
  }
  const LoadedEffect &effect = *node->GetEffect();
  const GenerationParams &gp = node->generationParams;
  const EquationFactors &f = node->equationFactors;
  const float truncatedParentTime = parent->livingTime < 0 ? 0.0f : parent->livingTime;
  const int32_t parentTime = SaturateToInt32(truncatedParentTime);

  const InstanceParamContext translationContext = MakeContext(f.translation, f.inverseTranslation);
  // Copied because the equation may change the range for this instance, while gp is shared by all
  // instances of the node.
  int32_t lifeRange[2] = {gp.life[0], gp.life[1]};
  ResolveDynamicIntRange(translationContext.equations, gp.lifeEquation, lifeRange);
  life = random.RandomRange(float(lifeRange[1]), float(lifeRange[0]));

  // Brings the parent's matrix up to date before it is read below; it returns at once when the
  // parent's transform is already done.
  parent->UpdateTransform(0);
  forceFieldState.Reset();
  spawnLocationMatrix = Affine3f::Identity;

  if (Instance_TakesSnapshot(gp)) {
    // From version 1705 the snapshot is the parent's matrix at the moment of birth, blended
    // between its last two updates. Instances born at 10.25 and 10.75 within one step so start at
    // different places along a moving parent's path.
    inheritedMatrix = effect.GetVersion() >= 1705 ? parent->matrixHistory.Sample(generationTime)
                                                  : parent->matrixHistory.current;
  } else if (Instance_AllOf(gp, BIND_ALWAYS)) {
    inheritedMatrix = parent->matrixHistory.current;
  }
  if (node->rendererCommon.InheritsColor()) inheritedColor = parent->colorForChildren;

  velocity = Vec3f();
  if (Instance_Follows(gp.translationBinding)) {
    followMaxSpeed = random.RandomRange(gp.followRanges[1], gp.followRanges[0]);
    // The range is given in percent: a draw of 50 becomes a steering of 0.5.
    followSteering = random.RandomRange(gp.followRanges[3], gp.followRanges[2]) / 100.0f;
  }

  localPosition = node->translation.InitState(translationState, random, translationContext, 0, life);
  if (node->translation.kind == TRANSLATION_PVA) velocity = translationState.velocity;
  const InstanceParamContext rotationContext = MakeContext(f.rotation, f.inverseRotation);
  node->rotation.InitInstance(rotationState, random, rotationContext.equations, rotationContext.units);
  node->scaling.InitState(scalingState, random, MakeContext(f.scaling, f.inverseScaling));

  spawnLocationMatrix = node->spawnLocation.Evaluate(effect, generationIndex, parentTime, effect.GetMagnification(),
                                                     manager->GetCoordinateSystem(), random);
  if (node->sound.kind == 1) {
    soundDelay = SaturateToInt32(random.RandomRange(float(node->sound.delay[1]), float(node->sound.delay[0])));
  }
  for (int i = 0; i < PY_UV_CHANNELS; ++i) node->rendererCommon.uv[i].InitState(uvState[i], random);
  node->alphaCutoff.InitState(alphaCutoffState, random, translationContext);
  node->rendererCommon.customData1.InitState(customData[0], random);
  node->rendererCommon.customData2.InitState(customData[1], random);

  // With orientation the whole spawn matrix is applied, so the starting offset turns with it;
  // otherwise only its translation is added.
  if (node->spawnLocation.orientToLocation != 0) {
    localPosition = spawnLocationMatrix.TransformPoint(localPosition);
  } else {
    localPosition += spawnLocationMatrix.GetTranslation();
    localPosition.w = 0;
  }
  // Needed before the first transform, because StepGlobal reads the world position from before the
  // current step.
  worldPosition = inheritedMatrix.TransformPoint(localPosition);
  node->InitializeRenderedInstance(*this, ownerGroup, manager);
}

// The rules are tried in order and the first that applies decides. Update asks this only of active
// instances other than the root, after their transform, so the kill shapes see the new world
// position.
bool Instance::ShouldBeRemoved() {
  const GenerationParams &gp = node->generationParams;
  if (gp.removeWhenLifeEnds > 0 && livingTime > life) return true;
  // A parent that is merely fading out counts as removed too, since the test is for anything but
  // INSTANCE_ACTIVE.
  if (gp.removeWhenParentRemoved > 0 && (parent == nullptr || parent->state != INSTANCE_ACTIVE)) {
    parent = nullptr;
    return true;
  }
  if (gp.removeWhenChildrenRemoved > 0 && !AreChildrenActive()) return true;
  if (node->removeTrigger.type != 0 && global->GetTriggerCount(node->removeTrigger.index) != 0) return true;

  const KillRule &k = node->killRule;
  if (k.kind == KILL_NONE) return false;
  Vec3f d;
  // In local space the position goes through the inverse effect matrix, so the shape turns and
  // scales with the effect; otherwise just the effect's translation is taken off and the shape
  // keeps its world orientation.
  if (k.inLocalSpace != 0) {
    d = Instance_TransformPoint(global->inverseEffectMatrix, worldPosition);
  } else {
    const Matrix4f &e = global->effectMatrix;
    d = worldPosition - Vec3f(e.R[0].w, e.R[1].w, e.R[2].w, 0);
  }
  const Vec3f c = Vec3f::FromFloat3(k.center);
  if (k.kind == KILL_BOX) {
    const Vec3f o = d - c;
    const bool inside = std::fabs(o.x) <= k.extent.x && std::fabs(o.y) <= k.extent.y && std::fabs(o.z) <= k.extent.z;
    // A positive flag removes what is inside the shape, a flag of 0 what is outside; a negative
    // flag removes nothing. The sphere below uses the same rule.
    return (inside && k.flag > 0) || (!inside && k.flag == 0);
  }
  if (k.kind == KILL_PLANE) {
    const Vec3f n = Vec3f::FromFloat3(k.normal);
    // The plane passes through normal * distance, so the distance counts in lengths of the normal.
    // With normal (0, 2, 0) and distance 3 it lies at y = 6, and a point at y = 7 gives 14 - 12 =
    // 2, which removes it.
    return Vec3f::Dot(n, d) - k.distance * Vec3f::Dot(n, n) > 0;
  }
  if (k.kind == KILL_SPHERE) {
    const bool inside = k.radius * k.radius >= (d - c).LengthSq();
    return (inside && k.flag > 0) || (!inside && k.flag == 0);
  }
  return false;
}

// Marks the groups dead without touching their instances. DropDeadGroups releases a dead group
// once its last instance has been unlinked.
void Instance::ClearChildGroups() {
  for (SpawnGroup *g = firstChildGroup; g != nullptr; g = g->nextSibling) g->alive = false;
}

void Instance::Update(float deltaFrame) {
  if (pendingFirstUpdate) FirstUpdate();
  const bool parentGone = parent != nullptr && parent->state >= INSTANCE_REMOVED;
  const bool parentNewer = parent != nullptr && parent->transformStamp >= transformStamp;
  // An instance that faces the viewer is recomputed even at a step of 0, because the viewer may
  // have moved.
  const bool moving = deltaFrame != 0 || node->rotation.kind == ROTATION_FACE_VIEWER;
  // Skips instances whose transform can't have changed. The stamps are compared with >=, so a
  // parent that was moved in the same update also forces a recompute.
  if (transformDone && (inheritedDone || parent == nullptr) && !moving && !parentGone && !parentNewer) return;
  transformDone = false;
  inheritedDone = false;

  // The first update does not advance the time, so an instance goes through one transform at
  // living time 0.
  if (updatedOnce) {
    // The window includes its start and excludes its end, so consecutive steps request the sound
    // once. With a delay of 5, a step of 1 from 4.5 requests it, and the next one from 5.5 does
    // not.
    if (!IsRoot() && node->sound.kind == 1 && deltaFrame > 0 && livingTime <= float(soundDelay) &&
        float(soundDelay) < livingTime + deltaFrame) {
      manager->QueueSoundRequest(*this);
    }
    livingTime += deltaFrame;
  }
  UpdateTransform(deltaFrame);
  if (parent != nullptr && node->rendererCommon.colorInheritance == 2) inheritedColor = parent->colorForChildren;
  // Cleared only now, because the transform and the colour above still read the removed parent.
  // From here on the instance lives on its own, and its inherited matrix stays as it is.
  if (parentGone) parent = nullptr;
  // Has to follow UpdateTransform, so that the child groups get the matrix of this step.
  for (SpawnGroup *g = firstChildGroup; g != nullptr; g = g->nextSibling) g->TakeParentMatrix(matrixHistory.current);

  const LoadedEffect &effect = *node->GetEffect();
  if (effect.GetVersion() >= 1600 && node->alphaCutoffEnabled) {
    const EquationFactors &f = node->equationFactors;
    alphaThreshold = node->alphaCutoff.Evaluate(alphaCutoffState, MakeContext(f.translation, f.inverseTranslation),
                                                livingTime, life);
  }

  if (state == INSTANCE_ACTIVE) {
    // The root is never tested against the removal rules; it ends through Kill.
    if (IsRoot() || !ShouldBeRemoved()) {
      updatedOnce = true;
      return;
    }
    if (node->GetChildrenCount() > 0 && parent != nullptr && node->rendererCommon.colorInheritance == 2) {
      inheritedColor = parent->colorForChildren;
    }
    // With this kind of fade-out the instance stays in use for the given number of frames, and its
    // child groups remain alive until the fade is over.
    if (node->rendererCommon.fadeOut.kind == 2) {
      state = INSTANCE_REMOVING;
      updatedOnce = true;
    } else {
      ClearChildGroups();
      state = INSTANCE_REMOVED;
    }
  } else if (state == INSTANCE_REMOVING) {
    removingTime += deltaFrame;
    // The fade ends when its time is exceeded, not when it is reached: with 10 frames and steps of
    // 1 the tenth step still counts as fading and the eleventh removes the instance.
    if (removingTime > node->rendererCommon.fadeOut.frames) {
      ClearChildGroups();
      state = INSTANCE_REMOVED;
    } else {
      updatedOnce = true;
    }
  } else {
    updatedOnce = true;
  }
}

// Moves the instance by one step and rebuilds its matrix. Its own Update, its children and
// SubmitDraw can each call it, so transformDone makes sure that a step is integrated once.
void Instance::UpdateTransform(float deltaFrame) {
  if (transformDone) return;
  if (!IsRoot()) {
    transformStamp = manager->GetUpdateCounter();
    // The parent comes first: the inherited matrix and the follow target below depend on its new
    // transform.
    if (parent != nullptr) UpdateInheritedMatrix(deltaFrame);
    const LoadedEffect &effect = *node->GetEffect();
    const GenerationParams &gp = node->generationParams;
    const EquationFactors &f = node->equationFactors;
    const float magnification = effect.GetMagnification();
    const int32_t coordinateSystem = manager->GetCoordinateSystem();
    const bool orient = node->spawnLocation.orientToLocation != 0;
    Vec3f p = localPosition;
    Vec3f step;
    if (Instance_Follows(gp.translationBinding)) {
      // Following works on the gap between the parent's world position and the instance's own. The
      // gap, cut to followMaxSpeed, is the wanted velocity.
      Vec3f m = parentWorldPosition - inheritedMatrix.TransformPoint(p);
      m = Instance_Clamp(m, followMaxSpeed);
      // Moves the velocity part of the way to the wanted one: a steering of 0.5 and a step of 1
      // cover half of the difference.
      velocity = (m - velocity) * (followSteering * deltaFrame) + velocity;
      velocity = Instance_Clamp(velocity, followMaxSpeed);
      step = velocity * (deltaFrame * magnification);
    } else {
      step = node->translation.Step(translationState, MakeContext(f.translation, f.inverseTranslation), livingTime, life);
      // Only the step is turned here, as localPosition already includes the spawn transform from
      // FirstUpdate.
      if (orient) step = spawnLocationMatrix.TransformDirection(step);
    }
    step.w = 0;
    p += step;

    RotationFrame frame;
    frame.livingTime = livingTime;
    frame.lifeTime = life;
    frame.parentMatrix = parent != nullptr ? &parent->matrixHistory.current : nullptr;
    frame.viewerPosition = Vec3f::FromFloat3(manager->GetLayerParameter(GetInstanceGlobal()->layer).viewerPosition);
    frame.coordinateSystem = coordinateSystem;
    const InstanceParamContext rotationContext = MakeContext(f.rotation, f.inverseRotation);
    Affine3f R = node->rotation.Calculate(rotationState, random, rotationContext.equations, frame, rotationContext.units);
    const Vec3f S = node->scaling.Evaluate(scalingState, MakeContext(f.scaling, f.inverseScaling), livingTime, life);

    if (node->forceFields.localEnabled) {
      // Drag reads this step, so it has to be written before StepLocal. The position passed in
      // already contains it.
      forceFieldState.translationStep = step;
      Vec3f push = node->forceFields.StepLocal(forceFieldState, p, magnification, deltaFrame, coordinateSystem);
      push.w = 0;
      p += push;
    }
    // Stored before the renderer hook, which is handed this instance. The matrices it can see at
    // that point are still those of the previous update.
    localPosition = p;
    node->UpdateRenderedInstance(*this, ownerGroup, manager);
    if (orient) R = Affine3f::Multiply(R, spawnLocationMatrix.WithoutTranslation());
    Affine3f M = Affine3f::FromScaleRotationTranslation(S, R.WithoutTranslation(), p);
    // A view offset leaves out the parent's transform altogether.
    if (node->translation.kind != TRANSLATION_VIEW_OFFSET) M = Affine3f::Multiply(M, inheritedMatrix);
    // Global forces act in world space, so their accumulated offset is multiplied in last, after
    // the parent's transform. worldPosition is still the one before this step.
    if (node->forceFields.globalEnabled) {
      node->forceFields.StepGlobal(forceFieldState, worldPosition, magnification,
                                   *GetInstanceGlobal()->GetTargetLocation(), deltaFrame, coordinateSystem);
      M = Affine3f::Multiply(M, Affine3f::Translation(forceFieldState.globalOffset));
    }
    // Stored with the living time, which is the time base of the generation times that children
    // hand to Sample.
    matrixHistory.Store(M, livingTime);
    renderMatrix = M;
    worldPosition = M.GetTranslation();
    worldPosition.w = 0;
  }
  // For a root this is all that happens: its matrix is set from outside through MoveRootMatrix or
  // ResetRootMatrix.
  transformDone = true;
}

void Instance::UpdateInheritedMatrix(float deltaFrame) {
  if (inheritedDone) return;
  // Recurses up the tree, so ancestors are current whatever the order in which the pools update
  // their instances.
  parent->UpdateTransform(deltaFrame);
  parentWorldPosition = parent->matrixHistory.current.GetTranslation();
  parentWorldPosition.w = 0;
  if (!IsRoot()) {
    const GenerationParams &gp = node->generationParams;
    // Nothing to do: the matrix taken in FirstUpdate stays valid for the whole life.
    if (Instance_SnapshotOnly(gp)) {
    } else if (Instance_AllOf(gp, BIND_ALWAYS)) {
      inheritedMatrix = ownerGroup->parentMatrix;
    } else {
      Vec3f s, t;
      Affine3f r;
      // Splitting the current inherited matrix recovers the parts frozen at birth; the others are
      // replaced by what the group took from the parent, and the matrix is put together again.
      inheritedMatrix.Decompose(s, r, t);
      const int32_t tb = gp.translationBinding;
      const Vec3f translation =
          (tb == BIND_WHEN_CREATING || tb == BIND_WHEN_CREATING_FOLLOW_PARENT) ? t : ownerGroup->parentTranslation;
      const Affine3f rotation = gp.rotationBinding == BIND_WHEN_CREATING ? r : ownerGroup->parentRotation;
      const Vec3f scale = gp.scalingBinding == BIND_WHEN_CREATING ? s : ownerGroup->parentScale;
      inheritedMatrix = Affine3f::FromScaleRotationTranslation(scale, rotation.WithoutTranslation(), translation);
    }
  }
  inheritedDone = true;
}

void Instance::Kill() {
  // Calling it again on a removed or disposed instance has no effect.
  if (state != INSTANCE_ACTIVE && state != INSTANCE_REMOVING) return;
  state = INSTANCE_REMOVED;
  // Must come before firstChildGroup is cleared, since it walks that list.
  ClearChildGroups();
  // A killed instance spawns no more: its groups may be handed back before its slot is retired.
  firstChildGroup = nullptr;
}

void Instance::SpawnDueChildren() {
  // A merely removed instance still gets this pass, so children due by its last living time can be
  // made. Once disposed it must not touch its groups, because dead, empty ones may have been
  // released by DropDeadGroups.
  if (state == INSTANCE_DISPOSED) return;
  for (SpawnGroup *g = firstChildGroup; g != nullptr; g = g->nextSibling) g->SpawnDue(livingTime, random, this);
}

// Without child groups this is false, so a childless instance with removeWhenChildrenRemoved set
// meets its removal rule at the first check.
bool Instance::AreChildrenActive() const {
  for (SpawnGroup *g = firstChildGroup; g != nullptr; g = g->nextSibling) {
    if (g->IsActive()) return true;
  }
  return false;
}

static bool Instance_SameMatrix(const Affine3f &a, const Affine3f &b) {
  // Walks X, Y and Z as an array, which relies on them lying next to each other in Affine3f. The
  // comparison is exact, so even the smallest change counts as a move.
  const Vec3f *x = &a.X, *y = &b.X;
  for (int i = 0; i < 3; ++i) {
    if (x[i].x != y[i].x || x[i].y != y[i].y || x[i].z != y[i].z || x[i].w != y[i].w) return false;
  }
  return true;
}

// For continuous motion: the old matrix becomes the previous one, so children born during the step
// can be placed along the path. An unchanged matrix returns early and keeps the old stamp, which
// lets resting children be skipped.
void Instance::MoveRootMatrix(const Affine3f &m) {
  if (Instance_SameMatrix(m, matrixHistory.current)) return;
  transformStamp = manager->GetUpdateCounter();
  matrixHistory.Store(m, livingTime);
  for (SpawnGroup *g = firstChildGroup; g != nullptr; g = g->nextSibling) g->TakeParentMatrix(m);
  transformDone = true;
}

// For a jump: both history entries get the new matrix and their times go back to 0, so children
// are not spread between the old place and the new one.
void Instance::ResetRootMatrix(const Affine3f &m) {
  if (Instance_SameMatrix(m, matrixHistory.current)) return;
  transformStamp = manager->GetUpdateCounter();
  matrixHistory.previous = m;
  matrixHistory.current = m;
  matrixHistory.previousTime = 0;
  matrixHistory.currentTime = 0;
  matrixHistory.hasMatrix = true;
  for (SpawnGroup *g = firstChildGroup; g != nullptr; g = g->nextSibling) g->TakeParentMatrix(m);
  transformDone = true;
}

void Instance::ComposeBaseMatrix(const Affine3f &base) {
  // Starts from the stored history rather than from renderMatrix, so calling it repeatedly does
  // not apply the base twice.
  renderMatrix = Affine3f::Multiply(matrixHistory.current, base);
}

void Instance::SubmitDraw(Instance *nextInstance, int32_t index, void *userData) {
  if (!node->isRendered) return;
  // Behaviours 0 and 2 hide an instance outside its detail level; with 1 it is still drawn, and
  // SpawnDue stops making new ones instead. Behaviour 2 does both.
  if ((node->lodMask & global->lodBit) == 0 && (node->lodBehaviour == 0 || node->lodBehaviour == 2)) return;
  if (transformStamp != manager->GetUpdateCounter()) UpdateTransform(0);
  node->Draw(*this, nextInstance, index, manager, userData);
}

UvRect Instance::GetUvRectAt(int32_t channel, float time, float lifeTime) const {
  if (channel < 0 || channel >= PY_UV_CHANNELS) return UvRect();
  return node->rendererCommon.uv[channel].Evaluate(uvState[channel], time, lifeTime);
}

// Returns the frame index plus the fraction of the way to the next frame. At living time 5, offset
// 0 and a frame length of 2, t is 2.5, so in a long enough sheet the result is 2.5.
float Instance::GetFlipbookPosition() const {
  const UvParams &uv = node->rendererCommon.uv[0];
  if (uv.kind != UV_ANIMATION) return 0;
  float t = float(uvState[0].frameOffset) + livingTime;
  const int32_t type = node->GetType();
  if (type == NODE_RIBBON || type == NODE_TRACK) {
    // A ribbon or track is textured as a whole, so all its instances use the time and offset of
    // the first one in the container's first group.
    const SpawnGroup *g = container->GetFirstGroup();
    const Instance *first = g != nullptr ? g->GetFirstInstance() : nullptr;
    if (first != nullptr) t = float(first->uvState[0].frameOffset) + first->livingTime;
  }
  // Frame lengths, counts across and down below 1 are taken as 1 (they divide here).
  const int32_t length = uv.frameLength < 1 ? 1 : uv.frameLength;
  // Multiplied in 64 bits, because two large 32-bit counts from the data could overflow.
  const int64_t count = int64_t(uv.framesAcross < 1 ? 1 : uv.framesAcross) * (uv.framesDown < 1 ? 1 : uv.framesDown);
  t /= float(length);
  const float whole = std::floor(t);
  int64_t i = int64_t(SaturateToInt32(t));
  if (uv.loop == UV_LOOP_REPEAT) {
    i %= count;
  } else if (uv.loop == UV_LOOP_REVERSE) {
    const int64_t pass = i / count;
    i %= count;
    // Odd passes run backwards: with 4 frames, i = 5 is pass 1, position 1, and becomes 4 - 1 - 1
    // = 2. The end frames are shown twice in a row, as in 0 1 2 3 3 2 1 0.
    if (pass % 2 == 1) i = count - 1 - i;
  } else if (i > count - 1) {
    i = count - 1;
  }
  return float(i) + (t - whole);
}

std::array<float, 4> Instance::EvaluateCustomData(int32_t index) const {
  if (index == 0) return node->rendererCommon.customData1.Evaluate(customData[0], global->dynamicInputs, livingTime, life);
  if (index == 1) return node->rendererCommon.customData2.Evaluate(customData[1], global->dynamicInputs, livingTime, life);
  return {0, 0, 0, 0};
}

// ---- SpawnGroup -------------------------------------------------------------------------------------------

SpawnGroup::SpawnGroup(ManagerImplemented *manager_, EffectNodeImplemented *node_, InstanceContainer *container_,
                       InstanceGlobal *global_)
    : manager(manager_), node(node_), container(container_), global(global_) {}

static EquationContext SpawnGroup_Context(const SpawnGroup &g, IRandObject &random, const Instance *parent) {
  EquationContext c;
  c.effect = g.node->GetEffect();
  c.global = g.global;
  c.parentTime = parent != nullptr ? parent->livingTime / 60.0f : 0.0f;
  c.randomSource = &random;
  return c;
}

// Called from the parent instance's FirstUpdate, before the group's first generation. It draws
// from the parent's generator, so it takes part in that instance's draw order.
void SpawnGroup::Begin(IRandObject &random, Instance *parent) {
  const GenerationParams &gp = node->generationParams;
  const EquationContext context = SpawnGroup_Context(*this, random, parent);
  generatedCount = 0;
  float offset[2] = {gp.generationOffset[0], gp.generationOffset[1]};
  ResolveDynamicFloatRange(context, gp.generationOffsetEquation, offset);
  startDelay = random.RandomRange(offset[1], offset[0]);
  nextGenerationTime = startDelay;
  maxGenerationCount = gp.maxGeneration;
  if (gp.maxGenerationEquation >= 0) {
    // Saturated, because converting an equation result outside the int32_t range is undefined in
    // C++.
    maxGenerationCount = SaturateToInt32(ResolveDynamicFloat(context, gp.maxGenerationEquation, float(gp.maxGeneration)));
  }
  // State 0 waits for the start trigger, 1 generates and 2 has been stopped; SpawnDue moves the
  // group on, never back.
  generationState = node->startTrigger.type == 0 ? 1 : 0;
}

void SpawnGroup::SpawnDue(float parentTime, IRandObject &random, Instance *parent) {
  if (generationState == 0 && node->startTrigger.type != 0 && global->GetTriggerCount(node->startTrigger.index) != 0) {
    generationState = 1;
    // The delay starts when the trigger is seen: with a delay of 10 and a trigger at parent time
    // 30 the first generation is due at 40.
    nextGenerationTime = startDelay + parentTime;
  }
  // Checked after the start trigger, so a group that finds both fired goes from 0 to 2 in one call
  // and makes nothing.
  if (generationState == 1 && node->stopTrigger.type != 0 && global->GetTriggerCount(node->stopTrigger.index) != 0) {
    generationState = 2;
  }
  const bool lodHidden = (node->lodMask & global->lodBit) == 0 && (node->lodBehaviour == 1 || node->lodBehaviour == 2);
  // When nothing may be created the generations are still counted and the time still runs, so
  // spawning resumes on schedule instead of catching up in a burst.
  const bool create = !global->spawnDisabled && !lodHidden;
  const GenerationParams &gp = node->generationParams;
  int32_t emptyAtOnce = 0;
  // Catches up on all the generations that fell due within the step. Starting at 0 with an
  // interval of 1, a parent time of 3 makes four, at 0, 1, 2 and 3.
  while (generationState == 1 && generatedCount < maxGenerationCount && parentTime >= nextGenerationTime) {
    bool made = false;
    if (create) {
      if (Instance *instance = manager->CreateInstance(node, container, this)) {
        Append(instance);
        global->IncreaseInstanceCount();
        // Receives the exact due time, not the parent's current one, and comes before the counter
        // goes up, so the first index is 0.
        instance->Prepare(parent, nextGenerationTime, generatedCount);
        made = true;
      }
    }
    ++generatedCount;
    float interval[2] = {gp.generationTime[0], gp.generationTime[1]};
    ResolveDynamicFloatRange(SpawnGroup_Context(*this, random, parent), gp.generationTimeEquation, interval);
    const float step = random.RandomRange(interval[1], interval[0]);
    // A negative interval is treated like 0: the due time never moves back.
    if (step > 0) {
      nextGenerationTime += step;
      emptyAtOnce = 0;
    } else if (made) {
      emptyAtOnce = 0;
    } else if (++emptyAtOnce >= PY_EMPTY_GENERATIONS_AT_ONCE) {
      // A count from the data may be huge, and at an interval of 0 with nothing made (spawning off,
      // pools full) each generation only draws its interval: past this many in a row the rest are
      // counted at once.
      generatedCount = maxGenerationCount;
    }
  }
}

// Unlike SpawnDue this neither calls Prepare nor counts a generation.
Instance *SpawnGroup::AddRootInstance() {
  Instance *instance = manager->CreateInstance(node, container, this);
  if (instance == nullptr) return nullptr;
  Append(instance);
  global->IncreaseInstanceCount();
  return instance;
}

void SpawnGroup::Append(Instance *instance) {
  instance->previous = lastInstance;
  instance->next = nullptr;
  (lastInstance == nullptr ? firstInstance : lastInstance->next) = instance;
  lastInstance = instance;
  // Appending at the end keeps the list in creation order, which is the order DrawInstances walks.
  ++instanceCount;
}

// The instance must be in this group's list. It is taken out and the play's count lowered, but the
// object remains in its pool slot until Step destroys it there.
void SpawnGroup::Unlink(Instance *instance) {
  (instance->previous == nullptr ? firstInstance : instance->previous->next) = instance->next;
  (instance->next == nullptr ? lastInstance : instance->next->previous) = instance->previous;
  instance->previous = instance->next = nullptr;
  --instanceCount;
  global->DecreaseInstanceCount();
}

void SpawnGroup::KillInstances() {
  while (firstInstance != nullptr) {
    Instance *instance = firstInstance;
    // Unlinking first makes the loop advance, also for instances that are already removed and need
    // no Kill.
    Unlink(instance);
    if (instance->state == INSTANCE_ACTIVE || instance->state == INSTANCE_REMOVING) instance->Kill();
  }
}

void SpawnGroup::Sweep() {
  for (Instance *instance = firstInstance; instance != nullptr;) {
    // Fetched beforehand, because Unlink clears the instance's links.
    Instance *following = instance->next;
    if (instance->state >= INSTANCE_REMOVED) Unlink(instance);
    instance = following;
  }
  time += global->nextDeltaFrame;
}

void SpawnGroup::ComposeBaseMatrix(const Affine3f &base) {
  for (Instance *instance = firstInstance; instance != nullptr; instance = instance->next) {
    if (instance->state <= INSTANCE_REMOVING) instance->ComposeBaseMatrix(base);
  }
}

// Splits the parent's matrix once for the whole group, so that its instances needn't each do it;
// UpdateInheritedMatrix picks the parts up.
void SpawnGroup::TakeParentMatrix(const Affine3f &m) {
  const GenerationParams &gp = node->generationParams;
  if (Instance_AllOf(gp, BIND_ALWAYS)) {
    parentMatrix = m;
    return;
  }
  const SpawnGroup *root = global->rootContainer != nullptr ? global->rootContainer->GetFirstGroup() : nullptr;
  if (Instance_AllOf(gp, BIND_NOT_BIND_ROOT)) {
    parentMatrix = root != nullptr ? root->parentMatrix : Affine3f::Identity;
    return;
  }
  if (Instance_SnapshotOnly(gp)) return;
  Vec3f s, t;
  Affine3f r;
  m.Decompose(s, r, t);
  t.w = 0;
  switch (gp.translationBinding) {
    case BIND_ALWAYS: parentTranslation = t; break;
    case BIND_NOT_BIND_ROOT: parentTranslation = root != nullptr ? root->parentTranslation : Vec3f(); break;
    case BIND_NOT_BIND:
    // A following instance takes no translation from the parent here, because its steering brings
    // it there.
    case BIND_FOLLOW_PARENT: parentTranslation = Vec3f(); break;
    // Parts frozen at birth are not kept in the group; each instance recovers them from its own
    // matrix.
    default: break;
  }
  switch (gp.rotationBinding) {
    case BIND_ALWAYS: parentRotation = r.WithoutTranslation(); break;
    case BIND_NOT_BIND_ROOT: parentRotation = root != nullptr ? root->parentRotation : Affine3f::Identity; break;
    case BIND_NOT_BIND: parentRotation = Affine3f::Identity; break;
    default: break;
  }
  switch (gp.scalingBinding) {
    case BIND_ALWAYS: parentScale = s; break;
    case BIND_NOT_BIND_ROOT: parentScale = root != nullptr ? root->parentScale : Vec3f(1, 1, 1, 0); break;
    case BIND_NOT_BIND: parentScale = Vec3f(1, 1, 1, 0); break;
    default: break;
  }
}

// ---- InstanceContainer ---------------------------------------------------------------------------------------

InstanceContainer::InstanceContainer(ManagerImplemented *manager_, EffectNodeImplemented *node_, InstanceGlobal *global_)
    : manager(manager_), node(node_), global(global_) {
  // Containers of rendered nodes register under their node's index in the play's table; an index
  // outside the table is simply not entered.
  const int32_t index = node->renderingIndex;
  if (index >= 0 && size_t(index) < global->renderedContainers.size()) global->renderedContainers[size_t(index)] = this;
}

InstanceContainer::~InstanceContainer() {
  for (SpawnGroup *g = firstGroup; g != nullptr;) {
    // The links are read before the release, since the group must not be touched afterwards.
    SpawnGroup *following = g->nextInContainer;
    manager->ReleaseSpawnGroup(g);
    g = following;
  }
  firstGroup = lastGroup = nullptr;
  for (InstanceContainer *c = firstChild; c != nullptr;) {
    InstanceContainer *following = c->next;
    c->previous = c->next = nullptr;
    manager->ReleaseContainer(c);
    c = following;
  }
  firstChild = lastChild = nullptr;
  childCount = 0;
  const int32_t index = node->renderingIndex;
  if (index >= 0 && size_t(index) < global->renderedContainers.size() &&
      global->renderedContainers[size_t(index)] == this) {
    global->renderedContainers[size_t(index)] = nullptr;
  }
}

void InstanceContainer::AddChild(InstanceContainer *child) {
  child->previous = lastChild;
  child->next = nullptr;
  (lastChild == nullptr ? firstChild : lastChild->next) = child;
  lastChild = child;
  ++childCount;
}

// Walks the list from its start and returns null for an index past its end.
InstanceContainer *InstanceContainer::GetChild(uint64_t index) const {
  InstanceContainer *c = firstChild;
  for (uint64_t i = 0; i < index && c != nullptr; ++i) c = c->next;
  return c;
}

SpawnGroup *InstanceContainer::CreateSpawnGroup() {
  SpawnGroup *group = manager->NewSpawnGroup(node, this, global);
  if (group == nullptr) return nullptr;
  (lastGroup == nullptr ? firstGroup : lastGroup->nextInContainer) = group;
  lastGroup = group;
  node->PrepareGroupRendering(group, manager);
  return group;
}

void InstanceContainer::Update(bool recursive) {
  // The sweep has to come first: it lowers the instance counts by which DropDeadGroups decides
  // what can go.
  for (SpawnGroup *g = firstGroup; g != nullptr; g = g->nextInContainer) g->Sweep();
  DropDeadGroups();
  if (recursive) {
    for (InstanceContainer *c = firstChild; c != nullptr; c = c->next) c->Update(true);
  }
}

void InstanceContainer::DropDeadGroups() {
  SpawnGroup *kept = nullptr;
  for (SpawnGroup *g = firstGroup; g != nullptr;) {
    SpawnGroup *following = g->nextInContainer;
    // A dead group is kept while it still has instances, because they point to it as their owner.
    // Both lists, first and last, are rebuilt from the groups that stay.
    if (g->alive || g->instanceCount > 0) {
      (kept == nullptr ? firstGroup : kept->nextInContainer) = g;
      kept = g;
    } else {
      manager->ReleaseSpawnGroup(g);
    }
    g = following;
  }
  if (kept == nullptr) {
    firstGroup = nullptr;
  } else {
    kept->nextInContainer = nullptr;
  }
  lastGroup = kept;
}

void InstanceContainer::KillInstances(bool recursive) {
  for (SpawnGroup *g = firstGroup; g != nullptr; g = g->nextInContainer) g->KillInstances();
  if (recursive) {
    for (InstanceContainer *c = firstChild; c != nullptr; c = c->next) c->KillInstances(true);
  }
}

// Groups that are still alive stay, even when empty. The order from parent to child matters:
// killing an instance marks its child groups dead, so the recursion can then release them in the
// child containers.
void InstanceContainer::Clear(bool recursive) {
  for (SpawnGroup *g = firstGroup; g != nullptr; g = g->nextInContainer) g->KillInstances();
  DropDeadGroups();
  if (recursive) {
    for (InstanceContainer *c = firstChild; c != nullptr; c = c->next) c->Clear(true);
  }
}

void InstanceContainer::ComposeBaseMatrix(bool recursive, const Affine3f &base) {
  // The root is never drawn, so it needs no render matrix of its own.
  if (node->GetType() != NODE_ROOT) {
    for (SpawnGroup *g = firstGroup; g != nullptr; g = g->nextInContainer) g->ComposeBaseMatrix(base);
  }
  if (recursive) {
    for (InstanceContainer *c = firstChild; c != nullptr; c = c->next) c->ComposeBaseMatrix(true, base);
  }
}

int32_t InstanceContainer::CountLive() const {
  int32_t live = 0;
  for (const SpawnGroup *g = firstGroup; g != nullptr; g = g->nextInContainer) {
    for (const Instance *i = g->firstInstance; i != nullptr; i = i->next) {
      // This and similar tests rely on the order of the states: active and removing come before
      // removed and disposed.
      if (i->state <= INSTANCE_REMOVING) ++live;
    }
  }
  return live;
}

void InstanceContainer::DrawInstances(bool recursive) {
  const int32_t type = node->GetType();
  if (type != NODE_ROOT && type != NODE_PLAIN) {
    const int32_t live = CountLive();
    const bool shown = live > 0 && node->isRendered && (node->lodMask & global->lodBit) > 0;
    // Behaviours other than 0 and 2 open a draw pass even when the node is outside its detail
    // level or has no live instance.
    if (shown || (node->lodBehaviour != 0 && node->lodBehaviour != 2)) {
      void *userData = global->userData;
      node->BeginDraw(live, manager, global, userData);
      const bool reverse = node->renderingOrder == 1;
      for (SpawnGroup *g = firstGroup; g != nullptr; g = g->nextInContainer) {
        node->BeginDrawGroup(g, manager, userData);
        int32_t index = 0;
        Instance *i = reverse ? g->lastInstance : g->firstInstance;
        while (i != nullptr) {
          Instance *following = reverse ? i->previous : i->next;
          // Skips removed instances, so the renderer is given the next one that is really drawn,
          // or null at the end.
          while (following != nullptr && following->state > INSTANCE_REMOVING) {
            following = reverse ? following->previous : following->next;
          }
          // The first instance of a list may itself be removed, hence the test. The index advances
          // only for submitted ones, so it has no gaps.
          if (i->state <= INSTANCE_REMOVING) i->SubmitDraw(following, index++, userData);
          i = following;
        }
        node->EndDrawGroup(g, manager, userData);
      }
      node->EndDraw(manager, userData);
    }
  }
  if (recursive) {
    for (InstanceContainer *c = firstChild; c != nullptr; c = c->next) c->DrawInstances(true);
  }
}

// ---- InstancePoolBlock --------------------------------------------------------------------------------------------

InstancePoolBlock::~InstancePoolBlock() {
  for (int i = 0; i < PY_POOL_BLOCK_SLOTS; ++i) {
    // The slots are raw storage filled by placement new, so destructors have to be called by hand,
    // and only for the used ones.
    if (used[i]) Slot(i)->~Instance();
  }
}

Instance *InstancePoolBlock::TakeSlot(ManagerImplemented *manager, EffectNodeImplemented *node,
                                      InstanceContainer *container, SpawnGroup *group) {
  for (int i = 0; i < PY_POOL_BLOCK_SLOTS; ++i) {
    if (used[i]) continue;
    used[i] = true;
    ++usedCount;
    Instance *instance = new (storage_[i]) Instance(manager, node, container, group);
    // Remembered in a flag because Kill clears firstChildGroup: Step could not tell from the
    // pointer later whether this slot had been counted as a spawner.
    spawns[i] = instance->firstChildGroup != nullptr;
    spawnerCount += spawns[i] ? 1 : 0;
    return instance;
  }
  return nullptr;
}

// One pass of a slot's life. An instance removed in one pass is marked disposed in the next and
// destroyed in the one after, which leaves time for its group to unlink it and its children to let
// go of the parent. The slot is free for TakeSlot only then.
void InstancePoolBlock::Step(int i) {
  Instance *instance = Slot(i);
  if (instance->state <= INSTANCE_REMOVING) {
    instance->Update(instance->GetInstanceGlobal()->nextDeltaFrame);
  } else if (instance->state == INSTANCE_REMOVED) {
    instance->state = INSTANCE_DISPOSED;
  } else {
    instance->~Instance();
    used[i] = false;
    --usedCount;
    spawnerCount -= spawns[i] ? 1 : 0;
    spawns[i] = false;
  }
}

void InstancePoolBlock::UpdateAll() {
  for (int i = 0; i < PY_POOL_BLOCK_SLOTS; ++i) {
    if (used[i]) Step(i);
  }
}

void InstancePoolBlock::UpdateAllOf(const InstanceGlobal *global) {
  for (int i = 0; i < PY_POOL_BLOCK_SLOTS; ++i) {
    // The used flag is tested first, because a free slot holds no object whose play could be asked
    // for.
    if (used[i] && Slot(i)->GetInstanceGlobal() == global) Step(i);
  }
}

void InstancePoolBlock::SpawnAll() {
  // Most of the work is avoided for blocks of childless instances, which need no look at their
  // slots.
  if (spawnerCount == 0) return;
  for (int i = 0; i < PY_POOL_BLOCK_SLOTS; ++i) {
    // spawns is set only while a slot is in use, so it needs no separate test of used.
    if (spawns[i]) Slot(i)->SpawnDueChildren();
  }
}

void InstancePoolBlock::SpawnAllOf(const InstanceGlobal *global) {
  if (spawnerCount == 0) return;
  for (int i = 0; i < PY_POOL_BLOCK_SLOTS; ++i) {
    if (spawns[i] && Slot(i)->GetInstanceGlobal() == global) Slot(i)->SpawnDueChildren();
  }
}

}  // namespace Pyrelith
