// A recording graphics back end for the front-end tests: every entry of the dispatch table records
// its name and its arguments (as 64-bit fingerprints) and answers a configurable result. Generated
// from the same operation list as the dispatchers, so a new operation is recorded without edits.
// GraphicsTest installs it for Direct3D 9 and Direct3D 11 and starts and stops the graphics module.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsWin.h"
#include "QnMemory.h"

struct RECORDED_CALL {
  int Api;
  std::string Name;
  std::vector<int64_t> Args;
};

struct RECORDER_STATE {
  std::vector<RECORDED_CALL> Calls;
  std::map<std::string, int> Results;  // per entry name; others answer DefaultResult
  int DefaultResult = 0;
  int InitializeResult[3] = {0, -1, -1};  // per API; 0 brings the device up
  int InitializeLateResult = 0;
  GRAPHICS_DEVICE_CAPS Caps = {};
  int OrigTileDataBytes = 24;
  const FILTER_HARDWARE_FUNCTIONS *Filter = nullptr;  // the filter passes that come with the table
};

// Graph handles alive.
inline int GraphCount() { return HandleManagerTable[HANDLE_TYPE_GRAPH].Num; }

inline RECORDER_STATE Recorder;

// ---- Argument fingerprints ----------------------------------------------------------------------

template <typename T> int64_t Recorder_Fingerprint(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return int64_t(reinterpret_cast<uintptr_t>(value));
  } else if constexpr (std::is_same_v<T, VEC3F>) {
    uint32_t bits[3];
    std::memcpy(bits, &value, sizeof(bits));
    return int64_t(bits[0]) ^ (int64_t(bits[1]) << 16) ^ (int64_t(bits[2]) << 32);
  } else if constexpr (std::is_same_v<T, float>) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return int64_t(bits);
  } else if constexpr (std::is_same_v<T, double>) {
    int64_t bits;
    std::memcpy(&bits, &value, 8);
    return bits;
  } else {
    return int64_t(value);
  }
}

// A distinct value of each parameter type for argument slot i.
template <typename T> T Recorder_MakeArg(int i) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(uintptr_t(0x10000) * uintptr_t(i + 1) + 8);
  } else if constexpr (std::is_same_v<T, VEC3F>) {
    return VEC3F{float(i) + 0.5f, float(i) + 1.5f, float(i) + 2.5f};
  } else if constexpr (std::is_floating_point_v<T>) {
    return T(i) + T(0.25);
  } else {
    return T(1000 + 17 * i);
  }
}

inline void Recorder_Add(int api, const char *name, std::vector<int64_t> args) {
  Recorder.Calls.push_back(RECORDED_CALL{api, name, std::move(args)});
}

template <typename... T> std::vector<int64_t> Recorder_Args(T... values) { return {Recorder_Fingerprint(values)...}; }

inline int Recorder_Result(const char *name) {
  auto found = Recorder.Results.find(name);
  return found != Recorder.Results.end() ? found->second : Recorder.DefaultResult;
}

template <typename R> R Recorder_Return(const char *name) {
  if constexpr (std::is_void_v<R>) {
    (void)name;
  } else {
    return R(Recorder_Result(name));
  }
}

// Calls a function with Recorder_MakeArg values and gives the fingerprints it passed.
template <typename R, typename... A, size_t... I>
R Recorder_CallWithIndexes(R (*f)(A...), std::vector<int64_t> *passed, std::index_sequence<I...>) {
  *passed = {Recorder_Fingerprint(Recorder_MakeArg<A>(int(I)))...};
  return f(Recorder_MakeArg<A>(int(I))...);
}
template <typename R, typename... A> R Recorder_CallWith(R (*f)(A...), std::vector<int64_t> *passed) {
  return Recorder_CallWithIndexes(f, passed, std::index_sequence_for<A...>{});
}

// ---- The recording entries ----------------------------------------------------------------------

