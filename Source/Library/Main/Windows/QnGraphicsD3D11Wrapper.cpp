// Direct3D 11 and DXGI wrapper layer. Every device call of the back end goes through here so that
// one record owns the interface pointers and the live-object counters, and so that a worker thread's
// device call can be handed to the main thread: the asynchronous forms build the call on the
// worker's stack and run it through the main-thread call service (QnWinAPI), which the asynchronous
// loader installs; the worker waits there, so pointers into its stack stay valid.
// Calls: QnWinAPI, QnLog, the handed-out device objects. State: g_DirectXAPI, touched by the main thread only.

#include "QnGraphicsD3D11Wrapper.h"

#include "QnGraphicsHandedDevice.h"
#include "QnLog.h"
#include "QnWinAPI.h"

#include <cstring>
#include <initializer_list>

// ---- State ---------------------------------------------------------------------------------------

DIRECTX_API_OBJECTS g_DirectXAPI;

// ---- Internal functions --------------------------------------------------------------------------

// The layer's calls, here or on the main thread when async is set (see QnWinAPI).
template <typename RESULT, typename CALL> static RESULT Wrap_Run(int async, RESULT refused, CALL call) {
  return WinAPI_RunHereOrOnMainThread(async, refused, call);
}

static HMODULE Wrap_LoadSystemLibrary(const wchar_t *name) {
  // Never a same-named DLL beside the program.
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Takes the pointer by reference, so the release and the clearing happen together. A second call
// on the same field finds null and does nothing, which lets the teardown functions run on a record
// that is only partly filled.
template <typename T> static void Wrap_ReleaseInto(T *&object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// ---- Whole-layer operations ----------------------------------------------------------------------

int Wrap_D3D11_LoadLibrary(void) {
  // A module already held counts as success and takes no second reference, so one call of
  // Wrap_D3D11_UnloadLibrary undoes any number of loads.
  if (g_DirectXAPI.D3D11Module != nullptr) return 0;
  Log_AddUtf16(u"d3d11.dll の読み込み.... ");
  g_DirectXAPI.D3D11Module = Wrap_LoadSystemLibrary(L"d3d11.dll");
  if (g_DirectXAPI.D3D11Module == nullptr) {
    Log_AddUtf16(u"失敗\n");
    return -1;
  }
  Log_AddUtf16(u"成功\n");
  return 0;
}

// Objects made by the module run code inside it, so Wrap_D3D11_ReleaseDevice has to come before
// this. With no module held the call does nothing and still returns 0.
int Wrap_D3D11_UnloadLibrary(void) {
  if (g_DirectXAPI.D3D11Module == nullptr) return 0;
  Log_AddUtf16(u"d3d11.dll の解放 1\n");
  FreeLibrary(g_DirectXAPI.D3D11Module);
  g_DirectXAPI.D3D11Module = nullptr;
  return 0;
}

// With log at 0 the load works the same but writes nothing.
int Wrap_DXGI_LoadLibrary(int log) {
  if (g_DirectXAPI.DXGIModule != nullptr) return 0;
  if (log) Log_AddUtf16(u"dxgi.dll の読み込み.... ");
  g_DirectXAPI.DXGIModule = Wrap_LoadSystemLibrary(L"dxgi.dll");
  if (g_DirectXAPI.DXGIModule == nullptr) {
    if (log) Log_AddUtf16(u"失敗\n");
    // The two modules are kept together or not at all: without DXGI there is no factory, so
    // d3d11.dll is given back as well and the caller has nothing to undo after -1.
    Wrap_D3D11_UnloadLibrary();
    return -1;
  }
  if (log) Log_AddUtf16(u"成功\n");
  return 0;
}

// The factories live in this module, so they must be released first; this function does not
// release them itself.
int Wrap_DXGI_UnloadLibrary(int log) {
  if (g_DirectXAPI.DXGIModule == nullptr) return 0;
  if (log) Log_AddUtf16(u"dxgi.dll の解放 1\n");
  FreeLibrary(g_DirectXAPI.DXGIModule);
  g_DirectXAPI.DXGIModule = nullptr;
  return 0;
}

// Factory, Factory1 and Factory2 are one object seen through three interface types, and together
// they own a single reference. Only Factory is released and the other two are just cleared;
// releasing them too would drop references that were never taken. Factory6 came from its own
// QueryInterface and owns a reference, so it gets its own release.
int Wrap_DXGI_ReleaseFactory(void) {
  Wrap_ReleaseInto(g_DirectXAPI.Factory);
  g_DirectXAPI.Factory1 = nullptr;
  g_DirectXAPI.Factory2 = nullptr;
  Wrap_ReleaseInto(g_DirectXAPI.Factory6);
  return 0;
}

// Fills the factory fields from the newest entry point that works. Returns -1 when no module is
// loaded or all three steps fail, and 0 once Factory is set, even if Factory6 is not available.
// Callers must therefore expect Factory1, Factory2 and Factory6 to be null after a success.
int Wrap_DXGI_CreateFactory(int log) {
  Wrap_DXGI_ReleaseFactory();
  if (g_DirectXAPI.DXGIModule == nullptr) return -1;
  struct FACTORY_STEP {
    const char *Function;
    const char16_t *LookupText;
    const char16_t *CreateText;
    const IID *Interface;
  };
  // Newest first; each is tried only when the one before it is missing or fails.
  static const FACTORY_STEP steps[3] = {
      {"CreateDXGIFactory2", u"API CreateDXGIFactory2 のアドレスを取得します.... ", u"IDXGIFactory2 を作成します.... ",
       &__uuidof(IDXGIFactory2)},
      {"CreateDXGIFactory1", u"API CreateDXGIFactory1 のアドレスを取得します.... ", u"IDXGIFactory1 を作成します.... ",
       &__uuidof(IDXGIFactory1)},
      {"CreateDXGIFactory", u"API CreateDXGIFactory のアドレスを取得します.... ", u"IDXGIFactory を作成します.... ",
       &__uuidof(IDXGIFactory)},
  };
  // CreateDXGIFactory2 takes a leading flags argument that the two older functions do not have, so
  // step 0 needs its own signature. Calling through the wrong one would shift the arguments.
  typedef HRESULT(WINAPI * CREATE2)(UINT, REFIID, void **);
  typedef HRESULT(WINAPI * CREATE1)(REFIID, void **);
  // Setting Factory ends the loop. For example, if CreateDXGIFactory2 is not exported, step 0
  // continues with Factory still null; step 1 succeeds and sets Factory and Factory1; step 2 is
  // not tried, and Factory2 stays null.
  for (int i = 0; i < 3 && g_DirectXAPI.Factory == nullptr; ++i) {
    if (log) Log_AddUtf16(steps[i].LookupText);
    FARPROC entry = GetProcAddress(g_DirectXAPI.DXGIModule, steps[i].Function);
    if (log) Log_AddUtf16(entry != nullptr ? u"成功\n" : u"失敗\n");
    if (entry == nullptr) continue;
    if (log) Log_AddUtf16(steps[i].CreateText);
    void *factory = nullptr;
    const HRESULT hr = i == 0 ? reinterpret_cast<CREATE2>(reinterpret_cast<void *>(entry))(0, *steps[i].Interface, &factory)
                              : reinterpret_cast<CREATE1>(reinterpret_cast<void *>(entry))(*steps[i].Interface, &factory);
    if (log) Log_AddUtf16(hr == S_OK && factory != nullptr ? u"成功\n" : u"失敗\n");
    if (hr != S_OK || factory == nullptr) continue;
    // The interfaces derive from one another in a single line (IDXGIFactory2 from IDXGIFactory1
    // from IDXGIFactory), so the one returned pointer serves for each older type. The newer fields
    // are set only for the step that asked for such an interface.
    g_DirectXAPI.Factory = static_cast<IDXGIFactory *>(factory);
    if (i == 0) g_DirectXAPI.Factory2 = static_cast<IDXGIFactory2 *>(factory);
    if (i <= 1) g_DirectXAPI.Factory1 = static_cast<IDXGIFactory1 *>(factory);
  }
  if (g_DirectXAPI.Factory == nullptr) return -1;
  if (log) Log_AddUtf16(u"API CreateDXGIFactory6 のアドレスを取得します.... ");
  // The newest interface is asked of the factory just made instead of being created separately.
  // Failure here is normal on older systems and only leaves
  // Wrap_IDXGIFactory6_EnumAdapterByGpuPreference answering E_FAIL.
  const HRESULT hr = g_DirectXAPI.Factory->QueryInterface(__uuidof(IDXGIFactory6),
                                                          reinterpret_cast<void **>(&g_DirectXAPI.Factory6));
  if (hr != S_OK) g_DirectXAPI.Factory6 = nullptr;
  if (log) Log_AddUtf16(g_DirectXAPI.Factory6 != nullptr ? u"成功\n" : u"失敗\n");
  return 0;
}

// Tears down in order of dependence: remembered draw and target state, the handed-out context, the
// contexts, the device, the adapters, then the factory. It is harmless on a record with nothing in
// it, since each release skips null. The object counters are left as they are, so
// Wrap_D3D11_LogObjectCounts can still report what was not released.
int Wrap_D3D11_ReleaseDevice(void) {
  // A draw held back for a device that goes is dropped.
  g_DirectXAPI.PendingDraw = nullptr;
  // Callers' references to the handed-out context are references to the context itself.
  HandedDevice_Drop(g_DirectXAPI.HandedContext);
  g_DirectXAPI.HandedContext = nullptr;
  // The fields from here to DepthStateUsed describe what the old context had bound or cleared. If
  // they outlived it, a view of the next device at the same address could be taken for one already
  // cleared or bound.
  g_DirectXAPI.DepthClearKept = nullptr;
  g_DirectXAPI.DepthStateReadOnly = 0;
  std::memset(g_DirectXAPI.TargetViews, 0, sizeof(g_DirectXAPI.TargetViews));
  g_DirectXAPI.TargetCount = 0;
  g_DirectXAPI.TargetDepth = nullptr;
  g_DirectXAPI.TargetDepthBound = 0;
  g_DirectXAPI.DepthStateUsed = 0;
  // The list holds the addresses of the fields, not copies of the pointers, so Wrap_ReleaseInto
  // clears the record itself. ClearState drops the references the context holds on bound objects,
  // and Flush is needed because Direct3D 11 puts off destroying objects until the context is
  // flushed.
  for (ID3D11DeviceContext **context : {&g_DirectXAPI.DeferredContext, &g_DirectXAPI.Context}) {
    if (*context == nullptr) continue;
    (*context)->ClearState();
    (*context)->Flush();
    Wrap_ReleaseInto(*context);
  }
  Wrap_ReleaseInto(g_DirectXAPI.DXGIDevice);
  Wrap_ReleaseInto(g_DirectXAPI.Device);
  Wrap_ReleaseInto(g_DirectXAPI.Adapter);
  Wrap_ReleaseInto(g_DirectXAPI.Adapter1);
  Wrap_ReleaseInto(g_DirectXAPI.Adapter2);
  Wrap_ReleaseInto(g_DirectXAPI.Adapter3);
  Wrap_ReleaseInto(g_DirectXAPI.Adapter4);
  Wrap_DXGI_ReleaseFactory();
  return 0;
}

// Writes one line for each kind with live objects and then the total. With counts of 3 buffers, 0
// layouts and 2 samplers it prints two kind lines and a total of 5.
int Wrap_D3D11_LogObjectCounts(void) {
  // Indexed by the object kind, so the order of the texts must follow the D3D11_OBJECT_ values. A
  // new kind needs its text at the matching place, or counts appear under the wrong name.
  static const char16_t *const texts[D3D11_OBJECT_KIND_COUNT] = {
      u"ID3D11Buffer : %d",           u"ID3D11Texture1D : %d",        u"ID3D11Texture2D : %d",
      u"ID3D11Texture3D : %d",        u"ID3D11ShaderResourceView : %d", u"ID3D11RenderTargetView : %d",
      u"ID3D11DepthStencilView : %d", u"ID3D11InputLayout : %d",      u"ID3D11VertexShader : %d",
      u"ID3D11GeometryShader : %d",   u"ID3D11PixelShader : %d",      u"ID3D11BlendState : %d",
      u"ID3D11DepthStencilState : %d", u"ID3D11RasterizerState : %d", u"ID3D11SamplerState : %d"};
  Log_AddUtf16(u"Direct3D11 のオブジェクト数を出力\n");
  int total = 0;
  for (int kind = 0; kind < D3D11_OBJECT_KIND_COUNT; ++kind) {
    const int count = g_DirectXAPI.ObjectCount[kind];
    // Kinds at zero or below are left out of both the list and the total, so a negative count
    // cannot hide live objects of another kind.
    if (count <= 0) continue;
    // A leaked geometry shader is a leak like any other, so it is reported too.
    Log_PrintfUtf16(texts[kind], count);
    total += count;
  }
  Log_PrintfUtf16(u"Direct3D11 のオブジェクト合計数 : %d", total);
  return 0;
}

// ---- Device: counted creators ----------------------------------------------------------------------

// One body for every counted creator: the call runs (here or on the main thread), and only S_OK
// counts the object, on the thread that made it.
#define WRAP_COUNTED_CREATE(kind, expression)                                          \
  return Wrap_Run(async, HRESULT(E_FAIL), [&]() -> HRESULT {                          \
    if (g_DirectXAPI.Device == nullptr) return E_FAIL;                                \
    const HRESULT hr = (expression);                                                   \
    if (hr == S_OK) ++g_DirectXAPI.ObjectCount[kind];                                 \
    return hr;                                                                         \
  })

// Pairs with Wrap_ID3D11Buffer_Release, which takes the count down again. With no device the
// result is E_FAIL and out is not written, so the caller should set it to null beforehand. A null
// out makes Direct3D only check the description and answer S_FALSE, which is not counted.
HRESULT Wrap_ID3D11Device_CreateBuffer(const D3D11_BUFFER_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                       ID3D11Buffer **out, int async) {
  WRAP_COUNTED_CREATE(D3D11_OBJECT_BUFFER, g_DirectXAPI.Device->CreateBuffer(desc, data, out));
}

HRESULT Wrap_ID3D11Device_CreateTexture2D(const D3D11_TEXTURE2D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                          ID3D11Texture2D **out, int async) {
  WRAP_COUNTED_CREATE(D3D11_OBJECT_TEXTURE2D, g_DirectXAPI.Device->CreateTexture2D(desc, data, out));
}

HRESULT Wrap_ID3D11Device_CreateTexture3D(const D3D11_TEXTURE3D_DESC *desc, const D3D11_SUBRESOURCE_DATA *data,
                                          ID3D11Texture3D **out, int async) {
  WRAP_COUNTED_CREATE(D3D11_OBJECT_TEXTURE3D, g_DirectXAPI.Device->CreateTexture3D(desc, data, out));
}

// The view holds its own reference on the resource, so the caller may release the resource first;
// the memory goes only when the view is gone too. The view and the resource are counted
// separately, each under its own kind.
HRESULT Wrap_ID3D11Device_CreateShaderResourceView(ID3D11Resource *resource,
                                                   const D3D11_SHADER_RESOURCE_VIEW_DESC *desc,
                                                   ID3D11ShaderResourceView **out, int async) {
  WRAP_COUNTED_CREATE(D3D11_OBJECT_SHADER_RESOURCE_VIEW,
                      g_DirectXAPI.Device->CreateShaderResourceView(resource, desc, out));
}

HRESULT Wrap_ID3D11Device_CreateRenderTargetView(ID3D11Resource *resource, const D3D11_RENDER_TARGET_VIEW_DESC *desc,
                                                 ID3D11RenderTargetView **out, int async) {
  WRAP_COUNTED_CREATE(D3D11_OBJECT_RENDER_TARGET_VIEW,
                      g_DirectXAPI.Device->CreateRenderTargetView(resource, desc, out));
}

HRESULT Wrap_ID3D11Device_CreateDepthStencilView(ID3D11Resource *resource, const D3D11_DEPTH_STENCIL_VIEW_DESC *desc,
                                                 ID3D11DepthStencilView **out, int async) {
  WRAP_COUNTED_CREATE(D3D11_OBJECT_DEPTH_STENCIL_VIEW,
                      g_DirectXAPI.Device->CreateDepthStencilView(resource, desc, out));
}

// The nullptr passed to the device is the class linkage, so shaders made here cannot use dynamic
// linking. The same holds for the pixel and geometry shader creators.
HRESULT Wrap_ID3D11Device_CreateVertexShader(const void *code, SIZE_T size, ID3D11VertexShader **out, int async) {
  WRAP_COUNTED_CREATE(D3D11_OBJECT_VERTEX_SHADER, g_DirectXAPI.Device->CreateVertexShader(code, size, nullptr, out));
}

HRESULT Wrap_ID3D11Device_CreatePixelShader(const void *code, SIZE_T size, ID3D11PixelShader **out, int async) {
  WRAP_COUNTED_CREATE(D3D11_OBJECT_PIXEL_SHADER, g_DirectXAPI.Device->CreatePixelShader(code, size, nullptr, out));
}

HRESULT Wrap_ID3D11Device_CreateGeometryShader(const void *code, SIZE_T size, ID3D11GeometryShader **out,
                                               int async) {
  WRAP_COUNTED_CREATE(D3D11_OBJECT_GEOMETRY_SHADER,
                      g_DirectXAPI.Device->CreateGeometryShader(code, size, nullptr, out));
}

// The code must be the compiled vertex shader with its input signature, because Direct3D checks
// the elements against that signature here and not at draw time.
HRESULT Wrap_ID3D11Device_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC *elements, UINT count, const void *code,
                                            SIZE_T size, ID3D11InputLayout **out) {
  // The macro reads a variable named async. This creator has no such parameter, so a constant 0
  // keeps the call on the calling thread, which must be the main thread. The state creators below
  // do the same.
  const int async = 0;
  WRAP_COUNTED_CREATE(D3D11_OBJECT_INPUT_LAYOUT, g_DirectXAPI.Device->CreateInputLayout(elements, count, code, size, out));
}

// Direct3D returns the existing object, with one more reference, when a state with the same
// description is already alive. The counter therefore follows references rather than distinct
// objects: two equal requests count 2 and need two releases. This applies to the depth-stencil,
// rasterizer and sampler states as well.
HRESULT Wrap_ID3D11Device_CreateBlendState(const D3D11_BLEND_DESC *desc, ID3D11BlendState **out) {
  const int async = 0;
  WRAP_COUNTED_CREATE(D3D11_OBJECT_BLEND_STATE, g_DirectXAPI.Device->CreateBlendState(desc, out));
}

HRESULT Wrap_ID3D11Device_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC *desc,
                                                  ID3D11DepthStencilState **out) {
  const int async = 0;
  WRAP_COUNTED_CREATE(D3D11_OBJECT_DEPTH_STENCIL_STATE, g_DirectXAPI.Device->CreateDepthStencilState(desc, out));
}

