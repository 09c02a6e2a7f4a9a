// Device objects handed to callers (see the header): one forwarding method table per interface, each
// entry running the hook and then the real object's own entry with the same arguments. Built with the C
// form of the interfaces, whose method tables name every entry; the lists below name them all, and an
// entry left out is caught when the table is made (no object is made then).
// Calls nothing of the library. State: the two tables, made once; the objects belong to their makers.

#define CINTERFACE
#include <d3d11.h>
#include <d3d9.h>

#include <cstddef>
#include <new>

#include "QnGraphicsHandedDevice.h"

// ---- Constants -----------------------------------------------------------------------------------

#define HANDED_D3D11_CONTEXT_METHODS(X) \
  X(GetDevice) X(GetPrivateData) X(SetPrivateData) X(SetPrivateDataInterface) X(VSSetConstantBuffers) \
  X(PSSetShaderResources) X(PSSetShader) X(PSSetSamplers) X(VSSetShader) X(DrawIndexed) X(Draw) X(Map) X(Unmap) \
  X(PSSetConstantBuffers) X(IASetInputLayout) X(IASetVertexBuffers) X(IASetIndexBuffer) X(DrawIndexedInstanced) \
  X(DrawInstanced) X(GSSetConstantBuffers) X(GSSetShader) X(IASetPrimitiveTopology) X(VSSetShaderResources) \
  X(VSSetSamplers) X(Begin) X(End) X(GetData) X(SetPredication) X(GSSetShaderResources) X(GSSetSamplers) \
  X(OMSetRenderTargets) X(OMSetRenderTargetsAndUnorderedAccessViews) X(OMSetBlendState) \
  X(OMSetDepthStencilState) X(SOSetTargets) X(DrawAuto) X(DrawIndexedInstancedIndirect) \
  X(DrawInstancedIndirect) X(Dispatch) X(DispatchIndirect) X(RSSetState) X(RSSetViewports) X(RSSetScissorRects) \
  X(CopySubresourceRegion) X(CopyResource) X(UpdateSubresource) X(CopyStructureCount) X(ClearRenderTargetView) \
  X(ClearUnorderedAccessViewUint) X(ClearUnorderedAccessViewFloat) X(ClearDepthStencilView) X(GenerateMips) \
  X(SetResourceMinLOD) X(GetResourceMinLOD) X(ResolveSubresource) X(ExecuteCommandList) X(HSSetShaderResources) \
  X(HSSetShader) X(HSSetSamplers) X(HSSetConstantBuffers) X(DSSetShaderResources) X(DSSetShader) \
  X(DSSetSamplers) X(DSSetConstantBuffers) X(CSSetShaderResources) X(CSSetUnorderedAccessViews) X(CSSetShader) \
  X(CSSetSamplers) X(CSSetConstantBuffers) X(VSGetConstantBuffers) X(PSGetShaderResources) X(PSGetShader) \
  X(PSGetSamplers) X(VSGetShader) X(PSGetConstantBuffers) X(IAGetInputLayout) X(IAGetVertexBuffers) \
  X(IAGetIndexBuffer) X(GSGetConstantBuffers) X(GSGetShader) X(IAGetPrimitiveTopology) X(VSGetShaderResources) \
  X(VSGetSamplers) X(GetPredication) X(GSGetShaderResources) X(GSGetSamplers) X(OMGetRenderTargets) \
  X(OMGetRenderTargetsAndUnorderedAccessViews) X(OMGetBlendState) X(OMGetDepthStencilState) X(SOGetTargets) \
  X(RSGetState) X(RSGetViewports) X(RSGetScissorRects) X(HSGetShaderResources) X(HSGetShader) X(HSGetSamplers) \
  X(HSGetConstantBuffers) X(DSGetShaderResources) X(DSGetShader) X(DSGetSamplers) X(DSGetConstantBuffers) \
  X(CSGetShaderResources) X(CSGetUnorderedAccessViews) X(CSGetShader) X(CSGetSamplers) X(CSGetConstantBuffers) \
  X(ClearState) X(Flush) X(GetType) X(GetContextFlags) X(FinishCommandList)

