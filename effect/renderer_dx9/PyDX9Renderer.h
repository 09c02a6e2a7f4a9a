// The Direct3D 9 effect renderer: the ring vertex buffer and quad index buffers every batch is drawn
// through, the six built-in shader-model-3 programs with their vertex declarations and constant
// blocks, the render state, the standard renderer, the saving and restoring of the host's device
// state around each draw pass, and the device loss, reset and change the host reports.
#pragma once

#include <d3d9.h>

#include <set>
#include <vector>

#include "PyDX9GraphicsDevice.h"
#include "PyRendererBase.h"
#include "PyStandardRenderer.h"

namespace PyrelithRendererDX9 {

class RendererImplemented;

// The standard pack: kind k's vertex program at slot 2k, its pixel program at 2k + 1, then the unlit
// kind's pixel program without colour-space conversion.
constexpr int32_t DX9_SHADER_PACK_SLOTS = 13;
constexpr int32_t DX9_PLAIN_PIXEL_SLOT = 12;

// ---- Device objects ---------------------------------------------------------------------------------------

// An object of the renderer's that holds Direct3D resources; it registers with the renderer, which
// tells it of a loss, a reset and a change of device.
class DeviceObject {
 public:
  DeviceObject(RendererImplemented *renderer, bool holdsReference);
  virtual ~DeviceObject();
  virtual void OnLostDevice() = 0;
  virtual void OnResetDevice() = 0;
  virtual void OnSwitchDevice() {}

 protected:
  RendererImplemented *renderer_;
  bool holdsReference_;
};

class VertexBuffer final : public DeviceObject, public PyrelithRenderer::VertexBufferBase {
 public:
  static VertexBuffer *Create(RendererImplemented *renderer, int32_t size, bool dynamic, bool holdsReference);
  ~VertexBuffer() override;
  void Lock() override;
  bool LockRing(int32_t size, int32_t &offset, uint8_t *&data, int32_t alignment) override;
  void Unlock() override;
  void OnLostDevice() override;
  void OnResetDevice() override;
  void OnSwitchDevice() override { DX9_Release(buffer_); }
  IDirect3DVertexBuffer9 *GetBuffer() const { return buffer_; }

 private:
  VertexBuffer(RendererImplemented *renderer, int32_t size, bool dynamic, bool holdsReference, IDirect3DVertexBuffer9 *buffer);
  IDirect3DVertexBuffer9 *buffer_;
  bool ringLocked_ = false;
};

class IndexBuffer final : public DeviceObject, public PyrelithRenderer::IndexBufferBase {
 public:
  static IndexBuffer *Create(RendererImplemented *renderer, int32_t count, bool dynamic, bool holdsReference);
  ~IndexBuffer() override;
  void Lock() override;
  void Unlock() override;
  void OnLostDevice() override;
  void OnResetDevice() override;
  void OnSwitchDevice() override { DX9_Release(buffer_); }
  IDirect3DIndexBuffer9 *GetBuffer() const { return buffer_; }

