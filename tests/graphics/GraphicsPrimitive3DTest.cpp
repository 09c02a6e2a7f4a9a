// 3D primitives of the front end: the tessellation of spheres, capsules and cones (counts, the index
// lists of the small cases worked out by hand, every vertex on the ideal solid with its normal, the
// triangles all facing out, the degenerate cases) and what reaches the back end through the
// recording back end (the lit list, its colours and alphas, the refusals).

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QnGraphicsPrimitive3D.h"
#include "QnMemory.h"
#include "RecordingBackEnd.h"
#include "Quenra.h"

namespace {

using GraphicsPrimitive3DTest = GraphicsTest;

struct Mesh {
  GRAPHICS_SOLID_MESH m = {};
  ~Mesh() { Memory_Free(m.Block); }
};

GRAPHICS_SOLID_DESC Desc(int kind, VEC3D a, VEC3D b, double radius, int divisions, int fill) {
  return GRAPHICS_SOLID_DESC{kind, a, b, radius, divisions, 0x00C08040u, 0x00FFFFFFu, fill};
}

int Build(GRAPHICS_SOLID_DESC desc, GRAPHICS_SOLID_MESH *mesh) { return Graphics_Solid_Build(&desc, mesh); }

double Distance(const VEC3F &p, const VEC3D &c) {
  const double dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The closest point of segment a-b to p.
VEC3D Closest(const VEC3F &p, const VEC3D &a, const VEC3D &b) {
  const double abx = b.x - a.x, aby = b.y - a.y, abz = b.z - a.z;
  const double len2 = abx * abx + aby * aby + abz * abz;
  double t = len2 > 0 ? ((p.x - a.x) * abx + (p.y - a.y) * aby + (p.z - a.z) * abz) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return VEC3D{a.x + t * abx, a.y + t * aby, a.z + t * abz};
}

// Every filled triangle's winding gives a normal on the same side as its vertices' normals.
void ExpectConsistentWinding(const GRAPHICS_SOLID_MESH &m) {
  int outward = 0, inward = 0;
  for (int i = 0; i < m.IndexCount; i += 3) {
    const VERTEX3D &a = m.Vertices[m.Indices[i]], &b = m.Vertices[m.Indices[i + 1]], &c = m.Vertices[m.Indices[i + 2]];
    const double e1[3] = {b.Position.x - a.Position.x, b.Position.y - a.Position.y, b.Position.z - a.Position.z};
    const double e2[3] = {c.Position.x - a.Position.x, c.Position.y - a.Position.y, c.Position.z - a.Position.z};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double s = n[0] * (a.Normal.x + b.Normal.x + c.Normal.x) + n[1] * (a.Normal.y + b.Normal.y + c.Normal.y) +
                     n[2] * (a.Normal.z + b.Normal.z + c.Normal.z);
    if (std::fabs(s) < 1e-9) continue;  // a sliver on the axis
    (s > 0 ? outward : inward) += 1;
  }
  EXPECT_TRUE(outward == 0 || inward == 0) << outward << " triangles one way, " << inward << " the other";
  EXPECT_GT(outward + inward, 0);
}

TEST(GraphicsSolid, CountsFollowTheDivisions) {
  struct Row {
    int kind, divisions, vertices, fill, wire;
  };
  // Worked out from the shapes: n = d + 4 segments, m = d + 1 sphere rings, h = d + 2 per hemisphere.
  const Row rows[] = {
      {GRAPHICS_SOLID_SPHERE, 0, 6, 24, 24},    {GRAPHICS_SOLID_CAPSULE, 0, 18, 96, 72},
      {GRAPHICS_SOLID_CONE, 0, 12, 18, 16},     {GRAPHICS_SOLID_SPHERE, 3, 4 * 7 + 2, 6 * 4 * 7, 2 * 7 * 9},
      {GRAPHICS_SOLID_SPHERE, -5, 6, 24, 24},   {GRAPHICS_SOLID_SPHERE, 253, 254 * 257 + 2, 6 * 254 * 257, 2 * 257 * 509},
      {GRAPHICS_SOLID_SPHERE, 9999, 254 * 257 + 2, 6 * 254 * 257, 2 * 257 * 509},
      {GRAPHICS_SOLID_CAPSULE, 100000, 2 * 180 * 182 + 2, 12 * 180 * 182, 2 * 182 * 721},
      {GRAPHICS_SOLID_CONE, 1 << 30, 3 * 21845, 6 * 21845 - 6, 4 * 21845},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "kind " << r.kind << " divisions " << r.divisions);
    int vertices = 0, fill = 0, wire = 0;
    ASSERT_EQ(0, Graphics_Solid_Counts(r.kind, r.divisions, 1, &vertices, &fill));
    ASSERT_EQ(0, Graphics_Solid_Counts(r.kind, r.divisions, 0, nullptr, &wire));
    EXPECT_EQ(r.vertices, vertices);
    EXPECT_EQ(r.fill, fill);
    EXPECT_EQ(r.wire, wire);
    EXPECT_LE(vertices, GRAPHICS_SOLID_MAX_VERTICES);
  }
  EXPECT_EQ(-1, Graphics_Solid_Counts(7, 0, 1, nullptr, nullptr));
}

TEST(GraphicsSolid, SmallestConeIndexesAsWorkedOut) {
  Mesh mesh;
  ASSERT_EQ(0, Build(Desc(GRAPHICS_SOLID_CONE, {0, 10, 0}, {0, 0, 0}, 4, 0, 1), &mesh.m));
  ASSERT_EQ(18, mesh.m.IndexCount);
  const std::vector<int> expected = {0, 4, 1, 1, 5, 2, 2, 6, 3, 3, 7, 0, 8, 9, 11, 11, 9, 10};
  EXPECT_EQ(expected, std::vector<int>(mesh.m.Indices, mesh.m.Indices + 18));
  Mesh wire;
  ASSERT_EQ(0, Build(Desc(GRAPHICS_SOLID_CONE, {0, 10, 0}, {0, 0, 0}, 4, 0, 0), &wire.m));
  const std::vector<int> lines = {0, 4, 1, 5, 2, 6, 3, 7, 8, 9, 9, 10, 10, 11, 11, 8};
  EXPECT_EQ(lines, std::vector<int>(wire.m.Indices, wire.m.Indices + 16));
  EXPECT_EQ(PRIMITIVE_LINELIST, wire.m.PrimitiveType);
}

TEST(GraphicsSolid, SmallestSphereIndexesAsWorkedOut) {
  Mesh mesh;
  ASSERT_EQ(0, Build(Desc(GRAPHICS_SOLID_SPHERE, {1, 2, 3}, {1, 2, 3}, 5, 0, 1), &mesh.m));
  // One ring of four (0-3), top pole 4, bottom pole 5.
  const std::vector<int> expected = {0, 4, 1, 1, 4, 2, 2, 4, 3, 3, 4, 0, 1, 5, 0, 2, 5, 1, 3, 5, 2, 0, 5, 3};
  EXPECT_EQ(expected, std::vector<int>(mesh.m.Indices, mesh.m.Indices + 24));
  EXPECT_FLOAT_EQ(7.0f, mesh.m.Vertices[4].Position.y);
  EXPECT_FLOAT_EQ(-3.0f, mesh.m.Vertices[5].Position.y);
  Mesh wire;
  ASSERT_EQ(0, Build(Desc(GRAPHICS_SOLID_SPHERE, {1, 2, 3}, {1, 2, 3}, 5, 0, 0), &wire.m));
  const std::vector<int> lines = {4, 0, 0, 5, 4, 1, 1, 5, 4, 2, 2, 5, 4, 3, 3, 5, 0, 1, 1, 2, 2, 3, 3, 0};
  EXPECT_EQ(lines, std::vector<int>(wire.m.Indices, wire.m.Indices + 24));
}

TEST(GraphicsSolid, VerticesLieOnTheSolidWithOutwardNormals) {
  const VEC3D c = {10, -20, 30};
  {
    SCOPED_TRACE("sphere");
    Mesh mesh;
    ASSERT_EQ(0, Build(Desc(GRAPHICS_SOLID_SPHERE, c, c, 7, 9, 1), &mesh.m));
    for (int i = 0; i < mesh.m.VertexCount; ++i) {
      const VERTEX3D &v = mesh.m.Vertices[i];
      ASSERT_NEAR(7.0, Distance(v.Position, c), 1e-4) << i;
      EXPECT_NEAR((v.Position.x - c.x) / 7, v.Normal.x, 1e-5);
      EXPECT_NEAR((v.Position.y - c.y) / 7, v.Normal.y, 1e-5);
      EXPECT_NEAR((v.Position.z - c.z) / 7, v.Normal.z, 1e-5);
    }
    ExpectConsistentWinding(mesh.m);
  }
  // Capsules along any axis, the x axis (the frame's fallback) and with coincident points.
  const VEC3D ends[][2] = {{{0, 0, 0}, {3, 4, 12}}, {{-5, 1, 1}, {9, 1, 1}}, {{2, 2, 2}, {2, 2, 2}}};
  for (const auto &e : ends) {
    SCOPED_TRACE(testing::Message() << "capsule to " << e[1].x << "," << e[1].y << "," << e[1].z);
    Mesh mesh;
    ASSERT_EQ(0, Build(Desc(GRAPHICS_SOLID_CAPSULE, e[0], e[1], 2.5, 6, 1), &mesh.m));
    for (int i = 0; i < mesh.m.VertexCount; ++i) {
      const VERTEX3D &v = mesh.m.Vertices[i];
      const VEC3D q = Closest(v.Position, e[0], e[1]);
      ASSERT_NEAR(2.5, Distance(v.Position, q), 1e-4) << i;
      EXPECT_NEAR((v.Position.x - q.x) / 2.5, v.Normal.x, 1e-4) << i;
      EXPECT_NEAR((v.Position.y - q.y) / 2.5, v.Normal.y, 1e-4) << i;
      EXPECT_NEAR((v.Position.z - q.z) / 2.5, v.Normal.z, 1e-4) << i;
    }
    ExpectConsistentWinding(mesh.m);
  }
  {
    SCOPED_TRACE("cone");
    const VEC3D apex = {1, 9, -2}, base = {-3, 1, 2};
    Mesh mesh;
    ASSERT_EQ(0, Build(Desc(GRAPHICS_SOLID_CONE, apex, base, 3, 20, 1), &mesh.m));
    const int n = 24;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(3.0, Distance(mesh.m.Vertices[i].Position, base), 1e-4);
      EXPECT_NEAR(0.0, Distance(mesh.m.Vertices[n + i].Position, apex), 1e-4);
      // The side normal is perpendicular to the slant line from the ring point to the apex.
      const VERTEX3D &v = mesh.m.Vertices[i];
      const double slant = (apex.x - v.Position.x) * v.Normal.x + (apex.y - v.Position.y) * v.Normal.y +
                           (apex.z - v.Position.z) * v.Normal.z;
      EXPECT_NEAR(0.0, slant, 1e-4);
    }
    ExpectConsistentWinding(mesh.m);
  }
}

