// Vector arithmetic on the library's VEC3F for the game's play code: sums, differences, scaling,
// dot and cross products, and the library's length and normalisation (a vector whose squared length
// is below 0.0000001 has length 0 and normalises to (-1, -1, -1)). Single precision throughout, as
// the play code computes.
#pragma once

#include "Quenra.h"

inline VEC3F operator+(VEC3F a, VEC3F b) { return VEC3F{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline VEC3F operator-(VEC3F a, VEC3F b) { return VEC3F{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline VEC3F operator-(VEC3F a) { return VEC3F{-a.x, -a.y, -a.z}; }
inline VEC3F operator*(VEC3F v, float s) { return VEC3F{v.x * s, v.y * s, v.z * s}; }
inline VEC3F operator/(VEC3F v, float s) { return VEC3F{v.x / s, v.y / s, v.z / s}; }
inline VEC3F &operator+=(VEC3F &a, VEC3F b) { return a = a + b; }
inline VEC3F &operator-=(VEC3F &a, VEC3F b) { return a = a - b; }

inline float Dot(VEC3F a, VEC3F b) { return Vec3F_Dot(&a, &b); }
inline VEC3F Cross(VEC3F a, VEC3F b) {
  VEC3F out;
  Vec3F_SetCross(&out, &a, &b);
  return out;
}
inline float Length(VEC3F v) { return Vec3F_Length(&v); }
inline VEC3F Normalized(VEC3F v) { return Vec3F_Normalized(v); }
// The point as a row vector through the whole matrix, translation row included.
inline VEC3F Transformed(VEC3F v, const MAT4F &m) {
  VEC3F out;
  Vec3F_SetTransformed(&out, &v, &m);
  return out;
}
inline VEC3F TranslationOf(const MAT4F &m) { return VEC3F{m.m[3][0], m.m[3][1], m.m[3][2]}; }
// All three coordinate differences below 0.000001 in absolute value.
inline bool NearlyEqual(VEC3F a, VEC3F b) {
  const float e = 0.000001f;
  const VEC3F d = a - b;
  return (d.x < e && d.x > -e) && (d.y < e && d.y > -e) && (d.z < e && d.z > -e);
}
