// The navigation mesh: polygons with their point test, centres and neighbours; the graph built from
// ground triangles or read from its CSV file and written back; the walkable flags file; nearest
// polygons, the per-frame search budget, path queries and the reachability flood fill. Calls: the
// CSV reader, the resource cache, the ground polygon source, the A* search, the data file writer and
// the data error report, the model module's polygon lists, the stage objects and collision tests, the
// player of the scene, Dear ImGui and the game's draw table. State: the ground polygon source
// pointer; each manager owns its graph.

#include "NavMesh.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include <imgui.h>

#include "Collision.h"
#include "DataError.h"
#include "DataFiles.h"
#include "FrameLoop.h"
#include "GamePorts.h"
#include "GameVector.h"
#include "Player.h"
#include "ResourceCache.h"
#include "SceneBase.h"
#include "csvReader.h"
#include "stageObjectManager.h"

// ---- Constants ----------------------------------------------------------------------------------

static const std::string NAV_GRAPH_PREFIX = "data/csv/Stage";
static const std::string NAV_GROUND_PREFIX = "data/model/stage/Ground/Stage";
static constexpr size_t NAV_FLAG_HEADER_BYTES = 4;
static constexpr size_t NAV_FLAG_RECORD_BYTES = 8;
// Grid cells of the vertex merge: coordinates beyond this many cells are merged only when equal.
static constexpr double NAV_MERGE_CELL_LIMIT = 4.0e18;

// ---- Globals ------------------------------------------------------------------------------------

// The triangles of frame 0 of the model, all its meshes, untransformed. Vertex numbers outside the
// list's vertices end the list as unusable.
static bool Nav_ModelGroundPolygons(int model, std::vector<VEC3F> *corners) {
  const MV1_POLY_LIST list = MV1GetPolyList(model, 0, 0, 0, -1);
  if (list.PolygonCount <= 0 || list.Polygons == nullptr || list.Vertices == nullptr) return false;
  corners->reserve(size_t(list.PolygonCount) * 3);
  for (int32_t p = 0; p < list.PolygonCount; ++p) {
    for (int k = 0; k < 3; ++k) {
      const int32_t v = list.Polygons[p].VertexIndex[k];
      if (v < 0 || v >= list.VertexCount) {
        corners->clear();
        return false;
      }
      corners->push_back(list.Vertices[v].Position);
    }
  }
  return true;
}

static NavGroundPolygonSource g_NavGroundPolygonSource = Nav_ModelGroundPolygons;

// ---- Records ------------------------------------------------------------------------------------

struct NavCell {
  int64_t x, y, z;
  bool exact;  // keyed by the coordinates themselves
  bool operator==(const NavCell &o) const { return x == o.x && y == o.y && z == o.z && exact == o.exact; }
};