TEST(GraphicsSolid, ConeWithoutAnAxisIsRefused) {
  Mesh mesh;
  EXPECT_EQ(-1, Build(Desc(GRAPHICS_SOLID_CONE, {1, 1, 1}, {1, 1, 1.0001}, 3, 4, 1), &mesh.m));
  EXPECT_EQ(nullptr, mesh.m.Block);
}

// What the lit list drawn last held, copied while the back end had it.
std::vector<VERTEX3D> CapturedVertices;
std::vector<uint16_t> CapturedIndices;
int CapturedType = 0;
const VERTEX3D *CapturedPointer = nullptr;

int CaptureLitIndexed(const VERTEX3D *vertices, int vertexCount, const uint16_t *indices, int indexCount, int type,
                      GRAPH_HANDLE_DATA *, int) {
  CapturedVertices.assign(vertices, vertices + vertexCount);
  CapturedIndices.assign(indices, indices + indexCount);
  CapturedType = type;
  CapturedPointer = vertices;
  return 0;
}

TEST_F(GraphicsPrimitive3DTest, SolidsReachTheBackEndAsOneLitList) {
  StartUp(true);
  RecorderTables[2].DrawLitIndexed3D = CaptureLitIndexed;
  ASSERT_EQ(0, Draw3DSphere(VEC3F{0, 0, 0}, 2, 0, MakeColorCode(10, 20, 30), MakeColorCode(40, 50, 60), 1));
  ASSERT_EQ(6u, CapturedVertices.size());
  EXPECT_EQ(24u, CapturedIndices.size());
  EXPECT_EQ(PRIMITIVE_TRIANGLELIST, CapturedType);
  EXPECT_EQ(0xFF0A141Eu, CapturedVertices[0].Diffuse);
  EXPECT_EQ(0x0028323Cu, CapturedVertices[0].Specular);
  ASSERT_EQ(0, Draw3DCone(VEC3F{0, 5, 0}, VEC3F{0, 0, 0}, 1, 0, MakeColorCode(10, 20, 30), 0, 0));
  EXPECT_EQ(16u, CapturedIndices.size());
  EXPECT_EQ(PRIMITIVE_LINELIST, CapturedType);

  // A blend mode puts its parameter in the diffuse alpha, and the tint takes it again: 128 -> 64.
  ASSERT_EQ(0, SetCurrentBlendMode(1, 128));
  ASSERT_EQ(0, Draw3DCapsule(VEC3F{0, 0, 0}, VEC3F{0, 3, 0}, 1, 0, MakeColorCode(200, 100, 50), 0, 1));
  ASSERT_EQ(18u, CapturedVertices.size());
  EXPECT_EQ(64u, CapturedVertices[0].Diffuse >> 24);
  EXPECT_EQ(0u, CapturedVertices[0].Specular >> 24);
  EXPECT_EQ(Recorder_Fingerprint(g_GraphicsSystem.LineBuffer), Recorder_Fingerprint(CapturedPointer)) << "a tinted copy";

  // Parameter 255 and a white draw bright: the list goes unchanged, alpha 255.
  ASSERT_EQ(0, SetCurrentBlendMode(1, 255));
  ASSERT_EQ(0, Draw3DCapsule(VEC3F{0, 0, 0}, VEC3F{0, 3, 0}, 1, 0, MakeColorCode(200, 100, 50), 0, 1));
  EXPECT_EQ(255u, CapturedVertices[0].Diffuse >> 24);
  EXPECT_NE(Recorder_Fingerprint(g_GraphicsSystem.LineBuffer), Recorder_Fingerprint(CapturedPointer));

  // Draw bright tints both colours of a caller's list in a copy, never in the caller's array.
  ASSERT_EQ(0, SetCurrentBlendMode(0, 0));
  ASSERT_EQ(0, SetDrawBrightRGB(255, 128, 0));
  VERTEX3D list[3] = {};
  for (VERTEX3D &v : list) v.Diffuse = v.Specular = 0xFFC8C8C8u;
  const uint16_t index[3] = {0, 1, 2};
  ASSERT_EQ(0, DrawIndexedVertices3D(list, 3, index, 3, PRIMITIVE_TRIANGLELIST, DRAW_VERTICES_NO_GRAPH, 1));
  EXPECT_EQ(0xFFC86400u, CapturedVertices[1].Diffuse) << "red 200, green 200 x 128 / 255, blue 0";
  EXPECT_EQ(0xFFC86400u, CapturedVertices[1].Specular);
  EXPECT_EQ(0xFFC8C8C8u, list[1].Diffuse);
  EXPECT_EQ(0, DrawIndexedVertices3D(list, 0, index, 3, PRIMITIVE_TRIANGLELIST, DRAW_VERTICES_NO_GRAPH, 1));
  EXPECT_EQ(-1, DrawIndexedVertices3D(nullptr, 3, index, 3, PRIMITIVE_TRIANGLELIST, DRAW_VERTICES_NO_GRAPH, 1));
  EXPECT_EQ(-1, DrawIndexedVertices3D(list, 3, index, 3, PRIMITIVE_TRIANGLELIST, 123456, 1)) << "not a Graph";
}

