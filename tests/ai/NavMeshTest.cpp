// Navigation mesh and path search: A* paths on generated grids (random walls and crowds) against a
// Dijkstra search written here over the same costs, the crowd and disabled-polygon rules, the point
// test, the graph built from triangles against a plain vertex-merge reference, the graph and flag
// files (exact bytes, round trips, malformed files) and the per-frame search budget.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AITestSupport.h"
#include "FileBytes.h"
#include "NavTestSupport.h"
#include "DataError.h"
#include "DataReports.h"
#include "NavMesh.h"
#include "csvReader.h"

namespace {

using filebytes::ReadText;
using filebytes::WriteBytes;

namespace fs = std::filesystem;
using navtest::Dijkstra;
using navtest::GridTriangles;

using datareports::g_reports;

// Tests that write or read graph and flag files under data/ run on this fixture; the plain TEST
// cases in this group build their meshes in memory and touch no file.
class NavFiles : public aitest::TableFilesTest {
 protected:
  NavFiles() : TableFilesTest("ai_nav_files") {}
};

// A found path from start to goal over neighbours and enabled polygons whose cost (the counts of path
// users taken before the search) is the shortest, best; its polygons but the start raised by one.
void ExpectShortestPath(const std::vector<NavPolygon *> &polygons, NavPolygon *start, NavPolygon *goal,
                        const std::deque<NavPolygon *> &path, const std::vector<int> &usersBefore, double best,
                        const std::string &what) {
  // The ASSERT lines below leave only this helper, not the test that called it, so the trace is
  // what ties a failure to its grid and query.
  SCOPED_TRACE(what);
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(path.front(), start);
  ASSERT_EQ(path.back(), goal);
  // Costs are added up again from the path itself instead of asking the search. With centres at x
  // = 0, 10 and 20 on one line and no users, the step to the middle costs 10 and the step to the
  // goal 0, so 10 in all; one user on the middle polygon makes it 410.
  double cost = 0;
  for (size_t i = 1; i < path.size(); ++i) {
    const auto &n = path[i - 1]->neighbours;
    ASSERT_NE(std::find(n.begin(), n.end(), path[i]), n.end()) << "consecutive polygons are neighbours";
    EXPECT_TRUE(path[i]->enabled);
    // The crowd charge belongs to the polygon being left, the distance to the one being entered.
    // Counts are looked up by polygon index, so every index has to equal the polygon's position in
    // the list given to PathUsers.
    cost += double(usersBefore[size_t(path[i - 1]->index)]) * 400.0 +
            std::sqrt(std::pow(double(goal->center.x) - path[i]->center.x, 2) +
                      std::pow(double(goal->center.y) - path[i]->center.y, 2) +
                      std::pow(double(goal->center.z) - path[i]->center.z, 2));
  }
  // The allowance grows with the cost because rounding does too: 0.001 at cost 0, about 2 at cost
  // 2000.
  EXPECT_NEAR(cost, best, 1e-3 * (1 + best));
  for (size_t i = 0; i < polygons.size(); ++i) {
    NavPolygon *p = polygons[i];
    // The start is left out because a search raises only the polygons it sends the walker into.
    // Polygons off the path are checked as well, so a search that raised what it merely looked at
    // would fail here.
    const bool onPath = p != start && std::find(path.begin(), path.end(), p) != path.end();
    EXPECT_EQ(p->pathUsers, usersBefore[i] + (onPath ? 1 : 0)) << "polygon " << i;
  }
}

// Copies the counts in list order. It has to run before the search, since a successful search
// raises pathUsers and the path's cost can then no longer be worked out from the polygons.
std::vector<int> PathUsers(const std::vector<NavPolygon *> &polygons) {
  std::vector<int> users;
  for (const NavPolygon *p : polygons) users.push_back(p->pathUsers);
  return users;
}

// Counts raised by one query stay for the next, so later queries on a grid run over a growing
// crowd; that is why the counts are copied and Dijkstra is run anew for every query.
TEST(AStar, OptimalOnRandomGridsAgainstDijkstra) {
  std::mt19937 random(31337);
  int found = 0, unreachable = 0;
  for (int grid = 0; grid < 12; ++grid) {
    NavMeshManager mesh;
    mesh.BuildFromTriangles(GridTriangles(6 + grid, 5 + grid % 4));
    for (NavPolygon *p : mesh.polygons) {
      p->enabled = random() % 100 < 78;
      // The second draw can be 0 too, so about one polygon in ten starts with one or two users.
      p->pathUsers = random() % 100 < 15 ? int(random() % 3) : 0;
    }
    for (int query = 0; query < 40; ++query) {
      NavPolygon *start = mesh.polygons[random() % mesh.polygons.size()];
      NavPolygon *goal = mesh.polygons[random() % mesh.polygons.size()];
      const std::vector<int> usersBefore = PathUsers(mesh.polygons);
      // A disabled goal counts as unreachable, except when it is also the start: no step is taken
      // then, so the flag of the goal does not matter. A negative value stands for no path.
      const double best = goal->enabled || goal == start ? Dijkstra(mesh.polygons, start, goal) : -1;
      std::deque<NavPolygon *> path;
      AStarSearch(mesh.pathSearch.get(), start, goal, &path);
      if (best < 0) {
        EXPECT_TRUE(path.empty());
        // A search that fails must leave every count as it was, or callers asking in vain would
        // make polygons look crowded.
        for (size_t i = 0; i < mesh.polygons.size(); ++i) EXPECT_EQ(mesh.polygons[i]->pathUsers, usersBefore[i]);
        ++unreachable;
        continue;
      }
      ExpectShortestPath(mesh.polygons, start, goal, path, usersBefore, best, "grid " + std::to_string(grid) + " query " + std::to_string(query));
      ++found;
    }
  }
  // Of the 480 queries both outcomes must turn up often enough; otherwise a change to the grids or
  // the seed could leave one branch of the loop hardly tested.
  EXPECT_GT(found, 200);
  EXPECT_GT(unreachable, 20);
}

// The search written out as a list, as it is specified: offers appended at the back, the list sorted
// by cost after each expansion keeping the order of equal costs, the polygon's one cost field
// compared for both lists. The chain back from the goal, or empty when it was not reached.
std::vector<NavPolygon *> ListSearch(const std::vector<NavPolygon *> &polygons, NavPolygon *start, NavPolygon *goal) {
  const size_t n = polygons.size();
  // A distance is never negative, so -1 marks a heuristic not worked out yet. Costs are kept as
  // float because ties depend on the rounding.
  std::vector<float> heuristic(n, -1.0f), cost(n, 0.0f);
  std::vector<NavPolygon *> parent(n, nullptr);
  std::vector<NavPolygon *> open = {start}, closed;
  auto listed = [](const std::vector<NavPolygon *> &list, NavPolygon *p) {
    return std::find(list.begin(), list.end(), p) != list.end();
  };
  while (!open.empty()) {
    // The list is sorted, so the front is the cheapest offer. The goal ends the search only when
    // it is taken from here, not when first offered, which leaves time for a cheaper offer to
    // replace its parent.
    NavPolygon *u = open.front();
    open.erase(open.begin());
    if (u == goal) break;
    for (NavPolygon *a : u->neighbours) {
      if (!a->enabled) continue;
      const size_t i = size_t(a->index);
      if (heuristic[i] < 0.0f) {
        const VEC3F d = {goal->center.x - a->center.x, goal->center.y - a->center.y, goal->center.z - a->center.z};
        heuristic[i] = Vec3F_Length(&d);
      }
      // The distance to the goal is added at every step and carried along in cost, so it is part
      // of the price of a path and not just an estimate for ordering.
      const float c = float(u->pathUsers) * 400.0f + heuristic[i] + cost[size_t(u->index)];
      // An equal offer loses, so the first of two equal routes keeps its place. A cheaper one is
      // appended even if the polygon is already listed, so a polygon can stand in open twice; both
      // entries then sort by the one new cost. The start, at cost 0 and closed once expanded,
      // never gains a parent.
      if ((listed(closed, a) || listed(open, a)) && cost[i] <= c) continue;
      open.push_back(a);
      cost[i] = c;
      parent[i] = u;
    }
    // A polygon offered twice is also expanded twice, but it is entered in closed only once.
    if (!listed(closed, u)) closed.push_back(u);
    // The sort must be stable: with std::sort, polygons of equal cost could change places and the
    // route picked among equals would no longer be defined.
    std::stable_sort(open.begin(), open.end(),
                     [&](NavPolygon *x, NavPolygon *y) { return cost[size_t(x->index)] < cost[size_t(y->index)]; });
  }
  // Walks the parents back to the start. If goal and start are the same the loop does not run and
  // the chain is that one polygon; a polygon without a parent means the goal was never offered.
  std::vector<NavPolygon *> chain = {goal};
  while (chain.front() != start) {
    NavPolygon *p = parent[size_t(chain.front()->index)];
    if (p == nullptr) return {};
    chain.insert(chain.begin(), p);
  }
  return chain;
}

// Compares the whole sequence of polygons, not the cost, so a search that is optimal but breaks
// ties differently fails. Ties are common on a regular grid, where many centres are equally far
// from the goal.
TEST(AStar, ChoosesWhatTheSpecifiedListWouldAmongEqualCosts) {
  std::mt19937 random(4242);
  int compared = 0;
  for (int grid = 0; grid < 10; ++grid) {
    NavMeshManager mesh;
    mesh.BuildFromTriangles(GridTriangles(5 + grid % 4, 4 + grid % 3));
    for (NavPolygon *p : mesh.polygons) {
      p->enabled = random() % 100 < 85;
      p->pathUsers = random() % 100 < 20 ? 1 : 0;
    }
    for (int query = 0; query < 60; ++query) {
      NavPolygon *start = mesh.polygons[random() % mesh.polygons.size()];
      NavPolygon *goal = mesh.polygons[random() % mesh.polygons.size()];
      // ListSearch only reads pathUsers while AStarSearch raises them, so the reference has to go
      // first for both to see the same crowd.
      const std::vector<NavPolygon *> want = ListSearch(mesh.polygons, start, goal);
      std::deque<NavPolygon *> path;
      AStarSearch(mesh.pathSearch.get(), start, goal, &path);
      ASSERT_EQ(std::vector<NavPolygon *>(path.begin(), path.end()), want) << "grid " << grid << " query " << query;
      compared += want.empty() ? 0 : 1;
    }
  }
  // Queries with no path compare equal as two empty lists and are not counted, so this asks for
  // real paths in at least half of the 600 queries.
  EXPECT_GT(compared, 300);
}

// Polygons for a hand-made graph: a small triangle around each centre, linked as the test says.
struct HandGraph {
  // Has to be a container that leaves its elements in place when it grows at the back: the
  // polygons keep the addresses of these vertices while Add goes on appending.
  std::deque<NavVertex> vertices;
  std::vector<NavPolygon *> polygons;
  NavPathSearch search{nullptr};
  NavPolygon *Add(float x, float z) {
    NavPolygon *p = new NavPolygon();
    p->index = int(polygons.size());
    // Gives each polygon its own number, which a caller may overwrite to try polygons without a
    // number or with repeated ones.
    p->slot = p->index;
    // The corner offsets are the same for every polygon, so each centre is shifted alike and
    // distances between centres equal those between the points passed to Add: Add(0, 0) and
    // Add(10, 0) lie 10 apart.
    for (const auto &[dx, dz] : {std::pair{-1.0f, -1.0f}, std::pair{1.0f, -1.0f}, std::pair{0.0f, 1.0f}}) {
      vertices.push_back({int(vertices.size()), {x + dx, 0, z + dz}});
      p->vertices.push_back(&vertices.back());
    }
    // Must come after the three corners are in, since the centre is taken from them.
    p->UpdateCenter();
    p->enabled = true;
    polygons.push_back(p);
    return p;
  }
  // Links both ways, because a search moves along the neighbours of the polygon it stands on; with
  // one call alone the link could be walked in one direction only.
  static void Link(NavPolygon *a, NavPolygon *b) {
    a->AddNeighbour(b);
    b->AddNeighbour(a);
  }
  // The graph owns the polygons made by Add. Path takes the graph by reference, so they are
  // deleted once, when the test's own graph goes.
  ~HandGraph() {
    for (NavPolygon *p : polygons) delete p;
  }
};

// Runs a real search and so raises pathUsers: in the tests below the order of the calls matters,
// and repeating one can give another path.
std::vector<NavPolygon *> Path(HandGraph &g, NavPolygon *start, NavPolygon *goal) {
  std::deque<NavPolygon *> path;
  AStarSearch(&g.search, start, goal, &path);
  return std::vector<NavPolygon *>(path.begin(), path.end());
}

// The counts run on through the test: each successful search from a to c adds one to b and c, and
// the later expectations rest on the earlier calls.
TEST(AStar, ChainCrowdsDisabledAndDegenerateCases) {
  HandGraph g;
  NavPolygon *a = g.Add(0, 0), *b = g.Add(10, 0), *c = g.Add(20, 0);
  HandGraph::Link(a, b);
  HandGraph::Link(b, c);
  EXPECT_EQ(Path(g, a, c), (std::vector<NavPolygon *>{a, b, c}));
  EXPECT_EQ(a->pathUsers, 0);
  EXPECT_EQ(b->pathUsers, 1);
  EXPECT_EQ(c->pathUsers, 1);
  EXPECT_EQ(Path(g, a, c).size(), 3u);
  EXPECT_EQ(b->pathUsers, 2) << "the same search twice raises twice";
  // Start and goal in one gives a path of one polygon, and as the start is never raised its count
  // stays at 2.
  EXPECT_EQ(Path(g, b, b), std::vector<NavPolygon *>{b});
  EXPECT_EQ(b->pathUsers, 2);
  EXPECT_TRUE(Path(g, a, nullptr).empty());
  EXPECT_TRUE(Path(g, nullptr, a).empty());
  c->enabled = false;
  EXPECT_TRUE(Path(g, a, c).empty()) << "a disabled goal is never reached";
  // The count of 2 comes from the two searches that succeeded before c was disabled.
  EXPECT_EQ(c->pathUsers, 2) << "and nothing is raised";
  c->enabled = true;
  a->enabled = false;
  EXPECT_EQ(Path(g, a, c).size(), 3u) << "a disabled start is expanded all the same";

  // A diamond whose two ways are equally long: left and right both lie about 14.14 from the goal,
  // so only the order of the links made from s decides the first search.
  HandGraph h;
  NavPolygon *s = h.Add(0, 0), *left = h.Add(10, 10), *right = h.Add(10, -10), *goal = h.Add(20, 0);
  HandGraph::Link(s, left);
  HandGraph::Link(s, right);
  HandGraph::Link(left, goal);
  HandGraph::Link(right, goal);
  EXPECT_EQ(Path(h, s, goal), (std::vector<NavPolygon *>{s, left, goal})) << "equal routes: the first offered";
  // The first search left one user on left. Going that way now costs about 414.14 against 14.14 by
  // right, so the tie is gone and the path changes sides.
  EXPECT_EQ(Path(h, s, goal), (std::vector<NavPolygon *>{s, right, goal})) << "leaving the crowded one costs 400";
}

// Polygons that no build numbered are searched and offered as the others are: a polygon added by
// hand to a built mesh (the only way across a disabled band, and as start or goal), a hand-made
// graph never numbered, and one whose numbers, given by hand, all repeat.
TEST(AStar, SearchesPolygonsThatNoBuildNumbered) {
  NavMeshManager mesh;
  mesh.BuildFromTriangles(GridTriangles(9, 3));
  for (NavPolygon *p : mesh.polygons) p->enabled = p->center.x < 300.0f || p->center.x > 500.0f;
  // Does the choice of polygon for a point apart from the mesh, so that the start and goal
  // FindPath will use are known and can be given to Dijkstra. It skips disabled polygons and keeps
  // the first of equals.
  auto nearest = [&](VEC3F point) {
    NavPolygon *best = nullptr;
    for (NavPolygon *p : mesh.polygons) {
      if (p->enabled && (best == nullptr || NavDistanceSquared(p->center, point) < NavDistanceSquared(best->center, point))) best = p;
    }
    return best;
  };
  // Picked before the bridge is added, so these are grid polygons, one on each side of the
  // disabled band.
  NavPolygon *left = nearest({250, 0, 150}), *right = nearest({550, 0, 150});
  NavPolygon *bridge = new NavPolygon();
  // The corners are new points inside the band that match no grid corner, so no neighbour would
  // follow from shared vertices; the links to left and right are made by hand below.
  for (const VEC3F corner : {VEC3F{350, 0, 120}, VEC3F{450, 0, 120}, VEC3F{400, 0, 180}}) {
    mesh.vertices.push_back({int(mesh.vertices.size()), corner});
    bridge->vertices.push_back(&mesh.vertices.back());
  }
  bridge->UpdateCenter();
  // Equal to its place in the list once pushed, which ExpectShortestPath needs to look up the
  // counts.
  bridge->index = int(mesh.polygons.size());
  bridge->enabled = true;
  mesh.polygons.push_back(bridge);
  for (NavPolygon *side : {left, right}) {
    side->AddNeighbour(bridge);
    bridge->AddNeighbour(side);
  }
  // The premise of the test: if adding a polygon by hand already gave it a number, the queries
  // below would prove nothing.
  ASSERT_EQ(bridge->slot, -1);
  struct Query {
    VEC3F from, to;
  };
  const Query queries[] = {
      {{50, 0, 50}, {850, 0, 250}},      // across, through the bridge only
      {{850, 0, 50}, bridge->center},   // to it
      {bridge->center, {50, 0, 250}},   // from it
      {{50, 0, 250}, {850, 0, 50}},      // across again, once it has a number
  };
  for (const Query &q : queries) {
    // Starts a new frame, so that every query has its full search budget and an empty path cannot
    // come from a spent one.
    mesh.Update();
    NavPolygon *start = nearest(q.from), *goal = nearest(q.to);
    // The counts and the Dijkstra cost are both taken before FindPath, which raises pathUsers
    // along the path it returns.
    const std::vector<int> usersBefore = PathUsers(mesh.polygons);
    const double best = Dijkstra(mesh.polygons, start, goal);
    ASSERT_GT(best, 0.0);
    bool ok = true;
    const std::deque<NavPolygon *> path = mesh.FindPath(q.from, q.to, ok);
    EXPECT_TRUE(ok);
    ExpectShortestPath(mesh.polygons, start, goal, path, usersBefore, best, "built mesh with a bridge");
    // Holds for the queries that start or end at the bridge too: the point asked for is its own
    // centre, at distance 0, so the bridge itself is the nearest polygon.
    EXPECT_NE(std::find(path.begin(), path.end(), bridge), path.end());
  }

  // Hand-made graphs: never numbered (slot -1), and all numbered 0 by hand.
  for (const int handSlot : {-1, 0}) {
    HandGraph g;
    NavPolygon *a = g.Add(0, 0), *b = g.Add(10, 0), *c = g.Add(20, 0), *up = g.Add(10, 10), *d = g.Add(30, 0);
    // Overwrites the numbers Add gave. With -1 no polygon has one; with 0 all five claim the same
    // one, so a search that trusted the number alone would mix them up.
    for (NavPolygon *p : g.polygons) p->slot = handSlot;
    HandGraph::Link(a, b);
    HandGraph::Link(b, c);
    HandGraph::Link(a, up);
    HandGraph::Link(up, c);
    HandGraph::Link(c, d);
    // By b the steps cost 20, then 400 + 10, then 0, so 430; by up they cost about 22.36, then 10,
    // then 0, so 32.36. Without this user b would be the cheaper way.
    b->pathUsers = 1;
    const std::string what = "hand-made graph, slots " + std::to_string(handSlot);
    const std::vector<int> usersBefore = PathUsers(g.polygons);
    const double best = Dijkstra(g.polygons, a, d);
    std::deque<NavPolygon *> path;
    AStarSearch(&g.search, a, d, &path);
    ExpectShortestPath(g.polygons, a, d, path, usersBefore, best, what);
    EXPECT_EQ(std::vector<NavPolygon *>(path.begin(), path.end()), (std::vector<NavPolygon *>{a, up, c, d}))
        << what << ": leaving the crowded polygon costs more than the way round";
  }
}

// The same square is given in both winding orders and must answer alike, so callers need not care
// which way round a model lists its corners.
TEST(NavPolygon, ContainsPointIsStrictlyInside) {
  NavVertex v[4] = {{0, {0, 0, 0}}, {1, {10, 5, 0}}, {2, {10, 0, 10}}, {3, {0, 0, 10}}};
  NavPolygon ccw, cw, line;
  ccw.vertices = {&v[0], &v[1], &v[2], &v[3]};
  cw.vertices = {&v[3], &v[2], &v[1], &v[0]};
  // A polygon with a single vertex encloses nothing, not even that vertex.
  line.vertices = {&v[0]};
  for (NavPolygon *p : {&ccw, &cw}) {
    EXPECT_TRUE(p->ContainsPoint({5, 99, 5})) << "height does not count";
    EXPECT_FALSE(p->ContainsPoint({5, 0, 0})) << "on an edge";
    EXPECT_FALSE(p->ContainsPoint({15, 0, 0})) << "on the line through an edge";
    EXPECT_FALSE(p->ContainsPoint({0, 0, 0})) << "a corner";
    EXPECT_FALSE(p->ContainsPoint({-1, 0, 5}));
    // Every comparison with NaN is false, so a test written as "not outside any edge" would let
    // this point in; it has to be refused.
    EXPECT_FALSE(p->ContainsPoint({std::nanf(""), 0, 5}));
  }
  EXPECT_FALSE(line.ContainsPoint({0, 0, 0}));
}

// A polygon without area (two corners merged, or three in a line) holds no point: not on its
// segment, not on its line beyond it, not beside it. A real triangle over the same corners does.
TEST(NavPolygon, APolygonWithoutAreaContainsNothing) {
  // The first three vertices lie on the line x = z and the fourth off it. The corners of each case
  // are positions in this array, so 0, 1, 2 is a triangle without area and 0, 3, 2 a real one.
  NavVertex v[4] = {{0, {0, 0, 0}}, {1, {10, 0, 10}}, {2, {20, 0, 20}}, {3, {20, 0, 0}}};
  const struct {
    const char *what;
    std::vector<int> corners;
    VEC3F point;
    bool inside;
  } cases[] = {
      {"two corners, mid segment", {0, 1}, {5, 0, 5}, false},
      {"two corners, on the line far beyond", {0, 1}, {500, 3, 500}, false},
      {"two corners, beside the line", {0, 1}, {5, 0, 4}, false},
      {"three in a line, mid segment", {0, 1, 2}, {15, 0, 15}, false},
      {"three in a line, on the line before it", {0, 1, 2}, {-40, 0, -40}, false},
      {"three in a line, reversed", {2, 1, 0}, {12, 0, 12}, false},
      {"real triangle, inside", {0, 3, 2}, {15, 0, 5}, true},
      {"real triangle, on its diagonal edge", {0, 3, 2}, {10, 0, 10}, false},
  };
  for (const auto &c : cases) {
    NavPolygon polygon;
    for (int k : c.corners) polygon.vertices.push_back(&v[k]);
    EXPECT_EQ(polygon.ContainsPoint(c.point), c.inside) << c.what;
  }
}

// The plain merge the grid must agree with: the first vertex in creation order within the merge
// distance on every axis.
std::vector<int> ReferenceMerge(const std::vector<VEC3F> &corners, std::vector<VEC3F> &unique) {
  // Each corner is compared with the vertices kept so far, not with every earlier corner. For x =
  // 0, 9e-7 and 1.8e-6 the second joins the first and is not kept; the third is 1.8e-6 from the
  // only vertex and becomes a new one.
  std::vector<int> ids;
  for (const VEC3F &p : corners) {
    int found = -1;
    for (size_t i = 0; i < unique.size() && found < 0; ++i) {
      // The limit itself is excluded, and the search stops at the first match even if a later
      // vertex lies closer.
      if (std::fabs(unique[i].x - p.x) < 1e-6f && std::fabs(unique[i].y - p.y) < 1e-6f &&
          std::fabs(unique[i].z - p.z) < 1e-6f) {
        found = int(i);
      }
    }
    if (found < 0) {
      found = int(unique.size());
      unique.push_back(p);
    }
    ids.push_back(found);
  }
  return ids;
}

TEST(NavBuild, VertexMergeAgreesWithTheReference) {
  std::mt19937 random(7);
  std::vector<VEC3F> corners;
  for (int i = 0; i < 3000; ++i) {
    if (!corners.empty() && random() % 3 == 0) {
      VEC3F p = corners[random() % corners.size()];
      // The steps fall on both sides of the 1e-6 limit: 9e-7 still merges with the point it came
      // from, 1.2e-6 does not. As x and z are nudged apart from each other, one axis can be within
      // the limit and the other beyond it.
      const float nudge[] = {0.0f, 4e-7f, -4e-7f, 9e-7f, 1.2e-6f, 3e-6f};
      p.x += nudge[random() % 6];
      p.z += nudge[random() % 6];
      corners.push_back(p);
    } else {
      // At the small scale points are 1e-5 apart, close to the merge limit yet distinct. At the
      // large one the nudges can vanish: near 350 neighbouring floats are about 3e-5 apart, so the
      // copy is exact.
      const float scale = random() % 2 ? 1e-5f : 50.0f;
      corners.push_back({float(random() % 8) * scale, float(random() % 3) * scale, float(random() % 8) * scale});
    }
  }
  std::vector<VEC3F> unique;
  const std::vector<int> ids = ReferenceMerge(corners, unique);
  NavMeshManager mesh;
  mesh.BuildFromTriangles(corners);
  ASSERT_EQ(mesh.vertices.size(), unique.size());
  for (size_t t = 0; t < mesh.polygons.size(); ++t) {
    std::vector<int> want;
    for (int k = 0; k < 3; ++k) {
      const int id = ids[t * 3 + size_t(k)];
      // Corners merged into one vertex appear once in the polygon, at the place of the first, so a
      // triangle may end with two vertices or one.
      if (std::find(want.begin(), want.end(), id) == want.end()) want.push_back(id);
    }
    std::vector<int> got;
    for (const NavVertex *v : mesh.polygons[t]->vertices) got.push_back(v->index);
    ASSERT_EQ(got, want) << "triangle " << t;
  }
}

TEST(NavBuild, NeighboursShareAVertex) {
  NavMeshManager mesh;
  mesh.BuildFromTriangles({{0, 0, 0}, {1, 0, 0}, {0, 0, 1},        // A
                           {1, 0, 0}, {2, 0, 0}, {2, 0, 1},        // B: one corner with A
                           {0, 0, 1}, {1, 0, 0}, {1, 0, 1},        // C: an edge with A
                           {5, 0, 5}, {5, 0, 5.0000005f}, {6, 0, 5}});  // D: two corners merge
  ASSERT_EQ(mesh.polygons.size(), 4u);
  NavPolygon *a = mesh.polygons[0], *b = mesh.polygons[1], *c = mesh.polygons[2], *d = mesh.polygons[3];
  // The lists follow the order of the polygons, whichever corner or edge made the link, and a
  // polygon sharing an edge is listed once although two vertices match.
  EXPECT_EQ(a->neighbours, (std::vector<NavPolygon *>{b, c}));
  EXPECT_EQ(b->neighbours, (std::vector<NavPolygon *>{a, c}));
  EXPECT_EQ(c->neighbours, (std::vector<NavPolygon *>{a, b}));
  EXPECT_TRUE(d->neighbours.empty());
  // The second corner is about 5e-7 from the first, inside the merge distance, so the polygon
  // stays in the list with two vertices and keeps its index.
  EXPECT_EQ(d->vertices.size(), 2u);
  EXPECT_EQ(a->index, 0);
  EXPECT_EQ(d->index, 3);
  EXPECT_NEAR(c->center.x, 2.0f / 3.0f, 1e-6);
  // A fresh build leaves polygons disabled; they count as neighbours all the same, but not as
  // enabled ones.
  EXPECT_EQ(a->GetEnabledNeighbours().size(), 0u);
  b->enabled = true;
  EXPECT_EQ(a->GetEnabledNeighbours(), std::vector<NavPolygon *>{b});
}

TEST_F(NavFiles, GraphFileBytesAndRoundTrip) {
  NavMeshManager mesh;
  mesh.graphPath = "data/csv/Stage9.csv";
  // Six corners give four vertices, as (1, 0, 0) and (0, 0, 1) are shared. The second triangle
  // therefore names 1, 3, 2: its middle corner is the only new vertex, numbered last.
  mesh.BuildFromTriangles({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1.5f, 2, 0}, {0, 0, 1}});
  ASSERT_TRUE(mesh.WriteGraph());
  EXPECT_EQ(ReadText("data/csv/Stage9.csv"),
            "4,\n0,0.000000,0.000000,0.000000,\n1,1.000000,0.000000,0.000000,\n2,0.000000,0.000000,1.000000,\n"
            "3,1.500000,2.000000,0.000000,\n0,0_1_2_,1,\n1,1_3_2_,0,\n");
  NavMeshManager big;
  big.graphPath = "data/csv/Stage8.csv";
  // A step of 33.3 gives coordinates with no exact float value, so the round trip also tests the
  // rounding to six decimals.
  big.BuildFromTriangles(GridTriangles(9, 7, 33.3f));
  ASSERT_TRUE(big.WriteGraph());
  NavMeshManager back;
  CsvReader reader("data/csv/Stage8.csv");
  ASSERT_TRUE(back.ReadGraph(reader));
  EXPECT_TRUE(g_reports.empty());
  ASSERT_EQ(back.vertices.size(), big.vertices.size());
  ASSERT_EQ(back.polygons.size(), big.polygons.size());
  for (size_t i = 0; i < big.polygons.size(); ++i) {
    const NavPolygon *p = big.polygons[i], *q = back.polygons[i];
    ASSERT_EQ(q->index, p->index);
    ASSERT_EQ(q->vertices.size(), p->vertices.size());
    for (size_t k = 0; k < p->vertices.size(); ++k) {
      EXPECT_EQ(q->vertices[k]->index, p->vertices[k]->index);
      EXPECT_NEAR(q->vertices[k]->position.x, p->vertices[k]->position.x, 1e-5);
    }
    ASSERT_EQ(q->neighbours.size(), p->neighbours.size());
    // The order matters and not just the set: the search breaks ties by the order in which
    // neighbours are offered, so a changed order could give other paths after a reload.
    for (size_t k = 0; k < p->neighbours.size(); ++k) EXPECT_EQ(q->neighbours[k]->index, p->neighbours[k]->index);
    EXPECT_NEAR(q->center.z, p->center.z, 1e-4);
  }
}

