// Lit 3D solids through the back end's lighting (the standard 3D shaders on Direct3D 11; on
// Direct3D 9 the fixed-function pipeline per vertex and the standard 3D shaders per pixel), read back and compared with a reference computed
// here: an orthographic camera looks along +z, so each pixel's ray hits the ideal solid where a
// closed-form intersection says; the reference lights that point with the fixed-function rules
// (ambient, Lambert diffuse, Blinn specular with a local viewer, attenuation and range) in long
// double. Pixels near a silhouette or a crease, where the tessellation and the ideal solid part,
// are left out. A wrong light direction, a missing or doubled term, a wrong attenuation or fog
// factor exceeds the tolerance.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "FrontEndTest.h"
#include "QnColorCode.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsPrimitive3D.h"
#include "QnGraphicsSetting.h"
#include "QnGraphics.h"
#include "QnGraphicsSetting.h"
#include "Quenra.h"

using namespace frontendtest;

namespace {

using Real = long double;

struct V3 {
  Real x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, Real s) { return {a.x * s, a.y * s, a.z * s}; }
Real Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Norm(V3 a) { return a * (1.0L / std::sqrt(Dot(a, a))); }

constexpr Real kNear = 10.0L, kFar = 1000.0L;

// What the ray of a pixel hits: the point, its normal and which part of the solid (parts meet at
// creases, which the comparison avoids; kNotCompared marks where the tessellation departs).
struct Hit {
  V3 p, n;
  int part;
};
constexpr int kNotCompared = -1;
using Intersect = std::function<std::optional<Hit>(Real x, Real y)>;

// The nearest hit of a ray (x, y, z) z growing, with a sphere.
std::optional<Real> SphereT(Real x, Real y, V3 c, Real r) {
  const Real dx = x - c.x, dy = y - c.y, d2 = dx * dx + dy * dy;
  if (d2 > r * r) return std::nullopt;
  return c.z - std::sqrt(r * r - d2);
}

Intersect Sphere(V3 c, Real r) {
  return [=](Real x, Real y) -> std::optional<Hit> {
    const auto z = SphereT(x, y, c, r);
    if (!z) return std::nullopt;
    const V3 p = {x, y, *z};
    return Hit{p, (p - c) * (1 / r), 0};
  };
}

// A capsule: the points within r of the segment a-b. The front hit is the nearest of the two end
// spheres and the cylinder between them.
Intersect Capsule(V3 a, V3 b, Real r) {
  return [=](Real x, Real y) -> std::optional<Hit> {
    std::optional<Hit> best;
    auto consider = [&](Real z, int part) {
      const V3 p = {x, y, z};
      const V3 ab = b - a;
      Real t = Dot(p - a, ab) / Dot(ab, ab);
      t = std::clamp(t, 0.0L, 1.0L);
      const V3 q = a + ab * t;
      if (!best || z < best->p.z) best = Hit{p, (p - q) * (1 / r), part};
    };
    if (auto z = SphereT(x, y, a, r)) consider(*z, 1);
    if (auto z = SphereT(x, y, b, r)) consider(*z, 2);
    // Cylinder: |(p - a) - ((p - a).u) u|^2 = r^2 with p = (x, y, z).
    const V3 u = Norm(b - a), o = V3{x, y, 0} - a, d = {0, 0, 1};
    const V3 oPerp = o - u * Dot(o, u), dPerp = d - u * Dot(d, u);
    const Real qa = Dot(dPerp, dPerp), qb = 2 * Dot(oPerp, dPerp), qc = Dot(oPerp, oPerp) - r * r;
    const Real disc = qb * qb - 4 * qa * qc;
    if (qa > 1e-12L && disc >= 0) {
      const Real z = (-qb - std::sqrt(disc)) / (2 * qa);
      const Real t = Dot(V3{x, y, z} - a, u);
      if (t >= 0 && t <= std::sqrt(Dot(b - a, b - a))) consider(z, 0);
    }
    return best;
  };
}

// A cone with apex a over a base disc at c of radius r: the side (normal rho * radial + alpha * axis)
// and the base (normal -axis).
Intersect Cone(V3 apex, V3 c, Real r) {
  const V3 axis = apex - c;
  const Real length = std::sqrt(Dot(axis, axis));
  const V3 u = axis * (1 / length);
  const Real slant = std::sqrt(length * length + r * r), rho = length / slant, alpha = r / slant;
  return [=](Real x, Real y) -> std::optional<Hit> {
    std::optional<Hit> best;
    const V3 d = {0, 0, 1};
    // Side: with h = (p - c).u in [0, L], |p - c - h u| = r (1 - h / L).
    const V3 o = V3{x, y, 0} - c;
    const Real k = r / length;
    const Real ou = Dot(o, u), du = Dot(d, u);
    const V3 op = o - u * ou, dp = d - u * du;
    // |op + z dp|^2 = (r - k (ou + z du))^2
    const Real e0 = r - k * ou, e1 = -k * du;
    const Real qa = Dot(dp, dp) - e1 * e1, qb = 2 * Dot(op, dp) - 2 * e0 * e1, qc = Dot(op, op) - e0 * e0;
    const Real disc = qb * qb - 4 * qa * qc;
    if (std::fabs(qa) > 1e-12L && disc >= 0) {
      for (Real z : {(-qb - std::sqrt(disc)) / (2 * qa), (-qb + std::sqrt(disc)) / (2 * qa)}) {
        const Real h = ou + z * du;
        if (h < 0 || h > length || r - k * h < 0) continue;
        const V3 p = {x, y, z};
        const V3 radial = Norm((p - c) - u * h);
        if (!best || z < best->p.z) best = Hit{p, radial * rho + u * alpha, 0};
      }
    }
    // Base disc: (p - c).u = 0.
    if (std::fabs(du) > 1e-12L) {
      const Real z = -ou / du;
      const V3 p = {x, y, z};
      const V3 off = p - c;
      if (Dot(off, off) <= r * r && (!best || z < best->p.z)) best = Hit{p, u * -1, 1};
    }
    return best;
  };
}

struct Light {
  int kind;  // 1 point, 3 directional
  V3 position, direction;
  V3 diffuse, specular, ambient;
  Real range, a0, a1, a2;
};

struct Scene {
  V3 diffuse;            // the solid's diffuse colour, 0-1
  V3 specular;           // its specular colour
  V3 materialAmbient, emissive;
  Real power;
  std::vector<Light> lights;
  int fogMode = 0;  // 0 none, 1 exponential, 3 linear
  Real fogStart = 0, fogEnd = 1, fogDensity = 1;
  V3 fogColor = {0, 0, 0};
};

// The fixed-function colour of a point of the solid seen from the origin.
Rgba Shade(const Scene &s, const Hit &h) {
  V3 ambient = s.emissive, diffuse = {0, 0, 0}, specular = {0, 0, 0};
  const V3 toEye = Norm(h.p * -1);
  for (const Light &l : s.lights) {
    V3 toLight;
    Real factor = 1;
    if (l.kind == 3) {
      toLight = Norm(l.direction * -1);
    } else {
      const V3 d = l.position - h.p;
      const Real distance = std::sqrt(Dot(d, d));
      toLight = d * (1 / distance);
      factor = distance <= l.range ? 1 / (l.a0 + l.a1 * distance + l.a2 * distance * distance) : 0;
    }
    ambient = ambient + V3{l.ambient.x * s.materialAmbient.x, l.ambient.y * s.materialAmbient.y,
                           l.ambient.z * s.materialAmbient.z} * factor;
    const Real lambert = Dot(h.n, toLight);
    if (lambert <= 0) continue;
    diffuse = diffuse + V3{l.diffuse.x * s.diffuse.x, l.diffuse.y * s.diffuse.y, l.diffuse.z * s.diffuse.z} *
                            (lambert * factor);
    const Real highlight = std::max(0.0L, Dot(h.n, Norm(toLight + toEye)));
    specular = specular + V3{l.specular.x * s.specular.x, l.specular.y * s.specular.y, l.specular.z * s.specular.z} *
                              (std::pow(highlight, s.power) * factor);
  }
  auto channel = [&](Real a, Real d, Real sp, Real fogC) {
    Real c = std::clamp(a + d, 0.0L, 1.0L) + sp;
    Real f = 1;
    const Real z = h.p.z;
    if (s.fogMode == 3) f = std::clamp((s.fogEnd - z) / (s.fogEnd - s.fogStart), 0.0L, 1.0L);
    if (s.fogMode == 1) f = std::exp(-z * s.fogDensity);
    c = std::clamp(c, 0.0L, 1.0L);
    return To8(double(fogC + (c - fogC) * f));
  };
  return Rgba{channel(ambient.x, diffuse.x, specular.x, s.fogColor.x), channel(ambient.y, diffuse.y, specular.y, s.fogColor.y),
              channel(ambient.z, diffuse.z, specular.z, s.fogColor.z), 255};
}

// World coordinates of a pixel centre under the orthographic camera below.
V3 PixelRay(int px, int py) {
  return V3{Real(px) + 0.5L - Real(kScreenWidth) / 2, Real(kScreenHeight) / 2 - (Real(py) + 0.5L), 0};
}

struct Case;

class Lit3D : public SharedFrontEnd {
 protected:
  void SetUp() override {
    FrontEnd::SetUp();
    if (HasFailure()) return;
    // Camera at the origin looking along +z; one world unit is one pixel.
    MAT4D view;
    Mat4D_SetIdentity(&view);
    ASSERT_EQ(0, SetViewTransformD(&view));
    MAT4D projection = {};
    projection.m[0][0] = 2.0 / kScreenWidth;
    projection.m[1][1] = 2.0 / kScreenHeight;
    projection.m[2][2] = double(1 / (kFar - kNear));
    projection.m[3][2] = double(-kNear / (kFar - kNear));
    projection.m[3][3] = 1;
    ASSERT_EQ(0, SetCameraProjectionMatrixD(&projection));
    ASSERT_EQ(0, SetDepthTest3D(1));
    ASSERT_EQ(0, SetDepthWrite3D(1));
    ASSERT_EQ(0, SetDefaultLightEnable(0));
  }
  void TearDown() override {
    SetPerPixelLighting(false);
    SetLightingEnable(1);  // outlives the library's shut-down
    FrontEnd::TearDown();
  }

