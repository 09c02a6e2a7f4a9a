// The Live2D wrapper, Windows part: the vendor's core library is loaded by full path only, from the
// program's own folder (or a full path the caller set), never by a search for its bare name, and its
// entry points are resolved by their plain names, else by their decorated names; the shader pack
// follows the active Direct3D version.
// Calls: kernel32 (module loading), the portable part in QnLive2DCubism4.
// State: the module handle and tables in g_Live2DWrapper.

#include <windows.h>

#include "QnLive2DCubism4.h"

#include "QnGraphics.h"
#include "QnGraphicsWin.h"
#include "QnLog.h"

#include <cwchar>

// ---- Constants -----------------------------------------------------------------------------------

static const wchar_t LIVE2DWIN_CORE_NAME[] = L"Live2DCubismCore.dll";

// ---- Internal functions --------------------------------------------------------------------------

// The program's folder with the core library's name; false when it does not fit.
static bool Live2DWin_DefaultPath(wchar_t *out, DWORD chars) {
  const DWORD length = GetModuleFileNameW(nullptr, out, chars);
  if (length == 0 || length >= chars) return false;
  DWORD cut = length;
  while (cut > 0 && out[cut - 1] != L'\\' && out[cut - 1] != L'/') --cut;
  if (cut + DWORD(sizeof(LIVE2DWIN_CORE_NAME) / sizeof(wchar_t)) > chars) return false;
  std::wcscpy(out + cut, LIVE2DWIN_CORE_NAME);
  return true;
}

static bool Live2DWin_IsFullPath(const wchar_t *path) {
  const bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) && path[1] == L':' &&
                     (path[2] == L'\\' || path[2] == L'/');
  const bool unc = (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/');
  return drive || unc;
}

// ---- Public functions ----------------------------------------------------------------------------

int Live2DWrapper_LoadCoreLibrary(void) {
  if (g_Live2DWrapper.CoreLibrary != nullptr) return 0;
  const bool chosen = g_Live2DWrapper.CoreLibraryPath[0] != 0;
  wchar_t path[MAX_PATH * 4];
  if (chosen) {
    // A chosen path must name the file itself: a bare or relative name would be searched for.
    if (!Live2DWin_IsFullPath(g_Live2DWrapper.CoreLibraryPath)) {
      Log_AddUtf16(u"Live2DCubismCore.dll の読み込みに失敗しました\n");
      return -1;
    }
    std::wcsncpy(path, g_Live2DWrapper.CoreLibraryPath, sizeof(path) / sizeof(path[0]) - 1);
    path[sizeof(path) / sizeof(path[0]) - 1] = 0;
  } else if (!Live2DWin_DefaultPath(path, DWORD(sizeof(path) / sizeof(path[0])))) {
    return -1;
  }
  // The file is checked first so that a missing library costs no loader search at all.
  if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) {
    if (chosen) Log_AddUtf16(u"Live2DCubismCore.dll の読み込みに失敗しました\n");
    return -1;
  }
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    if (chosen) Log_AddUtf16(u"Live2DCubismCore.dll の読み込みに失敗しました\n");
    return -1;
  }
  g_Live2DWrapper.CoreLibrary = module;
  Log_AddUtf16(u"Live2DCubismCore.dll の読み込みに成功しました\n");
  for (int i = 0; i < LIVE2D_API_COUNT; ++i) {
    g_Live2DWrapper.Api[i] = reinterpret_cast<void *>(GetProcAddress(module, Live2DApiNames[i].Plain));
  }
  if (g_Live2DWrapper.Api[0] != nullptr) return Live2DWrapper_CheckApi(g_Live2DWrapper.Api, false, 1);
  for (int i = 0; i < LIVE2D_API_COUNT; ++i) {
    g_Live2DWrapper.ApiDecorated[i] = reinterpret_cast<void *>(GetProcAddress(module, Live2DApiNames[i].Decorated));
  }
  return Live2DWrapper_CheckApi(g_Live2DWrapper.ApiDecorated, true, 0);
}

void Live2DWrapper_UnloadCoreLibrary(void) {
  if (g_Live2DWrapper.CoreLibrary != nullptr) FreeLibrary(static_cast<HMODULE>(g_Live2DWrapper.CoreLibrary));
  g_Live2DWrapper.CoreLibrary = nullptr;
  for (int i = 0; i < LIVE2D_API_COUNT; ++i) g_Live2DWrapper.Api[i] = g_Live2DWrapper.ApiDecorated[i] = nullptr;
}

int Live2DWrapper_InitializePlatform(void) {
  if (Live2DWrapper_LoadCoreLibrary() < 0) return -1;
  // Live2D draws only through a Direct3D device, with the shaders of its version.
  const int api = g_GraphicsSystem.HardwareActive ? g_GraphicsPlatform.GraphicsAPI : 0;
  g_Live2DWrapper.Direct3D11 = api == 2;
  if (api == 1) return Live2DWrapper_SetupShaderPack(&g_Live2DWrapper.ShaderPackD3D9);
  if (api == 2) return Live2DWrapper_SetupShaderPack(&g_Live2DWrapper.ShaderPackD3D11);
  return -1;
}

int Live2DWrapper_TerminatePlatform(void) {
  Live2DWrapper_UnloadCoreLibrary();
  return 0;
}
