// The Direct3D 11 effect renderer: the ring vertex buffer and quad index buffers every batch is drawn
// through, the six built-in programs with their input layouts and constant blocks, the render state's
// cached state objects, the standard renderer, and the saving and restoring of the host's context
// state around each draw pass.
#pragma once

#include <d3d11.h>
#include <d3d11_1.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "PyDX11GraphicsDevice.h"
#include "PyRendererBase.h"
#include "PyShaderPack.h"
#include "PyStandardRenderer.h"

namespace PyrelithRendererDX11 {

class RendererImplemented;

using PyrelithRenderer::DecodeShaderPack;

// The built-in pack: kind k's vertex program at slot 2k and pixel program at 2k + 1, then the unlit
// kind's plain pixel program.
constexpr int32_t PY_STANDARD_PACK_SLOTS = 13;
constexpr int32_t PY_PLAIN_PIXEL_SLOT = 12;
// The model draws' window buffer: the draws whose blocks one map writes (a node's draws beyond it take
// further maps).
constexpr size_t PY_MODEL_WINDOW_BYTES = size_t(4) << 20;

// ---- Device objects ---------------------------------------------------------------------------------------

class VertexBuffer final : public PyrelithRenderer::VertexBufferBase {
 public:
  static VertexBuffer *Create(RendererImplemented *renderer, int32_t size, bool dynamic);
  ~VertexBuffer() override;
  void Lock() override;
  bool LockRing(int32_t size, int32_t &offset, uint8_t *&data, int32_t alignment) override;
  void Unlock() override;
  ID3D11Buffer *GetBuffer() const { return buffer_; }

 private:
  VertexBuffer(RendererImplemented *renderer, int32_t size, bool dynamic, ID3D11Buffer *buffer);
  RendererImplemented *renderer_;
  ID3D11Buffer *buffer_;
  std::vector<uint8_t> staging_;
  bool ringLocked_ = false;
  int32_t ringLockOffset_ = 0, ringLockSize_ = 0;
};

class IndexBuffer final : public PyrelithRenderer::IndexBufferBase {
 public:
  static IndexBuffer *Create(RendererImplemented *renderer, int32_t count);
  ~IndexBuffer() override;
  void Lock() override;
  void Unlock() override;
  ID3D11Buffer *GetBuffer() const { return buffer_; }

 private:
  IndexBuffer(RendererImplemented *renderer, int32_t count, ID3D11Buffer *buffer);
  RendererImplemented *renderer_;
  ID3D11Buffer *buffer_;
  std::vector<uint8_t> staging_;
};

class Shader final : public PyrelithRenderer::ShaderBase {
 public:
  // The programs of a device shader with an input layout made against its vertex code; null (after
  // "* <name> Layout Error" on standard output) when the layout is refused or there is no device
  // shader to make it against.
  static Shader *Create(Pyrelith::CountedPtr<Backend::GraphicsDevice> device, Pyrelith::CountedPtr<Backend::Shader> programs,
                        const char *name, const D3D11_INPUT_ELEMENT_DESC *elements, int32_t elementCount);
  // The device shader of the byte code made by the graphics device, then Create.
  static Shader *FromByteCode(const Pyrelith::CountedPtr<Backend::GraphicsDevice> &device, const std::vector<uint8_t> &vertexCode,
                              const std::vector<uint8_t> &pixelCode, const char *name, const D3D11_INPUT_ELEMENT_DESC *elements,
                              int32_t elementCount);
  ~Shader() override;
  void ResizeVertexUniforms(int32_t bytes) override;
  void ResizePixelUniforms(int32_t bytes) override;
  uint8_t *GetVertexUniforms() override { return vertexBytes_.data(); }
  uint8_t *GetPixelUniforms() override { return pixelBytes_.data(); }
  int32_t GetVertexUniformSize() const override { return int32_t(vertexBytes_.size()); }
  int32_t GetPixelUniformSize() const override { return int32_t(pixelBytes_.size()); }
  // Uploads the blocks and binds them; a shader with a plain pixel program binds it instead of its own
  // when the pixel block turns off the colour-space conversion and the depth fade.
  void UploadUniforms() override;
  // The pixel block alone (for draws whose vertex blocks the renderer binds itself).
  void UploadPixelUniforms();
  // The plain pixel program (false when the device refuses it: the shader's own program then draws).
  bool SetPlainPixelProgram(const std::vector<uint8_t> &pixelCode);
  // Programs made by this back end's graphics device; they read the vertices through this shader's
  // input layout.
  void ReplacePrograms(Pyrelith::CountedPtr<Pyrelith::Backend::Shader> programs) override;
  // The override's programs while one is held, else the shader's own.
  ID3D11VertexShader *GetVertexShader() const;
  ID3D11PixelShader *GetPixelShader() const;
  ID3D11InputLayout *GetLayout() const { return layout_; }

