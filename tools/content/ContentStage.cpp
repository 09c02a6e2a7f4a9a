// Stage 0: the ground (walkable grid and its skirt), the placeable object models, the sky, the
// stage-object and model tables, the patrol routes, and the navigation graph with its walkable flags
// made from the same ground triangles and object colliders.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <set>

#include "Content.h"

namespace content {
namespace {

// ---- Constants of the stage ----

constexpr float kGroundHalf = 2000;  // the ground spans -2000..2000 on x and z
constexpr int kGridCells = 40;       // 100-unit cells: 1681 vertices, 3200 triangles
constexpr float kSkirtDepth = 50;
constexpr float kNavMargin = 60;     // triangles this close to a collider are not walkable (enemy radius)
constexpr int kGoalKind = 42;
constexpr int kModelKinds = 43;      // kinds 0..42

const char *const kObjectDir = "data/model/stage/object/";

struct ModelKind {
  std::string file;  // below kObjectDir
  std::string name;  // the placement editor's display name
  Vec3 min, max;     // model bounds: the box collider corners before scaling
};

// Kinds 0-4 are spawn markers, 42 the goal; unused kinds point at the crate so that every row loads.
std::vector<ModelKind> ModelKinds() {
  const ModelKind marker{"marker.mv1", "", {-25, 0, -25}, {25, 60, 25}};
  const ModelKind crate{"crate.mv1", "Crate", {-50, 0, -50}, {50, 100, 50}};
  std::vector<ModelKind> kinds(kModelKinds, crate);
  const char *markers[5] = {"PlayerSpawn", "tim_1", "fox", "claire", "tim_2"};
  for (int i = 0; i < 5; ++i) kinds[i] = marker, kinds[i].name = markers[i];
  kinds[5] = {"wall_1000.mv1", "Wall1000", {-500, 0, -25}, {500, 250, 25}};
  kinds[6] = {"wall_500.mv1", "Wall500", {-250, 0, -25}, {250, 250, 25}};
  kinds[7] = crate;
  kinds[8] = {"wearbox.mv1", "WearBox", {-80, 0, -80}, {80, 170, 80}};
  kinds[9] = {"border.mv1", "Border", {-2000, 0, -25}, {2000, 300, 25}};
  for (int i = 10; i < kGoalKind; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "unused%02d", i);
    kinds[i].name = name;
  }
  kinds[kGoalKind] = {"goal.mv1", "Goal", {-40, 0, -40}, {40, 300, 40}};
  return kinds;
}

enum Collision { kNone = 0, kCapsule = 1, kBox = 2, kWearable = 3 };

struct Placed {
  int kind;
  Vec3 position;
  float yaw = 0;
  int collision = kBox;
  bool fixed = true;
};

// Row order matters: the player spawn first (the first object gives the camera's starting yaw), then
// the enemies in route-table order.
std::vector<Placed> StageRows() {
  const float q = kPi / 2;
  return {
      {0, {0, 0, -1700}, 0, kNone},
      {1, {-900, 0, -400}, -q, kNone},
      {2, {900, 0, -400}, q, kNone},
      {3, {-900, 0, 700}, 0, kNone},
      {4, {900, 0, 700}, 0, kNone},
      {9, {0, 0, 2000}},
      {9, {0, 0, -2000}},
      {9, {2000, 0, 0}, q},
      {9, {-2000, 0, 0}, q},
      {5, {0, 0, -800}},
      {5, {-1000, 0, 0}},
      {5, {1000, 0, 0}},
      {5, {0, 0, 1000}},
      {6, {-1600, 0, 650}, q},
      {6, {1600, 0, 650}, q},
      // Two stacks of two crates beside the middle gap (tall enough to hide behind), two low crates
      // before the goal.
      {7, {-320, 0, -320}},
      {7, {-320, 100, -320}},
      {7, {320, 0, -320}},
      {7, {320, 100, -320}},
      {7, {-450, 0, 1350}},
      {7, {450, 0, 1350}},
      {8, {300, 0, -1400}, 0, kWearable, false},
      {kGoalKind, {0, 0, 1700}},
  };
}

struct RoutePoint {
  Vec3 p;
  float wait;
};

// Patrol routes of the enemies in spawn order; each starts at its enemy's spawn point.
std::vector<std::vector<RoutePoint>> Routes() {
  return {
      {{{-900, 0, -400}, 2}, {{-1600, 0, -400}, 1}, {{-1600, 0, -1400}, 2}, {{-900, 0, -1400}, 1}},
      {{{900, 0, -400}, 2}, {{1600, 0, -400}, 1}, {{1600, 0, -1400}, 2}, {{900, 0, -1400}, 1}},
      {{{-900, 0, 700}, 2}, {{-900, 0, 1400}, 1}, {{-1300, 0, 1400}, 2}, {{-1300, 0, 700}, 1}},
      {{{900, 0, 700}, 2}, {{900, 0, 1400}, 1}, {{1300, 0, 1400}, 2}, {{1300, 0, 700}, 1}},
  };
}

// ---- Models ----

UqMv1::Rgbaf Rgb(float r, float g, float b) { return {r, g, b, 1}; }

// The stage's textures sample bilinearly (the texture record's filter mode 1), not anisotropically:
// the ground, walls and crates are large triangles seen at grazing angles from the camera behind the
// player, where a software rasteriser's anisotropic filter takes many taps a pixel and single frames
// took minutes.
int AddStageTexture(UqMv1::Builder &b, const std::string &name, const std::string &file, int addressMode) {
  const int tex = b.AddTexture(name, file, addressMode);
  b.model.textures[size_t(tex)].filterMode = 1;
  return tex;
}

void WriteGround(std::vector<Vec3> &corners, std::vector<int> &triangles) {
  UqMv1::Builder b;
  const int ground = b.AddFrame("Stage0");
  const int skirt = b.AddFrame("Skirt", ground);
  const int tex = AddStageTexture(b, "ground", "ground.png", 1);
  const int mat = b.AddMaterial("Ground", Rgb(0.75f, 0.8f, 0.75f), tex);
  b.model.materials[mat].emissive = {0.2f, 0.22f, 0.2f, 1};
  // The walkable grid on frame 0, rows along x; its triangles are the navigation polygons, in order.
  const int n = kGridCells + 1;
  const float step = 2 * kGroundHalf / kGridCells;
  std::vector<UqMv1::BuildVertex> v;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      UqMv1::BuildVertex x;
      x.position = {-kGroundHalf + step * i, 0, -kGroundHalf + step * j};
      x.normal = {0, 1, 0};
      x.u = x.position.x / 400;
      x.v = -x.position.z / 400;
      v.push_back(x);
      corners.push_back(x.position);
    }
  for (int j = 0; j < kGridCells; ++j)
    for (int i = 0; i < kGridCells; ++i) {
      const int a = j * n + i, c = a + n;
      // (b - a) x (c - a) must point up: a, c, a+1 and a+1, c, c+1.
      triangles.insert(triangles.end(), {a, c, a + 1, a + 1, c, c + 1});
    }
  b.AddMesh(ground, mat, v, triangles);
  // A skirt down the four edges, so the ground has height for the collision grid.
  MeshBuilder s;
  const float h = kGroundHalf, d = -kSkirtDepth;
  s.Quad({-h, 0, -h}, {h, 0, -h}, {h, d, -h}, {-h, d, -h}, {0, 0, -1});
  s.Quad({-h, 0, h}, {h, 0, h}, {h, d, h}, {-h, d, h}, {0, 0, 1});
  s.Quad({-h, 0, -h}, {-h, 0, h}, {-h, d, h}, {-h, d, -h}, {-1, 0, 0});
  s.Quad({h, 0, -h}, {h, 0, h}, {h, d, h}, {h, d, -h}, {1, 0, 0});
  b.AddMesh(skirt, mat, s.vertices, s.indices);
  WriteModel("data/model/stage/Ground/Stage0.mv1", b.Finish());
}

