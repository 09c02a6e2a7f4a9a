// The Direct3D 9 wrapper layer and device creation, each start made by the test: the FPU setting
// reaches the device's creation flags and the DirectDraw object's cooperative level; Aero mode 2
// switches desktop composition off when the DirectDraw object is made; a call that cannot be posted
// to the main thread answers -1; the vertical-blank period is measured from the blanks' times, and a
// period too short for the wait's margin does not hold the wait; the interface name and the
// adapter's driver strings are stored; a 9Ex device that cannot be made leaves a plain Direct3D 9
// device, and so does a 9Ex object that cannot be made; and the format probe fills every slot from
// its candidates in order, from another slot or with nothing, as the adapter answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "D3D9Intercept.h"
#include "D3D9TestSupport.h"
#include "QnGraphics.h"
#include "QnGraphicsD3D9Wrapper.h"
#include "QnSystemWin.h"
#include "QnWinAPI.h"
#include "QnWindow.h"
#include "Quenra.h"

using namespace d3d9test;

namespace {

// The DirectDraw objects the Windows function table makes, watched as they are made.
decltype(g_WinAPI.CoCreateInstance) g_realCoCreate = nullptr;
int g_blankPeriod = 0;
const GUID kIidDirectDraw7 = {0x15e65ec0, 0x3b9c, 0x11d2, {0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b}};

HRESULT WINAPI WatchingCoCreate(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID *out) {
  const HRESULT hr = g_realCoCreate(classId, outer, context, iid, out);
  if (hr == S_OK && out != nullptr && IsEqualGUID(iid, kIidDirectDraw7)) WatchDirectDraw(*out, g_blankPeriod);
  return hr;
}

// The device's creation parameters (behaviour flags).
DWORD CreationFlags() {
  D3DDEVICE_CREATION_PARAMETERS p = {};
  EXPECT_EQ(D3D_OK, g_DirectX9API.Device->GetCreationParameters(&p));
  return p.BehaviorFlags;
}

// Desktop composition as the back end asks the host for it.
std::vector<int> g_composition;
int g_aeroMode = 0;

GRAPHICS_D3D11_HOST RecordingHost() {
  GRAPHICS_D3D11_HOST host = frontendtest::TestHost(false);
  host.GetFrontInfo = [](GRAPHICS_D3D11_FRONT_INFO *info) {
    info->AeroMode = g_aeroMode;
    return 0;
  };
  host.SetDesktopComposition = [](int on) {
    g_composition.push_back(on);
    return 0;
  };
  return host;
}

// The formats a limited adapter answers for.
std::vector<uint32_t> g_textures, g_targets;

class D3D9Wrapper : public testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    WinAPI_Setup();
    // The library's clocks, as its start-up sets them (the blank period is measured in their ticks).
    frequency = System_GetPerfFrequency();
    usePerfCounter = System_GetUsePerfCounter();
    System_SetupClocks();
    g_realCoCreate = g_WinAPI.CoCreateInstance;
    g_WinAPI.CoCreateInstance = WatchingCoCreate;
    g_composition.clear();
    g_aeroMode = 0;
    g_blankPeriod = 0;
    disableEx = g_GraphicsD3D9.DisableEx;
  }
  void TearDown() override {
    Stop();
    g_WinAPI.CoCreateInstance = g_realCoCreate;
    // The entries of the library as loaded now (none once it is freed).
    const bool loaded = g_DirectX9API.D3D9Module != nullptr;
    g_DirectX9API.Direct3DCreate9Ex = loaded ? realCreateEx : nullptr;
    g_DirectX9API.Direct3DCreate9 = loaded ? realCreate : nullptr;
    SetUseFPUPreserveFlag(0);
    g_GraphicsD3D9.DisableEx = disableEx;
    System_SetPerfFrequency(frequency);
    System_SetUsePerfCounter(usePerfCounter);
  }

  // Ends a start, or removes the host of a test that made none.
  static void Stop() {
    if (g_GraphicsSystem.Initialized) {
      frontendtest::StopFrontEnd();
    } else {
      Graphics_D3D11_SetHost(nullptr);
      SelectDirect3DVersion(DIRECT3D_VERSION_11);
    }
  }

  // Loads d3d9.dll ahead of the start, so that its creation entries can be replaced.
  void LoadD3D9() {
    ASSERT_EQ(0, Wrap_D3D9Dll_Load());
    realCreateEx = g_DirectX9API.Direct3DCreate9Ex;
    realCreate = g_DirectX9API.Direct3DCreate9;
    ASSERT_NE(realCreate, nullptr);
  }

  int disableEx = 0;
  int64_t frequency = 0;
  int usePerfCounter = 0;
  static decltype(g_DirectX9API.Direct3DCreate9Ex) realCreateEx;
  static decltype(g_DirectX9API.Direct3DCreate9) realCreate;
};
decltype(g_DirectX9API.Direct3DCreate9Ex) D3D9Wrapper::realCreateEx = nullptr;
decltype(g_DirectX9API.Direct3DCreate9) D3D9Wrapper::realCreate = nullptr;

