// Polygon lists and the line hit test against references written here: the triangles as the test
// wrote them, moved by the frame matrices of the writer's own long-double transform, and a brute-force
// segment/triangle test (Moller-Trumbore in long double) over every triangle for the nearest hit.
// Random segments over a bumpy, turned and moved stage; the grid's answer must be the brute force's.

#include <windows.h>

#include <algorithm>
#include <random>

#include "ModelTestSupport.h"
#include "QnMemory.h"

namespace {

using namespace UqMv1;

struct Tri {
  long double p[3][3];
};

struct RefHit {
  bool hit = false;
  long double distance = 0, point[3] = {}, second = 1e30L;  // second: the next hit's distance
  int tri = -1;
  long double edgeMargin = 0;  // the smallest barycentric coordinate of the hit
};

// Moller-Trumbore on the segment start..end; t in 0..1.
bool SegmentTriangle(const long double s[3], const long double e[3], const Tri &t, long double *param,
                     long double bary[3]) {
  long double d[3], e1[3], e2[3], p[3], q[3], tv[3];
  for (int i = 0; i < 3; ++i) {
    d[i] = e[i] - s[i];
    e1[i] = t.p[1][i] - t.p[0][i];
    e2[i] = t.p[2][i] - t.p[0][i];
    tv[i] = s[i] - t.p[0][i];
  }
  p[0] = d[1] * e2[2] - d[2] * e2[1], p[1] = d[2] * e2[0] - d[0] * e2[2], p[2] = d[0] * e2[1] - d[1] * e2[0];
  const long double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
  if (std::fabs(det) < 1e-18L) return false;
  const long double u = (tv[0] * p[0] + tv[1] * p[1] + tv[2] * p[2]) / det;
  q[0] = tv[1] * e1[2] - tv[2] * e1[1], q[1] = tv[2] * e1[0] - tv[0] * e1[2], q[2] = tv[0] * e1[1] - tv[1] * e1[0];
  const long double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
  const long double w = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
  if (u < 0 || v < 0 || u + v > 1 || w < 0 || w > 1) return false;
  *param = w;
  bary[0] = 1 - u - v, bary[1] = u, bary[2] = v;
  return true;
}

RefHit BruteForce(const std::vector<Tri> &tris, const VEC3F &a, const VEC3F &b) {
  const long double s[3] = {a.x, a.y, a.z}, e[3] = {b.x, b.y, b.z};
  const long double len = std::sqrt((e[0] - s[0]) * (e[0] - s[0]) + (e[1] - s[1]) * (e[1] - s[1]) + (e[2] - s[2]) * (e[2] - s[2]));
  RefHit best;
  for (size_t i = 0; i < tris.size(); ++i) {
    long double t, bary[3];
    if (!SegmentTriangle(s, e, tris[i], &t, bary)) continue;
    const long double dist = t * len;
    if (!best.hit || dist < best.distance) {
      if (best.hit) best.second = best.distance;
      best.hit = true;
      best.distance = dist;
      best.tri = int(i);
      best.edgeMargin = std::min({bary[0], bary[1], bary[2]});
      for (int k = 0; k < 3; ++k) best.point[k] = s[k] + t * (e[k] - s[k]);
    } else if (dist < best.second) {
      best.second = dist;
    }
  }
  return best;
}

// A 24 x 24 quad terrain of random heights on a frame turned about Y and moved, plus a child frame
// of 60 random triangles above it; the triangles of both in world space.
struct Stage {
  Model model;
  std::vector<Tri> tris;
  std::vector<int> frameOfTri;
};

Stage MakeStage(uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> height(-1.5f, 1.5f), coord(-10.0f, 10.0f), off(-2.5f, 2.5f);
  Builder b;
  const int ground = b.AddFrame("Ground", -1, {{3, -1, 2}, {0, 0.3f, 0}, {1, 1, 1}, 0});
  const int debris = b.AddFrame("Debris", ground, {{0, 4, 0}, {0.2f, 0, 0.1f}, {1, 1, 1}, 0});
  const int material = b.AddMaterial("Ground", {1, 1, 1, 1});
  std::vector<BuildVertex> v;
  std::vector<int> idx;
  const int n = 24;
  for (int z = 0; z <= n; ++z)
    for (int x = 0; x <= n; ++x) v.push_back(Vtx(float(x) - n / 2.0f, height(rng), float(z) - n / 2.0f));
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x) {
      const int i = z * (n + 1) + x;
      idx.insert(idx.end(), {i, i + n + 1, i + 1, i + 1, i + n + 1, i + n + 2});
    }
  b.AddMesh(ground, material, v, idx);
  std::vector<BuildVertex> dv;
  std::vector<int> didx;
  for (int t = 0; t < 60; ++t) {
    const float cx = coord(rng), cy = height(rng) + 2, cz = coord(rng);
    for (int k = 0; k < 3; ++k) {
      didx.push_back(int(dv.size()));
      dv.push_back(Vtx(cx + off(rng), cy + off(rng), cz + off(rng)));
    }
  }
  b.AddMesh(debris, b.AddMaterial("Debris", {1, 0, 0, 1}), dv, didx);
  Stage s;
  s.model = b.Finish();
  const Mat4 worlds[2] = {FrameWorldMatrix(s.model, ground), FrameWorldMatrix(s.model, debris)};
  auto add = [&](const std::vector<BuildVertex> &verts, const std::vector<int> &ids, int frame) {
    for (size_t i = 0; i < ids.size(); i += 3) {
      Tri t;
      for (int k = 0; k < 3; ++k) {
        const Vec3 &p = verts[ids[i + k]].position;
        for (int j = 0; j < 3; ++j)
          t.p[k][j] = p.x * (long double)worlds[frame].m[0][j] + p.y * (long double)worlds[frame].m[1][j] +
                      p.z * (long double)worlds[frame].m[2][j] + (long double)worlds[frame].m[3][j];
      }
      s.tris.push_back(t);
      s.frameOfTri.push_back(frame);
    }
  };
  add(v, idx, 0);
  add(dv, didx, 1);
  return s;
}

