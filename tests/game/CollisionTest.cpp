// Collision shapes and tests against brute-force references in long double: closest points of points
// and segments, capsule overlaps and their pushes, the separating-axis tests of boxes and capsules
// against the distance of the two convex shapes, the segment tests against slab and marching
// references; parallel, coincident and degenerate cases; the worked cases of the shapes' rules.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Collision.h"
#include "GameVector.h"
#include "GeometryReference.h"
#include "Object3DBase.h"

namespace {

using namespace geomref;

constexpr float PI_F = 3.1415927f;

std::mt19937 &Rng() {
  static std::mt19937 rng(20240611u);
  return rng;
}
float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(Rng()); }
VEC3F RandomPoint(float range) { return VEC3F{Uniform(-range, range), Uniform(-range, range), Uniform(-range, range)}; }
VEC3F RandomRotation() { return VEC3F{Uniform(-PI_F, PI_F), Uniform(-PI_F, PI_F), Uniform(-PI_F, PI_F)}; }

void ExpectNear3(VEC3F actual, V expected, R tolerance, const char *what) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
  EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

CapsuleCollider MakeCapsule(VEC3F a, VEC3F b, float radius) {
  CapsuleCollider capsule;
  capsule.SetFromEnds(a, b, radius);
  return capsule;
}

// The reference capsule of a collider: its axis end points from the centre, the rotation's local +Y
// and the length.
Capsule RefCapsule(const CapsuleCollider &c) {
  const V u = Row(Rotation(c.rotation), 1);
  const V centre = FromF(c.centre);
  return Capsule{centre - u * (R(c.length) / 2), centre + u * (R(c.length) / 2), c.radius};
}

Box RefBox(const BoxCollider &b) {
  const M3 r = Rotation(b.rotation);
  Box box;
  box.centre = FromF(b.position) + Apply(FromF(b.centreOffset), r);
  for (int i = 0; i < 3; ++i) box.axes[i] = Row(r, i);
  box.half[0] = b.halfSize.x;
  box.half[1] = b.halfSize.y;
  box.half[2] = b.halfSize.z;
  return box;
}

BoxCollider RandomBox(float range, float size) {
  BoxCollider box;
  const VEC3F a = {Uniform(-size, size), Uniform(-size, size), Uniform(-size, size)};
  const VEC3F b = {Uniform(-size, size), Uniform(-size, size), Uniform(-size, size)};
  box.SetFromCorners(RandomPoint(range), RandomRotation(), a, b);
  return box;
}

// ---- Shapes ---------------------------------------------------------------------------------------

TEST(CollisionShapes, CapsuleFromEndsRunsItsAxisFromTheSecondEndToTheFirst) {
  for (int i = 0; i < 500; ++i) {
    const VEC3F a = RandomPoint(500.0f), b = RandomPoint(500.0f);
    const CapsuleCollider capsule = MakeCapsule(a, b, 30.0f);
    const LineSegment axis = LineSegment::FromCapsule(capsule);
    const R scale = Len(FromF(a) - FromF(b));
    ExpectNear3(axis.end, FromF(a), 2e-5L * scale + 1e-3L, "end at a");
    ExpectNear3(axis.start, FromF(b), 2e-5L * scale + 1e-3L, "start at b");
    EXPECT_NEAR(Length(axis.direction), 1.0f, 1e-5f);
    EXPECT_NEAR(capsule.length, float(scale), 1e-5 * scale);
    EXPECT_EQ(capsule.radius, 30.0f);
    EXPECT_EQ(capsule.rotation.x, 0.0f);
  }
}

TEST(CollisionShapes, LevelAndVerticalCapsulesKeepTheirOtherAngles) {
  CapsuleCollider level;
  level.SetFromEnds(VEC3F{100, 5, 0}, VEC3F{0, 5, 0}, 10);
  EXPECT_FLOAT_EQ(level.rotation.z, -1.5707964f);
  EXPECT_FLOAT_EQ(level.rotation.y, 0.0f);
  // A second level segment turns z by another -pi/2 from its previous value.
  level.SetFromEnds(VEC3F{0, 5, 100}, VEC3F{0, 5, 0}, 10);
  EXPECT_FLOAT_EQ(level.rotation.z, -3.1415928f);
  CapsuleCollider upright;
  upright.rotation.y = 0.7f;
  upright.SetFromEnds(VEC3F{3, 200, 4}, VEC3F{3, 0, 4}, 50);
  EXPECT_FLOAT_EQ(upright.rotation.z, 0.0f);
  EXPECT_FLOAT_EQ(upright.rotation.y, 0.7f);
  EXPECT_FLOAT_EQ(upright.length, 200.0f);
  ExpectNear3(upright.centre, V{3, 100, 4}, 0, "centre");
}

