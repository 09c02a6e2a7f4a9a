// The effect math against long-double references built from the definitions (row-vector matrices,
// rotations as products of axis rotations, Rodrigues' formula, the Taylor remainder of sin and cos).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "PyMath.h"

using namespace Pyrelith;

namespace {

using LD = long double;
// The references carry long double so that their own rounding stays small beside the
// single-precision error being measured.
constexpr LD kPi = 3.14159265358979323846264338327950288L;
using M4 = std::array<std::array<LD, 4>, 4>;

// Row-vector product: v x Mul(a, b) applies a first and b second. The sums accumulate into r, so r
// must start zeroed.
M4 Mul(const M4 &a, const M4 &b) {
  M4 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

M4 FromAffine(const Affine3f &a) {  // the plain row-vector matrix an Affine3f stands for
  // X, Y and Z are the columns of the matrix, not its rows: each one's x, y and z go down rows 0
  // to 2, and its w is that column's translation in row 3.
  const Vec3f *rows[3] = {&a.X, &a.Y, &a.Z};
  M4 m{};
  for (int c = 0; c < 3; ++c) {
    m[0][c] = rows[c]->x, m[1][c] = rows[c]->y, m[2][c] = rows[c]->z, m[3][c] = rows[c]->w;
  }
  m[3][3] = 1;
  return m;
}

// With row vectors, row i is the image of axis i, so the signs of the sines are the transpose of
// the column-vector form. A quarter turn takes y to z here, z to x in RotY and x to y in RotZ.
M4 RotX(LD a) { return {{{1, 0, 0, 0}, {0, std::cos(a), std::sin(a), 0}, {0, -std::sin(a), std::cos(a), 0}, {0, 0, 0, 1}}}; }
M4 RotY(LD a) { return {{{std::cos(a), 0, -std::sin(a), 0}, {0, 1, 0, 0}, {std::sin(a), 0, std::cos(a), 0}, {0, 0, 0, 1}}}; }
M4 RotZ(LD a) { return {{{std::cos(a), std::sin(a), 0, 0}, {-std::sin(a), std::cos(a), 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

// The tolerance is absolute, per element. A tolerance of 0 asks for equal values, though -0 still
// equals 0.
void ExpectNear(const M4 &a, const M4 &b, LD tolerance) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(double(a[i][j]), double(b[i][j]), double(tolerance)) << i << "," << j;
}

TEST(Math, NegateFlipsTheSignBitAndNormalizeHasNoZeroGuard) {
  const Float3 n = Float3(0, 0, 0).Negate();
  // -0 compares equal to 0, so only the sign bit can tell a negation from a result left at +0.
  EXPECT_TRUE(std::signbit(n.x) && std::signbit(n.y) && std::signbit(n.z));
  Float3 out;
  Float3::Normalize(out, Float3(0, 0, 0));
  // Dividing by a zero length may end in an infinity or a NaN; isfinite rejects both, so the test
  // does not depend on which.
  EXPECT_FALSE(std::isfinite(out.x));
  // The length is sqrt(9 + 16 + 144) = 13. Normalize is held to a relative error of 4e-4 only,
  // while Length below must be right to a few units in the last place.
  Float3::Normalize(out, Float3(3, 4, 12));
  EXPECT_NEAR(out.x, 3.0 / 13, 3.0 / 13 * 4e-4);
  EXPECT_NEAR(out.z, 12.0 / 13, 12.0 / 13 * 4e-4);
  EXPECT_FLOAT_EQ(Float3::Length(Float3(3, 4, 12)), 13.0f);
}

// AddAssign adds component by component in place and answers the object itself (so calls chain).
TEST(Math, AddAssignAddsInPlaceAndChains) {
  Float3 a(1, 2, 3);
  Float3 &same = a.AddAssign(Float3(0.5f, -4, 1e-8f));
  EXPECT_EQ(&same, &a);
  EXPECT_EQ(a.x, 1.5f);
  EXPECT_EQ(a.y, -2.0f);
  EXPECT_EQ(a.z, 3.0f);  // 3 + 1e-8 rounds back to 3 in single precision
  // If AddAssign returned a copy, the second addition would be lost and a.x would end at 2.5
  // instead of 3.5.
  a.AddAssign(Float3(1, 1, 1)).AddAssign(Float3(1, 1, 1));
  EXPECT_EQ(a.x, 3.5f);
  EXPECT_EQ(a.y, 0.0f);
  EXPECT_EQ(a.z, 5.0f);
}

TEST(Math, ColourLerpSaturatesAndMultiplyRoundsAsSpecified) {
  const Rgba8 a(10, 200, 0, 255), b(250, 100, 255, 0);
  Rgba8 out;
  Rgba8::Lerp(out, a, b, 0);
  EXPECT_EQ(std::memcmp(&out, &a, 4), 0);
  Rgba8::Lerp(out, a, b, 1);
  EXPECT_EQ(std::memcmp(&out, &b, 4), 0);
  Rgba8::Lerp(out, a, b, 2);  // 490 -> 255, 0, 510 -> 255, -255 -> 0
  EXPECT_EQ(out.r, 255);
  EXPECT_EQ(out.g, 0);
  EXPECT_EQ(out.b, 255);
  EXPECT_EQ(out.a, 0);
  // The cases pin a rounding that is not a plain division by 255: 255 x 128 / 255 is exactly 128
  // but 127 is expected, and 3 x 1 must already give 1 while 2 x 1 gives 0. A plain shift by 8
  // fails too, as it turns 255 x 255 into 254.
  struct Case {
    uint8_t a, b, expected;
  } cases[] = {{255, 255, 255}, {255, 128, 127}, {3, 1, 1}, {2, 1, 0}, {0, 255, 0}, {128, 128, 64}};
  for (const Case &c : cases) {
    Rgba8::Multiply(out, Rgba8(c.a, 0, 0, 0), Rgba8(c.b, 0, 0, 0));
    EXPECT_EQ(out.r, c.expected) << int(c.a) << " x " << int(c.b);
  }
}

TEST(Math, InverseUndoesRandomMatricesAndLeavesSingularOnes) {
  uint32_t seed = 7;
  auto next = [&] {
    // A linear congruential step that relies on unsigned wrap-around; the fixed seed gives the
    // same matrices on each run. The shift drops the low bits, which repeat quickly with a
    // power-of-two modulus, and the result runs from -4 to 3.996 in steps of 1/250.
    seed = seed * 1664525u + 1013904223u;
    return float(int(seed >> 8) % 2000 - 1000) / 250.0f;
  };
  for (int n = 0; n < 200; ++n) {
    Float4x4 m;
    for (auto &row : m.m)
      for (float &v : row) v = next();
    for (int i = 0; i < 4; ++i) m.m[i][i] += 10.0f;  // keeps them well conditioned
    Float4x4 inv;
    Float4x4::Inverse(inv, m);
    M4 a{}, b{};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) a[i][j] = m.m[i][j], b[i][j] = inv.m[i][j];
    ExpectNear(Mul(a, b), M4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, 1e-4L);
    Float4x4 same = m;  // out may be the input
    Float4x4::Inverse(same, same);
    // Comparing bits with the out-of-place result exposes an Inverse that reads elements it has
    // already overwritten.
    EXPECT_EQ(std::memcmp(&same, &inv, sizeof(inv)), 0);
  }
  Float4x4 singular;
  singular.m[2][0] = 1, singular.m[2][1] = 0, singular.m[2][2] = 0;  // row 2 = row 0
  Float4x4 out;
  Float4x4::Inverse(out, singular);
  // out began as a default matrix, which differs from singular in row 2, so equality shows that
  // Inverse passes a singular input through to out instead of leaving out untouched.
  EXPECT_EQ(std::memcmp(&out, &singular, sizeof(out)), 0);
  Float4x4 t;
  t.m[3][0] = 5, t.m[3][1] = -2, t.m[3][2] = 9;
  Float4x4::Inverse(out, t);
  EXPECT_FLOAT_EQ(out.m[3][0], -5);
  EXPECT_FLOAT_EQ(out.m[3][1], 2);
  EXPECT_FLOAT_EQ(out.m[3][2], -9);
}

TEST(Math, LookAtAndOrthographicMatchTheirDefinitions) {
  Float4x4 view;
  Float4x4::LookAtLeftHanded(view, Float3(0, 0, -1), Float3(0, 0, 0), Float3(0, 1, 0));
  // The eye looks along +z, so the axes stay as they are and only the translation in row 3
  // remains: minus the eye, (0, 0, 1).
  const float expected[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 1, 1}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(view.m[i][j], expected[i][j], 1e-3) << i << "," << j;
  // A right-handed view from (3, 4, 5) at the origin: the eye maps to the origin and the target to
  // (0, 0, -|eye|) (the view looks down -z).
  Float4x4 rh;
  Float4x4::LookAtRightHanded(rh, Float3(3, 4, 5), Float3(0, 0, 0), Float3(0, 1, 0));
  // Transforms the point (x, y, z, 1) and returns component c; row 3 is added whole because w is
  // 1.
  auto apply = [&](LD x, LD y, LD z, int c) { return x * rh.m[0][c] + y * rh.m[1][c] + z * rh.m[2][c] + rh.m[3][c]; };
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(double(apply(3, 4, 5, c)), 0.0, 3e-3);
  EXPECT_NEAR(double(apply(0, 0, 0, 2)), -std::sqrt(50.0), 3e-3);
  Float4x4 ortho;
  // Width and height scale to 2 / 1600 and 2 / 900, and depth maps to 0..1: z = 1 gives 1/399 -
  // 1/399 = 0, z = 400 gives 400/399 - 1/399 = 1.
  Float4x4::OrthographicLeftHanded(ortho, 1600, 900, 1, 400);
  EXPECT_FLOAT_EQ(ortho.m[0][0], 0.00125f);
  EXPECT_FLOAT_EQ(ortho.m[1][1], 2.0f / 900);
  EXPECT_FLOAT_EQ(ortho.m[2][2], 1.0f / 399);
  EXPECT_FLOAT_EQ(ortho.m[3][2], -1.0f / 399);
  EXPECT_EQ(ortho.m[3][3], 1.0f);
  EXPECT_EQ(ortho.m[0][1], 0.0f);
}

TEST(Math, PolySinCosStaysWithinItsSeriesRemainder) {
  float s, c;
  PolySinCos(0, s, c);
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(c, 1.0f);
  // The angles cover -10 to 10, more than one and a half turns each way, so the range reduction is
  // tested as well as the series.
  for (int i = -4000; i <= 4000; ++i) {
    const float angle = float(i) * 0.0025f;
    PolySinCos(angle, s, c);
    // The reduced angle x lies in [-pi, pi]; the truncated series differ from sin and cos by at most
    // |x|^13 / 13! and |x|^12 / 12!, plus single-precision rounding.
    const LD k = std::round(LD(angle) / (2 * kPi));
    // k is the nearest whole number of turns: for angle 10, k = 2 and x = |10 - 12.566| = 2.566.
    const LD x = std::fabs(LD(angle) - k * 2 * kPi);
    // The bounds grow steeply with x: at pi they are about 4.7e-4 for the sine and 1.9e-3 for the
    // cosine, while near 0 the 2e-6 for rounding dominates.
    const LD sinBound = std::pow(x, 13) / 6227020800.0L + 2e-6L, cosBound = std::pow(x, 12) / 479001600.0L + 2e-6L;
    EXPECT_NEAR(double(s), double(std::sin(LD(angle))), double(sinBound)) << angle;
    EXPECT_NEAR(double(c), double(std::cos(LD(angle))), double(cosBound)) << angle;
  }
  PolySinCos(float(kPi / 2), s, c);
  EXPECT_NEAR(s, 1.0, 1e-6);
  EXPECT_NEAR(c, 0.0, 1e-6);
  float s2, c2;
  PolySinCos(0.7f + 2 * float(kPi), s2, c2);
  PolySinCos(0.7f, s, c);
  EXPECT_NEAR(s, s2, 1e-5);
  EXPECT_NEAR(c, c2, 1e-5);
}

TEST(Math, RotationsAreProductsOfAxisRotations) {
  // Each row is {rz, rx, ry}, the builders' argument order, so {0, 0.9f, 0} turns about X alone.
  const float angles[][3] = {{0.3f, -1.1f, 2.0f}, {-2.5f, 0.4f, -0.7f}, {1.5f, 1.5f, 1.5f}, {0, 0.9f, 0}};
  for (const auto &a : angles) {
    const float rz = a[0], rx = a[1], ry = a[2];
    // Z first, then X, then Y (row vectors: Rz x Rx x Ry). The builders use PolySinCos, whose error
    // near +-pi reaches about 1.2e-4.
    const M4 expected = Mul(Mul(RotZ(rz), RotX(rx)), RotY(ry));
    ExpectNear(FromAffine(Affine3f::RotationZXY(rz, rx, ry)), expected, 4e-4L);
    Float4x3 plain;
    Float4x3::RotationZXY(plain, rz, rx, ry);
    const Affine3f affine = Affine3f::RotationZXY(rz, rx, ry);
    // Affine3f keeps columns where Float4x3 keeps rows, hence the swapped indices. The pointer
    // walk needs X, Y, Z and their x, y, z to lie consecutively in memory, and the exact
    // comparison needs both builders to compute identical values.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(plain.m[i][j], (&(&affine.X)[j].x)[i]);  // the transpose
    // The single-axis builders agree with their matrices and compose the same way.
    const Affine3f composed =
        Affine3f::Multiply(Affine3f::Multiply(Affine3f::RotationZ(rz), Affine3f::RotationX(rx)), Affine3f::RotationY(ry));
    ExpectNear(FromAffine(composed), expected, 4e-4L);
  }
  const M4 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  // Zero tolerance works because PolySinCos(0) gives exactly 0 and 1.
  ExpectNear(FromAffine(Affine3f::RotationZXY(0, 0, 0)), identity, 0.0L);
}

TEST(Math, AxisRotationFollowsRodrigues) {
  // Rodrigues' formula needs a unit axis, and this one is: 4 + 9 + 36 = 49 = 7 x 7.
  const LD axis[3] = {2.0L / 7, 3.0L / 7, 6.0L / 7};
  const LD angle = 1.2L;
  const Affine3f r = Affine3f::RotationAxis(Vec3f(float(axis[0]), float(axis[1]), float(axis[2])), float(angle));
  Float4x3 plain;
  Float4x3::RotationAxis(plain, Float3(float(axis[0]), float(axis[1]), float(axis[2])), float(angle));
  const LD v[3] = {1, -2, 0.5L};
  // v cos + (k x v) sin + k (k . v)(1 - cos)
  const LD kv = axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2];
  const LD cross[3] = {axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2], axis[0] * v[1] - axis[1] * v[0]};
  const Vec3f got = r.TransformPoint(Vec3f(float(v[0]), float(v[1]), float(v[2])));
  for (int i = 0; i < 3; ++i) {
    const LD e = v[i] * std::cos(angle) + cross[i] * std::sin(angle) + axis[i] * kv * (1 - std::cos(angle));
    EXPECT_NEAR((&got.x)[i], double(e), 1e-5);
    // Row 3 is left out, so this checks only the rotation part of plain; TransformPoint above
    // covers the affine form.
    const LD p = v[0] * plain.m[0][i] + v[1] * plain.m[1][i] + v[2] * plain.m[2][i];
    EXPECT_NEAR(double(p), double(e), 1e-5);
  }
}

TEST(Math, AffineMultiplyDecomposeAndConversions) {
  Float4x3 m;
  float k = 0.5f;
  // Fills m with twelve distinct values from 1.25 to 9.5 in steps of 0.75, all exact in single
  // precision, so a misplaced element shows up in the comparison of bits.
  for (auto &row : m.m) {
    for (float &v : row) {
      k += 0.75f;
      v = k * ((int(k * 4) % 3) - 1.0f);
    }
  }
  const Affine3f a = Affine3f::FromFloat4x3(m);
  const Float4x3 back = a.ToFloat4x3();
  EXPECT_EQ(std::memcmp(&back, &m, sizeof(m)), 0);
  const Vec3f t = a.GetTranslation();
  EXPECT_EQ(t.x, m.m[3][0]);
  EXPECT_EQ(t.z, m.m[3][2]);
  EXPECT_EQ(t.w, 1.0f);
  const Affine3f b = Affine3f::FromScaleRotationTranslation(Vec3f(2, 3, 0.5f), Affine3f::RotationZXY(0.4f, -0.3f, 1.1f),
                                                            Vec3f(7, -8, 9));
  // a is a general matrix with a translation, not a rotation, so a product that assumed
  // orthonormal axes or dropped the translation would fail.
  ExpectNear(FromAffine(Affine3f::Multiply(a, b)), Mul(FromAffine(a), FromAffine(b)), 1e-4L);
  Vec3f scale, translation;
  Affine3f rotation;
  b.Decompose(scale, rotation, translation);
  // Decompose may miss each scale by one part in a thousand; GetScale is held to 1e-5 below.
  EXPECT_NEAR(scale.x, 2, 2e-3);
  EXPECT_NEAR(scale.y, 3, 3e-3);
  EXPECT_NEAR(scale.z, 0.5, 5e-4);
  EXPECT_EQ(translation.x, 7);
  EXPECT_EQ(translation.w, 1);
  ExpectNear(FromAffine(rotation), FromAffine(Affine3f::RotationZXY(0.4f, -0.3f, 1.1f)), 2e-3L);
  const Vec3f exact = b.GetScale();
  EXPECT_NEAR(exact.y, 3, 1e-5);
  // With scales this small Decompose has no usable axes to normalise: it reports scale 0 and the
  // identity rotation, yet still returns the translation.
  const Affine3f tiny = Affine3f::FromScaleRotationTranslation(Vec3f(1e-4f, 2e-4f, 5e-4f), Affine3f::Identity, Vec3f(1, 2, 3));
  tiny.Decompose(scale, rotation, translation);
  EXPECT_EQ(scale.x, 0);
  EXPECT_EQ(scale.z, 0);
  EXPECT_EQ(std::memcmp(&rotation, &Affine3f::Identity, sizeof(rotation)), 0);
  EXPECT_EQ(translation.y, 2);
  EXPECT_EQ(translation.w, 1);
  const Affine3f normalized = b.GetNormalizedRotation();
  // b moves x by 7, so a zero here shows that the translation was dropped along with the scale.
  EXPECT_EQ(normalized.X.w, 0);
  ExpectNear(FromAffine(normalized.WithoutTranslation()), FromAffine(Affine3f::RotationZXY(0.4f, -0.3f, 1.1f)), 2e-3L);
}

TEST(Math, Matrix4fRoundTripsBitForBitAndMultipliesLikeThePlainProduct) {
  Float4x4 m;
  // The values run from -7.25 to 217.75, all different and exact in single precision, so the
  // bitwise comparison catches swapped rows or columns.
  for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = float(i * i) - 7.25f;
  Float4x4 back;
  Matrix4f::FromFloat4x4(m).ToFloat4x4(back);
  EXPECT_EQ(std::memcmp(&m, &back, sizeof(m)), 0);
  const Matrix4f a = Matrix4f::FromAffine(Affine3f::RotationZXY(0.2f, 0.3f, 0.4f));
  const Matrix4f b = Matrix4f::Scaling(2, 3, 4);
  Float4x4 product;
  Matrix4f::Multiply(a, b).ToFloat4x4(product);
  Float4x4 fa, fb;
  a.ToFloat4x4(fa);
  b.ToFloat4x4(fb);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // The reference multiplies the factors as read back from a and b, so errors in the rotation
      // builder cancel out and only the product itself is judged.
      LD e = 0;
      for (int k = 0; k < 4; ++k) e += LD(fa.m[i][k]) * fb.m[k][j];
      EXPECT_NEAR(product.m[i][j], double(e), 1e-5);
    }
}

}  // namespace
