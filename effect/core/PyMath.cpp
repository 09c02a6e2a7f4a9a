// The out-of-line operations of the effect library's math (see PyMath.h for the conventions).

#include "PyMath.h"

#include <cstring>

namespace Pyrelith {

// ---- Constants -------------------------------------------------------------------------------------------

// The inverse treats a determinant within the smallest normal float of zero as singular.
static constexpr float PY_SINGULAR_DETERMINANT = 1.1754944e-38f;
// Compared with squared axis lengths, so it corresponds to a length of 0.001.
static constexpr float PY_DECOMPOSE_ZERO = 1e-6f;

// Each row holds one output coordinate's factors for x, y and z, with the translation in w. This
// is the transpose of Float4x3, which keeps the translation in row 3.
const SIMD::Affine3f SIMD::Affine3f::Identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
const SIMD::Matrix4f SIMD::Matrix4f::Identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// ---- Internal functions ------------------------------------------------------------------------------------

// Sine and cosine of the three ZXY angles, a zero angle without evaluating the polynomial.
struct PY_ZXY_TERMS {
  float sx, cx, sy, cy, sz, cz;
};

static void Math_SinCosOrZero(float angle, float &s, float &c) {
  // Negative zero compares equal here too and gives a sine of plain 0.
  if (angle == 0.0f) {
    s = 0.0f, c = 1.0f;
  } else {
    PolySinCos(angle, s, c);
  }
}

static PY_ZXY_TERMS Math_ZXYTerms(float rz, float rx, float ry) {
  PY_ZXY_TERMS t;
  Math_SinCosOrZero(rx, t.sx, t.cx);
  Math_SinCosOrZero(ry, t.sy, t.cy);
  Math_SinCosOrZero(rz, t.sz, t.cz);
  return t;
}

// ---- Plain types ---------------------------------------------------------------------------------------------

Float3 Float3::Negate() const {
  Float3 r;
  // Flipping the sign bits also turns 0 into -0 and changes the sign of a value that is not a
  // number. The copy treats x, y and z as three adjacent floats.
  uint32_t bits[3];
  std::memcpy(bits, &x, sizeof(bits));
  for (uint32_t &b : bits) b ^= 0x80000000u;
  std::memcpy(&r.x, bits, sizeof(bits));
  return r;
}

Float3 &Float3::Sub(Float3 &out, const Float3 &a, const Float3 &b) {
  out = a.Subtract(b);
  return out;
}

Float3 &Float3::Cross(Float3 &out, const Float3 &a, const Float3 &b) {
  // The result is finished before out is written, so out may be one of the operands. The x axis
  // crossed with the y axis gives the z axis.
  const Float3 r(a.y * b.z - b.y * a.z, a.z * b.x - b.z * a.x, a.x * b.y - a.y * b.x);
  out = r;
  return out;
}

Float3 &Float3::Normalize(Float3 &out, const Float3 &v) {
  // The result's length is as close to 1 as the reciprocal square root estimate is accurate.
  const float r = RsqrtEstimate((v.x * v.x + v.y * v.y) + v.z * v.z);
  out = Float3(v.x * r, v.y * r, v.z * r);
  return out;
}

Rgba8 &Rgba8::Lerp(Rgba8 &out, const Rgba8 &a, const Rgba8 &b, float t) {
  // The four channels are reached through a pointer to r, so they must stay adjacent bytes in the
  // order r, g, b, a.
  const uint8_t *pa = &a.r, *pb = &b.r;
  uint8_t result[4];
  for (int k = 0; k < 4; ++k) {
    // The difference is taken as int because it can be negative: from 200 to 100 at 0.25 gives -25
    // + 200 = 175. The clamps below cover a t outside 0 to 1, where 100 to 200 at 2 would give
    // 300. The final conversion drops the fraction, so 127.5 becomes 127.
    float v = float(int(pb[k]) - int(pa[k])) * t + float(pa[k]);
    v = v < 255.0f ? v : 255.0f;
    v = v > 0.0f ? v : 0.0f;
    result[k] = uint8_t(int(v));
  }
  out = Rgba8(result[0], result[1], result[2], result[3]);
  return out;
}

Rgba8 &Rgba8::Multiply(Rgba8 &out, const Rgba8 &a, const Rgba8 &b) {
  const uint8_t *pa = &a.r, *pb = &b.r;
  uint8_t result[4];
  for (int k = 0; k < 4; ++k) {
    // The largest product, 65025, fits 16 bits.
    const uint16_t p = uint16_t(pa[k] * pb[k]);
    // Dividing by 256 alone would turn 255 * 255 into 254. Adding the product's low bit, set only
    // when both factors are odd, brings it back to 255, and 255 * 1 stays 1. Even products are
    // just cut: 255 * 128 gives 127.
    result[k] = uint8_t((p >> 8) | (p & 1));
  }
  out = Rgba8(result[0], result[1], result[2], result[3]);
  return out;
}

Float4x3::Float4x3() {
  std::memset(m, 0, sizeof(m));
  m[0][0] = m[1][1] = m[2][2] = 1.0f;
}

void Float4x3::Decompose(Float3 &scale, Float4x3 &rotation, Float3 &translation) const {
  translation = Float3(m[3][0], m[3][1], m[3][2]);
  float s[3];
  for (int i = 0; i < 3; ++i) {
    // Each of the first three rows is the image of an axis, so its length is that axis's scale,
    // and s / q equals 1 / s. A row of (0, 3, 4) has q = 25 and a scale of 5, and becomes (0, 0.6,
    // 0.8).
    const float q = m[i][0] * m[i][0] + m[i][1] * m[i][1] + m[i][2] * m[i][2];
    s[i] = std::sqrt(q);
    const float k = s[i] / q;
    for (int j = 0; j < 3; ++j) rotation.m[i][j] = m[i][j] * k;
  }
  scale = Float3(s[0], s[1], s[2]);
  rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;
}

Float4x3 &Float4x3::RotationAxis(Float4x3 &out, const Float3 &axis, float angle) {
  // The axis must have unit length, as it is not normalized here. Points are row vectors: a
  // quarter turn about z makes row 0 equal to (0, 1, 0), so x turns towards y.
  const float x = axis.x, y = axis.y, z = axis.z;
  const float c = std::cos(angle), s = std::sin(angle), g = 1.0f - c;
  out.m[0][0] = x * x * g + c, out.m[0][1] = x * y * g + z * s, out.m[0][2] = x * z * g - y * s;
  out.m[1][0] = x * y * g - z * s, out.m[1][1] = y * y * g + c, out.m[1][2] = y * z * g + x * s;
  out.m[2][0] = x * z * g + y * s, out.m[2][1] = y * z * g - x * s, out.m[2][2] = z * z * g + c;
  out.m[3][0] = out.m[3][1] = out.m[3][2] = 0.0f;
  return out;
}

Float4x3 &Float4x3::RotationZXY(Float4x3 &out, float rz, float rx, float ry) {
  // The combined rotation turns about z first, then x, then y, although the terms are stored by
  // axis. The same terms in Affine3f::RotationZXY fill the transposed layout, so a sign changed
  // here has to change there as well.
  const PY_ZXY_TERMS t = Math_ZXYTerms(rz, rx, ry);
  out.m[0][0] = t.sz * t.sx * t.sy + t.cz * t.cy, out.m[0][1] = t.sz * t.cx, out.m[0][2] = t.sz * t.sx * t.cy - t.cz * t.sy;
  out.m[1][0] = t.cz * t.sx * t.sy - t.sz * t.cy, out.m[1][1] = t.cz * t.cx, out.m[1][2] = t.cz * t.sx * t.cy + t.sz * t.sy;
  out.m[2][0] = t.sy * t.cx, out.m[2][1] = -t.sx, out.m[2][2] = t.cy * t.cx;
  out.m[3][0] = out.m[3][1] = out.m[3][2] = 0.0f;
  return out;
}

Float4x4::Float4x4() {
  std::memset(m, 0, sizeof(m));
  m[0][0] = m[1][1] = m[2][2] = m[3][3] = 1.0f;
}

Float4x4 &Float4x4::Inverse(Float4x4 &out, const Float4x4 &in) {
  float a[4][4];
  // Working on a copy lets out be the same matrix as in.
  std::memcpy(a, in.m, sizeof(a));
  // 2 x 2 minors of rows 2 and 3.
  const float s0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
  const float s1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
  const float s2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const float s3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
  const float s4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const float s5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
  // Cofactors of row 0, then the expansion along it.
  const float c00 = a[1][1] * s5 - a[1][2] * s4 + a[1][3] * s3;
  const float c01 = -(a[1][0] * s5 - a[1][2] * s2 + a[1][3] * s1);
  const float c02 = a[1][0] * s4 - a[1][1] * s2 + a[1][3] * s0;
  const float c03 = -(a[1][0] * s3 - a[1][1] * s1 + a[1][2] * s0);
  const float det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02 + a[0][3] * c03;
  // A singular matrix is handed back unchanged, with no sign to the caller that no inverse was
  // found.
  if (det >= -PY_SINGULAR_DETERMINANT && det <= PY_SINGULAR_DETERMINANT) {
    out = in;
    return out;
  }
  // Minors of rows 0 and 1 for the cofactors of rows 2 and 3.
  const float t0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  const float t1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const float t2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
  const float t3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const float t4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
  const float t5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  float c[4][4];
  // Row 0's cofactors were already needed for the determinant and are used again here.
  c[0][0] = c00, c[0][1] = c01, c[0][2] = c02, c[0][3] = c03;
  c[1][0] = -(a[0][1] * s5 - a[0][2] * s4 + a[0][3] * s3);
  c[1][1] = a[0][0] * s5 - a[0][2] * s2 + a[0][3] * s1;
  c[1][2] = -(a[0][0] * s4 - a[0][1] * s2 + a[0][3] * s0);
  c[1][3] = a[0][0] * s3 - a[0][1] * s1 + a[0][2] * s0;
  c[2][0] = a[3][1] * t5 - a[3][2] * t4 + a[3][3] * t3;
  c[2][1] = -(a[3][0] * t5 - a[3][2] * t2 + a[3][3] * t1);
  c[2][2] = a[3][0] * t4 - a[3][1] * t2 + a[3][3] * t0;
  c[2][3] = -(a[3][0] * t3 - a[3][1] * t1 + a[3][2] * t0);
  c[3][0] = -(a[2][1] * t5 - a[2][2] * t4 + a[2][3] * t3);
  c[3][1] = a[2][0] * t5 - a[2][2] * t2 + a[2][3] * t1;
  c[3][2] = -(a[2][0] * t4 - a[2][1] * t2 + a[2][3] * t0);
  c[3][3] = a[2][0] * t3 - a[2][1] * t1 + a[2][2] * t0;
  const float inv = 1.0f / det;
  for (int i = 0; i < 4; ++i) {
    // The inverse is the transposed cofactor matrix over the determinant, hence c[j][i]. For a
    // diagonal of 2, 4, 5, 1, the first cofactor is 20 and the determinant 40, which gives 0.5.
    for (int j = 0; j < 4; ++j) out.m[i][j] = c[j][i] * inv;
  }
  return out;
}

static Float4x4 &Math_LookAt(Float4x4 &out, const Float3 &eye, const Float3 &zDirection, const Float3 &up) {
  Float3 zAxis, xAxis, yAxis, t;
  // The order matters: x is built from up and z, then y from z and x, so y is perpendicular to
  // both even if up is tilted. The up vector must not be parallel to zDirection, or the first
  // cross product is zero and leaves no x axis.
  Float3::Normalize(zAxis, zDirection);
  Float3::Normalize(xAxis, Float3::Cross(t, up, zAxis));
  Float3::Normalize(yAxis, Float3::Cross(t, zAxis, xAxis));
  out.m[0][0] = xAxis.x, out.m[0][1] = yAxis.x, out.m[0][2] = zAxis.x, out.m[0][3] = 0;
  out.m[1][0] = xAxis.y, out.m[1][1] = yAxis.y, out.m[1][2] = zAxis.y, out.m[1][3] = 0;
  out.m[2][0] = xAxis.z, out.m[2][1] = yAxis.z, out.m[2][2] = zAxis.z, out.m[2][3] = 0;
  // The axes stand in the columns, and row 3 moves the eye to the origin. With the eye at (0, 0,
  // -5) and z pointing at the origin, the last term is 5: the origin lies 5 units along view z.
  out.m[3][0] = -Float3::Dot(xAxis, eye), out.m[3][1] = -Float3::Dot(yAxis, eye);
  out.m[3][2] = -Float3::Dot(zAxis, eye), out.m[3][3] = 1;
  return out;
}

Float4x4 &Float4x4::LookAtLeftHanded(Float4x4 &out, const Float3 &eye, const Float3 &at, const Float3 &up) {
  // View z runs from the eye to the target, so what lies ahead has positive depth. The
  // right-handed variant reverses the direction, and depth ahead is negative.
  return Math_LookAt(out, eye, at.Subtract(eye), up);
}

Float4x4 &Float4x4::LookAtRightHanded(Float4x4 &out, const Float3 &eye, const Float3 &at, const Float3 &up) {
  return Math_LookAt(out, eye, eye.Subtract(at), up);
}

Float4x4 &Float4x4::OrthographicLeftHanded(Float4x4 &out, float width, float height, float nearZ, float farZ) {
  std::memset(out.m, 0, sizeof(out.m));
  out.m[0][0] = 2.0f / width;
  out.m[1][1] = 2.0f / height;
  // Maps nearZ to depth 0 and farZ to depth 1. For 1 and 11 the factor is 0.1 and the offset -0.1,
  // so z = 11 gives 1.1 - 0.1 = 1.
  out.m[2][2] = 1.0f / (farZ - nearZ);
  out.m[3][2] = nearZ / (nearZ - farZ);
  out.m[3][3] = 1.0f;
  return out;
}

void PolySinCos(float angle, float &sinValue, float &cosValue) {
  // Adding a half with the angle's own sign makes dropping the fraction round to the nearest full
  // turn. For 7 radians, 1.114 + 0.5 gives k = 1 and x of about 0.717; for -7, k is -1.
  const float half = angle < 0.0f ? -0.5f : 0.5f;
  const int32_t k = SaturateToInt32(angle * 0.15915494f + half);
  const float x = angle - float(k) * 6.2831855f;
  const float x2 = x * x, x4 = x2 * x * x, x6 = x4 * x * x, x8 = x6 * x * x, x10 = x8 * x * x;
  // Power series cut after the eleventh and tenth powers, good only for the reduced x between
  // about -pi and pi. The error grows towards those ends, where the cosine comes out near -1.002,
  // so a result can lie slightly outside -1 to 1.
  sinValue = (1.0f - x2 / 6.0f + x4 / 120.0f - x6 / 5040.0f + x8 / 362880.0f - x10 / 39916800.0f) * x;
  cosValue = 1.0f - x2 * 0.5f + x4 / 24.0f - x6 / 720.0f + x8 / 40320.0f - x10 / 3628800.0f;
}

// ---- SIMD types ---------------------------------------------------------------------------------------------

namespace SIMD {

Affine3f Affine3f::FromFloat4x3(const Float4x3 &m) {
  Affine3f a;
  // Columns become rows: X collects what each input row adds to the output x, with the
  // translation's x in w. ToFloat4x3 undoes exactly this.
  a.X = {m.m[0][0], m.m[1][0], m.m[2][0], m.m[3][0]};
  a.Y = {m.m[0][1], m.m[1][1], m.m[2][1], m.m[3][1]};
  a.Z = {m.m[0][2], m.m[1][2], m.m[2][2], m.m[3][2]};
  return a;
}

Float4x3 Affine3f::ToFloat4x3() const {
  Float4x3 m;
  const Vec3f *rows[3] = {&X, &Y, &Z};
  for (int c = 0; c < 3; ++c) {
    m.m[0][c] = rows[c]->x, m.m[1][c] = rows[c]->y, m.m[2][c] = rows[c]->z, m.m[3][c] = rows[c]->w;
  }
  return m;
}

Affine3f Affine3f::WithoutTranslation() const {
  Affine3f a = *this;
  a.X.w = a.Y.w = a.Z.w = 0.0f;
  return a;
}

// q = X*X + Y*Y + Z*Z per component: component j is the squared length of the image of axis j.
static __m128 Math_AxisLengthsSq(const Affine3f &a) {
  // The w component sums the squared translation, which is no axis length; callers have to mask or
  // ignore it.
  const __m128 x = a.X.s(), y = a.Y.s(), z = a.Z.s();
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
}

static __m128 Math_RsqrtNoW(__m128 q) {
  const __m128 r = _mm_rsqrt_ps(q);
  // Clears w, the highest lane and so the first argument of _mm_set_epi32. Without it the
  // translation in w would be scaled along with the axes, and a zero translation would meet an
  // infinite reciprocal.
  return _mm_and_ps(r, _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)));
}