// Live blocks of the library's allocator while the back end draws.
int LiveBlocksAtDraw = 0;

int CaptureLitIndexedCountingBlocks(const VERTEX3D *vertices, int vertexCount, const uint16_t *indices,
                                    int indexCount, int type, GRAPH_HANDLE_DATA *graph, int trans) {
  LiveBlocksAtDraw = Memory_GetAllocCount();
  return CaptureLitIndexed(vertices, vertexCount, indices, indexCount, type, graph, trans);
}

// A sphere drawn, against a fresh tessellation of the same sphere: the same vertices (compared as
// numbers) and indices reach the back end, from one block made for the call (live while the back end
// draws) and freed before the call returns.
void ExpectSphereAsTessellated(VEC3F centre, float radius, int divisions, int fill, uint32_t diffuse, uint32_t specular) {
  const int before = Memory_GetAllocCount();
  LiveBlocksAtDraw = -1;
  ASSERT_EQ(0, Draw3DSphere(centre, radius, divisions, diffuse, specular, fill));
  EXPECT_EQ(before + 1, LiveBlocksAtDraw) << "one block for the call, divisions " << divisions;
  EXPECT_EQ(before, Memory_GetAllocCount()) << "the block is freed before the call returns, divisions " << divisions;
  const VEC3D c = {centre.x, centre.y, centre.z};
  Mesh fresh;
  ASSERT_EQ(0, Build(GRAPHICS_SOLID_DESC{GRAPHICS_SOLID_SPHERE, c, c, radius, divisions, diffuse, specular, fill}, &fresh.m));
  ASSERT_EQ(size_t(fresh.m.VertexCount), CapturedVertices.size()) << divisions;
  for (size_t i = 0; i < CapturedVertices.size(); ++i) {
    const VERTEX3D &a = fresh.m.Vertices[i], &b = CapturedVertices[i];
    ASSERT_TRUE(a.Position.x == b.Position.x && a.Position.y == b.Position.y && a.Position.z == b.Position.z &&
                a.Normal.x == b.Normal.x && a.Normal.y == b.Normal.y && a.Normal.z == b.Normal.z &&
                a.Diffuse == b.Diffuse && a.Specular == b.Specular && a.u == b.u && a.v == b.v)
        << "divisions " << divisions << " fill " << fill << " vertex " << i;
  }
  EXPECT_EQ(std::vector<uint16_t>(fresh.m.Indices, fresh.m.Indices + fresh.m.IndexCount), CapturedIndices);
  EXPECT_EQ(fill ? PRIMITIVE_TRIANGLELIST : PRIMITIVE_LINELIST, CapturedType);
}

