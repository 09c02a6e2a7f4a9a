// Counts the device-context calls that reach the driver, below the wrapper layer: the context's
// method table is swapped for a counting copy while the counter is installed. Shared by the tests and
// the benchmark; it names no interface member, so it can be used with either form of the headers.
// The device's table can be swapped the same way to make it refuse input layouts or buffers.
#pragma once

struct ID3D11Device;
struct ID3D11DeviceContext;

namespace d3d11test {

enum ContextCall {
  kOMSetBlendState,
  kOMSetDepthStencilState,
  kRSSetState,
  kRSSetViewports,
  kPSSetSamplers,
  kPSSetShaderResources,
  kPSSetShader,
  kVSSetShader,
  kOMSetRenderTargets,
  kIASetPrimitiveTopology,
  kIASetInputLayout,
  kUpdateSubresource,
  kMapDiscard,  // Map calls with D3D11_MAP_WRITE_DISCARD
  kDraw,
  kClearRenderTargetView,
  kDrawIndexed,
  kContextCallCount
};

void InstallCallCounter(ID3D11DeviceContext *context);
void RemoveCallCounter(ID3D11DeviceContext *context);
void ResetCallCounts();
int CallCount(ContextCall call);
int TotalCallCount();

// While on, the device refuses every input layout it is asked for (as a driver out of memory would).
void RefuseInputLayouts(ID3D11Device *device, bool refuse);
// With allowed 0 or more, the device makes that many more buffers and then refuses every one; -1 ends it.
void RefuseBuffersAfter(ID3D11Device *device, int allowed);

}  // namespace d3d11test
