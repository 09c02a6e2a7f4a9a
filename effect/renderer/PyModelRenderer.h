// The model renderer: every particle of a model node is one copy of the node's mesh. Nothing is written
// per vertex: the particles of a node are collected into parallel arrays (matrix, six UV rectangles,
// flipbook index, alpha threshold, view offset, colour, time, custom data), ordered by depth when the
// node asks, and drawn N to a draw call with their values in the model programs' uniform arrays. One
// body for every back end: RENDERER is its renderer, SHADER its shader class and N its models per draw;
// ModelRendererOf is the back ends' model renderer itself, each back end giving only its programs.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "PyMaterialFile.h"
#include "PyNodeRenderer.h"
#include "PyPlacement.h"
#include "PyRendererBase.h"
#include "PyResource.h"
#include "PySpriteRenderer.h"

namespace PyrelithRenderer {

// The node effect's model of an index (procedural list when asked); null when none.
using ModelLookup = Pyrelith::Model *(*)(const void *effect, int32_t index, bool procedural);

// The six model shaders in the order the passes take them.
enum ModelShaderSlot : int32_t {
  MODEL_SHADER_ADVANCED_LIT = 0,
  MODEL_SHADER_ADVANCED_TEXTURE = 1,
  MODEL_SHADER_ADVANCED_DISTORTION = 2,
  MODEL_SHADER_LIT = 3,
  MODEL_SHADER_TEXTURE = 4,
  MODEL_SHADER_DISTORTION = 5,
  MODEL_SHADER_COUNT = 6,
};

constexpr int32_t PY_MODEL_PIXEL_UNIFORM_BYTES = 288;
constexpr int32_t PY_MODEL_DISTORTION_PIXEL_UNIFORM_BYTES = 128;

// A model shader slot's programs, the same on both back ends.
struct ModelShaderRow {
  const char *name;
  int32_t pixelSlot;  // the standard pack's pixel program
  bool advanced;
  int32_t pixelBytes;
};

// In the model shader slots' order (advanced lit, texture, distortion; then the standard three).
inline constexpr ModelShaderRow MODEL_SHADER_ROWS[MODEL_SHADER_COUNT] = {
    {"ModelRendererLightingTextureNormal", 9, true, PY_MODEL_PIXEL_UNIFORM_BYTES},
    {"ModelRendererTexture", 7, true, PY_MODEL_PIXEL_UNIFORM_BYTES},
    {"ModelRendererDistortionTexture", 11, true, PY_MODEL_DISTORTION_PIXEL_UNIFORM_BYTES},
    {"ModelRendererLightingTextureNormal", 3, false, PY_MODEL_PIXEL_UNIFORM_BYTES},
    {"ModelRendererTexture", 1, false, PY_MODEL_PIXEL_UNIFORM_BYTES},
    {"ModelRendererDistortionTexture", 5, false, PY_MODEL_DISTORTION_PIXEL_UNIFORM_BYTES},
};

// Byte offsets of the model programs' vertex blocks for N models a draw.
template <int32_t N> struct ModelUniformLayout {
  struct Block {
    int32_t size, uv, alphaUV, flipbook1, flipbookIndex, alphaThreshold, color, light, uvInversed;
  };
  // uv: first of the six rectangle arrays (16 N apart); absent fields are -1.
  static constexpr Block STANDARD = {128 + 96 * N, 64 + 64 * N, -1, -1, -1, -1, 64 + 80 * N, 64 + 96 * N, 112 + 96 * N};
  static constexpr Block ADVANCED = {160 + 208 * N, 64 + 64 * N, 64 + 80 * N, 64 + 160 * N,
                                     96 + 160 * N,  96 + 176 * N, 96 + 192 * N, 96 + 208 * N, 144 + 208 * N};
};

namespace ModelUniforms {

inline void Put(uint8_t *block, int32_t offset, float x, float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  std::memcpy(block + offset, v, 16);
}
inline void PutColor(uint8_t *block, int32_t offset, const Pyrelith::Rgba8 &c) {
  Put(block, offset, c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}
inline void PutMatrix(uint8_t *block, int32_t offset, const Pyrelith::Float4x4 &m) { std::memcpy(block + offset, m.m, 64); }
// The light direction, normalised, w = 1.
inline void PutLightDirection(uint8_t *block, int32_t offset, const Pyrelith::Float3 &d) {
  const Pyrelith::Float3 unit = NormalizeEstimate(d);
  Put(block, offset, unit.x, unit.y, unit.z, 1);
}
// (0, 1), or (1, -1) for origin 1: a program maps v to x + y v.
inline void UvStyle(int32_t origin, float out[2]) {
  out[0] = origin == 1 ? 1.0f : 0.0f;
  out[1] = origin == 1 ? -1.0f : 1.0f;
}
// The transform in row-vector form: rows 0-2 the axes, row 3 the translation.
inline Pyrelith::Float4x4 RowVectorMatrix(const Pyrelith::Affine3f &a) {
  Pyrelith::Float4x4 m;
  const float *rows[3] = {&a.X.x, &a.Y.x, &a.Z.x};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) m.m[r][c] = rows[c][r];
    m.m[r][3] = r == 3 ? 1.0f : 0.0f;
  }
  return m;
}

}  // namespace ModelUniforms

