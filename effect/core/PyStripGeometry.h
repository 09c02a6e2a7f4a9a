// Ribbon and track strips: the vertices of one strip (the instances of one spawn group) written
// straight into the vertex memory reserved for the group. Ribbons run through their instances' edge
// points or along two cubic splines; tracks are bands of three columns (left, centre, right) along a
// spline through the instance positions, facing the camera or turned by smoothed instance rotations.
// Both write colours, texture coordinates, packed normals and tangents, the advanced fields and the
// material's custom data, one builder per vertex layout and colour byte order (set for Direct3D 9).
// The back end's renderer owns the builders and supplies the camera and the depth helpers.
#pragma once

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "PyNoise.h"
#include "PyQuat.h"
#include "PyReference.h"
#include "PyStripUv.h"

namespace PyrelithRenderer {

using Pyrelith::Affine3f;
using Pyrelith::Matrix4f;
using Pyrelith::Rgba8;
using Pyrelith::Vec3f;

// ---- What the builders need of the renderer ------------------------------------------------------------

// The renderer's camera and its depth and view-offset adjustments of placed particles.
class StripPlacement {
 public:
  virtual ~StripPlacement() = default;
  virtual Vec3f GetCameraFrontDirection() const = 0;
  virtual Vec3f GetCameraPosition() const = 0;
  virtual void OffsetAlongView(Affine3f &matrix, const Matrix4f &cameraMatrix, float distance) const = 0;
  virtual void AdjustForDepthVec(const Affine3f &rotation, Vec3f &translation, Vec3f &scale,
                                 const Pyrelith::NodeDepthSettings *settings, bool isRightHand) const = 0;
  virtual void AdjustForDepthMatrix(Affine3f &matrix, const Pyrelith::NodeDepthSettings *settings,
                                    bool isRightHand) const = 0;
};

// The vertex memory one group reserved.
struct StripVertexTarget {
  uint8_t *vertexData = nullptr;
  int32_t vertexStride = 0;
  int64_t vertexCapacity = 0;  // vertices reserved; a strip needing more is not written
  int32_t customData1Count = 0;
  int32_t customData2Count = 0;
  int32_t quadCount = 0;
};

// ---- Vertex layouts ----------------------------------------------------------------------------------------

// Size of the fixed part, whether it carries a packed normal and tangent (16, 20), the advanced
// fields (flipbook progress and alpha threshold) and material custom data (from 40), and its UV fills.
struct StripLayoutUnlit {
  static constexpr int32_t SIZE = 24;
  static constexpr bool LIT = false, ADVANCED = false, MATERIAL = false;
  static constexpr int32_t FLIPBOOK = 0;
};
struct StripLayoutLit {
  static constexpr int32_t SIZE = 40;
  static constexpr bool LIT = true, ADVANCED = false, MATERIAL = false;
  static constexpr int32_t FLIPBOOK = 0;
};
struct StripLayoutUnlitAdv {
  static constexpr int32_t SIZE = 72;
  static constexpr bool LIT = false, ADVANCED = true, MATERIAL = false;
  static constexpr int32_t FLIPBOOK = 64;
};
struct StripLayoutLitAdv {
  static constexpr int32_t SIZE = 88;
  static constexpr bool LIT = true, ADVANCED = true, MATERIAL = false;
  static constexpr int32_t FLIPBOOK = 80;
};
struct StripLayoutMaterial {
  static constexpr int32_t SIZE = 40;
  static constexpr bool LIT = true, ADVANCED = false, MATERIAL = true;
  static constexpr int32_t FLIPBOOK = 0;
};

// The UV fills of a layout, in the order the strip builders call them; each pass starts a new view.
template <int32_t CELL, int32_t OFFSET, UvChannel CHANNEL, class NODE, class INSTANCE>
void FillStripUvPass(const NODE &node, const INSTANCE *instances, int64_t count, uint8_t *vertexData, int32_t stride) {
  StridedVertexView view{stride, vertexData, vertexData};
  FillStripUvChannel<CELL, OFFSET, CHANNEL>(node, instances, count, view);
}

template <class LAYOUT, int32_t CELL, class NODE, class INSTANCE>
void FillStripUvChannels(const NODE &node, const INSTANCE *instances, int64_t count, uint8_t *vertexData,
                         int32_t stride) {
  using L = StripUvLayouts;
  if constexpr (std::is_same_v<LAYOUT, StripLayoutUnlit>) {
    FillStripUvPass<CELL, L::UNLIT_COLOR, UvChannel::ColorTex>(node, instances, count, vertexData, stride);
  } else if constexpr (!LAYOUT::ADVANCED) {
    FillStripUvPass<CELL, L::LIT_COLOR, UvChannel::ColorTex>(node, instances, count, vertexData, stride);
    if constexpr (LAYOUT::MATERIAL) {
      FillStripUvPass<CELL, L::MATERIAL_FULL, UvChannel::Full>(node, instances, count, vertexData, stride);
    }
  } else {
    constexpr const int32_t *o = LAYOUT::LIT ? L::LIT_ADV : L::UNLIT_ADV;
    FillStripUvPass<CELL, o[0], UvChannel::ColorTex>(node, instances, count, vertexData, stride);
    FillStripUvPass<CELL, o[1], UvChannel::AlphaTex>(node, instances, count, vertexData, stride);
    FillStripUvPass<CELL, o[2], UvChannel::UvDistortionTex>(node, instances, count, vertexData, stride);
    FillStripUvPass<CELL, o[3], UvChannel::BlendTex>(node, instances, count, vertexData, stride);
    FillStripUvPass<CELL, o[4], UvChannel::BlendAlphaTex>(node, instances, count, vertexData, stride);
    FillStripUvPass<CELL, o[5], UvChannel::BlendUvDistortionTex>(node, instances, count, vertexData, stride);
  }
}

// ---- Shared pieces ------------------------------------------------------------------------------------------

// Normalised with the reciprocal-square-root estimate; a squared length below 1e-8 stays as it is.
inline Vec3f StripNormalize(const Vec3f &v) { return v.LengthSq() < 9.99999905e-09f ? v : v.Normalize(); }

// x, y, z to bytes ((v + 1) x 0.5 + 1/510) x 255, clamped; the fourth byte 255.
inline uint32_t PackUnitVector(const Vec3f &v, bool swapRedBlue) {
  auto b = [](float c) {
    const float f = ((c + 1.0f) * 0.5f + 0.0019607844f) * 255.0f;
    return uint32_t(f > 255.0f ? 255 : (f > 0.0f ? int(f) : 0));
  };
  uint32_t x = b(v.x), y = b(v.y), z = b(v.z);
  if (swapRedBlue) std::swap(x, z);
  return x | y << 8 | z << 16 | 0xFF000000u;
}

inline void StoreColor(uint8_t *at, const Rgba8 &c, bool swapRedBlue) {
  const uint8_t bytes[4] = {swapRedBlue ? c.b : c.r, c.g, swapRedBlue ? c.r : c.b, c.a};
  std::memcpy(at, bytes, 4);
}

inline void StoreFloat3(uint8_t *at, const Vec3f &v) {
  const float f[3] = {v.x, v.y, v.z};
  std::memcpy(at, f, 12);
}

inline Vec3f LoadFloat3(const uint8_t *at) {
  float f[3];
  std::memcpy(f, at, 12);
  return {f[0], f[1], f[2]};
}

// The material's custom data: every vertex of segment s (cellVertices of them per division) takes the
// values of the instance at the segment's start (an instance record holds four of each).
template <class INSTANCE>
void WriteStripCustomData(const StripVertexTarget &target, const Pyrelith::HookedAlignedVector<INSTANCE> &instances,
                          int64_t divisions, int64_t cellVertices) {
  const int32_t count1 = std::clamp(target.customData1Count, 0, 4), count2 = std::clamp(target.customData2Count, 0, 4);
  const int32_t counts[2] = {count1, count2};
  const int32_t offsets[2] = {40, 40 + 4 * count1};
  const int64_t cells = (int64_t(instances.size()) - 1) * divisions;
  for (int pass = 0; pass < 2; ++pass) {
    if (counts[pass] <= 0 || offsets[pass] + 4 * counts[pass] > target.vertexStride) continue;
    for (int64_t cell = 0; cell < cells; ++cell) {
      const INSTANCE &r = instances[size_t(cell / divisions)];
      const float *values = pass == 0 ? r.customData1 : r.customData2;
      for (int64_t v = 0; v < cellVertices; ++v) {
        std::memcpy(target.vertexData + (cellVertices * cell + v) * target.vertexStride + offsets[pass], values,
                    size_t(4 * counts[pass]));
      }
    }
  }
}

// Collects one group's records in order and builds the strip when the last one arrives.
template <class BUILDER, class NODE, class INSTANCE> class StripCollector {
 public:
  template <class LAYOUT, bool SWAP>
  void QueueInstance(const NODE &node, const INSTANCE &instance, const Matrix4f &cameraMatrix,
                     const StripPlacement &placement, StripVertexTarget &target) {
    if (target.vertexData == nullptr || instance.instanceCount < 2) return;
    if (instance.instanceIndex == 0) {
      instances.reserve(size_t(instance.instanceCount));
      instances.clear();
    }
    instances.push_back(instance);
    if (instance.instanceIndex == instance.instanceCount - 1) {
      static_cast<BUILDER *>(this)->template Build<LAYOUT, SWAP>(node, cameraMatrix, placement, target);
    }
  }

  // Through the library's aligned hooks, as the caller's allocation hooks ask.
  Pyrelith::HookedAlignedVector<INSTANCE> instances;
};

// ---- Ribbon ---------------------------------------------------------------------------------------------------

class RibbonStripBuilder
    : public StripCollector<RibbonStripBuilder, Pyrelith::RibbonNodeParams, Pyrelith::RibbonInstanceParams> {
 public:
  template <class LAYOUT, bool SWAP>
  void Build(const Pyrelith::RibbonNodeParams &node, const Matrix4f &cameraMatrix, const StripPlacement &placement,
             StripVertexTarget &target);

  Pyrelith::CubicSpline leftSpline, rightSpline;

 private:
  void EdgePoints(const Pyrelith::RibbonNodeParams &node, const Pyrelith::RibbonInstanceParams &record,
                  const Matrix4f &cameraMatrix, const StripPlacement &placement, Vec3f &left, Vec3f &right) const;
};

inline void RibbonStripBuilder::EdgePoints(const Pyrelith::RibbonNodeParams &node,
                                           const Pyrelith::RibbonInstanceParams &record, const Matrix4f &cameraMatrix,
                                           const StripPlacement &placement, Vec3f &left, Vec3f &right) const {
  Affine3f M = record.globalMatrix;
  if (node.hasViewOffset) placement.OffsetAlongView(M, cameraMatrix, record.viewOffsetDistance);
  if (node.viewpointDependent) {
    Vec3f S, T;
    Affine3f R;
    M.Decompose(S, R, T);
    placement.AdjustForDepthVec(R, T, S, node.depthSettings, node.isRightHand);
    const Vec3f U(R.X.y, R.Y.y, R.Z.y);
    const Vec3f V = (-placement.GetCameraFrontDirection()).Normalize();
    const Vec3f Rn = Vec3f::Cross(U, V).Normalize();
    const Vec3f X = -Rn;
    left = T + X * (record.positions[0] * S.x);
    right = T + X * (record.positions[1] * S.x);
  } else {
    placement.AdjustForDepthMatrix(M, node.depthSettings, node.isRightHand);
    left = M.TransformPoint(Vec3f(record.positions[0], 0, 0));
    right = M.TransformPoint(Vec3f(record.positions[1], 0, 0));
  }
}

template <class LAYOUT, bool SWAP>
void RibbonStripBuilder::Build(const Pyrelith::RibbonNodeParams &node, const Matrix4f &cameraMatrix,
                               const StripPlacement &placement, StripVertexTarget &target) {
  const int64_t N = int64_t(instances.size());
  const int64_t D = node.splineDivision;
  if (N < 2 || D < 1 || target.vertexData == nullptr) return;
  // The group reserved 4 x (C - 1) x D vertices; a division count from the data that needs more than
  // what was reserved writes nothing rather than past the reservation.
  const int64_t vertexCount = 4 * (N - 1) * D;
  if (vertexCount > target.vertexCapacity || target.vertexStride < LAYOUT::SIZE) return;
  const int64_t stride = target.vertexStride;
  uint8_t *const base = target.vertexData;
  auto vertex = [&](int64_t index) { return base + index * stride; };

  // Splines through the edge points.
  if (D > 1) {
    leftSpline.Clear();
    rightSpline.Clear();
    for (const Pyrelith::RibbonInstanceParams &r : instances) {
      Vec3f l, rr;
      EdgePoints(node, r, cameraMatrix, placement, l, rr);
      leftSpline.AddPoint(l);
      rightSpline.AddPoint(rr);
    }
    leftSpline.Build();
    rightSpline.Build();
  }

  // Rows: each inner row is written once and copied as the first half of the next quad.
  int64_t cursor = 0;
  for (int64_t i = 0; i < N; ++i) {
    const Pyrelith::RibbonInstanceParams &r = instances[size_t(i)];
    const int64_t divisions = i < N - 1 ? D : 1;
    for (int64_t j = 0; j < divisions; ++j) {
      Vec3f left, right;
      Rgba8 leftColor, rightColor;
      if (D > 1) {
        const float t = float(j) / float(D);
        left = leftSpline.Evaluate(float(i) + t);
        right = rightSpline.Evaluate(float(i) + t);
        Rgba8::Lerp(leftColor, r.colors[0], r.colors[2], t);
        Rgba8::Lerp(rightColor, r.colors[1], r.colors[3], t);
      } else {
        EdgePoints(node, r, cameraMatrix, placement, left, right);
        leftColor = r.colors[0];
        rightColor = r.colors[1];
      }
      uint8_t *l = vertex(cursor), *rv = vertex(cursor + 1);
      StoreFloat3(l, left);
      StoreFloat3(rv, right);
      StoreColor(l + 12, leftColor, SWAP);
      StoreColor(rv + 12, rightColor, SWAP);
      if constexpr (LAYOUT::ADVANCED) {
        for (uint8_t *v : {l, rv}) {
          std::memcpy(v + LAYOUT::FLIPBOOK, &r.flipbookProgress, 4);
          std::memcpy(v + LAYOUT::FLIPBOOK + 4, &r.alphaThreshold, 4);
        }
      }
      const bool first = i == 0 && j == 0, last = i == N - 1;
      if (!first) ++target.quadCount;
      if (first || last) {
        cursor += 2;
      } else {
        std::memcpy(vertex(cursor + 2), l, LAYOUT::SIZE);
        std::memcpy(vertex(cursor + 3), rv, LAYOUT::SIZE);
        cursor += 4;
      }
    }
  }

  FillStripUvChannels<LAYOUT, PY_RIBBON_CELL_VERTICES>(node, instances.data(), N, base, target.vertexStride);

  // Normals and tangents from the written positions: row r sits at 4r - 2 (and its copy at 4r).
  if constexpr (LAYOUT::LIT) {
    const int64_t rows = (N - 1) * D + 1;
    auto rowAt = [&](int64_t row) { return row == 0 ? int64_t(0) : 4 * row - 2; };
    auto rightOf = [&](int64_t row) { return LoadFloat3(vertex(rowAt(row) + 1)); };
    for (int64_t row = 0; row < rows; ++row) {
      const Vec3f L = LoadFloat3(vertex(rowAt(row))), R = rightOf(row);
      const Vec3f tangent = StripNormalize(R - L);
      Vec3f along;
      if (row == 0) {
        along = StripNormalize(rightOf(1) - R);
      } else if (row == rows - 1) {
        along = StripNormalize(R - rightOf(row - 1));
      } else {
        const Vec3f prev = StripNormalize(R - rightOf(row - 1)), next = StripNormalize(rightOf(row + 1) - R);
        along = StripNormalize((prev + next) * 0.5f);
      }
      Vec3f normal = StripNormalize(Vec3f::Cross(along, tangent));
      if (!node.isRightHand) normal = -normal;
      const uint32_t packed[2] = {PackUnitVector(normal, SWAP), PackUnitVector(tangent, SWAP)};
      const int64_t copies = row == 0 || row == rows - 1 ? 2 : 4;
      for (int64_t k = 0; k < copies; ++k) std::memcpy(vertex(rowAt(row) + k) + 16, packed, 8);
    }
  }

  if constexpr (LAYOUT::MATERIAL) WriteStripCustomData(target, instances, D, 4);
}

// ---- Track ----------------------------------------------------------------------------------------------------

class TrackStripBuilder
    : public StripCollector<TrackStripBuilder, Pyrelith::TrackNodeParams, Pyrelith::TrackInstanceParams> {
 public:
  template <class LAYOUT, bool SWAP>
  void Build(const Pyrelith::TrackNodeParams &node, const Matrix4f &cameraMatrix, const StripPlacement &placement,
             StripVertexTarget &target);

  Pyrelith::HookedAlignedVector<Pyrelith::Quat4f> instanceRotations, smoothedRotations;
  Pyrelith::CubicSpline spline;

 private:
  void ComputeRotations(const Vec3f &front);
};

inline void TrackStripBuilder::ComputeRotations(const Vec3f &front) {
  const size_t n = instances.size();
  instanceRotations.resize(n);
  smoothedRotations.resize(n);
  auto P = [&](size_t i) { return instances[i].globalMatrix.GetTranslation(); };
  for (size_t i = 0; i < n; ++i) {
    const Vec3f d = StripNormalize(i == 0 ? P(1) - P(0) : (i == n - 1 ? P(n - 1) - P(n - 2) : P(i + 1) - P(i - 1)));
    const Vec3f X = StripNormalize(Vec3f::Cross(d, front));
    const Vec3f Y = Vec3f::Cross(front, X);
    const Vec3f &Z = front;
    const Pyrelith::Quat4f q = Pyrelith::Quat4f::FromRotationRows(Vec3f(X.x, Y.x, Z.x), Vec3f(X.y, Y.y, Z.y),
                                                                  Vec3f(X.z, Y.z, Z.z));
    instanceRotations[i] = q / (q.Length() + 0.00001f);
  }
  smoothedRotations[0] = instanceRotations[0];
  smoothedRotations[n - 1] = instanceRotations[n - 1];
  for (size_t i = 1; i + 1 < n; ++i) {
    const Pyrelith::Quat4f h = Pyrelith::Quat4f::Slerp(instanceRotations[i - 1], instanceRotations[i + 1], 0.5f);
    smoothedRotations[i] = Pyrelith::Quat4f::SlerpWeighted(h, instanceRotations[i], 0.33333331f, 0.66666669f);
  }
}

template <class LAYOUT, bool SWAP>
void TrackStripBuilder::Build(const Pyrelith::TrackNodeParams &node, const Matrix4f &cameraMatrix,
                              const StripPlacement &placement, StripVertexTarget &target) {
  const int64_t n = int64_t(instances.size());
  const int64_t D = node.splineDivision;
  if (n < 2 || D < 1 || target.vertexData == nullptr) return;
  const int64_t points = D * (n - 1) + 1;
  // 8 vertices a segment, computed in 64 bits: a division count from the data that needs more than
  // the group reserved writes nothing rather than past the reservation.
  if (8 * (points - 1) > target.vertexCapacity || target.vertexStride < LAYOUT::SIZE) return;
  const int64_t stride = target.vertexStride;
  uint8_t *const base = target.vertexData;
  auto vertex = [&](int64_t index) { return base + index * stride; };
  const Vec3f front = placement.GetCameraFrontDirection();
  const bool smoothing = node.rotationSmoothing == 1;
  if (smoothing) ComputeRotations(front);

  // Spline through the adjusted instance positions.
  if (D >= 2) {
    spline.Clear();
    for (const Pyrelith::TrackInstanceParams &r : instances) {
      Affine3f M = r.globalMatrix;
      if (node.hasViewOffset) placement.OffsetAlongView(M, cameraMatrix, r.viewOffsetDistance);
      placement.AdjustForDepthMatrix(M, node.depthSettings, node.isRightHand);
      spline.AddPoint(M.GetTranslation());
    }
    spline.Build();
  }

  // The places of point k's row: L, C, C, R, and for inner points the same four again 6 further on.
  auto forEachPlace = [&](int64_t cursor, bool inner, auto &&write) {
    const int64_t offsets[4] = {0, 1, 4, 5};
    const int which[4] = {0, 1, 1, 2};
    for (int p = 0; p < 4; ++p) write(vertex(cursor + offsets[p]), which[p]);
    if (inner) {
      for (int p = 0; p < 4; ++p) write(vertex(cursor + 6 + offsets[p]), which[p]);
    }
  };
  auto advance = [&](int64_t k, int64_t &cursor) {
    if (k == 0) {
      cursor += 2;
    } else if (k == points - 1) {
      cursor += 6;
    } else {
      cursor += 8;
    }
  };

  // First pass: centres, colours, widths (the x of L and R holds the signed half width).
  int64_t cursor = 0, k = 0;
  for (int64_t i = 0; i < n; ++i) {
    const Pyrelith::TrackInstanceParams &r = instances[size_t(i)];
    const bool lastInstance = r.instanceIndex == r.instanceCount - 1;
    for (int64_t j = 0; j < D; ++j) {
      Affine3f M = r.globalMatrix;
      if (node.hasViewOffset) placement.OffsetAlongView(M, cameraMatrix, r.viewOffsetDistance);
      Vec3f S, T;
      Affine3f R;
      M.Decompose(S, R, T);
      placement.AdjustForDepthVec(R, T, S, node.depthSettings, node.isRightHand);
      const float u = 2.0f * float(D * r.instanceIndex + j) / float(D * (int64_t(r.instanceCount) - 1));
      float width, f;
      if (u < 1) {
        f = u;
        width = (r.sizes[1] - r.sizes[0]) * f + r.sizes[0];
      } else {
        f = 1 - (u - 1);
        width = (r.sizes[1] - r.sizes[2]) * f + r.sizes[2];
      }
      Rgba8 colors[3];
      for (int c = 0; c < 3; ++c) {
        const uint8_t *end = &r.colors[c].r, *mid = &r.colors[3 + c].r;
        uint8_t out[4];
        for (int ch = 0; ch < 4; ++ch) {
          const float v = float(int(mid[ch]) - int(end[ch])) * f + float(end[ch]);
          out[ch] = uint8_t(v > 255 ? 255 : (v > 0 ? int(v) : 0));
        }
        colors[c] = Rgba8(out[0], out[1], out[2], out[3]);
      }
      const float halfWidth = 0.5f * width * S.x;
      const Vec3f center = D >= 2 ? spline.Evaluate(float(j) / float(D) + float(r.instanceIndex)) : T;
      const Vec3f positions[3] = {Vec3f(-halfWidth, 0, 0), center, Vec3f(halfWidth, 0, 0)};
      const bool inner = k != 0 && k != points - 1;
      forEachPlace(cursor, inner, [&](uint8_t *v, int column) {
        StoreFloat3(v, positions[column]);
        StoreColor(v + 12, colors[column], SWAP);
        if constexpr (LAYOUT::ADVANCED) {
          std::memcpy(v + LAYOUT::FLIPBOOK, &r.flipbookProgress, 4);
          std::memcpy(v + LAYOUT::FLIPBOOK + 4, &r.alphaThreshold, 4);
        }
      });
      if (k != 0) target.quadCount += 2;
      advance(k, cursor);
      ++k;
      if (lastInstance) break;
    }
  }

  // Second pass: band direction, side axis, edge positions and the lit vectors.
  Vec3f d;
  // Point k's row starts at vertex 0 for k = 0 and at 8k - 6 after it (the cursor steps of the first pass).
  auto rowStart = [](int64_t point) { return point == 0 ? int64_t(0) : 8 * point - 6; };
  auto C = [&](int64_t point) { return LoadFloat3(vertex(rowStart(point) + 1)); };
  for (k = 0; k < points; ++k) {
    Vec3f m;
    if (k == 0) {
      d = StripNormalize(C(1) - C(0));
      m = d;
    } else if (k < points - 1) {
      const Vec3f next = StripNormalize(C(k + 1) - C(k));
      m = (next + d) * 0.5f;
      d = next;
    } else {
      m = d;
    }
    Vec3f A;
    if (smoothing) {
      Pyrelith::Quat4f q;
      if (k == points - 1) {
        q = smoothedRotations[size_t(n - 1)];
      } else {
        const float t = float(k % D) / float(D);
        q = Pyrelith::Quat4f::SlerpWeighted(smoothedRotations[size_t(k / D)], smoothedRotations[size_t(k / D + 1)],
                                            float(1.0 - double(t)), t);
      }
      A = q.XAxis();
    } else {
      A = StripNormalize(Vec3f::Cross(m, front));
    }
    const int64_t at = rowStart(k);
    const Vec3f center = C(k);
    const float halfWidth = LoadFloat3(vertex(at + 5)).x;
    const Vec3f positions[3] = {center + A * halfWidth, center, center - A * halfWidth};
    uint32_t packed[2] = {0, 0};
    if constexpr (LAYOUT::LIT) {
      const Vec3f tangent = StripNormalize(positions[0] - positions[2]);
      Vec3f normal = StripNormalize(Vec3f::Cross(tangent, m));
      if (!node.isRightHand) normal = -normal;
      packed[0] = PackUnitVector(normal, SWAP);
      packed[1] = PackUnitVector(tangent, SWAP);
    }
    forEachPlace(at, k != 0 && k != points - 1, [&](uint8_t *v, int column) {
      StoreFloat3(v, positions[column]);
      if constexpr (LAYOUT::LIT) std::memcpy(v + 16, packed, 8);
    });
  }

  FillStripUvChannels<LAYOUT, PY_TRACK_CELL_VERTICES>(node, instances.data(), n, base, target.vertexStride);

  if constexpr (LAYOUT::MATERIAL) WriteStripCustomData(target, instances, D, 8);
}

}  // namespace PyrelithRenderer
