// Three reusable parameter forms of the node tree: eased values (a random start moving to a random
// end, optionally through a random middle point, along one of a fixed set of curves), colour
// gradients of up to eight colour and eight alpha keys, and the rotation block of every node with
// its per-instance state.
#pragma once

#include <memory>

#include "PyBinaryReader.h"
#include "PyFCurve.h"
#include "PyInstanceGlobal.h"
#include "PyMath.h"
#include "PyScript.h"

namespace Pyrelith {

// ---- Ranges ------------------------------------------------------------------------------------------------

// Stored first value, second value; a drawn value is second + r x (first - second).
struct FloatRange {
  float first = 0, second = 0;
  float Draw(IRandObject &random) const { return random.RandomRange(second, first); }
};

struct Float3Range {
  Float3 first, second;
  Vec3f Draw(IRandObject &random) const {
    const float x = random.RandomRange(second.x, first.x);
    const float y = random.RandomRange(second.y, first.y);
    const float z = random.RandomRange(second.z, first.z);
    return {x, y, z, 0};
  }
};

// Dynamic-equation references of a range's two bounds; -1 none.
struct ReferencePair {
  int32_t first = -1, second = -1;
};

// The unit conversion of a node's equation factors (value x inverse before, x factor after).
struct UnitConversion {
  Float3 factor{1, 1, 1};
  Float3 inverseFactor{1, 1, 1};
};

// Ranges of the node's parameter blocks: read as stored (first, then second), and resolved with their
// dynamic-equation references.
void ReadRange(EffectBinaryReader &reader, FloatRange &r);
void ReadRange(EffectBinaryReader &reader, Float3Range &r);
void ReadReferences(EffectBinaryReader &reader, ReferencePair &p);
FloatRange ResolveRange(const FloatRange &range, const ReferencePair &refs, const EquationContext &context,
                        const UnitConversion &units);
Float3Range ResolveRange(const Float3Range &range, const ReferencePair &refs, const EquationContext &context,
                         const UnitConversion &units);

// ---- Easing -----------------------------------------------------------------------------------------------------

enum EasingKind : int32_t {
  EASING_COEFFICIENTS = 0,
  EASING_LINEAR = 1,
  EASING_IN_QUADRATIC = 10, EASING_OUT_QUADRATIC = 11, EASING_IN_OUT_QUADRATIC = 12,
  EASING_IN_CUBIC = 20, EASING_OUT_CUBIC = 21, EASING_IN_OUT_CUBIC = 22,
  EASING_IN_QUARTIC = 30, EASING_OUT_QUARTIC = 31, EASING_IN_OUT_QUARTIC = 32,
  EASING_IN_QUINTIC = 40, EASING_OUT_QUINTIC = 41, EASING_IN_OUT_QUINTIC = 42,
  EASING_IN_BACK = 50, EASING_OUT_BACK = 51, EASING_IN_OUT_BACK = 52,
  EASING_IN_BOUNCE = 60, EASING_OUT_BOUNCE = 61, EASING_IN_OUT_BOUNCE = 62,
};

// f(x) of an easing kind; A, B, C are the coefficients of kind 0; unknown kinds give 0.
float EvaluateEasingCurve(int32_t kind, float x, float A, float B, float C);

// The owner's life ratio: living time over life, clamped to 0 .. 1. A life of 0 frames counts as
// lived out rather than dividing by it; a negative life gives the start.
inline float LifeRatio(float time, float life) {
  if (life == 0) return 1.0f;
  const float c = time / life;
  return c < 0 ? 0.0f : (c > 1 ? 1.0f : c);
}

template <class T> struct EasingValues {
  T start{}, middle{}, end{};
  float middleRatio = 0;
};

// The value type's side of the easing: float, or a 3-vector drawn per channel.
template <class T> struct EasingTraits;

template <class T> class ParameterEasing {
 public:
  using Traits = EasingTraits<T>;
  using Range = typename Traits::Range;

  ParameterEasing(int32_t minVersionReferences_, int32_t minVersionExtended_)
      : minVersionReferences(minVersionReferences_), minVersionExtended(minVersionExtended_) {}
  virtual ~ParameterEasing() = default;

  // Reads one easing from exactly the given bytes; a read past them fails the rest (fields keep
  // their values) and the function answers false.
  bool Load(const void *data, int32_t size, int32_t version);
  void Init(EasingValues<T> &values, const EquationContext &context, IRandObject &random,
            const UnitConversion &units = UnitConversion()) const;
  virtual T GetValue(const EasingValues<T> &values, float t) const;
  // The value eased between start and end alone, whatever the middle point.
  T GetValueOfEnds(const EasingValues<T> &values, float t) const { return Evaluate(values, t, false); }

  int32_t minVersionReferences;
  int32_t minVersionExtended;
  ReferencePair startReferences, endReferences, middleReferences;
  Range startRange, endRange, middleRange;
  int32_t kind = EASING_COEFFICIENTS;
  float coefficientA = 0, coefficientB = 0, coefficientC = 0;
  int32_t randomCount = 0;
  uint8_t channel[Traits::CHANNELS] = {};
  bool hasMiddle = false;
  bool individualKinds = false;
  int32_t individualKind[Traits::CHANNELS] = {};

 private:
  T Draw(const Range &range, IRandObject &random) const;
  T Ease(const EasingValues<T> &values, float e, bool useMiddle) const;
  T Evaluate(const EasingValues<T> &values, float t, bool useMiddle) const;
};

template <> struct EasingTraits<float> {
  using Range = FloatRange;
  static constexpr int CHANNELS = 1;
};
template <> struct EasingTraits<Vec3f> {
  using Range = Float3Range;
  static constexpr int CHANNELS = 3;
};

class ParameterEasingFloat : public ParameterEasing<float> {
 public:
  using ParameterEasing::ParameterEasing;
};

class ParameterEasingSIMDVec3 : public ParameterEasing<Vec3f> {
 public:
  using ParameterEasing::ParameterEasing;
};

extern template class ParameterEasing<float>;
extern template class ParameterEasing<Vec3f>;

// ---- Gradient -----------------------------------------------------------------------------------------------

constexpr int32_t PY_GRADIENT_KEYS = 8;

class Gradient {
 public:
  struct ColorKey {
    float position = 0, r = 1, g = 1, b = 1, intensity = 1;
  };
  struct AlphaKey {
    float position = 0, alpha = 1;
  };
  struct ColorIntensity {
    float r, g, b, intensity;
  };
  struct Color {
    float r, g, b, a;
  };

