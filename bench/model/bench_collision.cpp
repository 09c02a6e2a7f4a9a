// Model queries: line hits per second on a 51,200-triangle stage through the collision grid against
// Bullet's ray test (a collision world holding the same world-space triangles in a bounding-volume
// tree, btBvhTriangleMeshShape, answering the closest hit), and frame matrix refreshes per second of
// a 60-bone character playing an animation (key evaluation, blend, world and skinning matrices)
// against a plain loop building the same 60 Euler matrices and their products; each pair in
// alternating rounds. Prints rates and ratios; run under Wine with scripts/wine-run.sh.

#include <windows.h>

#include <btBulletCollisionCommon.h>

#include <cmath>
#include <memory>
#include <cstdio>
#include <random>
#include <vector>

#include "BenchModelModule.h"
#include "BenchTiming.h"
#include "QnBase.h"
#include "QnChar.h"
#include "QnGeometry.h"
#include "QnGraphics.h"
#include "QnHandle.h"
#include "QnMemory.h"
#include "QnModel.h"
#include "UqMv1.h"
#include "UqMv1Builder.h"

namespace {

using namespace UqMv1;

// Turns a model file in memory into a model handle in two steps, first the base data and then an
// instance made from it. Returns -1 if either step fails; the callers stop the program on a
// negative handle.
int Instance(const std::vector<uint8_t> &file) {
  MV1_LOAD_SOURCE source = {};
  MV1CaptureLoadSettings(&source.Settings);
  std::vector<uint8_t> image = file;
  image.push_back(0);
  source.FileImage = image.data();
  source.FileSize = int32_t(file.size());
  source.FilePath = L"bench.mv1";
  source.FileTitle = L"bench";
  source.FolderPath = L".";
  const int base = MV1LoadMV1Image(&source, 0);
  if (base < 0) return -1;
  const int model = Handle_Create(HANDLE_TYPE_MODEL, 0, -1);
  if (MV1MakeModel(model, base, 0) < 0) return -1;
  return model;
}

// A bumpy square of 161 x 161 vertices, which makes 160 * 160 * 2 = 51,200 triangles. The fixed
// seed gives the same heights in each run.
std::vector<uint8_t> Stage() {
  Builder b;
  // The frame is turned by 0.2 about y, so the world-space triangles differ from the stored ones,
  // and lines near the corners of the tested area can miss the stage.
  const int frame = b.AddFrame("Stage", -1, {{0, 0, 0}, {0, 0.2f, 0}, {1, 1, 1}, 0});
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> h(-2, 2);
  std::vector<BuildVertex> v;
  std::vector<int> idx;
  const int n = 160;
  for (int z = 0; z <= n; ++z)
    for (int x = 0; x <= n; ++x) {
      BuildVertex p;
      // Centred on the origin: x and z run from -80 to 80, heights from -2 to 2.
      p.position = {float(x) - n / 2.0f, h(rng), float(z) - n / 2.0f};
      p.normal = {0, 1, 0};
      v.push_back(p);
    }
  for (int z = 0; z < n; ++z)
    for (int x = 0; x < n; ++x) {
      const int i = z * (n + 1) + x;
      // Rows are n + 1 = 161 vertices apart, so the first cell gives 0, 161, 1 and 1, 161, 162.
      idx.insert(idx.end(), {i, i + n + 1, i + 1, i + 1, i + n + 1, i + n + 2});
    }
  b.AddMesh(frame, b.AddMaterial("Ground", {1, 1, 1, 1}), v, idx);
  return Write(b.Finish());
}

// A chain of 60 bones, each with rotation and translation keys over 60 frames, and a skinned strip.
std::vector<uint8_t> Character() {
  Builder b;
  int parent = b.AddFrame("Root");
  std::vector<int> bones;
  // The assignment inside the call moves parent on, so that each bone hangs one unit above the
  // previous one.
  for (int i = 0; i < 60; ++i) bones.push_back(parent = b.AddFrame("B" + std::to_string(i), parent, {{0, 1, 0}, {}, {1, 1, 1}, 0}));
  std::vector<BuildVertex> v;
  std::vector<int> idx;
  for (int i = 0; i < 60; ++i)
    for (int k = 0; k < 2; ++k) {
      BuildVertex p;
      // Bone i rests at height i + 1, and its two vertices sit on either side of it at that
      // height, each bound to that bone alone.
      p.position = {k ? 0.5f : -0.5f, float(i + 1), 0};
      p.normal = {0, 0, -1};
      p.bones = {{bones[size_t(i)], 1.0f}};
      v.push_back(p);
    }
  for (int i = 0; i + 1 < 60; ++i) idx.insert(idx.end(), {2 * i, 2 * i + 2, 2 * i + 1, 2 * i + 1, 2 * i + 2, 2 * i + 3});
  b.AddMesh(0, b.AddMaterial("Skin", {1, 1, 1, 1}), v, idx);
  const int set = b.AddAnimSet("Sway");
  std::vector<float> times;
  std::vector<Vec3> angles, offsets;
  // 61 keys, so that time 60 is covered as well.
  for (int k = 0; k <= 60; ++k) {
    times.push_back(float(k));
    // The plain loop in main repeats these formulas and the offsets below; a change here has to be
    // made there too, or the two sides no longer build the same motion.
    angles.push_back({0.1f * std::sin(k * 0.2f), 0.05f * k / 60.0f, 0.2f * std::cos(k * 0.1f)});
    offsets.push_back({0, 1, 0.01f * k});
  }
  for (int bone : bones) {
    b.AddEulerKeys(set, bone, times, angles);
    b.AddTranslateKeys(set, bone, times, offsets);
  }
  return Write(b.Finish());
}

}  // namespace

