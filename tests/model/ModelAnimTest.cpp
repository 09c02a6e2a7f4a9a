// Animation attach and evaluation against references written here: keys interpolated by hand, a
// slerp from a plain quaternion implementation, rotations built by turning the basis vectors with
// q v q*, the blend around the default pose re-made in long double, and the frame's world matrix as
// local x parent. Sets of every key kind (vectors, single floats, both quaternion kinds, matrices),
// additive sets, two sets blended, the matrix-blend path, degenerate keys and slot bookkeeping.

#include <windows.h>

#include <array>
#include <cmath>

#include "ModelTestSupport.h"

namespace {

using namespace UqMv1;
using namespace modelref;

// ---- References ----

struct LQ {
  long double x, y, z, w;
};

LM EulerXYZ(long double x, long double y, long double z) { return Mul(Mul(Axis(0, x), Axis(1, y)), Axis(2, z)); }

LQ QMul(const LQ &a, const LQ &b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// The row-vector matrix turning points by q (rows: the turned basis vectors q e q*).
LM QuatMatrix(const LQ &q) {
  LM m = Ident();
  const LQ qc{-q.x, -q.y, -q.z, q.w};
  for (int r = 0; r < 3; ++r) {
    LQ e{r == 0 ? 1.0L : 0.0L, r == 1 ? 1.0L : 0.0L, r == 2 ? 1.0L : 0.0L, 0};
    const LQ t = QMul(QMul(q, e), qc);
    m[r][0] = t.x, m[r][1] = t.y, m[r][2] = t.z;
  }
  return m;
}
// Plain slerp along the shorter arc.
LQ Slerp(LQ a, LQ b, long double t) {
  long double d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  if (d < 0) b = {-b.x, -b.y, -b.z, -b.w}, d = -d;
  if (d >= 1) return a;
  const long double th = std::acos(d), s = std::sin(th);
  const long double ka = std::sin((1 - t) * th) / s, kb = std::sin(t * th) / s;
  return {ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z, ka * a.w + kb * b.w};
}
LQ AxisAngle(long double x, long double y, long double z, long double angle) {
  const long double n = std::sqrt(x * x + y * y + z * z), s = std::sin(angle / 2);
  return {x / n * s, y / n * s, z / n * s, std::cos(angle / 2)};
}

// The re-orthonormalisation of blended matrices: the rows of the stored transposed form are the
// columns here; column 2 normalised, column 0 = column 1 x column 2 normalised, column 1 = column 2 x
// column 0, then column k scaled by scale[k].
LM Orthonormal(LM a, const long double scale[3]) {
  auto col = [&](int k) { return std::array<long double, 3>{a[0][k], a[1][k], a[2][k]}; };
  auto cross = [](std::array<long double, 3> u, std::array<long double, 3> v) {
    return std::array<long double, 3>{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  };
  auto norm = [](std::array<long double, 3> u) {
    const long double l = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    return std::array<long double, 3>{u[0] / l, u[1] / l, u[2] / l};
  };
  const auto c2 = norm(col(2));
  const auto c0 = norm(cross(col(1), c2));
  const auto c1 = cross(c2, c0);
  const std::array<long double, 3> cols[3] = {c0, c1, c2};
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 3; ++r) a[r][k] = cols[k][r] * scale[k];
  return a;
}

// The blend of local matrices around the default pose, re-orthonormalised, with the blended scale.
LM BlendAround(const LM &init, const std::vector<std::pair<LM, long double>> &parts, const long double scale[3]) {
  LM a = init;
  for (auto &[m, w] : parts)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) a[r][c] += (m[r][c] - init[r][c]) * w;
  return Orthonormal(a, scale);
}

// ---- Fixtures ----

KeySet Keys(uint8_t type, uint8_t target, std::vector<float> times, std::vector<float> values) {
  KeySet k;
  k.type = type;
  k.dataType = target;
  k.timeType = 1;
  k.num = int(times.size());
  k.times = std::move(times);
  k.values = std::move(values);
  return k;
}

// Root at (1, 2, 3) with a child "Arm" at (0, 1, 0) turned (0.1, 0.2, 0.3), and "Hand" below it.
struct AnimModel {
  Builder b;
  int root, arm, hand;
  AnimModel() {
    root = b.AddFrame("Root", -1, {{1, 2, 3}, {}, {1, 1, 1}, 0});
    arm = b.AddFrame("Arm", root, {{0, 1, 0}, {0.1f, 0.2f, 0.3f}, {1, 1, 1}, 0});
    hand = b.AddFrame("Hand", arm, {{0, 0, 2}, {}, {1, 1, 1}, 0});
    AddCube(b, hand, b.AddMaterial("M", {1, 1, 1, 1}));
  }
};

const LM kRootWorld = Translation(1, 2, 3);
LM ArmDefault() { return Mul(EulerXYZ(0.1L, 0.2L, 0.3L), Translation(0, 1, 0)); }

class ModelAnimTest : public ModelTest {};

TEST_F(ModelAnimTest, SlerpFollowsAPlainQuaternionReference) {
  struct Case {
    LQ a, b;
    long double t;
  };
  const LQ id{0, 0, 0, 1};
  const LQ q1 = AxisAngle(1, 1, 0, 2.0L);
  const LQ q2 = AxisAngle(0, 0, 1, 0.7L);
  // Dot -0.9: the second taken negated (shorter arc).
  const LQ opposite{0, 0, std::sqrt(1 - 0.81L), -0.9L};
  const Case cases[] = {{id, q1, 0.0L}, {id, q1, 0.3L}, {id, q1, 1.0L},  {q1, q2, 0.5L},
                        {q2, q1, 0.25L}, {id, opposite, 0.5L}, {id, opposite, 0.9L}, {q1, q1, 0.4L}};
  for (const Case &c : cases) {
    const float a[4] = {float(c.a.x), float(c.a.y), float(c.a.z), float(c.a.w)};
    const float b[4] = {float(c.b.x), float(c.b.y), float(c.b.z), float(c.b.w)};
    float out[4];
    MV1SlerpQuaternions(a, b, float(c.t), out);
    const LQ want = Slerp(c.a, c.b, c.t);
    EXPECT_NEAR(double(want.x), out[0], 2e-5) << double(c.t);
    EXPECT_NEAR(double(want.y), out[1], 2e-5) << double(c.t);
    EXPECT_NEAR(double(want.z), out[2], 2e-5) << double(c.t);
    EXPECT_NEAR(double(want.w), out[3], 2e-5) << double(c.t);
  }
  // Identical unit quaternions (dot exactly 1) give the first unchanged, bit for bit.
  const float q[4] = {0.5f, -0.5f, 0.5f, 0.5f};
  float out[4];
  MV1SlerpQuaternions(q, q, 0.5f, out);
  EXPECT_EQ(0, std::memcmp(q, out, sizeof(q)));
}

// One set on Arm at a time, full weight: the frame's world matrix is the evaluated local x parent.
TEST_F(ModelAnimTest, EachKeyKindEvaluatesLikeTheReference) {
  const LQ qa = AxisAngle(1, 1, 0, 0.4L), qb = AxisAngle(0, 1, 1, 1.9L);
  const float matA[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7};
  const float c = std::cos(0.8f), s = std::sin(0.8f);
  const float matB[12] = {c, s, 0, -s, c, 0, 0, 0, 1, 9, 6, 3};
  struct Case {
    const char *name;
    std::vector<KeySet> keys;
    float time;
    bool additive;
    LM (*reference)(float time);
  };
  static LQ sqa, sqb;
  static float smA[12], smB[12];
  sqa = qa, sqb = qb;
  std::memcpy(smA, matA, sizeof(smA));
  std::memcpy(smB, matB, sizeof(smB));
  const std::vector<Case> cases = {
      {"vector translate and rotate",
       {Keys(kKeyVector, kTranslate, {0, 10}, {0, 0, 0, 4, 0, 0}),
        Keys(kKeyVector, kRotate, {0, 10}, {0, 0, 0, 0, 1.0f, 0})},
       2.5f, false, [](float) { return Mul(EulerXYZ(0, 0.25L, 0), Translation(1, 0, 0)); }},
      {"scale keys keep the default rotation and translation",
       {Keys(kKeyVector, kScale, {0, 4}, {1, 1, 1, 3, 1, 2})},
       1.0f, false,
       [](float) {
         LM s = Ident();
         s[0][0] = 1.5L, s[2][2] = 1.25L;
         return Mul(Mul(s, EulerXYZ(0.1L, 0.2L, 0.3L)), Translation(0, 1, 0));
       }},
      {"single floats per axis",
       {Keys(kKeyFloat, kRotateZ, {0, 2}, {0, 1}), Keys(kKeyFloat, kTranslateY, {0, 2}, {1, 5}),
        Keys(kKeyFloat, kTranslateX, {0, 2}, {0, -2})},
       0.5f, false,
       [](float) { return Mul(EulerXYZ(0.1L, 0.2L, 0.25L), Translation(-0.5L, 2, 0)); }},
      {"quaternion keys (product form)",
       {Keys(kKeyQuaternion, kRotate, {0, 3},
             {float(qa.x), float(qa.y), float(qa.z), float(qa.w), float(qb.x), float(qb.y), float(qb.z), float(qb.w)})},
       0.9f, false,
       [](float) {
         const LQ q = Slerp(sqa, sqb, 0.3L);
         // The product form turns the other way (its conjugate).
         return Mul(QuatMatrix(LQ{-q.x, -q.y, -q.z, q.w}), Translation(0, 1, 0));
       }},
      {"quaternion keys (direct form)",
       {Keys(kKeyQuaternion2, kRotate, {0, 3},
             {float(qa.x), float(qa.y), float(qa.z), float(qa.w), float(qb.x), float(qb.y), float(qb.z), float(qb.w)})},
       2.1f, false, [](float) { return Mul(QuatMatrix(Slerp(sqa, sqb, 0.7L)), Translation(0, 1, 0)); }},
      {"matrix keys",
       {Keys(kKeyMatrix4x3, kRotateMatrix, {0, 8}, std::vector<float>(matA, matA + 12)),
        Keys(kKeyVector, kTranslate, {0, 8}, {0, 0, 0, 100, 100, 100})},
       2.0f, false,
       [](float) {
         LM m = Ident();
         for (int r = 0; r < 4; ++r)
           for (int c = 0; c < 3; ++c) m[r][c] = smA[3 * r + c] + 0.25L * (smB[3 * r + c] - smA[3 * r + c]);
         return m;
       }},
      {"additive translation and rotation",
       {Keys(kKeyVector, kTranslate, {0}, {1, 0, 0}), Keys(kKeyFloat, kRotateY, {0}, {0.5f})},
       0.0f, true, [](float) { return Mul(EulerXYZ(0.1L, 0.7L, 0.3L), Translation(1, 1, 0)); }},
      {"not additive: the key replaces the default",
       {Keys(kKeyVector, kTranslate, {0}, {1, 0, 0}), Keys(kKeyFloat, kRotateY, {0}, {0.5f})},
       0.0f, false, [](float) { return Mul(EulerXYZ(0.1L, 0.5L, 0.3L), Translation(1, 0, 0)); }},
      {"evenly spaced keys",
       {[] {
         KeySet k = Keys(kKeyVector, kTranslate, {}, {0, 0, 0, 2, 0, 0, 2, 4, 0});
         k.timeType = 0, k.num = 3, k.startTime = 1, k.unitTime = 2;
         return k;
       }()},
       4.0f, false, [](float) { return Mul(EulerXYZ(0.1L, 0.2L, 0.3L), Translation(2, 2, 0)); }},
  };
  // Keep the matrix case's second key (the helper above only takes one 12-float list).
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AnimModel m;
    const int set = m.b.AddAnimSet("Set");
    for (const KeySet &k : c.keys) {
      KeySet copy = k;
      if (copy.type == kKeyMatrix4x3) copy.values.insert(copy.values.end(), matB, matB + 12);
      copy.num = copy.timeType == 1 ? int(copy.times.size()) : copy.num;
      m.b.AddKeySet(set, m.arm, copy);
    }
    m.b.model.animSets[set].additive = c.additive;
    m.b.model.animSets[set].maxTime = 10;
    const int model = MakeModel(WriteMv1(m.b.Finish()));
    ASSERT_GE(model, 0);
    const int slot = MV1BindAnim(model, 0, -1, 0);
    ASSERT_EQ(0, slot);
    ASSERT_EQ(0, MV1SetBoundAnimTime(model, slot, c.time));
    const LM local = c.reference(c.time);
    ExpectMatrix(Mul(local, kRootWorld), MV1GetFrameWorldMatrix(model, m.arm), 3e-4, "world");
    ExpectMatrix(local, MV1ComputeFrameLocalMatrix(model, m.arm), 3e-4, "local");
    // The child follows: its default local under the animated parent.
    ExpectMatrix(Mul(Translation(0, 0, 2), Mul(local, kRootWorld)), MV1GetFrameWorldMatrix(model, m.hand), 5e-4,
                 "child");
    MV1DestroyModel(model);
  }
}