HRESULT Wrap_ID3D11Device_CreateRasterizerState(const D3D11_RASTERIZER_DESC *desc, ID3D11RasterizerState **out) {
  const int async = 0;
  WRAP_COUNTED_CREATE(D3D11_OBJECT_RASTERIZER_STATE, g_DirectXAPI.Device->CreateRasterizerState(desc, out));
}

HRESULT Wrap_ID3D11Device_CreateSamplerState(const D3D11_SAMPLER_DESC *desc, ID3D11SamplerState **out) {
  const int async = 0;
  WRAP_COUNTED_CREATE(D3D11_OBJECT_SAMPLER_STATE, g_DirectXAPI.Device->CreateSamplerState(desc, out));
}

#undef WRAP_COUNTED_CREATE

HRESULT Wrap_ID3D11Device_CheckFormatSupport(DXGI_FORMAT format, UINT *support) {
  if (g_DirectXAPI.Device == nullptr) return E_FAIL;
  return g_DirectXAPI.Device->CheckFormatSupport(format, support);
}

// Fits a wanted sample count and quality to what the device offers for the colour format and for a
// D16 depth buffer. Say 8 samples at quality 2 are asked for, the format first has levels at 4 (3
// of them), and D16 has 1 level there: *count goes 8, 7, 6, 5, 4, the limit is min(3, 1) - 1 = 0,
// and the result is 4 samples at quality 0.
int Wrap_ID3D11Device_AdjustMultisample(DXGI_FORMAT format, int *count, int *quality, int failIfUnsupported,
                                        int async) {
  if (count == nullptr || quality == nullptr) return -1;
  return Wrap_Run(async, -1, [&]() -> int {
    if (*count <= 1) {
      *count = 1;
      *quality = 0;
      return 0;
    }
    // Tested after the single-sample case, which needs no device and so succeeds without one. Here
    // -1 leaves both values as the caller passed them.
    if (g_DirectXAPI.Device == nullptr) return -1;
    // Lowers *count until the format has quality levels at it; the levels found, or -1 when refused.
    auto levelsAt = [&](DXGI_FORMAT probed) -> int {
      for (;;) {
        UINT levels = 0;
        // A call can succeed and still report 0 levels, which means the count is not supported, so
        // both the result and the levels are tested.
        const HRESULT hr = g_DirectXAPI.Device->CheckMultisampleQualityLevels(probed, UINT(*count), &levels);
        if (hr == S_OK && levels != 0) return int(levels);
        // In strict mode the first unsupported count ends the search before *count is lowered, so
        // after -1 the caller still sees the count it asked for.
        if (failIfUnsupported) return -1;
        // Reaching 1 ends the search with 0, meaning no multisampling. From 2, one failed probe
        // gives *count = 1 and returns at once. Any other result that is not -1 is at least 1.
        if (--*count <= 1) return 0;
      }
    };
    const int colourLevels = levelsAt(format);
    if (colourLevels < 0) {
      *quality = 0;
      return -1;
    }
    if (*count <= 1) {
      *count = 1;
      *quality = 0;
      return 0;
    }
    // The depth probe starts from the count the colour probe settled on, not from the original
    // request. A depth buffer must have the same sample count as the colour target it is bound
    // with, so both formats have a say.
    const int depthLevels = levelsAt(DXGI_FORMAT_D16_UNORM);
    if (depthLevels < 0) {
      *quality = 0;
      return -1;
    }
    if (*count <= 1) {
      *count = 1;
      *quality = 0;
      return 0;
    }
    // Quality is numbered from 0, so n levels allow 0 to n - 1. Both level counts are at least 1
    // by now, which keeps the limit from going negative.
    const int limit = (colourLevels < depthLevels ? colourLevels : depthLevels) - 1;
    if (*quality > limit) *quality = limit;
    return 0;
  });
}

