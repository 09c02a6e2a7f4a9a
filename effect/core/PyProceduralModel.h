// Procedural models: the parameter record an effect stores per generated model, its reader and the
// ordering that the resource manager's cache keys it by, and the generator interface.
#pragma once

#include <vector>

#include "PyBinaryReader.h"
#include "PyMath.h"
#include "PyResource.h"

namespace Pyrelith {

// ---- Records ------------------------------------------------------------------------------------------

struct ProceduralModelSettings {
  int32_t type = 0;           // 0 revolved mesh, 1 wire ribbons
  int32_t primitiveType = 0;  // 0 sphere, 1 cone, 2 cylinder, 3 spline
  int32_t axisType = 1;       // 0 X, 1 Y, 2 Z
  union {
    struct {
      float angleBegin, angleEnd;
      int32_t divisionsAround, divisionsAlong;
      float twist;
    } mesh;
    struct {
      int32_t crossSection;
      float turns;
      int32_t vertexCount;
      float ribbonSizes[2];
      float ribbonAngles[2];
      float phaseNoise, lengthNoise;
      int32_t wireCount;
    } ribbon;
  } typeGroup{};
  union {
    struct {
      float radius, heightStart, heightEnd;
    } sphere;
    struct {
      float radius, height;
    } cone;
    struct {
      float radiusStart, radiusEnd, height;
    } cylinder;
    struct {
      float points[4][2];
    } spline;
  } primitiveGroup{};
  Float2 tiltFrequency, tiltOffset, tiltPower;
  Float3 waveFrequency, waveOffset, wavePower;
  Float3 curlFrequency, curlOffset, curlPower;
  Float2 colorCenterPosition{0.5f, 0.5f};
  Float2 colorCenterArea;
  Rgba8 colors[9];
  Float3 colorNoiseFrequency, colorNoiseOffset, colorNoisePower;
  Float2 uvPosition{0.0f, 0.5f};
  Float2 uvSize{1.0f, 1.0f};

  // Reads one record with the effect binary's version; a short stream keeps the defaults of the
  // fields it could not read and leaves the reader failed.
  void Load(EffectBinaryReader &reader, int32_t version);
};

// The cache ordering: only the fields the record's type and primitive use are compared.
bool SettingsLess(const ProceduralModelSettings &a, const ProceduralModelSettings &b);

struct ProceduralModelSettingsLess {
  bool operator()(const ProceduralModelSettings &a, const ProceduralModelSettings &b) const {
    return SettingsLess(a, b);
  }
};

// ---- Generator -----------------------------------------------------------------------------------------

// The working vertex and mesh of a generation, moved (never copied) from step to step.
struct GeneratedVertex {
  Vec3f position, normal, tangent;
  Float2 uv;
  Rgba8 color;
};

struct GeneratedMesh {
  HookedAlignedVector<GeneratedVertex> vertices;
  HookedVector<ModelFace> faces;
};

class ProceduralModelGenerator : public ReferenceObject {
 public:
  // A new model for the settings, empty when they describe none.
  virtual CountedPtr<Model> Generate(const ProceduralModelSettings &settings);
  virtual void Ungenerate(CountedPtr<Model> model);
  // The finished mesh as a model: its vertices converted (the binormal from the normal and the
  // tangent), then ModelFromLists.
  virtual CountedPtr<Model> ToModel(GeneratedMesh mesh);
  // A one-frame model from the lists.
  virtual CountedPtr<Model> ModelFromLists(const std::vector<ModelVertex> &vertices, const std::vector<ModelFace> &faces);
};

}  // namespace Pyrelith
