// Direct3D 11 and DXGI wrapper layer: the one place that holds the global interface pointers
// (libraries, factory, adapter, device, contexts), counts live objects per interface type, and posts
// calls made on asynchronous-loading workers to the main thread (the _Async forms).
// Calls: QnWinAPI (main-thread call service), QnLog. State: g_DirectXAPI (main thread only).
#pragma once

#include <d3d11.h>
#include <dxgi1_6.h>

#include <cstdint>

// ---- Constants -----------------------------------------------------------------------------------

// Live-object counters, in the order the shut-down dump reports them.
enum D3D11_OBJECT_KIND : int {
  D3D11_OBJECT_BUFFER = 0,
  D3D11_OBJECT_TEXTURE1D,
  D3D11_OBJECT_TEXTURE2D,
  D3D11_OBJECT_TEXTURE3D,
  D3D11_OBJECT_SHADER_RESOURCE_VIEW,
  D3D11_OBJECT_RENDER_TARGET_VIEW,
  D3D11_OBJECT_DEPTH_STENCIL_VIEW,
  D3D11_OBJECT_INPUT_LAYOUT,
  D3D11_OBJECT_VERTEX_SHADER,
  D3D11_OBJECT_GEOMETRY_SHADER,
  D3D11_OBJECT_PIXEL_SHADER,
  D3D11_OBJECT_BLEND_STATE,
  D3D11_OBJECT_DEPTH_STENCIL_STATE,
  D3D11_OBJECT_RASTERIZER_STATE,
  D3D11_OBJECT_SAMPLER_STATE,
  D3D11_OBJECT_KIND_COUNT
};

// ---- Records -------------------------------------------------------------------------------------

// Each pointer owns one reference, except Factory1 and Factory2, which alias Factory.
struct DIRECTX_API_OBJECTS {
  HMODULE D3D11Module;
  HMODULE DXGIModule;
  IDXGIDevice1 *DXGIDevice;
  IDXGIAdapter *Adapter;
  IDXGIAdapter1 *Adapter1;
  IDXGIAdapter2 *Adapter2;
  IDXGIAdapter3 *Adapter3;
  IDXGIAdapter4 *Adapter4;
  IDXGIFactory *Factory;
  IDXGIFactory1 *Factory1;
  IDXGIFactory2 *Factory2;
  IDXGIFactory6 *Factory6;
  ID3D11Device *Device;
  ID3D11DeviceContext *Context;
  ID3D11DeviceContext *DeferredContext;
  int32_t ObjectCount[D3D11_OBJECT_KIND_COUNT];
  // A draw the back end holds back so that later draws can join it: sent by the next call on the
  // immediate context, whatever it is, so that the device sees every call in the order made.
  void (*PendingDraw)(void);
  // The depth view last cleared to the far plane with nothing able to write depth or stencil since
  // (null when none): clearing it to the far plane again changes nothing, and a software rasteriser
  // spends a pass over the whole buffer on it every frame of a scene drawn without the Z buffer.
  ID3D11DepthStencilView *DepthClearKept;
  // The depth-stencil state last set through the wrapper neither writes depth nor uses stencil (0
  // also for the device's default state, which writes depth).
  int32_t DepthStateReadOnly;
  // The context was handed out: draws may reach it past the wrapper, so no clear is skipped.
  int32_t ContextHandedOut;
  // What callers get for the context: a forwarding object whose every call first sends what the back
  // end holds back (made with the context; null when none could be made).
  void *HandedContext;
  // The render targets and depth view last asked for. The depth view is bound only while the
  // depth-stencil state tests depth or uses stencil (or the context was handed out): a colour clear
  // works on the colour views alone, and a software rasteriser folds it into the pass of the draws
  // after it only when they go to the same attachments; a depth view bound but unused costs it a pass
  // of the clear's own over the whole target every frame.
  ID3D11RenderTargetView *TargetViews[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
  UINT TargetCount;
  ID3D11DepthStencilView *TargetDepth;
  int32_t TargetDepthBound;
  // The depth-stencil state last set tests depth or uses stencil (the device's default state does).
  int32_t DepthStateUsed;
};

extern DIRECTX_API_OBJECTS g_DirectXAPI;

// Sends the held-back draw, if any, before another call on the immediate context.
inline void Wrap_SendPendingDraw(void) {
  if (g_DirectXAPI.PendingDraw == nullptr) return;
  void (*send)(void) = g_DirectXAPI.PendingDraw;
  g_DirectXAPI.PendingDraw = nullptr;
  send();
}

// ---- Whole-layer operations ----------------------------------------------------------------------

int Wrap_D3D11_LoadLibrary(void);
int Wrap_D3D11_UnloadLibrary(void);
int Wrap_DXGI_LoadLibrary(int log);
int Wrap_DXGI_UnloadLibrary(int log);
int Wrap_DXGI_CreateFactory(int log);
int Wrap_DXGI_ReleaseFactory(void);
int Wrap_D3D11_ReleaseDevice(void);
int Wrap_D3D11_LogObjectCounts(void);

inline int Wrap_ID3D11Device_IsValid(void) { return g_DirectXAPI.Device != nullptr ? 1 : 0; }
inline int Wrap_IDXGIFactory_IsValid(void) { return g_DirectXAPI.Factory != nullptr ? 1 : 0; }
inline int Wrap_IDXGIFactory6_IsValid(void) { return g_DirectXAPI.Factory6 != nullptr ? 1 : 0; }

// ---- Device: counted creators (async: post to the main thread when non-zero) ---------------------

HRESULT Wrap_ID3D11Device_CreateBuffer(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                       ID3D11Buffer **out, int async = 0);
HRESULT Wrap_ID3D11Device_CreateTexture2D(const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                          ID3D11Texture2D **out, int async = 0);
HRESULT Wrap_ID3D11Device_CreateTexture3D(const D3D11_TEXTURE3D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                          ID3D11Texture3D **out, int async = 0);
HRESULT Wrap_ID3D11Device_CreateShaderResourceView(ID3D11Resource *resource,
                                                   const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                                   ID3D11ShaderResourceView **out, int async = 0);
HRESULT Wrap_ID3D11Device_CreateRenderTargetView(ID3D11Resource *resource, const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                                 ID3D11RenderTargetView **out, int async = 0);
HRESULT Wrap_ID3D11Device_CreateDepthStencilView(ID3D11Resource *resource, const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
                                                 ID3D11DepthStencilView **out, int async = 0);
HRESULT Wrap_ID3D11Device_CreateVertexShader(const void *code, SIZE_T size, ID3D11VertexShader **out, int async = 0);
HRESULT Wrap_ID3D11Device_CreatePixelShader(const void *code, SIZE_T size, ID3D11PixelShader **out, int async = 0);
HRESULT Wrap_ID3D11Device_CreateGeometryShader(const void *code, SIZE_T size, ID3D11GeometryShader **out,
                                               int async = 0);
HRESULT Wrap_ID3D11Device_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC *elements, UINT count, const void *code,
                                            SIZE_T size, ID3D11InputLayout **out);
