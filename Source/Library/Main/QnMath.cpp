// Vector and matrix mathematics (float and double), quaternions, projections, look-at, Euler
// angles, planes and the rectangle clip. Pure arithmetic: no allocation, no lock, no log. Sines,
// cosines, arc tangents and square roots come from the Base_ replacements (double, rounded for
// float forms).
// The only state is the projection screen size, written and read on the main thread.

#include "QnMath.h"

#include "QnBase.h"

// ---- Constants ------------------------------------------------------------------------------

static constexpr double MATH_SINGULAR_DET = 1e-7;     // absolute threshold of both inverses
static constexpr double MATH_PROJECTION_EPS = 1e-4;   // near/far and sin(fov/2) guards
// Aspect in this code is height over width, so 4:3 is 480 / 640 = 0.75 and a wider picture has a
// smaller value.
static constexpr double MATH_DEFAULT_ASPECT = 0.75;   // 4:3 when no screen size is stored
// Compared with a squared length, not a length: the cut-off is a vector about 0.000316 long.
static constexpr float MATH_LENGTH_EPS_F = 1e-7f;
static constexpr double MATH_LENGTH_EPS_D = 1e-7;     // Vec3D_Length shares the float threshold
// Also compared with a squared length, so Vec3D_Normalized accepts vectors down to a length of
// about 0.0000316.
static constexpr double MATH_NORMALIZE_EPS_D = 1e-9;
static constexpr double MATH_PLANE_EPS = 1e-9;
static constexpr float MATH_HALF_PI_F = 1.5707964f;   // the float nearest pi/2
// The low bound is the sine of about 89.74 degrees, so a middle angle within roughly a quarter
// degree of a right angle counts as locked. The high bound lies just above 1 because rounding can
// push a matrix element slightly past it.
static constexpr float MATH_LOCK_LOW = 0.99999f;      // gimbal lock: |sine element| in (low, high)
static constexpr float MATH_LOCK_HIGH = 1.000001f;
static constexpr float MATH_COS_EPS = 1e-6f;

// ---- State ----------------------------------------------------------------------------------

struct MATH_STATE {
  int32_t screenWidth;   // 0 until SetProjectionScreenSize
  int32_t screenHeight;
};

// Static storage starts at zero, which Math_Aspect reads as "no size stored".
static MATH_STATE g_Math;

// ---- Internal -------------------------------------------------------------------------------

template <typename M>
static void Math_Identity(M *out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[r][c] = r == c ? 1 : 0;
}

// Vectors are rows multiplied from the left, so the product applies a first and then b. The result
// is built in a local matrix because out may be a or b, whose elements are still being read.
template <typename M>
static void Math_Product(M *out, const M *a, const M *b) {
  M t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      t.m[r][c] = a->m[r][0] * b->m[0][c] + a->m[r][1] * b->m[1][c] + a->m[r][2] * b->m[2][c] +
                  a->m[r][3] * b->m[3][c];
  *out = t;
}

// Inverse by the adjugate over the determinant (full cofactor expansion, no pivoting), with the
// 2x2 minors of the top and bottom row pairs shared. Returns -1 when |det| < 1e-7.
template <typename M, typename T>
static int Math_Inverse(M *out, const M *in) {
  // The result goes to a local matrix and is copied at the end, so out may be the input, and a
  // refused matrix leaves out untouched. The limit on the determinant is absolute, not relative to
  // the matrix's scale: a uniform scaling of 0.004 has determinant 0.000000064 and is refused,
  // while 0.005 gives 0.000000125 and passes.
  const T(*m)[4] = in->m;
  // s0 to s5 are the minors of rows 0 and 1 for the column pairs 01, 02, 03, 12, 13 and 23; c0 to
  // c5 are those of rows 2 and 3 in the same pair order.
  T s0 = m[0][0] * m[1][1] - m[1][0] * m[0][1];
  T s1 = m[0][0] * m[1][2] - m[1][0] * m[0][2];
  T s2 = m[0][0] * m[1][3] - m[1][0] * m[0][3];
  T s3 = m[0][1] * m[1][2] - m[1][1] * m[0][2];
  T s4 = m[0][1] * m[1][3] - m[1][1] * m[0][3];
  T s5 = m[0][2] * m[1][3] - m[1][2] * m[0][3];
  T c5 = m[2][2] * m[3][3] - m[3][2] * m[2][3];
  T c4 = m[2][1] * m[3][3] - m[3][1] * m[2][3];
  T c3 = m[2][1] * m[3][2] - m[3][1] * m[2][2];
  T c2 = m[2][0] * m[3][3] - m[3][0] * m[2][3];
  T c1 = m[2][0] * m[3][2] - m[3][0] * m[2][2];
  T c0 = m[2][0] * m[3][1] - m[3][0] * m[2][1];
  // Each top minor meets the bottom minor of the two columns it does not use: s0 (columns 0 and 1)
  // with c5 (columns 2 and 3), and so on. The signs follow the column permutation, so changing the
  // numbering of the minors means changing this line and the sixteen elements below.
  T det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  if (det > -MATH_SINGULAR_DET && det < MATH_SINGULAR_DET) return -1;
  T k = 1 / det;
  M r;
  // The first two elements of each row use the bottom minors c and the last two use the top minors
  // s, which is the adjugate's transposition already applied.
  r.m[0][0] = (m[1][1] * c5 - m[1][2] * c4 + m[1][3] * c3) * k;
  r.m[0][1] = (-m[0][1] * c5 + m[0][2] * c4 - m[0][3] * c3) * k;
  r.m[0][2] = (m[3][1] * s5 - m[3][2] * s4 + m[3][3] * s3) * k;
  r.m[0][3] = (-m[2][1] * s5 + m[2][2] * s4 - m[2][3] * s3) * k;
  r.m[1][0] = (-m[1][0] * c5 + m[1][2] * c2 - m[1][3] * c1) * k;
  r.m[1][1] = (m[0][0] * c5 - m[0][2] * c2 + m[0][3] * c1) * k;
  r.m[1][2] = (-m[3][0] * s5 + m[3][2] * s2 - m[3][3] * s1) * k;
  r.m[1][3] = (m[2][0] * s5 - m[2][2] * s2 + m[2][3] * s1) * k;
  r.m[2][0] = (m[1][0] * c4 - m[1][1] * c2 + m[1][3] * c0) * k;
  r.m[2][1] = (-m[0][0] * c4 + m[0][1] * c2 - m[0][3] * c0) * k;
  r.m[2][2] = (m[3][0] * s4 - m[3][1] * s2 + m[3][3] * s0) * k;
  r.m[2][3] = (-m[2][0] * s4 + m[2][1] * s2 - m[2][3] * s0) * k;
  r.m[3][0] = (-m[1][0] * c3 + m[1][1] * c1 - m[1][2] * c0) * k;
  r.m[3][1] = (m[0][0] * c3 - m[0][1] * c1 + m[0][2] * c0) * k;
  r.m[3][2] = (-m[3][0] * s3 + m[3][1] * s1 - m[3][2] * s0) * k;
  r.m[3][3] = (m[2][0] * s3 - m[2][1] * s1 + m[2][2] * s0) * k;
  *out = r;
  return 0;
}

