// Force-field elements: their records, the frame each is evaluated in (magnification, handedness,
// rotation), the seven kinds and the three falloff shapes, stepped per instance each update.

#include "PyForceField.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Pyrelith {

// ---- Constants -----------------------------------------------------------------------------------------------

static constexpr float PY_FORCE_EPSILON = 1e-7f;
static constexpr float PY_HALF_PI = 1.5707964f;
// Octave sums stop changing in single precision long before this; a count from the data above it
// would only cost time (a huge count stalls the table build) and push positions to infinity.
static constexpr int32_t PY_CURL_OCTAVE_LIMIT = 24;

// ---- Internal functions -----------------------------------------------------------------------------------------

namespace {

Vec3f Rotate(const Matrix4f &m, const Vec3f &v) {
  return {Vec3f::Dot(m.R[0], v), Vec3f::Dot(m.R[1], v), Vec3f::Dot(m.R[2], v), 0};
}

// Three statements rather than three arguments of one call, whose evaluation order C++ leaves
// open: the floats must leave the reader as x, y, z.
Vec3f Read3(EffectBinaryReader &reader) {
  Vec3f v;
  v.x = reader.ReadFloat();
  v.y = reader.ReadFloat();
  v.z = reader.ReadFloat();
  return v;
}

// The element's frame: magnification divided out, z mirrored for a left-handed setting, and the
// element's rotation undone; Out reverses the last two (the kinds multiply the magnification back).
struct ElementFrame {
  // Held by reference: a frame is built inside one loop pass and must not outlive its element.
  const ForceFieldElement &element;
  float magnification;
  // Set when the coordinate system is 0. Direction and Offset flip z before the rotation and Out
  // flips it after, so the steps are undone in reverse order.
  bool mirror;

  // A magnification of 1 divides nothing: skipping the division gives the same bits.
  Vec3f Direction(const Vec3f &v) const {
    Vec3f r = magnification == 1.0f ? v : v / magnification;
    if (mirror) r.z = -r.z;
    return element.hasRotation ? Rotate(element.inverseRotation, r) : r;
  }
  // Unlike Direction, this subtracts the element's centre, and does so after the magnification and
  // the mirror, so the centre is in the element data's own units. With a magnification of 2 and a
  // centre at x = 1, a position at x = 6 gives 3 - 1 = 2.
  Vec3f Offset(const Vec3f &position) const {
    Vec3f p = magnification == 1.0f ? position : position / magnification;
    if (mirror) p.z = -p.z;
    const Vec3f o = p - element.position;
    return element.hasRotation ? Rotate(element.inverseRotation, o) : o;
  }
  Vec3f Out(const Vec3f &v) const {
    Vec3f r = element.hasRotation ? Rotate(element.rotation, v) : v;
    if (mirror) r.z = -r.z;
    return r;
  }
};

}  // namespace

// ---- ForceFieldElement --------------------------------------------------------------------------------------------