#define RECORDER_ENTRY(result, name, params, args)         \
  template <int Api> result Recorder_##name params {      \
    Recorder_Add(Api, #name, Recorder_Args args);         \
    return Recorder_Return<result>(#name);                \
  }
GRAPHICS_HARDWARE_OPERATIONS(RECORDER_ENTRY)
#undef RECORDER_ENTRY

template <int Api> int Recorder_Initialize() {
  Recorder_Add(Api, "Initialize", {});
  if (Recorder.InitializeResult[Api] != 0) return -1;
  g_GraphicsSystem.HardwareActive = 1;
  g_GraphicsSystem.Caps = Recorder.Caps;
  return 0;
}
template <int Api> int Recorder_InitializeLate() {
  Recorder_Add(Api, "InitializeLate", {});
  return Recorder.InitializeLateResult;
}
template <int Api> int Recorder_Terminate() {
  Recorder_Add(Api, "Terminate", {});
  return 0;
}
template <int Api> int Recorder_RestoreOrChangeMode(int mode, int width, int height, int bits, int rate) {
  Recorder_Add(Api, "RestoreOrChangeMode", Recorder_Args(mode, width, height, bits, rate));
  return 0;
}
template <int Api> int Recorder_SetDeviceLostCallback(GRAPHICS_DEVICE_CALLBACK callback, void *data) {
  Recorder_Add(Api, "SetDeviceLostCallback", Recorder_Args(callback, data));
  return 0;
}
template <int Api> int Recorder_SetDeviceRestoreCallback(GRAPHICS_DEVICE_CALLBACK callback, void *data) {
  Recorder_Add(Api, "SetDeviceRestoreCallback", Recorder_Args(callback, data));
  return 0;
}
template <int Api> int Recorder_SetDialogBoxMode(int on) {
  Recorder_Add(Api, "SetDialogBoxMode", Recorder_Args(on));
  return 0;
}
template <int Api> int Recorder_SetDrawTargetPost(int target) {
  Recorder_Add(Api, "SetDrawTargetPost", Recorder_Args(target));
  return 0;
}
template <int Api> int Recorder_GetDirect3DVersion() { return Recorder_Result(Api == 1 ? "Version9" : "Version11"); }
template <int Api> void *Recorder_GetDevice() {
  return reinterpret_cast<void *>(uintptr_t(Api == 1 ? 0x9000 : 0x11000));
}
template <int Api> void *Recorder_GetDeviceContext() { return reinterpret_cast<void *>(uintptr_t(0x11C00)); }
template <int Api> int Recorder_SetUseDirect3D9Ex(int flag) {
  Recorder_Add(Api, "SetUseDirect3D9Ex", Recorder_Args(flag));
  return 0;
}
template <int Api> int Recorder_DirectDraw7_Create() {
  Recorder_Add(Api, "DirectDraw7_Create", {});
  return Recorder_Result("DirectDraw7_Create");
}
template <int Api> int Recorder_DirectDraw7_Release() {
  Recorder_Add(Api, "DirectDraw7_Release", {});
  return 0;
}
template <int Api> int Recorder_DirectDraw7_SetupVSyncTimer() {
  Recorder_Add(Api, "DirectDraw7_SetupVSyncTimer", {});
  return 0;
}

template <int Api> GRAPHICS_HARDWARE_FUNCTIONS Recorder_BuildTable() {
  GRAPHICS_HARDWARE_FUNCTIONS table = {};
  table.OrigTileDataBytes = Recorder.OrigTileDataBytes;
  table.Filter = Recorder.Filter;
  table.Initialize = Recorder_Initialize<Api>;
  table.InitializeLate = Recorder_InitializeLate<Api>;
  table.Terminate = Recorder_Terminate<Api>;
  table.RestoreOrChangeMode = Recorder_RestoreOrChangeMode<Api>;
  table.SetDeviceLostCallback = Recorder_SetDeviceLostCallback<Api>;
  table.SetDeviceRestoreCallback = Recorder_SetDeviceRestoreCallback<Api>;
  table.SetDialogBoxMode = Recorder_SetDialogBoxMode<Api>;
  table.SetDrawTargetPost = Recorder_SetDrawTargetPost<Api>;
  table.GetDevice = Recorder_GetDevice<Api>;
  table.GetDeviceContext = Api == 2 ? Recorder_GetDeviceContext<Api> : nullptr;
  table.GetDirect3DVersion = Recorder_GetDirect3DVersion<Api>;
  if (Api == 1) {
    table.SetUseDirect3D9Ex = Recorder_SetUseDirect3D9Ex<Api>;
    table.DirectDraw7_Create = Recorder_DirectDraw7_Create<Api>;
    table.DirectDraw7_Release = Recorder_DirectDraw7_Release<Api>;
    table.DirectDraw7_SetupVSyncTimer = Recorder_DirectDraw7_SetupVSyncTimer<Api>;
  }
#define RECORDER_MEMBER(result, name, params, args) table.name = Recorder_##name<Api>;
  GRAPHICS_HARDWARE_OPERATIONS(RECORDER_MEMBER)
#undef RECORDER_MEMBER
  return table;
}

inline GRAPHICS_HARDWARE_FUNCTIONS RecorderTables[3];

// Names of the calls recorded for one API, in order.
inline std::vector<std::string> Recorder_Names(int api) {
  std::vector<std::string> names;
  for (const RECORDED_CALL &call : Recorder.Calls) {
    if (call.Api == api) names.push_back(call.Name);
  }
  return names;
}

inline int Recorder_Count(const std::string &name) {
  int count = 0;
  for (const RECORDED_CALL &call : Recorder.Calls) count += call.Name == name;
  return count;
}

inline const RECORDED_CALL *Recorder_Last(const std::string &name) {
  for (auto it = Recorder.Calls.rbegin(); it != Recorder.Calls.rend(); ++it) {
    if (it->Name == name) return &*it;
  }
  return nullptr;
}

// ---- Fixture ------------------------------------------------------------------------------------

// Installs the recording back ends (Direct3D 11 succeeds unless a test says otherwise), sets the
// screen and the settings a test starts from, and checks that the module's shut-down leaves nothing
// allocated.
class GraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder = RECORDER_STATE{};
    Recorder.Caps.MaxTextureSize = Recorder.Caps.MaxTextureWidth = Recorder.Caps.MaxTextureHeight = 4096;
    Recorder.Caps.NonPow2 = 1;
    Recorder.Caps.RenderTargetCount = 8;
    Recorder.Caps.ValidSubBlend = 1;
    // Each test starts from the draw state a program starts with.
    g_GraphicsSystem.DrawSettings = GRAPHICS_DRAW_SETTINGS{};
    g_GraphicsSystem.HardwareForbidden = 0;
    g_GraphicsPlatform.NotUseDirect3D11 = 0;
    g_GraphicsSystem.Screen.MainScreenWidth = 640;
    g_GraphicsSystem.Screen.MainScreenHeight = 480;
    g_GraphicsSystem.Screen.ColorBits = 32;
    blocks = Memory_GetAllocCount();
  }

  // Builds the tables after the test has configured the recorder.
  void InstallRecorder() {
    RecorderTables[1] = Recorder_BuildTable<1>();
    RecorderTables[2] = Recorder_BuildTable<2>();
    ASSERT_EQ(0, Graphics_Hardware_SetBackEnd(1, &RecorderTables[1]));
    ASSERT_EQ(0, Graphics_Hardware_SetBackEnd(2, &RecorderTables[2]));
  }

  // Starts with the recorder as Direct3D 11 (hardware) or with both back ends failing (software).
  void StartUp(bool hardware) {
    Recorder.InitializeResult[2] = hardware ? 0 : -1;
    Recorder.InitializeResult[1] = -1;
    InstallRecorder();
    ASSERT_EQ(0, Graphics_StartUp());
    ASSERT_EQ(hardware ? 1 : 0, g_GraphicsSystem.HardwareActive);
    Recorder.Calls.clear();
  }

  void TearDown() override {
    Graphics_ShutDown();
    Graphics_Hardware_SetBackEnd(1, nullptr);
    Graphics_Hardware_SetBackEnd(2, nullptr);
    g_GraphicsSystem.Screen = GRAPHICS_SCREEN_INFO{};
    EXPECT_EQ(blocks, Memory_GetAllocCount()) << "the graphics module left blocks allocated";
  }

  int blocks = 0;
};