  // A case's lighting mode, lights and material on a cleared screen, into *s; false where the device
  // has no such lighting mode (the case is left out).
  bool Begin(const Case &c, Scene *s);

  // Applies the scene's material and lights (the colours reach the solid through its vertices).
  void Apply(const Scene &s) {
    MATERIAL_PARAM m = {{1, 1, 1, 1},
                        {float(s.materialAmbient.x), float(s.materialAmbient.y), float(s.materialAmbient.z), 1},
                        {1, 1, 1, 1},
                        {float(s.emissive.x), float(s.emissive.y), float(s.emissive.z), 0},
                        float(s.power)};
    ASSERT_EQ(0, SetDrawMaterialParam(m));
    for (const Light &l : s.lights) {
      const int handle = l.kind == 3 ? CreateDirectionalLight(VEC3F{float(l.direction.x), float(l.direction.y),
                                                                     float(l.direction.z)})
                                     : Graphics_Light_Create();
      ASSERT_GE(handle, 0);
      LIGHT_DATA *record = Graphics_Light_GetData(handle);
      ASSERT_NE(record, nullptr);
      LIGHT_PARAM &p = record->Param;
      p.Kind = l.kind;
      p.Position = VEC3F{float(l.position.x), float(l.position.y), float(l.position.z)};
      p.Diffuse = COLOR_RGBAF{float(l.diffuse.x), float(l.diffuse.y), float(l.diffuse.z), 0};
      p.Specular = COLOR_RGBAF{float(l.specular.x), float(l.specular.y), float(l.specular.z), 0};
      p.Ambient = COLOR_RGBAF{float(l.ambient.x), float(l.ambient.y), float(l.ambient.z), 0};
      p.Range = float(l.range);
      p.Attenuation0 = float(l.a0), p.Attenuation1 = float(l.a1), p.Attenuation2 = float(l.a2);
      record->Changed = 1;
      g_GraphicsSystem.LightsChanged = 1;
      g_GraphicsSystem.SettingsChanged = 1;
    }
  }

