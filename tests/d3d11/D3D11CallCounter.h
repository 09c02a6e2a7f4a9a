// Counts the device-context calls that reach the driver, below the wrapper layer: the context's
// method table is swapped for a counting copy while the counter is installed. Shared by the tests and
// the benchmark; it names no interface member, so it can be used with either form of the headers.
#pragma once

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
  kContextCallCount
};

void InstallCallCounter(ID3D11DeviceContext *context);
void RemoveCallCounter(ID3D11DeviceContext *context);
void ResetCallCounts();
int CallCount(ContextCall call);
int TotalCallCount();

}  // namespace d3d11test
