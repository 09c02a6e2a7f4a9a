// The Direct3D 11 effect renderer and its device objects. Calls the host's Direct3D 11 device and
// immediate context, the graphics device (textures, samplers) and the built-in shader pack compiled
// at build time (decoded with the graphics library's archive codecs).

#include "PyDX11Renderer.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

#include "PyDX11MaterialLoader.h"
#include "PyDX11ModelRenderer.h"
#include "PyNodeRendererFactory.h"

// Vertex bytes are written to a staging copy in main memory, go to the vertex buffer on Unlock,
// and are drawn through index buffers filled once in Initialize. BeginDrawPass can save the host's
// pipeline state before it forces a known one; EndDrawPass flushes the batch and puts the host's
// state back. Shaders keep their constants as bytes and RenderState keeps a pending and an active
// block, so both can skip what the context already holds. All drawing goes through the one context
// taken from the graphics device.
extern char PyrelithStandardShaderPack[];

namespace PyrelithRendererDX11 {

using Pyrelith::CountedPtr;
using namespace PyrelithRenderer;
using Backend::DX11_Release;

// ---- Constants ------------------------------------------------------------------------------------------------

static const D3D11_INPUT_ELEMENT_DESC PY_LAYOUT_UNLIT[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"NORMAL", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
};
// The lit and distortion kinds share this layout. The last element starts at 32 and takes 8 bytes,
// so a vertex is 40 bytes, and the stride given to BindBatchBuffers has to agree with that.
static const D3D11_INPUT_ELEMENT_DESC PY_LAYOUT_LIT[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"NORMAL", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"NORMAL", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"NORMAL", 2, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 20, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 0, 32, D3D11_INPUT_PER_VERTEX_DATA, 0},
};
// The first 24 bytes are the plain unlit vertex; five more coordinate sets follow. The last starts
// at 68 and takes 4 bytes, so a vertex is 72 bytes.
static const D3D11_INPUT_ELEMENT_DESC PY_LAYOUT_UNLIT_ADV[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"NORMAL", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 2, DXGI_FORMAT_R32G32_FLOAT, 0, 40, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 3, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 48, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 4, DXGI_FORMAT_R32_FLOAT, 0, 64, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 5, DXGI_FORMAT_R32_FLOAT, 0, 68, D3D11_INPUT_PER_VERTEX_DATA, 0},
};
// The first 40 bytes are the plain lit vertex, and the last element ends at 84 + 4 = 88. A change
// in the number of elements has to be repeated as elementCount in PY_STANDARD_SHADERS, because the
// array is passed on as a bare pointer.
static const D3D11_INPUT_ELEMENT_DESC PY_LAYOUT_LIT_ADV[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"NORMAL", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"NORMAL", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"NORMAL", 2, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 20, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 0, 32, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 2, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 40, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 3, DXGI_FORMAT_R32G32_FLOAT, 0, 56, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 4, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 64, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 5, DXGI_FORMAT_R32_FLOAT, 0, 80, D3D11_INPUT_PER_VERTEX_DATA, 0},
    {"TEXCOORD", 6, DXGI_FORMAT_R32_FLOAT, 0, 84, D3D11_INPUT_PER_VERTEX_DATA, 0},
};

// What Initialize needs to build one kind. The name goes into the layout error message,
// elementCount must equal the length of the layout array, and pixelBytes sizes the pixel constant
// block, which differs for distortion.
struct StandardShaderRow {
  const char *name;
  const D3D11_INPUT_ELEMENT_DESC *layout;
  int32_t elementCount;
  int32_t pixelBytes;
};

// By shader kind; the pack holds kind k's vertex program at slot 2k and its pixel program at 2k + 1.
static const StandardShaderRow PY_STANDARD_SHADERS[6] = {
    {"StandardRenderer", PY_LAYOUT_UNLIT, 3, PY_PIXEL_UNIFORM_BYTES},
    {"StandardRenderer Lighting", PY_LAYOUT_LIT, 6, PY_PIXEL_UNIFORM_BYTES},
    {"StandardRenderer Distortion", PY_LAYOUT_LIT, 6, PY_DISTORTION_PIXEL_UNIFORM_BYTES},
    {"StandardRenderer", PY_LAYOUT_UNLIT_ADV, 8, PY_PIXEL_UNIFORM_BYTES},
    {"StandardRenderer Lighting", PY_LAYOUT_LIT_ADV, 11, PY_PIXEL_UNIFORM_BYTES},
    {"StandardRenderer Distortion", PY_LAYOUT_LIT_ADV, 11, PY_DISTORTION_PIXEL_UNIFORM_BYTES},
};

// The order the programs are made in (a refused one ends the renderer's creation with its name).
static const int32_t PY_STANDARD_SHADER_ORDER[6] = {SHADER_UNLIT, SHADER_ADVANCED_UNLIT, SHADER_DISTORTION,
                                                    SHADER_ADVANCED_DISTORTION, SHADER_LIT, SHADER_ADVANCED_LIT};

// Indexed by the state block's cullingType. Reversed depth needs no second table, since
// RenderState flips which winding counts as the front instead.
static const D3D11_CULL_MODE PY_CULL_MODES[3] = {D3D11_CULL_BACK, D3D11_CULL_FRONT, D3D11_CULL_NONE};

// Factors and operations for one alphaBlend value, with colour and alpha blended separately.
struct BlendRow {
  D3D11_BLEND src, dest;
  D3D11_BLEND_OP op;
  D3D11_BLEND srcAlpha, destAlpha;
  D3D11_BLEND_OP opAlpha;
};
static const BlendRow PY_BLENDS[5] = {
    {D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MAX},
    {D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MAX},
    {D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MAX},
    {D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_REV_SUBTRACT, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD},
    {D3D11_BLEND_ZERO, D3D11_BLEND_SRC_COLOR, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD},
};

