// The navigation benchmark's peer, built natively against Debian's Recast and Detour: the shared
// polygon soup (NavSoup.h) as Detour polygons, the same queries answered with findNearestPoly for
// both points and findPath; one round per run (bench/ai/run_navmesh.sh alternates the runs). With
// --recast it also voxelises the soup into a Detour navigation mesh with the usual single-tile
// pipeline and times the queries there, for reference.

#include <array>
#include <chrono>
#include <map>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <recastnavigation/DetourNavMesh.h>
#include <recastnavigation/DetourNavMeshBuilder.h>
#include <recastnavigation/DetourNavMeshQuery.h>
#include <recastnavigation/Recast.h>

#include "BenchTiming.h"
#include "NavSoup.h"

namespace {

// Sizes in the game's units: enemies 200 tall, 30 wide, stepping 50.
constexpr float kCell = 20.0f;
constexpr float kCellHeight = 10.0f;
constexpr float kAgentHeight = 200.0f;
constexpr float kAgentRadius = 30.0f;
constexpr float kAgentClimb = 50.0f;

// Returns false so that a build step can report and leave in one statement.
bool Fail(const char *step) {
  std::fprintf(stderr, "detour bench: %s failed\n", step);
  return false;
}

// Runs Recast from triangles to a polygon mesh and hands the result to Detour as one tile. outMesh
// is set only on success; the caller then owns the mesh and releases it with dtFreeNavMesh.
bool BuildNavMesh(const navsoup::Soup &soup, dtNavMesh **outMesh, int *outPolygons) {
  rcContext context(false);
  const int nv = int(soup.corners.size() / 3), nt = nv / 3;
  std::vector<int> tris(size_t(nt) * 3);
  // The soup shares no corners between triangles, so the index list just counts up: triangle 2
  // uses vertices 6, 7 and 8.
  for (int i = 0; i < nt * 3; ++i) tris[size_t(i)] = i;
  rcConfig cfg;
  // Fields not set below stay 0, among them the border size, which a single tile does not need.
  std::memset(&cfg, 0, sizeof(cfg));
  cfg.cs = kCell;
  cfg.ch = kCellHeight;
  cfg.walkableSlopeAngle = 45.0f;
  // Recast wants these in cells. Height and radius round up and climb rounds down, so the agent is
  // never taken as smaller or more able than it is: 200 / 10 = 20 cells high, 50 / 10 = 5 cells of
  // climb, 30 / 20 = 1.5, so 2 cells of radius.
  cfg.walkableHeight = int(std::ceil(kAgentHeight / cfg.ch));
  cfg.walkableClimb = int(std::floor(kAgentClimb / cfg.ch));
  cfg.walkableRadius = int(std::ceil(kAgentRadius / cfg.cs));
  cfg.maxEdgeLen = int(1200.0f / cfg.cs);
  cfg.maxSimplificationError = 1.3f;
  // Areas are in cells. A lone 100-unit square is 5 x 5 = 25 cells, below the 64 needed, so it is
  // dropped as an island.
  cfg.minRegionArea = 8 * 8;
  cfg.mergeRegionArea = 20 * 20;
  cfg.maxVertsPerPoly = 6;
  cfg.detailSampleDist = cfg.cs * 6.0f;
  cfg.detailSampleMaxError = cfg.ch;
  rcCalcBounds(soup.corners.data(), nv, cfg.bmin, cfg.bmax);
  // The soup is flat and its bounds have no height; this adds room for an agent above the ground.
  cfg.bmax[1] += kAgentHeight;
  rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);