TEST(CollisionShapes, BoxFromCornersAndItsCentre) {
  BoxCollider box;
  // The stage table's example: corners (-50, 0, -50) and (50, 100, 50) scaled by (2, 1, 1).
  const float radius = box.SetFromCorners(VEC3F{10, 0, 0}, VEC3F{0, 0, 0}, VEC3F{-100, 0, -50}, VEC3F{100, 100, 50});
  ExpectNear3(box.halfSize, V{100, 50, 50}, 0, "half size");
  ExpectNear3(box.centreOffset, V{0, 50, 0}, 0, "offset");
  EXPECT_FLOAT_EQ(radius, std::sqrt(100.0f * 100 + 50 * 50 + 50 * 50));
  EXPECT_TRUE(box.enabled);
  box.enabled = false;
  box.SetFromCorners(VEC3F{}, VEC3F{}, VEC3F{1, 1, 1}, VEC3F{-1, -1, -1});
  EXPECT_FALSE(box.enabled);
  // The centre: the offset turned by the rotation, plus the position.
  for (int i = 0; i < 200; ++i) {
    const BoxCollider random = RandomBox(300, 80);
    ExpectNear3(random.GetCenter(), RefBox(random).centre, 1e-3L, "centre");
    VEC3F corners[8];
    random.GetCorners(corners);
    const Box ref = RefBox(random);
    for (int c = 0; c < 8; ++c) {
      V expected = ref.centre;
      for (int k = 0; k < 3; ++k) expected = expected + ref.axes[k] * (((c >> k) & 1) ? ref.half[k] : -ref.half[k]);
      ExpectNear3(corners[c], expected, 1e-3L, "corner");
    }
  }
}

TEST(CollisionShapes, OrientedBoxesOfBoxesCapsulesAndSegments) {
  const BoxCollider box = RandomBox(100, 50);
  const OrientedBox fromBox = OrientedBox::FromBox(box);
  const Box ref = RefBox(box);
  for (int i = 0; i < 3; ++i) {
    ExpectNear3(fromBox.axes[i], ref.axes[i], 1e-5L, "box axis");
    ExpectNear3(fromBox.halfExtents[i], ref.axes[i] * ref.half[i], 1e-4L, "box half extent");
  }
  EXPECT_EQ(fromBox.sweepRadius, 0.0f);
  EXPECT_EQ(fromBox.boundRadius, box.boundingRadius);

  const CapsuleCollider capsule = MakeCapsule(VEC3F{10, 20, 30}, VEC3F{-40, 0, 5}, 12);
  const OrientedBox fromCapsule = OrientedBox::FromCapsule(capsule);
  const Capsule refCapsule = RefCapsule(capsule);
  ExpectNear3(fromCapsule.halfExtents[0], V{}, 0, "zero extent");
  ExpectNear3(fromCapsule.halfExtents[2], V{}, 0, "zero extent");
  ExpectNear3(fromCapsule.halfExtents[1], (refCapsule.b - refCapsule.a) * 0.5L, 1e-4L, "axis extent");
  EXPECT_EQ(fromCapsule.sweepRadius, 12.0f);
  EXPECT_FLOAT_EQ(fromCapsule.boundRadius, capsule.length / 2 + 12);

  const OrientedBox segment = OrientedBox::FromSegment(VEC3F{0, 0, 0}, VEC3F{0, 0, 10});
  ExpectNear3(segment.centre, V{0, 0, 5}, 0, "segment centre");
  ExpectNear3(segment.halfExtents[1], V{0, 0, 5}, 0, "segment extent");
  ExpectNear3(segment.axes[1], V{0, 0, 1}, 0, "segment axis");
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(Length(segment.axes[i]), 1.0f, 1e-6f);
    for (int j = 0; j < i; ++j) EXPECT_NEAR(Dot(segment.axes[i], segment.axes[j]), 0.0f, 1e-6f);
  }
  EXPECT_EQ(segment.boundRadius, 5.0f);
}

// ---- Distances ------------------------------------------------------------------------------------

TEST(CollisionDistances, PointToSegmentIsTheExactClosestPoint) {
  for (int i = 0; i < 2000; ++i) {
    const VEC3F a = RandomPoint(200), b = RandomPoint(200), p = RandomPoint(300);
    const LineSegment segment = {a, b, Normalized(b - a)};
    const V expected = ClosestOnSegment(FromF(p), FromF(a), FromF(b)) - FromF(p);
    ExpectNear3(SegmentPointDelta(p, segment), expected, 2e-3L, "point delta");
  }
}

// Crossing segments: the delta joins the true closest pair, clamped ends included.
TEST(CollisionDistances, SegmentToSegmentIsTheTrueClosestPair) {
  int clamped = 0;
  for (int i = 0; i < 3000; ++i) {
    const VEC3F a0 = RandomPoint(200), a1 = RandomPoint(200), b0 = RandomPoint(200), b1 = RandomPoint(200);
    const LineSegment a = {a0, a1, Normalized(a1 - a0)}, b = {b0, b1, Normalized(b1 - b0)};
    const VEC3F delta = SegmentSegmentDelta(a, b);
    const SegmentPair ref = ClosestSegments(FromF(a0), FromF(a1), FromF(b0), FromF(b1));
    EXPECT_NEAR(R(Length(delta)), ref.distance, 5e-3L) << i;
    // Where the directions cross clearly the closest pair is unique.
    if (Len(Cross(FromF(a.direction), FromF(b.direction))) > 0.05L) ExpectNear3(delta, ref.pb - ref.pa, 2e-2L, "pair");
    clamped += ref.t < 1e-6L || ref.t > 1 - 1e-6L;
  }
  EXPECT_GT(clamped, 500);
}