 private:
  IndexBuffer(RendererImplemented *renderer, int32_t count, bool holdsReference, IDirect3DIndexBuffer9 *buffer);
  IDirect3DIndexBuffer9 *buffer_;
};

class Shader final : public DeviceObject, public PyrelithRenderer::ShaderBase {
 public:
  // Null (after "* <name> Error" and "Unknown Error" on standard output) when a program or the
  // declaration is refused. The elements are read up to the end marker.
  static Shader *Create(RendererImplemented *renderer, const uint8_t *vertexCode, size_t vertexSize, const uint8_t *pixelCode,
                        size_t pixelSize, const char *name, const D3DVERTEXELEMENT9 *elements, bool holdsReference);
  ~Shader() override;
  void ResizeVertexUniforms(int32_t bytes) override;
  void ResizePixelUniforms(int32_t bytes) override;
  uint8_t *GetVertexUniforms() override { return vertexBytes_.data(); }
  uint8_t *GetPixelUniforms() override { return pixelBytes_.data(); }
  int32_t GetVertexUniformSize() const override { return int32_t(vertexBytes_.size()); }
  int32_t GetPixelUniformSize() const override { return int32_t(pixelBytes_.size()); }
  // Uploads the blocks; a shader with a plain pixel program binds it instead of its own where it
  // draws the same pixels.
  void UploadUniforms() override;
  void UploadVertexUniforms();
  // The plain pixel program (false when the device refuses it: the shader's own program then draws).
  bool SetPlainPixelProgram(const std::vector<uint8_t> &pixelCode);
  void OnLostDevice() override { ReleaseObjects(); }
  void OnResetDevice() override;
  void OnSwitchDevice() override { ReleaseObjects(); }
  IDirect3DVertexShader9 *GetVertexShader() const { return vertexShader_; }
  IDirect3DPixelShader9 *GetPixelShader() const { return pixelShader_; }
  IDirect3DVertexDeclaration9 *GetDeclaration() const { return declaration_; }

 private:
  Shader(RendererImplemented *renderer, bool holdsReference) : DeviceObject(renderer, holdsReference) {}
  bool MakeObjects();
  void ReleaseObjects();
  std::vector<uint8_t> vertexCode_, pixelCode_, plainCode_;
  std::vector<D3DVERTEXELEMENT9> elements_;
  IDirect3DVertexShader9 *vertexShader_ = nullptr;
  IDirect3DPixelShader9 *pixelShader_ = nullptr, *plainPixelShader_ = nullptr;
  IDirect3DVertexDeclaration9 *declaration_ = nullptr;
  // Whole 16-byte registers, uploaded from register 0.
  std::vector<uint8_t> vertexBytes_, pixelBytes_;
};

class RenderState final : public PyrelithRenderer::RenderStateBase {
 public:
  explicit RenderState(RendererImplemented *renderer) : renderer_(renderer) {}
  void Update(bool forced) override;

 private:
  RendererImplemented *renderer_;
};

// The host's device state that a draw pass changes, with the references the getters added.
struct SavedDeviceState {
  static constexpr int kRenderStates = 16, kSamplers = 8, kSamplerStates = 5;
  DWORD fvf = 0;
  DWORD renderStates[kRenderStates] = {};
  DWORD samplerStates[kSamplers][kSamplerStates] = {};
  IDirect3DVertexShader9 *vertexShader = nullptr;
  IDirect3DPixelShader9 *pixelShader = nullptr;
  IDirect3DVertexDeclaration9 *declaration = nullptr;
  IDirect3DVertexBuffer9 *streams[2] = {};
  UINT frequencies[2] = {}, offsets[2] = {}, strides[2] = {};
  IDirect3DIndexBuffer9 *indices = nullptr;
  std::vector<float> vertexConstants, pixelConstants;
  IDirect3DBaseTexture9 *textures[2] = {};
  void Capture(IDirect3DDevice9 *device);
  void Restore(IDirect3DDevice9 *device);
  void Release();
};

// ---- Renderer -----------------------------------------------------------------------------------------------

class RendererImplemented final : public PyrelithRenderer::Renderer {
 public:
  // Empty when the graphics device is not a Direct3D 9 one or a buffer or program is refused.
  // squareMaxCount is capped at the 16384 quads 16-bit indices can reach.
  static Pyrelith::CountedPtr<RendererImplemented> Create(Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> device,
                                                          int32_t squareMaxCount);
  static Pyrelith::CountedPtr<RendererImplemented> Create(IDirect3DDevice9 *device, int32_t squareMaxCount);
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

  IDirect3DDevice9 *GetDevice() const { return graphicsDevice_->GetDevice(); }
  // The scene behind the effects for distortion (null drops it).
  void SetNativeBackground(IDirect3DTexture9 *texture);
  void OnLostDevice() override;
  void OnResetDevice() override;
  // Moves to another device (null only lets go); the host resets afterwards, which makes the
  // renderer's objects again.
  void SwitchDevice(IDirect3DDevice9 *device);