#define HANDED_D3D9_DEVICE_METHODS(X) \
  X(TestCooperativeLevel) X(GetAvailableTextureMem) X(EvictManagedResources) X(GetDirect3D) X(GetDeviceCaps) \
  X(GetDisplayMode) X(GetCreationParameters) X(SetCursorProperties) X(SetCursorPosition) X(ShowCursor) \
  X(CreateAdditionalSwapChain) X(GetSwapChain) X(GetNumberOfSwapChains) X(Reset) X(Present) X(GetBackBuffer) \
  X(GetRasterStatus) X(SetDialogBoxMode) X(SetGammaRamp) X(GetGammaRamp) X(CreateTexture) \
  X(CreateVolumeTexture) X(CreateCubeTexture) X(CreateVertexBuffer) X(CreateIndexBuffer) X(CreateRenderTarget) \
  X(CreateDepthStencilSurface) X(UpdateSurface) X(UpdateTexture) X(GetRenderTargetData) X(GetFrontBufferData) \
  X(StretchRect) X(ColorFill) X(CreateOffscreenPlainSurface) X(SetRenderTarget) X(GetRenderTarget) \
  X(SetDepthStencilSurface) X(GetDepthStencilSurface) X(BeginScene) X(EndScene) X(Clear) X(SetTransform) \
  X(GetTransform) X(MultiplyTransform) X(SetViewport) X(GetViewport) X(SetMaterial) X(GetMaterial) X(SetLight) \
  X(GetLight) X(LightEnable) X(GetLightEnable) X(SetClipPlane) X(GetClipPlane) X(SetRenderState) \
  X(GetRenderState) X(CreateStateBlock) X(BeginStateBlock) X(EndStateBlock) X(SetClipStatus) X(GetClipStatus) \
  X(GetTexture) X(SetTexture) X(GetTextureStageState) X(SetTextureStageState) X(GetSamplerState) \
  X(SetSamplerState) X(ValidateDevice) X(SetPaletteEntries) X(GetPaletteEntries) X(SetCurrentTexturePalette) \
  X(GetCurrentTexturePalette) X(SetScissorRect) X(GetScissorRect) X(SetSoftwareVertexProcessing) \
  X(GetSoftwareVertexProcessing) X(SetNPatchMode) X(GetNPatchMode) X(DrawPrimitive) X(DrawIndexedPrimitive) \
  X(DrawPrimitiveUP) X(DrawIndexedPrimitiveUP) X(ProcessVertices) X(CreateVertexDeclaration) \
  X(SetVertexDeclaration) X(GetVertexDeclaration) X(SetFVF) X(GetFVF) X(CreateVertexShader) X(SetVertexShader) \
  X(GetVertexShader) X(SetVertexShaderConstantF) X(GetVertexShaderConstantF) X(SetVertexShaderConstantI) \
  X(GetVertexShaderConstantI) X(SetVertexShaderConstantB) X(GetVertexShaderConstantB) X(SetStreamSource) \
  X(GetStreamSource) X(SetStreamSourceFreq) X(GetStreamSourceFreq) X(SetIndices) X(GetIndices) \
  X(CreatePixelShader) X(SetPixelShader) X(GetPixelShader) X(SetPixelShaderConstantF) \
  X(GetPixelShaderConstantF) X(SetPixelShaderConstantI) X(GetPixelShaderConstantI) X(SetPixelShaderConstantB) \
  X(GetPixelShaderConstantB) X(DrawRectPatch) X(DrawTriPatch) X(DeletePatch) X(CreateQuery)