void WriteBoxModel(const std::string &file, const std::string &frame, const ModelKind &k, const UqMv1::Rgbaf &colour,
                   const std::string &texture, float uvScale, bool openBottom = false) {
  UqMv1::Builder b;
  const int f = b.AddFrame(frame);
  const int tex = texture.empty() ? -1 : AddStageTexture(b, texture, texture + ".png", 1);
  const int mat = b.AddMaterial(frame, colour, tex);
  b.model.materials[mat].emissive = {colour.r * 0.25f, colour.g * 0.25f, colour.b * 0.25f, 1};
  MeshBuilder m;
  m.Box(k.min, k.max, {}, uvScale, openBottom);
  b.AddMesh(f, mat, m.vertices, m.indices, UqMv1::MeshOptions{!openBottom});
  WriteModel(kObjectDir + file, b.Finish());
}

void WriteObjectModels(const std::vector<ModelKind> &kinds) {
  WriteBoxModel("wall_1000.mv1", "Wall", kinds[5], Rgb(0.8f, 0.75f, 0.7f), "brick", 200);
  WriteBoxModel("wall_500.mv1", "Wall", kinds[6], Rgb(0.8f, 0.75f, 0.7f), "brick", 200);
  WriteBoxModel("border.mv1", "Border", kinds[9], Rgb(0.6f, 0.6f, 0.65f), "brick", 200);
  WriteBoxModel("crate.mv1", "Crate", kinds[7], Rgb(1, 1, 1), "crate", 0);
  // The wearable box: an open-bottom cardboard box whose root frame the game straightens by name.
  WriteBoxModel("wearbox.mv1", "pCylinder1", kinds[8], Rgb(0.95f, 0.85f, 0.6f), "cardboard", 0, true);

  // Spawn marker: a small arrow-headed pyramid (hidden once the stage starts).
  {
    UqMv1::Builder b;
    const int f = b.AddFrame("Marker");
    const int mat = b.AddMaterial("Marker", Rgb(1, 0.2f, 0.8f));
    MeshBuilder m;
    m.Pyramid({0, 0, 0}, 25, {0, 60, 0});
    b.AddMesh(f, mat, m.vertices, m.indices);
    WriteModel(std::string(kObjectDir) + "marker.mv1", b.Finish());
  }
  // Goal: a bright pillar with a beacon on top.
  {
    UqMv1::Builder b;
    const int f = b.AddFrame("Goal");
    const int mat = b.AddMaterial("Goal", Rgb(0.3f, 1, 0.4f));
    b.model.materials[mat].emissive = {0.3f, 0.8f, 0.35f, 1};
    const int beacon = b.AddMaterial("Beacon", Rgb(1, 0.95f, 0.3f));
    b.model.materials[beacon].emissive = {0.9f, 0.8f, 0.2f, 1};
    MeshBuilder pillar, top;
    pillar.Box(kinds[kGoalKind].min, {40, 260, 40});
    top.Pyramid({0, 260, 0}, 55, {0, 300, 0});
    top.Pyramid({0, 260, 0}, 55, {0, 220, 0});
    b.AddMesh(f, mat, pillar.vertices, pillar.indices);
    b.AddMesh(f, beacon, top.vertices, top.indices);
    WriteModel(std::string(kObjectDir) + "goal.mv1", b.Finish());
  }
}

