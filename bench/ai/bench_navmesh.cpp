// Path queries per second on the game's navigation mesh over the shared polygon soup (NavSoup.h):
// each query finds the enabled polygons nearest to its two points and searches between them, as an
// enemy's path request does, and the path is given up again (its polygons' path-user counts lowered)
// as the enemy manager does before its next request, so every query meets an uncrowded mesh. One
// round per run: bench/ai/run_navmesh.sh alternates runs of it with its peer, Recast and Detour built
// natively on the same soup, and prints the ratio of the best rounds.

#include <cstdio>

#include "BenchTiming.h"
#include "NavMesh.h"
#include "NavSoup.h"

int main() {
  const navsoup::Soup soup = navsoup::Make();
  std::vector<VEC3F> corners;
  for (size_t i = 0; i + 2 < soup.corners.size(); i += 3) corners.push_back({soup.corners[i], soup.corners[i + 1], soup.corners[i + 2]});
  NavMeshManager mesh;
  const double buildSeconds = bench::BestSeconds(1, [&] { mesh.BuildFromTriangles(corners); });
  for (NavPolygon *p : mesh.polygons) p->enabled = true;

  int found = 0;
  size_t lengths = 0;
  auto queries = [&] {
    found = 0;
    lengths = 0;
    for (int q = 0; q < navsoup::kQueries; ++q) {
      mesh.Update();
      bool ok = true;
      const VEC3F from = {soup.starts[size_t(q) * 3], soup.starts[size_t(q) * 3 + 1], soup.starts[size_t(q) * 3 + 2]};
      const VEC3F to = {soup.goals[size_t(q) * 3], soup.goals[size_t(q) * 3 + 1], soup.goals[size_t(q) * 3 + 2]};
      const std::deque<NavPolygon *> path = mesh.FindPath(from, to, ok);
      found += path.empty() ? 0 : 1;
      lengths += path.size();
      for (size_t i = 1; i < path.size(); ++i) --path[i]->pathUsers;
    }
  };
  const double rate = bench::BestRate(navsoup::kQueries, 1.0, queries);
  std::printf("navmesh: %zu polygons, built in %.1f ms; %d of %d queries found a path (%.1f polygons on average)\n",
              mesh.polygons.size(), buildSeconds * 1e3, found, navsoup::kQueries,
              found > 0 ? double(lengths) / found : 0.0);
  std::printf("ours %.0f queries/s\n", rate);
  return 0;
}