template <class RENDERER, class SHADER, int32_t N> class ModelRendererBase : public Pyrelith::ModelRenderer {
 public:
  using NodeParams = Pyrelith::ModelNodeParams;
  using InstanceParams = Pyrelith::ModelInstanceParams;

  ModelRendererBase(RENDERER *renderer, TextureLookup textures, ModelLookup models)
      : renderer_(renderer), textureLookup_(textures), modelLookup_(models) {}

  void BeginDraw(const NodeParams *node, int32_t, void *) override { BeginDrawCommon(*node); }
  void DrawInstance(const NodeParams *node, const InstanceParams *instance, void *) override {
    CollectInstance(*node, *instance);
  }
  void EndDraw(const NodeParams *node, void *userData) override {
    if (node->modelIndex < 0 || modelLookup_ == nullptr) return;
    Pyrelith::CountedPtr<Pyrelith::Model> model =
        Pyrelith::ShareCounted(modelLookup_(node->effect, node->modelIndex, node->isProceduralModel));
    // A mesh the device has not taken (or whose line list cannot be made) is tried again next time.
    if (!model || !PrepareModel(*model)) return;
    EndDrawCommon(*node, userData);
  }

  // Instances collected for the current node, in drawing order after EndDraw.
  int32_t GetCollectedCount() const { return int32_t(collected_.matrices.size()); }
  const Pyrelith::Rgba8 &GetCollectedColor(int32_t i) const { return collected_.colors[size_t(i)]; }
  // One of the six model programs, by ModelShaderSlot.
  const SHADER *GetShader(int32_t slot) const { return shaders_[slot]; }

 protected:
  // The back end puts the mesh on its device (and its line list in wireframe mode); false: not drawn.
  virtual bool PrepareModel(Pyrelith::Model &model) = 0;

  SHADER *shaders_[MODEL_SHADER_COUNT] = {};
  RENDERER *renderer_;

 private:
  struct DepthKey {
    float key;
    int32_t index;
  };
  // One entry per collected instance in each array (custom data only while its count is positive).
  struct Collected {
    std::vector<Pyrelith::Affine3f> matrices;
    std::vector<Pyrelith::UvRect> uv[Pyrelith::PY_UV_CHANNELS];
    std::vector<float> flipbookIndexes, alphaThresholds, viewOffsets;
    std::vector<Pyrelith::Rgba8> colors;
    std::vector<int32_t> times;
    std::vector<std::array<float, 4>> customData1, customData2;
    void Clear() {
      matrices.clear();
      for (auto &u : uv) u.clear();
      flipbookIndexes.clear(), alphaThresholds.clear(), viewOffsets.clear(), colors.clear(), times.clear();
      customData1.clear(), customData2.clear();
    }
  };

  void BeginDrawCommon(const NodeParams &node) {
    keys_.clear();
    collected_.Clear();
    scratch_.Clear();
    renderer_->GetStandardRenderer()->Flush();
    state_ = RenderBatchState();
    FillFromNode(state_, *renderer_, node.effect, *node.renderCommon, textureLookup_, node.hasModelShadingParams);
    collector_ = state_.collector;
    // A usable material brings its custom data (the collector found it).
    customData1Count_ = state_.customData1Count;
    customData2Count_ = state_.customData2Count;
  }

  const Pyrelith::Material *NodeMaterial() const {
    return collector_.shaderKind == SHADER_MATERIAL ? collector_.material.Get() : nullptr;
  }

  void CollectInstance(const NodeParams &node, const InstanceParams &in) {
    Pyrelith::Affine3f m = in.globalMatrix;
    if (node.billboardType != 2) {
      Pyrelith::Affine3f r = Pyrelith::Affine3f::Identity;
      Pyrelith::Vec3f s(1, 1, 1), x, f;
      BuildBillboardFrame(node.billboardType, r, s, x, f, in.globalMatrix,
                          Pyrelith::Vec3f::FromFloat3(renderer_->GetCameraFrontDirection()));
      m = ScaledAxes(r, s.x, s.y, s.z);
    }
    if (node.magnification != 1.0f) m = ScaledAxes(m, node.magnification, node.magnification, node.magnification);
    if (!node.isRightHand) m = ScaledAxes(m, 1, 1, -1);
    Collected &c = collected_;
    c.matrices.push_back(m);
    for (int k = 0; k < Pyrelith::PY_UV_CHANNELS; ++k) c.uv[k].push_back(in.uv[k]);
    c.flipbookIndexes.push_back(in.flipbookProgress);
    c.alphaThresholds.push_back(in.alphaThreshold);
    c.viewOffsets.push_back(in.viewOffsetDistance);
    c.colors.push_back(in.color);
    c.times.push_back(in.time);
    if (customData1Count_ > 0) c.customData1.push_back({in.customData1[0], in.customData1[1], in.customData1[2], in.customData1[3]});
    if (customData2Count_ > 0) c.customData2.push_back({in.customData2[0], in.customData2[1], in.customData2[2], in.customData2[3]});
  }

  // The axes of m scaled one by one (the model scaled about its own origin).
  static Pyrelith::Affine3f ScaledAxes(Pyrelith::Affine3f m, float sx, float sy, float sz) {
    for (Pyrelith::Vec3f *row : {&m.X, &m.Y, &m.Z}) row->x *= sx, row->y *= sy, row->z *= sz;
    return m;
  }

  void EndDrawCommon(const NodeParams &node, void *userData) {
    if (collected_.matrices.empty() || node.modelIndex < 0) return;
    const std::shared_ptr<SharedSettings> settings = renderer_->GetSharedSettings();
    if (shaders_[MODEL_SHADER_TEXTURE] != nullptr) {
      shaders_[MODEL_SHADER_TEXTURE]->ReplacePrograms(settings ? settings->modelShader : nullptr);
    }
    SortInstances(node);
    const int32_t kind = collector_.shaderKind;
    const bool advanced = kind == SHADER_ADVANCED_UNLIT || kind == SHADER_ADVANCED_LIT || kind == SHADER_ADVANCED_DISTORTION;
    // A refracting material draws twice over the same sorted instances.
    const Pyrelith::Material *material = NodeMaterial();
    const int32_t passes = material != nullptr && material->hasRefraction ? 2 : 1;
    for (int32_t pass = 0; pass < passes; ++pass) DrawModelPass(node, material == nullptr && advanced, pass, userData);
  }

  void SortInstances(const NodeParams &node) {
    const int32_t mode = node.depthSettings != nullptr ? node.depthSettings->depthSortMode : 0;
    if (mode == 0) return;
    Pyrelith::Float3 front = renderer_->GetCameraFrontDirection();
    if (!node.isRightHand) front = Pyrelith::Float3(-front.x, -front.y, -front.z);
    const size_t n = collected_.matrices.size();
    keys_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const Pyrelith::Vec3f t = collected_.matrices[i].GetTranslation();
      keys_[i] = {t.x * front.x + t.y * front.y + t.z * front.z, int32_t(i)};
    }
    if (mode == 1) {
      std::sort(keys_.begin(), keys_.end(), [](const DepthKey &a, const DepthKey &b) { return a.key < b.key; });
    } else {
      std::sort(keys_.begin(), keys_.end(), [](const DepthKey &a, const DepthKey &b) { return a.key > b.key; });
    }
    auto reorder = [&](auto &from, auto &to) {
      if (from.empty()) return;
      to.resize(from.size());
      for (size_t p = 0; p < n; ++p) to[p] = from[size_t(keys_[p].index)];
      from = to;
    };
    Collected &c = collected_, &s = scratch_;
    reorder(c.matrices, s.matrices);
    for (int k = 0; k < Pyrelith::PY_UV_CHANNELS; ++k) reorder(c.uv[k], s.uv[k]);
    reorder(c.flipbookIndexes, s.flipbookIndexes);
    reorder(c.alphaThresholds, s.alphaThresholds);
    reorder(c.viewOffsets, s.viewOffsets);
    reorder(c.colors, s.colors);
    reorder(c.times, s.times);
    reorder(c.customData1, s.customData1);
    reorder(c.customData2, s.customData2);
  }

  void DrawModelPass(const NodeParams &node, bool advanced, int32_t pass, void *userData) {
    using namespace ModelUniforms;
    if (collected_.matrices.empty() || node.modelIndex < 0 || modelLookup_ == nullptr) return;
    Pyrelith::CountedPtr<Pyrelith::Model> model =
        Pyrelith::ShareCounted(modelLookup_(node.effect, node.modelIndex, node.isProceduralModel));
    if (!model || model->GetFrameCount() < 1) return;
    const int32_t kind = collector_.shaderKind;
    RendererCore &core = renderer_->Core();
    if (collector_.backgroundRequired && pass == 0) {
      if (DistortionCallback *callback = renderer_->GetDistortionCallback()) {
        if (!callback->CaptureBackground(renderer_)) return;
      }
      if (!renderer_->GetBackgroundTexture()) return;
      if (collector_.backgroundTextureIndex >= 0 && collector_.backgroundTextureIndex < PY_TEXTURE_SLOT_COUNT) {
        collector_.textures[collector_.backgroundTextureIndex] = renderer_->GetBackgroundTexture();
      }
    }
    const bool distortion = kind == SHADER_DISTORTION || kind == SHADER_ADVANCED_DISTORTION;
    Pyrelith::CountedPtr<Pyrelith::Backend::Texture> depthTexture;
    DepthParameters depth;
    core.GetDepth(depthTexture, depth);
    const Pyrelith::BasicRenderParams &common = *node.renderCommon;
    if (collector_.depthRequired && collector_.depthTextureIndex >= 0 && collector_.depthTextureIndex < PY_TEXTURE_SLOT_COUNT) {
      const bool noSoftParticles = common.softParticleDistanceFar == 0 && common.softParticleDistanceNear == 0 &&
                                   common.softParticleDistanceNearOffset == 0;
      if (!depthTexture || (noSoftParticles && kind != 6)) depthTexture = core.GetProxyTexture(PROXY_WHITE);
      collector_.textures[collector_.depthTextureIndex] = depthTexture;
    }
    int32_t slot = MODEL_SHADER_TEXTURE;
    switch (kind) {
      case SHADER_ADVANCED_DISTORTION: slot = MODEL_SHADER_ADVANCED_DISTORTION; break;
      case SHADER_ADVANCED_LIT: slot = MODEL_SHADER_ADVANCED_LIT; break;
      case SHADER_ADVANCED_UNLIT: slot = MODEL_SHADER_ADVANCED_TEXTURE; break;
      case SHADER_DISTORTION: slot = MODEL_SHADER_DISTORTION; break;
      case SHADER_LIT: slot = MODEL_SHADER_LIT; break;
      default: break;
    }
    SHADER *shader = shaders_[slot];
    const Pyrelith::Material *material = NodeMaterial();
    const bool refractionPass = material != nullptr && material->hasRefraction && pass == 0;
    if (material != nullptr) {
      shader = static_cast<SHADER *>(
          material->shaders[refractionPass ? Pyrelith::MATERIAL_SHADER_REFRACTION_MODEL : Pyrelith::MATERIAL_SHADER_MODEL]);
    }
    if (shader == nullptr) return;
    const typename ModelUniformLayout<N>::Block layout = advanced ? ModelUniformLayout<N>::ADVANCED : ModelUniformLayout<N>::STANDARD;
    // Every block this pass writes must fit the shader's (a material's are sized by its loader).
    if (shader->GetVertexUniformSize() < (material != nullptr ? 112 + 96 * N : layout.size) ||
        shader->GetPixelUniformSize() < (material != nullptr ? (refractionPass ? 192 : 128)
                                                             : (distortion ? PY_MODEL_DISTORTION_PIXEL_UNIFORM_BYTES
                                                                           : PY_MODEL_PIXEL_UNIFORM_BYTES))) {
      return;
    }

    RenderStateBase &states = renderer_->GetRenderState();
    RenderStateBlock &block = states.Push();
    block.depthTest = node.zTest;
    block.depthWrite = node.zWrite;
    block.alphaBlend = common.alphaBlend;
    block.cullingType = node.culling;
    if (core.sharedSettings) {
      block.alphaBlend = core.sharedSettings->blendType;
    } else if (renderer_->GetRenderMode() == RENDER_MODE_WIREFRAME) {
      block.alphaBlend = ALPHA_OPACITY;
    }
    if (refractionPass) block.alphaBlend = ALPHA_BLEND;
    renderer_->BindShader(shader);
    Pyrelith::Backend::Texture *textures[PY_TEXTURE_SLOT_COUNT] = {};
    for (int32_t i = 0; i < collector_.textureCount && i < PY_TEXTURE_SLOT_COUNT; ++i) {
      block.textureFilterTypes[i] = collector_.textureFilters[i];
      block.textureWrapTypes[i] = collector_.textureWraps[i];
      textures[i] = collector_.textures[i].Get();
    }
    renderer_->BindTextures(textures, collector_.textureCount);
    states.Update(distortion);

    customData_[0] = customData_[1] = -1;
    if (material != nullptr) {
      WriteMaterialUniforms(*shader, node, depth, refractionPass);
    } else {
      WriteFixedUniforms(*shader, node, layout, advanced, distortion, depth);
    }
    core.renderingUserData = node.userData;
    core.handleUserData = userData;

    const size_t count = collected_.matrices.size();
    const bool wire = renderer_->GetRenderMode() == RENDER_MODE_WIREFRAME;
    placed_.resize(count);
    for (size_t i = 0; i < count; ++i) placed_[i] = PlacedMatrix(node, i);
    // Only the built-in programs are known to put the mesh where the particle's matrix says, and only
    // triangles stay inside the box of their corners; elsewhere particles keep their order.
    const bool reorder = material == nullptr && !wire && !(core.sharedSettings && core.sharedSettings->modelShader && slot == MODEL_SHADER_TEXTURE);
    PlanFrameBatches(*model, reorder);
    auto bindFrame = [&](int32_t frame) {
      const Pyrelith::CountedPtr<Pyrelith::Backend::IndexBuffer> &indices =
          wire ? model->GetWireIndexBuffer(frame) : model->GetIndexBuffer(frame);
      if (!model->GetVertexBuffer(frame) || !indices) return false;
      renderer_->BindModelBuffers(model->GetVertexBuffer(frame).Get(), int32_t(sizeof(Pyrelith::ModelVertex)), indices.Get(),
                                  wire, shader);
      return true;
    };
    const int32_t indicesPerFace = wire ? 6 : 3;
    // Instanced draws of up to N particles of one frame; a frame's buffers are bound again only when
    // the frame changes.
    int32_t bound = -1;
    renderer_->DrawModelBatches(
        *shader, batches_.size(),
        [&](size_t d) {
          const FrameBatch &b = batches_[d];
          for (int32_t k = 0; k < b.count; ++k) WriteInstance(*shader, layout, advanced, size_t(order_[size_t(b.first + k)]), size_t(k));
        },
        [&](size_t d) {
          const FrameBatch &b = batches_[d];
          if (b.frame != bound) bound = bindFrame(b.frame) ? b.frame : -1;
          if (b.frame != bound) return;
          renderer_->DrawIndexedTrianglesInstanced(model->GetVertexCount(b.frame), model->GetFaceCount(b.frame) * indicesPerFace,
                                                   b.count);
        });
    renderer_->UnbindShader();
    states.Pop();
  }

  // Sorts the particles into draws of one frame each, at most N a draw, as order_ and batches_. A
  // particle joins the last draw of its frame unless that draw is full or an earlier particle whose
  // footprint may share a pixel with its own is drawn after it; otherwise it opens a new draw. So
  // every pixel still sees the particles that cover it in their order, and the picture is the one of
  // drawing them one by one. The footprints are marked in a grid of screen cells with the last draw
  // that covers each. Without reorder every particle counts as covering the whole screen: particles
  // share a draw only with their neighbours in the order.
  void PlanFrameBatches(const Pyrelith::Model &model, bool reorder) {
    const int32_t frames = model.GetFrameCount();
    const size_t count = placed_.size();
    lastOfFrame_.assign(size_t(frames), -1);
    batches_.clear();
    batchOf_.resize(count);
    bool oneFrame = true;
    for (size_t i = 1; i < count && oneFrame; ++i) oneFrame = FrameOf(i, frames) == FrameOf(0, frames);
    // On one frame the order is kept anyway.
    reorder = reorder && !oneFrame;
    if (reorder) footprints_.assign(size_t(FOOTPRINT_GRID * FOOTPRINT_GRID), -1);
    const Pyrelith::Float4x4 cameraProj = renderer_->GetCameraProjectionMatrix();
    int32_t everywhere = -1;  // the last draw of a particle that may cover any pixel
    for (size_t i = 0; i < count; ++i) {
      const int32_t frame = FrameOf(i, frames);
      int32_t cells[4];
      const bool bounded = reorder && FootprintCells(placed_[i], cameraProj, model.frames[size_t(frame)], cells);
      int32_t after = int32_t(batches_.size()) - 1;  // the last draw an earlier overlapping particle is in
      if (bounded) {
        after = everywhere;
        for (int32_t y = cells[1]; y <= cells[3]; ++y) {
          for (int32_t x = cells[0]; x <= cells[2]; ++x) after = std::max(after, footprints_[size_t(y * FOOTPRINT_GRID + x)]);
        }
      }
      int32_t b = lastOfFrame_[size_t(frame)];
      if (b < 0 || b < after || batches_[size_t(b)].count == N) {
        b = int32_t(batches_.size());
        batches_.push_back({frame, 0, 0});
        lastOfFrame_[size_t(frame)] = b;
      }
      ++batches_[size_t(b)].count;
      batchOf_[i] = b;
      if (bounded) {
        for (int32_t y = cells[1]; y <= cells[3]; ++y) {
          for (int32_t x = cells[0]; x <= cells[2]; ++x) footprints_[size_t(y * FOOTPRINT_GRID + x)] = b;
        }
      } else {
        everywhere = b;
      }
    }
    // Each draw's particles in their order.
    int32_t first = 0;
    for (FrameBatch &b : batches_) b.first = first, first += b.count, b.count = 0;
    order_.resize(count);
    for (size_t i = 0; i < count; ++i) {
      FrameBatch &b = batches_[size_t(batchOf_[i])];
      order_[size_t(b.first + b.count++)] = int32_t(i);
    }
  }

  int32_t FrameOf(size_t i, int32_t frames) const {
    return int32_t(((int64_t(collected_.times[i]) % frames) + frames) % frames);
  }

  // The grid cells (x0, y0, x1, y1) the frame's box may cover once placed by m and projected; false
  // when it may cover any pixel (it reaches behind the eye, or a value is not finite). Clip x, y and
  // w are bounded over the box by its centre and half sizes, x / w and y / w by the corners of those
  // ranges; any pixel whose sample the mesh covers lies within.
  static bool FootprintCells(const Pyrelith::Affine3f &m, const Pyrelith::Float4x4 &cameraProj, const Pyrelith::ModelFrame &frame,
                             int32_t cells[4]) {
    if (!frame.hasBounds) return false;
    const float centre[3] = {(frame.lowCorner.x + frame.highCorner.x) * 0.5f, (frame.lowCorner.y + frame.highCorner.y) * 0.5f,
                             (frame.lowCorner.z + frame.highCorner.z) * 0.5f};
    const float half[3] = {(frame.highCorner.x - frame.lowCorner.x) * 0.5f, (frame.highCorner.y - frame.lowCorner.y) * 0.5f,
                           (frame.highCorner.z - frame.lowCorner.z) * 0.5f};
    const Pyrelith::Vec3f *rows[3] = {&m.X, &m.Y, &m.Z};
    static constexpr int CLIP[3] = {0, 1, 3};  // x, y, w
    float mid[3], reach[3];
    for (int k = 0; k < 3; ++k) {
      const int c = CLIP[k];
      // The mesh's axis j in clip column c: world row r's axis j times the camera-projection entry.
      float at = cameraProj.m[3][c], spread = 0;
      for (int r = 0; r < 3; ++r) at += rows[r]->w * cameraProj.m[r][c];
      for (int j = 0; j < 3; ++j) {
        const float axis = (&rows[0]->x)[j] * cameraProj.m[0][c] + (&rows[1]->x)[j] * cameraProj.m[1][c] +
                           (&rows[2]->x)[j] * cameraProj.m[2][c];
        at += centre[j] * axis;
        spread += half[j] * std::fabs(axis);
      }
      mid[k] = at, reach[k] = spread;
    }
    const float wLow = mid[2] - reach[2], wHigh = mid[2] + reach[2];
    if (!(wLow > 1e-6f) || !std::isfinite(wHigh)) return false;
    for (int k = 0; k < 2; ++k) {
      const float low = mid[k] - reach[k], high = mid[k] + reach[k];
      const float from = std::min(low / wLow, low / wHigh), to = std::max(high / wLow, high / wHigh);
      if (!std::isfinite(from) || !std::isfinite(to)) return false;
      // Clip -1 .. 1 over the grid; a cell a little wider on each side for rounding.
      const float scale = 0.5f * FOOTPRINT_GRID;
      cells[k] = int32_t(std::clamp(std::floor((from + 1.0f) * scale - 0.01f), 0.0f, float(FOOTPRINT_GRID - 1)));
      cells[k + 2] = int32_t(std::clamp(std::floor((to + 1.0f) * scale + 0.01f), 0.0f, float(FOOTPRINT_GRID - 1)));
    }
    return true;
  }

  // Particle i's matrix as drawn: moved along the view by its offset, then by the node's depth settings.
  Pyrelith::Affine3f PlacedMatrix(const NodeParams &node, size_t i) const {
    Pyrelith::Affine3f m = collected_.matrices[i];
    if (node.hasViewOffset) OffsetAlongView(m, renderer_->GetCameraMatrix(), collected_.viewOffsets[i]);
    AdjustForDepthMatrix(m, Pyrelith::Vec3f::FromFloat3(renderer_->GetCameraPosition()), DepthAdjustmentOf(node.depthSettings));
    return m;
  }

  void WriteInstance(SHADER &shader, const typename ModelUniformLayout<N>::Block &layout, bool advanced, size_t i, size_t k) {
    using namespace ModelUniforms;
    uint8_t *v = shader.GetVertexUniforms();
    const Pyrelith::Affine3f &m = placed_[i];
    PutMatrix(v, 64 + 64 * int32_t(k), RowVectorMatrix(m));
    const int32_t at = 16 * int32_t(k);
    const int32_t rects = advanced ? Pyrelith::PY_UV_CHANNELS : 1;
    for (int32_t r = 0; r < rects; ++r) {
      const Pyrelith::UvRect &u = collected_.uv[r][i];
      Put(v, layout.uv + 16 * N * r + at, u.x, u.y, u.width, u.height);
    }
    if (advanced) {
      Put(v, layout.flipbookIndex + at, collected_.flipbookIndexes[i], 0, 0, 0);
      Put(v, layout.alphaThreshold + at, collected_.alphaThresholds[i], 0, 0, 0);
    }
    PutColor(v, layout.color + at, collected_.colors[i]);
    const std::vector<std::array<float, 4>> *custom[2] = {&collected_.customData1, &collected_.customData2};
    for (int c = 0; c < 2; ++c) {
      if (customData_[c] >= 0 && i < custom[c]->size()) std::memcpy(v + customData_[c] + at, (*custom[c])[i].data(), 16);
    }
  }

  // The material model programs' blocks: UV styles, time and magnification, the camera position, the
  // per-model custom data arrays (their places kept for WriteInstance), then the node's uniforms and
  // gradients, cut to the blocks' sizes; the pixel block as the standard renderer's material block.
  void WriteMaterialUniforms(SHADER &shader, const NodeParams &node, const DepthParameters &depth, bool refractionPass) {
    using namespace ModelUniforms;
    float uvStyle[2], backStyle[2];
    UvStyle(renderer_->GetUVOrigin(), uvStyle);
    UvStyle(renderer_->GetBackgroundUVOrigin(), backStyle);
    const float predefined[4] = {renderer_->GetTime(), node.magnification, renderer_->Core().colorSpaceFlag ? 1.0f : 0.0f,
                                 node.time};
    const Pyrelith::Float3 eye = renderer_->GetCameraPosition();
    const RenderBatchState &s = state_;
    // Every uniform of the node's list (the batch state keeps only the first 16), then at most two gradients.
    const Pyrelith::MaterialRenderData *params = node.renderCommon->material;
    const size_t uniformCount = params != nullptr ? params->uniforms.size() : 0;
    auto putUser = [&](uint8_t *block, int32_t size, int32_t offset) {
      for (size_t i = 0; i < uniformCount && offset + 16 <= size; ++i, offset += 16) {
        std::memcpy(block + offset, params->uniforms[i].data(), 16);
      }
      for (int32_t i = 0; i < s.materialGradientCount && offset + 208 <= size; ++i, offset += 208) {
        std::memcpy(block + offset, s.materialGradients[i], 208);
      }
    };
    uint8_t *v = shader.GetVertexUniforms();
    const int32_t vertexSize = shader.GetVertexUniformSize();
    PutMatrix(v, 0, renderer_->GetCameraProjectionMatrix());
    int32_t at = 64 + 96 * N;
    Put(v, at, uvStyle[0], uvStyle[1], backStyle[0], backStyle[1]);
    Put(v, at + 16, predefined[0], predefined[1], predefined[2], predefined[3]);
    Put(v, at + 32, eye.x, eye.y, eye.z, 1);
    at += 48;
    const int32_t counts[2] = {customData1Count_, customData2Count_};
    for (int c = 0; c < 2; ++c) {
      if (counts[c] < 1) continue;
      if (at + 16 * N <= vertexSize) customData_[c] = at;
      at += 16 * N;
    }
    putUser(v, vertexSize, at);
    uint8_t *p = shader.GetPixelUniforms();
    Put(p, 0, uvStyle[0], uvStyle[1], backStyle[0], backStyle[1]);
    Put(p, 16, predefined[0], predefined[1], predefined[2], predefined[3]);
    Put(p, 32, eye.x, eye.y, eye.z, 1);
    Put(p, 48, depth.depthScale, depth.depthOffset, 0, 0);
    Put(p, 64, depth.projection22, depth.projection32, depth.projection23, depth.projection33);
    PutLightDirection(p, 80, renderer_->GetLightDirection());
    PutColor(p, 96, renderer_->GetLightColor());
    PutColor(p, 112, renderer_->GetAmbientColor());
    int32_t user = 128;
    if (refractionPass) {
      PutMatrix(p, 128, renderer_->GetCameraMatrix());
      user = 192;
    }
    putUser(p, shader.GetPixelUniformSize(), user);
  }

  void WriteFixedUniforms(SHADER &shader, const NodeParams &node, const typename ModelUniformLayout<N>::Block &layout,
                          bool advanced, bool distortion, const DepthParameters &depth) {
    using namespace ModelUniforms;
    const Pyrelith::BasicRenderParams &common = *node.renderCommon;
    const RendererCore &core = renderer_->Core();
    float uvStyle[2], backStyle[2];
    UvStyle(renderer_->GetUVOrigin(), uvStyle);
    UvStyle(renderer_->GetBackgroundUVOrigin(), backStyle);
    uint8_t *v = shader.GetVertexUniforms(), *p = shader.GetPixelUniforms();
    PutMatrix(v, 0, renderer_->GetCameraProjectionMatrix());
    float *inversed = reinterpret_cast<float *>(v + layout.uvInversed);
    std::memcpy(inversed, uvStyle, 8);
    const auto &fb = common.flipbook;
    if (advanced) {
      Put(v, layout.flipbook1, fb.enabled ? 1.0f : 0.0f, float(fb.loopMode), float(fb.framesAcross), float(fb.framesDown));
      Put(v, layout.flipbook1 + 16, fb.frameWidth, fb.frameHeight, fb.frameX, fb.frameY);
    }
    const float m2 = node.magnification2;
    const bool soft = common.softParticleDistanceFar != 0 || common.softParticleDistanceNear != 0 ||
                      common.softParticleDistanceNearOffset != 0;
    const float softParams[4] = {common.softParticleDistanceFar * m2, common.softParticleDistanceNear * m2,
                                 common.softParticleDistanceNearOffset * m2, soft ? 1.0f : 0.0f};
    if (distortion) {
      Put(p, 0, common.distortionIntensity, 0, 0, 0);
      Put(p, 16, backStyle[0], backStyle[1], 0, 0);
      Put(p, 32, fb.enabled ? 1.0f : 0.0f, float(fb.blendMode), 0, 0);
      Put(p, 48, common.uvDistortionIntensity, common.blendUvDistortionIntensity, uvStyle[0], uvStyle[1]);
      Put(p, 64, float(common.blendTextureMode), 0, 0, 0);
      Put(p, 80, softParams[0], softParams[1], softParams[2], softParams[3]);
      Put(p, 96, depth.depthScale, depth.depthOffset, 0, 0);
      Put(p, 112, depth.projection22, depth.projection32, depth.projection23, depth.projection33);
      return;
    }
    // Light: the direction only for lit materials, colours always.
    if (common.materialKind == 7) {
      PutLightDirection(v, layout.light, renderer_->GetLightDirection());
      PutLightDirection(p, 0, renderer_->GetLightDirection());
    }
    PutColor(v, layout.light + 16, renderer_->GetLightColor());
    PutColor(v, layout.light + 32, renderer_->GetAmbientColor());
    PutColor(p, 16, renderer_->GetLightColor());
    PutColor(p, 32, renderer_->GetAmbientColor());
    if (advanced) {
      Put(p, 48, fb.enabled ? 1.0f : 0.0f, float(fb.blendMode), 0, 0);
      Put(p, 64, common.uvDistortionIntensity, common.blendUvDistortionIntensity, uvStyle[0], uvStyle[1]);
      Put(p, 80, float(common.blendTextureMode), 0, 0, 0);
      Pyrelith::Float3 front = renderer_->GetCameraFrontDirection();
      if (node.isRightHand) front = Pyrelith::Float3(-front.x, -front.y, -front.z);
      Put(p, 96, front.x, front.y, front.z, 0);
      const Pyrelith::ModelShadingParams &falloff = node.modelShadingParams;
      float *f = reinterpret_cast<float *>(p + 112);
      f[0] = node.hasModelShadingParams ? 1.0f : 0.0f, f[1] = float(falloff.mode), f[2] = falloff.factor;
      PutColor(p, 128, falloff.firstColor);
      PutColor(p, 144, falloff.secondColor);
      PutColor(p, 176, common.edgeColor);
      Put(p, 192, common.edgeThreshold, common.edgeColorScale, 0, 0);
    }
    reinterpret_cast<float *>(p + 160)[0] = common.intensityScale;
    Put(p, 208, softParams[0], softParams[1], softParams[2], softParams[3]);
    Put(p, 224, depth.depthScale, depth.depthOffset, 0, 0);
    Put(p, 240, depth.projection22, depth.projection32, depth.projection23, depth.projection33);
    Put(p, 256, backStyle[0], backStyle[1], 0, 0);
    Put(p, 272, core.colorSpaceFlag ? 1.0f : 0.0f, 0, 0, 0);
  }

  TextureLookup textureLookup_;
  ModelLookup modelLookup_;
  // One instanced draw: count particles on one frame, their indices at order_[first].
  struct FrameBatch {
    int32_t frame, first, count;
  };
  static constexpr int32_t FOOTPRINT_GRID = 64;  // screen cells a side
  std::vector<DepthKey> keys_;
  std::vector<Pyrelith::Affine3f> placed_;  // each particle's matrix as drawn
  std::vector<FrameBatch> batches_;
  std::vector<int32_t> order_, batchOf_, lastOfFrame_, footprints_;
  Collected collected_, scratch_;
  int32_t customData1Count_ = 0, customData2Count_ = 0;
  NodeParameterCollector collector_;
  RenderBatchState state_;    // the node's material uniforms and gradients
  int32_t customData_[2] = {-1, -1};  // places of the per-model custom data arrays in a material's block
};