Affine3f Affine3f::GetNormalizedRotation() const {
  // One set of factors serves all three rows because component j belongs to axis j in each of
  // them. The translation comes out as 0, and the lengths are as close to 1 as _mm_rsqrt_ps
  // allows.
  const __m128 r = Math_RsqrtNoW(Math_AxisLengthsSq(*this));
  Affine3f a;
  a.X = Vec3f(_mm_mul_ps(X.s(), r));
  a.Y = Vec3f(_mm_mul_ps(Y.s(), r));
  a.Z = Vec3f(_mm_mul_ps(Z.s(), r));
  return a;
}

void Affine3f::Decompose(Vec3f &scale, Affine3f &rotation, Vec3f &translation) const {
  const Vec3f q(Math_AxisLengthsSq(*this));
  const Vec3f t = GetTranslation();
  // Only when all three axes are this short does the matrix count as collapsed; it then yields a
  // scale of 0 and no rotation.
  if (std::fabs(q.x) <= PY_DECOMPOSE_ZERO && std::fabs(q.y) <= PY_DECOMPOSE_ZERO && std::fabs(q.z) <= PY_DECOMPOSE_ZERO) {
    scale = Vec3f(0, 0, 0, 0);
    rotation = Identity;
  } else {
    const __m128 r = Math_RsqrtNoW(q.s());
    const Vec3f rv(r);
    // The scale is the inverse of the same estimate that normalizes the axes, so scale times
    // rotation gives back the original axes despite the estimate's error.
    scale = Vec3f(1.0f / rv.x, 1.0f / rv.y, 1.0f / rv.z, 0.0f);
    rotation.X = Vec3f(_mm_mul_ps(X.s(), r));
    rotation.Y = Vec3f(_mm_mul_ps(Y.s(), r));
    rotation.Z = Vec3f(_mm_mul_ps(Z.s(), r));
  }
  translation = t;
}