bool ForceFieldElement::Load(EffectBinaryReader &reader, int32_t version) {
  enabled = true;
  kind = reader.ReadInt32();
  // Before version 1600 a record holds no power, position, rotation or falloff, so power counts as
  // 1 and the element stays unrotated.
  power = version >= 1600 ? reader.ReadFloat() : 1.0f;
  if (version >= 1600) {
    position = Read3(reader);
    const Vec3f angles = Read3(reader);
    hasRotation = !(angles.x == 0 && angles.y == 0 && angles.z == 0);
    if (hasRotation) {
      rotation = Matrix4f::RotationZXY(angles.z, angles.x, angles.y);
      Float4x4 forward, inverseMatrix;
      rotation.ToFloat4x4(forward);
      // The inverse is computed once here because Offset and Direction need it for each instance
      // in each step.
      Float4x4::Inverse(inverseMatrix, forward);
      inverseRotation = Matrix4f::FromFloat4x4(inverseMatrix);
    }
  }
  switch (kind) {
    case FORCE_TURBULENCE: {
      // The two layouts differ in order as well as content: the older one has no noise type and
      // keeps its own strength between scale and octaves, the newer one derives it from power, so
      // a power of 5 gives 0.5.
      int32_t noiseType = 1, seed, octaves;
      float scale;
      if (version >= 1601) {
        noiseType = reader.ReadInt32();
        seed = reader.ReadInt32();
        scale = reader.ReadFloat();
        octaves = reader.ReadInt32();
        strength = power / 10.0f;
      } else {
        seed = reader.ReadInt32();
        scale = reader.ReadFloat();
        strength = reader.ReadFloat();
        octaves = reader.ReadInt32();
      }
      // After a failed read the seed, scale and octaves mean nothing, so no noise is built from
      // them; ForceFieldParams::Load reports the failure.
      if (reader.Failed()) break;
      // A scale of 0 would sample the noise at infinity: it samples the origin instead.
      const float multiplier = scale != 0 && std::isfinite(1.0f / scale) ? 1.0f / scale : 0.0f;
      octaves = std::clamp(octaves, 0, PY_CURL_OCTAVE_LIMIT);
      // Only one of the two fields is created, and StepLocal tells them apart by which pointer is
      // set.
      if (noiseType == 0) {
        bakedCurl = std::make_unique<BakedCurlField>(seed, multiplier, octaves);
      } else {
        curl = std::make_unique<CurlField>(seed, multiplier, octaves);
      }
      break;
    }
    case FORCE_POINT:
      inverse = reader.ReadInt32() > 0;
      power /= 60.0f;
      break;
    case FORCE_WIND:
    case FORCE_DRAG: power /= 60.0f; break;
    case FORCE_VORTEX:
      // The older form has no type field and counts as type 1, and its power is divided by a
      // further 5: 60 becomes 1, where the newer form makes 5 of it.
      if (version >= 1601) {
        vortexType = reader.ReadInt32();
        power /= 12.0f;
      } else {
        vortexType = 1;
        power = power / 5.0f / 12.0f;
      }
      break;
    case FORCE_GRAVITY:
      gravity = Read3(reader);
      // isGlobal moves the element from StepLocal to StepGlobal; each of them skips the other's
      // elements.
      isGlobal = true;
      break;
    case FORCE_ATTRACTION:
      control = reader.ReadFloat();
      minRange = reader.ReadFloat();
      maxRange = reader.ReadFloat();
      isGlobal = true;
      break;
    default: enabled = false; break;
  }
  // Read for a disabled element too, so that a FORCE_NONE record is consumed whole and the next
  // element starts in the right place. The maximum comes before the minimum.
  if (version >= 1600) {
    falloff.kind = reader.ReadInt32();
    if (falloff.kind != FALLOFF_NONE) {
      falloff.power = reader.ReadFloat();
      falloff.maxDistance = reader.ReadFloat();
      falloff.minDistance = reader.ReadFloat();
      if (falloff.kind == FALLOFF_TUBE || falloff.kind == FALLOFF_CONE) {
        falloff.shapePower = reader.ReadFloat();
        falloff.shapeMax = reader.ReadFloat();
        falloff.shapeMin = reader.ReadFloat();
      }
    }
  }
  return true;
}

// Returns a factor for the velocity change of a step: 1 without a shaped falloff, 0 outside the
// distance window, whose two ends count as inside. Tube and cone run along the element's y axis.
float ForceFieldElement::Falloff(const Vec3f &o) const {
  if (!HasShapedFalloff()) return 1.0f;
  const float D = o.Length();
  if (D > falloff.maxDistance || D < falloff.minDistance) return 0.0f;
  const float flat = std::sqrt(o.x * o.x + o.z * o.z);
  float f = 1.0f;
  if (falloff.kind == FALLOFF_CONE) {
    // The angle from the +y axis in radians: 0 straight up, about 1.57 level with the centre,
    // about 3.14 straight down.
    const float angle = std::fabs(PY_HALF_PI - std::atan2(o.y, flat));
    if (angle > falloff.shapeMax || angle < falloff.shapeMin) return 0.0f;
    // t runs from 0 at shapeMin to about 1 at shapeMax, and the small term keeps the division
    // defined when both are equal. With t = 0.5 and a shapePower of 2 the angular part divides by
    // 1.5 * 1.5 = 2.25.
    const float t = (angle - falloff.shapeMin) / (falloff.shapeMax - falloff.shapeMin + 1e-6f);
    f = 1.0f / (std::pow(1.0f + t, falloff.shapePower) * std::pow(D + 1.0f, falloff.power));
  } else if (falloff.kind == FALLOFF_SPHERE) {
    // The + 1 makes the factor 1 right at minDistance. With minDistance 2, D = 5 and a power of 2
    // it is 1 / (4 * 4) = 0.0625.
    const float p = std::pow(D - falloff.minDistance + 1.0f, falloff.power);
    if (p != 0) f /= p;
  } else {
    if (flat > falloff.shapeMax || flat < falloff.shapeMin) return 0.0f;
    const float p = std::pow(flat - falloff.shapeMin + 1.0f, falloff.shapePower) * std::pow(D + 1.0f, falloff.power);
    if (p != 0) f /= p;
  }
  return f;
}

// ---- ForceFieldParams ------------------------------------------------------------------------------------------------

