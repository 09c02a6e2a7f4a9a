// The polygon soup and the queries of the navigation benchmarks, made the same way by the Windows
// program (the game's navigation mesh) and the native one (Recast and Detour): a 102 x 54 grid of
// 100-unit squares, each two triangles wound with their normals up, with rectangular blocks of squares
// left out as obstacles, and random start and goal points at triangle centres. Only the generator's
// raw outputs are used, so both sides draw the same numbers. Header-only.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace navsoup {

constexpr int kWidth = 102;
constexpr int kDepth = 54;
constexpr float kStep = 100.0f;
constexpr int kBlocks = 40;
constexpr int kQueries = 2000;

struct Soup {
  std::vector<float> corners;  // x, y, z of three corners per triangle
  std::vector<float> starts;   // x, y, z per query
  std::vector<float> goals;
};

inline Soup Make() {
  std::mt19937 random(20261212);
  std::vector<uint8_t> blocked(size_t(kWidth) * kDepth, 0);
  for (int b = 0; b < kBlocks; ++b) {
    const int x0 = int(random() % kWidth), z0 = int(random() % kDepth);
    const int w = 1 + int(random() % 6), d = 1 + int(random() % 6);
    for (int z = z0; z < z0 + d && z < kDepth; ++z) {
      for (int x = x0; x < x0 + w && x < kWidth; ++x) blocked[size_t(z) * kWidth + size_t(x)] = 1;
    }
  }
  Soup soup;
  for (int z = 0; z < kDepth; ++z) {
    for (int x = 0; x < kWidth; ++x) {
      if (blocked[size_t(z) * kWidth + size_t(x)]) continue;
      const float x0 = float(x) * kStep, x1 = float(x + 1) * kStep, z0 = float(z) * kStep, z1 = float(z + 1) * kStep;
      const float tris[18] = {x0, 0, z0, x1, 0, z1, x1, 0, z0, x0, 0, z0, x0, 0, z1, x1, 0, z1};
      soup.corners.insert(soup.corners.end(), tris, tris + 18);
    }
  }
  const size_t triangles = soup.corners.size() / 9;
  for (int q = 0; q < kQueries; ++q) {
    for (std::vector<float> *points : {&soup.starts, &soup.goals}) {
      const size_t t = random() % triangles;
      for (int axis = 0; axis < 3; ++axis) {
        const float *c = &soup.corners[t * 9];
        points->push_back((c[axis] + c[3 + axis] + c[6 + axis]) / 3.0f);
      }
    }
  }
  return soup;
}

}  // namespace navsoup