// Only x, y and z are scales; w holds the length of the translation.
Vec3f Affine3f::GetScale() const { return Vec3f(_mm_sqrt_ps(Math_AxisLengthsSq(*this))); }

Vec3f Affine3f::TransformPoint(const Vec3f &p) const {
  // The point's own w is ignored: the translation is added in full, and the result's w is 0.
  return {X.x * p.x + X.y * p.y + X.z * p.z + X.w, Y.x * p.x + Y.y * p.y + Y.z * p.z + Y.w,
          Z.x * p.x + Z.y * p.y + Z.z * p.z + Z.w, 0};
}

Vec3f Affine3f::TransformDirection(const Vec3f &p) const {
  // The same product without the translation, for vectors that have no position. Scale still
  // applies, so a unit vector may not stay one.
  return {X.x * p.x + X.y * p.y + X.z * p.z, Y.x * p.x + Y.y * p.y + Y.z * p.z, Z.x * p.x + Z.y * p.y + Z.z * p.z, 0};
}

Affine3f Affine3f::Translation(float x, float y, float z) {
  Affine3f a;
  a.X = {1, 0, 0, x};
  a.Y = {0, 1, 0, y};
  a.Z = {0, 0, 1, z};
  return a;
}

Affine3f Affine3f::Scaling(const Vec3f &s) {
  Affine3f a;
  a.X = {s.x, 0, 0, 0};
  a.Y = {0, s.y, 0, 0};
  a.Z = {0, 0, s.z, 0};
  return a;
}

