// Collision shapes and tests of the play: bodies are capsules, stage objects capsules or rotated
// boxes, sight lines and links segments. The shapes, their conversions, the overlap tests with push
// vectors (the move that takes the first shape out of the second), the segment tests with result
// codes, and the debug wires. Every test is a pure function of its arguments.
#pragma once

#include <cstdint>

#include "Quenra.h"

// ---- Constants ----------------------------------------------------------------------------------

// Segment test results.
enum LineHitCode : int {
  LINE_FAR = 0,     // the bounding test failed: the end point
  LINE_HIT = 1,     // the first hit point
  LINE_INSIDE = 2,  // the start lies inside the shape: the start point
  LINE_MISS = 3,    // no hit after the detailed test: the end point
};

static constexpr uint32_t COLLIDER_WIRE_COLOUR = 0x00FF00;

// ---- Records ------------------------------------------------------------------------------------

struct LineHitResult {
  int code = LINE_MISS;
  VEC3F point = {0.0f, 0.0f, 0.0f};
};

struct CollisionSphere {
  VEC3F centre = {0.0f, 0.0f, 0.0f};
  float radius = 0.0f;
};

struct CapsuleCollider {
  VEC3F centre = {0.0f, 0.0f, 0.0f};    // midpoint of the axis
  VEC3F rotation = {0.0f, 0.0f, 0.0f};  // the axis is local +Y turned by MakeRotationMatrix
  float length = 0.0f;                  // between the two axis end points
  float radius = 0.0f;
  bool enabled = true;

  // The axis from b toward a (with rotation.x 0). A level segment turns rotation.z by -pi/2 from its
  // previous value and a vertical one keeps rotation.y; rotation.x is never touched.
  void SetFromEnds(VEC3F a, VEC3F b, float radius);
  // Both enabled and the bodies overlap; push (when wanted) moves this capsule out of the other.
  bool HitCapsule(const CapsuleCollider &other, VEC3F *push) const;
  // A wire capsule twice the tested length, while enabled.
  void DebugDraw() const;
};

struct BoxCollider {
  VEC3F position = {0.0f, 0.0f, 0.0f};  // the owner's position
  VEC3F halfSize = {0.0f, 0.0f, 0.0f};  // along the box's local axes, never negative
  VEC3F rotation = {0.0f, 0.0f, 0.0f};
  VEC3F centreOffset = {0.0f, 0.0f, 0.0f};  // of the box centre from position, in the box's frame
  float boundingRadius = 0.0f;              // |halfSize|
  bool enabled = true;

  // Corners a and b in the box's frame; returns the bounding radius. enabled is not changed.
  float SetFromCorners(VEC3F position, VEC3F rotation, VEC3F a, VEC3F b);
  VEC3F GetCenter() const;
  // The eight corners in world space: corner i takes -halfSize or +halfSize by bits 0 (x), 1 (y), 2 (z).
  void GetCorners(VEC3F corners[8]) const;
  // The twelve edges, while enabled.
  void DebugDraw(uint32_t colour) const;
};

struct LineSegment {
  VEC3F start = {0.0f, 0.0f, 0.0f};
  VEC3F end = {0.0f, 0.0f, 0.0f};
  VEC3F direction = {0.0f, 0.0f, 0.0f};  // unit, from start toward end

  static LineSegment FromCapsule(const CapsuleCollider &capsule);
};

// A temporary built for one test: a box, or a segment with a swept radius (a capsule).
struct OrientedBox {
  VEC3F centre = {0.0f, 0.0f, 0.0f};
  VEC3F halfExtents[3] = {};  // already turned into world orientation
  VEC3F axes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  float sweepRadius = 0.0f;
  float boundRadius = 0.0f;  // of the bounding sphere of the pre-tests

  static OrientedBox FromBox(const BoxCollider &box);
  static OrientedBox FromCapsule(const CapsuleCollider &capsule);
  // Flat across the segment: axis 1 along it, axes 0 and 2 square to it.
  static OrientedBox FromSegment(VEC3F p, VEC3F q);
  // Fifteen separating axes; push (when wanted) points from b toward a.
  static bool HitOrientedBox(const OrientedBox &a, const OrientedBox &b, VEC3F *push);
  // The box's three face axes only, so a sphere near an edge or corner may be reported touching.
  static bool HitSphere(const OrientedBox &box, VEC3F centre, float radius, VEC3F *push);
};

// ---- Functions ----------------------------------------------------------------------------------

// From p to the closest point of the segment.
VEC3F SegmentPointDelta(VEC3F p, const LineSegment &segment);
// From the closest point of a to the closest point of b; parallel segments (within 0.000001, or so
// close that single precision cannot tell) take the shortest of the four end-point deltas.
VEC3F SegmentSegmentDelta(const LineSegment &a, const LineSegment &b);

LineHitResult HitLineBox(const BoxCollider &box, VEC3F start, VEC3F end);
LineHitResult HitLineCapsule(const CapsuleCollider &capsule, VEC3F start, VEC3F end);
// The first point of the sphere on the line from start (not limited to the segment; the pre-test keeps
// the sphere near it), start when it lies inside, end when there is no hit.
VEC3F HitLineSphere(const CollisionSphere &sphere, VEC3F start, VEC3F end);

// The material of non-model 3D wires: every colour (1, 1, 1, 1), power 15.
void SetDebugWireMaterial(void);
