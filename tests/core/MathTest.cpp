// Vector and matrix mathematics against independent references: products and inverses against
// long-double reference code written here (naive product, Gauss-Jordan with pivoting), composite
// rotations against products of single-axis matrices built from the C library's sin/cos,
// quaternions against the axis-angle rotation, and hand-derived projection, look-at, plane, Euler
// and clip values.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "QnMath.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using RefMat = long double[4][4];

// Works for both MAT4F and MAT4D because it relies only on the `m` member. Widening float or
// double to long double is exact, so the copy adds no error of its own to a comparison.
template <typename M>
void ToRef(const M &m, RefMat &r) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = m.m[i][j];
}

// `out` must be a different matrix from `a` and `b`: each element is stored while later ones still
// read the inputs. Callers therefore keep a separate result matrix.
void RefProduct(const RefMat &a, const RefMat &b, RefMat &out) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      long double s = 0;
      for (int k = 0; k < 4; ++k) s += a[i][k] * b[k][j];
      out[i][j] = s;
    }
}

// Gauss-Jordan elimination with partial pivoting.
bool RefInverse(const RefMat &in, RefMat &out) {
  // Holds the input in columns 0-3 and the identity in columns 4-7. Row operations that turn the
  // left half into the identity turn the right half into the inverse.
  long double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) a[i][j] = j < 4 ? in[i][j] : (j - 4 == i ? 1 : 0);
  for (int col = 0; col < 4; ++col) {
    // Taking the largest remaining entry of the column as the pivot avoids dividing by a small
    // number, which would magnify rounding errors in the other rows.
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    // Only an exactly zero column counts as singular, and `out` is then left unwritten. A nearly
    // singular matrix still gets an inverse with very large elements, so callers that draw random
    // input have to filter on that.
    if (a[pivot][col] == 0) return false;
    for (int j = 0; j < 8; ++j) std::swap(a[col][j], a[pivot][j]);
    // The pivot is copied first because the loop overwrites a[col][col] when j reaches col;
    // dividing by the element itself would leave the later columns unscaled.
    long double p = a[col][col];
    for (int j = 0; j < 8; ++j) a[col][j] /= p;
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      // The factor is copied for the same reason as the pivot: a[r][col] becomes 0 within the
      // loop, and the columns after it still need the old value.
      long double f = a[r][col];
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[col][j];
    }
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[i][j] = a[i][j + 4];
  return true;
}

// The tolerance is absolute, not relative to the element size, so callers scale it themselves
// where values can grow. A tolerance of 0 demands exact equality. Failures are not fatal, so one
// run reports all the wrong elements.
template <typename M>
void ExpectNear(const M &m, const RefMat &r, double tolerance) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_NEAR(m.m[i][j], static_cast<double>(r[i][j]), tolerance) << "element " << i << j;
}

template <typename M>
M RandomMatrix(std::mt19937 &rng) {
  std::uniform_real_distribution<double> dist(-2.0, 2.0);
  M m;
  // Adding 0 makes the expression a plain value, so decltype gives float or double. Without it the
  // type would be a reference to the element, and the cast from the double draw would not compile.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.m[i][j] = static_cast<decltype(m.m[0][0] + 0)>(dist(rng));
  return m;
}

MAT4F Diagonal(float a, float b, float c, float d) {
  MAT4F m = {};
  m.m[0][0] = a, m.m[1][1] = b, m.m[2][2] = c, m.m[3][3] = d;
  return m;
}

// Single-axis rotations written out from the conventions, in long double.
void RefRotation(char axis, double t, RefMat &r) {
  long double s = std::sin(static_cast<long double>(t)), c = std::cos(static_cast<long double>(t));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = i == j ? 1 : 0;
  int a = axis == 'X' ? 1 : 0, b = axis == 'Z' ? 1 : 2;  // the two rows/columns that turn
  // Y needs its own case because its positive turn runs from Z to X. With row vectors, (0, 0, 1)
  // becomes row 2, which is (s, 0, c). The general branch with rows 0 and 2 would put the sines
  // the other way round.
  if (axis == 'Y') {
    r[0][0] = c, r[0][2] = -s, r[2][0] = s, r[2][2] = c;
  } else {
    r[a][a] = c, r[a][b] = s, r[b][a] = -s, r[b][b] = c;
  }
}

using RotationSetter = int (*)(MAT4F *, float, float, float);
using EulerGetter = int (*)(const MAT4F *, float *, float *, float *);

// Ties an order's name to its setter and getter. The letters also drive RefComposite, so the name
// must spell the axes in the order they are applied, first letter first.
struct RotationOrder {
  const char *name;
  RotationSetter set;
  EulerGetter get;
};

const RotationOrder kOrders[] = {
    {"XYZ", Mat4F_SetRotationXYZ, Mat4F_GetEulerXYZ}, {"XZY", Mat4F_SetRotationXZY, Mat4F_GetEulerXZY},
    {"YXZ", Mat4F_SetRotationYXZ, Mat4F_GetEulerYXZ}, {"YZX", Mat4F_SetRotationYZX, Mat4F_GetEulerYZX},
    {"ZXY", Mat4F_SetRotationZXY, Mat4F_GetEulerZXY}, {"ZYX", Mat4F_SetRotationZYX, Mat4F_GetEulerZYX},
};

// The angles are passed by axis, whatever the order, and each letter picks its own: "ZXY" uses z,
// then x, then y. Multiplying from left to right makes the first letter act first on a row vector.
void RefComposite(const char *order, double x, double y, double z, RefMat &out) {
  RefMat r[3], t;
  for (int i = 0; i < 3; ++i) RefRotation(order[i], order[i] == 'X' ? x : order[i] == 'Y' ? y : z, r[i]);
  RefProduct(r[0], r[1], t);
  RefProduct(t, r[2], out);
}

}  // namespace