  uint32_t Colour(V3 c) { return MakeColorCode(To8(double(c.x)), To8(double(c.y)), To8(double(c.z))); }

  // Compares the screen with the reference wherever the pixel and its eight neighbours hit the same
  // part of the solid; returns how many pixels were compared.
  int Compare(const Scene &s, const Intersect &intersect, int tolerance, const char *what) {
    const std::vector<Rgba> screen = Screen();
    EXPECT_EQ(screen.size(), size_t(kScreenWidth * kScreenHeight));
    if (screen.size() != size_t(kScreenWidth * kScreenHeight)) return 0;
    int compared = 0, bad = 0;
    for (int y = 1; y + 1 < kScreenHeight; ++y) {
      for (int x = 1; x + 1 < kScreenWidth; ++x) {
        const V3 ray = PixelRay(x, y);
        const auto hit = intersect(ray.x, ray.y);
        if (!hit || hit->part == kNotCompared) continue;
        bool interior = true;
        for (int dy = -2; dy <= 2 && interior; ++dy) {
          for (int dx = -2; dx <= 2 && interior; ++dx) {
            const auto around = intersect(ray.x + dx, ray.y - dy);
            interior = around && around->part == hit->part;
          }
        }
        if (!interior) continue;
        ++compared;
        const Rgba want = Shade(s, *hit), got = screen[size_t(y) * kScreenWidth + x];
        if (!Near(Rgba{got.r, got.g, got.b, 255}, want, tolerance) && ++bad <= 4) {
          ADD_FAILURE() << what << " at " << x << "," << y << ": got " << Describe(got) << " want " << Describe(want);
        }
      }
    }
    EXPECT_EQ(bad, 0) << what << ": " << bad << " of " << compared << " pixels differ";
    return compared;
  }
};

const Light kSun = {3, {0, 0, 0}, {-1, -1.2L, 1.5L}, {0.9L, 0.8L, 0.7L}, {0.6L, 0.6L, 0.6L}, {0.3L, 0.25L, 0.2L}, 0, 1, 0, 0};
const Light kLamp = {1, {-150, 140, 150}, {0, 0, 0}, {1, 0.9L, 0.8L}, {0.8L, 0.8L, 0.8L}, {0.2L, 0.2L, 0.3L}, 2000, 0.6L, 0.0015L, 0.0000005L};
// Weaker lights from the other side, so that a fourth light past the first three shows.
const Light kFill = {3, {0, 0, 0}, {1.2L, 0.3L, 1}, {0.2L, 0.15L, 0.25L}, {0.3L, 0.3L, 0.3L}, {0.05L, 0.05L, 0.05L}, 0, 1, 0, 0};
const Light kLowLamp = {1, {170, -130, 160}, {0, 0, 0}, {0.2L, 0.3L, 0.4L}, {0.4L, 0.4L, 0.4L}, {0.05L, 0.05L, 0.1L}, 2000, 1, 0.001L, 0.000001L};

Scene MakeScene(std::vector<Light> lights, V3 specular) {
  Scene s;
  s.diffuse = {200 / 255.0L, 160 / 255.0L, 90 / 255.0L};
  s.specular = specular;
  s.materialAmbient = {0.5L, 0.5L, 0.5L};
  s.emissive = {0.05L, 0.04L, 0.03L};
  s.power = 16;
  s.lights = std::move(lights);
  return s;
}

// Per vertex the specular highlight is spread between vertices; those cases are compared without it.
// A point light lit per vertex is compared on the sphere only: the capsule's and the cone's long
// triangles interpolate its direction and attenuation over too long a way.
struct Case {
  const char *name;
  bool perPixel;
  std::vector<Light> lights;
  bool specular;
};

const Case kCases[] = {
    {"directional, per vertex", false, {kSun}, false},
    {"point, per vertex", false, {kLamp}, false},
    {"directional, per pixel", true, {kSun}, true},
    {"point and directional, per pixel", true, {kLamp, kSun}, true},
    {"four lights, per pixel", true, {kLamp, kSun, kFill, kLowLamp}, true},
};
const Case kLongSolidCases[] = {kCases[0], kCases[2], kCases[3]};

bool Lit3D::Begin(const Case &c, Scene *s) {
  if (!SetPerPixelLighting(c.perPixel)) return false;
  DestroyAllLightsButDefault();
  *s = MakeScene(c.lights, c.specular ? V3{1, 1, 1} : V3{0, 0, 0});
  Apply(*s);
  Clear(0, 0, 0, 255);
  return true;
}

TEST_F(Lit3D, SphereMatchesTheReference) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Scene s;
    if (!Begin(c, &s)) continue;
    const V3 centre = {10, -5, 300};
    ASSERT_EQ(0, Draw3DSphere(VEC3F{10, -5, 300}, 90, 60, Colour(s.diffuse), Colour(s.specular), 1));
    EXPECT_GT(Compare(s, Sphere(centre, 90), 6, c.name), 15000);
  }
}