int main() {
  bench::StartModelModule();

  const int stage = Instance(Stage());
  if (stage < 0) {
    std::printf("stage did not load\n");
    return 1;
  }
  std::mt19937 rng(2);
  // Starts stay within 78 units of the middle on both axes, just inside the stage's half width of
  // 80.
  std::uniform_real_distribution<float> xz(-78, 78), d(-3, 3);
  std::vector<VEC3F> starts, ends;
  for (int i = 0; i < 4096; ++i) {
    const VEC3F a = {xz(rng), 5, xz(rng)};
    starts.push_back(a);
    // All lines run from height 5 to -5, through the full range of the ground. Odd ones are
    // vertical, even ones drift by up to 3 units along x and z.
    ends.push_back(i % 2 ? VEC3F{a.x, -5, a.z} : VEC3F{a.x + d(rng), -5, a.z + d(rng)});
  }
  // Bullet's side: the stage's world-space triangles in a bounding-volume tree, in a collision world.
  const MV1_POLY_LIST list = MV1GetPolyList(stage, -1, 1, 1, -1);
  std::vector<float> corners;
  std::vector<int> corner;
  for (int i = 0; i < list.VertexCount; ++i) {
    const VEC3F &p = list.Vertices[i].Position;
    corners.insert(corners.end(), {p.x, p.y, p.z});
  }
  for (int p = 0; p < list.PolygonCount; ++p)
    for (int k = 0; k < 3; ++k) corner.push_back(list.Polygons[p].VertexIndex[k]);
  // Bullet keeps pointers to both arrays instead of copying them, so corner and corners must
  // outlive the shape. The strides are 12 bytes for a triangle and 12 for a position.
  btTriangleIndexVertexArray triangles(list.PolygonCount, corner.data(), 3 * sizeof(int), list.VertexCount,
                                       corners.data(), 3 * sizeof(float));
  btBvhTriangleMeshShape shape(&triangles, true);
  btCollisionObject object;
  // The object keeps its default identity transform, which fits because the corners are already in
  // world space.
  object.setCollisionShape(&shape);
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher(&configuration);
  btDbvtBroadphase broadphase;
  btCollisionWorld bullet(&dispatcher, &broadphase, &configuration);
  bullet.addCollisionObject(&object);
  bullet.updateAabbs();

  int hits = 0, bulletHits = 0;
  // Each side has its own position in the list, so both walk the same lines in the same order
  // however many batches the timer gives them. 16 batches of 256 make one pass.
  size_t next = 0, bulletNext = 0;
  const std::vector<double> lines =
      bench::BestRates(0.5, {{256,
                              [&] {
                                for (int k = 0; k < 256; ++k, ++next)
                                  hits += MV1HitTestLine(stage, -1, starts[next % 4096], ends[next % 4096], -1).HitFlag;
                              }},
                             {256, [&] {
                                for (int k = 0; k < 256; ++k, ++bulletNext) {
                                  const VEC3F &a = starts[bulletNext % 4096], &b = ends[bulletNext % 4096];
                                  const btVector3 from(a.x, a.y, a.z), to(b.x, b.y, b.z);
                                  // A new callback per line, because it remembers the nearest hit
                                  // found so far and would carry that into the next test.
                                  btCollisionWorld::ClosestRayResultCallback closest(from, to);
                                  bullet.rayTest(from, to, closest);
                                  bulletHits += closest.hasHit();
                                }
                              }}});
  // Both answer the same lines: their hit counts over a whole pass of the 4,096 must agree.
  int gridPass = 0, bulletPass = 0;
  // The timed counts cannot be compared, as the two sides may have run different numbers of
  // batches.
  for (int i = 0; i < 4096; ++i) {
    gridPass += MV1HitTestLine(stage, -1, starts[size_t(i)], ends[size_t(i)], -1).HitFlag;
    const btVector3 from(starts[size_t(i)].x, starts[size_t(i)].y, starts[size_t(i)].z);
    const btVector3 to(ends[size_t(i)].x, ends[size_t(i)].y, ends[size_t(i)].z);
    btCollisionWorld::ClosestRayResultCallback closest(from, to);
    bullet.rayTest(from, to, closest);
    bulletPass += closest.hasHit();
  }
  bullet.removeCollisionObject(&object);
  std::printf(
      "line hits on %d triangles: grid %.0f/s, Bullet's ray test %.0f/s; grid / Bullet = %.2f "
      "(hits over 4,096 lines: grid %d, Bullet %d)\n",
      list.PolygonCount, lines[0], lines[1], lines[0] / lines[1], gridPass, bulletPass);
  // A disagreement makes the rates meaningless, so the program ends with an error before the
  // matrix part.
  if (gridPass != bulletPass) {
    std::printf("the grid and Bullet disagree on which lines hit\n");
    return 1;
  }

  const int character = Instance(Character());
  if (character < 0) {
    std::printf("character did not load\n");
    return 1;
  }
  MV1BindAnim(character, 0, -1, 0);
  MV1_INST_MODEL *inst = MV1_GetModel(character);
  float t = 0;
  auto refreshes = [&] {
    for (int k = 0; k < 64; ++k) {
      // The time changes at each step and wraps to 0 once it has reached 59, so it stays below
      // 59.37 and inside the keys, which end at 60. Both sides advance the same t.
      t = t >= 59 ? 0 : t + 0.37f;
      MV1SetBoundAnimTime(character, 0, t);
      MV1RefreshMatrices(inst);
    }
  };
  // The plain loop: per bone one Euler matrix from three exact sines and cosines, its translation,
  // and the product with the parent.
  std::vector<float> world(61 * 12);
  float sink = 0;
  auto plainLoop = [&] {
    for (int k = 0; k < 64; ++k) {
      t = t >= 59 ? 0 : t + 0.37f;
      // Matrices are three rows of four with the translation in the last column; this one is the
      // identity, standing in for the root.
      float parent[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
      for (int bone = 0; bone < 60; ++bone) {
        const float ax = 0.1f * std::sin(t * 0.2f), ay = 0.05f * t / 60.0f, az = 0.2f * std::cos(t * 0.1f);
        const float sx = std::sin(ax), cx = std::cos(ax), sy = std::sin(ay), cy = std::cos(ay), sz = std::sin(az),
                    cz = std::cos(az);
        // Rotation about x first, then y, then z, with the translation (0, 1, 0.01 t) of the
        // animation's offset keys.
        const float l[12] = {cz * cy, sy * sx * cz - sz * cx, sy * cx * cz + sz * sx, 0,
                             sz * cy, sy * sx * sz + cz * cx, sy * cx * sz - cz * sx, 1,
                             -sy,     cy * sx,                 cy * cx,                 0.01f * t};
        float *out = &world[size_t(bone) * 12];
        // The missing fourth row counts as 0, 0, 0, 1, so the parent's own translation is added
        // only in column 3.
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 4; ++c)
            out[4 * r + c] = parent[4 * r] * l[c] + parent[4 * r + 1] * l[4 + c] + parent[4 * r + 2] * l[8 + c] +
                             (c == 3 ? parent[4 * r + 3] : 0.0f);
        // Copied only after the product is complete, since the whole parent matrix is needed until
        // then.
        std::copy(out, out + 12, parent);
      }
      // Uses the last bone's z translation, which depends on the whole chain. Together with the
      // printout of sink below it keeps the compiler from dropping the loop.
      sink += world[60 * 12 - 1];
    }
  };
  // The 64 units match the 64 character updates in each call, so the rates count whole characters,
  // not bones.
  const std::vector<double> matrices = bench::BestRates(0.5, {{64, refreshes}, {64, plainLoop}});
  const double refresh = matrices[0], plain = matrices[1];
  std::printf("frame-matrix refreshes of a 60-bone character: %.0f/s; plain Euler-and-product loop %.0f/s; ratio %.2f (%g)\n",
              refresh, plain, refresh / plain, double(sink != 0));
  // Both models go before the module that holds them is shut down.
  MV1DestroyModel(character);
  MV1DestroyModel(stage);
  MV1ShutdownModule();
  return 0;
}