TEST(MathProduct, MatchesReferenceAndAllowsAliasing) {
  std::mt19937 rng(7);
  for (int n = 0; n < 20; ++n) {
    MAT4F a = RandomMatrix<MAT4F>(rng), b = RandomMatrix<MAT4F>(rng);
    RefMat ra, rb, rp;
    ToRef(a, ra), ToRef(b, rb), RefProduct(ra, rb, rp);
    MAT4F out;
    EXPECT_EQ(Mat4F_SetProduct(&out, &a, &b), 0);
    ExpectNear(out, rp, 1e-5);
    ExpectNear(Mat4F_Product(a, b), rp, 1e-5);
    // The output may be the same object as either factor. Both sides are tried because an
    // implementation that writes as it goes could survive one and spoil the other.
    MAT4F aliasA = a, aliasB = b;
    Mat4F_SetProduct(&aliasA, &aliasA, &b);
    Mat4F_SetProduct(&aliasB, &a, &aliasB);
    ExpectNear(aliasA, rp, 1e-5);
    ExpectNear(aliasB, rp, 1e-5);

    MAT4D da = RandomMatrix<MAT4D>(rng), db = RandomMatrix<MAT4D>(rng);
    // The references are taken before the product below overwrites `da` in place.
    ToRef(da, ra), ToRef(db, rb), RefProduct(ra, rb, rp);
    Mat4D_SetProduct(&da, &da, &db);
    ExpectNear(da, rp, 1e-12);
  }
  MAT4F a = Mat4F_Identity();
  // A null output is accepted and still answers 0.
  EXPECT_EQ(Mat4F_SetProduct(nullptr, &a, &a), 0);
}

TEST(MathProduct, RowVectorOrderAppliesLeftFirst) {
  // Translate then rotate 90 degrees about Z: (1, 0, 0) -> (1, 2, 0) -> (-2, 1, 0).
  MAT4F t, r, m;
  Mat4F_SetTranslation(&t, 0, 2, 0);
  Mat4F_SetRotationZ(&r, static_cast<float>(kPi / 2));
  // With the factors swapped the rotation would act first, and the point would go (1, 0, 0) -> (0,
  // 1, 0) -> (0, 3, 0), so the expected values tell the two orders apart.
  Mat4F_SetProduct(&m, &t, &r);
  VEC3F p = {1, 0, 0}, q;
  Vec3F_SetTransformed(&q, &p, &m);
  EXPECT_NEAR(q.x, -2, 1e-6);
  EXPECT_NEAR(q.y, 1, 1e-6);
  EXPECT_NEAR(q.z, 0, 1e-6);
}

TEST(MathInverse, MatchesGaussJordanReference) {
  std::mt19937 rng(11);
  int checked = 0;
  for (int n = 0; n < 50; ++n) {
    MAT4D d = RandomMatrix<MAT4D>(rng);
    RefMat rd, ri;
    ToRef(d, rd);
    ASSERT_TRUE(RefInverse(rd, ri));
    // Skip badly conditioned draws: compare only where the reference inverse is moderate.
    long double largest = 0;
    // Input elements stay within -2 to 2, so a large element in the inverse means the matrix is
    // close to singular and magnifies rounding errors.
    for (auto &row : ri)
      for (long double v : row) largest = std::max(largest, std::fabs(v));
    if (largest > 50) continue;
    ++checked;
    MAT4D inv;
    ASSERT_EQ(Mat4D_SetInverse(&inv, &d), 0);
    ExpectNear(inv, ri, 1e-10);
    MAT4F f;
    Mat4F_SetFromMat4D(&f, &d);
    // The reference is computed again from the float copy. Otherwise the rounding from double to
    // float, magnified by the inversion, would be counted as an error of Mat4F_SetInverse.
    ToRef(f, rd);
    ASSERT_TRUE(RefInverse(rd, ri));
    MAT4F finv;
    ASSERT_EQ(Mat4F_SetInverse(&finv, &f), 0);
    // The permitted error grows with the inverse's largest element: 0.002 when that is 1, and 0.1
    // at the limit of 50.
    ExpectNear(finv, ri, 2e-3 * static_cast<double>(largest));
    ExpectNear(Mat4F_Inverse(f), ri, 2e-3 * static_cast<double>(largest));
  }
  // Keeps the filter from hollowing out the test: at least 21 of the 50 draws must really have
  // been compared.
  EXPECT_GT(checked, 20);
}

TEST(MathInverse, AbsoluteDeterminantThreshold) {
  MAT4F out = Diagonal(7, 7, 7, 7);
  // The determinant is 0.01^4 = 1e-8, which is refused although an inverse with 100 on the
  // diagonal exists. The 0.1 matrix below has 0.1^4 = 1e-4 and is accepted. The limit applies to
  // the determinant itself, without regard to the size of the elements.
  MAT4F small = Diagonal(0.01f, 0.01f, 0.01f, 0.01f);
  EXPECT_EQ(Mat4F_SetInverse(&out, &small), -1);
  EXPECT_EQ(out.m[0][0], 7);  // untouched
  MAT4F tenth = Diagonal(0.1f, 0.1f, 0.1f, 0.1f);
  ASSERT_EQ(Mat4F_SetInverse(&out, &tenth), 0);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(out.m[i][i], 10, 1e-4);
  MAT4F singular = Diagonal(1, 1, 0, 1);
  // The form that returns a matrix has no status to report, so a singular input yields the
  // identity.
  MAT4F id = Mat4F_Inverse(singular);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(id.m[i][j], i == j ? 1 : 0);
  MAT4D dsmall = {}, dout = {};
  for (int i = 0; i < 4; ++i) dsmall.m[i][i] = 0.01;
  // A marker off the diagonal: any inverse of a diagonal matrix written here would replace it with
  // 0.
  dout.m[1][2] = 5;
  EXPECT_EQ(Mat4D_SetInverse(&dout, &dsmall), -1);
  EXPECT_EQ(dout.m[1][2], 5);
  // In place.
  MAT4D affine;
  Mat4D_SetTranslation(&affine, 3, -4, 5);
  ASSERT_EQ(Mat4D_SetInverse(&affine, &affine), 0);
  EXPECT_DOUBLE_EQ(affine.m[3][0], -3);
  EXPECT_DOUBLE_EQ(affine.m[3][1], 4);
  EXPECT_DOUBLE_EQ(affine.m[3][2], -5);
}