// Both filters take the nearest mip level, so the linear one smooths within a level but not
// between levels.
static const D3D11_FILTER PY_FILTERS[2] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT};
static const D3D11_TEXTURE_ADDRESS_MODE PY_WRAPS[2] = {D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_CLAMP};

// ---- Internal functions --------------------------------------------------------------------------------------

static ID3D11Buffer *DX11_MakeBuffer(ID3D11Device *device, UINT bytes, D3D11_USAGE usage, UINT bind, UINT cpu, UINT stride) {
  // No starting data is given to CreateBuffer, so the contents are undefined until the first
  // upload.
  D3D11_BUFFER_DESC desc = {bytes, usage, bind, cpu, 0, stride};
  ID3D11Buffer *buffer = nullptr;
  // A null device, a size of 0 and a refusal by Direct3D all come back as null, so callers need a
  // single test.
  if (device == nullptr || bytes == 0 || FAILED(device->CreateBuffer(&desc, nullptr, &buffer))) return nullptr;
  return buffer;
}

// ---- Buffers ----------------------------------------------------------------------------------------------------

VertexBuffer::VertexBuffer(RendererImplemented *renderer, int32_t size, bool dynamic, ID3D11Buffer *buffer)
    : VertexBufferBase(size, dynamic), renderer_(renderer), buffer_(buffer), staging_(size_t(size)) {}

// The device buffer is made first, so no object exists without one. The caller owns the result,
// and the renderer must still be alive at Unlock, which asks it for the context.
VertexBuffer *VertexBuffer::Create(RendererImplemented *renderer, int32_t size, bool dynamic) {
  ID3D11Buffer *buffer = DX11_MakeBuffer(renderer->GetDevice(), UINT(size), dynamic ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_DEFAULT,
                                         D3D11_BIND_VERTEX_BUFFER, dynamic ? D3D11_CPU_ACCESS_WRITE : 0, 4);
  return buffer != nullptr ? new VertexBuffer(renderer, size, dynamic, buffer) : nullptr;
}

VertexBuffer::~VertexBuffer() { DX11_Release(buffer_); }

// Locks the whole buffer by handing out staging memory. Unlock then sends all maxSize bytes, so
// parts not rewritten go up as staging last held them. Moving ringOffset to the end leaves no room
// behind it for a ring lock that follows.
void VertexBuffer::Lock() {
  resource = staging_.data();
  ringOffset = maxSize;
  isLocked = true;
  size = 0;
}

// Reserves a range of the ring and returns its offset in the device buffer with a pointer to write
// through. A refused request leaves offset and data untouched. One range is remembered at a time,
// so Unlock must come before the next lock.
bool VertexBuffer::LockRing(int32_t bytes, int32_t &offset, uint8_t *&data, int32_t alignment) {
  if (bytes > maxSize || bytes <= 0 || alignment <= 0) return false;
  PlaceRing(bytes, alignment, offset);
  ringLockOffset_ = offset;
  ringLockSize_ = bytes;
  // The pointer is the start of staging whatever the offset is. With 96 bytes at offset 192, the
  // caller fills staging bytes 0 to 95 and Unlock copies them to bytes 192 to 287 of the device
  // buffer.
  data = resource = staging_.data();
  ringLocked_ = true;
  return true;
}

// Ends either kind of lock. When the map fails, the device buffer keeps its old contents and the
// lock ends all the same.
void VertexBuffer::Unlock() {
  ID3D11DeviceContext *context = renderer_->GetContext();
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  // A buffer made without processor access cannot be mapped: nothing is copied then.
  if (isDynamic && (isLocked || ringLocked_)) {
    // Offset 0 means the ring has started over, where queued draws may still read the old bytes,
    // so the driver is asked for fresh memory. At other offsets NO_OVERWRITE promises that no
    // bytes in use are touched, which depends on PlaceRing not giving out a range twice before it
    // returns to 0.
    const bool discard = isLocked || ringLockOffset_ == 0;
    if (SUCCEEDED(context->Map(buffer_, 0, discard ? D3D11_MAP_WRITE_DISCARD : D3D11_MAP_WRITE_NO_OVERWRITE, 0, &mapped))) {
      if (isLocked) {
        // Discarded memory starts undefined, so the full maxSize is copied and not just the part
        // written; staging_ has exactly that length.
        std::memcpy(mapped.pData, resource, size_t(maxSize));
      } else {
        std::memcpy(static_cast<uint8_t *>(mapped.pData) + ringLockOffset_, resource, size_t(ringLockSize_));
      }
      context->Unmap(buffer_, 0);
    }
  }
  resource = nullptr;
  isLocked = false;
  ringLocked_ = false;
}

IndexBuffer::IndexBuffer(RendererImplemented *renderer, int32_t count, ID3D11Buffer *buffer)
    : IndexBufferBase(count), renderer_(renderer), buffer_(buffer), staging_(size_t(count) * 2) {}

// The count is in 16-bit indices: 1000 quads of 6 make 6000 indices and 12000 bytes. Default usage
// allows no mapping, which is why Unlock fills it with UpdateSubresource.
IndexBuffer *IndexBuffer::Create(RendererImplemented *renderer, int32_t count) {
  ID3D11Buffer *buffer = DX11_MakeBuffer(renderer->GetDevice(), UINT(count) * 2, D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 2);
  return buffer != nullptr ? new IndexBuffer(renderer, count, buffer) : nullptr;
}

IndexBuffer::~IndexBuffer() { DX11_Release(buffer_); }

// Staging keeps its earlier contents and Unlock sends it whole, so after a partial refill the old
// indices still stand behind the new ones.
void IndexBuffer::Lock() {
  resource = staging_.data();
  isLocked = true;
  indexCount = 0;
}