TEST_F(Lit3D, CapsuleMatchesTheReference) {
  for (const Case &c : kLongSolidCases) {
    SCOPED_TRACE(c.name);
    Scene s;
    if (!Begin(c, &s)) continue;
    const V3 a = {-80, -40, 320}, b = {70, 50, 280};
    ASSERT_EQ(0, Draw3DCapsule(VEC3F{-80, -40, 320}, VEC3F{70, 50, 280}, 45, 90, Colour(s.diffuse), Colour(s.specular), 1));
    EXPECT_GT(Compare(s, Capsule(a, b, 45), 6, c.name), 8000);
  }
}

TEST_F(Lit3D, ConeMatchesTheReference) {
  for (const Case &c : kLongSolidCases) {
    SCOPED_TRACE(c.name);
    Scene s;
    if (!Begin(c, &s)) continue;
    const V3 apex = {-30, 90, 260}, base = {20, -60, 330};
    ASSERT_EQ(0, Draw3DCone(VEC3F{-30, 90, 260}, VEC3F{20, -60, 330}, 70, 400, Colour(s.diffuse), Colour(s.specular), 1));
    // Towards the apex every side triangle's normals lean to its first segment's (the apex vertex
    // carries that one normal), by up to a segment's angle at the apex: many segments keep the lean
    // small, and the part nearest the apex is left out, since a specular highlight magnifies it.
    const Intersect cone = Cone(apex, base, 70);
    const Intersect awayFromApex = [&](Real x, Real y) -> std::optional<Hit> {
      auto hit = cone(x, y);
      if (hit && (x - apex.x) * (x - apex.x) + (y - apex.y) * (y - apex.y) < 30 * 30) hit->part = kNotCompared;
      return hit;
    };
    EXPECT_GT(Compare(s, awayFromApex, 6, c.name), 8000);
  }
}