// ---- Counted releases ----------------------------------------------------------------------------

template <typename T> static int Wrap_CountedRelease(T *object, int kind, int async) {
  if (object == nullptr) return 0;
  return Wrap_Run(async, -1, [&]() -> int {
    --g_DirectXAPI.ObjectCount[kind];
    object->Release();
    return 0;
  });
}

int Wrap_ID3D11Buffer_Release(ID3D11Buffer *object, int async) {
  return Wrap_CountedRelease(object, D3D11_OBJECT_BUFFER, async);
}
int Wrap_ID3D11Texture2D_Release(ID3D11Texture2D *object, int async) {
  return Wrap_CountedRelease(object, D3D11_OBJECT_TEXTURE2D, async);
}
int Wrap_ID3D11Texture3D_Release(ID3D11Texture3D *object, int async) {
  return Wrap_CountedRelease(object, D3D11_OBJECT_TEXTURE3D, async);
}
int Wrap_ID3D11ShaderResourceView_Release(ID3D11ShaderResourceView *object) {
  return Wrap_CountedRelease(object, D3D11_OBJECT_SHADER_RESOURCE_VIEW, 0);
}
int Wrap_ID3D11RenderTargetView_Release(ID3D11RenderTargetView *object) {
  return Wrap_CountedRelease(object, D3D11_OBJECT_RENDER_TARGET_VIEW, 0);
}
int Wrap_ID3D11DepthStencilView_Release(ID3D11DepthStencilView *object, int async) {
  // A view made later at the same address is not the one cleared.
  if (object != nullptr && object == g_DirectXAPI.DepthClearKept) g_DirectXAPI.DepthClearKept = nullptr;
  // A depth view asked for is not bound again after it goes: once the device lets it go (unbound
  // now, or at the next unbinding) nothing holds it.
  if (object != nullptr && object == g_DirectXAPI.TargetDepth) g_DirectXAPI.TargetDepth = nullptr;
  return Wrap_CountedRelease(object, D3D11_OBJECT_DEPTH_STENCIL_VIEW, async);
}
int Wrap_ID3D11InputLayout_Release(ID3D11InputLayout *object) {
  return Wrap_CountedRelease(object, D3D11_OBJECT_INPUT_LAYOUT, 0);
}
int Wrap_ID3D11VertexShader_Release(ID3D11VertexShader *object, int async) {
  return Wrap_CountedRelease(object, D3D11_OBJECT_VERTEX_SHADER, async);
}
int Wrap_ID3D11PixelShader_Release(ID3D11PixelShader *object, int async) {
  return Wrap_CountedRelease(object, D3D11_OBJECT_PIXEL_SHADER, async);
}
int Wrap_ID3D11GeometryShader_Release(ID3D11GeometryShader *object) {
  return Wrap_CountedRelease(object, D3D11_OBJECT_GEOMETRY_SHADER, 0);
}
int Wrap_ID3D11BlendState_Release(ID3D11BlendState *object) {
  return Wrap_CountedRelease(object, D3D11_OBJECT_BLEND_STATE, 0);
}
int Wrap_ID3D11DepthStencilState_Release(ID3D11DepthStencilState *object) {
  return Wrap_CountedRelease(object, D3D11_OBJECT_DEPTH_STENCIL_STATE, 0);
}
int Wrap_ID3D11RasterizerState_Release(ID3D11RasterizerState *object) {
  return Wrap_CountedRelease(object, D3D11_OBJECT_RASTERIZER_STATE, 0);
}
int Wrap_ID3D11SamplerState_Release(ID3D11SamplerState *object) {
  return Wrap_CountedRelease(object, D3D11_OBJECT_SAMPLER_STATE, 0);
}