HRESULT Wrap_ID3D11Device_CreateBlendState(const D3D11_BLEND_DESC *desc, ID3D11BlendState **out);
HRESULT Wrap_ID3D11Device_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC *desc,
                                                  ID3D11DepthStencilState **out);
HRESULT Wrap_ID3D11Device_CreateRasterizerState(const D3D11_RASTERIZER_DESC *desc, ID3D11RasterizerState **out);
HRESULT Wrap_ID3D11Device_CreateSamplerState(const D3D11_SAMPLER_DESC *desc, ID3D11SamplerState **out);
HRESULT Wrap_ID3D11Device_CheckFormatSupport(DXGI_FORMAT format, UINT *support);
// Lowers count (and limits quality) to what the colour format and the 16-bit depth format support.
// failIfUnsupported: -1 instead of lowering. 0 or -1.
int Wrap_ID3D11Device_AdjustMultisample(DXGI_FORMAT format, int *count, int *quality, int failIfUnsupported,
                                        int async = 0);

// ---- Counted releases (each subtracts one, then releases; null does nothing) ---------------------

int Wrap_ID3D11Buffer_Release(ID3D11Buffer *object, int async = 0);
int Wrap_ID3D11Texture2D_Release(ID3D11Texture2D *object, int async = 0);
int Wrap_ID3D11Texture3D_Release(ID3D11Texture3D *object, int async = 0);
int Wrap_ID3D11ShaderResourceView_Release(ID3D11ShaderResourceView *object);
int Wrap_ID3D11RenderTargetView_Release(ID3D11RenderTargetView *object);
int Wrap_ID3D11DepthStencilView_Release(ID3D11DepthStencilView *object, int async = 0);
int Wrap_ID3D11InputLayout_Release(ID3D11InputLayout *object);
int Wrap_ID3D11VertexShader_Release(ID3D11VertexShader *object, int async = 0);
int Wrap_ID3D11PixelShader_Release(ID3D11PixelShader *object, int async = 0);
int Wrap_ID3D11GeometryShader_Release(ID3D11GeometryShader *object);
int Wrap_ID3D11BlendState_Release(ID3D11BlendState *object);
int Wrap_ID3D11DepthStencilState_Release(ID3D11DepthStencilState *object);
int Wrap_ID3D11RasterizerState_Release(ID3D11RasterizerState *object);
int Wrap_ID3D11SamplerState_Release(ID3D11SamplerState *object);
int Wrap_IUnknown_Release(IUnknown *object);