TEST_F(NavFiles, MalformedGraphFilesAreReported) {
  // One bad file, what ReadGraph should return, how much of the graph should be left, and a piece
  // of the expected report; an empty piece means nothing may be reported.
  struct Case {
    const char *what;
    std::string bytes;
    bool read;
    size_t vertices, polygons;
    std::string report;
  };
  // A fault in the vertex count refuses the whole file. One in a later row costs only that row or
  // the single reference, and reading goes on and returns true: in "bad vertex" the second vertex
  // is dropped while the first and the polygon remain.
  const Case cases[] = {
      {"empty", "", false, 0, 0, "does not fit"},
      {"count beyond the rows", "5,\n0,0,0,0,\n", false, 0, 0, "line 1, column 1: vertex count \"5\""},
      {"negative count", "-1,\n", false, 0, 0, "vertex count"},
      {"count not a number", "x,\n", false, 0, 0, "vertex count"},
      {"bad vertex", "2,\n0,0,0,0,\n1,a,0,0,\n0,0_1_,\n", true, 1, 1, "line 3, column 2"},
      {"vertex index naming nothing", "1,\n0,0,0,0,\n0,0_7_x_0_,\n", true, 1, 1, "vertex \"7\" names no vertex"},
      {"neighbour naming nothing", "1,\n0,0,0,0,\n0,0_,3,\n", true, 1, 1, "neighbour \"3\" names no polygon"},
      {"polygon index beyond the rows", "1,\n0,0,0,0,\n900,0_,\n", true, 1, 1, "polygon 900 has no neighbour row"},
      {"polygon index negative", "1,\n0,0,0,0,\n-4,0_,\n", true, 1, 1, "polygon -4 has no neighbour row"},
      {"polygon not a number", "1,\n0,0,0,0,\nq,0_,\n", true, 1, 0, "polygon \"q\""},
      {"trailing field without _", "1,\n0,0,0,0,\n0,0_0,\n", true, 1, 1, ""},
  };
  for (const Case &c : cases) {
    // The list of reports is shared, so without this a report from the case before would be read
    // as this one's.
    g_reports.clear();
    WriteBytes("data/g.csv", c.bytes);
    CsvReader reader("data/g.csv");
    NavMeshManager mesh;
    EXPECT_EQ(mesh.ReadGraph(reader), c.read) << c.what;
    EXPECT_EQ(mesh.vertices.size(), c.vertices) << c.what;
    EXPECT_EQ(mesh.polygons.size(), c.polygons) << c.what;
    for (const NavPolygon *p : mesh.polygons) {
      // References that name nothing must be left out, not kept as null, as users of a polygon
      // follow its vertices without a check.
      for (const NavVertex *v : p->vertices) EXPECT_NE(v, nullptr) << c.what;
    }
    if (!c.report.empty()) {
      ASSERT_FALSE(g_reports.empty()) << c.what;
      // Only the first report is searched, since one fault may bring on others, such as a polygon
      // naming the vertex just dropped.
      EXPECT_NE(g_reports[0].find(c.report), std::string::npos) << c.what << ": " << g_reports[0];
    } else {
      EXPECT_TRUE(g_reports.empty()) << c.what;
    }
  }
}

