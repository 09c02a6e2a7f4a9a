// The effect library's math: the plain interchange types (Float2, Float3, Rgba8, Float4x3, Float4x4)
// and the 16-byte SIMD types the runtime computes with (Vec2f, Vec3f, Affine3f, Matrix4f).
//
// Conventions: points are row vectors (p' = p x M, translation in the last row); the SIMD matrices
// hold the same transforms transposed (row i produces output component i); radians; directions are
// normalised with the processor's reciprocal-square-root estimate, without refinement.
#pragma once

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>

namespace Pyrelith {

// ---- Plain types -------------------------------------------------------------------------------------

struct Float2 {
  float x = 0, y = 0;
  Float2() = default;
  Float2(float x_, float y_) : x(x_), y(y_) {}
};

struct Float3 {
  float x, y, z;
  Float3() : x(0), y(0), z(0) {}
  Float3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

  Float3 Add(const Float3 &o) const { return {x + o.x, y + o.y, z + o.z}; }
  Float3 Subtract(const Float3 &o) const { return {x - o.x, y - o.y, z - o.z}; }
  Float3 Negate() const;
  Float3 MultiplyScalar(float s) const { return {x * s, y * s, z * s}; }
  Float3 &AddAssign(const Float3 &o) {
    x += o.x, y += o.y, z += o.z;
    return *this;
  }
  Float3 &MultiplyAssign(float s) {
    x *= s, y *= s, z *= s;
    return *this;
  }

  static Float3 &Sub(Float3 &out, const Float3 &a, const Float3 &b);
  static Float3 &Cross(Float3 &out, const Float3 &a, const Float3 &b);
  static float Dot(const Float3 &a, const Float3 &b) { return (a.y * b.y + a.x * b.x) + a.z * b.z; }
  static float Length(const Float3 &v) { return std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z); }
  static Float3 &Normalize(Float3 &out, const Float3 &v);
};

struct Rgba8 {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  Rgba8() = default;
  Rgba8(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) : r(r_), g(g_), b(b_), a(a_) {}
  static Rgba8 &Lerp(Rgba8 &out, const Rgba8 &a, const Rgba8 &b, float t);
  static Rgba8 &Multiply(Rgba8 &out, const Rgba8 &a, const Rgba8 &b);
};

struct Float4x4;

struct Float4x3 {
  float m[4][3];
  Float4x3();  // identity
  void Decompose(Float3 &scale, Float4x3 &rotation, Float3 &translation) const;
  static Float4x3 &RotationAxis(Float4x3 &out, const Float3 &axis, float angle);
  static Float4x3 &RotationZXY(Float4x3 &out, float rz, float rx, float ry);
};

struct Float4x4 {
  float m[4][4];
  Float4x4();  // identity
  static Float4x4 &Inverse(Float4x4 &out, const Float4x4 &m);
  static Float4x4 &LookAtLeftHanded(Float4x4 &out, const Float3 &eye, const Float3 &at, const Float3 &up);
  static Float4x4 &LookAtRightHanded(Float4x4 &out, const Float3 &eye, const Float3 &at, const Float3 &up);
  static Float4x4 &OrthographicLeftHanded(Float4x4 &out, float width, float height, float nearZ, float farZ);
};

// sin and cos by a degree-11/10 polynomial after reducing the angle to [-pi, pi].
void PolySinCos(float angle, float &sinValue, float &cosValue);

// Truncation toward zero that saturates instead of overflowing (NaN gives 0): values from files
// reach these conversions.
inline int32_t SaturateToInt32(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return int32_t(v);
}

// A 64-bit sum or product brought back into int32, saturating.
inline int32_t SaturateInt64(int64_t v) { return int32_t(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); }

// The processor's reciprocal-square-root estimate (relative error at most 1.5 x 2^-12).
inline float RsqrtEstimate(float q) { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(q))); }

namespace SIMD {

// ---- SIMD types ----------------------------------------------------------------------------------------

struct alignas(16) Vec3f {
  float x, y, z, w;  // w carries no value

  Vec3f() : x(0), y(0), z(0), w(0) {}
  Vec3f(float x_, float y_, float z_, float w_ = 0) : x(x_), y(y_), z(z_), w(w_) {}
  explicit Vec3f(__m128 v) { _mm_store_ps(&x, v); }
  __m128 s() const { return _mm_load_ps(&x); }