TEST(CollisionDistances, ParallelSegmentsTakeTheShortestEndPointDelta) {
  struct Case {
    VEC3F a0, a1, b0, b1;
    V expected;
  };
  const Case cases[] = {
      // Side by side, overlapping: the first candidate (a.start to b), 10 apart.
      {{0, 0, 0}, {100, 0, 0}, {50, 10, 0}, {150, 10, 0}, {0, 10, 0}},
      // Opposite directions count as parallel too.
      {{0, 0, 0}, {100, 0, 0}, {150, 0, 5}, {50, 0, 5}, {0, 0, 5}},
      // End to end on one line: from a.end to b.start.
      {{0, 0, 0}, {10, 0, 0}, {30, 0, 0}, {50, 0, 0}, {20, 0, 0}},
      // b before the start of a: the first candidate wins the tie with the fourth.
      {{0, 0, 0}, {100, 0, 0}, {-40, 3, 0}, {-20, 3, 0}, {-20, 3, 0}},
      // Coincident: zero.
      {{0, 0, 0}, {0, 100, 0}, {0, 0, 0}, {0, 100, 0}, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    const LineSegment a = {c.a0, c.a1, Normalized(c.a1 - c.a0)}, b = {c.b0, c.b1, Normalized(c.b1 - c.b0)};
    ExpectNear3(SegmentSegmentDelta(a, b), c.expected, 1e-4L, "parallel");
    const SegmentPair ref = ClosestSegments(FromF(c.a0), FromF(c.a1), FromF(c.b0), FromF(c.b1));
    EXPECT_NEAR(Length(SegmentSegmentDelta(a, b)), ref.distance, 1e-3);
  }
}

// Directions a hair from parallel give a lines' determinant that rounds to zero: the result stays a
// finite delta as long as the true one.
TEST(CollisionDistances, NearlyParallelSegmentsStayFinite) {
  for (int i = 0; i < 500; ++i) {
    const VEC3F a0 = RandomPoint(100);
    const VEC3F d = Normalized(RandomPoint(1));
    const VEC3F a1 = a0 + d * 200.0f;
    const VEC3F offset = RandomPoint(20);
    const VEC3F tilt = RandomPoint(1) * 2e-6f;
    const LineSegment a = {a0, a1, d};
    const VEC3F bd = Normalized(d + tilt);
    const LineSegment b = {a0 + offset, a0 + offset + bd * 150.0f, bd};
    const VEC3F delta = SegmentSegmentDelta(a, b);
    ASSERT_TRUE(std::isfinite(delta.x) && std::isfinite(delta.y) && std::isfinite(delta.z));
    const SegmentPair ref = ClosestSegments(FromF(a.start), FromF(a.end), FromF(b.start), FromF(b.end));
    EXPECT_NEAR(Length(delta), ref.distance, 0.05);
  }
}

// ---- Capsules -------------------------------------------------------------------------------------

TEST(CollisionCapsules, OverlapAndPushAgainstTheAxesTrueDistance) {
  int hits = 0, exact = 0;
  for (int i = 0; i < 3000; ++i) {
    const CapsuleCollider first = MakeCapsule(RandomPoint(150), RandomPoint(150), Uniform(5, 60));
    const CapsuleCollider second = MakeCapsule(RandomPoint(150), RandomPoint(150), Uniform(5, 60));
    const Capsule a = RefCapsule(first), b = RefCapsule(second);
    const SegmentPair ref = ClosestSegments(b.a, b.b, a.a, a.b);
    const R radii = a.radius + b.radius;
    VEC3F push = {};
    const bool hit = first.HitCapsule(second, &push);
    if (ref.distance > radii + 1e-2L) {
      EXPECT_FALSE(hit) << i;
    }
    if (ref.distance < radii - 1e-2L) {
      ASSERT_TRUE(hit) << i;
      EXPECT_NEAR(Length(push), radii - ref.distance, 1e-2L);
      // Out of the other body along the line from its axis to this one's; where that pair is interior
      // the push takes this body exactly to touching.
      if (Len(Cross(b.b - b.a, a.b - a.a)) > 0.05L * Len(b.b - b.a) * Len(a.b - a.a)) {
        const V direction = (ref.pb - ref.pa) * (1 / ref.distance);
        ExpectNear3(push, direction * (radii - ref.distance), 2e-2L, "push");
      }
      const bool interior = ref.s > 0.01L && ref.s < 0.99L && ref.t > 0.01L && ref.t < 0.99L;
      if (interior) {
        ++exact;
        const Capsule moved = {a.a + FromF(push), a.b + FromF(push), a.radius};
        EXPECT_GE(ClosestSegments(b.a, b.b, moved.a, moved.b).distance, radii - 1e-2L);
      }
    }
    hits += hit;
  }
  EXPECT_GT(hits, 300);
  EXPECT_GT(exact, 100);
}

TEST(CollisionCapsules, WorkedCases) {
  // Upright capsules of radius 55 and length 100: 120 apart no hit, 100 apart a push of 10 away.
  const CapsuleCollider home = MakeCapsule(VEC3F{0, 155, 0}, VEC3F{0, 55, 0}, 55);
  CapsuleCollider other = MakeCapsule(VEC3F{120, 155, 0}, VEC3F{120, 55, 0}, 55);
  EXPECT_FALSE(home.HitCapsule(other, nullptr));
  other = MakeCapsule(VEC3F{100, 155, 0}, VEC3F{100, 55, 0}, 55);
  VEC3F push = {};
  ASSERT_TRUE(home.HitCapsule(other, &push));
  ExpectNear3(push, V{-10, 0, 0}, 1e-4L, "push away");
  // Coincident axes: a zero delta normalises to (-1, -1, -1), scaled by the radius sum.
  ASSERT_TRUE(home.HitCapsule(home, &push));
  ExpectNear3(push, V{-110, -110, -110}, 1e-3L, "coincident");
  // Disabled capsules never hit.
  CapsuleCollider off = home;
  off.enabled = false;
  EXPECT_FALSE(home.HitCapsule(off, &push));
  EXPECT_FALSE(off.HitCapsule(home, &push));
}

// ---- Separating axes --------------------------------------------------------------------------------

// Boxes: the fifteen axes are exact, so the answer matches the convex distance wherever the shapes
// are clearly apart or clearly overlapping (shrunk by the margin, they still meet).
TEST(CollisionBoxes, BoxAgainstBoxMatchesTheConvexDistance) {
  int overlaps = 0, apart = 0;
  for (int i = 0; i < 1500; ++i) {
    const BoxCollider first = RandomBox(80, 60), second = RandomBox(80, 60);
    const Box a = RefBox(first), b = RefBox(second);
    const bool hit = OrientedBox::HitOrientedBox(OrientedBox::FromBox(first), OrientedBox::FromBox(second), nullptr);
    const R distance = ConvexDistance([&](V p) { return ProjectBox(a, p); }, [&](V p) { return ProjectBox(b, p); },
                                      a.centre, 800);
    const Box sa = ShrinkBox(a, 0.5L), sb = ShrinkBox(b, 0.5L);
    const R shrunk = ConvexDistance([&](V p) { return ProjectBox(sa, p); }, [&](V p) { return ProjectBox(sb, p); },
                                    a.centre, 800);
    if (distance > 0.5L) {
      ++apart;
      EXPECT_FALSE(hit) << i;
    } else if (shrunk < 1e-6L) {
      ++overlaps;
      EXPECT_TRUE(hit) << i;
    }
  }
  EXPECT_GT(overlaps, 100);
  EXPECT_GT(apart, 100);
}

// Capsules against boxes: bodies that overlap always hit; the rounded ends may be reported touching
// near a box edge, but never farther than the radius times (sqrt 3 - 1) plus the margin.
TEST(CollisionBoxes, CapsuleAgainstBoxAgainstTheConvexDistance) {
  int overlaps = 0, apart = 0;
  for (int i = 0; i < 1500; ++i) {
    const BoxCollider boxCollider = RandomBox(100, 60);
    const CapsuleCollider capsuleCollider = MakeCapsule(RandomPoint(150), RandomPoint(150), Uniform(5, 40));
    const Box box = RefBox(boxCollider);
    const Capsule capsule = RefCapsule(capsuleCollider);
    const bool hit = OrientedBox::HitOrientedBox(OrientedBox::FromCapsule(capsuleCollider),
                                                 OrientedBox::FromBox(boxCollider), nullptr);
    const R distance = ConvexDistance([&](V p) { return ProjectBox(box, p); },
                                      [&](V p) { return ProjectCapsule(capsule, p); }, box.centre, 800);
    const Capsule thin = {capsule.a, capsule.b, std::max<R>(0, capsule.radius - 0.5L)};
    const Box small = ShrinkBox(box, 0.5L);
    const R shrunk = ConvexDistance([&](V p) { return ProjectBox(small, p); },
                                    [&](V p) { return ProjectCapsule(thin, p); }, box.centre, 800);
    if (shrunk < 1e-6L) {
      ++overlaps;
      EXPECT_TRUE(hit) << i;
    } else if (distance > capsule.radius * (std::sqrt(3.0L) - 1) + 0.5L) {
      ++apart;
      EXPECT_FALSE(hit) << i;
    }
  }
  EXPECT_GT(overlaps, 100);
  EXPECT_GT(apart, 100);
}

// A segment as a flat box: exact against boxes, clearly apart or clearly crossing, whatever its
// direction (also head-on, where the segment's own length decides).
TEST(CollisionBoxes, SegmentAgainstBoxMatchesTheConvexDistance) {
  int overlaps = 0, apart = 0;
  for (int i = 0; i < 1500; ++i) {
    const BoxCollider boxCollider = RandomBox(60, 60);
    const Box box = RefBox(boxCollider);
    // One in three vertical; the others aimed near the box, some reaching into it, some stopping short.
    const VEC3F p = RandomPoint(150);
    const VEC3F q = (i % 3 == 0) ? p + VEC3F{0, Uniform(-100, 100), 0}
                                 : p + (ToF(box.centre) + RandomPoint(60) - p) * Uniform(0.3f, 1.5f);
    const Capsule segment = {FromF(p), FromF(q), 0};
    const bool hit = OrientedBox::HitOrientedBox(OrientedBox::FromBox(boxCollider), OrientedBox::FromSegment(p, q), nullptr);
    const R distance = ConvexDistance([&](V x) { return ProjectBox(box, x); },
                                      [&](V x) { return ProjectCapsule(segment, x); }, box.centre, 800);
    const Box small = ShrinkBox(box, 0.5L);
    const R shrunk = ConvexDistance([&](V x) { return ProjectBox(small, x); },
                                    [&](V x) { return ProjectCapsule(segment, x); }, box.centre, 800);
    if (distance > 0.5L) {
      ++apart;
      EXPECT_FALSE(hit) << i;
    } else if (shrunk < 1e-6L) {
      ++overlaps;
      EXPECT_TRUE(hit) << i;
    }
  }
  EXPECT_GT(overlaps, 60);
  EXPECT_GT(apart, 100);
  // Head-on: a segment reaching 10 into a face from 30 outside it touches.
  BoxCollider wall;
  wall.SetFromCorners(VEC3F{0, 0, 0}, VEC3F{}, VEC3F{-50, 0, -50}, VEC3F{50, 100, 50});
  EXPECT_TRUE(OrientedBox::HitOrientedBox(OrientedBox::FromBox(wall), OrientedBox::FromSegment(VEC3F{0, 50, -80}, VEC3F{0, 50, -40}),
                                          nullptr));
  EXPECT_FALSE(OrientedBox::HitOrientedBox(OrientedBox::FromBox(wall),
                                           OrientedBox::FromSegment(VEC3F{0, 50, -80}, VEC3F{0, 50, -55}), nullptr));
}

// The push of the separating-axis test, written out from its rule in long double: the running
// candidate, the unnormalised cross axes compared by their depth, the final orientation.
// margin: the closest of its comparisons, relative to their size; below 1e-4 single precision may
// decide the other way.
bool RefSeparatingPush(const OrientedBox &a, const OrientedBox &b, V *push, R *margin) {
  *margin = 1;
  auto note = [&](R x, R y) { *margin = std::min(*margin, std::fabs(x - y) / (1 + std::fabs(x) + std::fabs(y))); };
  const V diff = FromF(a.centre) - FromF(b.centre);
  auto length = [](V v) { return Dot(v, v) < 1e-7L ? R(0) : Len(v); };
  if (length(diff) > R(a.boundRadius) + b.boundRadius) return false;
  V candidate = {R(a.boundRadius) + b.boundRadius, 0, 0};
  const R sweeps = R(a.sweepRadius) + b.sweepRadius;
  auto projected = [](const OrientedBox &box, V u) {
    R sum = 0;
    for (const VEC3F &h : box.halfExtents) sum += std::fabs(Dot(FromF(h), u));
    return sum;
  };
  auto step = [&](V u, R reach) {
    const R dist = std::fabs(Dot(diff, u));
    note(dist, reach);
    if (dist > reach) return false;
    note(reach - dist, length(candidate));
    if (reach - dist < length(candidate)) candidate = u * (reach - dist);
    return true;
  };
  for (int i = 0; i < 3; ++i)
    if (!step(FromF(a.axes[i]), length(FromF(a.halfExtents[i])) + sweeps + projected(b, FromF(a.axes[i])))) return false;
  for (int i = 0; i < 3; ++i)
    if (!step(FromF(b.axes[i]), length(FromF(b.halfExtents[i])) + sweeps + projected(a, FromF(b.axes[i])))) return false;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const V u = Cross(FromF(a.axes[i]), FromF(b.axes[j]));
      if (!step(u, sweeps + projected(a, u) + projected(b, u))) return false;
    }
  }
  note(length(diff + candidate), length(diff - candidate));
  *push = length(diff + candidate) >= length(diff - candidate) ? candidate : candidate * -1;
  return true;
}