// Identity with the upper-left 3x3 given row by row.
static void Math_SetRotation3(MAT4F *out, float m00, float m01, float m02, float m10, float m11,
                              float m12, float m20, float m21, float m22) {
  // Starting from the identity clears the translation row and the last column, so a matrix that
  // held something else can be reused as out.
  Math_Identity(out);
  out->m[0][0] = m00, out->m[0][1] = m01, out->m[0][2] = m02;
  out->m[1][0] = m10, out->m[1][1] = m11, out->m[1][2] = m12;
  out->m[2][0] = m20, out->m[2][1] = m21, out->m[2][2] = m22;
}

struct MATH_SINCOS {
  float sx, cx, sy, cy, sz, cz;
};

// One evaluation per angle serves the six three-angle builders, whose elements repeat the same
// sines and cosines.
static MATH_SINCOS Math_SinCos3(float x, float y, float z) {
  MATH_SINCOS t;
  Base_SinCos(x, &t.sx, &t.cx);
  Base_SinCos(y, &t.sy, &t.cy);
  Base_SinCos(z, &t.sz, &t.cz);
  return t;
}

// A negative aspect asks for the stored screen's ratio; zero counts as given and is returned as it
// is. A stored 1280 x 720 gives 0.5625. The cast matters: an integer division would give 0 for
// such a screen.
static double Math_Aspect(double aspect) {
  if (aspect >= 0) return aspect;
  if (g_Math.screenWidth != 0 && g_Math.screenHeight != 0)
    return static_cast<double>(g_Math.screenHeight) / g_Math.screenWidth;
  return MATH_DEFAULT_ASPECT;
}

static float Math_Abs(float v) { return v < 0 ? -v : v; }

// Written so that a NaN, which fails the comparison, also becomes 0.
static float Math_Max0(float v) { return v > 0 ? v : 0; }

// One Euler extraction, described by the elements its order reads. The first-applied and
// last-applied angles come from atan2; k, the cosine of the middle angle, is read through the
// angle named for it (over its sine when its cosine is near 0).
struct MATH_EULER_TERMS {
  float sine;                   // sine of the middle angle
  float firstY, firstX;         // atan2 operands of the first-applied angle
  float lastY, lastX;           // atan2 operands of the last-applied angle
  float lockY, lockX;           // atan2 operands of the last-applied angle in gimbal lock
  bool kFromFirst;              // k is read through the first-applied angle, else the last
  float kOverSin, kOverCos;     // k = kOverSin / sin(angle) or kOverCos / cos(angle)
};

// Writes first, middle and last angles; returns -1 in gimbal lock.
static int Math_ExtractEuler(const MATH_EULER_TERMS &t, float *first, float *middle, float *last) {
  // Expects a pure rotation: with scaling in the matrix this element is no longer a sine and the
  // lock test loses its meaning.
  float e = t.sine;
  // Near lock the cosine of the middle angle is almost 0, and so are the atan2 operands of both
  // outer angles. Those two turns then share one axis, so the first is fixed at 0 and the last
  // carries the combined turn, read from elements that do not vanish.
  if ((e > MATH_LOCK_LOW && e < MATH_LOCK_HIGH) || (e < -MATH_LOCK_LOW && e > -MATH_LOCK_HIGH)) {
    *first = 0;
    *middle = e > 0.5f ? MATH_HALF_PI_F : -MATH_HALF_PI_F;
    *last = Base_Atan2(t.lockY, t.lockX);
    // The three angles have been written by now, so -1 reports the lock and not a missing result.
    return -1;
  }
  *first = Base_Atan2(t.firstY, t.firstX);
  *last = Base_Atan2(t.lastY, t.lastX);
  float s, c;
  Base_SinCos(t.kFromFirst ? *first : *last, &s, &c);
  // Dividing by whichever of sine and cosine is not near 0 keeps k accurate. Example in XYZ order
  // with y = 30 and z = 90 degrees: m00 and cos z are both about 0, but m01 / sin z = 0.866 / 1,
  // and atan2(0.5, 0.866) gives 30 degrees back. The outer angles are taken as if k were positive,
  // so the middle angle comes out between -90 and 90 degrees, and a larger one returns as an
  // equivalent triple.
  float k = Math_Abs(c) < MATH_COS_EPS ? t.kOverSin / s : t.kOverCos / c;
  *middle = Base_Atan2(e, k);
  return 0;
}