// An inward box far around the camera; its texture 0 is replaced by sky.png at run time.
void WriteSky() {
  UqMv1::Builder b;
  const int f = b.AddFrame("Sky");
  const int tex = AddStageTexture(b, "sky", "sky.png", 3);
  const int mat = b.AddMaterial("Sky", Rgb(1, 1, 1), tex);
  b.model.materials[mat].emissive = {1, 1, 1, 1};
  const float r = 8000;
  MeshBuilder m;
  const float side[4][2] = {{0, 0.02f}, {0, 0.02f}, {0, 0.98f}, {0, 0.98f}};
  const Vec3 c[4] = {{-r, 0, -r}, {r, 0, -r}, {r, 0, r}, {-r, 0, r}};
  for (int i = 0; i < 4; ++i) {
    const Vec3 a = c[i], bb = c[(i + 1) % 4];
    const Vec3 inward = Normalize(Vec3{0, 0, 0} - (a + bb) * 0.5f);
    float uv[4][2];
    std::memcpy(uv, side, sizeof uv);
    uv[0][0] = uv[3][0] = i * 0.25f;
    uv[1][0] = uv[2][0] = (i + 1) * 0.25f;
    m.Quad(a + Vec3{0, r, 0}, bb + Vec3{0, r, 0}, bb + Vec3{0, -r, 0}, a + Vec3{0, -r, 0}, inward, {}, uv);
  }
  const float topUv[4][2] = {{0.5f, 0}, {0.5f, 0}, {0.5f, 0}, {0.5f, 0}};
  m.Quad(c[0] + Vec3{0, r, 0}, c[1] + Vec3{0, r, 0}, c[2] + Vec3{0, r, 0}, c[3] + Vec3{0, r, 0}, {0, -1, 0}, {}, topUv);
  const float lowUv[4][2] = {{0.5f, 1}, {0.5f, 1}, {0.5f, 1}, {0.5f, 1}};
  m.Quad(c[0] + Vec3{0, -r, 0}, c[1] + Vec3{0, -r, 0}, c[2] + Vec3{0, -r, 0}, c[3] + Vec3{0, -r, 0}, {0, 1, 0}, {}, lowUv);
  b.AddMesh(f, mat, m.vertices, m.indices, UqMv1::MeshOptions{false});
  WriteModel("data/model/sky/sky_0.mv1", b.Finish());
}