// A back end's model renderer: it holds the renderer that made it and the graphics device the back end
// gives for meshes, on which a node's mesh is put the first time the node draws it (colours in the
// back end's byte order), and owns the six programs the back end makes, their uniform blocks sized for
// N models a draw. BACKEND gives Renderer, Shader, COLOR_SWAP, MakeShaders (the six programs from a
// vertex program pack, its own for null; false when one is refused, those made left for the caller)
// and MakeMeshDevice.
template <class BACKEND, int32_t N>
class ModelRendererOf final : public ModelRendererBase<typename BACKEND::Renderer, typename BACKEND::Shader, N> {
  using Renderer = typename BACKEND::Renderer;
  using Base = ModelRendererBase<Renderer, typename BACKEND::Shader, N>;

 public:
  // Empty when a program or its vertex layout is refused.
  static Pyrelith::CountedPtr<ModelRendererOf> Create(Pyrelith::CountedPtr<Renderer> renderer, TextureLookup textures,
                                                      ModelLookup models, const char *vertexPack = nullptr) {
    if (!renderer) return nullptr;
    Pyrelith::CountedPtr<ModelRendererOf> made(new ModelRendererOf(std::move(renderer), textures, models));
    if (!BACKEND::MakeShaders(*made->owner_, vertexPack, made->shaders_)) return nullptr;
    for (int32_t i = 0; i < MODEL_SHADER_COUNT; ++i) {
      const ModelShaderRow &row = MODEL_SHADER_ROWS[i];
      made->shaders_[i]->ResizeVertexUniforms(row.advanced ? ModelUniformLayout<N>::ADVANCED.size : ModelUniformLayout<N>::STANDARD.size);
      made->shaders_[i]->ResizePixelUniforms(row.pixelBytes);
    }
    return made;
  }
  ~ModelRendererOf() override {
    for (auto *&shader : this->shaders_) {
      delete shader;
      shader = nullptr;
    }
  }

 protected:
  bool PrepareModel(Pyrelith::Model &model) override {
    if (!device_ || owner_->GetDevice() == nullptr) return false;
    model.UploadBuffers(device_.Get(), BACKEND::COLOR_SWAP);
    if (!model.IsUploaded()) return false;
    if (owner_->GetRenderMode() == RENDER_MODE_WIREFRAME) {
      model.BuildWireIndexBuffer(device_.Get());
      if (!model.HasWireIndexBuffer()) return false;
    }
    return true;
  }

 private:
  ModelRendererOf(Pyrelith::CountedPtr<Renderer> renderer, TextureLookup textures, ModelLookup models)
      : Base(renderer.Get(), textures, models), owner_(std::move(renderer)), device_(BACKEND::MakeMeshDevice(*owner_)) {}
  Pyrelith::CountedPtr<Renderer> owner_;
  Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> device_;
};

}  // namespace PyrelithRenderer