// A null output pointer skips that angle, so a caller can ask for just the ones it needs.
static void Math_StoreAngles(float x, float y, float z, float *outX, float *outY, float *outZ) {
  if (outX) *outX = x;
  if (outY) *outY = y;
  if (outZ) *outZ = z;
}

// The order of the operands sets the sign: X cross Y gives +Z, Y cross X gives -Z. The result is
// complete before it is stored, so out may be a or b.
template <typename V>
static void Math_Cross(V *out, const V *a, const V *b) {
  V r = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
  *out = r;
}

static void Math_Clamp(int32_t *value, int32_t low, int32_t high) {
  if (*value > high)
    *value = high;
  else if (*value < low)
    *value = low;
}

// ---- Conversions and constants ----------------------------------------------------------------

int Mat4F_SetFromMat4D(MAT4F *out, const MAT4D *in) {
  MAT4F t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t.m[r][c] = static_cast<float>(in->m[r][c]);
  *out = t;
  return 0;
}

// Widening is exact, so a float matrix taken to double and back through Mat4F_SetFromMat4D keeps
// its values; the opposite round trip loses precision.
int Mat4D_SetFromMat4F(MAT4D *out, const MAT4F *in) {
  MAT4D t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t.m[r][c] = in->m[r][c];
  *out = t;
  return 0;
}

int Mat4F_SetIdentity(MAT4F *out) {
  Math_Identity(out);
  return 0;
}

int Mat4D_SetIdentity(MAT4D *out) {
  Math_Identity(out);
  return 0;
}

MAT4F Mat4F_Identity() {
  MAT4F m;
  Math_Identity(&m);
  return m;
}

// ---- Construction ------------------------------------------------------------------------------

int Mat4F_SetTranslation(MAT4F *out, float x, float y, float z) {
  Math_Identity(out);
  // The translation sits in row 3 because points are row vectors: Vec3F_SetTransformed adds this
  // row to the rotated point.
  out->m[3][0] = x, out->m[3][1] = y, out->m[3][2] = z;
  return 0;
}

int Mat4D_SetTranslation(MAT4D *out, double x, double y, double z) {
  Math_Identity(out);
  out->m[3][0] = x, out->m[3][1] = y, out->m[3][2] = z;
  return 0;
}

MAT4F Mat4F_Translation(VEC3F t) {
  MAT4F m;
  Mat4F_SetTranslation(&m, t.x, t.y, t.z);
  return m;
}

// A factor of 0 makes the matrix singular, and Mat4F_SetInverse will then refuse it.
int Mat4F_SetScaling(MAT4F *out, float sx, float sy, float sz) {
  Math_Identity(out);
  out->m[0][0] = sx, out->m[1][1] = sy, out->m[2][2] = sz;
  return 0;
}

MAT4F Mat4F_Scaling(VEC3F s) {
  MAT4F m;
  Mat4F_SetScaling(&m, s.x, s.y, s.z);
  return m;
}

// Row 1 is the image of the Y axis, (0, cos, sin), so a positive quarter turn takes +Y to +Z.
int Mat4F_SetRotationX(MAT4F *out, float angle) {
  float s, c;
  Base_SinCos(angle, &s, &c);
  Math_SetRotation3(out, 1, 0, 0, 0, c, s, 0, -s, c);
  return 0;
}

// Row 2 is (sin, 0, cos), so a positive quarter turn takes +Z to +X. The minus sign is in row 0
// here, unlike the X and Z turns.
int Mat4F_SetRotationY(MAT4F *out, float angle) {
  float s, c;
  Base_SinCos(angle, &s, &c);
  Math_SetRotation3(out, c, 0, -s, 0, 1, 0, s, 0, c);
  return 0;
}

// Row 0 is (cos, sin, 0), so a positive quarter turn takes +X to +Y.
int Mat4F_SetRotationZ(MAT4F *out, float angle) {
  float s, c;
  Base_SinCos(angle, &s, &c);
  Math_SetRotation3(out, c, s, 0, -s, c, 0, 0, 0, 1);
  return 0;
}

MAT4F Mat4F_RotationX(float angle) {
  MAT4F m;
  Mat4F_SetRotationX(&m, angle);
  return m;
}

MAT4F Mat4F_RotationY(float angle) {
  MAT4F m;
  Mat4F_SetRotationY(&m, angle);
  return m;
}

MAT4F Mat4F_RotationZ(float angle) {
  MAT4F m;
  Mat4F_SetRotationZ(&m, angle);
  return m;
}

// Equals the product of the X, Y and Z rotations in that order, multiplied out by hand: with row
// vectors the X turn is applied first and Z last. Element [0][2] is -sin y alone, which is where
// Mat4F_GetEulerXYZ reads the middle angle. The two functions must keep the same layout, and so
// must the five pairs for the other orders.
int Mat4F_SetRotationXYZ(MAT4F *out, float x, float y, float z) {
  MATH_SINCOS t = Math_SinCos3(x, y, z);
  Math_SetRotation3(out, t.cy * t.cz, t.cy * t.sz, -t.sy,
                    t.sx * t.sy * t.cz - t.cx * t.sz, t.sx * t.sy * t.sz + t.cx * t.cz, t.sx * t.cy,
                    t.cx * t.sy * t.cz + t.sx * t.sz, t.cx * t.sy * t.sz - t.sx * t.cz, t.cx * t.cy);
  return 0;
}

