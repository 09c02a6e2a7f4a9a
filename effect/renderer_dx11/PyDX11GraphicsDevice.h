// The Direct3D 11 graphics device of the effect library: the device and immediate context handed over
// by the host, four shared samplers, and the objects made on it (vertex, index and uniform buffers,
// textures, vertex layouts, pipeline states, render passes, shaders), its one indexed draw and its
// render passes. Buffers register with their device so that a device loss releases their Direct3D
// buffers and a reset makes them again; the device can also be moved to a new Direct3D device when
// the host makes one. Program texts are compiled through an HLSL compiler (the system's by default).
#pragma once

#include <d3d11.h>

#include <set>
#include <string>
#include <vector>

#include "PyBackend.h"

namespace Pyrelith {
class HlslCompiler;
}

namespace PyrelithRendererDX11::Backend {

class GraphicsDevice;

// Releases a Direct3D object and clears the holder (null is allowed).
template <class T> inline void DX11_Release(T *&object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// ---- Records ---------------------------------------------------------------------------------------------

using Pyrelith::Backend::WrittenRangeList;

class DeviceObject {
 public:
  virtual ~DeviceObject() = default;
  virtual void OnLostDevice() {}
  virtual void OnResetDevice() {}
};

class VertexBuffer final : public DeviceObject, public Pyrelith::Backend::VertexBuffer {
 public:
  VertexBuffer(GraphicsDevice *device, int32_t size, bool isDynamic);
  ~VertexBuffer() override;
  bool Allocate(const void *data);
  void UpdateData(const void *source, int32_t size, int32_t offset) override;
  void OnLostDevice() override;
  void OnResetDevice() override { Allocate(nullptr); }
  ID3D11Buffer *GetBuffer() const { return buffer_; }
  int32_t GetSize() const { return size_; }
  bool IsDynamic() const { return isDynamic_; }

 private:
  WrittenRangeList written_;
  Pyrelith::CountedPtr<GraphicsDevice> device_;
  ID3D11Buffer *buffer_ = nullptr;
  int32_t size_;
  bool isDynamic_;
};

class IndexBuffer final : public DeviceObject, public Pyrelith::Backend::IndexBuffer {
 public:
  IndexBuffer(GraphicsDevice *device, int32_t count, int32_t strideType);
  ~IndexBuffer() override;
  bool Allocate(const void *data);
  void UpdateData(const void *source, int32_t size, int32_t offset) override;
  void OnLostDevice() override;
  void OnResetDevice() override { Allocate(nullptr); }
  ID3D11Buffer *GetBuffer() const { return buffer_; }

 private:
  WrittenRangeList written_;
  Pyrelith::CountedPtr<GraphicsDevice> device_;
  ID3D11Buffer *buffer_ = nullptr;
  int32_t requestedCount_;
  int32_t stride_;
};

// A texture made from a description (with a generated mip chain when asked) or wrapping a host's views.
// Its Direct3D objects survive a device reset: only a new Direct3D device drops them.
class Texture final : public DeviceObject, public Pyrelith::Backend::Texture {
 public:
  explicit Texture(GraphicsDevice *device);
  ~Texture() override;
  bool InitFromParameter(const Pyrelith::Backend::TextureParameter &parameter, const uint8_t *data, size_t size);
  // A depth texture of format 16, 17 or 18 with depth-stencil and shader views.
  bool InitDepth(const Pyrelith::Backend::DepthTextureParameter &parameter);
  // Keeps references to the views; the size comes from the first non-null view's resource.
  bool InitFromViews(ID3D11ShaderResourceView *srv, ID3D11RenderTargetView *rtv, ID3D11DepthStencilView *dsv);
  ID3D11ShaderResourceView *GetSRV() const { return srv_; }
  ID3D11RenderTargetView *GetRTV() const { return rtv_; }
  ID3D11Texture2D *GetTexture2D() const { return texture2D_; }
  ID3D11Texture3D *GetTexture3D() const { return texture3D_; }
  ID3D11DepthStencilView *GetDSV() const { return dsv_; }

 private:
  void ReleaseAll();
  Pyrelith::CountedPtr<GraphicsDevice> device_;
  ID3D11Texture2D *texture2D_ = nullptr;
  ID3D11Texture3D *texture3D_ = nullptr;
  ID3D11ShaderResourceView *srv_ = nullptr;
  ID3D11RenderTargetView *rtv_ = nullptr;
  ID3D11DepthStencilView *dsv_ = nullptr;
};

// A constant block: the processor copy is what UpdateUniformBuffer writes; the draw uploads it when dirty.
class UniformBuffer final : public DeviceObject, public Pyrelith::Backend::UniformBuffer {
 public:
  explicit UniformBuffer(GraphicsDevice *device);
  ~UniformBuffer() override;
  bool Init(int32_t size, const void *data);
  void Write(int32_t size, int32_t offset, const void *data);
  // Uploads the processor copy when it was written since the last upload; the buffer to bind.
  ID3D11Buffer *Upload(ID3D11DeviceContext *context);
  int32_t GetSize() const { return int32_t(bytes_.size()); }
  bool IsDirty() const { return dirty_; }

 private:
  Pyrelith::CountedPtr<GraphicsDevice> device_;
  ID3D11Buffer *buffer_ = nullptr;
  std::vector<uint8_t> bytes_;
  bool dirty_ = false;
};

class VertexLayout final : public Pyrelith::Backend::VertexLayout {
 public:
  void Init(const Pyrelith::Backend::VertexLayoutElement *elements, int32_t count) { elements_.assign(elements, elements + count); }
  const std::vector<Pyrelith::Backend::VertexLayoutElement> &GetElements() const { return elements_; }
  // Bytes of one vertex: the sum of the elements' sizes.
  int32_t GetStride() const;

 private:
  std::vector<Pyrelith::Backend::VertexLayoutElement> elements_;
};

// A vertex and a pixel program; the vertex byte code is kept to make input layouts against.
class Shader final : public Pyrelith::Backend::Shader {
 public:
  explicit Shader(GraphicsDevice *device);
  ~Shader() override;
  bool Init(const void *vertexCode, int32_t vertexSize, const void *pixelCode, int32_t pixelSize);
  ID3D11VertexShader *GetVertexShader() const { return vertexShader_; }
  ID3D11PixelShader *GetPixelShader() const { return pixelShader_; }
  const std::vector<uint8_t> &GetVertexCode() const { return vertexCode_; }

 private:
  Pyrelith::CountedPtr<GraphicsDevice> device_;
  std::vector<uint8_t> vertexCode_;
  ID3D11VertexShader *vertexShader_ = nullptr;
  ID3D11PixelShader *pixelShader_ = nullptr;
};

class PipelineState final : public Pyrelith::Backend::PipelineState {
 public:
  explicit PipelineState(GraphicsDevice *device);
  ~PipelineState() override;
  bool Init(const Pyrelith::Backend::PipelineParameter &parameter);
  const Pyrelith::Backend::PipelineParameter &GetParameter() const { return parameter_; }
  Shader *GetShader() const { return static_cast<Shader *>(parameter_.shader.Get()); }
  VertexLayout *GetVertexLayout() const { return static_cast<VertexLayout *>(parameter_.vertexLayout.Get()); }
  ID3D11RasterizerState *GetRasterizerState() const { return rasterizer_; }
  ID3D11DepthStencilState *GetDepthStencilState() const { return depthStencil_; }
  ID3D11BlendState *GetBlendState() const { return blend_; }
  ID3D11InputLayout *GetInputLayout() const { return inputLayout_; }

 private:
  void ReleaseAll();
  Pyrelith::CountedPtr<GraphicsDevice> device_;
  Pyrelith::Backend::PipelineParameter parameter_;
  ID3D11RasterizerState *rasterizer_ = nullptr;
  ID3D11DepthStencilState *depthStencil_ = nullptr;
  ID3D11BlendState *blend_ = nullptr;
  ID3D11InputLayout *inputLayout_ = nullptr;
};

class RenderPass final : public Pyrelith::Backend::RenderPass {
 public:
  RenderPass(GraphicsDevice *device, const Pyrelith::Backend::RenderTargetList &colors,
             Pyrelith::CountedPtr<Pyrelith::Backend::Texture> depth);
  Texture *GetColor(int32_t index) const { return static_cast<Texture *>(colors_.textures[index].Get()); }
  int32_t GetColorCount() const { return int32_t(colors_.count); }
  Texture *GetDepth() const { return static_cast<Texture *>(depth_.Get()); }

 private:
  Pyrelith::CountedPtr<GraphicsDevice> device_;
  Pyrelith::Backend::RenderTargetList colors_;
  Pyrelith::CountedPtr<Pyrelith::Backend::Texture> depth_;
};

// Compiles entry "main" of text for shader model 4 through compiler (vs_4_0 or ps_4_0); false with
// "Out of memory" or "Unknown error" and the compiler's messages appended to log.
bool CompileVertexShader(Pyrelith::HlslCompiler &compiler, const char *text, const char *name, std::vector<uint8_t> &code,
                         std::string &log);
bool CompilePixelShader(Pyrelith::HlslCompiler &compiler, const char *text, const char *name, std::vector<uint8_t> &code,
                        std::string &log);

// ---- Device ----------------------------------------------------------------------------------------------------

class GraphicsDevice final : public Pyrelith::Backend::GraphicsDevice {
 public:
  // context may be null: then nothing that maps or draws may be called.
  GraphicsDevice(ID3D11Device *device, ID3D11DeviceContext *context);
  ~GraphicsDevice() override;

  Pyrelith::CountedPtr<Pyrelith::Backend::VertexBuffer> MakeVertexBuffer(int32_t size, const void *data,
                                                                          bool isDynamic) override;
  Pyrelith::CountedPtr<Pyrelith::Backend::IndexBuffer> MakeIndexBuffer(int32_t count, const void *data,
                                                                        int32_t strideType) override;
  std::string GetBackendName() override { return "DirectX11"; }
  Pyrelith::CountedPtr<Pyrelith::Backend::Texture> MakeTexture(const Pyrelith::Backend::TextureParameter &parameter,
                                                               const uint8_t *initialData, size_t initialSize) override;
  Pyrelith::CountedPtr<Pyrelith::Backend::Texture> MakeRenderTexture(
      const Pyrelith::Backend::RenderTextureParameter &parameter) override;
  Pyrelith::CountedPtr<Pyrelith::Backend::Texture> MakeDepthTexture(
      const Pyrelith::Backend::DepthTextureParameter &parameter) override;
  bool CopyTextureRegion(Pyrelith::Backend::Texture *destination, Pyrelith::Backend::Texture *source,
                         const int32_t destinationPosition[3], const int32_t sourcePosition[3], const int32_t size[3],
                         int32_t destinationLayer, int32_t sourceLayer) override;
  bool UpdateUniformBuffer(Pyrelith::Backend::UniformBuffer *buffer, int32_t size, int32_t offset, const void *data) override;
  Pyrelith::CountedPtr<Pyrelith::Backend::VertexLayout> MakeVertexLayout(const Pyrelith::Backend::VertexLayoutElement *elements,
                                                                         int32_t count) override;
  Pyrelith::CountedPtr<Pyrelith::Backend::UniformBuffer> MakeUniformBuffer(int32_t size, const void *data) override;
  Pyrelith::CountedPtr<Pyrelith::Backend::PipelineState> MakePipelineState(
      const Pyrelith::Backend::PipelineParameter &parameter) override;
  Pyrelith::CountedPtr<Pyrelith::Backend::RenderPass> MakeRenderPass(
      const Pyrelith::Backend::RenderTargetList &colors, Pyrelith::CountedPtr<Pyrelith::Backend::Texture> depth) override;
  Pyrelith::CountedPtr<Pyrelith::Backend::Shader> MakeShaderFromText(const Pyrelith::Backend::ShaderCodeView *vertexTexts,
                                                                     int32_t vertexCount,
                                                                     const Pyrelith::Backend::ShaderCodeView *pixelTexts,
                                                                     int32_t pixelCount,
                                                                     Pyrelith::CountedPtr<Pyrelith::ReferenceObject> extra) override;
  Pyrelith::CountedPtr<Pyrelith::Backend::Shader> MakeShaderFromByteCode(const void *vertexCode, int32_t vertexSize,
                                                                         const void *pixelCode, int32_t pixelSize) override;
  void Draw(const Pyrelith::Backend::DrawParameter &parameter) override;
  void BeginRenderPass(Pyrelith::Backend::RenderPass *pass, bool clearColor, bool clearDepth, Pyrelith::Rgba8 color) override;
  void EndRenderPass() override {}
  // The compiler MakeShaderFromText uses (null: the system's, made when first needed).
  void SetShaderCompiler(Pyrelith::CountedPtr<Pyrelith::HlslCompiler> compiler);

  // Wraps existing views (any may be null; all null gives an empty handle).
  Pyrelith::CountedPtr<Texture> MakeTextureFromViews(ID3D11ShaderResourceView *srv, ID3D11RenderTargetView *rtv,
                                                     ID3D11DepthStencilView *dsv);

  ID3D11Device *GetDevice() const { return device_; }
  ID3D11DeviceContext *GetContext() const { return context_; }
  ID3D11SamplerState *GetSampler(int filter, int wrap) const { return samplers_[filter & 1][wrap & 1]; }

  void Register(DeviceObject *object) { objects_.insert(object); }
  void Unregister(DeviceObject *object) { objects_.erase(object); }
  void OnLostDevice();
  void OnResetDevice();
  // Moves to another Direct3D device (the host made a new one): the registered objects let go of
  // their Direct3D buffers, the device and context are exchanged, and the objects are made again on
  // the new device (empty). A null device only lets go.
  void SwitchDevice(ID3D11Device *device, ID3D11DeviceContext *context);

 private:
  void Attach(ID3D11Device *device, ID3D11DeviceContext *context);
  void Detach();

  ID3D11Device *device_ = nullptr;
  ID3D11DeviceContext *context_ = nullptr;
  ID3D11SamplerState *samplers_[2][2] = {};
  std::set<DeviceObject *> objects_;
  Pyrelith::CountedPtr<Pyrelith::HlslCompiler> compiler_;
};

}  // namespace PyrelithRendererDX11::Backend

namespace PyrelithRendererDX11 {
// Empty when device is null.
Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> MakeGraphicsDevice(ID3D11Device *device,
                                                                            ID3D11DeviceContext *context);
}  // namespace PyrelithRendererDX11
