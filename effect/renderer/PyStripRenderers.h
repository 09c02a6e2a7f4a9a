// The ribbon and track renderers: a strip through the instances of one spawn group. A group's vertices
// are reserved in one piece when the group begins (every segment needs its neighbours, so nothing is
// written per instance); the instances are collected and, when the last one arrives, the strip builders
// write the whole group into the reservation. Templates over the back end and the colour-swap flag.
#pragma once

#include <cstdint>

#include "PyNodeRenderer.h"
#include "PyPlacement.h"
#include "PySpriteRenderer.h"
#include "PyStripGeometry.h"

namespace PyrelithRenderer {

// The strip builders' camera and depth helpers, read from the renderer at the time of the call.
template <class RENDERER> class RendererStripPlacement final : public StripPlacement {
 public:
  explicit RendererStripPlacement(RENDERER *renderer) : renderer_(renderer) {}
  Vec3f GetCameraFrontDirection() const override { return Vec3f::FromFloat3(renderer_->GetCameraFrontDirection()); }
  Vec3f GetCameraPosition() const override { return Vec3f::FromFloat3(renderer_->GetCameraPosition()); }
  void OffsetAlongView(Affine3f &matrix, const Matrix4f &cameraMatrix, float distance) const override {
    Pyrelith::Float4x4 camera;
    cameraMatrix.ToFloat4x4(camera);
    PyrelithRenderer::OffsetAlongView(matrix, camera, distance);
  }
  void AdjustForDepthVec(const Affine3f &, Vec3f &translation, Vec3f &scale, const Pyrelith::NodeDepthSettings *settings,
                         bool) const override {
    PyrelithRenderer::AdjustForDepthVec(translation, scale, GetCameraPosition(), DepthAdjustmentOf(settings));
  }
  void AdjustForDepthMatrix(Affine3f &matrix, const Pyrelith::NodeDepthSettings *settings, bool) const override {
    PyrelithRenderer::AdjustForDepthMatrix(matrix, GetCameraPosition(), DepthAdjustmentOf(settings));
  }

 private:
  RENDERER *renderer_;
};

// One body for both strip kinds: BASE is the runtime's interface, BUILDER the strip builder and
// CELL_VERTICES the vertices a segment division takes (4 for a ribbon's quad, 8 for a track's two).
template <class RENDERER, class BASE, class BUILDER, int32_t CELL_VERTICES, bool COLOR_SWAP>
class StripRendererBase final : public BASE {
 public:
  using NodeParams = typename BASE::NodeParams;
  using InstanceParams = typename BASE::InstanceParams;

  StripRendererBase(RENDERER *renderer, TextureLookup lookup) : renderer_(renderer), lookup_(lookup), placement_(renderer) {}

  void BeginDraw(const NodeParams *, int32_t, void *) override {}
  void EndDraw(const NodeParams *, void *) override {}
  void EndGroup(const NodeParams *, int32_t, void *) override {}

  void BeginGroup(const NodeParams *node, int32_t instanceCount, void *userData) override {
    // A group without a reservation (too few instances, no divisions, refused) writes nothing: the
    // previous group's write pointer is never reused.
    target_ = StripVertexTarget();
    const int64_t vertices = int64_t(CELL_VERTICES) * (int64_t(instanceCount) - 1) * int64_t(node->splineDivision);
    if (instanceCount < 2 || node->splineDivision < 1 || vertices > INT32_MAX) return;
    const RenderBatchState state = QuadNodeBatchState(*node, *renderer_, userData, lookup_);
    kind_ = state.collector.shaderKind;
    target_.customData1Count = state.customData1Count;
    target_.customData2Count = state.customData2Count;
    int32_t stride = 0;
    uint8_t *data = nullptr;
    renderer_->GetStandardRenderer()->BeginBatch(state, int32_t(vertices), stride, data);
    if (data == nullptr) return;
    target_.vertexData = data;
    target_.vertexStride = stride;
    target_.vertexCapacity = vertices;
  }

  void DrawInstance(const NodeParams *node, const InstanceParams *instance, void *) override {
    if (target_.vertexData == nullptr) return;
    const Matrix4f camera = Matrix4f::FromFloat4x4(renderer_->GetCameraMatrix());
    VisitShaderKindLayout<StripLayoutUnlit, StripLayoutLit, StripLayoutUnlitAdv, StripLayoutLitAdv, StripLayoutMaterial>(
        kind_, [&](auto layout) { Collect<typename decltype(layout)::type>(*node, *instance, camera); });
  }

  // Quads written for the current group.
  int32_t GetSquareCount() const { return target_.quadCount; }
  const BUILDER &Builder() const { return builder_; }

 private:
  template <class LAYOUT> void Collect(const NodeParams &node, const InstanceParams &instance, const Matrix4f &camera) {
    builder_.template QueueInstance<LAYOUT, COLOR_SWAP>(node, instance, camera, placement_, target_);
  }

  RENDERER *renderer_;
  TextureLookup lookup_;
  RendererStripPlacement<RENDERER> placement_;
  BUILDER builder_;
  StripVertexTarget target_;
  int32_t kind_ = SHADER_UNLIT;
};

template <class RENDERER, bool COLOR_SWAP>
using RibbonRendererBase =
    StripRendererBase<RENDERER, Pyrelith::RibbonRenderer, RibbonStripBuilder, PY_RIBBON_CELL_VERTICES, COLOR_SWAP>;
template <class RENDERER, bool COLOR_SWAP>
using TrackRendererBase =
    StripRendererBase<RENDERER, Pyrelith::TrackRenderer, TrackStripBuilder, PY_TRACK_CELL_VERTICES, COLOR_SWAP>;

}  // namespace PyrelithRenderer