struct NavCellHash {
  size_t operator()(const NavCell &c) const {
    uint64_t h = uint64_t(c.x) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(c.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    h ^= uint64_t(c.z) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
    return size_t(h ^ (c.exact ? 1 : 0));
  }
};

// ---- Internal functions -------------------------------------------------------------------------

// The merge cell of a position: cells of NAV_VERTEX_MERGE on each axis, so positions within the
// merge distance lie in the same or neighbouring cells. Positions too large for the grid (where the
// float spacing already exceeds the merge distance) or not finite are keyed exactly.
static NavCell Nav_CellOf(VEC3F p) {
  const double s[3] = {double(p.x) / NAV_VERTEX_MERGE, double(p.y) / NAV_VERTEX_MERGE, double(p.z) / NAV_VERTEX_MERGE};
  bool fits = true;
  for (double v : s) fits = fits && std::isfinite(v) && std::fabs(v) < NAV_MERGE_CELL_LIMIT;
  if (!fits) {
    int32_t bits[3];
    std::memcpy(&bits[0], &p.x, 4);
    std::memcpy(&bits[1], &p.y, 4);
    std::memcpy(&bits[2], &p.z, 4);
    return {bits[0], bits[1], bits[2], true};
  }
  return {int64_t(std::floor(s[0])), int64_t(std::floor(s[1])), int64_t(std::floor(s[2])), false};
}

static bool Nav_Merges(VEC3F a, VEC3F b) {
  return std::fabs(a.x - b.x) < NAV_VERTEX_MERGE && std::fabs(a.y - b.y) < NAV_VERTEX_MERGE &&
         std::fabs(a.z - b.z) < NAV_VERTEX_MERGE;
}

static std::string Nav_Where(const CsvReader &reader, int row, int column) {
  return DataErrorWhere(reader.GetPath(), reader.GetFileLine(row), column + 1);
}

static float Nav_DistanceSquared(VEC3F a, VEC3F b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

static void Nav_PutInt32(std::string &bytes, int32_t value) {
  const uint32_t u = uint32_t(value);
  for (int i = 0; i < 4; ++i) bytes.push_back(char((u >> (8 * i)) & 0xFF));
}

static int32_t Nav_GetInt32(const std::string &bytes, size_t at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t(uint8_t(bytes[at + size_t(i)])) << (8 * i);
  return int32_t(u);
}

// -1, 0 or 1; a zero cross product is a sign of its own that matches only another zero. A NaN (from
// a coordinate that is not a number) is 2, which the caller treats as outside.
static int Nav_EdgeSign(const VEC3F &from, const VEC3F &to, const VEC3F &point) {
  const float s = (to.z - from.z) * (point.x - from.x) - (to.x - from.x) * (point.z - from.z);
  if (s > 0.0f) return 1;
  if (s < 0.0f) return -1;
  return s == 0.0f ? 0 : 2;
}

// ---- Public functions ---------------------------------------------------------------------------

bool NavPolygon::ContainsPoint(VEC3F point) const {
  const size_t n = vertices.size();
  if (n < 2) return false;
  int first = 0;
  for (size_t i = 0; i < n; ++i) {
    const int sign = Nav_EdgeSign(vertices[i]->position, vertices[(i + 1) % n]->position, point);
    if (sign == 2) return false;
    if (i == 0) {
      first = sign;
    } else if (sign != first) {
      return false;
    }
  }
  return true;
}

void NavPolygon::UpdateCenter() {
  if (vertices.empty()) return;
  for (const NavVertex *vertex : vertices) {
    center.x += vertex->position.x;
    center.y += vertex->position.y;
    center.z += vertex->position.z;
  }
  const float scale = 1.0f / float(vertices.size());
  center.x *= scale;
  center.y *= scale;
  center.z *= scale;
}

void NavPolygon::AddNeighbour(NavPolygon *other) {
  if (other == nullptr || other == this) return;
  if (std::find(neighbours.begin(), neighbours.end(), other) != neighbours.end()) return;
  neighbours.push_back(other);
}

std::vector<NavPolygon *> NavPolygon::GetEnabledNeighbours() const {
  std::vector<NavPolygon *> enabledNeighbours;
  for (NavPolygon *neighbour : neighbours) {
    if (neighbour->enabled) enabledNeighbours.push_back(neighbour);
  }
  return enabledNeighbours;
}

// ---- Public functions: the manager --------------------------------------------------------------

void SetNavGroundPolygonSource(NavGroundPolygonSource source) {
  g_NavGroundPolygonSource = source != nullptr ? source : Nav_ModelGroundPolygons;
}

NavMeshManager::NavMeshManager() : pathSearch(std::make_unique<NavPathSearch>(this)) {}

NavMeshManager::~NavMeshManager() { Clear(); }

void NavMeshManager::Clear() {
  for (NavPolygon *polygon : polygons) delete polygon;
  polygons.clear();
  vertices.clear();
}

void NavMeshManager::Load(int stage, int variant) {
  const std::string flags = NAV_GRAPH_PREFIX + std::to_string(stage) + "_" + std::to_string(variant) + ".bin";
  const bool readFlags = flags != flagsPath;
  flagsPath = flags;
  const std::string graph = flags.substr(0, flags.find('_')) + ".csv";
  if (graph != graphPath) {
    Clear();
    graphPath = graph;
    CsvReader reader(graphPath);
    if (reader.ok) {
      ReadGraph(reader);
    } else {
      BuildFromModel(NAV_GROUND_PREFIX + std::to_string(stage) + ".mv1");
      if (!polygons.empty()) WriteGraph();
    }
  }
  if (readFlags) ReadFlags();
}

void NavMeshManager::BuildFromModel(const std::string &path) {
  std::vector<VEC3F> corners;
  const int model = LoadModelCached(path);
  if (model < 0 || !g_NavGroundPolygonSource(model, &corners)) {
    ReportDataError(path + ": no ground polygons; the navigation graph stays empty");
    return;
  }
  BuildFromTriangles(corners);
}

void NavMeshManager::BuildFromTriangles(const std::vector<VEC3F> &corners) {
  Clear();
  std::unordered_map<NavCell, std::vector<int>, NavCellHash> cells;
  for (size_t first = 0; first + 3 <= corners.size(); first += 3) {
    NavPolygon *polygon = new NavPolygon();
    polygons.push_back(polygon);
    for (size_t k = first; k < first + 3; ++k) {
      const VEC3F p = corners[k];
      const NavCell cell = Nav_CellOf(p);
      // The first vertex in creation order within the merge distance, as a walk of the list finds it.
      int found = -1;
      for (int64_t dx = -1; dx <= 1; ++dx) {
        for (int64_t dy = -1; dy <= 1; ++dy) {
          for (int64_t dz = -1; dz <= 1; ++dz) {
            if (cell.exact && (dx | dy | dz) != 0) continue;
            auto it = cells.find({cell.x + dx, cell.y + dy, cell.z + dz, cell.exact});
            if (it == cells.end()) continue;
            for (int index : it->second) {
              if ((found < 0 || index < found) && Nav_Merges(vertices[size_t(index)].position, p)) found = index;
            }
          }
        }
      }
      if (found < 0) {
        found = int(vertices.size());
        vertices.push_back({found, p});
        cells[cell].push_back(found);
      }
      NavVertex *vertex = &vertices[size_t(found)];
      if (std::find(polygon->vertices.begin(), polygon->vertices.end(), vertex) == polygon->vertices.end()) {
        polygon->vertices.push_back(vertex);
      }
    }
    polygon->UpdateCenter();
  }
  NumberAndLink();
}

// Polygons numbered in list order and linked to every polygon that shares one of their vertices,
// in the order of their own vertices, then of the list.
void NavMeshManager::NumberAndLink() {
  std::vector<std::vector<NavPolygon *>> byVertex(vertices.size());
  for (size_t i = 0; i < polygons.size(); ++i) {
    polygons[i]->index = int(i);
    for (NavVertex *vertex : polygons[i]->vertices) byVertex[size_t(vertex->index)].push_back(polygons[i]);
  }
  for (NavPolygon *polygon : polygons) {
    for (NavVertex *vertex : polygon->vertices) {
      for (NavPolygon *other : byVertex[size_t(vertex->index)]) polygon->AddNeighbour(other);
    }
  }
}

bool NavMeshManager::ReadGraph(const CsvReader &reader) {
  Clear();
  const int rows = reader.GetLines();
  int vertexCount = -1;
  if (rows == 0 || !ParseIntText(reader.GetString(0, 0), &vertexCount) || vertexCount < 0 || vertexCount > rows - 1) {
    ReportDataError(Nav_Where(reader, 0, 0) + ": vertex count \"" + (rows > 0 ? reader.GetString(0, 0) : "") +
                    "\" does not fit the file's " + std::to_string(rows) + " rows; no graph");
    return false;
  }
  std::unordered_map<int, NavVertex *> vertexByIndex;
  for (int row = 1; row <= vertexCount; ++row) {
    NavVertex vertex;
    int column = 0;
    bool ok = ParseIntText(reader.GetString(row, 0), &vertex.index);
    if (ok) column = 1, ok = ParseFloatText(reader.GetString(row, 1), &vertex.position.x);
    if (ok) column = 2, ok = ParseFloatText(reader.GetString(row, 2), &vertex.position.y);
    if (ok) column = 3, ok = ParseFloatText(reader.GetString(row, 3), &vertex.position.z);
    if (!ok) {
      ReportDataError(Nav_Where(reader, row, column) + ": \"" + reader.GetString(row, column) +
                      "\" is not a number; vertex ignored");
      continue;
    }
    vertices.push_back(vertex);
    vertexByIndex.emplace(vertex.index, &vertices.back());
  }
  std::unordered_map<int, NavPolygon *> polygonByIndex;
  for (int row = vertexCount + 1; row < rows; ++row) {
    int index = 0;
    if (!ParseIntText(reader.GetString(row, 0), &index)) {
      ReportDataError(Nav_Where(reader, row, 0) + ": polygon \"" + reader.GetString(row, 0) +
                      "\" is not a number; row ignored");
      continue;
    }
    NavPolygon *polygon = new NavPolygon();
    polygon->index = index;
    std::string list = reader.GetString(row, 1);
    for (size_t cut = list.find('_'); cut != std::string::npos; cut = list.find('_')) {
      const std::string field = list.substr(0, cut);
      list.erase(0, cut + 1);
      int vertexIndex = 0;
      auto it = ParseIntText(field, &vertexIndex) ? vertexByIndex.find(vertexIndex) : vertexByIndex.end();
      if (it == vertexByIndex.end()) {
        ReportDataError(Nav_Where(reader, row, 1) + ": vertex \"" + field + "\" names no vertex; left out");
        continue;
      }
      if (std::find(polygon->vertices.begin(), polygon->vertices.end(), it->second) == polygon->vertices.end()) {
        polygon->vertices.push_back(it->second);
      }
    }
    polygon->UpdateCenter();
    polygons.push_back(polygon);
    polygonByIndex.emplace(index, polygon);
  }
  for (NavPolygon *polygon : polygons) {
    const int64_t row = int64_t(vertexCount) + 1 + int64_t(polygon->index);
    if (row <= vertexCount || row >= rows) {
      ReportDataError(reader.GetPath() + ": polygon " + std::to_string(polygon->index) +
                      " has no neighbour row in the file; no neighbours");
      continue;
    }
    for (int column = 2;; ++column) {
      const std::string cell = reader.GetString(int(row), column);
      if (cell.empty()) break;
      int neighbour = 0;
      auto it = ParseIntText(cell, &neighbour) ? polygonByIndex.find(neighbour) : polygonByIndex.end();
      if (it == polygonByIndex.end()) {
        ReportDataError(Nav_Where(reader, int(row), column) + ": neighbour \"" + cell + "\" names no polygon; skipped");
        continue;
      }
      polygon->AddNeighbour(it->second);
    }
  }
  return true;
}

bool NavMeshManager::WriteGraph() const {
  std::string text = std::to_string(vertices.size()) + ",\n";
  for (const NavVertex &vertex : vertices) {
    text += std::to_string(vertex.index) + "," + FormatFloatText(vertex.position.x) + "," +
            FormatFloatText(vertex.position.y) + "," + FormatFloatText(vertex.position.z) + ",\n";
  }
  for (const NavPolygon *polygon : polygons) {
    text += std::to_string(polygon->index) + ",";
    for (const NavVertex *vertex : polygon->vertices) text += std::to_string(vertex->index) + "_";
    text += ",";
    for (const NavPolygon *neighbour : polygon->neighbours) text += std::to_string(neighbour->index) + ",";
    text += "\n";
  }
  if (WriteDataFiles({{graphPath, text}})) return true;
  Log_PrintfSjis("NavMesh: \"%s\" could not be written", graphPath.c_str());
  return false;
}

void NavMeshManager::ReadFlags() {
  std::wstring wide;
  if (!Cp932PathToWide(flagsPath, &wide)) return;
  FILE *file = _wfopen(wide.c_str(), L"rb");
  if (file == nullptr) return;
  std::string bytes;
  char chunk[4096];
  size_t read = 0;
  while ((read = std::fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.append(chunk, read);
  std::fclose(file);
  if (bytes.size() < NAV_FLAG_HEADER_BYTES) {
    ReportDataError(flagsPath + ": shorter than its record count; no flags");
    return;
  }
  const int32_t count = Nav_GetInt32(bytes, 0);
  const uint64_t present = (uint64_t(bytes.size()) - NAV_FLAG_HEADER_BYTES) / NAV_FLAG_RECORD_BYTES;
  uint64_t records = count < 0 ? 0 : uint64_t(count);
  if (count < 0 || records > present) {
    ReportDataError(flagsPath + ": " + std::to_string(count) + " records given, " + std::to_string(present) +
                    " present; the present ones are read");
    records = present;
  }
  std::unordered_map<int, std::vector<NavPolygon *>> byIndex;
  for (NavPolygon *polygon : polygons) byIndex[polygon->index].push_back(polygon);
  for (uint64_t i = 0; i < records; ++i) {
    const size_t at = NAV_FLAG_HEADER_BYTES + size_t(i) * NAV_FLAG_RECORD_BYTES;
    auto it = byIndex.find(Nav_GetInt32(bytes, at));
    if (it == byIndex.end()) continue;
    const bool flag = bytes[at + 4] != 0;
    for (NavPolygon *polygon : it->second) polygon->enabled = polygon->reachable = flag;
  }
}

bool NavMeshManager::WriteFlags() const {
  std::string bytes;
  Nav_PutInt32(bytes, int32_t(polygons.size()));
  for (const NavPolygon *polygon : polygons) {
    Nav_PutInt32(bytes, polygon->index);
    bytes.push_back(char(polygon->reachable ? 1 : 0));
    bytes.append(3, '\0');
  }
  if (WriteDataFiles({{flagsPath, bytes}})) return true;
  Log_PrintfSjis("NavMesh: \"%s\" could not be written", flagsPath.c_str());
  return false;
}

NavPolygon *NavMeshManager::NearestEnabledPolygon(VEC3F point) const {
  NavPolygon *nearest = nullptr;
  float best = 0.0f;
  for (NavPolygon *polygon : polygons) {
    if (!polygon->enabled) continue;
    const float d = Nav_DistanceSquared(polygon->center, point);
    if (nearest == nullptr || d < best) {
      nearest = polygon;
      best = d;
    }
  }
  return nearest;
}

bool NavMeshManager::TakeSearch() {
  if (searchesThisFrame >= NAV_SEARCHES_PER_FRAME) return false;
  ++searchesThisFrame;
  return true;
}

std::deque<NavPolygon *> NavMeshManager::FindPath(VEC3F from, VEC3F to, bool &ok) {
  std::deque<NavPolygon *> path;
  if (searchesThisFrame >= NAV_SEARCHES_PER_FRAME) {
    ok = false;
    return path;
  }
  NavPolygon *start = NearestEnabledPolygon(from);
  NavPolygon *goal = NearestEnabledPolygon(to);
  ++searchesThisFrame;
  AStarSearch(pathSearch.get(), start, goal, &path);
  return path;
}

void NavMeshManager::Update() {
  searchesThisFrame = 0;
  if (cameraManager == nullptr || !showWindow || ImGui::GetCurrentContext() == nullptr) return;
  ImGui::Begin("NavMesh");
  ImGui::PushID("NavMesh");
  ImGui::Checkbox("AllDraw", &drawAll);
  ImGui::Checkbox("PolDraw", &drawPolygons);
  ImGui::Checkbox("ConnDraw", &drawConnections);
  ImGui::Checkbox("PointDraw", &drawPoints);
  if (ImGui::Button("\xE7\x94\x9F\xE6\x88\x90")) RegenerateFlags();  // "生成"
  ImGui::PopID();
  ImGui::End();
}

void NavMeshManager::Draw() {
  if (cameraManager == nullptr) return;
  const GameDrawFunctions &draw = GameDraw();
  for (NavPolygon *polygon : polygons) {
    if (!polygon->reachable && !drawAll) continue;
    if (draw.isPointOutsideView(&polygon->center) == 1) continue;
    if (drawPolygons) {
      const size_t n = polygon->vertices.size();
      for (size_t i = 0; i < n; ++i) {
        draw.drawLine3D(polygon->vertices[i]->position, polygon->vertices[(i + 1) % n]->position, polygon->debugColour);
      }
    }
    if (drawConnections) {
      for (NavPolygon *neighbour : polygon->neighbours) {
        if (neighbour->reachable || drawAll) draw.drawLine3D(polygon->center, neighbour->center, NAV_CONNECTION_COLOUR);
      }
    }
    polygon->debugColour = NAV_POLYGON_COLOUR;
  }
  if (!drawPoints) return;
  for (const NavVertex &vertex : vertices) {
    draw.drawSphere3D(vertex.position, NAV_POINT_RADIUS, NAV_POINT_DIVISIONS, NAV_POINT_COLOUR, NAV_POINT_COLOUR, 1);
  }
}

int NavMeshManager::IsBlocked(VEC3F a, VEC3F b) const {
  if (stageObjects == nullptr) return -1;
  const OrientedBox segment = OrientedBox::FromSegment(a, b);
  for (StageObject *object : stageObjects->objects) {
    if (object == nullptr) continue;
    OrientedBox shape;
    if (object->capsuleCollider != nullptr) {
      shape = OrientedBox::FromCapsule(*object->capsuleCollider);
    } else if (object->boxCollider != nullptr) {
      shape = object->GetBoxShape();
    } else {
      continue;
    }
    if (!OrientedBox::HitOrientedBox(segment, shape, nullptr)) continue;
    if (object->capsuleCollider != nullptr) return HitLineCapsule(*object->capsuleCollider, a, b).code;
    return HitLineBox(*object->boxCollider, a, b).code;
  }
  return -1;
}

void NavMeshManager::BlockPolygons() {
  const std::vector<StageObject *> empty;
  const std::vector<StageObject *> &objects = stageObjects != nullptr ? stageObjects->objects : empty;
  for (NavPolygon *polygon : polygons) {
    const size_t n = polygon->vertices.size();
    bool blocked = false;
    for (size_t i = 0; i < n && !blocked; ++i) {
      blocked = IsBlocked(polygon->vertices[i]->position, polygon->vertices[(i + 1) % n]->position) > 0;
    }
    if (blocked) continue;
    // With no stage objects nothing stands on the polygon.
    if (objects.empty() || objects.front() == nullptr) {
      polygon->enabled = true;
      continue;
    }
    StageObject *test = objects.front();
    for (StageObject *object : objects) {
      if (object == nullptr || !object->visible) continue;
      const float d = Nav_DistanceSquared(object->GetPosition(), polygon->center);
      if (d < NAV_OBJECT_RADIUS * NAV_OBJECT_RADIUS && d < Nav_DistanceSquared(test->GetPosition(), polygon->center)) {
        test = object;
      }
    }
    polygon->enabled = !polygon->ContainsPoint(test->GetPosition());
  }
}

bool NavMeshManager::RegenerateFlags() {
  for (NavPolygon *polygon : polygons) polygon->enabled = polygon->reachable = false;
  BlockPolygons();
  if (const Player *player = FindInCurrentScene<Player>()) MarkReachable(player->GetPosition());
  return WriteFlags();
}

void NavMeshManager::MarkReachable(VEC3F position) {
  NavPolygon *start = NearestEnabledPolygon(position);
  if (start == nullptr) return;
  std::vector<NavPolygon *> queue = {start};
  std::unordered_map<NavPolygon *, bool> seen = {{start, true}};
  for (size_t next = 0; next < queue.size(); ++next) {
    NavPolygon *w = queue[next];
    w->reachable = true;
    for (NavPolygon *neighbour : w->neighbours) {
      if (!neighbour->enabled || seen.count(neighbour) != 0) continue;
      seen[neighbour] = true;
      queue.push_back(neighbour);
    }
  }
}
