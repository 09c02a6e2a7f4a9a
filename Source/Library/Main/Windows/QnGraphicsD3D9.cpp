// Direct3D 9 back end. Until its device code is built the back end reports itself not available
// (so the back-end choice falls through to software drawing), has no DirectDraw 7 object for the
// software path's vertical-blank wait, and keeps only its settings and device-loss callbacks.
// Calls: QnGraphics (the hardware and Direct3D 11 settings), QnSystemWin, QnLog.
// State: GraphicsD3D9State.

#include "QnGraphicsD3D9.h"

#include "QnGraphics.h"
#include "QnLog.h"
#include "QnSystemWin.h"

// ---- Module state -------------------------------------------------------------------------------

struct GRAPHICS_D3D9_STATE {
  int32_t UseDirect3D9Ex;
  GRAPHICS_DEVICE_CALLBACK DeviceLostCallback;
  void *DeviceLostData;
  GRAPHICS_DEVICE_CALLBACK DeviceRestoreCallback;
  void *DeviceRestoreData;
};

static GRAPHICS_D3D9_STATE GraphicsD3D9State;

// ---- Entry points -------------------------------------------------------------------------------

int Graphics_D3D9_PF_SetUseDirect3D9Ex(int flag) {
  if (g_SystemState.Initialized != 0) return -1;
  SetUseLegacyDirectDrawFlag(1);
  SetUseDirect3D11Flag(0);
  GraphicsD3D9State.UseDirect3D9Ex = flag != 0 ? 1 : 0;
  return 0;
}

int Graphics_D3D9_GetUseDirect3D9Ex(void) { return GraphicsD3D9State.UseDirect3D9Ex; }

static int Graphics_D3D9_PF_Initialize(void) {
  Log_AddUtf16(u"Direct3D 9 は使用できません\n");
  return -1;
}

static int Graphics_D3D9_DirectDraw7_Create(void) {
  Log_AddUtf16(u"DirectDraw 7 は使用できません\n");
  return -1;
}

static int Graphics_D3D9_PF_SetDeviceLostCallback(GRAPHICS_DEVICE_CALLBACK callback, void *data) {
  GraphicsD3D9State.DeviceLostCallback = callback;
  GraphicsD3D9State.DeviceLostData = data;
  return 0;
}

static int Graphics_D3D9_PF_SetDeviceRestoreCallback(GRAPHICS_DEVICE_CALLBACK callback, void *data) {
  GraphicsD3D9State.DeviceRestoreCallback = callback;
  GraphicsD3D9State.DeviceRestoreData = data;
  return 0;
}

// Without a device there is no constant buffer to release; Direct3D 9 has none at all.
static int Graphics_D3D9_PF_ConstantBuffer_Release(SHADER_CONSTANT_BUFFER_HANDLE_DATA *) { return -1; }

static constexpr GRAPHICS_HARDWARE_FUNCTIONS Graphics_D3D9_BuildFunctions() {
  GRAPHICS_HARDWARE_FUNCTIONS functions = {};
  functions.Initialize = Graphics_D3D9_PF_Initialize;
  functions.SetDeviceLostCallback = Graphics_D3D9_PF_SetDeviceLostCallback;
  functions.SetDeviceRestoreCallback = Graphics_D3D9_PF_SetDeviceRestoreCallback;
  functions.SetUseDirect3D9Ex = Graphics_D3D9_PF_SetUseDirect3D9Ex;
  functions.DirectDraw7_Create = Graphics_D3D9_DirectDraw7_Create;
  functions.ConstantBuffer_Release = Graphics_D3D9_PF_ConstantBuffer_Release;
  return functions;
}

constinit const GRAPHICS_HARDWARE_FUNCTIONS GraphicsD3D9Functions = Graphics_D3D9_BuildFunctions();
