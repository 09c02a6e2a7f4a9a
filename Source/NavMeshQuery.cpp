// Navigation queries: the polygon nearest to a point through the mesh's centre tree, the per-frame
// search budget, path queries, and the A* search. Its open list behaves as a list that takes each
// expansion's offers at its back and is then sorted by cost, keeping the order of equal costs, as the
// search is specified; here it is a binary heap whose order numbers reproduce that list's order
// exactly, so the same polygons are chosen among equal costs. A polygon's record in the query object
// is reset when a search first touches it (generation marks), so a search costs what it visits
// rather than the whole mesh, and nothing is allocated once the records have grown to the mesh.
// Calls: nothing beyond the standard library. State: the query object's records and lists; the mesh is
// read, but for the slot a polygon added by hand is given.

#include "NavMeshQuery.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "NavMesh.h"

// ---- Constants ----------------------------------------------------------------------------------

// Records a query object grows to at most beyond its mesh's own polygons: a slot number given by hand
// far past the mesh would otherwise take every record up to it. The mesh's polygons always get theirs.
static constexpr size_t NAV_QUERY_MAX_LOOSE_SLOTS = size_t(1) << 24;
// Deeper than any tree the build makes (it halves the entries at every level).
static constexpr int NAV_TREE_STACK = 64;
// Squared lengths below this are length 0, as the library's vector length has it.
static constexpr float NAV_QUERY_LENGTH_EPSILON = 1e-7f;

// ---- Internal functions -------------------------------------------------------------------------

// The open list's order: the lower cost first, then the earlier place.
static uint64_t NavQuery_Key(float cost, uint32_t order) {
  uint32_t bits;
  std::memcpy(&bits, &cost, sizeof(bits));
  return uint64_t(bits) << 32 | order;
}

static float NavQuery_KeyCost(uint64_t key) {
  const uint32_t bits = uint32_t(key >> 32);
  float cost;
  std::memcpy(&cost, &bits, sizeof(cost));
  return cost;
}

// The library's vector length (0 below a squared length of 1e-7), kept inline for the search's loop.
static float NavQuery_Distance(VEC3F from, VEC3F to) {
  const float x = to.x - from.x, y = to.y - from.y, z = to.z - from.z;
  const float squared = x * x + y * y + z * z;
  return squared < NAV_QUERY_LENGTH_EPSILON ? 0.0f : float(std::sqrt(double(squared)));
}

// The smallest squared distance from point to the box, computed as the distance to a centre is, so
// that it never exceeds the distance to a centre inside the box.
static float NavQuery_BoxDistance(const NavCentreTree::Node &node, VEC3F point) {
  const float p[3] = {point.x, point.y, point.z};
  float gap[3];
  for (int axis = 0; axis < 3; ++axis) {
    if (p[axis] < node.low[axis]) {
      gap[axis] = node.low[axis] - p[axis];
    } else if (p[axis] > node.high[axis]) {
      gap[axis] = p[axis] - node.high[axis];
    } else {
      gap[axis] = 0.0f;
    }
  }
  return gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2];
}

// ---- Public functions: the query object ---------------------------------------------------------

bool NavPathSearch::Grow(size_t slots) {
  if (slots <= nodes_.size()) return true;
  const size_t mesh = manager != nullptr ? std::max(manager->polygons.size(), manager->centreTree.polygonCount) : 0;
  if (slots > std::max(mesh, NAV_QUERY_MAX_LOOSE_SLOTS)) return false;
  nodes_.resize(slots, Node{0.0f, -1.0f, 0, 0, nullptr, false, false});
  owners_.resize(slots, nullptr);
  return true;
}

NavPathSearch::Node *NavPathSearch::Claim(NavPolygon *polygon, uint32_t generation) {
  if (polygon->slot >= 0 && size_t(polygon->slot) < nodes_.size()) {
    const size_t slot = size_t(polygon->slot);
    Node &node = nodes_[slot];
    if (node.generation != generation) {
      node = Node{0.0f, -1.0f, generation, 0, nullptr, false, false};
      owners_[slot] = polygon;
      return &node;
    }
    if (owners_[slot] == polygon) return &node;
    // Another polygon holds this slot in this search (numbered by another mesh or query object):
    // this one moves to a record of its own.
  } else if (polygon->slot >= 0 && Grow(size_t(polygon->slot) + 1)) {
    const size_t slot = size_t(polygon->slot);
    nodes_[slot] = Node{0.0f, -1.0f, generation, 0, nullptr, false, false};
    owners_[slot] = polygon;
    return &nodes_[slot];
  }
  // A polygon no build numbered (added by hand) gets the next record, and keeps the number for
  // later searches.
  const size_t slot = nodes_.size();
  if (slot > size_t(INT_MAX) || !Grow(slot + 1)) return nullptr;
  polygon->slot = int(slot);
  nodes_[slot] = Node{0.0f, -1.0f, generation, 0, nullptr, false, false};
  owners_[slot] = polygon;
  return &nodes_[slot];
}

