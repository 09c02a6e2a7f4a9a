// The effect back ends' creation and device loss: the order in which each renderer makes its six
// built-in programs (a device that refuses the n-th one ends the creation with that program's name,
// on Direct3D 11 by the line of its layout alone), the model renderers trying all six of theirs, the
// plain pixel program that a device may refuse, each renderer refusing the other back end's graphics
// device, and the Direct3D 11 renderer handing a loss and a reset to its graphics device's buffers.
// Also the Direct3D 9 renderer's instanced draws and its ring lock when the buffer refuses the lock.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EffectD3D11Support.h"
#include "EffectD3D9Support.h"
#include "EffectPictureModel.h"
#include "PyDX11GraphicsDevice.h"
#include "PyDX11ModelRenderer.h"
#include "PyDX11Renderer.h"
#include "PyDX9ModelRenderer.h"
#include "PyDX9Renderer.h"
#include "PyShaderPack.h"

extern char PyrelithStandardShaderPack9[];

namespace fxbackendcreationtest {

namespace {

// ---- A device that refuses its n-th call of one method ----------------------------------------------

// The table slot of a virtual method, from its member pointer (the ABI keeps 1 + the slot's byte
// offset there).
template <class METHOD> size_t BackEndSlotOf(METHOD method) {
  struct Parts {
    intptr_t pointer;
    ptrdiff_t adjust;
  } parts = {};
  static_assert(sizeof(method) == sizeof(parts), "a virtual member pointer is a pointer and an adjustment");
  std::memcpy(&parts, &method, sizeof(parts));
  return size_t(parts.pointer - 1) / sizeof(void *);
}

// Swaps an object's method table for a copy whose one slot is replaced, while it lives. slots is the
// interface's method count (the copy covers the interface, as the callers use no more of it).
class BackEndTableSwap {
 public:
  BackEndTableSwap(void *object, size_t slots, size_t slot, void *replacement) : object_(static_cast<void ***>(object)) {
    original_ = *object_;
    copy_.assign(original_, original_ + slots);
    copy_[slot] = replacement;
    *object_ = copy_.data();
  }
  ~BackEndTableSwap() { *object_ = original_; }
  BackEndTableSwap(const BackEndTableSwap &) = delete;
  BackEndTableSwap &operator=(const BackEndTableSwap &) = delete;
  void *Original(size_t slot) const { return original_[slot]; }

 private:
  void ***object_;
  void **original_;
  std::vector<void *> copy_;
};

// Every method of an object replaced, while it lives, by one that counts the call and fails it: for an
// object nothing may call. On x64 the caller clears its own arguments, so one function serves every
// method (all of these interfaces' methods return a value of a register or nothing).
static_assert(sizeof(void *) == 8, "one counting function stands for methods of any arguments only on x64");
int g_backEndUnexpectedCalls = 0;
HRESULT STDMETHODCALLTYPE BackEndCountedCall() {
  ++g_backEndUnexpectedCalls;
  return E_FAIL;
}
class BackEndNoCallsExpected {
 public:
  BackEndNoCallsExpected(void *object, size_t slots)
      : object_(static_cast<void ***>(object)), original_(*object_), copy_(slots, reinterpret_cast<void *>(BackEndCountedCall)) {
    *object_ = copy_.data();
  }
  ~BackEndNoCallsExpected() { *object_ = original_; }
  BackEndNoCallsExpected(const BackEndNoCallsExpected &) = delete;
  BackEndNoCallsExpected &operator=(const BackEndNoCallsExpected &) = delete;

