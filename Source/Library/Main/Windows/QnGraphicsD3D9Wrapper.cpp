// Direct3D 9 and DirectDraw 7 wrapper layer (see QnGraphicsD3D9Wrapper.h). The asynchronous forms
// build the call on the worker's stack and run it through the main-thread call service that the
// asynchronous loader installs; the worker waits there, so pointers into its stack stay valid.
// Calls: QnWinAPI, QnWindow (desktop composition, the FPU setting, the interface and driver names),
// the front end's settings (Aero mode, through the host record of QnGraphicsD3D11), QnLog.
// State: g_DirectX9API, main thread only.

#include "QnGraphicsD3D9Wrapper.h"

#include "QnGraphicsD3D11.h"
#include "QnGraphicsHandedDevice.h"
#include "QnLog.h"
#include "QnWinAPI.h"
#include "QnWindow.h"
#include "Quenra.h"

#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr UINT D3D9_SDK_VERSION_NUMBER = 32;
// Upper limit on measured intervals, so that the measurement ends even on a display whose blanks
// never look steady; at 60 Hz, 60 passes take about one second.
static constexpr int D3D9_VSYNC_PASSES = 60;
// Length of the unbroken run of matching intervals that is needed before their mean is accepted as
// the period.
static constexpr int D3D9_VSYNC_MATCHES = 10;

// CLSID_DirectDraw7 and IID_IDirectDraw7, spelled out so that no GUID library is needed.
static const GUID D3D9ClsidDirectDraw7 = {0x3c305196, 0x50db, 0x11d3, {0x9c, 0xfe, 0x00, 0xc0, 0x4f, 0xd9, 0x30, 0xc5}};
static const GUID D3D9IidDirectDraw7 = {0x15e65ec0, 0x3b9c, 0x11d2, {0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b}};

// ---- State ---------------------------------------------------------------------------------------