// Turns about X, then Z, then Y. The parameters stay in x, y, z order whatever the order of the
// turns; the lone sine of the middle angle is [0][1] = sin z.
int Mat4F_SetRotationXZY(MAT4F *out, float x, float y, float z) {
  MATH_SINCOS t = Math_SinCos3(x, y, z);
  Math_SetRotation3(out, t.cy * t.cz, t.sz, -t.sy * t.cz,
                    t.sx * t.sy - t.cx * t.cy * t.sz, t.cx * t.cz, t.cx * t.sy * t.sz + t.sx * t.cy,
                    t.cx * t.sy + t.sx * t.cy * t.sz, -t.sx * t.cz, t.cx * t.cy - t.sx * t.sy * t.sz);
  return 0;
}

// Turns about Y, then X, then Z; the middle angle stands alone in [1][2] = sin x.
int Mat4F_SetRotationYXZ(MAT4F *out, float x, float y, float z) {
  MATH_SINCOS t = Math_SinCos3(x, y, z);
  Math_SetRotation3(out, t.cy * t.cz - t.sx * t.sy * t.sz, t.cy * t.sz + t.sx * t.sy * t.cz, -t.cx * t.sy,
                    -t.cx * t.sz, t.cx * t.cz, t.sx,
                    t.sy * t.cz + t.sx * t.cy * t.sz, t.sy * t.sz - t.sx * t.cy * t.cz, t.cx * t.cy);
  return 0;
}

// Turns about Y, then Z, then X; the middle angle stands alone in [1][0] = -sin z.
int Mat4F_SetRotationYZX(MAT4F *out, float x, float y, float z) {
  MATH_SINCOS t = Math_SinCos3(x, y, z);
  Math_SetRotation3(out, t.cy * t.cz, t.cx * t.cy * t.sz + t.sx * t.sy, t.sx * t.cy * t.sz - t.cx * t.sy,
                    -t.sz, t.cx * t.cz, t.sx * t.cz,
                    t.sy * t.cz, t.cx * t.sy * t.sz - t.sx * t.cy, t.cx * t.cy + t.sx * t.sy * t.sz);
  return 0;
}

// Turns about Z, then X, then Y; the middle angle stands alone in [2][1] = -sin x.
int Mat4F_SetRotationZXY(MAT4F *out, float x, float y, float z) {
  MATH_SINCOS t = Math_SinCos3(x, y, z);
  Math_SetRotation3(out, t.cy * t.cz + t.sx * t.sy * t.sz, t.cx * t.sz, t.sx * t.cy * t.sz - t.sy * t.cz,
                    t.sx * t.sy * t.cz - t.cy * t.sz, t.cx * t.cz, t.sx * t.cy * t.cz + t.sy * t.sz,
                    t.cx * t.sy, -t.sx, t.cx * t.cy);
  return 0;
}

// Turns about Z, then Y, then X; the middle angle stands alone in [2][0] = sin y.
int Mat4F_SetRotationZYX(MAT4F *out, float x, float y, float z) {
  MATH_SINCOS t = Math_SinCos3(x, y, z);
  Math_SetRotation3(out, t.cy * t.cz, t.cx * t.sz + t.sx * t.sy * t.cz, t.sx * t.sz - t.cx * t.sy * t.cz,
                    -t.cy * t.sz, t.cx * t.cz - t.sx * t.sy * t.sz, t.cx * t.sy * t.sz + t.sx * t.cz,
                    t.sy, -t.sx * t.cy, t.cx * t.cy);
  return 0;
}

// The axes become rows, so the local point (1, 0, 0) lands at position + xAxis. They are stored
// unchecked: Mat4F_SetRigidInverse suits the result only when they are unit length and
// perpendicular to one another.
MAT4F Mat4F_FromAxes(VEC3F xAxis, VEC3F yAxis, VEC3F zAxis, VEC3F position) {
  MAT4F m;
  const VEC3F *rows[4] = {&xAxis, &yAxis, &zAxis, &position};
  for (int r = 0; r < 4; ++r) {
    m.m[r][0] = rows[r]->x, m.m[r][1] = rows[r]->y, m.m[r][2] = rows[r]->z;
    m.m[r][3] = r == 3 ? 1.0f : 0.0f;
  }
  return m;
}

// Drops the translation and resets the last column, but any scaling in the 3x3 stays. The
// parameter is a copy, so the caller's matrix does not change.
MAT4F Mat4F_RotationPart(MAT4F m) {
  m.m[0][3] = m.m[1][3] = m.m[2][3] = 0;
  m.m[3][0] = m.m[3][1] = m.m[3][2] = 0;
  m.m[3][3] = 1;
  return m;
}

// ---- Products, transpose and inverse ---------------------------------------------------------

int Mat4F_SetProduct(MAT4F *out, const MAT4F *a, const MAT4F *b) {
  // A null out is accepted and still returns 0; a and b may be the same matrix as out.
  if (out) Math_Product(out, a, b);
  return 0;
}

int Mat4D_SetProduct(MAT4D *out, const MAT4D *a, const MAT4D *b) {
  if (out) Math_Product(out, a, b);
  return 0;
}

MAT4F Mat4F_Product(MAT4F a, MAT4F b) {
  MAT4F r;
  Math_Product(&r, &a, &b);
  return r;
}

int Mat4F_SetTranspose(MAT4F *out, const MAT4F *m) {
  // A local copy is needed when out and m are the same matrix, since writing in place would
  // overwrite elements not yet read.
  MAT4F t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t.m[r][c] = m->m[c][r];
  *out = t;
  return 0;
}

// Returns -1 and leaves out as it was when the determinant is too near 0.
int Mat4F_SetInverse(MAT4F *out, const MAT4F *m) { return Math_Inverse<MAT4F, float>(out, m); }

int Mat4D_SetInverse(MAT4D *out, const MAT4D *m) { return Math_Inverse<MAT4D, double>(out, m); }

