// The Direct3D 9 effect renderer and its device objects. Calls the host's IDirect3DDevice9 (through
// the graphics device) and the built-in shader-model-3 pack compiled at build time.

#include "PyDX9Renderer.h"

#include <cstdio>
#include <cstring>

#include "PyDX9MaterialLoader.h"
#include "PyDX9ModelRenderer.h"
#include "PyNodeRendererFactory.h"
#include "PyShaderPack.h"

// RendererImplemented::Initialize decodes this pack into DX9_SHADER_PACK_SLOTS programs: a vertex
// and a pixel program for each shader kind, and the plain pixel program of the unlit kind.
extern char PyrelithStandardShaderPack9[];

namespace PyrelithRendererDX9 {

using Pyrelith::CountedPtr;
using namespace PyrelithRenderer;

// ---- Constants ------------------------------------------------------------------------------------------------

// The instance-index stream: one float per instance, 0 to 63.
static constexpr int32_t DX9_INSTANCE_MAX = 64;
// Vertex constants read and written back around a pass; pixel programs of shader model 3 have 224.
static constexpr UINT DX9_VERTEX_CONSTANT_REGISTERS = 256, DX9_PIXEL_CONSTANT_REGISTERS = 224;

// Every element sits in stream 0 and carries a TEXCOORD usage, even positions and colours. The
// index alone ties it to a vertex program's input, so indices must follow the programs' numbering.
#define DX9_ELEMENT(offset, type, index) {0, offset, type, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, index}
// Offsets are running sums of the element sizes: 12 bytes of position, 4 of colour and 8 of
// texture coordinates make a 24-byte vertex.
static const D3DVERTEXELEMENT9 DX9_DECL_UNLIT[] = {
    DX9_ELEMENT(0, D3DDECLTYPE_FLOAT3, 0), DX9_ELEMENT(12, D3DDECLTYPE_D3DCOLOR, 1), DX9_ELEMENT(16, D3DDECLTYPE_FLOAT2, 2),
    D3DDECL_END()};
// Three packed colours at 12, 16 and 20 and two coordinate pairs at 24 and 32 make 40 bytes. The
// distortion kinds use this layout too.
static const D3DVERTEXELEMENT9 DX9_DECL_LIT[] = {
    DX9_ELEMENT(0, D3DDECLTYPE_FLOAT3, 0),    DX9_ELEMENT(12, D3DDECLTYPE_D3DCOLOR, 1), DX9_ELEMENT(16, D3DDECLTYPE_D3DCOLOR, 2),
    DX9_ELEMENT(20, D3DDECLTYPE_D3DCOLOR, 3), DX9_ELEMENT(24, D3DDECLTYPE_FLOAT2, 4),   DX9_ELEMENT(32, D3DDECLTYPE_FLOAT2, 5),
    D3DDECL_END()};
// Begins with the 24 bytes of the unlit layout and appends the advanced values: 16 + 8 + 16 + 4 +
// 4 bytes, 72 in all.
static const D3DVERTEXELEMENT9 DX9_DECL_UNLIT_ADV[] = {
    DX9_ELEMENT(0, D3DDECLTYPE_FLOAT3, 0),  DX9_ELEMENT(12, D3DDECLTYPE_D3DCOLOR, 1), DX9_ELEMENT(16, D3DDECLTYPE_FLOAT2, 2),
    DX9_ELEMENT(24, D3DDECLTYPE_FLOAT4, 3), DX9_ELEMENT(40, D3DDECLTYPE_FLOAT2, 4),   DX9_ELEMENT(48, D3DDECLTYPE_FLOAT4, 5),
    DX9_ELEMENT(64, D3DDECLTYPE_FLOAT1, 6), DX9_ELEMENT(68, D3DDECLTYPE_FLOAT1, 7),   D3DDECL_END()};
// The 40-byte lit layout followed by the same 48 bytes of advanced values, 88 in all. Here they
// take indices 6 to 10 instead of 3 to 7.
static const D3DVERTEXELEMENT9 DX9_DECL_LIT_ADV[] = {
    DX9_ELEMENT(0, D3DDECLTYPE_FLOAT3, 0),    DX9_ELEMENT(12, D3DDECLTYPE_D3DCOLOR, 1), DX9_ELEMENT(16, D3DDECLTYPE_D3DCOLOR, 2),
    DX9_ELEMENT(20, D3DDECLTYPE_D3DCOLOR, 3), DX9_ELEMENT(24, D3DDECLTYPE_FLOAT2, 4),   DX9_ELEMENT(32, D3DDECLTYPE_FLOAT2, 5),
    DX9_ELEMENT(40, D3DDECLTYPE_FLOAT4, 6),   DX9_ELEMENT(56, D3DDECLTYPE_FLOAT2, 7),   DX9_ELEMENT(64, D3DDECLTYPE_FLOAT4, 8),
    DX9_ELEMENT(80, D3DDECLTYPE_FLOAT1, 9),   DX9_ELEMENT(84, D3DDECLTYPE_FLOAT1, 10),  D3DDECL_END()};
#undef DX9_ELEMENT

// What Initialize needs besides the code to make one standard shader: the name printed when it is
// refused, its vertex layout, and the byte size of its pixel constants.
struct StandardShaderRow {
  const char *name;
  const D3DVERTEXELEMENT9 *declaration;
  int32_t pixelBytes;
};

// By shader kind; the pack holds kind k's vertex program at slot 2k and its pixel program at 2k + 1.
static const StandardShaderRow DX9_STANDARD_SHADERS[6] = {
    {"StandardRenderer", DX9_DECL_UNLIT, PY_PIXEL_UNIFORM_BYTES},
    {"StandardRenderer Lighting", DX9_DECL_LIT, PY_PIXEL_UNIFORM_BYTES},
    {"StandardRenderer Distortion", DX9_DECL_LIT, PY_DISTORTION_PIXEL_UNIFORM_BYTES},
    {"StandardRenderer", DX9_DECL_UNLIT_ADV, PY_PIXEL_UNIFORM_BYTES},
    {"StandardRenderer Lighting", DX9_DECL_LIT_ADV, PY_PIXEL_UNIFORM_BYTES},
    {"StandardRenderer Distortion", DX9_DECL_LIT_ADV, PY_DISTORTION_PIXEL_UNIFORM_BYTES},
};

// The order the programs are made in (a refused one ends the renderer's creation with its name).
static const int32_t DX9_STANDARD_SHADER_ORDER[6] = {SHADER_ADVANCED_UNLIT, SHADER_UNLIT, SHADER_ADVANCED_DISTORTION,
                                                     SHADER_DISTORTION, SHADER_ADVANCED_LIT, SHADER_LIT};

// The host's render states a pass saves and restores, in this order.
static const D3DRENDERSTATETYPE DX9_SAVED_RENDER_STATES[SavedDeviceState::kRenderStates] = {
    D3DRS_ALPHABLENDENABLE,         D3DRS_BLENDOP,       D3DRS_DESTBLEND,        D3DRS_SRCBLEND,
    D3DRS_ALPHAREF,                 D3DRS_DESTBLENDALPHA, D3DRS_SRCBLENDALPHA,   D3DRS_SEPARATEALPHABLENDENABLE,
    D3DRS_BLENDOPALPHA,             D3DRS_ZENABLE,       D3DRS_ZWRITEENABLE,     D3DRS_ALPHATESTENABLE,
    D3DRS_CULLMODE,                 D3DRS_COLORVERTEX,   D3DRS_LIGHTING,         D3DRS_SHADEMODE};
// Capture and Restore both walk this table by position, so a saved value is matched to its state
// only by its index here.
static const D3DSAMPLERSTATETYPE DX9_SAVED_SAMPLER_STATES[SavedDeviceState::kSamplerStates] = {
    D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER, D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV};

// Blend rows by blend type; 0 marks a state not set by that row.
struct BlendRow {
  DWORD separateAlpha, op, dest, src, destAlpha, srcAlpha, opAlpha;
};
// Row 1 is ordinary transparency: source 1.0 with alpha 0.25 over 0.5 gives 0.25 + 0.375 = 0.625.
// Row 0 overwrites the colour and keeps the larger alpha, row 2 adds, row 3 subtracts the source
// from the target, and row 4 multiplies the two. Rows 3 and 4 leave the target's alpha as it was.
static const BlendRow DX9_BLENDS[5] = {
    {TRUE, D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX},
    {FALSE, D3DBLENDOP_ADD, D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, 0, 0, 0},
    {FALSE, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_SRCALPHA, 0, 0, 0},
    {TRUE, D3DBLENDOP_REVSUBTRACT, D3DBLEND_ONE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
    {TRUE, D3DBLENDOP_ADD, D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
};
// Indexed by the pending culling type, which RenderState::Update checks against 0 to 2 first.
static const DWORD DX9_CULL_MODES[3] = {D3DCULL_CCW, D3DCULL_CW, D3DCULL_NONE};

// ---- Internal functions --------------------------------------------------------------------------------------

// A dynamic buffer lives in the default pool, a static one in the managed pool; a refused managed
// buffer is tried once more in the default pool.
static IDirect3DVertexBuffer9 *DX9_MakeVertexBuffer(IDirect3DDevice9 *device, int32_t size, bool dynamic) {
  IDirect3DVertexBuffer9 *buffer = nullptr;
  // A write-only buffer cannot be read back, so whoever needs its contents after it is made anew
  // has to write them again.
  const DWORD usage = D3DUSAGE_WRITEONLY | (dynamic ? D3DUSAGE_DYNAMIC : 0);
  if (device == nullptr || size <= 0) return nullptr;
  // Direct3D does not allow dynamic usage in the managed pool, hence the choice of pool. The
  // managed pool keeps its own copy and survives a device reset; a default-pool buffer must be
  // released before one.
  if (FAILED(device->CreateVertexBuffer(UINT(size), usage, 0, dynamic ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &buffer, nullptr)) &&
      FAILED(device->CreateVertexBuffer(UINT(size), usage, 0, D3DPOOL_DEFAULT, &buffer, nullptr))) {
    return nullptr;
  }
  return buffer;
}

// The index counterpart of DX9_MakeVertexBuffer, with the same choice of pools and the same second
// try. The count is in 16-bit indices, so 600 indices ask for 1200 bytes.
static IDirect3DIndexBuffer9 *DX9_MakeIndexBuffer(IDirect3DDevice9 *device, int32_t count, bool dynamic) {
  IDirect3DIndexBuffer9 *buffer = nullptr;
  const DWORD usage = D3DUSAGE_WRITEONLY | (dynamic ? D3DUSAGE_DYNAMIC : 0);
  if (device == nullptr || count <= 0) return nullptr;
  if (FAILED(device->CreateIndexBuffer(UINT(count) * 2, usage, D3DFMT_INDEX16, dynamic ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED,
                                       &buffer, nullptr)) &&
      FAILED(device->CreateIndexBuffer(UINT(count) * 2, usage, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &buffer, nullptr))) {
    return nullptr;
  }
  return buffer;
}

// ---- Device objects ------------------------------------------------------------------------------------------

DeviceObject::DeviceObject(RendererImplemented *renderer, bool holdsReference)
    : renderer_(renderer), holdsReference_(holdsReference) {
  // Without a renderer the object is neither registered nor counted, and the destructor mirrors
  // this test.
  if (renderer_ == nullptr) return;
  // Objects the renderer owns pass false: a counted reference back to their owner would form a
  // cycle and keep the renderer from ever being destroyed.
  if (holdsReference_) renderer_->AddRef();
  renderer_->Register(this);
}

DeviceObject::~DeviceObject() {
  if (renderer_ == nullptr) return;
  // Unregistering comes first because the Release below may drop the last reference and destroy
  // the renderer.
  renderer_->Unregister(this);
  if (holdsReference_) renderer_->Release();
}

VertexBuffer::VertexBuffer(RendererImplemented *renderer, int32_t size, bool dynamic, bool holdsReference,
                           IDirect3DVertexBuffer9 *buffer)
    : DeviceObject(renderer, holdsReference), VertexBufferBase(size, dynamic), buffer_(buffer) {}

// The Direct3D buffer is made before the wrapper, so a refusal returns null with nothing to undo.
// The renderer must not be null.
VertexBuffer *VertexBuffer::Create(RendererImplemented *renderer, int32_t size, bool dynamic, bool holdsReference) {
  IDirect3DVertexBuffer9 *buffer = DX9_MakeVertexBuffer(renderer->GetDevice(), size, dynamic);
  return buffer != nullptr ? new VertexBuffer(renderer, size, dynamic, holdsReference, buffer) : nullptr;
}

VertexBuffer::~VertexBuffer() { DX9_Release(buffer_); }

// Maps the whole buffer for writing from the start. A null resource afterwards is the sign of
// failure; isLocked is set either way, so it cannot serve as that test.
void VertexBuffer::Lock() {
  isLocked = true;
  size = 0;
  resource = nullptr;
  void *data = nullptr;
  // Discarding hands out fresh memory while the device may still be drawing from the old, which
  // avoids a wait. The flag is valid only for buffers made with dynamic usage.
  if (buffer_ != nullptr && SUCCEEDED(buffer_->Lock(0, 0, &data, isDynamic ? D3DLOCK_DISCARD : 0))) {
    resource = static_cast<uint8_t *>(data);
  }
  // The next ring lock starts again at 0.
  ringOffset = maxSize;
}

// Reserves a part of the buffer for one batch, so that several batches can be written before the
// buffer has to be discarded. False means nothing is locked, and data and resource keep their
// earlier values.
bool VertexBuffer::LockRing(int32_t bytes, int32_t &offset, uint8_t *&data, int32_t alignment) {
  if (bytes > maxSize || bytes <= 0 || alignment <= 0 || buffer_ == nullptr) return false;
  const bool wrapped = PlaceRing(bytes, alignment, offset);
  void *locked = nullptr;
  // After a wrap the old contents are given up and the mapping starts at byte 0, so the offset
  // that comes with it has to be 0. Otherwise the no-overwrite flag promises that vertices already
  // handed to draws stay untouched, and the device need not wait.
  const HRESULT hr = wrapped ? buffer_->Lock(0, 0, &locked, D3DLOCK_DISCARD)
                             : buffer_->Lock(UINT(offset), UINT(bytes), &locked, D3DLOCK_NOOVERWRITE);
  if (FAILED(hr) || locked == nullptr) return false;
  data = resource = static_cast<uint8_t *>(locked);
  ringLocked_ = true;
  return true;
}

void VertexBuffer::Unlock() {
  // One unlock serves both kinds of lock. The flags keep a call without a preceding lock from
  // reaching Direct3D.
  if (buffer_ != nullptr && (isLocked || ringLocked_)) buffer_->Unlock();
  resource = nullptr;
  isLocked = false;
  ringLocked_ = false;
}

void VertexBuffer::OnLostDevice() {
  // A device reset fails while default-pool buffers exist, so the dynamic buffer has to go. A
  // static one in the managed pool is brought back by Direct3D itself.
  if (isDynamic) DX9_Release(buffer_);
}

void VertexBuffer::OnResetDevice() {
  // Only a buffer that was let go is made again, with the same size and kind. Its contents are
  // undefined until the next lock writes them.
  if (buffer_ == nullptr) buffer_ = DX9_MakeVertexBuffer(renderer_->GetDevice(), maxSize, isDynamic);
}

IndexBuffer::IndexBuffer(RendererImplemented *renderer, int32_t count, bool holdsReference, IDirect3DIndexBuffer9 *buffer)
    : DeviceObject(renderer, holdsReference), IndexBufferBase(count), buffer_(buffer) {}

// The dynamic flag reaches only the Direct3D buffer: the base stays static (kept across a loss).
IndexBuffer *IndexBuffer::Create(RendererImplemented *renderer, int32_t count, bool dynamic, bool holdsReference) {
  IDirect3DIndexBuffer9 *buffer = DX9_MakeIndexBuffer(renderer->GetDevice(), count, dynamic);
  return buffer != nullptr ? new IndexBuffer(renderer, count, holdsReference, buffer) : nullptr;
}

IndexBuffer::~IndexBuffer() { DX9_Release(buffer_); }

// Maps the whole index buffer and restarts the index count. As in the vertex buffer, a null
// resource tells the caller that the lock failed.
void IndexBuffer::Lock() {
  isLocked = true;
  indexCount = 0;
  resource = nullptr;
  void *data = nullptr;
  if (buffer_ != nullptr && SUCCEEDED(buffer_->Lock(0, 0, &data, isDynamic ? D3DLOCK_DISCARD : 0))) {
    resource = static_cast<uint8_t *>(data);
  }
}

void IndexBuffer::Unlock() {
  // Only a lock that delivered memory is undone, so calling this after a failed Lock does not
  // reach the buffer.
  if (resource != nullptr) {
    resource = nullptr;
    buffer_->Unlock();
  }
  isLocked = false;
}

void IndexBuffer::OnLostDevice() {
  if (isDynamic) DX9_Release(buffer_);
}

void IndexBuffer::OnResetDevice() {
  // The new buffer holds no indices yet. For the renderer's own quad buffers,
  // RendererImplemented::OnResetDevice fills them again after this loop when they are marked
  // stale.
  if (buffer_ == nullptr) buffer_ = DX9_MakeIndexBuffer(renderer_->GetDevice(), maxCount, isDynamic);
}

// Copies the code and layout into the shader, because the Direct3D objects may have to be made
// again long after the caller's memory is gone. The code pointers may be null, but then creation
// fails and null is returned.
Shader *Shader::Create(RendererImplemented *renderer, const uint8_t *vertexCode, size_t vertexSize, const uint8_t *pixelCode,
                       size_t pixelSize, const char *name, const D3DVERTEXELEMENT9 *elements, bool holdsReference) {
  Shader *shader = new Shader(renderer, holdsReference);
  if (vertexCode != nullptr) shader->vertexCode_.assign(vertexCode, vertexCode + vertexSize);
  if (pixelCode != nullptr) shader->pixelCode_.assign(pixelCode, pixelCode + pixelSize);
  // Stream 0xFF marks the end of a declaration, so a non-null list must be terminated. The marker
  // is not copied here but appended once below, which also covers a null list.
  for (const D3DVERTEXELEMENT9 *e = elements; e != nullptr && e->Stream != 0xFF; ++e) shader->elements_.push_back(*e);
  shader->elements_.push_back(D3DDECL_END());
  if (!shader->MakeObjects()) {
    std::printf("* %s Error\n", name);
    std::printf("Unknown Error\n");
    // The destructor releases whatever objects were made before the failure and unregisters the
    // shader.
    delete shader;
    return nullptr;
  }
  return shader;
}

Shader::~Shader() { ReleaseObjects(); }

// Makes the vertex program, the pixel program and the declaration in turn and stops at the first
// refusal. Objects already made stay in their fields, so the caller must release them or delete
// the shader.
bool Shader::MakeObjects() {
  IDirect3DDevice9 *device = renderer_->GetDevice();
  // Direct3D takes shader code without a length and reads up to its end token, so empty code must
  // not get that far.
  if (device == nullptr || vertexCode_.empty() || pixelCode_.empty()) return false;
  if (FAILED(device->CreateVertexShader(reinterpret_cast<const DWORD *>(vertexCode_.data()), &vertexShader_))) {
    vertexShader_ = nullptr;
    return false;
  }
  if (FAILED(device->CreatePixelShader(reinterpret_cast<const DWORD *>(pixelCode_.data()), &pixelShader_))) {
    pixelShader_ = nullptr;
    return false;
  }
  if (FAILED(device->CreateVertexDeclaration(elements_.data(), &declaration_))) {
    declaration_ = nullptr;
    return false;
  }
  // The plain program is only a speed-up: without it the shader's own program draws.
  if (!plainCode_.empty() && FAILED(device->CreatePixelShader(reinterpret_cast<const DWORD *>(plainCode_.data()), &plainPixelShader_))) {
    plainPixelShader_ = nullptr;
  }
  return true;
}

void Shader::ReleaseObjects() {
  DX9_Release(vertexShader_);
  DX9_Release(pixelShader_);
  DX9_Release(plainPixelShader_);
  DX9_Release(declaration_);
}

// Gives the shader a cheaper pixel program that UploadUniforms can choose in place of the full
// one. False leaves the shader usable with its full program alone.
bool Shader::SetPlainPixelProgram(const std::vector<uint8_t> &pixelCode) {
  DX9_Release(plainPixelShader_);
  plainCode_ = pixelCode;
  IDirect3DDevice9 *device = renderer_->GetDevice();
  if (plainCode_.empty() || device == nullptr ||
      FAILED(device->CreatePixelShader(reinterpret_cast<const DWORD *>(plainCode_.data()), &plainPixelShader_))) {
    plainPixelShader_ = nullptr;
    // Keeping refused code would make OnResetDevice find the shader incomplete and rebuild all of
    // its objects at every reset.
    plainCode_.clear();
    return false;
  }
  return true;
}

void Shader::OnResetDevice() {
  // Shader programs and declarations survive a device reset, so a complete set is kept. The plain
  // program counts as missing only when there is code for it.
  if (vertexShader_ != nullptr && pixelShader_ != nullptr && declaration_ != nullptr &&
      (plainCode_.empty() || plainPixelShader_ != nullptr)) {
    return;
  }
  // A partly filled set is released first, since MakeObjects overwrites the fields without looking
  // at what they hold.
  ReleaseObjects();
  MakeObjects();
}

// Rounds up to whole 16-byte registers and zeroes the contents: 100 bytes become 115 / 16 = 7
// registers, or 112 bytes, while 16 stay 16. Uploads count registers, so an unrounded size would
// lose its tail.
void Shader::ResizeVertexUniforms(int32_t bytes) { vertexBytes_.assign(size_t(bytes + 15) / 16 * 16, 0); }

void Shader::ResizePixelUniforms(int32_t bytes) { pixelBytes_.assign(size_t(bytes + 15) / 16 * 16, 0); }

void Shader::UploadVertexUniforms() {
  IDirect3DDevice9 *device = renderer_->GetDevice();
  if (device != nullptr && !vertexBytes_.empty()) {
    // A register is four floats, so 112 bytes fill the seven registers c0 to c6.
    device->SetVertexShaderConstantF(0, reinterpret_cast<const float *>(vertexBytes_.data()), UINT(vertexBytes_.size() / 16));
  }
}

// Sends both constant buffers to the device and then settles which pixel program draws. It belongs
// after BindShader, which binds the full program and would undo the choice made here.
void Shader::UploadUniforms() {
  UploadVertexUniforms();
  IDirect3DDevice9 *device = renderer_->GetDevice();
  if (device == nullptr || pixelBytes_.empty()) return;
  device->SetPixelShaderConstantF(0, reinterpret_cast<const float *>(pixelBytes_.data()), UINT(pixelBytes_.size() / 16));
  // The full program reads the colour-space switch from these bytes (it has no depth fade here); with
  // it 0 the plain one draws the same pixels and carries no branch for every pixel.
  if (plainPixelShader_ != nullptr && pixelBytes_.size() >= size_t(PY_PIXEL_UNIFORM_BYTES)) {
    float convert = 0;
    std::memcpy(&convert, pixelBytes_.data() + PS_MISC_FLAGS, sizeof(convert));
    // Bound anew at each upload, in both directions, because the switch can change between two
    // draws of the same shader.
    device->SetPixelShader(convert == 0 ? plainPixelShader_ : pixelShader_);
  }
}

// ---- Render state ----------------------------------------------------------------------------------------------

void RenderState::Update(bool forced) {
  // Sends the device only the states in which pending differs from active, or all of them when
  // forced. The device is used without a null test; BeginDrawPass returns before its reset when
  // there is none.
  IDirect3DDevice9 *device = renderer_->GetDevice();
  const RenderStateBlock &p = pendingState, &a = activeState;
  if (forced || p.depthTest != a.depthTest) device->SetRenderState(D3DRS_ZENABLE, p.depthTest ? 1 : 0);
  if (forced || p.depthWrite != a.depthWrite) device->SetRenderState(D3DRS_ZWRITEENABLE, p.depthWrite ? 1 : 0);
  // A culling type outside the table leaves the device's mode as it is.
  if ((forced || p.cullingType != a.cullingType) && p.cullingType >= 0 && p.cullingType < 3) {
    device->SetRenderState(D3DRS_CULLMODE, DX9_CULL_MODES[p.cullingType]);
  }
  if (forced || p.alphaBlend != a.alphaBlend) {
    // Wireframe lines are drawn opaque whatever blend was asked for. A type outside 0 to 4 sets no
    // blend state at all.
    const int32_t type = renderer_->GetRenderMode() == RENDER_MODE_WIREFRAME ? ALPHA_OPACITY : p.alphaBlend;
    if (type >= 0 && type < 5) {
      const BlendRow &row = DX9_BLENDS[type];
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, row.separateAlpha);
      device->SetRenderState(D3DRS_BLENDOP, row.op);
      device->SetRenderState(D3DRS_DESTBLEND, row.dest);
      device->SetRenderState(D3DRS_SRCBLEND, row.src);
      // Without separate alpha the device applies the colour factors to alpha as well and ignores
      // these three states; the zeros in such rows are not valid values to set.
      if (row.separateAlpha) {
        device->SetRenderState(D3DRS_DESTBLENDALPHA, row.destAlpha);
        device->SetRenderState(D3DRS_SRCBLENDALPHA, row.srcAlpha);
        device->SetRenderState(D3DRS_BLENDOPALPHA, row.opAlpha);
      }
      device->SetRenderState(D3DRS_ALPHAREF, 0);
    }
  }
  // Filters and address modes are compared slot by slot, so changing one texture's settings does
  // not resend those of the others.
  for (DWORD i = 0; i < PY_TEXTURE_SLOT_COUNT; ++i) {
    if (forced || p.textureFilterTypes[i] != a.textureFilterTypes[i]) {
      const bool linear = p.textureFilterTypes[i] == FILTER_LINEAR;
      device->SetSamplerState(i, D3DSAMP_MINFILTER, linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
      device->SetSamplerState(i, D3DSAMP_MAGFILTER, linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
      // With point filtering, mipmapping is switched off and only the top level is sampled.
      device->SetSamplerState(i, D3DSAMP_MIPFILTER, linear ? D3DTEXF_LINEAR : D3DTEXF_NONE);
    }
    if (forced || p.textureWrapTypes[i] != a.textureWrapTypes[i]) {
      const DWORD mode = p.textureWrapTypes[i] == WRAP_REPEAT ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
      // Direct3D 9 has four vertex texture samplers with numbers of their own. The first four
      // slots are bound there too, so their address modes have to match.
      if (i < 4) {
        device->SetSamplerState(D3DVERTEXTEXTURESAMPLER0 + i, D3DSAMP_ADDRESSU, mode);
        device->SetSamplerState(D3DVERTEXTEXTURESAMPLER0 + i, D3DSAMP_ADDRESSV, mode);
      }
      device->SetSamplerState(i, D3DSAMP_ADDRESSU, mode);
      device->SetSamplerState(i, D3DSAMP_ADDRESSV, mode);
    }
  }
  // Copied only after every comparison is done; an earlier copy would hide the differences from
  // the tests above.
  activeState = pendingState;
}

// ---- Saved device state ------------------------------------------------------------------------------------------

void SavedDeviceState::Capture(IDirect3DDevice9 *d) {
  // Reads the host's states into this object. It overwrites the held pointers without releasing
  // them, so Release has to come before a second Capture.
  for (int i = 0; i < kRenderStates; ++i) d->GetRenderState(DX9_SAVED_RENDER_STATES[i], &renderStates[i]);
  for (DWORD s = 0; s < kSamplers; ++s) {
    for (int k = 0; k < kSamplerStates; ++k) d->GetSamplerState(s, DX9_SAVED_SAMPLER_STATES[k], &samplerStates[s][k]);
  }
  // The Get calls for programs, declaration, buffers and textures each add a reference, which is
  // held until Release so that the objects outlive the pass.
  d->GetVertexShader(&vertexShader);
  d->GetPixelShader(&pixelShader);
  d->GetVertexDeclaration(&declaration);
  // The renderer uses two streams, vertices in 0 and instance indices in 1, so both are saved
  // together with their frequencies.
  for (UINT s = 0; s < 2; ++s) {
    d->GetStreamSource(s, &streams[s], &offsets[s], &strides[s]);
    d->GetStreamSourceFreq(s, &frequencies[s]);
  }
  d->GetIndices(&indices);
  // The host's pixel constants are kept too: the programs write registers the host's own use.
  vertexConstants.resize(DX9_VERTEX_CONSTANT_REGISTERS * 4);
  // Four floats a register: 224 registers take 896 floats here, and the 256 vertex registers take
  // 1024. Release leaves the arrays alone, so later captures reuse their memory.
  pixelConstants.resize(DX9_PIXEL_CONSTANT_REGISTERS * 4);
  d->GetVertexShaderConstantF(0, vertexConstants.data(), DX9_VERTEX_CONSTANT_REGISTERS);
  d->GetPixelShaderConstantF(0, pixelConstants.data(), DX9_PIXEL_CONSTANT_REGISTERS);
  d->GetTexture(0, &textures[0]);
  d->GetTexture(1, &textures[1]);
  d->GetFVF(&fvf);
}

// Writes the captured values back. It releases nothing: the device takes references of its own,
// and the ones held here remain until Release.
void SavedDeviceState::Restore(IDirect3DDevice9 *d) {
  for (int i = 0; i < kRenderStates; ++i) d->SetRenderState(DX9_SAVED_RENDER_STATES[i], renderStates[i]);
  for (DWORD s = 0; s < kSamplers; ++s) {
    for (int k = 0; k < kSamplerStates; ++k) d->SetSamplerState(s, DX9_SAVED_SAMPLER_STATES[k], samplerStates[s][k]);
  }
  d->SetVertexShader(vertexShader);
  d->SetPixelShader(pixelShader);
  d->SetVertexDeclaration(declaration);
  for (UINT s = 0; s < 2; ++s) {
    d->SetStreamSource(s, streams[s], offsets[s], strides[s]);
    // Putting the frequencies back keeps an instanced set-up of the pass from reaching the host's
    // own draws.
    d->SetStreamSourceFreq(s, frequencies[s]);
  }
  d->SetIndices(indices);
  // The arrays are empty until the first Capture, when there are no constants to write back.
  if (!vertexConstants.empty()) d->SetVertexShaderConstantF(0, vertexConstants.data(), DX9_VERTEX_CONSTANT_REGISTERS);
  if (!pixelConstants.empty()) d->SetPixelShaderConstantF(0, pixelConstants.data(), DX9_PIXEL_CONSTANT_REGISTERS);
  d->SetTexture(0, textures[0]);
  d->SetTexture(1, textures[1]);
  d->SetFVF(fvf);
}

// Drops the references taken by Capture and clears the pointers, so calling it again, or before
// any capture, does nothing.
void SavedDeviceState::Release() {
  DX9_Release(vertexShader);
  DX9_Release(pixelShader);
  DX9_Release(declaration);
  DX9_Release(streams[0]);
  DX9_Release(streams[1]);
  DX9_Release(indices);
  DX9_Release(textures[0]);
  DX9_Release(textures[1]);
}

// ---- Renderer ------------------------------------------------------------------------------------------------------

CountedPtr<RendererImplemented> RendererImplemented::Create(IDirect3DDevice9 *device, int32_t squareMaxCount) {
  // Wraps the host's device and goes on to the overload below, so both ways of creating a renderer
  // share the same checks. A null device ends here.
  CountedPtr<Pyrelith::Backend::GraphicsDevice> graphics = MakeGraphicsDevice(device);
  if (!graphics) return nullptr;
  return Create(std::move(graphics), squareMaxCount);
}

CountedPtr<RendererImplemented> RendererImplemented::Create(CountedPtr<Pyrelith::Backend::GraphicsDevice> device,
                                                            int32_t squareMaxCount) {
  // The cast proves that the graphics device belongs to this back end, which the unchecked cast in
  // Initialize relies on.
  if (!device || dynamic_cast<Backend::GraphicsDevice *>(device.Get()) == nullptr || squareMaxCount <= 0) return nullptr;
  // 16-bit quad indices wrap past 16384 quads: larger capacities are capped.
  if (squareMaxCount > PY_SQUARE_MAX_LIMIT) squareMaxCount = PY_SQUARE_MAX_LIMIT;
  CountedPtr<RendererImplemented> renderer(new RendererImplemented(squareMaxCount));
  // A failed Initialize leaves a half-made renderer. Returning drops its only reference, and the
  // destructor frees what exists, so it must accept members that are still null.
  if (!renderer->Initialize(std::move(device))) return nullptr;
  return renderer;
}

bool RendererImplemented::Initialize(CountedPtr<Pyrelith::Backend::GraphicsDevice> device) {
  // Detach passes the argument's reference on to the new pointer, so the count stays balanced
  // across the cast.
  graphicsDevice_ = CountedPtr<Backend::GraphicsDevice>(static_cast<Backend::GraphicsDevice *>(device.Detach()));
  if (GetDevice() == nullptr) return false;
  // Sized for the largest quad layout, so any vertex stride fits the full capacity. It is dynamic
  // because batches are written into it for each draw, and false because the renderer owns it.
  vertexBuffer_ = VertexBuffer::Create(this, squareMaxCount_ * PY_QUAD_BYTES_MAX, true, false);
  if (vertexBuffer_ == nullptr) return false;
  // Six indices make a quad's two triangles and eight its four lines, so 1000 quads need 6000 and
  // 8000 indices. These buffers are static, as the pattern stays the same.
  indexBuffer_ = IndexBuffer::Create(this, squareMaxCount_ * 6, false, false);
  lineIndexBuffer_ = IndexBuffer::Create(this, squareMaxCount_ * 8, false, false);
  if (indexBuffer_ == nullptr || lineIndexBuffer_ == nullptr) return false;
  FillQuadIndices();
  renderState_ = new RenderState(this);
  const std::vector<std::vector<uint8_t>> code = DecodeShaderPack(PyrelithStandardShaderPack9, DX9_SHADER_PACK_SLOTS);
  // A wrong slot count ends creation here, before the slots are indexed by shader kind below.
  if (code.size() != size_t(DX9_SHADER_PACK_SLOTS)) return false;
  for (const int32_t kind : DX9_STANDARD_SHADER_ORDER) {
    const StandardShaderRow &row = DX9_STANDARD_SHADERS[kind];
    const std::vector<uint8_t> &vs = code[size_t(2 * kind)], &ps = code[size_t(2 * kind + 1)];
    shaders_[kind] = Shader::Create(this, vs.data(), vs.size(), ps.data(), ps.size(), row.name, row.declaration, false);
    if (shaders_[kind] == nullptr) return false;
    shaders_[kind]->ResizeVertexUniforms(PY_VERTEX_UNIFORM_BYTES);
    shaders_[kind]->ResizePixelUniforms(row.pixelBytes);
  }
  // Only a speed-up: without it the unlit kind draws with its own program.
  shaders_[SHADER_UNLIT]->SetPlainPixelProgram(code[size_t(DX9_PLAIN_PIXEL_SLOT)]);
  standardRenderer_ = new StandardRendererType(this);
  MakeProxyTextures();
  // One 4-byte float for each of the 64 instances, 256 bytes. A refusal does not end creation:
  // filling the buffer and instanced drawing both test for it.
  instanceIndexBuffer_ = graphicsDevice_->MakeVertexBuffer(DX9_INSTANCE_MAX * 4, nullptr, false);
  FillInstanceIndices();
  return true;
}

RendererImplemented::~RendererImplemented() {
  // The teardown runs while the object registry still exists, because each deleted device object
  // unregisters itself from this renderer.
  FreeProxyTextures();
  delete distortionCallback_;
  delete standardRenderer_;
  for (Shader *&shader : shaders_) {
    delete shader;
    shader = nullptr;
  }
  savedState_.Release();
  delete renderState_;
  delete vertexBuffer_;
  delete indexBuffer_;
  delete lineIndexBuffer_;
  backgroundTexture_.Reset();
  instanceIndexBuffer_.Reset();
  // Let go last, after the buffers, shaders and textures that were made on it.
  graphicsDevice_.Reset();
}

void RendererImplemented::FillQuadIndices() {
  static const uint16_t quadPattern[6] = {3, 1, 0, 3, 0, 2}, linePattern[8] = {0, 1, 2, 3, 0, 2, 1, 3};
  for (IndexBuffer *buffer : {indexBuffer_, lineIndexBuffer_}) {
    const bool lines = buffer == lineIndexBuffer_;
    const int n = lines ? 8 : 6;
    buffer->Lock();
    if (buffer->resource != nullptr) {
      for (int32_t q = 0; q < squareMaxCount_; ++q) {
        uint16_t *p = reinterpret_cast<uint16_t *>(buffer->AppendIndices(n));
        // Each quad shifts the pattern by four vertices: quad 2 gets 11, 9, 8, 11, 8, 10. The last
        // quad of a full 16384 ends at vertex 4 * 16383 + 3 = 65535, the largest 16-bit index.
        for (int k = 0; k < n; ++k) p[k] = uint16_t(4 * q + (lines ? linePattern[k] : quadPattern[k]));
      }
    }
    buffer->Unlock();
  }
}

// The graphics device writes them again into the buffer it makes after a device change.
void RendererImplemented::FillInstanceIndices() {
  if (!instanceIndexBuffer_) return;
  float indices[DX9_INSTANCE_MAX];
  // Stored as floats to match the FLOAT1 element in stream 1. Instance i reads the value i, by
  // which the model vertex programs find their per-model data.
  for (int i = 0; i < DX9_INSTANCE_MAX; ++i) indices[i] = float(i);
  instanceIndexBuffer_->UpdateData(indices, int32_t(sizeof(indices)), 0);
}

void RendererImplemented::SetDistortionCallback(DistortionCallback *callback) {
  // The renderer owns the callback and deletes the one it replaces. Setting the same pointer again
  // must not free it, hence the comparison.
  if (callback != distortionCallback_) delete distortionCallback_;
  distortionCallback_ = callback;
}

// Prepares the device for the effects' draws and pairs with EndDrawPass. Without a device only the
// camera projection is updated, and the result is still true.
bool RendererImplemented::BeginDrawPass() {
  IDirect3DDevice9 *device = GetDevice();
  Core().UpdateCameraProjection();
  if (device == nullptr) return true;
  if (restoreState_) {
    // The capture has to precede every state change below, or the pass's own values would be
    // restored as the host's. Releasing first drops references left by a pass that was not ended.
    savedState_.Release();
    savedState_.Capture(device);
  }
  device->SetTexture(0, nullptr);
  device->SetFVF(0);
  device->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  // The host may have changed any state since the last pass, so what activeState remembers no
  // longer counts and every tracked state is written again.
  ResetRenderState();
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  standardRenderer_->Flush();
  return true;
}

bool RendererImplemented::EndDrawPass() {
  IDirect3DDevice9 *device = GetDevice();
  if (device == nullptr) return true;
  // Quads still waiting in the batch need the pass's states, so they are drawn before the host's
  // are put back.
  standardRenderer_->Flush();
  if (restoreState_) {
    savedState_.Restore(device);
    savedState_.Release();
  }
  return true;
}

void RendererImplemented::ResetRenderState() {
  renderState_->Pending().Reset();
  renderState_->Update(true);
}

void RendererImplemented::SetNativeBackground(IDirect3DTexture9 *texture) {
  if (texture == nullptr) {
    backgroundTexture_.Reset();
    SetBackgroundTexture(nullptr);
    return;
  }
  // Both callbacks leave the pointer they are given untouched, so the wrapper goes on holding the
  // host's texture as it is.
  auto keep = [](IDirect3DTexture9 *&) {};
  if (backgroundTexture_) {
    // The existing wrapper takes the new texture, so a changed background does not need a new
    // object.
    backgroundTexture_->Wrap(texture, keep, keep);
  } else {
    backgroundTexture_ = graphicsDevice_->WrapTexture(texture, keep, keep);
  }
  // The background slot gets a counted reference of its own, beside the one in backgroundTexture_.
  SetBackgroundTexture(Pyrelith::ShareCounted<Pyrelith::Backend::Texture>(backgroundTexture_.Get()));
}

void RendererImplemented::OnLostDevice() {
  // The device keeps what is bound alive, and a reset fails while a default-pool object lives.
  if (IDirect3DDevice9 *device = GetDevice()) {
    // Covers both places where BindTextures puts a texture: the pixel samplers and the four vertex
    // samplers.
    for (DWORD i = 0; i < PY_TEXTURE_SLOT_COUNT; ++i) device->SetTexture(i, nullptr);
    for (DWORD i = 0; i < 4; ++i) device->SetTexture(D3DVERTEXTEXTURESAMPLER0 + i, nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetStreamSource(1, nullptr, 0, 0);
    device->SetIndices(nullptr);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetVertexDeclaration(nullptr);
  }
  // The loop runs over a copy, so objects that register or unregister during the calls cannot
  // invalidate its iterators.
  for (DeviceObject *object : std::vector<DeviceObject *>(objects_.begin(), objects_.end())) object->OnLostDevice();
  FreeProxyTextures();
  // The background is the host's texture and is dropped for good here; OnResetDevice does not
  // bring it back, so the host has to set it again.
  SetNativeBackground(nullptr);
  graphicsDevice_->OnLostDevice();
}

void RendererImplemented::OnResetDevice() {
  // The graphics device restores its own buffers and textures first, then the renderer's objects
  // make theirs again.
  graphicsDevice_->OnResetDevice();
  for (DeviceObject *object : std::vector<DeviceObject *>(objects_.begin(), objects_.end())) object->OnResetDevice();
  // The index buffers must exist before they can be filled, so this follows the loop. After a
  // plain loss the flag is clear, and the indices are not written again.
  if (indexDataStale_) {
    FillQuadIndices();
    indexDataStale_ = false;
  }
  // After a switch to no device, a reset reaches this point with nothing to make textures on.
  if (GetDevice() != nullptr) MakeProxyTextures();
}

// Moves the renderer to another device in two steps: objects let go of the old one here, and the
// following OnResetDevice makes them again on the new one.
void RendererImplemented::SwitchDevice(IDirect3DDevice9 *device) {
  for (DeviceObject *object : std::vector<DeviceObject *>(objects_.begin(), objects_.end())) object->OnSwitchDevice();
  // Held state belongs to the old device.
  savedState_.Release();
  graphicsDevice_->SwitchDevice(device);
  // Index buffers made on the new device start without contents; the flag tells the next reset to
  // write the quad pattern again.
  indexDataStale_ = true;
}

// A kind outside the standard range yields null, so callers have to test the result before binding
// it.
Shader *RendererImplemented::SelectShader(int32_t kind) const {
  return kind >= SHADER_UNLIT && kind <= SHADER_ADVANCED_DISTORTION ? shaders_[kind] : nullptr;
}

// Remembers the shader and binds its full pixel program; UploadUniforms may exchange that for the
// plain one later. Neither the shader nor the device may be null.
void RendererImplemented::BindShader(Shader *shader) {
  currentShader_ = shader;
  GetDevice()->SetVertexShader(shader->GetVertexShader());
  GetDevice()->SetPixelShader(shader->GetPixelShader());
}

void RendererImplemented::BindVertexLayout(Shader *shader) { GetDevice()->SetVertexDeclaration(shader->GetDeclaration()); }

void RendererImplemented::BindVertexBuffer(IDirect3DVertexBuffer9 *buffer, int32_t stride) {
  GetDevice()->SetStreamSource(0, buffer, 0, UINT(stride));
}

void RendererImplemented::BindIndexBuffer(IDirect3DIndexBuffer9 *buffer) { GetDevice()->SetIndices(buffer); }

// A null entry clears its slot, while slots from count upwards keep what they had. Entries must be
// textures of this back end, as the cast is unchecked.
void RendererImplemented::BindTextures(Pyrelith::Backend::Texture *const *textures, int32_t count) {
  IDirect3DDevice9 *device = GetDevice();
  if (count > PY_TEXTURE_SLOT_COUNT) count = PY_TEXTURE_SLOT_COUNT;
  for (int32_t i = 0; i < count; ++i) {
    IDirect3DTexture9 *texture = textures[i] != nullptr ? static_cast<Backend::Texture *>(textures[i])->GetTexture() : nullptr;
    // The first four textures also go to the vertex samplers, so vertex programs can read them
    // under the same slot numbers.
    if (i < 4) device->SetTexture(D3DVERTEXTEXTURESAMPLER0 + DWORD(i), texture);
    device->SetTexture(DWORD(i), texture);
  }
}

void RendererImplemented::BindBatchBuffers(Shader *shader, int32_t stride) {
  BindVertexLayout(shader);
  BindVertexBuffer(vertexBuffer_->GetBuffer(), stride);
  // Wireframe differs from normal drawing only in the indices: the same vertices are joined by the
  // line pattern.
  BindIndexBuffer((GetRenderMode() == RENDER_MODE_WIREFRAME ? lineIndexBuffer_ : indexBuffer_)->GetBuffer());
}

// The base vertex is added to each index, so the pattern starting at 0 serves quads anywhere in
// the buffer. Three quads from vertex 40 use vertices 40 to 51 and draw 6 triangles, or 12 lines
// in wireframe. Other render modes draw nothing.
void RendererImplemented::DrawQuads(int32_t firstVertex, int32_t quads) {
  if (quads <= 0) return;
  const UINT vertices = UINT(4 * quads);
  if (GetRenderMode() == RENDER_MODE_NORMAL) {
    GetDevice()->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, firstVertex, 0, vertices, 0, UINT(2 * quads));
  } else if (GetRenderMode() == RENDER_MODE_WIREFRAME) {
    GetDevice()->DrawIndexedPrimitive(D3DPT_LINELIST, firstVertex, 0, vertices, 0, UINT(4 * quads));
  }
}

void RendererImplemented::BindModelBuffers(Pyrelith::Backend::VertexBuffer *vertices, int32_t stride,
                                           Pyrelith::Backend::IndexBuffer *indices, bool lines, Shader *shader) {
  BindVertexLayout(shader);
  BindVertexBuffer(static_cast<Backend::VertexBuffer *>(vertices)->GetBuffer(), stride);
  BindIndexBuffer(static_cast<Backend::IndexBuffer *>(indices)->GetBuffer());
  // Kept for the draws that follow, which must read these indices as pairs or as triples.
  modelLines_ = lines;
}

void RendererImplemented::DrawIndexedTrianglesInstanced(int32_t vertexCount, int32_t indexCount, int32_t instanceCount) {
  IDirect3DDevice9 *device = GetDevice();
  // Invalid counts draw nothing and leave the statistics alone. More than 64 instances would read
  // past the end of the index stream.
  if (instanceCount < 1 || instanceCount > DX9_INSTANCE_MAX || vertexCount <= 0 || indexCount <= 0 || !instanceIndexBuffer_) return;
  Core().drawCallCount += 1;
  Core().drawVertexCount += instanceCount * vertexCount;
  // Each change of the streams' frequencies costs the device a new vertex set-up: runs of draws with
  // one count set them once.
  if (instancedCount_ == 0) {
    auto *instances = static_cast<Backend::VertexBuffer *>(instanceIndexBuffer_.Get());
    device->SetStreamSource(1, instances->GetBuffer(), 0, 4);
    device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1u);
  }
  // Stream 0 carries the number of times the indexed geometry is repeated, so it is set again only
  // when that number changes.
  if (instanceCount != instancedCount_) device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | UINT(instanceCount));
  instancedCount_ = instanceCount;
  if (modelLines_) {
    device->DrawIndexedPrimitive(D3DPT_LINELIST, 0, 0, UINT(vertexCount), 0, UINT(indexCount / 2));
  } else {
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(vertexCount), 0, UINT(indexCount / 3));
  }
}

// Closes a run of instanced draws. The frequencies are device state, and left as they were they
// would repeat the geometry of later ordinary draws.
void RendererImplemented::EndInstancing() {
  if (instancedCount_ == 0) return;
  // Cleared even without a device, so the next instanced draw sets up both streams from the start.
  instancedCount_ = 0;
  if (IDirect3DDevice9 *device = GetDevice()) {
    device->SetStreamSourceFreq(0, 1);
    device->SetStreamSourceFreq(1, 1);
  }
}

// ---- Factory slots ------------------------------------------------------------------------------------------

using Factory = PyrelithRenderer::NodeRendererFactory<RendererImplemented, true>;

Pyrelith::CountedPtr<Pyrelith::SpriteRenderer> RendererImplemented::NewSpriteRenderer() { return Factory::Sprite(this); }
Pyrelith::CountedPtr<Pyrelith::RibbonRenderer> RendererImplemented::NewRibbonRenderer() { return Factory::Ribbon(this); }
Pyrelith::CountedPtr<Pyrelith::RingRenderer> RendererImplemented::NewRingRenderer() { return Factory::Ring(this); }
Pyrelith::CountedPtr<Pyrelith::TrackRenderer> RendererImplemented::NewTrackRenderer() { return Factory::Track(this); }

Pyrelith::CountedPtr<Pyrelith::ModelRenderer> RendererImplemented::NewModelRenderer() {
  // The model renderer gets a counted reference to this renderer and two functions for looking up
  // an effect's textures and models.
  return ModelRenderer::Create(Pyrelith::ShareCounted(this), PyrelithRenderer::EffectTextureAt, PyrelithRenderer::EffectModelAt);
}

Pyrelith::CountedPtr<Pyrelith::TextureLoader> RendererImplemented::NewTextureLoader(Pyrelith::CountedPtr<Pyrelith::FileInterface> files) {
  return Factory::Textures(this, std::move(files));
}

Pyrelith::CountedPtr<Pyrelith::ModelLoader> RendererImplemented::NewModelLoader(Pyrelith::CountedPtr<Pyrelith::FileInterface> files) {
  return Factory::Models(this, std::move(files));
}

Pyrelith::CountedPtr<Pyrelith::MaterialLoader> RendererImplemented::NewMaterialLoader(Pyrelith::CountedPtr<Pyrelith::FileInterface> files) {
  // No compiler is passed, so the loader's constructor falls back on its default argument.
  return Pyrelith::CountedPtr<Pyrelith::MaterialLoader>(new MaterialLoader(Pyrelith::ShareCounted(this), std::move(files)));
}

}  // namespace PyrelithRendererDX9