  static Vec3f FromFloat3(const Float3 &v) { return {v.x, v.y, v.z, 0}; }
  Float3 ToFloat3() const { return {x, y, z}; }

  Vec3f operator+(const Vec3f &o) const { return Vec3f(_mm_add_ps(s(), o.s())); }
  Vec3f operator-(const Vec3f &o) const { return Vec3f(_mm_sub_ps(s(), o.s())); }
  Vec3f operator*(const Vec3f &o) const { return Vec3f(_mm_mul_ps(s(), o.s())); }
  Vec3f operator*(float k) const { return Vec3f(_mm_mul_ps(s(), _mm_set1_ps(k))); }
  Vec3f operator/(float k) const { return Vec3f(_mm_div_ps(s(), _mm_set1_ps(k))); }
  Vec3f operator-() const { return Vec3f(_mm_xor_ps(s(), _mm_set1_ps(-0.0f))); }
  Vec3f &operator+=(const Vec3f &o) { return *this = *this + o; }
  Vec3f &operator-=(const Vec3f &o) { return *this = *this - o; }
  Vec3f &operator*=(float k) { return *this = *this * k; }

  static float Dot(const Vec3f &a, const Vec3f &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  static Vec3f Cross(const Vec3f &a, const Vec3f &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0};
  }
  float LengthSq() const { return Dot(*this, *this); }
  float Length() const { return std::sqrt(LengthSq()); }
  // Scaled by the reciprocal-square-root estimate; no zero guard.
  Vec3f Normalize() const { return *this * RsqrtEstimate(LengthSq()); }
  bool IsExactlyEqual(const Vec3f &o) const { return x == o.x && y == o.y && z == o.z; }
};

struct alignas(16) Vec2f {
  float x, y, z, w;  // z and w carry no value
  Vec2f() : x(0), y(0), z(0), w(0) {}
  Vec2f(float x_, float y_) : x(x_), y(y_), z(0), w(0) {}
};

struct alignas(16) Affine3f {
  Vec3f X, Y, Z;  // rows; the fourth float of each is the translation component

  static const Affine3f Identity;

  static Affine3f FromFloat4x3(const Float4x3 &m);
  Float4x3 ToFloat4x3() const;
  Affine3f WithoutTranslation() const;
  Affine3f GetNormalizedRotation() const;
  void Decompose(Vec3f &scale, Affine3f &rotation, Vec3f &translation) const;
  Vec3f GetScale() const;
  Vec3f GetTranslation() const { return {X.w, Y.w, Z.w, 1}; }
  void SetTranslation(const Vec3f &t) { X.w = t.x, Y.w = t.y, Z.w = t.z; }
  Vec3f TransformPoint(const Vec3f &p) const;
  Vec3f TransformDirection(const Vec3f &p) const;

  static Affine3f Translation(const Vec3f &t) { return Translation(t.x, t.y, t.z); }
  static Affine3f Translation(float x, float y, float z);
  static Affine3f Scaling(const Vec3f &s);
  static Affine3f RotationX(float angle);
  static Affine3f RotationY(float angle);
  static Affine3f RotationZ(float angle);
  static Affine3f RotationAxis(const Vec3f &axis, float angle);
  static Affine3f RotationZXY(float rz, float rx, float ry);
  static Affine3f FromScaleRotationTranslation(const Vec3f &s, const Affine3f &r, const Vec3f &t);
  // Applies a first, then b.
  static Affine3f Multiply(const Affine3f &a, const Affine3f &b);
};

struct alignas(16) Matrix4f {
  Vec3f R[4];  // R[i] = column i of the Float4x4 it stands for (all four floats carry values)

  static const Matrix4f Identity;

  static Matrix4f FromFloat4x4(const Float4x4 &m);
  void ToFloat4x4(Float4x4 &out) const;
  static Matrix4f RotationZXY(float rz, float rx, float ry);
  static Matrix4f Scaling(const Vec3f &s) { return Scaling(s.x, s.y, s.z); }
  static Matrix4f Scaling(float x, float y, float z);
  // The 4x3 transform of an Affine3f with the row (0, 0, 0, 1) added.
  static Matrix4f FromAffine(const Affine3f &a);
  // Applies a first, then b.
  static Matrix4f Multiply(const Matrix4f &a, const Matrix4f &b);
};

}  // namespace SIMD

using SIMD::Affine3f;
using SIMD::Matrix4f;
using SIMD::Vec2f;
using SIMD::Vec3f;

}  // namespace Pyrelith
