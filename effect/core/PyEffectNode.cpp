// Node records: the record frame with its version gates, the blocks the node reader reads itself
// (generation, triggers, level of detail, spawn location, depth, kill rule, sound), magnification
// and the left-handed conversion, term calculation, and the spawn location evaluated per instance.
// The reader is bounded: a record that does not fit its data, a generation block shorter than its
// layout, an unknown node type or a tree deeper than the manager's lists fails the whole effect.

#include "PyEffectNode.h"

#include <cmath>
#include <cstring>

#include "PyEffect.h"
#include "PyInstance.h"
#include "PyManager.h"
#include "PySetting.h"

namespace Pyrelith {

// ---- Local helpers -------------------------------------------------------------------------------------

static void Node_ReadFloat3(EffectBinaryReader &reader, Float3 &v) {
  reader.ReadInto(v.x);
  reader.ReadInto(v.y);
  reader.ReadInto(v.z);
}

// Slot 0 is the upper value and slot 1 the lower. The spawn location passes pair[1] and then
// pair[0] to RandomRange, and the term takes generationOffset[0] as its largest offset.
static void Node_ReadPair(EffectBinaryReader &reader, float pair[2]) { reader.ReadInto(pair, 2); }

static void Node_ReadRange(EffectBinaryReader &reader, FloatRange &r) {
  reader.ReadInto(r.first);
  reader.ReadInto(r.second);
}

// Both ends change sign but keep their slots, so {30, 10} becomes {-30, -10} and slot 0 then holds
// the smaller number.
static void Node_Negate(float pair[2]) { pair[0] = -pair[0], pair[1] = -pair[1]; }

static void Node_NegateZ(Float3Range &r) { r.first.z = -r.first.z, r.second.z = -r.second.z; }

// Saturating frame arithmetic of the term: values at or past the limit stand for never.
static int32_t Node_TermAdd(int32_t a, int32_t b) {
  // This test comes before the sum, so a never is not added as an ordinary number. Below the limit
  // a negative operand counts as 0, so -5 and 30 give 30.
  if (a >= PY_TERM_LIMIT || b >= PY_TERM_LIMIT) return PY_TERM_NEVER;
  return (a > 0 ? a : 0) + (b > 0 ? b : 0);
}

// ---- EquationFactors -------------------------------------------------------------------------------------------

void EquationFactors::ComputeInverses() {
  // Takes the reciprocal of each component. It has to run after anything that changes the factors:
  // LoadNodeRecord magnifies the translation factor and may mirror the factors first, and inverses
  // taken earlier would no longer match them.
  auto inverse = [](const Float3 &f) { return Float3(1.0f / f.x, 1.0f / f.y, 1.0f / f.z); };
  inverseTranslation = inverse(translation);
  inverseRotation = inverse(rotation);
  inverseScaling = inverse(scaling);
}

// ---- EffectNodeImplemented ------------------------------------------------------------------------------------

EffectNodeImplemented::~EffectNodeImplemented() {
  // A node owns its children, so deleting one frees the whole subtree below it. A record that
  // fails halfway relies on this, because the children already read are in the list by then.
  for (EffectNode *child : children_) delete child;
}

// A node without a renderer of its own stores a single word here. The overriding readers skip or
// consume the same leading word before their own fields.
void EffectNodeImplemented::ReadRendererBlock(EffectBinaryReader &reader, const Setting &) { reader.Skip(4); }

// The block is preceded by its own byte size and read through a second reader limited to that
// size. Versions below 14 have no equation indexes, and versions below 9 store one value each for
// the interval and the offset instead of a pair.
void EffectNodeImplemented::ReadGenerationBlock(EffectBinaryReader &reader, int32_t version) {
  const int32_t size = reader.ReadInt32();
  // The fields common to every version take 36 bytes. Two single floats make 44, two pairs make
  // 52, and the seven equation indexes of version 14 add 28 to reach 80. Adding a field to the
  // reads below means changing these sizes too.
  const int32_t layout = version >= 14 ? 80 : version >= 9 ? 52 : 44;
  // A block longer than its layout is accepted and a shorter one is refused. Since the size is at
  // least the layout, the reads from the inner reader below stay within it.
  if (reader.Failed() || size < layout || !reader.Fits(size)) {
    reader.Fail();
    return;
  }
  EffectBinaryReader block(reader.Current(), size);
  // The outer reader moves by the stored size and not by the bytes used, so surplus bytes at the
  // end of the block are passed over and the next block starts in the right place.
  reader.Skip(size);
  GenerationParams &g = generationParams;
  if (version >= 14) {
    block.ReadInto(g.maxGenerationEquation);
    block.ReadInto(g.lifeEquation[0]);
    block.ReadInto(g.lifeEquation[1]);
    block.ReadInto(g.generationTimeEquation[0]);
    block.ReadInto(g.generationTimeEquation[1]);
    block.ReadInto(g.generationOffsetEquation[0]);
    block.ReadInto(g.generationOffsetEquation[1]);
  }
  block.ReadInto(g.maxGeneration);
  block.ReadInto(g.translationBinding);
  block.ReadInto(g.rotationBinding);
  block.ReadInto(g.scalingBinding);
  block.ReadInto(g.removeWhenLifeEnds);
  block.ReadInto(g.removeWhenParentRemoved);
  block.ReadInto(g.removeWhenChildrenRemoved);
  block.ReadInto(g.life[0]);
  block.ReadInto(g.life[1]);
  if (version >= 9) {
    Node_ReadPair(block, g.generationTime);
    Node_ReadPair(block, g.generationOffset);
  } else {
    // A single stored value fills both ends, so code that draws between them, or takes one as
    // minimum and one as maximum, gets the same number.
    block.ReadInto(g.generationTime[0]);
    g.generationTime[1] = g.generationTime[0];
    block.ReadInto(g.generationOffset[0]);
    g.generationOffset[1] = g.generationOffset[0];
  }
}

// The kind decides how many bytes follow, so each case must read exactly its own fields or
// everything after it in the record shifts. An unknown kind reads nothing more, and Evaluate then
// places the instance at the origin.
void EffectNodeImplemented::ReadSpawnLocation(EffectBinaryReader &reader, int32_t version) {
  SpawnLocation &s = spawnLocation;
  reader.ReadInto(s.orientToLocation);
  reader.ReadInto(s.kind);
  switch (s.kind) {
    case SPAWN_POINT:
      Node_ReadFloat3(reader, s.point[0]);
      Node_ReadFloat3(reader, s.point[1]);
      break;
    case SPAWN_SPHERE:
      Node_ReadPair(reader, s.sphereRadius);
      Node_ReadPair(reader, s.sphereAngleX);
      Node_ReadPair(reader, s.sphereAngleY);
      break;
    case SPAWN_MODEL:
      // Older effects have no source word, so modelSource keeps its default and the index follows
      // at once.
      if (version >= 1602) reader.ReadInto(s.modelSource);
      reader.ReadInto(s.modelIndex);
      reader.ReadInto(s.emissionKind);
      break;
    case SPAWN_CIRCLE:
      reader.ReadInto(s.division);
      Node_ReadPair(reader, s.circleRadius);
      Node_ReadPair(reader, s.circleStart);
      Node_ReadPair(reader, s.circleEnd);
      reader.ReadInto(s.order);
      // Versions below 10 end the circle at its order; axis and noise keep their defaults. The
      // line below stores its noise before its order, the reverse of the circle.
      if (version >= 10) {
        reader.ReadInto(s.axis);
        Node_ReadPair(reader, s.noise);
      }
      break;
    case SPAWN_LINE:
      reader.ReadInto(s.division);
      Node_ReadFloat3(reader, s.lineStart[0]);
      Node_ReadFloat3(reader, s.lineStart[1]);
      Node_ReadFloat3(reader, s.lineEnd[0]);
      Node_ReadFloat3(reader, s.lineEnd[1]);
      Node_ReadPair(reader, s.noise);
      reader.ReadInto(s.order);
      break;
    default: break;
  }
}

// Called for versions 12 and up. The offset, the two flags and the sort mode go through locals,
// because they are stored as plain words and are converted or magnified before they reach the
// depth settings.
void EffectNodeImplemented::ReadDepthBlock(EffectBinaryReader &reader, int32_t version) {
  float offset = 0;
  reader.ReadInto(offset);
  const int32_t distanceScaled = reader.ReadInt32();
  const int32_t particleScaled = reader.ReadInt32();
  if (version >= 15) {
    reader.ReadInto(depth.scalingSuppression);
    reader.ReadInto(depth.suppressionDistance);
  }
  int32_t sortMode = 0;
  if (version >= 13) {
    reader.ReadInto(sortMode);
    reader.ReadInto(depthKeptWord);
  }
  reader.ReadInto(depthKept[0]);
  const float m = effect_->GetMagnification();
  offset *= m;
  depthKept[0] *= m;
  // The bound is a tenth of the largest float. A distance that large stands for practically no
  // limit, and magnifying it could overflow to infinity, so it is left as stored.
  if (depth.suppressionDistance < 3.4028235e37f) depth.suppressionDistance *= m;
  depth.depthOffset = offset;
  // The flags are stored as whole words and only a positive one counts as set; a negative word
  // reads as false.
  depth.isOffsetDistanceScaled = distanceScaled > 0;
  depth.isOffsetScaledByParticle = particleScaled > 0;
  depth.depthSortMode = sortMode;
}

// The kind and the space flag are stored for every rule, and the rest depends on the kind.
// Positions, extents, radii and distances are magnified here, while the plane's normal is a
// direction and is only brought to unit length. Another kind has no further fields.
void EffectNodeImplemented::ReadKillRule(EffectBinaryReader &reader) {
  KillRule &k = killRule;
  reader.ReadInto(k.kind);
  reader.ReadInto(k.inLocalSpace);
  const float m = effect_->GetMagnification();
  if (k.kind == KILL_BOX) {
    Node_ReadFloat3(reader, k.center);
    Node_ReadFloat3(reader, k.extent);
    reader.ReadInto(k.flag);
    k.center.MultiplyAssign(m);
    k.extent.MultiplyAssign(m);
  } else if (k.kind == KILL_PLANE) {
    Node_ReadFloat3(reader, k.normal);
    reader.ReadInto(k.distance);
    const float length = Float3::Length(k.normal);
    // A zero normal stays zero (the plane then removes nothing) instead of becoming NaN.
    if (length > 0) k.normal.MultiplyAssign(1.0f / length);
    // The distance is magnified but not divided by the length of the normal. With a magnification
    // of 2, a normal of (0, 2, 0) and a distance of 3 become (0, 1, 0) and 6.
    k.distance *= m;
  } else if (k.kind == KILL_SPHERE) {
    Node_ReadFloat3(reader, k.center);
    reader.ReadInto(k.radius);
    reader.ReadInto(k.flag);
    k.center.MultiplyAssign(m);
    k.radius *= m;
  }
}

void EffectNodeImplemented::ReadSoundBlock(EffectBinaryReader &reader) {
  reader.ReadInto(sound.kind);
  // For any other kind the block is this one word, and reading on would consume the child count
  // that follows the sound block.
  if (sound.kind != 1) return;
  reader.ReadInto(sound.index);
  Node_ReadRange(reader, sound.volume);
  Node_ReadRange(reader, sound.pitch);
  reader.ReadInto(sound.mode);
  Node_ReadRange(reader, sound.pan);
  reader.ReadInto(sound.distance);
  reader.ReadInto(sound.delay[0]);
  reader.ReadInto(sound.delay[1]);
}

// The head shared by the sprite and ring blocks. Versions below 3 have no common renderer block,
// as LoadNodeRecord loads it from version 3 on, so their alpha blend is stored here and copied to
// the basic parameters that BeginDraw hands to the renderer.
void EffectNodeImplemented::ReadBillboardBlockHead(EffectBinaryReader &reader, int32_t version, int32_t *billboardType) {
  reader.Skip(4);
  reader.ReadInto(renderingOrder);
  if (version < 3) {
    reader.ReadInto(rendererCommon.alphaBlend);
    rendererCommon.basic.alphaBlend = rendererCommon.alphaBlend;
  }
  reader.ReadInto(*billboardType);
}

// Mirrors the node along z. Positions, velocities and the like change the sign of z, while angles
// about x and y change sign and angles about z stay, since mirroring z reverses only turns about
// the other two axes. It must run once per node, as a second run would undo the first.
void EffectNodeImplemented::ConvertToLeftHanded() {
  equationFactors.translation.z = -equationFactors.translation.z;
  switch (translation.kind) {
    case TRANSLATION_FIXED: translation.fixed.position.z = -translation.fixed.position.z; break;
    case TRANSLATION_PVA:
      Node_NegateZ(translation.pva.position);
      Node_NegateZ(translation.pva.velocity);
      Node_NegateZ(translation.pva.acceleration);
      break;
    case TRANSLATION_EASING:
      Node_NegateZ(translation.easing.startRange);
      Node_NegateZ(translation.easing.endRange);
      // Mirrored with the ends, so that a three-point path keeps its shape.
      Node_NegateZ(translation.easing.middleRange);
      break;
    default: break;
  }
  equationFactors.rotation.x = -equationFactors.rotation.x;
  equationFactors.rotation.y = -equationFactors.rotation.y;
  rotation.ConvertToLeftHanded();
  SpawnLocation &s = spawnLocation;
  switch (s.kind) {
    case SPAWN_POINT:
      s.point[0].z = -s.point[0].z;
      s.point[1].z = -s.point[1].z;
      break;
    case SPAWN_SPHERE:
      // Evaluate tilts the sphere's point about x and turns it about y, so both angles reverse.
      // The radius is laid along y and is not affected.
      Node_Negate(s.sphereAngleX);
      Node_Negate(s.sphereAngleY);
      break;
    case SPAWN_CIRCLE:
      // These cases follow how Evaluate builds the circle. Axis 0 lays the radius along z and
      // turns about x, so radius and angles both change sign. Axis 1 lays it along x and turns
      // about y, so only the angles do. Axis 2 lies in the xy plane and needs no change.
      if (s.axis == 0) Node_Negate(s.circleRadius);
      if (s.axis == 0 || s.axis == 1) {
        Node_Negate(s.circleStart);
        Node_Negate(s.circleEnd);
        Node_Negate(s.noise);
      }
      break;
    case SPAWN_LINE:
      for (int i = 0; i < 2; ++i) {
        s.lineStart[i].z = -s.lineStart[i].z;
        s.lineEnd[i].z = -s.lineEnd[i].z;
      }
      break;
    default: break;
  }
  if (killRule.kind == KILL_BOX || killRule.kind == KILL_SPHERE) killRule.center.z = -killRule.center.z;
  if (killRule.kind == KILL_PLANE) killRule.normal.z = -killRule.normal.z;
}

// Reads one record in its stored order and then its children, depth first. The version gates
// mirror the format, so a read may not be moved or dropped without shifting all that follows.
// Returns false on any failure; the caller then deletes the node, and with it the children already
// read.
bool EffectNodeImplemented::LoadNodeRecord(EffectBinaryReader &reader, int32_t type, const Setting &setting) {
  // A root stores no body, only its child count. It generates once, has a default spawn location
  // and no rendering index.
  if (type == NODE_ROOT) {
    generationParams.maxGeneration = 1;
    spawnLocation = SpawnLocation();
    spawnLocation.axis = 0;
    renderingIndex = -1;
  } else {
    const int32_t version = effect_->GetVersion();
    const float m = effect_->GetMagnification();
    const bool magnifies = effect_->MagnifiesNodeParameters();
    if (version >= 10) isRendered = reader.ReadInt32() != 0;
    if (version >= 13) reader.ReadInto(renderingIndex);
    ReadGenerationBlock(reader, version);
    const int32_t tb = generationParams.translationBinding;
    // The four follow values are stored only when the translation binding is one of these two, so
    // the test needs the generation block to have been read already.
    if (version >= 1600 && (tb == BIND_FOLLOW_PARENT || tb == BIND_WHEN_CREATING_FOLLOW_PARENT)) {
      reader.ReadInto(generationParams.followRanges, 4);
    }
    if (version >= 1700) {
      // Bit 0 announces the start trigger, bit 1 the stop trigger and bit 2 the remove trigger,
      // and each set bit adds a type byte and an index byte. Flags of 5 mean start and remove,
      // with four bytes following.
      const uint8_t flags = reader.ReadUInt8();
      TriggerRef *triggers[3] = {&startTrigger, &stopTrigger, &removeTrigger};
      for (int i = 0; i < 3; ++i) {
        if ((flags & (1 << i)) == 0) continue;
        triggers[i]->type = reader.ReadUInt8();
        triggers[i]->index = reader.ReadUInt8();
      }
    }
    if (version >= 1702) {
      reader.ReadInto(lodMask);
      reader.ReadInto(lodBehaviour);
    }
    translation.Load(reader, version);
    if (magnifies) {
      translation.ApplyMagnification(m);
      // The translation equation's factor is a length like the translation itself, so it is
      // magnified under the same condition. The rotation and scaling factors carry no length.
      equationFactors.translation.MultiplyAssign(m);
    }
    // The two gates overlap: versions 1500 to 1600 read the newer form first and the legacy form
    // after it, earlier versions only the legacy one and later versions only the newer one.
    if (version >= 1500 && !forceFields.Load(reader, version)) reader.Fail();
    if (version <= 1600 && !forceFields.LoadLegacy(reader)) reader.Fail();
    rotation.Load(reader, version);
    scaling.Load(reader, version);
    ReadSpawnLocation(reader, version);
    if (magnifies) {
      SpawnLocation &s = spawnLocation;
      // All lengths are scaled whatever the kind, which is harmless because Evaluate uses only the
      // fields of the kind in force. Angles are left alone.
      s.point[0].MultiplyAssign(m);
      s.point[1].MultiplyAssign(m);
      for (int i = 0; i < 2; ++i) {
        s.sphereRadius[i] *= m;
        s.circleRadius[i] *= m;
        s.lineStart[i].MultiplyAssign(m);
        s.lineEnd[i].MultiplyAssign(m);
        // For a line the noise is a distance along it and is magnified. For a circle the same
        // field is added to an angle, so scaling it would turn the instances instead of spreading
        // them.
        if (s.kind == SPAWN_LINE) s.noise[i] *= m;
      }
    }
    if (version >= 12) ReadDepthBlock(reader, version);
    if (version >= 1704) ReadKillRule(reader);
    // Mirroring waits until the translation, rotation, spawn location and kill rule are all read
    // and magnified, and comes before the inverses so that they take in the changed signs.
    if (setting.GetCoordinateSystem() == COORDINATE_LEFT_HANDED) ConvertToLeftHanded();
    equationFactors.ComputeInverses();

    if (version >= 3) rendererCommon.Load(reader, version);
    if (version >= 1600) {
      // Up to 1604 the cutoff block is stored unconditionally and has no flag. The short circuit
      // matters, because for those versions ReadInt32 must not run or it would consume the first
      // word of the cutoff itself.
      alphaCutoffEnabled = version <= 1604 || reader.ReadInt32() == 1;
      if (alphaCutoffEnabled) {
        alphaCutoff.Load(reader, version);
        // A fixed threshold of exactly 0 is treated as cutoff switched off. The block has still
        // been read in full, so the reader's position is right either way.
        if (alphaCutoff.kind == ALPHA_CUTOFF_FIXED && alphaCutoff.fixed.threshold == 0.0f) alphaCutoffEnabled = false;
        alphaCutoff.ApplyTo(rendererCommon.basic);
      }
    }
    if (version >= 1602) {
      hasEdge = reader.ReadInt32() == 1;
      // The bytes are kept raw here. A model node unpacks them in its ReadRendererBlock, which is
      // why that call has to come after this one.
      if (hasEdge) reader.ReadBytes(edge, sizeof(edge));
    }
    if (version >= 1603) reader.ReadInto(renderValues[0]);
    if (version >= 1604) {
      reader.ReadInto(renderValues[1]);
      reader.ReadInto(renderValues[2]);
    }
    // The node type's own part. It relies on what was loaded above: the model reader looks at
    // isDistortion, at the first filter and wrap and at hasEdge, and readers of old versions
    // overwrite texture indexes in the common parameters.
    ReadRendererBlock(reader, setting);
    // The basic parameters hold their own copy of the intensity, so both are scaled. Scaling only
    // one would make the renderer and the node disagree.
    rendererCommon.distortionIntensity *= m;
    rendererCommon.basic.distortionIntensity *= m;
    if (version >= 1) ReadSoundBlock(reader);
  }
  // One check covers the reads of the whole body, before a child count is taken from the data.
  if (reader.Failed()) return false;

  const int32_t count = reader.ReadCount();
  if (reader.Failed()) return false;
  children_.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    // Each child's record follows directly and is read by the same reader, so a child that fails
    // leaves no known position for the next one and the whole tree is given up.
    EffectNode *child = CreateNode(effect_, this, reader);
    if (child == nullptr) return false;
    children_.push_back(child);
  }
  return true;
}