// A singular matrix yields the identity, which the caller cannot tell from a real result;
// Mat4F_SetInverse reports the failure instead.
MAT4F Mat4F_Inverse(MAT4F m) {
  MAT4F r;
  if (Math_Inverse<MAT4F, float>(&r, &m) != 0) Math_Identity(&r);
  return r;
}

// Takes the last column of both inputs as 0, 0, 0, 1 without reading it, which cuts the 64
// multiplications of the full product to 36. A projection matrix needs Mat4F_SetProduct.
int Mat4F_SetAffineProduct(MAT4F *out, const MAT4F *a, const MAT4F *b) {
  MAT4F r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j];
  // Because a's [3][3] is taken as 1, b's translation enters the last row unscaled.
  for (int j = 0; j < 3; ++j) r.m[3][j] += b->m[3][j];
  r.m[0][3] = r.m[1][3] = r.m[2][3] = 0;
  r.m[3][3] = 1;
  *out = r;
  return 0;
}

// Valid for rotation plus translation only: the transpose then undoes the rotation without a
// determinant. With a scaling of 2 the transpose would hold 2 where the inverse needs 0.5.
int Mat4F_SetRigidInverse(MAT4F *out, const MAT4F *m) {
  MAT4F r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r.m[i][j] = m->m[j][i];
    r.m[i][3] = 0;
  }
  // The translation is turned by the inverse rotation and negated. With a quarter turn about Z and
  // a translation of (5, 0, 0) this row becomes (0, 5, 0), and the point (5, 0, 0) goes back to
  // the origin.
  for (int j = 0; j < 3; ++j) r.m[3][j] = -(m->m[3][0] * r.m[0][j] + m->m[3][1] * r.m[1][j] + m->m[3][2] * r.m[2][j]);
  r.m[3][3] = 1;
  *out = r;
  return 0;
}

MAT4F Mat4F_RigidInverse(MAT4F m) {
  MAT4F r;
  Mat4F_SetRigidInverse(&r, &m);
  return r;
}

// ---- Quaternions ----------------------------------------------------------------------------------

int Mat4F_SetQuaternion(MAT4F *out, const float q[4], const VEC3F *position) {
  // The order is x, y, z, w, and the formulas need a unit quaternion, which is not checked here;
  // QuatF_SetNormalized provides one. Example: (0, 0, 0.7071, 0.7071) gives [0][1] = 2 * z * w =
  // 1, the same quarter turn from +X to +Y as Mat4F_SetRotationZ.
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  MAT4F &m = *out;
  m.m[0][0] = 1 - 2 * y * y - 2 * z * z;
  m.m[0][1] = 2 * (x * y + z * w);
  m.m[0][2] = 2 * (x * z - y * w);
  m.m[1][0] = 2 * (x * y - z * w);
  m.m[1][1] = 1 - 2 * z * z - 2 * x * x;
  m.m[1][2] = 2 * (y * z + x * w);
  m.m[2][0] = 2 * (x * z + y * w);
  m.m[2][1] = 2 * (y * z - x * w);
  m.m[2][2] = 1 - 2 * x * x - 2 * y * y;
  m.m[0][3] = m.m[1][3] = m.m[2][3] = 0;
  m.m[3][0] = position->x;
  m.m[3][1] = position->y;
  m.m[3][2] = position->z;
  m.m[3][3] = 1;
  return 0;
}

// The branch on the largest diagonal element keeps the divisor away from 0 when the trace is near -1
// (turns near a half turn); a root of a slightly negative value (rounding) is taken as 0.
int QuatF_SetFromMat4F(float out[4], const MAT4F *mat) {
  const float(*m)[4] = mat->m;
  const float trace = m[0][0] + m[1][1] + m[2][2];
  float q[4];
  // In effect tests for a trace of at least 0. Trace + 1 is 4w squared, so s is 1 / (4w) and 0.25
  // / s is w. For the identity the trace is 3, the root 2, s 0.25 and w 1.
  if (trace + 1.0f >= 1.0f) {
    const float s = 0.5f / Base_Sqrt(trace + 1.0f);
    q[3] = 0.25f / s;
    q[0] = (m[1][2] - m[2][1]) * s;
    q[1] = (m[2][0] - m[0][2]) * s;
    q[2] = (m[0][1] - m[1][0]) * s;
  } else if (m[0][0] >= m[1][1] && m[0][0] >= m[2][2]) {
    // Here 1 + m00 - m11 - m22 is 4x squared, so r is the size of x and s is 1 / (4x). A half turn
    // about X has the diagonal 1, -1, -1: the sum is 4, r is 1 and the quaternion is (1, 0, 0, 0).
    const float r = Base_Sqrt(Math_Max0(1.0f + m[0][0] - m[1][1] - m[2][2])) * 0.5f;
    // A root of 0 must not reach the division; the other components are then 0 as well.
    const float s = r > 0 ? 0.25f / r : 0;
    q[0] = r;
    q[1] = (m[0][1] + m[1][0]) * s;
    q[2] = (m[2][0] + m[0][2]) * s;
    q[3] = (m[1][2] - m[2][1]) * s;
  } else if (m[1][1] >= m[2][2]) {
    const float r = Base_Sqrt(Math_Max0(1.0f + m[1][1] - m[0][0] - m[2][2])) * 0.5f;
    const float s = r > 0 ? 0.25f / r : 0;
    q[1] = r;
    q[0] = (m[0][1] + m[1][0]) * s;
    q[2] = (m[1][2] + m[2][1]) * s;
    // In the three branches without the trace, w comes from a difference and may be negative. A
    // quaternion and its negation describe the same rotation, so code that compares or blends two
    // of them has to allow for the sign.
    q[3] = (m[2][0] - m[0][2]) * s;
  } else {
    const float r = Base_Sqrt(Math_Max0(1.0f + m[2][2] - m[0][0] - m[1][1])) * 0.5f;
    const float s = r > 0 ? 0.25f / r : 0;
    q[2] = r;
    q[0] = (m[2][0] + m[0][2]) * s;
    q[1] = (m[1][2] + m[2][1]) * s;
    q[3] = (m[0][1] - m[1][0]) * s;
  }
  for (int i = 0; i < 4; ++i) out[i] = q[i];
  return 0;
}