// The interfaces a forwarding object answers for itself; other queries go to the real object.
static const GUID HandedIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
static const GUID HandedIidD3D11DeviceChild = {0x1841e5c8, 0x16b0, 0x489b, {0xbc, 0xc8, 0x44, 0xcf, 0xb0, 0xd5, 0xde, 0xae}};
static const GUID HandedIidD3D11DeviceContext = {0xc0bfa96c, 0xe089, 0x44fb, {0x8e, 0xaf, 0x26, 0xf8, 0x79, 0x61, 0x90, 0xda}};
static const GUID HandedIidDirect3DDevice9 = {0xd0223b96, 0xbf7a, 0x43fd, {0x92, 0xbd, 0xa4, 0x3b, 0x0d, 0x82, 0xb9, 0xeb}};

// ---- Records -------------------------------------------------------------------------------------

using HANDED_D3D11_TABLE = struct ID3D11DeviceContextVtbl;
using HANDED_D3D9_TABLE = struct IDirect3DDevice9Vtbl;

// The method table comes first, as in every object of the interface.
struct HANDED_OBJECT {
  const void *Table;
  void *Real;
  HANDED_DEVICE_HOOK Hook;
  DWORD Thread;                    // the one whose calls run the hook (the device's own)
  volatile LONG CallerReferences;  // taken through this object and not yet given back
  volatile LONG Held;              // 1 until the back end lets go
  LONG Hooking;                    // the hook is running (it may reach a caller who calls again)
};

// ---- Internal functions --------------------------------------------------------------------------

static HANDED_OBJECT *Handed_Of(const void *self) {
  return static_cast<HANDED_OBJECT *>(const_cast<void *>(self));
}

// Gone once neither the back end nor a caller holds it.
static void Handed_FreeIfUnheld(HANDED_OBJECT *h) {
  if (h->Held == 0 && h->CallerReferences <= 0) delete h;
}

// The hook before a caller's call: while the back end holds the object, on the device's thread.
static void Handed_BeforeCall(HANDED_OBJECT *h) {
  if (h->Hook == nullptr || h->Held == 0 || h->Hooking != 0 || GetCurrentThreadId() != h->Thread) return;
  h->Hooking = 1;
  h->Hook();
  h->Hooking = 0;
}

// One entry: the hook, then the real object's entry at the same place of its table.
template <typename VTBL, size_t OFFSET, typename METHOD> struct HandedForward;
template <typename VTBL, size_t OFFSET, typename RESULT, typename SELF, typename... ARGS>
struct HandedForward<VTBL, OFFSET, RESULT(STDMETHODCALLTYPE *)(SELF *, ARGS...)> {
  static RESULT STDMETHODCALLTYPE Call(SELF *self, ARGS... arguments) {
    HANDED_OBJECT *h = Handed_Of(self);
    Handed_BeforeCall(h);
    SELF *real = static_cast<SELF *>(h->Real);
    using ENTRY = RESULT(STDMETHODCALLTYPE *)(SELF *, ARGS...);
    const ENTRY entry = *reinterpret_cast<const ENTRY *>(reinterpret_cast<const char *>(real->lpVtbl) + OFFSET);
    return entry(real, arguments...);
  }
};

template <typename SELF> static ULONG STDMETHODCALLTYPE Handed_AddRef(SELF *self) {
  HANDED_OBJECT *h = Handed_Of(self);
  InterlockedIncrement(&h->CallerReferences);
  SELF *real = static_cast<SELF *>(h->Real);
  return real->lpVtbl->AddRef(real);
}

template <typename SELF> static ULONG STDMETHODCALLTYPE Handed_Release(SELF *self) {
  HANDED_OBJECT *h = Handed_Of(self);
  SELF *real = static_cast<SELF *>(h->Real);
  const ULONG left = real->lpVtbl->Release(real);
  if (InterlockedDecrement(&h->CallerReferences) <= 0) Handed_FreeIfUnheld(h);
  return left;
}