DIRECTX9_API_OBJECTS g_DirectX9API = {nullptr, -1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

// ---- Internal functions --------------------------------------------------------------------------

// The layer's calls, here or on the main thread when async is set (see QnWinAPI); a request that
// cannot be posted answers -1, whatever the call's result type.
template <typename CALL> static auto Wrap9_Run(int async, CALL call) {
  using RESULT = decltype(call());
  // The cast gives the fallback the call's own type. As an HRESULT, -1 is 0xFFFFFFFF, which is not
  // D3D_OK and counts as failed, so callers need no separate test for a request that never ran.
  return WinAPI_RunHereOrOnMainThread(async, RESULT(-1), call);
}

// Sleep is reached through the g_WinAPI table, so the setup call has to come before the pointer is
// used.
static void Wrap9_Sleep(DWORD milliseconds) {
  WinAPI_Setup();
  g_WinAPI.Sleep(milliseconds);
}

// ---- Loading and objects -------------------------------------------------------------------------

int Wrap_D3D9Dll_Load(void) {
  // A second load is a success that changes nothing, so one Wrap_D3D9Dll_Free undoes several
  // loads.
  if (g_DirectX9API.D3D9Module != nullptr) return 0;
  // Never a same-named DLL beside the program.
  DIRECTX9_API_OBJECTS &d = g_DirectX9API;
  d.D3D9Module = LoadLibraryExW(L"d3d9.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (d.D3D9Module == nullptr) {
    Log_AddUtf16(u"d3d9.dll の読み込みに失敗しました\n");
    return -1;
  }
  // Either address may come back null without failing the load. Wrap_IDirect3D9_Create tests each
  // pointer before it calls through it, and falls back to the plain entry point when the Ex one is
  // absent.
  d.Direct3DCreate9Ex = reinterpret_cast<decltype(d.Direct3DCreate9Ex)>(
      reinterpret_cast<void *>(GetProcAddress(d.D3D9Module, "Direct3DCreate9Ex")));
  d.Direct3DCreate9 =
      reinterpret_cast<decltype(d.Direct3DCreate9)>(reinterpret_cast<void *>(GetProcAddress(d.D3D9Module, "Direct3DCreate9")));
  return 0;
}

// Objects made by the DLL run code inside it, so they have to be released before this call;
// nothing here does that. Both entry points are cleared along with the module because they would
// point into unloaded code.
int Wrap_D3D9Dll_Free(void) {
  if (g_DirectX9API.D3D9Module == nullptr) return 0;
  Log_AddUtf16(u"d3d9.dll の解放 1\n");
  FreeLibrary(g_DirectX9API.D3D9Module);
  g_DirectX9API.D3D9Module = nullptr;
  g_DirectX9API.Direct3DCreate9Ex = nullptr;
  g_DirectX9API.Direct3DCreate9 = nullptr;
  return 0;
}

// Replaces the interface object held so far. Unless disableEx is set, the Ex object is tried
// first; the plain one follows only while Direct3D is still null. The module must already be
// loaded, otherwise the answer is -1, and by then the old object is gone.
int Wrap_IDirect3D9_Create(int disableEx) {
  DIRECTX9_API_OBJECTS &d = g_DirectX9API;
  Wrap_IDirect3D9_Release();
  if (d.D3D9Module == nullptr) return -1;
  if (disableEx == 0) {
    Log_AddUtf16(u"IDirect3D9Ex オブジェクトを取得します.... ");
    if (d.Direct3DCreate9Ex != nullptr) {
      IDirect3D9Ex *object = nullptr;
      if (d.Direct3DCreate9Ex(D3D9_SDK_VERSION_NUMBER, &object) == D3D_OK && object != nullptr) {
        // Both pointers name one object with one reference. Direct3DEx doubles as the flag that
        // makes Wrap9_CreateOnce use CreateDeviceEx, and Wrap_IDirect3D9_Release releases through
        // Direct3D alone.
        d.Direct3DEx = object;
        d.Direct3D = object;
      }
    }
  }
  if (d.Direct3D == nullptr) {
    // A failed Direct3DCreate9Ex is not a failure: the plain object follows on the same line.
    Log_AddUtf16(u"IDirect3D9 オブジェクトを取得します.... ");
    if (d.Direct3DCreate9 == nullptr) {
      Log_AddUtf16(u"Direct3DCreate9 APIのアドレス取得に失敗しました\n");
      return -1;
    }
    d.Direct3D = d.Direct3DCreate9(D3D9_SDK_VERSION_NUMBER);
    if (d.Direct3D == nullptr) {
      Log_AddUtf16(u"IDirect3D9 オブジェクトの取得に失敗しました\n");
      return -1;
    }
  }
  Log_AddUtf16(u"成功\n");
  return 0;
}

// The result is the reference count left after the release, not an error code: 0 means that the
// object is gone or that there was none, while a larger number means that something still holds
// it.
int Wrap_IDirect3D9_Release(void) {
  DIRECTX9_API_OBJECTS &d = g_DirectX9API;
  if (d.Direct3D == nullptr) {
    d.Direct3DEx = nullptr;
    return 0;
  }
  const ULONG result = d.Direct3D->Release();
  d.Direct3D = nullptr;
  d.Direct3DEx = nullptr;
  return int(result);
}

int Wrap_IDirect3DDevice9_Release(void) {
  DIRECTX9_API_OBJECTS &d = g_DirectX9API;
  // Callers' references to the handed-out device are references to the device itself.
  HandedDevice_Drop(d.HandedDevice);
  d.HandedDevice = nullptr;
  Wrap_ReleaseD3D9(d.SwapChain);
  if (d.Device != nullptr) {
    Log_AddUtf16(u"Direct3DDevice9 の解放 2\n");
    d.Device->Release();
  }
  d.Device = nullptr;
  // DeviceEx is the same object as Device under its extended type and owns no reference of its
  // own. It is only cleared; a Release here would be one too many.
  d.DeviceEx = nullptr;
  return 0;
}

// Whatever is not D3D_OK counts as lost, so a device that is ready for Reset
// (D3DERR_DEVICENOTRESET) also answers 1. Without a device the answer is 0.
int Wrap_IDirect3DDevice9_IsLost(void) {
  if (g_DirectX9API.Device == nullptr) return 0;
  return g_DirectX9API.Device->TestCooperativeLevel() != D3D_OK ? 1 : 0;
}

// Answers the reference count left, or 0 for a null object. With async set, -1 means that the
// request could not be posted, and then the reference is still held.
int Wrap_Direct3D9Object_Release_Async(IUnknown *object, int async) {
  if (object == nullptr) return 0;
  return Wrap9_Run(async, [&]() { return int(object->Release()); });
}

// ---- DirectDraw 7 ---------------------------------------------------------------------------------

int Wrap_IDirectDraw7_Create(void) {
  DIRECTX9_API_OBJECTS &d = g_DirectX9API;
  WinAPI_Setup();
  // A repeated call starts from nothing: the earlier DirectDraw object is released before the new
  // one is requested.
  Wrap_IDirectDraw7_Release();
  Log_AddUtf16(u"DirectDraw オブジェクトの取得を行います....  ");
  void *object = nullptr;
  if (WinAPI_CoCreateInstance(D3D9ClsidDirectDraw7, nullptr, CLSCTX_ALL, D3D9IidDirectDraw7, &object, 0) != S_OK ||
      object == nullptr) {
    Log_AddUtf16WithError(0x1020001, u"オブジェクトの取得に失敗しました\n");
    return -1;
  }
  d.DirectDraw = static_cast<IDirectDraw7 *>(object);
  Log_AddUtf16(u"成功\n");
  Log_AddUtf16(u"引き続き初期化処理... ");
  // An object made through CoCreateInstance starts uninitialised, so Initialize has to run before
  // the other methods work; null selects the active display driver. On failure the object is
  // released again, which leaves DirectDraw null, the state that the vertical-sync functions test
  // for.
  if (d.DirectDraw->Initialize(nullptr) != DD_OK) {
    Log_AddUtf16WithError(0x1020002, u"DirectDrawオブジェクトの初期化に失敗しました\n");
    Wrap_ReleaseD3D9(d.DirectDraw);
    return -1;
  }
  Log_AddUtf16(u"初期化に成功しました\n");
  // DDSCL_NORMAL leaves the display mode and other windows alone. The FPU flag keeps the calling
  // thread's floating-point precision, which DirectDraw may otherwise change.
  const DWORD level = DDSCL_NORMAL | (g_WindowState.FpuPreserve ? DDSCL_FPUPRESERVE : 0);
  d.DirectDraw->SetCooperativeLevel(static_cast<HWND>(GetMainWindowHwnd()), level);
  GRAPHICS_D3D11_FRONT_INFO front;
  Graphics_D3D11_GetFrontInfo(&front);
  // Only the value 2 turns composition off at this point; full-screen device creation below turns
  // it off for every value but 1.
  if (front.AeroMode == 2) Graphics_D3D11_SetDesktopComposition(0);
  return 0;
}

int Wrap_IDirectDraw7_Release(void) {
  Wrap_ReleaseD3D9(g_DirectX9API.DirectDraw);
  return 0;
}

// Blocks until the next vertical blank begins. DirectDraw must not be null here; both callers test
// it first.
static void Wrap9_WaitBlank(void) {
  g_DirectX9API.DirectDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
}

// Measures the refresh period in performance-counter ticks, as the mean of ten successive
// intervals that each lie within 1 ms of the one before. VSyncPeriod stays at -1 when there is no
// DirectDraw object or no such run turns up, and Wrap_IDirectDraw7_WaitVSync then uses a fixed
// threshold.
void Wrap_IDirectDraw7_SetupVSyncTimer(void) {
  DIRECTX9_API_OBJECTS &d = g_DirectX9API;
  d.VSyncPeriod = -1;
  if (d.DirectDraw != nullptr) {
    const int64_t tolerance = int64_t(MillisecondsToPerfCount(1));
    // The first wait only lines the clock up with a blank; without it the first interval would
    // start at a random point of the frame.
    Wrap9_WaitBlank();
    int64_t previous = GetPerfCounter();
    int64_t previousInterval = 0, sum = 0;
    int count = 0;
    for (int pass = 0; pass < D3D9_VSYNC_PASSES && count < D3D9_VSYNC_MATCHES; ++pass) {
      Wrap9_WaitBlank();
      const int64_t now = GetPerfCounter();
      const int64_t interval = now - previous;
      previous = now;
      const int64_t difference = interval - previousInterval;
      // The comparison is with the previous interval, not with the mean. At 60 Hz, intervals of
      // 16.7, 16.7 and 33.3 ms break the run at the third, since it differs by 16.6 ms, and the
      // next 16.7 breaks it again. The very first interval is compared with 0, so it normally only
      // sets the reference and the earliest result comes after eleven passes.
      if (difference > -tolerance && difference < tolerance) {
        sum += interval;
        ++count;
      } else {
        sum = 0;
        count = 0;
      }
      previousInterval = interval;
      if (count == D3D9_VSYNC_MATCHES) d.VSyncPeriod = sum / count;
      // The time stamp was taken before this sleep, so the sleep is part of the next interval and
      // does not shorten it. It gives the processor away for part of the frame instead of blocking
      // straight through.
      Wrap9_Sleep(5);
    }
  }
  // Ends on a blank and stamps VSyncLastTime, so that the next wait measures from a real blank.
  // Without DirectDraw it returns at once.
  Wrap_IDirectDraw7_WaitVSync();
}

// Sleeps through most of a frame and blocks only near its end. With a measured period of 16.7 ms
// the threshold is 13.7 ms: a call 5 ms after the last blank sleeps in 1 ms steps until 13.7 ms
// and then waits for the blank, while a call 20 ms after it waits for the next blank straight
// away.
void Wrap_IDirectDraw7_WaitVSync(void) {
  DIRECTX9_API_OBJECTS &d = g_DirectX9API;
  WinAPI_Setup();
  if (d.DirectDraw == nullptr) return;
  // A period of 3 ms or less (a display above 333 Hz) waits at once rather than for a threshold that
  // would wrap round below zero.
  const uint64_t early = MillisecondsToPerfCount(3);
  // The sign has to be tested before the cast: an unmeasured period of -1 would turn into a huge
  // unsigned number, and the sleep loop below would practically never end. Such a period uses 4 ms
  // instead.
  const uint64_t threshold = d.VSyncPeriod < 0              ? MillisecondsToPerfCount(4)
                             : uint64_t(d.VSyncPeriod) > early ? uint64_t(d.VSyncPeriod) - early
                                                               : 0;
  if (uint64_t(GetPerfCounter() - d.VSyncLastTime) >= threshold) {
    Wrap9_WaitBlank();
    d.VSyncLastTime = GetPerfCounter();
    Wrap9_Sleep(0);
    return;
  }
  Wrap9_Sleep(0);
  while (uint64_t(GetPerfCounter() - d.VSyncLastTime) < threshold) Wrap9_Sleep(1);
  Wrap9_WaitBlank();
  // Stamped after the wait, so the next threshold counts from the blank itself and not from the
  // moment of the call.
  d.VSyncLastTime = GetPerfCounter();
}

// ---- IDirect3D9 ----------------------------------------------------------------------------------

HRESULT Wrap_IDirect3D9_CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                          D3DRESOURCETYPE resourceType, D3DFORMAT format) {
  // Like the other plain forwarders below, this calls through Direct3D without testing it, so
  // Wrap_IDirect3D9_Create must have succeeded first.
  return g_DirectX9API.Direct3D->CheckDeviceFormat(adapter, type, adapterFormat, usage, resourceType, format);
}