TEST_F(Lit3D, AnAddedColourLiftsAOneColourSolidLitPerPixel) {
  // One colour without a highlight lit per pixel: the back ends draw such solids with their plainest
  // pixel shaders, and an added colour must still reach every pixel.
  SetPerPixelLighting(true);
  const Scene s = MakeScene({kSun}, V3{0, 0, 0});
  Apply(s);
  auto draw = [&] {
    Clear(0, 0, 0, 255);
    EXPECT_EQ(0, Draw3DSphere(VEC3F{0, 0, 300}, 100, 40, Colour(s.diffuse), 0, 1));
    return Screen();
  };
  const std::vector<Rgba> plain = draw();
  ASSERT_EQ(0, SetAddedDrawColor(40, 0, 24));
  const std::vector<Rgba> lifted = draw();
  ASSERT_EQ(0, SetAddedDrawColor(0, 0, 0));
  const std::vector<Rgba> again = draw();
  ASSERT_EQ(plain.size(), size_t(kScreenWidth * kScreenHeight));
  ASSERT_EQ(lifted.size(), plain.size());
  ASSERT_EQ(again.size(), plain.size());
  // The sphere's inside, well away from its outline: 60 pixels round the centre of the screen.
  int compared = 0, bad = 0;
  for (int y = kScreenHeight / 2 - 60; y <= kScreenHeight / 2 + 60; ++y) {
    for (int x = kScreenWidth / 2 - 60; x <= kScreenWidth / 2 + 60; ++x) {
      const int dx = x - kScreenWidth / 2, dy = y - kScreenHeight / 2;
      if (dx * dx + dy * dy > 60 * 60) continue;
      const size_t i = size_t(y) * kScreenWidth + x;
      const Rgba a = plain[i], want = {uint8_t(std::min(255, a.r + 40)), a.g, uint8_t(std::min(255, a.b + 24)), 255};
      ++compared;
      if ((!Near(Rgba{lifted[i].r, lifted[i].g, lifted[i].b, 255}, want, 2) ||
           !Near(Rgba{again[i].r, again[i].g, again[i].b, 255}, Rgba{a.r, a.g, a.b, 255}, 0)) &&
          ++bad <= 4) {
        ADD_FAILURE() << "at " << x << "," << y << ": without " << Describe(a) << ", with " << Describe(lifted[i])
                      << ", taken off again " << Describe(again[i]);
      }
    }
  }
  EXPECT_GT(compared, 10000);
  EXPECT_EQ(bad, 0) << bad << " of " << compared << " pixels";
}

