// The renderer layer's common code on a renderer without a device: the sprite renderer's vertices as a
// flush leaves them in the vertex buffer, the batch state a node's material and the shared settings
// give, the uniform blocks a flush writes, the storage the layer takes through the library's aligned
// hooks, the renderer base's camera and slots and the placement helpers against hand-worked values.
// Also the material uniforms of a model node on a Direct3D 11 device.

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "EffectD3D11Support.h"
#include "EffectPictureModel.h"
#include "EffectTestSupport.h"
#include "PyDX11ModelRenderer.h"
#include "PyDX11Renderer.h"
#include "PyEffect.h"
#include "PyNodeRenderer.h"
#include "PyPlacement.h"
#include "PySetting.h"
#include "PySpriteRenderer.h"
#include "PyStandardRenderer.h"
#include "PyStripRenderers.h"
#include "PyTextureLoader.h"

using namespace Pyrelith;
using namespace PyrelithRenderer;

namespace {

// ---- A renderer over plain memory --------------------------------------------------------------------------

// The ring vertex buffer as bytes that stay readable after a flush.
class rbMemoryVertices final : public VertexBufferBase {
 public:
  explicit rbMemoryVertices(int32_t bytes) : VertexBufferBase(bytes, true), memory(size_t(bytes)) {}
  void Lock() override {
    isLocked = true, size = 0, resource = memory.data(), ringOffset = maxSize;
  }
  bool LockRing(int32_t bytes, int32_t &offset, uint8_t *&data, int32_t alignment) override {
    ++ringLocks, lastBytes = bytes, lastAlignment = alignment;
    if (failLocks) return false;
    if (bytes > maxSize || bytes <= 0 || alignment <= 0) return false;
    PlaceRing(bytes, alignment, offset);
    lastOffset = offset;
    data = resource = memory.data() + offset;
    return true;
  }
  void Unlock() override { resource = nullptr, isLocked = false; }
  std::vector<uint8_t> memory;
  int32_t lastOffset = -1, lastBytes = 0, lastAlignment = 0;
  int ringLocks = 0;
  bool failLocks = false;
};

class rbShader final : public ShaderBase {
 public:
  void ResizeVertexUniforms(int32_t bytes) override { vertex.assign(size_t(bytes), 0); }
  void ResizePixelUniforms(int32_t bytes) override { pixel.assign(size_t(bytes), 0); }
  uint8_t *GetVertexUniforms() override { return vertex.data(); }
  uint8_t *GetPixelUniforms() override { return pixel.data(); }
  void UploadUniforms() override {}
  int32_t GetVertexUniformSize() const override { return int32_t(vertex.size()); }
  int32_t GetPixelUniformSize() const override { return int32_t(pixel.size()); }
  std::vector<uint8_t> vertex, pixel;
};

class rbStates final : public RenderStateBase {
 public:
  void Update(bool) override { activeState = pendingState; }
};

// Everything the standard renderer and the node renderers call, recording the draws.
class rbRenderer final : public Renderer {
 public:
  using StandardRendererType = StandardRenderer<rbRenderer, rbShader>;
  explicit rbRenderer(int32_t squares) : squares_(squares), vertices_(squares * PY_QUAD_BYTES_MAX), standard_(this) {
    for (rbShader &s : shaders_) s.ResizeVertexUniforms(PY_VERTEX_UNIFORM_BYTES), s.ResizePixelUniforms(PY_PIXEL_UNIFORM_BYTES);
  }
  void OnLostDevice() override { ++losses; }
  void OnResetDevice() override { ++resets; }
  bool BeginDrawPass() override {
    Core().UpdateCameraProjection();
    standard_.Flush();
    return true;
  }
  bool EndDrawPass() override {
    standard_.Flush();
    return true;
  }
  void SetStateRestoration(bool) override {}
  int32_t GetSquareMaxCount() const override { return squares_; }
  void ResetRenderState() override {}
  DistortionCallback *GetDistortionCallback() override { return nullptr; }
  void SetDistortionCallback(DistortionCallback *callback) override { delete callback; }
  CountedPtr<Pyrelith::SpriteRenderer> NewSpriteRenderer() override { return nullptr; }
  CountedPtr<Pyrelith::RibbonRenderer> NewRibbonRenderer() override { return nullptr; }
  CountedPtr<Pyrelith::RingRenderer> NewRingRenderer() override { return nullptr; }
  CountedPtr<Pyrelith::ModelRenderer> NewModelRenderer() override { return nullptr; }
  CountedPtr<Pyrelith::TrackRenderer> NewTrackRenderer() override { return nullptr; }
  CountedPtr<Pyrelith::TextureLoader> NewTextureLoader(CountedPtr<FileInterface>) override { return nullptr; }
  CountedPtr<Pyrelith::ModelLoader> NewModelLoader(CountedPtr<FileInterface>) override { return nullptr; }
  CountedPtr<Pyrelith::MaterialLoader> NewMaterialLoader(CountedPtr<FileInterface>) override { return nullptr; }

  StandardRendererType *GetStandardRenderer() { return &standard_; }
  rbMemoryVertices *GetVertexBuffer() { return &vertices_; }
  RenderStateBase &GetRenderState() { return states_; }
  rbShader *SelectShader(int32_t kind) { return &shaders_[kind]; }
  void BindShader(rbShader *) {}
  void UnbindShader() {}
  void BindTextures(Backend::Texture *const *, int32_t) {}
  void BindBatchBuffers(rbShader *, int32_t) {}
  void DrawQuads(int32_t firstVertex, int32_t quads) { draws.emplace_back(firstVertex, quads); }

  std::vector<std::pair<int32_t, int32_t>> draws;
  int losses = 0, resets = 0;

 private:
  int32_t squares_;
  rbMemoryVertices vertices_;
  rbShader shaders_[6];
  rbStates states_;
  StandardRendererType standard_;
};

using rbSprites = SpriteRendererBase<rbRenderer, Pyrelith::SpriteRenderer, false>;
using rbRibbons = RibbonRendererBase<rbRenderer, false>;

// An effect whose material 0 is the one given (no shaders: its batches are queued, never drawn).
struct rbMaterialEffect {
  CountedPtr<Material> material{new Material()};
  CountedPtr<LoadedEffect> effect{new LoadedEffect(Setting::Create())};
  MaterialRenderData data;
  BasicRenderParams common;
  rbMaterialEffect() {
    effect->materials.push_back(material);
    data.materialIndex = 0;
    common.materialKind = 128;
    common.material = &data;
  }
};

float rbFloatAt(const std::vector<uint8_t> &bytes, size_t offset) {
  float f;
  std::memcpy(&f, bytes.data() + offset, 4);
  return f;
}

// The four floats of a block at a byte offset.
std::vector<float> rbFloats4(const std::vector<uint8_t> &bytes, size_t offset) {
  return {rbFloatAt(bytes, offset), rbFloatAt(bytes, offset + 4), rbFloatAt(bytes, offset + 8), rbFloatAt(bytes, offset + 12)};
}

// The processor's reciprocal-square-root estimate: the normalisation the layer's directions use.
float rbEstimate(float q) { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(q))); }

// ---- Sprite vertices --------------------------------------------------------------------------------------

