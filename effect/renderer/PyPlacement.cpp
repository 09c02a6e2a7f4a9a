// Placement helpers shared by the node renderers and the graphics devices: depth adjustments, view
// offsets, billboard frames, and the devices' written ranges, buffer-write check and row pitch of a
// texture level by format. No state.

#include "PyPlacement.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "PyBackend.h"
#include "PyEasing.h"

namespace PyrelithRenderer {

using Pyrelith::Affine3f;
using Pyrelith::Vec3f;

// ---- Internal functions ---------------------------------------------------------------------------------------

static float Placement_Length(const Vec3f &v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// An axis divided by its length (a decomposition's rotation); a zero axis stays zero.
static Vec3f Placement_UnitAxis(const Vec3f &v) {
  const float l = Placement_Length(v);
  return l > 0 ? Vec3f(v.x / l, v.y / l, v.z / l) : Vec3f();
}

// The rows X, Y and Z each keep their part of the translation in w, so an axis is a column
// gathered across the three rows; axis must be 0 to 2.
static Vec3f Placement_Axis(const Affine3f &m, int axis) {
  const float *r0 = &m.X.x, *r1 = &m.Y.x, *r2 = &m.Z.x;
  return Vec3f(r0[axis], r1[axis], r2[axis]);
}

// Writes only the chosen column, so the translation in the rows' w survives every axis change.
static void Placement_SetAxis(Affine3f &m, int axis, const Vec3f &v) {
  float *r0 = &m.X.x, *r1 = &m.Y.x, *r2 = &m.Z.x;
  r0[axis] = v.x, r1[axis] = v.y, r2[axis] = v.z;
}

static void Placement_ScaleAxes(Affine3f &m, float k) {
  for (int a = 0; a < 3; ++a) Placement_SetAxis(m, a, Placement_Axis(m, a) * k);
}

// The common rule: the offset moves T toward the camera, then the size follows the distance.
static void Placement_Adjust(Affine3f &m, const Vec3f &cameraPosition, const Vec3f &meanSource, const DepthAdjustment &d) {
  Vec3f t = m.GetTranslation();
  t.w = 0;
  float o = d.offset;
  if (o != 0 || o != o) {
    // With meanScale the offset is in units of the mean size: sizes 1, 2 and 3 turn an offset of
    // 0.5 into 1.
    if (d.meanScale) o = o * (meanSource.x + meanSource.y + meanSource.z) / 3.0f;
    const Vec3f toCamera = cameraPosition - t;
    // Shrinks the axes by the same ratio as the distance, so the apparent size holds: at distance
    // 10 an offset of 2 scales by 0.8 and leaves distance 8. This has to use the distance from
    // before the move.
    if (d.rescale) {
      const float distance = Placement_Length(toCamera);
      if (distance != 0) Placement_ScaleAxes(m, (distance - o) / distance);
    }
    t = t + NormalizeEstimate(toCamera) * o;
    m.SetTranslation(t);
  }
  // Measured from the moved position. The factor blends distance / 32 with 1, so at distance 32
  // the size is unchanged whatever the suppression, and at distance 64 with suppression 0.5 it is
  // 2 * 0.5 + 0.5 = 1.5. At distance zero the axes are left alone.
  if (d.suppression < 1) {
    const float distance = Placement_Length(t - cameraPosition);
    if (distance != 0) Placement_ScaleAxes(m, (distance * 0.03125f) * (1 - d.suppression) + d.suppression);
  }
}

// ---- Public functions ----------------------------------------------------------------------------------------------

void AdjustForDepthMatrix(Affine3f &m, const Vec3f &cameraPosition, const DepthAdjustment &settings) {
  // Nothing moves or scales without an offset and with full suppression (the common case).
  if (settings.offset == 0 && settings.suppression >= 1) return;
  const Vec3f lengths(Placement_Length(Placement_Axis(m, 0)), Placement_Length(Placement_Axis(m, 1)),
                      Placement_Length(Placement_Axis(m, 2)));
  Placement_Adjust(m, cameraPosition, lengths, settings);
}

void AdjustForDepthVec(Vec3f &t, Vec3f &s, const Vec3f &cameraPosition, const DepthAdjustment &settings) {
  if (settings.offset == 0 && settings.suppression >= 1) return;
  // The size as the diagonal of a matrix whose axes the common rule scales.
  Affine3f m = Affine3f::Identity;
  // The off-diagonal zeros stay zero under scaling, so the diagonal read back below is exactly the
  // scaled size.
  m.X = Vec3f(s.x, 0, 0, t.x);
  m.Y = Vec3f(0, s.y, 0, t.y);
  m.Z = Vec3f(0, 0, s.z, t.z);
  Placement_Adjust(m, cameraPosition, s, settings);
  t = m.GetTranslation();
  s = Vec3f(m.X.x, m.Y.y, m.Z.z);
}

// The size comes in separately because a frame from BuildBillboardFrame has unit axes, which no
// longer tell the mean size. The scaling goes into the axes of m; s itself is not changed.
void AdjustForDepthBillboard(Affine3f &m, const Vec3f &cameraPosition, const Vec3f &s, const DepthAdjustment &settings) {
  if (settings.offset == 0 && settings.suppression >= 1) return;
  Placement_Adjust(m, cameraPosition, s, settings);
}

void OffsetAlongView(Affine3f &m, const Pyrelith::Float4x4 &camera, float d) {
  Pyrelith::Float4x4 v;
  Pyrelith::Float4x4::Inverse(v, camera);
  const Vec3f t = m.GetTranslation();
  Vec3f r;
  float *out = &r.x;
  for (int c = 0; c < 3; ++c) {
    // The translation is read as coordinates along the inverted camera's rows, with z negated, and
    // d adds to that depth. With an identity camera, (1, 2, 3) and d = 4 give (1, 2, -7).
    out[c] = v.m[3][c] - d * v.m[2][c] + t.x * v.m[0][c] + t.y * v.m[1][c] - t.z * v.m[2][c];
  }
  m.SetTranslation(r);
}

void BuildBillboardFrame(int32_t type, Affine3f &r, Vec3f &s, Vec3f &x, Vec3f &f, const Affine3f &source,
                         const Vec3f &cameraFront) {
  // For other types all outputs keep what the caller put in them.
  if (type != 0 && type != 1 && type != 3) return;
  const Vec3f qx = Placement_UnitAxis(Placement_Axis(source, 0)), qy = Placement_UnitAxis(Placement_Axis(source, 1));
  const Vec3f qz = Placement_UnitAxis(Placement_Axis(source, 2));
  s = Vec3f(Placement_Length(Placement_Axis(source, 0)), Placement_Length(Placement_Axis(source, 1)),
            Placement_Length(Placement_Axis(source, 2)));
  Vec3f y;
  // Type 1 keeps the source's own Y axis and turns only around it. The front is rebuilt from x and
  // y, so it is perpendicular to Y and generally differs from cameraFront.
  if (type == 1) {
    y = qy;
    x = NormalizeEstimate(Vec3f::Cross(y, cameraFront));
    f = NormalizeEstimate(Vec3f::Cross(x, y));
  } else {
    f = cameraFront;
    // This is the cross product of world up (0, 1, 0) and f, written out, so x is always
    // horizontal.
    x = NormalizeEstimate(Vec3f(f.z, 0, -f.x));
    y = NormalizeEstimate(Vec3f::Cross(f, x));
    if (type == 3) {
      // Recovers the source's roll from the y components of its X and Y axes, whose length is u. A
      // roll of 30 degrees gives qx.y = 0.5 and qy.y = 0.866, so sn = 0.5 and c = 0.866. When the
      // source's Z axis is nearly vertical, u is close to zero and no roll is applied.
      const float u2 = qx.y * qx.y + qy.y * qy.y + qz.y * qz.y - qz.y * qz.y;
      const float u = std::sqrt(u2 > 0 ? u2 : 0);
      float c = 1, sn = 0;
      if (std::fabs(u) > 0.001f) c = qy.y / u, sn = qx.y / u;
      // Both old axes are copied first, since y must be turned with the x from before the roll.
      const Vec3f x0 = x, y0 = y;
      x = x0 * c + y0 * sn;
      y = y0 * c - x0 * sn;
    }
  }
  const Vec3f t = source.GetTranslation();
  Placement_SetAxis(r, 0, x);
  Placement_SetAxis(r, 1, y);
  Placement_SetAxis(r, 2, f);
  r.SetTranslation(t);
}

// Layout: out[0] holds the counts, out[1] to out[8] one colour each with its position in w, and
// out[9] to out[12] two alpha and position pairs each.
void GradientToVectors(const Pyrelith::Gradient &g, float out[13][4]) {
  const int32_t colors = std::clamp(g.colorCount, 0, Pyrelith::PY_GRADIENT_KEYS);
  const int32_t alphas = std::clamp(g.alphaCount, 0, Pyrelith::PY_GRADIENT_KEYS);
  out[0][0] = float(g.colorCount), out[0][1] = float(g.alphaCount), out[0][2] = 0, out[0][3] = 0;
  for (int32_t i = 0; i < 8; ++i) {
    float *v = out[1 + i];
    if (colors == 0) {
      v[0] = v[1] = v[2] = 1, v[3] = 0;
      continue;
    }
    const auto &key = g.colorKeys[i < colors ? i : colors - 1];
    v[0] = key.r * key.intensity, v[1] = key.g * key.intensity, v[2] = key.b * key.intensity;
    // Slots past the last key repeat it with the slot index added to the position, so they keep
    // rising: three keys ending at 1 fill the rest with 4, 5, 6, 7 and 8.
    v[3] = key.position + (i >= colors ? float(i) : 0.0f);
  }
  for (int32_t j = 0; j < 8; ++j) {
    // Alpha key 5, for example, lands in out[11], components 2 and 3.
    float *pair = &out[9 + j / 2][(j % 2) * 2];
    if (alphas == 0) {
      pair[0] = 1, pair[1] = 0;
      continue;
    }
    const auto &key = g.alphaKeys[j < alphas ? j : alphas - 1];
    pair[0] = key.alpha, pair[1] = key.position + (j >= alphas ? float(j) : 0.0f);
  }
}

}  // namespace PyrelithRenderer

namespace Pyrelith::Backend {

// Returns true when the write overlaps a recorded range; the list then restarts with this write
// alone. Ranges are half open: after 16 bytes at 0, 16 bytes at 16 return false and extend the
// entry to 32 bytes, while 4 bytes at 8 then return true.
bool WrittenRangeList::Add(int32_t size, int32_t offset) {
  const int64_t begin = offset, end = int64_t(offset) + size;
  for (const auto &[o, s] : ranges_) {
    const int64_t rb = o, re = int64_t(o) + s;
    const bool overlaps = (rb <= begin && begin < re) || (rb < end && end <= re) || (begin <= rb && rb < end) ||
                          (begin < re && re <= end);
    if (overlaps) {
      ranges_.clear();
      ranges_.emplace_back(offset, size);
      // Must leave here, because clearing the list ended the life of the range being iterated.
      return true;
    }
  }
  std::pair<int32_t, int32_t> *touching = nullptr;
  for (auto &range : ranges_) {
    // Only a range ending where this write begins is extended; a write that ends at a range's
    // start gets its own entry.
    if (int64_t(range.first) + range.second == begin) touching = &range;
  }
  if (touching != nullptr) {
    touching->second += size;
  } else {
    ranges_.emplace_back(offset, size);
  }
  return false;
}

bool CheckBufferWrite(const void *source, int32_t size, int32_t offset, int64_t capacity) {
  // An empty write inside the buffer or right at its end is no error, so it returns false without
  // a log line. False therefore means nothing to copy, not necessarily a failure.
  if (source != nullptr && size == 0 && offset >= 0 && offset <= capacity) return false;
  // The sum is taken in 64 bits so that a large offset plus size cannot wrap and pass the check.
  if (source == nullptr || size < 0 || offset < 0 || int64_t(offset) + size > capacity) {
    EmitLog(2, "UpdateData: " + std::to_string(size) + " bytes at " + std::to_string(offset) +
                   (source == nullptr ? " without data" : " do not fit a buffer of " + std::to_string(capacity)));
    return false;
  }
  return true;
}

void GetTextureRowPitch(int32_t format, int32_t width, int32_t height, int32_t &pitch, int32_t &rows) {
  // A format not listed below leaves both at zero.
  pitch = rows = 0;
  switch (format) {
    case TEXTURE_FORMAT_R8G8B8A8_UNORM:
    case TEXTURE_FORMAT_R8G8B8A8_UNORM_SRGB:
    case TEXTURE_FORMAT_R16G16_FLOAT:
      pitch = 4 * width, rows = height;
      break;
    case TEXTURE_FORMAT_R8_UNORM:
      pitch = width, rows = height;
      break;
    case TEXTURE_FORMAT_R16G16B16A16_FLOAT:
      pitch = 8 * width, rows = height;
      break;
    case TEXTURE_FORMAT_R32G32B32A32_FLOAT:
      pitch = 16 * width, rows = height;
      break;
    case TEXTURE_FORMAT_BC1:
    case TEXTURE_FORMAT_BC1_SRGB:
      // Block formats count in 4x4 blocks, rounded up, and rows are block rows: a 10 x 10 level is
      // 3 blocks wide, so 24 bytes per row and 3 rows.
      pitch = (width + 3) / 4 * 8, rows = (height + 3) / 4;
      break;
    case TEXTURE_FORMAT_BC2:
    case TEXTURE_FORMAT_BC3:
    case TEXTURE_FORMAT_BC2_SRGB:
    case TEXTURE_FORMAT_BC3_SRGB:
      pitch = (width + 3) / 4 * 16, rows = (height + 3) / 4;
      break;
    default:
      break;
  }
}

}  // namespace Pyrelith::Backend