bool ForceFieldParams::Load(EffectBinaryReader &reader, int32_t version) {
  const int32_t count = reader.ReadCount(PY_FORCE_FIELD_ELEMENTS);
  // The result of each element is not looked at: the reader keeps the failure, which ends the loop
  // and decides the return value.
  for (int32_t i = 0; i < count && !reader.Failed(); ++i) elements[i].Load(reader, version);
  DeriveSwitches();
  return !reader.Failed();
}

// localEnabled is set by any enabled element, even a global one, for which StepLocal then finds
// nothing to do.
void ForceFieldParams::DeriveSwitches() {
  localEnabled = globalEnabled = false;
  for (const ForceFieldElement &e : elements) {
    if (!e.enabled) continue;
    localEnabled = true;
    if (e.kind == FORCE_GRAVITY || e.kind == FORCE_ATTRACTION) globalEnabled = true;
  }
}

void ForceFieldParams::AddLegacyGravity(const Vec3f &gravity) {
  ForceFieldElement &e = elements[3];
  // The slot is reset first, so whatever Load put into element 3 is dropped, noise fields
  // included.
  e = ForceFieldElement();
  e.kind = FORCE_GRAVITY;
  e.gravity = gravity;
  e.enabled = e.isGlobal = true;
  localEnabled = globalEnabled = true;
}

void ForceFieldParams::AddLegacyAttraction(float power, float control, float minRange, float maxRange) {
  ForceFieldElement &e = elements[3];
  e = ForceFieldElement();
  e.kind = FORCE_ATTRACTION;
  e.power = power, e.control = control, e.minRange = minRange, e.maxRange = maxRange;
  e.enabled = e.isGlobal = true;
  localEnabled = globalEnabled = true;
}

bool ForceFieldParams::LoadLegacy(EffectBinaryReader &reader) {
  const int32_t kind = reader.ReadInt32();
  // For a kind outside 0 .. 2 nothing more is read, not even a size. Kind 0 does carry a size, and
  // its data is skipped below.
  if (kind < 0 || kind > 2) return !reader.Failed();
  const int32_t size = reader.ReadInt32();
  if (reader.Failed() || size < 0 || !reader.Fits(size)) {
    reader.Fail();
    return false;
  }
  // Both forms read four floats; data shorter than that reads as zeros past its end.
  float values[4] = {0, 0, 0, 0};
  std::memcpy(values, reader.Current(), size_t(std::min<int32_t>(size, 16)));
  // Skips the stated size rather than the 16 bytes used, so a longer block still leaves the reader
  // at its end. A block of 12 bytes fills three floats and leaves the fourth 0.
  reader.Skip(size);
  if (kind == 1) AddLegacyGravity(Vec3f(values[0], values[1], values[2], values[3]));
  if (kind == 2) AddLegacyAttraction(values[0], values[1], values[2], values[3]);
  return true;
}