// A sphere keeps nothing between calls: every call makes its block and frees it, whatever spheres
// were drawn before, and reaches the back end as its own tessellation gives it.
TEST_F(GraphicsPrimitive3DTest, SpheresAreMadeAndFreedWithEachCall) {
  StartUp(true);
  RecorderTables[2].DrawLitIndexed3D = CaptureLitIndexedCountingBlocks;
  ExpectSphereAsTessellated(VEC3F{1, 2, 3}, 4, 6, 1, MakeColorCode(10, 20, 30), MakeColorCode(40, 50, 60));
  ExpectSphereAsTessellated(VEC3F{-5, 0.25f, 2}, 0.5f, 6, 1, MakeColorCode(200, 0, 90), 0);
  ExpectSphereAsTessellated(VEC3F{1e4f, -3e3f, 7}, 900, 6, 1, MakeColorCode(1, 2, 3), MakeColorCode(255, 255, 255));
  const struct {
    int divisions, fill;
  } cases[] = {{0, 1}, {1, 1}, {2, 0}, {3, 1}, {3, 0}, {8, 1}, {9, 1}, {10, 0}, {11, 1}, {12, 1}, {6, 1}, {6, 0}, {300, 1}, {-4, 1}};
  for (const auto &c : cases) {
    ExpectSphereAsTessellated(VEC3F{float(c.divisions), 1, -2}, 3, c.divisions, c.fill, MakeColorCode(9, 8, 7), 0);
  }
}