// Works out the earliest and latest frames at which the first and last instances start and end,
// given the parent's term P. Ends and last starts are first computed relative to the parent's
// start, then capped by the parent's length, then shifted by the parent's starts, and finally
// shortened by the children. With 5 generations, interval 10, offset 20 and life 30, the first
// ends at 50 and the last runs from 60 to 90.
Term EffectNodeImplemented::CalculateTerm(const Term &P) const {
  const GenerationParams &g = generationParams;
  Term R;
  R.firstStartMin = R.firstStartMax = 0;
  R.lastStartMin = R.lastStartMax = 0;
  const bool lifeEnds = g.removeWhenLifeEnds > 0;
  // life[0] is the longest life and life[1] the shortest. When life does not remove the instance,
  // both become never, and Node_TermAdd carries that on into the ends.
  const int32_t lifeMax = lifeEnds ? g.life[0] : PY_TERM_NEVER;
  const int32_t lifeMin = lifeEnds ? g.life[1] : PY_TERM_NEVER;
  const int32_t offMax = SaturateToInt32(g.generationOffset[0]);
  const int32_t offMin = SaturateToInt32(g.generationOffset[1]);
  int32_t firstEndMin = Node_TermAdd(offMin, lifeMin);
  int32_t firstEndMax = Node_TermAdd(offMax, lifeMax);
  int32_t lastStartMax, lastStartMin, lastEndMin, lastEndMax;
  // A count above the limit stands for endless generation. The last start is pinned to the limit
  // and the last end becomes never, through Node_TermAdd in the case of the maximum below.
  if (g.maxGeneration > PY_TERM_LIMIT) {
    lastStartMax = lastStartMin = PY_TERM_LIMIT;
    lastEndMin = PY_TERM_NEVER;
  } else {
    // A product past int32 saturates, and the offset is added in 64 bits: the sum saturates too.
    const float n = float(int64_t(g.maxGeneration) - 1);
    lastStartMax = SaturateInt64(int64_t(SaturateToInt32(n * g.generationTime[0])) + offMax);
    lastStartMin = SaturateInt64(int64_t(SaturateToInt32(n * g.generationTime[1])) + offMin);
    lastEndMin = Node_TermAdd(lastStartMin, lifeMin);
  }
  lastEndMax = Node_TermAdd(lastStartMax, lifeMax);

  // The parent's lengths are taken in 64 bits because its ends may be near the int32 limit. An
  // instance may then last no longer than its parent: with offset 20, life 300 and a parent of 100
  // frames, the first end drops from 320 to 120.
  if (g.removeWhenParentRemoved > 0) {
    const int64_t dFirstMin = int64_t(P.firstEndMin) - P.firstStartMin;
    const int64_t dFirstMax = int64_t(P.firstEndMax) - P.firstStartMax;
    const int64_t dLastMin = int64_t(P.lastEndMin) - P.lastStartMin;
    const int64_t dLastMax = int64_t(P.lastEndMax) - P.lastStartMax;
    if (int64_t(firstEndMin) - offMin > dFirstMin) firstEndMin = SaturateInt64(offMin + dFirstMin);
    if (int64_t(firstEndMax) - offMax > dFirstMax) firstEndMax = SaturateInt64(offMax + dFirstMax);
    // Endless generation under a parent that ends: the last instance is taken to start and end
    // with the parent, so both values become the parent's length and replace the pinned limit.
    if (lastEndMin > PY_TERM_LIMIT) {
      lastStartMin = lastEndMin = SaturateInt64(dLastMin);
    } else if (int64_t(lastEndMin) - lastStartMin > dLastMin) {
      lastEndMin = SaturateInt64(lastStartMin + dLastMin);
    }
    if (int64_t(lastEndMax) - lastStartMax > dLastMax) lastEndMax = SaturateInt64(lastStartMax + dLastMax);
  }

  // From here the values are shifted by the parent's own starts. Node_TermAdd keeps never as
  // never, and a negative offset counts as none.
  R.firstStartMin = Node_TermAdd(P.firstStartMin, offMin);
  R.firstStartMax = Node_TermAdd(P.firstStartMax, offMax);
  R.firstEndMin = Node_TermAdd(P.firstStartMin, firstEndMin);
  R.firstEndMax = Node_TermAdd(P.firstStartMax, firstEndMax);
  R.lastStartMin = Node_TermAdd(P.lastStartMin, lastStartMin);
  R.lastStartMax = Node_TermAdd(P.lastStartMax, lastStartMax);
  R.lastEndMin = Node_TermAdd(P.lastStartMin, lastEndMin);
  R.lastEndMax = Node_TermAdd(P.lastStartMax, lastEndMax);

  // The instance goes when its children are gone, so the latest end among the children caps its
  // own. The children are computed from R as it stands before this cap. A node without children
  // leaves the maxima at 0, and all four ends become 0.
  if (g.removeWhenChildrenRemoved > 0) {
    int32_t a = 0, b = 0, c = 0, d = 0;
    for (const EffectNode *child : children_) {
      const Term t = child->CalculateTerm(R);
      a = std::max(a, t.firstEndMin);
      b = std::max(b, t.firstEndMax);
      c = std::max(c, t.lastEndMin);
      d = std::max(d, t.lastEndMax);
    }
    R.firstEndMin = std::min(R.firstEndMin, a);
    R.firstEndMax = std::min(R.firstEndMax, b);
    R.lastEndMin = std::min(R.lastEndMin, c);
    R.lastEndMax = std::min(R.lastEndMax, d);
  }
  return R;
}