int QuatF_SetNormalized(float out[4], const float q[4]) {
  const float l = Base_Sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // A zero quaternion has no direction to keep and becomes the identity rotation. The length is
  // taken before the first write, so out may be q.
  if (l > 0) {
    for (int i = 0; i < 4; ++i) out[i] = q[i] / l;
  } else {
    out[0] = out[1] = out[2] = 0;
    out[3] = 1;
  }
  return 0;
}

// ---- View, projection, viewport and planes ---------------------------------------------------

int Mat4D_SetLookAt(MAT4D *out, const VEC3D *eye, const VEC3D *target, const VEC3D *up) {
  // Builds a left-handed view: with up = +Y and a view along +Z, the right axis is +X. The up
  // vector need not be unit length or perpendicular, but it must not be zero or parallel to the
  // view direction, and eye and target must differ, because Vec3D_SetNormalized divides by the
  // length unchecked.
  VEC3D d, r, u, f;
  Vec3D_SetDifference(&d, target, eye);
  Vec3D_SetCross(&r, up, &d);
  // Recomputed from the view direction and the right axis, so the three axes are perpendicular
  // even when the given up vector is tilted.
  Vec3D_SetCross(&u, &d, &r);
  Vec3D_SetNormalized(&f, &d);
  Vec3D_SetNormalized(&r, &r);
  Vec3D_SetNormalized(&u, &u);
  MAT4D m = {};
  // The axes go into columns, the transpose of the camera's own matrix, because a view matrix
  // undoes the camera's placement.
  m.m[0][0] = r.x, m.m[1][0] = r.y, m.m[2][0] = r.z;
  m.m[0][1] = u.x, m.m[1][1] = u.y, m.m[2][1] = u.z;
  m.m[0][2] = f.x, m.m[1][2] = f.y, m.m[2][2] = f.z;
  // These three values bring the eye to the origin. An eye at (0, 0, -10) looking at the origin
  // gives [3][2] = 10, so the target ends up 10 units ahead.
  m.m[3][0] = -Vec3D_Dot(&r, eye);
  m.m[3][1] = -Vec3D_Dot(&u, eye);
  m.m[3][2] = -Vec3D_Dot(&f, eye);
  m.m[3][3] = 1;
  *out = m;
  return 0;
}

int Mat4D_SetPerspective(MAT4D *out, double fov, double nearZ, double farZ, double aspect) {
  aspect = Math_Aspect(aspect);
  double s, c;
  // fov is the full vertical angle in radians; half of it lies on either side of the view axis.
  Base_SinCosD(fov / 2, &s, &c);
  double depth = farZ - nearZ;
  // Equal near and far planes, or an angle whose half has a sine near 0, would divide by almost 0.
  // On -1 out keeps its old contents.
  if ((depth < 0 ? -depth : depth) < MATH_PROJECTION_EPS || (s < 0 ? -s : s) < MATH_PROJECTION_EPS)
    return -1;
  double yScale = c / s;
  // Depth runs from 0 at the near plane to 1 at the far plane after the division by w. With near 1
  // and far 101, q is 1.01: z = 1 gives 0, and z = 101 gives 100 * 1.01 / 101 = 1.
  double q = farZ / depth;
  MAT4D m = {};
  m.m[0][0] = yScale * aspect;
  m.m[1][1] = yScale;
  m.m[2][2] = q;
  // Copies the view depth into w, which the later division uses to shrink distant things.
  m.m[2][3] = 1;
  m.m[3][2] = -q * nearZ;
  *out = m;
  return 0;
}

int Mat4D_SetOrtho(MAT4D *out, double size, double nearZ, double farZ, double aspect) {
  aspect = Math_Aspect(aspect);
  double depth = nearZ - farZ;
  if ((depth < 0 ? -depth : depth) < MATH_PROJECTION_EPS) return -1;
  MAT4D m = {};
  // size is the visible height in view units and must not be 0; the width follows as size /
  // aspect. A size of 480 with aspect 0.75 shows 640 units across.
  m.m[0][0] = 2 / (size / aspect);
  m.m[1][1] = 2 / size;
  m.m[2][2] = 1 / (farZ - nearZ);
  // Shifts the near plane to depth 0, with the far plane at 1. Nothing goes into w from z, so
  // distance does not change the size of things.
  m.m[3][2] = nearZ / (nearZ - farZ);
  m.m[3][3] = 1;
  *out = m;
  return 0;
}

int Mat4D_SetViewport(MAT4D *out, double centreX, double centreY, double width, double height) {
  MAT4D m = {};
  m.m[0][0] = width * 0.5;
  // Negative because screen y grows downwards while projected y grows upwards. With centre (320,
  // 240) and size 640 x 480, the projected corner (-1, 1) lands on pixel position (0, 0).
  m.m[1][1] = height * -0.5;
  m.m[2][2] = 1;
  m.m[3][3] = 1;
  m.m[3][0] = centreX;
  m.m[3][1] = centreY;
  *out = m;
  return 0;
}

// Affects just the projections built afterwards with a negative aspect; if either value is 0, they
// go back to 0.75.
void SetProjectionScreenSize(int32_t width, int32_t height) {
  g_Math.screenWidth = width;
  g_Math.screenHeight = height;
}