// Leaves the counters alone, so it suits objects whose creation is not counted, such as the
// adapters, outputs and swap chains from the DXGI calls below. Used on a counted object, it would
// leave that kind reported as live.
int Wrap_IUnknown_Release(IUnknown *object) {
  if (object != nullptr) object->Release();
  return 0;
}

// ---- Immediate context ---------------------------------------------------------------------------

int Wrap_ID3D11DeviceContext_ClearDepthStencilView(ID3D11DepthStencilView *view, UINT flags, float depth,
                                                   UINT8 stencil, int async) {
  return Wrap_Run(async, -1, [&]() -> int {
    if (g_DirectXAPI.Context == nullptr) return -1;
    // A held-back draw was issued before this clear, so it must reach the context first; otherwise
    // it would be drawn over the cleared surface. The other context calls below send it for the
    // same reason of order.
    Wrap_SendPendingDraw();
    const bool toFar = (flags & D3D11_CLEAR_DEPTH) != 0 && depth == 1.0f;
    // A clear that includes stencil is not skipped, because DepthClearKept says something about
    // depth only.
    if (view != nullptr && view == g_DirectXAPI.DepthClearKept && toFar && (flags & D3D11_CLEAR_STENCIL) == 0) return 0;
    g_DirectXAPI.Context->ClearDepthStencilView(view, flags, depth, stencil);
    // The view is remembered only while draws through this layer cannot write depth and nobody
    // else holds the context. Code with the handed-out context could write depth unseen, and a
    // later skip would then leave old values in place.
    if (toFar && g_DirectXAPI.DepthStateReadOnly && !g_DirectXAPI.ContextHandedOut) {
      g_DirectXAPI.DepthClearKept = view;
    } else if (view == g_DirectXAPI.DepthClearKept) {
      g_DirectXAPI.DepthClearKept = nullptr;
    }
    return 0;
  });
}