void EffectNodeImplemented::GetBasicRenderParameter(BasicRenderParameter &out) const {
  const RendererCommonParams &rc = rendererCommon;
  auto unit = [](const Rgba8 &c, float *to) {
    to[0] = c.r / 255.0f, to[1] = c.g / 255.0f, to[2] = c.b / 255.0f, to[3] = c.a / 255.0f;
  };
  out = BasicRenderParameter();
  out.materialIndex = rc.material.materialIndex;
  out.colorTextureIndex = rc.textureIndexes[0];
  for (int i = 0; i < 5; ++i) {
    // The offset of 2 passes over the colour texture in slot 0, which is copied separately, and
    // slot 1, which the model reader fills as a second texture.
    out.textureIndexes[i] = rc.textureIndexes[2 + i];
    out.textureWraps[i] = rc.wraps[2 + i];
  }
  const UvParams &uv = rc.uv[0];
  // The product is taken in 64 bits so that large stored counts cannot overflow. An animation with
  // no frames in either direction is not reported as a flipbook.
  if (uv.kind == UV_ANIMATION && int64_t(uv.framesAcross) * uv.framesDown != 0) {
    out.hasFlipbook = true;
    out.flipbookLoop = uv.loop;
    out.flipbookFramesAcross = uv.framesAcross;
    out.flipbookFramesDown = uv.framesDown;
    out.flipbookWidth = uv.rect.width, out.flipbookHeight = uv.rect.height;
    out.flipbookX = uv.rect.x, out.flipbookY = uv.rect.y;
  }
  out.materialKind = rc.materialKind;
  out.uvDistortionIntensity = rc.uvDistortionIntensity;
  out.blendTextureMode = rc.blendTextureMode;
  out.blendUvDistortionIntensity = rc.blendUvDistortionIntensity;
  // The type test is what makes the downcast valid. For the other node types the edge fields stay
  // at their defaults.
  if (GetType() == NODE_MODEL) {
    const EffectNodeModel &model = static_cast<const EffectNodeModel &>(*this);
    out.hasEdge = model.hasShading;
    out.edgeMode = model.shading.mode;
    unit(model.shading.firstColor, out.edgeColors[0]);
    unit(model.shading.secondColor, out.edgeColors[1]);
    out.edgeScale = model.shading.factor;
  }
  out.emissiveScaling = rc.intensityScale;
  unit(alphaCutoff.edgeColor, out.alphaCutoffEdgeColor);
  out.alphaCutoffEdgeThreshold = alphaCutoff.edgeThreshold;
  out.alphaCutoffEdgeColorScale = alphaCutoff.edgeColorScale;
  out.alphaBlend = rc.alphaBlend;
  out.filter = rc.filters[0];
  out.wrap = rc.wraps[0];
  out.zWrite = rc.zWrite;
  out.zTest = rc.zTest;
  out.isDistortion = rc.isDistortion;
  out.distortionIntensity = rc.distortionIntensity;
  for (int i = 0; i < 3; ++i) out.renderValues[i] = renderValues[i];
}