// Two sets on Arm, each at rate 0.5 (and then 0.3 / 0.9): the differences from the default pose are
// added with their rates and the result re-orthonormalised.
TEST_F(ModelAnimTest, TwoSetsBlendAroundTheDefaultPose) {
  AnimModel m;
  const int setA = m.b.AddAnimSet("A");
  m.b.AddKeySet(setA, m.arm, Keys(kKeyVector, kRotate, {0, 1}, {0, 0.6f, 0, 0, 0.6f, 0}));
  m.b.AddKeySet(setA, m.arm, Keys(kKeyVector, kTranslate, {0, 1}, {2, 0, 0, 2, 0, 0}));
  const int setB = m.b.AddAnimSet("B");
  m.b.AddKeySet(setB, m.arm, Keys(kKeyVector, kRotate, {0, 1}, {0.4f, 0, 0.3f, 0.4f, 0, 0.3f}));
  m.b.AddKeySet(setB, m.arm, Keys(kKeyVector, kScale, {0, 1}, {2, 1, 1, 2, 1, 1}));
  const int model = MakeModel(WriteMv1(m.b.Finish()));
  ASSERT_GE(model, 0);
  const int a = MV1BindAnim(model, 0, -1, 0), b = MV1BindAnim(model, 1, -1, 0);
  ASSERT_EQ(0, a);
  ASSERT_EQ(1, b);
  const LM init = ArmDefault();
  const LM la = Mul(EulerXYZ(0, 0.6L, 0), Translation(2, 0, 0));
  LM sb = Ident();
  sb[0][0] = 2;
  const LM lb = Mul(Mul(sb, EulerXYZ(0.4L, 0, 0.3L)), Translation(0, 1, 0));
  const long double rates[][2] = {{0.5L, 0.5L}, {0.3L, 0.9L}, {1.0L, 0.0L}};
  for (auto &r : rates) {
    ASSERT_EQ(0, MV1SetBoundAnimBlend(model, a, float(r[0])));
    ASSERT_EQ(0, MV1SetBoundAnimBlend(model, b, float(r[1])));
    long double scale[3] = {1 + (2 - 1) * r[1], 1, 1};
    std::vector<std::pair<LM, long double>> parts;
    if (r[0] != 0) parts.push_back({la, r[0]});
    if (r[1] != 0) parts.push_back({lb, r[1]});
    LM local = parts.size() == 1 && r[0] == 1 ? la : BlendAround(init, parts, scale);
    SCOPED_TRACE(double(r[1]));
    ExpectMatrix(Mul(local, kRootWorld), MV1GetFrameWorldMatrix(model, m.arm), 3e-4, "blend");
  }
  // Every rate 0: the default pose although sets are attached.
  MV1SetBoundAnimBlend(model, a, 0);
  MV1SetBoundAnimBlend(model, b, 0);
  ExpectMatrix(Mul(init, kRootWorld), MV1GetFrameWorldMatrix(model, m.arm), 3e-4, "rates 0");
  // Detached, the default pose again.
  MV1SetBoundAnimBlend(model, a, 1);
  ASSERT_EQ(0, MV1UnbindAnim(model, a));
  ASSERT_EQ(0, MV1UnbindAnim(model, b));
  ExpectMatrix(Mul(init, kRootWorld), MV1GetFrameWorldMatrix(model, m.arm), 3e-4, "detached");
  MV1DestroyModel(model);
}

