// Direct3D 9 and DirectDraw 7 wrapper layer: the one place that holds the process-wide Direct3D 9
// objects (d3d9.dll, the Direct3D object, the device and its swap chain, the DirectDraw object of
// the vertical-blank wait), creates them, and gives the back end one function per COM method it
// uses. Device and Direct3D methods act on the objects of the record; resource methods take the
// resource first. The _Async forms run the call on the main thread when their last argument says
// that the caller is an asynchronous-loading worker.
// Calls: QnWinAPI (main-thread call service, COM), QnLog. State: g_DirectX9API (main thread only).
#pragma once

#include <d3d9.h>
#include <ddraw.h>

#include <cstdint>

// ---- Records -------------------------------------------------------------------------------------

// Each pointer owns one reference; Direct3DEx and DeviceEx alias Direct3D and Device when set.
struct DIRECTX9_API_OBJECTS {
  IDirectDraw7 *DirectDraw;
  int64_t VSyncPeriod;    // performance-counter ticks; -1 when not measured
  int64_t VSyncLastTime;  // when the last vertical-blank wait returned
  HMODULE D3D9Module;
  // d3d9.dll's two creation entries, looked up when it is loaded (null when it has none).
  HRESULT(WINAPI *Direct3DCreate9Ex)(UINT sdkVersion, IDirect3D9Ex **out);
  IDirect3D9 *(WINAPI *Direct3DCreate9)(UINT sdkVersion);
  IDirect3D9 *Direct3D;
  IDirect3D9Ex *Direct3DEx;
  IDirect3DDevice9 *Device;
  IDirect3DDevice9Ex *DeviceEx;
  IDirect3DSwapChain9 *SwapChain;
  // What callers get for the device: a forwarding object whose every call first sends what the back
  // end holds back (made with the device; null when none could be made), and whether a caller has
  // asked for it (it stays so for the devices that remake it, until the graphics shut-down).
  void *HandedDevice;
  int32_t DeviceHandedOut;
};

extern DIRECTX9_API_OBJECTS g_DirectX9API;

// ---- Loading and objects -------------------------------------------------------------------------

// Loads d3d9.dll and looks up its creation entries; 0 or -1.
int Wrap_D3D9Dll_Load(void);
int Wrap_D3D9Dll_Free(void);
// 0 or -1; uses Direct3DCreate9Ex unless disableEx.
int Wrap_IDirect3D9_Create(int disableEx);
int Wrap_IDirect3D9_Release(void);
inline int Wrap_IDirect3D9_IsValid(void) { return g_DirectX9API.Direct3D != nullptr ? 1 : 0; }
inline int Wrap_IDirect3D9_IsEx(void) { return g_DirectX9API.Direct3DEx != nullptr ? 1 : 0; }
int Wrap_IDirect3DDevice9_Release(void);
inline int Wrap_IDirect3DDevice9_IsValid(void) { return g_DirectX9API.Device != nullptr ? 1 : 0; }
// 1 when TestCooperativeLevel does not answer D3D_OK.
int Wrap_IDirect3DDevice9_IsLost(void);
int Wrap_Direct3D9Object_Release_Async(IUnknown *object, int async);
template <typename T> inline void Wrap_ReleaseD3D9(T *&object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

int Wrap_IDirectDraw7_Create(void);
int Wrap_IDirectDraw7_Release(void);
void Wrap_IDirectDraw7_SetupVSyncTimer(void);
void Wrap_IDirectDraw7_WaitVSync(void);

// ---- IDirect3D9 ----------------------------------------------------------------------------------

HRESULT Wrap_IDirect3D9_CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                          D3DRESOURCETYPE resourceType, D3DFORMAT format);
HRESULT Wrap_IDirect3D9_CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                               D3DFORMAT targetFormat, D3DFORMAT depthFormat);
HRESULT Wrap_IDirect3D9_GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 *identifier);
HMONITOR Wrap_IDirect3D9_GetAdapterMonitor(UINT adapter);
HRESULT Wrap_IDirect3D9_GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps);
HRESULT Wrap_IDirect3D9_GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode);
UINT Wrap_IDirect3D9_GetAdapterModeCount(UINT adapter, D3DFORMAT format);
// Lowers *type (and limits *quality) to what the adapter supports for the colour format and
// D3DFMT_D16; with exact set an unsupported type fails instead. 0 or -1.
int Wrap_IDirect3D9_CheckMultiSample(D3DFORMAT format, D3DMULTISAMPLE_TYPE *type, DWORD *quality, int exact,
                                     int windowed);