// ---- Immediate context ---------------------------------------------------------------------------
// The asynchronous forms return 0, or -1 when the request was refused; Map's direct and posted forms
// return the HRESULT and leave mapped->pData null on any failure.

int Wrap_ID3D11DeviceContext_ClearDepthStencilView(ID3D11DepthStencilView *view, UINT flags, float depth,
                                                   UINT8 stencil, int async = 0);
int Wrap_ID3D11DeviceContext_ClearRenderTargetView(ID3D11RenderTargetView *view, const float colour[4],
                                                   int async = 0);
HRESULT Wrap_ID3D11DeviceContext_Map(ID3D11Resource *resource, UINT subresource, D3D11_MAP type, UINT flags,
                                     D3D11_MAPPED_SUBRESOURCE *mapped, int async = 0);
int Wrap_ID3D11DeviceContext_Unmap(ID3D11Resource *resource, UINT subresource, int async = 0);
int Wrap_ID3D11DeviceContext_UpdateSubresource(ID3D11Resource *resource, UINT subresource, const D3D11_BOX *box,
                                               const void *data, UINT rowPitch, UINT depthPitch, int async = 0);

// Direct forwarders: the drawing path pays one call and the test for a held-back draw.
inline void Wrap_ID3D11DeviceContext_CopyResource(ID3D11Resource *dest, ID3D11Resource *source) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.DepthClearKept = nullptr;
  g_DirectXAPI.Context->CopyResource(dest, source);
}
inline void Wrap_ID3D11DeviceContext_Draw(UINT count, UINT start) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->Draw(count, start);
}
inline void Wrap_ID3D11DeviceContext_DrawIndexed(UINT count, UINT start, INT baseVertex) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->DrawIndexed(count, start, baseVertex);
}
inline void Wrap_ID3D11DeviceContext_IASetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format, UINT offset) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->IASetIndexBuffer(buffer, format, offset);
}
inline void Wrap_ID3D11DeviceContext_IASetInputLayout(ID3D11InputLayout *layout) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->IASetInputLayout(layout);
}
inline void Wrap_ID3D11DeviceContext_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->IASetPrimitiveTopology(topology);
}
inline void Wrap_ID3D11DeviceContext_IASetVertexBuffers(UINT slot, UINT count, ID3D11Buffer *const *buffers,
                                                        const UINT *strides, const UINT *offsets) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->IASetVertexBuffers(slot, count, buffers, strides, offsets);
}
inline void Wrap_ID3D11DeviceContext_OMSetBlendState(ID3D11BlendState *state, const float factor[4], UINT mask) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->OMSetBlendState(state, factor, mask);
}
// Binds the render targets last asked for, with their depth view or without it.
inline void Wrap_BindTargets(bool withDepth) {
  g_DirectXAPI.TargetDepthBound = withDepth && g_DirectXAPI.TargetDepth != nullptr;
  g_DirectXAPI.Context->OMSetRenderTargets(g_DirectXAPI.TargetCount, g_DirectXAPI.TargetViews,
                                           g_DirectXAPI.TargetDepthBound ? g_DirectXAPI.TargetDepth : nullptr);
}
// Binds the depth view asked for if it is not bound: a draw may use it now.
inline void Wrap_BindTargetDepth(void) {
  if (!g_DirectXAPI.TargetDepthBound && g_DirectXAPI.TargetDepth != nullptr) Wrap_BindTargets(true);
}
inline void Wrap_ID3D11DeviceContext_OMSetDepthStencilState(ID3D11DepthStencilState *state, UINT reference) {
  Wrap_SendPendingDraw();
  D3D11_DEPTH_STENCIL_DESC desc = {};
  if (state != nullptr) state->GetDesc(&desc);
  g_DirectXAPI.DepthStateReadOnly =
      state != nullptr && (!desc.DepthEnable || desc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ZERO) && !desc.StencilEnable;
  if (!g_DirectXAPI.DepthStateReadOnly) g_DirectXAPI.DepthClearKept = nullptr;
  g_DirectXAPI.DepthStateUsed = state == nullptr || desc.DepthEnable || desc.StencilEnable;
  // Bound once used, the depth view stays until the next colour clear: binding it on and off between
  // draws would split the rasteriser's pass at each change.
  if (g_DirectXAPI.DepthStateUsed) Wrap_BindTargetDepth();
  g_DirectXAPI.Context->OMSetDepthStencilState(state, reference);
}
inline void Wrap_ID3D11DeviceContext_OMSetRenderTargets(UINT count, ID3D11RenderTargetView *const *views,
                                                        ID3D11DepthStencilView *depth) {
  Wrap_SendPendingDraw();
  if (count > D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT) count = D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT;
  for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
    g_DirectXAPI.TargetViews[i] = i < count && views != nullptr ? views[i] : nullptr;
  }
  g_DirectXAPI.TargetCount = count;
  g_DirectXAPI.TargetDepth = depth;
  Wrap_BindTargets(g_DirectXAPI.DepthStateUsed || g_DirectXAPI.ContextHandedOut);
}
inline void Wrap_ID3D11DeviceContext_RSSetState(ID3D11RasterizerState *state) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->RSSetState(state);
}
inline void Wrap_ID3D11DeviceContext_RSSetViewports(UINT count, const D3D11_VIEWPORT *viewports) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->RSSetViewports(count, viewports);
}
inline void Wrap_ID3D11DeviceContext_ResolveSubresource(ID3D11Resource *dest, UINT destSub, ID3D11Resource *source,
                                                        UINT sourceSub, DXGI_FORMAT format) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.DepthClearKept = nullptr;
  g_DirectXAPI.Context->ResolveSubresource(dest, destSub, source, sourceSub, format);
}
inline void Wrap_ID3D11DeviceContext_VSSetShader(ID3D11VertexShader *shader) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->VSSetShader(shader, nullptr, 0);
}
inline void Wrap_ID3D11DeviceContext_PSSetShader(ID3D11PixelShader *shader) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->PSSetShader(shader, nullptr, 0);
}
inline void Wrap_ID3D11DeviceContext_GSSetShader(ID3D11GeometryShader *shader) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->GSSetShader(shader, nullptr, 0);
}
inline void Wrap_ID3D11DeviceContext_HSSetShader(ID3D11HullShader *shader) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->HSSetShader(shader, nullptr, 0);
}
inline void Wrap_ID3D11DeviceContext_DSSetShader(ID3D11DomainShader *shader) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->DSSetShader(shader, nullptr, 0);
}
inline void Wrap_ID3D11DeviceContext_CSSetShader(ID3D11ComputeShader *shader) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->CSSetShader(shader, nullptr, 0);
}
inline void Wrap_ID3D11DeviceContext_VSSetConstantBuffers(UINT slot, UINT count, ID3D11Buffer *const *buffers) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->VSSetConstantBuffers(slot, count, buffers);
}
inline void Wrap_ID3D11DeviceContext_PSSetConstantBuffers(UINT slot, UINT count, ID3D11Buffer *const *buffers) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->PSSetConstantBuffers(slot, count, buffers);
}
inline void Wrap_ID3D11DeviceContext_PSSetSamplers(UINT slot, UINT count, ID3D11SamplerState *const *samplers) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->PSSetSamplers(slot, count, samplers);
}
inline void Wrap_ID3D11DeviceContext_PSSetShaderResources(UINT slot, UINT count,
                                                          ID3D11ShaderResourceView *const *views) {
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->PSSetShaderResources(slot, count, views);
}