// A float rotation key from 3.1 to -3.1 sends the set through the matrix-blend path: each axis's sine
// and cosine are interpolated and the rotation rebuilt and re-orthonormalised.
TEST_F(ModelAnimTest, ALargeTurnTakesTheMatrixBlendPath) {
  AnimModel m;
  const int set = m.b.AddAnimSet("Turn");
  m.b.AddKeySet(set, m.arm, Keys(kKeyFloat, kRotateY, {0, 1}, {3.1f, -3.1f}));
  m.b.AddKeySet(set, m.arm, Keys(kKeyVector, kTranslate, {0, 1}, {0, 0, 0, 0, 4, 0}));
  const int model = MakeModel(WriteMv1(m.b.Finish()));
  ASSERT_GE(model, 0);
  ASSERT_EQ(0, MV1BindAnim(model, 0, -1, 0));
  ASSERT_EQ(0, MV1SetBoundAnimTime(model, 0, 0.25f));
  const long double sy = std::sin(3.1L) + 0.25L * (std::sin(-3.1L) - std::sin(3.1L));
  const long double cy = std::cos(3.1L) + 0.25L * (std::cos(-3.1L) - std::cos(3.1L));
  // Rx(0.1) x Ry(interpolated sine and cosine) x Rz(0.3), then re-orthonormalised.
  LM ry = Ident();
  ry[0][0] = cy, ry[0][2] = -sy, ry[2][0] = sy, ry[2][2] = cy;
  const long double one[3] = {1, 1, 1};
  LM local = Orthonormal(Mul(Mul(Axis(0, 0.1L), ry), Axis(2, 0.3L)), one);
  local[3][1] = 1;
  ExpectMatrix(Mul(local, kRootWorld), MV1GetFrameWorldMatrix(model, m.arm), 4e-4, "matrix blend");
  MV1DestroyModel(model);
}

