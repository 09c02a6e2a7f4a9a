// Collision shapes and tests: capsule and box set-up, segment distances, the capsule and
// separating-axis overlap tests with their push vectors, the segment tests and the debug wires.
// Calls: the library's vector maths and segment-triangle test, the 3D line and capsule drawing of
// the game-play table. State: none.

#include "Collision.h"

#include <cmath>

#include "GamePorts.h"
#include "GameVector.h"
#include "Object3DBase.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr float LINE_TEST_CAPSULE_RADIUS = 2.0f;
// Below this share of |dA|^2 |dB|^2 the lines' determinant is lost to single-precision rounding.
static constexpr float SEGMENT_PARALLEL_DETERMINANT = 1e-6f;
// A segment direction this close to vertical takes its square axes from X instead of Y.
static constexpr float SEGMENT_UPRIGHT = 0.9f;
static constexpr int COLLIDER_WIRE_DIVISIONS = 8;
static constexpr float DEBUG_MATERIAL_POWER = 15.0f;

// The twelve triangles of a box's six faces and its twelve edges, by corner number (bit 0 x, bit 1
// y, bit 2 z set: the positive half size).
static constexpr int BOX_TRIANGLES[12][3] = {
    {0, 2, 6}, {0, 6, 4}, {1, 3, 7}, {1, 7, 5}, {0, 1, 5}, {0, 5, 4},
    {2, 3, 7}, {2, 7, 6}, {0, 1, 3}, {0, 3, 2}, {4, 5, 7}, {4, 7, 6},
};
static constexpr int BOX_EDGES[12][2] = {
    {0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7},
};

// ---- Internal functions -------------------------------------------------------------------------

static VEC3F Collision_Row(const MAT4F &m, int row) { return VEC3F{m.m[row][0], m.m[row][1], m.m[row][2]}; }

static float Collision_Clamp(float value, float low, float high) {
  if (value < low) return low;
  return value < high ? value : high;
}

// The parallel rule: the shortest of the four end-point deltas, all from a toward b, the earlier on
// a tie.
static VEC3F Collision_ParallelDelta(const LineSegment &a, const LineSegment &b) {
  const VEC3F candidates[4] = {
      SegmentPointDelta(a.start, b),
      SegmentPointDelta(a.end, b),
      -SegmentPointDelta(b.start, a),
      -SegmentPointDelta(b.end, a),
  };
  VEC3F best = candidates[0];
  float bestLength = Length(best);
  for (int i = 1; i < 4; ++i) {
    const float length = Length(candidates[i]);
    if (length < bestLength) {
      best = candidates[i];
      bestLength = length;
    }
  }
  return best;
}

// One separating-axis step: false when the projections are apart; otherwise the candidate push
// becomes u x depth when the depth is below its length (unnormalised axes compare the same way).
static bool Collision_AxisStep(VEC3F u, float reach, VEC3F diff, VEC3F &candidate) {
  const float dist = std::fabs(Dot(diff, u));
  if (dist > reach) return false;
  const float depth = reach - dist;
  if (depth < Length(candidate)) candidate = u * depth;
  return true;
}

static float Collision_ProjectedReach(const VEC3F halfExtents[3], VEC3F u) {
  return std::fabs(Dot(halfExtents[0], u)) + std::fabs(Dot(halfExtents[1], u)) + std::fabs(Dot(halfExtents[2], u));
}

// The push points from the second shape toward the first.
static VEC3F Collision_OrientPush(VEC3F candidate, VEC3F diff) {
  return Length(diff + candidate) >= Length(diff - candidate) ? candidate : -candidate;
}

// ---- Public functions: shapes -------------------------------------------------------------------

void CapsuleCollider::SetFromEnds(VEC3F a, VEC3F b, float newRadius) {
  const VEC3F d = a - b;
  const float h = std::sqrt(d.x * d.x + d.z * d.z);
  length = Length(d);
  radius = newRadius;
  if (d.y != 0.0f) {
    rotation.z = std::atan2(d.y, h) - GAME_HALF_PI;
  } else {
    rotation.z = rotation.z - GAME_HALF_PI;
  }
  if (h != 0.0f) rotation.y = std::atan2(-d.z, d.x);
  centre = (a + b) * 0.5f;
}

LineSegment LineSegment::FromCapsule(const CapsuleCollider &capsule) {
  const VEC3F u = Collision_Row(MakeRotationMatrix(capsule.rotation), 1);
  const VEC3F half = u * (capsule.length / 2.0f);
  return LineSegment{capsule.centre - half, capsule.centre + half, u};
}