TEST(CollisionBoxes, PushFollowsTheRunningCandidateRule) {
  int compared = 0;
  for (int i = 0; i < 2000; ++i) {
    const BoxCollider first = RandomBox(60, 60);
    const OrientedBox a = OrientedBox::FromBox(first);
    const OrientedBox b = (i % 2) ? OrientedBox::FromBox(RandomBox(60, 60))
                                  : OrientedBox::FromCapsule(MakeCapsule(RandomPoint(80), RandomPoint(80), Uniform(5, 40)));
    V expected;
    R margin = 0;
    VEC3F push = {};
    const bool refHit = RefSeparatingPush(a, b, &expected, &margin);
    const bool hit = OrientedBox::HitOrientedBox(a, b, &push);
    if (margin < 1e-4L) continue;
    EXPECT_EQ(hit, refHit) << i;
    if (refHit && hit) {
      ++compared;
      ExpectNear3(push, expected, 2e-2L + 1e-4L * Len(expected), "push");
    }
  }
  EXPECT_GT(compared, 300);
}

TEST(CollisionBoxes, WorkedCases) {
  // Axis-aligned unit boxes overlapping by 0.2 along x only: the shared axes' cross products give zero
  // candidates, so the push is zero.
  BoxCollider left, right;
  left.SetFromCorners(VEC3F{0, 0, 0}, VEC3F{}, VEC3F{-0.5f, -0.5f, -0.5f}, VEC3F{0.5f, 0.5f, 0.5f});
  right.SetFromCorners(VEC3F{0.8f, 0, 0}, VEC3F{}, VEC3F{-0.5f, -0.5f, -0.5f}, VEC3F{0.5f, 0.5f, 0.5f});
  VEC3F push = {1, 1, 1};
  ASSERT_TRUE(OrientedBox::HitOrientedBox(OrientedBox::FromBox(left), OrientedBox::FromBox(right), &push));
  ExpectNear3(push, V{0, 0, 0}, 0, "zero push");
  // A capsule (radius 55) standing 10 into the top face of a box: 10 up along the face normal.
  BoxCollider floor;
  floor.SetFromCorners(VEC3F{0, 0, 0}, VEC3F{}, VEC3F{-500, -100, -500}, VEC3F{500, 0, 500});
  const CapsuleCollider body = MakeCapsule(VEC3F{0, 145, 0}, VEC3F{0, 45, 0}, 55);
  ASSERT_TRUE(OrientedBox::HitOrientedBox(OrientedBox::FromCapsule(body), OrientedBox::FromBox(floor), &push));
  ExpectNear3(push, V{0, 10, 0}, 1e-3L, "out of the floor");
  // The sphere test uses only the face axes: a sphere off a corner is reported touching.
  const OrientedBox unit = OrientedBox::FromBox(left);
  EXPECT_TRUE(OrientedBox::HitSphere(unit, VEC3F{0.85f, 0.85f, 0.0f}, 0.45f, nullptr));
  EXPECT_FALSE(OrientedBox::HitSphere(unit, VEC3F{1.0f, 0.0f, 0.0f}, 0.45f, nullptr));
  ASSERT_TRUE(OrientedBox::HitSphere(unit, VEC3F{0.0f, 0.8f, 0.0f}, 0.5f, &push));
  ExpectNear3(push, V{0, -0.2L, 0}, 1e-5L, "sphere push moves the box");
}