// The flags written come from reachable, not from enabled: the two polygons marked here are still
// disabled, yet they are stored as set.
TEST_F(NavFiles, FlagFiles) {
  NavMeshManager mesh;
  mesh.flagsPath = "data/csv/Stage9_2.bin";
  mesh.BuildFromTriangles(GridTriangles(2, 1));
  mesh.polygons[1]->reachable = true;
  mesh.polygons[2]->reachable = true;
  ASSERT_TRUE(mesh.WriteFlags());
  const std::string bytes = ReadText("data/csv/Stage9_2.bin");
  // The length is given because the text holds zero bytes, at which the plain constructor would
  // stop. It is 4 for the count plus 8 for each of the four polygons, 36 in all.
  const std::string expected("\x04\0\0\0" "\0\0\0\0\0\0\0\0" "\x01\0\0\0\x01\0\0\0" "\x02\0\0\0\x01\0\0\0" "\x03\0\0\0\0\0\0\0", 36);
  EXPECT_EQ(bytes, expected);

  NavMeshManager other;
  other.flagsPath = mesh.flagsPath;
  other.BuildFromTriangles(GridTriangles(2, 1));
  // One stored flag sets both fields, so a polygon that could not be reached when the flags were
  // written comes back disabled.
  other.ReadFlags();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(other.polygons[size_t(i)]->enabled, i == 1 || i == 2);
    EXPECT_EQ(other.polygons[size_t(i)]->reachable, i == 1 || i == 2);
  }
  struct Case {
    std::string bytes;
    bool reported;
    int enabledCount;
  };
  // A count that does not fit the records present is reported, but the records that are there
  // still apply. In the last case the count fits: an index beyond the four polygons is passed over
  // without a report, and a flag other than 0 or 1 still enables.
  const Case cases[] = {
      {std::string("\x09\0\0\0\x03\0\0\0\x01\0\0\0", 12), true, 1},
      {std::string("\xFF\xFF\xFF\xFF\x03\0\0\0\x01\0\0\0", 12), true, 1},
      {std::string("\x01\0", 2), true, 0},
      {std::string("\x02\0\0\0\x63\0\0\0\x01\0\0\0\x00\0\0\0\x07\0\0\0", 20), false, 1},
  };
  for (const Case &c : cases) {
    g_reports.clear();
    WriteBytes(mesh.flagsPath, c.bytes);
    NavMeshManager m;
    m.flagsPath = mesh.flagsPath;
    m.BuildFromTriangles(GridTriangles(2, 1));
    m.ReadFlags();
    int enabled = 0;
    for (const NavPolygon *p : m.polygons) enabled += p->enabled ? 1 : 0;
    EXPECT_EQ(enabled, c.enabledCount);
    EXPECT_EQ(!g_reports.empty(), c.reported);
  }
  NavMeshManager missing;
  missing.flagsPath = "data/none.bin";
  missing.BuildFromTriangles(GridTriangles(1, 1));
  missing.ReadFlags();
  // No flag file leaves the polygons as the build made them, which is disabled.
  EXPECT_FALSE(missing.polygons[0]->enabled);
}