// Adds each local element's push to its stored velocity and returns the displacement of this step,
// the sum of those velocities times deltaFrame. The caller adds it to the position.
Vec3f ForceFieldParams::StepLocal(ForceFieldState &state, const Vec3f &position, float magnification,
                                  float deltaFrame, int32_t coordinateSystem) const {
  const float dt = deltaFrame;
  // A step of 0 would make drag divide translationStep by 0; returning here also leaves the
  // velocities as they were.
  if (dt == 0) return Vec3f();
  const float m = magnification;
  for (int i = 0; i < PY_FORCE_FIELD_ELEMENTS; ++i) {
    const ForceFieldElement &e = elements[i];
    if (!e.enabled || e.isGlobal) continue;
    const ElementFrame frame{e, m, coordinateSystem == 0};
    // Each kind reads only some of the element-frame values (wind none of them): the others are not
    // computed, which saves their divisions and rotations per instance.
    const bool shaped = e.HasShapedFalloff();
    const bool swirls = e.kind == FORCE_VORTEX || e.kind == FORCE_TURBULENCE;
    Vec3f o, l, u;
    if (shaped || swirls || e.kind == FORCE_POINT) o = frame.Offset(position);
    if (swirls) l = frame.Direction(state.velocities[i]);
    // Drag acts on the whole local motion: the instance's own step as a velocity, plus localSum,
    // which still holds the sum of the previous step.
    if (e.kind == FORCE_DRAG) u = frame.Direction(state.translationStep / dt + state.localSum);
    Vec3f v;
    switch (e.kind) {
      case FORCE_POINT: {
        const float len = o.Length() + PY_FORCE_EPSILON;
        const Vec3f d = o / len * e.power;
        v = (e.inverse ? d / len : d * dt) * m;
        break;
      }
      case FORCE_WIND: v = Vec3f(0, 1, 0) * (e.power * dt * m); break;
      case FORCE_VORTEX: {
        const Vec3f r(o.x, 0, o.z);
        const float rho = r.Length();
        if (rho < PY_FORCE_EPSILON || std::fabs(e.power) < PY_FORCE_EPSILON) break;
        const Vec3f n = r / rho;
        const Vec3f a(n.z, 0, -n.x);
        const float sign = e.power < 0 ? -1.0f : 1.0f;
        const float s = e.vortexType == 0 ? e.power * rho : e.power;
        // The push follows a chord of length s on the circle of radius rho, which keeps the
        // distance from the axis; b is its inward part, s * s / (2 * rho). With rho = 10 and s =
        // 2, b is 0.2 and the tangential part about 1.99: 9.8 squared plus 3.96 is 100 again.
        const float b = s / rho * (s * 0.5f);
        // Inside half the swirl's radius b exceeds s: the root would be of a negative number (a NaN
        // that spreads to the instance), so the tangential part is 0 there.
        const float c = std::max(s * s - b * b, 0.0f);
        v = ((a * std::sqrt(c) - n * b) * sign - l) * (dt * m);
        break;
      }
      case FORCE_TURBULENCE: {
        Vec3f w;
        if (e.curl) w = e.curl->Sample(o);
        if (e.bakedCurl) w = e.bakedCurl->Sample(o) * 4.0f;
        // Subtracting l takes out the velocity already stored, so the noise replaces it instead of
        // adding up. With a falloff of 0.5 the stored velocity moves halfway to the new one.
        v = (w * e.strength - l) * m;
        break;
      }
      case FORCE_DRAG: v = -u * (e.power * dt * m); break;
      default: break;
    }
    state.velocities[i] += frame.Out(v) * (shaped ? e.Falloff(o) : 1.0f);
  }
  Vec3f sum;
  for (int i = 0; i < PY_FORCE_FIELD_ELEMENTS; ++i) {
    if (!elements[i].isGlobal) sum += state.velocities[i];
  }
  state.localSum = sum;
  return sum * dt;
}

// Works on world positions, and accumulates its displacement in state.globalOffset instead of
// returning it, so the caller applies the whole offset each time, not a step.
void ForceFieldParams::StepGlobal(ForceFieldState &state, const Vec3f &worldPosition, float magnification,
                                  const Vec3f &targetLocation, float deltaFrame, int32_t coordinateSystem) const {
  const float dt = deltaFrame;
  if (dt == 0) return;
  const float m = magnification;
  for (int i = 0; i < PY_FORCE_FIELD_ELEMENTS; ++i) {
    const ForceFieldElement &e = elements[i];
    if (!e.enabled || !e.isGlobal) continue;
    const ElementFrame frame{e, m, coordinateSystem == 0};
    const Vec3f g = frame.Direction(worldPosition);
    const Vec3f h = frame.Direction(targetLocation);
    const Vec3f l = frame.Direction(state.velocities[i]);
    Vec3f v;
    if (e.kind == FORCE_GRAVITY) {
      v = e.gravity * (dt * m);
    } else if (e.kind == FORCE_ATTRACTION) {
      Vec3f k = h - g;
      const float dist = k.Length();
      if (dist != 0 && dt > 0) {
        k = k / dist;
        float force = e.power;
        if (e.minRange > 0 || e.maxRange > 0) {
          if (dist >= e.maxRange) {
            force = 0;
          } else if (dist > e.minRange) {
            // A linear fade: power 2, minRange 10, maxRange 20 and dist 15 give 1. Here dist lies
            // strictly between the two ranges, so the divisor is above 0.
            force = e.power * (1 - (dist - e.minRange) / (e.maxRange - e.minRange));
          }
        }
        const Vec3f w = k * (force * dt) + l;
        const float speed = w.Length() + 1e-4f;
        // control blends the heading between that of w at 0 and straight at the target at 1, both
        // scaled by speed. l is taken off again because the result is added to the stored
        // velocity.
        v = ((w / speed * (1 - e.control) + k * e.control) * speed - l) * m;
      }
    }
    state.velocities[i] += frame.Out(v) * e.Falloff(frame.Offset(worldPosition));
  }
  Vec3f sum;
  for (int i = 0; i < PY_FORCE_FIELD_ELEMENTS; ++i) {
    if (elements[i].isGlobal) sum += state.velocities[i];
  }
  state.globalSum = sum;
  state.globalOffset += sum * dt;
}

}  // namespace Pyrelith