// The double forms draw the solid their points and radius give: with d divisions n = d + 4 segments,
// a sphere of (d + 1) rings and two poles, a capsule of 2 (d + 2) rings and two poles, a cone of 3n
// vertices; every vertex on the ideal solid (distance from the centre, from the axis segment, from the
// base centre in the base plane, or the apex) with the solid's unit normal there, in the colours given.
TEST_F(GraphicsPrimitive3DTest, DoubleFormsDrawTheSolidOfTheirPoints) {
  StartUp(true);
  RecorderTables[2].DrawLitIndexed3D = CaptureLitIndexed;
  const VEC3D a = {12.625, -3.25, 40.5}, b = {-7.75, 15.5, 22.125};
  const double r = 4.75;
  const uint32_t diffuse = MakeColorCode(30, 60, 90), specular = MakeColorCode(5, 6, 7);
  const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z, length = std::sqrt(dx * dx + dy * dy + dz * dz);
  const VEC3D axis = {dx / length, dy / length, dz / length};  // from a to b
  auto along = [&](const VEC3F &p) { return (p.x - a.x) * axis.x + (p.y - a.y) * axis.y + (p.z - a.z) * axis.z; };
  struct SOLID_CASE {
    const char *what;
    std::function<int(int divisions, int fill)> draw;
    std::function<int(int n)> vertices;
  };
  const SOLID_CASE cases[] = {
      {"sphere", [&](int d, int fill) { return Draw3DSphereD(a, r, d, diffuse, specular, fill); },
       [](int n) { return (n - 3) * n + 2; }},
      {"capsule", [&](int d, int fill) { return Draw3DCapsuleD(a, b, r, d, diffuse, specular, fill); },
       [](int n) { return 2 * (n - 2) * n + 2; }},
      {"cone", [&](int d, int fill) { return Draw3DConeD(b, a, r, d, diffuse, specular, fill); },  // apex b, base a
       [](int n) { return 3 * n; }},
  };
  for (const SOLID_CASE &c : cases) {
    for (const int d : {0, 5, 12}) {
      for (const int fill : {1, 0}) {
        SCOPED_TRACE(testing::Message() << c.what << " divisions " << d << " fill " << fill);
        CapturedVertices.clear();
        ASSERT_EQ(0, c.draw(d, fill));
        const int n = d + 4;
        ASSERT_EQ(size_t(c.vertices(n)), CapturedVertices.size());
        EXPECT_EQ(fill ? PRIMITIVE_TRIANGLELIST : PRIMITIVE_LINELIST, CapturedType);
        EXPECT_EQ(0u, CapturedIndices.size() % (fill ? 3 : 2));
        for (const uint16_t index : CapturedIndices) ASSERT_LT(size_t(index), CapturedVertices.size());
        for (size_t i = 0; i < CapturedVertices.size(); ++i) {
          const VERTEX3D &v = CapturedVertices[i];
          EXPECT_EQ(0xFF000000u | diffuse, v.Diffuse) << i;
          EXPECT_EQ(specular & 0xFFFFFFu, v.Specular) << i;  // its alpha 0
          const double normal = std::sqrt(v.Normal.x * v.Normal.x + v.Normal.y * v.Normal.y + v.Normal.z * v.Normal.z);
          ASSERT_NEAR(1.0, normal, 1e-5) << i;
          VEC3D centre = a;  // the point of the solid's core the vertex is r from
          if (std::string(c.what) == "capsule") centre = Closest(v.Position, a, b);
          if (std::string(c.what) == "cone") {
            const int k = int(i);
            if (k >= n && k < 2 * n) {
              ASSERT_NEAR(0.0, Distance(v.Position, b), 1e-4) << "apex " << i;
              continue;
            }
            ASSERT_NEAR(0.0, along(v.Position), 1e-4) << "in the base plane " << i;
            if (k >= 2 * n) {
              EXPECT_NEAR(-axis.x, v.Normal.x, 1e-5) << i;
              EXPECT_NEAR(-axis.y, v.Normal.y, 1e-5) << i;
              EXPECT_NEAR(-axis.z, v.Normal.z, 1e-5) << i;
            } else {
              // The side normal is perpendicular to the slant line from the ring point to the apex.
              const double slant = (b.x - v.Position.x) * v.Normal.x + (b.y - v.Position.y) * v.Normal.y +
                                   (b.z - v.Position.z) * v.Normal.z;
              EXPECT_NEAR(0.0, slant, 1e-4) << i;
            }
            ASSERT_NEAR(r, Distance(v.Position, a), 1e-4) << "on the base ring " << i;
            continue;
          }
          ASSERT_NEAR(r, Distance(v.Position, centre), 1e-4) << i;
          EXPECT_NEAR((v.Position.x - centre.x) / r, v.Normal.x, 1e-4) << i;
          EXPECT_NEAR((v.Position.y - centre.y) / r, v.Normal.y, 1e-4) << i;
          EXPECT_NEAR((v.Position.z - centre.z) / r, v.Normal.z, 1e-4) << i;
        }
      }
    }
  }
}