TEST_F(D3D9Wrapper, TheFpuSettingReachesTheDeviceAndTheDirectDrawObject) {
  for (int preserve = 0; preserve < 2; ++preserve) {
    SCOPED_TRACE(preserve);
    ASSERT_EQ(0, SetUseFPUPreserveFlag(preserve));
    ASSERT_EQ(0, StartD3D9(DIRECT3D_VERSION_9, frontendtest::TestHost(false)));
    ASSERT_EQ(GetActiveDirect3DVersion(), DIRECT3D_VERSION_9);
    EXPECT_EQ(Wrap_IDirect3D9_IsValid(), 1);
    EXPECT_EQ(Wrap_IDirect3DDevice9_IsValid(), 1);
    EXPECT_EQ((CreationFlags() & D3DCREATE_FPU_PRESERVE) != 0, preserve != 0);
    ASSERT_NE(LastCooperativeLevel(), -1) << "the DirectDraw object was not made through the function table";
    EXPECT_EQ(LastCooperativeLevel(), int64_t(DDSCL_NORMAL | (preserve ? DDSCL_FPUPRESERVE : 0)));
    Stop();
    // Shut down, neither the device nor the Direct3D object is left.
    EXPECT_EQ(Wrap_IDirect3DDevice9_IsValid(), 0);
    EXPECT_EQ(Wrap_IDirect3D9_IsValid(), 0);
    EXPECT_EQ(GetActiveDirect3DVersion(), 0);
  }
}

TEST_F(D3D9Wrapper, AeroModeTwoSwitchesCompositionOffForTheDirectDrawObject) {
  const GRAPHICS_D3D11_HOST host = RecordingHost();
  ASSERT_EQ(0, Graphics_D3D11_SetHost(&host));
  for (int aero : {0, 1, 2}) {
    SCOPED_TRACE(aero);
    g_aeroMode = aero;
    g_composition.clear();
    ASSERT_EQ(0, Wrap_IDirectDraw7_Create());
    // The windowed device is made with composition on unless the mode is 2; the DirectDraw object
    // adds its own switch-off in mode 2.
    EXPECT_EQ(g_composition, aero == 2 ? std::vector<int>{0} : std::vector<int>{});
    // The public getter hands out that object with no device started: it answers as a DirectDraw 7
    // object; once released, the getter has none.
    auto *object = static_cast<IUnknown *>(GetDirectDraw7Object());
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(GetActiveDirect3DVersion(), 0);
    void *asDirectDraw7 = nullptr;
    ASSERT_EQ(object->QueryInterface(kIidDirectDraw7, &asDirectDraw7), S_OK);
    EXPECT_EQ(asDirectDraw7, static_cast<void *>(object));
    static_cast<IUnknown *>(asDirectDraw7)->Release();
    Wrap_IDirectDraw7_Release();
    EXPECT_EQ(GetDirectDraw7Object(), nullptr);
  }
}

