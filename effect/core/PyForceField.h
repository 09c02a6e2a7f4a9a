// Local force fields of a node: up to four elements pushing the node's instances (turbulence, point
// force, wind, vortex and drag on the local motion; gravity and attraction on the world position),
// each optionally placed, rotated and falling off in a sphere, tube or cone. Each instance keeps one
// accumulated velocity per element.
#pragma once

#include <memory>

#include "PyBinaryReader.h"
#include "PyMath.h"
#include "PyNoise.h"

namespace Pyrelith {

// ---- Constants ------------------------------------------------------------------------------------------

constexpr int32_t PY_FORCE_FIELD_ELEMENTS = 4;

enum ForceFieldKind : int32_t {
  FORCE_NONE = 0,
  FORCE_TURBULENCE = 1,
  FORCE_POINT = 2,
  FORCE_WIND = 3,
  FORCE_VORTEX = 4,
  FORCE_DRAG = 7,
  FORCE_GRAVITY = 8,
  FORCE_ATTRACTION = 9,
};

enum ForceFalloffKind : int32_t { FALLOFF_NONE = 0, FALLOFF_SPHERE = 1, FALLOFF_TUBE = 2, FALLOFF_CONE = 3 };

// ---- Records -----------------------------------------------------------------------------------------------

struct ForceFieldState {
  Vec3f velocities[PY_FORCE_FIELD_ELEMENTS];
  Vec3f translationStep;  // the instance's step of this frame, written before StepLocal
  Vec3f localSum;
  Vec3f globalSum;
  Vec3f globalOffset;

  void Reset() { *this = ForceFieldState(); }
};

struct ForceFalloff {
  int32_t kind = FALLOFF_NONE;
  float power = 0, minDistance = 0, maxDistance = 0;
  float shapePower = 0, shapeMin = 0, shapeMax = 0;  // tube radii or cone angles
};

class ForceFieldElement {
 public:
  // Reads one element record; the reader fails when it runs out.
  bool Load(EffectBinaryReader &reader, int32_t version);
  // The element's falloff at an offset from its centre (in its own frame).
  float Falloff(const Vec3f &o) const;
  bool HasShapedFalloff() const {
    return falloff.kind == FALLOFF_SPHERE || falloff.kind == FALLOFF_TUBE || falloff.kind == FALLOFF_CONE;
  }

  int32_t kind = FORCE_NONE;
  bool enabled = false;
  bool isGlobal = false;
  float power = 1.0f;
  Vec3f position;
  bool hasRotation = false;
  Matrix4f rotation, inverseRotation;
  bool inverse = false;          // point force
  int32_t vortexType = 1;        // 0 constant angular speed
  float strength = 0;            // turbulence
  std::unique_ptr<CurlField> curl;
  std::unique_ptr<BakedCurlField> bakedCurl;
  Vec3f gravity;
  float control = 0, minRange = 0, maxRange = 0;  // attraction
  ForceFalloff falloff;
};

class ForceFieldParams {
 public:
  // Reads the element count and the elements; a count outside 0 .. 4 fails the reader.
  bool Load(EffectBinaryReader &reader, int32_t version);
  // The older one-element block: element 3 becomes global gravity or attraction.
  void AddLegacyGravity(const Vec3f &gravity);
  void AddLegacyAttraction(float power, float control, float minRange, float maxRange);
  // Reads the older block (kind, size, data) of effects before version 1601.
  bool LoadLegacy(EffectBinaryReader &reader);

  Vec3f StepLocal(ForceFieldState &state, const Vec3f &position, float magnification, float deltaFrame,
                  int32_t coordinateSystem) const;
  void StepGlobal(ForceFieldState &state, const Vec3f &worldPosition, float magnification,
                  const Vec3f &targetLocation, float deltaFrame, int32_t coordinateSystem) const;

  ForceFieldElement elements[PY_FORCE_FIELD_ELEMENTS];
  bool localEnabled = false;
  bool globalEnabled = false;

 private:
  void DeriveSwitches();
};

}  // namespace Pyrelith