TEST_F(GraphicsPrimitive3DTest, LinesAndBillboardsRefuseWhatTheyCannotDraw) {
  StartUp(true);
  EXPECT_EQ(0, Draw3DLine(VEC3F{0, 0, 0}, VEC3F{1, 1, 1}, 0xFFFFFF));
  EXPECT_EQ(1, Recorder_Count("Draw3DLine"));
  const int graph = CreateDrawableGraph(16, 16, 0);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(0, SetBlendGraphByType(graph, 0, 128, 0));
  EXPECT_EQ(-1, Draw3DLine(VEC3F{0, 0, 0}, VEC3F{1, 1, 1}, 0xFFFFFF)) << "never with a blend Graph";
  EXPECT_EQ(1, Recorder_Count("Draw3DLine"));
  ASSERT_EQ(0, SetBlendGraphByType(-1, 0, 0, 0));
  EXPECT_EQ(-1, DrawGraphBillboard(VEC3F{0, 0, 0}, 0.5f, 0.5f, 10, 0, 98765, 1, 0, 0)) << "not a Graph";
  EXPECT_EQ(0, DrawGraphBillboard(VEC3F{0, 0, 0}, 0.5f, 0.5f, 10, 0, graph, 1, 0, 0));
  EXPECT_EQ(1, Recorder_Count("DrawGraphBillboard"));
  // An empty draw area draws nothing, whatever the Graph.
  g_GraphicsSystem.DrawSettings.DrawAreaEmpty = 1;
  EXPECT_EQ(0, DrawGraphBillboard(VEC3F{0, 0, 0}, 0.5f, 0.5f, 10, 0, 98765, 1, 0, 0));
  EXPECT_EQ(0, Draw3DLine(VEC3F{0, 0, 0}, VEC3F{1, 1, 1}, 0xFFFFFF));
  g_GraphicsSystem.DrawSettings.DrawAreaEmpty = 0;
  DeleteAnyHandle(graph);
}

TEST_F(GraphicsPrimitive3DTest, WithoutHardwareNothingIsDrawn) {
  StartUp(false);
  EXPECT_EQ(0, Draw3DLine(VEC3F{0, 0, 0}, VEC3F{1, 1, 1}, 0xFFFFFF));
  EXPECT_EQ(0, Draw3DSphere(VEC3F{0, 0, 0}, 1, 2, 0xFFFFFF, 0, 1));
  const VERTEX3D list[3] = {};
  const uint16_t index[3] = {0, 1, 2};
  EXPECT_EQ(0, DrawIndexedVertices3D(list, 3, index, 3, PRIMITIVE_TRIANGLELIST, DRAW_VERTICES_NO_GRAPH, 1));
  EXPECT_EQ(0, Recorder_Count("DrawLitIndexed3D"));
  EXPECT_EQ(0, Recorder_Count("Draw3DLine"));
}

}  // namespace
