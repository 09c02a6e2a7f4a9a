// The per-instance parameter blocks of a node: translation (fixed, position-velocity-acceleration,
// eased, F-curve, along a curve resource, view offset), scaling (the same forms and their uniform
// variants) and the alpha cutoff. Each block is read by version, initialised per instance from the
// instance's random object, and evaluated at the instance's living time.
#pragma once

#include <memory>

#include "PyBinaryReader.h"
#include "PyCurve.h"
#include "PyEasing.h"
#include "PyFCurve.h"
#include "PyNodeParams.h"

namespace Pyrelith {

// ---- Constants -------------------------------------------------------------------------------------------

enum TranslationKind : int32_t {
  TRANSLATION_FIXED = 0,
  TRANSLATION_PVA = 1,
  TRANSLATION_EASING = 2,
  TRANSLATION_FCURVE = 3,
  TRANSLATION_CURVE = 4,
  TRANSLATION_VIEW_OFFSET = 5,
  TRANSLATION_NONE = PY_KIND_NONE,
};

enum ScalingKind : int32_t {
  SCALING_FIXED = 0,
  SCALING_PVA = 1,
  SCALING_EASING = 2,
  SCALING_UNIFORM_PVA = 3,
  SCALING_UNIFORM_EASING = 4,
  SCALING_FCURVE = 5,
  SCALING_UNIFORM_FCURVE = 6,
  SCALING_NONE = PY_KIND_NONE,
};

enum AlphaCutoffKind : int32_t { ALPHA_CUTOFF_FIXED = 0, ALPHA_CUTOFF_FOUR_POINT = 1, ALPHA_CUTOFF_EASING = 2, ALPHA_CUTOFF_FCURVE = 3 };

// What the blocks read of their instance and played effect besides the time.
struct InstanceParamContext {
  EquationContext equations;
  UnitConversion units;
  float magnification = 1;
  int32_t coordinateSystem = 1;
  const Curve *pathCurve = nullptr;  // the translation's curve resource, when it exists
};

// ---- Translation -------------------------------------------------------------------------------------------

struct TranslationState {
  Vec3f position, velocity, acceleration;
  EasingValues<Vec3f> easing;
  Vec3f offsets;
  float viewOffsetDistance = 0;
  Vec3f previous;
};

class TranslationParams {
 public:
  void Load(EffectBinaryReader &reader, int32_t version);
  void ApplyMagnification(float magnification);
  // The first local position (also kept as the previous value).
  Vec3f InitState(TranslationState &state, IRandObject &random, const InstanceParamContext &context, float t,
                  float life) const;
  // The move since the previous value.
  Vec3f Step(TranslationState &state, const InstanceParamContext &context, float t, float life) const;

  int32_t kind = TRANSLATION_NONE;
  struct {
    int32_t reference = -1;
    Float3 position;
  } fixed;
  struct {
    ReferencePair positionReferences, velocityReferences, accelerationReferences;
    Float3Range position, velocity, acceleration;
  } pva;
  ParameterEasingSIMDVec3 easing{14, 1600};
  std::unique_ptr<KeyframeCurveVec3> curve;
  struct {
    int32_t index = -1;
    float scale = 1, moveSpeed = 1;
    int32_t loop = 0;
  } curvePath;
  struct {
    float distanceMax = 0, distanceMin = 0;
  } viewOffset;

 private:
  Vec3f Value(const TranslationState &state, const InstanceParamContext &context, float t, float life) const;
};

// ---- Scaling -------------------------------------------------------------------------------------------------

struct ScalingState {
  Vec3f scale{1, 1, 1, 1}, velocity, acceleration;
  float uniform = 1, uniformVelocity = 0, uniformAcceleration = 0;
  EasingValues<Vec3f> easing;
  EasingValues<float> uniformEasing;
  Vec3f offsets;
  float uniformOffset = 0;
};

class ScalingParams {
 public:
  void Load(EffectBinaryReader &reader, int32_t version);
  void InitState(ScalingState &state, IRandObject &random, const InstanceParamContext &context) const;
  Vec3f Evaluate(const ScalingState &state, const InstanceParamContext &context, float t, float life) const;

  int32_t kind = SCALING_NONE;
  struct {
    int32_t reference = -1;
    Float3 scale{1, 1, 1};
  } fixed;
  struct {
    ReferencePair scaleReferences, velocityReferences, accelerationReferences;
    Float3Range scale, velocity, acceleration;
  } pva;
  ParameterEasingSIMDVec3 easing{14, 1600};
  struct {
    FloatRange value, velocity, acceleration;
  } uniformPva;
  ParameterEasingFloat uniformEasing{14, 1600};
  std::unique_ptr<KeyframeCurveVec3> curve;
  // A single curve in frames: the block stores no timeline word for it.
  std::unique_ptr<KeyframeCurve> uniformCurve;
};

// ---- Alpha cutoff --------------------------------------------------------------------------------------------

struct AlphaCutoffState {
  float values[6] = {0, 0, 0, 0, 0, 0};  // start, first transition, first middle, second middle, second transition, end
  float threshold = 0;
  EasingValues<float> easing;
  float offset = 0;
};

class AlphaCutoffParams {
 public:
  void Load(EffectBinaryReader &reader, int32_t version);
  void InitState(AlphaCutoffState &state, IRandObject &random, const InstanceParamContext &context) const;
  float Evaluate(const AlphaCutoffState &state, const InstanceParamContext &context, float t, float life) const;
  // Copies the edge values into the render record and turns its cutoff on unless the block cuts nothing.
  void ApplyTo(BasicRenderParams &basic) const;

  int32_t kind = ALPHA_CUTOFF_FIXED;
  struct {
    int32_t reference = -1;
    float threshold = 0;
  } fixed;
  FloatRange fourPoint[6];
  ParameterEasingFloat easing{14, 1600};
  std::unique_ptr<KeyframeCurve> curve;  // in frames, as the uniform scaling curve
  float edgeThreshold = 0;
  Rgba8 edgeColor;
  float edgeColorScale = 0;
};

}  // namespace Pyrelith
