// The curve file reader: header (skipped), control points, knots, degree and three kept words, read
// through the bounded reader; the control polygon's length is computed at load.

#include "PyCurve.h"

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

}  // namespace Pyrelith
