// F-curves: parameters animated by keys sampled at a fixed frame step, with edge modes before and
// after the keyed range, evaluation by frames or by percent of life, and a random offset drawn once
// per instance. Embedded in the node's parameter blocks.
#pragma once

#include <vector>

#include "PyBinaryReader.h"
#include "PyInstanceGlobal.h"

namespace Pyrelith {

// ---- Constants -----------------------------------------------------------------------------------------

enum KeyframeEdgeMode : int32_t { EDGE_HOLD = 0, EDGE_REPEAT = 1, EDGE_REVERSE_REPEAT = 2 };
// 0 frames; any other value percent of life.
enum KeyframeTimeline : int32_t { TIMELINE_FRAMES = 0, TIMELINE_PERCENT_OF_LIFE = 1 };

// ---- Records -------------------------------------------------------------------------------------------------

class KeyframeCurve {
 public:
  explicit KeyframeCurve(float defaultValue_ = 0) : defaultValue(defaultValue_) {}

  // Reads one curve and appends its keys; returns the bytes consumed (the reader is failed when the
  // curve did not fit).
  int32_t Load(EffectBinaryReader &reader);
  float GetValue(float livingTime, float lifeTime, int32_t timeline) const;
  float GetRandomOffset(IRandObject &random) const { return random.RandomRange(offsetSecond, offsetFirst); }
  void Negate() { Scale(-1.0f); }
  void Scale(float factor);

  int32_t start = 0;
  int32_t length = 0;
  int32_t frequency = 0;
  int32_t beforeMode = EDGE_HOLD;
  int32_t afterMode = EDGE_HOLD;
  std::vector<float> keys;
  float defaultValue;
  float offsetFirst = 0;
  float offsetSecond = 0;
};

// COMPONENTS curves sharing one timeline, which the binary stores from TIMELINE_VERSION on.
template <int COMPONENTS, int32_t TIMELINE_VERSION> class KeyframeCurveGroup {
 public:
  explicit KeyframeCurveGroup(float defaultValue = 0) {
    for (KeyframeCurve &c : curves) c.defaultValue = defaultValue;
  }

  int32_t Load(EffectBinaryReader &reader, int32_t version) {
    const int64_t begin = reader.Position();
    if (version >= TIMELINE_VERSION) timeline = reader.ReadInt32();
    for (KeyframeCurve &c : curves) c.Load(reader);
    return int32_t(reader.Position() - begin);
  }
  void GetValues(float livingTime, float lifeTime, float *out) const {
    for (int i = 0; i < COMPONENTS; ++i) out[i] = curves[i].GetValue(livingTime, lifeTime, timeline);
  }
  void GetRandomOffsets(IRandObject &random, float *out) const {
    for (int i = 0; i < COMPONENTS; ++i) out[i] = curves[i].GetRandomOffset(random);
  }

  int32_t timeline = TIMELINE_FRAMES;
  KeyframeCurve curves[COMPONENTS];
};

class KeyframeCurveScalar : public KeyframeCurveGroup<1, 1600> {
 public:
  using KeyframeCurveGroup::KeyframeCurveGroup;
  float GetValue(float livingTime, float lifeTime) const { return curves[0].GetValue(livingTime, lifeTime, timeline); }
  float GetRandomOffset(IRandObject &random) const { return curves[0].GetRandomOffset(random); }
};
using KeyframeCurveVec2 = KeyframeCurveGroup<2, 15>;
using KeyframeCurveVec3 = KeyframeCurveGroup<3, 15>;
// r, g, b, a on the 0 .. 255 scale.
using KeyframeCurveColor = KeyframeCurveGroup<4, 15>;

}  // namespace Pyrelith
