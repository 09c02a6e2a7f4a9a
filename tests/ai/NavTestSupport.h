// What the navigation tests share: ground grids as triangle corners, and the shortest-path
// reference (Dijkstra over the search's own step costs) that A* paths are checked against.
#pragma once

#include <cmath>
#include <queue>
#include <utility>
#include <vector>

#include "NavMesh.h"

namespace navtest {

// A w x h grid of unit-100 squares, each cut into two triangles, as triangle corners.
inline std::vector<VEC3F> GridTriangles(int w, int h, float step = 100.0f) {
  std::vector<VEC3F> corners;
  for (int z = 0; z < h; ++z) {
    for (int x = 0; x < w; ++x) {
      const VEC3F a = {x * step, 0, z * step}, b = {(x + 1) * step, 0, z * step};
      const VEC3F c = {x * step, 0, (z + 1) * step}, d = {(x + 1) * step, 0, (z + 1) * step};
      corners.insert(corners.end(), {a, b, d, a, d, c});
    }
  }
  return corners;
}

inline double Weight(const NavPolygon *u, const NavPolygon *a, const NavPolygon *goal) {
  const double dx = double(goal->center.x) - a->center.x, dy = double(goal->center.y) - a->center.y,
               dz = double(goal->center.z) - a->center.z;
  return double(u->pathUsers) * 400.0 + std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Shortest cost from start to goal over enabled polygons (the start may be disabled); -1 when none.
inline double Dijkstra(const std::vector<NavPolygon *> &polygons, NavPolygon *start, NavPolygon *goal) {
  std::vector<double> dist(polygons.size(), 1e300);
  using Item = std::pair<double, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
  dist[size_t(start->index)] = 0;
  queue.push({0, start->index});
  while (!queue.empty()) {
    auto [d, i] = queue.top();
    queue.pop();
    if (d > dist[size_t(i)]) continue;
    NavPolygon *u = polygons[size_t(i)];
    if (u == goal) return d;
    for (NavPolygon *a : u->neighbours) {
      if (!a->enabled) continue;
      const double nd = d + Weight(u, a, goal);
      if (nd < dist[size_t(a->index)]) {
        dist[size_t(a->index)] = nd;
        queue.push({nd, a->index});
      }
    }
  }
  return -1;
}

}  // namespace navtest