// Rigid matrices (a rotation from three angles and a translation) against the reference product and
// Gauss-Jordan inverse; the affine product ignores the fourth column of its inputs.
TEST(MathInverse, RigidInverseAndAffineProduct) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> angle(-3.0f, 3.0f), shift(-20.0f, 20.0f);
  for (int n = 0; n < 20; ++n) {
    MAT4F a, b;
    Mat4F_SetRotationXYZ(&a, angle(rng), angle(rng), angle(rng));
    Mat4F_SetRotationZXY(&b, angle(rng), angle(rng), angle(rng));
    // Translations live in row 3, as the row-vector convention requires.
    for (int c = 0; c < 3; ++c) a.m[3][c] = shift(rng), b.m[3][c] = shift(rng);
    RefMat ra, rb, rp, ri;
    ToRef(a, ra), ToRef(b, rb), RefProduct(ra, rb, rp);
    ASSERT_TRUE(RefInverse(ra, ri));
    MAT4F product, inverse;
    MAT4F loose = a;
    // A full 4x4 product would add 9 times b's row 3 to each of these rows, so the result shows
    // whether the column is read. The reference comes from `a`, whose fourth column is the proper
    // 0, 0, 0, 1.
    loose.m[0][3] = loose.m[1][3] = loose.m[2][3] = 9.0f;  // not read
    EXPECT_EQ(Mat4F_SetAffineProduct(&product, &loose, &b), 0);
    ExpectNear(product, rp, 1e-4);
    EXPECT_EQ(Mat4F_SetRigidInverse(&inverse, &a), 0);
    ExpectNear(inverse, ri, 1e-4);
    ExpectNear(Mat4F_RigidInverse(a), ri, 1e-4);
    MAT4F alias = a;
    Mat4F_SetRigidInverse(&alias, &alias);
    ExpectNear(alias, ri, 1e-4);
  }
}

TEST(MathRotation, SingleAxisDirections) {
  const float quarter = static_cast<float>(kPi / 2);
  struct Case {
    MAT4F m;
    VEC3F in, expected;
  } cases[] = {
      {Mat4F_RotationX(quarter), {0, 1, 0}, {0, 0, 1}},   // +Y toward +Z
      {Mat4F_RotationY(quarter), {0, 0, 1}, {1, 0, 0}},   // +Z toward +X
      {Mat4F_RotationZ(quarter), {1, 0, 0}, {0, 1, 0}},   // +X toward +Y
  };
  for (const Case &c : cases) {
    VEC3F out;
    Vec3F_SetTransformedRotScale(&out, &c.in, &c.m);
    EXPECT_NEAR(out.x, c.expected.x, 1e-6);
    EXPECT_NEAR(out.y, c.expected.y, 1e-6);
    EXPECT_NEAR(out.z, c.expected.z, 1e-6);
  }
}

// The single-axis setters and the scaling forms against the matrices written out above.
TEST(MathRotation, SingleAxisSettersAndScaling) {
  using AxisSetter = int (*)(MAT4F *, float);
  const struct {
    char axis;
    AxisSetter set;
  } axes[] = {{'X', Mat4F_SetRotationX}, {'Y', Mat4F_SetRotationY}, {'Z', Mat4F_SetRotationZ}};
  for (const auto &a : axes) {
    for (const double angle : {0.0, 0.35, -1.2, kPi / 2, 2.9, -3.1}) {
      SCOPED_TRACE(std::string(1, a.axis) + " " + std::to_string(angle));
      MAT4F m;
      // Fills each float with a huge value of about 3.4e38, so an element the setter forgets to
      // write fails the comparison instead of passing as a lucky 0.
      std::memset(&m, 0x7f, sizeof(m));
      ASSERT_EQ(a.set(&m, static_cast<float>(angle)), 0);
      RefMat ref;
      RefRotation(a.axis, angle, ref);
      // The reference uses the double angle while the setter receives it rounded to float; the
      // tolerance covers that rounding as well as the setter's own.
      ExpectNear(m, ref, 2e-7);
    }
  }
  const float scales[][3] = {{2, -3, 0.5f}, {1, 1, 1}, {0, 7.25f, -0.125f}};
  for (const auto &s : scales) {
    RefMat ref;
    ToRef(Diagonal(s[0], s[1], s[2], 1), ref);
    MAT4F m;
    std::memset(&m, 0x7f, sizeof(m));
    ASSERT_EQ(Mat4F_SetScaling(&m, s[0], s[1], s[2]), 0);
    // Tolerance 0, because scaling only places the given factors on the diagonal and has nothing
    // to round.
    ExpectNear(m, ref, 0);
    ExpectNear(Mat4F_Scaling(VEC3F{s[0], s[1], s[2]}), ref, 0);
  }
}

TEST(MathRotation, CompositesMatchProductsOfSingleAxes) {
  // Several angles lie beyond a quarter turn, where the cosine is negative, so sign mistakes that
  // small angles would hide become visible.
  const double angles[][3] = {{0.3, -0.5, 1.1}, {2.5, 0.4, -2.9}, {-1.2, 2.2, 0.05}};
  for (const RotationOrder &o : kOrders) {
    for (const auto &a : angles) {
      MAT4F m;
      ASSERT_EQ(o.set(&m, static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2])), 0);
      RefMat ref;
      RefComposite(o.name, a[0], a[1], a[2], ref);
      SCOPED_TRACE(o.name);
      ExpectNear(m, ref, 2e-6);
    }
  }
}