int Wrap_ID3D11DeviceContext_ClearRenderTargetView(ID3D11RenderTargetView *view, const float colour[4], int async) {
  return Wrap_Run(async, -1, [&]() -> int {
    if (g_DirectXAPI.Context == nullptr) return -1;
    Wrap_SendPendingDraw();
    const float copy[4] = {colour[0], colour[1], colour[2], colour[3]};
    g_DirectXAPI.Context->ClearRenderTargetView(view, copy);
    // A new frame's picture: its draws bind the depth view again if they use it.
    if (g_DirectXAPI.TargetDepthBound && !g_DirectXAPI.DepthStateUsed && !g_DirectXAPI.ContextHandedOut) {
      Wrap_BindTargets(false);
    }
    return 0;
  });
}

// Success is S_OK with pData set; on any other result pData is null, including when
// D3D11_MAP_FLAG_DO_NOT_WAIT reports that the resource is still in use. A worker may write through
// the pointer itself, since only Map and Unmap need the main thread, and it must stop using it
// once Unmap is called.
HRESULT Wrap_ID3D11DeviceContext_Map(ID3D11Resource *resource, UINT subresource, D3D11_MAP type, UINT flags,
                                     D3D11_MAPPED_SUBRESOURCE *mapped, int async) {
  if (mapped == nullptr) return E_INVALIDARG;
  // A refused post or a failed Map leaves no pointer for the caller to write through.
  mapped->pData = nullptr;
  const HRESULT hr = Wrap_Run(async, HRESULT(E_FAIL), [&]() -> HRESULT {
    if (g_DirectXAPI.Context == nullptr) return E_FAIL;
    // The held draw may read this very resource, so it is sent before the contents can change.
    Wrap_SendPendingDraw();
    return g_DirectXAPI.Context->Map(resource, subresource, type, flags, mapped);
  });
  if (hr != S_OK) mapped->pData = nullptr;
  return hr;
}

