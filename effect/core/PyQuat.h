// Quaternions of instance rotations: built from rotation rows, interpolated along the shorter arc,
// and turned back into an axis. Used by matrix histories and by track bands.
#pragma once

#include <cmath>

#include "PyMath.h"

namespace Pyrelith {

struct Quat4f {
  float x = 0, y = 0, z = 0, w = 1;

  // The rotation whose matrix has the rows a, b, c (components 0 to 2).
  static Quat4f FromRotationRows(const Vec3f &a, const Vec3f &b, const Vec3f &c) {
    const float trace = a.x + b.y + c.z;
    if (trace > 0) {
      const float s = 0.5f * std::sqrt(trace + 1), k = 4 * s;
      return {(c.y - b.z) / k, (a.z - c.x) / k, (b.x - a.y) / k, s};
    }
    if (a.x > b.y && a.x > c.z) {
      const float s = 0.5f * std::sqrt(a.x - b.y - c.z + 1), k = 4 * s;
      return {s, (a.y + b.x) / k, (a.z + c.x) / k, (c.y - b.z) / k};
    }
    if (b.y > c.z) {
      const float s = 0.5f * std::sqrt(b.y - a.x - c.z + 1), k = 4 * s;
      return {(a.y + b.x) / k, s, (c.y + b.z) / k, (a.z - c.x) / k};
    }
    const float s = 0.5f * std::sqrt(c.z - a.x - b.y + 1), k = 4 * s;
    return {(a.z + c.x) / k, (c.y + b.z) / k, s, (b.x - a.y) / k};
  }

  static float Dot(const Quat4f &a, const Quat4f &b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
  Quat4f operator-() const { return {-x, -y, -z, -w}; }
  Quat4f operator*(float k) const { return {x * k, y * k, z * k, w * k}; }
  Quat4f operator/(float k) const { return {x / k, y / k, z / k, w / k}; }
  Quat4f operator+(const Quat4f &o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
  float Length() const { return std::sqrt(Dot(*this, *this)); }

  // Along the shorter arc; the two weights are sin(weightA x theta) and sin(weightB x theta), which
  // callers give as 1 - t and t (or as fixed constants).
  static Quat4f SlerpWeighted(const Quat4f &a, const Quat4f &b, float weightA, float weightB) {
    const float dot = Dot(a, b);
    if (dot < 0) return SlerpWeighted(a, -b, weightA, weightB);
    const float theta = std::acos(std::min(dot, 1.0f));
    if (theta < 0.00001f) return a;
    const float s = std::sin(theta);
    return a * std::sin(weightA * theta) / s + b * std::sin(weightB * theta) / s;
  }
  static Quat4f Slerp(const Quat4f &a, const Quat4f &b, float t) { return SlerpWeighted(a, b, 1.0f - t, t); }

  // The rotation rows of the quaternion (as an affine matrix without translation).
  Affine3f ToRotation() const {
    Affine3f r;
    r.X = Vec3f(x * x - y * y - z * z + w * w, 2 * (x * y - w * z), 2 * (w * y + z * x), 0);
    r.Y = Vec3f(2 * (w * z + x * y), y * y - x * x - z * z + w * w, 2 * (z * y - w * x), 0);
    r.Z = Vec3f(2 * (z * x - w * y), 2 * (w * x + z * y), -x * x - y * y + z * z + w * w, 0);
    return r;
  }

  // The x axis turned by the quaternion (not renormalised).
  Vec3f XAxis() const { return {w * w + x * x - y * y - z * z, 2 * (x * y + w * z), 2 * (x * z - w * y)}; }
};

}  // namespace Pyrelith
