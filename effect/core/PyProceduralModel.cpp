// The procedural-model record: reading it from the effect binary, and the cache ordering.

#include "PyProceduralModel.h"

namespace Pyrelith {

// ---- Constants --------------------------------------------------------------------------------------------

// Fields added at this version: twist, the high colour row, the colour centre, colour noise and UVs.
static constexpr int32_t PY_PROCEDURAL_NEW_VERSION = 1608;

// ---- Internal functions --------------------------------------------------------------------------------------

static void Procedural_ReadFloats(EffectBinaryReader &reader, float *out, int count) { reader.ReadInto(out, count); }
static void Procedural_ReadInt(EffectBinaryReader &reader, int32_t &out) { reader.ReadInto(out); }
static void Procedural_ReadFloat2(EffectBinaryReader &reader, Float2 &v) { reader.ReadInto(&v.x, 2); }
static void Procedural_ReadFloat3(EffectBinaryReader &reader, Float3 &v) { reader.ReadInto(&v.x, 3); }

static void Procedural_ReadColor(EffectBinaryReader &reader, Rgba8 &c) {
  uint8_t b[4];
  if (reader.ReadBytes(b, 4)) c = Rgba8(b[0], b[1], b[2], b[3]);
}

// Lexicographic comparison of n values; an unordered pair (a NaN) ends the comparison as "not less".
enum PY_ORDER { PY_ORDER_LESS, PY_ORDER_GREATER, PY_ORDER_EQUAL, PY_ORDER_UNORDERED };

template <class T> static PY_ORDER Procedural_Compare(const T *a, const T *b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i] < b[i]) return PY_ORDER_LESS;
    if (b[i] < a[i]) return PY_ORDER_GREATER;
    if (!(a[i] == b[i])) return PY_ORDER_UNORDERED;
  }
  return PY_ORDER_EQUAL;
}

// ---- Public functions ----------------------------------------------------------------------------------------

void ProceduralModelSettings::Load(EffectBinaryReader &reader, int32_t version) {
  const bool isNew = version >= PY_PROCEDURAL_NEW_VERSION;
  Procedural_ReadInt(reader, type);
  if (type == 0) {
    Procedural_ReadFloats(reader, &typeGroup.mesh.angleBegin, 2);
    Procedural_ReadInt(reader, typeGroup.mesh.divisionsAround);
    Procedural_ReadInt(reader, typeGroup.mesh.divisionsAlong);
    if (isNew) Procedural_ReadFloats(reader, &typeGroup.mesh.twist, 1);
  } else if (type == 1) {
    Procedural_ReadInt(reader, typeGroup.ribbon.crossSection);
    Procedural_ReadFloats(reader, &typeGroup.ribbon.turns, 1);
    Procedural_ReadInt(reader, typeGroup.ribbon.vertexCount);
    Procedural_ReadFloats(reader, typeGroup.ribbon.ribbonSizes, 2);
    Procedural_ReadFloats(reader, typeGroup.ribbon.ribbonAngles, 2);
    Procedural_ReadFloats(reader, &typeGroup.ribbon.phaseNoise, 2);
    Procedural_ReadInt(reader, typeGroup.ribbon.wireCount);
  }
  Procedural_ReadInt(reader, primitiveType);
  switch (primitiveType) {
    case 0: Procedural_ReadFloats(reader, &primitiveGroup.sphere.radius, 3); break;
    case 1: Procedural_ReadFloats(reader, &primitiveGroup.cone.radius, 2); break;
    case 2: Procedural_ReadFloats(reader, &primitiveGroup.cylinder.radiusStart, 3); break;
    case 3: Procedural_ReadFloats(reader, &primitiveGroup.spline.points[0][0], 8); break;
    default: break;
  }
  Procedural_ReadInt(reader, axisType);
  for (Float2 *v : {&tiltFrequency, &tiltOffset, &tiltPower}) Procedural_ReadFloat2(reader, *v);
  for (Float3 *v : {&waveFrequency, &waveOffset, &wavePower, &curlFrequency, &curlOffset, &curlPower}) {
    Procedural_ReadFloat3(reader, *v);
  }
  for (int i = 0; i < 6; ++i) Procedural_ReadColor(reader, colors[i]);
  if (isNew) {
    for (int i = 6; i < 9; ++i) Procedural_ReadColor(reader, colors[i]);
    Procedural_ReadFloat2(reader, colorCenterPosition);
  } else {
    for (int i = 0; i < 3; ++i) colors[6 + i] = colors[i];
  }
  Procedural_ReadFloat2(reader, colorCenterArea);
  if (isNew) {
    for (Float3 *v : {&colorNoiseFrequency, &colorNoiseOffset, &colorNoisePower}) Procedural_ReadFloat3(reader, *v);
    Procedural_ReadFloat2(reader, uvPosition);
    Procedural_ReadFloat2(reader, uvSize);
  } else {
    colorNoiseFrequency = colorNoiseOffset = colorNoisePower = Float3();
  }
}