void EffectNodeImplemented::SetBasicRenderParameter(const BasicRenderParameter &in) {
  RendererCommonParams &rc = rendererCommon;
  rc.textureIndexes[0] = in.colorTextureIndex;
  for (int i = 0; i < 3; ++i) {
    rc.textureIndexes[2 + i] = in.textureIndexes[i];
    rc.wraps[2 + i] = in.textureWraps[i];
  }
  if (in.hasFlipbook) {
    UvParams &uv = rc.uv[0];
    // A flipbook replaces whatever UV kind was loaded, so references to curves are dropped before
    // the kind changes. Without hasFlipbook the loaded UV settings stay untouched.
    uv.curvePosition.reset();
    uv.curveSize.reset();
    uv.kind = UV_ANIMATION;
    uv.loop = in.flipbookLoop;
    uv.framesAcross = in.flipbookFramesAcross;
    uv.framesDown = in.flipbookFramesDown;
    uv.rect = {in.flipbookX, in.flipbookY, in.flipbookWidth, in.flipbookHeight};
  }
  rc.uvDistortionIntensity = in.uvDistortionIntensity;
  rc.blendTextureMode = in.blendTextureMode;
  rc.alphaBlend = in.alphaBlend;
  rc.filters[0] = in.filter;
  rc.wraps[0] = in.wrap;
  rc.zWrite = in.zWrite;
  rc.zTest = in.zTest;
  rc.isDistortion = in.isDistortion;
  rc.distortionIntensity = in.distortionIntensity;
}

float EffectNodeImplemented::GetFadeFactor(const Instance &instance) const {
  FadeInput in;
  in.livingTime = instance.livingTime;
  in.lifeTime = instance.life;
  in.state = instance.state;
  in.removalTime = instance.removingTime;
  return rendererCommon.GetFadeFactor(in);
}

// Writes an output only when the node names a material, the material is loaded and it declares
// that set of custom data. Otherwise the arrays keep what the caller put in them.
void EffectNodeImplemented::ComputeMaterialCustomData(const Instance &instance, float out1[4], float out2[4]) const {
  const int32_t index = rendererCommon.material.materialIndex;
  if (index < 0) return;
  CountedPtr<Material> material = effect_->GetMaterial(index);
  if (!material) return;
  if (material->customData1Count > 0) {
    const std::array<float, 4> v = instance.EvaluateCustomData(0);
    for (int i = 0; i < 4; ++i) out1[i] = v[size_t(i)];
  }
  if (material->customData2Count > 0) {
    const std::array<float, 4> v = instance.EvaluateCustomData(1);
    for (int i = 0; i < 4; ++i) out2[i] = v[size_t(i)];
  }
}

// ---- Spawn location -----------------------------------------------------------------------------------------

Affine3f SpawnLocation::Evaluate(const LoadedEffect &effect, int32_t generationIndex, int32_t parentTime,
                                 float magnification, int32_t coordinateSystem, IRandObject &random) const {
  auto draw = [&](const float pair[2]) { return random.RandomRange(pair[1], pair[0]); };
  auto drawVector = [&](const Float3 pair[2]) {
    // Three separate statements fix the order x, y, z. Written as arguments of one call, the order
    // of the draws would be left to the compiler, and the same seed could give different
    // positions.
    const float x = random.RandomRange(pair[1].x, pair[0].x);
    const float y = random.RandomRange(pair[1].y, pair[0].y);
    const float z = random.RandomRange(pair[1].z, pair[0].z);
    return Vec3f(x, y, z, 0);
  };
  switch (kind) {
    case SPAWN_POINT: return Affine3f::Translation(drawVector(point));
    case SPAWN_SPHERE: {
      // The order of these draws is part of the result for a given seed, so they should not be
      // reordered or merged into the expression below.
      const float ax = draw(sphereAngleX);
      const float ay = draw(sphereAngleY);
      const float r = draw(sphereRadius);
      Affine3f m = Affine3f::Multiply(Affine3f::Translation(0, r, 0), Affine3f::RotationX(ax));
      return Affine3f::Multiply(m, Affine3f::RotationY(ay));
    }
    case SPAWN_MODEL: {
      CountedPtr<Model> model;
      // Source 0 means a stored model and 1 a procedural one. Any other source, or an index
      // without a loaded model, ends with the identity, so the instance appears at the origin.
      if (modelSource == 0) model = effect.GetModel(modelIndex);
      else if (modelSource == 1) model = effect.GetProceduralModel(modelIndex);
      if (!model) return Affine3f::Identity;
      ModelEmitPoint e;
      switch (emissionKind) {
        case 1: e = model->EmitAtVertex(generationIndex, parentTime, coordinateSystem, magnification); break;
        case 2: e = model->EmitAtRandomVertex(random, parentTime, coordinateSystem, magnification); break;
        case 3: e = model->EmitAtFace(generationIndex, parentTime, coordinateSystem, magnification); break;
        case 4: e = model->EmitAtRandomFace(random, parentTime, coordinateSystem, magnification); break;
        default: e = model->EmitOnSurfaceRandom(random, parentTime, coordinateSystem, magnification); break;
      }
      Affine3f m = Affine3f::Translation(Vec3f::FromFloat3(e.Position));
      if (orientToLocation != 0) {
        // Each row holds one world coordinate, so the binormal, tangent and normal form the
        // columns and become the instance's x, y and z axes, with the position in the fourth
        // column.
        m.X = Vec3f(e.Binormal.x, e.Tangent.x, e.Normal.x, e.Position.x);
        m.Y = Vec3f(e.Binormal.y, e.Tangent.y, e.Normal.y, e.Position.y);
        m.Z = Vec3f(e.Binormal.z, e.Tangent.z, e.Normal.z, e.Position.z);
      }
      return m;
    }
    case SPAWN_CIRCLE: {
      // A division below 2 becomes 1, so the remainders below never divide by zero.
      const int32_t n = division >= 2 ? division : 1;
      const float r = draw(circleRadius);
      const float start = draw(circleStart);
      const float end = draw(circleEnd);
      int32_t slot = 0;
      const int32_t index = generationIndex < 0 ? 0 : generationIndex;
      // With four divisions, generation 5 takes slot 1 in order 1 and slot 2 in order 2. Order 0
      // draws a slot at random, and this is the only order that uses up another random number.
      if (order == 1) slot = index % n;
      else if (order == 2) slot = n - 1 - index % n;
      else if (order == 0) slot = RandomIndex(random, n);
      // The slots divide the arc by n, so the end itself is not reached: from 0 to 8 with four
      // divisions they fall at 0, 2, 4 and 6. On a full circle this keeps the last slot from
      // landing on the first.
      const float angle = draw(noise) + float(slot) / float(n) * (end - start) + start;
      if (axis == 0) return Affine3f::Multiply(Affine3f::Translation(0, 0, r), Affine3f::RotationX(angle));
      if (axis == 1) return Affine3f::Multiply(Affine3f::Translation(r, 0, 0), Affine3f::RotationY(angle));
      if (axis == 2) return Affine3f::Multiply(Affine3f::Translation(0, r, 0), Affine3f::RotationZ(angle));
      return Affine3f::Identity;
    }
    case SPAWN_LINE: {
      const Vec3f s = drawVector(lineStart);
      const Vec3f e = drawVector(lineEnd);
      const float nz = draw(noise);
      const Vec3f d = e - s;
      // A line this short has no usable direction, and dividing by its length could give NaN.
      if (std::fabs(d.x) <= 1e-6f && std::fabs(d.y) <= 1e-6f && std::fabs(d.z) <= 1e-6f) {
        return Affine3f::Translation(0, 0, 0);
      }
      const float length = d.Length();
      const Vec3f dir = d / length;
      const int32_t n = division > 1 ? division : 1;
      const int32_t index = generationIndex < 0 ? 0 : generationIndex;
      int32_t i = 0;
      if (order == 1) i = index % n;
      else if (order == 0) i = RandomIndex(random, n);
      // Unlike the circle, the line divides by one less than the division, so both ends are used:
      // a length of 9 with four divisions gives 0, 3, 6 and 9. Noise moves the point along the
      // line and may carry it past either end.
      const float distance = (division < 2 ? 0.0f : length / float(division - 1) * float(i)) + nz;
      const Vec3f p = s + dir * distance;
      Affine3f m = Affine3f::Translation(p);
      if (orientToLocation != 0) {
        Vec3f y, z;
        if (std::fabs(dir.y) > 0.999f) {
          z = Vec3f::Cross(Vec3f(1, 0, 0), dir).Normalize();
          y = Vec3f::Cross(z, dir).Normalize();
        } else {
          y = Vec3f::Cross(Vec3f(0, 0, 1), dir).Normalize();
          z = Vec3f::Cross(dir, y).Normalize();
        }
        // The direction of the line becomes the instance's x axis, and y and z fill the other two
        // columns. The point stands in the fourth.
        m.X = Vec3f(dir.x, y.x, z.x, p.x);
        m.Y = Vec3f(dir.y, y.y, z.y, p.y);
        m.Z = Vec3f(dir.z, y.z, z.z, p.z);
      }
      return m;
    }
    default: return Affine3f::Translation(0, 0, 0);
  }
}

