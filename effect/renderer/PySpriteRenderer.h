// The sprite renderer: one quad per particle, facing the camera (billboard types 0, 1, 3) or fixed to
// the particle's transform (type 2), written into the standard renderer's reserved vertices as the
// instances arrive or, when the node sorts by depth, all at the end in key order. Also the node
// parameter collector that turns a node's common render settings into a batch state.
//
// The node and instance records come from the effect runtime; the renderer is a template over them
// (and over the back end and the colour-swap flag), reading the fields by the runtime's names.
#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <cstring>
#include <vector>

#include "PyNodeParams.h"
#include "PyPlacement.h"
#include "PyRendererBase.h"
#include "PyStandardRenderer.h"

namespace PyrelithRenderer {

// The effect's texture of an index (colour, normal or distortion list); null when none.
using TextureLookup = Pyrelith::Backend::Texture *(*)(const void *effect, int32_t list, int32_t index);

// ---- Node parameter collector ----------------------------------------------------------------------------

// Copies the standard-shader settings of a node's common render record into a batch state and
// collects its shader kind and textures (built-in kinds; material files draw as kind 0).
template <class COMMON>
void FillFromNode(RenderBatchState &state, const Renderer &renderer, const void *effect, const COMMON &common,
                  TextureLookup lookup, bool edgeFalloff = false) {
  const auto &fb = common.flipbook;
  state.flipbookSettings[0] = fb.enabled ? 1 : 0;
  state.flipbookSettings[1] = fb.loopMode;
  state.flipbookSettings[2] = fb.blendMode;
  state.flipbookSettings[3] = fb.framesAcross;
  state.flipbookSettings[4] = fb.framesDown;
  state.flipbookUVParams[0] = fb.frameWidth;
  state.flipbookUVParams[1] = fb.frameHeight;
  state.flipbookUVParams[2] = fb.frameX;
  state.flipbookUVParams[3] = fb.frameY;
  state.uvDistortionIntensity = common.uvDistortionIntensity;
  state.textureBlendType = common.blendTextureMode;
  state.blendUVDistortionIntensity = common.blendUvDistortionIntensity;
  state.emissiveScaling = common.intensityScale;
  state.edgeThreshold = common.edgeThreshold;
  state.edgeColor[0] = common.edgeColor.r, state.edgeColor[1] = common.edgeColor.g;
  state.edgeColor[2] = common.edgeColor.b, state.edgeColor[3] = common.edgeColor.a;
  state.edgeColorScaling = common.edgeColorScale;
  state.alphaCutoff = common.alphaCutoffEnabled;
  state.distortion = common.materialKind == 6;
  state.distortionIntensity = common.distortionIntensity;
  state.materialType = common.materialKind;
  const RendererCore &core = renderer.Core();
  state.alphaBlend = common.alphaBlend;
  if (core.sharedSettings) {
    state.alphaBlend = core.sharedSettings->blendType;
  } else if (renderer.GetRenderMode() == RENDER_MODE_WIREFRAME) {
    state.alphaBlend = ALPHA_OPACITY;
  }
  state.softParticleFar = common.softParticleDistanceFar;
  state.softParticleNear = common.softParticleDistanceNear;
  state.softParticleNearOffset = common.softParticleDistanceNearOffset;
  state.customData1Count = state.customData2Count = 0;

  NodeParameterCollector &c = state.collector;
  c = NodeParameterCollector();
  for (int i = 0; i < PY_TEXTURE_SLOT_COUNT; ++i) c.textureFilters[i] = FILTER_LINEAR, c.textureWraps[i] = WRAP_REPEAT;
  c.depthRequired = core.depthTextureSupported;
  const int32_t type = common.materialKind;
  bool advanced = false;
  if (type != 128) {
    for (int i = 2; i < PY_TEXTURE_SLOT_COUNT; ++i) advanced = advanced || common.textureIndexes[i] >= 0;
    advanced = advanced || fb.enabled || common.blendTextureMode != -1 || common.edgeThreshold != 0 || common.alphaCutoffEnabled;
  }
  // A model node's falloff needs the advanced programs (the only ones that apply it).
  advanced = advanced || edgeFalloff;
  auto fetch = [&](int32_t list, int32_t index) -> Pyrelith::CountedPtr<Pyrelith::Backend::Texture> {
    Pyrelith::Backend::Texture *t = lookup != nullptr && index >= 0 ? lookup(effect, list, index) : nullptr;
    return Pyrelith::ShareCounted(t);
  };
  // A material file's node: the material's shaders draw it when the material matches the node's
  // texture and uniform lists (else it falls back to the plain programs below).
  if constexpr (requires { common.material->materialIndex; }) {
    if (type == 128 && common.material != nullptr && renderer.GetRenderMode() == RENDER_MODE_NORMAL && effect != nullptr) {
      const Pyrelith::MaterialRenderData &params = *common.material;
      Pyrelith::CountedPtr<Pyrelith::Material> material = EffectMaterialAt(effect, params.materialIndex);
      c.material = material;
      const bool usable = material && !material->isSimpleVertex &&
                          int32_t(params.textures.size()) == material->textureCount &&
                          int32_t(params.uniforms.size()) == material->uniformCount;
      // A usable material keeps its depth slot under the shared settings' plain program too.
      if (usable) c.depthRequired = true;
      if (usable && !core.sharedSettings) {
        c.shaderKind = SHADER_MATERIAL;
        c.materialParams = &params;
        c.backgroundRequired = material->hasRefraction;
        c.textureCount = std::min<int32_t>(6, int32_t(params.textures.size()));
        for (int32_t i = 0; i < c.textureCount; ++i) {
          int32_t entry[2];  // kind (1 normal map, else colour), index
          std::memcpy(entry, params.textures[size_t(i)].data(), sizeof(entry));
          if (entry[1] >= 0) {
            c.textures[i] = fetch(entry[0] == 1 ? Pyrelith::TEXTURE_NORMAL : Pyrelith::TEXTURE_COLOR, entry[1]);
          }
          c.textureFilters[i] = FILTER_LINEAR;
          c.textureWraps[i] = material->textureWraps[i];
        }
        if (c.backgroundRequired) {
          c.textureFilters[c.textureCount] = FILTER_LINEAR, c.textureWraps[c.textureCount] = WRAP_CLAMP;
          c.backgroundTextureIndex = c.textureCount;
        }
        c.textureCount += 1;
        c.textureFilters[c.textureCount] = FILTER_LINEAR, c.textureWraps[c.textureCount] = WRAP_CLAMP;
        c.depthTextureIndex = c.textureCount++;
        state.customData1Count = material->customData1Count;
        state.customData2Count = material->customData2Count;
        state.materialUniformCount = std::min<int32_t>(16, int32_t(params.uniforms.size()));
        for (int32_t i = 0; i < state.materialUniformCount; ++i) {
          std::memcpy(state.materialUniforms[i], params.uniforms[size_t(i)].data(), 16);
        }
        state.materialGradientCount = std::min<int32_t>(2, int32_t(params.gradients.size()));
        for (int32_t i = 0; i < state.materialGradientCount; ++i) {
          if (params.gradients[size_t(i)]) GradientToVectors(*params.gradients[size_t(i)], state.materialGradients[i]);
        }
        return;
      }
    }
  }
  if (renderer.GetRenderMode() == RENDER_MODE_WIREFRAME || core.sharedSettings) {
    c.shaderKind = SHADER_UNLIT;
    c.textures[0] = core.GetProxyTexture(PROXY_WHITE);
    c.textureFilters[0] = common.filters[0];
    c.textureWraps[0] = common.wraps[0];
    c.textureCount = 1;
    if (c.depthRequired) c.depthTextureIndex = 1, c.textureCount = 2;
    return;
  }
  switch (type) {
    case 7: c.shaderKind = advanced ? SHADER_ADVANCED_LIT : SHADER_LIT; break;
    case 6: c.shaderKind = advanced ? SHADER_ADVANCED_DISTORTION : SHADER_DISTORTION, c.backgroundRequired = true; break;
    case 0: c.shaderKind = advanced ? SHADER_ADVANCED_UNLIT : SHADER_UNLIT; break;
    default: c.shaderKind = SHADER_UNLIT; break;
  }
  c.textureCount = (advanced ? 6 : 1) + (type != 0 ? 1 : 0);
  if (c.depthRequired) c.depthTextureIndex = c.textureCount++;
  const int32_t colourList = type == 6 ? Pyrelith::TEXTURE_DISTORTION : Pyrelith::TEXTURE_COLOR;
  auto place = [&](int slot, int32_t list, int32_t node, int32_t proxy) {
    c.textures[slot] = fetch(list, common.textureIndexes[node]);
    if (!c.textures[slot] && proxy >= 0) c.textures[slot] = core.GetProxyTexture(proxy);
    c.textureFilters[slot] = common.filters[node];
    c.textureWraps[slot] = common.wraps[node];
  };
  place(0, colourList, 0, PROXY_WHITE);
  if (type == 6) {
    c.backgroundTextureIndex = 1;
    c.textureFilters[1] = FILTER_LINEAR, c.textureWraps[1] = WRAP_CLAMP;
  } else if (type == 7) {
    place(1, Pyrelith::TEXTURE_NORMAL, 1, PROXY_NORMAL);
  } else if (type != 0) {
    c.textureFilters[1] = common.filters[1], c.textureWraps[1] = common.wraps[1];
  }
  if (advanced) {
    const int base = type != 0 ? 1 : 0;
    static const int32_t proxies[5] = {PROXY_WHITE, PROXY_NORMAL, PROXY_WHITE, PROXY_WHITE, PROXY_NORMAL};
    for (int k = 0; k < 5; ++k) place(base + 1 + k, colourList, 2 + k, proxies[k]);
  }
}

// The batch state of a sprite, ring or strip node: both faces drawn, the node's depth, filter, time and
// user data, then its common render record.
template <class NODE>
RenderBatchState QuadNodeBatchState(const NODE &node, const Renderer &renderer, void *userData, TextureLookup lookup) {
  RenderBatchState state;
  state.cullingType = CULLING_DOUBLE;
  state.depthTest = node.zTest;
  state.depthWrite = node.zWrite;
  state.magnification = node.magnification;
  state.localTime = node.time;
  state.renderingUserData = node.userData;
  state.handleUserData = userData;
  FillFromNode(state, renderer, node.effect, *node.renderCommon, lookup);
  return state;
}

// ---- Depth sort -------------------------------------------------------------------------------------------

// mode 1 ascending keys, any other value descending; up to 32 entries keep arrival order on ties.
template <class ENTRY> void SortInstancesByDepth(ENTRY *first, ENTRY *last, int32_t mode) {
  const bool ascending = mode == 1;
  auto before = [ascending](const ENTRY &a, const ENTRY &b) { return ascending ? a.key < b.key : a.key > b.key; };
  if (last - first > 32) {
    std::sort(first, last, before);
    return;
  }
  for (ENTRY *i = first + 1; i < last; ++i) {
    ENTRY moving = *i;
    ENTRY *j = i;
    while (j > first && before(moving, *(j - 1))) {
      *j = *(j - 1);
      --j;
    }
    *j = moving;
  }
}

// Vertices of a fixed layout into the reservation; with custom data (material batches) each vertex
// takes the instance's custom data 1 and 2 after its fixed part, stride apart. A stride below the
// layout (it would run the last vertex past the reservation) writes nothing, as the strips do.
template <class VERTEX, class INSTANCE>
void WriteVertices(uint8_t *dest, int32_t stride, const VERTEX *v, int32_t count, const INSTANCE &in, int32_t custom1,
                   int32_t custom2) {
  if (stride < int32_t(sizeof(VERTEX))) return;
  if (custom1 <= 0 && custom2 <= 0 && stride == int32_t(sizeof(VERTEX))) {
    std::memcpy(dest, v, sizeof(VERTEX) * size_t(count));
    return;
  }
  custom1 = std::clamp(custom1, 0, 4), custom2 = std::clamp(custom2, 0, 4);
  for (int32_t k = 0; k < count; ++k) {
    uint8_t *at = dest + int64_t(k) * stride;
    std::memcpy(at, &v[k], sizeof(VERTEX));
    if (int32_t(sizeof(VERTEX)) + 4 * (custom1 + custom2) > stride) continue;
    std::memcpy(at + sizeof(VERTEX), in.customData1, size_t(4 * custom1));
    std::memcpy(at + sizeof(VERTEX) + 4 * custom1, in.customData2, size_t(4 * custom2));
  }
}

// ---- Sprite renderer ---------------------------------------------------------------------------------------

template <class RENDERER, class BASE, bool COLOR_SWAP> class SpriteRendererBase final : public BASE {
 public:
  using NodeParams = typename BASE::NodeParams;
  using InstanceParams = typename BASE::InstanceParams;
  struct SortEntry {
    float key = 0;
    InstanceParams instance;
  };

  SpriteRendererBase(RENDERER *renderer, TextureLookup lookup) : renderer_(renderer), lookup_(lookup) {
    entries_.reserve(size_t(renderer->GetSquareMaxCount()));
  }

  void BeginDraw(const NodeParams *node, int32_t count, void *userData) override {
    const RenderBatchState state = QuadNodeBatchState(*node, *renderer_, userData, lookup_);
    customData1Count_ = state.customData1Count;
    customData2Count_ = state.customData2Count;
    kind_ = state.collector.shaderKind;
    capacity_ = std::min(count, renderer_->GetSquareMaxCount());
    renderer_->GetStandardRenderer()->BeginBatch(state, 4 * (capacity_ > 0 ? capacity_ : 0), stride_, write_);
    squareCount_ = 0;
    entries_.clear();
  }

  void DrawInstance(const NodeParams *node, const InstanceParams *instance, void *) override {
    if (write_ == nullptr || squareCount_ >= capacity_) return;
    if (node->depthSortMode == 0) {
      BuildSpriteVertices(*node, *instance);
      return;
    }
    if (int32_t(entries_.size()) >= capacity_) return;
    entries_.push_back(SortEntry{0, *instance});
  }

  void EndDraw(const NodeParams *node, void *) override {
    if (write_ == nullptr || node->depthSortMode == 0) return;
    Pyrelith::Float3 front = renderer_->GetCameraFrontDirection();
    if (!node->isRightHand) front = Pyrelith::Float3(-front.x, -front.y, -front.z);
    for (SortEntry &e : entries_) {
      const Pyrelith::Vec3f t = e.instance.globalMatrix.GetTranslation();
      e.key = t.x * front.x + t.y * front.y + t.z * front.z;
    }
    SortInstancesByDepth(entries_.data(), entries_.data() + entries_.size(), node->depthSortMode);
    for (const SortEntry &e : entries_) BuildSpriteVertices(*node, e.instance);
  }

 private:
  static void PutColor(uint8_t *out, const Pyrelith::Rgba8 &c) {
    out[0] = COLOR_SWAP ? c.b : c.r, out[1] = c.g, out[2] = COLOR_SWAP ? c.r : c.b, out[3] = c.a;
  }
  static void PutDirection(uint8_t *out, const Pyrelith::Vec3f &v, bool negate) {
    const float k = negate ? -1.0f : 1.0f;
    PackDirection(Pyrelith::Float3(v.x * k, v.y * k, v.z * k), out);
    if (COLOR_SWAP) std::swap(out[0], out[2]);
  }
  // The corner rule of every UV rectangle: lower left, lower right, upper left, upper right.
  template <class RECT> static void CornerUV(const RECT &r, int k, float *out) {
    out[0] = (k & 1) ? r.x + r.width : r.x;
    out[1] = (k & 2) ? r.y : r.y + r.height;
  }

  void BuildSpriteVertices(const NodeParams &node, const InstanceParams &in) {
    VisitBatchVertex(kind_, [&](auto layout) { Build<typename decltype(layout)::type>(node, in); });
    write_ += 4 * stride_;
    ++squareCount_;
  }

  template <class VERTEX> void Build(const NodeParams &node, const InstanceParams &in) {
    VERTEX v[4];
    std::memset(v, 0, sizeof(v));
    for (int k = 0; k < 4; ++k) {
      v[k].Pos[0] = in.cornerPositions[k].x;
      v[k].Pos[1] = in.cornerPositions[k].y;
      v[k].Pos[2] = 0;
      PutColor(v[k].Color, in.cornerColors[k]);
      if constexpr (IsLitVertex<VERTEX>) {
        CornerUV(in.uv[0], k, v[k].UV1);
        // Material programs read the whole quad's UV beside the animated one.
        if (kind_ == SHADER_MATERIAL) CornerUV(Pyrelith::UvRect(), k, v[k].UV2);
      } else {
        CornerUV(in.uv[0], k, v[k].UV);
      }
      if constexpr (IsAdvancedVertex<VERTEX>) {
        CornerUV(in.uv[1], k, &v[k].AlphaDistUV[0]);
        CornerUV(in.uv[2], k, &v[k].AlphaDistUV[2]);
        CornerUV(in.uv[3], k, v[k].BlendUV);
        CornerUV(in.uv[4], k, &v[k].BlendAlphaDistUV[0]);
        CornerUV(in.uv[5], k, &v[k].BlendAlphaDistUV[2]);
        v[k].FlipbookIndexAndNextRate = in.flipbookProgress;
        v[k].AlphaThreshold = in.alphaThreshold;
      }
    }
    const Pyrelith::Float3 front3 = renderer_->GetCameraFrontDirection(), position3 = renderer_->GetCameraPosition();
    const Pyrelith::Vec3f front = Pyrelith::Vec3f::FromFloat3(front3), position = Pyrelith::Vec3f::FromFloat3(position3);
    const DepthAdjustment depth = DepthAdjustmentOf(node.depthSettings);
    Pyrelith::Affine3f m = in.globalMatrix;
    if (node.hasViewOffset) OffsetAlongView(m, renderer_->GetCameraMatrix(), in.viewOffsetDistance);
    const bool negate = !node.isRightHand;
    if (node.billboardType == 0 || node.billboardType == 1 || node.billboardType == 3) {
      Pyrelith::Affine3f r = Pyrelith::Affine3f::Identity;
      Pyrelith::Vec3f s, x, f;
      BuildBillboardFrame(node.billboardType, r, s, x, f, m, front);
      AdjustForDepthBillboard(r, position, s, depth);
      for (VERTEX &vertex : v) {
        const Pyrelith::Vec3f p = r.TransformPoint(Pyrelith::Vec3f(vertex.Pos[0] * s.x, vertex.Pos[1] * s.y, 0));
        vertex.Pos[0] = p.x, vertex.Pos[1] = p.y, vertex.Pos[2] = p.z;
        if constexpr (IsLitVertex<VERTEX>) {
          PutDirection(vertex.Normal, f, negate);
          PutDirection(vertex.Tangent, x, negate);
        }
      }
    } else if (node.billboardType == 2) {
      AdjustForDepthMatrix(m, position, depth);
      const Pyrelith::Vec3f zAxis(m.X.z, m.Y.z, m.Z.z), xAxis(m.X.x, m.Y.x, m.Z.x);
      for (VERTEX &vertex : v) {
        const Pyrelith::Vec3f p = m.TransformPoint(Pyrelith::Vec3f(vertex.Pos[0], vertex.Pos[1], 0));
        vertex.Pos[0] = p.x, vertex.Pos[1] = p.y, vertex.Pos[2] = p.z;
        if constexpr (IsLitVertex<VERTEX>) {
          PutDirection(vertex.Normal, NormalizeEstimate(zAxis), negate);
          PutDirection(vertex.Tangent, NormalizeEstimate(xAxis), negate);
        }
      }
    }
    WriteVertices(write_, stride_, v, 4, in, customData1Count_, customData2Count_);
  }

  RENDERER *renderer_;
  TextureLookup lookup_;
  int32_t squareCount_ = 0;
  uint8_t *write_ = nullptr;
  // Through the library's aligned hooks, as the caller's allocation hooks ask.
  Pyrelith::HookedAlignedVector<SortEntry> entries_;
  int32_t stride_ = 0;
  int32_t capacity_ = 0;
  int32_t kind_ = 0;
  int32_t customData1Count_ = 0, customData2Count_ = 0;
};

}  // namespace PyrelithRenderer