TEST(MathEuler, RoundTripsEveryOrder) {
  for (const RotationOrder &o : kOrders) {
    SCOPED_TRACE(o.name);
    MAT4F m;
    // Each of the three angles is the middle one in some order, and all lie within a quarter turn
    // of 0. That is the range in which extraction returns the original triple and not an
    // equivalent one.
    o.set(&m, 0.3f, -0.5f, 1.1f);
    float x = 9, y = 9, z = 9;
    EXPECT_EQ(o.get(&m, &x, &y, &z), 0);
    EXPECT_NEAR(x, 0.3, 2e-6);
    EXPECT_NEAR(y, -0.5, 2e-6);
    EXPECT_NEAR(z, 1.1, 2e-6);
    // Each output pointer may be null; the return code is still delivered.
    EXPECT_EQ(o.get(&m, nullptr, nullptr, nullptr), 0);
  }
}

TEST(MathEuler, MiddleAngleOutsideRangeGivesEquivalentTriple) {
  MAT4F m;
  Mat4F_SetRotationXZY(&m, 2.5f, 0.4f, -2.9f);
  float x, y, z;
  EXPECT_EQ(Mat4F_GetEulerXZY(&m, &x, &y, &z), 0);
  // The middle angle of XZY is z = -2.9, outside a quarter turn either way. The same rotation is
  // reached by moving both outer angles by half a turn and replacing z with pi - z: 3.1416 + 2.9 =
  // 6.0416, which less a full turn is -0.2416, or 2.9 - pi.
  EXPECT_NEAR(x, 2.5 - kPi, 2e-6);
  EXPECT_NEAR(y, 0.4 - kPi, 2e-6);
  EXPECT_NEAR(z, 2.9 - kPi, 2e-6);
  // Every order rebuilds the same rotation from what it extracts.
  for (const RotationOrder &o : kOrders) {
    SCOPED_TRACE(o.name);
    o.set(&m, 2.5f, 0.4f, -2.9f);
    ASSERT_EQ(o.get(&m, &x, &y, &z), 0);
    MAT4F rebuilt;
    // Comparing matrices instead of angles works whether an order returns the original triple or
    // the equivalent one. XYZ, for instance, has the middle angle 0.4, which is within range.
    o.set(&rebuilt, x, y, z);
    RefMat ref;
    ToRef(m, ref);
    ExpectNear(rebuilt, ref, 4e-6);
  }
}

// The middle angle's cosine is read through an outer angle, over its sine when that angle is a
// quarter turn (its cosine near 0).
TEST(MathEuler, OuterAngleNearQuarterTurn) {
  const float quarter = static_cast<float>(kPi / 2);
  for (const RotationOrder &o : kOrders) {
    SCOPED_TRACE(o.name);
    float angles[3] = {0.3f, -0.5f, 1.1f};
    char kAxis = o.name[0] == 'X' && o.name[1] == 'Y' ? 'Z' : o.name[0];  // XYZ reads k through z
    // Subtracting 'X' turns the axis letter into an index. For YXZ that is 1, giving 0.3, a
    // quarter turn, 1.1. The chosen axis is never the middle one, so no order runs into gimbal
    // lock here.
    angles[kAxis - 'X'] = quarter;
    MAT4F m;
    o.set(&m, angles[0], angles[1], angles[2]);
    float out[3];
    ASSERT_EQ(o.get(&m, &out[0], &out[1], &out[2]), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], angles[i], 3e-6) << i;
  }
}

TEST(MathEuler, GimbalLock) {
  MAT4F rx = Mat4F_RotationX(0.3f), ry = Mat4F_RotationY(static_cast<float>(kPi / 2)), rz = Mat4F_RotationZ(0.3f);
  MAT4F m = Mat4F_Product(Mat4F_Product(rx, ry), rz);
  float x = 5, y = 5, z = 5;
  // With y at a quarter turn, x and z turn about the same line, and only their combination can be
  // recovered. The getter reports -1 but still fills the outputs, with x set to 0 and the whole
  // turn given to z. At +90 degrees this is z - x = 0.3 - 0.3 = 0.
  EXPECT_EQ(Mat4F_GetEulerXYZ(&m, &x, &y, &z), -1);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 1.5707964f);
  EXPECT_NEAR(z, 0, 1e-6);
  ry = Mat4F_RotationY(static_cast<float>(-kPi / 2));
  m = Mat4F_Product(Mat4F_Product(rx, ry), rz);
  EXPECT_EQ(Mat4F_GetEulerXYZ(&m, &x, &y, &z), -1);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, -1.5707964f);
  // At -90 degrees the two turns add up instead of cancelling: 0.3 + 0.3 = 0.6.
  EXPECT_NEAR(z, 0.6, 1e-6);

  // The lock interval is open and tested in single precision.
  struct {
    float sine;
    int expected;
  } thresholds[] = {{0.99999f, 0}, {0.999991f, -1}, {1.000001f, 0}, {-0.999991f, -1}, {-0.99999f, 0}};
  // Only the return code is judged. 0.99999 is still an ordinary angle, 0.999991 is locked, and
  // 1.000001 lies past the interval and counts as ordinary again. The negative sines show that the
  // magnitude is what matters.
  for (auto t : thresholds) {
    MAT4F e = Mat4F_Identity();
    e.m[0][2] = -t.sine;  // XYZ reads -m02
    EXPECT_EQ(Mat4F_GetEulerXYZ(&e, nullptr, nullptr, nullptr), t.expected) << t.sine;
  }
}