void IndexBuffer::Unlock() {
  // The null box means the whole buffer is replaced. A Lock must have come before, since resource
  // is null otherwise.
  renderer_->GetContext()->UpdateSubresource(buffer_, 0, nullptr, resource, 0, 0);
  isLocked = false;
  resource = nullptr;
}

// ---- Shaders ------------------------------------------------------------------------------------------------------

Shader *Shader::Create(CountedPtr<Backend::GraphicsDevice> device, CountedPtr<Backend::Shader> programs, const char *name,
                       const D3D11_INPUT_ELEMENT_DESC *elements, int32_t elementCount) {
  // The layout is made before the Shader object, so a failure has nothing to delete. Direct3D
  // checks the elements against the input signature in the vertex byte code, which is why the
  // programs have to keep that code.
  ID3D11InputLayout *layout = nullptr;
  const std::vector<uint8_t> *code = programs ? &programs->GetVertexCode() : nullptr;
  if (!device || device->GetDevice() == nullptr || code == nullptr || code->empty() ||
      FAILED(device->GetDevice()->CreateInputLayout(elements, UINT(elementCount), code->data(), code->size(), &layout))) {
    // A missing device, missing programs and empty byte code print this same message, so it does
    // not prove that the elements were at fault.
    std::printf("* %s Layout Error\n", name);
    return nullptr;
  }
  Shader *shader = new Shader();
  shader->device_ = std::move(device);
  shader->programs_ = std::move(programs);
  shader->layout_ = layout;
  return shader;
}

// Takes compiled byte code for both stages and builds the shader with its input layout. A missing
// pair of programs is caught in Create, which prints the name; a null device returns here without
// a message.
Shader *Shader::FromByteCode(const CountedPtr<Backend::GraphicsDevice> &device, const std::vector<uint8_t> &vertexCode,
                             const std::vector<uint8_t> &pixelCode, const char *name, const D3D11_INPUT_ELEMENT_DESC *elements,
                             int32_t elementCount) {
  if (!device) return nullptr;
  CountedPtr<Pyrelith::Backend::Shader> made = device->MakeShaderFromByteCode(
      vertexCode.data(), int32_t(vertexCode.size()), pixelCode.data(), int32_t(pixelCode.size()));
  // This device makes only its own kind of shader.
  CountedPtr<Backend::Shader> programs(static_cast<Backend::Shader *>(made.Detach()));
  return Create(device, std::move(programs), name, elements, elementCount);
}

Shader::~Shader() {
  DX11_Release(layout_);
  DX11_Release(vertexConstants_);
  DX11_Release(pixelConstants_);
  DX11_Release(plainPixelShader_);
}

// Keeps a second pixel program beside the normal one; UploadPixelUniforms chooses between them
// from the constant bytes. It has to accept what the same vertex program puts out and read the
// same constant block.
bool Shader::SetPlainPixelProgram(const std::vector<uint8_t> &pixelCode) {
  DX11_Release(plainPixelShader_);
  return !pixelCode.empty() &&
         SUCCEEDED(device_->GetDevice()->CreatePixelShader(pixelCode.data(), pixelCode.size(), nullptr, &plainPixelShader_));
}

// Constant blocks are dynamic and filled by discarding maps: Wine's Direct3D makes UpdateSubresource on
// a buffer that queued draws still read wait for its command thread.
static ID3D11Buffer *DX11_MakeConstants(ID3D11Device *device, int32_t bytes) {
  // Direct3D 11 takes constant buffers in multiples of 16 bytes. A size of 100 is refused, and the
  // null result makes the upload methods pass over that stage's block.
  return DX11_MakeBuffer(device, UINT(bytes), D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 4);
}