TEST_F(NavFiles, LoadReadsOnceAndReplacesAnotherStage) {
  NavMeshManager writer;
  writer.graphPath = "data/csv/Stage0.csv";
  writer.flagsPath = "data/csv/Stage0_0.bin";
  writer.BuildFromTriangles(GridTriangles(3, 1));
  // WriteFlags stores reachable, so without this the loaded polygons would all be disabled and the
  // checks on polygon 5 below would fail.
  for (NavPolygon *p : writer.polygons) p->reachable = true;
  ASSERT_TRUE(writer.WriteGraph());
  ASSERT_TRUE(writer.WriteFlags());

  NavMeshManager mesh;
  mesh.Load(0, 0);
  ASSERT_EQ(mesh.polygons.size(), 6u);
  EXPECT_TRUE(mesh.polygons[5]->enabled);
  // Spoils the graph file and removes the flags on purpose: were either read again, the polygons
  // or their flags would no longer match what was loaded.
  WriteBytes("data/csv/Stage0.csv", "0,\n");
  fs::remove("data/csv/Stage0_0.bin");
  mesh.Load(0, 0);
  EXPECT_EQ(mesh.polygons.size(), 6u) << "the same stage and variant read nothing";
  mesh.Load(0, 1);
  EXPECT_EQ(mesh.polygons.size(), 6u) << "another variant reads only its flags";
  EXPECT_TRUE(mesh.polygons[5]->enabled) << "a missing flag file changes nothing";
  g_reports.clear();
  // Neither a graph file nor a ground model exists for this stage, so the old graph has to go
  // although nothing takes its place.
  mesh.Load(3, 0);
  EXPECT_TRUE(mesh.polygons.empty()) << "another stage replaces the graph; no ground model gives none";
  EXPECT_FALSE(fs::exists("data/csv/Stage3.csv")) << "an empty graph is not written";
  EXPECT_FALSE(g_reports.empty());
}

