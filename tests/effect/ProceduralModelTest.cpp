// Procedural models against values worked out by hand from the shape rules: vertex and face counts,
// profile points of the sphere, cone and cylinder, the closed seam, outward normals, the colour grid,
// the axis exchange, the texture transform, wire ribbons and their cross sections, refused settings,
// and the same mesh from the same settings.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "PyProceduralModel.h"

using namespace Pyrelith;

namespace {

constexpr double kPiDouble = 3.14159265358979323846;

ProceduralModelSettings Sphere(int32_t columns, int32_t rows, float begin, float end) {
  ProceduralModelSettings s;
  s.type = 0;
  s.typeGroup.mesh = {begin, end, columns, rows, 0};
  s.primitiveType = 0;
  s.primitiveGroup.sphere = {1, -1, 1};
  return s;
}

CountedPtr<Model> Make(const ProceduralModelSettings &s) {
  CountedPtr<ProceduralModelGenerator> g(new ProceduralModelGenerator());
  return g->Generate(s);
}

const ModelVertex &V(const Model &m, size_t i) { return m.frames[0].vertices[i]; }

TEST(ProceduralModel, ClosedSphereCountsSeamNormalsAndTextureCoordinates) {
  CountedPtr<Model> m = Make(Sphere(8, 5, 0, 360));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->GetVertexCount(0), 40);
  ASSERT_EQ(m->GetFaceCount(0), 56);
  for (int j = 0; j < 8; ++j) {
    // Row 0 collapses to the south pole.
    EXPECT_NEAR(V(*m, size_t(j)).Pos.y, -1, 1e-5);
    EXPECT_NEAR(std::hypot(V(*m, size_t(j)).Pos.x, V(*m, size_t(j)).Pos.z), 0, 1e-3);
  }
  for (int i = 0; i < 5; ++i) {
    const double alpha = -kPiDouble / 2 + kPiDouble * i / 4;
    for (int j = 0; j < 8; ++j) {
      const ModelVertex &v = V(*m, size_t(i * 8 + j));
      const double theta = 2 * kPiDouble * (j == 7 ? 0 : j) / 7;  // the seam repeats the first column
      // Angles about the axis go through the polynomial sine and cosine (within 0.2 % near half a turn).
      EXPECT_NEAR(v.Pos.x, std::cos(alpha) * std::sin(theta), 3e-3) << i << " " << j;
      EXPECT_NEAR(v.Pos.y, std::sin(alpha), 2e-4);
      EXPECT_NEAR(v.Pos.z, std::cos(alpha) * std::cos(theta), 3e-3);
      // Texture: (j / 7, 1 - i / 4) moved by the default (0, 0.5).
      EXPECT_NEAR(v.UV.x, j / 7.0, 1e-6);
      EXPECT_NEAR(v.UV.y, 1 - i / 4.0 + 0.5, 1e-6);
      if (i == 2) {
        // Away from the poles the smooth normal is the outward radius.
        const double dot = v.Normal.x * v.Pos.x + v.Normal.y * v.Pos.y + v.Normal.z * v.Pos.z;
        EXPECT_NEAR(dot, 1, 0.02) << j;
      }
    }
  }
  // Faces of the first quad: (a, d, b) and (a, c, d).
  const ModelFace &f0 = m->frames[0].faces[0], &f1 = m->frames[0].faces[1];
  EXPECT_EQ(f0.a, 0);
  EXPECT_EQ(f0.b, 9);
  EXPECT_EQ(f0.c, 1);
  EXPECT_EQ(f1.a, 0);
  EXPECT_EQ(f1.b, 8);
  EXPECT_EQ(f1.c, 9);
}

TEST(ProceduralModel, OpenArcConeAndCylinderProfiles) {
  CountedPtr<Model> half = Make(Sphere(5, 3, 0, 180));
  ASSERT_TRUE(half);
  const ModelVertex &last = V(*half, 1 * 5 + 4);  // equator, 180 degrees: not closed
  EXPECT_NEAR(last.Pos.x, 0, 3e-3);
  EXPECT_NEAR(last.Pos.z, -1, 3e-3);

  ProceduralModelSettings cone = Sphere(4, 3, 0, 360);
  cone.primitiveType = 1;
  cone.primitiveGroup.cone = {2, 4};
  CountedPtr<Model> c = Make(cone);
  ASSERT_TRUE(c);
  EXPECT_NEAR(V(*c, 0).Pos.x, 0, 1e-6);  // the apex
  EXPECT_NEAR(V(*c, 0).Pos.y, 0, 1e-6);
  EXPECT_NEAR(V(*c, 2 * 4).Pos.y, 4, 1e-5);
  EXPECT_NEAR(V(*c, 2 * 4).Pos.z, 2, 1e-4);  // theta 0: radius along z

  ProceduralModelSettings tube = cone;
  tube.primitiveType = 2;
  tube.primitiveGroup.cylinder = {1.5f, 1.5f, 3};
  CountedPtr<Model> t = Make(tube);
  ASSERT_TRUE(t);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      const ModelVertex &v = V(*t, size_t(i * 4 + j));
      EXPECT_NEAR(std::hypot(v.Pos.x, v.Pos.z), 1.5, 5e-3);
      EXPECT_NEAR(v.Pos.y, 1.5 * i, 1e-5);
    }
  }
  // A cone of height 0 has radius 0 instead of 0 / 0.
  cone.primitiveGroup.cone = {2, 0};
  CountedPtr<Model> flat = Make(cone);
  ASSERT_TRUE(flat);
  for (const ModelVertex &v : flat->frames[0].vertices) EXPECT_EQ(v.Pos.x, 0.0f);
}