TEST(CollisionBoxes, SphereAgainstTheExactPointDistance) {
  for (int i = 0; i < 2000; ++i) {
    const BoxCollider boxCollider = RandomBox(50, 60);
    const Box box = RefBox(boxCollider);
    const VEC3F centre = RandomPoint(150);
    const float radius = Uniform(0, 50);
    const bool hit = OrientedBox::HitSphere(OrientedBox::FromBox(boxCollider), centre, radius, nullptr);
    const R distance = Len(ProjectBox(box, FromF(centre)) - FromF(centre));
    if (distance < radius - 1e-2L) {
      EXPECT_TRUE(hit);
    }
    // Apart along one of the face axes: never touching.
    const V local = FromF(centre) - box.centre;
    bool faceApart = false;
    for (int k = 0; k < 3; ++k) faceApart |= std::fabs(Dot(local, box.axes[k])) > box.half[k] + radius + 1e-2L;
    if (faceApart) {
      EXPECT_FALSE(hit);
    }
  }
}

// ---- Segment tests --------------------------------------------------------------------------------

// The slab reference: the entry parameter of the segment into the box, its face's two other local
// coordinates (to keep away from edges), or no entry.
struct SlabHit {
  bool inside = false, hit = false;
  R t = 0;
  R edgeMargin = 0;
  V point;
};
SlabHit RefLineBox(const Box &box, V start, V end) {
  SlabHit result;
  V s, d;
  R half[3];
  for (int k = 0; k < 3; ++k) half[k] = box.half[k];
  const V p0 = start - box.centre, p1 = end - box.centre;
  s = {Dot(p0, box.axes[0]), Dot(p0, box.axes[1]), Dot(p0, box.axes[2])};
  const V e = {Dot(p1, box.axes[0]), Dot(p1, box.axes[1]), Dot(p1, box.axes[2])};
  d = e - s;
  const R sc[3] = {s.x, s.y, s.z}, dc[3] = {d.x, d.y, d.z};
  result.inside = std::fabs(s.x) <= half[0] && std::fabs(s.y) <= half[1] && std::fabs(s.z) <= half[2];
  R enter = 0, leave = 1;
  int face = -1;
  for (int k = 0; k < 3; ++k) {
    if (dc[k] == 0) {
      if (std::fabs(sc[k]) > half[k]) return result;
      continue;
    }
    R t0 = (-half[k] - sc[k]) / dc[k], t1 = (half[k] - sc[k]) / dc[k];
    if (t0 > t1) std::swap(t0, t1);
    if (t0 > enter) {
      enter = t0;
      face = k;
    }
    leave = std::min(leave, t1);
  }
  if (enter > leave || face < 0) return result;
  result.hit = true;
  result.t = enter;
  result.point = start + (end - start) * enter;
  R margin = 1e30L;
  for (int k = 0; k < 3; ++k) {
    if (k == face) continue;
    margin = std::min(margin, half[k] - std::fabs(sc[k] + dc[k] * enter));
  }
  result.edgeMargin = margin;
  return result;
}