HRESULT Wrap_IDirect3D9_CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                               D3DFORMAT targetFormat, D3DFORMAT depthFormat) {
  return g_DirectX9API.Direct3D->CheckDepthStencilMatch(adapter, type, adapterFormat, targetFormat, depthFormat);
}

HRESULT Wrap_IDirect3D9_GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 *identifier) {
  return g_DirectX9API.Direct3D->GetAdapterIdentifier(adapter, flags, identifier);
}

HMONITOR Wrap_IDirect3D9_GetAdapterMonitor(UINT adapter) { return g_DirectX9API.Direct3D->GetAdapterMonitor(adapter); }

HRESULT Wrap_IDirect3D9_GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps) {
  return g_DirectX9API.Direct3D->GetDeviceCaps(adapter, type, caps);
}

HRESULT Wrap_IDirect3D9_GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode) {
  return g_DirectX9API.Direct3D->GetAdapterDisplayMode(adapter, mode);
}

// A count of 0 means that the adapter has no full-screen mode in that format; device creation uses
// this to choose between the two 16-bit layouts.
UINT Wrap_IDirect3D9_GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  return g_DirectX9API.Direct3D->GetAdapterModeCount(adapter, format);
}

// One format's probe of Algorithms 3: lowers the type until the format takes it; the number of
// quality levels it offers, or 0 when the type reached 0.
static DWORD Wrap9_ProbeSamples(D3DFORMAT format, D3DMULTISAMPLE_TYPE *type, int exact, int windowed, int *failed) {
  for (;;) {
    if (*type == D3DMULTISAMPLE_NONE) return 0;
    DWORD levels = 0;
    // The type goes down by one for each refusal. A request for 4 that is refused at 4 and 3 but
    // taken at 2 leaves *type at 2, and the level count belongs to that type.
    if (g_DirectX9API.Direct3D->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, format, windowed ? TRUE : FALSE, *type,
                                                           &levels) == D3D_OK) {
      return levels;
    }
    // An exact request stops at the first refusal and leaves *type as it was. The flag lets the
    // caller tell this from a type that was lowered to none, since both return 0.
    if (exact) {
      *failed = 1;
      return 0;
    }
    *type = D3DMULTISAMPLE_TYPE(int(*type) - 1);
  }
}

