// The procedural-model record: reading it from the effect binary, and the cache ordering.

#include "PyProceduralModel.h"

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "PyInstanceGlobal.h"
#include "PyNoise.h"

namespace Pyrelith {

// ---- Constants --------------------------------------------------------------------------------------------

// Fields added at this version: twist, the high colour row, the colour centre, colour noise and UVs.
static constexpr int32_t PY_PROCEDURAL_NEW_VERSION = 1608;

// ---- Internal functions --------------------------------------------------------------------------------------

static void Procedural_ReadFloats(EffectBinaryReader &reader, float *out, int count) { reader.ReadInto(out, count); }
static void Procedural_ReadInt(EffectBinaryReader &reader, int32_t &out) { reader.ReadInto(out); }
static void Procedural_ReadFloat2(EffectBinaryReader &reader, Float2 &v) { reader.ReadInto(&v.x, 2); }
// Fills the vector as a plain run of floats, so x, y and z must stay adjacent members in this
// order.
static void Procedural_ReadFloat3(EffectBinaryReader &reader, Float3 &v) { reader.ReadInto(&v.x, 3); }

static void Procedural_ReadColor(EffectBinaryReader &reader, Rgba8 &c) {
  uint8_t b[4];
  // The colour is assigned only when all four bytes were read; otherwise it keeps its earlier
  // value.
  if (reader.ReadBytes(b, 4)) c = Rgba8(b[0], b[1], b[2], b[3]);
}

// Lexicographic comparison of n values; an unordered pair (a NaN) ends the comparison as "not less".
enum PY_ORDER { PY_ORDER_LESS, PY_ORDER_GREATER, PY_ORDER_EQUAL, PY_ORDER_UNORDERED };

// The first pair that differs decides: (1, 5) is less than (2, 0). Only < and == are used, so the
// same code serves integers, floats and colour bytes.
template <class T> static PY_ORDER Procedural_Compare(const T *a, const T *b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i] < b[i]) return PY_ORDER_LESS;
    if (b[i] < a[i]) return PY_ORDER_GREATER;
    if (!(a[i] == b[i])) return PY_ORDER_UNORDERED;
  }
  return PY_ORDER_EQUAL;
}

// ---- Public functions ----------------------------------------------------------------------------------------

void ProceduralModelSettings::Load(EffectBinaryReader &reader, int32_t version) {
  const bool isNew = version >= PY_PROCEDURAL_NEW_VERSION;
  // The type decides which group follows in the stream; any other value reads no group and goes
  // straight on to the primitive. The order of the reads below is the format itself, so a field
  // moved here misreads everything after it.
  Procedural_ReadInt(reader, type);
  if (type == 0) {
    // Reads two neighbouring members through the address of the first, so the declaration order of
    // the group is part of the format. The other multi-value reads here rely on the same thing.
    Procedural_ReadFloats(reader, &typeGroup.mesh.angleBegin, 2);
    Procedural_ReadInt(reader, typeGroup.mesh.divisionsAround);
    Procedural_ReadInt(reader, typeGroup.mesh.divisionsAlong);
    // Older data has no twist; the member then keeps the value it had before Load.
    if (isNew) Procedural_ReadFloats(reader, &typeGroup.mesh.twist, 1);
  } else if (type == 1) {
    Procedural_ReadInt(reader, typeGroup.ribbon.crossSection);
    Procedural_ReadFloats(reader, &typeGroup.ribbon.turns, 1);
    Procedural_ReadInt(reader, typeGroup.ribbon.vertexCount);
    Procedural_ReadFloats(reader, typeGroup.ribbon.ribbonSizes, 2);
    Procedural_ReadFloats(reader, typeGroup.ribbon.ribbonAngles, 2);
    Procedural_ReadFloats(reader, &typeGroup.ribbon.phaseNoise, 2);
    Procedural_ReadInt(reader, typeGroup.ribbon.wireCount);
  }
  Procedural_ReadInt(reader, primitiveType);
  switch (primitiveType) {
    // The counts per primitive are repeated in primitiveFloats of SettingsLess; a change to one
    // needs the other.
    case 0: Procedural_ReadFloats(reader, &primitiveGroup.sphere.radius, 3); break;
    case 1: Procedural_ReadFloats(reader, &primitiveGroup.cone.radius, 2); break;
    case 2: Procedural_ReadFloats(reader, &primitiveGroup.cylinder.radiusStart, 3); break;
    case 3: Procedural_ReadFloats(reader, &primitiveGroup.spline.points[0][0], 8); break;
    default: break;
  }
  Procedural_ReadInt(reader, axisType);
  // The lists run in stream order.
  for (Float2 *v : {&tiltFrequency, &tiltOffset, &tiltPower}) Procedural_ReadFloat2(reader, *v);
  for (Float3 *v : {&waveFrequency, &waveOffset, &wavePower, &curlFrequency, &curlOffset, &curlPower}) {
    Procedural_ReadFloat3(reader, *v);
  }
  for (int i = 0; i < 6; ++i) Procedural_ReadColor(reader, colors[i]);
  if (isNew) {
    // The third colour row follows the first six colours only in newer data.
    for (int i = 6; i < 9; ++i) Procedural_ReadColor(reader, colors[i]);
    Procedural_ReadFloat2(reader, colorCenterPosition);
  } else {
    // Older data has two rows, so the first row is reused as the third and the gradient mirrors
    // about the middle row.
    for (int i = 0; i < 3; ++i) colors[6 + i] = colors[i];
  }
  Procedural_ReadFloat2(reader, colorCenterArea);
  if (isNew) {
    for (Float3 *v : {&colorNoiseFrequency, &colorNoiseOffset, &colorNoisePower}) Procedural_ReadFloat3(reader, *v);
    Procedural_ReadFloat2(reader, uvPosition);
    Procedural_ReadFloat2(reader, uvSize);
  } else {
    // Zero power makes AddColorNoise return at once. The colour centre and the UV rectangle are
    // not touched for older data and keep their previous values.
    colorNoiseFrequency = colorNoiseOffset = colorNoisePower = Float3();
  }
}