  rcHeightfield *solid = rcAllocHeightfield();
  if (!rcCreateHeightfield(&context, *solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch)) return Fail("heightfield");
  // Triangles start as not walkable, and the next call marks those that are flat enough. It goes
  // by the normal, so it relies on the soup's triangles being wound with their normals up.
  std::vector<unsigned char> areas(size_t(nt), 0);
  rcMarkWalkableTriangles(&context, cfg.walkableSlopeAngle, soup.corners.data(), nv, tris.data(), nt, areas.data());
  if (!rcRasterizeTriangles(&context, soup.corners.data(), nv, tris.data(), areas.data(), nt, *solid, cfg.walkableClimb)) {
    return Fail("rasterise");
  }
  // The three filters change which spans are walkable, and the compact heightfield takes over only
  // walkable spans, so they must run before it is built.
  rcFilterLowHangingWalkableObstacles(&context, cfg.walkableClimb, *solid);
  rcFilterLedgeSpans(&context, cfg.walkableHeight, cfg.walkableClimb, *solid);
  rcFilterWalkableLowHeightSpans(&context, cfg.walkableHeight, *solid);
  rcCompactHeightfield *chf = rcAllocCompactHeightfield();
  if (!rcBuildCompactHeightfield(&context, cfg.walkableHeight, cfg.walkableClimb, *solid, *chf)) return Fail("compact");
  rcFreeHeightField(solid);
  // Takes 2 cells, 40 units, off the walkable edges. A triangle's centre is only about 33 units
  // from the nearest sides of its square, so a query point beside an obstacle can lie off this
  // mesh; findNearestPoly then moves it onto a polygon.
  if (!rcErodeWalkableArea(&context, cfg.walkableRadius, *chf)) return Fail("erode");
  // The regions are grown from this distance field, so it has to come first.
  if (!rcBuildDistanceField(&context, *chf)) return Fail("distance field");
  if (!rcBuildRegions(&context, *chf, 0, cfg.minRegionArea, cfg.mergeRegionArea)) return Fail("regions");
  rcContourSet *contours = rcAllocContourSet();
  if (!rcBuildContours(&context, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *contours)) return Fail("contours");
  rcPolyMesh *pmesh = rcAllocPolyMesh();
  if (!rcBuildPolyMesh(&context, *contours, cfg.maxVertsPerPoly, *pmesh)) return Fail("poly mesh");
  rcPolyMeshDetail *dmesh = rcAllocPolyMeshDetail();
  if (!rcBuildPolyMeshDetail(&context, *pmesh, *chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *dmesh)) {
    return Fail("detail mesh");
  }
  // The compact heightfield is kept until here because the detail mesh samples its heights.
  rcFreeCompactHeightfield(chf);
  rcFreeContourSet(contours);
  // Detour's default filter accepts a polygon only if it has at least one flag set; with 0 no
  // query would find it.
  for (int i = 0; i < pmesh->npolys; ++i) pmesh->flags[i] = 1;

  dtNavMeshCreateParams params;
  std::memset(&params, 0, sizeof(params));
  params.verts = pmesh->verts;
  params.vertCount = pmesh->nverts;
  params.polys = pmesh->polys;
  params.polyAreas = pmesh->areas;
  params.polyFlags = pmesh->flags;
  params.polyCount = pmesh->npolys;
  params.nvp = pmesh->nvp;
  params.detailMeshes = dmesh->meshes;
  params.detailVerts = dmesh->verts;
  params.detailVertsCount = dmesh->nverts;
  params.detailTris = dmesh->tris;
  params.detailTriCount = dmesh->ntris;
  // These three are in world units, unlike the cell counts in cfg.
  params.walkableHeight = kAgentHeight;
  params.walkableRadius = kAgentRadius;
  params.walkableClimb = kAgentClimb;
  rcVcopy(params.bmin, pmesh->bmin);
  rcVcopy(params.bmax, pmesh->bmax);
  params.cs = cfg.cs;
  params.ch = cfg.ch;
  params.buildBvTree = true;
  unsigned char *data = nullptr;
  int size = 0;
  if (!dtCreateNavMeshData(&params, &data, &size)) return Fail("navigation mesh data");
  *outPolygons = pmesh->npolys;
  // dtCreateNavMeshData has copied what it needs into data, so both Recast meshes can go.
  rcFreePolyMesh(pmesh);
  rcFreePolyMeshDetail(dmesh);
  dtNavMesh *mesh = dtAllocNavMesh();
  // With DT_TILE_FREE_DATA the mesh takes over data and frees it along with itself.
  if (dtStatusFailed(mesh->init(data, size, DT_TILE_FREE_DATA))) return Fail("navigation mesh");
  *outMesh = mesh;
  return true;
}