int Wrap_IDirect3D9_CheckMultiSample(D3DFORMAT format, D3DMULTISAMPLE_TYPE *type, DWORD *quality, int exact,
                                     int windowed) {
  // Nothing to probe is a success with quality 0. Without an interface object, *type keeps the
  // requested value.
  if (g_DirectX9API.Direct3D == nullptr || *type == D3DMULTISAMPLE_NONE) {
    *quality = 0;
    return 0;
  }
  int failed = 0;
  const DWORD colourLevels = Wrap9_ProbeSamples(format, type, exact, windowed, &failed);
  if (failed || *type == D3DMULTISAMPLE_NONE) {
    *quality = 0;
    return failed ? -1 : 0;
  }
  // The depth probe starts from the type that the colour format settled on, so it can lower the
  // type further but never raise it.
  const DWORD depthLevels = Wrap9_ProbeSamples(D3DFMT_D16, type, exact, windowed, &failed);
  if (failed || *type == D3DMULTISAMPLE_NONE) {
    *quality = 0;
    return failed ? -1 : 0;
  }
  const DWORD levels = colourLevels < depthLevels ? colourLevels : depthLevels;
  // Quality values count from 0, so the highest one is a level below the smaller of the two
  // counts. With 4 colour levels and 2 depth levels the highest is 1, and a requested 3 becomes 1.
  // The test for 0 keeps the unsigned subtraction from wrapping round.
  const DWORD highest = levels > 0 ? levels - 1 : 0;
  if (*quality > highest) *quality = highest;
  return 0;
}

int Wrap_IDirect3D9_CheckMultiSample_Async(D3DFORMAT format, D3DMULTISAMPLE_TYPE *type, DWORD *quality, int exact,
                                           int windowed, int async) {
  return Wrap9_Run(async, [&]() { return Wrap_IDirect3D9_CheckMultiSample(format, type, quality, exact, windowed); });
}