// Keys at equal times and an evenly spaced set with no unit time give finite matrices.
TEST_F(ModelAnimTest, DegenerateKeysStayFinite) {
  AnimModel m;
  const int set = m.b.AddAnimSet("Bad");
  m.b.AddKeySet(set, m.arm, Keys(kKeyVector, kTranslate, {2, 2, 2}, {0, 0, 0, 1, 1, 1, 2, 2, 2}));
  KeySet even = Keys(kKeyVector, kRotate, {}, {0, 0, 0, 0.5f, 0, 0});
  even.timeType = 0, even.num = 2, even.unitTime = 0;
  m.b.AddKeySet(set, m.arm, even);
  m.b.model.animSets[set].maxTime = 4;
  const int model = MakeModel(WriteMv1(m.b.Finish()));
  ASSERT_GE(model, 0);
  ASSERT_EQ(0, MV1BindAnim(model, 0, -1, 0));
  for (float t : {0.0f, 2.0f, 3.0f, 4.0f}) {
    ASSERT_EQ(0, MV1SetBoundAnimTime(model, 0, t));
    const MAT4F w = MV1GetFrameWorldMatrix(model, m.hand);
    for (auto &row : w.m)
      for (float v : row) EXPECT_TRUE(std::isfinite(v)) << t;
  }
  MV1DestroyModel(model);
}