// ---- Tables ----

void WriteStageTables(const std::vector<ModelKind> &kinds, const std::vector<Placed> &rows) {
  // Model table: header, then one row per kind; column 0 the path, column 6 the display name.
  std::string place = "modelPath,c1,c2,c3,c4,c5,name\n";
  for (const ModelKind &k : kinds) place += kObjectDir + k.file + ",0,0,0,0,0," + k.name + "\n";
  WriteText("data/csv/ModelPlace.csv", place);

  // Stage table: the editor's header in code page 932, then 19 cells per row.
  const char *header[19] = {"モデル種類", "position.x", "position.y", "position.z", "scale.x", "scale.y", "scale.z",
                            "rotation.x", "rotation.y", "rotation.z", "重力を参照するか(0:true_1:false(浮く))",
                            "あたり判定を使用するか(0:当たらない_1:当たる(カプセル)_2:当たる(ボックス)_3:被れる_4:くぐる用)",
                            "topPosition.x", "topPosition.y", "topPosition.z", "bottomPosition.x",
                            "bottomPosition.y", "bottomPosition.z", "hitRadius"};
  std::string stage;
  for (int i = 0; i < 19; ++i) stage += (i ? "," : "") + ToCp932(header[i]);
  stage += "\n";
  for (const Placed &r : rows) {
    const ModelKind &k = kinds[r.kind];
    const bool box = r.collision == kBox || r.collision == kWearable;
    const Vec3 top = box ? k.max : Vec3{}, bottom = box ? k.min : Vec3{};
    const double cells[16] = {r.position.x, r.position.y, r.position.z, 1, 1, 1, 0, r.yaw, 0,
                              top.x, top.y, top.z, bottom.x, bottom.y, bottom.z, 0};
    stage += std::to_string(r.kind);
    for (int i = 0; i < 9; ++i) stage += "," + F(cells[i]);
    stage += std::string(",") + (r.fixed ? "1" : "0") + "," + std::to_string(r.collision);
    for (int i = 9; i < 16; ++i) stage += "," + F(cells[i]);
    stage += "\n";
  }
  WriteText("data/csv/ObjectStage0.csv", stage);
  WriteText("data/csv/ObjectStage1.csv", stage);

  // Routes: tree name, loop flag, then x_y_z_wait_ cells; the editor ends each row with ",".
  std::string routes;
  for (const auto &route : Routes()) {
    routes += "Guard,1,";
    for (const RoutePoint &p : route)
      routes += F(p.p.x) + "_" + F(p.p.y) + "_" + F(p.p.z) + "_" + F(p.wait) + "_,";
    routes += "\n";
  }
  WriteText("data/csv/BehaviorToRoot_0.csv", routes);
}