TEST(CollisionLines, SegmentAgainstBoxMatchesTheSlabReference) {
  int hits = 0, misses = 0, insides = 0;
  for (int i = 0; i < 3000; ++i) {
    const BoxCollider boxCollider = RandomBox(40, 80);
    const Box box = RefBox(boxCollider);
    // Starts all around (one in ten near the centre), aimed past a point near the box.
    const VEC3F start = (i % 10 == 0) ? ToF(box.centre) + RandomPoint(30) : RandomPoint(250);
    const VEC3F aim = ToF(box.centre) + RandomPoint(90);
    const VEC3F end = start + (aim - start) * Uniform(0.5f, 2.0f);
    const LineHitResult result = HitLineBox(boxCollider, start, end);
    const SlabHit ref = RefLineBox(box, FromF(start), FromF(end));
    const V mid = (FromF(start) + FromF(end)) * 0.5L;
    if (Len(box.centre - mid) > Len(FromF(end) - FromF(start)) + R(boxCollider.boundingRadius) + 1e-2L) {
      EXPECT_EQ(result.code, LINE_FAR);
      ExpectNear3(result.point, FromF(end), 0, "far: end");
      continue;
    }
    if (ref.inside) {
      ++insides;
      const Box inner = ShrinkBox(box, 1e-2L);
      if (RefLineBox(inner, FromF(start), FromF(start)).inside) {
        EXPECT_EQ(result.code, LINE_INSIDE);
        ExpectNear3(result.point, FromF(start), 0, "inside: start");
      }
      continue;
    }
    const R startDistance = Len(ProjectBox(box, FromF(start)) - FromF(start));
    if (ref.hit && ref.edgeMargin > 0.05L && startDistance > 1e-2L) {
      ++hits;
      EXPECT_EQ(result.code, LINE_HIT) << i;
      ExpectNear3(result.point, ref.point, 2e-2L, "first hit");
    } else if (!ref.hit) {
      // Clearly beside the box: the segment misses the box grown by the margin too.
      Box grown = box;
      for (R &h : grown.half) h += 0.05L;
      if (!RefLineBox(grown, FromF(start), FromF(end)).hit) {
        ++misses;
        EXPECT_TRUE(result.code == LINE_MISS || result.code == LINE_FAR) << i;
        ExpectNear3(result.point, FromF(end), 0, "miss: end");
      }
    }
  }
  EXPECT_GT(hits, 300);
  EXPECT_GT(misses, 300);
  EXPECT_GT(insides, 20);
}

