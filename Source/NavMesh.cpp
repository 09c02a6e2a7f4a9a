// The navigation mesh's polygons and its building: the point test, centres and neighbours; the graph
// built from ground triangles (corners merged through a grid that finds the same vertices as a walk
// of the list, polygons linked through their shared vertices); the slots and the centre tree that
// the queries use. Calls: nothing beyond the standard library. State: each manager owns its graph;
// the files, queries and debug window of the manager live in NavMeshFiles.cpp, NavMeshQuery.cpp and
// NavMeshDebug.cpp.

#include "NavMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>

// ---- Constants ----------------------------------------------------------------------------------

// Grid cells of the vertex merge: coordinates beyond this many cells are merged only when equal.
static constexpr double NAV_MERGE_CELL_LIMIT = 4.0e18;
// Centres per leaf of the centre tree: a leaf is scanned whole, so a few keep the boxes tight.
static constexpr size_t NAV_TREE_LEAF = 8;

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

// -1, 0 or 1; a zero cross product is a sign of its own that matches only another zero. A NaN (from
// a coordinate that is not a number) is 2, which the caller treats as outside.
static int Nav_EdgeSign(const VEC3F &from, const VEC3F &to, const VEC3F &point) {
  const float s = (to.z - from.z) * (point.x - from.x) - (to.x - from.x) * (point.z - from.z);
  if (s > 0.0f) return 1;
  if (s < 0.0f) return -1;
  return s == 0.0f ? 0 : 2;
}

// The tree over entries [first, first + count) of the slots and centres, which it reorders: split at
// the median of the box's longest axis, so every level halves the entries. Returns the node's number.
static int32_t Nav_BuildTree(NavCentreTree &tree, size_t first, size_t count) {
  const int32_t self = int32_t(tree.nodes.size());
  tree.nodes.emplace_back();
  NavCentreTree::Node box;
  for (int axis = 0; axis < 3; ++axis) box.low[axis] = box.high[axis] = (&tree.centres[first].x)[axis];
  for (size_t i = first; i < first + count; ++i) {
    const float *c = &tree.centres[i].x;
    for (int axis = 0; axis < 3; ++axis) {
      box.low[axis] = std::min(box.low[axis], c[axis]);
      box.high[axis] = std::max(box.high[axis], c[axis]);
    }
  }
  if (count <= NAV_TREE_LEAF) {
    box.first = int32_t(first);
    box.count = int32_t(count);
    tree.nodes[size_t(self)] = box;
    return self;
  }
  int axis = 0;
  for (int a = 1; a < 3; ++a) {
    if (box.high[a] - box.low[a] > box.high[axis] - box.low[axis]) axis = a;
  }
  // Entries move as pairs of slot and centre: sort an order, then apply it.
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = first + i;
  const size_t half = count / 2;
  std::nth_element(order.begin(), order.begin() + long(half), order.end(), [&](size_t x, size_t y) {
    const float cx = (&tree.centres[x].x)[axis], cy = (&tree.centres[y].x)[axis];
    return cx != cy ? cx < cy : tree.slots[x] < tree.slots[y];
  });
  std::vector<int32_t> slots(count);
  std::vector<VEC3F> centres(count);
  for (size_t i = 0; i < count; ++i) {
    slots[i] = tree.slots[order[i]];
    centres[i] = tree.centres[order[i]];
  }
  std::copy(slots.begin(), slots.end(), tree.slots.begin() + long(first));
  std::copy(centres.begin(), centres.end(), tree.centres.begin() + long(first));
  Nav_BuildTree(tree, first, half);
  box.second = Nav_BuildTree(tree, first + half, count - half);
  tree.nodes[size_t(self)] = box;
  return self;
}

// ---- Public functions: polygons -----------------------------------------------------------------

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
  // Every edge 0 happens only for a polygon without area (merged corners, or corners in a line) and a
  // point on its line: such a polygon holds no point, however far along the line it lies.
  return first != 0;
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

// ---- Public functions: building -----------------------------------------------------------------

NavMeshManager::NavMeshManager() : pathSearch(std::make_unique<NavPathSearch>(this)) {}

NavMeshManager::~NavMeshManager() { Clear(); }

void NavMeshManager::Clear() {
  // Polygons of the block go with it; polygons added one by one are deleted one by one.
  const NavPolygon *blockBegin = polygonBlock_.get(), *blockEnd = blockBegin + polygonBlockSize_;
  const std::less<const NavPolygon *> before;
  for (NavPolygon *polygon : polygons) {
    if (before(polygon, blockBegin) || !before(polygon, blockEnd)) delete polygon;
  }
  polygons.clear();
  polygonBlock_.reset();
  polygonBlockSize_ = 0;
  polygonBlockUsed_ = 0;
  vertices.clear();
  centreTree = NavCentreTree();
}

void NavMeshManager::BuildFromTriangles(const std::vector<VEC3F> &corners) {
  Clear();
  std::unordered_map<NavCell, std::vector<int>, NavCellHash> cells;
  ReservePolygons(corners.size() / 3);
  for (size_t first = 0; first + 3 <= corners.size(); first += 3) {
    NavPolygon *polygon = NewPolygon();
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
  FinishBuild();
}

void NavMeshManager::ReservePolygons(size_t count) {
  polygonBlock_ = std::make_unique<NavPolygon[]>(count);
  polygonBlockSize_ = count;
  polygonBlockUsed_ = 0;
}

NavPolygon *NavMeshManager::NewPolygon() {
  if (polygonBlockUsed_ < polygonBlockSize_) return &polygonBlock_[polygonBlockUsed_++];
  return new NavPolygon();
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

void NavMeshManager::FinishBuild() {
  NavCentreTree &tree = centreTree;
  tree = NavCentreTree();
  tree.polygonCount = polygons.size();
  tree.usable = true;
  for (size_t i = 0; i < polygons.size(); ++i) {
    NavPolygon *polygon = polygons[i];
    polygon->slot = int(i);
    const VEC3F c = polygon->center;
    tree.usable = tree.usable && std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z);
  }
  if (!tree.usable || polygons.empty()) return;
  tree.slots.resize(polygons.size());
  tree.centres.resize(polygons.size());
  for (size_t i = 0; i < polygons.size(); ++i) {
    tree.slots[i] = int32_t(i);
    tree.centres[i] = polygons[i]->center;
  }
  tree.nodes.reserve(2 * (polygons.size() / NAV_TREE_LEAF + 1));
  Nav_BuildTree(tree, 0, polygons.size());
}