 private:
  Shader() = default;
  Pyrelith::CountedPtr<Backend::GraphicsDevice> device_;
  Pyrelith::CountedPtr<Backend::Shader> programs_;
  ID3D11PixelShader *plainPixelShader_ = nullptr;
  ID3D11InputLayout *layout_ = nullptr;
  ID3D11Buffer *vertexConstants_ = nullptr, *pixelConstants_ = nullptr;
  std::vector<uint8_t> vertexBytes_, pixelBytes_;
  std::vector<uint8_t> vertexUploaded_, pixelUploaded_;  // what the blocks hold (empty: not filled yet)
  Pyrelith::CountedPtr<Pyrelith::Backend::Shader> override_;
};

class RenderState final : public PyrelithRenderer::RenderStateBase {
 public:
  RenderState(ID3D11Device *device, ID3D11DeviceContext *context, int32_t depthFunction, bool multisample);
  ~RenderState() override;
  void Update(bool forced) override;

 private:
  ID3D11DeviceContext *context_;
  ID3D11RasterizerState *rasterizers_[3] = {};
  ID3D11DepthStencilState *depthStencils_[2][2] = {};
  ID3D11BlendState *blends_[5] = {};
  ID3D11SamplerState *samplers_[2][2] = {};
};

// The host's context state that a draw pass changes, kept with the references the getters added.
struct SavedContextState {
  ID3D11SamplerState *samplers[8] = {};
  ID3D11BlendState *blend = nullptr;
  float blendFactor[4] = {};
  UINT sampleMask = 0;
  ID3D11DepthStencilState *depthStencil = nullptr;
  UINT stencilRef = 0;
  ID3D11RasterizerState *rasterizer = nullptr;
  ID3D11Buffer *vertexConstants = nullptr, *pixelConstants = nullptr;
  ID3D11VertexShader *vertexShader = nullptr;
  ID3D11PixelShader *pixelShader = nullptr;
  ID3D11InputLayout *layout = nullptr;
  D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  ID3D11ShaderResourceView *views[8] = {};
  ID3D11SamplerState *vertexSamplers[8] = {};
  ID3D11ShaderResourceView *vertexViews[8] = {};
  ID3D11Buffer *vertexBuffer = nullptr;
  UINT stride = 0, offset = 0;
  ID3D11Buffer *indexBuffer = nullptr;
  DXGI_FORMAT indexFormat = DXGI_FORMAT_UNKNOWN;
  UINT indexOffset = 0;
  void Capture(ID3D11DeviceContext *context);
  void Restore(ID3D11DeviceContext *context);
  void Release();
};

// ---- Renderer -----------------------------------------------------------------------------------------------

class RendererImplemented final : public PyrelithRenderer::Renderer {
 public:
  // Empty when the device refuses a buffer, a program or a layout. squareMaxCount is capped at the
  // 16384 quads 16-bit indices can reach; depthFunction is a Direct3D 11 comparison function.
  static Pyrelith::CountedPtr<RendererImplemented> Create(ID3D11Device *device, ID3D11DeviceContext *context,
                                                          int32_t squareMaxCount, int32_t depthFunction = 4,
                                                          bool multisample = false);
  static Pyrelith::CountedPtr<RendererImplemented> Create(Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> device,
                                                          int32_t squareMaxCount, int32_t depthFunction = 4,
                                                          bool multisample = false);
  ~RendererImplemented() override;

  bool BeginDrawPass() override;
  bool EndDrawPass() override;
  void SetStateRestoration(bool restore) override { restoreState_ = restore; }
  int32_t GetSquareMaxCount() const override { return squareMaxCount_; }
  void ResetRenderState() override;
  Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> GetBackendDevice() override { return graphicsDevice_; }
  PyrelithRenderer::DistortionCallback *GetDistortionCallback() override { return distortionCallback_; }
  void SetDistortionCallback(PyrelithRenderer::DistortionCallback *callback) override;
  // The New* slots (node renderers over this renderer, loaders on its graphics device).
  Pyrelith::CountedPtr<Pyrelith::SpriteRenderer> NewSpriteRenderer() override;
  Pyrelith::CountedPtr<Pyrelith::RibbonRenderer> NewRibbonRenderer() override;
  Pyrelith::CountedPtr<Pyrelith::RingRenderer> NewRingRenderer() override;
  Pyrelith::CountedPtr<Pyrelith::ModelRenderer> NewModelRenderer() override;
  Pyrelith::CountedPtr<Pyrelith::TrackRenderer> NewTrackRenderer() override;
  Pyrelith::CountedPtr<Pyrelith::TextureLoader> NewTextureLoader(Pyrelith::CountedPtr<Pyrelith::FileInterface> files) override;
  Pyrelith::CountedPtr<Pyrelith::ModelLoader> NewModelLoader(Pyrelith::CountedPtr<Pyrelith::FileInterface> files) override;
  Pyrelith::CountedPtr<Pyrelith::MaterialLoader> NewMaterialLoader(Pyrelith::CountedPtr<Pyrelith::FileInterface> files) override;