// The first parameter at which the segment comes within the radius of the axis: marched, then
// bisected; also the smallest distance along the segment to know grazing cases.
struct MarchHit {
  bool hit = false;
  R t = 0, closest = 0;
};
MarchHit RefLineCapsule(const Capsule &capsule, V start, V end) {
  auto distance = [&](R t) {
    const V p = start + (end - start) * t;
    return Len(ClosestOnSegment(p, capsule.a, capsule.b) - p);
  };
  MarchHit result;
  result.closest = distance(0);
  const int steps = 4000;
  for (int i = 1; i <= steps; ++i) {
    const R t = R(i) / steps;
    const R d = distance(t);
    result.closest = std::min(result.closest, d);
    if (!result.hit && d <= capsule.radius) {
      R lo = R(i - 1) / steps, hi = t;
      for (int k = 0; k < 80; ++k) {
        const R mid = (lo + hi) / 2;
        (distance(mid) <= capsule.radius ? hi : lo) = mid;
      }
      result.hit = true;
      result.t = hi;
    }
  }
  return result;
}

TEST(CollisionLines, SegmentAgainstCapsuleMatchesTheMarchingReference) {
  int hits = 0, misses = 0;
  for (int i = 0; i < 2000; ++i) {
    const CapsuleCollider capsuleCollider = MakeCapsule(RandomPoint(80), RandomPoint(80), Uniform(10, 50));
    const Capsule capsule = RefCapsule(capsuleCollider);
    const VEC3F start = RandomPoint(250);
    const VEC3F aim = capsuleCollider.centre + RandomPoint(80);
    const VEC3F end = start + (aim - start) * Uniform(0.5f, 2.0f);
    const LineHitResult result = HitLineCapsule(capsuleCollider, start, end);
    const MarchHit ref = RefLineCapsule(capsule, FromF(start), FromF(end));
    const R startDistance = Len(ClosestOnSegment(FromF(start), capsule.a, capsule.b) - FromF(start));
    if (startDistance < capsule.radius - 1e-2L) {
      EXPECT_EQ(result.code, LINE_INSIDE);
      continue;
    }
    if (startDistance < capsule.radius + 1e-2L) continue;
    if (ref.hit && ref.closest < capsule.radius - 0.5L) {
      ++hits;
      ASSERT_EQ(result.code, LINE_HIT) << i << " start " << start.x << "," << start.y << "," << start.z << " end " << end.x
                                       << "," << end.y << "," << end.z << " axis " << double(capsule.a.x) << ","
                                       << double(capsule.a.y) << "," << double(capsule.a.z) << " - " << double(capsule.b.x)
                                       << "," << double(capsule.b.y) << "," << double(capsule.b.z) << " r "
                                       << double(capsule.radius) << " t " << double(ref.t);
      ExpectNear3(result.point, FromF(start) + (FromF(end) - FromF(start)) * ref.t, 2e-2L, "first hit");
    } else if (!ref.hit && ref.closest > capsule.radius + 0.5L) {
      ++misses;
      EXPECT_TRUE(result.code == LINE_MISS || result.code == LINE_FAR) << i;
      ExpectNear3(result.point, FromF(end), 0, "miss: end");
    }
  }
  EXPECT_GT(hits, 200);
  EXPECT_GT(misses, 200);
}