// Rgba8 interpolation as the library defines it: truncation of (b - a) t + a, clamped.
uint8_t Lerp(uint8_t a, uint8_t b, float t) {
  float v = float(int(b) - int(a)) * t + float(a);
  v = std::min(std::max(v, 0.0f), 255.0f);
  return uint8_t(int(v));
}

TEST(ProceduralModel, ColourGridBandsAndTheAxisExchange) {
  ProceduralModelSettings s = Sphere(6, 6, 0, 360);
  s.primitiveType = 2;
  s.primitiveGroup.cylinder = {1, 1, 2};
  s.colorCenterPosition = {0.5f, 0.5f};
  s.colorCenterArea = {0.2f, 0.2f};
  for (int k = 0; k < 9; ++k) s.colors[k] = Rgba8(uint8_t(20 * k), uint8_t(250 - 20 * k), uint8_t(7 * k), 255);
  CountedPtr<Model> m = Make(s);
  ASSERT_TRUE(m);
  // Columns give u = 0, 0.2, .., 1; rows give v = 1, 0.8, .., 0.
  const ModelVertex &inside = V(*m, 3 * 6 + 3);  // u 0.6, v 0.4
  EXPECT_EQ(inside.Color.r, s.colors[4].r);
  EXPECT_EQ(inside.Color.g, s.colors[4].g);
  const ModelVertex &low = V(*m, 4 * 6 + 2);  // u 0.4 (middle column band), v 0.2: halfway to the middle row
  EXPECT_EQ(low.Color.r, Lerp(s.colors[1].r, s.colors[4].r, 0.5f));
  EXPECT_EQ(low.Color.g, Lerp(s.colors[1].g, s.colors[4].g, 0.5f));
  const ModelVertex &corner = V(*m, 5 * 6 + 0);  // u 0, v 0: the low-left colour
  EXPECT_EQ(corner.Color.r, s.colors[0].r);
  EXPECT_EQ(corner.Color.b, s.colors[0].b);

  ProceduralModelSettings x = s;
  x.axisType = 0;
  CountedPtr<Model> swapped = Make(x);
  ASSERT_TRUE(swapped);
  ASSERT_EQ(swapped->GetVertexCount(0), m->GetVertexCount(0));
  for (size_t i = 0; i < size_t(m->GetVertexCount(0)); ++i) {
    EXPECT_EQ(V(*swapped, i).Pos.x, V(*m, i).Pos.y);
    EXPECT_EQ(V(*swapped, i).Pos.y, V(*m, i).Pos.x);
    EXPECT_EQ(V(*swapped, i).Pos.z, V(*m, i).Pos.z);
    EXPECT_EQ(V(*swapped, i).Normal.x, V(*m, i).Normal.y);
  }
  EXPECT_EQ(swapped->frames[0].faces[0].a, m->frames[0].faces[0].c);
  EXPECT_EQ(swapped->frames[0].faces[0].c, m->frames[0].faces[0].a);
}

TEST(ProceduralModel, WireRibbonsAndCrossSections) {
  ProceduralModelSettings s;
  s.type = 1;
  s.typeGroup.ribbon = {0, 1.0f, 4, {0.2f, 0.2f}, {0, 0}, 0, 0, 3};
  s.primitiveType = 2;
  s.primitiveGroup.cylinder = {1, 1, 2};
  CountedPtr<Model> m = Make(s);
  ASSERT_TRUE(m);
  // Three wires of 4 or 5 path points, three vertices each, two faces per edge and segment.
  const int32_t vertices = m->GetVertexCount(0);
  ASSERT_EQ(vertices % 9, 0);
  const int32_t K = vertices / 9;
  EXPECT_TRUE(K == 4 || K == 5) << K;
  EXPECT_EQ(m->GetFaceCount(0), 3 * (K - 1) * 2 * 2);
  // Each wire starts on the cylinder at height 0, a third of a turn after the previous one.
  for (int w = 0; w < 3; ++w) {
    const ModelVertex &centre = V(*m, size_t(w * K * 3 + 1));
    const double theta = 2 * kPiDouble * w / 3;
    EXPECT_NEAR(centre.Pos.x, std::sin(theta), 3e-3);
    EXPECT_NEAR(centre.Pos.z, std::cos(theta), 3e-3);
    EXPECT_NEAR(centre.Pos.y, 0, 1e-5);
  }
  s.typeGroup.ribbon.crossSection = 1;
  CountedPtr<Model> cross = Make(s);
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->GetVertexCount(0), 3 * K * 6);
  EXPECT_EQ(cross->GetFaceCount(0), 3 * (K - 1) * 4 * 2);
  s.typeGroup.ribbon.crossSection = 2;
  CountedPtr<Model> points = Make(s);
  ASSERT_TRUE(points);
  EXPECT_EQ(points->GetVertexCount(0), 3 * K);
  EXPECT_EQ(points->GetFaceCount(0), 0);
}