TEST_F(D3D9Wrapper, WindowedDeviceCreationSetsCompositionByAeroMode) {
  for (int aero : {0, 2}) {
    SCOPED_TRACE(aero);
    g_aeroMode = aero;
    g_composition.clear();
    ASSERT_EQ(0, StartD3D9(DIRECT3D_VERSION_9, RecordingHost()));
    ASSERT_FALSE(g_composition.empty());
    EXPECT_EQ(g_composition.back(), aero == 2 ? 0 : 1);
    for (int on : g_composition) EXPECT_EQ(on, aero == 2 ? 0 : 1) << "composition switched both ways";
    Stop();
  }
}

TEST_F(D3D9Wrapper, ACallThatCannotBePostedAnswersMinusOne) {
  ASSERT_EQ(0, StartD3D9(DIRECT3D_VERSION_9, frontendtest::TestHost(false)));
  // The main thread is no loading worker: every posted call is refused, and nothing is made.
  IDirect3DTexture9 *texture = nullptr;
  IDirect3DSurface9 *surface = nullptr;
  IDirect3DVertexBuffer9 *vertices = nullptr;
  IDirect3DIndexBuffer9 *indices = nullptr;
  EXPECT_EQ(HRESULT(-1), Wrap_IDirect3DDevice9_CreateTexture_Async(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, 1));
  EXPECT_EQ(HRESULT(-1), Wrap_IDirect3DDevice9_CreateOffscreenPlainSurface_Async(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                                                   &surface, 1));
  EXPECT_EQ(HRESULT(-1), Wrap_IDirect3DDevice9_CreateRenderTarget_Async(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0,
                                                                          FALSE, &surface, 1));
  EXPECT_EQ(HRESULT(-1), Wrap_IDirect3DDevice9_ColorFill_Async(g_GraphicsD3D9.BackBuffer, nullptr, 0, 1));
  EXPECT_EQ(-1, Wrap_IDirect3DDevice9_CreateVertexBuffer_Async(64, 0, 0, D3DPOOL_MANAGED, &vertices, 1));
  EXPECT_EQ(-1, Wrap_IDirect3DDevice9_CreateIndexBuffer_Async(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, 1));
  D3DMULTISAMPLE_TYPE type = D3DMULTISAMPLE_4_SAMPLES;
  DWORD quality = 0;
  EXPECT_EQ(-1, Wrap_IDirect3D9_CheckMultiSample_Async(D3DFMT_X8R8G8B8, &type, &quality, 0, 1, 1));
  EXPECT_EQ(type, D3DMULTISAMPLE_4_SAMPLES);
  EXPECT_EQ(texture, nullptr);
  EXPECT_EQ(surface, nullptr);
  EXPECT_EQ(vertices, nullptr);
  EXPECT_EQ(indices, nullptr);
  // Made here, the same calls succeed.
  ASSERT_EQ(D3D_OK, Wrap_IDirect3DDevice9_CreateTexture_Async(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, 0));
  texture->Release();
}

TEST_F(D3D9Wrapper, TheVerticalBlankPeriodIsMeasured) {
  // Blanks every 30 ms, each read at its own time as a display's timestamp gives it: the measured
  // period is that, within the measurement's 1 ms tolerance. (Read when the measuring thread next
  // ran, every interval carried a busy machine's scheduling delay: on two loaded cores no ten in a
  // row were within 1 ms of each other for two minutes.) A measurement whose thread was held up past
  // a blank finds no ten equal intervals in a row: the start's own is followed by more of the same,
  // as the start makes it, for two minutes at most.
  g_blankPeriod = 30;
  ASSERT_EQ(0, StartD3D9(DIRECT3D_VERSION_9, frontendtest::TestHost(false)));
  int64_t period = g_DirectX9API.VSyncPeriod;
  int measurements = 1;
  const auto realCounter = g_WinAPI.QueryPerformanceCounter;
  g_WinAPI.QueryPerformanceCounter = CounterAtLastBlank;
  const ULONGLONG until = GetTickCount64() + 120000;
  for (; period < 0 && GetTickCount64() < until; ++measurements) {
    Wrap_IDirectDraw7_SetupVSyncTimer();
    period = g_DirectX9API.VSyncPeriod;
  }
  g_WinAPI.QueryPerformanceCounter = realCounter;
  Stop();
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  ASSERT_GT(period, 0) << "no period found in " << measurements << " measurements";
  EXPECT_NEAR(double(period) * 1000.0 / double(frequency.QuadPart), 30.0, 1.0);
}

