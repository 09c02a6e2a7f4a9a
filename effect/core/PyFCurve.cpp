// F-curve reading and evaluation. Keys counts come from the file and are checked against the data;
// evaluation never reads outside the keys, whatever the stored length, frequency or edge modes.

#include "PyFCurve.h"

#include <cmath>

namespace Pyrelith {

// ---- Constants -------------------------------------------------------------------------------------------

static constexpr int64_t PY_CURVE_HEADER_BYTES = 32;
static constexpr float PY_CURVE_END_EPSILON = 1e-4f;

// ---- Public functions --------------------------------------------------------------------------------------

int32_t KeyframeCurve::Load(EffectBinaryReader &reader) {
  const int64_t begin = reader.Position();
  if (!reader.Fits(PY_CURVE_HEADER_BYTES)) {
    reader.Fail();
    return 0;
  }
  beforeMode = reader.ReadInt32();
  afterMode = reader.ReadInt32();
  offsetFirst = reader.ReadFloat();
  offsetSecond = reader.ReadFloat();
  start = reader.ReadInt32();
  length = reader.ReadInt32();
  frequency = reader.ReadInt32();
  const int32_t count = reader.ReadInt32();
  if (count > 0) {
    if (!reader.Fits(int64_t(count) * 4)) {
      reader.Fail();
      return int32_t(reader.Position() - begin);
    }
    keys.reserve(keys.size() + size_t(count));
    for (int32_t i = 0; i < count; ++i) keys.push_back(reader.ReadFloat());
  }
  return int32_t(reader.Position() - begin);
}

float KeyframeCurve::GetValue(float livingTime, float lifeTime, int32_t timeline) const {
  const size_t n = keys.size();
  if (n == 0) return defaultValue;
  float t = livingTime;
  if (timeline != TIMELINE_FRAMES) t = t / lifeTime * 100.0f;
  t = t - float(start);
  if (length == 0) return keys[0];
  const float L = float(length);
  if (t < 0.0f) {
    if (beforeMode == EDGE_HOLD) return keys[0];
    if (beforeMode == EDGE_REPEAT) t = L - std::fmod(-t, L);
    if (beforeMode == EDGE_REVERSE_REPEAT) t = std::fmod(-t, L);
  }
  if (t > L) {
    if (afterMode == EDGE_HOLD) return keys[n - 1];
    if (afterMode == EDGE_REPEAT) t = std::fmod(t - L, L);
    if (afterMode == EDGE_REVERSE_REPEAT) t = L - std::fmod(t - L, L);
  }
  if (std::fabs(t - L) < PY_CURVE_END_EPSILON) return keys[n - 1];
  // Times the modes left outside the keys (unknown modes, a negative length, a NaN) hold the
  // nearest end; so do segments past the last key (keys short of the length, frequency 0).
  if (!(t >= 0.0f)) return keys[0];
  if (frequency <= 0) return keys[n - 1];
  const float F = float(frequency);
  const float segment = t / F;
  if (!(segment < float(n - 1))) return keys[n - 1];
  const size_t i = size_t(segment);
  return keys[i] + (keys[i + 1] - keys[i]) / F * (t - float(i) * F);
}

void KeyframeCurve::Scale(float factor) {
  offsetFirst *= factor;
  offsetSecond *= factor;
  for (float &k : keys) k *= factor;
}

}  // namespace Pyrelith