TEST(ProceduralModel, SameSettingsSameMeshAndRefusedSettings) {
  ProceduralModelSettings s = Sphere(9, 7, 10, 300);
  s.tiltFrequency = {1, 2}, s.tiltPower = {0.3f, 0.2f}, s.wavePower = {0.1f, 0, 0.2f}, s.waveFrequency = {3, 3, 3};
  s.curlPower = {0.2f, 0.2f, 0.2f}, s.curlFrequency = {1, 1, 1}, s.colorNoisePower = {0.5f, 0.5f, 0.5f};
  s.colorNoiseFrequency = {2, 2, 2};
  CountedPtr<Model> a = Make(s), b = Make(s);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  ASSERT_EQ(a->GetVertexCount(0), b->GetVertexCount(0));
  EXPECT_EQ(0, std::memcmp(a->frames[0].vertices.data(), b->frames[0].vertices.data(),
                           a->frames[0].vertices.size() * sizeof(ModelVertex)));
  ProceduralModelSettings other = s;
  other.type = 2;
  EXPECT_FALSE(Make(other));
  other = s;
  other.primitiveType = 7;
  EXPECT_FALSE(Make(other));
  other = s;
  other.typeGroup.mesh.divisionsAround = 100000;
  other.typeGroup.mesh.divisionsAlong = 100000;
  EXPECT_FALSE(Make(other));  // more vertices than a generated model may have
  other = s;
  other.typeGroup.mesh.divisionsAround = 0;
  other.typeGroup.mesh.divisionsAlong = -5;
  CountedPtr<Model> smallest = Make(other);
  ASSERT_TRUE(smallest);
  EXPECT_EQ(smallest->GetVertexCount(0), 4);
  EXPECT_EQ(smallest->GetFaceCount(0), 2);
}

// A generator's ToModel turns the finished mesh into the model, so a derived generator can replace it;
// the library's one converts each vertex (the binormal is normal x tangent, made unit length) and
// copies the faces into a one-frame model.
class MeshKeeper : public ProceduralModelGenerator {
 public:
  CountedPtr<Model> ToModel(GeneratedMesh mesh) override {
    vertices = mesh.vertices.size();
    faces = mesh.faces.size();
    return ProceduralModelGenerator::ToModel(std::move(mesh));
  }
  size_t vertices = 0, faces = 0;
};

TEST(ProceduralModel, GenerationEndsInTheGeneratorsToModel) {
  CountedPtr<MeshKeeper> keeper(new MeshKeeper());
  CountedPtr<Model> m = keeper->Generate(Sphere(8, 5, 0, 360));
  ASSERT_TRUE(m);
  EXPECT_EQ(keeper->vertices, 40u);
  EXPECT_EQ(keeper->faces, 56u);
  GeneratedMesh mesh;
  GeneratedVertex v;
  v.position = Vec3f(1, 2, 3);
  v.normal = Vec3f(0, 0, 2);
  v.tangent = Vec3f(3, 0, 0);
  v.uv = Float2(0.25f, 0.75f);
  v.color = Rgba8(1, 2, 3, 4);
  for (int i = 0; i < 3; ++i) mesh.vertices.push_back(v);
  ModelFace face;
  face.a = 0, face.b = 1, face.c = 2;
  mesh.faces.push_back(face);
  CountedPtr<Model> one = keeper->ToModel(std::move(mesh));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->GetFrameCount(), 1);
  ASSERT_EQ(one->GetVertexCount(0), 3);
  ASSERT_EQ(one->GetFaceCount(0), 1);
  const ModelVertex &c = V(*one, 2);
  EXPECT_EQ(c.Pos.z, 3.0f);
  EXPECT_EQ(c.Normal.z, 2.0f);
  EXPECT_EQ(c.Tangent.x, 3.0f);
  EXPECT_NEAR(c.Binormal.x, 0, 1e-6);
  EXPECT_NEAR(c.Binormal.y, 1, 1e-3);  // (0, 0, 2) x (3, 0, 0) = (0, 6, 0), by the square-root estimate
  EXPECT_NEAR(c.Binormal.z, 0, 1e-6);
  EXPECT_EQ(c.UV.y, 0.75f);
  EXPECT_EQ(c.Color.a, 4);
  EXPECT_EQ(keeper->vertices, 3u);
  // A face naming a vertex the lists do not hold is left out of the model (a caller's lists).
  std::vector<ModelVertex> three(3);
  std::vector<ModelFace> faces(2);
  faces[0].a = 0, faces[0].b = 1, faces[0].c = 2;
  faces[1].a = 0, faces[1].b = 5, faces[1].c = 2;
  CountedPtr<Model> listed = keeper->ModelFromLists(three, faces);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->GetFaceCount(0), 1);
}

}  // namespace