TEST_F(D3D9Wrapper, AShortPeriodDoesNotHoldTheWaitForEver) {
  g_blankPeriod = 2;
  ASSERT_EQ(0, StartD3D9(DIRECT3D_VERSION_9, frontendtest::TestHost(false)));
  // A display above 333 Hz: its period is shorter than the 3 ms the wait leaves before a blank.
  g_DirectX9API.VSyncPeriod = int64_t(MillisecondsToPerfCount(2));
  g_DirectX9API.VSyncLastTime = GetPerfCounter();
  static std::atomic<int> waited;
  waited = 0;
  std::thread([] {
    for (int i = 0; i < 3; ++i) Wrap_IDirectDraw7_WaitVSync();
    waited = 1;
  }).detach();
  for (int i = 0; i < 500 && waited == 0; ++i) Sleep(10);
  ASSERT_EQ(waited, 1) << "three waits took more than 5 s";
}

TEST_F(D3D9Wrapper, TheInterfaceNameAndTheDriverStringsAreStored) {
  std::memset(g_WindowState.GraphicsApiName, 0, sizeof(g_WindowState.GraphicsApiName));
  ASSERT_EQ(0, StartD3D9(DIRECT3D_VERSION_9, frontendtest::TestHost(false)));
  EXPECT_EQ(std::wstring(g_WindowState.GraphicsApiName), L"DirectX 9");
  D3DADAPTER_IDENTIFIER9 id = {};
  ASSERT_EQ(D3D_OK, g_DirectX9API.Direct3D->GetAdapterIdentifier(0, 0, &id));
  // ASCII to wide text, one unit a byte.
  auto wide = [](const char *text) { return std::wstring(text, text + std::strlen(text)); };
  ASSERT_FALSE(wide(id.Description).empty());
  EXPECT_EQ(std::wstring(g_WindowState.DriverName), wide(id.Driver));
  EXPECT_EQ(std::wstring(g_WindowState.DriverDescription), wide(id.Description));
}

TEST_F(D3D9Wrapper, A9ExDeviceThatCannotBeMadeLeavesAPlainDevice) {
  LoadD3D9();
  if (realCreateEx == nullptr) GTEST_SKIP() << "d3d9.dll has no 9Ex";
  g_DirectX9API.Direct3DCreate9Ex = [](UINT version, IDirect3D9Ex **out) -> HRESULT {
    const HRESULT hr = realCreateEx(version, out);
    if (hr == D3D_OK && *out != nullptr) RefuseDevices(*out, true);
    return hr;
  };
  ASSERT_EQ(0, StartD3D9(DIRECT3D_VERSION_9EX, frontendtest::TestHost(false)));
  // Both attempts on the 9Ex object (mixed, then software vertex processing), then a plain object.
  EXPECT_EQ(RefusedDevices(), 2);
  EXPECT_EQ(GetActiveDirect3DVersion(), DIRECT3D_VERSION_9);
  EXPECT_EQ(g_DirectX9API.Direct3DEx, nullptr);
  EXPECT_EQ(g_DirectX9API.DeviceEx, nullptr);
  EXPECT_NE(g_DirectX9API.Device, nullptr);
  EXPECT_EQ(g_GraphicsD3D9.DisableEx, 1);
}