Affine3f Affine3f::RotationX(float angle) {
  float s, c;
  PolySinCos(angle, s, c);
  Affine3f a;
  a.X = {1, 0, 0, 0};
  // A positive angle turns y towards z. RotationY turns z towards x, and RotationZ turns x towards
  // y.
  a.Y = {0, c, -s, 0};
  a.Z = {0, s, c, 0};
  return a;
}

Affine3f Affine3f::RotationY(float angle) {
  float s, c;
  PolySinCos(angle, s, c);
  Affine3f a;
  a.X = {c, 0, s, 0};
  a.Y = {0, 1, 0, 0};
  a.Z = {-s, 0, c, 0};
  return a;
}

Affine3f Affine3f::RotationZ(float angle) {
  float s, c;
  PolySinCos(angle, s, c);
  Affine3f a;
  a.X = {c, -s, 0, 0};
  a.Y = {s, c, 0, 0};
  a.Z = {0, 0, 1, 0};
  return a;
}

Affine3f Affine3f::RotationAxis(const Vec3f &axis, float angle) {
  const float x = axis.x, y = axis.y, z = axis.z;
  // Needs a unit axis. It takes the library's sine and cosine rather than PolySinCos, so a turn
  // about x can differ slightly from RotationX by the same angle.
  const float c = std::cos(angle), s = std::sin(angle), g = 1.0f - c;
  Affine3f a;
  a.X = {x * x * g + c, x * y * g - z * s, x * z * g + y * s, 0};
  a.Y = {x * y * g + z * s, y * y * g + c, y * z * g - x * s, 0};
  a.Z = {x * z * g - y * s, y * z * g + x * s, z * z * g + c, 0};
  return a;
}

