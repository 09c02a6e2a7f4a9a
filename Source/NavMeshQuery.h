// The path search over the navigation polygons: a best-first search whose cost adds, along the way,
// each reached polygon's straight-line distance to the goal and 400 for every enemy path already
// running through each polygon left behind, so later searches spread over other routes. A found path
// raises the path-user count of its polygons (all but the start). The search's state lives in its
// query object, one record per polygon slot; a polygon that no build numbered is given the next
// slot when a search first meets it, which is all the search writes of the mesh beyond the counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct NavPolygon;
class NavMeshManager;

// ---- Constants ----------------------------------------------------------------------------------

static constexpr float ASTAR_CROWD_COST = 400.0f;

// ---- Records ------------------------------------------------------------------------------------

// The query object of a navigation mesh: the working state of the one search that runs at a time.
// Its records and lists are kept between searches, so a search allocates nothing once they have
// grown to the mesh.
class NavPathSearch {
 public:
  explicit NavPathSearch(NavMeshManager *mesh) : manager(mesh) {}

  // The path from start to goal, front first: [start, ..., goal], or [start] when they are the same.
  // A missing start or goal, or a goal that cannot be reached over enabled polygons, gives an empty
  // path and raises nothing. Every polygon met is searched, numbered by a build or not.
  void Search(NavPolygon *start, NavPolygon *goal, std::deque<NavPolygon *> *path);

  NavMeshManager *manager;

 private:
  // A polygon's state in the current search; stale (to be reset) when its generation is older.
  struct Node {
    float cost;
    float heuristic;  // -1: not computed yet
    uint32_t generation;
    uint32_t order;  // its place among equal costs in the open list
    NavPolygon *parent;
    bool offered;
    bool expanded;
  };
  // An open-list entry: the cost's bits above the order, so that one comparison orders both (costs
  // are never negative, and the bits of such floats order as the floats do).
  struct OpenEntry {
    uint64_t key;
    NavPolygon *polygon;
  };
  struct Improved {
    float oldCost;
    uint32_t oldOrder;
    NavPolygon *polygon;
  };
  bool Grow(size_t slots);
  // The polygon's record in this search, reset when the search first meets it; a polygon without a
  // slot, or whose slot another polygon holds in this search, moves to a new one. Null only when no
  // more records can be had.
  Node *Claim(NavPolygon *polygon, uint32_t generation);
  // The search itself; Numbered: every polygon met carries a slot of the mesh's build, within the
  // records, so none needs claiming.
  template <bool Numbered>
  void SearchFrom(NavPolygon *start, NavPolygon *goal, std::deque<NavPolygon *> *path);

  uint32_t generation_ = 0;
  std::vector<Node> nodes_;
  std::vector<NavPolygon *> owners_;  // per record, whose it is in its generation (claimed searches only)
  std::vector<OpenEntry> open_;  // a binary heap, least key on top
  std::vector<Improved> improved_;
  std::vector<NavPolygon *> fresh_;
};

// ---- Functions ----------------------------------------------------------------------------------

// The search of `search` from start to goal into path (see NavPathSearch::Search); nothing without a
// search object.
void AStarSearch(NavPathSearch *search, NavPolygon *start, NavPolygon *goal, std::deque<NavPolygon *> *path);