  ID3D11Device *GetDevice() const { return device_; }
  ID3D11DeviceContext *GetContext() const { return context_; }
  const Pyrelith::CountedPtr<Backend::GraphicsDevice> &GetGraphicsDevice() const { return graphicsDevice_; }
  // A device loss and reset reach the objects registered with the graphics device (their buffers are
  // let go and made again empty); the renderer's own buffers, programs and states are kept.
  void OnLostDevice() override { graphicsDevice_->OnLostDevice(); }
  void OnResetDevice() override { graphicsDevice_->OnResetDevice(); }
  // The scene behind the effects for distortion (null clears it).
  void SetNativeBackground(ID3D11ShaderResourceView *view);
  void SyncVertexRingOffset() { vertexBuffer_->ringOffset = vertexBuffer_->maxSize; }

  // Used by the standard renderer and the node renderers.
  using StandardRendererType = PyrelithRenderer::StandardRenderer<RendererImplemented, Shader>;
  StandardRendererType *GetStandardRenderer() { return standardRenderer_; }
  VertexBuffer *GetVertexBuffer() { return vertexBuffer_; }
  PyrelithRenderer::RenderStateBase &GetRenderState() { return *renderState_; }
  Shader *SelectShader(int32_t kind) const;
  void BindShader(Shader *shader);
  void UnbindShader() { currentShader_ = nullptr; }
  void BindTextures(Pyrelith::Backend::Texture *const *textures, int32_t count);
  void BindBatchBuffers(Shader *shader, int32_t stride);
  void DrawQuads(int32_t firstVertex, int32_t quads);
  // Model meshes: a frame's vertex buffer with its triangle (or, for wireframe, line) indices.
  void BindModelBuffers(Pyrelith::Backend::VertexBuffer *vertices, int32_t stride, Pyrelith::Backend::IndexBuffer *indices,
                        bool lines, Shader *shader);
  void DrawIndexedTrianglesInstanced(int32_t vertexCount, int32_t indexCount, int32_t instanceCount);
  // Model draws, each with the vertex block fill(d) writes. Where the context binds parts of constant
  // buffers, the blocks of many draws are copied into windows of one buffer written by one map, and
  // each draw reads its own window: under Wine every map of a constant buffer either waits for the
  // command thread (which the waiting thread then spins against) or has it copy the whole buffer, so
  // a map per draw cost more than the draws. Elsewhere each block is uploaded before its draw.
  template <class FILL, class DRAW> void DrawModelBatches(Shader &shader, size_t draws, FILL &&fill, DRAW &&draw) {
    const size_t block = size_t(shader.GetVertexUniformSize()), stride = ModelWindowStride(block);
    if (stride == 0 || draws < 2) {
      PyrelithRenderer::DrawEachWithItsUniforms(shader, draws, fill, draw);
      return;
    }
    shader.UploadPixelUniforms();
    for (size_t first = 0; first < draws;) {
      const size_t n = std::min(draws - first, PY_MODEL_WINDOW_BYTES / stride);
      uint8_t *windows = MapModelWindows(n * stride);
      if (windows == nullptr) {
        PyrelithRenderer::DrawEachWithItsUniforms(shader, draws - first, [&](size_t d) { fill(first + d); },
                                                  [&](size_t d) { draw(first + d); });
        return;
      }
      for (size_t k = 0; k < n; ++k) {
        fill(first + k);
        std::memcpy(windows + k * stride, shader.GetVertexUniforms(), block);
      }
      context_->Unmap(modelWindows_, 0);
      for (size_t k = 0; k < n; ++k) {
        BindModelWindow(k * stride, stride);
        draw(first + k);
      }
      first += n;
    }
  }

 private:
  explicit RendererImplemented(int32_t squareMaxCount) : squareMaxCount_(squareMaxCount) {}
  bool Initialize(Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> device, int32_t depthFunction, bool multisample);
  // Bytes between two model draws' windows (a whole number of 16 registers); 0 when the context cannot
  // bind windows or a block is larger than one may be.
  size_t ModelWindowStride(size_t block) const;
  // The window buffer, at least bytes long, mapped for writing from its start (null: not mapped).
  uint8_t *MapModelWindows(size_t bytes);
  void BindModelWindow(size_t offset, size_t bytes);

  ID3D11Device *device_ = nullptr;
  ID3D11DeviceContext *context_ = nullptr;
  VertexBuffer *vertexBuffer_ = nullptr;
  IndexBuffer *indexBuffer_ = nullptr;
  IndexBuffer *wireIndexBuffer_ = nullptr;
  int32_t squareMaxCount_;
  Shader *shaders_[6] = {};  // by shader kind 0-5
  Shader *currentShader_ = nullptr;
  StandardRendererType *standardRenderer_ = nullptr;
  RenderState *renderState_ = nullptr;
  SavedContextState savedState_;
  bool restoreState_ = true;
  Pyrelith::CountedPtr<Backend::Texture> backgroundWrapper_;
  int32_t depthFunction_ = 4;
  PyrelithRenderer::DistortionCallback *distortionCallback_ = nullptr;
  Pyrelith::CountedPtr<Backend::GraphicsDevice> graphicsDevice_;
  ID3D11DeviceContext1 *context1_ = nullptr;  // binds parts of constant buffers (null: it cannot)
  ID3D11Buffer *modelWindows_ = nullptr;
  size_t modelWindowBytes_ = 0;
};

}  // namespace PyrelithRendererDX11