float BoxCollider::SetFromCorners(VEC3F newPosition, VEC3F newRotation, VEC3F a, VEC3F b) {
  centreOffset = (a + b) * 0.5f;
  halfSize = VEC3F{std::fabs(a.x - b.x) / 2.0f, std::fabs(a.y - b.y) / 2.0f, std::fabs(a.z - b.z) / 2.0f};
  rotation = newRotation;
  position = newPosition;
  boundingRadius = Length(halfSize);
  return boundingRadius;
}

VEC3F BoxCollider::GetCenter() const { return position + Transformed(centreOffset, MakeRotationMatrix(rotation)); }

void BoxCollider::GetCorners(VEC3F corners[8]) const {
  const MAT4F r = MakeRotationMatrix(rotation);
  const VEC3F centre = GetCenter();
  for (int i = 0; i < 8; ++i) {
    const VEC3F local = {(i & 1) ? halfSize.x : -halfSize.x, (i & 2) ? halfSize.y : -halfSize.y,
                         (i & 4) ? halfSize.z : -halfSize.z};
    corners[i] = Transformed(local, r) + centre;
  }
}

OrientedBox OrientedBox::FromBox(const BoxCollider &box) {
  OrientedBox result;
  const MAT4F r = MakeRotationMatrix(box.rotation);
  result.centre = box.GetCenter();
  result.halfExtents[0] = Transformed(VEC3F{box.halfSize.x, 0.0f, 0.0f}, r);
  result.halfExtents[1] = Transformed(VEC3F{0.0f, box.halfSize.y, 0.0f}, r);
  result.halfExtents[2] = Transformed(VEC3F{0.0f, 0.0f, box.halfSize.z}, r);
  for (int i = 0; i < 3; ++i) result.axes[i] = Normalized(result.halfExtents[i]);
  result.sweepRadius = 0.0f;
  result.boundRadius = box.boundingRadius;
  return result;
}

OrientedBox OrientedBox::FromCapsule(const CapsuleCollider &capsule) {
  OrientedBox result;
  const MAT4F r = MakeRotationMatrix(capsule.rotation);
  result.centre = capsule.centre;
  result.halfExtents[0] = VEC3F{0.0f, 0.0f, 0.0f};
  result.halfExtents[1] = Transformed(VEC3F{0.0f, capsule.length / 2.0f, 0.0f}, r);
  result.halfExtents[2] = VEC3F{0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 3; ++i) result.axes[i] = Collision_Row(r, i);
  result.sweepRadius = capsule.radius;
  result.boundRadius = capsule.length / 2.0f + capsule.radius;
  return result;
}

// A segment is a box that is flat across its direction: its axes are the direction and two directions
// square to it, so that every separating axis measures the segment's reach correctly. (With all three
// axes along the segment, the test along the first and third axis took the segment for a point at its
// midpoint, and a goal could never be touched head-on.)
OrientedBox OrientedBox::FromSegment(VEC3F p, VEC3F q) {
  OrientedBox result;
  result.centre = (p + q) * 0.5f;
  result.halfExtents[1] = (q - p) * 0.5f;
  const VEC3F axis = Normalized(q - p);
  const VEC3F across = std::fabs(axis.y) < SEGMENT_UPRIGHT ? VEC3F{0.0f, 1.0f, 0.0f} : VEC3F{1.0f, 0.0f, 0.0f};
  result.axes[0] = Normalized(Cross(across, axis));
  result.axes[1] = axis;
  result.axes[2] = Cross(result.axes[0], axis);
  result.sweepRadius = 0.0f;
  result.boundRadius = Length(q - p) / 2.0f;
  return result;
}

// ---- Public functions: distances ----------------------------------------------------------------

VEC3F SegmentPointDelta(VEC3F p, const LineSegment &segment) {
  const float directionLength = Length(segment.direction);
  float t = Dot(p - segment.start, segment.direction) / directionLength;
  if (t < 0.0f) {
    t = 0.0f;
  } else {
    const float limit = Length(segment.end - segment.start) / directionLength;
    if (limit < t) t = limit;
  }
  return segment.start + segment.direction * t - p;
}