int Wrap_ID3D11DeviceContext_Unmap(ID3D11Resource *resource, UINT subresource, int async) {
  return Wrap_Run(async, -1, [&]() -> int {
    if (g_DirectXAPI.Context == nullptr) return -1;
    Wrap_SendPendingDraw();
    g_DirectXAPI.Context->Unmap(resource, subresource);
    return 0;
  });
}

int Wrap_ID3D11DeviceContext_UpdateSubresource(ID3D11Resource *resource, UINT subresource, const D3D11_BOX *box,
                                               const void *data, UINT rowPitch, UINT depthPitch, int async) {
  return Wrap_Run(async, -1, [&]() -> int {
    if (g_DirectXAPI.Context == nullptr) return -1;
    Wrap_SendPendingDraw();
    // The resource may be the texture behind the remembered depth view, and this is not checked.
    // Forgetting the view on every update costs at most one extra clear, while keeping it could
    // skip a clear that is needed.
    g_DirectXAPI.DepthClearKept = nullptr;
    g_DirectXAPI.Context->UpdateSubresource(resource, subresource, box, data, rowPitch, depthPitch);
    return 0;
  });
}

// ---- DXGI ----------------------------------------------------------------------------------------

HRESULT Wrap_IDXGIFactory_EnumAdapters(UINT index, IDXGIAdapter **adapter) {
  if (g_DirectXAPI.Factory == nullptr) return E_FAIL;
  return g_DirectXAPI.Factory->EnumAdapters(index, adapter);
}