void PlaneD_SetFromPointNormal(PLANE_D *out, const VEC3D *point, const VEC3D *normal) {
  double lengthSq = Vec3D_Dot(normal, normal);
  // The function returns nothing, so four times -1 is the sign of a normal that is too short. No
  // real result can equal it, since a, b and c otherwise form a unit vector.
  if (lengthSq < MATH_PLANE_EPS) {
    *out = {-1, -1, -1, -1};
    return;
  }
  double k = 1 / Base_SqrtD(lengthSq);
  PLANE_D p;
  p.a = normal->x * k, p.b = normal->y * k, p.c = normal->z * k;
  // Chosen so that a*x + b*y + c*z + d is the signed distance from the plane, positive on the
  // normal's side. Point (0, 5, 0) with normal (0, 2, 0) gives b = 1 and d = -5, so (0, 7, 0) is
  // at distance 2.
  p.d = -(p.a * point->x + p.b * point->y + p.c * point->z);
  *out = p;
}

// ---- Euler angles ------------------------------------------------------------------------------

int Mat4F_GetEulerXYZ(const MAT4F *mat, float *outX, float *outY, float *outZ) {
  const float(*m)[4] = mat->m;
  float x, y, z;
  // The operands are elements of Mat4F_SetRotationXYZ: [1][2] and [2][2] are sin x and cos x times
  // cos y, and [0][1] and [0][0] are sin z and cos z times cos y. With x at 0 in lock, -[1][0] and
  // [1][1] reduce to sin z and cos z.
  int r = Math_ExtractEuler({-m[0][2], m[1][2], m[2][2], m[0][1], m[0][0], -m[1][0], m[1][1], false,
                             m[0][1], m[0][0]}, &x, &y, &z);
  Math_StoreAngles(x, y, z, outX, outY, outZ);
  return r;
}

int Mat4F_GetEulerXZY(const MAT4F *mat, float *outX, float *outY, float *outZ) {
  const float(*m)[4] = mat->m;
  float x, y, z;
  // The outputs are passed in the order of the turns, so z, the middle angle here, takes the
  // second place; Math_StoreAngles puts them back in x, y, z order. In lock x is 0 and y takes the
  // combined turn.
  int r = Math_ExtractEuler({m[0][1], -m[2][1], m[1][1], -m[0][2], m[0][0], m[2][0], m[2][2], true,
                             -m[2][1], m[1][1]}, &x, &z, &y);
  Math_StoreAngles(x, y, z, outX, outY, outZ);
  return r;
}

int Mat4F_GetEulerYXZ(const MAT4F *mat, float *outX, float *outY, float *outZ) {
  const float(*m)[4] = mat->m;
  float x, y, z;
  // In lock y is 0, which reduces [0][1] and [0][0] to sin z and cos z.
  int r = Math_ExtractEuler({m[1][2], -m[0][2], m[2][2], -m[1][0], m[1][1], m[0][1], m[0][0], true,
                             -m[0][2], m[2][2]}, &y, &x, &z);
  Math_StoreAngles(x, y, z, outX, outY, outZ);
  return r;
}

int Mat4F_GetEulerYZX(const MAT4F *mat, float *outX, float *outY, float *outZ) {
  const float(*m)[4] = mat->m;
  float x, y, z;
  // In lock y is 0, which reduces -[2][1] and [2][2] to sin x and cos x.
  int r = Math_ExtractEuler({-m[1][0], m[2][0], m[0][0], m[1][2], m[1][1], -m[2][1], m[2][2], true,
                             m[2][0], m[0][0]}, &y, &z, &x);
  Math_StoreAngles(x, y, z, outX, outY, outZ);
  return r;
}

// k is m01 / sin z here: m01 = cos x * sin z, so a negated m01 would put the middle angle in the
// wrong half-turn whenever cos z is near 0.
int Mat4F_GetEulerZXY(const MAT4F *mat, float *outX, float *outY, float *outZ) {
  const float(*m)[4] = mat->m;
  float x, y, z;
  int r = Math_ExtractEuler({-m[2][1], m[0][1], m[1][1], m[2][0], m[2][2], -m[0][2], m[0][0], true,
                             m[0][1], m[1][1]}, &z, &x, &y);
  Math_StoreAngles(x, y, z, outX, outY, outZ);
  return r;
}

int Mat4F_GetEulerZYX(const MAT4F *mat, float *outX, float *outY, float *outZ) {
  const float(*m)[4] = mat->m;
  float x, y, z;
  // In lock z is 0, which reduces [1][2] and [1][1] to sin x and cos x.
  int r = Math_ExtractEuler({m[2][0], -m[1][0], m[0][0], -m[2][1], m[2][2], m[1][2], m[1][1], true,
                             -m[1][0], m[0][0]}, &z, &y, &x);
  Math_StoreAngles(x, y, z, outX, outY, outZ);
  return r;
}

// ---- Vectors -------------------------------------------------------------------------------------

int Vec3F_SetSum(VEC3F *out, const VEC3F *a, const VEC3F *b) {
  *out = {a->x + b->x, a->y + b->y, a->z + b->z};
  return 0;
}

// Points from b to a. The three components are computed before the store, so out may be a or b.
int Vec3F_SetDifference(VEC3F *out, const VEC3F *a, const VEC3F *b) {
  *out = {a->x - b->x, a->y - b->y, a->z - b->z};
  return 0;
}

int Vec3D_SetDifference(VEC3D *out, const VEC3D *a, const VEC3D *b) {
  *out = {a->x - b->x, a->y - b->y, a->z - b->z};
  return 0;
}

int Vec3F_SetScaled(VEC3F *out, const VEC3F *v, float s) {
  *out = {v->x * s, v->y * s, v->z * s};
  return 0;
}