TEST(MathProjection, PerspectiveValues) {
  MAT4D m;
  ASSERT_EQ(Mat4D_SetPerspective(&m, kPi / 2, 1, 101, 0.75), 0);
  // The cotangent of half the field of view is 1, and the last argument scales only x, giving
  // 0.75. Depth uses far / (far - near) = 101 / 100 = 1.01 and -near * 1.01 = -1.01. The 1 in the
  // fourth column carries the view depth into w.
  const double expected[4][4] = {{0.75, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.01, 1}, {0, 0, -1.01, 0}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.m[i][j], expected[i][j], 1e-12) << i << j;
  ASSERT_EQ(Mat4D_SetPerspective(&m, kPi / 3, 10, 1000, 1), 0);
  EXPECT_NEAR(m.m[0][0], 1.7320508, 1e-7);
  EXPECT_NEAR(m.m[1][1], 1.7320508, 1e-7);
  EXPECT_NEAR(m.m[2][2], 1.010101, 1e-6);
  EXPECT_NEAR(m.m[3][2], -10.10101, 1e-5);
  // View depth near..far maps to 0..1 after the division by w.
  for (double depth : {10.0, 1000.0}) {
    VEC3D p = {3, -2, depth}, out;
    double w = 1, outW;
    Vec3D_SetTransformed4(&out, &outW, &p, &w, &m);
    // At depth 10 the two depth terms cancel to 0. At 1000 they give 1010.101 - 10.101 = 1000, and
    // dividing by w = 1000 gives 1.
    EXPECT_NEAR(out.z / outW, depth == 10 ? 0 : 1, 1e-12);
  }
}

TEST(MathProjection, FailuresLeaveOutputUntouched) {
  MAT4D m;
  Mat4D_SetTranslation(&m, 1, 2, 3);
  const MAT4D before = m;
  // The refusals cover a depth range of only 0.00005, and fields of view whose half angle has a
  // sine of 0. For 2 * kPi that sine comes out near 1.2e-16 in double, so an exact comparison with
  // 0 would not catch it.
  EXPECT_EQ(Mat4D_SetPerspective(&m, kPi / 2, 1, 1.00005, 1), -1);
  EXPECT_EQ(Mat4D_SetPerspective(&m, 0, 1, 100, 1), -1);
  EXPECT_EQ(Mat4D_SetPerspective(&m, 2 * kPi, 1, 100, 1), -1);
  EXPECT_EQ(Mat4D_SetOrtho(&m, 480, 5, 5.00005, 1), -1);
  EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
}

TEST(MathProjection, NegativeAspectUsesScreenSize) {
  MAT4D m;
  Mat4D_SetPerspective(&m, kPi / 2, 1, 101, -1);
  EXPECT_NEAR(m.m[0][0], 0.75, 1e-12);  // nothing stored yet
  // The size is kept by the library between calls. A negative aspect then means height / width,
  // here 900 / 1600 = 0.5625.
  SetProjectionScreenSize(1600, 900);
  Mat4D_SetPerspective(&m, kPi / 2, 1, 101, -1);
  EXPECT_NEAR(m.m[0][0], 0.5625, 1e-12);
  // A zero width cannot give a ratio, so the default 0.75 applies again.
  SetProjectionScreenSize(0, 600);
  Mat4D_SetPerspective(&m, kPi / 2, 1, 101, -1);
  EXPECT_NEAR(m.m[0][0], 0.75, 1e-12);
  // Clears the stored size, because it would otherwise carry over into later tests in the same
  // process, including the first check above if the test is repeated.
  SetProjectionScreenSize(0, 0);
}

TEST(MathProjection, OrthoAndViewport) {
  MAT4D m;
  ASSERT_EQ(Mat4D_SetOrtho(&m, 480, 1, 101, 0.75), 0);
  // The view height is 480, so y is scaled by 2 / 480 = 0.00416667, and x by 0.75 times that.
  // Depth is scaled by 1 / (101 - 1) and shifted by -near / 100. The fourth column stays 0, 0, 0,
  // 1, so w remains 1 and nothing shrinks with distance.
  EXPECT_NEAR(m.m[0][0], 0.003125, 1e-12);
  EXPECT_NEAR(m.m[1][1], 0.00416667, 1e-8);
  EXPECT_NEAR(m.m[2][2], 0.01, 1e-12);
  EXPECT_NEAR(m.m[3][2], -0.01, 1e-12);
  EXPECT_EQ(m.m[3][3], 1);
  EXPECT_EQ(m.m[2][3], 0);
  ASSERT_EQ(Mat4D_SetViewport(&m, 320, 240, 640, 480), 0);
  // The arguments are the centre and the full size, so the scales are half of 640 and 480. The y
  // scale is negative because screen rows count downward while projected y points up.
  const double expected[4][4] = {{320, 0, 0, 0}, {0, -240, 0, 0}, {0, 0, 1, 0}, {320, 240, 0, 1}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(m.m[i][j], expected[i][j]) << i << j;
  // Projected (-1, 1) is the top-left corner of the screen.
  VEC3D corner = {-1, 1, 0.5}, out;
  double w = 1, outW;
  Vec3D_SetTransformed4(&out, &outW, &corner, &w, &m);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, 0);
}

TEST(MathLookAt, HandCases) {
  MAT4D m;
  VEC3D eye = {0, 0, -10}, target = {0, 0, 0}, up = {0, 1, 0};
  ASSERT_EQ(Mat4D_SetLookAt(&m, &eye, &target, &up), 0);
  // The camera looks along +Z from z = -10, so the world origin must land 10 units in front of it.
  // The translation row therefore holds +10.
  const double expected[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 10, 1}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.m[i][j], expected[i][j], 1e-15) << i << j;
  MAT4D scaledUp;
  up = {0, 3, 0};
  Mat4D_SetLookAt(&scaledUp, &eye, &target, &up);
  // The length of the up vector must not matter, down to the last bit.
  EXPECT_EQ(std::memcmp(&m, &scaledUp, sizeof m), 0);

  eye = {3, 4, 5}, target = {1, -2, 7}, up = {0, 1, 0};
  Mat4D_SetLookAt(&m, &eye, &target, &up);
  double w = 1, outW;
  VEC3D out;
  Vec3D_SetTransformed4(&out, &outW, &eye, &w, &m);
  EXPECT_NEAR(out.x, 0, 1e-12); EXPECT_NEAR(out.y, 0, 1e-12); EXPECT_NEAR(out.z, 0, 1e-12);
  Vec3D_SetTransformed4(&out, &outW, &target, &w, &m);
  EXPECT_NEAR(out.x, 0, 1e-12); EXPECT_NEAR(out.y, 0, 1e-12);
  // Target minus eye is (-2, -6, 2), whose squared length is 4 + 36 + 4 = 44. The target lies
  // straight ahead, so the whole distance appears in z.
  EXPECT_NEAR(out.z, std::sqrt(44.0), 1e-12);  // 6.6332496
  // A point above the eye (world +Y) stays above in view space: the view is upright.
  VEC3D above = {3, 5, 5};
  Vec3D_SetTransformed4(&out, &outW, &above, &w, &m);
  EXPECT_GT(out.y, 0);
}

