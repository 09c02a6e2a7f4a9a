// Windows function table: libraries come from the system directory only, entries are filled by name,
// release clears and a later call reloads, and the narrow fallbacks of the wide wrappers.

#include <windows.h>

#include <cwchar>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"

#include "QnFile.h"
#include "QnGraphicsD3D11Wrapper.h"
#include "QnGraphicsD3D9Wrapper.h"
#include "QnMemory.h"
#include "QnWinAPI.h"

namespace {

std::wstring Lower(std::wstring s) {
  for (auto &c : s) c = wchar_t(towlower(c));
  return s;
}

std::wstring FolderOf(HMODULE module) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(module, path, MAX_PATH);
  std::wstring text = path;
  return Lower(text.substr(0, text.find_last_of(L"\\/")));
}

TEST(WinAPI, LibrariesComeFromTheSystemDirectoryAndReleaseReloads) {
  WinAPI_Setup();
  ASSERT_EQ(1, g_WinAPI.Loaded);
  EXPECT_EQ(1, g_WinAPI.Wide);
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  for (HMODULE module : {g_WinAPI.Ws2_32Module, g_WinAPI.WinmmModule, g_WinAPI.User32Module, g_WinAPI.Gdi32Module,
                         g_WinAPI.ShcoreModule, g_WinAPI.DwmapiModule, g_WinAPI.Usp10Module}) {
    ASSERT_NE(nullptr, module);
    EXPECT_EQ(Lower(system), FolderOf(module));
  }
  EXPECT_NE(nullptr, g_WinAPI.timeGetTime);
  EXPECT_NE(nullptr, g_WinAPI.MultiByteToWideChar);
  EXPECT_NE(nullptr, g_WinAPI.RtlGetVersion);
  EXPECT_EQ(0, WinAPI_Release());
  EXPECT_EQ(0, g_WinAPI.Loaded);
  EXPECT_EQ(nullptr, g_WinAPI.timeGetTime);
  EXPECT_EQ(nullptr, g_WinAPI.User32Module);
  WinAPI_Setup();
  EXPECT_EQ(1, g_WinAPI.Loaded);
  EXPECT_NE(nullptr, g_WinAPI.timeGetTime);
}

// The child, run as a copy of this program in a folder where same-named DLLs (copies of another
// system library) lie beside it: the function table and the graphics back ends load the system's.
TEST(DISABLED_WinAPIPlantedChild, TheSystemsLibrariesAreLoaded) {
  wchar_t system[MAX_PATH];
  ASSERT_NE(0u, GetSystemDirectoryW(system, MAX_PATH));
  for (const wchar_t *name : {L"d3d11.dll", L"dxgi.dll", L"d3d9.dll"}) {
    ASSERT_EQ(nullptr, GetModuleHandleW(name)) << "already loaded: the test would prove nothing";
  }
  WinAPI_Release();
  WinAPI_Setup();
  EXPECT_NE(nullptr, g_WinAPI.DwmEnableComposition) << "the system's dwmapi, with its entries";
  EXPECT_EQ(Lower(system), FolderOf(g_WinAPI.DwmapiModule));
  ASSERT_EQ(0, Wrap_D3D11_LoadLibrary());
  ASSERT_EQ(0, Wrap_DXGI_LoadLibrary(0));
  ASSERT_EQ(0, Wrap_D3D9Dll_Load());
  EXPECT_EQ(Lower(system), FolderOf(g_DirectXAPI.D3D11Module));
  EXPECT_EQ(Lower(system), FolderOf(g_DirectXAPI.DXGIModule));
  EXPECT_EQ(Lower(system), FolderOf(g_DirectX9API.D3D9Module));
  EXPECT_NE(nullptr, GetProcAddress(g_DirectXAPI.D3D11Module, "D3D11CreateDevice")) << "the system's d3d11";
  EXPECT_NE(nullptr, g_DirectX9API.Direct3DCreate9) << "the system's d3d9";
  Wrap_D3D9Dll_Free();
  Wrap_DXGI_UnloadLibrary(0);
  Wrap_D3D11_UnloadLibrary();
}

