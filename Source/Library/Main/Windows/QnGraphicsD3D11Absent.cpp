// The Direct3D 11 back end's table while its device code is absent from the build: the back end
// reports itself not available, so the back-end choice falls through to Direct3D 9 and then to
// software drawing; it still keeps the device-loss callbacks that the front end hands to both back
// ends. The device code's own table replaces this file.
// Calls: QnLog. State: GraphicsD3D11State.

#include "QnGraphicsDispatch.h"

#include "QnLog.h"

// ---- Module state -------------------------------------------------------------------------------

struct GRAPHICS_D3D11_STATE {
  GRAPHICS_DEVICE_CALLBACK DeviceLostCallback;
  void *DeviceLostData;
  GRAPHICS_DEVICE_CALLBACK DeviceRestoreCallback;
  void *DeviceRestoreData;
};

static GRAPHICS_D3D11_STATE GraphicsD3D11State;

// ---- Entry points -------------------------------------------------------------------------------

static int Graphics_D3D11_PF_Initialize(void) {
  Log_AddUtf16(u"Direct3D 11 は使用できません\n");
  return -1;
}

static int Graphics_D3D11_PF_SetDeviceLostCallback(GRAPHICS_DEVICE_CALLBACK callback, void *data) {
  GraphicsD3D11State.DeviceLostCallback = callback;
  GraphicsD3D11State.DeviceLostData = data;
  return 0;
}

static int Graphics_D3D11_PF_SetDeviceRestoreCallback(GRAPHICS_DEVICE_CALLBACK callback, void *data) {
  GraphicsD3D11State.DeviceRestoreCallback = callback;
  GraphicsD3D11State.DeviceRestoreData = data;
  return 0;
}

static constexpr GRAPHICS_HARDWARE_FUNCTIONS Graphics_D3D11_BuildFunctions() {
  GRAPHICS_HARDWARE_FUNCTIONS functions = {};
  functions.Initialize = Graphics_D3D11_PF_Initialize;
  functions.SetDeviceLostCallback = Graphics_D3D11_PF_SetDeviceLostCallback;
  functions.SetDeviceRestoreCallback = Graphics_D3D11_PF_SetDeviceRestoreCallback;
  return functions;
}

constinit const GRAPHICS_HARDWARE_FUNCTIONS GraphicsD3D11Functions = Graphics_D3D11_BuildFunctions();