// ---- Sprite node -------------------------------------------------------------------------------------------------

void EffectNodeSprite::ReadRendererBlock(EffectBinaryReader &reader, const Setting &) {
  const int32_t version = effect_->GetVersion();
  ReadBillboardBlockHead(reader, version, &billboardType);
  color.Load(reader, version);
  reader.ReadInto(cornerColorKind);
  if (cornerColorKind == 1) {
    for (Rgba8 &c : cornerColors) reader.ReadBytes(&c, 4);
  }
  reader.ReadInto(cornerPositionKind);
  // Kind 0 carries corner positions only from version 8 on. In older files it stores nothing, and
  // reading corners there would consume the fields that follow.
  if ((cornerPositionKind == 0 && version >= 8) || cornerPositionKind == 1) {
    for (Float2 &p : cornerPositions) {
      reader.ReadInto(p.x);
      reader.ReadInto(p.y);
    }
  }
  // Stored or default corners alike (the first versions magnify their default corners too).
  if (effect_->MagnifiesNodeParameters()) {
    const float m = effect_->GetMagnification();
    for (Float2 &p : cornerPositions) p.x *= m, p.y *= m;
  }
  // From here the corners in the array are final whatever kind was stored, and Draw passes them on
  // without testing the kind.
  cornerPositionKind = 1;
  // Versions below 3 store the colour texture at the end of this block, as they have no common
  // renderer block to hold it.
  if (version < 3) {
    reader.ReadInto(rendererCommon.textureIndexes[0]);
    rendererCommon.basic.textureIndexes[0] = rendererCommon.textureIndexes[0];
  }
}

// Returns the colour unchanged unless the common parameters ask for inheritance; otherwise it is
// multiplied by the colour the instance received.
Rgba8 EffectNodeImplemented::Inherit(const Instance &instance, const Rgba8 &c) const {
  if (!rendererCommon.InheritsColor()) return c;
  Rgba8 out;
  Rgba8::Multiply(out, c, instance.inheritedColor);
  return out;
}

void EffectNodeColored::InitializeRenderedInstance(Instance &instance, SpawnGroup *, ManagerImplemented *) {
  // Draws the instance's random colour values once. Later updates calculate from these stored
  // values, so they must be set before the first Calculate.
  color.InitValues(instance.renderState.colorValues, instance.random);
  // ownColor is kept without inheritance, because Draw applies the inherited colour itself;
  // storing the product here would multiply it in twice.
  instance.renderState.ownColor = color.Calculate(instance.renderState.colorValues, instance.livingTime, instance.life);
  instance.renderState.color = instance.colorForChildren = Inherit(instance, instance.renderState.ownColor);
}

void EffectNodeColored::UpdateRenderedInstance(Instance &instance, SpawnGroup *, ManagerImplemented *) {
  Rgba8 own = color.Calculate(instance.renderState.colorValues, instance.livingTime, instance.life);
  const float fade = GetFadeFactor(instance);
  // Only alpha fades, and the result is truncated: 255 at a factor of 0.5 gives 127. This happens
  // before inheritance, so the colour passed to children fades as well.
  if (fade != 1.0f) own.a = uint8_t(float(own.a) * fade);
  instance.renderState.ownColor = own;
  instance.renderState.color = instance.colorForChildren = Inherit(instance, own);
}

// Used for sprites, models and rings, which fill a fresh record for each instance. Ribbons and
// tracks take these values once per group in Node_FillFromFirst.
template <class RECORD> void EffectNodeImplemented::FillCommon(RECORD &p, const Instance &instance) const {
  for (int i = 0; i < PY_UV_CHANNELS; ++i) p.uv[i] = instance.GetUvRect(i);
  p.flipbookProgress = instance.GetFlipbookPosition();
  p.alphaThreshold = instance.alphaThreshold;
  if (translation.kind == TRANSLATION_VIEW_OFFSET) p.viewOffsetDistance = instance.translationState.viewOffsetDistance;
  ComputeMaterialCustomData(instance, p.customData1, p.customData2);
}

void EffectNodeImplemented::FillNodeCommon(NodeParamsCommon &p, ManagerImplemented *manager, InstanceGlobal *global) const {
  // The global time counts frames at 60 to the second, so 120 frames become 2.0.
  p.time = global->GetTime() / 60.0f;
  p.effect = effect_;
  p.zTest = rendererCommon.zTest;
  p.zWrite = rendererCommon.zWrite;
  p.isRightHand = manager->GetCoordinateSystem() == COORDINATE_RIGHT_HANDED;
  p.magnification = effect_->GetMagnification();
  // This and the basic parameters below are pointers into the node and not copies, so the record
  // is usable only while the node exists, and it shows later changes to them.
  p.depthSettings = &depth;
  p.renderCommon = &rendererCommon.basic;
  p.hasViewOffset = translation.kind == TRANSLATION_VIEW_OFFSET;
  p.userData = GetRenderingUserData();
}

void EffectNodeSprite::BeginDraw(int32_t count, ManagerImplemented *manager, InstanceGlobal *global, void *userData) {
  CountedPtr<SpriteRenderer> renderer = manager->GetSpriteRenderer();
  if (!renderer) return;
  // nodeParams is a member because Draw and EndDraw hand the same record to the renderer; they
  // depend on this call having filled it first.
  FillNodeCommon(nodeParams, manager, global);
  nodeParams.billboardType = billboardType;
  nodeParams.depthSortMode = depth.depthSortMode;
  renderer->BeginDraw(&nodeParams, count, userData);
}

void EffectNodeSprite::Draw(Instance &instance, Instance *, int32_t, ManagerImplemented *manager, void *userData) {
  CountedPtr<SpriteRenderer> renderer = manager->GetSpriteRenderer();
  if (!renderer) return;
  SpriteInstanceParams p;
  p.globalMatrix = instance.GetRenderMatrix();
  p.color = instance.renderState.color;
  // The tints are applied in a fixed order: inheritance, then the corner's own colour, then the
  // colour set for the whole effect instance.
  const Rgba8 base = Inherit(instance, instance.renderState.ownColor);
  const InstanceGlobal *global = instance.GetInstanceGlobal();
  for (int i = 0; i < 4; ++i) {
    p.cornerColors[i] = base;
    if (cornerColorKind == 1) Rgba8::Multiply(p.cornerColors[i], base, cornerColors[i]);
    if (global->allColorSet) Rgba8::Multiply(p.cornerColors[i], p.cornerColors[i], global->allColor);
    p.cornerPositions[i] = cornerPositions[i];
  }
  FillCommon(p, instance);
  renderer->DrawInstance(&nodeParams, &p, userData);
}

void EffectNodeSprite::EndDraw(ManagerImplemented *manager, void *userData) {
  CountedPtr<SpriteRenderer> renderer = manager->GetSpriteRenderer();
  if (!renderer) return;
  renderer->EndDraw(&nodeParams, userData);
}

// ---- Model node -------------------------------------------------------------------------------------------------

void EffectNodeModel::ReadRendererBlock(EffectBinaryReader &reader, const Setting &) {
  const int32_t version = effect_->GetVersion();
  reader.Skip(4);
  if (version >= 1602) reader.ReadInto(referenceKind);
  if (referenceKind == 1) {
    reader.ReadInto(modelIndex);
  } else if (referenceKind == 0) {
    // Versions above 6 store one more word before the model index, and it is not kept.
    if (version > 6) reader.Skip(4);
    reader.ReadInto(modelIndex);
    // Before version 15 the second texture belongs to the model block and has no sampling settings
    // of its own, so it takes the filter and wrap of the colour texture.
    if (version < 15) {
      reader.ReadInto(rendererCommon.textureIndexes[1]);
      rendererCommon.basic.textureIndexes[1] = rendererCommon.textureIndexes[1];
      rendererCommon.basic.filters[1] = rendererCommon.basic.filters[0];
      rendererCommon.basic.wraps[1] = rendererCommon.basic.wraps[0];
    }
  }
  if (version >= 12) reader.ReadInto(culling);
  if (version < 15) {
    const int32_t lighting = reader.ReadInt32();
    // The old lighting flag becomes a material kind, but distortion wins when both are set. The
    // word is read in either case to keep the position.
    if (lighting > 0 && !rendererCommon.isDistortion) {
      rendererCommon.materialKind = rendererCommon.basic.materialKind = MATERIAL_LIGHTING;
    }
  }
  reader.ReadInto(billboardType);
  color.Load(reader, version);
  // Only 1600 and 1601 store the shading data inside this block. From 1602 on LoadNodeRecord has
  // already read it into edge, so only the flag is taken over.
  if (version == 1600 || version == 1601) {
    hasShading = reader.ReadInt32() == 1;
    if (hasShading) reader.ReadBytes(edge, sizeof(edge));
  } else {
    hasShading = hasEdge;
  }
  if (hasShading) {
    // The sixteen bytes are a mode, two colours and a factor. They are copied because a byte
    // buffer gives no guarantee of alignment for wider types.
    std::memcpy(&shading.mode, edge, 4);
    std::memcpy(&shading.firstColor, edge + 4, 4);
    std::memcpy(&shading.secondColor, edge + 8, 4);
    std::memcpy(&shading.factor, edge + 12, 4);
  }
}