// One creation through CreateDeviceEx or CreateDevice with the given behaviour flags.
static HRESULT Wrap9_CreateOnce(D3D9_DEVICE_REQUEST *r, DWORD flags, D3DDISPLAYMODEEX *modeEx) {
  DIRECTX9_API_OBJECTS &d = g_DirectX9API;
  // Which interface exists decides the route. A failed attempt leaves Device and DeviceEx
  // untouched, so the caller can try again with other flags.
  if (d.Direct3DEx != nullptr) {
    IDirect3DDevice9Ex *device = nullptr;
    // CreateDeviceEx takes a display mode for full screen only and rejects one for a window, hence
    // the null.
    const HRESULT hr = d.Direct3DEx->CreateDeviceEx(r->Adapter, D3DDEVTYPE_HAL, r->FocusWindow, flags, &r->Parameters,
                                                    r->Parameters.Windowed ? nullptr : modeEx, &device);
    if (hr == D3D_OK && device != nullptr) {
      d.DeviceEx = device;
      d.Device = device;
    }
    return hr;
  }
  IDirect3DDevice9 *device = nullptr;
  const HRESULT hr = d.Direct3D->CreateDevice(r->Adapter, D3DDEVTYPE_HAL, r->FocusWindow, flags, &r->Parameters, &device);
  if (hr == D3D_OK && device != nullptr) d.Device = device;
  return hr;
}

// Whether the window already carries a pixel format, left by an earlier device on it (the other
// back end's swap chain, say). A copying swap chain asks OpenGL-based runtimes for another format
// than every discarding one does, and such a runtime then swaps the window's format back and forth
// around each of its commands: a window round trip per draw.
static bool Wrap9_WindowHasPixelFormat(HWND window) {
  // A missing window, function or device context counts as no pixel format, which leaves the
  // copying swap chain available.
  if (window == nullptr || g_WinAPI.GetPixelFormat == nullptr) return false;
  HDC dc = g_WinAPI.GetDC(window);
  if (dc == nullptr) return false;
  const int format = g_WinAPI.GetPixelFormat(dc);
  g_WinAPI.ReleaseDC(window, dc);
  return format != 0;
}