// Compares only the groups that the type and the primitive select, so values left in an unselected
// group cannot tell two records apart. Equal records give false both ways, as an ordered container
// requires.
bool SettingsLess(const ProceduralModelSettings &a, const ProceduralModelSettings &b) {
  PY_ORDER o = Procedural_Compare(&a.type, &b.type, 1);
  // One step of the ordering: stop with its answer unless the fields were equal.
#define PY_STEP(expression)                    \
  o = (expression);                            \
  if (o != PY_ORDER_EQUAL) return o == PY_ORDER_LESS
  // Past this point both types are equal, so testing a.type alone is enough to choose the group
  // for both sides.
  if (o != PY_ORDER_EQUAL) return o == PY_ORDER_LESS;
  if (a.type == 0) {
    const auto &x = a.typeGroup.mesh, &y = b.typeGroup.mesh;
    PY_STEP(Procedural_Compare(&x.angleBegin, &y.angleBegin, 2));
    // Covers divisionsAround and the integer behind it.
    PY_STEP(Procedural_Compare(&x.divisionsAround, &y.divisionsAround, 2));
    PY_STEP(Procedural_Compare(&x.twist, &y.twist, 1));
  } else if (a.type == 1) {
    const auto &x = a.typeGroup.ribbon, &y = b.typeGroup.ribbon;
    PY_STEP(Procedural_Compare(&x.crossSection, &y.crossSection, 1));
    PY_STEP(Procedural_Compare(&x.turns, &y.turns, 1));
    PY_STEP(Procedural_Compare(&x.vertexCount, &y.vertexCount, 1));
    PY_STEP(Procedural_Compare(x.ribbonSizes, y.ribbonSizes, 2));
    PY_STEP(Procedural_Compare(x.ribbonAngles, y.ribbonAngles, 2));
    PY_STEP(Procedural_Compare(&x.phaseNoise, &y.phaseNoise, 2));
    PY_STEP(Procedural_Compare(&x.wireCount, &y.wireCount, 1));
  }
  PY_STEP(Procedural_Compare(&a.primitiveType, &b.primitiveType, 1));
  static const int primitiveFloats[4] = {3, 2, 3, 8};
  if (a.primitiveType >= 0 && a.primitiveType < 4) {
    // Every primitive is read through the spline member, which relies on the groups starting at
    // the same address. The count stops the comparison at the values this primitive uses.
    PY_STEP(Procedural_Compare(&a.primitiveGroup.spline.points[0][0], &b.primitiveGroup.spline.points[0][0],
                               primitiveFloats[a.primitiveType]));
  }
  PY_STEP(Procedural_Compare(&a.axisType, &b.axisType, 1));
  // Tilt, wave and curl values: 6 + 18 consecutive floats.
  PY_STEP(Procedural_Compare(&a.tiltFrequency.x, &b.tiltFrequency.x, 6));
  PY_STEP(Procedural_Compare(&a.waveFrequency.x, &b.waveFrequency.x, 18));
  // Nine colours of four bytes, compared as one run; this needs r, g, b, a to be tightly packed.
  PY_STEP(Procedural_Compare(&a.colors[0].r, &b.colors[0].r, 36));
  // Four floats: the centre position and the area declared directly after it. The UV step below
  // pairs position and size in the same way.
  PY_STEP(Procedural_Compare(&a.colorCenterPosition.x, &b.colorCenterPosition.x, 4));
  PY_STEP(Procedural_Compare(&a.colorNoiseFrequency.x, &b.colorNoiseFrequency.x, 9));
  PY_STEP(Procedural_Compare(&a.uvPosition.x, &b.uvPosition.x, 4));
#undef PY_STEP
  return false;
}