// A material sprite's vertices: the lit fields, the node's UV rectangle in UV1, the whole quad in UV2
// (same corner rule), and the material's custom data behind byte 40 of each vertex.
TEST(EffectRendererBatch, MaterialSpritesCarryTheWholeQuadAndTheirCustomData) {
  const struct {
    int32_t custom1, custom2, stride;
  } cases[] = {{0, 0, 40}, {2, 3, 60}, {0, 4, 56}};
  for (const auto &c : cases) {
    CountedPtr<rbRenderer> renderer(new rbRenderer(16));
    rbMaterialEffect fx;
    fx.material->customData1Count = c.custom1, fx.material->customData2Count = c.custom2;
    SpriteNodeParams node;
    node.effect = fx.effect.Get();
    node.renderCommon = &fx.common;
    node.billboardType = 2;
    node.isRightHand = true;
    SpriteInstanceParams sprite;
    sprite.globalMatrix = Affine3f::Identity;
    const Float2 corners[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
    for (int k = 0; k < 4; ++k) sprite.cornerPositions[k] = corners[k], sprite.cornerColors[k] = {10, 20, 30, 40};
    sprite.uv[0] = {0.25f, 0.5f, 0.5f, 0.25f};
    for (int i = 0; i < 4; ++i) sprite.customData1[i] = 1.0f + float(i), sprite.customData2[i] = 10.0f + float(i);
    CountedPtr<rbSprites> sprites(new rbSprites(renderer.Get(), nullptr));
    sprites->BeginDraw(&node, 1, nullptr);
    sprites->DrawInstance(&node, &sprite, nullptr);
    sprites->EndDraw(&node, nullptr);
    renderer->GetStandardRenderer()->Flush();
    const std::vector<uint8_t> &bytes = renderer->GetVertexBuffer()->memory;
    const size_t first = size_t(renderer->GetVertexBuffer()->lastOffset);
    ASSERT_EQ(renderer->GetVertexBuffer()->lastOffset % c.stride, 0) << c.stride;
    // Lower left, lower right, upper left, upper right.
    const float uv1[4][2] = {{0.25f, 0.75f}, {0.75f, 0.75f}, {0.25f, 0.5f}, {0.75f, 0.5f}};
    const float uv2[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (int k = 0; k < 4; ++k) {
      const size_t v = first + size_t(k * c.stride);
      EXPECT_EQ(rbFloatAt(bytes, v + 0), corners[k].x) << c.stride << " vertex " << k;
      EXPECT_EQ(rbFloatAt(bytes, v + 4), corners[k].y) << c.stride << " vertex " << k;
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + long(v + 12), bytes.begin() + long(v + 16)), (std::vector<uint8_t>{10, 20, 30, 40}));
      // Normal (0, 0, 1) and tangent (1, 0, 0) of an unrotated fixed sprite.
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + long(v + 16), bytes.begin() + long(v + 24)),
                (std::vector<uint8_t>{128, 128, 255, 255, 255, 128, 128, 255}));
      EXPECT_EQ(rbFloatAt(bytes, v + 24), uv1[k][0]) << c.stride << " vertex " << k;
      EXPECT_EQ(rbFloatAt(bytes, v + 28), uv1[k][1]) << c.stride << " vertex " << k;
      EXPECT_EQ(rbFloatAt(bytes, v + 32), uv2[k][0]) << c.stride << " vertex " << k;
      EXPECT_EQ(rbFloatAt(bytes, v + 36), uv2[k][1]) << c.stride << " vertex " << k;
      for (int i = 0; i < c.custom1; ++i) EXPECT_EQ(rbFloatAt(bytes, v + 40 + 4 * size_t(i)), 1.0f + float(i)) << c.stride;
      for (int i = 0; i < c.custom2; ++i) {
        EXPECT_EQ(rbFloatAt(bytes, v + 40 + 4 * size_t(c.custom1 + i)), 10.0f + float(i)) << c.stride;
      }
    }
  }
}

// One node's quads drawn by the sprite renderer over a material batch of stride 40 and flushed: each
// instance is drawn with its own node parameters (a node's billboard type may differ between them).
std::vector<uint8_t> rbDrawSprites(const std::vector<std::pair<const SpriteNodeParams *, const SpriteInstanceParams *>> &quads,
                                   size_t &first) {
  CountedPtr<rbRenderer> renderer(new rbRenderer(16));
  CountedPtr<rbSprites> sprites(new rbSprites(renderer.Get(), nullptr));
  sprites->BeginDraw(quads[0].first, int32_t(quads.size()), nullptr);
  for (const auto &q : quads) sprites->DrawInstance(q.first, q.second, nullptr);
  sprites->EndDraw(quads.back().first, nullptr);
  renderer->GetStandardRenderer()->Flush();
  first = size_t(renderer->GetVertexBuffer()->lastOffset);
  return renderer->GetVertexBuffer()->memory;
}

// A direction packed into bytes: each of x, y, z to trunc(((v + 1) / 2 + 0.0019607844) x 255) within
// 0..255, the fourth byte 255.
std::vector<uint8_t> rbPacked(const float v[3]) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 3; ++i) {
    const float f = ((v[i] + 1.0f) * 0.5f + 0.0019607844f) * 255.0f;
    out.push_back(uint8_t(f < 0 ? 0 : (f > 255 ? 255 : f)));
  }
  out.push_back(255);
  return out;
}

// A fixed sprite's (billboard type 2) normal and tangent are the particle matrix's z and x axes (its
// third and first columns) scaled by the reciprocal-square-root estimate of their squared lengths,
// with no refinement, negated in a left-handed system. The axes are chosen so that their exact unit
// vectors fall on a step of the packing: (4, 3, 0) / 5 has x = 0.8, which packs to 230.0 exactly, and
// (2, 1, 2) / 3, (8, 15, 0) / 17, (1, 12, 12) / 17 and (2, 5, 14) / 15 have components on steps too;
// an estimate a little off 1 / length moves such a component a step (below it, a positive one down
// and a negative one up). The bytes are worked from the processor's estimate, and at least one of
// them differs from those of the exact unit vector.
TEST(EffectRendererBatch, FixedSpriteDirectionsAreNormalisedByTheEstimate) {
  const struct {
    float x[3], z[3];
    bool rightHand;
  } cases[] = {
      {{4, 3, 0}, {2, 1, 2}, true},
      {{-4, 3, 0}, {1, -12, 12}, true},
      {{8, 15, 0}, {2, 5, 14}, true},
      {{4, 3, 0}, {-2, 5, -14}, false},
  };
  rbMaterialEffect fx;
  bool exactDiffers = false;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "x (" << c.x[0] << ", " << c.x[1] << ", " << c.x[2] << "), z (" << c.z[0] << ", "
                                    << c.z[1] << ", " << c.z[2] << ")" << (c.rightHand ? "" : " left-handed"));
    SpriteNodeParams node;
    node.effect = fx.effect.Get();
    node.renderCommon = &fx.common;
    node.billboardType = 2;
    node.isRightHand = c.rightHand;
    SpriteInstanceParams sprite;
    Affine3f &m = sprite.globalMatrix;
    m = Affine3f::Identity;
    m.X.x = c.x[0], m.Y.x = c.x[1], m.Z.x = c.x[2];
    m.X.z = c.z[0], m.Y.z = c.z[1], m.Z.z = c.z[2];
    const Float2 corners[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
    for (int k = 0; k < 4; ++k) sprite.cornerPositions[k] = corners[k];
    size_t first = 0;
    const std::vector<uint8_t> bytes = rbDrawSprites({{&node, &sprite}}, first);
    auto scaled = [&](const float v[3], bool estimate) {
      const float q = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
      const float r = (c.rightHand ? 1.0f : -1.0f) * (estimate ? rbEstimate(q) : 1.0f / std::sqrt(q));
      const float out[3] = {v[0] * r, v[1] * r, v[2] * r};
      return rbPacked(out);
    };
    const std::vector<uint8_t> normal = scaled(c.z, true), tangent = scaled(c.x, true);
    exactDiffers = exactDiffers || normal != scaled(c.z, false) || tangent != scaled(c.x, false);
    for (int k = 0; k < 4; ++k) {
      const size_t v = first + size_t(40 * k);
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + long(v + 16), bytes.begin() + long(v + 20)), normal) << "vertex " << k;
      EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + long(v + 20), bytes.begin() + long(v + 24)), tangent) << "vertex " << k;
    }
  }
  EXPECT_TRUE(exactDiffers) << "the estimate packs like the exact unit vectors in every row: the rows tell nothing";
}

// A billboard type outside 0-3 places nothing: the quad keeps its corners (z 0) whatever the particle's
// matrix, and its lit fields carry no normal or tangent (all bytes 0), also right after a quad of the
// batch that had them.
TEST(EffectRendererBatch, SpritesOfAnUnknownBillboardTypeCarryNoDirections) {
  rbMaterialEffect fx;
  SpriteNodeParams fixed;
  fixed.effect = fx.effect.Get();
  fixed.renderCommon = &fx.common;
  fixed.billboardType = 2;
  fixed.isRightHand = true;
  SpriteNodeParams unknown = fixed;
  unknown.billboardType = 4;
  SpriteInstanceParams sprite;
  sprite.globalMatrix = Affine3f::Identity;
  const Float2 corners[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
  for (int k = 0; k < 4; ++k) sprite.cornerPositions[k] = corners[k];
  SpriteInstanceParams moved = sprite;
  moved.globalMatrix.X.x = 3, moved.globalMatrix.Y.y = 2;
  moved.globalMatrix.SetTranslation(Vec3f(5, 6, 7));
  size_t first = 0;
  const std::vector<uint8_t> bytes = rbDrawSprites({{&fixed, &sprite}, {&unknown, &moved}}, first);
  for (int k = 0; k < 4; ++k) {
    const size_t lit = first + size_t(40 * k), bare = first + size_t(40 * (4 + k));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + long(lit + 16), bytes.begin() + long(lit + 24)),
              (std::vector<uint8_t>{128, 128, 255, 255, 255, 128, 128, 255}))
        << "the fixed quad, vertex " << k;
    EXPECT_EQ(rbFloatAt(bytes, bare + 0), corners[k].x) << "vertex " << k;
    EXPECT_EQ(rbFloatAt(bytes, bare + 4), corners[k].y) << "vertex " << k;
    EXPECT_EQ(rbFloatAt(bytes, bare + 8), 0.0f) << "vertex " << k;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + long(bare + 16), bytes.begin() + long(bare + 24)), std::vector<uint8_t>(8, 0))
        << "vertex " << k;
  }
}

// ---- Batch state of a node -------------------------------------------------------------------------------