int Wrap_IDirect3D9_CheckMultiSample_Async(D3DFORMAT format, D3DMULTISAMPLE_TYPE *type, DWORD *quality, int exact,
                                           int windowed, int async);

// What device creation needs of the screen and the window; filled by the back end.
struct D3D9_DEVICE_REQUEST {
  UINT Adapter;
  HWND FocusWindow, DeviceWindow;
  int32_t ExclusiveFullScreen;
  int32_t Width, Height, ColorBits, RefreshRate;  // full screen: the chosen display mode
  int32_t MultiSampleType, MultiSampleQuality;    // written back with what the adapter supports
  int32_t VSyncWait;
  int32_t MultiThreaded, FpuPreserve;
  int32_t AeroMode;
  int32_t DisableEx;
  // Written by the creation.
  int32_t MixedVertexProcessing;
  uint32_t VertexShaderVersion;
  int32_t ScreenColorBits;  // 16 or 32 from the desktop format, 0 when left alone
  D3DPRESENT_PARAMETERS Parameters;
};
// 0, -1, or -2 when the 9Ex device failed (9Ex is then to be disabled).
int Wrap_IDirect3D9_CreateDevice(D3D9_DEVICE_REQUEST *request);

// ---- IDirect3DDevice9: plain forwarders on the device of the record ------------------------------