// Frames 1,100 levels deep: binding pairs them all (no walk stack to overflow) and the deepest frame
// plays its keys.
TEST_F(ModelAnimTest, DeepHierarchiesBindToTheBottom) {
  Builder b;
  int parent = -1;
  for (int i = 0; i < 1100; ++i) parent = b.AddFrame("F" + std::to_string(i), parent, {{0, 0.01f, 0}, {}, {1, 1, 1}, 0});
  const int set = b.AddAnimSet("Deep");
  b.AddKeySet(set, parent, Keys(kKeyVector, kTranslate, {0, 1}, {0, 0, 0, 2, 0.01f, 0}));
  const Bytes file = WriteMv1(b.Finish());
  const int model = MakeModel(file), source = MakeModel(file);
  ASSERT_GE(model, 0);
  ASSERT_GE(source, 0);
  for (int byName = 0; byName < 2; ++byName) {
    const int slot = MV1BindAnim(model, 0, source, byName);
    ASSERT_EQ(0, slot);  // the slot freed by the first round
    ASSERT_EQ(0, MV1SetBoundAnimTime(model, slot, 0.5f));
    EXPECT_EQ(1, MV1_GetModel(model)->AnimSlots[slot].BoundFrameCount);
    const VEC3F p = MV1GetFrameWorldPosition(model, 1099);
    EXPECT_NEAR(1.0, p.x, 1e-4);
    EXPECT_NEAR(11.0, p.y, 1e-2);  // 1,100 float additions
    ASSERT_EQ(0, MV1UnbindAnim(model, slot));
  }
  MV1DestroyModel(source);
  MV1DestroyModel(model);
}

// A matrix key that is the default pose turned inside out, blended at half weight, leaves a blended
// rotation of zero length: the frame's matrices stay finite.
TEST_F(ModelAnimTest, AZeroLengthBlendStaysFinite) {
  AnimModel m;
  const int set = m.b.AddAnimSet("Inside out");
  const LM init = ArmDefault();
  std::vector<float> key;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) key.push_back(float(r < 3 ? -init[r][c] : init[r][c]));
  m.b.AddKeySet(set, m.arm, Keys(kKeyMatrix4x3, kRotateMatrix, {0}, key));
  const int model = MakeModel(WriteMv1(m.b.Finish()));
  ASSERT_GE(model, 0);
  ASSERT_EQ(0, MV1BindAnim(model, 0, -1, 0));
  ASSERT_EQ(0, MV1SetBoundAnimBlend(model, 0, 0.5f));
  for (int f : {m.arm, m.hand}) {
    const MAT4F w = MV1GetFrameWorldMatrix(model, f);
    for (auto &row : w.m)
      for (float v : row) EXPECT_TRUE(std::isfinite(v)) << f;
  }
  MV1DestroyModel(model);
}