 private:
  void ***object_;
  void **original_;
  std::vector<void *> copy_;
};

// The call number to refuse (1 for the first) and the calls seen so far.
int g_backEndRefuseAt = 0, g_backEndCalls = 0;
void *g_backEndOriginal = nullptr;

using LayoutCreate = HRESULT(STDMETHODCALLTYPE *)(ID3D11Device *, const D3D11_INPUT_ELEMENT_DESC *, UINT, const void *,
                                                   SIZE_T, ID3D11InputLayout **);
HRESULT STDMETHODCALLTYPE BackEndRefusingLayout(ID3D11Device *device, const D3D11_INPUT_ELEMENT_DESC *elements, UINT count,
                                                const void *code, SIZE_T size, ID3D11InputLayout **layout) {
  if (++g_backEndCalls == g_backEndRefuseAt) {
    if (layout != nullptr) *layout = nullptr;
    return E_OUTOFMEMORY;
  }
  return reinterpret_cast<LayoutCreate>(g_backEndOriginal)(device, elements, count, code, size, layout);
}

using DeclarationCreate = HRESULT(STDMETHODCALLTYPE *)(IDirect3DDevice9 *, const D3DVERTEXELEMENT9 *,
                                                        IDirect3DVertexDeclaration9 **);
HRESULT STDMETHODCALLTYPE BackEndRefusingDeclaration(IDirect3DDevice9 *device, const D3DVERTEXELEMENT9 *elements,
                                                     IDirect3DVertexDeclaration9 **declaration) {
  if (++g_backEndCalls == g_backEndRefuseAt) {
    if (declaration != nullptr) *declaration = nullptr;
    return E_OUTOFMEMORY;
  }
  return reinterpret_cast<DeclarationCreate>(g_backEndOriginal)(device, elements, declaration);
}

using PixelShaderCreate11 = HRESULT(STDMETHODCALLTYPE *)(ID3D11Device *, const void *, SIZE_T, ID3D11ClassLinkage *,
                                                          ID3D11PixelShader **);
HRESULT STDMETHODCALLTYPE BackEndRefusingPixelShader11(ID3D11Device *device, const void *code, SIZE_T size,
                                                       ID3D11ClassLinkage *linkage, ID3D11PixelShader **shader) {
  if (++g_backEndCalls == g_backEndRefuseAt) {
    if (shader != nullptr) *shader = nullptr;
    return E_OUTOFMEMORY;
  }
  return reinterpret_cast<PixelShaderCreate11>(g_backEndOriginal)(device, code, size, linkage, shader);
}

using PixelShaderCreate9 = HRESULT(STDMETHODCALLTYPE *)(IDirect3DDevice9 *, const DWORD *, IDirect3DPixelShader9 **);
HRESULT STDMETHODCALLTYPE BackEndRefusingPixelShader9(IDirect3DDevice9 *device, const DWORD *code, IDirect3DPixelShader9 **shader) {
  if (++g_backEndCalls == g_backEndRefuseAt) {
    if (shader != nullptr) *shader = nullptr;
    return E_OUTOFMEMORY;
  }
  return reinterpret_cast<PixelShaderCreate9>(g_backEndOriginal)(device, code, shader);
}

using VertexShaderCreate11 = HRESULT(STDMETHODCALLTYPE *)(ID3D11Device *, const void *, SIZE_T, ID3D11ClassLinkage *,
                                                           ID3D11VertexShader **);
HRESULT STDMETHODCALLTYPE BackEndRefusingVertexShader11(ID3D11Device *device, const void *code, SIZE_T size,
                                                        ID3D11ClassLinkage *linkage, ID3D11VertexShader **shader) {
  if (++g_backEndCalls == g_backEndRefuseAt) {
    if (shader != nullptr) *shader = nullptr;
    return E_OUTOFMEMORY;
  }
  return reinterpret_cast<VertexShaderCreate11>(g_backEndOriginal)(device, code, size, linkage, shader);
}

// A refused vertex-buffer lock answers g_backEndLockAnswer without a pointer (D3D_OK: a driver that
// claims success and gives none).
HRESULT g_backEndLockAnswer = D3DERR_INVALIDCALL;
using VertexLock9 = HRESULT(STDMETHODCALLTYPE *)(IDirect3DVertexBuffer9 *, UINT, UINT, void **, DWORD);
HRESULT STDMETHODCALLTYPE BackEndRefusingLock9(IDirect3DVertexBuffer9 *buffer, UINT offset, UINT size, void **data, DWORD flags) {
  if (++g_backEndCalls == g_backEndRefuseAt) {
    if (data != nullptr) *data = nullptr;
    return g_backEndLockAnswer;
  }
  return reinterpret_cast<VertexLock9>(g_backEndOriginal)(buffer, offset, size, data, flags);
}

// Counts the indexed draws that reach the device (it refuses none).
using DrawIndexed9 = HRESULT(STDMETHODCALLTYPE *)(IDirect3DDevice9 *, D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT);
HRESULT STDMETHODCALLTYPE BackEndCountingDrawIndexed9(IDirect3DDevice9 *device, D3DPRIMITIVETYPE type, INT base, UINT lowest,
                                                      UINT vertices, UINT start, UINT primitives) {
  ++g_backEndCalls;
  return reinterpret_cast<DrawIndexed9>(g_backEndOriginal)(device, type, base, lowest, vertices, start, primitives);
}

// Runs make while the device's slot-th method (replaced by refusing) refuses its n-th call; what make
// printed is returned, the calls made are in g_backEndCalls.
template <class MAKE> std::string BackEndWithRefusal(void *device, size_t slots, size_t slot, void *refusing, int n, MAKE &&make) {
  BackEndTableSwap swap(device, slots, slot, refusing);
  g_backEndOriginal = swap.Original(slot);
  g_backEndCalls = 0, g_backEndRefuseAt = n;
  testing::internal::CaptureStdout();
  make();
  return testing::internal::GetCapturedStdout();
}

constexpr float kBackEndClear[4] = {0.0f, 0.25f, 0.5f, 1.0f};

// Method counts of the two device interfaces and of a Direct3D 9 vertex buffer.
constexpr size_t kBackEndD3D11DeviceSlots = 43, kBackEndD3D9DeviceSlots = 119, kBackEndD3D9VertexBufferSlots = 14;

// ---- Creation order ---------------------------------------------------------------------------------------

// Which program each back end makes n-th (1 to 6), by name: Direct3D 11 makes unlit, advanced unlit,
// distortion, advanced distortion, lit, advanced lit; Direct3D 9 each advanced one before its plain one.
const struct {
  int refused;
  const char *d3d11;
  const char *d3d9;
} kBackEndCreationCases[] = {
    {1, "StandardRenderer", "StandardRenderer"},
    {2, "StandardRenderer", "StandardRenderer"},
    {3, "StandardRenderer Distortion", "StandardRenderer Distortion"},
    {4, "StandardRenderer Distortion", "StandardRenderer Distortion"},
    {5, "StandardRenderer Lighting", "StandardRenderer Lighting"},
    {6, "StandardRenderer Lighting", "StandardRenderer Lighting"},
};

}  // namespace

TEST(EffectBackEndCreation, TheDirect3D11ProgramsAreMadeInTheirOrder) {
  fxtest::D3D11Device d3d;
  ASSERT_NE(d3d.device, nullptr);
  const size_t slot = BackEndSlotOf(&ID3D11Device::CreateInputLayout);
  for (const auto &c : kBackEndCreationCases) {
    SCOPED_TRACE(c.refused);
    Pyrelith::CountedPtr<PyrelithRendererDX11::RendererImplemented> renderer;
    std::string printed;
    {
      BackEndTableSwap swap(d3d.device, kBackEndD3D11DeviceSlots, slot, reinterpret_cast<void *>(BackEndRefusingLayout));
      g_backEndOriginal = swap.Original(slot);
      g_backEndCalls = 0, g_backEndRefuseAt = c.refused;
      testing::internal::CaptureStdout();
      renderer = PyrelithRendererDX11::RendererImplemented::Create(d3d.device, d3d.context, 100);
      printed = testing::internal::GetCapturedStdout();
    }
    EXPECT_FALSE(renderer);
    EXPECT_EQ(g_backEndCalls, c.refused) << "no program is made after the refused one";
    EXPECT_EQ(printed, std::string("* ") + c.d3d11 + " Layout Error\n");
  }
  // Nothing refused: the renderer is made, with one layout per program.
  g_backEndCalls = 0;
  Pyrelith::CountedPtr<PyrelithRendererDX11::RendererImplemented> made =
      PyrelithRendererDX11::RendererImplemented::Create(d3d.device, d3d.context, 100);
  ASSERT_TRUE(made);
  // The model renderer tries all six of its programs before it gives up, each refusal printed.
  std::string printed = BackEndWithRefusal(d3d.device, kBackEndD3D11DeviceSlots, slot, reinterpret_cast<void *>(BackEndRefusingLayout), 2,
                                           [&] { EXPECT_FALSE(PyrelithRendererDX11::ModelRenderer::Create(made, nullptr, nullptr)); });
  EXPECT_EQ(printed, "* ModelRendererTexture Layout Error\n");
  EXPECT_EQ(g_backEndCalls, 6);
  // The unlit kind's plain pixel program (the seventh pixel program made) is only a speed-up: a device
  // that refuses it still gets a renderer, silently.
  printed = BackEndWithRefusal(d3d.device, kBackEndD3D11DeviceSlots, BackEndSlotOf(&ID3D11Device::CreatePixelShader),
                               reinterpret_cast<void *>(BackEndRefusingPixelShader11), 7,
                               [&] { EXPECT_TRUE(PyrelithRendererDX11::RendererImplemented::Create(d3d.device, d3d.context, 100)); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(g_backEndCalls, 7);
}

TEST(EffectBackEndCreation, TheDirect3D9ProgramsAreMadeInTheirOrder) {
  fxtest::D3D9Device d3d(16);
  ASSERT_NE(d3d.device, nullptr);
  const size_t slot = BackEndSlotOf(&IDirect3DDevice9::CreateVertexDeclaration);
  for (const auto &c : kBackEndCreationCases) {
    SCOPED_TRACE(c.refused);
    Pyrelith::CountedPtr<PyrelithRendererDX9::RendererImplemented> renderer;
    std::string printed;
    {
      BackEndTableSwap swap(d3d.device, kBackEndD3D9DeviceSlots, slot, reinterpret_cast<void *>(BackEndRefusingDeclaration));
      g_backEndOriginal = swap.Original(slot);
      g_backEndCalls = 0, g_backEndRefuseAt = c.refused;
      testing::internal::CaptureStdout();
      renderer = PyrelithRendererDX9::RendererImplemented::Create(d3d.device, 100);
      printed = testing::internal::GetCapturedStdout();
    }
    EXPECT_FALSE(renderer);
    EXPECT_EQ(g_backEndCalls, c.refused) << "no program is made after the refused one";
    EXPECT_EQ(printed, std::string("* ") + c.d3d9 + " Error\nUnknown Error\n");
  }
  Pyrelith::CountedPtr<PyrelithRendererDX9::RendererImplemented> made = PyrelithRendererDX9::RendererImplemented::Create(d3d.device, 100);
  ASSERT_TRUE(made);
  // The model renderer tries all six of its programs before it gives up, each refusal printed.
  std::string printed = BackEndWithRefusal(d3d.device, kBackEndD3D9DeviceSlots, slot, reinterpret_cast<void *>(BackEndRefusingDeclaration), 2,
                                           [&] { EXPECT_FALSE(PyrelithRendererDX9::ModelRenderer::Create(made, nullptr, nullptr)); });
  EXPECT_EQ(printed, "* ModelRendererTexture Error\nUnknown Error\n");
  EXPECT_EQ(g_backEndCalls, 6);
  // The plain pixel program (the seventh made) refused: the renderer is made all the same.
  printed = BackEndWithRefusal(d3d.device, kBackEndD3D9DeviceSlots, BackEndSlotOf(&IDirect3DDevice9::CreatePixelShader),
                               reinterpret_cast<void *>(BackEndRefusingPixelShader9), 7,
                               [&] { EXPECT_TRUE(PyrelithRendererDX9::RendererImplemented::Create(d3d.device, 100)); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(g_backEndCalls, 7);
}

// A program the Direct3D 11 device refuses, vertex or pixel, ends the creation with the one line of
// the layout that could not be made against it, and no program is made after it.
TEST(EffectBackEndCreation, ARefusedDirect3D11ProgramPrintsOnlyTheLayoutLine) {
  fxtest::D3D11Device d3d;
  ASSERT_NE(d3d.device, nullptr);
  const struct {
    bool pixel;
    int refused;
    const char *name;
  } cases[] = {
      {false, 1, "StandardRenderer"},
      {true, 1, "StandardRenderer"},
      {false, 3, "StandardRenderer Distortion"},
      {true, 6, "StandardRenderer Lighting"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.pixel ? "pixel " : "vertex ") << c.refused);
    const size_t slot = c.pixel ? BackEndSlotOf(&ID3D11Device::CreatePixelShader) : BackEndSlotOf(&ID3D11Device::CreateVertexShader);
    void *refusing = c.pixel ? reinterpret_cast<void *>(BackEndRefusingPixelShader11) : reinterpret_cast<void *>(BackEndRefusingVertexShader11);
    const std::string printed = BackEndWithRefusal(d3d.device, kBackEndD3D11DeviceSlots, slot, refusing, c.refused, [&] {
      EXPECT_FALSE(PyrelithRendererDX11::RendererImplemented::Create(d3d.device, d3d.context, 100));
    });
    EXPECT_EQ(printed, std::string("* ") + c.name + " Layout Error\n");
    EXPECT_EQ(g_backEndCalls, c.refused);
  }
}

// Each renderer is made only on a graphics device of its own back end: the other back end's device is
// refused before anything reaches its Direct3D device (taken for one of the renderer's own, it would
// be called through the wrong interface), and no reference of it is kept.
TEST(EffectBackEndCreation, EachRendererRefusesTheOtherBackEndsGraphicsDevice) {
  fxtest::D3D11Device d3d11;
  fxtest::D3D9Device d3d9(16);
  ASSERT_NE(d3d11.device, nullptr);
  ASSERT_NE(d3d9.device, nullptr);
  Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> dx11 = PyrelithRendererDX11::MakeGraphicsDevice(d3d11.device, d3d11.context);
  Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> dx9 = PyrelithRendererDX9::MakeGraphicsDevice(d3d9.device);
  ASSERT_TRUE(dx11);
  ASSERT_TRUE(dx9);
  g_backEndUnexpectedCalls = 0;
  {
    BackEndNoCallsExpected untouched(d3d9.device, kBackEndD3D9DeviceSlots);
    EXPECT_FALSE(PyrelithRendererDX11::RendererImplemented::Create(dx9, 100));
  }
  EXPECT_EQ(g_backEndUnexpectedCalls, 0) << "calls reached the Direct3D 9 device";
  g_backEndUnexpectedCalls = 0;
  {
    BackEndNoCallsExpected untouched(d3d11.device, kBackEndD3D11DeviceSlots);
    EXPECT_FALSE(PyrelithRendererDX9::RendererImplemented::Create(dx11, 100));
  }
  EXPECT_EQ(g_backEndUnexpectedCalls, 0) << "calls reached the Direct3D 11 device";
  EXPECT_EQ(dx9->GetRefCount(), 1);
  EXPECT_EQ(dx11->GetRefCount(), 1);
  EXPECT_TRUE(PyrelithRendererDX11::RendererImplemented::Create(dx11, 100));
  EXPECT_TRUE(PyrelithRendererDX9::RendererImplemented::Create(dx9, 100));
}

// ---- Device loss on Direct3D 11 -----------------------------------------------------------------------------

// A loss lets go of the Direct3D buffers of what was made on the renderer's graphics device; the reset
// makes them again with their size and kind.
TEST(EffectBackEndCreation, TheDirect3D11RendererPassesALossAndAResetToItsDevice) {
  fxtest::D3D11Device d3d;
  ASSERT_NE(d3d.device, nullptr);
  Pyrelith::CountedPtr<PyrelithRendererDX11::RendererImplemented> renderer =
      PyrelithRendererDX11::RendererImplemented::Create(d3d.device, d3d.context, 100);
  ASSERT_TRUE(renderer);
  Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> device = renderer->GetBackendDevice();
  ASSERT_TRUE(device);
  const uint8_t bytes[64] = {};
  Pyrelith::CountedPtr<Pyrelith::Backend::VertexBuffer> made = device->MakeVertexBuffer(64, bytes, true);
  Pyrelith::CountedPtr<Pyrelith::Backend::IndexBuffer> indices = device->MakeIndexBuffer(6, nullptr, 1);
  ASSERT_TRUE(made);
  ASSERT_TRUE(indices);
  auto *vertices = static_cast<PyrelithRendererDX11::Backend::VertexBuffer *>(made.Get());
  auto *index = static_cast<PyrelithRendererDX11::Backend::IndexBuffer *>(indices.Get());
  ASSERT_NE(vertices->GetBuffer(), nullptr);
  ASSERT_NE(index->GetBuffer(), nullptr);

  // Through the renderer base, as a host holding any renderer reaches them.
  PyrelithRenderer::Renderer &base = *renderer;
  base.OnLostDevice();
  EXPECT_EQ(vertices->GetBuffer(), nullptr);
  EXPECT_EQ(index->GetBuffer(), nullptr);
  base.OnResetDevice();
  ASSERT_NE(vertices->GetBuffer(), nullptr);
  ASSERT_NE(index->GetBuffer(), nullptr);
  D3D11_BUFFER_DESC desc = {};
  vertices->GetBuffer()->GetDesc(&desc);
  EXPECT_EQ(desc.ByteWidth, 64u);
  EXPECT_EQ(desc.Usage, D3D11_USAGE_DYNAMIC);
  index->GetBuffer()->GetDesc(&desc);
  EXPECT_EQ(desc.ByteWidth, 24u);
  EXPECT_EQ(index->elementCount, 6);
  EXPECT_EQ(index->strideType, 1);

  // A blend or culling type outside its table (as an effect file may hold) draws as blend and as both
  // faces; filter and wrap types take their lowest bit.
  PyrelithRenderer::RenderStateBase &states = renderer->GetRenderState();
  auto applied = [&](int32_t blend, int32_t culling, int32_t filter) {
    states.Pending().alphaBlend = blend, states.Pending().cullingType = culling, states.Pending().textureFilterTypes[0] = filter;
    states.Update(false);
    ID3D11BlendState *b = nullptr;
    ID3D11RasterizerState *r = nullptr;
    ID3D11SamplerState *sampler = nullptr;
    float factor[4];
    UINT mask = 0;
    d3d.context->OMGetBlendState(&b, factor, &mask);
    d3d.context->RSGetState(&r);
    d3d.context->PSGetSamplers(0, 1, &sampler);
    const std::vector<void *> objects = {b, r, sampler};
    for (IUnknown *o : {static_cast<IUnknown *>(b), static_cast<IUnknown *>(r), static_cast<IUnknown *>(sampler)}) {
      if (o != nullptr) o->Release();
    }
    return objects;
  };
  renderer->ResetRenderState();
  const std::vector<void *> plain = applied(PyrelithRenderer::ALPHA_BLEND, PyrelithRenderer::CULLING_DOUBLE, 1);
  const std::vector<void *> other = applied(PyrelithRenderer::ALPHA_ADD, PyrelithRenderer::CULLING_FRONT, 0);
  EXPECT_NE(other[0], plain[0]);
  EXPECT_NE(other[1], plain[1]);
  EXPECT_NE(other[2], plain[2]);
  EXPECT_EQ(applied(9, -4, 3), plain);

  // The renderer owns its distortion callback: the same one set again is kept, a replaced one deleted.
  struct Counted final : PyrelithRenderer::DistortionCallback {
    explicit Counted(int *deleted) : deleted(deleted) {}
    ~Counted() override { ++*deleted; }
    bool CaptureBackground(PyrelithRenderer::Renderer *) override { return false; }
    int *deleted;
  };
  int firstDeleted = 0, secondDeleted = 0;
  Counted *first = new Counted(&firstDeleted), *second = new Counted(&secondDeleted);
  renderer->SetDistortionCallback(first);
  renderer->SetDistortionCallback(first);
  EXPECT_EQ(firstDeleted, 0);
  EXPECT_EQ(renderer->GetDistortionCallback(), first);
  renderer->SetDistortionCallback(second);
  EXPECT_EQ(firstDeleted, 1);
  indices.Reset(), made.Reset(), device.Reset();
  renderer.Reset();
  EXPECT_EQ(secondDeleted, 1);
}

// ---- Programs from byte code on the Direct3D 9 graphics device -------------------------------------------

// The graphics device's interface makes programs from byte code on Direct3D 9 too (the material
// loader and the renderers reach the device only through that interface); code that is not a program
// or is absent gives an empty handle. A loss lets go of both programs and the reset makes them again.
TEST(EffectBackEndCreation, TheDirect3D9DeviceMakesProgramsFromByteCodeThroughItsInterface) {
  fxtest::D3D9Device d3d(16);
  ASSERT_NE(d3d.device, nullptr);
  Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> device = PyrelithRendererDX9::MakeGraphicsDevice(d3d.device);
  ASSERT_TRUE(device);
  const std::vector<std::vector<uint8_t>> code =
      PyrelithRenderer::DecodeShaderPack(PyrelithStandardShaderPack9, PyrelithRendererDX9::DX9_SHADER_PACK_SLOTS);
  ASSERT_EQ(code.size(), size_t(PyrelithRendererDX9::DX9_SHADER_PACK_SLOTS));
  const std::vector<uint8_t> &vs = code[0], &ps = code[1];
  Pyrelith::CountedPtr<Pyrelith::Backend::Shader> made =
      device->MakeShaderFromByteCode(vs.data(), int32_t(vs.size()), ps.data(), int32_t(ps.size()));
  ASSERT_TRUE(made);
  auto *shader = static_cast<PyrelithRendererDX9::Backend::Shader *>(made.Get());
  EXPECT_NE(shader->GetVertexShader(), nullptr);
  EXPECT_NE(shader->GetPixelShader(), nullptr);
  auto *dx9 = static_cast<PyrelithRendererDX9::Backend::GraphicsDevice *>(device.Get());
  dx9->OnLostDevice();
  EXPECT_EQ(shader->GetVertexShader(), nullptr);
  EXPECT_EQ(shader->GetPixelShader(), nullptr);
  dx9->OnResetDevice();
  EXPECT_NE(shader->GetVertexShader(), nullptr);
  EXPECT_NE(shader->GetPixelShader(), nullptr);

  const uint32_t notAProgram[4] = {0x12345678u, 0, 0, 0};
  EXPECT_FALSE(device->MakeShaderFromByteCode(notAProgram, int32_t(sizeof(notAProgram)), ps.data(), int32_t(ps.size())));
  EXPECT_FALSE(device->MakeShaderFromByteCode(nullptr, 0, ps.data(), int32_t(ps.size())));
  EXPECT_FALSE(device->MakeShaderFromByteCode(vs.data(), int32_t(vs.size()), ps.data(), -1));
  made.Reset();
  EXPECT_EQ(dx9->ObjectCount(), 0u) << "a refused or released program leaves nothing registered";
}

// ---- Model wireframe on Direct3D 9 --------------------------------------------------------------------------

// In wireframe mode a model is drawn through its line indices (6 a face) as a line list: the square
// mesh shows its edges and its diagonal, and its inside away from the diagonal stays clear. Drawn as a
// triangle list, those indices would make only degenerate triangles and nothing would show.
TEST(EffectBackEndCreation, Direct3D9ModelsInWireframeModeDrawTheirEdges) {
  constexpr int kSide = 64;
  fxtest::D3D9Device d3d(kSide);
  ASSERT_NE(d3d.device, nullptr);
  Pyrelith::CountedPtr<PyrelithRendererDX9::RendererImplemented> renderer =
      PyrelithRendererDX9::RendererImplemented::Create(d3d.device, 100);
  ASSERT_TRUE(renderer);
  renderer->SetProjectionMatrix(Pyrelith::Float4x4());
  renderer->SetCameraMatrix(Pyrelith::Float4x4());
  Pyrelith::CountedPtr<PyrelithRendererDX9::ModelRenderer> models = PyrelithRendererDX9::ModelRenderer::Create(
      renderer, [](const void *, int32_t, int32_t) -> Pyrelith::Backend::Texture * { return nullptr; },
      fxpicture::LookupPictureModel);
  ASSERT_TRUE(models);
  Pyrelith::CountedPtr<Pyrelith::Model> mesh = fxpicture::MakeSquareModel();
  fxpicture::PictureModel() = mesh.Get();
  Pyrelith::BasicRenderParams common;
  common.alphaBlend = 0;
  Pyrelith::ModelNodeParams node;
  node.renderCommon = &common;
  node.modelIndex = 0;
  node.billboardType = 2;
  node.isRightHand = true;
  Pyrelith::ModelInstanceParams in;
  in.globalMatrix = Pyrelith::Affine3f::Identity;
  in.globalMatrix.X.x = 1.2f, in.globalMatrix.Y.y = 1.2f;  // the square spans pixels 13 to 51
  in.color = Pyrelith::Rgba8(255, 0, 0, 255);
  auto draw = [&](int32_t mode) {
    renderer->SetRenderMode(mode);
    d3d.Clear(kBackEndClear);
    renderer->BeginDrawPass();
    models->BeginDraw(&node, 1, nullptr);
    models->DrawInstance(&node, &in, nullptr);
    models->EndDraw(&node, nullptr);
    renderer->EndDrawPass();
    return d3d.Pixels();
  };
  auto red = [&](const std::vector<uint8_t> &p, int x, int y) {
    return p.size() == size_t(kSide * kSide * 4) && p[size_t(y * kSide + x) * 4] > 200 && p[size_t(y * kSide + x) * 4 + 1] < 60;
  };
  std::vector<uint8_t> p = draw(PyrelithRenderer::RENDER_MODE_NORMAL);
  EXPECT_TRUE(red(p, 20, 32)) << "solid";
  p = draw(PyrelithRenderer::RENDER_MODE_WIREFRAME);
  EXPECT_FALSE(red(p, 20, 32)) << "inside, away from the diagonal";
  bool left = false, bottom = false, diagonal = false;
  for (int k = 11; k <= 15; ++k) left = left || red(p, k, 32);
  for (int k = 49; k <= 53; ++k) bottom = bottom || red(p, 32, k);
  for (int k = 30; k <= 34; ++k) diagonal = diagonal || red(p, k, 64 - k);
  EXPECT_TRUE(left) << "left edge";
  EXPECT_TRUE(bottom) << "bottom edge";
  EXPECT_TRUE(diagonal) << "diagonal";
  fxpicture::PictureModel() = nullptr;
}

// ---- Draw counters on Direct3D 11 -----------------------------------------------------------------------------

// An instanced draw counts one call and its vertices times its instances; a call that has no indices
// or no instances sends nothing to the device and counts nothing.
TEST(EffectBackEndCreation, Direct3D11InstancedDrawsCountWhatTheyDraw) {
  fxtest::D3D11Device d3d;
  ASSERT_NE(d3d.device, nullptr);
  Pyrelith::CountedPtr<PyrelithRendererDX11::RendererImplemented> renderer =
      PyrelithRendererDX11::RendererImplemented::Create(d3d.device, d3d.context, 100);
  ASSERT_TRUE(renderer);
  const struct {
    int32_t vertices, indices, instances;
    int32_t calls, counted;
  } draws[] = {{4, 6, 10, 1, 40}, {4, 0, 10, 1, 40}, {4, 6, 0, 1, 40}, {3, 3, 2, 2, 46}};
  // The unlit program over the renderer's quad buffers (the draws read quads of its ring buffer).
  PyrelithRendererDX11::Shader *shader = renderer->SelectShader(PyrelithRenderer::SHADER_UNLIT);
  ASSERT_NE(shader, nullptr);
  renderer->BindShader(shader);
  shader->UploadUniforms();
  renderer->BindBatchBuffers(shader, 24);
  renderer->ResetDrawCallCount();
  renderer->ResetDrawVertexCount();
  for (const auto &d : draws) {
    SCOPED_TRACE(testing::Message() << d.vertices << " " << d.indices << " " << d.instances);
    renderer->DrawIndexedTrianglesInstanced(d.vertices, d.indices, d.instances);
    EXPECT_EQ(renderer->GetDrawCallCount(), d.calls);
    EXPECT_EQ(renderer->GetDrawVertexCount(), d.counted);
  }
}

// ---- Instanced draws on Direct3D 9 ----------------------------------------------------------------------------

// An instanced draw takes 1 to 64 instances (the instance-index stream holds 64): more or fewer, or no
// vertices or no indices, reach neither the device nor the counters; a draw in range is one device
// draw, counted as one call and its vertices times its instances.
TEST(EffectBackEndCreation, Direct3D9InstancedDrawsOutsideOneTo64DrawNothing) {
  fxtest::D3D9Device d3d(16);
  ASSERT_NE(d3d.device, nullptr);
  Pyrelith::CountedPtr<PyrelithRendererDX9::RendererImplemented> renderer = PyrelithRendererDX9::RendererImplemented::Create(d3d.device, 100);
  ASSERT_TRUE(renderer);
  const struct {
    int32_t vertices, indices, instances;
    bool drawn;
  } draws[] = {
      {4, 6, 1, true},   {4, 6, 64, true},  {4, 6, 65, false}, {4, 6, 1000, false},
      {4, 6, 0, false},  {4, 6, -1, false}, {0, 6, 2, false},  {4, 0, 2, false},
  };
  // The unlit program over the renderer's quad buffers, in a scene of the device.
  d3d.Clear(kBackEndClear);
  PyrelithRendererDX9::Shader *shader = renderer->SelectShader(PyrelithRenderer::SHADER_UNLIT);
  ASSERT_NE(shader, nullptr);
  renderer->BindShader(shader);
  renderer->BindBatchBuffers(shader, 24);
  const size_t slot = BackEndSlotOf(&IDirect3DDevice9::DrawIndexedPrimitive);
  {
    BackEndTableSwap swap(d3d.device, kBackEndD3D9DeviceSlots, slot, reinterpret_cast<void *>(BackEndCountingDrawIndexed9));
    g_backEndOriginal = swap.Original(slot);
    for (const auto &d : draws) {
      SCOPED_TRACE(testing::Message() << d.vertices << " " << d.indices << " " << d.instances);
      g_backEndCalls = 0;
      renderer->ResetDrawCallCount();
      renderer->ResetDrawVertexCount();
      renderer->DrawIndexedTrianglesInstanced(d.vertices, d.indices, d.instances);
      EXPECT_EQ(g_backEndCalls, d.drawn ? 1 : 0);
      EXPECT_EQ(renderer->GetDrawCallCount(), d.drawn ? 1 : 0);
      EXPECT_EQ(renderer->GetDrawVertexCount(), d.drawn ? d.vertices * d.instances : 0);
    }
    renderer->EndInstancing();
  }
  d3d.Pixels();
}

// ---- The Direct3D 9 renderer's ring vertex buffer ------------------------------------------------------------

// A ring lock the buffer refuses (an error, or success without a pointer) locks nothing and answers
// false, so the batch is not copied through a pointer the lock never gave; the caller's pointer is
// left as it was, and the next lock is given one.
TEST(EffectBackEndCreation, ARefusedDirect3D9RingLockLocksNothing) {
  fxtest::D3D9Device d3d(16);
  ASSERT_NE(d3d.device, nullptr);
  Pyrelith::CountedPtr<PyrelithRendererDX9::RendererImplemented> renderer = PyrelithRendererDX9::RendererImplemented::Create(d3d.device, 100);
  ASSERT_TRUE(renderer);
  PyrelithRendererDX9::VertexBuffer *ring = renderer->GetVertexBuffer();
  ASSERT_NE(ring, nullptr);
  ASSERT_NE(ring->GetBuffer(), nullptr);
  const size_t slot = BackEndSlotOf(&IDirect3DVertexBuffer9::Lock);
  for (const HRESULT answer : {D3DERR_INVALIDCALL, D3D_OK}) {
    SCOPED_TRACE(testing::Message() << std::hex << answer);
    uint8_t unset = 0;
    uint8_t *data = &unset;
    int32_t offset = -1;
    bool locked = true;
    {
      BackEndTableSwap swap(ring->GetBuffer(), kBackEndD3D9VertexBufferSlots, slot, reinterpret_cast<void *>(BackEndRefusingLock9));
      g_backEndOriginal = swap.Original(slot);
      g_backEndCalls = 0, g_backEndRefuseAt = 1, g_backEndLockAnswer = answer;
      locked = ring->LockRing(64, offset, data, 16);
    }
    EXPECT_EQ(g_backEndCalls, 1);
    EXPECT_FALSE(locked);
    EXPECT_EQ(data, &unset);
    EXPECT_EQ(ring->resource, nullptr);
    ring->Unlock();
    ASSERT_TRUE(ring->LockRing(64, offset, data, 16));
    EXPECT_NE(data, nullptr);
    EXPECT_NE(data, &unset);
    ring->Unlock();
  }
}

// ---- The Direct3D 11 renderer's ring vertex buffer ---------------------------------------------------------

// Ring locks of a 1000-byte buffer place each range at the next aligned offset, wrap to 0 when it
// would pass the end, refuse more than the whole buffer, and start again at 0 after a whole lock.
// The data pointer is the staging copy's start whatever the offset (the caller writes at offset).
TEST(EffectBackEndCreation, RingLocksOfTheDirect3D11VertexBufferPlaceAlignAndWrap) {
  fxtest::D3D11Device d3d;
  ASSERT_NE(d3d.device, nullptr);
  Pyrelith::CountedPtr<PyrelithRendererDX11::RendererImplemented> renderer =
      PyrelithRendererDX11::RendererImplemented::Create(d3d.device, d3d.context, 100);
  ASSERT_TRUE(renderer);
  std::unique_ptr<PyrelithRendererDX11::VertexBuffer> buffer(
      PyrelithRendererDX11::VertexBuffer::Create(renderer.Get(), 1000, true));
  ASSERT_NE(buffer, nullptr);
  const struct {
    int32_t ringBefore;  // -1: as the previous row left it
    int32_t bytes, alignment;
    bool locked;
    int32_t offset, ringAfter;
  } steps[] = {
      {0, 100, 16, true, 0, 100},
      {-1, 100, 16, true, 112, 212},
      {-1, 1001, 16, false, -1, 212},
      {-1, 788, 1, true, 212, 1000},  // exactly the space left: no wrap
      {950, 60, 1, true, 0, 60},
      {996, 5, 8, true, 0, 5},  // aligned to 1000, past the end: wraps
  };
  uint8_t *first = nullptr;
  for (const auto &step : steps) {
    SCOPED_TRACE(testing::Message() << step.ringBefore << " " << step.bytes << " " << step.alignment);
    if (step.ringBefore >= 0) buffer->ringOffset = step.ringBefore;
    int32_t offset = -1;
    uint8_t *data = nullptr;
    ASSERT_EQ(buffer->LockRing(step.bytes, offset, data, step.alignment), step.locked);
    EXPECT_EQ(buffer->ringOffset, step.ringAfter);
    if (!step.locked) continue;
    EXPECT_EQ(offset, step.offset);
    if (first == nullptr) first = data;
    EXPECT_EQ(data, first);
    buffer->Unlock();
  }
  buffer->Lock();
  buffer->Unlock();
  int32_t offset = -1;
  uint8_t *data = nullptr;
  ASSERT_TRUE(buffer->LockRing(16, offset, data, 16));
  EXPECT_EQ(offset, 0);
  buffer->Unlock();
}

}  // namespace fxbackendcreationtest
