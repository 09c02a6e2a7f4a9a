// Texture coordinates of ribbon and track strips: one coordinate pair of every vertex of a strip,
// U across the strip from the instance's UV rectangle, V along it stretched once or tiled (a first
// area, a repeated middle, a last area). One template per vertex layout and UV channel, so every
// store goes to a fixed offset; shared by both graphics back ends.
#pragma once

#include <cstdint>
#include <cstring>

#include "PyNodeParams.h"

namespace PyrelithRenderer {

// The cursor of the strip builders over the reserved vertex memory.
struct StridedVertexView {
  int32_t stride = 0;
  uint8_t *current = nullptr;
  uint8_t *start = nullptr;
};

enum class UvChannel : int32_t {
  ColorTex = 0,
  AlphaTex = 1,
  UvDistortionTex = 2,
  BlendTex = 3,
  BlendAlphaTex = 4,
  BlendUvDistortionTex = 5,
  Full = 6,
};

// Vertices of one strip cell: a ribbon quad, or the track's two quads side by side.
constexpr int32_t PY_RIBBON_CELL_VERTICES = 4;
constexpr int32_t PY_TRACK_CELL_VERTICES = 8;

// Writes U at byte U_OFFSET and V four bytes later in every vertex of the strip of instances[0 ..
// count). The products of counts are taken in 64 bits: divisions and instance counts come from data.
template <int32_t CELL_VERTICES, int32_t U_OFFSET, UvChannel CHANNEL, class NODE, class INSTANCE>
void FillStripUvChannel(const NODE &node, const INSTANCE *instances, int64_t count, StridedVertexView &view) {
  static_assert(CELL_VERTICES == PY_RIBBON_CELL_VERTICES || CELL_VERTICES == PY_TRACK_CELL_VERTICES);
  const Pyrelith::StripUvTypeParams *uvType = node.uvType;
  if (uvType == nullptr || (uvType->mode != Pyrelith::STRIP_UV_STRETCH && uvType->mode != Pyrelith::STRIP_UV_TILE)) {
    return;
  }
  view.current = view.start;
  if (count - 1 <= 0) return;
  const int64_t D = node.splineDivision;
  auto store = [&view](int32_t vertex, float u, float v) {
    uint8_t *p = view.current + int64_t(vertex) * view.stride + U_OFFSET;
    std::memcpy(p, &u, 4);
    std::memcpy(p + 4, &v, 4);
  };
  for (int64_t s = 0; s < count - 1; ++s) {
    const INSTANCE &record = instances[s];
    const Pyrelith::UvRect R = CHANNEL == UvChannel::Full ? Pyrelith::UvRect() : record.uv[int32_t(CHANNEL)];
    const int64_t C = record.instanceCount;
    const int64_t I = record.instanceIndex;
    for (int64_t j = 0; j < D; ++j) {
      float vT, vB;
      if (uvType->mode == Pyrelith::STRIP_UV_STRETCH) {
        const float den = float(D * (C - 1));
        vT = float(D * I + j) / den * R.height + R.y;
        vB = float(D * I + j + 1) / den * R.height + R.y;
      } else {
        const int64_t F = uvType->firstSegmentCount, L = uvType->lastSegmentCount;
        const float a = R.height * uvType->firstAreaEnd + R.y;
        const float b = R.height * uvType->lastAreaBegin + R.y;
        if (uint64_t(s) < uint64_t(F)) {
          const float den = float(D * F);
          vT = float(D * I + j) / den * (a - R.y) + R.y;
          vB = float(D * I + j + 1) / den * (a - R.y) + R.y;
        } else if (uint64_t(s) >= uint64_t(C - L - 1)) {
          const float den = float(D * L);
          vT = float(D * (I + 1 + L - C) + j) / den * ((R.height + R.y) - b) + b;
          vB = float(D * (I + 1 + L - C) + j + 1) / den * ((R.height + R.y) - b) + b;
        } else {
          vT = float(j) / float(D) * (b - a) + a;
          vB = float(j + 1) / float(D) * (b - a) + a;
        }
      }
      if constexpr (CELL_VERTICES == PY_RIBBON_CELL_VERTICES) {
        store(0, R.x, vT);
        store(1, R.x + R.width, vT);
        store(2, R.x, vB);
        store(3, R.x + R.width, vB);
      } else {
        const float uMid = R.x + R.width * 0.5f, uEnd = R.x + R.width;
        store(0, R.x, vT);
        store(1, uMid, vT);
        store(4, uMid, vT);
        store(5, uEnd, vT);
        store(2, R.x, vB);
        store(3, uMid, vB);
        store(6, uMid, vB);
        store(7, uEnd, vB);
      }
      view.current += int64_t(CELL_VERTICES) * view.stride;
    }
  }
}

// The fifteen layout and channel pairs (U's byte offset inside the vertex).
struct StripUvLayouts {
  static constexpr int32_t UNLIT_COLOR = 16;
  static constexpr int32_t LIT_COLOR = 24;       // also the material vertex's first coordinate
  static constexpr int32_t MATERIAL_FULL = 32;
  static constexpr int32_t UNLIT_ADV[6] = {16, 24, 32, 40, 48, 56};
  static constexpr int32_t LIT_ADV[6] = {24, 40, 48, 56, 64, 72};
};

}  // namespace PyrelithRenderer