TEST_F(ModelAnimTest, SlotsGrowAreReusedAndClampTheirTimes) {
  AnimModel m;
  const int set = m.b.AddAnimSet("Walk");
  m.b.AddKeySet(set, m.arm, Keys(kKeyVector, kTranslate, {0, 30}, {0, 0, 0, 3, 0, 0}));
  const int model = MakeModel(WriteMv1(m.b.Finish()));
  ASSERT_GE(model, 0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(i, MV1BindAnim(model, 0, -1, 0));
  ASSERT_EQ(0, MV1SetBoundAnimBlend(model, 2, 0.25f));
  EXPECT_EQ(4, MV1BindAnim(model, 0, -1, 0));  // grows to 8
  MV1_INST_MODEL *inst = MV1_GetModel(model);
  EXPECT_EQ(8, inst->AnimSlotCapacity);
  EXPECT_FLOAT_EQ(0.25f, inst->AnimBlendTable[m.arm * inst->AnimSlotCapacity + 2].BlendRate);
  ASSERT_EQ(0, MV1UnbindAnim(model, 1));
  EXPECT_EQ(1, MV1BindAnim(model, 0, -1, 0));  // the first free slot
  EXPECT_FLOAT_EQ(30.0f, MV1GetBoundAnimLength(model, 1));
  EXPECT_EQ(0, MV1UnbindAnim(model, 6));       // free, in range
  EXPECT_EQ(-1.0f, MV1GetBoundAnimLength(model, 6));
  EXPECT_EQ(-1, MV1UnbindAnim(model, 8));
  EXPECT_EQ(-1, MV1SetBoundAnimTime(model, 6, 1));
  EXPECT_EQ(-1, MV1BindAnim(model, 1, -1, 0));  // no such set
  ASSERT_EQ(0, MV1SetBoundAnimTime(model, 0, 99));
  EXPECT_FLOAT_EQ(30.0f, inst->AnimSlots[0].AnimSetInst->Time);
  ASSERT_EQ(0, MV1SetBoundAnimTime(model, 0, -1));
  EXPECT_FLOAT_EQ(0.0f, inst->AnimSlots[0].AnimSetInst->Time);
  MV1DestroyModel(model);
}

// A motion kept in its own model binds by frame name; a child without a namesake is skipped with its
// subtree while its siblings are bound.
TEST_F(ModelAnimTest, BindingByNameSkipsFramesWithoutNamesakes) {
  Builder target;
  const int root = target.AddFrame("Root");
  const int odd = target.AddFrame("Odd", root);
  target.AddFrame("Arm", odd);
  const int arm = target.AddFrame("Arm", root, {{0, 1, 0}, {}, {1, 1, 1}, 0});
  AddCube(target, arm, target.AddMaterial("M", {1, 1, 1, 1}));
  const int model = MakeModel(WriteMv1(target.Finish()));
  ASSERT_GE(model, 0);

  Builder motion;
  const int mroot = motion.AddFrame("Root");
  const int marm = motion.AddFrame("Arm", mroot);
  const int set = motion.AddAnimSet("Motion");
  motion.AddKeySet(set, marm, Keys(kKeyVector, kTranslate, {0, 1}, {5, 0, 0, 5, 0, 0}));
  const int source = MakeModel(WriteMv1(motion.Finish()));
  ASSERT_GE(source, 0);

  ASSERT_EQ(0, MV1BindAnim(model, 0, source, 1));
  EXPECT_EQ(1, MV1_GetModel(model)->AnimSlots[0].BoundFrameCount);
  const VEC3F p = MV1GetFrameWorldPosition(model, arm);
  EXPECT_FLOAT_EQ(5, p.x);
  EXPECT_FLOAT_EQ(0, p.y);
  // The Arm under Odd keeps its default pose.
  const VEC3F q = MV1GetFrameWorldPosition(model, 2);
  EXPECT_FLOAT_EQ(0, q.x);
  // By position the first child of Root is Odd, which has no animation; Arm under Root is the
  // second child and the motion's Root has one child only.
  ASSERT_EQ(1, MV1BindAnim(model, 0, source, 0));
  EXPECT_EQ(1, MV1_GetModel(model)->AnimSlots[1].BoundFrameCount);
  MV1DestroyModel(source);
  MV1DestroyModel(model);
}

}  // namespace