// A material node's textures and depth slot: its own program with the background slot reserved and
// the depth slot after it; under the shared settings the plain program with the white texture, the
// usable material still keeping its depth slot; an unusable material (a uniform list of another
// length) the plain program with the colour slot and the empty second slot of a non-default
// material type, and a depth slot only where the back end samples depth.
TEST(EffectRendererBatch, MaterialNodesKeepTheirDepthSlotUnderTheSharedSettings) {
  const struct {
    bool shared, usable, depthSupported;
    int32_t kind, textureCount, depthIndex;
  } cases[] = {
      {false, true, false, SHADER_MATERIAL, 2, 1}, {true, true, false, SHADER_UNLIT, 2, 1},
      {true, false, false, SHADER_UNLIT, 1, -1},   {false, false, false, SHADER_UNLIT, 2, -1},
      {false, false, true, SHADER_UNLIT, 3, 2},
  };
  for (const auto &c : cases) {
    CountedPtr<rbRenderer> renderer(new rbRenderer(16));
    renderer->Core().depthTextureSupported = c.depthSupported;
    if (c.shared) renderer->SetSharedSettings(std::make_shared<SharedSettings>());
    rbMaterialEffect fx;
    fx.material->uniformCount = 1;
    fx.data.uniforms.push_back({1, 2, 3, 4});
    if (!c.usable) fx.data.uniforms.push_back({5, 6, 7, 8});
    SpriteNodeParams node;
    node.effect = fx.effect.Get();
    node.renderCommon = &fx.common;
    const RenderBatchState state = QuadNodeBatchState(node, *renderer, nullptr, nullptr);
    const std::string label = std::string(c.shared ? "shared " : "") + (c.usable ? "usable" : "unusable");
    EXPECT_EQ(state.collector.shaderKind, c.kind) << label;
    EXPECT_EQ(state.collector.textureCount, c.textureCount) << label;
    EXPECT_EQ(state.collector.depthTextureIndex, c.depthIndex) << label;
    EXPECT_EQ(state.collector.depthRequired, c.depthIndex >= 0) << label;
    EXPECT_EQ(state.collector.backgroundTextureIndex, -1) << label;
    EXPECT_EQ(state.collector.material.Get(), fx.material.Get()) << label;  // looked up, kept even when not used
    EXPECT_EQ(state.materialUniformCount, c.kind == SHADER_MATERIAL ? 1 : 0) << label;
  }
}

// ---- Reservations and node slots ------------------------------------------------------------------------