  // More than eight keys of either kind, or a negative count, fail the reader.
  bool Load(EffectBinaryReader &reader);
  ColorIntensity SampleColorIntensity(float x) const;
  float SampleAlpha(float x) const;
  // (r x intensity, g x intensity, b x intensity, alpha), not clamped.
  Color GetColor(float x) const;

  int32_t colorCount = 0;
  int32_t alphaCount = 0;
  ColorKey colorKeys[PY_GRADIENT_KEYS];
  AlphaKey alphaKeys[PY_GRADIENT_KEYS];
};

// ---- Rotation ----------------------------------------------------------------------------------------------

enum RotationKind : int32_t {
  ROTATION_FIXED = 0,
  ROTATION_PVA = 1,
  ROTATION_EASING = 2,
  ROTATION_AXIS_PVA = 3,
  ROTATION_AXIS_EASING = 4,
  ROTATION_CURVE = 5,
  ROTATION_FACE_VIEWER = 6,
  ROTATION_NONE = 0x7FFFFFFE,
};

struct RotationInstanceState {
  Vec3f angles;                               // Fixed
  Vec3f position, velocity, acceleration;     // PositionVelocityAcceleration
  EasingValues<Vec3f> easing;                 // Easing
  float angle = 0;                            // both axis kinds
  Vec3f axis;                                 // both axis kinds
  float baseAngle = 0, angleVelocity = 0, angleAcceleration = 0;  // AxisPositionVelocityAcceleration
  EasingValues<float> axisEasing;             // AxisEasing
  Vec3f curveOffsets;                         // Curve
};

// What a rotation needs of its instance each update.
struct RotationFrame {
  float livingTime = 0;
  float lifeTime = 1;
  const Affine3f *parentMatrix = nullptr;  // FaceViewer: the parent's global matrix
  Vec3f viewerPosition;
  int32_t coordinateSystem = 1;
};

class RotationParams {
 public:
  RotationParams();
  RotationParams(RotationParams &&) noexcept;
  RotationParams &operator=(RotationParams &&) noexcept;
  ~RotationParams();

  // Reads the block (kind, size, payload); the reader fails when it runs out or a size is negative.
  void Load(EffectBinaryReader &reader, int32_t version);
  void ConvertToLeftHanded();
  void InitInstance(RotationInstanceState &state, IRandObject &random, const EquationContext &context,
                    const UnitConversion &units) const;
  // The rotation rows (no translation).
  Affine3f Calculate(RotationInstanceState &state, IRandObject &random, const EquationContext &context,
                     const RotationFrame &frame, const UnitConversion &units) const;

  int32_t kind = ROTATION_NONE;
  struct {
    int32_t reference = -1;
    Float3 angles;
  } fixed;
  struct {
    ReferencePair positionReferences, velocityReferences, accelerationReferences;
    Float3Range position, velocity, acceleration;
  } pva;
  ParameterEasingSIMDVec3 easing{14, 1600};
  std::unique_ptr<KeyframeCurveVec3> curve;
  struct {
    Float3Range axis;
    FloatRange angle, angleVelocity, angleAcceleration;
  } axisPva;
  struct {
    Float3Range axis;
    ParameterEasingFloat angle{1608, 1608};
  } axisEasing;
};

}  // namespace Pyrelith