// ---- Generation -----------------------------------------------------------------------------------------------

namespace {

constexpr float kPi = 3.1415927f;
// Meshes larger than this are refused (counts come from the effect data).
constexpr int64_t kVertexLimit = int64_t(1) << 20;

Vec3f FastNormalize(const Vec3f &v) {
  const float q = v.LengthSq();
  // A zero vector stays zero, and a NaN length fails the test and also gives zero. Callers use the
  // zero result as "no direction".
  return q > 0 ? v * RsqrtEstimate(q) : Vec3f();
}

// The profile: (radius, height) at t along it.
struct Profile {
  // Only a reference is kept, so the settings must outlive the profile.
  const ProceduralModelSettings &s;
  CubicSpline spline;
  float lengths[3] = {0, 0, 0}, sum = 0;

  explicit Profile(const ProceduralModelSettings &settings) : s(settings) {
    if (s.primitiveType != 3) return;
    const auto &p = s.primitiveGroup.spline.points;
    for (int i = 0; i < 4; ++i) spline.AddPoint(Vec3f(p[i][0], p[i][1], 0));
    spline.Build();
    for (int i = 0; i < 3; ++i) {
      // These are the straight distances between control points, not arc lengths of the curve; At
      // uses them to spread t over the three segments.
      lengths[i] = std::sqrt((p[i + 1][0] - p[i][0]) * (p[i + 1][0] - p[i][0]) + (p[i + 1][1] - p[i][1]) * (p[i + 1][1] - p[i][1]));
      sum += lengths[i];
    }
  }

  Float2 At(float t) const {
    const float u = std::min(std::max(t, 0.0f), 1.0f);
    switch (s.primitiveType) {
      case 0: {
        const float r = s.primitiveGroup.sphere.radius;
        // Ordering -r and r keeps the clamp valid for a negative radius as well.
        const float lo = std::min(-r, r), hi = std::max(-r, r);
        const float a = std::min(std::max(s.primitiveGroup.sphere.heightStart, lo), hi);
        const float b = std::min(std::max(s.primitiveGroup.sphere.heightEnd, lo), hi);
        // Turns a height on the sphere into its latitude. With radius 2, height 0 gives 0 and
        // height 2 gives a quarter turn. The inner max absorbs a slightly negative difference from
        // rounding.
        const float a0 = std::atan2(a, std::sqrt(std::max(r * r - a * a, 0.0f)));
        const float a1 = std::atan2(b, std::sqrt(std::max(r * r - b * b, 0.0f)));
        // Uses t rather than the clamped u, so the samples BuildWires takes just past 1 continue
        // along the circle. At exactly 1 the end angle is taken directly, free of rounding.
        const float alpha = t == 1.0f ? a1 : a0 + (a1 - a0) * t;
        return {r * std::cos(alpha), r * std::sin(alpha)};
      }
      case 1: {
        const float h = s.primitiveGroup.cone.height * u;
        // A cone of height 0 has radius 0 (the ratio would be 0 / 0).
        const float k = s.primitiveGroup.cone.height != 0 ? s.primitiveGroup.cone.radius / s.primitiveGroup.cone.height : 0;
        // The tip is at height 0 and the radius grows in proportion to the height, reaching the
        // full radius at t = 1.
        return {k * h, h};
      }
      case 2: {
        const auto &c = s.primitiveGroup.cylinder;
        return {c.radiusStart + (c.radiusEnd - c.radiusStart) * u, c.height * u};
      }
      default: {
        // Walks the chord lengths to find the segment. With lengths 1, 2, 1 and t = 0.5, c starts
        // at 2, drops to 1 after the first segment, and the spline is evaluated at 1.5.
        float c = u * sum;
        for (int i = 0; i < 3; ++i) {
          if (c <= lengths[i]) {
            // A segment of length 0 uses its start, which avoids 0 / 0.
            const Vec3f v = spline.Evaluate(float(i) + (lengths[i] > 0 ? c / lengths[i] : 0.0f));
            return {v.x, v.y};
          }
          c -= lengths[i];
        }
        // Rounding in the subtractions can leave c just above the last length; the curve's end
        // point is used then.
        const Vec3f v = spline.Evaluate(3);
        return {v.x, v.y};
      }
    }
  }