// The soup's own triangles as the Detour polygons (shared corners merged, neighbours across shared
// edges), so both sides search the same 10k-polygon mesh.
bool BuildSoupNavMesh(const navsoup::Soup &soup, dtNavMesh **outMesh, int *outPolygons) {
  float bmin[3], bmax[3];
  rcCalcBounds(soup.corners.data(), int(soup.corners.size() / 3), bmin, bmax);
  bmax[1] += kAgentHeight;
  std::vector<unsigned short> verts, polys;
  std::map<std::array<int, 3>, int> vertexIds;
  const int nt = int(soup.corners.size() / 9);
  for (int t = 0; t < nt; ++t) {
    for (int k = 0; k < 3; ++k) {
      const float *p = &soup.corners[size_t(t) * 9 + size_t(k) * 3];
      // Corners become whole cells relative to the lower bound, as Detour stores them. The soup's
      // 100-unit step is exactly 5 cells, so equal corners get equal keys and different ones stay
      // apart: 300 units from the bound is cell 15.
      const std::array<int, 3> q = {int(std::lround((p[0] - bmin[0]) / kCell)), int(std::lround((p[1] - bmin[1]) / kCellHeight)),
                                    int(std::lround((p[2] - bmin[2]) / kCell))};
      auto it = vertexIds.find(q);
      if (it == vertexIds.end()) {
        it = vertexIds.emplace(q, int(verts.size() / 3)).first;
        verts.insert(verts.end(), {(unsigned short)q[0], (unsigned short)q[1], (unsigned short)q[2]});
      }
      polys.push_back((unsigned short)it->second);
    }
    // A polygon takes six entries, three vertex numbers and then the neighbour across each edge,
    // which starts out as none.
    polys.insert(polys.end(), {RC_MESH_NULL_IDX, RC_MESH_NULL_IDX, RC_MESH_NULL_IDX});
  }
  std::map<std::pair<int, int>, std::pair<int, int>> edges;
  for (int t = 0; t < nt; ++t) {
    for (int j = 0; j < 3; ++j) {
      // Edge j runs from corner j to the next one, and edge 2 closes back to corner 0. Two
      // neighbours walk their shared edge in opposite directions, so the key puts the smaller
      // vertex first.
      const int a = polys[size_t(t) * 6 + size_t(j)], b = polys[size_t(t) * 6 + size_t((j + 1) % 3)];
      const std::pair<int, int> key = {std::min(a, b), std::max(a, b)};
      auto it = edges.find(key);
      if (it == edges.end()) {
        edges.emplace(key, std::make_pair(t, j));
      } else {
        // The second triangle at an edge links both ways. For the diagonal of the first open
        // square, edge 2 of triangle 1 meets edge 0 of triangle 0: entry 11 becomes 0 and entry 3
        // becomes 1. Edges met once keep no neighbour and form the border. The grid gives at most
        // 11016 triangles, which leaves the top bit free that Detour uses to mark border edges.
        polys[size_t(t) * 6 + 3 + size_t(j)] = (unsigned short)it->second.first;
        polys[size_t(it->second.first) * 6 + 3 + size_t(it->second.second)] = (unsigned short)t;
      }
    }
  }
  std::vector<unsigned short> flags(size_t(nt), 1);
  std::vector<unsigned char> areas(size_t(nt), RC_WALKABLE_AREA);
  dtNavMeshCreateParams params;
  std::memset(&params, 0, sizeof(params));
  params.verts = verts.data();
  params.vertCount = int(verts.size() / 3);
  params.polys = polys.data();
  params.polyAreas = areas.data();
  params.polyFlags = flags.data();
  params.polyCount = nt;
  // No detail mesh is passed; Detour then makes its own detail triangles from the polygons.
  params.nvp = 3;
  params.walkableHeight = kAgentHeight;
  params.walkableRadius = kAgentRadius;
  params.walkableClimb = kAgentClimb;
  rcVcopy(params.bmin, bmin);
  rcVcopy(params.bmax, bmax);
  params.cs = kCell;
  params.ch = kCellHeight;
  params.buildBvTree = true;
  unsigned char *data = nullptr;
  int size = 0;
  if (!dtCreateNavMeshData(&params, &data, &size)) return Fail("soup navigation mesh data");
  dtNavMesh *mesh = dtAllocNavMesh();
  if (dtStatusFailed(mesh->init(data, size, DT_TILE_FREE_DATA))) return Fail("soup navigation mesh");
  *outMesh = mesh;
  *outPolygons = nt;
  return true;
}

