// The standard renderer: node renderers reserve whole quads for a batch state in one staging area;
// consecutive equal states share a batch, and a flush copies all queued vertices into the back end's
// ring vertex buffer with one lock and draws each batch with its shader, uniforms, textures and
// render state. A template over the back end's renderer and shader classes.
//
// The renderer class provides: GetSquareMaxCount, GetVertexBuffer (a VertexBufferBase), GetRenderState
// (a RenderStateBase), SelectShader (kind), BindShader, UnbindShader, BindTextures (views of up to
// eight textures), BindBatchBuffers (shader, stride; quad or line indices by render mode) and
// DrawQuads (first vertex, quads), besides the renderer base's accessors.
#pragma once

#include <cstring>
#include <vector>

#include "PyMaterialFile.h"
#include "PyPlacement.h"
#include "PyRendererBase.h"

namespace PyrelithRenderer {

// ---- Constants ------------------------------------------------------------------------------------------------

constexpr int32_t PY_VERTEX_UNIFORM_BYTES = 176;
// The last entry, PS_MISC_FLAGS, starts at 272 and takes 16 bytes, which gives 288. WriteUniforms
// clears this many bytes at once, so a new entry at the end has to raise this number too.
constexpr int32_t PY_PIXEL_UNIFORM_BYTES = 288;
// DS_RECONSTRUCTION2 at 112 plus its 16 bytes gives 128.
constexpr int32_t PY_DISTORTION_PIXEL_UNIFORM_BYTES = 128;

// Offsets of the built-in programs' constant blocks.
enum : int32_t {
  // Offsets are in bytes. A matrix takes 64 and a four-float vector 16, so the two matrices fill 0
  // to 127 and the vectors follow from 128.
  VS_CAMERA = 0, VS_CAMERA_PROJ = 64, VS_UV_INVERSED = 128, VS_FLIPBOOK1 = 144, VS_FLIPBOOK2 = 160,
  // The pixel offsets start again at 0 because they address a separate block. They must match the
  // constant layout of the shaders.
  PS_LIGHT_DIRECTION = 0, PS_LIGHT_COLOR = 16, PS_LIGHT_AMBIENT = 32, PS_FLIPBOOK = 48, PS_UV_DISTORTION = 64,
  PS_BLEND_TEXTURE = 80, PS_CAMERA_FRONT = 96, PS_FALLOFF = 112, PS_EMISSIVE = 160, PS_EDGE_COLOR = 176,
  PS_EDGE_PARAMETER = 192, PS_SOFT_PARTICLE = 208, PS_RECONSTRUCTION1 = 224, PS_RECONSTRUCTION2 = 240,
  PS_UV_INVERSED_BACK = 256, PS_MISC_FLAGS = 272,
  // The distortion shaders have a pixel block of their own, so the same value sits at another
  // offset than in the PS_ list: the soft particle vector is at 80 here and at 208 there.
  DS_SCALE = 0, DS_UV_INVERSED_BACK = 16, DS_FLIPBOOK = 32, DS_UV_DISTORTION = 48, DS_BLEND_TEXTURE = 64,
  DS_SOFT_PARTICLE = 80, DS_RECONSTRUCTION1 = 96, DS_RECONSTRUCTION2 = 112,
};

// ---- Uniform writing ----------------------------------------------------------------------------------------------

inline void Uniform_Put4(uint8_t *block, int32_t offset, float x, float y, float z, float w) {
  // Copying bytes avoids any alignment demand on block. The offset is not checked, so the caller
  // has to know that 16 bytes fit there.
  const float v[4] = {x, y, z, w};
  std::memcpy(block + offset, v, sizeof(v));
}

inline void Uniform_PutMatrix(uint8_t *block, int32_t offset, const Pyrelith::Float4x4 &m) {
  std::memcpy(block + offset, m.m, sizeof(m.m));
}

inline void Uniform_PutColor(uint8_t *block, int32_t offset, const Pyrelith::Rgba8 &c) {
  // Bytes become floats from 0 to 1: 255 gives 1.0 and 51 gives 0.2.
  Uniform_Put4(block, offset, c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

// ---- Standard renderer ----------------------------------------------------------------------------------------------

template <class RENDERER, class SHADER> class StandardRenderer {
 public:
  // The vertex buffer's size is read here, so the renderer must already have its vertex buffer
  // when this object is made.
  explicit StandardRenderer(RENDERER *renderer) : renderer_(renderer) {
    capacity_ = renderer->GetVertexBuffer()->GetMaxSize();
    // Reserving the whole capacity now means that growing the staging area within it moves
    // nothing, so pointers handed out by earlier reservations stay valid while further batches are
    // queued.
    staging_.reserve(size_t(capacity_));
  }

  // Reserves vertexCount vertices of the state's kind; data is null when nothing was reserved.
  void BeginBatch(const RenderBatchState &state, int32_t vertexCount, int32_t &stride, uint8_t *&data) {
    // A batch that captures the background is drawn before anything else is queued. Otherwise a
    // following batch of equal state would be merged into it and share its capture instead of
    // taking a new one.
    if (!queue_.empty() && queue_.back().needsBackground) Flush();
    // The stride is set even when nothing gets reserved, so callers must test data and not stride.
    stride = GetVertexSize(state.collector.shaderKind, state.customData1Count, state.customData2Count);
    data = nullptr;
    // The step is the size of one quad. Starting each reservation on a multiple of it makes the
    // byte offset divisible by the stride, which the draw needs to turn it into a first vertex.
    // The sums are 64-bit so that a large vertexCount cannot overflow.
    const int64_t required = int64_t(vertexCount) * stride, step = 4 * int64_t(stride);
    // This also stops a stride of zero before AlignUp divides by the step.
    if (required <= 0 || required > capacity_) return;
    const int64_t squareMax = renderer_->GetSquareMaxCount();
    // Flush when the rest of the buffer is too short, or when the request alone exceeds what one
    // draw can index. Such an oversized request still gets its space, but Flush draws no more than
    // squareMax quads of it.
    if (AlignUp(cursor_, step) + required > capacity_ || vertexCount > 4 * squareMax) Flush();
    if (queue_.empty()) {
      // The staging area uses the same offsets as the ring buffer, so the first reservation after
      // a flush continues where the ring stands, or at 0 when the request does not fit behind it.
      cursor_ = renderer_->GetVertexBuffer()->ringOffset;
      if (AlignUp(cursor_, step) + required > capacity_) cursor_ = 0;
    }
    const int64_t start = AlignUp(cursor_, step);
    cursor_ = start + required;
    // The staging area grows to the furthest byte used so far and is not shrunk by a flush.
    if (staging_.size() < size_t(start + required)) staging_.resize(size_t(start + required), 0);
    // The caller fills this memory after the call returns. It must be done before the next
    // BeginBatch or Flush, since either may copy the staging area out.
    data = staging_.data() + start;
    if (!queue_.empty()) {
      QueuedBatch &last = queue_.back();
      // Equal states have equal strides, so the new range begins exactly where the last one ended,
      // provided that vertexCount is a multiple of four. Merging stops at squareMax quads, because
      // one draw cannot index more.
      if (!(last.state != state) && (last.vertexBytes + required) / step <= squareMax) {
        last.vertexBytes += int32_t(required);
        return;
      }
    }
    QueuedBatch batch;
    batch.state = state;
    batch.vertexOffset = int32_t(start);
    batch.vertexBytes = int32_t(required);
    batch.stride = stride;
    // Without a distortion callback nothing is captured between batches, so such batches may stay
    // queued together and share the background already set.
    batch.needsBackground = state.collector.backgroundRequired && renderer_->GetDistortionCallback() != nullptr;
    queue_.push_back(std::move(batch));
  }

  // Copies the queued byte range into the ring buffer and then draws the batches in the order they
  // were queued. BeginBatch calls it just when it has to make room or separate a background batch,
  // so whoever ends the drawing must call it for the rest.
  void Flush() {
    if (queue_.empty()) return;
    // Find the byte range that covers all batches, including alignment gaps between different
    // strides. With batches at 0 to 1440 and 1500 to 2000, the copy takes 0 to 2000.
    int64_t low = queue_.front().vertexOffset, high = 0;
    for (const QueuedBatch &b : queue_) {
      low = b.vertexOffset < low ? b.vertexOffset : low;
      high = b.vertexOffset + int64_t(b.vertexBytes) > high ? b.vertexOffset + int64_t(b.vertexBytes) : high;
    }
    VertexBufferBase *buffer = renderer_->GetVertexBuffer();
    int32_t offset = 0;
    uint8_t *data = nullptr;
    if (!buffer->LockRing(int32_t(high - low), offset, data, 4 * queue_.front().stride)) return;
    // The draws address vertices by their staging offsets, so the locked range has to begin at low
    // in the ring buffer.
    std::memcpy(data, staging_.data() + low, size_t(high - low));
    buffer->Unlock();
    const int64_t squareMax = renderer_->GetSquareMaxCount();
    for (QueuedBatch &b : queue_) {
      const Pyrelith::Float4x4 projection = renderer_->GetProjectionMatrix();
      const int32_t vertexSize = GetVertexSize(b.state.collector.shaderKind, b.state.customData1Count,
                                               b.state.customData2Count);
      if (vertexSize <= 0) continue;
      int32_t bytes = b.vertexBytes;
      // Quads beyond the index limit are left out. With squareMax 100 and 36-byte vertices at most
      // 14400 bytes are drawn.
      if (bytes / vertexSize > 4 * squareMax) bytes = int32_t(squareMax * vertexSize * 4);
      // A refracting material draws twice: through its refraction shader, then its own.
      const Pyrelith::Material *material = b.state.collector.material.Get();
      const bool refracting = b.state.collector.shaderKind == SHADER_MATERIAL && material != nullptr &&
                              material->shaders[Pyrelith::MATERIAL_SHADER_REFRACTION] != nullptr;
      // Pass 0 is the refraction shader when there is one. Both passes read the same vertices, so
      // the second needs no new reservation.
      for (int32_t pass = 0; pass < (refracting ? 2 : 1); ++pass) {
        DrawBatch(renderer_->GetCameraMatrix(), projection, b.vertexOffset, bytes, b.stride, pass, b);
      }
    }
    queue_.clear();
  }

  size_t QueuedBatchCount() const { return queue_.size(); }

 private:
  // Rounds up to a multiple of step, which need not be a power of two: 300 with a step of 144
  // gives 443 / 144 = 3, so 432. The value must not be negative and the step must be positive.
  static int64_t AlignUp(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

  // camera and projection as the flush read them before the batch (a distortion callback may change them).
  void DrawBatch(const Pyrelith::Float4x4 &camera, const Pyrelith::Float4x4 &projection, int32_t offset, int32_t bytes,
                 int32_t stride, int32_t pass, QueuedBatch &batch) {
    const RenderBatchState &s = batch.state;
    const int32_t kind = s.collector.shaderKind;
    RendererCore &core = renderer_->Core();
    bool useBackground = false;
    // The background is fetched in the first pass alone, so the second pass of a refracting
    // material neither captures again nor replaces a texture slot.
    if (s.collector.backgroundRequired && pass == 0) {
      if (DistortionCallback *callback = renderer_->GetDistortionCallback()) {
        if (!callback->CaptureBackground(renderer_)) return;
      }
      if (!renderer_->GetBackgroundTexture()) return;
      useBackground = true;
    }
    Pyrelith::Backend::Texture *textures[PY_TEXTURE_SLOT_COUNT] = {};
    for (int i = 0; i < PY_TEXTURE_SLOT_COUNT; ++i) textures[i] = s.collector.textures[i].Get();
    // An index outside the slots leaves the collector's textures as they are.
    if (useBackground && s.collector.backgroundTextureIndex >= 0 && s.collector.backgroundTextureIndex < PY_TEXTURE_SLOT_COUNT) {
      textures[s.collector.backgroundTextureIndex] = renderer_->GetBackgroundTexture().Get();
    }
    // The texture array holds plain pointers, so this counted pointer has to live until the draw
    // is done.
    Pyrelith::CountedPtr<Pyrelith::Backend::Texture> depth;
    DepthParameters depthParameters;
    core.GetDepth(depth, depthParameters);
    // Soft particles count as on when at least one of the three distances is not zero.
    const bool softOn = s.softParticleFar != 0 || s.softParticleNear != 0 || s.softParticleNearOffset != 0;
    if (s.collector.depthRequired) {
      // The white proxy fills the slot when no depth texture exists or when a built-in shader has
      // soft particles off. A material keeps the real depth texture, whatever the soft particle
      // settings are.
      if (!depth || (!softOn && kind != SHADER_MATERIAL)) depth = core.GetProxyTexture(PROXY_WHITE);
      if (s.collector.depthTextureIndex >= 0 && s.collector.depthTextureIndex < PY_TEXTURE_SLOT_COUNT) {
        textures[s.collector.depthTextureIndex] = depth.Get();
      }
    }
    // A material batch draws with the shaders its loader made (the refraction one in the first pass of a
    // refracting material, which needs the background).
    SHADER *shader = nullptr;
    bool refractionPass = false;
    if (kind == SHADER_MATERIAL) {
      const Pyrelith::Material *material = s.collector.material.Get();
      if (material == nullptr) return;
      refractionPass = pass == 0 && material->shaders[Pyrelith::MATERIAL_SHADER_REFRACTION] != nullptr;
      if (refractionPass && !renderer_->GetBackgroundTexture()) return;
      shader = static_cast<SHADER *>(material->shaders[refractionPass ? Pyrelith::MATERIAL_SHADER_REFRACTION : Pyrelith::MATERIAL_SHADER_STANDARD]);
    } else if (kind >= SHADER_UNLIT && kind <= SHADER_ADVANCED_DISTORTION) {
      shader = renderer_->SelectShader(kind);
    }
    // A kind outside the known range also ends here, as no branch above gave it a shader. The
    // early returns all come before the render state is pushed, which keeps Push and Pop paired.
    if (shader == nullptr) return;
    // A material shader whose blocks cannot hold the fixed part is not drawn.
    if (kind == SHADER_MATERIAL &&
        (shader->GetVertexUniformSize() < 176 || shader->GetPixelUniformSize() < (refractionPass ? 192 : 128))) {
      // The vertex minimum of 176 is two 64-byte matrices and three 16-byte vectors. The pixel
      // minimum of 128 is eight vectors, and the refraction pass adds a camera matrix for 192.
      // WriteMaterialUniforms writes these parts without checking the size.
      return;
    }
    RenderStateBase &renderState = renderer_->GetRenderState();
    RenderStateBlock &block = renderState.Push();
    block.depthTest = s.depthTest;
    block.depthWrite = s.depthWrite;
    block.cullingType = s.cullingType;
    // The refraction pass blends by alpha whatever the node asks for; the node's own blend mode
    // applies to the standard pass.
    block.alphaBlend = refractionPass ? ALPHA_BLEND : s.alphaBlend;
    const int32_t count = s.collector.textureCount < PY_TEXTURE_SLOT_COUNT ? s.collector.textureCount : PY_TEXTURE_SLOT_COUNT;
    for (int32_t i = 0; i < count; ++i) {
      block.textureFilterTypes[i] = s.collector.textureFilters[i];
      block.textureWrapTypes[i] = s.collector.textureWraps[i];
    }
    renderer_->BindShader(shader);
    renderer_->BindTextures(textures, count);
    if (kind == SHADER_MATERIAL) {
      WriteMaterialUniforms(*shader, s, camera, projection, depthParameters, refractionPass);
    } else {
      WriteUniforms(*shader, s, camera, projection, depthParameters, softOn);
    }
    // The writers above fill just the shader's CPU-side blocks, so the upload has to come after
    // them and before the draw.
    shader->UploadUniforms();
    renderState.Update(s.distortion);
    renderer_->BindBatchBuffers(shader, stride);
    core.renderingUserData = s.renderingUserData;
    core.handleUserData = s.handleUserData;
    // Partial quads are dropped by the division: 1440 bytes at a stride of 36 are 40 vertices, or
    // 10 quads.
    const int32_t quads = bytes / stride / 4;
    core.drawCallCount += 1;
    core.drawVertexCount += 4 * quads;
    // The division is exact because BeginBatch aligned the offset to four strides. An offset of
    // 288 with a stride of 36 starts at vertex 8.
    renderer_->DrawQuads(offset / stride, quads);
    renderer_->UnbindShader();
    renderState.Pop();
  }

  // Fills the vertex block and then one of two pixel layouts, the distortion one or the general
  // one. The offsets used must agree with the shader that DrawBatch selected by kind.
  void WriteUniforms(SHADER &shader, const RenderBatchState &s, const Pyrelith::Float4x4 &camera,
                     const Pyrelith::Float4x4 &projection, const DepthParameters &d, bool softOn) {
    const Pyrelith::Float4x4 cameraProjection = MultiplyMatrices(camera, projection);
    // The pair is an offset and a scale for the v coordinate: 1 and -1 turn v into 1 - v for
    // origin 1, while 0 and 1 leave it unchanged.
    const float a = renderer_->GetUVOrigin() == 1 ? 1.0f : 0.0f, b = renderer_->GetUVOrigin() == 1 ? -1.0f : 1.0f;
    const float c = renderer_->GetBackgroundUVOrigin() == 1 ? 1.0f : 0.0f;
    const float dd = renderer_->GetBackgroundUVOrigin() == 1 ? -1.0f : 1.0f;
    const float m = s.magnification;
    // The distances are scaled with the effect, so far 2 at magnification 0.5 becomes 1. The
    // fourth value tells the shader whether soft particles are on.
    const float soft[4] = {s.softParticleFar * m, s.softParticleNear * m, s.softParticleNearOffset * m, softOn ? 1.0f : 0.0f};
    uint8_t *vs = shader.GetVertexUniforms();
    Uniform_PutMatrix(vs, VS_CAMERA, camera);
    Uniform_PutMatrix(vs, VS_CAMERA_PROJ, cameraProjection);
    Uniform_Put4(vs, VS_UV_INVERSED, a, b, 0, 0);
    Uniform_Put4(vs, VS_FLIPBOOK1, float(s.flipbookSettings[0]), float(s.flipbookSettings[1]), float(s.flipbookSettings[3]),
                 float(s.flipbookSettings[4]));
    Uniform_Put4(vs, VS_FLIPBOOK2, s.flipbookUVParams[0], s.flipbookUVParams[1], s.flipbookUVParams[2], s.flipbookUVParams[3]);
    uint8_t *ps = shader.GetPixelUniforms();
    // Lit is tested before distortion, so a lit batch gets the general layout even when its
    // distortion flag is set.
    const bool lit = s.materialType == 7;
    if (!lit && s.distortion) {
      // These eight vectors cover all 128 bytes of the distortion block, so it needs no clearing
      // first.
      Uniform_Put4(ps, DS_SCALE, s.distortionIntensity, 0, 0, 0);
      Uniform_Put4(ps, DS_UV_INVERSED_BACK, c, dd, 0, 0);
      Uniform_Put4(ps, DS_FLIPBOOK, float(s.flipbookSettings[0]), float(s.flipbookSettings[2]), 0, 0);
      Uniform_Put4(ps, DS_UV_DISTORTION, s.uvDistortionIntensity, s.blendUVDistortionIntensity, a, b);
      Uniform_Put4(ps, DS_BLEND_TEXTURE, float(s.textureBlendType), 0, 0, 0);
      Uniform_Put4(ps, DS_SOFT_PARTICLE, soft[0], soft[1], soft[2], soft[3]);
      Uniform_Put4(ps, DS_RECONSTRUCTION1, d.depthScale, d.depthOffset, 0, 0);
      Uniform_Put4(ps, DS_RECONSTRUCTION2, d.projection22, d.projection32, d.projection23, d.projection33);
      return;
    }
    // Some entries are not written below: PS_CAMERA_FRONT, PS_FALLOFF and, for unlit batches, the
    // light values. Clearing keeps values of an earlier draw out of them. The shader's pixel block
    // must hold at least this many bytes.
    std::memset(ps, 0, size_t(PY_PIXEL_UNIFORM_BYTES));
    if (lit) {
      const Pyrelith::Float3 l = NormalizeEstimate(renderer_->GetLightDirection());
      Uniform_Put4(ps, PS_LIGHT_DIRECTION, l.x, l.y, l.z, 1);
      Uniform_PutColor(ps, PS_LIGHT_COLOR, renderer_->GetLightColor());
      Uniform_PutColor(ps, PS_LIGHT_AMBIENT, renderer_->GetAmbientColor());
    }
    Uniform_Put4(ps, PS_FLIPBOOK, float(s.flipbookSettings[0]), float(s.flipbookSettings[2]), 0, 0);
    Uniform_Put4(ps, PS_UV_DISTORTION, s.uvDistortionIntensity, s.blendUVDistortionIntensity, a, b);
    Uniform_Put4(ps, PS_BLEND_TEXTURE, float(s.textureBlendType), 0, 0, 0);
    Uniform_Put4(ps, PS_EMISSIVE, s.emissiveScaling, 0, 0, 0);
    Uniform_Put4(ps, PS_EDGE_COLOR, s.edgeColor[0] / 255.0f, s.edgeColor[1] / 255.0f, s.edgeColor[2] / 255.0f,
                 s.edgeColor[3] / 255.0f);
    Uniform_Put4(ps, PS_EDGE_PARAMETER, s.edgeThreshold, s.edgeColorScaling, 0, 0);
    Uniform_Put4(ps, PS_SOFT_PARTICLE, soft[0], soft[1], soft[2], soft[3]);
    Uniform_Put4(ps, PS_RECONSTRUCTION1, d.depthScale, d.depthOffset, 0, 0);
    Uniform_Put4(ps, PS_RECONSTRUCTION2, d.projection22, d.projection32, d.projection23, d.projection33);
    Uniform_Put4(ps, PS_UV_INVERSED_BACK, c, dd, 0, 0);
    Uniform_Put4(ps, PS_MISC_FLAGS, renderer_->Core().colorSpaceFlag ? 1.0f : 0.0f, 0, 0, 0);
  }

  // The material programs' blocks: camera, projection, UV styles, the time and magnification, the
  // camera position, then the node's uniforms and gradients (after the camera matrix in the pixel
  // block of a refraction pass).
  void WriteMaterialUniforms(SHADER &shader, const RenderBatchState &s, const Pyrelith::Float4x4 &camera,
                             const Pyrelith::Float4x4 &projection, const DepthParameters &d, bool refractionPass) {
    const float a = renderer_->GetUVOrigin() == 1 ? 1.0f : 0.0f, b = renderer_->GetUVOrigin() == 1 ? -1.0f : 1.0f;
    const float c = renderer_->GetBackgroundUVOrigin() == 1 ? 1.0f : 0.0f;
    const float dd = renderer_->GetBackgroundUVOrigin() == 1 ? -1.0f : 1.0f;
    // Both clocks are passed: the renderer's time first and the batch's localTime last.
    const float predefined[4] = {renderer_->GetTime(), s.magnification, renderer_->Core().colorSpaceFlag ? 1.0f : 0.0f,
                                 s.localTime};
    const Pyrelith::Float3 eye = renderer_->GetCameraPosition();
    // The node's lists may be longer than the blocks the material's loader sized: what does not fit
    // is left out.
    auto putUser = [&](uint8_t *block, int32_t size, int32_t offset) {
      // In a vertex block of 224 bytes, uniforms from 176 on fit at 176, 192 and 208; a fourth is
      // left out.
      for (int32_t i = 0; i < s.materialUniformCount && offset + 16 <= size; ++i, offset += 16) {
        std::memcpy(block + offset, s.materialUniforms[i], 16);
      }
      // Gradients follow directly after the last uniform written, 208 bytes each. If the uniforms
      // were cut short by the size, no gradient fits either, so none can land in a uniform's
      // place.
      for (int32_t i = 0; i < s.materialGradientCount && offset + 208 <= size; ++i, offset += 208) {
        std::memcpy(block + offset, s.materialGradients[i], 208);
      }
    };
    uint8_t *vs = shader.GetVertexUniforms();
    Uniform_PutMatrix(vs, 0, camera);
    // Material shaders get the projection by itself, unlike the built-in ones, which get it
    // multiplied with the camera matrix.
    Uniform_PutMatrix(vs, 64, projection);
    Uniform_Put4(vs, 128, a, b, c, dd);
    Uniform_Put4(vs, 144, predefined[0], predefined[1], predefined[2], predefined[3]);
    Uniform_Put4(vs, 160, eye.x, eye.y, eye.z, 1);
    putUser(vs, shader.GetVertexUniformSize(), 176);
    uint8_t *ps = shader.GetPixelUniforms();
    Uniform_Put4(ps, 0, a, b, c, dd);
    Uniform_Put4(ps, 16, predefined[0], predefined[1], predefined[2], predefined[3]);
    Uniform_Put4(ps, 32, eye.x, eye.y, eye.z, 1);
    Uniform_Put4(ps, 48, d.depthScale, d.depthOffset, 0, 0);
    Uniform_Put4(ps, 64, d.projection22, d.projection32, d.projection23, d.projection33);
    const Pyrelith::Float3 l = NormalizeEstimate(renderer_->GetLightDirection());
    Uniform_Put4(ps, 80, l.x, l.y, l.z, 1);
    Uniform_PutColor(ps, 96, renderer_->GetLightColor());
    Uniform_PutColor(ps, 112, renderer_->GetAmbientColor());
    int32_t user = 128;
    if (refractionPass) {
      // The camera matrix takes bytes 128 to 191, which moves the node's own values to 192 in this
      // pass.
      Uniform_PutMatrix(ps, 128, camera);
      user = 192;
    }
    putUser(ps, shader.GetPixelUniformSize(), user);
  }

  // Not owned; it must outlive this object.
  RENDERER *renderer_;
  // A memory image of the ring buffer: a vertex has the same byte offset in both.
  std::vector<uint8_t> staging_;
  int64_t capacity_ = 0;
  // End of the latest reservation in bytes. It is taken anew from the ring offset when the queue
  // is empty.
  int64_t cursor_ = 0;
  // Through the library's aligned hooks, as the caller's allocation hooks ask.
  Pyrelith::HookedAlignedVector<QueuedBatch> queue_;
};

}  // namespace PyrelithRenderer