// E_FAIL also covers systems without IDXGIFactory6; a caller can then fall back to
// Wrap_IDXGIFactory_EnumAdapters.
HRESULT Wrap_IDXGIFactory6_EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID id,
                                                      void **adapter) {
  if (g_DirectXAPI.Factory6 == nullptr) return E_FAIL;
  return g_DirectXAPI.Factory6->EnumAdapterByGpuPreference(index, preference, id, adapter);
}

// DXGI honours this only on the factory that made the window's swap chain. Factory and Factory2
// are the same object, so it fits chains from either creator below.
HRESULT Wrap_IDXGIFactory_MakeWindowAssociation(HWND window, UINT flags) {
  if (g_DirectXAPI.Factory == nullptr) return E_FAIL;
  return g_DirectXAPI.Factory->MakeWindowAssociation(window, flags);
}

// For Direct3D 11 the first argument is the device itself, so the device must exist before any
// swap chain does.
HRESULT Wrap_IDXGIFactory_CreateSwapChain(DXGI_SWAP_CHAIN_DESC *desc, IDXGISwapChain **swapChain) {
  if (g_DirectXAPI.Factory == nullptr || g_DirectXAPI.Device == nullptr) return E_FAIL;
  return g_DirectXAPI.Factory->CreateSwapChain(g_DirectXAPI.Device, desc, swapChain);
}