// ---- Navigation ----

struct Rect {  // a collider's footprint: centre, half extents along its own axes, yaw
  float cx, cz, hx, hz, yaw;
};

// Whether segment p-q (x, z) comes within `margin` of the rectangle (its square expansion).
bool SegmentNearRect(Vec3 p, Vec3 q, const Rect &r, float margin) {
  const float c = std::cos(r.yaw), s = std::sin(r.yaw);
  auto local = [&](Vec3 w) {
    const float x = w.x - r.cx, z = w.z - r.cz;
    return std::pair<float, float>{x * c - z * s, x * s + z * c};
  };
  auto [x0, z0] = local(p);
  auto [x1, z1] = local(q);
  const float hx = r.hx + margin, hz = r.hz + margin;
  float t0 = 0, t1 = 1;
  const float d[2] = {x1 - x0, z1 - z0}, o[2] = {x0, z0}, h[2] = {hx, hz};
  for (int a = 0; a < 2; ++a) {
    if (std::fabs(d[a]) < 1e-9f) {
      if (o[a] < -h[a] || o[a] > h[a]) return false;
      continue;
    }
    float ta = (-h[a] - o[a]) / d[a], tb = (h[a] - o[a]) / d[a];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    if (t0 > t1) return false;
  }
  return true;
}

