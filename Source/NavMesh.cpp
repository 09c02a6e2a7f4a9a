// Navigation polygons: the point test, centres and neighbour lists. No calls outside the record; no
// state of its own.

#include "NavMesh.h"

#include <algorithm>

// ---- Internal functions -------------------------------------------------------------------------

// -1, 0 or 1; a zero (or NaN) cross product is a sign of its own that matches only another zero.
static int Nav_EdgeSign(const VEC3F &from, const VEC3F &to, const VEC3F &point) {
  const float s = (to.z - from.z) * (point.x - from.x) - (to.x - from.x) * (point.z - from.z);
  if (s > 0.0f) return 1;
  if (s < 0.0f) return -1;
  return 0;
}

// ---- Public functions ---------------------------------------------------------------------------

bool NavPolygon::ContainsPoint(VEC3F point) const {
  const size_t n = vertices.size();
  if (n < 2) return false;
  int first = 0;
  for (size_t i = 0; i < n; ++i) {
    const int sign = Nav_EdgeSign(vertices[i]->position, vertices[(i + 1) % n]->position, point);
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