// Factory2 is set only when CreateDXGIFactory2 worked; otherwise this answers E_FAIL and
// Wrap_IDXGIFactory_CreateSwapChain remains usable.
HRESULT Wrap_IDXGIFactory2_CreateSwapChainForHwnd(HWND window, const DXGI_SWAP_CHAIN_DESC1 *desc,
                                                  const DXGI_SWAP_CHAIN_FULLSCREEN_DESC *fullScreen,
                                                  IDXGIOutput *restrictTo, IDXGISwapChain1 **swapChain) {
  if (g_DirectXAPI.Factory2 == nullptr || g_DirectXAPI.Device == nullptr) return E_FAIL;
  return g_DirectXAPI.Factory2->CreateSwapChainForHwnd(g_DirectXAPI.Device, window, desc, fullScreen, restrictTo,
                                                       swapChain);
}

HRESULT Wrap_IDXGISwapChain_GetBuffer(IDXGISwapChain *swapChain, UINT index, REFIID id, void **buffer) {
  if (swapChain == nullptr) return E_FAIL;
  const HRESULT hr = swapChain->GetBuffer(index, id, buffer);
  // The back buffer is counted as a 2D texture because GetBuffer adds a reference the caller owns.
  // It has to go back through Wrap_ID3D11Texture2D_Release to bring the count down again.
  if (hr == S_OK) ++g_DirectXAPI.ObjectCount[D3D11_OBJECT_TEXTURE2D];
  return hr;
}

HRESULT Wrap_IDXGISwapChain_GetDesc(IDXGISwapChain *swapChain, DXGI_SWAP_CHAIN_DESC *desc) {
  return swapChain != nullptr ? swapChain->GetDesc(desc) : E_FAIL;
}

HRESULT Wrap_IDXGISwapChain_GetContainingOutput(IDXGISwapChain *swapChain, IDXGIOutput **output) {
  return swapChain != nullptr ? swapChain->GetContainingOutput(output) : E_FAIL;
}

// DXGI refuses the resize while any reference to a back buffer is alive, so buffers from
// Wrap_IDXGISwapChain_GetBuffer and the views on them must be released first, then fetched and
// made again afterwards.
HRESULT Wrap_IDXGISwapChain_ResizeBuffers(IDXGISwapChain *swapChain, UINT count, UINT width, UINT height,
                                          DXGI_FORMAT format, UINT flags) {
  return swapChain != nullptr ? swapChain->ResizeBuffers(count, width, height, format, flags) : E_FAIL;
}
