// Easing curves and eased values, gradients, and the rotation block: reading, per-instance
// initialisation and the per-update rotation.

#include "PyEasing.h"

#include <algorithm>
#include <cmath>

namespace Pyrelith {

// ---- Constants ------------------------------------------------------------------------------------------

static constexpr float PY_MIDDLE_RATIO_EPSILON = 1e-6f;
// Easing_DrawAxis compares the drawn axis with this length before normalising it, because the
// reciprocal square root of a zero length has no finite value.
static constexpr float PY_AXIS_MIN_LENGTH = 0.001f;
// Channel indices are bytes: at most 256 numbers are drawn per range.
static constexpr int32_t PY_EASING_MAX_RANDOMS = 256;
// Seven four-byte values: the two start bounds, the two end bounds and the three coefficients,
// which is what the float form of ParameterEasing reads when it has neither references nor the
// extended fields.
static constexpr int64_t PY_OLD_AXIS_EASING_BYTES = 28;

// File versions from which a layout grows: the first puts equation reference indices ahead of the
// fixed and PVA values, the second puts a size word ahead of the axis easing's angle block.
enum : int32_t { PY_V_ROTATION_REFERENCES = 14, PY_V_AXIS_EASING = 1608 };

// ---- Internal functions ------------------------------------------------------------------------------------

static float Easing_Power(float x, int n) {
  // Starting from x means the loop multiplies n - 1 times, so n = 3 gives x * x * x and an n of 1
  // or less gives x itself.
  float p = x;
  for (int i = 1; i < n; ++i) p *= x;
  return p;
}

// Four parabolas that meet at height 1, at u = 4/11, 8/11 and 10/11. The first rises from 0; the
// others dip from 1 and return to it, with their lowest points at 6/11 (about 0.74), 9/11 (about
// 0.93) and 21/22 (about 0.98). The subtracted constants are the squared half widths, which keeps
// the pieces joined.
static float Easing_Bounce(float u) {
  if (u < 0.36363637f) {
    const float v = u * 0.25f * 11.0f;
    return v * v;
  }
  if (u < 0.72727275f) {
    const float v = u - 0.36363637f - 0.18181819f;
    return (v * v - 0.033057854f) * 8.0f + 1.0f;
  }
  if (u < 0.90909094f) {
    const float v = u - 0.72727275f - 0.09090909f;
    return (v * v - 0.008264463f) * 8.0f + 1.0f;
  }
  const float v = u - 0.90909094f - 0.045454547f;
  return (v * v - 0.0020661158f) * 8.0f + 1.0f;
}

// Runs from 0 at c = 0 to 1 at c = 1 but is negative up to c of about 0.64, which makes the pull
// back: c = 0.5 gives 0.35 - 0.45 = -0.1.
static float Easing_Back(float c) { return 2.8f * c * c * c - 1.8f * c * c; }

// These overload pairs let the ParameterEasing template treat float and Vec3f alike. Equality is
// exact, without a tolerance, and the Vec3f form of Easing_Finish overwrites w with 1, whatever
// the easing arithmetic left there.
static bool Easing_Equal(float a, float b) { return a == b; }
static bool Easing_Equal(const Vec3f &a, const Vec3f &b) { return a.IsExactlyEqual(b); }
static float Easing_Distance(float a, float b) { return std::fabs(b - a); }
static float Easing_Distance(const Vec3f &a, const Vec3f &b) { return (b - a).Length(); }
static float Easing_Finish(float v) { return v; }
static Vec3f Easing_Finish(Vec3f v) {
  v.w = 1.0f;
  return v;
}

// The two bounds of a range with their dynamic-equation references applied.
FloatRange ResolveRange(const FloatRange &range, const ReferencePair &refs, const EquationContext &context,
                                 const UnitConversion &) {
  // Works on a copy, so the loaded range stays as read and can be resolved again for the next
  // instance. The unit conversion is unused for floats; the parameter is there so that Init can
  // call either overload in the same way.
  FloatRange r = range;
  const int32_t index[2] = {refs.first, refs.second};
  float pair[2] = {r.first, r.second};
  ResolveDynamicFloatRange(context, index, pair);
  r.first = pair[0], r.second = pair[1];
  return r;
}

// The vector form also hands the unit factor and its inverse to the equation code; the stored
// range is again left untouched.
Float3Range ResolveRange(const Float3Range &range, const ReferencePair &refs,
                                  const EquationContext &context, const UnitConversion &units) {
  Float3Range r = range;
  const int32_t index[2] = {refs.first, refs.second};
  Float3 pair[2] = {r.first, r.second};
  ResolveDynamicFloat3Range(context, index, pair, units.factor, units.inverseFactor);
  r.first = pair[0], r.second = pair[1];
  return r;
}

void ReadRange(EffectBinaryReader &reader, FloatRange &r) {
  reader.ReadInto(r.first);
  reader.ReadInto(r.second);
}

// Each bound is read as three consecutive floats starting at x, so x, y and z must stay adjacent
// and in this order in Float3.
void ReadRange(EffectBinaryReader &reader, Float3Range &r) {
  reader.ReadInto(&r.first.x, 3);
  reader.ReadInto(&r.second.x, 3);
}

void ReadReferences(EffectBinaryReader &reader, ReferencePair &p) {
  reader.ReadInto(p.first);
  reader.ReadInto(p.second);
}

// Mirroring helpers for ConvertToLeftHanded: ranges of x, y, z angles change the sign of x and y,
// while ranges of rotation axes change the sign of z.
static void Easing_NegateXY(Float3 &v) { v.x = -v.x, v.y = -v.y; }
static void Easing_NegateXY(Float3Range &r) { Easing_NegateXY(r.first), Easing_NegateXY(r.second); }
static void Easing_NegateZ(Float3Range &r) { r.first.z = -r.first.z, r.second.z = -r.second.z; }

// A unit axis drawn from a range; a near-zero one becomes (0, 1, 0).
static Vec3f Easing_DrawAxis(const Float3Range &range, IRandObject &random) {
  Vec3f axis = range.Draw(random);
  // The replacement has to come before the scaling below, which would otherwise work on a length
  // at or near zero.
  if (axis.Length() < PY_AXIS_MIN_LENGTH) axis = Vec3f(0, 1, 0);
  return axis * RsqrtEstimate(axis.LengthSq());
}

// ---- Easing curves -------------------------------------------------------------------------------------------

float EvaluateEasingCurve(int32_t kind, float x, float A, float B, float C) {
  // The out curves are the in curves turned round, 1 - f(1 - x), and the in-out curves join a
  // half-size in curve and a half-size out curve at x = 0.5.
  const float a = 1.0f - x;
  switch (kind) {
    // The cubic A*x^3 + B*x^2 + C*x has no constant term, so it is 0 at x = 0, but it reaches 1 at
    // x = 1 only when the three coefficients add up to 1.
    case EASING_COEFFICIENTS: return ((x * A) * x) * x + (x * B) * x + x * C;
    case EASING_LINEAR: return x;
    case EASING_IN_BACK: return Easing_Back(x);
    case EASING_OUT_BACK: return 1.0f - Easing_Back(a);
    case EASING_IN_OUT_BACK:
      return x <= 0.5f ? Easing_Back(2.0f * x) * 0.5f : 1.0f - Easing_Back(2.0f * a) * 0.5f;
    case EASING_IN_BOUNCE: return 1.0f - Easing_Bounce(a);
    case EASING_OUT_BOUNCE: return Easing_Bounce(x);
    case EASING_IN_OUT_BOUNCE:
      return x <= 0.5f ? (1.0f - Easing_Bounce(1.0f - 2.0f * x)) * 0.5f : Easing_Bounce((x - 0.5f) * 2.0f) * 0.5f + 0.5f;
    default: break;
  }
  // Kinds 10 .. 42: power 2 .. 5 in, out and in-out.
  const int power = kind / 10 + 1, variant = kind % 10;
  // The tens digit gives the power and the units digit the variant: kind 21 is power 3, variant 1,
  // a cubic out curve. Kinds with a units digit above 2, such as 13, and kinds outside the range
  // yield 0, which leaves the value at its start.
  if (kind < EASING_IN_QUADRATIC || kind > EASING_IN_OUT_QUINTIC || variant > 2) return 0.0f;
  if (variant == 0) return Easing_Power(x, power);
  if (variant == 1) return 1.0f - Easing_Power(a, power);
  return x <= 0.5f ? Easing_Power(2.0f * x, power) * 0.5f : 1.0f - Easing_Power(2.0f * a, power) * 0.5f;
}

// ---- ParameterEasing -----------------------------------------------------------------------------------------

template <class T> bool ParameterEasing<T>::Load(const void *data, int32_t size, int32_t version) {
  EffectBinaryReader reader(data, size);
  // The version chooses the layout. Reference pairs precede the ranges they belong to, and the
  // extended form adds the middle point, the curve kind, the channel word and the kinds per
  // component. The order of the reads is the file format and must not change.
  const bool extended = version >= minVersionExtended;
  if (version >= minVersionReferences) {
    ReadReferences(reader, startReferences);
    ReadReferences(reader, endReferences);
  }
  ReadRange(reader, startRange);
  ReadRange(reader, endRange);
  if (extended) {
    int32_t middle = 0;
    reader.ReadInto(middle);
    // The flag changes only after a successful read. The test below uses the local word, which
    // stays 0 on a failed read, so the middle fields are then skipped.
    if (!reader.Failed()) hasMiddle = middle > 0;
    if (middle > 0) {
      ReadReferences(reader, middleReferences);
      ReadRange(reader, middleRange);
    }
    reader.ReadInto(kind);
  }
  // The older layout stores the coefficients unconditionally; the extended one stores them only
  // for the coefficient curve. Reading them for another kind would shift the fields that follow.
  if (!extended || kind == EASING_COEFFICIENTS) {
    reader.ReadInto(coefficientA);
    reader.ReadInto(coefficientB);
    reader.ReadInto(coefficientC);
  }
  if (extended) {
    // One byte per component, lowest byte first, names the random number that component uses.
    // Bytes 0, 0, 1 make x and y share one number, so they move together within their ranges,
    // while z gets its own.
    const uint32_t word = reader.ReadUInt32();
    if (!reader.Failed()) {
      int32_t largest = randomCount;
      for (int c = 0; c < Traits::CHANNELS; ++c) {
        channel[c] = uint8_t(word >> (8 * c));
        largest = std::max<int32_t>(largest, channel[c]);
      }
      randomCount = largest + 1;
    }
    int32_t individual = 0;
    reader.ReadInto(individual);
    if (!reader.Failed()) individualKinds = individual > 0;
    if (individual > 0) {
      // The float form's kind is read only when it is there.
      if (Traits::CHANNELS > 1 || reader.Fits(4)) {
        for (int c = 0; c < Traits::CHANNELS; ++c) reader.ReadInto(individualKind[c]);
      }
    }
  } else {
    // Without a channel word each component takes a random number of its own, in order.
    randomCount = Traits::CHANNELS;
    for (int c = 0; c < Traits::CHANNELS; ++c) channel[c] = uint8_t(c);
  }
  // A false result does not undo anything: fields read before the data ran out keep their new
  // values and the rest keep their earlier ones.
  return !reader.Failed();
}

template <class T> T ParameterEasing<T>::Draw(const Range &range, IRandObject &random) const {
  if constexpr (Traits::CHANNELS == 1) {
    return range.Draw(random);
  } else {
    // randomCount numbers, component c taking number channel[c].
    float r[PY_EASING_MAX_RANDOMS];
    // The clamp keeps the loop inside r. The full count is drawn even if a number is used by no
    // component, so the random sequence advances by the same amount for each draw of this easing.
    const int32_t count = std::clamp(randomCount, 1, PY_EASING_MAX_RANDOMS);
    for (int32_t k = 0; k < count; ++k) r[k] = random.RandomUnit();
    const float *first = &range.first.x, *second = &range.second.x;
    Vec3f v;
    float *out = &v.x;
    for (int c = 0; c < 3; ++c) {
      const float rc = channel[c] < count ? r[channel[c]] : 0.0f;
      // A random number of 0 gives the second bound and 1 the first: with first = 6, second = 2
      // and rc = 0.25 the result is 3. The bounds need not be sorted.
      out[c] = second[c] + rc * (first[c] - second[c]);
    }
    return v;
  }
}

template <class T>
void ParameterEasing<T>::Init(EasingValues<T> &values, const EquationContext &context, IRandObject &random,
                              const UnitConversion &units) const {
  // Ranges are resolved before drawing, and the draws run start, end, then middle. Changing that
  // order would give different values for the same random sequence.
  const Range start = ResolveRange(startRange, startReferences, context, units);
  const Range end = ResolveRange(endRange, endReferences, context, units);
  values.start = Draw(start, random);
  values.end = Draw(end, random);
  values.middleRatio = 0;
  if (hasMiddle) {
    const Range middle = ResolveRange(middleRange, middleReferences, context, units);
    values.middle = Draw(middle, random);
    const float l1 = Easing_Distance(values.start, values.middle);
    const float l2 = Easing_Distance(values.middle, values.end);
    // The middle point's share of the path from start to end: values 0, 3 and 4 give 3 / (3 + 1) =
    // 0.75, so Ease reaches the middle at e = 0.75. When the three points practically coincide the
    // ratio is 0 and the division is avoided.
    values.middleRatio = l1 + l2 > PY_MIDDLE_RATIO_EPSILON ? l1 / (l1 + l2) : 0.0f;
  }
}

template <class T> T ParameterEasing<T>::Ease(const EasingValues<T> &values, float e, bool useMiddle) const {
  const T &y0 = values.start, &y1 = values.middle, &y2 = values.end;
  // Without a middle point e is not clamped, so curves that leave 0..1, such as the back curves,
  // overshoot the ends.
  if (!useMiddle) return y0 + (y2 - y0) * e;
  const float m = values.middleRatio;
  // A middle point at either end would divide by zero: the limit of the ratio is taken instead.
  float e2;
  if (e > m) {
    // Maps e from m..1 onto 1..2, and the other branch maps 0..m onto 0..1. With m = 0.75, e =
    // 0.375 becomes 0.5 and e = 0.875 becomes 1.5.
    e2 = 1.0f - m > 0.0f ? (e - m) / (1.0f - m) + 1.0f : 2.0f;
  } else {
    e2 = m > 0.0f ? e / m : 0.0f;
  }
  // Coefficients of a natural cubic spline through the three points at parameters 0, 1 and 2:
  // slope and curvature agree at the middle and the curvature is zero at both ends. For 0, 3, 4,
  // c1 is -1.5, d0 is -0.5, b0 is 3.5 and b1 is 2, and the first piece's slope at its end, 3.5 -
  // 1.5, equals b1.
  const T c1 = ((y0 - (y1 + y1) + y2) * 3.0f) * 0.25f;
  const T d0 = c1 / 3.0f, d1 = -c1 / 3.0f;
  const T b0 = y1 - y0 - d0;
  const T b1 = y2 - y1 - c1 - d1;
  // With a middle point the parameter is held to 0..2, so overshoot is cut off at the ends. A NaN
  // fails the comparison and becomes 0. Index 2 occurs only at exactly 2 and returns the end
  // value.
  float h = e2 >= 0.0f ? std::min(e2, 2.0f) : 0.0f;
  const int i = std::min(int(std::floor(h)), 2);
  const float u = h - float(i);
  if (i == 0) {
    // Equal neighbours hold still instead of following the spline, which would swing away: for 0,
    // 0, 4 it would dip to -0.375 halfway through the first piece.
    if (Easing_Equal(y0, y1)) return y0;
    return ((d0 * u) * u + b0) * u + y0;
  }
  if (i == 1) {
    if (Easing_Equal(y1, y2)) return y1;
    return ((d1 * u + c1) * u + b1) * u + y1;
  }
  return y2;
}

template <class T> T ParameterEasing<T>::Evaluate(const EasingValues<T> &values, float t, bool useMiddle) const {
  if (!individualKinds) {
    return Easing_Finish(Ease(values, EvaluateEasingCurve(kind, t, coefficientA, coefficientB, coefficientC), useMiddle));
  }
  T result{};
  for (int c = 0; c < Traits::CHANNELS; ++c) {
    const float e = EvaluateEasingCurve(individualKind[c], t, coefficientA, coefficientB, coefficientC);
    // With a kind per component the whole value is eased once for each one and a single component
    // is kept. The coefficients are shared by the components.
    const T whole = Ease(values, e, useMiddle);
    if constexpr (Traits::CHANNELS == 1) {
      result = whole;
    } else {
      (&result.x)[c] = (&whole.x)[c];
    }
  }
  return Easing_Finish(result);
}

template <class T> T ParameterEasing<T>::GetValue(const EasingValues<T> &values, float t) const {
  // Uses the middle point exactly when Load found one, so the values must come from Init of the
  // same easing, which fills middle and middleRatio in that case.
  return Evaluate(values, t, hasMiddle);
}

// The template bodies live in this source file, so other sources can link only against these two
// instantiations; a new value type needs a line here.
template class ParameterEasing<float>;
template class ParameterEasing<Vec3f>;

// ---- Gradient ---------------------------------------------------------------------------------------------------

bool Gradient::Load(EffectBinaryReader &reader) {
  const int32_t colors = reader.ReadInt32();
  // The count is checked before the loop because it indexes a fixed array of keys. A failed read
  // yields 0, which passes this check and is caught by the next line.
  if (colors < 0 || colors > PY_GRADIENT_KEYS) reader.Fail();
  if (reader.Failed()) return false;
  colorCount = colors;
  // Reads the position and the four values after it as one run of floats, so the field order of
  // ColorKey is the file order; alpha keys do the same with two floats.
  for (int32_t i = 0; i < colors; ++i) reader.ReadInto(&colorKeys[i].position, 5);
  const int32_t alphas = reader.ReadInt32();
  if (alphas < 0 || alphas > PY_GRADIENT_KEYS) reader.Fail();
  if (reader.Failed()) return false;
  alphaCount = alphas;
  for (int32_t i = 0; i < alphas; ++i) reader.ReadInto(&alphaKeys[i].position, 2);
  return !reader.Failed();
}

// The values (VALUES floats after the position) of keys at x; keys hold position first.
template <class KEY, int VALUES> static void Gradient_Sample(const KEY *keys, int32_t count, float x, float *out) {
  auto values = [](const KEY &k) { return &k.position + 1; };
  // A gradient without keys gives 1 throughout, so colour, intensity and alpha are neutral when
  // multiplied.
  if (count <= 0) {
    for (int v = 0; v < VALUES; ++v) out[v] = 1.0f;
    return;
  }
  const KEY *pick = nullptr;
  if (x < keys[0].position) {
    pick = &keys[0];
  } else if (x >= keys[count - 1].position) {
    pick = &keys[count - 1];
  }
  if (pick == nullptr) {
    // Finds the first key at or after x, then steps back one unless it matches exactly. With keys
    // at 0, 0.5 and 1, x = 0.7 finds index 2, steps to 1 and blends with t = 0.4. A NaN x ends at
    // index -1 and takes the first key.
    const KEY *found = std::lower_bound(keys, keys + count, x, [](const KEY &k, float value) { return k.position < value; });
    int32_t i = int32_t(found - keys);
    if (i >= count || found->position != x) --i;
    if (i < 0 || i + 1 >= count) {
      pick = &keys[std::clamp(i, 0, count - 1)];
    } else {
      const KEY &a = keys[i], &b = keys[i + 1];
      if (x < a.position || x > b.position) {
        for (int v = 0; v < VALUES; ++v) out[v] = 1.0f;  // keys out of order
        return;
      }
      // Two keys at the same position would divide by zero below, so the earlier one is taken as
      // it is.
      if (a.position == b.position) {
        pick = &a;
      } else {
        const float t = (x - a.position) / (b.position - a.position);
        for (int v = 0; v < VALUES; ++v) out[v] = t * values(b)[v] + (1.0f - t) * values(a)[v];
        return;
      }
    }
  }
  for (int v = 0; v < VALUES; ++v) out[v] = values(*pick)[v];
}

Gradient::ColorIntensity Gradient::SampleColorIntensity(float x) const {
  ColorIntensity c;
  Gradient_Sample<ColorKey, 4>(colorKeys, colorCount, x, &c.r);
  return c;
}

float Gradient::SampleAlpha(float x) const {
  float a;
  Gradient_Sample<AlphaKey, 1>(alphaKeys, alphaCount, x, &a);
  return a;
}

Gradient::Color Gradient::GetColor(float x) const {
  const ColorIntensity c = SampleColorIntensity(x);
  // Intensity scales the colour only, which may take it above 1; alpha comes from its own keys.
  return {c.r * c.intensity, c.g * c.intensity, c.b * c.intensity, SampleAlpha(x)};
}

// ---- RotationParams -----------------------------------------------------------------------------------------------

RotationParams::RotationParams() = default;
RotationParams::RotationParams(RotationParams &&) noexcept = default;
RotationParams &RotationParams::operator=(RotationParams &&) noexcept = default;
RotationParams::~RotationParams() = default;

void RotationParams::Load(EffectBinaryReader &reader, int32_t version) {
  kind = reader.ReadInt32();
  const int32_t size = reader.ReadInt32();
  if (reader.Failed()) return;
  const bool references = version >= PY_V_ROTATION_REFERENCES;
  // Kinds that copy "size" bytes: the payload is parsed from exactly those bytes, fields it does not
  // reach keep their construction values, and the reader moves on by size.
  auto payload = [&]() -> EffectBinaryReader {
    // The returned reader is a view that does not advance the main one, so each case skips size
    // bytes afterwards. If the size does not fit, the main reader fails and the view is empty.
    if (!reader.Fits(size)) reader.Fail();
    return EffectBinaryReader(reader.Failed() ? nullptr : reader.Current(), reader.Failed() ? 0 : size);
  };
  switch (kind) {
    case ROTATION_FIXED: {
      EffectBinaryReader p = payload();
      if (references) p.ReadInto(fixed.reference);
      p.ReadInto(&fixed.angles.x, 3);
      reader.Skip(size);
      // A fixed rotation of zero without an equation is turned into no rotation, so Calculate
      // returns the identity without building a matrix.
      if (fixed.reference < 0 && fixed.angles.x == 0.0f && fixed.angles.y == 0.0f && fixed.angles.z == 0.0f) {
        kind = ROTATION_NONE;
      }
      break;
    }
    case ROTATION_PVA: {
      EffectBinaryReader p = payload();
      if (references) {
        ReadReferences(p, pva.positionReferences);
        ReadReferences(p, pva.velocityReferences);
        ReadReferences(p, pva.accelerationReferences);
      }
      ReadRange(p, pva.position);
      ReadRange(p, pva.velocity);
      ReadRange(p, pva.acceleration);
      reader.Skip(size);
      break;
    }
    case ROTATION_EASING:
      if (!reader.Fits(size)) {
        reader.Fail();
        break;
      }
      // The easing gets its own reader limited to size bytes. A payload too short for it does not
      // fail the main reader, which moves on by size regardless.
      easing.Load(reader.Current(), size, version);
      reader.Skip(size);
      break;
    case ROTATION_AXIS_PVA: {
      EffectBinaryReader p = payload();
      ReadRange(p, axisPva.axis);
      ReadRange(p, axisPva.angle);
      ReadRange(p, axisPva.angleVelocity);
      ReadRange(p, axisPva.angleAcceleration);
      reader.Skip(size);
      break;
    }
    case ROTATION_AXIS_EASING: {
      ReadRange(reader, axisEasing.axis);
      // The axis range is read straight from the main reader, ahead of the angle easing. Older
      // versions have no size word here, so the fixed length stands in for it.
      const int32_t easingSize = version >= PY_V_AXIS_EASING ? reader.ReadInt32() : int32_t(PY_OLD_AXIS_EASING_BYTES);
      if (!reader.Fits(easingSize)) {
        reader.Fail();
        break;
      }
      axisEasing.angle.Load(reader.Current(), easingSize, version);
      reader.Skip(easingSize);
      break;
    }
    case ROTATION_CURVE:
      curve = std::make_unique<KeyframeCurveVec3>(0.0f);
      // The curve reads from the main reader itself and size is not applied, so the position
      // afterwards depends on how much the curve consumes.
      curve->Load(reader, version);
      break;
    case ROTATION_FACE_VIEWER:
      break;
    default:
      // An unknown kind rotates nothing; its payload is passed over.
      reader.Skip(size);
      break;
  }
}

// Changes the loaded parameters in place, so it belongs after Load and before instances are
// initialised, and must run once: negating a second time would restore the old signs. The
// face-viewer kind stores nothing to mirror and handles the coordinate system in Calculate.
void RotationParams::ConvertToLeftHanded() {
  switch (kind) {
    case ROTATION_FIXED: Easing_NegateXY(fixed.angles); break;
    case ROTATION_PVA:
      Easing_NegateXY(pva.position);
      Easing_NegateXY(pva.velocity);
      Easing_NegateXY(pva.acceleration);
      break;
    case ROTATION_EASING:
      // The middle point is mirrored with the two ends so that a three-point rotation keeps its shape.
      Easing_NegateXY(easing.startRange);
      Easing_NegateXY(easing.endRange);
      Easing_NegateXY(easing.middleRange);
      break;
    case ROTATION_AXIS_PVA: Easing_NegateZ(axisPva.axis); break;
    case ROTATION_AXIS_EASING: Easing_NegateZ(axisEasing.axis); break;
    case ROTATION_CURVE:
      if (curve) {
        curve->curves[0].Negate();
        curve->curves[1].Negate();
      }
      break;
    default: break;
  }
}

// Makes the random choices of an instance once and stores them in its state, which Calculate then
// reads on each update. It must therefore run first, with the same parameters, and the order of
// the draws decides which random number each value receives.
void RotationParams::InitInstance(RotationInstanceState &state, IRandObject &random, const EquationContext &context,
                                  const UnitConversion &units) const {
  switch (kind) {
    case ROTATION_FIXED:
      state.angles = Vec3f::FromFloat3(fixed.angles);
      if (fixed.reference >= 0) {
        state.angles = ResolveDynamicVec3(context, fixed.reference, state.angles, units.factor, units.inverseFactor);
      }
      break;
    case ROTATION_PVA: {
      const Float3Range position = ResolveRange(pva.position, pva.positionReferences, context, units);
      const Float3Range velocity = ResolveRange(pva.velocity, pva.velocityReferences, context, units);
      const Float3Range acceleration = ResolveRange(pva.acceleration, pva.accelerationReferences, context, units);
      state.position = position.Draw(random);
      state.velocity = velocity.Draw(random);
      state.acceleration = acceleration.Draw(random);
      break;
    }
    case ROTATION_EASING: easing.Init(state.easing, context, random, units); break;
    case ROTATION_AXIS_PVA:
      state.baseAngle = axisPva.angle.Draw(random);
      state.angleVelocity = axisPva.angleVelocity.Draw(random);
      state.angleAcceleration = axisPva.angleAcceleration.Draw(random);
      state.angle = state.baseAngle;
      state.axis = Easing_DrawAxis(axisPva.axis, random);
      break;
    case ROTATION_AXIS_EASING:
      // Only the two ends are drawn: the stored middle point and references take no part here.
      state.axisEasing.start = axisEasing.angle.startRange.Draw(random);
      state.axisEasing.end = axisEasing.angle.endRange.Draw(random);
      // The middle is given the start value and ratio 0 so that the state holds defined values
      // even though this kind eases between its ends.
      state.axisEasing.middle = state.axisEasing.start;
      state.axisEasing.middleRatio = 0;
      state.angle = state.axisEasing.start;
      state.axis = Easing_DrawAxis(axisEasing.axis, random);
      break;
    case ROTATION_CURVE:
      if (curve) {
        float offsets[3];
        curve->GetRandomOffsets(random, offsets);
        state.curveOffsets = Vec3f(offsets[0], offsets[1], offsets[2]);
      }
      break;
    default: break;
  }
}

// Returns the rotation for the instance's present age. The random source is unused, so repeated
// calls at the same age draw nothing new. Kinds that yield three angles leave the switch and share
// the matrix built at the end; the axis and face-viewer kinds return their own.
Affine3f RotationParams::Calculate(RotationInstanceState &state, IRandObject &, const EquationContext &context,
                                   const RotationFrame &frame, const UnitConversion &units) const {
  const float T = frame.livingTime;
  const float t = LifeRatio(frame.livingTime, frame.lifeTime);
  Vec3f angles;
  switch (kind) {
    case ROTATION_FIXED:
      if (fixed.reference >= 0) {
        // Evaluated afresh from the loaded angles, not from the previous result, so an equation's
        // effect does not build up from update to update.
        state.angles = ResolveDynamicVec3(context, fixed.reference, Vec3f::FromFloat3(fixed.angles), units.factor,
                                          units.inverseFactor);
      }
      angles = state.angles;
      break;
    // Computed directly from the age instead of being summed per update, so the frame rate does
    // not alter it: position 10, velocity 2 and acceleration 1 at T = 4 give 10 + 8 + 8 = 26.
    case ROTATION_PVA: angles = state.position + state.velocity * T + state.acceleration * (T * T * 0.5f); break;
    case ROTATION_EASING: angles = easing.GetValue(state.easing, t); break;
    case ROTATION_CURVE: {
      float values[3] = {0, 0, 0};
      if (curve) curve->GetValues(frame.livingTime, frame.lifeTime, values);
      angles = Vec3f(values[0], values[1], values[2]) + state.curveOffsets;
      break;
    }
    case ROTATION_AXIS_PVA:
      state.angle = state.angleAcceleration * (T * T * 0.5f) + (state.angleVelocity * T + state.baseAngle);
      return Affine3f::RotationAxis(state.axis, state.angle);
    case ROTATION_AXIS_EASING: {
      // The axis easing draws no middle point, so it eases between its two ends.
      state.angle = axisEasing.angle.GetValueOfEnds(state.axisEasing, t);
      return Affine3f::RotationAxis(state.axis, state.angle);
    }
    case ROTATION_FACE_VIEWER: {
      // A missing parent counts as the identity. Decomposing separates out the scale, which is
      // then dropped, so that only the parent's rotation and position enter the result.
      const Affine3f parent = frame.parentMatrix != nullptr ? *frame.parentMatrix : Affine3f::Identity;
      Vec3f scale, translation;
      Affine3f P;
      parent.Decompose(scale, P, translation);
      const Float3 p = translation.ToFloat3(), viewer = frame.viewerPosition.ToFloat3();
      Float4x4 L;
      if (frame.coordinateSystem == 1) {
        // The two points change places between the coordinate systems, while the up direction is
        // +y in both.
        Float4x4::LookAtRightHanded(L, viewer, p, Float3(0, 1, 0));
      } else {
        Float4x4::LookAtLeftHanded(L, p, viewer, Float3(0, 1, 0));
      }
      // Row-vector result Pp^T x L^T (Pp the plain rotation); an Affine3f holds its transpose, L x Pp,
      // and Pp[k][j] is P's row j, component k.
      const Vec3f *rows[3] = {&P.X, &P.Y, &P.Z};
      Affine3f r;
      Vec3f *out[3] = {&r.X, &r.Y, &r.Z};
      for (int i = 0; i < 3; ++i) {
        float v[3];
        for (int j = 0; j < 3; ++j) {
          const float *pj = &rows[j]->x;
          // Only the upper 3x3 part of L is used, so the look-at translation is left out and the
          // result is a pure rotation with w set to 0.
          v[j] = L.m[i][0] * pj[0] + L.m[i][1] * pj[1] + L.m[i][2] * pj[2];
        }
        *out[i] = Vec3f(v[0], v[1], v[2], 0);
      }
      return r;
    }
    default: return Affine3f::Identity;
  }
  // The angles are held as x, y, z but passed as z, x, y, the order this function takes them in.
  return Affine3f::RotationZXY(angles.z, angles.x, angles.y);
}

}  // namespace Pyrelith