// Turns the request into a device and writes back what was really obtained: multisampling, vertex
// processing, shader version and the desktop's colour depth. The result is 0 on success, -2 when
// an Ex device could not be made and -1 for other failures. Device is overwritten without a
// release, so an earlier device has to go through Wrap_IDirect3DDevice9_Release first.
int Wrap_IDirect3D9_CreateDevice(D3D9_DEVICE_REQUEST *r) {
  DIRECTX9_API_OBJECTS &d = g_DirectX9API;
  WinAPI_Setup();
  if (d.Direct3D == nullptr) return -1;
  D3DPRESENT_PARAMETERS &p = r->Parameters;
  p = D3DPRESENT_PARAMETERS{};
  D3DDISPLAYMODEEX modeEx = {};
  // Filled in for windowed mode only, from the desktop format: 32 or 16 for the four formats
  // tested below. It stays 0 for other desktop formats and for full screen.
  r->ScreenColorBits = 0;
  if (r->ExclusiveFullScreen) {
    if (r->ColorBits == 32) {
      p.BackBufferFormat = D3DFMT_X8R8G8B8;
    } else if (r->ColorBits == 16) {
      // RGB 5-6-5 is preferred; 5-5-5 is used when the adapter lists no mode in the first format.
      p.BackBufferFormat =
          Wrap_IDirect3D9_GetAdapterModeCount(r->Adapter, D3DFMT_R5G6B5) > 0 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
    } else {
      Log_AddUtf16(u"非対応のバックバッファービット深度が指定されました\n");
      return -1;
    }
    p.BackBufferWidth = UINT(r->Width);
    p.BackBufferHeight = UINT(r->Height);
    p.FullScreen_RefreshRateInHz = UINT(r->RefreshRate);
    p.BackBufferCount = 1;
    p.Windowed = FALSE;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    // The extended mode must agree with the presentation parameters, so its values are copied from
    // them. Only a full-screen Ex creation reads it.
    modeEx.Size = sizeof(modeEx);
    modeEx.Width = p.BackBufferWidth;
    modeEx.Height = p.BackBufferHeight;
    modeEx.RefreshRate = p.FullScreen_RefreshRateInHz;
    modeEx.Format = p.BackBufferFormat;
    modeEx.ScanLineOrdering = D3DSCANLINEORDERING_PROGRESSIVE;
    Log_PrintfUtf16(u"画面解像度を %u x %u  リフレッシュレートを %dHz に変更します", p.BackBufferWidth,
                    p.BackBufferHeight, r->RefreshRate);
    if (r->AeroMode != 1) {
      Window_SetDesktopComposition(0);
      if (g_WinAPI.DwmEnableComposition != nullptr) Log_AddUtf16(u"Desktop Window Manager を無効にしました\n");
    }
  } else {
    D3DDISPLAYMODE desktop = {};
    Wrap_IDirect3D9_GetAdapterDisplayMode(0, &desktop);
    p.BackBufferFormat = desktop.Format;
    p.BackBufferCount = 1;
    // Copying keeps the back buffer after Present. A window with a pixel format is drawn to through
    // OpenGL, whose single discarding back buffer is kept alike, so there the window's format wins.
    p.SwapEffect = r->MultiSampleType != 0 || Wrap9_WindowHasPixelFormat(r->DeviceWindow) ? D3DSWAPEFFECT_DISCARD
                                                                                          : D3DSWAPEFFECT_COPY;
    p.Windowed = TRUE;
    p.BackBufferWidth = UINT(r->Width);
    p.BackBufferHeight = UINT(r->Height);
    if (desktop.Format == D3DFMT_X8R8G8B8) r->ScreenColorBits = 32;
    if (desktop.Format == D3DFMT_R5G6B5 || desktop.Format == D3DFMT_X1R5G5B5 || desktop.Format == D3DFMT_A1R5G5B5) {
      r->ScreenColorBits = 16;
    }
  }
  p.hDeviceWindow = r->DeviceWindow;
  p.EnableAutoDepthStencil = FALSE;
  // A multisampled back buffer cannot be lockable, so the flag depends on the type; it is set
  // again below if probing lowers the type to none.
  p.Flags = r->MultiSampleType == 0 ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
  p.PresentationInterval = r->VSyncWait ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
  if (r->MultiSampleType != 0) {
    D3DMULTISAMPLE_TYPE type = D3DMULTISAMPLE_TYPE(r->MultiSampleType);
    DWORD quality = DWORD(r->MultiSampleQuality);
    // Exact is 0, so an unsupported type is lowered rather than refused, and the result needs no
    // test. The values written back show the caller which samples it got.
    Wrap_IDirect3D9_CheckMultiSample(p.BackBufferFormat, &type, &quality, 0, p.Windowed);
    r->MultiSampleType = int32_t(type);
    r->MultiSampleQuality = int32_t(quality);
    if (type == D3DMULTISAMPLE_NONE) p.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  } else {
    r->MultiSampleQuality = 0;
  }
  p.MultiSampleType = D3DMULTISAMPLE_TYPE(r->MultiSampleType);
  p.MultiSampleQuality = DWORD(r->MultiSampleQuality);
  // Multisampling requires the discarding swap effect. When the type was lowered to none in
  // windowed mode, the effect chosen above from the requested type stays discarding too.
  if (p.MultiSampleType != D3DMULTISAMPLE_NONE) p.SwapEffect = D3DSWAPEFFECT_DISCARD;

  D3DCAPS9 caps = {};
  Wrap_IDirect3D9_GetDeviceCaps(r->Adapter, D3DDEVTYPE_HAL, &caps);
  // The low word holds the shader model as major and minor bytes: 0xFFFE0300 masks to 0x300, model
  // 3.0, which passes the test against 0x200. Both shader kinds must reach 2.0. The version stored
  // below keeps the upper word, so its readers must mask it as well.
  r->MixedVertexProcessing =
      (caps.VertexShaderVersion & 0xFFFF) >= 0x200 && (caps.PixelShaderVersion & 0xFFFF) >= 0x200 ? 1 : 0;
  r->VertexShaderVersion = uint32_t(caps.VertexShaderVersion);
  DWORD extra = 0;
  if (r->MultiThreaded) extra |= D3DCREATE_MULTITHREADED;
  // Without this flag Direct3D 9 sets the calling thread's FPU to single precision, which would
  // change the program's own double arithmetic.
  if (r->FpuPreserve) extra |= D3DCREATE_FPU_PRESERVE;
  const DWORD first = (r->MixedVertexProcessing ? D3DCREATE_MIXED_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING) | extra;
  Log_AddUtf16(d.Direct3DEx != nullptr ? u"IDirect3DDevice9Ex オブジェクトを取得します.... "
                                       : u"IDirect3DDevice9 オブジェクトを取得します.... ");
  if (Wrap9_CreateOnce(r, first, &modeEx) == D3D_OK && d.Device != nullptr) {
    Log_AddUtf16(r->MixedVertexProcessing ? u"ハードウエア頂点演算を使用します\n" : u"ソフトウエア頂点演算を使用します\n");
  } else {
    // Cleared before the second attempt, so that the request tells the truth about software
    // processing. If the first attempt already used software, this repeats the same flags once.
    r->MixedVertexProcessing = 0;
    if (Wrap9_CreateOnce(r, D3DCREATE_SOFTWARE_VERTEXPROCESSING | extra, &modeEx) == D3D_OK && d.Device != nullptr) {
      Log_AddUtf16(u"ソフトウエア頂点演算を使用します\n");
    } else if (d.Direct3DEx != nullptr) {
      Log_AddUtf16(u"Direct3DDevice9Ex の作成に失敗しました\n");
      return -2;
    } else {
      Log_AddUtf16(u"Direct3DDevice9 の作成に失敗しました\n");
      return -1;
    }
  }
  // At most one frame is queued ahead instead of the default three, which shortens the delay
  // between input and picture. Only the Ex device offers this.
  if (d.DeviceEx != nullptr) d.DeviceEx->SetMaximumFrameLatency(1);
  // With EnableAutoDepthStencil off, a new device starts with depth testing disabled, so it is
  // switched on explicitly.
  d.Device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  // The size counts bytes and includes the terminator: ten wide characters, 20 bytes on Windows,
  // must fit in GraphicsApiName.
  std::memcpy(g_WindowState.GraphicsApiName, L"DirectX 9", sizeof(L"DirectX 9"));
  return 0;
}