TEST(CollisionLines, WorkedCapsuleAndBoxCases) {
  const CapsuleCollider upright = MakeCapsule(VEC3F{0, 150, 0}, VEC3F{0, 50, 0}, 50);
  // Through the middle: the side facing the start.
  LineHitResult result = HitLineCapsule(upright, VEC3F{-300, 100, 0}, VEC3F{300, 100, 0});
  EXPECT_EQ(result.code, LINE_HIT);
  ExpectNear3(result.point, V{-50, 100, 0}, 1e-3L, "side");
  // Aimed down at the top cap: the top of the upper sphere.
  result = HitLineCapsule(upright, VEC3F{0, 400, 0}, VEC3F{0, 100, 0});
  EXPECT_EQ(result.code, LINE_HIT);
  ExpectNear3(result.point, V{0, 200, 0}, 1e-3L, "cap");
  // Parallel to the axis inside the radius, ending exactly on the top cap: the cap's point is the end,
  // which is no hit, and the side has no crossing to divide out: a miss, not a division by zero.
  const CapsuleCollider tall = MakeCapsule(VEC3F{0, 1000, 0}, VEC3F{0, 0, 0}, 50);
  result = HitLineCapsule(tall, VEC3F{30, 1100, 0}, VEC3F{30, 1040, 0});
  EXPECT_EQ(result.code, LINE_MISS);
  ExpectNear3(result.point, V{30, 1040, 0}, 0, "parallel: end");
  result = HitLineCapsule(tall, VEC3F{30, 400, 0}, VEC3F{30, 600, 0});
  EXPECT_EQ(result.code, LINE_INSIDE);
  // A capsule without length is a sphere: the caps answer, the side never divides by zero.
  const CapsuleCollider ball = MakeCapsule(VEC3F{0, 0, 0}, VEC3F{0, 0, 0}, 10);
  result = HitLineCapsule(ball, VEC3F{-100, 0, 0}, VEC3F{100, 0, 0});
  EXPECT_EQ(result.code, LINE_HIT);
  ExpectNear3(result.point, V{-10, 0, 0}, 1e-3L, "ball");
  result = HitLineCapsule(ball, VEC3F{-100, 10.5f, 0}, VEC3F{100, 10.5f, 0});
  EXPECT_TRUE(result.code == LINE_MISS || result.code == LINE_FAR);

  BoxCollider box;
  box.SetFromCorners(VEC3F{0, 0, 0}, VEC3F{}, VEC3F{-50, 0, -50}, VEC3F{50, 100, 50});
  result = HitLineBox(box, VEC3F{0, 50, 0}, VEC3F{500, 50, 0});
  EXPECT_EQ(result.code, LINE_INSIDE);
  ExpectNear3(result.point, V{0, 50, 0}, 0, "inside");
  result = HitLineBox(box, VEC3F{-200, 50, 55}, VEC3F{200, 50, 55});
  EXPECT_EQ(result.code, LINE_MISS);
  ExpectNear3(result.point, V{200, 50, 55}, 0, "beside");
  result = HitLineBox(box, VEC3F{1000, 50, 0}, VEC3F{1010, 50, 0});
  EXPECT_EQ(result.code, LINE_FAR);
  result = HitLineBox(box, VEC3F{-200, 50, 0}, VEC3F{200, 50, 0});
  EXPECT_EQ(result.code, LINE_HIT);
  ExpectNear3(result.point, V{-50, 50, 0}, 1e-3L, "face");

  // A sphere from outside through its centre: the point one radius before the centre.
  ExpectNear3(HitLineSphere(CollisionSphere{VEC3F{0, 0, 0}, 10}, VEC3F{-50, 0, 0}, VEC3F{50, 0, 0}), V{-10, 0, 0}, 1e-4L,
              "sphere");
  ExpectNear3(HitLineSphere(CollisionSphere{VEC3F{0, 0, 0}, 10}, VEC3F{-50, 20, 0}, VEC3F{50, 20, 0}), V{50, 20, 0}, 0,
              "sphere miss");
  ExpectNear3(HitLineSphere(CollisionSphere{VEC3F{0, 0, 0}, 10}, VEC3F{1, 2, 3}, VEC3F{50, 20, 0}), V{1, 2, 3}, 0,
              "sphere inside");
}

TEST(CollisionLines, SphereAgainstTheAnalyticRoot) {
  for (int i = 0; i < 2000; ++i) {
    const CollisionSphere sphere = {RandomPoint(50), Uniform(5, 60)};
    const VEC3F start = RandomPoint(200), end = RandomPoint(200);
    const VEC3F result = HitLineSphere(sphere, start, end);
    const V s = FromF(start), e = FromF(end), c = FromF(sphere.centre);
    const R r = sphere.radius;
    const R far = Len(c - (s + e) * 0.5L) - (Len(e - s) / 2 + r);
    if (far > 1e-2L) {
      ExpectNear3(result, e, 0, "far");
      continue;
    }
    const R inside = Len(c - s) - r;
    if (far > -1e-2L || std::fabs(inside) < 1e-2L) continue;
    if (inside < 0) {
      ExpectNear3(result, s, 0, "inside");
      continue;
    }
    const V d = (e - s) * (1 / Len(e - s));
    const V w = s - c;
    const R disc = Dot(d, w) * Dot(d, w) - (Dot(w, w) - r * r);
    if (disc > 1e-1L) ExpectNear3(result, s + d * (-Dot(d, w) - std::sqrt(disc)), 2e-2L, "root");
    if (disc < -1e-1L) ExpectNear3(result, e, 0, "miss");
  }
}

}  // namespace
