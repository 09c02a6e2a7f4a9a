// The A* search over navigation polygons. Its open list behaves as a list that takes each expansion's
// offers at its back and is then sorted by cost, keeping the order of equal costs, as the search is
// specified; here it is a binary heap whose order numbers reproduce that list's order exactly, so the
// same polygons are chosen among equal costs. A polygon's search fields are reset when a search first
// touches it, so a search costs what it visits rather than the whole mesh. Calls: the library's
// vector length. State: the search object's working lists and generation.

#include "AStar.h"

#include <algorithm>
#include <climits>

#include "NavMesh.h"

// ---- Internal functions -------------------------------------------------------------------------

static bool AStar_Later(const NavPathSearch::OpenEntry &a, const NavPathSearch::OpenEntry &b) {
  if (a.cost != b.cost) return a.cost > b.cost;
  return a.order > b.order;
}

static void AStar_Touch(NavPolygon *polygon, unsigned generation) {
  if (polygon->searchGeneration == generation) return;
  polygon->searchGeneration = generation;
  polygon->heuristic = -1.0f;
  polygon->cost = 0.0f;
  polygon->parent = nullptr;
  polygon->searchOffered = false;
  polygon->searchExpanded = false;
}

// ---- Public functions ---------------------------------------------------------------------------

void AStarSearch(NavPathSearch *search, NavPolygon *start, NavPolygon *goal, std::deque<NavPolygon *> *path) {
  path->clear();
  if (search == nullptr || start == nullptr || goal == nullptr) return;
  // Generation 0 marks polygons no search has touched; a wrap would confuse an old mark for a new one.
  if (++search->generation == 0) search->generation = 1;
  const unsigned generation = search->generation;
  std::vector<NavPathSearch::OpenEntry> &open = search->open;
  open.clear();
  unsigned order = 0;
  AStar_Touch(start, generation);
  AStar_Touch(goal, generation);
  start->searchOffered = true;
  start->searchOrder = order++;
  open.push_back({0.0f, start->searchOrder, start});

  bool reached = start == goal;
  while (!open.empty() && !reached) {
    std::pop_heap(open.begin(), open.end(), AStar_Later);
    const NavPathSearch::OpenEntry entry = open.back();
    open.pop_back();
    NavPolygon *u = entry.polygon;
    // A polygon offered again at a lower cost leaves its older entries behind; the first expansion
    // is the one that counts.
    if (u->searchExpanded || entry.cost != u->cost) continue;
    if (u == goal) {
      reached = true;
      break;
    }
    u->searchExpanded = true;
    const float crowd = float(u->pathUsers) * ASTAR_CROWD_COST;
    search->improved.clear();
    search->fresh.clear();
    for (NavPolygon *a : u->neighbours) {
      if (!a->enabled) continue;
      AStar_Touch(a, generation);
      if (a->heuristic < 0.0f) {
        const VEC3F d = {goal->center.x - a->center.x, goal->center.y - a->center.y, goal->center.z - a->center.z};
        a->heuristic = Vec3F_Length(&d);
      }
      const float cost = crowd + a->heuristic + u->cost;
      if (a->searchOffered && a->cost <= cost) continue;
      if (a->searchOffered) {
        search->improved.push_back({a->cost, a->searchOrder, a});
      } else {
        a->searchOffered = true;
        search->fresh.push_back(a);
      }
      a->cost = cost;
      a->parent = u;
    }
    // In the list, an entry whose cost just fell keeps its place ahead of this expansion's offers,
    // and such entries keep their old order among themselves; the offers follow in neighbour order.
    // (The list's second entry for an improved polygon would expand it again at the same cost, which
    // offers nothing new, so it is left out.)
    std::sort(search->improved.begin(), search->improved.end(), [](const auto &x, const auto &y) {
      return x.oldCost != y.oldCost ? x.oldCost < y.oldCost : x.oldOrder < y.oldOrder;
    });
    for (const NavPathSearch::Improved &entry : search->improved) {
      entry.polygon->searchOrder = order++;
      open.push_back({entry.polygon->cost, entry.polygon->searchOrder, entry.polygon});
      std::push_heap(open.begin(), open.end(), AStar_Later);
    }
    for (NavPolygon *a : search->fresh) {
      a->searchOrder = order++;
      open.push_back({a->cost, a->searchOrder, a});
      std::push_heap(open.begin(), open.end(), AStar_Later);
    }
  }
  open.clear();
  if (!reached) return;

  // The chain back from the goal; a parent that fails to lead to the start (it cannot, but the count
  // bounds the walk) gives no path.
  std::deque<NavPolygon *> result = {goal};
  for (size_t steps = 0; result.front() != start; ++steps) {
    NavPolygon *parent = result.front()->parent;
    if (parent == nullptr || steps > size_t(order)) return;
    result.push_front(parent);
  }
  for (NavPolygon *polygon : result) {
    if (polygon != start && polygon->pathUsers < INT_MAX) ++polygon->pathUsers;
  }
  *path = std::move(result);
}