// Two faults of the plain line formula are mended here. Directions a hair from parallel (beyond the
// 0.000001 tolerance but within about a thousandth of a radian) make the lines' determinant pure
// rounding noise in single precision, so those take the parallel rule too. And when b's parameter is
// clamped, the point on a is found again for the clamped point: without that the delta could be far
// longer than the true distance, and capsules that overlap were reported apart.
VEC3F SegmentSegmentDelta(const LineSegment &a, const LineSegment &b) {
  const VEC3F na = Normalized(a.direction);
  const VEC3F nb = Normalized(b.direction);
  if (NearlyEqual(na, nb) || NearlyEqual(na, -nb)) return Collision_ParallelDelta(a, b);
  const VEC3F dA = a.direction;
  const VEC3F dB = b.direction;
  const VEC3F r = a.start - b.start;
  const float ab = Dot(dA, dB);
  const float aa = Dot(dA, dA);
  const float bb = Dot(dB, dB);
  const float denominator = aa * bb - ab * ab;
  if (!(denominator > SEGMENT_PARALLEL_DETERMINANT * aa * bb)) return Collision_ParallelDelta(a, b);
  const float s = (Dot(r, dB) * ab - Dot(r, dA) * bb) / denominator;
  const float limitA = Length(a.end - a.start) / Length(dA);
  VEC3F pointA = a.start + dA * Collision_Clamp(s, 0.0f, limitA);
  const float t = Dot(pointA - b.start, dB) / bb;
  const float clampedT = Collision_Clamp(t, 0.0f, Length(b.end - b.start) / Length(dB));
  const VEC3F pointB = b.start + dB * clampedT;
  if (clampedT != t) pointA = a.start + dA * Collision_Clamp(Dot(pointB - a.start, dA) / aa, 0.0f, limitA);
  return pointB - pointA;
}

// ---- Public functions: overlap tests ------------------------------------------------------------

bool CapsuleCollider::HitCapsule(const CapsuleCollider &other, VEC3F *push) const {
  if (!enabled || !other.enabled) return false;
  const float reach = length / 2.0f + radius + other.length / 2.0f + other.radius;
  if (Length(centre - other.centre) > reach) return false;
  const VEC3F delta = SegmentSegmentDelta(LineSegment::FromCapsule(other), LineSegment::FromCapsule(*this));
  const float distance = Length(delta);
  const float radii = radius + other.radius;
  if (distance > radii) return false;
  if (push != nullptr) *push = Normalized(delta) * (radii - distance);
  return true;
}

bool OrientedBox::HitOrientedBox(const OrientedBox &a, const OrientedBox &b, VEC3F *push) {
  const VEC3F diff = a.centre - b.centre;
  if (Length(diff) > a.boundRadius + b.boundRadius) return false;
  VEC3F candidate = {a.boundRadius + b.boundRadius, 0.0f, 0.0f};
  const float sweeps = a.sweepRadius + b.sweepRadius;
  for (int i = 0; i < 3; ++i) {
    const VEC3F u = a.axes[i];
    const float reach = Length(a.halfExtents[i]) + sweeps + Collision_ProjectedReach(b.halfExtents, u);
    if (!Collision_AxisStep(u, reach, diff, candidate)) return false;
  }
  for (int i = 0; i < 3; ++i) {
    const VEC3F u = b.axes[i];
    const float reach = Length(b.halfExtents[i]) + sweeps + Collision_ProjectedReach(a.halfExtents, u);
    if (!Collision_AxisStep(u, reach, diff, candidate)) return false;
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const VEC3F u = Cross(a.axes[i], b.axes[j]);
      const float reach = sweeps + Collision_ProjectedReach(a.halfExtents, u) + Collision_ProjectedReach(b.halfExtents, u);
      if (!Collision_AxisStep(u, reach, diff, candidate)) return false;
    }
  }
  if (push != nullptr) *push = Collision_OrientPush(candidate, diff);
  return true;
}

bool OrientedBox::HitSphere(const OrientedBox &box, VEC3F sphereCentre, float radius, VEC3F *push) {
  const VEC3F diff = box.centre - sphereCentre;
  if (Length(diff) > box.boundRadius + radius) return false;
  VEC3F candidate = {box.boundRadius + radius, 0.0f, 0.0f};
  for (int i = 0; i < 3; ++i) {
    const float reach = Length(box.halfExtents[i]) + box.sweepRadius + radius;
    if (!Collision_AxisStep(box.axes[i], reach, diff, candidate)) return false;
  }
  if (push != nullptr) *push = Collision_OrientPush(candidate, diff);
  return true;
}

// ---- Public functions: segment tests ------------------------------------------------------------

LineHitResult HitLineBox(const BoxCollider &box, VEC3F start, VEC3F end) {
  if (Length(box.GetCenter() - (start + end) * 0.5f) > Length(end - start) + box.boundingRadius) {
    return LineHitResult{LINE_FAR, end};
  }
  const OrientedBox boxShape = OrientedBox::FromBox(box);
  if (OrientedBox::HitSphere(boxShape, start, 0.0f, nullptr)) return LineHitResult{LINE_INSIDE, start};
  CapsuleCollider line;
  line.SetFromEnds(end, start, LINE_TEST_CAPSULE_RADIUS);
  if (!OrientedBox::HitOrientedBox(boxShape, OrientedBox::FromCapsule(line), nullptr)) {
    return LineHitResult{LINE_MISS, end};
  }
  VEC3F corners[8];
  box.GetCorners(corners);
  VEC3F current = end;
  for (const auto &triangle : BOX_TRIANGLES) {
    const LINE_HIT_RESULT hit =
        TestLineTriangleHit(start, current, corners[triangle[0]], corners[triangle[1]], corners[triangle[2]]);
    if (hit.hit) current = hit.position;
  }
  if (!NearlyEqual(current, end)) return LineHitResult{LINE_HIT, current};
  return LineHitResult{LINE_MISS, end};
}