bool SettingsLess(const ProceduralModelSettings &a, const ProceduralModelSettings &b) {
  PY_ORDER o = Procedural_Compare(&a.type, &b.type, 1);
  // One step of the ordering: stop with its answer unless the fields were equal.
#define PY_STEP(expression)                    \
  o = (expression);                            \
  if (o != PY_ORDER_EQUAL) return o == PY_ORDER_LESS
  if (o != PY_ORDER_EQUAL) return o == PY_ORDER_LESS;
  if (a.type == 0) {
    const auto &x = a.typeGroup.mesh, &y = b.typeGroup.mesh;
    PY_STEP(Procedural_Compare(&x.angleBegin, &y.angleBegin, 2));
    PY_STEP(Procedural_Compare(&x.divisionsAround, &y.divisionsAround, 2));
    PY_STEP(Procedural_Compare(&x.twist, &y.twist, 1));
  } else if (a.type == 1) {
    const auto &x = a.typeGroup.ribbon, &y = b.typeGroup.ribbon;
    PY_STEP(Procedural_Compare(&x.crossSection, &y.crossSection, 1));
    PY_STEP(Procedural_Compare(&x.turns, &y.turns, 1));
    PY_STEP(Procedural_Compare(&x.vertexCount, &y.vertexCount, 1));
    PY_STEP(Procedural_Compare(x.ribbonSizes, y.ribbonSizes, 2));
    PY_STEP(Procedural_Compare(x.ribbonAngles, y.ribbonAngles, 2));
    PY_STEP(Procedural_Compare(&x.phaseNoise, &y.phaseNoise, 2));
    PY_STEP(Procedural_Compare(&x.wireCount, &y.wireCount, 1));
  }
  PY_STEP(Procedural_Compare(&a.primitiveType, &b.primitiveType, 1));
  static const int primitiveFloats[4] = {3, 2, 3, 8};
  if (a.primitiveType >= 0 && a.primitiveType < 4) {
    PY_STEP(Procedural_Compare(&a.primitiveGroup.spline.points[0][0], &b.primitiveGroup.spline.points[0][0],
                               primitiveFloats[a.primitiveType]));
  }
  PY_STEP(Procedural_Compare(&a.axisType, &b.axisType, 1));
  // Tilt, wave and curl values: 6 + 18 consecutive floats.
  PY_STEP(Procedural_Compare(&a.tiltFrequency.x, &b.tiltFrequency.x, 6));
  PY_STEP(Procedural_Compare(&a.waveFrequency.x, &b.waveFrequency.x, 18));
  PY_STEP(Procedural_Compare(&a.colors[0].r, &b.colors[0].r, 36));
  PY_STEP(Procedural_Compare(&a.colorCenterPosition.x, &b.colorCenterPosition.x, 4));
  PY_STEP(Procedural_Compare(&a.colorNoiseFrequency.x, &b.colorNoiseFrequency.x, 9));
  PY_STEP(Procedural_Compare(&a.uvPosition.x, &b.uvPosition.x, 4));
#undef PY_STEP
  return false;
}

// Models are made by the generator's mesh builders; until they exist no settings describe a model.
CountedPtr<Model> ProceduralModelGenerator::Generate(const ProceduralModelSettings &) { return nullptr; }

void ProceduralModelGenerator::Ungenerate(CountedPtr<Model>) {}

}  // namespace Pyrelith