struct Result {
  double rate = 0;
  int found = 0;
  // Average number of polygons in a found path, not a distance.
  double length = 0;
};

Result Queries(dtNavMesh *mesh, const navsoup::Soup &soup) {
  dtNavMeshQuery *query = dtAllocNavMeshQuery();
  Result result;
  // The node limit is far above the roughly 11000 polygons of the soup mesh, so a search there
  // does not run out of nodes.
  if (dtStatusFailed(query->init(mesh, 65535))) return result;
  dtQueryFilter filter;
  // Half sizes: the search box reaches 200 units to each side of the point.
  const float extents[3] = {200.0f, 200.0f, 200.0f};
  std::vector<dtPolyRef> path(4096);
  long long lengths = 0;
  auto queries = [&] {
    // The counters restart with each pass, so repeated passes do not add up and the result
    // describes the last one.
    result.found = 0;
    lengths = 0;
    for (int q = 0; q < navsoup::kQueries; ++q) {
      const float *from = &soup.starts[size_t(q) * 3], *to = &soup.goals[size_t(q) * 3];
      dtPolyRef startRef = 0, goalRef = 0;
      float nearestStart[3], nearestGoal[3];
      query->findNearestPoly(from, extents, &filter, &startRef, nearestStart);
      query->findNearestPoly(to, extents, &filter, &goalRef, nearestGoal);
      int count = 0;
      // A reference of 0 means no polygon was near the point; the query then counts as not found.
      if (startRef != 0 && goalRef != 0) {
        query->findPath(startRef, goalRef, nearestStart, nearestGoal, &filter, path.data(), &count, int(path.size()));
      }
      // Goes by the number of polygons returned, so a partial path towards a goal that cannot be
      // reached counts too.
      result.found += count > 0 ? 1 : 0;
      lengths += count;
    }
  };
  result.rate = bench::BestRate(navsoup::kQueries, 1.0, queries);
  result.length = result.found > 0 ? double(lengths) / result.found : 0.0;
  dtFreeNavMeshQuery(query);
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  const navsoup::Soup soup = navsoup::Make();
  dtNavMesh *mesh = nullptr;
  int polygons = 0;
  // The reference run comes in addition: the soup mesh is measured afterwards in either case, on
  // the same queries.
  if (argc > 1 && std::strcmp(argv[1], "--recast") == 0) {
    const auto start = std::chrono::steady_clock::now();
    if (!BuildNavMesh(soup, &mesh, &polygons)) return 1;
    // Covers the whole mesh build but not the making of the soup.
    const double buildSeconds = bench::SecondsSince(start);
    const Result built = Queries(mesh, soup);
    dtFreeNavMesh(mesh);
    std::printf("detour, Recast's own mesh: %d polygons, built in %.1f ms; %d of %d queries found a path (%.1f "
                "polygons on average), %.0f queries/s\n",
                polygons, buildSeconds * 1e3, built.found, navsoup::kQueries, built.length, built.rate);
  }
  if (!BuildSoupNavMesh(soup, &mesh, &polygons)) return 1;
  const Result same = Queries(mesh, soup);
  dtFreeNavMesh(mesh);
  std::printf("detour, the soup's triangles: %d polygons; %d of %d queries found a path (%.1f polygons on average)\n",
              polygons, same.found, navsoup::kQueries, same.length);
  std::printf("detour %.0f queries/s\n", same.rate);
  return 0;
}