// A reservation with an empty queue starts where the ring lock will place it (ring offset 1000 and a
// lit quad of 160 bytes: 1120); equal states merge up to the square limit (2 here); a state differing
// only in custom data 2 is equal; no vertices, or a kind without a layout, reserve nothing.
TEST(EffectRendererBatch, ReservationsStartWhereTheRingWillPlaceThem) {
  CountedPtr<rbRenderer> r(new rbRenderer(16));
  r->GetVertexBuffer()->ringOffset = 1000;
  RenderBatchState lit;
  lit.collector.shaderKind = SHADER_LIT;
  int32_t stride = 0;
  uint8_t *data = nullptr;
  r->GetStandardRenderer()->BeginBatch(lit, 4, stride, data);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(stride, 40);
  r->GetStandardRenderer()->Flush();
  EXPECT_EQ(r->GetVertexBuffer()->lastOffset, 1120);
  EXPECT_EQ(r->draws, (std::vector<std::pair<int32_t, int32_t>>{{28, 1}}));

  r = CountedPtr<rbRenderer>(new rbRenderer(2));
  RenderBatchState unlit, other;
  other.customData2Count = 3;
  for (const RenderBatchState *s : {&unlit, &other, &unlit}) r->GetStandardRenderer()->BeginBatch(*s, 4, stride, data);
  EXPECT_EQ(r->GetStandardRenderer()->QueuedBatchCount(), 2u) << "two quads merge, the third starts a batch";
  r->draws.clear();
  r->GetStandardRenderer()->Flush();
  ASSERT_EQ(r->draws.size(), 2u);
  EXPECT_EQ(r->draws[0].second, 2);
  EXPECT_EQ(r->draws[1].second, 1);

  r->GetStandardRenderer()->BeginBatch(unlit, 0, stride, data);
  EXPECT_EQ(stride, 24);
  EXPECT_EQ(data, nullptr);
  RenderBatchState none;
  none.collector.shaderKind = 7;
  r->GetStandardRenderer()->BeginBatch(none, 4, stride, data);
  EXPECT_EQ(stride, 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(r->GetStandardRenderer()->QueuedBatchCount(), 0u);
}

// A flush locks the ring once for the span from the first queued batch to the end of the last, aligned
// to four vertices of the first batch: batches at 0 (10 unlit quads), 960 (12 lit quads) and 2880 (2
// unlit quads of another blend) lock 3072 bytes at 96. When the lock fails nothing is drawn and the
// queue waits; the next flush draws it with what came after, in one lock of 3168 bytes.
TEST(EffectRendererBatch, AFlushLocksTheQueuedSpanOnce) {
  CountedPtr<rbRenderer> r(new rbRenderer(100));
  rbMemoryVertices *ring = r->GetVertexBuffer();
  RenderBatchState unlit, lit, added, last;
  lit.collector.shaderKind = SHADER_LIT;
  added.alphaBlend = ALPHA_OPACITY;
  last.alphaBlend = ALPHA_SUB;
  const struct {
    const RenderBatchState *state;
    int32_t quads, stride, start;
  } batches[] = {{&unlit, 10, 24, 0}, {&lit, 12, 40, 960}, {&added, 2, 24, 2880}, {&last, 1, 24, 3072}};
  auto reserve = [&](int i) {
    int32_t stride = 0;
    uint8_t *data = nullptr;
    r->GetStandardRenderer()->BeginBatch(*batches[i].state, 4 * batches[i].quads, stride, data);
    ASSERT_NE(data, nullptr) << i;
    EXPECT_EQ(stride, batches[i].stride) << i;
    for (int32_t k = 0; k < 4 * batches[i].quads * stride; ++k) data[k] = uint8_t(k * 7 + i + 1);
  };
  for (int i = 0; i < 3; ++i) reserve(i);
  ASSERT_EQ(r->GetStandardRenderer()->QueuedBatchCount(), 3u);
  r->GetStandardRenderer()->Flush();
  EXPECT_EQ(ring->ringLocks, 1);
  EXPECT_EQ(ring->lastBytes, 3072);
  EXPECT_EQ(ring->lastAlignment, 96);
  EXPECT_EQ(ring->lastOffset, 0);
  EXPECT_EQ(r->draws, (std::vector<std::pair<int32_t, int32_t>>{{0, 10}, {24, 12}, {120, 2}}));
  for (int i = 0; i < 3; ++i) {
    const int32_t bytes = 4 * batches[i].quads * batches[i].stride;
    for (int32_t k = 0; k < bytes; k += 37) ASSERT_EQ(ring->memory[size_t(batches[i].start + k)], uint8_t(k * 7 + i + 1)) << i << " " << k;
  }
  EXPECT_EQ(r->GetStandardRenderer()->QueuedBatchCount(), 0u);

  r = CountedPtr<rbRenderer>(new rbRenderer(100));
  ring = r->GetVertexBuffer();
  for (int i = 0; i < 3; ++i) reserve(i);
  ring->failLocks = true;
  r->GetStandardRenderer()->Flush();
  EXPECT_TRUE(r->draws.empty());
  EXPECT_EQ(r->GetStandardRenderer()->QueuedBatchCount(), 3u);
  reserve(3);
  ring->failLocks = false;
  r->GetStandardRenderer()->Flush();
  EXPECT_EQ(ring->ringLocks, 2);
  EXPECT_EQ(ring->lastBytes, 3168);
  EXPECT_EQ(ring->lastAlignment, 96);
  EXPECT_EQ(r->draws, (std::vector<std::pair<int32_t, int32_t>>{{0, 10}, {24, 12}, {120, 2}, {128, 1}}));
  EXPECT_EQ(ring->memory[3072], uint8_t(4));
}

// A ribbon may reserve more quads than the renderer's square count in one batch (9000 with 8000
// squares); the flush draws only the first 8000.
TEST(EffectRendererBatch, ABatchPastTheSquareCountDrawsTheSquareCount) {
  CountedPtr<rbRenderer> r(new rbRenderer(8000));
  RenderBatchState unlit;
  int32_t stride = 0;
  uint8_t *data = nullptr;
  r->GetStandardRenderer()->BeginBatch(unlit, 4 * 9000, stride, data);
  ASSERT_NE(data, nullptr);
  r->GetStandardRenderer()->Flush();
  EXPECT_EQ(r->GetVertexBuffer()->lastBytes, 9000 * 96);
  EXPECT_EQ(r->draws, (std::vector<std::pair<int32_t, int32_t>>{{0, 8000}}));
}

// The built-in kinds' texture slots with the proxies in place of missing textures (white for colour,
// alpha, blend and blend alpha; normal for normal and UV distortion), the background slot of a
// distortion node (linear, clamp), the depth slot last where the back end samples depth, and the
// wireframe override (kind 0, white, opaque).
TEST(EffectRendererBatch, NodeSlotsTakeTheirProxies) {
  CountedPtr<rbRenderer> r(new rbRenderer(4));
  CountedPtr<Backend::Texture> white(new Backend::Texture()), normal(new Backend::Texture());
  r->Core().whiteProxyTexture = white;
  r->Core().normalProxyTexture = normal;
  Backend::Texture *const w = white.Get(), *const n = normal.Get();
  const struct {
    const char *what;
    int32_t type;
    bool cutoff, depth;
    int32_t kind;
    std::vector<Backend::Texture *> slots;  // before the depth slot
    int32_t background;
  } cases[] = {
      {"default", 0, false, false, SHADER_UNLIT, {w}, -1},
      {"default, depth sampled", 0, false, true, SHADER_UNLIT, {w}, -1},
      {"alpha cutoff", 0, true, false, SHADER_ADVANCED_UNLIT, {w, w, n, w, w, n}, -1},
      {"lit", 7, false, false, SHADER_LIT, {w, n}, -1},
      {"lit, alpha cutoff", 7, true, true, SHADER_ADVANCED_LIT, {w, n, w, n, w, w, n}, -1},
      {"distortion", 6, false, false, SHADER_DISTORTION, {w, nullptr}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    r->Core().depthTextureSupported = c.depth;
    BasicRenderParams common;
    common.materialKind = c.type;
    common.alphaCutoffEnabled = c.cutoff;
    SpriteNodeParams node;
    node.renderCommon = &common;
    const RenderBatchState state = QuadNodeBatchState(node, *r, nullptr, nullptr);
    const NodeParameterCollector &k = state.collector;
    EXPECT_EQ(k.shaderKind, c.kind);
    ASSERT_EQ(k.textureCount, int32_t(c.slots.size()) + (c.depth ? 1 : 0));
    for (size_t i = 0; i < c.slots.size(); ++i) EXPECT_EQ(k.textures[i].Get(), c.slots[i]) << "slot " << i;
    EXPECT_EQ(k.depthTextureIndex, c.depth ? int32_t(c.slots.size()) : -1);
    EXPECT_EQ(k.backgroundTextureIndex, c.background);
    EXPECT_EQ(k.backgroundRequired, c.background >= 0);
    if (c.background >= 0) {
      EXPECT_EQ(k.textureFilters[c.background], FILTER_LINEAR);
      EXPECT_EQ(k.textureWraps[c.background], WRAP_CLAMP);
    }
  }
  r->Core().depthTextureSupported = false;
  r->SetRenderMode(RENDER_MODE_WIREFRAME);
  BasicRenderParams common;
  common.materialKind = 7;
  common.alphaCutoffEnabled = true;
  SpriteNodeParams node;
  node.renderCommon = &common;
  const RenderBatchState state = QuadNodeBatchState(node, *r, nullptr, nullptr);
  EXPECT_EQ(state.collector.shaderKind, SHADER_UNLIT);
  EXPECT_EQ(state.collector.textureCount, 1);
  EXPECT_EQ(state.collector.textures[0].Get(), w);
  EXPECT_EQ(state.alphaBlend, ALPHA_OPACITY);
}

// Lists of up to 32 entries keep equal keys in arrival order, in either direction.
TEST(EffectRendererBatch, EqualDepthKeysKeepTheirArrivalOrder) {
  struct Entry {
    float key;
    int id;
  };
  for (const int32_t mode : {1, 2}) {
    std::vector<Entry> entries;
    for (int i = 0; i < 32; ++i) entries.push_back({float(i % 3), i});
    SortInstancesByDepth(entries.data(), entries.data() + entries.size(), mode);
    for (size_t i = 1; i < entries.size(); ++i) {
      const Entry &a = entries[i - 1], &b = entries[i];
      EXPECT_TRUE(mode == 1 ? a.key <= b.key : a.key >= b.key) << mode << " at " << i;
      if (a.key == b.key) {
        EXPECT_LT(a.id, b.id) << mode << " at " << i;
      }
    }
  }
}

// ---- Vertices past a stride ------------------------------------------------------------------------------

// A stride below the vertex layout writes nothing (the last vertex would run past the reservation);
// the layout's own stride writes the vertices and, with room, the custom data after them. Custom data
// counts outside 0..4 give a material vertex no size, so nothing is reserved for it.
TEST(EffectRendererBatch, StridesBelowTheLayoutWriteNothing) {
  VertexLit v[4];
  std::memset(v, 0x11, sizeof(v));
  SpriteInstanceParams in;
  for (int i = 0; i < 4; ++i) in.customData1[i] = 100.0f + float(i), in.customData2[i] = 200.0f;
  const struct {
    int32_t stride, custom1;
    size_t written;  // bytes of the 4 x stride range written (the rest keeps the fill)
  } cases[] = {{20, 0, 0}, {36, 0, 0}, {32, 2, 0}, {40, 0, 160}, {48, 2, 192}};
  for (const auto &c : cases) {
    std::vector<uint8_t> area(4 * size_t(c.stride) + 64, 0xEE);
    WriteVertices(area.data(), c.stride, v, 4, in, c.custom1, 0);
    size_t changed = 0;
    for (size_t i = 0; i < area.size(); ++i) changed += area[i] != 0xEE ? 1 : 0;
    EXPECT_EQ(changed, c.written) << c.stride << " " << c.custom1;
    for (size_t i = 4 * size_t(c.stride); i < area.size(); ++i) ASSERT_EQ(area[i], 0xEE) << c.stride << " byte " << i;
    if (c.custom1 > 0 && c.written > 0) {
      EXPECT_EQ(rbFloatAt(area, size_t(c.stride) + 44), 101.0f);
    }
  }
  EXPECT_EQ(GetVertexSize(SHADER_MATERIAL, 4, 4), 72);
  EXPECT_EQ(GetVertexSize(SHADER_MATERIAL, 5, 0), 0);
  EXPECT_EQ(GetVertexSize(SHADER_MATERIAL, 0, -1), 0);
  EXPECT_EQ(GetVertexSize(SHADER_MATERIAL, 0x40000000, 0x40000000), 0);

  // A material of five floats of custom data (no loader makes one) draws nothing.
  CountedPtr<rbRenderer> renderer(new rbRenderer(16));
  rbMaterialEffect fx;
  fx.material->customData1Count = 5;
  SpriteNodeParams node;
  node.effect = fx.effect.Get();
  node.renderCommon = &fx.common;
  node.billboardType = 2;
  SpriteInstanceParams sprite;
  CountedPtr<rbSprites> sprites(new rbSprites(renderer.Get(), nullptr));
  sprites->BeginDraw(&node, 1, nullptr);
  sprites->DrawInstance(&node, &sprite, nullptr);
  sprites->EndDraw(&node, nullptr);
  EXPECT_EQ(renderer->GetStandardRenderer()->QueuedBatchCount(), 0u);
}

// ---- Flush -------------------------------------------------------------------------------------------------

// The camera and projection of the block tests, and their product worked out by hand.
struct rbBlockScene {
  Float4x4 camera, projection;
  rbBlockScene() {
    camera.m[0][0] = 2;
    camera.m[3][0] = 1, camera.m[3][1] = 2, camera.m[3][2] = 3;
    projection.m[0][0] = 0.5f, projection.m[1][1] = 0.25f, projection.m[2][2] = 0.75f;
    projection.m[2][3] = 1, projection.m[3][2] = -0.5f, projection.m[3][3] = 0;
  }
  void Apply(rbRenderer &r) const {
    r.SetCameraMatrix(camera);
    r.SetProjectionMatrix(projection);
  }
  static std::vector<float> Matrix(const Float4x4 &m) { return std::vector<float>(&m.m[0][0], &m.m[0][0] + 16); }
  static std::vector<float> Product() { return {1, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.75f, 1, 0.5f, 0.5f, 1.75f, 3}; }
};

std::vector<float> rbMatrixAt(const std::vector<uint8_t> &bytes, size_t offset) {
  std::vector<float> m;
  for (size_t i = 0; i < 16; ++i) m.push_back(rbFloatAt(bytes, offset + 4 * i));
  return m;
}

// The built-in programs' blocks after a flush, entry by entry, against the tables: the vertex block of
// every kind, the 288-byte pixel block with and without light values, and the 128-byte distortion
// block; the texture UV style (1, -1) of origin 1 and the background's (0, 1) of origin 0; soft
// distances times the magnification with w = 1; the depth terms of the projection without a depth
// texture; the colour-space flag; the light direction by the reciprocal-square-root estimate.
TEST(EffectRendererBatch, BuiltInUniformBlocksFollowTheirTables) {
  CountedPtr<rbRenderer> r(new rbRenderer(16));
  const rbBlockScene scene;
  scene.Apply(*r);
  r->SetUVOrigin(1);
  r->SetBackgroundUVOrigin(0);
  r->SetColorSpaceFlag(true);
  r->SetLightDirection(Float3(1, 2, 2));
  r->SetLightColor(Rgba8(255, 51, 0, 255));
  r->SetAmbientColor(Rgba8(0, 102, 255, 51));
  RenderBatchState base;
  const int32_t flipbook[5] = {1, 2, 3, 4, 5};
  std::copy(flipbook, flipbook + 5, base.flipbookSettings);
  const float flipbookUV[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  std::copy(flipbookUV, flipbookUV + 4, base.flipbookUVParams);
  base.uvDistortionIntensity = 0.5f, base.blendUVDistortionIntensity = 0.25f, base.textureBlendType = 2;
  base.emissiveScaling = 3, base.edgeThreshold = 0.3f, base.edgeColorScaling = 2;
  base.edgeColor[0] = 255, base.edgeColor[1] = 0, base.edgeColor[2] = 51, base.edgeColor[3] = 102;
  base.softParticleFar = 10, base.magnification = 2, base.distortionIntensity = 0.625f;
  const float r3 = rbEstimate(9.0f);
  const struct {
    const char *what;
    int32_t kind, materialType;
    bool distortion;
  } cases[] = {{"unlit", SHADER_UNLIT, 0, false}, {"lit", SHADER_LIT, 7, false}, {"distortion", SHADER_DISTORTION, 6, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RenderBatchState state = base;
    state.collector.shaderKind = c.kind;
    state.materialType = c.materialType;
    state.distortion = c.distortion;
    int32_t stride = 0;
    uint8_t *data = nullptr;
    r->GetStandardRenderer()->BeginBatch(state, 4, stride, data);
    ASSERT_NE(data, nullptr);
    std::memset(r->SelectShader(c.kind)->pixel.data(), 0x7F, r->SelectShader(c.kind)->pixel.size());
    r->GetStandardRenderer()->Flush();
    const std::vector<uint8_t> &vs = r->SelectShader(c.kind)->vertex, &ps = r->SelectShader(c.kind)->pixel;
    EXPECT_EQ(rbMatrixAt(vs, 0), rbBlockScene::Matrix(scene.camera));
    EXPECT_EQ(rbMatrixAt(vs, 64), rbBlockScene::Product());
    EXPECT_EQ(rbFloatAt(vs, 128), 1.0f);
    EXPECT_EQ(rbFloatAt(vs, 132), -1.0f);
    EXPECT_EQ(rbFloats4(vs, 144), std::vector<float>({1, 2, 4, 5}));
    EXPECT_EQ(rbFloats4(vs, 160), std::vector<float>({0.1f, 0.2f, 0.3f, 0.4f}));
    if (c.distortion) {
      EXPECT_EQ(rbFloatAt(ps, 0), 0.625f);
      EXPECT_EQ(std::vector<float>({rbFloatAt(ps, 16), rbFloatAt(ps, 20)}), std::vector<float>({0, 1}));
      EXPECT_EQ(std::vector<float>({rbFloatAt(ps, 32), rbFloatAt(ps, 36)}), std::vector<float>({1, 3}));
      EXPECT_EQ(rbFloats4(ps, 48), std::vector<float>({0.5f, 0.25f, 1, -1}));
      EXPECT_EQ(rbFloatAt(ps, 64), 2.0f);
      EXPECT_EQ(rbFloats4(ps, 80), std::vector<float>({20, 0, 0, 1}));
      EXPECT_EQ(std::vector<float>({rbFloatAt(ps, 96), rbFloatAt(ps, 100)}), std::vector<float>({0, 1}));
      EXPECT_EQ(rbFloats4(ps, 112), std::vector<float>({0.75f, -0.5f, 1, 0}));
      continue;
    }
    if (c.materialType == 7) {
      EXPECT_EQ(rbFloats4(ps, 0), std::vector<float>({r3, 2 * r3, 2 * r3, 1}));
      EXPECT_EQ(rbFloats4(ps, 16), std::vector<float>({1, 0.2f, 0, 1}));
      EXPECT_EQ(rbFloats4(ps, 32), std::vector<float>({0, 0.4f, 1, 0.2f}));
      EXPECT_EQ(rbFloats4(ps, 96), std::vector<float>({0, 0, 0, 0})) << "cleared before it is filled";
    }
    EXPECT_EQ(std::vector<float>({rbFloatAt(ps, 48), rbFloatAt(ps, 52)}), std::vector<float>({1, 3}));
    EXPECT_EQ(rbFloats4(ps, 64), std::vector<float>({0.5f, 0.25f, 1, -1}));
    EXPECT_EQ(rbFloatAt(ps, 80), 2.0f);
    EXPECT_EQ(rbFloatAt(ps, 112), 0.0f);
    EXPECT_EQ(rbFloatAt(ps, 160), 3.0f);
    EXPECT_EQ(rbFloats4(ps, 176), std::vector<float>({1, 0, 0.2f, 0.4f}));
    EXPECT_EQ(std::vector<float>({rbFloatAt(ps, 192), rbFloatAt(ps, 196)}), std::vector<float>({0.3f, 2}));
    EXPECT_EQ(rbFloats4(ps, 208), std::vector<float>({20, 0, 0, 1}));
    EXPECT_EQ(std::vector<float>({rbFloatAt(ps, 224), rbFloatAt(ps, 228)}), std::vector<float>({0, 1}));
    EXPECT_EQ(rbFloats4(ps, 240), std::vector<float>({0.75f, -0.5f, 1, 0}));
    EXPECT_EQ(std::vector<float>({rbFloatAt(ps, 256), rbFloatAt(ps, 260)}), std::vector<float>({0, 1}));
    EXPECT_EQ(rbFloats4(ps, 272), std::vector<float>({1, 0, 0, 0}));
  }
  // Soft-particle distances all 0: (0, 0, 0, 0).
  RenderBatchState hard = base;
  hard.softParticleFar = 0;
  int32_t stride = 0;
  uint8_t *data = nullptr;
  r->GetStandardRenderer()->BeginBatch(hard, 4, stride, data);
  r->GetStandardRenderer()->Flush();
  EXPECT_EQ(rbFloats4(r->SelectShader(SHADER_UNLIT)->pixel, 208), std::vector<float>({0, 0, 0, 0}));
}

// A material with a refraction shader draws each batch twice: pass 0 through the refraction shader
// (which needs the background), its pixel block holding the camera matrix at 128 and the node's
// uniforms from 192; pass 1 through its standard shader, uniforms from 128. The material vertex and
// pixel blocks hold the camera, the projection, both UV styles, the time, magnification, colour-space
// value and local time, the camera position, the depth terms and the light (direction by the estimate).
TEST(EffectRendererBatch, RefractingMaterialsDrawTwiceWithTheCameraInTheFirstPass) {
  CountedPtr<rbRenderer> r(new rbRenderer(16));
  const rbBlockScene scene;
  scene.Apply(*r);
  r->SetUVOrigin(0);
  r->SetBackgroundUVOrigin(1);
  r->SetTime(1.5f);
  r->SetLightDirection(Float3(0, 0, 4));
  r->SetLightColor(Rgba8(255, 255, 255, 255));
  r->SetAmbientColor(Rgba8(0, 0, 0, 255));
  rbShader standard, refraction;
  standard.ResizeVertexUniforms(176 + 16), standard.ResizePixelUniforms(128 + 16);
  refraction.ResizeVertexUniforms(176 + 16), refraction.ResizePixelUniforms(192 + 16);
  rbMaterialEffect fx;
  fx.material->hasRefraction = true;
  fx.material->shaders[MATERIAL_SHADER_STANDARD] = &standard;
  fx.material->shaders[MATERIAL_SHADER_REFRACTION] = &refraction;
  RenderBatchState state;
  state.collector.shaderKind = SHADER_MATERIAL;
  state.collector.material = fx.material;
  state.collector.materialParams = &fx.data;
  state.magnification = 2, state.localTime = 0.25f;
  state.materialUniformCount = 1;
  const float uniform[4] = {5, 6, 7, 8};
  std::memcpy(state.materialUniforms[0], uniform, 16);
  auto flush = [&]() {
    int32_t stride = 0;
    uint8_t *data = nullptr;
    r->GetStandardRenderer()->BeginBatch(state, 4, stride, data);
    EXPECT_EQ(stride, 40);
    r->draws.clear();
    r->GetStandardRenderer()->Flush();
  };
  // Without a background only the standard pass draws.
  flush();
  EXPECT_EQ(r->draws.size(), 1u);
  r->SetBackgroundTexture(CountedPtr<Backend::Texture>(new Backend::Texture()));
  flush();
  EXPECT_EQ(r->draws.size(), 2u);
  const std::vector<float> uvStyles = {0, 1, 1, -1}, predefined = {1.5f, 2, 0, 0.25f};
  for (const rbShader *shader : {&refraction, &standard}) {
    const bool first = shader == &refraction;
    SCOPED_TRACE(first ? "refraction pass" : "standard pass");
    EXPECT_EQ(rbMatrixAt(shader->vertex, 0), rbBlockScene::Matrix(scene.camera));
    EXPECT_EQ(rbMatrixAt(shader->vertex, 64), rbBlockScene::Matrix(scene.projection));
    EXPECT_EQ(rbFloats4(shader->vertex, 128), uvStyles);
    EXPECT_EQ(rbFloats4(shader->vertex, 144), predefined);
    const Float3 eye = r->GetCameraPosition();
    EXPECT_EQ(rbFloats4(shader->vertex, 160), std::vector<float>({eye.x, eye.y, eye.z, 1}));
    EXPECT_EQ(rbFloats4(shader->vertex, 176), std::vector<float>({5, 6, 7, 8}));
    EXPECT_EQ(rbFloats4(shader->pixel, 0), uvStyles);
    EXPECT_EQ(rbFloats4(shader->pixel, 16), predefined);
    EXPECT_EQ(std::vector<float>({rbFloatAt(shader->pixel, 48), rbFloatAt(shader->pixel, 52)}), std::vector<float>({0, 1}));
    EXPECT_EQ(rbFloats4(shader->pixel, 64), std::vector<float>({0.75f, -0.5f, 1, 0}));
    EXPECT_EQ(rbFloats4(shader->pixel, 80), std::vector<float>({0, 0, 4 * rbEstimate(16), 1}));
    EXPECT_EQ(rbFloats4(shader->pixel, 96), std::vector<float>({1, 1, 1, 1}));
    EXPECT_EQ(rbFloats4(shader->pixel, 112), std::vector<float>({0, 0, 0, 1}));
    if (first) {
      EXPECT_EQ(rbMatrixAt(shader->pixel, 128), rbBlockScene::Matrix(scene.camera));
      EXPECT_EQ(rbFloats4(shader->pixel, 192), std::vector<float>({5, 6, 7, 8}));
    } else {
      EXPECT_EQ(rbFloats4(shader->pixel, 128), std::vector<float>({5, 6, 7, 8}));
    }
  }
  state = RenderBatchState();
  fx.material->shaders[MATERIAL_SHADER_STANDARD] = fx.material->shaders[MATERIAL_SHADER_REFRACTION] = nullptr;
}

// ---- Renderer base slots ----------------------------------------------------------------------------------

// Through the base: the loss and reset reach the back end's; Reserved lets its argument go; a proxy
// texture is let go and its holder emptied; a renderer without a device makes no proxy, and a proxy
// type other than 0 and 1 gives none.
TEST(EffectRendererBatch, TheBaseSlotsOfLossResetReservedAndProxies) {
  CountedPtr<rbRenderer> owner(new rbRenderer(4));
  Renderer &base = *owner;
  base.OnLostDevice();
  base.OnResetDevice();
  base.OnResetDevice();
  EXPECT_EQ(owner->losses, 1);
  EXPECT_EQ(owner->resets, 2);
  CountedPtr<ReferenceObject> object(new ReferenceObject());
  base.Reserved(object);
  EXPECT_EQ(object->GetRefCount(), 1);
  CountedPtr<Backend::Texture> texture(new Backend::Texture());
  CountedPtr<Backend::Texture> holder = texture;
  ASSERT_EQ(texture->GetRefCount(), 2);
  base.FreeProxyTexture(holder);
  EXPECT_FALSE(holder);
  EXPECT_EQ(texture->GetRefCount(), 1);
  EXPECT_FALSE(base.MakeProxyTexture(PROXY_WHITE));
  EXPECT_FALSE(base.Core().GetProxyTexture(5));
  // A front direction too short to normalise: the warning, then (0, 0, 1); the position is kept.
  testing::internal::CaptureStdout();
  base.SetCameraVectors(Float3(0.00005f, 0, 0), Float3(1, 2, 3));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning : cameraFrontDirection is too small.\n");
  EXPECT_EQ(base.GetCameraFrontDirection().z, 1.0f);
  EXPECT_EQ(base.GetCameraPosition().y, 2.0f);
}

// ---- Storage through the aligned hooks -------------------------------------------------------------------

std::vector<std::pair<uint32_t, uint32_t>> g_rbTaken;
std::vector<uint32_t> g_rbGiven;

// Counts the aligned hooks' blocks while alive; the previous hooks still do the work.
struct rbCountingHooks {
  AllocateHook allocate = GetAllocateHook();
  DeallocateHook deallocate = GetDeallocateHook();
  AlignedAllocateHook aligned = GetAlignedAllocateHook();
  AlignedDeallocateHook alignedFree = GetAlignedDeallocateHook();
  rbCountingHooks() {
    g_rbTaken.clear(), g_rbGiven.clear();
    const AlignedAllocateHook next = aligned;
    const AlignedDeallocateHook nextFree = alignedFree;
    SetAllocationHooks(
        allocate, deallocate,
        [next](uint32_t size, uint32_t alignment) {
          g_rbTaken.emplace_back(size, alignment);
          return next(size, alignment);
        },
        [nextFree](void *block, uint32_t size) {
          g_rbGiven.push_back(size);
          nextFree(block, size);
        });
  }
  ~rbCountingHooks() { SetAllocationHooks(allocate, deallocate, aligned, alignedFree); }
  static long Taken(size_t size) {
    return long(std::count(g_rbTaken.begin(), g_rbTaken.end(), std::make_pair(uint32_t(size), 16u)));
  }
  static long Given(size_t size) { return long(std::count(g_rbGiven.begin(), g_rbGiven.end(), uint32_t(size))); }
};

// The sprite renderer's sort entries (room for the square maximum, taken at construction), the
// standard renderer's queue, a DDS file's levels and a ribbon group's instances come from the aligned
// hooks and go back through them.
TEST(EffectRendererBatch, LayerVectorsComeFromTheAlignedHooks) {
  const size_t sortRoom = 5 * sizeof(rbSprites::SortEntry);
  const size_t ribbonRoom = 3 * sizeof(RibbonInstanceParams);
  {
    rbCountingHooks hooks;
    {
      CountedPtr<rbRenderer> renderer(new rbRenderer(5));
      CountedPtr<rbSprites> sprites(new rbSprites(renderer.Get(), nullptr));
      EXPECT_EQ(rbCountingHooks::Taken(sortRoom), 1) << "sort entries";

      RenderBatchState state;
      int32_t stride = 0;
      uint8_t *data = nullptr;
      renderer->GetStandardRenderer()->BeginBatch(state, 4, stride, data);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(rbCountingHooks::Taken(sizeof(QueuedBatch)), 1) << "queued batches";
      renderer->GetStandardRenderer()->Flush();

      BasicRenderParams common;
      RibbonNodeParams node;
      node.renderCommon = &common;
      node.splineDivision = 1;
      CountedPtr<rbRibbons> ribbons(new rbRibbons(renderer.Get(), nullptr));
      ribbons->BeginGroup(&node, 3, nullptr);
      for (int32_t i = 0; i < 2; ++i) {
        RibbonInstanceParams in;
        in.instanceCount = 3, in.instanceIndex = i;
        ribbons->DrawInstance(&node, &in, nullptr);
      }
      EXPECT_EQ(rbCountingHooks::Taken(ribbonRoom), 1) << "ribbon group";
    }
    DdsReader dds;
    std::vector<uint8_t> file(128, 0);
    std::memcpy(file.data(), "DDS ", 4);
    const uint32_t header[] = {6, 10, 0, 0, 3};  // height, width, pitch, depth, levels (offsets 12 to 28)
    std::memcpy(file.data() + 12, header, sizeof(header));
    std::memcpy(file.data() + 84, "DXT1", 4);
    file.resize(128 + 48 + 16 + 8, 0x5A);
    ASSERT_TRUE(dds.Read(file.data(), int32_t(file.size())));
    ASSERT_EQ(dds.levels.size(), 3u);
    EXPECT_GE(rbCountingHooks::Taken(sizeof(DdsLevel)), 1) << "DDS levels";
  }
  EXPECT_EQ(rbCountingHooks::Given(sortRoom), 1);
  EXPECT_EQ(rbCountingHooks::Given(sizeof(QueuedBatch)), rbCountingHooks::Taken(sizeof(QueuedBatch)));
  EXPECT_EQ(rbCountingHooks::Given(ribbonRoom), 1);
  long taken = 0, given = 0;
  for (const auto &[size, alignment] : g_rbTaken) taken += size;
  for (uint32_t size : g_rbGiven) given += size;
  EXPECT_EQ(taken, given);
}

// ---- Renderer base -----------------------------------------------------------------------------------------

// A fresh renderer's values; the camera of a view matrix (a pure translation: the eye at -t, looking
// down +z; a turn about y: the front is the matrix's third column); the camera-projection product
// only after the next pass begins.
TEST(EffectRendererBatch, FreshValuesAndTheCameraOfAViewMatrix) {
  CountedPtr<rbRenderer> r(new rbRenderer(4));
  const Float3 front = r->GetCameraFrontDirection(), light = r->GetLightDirection();
  EXPECT_EQ(std::vector<float>({front.x, front.y, front.z}), std::vector<float>({0, 0, 1}));
  EXPECT_EQ(std::vector<float>({light.x, light.y, light.z}), std::vector<float>({1, 1, 1}));
  EXPECT_EQ(r->GetLightColor().r, 255);
  EXPECT_EQ(r->GetAmbientColor().g, 40);
  EXPECT_EQ(r->GetAmbientColor().a, 255);
  EXPECT_EQ(r->GetCameraProjectionMatrix().m[0][0], 0.0f);
  EXPECT_EQ(r->GetProjectionMatrix().m[3][3], 0.0f);
  r->SetLightDirection(Float3(0, 0, 0));
  EXPECT_EQ(r->GetLightDirection().x, 0.0f);  // never normalised

  Float4x4 view;
  view.m[3][0] = 2, view.m[3][1] = -3, view.m[3][2] = 5;
  r->SetCameraMatrix(view);
  const Float3 eye = r->GetCameraPosition();
  EXPECT_EQ(std::vector<float>({eye.x, eye.y, eye.z}), std::vector<float>({-2, 3, -5}));
  // A quarter turn about y (x' = -z, z' = x) after moving the world by (0, 0, -4).
  Float4x4 turn;
  turn.m[0][0] = 0, turn.m[0][2] = 1, turn.m[2][0] = -1, turn.m[2][2] = 0;
  turn.m[3][2] = -4;
  r->SetCameraMatrix(turn);
  const Float3 f = r->GetCameraFrontDirection(), p = r->GetCameraPosition();
  EXPECT_NEAR(f.x, 1.0f, 1e-6f);
  EXPECT_NEAR(f.z, 0.0f, 1e-6f);
  // The eye is the world point the view maps to the origin: (4, 0, 0).
  EXPECT_NEAR(p.x, 4.0f, 1e-6f);
  EXPECT_NEAR(p.y, 0.0f, 1e-6f);
  EXPECT_NEAR(p.z, 0.0f, 1e-6f);

  Float4x4 projection;
  projection.m[0][0] = 2;
  r->SetProjectionMatrix(projection);
  EXPECT_EQ(r->GetCameraProjectionMatrix().m[0][0], 0.0f);
  r->BeginDrawPass();
  // camera x projection: row 2 of the turn (-1, 0, 0, 0) times projection column 0 (2, 0, 0, 0).
  EXPECT_EQ(r->GetCameraProjectionMatrix().m[2][0], -2.0f);
  EXPECT_EQ(r->GetCameraProjectionMatrix().m[0][2], 1.0f);
  r->EndDrawPass();
}

// ---- Placement helpers -------------------------------------------------------------------------------------

// The depth offset moves a particle toward the camera and the rescale flag shrinks it with the distance
// left; the scaling suppression grows it with distance; nothing changes without either. The direction
// to the camera is normalised by the reciprocal-square-root estimate: an offset of 2 from 10 lands at
// 10 - 2 x 10 x estimate(100), about 8; the distances themselves are exact.
TEST(EffectRendererBatch, DepthAdjustmentsOfHandWorkedPlacements) {
  const Vec3f camera(0, 0, 0);
  const struct {
    float offset, suppression, z;
    bool rescale;
    float wantZ, wantScale;
  } cases[] = {
      {0, 1, 10, false, 10, 1},   {2, 1, 10, false, 8, 1},  {2, 1, 10, true, 8, 0.8f},
      {0, 0, 64, false, 64, 2},   {0, 0.5f, 32, false, 32, 1}, {0, 0, 0, false, 0, 1},
  };
  for (const auto &c : cases) {
    DepthAdjustment d;
    d.offset = c.offset, d.suppression = c.suppression, d.rescale = c.rescale;
    Vec3f t(0, 0, c.z), s(1, 2, 3);
    AdjustForDepthVec(t, s, camera, d);
    // The estimate is good to about 12 bits: "about 8".
    EXPECT_NEAR(t.z, c.wantZ, 8e-4f * c.wantZ) << c.offset << " " << c.suppression << " " << c.z;
    const float estimated = c.offset != 0 ? c.z - c.offset * c.z * rbEstimate(c.z * c.z) : c.z;
    EXPECT_NEAR(t.z, estimated, 1e-5f) << c.offset << " " << c.suppression << " " << c.z;
    EXPECT_NEAR(s.x, c.wantScale, 1e-5f) << c.offset << " " << c.suppression << " " << c.z;
    EXPECT_NEAR(s.z, 3 * c.wantScale, 1e-5f) << c.offset << " " << c.suppression << " " << c.z;
    Affine3f m = Affine3f::Identity;
    m.Z.w = c.z;
    AdjustForDepthMatrix(m, camera, d);
    EXPECT_NEAR(m.Z.w, estimated, 1e-5f);
    EXPECT_NEAR(m.X.x, c.wantScale, 1e-5f);
    EXPECT_NEAR(m.Z.z, c.wantScale, 1e-5f);
  }
}

// Billboard frames: facing the camera (type 0), keeping the particle's roll (type 3, rolled a quarter
// turn: x becomes the frame's y and y its -x), keeping the particle's y axis (type 1); types 2 and 7
// write nothing. The directions are normalised by the reciprocal-square-root estimate (up to its
// precision); the type-0 x axis is (1, 0, 0) times estimate(1) exactly.
TEST(EffectRendererBatch, BillboardFramesOfHandWorkedParticles) {
  const Vec3f front(0, 0, 1);
  Affine3f rolled = Affine3f::Identity;
  // Axes are the columns: x axis (0, 2, 0) (scale 2), y axis (-1, 0, 0), translation (1, 2, 3).
  rolled.X = Vec3f(0, -1, 0, 1);
  rolled.Y = Vec3f(2, 0, 0, 2);
  rolled.Z = Vec3f(0, 0, 1, 3);
  const struct {
    int32_t type;
    float x[3], f[3], y[3];
  } cases[] = {{0, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {3, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}}, {1, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}}};
  for (const auto &c : cases) {
    Affine3f r = Affine3f::Identity;
    Vec3f s, x, f;
    BuildBillboardFrame(c.type, r, s, x, f, c.type == 0 ? Affine3f::Identity : rolled, front);
    constexpr float kEstimate = 8e-4f;  // two estimates, each good to 1.5 x 2^-12
    EXPECT_NEAR(x.x, c.x[0], kEstimate) << c.type;
    EXPECT_NEAR(x.y, c.x[1], kEstimate) << c.type;
    EXPECT_NEAR(x.z, c.x[2], kEstimate) << c.type;
    EXPECT_NEAR(f.z, c.f[2], kEstimate) << c.type;
    // The frame's y axis is the matrix's second column.
    EXPECT_NEAR(r.X.y, c.y[0], kEstimate) << c.type;
    EXPECT_NEAR(r.Y.y, c.y[1], kEstimate) << c.type;
    EXPECT_NEAR(r.Z.y, c.y[2], kEstimate) << c.type;
    if (c.type == 0) {
      EXPECT_EQ(x.x, rbEstimate(1.0f));
    }
    if (c.type != 0) {
      EXPECT_NEAR(s.x, 2.0f, 1e-5f) << c.type;
      EXPECT_NEAR(s.y, 1.0f, 1e-5f) << c.type;
      EXPECT_EQ(std::vector<float>({r.X.w, r.Y.w, r.Z.w}), std::vector<float>({1, 2, 3})) << c.type;
    }
  }
  for (const int32_t type : {2, 7}) {
    Affine3f r = Affine3f::Identity;
    Vec3f s(9, 9, 9), x(9, 9, 9), f(9, 9, 9);
    BuildBillboardFrame(type, r, s, x, f, rolled, front);
    EXPECT_EQ(std::vector<float>({s.x, x.y, f.z, r.X.x, r.X.w}), std::vector<float>({9, 9, 9, 1, 0})) << type;
  }
}

// A gradient of one colour key and no alpha keys: the key repeated past position 1, alpha 1 throughout.
TEST(EffectRendererBatch, GradientVectorsRepeatTheLastKeyPastTheEnd) {
  Gradient g;
  g.colorCount = 1, g.alphaCount = 0;
  g.colorKeys[0].position = 0.5f;
  g.colorKeys[0].r = 1, g.colorKeys[0].g = 0.5f, g.colorKeys[0].b = 0, g.colorKeys[0].intensity = 2;
  float v[13][4];
  GradientToVectors(g, v);
  EXPECT_EQ(std::vector<float>(v[0], v[0] + 4), std::vector<float>({1, 0, 0, 0}));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(std::vector<float>(v[1 + i], v[1 + i] + 4), std::vector<float>({2, 1, 0, 0.5f + float(i)})) << i;
  }
  for (int j = 9; j < 13; ++j) EXPECT_EQ(std::vector<float>(v[j], v[j] + 4), std::vector<float>({1, 0, 1, 0})) << j;
}

// ---- Model material uniforms on a device -------------------------------------------------------------------

// A model renderer of its own on a Direct3D 11 device, whose model particles all draw the square model.
class EffectRendererBatchModels : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(d3d.device, nullptr);
    renderer = PyrelithRendererDX11::RendererImplemented::Create(d3d.device, d3d.context, 64);
    ASSERT_TRUE(renderer);
    mesh = fxpicture::MakeSquareModel();
    fxpicture::PictureModel() = mesh.Get();
    models = PyrelithRendererDX11::ModelRenderer::Create(renderer, nullptr, fxpicture::LookupPictureModel);
    ASSERT_TRUE(models);
  }
  void TearDown() override {
    models.Reset();
    fxpicture::PictureModel() = nullptr;
  }
  fxtest::D3D11Device d3d;
  CountedPtr<PyrelithRendererDX11::RendererImplemented> renderer;
  CountedPtr<Model> mesh;
  CountedPtr<PyrelithRendererDX11::ModelRenderer> models;
};