bool SameTriangle(const Tri &t, const VEC3F p[3], double tolerance) {
  // The list may start a triangle at another corner; the winding stays.
  for (int r = 0; r < 3; ++r) {
    bool all = true;
    for (int k = 0; k < 3 && all; ++k) {
      const VEC3F &q = p[(k + r) % 3];
      all = std::fabs(double(t.p[k][0]) - q.x) < tolerance && std::fabs(double(t.p[k][1]) - q.y) < tolerance &&
            std::fabs(double(t.p[k][2]) - q.z) < tolerance;
    }
    if (all) return true;
  }
  return false;
}

class ModelCollisionTest : public ModelTest {};

TEST_F(ModelCollisionTest, RandomSegmentsHitWhatTheBruteForceHits) {
  const Stage stage = MakeStage(20261212);
  const int model = MakeModel(WriteMv1(stage.model));
  ASSERT_GE(model, 0);
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> xz(-20.0f, 20.0f), y(-8.0f, 12.0f), unit(0.0f, 1.0f);
  int hits = 0, misses = 0, compared = 0;
  for (int i = 0; i < 3000; ++i) {
    VEC3F a, b;
    if (i % 3 == 0) {  // ground probes: straight down
      a = {xz(rng), 10, xz(rng)};
      b = {a.x, -10, a.z};
    } else if (i % 3 == 1) {  // short segments inside the stage
      a = {xz(rng) * 0.5f, y(rng), xz(rng) * 0.5f};
      b = {a.x + (unit(rng) - 0.5f) * 6, a.y + (unit(rng) - 0.5f) * 6, a.z + (unit(rng) - 0.5f) * 6};
    } else {  // long segments from outside
      a = {xz(rng) * 2, y(rng) * 2, xz(rng) * 2};
      b = {xz(rng) * 2, y(rng) * 2, xz(rng) * 2};
    }
    const RefHit want = BruteForce(stage.tris, a, b);
    // Hits on or near a shared edge, or two hits at nearly one distance, may go either way.
    if (want.hit && (want.edgeMargin < 1e-4L || want.second - want.distance < 1e-3L)) continue;
    const MV1_HIT_RESULT got = MV1HitTestLine(model, -1, a, b, -1);
    ++compared;
    ASSERT_EQ(want.hit ? 1 : 0, got.HitFlag) << "segment " << i;
    if (!want.hit) {
      ++misses;
      continue;
    }
    ++hits;
    EXPECT_NEAR(double(want.point[0]), got.HitPosition.x, 2e-3) << i;
    EXPECT_NEAR(double(want.point[1]), got.HitPosition.y, 2e-3) << i;
    EXPECT_NEAR(double(want.point[2]), got.HitPosition.z, 2e-3) << i;
    EXPECT_TRUE(SameTriangle(stage.tris[want.tri], got.Position, 1e-3)) << i;
    EXPECT_EQ(stage.frameOfTri[want.tri], got.FrameIndex) << i;
    EXPECT_EQ(stage.frameOfTri[want.tri], got.MaterialIndex) << i;
    const float wsum = got.Weights[0] + got.Weights[1] + got.Weights[2];
    EXPECT_NEAR(1.0, wsum, 1e-3) << i;
    const long double *p0 = stage.tris[want.tri].p[0], *p1 = stage.tris[want.tri].p[1], *p2 = stage.tris[want.tri].p[2];
    // The weights put the hit point back together from the reported corners.
    for (int k = 0; k < 3; ++k) {
      const float *c0 = &got.Position[0].x, *c1 = &got.Position[1].x, *c2 = &got.Position[2].x;
      EXPECT_NEAR((&got.HitPosition.x)[k], got.Weights[0] * c0[k] + got.Weights[1] * c1[k] + got.Weights[2] * c2[k],
                  2e-3)
          << i;
    }
    (void)p0, (void)p1, (void)p2;
    const float nl = std::sqrt(got.Normal.x * got.Normal.x + got.Normal.y * got.Normal.y + got.Normal.z * got.Normal.z);
    EXPECT_NEAR(1.0, nl, 1e-4);
  }
  EXPECT_GT(compared, 2500);
  EXPECT_GT(hits, 500);
  EXPECT_GT(misses, 300);
  // One frame alone: the debris frame's triangles only.
  std::vector<Tri> debris;
  for (size_t t = 0; t < stage.tris.size(); ++t)
    if (stage.frameOfTri[t] == 1) debris.push_back(stage.tris[t]);
  for (int i = 0; i < 500; ++i) {
    const VEC3F a = {xz(rng) * 0.6f, 12, xz(rng) * 0.6f}, b = {a.x + unit(rng) - 0.5f, -12, a.z + unit(rng) - 0.5f};
    const RefHit want = BruteForce(debris, a, b);
    if (want.hit && (want.edgeMargin < 1e-4L || want.second - want.distance < 1e-3L)) continue;
    const MV1_HIT_RESULT got = MV1HitTestLine(model, 1, a, b, -1);
    ASSERT_EQ(want.hit ? 1 : 0, got.HitFlag) << "debris segment " << i;
    if (want.hit) {
      EXPECT_NEAR(double(want.point[1]), got.HitPosition.y, 2e-3);
    }
  }
  MV1DestroyModel(model);
}