  void Register(DeviceObject *object) { objects_.insert(object); }
  void Unregister(DeviceObject *object) { objects_.erase(object); }

  // Used by the standard renderer, the node renderers and the model renderer.
  using StandardRendererType = PyrelithRenderer::StandardRenderer<RendererImplemented, Shader>;
  StandardRendererType *GetStandardRenderer() { return standardRenderer_; }
  VertexBuffer *GetVertexBuffer() { return vertexBuffer_; }
  PyrelithRenderer::RenderStateBase &GetRenderState() { return *renderState_; }
  Shader *SelectShader(int32_t kind) const;
  void BindShader(Shader *shader);
  void UnbindShader() { currentShader_ = nullptr; }
  void BindVertexLayout(Shader *shader);
  void BindVertexBuffer(IDirect3DVertexBuffer9 *buffer, int32_t stride);
  void BindIndexBuffer(IDirect3DIndexBuffer9 *buffer);
  void BindTextures(Pyrelith::Backend::Texture *const *textures, int32_t count);
  void BindBatchBuffers(Shader *shader, int32_t stride);
  void DrawQuads(int32_t firstVertex, int32_t quads);
  // Model meshes: a frame's vertex buffer with its triangle (or, for wireframe, line) indices.
  void BindModelBuffers(Pyrelith::Backend::VertexBuffer *vertices, int32_t stride, Pyrelith::Backend::IndexBuffer *indices,
                        bool lines, Shader *shader);
  // Model draws, each with the constants fill(d) writes (set on the device before each draw).
  template <class FILL, class DRAW> void DrawModelBatches(Shader &shader, size_t draws, FILL &&fill, DRAW &&draw) {
    // fill writes the vertex block only: the pixel block goes up with the first draw.
    for (size_t d = 0; d < draws; ++d) {
      fill(d);
      if (d == 0) {
        shader.UploadUniforms();
      } else {
        shader.UploadVertexUniforms();
      }
      draw(d);
    }
    EndInstancing();
  }
  // At most 64 instances (the instance-index stream's length). The streams stay instanced for the
  // next such draw until EndInstancing.
  void DrawIndexedTrianglesInstanced(int32_t vertexCount, int32_t indexCount, int32_t instanceCount);
  // Back to one read a vertex for the quads drawn after the models.
  void EndInstancing();

 private:
  explicit RendererImplemented(int32_t squareMaxCount) : squareMaxCount_(squareMaxCount) {}
  bool Initialize(Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> device);
  void FillQuadIndices();
  void FillInstanceIndices();

  VertexBuffer *vertexBuffer_ = nullptr;
  IndexBuffer *indexBuffer_ = nullptr;
  IndexBuffer *lineIndexBuffer_ = nullptr;
  int32_t squareMaxCount_;
  Shader *shaders_[6] = {};  // by shader kind 0-5
  Shader *currentShader_ = nullptr;
  StandardRendererType *standardRenderer_ = nullptr;
  RenderState *renderState_ = nullptr;
  std::set<DeviceObject *> objects_;
  SavedDeviceState savedState_;
  bool indexDataStale_ = false;
  bool modelLines_ = false;
  int32_t instancedCount_ = 0;  // the streams' instance count while instanced, else 0
  bool restoreState_ = true;
  Pyrelith::CountedPtr<Backend::GraphicsDevice> graphicsDevice_;
  Pyrelith::CountedPtr<Pyrelith::Backend::VertexBuffer> instanceIndexBuffer_;
  PyrelithRenderer::DistortionCallback *distortionCallback_ = nullptr;
  Pyrelith::CountedPtr<Backend::Texture> backgroundTexture_;
};

}  // namespace PyrelithRendererDX9