TEST(MathVector, ThresholdsAndPlanes) {
  VEC3F tiny = {1e-4f, 2e-4f, 0};
  // The length is about 2.2e-4, which the float version treats as none: it answers -1 in each
  // component, and the length functions answer 0. The double version below still normalizes the
  // same vector, to 1 / sqrt(5) and 2 / sqrt(5).
  VEC3F n = Vec3F_Normalized(tiny);
  EXPECT_EQ(n.x, -1); EXPECT_EQ(n.y, -1); EXPECT_EQ(n.z, -1);
  EXPECT_EQ(Vec3F_Length(&tiny), 0);
  VEC3D tinyD = {1e-4, 2e-4, 0};
  EXPECT_EQ(Vec3D_Length(&tinyD), 0);
  VEC3D nd = Vec3D_Normalized(tinyD);
  EXPECT_NEAR(nd.x, 0.4472136, 1e-7); EXPECT_NEAR(nd.y, 0.8944272, 1e-7); EXPECT_EQ(nd.z, 0);
  VEC3F v = {3, 4, 12};
  EXPECT_FLOAT_EQ(Vec3F_Length(&v), 13);
  VEC3F cross, a = {1, 0, 0}, b = {0, 1, 0};
  Vec3F_SetCross(&cross, &a, &b);
  EXPECT_EQ(cross.z, 1);

  PLANE_D p;
  VEC3D point = {1, 2, 3}, normal = {0, 0, 2};
  PlaneD_SetFromPointNormal(&p, &point, &normal);
  // The normal is brought to unit length first, and d is minus its dot product with the point: -(1
  // * 3) = -3.
  EXPECT_EQ(p.a, 0); EXPECT_EQ(p.b, 0); EXPECT_EQ(p.c, 1); EXPECT_EQ(p.d, -3);
  normal = {0, 0, 1e-5};
  PlaneD_SetFromPointNormal(&p, &point, &normal);
  // A normal that is too short gives -1 in all four coefficients, so callers can recognize a plane
  // that could not be built.
  EXPECT_EQ(p.a, -1); EXPECT_EQ(p.b, -1); EXPECT_EQ(p.c, -1); EXPECT_EQ(p.d, -1);
}

// Sums, differences, scaling, dot and cross products and unit vectors in both precisions against
// long-double arithmetic written here, each also with its output aliasing an input.
TEST(MathVector, ComponentOperationsMatchLongDoubleReference) {
  using L = long double;
  // Each row holds vector a, then vector b. The first must not be zero, because the reference for
  // the normalized case divides by its length.
  const double pairs[][6] = {
      {1, 2, 3, 4, 5, 6}, {-0.5, 8.25, 3e3, 7, -2, 0.125}, {1e-3, -4e5, 2.5, 3, 3, -3}, {0, 0, 1, 1, 0, 0},
  };
  const double scale = -2.75;
  for (const auto &p : pairs) {
    SCOPED_TRACE(std::to_string(p[0]) + " " + std::to_string(p[3]));
    const L a[3] = {p[0], p[1], p[2]}, b[3] = {p[3], p[4], p[5]};
    const L cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const L dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const L length = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    // Expected result per operation, and a tolerance relative to the inputs' size.
    const L mag = std::max({std::fabs(a[0]), std::fabs(a[1]), std::fabs(a[2]), std::fabs(b[0]), std::fabs(b[1]),
                            std::fabs(b[2])});
    // Sums and scaled vectors grow with the inputs, so their tolerance follows mag, while a cross
    // product follows mag squared. For the first row mag is 6: 1.2e-6 for the float sum and
    // 1.44e-5 for the float cross product. Unit vectors need no scaling.
    struct Expect {
      const char *what;
      L v[3];
      L tolF, tolD;
    };
    const Expect expected[] = {
        {"sum", {a[0] + b[0], a[1] + b[1], a[2] + b[2]}, mag * 2e-7L, mag * 1e-15L},
        {"difference", {a[0] - b[0], a[1] - b[1], a[2] - b[2]}, mag * 2e-7L, mag * 1e-15L},
        {"scaled", {a[0] * scale, a[1] * scale, a[2] * scale}, mag * 4e-7L, mag * 1e-15L},
        {"cross", {cross[0], cross[1], cross[2]}, mag * mag * 4e-7L, mag * mag * 1e-15L},
        {"normalized", {a[0] / length, a[1] / length, a[2] / length}, 2e-7L, 1e-15L},
    };
    const VEC3F af = {float(p[0]), float(p[1]), float(p[2])}, bf = {float(p[3]), float(p[4]), float(p[5])};
    const VEC3D ad = {p[0], p[1], p[2]}, bd = {p[3], p[4], p[5]};
    for (const Expect &e : expected) {
      const std::string what = e.what;
      for (const bool aliased : {false, true}) {
        // When aliased, the input and output pointers refer to the same copy, so the originals
        // stay intact for the next round.
        VEC3F of = af, freshF = {};
        VEC3D od = ad, freshD = {};
        VEC3F *outF = aliased ? &of : &freshF;
        VEC3D *outD = aliased ? &od : &freshD;
        const VEC3F *inF = aliased ? &of : &af;
        const VEC3D *inD = aliased ? &od : &ad;
        // Cleared for operations where only the float function is called. The double output then
        // holds no result and must not be compared.
        bool haveD = true;
        if (what == "sum") {
          ASSERT_EQ(Vec3F_SetSum(outF, inF, &bf), 0);
          haveD = false;
        } else if (what == "difference") {
          ASSERT_EQ(Vec3F_SetDifference(outF, inF, &bf), 0);
          ASSERT_EQ(Vec3D_SetDifference(outD, inD, &bd), 0);
        } else if (what == "scaled") {
          ASSERT_EQ(Vec3F_SetScaled(outF, inF, float(scale)), 0);
          haveD = false;
        } else if (what == "cross") {
          ASSERT_EQ(Vec3F_SetCross(outF, inF, &bf), 0);
          ASSERT_EQ(Vec3D_SetCross(outD, inD, &bd), 0);
        } else {
          // Reached by every name not handled above, so a new entry in `expected` needs a branch
          // of its own before this one.
          ASSERT_EQ(Vec3F_SetNormalized(outF, inF), 0);
          ASSERT_EQ(Vec3D_SetNormalized(outD, inD), 0);
        }
        const float gotF[3] = {outF->x, outF->y, outF->z};
        const double gotD[3] = {outD->x, outD->y, outD->z};
        for (int i = 0; i < 3; ++i) {
          EXPECT_NEAR(gotF[i], double(e.v[i]), double(e.tolF)) << what << (aliased ? " aliased" : "") << " float " << i;
          if (haveD) {
            EXPECT_NEAR(gotD[i], double(e.v[i]), double(e.tolD)) << what << (aliased ? " aliased" : "") << " double " << i;
          }
        }
      }
    }
    EXPECT_NEAR(Vec3F_Dot(&af, &bf), double(dot), double(mag * mag * 4e-7L));
    EXPECT_NEAR(Vec3D_Dot(&ad, &bd), double(dot), double(mag * mag * 1e-15L));
  }
}

