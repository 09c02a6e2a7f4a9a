// Curve files: a rational B-spline (weighted control points, knots, degree) that nodes move their
// particles along, loaded through the Setting's curve loader and shared through the curve cache.
#pragma once

#include <vector>

#include "PyFile.h"
#include "PyResource.h"

namespace Pyrelith {

// ---- Records -------------------------------------------------------------------------------------------

struct CurveControlPoint {
  double x, y, z, weight;
};

class Curve : public Resource {
 public:
  int32_t controlPointCount = 0;  // as read, also when negative
  std::vector<CurveControlPoint> controlPoints;
  int32_t knotCount = 0;
  std::vector<double> knots;
  int32_t degree = 0;
  int32_t reserved1 = 0, reserved2 = 0, reserved3 = 0;
  float length = 0;  // length of the control polygon

  // The point at u in [0, 1] (the last knot times u), each coordinate times scale; a curve without
  // knots or weights gives the origin.
  Vec3f PointAt(float u, float scale) const;
  // The basis function N(i, p) at v over the knots with one knot (the last plus 1) appended; NaN when
  // the knots are too few for i and p.
  static double BasisValue(const std::vector<double> &knots, int32_t i, int32_t p, double v);
};

// ---- Loader ------------------------------------------------------------------------------------------------

class CurveLoader : public ReferenceObject {
 public:
  // A null file interface is replaced by a DefaultFileInterface of the loader's own.
  explicit CurveLoader(CountedPtr<FileInterface> fileInterface = nullptr);
  // Empty when the data is shorter than its counts declare.
  virtual CountedPtr<Curve> LoadFromData(const void *data, int32_t size);
  virtual CountedPtr<Curve> LoadFromPath(const char16_t *path);
  virtual void Unload(CountedPtr<Curve> curve);

 private:
  CountedPtr<FileInterface> fileInterface_;
};

}  // namespace Pyrelith