void EffectNodeModel::BeginDraw(int32_t count, ManagerImplemented *manager, InstanceGlobal *global, void *userData) {
  CountedPtr<ModelRenderer> renderer = manager->GetModelRenderer();
  if (!renderer) return;
  FillNodeCommon(nodeParams, manager, global);
  nodeParams.culling = culling;
  nodeParams.billboardType = billboardType;
  nodeParams.modelIndex = modelIndex;
  nodeParams.magnification2 = effect_->GetMagnification();
  nodeParams.hasModelShadingParams = hasShading;
  nodeParams.modelShadingParams = shading;
  nodeParams.isProceduralModel = referenceKind == 1;
  renderer->BeginDraw(&nodeParams, count, userData);
}

void EffectNodeModel::Draw(Instance &instance, Instance *, int32_t, ManagerImplemented *manager, void *userData) {
  CountedPtr<ModelRenderer> renderer = manager->GetModelRenderer();
  if (!renderer) return;
  ModelInstanceParams p;
  p.globalMatrix = instance.GetRenderMatrix();
  FillCommon(p, instance);
  p.color = Inherit(instance, instance.renderState.ownColor);
  const InstanceGlobal *global = instance.GetInstanceGlobal();
  if (global->allColorSet) Rgba8::Multiply(p.color, p.color, global->allColor);
  // The age is handed over in whole frames, and a value beyond int32 is held at the limit instead
  // of overflowing in the cast.
  p.time = SaturateToInt32(instance.livingTime);
  renderer->DrawInstance(&nodeParams, &p, userData);
}

void EffectNodeModel::EndDraw(ManagerImplemented *manager, void *userData) {
  if (CountedPtr<ModelRenderer> renderer = manager->GetModelRenderer()) renderer->EndDraw(&nodeParams, userData);
}

// ---- Ribbon and track nodes ---------------------------------------------------------------------------------------

// The group's shared values, taken from its first instance (left as they were for an empty group).
template <class RECORD>
static void Node_FillFromFirst(const EffectNodeImplemented &node, RECORD &p, const SpawnGroup &group, int32_t uvTimeMode) {
  // The group counts in a wider type than the renderer takes, so the count is held at the largest
  // int32.
  p.instanceCount = int32_t(group.GetInstanceCount() > 0x7FFFFFFF ? 0x7FFFFFFF : group.GetInstanceCount());
  p.instanceIndex = 0;
  const Instance *first = group.GetFirstInstance();
  if (first == nullptr) return;
  float time = 0, life = 0;
  // Mode 0 scrolls the UVs by the age and life of the first instance. Mode 1 uses the group's own
  // time against a fixed life of 100, so it does not depend on which instance is first. Any other
  // mode leaves both at 0.
  if (uvTimeMode == 0) {
    time = std::trunc(first->livingTime);
    life = std::trunc(first->life);
  } else if (uvTimeMode == 1) {
    time = std::trunc(group.time);
    life = 100;
  }
  for (int k = 0; k < PY_UV_CHANNELS; ++k) p.uv[k] = first->GetUvRectAt(k, time, life);
  p.flipbookProgress = first->GetFlipbookPosition();
  p.alphaThreshold = first->alphaThreshold;
  if (node.translation.kind == TRANSLATION_VIEW_OFFSET) p.viewOffsetDistance = first->translationState.viewOffsetDistance;
  node.ComputeMaterialCustomData(*first, p.customData1, p.customData2);
}

// The second parameter is not used for its value; its type lets the shared strip template choose
// between the ribbon and track renderers at compile time.
static CountedPtr<RibbonRenderer> Node_StripRenderer(ManagerImplemented *manager, const RibbonNodeParams &) {
  return manager->GetRibbonRenderer();
}
static CountedPtr<TrackRenderer> Node_StripRenderer(ManagerImplemented *manager, const TrackNodeParams &) {
  return manager->GetTrackRenderer();
}

template <class BASE, class NODE_PARAMS, class INSTANCE_PARAMS>
void EffectNodeStrip<BASE, NODE_PARAMS, INSTANCE_PARAMS>::BeginDraw(int32_t count, ManagerImplemented *manager,
                                                                    InstanceGlobal *global, void *userData) {
  auto renderer = Node_StripRenderer(manager, nodeParams);
  if (!renderer) return;
  // The calls run BeginDraw, then BeginDrawGroup, Draw for each instance and EndDrawGroup for each
  // group, and last EndDraw. The node parameters filled here serve all of them.
  this->FillNodeCommon(nodeParams, manager, global);
  nodeParams.splineDivision = splineDivision;
  nodeParams.uvType = &uvType;
  FillOwnNodeParams();
  renderer->BeginDraw(&nodeParams, count, userData);
}

template <class BASE, class NODE_PARAMS, class INSTANCE_PARAMS>
void EffectNodeStrip<BASE, NODE_PARAMS, INSTANCE_PARAMS>::BeginDrawGroup(SpawnGroup *group, ManagerImplemented *manager,
                                                                         void *userData) {
  auto renderer = Node_StripRenderer(manager, nodeParams);
  if (!renderer) return;
  // Fills the record that Draw then changes only in part, so the UVs, alpha threshold and custom
  // data set here hold for every instance of the group.
  Node_FillFromFirst(*this, instanceParams, *group, uvTimeMode);
  drawnGroup = group;
  renderer->BeginGroup(&nodeParams, instanceParams.instanceCount, userData);
}

template <class BASE, class NODE_PARAMS, class INSTANCE_PARAMS>
void EffectNodeStrip<BASE, NODE_PARAMS, INSTANCE_PARAMS>::EndDrawGroup(SpawnGroup *group, ManagerImplemented *manager,
                                                                       void *userData) {
  // Cleared before the renderer is looked up, so the pointer does not outlive the group's drawing
  // even when there is no renderer.
  drawnGroup = nullptr;
  if (auto renderer = Node_StripRenderer(manager, nodeParams)) {
    renderer->EndGroup(&nodeParams, int32_t(group->GetInstanceCount() > 0x7FFFFFFF ? 0x7FFFFFFF : group->GetInstanceCount()),
                       userData);
  }
}

template <class BASE, class NODE_PARAMS, class INSTANCE_PARAMS>
void EffectNodeStrip<BASE, NODE_PARAMS, INSTANCE_PARAMS>::EndDraw(ManagerImplemented *manager, void *userData) {
  if (auto renderer = Node_StripRenderer(manager, nodeParams)) renderer->EndDraw(&nodeParams, userData);
}

// The strip's members are defined in this source file, so both forms are instantiated here for
// code elsewhere to link against.
template class EffectNodeStrip<EffectNodeColored, RibbonNodeParams, RibbonInstanceParams>;
template class EffectNodeStrip<EffectNodeImplemented, TrackNodeParams, TrackInstanceParams>;

void EffectNodeRibbon::ReadRendererBlock(EffectBinaryReader &reader, const Setting &) {
  const int32_t version = effect_->GetVersion();
  reader.Skip(4);
  if (version >= 15) uvType.Load(reader);
  if (version >= 1700) reader.ReadInto(uvTimeMode);
  if (version < 3) reader.Skip(4);
  reader.ReadInto(viewpointDependent);
  color.Load(reader, version);
  reader.ReadInto(edgeColorKind);
  if (edgeColorKind == 1) {
    reader.ReadBytes(&edgeColorLeft, 4);
    reader.ReadBytes(&edgeColorRight, 4);
  }
  reader.ReadInto(positionKind);
  // Kind 0 gained stored positions in version 8 and is then turned into kind 1. An older kind 0
  // stays as it is, and Draw uses -0.5 and 0.5 for it.
  if (positionKind == 1 || (positionKind == 0 && version >= 8)) {
    reader.ReadInto(positionLeft);
    reader.ReadInto(positionRight);
    positionKind = 1;
    // Positions stored before version 8 are used without magnification.
    if (version >= 8) {
      positionLeft *= effect_->GetMagnification();
      positionRight *= effect_->GetMagnification();
    }
  }
  if (version >= 13) reader.ReadInto(splineDivision);
  if (version < 3) reader.Skip(4);
}