TEST(MathVector, TransformsUseRowsAndTheFourthColumn) {
  MAT4F m = {};
  // Fills in 1 to 16 row by row. As all elements differ, a swapped row and column or a wrong index
  // changes the sums below: x is 1 + 10 + 27 + 13 = 51.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.m[i][j] = static_cast<float>(i * 4 + j + 1);
  VEC3F v = {1, 2, 3}, out;
  Vec3F_SetTransformed(&out, &v, &m);  // (1 2 3 1) x m, columns 0-2
  EXPECT_EQ(out.x, 1 * 1 + 2 * 5 + 3 * 9 + 13);
  EXPECT_EQ(out.y, 1 * 2 + 2 * 6 + 3 * 10 + 14);
  EXPECT_EQ(out.z, 1 * 3 + 2 * 7 + 3 * 11 + 15);
  Vec3F_SetTransformedRotScale(&out, &v, &m);
  // Without the translation row the sum is 38. The four-component form below scales that row by w
  // = 2, giving 38 + 26 = 64.
  EXPECT_EQ(out.x, 1 * 1 + 2 * 5 + 3 * 9);
  float w = 2, outW;
  Vec3F_SetTransformed4(&out, &outW, &v, &w, &m);
  EXPECT_EQ(out.x, 1 * 1 + 2 * 5 + 3 * 9 + 2 * 13);
  EXPECT_EQ(outW, 1 * 4 + 2 * 8 + 3 * 12 + 2 * 16);
  MAT4F t;
  Mat4F_SetTranspose(&t, &m);
  EXPECT_EQ(t.m[0][3], m.m[3][0]);
  MAT4F rot = Mat4F_RotationPart(m);
  EXPECT_EQ(rot.m[0][3], 0); EXPECT_EQ(rot.m[3][0], 0); EXPECT_EQ(rot.m[3][3], 1); EXPECT_EQ(rot.m[2][2], 11);
  MAT4F axes = Mat4F_FromAxes({1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12});
  EXPECT_EQ(axes.m[1][2], 6); EXPECT_EQ(axes.m[3][0], 10); EXPECT_EQ(axes.m[3][3], 1); EXPECT_EQ(axes.m[2][3], 0);
}

namespace {

// Quaternions against the axis-angle (Rodrigues) rotation written out in long double, in the
// row-vector form of the single-axis rotations above.
void RefAxisAngle(const double axis[3], double angle, RefMat &r) {
  const long double len = std::sqrt(static_cast<long double>(axis[0]) * axis[0] +
                                    static_cast<long double>(axis[1]) * axis[1] +
                                    static_cast<long double>(axis[2]) * axis[2]);
  const long double a[3] = {axis[0] / len, axis[1] / len, axis[2] / len};
  const long double s = std::sin(static_cast<long double>(angle)), c = std::cos(static_cast<long double>(angle));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = i == j ? 1 : 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The part shared by all elements: cosine on the diagonal plus (1 - cosine) times the
      // product of the two axis components.
      long double e = (i == j ? c : 0) + (1 - c) * a[i] * a[j];
      const int k = 3 - i - j;  // the third axis when i != j
      // The sine term is positive when j follows i in the cycle 0, 1, 2, 0. For the Z axis this
      // gives r[0][1] = +s, as in RefRotation. The check for i != j also keeps k in range, since k
      // would be -1 for i = j = 2.
      if (i != j) e += ((j == (i + 1) % 3) ? 1 : -1) * s * a[k];
      r[i][j] = e;
    }
}

// Stores the vector part in q[0] to q[2] and the scalar part in q[3], both from half the angle.
// The axis may have any length except 0; an angle of 0 gives (0, 0, 0, 1).
void AxisAngleQuaternion(const double axis[3], double angle, float q[4]) {
  const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const double s = std::sin(angle / 2);
  for (int i = 0; i < 3; ++i) q[i] = static_cast<float>(axis[i] / len * s);
  q[3] = static_cast<float>(std::cos(angle / 2));
}

