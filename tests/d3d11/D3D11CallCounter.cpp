// Counts the device-context calls that reach the driver: the context's method table is replaced by a
// copy whose counted entries count and then call the driver's own entry. Built with the C form of the
// interfaces, which names every table entry.

#define CINTERFACE
#define COBJMACROS
#include <d3d11.h>

#include "D3D11CallCounter.h"

namespace d3d11test {

namespace {

// Swaps the method tables of a live context and a live device so that tests can observe the first
// and make the second fail. Each object has three pieces of file-wide state: the pointer to put
// back, a copy of the driver's entries to call through, and the altered table the object points to
// meanwhile. Counting entries raise a slot in the shared counter array and forward. Refusing
// entries look at two settings on each call and either forward or return an out-of-memory error.
// Counts can be read or reset whether or not the counter is installed.
ID3D11DeviceContextVtbl g_driver;
ID3D11DeviceContextVtbl *g_original = nullptr;
ID3D11DeviceContextVtbl g_counting;
int g_counts[kContextCallCount];

// One counting entry per method: count, then forward to the driver's entry with the same arguments.
#define COUNTED(method, index, params, args)                       \
  void STDMETHODCALLTYPE Counted_##method params {                 \
    ++g_counts[index];                                             \
    g_driver.method args;                                          \
  }

// The parameter list and the argument list each sit in their own parentheses, so their commas do
// not split the macro's arguments. The macro returns nothing, so it suits only void methods.
COUNTED(OMSetBlendState, kOMSetBlendState, (ID3D11DeviceContext * c, ID3D11BlendState *s, const FLOAT f[4], UINT m),
        (c, s, f, m))
COUNTED(OMSetDepthStencilState, kOMSetDepthStencilState, (ID3D11DeviceContext * c, ID3D11DepthStencilState *s, UINT r),
        (c, s, r))
COUNTED(RSSetState, kRSSetState, (ID3D11DeviceContext * c, ID3D11RasterizerState *s), (c, s))
COUNTED(RSSetViewports, kRSSetViewports, (ID3D11DeviceContext * c, UINT n, const D3D11_VIEWPORT *v), (c, n, v))
COUNTED(PSSetSamplers, kPSSetSamplers, (ID3D11DeviceContext * c, UINT s, UINT n, ID3D11SamplerState *const *p),
        (c, s, n, p))
COUNTED(PSSetShaderResources, kPSSetShaderResources,
        (ID3D11DeviceContext * c, UINT s, UINT n, ID3D11ShaderResourceView *const *p), (c, s, n, p))
COUNTED(PSSetShader, kPSSetShader, (ID3D11DeviceContext * c, ID3D11PixelShader *s, ID3D11ClassInstance *const *i, UINT n),
        (c, s, i, n))
COUNTED(VSSetShader, kVSSetShader, (ID3D11DeviceContext * c, ID3D11VertexShader *s, ID3D11ClassInstance *const *i, UINT n),
        (c, s, i, n))
COUNTED(OMSetRenderTargets, kOMSetRenderTargets,
        (ID3D11DeviceContext * c, UINT n, ID3D11RenderTargetView *const *v, ID3D11DepthStencilView *d), (c, n, v, d))
COUNTED(IASetPrimitiveTopology, kIASetPrimitiveTopology, (ID3D11DeviceContext * c, D3D11_PRIMITIVE_TOPOLOGY t), (c, t))
COUNTED(IASetInputLayout, kIASetInputLayout, (ID3D11DeviceContext * c, ID3D11InputLayout *l), (c, l))
COUNTED(UpdateSubresource, kUpdateSubresource,
        (ID3D11DeviceContext * c, ID3D11Resource *r, UINT s, const D3D11_BOX *b, const void *d, UINT rp, UINT dp),
        (c, r, s, b, d, rp, dp))
COUNTED(Draw, kDraw, (ID3D11DeviceContext * c, UINT n, UINT s), (c, n, s))
COUNTED(ClearRenderTargetView, kClearRenderTargetView, (ID3D11DeviceContext * c, ID3D11RenderTargetView *v, const FLOAT f[4]),
        (c, v, f))
COUNTED(DrawIndexed, kDrawIndexed, (ID3D11DeviceContext * c, UINT n, UINT s, INT b), (c, n, s, b))
#undef COUNTED

HRESULT STDMETHODCALLTYPE Counted_Map(ID3D11DeviceContext *c, ID3D11Resource *r, UINT s, D3D11_MAP type, UINT flags,
                                      D3D11_MAPPED_SUBRESOURCE *mapped) {
  // Other map types are forwarded uncounted. A discard is counted before the driver answers, so a
  // failed one counts too.
  if (type == D3D11_MAP_WRITE_DISCARD) ++g_counts[kMapDiscard];
  return g_driver.Map(c, r, s, type, flags, mapped);
}

ID3D11DeviceVtbl *g_deviceOriginal = nullptr;
ID3D11DeviceVtbl g_deviceDriver;
ID3D11DeviceVtbl g_refusing;
bool g_refuseLayouts = false;
int g_buffersAllowed = -1;  // below 0: every buffer is made

HRESULT STDMETHODCALLTYPE Refused_CreateInputLayout(ID3D11Device *d, const D3D11_INPUT_ELEMENT_DESC *e, UINT n,
                                                    const void *code, SIZE_T size, ID3D11InputLayout **layout) {
  // The flag is read on every call because this entry can be in place only for the sake of buffer
  // refusal, and layouts must then still be made.
  if (!g_refuseLayouts) return g_deviceDriver.CreateInputLayout(d, e, n, code, size, layout);
  // Clears the output so that a caller that ignores the result finds null and not an old pointer.
  if (layout != nullptr) *layout = nullptr;
  return E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE Refused_CreateBuffer(ID3D11Device *d, const D3D11_BUFFER_DESC *desc,
                                               const D3D11_SUBRESOURCE_DATA *data, ID3D11Buffer **buffer) {
  // With 2 allowed, two calls go through as the count falls 2, 1, 0. At 0 it stays put, so every
  // later call is refused. Below 0 it is never lowered.
  if (g_buffersAllowed != 0) {
    if (g_buffersAllowed > 0) --g_buffersAllowed;
    return g_deviceDriver.CreateBuffer(d, desc, data, buffer);
  }
  if (buffer != nullptr) *buffer = nullptr;
  return E_OUTOFMEMORY;
}

// The refusing table is in place while anything is refused, and the driver's table otherwise.
void SwapDeviceTable(ID3D11Device *device) {
  // Either setting keeps the table in place: turning layout refusal off while the buffer count is
  // 0 or more changes nothing on the device.
  const bool refusing = g_refuseLayouts || g_buffersAllowed >= 0;
  // Copies only from a table that is not already the refusing one. Otherwise the saved driver
  // entries would be the refusing entries, which would call themselves without end.
  if (refusing && device->lpVtbl != &g_refusing) {
    g_deviceOriginal = device->lpVtbl;
    g_deviceDriver = *device->lpVtbl;
    g_refusing = g_deviceDriver;
    g_refusing.CreateInputLayout = Refused_CreateInputLayout;
    g_refusing.CreateBuffer = Refused_CreateBuffer;
    device->lpVtbl = &g_refusing;
  } else if (!refusing && device->lpVtbl == &g_refusing) {
    device->lpVtbl = g_deviceOriginal;
  }
}

}  // namespace

void InstallCallCounter(ID3D11DeviceContext *context) {
  // A repeated install must stop here: copying the counting table into g_driver would make each
  // counting entry forward to itself.
  if (context == nullptr || context->lpVtbl == &g_counting) return;
  g_original = context->lpVtbl;
  g_driver = *context->lpVtbl;
  // Starts from a full copy, so methods not replaced below go straight to the driver, uncounted.
  g_counting = g_driver;
  g_counting.OMSetBlendState = Counted_OMSetBlendState;
  g_counting.OMSetDepthStencilState = Counted_OMSetDepthStencilState;
  g_counting.RSSetState = Counted_RSSetState;
  g_counting.RSSetViewports = Counted_RSSetViewports;
  g_counting.PSSetSamplers = Counted_PSSetSamplers;
  g_counting.PSSetShaderResources = Counted_PSSetShaderResources;
  g_counting.PSSetShader = Counted_PSSetShader;
  g_counting.VSSetShader = Counted_VSSetShader;
  g_counting.OMSetRenderTargets = Counted_OMSetRenderTargets;
  g_counting.IASetPrimitiveTopology = Counted_IASetPrimitiveTopology;
  g_counting.IASetInputLayout = Counted_IASetInputLayout;
  g_counting.UpdateSubresource = Counted_UpdateSubresource;
  g_counting.Map = Counted_Map;
  g_counting.Draw = Counted_Draw;
  g_counting.ClearRenderTargetView = Counted_ClearRenderTargetView;
  g_counting.DrawIndexed = Counted_DrawIndexed;
  // The object's table pointer is swapped; the driver finds its object the same way as before.
  context->lpVtbl = &g_counting;
}

void RemoveCallCounter(ID3D11DeviceContext *context) {
  // Puts the old pointer back only if the counting table is still in place, so a call without an
  // install does nothing. The counts are kept.
  if (context != nullptr && context->lpVtbl == &g_counting) context->lpVtbl = g_original;
}

void ResetCallCounts() {
  for (int &count : g_counts) count = 0;
}

void RefuseInputLayouts(ID3D11Device *device, bool refuse) {
  if (device == nullptr) return;
  g_refuseLayouts = refuse;
  SwapDeviceTable(device);
}

void RefuseBuffersAfter(ID3D11Device *device, int allowed) {
  if (device == nullptr) return;
  // Folds every negative value into -1, the state in which buffers are not limited.
  g_buffersAllowed = allowed < 0 ? -1 : allowed;
  SwapDeviceTable(device);
}

// Gives -1 for a value outside the table, kContextCallCount included, so it cannot be mistaken for
// a count of 0.
int CallCount(ContextCall call) { return call >= 0 && call < kContextCallCount ? g_counts[call] : -1; }

// Sums the counted methods only; of the Map calls, just the discards are included.
int TotalCallCount() {
  int total = 0;
  for (int count : g_counts) total += count;
  return total;
}

}  // namespace d3d11test