// The renderer's proxy texels. The six Direct3D 11 model programs' blocks for 40 models a draw (advanced 160 + 208 N, standard
// 128 + 96 N; pixel 288, distortion 128). A model node's material with more uniforms than a sprite
// batch keeps: every one of them reaches the material's model block, in list order, after the shared
// vectors (no custom data); the light direction (1, 1, 1) normalised by the estimate. The mesh goes on
// a device of the model renderer's own.
TEST_F(EffectRendererBatchModels, ModelMaterialsGetEveryUniformOfTheirList) {
  // The renderer's proxy textures: one white texel, one flat normal.
  const std::vector<std::vector<uint8_t>> texels = {{0xFF, 0xFF, 0xFF, 0xFF}, {0x7F, 0x7F, 0xFF, 0xFF}};
  for (int32_t type : {PROXY_WHITE, PROXY_NORMAL}) {
    CountedPtr<Backend::Texture> proxy = renderer->Core().GetProxyTexture(type);
    ASSERT_TRUE(proxy) << type;
    auto *dx = static_cast<PyrelithRendererDX11::Backend::Texture *>(proxy.Get());
    EXPECT_EQ(fxtest::ReadBack(d3d.device, d3d.context, dx->GetTexture2D()), texels[size_t(type)]) << type;
  }
  const int32_t sizes[MODEL_SHADER_COUNT][2] = {{8480, 288}, {8480, 288}, {8480, 128}, {3968, 288}, {3968, 288}, {3968, 128}};
  for (int32_t slot = 0; slot < MODEL_SHADER_COUNT; ++slot) {
    EXPECT_EQ(models->GetShader(slot)->GetVertexUniformSize(), sizes[slot][0]) << slot;
    EXPECT_EQ(models->GetShader(slot)->GetPixelUniformSize(), sizes[slot][1]) << slot;
  }
  // Any model program will do: only the block's bytes are read back.
  constexpr int32_t kUniforms = 20, kN = PyrelithRendererDX11::PY_MODELS_PER_DRAW, kFirst = 112 + 96 * kN;
  auto *shader = const_cast<PyrelithRendererDX11::Shader *>(models->GetShader(MODEL_SHADER_TEXTURE));
  rbMaterialEffect fx;
  fx.material->uniformCount = kUniforms;
  fx.material->shaders[MATERIAL_SHADER_MODEL] = shader;
  for (int i = 0; i < kUniforms; ++i) fx.data.uniforms.push_back({float(i), 0.5f, -float(i), 2});
  shader->ResizeVertexUniforms(kFirst + 16 * kUniforms);
  shader->ResizePixelUniforms(128 + 16 * kUniforms);
  ModelNodeParams node;
  node.effect = fx.effect.Get();
  node.renderCommon = &fx.common;
  node.modelIndex = 0;
  node.billboardType = 2;
  node.isRightHand = true;
  ModelInstanceParams in;
  in.globalMatrix = Affine3f::Identity;
  renderer->BeginDrawPass();
  models->BeginDraw(&node, 1, nullptr);
  models->DrawInstance(&node, &in, nullptr);
  models->EndDraw(&node, nullptr);
  renderer->EndDrawPass();
  std::vector<uint8_t> vertex(shader->GetVertexUniforms(), shader->GetVertexUniforms() + shader->GetVertexUniformSize());
  std::vector<uint8_t> pixel(shader->GetPixelUniforms(), shader->GetPixelUniforms() + shader->GetPixelUniformSize());
  for (int i = 0; i < kUniforms; ++i) {
    EXPECT_EQ(rbFloatAt(vertex, size_t(kFirst + 16 * i)), float(i)) << i;
    EXPECT_EQ(rbFloatAt(vertex, size_t(kFirst + 16 * i + 8)), -float(i)) << i;
    EXPECT_EQ(rbFloatAt(pixel, size_t(128 + 16 * i + 12)), 2.0f) << i;
  }
  const float unit = rbEstimate(3.0f);
  EXPECT_EQ(rbFloats4(pixel, 80), std::vector<float>({unit, unit, unit, 1}));
  // The mesh is on the model renderer's own device: a loss the renderer passes to its graphics
  // device's objects does not reach it.
  ASSERT_TRUE(mesh->IsUploaded());
  auto *meshVertices = static_cast<PyrelithRendererDX11::Backend::VertexBuffer *>(mesh->GetVertexBuffer(0).Get());
  renderer->OnLostDevice();
  EXPECT_NE(meshVertices->GetBuffer(), nullptr);
  renderer->OnResetDevice();
  fx.material->shaders[MATERIAL_SHADER_MODEL] = nullptr;
}