TEST_F(ModelCollisionTest, WorldListsHoldTheTrianglesAtTheirPose) {
  const Stage stage = MakeStage(5);
  const int model = MakeModel(WriteMv1(stage.model));
  ASSERT_GE(model, 0);
  const MV1_POLY_LIST list = MV1GetPolyList(model, -1, 1, 1, -1);
  ASSERT_EQ(int(stage.tris.size()), list.PolygonCount);
  std::vector<bool> found(stage.tris.size());
  VEC3F lo = {1e30f, 1e30f, 1e30f}, hi = {-1e30f, -1e30f, -1e30f};
  for (int p = 0; p < list.PolygonCount; ++p) {
    const MV1_POLY_LIST_POLYGON &poly = list.Polygons[p];
    VEC3F corners[3];
    for (int k = 0; k < 3; ++k) {
      ASSERT_GE(poly.VertexIndex[k], 0);
      ASSERT_LT(poly.VertexIndex[k], list.VertexCount);
      corners[k] = list.Vertices[poly.VertexIndex[k]].Position;
      EXPECT_EQ(poly.FrameIndex, list.Vertices[poly.VertexIndex[k]].FrameIndex);
      lo = {std::min(lo.x, corners[k].x), std::min(lo.y, corners[k].y), std::min(lo.z, corners[k].z)};
      hi = {std::max(hi.x, corners[k].x), std::max(hi.y, corners[k].y), std::max(hi.z, corners[k].z)};
      EXPECT_LE(poly.MinPosition.y, corners[k].y);
      EXPECT_GE(poly.MaxPosition.y, corners[k].y);
    }
    EXPECT_EQ(0, poly.ListKind);
    bool matched = false;
    for (size_t t = 0; t < stage.tris.size() && !matched; ++t)
      if (!found[t] && stage.frameOfTri[t] == poly.FrameIndex && SameTriangle(stage.tris[t], corners, 1e-3))
        found[t] = matched = true;
    EXPECT_TRUE(matched) << "polygon " << p;
  }
  EXPECT_FLOAT_EQ(lo.x, list.MinPosition.x);
  EXPECT_FLOAT_EQ(hi.y, list.MaxPosition.y);
  // The frame list in base space: frame 1's triangles with the normals and colours of the mesh.
  const MV1_POLY_LIST frame1 = MV1GetPolyList(model, 1, 0, 0, -1);
  EXPECT_EQ(60, frame1.PolygonCount);
  for (int p = 0; p < frame1.PolygonCount; ++p) {
    EXPECT_EQ(1, frame1.Polygons[p].ListKind);
    EXPECT_EQ(1, frame1.Polygons[p].FrameIndex);
    EXPECT_EQ(1, frame1.Polygons[p].MaterialIndex);
    const MV1_POLY_LIST_VERTEX &v = frame1.Vertices[frame1.Polygons[p].VertexIndex[0]];
    EXPECT_FLOAT_EQ(-1, v.Normal.z);
  }
  // The mesh of the model numbered 0 is the ground's.
  const MV1_POLY_LIST mesh0 = MV1GetPolyList(model, -1, 1, 0, 0);
  EXPECT_EQ(24 * 24 * 2, mesh0.PolygonCount);
  // Out of range: zero lists.
  const MV1_POLY_LIST bad = MV1GetPolyList(model, 2, 0, 0, -1);
  EXPECT_EQ(0, bad.PolygonCount);
  EXPECT_EQ(nullptr, bad.Polygons);
  EXPECT_EQ(0, MV1GetPolyList(model, -1, 0, 0, 2).PolygonCount);
  MV1DestroyModel(model);
}