Affine3f Affine3f::RotationZXY(float rz, float rx, float ry) {
  const PY_ZXY_TERMS t = Math_ZXYTerms(rz, rx, ry);
  Affine3f a;
  a.X = {t.sz * t.sx * t.sy + t.cz * t.cy, t.cz * t.sx * t.sy - t.sz * t.cy, t.sy * t.cx, 0};
  a.Y = {t.sz * t.cx, t.cz * t.cx, -t.sx, 0};
  a.Z = {t.sz * t.sx * t.cy - t.cz * t.sy, t.cz * t.sx * t.cy + t.sz * t.sy, t.cy * t.cx, 0};
  return a;
}

Affine3f Affine3f::FromScaleRotationTranslation(const Vec3f &s, const Affine3f &r, const Vec3f &t) {
  Affine3f a;
  // A point is scaled first, then rotated, then moved: s.x multiplies the x column of each row,
  // and t is not affected by scale or rotation. The w values of r are not read.
  a.X = {r.X.x * s.x, r.X.y * s.y, r.X.z * s.z, t.x};
  a.Y = {r.Y.x * s.x, r.Y.y * s.y, r.Y.z * s.z, t.y};
  a.Z = {r.Z.x * s.x, r.Z.y * s.y, r.Z.z * s.z, t.z};
  return a;
}