// A model particle's matrix as the draw gets it, for the billboard types that replace its turn and for
// the mirrored z axis of the other coordinate system, looking along (0, 0, 1). Particle A is scaled
// (2, 0.5, 1) and turned in its plane (cos 0.6, sin 0.8); particle B has the same scale and is tipped
// back about x (its y axis (0, 0.6, 0.8)). Type 0 drops both turns; type 3 keeps the roll of A, and B
// has none (u = 0.6, c = 1, s = 0); type 1 keeps each particle's own y axis and makes x and z from it.
TEST_F(EffectRendererBatchModels, ModelBillboardsAndTheMirroredZAxis) {
  renderer->SetCameraMatrix(Float4x4());
  renderer->SetProjectionMatrix(Float4x4());
  using Axes = std::vector<std::vector<float>>;  // the model's x, y and z axes in the world
  auto matrix = [](const Axes &a) {
    Affine3f m = Affine3f::Identity;
    m.X = Vec3f(a[0][0], a[1][0], a[2][0], 0.3f);
    m.Y = Vec3f(a[0][1], a[1][1], a[2][1], -0.2f);
    m.Z = Vec3f(a[0][2], a[1][2], a[2][2], 0.6f);
    return m;
  };
  const Axes a = {{1.2f, 1.6f, 0}, {-0.4f, 0.3f, 0}, {0, 0, 1}}, b = {{2, 0, 0}, {0, 0.3f, 0.4f}, {0, -0.8f, 0.6f}};
  const Axes facing = {{2, 0, 0}, {0, 0.5f, 0}, {0, 0, 1}};
  const struct {
    const char *label;
    int32_t billboard;
    bool rightHanded;
    const Axes *particle;
    Axes want;
  } cases[] = {
      {"A type 0", 0, true, &a, facing},
      {"A type 1", 1, true, &a, a},
      {"A type 3", 3, true, &a, a},
      {"B type 0", 0, true, &b, facing},
      {"B type 1", 1, true, &b, b},
      {"B type 3", 3, true, &b, facing},
      {"A type 2 mirrored", 2, false, &a, {{1.2f, 1.6f, 0}, {-0.4f, 0.3f, 0}, {0, 0, -1}}},
      {"B type 2 mirrored", 2, false, &b, {{2, 0, 0}, {0, 0.3f, 0.4f}, {0, 0.8f, -0.6f}}},
      {"B type 0 mirrored", 0, false, &b, {{2, 0, 0}, {0, 0.5f, 0}, {0, 0, -1}}},
  };
  auto *shader = const_cast<PyrelithRendererDX11::Shader *>(models->GetShader(MODEL_SHADER_TEXTURE));
  BasicRenderParams common;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    ModelNodeParams node;
    node.renderCommon = &common;
    node.modelIndex = 0;
    node.billboardType = c.billboard;
    node.isRightHand = c.rightHanded;
    ModelInstanceParams in;
    in.globalMatrix = matrix(*c.particle);
    renderer->BeginDrawPass();
    const Float3 front = renderer->GetCameraFrontDirection();
    ASSERT_EQ(std::vector<float>({front.x, front.y, front.z}), std::vector<float>({0, 0, 1}));
    models->BeginDraw(&node, 1, nullptr);
    models->DrawInstance(&node, &in, nullptr);
    models->EndDraw(&node, nullptr);
    renderer->EndDrawPass();
    std::vector<uint8_t> vertex(shader->GetVertexUniforms(), shader->GetVertexUniforms() + shader->GetVertexUniformSize());
    EXPECT_EQ(rbFloats4(vertex, 64 + 48), std::vector<float>({0.3f, -0.2f, 0.6f, 1})) << "the particle's place";
    for (int r = 0; r < 3; ++r) {
      const std::vector<float> row = rbFloats4(vertex, size_t(64 + 16 * r));
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(row[size_t(k)], c.want[size_t(r)][size_t(k)], 1e-3f) << "axis " << r << " component " << k;
      EXPECT_EQ(row[3], 0.0f) << r;
    }
  }
}

}  // namespace