TEST_F(Lit3D, LinearAndExponentialFogBlendTowardsTheFogColour) {
  // Per pixel where the back end has it; the scene has no highlight, so per-vertex lighting matches too.
  SetPerPixelLighting(true);
  Scene s = MakeScene({kSun}, V3{0, 0, 0});
  Apply(s);
  s.fogColor = {0, 0.25L, 1};
  ASSERT_EQ(0, SetDrawFogColor(0, 64, 255));
  ASSERT_EQ(0, SetDrawFogEnable(1));
  {
    SCOPED_TRACE("linear");
    s.fogMode = 3, s.fogStart = 200, s.fogEnd = 420;
    ASSERT_EQ(0, SetDrawFogRange(200, 420));
    Clear(0, 0, 0, 255);
    ASSERT_EQ(0, Draw3DSphere(VEC3F{0, 0, 300}, 100, 60, Colour(s.diffuse), 0, 1));
    EXPECT_GT(Compare(s, Sphere(V3{0, 0, 300}, 100), 6, "linear fog"), 20000);
  }
  {
    SCOPED_TRACE("exponential");
    s.fogMode = 1, s.fogDensity = 0.004L;
    ASSERT_EQ(0, Graphics_Hardware_SetFogMode(1));
    ASSERT_EQ(0, SetFogDensity(0.004f));
    Clear(0, 0, 0, 255);
    ASSERT_EQ(0, Draw3DSphere(VEC3F{0, 0, 300}, 100, 60, Colour(s.diffuse), 0, 1));
    EXPECT_GT(Compare(s, Sphere(V3{0, 0, 300}, 100), 6, "exponential fog"), 20000);
  }
}