Affine3f Affine3f::Multiply(const Affine3f &a, const Affine3f &b) {
  const __m128 ax = a.X.s(), ay = a.Y.s(), az = a.Z.s();
  // Selects w, the highest lane, so that b's translation is added below without touching the axis
  // components.
  const __m128 wOnly = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
  Affine3f r;
  const Vec3f *rows[3] = {&b.X, &b.Y, &b.Z};
  Vec3f *out[3] = {&r.X, &r.Y, &r.Z};
  for (int i = 0; i < 3; ++i) {
    const Vec3f &br = *rows[i];
    // The result applies a first and then b. A row of b mixes a's rows, which also carries a's
    // translation through b. If a moves x by 3 and b scales by 2, X becomes (2, 0, 0, 6); in the
    // other order w would be 3.
    __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(br.x), ax), _mm_mul_ps(_mm_set1_ps(br.y), ay)),
                          _mm_mul_ps(_mm_set1_ps(br.z), az));
    v = _mm_add_ps(v, _mm_and_ps(br.s(), wOnly));
    *out[i] = Vec3f(v);
  }
  return r;
}

Matrix4f Matrix4f::FromFloat4x4(const Float4x4 &m) {
  Matrix4f r;
  // Row i takes column i of the plain matrix, the same transposed storage as Affine3f, so
  // FromAffine can copy the rows directly.
  for (int i = 0; i < 4; ++i) r.R[i] = {m.m[0][i], m.m[1][i], m.m[2][i], m.m[3][i]};
  return r;
}

