// The path search over the navigation polygons: a best-first search whose cost adds, along the way,
// each reached polygon's straight-line distance to the goal and 400 for every enemy path already
// running through each polygon left behind, so later searches spread over other routes. A found path
// raises the path-user count of its polygons (all but the start).
#pragma once

#include <deque>
#include <vector>

struct NavPolygon;
class NavMeshManager;

// ---- Constants ----------------------------------------------------------------------------------

static constexpr float ASTAR_CROWD_COST = 400.0f;

// ---- Records ------------------------------------------------------------------------------------

// The search object of a navigation mesh; the polygons' search fields belong to the one search that
// runs at a time.
struct NavPathSearch {
  explicit NavPathSearch(NavMeshManager *mesh) : manager(mesh) {}
  NavMeshManager *manager;
  unsigned generation = 0;  // marks the polygons the current search has touched
  struct OpenEntry {
    float cost;
    unsigned order;  // the place among equal costs
    NavPolygon *polygon;
  };
  struct Improved {
    float oldCost;
    unsigned oldOrder;
    NavPolygon *polygon;
  };
  // Working lists, reused by every search: the open heap and one expansion's offers.
  std::vector<OpenEntry> open;
  std::vector<Improved> improved;
  std::vector<NavPolygon *> fresh;
};

// ---- Functions ----------------------------------------------------------------------------------

// The path from start to goal, front first: [start, ..., goal], or [start] when they are the same.
// A missing start or goal, or a goal that cannot be reached over enabled polygons, gives an empty
// path and raises nothing.
void AStarSearch(NavPathSearch *search, NavPolygon *start, NavPolygon *goal, std::deque<NavPolygon *> *path);