TEST_F(D3D9Wrapper, A9ExObjectThatCannotBeMadeLeavesAPlainDevice) {
  LoadD3D9();
  g_DirectX9API.Direct3DCreate9Ex = [](UINT, IDirect3D9Ex **out) -> HRESULT {
    *out = nullptr;
    return D3DERR_NOTAVAILABLE;
  };
  ASSERT_EQ(0, StartD3D9(DIRECT3D_VERSION_9EX, frontendtest::TestHost(false)));
  EXPECT_EQ(GetActiveDirect3DVersion(), DIRECT3D_VERSION_9);
  EXPECT_EQ(g_DirectX9API.Direct3DEx, nullptr);
  EXPECT_NE(g_DirectX9API.Device, nullptr);
}

// ---- The format probe --------------------------------------------------------------------------

// The probe's table: per slot its test (texture or render target) and its candidates in order; a
// miss leaves 0, or takes another slot's format (from), or ends the device creation (fatal).
struct PROBE {
  int slot;
  bool target;
  std::vector<D3DFORMAT> candidates;
  int from;
  bool fatal;
};

std::vector<PROBE> ProbeTable(D3DFORMAT screen) {
  const D3DFORMAT first16 = screen == D3DFMT_R5G6B5 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
  const D3DFORMAT other16 = first16 == D3DFMT_R5G6B5 ? D3DFMT_X1R5G5B5 : D3DFMT_R5G6B5;
  return {
      {6, false, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, -1, true},
      {7, false, {D3DFMT_X8R8G8B8}, 6, false},
      {8, false, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8}, -1, true},
      {9, false, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, -1, true},
      {10, false, {D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, -1, true},
      {11, false, {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4}, -1, true},
      {12, false, {D3DFMT_DXT1}, 10, false},
      {13, false, {D3DFMT_DXT2}, 9, false},
      {14, false, {D3DFMT_DXT3}, 9, false},
      {15, false, {D3DFMT_DXT4}, 9, false},
      {16, false, {D3DFMT_DXT5}, 9, false},
      {24, false, {D3DFMT_A16B16G16R16}, -1, false},
      {25, false, {D3DFMT_A16B16G16R16F}, -1, false},
      {26, false, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}, -1, false},
      {27, false, {D3DFMT_A8R8G8B8}, -1, false},
      {28, false, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}, -1, false},
      {29, false, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}, -1, false},
      {30, false, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}, -1, false},
      {31, false, {D3DFMT_A8R8G8B8}, -1, false},
      {32, false, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}, -1, false},
      {33, false, {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}, -1, false},
      {34, false, {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}, -1, false},
      {35, true, {first16, other16, D3DFMT_X8R8G8B8}, -1, false},
      {36, true, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, -1, false},
      {37, true, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, -1, false},
      {38, true, {D3DFMT_A16B16G16R16}, -1, false},
      {39, true, {D3DFMT_A16B16G16R16F}, -1, false},
      {40, true, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}, -1, false},
      {41, true, {D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A8R8G8B8}, -1, false},
      {42, true, {D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16}, -1, false},
      {43, true, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}, -1, false},
      {44, true, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}, -1, false},
      {45, true, {D3DFMT_A8L8, D3DFMT_A8R8G8B8}, -1, false},
      {46, true, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}, -1, false},
      {47, true, {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}, -1, false},
      {48, true, {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}, -1, false},
  };
}