// ---- Calls that asynchronous-loading workers may make -------------------------------------------

HRESULT Wrap_IDirect3DDevice9_ColorFill_Async(IDirect3DSurface9 *surface, const RECT *rect, D3DCOLOR colour, int async) {
  // The device is looked up when the call runs, not when it is requested. As in the other device
  // calls of this section, except the two buffer creators, it is not tested for null, so a device
  // must exist by then.
  return Wrap9_Run(async, [&]() { return g_DirectX9API.Device->ColorFill(surface, rect, colour); });
}

HRESULT Wrap_IDirect3DDevice9_CreateCubeTexture_Async(UINT edge, UINT levels, DWORD usage, D3DFORMAT format,
                                                      D3DPOOL pool, IDirect3DCubeTexture9 **out, int async) {
  return Wrap9_Run(async, [&]() {
    return g_DirectX9API.Device->CreateCubeTexture(edge, levels, usage, format, pool, out, nullptr);
  });
}

HRESULT Wrap_IDirect3DDevice9_CreateDepthStencilSurface_Async(UINT width, UINT height, D3DFORMAT format,
                                                              D3DMULTISAMPLE_TYPE samples, DWORD quality,
                                                              BOOL discard, IDirect3DSurface9 **out, int async) {
  return Wrap9_Run(async, [&]() {
    return g_DirectX9API.Device->CreateDepthStencilSurface(width, height, format, samples, quality, discard, out,
                                                           nullptr);
  });
}

// Unlike the neighbouring creators, the two buffer forms answer 0 or -1 instead of an HRESULT, and
// -1 also when there is no device. Graphics_D3D9_HandleBuffer_Create relies on this with its test
// for a negative result.
int Wrap_IDirect3DDevice9_CreateIndexBuffer_Async(UINT bytes, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                  IDirect3DIndexBuffer9 **out, int async) {
  return Wrap9_Run(async, [&]() {
    if (g_DirectX9API.Device == nullptr) return -1;
    return g_DirectX9API.Device->CreateIndexBuffer(bytes, usage, format, pool, out, nullptr) == D3D_OK ? 0 : -1;
  });
}

// An fvf of 0 makes a buffer without a fixed vertex format; Graphics_D3D9_HandleBuffer_Create
// passes it for element kind 1.
int Wrap_IDirect3DDevice9_CreateVertexBuffer_Async(UINT bytes, DWORD usage, DWORD fvf, D3DPOOL pool,
                                                   IDirect3DVertexBuffer9 **out, int async) {
  return Wrap9_Run(async, [&]() {
    if (g_DirectX9API.Device == nullptr) return -1;
    return g_DirectX9API.Device->CreateVertexBuffer(bytes, usage, fvf, pool, out, nullptr) == D3D_OK ? 0 : -1;
  });
}

HRESULT Wrap_IDirect3DDevice9_CreateOffscreenPlainSurface_Async(UINT width, UINT height, D3DFORMAT format,
                                                                D3DPOOL pool, IDirect3DSurface9 **out, int async) {
  return Wrap9_Run(async, [&]() {
    return g_DirectX9API.Device->CreateOffscreenPlainSurface(width, height, format, pool, out, nullptr);
  });
}

// When the request cannot be posted, *out is never written, so callers should start it at null and
// test the result, as UserShader9_Create does.
HRESULT Wrap_IDirect3DDevice9_CreatePixelShader_Async(const DWORD *code, IDirect3DPixelShader9 **out, int async) {
  return Wrap9_Run(async, [&]() { return g_DirectX9API.Device->CreatePixelShader(code, out); });
}

HRESULT Wrap_IDirect3DDevice9_CreateVertexShader_Async(const DWORD *code, IDirect3DVertexShader9 **out, int async) {
  return Wrap9_Run(async, [&]() { return g_DirectX9API.Device->CreateVertexShader(code, out); });
}

HRESULT Wrap_IDirect3DDevice9_CreateRenderTarget_Async(UINT width, UINT height, D3DFORMAT format,
                                                       D3DMULTISAMPLE_TYPE samples, DWORD quality, BOOL lockable,
                                                       IDirect3DSurface9 **out, int async) {
  return Wrap9_Run(async, [&]() {
    return g_DirectX9API.Device->CreateRenderTarget(width, height, format, samples, quality, lockable, out, nullptr);
  });
}

