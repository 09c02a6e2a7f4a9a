// Reference geometry in long double for the collision tests: vectors, the rotation of a rotation
// vector built from the elementary matrices, exact closest points of points and segments, projections
// onto boxes and capsules, and the distance of two convex shapes by alternating projections. Written
// from the geometry, independent of the game's code.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>

#include "Quenra.h"

namespace geomref {

using R = long double;

struct V {
  R x = 0, y = 0, z = 0;
};
inline V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V operator*(V a, R s) { return {a.x * s, a.y * s, a.z * s}; }
inline R Dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V Cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline R Len(V a) { return std::sqrt(Dot(a, a)); }
inline V FromF(VEC3F v) { return {v.x, v.y, v.z}; }
inline VEC3F ToF(V v) { return VEC3F{float(v.x), float(v.y), float(v.z)}; }

// Row-vector 3x3 rotations; a point is p x M.
struct M3 {
  R m[3][3];
};
inline M3 Mul(const M3 &a, const M3 &b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}
inline M3 RotX(R a) { return M3{{{1, 0, 0}, {0, std::cos(a), std::sin(a)}, {0, -std::sin(a), std::cos(a)}}}; }
inline M3 RotY(R a) { return M3{{{std::cos(a), 0, -std::sin(a)}, {0, 1, 0}, {std::sin(a), 0, std::cos(a)}}}; }
inline M3 RotZ(R a) { return M3{{{std::cos(a), std::sin(a), 0}, {-std::sin(a), std::cos(a), 0}, {0, 0, 1}}}; }
// Turned about Z, then X, then Y.
inline M3 Rotation(VEC3F r) { return Mul(Mul(RotZ(r.z), RotX(r.x)), RotY(r.y)); }
inline V Apply(V p, const M3 &m) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0], p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2]};
}
inline V Row(const M3 &m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }

// The closest point of segment a-b to p, with its parameter 0..1.
inline V ClosestOnSegment(V p, V a, V b, R *parameter = nullptr) {
  const V d = b - a;
  const R dd = Dot(d, d);
  R t = dd > 0 ? Dot(p - a, d) / dd : 0;
  t = std::clamp<R>(t, 0, 1);
  if (parameter) *parameter = t;
  return a + d * t;
}

// The smallest distance between segments a0-a1 and b0-b1 with its parameters: the distance of a
// point of the first segment to the second is convex along the first, so a ternary search finds it.
struct SegmentPair {
  R distance;
  R s, t;
  V pa, pb;
};
inline SegmentPair ClosestSegments(V a0, V a1, V b0, V b1) {
  auto at = [&](R s, R *t, V *pb) {
    const V p = a0 + (a1 - a0) * s;
    *pb = ClosestOnSegment(p, b0, b1, t);
    return Len(*pb - p);
  };
  R lo = 0, hi = 1;
  for (int i = 0; i < 200; ++i) {
    const R m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    R t;
    V pb;
    if (at(m1, &t, &pb) <= at(m2, &t, &pb)) {
      hi = m2;
    } else {
      lo = m1;
    }
  }
  SegmentPair result;
  result.s = (lo + hi) / 2;
  result.distance = at(result.s, &result.t, &result.pb);
  result.pa = a0 + (a1 - a0) * result.s;
  return result;
}

// A box (centre, unit axes, half sizes) and a capsule (segment, radius) as projections.
struct Box {
  V centre;
  V axes[3];
  R half[3];
};
inline V ProjectBox(const Box &box, V p) {
  V result = box.centre;
  const V d = p - box.centre;
  for (int i = 0; i < 3; ++i) result = result + box.axes[i] * std::clamp(Dot(d, box.axes[i]), -box.half[i], box.half[i]);
  return result;
}
struct Capsule {
  V a, b;
  R radius;
};
inline V ProjectCapsule(const Capsule &capsule, V p) {
  const V q = ClosestOnSegment(p, capsule.a, capsule.b);
  const V d = p - q;
  const R length = Len(d);
  if (length <= capsule.radius) return p;
  return q + d * (capsule.radius / length);
}
inline Box ShrinkBox(Box box, R margin) {
  for (R &h : box.half) h = std::max<R>(0, h - margin);
  return box;
}

// Distance between two convex sets from their projections (alternating projections converge to a
// closest pair, or to a common point when they meet).
using Projection = std::function<V(V)>;
inline R ConvexDistance(const Projection &first, const Projection &second, V start, int iterations = 4000) {
  V p = start;
  for (int i = 0; i < iterations; ++i) p = first(second(p));
  return Len(second(p) - p);
}

}  // namespace geomref
