// Objects of Direct3D 9 and DirectDraw seen by the tests below the wrapper layer: an object's method
// table is swapped for a copy whose chosen entries note the call (and then make it) or answer in the
// driver's place. The device's calls, in order, for the unit tests of the state cache, the vertex
// batch and the blend-state builder; the DirectDraw object's cooperative level and a vertical blank
// of a chosen period; a Direct3D object that refuses devices or formats, for the device creation.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

struct IDirect3DDevice9;

namespace d3d9test {

enum DeviceCall {
  kSetRenderState,        // a = state, b = value
  kSetSamplerState,       // a = sampler, b = state, c = value
  kSetTextureStageState,  // a = stage, b = state, c = value
  kSetTexture,            // a = stage, p = texture
  kDrawPrimitiveUP,       // a = primitive type, b = primitive count, c = stride
  kSetPixelShader,        // p = shader
  kSetVertexShader,       // p = shader
  kSetViewport,           // a, b, c, d = x, y, width, height
  kSetScissorRect,
  kSetRenderTarget,       // a = index, p = surface
  kSetFVF,                // a = code
  kLightEnable,           // a = index, b = enable
  kSetLight,              // a = index
  kSetMaterial,
  kBeginScene,
  kEndScene,
  kDrawIndexedPrimitiveUP,  // a = primitive type, b = primitive count, c = vertex count, d = stride
  kClear,                   // a = flags, b = rectangle count
};

struct CALL {
  DeviceCall what;
  uint32_t a, b, c, d;
  const void *p;
};

// Swaps the device's method table for the recording copy (again after a device was made anew); ex: the
// device is a 9Ex one, whose table is longer.
void InstallCallLog(IDirect3DDevice9 *device, bool ex);
void RemoveCallLog(IDirect3DDevice9 *device);
void ClearCallLog();
const std::vector<CALL> &CallLog();

// Calls of one kind; with state given, only those on that state (a for render states, b for sampler
// and stage states).
int CountCalls(DeviceCall what);
int CountStateCalls(DeviceCall what, uint32_t state);
// The value of the last call that set a render state, or -1 when none did.
int64_t LastRenderState(uint32_t state);
// The index in the log of the first call of a kind, or -1.
int FirstCall(DeviceCall what);

// What each DrawPrimitiveUP drew with while snapshots are on (and the call log is installed), read
// from the device at the call: the FVF, the vertices' bytes, the first 32 pixel-shader float
// registers and the source sampler's magnification filter.
struct DRAW_SNAPSHOT {
  uint32_t fvf, stride;
  std::vector<uint8_t> vertices;
  float pixelConstants[32][4];
  uint32_t magFilter0;
};
void SnapshotDraws(bool on);
const std::vector<DRAW_SNAPSHOT> &DrawSnapshots();

// An IDirectDraw7 object from now on: its cooperative levels are noted, and with a period above 0
// (milliseconds) its vertical-blank wait returns at the next multiple of that period.
void WatchDirectDraw(void *directDraw7, int periodMilliseconds);
// The flags of the last cooperative level set on a watched object, or -1.
int64_t LastCooperativeLevel();
// The performance counter at the last blank of the watched objects' period, as a display's own
// timestamp gives it (the counter itself when their blanks are the driver's).
BOOL WINAPI CounterAtLastBlank(LARGE_INTEGER *counter);

// A Direct3D 9Ex object (ex) or a plain one whose device creations fail from now on (CreateDeviceEx,
// or CreateDevice), counted.
void RefuseDevices(void *direct3D, bool ex);
int RefusedDevices();
// A Direct3D object that supports, as a texture (usage 0) or a render target, only the formats of
// the lists; its other format questions go to the driver.
void LimitFormats(void *direct3D, bool ex, const std::vector<uint32_t> &textures, const std::vector<uint32_t> &targets);

// A Direct3D object that answers every format-conversion question (CheckDeviceFormatConversion) with
// D3DERR_NOTAVAILABLE from now on, counted; RestoreDirect3D gives an object its driver's table back.
void RefuseFormatConversions(void *direct3D, bool ex);
int RefusedFormatConversions();
void RestoreDirect3D(void *direct3D);

// A device whose StretchRect refuses every copy from a YUV (FourCC) surface from now on, counted;
// AllowYUVStretchRects gives it its driver's table back.
void RefuseYUVStretchRects(IDirect3DDevice9 *device, bool ex);
int RefusedYUVStretchRects();
void AllowYUVStretchRects(IDirect3DDevice9 *device);

// A device that refuses every render target from now on (CreateRenderTarget, and CreateTexture with
// D3DUSAGE_RENDERTARGET), counted; AllowRenderTargets gives it its driver's table back.
void RefuseRenderTargets(IDirect3DDevice9 *device, bool ex);
int RefusedRenderTargets();
void AllowRenderTargets(IDirect3DDevice9 *device);

// A device that refuses every pixel shader from now on, counted; AllowPixelShaders gives it its
// driver's table back.
void RefusePixelShaders(IDirect3DDevice9 *device, bool ex);
int RefusedPixelShaders();
void AllowPixelShaders(IDirect3DDevice9 *device);

}  // namespace d3d9test