HRESULT Wrap_IDirect3DDevice9_CreateTexture_Async(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                                  D3DPOOL pool, IDirect3DTexture9 **out, int async) {
  return Wrap9_Run(async, [&]() {
    return g_DirectX9API.Device->CreateTexture(width, height, levels, usage, format, pool, out, nullptr);
  });
}

// The source has to lie in system memory and the destination in the default pool. A null rectangle
// copies the whole surface, and a null point places it at the top left.
HRESULT Wrap_IDirect3DDevice9_UpdateSurface_Async(IDirect3DSurface9 *source, const RECT *sourceRect,
                                                  IDirect3DSurface9 *dest, const POINT *destPoint, int async) {
  return Wrap9_Run(async, [&]() { return g_DirectX9API.Device->UpdateSurface(source, sourceRect, dest, destPoint); });
}

HRESULT Wrap_IDirect3DDevice9_UpdateTexture_Async(IDirect3DBaseTexture9 *source, IDirect3DBaseTexture9 *dest,
                                                  int async) {
  return Wrap9_Run(async, [&]() { return g_DirectX9API.Device->UpdateTexture(source, dest); });
}

// The surface comes back with a reference of its own, which the caller has to release apart from
// the texture's.
HRESULT Wrap_IDirect3DCubeTexture9_GetCubeMapSurface_Async(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face,
                                                           UINT level, IDirect3DSurface9 **out, int async) {
  return Wrap9_Run(async, [&]() { return texture->GetCubeMapSurface(face, level, out); });
}

// The unlock must name the same face and level as the lock.
HRESULT Wrap_IDirect3DCubeTexture9_LockRect_Async(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face, UINT level,
                                                  D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags, int async) {
  return Wrap9_Run(async, [&]() { return texture->LockRect(face, level, locked, rect, flags); });
}

HRESULT Wrap_IDirect3DCubeTexture9_UnlockRect_Async(IDirect3DCubeTexture9 *texture, D3DCUBEMAP_FACES face, UINT level,
                                                    int async) {
  return Wrap9_Run(async, [&]() { return texture->UnlockRect(face, level); });
}

HRESULT Wrap_IDirect3DTexture9_GetSurfaceLevel_Async(IDirect3DTexture9 *texture, UINT level, IDirect3DSurface9 **out,
                                                     int async) {
  return Wrap9_Run(async, [&]() { return texture->GetSurfaceLevel(level, out); });
}

// The pitch in *locked may be larger than the width times the pixel size, so rows have to be
// stepped by it. The pointer is valid only until the matching unlock of the same level.
HRESULT Wrap_IDirect3DTexture9_LockRect_Async(IDirect3DTexture9 *texture, UINT level, D3DLOCKED_RECT *locked,
                                              const RECT *rect, DWORD flags, int async) {
  return Wrap9_Run(async, [&]() { return texture->LockRect(level, locked, rect, flags); });
}

HRESULT Wrap_IDirect3DTexture9_UnlockRect_Async(IDirect3DTexture9 *texture, UINT level, int async) {
  return Wrap9_Run(async, [&]() { return texture->UnlockRect(level); });
}

HRESULT Wrap_IDirect3DSurface9_LockRect_Async(IDirect3DSurface9 *surface, D3DLOCKED_RECT *locked, const RECT *rect,
                                              DWORD flags, int async) {
  return Wrap9_Run(async, [&]() { return surface->LockRect(locked, rect, flags); });
}

HRESULT Wrap_IDirect3DSurface9_UnlockRect_Async(IDirect3DSurface9 *surface, int async) {
  return Wrap9_Run(async, [&]() { return surface->UnlockRect(); });
}

HRESULT Wrap_IDirect3DIndexBuffer9_Lock_Async(IDirect3DResource9 *buffer, UINT offset, UINT bytes, void **data,
                                              DWORD flags, int async) {
  // Both buffer interfaces put Lock and Unlock in the same vtable places.
  IDirect3DIndexBuffer9 *object = static_cast<IDirect3DIndexBuffer9 *>(buffer);
  // Offset and size are in bytes: Buffer9_SetData turns 6 elements of 2 bytes from element 10 into
  // offset 20 and size 12. Offset 0 with size 0 would lock the whole buffer, and that function
  // returns before the lock when there is nothing to copy.
  return Wrap9_Run(async, [&]() { return object->Lock(offset, bytes, data, flags); });
}

// Serves vertex and index buffers alike, as the lock does. The pointer obtained from the lock must
// not be used after this call.
HRESULT Wrap_IDirect3DIndexBuffer9_Unlock_Async(IDirect3DResource9 *buffer, int async) {
  IDirect3DIndexBuffer9 *object = static_cast<IDirect3DIndexBuffer9 *>(buffer);
  return Wrap9_Run(async, [&]() { return object->Unlock(); });
}