// Blend mode 0 with 3D vertices: drawn transparent, a Graph whose alpha is half blends by it, and
// without a Graph the shared white texture (whose picture has an alpha channel) takes its place, so
// the vertices' alpha blends; drawn not transparent, both cover. Unlit, so each pixel is the vertex
// colour times the texel; the expected colours are worked out here from the blend factors (source
// alpha, inverse source alpha).
TEST_F(Lit3D, ModeZeroBlendsThreeDVerticesByAlphaOnlyWhenTransparent) {
  ASSERT_EQ(0, SetLightingEnable(0));
  ASSERT_EQ(0, SetDepthTest3D(0));
  ASSERT_EQ(0, SetCurrentBlendMode(0, 255));
  Clear(0, 0, 255, 255);
  const uint32_t texel = 0x80C86432u;  // alpha 128 over (200, 100, 50)
  const int graph = MakeGraph(4, 4, [&](int, int) { return texel; }, true);
  // A square of world x from left to left + 60 (one unit a pixel), y from -30 to 30, at depth 300.
  auto square = [&](float left, uint32_t diffuse, int withGraph, int transFlag) {
    VERTEX3D v[4] = {};
    const float corners[4][2] = {{left, 30}, {left + 60, 30}, {left, -30}, {left + 60, -30}};
    for (int i = 0; i < 4; ++i) {
      v[i].Position = VEC3F{corners[i][0], corners[i][1], 300};
      v[i].Normal = VEC3F{0, 0, -1};
      v[i].Diffuse = diffuse;
      v[i].u = float(i & 1), v[i].v = float(i >> 1);
    }
    const uint16_t index[6] = {0, 1, 2, 2, 1, 3};
    ASSERT_EQ(0, DrawIndexedVertices3D(v, 4, index, 6, PRIMITIVE_TRIANGLELIST, withGraph ? graph : DRAW_VERTICES_NO_GRAPH,
                                       transFlag));
  };
  square(-150, 0xFFFFFFFFu, 1, 1);  // the Graph, transparent
  square(-70, 0x8028C85Au, 0, 1);   // no Graph, vertex alpha 128 over (40, 200, 90)
  square(10, 0xFFFFFFFFu, 1, 0);    // the Graph, not transparent
  square(90, 0x8028C85Au, 0, 0);    // no Graph, not transparent
  const std::vector<Rgba> screen = Screen();
  ASSERT_EQ(screen.size(), size_t(kScreenWidth * kScreenHeight));
  const double a = 128 / 255.0;
  auto over = [&](int r, int g, int b) { return Rgba{To8(r / 255.0 * a), To8(g / 255.0 * a), To8(b / 255.0 * a + (1 - a)), 255}; };
  const struct {
    float left;
    Rgba want;
    const char *what;
  } expected[] = {
      {-150, over(200, 100, 50), "the Graph, transparent"},
      {-70, over(40, 200, 90), "no Graph, transparent"},
      {10, Rgba{200, 100, 50, 255}, "the Graph, not transparent"},
      {90, Rgba{40, 200, 90, 255}, "no Graph, not transparent"},
  };
  for (const auto &e : expected) {
    int bad = 0;
    // Pixels two or more inside the square's edges.
    for (int py = kScreenHeight / 2 - 28; py < kScreenHeight / 2 + 28; ++py) {
      for (int px = int(e.left) + kScreenWidth / 2 + 2; px < int(e.left) + kScreenWidth / 2 + 58; ++px) {
        const Rgba got = screen[size_t(py) * kScreenWidth + px];
        if (!Near(Rgba{got.r, got.g, got.b, 255}, e.want, 3) && ++bad <= 3) {
          ADD_FAILURE() << e.what << " at " << px << "," << py << ": got " << Describe(got) << " want " << Describe(e.want);
        }
      }
    }
    EXPECT_EQ(bad, 0) << e.what;
  }
}

}  // namespace