// One model with two facing quads on the Z axis and a triangle with a 2e-4 edge.
Model Quads() {
  Builder b;
  const int f = b.AddFrame("Walls");
  const int m = b.AddMaterial("W", {1, 1, 1, 1});
  std::vector<BuildVertex> v;
  std::vector<int> idx;
  for (float z : {5.0f, 8.0f}) {
    const int base = int(v.size());
    v.push_back(Vtx(-1, -1, z)), v.push_back(Vtx(1, -1, z)), v.push_back(Vtx(1, 1, z)), v.push_back(Vtx(-1, 1, z));
    idx.insert(idx.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
  }
  const int base = int(v.size());
  v.push_back(Vtx(10, -1, 3)), v.push_back(Vtx(10, 1, 3)), v.push_back(Vtx(10.0002f, 1, 3));
  idx.insert(idx.end(), {base, base + 1, base + 2});
  b.AddMesh(f, m, v, idx);
  return b.Finish();
}

TEST_F(ModelCollisionTest, EdgeCasesOfTheLineTest) {
  const int model = MakeModel(WriteMv1(Quads()));
  ASSERT_GE(model, 0);
  struct Case {
    const char *name;
    VEC3F a, b;
    int hit;
    float z;
  };
  const Case cases[] = {
      {"nearer of two", {0.2f, 0.1f, 0}, {0.2f, 0.1f, 20}, 1, 5},
      {"nearer of two, from the other side", {0.2f, 0.1f, 20}, {0.2f, 0.1f, 0}, 1, 8},
      {"ends before the first", {0.2f, 0.1f, 0}, {0.2f, 0.1f, 4.9f}, 0, 0},
      {"starts between", {0.2f, 0.1f, 6}, {0.2f, 0.1f, 9}, 1, 8},
      {"zero length on a face", {0.2f, 0.1f, 5}, {0.2f, 0.1f, 5}, 0, 0},
      {"outside in x, pointing away in x", {-5, 0.1f, 0}, {-6, 0.1f, 20}, 0, 0},
      {"outside in z, pointing away", {0.2f, 0.1f, -3}, {0.3f, 0.1f, -9}, 0, 0},
      {"a sliver is never reported", {10.0001f, 0.5f, 0}, {10.0001f, 0.5f, 6}, 0, 0},
      {"diagonal through both", {-0.9f, -0.9f, 1}, {0.9f, 0.9f, 12}, 1, 5},
  };
  for (const Case &c : cases) {
    const MV1_HIT_RESULT r = MV1HitTestLine(model, -1, c.a, c.b, -1);
    EXPECT_EQ(c.hit, r.HitFlag) << c.name;
    if (c.hit) {
      EXPECT_NEAR(c.z, r.HitPosition.z, 1e-4) << c.name;
    } else {
      const MV1_HIT_RESULT zero = {};
      EXPECT_EQ(0, std::memcmp(&zero, &r, sizeof(r))) << c.name;
    }
  }
  // The grid keeps the pose of the first test: moving the model changes nothing afterwards.
  MAT4F moved = {};
  for (int i = 0; i < 4; ++i) moved.m[i][i] = 1;
  moved.m[3][2] = 100;
  ASSERT_EQ(0, MV1SetModelWorldMatrix(model, &moved));
  const MV1_HIT_RESULT again = MV1HitTestLine(model, -1, {0.2f, 0.1f, 0}, {0.2f, 0.1f, 20}, -1);
  EXPECT_EQ(1, again.HitFlag);
  EXPECT_NEAR(5, again.HitPosition.z, 1e-4);
  // A fresh model made after the move sees nothing there.
  const int clone = MV1CloneModel(model);
  ASSERT_GE(clone, 0);
  ASSERT_EQ(0, MV1SetModelWorldMatrix(clone, &moved));
  EXPECT_EQ(0, MV1HitTestLine(clone, -1, {0.2f, 0.1f, 0}, {0.2f, 0.1f, 20}, -1).HitFlag);
  EXPECT_EQ(1, MV1HitTestLine(clone, -1, {0.2f, 0.1f, 100}, {0.2f, 0.1f, 120}, -1).HitFlag);
  // Bad selections and handles: no hit.
  EXPECT_EQ(0, MV1HitTestLine(model, 1, {0.2f, 0.1f, 0}, {0.2f, 0.1f, 20}, -1).HitFlag);
  EXPECT_EQ(0, MV1HitTestLine(model, -1, {0.2f, 0.1f, 0}, {0.2f, 0.1f, 20}, 1).HitFlag);
  MV1DestroyModel(clone);
  MV1DestroyModel(model);
  EXPECT_EQ(0, MV1HitTestLine(model, -1, {0.2f, 0.1f, 0}, {0.2f, 0.1f, 20}, -1).HitFlag);
}

// A model without polygons: empty lists with both boxes at -1e13, and no hits.
TEST_F(ModelCollisionTest, AModelWithoutPolygons) {
  Builder b;
  b.AddFrame("Empty");
  const int model = MakeModel(WriteMv1(b.Finish()));
  ASSERT_GE(model, 0);
  const MV1_POLY_LIST list = MV1GetPolyList(model, -1, 1, 1, -1);
  EXPECT_EQ(0, list.PolygonCount);
  EXPECT_FLOAT_EQ(-1.0e13f, list.MinPosition.x);
  EXPECT_FLOAT_EQ(-1.0e13f, list.MaxPosition.z);
  EXPECT_EQ(0, MV1HitTestLine(model, -1, {0, 0, 0}, {0, 0, 1}, -1).HitFlag);
  MV1DestroyModel(model);
}

// ---- Lists and grids asked for by hand ----

// The z of a polygon of a list (the quads lie in planes of one z).
float PolygonZ(const MV1_POLY_LIST &list, int p) { return list.Vertices[list.Polygons[p].VertexIndex[0]].Position.z; }

MAT4F Moved(float z) {
  MAT4F m = {};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
  m.m[3][2] = z;
  return m;
}

// A list is built once, kept as it is when the model moves, refilled at the new pose by an update
// and made anew after it is freed; bad selections are refused.
TEST_F(ModelCollisionTest, PolyListsAreBuiltUpdatedAndFreedByHand) {
  const int model = MakeModel(WriteMv1(Quads()));
  ASSERT_GE(model, 0);
  ASSERT_EQ(0, MV1BuildPolyList(model, -1, 1, 1, -1));
  const MV1_POLY_LIST built = MV1GetPolyList(model, -1, 1, 1, -1);
  ASSERT_EQ(5, built.PolygonCount);
  ASSERT_EQ(0, MV1BuildPolyList(model, -1, 1, 1, -1));
  EXPECT_EQ(built.Polygons, MV1GetPolyList(model, -1, 1, 1, -1).Polygons) << "a second build keeps the list";
  // The box of the two quads and the sliver: x -1 .. 10.0002, y -1 .. 1, z 3 .. 8.
  EXPECT_FLOAT_EQ(-1, built.MinPosition.x);
  EXPECT_FLOAT_EQ(10.0002f, built.MaxPosition.x);
  EXPECT_FLOAT_EQ(3, built.MinPosition.z);
  EXPECT_FLOAT_EQ(8, built.MaxPosition.z);
  ASSERT_EQ(0, MV1BuildPolyList(model, 0, 0, 0, -1));  // frame 0 in the base's space
  const MAT4F up = Moved(100);
  ASSERT_EQ(0, MV1SetModelWorldMatrix(model, &up));
  EXPECT_FLOAT_EQ(8, MV1GetPolyList(model, -1, 1, 1, -1).MaxPosition.z) << "the stored list is handed out as it is";
  ASSERT_EQ(0, MV1UpdatePolyList(model, -1, 1, 1, -1));
  const MV1_POLY_LIST updated = MV1GetPolyList(model, -1, 1, 1, -1);
  EXPECT_EQ(built.Polygons, updated.Polygons);
  EXPECT_FLOAT_EQ(103, updated.MinPosition.z);
  EXPECT_FLOAT_EQ(108, updated.MaxPosition.z);
  for (int p = 0; p < updated.PolygonCount; ++p) EXPECT_GE(PolygonZ(updated, p), 103.0f) << p;
  ASSERT_EQ(0, MV1UpdatePolyList(model, 0, 0, 0, -1));
  EXPECT_FLOAT_EQ(8, MV1GetPolyList(model, 0, 0, 0, -1).MaxPosition.z) << "a list in the base's space never moves";
  // Freed, a list is made again at the pose of its next request; freeing nothing is no fault.
  const MAT4F down = Moved(-50);
  ASSERT_EQ(0, MV1SetModelWorldMatrix(model, &down));
  ASSERT_EQ(0, MV1FreePolyList(model, -1, 1, 1, -1));
  ASSERT_EQ(0, MV1FreePolyList(model, -1, 1, 1, -1));
  const MV1_POLY_LIST again = MV1GetPolyList(model, -1, 1, 1, -1);
  EXPECT_EQ(5, again.PolygonCount);
  EXPECT_FLOAT_EQ(-47, again.MinPosition.z);
  EXPECT_FLOAT_EQ(-42, again.MaxPosition.z);
  // Bad selections: a frame past the count, a mesh past the count, a handle that is no model.
  EXPECT_EQ(-1, MV1BuildPolyList(model, 1, 0, 0, -1));
  EXPECT_EQ(-1, MV1UpdatePolyList(model, -1, 1, 0, 1));
  EXPECT_EQ(-1, MV1FreePolyList(model, 0, 0, 0, 1));
  EXPECT_EQ(-1, MV1BuildPolyList(-1, -1, 0, 0, -1));
  MV1DestroyModel(model);
}

// Two triangle lists of one mesh that share two of its four vertices: every list holds its own
// copies, so the model's, the frame's and the mesh's lists hold 6 vertices (not the mesh's 4), each
// triangle at the corners it was written with, and the heap is whole after they are filled.
TEST_F(ModelCollisionTest, ListsSharingMeshVerticesHoldEveryListVertex) {
  Builder b;
  const int root = b.AddFrame("Root");
  b.AddMesh(root, b.AddMaterial("M", {1, 1, 1, 1}), {Vtx(0, 0, 0), Vtx(1, 0, 0), Vtx(0, 0, 1), Vtx(1, 0, 1)},
            {0, 2, 1, 1, 2, 3});
  Model &m = b.Finish();
  Mesh &mesh = m.frames[root].meshes[0];
  ASSERT_EQ(4u, mesh.vertices.size());
  TriangleList second = mesh.lists[0];
  mesh.lists[0].meshVertices = {0, 2, 1};
  mesh.lists[0].indices = {0, 1, 2};
  second.meshVertices = {1, 2, 3};
  second.indices = {0, 1, 2};
  mesh.lists.push_back(second);
  const long double corners[2][3][3] = {{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, {{1, 0, 0}, {0, 0, 1}, {1, 0, 1}}};
  const int model = MakeModel(WriteMv1(m));
  ASSERT_GE(model, 0);
  ASSERT_EQ(4, MV1_GetModel(model)->Base->Meshes[0].VertexCount);
  const struct {
    const char *what;
    int frame, world, mesh;
  } lists[] = {{"model", -1, 0, -1},
               {"frame", 0, 0, -1},
               {"mesh", -1, 0, 0},
               {"model in world space", -1, 1, -1},
               {"frame in world space", 0, 1, -1},
               {"mesh in world space", -1, 1, 0}};
  for (const auto &l : lists) {
    SCOPED_TRACE(l.what);
    const MV1_POLY_LIST list = MV1GetPolyList(model, l.frame, l.world, 0, l.mesh);
    ASSERT_EQ(2, list.PolygonCount);
    EXPECT_EQ(6, list.VertexCount);
    for (int p = 0; p < 2; ++p)
      for (int k = 0; k < 3; ++k) {
        const VEC3F &v = list.Vertices[list.Polygons[p].VertexIndex[k]].Position;
        EXPECT_FLOAT_EQ(float(corners[p][k][0]), v.x) << p << "," << k;
        EXPECT_FLOAT_EQ(float(corners[p][k][2]), v.z) << p << "," << k;
      }
    EXPECT_EQ(0, Memory_CheckHeaps());
  }
  MV1DestroyModel(model);
}

// A grid set up by hand with 2 x 1 x 2 cells over the box of the quads (cells 5.5001 wide in x, 2.5
// deep in z): the quad at z 5 lies in cell (0, 0, 0), the quad at z 8 on the far z face in cell
// (0, 0, 1), the sliver at x 10 on the far x face in cell (1, 0, 0); each cell lists its polygons
// last first. Building it again changes nothing until the list is refilled at a new pose; freed, it
// is made anew with 32 x 8 x 32 cells at the first test.
TEST_F(ModelCollisionTest, CollisionGridsAreSetUpBuiltAndFreedByHand) {
  const int model = MakeModel(WriteMv1(Quads()));
  ASSERT_GE(model, 0);
  MV1_INST_MODEL *record = MV1_GetModel(model);
  ASSERT_EQ(0, MV1SetupCollisionGrid(model, -1, 2, 1, 2, -1));
  const MV1_COLLISION_GRID *grid = record->CollInfo;
  ASSERT_NE(nullptr, grid);
  EXPECT_EQ(1, record->CollInfoValid);
  EXPECT_EQ(2, grid->DivX);
  EXPECT_EQ(1, grid->DivY);
  EXPECT_EQ(2, grid->DivZ);
  EXPECT_FLOAT_EQ(11.0002f / 2, grid->CellSize.x);
  EXPECT_FLOAT_EQ(2.5f, grid->CellSize.z);
  const MV1_POLY_LIST list = MV1GetPolyList(model, -1, 1, 1, -1);
  const std::vector<float> want[4] = {{5, 5}, {3}, {8, 8}, {}};
  for (int c = 0; c < 4; ++c) {
    std::vector<float> got;
    int previous = list.PolygonCount;
    for (const MV1_COLLISION_ENTRY *e = grid->Cells[c]; e != nullptr; e = e->Next) {
      const int p = int(e->Polygon - list.Polygons);
      EXPECT_LT(p, previous) << "cell " << c << ": last added first";
      previous = p;
      got.push_back(PolygonZ(list, p));
    }
    EXPECT_EQ(want[c], got) << "cell " << c;
  }
  EXPECT_NEAR(5, MV1HitTestLine(model, -1, {0.2f, 0.1f, 0}, {0.2f, 0.1f, 20}, -1).HitPosition.z, 1e-4);
  MV1_COLLISION_ENTRY *const head = grid->Cells[0];
  ASSERT_EQ(0, MV1BuildCollisionGrid(model, -1, -1));
  EXPECT_EQ(head, grid->Cells[0]) << "a valid grid is not built again";
  // Moved: the grid keeps its pose until the list is refilled and the grid built again.
  const MAT4F up = Moved(100);
  ASSERT_EQ(0, MV1SetModelWorldMatrix(model, &up));
  EXPECT_NEAR(5, MV1HitTestLine(model, -1, {0.2f, 0.1f, 0}, {0.2f, 0.1f, 20}, -1).HitPosition.z, 1e-4);
  ASSERT_EQ(0, MV1UpdatePolyList(model, -1, 1, 1, -1));
  EXPECT_EQ(0, record->CollInfoValid);
  ASSERT_EQ(0, MV1BuildCollisionGrid(model, -1, -1));
  EXPECT_EQ(grid, record->CollInfo);
  EXPECT_EQ(2, grid->DivX);
  EXPECT_EQ(0, MV1HitTestLine(model, -1, {0.2f, 0.1f, 0}, {0.2f, 0.1f, 20}, -1).HitFlag);
  EXPECT_NEAR(105, MV1HitTestLine(model, -1, {0.2f, 0.1f, 100}, {0.2f, 0.1f, 120}, -1).HitPosition.z, 1e-4);
  // Freed: the next test makes a grid of the usual divisions.
  ASSERT_EQ(0, MV1FreeCollisionGrid(model, -1, -1));
  EXPECT_EQ(nullptr, record->CollInfo);
  EXPECT_EQ(1, MV1HitTestLine(model, -1, {0.2f, 0.1f, 100}, {0.2f, 0.1f, 120}, -1).HitFlag);
  ASSERT_NE(nullptr, record->CollInfo);
  EXPECT_EQ(32, record->CollInfo->DivX);
  EXPECT_EQ(8, record->CollInfo->DivY);
  EXPECT_EQ(32, record->CollInfo->DivZ);
  // A frame's and a mesh's own grids; bad selections.
  ASSERT_EQ(0, MV1SetupCollisionGrid(model, 0, 1, 1, 1, -1));
  ASSERT_NE(nullptr, record->Frames[0].CollInfo);
  EXPECT_EQ(1, record->Frames[0].CollInfo->DivX);
  ASSERT_EQ(0, MV1FreeCollisionGrid(model, 0, -1));
  EXPECT_EQ(nullptr, record->Frames[0].CollInfo);
  ASSERT_EQ(0, MV1BuildCollisionGrid(model, -1, 0));
  ASSERT_NE(nullptr, record->Meshes[0].CollInfo);
  EXPECT_EQ(32, record->Meshes[0].CollInfo->DivX);
  EXPECT_EQ(-1, MV1SetupCollisionGrid(model, 3, 1, 1, 1, -1));
  EXPECT_EQ(-1, MV1BuildCollisionGrid(model, -1, 4));
  EXPECT_EQ(-1, MV1FreeCollisionGrid(-1, -1, -1));
  EXPECT_EQ(-1, MV1SetupCollisionGrid(model, -1, 0, 1, 1, -1));
  MV1DestroyModel(model);
}

// The walk against the line test written out here over every polygon of the list (the same segment
// test, the same sliver bound, the nearest hit): over many random segments through a bumpy stage, the
// grid's answer is the brute force's, bit for bit; where several polygons are hit at exactly the
// nearest distance, the grid's is one of them.
TEST_F(ModelCollisionTest, TheWalkFindsWhatEveryPolygonTestedFinds) {
  const Stage stage = MakeStage(424242);
  const int model = MakeModel(WriteMv1(stage.model));
  ASSERT_GE(model, 0);
  const MV1_POLY_LIST list = MV1GetPolyList(model, -1, 1, 1, -1);
  std::mt19937 rng(31337);
  std::uniform_real_distribution<float> xz(-20.0f, 20.0f), y(-8.0f, 12.0f), unit(0.0f, 1.0f);
  int hits = 0, ties = 0;
  for (int i = 0; i < 6000; ++i) {
    VEC3F a, b;
    switch (i % 4) {
      case 0: a = {xz(rng), 10, xz(rng)}, b = {a.x, -10, a.z}; break;
      case 1: a = {xz(rng) * 0.5f, y(rng), xz(rng) * 0.5f}, b = {a.x + (unit(rng) - 0.5f) * 6, a.y + (unit(rng) - 0.5f) * 6, a.z + (unit(rng) - 0.5f) * 6}; break;
      case 2: a = {xz(rng) * 2, y(rng) * 2, xz(rng) * 2}, b = {xz(rng) * 2, y(rng) * 2, xz(rng) * 2}; break;
      default: a = {xz(rng), 0.5f, -30}, b = {xz(rng), unit(rng) * 2 - 1, 30}; break;  // along z, low
    }
    int best = -1;
    float bestDistance = 0;
    std::vector<int> tied;
    LINE_HIT_RESULT bestHit = {};
    for (int p = 0; p < list.PolygonCount; ++p) {
      const VEC3F &p0 = list.Vertices[list.Polygons[p].VertexIndex[0]].Position;
      const VEC3F &p1 = list.Vertices[list.Polygons[p].VertexIndex[1]].Position;
      const VEC3F &p2 = list.Vertices[list.Polygons[p].VertexIndex[2]].Position;
      auto edge = [](const VEC3F &u, const VEC3F &v) {
        return (u.x - v.x) * (u.x - v.x) + (u.y - v.y) * (u.y - v.y) + (u.z - v.z) * (u.z - v.z);
      };
      if (!(edge(p0, p1) > 1e-7f && edge(p1, p2) > 1e-7f && edge(p2, p0) > 1e-7f)) continue;
      LINE_HIT_RESULT hit;
      float w0, w1, w2;
      TestLineTriangleHitWeights(&hit, &a, &b, &p0, &p1, &p2, &w0, &w1, &w2, 1);
      if (!hit.hit) continue;
      const VEC3F g = {hit.position.x - a.x, hit.position.y - a.y, hit.position.z - a.z};
      const float distance = g.x * g.x + g.y * g.y + g.z * g.z;
      if (best < 0 || distance < bestDistance) {
        best = p, bestDistance = distance, bestHit = hit, tied = {p};
      } else if (distance == bestDistance) {
        tied.push_back(p);
      }
    }
    const MV1_HIT_RESULT got = MV1HitTestLine(model, -1, a, b, -1);
    ASSERT_EQ(best >= 0 ? 1 : 0, got.HitFlag) << "segment " << i;
    if (best < 0) continue;
    ++hits;
    ties += tied.size() > 1;
    ASSERT_NE(tied.end(), std::find(tied.begin(), tied.end(), got.PolygonIndex)) << "segment " << i;
    if (tied.size() == 1) {
      EXPECT_EQ(0, std::memcmp(&bestHit.position, &got.HitPosition, sizeof(VEC3F))) << "segment " << i;
    }
    const VEC3F g = {got.HitPosition.x - a.x, got.HitPosition.y - a.y, got.HitPosition.z - a.z};
    EXPECT_EQ(bestDistance, g.x * g.x + g.y * g.y + g.z * g.z) << "segment " << i;
    // What the hit reports of its polygon is the list's.
    const MV1_POLY_LIST_POLYGON &polygon = list.Polygons[got.PolygonIndex];
    EXPECT_EQ(polygon.FrameIndex, got.FrameIndex) << "segment " << i;
    EXPECT_EQ(polygon.MeshIndex, got.MeshIndex) << "segment " << i;
    EXPECT_EQ(polygon.MaterialIndex, got.MaterialIndex) << "segment " << i;
    for (int k = 0; k < 3; ++k) {
      const MV1_POLY_LIST_VERTEX &vertex = list.Vertices[polygon.VertexIndex[k]];
      EXPECT_EQ(0, std::memcmp(&vertex.Position, &got.Position[k], sizeof(VEC3F))) << "segment " << i;
      EXPECT_EQ(vertex.FrameIndex, got.VertexFrameIndex[k]) << "segment " << i;
    }
  }
  EXPECT_GT(hits, 1500);
  MV1DestroyModel(model);
}

// Two polygons hit at exactly one distance: the one the walk meets first stays. A cell lists its
// polygons last registered first, so of two copies of a triangle lying in the same cells the later
// copy in the list is met first. A floor at y = 0 laid twice, struck straight down: the distance is
// the height alone, the same for both copies.
TEST_F(ModelCollisionTest, AtEqualDistanceThePolygonMetFirstStays) {
  Builder b;
  const int frame = b.AddFrame("Floor");
  const std::vector<BuildVertex> v = {Vtx(0, 0, 0), Vtx(0, 0, 10), Vtx(10, 0, 0), Vtx(10, 0, 10)};
  b.AddMesh(frame, b.AddMaterial("Floor", {1, 1, 1, 1}), v, {0, 1, 2, 2, 1, 3, 0, 1, 2, 2, 1, 3});
  const int model = MakeModel(WriteMv1(b.Finish()));
  ASSERT_GE(model, 0);
  const MV1_POLY_LIST list = MV1GetPolyList(model, -1, 1, 1, -1);
  ASSERT_EQ(4, list.PolygonCount);
  for (int p = 0; p < 2; ++p)
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(0, std::memcmp(&list.Vertices[list.Polygons[p].VertexIndex[k]].Position,
                               &list.Vertices[list.Polygons[p + 2].VertexIndex[k]].Position, sizeof(VEC3F)));
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> xz(0.05f, 9.95f);
  int compared = 0;
  for (int i = 0; i < 400; ++i) {
    const float x = xz(rng), z = xz(rng);
    if (std::fabs(x + z - 10) < 0.05f) continue;  // the shared edge: both triangles
    const MV1_HIT_RESULT r = MV1HitTestLine(model, -1, {x, 5, z}, {x, -5, z}, -1);
    ASSERT_EQ(1, r.HitFlag) << i;
    EXPECT_EQ(x + z < 10 ? 2 : 3, r.PolygonIndex) << x << ", " << z;
    ++compared;
  }
  EXPECT_GT(compared, 350);
  MV1DestroyModel(model);
}

}  // namespace