void EffectNodeRibbon::Draw(Instance &instance, Instance *next, int32_t index, ManagerImplemented *manager,
                            void *userData) {
  CountedPtr<RibbonRenderer> renderer = manager->GetRibbonRenderer();
  if (!renderer) return;
  RibbonInstanceParams &p = instanceParams;
  const Rgba8 c = Inherit(instance, instance.renderState.ownColor);
  // Each segment runs from this instance to the next, so colours 0 and 1 are this one's left and
  // right edges and 2 and 3 the next one's. The last instance has no successor and uses its own
  // colour at both ends.
  const Rgba8 n = next != nullptr ? Inherit(*next, next->renderState.ownColor) : c;
  p.color = c;
  p.colors[0] = p.colors[1] = c;
  p.colors[2] = p.colors[3] = n;
  if (edgeColorKind == 1) {
    Rgba8::Multiply(p.colors[0], c, edgeColorLeft);
    Rgba8::Multiply(p.colors[1], c, edgeColorRight);
    Rgba8::Multiply(p.colors[2], n, edgeColorLeft);
    Rgba8::Multiply(p.colors[3], n, edgeColorRight);
  }
  const InstanceGlobal *global = instance.GetInstanceGlobal();
  if (global->allColorSet) {
    for (Rgba8 &k : p.colors) Rgba8::Multiply(k, k, global->allColor);
  }
  p.positions[0] = positionKind == 1 ? positionLeft : -0.5f;
  p.positions[1] = positionKind == 1 ? positionRight : 0.5f;
  p.globalMatrix = instance.GetRenderMatrix();
  p.instanceIndex = index;
  renderer->DrawInstance(&nodeParams, &p, userData);
}

void EffectNodeTrack::ReadRendererBlock(EffectBinaryReader &reader, const Setting &) {
  const int32_t version = effect_->GetVersion();
  reader.Skip(4);
  if (version >= 15) uvType.Load(reader);
  for (int k = 0; k < 3; ++k) {
    reader.ReadInto(sizeKinds[k]);
    // A size follows its kind only when the kind is 0; otherwise the default stays and the next
    // word is already the next kind.
    if (sizeKinds[k] == 0) reader.ReadInto(sizes[k]);
  }
  if (version >= 13) reader.ReadInto(splineDivision);
  if (version >= 1700) {
    reader.ReadInto(rotationSmoothing);
    reader.ReadInto(uvTimeMode);
  }
  // Stored end left, middle left, end centre, middle centre, end right, middle right.
  static const int kSlot[6] = {0, 3, 1, 4, 2, 5};
  // After the reordering, slots 0 to 2 hold the end's left, centre and right colours and slots 3
  // to 5 the middle's. Slot 4, the middle centre, is the one handed on to child instances.
  for (int k = 0; k < 6; ++k) colors[kSlot[k]].Load(reader, version);
  if (version >= 8) {
    for (float &size : sizes) size *= effect_->GetMagnification();
  }
}

void EffectNodeTrack::PrepareGroupRendering(SpawnGroup *group, ManagerImplemented *) {
  // Colours are drawn once for the group from the effect instance's random source, not per
  // instance, so the whole strip shares one set. TrackColor depends on these values being ready.
  for (int k = 0; k < 6; ++k) colors[k].InitValues(group->trackColors[k], group->global->random);
  for (int k = 0; k < 3; ++k) {
    if (sizeKinds[k] == 0) group->trackSizes[k] = sizes[k];
  }
}

Rgba8 EffectNodeTrack::TrackColor(int k, const Instance &instance, const SpawnGroup &group) const {
  // Age and life are cut to whole frames, and the colour comes from the group's drawn values.
  // Inheritance, fade and the overall tint follow in that order.
  Rgba8 c = colors[k].Calculate(group.trackColors[k], std::trunc(instance.livingTime), std::trunc(instance.life));
  if (rendererCommon.InheritsColor()) Rgba8::Multiply(c, c, instance.inheritedColor);
  const float fade = GetFadeFactor(instance);
  if (fade != 1.0f) c.a = uint8_t(float(c.a) * fade);
  const InstanceGlobal *global = instance.GetInstanceGlobal();
  if (global->allColorSet) Rgba8::Multiply(c, c, global->allColor);
  return c;
}

void EffectNodeTrack::InitializeRenderedInstance(Instance &instance, SpawnGroup *group, ManagerImplemented *) {
  instance.colorForChildren = TrackColor(4, instance, *group);
}

void EffectNodeTrack::UpdateRenderedInstance(Instance &instance, SpawnGroup *group, ManagerImplemented *) {
  instance.colorForChildren = TrackColor(4, instance, *group);
}

void EffectNodeTrack::Draw(Instance &instance, Instance *, int32_t index, ManagerImplemented *manager, void *userData) {
  CountedPtr<TrackRenderer> renderer = manager->GetTrackRenderer();
  if (!renderer) return;
  TrackInstanceParams &p = instanceParams;
  // drawnGroup is set between BeginDrawGroup and EndDrawGroup; outside them the instance's own
  // group supplies the colours and sizes.
  const SpawnGroup &group = drawnGroup != nullptr ? *drawnGroup : *instance.ownerGroup;
  for (int k = 0; k < 6; ++k) p.colors[k] = TrackColor(k, instance, group);
  for (int k = 0; k < 3; ++k) {
    if (sizeKinds[k] == 0) p.sizes[k] = group.trackSizes[k];
  }
  p.globalMatrix = instance.GetRenderMatrix();
  p.instanceIndex = index;
  renderer->DrawInstance(&nodeParams, &p, userData);
}

// ---- Ring node ------------------------------------------------------------------------------------------------------

static void Ring_ReadSingle(EffectBinaryReader &reader, RingSingleParams &p, int32_t version, bool oldForm) {
  reader.ReadInto(p.kind);
  if (p.kind == 0) {
    reader.ReadInto(p.fixed);
  } else if (p.kind == 1) {
    reader.ReadInto(p.range.first);
    reader.ReadInto(p.range.second);
  } else if (p.kind == 2) {
    int32_t size = 28;
    // The old form is held at version 1607, so it keeps the fixed 28 bytes without a size word
    // even in newer files. The capped version also goes to the easing loader, so both agree on the
    // layout.
    const int32_t form = oldForm ? std::min(version, 1607) : version;
    if (form >= 1608) size = reader.ReadInt32();
    if (reader.Failed() || !reader.Fits(size)) {
      reader.Fail();
      return;
    }
    p.easing.Load(reader.Current(), size, form);
    // The easing is loaded from the current position without moving this reader, so the skip by
    // the same size is what carries it past the data.
    reader.Skip(size);
  }
}

static void Ring_ReadVector(EffectBinaryReader &reader, Float2 &v) {
  reader.ReadInto(v.x);
  reader.ReadInto(v.y);
}

static void Ring_ReadLocation(EffectBinaryReader &reader, RingLocationParams &p) {
  reader.ReadInto(p.kind);
  if (p.kind == 0) {
    Ring_ReadVector(reader, p.fixed);
  } else if (p.kind == 1) {
    // Kind 1 stores three ranges, used later as position, velocity and acceleration. Kind 2 stores
    // only a start and an end range, followed by three easing coefficients.
    for (auto &range : p.ranges) Ring_ReadVector(reader, range[0]), Ring_ReadVector(reader, range[1]);
  } else if (p.kind == 2) {
    for (int k = 0; k < 2; ++k) Ring_ReadVector(reader, p.ranges[k][0]), Ring_ReadVector(reader, p.ranges[k][1]);
    reader.ReadInto(p.A);
    reader.ReadInto(p.B);
    reader.ReadInto(p.C);
  }
}

// Every 2-vector of a location (not the easing coefficients).
template <class F> static void Ring_EachVector(RingLocationParams &p, F f) {
  if (p.kind == 0) f(p.fixed);
  // The counts match Ring_ReadLocation, so ranges that were not read are neither mirrored nor
  // scaled.
  const int ranges = p.kind == 1 ? 3 : p.kind == 2 ? 2 : 0;
  for (int k = 0; k < ranges; ++k) f(p.ranges[k][0]), f(p.ranges[k][1]);
}

void EffectNodeRing::ReadRendererBlock(EffectBinaryReader &reader, const Setting &setting) {
  const int32_t version = effect_->GetVersion();
  ReadBillboardBlockHead(reader, version, &billboardType);
  if (version >= 15) {
    reader.ReadInto(shape);
    if (shape == 0) {
      // The full circle stores no angles, so fixed ones from 0 to 360 are filled in and drawing
      // needs no separate case for it.
      angles[0].kind = angles[1].kind = 0;
      angles[0].fixed = 0;
      angles[1].fixed = 360;
    } else if (shape == 1) {
      reader.ReadInto(startingFade);
      reader.ReadInto(endingFade);
      Ring_ReadSingle(reader, angles[0], version, false);
      Ring_ReadSingle(reader, angles[1], version, false);
    }
  }
  reader.ReadInto(vertexCount);
  RingSingleParams viewingAngle;
  // This field is present in every version and must be read to keep the position, though its value
  // is used only below version 15.
  Ring_ReadSingle(reader, viewingAngle, version, true);
  if (version < 15) {
    // The older viewing angle becomes an arc centred on the top.
    shape = 1;
    // f gives the start of the arc and g its end, both around 270. A viewing angle of 90 gives 225
    // and 315, which is 90 wide, and 360 gives 90 and 450.
    auto f = [](float b) { return (360 - b) * 0.5f + 90; };
    auto g = [](float b) { return 360 - (360 - b) * 0.5f + 90; };
    RingSingleParams &s = angles[0], &e = angles[1];
    s.kind = e.kind = viewingAngle.kind;
    if (viewingAngle.kind == 0) {
      s.fixed = f(viewingAngle.fixed);
      e.fixed = g(viewingAngle.fixed);
    } else if (viewingAngle.kind == 1) {
      // The start falls as the viewing angle grows, so its two ends change places to keep their
      // order, while the end angle rises and keeps them. A range of 90 to 180 gives starts of 180
      // to 225 and ends of 315 to 360.
      s.range = {f(viewingAngle.range.second), f(viewingAngle.range.first)};
      e.range = {g(viewingAngle.range.first), g(viewingAngle.range.second)};
    } else if (viewingAngle.kind == 2) {
      const ParameterEasingFloat &v = viewingAngle.easing;
      // Both angles take the same easing curve, so the arc opens and closes evenly about its
      // centre.
      for (RingSingleParams *t : {&s, &e}) {
        t->easing.kind = v.kind;
        t->easing.coefficientA = v.coefficientA;
        t->easing.coefficientB = v.coefficientB;
        t->easing.coefficientC = v.coefficientC;
      }
      s.easing.startRange = {f(v.startRange.second), f(v.startRange.first)};
      s.easing.endRange = {f(v.endRange.second), f(v.endRange.first)};
      e.easing.startRange = {g(v.startRange.first), g(v.startRange.second)};
      e.easing.endRange = {g(v.endRange.first), g(v.endRange.second)};
    }
  }
  Ring_ReadLocation(reader, locations[0]);
  Ring_ReadLocation(reader, locations[1]);
  Ring_ReadSingle(reader, centerRatio, version, false);
  for (ColorParams &c : colors) c.Load(reader, version);
  if (version < 3) reader.Skip(4);
  const float m = effect_->GetMagnification();
  for (RingLocationParams &l : locations) {
    // Mirroring and scaling go through Ring_EachVector and so leave the easing coefficients alone.
    // Locations from before version 8 are mirrored but not magnified.
    if (setting.GetCoordinateSystem() == COORDINATE_LEFT_HANDED) Ring_EachVector(l, [](Float2 &v) { v.y = -v.y; });
    if (version >= 8) Ring_EachVector(l, [m](Float2 &v) { v.x *= m, v.y *= m; });
  }
}