// The nearest enabled polygon as the rule states it: every polygon in list order, the squared
// distance of its centre in single precision, the first of equals.
NavPolygon *ScanNearest(const std::vector<NavPolygon *> &polygons, VEC3F point) {
  NavPolygon *nearest = nullptr;
  float best = 0.0f;
  for (NavPolygon *polygon : polygons) {
    if (!polygon->enabled) continue;
    const float dx = polygon->center.x - point.x, dy = polygon->center.y - point.y, dz = polygon->center.z - point.z;
    const float d = dx * dx + dy * dy + dz * dz;
    // Strictly less, so the first of equal distances stays. With a NaN or infinite distance the
    // test is never true, and the first enabled polygon is the answer.
    if (nearest == nullptr || d < best) {
      nearest = polygon;
      best = d;
    }
  }
  return nearest;
}

// Meshes of several shapes: flat and sloped grids (whose lattice points are equally far from many
// centres), soups of random triangles with repeated ones (equal centres), a lone triangle, and a
// graph read back from its file; each with none, a few, half and all of its polygons enabled.
TEST_F(NavFiles, IndexedNearestPolygonIsTheFullScansOnRandomPoints) {
  std::mt19937 random(90210);
  // Spreads whole numbers from 0 to 1000000 over the range, both ends included.
  auto uniform = [&](float low, float high) {
    return low + (high - low) * float(random() % 1000001) / 1000000.0f;
  };
  int compared = 0, ties = 0, none = 0;
  for (int shape = 0; shape < 14; ++shape) {
    std::vector<VEC3F> corners;
    if (shape < 5) {
      // Grids grow from 3 by 2 to 31 by 22 cells. Odd shapes have the wide step and are sloped
      // below, even ones stay flat with the narrow step.
      corners = GridTriangles(3 + shape * 7, 2 + shape * 5, shape % 2 ? 100.0f : 37.5f);
      if (shape % 2) {
        for (VEC3F &c : corners) c.y = c.x * 0.25f - c.z * 0.5f;
      }
    } else if (shape < 12) {
      // Shape 5 is the lone triangle; shapes 6 to 11 double from 40 to 1280.
      const int triangles = shape == 5 ? 1 : 40 << (shape - 6);
      for (int t = 0; t < triangles; ++t) {
        // About one triangle in five copies an earlier one, so two polygons share a centre and
        // only list order can decide between them. The first has nothing to copy, hence the test
        // on t.
        if (t > 0 && random() % 5 == 0) {
          const size_t from = size_t(random() % size_t(t)) * 3;
          for (int k = 0; k < 3; ++k) corners.push_back(corners[from + size_t(k)]);
          continue;
        }
        const VEC3F at = {uniform(-3000, 3000), uniform(-50, 50), uniform(-3000, 3000)};
        for (int k = 0; k < 3; ++k) corners.push_back({at.x + uniform(-80, 80), at.y + uniform(-5, 5), at.z + uniform(-80, 80)});
      }
    } else {
      // Leaves corners empty, which is the sign below to read the graph from the file instead of
      // building it.
      NavMeshManager writer;
      writer.graphPath = "data/csv/Stage7.csv";
      writer.BuildFromTriangles(GridTriangles(20 + shape, 11, 50.0f));
      ASSERT_TRUE(writer.WriteGraph());
    }
    NavMeshManager mesh;
    if (corners.empty()) {
      CsvReader reader("data/csv/Stage7.csv");
      ASSERT_TRUE(mesh.ReadGraph(reader));
    } else {
      mesh.BuildFromTriangles(corners);
    }
    ASSERT_FALSE(mesh.polygons.empty());
    // Bounds of the centres, used to place points in and around the mesh whatever its shape.
    float low[3] = {1e30f, 1e30f, 1e30f}, high[3] = {-1e30f, -1e30f, -1e30f};
    for (const NavPolygon *p : mesh.polygons) {
      const float c[3] = {p->center.x, p->center.y, p->center.z};
      for (int axis = 0; axis < 3; ++axis) low[axis] = std::min(low[axis], c[axis]), high[axis] = std::max(high[axis], c[axis]);
    }
    for (int percent : {0, 2, 50, 100}) {
      // The draw is from 0 to 99, so 0 percent enables nothing and 100 enables everything. Flags
      // are changed on a mesh already built and queried, so an index that remembered old flags
      // would be found out.
      for (NavPolygon *p : mesh.polygons) p->enabled = int(random() % 100) < percent;
      for (int q = 0; q < 400; ++q) {
        VEC3F point;
        switch (q % 5) {
          case 0:  // anywhere around the mesh
            point = {uniform(low[0] - 500, high[0] + 500), uniform(low[1] - 100, high[1] + 100), uniform(low[2] - 500, high[2] + 500)};
            break;
          case 1:  // on a polygon's centre
            point = mesh.polygons[random() % mesh.polygons.size()]->center;
            break;
          case 2: {  // on the lattice of half steps, between equal centres
            // A third of the 37.5 step: a centre is the mean of three grid corners, so on the flat
            // grids centres fall on multiples of 12.5 and these points are often equally far from
            // several.
            const float step = 12.5f;
            point = {step * float(int(uniform(low[0], high[0]) / step)), 0.0f, step * float(int(uniform(low[2], high[2]) / step))};
            break;
          }
          case 3:  // far away
            // Squared distances reach about 1e14, where neighbouring floats are some 8 million
            // apart, so different centres can round to the same distance and list order decides
            // again.
            point = {uniform(-1e7f, 1e7f), uniform(-1e5f, 1e5f), uniform(-1e7f, 1e7f)};
            break;
          default:  // a polygon's centre, lifted straight up
            point = mesh.polygons[random() % mesh.polygons.size()]->center;
            point.y += uniform(1, 300);
            break;
        }
        NavPolygon *want = ScanNearest(mesh.polygons, point);
        // Compares the polygons and not their distances, so the index must also agree on which of
        // several equally near ones comes first.
        ASSERT_EQ(mesh.NearestEnabledPolygon(point), want)
            << "shape " << shape << " enabled " << percent << "% point " << point.x << "," << point.y << "," << point.z;
        ++compared;
        none += want == nullptr;
        // The same single-precision formula as in ScanNearest, so what counts as a tie here is a
        // tie there too.
        auto distance = [&](const NavPolygon *p) {
          const float dx = p->center.x - point.x, dy = p->center.y - point.y, dz = p->center.z - point.z;
          return dx * dx + dy * dy + dz * dz;
        };
        if (want != nullptr) {
          for (const NavPolygon *p : mesh.polygons) {
            if (p != want && p->enabled && distance(p) == distance(want)) {
              ++ties;
              break;
            }
          }
        }
      }
    }
    // A point that is not a finite number orders nothing: the first enabled polygon stands.
    mesh.polygons.back()->enabled = true;
    for (const VEC3F point : {VEC3F{std::nanf(""), 0, 0}, VEC3F{0, INFINITY, 0}, VEC3F{-INFINITY, 0, INFINITY}}) {
      EXPECT_EQ(mesh.NearestEnabledPolygon(point), ScanNearest(mesh.polygons, point));
    }
  }
  // 14 shapes, 4 shares of enabled polygons and 400 points make 22400 comparisons, so no shape can
  // drop out unnoticed.
  EXPECT_GT(compared, 20000);
  EXPECT_GT(none, 100) << "meshes with nothing enabled were asked too";
  EXPECT_GT(ties, 200) << "equally near polygons were met";
}

