// Back-end dispatch layer: the Graphics_Hardware_ dispatchers, generated from one operation list,
// the table of each back end (built-in or installed by a test) and the public device getters.
// Calls: the back ends' tables (QnGraphicsD3D11, QnGraphicsD3D9), QnGraphicsWin for GRAPHICS_API.
// State: the two table pointers; the dispatchers keep nothing else.

#include "QnGraphicsDispatch.h"

#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsWin.h"
#include "QnLog.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

// ---- Module state -------------------------------------------------------------------------------

// Indexed by GRAPHICS_API; slot 0 (software) never holds a table.
static const GRAPHICS_HARDWARE_FUNCTIONS *GraphicsHardwareBackEnds[3] = {nullptr, &GraphicsD3D9Functions,
                                                                          &GraphicsD3D11Functions};

// ---- Back-end tables ----------------------------------------------------------------------------

int Graphics_Hardware_SetBackEnd(int api, const GRAPHICS_HARDWARE_FUNCTIONS *functions) {
  if (api != GRAPHICS_API_D3D9 && api != GRAPHICS_API_D3D11) {
    Log_PrintfUtf16(u"Graphics_Hardware_SetBackEnd: 描画インターフェースの番号 %d が不正です", api);
    return -1;
  }
  if (g_GraphicsSystem.Initialized != 0) {
    Log_PrintfUtf16(u"Graphics_Hardware_SetBackEnd: 描画機能の初期化後には差し替えられません");
    return -1;
  }
  if (functions == nullptr) functions = api == GRAPHICS_API_D3D9 ? &GraphicsD3D9Functions : &GraphicsD3D11Functions;
  GraphicsHardwareBackEnds[api] = functions;
  return 0;
}

const GRAPHICS_HARDWARE_FUNCTIONS *Graphics_Hardware_GetBackEnd(int api) {
  return api == GRAPHICS_API_D3D9 || api == GRAPHICS_API_D3D11 ? GraphicsHardwareBackEnds[api] : nullptr;
}

const GRAPHICS_HARDWARE_FUNCTIONS *Graphics_Hardware_Active(void) {
  return Graphics_Hardware_GetBackEnd(g_GraphicsPlatform.GraphicsAPI);
}

const FILTER_HARDWARE_FUNCTIONS *Graphics_Hardware_Filter(void) {
  const GRAPHICS_HARDWARE_FUNCTIONS *backEnd = Graphics_Hardware_Active();
  return backEnd != nullptr ? backEnd->Filter : nullptr;
}

// ---- Dispatchers --------------------------------------------------------------------------------

// GRAPHICS_API is read on every call, so the choice made at start-up needs no re-binding. result()
// is 0 for int and nothing for void.
#define GRAPHICS_HARDWARE_DISPATCH(result, name, params, args)                \
  result Graphics_Hardware_##name params {                                     \
    const GRAPHICS_HARDWARE_FUNCTIONS *backEnd = Graphics_Hardware_Active();   \
    if (backEnd == nullptr || backEnd->name == nullptr) return result();       \
    return backEnd->name args;                                                 \
  }
GRAPHICS_HARDWARE_OPERATIONS(GRAPHICS_HARDWARE_DISPATCH)
#undef GRAPHICS_HARDWARE_DISPATCH

// Both back ends record the callbacks, whichever of them runs, so that a later switch keeps them.
typedef int (*GRAPHICS_DEVICE_CALLBACK_SETTER)(GRAPHICS_DEVICE_CALLBACK callback, void *data);
static int Dispatch_SetOnEveryBackEnd(GRAPHICS_DEVICE_CALLBACK_SETTER GRAPHICS_HARDWARE_FUNCTIONS::*setter,
                                      GRAPHICS_DEVICE_CALLBACK callback, void *data) {
  for (int api = GRAPHICS_API_D3D9; api <= GRAPHICS_API_D3D11; ++api) {
    const GRAPHICS_HARDWARE_FUNCTIONS *backEnd = GraphicsHardwareBackEnds[api];
    if (backEnd->*setter != nullptr) (backEnd->*setter)(callback, data);
  }
  return 0;
}

int Graphics_Hardware_SetDeviceLostCallback(GRAPHICS_DEVICE_CALLBACK callback, void *data) {
  return Dispatch_SetOnEveryBackEnd(&GRAPHICS_HARDWARE_FUNCTIONS::SetDeviceLostCallback, callback, data);
}

int Graphics_Hardware_SetDeviceRestoreCallback(GRAPHICS_DEVICE_CALLBACK callback, void *data) {
  return Dispatch_SetOnEveryBackEnd(&GRAPHICS_HARDWARE_FUNCTIONS::SetDeviceRestoreCallback, callback, data);
}

int Graphics_Hardware_SetDialogBoxMode(int on) {
  const GRAPHICS_HARDWARE_FUNCTIONS *backEnd = GraphicsHardwareBackEnds[GRAPHICS_API_D3D9];
  return backEnd->SetDialogBoxMode != nullptr ? backEnd->SetDialogBoxMode(on) : 0;
}

// Software drawing repaints the window every 32 ms while the front screen is the target; the
// timer's procedure checks the target itself.
int Graphics_Hardware_SetDrawTargetPost(int target) {
  WinAPI_Setup();
  const GRAPHICS_HARDWARE_FUNCTIONS *backEnd = Graphics_Hardware_Active();
  if (backEnd != nullptr) return backEnd->SetDrawTargetPost != nullptr ? backEnd->SetDrawTargetPost(target) : 0;
  void *window = GetMainWindowHwnd();
  if (window != nullptr) Graphics_Screen_StartRepaintTimer(window);
  return 0;
}

// ---- Device getters -----------------------------------------------------------------------------

void *GetDirectDraw7Object(void) {
  const GRAPHICS_HARDWARE_FUNCTIONS *backEnd = GraphicsHardwareBackEnds[GRAPHICS_API_D3D9];
  return backEnd->DirectDraw7_Get != nullptr ? backEnd->DirectDraw7_Get() : nullptr;
}

static void *Graphics_Hardware_DeviceOf(int api, int context) {
  if (g_GraphicsPlatform.GraphicsAPI != api) return nullptr;
  const GRAPHICS_HARDWARE_FUNCTIONS *backEnd = GraphicsHardwareBackEnds[api];
  void *(*getter)(void) = context != 0 ? backEnd->GetDeviceContext : backEnd->GetDevice;
  return getter != nullptr ? getter() : nullptr;
}

void *GetActiveD3D11Device(void) { return Graphics_Hardware_DeviceOf(GRAPHICS_API_D3D11, 0); }
void *GetActiveD3D11DeviceContext(void) { return Graphics_Hardware_DeviceOf(GRAPHICS_API_D3D11, 1); }
void *GetActiveD3D9Device(void) { return Graphics_Hardware_DeviceOf(GRAPHICS_API_D3D9, 0); }

// The Direct3D 9 object wins over a Direct3D 11 device, as a Direct3D 11 attempt may precede it.
int GetActiveDirect3DVersion(void) {
  for (int api = GRAPHICS_API_D3D9; api <= GRAPHICS_API_D3D11; ++api) {
    const GRAPHICS_HARDWARE_FUNCTIONS *backEnd = GraphicsHardwareBackEnds[api];
    const int version = backEnd->GetDirect3DVersion != nullptr ? backEnd->GetDirect3DVersion() : 0;
    if (version != 0) return version;
  }
  return DIRECT3D_VERSION_NONE;
}