// Returns the first value of the parameter. For easing it also stores the two drawn ends, which
// each update then interpolates, so it must run once per instance before any update. An unknown
// kind gives 0 and draws nothing.
static float Ring_InitSingle(const RingSingleParams &p, EasingValues<float> &values, IRandObject &random) {
  if (p.kind == 0) return p.fixed;
  if (p.kind == 1) return p.range.Draw(random);
  if (p.kind == 2) {
    values.start = p.easing.startRange.Draw(random);
    values.end = p.easing.endRange.Draw(random);
    return values.start;
  }
  return 0;
}

static Float2 Ring_Draw(const Float2 range[2], IRandObject &random) {
  const float x = random.RandomRange(range[1].x, range[0].x);
  const float y = random.RandomRange(range[1].y, range[0].y);
  return {x, y};
}

void EffectNodeRing::InitializeRenderedInstance(Instance &instance, SpawnGroup *, ManagerImplemented *) {
  RingInstanceState &r = instance.ring;
  IRandObject &random = instance.random;
  r.single[0] = Ring_InitSingle(angles[0], r.singleEasing[0], random);
  r.single[1] = Ring_InitSingle(angles[1], r.singleEasing[1], random);
  for (int k = 0; k < 2; ++k) {
    const RingLocationParams &l = locations[k];
    if (l.kind == 0) {
      r.location[k] = l.fixed;
    } else if (l.kind == 1 || l.kind == 2) {
      // Kind 1 draws three vectors and kind 2 draws two. The first is the starting place in both,
      // so the ring is placed correctly before its first update.
      for (int j = 0; j < (l.kind == 1 ? 3 : 2); ++j) r.drawn[k][j] = Ring_Draw(l.ranges[j], random);
      r.location[k] = r.drawn[k][0];
    }
  }
  r.single[2] = Ring_InitSingle(centerRatio, r.singleEasing[2], random);
  for (int k = 0; k < 3; ++k) colors[k].InitValues(r.colorValues[k], random);
  for (int k = 0; k < 3; ++k) r.own[k] = colors[k].Calculate(r.colorValues[k], instance.livingTime, instance.life);
  // Index 1 is the centre colour, the one Draw passes as centerColor, and it is the one children
  // inherit.
  instance.colorForChildren = Inherit(instance, r.own[1]);
}

void EffectNodeRing::UpdateRenderedInstance(Instance &instance, SpawnGroup *, ManagerImplemented *) {
  RingInstanceState &r = instance.ring;
  const float T = instance.livingTime;
  const float t = LifeRatio(T, instance.life);
  const RingSingleParams *singles[3] = {&angles[0], &angles[1], &centerRatio};
  for (int k = 0; k < 3; ++k) {
    // Only the two ends are drawn, so a stored middle point is not eased through.
    if (singles[k]->kind == 2) r.single[k] = singles[k]->easing.GetValueOfEnds(r.singleEasing[k], t);
  }
  for (int k = 0; k < 2; ++k) {
    const RingLocationParams &l = locations[k];
    const Float2 *d = r.drawn[k];
    if (l.kind == 1) {
      // Start plus velocity times age plus half the acceleration times age squared. A start of 1,
      // velocity 0.5 and acceleration 0.1 at age 10 give 1 + 5 + 5 = 11.
      r.location[k] = {d[2].x * T * T * 0.5f + (d[1].x * T + d[0].x), d[2].y * T * T * 0.5f + (d[1].y * T + d[0].y)};
    } else if (l.kind == 2) {
      // The cubic has no constant term, so the movement begins exactly at the first vector. It
      // arrives at the second only when the three coefficients add up to 1; with A and B at 0 and
      // C at 1 it is linear.
      const float e = l.A * t * t * t + l.B * t * t + l.C * t;
      r.location[k] = {d[0].x + (d[1].x - d[0].x) * e, d[0].y + (d[1].y - d[0].y) * e};
    }
  }
  const float fade = GetFadeFactor(instance);
  for (int k = 0; k < 3; ++k) {
    r.own[k] = colors[k].Calculate(r.colorValues[k], instance.livingTime, instance.life);
    // The faded colour is stored without inheritance, as for the other node types, because Draw
    // multiplies the inherited colour in.
    if (fade != 1.0f) r.own[k].a = uint8_t(float(r.own[k].a) * fade);
  }
  instance.colorForChildren = Inherit(instance, r.own[1]);
}

void EffectNodeRing::BeginDraw(int32_t count, ManagerImplemented *manager, InstanceGlobal *global, void *userData) {
  CountedPtr<RingRenderer> renderer = manager->GetRingRenderer();
  if (!renderer) return;
  FillNodeCommon(nodeParams, manager, global);
  nodeParams.billboardType = billboardType;
  nodeParams.vertexCount = vertexCount;
  nodeParams.startingFade = startingFade;
  nodeParams.endingFade = endingFade;
  renderer->BeginDraw(&nodeParams, count, userData);
}

void EffectNodeRing::Draw(Instance &instance, Instance *, int32_t, ManagerImplemented *manager, void *userData) {
  CountedPtr<RingRenderer> renderer = manager->GetRingRenderer();
  if (!renderer) return;
  const RingInstanceState &r = instance.ring;
  RingInstanceParams p;
  p.globalMatrix = instance.GetRenderMatrix();
  p.outerLocation = r.location[0];
  p.innerLocation = r.location[1];
  p.startingAngle = r.single[0];
  p.endingAngle = r.single[1];
  p.centerRatio = r.single[2];
  // The order outer, centre, inner must match the order in which the colours were read and
  // calculated, since r.own is indexed alike.
  Rgba8 *out[3] = {&p.outerColor, &p.centerColor, &p.innerColor};
  const InstanceGlobal *global = instance.GetInstanceGlobal();
  for (int k = 0; k < 3; ++k) {
    *out[k] = Inherit(instance, r.own[k]);
    if (global->allColorSet) Rgba8::Multiply(*out[k], *out[k], global->allColor);
  }
  FillCommon(p, instance);
  renderer->DrawInstance(&nodeParams, &p, userData);
}

void EffectNodeRing::EndDraw(ManagerImplemented *manager, void *userData) {
  if (CountedPtr<RingRenderer> renderer = manager->GetRingRenderer()) renderer->EndDraw(&nodeParams, userData);
}

// ---- Reader -------------------------------------------------------------------------------------------------------

EffectNode *CreateNode(LoadedEffect *effect, EffectNode *parent, EffectBinaryReader &reader) {
  const int32_t generation = parent != nullptr ? parent->GetGeneration() + 1 : 0;
  // Tested before anything is read or allocated, which also bounds the recursion between this
  // function and LoadNodeRecord on deeply nested data.
  if (generation >= PY_GENERATION_LIMIT) return nullptr;
  const int32_t type = reader.ReadInt32();
  if (reader.Failed()) return nullptr;
  EffectNodeImplemented *node = nullptr;
  switch (type) {
    case NODE_ROOT: node = new EffectNodeRoot(effect, generation); break;
    case NODE_PLAIN: node = new EffectNodeImplemented(effect, generation); break;
    case NODE_SPRITE: node = new EffectNodeSprite(effect, generation); break;
    case NODE_RIBBON: node = new EffectNodeRibbon(effect, generation); break;
    case NODE_MODEL: node = new EffectNodeModel(effect, generation); break;
    case NODE_RING: node = new EffectNodeRing(effect, generation); break;
    case NODE_TRACK: node = new EffectNodeTrack(effect, generation); break;
    // The length of an unknown record cannot be known, so it cannot be skipped, and the read
    // fails.
    default: return nullptr;
  }
  if (!node->LoadNodeRecord(reader, type, *effect->GetSetting())) {
    // Deleting the node also frees the children it had already taken, so a failed read leaves
    // nothing behind at any level. On success the caller owns the returned node.
    delete node;
    return nullptr;
  }
  return node;
}

}  // namespace Pyrelith