// ---- DXGI ----------------------------------------------------------------------------------------

HRESULT Wrap_IDXGIFactory_EnumAdapters(UINT index, IDXGIAdapter **adapter);
HRESULT Wrap_IDXGIFactory6_EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID id,
                                                      void **adapter);
HRESULT Wrap_IDXGIFactory_MakeWindowAssociation(HWND window, UINT flags);
HRESULT Wrap_IDXGIFactory_CreateSwapChain(DXGI_SWAP_CHAIN_DESC *desc, IDXGISwapChain **swapChain);
HRESULT Wrap_IDXGIFactory2_CreateSwapChainForHwnd(HWND window, const DXGI_SWAP_CHAIN_DESC1 *desc,
                                                  const DXGI_SWAP_CHAIN_FULLSCREEN_DESC *fullScreen,
                                                  IDXGIOutput *restrictTo, IDXGISwapChain1 **swapChain);
// Counts a 2D texture on success (released later through Wrap_ID3D11Texture2D_Release).
HRESULT Wrap_IDXGISwapChain_GetBuffer(IDXGISwapChain *swapChain, UINT index, REFIID id, void **buffer);
HRESULT Wrap_IDXGISwapChain_GetDesc(IDXGISwapChain *swapChain, DXGI_SWAP_CHAIN_DESC *desc);
HRESULT Wrap_IDXGISwapChain_GetContainingOutput(IDXGISwapChain *swapChain, IDXGIOutput **output);
HRESULT Wrap_IDXGISwapChain_ResizeBuffers(IDXGISwapChain *swapChain, UINT count, UINT width, UINT height,
                                          DXGI_FORMAT format, UINT flags);