void NavPathSearch::Search(NavPolygon *start, NavPolygon *goal, std::deque<NavPolygon *> *path) {
  path->clear();
  if (start == nullptr || goal == nullptr) return;
  // A mesh whose build numbered every polygon (and nothing added since) needs no check per polygon
  // met; otherwise each is claimed as it is met.
  if (manager != nullptr && manager->centreTree.polygonCount == manager->polygons.size()) {
    const size_t count = manager->polygons.size();
    if (start->slot >= 0 && goal->slot >= 0 && size_t(start->slot) < count && size_t(goal->slot) < count && Grow(count)) {
      SearchFrom<true>(start, goal, path);
      return;
    }
  }
  // Records for every polygon the mesh's build numbered, so that numbers given to polygons added by
  // hand follow them.
  if (manager != nullptr && !Grow(manager->centreTree.polygonCount)) return;
  SearchFrom<false>(start, goal, path);
}

template <bool Numbered>
void NavPathSearch::SearchFrom(NavPolygon *start, NavPolygon *goal, std::deque<NavPolygon *> *path) {
  // Generation 0 marks records no search has touched; a wrap would confuse an old mark for a new one.
  if (++generation_ == 0) {
    for (Node &node : nodes_) node.generation = 0;
    generation_ = 1;
  }
  const uint32_t generation = generation_;
  auto claim = [&](NavPolygon *polygon) -> Node * {
    if constexpr (Numbered) {
      Node &node = nodes_[size_t(polygon->slot)];
      if (node.generation != generation) node = Node{0.0f, -1.0f, generation, 0, nullptr, false, false};
      return &node;
    } else {
      return Claim(polygon, generation);
    }
  };
  auto later = [](const OpenEntry &a, const OpenEntry &b) { return a.key > b.key; };
  open_.clear();
  uint32_t order = 0;
  if (claim(goal) == nullptr) return;
  {
    Node *first = claim(start);
    if (first == nullptr) return;
    first->offered = true;
    first->order = order++;
    open_.push_back({NavQuery_Key(0.0f, first->order), start});
  }

  bool reached = start == goal;
  const VEC3F goalCentre = goal->center;
  while (!open_.empty() && !reached) {
    std::pop_heap(open_.begin(), open_.end(), later);
    const OpenEntry entry = open_.back();
    open_.pop_back();
    NavPolygon *u = entry.polygon;
    const float uCost = NavQuery_KeyCost(entry.key);
    {
      Node &node = nodes_[size_t(u->slot)];
      // A polygon offered again at a lower cost leaves its older entries behind; the first expansion
      // is the one that counts.
      if (node.expanded || uCost != node.cost) continue;
      if (u == goal) {
        reached = true;
        break;
      }
      node.expanded = true;
    }
    const float crowd = float(u->pathUsers) * ASTAR_CROWD_COST;
    improved_.clear();
    fresh_.clear();
    for (NavPolygon *a : u->neighbours) {
      if (!a->enabled) continue;
      Node *claimed = claim(a);
      if (claimed == nullptr) continue;
      Node &node = *claimed;
      // An expanded polygon left the list at a cost no greater than this one's, which the offer
      // only adds to: it would be turned away.
      if (node.expanded) continue;
      if (node.heuristic < 0.0f) node.heuristic = NavQuery_Distance(a->center, goalCentre);
      const float cost = crowd + node.heuristic + uCost;
      if (node.offered && node.cost <= cost) continue;
      if (node.offered) {
        improved_.push_back({node.cost, node.order, a});
      } else {
        node.offered = true;
        fresh_.push_back(a);
      }
      node.cost = cost;
      node.parent = u;
    }
    // In the list, an entry whose cost just fell keeps its place ahead of this expansion's offers,
    // and such entries keep their old order among themselves; the offers follow in neighbour order.
    // (The list's second entry for an improved polygon would expand it again at the same cost, which
    // offers nothing new, so it is left out.)
    if (improved_.size() > 1) {
      std::sort(improved_.begin(), improved_.end(), [](const Improved &x, const Improved &y) {
        return x.oldCost != y.oldCost ? x.oldCost < y.oldCost : x.oldOrder < y.oldOrder;
      });
    }
    for (const Improved &improved : improved_) {
      Node &node = nodes_[size_t(improved.polygon->slot)];
      node.order = order++;
      open_.push_back({NavQuery_Key(node.cost, node.order), improved.polygon});
      std::push_heap(open_.begin(), open_.end(), later);
    }
    for (NavPolygon *a : fresh_) {
      Node &node = nodes_[size_t(a->slot)];
      node.order = order++;
      open_.push_back({NavQuery_Key(node.cost, node.order), a});
      std::push_heap(open_.begin(), open_.end(), later);
    }
  }
  open_.clear();
  if (!reached) return;

  // The chain back from the goal; a parent that fails to lead to the start (it cannot, but the count
  // bounds the walk) gives no path.
  size_t length = 1;
  for (NavPolygon *at = goal; at != start; ++length) {
    at = nodes_[size_t(at->slot)].parent;
    if (at == nullptr || length > size_t(order)) return;
  }
  path->resize(length);
  NavPolygon *at = goal;
  for (size_t i = length; i-- > 0;) {
    (*path)[i] = at;
    if (at != start && at->pathUsers < INT_MAX) ++at->pathUsers;
    at = nodes_[size_t(at->slot)].parent;
  }
}

