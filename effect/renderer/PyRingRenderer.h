// The ring renderer: per particle a flat annulus (or an arc of one) around the local z axis, cut into
// divisions of two quads each (outer edge to centre line, centre line to inner edge), with its own
// radius, height and colour per edge and alpha fading in and out along the arc; written into the
// standard renderer's reserved vertices as the instances arrive or, sorted by depth, at the end.
// A template over the back end, the node-renderer interface (its records read by the runtime's field
// names) and the colour-swap flag, like the sprite renderer.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "PySpriteRenderer.h"

namespace PyrelithRenderer {

// Turns particle instances into ring vertices between BeginDraw, DrawInstance and EndDraw, which
// must run in that order for a node. BeginDraw reserves the vertex space and leaves a write cursor
// that the later calls test and advance; while it is null they do nothing. Unsorted instances go
// straight to Build, while sorted ones are copied to a list that EndDraw keys, sorts and passes
// through the same path. Build walks the arc once, carrying one edge's angle, colours and U
// coordinate into the next division.
template <class RENDERER, class BASE, bool COLOR_SWAP> class RingRendererBase final : public BASE {
 public:
  using NodeParams = typename BASE::NodeParams;
  using InstanceParams = typename BASE::InstanceParams;
  struct SortEntry {
    float key = 0;
    InstanceParams instance;
  };

  RingRendererBase(RENDERER *renderer, TextureLookup lookup) : renderer_(renderer), lookup_(lookup) {}

  // The resets come before the early return, so a node that draws nothing leaves write_ null and
  // the following DrawInstance and EndDraw calls drop out.
  void BeginDraw(const NodeParams *node, int32_t count, void *userData) override {
    squareCount_ = 0;
    write_ = nullptr;
    entries_.clear();
    // A division count below 1 (from effect data) draws nothing.
    capacity_ = node->vertexCount > 0 ? std::min(count, renderer_->GetSquareMaxCount() / (2 * node->vertexCount)) : 0;
    if (capacity_ <= 0) return;
    if (SortMode(*node) != 0 && entries_.capacity() < size_t(capacity_)) entries_.reserve(size_t(capacity_));
    const RenderBatchState state = QuadNodeBatchState(*node, *renderer_, userData, lookup_);
    kind_ = state.collector.shaderKind;
    customData1Count_ = state.customData1Count;
    customData2Count_ = state.customData2Count;
    // Two quads of four vertices make 8 per division. With room for 100 squares and 8 divisions,
    // 100 / 16 gives 6 rings, hence 8 * 8 * 6 = 384 vertices.
    const int64_t vertices = int64_t(node->vertexCount) * 8 * capacity_;
    renderer_->GetStandardRenderer()->BeginBatch(state, int32_t(vertices), stride_, write_);
  }

  void DrawInstance(const NodeParams *node, const InstanceParams *instance, void *) override {
    if (write_ == nullptr || squareCount_ + 2 * node->vertexCount > renderer_->GetSquareMaxCount()) return;
    // squareCount_ grows only inside Build, so it limits the unsorted path; in the sorted path it
    // stays 0 until EndDraw and the size of entries_ is the limit instead.
    if (SortMode(*node) == 0) {
      if (squareCount_ >= 2 * node->vertexCount * capacity_) return;
      BuildRingVertices(*node, *instance);
      return;
    }
    if (int32_t(entries_.size()) >= capacity_) return;
    entries_.push_back(SortEntry{0, *instance});
  }

  void EndDraw(const NodeParams *node, void *) override {
    if (write_ == nullptr || SortMode(*node) == 0) return;
    Pyrelith::Float3 front = renderer_->GetCameraFrontDirection();
    if (!node->isRightHand) front = Pyrelith::Float3(-front.x, -front.y, -front.z);
    // The key is the translation's dot product with the front direction, taken from the stored
    // matrix before Placement applies any view offset or depth adjustment.
    for (SortEntry &e : entries_) {
      const Pyrelith::Vec3f t = e.instance.globalMatrix.GetTranslation();
      e.key = t.x * front.x + t.y * front.y + t.z * front.z;
    }
    SortInstancesByDepth(entries_.data(), entries_.data() + entries_.size(), SortMode(*node));
    for (const SortEntry &e : entries_) BuildRingVertices(*node, e.instance);
  }

 private:
  // Missing depth settings count as mode 0, which means unsorted.
  static int32_t SortMode(const NodeParams &node) { return node.depthSettings != nullptr ? node.depthSettings->depthSortMode : 0; }

  void BuildRingVertices(const NodeParams &node, const InstanceParams &in) {
    VisitBatchVertex(kind_, [&](auto layout) { Build<typename decltype(layout)::type>(node, in); });
  }

  static void PutColor(uint8_t *out, const Pyrelith::Rgba8 &c) {
    out[0] = COLOR_SWAP ? c.b : c.r, out[1] = c.g, out[2] = COLOR_SWAP ? c.r : c.b, out[3] = c.a;
  }
  static void PutDirection(uint8_t *out, const Pyrelith::Vec3f &v) {
    PackDirection(Pyrelith::Float3(v.x, v.y, v.z), out);
    if (COLOR_SWAP) std::swap(out[0], out[2]);
  }
  static Pyrelith::Vec3f Unit(const Pyrelith::Vec3f &v) { return NormalizeEstimate(v); }

  // The placement matrix: a camera-facing frame scaled by the particle's size, or its own transform.
  Pyrelith::Affine3f Placement(const NodeParams &node, const InstanceParams &in) const {
    const Pyrelith::Vec3f front = Pyrelith::Vec3f::FromFloat3(renderer_->GetCameraFrontDirection());
    const Pyrelith::Vec3f position = Pyrelith::Vec3f::FromFloat3(renderer_->GetCameraPosition());
    const DepthAdjustment depth = DepthAdjustmentOf(node.depthSettings);
    Pyrelith::Affine3f m = in.globalMatrix;
    if (node.hasViewOffset) OffsetAlongView(m, renderer_->GetCameraMatrix(), in.viewOffsetDistance);
    // These types build a fresh frame, and the size comes back separately in s. Other types keep
    // the instance's matrix, and of those only type 2 gets the depth adjustment.
    if (node.billboardType == 0 || node.billboardType == 1 || node.billboardType == 3) {
      Pyrelith::Affine3f r = Pyrelith::Affine3f::Identity;
      Pyrelith::Vec3f s, x, f;
      BuildBillboardFrame(node.billboardType, r, s, x, f, m, front);
      AdjustForDepthBillboard(r, position, s, depth);
      // Rows hold the translation in w, so multiplying x, y and z by s scales the columns: the
      // ring is sized in its local axes before it is rotated, and its position is left alone.
      r.X = Pyrelith::Vec3f(r.X.x * s.x, r.X.y * s.y, r.X.z * s.z, r.X.w);
      r.Y = Pyrelith::Vec3f(r.Y.x * s.x, r.Y.y * s.y, r.Y.z * s.z, r.Y.w);
      r.Z = Pyrelith::Vec3f(r.Z.x * s.x, r.Z.y * s.y, r.Z.z * s.z, r.Z.w);
      return r;
    }
    if (node.billboardType == 2) AdjustForDepthMatrix(m, position, depth);
    return m;
  }

  // Needs at least one division, which BeginDraw ensures by leaving write_ null otherwise.
  template <class VERTEX> void Build(const NodeParams &node, const InstanceParams &in) {
    const Pyrelith::Affine3f m = Placement(node, in);
    const int32_t divisions = node.vertexCount;
    const float d = float(divisions);
    const float ro = in.outerLocation.x, ho = in.outerLocation.y, ri = in.innerLocation.x, hi = in.innerLocation.y;
    // A ratio of 0 puts the centre line on the inner edge and 1 on the outer; radii 1 and 2 with
    // ratio 0.25 give 1.25.
    const float rc = ri + (ro - ri) * in.centerRatio, hc = hi + (ho - hi) * in.centerRatio;
    const float arc = in.endingAngle - in.startingAngle, step = arc / d;
    // Angles are in degrees, and the added 90 makes a starting angle of 0 point along local +y.
    const float begin = (in.startingAngle + 90.0f) / 180.0f * 3.141592f, sigma = step / 180.0f * 3.141592f;
    // One sine and cosine of the step are enough: the loop rotates from edge to edge with the
    // angle-sum formulas, and the previous edge uses the difference form.
    const float cosStep = std::cos(sigma), sinStep = std::sin(sigma);
    auto place = [&m](float c, float s, float r, float h) {
      return m.TransformPoint(Pyrelith::Vec3f(r * c, r * s, h));
    };
    // Angles of edge i - 1, i, i + 1 and i + 2 (the tangents look one edge each way).
    float c0 = std::cos(begin), s0 = std::sin(begin);
    float cPrev = c0 * cosStep + s0 * sinStep, sPrev = s0 * cosStep - c0 * sinStep;
    // First index is the near or far edge of the division, second the row from outer to inner.
    Pyrelith::Rgba8 colour[2][3] = {{in.outerColor, in.centerColor, in.innerColor}, {}};
    if (node.startingFade > 0) {
      for (Pyrelith::Rgba8 &c : colour[0]) c.a = 0;
    }
    float running = 0, u0 = 0, uv2u0 = 0;
    const float v[3] = {0, 0.5f, 1};
    const int32_t bytes = stride_;
    for (int32_t i = 0; i < divisions; ++i) {
      // The clamp stops rounding in the summed steps from passing the arc. With an endingFade of 0
      // it also keeps the second branch below from being taken, and so from dividing by zero.
      running = std::min(running + step, arc);
      const float c1 = c0 * cosStep - s0 * sinStep, s1 = s0 * cosStep + c0 * sinStep;
      const float c2 = c1 * cosStep - s1 * sinStep, s2 = s1 * cosStep + c1 * sinStep;
      float fade = 1;
      // With a 360 degree arc, 45 degree steps and both fades 90, the far edge has fade 0.5 at 45,
      // 1 from 90 to 270, 0.5 at 315 and 0 at 360. Where the fades overlap, the starting one wins.
      if (node.startingFade > running) {
        fade = running / node.startingFade;
      } else if (running > arc - node.endingFade) {
        fade = 1 - (running - (arc - node.endingFade)) / node.endingFade;
      }
      const Pyrelith::Rgba8 base[3] = {in.outerColor, in.centerColor, in.innerColor};
      for (int k = 0; k < 3; ++k) {
        colour[1][k] = base[k];
        if (fade != 1) colour[1][k].a = uint8_t(int(float(base[k].a) * fade));
      }
      const Pyrelith::Vec3f p0[3] = {place(c0, s0, ro, ho), place(c0, s0, rc, hc), place(c0, s0, ri, hi)};
      const Pyrelith::Vec3f p1[3] = {place(c1, s1, ro, ho), place(c1, s1, rc, hc), place(c1, s1, ri, hi)};
      const float u1 = u0 + 1.0f / d, uv2u1 = uv2u0 + 1.0f / d;
      VERTEX out[8];
      std::memset(out, 0, sizeof(out));
      // Corner table: (edge 0 or 1, row 0 outer / 1 centre / 2 inner) per vertex.
      static const int corner[8][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}, {0, 2}, {1, 1}, {1, 2}};
      for (int k = 0; k < 8; ++k) {
        const int e = corner[k][0], row = corner[k][1];
        const Pyrelith::Vec3f &p = e == 0 ? p0[row] : p1[row];
        out[k].Pos[0] = p.x, out[k].Pos[1] = p.y, out[k].Pos[2] = p.z;
        PutColor(out[k].Color, colour[e][row]);
        // The centre line takes half the rectangle's height whatever centerRatio is, so moving it
        // stretches the texture across the bands.
        auto uvOf = [&](const auto &rect, float *dst) {
          dst[0] = rect.x + rect.width * (e == 0 ? u0 : u1);
          dst[1] = rect.y + rect.height * v[row];
        };
        if constexpr (IsLitVertex<VERTEX>) {
          uvOf(in.uv[0], out[k].UV1);
          out[k].UV2[0] = e == 0 ? uv2u0 : uv2u1;
          out[k].UV2[1] = v[row];
        } else {
          uvOf(in.uv[0], out[k].UV);
        }
        if constexpr (IsAdvancedVertex<VERTEX>) {
          uvOf(in.uv[1], &out[k].AlphaDistUV[0]);
          uvOf(in.uv[2], &out[k].AlphaDistUV[2]);
          uvOf(in.uv[3], out[k].BlendUV);
          uvOf(in.uv[4], &out[k].BlendAlphaDistUV[0]);
          uvOf(in.uv[5], &out[k].BlendAlphaDistUV[2]);
          out[k].FlipbookIndexAndNextRate = in.flipbookProgress;
          out[k].AlphaThreshold = in.alphaThreshold;
        }
      }
      // The tangent averages the outer chords before and after an edge. Neighbouring divisions use
      // the same three points for their common edge, so lighting runs on without a seam; at the
      // ends of the arc the extra point lies one step beyond it.
      if constexpr (IsLitVertex<VERTEX>) {
        const Pyrelith::Vec3f outerPrev = place(cPrev, sPrev, ro, ho), outer2 = place(c2, s2, ro, ho);
        const Pyrelith::Vec3f t0 = Unit((Unit(p0[0] - outerPrev) + Unit(p1[0] - p0[0])) * 0.5f);
        const Pyrelith::Vec3f t1 = Unit((Unit(p1[0] - p0[0]) + Unit(outer2 - p1[0])) * 0.5f);
        Pyrelith::Vec3f n0 = Unit(Pyrelith::Vec3f::Cross(t0, p0[2] - p0[0])), n1 = Unit(Pyrelith::Vec3f::Cross(t1, p1[2] - p1[0]));
        if (!node.isRightHand) n0 = -n0, n1 = -n1;
        for (int k = 0; k < 8; ++k) {
          const bool first = corner[k][0] == 0;
          PutDirection(out[k].Normal, first ? n0 : n1);
          PutDirection(out[k].Tangent, first ? t0 : t1);
        }
      }
      WriteVertices(write_, bytes, out, 8, in, customData1Count_, customData2Count_);
      write_ += 8 * bytes;
      // The far edge becomes the near edge of the next division, so both take identical alpha
      // there.
      colour[0][0] = colour[1][0], colour[0][1] = colour[1][1], colour[0][2] = colour[1][2];
      cPrev = c0, sPrev = s0;
      c0 = c1, s0 = s1;
      u0 = u1, uv2u0 = uv2u1;
    }
    squareCount_ += 2 * divisions;
  }

  RENDERER *renderer_;
  TextureLookup lookup_;
  // Through the library's aligned hooks, as the caller's allocation hooks ask.
  Pyrelith::HookedAlignedVector<SortEntry> entries_;
  uint8_t *write_ = nullptr;
  // Counted in quads, whereas capacity_ counts instances.
  int32_t squareCount_ = 0;
  int32_t capacity_ = 0;
  int32_t stride_ = 0;
  int32_t customData1Count_ = 0, customData2Count_ = 0;
  int32_t kind_ = 0;
};

}  // namespace PyrelithRenderer