#define D3D9DEV g_DirectX9API.Device
inline HRESULT Wrap_IDirect3DDevice9_BeginScene(void) {
  return D3D9DEV->BeginScene();
}
inline HRESULT Wrap_IDirect3DDevice9_EndScene(void) {
  return D3D9DEV->EndScene();
}
inline HRESULT Wrap_IDirect3DDevice9_Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR colour, float z,
                                          DWORD stencil) {
  return D3D9DEV->Clear(count, rects, flags, colour, z, stencil);
}
inline HRESULT Wrap_IDirect3DDevice9_CreateVertexDeclaration(const D3DVERTEXELEMENT9 *elements,
                                                             IDirect3DVertexDeclaration9 **out) {
  return D3D9DEV->CreateVertexDeclaration(elements, out);
}
inline HRESULT Wrap_IDirect3DDevice9_CreateVolumeTexture(UINT w, UINT h, UINT d, UINT levels, DWORD usage,
                                                         D3DFORMAT format, D3DPOOL pool,
                                                         IDirect3DVolumeTexture9 **out) {
  return D3D9DEV->CreateVolumeTexture(w, h, d, levels, usage, format, pool, out, nullptr);
}
inline HRESULT Wrap_IDirect3DDevice9_DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                                            UINT primitiveCount, const void *indices,
                                                            D3DFORMAT indexFormat, const void *vertices,
                                                            UINT stride) {
  return D3D9DEV->DrawIndexedPrimitiveUP(type, minIndex, vertexCount, primitiveCount, indices, indexFormat, vertices,
                                         stride);
}
inline HRESULT Wrap_IDirect3DDevice9_DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex,
                                                          UINT vertexCount, UINT startIndex, UINT primitiveCount) {
  return D3D9DEV->DrawIndexedPrimitive(type, baseVertex, minIndex, vertexCount, startIndex, primitiveCount);
}
inline HRESULT Wrap_IDirect3DDevice9_DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void *vertices,
                                                     UINT stride) {
  return D3D9DEV->DrawPrimitiveUP(type, primitiveCount, vertices, stride);
}
inline HRESULT Wrap_IDirect3DDevice9_GetBackBuffer(UINT chain, UINT index, IDirect3DSurface9 **out) {
  return D3D9DEV->GetBackBuffer(chain, index, D3DBACKBUFFER_TYPE_MONO, out);
}
inline HRESULT Wrap_IDirect3DDevice9_GetDeviceCaps(D3DCAPS9 *caps) {
  return D3D9DEV->GetDeviceCaps(caps);
}
inline HRESULT Wrap_IDirect3DDevice9_GetMaterial(D3DMATERIAL9 *material) {
  return D3D9DEV->GetMaterial(material);
}
inline HRESULT Wrap_IDirect3DDevice9_GetRenderTargetData(IDirect3DSurface9 *target, IDirect3DSurface9 *dest) {
  return D3D9DEV->GetRenderTargetData(target, dest);
}
inline HRESULT Wrap_IDirect3DDevice9_LightEnable(DWORD index, BOOL on) {
  return D3D9DEV->LightEnable(index, on);
}
inline HRESULT Wrap_IDirect3DDevice9_SetDepthStencilSurface(IDirect3DSurface9 *surface) {
  return D3D9DEV->SetDepthStencilSurface(surface);
}
inline HRESULT Wrap_IDirect3DDevice9_SetDialogBoxMode(BOOL on) {
  return D3D9DEV->SetDialogBoxMode(on);
}
inline HRESULT Wrap_IDirect3DDevice9_SetFVF(DWORD fvf) {
  return D3D9DEV->SetFVF(fvf);
}
inline HRESULT Wrap_IDirect3DDevice9_SetIndices(IDirect3DIndexBuffer9 *buffer) {
  return D3D9DEV->SetIndices(buffer);
}
inline HRESULT Wrap_IDirect3DDevice9_SetLight(DWORD index, const D3DLIGHT9 *light) {
  return D3D9DEV->SetLight(index, light);
}
inline HRESULT Wrap_IDirect3DDevice9_SetMaterial(const D3DMATERIAL9 *material) {
  return D3D9DEV->SetMaterial(material);
}
inline HRESULT Wrap_IDirect3DDevice9_SetPixelShader(IDirect3DPixelShader9 *shader) {
  return D3D9DEV->SetPixelShader(shader);
}
inline HRESULT Wrap_IDirect3DDevice9_SetPixelShaderConstantF(UINT first, const float *data, UINT count) {
  return D3D9DEV->SetPixelShaderConstantF(first, data, count);
}
inline HRESULT Wrap_IDirect3DDevice9_SetPixelShaderConstantI(UINT first, const int *data, UINT count) {
  return D3D9DEV->SetPixelShaderConstantI(first, data, count);
}
inline HRESULT Wrap_IDirect3DDevice9_SetPixelShaderConstantB(UINT first, const BOOL *data, UINT count) {
  return D3D9DEV->SetPixelShaderConstantB(first, data, count);
}
inline HRESULT Wrap_IDirect3DDevice9_SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  return D3D9DEV->SetRenderState(state, value);
}
inline HRESULT Wrap_IDirect3DDevice9_SetRenderTarget(DWORD index, IDirect3DSurface9 *surface) {
  return D3D9DEV->SetRenderTarget(index, surface);
}
inline HRESULT Wrap_IDirect3DDevice9_SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE state, DWORD value) {
  return D3D9DEV->SetSamplerState(sampler, state, value);
}
inline HRESULT Wrap_IDirect3DDevice9_SetScissorRect(const RECT *rect) {
  return D3D9DEV->SetScissorRect(rect);
}
inline HRESULT Wrap_IDirect3DDevice9_SetStreamSource(UINT stream, IDirect3DVertexBuffer9 *buffer, UINT offset,
                                                     UINT stride) {
  return D3D9DEV->SetStreamSource(stream, buffer, offset, stride);
}
inline HRESULT Wrap_IDirect3DDevice9_SetTexture(DWORD stage, IDirect3DBaseTexture9 *texture) {
  return D3D9DEV->SetTexture(stage, texture);
}
inline HRESULT Wrap_IDirect3DDevice9_SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE state, DWORD value) {
  return D3D9DEV->SetTextureStageState(stage, state, value);
}
inline HRESULT Wrap_IDirect3DDevice9_SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *matrix) {
  return D3D9DEV->SetTransform(state, matrix);
}
inline HRESULT Wrap_IDirect3DDevice9_SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration) {
  return D3D9DEV->SetVertexDeclaration(declaration);
}
inline HRESULT Wrap_IDirect3DDevice9_SetVertexShader(IDirect3DVertexShader9 *shader) {
  return D3D9DEV->SetVertexShader(shader);
}
inline HRESULT Wrap_IDirect3DDevice9_SetVertexShaderConstantF(UINT first, const float *data, UINT count) {
  return D3D9DEV->SetVertexShaderConstantF(first, data, count);
}
inline HRESULT Wrap_IDirect3DDevice9_SetVertexShaderConstantI(UINT first, const int *data, UINT count) {
  return D3D9DEV->SetVertexShaderConstantI(first, data, count);
}
inline HRESULT Wrap_IDirect3DDevice9_SetVertexShaderConstantB(UINT first, const BOOL *data, UINT count) {
  return D3D9DEV->SetVertexShaderConstantB(first, data, count);
}
inline HRESULT Wrap_IDirect3DDevice9_SetViewport(const D3DVIEWPORT9 *viewport) {
  return D3D9DEV->SetViewport(viewport);
}
inline HRESULT Wrap_IDirect3DDevice9_StretchRect(IDirect3DSurface9 *source, const RECT *sourceRect,
                                                 IDirect3DSurface9 *dest, const RECT *destRect,
                                                 D3DTEXTUREFILTERTYPE filter) {
  return D3D9DEV->StretchRect(source, sourceRect, dest, destRect, filter);
}
#undef D3D9DEV