  // The point at angle theta about the vertical axis (polynomial sine and cosine).
  Vec3f Point(float t, float theta) const {
    const Float2 rh = At(t);
    float sn, cs;
    PolySinCos(theta, sn, cs);
    // Angle 0 points along +z and a quarter turn along +x; the profile height becomes y.
    return {rh.x * sn, rh.y, rh.x * cs, 0};
  }
};

struct Deformer {
  const ProceduralModelSettings &s;
  const CurlField &curl;

  // Applies tilt, then wave, then curl, each to the result of the one before. The outcome depends
  // on the position alone, so coincident vertices remain coincident.
  Vec3f operator()(const Vec3f &p) const {
    const float alpha = std::sin(p.y * s.tiltFrequency.x + s.tiltOffset.x) * s.tiltPower.x;
    const float beta = std::sin(p.y * s.tiltFrequency.y + s.tiltOffset.y) * s.tiltPower.y;
    Vec3f q = p;
    // Without tilt the axes below would come out as plain x and z, so the point is kept as it is
    // and avoids the error of the normalizations.
    if (alpha != 0 || beta != 0) {
      const Vec3f B(std::cos(alpha), std::sin(alpha), 0), A(0, std::sin(beta), std::cos(beta));
      const Vec3f n = FastNormalize(Vec3f::Cross(A, B));
      const Vec3f m = FastNormalize(Vec3f::Cross(B, n));
      // Height is carried over unchanged while x and z are laid along the tilted axes B and m, so
      // each ring leans by an amount that depends on its height.
      q = B * p.x + Vec3f(0, p.y, 0) + m * p.z;
    }
    // All three waves are driven by the tilted height q.y.
    const Vec3f r = q + Vec3f(std::sin(q.y * s.waveFrequency.x + s.waveOffset.x) * s.wavePower.x,
                              std::sin(q.y * s.waveFrequency.y + s.waveOffset.y) * s.wavePower.y,
                              std::sin(q.y * s.waveFrequency.z + s.waveOffset.z) * s.wavePower.z, 0);
    // Zero power would cancel the curl, so its costly sampling is skipped.
    if (s.curlPower.x == 0 && s.curlPower.y == 0 && s.curlPower.z == 0) return r;
    const Vec3f at = r * Vec3f::FromFloat3(s.curlFrequency) + Vec3f::FromFloat3(s.curlOffset);
    return r + Vec3f::FromFloat3(s.curlPower) * curl.Sample(at);
  }
};

// Solves the two edge equations for the change of position per unit of u. The denominator is twice
// the signed area of the triangle in UV space; when it is 0 there is no such direction and the
// result is zero.
Vec3f FaceTangent(const GeneratedVertex &v0, const GeneratedVertex &v1, const GeneratedVertex &v2) {
  const Vec3f dp1 = v1.position - v0.position, dp2 = v2.position - v1.position;
  const float du1 = v1.uv.x - v0.uv.x, dv1 = v1.uv.y - v0.uv.y;
  const float du2 = v2.uv.x - v1.uv.x, dv2 = v2.uv.y - v1.uv.y;
  const float den = du1 * dv2 - du2 * dv1;
  if (den == 0) return {};
  return FastNormalize((dp1 * dv2 - dp2 * dv1) / den);
}

uint64_t Fnv(float f) {
  if (f == 0) f = 0;  // both zeros hash as +0
  uint8_t b[4];
  std::memcpy(b, &f, 4);
  uint64_t h = 14695981039346656037ull;
  for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

struct PositionKey {
  float x, y, z;
  bool operator==(const PositionKey &o) const { return x == o.x && y == o.y && z == o.z; }
};

struct PositionKeyHasher {
  // The sum ignores which axis a value came from, so (1, 2, 3) and (3, 2, 1) collide; the equality
  // test tells them apart.
  size_t operator()(const PositionKey &k) const { return size_t(Fnv(k.x) + Fnv(k.y) + Fnv(k.z)); }
};

// Snaps to a grid of 1/1024: x = 0.5004 gives 512 and x = 0.5006 gives 513. Close points on either
// side of a rounding boundary therefore get different keys.
PositionKey KeyOf(const Vec3f &p) { return {std::round(p.x * 1024), std::round(p.y * 1024), std::round(p.z * 1024)}; }

// Groups by position instead of by index, so vertices duplicated for their UVs, as at the seam of
// a closed shape, get the same normal and tangent.
void SmoothNormals(GeneratedMesh &mesh) {
  struct Sum {
    Vec3f normal, tangent;
    int count = 0;
  };
  std::unordered_map<PositionKey, Sum, PositionKeyHasher> groups;
  auto &v = mesh.vertices;
  for (const ModelFace &f : mesh.faces) {
    const int32_t idx[3] = {f.a, f.b, f.c};
    const Vec3f &p0 = v[size_t(f.a)].position, &p1 = v[size_t(f.b)].position, &p2 = v[size_t(f.c)].position;
    // A triangle with an edge this short has no dependable normal; it leaves the sums and counts
    // alone.
    const bool degenerate = (p1 - p0).Length() < 1e-4f || (p2 - p0).Length() < 1e-4f || (p2 - p1).Length() < 1e-4f;
    Vec3f n, t;
    if (!degenerate) {
      // Each face adds a unit normal, so large and small faces weigh the same. The factor order
      // must match the winding of the builders, or the normals point the other way.
      n = FastNormalize(Vec3f::Cross(p2 - p0, p1 - p0));
      t = FaceTangent(v[size_t(f.a)], v[size_t(f.b)], v[size_t(f.c)]);
    }
    for (int32_t i : idx) {
      Sum &g = groups[KeyOf(v[size_t(i)].position)];
      if (degenerate) continue;
      g.normal += n;
      g.tangent += t;
      g.count += 1;
    }
  }
  for (GeneratedVertex &x : v) {
    auto it = groups.find(KeyOf(x.position));
    // A vertex of no face (or only degenerate ones) keeps zero vectors.
    if (it == groups.end() || it->second.count == 0) {
      x.normal = x.tangent = Vec3f();
      continue;
    }
    // Faces that cancel each other out leave a zero normal.
    x.normal = FastNormalize(it->second.normal / float(it->second.count));
    x.tangent = FastNormalize(it->second.tangent / float(it->second.count));
  }
}

void CombineMeshes(GeneratedMesh &a, GeneratedMesh &b) {
  // Taken before the insertion, as it is the offset that moves b's indices behind a's vertices.
  const int32_t base = int32_t(a.vertices.size());
  a.vertices.insert(a.vertices.end(), b.vertices.begin(), b.vertices.end());
  for (ModelFace f : b.faces) a.faces.push_back({f.a + base, f.b + base, f.c + base});
  b.vertices.clear();
  b.faces.clear();
}

bool BuildRevolved(const ProceduralModelSettings &s, const Profile &profile, const Deformer &deform, GeneratedMesh &mesh) {
  const auto &g = s.typeGroup.mesh;
  // Fewer than two columns or rows would divide by zero in the parameters.
  const int64_t C = std::max(g.divisionsAround, 2), N = std::max(g.divisionsAlong, 2);
  // The product is 64-bit, so large counts cannot wrap past the limit. The limit also keeps the
  // indices within int32.
  if (C * N > kVertexLimit) return false;
  const float begin = g.angleBegin * kPi / 180, end = g.angleEnd * kPi / 180;
  // A sweep of a whole number of turns counts as closed, and so does a sweep of 0.
  const bool closed = std::fmod(std::fabs(g.angleBegin - g.angleEnd), 360.0f) < 1e-6f;
  mesh.vertices.resize(size_t(C * N));
  for (int64_t i = 0; i < N; ++i) {
    const float b = float(i) / float(N - 1), t = std::min(std::max(b, 0.0f), 1.0f);
    for (int64_t j = 0; j < C; ++j) {
      // Columns spread over the whole sweep, both ends included: 0 to 360 degrees with C = 5 gives
      // 0, 90, 180, 270, 360. The twist adds its number of turns in proportion to t.
      const float theta = (end - begin) * float(j) / float(C - 1) + begin + g.twist * 2 * kPi * t;
      GeneratedVertex &v = mesh.vertices[size_t(i * C + j)];
      v.position = profile.Point(t, theta);
      v.uv = {float(j) / float(C - 1), 1 - b};
    }
    // Sine and cosine at both ends of a full turn may differ in the last bits, so the position is
    // copied to shut the seam. The column itself stays, since its u is 1 and not 0.
    if (closed) mesh.vertices[size_t(i * C + C - 1)].position = mesh.vertices[size_t(i * C)].position;
  }
  for (int64_t i = 0; i + 1 < N; ++i) {
    for (int64_t j = 0; j + 1 < C; ++j) {
      // a and bb are neighbours in one row, c and d those in the next. With C = 3 the first cell
      // has 0, 1, 3, 4 and gives the faces (0, 4, 1) and (0, 3, 4).
      const int32_t a = int32_t(i * C + j), bb = a + 1, c = int32_t((i + 1) * C + j), d = c + 1;
      mesh.faces.push_back({a, d, bb});
      mesh.faces.push_back({a, c, d});
    }
  }
  // Deforming after the seam copy keeps the seam closed, as equal inputs give equal outputs.
  for (GeneratedVertex &v : mesh.vertices) v.position = deform(v.position);
  return true;
}

bool BuildWires(const ProceduralModelSettings &s, const Profile &profile, const Deformer &deform, RandObject &random,
                GeneratedMesh &mesh) {
  const auto &g = s.typeGroup.ribbon;
  static const float kStrip[3][3] = {{0.5f, 0, 0}, {0, 0, 0}, {-0.5f, 0, 0}};
  // The middle point appears twice so that each of the two crossing strips has its own vertices
  // and runs u from 0 to 1.
  static const float kCross[6][3] = {{0.5f, 0, 0}, {0, 0, 0}, {-0.5f, 0, 0}, {0, 0, -0.5f}, {0, 0, 0}, {0, 0, 0.5f}};
  static const float kPoint[1][3] = {{0, 0, 0}};
  static const float kStripU[3] = {0, 0.5f, 1}, kCrossU[6] = {0, 0.5f, 1, 0, 0.5f, 1}, kPointU[1] = {0};
  static const int kStripEdges[2][2] = {{0, 1}, {1, 2}}, kCrossEdges[4][2] = {{0, 1}, {1, 2}, {3, 4}, {4, 5}};
  const float(*points)[3] = nullptr;
  const float *us = nullptr;
  const int(*edges)[2] = nullptr;
  int X = 0, E = 0;
  // A point section has vertices but no edges, hence no faces. Any other value leaves X at 0, and
  // the wires are skipped below.
  if (g.crossSection == 0) points = kStrip, us = kStripU, edges = kStripEdges, X = 3, E = 2;
  else if (g.crossSection == 1) points = kCross, us = kCrossU, edges = kCrossEdges, X = 6, E = 4;
  else if (g.crossSection == 2) points = kPoint, us = kPointU, X = 1;
  const int32_t steps = std::max(g.vertexCount, 1);
  // No wires is not a failure: the mesh stays empty and the function still returns true.
  const int32_t wires = std::max(g.wireCount, 0);
  // A path can hold at most steps + 2 points, which is the figure used here. With X = 0 the factor
  // 1 still limits the number of passes.
  if (int64_t(wires) * (int64_t(steps) + 2) * std::max(X, 1) > kVertexLimit) return false;
  for (int32_t w = 0; w < wires; ++w) {
    // All three numbers are drawn before any wire can be skipped, so a skipped wire does not shift
    // the values of those after it.
    const float r1 = random.RandomUnit(), r2 = random.RandomUnit(), r3 = random.RandomUnit();
    // The noise trims both ends. With lengthNoise 0.4 and both draws 0.5 the wire runs from 0.1 to
    // 0.9.
    const float s0 = r1 * g.lengthNoise * 0.5f, e0 = 1 - r2 * g.lengthNoise * 0.5f;
    float theta = (float(w) / float(wires) + (r3 - 0.5f) * g.phaseNoise) * 2 * kPi;
    // Written as a negation so that NaN bounds are skipped too.
    if (!(s0 < e0)) continue;
    // The turns are scaled by the remaining length, so a trimmed wire winds at the same pitch as a
    // full one.
    const float dv = (e0 - s0) / float(steps), dt = (e0 - s0) * g.turns * 2 * kPi / float(steps);
    struct PathPoint {
      Vec3f at, direction, normal;
    };
    std::vector<PathPoint> path;
    // The count is steps or steps + 1; the bound also ends a walk whose steps vanish in rounding.
    for (float v = s0; (v < e0 || path.empty()) && path.size() <= size_t(steps) + 1; v += dv, theta += dt) {
      const Vec3f e = profile.Point(v, theta);
      // The direction comes from a point a ten-thousandth of a step further on. The next line
      // takes similar small steps around and along the surface, and their cross product is the
      // surface normal.
      const Vec3f ahead = profile.Point(v + dv * 1e-4f, theta + dt * 1e-4f);
      const Vec3f ea = profile.Point(v, theta + 1e-4f) - e, ev = profile.Point(v + 1e-4f, theta) - e;
      path.push_back({e, FastNormalize(ahead - e), FastNormalize(Vec3f::Cross(ea, ev))});
    }
    const size_t K = path.size();
    // A single point would divide by zero in gk below.
    if (K < 2 || X == 0) continue;
    GeneratedMesh wire;
    wire.vertices.resize(K * size_t(X));
    for (size_t k = 0; k < K; ++k) {
      const float gk = float(k) / float(K - 1);
      const float phi = (g.ribbonAngles[0] + (g.ribbonAngles[1] - g.ribbonAngles[0]) * gk) * kPi / 180;
      const float sigma = g.ribbonSizes[0] + (g.ribbonSizes[1] - g.ribbonSizes[0]) * gk;
      const PathPoint &pp = path[k];
      const Vec3f b = FastNormalize(Vec3f::Cross(pp.normal, pp.direction));
      // Turns the pair (b, normal) by phi about the path: at 0 degrees a1 is b, at 90 degrees it
      // is the normal.
      const Vec3f a1 = b * std::cos(phi) + pp.normal * std::sin(phi);
      const Vec3f a2 = pp.normal * std::cos(phi) - b * std::sin(phi);
      for (int c = 0; c < X; ++c) {
        GeneratedVertex &v = wire.vertices[k * size_t(X) + size_t(c)];
        // Only the offset from the path is scaled; the section runs from -0.5 to 0.5, so sigma is
        // the full width.
        v.position = (a1 * points[c][0] + pp.direction * points[c][1] + a2 * points[c][2]) * sigma + pp.at;
        v.uv = {us[c], 1 - gk};
      }
    }
    for (size_t k = 0; k + 1 < K; ++k) {
      for (int e = 0; e < E; ++e) {
        // Each edge of the section is joined to the same edge one ring further on, X vertices
        // later, with the winding used in BuildRevolved.
        const int32_t p0 = int32_t(k * size_t(X)) + edges[e][0], q0 = int32_t(k * size_t(X)) + edges[e][1];
        const int32_t p1 = p0 + X, q1 = q0 + X;
        wire.faces.push_back({p0, q1, q0});
        wire.faces.push_back({p0, p1, q1});
      }
    }
    for (GeneratedVertex &v : wire.vertices) v.position = deform(v.position);
    SmoothNormals(wire);
    CombineMeshes(mesh, wire);
  }
  return true;
}

// Blends a grid of three rows along v and three columns along u: first the three colours of the
// row at this v, then those across u. Expects the generated 0 .. 1 UVs.
void PaintGridColors(GeneratedMesh &mesh, const ProceduralModelSettings &s) {
  const float cu = s.colorCenterPosition.x, cv = s.colorCenterPosition.y;
  const float hu = s.colorCenterArea.x / 2, hv = s.colorCenterArea.y / 2;
  const Rgba8 *c = s.colors;
  for (GeneratedVertex &v : mesh.vertices) {
    const float u = v.uv.x, w = v.uv.y;
    Rgba8 row[3];
    if (w < cv - hv) {
      // With centre 0.5 and area 0.2 this band ends at 0.4, so w = 0.2 is halfway from the first
      // row to the middle one. The divisor is positive here because w is never negative.
      const float t = w / (cv - hv);
      for (int k = 0; k < 3; ++k) Rgba8::Lerp(row[k], c[k], c[3 + k], t);
    } else if (w > cv + hv) {
      const float t = 1 - (w - cv - hv) / (cv - hv);
      for (int k = 0; k < 3; ++k) Rgba8::Lerp(row[k], c[6 + k], c[3 + k], t);
    } else {
      for (int k = 0; k < 3; ++k) row[k] = c[3 + k];
    }
    if (u < cu - hu) {
      Rgba8::Lerp(v.color, row[0], row[1], u / (cu - hu));
    } else if (u > cu + hu) {
      Rgba8::Lerp(v.color, row[1], row[2], (u - cu - hu) / (cu - hu));
    } else {
      v.color = row[1];
    }
  }
}

void AddColorNoise(GeneratedMesh &mesh, const ProceduralModelSettings &s) {
  if (s.colorNoisePower.x == 0 && s.colorNoisePower.y == 0 && s.colorNoisePower.z == 0) return;
  const CurlField curl(0, 1.0f, 2);
  for (GeneratedVertex &v : mesh.vertices) {
    // Samples at the deformed position before ApplyAxis, so the pattern does not depend on the
    // chosen axis.
    const Vec3f at = v.position * Vec3f::FromFloat3(s.colorNoiseFrequency) + Vec3f::FromFloat3(s.colorNoiseOffset);
    const Vec3f n = curl.Sample(at) * Vec3f::FromFloat3(s.colorNoisePower);
    auto channel = [](float x, uint8_t c) {
      // The noise is added in units of the full channel range: 0.2 on a channel of 100 gives 151.
      // Alpha is left alone.
      const float f = std::min(std::max(x * 255 + float(c), 0.0f), 255.0f);
      // A NaN passes through both clamps and fails f == f; it becomes 0, as converting it to an
      // integer is undefined.
      return uint8_t(f == f ? f : 0.0f);
    };
    v.color = Rgba8(channel(n.x, v.color.r), channel(n.y, v.color.g), channel(n.z, v.color.b), v.color.a);
  }
}

void ApplyAxis(GeneratedMesh &mesh, int32_t axis) {
  // The mesh is built with y as its axis, so every value other than 0 and 2 leaves it as it is.
  if (axis != 0 && axis != 2) return;
  for (GeneratedVertex &v : mesh.vertices) {
    for (Vec3f *p : {&v.position, &v.normal, &v.tangent}) {
      if (axis == 0) std::swap(p->x, p->y);
      else std::swap(p->y, p->z);
    }
  }
  // Swapping two coordinates mirrors the mesh, so the winding is reversed to keep the faces turned
  // the same way relative to their normals.
  for (ModelFace &f : mesh.faces) std::swap(f.a, f.c);
}

}  // namespace

CountedPtr<Model> ProceduralModelGenerator::Generate(const ProceduralModelSettings &settings) {
  if (settings.type != 0 && settings.type != 1) return nullptr;
  // A primitive outside the four has no profile: no model.
  if (settings.primitiveType < 0 || settings.primitiveType > 3) return nullptr;
  RandObject random;
  // A fixed seed makes equal settings give equal models, which sharing them through a cache
  // depends on.
  random.SetSeed(0);
  const CurlField curl(0, 1.0f, 2);
  const Profile profile(settings);
  // Holds references to the settings and to curl, so both must live until the mesh is built.
  const Deformer deform{settings, curl};
  GeneratedMesh mesh;
  const bool built = settings.type == 0 ? BuildRevolved(settings, profile, deform, mesh)
                                        : BuildWires(settings, profile, deform, random, mesh);
  if (!built) return nullptr;
  // Needs the final deformed positions and runs over the joined mesh, so wires that meet at a
  // position share a normal there.
  SmoothNormals(mesh);
  PaintGridColors(mesh, settings);
  AddColorNoise(mesh, settings);
  ApplyAxis(mesh, settings.axisType);
  // The UVs are remapped last because the tangents and the colour grid are computed from the
  // unscaled ones.
  for (GeneratedVertex &v : mesh.vertices) {
    v.uv.x = v.uv.x * settings.uvSize.x + settings.uvPosition.x;
    v.uv.y = v.uv.y * settings.uvSize.y + settings.uvPosition.y;
  }
  return ToModel(std::move(mesh));
}

CountedPtr<Model> ProceduralModelGenerator::ToModel(GeneratedMesh mesh) {
  std::vector<ModelVertex> vertices(mesh.vertices.size());
  for (size_t i = 0; i < vertices.size(); ++i) {
    const GeneratedVertex &g = mesh.vertices[i];
    ModelVertex &m = vertices[i];
    m.Pos = g.position.ToFloat3();
    m.Normal = g.normal.ToFloat3();
    m.Tangent = g.tangent.ToFloat3();
    // Computed after the axis swap from the final normal and tangent; it is zero when either of
    // them is.
    m.Binormal = FastNormalize(Vec3f::Cross(g.normal, g.tangent)).ToFloat3();
    m.UV = g.uv;
    m.Color = g.color;
  }
  return ModelFromLists(vertices, std::vector<ModelFace>(mesh.faces.begin(), mesh.faces.end()));
}

CountedPtr<Model> ProceduralModelGenerator::ModelFromLists(const std::vector<ModelVertex> &vertices,
                                                           const std::vector<ModelFace> &faces) {
  return CountedPtr<Model>(new Model(vertices.data(), int32_t(vertices.size()), faces.data(), int32_t(faces.size())));
}

// Nothing is undone here; the pointer is taken by value, so the parameter simply ends with the
// call.
void ProceduralModelGenerator::Ungenerate(CountedPtr<Model>) {}

}  // namespace Pyrelith
