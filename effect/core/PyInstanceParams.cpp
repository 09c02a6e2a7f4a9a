// Translation, scaling and alpha-cutoff blocks. Blocks with a size field are parsed from exactly
// their bytes and the reader moves on by the size; a curve path of length or scale 0 does not move,
// and a four-point cutoff over a life of 0 frames holds its end value.

#include "PyInstanceParams.h"

#include <cmath>

namespace Pyrelith {

// ---- Internal functions -----------------------------------------------------------------------------------

namespace {

// A payload of size bytes at the reader's position (empty and the reader failed when it does not fit).
EffectBinaryReader Payload(EffectBinaryReader &reader, int32_t size) {
  // Payload leaves the reader where it is. Each caller skips the size itself once it has parsed,
  // so the start of the next block depends on the size word and not on how many fields were read.
  if (size < 0 || !reader.Fits(size)) reader.Fail();
  return EffectBinaryReader(reader.Failed() ? nullptr : reader.Current(), reader.Failed() ? 0 : size);
}

// A size word and a position-velocity-acceleration payload of that size (references from version 14).
void ReadSizedPva(EffectBinaryReader &reader, int32_t version, ReferencePair refs[3], Float3Range ranges[3]) {
  // The layout is the size, then all three reference pairs, then all three ranges. Before version
  // 14 the pairs are missing from the data and refs keeps what the caller put there.
  const int32_t size = reader.ReadInt32();
  EffectBinaryReader p = Payload(reader, size);
  if (version >= 14) {
    for (int i = 0; i < 3; ++i) ReadReferences(p, refs[i]);
  }
  for (int i = 0; i < 3; ++i) ReadRange(p, ranges[i]);
  reader.Skip(size);
}

void ScaleRange(Float3Range &r, float m) {
  r.first.MultiplyAssign(m);
  r.second.MultiplyAssign(m);
}

// A missing curve gives zero on each axis. That is neutral for a translation but not for a scale,
// so ScalingParams::Evaluate tests its curve before it calls this.
Vec3f CurveValue(const KeyframeCurveVec3 *curve, float t, float life) {
  float v[3] = {0, 0, 0};
  if (curve != nullptr) curve->GetValues(t, life, v);
  return {v[0], v[1], v[2]};
}

// Called from the InitState methods, so an instance draws its offsets once and adds the same ones
// to the curve at each evaluation.
Vec3f Offsets(const KeyframeCurveVec3 *curve, IRandObject &random) {
  float v[3] = {0, 0, 0};
  if (curve != nullptr) curve->GetRandomOffsets(random, v);
  return {v[0], v[1], v[2]};
}

}  // namespace

// ---- Translation -------------------------------------------------------------------------------------------

void TranslationParams::Load(EffectBinaryReader &reader, int32_t version) {
  kind = reader.ReadInt32();
  if (reader.Failed()) return;
  switch (kind) {
    case TRANSLATION_FIXED: {
      const int32_t size = reader.ReadInt32();
      EffectBinaryReader p = Payload(reader, size);
      if (version >= 14) p.ReadInto(fixed.reference);
      p.ReadInto(&fixed.position.x, 3);
      reader.Skip(size);
      // Before version 14 no reference can replace the zero position, so the block yields the
      // origin for good. The default case of Value returns the same vector without reading the
      // block.
      if (version < 14 && fixed.position.x == 0 && fixed.position.y == 0 && fixed.position.z == 0) kind = TRANSLATION_NONE;
      break;
    }
    case TRANSLATION_PVA: {
      ReferencePair refs[3];
      Float3Range ranges[3];
      ReadSizedPva(reader, version, refs, ranges);
      pva.positionReferences = refs[0], pva.velocityReferences = refs[1], pva.accelerationReferences = refs[2];
      pva.position = ranges[0], pva.velocity = ranges[1], pva.acceleration = ranges[2];
      break;
    }
    case TRANSLATION_EASING: {
      const int32_t size = reader.ReadInt32();
      // Called for its check alone: it fails the reader when the size is negative or does not fit,
      // so the easing below is handed a pointer only when that many bytes are there.
      Payload(reader, size);
      if (!reader.Failed()) easing.Load(reader.Current(), size, version);
      reader.Skip(size);
      break;
    }
    case TRANSLATION_FCURVE:
      reader.ReadInt32();  // a size the curve does not need
      curve = std::make_unique<KeyframeCurveVec3>(0.0f);
      curve->Load(reader, version);
      break;
    case TRANSLATION_CURVE:
      // The curve path and the view offset have no size word. Their fields come straight from the
      // reader, and the order of these reads is the stored layout, with the maximum distance
      // before the minimum.
      reader.ReadInto(curvePath.index);
      reader.ReadInto(curvePath.scale);
      reader.ReadInto(curvePath.moveSpeed);
      reader.ReadInto(curvePath.loop);
      break;
    case TRANSLATION_VIEW_OFFSET:
      reader.ReadInto(viewOffset.distanceMax);
      reader.ReadInto(viewOffset.distanceMin);
      break;
    default: break;
  }
}

// Scales the stored block in place, so a second call would multiply again. A curve path is left
// out here because Value passes the magnification to PointAt with the path's own scale.
void TranslationParams::ApplyMagnification(float m) {
  switch (kind) {
    case TRANSLATION_FIXED: fixed.position.MultiplyAssign(m); break;
    case TRANSLATION_PVA:
      ScaleRange(pva.position, m);
      ScaleRange(pva.velocity, m);
      ScaleRange(pva.acceleration, m);
      break;
    case TRANSLATION_EASING:
      ScaleRange(easing.startRange, m);
      ScaleRange(easing.endRange, m);
      // The middle point of a three-point path is a position too: left as it is, the path would bend
      // through an unscaled point.
      ScaleRange(easing.middleRange, m);
      break;
    case TRANSLATION_FCURVE:
      if (curve) {
        for (KeyframeCurve &c : curve->curves) c.Scale(m);
      }
      break;
    default: break;
  }
}

Vec3f TranslationParams::Value(const TranslationState &state, const InstanceParamContext &context, float t,
                               float life) const {
  switch (kind) {
    case TRANSLATION_FIXED:
      // A reference of 0 or more takes the position from the equations at each evaluation, so it
      // can change during the life; -1 means the stored position.
      return Vec3f::FromFloat3(fixed.reference >= 0 ? ResolveDynamicFloat3(context.equations, fixed.reference, fixed.position)
                                                    : fixed.position);
    // Closed form p + v t + a t²/2, not a running sum. With position 1, velocity 2, acceleration
    // 0.5 and t = 4 an axis gives 1 + 8 + 4 = 13.
    case TRANSLATION_PVA: return state.position + state.velocity * t + state.acceleration * (0.5f * t * t);
    case TRANSLATION_EASING: return easing.GetValue(state.easing, LifeRatio(t, life));
    case TRANSLATION_FCURVE: {
      Vec3f v = state.offsets + CurveValue(curve.get(), t, life);
      // Mirrored after the offsets are added, so the random offset on z changes sign together with
      // the curve's value.
      if (context.coordinateSystem == 0) v.z = -v.z;
      return v;
    }
    case TRANSLATION_CURVE: {
      const Curve *path = context.pathCurve;
      if (path == nullptr) return {};
      // A path of length or scale 0 would divide by zero: the instance does not move along it.
      const float span = path->length * curvePath.scale;
      // The second test also rejects a span so small that its reciprocal overflows, and a NaN
      // span, which passes the first one. The origin returned here is the same each time, so Step
      // reports no move.
      if (!(span != 0) || !std::isfinite(1.0f / span)) return {};
      // The fraction of the path covered so far: length 10, scale 2 and speed 1 give a span of 20,
      // so t = 5 is a quarter of the way.
      float u = t * (1.0f / span) * curvePath.moveSpeed;
      // A loop value of 1 stops at the end of the path and other values start over: u = 1.25
      // becomes 1 in the first case and 0.25 in the second.
      u = curvePath.loop == 1 ? std::min(u, 1.0f) : std::fmod(u, 1.0f);
      return path->PointAt(u, context.magnification * curvePath.scale);
    }
    default: return {};
  }
}

Vec3f TranslationParams::InitState(TranslationState &state, IRandObject &random, const InstanceParamContext &context,
                                   float t, float life) const {
  Vec3f value;
  switch (kind) {
    case TRANSLATION_PVA: {
      // All three ranges are resolved before the first draw. An equation may draw random numbers
      // itself, so moving a resolve behind a Draw would change what a fixed seed replays.
      const Float3Range position = ResolveRange(pva.position, pva.positionReferences, context.equations, context.units);
      const Float3Range velocity = ResolveRange(pva.velocity, pva.velocityReferences, context.equations, context.units);
      const Float3Range acceleration =
          ResolveRange(pva.acceleration, pva.accelerationReferences, context.equations, context.units);
      state.position = position.Draw(random);
      state.velocity = velocity.Draw(random);
      state.acceleration = acceleration.Draw(random);
      // The start is the drawn position, not the value at t. The first Step then returns the whole
      // move since time 0, v t + a t²/2.
      value = state.position;
      break;
    }
    case TRANSLATION_EASING:
      easing.Init(state.easing, context.equations, random, context.units);
      // As with the drawn position above, the start value is taken as it is, without easing it to
      // t.
      value = state.easing.start;
      break;
    case TRANSLATION_FCURVE:
      state.offsets = Offsets(curve.get(), random);
      value = Value(state, context, t, life);
      break;
    case TRANSLATION_VIEW_OFFSET:
      // Only a distance is drawn for this kind, and it is kept in the state; Step returns no move
      // for it.
      state.viewOffsetDistance = random.RandomRange(viewOffset.distanceMin, viewOffset.distanceMax);
      break;
    // Fixed, curve-path and absent translations need no draw of their own here, so their first
    // value is simply the one at t.
    default: value = Value(state, context, t, life); break;
  }
  // Step subtracts this value, so it must be set for each kind before the first Step.
  state.previous = value;
  return value;
}

// Returns a difference and stores the new value, so each call uses up the move: a second call with
// an unchanged value gives zero. The moves add up to the latest value minus the first one, however
// the time was divided into steps. With values 2, 5 and 9 the steps are 3 and 4, and their sum is
// 9 - 2.
Vec3f TranslationParams::Step(TranslationState &state, const InstanceParamContext &context, float t, float life) const {
  if (kind == TRANSLATION_VIEW_OFFSET) return {};
  const Vec3f value = Value(state, context, t, life);
  const Vec3f step = value - state.previous;
  state.previous = value;
  return step;
}

// ---- Scaling ---------------------------------------------------------------------------------------------------

void ScalingParams::Load(EffectBinaryReader &reader, int32_t version) {
  kind = reader.ReadInt32();
  if (reader.Failed()) return;
  switch (kind) {
    case SCALING_FIXED: {
      const int32_t size = reader.ReadInt32();
      EffectBinaryReader p = Payload(reader, size);
      if (version >= 14) p.ReadInto(fixed.reference);
      p.ReadInto(&fixed.scale.x, 3);
      reader.Skip(size);
      // The reference is tested instead of the version: it stays at -1 when an older block does
      // not store one. A scale of 1 on each axis with no equation behind it equals the default
      // result of Evaluate.
      if (fixed.reference < 0 && fixed.scale.x == 1 && fixed.scale.y == 1 && fixed.scale.z == 1) kind = SCALING_NONE;
      break;
    }
    case SCALING_PVA: {
      ReferencePair refs[3];
      Float3Range ranges[3];
      ReadSizedPva(reader, version, refs, ranges);
      pva.scaleReferences = refs[0], pva.velocityReferences = refs[1], pva.accelerationReferences = refs[2];
      pva.scale = ranges[0], pva.velocity = ranges[1], pva.acceleration = ranges[2];
      break;
    }
    case SCALING_EASING:
    case SCALING_UNIFORM_EASING: {
      const int32_t size = reader.ReadInt32();
      Payload(reader, size);
      // Both easing kinds share this size check and the skip below; only the object that parses
      // the bytes differs.
      if (!reader.Failed()) {
        if (kind == SCALING_EASING) {
          easing.Load(reader.Current(), size, version);
        } else {
          uniformEasing.Load(reader.Current(), size, version);
        }
      }
      reader.Skip(size);
      break;
    }
    case SCALING_UNIFORM_PVA: {
      const int32_t size = reader.ReadInt32();
      EffectBinaryReader p = Payload(reader, size);
      // The uniform form stores three plain ranges and no references in any version, so InitState
      // draws from them without resolving equations.
      ReadRange(p, uniformPva.value);
      ReadRange(p, uniformPva.velocity);
      ReadRange(p, uniformPva.acceleration);
      reader.Skip(size);
      break;
    }
    case SCALING_FCURVE:
      // The size word is read only to step over it. The curve reads on from the main reader and
      // determines itself where the block ends.
      reader.ReadInt32();
      curve = std::make_unique<KeyframeCurveVec3>(1.0f);
      curve->Load(reader, version);
      // Set after Load, so each axis ends with 1, the neutral factor, whatever Load left in the
      // field.
      for (KeyframeCurve &c : curve->curves) c.defaultValue = 1.0f;
      break;
    case SCALING_UNIFORM_FCURVE:
      reader.ReadInt32();
      uniformCurve = std::make_unique<KeyframeCurve>(1.0f);
      uniformCurve->Load(reader);
      break;
    default: break;
  }
}

void ScalingParams::InitState(ScalingState &state, IRandObject &random, const InstanceParamContext &context) const {
  switch (kind) {
    // Resolved here too: a per-use equation's random draws take their place in the instance's sequence.
    case SCALING_FIXED: state.scale = Evaluate(state, context, 0, 0); break;
    case SCALING_PVA:
      // Here each range is resolved and drawn before the next is resolved, unlike the translation,
      // which resolves all three first. Both orders are part of the random sequence of a seed and
      // must stay as they are.
      state.scale = ResolveRange(pva.scale, pva.scaleReferences, context.equations, context.units).Draw(random);
      state.velocity = ResolveRange(pva.velocity, pva.velocityReferences, context.equations, context.units).Draw(random);
      state.acceleration =
          ResolveRange(pva.acceleration, pva.accelerationReferences, context.equations, context.units).Draw(random);
      state.scale.w = state.velocity.w = state.acceleration.w = 1;
      break;
    case SCALING_EASING: easing.Init(state.easing, context.equations, random, context.units); break;
    case SCALING_UNIFORM_PVA:
      state.uniform = uniformPva.value.Draw(random);
      state.uniformVelocity = uniformPva.velocity.Draw(random);
      state.uniformAcceleration = uniformPva.acceleration.Draw(random);
      break;
    case SCALING_UNIFORM_EASING: uniformEasing.Init(state.uniformEasing, context.equations, random, context.units); break;
    // With no curve Offsets returns zeros and draws nothing, and Evaluate then gives a scale of 1.
    case SCALING_FCURVE: state.offsets = Offsets(curve.get(), random); break;
    case SCALING_UNIFORM_FCURVE: state.uniformOffset = uniformCurve ? uniformCurve->GetRandomOffset(random) : 0.0f; break;
    default: break;
  }
}

// Returns the full scale at t, not a change since the last call as the translation's Step does.
// The state is const, so evaluating twice or out of order does no harm to it.
Vec3f ScalingParams::Evaluate(const ScalingState &state, const InstanceParamContext &context, float t, float life) const {
  switch (kind) {
    case SCALING_FIXED:
      return Vec3f::FromFloat3(fixed.reference >= 0 ? ResolveDynamicFloat3(context.equations, fixed.reference, fixed.scale)
                                                    : fixed.scale);
    case SCALING_PVA: return state.scale + state.velocity * t + state.acceleration * (0.5f * t * t);
    case SCALING_EASING: return easing.GetValue(state.easing, LifeRatio(t, life));
    case SCALING_UNIFORM_PVA: {
      // One quadratic shared by the three axes: value 1, velocity 0.5 and acceleration 0.25 give
      // 0.5 + (1 + 1) = 2.5 at t = 2.
      const float f = state.uniformAcceleration * t * t * 0.5f + (state.uniformVelocity * t + state.uniform);
      return {f, f, f};
    }
    case SCALING_UNIFORM_EASING: {
      const float f = uniformEasing.GetValue(state.uniformEasing, LifeRatio(t, life));
      return {f, f, f};
    }
    case SCALING_FCURVE: {
      // Starts from 1 because CurveValue turns a missing curve into 0, which would shrink the
      // instance to nothing.
      Vec3f v(1, 1, 1);
      if (curve) v = CurveValue(curve.get(), t, life);
      return state.offsets + v;
    }
    case SCALING_UNIFORM_FCURVE: {
      // The timeline is passed as frames because this curve's block holds no word that says
      // otherwise. The offset drawn in InitState is added to the curve, not multiplied.
      const float f = (uniformCurve ? uniformCurve->GetValue(t, life, TIMELINE_FRAMES) : 1.0f) + state.uniformOffset;
      return {f, f, f};
    }
    default: return {1, 1, 1};
  }
}

// ---- Alpha cutoff ------------------------------------------------------------------------------------------------

void AlphaCutoffParams::Load(EffectBinaryReader &reader, int32_t version) {
  kind = reader.ReadInt32();
  const int32_t size = reader.ReadInt32();
  // An unknown kind still has its payload skipped by size, so the edge fields behind it are read
  // from the right place.
  EffectBinaryReader p = Payload(reader, size);
  switch (kind) {
    case ALPHA_CUTOFF_FIXED:
      // Unlike the fixed translation and scale, the reference is read in each version, without a
      // test for version 14.
      p.ReadInto(fixed.reference);
      p.ReadInto(fixed.threshold);
      break;
    case ALPHA_CUTOFF_FOUR_POINT:
      for (int i = 0; i < 6; ++i) {
        if (i == 1 || i == 4) {  // transition lengths in frames, stored as integers
          const int32_t a = p.ReadInt32(), b = p.ReadInt32();
          // The pair is stored only when both integers were read; otherwise the entry keeps its
          // earlier range.
          if (!p.Failed()) fourPoint[i] = {float(a), float(b)};
        } else {
          ReadRange(p, fourPoint[i]);
        }
      }
      break;
    case ALPHA_CUTOFF_EASING:
      if (!reader.Failed()) easing.Load(reader.Current(), size, version);
      break;
    case ALPHA_CUTOFF_FCURVE:
      curve = std::make_unique<KeyframeCurve>(0.0f);
      curve->Load(p);
      break;
    default: break;
  }
  reader.Skip(size);
  reader.ReadInto(edgeThreshold);
  uint8_t c[4];
  // The colour changes only when all four bytes were read, since c holds nothing defined before
  // that.
  if (reader.ReadBytes(c, 4)) edgeColor = Rgba8(c[0], c[1], c[2], c[3]);
  if (version >= 1606) {
    reader.ReadInto(edgeColorScale);
  } else {
    // Before version 1606 the scale is stored as an integer and converted: a stored 3 becomes 3.0.
    const int32_t s = reader.ReadInt32();
    if (!reader.Failed()) edgeColorScale = float(s);
  }
}

void AlphaCutoffParams::InitState(AlphaCutoffState &state, IRandObject &random, const InstanceParamContext &context) const {
  switch (kind) {
    // A referenced threshold is not known yet and is left at 0 in the state; Evaluate resolves it
    // at each call and does not read this field.
    case ALPHA_CUTOFF_FIXED: state.threshold = fixed.reference < 0 ? fixed.threshold : 0.0f; break;
    case ALPHA_CUTOFF_FOUR_POINT:
      for (int i = 0; i < 6; ++i) {
        const float v = fourPoint[i].Draw(random);
        // Transition lengths are whole frames, so the drawn fraction is dropped: 6.7 becomes 6.
        // The four threshold values keep theirs.
        state.values[i] = i == 1 || i == 4 ? std::trunc(v) : v;
      }
      break;
    case ALPHA_CUTOFF_EASING: easing.Init(state.easing, context.equations, random, context.units); break;
    case ALPHA_CUTOFF_FCURVE: state.offset = curve ? curve->GetRandomOffset(random) : 0.0f; break;
    default: break;
  }
}

float AlphaCutoffParams::Evaluate(const AlphaCutoffState &state, const InstanceParamContext &context, float t,
                                  float life) const {
  const float c = LifeRatio(t, life);
  switch (kind) {
    case ALPHA_CUTOFF_FIXED:
      return fixed.reference >= 0 ? ResolveDynamicFloat(context.equations, fixed.reference, fixed.threshold)
                                  : fixed.threshold;
    case ALPHA_CUTOFF_FOUR_POINT: {
      if (life == 0) return state.values[5];
      // The four points as fractions of the life. A life of 100 with transitions of 20 and 30
      // frames gives 0, 0.2, 0.7 and 1; at c = 0.1 the first segment is half done, so values 0 and
      // 0.5 blend to 0.25.
      const float fraction[4] = {0, state.values[1] / life, (life - state.values[4]) / life, 1};
      const float value[4] = {state.values[0], state.values[2], state.values[3], state.values[5]};
      for (int i = 1; i < 4; ++i) {
        // The first matching segment wins. When the transitions overlap, the middle one cannot
        // match: a life of 10 with lengths 8 and 6 gives points 0.8 and 0.4, so the first segment
        // runs to 0.8 and the last one takes over part of the way through.
        if (fraction[i] > 0 && c >= fraction[i - 1] && c <= fraction[i]) {
          const float span = fraction[i] - fraction[i - 1];
          // A segment without length takes its end value instead of dividing by zero.
          const float k = span > 0 ? (c - fraction[i - 1]) / span : 1.0f;
          return value[i - 1] + (value[i] - value[i - 1]) * k;
        }
      }
      return 1.0f;
    }
    case ALPHA_CUTOFF_EASING: return easing.GetValue(state.easing, c);
    // Curve and offset are both in percent and are added before the division: 40 and 10 give a
    // threshold of 0.5.
    case ALPHA_CUTOFF_FCURVE: return ((curve ? curve->GetValue(t, life, TIMELINE_FRAMES) : 0.0f) + state.offset) / 100.0f;
    default: return 0.0f;
  }
}

void AlphaCutoffParams::ApplyTo(BasicRenderParams &basic) const {
  basic.edgeThreshold = edgeThreshold;
  basic.edgeColor = edgeColor;
  basic.edgeColorScale = edgeColorScale;
  // Decided from the stored kind and threshold alone. The kinds that vary over the life keep the
  // cutoff enabled even while their current value is 0.
  basic.alphaCutoffEnabled = !(kind == ALPHA_CUTOFF_FIXED && fixed.threshold == 0.0f);
}

}  // namespace Pyrelith