// ---- Calls that asynchronous-loading workers may make (async: post to the main thread) ----------
// A call that cannot be posted (the caller is no loading worker, or the queue is full) answers -1.

HRESULT Wrap_IDirect3DDevice9_ColorFill_Async(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR colour, int async);
HRESULT Wrap_IDirect3DDevice9_CreateCubeTexture_Async(UINT edge, UINT levels, DWORD usage, D3DFORMAT format,
                                                      D3DPOOL pool, IDirect3DCubeTexture9 **out, int async);
HRESULT Wrap_IDirect3DDevice9_CreateDepthStencilSurface_Async(UINT width, UINT height, D3DFORMAT format,
                                                              D3DMULTISAMPLE_TYPE samples, DWORD quality,
                                                              BOOL discard, IDirect3DSurface9 **out, int async);
int Wrap_IDirect3DDevice9_CreateIndexBuffer_Async(UINT bytes, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                  IDirect3DIndexBuffer9 **out, int async);
int Wrap_IDirect3DDevice9_CreateVertexBuffer_Async(UINT bytes, DWORD usage, DWORD fvf, D3DPOOL pool,
                                                   IDirect3DVertexBuffer9 **out, int async);
HRESULT Wrap_IDirect3DDevice9_CreateOffscreenPlainSurface_Async(UINT width, UINT height, D3DFORMAT format,
                                                                D3DPOOL pool, IDirect3DSurface9 **out, int async);
HRESULT Wrap_IDirect3DDevice9_CreatePixelShader_Async(const DWORD *code, IDirect3DPixelShader9 **out, int async);
HRESULT Wrap_IDirect3DDevice9_CreateVertexShader_Async(const DWORD *code, IDirect3DVertexShader9 **out, int async);
HRESULT Wrap_IDirect3DDevice9_CreateRenderTarget_Async(UINT width, UINT height, D3DFORMAT format,
                                                       D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL lockable,
                                                       IDirect3DSurface9 **out, int async);
HRESULT Wrap_IDirect3DDevice9_CreateTexture_Async(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                                  D3DPOOL pool, IDirect3DTexture9 **out, int async);
HRESULT Wrap_IDirect3DDevice9_UpdateSurface_Async(IDirect3DSurface9 *source, const RECT *sourceRect,
                                                  IDirect3DSurface9 *dest, const POINT *destPoint, int async);
HRESULT Wrap_IDirect3DDevice9_UpdateTexture_Async(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *dest,
                                                  int async);
HRESULT Wrap_IDirect3DCubeTexture9_GetCubeMapSurface_Async(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face,
                                                           UINT level, IDirect3DSurface9 **out, int async);
HRESULT Wrap_IDirect3DCubeTexture9_LockRect_Async(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face, UINT level,
                                                  D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags, int async);
HRESULT Wrap_IDirect3DCubeTexture9_UnlockRect_Async(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face, UINT level,
                                                    int async);
HRESULT Wrap_IDirect3DTexture9_GetSurfaceLevel_Async(IDirect3DTexture9 *texture, UINT level, IDirect3DSurface9 **out,
                                                     int async);
HRESULT Wrap_IDirect3DTexture9_LockRect_Async(IDirect3DTexture9 *texture, UINT level, D3DLOCKED_RECT *locked,
                                              const RECT *rect, DWORD flags, int async);
HRESULT Wrap_IDirect3DTexture9_UnlockRect_Async(IDirect3DTexture9 *texture, UINT level, int async);
HRESULT Wrap_IDirect3DSurface9_LockRect_Async(IDirect3DSurface9 *surface, D3DLOCKED_RECT *locked, const RECT *rect,
                                              DWORD flags, int async);
HRESULT Wrap_IDirect3DSurface9_UnlockRect_Async(IDirect3DSurface9 *surface, int async);
// The two buffer interfaces share Lock and Unlock.
HRESULT Wrap_IDirect3DIndexBuffer9_Lock_Async(IDirect3DResource9 *buffer, UINT offset, UINT bytes, void **data,
                                              DWORD flags, int async);
HRESULT Wrap_IDirect3DIndexBuffer9_Unlock_Async(IDirect3DResource9 *buffer, int async);