// t is not limited to 0..1: from 2 to 6, t = 0.25 gives 3 and t = 1.5 goes on to 8.
VEC3F Vec3F_Lerp(VEC3F a, VEC3F b, float t) {
  return VEC3F{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

float Vec3F_Dot(const VEC3F *a, const VEC3F *b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

double Vec3D_Dot(const VEC3D *a, const VEC3D *b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

int Vec3F_SetCross(VEC3F *out, const VEC3F *a, const VEC3F *b) {
  Math_Cross(out, a, b);
  return 0;
}

int Vec3D_SetCross(VEC3D *out, const VEC3D *a, const VEC3D *b) {
  Math_Cross(out, a, b);
  return 0;
}

// Divides by the length without a check, so v must not be zero; Vec3F_Normalized is the form that
// handles short vectors. out may be v.
int Vec3F_SetNormalized(VEC3F *out, const VEC3F *v) {
  float length = Base_Sqrt(Vec3F_Dot(v, v));
  *out = {v->x / length, v->y / length, v->z / length};
  return 0;
}

int Vec3D_SetNormalized(VEC3D *out, const VEC3D *v) {
  double length = Base_SqrtD(Vec3D_Dot(v, v));
  *out = {v->x / length, v->y / length, v->z / length};
  return 0;
}

VEC3F Vec3F_Normalized(VEC3F v) {
  // (-1, -1, -1) marks a vector too short to have a reliable direction. It is not unit length, so
  // a caller must test for it before using the result as a direction.
  if (Vec3F_Dot(&v, &v) < MATH_LENGTH_EPS_F) return {-1, -1, -1};
  Vec3F_SetNormalized(&v, &v);
  return v;
}

VEC3D Vec3D_Normalized(VEC3D v) {
  // The limit is a hundred times lower than the one in Vec3D_Length: a vector 0.0001 long has the
  // squared length 0.00000001, so it is normalized here although Vec3D_Length reports 0 for it.
  if (Vec3D_Dot(&v, &v) < MATH_NORMALIZE_EPS_D) return {-1, -1, -1};
  Vec3D_SetNormalized(&v, &v);
  return v;
}

float Vec3F_Length(const VEC3F *v) {
  float lengthSq = Vec3F_Dot(v, v);
  // Lengths below about 0.000316 come back as exactly 0, so callers can compare the result with 0
  // before dividing.
  return lengthSq < MATH_LENGTH_EPS_F ? 0.0f : Base_Sqrt(lengthSq);
}

double Vec3D_Length(const VEC3D *v) {
  double lengthSq = Vec3D_Dot(v, v);
  return lengthSq < MATH_LENGTH_EPS_D ? 0.0 : Base_SqrtD(lengthSq);
}

int Vec3F_SetTransformed(VEC3F *out, const VEC3F *v, const MAT4F *m) {
  // Treats v as a point with w = 1 and does not read the last column, so a projection matrix needs
  // Vec3F_SetTransformed4 and a division by the w it returns.
  const float(*e)[4] = m->m;
  *out = {v->x * e[0][0] + v->y * e[1][0] + v->z * e[2][0] + e[3][0],
          v->x * e[0][1] + v->y * e[1][1] + v->z * e[2][1] + e[3][1],
          v->x * e[0][2] + v->y * e[1][2] + v->z * e[2][2] + e[3][2]};
  return 0;
}

// For directions and offsets: row 3 is left out, so the translation has no effect, while scaling
// still changes the length.
int Vec3F_SetTransformedRotScale(VEC3F *out, const VEC3F *v, const MAT4F *m) {
  const float(*e)[4] = m->m;
  *out = {v->x * e[0][0] + v->y * e[1][0] + v->z * e[2][0],
          v->x * e[0][1] + v->y * e[1][1] + v->z * e[2][1],
          v->x * e[0][2] + v->y * e[1][2] + v->z * e[2][2]};
  return 0;
}

template <typename V, typename T, typename M>
static void Math_Transform4(V *outXYZ, T *outW, const V *v, const T *w, const M *m) {
  const T(*e)[4] = m->m;
  T r[4];
  // w weighs the translation row: 1 moves a point, 0 leaves a direction unmoved. The four sums are
  // finished before the outputs are written, so these may be the inputs. The result is not divided
  // by w.
  for (int c = 0; c < 4; ++c) r[c] = v->x * e[0][c] + v->y * e[1][c] + v->z * e[2][c] + *w * e[3][c];
  *outXYZ = {r[0], r[1], r[2]};
  *outW = r[3];
}

int Vec3F_SetTransformed4(VEC3F *outXYZ, float *outW, const VEC3F *v, const float *w, const MAT4F *m) {
  Math_Transform4(outXYZ, outW, v, w, m);
  return 0;
}

int Vec3D_SetTransformed4(VEC3D *outXYZ, double *outW, const VEC3D *v, const double *w, const MAT4D *m) {
  Math_Transform4(outXYZ, outW, v, w, m);
  return 0;
}

// ---- Rectangles ----------------------------------------------------------------------------------

int Rect_Clip(RECT_I32 *rect, const RECT_I32 *clip) {
  // An inverted rectangle is first collapsed to an empty one at its left or top edge, so that
  // clamping cannot turn it into a visible area.
  if (rect->right < rect->left) rect->right = rect->left;
  if (rect->bottom < rect->top) rect->bottom = rect->top;
  // A rectangle wholly outside ends up empty on the nearest clip edge: 700..800 against 0..640
  // becomes 640..640. The return value is 0 in that case too, so callers must compare the edges to
  // find out whether something is left.
  Math_Clamp(&rect->bottom, clip->top, clip->bottom);
  Math_Clamp(&rect->top, clip->top, clip->bottom);
  Math_Clamp(&rect->right, clip->left, clip->right);
  Math_Clamp(&rect->left, clip->left, clip->right);
  return 0;
}
