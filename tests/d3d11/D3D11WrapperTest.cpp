// The wrapper layer: libraries from the system directory, live-object counting, and calls made on a
// worker thread that travel to the main thread (and fail cleanly when no one serves them).

#include <windows.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "D3D11TestSupport.h"
#include "QnWinAPI.h"

using namespace d3d11test;

namespace {

// These tests call the Wrap_ functions directly and compare the results with g_DirectXAPI, the
// shared record of modules, device, factory and live-object counts per type. Each test starts the
// back end first, and count checks are relative to a value read beforehand. Where a wrapper takes
// a trailing 0 or 1, 0 makes the call on the current thread and 1 posts it through the function
// given to Platform_SetMainThreadCall. One test clears that function so that posts fail. Another
// installs MainThreadService, whose Call blocks a worker until the test's own loop runs ServeOne.
TEST(D3D11Wrapper, LibrariesComeFromTheSystemDirectory) {
  ASSERT_TRUE(StartBackEnd());
  wchar_t system[MAX_PATH], loaded[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  for (HMODULE module : {g_DirectXAPI.D3D11Module, g_DirectXAPI.DXGIModule}) {
    ASSERT_NE(module, nullptr);
    ASSERT_GT(GetModuleFileNameW(module, loaded, MAX_PATH), 0u);
    // Only the directory prefix is compared, without regard to case: C:\WINDOWS\system32 matches
    // C:\Windows\System32\d3d11.dll.
    EXPECT_EQ(_wcsnicmp(loaded, system, wcslen(system)), 0);
  }
}

// The object checks answer for the device and the factories that exist, and the device's check drops
// with the device when the back end shuts down (it is started again for the tests that follow).
TEST(D3D11Wrapper, ObjectChecksFollowTheObjects) {
  ASSERT_TRUE(StartBackEnd());
  EXPECT_EQ(Wrap_ID3D11Device_IsValid(), 1);
  EXPECT_EQ(Wrap_IDXGIFactory_IsValid(), 1);
  IDXGIFactory6 *factory6 = nullptr;
  // Whether this interface exists depends on the Windows version, so the expected answer comes
  // from the factory itself.
  const bool hasFactory6 = g_DirectXAPI.Factory->QueryInterface(__uuidof(IDXGIFactory6), reinterpret_cast<void **>(&factory6)) == S_OK;
  // A successful QueryInterface adds a reference, which must be given back before the back end is
  // stopped below.
  if (factory6 != nullptr) factory6->Release();
  EXPECT_EQ(Wrap_IDXGIFactory6_IsValid(), hasFactory6 ? 1 : 0);
  StopBackEnd();
  EXPECT_EQ(Wrap_ID3D11Device_IsValid(), 0);
  ASSERT_TRUE(StartBackEnd());
  EXPECT_EQ(Wrap_ID3D11Device_IsValid(), 1);
}

TEST(D3D11Wrapper, OnlySuccessfulCreationsAreCounted) {
  ASSERT_TRUE(StartBackEnd());
  const int before = g_DirectXAPI.ObjectCount[D3D11_OBJECT_TEXTURE2D];
  D3D11_TEXTURE2D_DESC bad = {};  // zero size: refused
  ID3D11Texture2D *texture = nullptr;
  EXPECT_NE(Wrap_ID3D11Device_CreateTexture2D(&bad, nullptr, &texture), S_OK);
  EXPECT_EQ(g_DirectXAPI.ObjectCount[D3D11_OBJECT_TEXTURE2D], before);
  D3D11_TEXTURE2D_DESC good = {4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                               D3D11_BIND_SHADER_RESOURCE, 0, 0};
  // ASSERT rather than EXPECT: the release below needs a real texture.
  ASSERT_EQ(Wrap_ID3D11Device_CreateTexture2D(&good, nullptr, &texture), S_OK);
  EXPECT_EQ(g_DirectXAPI.ObjectCount[D3D11_OBJECT_TEXTURE2D], before + 1);
  Wrap_ID3D11Texture2D_Release(texture);
  EXPECT_EQ(g_DirectXAPI.ObjectCount[D3D11_OBJECT_TEXTURE2D], before);
}

TEST(D3D11Wrapper, RefusedPostsReturnAnErrorAndNoPointer) {
  ASSERT_TRUE(StartBackEnd());
  Platform_SetMainThreadCall(nullptr);
  const int buffers = g_DirectXAPI.ObjectCount[D3D11_OBJECT_BUFFER];
  D3D11_BUFFER_DESC desc = {64, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  ID3D11Buffer *buffer = nullptr;
  EXPECT_NE(Wrap_ID3D11Device_CreateBuffer(&desc, nullptr, &buffer, 1), S_OK);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(g_DirectXAPI.ObjectCount[D3D11_OBJECT_BUFFER], buffers);
  // The same description succeeds when called directly, so the refusal above came from the
  // posting. It also supplies a real buffer for the refused calls that follow.
  ASSERT_EQ(Wrap_ID3D11Device_CreateBuffer(&desc, nullptr, &buffer, 0), S_OK);
  D3D11_MAPPED_SUBRESOURCE mapped;
  // A junk address, so that the null check below proves the refused Map cleared the pointer.
  mapped.pData = reinterpret_cast<void *>(uintptr_t(0x1234));
  EXPECT_NE(Wrap_ID3D11DeviceContext_Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped, 1), S_OK);
  EXPECT_EQ(mapped.pData, nullptr);
  EXPECT_EQ(Wrap_ID3D11DeviceContext_Unmap(buffer, 0, 1), -1);
  const float colour[4] = {};
  EXPECT_EQ(Wrap_ID3D11DeviceContext_ClearRenderTargetView(g_GraphicsD3D11.OutputWindows[0].BackBufferRTV, colour, 1), -1);
  EXPECT_EQ(Wrap_ID3D11Buffer_Release(buffer, 1), -1);  // refused: still alive and counted
  EXPECT_EQ(g_DirectXAPI.ObjectCount[D3D11_OBJECT_BUFFER], buffers + 1);
  EXPECT_EQ(Wrap_ID3D11Buffer_Release(buffer, 0), 0);
  EXPECT_EQ(g_DirectXAPI.ObjectCount[D3D11_OBJECT_BUFFER], buffers);
}

// A main-thread call service like the loader's: a worker's request waits in one slot until the main
// thread's loop runs it; requests from the main thread itself are refused.
struct MainThreadService {
  static DWORD mainThread;
  // Doubles as the request slot and its signal: non-null means a request is waiting. There is no
  // queue, so only one worker may call at a time.
  static std::atomic<int (*)(void *)> function;
  static void *arguments;
  static std::atomic<int> result;
  static HANDLE done;
  static int Call(int (*fn)(void *), void *args) {
    // Waiting here on the main thread would deadlock, since that thread is the one that runs
    // ServeOne.
    if (GetCurrentThreadId() == mainThread) return -1;
    // Must be written before the function is stored: the atomic store publishes it, and a server
    // that sees the function then sees its arguments too.
    arguments = args;
    function.store(fn);
    WaitForSingleObject(done, INFINITE);
    return result.load();
  }
  static bool ServeOne() {
    // Taking the request and emptying the slot is one atomic step, so a request runs once.
    int (*fn)(void *) = function.exchange(nullptr);
    if (fn == nullptr) return false;
    // Stored before the event is set, because the worker reads it as soon as it wakes.
    result.store(fn(arguments));
    SetEvent(done);
    return true;
  }
};
DWORD MainThreadService::mainThread = 0;
std::atomic<int (*)(void *)> MainThreadService::function{nullptr};
void *MainThreadService::arguments = nullptr;
std::atomic<int> MainThreadService::result{0};
HANDLE MainThreadService::done = nullptr;

TEST(D3D11Wrapper, WorkerCallsRunOnTheMainThread) {
  ASSERT_TRUE(StartBackEnd());
  MainThreadService::mainThread = GetCurrentThreadId();
  // Auto-reset and initially unsignalled: each SetEvent lets one wait through, and the next Call
  // blocks again.
  MainThreadService::done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Platform_SetMainThreadCall(MainThreadService::Call);
  const int buffers = g_DirectXAPI.ObjectCount[D3D11_OBJECT_BUFFER];
  std::atomic<bool> finished{false};
  // These start as failures, so a step the worker skips shows up in the checks after the join.
  HRESULT created = E_FAIL, mappedResult = E_FAIL;
  int unmapped = -1, released = -1;
  uint8_t firstByte = 0;
  std::thread worker([&] {
    D3D11_BUFFER_DESC desc = {64, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    ID3D11Buffer *buffer = nullptr;
    created = Wrap_ID3D11Device_CreateBuffer(&desc, nullptr, &buffer, 1);
    if (created == S_OK) {
      D3D11_MAPPED_SUBRESOURCE mapped = {};
      mappedResult = Wrap_ID3D11DeviceContext_Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped, 1);
      if (mappedResult == S_OK) {
        static_cast<uint8_t *>(mapped.pData)[0] = 0x5A;
        firstByte = static_cast<uint8_t *>(mapped.pData)[0];
      }
      unmapped = Wrap_ID3D11DeviceContext_Unmap(buffer, 0, 1);
      released = Wrap_ID3D11Buffer_Release(buffer, 1);
    }
    finished = true;
  });
  int served = 0;
  const DWORD start = GetTickCount();
  // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
  while (!finished && GetTickCount() - start < 10000) {
    if (MainThreadService::ServeOne()) ++served;
    else Sleep(1);
  }
  // The join comes before the service is cleared and the event closed, as the worker may still be
  // using both. It also makes the worker's plain variables readable here.
  worker.join();
  Platform_SetMainThreadCall(nullptr);
  CloseHandle(MainThreadService::done);
  EXPECT_EQ(created, S_OK);
  EXPECT_EQ(mappedResult, S_OK);
  EXPECT_EQ(firstByte, 0x5A);
  EXPECT_EQ(unmapped, 0);
  EXPECT_EQ(released, 0);
  // Create, map, unmap and release, each posted once.
  EXPECT_EQ(served, 4);
  EXPECT_EQ(g_DirectXAPI.ObjectCount[D3D11_OBJECT_BUFFER], buffers);
}

TEST(D3D11Wrapper, MultisampleCountIsLoweredToWhatTheDeviceTakes) {
  ASSERT_TRUE(StartBackEnd());
  // A count of 1 means no multisampling, whose only quality is 0, so the 5 must be reset.
  int count = 1, quality = 5;
  EXPECT_EQ(Wrap_ID3D11Device_AdjustMultisample(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0), 0);
  EXPECT_EQ(quality, 0);
  // An unsupported count goes down until the colour and the depth format both take it.
  count = 64;
  quality = 100;
  EXPECT_EQ(Wrap_ID3D11Device_AdjustMultisample(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0), 0);
  UINT levels = 0, depthLevels = 0;
  if (count > 1) {
    // The device reports 0 levels for a count it does not support. Valid qualities run from 0 to
    // levels - 1, so the 100 passed in must have come down below levels.
    g_DirectXAPI.Device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, UINT(count), &levels);
    g_DirectXAPI.Device->CheckMultisampleQualityLevels(DXGI_FORMAT_D16_UNORM, UINT(count), &depthLevels);
    EXPECT_GT(levels, 0u);
    EXPECT_GT(depthLevels, 0u);
    EXPECT_LT(quality, int(levels));
  } else {
    EXPECT_EQ(quality, 0);
  }
  count = 64;
  // The input count is the one accepted above, but this call is posted with no service installed,
  // so it is refused.
  EXPECT_EQ(Wrap_ID3D11Device_AdjustMultisample(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 1), -1);
}

}  // namespace