// The object's own interfaces give the object again; any other is the real object's answer.
template <typename SELF, const GUID *OWN1, const GUID *OWN2>
static HRESULT STDMETHODCALLTYPE Handed_QueryInterface(SELF *self, REFIID iid, void **out) {
  HANDED_OBJECT *h = Handed_Of(self);
  if (out != nullptr && (IsEqualGUID(iid, HandedIidUnknown) || IsEqualGUID(iid, *OWN1) || IsEqualGUID(iid, *OWN2))) {
    Handed_AddRef(self);
    *out = self;
    return S_OK;
  }
  SELF *real = static_cast<SELF *>(h->Real);
  return real->lpVtbl->QueryInterface(real, iid, out);
}

#define HANDED_FORWARD_ENTRY(VTBL, table, method) \
  table.method = &HandedForward<VTBL, offsetof(VTBL, method), decltype(VTBL::method)>::Call;

static void Handed_FillD3D11Context(HANDED_D3D11_TABLE &t) {
#define HANDED_D3D11_ENTRY(method) HANDED_FORWARD_ENTRY(HANDED_D3D11_TABLE, t, method)
  HANDED_D3D11_CONTEXT_METHODS(HANDED_D3D11_ENTRY)
#undef HANDED_D3D11_ENTRY
}

static void Handed_FillD3D9Device(HANDED_D3D9_TABLE &t) {
#define HANDED_D3D9_ENTRY(method) HANDED_FORWARD_ENTRY(HANDED_D3D9_TABLE, t, method)
  HANDED_D3D9_DEVICE_METHODS(HANDED_D3D9_ENTRY)
#undef HANDED_D3D9_ENTRY
}

// An interface's forwarding table, made once; null when an entry was left unfilled.
template <typename VTBL, typename SELF, const GUID *OWN1, const GUID *OWN2, void (*FILL)(VTBL &)>
static const VTBL *Handed_Table(void) {
  static const VTBL table = [] {
    VTBL t = {};
    t.QueryInterface = Handed_QueryInterface<SELF, OWN1, OWN2>;
    t.AddRef = Handed_AddRef<SELF>;
    t.Release = Handed_Release<SELF>;
    FILL(t);
    return t;
  }();
  static const bool complete = [] {
    const void *const *entries = reinterpret_cast<const void *const *>(&table);
    for (size_t i = 0; i < sizeof(VTBL) / sizeof(void *); ++i) {
      if (entries[i] == nullptr) return false;
    }
    return true;
  }();
  return complete ? &table : nullptr;
}

static void *Handed_Make(const void *table, void *real, HANDED_DEVICE_HOOK hook) {
  if (table == nullptr || real == nullptr) return nullptr;
  return new (std::nothrow) HANDED_OBJECT{table, real, hook, GetCurrentThreadId(), 0, 1, 0};
}

// ---- Public functions ----------------------------------------------------------------------------

void *HandedDevice_MakeD3D11Context(void *context, HANDED_DEVICE_HOOK hook) {
  return Handed_Make(Handed_Table<HANDED_D3D11_TABLE, ID3D11DeviceContext, &HandedIidD3D11DeviceChild,
                                  &HandedIidD3D11DeviceContext, Handed_FillD3D11Context>(),
                     context, hook);
}

void *HandedDevice_MakeD3D9Device(void *device, HANDED_DEVICE_HOOK hook) {
  return Handed_Make(Handed_Table<HANDED_D3D9_TABLE, IDirect3DDevice9, &HandedIidDirect3DDevice9, &HandedIidDirect3DDevice9,
                                  Handed_FillD3D9Device>(),
                     device, hook);
}

void *HandedDevice_Real(void *handed) { return handed != nullptr ? Handed_Of(handed)->Real : nullptr; }

void HandedDevice_Drop(void *handed) {
  if (handed == nullptr) return;
  HANDED_OBJECT *h = Handed_Of(handed);
  h->Held = 0;
  Handed_FreeIfUnheld(h);
}