void WriteNavigation(const std::vector<Vec3> &corners, const std::vector<int> &tri,
                     const std::vector<ModelKind> &kinds, const std::vector<Placed> &rows) {
  // Vertices numbered by first use in triangle order, as the game numbers them when it builds the
  // graph from the ground model itself.
  std::vector<int> number(corners.size(), -1);
  std::vector<Vec3> vertices;
  const size_t polys = tri.size() / 3;
  std::vector<std::array<int, 3>> poly(polys);
  for (size_t p = 0; p < polys; ++p)
    for (int k = 0; k < 3; ++k) {
      const int c = tri[3 * p + k];
      if (number[c] < 0) number[c] = static_cast<int>(vertices.size()), vertices.push_back(corners[c]);
      poly[p][k] = number[c];
    }
  // Neighbours: polygons sharing a vertex, by this polygon's vertex order, then polygon order.
  std::vector<std::vector<int>> byVertex(vertices.size());
  for (size_t p = 0; p < polys; ++p)
    for (int v : poly[p]) byVertex[v].push_back(static_cast<int>(p));
  std::vector<std::vector<int>> neighbours(polys);
  for (size_t p = 0; p < polys; ++p)
    for (int v : poly[p])
      for (int q : byVertex[v])
        if (q != static_cast<int>(p) && std::find(neighbours[p].begin(), neighbours[p].end(), q) == neighbours[p].end())
          neighbours[p].push_back(q);

  std::string graph = std::to_string(vertices.size()) + ",\n";
  for (size_t i = 0; i < vertices.size(); ++i)
    graph += std::to_string(i) + "," + F(vertices[i].x) + "," + F(vertices[i].y) + "," + F(vertices[i].z) + ",\n";
  for (size_t p = 0; p < polys; ++p) {
    graph += std::to_string(p) + ",";
    for (int v : poly[p]) graph += std::to_string(v) + "_";
    graph += ",";
    for (int q : neighbours[p]) graph += std::to_string(q) + ",";
    graph += "\n";
  }
  WriteText("data/csv/Stage0.csv", graph);

  // Walkable: no edge within the margin of a box collider, and reachable from the player's spawn.
  std::vector<Rect> blockers;
  for (const Placed &r : rows) {
    if (r.collision != kBox) continue;
    const ModelKind &k = kinds[r.kind];
    const float ox = (k.min.x + k.max.x) / 2, oz = (k.min.z + k.max.z) / 2;
    const float c = std::cos(r.yaw), s = std::sin(r.yaw);
    // Centre offset turned by the object's yaw (row vectors: x' = x cos + z sin, z' = -x sin + z cos).
    blockers.push_back({r.position.x + ox * c + oz * s, r.position.z - ox * s + oz * c, (k.max.x - k.min.x) / 2,
                        (k.max.z - k.min.z) / 2, r.yaw});
  }
  std::vector<uint8_t> enabled(polys, 1);
  for (size_t p = 0; p < polys; ++p)
    for (int e = 0; e < 3 && enabled[p]; ++e)
      for (const Rect &b : blockers)
        if (SegmentNearRect(vertices[poly[p][e]], vertices[poly[p][(e + 1) % 3]], b, kNavMargin)) {
          enabled[p] = 0;
          break;
        }
  auto centre = [&](size_t p) {
    return (vertices[poly[p][0]] + vertices[poly[p][1]] + vertices[poly[p][2]]) * (1.0f / 3);
  };
  const Vec3 spawn = rows[0].position;
  int start = -1;
  float best = 0;
  for (size_t p = 0; p < polys; ++p) {
    if (!enabled[p]) continue;
    const Vec3 d = centre(p) - spawn;
    if (start < 0 || Dot(d, d) < best) start = static_cast<int>(p), best = Dot(d, d);
  }
  std::vector<uint8_t> reachable(polys, 0);
  std::deque<int> queue{start};
  reachable[start] = 1;
  while (!queue.empty()) {
    const int w = queue.front();
    queue.pop_front();
    for (int q : neighbours[w])
      if (enabled[q] && !reachable[q]) reachable[q] = 1, queue.push_back(q);
  }
  // Every route point must stand on a reachable polygon.
  auto inside = [&](size_t p, Vec3 x) {
    int sign = 0;
    for (int e = 0; e < 3; ++e) {
      const Vec3 a = vertices[poly[p][e]], b = vertices[poly[p][(e + 1) % 3]];
      const float s = (b.z - a.z) * (x.x - a.x) - (b.x - a.x) * (x.z - a.z);
      const int sg = s > 0 ? 1 : s < 0 ? -1 : 0;
      if (e == 0) sign = sg;
      else if (sg != sign) return false;
    }
    return sign != 0;
  };
  for (const auto &route : Routes())
    for (const RoutePoint &pt : route) {
      bool ok = false;
      for (size_t p = 0; p < polys && !ok; ++p) ok = reachable[p] && inside(p, pt.p + Vec3{1, 0, 1});
      if (!ok) throw std::runtime_error("a patrol point lies off the walkable area");
    }

  std::vector<uint8_t> bin;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bin.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(static_cast<uint32_t>(polys));
  for (size_t p = 0; p < polys; ++p) {
    put32(static_cast<uint32_t>(p));
    bin.insert(bin.end(), {reachable[p], 0, 0, 0});
  }
  WriteFile("data/csv/Stage0_0.bin", bin);
}

}  // namespace

void WriteStage() {
  const std::vector<ModelKind> kinds = ModelKinds();
  const std::vector<Placed> rows = StageRows();
  std::vector<Vec3> corners;
  std::vector<int> triangles;
  WriteGround(corners, triangles);
  WriteObjectModels(kinds);
  WriteSky();
  WriteStageTables(kinds, rows);
  WriteNavigation(corners, triangles, kinds, rows);
}

}  // namespace content
