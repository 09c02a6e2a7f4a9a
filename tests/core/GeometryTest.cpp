// Geometric tests against hand-derived values: segment-triangle hits through the volume stage and
// the tolerance stage (parallel, grazing, touching, in-plane, through a vertex or an edge), and the
// closest points of segment/point and segment/segment including degenerate and parallel pairs.

#include <cmath>

#include <gtest/gtest.h>

#include "QnGeometry.h"

namespace {

// Checks segment-triangle hits, closest points on segments and barycentric weights against values
// worked out by hand. The triangle tests share one right triangle in the plane z = 0 with legs of
// 4, so a point (x, y) has weights v = x/4, w = y/4 and u = 1 - v - w; (1, 1) gives 0.5, 0.25,
// 0.25. Hit cases pass as table rows through CheckHit, whose last argument selects the volume
// stage alone or both stages. The segment and weight tests loop over tables of their own.
const VEC3F kT0 = {0, 0, 0}, kT1 = {4, 0, 0}, kT2 = {0, 4, 0};

// On a miss only hit is compared, so such rows leave position empty. A negative u on a hit would
// skip the weights.
struct HitCase {
  const char *what;
  VEC3F start, end;
  int hit;
  VEC3F position;       // checked on a hit
  float u, v, w;        // checked on a hit when u >= 0
};

// Compares each axis on its own; a tolerance of 0 demands equal values.
void ExpectVec(const VEC3F &a, const VEC3F &b, float tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// A wrong hit flag ends only this helper, because ASSERT_EQ returns from the function it stands
// in; a caller's loop goes on with its next row.
void CheckHit(const HitCase &c, const VEC3F &t0, const VEC3F &t1, const VEC3F &t2, int firstStageOnly) {
  LINE_HIT_RESULT r;
  // Weights of -9 match no row, so a hit that leaves them unwritten fails.
  float u = -9, v = -9, w = -9;
  TestLineTriangleHitWeights(&r, &c.start, &c.end, &t0, &t1, &t2, &u, &v, &w, firstStageOnly);
  ASSERT_EQ(r.hit, c.hit);
  if (!c.hit) return;
  ExpectVec(r.position, c.position, 1e-5f);
  if (c.u >= 0) {
    EXPECT_NEAR(u, c.u, 1e-5);
    EXPECT_NEAR(v, c.v, 1e-5);
    EXPECT_NEAR(w, c.w, 1e-5);
  }
}

}  // namespace

TEST(GeometryLineTriangle, Cases) {
  // The tolerance rows bracket the limit: a height of 0.0001 hits, 0.001 misses. When both ends
  // are within it, the nearer one gives the position, and the start does on a tie. In the plane, a
  // start outside yields the entry point: from (1, -2) to (1, 1) the edge y = 0 is met at (1, 0),
  // so u = 0.75 and v = 0.25.
  const HitCase cases[] = {
      {"through the middle", {1, 1, -1}, {1, 1, 1}, 1, {1, 1, 0}, 0.5f, 0.25f, 0.25f},
      {"reversed", {1, 1, 1}, {1, 1, -1}, 1, {1, 1, 0}, 0.5f, 0.25f, 0.25f},
      {"ending on the triangle", {1, 1, -2}, {1, 1, 0}, 1, {1, 1, 0}, 0.5f, 0.25f, 0.25f},
      {"starting on the triangle", {1, 1, 0}, {1, 1, 2}, 1, {1, 1, 0}, 0.5f, 0.25f, 0.25f},
      {"short of the plane", {1, 1, -2}, {1, 1, -1}, 0, {}, -1, 0, 0},
      {"crossing outside", {5, 5, -1}, {5, 5, 1}, 0, {}, -1, 0, 0},
      {"slanted, crossing outside", {1, 1, -1}, {6, 6, 1}, 0, {}, -1, 0, 0},
      {"through a vertex", {0, 0, -1}, {0, 0, 1}, 1, {0, 0, 0}, 1, 0, 0},
      {"through an edge", {2, 0, -1}, {2, 0, 1}, 1, {2, 0, 0}, 0.5f, 0.5f, 0},
      {"parallel within the tolerance", {1, 1, 0.0001f}, {2, 1, 0.0001f}, 1, {1, 1, 0}, 0.5f, 0.25f, 0.25f},
      {"parallel beyond the tolerance", {1, 1, 0.001f}, {2, 1, 0.001f}, 0, {}, -1, 0, 0},
      {"nearer end decides", {1, 1, 0.0002f}, {2, 1, 0.0001f}, 1, {2, 1, 0}, 0.25f, 0.5f, 0.25f},
      {"in plane, inside", {1, 1, 0}, {2, 1, 0}, 1, {1, 1, 0}, 0.5f, 0.25f, 0.25f},
      {"in plane, leaving", {1, 1, 0}, {1, -2, 0}, 1, {1, 1, 0}, 0.5f, 0.25f, 0.25f},
      {"in plane, entering", {1, -2, 0}, {1, 1, 0}, 1, {1, 0, 0}, 0.75f, 0.25f, 0},
      {"in plane, across", {-1, 1, 0}, {5, 1, 0}, 1, {0, 1, 0}, 0.75f, 0, 0.25f},
      {"in plane, beside", {-1, -1, 0}, {-3, -1, 0}, 0, {}, -1, 0, 0},
  };
  for (const HitCase &c : cases) {
    SCOPED_TRACE(c.what);
    CheckHit(c, kT0, kT1, kT2, 0);
  }
  // The reversed winding finds the same hit and weights.
  HitCase reversed = cases[0];
  LINE_HIT_RESULT r;
  float u, v, w;
  // Swapping the last two vertices swaps the meaning of v and w, but at (1, 1) both are 0.25.
  TestLineTriangleHitWeights(&r, &reversed.start, &reversed.end, &kT0, &kT2, &kT1, &u, &v, &w, 0);
  EXPECT_EQ(r.hit, 1);
  ExpectVec(r.position, {1, 1, 0}, 1e-6f);
  EXPECT_NEAR(u, 0.5, 1e-6);
  EXPECT_NEAR(v, 0.25, 1e-6);
  EXPECT_NEAR(w, 0.25, 1e-6);
}

TEST(GeometryLineTriangle, FirstStageOnlySkipsTheTolerance) {
  const HitCase edge = {"through an edge", {2, 0, -1}, {2, 0, 1}, 1, {2, 0, 0}, 0.5f, 0.5f, 0};
  // An edge crossing counts as a hit in the volume stage already; the two segments below need the
  // tolerance stage.
  CheckHit(edge, kT0, kT1, kT2, 1);
  const HitCase grazing = {"parallel within the tolerance", {1, 1, 0.0001f}, {2, 1, 0.0001f}, 0, {}, -1, 0, 0};
  CheckHit(grazing, kT0, kT1, kT2, 1);
  const HitCase inPlane = {"in plane", {1, 1, 0}, {2, 1, 0}, 0, {}, -1, 0, 0};
  CheckHit(inPlane, kT0, kT1, kT2, 1);
}

TEST(GeometryLineTriangle, ByValueFormAndTiltedTriangle) {
  LINE_HIT_RESULT r = TestLineTriangleHit({1, 1, -1}, {1, 1, 1}, kT0, kT1, kT2);
  EXPECT_EQ(r.hit, 1);
  ExpectVec(r.position, {1, 1, 0}, 1e-6f);
  // Triangle in the plane x + y + z = 3; the segment along (1, 1, 1) meets it at (1, 1, 1).
  VEC3F a = {3, 0, 0}, b = {0, 3, 0}, c = {0, 0, 3};
  r = TestLineTriangleHit({0, 0, 0}, {2, 2, 2}, a, b, c);
  EXPECT_EQ(r.hit, 1);
  ExpectVec(r.position, {1, 1, 1}, 1e-5f);
  // The end has x + y + z = 2.7, short of the plane at 3.
  r = TestLineTriangleHit({0, 0, 0}, {0.9f, 0.9f, 0.9f}, a, b, c);
  EXPECT_EQ(r.hit, 0);
}

TEST(GeometrySegmentPoint, Closest) {
  // Projections outside the segment are clamped: x = -3 gives t = 0 and 3² + 4² = 25.
  const VEC3F s = {0, 0, 0}, e = {10, 0, 0};
  struct {
    VEC3F point;
    float squared, t;
    VEC3F closest;
  } cases[] = {
      {{3, 4, 0}, 16, 0.3f, {3, 0, 0}},
      {{-3, 4, 0}, 25, 0, {0, 0, 0}},
      {{13, 4, 0}, 25, 1, {10, 0, 0}},
  };
  for (auto &c : cases) {
    SEGMENT_POINT_RESULT r;
    EXPECT_EQ(SegmentPoint_Closest(&s, &e, &c.point, &r), 0);
    EXPECT_NEAR(r.squaredDistance, c.squared, 1e-5);
    EXPECT_NEAR(r.t, c.t, 1e-6);
    ExpectVec(r.closest, c.closest, 1e-6f);
    EXPECT_NEAR(SegmentPoint_SquaredDistance(&s, &e, &c.point), c.squared, 1e-5);
  }
  VEC3F p = {3, 4, 0};
  EXPECT_FLOAT_EQ(SegmentPoint_Distance(&s, &e, &p), 4);
  const VEC3F dot = {1, 1, 1};
  SEGMENT_POINT_RESULT r;
  // Zero length leaves no direction to project on; t is 0 and the distance is 2² + 3² + 1² = 14.
  SegmentPoint_Closest(&dot, &dot, &p, &r);
  EXPECT_EQ(r.squaredDistance, 14);
  EXPECT_EQ(r.t, 0);
}

TEST(GeometrySegmentSegment, Closest) {
  // Overlapping parallel segments have many closest pairs; the expected one is at the second
  // segment's start, t = 0, hence s = 2/10.
  const VEC3F a0 = {0, 0, 0}, a1 = {10, 0, 0};
  struct {
    const char *what;
    VEC3F b0, b1;
    float squared, s, t;
    VEC3F p, q;
  } cases[] = {
      {"crossing above", {5, -5, 1}, {5, 5, 1}, 1, 0.5f, 0.5f, {5, 0, 0}, {5, 0, 1}},
      {"beyond the end", {15, -5, 1}, {15, 5, 1}, 26, 1, 0.5f, {10, 0, 0}, {15, 0, 1}},
      {"parallel, overlapping", {2, 1, 0}, {6, 1, 0}, 1, 0.2f, 0, {2, 0, 0}, {2, 1, 0}},
      {"parallel, past the end", {12, 1, 0}, {16, 1, 0}, 5, 1, 0, {10, 0, 0}, {12, 1, 0}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    SEGMENT_SEGMENT_RESULT r;
    EXPECT_EQ(SegmentSegment_Closest(&a0, &a1, &c.b0, &c.b1, &r), 0);
    EXPECT_NEAR(r.squaredDistance, c.squared, 1e-5);
    EXPECT_NEAR(r.firstParameter, c.s, 1e-6);
    EXPECT_NEAR(r.secondParameter, c.t, 1e-6);
    ExpectVec(r.firstPoint, c.p, 1e-5f);
    ExpectVec(r.secondPoint, c.q, 1e-5f);
  }
  // Degenerate segments.
  const VEC3F dot = {3, 3, 3}, origin = {0, 0, 0};
  SEGMENT_SEGMENT_RESULT r;
  // A point reports parameter 0, while the other segment is still projected on: x = 3 of 10 gives
  // 0.3, and 3² + 3² = 18 remains.
  SegmentSegment_Closest(&dot, &dot, &a0, &a1, &r);
  EXPECT_NEAR(r.squaredDistance, 18, 1e-5);
  EXPECT_EQ(r.firstParameter, 0);
  EXPECT_NEAR(r.secondParameter, 0.3, 1e-6);
  ExpectVec(r.firstPoint, dot, 0);
  ExpectVec(r.secondPoint, {3, 0, 0}, 1e-6f);
  SegmentSegment_Closest(&origin, &origin, &dot, &dot, &r);
  EXPECT_EQ(r.squaredDistance, 27);
  EXPECT_EQ(r.firstParameter, 0);
  EXPECT_EQ(r.secondParameter, 0);
  // Same pair with the roles swapped, so the parameters trade places.
  SegmentSegment_Closest(&a0, &a1, &dot, &dot, &r);  // second one a point
  EXPECT_NEAR(r.squaredDistance, 18, 1e-5);
  EXPECT_NEAR(r.firstParameter, 0.3, 1e-6);
  EXPECT_EQ(r.secondParameter, 0);
}

TEST(GeometryBarycentric, Weights) {
  // Height above the plane does not change the weights, and points outside are not clamped: (5, 5)
  // gives 1.25, 1.25 and 1 - 2.5 = -1.5.
  struct {
    VEC3F p;
    float u, v, w;
  } cases[] = {{{1, 1, 0}, 0.5f, 0.25f, 0.25f}, {{1, 1, 5}, 0.5f, 0.25f, 0.25f}, {{5, 5, 0}, -1.5f, 1.25f, 1.25f}};
  for (auto &c : cases) {
    float u, v, w;
    // The return value is the first weight, u.
    EXPECT_NEAR(Triangle_Barycentric(&kT0, &kT1, &kT2, &c.p, &u, &v, &w), c.u, 1e-6);
    EXPECT_NEAR(u, c.u, 1e-6);
    EXPECT_NEAR(v, c.v, 1e-6);
    EXPECT_NEAR(w, c.w, 1e-6);
  }
}