// The slots the probe gives for the adapter's answers (32-bit screen): -1 when the creation must fail.
bool ExpectedSlots(const std::vector<uint32_t> &textures, const std::vector<uint32_t> &targets, D3DFORMAT screen,
                   D3DFORMAT out[51]) {
  for (int i = 0; i < 51; ++i) out[i] = D3DFMT_UNKNOWN;
  for (const PROBE &p : ProbeTable(screen)) {
    const std::vector<uint32_t> &supported = p.target ? targets : textures;
    D3DFORMAT chosen = D3DFMT_UNKNOWN;
    for (D3DFORMAT f : p.candidates) {
      if (std::find(supported.begin(), supported.end(), uint32_t(f)) != supported.end()) {
        chosen = f;
        break;
      }
    }
    if (chosen == D3DFMT_UNKNOWN && p.from >= 0) chosen = out[p.from];
    if (chosen == D3DFMT_UNKNOWN && p.fatal) return false;
    out[p.slot] = chosen;
  }
  // The screen's depth (32 bits): slots 0-5 copy 7, 9 and 11; 17 and 18 copy 9; 49 and 50 copy 36 and 11.
  for (int i = 0; i < 6; ++i) out[i] = out[7 + (i / 2) * 2];
  out[17] = out[18] = out[9];
  out[49] = out[36];
  out[50] = out[11];
  return true;
}

TEST_F(D3D9Wrapper, TheFormatProbeFillsEachSlotFromTheAdaptersAnswers) {
  LoadD3D9();
  struct CASE {
    const char *what;
    std::vector<uint32_t> textures, targets;
  } cases[] = {
      {"all formats",
       {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_X8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_DXT1,
        D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5, D3DFMT_A16B16G16R16, D3DFMT_A16B16G16R16F,
        D3DFMT_A32B32G32R32F, D3DFMT_G16R16, D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_R32F, D3DFMT_G32R32F},
       {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A16B16G16R16,
        D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F, D3DFMT_L8, D3DFMT_A8L8, D3DFMT_L16, D3DFMT_G16R16, D3DFMT_R16F,
        D3DFMT_G16R16F, D3DFMT_R32F, D3DFMT_G32R32F}},
      // No compressed formats, no one- or two-channel floats, no 32-bit colour texture: later
      // candidates, copies of other slots, and zeros.
      {"few formats",
       {D3DFMT_X1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A16B16G16R16F},
       {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_A8L8, D3DFMT_A16B16G16R16F}},
  };
  for (const CASE &c : cases) {
    SCOPED_TRACE(c.what);
    g_textures = c.textures;
    g_targets = c.targets;
    g_DirectX9API.Direct3DCreate9 = [](UINT version) -> IDirect3D9 * {
      IDirect3D9 *object = realCreate(version);
      if (object != nullptr) LimitFormats(object, false, g_textures, g_targets);
      return object;
    };
    ASSERT_EQ(0, StartD3D9(DIRECT3D_VERSION_9, frontendtest::TestHost(false)));
    ASSERT_EQ(GetActiveDirect3DVersion(), DIRECT3D_VERSION_9);
    D3DFORMAT want[51];
    ASSERT_TRUE(ExpectedSlots(g_textures, g_targets, g_GraphicsD3D9.ScreenFormat, want));
    for (int slot = 0; slot < 51; ++slot) {
      if (slot >= 19 && slot <= 23) continue;  // not probed
      EXPECT_EQ(g_GraphicsD3D9.TextureFormat[slot], want[slot]) << "slot " << slot;
    }
    Stop();
    ASSERT_EQ(0, Wrap_D3D9Dll_Load());
  }
  // Without a 16-bit texture format with alpha the device cannot be made: drawing falls back.
  g_textures = {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, D3DFMT_A1R5G5B5};
  g_targets = {D3DFMT_X8R8G8B8};
  D3DFORMAT unused[51];
  ASSERT_FALSE(ExpectedSlots(g_textures, g_targets, D3DFMT_X8R8G8B8, unused));
  g_DirectX9API.Direct3DCreate9 = [](UINT version) -> IDirect3D9 * {
    IDirect3D9 *object = realCreate(version);
    if (object != nullptr) LimitFormats(object, false, g_textures, g_targets);
    return object;
  };
  StartD3D9(DIRECT3D_VERSION_9, frontendtest::TestHost(false));
  EXPECT_NE(GetActiveDirect3DVersion(), DIRECT3D_VERSION_9);
}

}  // namespace
