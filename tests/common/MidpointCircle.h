// The circle of the midpoint rule around the origin, traced here independently of the library: the
// reference of the circle, disc and ring tests.
#pragma once

#include <set>
#include <utility>

namespace uqtest {

// Each step's eight-way symmetry, as (x, y) offsets from the centre.
inline std::set<std::pair<int, int>> MidpointCircle(int radius) {
  std::set<std::pair<int, int>> points;
  int x = 0, y = radius, d = 3 - 2 * radius;
  while (x <= y) {
    for (int sx : {-1, 1})
      for (int sy : {-1, 1}) {
        points.insert({sx * x, sy * y});
        points.insert({sx * y, sy * x});
      }
    if (d < 0) {
      d += 4 * x + 6;
    } else {
      d += 4 * (x - y) + 10;
      --y;
    }
    ++x;
  }
  return points;
}

}  // namespace uqtest