// Same-named DLLs beside the program are never the ones loaded.
TEST(WinAPI, LibrariesBesideTheProgramAreIgnored) {
  EXPECT_TRUE(childprocess::Passed(childprocess::RunBesidePlantedDlls(
      "DISABLED_WinAPIPlantedChild.*", "winapi_planted", {L"dwmapi.dll", L"d3d11.dll", L"dxgi.dll", L"d3d9.dll"})));
}

TEST(WinAPI, NarrowFallbacks) {
  int wide = WinAPI_SetWideForTest(0);
  wchar_t directory[MAX_PATH];
  DWORD n = WinAPI_GetCurrentDirectoryW(sizeof(directory), directory);
  wchar_t expected[MAX_PATH];
  DWORD m = GetCurrentDirectoryW(MAX_PATH, expected);
  EXPECT_EQ(m * 2, n);
  EXPECT_STREQ(expected, directory);
  // A long path takes its conversion buffer from the library allocator and gives it back.
  std::wstring longName(90, L'q');
  int blocks = Memory_GetAllocCount();
  HANDLE file = WinAPI_CreateFileW(longName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);
  EXPECT_EQ(blocks, Memory_GetAllocCount());
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(longName.c_str()));
  EXPECT_TRUE(WinAPI_DeleteFileW(longName.c_str()));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(longName.c_str()));
  // The stack holds 512 bytes: 82 units (82 x 6 + 16 = 508 bytes) convert there, 83 (514 bytes) need a
  // block. With the next allocation made to fail, the short path still opens and the long one fails
  // with the platform's failure value, which its callers test, leaving no file.
  const std::wstring at82(82, L'r'), at83(83, L's');
  DeleteFileW(at82.c_str());
  DeleteFileW(at83.c_str());
  Memory_FailAllocation(0);
  HANDLE shortFile = WinAPI_CreateFileW(at82.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, shortFile);
  EXPECT_NE(nullptr, shortFile);
  if (shortFile != INVALID_HANDLE_VALUE && shortFile != nullptr) CloseHandle(shortFile);
  HANDLE longFile = WinAPI_CreateFileW(at83.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(INVALID_HANDLE_VALUE, longFile);
  if (longFile != INVALID_HANDLE_VALUE && longFile != nullptr) CloseHandle(longFile);
  EXPECT_EQ(0, Memory_FailAllocation(-1)) << "the armed failure was met";
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(at83.c_str()));
  DeleteFileW(at82.c_str());
  DeleteFileW(at83.c_str());
  EXPECT_EQ(-1, WinAPI_EnumFontFamiliesExW(nullptr, nullptr, nullptr, 0, 0));
  EXPECT_EQ(0u, WinAPI_GetCharacterPlacementW(nullptr, L"a", 1, 0, nullptr, 0));
  wchar_t lower[] = L"AbC";
  EXPECT_EQ(3u, WinAPI_CharLowerBuffW(lower, 3));
  EXPECT_STREQ(L"abc", lower);
  EXPECT_EQ(3, WinAPI_lstrlenW(L"abc"));
  WIN32_FIND_DATAW data;
  HANDLE find = WinAPI_FindFirstFileW(L"*", &data);
  EXPECT_NE(INVALID_HANDLE_VALUE, find);
  FindClose(find);
  // A search whose pattern finds no room for its conversion fails as a search that found nothing:
  // the file layer's search (its state is the first block, the pattern the second) reports no entry
  // and keeps no block.
  const std::wstring longPattern = std::wstring(83, L't') + L"*";
  Memory_FailAllocation(0);
  EXPECT_EQ(INVALID_HANDLE_VALUE, WinAPI_FindFirstFileW(longPattern.c_str(), &data));
  EXPECT_EQ(0, Memory_FailAllocation(-1)) << "the armed failure was met";
  blocks = Memory_GetAllocCount();
  Memory_FailAllocation(1);
  FILE_FIND_INFO info = {};
  EXPECT_EQ(FILE_FIND_NONE, PlainReadFile_FindFirst(longPattern.c_str(), &info));
  EXPECT_EQ(0, Memory_FailAllocation(-1)) << "the armed failure was met";
  EXPECT_EQ(blocks, Memory_GetAllocCount());
  WinAPI_SetWideForTest(wide);
}

}  // namespace