// Copies bytes into a constant block unless it holds them already (uploaded: what it holds).
static void DX11_UploadConstants(ID3D11DeviceContext *context, ID3D11Buffer *buffer, const std::vector<uint8_t> &bytes,
                                 std::vector<uint8_t> &uploaded) {
  // The comparison covers the length too, so an emptied record never equals a block that has
  // bytes, and the first upload after a resize goes through even when the block is all zeros.
  if (uploaded == bytes) return;
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  // A failed map returns before the record is updated, so the next call tries the same bytes
  // again.
  if (FAILED(context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return;
  std::memcpy(mapped.pData, bytes.data(), bytes.size());
  context->Unmap(buffer, 0);
  uploaded = bytes;
}

// Replaces the vertex block with a zeroed one of the new size. Pointers into the old bytes are no
// longer valid afterwards, and values set earlier must be written again.
void Shader::ResizeVertexUniforms(int32_t bytes) {
  DX11_Release(vertexConstants_);
  vertexBytes_.assign(size_t(bytes), 0);
  // The new buffer starts undefined. If the old record stayed, a zeroed block equal to the last
  // one sent would be skipped and the program would read garbage.
  vertexUploaded_.clear();
  vertexConstants_ = DX11_MakeConstants(device_->GetDevice(), bytes);
}

// Works as the vertex half does. The size also matters to UploadPixelUniforms: a block smaller
// than PY_PIXEL_UNIFORM_BYTES rules out the plain pixel program.
void Shader::ResizePixelUniforms(int32_t bytes) {
  DX11_Release(pixelConstants_);
  pixelBytes_.assign(size_t(bytes), 0);
  pixelUploaded_.clear();
  pixelConstants_ = DX11_MakeConstants(device_->GetDevice(), bytes);
}

// Null brings back the shader's own programs. The input layout stays the one made for those, so a
// replacement's vertex program must take the same inputs. While a replacement is set, the plain
// pixel program is not chosen.
void Shader::ReplacePrograms(CountedPtr<Pyrelith::Backend::Shader> programs) { override_ = std::move(programs); }

// The cast is unchecked, so a replacement must be a shader made by a Direct3D 11 graphics device.
ID3D11VertexShader *Shader::GetVertexShader() const {
  return override_ ? static_cast<Backend::Shader *>(override_.Get())->GetVertexShader() : programs_->GetVertexShader();
}

ID3D11PixelShader *Shader::GetPixelShader() const {
  return override_ ? static_cast<Backend::Shader *>(override_.Get())->GetPixelShader() : programs_->GetPixelShader();
}

// Call this after BindShader and before the draw. The pixel half may swap in the plain program,
// and a later BindShader would set the full one again.
void Shader::UploadUniforms() {
  ID3D11DeviceContext *context = device_->GetContext();
  if (vertexConstants_ != nullptr) {
    DX11_UploadConstants(context, vertexConstants_, vertexBytes_, vertexUploaded_);
    // Bound even when the bytes have not changed, because another shader's block or a model window
    // may hold vertex slot 0 by now.
    context->VSSetConstantBuffers(0, 1, &vertexConstants_);
  }
  UploadPixelUniforms();
}

// Leaves the vertex stage alone, so a window bound by BindModelWindow stays in vertex slot 0.
// UploadUniforms would put the shader's own vertex block there instead.
void Shader::UploadPixelUniforms() {
  ID3D11DeviceContext *context = device_->GetContext();
  if (pixelConstants_ != nullptr) {
    DX11_UploadConstants(context, pixelConstants_, pixelBytes_, pixelUploaded_);
    context->PSSetConstantBuffers(0, 1, &pixelConstants_);
  }
  // The full program reads the colour-space switch and the depth fade's on flag from these bytes; with
  // both 0 the plain one draws the same pixels.
  if (plainPixelShader_ != nullptr && !override_ && pixelBytes_.size() >= size_t(PY_PIXEL_UNIFORM_BYTES)) {
    float convert = 0, fade = 0;
    std::memcpy(&convert, pixelBytes_.data() + PS_MISC_FLAGS, sizeof(convert));
    // The 12 bytes skip three floats, so this reads the fourth one of the group. The copy avoids
    // reading a float through a byte pointer.
    std::memcpy(&fade, pixelBytes_.data() + PS_SOFT_PARTICLE + 12, sizeof(fade));
    // The program is set in both cases, because an earlier upload may have left the other one
    // bound. Values of 0 and 0 pick the plain program; 0 and 1 pick the full one.
    context->PSSetShader(convert == 0 && fade == 0 ? plainPixelShader_ : programs_->GetPixelShader(), nullptr, 0);
  }
}

// ---- Render state -----------------------------------------------------------------------------------------------------

RenderState::RenderState(ID3D11Device *device, ID3D11DeviceContext *context, int32_t depthFunction, bool multisample)
    : context_(context) {
  // Used as FrontCounterClockwise below: with LESS, clockwise triangles are the front, and with
  // GREATER, counter-clockwise ones are.
  const bool reversed = depthFunction == D3D11_COMPARISON_GREATER || depthFunction == D3D11_COMPARISON_GREATER_EQUAL;
  for (int i = 0; i < 3; ++i) {
    // After the cull mode and winding come three zero depth biases, then depth clipping on and
    // scissoring off, so a scissor rectangle left by the host does not cut the effects.
    D3D11_RASTERIZER_DESC desc = {D3D11_FILL_SOLID, PY_CULL_MODES[i], reversed, 0, 0, 0, TRUE, FALSE, multisample, FALSE};
    // Null is a valid state to set in Direct3D and means its default, so a refused object here, or
    // in the loops below, changes how things draw but does not stop drawing.
    if (FAILED(device->CreateRasterizerState(&desc, &rasterizers_[i]))) rasterizers_[i] = nullptr;
  }
  for (int test = 0; test < 2; ++test) {
    for (int write = 0; write < 2; ++write) {
      // Stencil stays off through the zeroed fields. Direct3D also drops depth writes when the
      // depth test is disabled, so the pair with test 0 and write 1 writes no depth.
      D3D11_DEPTH_STENCIL_DESC desc = {};
      desc.DepthEnable = test;
      desc.DepthWriteMask = write ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
      desc.DepthFunc = D3D11_COMPARISON_FUNC(depthFunction);
      if (FAILED(device->CreateDepthStencilState(&desc, &depthStencils_[test][write]))) depthStencils_[test][write] = nullptr;
    }
  }
  for (int i = 0; i < 5; ++i) {
    D3D11_BLEND_DESC desc = {};
    // Independent blending stays off in the zeroed description, so Direct3D reads entry 0 for all
    // targets; the others are filled alike.
    for (D3D11_RENDER_TARGET_BLEND_DESC &target : desc.RenderTarget) {
      target = {TRUE, PY_BLENDS[i].src, PY_BLENDS[i].dest, PY_BLENDS[i].op, PY_BLENDS[i].srcAlpha, PY_BLENDS[i].destAlpha,
                PY_BLENDS[i].opAlpha, D3D11_COLOR_WRITE_ENABLE_ALL};
    }
    if (FAILED(device->CreateBlendState(&desc, &blends_[i]))) blends_[i] = nullptr;
  }
  for (int f = 0; f < 2; ++f) {
    for (int w = 0; w < 2; ++w) {
      D3D11_SAMPLER_DESC desc = {};
      desc.Filter = PY_FILTERS[f];
      desc.AddressU = desc.AddressV = desc.AddressW = PY_WRAPS[w];
      desc.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
      // Left at 0, this would hold sampling to the largest mip level; FLT_MAX opens the whole
      // chain.
      desc.MaxLOD = FLT_MAX;
      if (FAILED(device->CreateSamplerState(&desc, &samplers_[f][w]))) samplers_[f][w] = nullptr;
    }
  }
}

RenderState::~RenderState() {
  for (auto &r : rasterizers_) DX11_Release(r);
  for (auto &row : depthStencils_) {
    for (auto &d : row) DX11_Release(d);
  }
  for (auto &b : blends_) DX11_Release(b);
  for (auto &row : samplers_) {
    for (auto &s : row) DX11_Release(s);
  }
}

// Sends the parts of pendingState that differ from activeState. The comparison holds while nothing
// else changes the context, so forced is needed once the host has used it.
void RenderState::Update(bool forced) {
  const RenderStateBlock &p = pendingState, &a = activeState;
  if (forced || p.depthTest != a.depthTest || p.depthWrite != a.depthWrite) {
    context_->OMSetDepthStencilState(depthStencils_[p.depthTest ? 1 : 0][p.depthWrite ? 1 : 0], 0);
  }
  if (forced || p.cullingType != a.cullingType) {
    // A culling type outside 0 to 2 falls back to CULLING_DOUBLE instead of reading past the
    // table.
    context_->RSSetState(rasterizers_[p.cullingType >= 0 && p.cullingType < 3 ? p.cullingType : CULLING_DOUBLE]);
  }
  if (forced || p.alphaBlend != a.alphaBlend) {
    const float factor[4] = {0, 0, 0, 0};
    // An unknown blend value falls back to ALPHA_BLEND. The factor has no effect, as no row of
    // PY_BLENDS uses a blend-factor term, and the mask lets all samples through.
    context_->OMSetBlendState(blends_[p.alphaBlend >= 0 && p.alphaBlend < 5 ? p.alphaBlend : ALPHA_BLEND], factor, 0xFFFFFFFFu);
  }
  for (UINT i = 0; i < PY_TEXTURE_SLOT_COUNT; ++i) {
    if (forced || p.textureFilterTypes[i] != a.textureFilterTypes[i] || p.textureWrapTypes[i] != a.textureWrapTypes[i]) {
      // Keeping the lowest bit holds both indices inside the 2 by 2 table; a value of 2 reads as
      // 0.
      ID3D11SamplerState *sampler = samplers_[p.textureFilterTypes[i] & 1][p.textureWrapTypes[i] & 1];
      context_->VSSetSamplers(i, 1, &sampler);
      context_->PSSetSamplers(i, 1, &sampler);
    }
  }
  activeState = pendingState;
}

// ---- Saved context state ------------------------------------------------------------------------------------------------

void SavedContextState::Capture(ID3D11DeviceContext *c) {
  // Each Get call adds a reference to the object it returns, so a capture has to be matched by
  // Release. The slot ranges are fixed: if the renderer starts to use a slot beyond them, Capture,
  // Restore and Release must all be widened.
  c->PSGetSamplers(0, 8, samplers);
  c->OMGetBlendState(&blend, blendFactor, &sampleMask);
  c->OMGetDepthStencilState(&depthStencil, &stencilRef);
  c->RSGetState(&rasterizer);
  c->VSGetConstantBuffers(0, 1, &vertexConstants);
  c->PSGetConstantBuffers(0, 1, &pixelConstants);
  c->VSGetShader(&vertexShader, nullptr, nullptr);
  c->PSGetShader(&pixelShader, nullptr, nullptr);
  c->IAGetInputLayout(&layout);
  c->IAGetPrimitiveTopology(&topology);
  c->PSGetShaderResources(0, 8, views);
  // The renderer binds textures and samplers to the vertex stage too; the host's are kept alike.
  c->VSGetSamplers(0, 8, vertexSamplers);
  c->VSGetShaderResources(0, 8, vertexViews);
  c->IAGetVertexBuffers(0, 1, &vertexBuffer, &stride, &offset);
  c->IAGetIndexBuffer(&indexBuffer, &indexFormat, &indexOffset);
}

// Slots that were empty at capture are set back to null, which removes what the renderer bound
// there. The references taken by Capture are still held afterwards, so Release has to follow.
void SavedContextState::Restore(ID3D11DeviceContext *c) {
  c->PSSetSamplers(0, 8, samplers);
  c->OMSetBlendState(blend, blendFactor, sampleMask);
  c->OMSetDepthStencilState(depthStencil, stencilRef);
  c->RSSetState(rasterizer);
  c->VSSetConstantBuffers(0, 1, &vertexConstants);
  c->PSSetConstantBuffers(0, 1, &pixelConstants);
  c->VSSetShader(vertexShader, nullptr, 0);
  c->PSSetShader(pixelShader, nullptr, 0);
  c->IASetInputLayout(layout);
  c->IASetPrimitiveTopology(topology);
  c->PSSetShaderResources(0, 8, views);
  c->VSSetSamplers(0, 8, vertexSamplers);
  c->VSSetShaderResources(0, 8, vertexViews);
  c->IASetVertexBuffers(0, 1, &vertexBuffer, &stride, &offset);
  c->IASetIndexBuffer(indexBuffer, indexFormat, indexOffset);
}

// This also runs before the first capture and twice in a row between passes, so the pointers must
// start as null and be null again once released.
void SavedContextState::Release() {
  for (auto &s : samplers) DX11_Release(s);
  for (auto &s : vertexSamplers) DX11_Release(s);
  for (auto &v : views) DX11_Release(v);
  for (auto &v : vertexViews) DX11_Release(v);
  DX11_Release(blend);
  DX11_Release(depthStencil);
  DX11_Release(rasterizer);
  DX11_Release(vertexConstants);
  DX11_Release(pixelConstants);
  DX11_Release(vertexShader);
  DX11_Release(pixelShader);
  DX11_Release(layout);
  DX11_Release(vertexBuffer);
  DX11_Release(indexBuffer);
}

// ---- Renderer ------------------------------------------------------------------------------------------------------------

CountedPtr<RendererImplemented> RendererImplemented::Create(ID3D11Device *device, ID3D11DeviceContext *context,
                                                            int32_t squareMaxCount, int32_t depthFunction, bool multisample) {
  CountedPtr<Pyrelith::Backend::GraphicsDevice> graphics = MakeGraphicsDevice(device, context);
  // The wrapper is checked here, and the overload below does the rest of the work.
  if (!graphics) return nullptr;
  return Create(std::move(graphics), squareMaxCount, depthFunction, multisample);
}

CountedPtr<RendererImplemented> RendererImplemented::Create(CountedPtr<Pyrelith::Backend::GraphicsDevice> device,
                                                            int32_t squareMaxCount, int32_t depthFunction, bool multisample) {
  // The name test has to come first, because Initialize casts the device to the Direct3D 11 type
  // without a check.
  if (!device || device->GetBackendName() != "DirectX11" || squareMaxCount <= 0) return nullptr;
  // 16-bit quad indices wrap past 16384 quads: larger capacities are capped.
  if (squareMaxCount > PY_SQUARE_MAX_LIMIT) squareMaxCount = PY_SQUARE_MAX_LIMIT;
  CountedPtr<RendererImplemented> renderer(new RendererImplemented(squareMaxCount));
  // On failure the counted pointer drops the half-built renderer, so the destructor must cope with
  // members that were never made.
  if (!renderer->Initialize(std::move(device), depthFunction, multisample)) return nullptr;
  return renderer;
}

// The order matters: the buffers ask this renderer for its device, and filling the index buffers
// needs the context. A step that fails returns false and leaves what was made to the destructor.
bool RendererImplemented::Initialize(CountedPtr<Pyrelith::Backend::GraphicsDevice> device, int32_t depthFunction,
                                     bool multisample) {
  graphicsDevice_ = CountedPtr<Backend::GraphicsDevice>(static_cast<Backend::GraphicsDevice *>(device.Detach()));
  device_ = graphicsDevice_->GetDevice();
  context_ = graphicsDevice_->GetContext();
  depthFunction_ = depthFunction;
  if (device_ == nullptr || context_ == nullptr) return false;
  D3D11_FEATURE_DATA_D3D11_OPTIONS options = {};
  // Binding part of a constant buffer needs the 11.1 context and driver support. Without either,
  // context1_ stays null and ModelWindowStride answers 0.
  if (SUCCEEDED(device_->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS, &options, sizeof(options))) &&
      options.ConstantBufferOffsetting) {
    context_->QueryInterface(__uuidof(ID3D11DeviceContext1), reinterpret_cast<void **>(&context1_));
  }
  vertexBuffer_ = VertexBuffer::Create(this, squareMaxCount_ * PY_QUAD_BYTES_MAX, true);
  if (vertexBuffer_ == nullptr) return false;
  indexBuffer_ = IndexBuffer::Create(this, squareMaxCount_ * 6);
  wireIndexBuffer_ = IndexBuffer::Create(this, squareMaxCount_ * 8);
  if (indexBuffer_ == nullptr || wireIndexBuffer_ == nullptr) return false;
  // The quad pattern is two triangles that share the diagonal from corner 0 to corner 3. The line
  // pattern is the four sides, 0-1, 2-3, 0-2 and 1-3, without that diagonal.
  static const uint16_t quadPattern[6] = {3, 1, 0, 3, 0, 2}, linePattern[8] = {0, 1, 2, 3, 0, 2, 1, 3};
  for (IndexBuffer *buffer : {indexBuffer_, wireIndexBuffer_}) {
    const bool lines = buffer == wireIndexBuffer_;
    const int n = lines ? 8 : 6;
    buffer->Lock();
    for (int32_t q = 0; q < squareMaxCount_; ++q) {
      uint16_t *p = reinterpret_cast<uint16_t *>(buffer->AppendIndices(n));
      // Quad 2 starts at vertex 8, so its triangles are 11, 9, 8 and 11, 8, 10. Quad 16383 starts
      // at 65532 and its last corner is 65535, the largest 16-bit index.
      for (int k = 0; k < n; ++k) p[k] = uint16_t(4 * q + (lines ? linePattern[k] : quadPattern[k]));
    }
    buffer->Unlock();
  }
  renderState_ = new RenderState(device_, context_, depthFunction, multisample);
  const std::vector<std::vector<uint8_t>> code = DecodeShaderPack(PyrelithStandardShaderPack, PY_STANDARD_PACK_SLOTS);
  if (code.size() != size_t(PY_STANDARD_PACK_SLOTS)) return false;
  for (const int32_t kind : PY_STANDARD_SHADER_ORDER) {
    const StandardShaderRow &row = PY_STANDARD_SHADERS[kind];
    shaders_[kind] = Shader::FromByteCode(graphicsDevice_, code[size_t(2 * kind)], code[size_t(2 * kind + 1)], row.name,
                                          row.layout, row.elementCount);
    if (shaders_[kind] == nullptr) return false;
    shaders_[kind]->ResizeVertexUniforms(PY_VERTEX_UNIFORM_BYTES);
    shaders_[kind]->ResizePixelUniforms(row.pixelBytes);
  }
  // Only a speed-up: without it the unlit kind draws with its own program.
  shaders_[SHADER_UNLIT]->SetPlainPixelProgram(code[size_t(PY_PLAIN_PIXEL_SLOT)]);
  standardRenderer_ = new StandardRendererType(this);
  MakeProxyTextures();
  Core().depthTextureSupported = true;
  Core().reversedDepth = depthFunction != D3D11_COMPARISON_LESS && depthFunction != D3D11_COMPARISON_LESS_EQUAL;
  return true;
}

// Objects made from the device go before graphicsDevice_ is reset. device_ and context_ are
// borrowed from it and are not released here.
RendererImplemented::~RendererImplemented() {
  FreeProxyTextures();
  delete distortionCallback_;
  delete standardRenderer_;
  for (Shader *&shader : shaders_) {
    delete shader;
    shader = nullptr;
  }
  savedState_.Release();
  DX11_Release(modelWindows_);
  DX11_Release(context1_);
  delete renderState_;
  delete vertexBuffer_;
  delete indexBuffer_;
  delete wireIndexBuffer_;
  backgroundWrapper_.Reset();
  graphicsDevice_.Reset();
}

// The renderer takes ownership and deletes the callback it replaces. Passing the current one again
// changes nothing, and null removes it.
void RendererImplemented::SetDistortionCallback(DistortionCallback *callback) {
  if (callback != distortionCallback_) delete distortionCallback_;
  distortionCallback_ = callback;
}

// The host's state must be captured before ResetRenderState, or the renderer's own state would be
// saved in its place. Releasing first frees the references of an earlier pass that was begun but
// not ended.
bool RendererImplemented::BeginDrawPass() {
  Core().UpdateCameraProjection();
  if (restoreState_) {
    savedState_.Release();
    savedState_.Capture(context_);
  }
  ResetRenderState();
  standardRenderer_->Flush();
  return true;
}

// The flush has to come before the restore, since quads still waiting would otherwise be drawn
// with the host's state.
bool RendererImplemented::EndDrawPass() {
  standardRenderer_->Flush();
  if (restoreState_) {
    savedState_.Restore(context_);
    savedState_.Release();
  }
  return true;
}

// Forced, because the host may have changed the context since activeState was recorded.
void RendererImplemented::ResetRenderState() {
  renderState_->Pending().Reset();
  renderState_->Update(true);
}

// One wrapper is kept and pointed at the new view, so a host that sets its background every frame
// does not make a texture each time. A null view empties the wrapper and clears the background.
void RendererImplemented::SetNativeBackground(ID3D11ShaderResourceView *view) {
  if (backgroundWrapper_) {
    backgroundWrapper_->InitFromViews(view, nullptr, nullptr);
  } else if (view != nullptr) {
    backgroundWrapper_ = graphicsDevice_->MakeTextureFromViews(view, nullptr, nullptr);
  }
  if (view != nullptr && backgroundWrapper_) {
    SetBackgroundTexture(Pyrelith::ShareCounted<Pyrelith::Backend::Texture>(backgroundWrapper_.Get()));
  } else {
    SetBackgroundTexture(nullptr);
  }
}

// The unlit kind takes its replacement from the shared settings again at each call, so a program
// set or removed there counts from the next selection. A kind outside the known range gives null.
Shader *RendererImplemented::SelectShader(int32_t kind) const {
  if (kind == SHADER_UNLIT && shaders_[kind] != nullptr) {
    const std::shared_ptr<PyrelithRenderer::SharedSettings> &settings = Core().sharedSettings;
    shaders_[kind]->ReplacePrograms(settings ? settings->standardShader : nullptr);
  }
  return kind >= SHADER_UNLIT && kind <= SHADER_ADVANCED_DISTORTION ? shaders_[kind] : nullptr;
}

// Sets the two programs and remembers the shader. The input layout is not set here; that happens
// in BindBatchBuffers or BindModelBuffers. The shader must not be null.
void RendererImplemented::BindShader(Shader *shader) {
  currentShader_ = shader;
  context_->VSSetShader(shader->GetVertexShader(), nullptr, 0);
  context_->PSSetShader(shader->GetPixelShader(), nullptr, 0);
}

// A null entry clears its slot, a count above the number of slots is cut, and slots from count
// upward keep what they had.
void RendererImplemented::BindTextures(Pyrelith::Backend::Texture *const *textures, int32_t count) {
  ID3D11ShaderResourceView *views[PY_TEXTURE_SLOT_COUNT] = {};
  if (count > PY_TEXTURE_SLOT_COUNT) count = PY_TEXTURE_SLOT_COUNT;
  if (count <= 0) return;
  for (int32_t i = 0; i < count; ++i) {
    views[i] = textures[i] != nullptr ? static_cast<Backend::Texture *>(textures[i])->GetSRV() : nullptr;
  }
  context_->VSSetShaderResources(0, UINT(count), views);
  context_->PSSetShaderResources(0, UINT(count), views);
}

// The stride must be the vertex size of this shader's layout, such as 24 for the plain unlit one.
// DrawQuads reads the render mode again, so the mode must not change between binding and drawing,
// or index count and topology would disagree.
void RendererImplemented::BindBatchBuffers(Shader *shader, int32_t stride) {
  ID3D11Buffer *buffer = vertexBuffer_->GetBuffer();
  const UINT s = UINT(stride), offset = 0;
  context_->IASetVertexBuffers(0, 1, &buffer, &s, &offset);
  const bool wire = GetRenderMode() != RENDER_MODE_NORMAL;
  context_->IASetIndexBuffer((wire ? wireIndexBuffer_ : indexBuffer_)->GetBuffer(), DXGI_FORMAT_R16_UINT, 0);
  context_->IASetPrimitiveTopology(wire ? D3D11_PRIMITIVE_TOPOLOGY_LINELIST : D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context_->IASetInputLayout(shader->GetLayout());
}

// firstVertex is added to each index, so the index buffer is read from its start wherever the
// vertices lie. A ring offset must therefore be a whole number of vertices: 9600 bytes at stride
// 24 is vertex 400. Three quads take 18 indices, or 24 as lines.
void RendererImplemented::DrawQuads(int32_t firstVertex, int32_t quads) {
  if (quads <= 0) return;
  const bool wire = GetRenderMode() != RENDER_MODE_NORMAL;
  context_->DrawIndexed(UINT(quads * (wire ? 8 : 6)), 0, firstVertex);
}

// Model indices are 32-bit, unlike the 16-bit ones of the quad batch. With lines set just the
// topology changes, so the caller must pass an index buffer that was built as line pairs.
void RendererImplemented::BindModelBuffers(Pyrelith::Backend::VertexBuffer *vertices, int32_t stride,
                                           Pyrelith::Backend::IndexBuffer *indices, bool lines, Shader *shader) {
  ID3D11Buffer *buffer = static_cast<Backend::VertexBuffer *>(vertices)->GetBuffer();
  const UINT s = UINT(stride), offset = 0;
  context_->IASetVertexBuffers(0, 1, &buffer, &s, &offset);
  context_->IASetIndexBuffer(static_cast<Backend::IndexBuffer *>(indices)->GetBuffer(), DXGI_FORMAT_R32_UINT, 0);
  context_->IASetPrimitiveTopology(lines ? D3D11_PRIMITIVE_TOPOLOGY_LINELIST : D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context_->IASetInputLayout(shader->GetLayout());
}

// vertexCount feeds the statistics alone: 500 vertices drawn 40 times add 20000. The topology
// comes from BindModelBuffers, so this draws line lists too.
void RendererImplemented::DrawIndexedTrianglesInstanced(int32_t vertexCount, int32_t indexCount, int32_t instanceCount) {
  if (indexCount <= 0 || instanceCount <= 0) return;
  context_->DrawIndexedInstanced(UINT(indexCount), UINT(instanceCount), 0, 0, 0);
  Core().drawCallCount += 1;
  Core().drawVertexCount += vertexCount * instanceCount;
}

// Returns the distance between two models' windows, or 0 when windows cannot be used and the
// caller has to send constants another way. A block of 5000 bytes becomes 20 steps of 256, which
// is 5120.
size_t RendererImplemented::ModelWindowStride(size_t block) const {
  // Windows start and end on whole 16-register steps and hold at most 4096 registers.
  const size_t stride = (block + 255) / 256 * 256;
  return context1_ != nullptr && stride <= 65536 && stride <= PY_MODEL_WINDOW_BYTES ? stride : 0;
}

// Keeps one buffer that grows by doubling from 64 KB: a request for 200000 bytes makes one of
// 262144. The caller must not ask for more than PY_MODEL_WINDOW_BYTES, where the size is capped.
uint8_t *RendererImplemented::MapModelWindows(size_t bytes) {
  if (bytes > modelWindowBytes_) {
    DX11_Release(modelWindows_);
    // Set to 0 before the new buffer is made, so that after a failure the next call tries again
    // and does not map a buffer that is gone.
    modelWindowBytes_ = 0;
    size_t size = 64 * 1024;
    while (size < bytes) size *= 2;
    modelWindows_ = DX11_MakeBuffer(device_, UINT(std::min(size, PY_MODEL_WINDOW_BYTES)), D3D11_USAGE_DYNAMIC,
                                    D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0);
    if (modelWindows_ == nullptr) return nullptr;
    modelWindowBytes_ = std::min(size, PY_MODEL_WINDOW_BYTES);
  }
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  // Discarding leaves the memory undefined, so all windows to be drawn must be written afresh. The
  // buffer is still mapped on return and must be unmapped before a draw reads it.
  if (FAILED(context_->Map(modelWindows_, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return nullptr;
  return static_cast<uint8_t *>(mapped.pData);
}

// Direct3D counts here in 16-byte registers, so offset 5120 becomes register 320. Offset and size
// must be multiples of 256 bytes, as ModelWindowStride gives them, and a stride of 0 from it means
// context1_ may be null and this must not be called.
void RendererImplemented::BindModelWindow(size_t offset, size_t bytes) {
  const UINT first = UINT(offset / 16), count = UINT(bytes / 16);
  context1_->VSSetConstantBuffers1(0, 1, &modelWindows_, &first, &count);
}

// ---- Factory slots ------------------------------------------------------------------------------------------

using Factory = PyrelithRenderer::NodeRendererFactory<RendererImplemented, false>;

Pyrelith::CountedPtr<Pyrelith::SpriteRenderer> RendererImplemented::NewSpriteRenderer() { return Factory::Sprite(this); }
Pyrelith::CountedPtr<Pyrelith::RibbonRenderer> RendererImplemented::NewRibbonRenderer() { return Factory::Ribbon(this); }
Pyrelith::CountedPtr<Pyrelith::RingRenderer> RendererImplemented::NewRingRenderer() { return Factory::Ring(this); }
Pyrelith::CountedPtr<Pyrelith::TrackRenderer> RendererImplemented::NewTrackRenderer() { return Factory::Track(this); }

// Uses the ModelRenderer alias, so a draw holds up to PY_MODELS_PER_DRAW models. It is given a
// counted pointer to this renderer, where the factory calls above pass a plain one.
Pyrelith::CountedPtr<Pyrelith::ModelRenderer> RendererImplemented::NewModelRenderer() {
  return ModelRenderer::Create(Pyrelith::ShareCounted(this), PyrelithRenderer::EffectTextureAt, PyrelithRenderer::EffectModelAt);
}

Pyrelith::CountedPtr<Pyrelith::TextureLoader> RendererImplemented::NewTextureLoader(Pyrelith::CountedPtr<Pyrelith::FileInterface> files) {
  return Factory::Textures(this, std::move(files));
}

Pyrelith::CountedPtr<Pyrelith::ModelLoader> RendererImplemented::NewModelLoader(Pyrelith::CountedPtr<Pyrelith::FileInterface> files) {
  return Factory::Models(this, std::move(files));
}

// The loader is given the graphics device and not this renderer, so Initialize must have succeeded
// before it is made.
Pyrelith::CountedPtr<Pyrelith::MaterialLoader> RendererImplemented::NewMaterialLoader(Pyrelith::CountedPtr<Pyrelith::FileInterface> files) {
  return Pyrelith::CountedPtr<Pyrelith::MaterialLoader>(new MaterialLoader(graphicsDevice_, std::move(files)));
}

}  // namespace PyrelithRendererDX11