void Matrix4f::ToFloat4x4(Float4x4 &out) const {
  for (int i = 0; i < 4; ++i) {
    out.m[0][i] = R[i].x, out.m[1][i] = R[i].y, out.m[2][i] = R[i].z, out.m[3][i] = R[i].w;
  }
}

Matrix4f Matrix4f::RotationZXY(float rz, float rx, float ry) {
  const Affine3f a = Affine3f::RotationZXY(rz, rx, ry);
  return FromAffine(a);
}

Matrix4f Matrix4f::Scaling(float x, float y, float z) {
  Matrix4f r;
  r.R[0] = {x, 0, 0, 0};
  r.R[1] = {0, y, 0, 0};
  r.R[2] = {0, 0, z, 0};
  r.R[3] = {0, 0, 0, 1};
  return r;
}

Matrix4f Matrix4f::FromAffine(const Affine3f &a) {
  Matrix4f r;
  r.R[0] = a.X, r.R[1] = a.Y, r.R[2] = a.Z;
  // The fourth row leaves w unchanged, so the matrix acts on points just as the affine one does.
  r.R[3] = {0, 0, 0, 1};
  return r;
}

Matrix4f Matrix4f::Multiply(const Matrix4f &a, const Matrix4f &b) {
  // Stored transposed: (Ma Mb)^T = Mb^T Ma^T, so row i of the result mixes a's rows by b's row i.
  Matrix4f r;
  for (int i = 0; i < 4; ++i) {
    const Vec3f &br = b.R[i];
    // As in the affine product, a is applied first. Here the fourth row takes part in full, so no
    // separate translation term is needed; when b comes from FromAffine, its last row just copies
    // a's last row.
    const __m128 v = _mm_add_ps(
        _mm_add_ps(_mm_mul_ps(_mm_set1_ps(br.x), a.R[0].s()), _mm_mul_ps(_mm_set1_ps(br.y), a.R[1].s())),
        _mm_add_ps(_mm_mul_ps(_mm_set1_ps(br.z), a.R[2].s()), _mm_mul_ps(_mm_set1_ps(br.w), a.R[3].s())));
    r.R[i] = Vec3f(v);
  }
  return r;
}

}  // namespace SIMD

}  // namespace Pyrelith