struct AxisAngle {
  double axis[3];
  double angle;
};

// Small turns take the trace branch; turns near a half turn about each axis take the branch of the
// largest diagonal element.
const AxisAngle kTurns[] = {
    {{1, 0, 0}, 0.4},   {{0, 1, 0}, -1.1},  {{0, 0, 1}, 2.0},   {{1, 2, 3}, 0.7},    {{-2, 1, 0.5}, 1.9},
    {{1, 0, 0}, 3.0},   {{0, 1, 0}, 3.05},  {{0, 0, 1}, -3.1},  {{1, 0.1, 0.2}, 2.9}, {{0.2, 1, -0.1}, 3.1},
    {{0.1, -0.2, 1}, 2.8}, {{0, 0, 1}, 0},
};

}  // namespace

TEST(MathQuaternion, MatrixMatchesAxisAngleRotation) {
  for (const AxisAngle &t : kTurns) {
    SCOPED_TRACE(t.angle);
    float q[4];
    AxisAngleQuaternion(t.axis, t.angle, q);
    RefMat ref;
    RefAxisAngle(t.axis, t.angle, ref);
    // The position belongs in row 3, which the pure rotation reference leaves at 0.
    ref[3][0] = 4, ref[3][1] = -5, ref[3][2] = 6;
    const VEC3F position = {4, -5, 6};
    MAT4F m;
    std::memset(&m, 0x7f, sizeof(m));
    EXPECT_EQ(Mat4F_SetQuaternion(&m, q, &position), 0);
    ExpectNear(m, ref, 2e-6);
  }
  // The same turn as the single-axis builder.
  float q[4];
  const double z[3] = {0, 0, 1};
  AxisAngleQuaternion(z, 0.8, q);
  MAT4F m;
  const VEC3F origin = {0, 0, 0};
  Mat4F_SetQuaternion(&m, q, &origin);
  RefMat ref;
  RefRotation('Z', 0.8, ref);
  // Also ties the two references together, so the quaternion and the single-axis builders must
  // agree on the direction of a positive turn.
  ExpectNear(m, ref, 2e-6);
}

TEST(MathQuaternion, FromMatrixEveryBranch) {
  for (const AxisAngle &t : kTurns) {
    SCOPED_TRACE(t.angle);
    RefMat ref;
    // The diagonal of the rotation part sums to 1 + 2 cos(angle): about 0.17 for a turn of 2.0 but
    // -0.98 for 3.0. This is why the table needs turns close to pi.
    RefAxisAngle(t.axis, t.angle, ref);
    MAT4F m;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) m.m[i][j] = static_cast<float>(ref[i][j]);
    // Values that would disturb the result if the translation row or the fourth column took part
    // in the conversion.
    m.m[3][0] = 30, m.m[3][1] = -7, m.m[0][3] = 5, m.m[3][3] = 2;  // not read
    float expected[4], q[4];
    AxisAngleQuaternion(t.axis, t.angle, expected);
    EXPECT_EQ(QuatF_SetFromMat4F(q, &m), 0);
    // q and -q are one rotation.
    const float sign = q[0] * expected[0] + q[1] * expected[1] + q[2] * expected[2] + q[3] * expected[3] < 0 ? -1.0f : 1.0f;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], sign * expected[i], 2e-6) << "component " << i;
  }
}

TEST(MathQuaternion, NormalizedAndLerp) {
  struct {
    float in[4], expected[4];
  } cases[] = {
      {{0, 3, 0, 4}, {0, 0.6f, 0, 0.8f}},
      {{-2, 0, 0, 0}, {-1, 0, 0, 0}},
      {{1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}},
      {{0, 0, 0, 0}, {0, 0, 0, 1}},  // no length: the identity
  };
  for (auto &c : cases) {
    float out[4];
    EXPECT_EQ(QuatF_SetNormalized(out, c.in), 0);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]);
    // Overwrites the case's own input, so it has to follow the separate-output check, and the loop
    // needs a non-const reference.
    QuatF_SetNormalized(c.in, c.in);  // in place
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c.in[i], c.expected[i]);
  }
  const VEC3F a = {1, -2, 4}, b = {3, 2, -4};
  const struct {
    float t;
    VEC3F expected;
  } lerps[] = {{0, {1, -2, 4}}, {1, {3, 2, -4}}, {0.25f, {1.5f, -1, 2}}, {2, {5, 6, -12}}};
  for (auto &l : lerps) {
    // The factor is not limited to 0..1: t = 2 continues past b, giving 1 + 2 * 2 = 5 for x and 4
    // + 2 * (-8) = -12 for z.
    const VEC3F v = Vec3F_Lerp(a, b, l.t);
    EXPECT_FLOAT_EQ(v.x, l.expected.x);
    EXPECT_FLOAT_EQ(v.y, l.expected.y);
    EXPECT_FLOAT_EQ(v.z, l.expected.z);
  }
}

TEST(MathRect, ClipCases) {
  const RECT_I32 clip = {0, 0, 640, 480};
  struct {
    // The cases are a partial overlap, a rectangle past the bottom-right corner, one with its
    // edges reversed, and one to the left. Those without overlap collapse to zero width or height
    // on the clip's border. The reversed one collapses to its own left and top, so right and
    // bottom never end up smaller than left and top.
    RECT_I32 in, expected;
  } cases[] = {
      {{-50, -60, 50, 60}, {0, 0, 50, 60}},
      {{700, 500, 800, 900}, {640, 480, 640, 480}},
      {{100, 100, 50, 40}, {100, 100, 100, 100}},
      {{-100, 30, -20, 40}, {0, 30, 0, 40}},
  };
  for (auto &c : cases) {
    RECT_I32 r = c.in;
    EXPECT_EQ(Rect_Clip(&r, &clip), 0);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
}