// The side of the cylinder solves a quadratic whose discriminant can come out slightly negative by
// rounding (it is then taken as 0). A segment running along the axis, or a capsule without length,
// has no side to reach past the caps: that is a miss.
LineHitResult HitLineCapsule(const CapsuleCollider &capsule, VEC3F start, VEC3F end) {
  const float reach = capsule.length / 2.0f + capsule.radius + Length(end - start) / 2.0f;
  if (Length(capsule.centre - (start + end) * 0.5f) > reach) return LineHitResult{LINE_FAR, end};
  const LineSegment axis = LineSegment::FromCapsule(capsule);
  const LineSegment line = {start, end, Normalized(end - start)};
  if (Length(SegmentPointDelta(start, axis)) < capsule.radius) return LineHitResult{LINE_INSIDE, start};
  if (Length(SegmentSegmentDelta(axis, line)) > capsule.radius) return LineHitResult{LINE_MISS, end};
  VEC3F p = HitLineSphere(CollisionSphere{axis.start, capsule.radius}, start, end);
  if (!NearlyEqual(p, end) && Dot(axis.end - axis.start, p - axis.start) <= 0.0f) return LineHitResult{LINE_HIT, p};
  p = HitLineSphere(CollisionSphere{axis.end, capsule.radius}, start, end);
  if (!NearlyEqual(p, end) && Dot(axis.start - axis.end, p - axis.end) <= 0.0f) return LineHitResult{LINE_HIT, p};
  const VEC3F m = axis.start - start;
  const VEC3F axisVector = axis.direction * Length(axis.end - axis.start);
  const VEC3F d = line.direction;
  const float aa = Dot(axisVector, axisVector);
  if (!(aa > 0.0f)) return LineHitResult{LINE_MISS, end};
  const float ma = Dot(m, axisVector);
  const float da = Dot(d, axisVector);
  const float b = Dot(m, d) - ma * da / aa;
  const float a = Dot(d, d) - da * da / aa;
  const float c = Dot(m, m) - ma * ma / aa - capsule.radius * capsule.radius;
  if (!(a > 0.0f)) return LineHitResult{LINE_MISS, end};
  const float discriminant = b * b - a * c;
  const float t = (b - std::sqrt(discriminant > 0.0f ? discriminant : 0.0f)) / a;
  if (!std::isfinite(t)) return LineHitResult{LINE_MISS, end};
  return LineHitResult{LINE_HIT, start + d * t};
}

VEC3F HitLineSphere(const CollisionSphere &sphere, VEC3F start, VEC3F end) {
  if (Length(sphere.centre - (start + end) * 0.5f) > Length(end - start) / 2.0f + sphere.radius) return end;
  if (Length(sphere.centre - start) < sphere.radius) return start;
  const VEC3F d = Normalized(end - start);
  const VEC3F w = start - sphere.centre;
  const float dw = Dot(d, w);
  const float discriminant = dw * dw - (Dot(w, w) - sphere.radius * sphere.radius);
  if (discriminant < 0.0f) return end;
  return start + d * (-dw - std::sqrt(discriminant));
}

// ---- Public functions: debug wires --------------------------------------------------------------

void SetDebugWireMaterial(void) {
  const COLOR_RGBAF white = {1.0f, 1.0f, 1.0f, 1.0f};
  SetDrawMaterialParam(MATERIAL_PARAM{white, white, white, white, DEBUG_MATERIAL_POWER});
}

void CapsuleCollider::DebugDraw() const {
  if (!enabled) return;
  const VEC3F u = Collision_Row(MakeRotationMatrix(rotation), 1);
  GameDraw().drawCapsule3D(centre + u * length, centre - u * length, radius, COLLIDER_WIRE_DIVISIONS,
                           COLLIDER_WIRE_COLOUR, COLLIDER_WIRE_COLOUR, 0);
}

void BoxCollider::DebugDraw(uint32_t colour) const {
  if (!enabled) return;
  VEC3F corners[8];
  GetCorners(corners);
  for (const auto &edge : BOX_EDGES) GameDraw().drawLine3D(corners[edge[0]], corners[edge[1]], colour);
}