// An empty path has two meanings, told apart by ok: true means the search was made and found
// nothing, false means it was refused because the frame's searches were used up.
TEST(NavQuery, SearchBudgetNearestPolygonsAndFlood) {
  NavMeshManager mesh;
  mesh.BuildFromTriangles(GridTriangles(4, 4));
  bool ok = true;
  // This counts as the first search of the frame although nothing is enabled; the two in the loop
  // and TakeSearch below use up the rest.
  EXPECT_TRUE(mesh.FindPath({0, 0, 0}, {350, 0, 350}, ok).empty()) << "nothing enabled";
  EXPECT_TRUE(ok);
  EXPECT_EQ(mesh.NearestEnabledPolygon({0, 0, 0}), nullptr);
  for (NavPolygon *p : mesh.polygons) p->enabled = true;
  mesh.polygons[0]->enabled = false;
  EXPECT_EQ(mesh.NearestEnabledPolygon({30, 0, 10}), mesh.polygons[1]) << "a disabled polygon is passed over";
  for (int i = 1; i < 3; ++i) {
    ok = true;
    EXPECT_FALSE(mesh.FindPath({30, 0, 10}, {350, 0, 350}, ok).empty());
    EXPECT_TRUE(ok);
  }
  ok = true;
  // Takes the fourth and last search without making one, which shows that FindPath and TakeSearch
  // draw on the same budget.
  EXPECT_TRUE(mesh.TakeSearch());
  EXPECT_TRUE(mesh.FindPath({30, 0, 10}, {350, 0, 350}, ok).empty()) << "the fifth search of a frame";
  EXPECT_FALSE(ok);
  EXPECT_FALSE(mesh.TakeSearch());
  // Gives the budget back; without it every further search would be refused.
  mesh.Update();
  ok = true;
  EXPECT_FALSE(mesh.FindPath({30, 0, 10}, {350, 0, 350}, ok).empty());
  EXPECT_TRUE(ok);

  // Two disabled rows across the grid cut the far side off (polygons touching at a corner are
  // neighbours, so one row would not).
  for (NavPolygon *p : mesh.polygons) p->enabled = p->center.z < 100 || p->center.z > 300;
  mesh.MarkReachable({0, 0, 0});
  for (NavPolygon *p : mesh.polygons) EXPECT_EQ(p->reachable, p->center.z < 100) << p->index;
  // Cleared by hand so that marks left by the first flood cannot pass for results of the second.
  for (NavPolygon *p : mesh.polygons) p->reachable = false;
  mesh.MarkReachable({0, 0, 250});
  EXPECT_TRUE(mesh.polygons[24]->reachable) << "from a disabled spot the nearest enabled polygon starts";
  // The flood spreads over enabled polygons only, so starting on the far side it cannot come back
  // across the disabled band.
  EXPECT_FALSE(mesh.polygons[0]->reachable);
}

}  // namespace