void AStarSearch(NavPathSearch *search, NavPolygon *start, NavPolygon *goal, std::deque<NavPolygon *> *path) {
  if (search == nullptr) {
    path->clear();
    return;
  }
  search->Search(start, goal, path);
}

// ---- Public functions: the manager's queries ----------------------------------------------------

NavPolygon *NavMeshManager::NearestEnabledPolygonByScan(VEC3F point) const {
  NavPolygon *nearest = nullptr;
  float best = 0.0f;
  for (NavPolygon *polygon : polygons) {
    if (!polygon->enabled) continue;
    const float d = NavDistanceSquared(polygon->center, point);
    if (nearest == nullptr || d < best) {
      nearest = polygon;
      best = d;
    }
  }
  return nearest;
}

NavPolygon *NavMeshManager::NearestEnabledPolygon(VEC3F point) const {
  const NavCentreTree &tree = centreTree;
  // A point that is not a finite number orders no distance; a tree built for other polygons cannot
  // answer for these.
  if (!tree.usable || tree.polygonCount != polygons.size() || tree.nodes.empty() || !std::isfinite(point.x) ||
      !std::isfinite(point.y) || !std::isfinite(point.z)) {
    return NearestEnabledPolygonByScan(point);
  }
  // Branch and bound: boxes are visited nearer first, and passed over when even their nearest point
  // is farther than the best centre so far. Equal distances go to the lower slot (the scan's first).
  int32_t bestSlot = -1;
  float best = 0.0f;
  int32_t stack[NAV_TREE_STACK];
  int depth = 0;
  stack[depth++] = 0;
  while (depth > 0) {
    const NavCentreTree::Node &node = tree.nodes[size_t(stack[--depth])];
    if (bestSlot >= 0 && NavQuery_BoxDistance(node, point) > best) continue;
    if (node.count > 0) {
      for (int32_t i = node.first; i < node.first + node.count; ++i) {
        const float d = NavDistanceSquared(tree.centres[size_t(i)], point);
        const int32_t slot = tree.slots[size_t(i)];
        if (bestSlot >= 0 && (d > best || (d == best && slot > bestSlot))) continue;
        if (!polygons[size_t(slot)]->enabled) continue;
        best = d;
        bestSlot = slot;
      }
      continue;
    }
    const int32_t firstChild = int32_t(&node - tree.nodes.data()) + 1;
    const int32_t secondChild = node.second;
    const float dFirst = NavQuery_BoxDistance(tree.nodes[size_t(firstChild)], point);
    const float dSecond = NavQuery_BoxDistance(tree.nodes[size_t(secondChild)], point);
    if (depth + 2 > NAV_TREE_STACK) return NearestEnabledPolygonByScan(point);
    // The nearer child is popped first.
    if (dFirst <= dSecond) {
      stack[depth++] = secondChild;
      stack[depth++] = firstChild;
    } else {
      stack[depth++] = firstChild;
      stack[depth++] = secondChild;
    }
  }
  return bestSlot >= 0 ? polygons[size_t(bestSlot)] : nullptr;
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
  pathSearch->Search(start, goal, &path);
  return path;
}
