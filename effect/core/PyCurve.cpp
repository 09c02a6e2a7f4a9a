// The curve file reader: header (skipped), control points, knots, degree and three kept words, read
// through the bounded reader; the control polygon's length is computed at load.

#include "PyCurve.h"

#include <cmath>

#include "PyBinaryReader.h"
#include "PyMath.h"

namespace Pyrelith {

// ---- Constants -----------------------------------------------------------------------------------------

static constexpr int64_t PY_CURVE_HEADER_BYTES = 4;
static constexpr int64_t PY_CURVE_POINT_BYTES = 32;
static constexpr int64_t PY_CURVE_KNOT_BYTES = 8;

// ---- Public functions -----------------------------------------------------------------------------------

CurveLoader::CurveLoader(CountedPtr<FileInterface> fileInterface) : fileInterface_(std::move(fileInterface)) {
  if (!fileInterface_) fileInterface_ = CountedPtr<FileInterface>(new DefaultFileInterface());
}

CountedPtr<Curve> CurveLoader::LoadFromData(const void *data, int32_t size) {
  EffectBinaryReader reader(data, size);
  reader.Skip(PY_CURVE_HEADER_BYTES);
  CountedPtr<Curve> curve(new Curve());
  // A count of 0 or less carries no elements; a positive one must fit in what is left.
  curve->controlPointCount = reader.ReadInt32();
  if (curve->controlPointCount > 0) {
    if (!reader.Fits(int64_t(curve->controlPointCount) * PY_CURVE_POINT_BYTES)) return nullptr;
    curve->controlPoints.resize(size_t(curve->controlPointCount));
    for (CurveControlPoint &p : curve->controlPoints) reader.ReadRecord(p);
  }
  curve->knotCount = reader.ReadInt32();
  if (curve->knotCount > 0) {
    if (!reader.Fits(int64_t(curve->knotCount) * PY_CURVE_KNOT_BYTES)) return nullptr;
    curve->knots.resize(size_t(curve->knotCount));
    reader.ReadBytes(curve->knots.data(), int64_t(curve->knotCount) * PY_CURVE_KNOT_BYTES);
  }
  curve->degree = reader.ReadInt32();
  curve->reserved1 = reader.ReadInt32();
  curve->reserved2 = reader.ReadInt32();
  curve->reserved3 = reader.ReadInt32();
  if (reader.Failed()) return nullptr;
  float length = 0;
  for (size_t i = 1; i < curve->controlPoints.size(); ++i) {
    const CurveControlPoint &a = curve->controlPoints[i - 1], &b = curve->controlPoints[i];
    const Float3 d = Float3(float(b.x), float(b.y), float(b.z)).Subtract(Float3(float(a.x), float(a.y), float(a.z)));
    length = Float3::Length(d) + length;
  }
  curve->length = length;
  return curve;
}

CountedPtr<Curve> CurveLoader::LoadFromPath(const char16_t *path) {
  CountedPtr<FileReader> reader = fileInterface_->OpenRead(path);
  if (!reader) return nullptr;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(*reader, bytes)) return nullptr;
  reader.Reset();
  return LoadFromData(bytes.data(), int32_t(bytes.size()));
}

void CurveLoader::Unload(CountedPtr<Curve>) {}

// ---- Evaluation ------------------------------------------------------------------------------------------

// Degrees above this are refused (the point is the origin): the basis costs grow with the square of
// the degree, and a degree from the file is otherwise unbounded.
static constexpr int32_t PY_CURVE_DEGREE_LIMIT = 32;

double Curve::BasisValue(const std::vector<double> &k, int32_t i, int32_t p, double v) {
  if (k.empty() || i < 0 || p < 0 || int64_t(k.size()) < int64_t(i) + p + 2) return std::nan("");
  // Bottom-up over the triangle of N(j, q) the recursion would visit; intervals are closed at both ends.
  double row[PY_CURVE_DEGREE_LIMIT + 2];
  for (int32_t q = 0; q <= p; ++q) {
    for (int32_t j = i; j <= i + p - q; ++j) {
      double value;
      const size_t J = size_t(j);
      if (v < k[J] || v > k[J + size_t(q) + 1]) {
        value = 0;
      } else if (q == 0) {
        value = 1;
      } else if (q == 1 && v == k[J + 1]) {
        value = 1;
      } else {
        value = 0;
        if (k[J + size_t(q)] != k[J]) value += (v - k[J]) / (k[J + size_t(q)] - k[J]) * row[j - i];
        if (k[J + size_t(q) + 1] != k[J + 1]) {
          value += (k[J + size_t(q) + 1] - v) / (k[J + size_t(q) + 1] - k[J + 1]) * row[j - i + 1];
        }
      }
      row[j - i] = value;  // row[j - i + 1] of this level is written after it is read
    }
  }
  return row[0];
}

Vec3f Curve::PointAt(float u, float scale) const {
  const size_t n = controlPoints.size();
  if (u == 0 && n > 0) {
    return Vec3f(float(controlPoints[0].x) * scale, float(controlPoints[0].y) * scale, float(controlPoints[0].z) * scale);
  }
  if (knots.empty() || degree < 0 || degree > PY_CURVE_DEGREE_LIMIT) return Vec3f();
  std::vector<double> working = knots;
  working.push_back(knots.back() + 1);
  const double v = double(float(knots.back()) * u);
  std::vector<double> w(n);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    w[i] = BasisValue(working, int32_t(i), degree, v) * controlPoints[i].weight;
    if (!std::isnan(w[i])) sum += w[i];
  }
  float x = 0, y = 0, z = 0;
  for (size_t i = 0; i < n; ++i) {
    const CurveControlPoint &c = controlPoints[i];
    const float f = float(w[i] / sum);
    const float tx = float(c.x) * scale * f, ty = float(c.y) * scale * f, tz = float(c.z) * scale * f;
    if (std::isnan(tx) || std::isnan(ty) || std::isnan(tz)) continue;
    x += tx, y += ty, z += tz;
  }
  return Vec3f(x, y, z);
}

}  // namespace Pyrelith
