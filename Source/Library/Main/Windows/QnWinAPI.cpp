// Windows function table: each system library is loaded from the system directory only (never a
// same-named DLL beside the program) and each entry looked up by name, so that a missing library or
// function leaves a null entry. The wide wrappers call the narrow entries, converting their texts
// with QnChar, on hosts whose wide functions do not work. Owns g_WinAPI.

#include "QnWinAPI.h"
#include "QnChar.h"
#include "QnMemory.h"

#include <cstddef>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int WINAPI_PROBE_UNITS = 1024;
// Also the size of the buffer that each WinAPI_NarrowText embeds, so a wrapper converting three
// texts, such as WinAPI_CreateDCW, takes over 1.5 KB of stack; raising it raises the stack use of
// each such call.
static constexpr int WINAPI_LOCAL_TEXT_BYTES = 512;
static constexpr int WINAPI_CURRENT_DIRECTORY_BYTES = 1024;
static constexpr int WINAPI_TEMP_PATH_BYTES = 261;

// ---- State ---------------------------------------------------------------------------------------

WINAPI_TABLE g_WinAPI;
// Null until Platform_SetMainThreadCall installs a hook. While it is null, WinAPI_CallOnMainThread
// returns -1 and a main-thread WinAPI_CoCreateInstance returns E_FAIL.
static PLATFORM_MAIN_THREAD_CALL g_WinAPIMainThreadCall = nullptr;

// ---- Internal functions --------------------------------------------------------------------------

static HMODULE WinAPI_LoadSystemLibrary(const char *name) {
  // Holds up to 63 characters and the terminator; a longer name would be cut and the load would
  // then fail or find another file. Each char is widened as it stands, which is correct for plain
  // ASCII file names only.
  wchar_t wide[64];
  size_t i = 0;
  for (; name[i] != 0 && i + 1 < sizeof(wide) / sizeof(wide[0]); ++i) wide[i] = wchar_t(name[i]);
  wide[i] = 0;
  // Called directly and not through g_WinAPI, because this call is what makes it possible to fill
  // the table.
  return LoadLibraryExW(wide, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// ENTRY is deduced from the table field passed in, so the address takes on exactly the signature
// declared for that field. A null module writes null too, which clears whatever the field held
// before.
template <typename ENTRY> static void WinAPI_Lookup(HMODULE module, const char *name, ENTRY *entry) {
  *entry = module != nullptr ? reinterpret_cast<ENTRY>(reinterpret_cast<void *>(GetProcAddress(module, name))) : nullptr;
}

// A text argument converted to the narrow encoding: on the stack up to 512 bytes, else from the
// library allocator. Failed() when the block could not be had.
class WinAPI_NarrowText {
 public:
  WinAPI_NarrowText(const wchar_t *wide, int line) {
    // A null text is not a failure: text_ stays null and Failed() stays false, so optional
    // arguments reach the narrow entry as null.
    if (wide == nullptr) return;
    size_t length = 0;
    while (wide[length] != 0) ++length;
    // Up to six narrow bytes are reserved for each wide unit, and 16 more for the terminator and
    // some slack. 82 units need 82 * 6 + 16 = 508 bytes and stay on the stack; 83 need 514 and go
    // to the allocator.
    size_t bytes = length * 6 + 16;
    text_ = local_;
    if (bytes > WINAPI_LOCAL_TEXT_BYTES) {
      block_ = static_cast<char *>(Memory_Alloc(bytes, __FILE__, line));
      if (block_ == nullptr) {
        // Get() returns null here just as it does for a null argument, so only Failed() tells the
        // two apart. Wrappers must test it before the call, or the platform would see an omitted
        // argument.
        failed_ = true;
        text_ = nullptr;
        return;
      }
      text_ = block_;
    } else {
      // The conversion is told the whole local buffer and not just the estimate, so a short text
      // has all 512 bytes available.
      bytes = sizeof(local_);
    }
    Char_ConvertString(wide, -1, Char_GetWideFormat(), text_, int64_t(bytes), Char_GetNarrowFormat());
  }
  // block_ is null for a text that fitted the stack buffer, so Memory_Free gets null in that case.
  ~WinAPI_NarrowText() { Memory_Free(block_); }
  // A copy would free the same block twice, and its text_ could point into the local buffer of an
  // object already gone.
  WinAPI_NarrowText(const WinAPI_NarrowText &) = delete;
  WinAPI_NarrowText &operator=(const WinAPI_NarrowText &) = delete;
  // The pointer lives as long as this object. Wrappers keep the object as a local, so it outlasts
  // the platform call that reads the text.
  const char *Get() const { return text_; }
  bool Failed() const { return failed_; }

 private:
  char local_[WINAPI_LOCAL_TEXT_BYTES];
  char *block_ = nullptr;
  char *text_ = nullptr;
  bool failed_ = false;
};

// Declares a named local in the wrapper's own scope, not a temporary, so the text lasts until the
// wrapper returns. __LINE__ makes an allocation carry the line of the wrapper that asked for it.
#define WINAPI_NARROW(variable, text) WinAPI_NarrowText variable((text), __LINE__)

// Narrow text back into a caller's wide buffer of the given size in bytes.
static void WinAPI_Widen(const char *narrow, wchar_t *wide, int64_t bytes) {
  // A null buffer, or one without room for a single wide unit, is left untouched, so a wrapper may
  // pass on a caller's count of 0 without a test of its own.
  if (wide == nullptr || bytes < int64_t(sizeof(wchar_t))) return;
  Char_ConvertString(narrow, -1, Char_GetNarrowFormat(), wide, bytes, Char_GetWideFormat());
}

// The two structures differ in the width of their two texts, which shifts all that follows them.
// The copy therefore goes in pieces: device name, the block between the names, form name, and the
// block after it.
static void WinAPI_CopyDevModeToNarrow(const DEVMODEW *wide, DEVMODEA *narrow) {
  std::memset(narrow, 0, sizeof(*narrow));
  Char_ConvertString(wide->dmDeviceName, CCHDEVICENAME, Char_GetWideFormat(), narrow->dmDeviceName, CCHDEVICENAME,
                     Char_GetNarrowFormat());
  // Both offsets are taken from the wide structure and only their difference is used. The fields
  // between the two names have the same types in both forms, so the block is 38 bytes in each,
  // although it starts at 64 in the wide one and at 32 in the narrow one.
  std::memcpy(&narrow->dmSpecVersion, &wide->dmSpecVersion, offsetof(DEVMODEW, dmFormName) - offsetof(DEVMODEW, dmSpecVersion));
  Char_ConvertString(wide->dmFormName, CCHFORMNAME, Char_GetWideFormat(), narrow->dmFormName, CCHFORMNAME,
                     Char_GetNarrowFormat());
  std::memcpy(&narrow->dmLogPixels, &wide->dmLogPixels, sizeof(DEVMODEW) - offsetof(DEVMODEW, dmLogPixels));
  // The block copy above brought over the wide dmSize, 220, where the narrow structure has 156
  // bytes. The extra size must be 0 because driver data that may follow the caller's structure is
  // not copied.
  narrow->dmSize = sizeof(DEVMODEA);
  narrow->dmDriverExtra = 0;
}

// The reverse of WinAPI_CopyDevModeToNarrow, in the same four pieces, except that the caller's own
// sizes survive.
static void WinAPI_CopyDevModeToWide(const DEVMODEA *narrow, DEVMODEW *wide) {
  // Saved first because the block copy from dmSpecVersion runs over both fields; without this the
  // caller would get back the size of the narrow structure.
  WORD size = wide->dmSize, extra = wide->dmDriverExtra;
  WinAPI_Widen(reinterpret_cast<const char *>(narrow->dmDeviceName), wide->dmDeviceName, sizeof(wide->dmDeviceName));
  std::memcpy(&wide->dmSpecVersion, &narrow->dmSpecVersion, offsetof(DEVMODEA, dmFormName) - offsetof(DEVMODEA, dmSpecVersion));
  WinAPI_Widen(reinterpret_cast<const char *>(narrow->dmFormName), wide->dmFormName, sizeof(wide->dmFormName));
  std::memcpy(&wide->dmLogPixels, &narrow->dmLogPixels, sizeof(DEVMODEA) - offsetof(DEVMODEA, dmLogPixels));
  wide->dmSize = size;
  wide->dmDriverExtra = extra;
}

// Everything before cFileName consists of numbers and file times laid out alike in both forms, so
// one copy of 44 bytes moves it. Only the two names need converting.
static void WinAPI_CopyFindDataToWide(const WIN32_FIND_DATAA *narrow, WIN32_FIND_DATAW *wide) {
  std::memcpy(wide, narrow, offsetof(WIN32_FIND_DATAA, cFileName));
  WinAPI_Widen(narrow->cFileName, wide->cFileName, sizeof(wide->cFileName));
  WinAPI_Widen(narrow->cAlternateFileName, wide->cAlternateFileName, sizeof(wide->cAlternateFileName));
}

static int WinAPI_MainThreadCoCreate(void *arguments);

// Carries the arguments of one CoCreateInstance through the single void pointer that the
// main-thread hook accepts. The ids are held by value; Object is the caller's pointer, and the
// result is written straight through it.
struct WINAPI_COCREATE_REQUEST {
  CLSID ClassId;
  LPUNKNOWN Outer;
  DWORD Context;
  IID InterfaceId;
  LPVOID *Object;
};

// ---- Loading -------------------------------------------------------------------------------------

int WinAPI_Load(void) {
  // A second call does nothing, so the entries and Wide keep their values until WinAPI_Release
  // resets Loaded.
  if (g_WinAPI.Loaded == 1) return 0;
// The name serves both as the text to look up and as the table field, so a field must be spelled
// exactly like the function the DLL exports.
#define WINAPI_LOOKUP_ENTRY(name) WinAPI_Lookup(module, #name, &g_WinAPI.name);
// A module that is already held is not loaded again, which keeps one LoadLibrary for the one
// FreeLibrary in WinAPI_Release. When the library is missing, its entries are set to null, unless
// skip is set: then they keep the values they had.
#define WINAPI_LOAD_LIBRARY(prefix, file, entries, skip)                       \
  if (g_WinAPI.prefix##Module == nullptr) {                                    \
    g_WinAPI.prefix##Module = WinAPI_LoadSystemLibrary(file);                  \
    HMODULE module = g_WinAPI.prefix##Module;                                  \
    if (!(skip) || module != nullptr) { entries(WINAPI_LOOKUP_ENTRY) }         \
  }
  // Expands the loader once for each library in the list. A missing one does not stop the loop or
  // change the result, so a return of 0 does not prove that a given entry exists.
  QN_WINAPI_LIBRARIES(WINAPI_LOAD_LIBRARY)
#undef WINAPI_LOAD_LIBRARY
#undef WINAPI_LOOKUP_ENTRY

  WCHAR probe[WINAPI_PROBE_UNITS];
  // 0xFFFF is not a character, so it cannot begin a real path. If it is still there after the
  // call, the wide function is absent or wrote nothing, and Wide becomes 0, which sends the
  // wrappers to the narrow entries.
  probe[0] = 0xFFFF;
  if (g_WinAPI.GetCurrentDirectoryW != nullptr) g_WinAPI.GetCurrentDirectoryW(WINAPI_PROBE_UNITS, probe);
  g_WinAPI.Wide = probe[0] != 0xFFFF ? 1 : 0;
  // Set last, after the entries and Wide have their values.
  g_WinAPI.Loaded = 1;
  return 0;
}

// Afterwards WinAPI_Load can fill the table again. Wide is not reset here, but the next load works
// it out anew.
int WinAPI_Release(void) {
  if (g_WinAPI.Loaded == 0) return 0;
#define WINAPI_CLEAR_ENTRY(name) g_WinAPI.name = nullptr;
// The entries are cleared along with the module because their addresses may point into an unloaded
// DLL. Entries of a library that was never loaded are not touched.
#define WINAPI_RELEASE_LIBRARY(prefix, entries)  \
  if (g_WinAPI.prefix##Module != nullptr) {      \
    FreeLibrary(g_WinAPI.prefix##Module);        \
    g_WinAPI.prefix##Module = nullptr;           \
    entries(WINAPI_CLEAR_ENTRY)                  \
  }
  // This list is kept by hand, while loading walks QN_WINAPI_LIBRARIES. A library added there
  // needs a line here too, or its module stays loaded and its entries stay set after the release.
  WINAPI_RELEASE_LIBRARY(Dwmapi, QN_WINAPI_DWMAPI)
  WINAPI_RELEASE_LIBRARY(Winmm, QN_WINAPI_WINMM)
  WINAPI_RELEASE_LIBRARY(Kernel32, QN_WINAPI_KERNEL32)
  WINAPI_RELEASE_LIBRARY(Ole32, QN_WINAPI_OLE32)
  WINAPI_RELEASE_LIBRARY(OleAut32, QN_WINAPI_OLEAUT32)
  WINAPI_RELEASE_LIBRARY(Comctl32, QN_WINAPI_COMCTL32)
  WINAPI_RELEASE_LIBRARY(Ole32Second, QN_WINAPI_OLE32_2)
  WINAPI_RELEASE_LIBRARY(User32, QN_WINAPI_USER32)
  WINAPI_RELEASE_LIBRARY(Gdi32, QN_WINAPI_GDI32)
  WINAPI_RELEASE_LIBRARY(Advapi32, QN_WINAPI_ADVAPI32)
  WINAPI_RELEASE_LIBRARY(Shell32, QN_WINAPI_SHELL32)
  WINAPI_RELEASE_LIBRARY(Ntdll, QN_WINAPI_NTDLL)
  WINAPI_RELEASE_LIBRARY(Mfplat, QN_WINAPI_MFPLAT)
  WINAPI_RELEASE_LIBRARY(Mfreadwrite, QN_WINAPI_MFREADWRITE)
  WINAPI_RELEASE_LIBRARY(Propsys, QN_WINAPI_PROPSYS)
  WINAPI_RELEASE_LIBRARY(Usp10, QN_WINAPI_USP10)
  WINAPI_RELEASE_LIBRARY(Shcore, QN_WINAPI_SHCORE)
  WINAPI_RELEASE_LIBRARY(Ws2_32, QN_WINAPI_WS2_32)
  WINAPI_RELEASE_LIBRARY(Imm32, QN_WINAPI_IMM32)
#undef WINAPI_RELEASE_LIBRARY
#undef WINAPI_CLEAR_ENTRY
  g_WinAPI.Loaded = 0;
  return 0;
}

// Forces the wrappers onto the wide or the narrow path and returns the earlier setting, so that a
// test can put it back.
int WinAPI_SetWideForTest(int wide) {
  // Must come before the assignment: WinAPI_Load computes Wide itself, so a load that ran later
  // would overwrite the forced value.
  WinAPI_Setup();
  int previous = g_WinAPI.Wide;
  g_WinAPI.Wide = wide ? 1 : 0;
  return previous;
}

// ---- COM on the main thread ----------------------------------------------------------------------

void Platform_SetMainThreadCall(PLATFORM_MAIN_THREAD_CALL call) { g_WinAPIMainThreadCall = call; }

// The function's result comes back through the hook. The -1 for a missing function or hook looks
// the same as a -1 returned by the function itself.
int WinAPI_CallOnMainThread(int (*function)(void *arguments), void *arguments) {
  if (function == nullptr || g_WinAPIMainThreadCall == nullptr) return -1;
  return g_WinAPIMainThreadCall(function, arguments);
}

// Runs on the thread chosen by the hook and unpacks the request made in WinAPI_CoCreateInstance.
// It does not test the entry for null, since that function did so before handing the request over.
static int WinAPI_MainThreadCoCreate(void *arguments) {
  WINAPI_COCREATE_REQUEST *request = static_cast<WINAPI_COCREATE_REQUEST *>(arguments);
  // The HRESULT travels as an int of the same 32 bits: E_FAIL, 0x80004005, becomes -2147467259 and
  // is turned back into the same bits by the caller's cast.
  return int(g_WinAPI.CoCreateInstance(request->ClassId, request->Outer, request->Context, request->InterfaceId,
                                       request->Object));
}

// With mainThread set, the object is created through the hook, and so in the COM apartment of the
// thread the hook runs on; otherwise it is created on the calling thread. Where the entry or the
// needed hook is missing, the result is E_FAIL and object is not written.
HRESULT WinAPI_CoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId, LPVOID *object,
                                int mainThread) {
  WinAPI_Setup();
  if (g_WinAPI.CoCreateInstance == nullptr) return E_FAIL;
  if (!mainThread) return g_WinAPI.CoCreateInstance(classId, outer, context, interfaceId, object);
  if (g_WinAPIMainThreadCall == nullptr) return E_FAIL;
  // The request lives on this stack frame, so the hook has to run the function to its end before
  // it returns. A hook that only queued the call would leave it reading a dead frame.
  WINAPI_COCREATE_REQUEST request = {classId, outer, context, interfaceId, object};
  return HRESULT(g_WinAPIMainThreadCall(WinAPI_MainThreadCoCreate, &request));
}

// ---- Wrappers with a narrow fallback -------------------------------------------------------------

DWORD WinAPI_CharLowerBuffW(LPWSTR text, DWORD length) {
  // Comes before Wide is read, here and in the wrappers below, because Wide and the entries get
  // their values only when the table is loaded.
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.CharLowerBuffW(text, length);
  for (DWORD i = 0; text != nullptr && text[i] != 0; ++i) {
    // Only the ASCII letters change: L'A' is 65 and becomes 65 + 32 = 97. An accented capital
    // stays as it is, unlike with the system's own function.
    if (text[i] >= L'A' && text[i] <= L'Z') text[i] = wchar_t(text[i] + (L'a' - L'A'));
  }
  return length;
}

HDC WinAPI_CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const DEVMODEW *mode) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.CreateDCW(driver, device, output, mode);
  WINAPI_NARROW(a, driver);
  WINAPI_NARROW(b, device);
  WINAPI_NARROW(c, output);
  // All the texts are tested together before the call, so a device context is never opened with a
  // name that silently turned into null.
  if (a.Failed() || b.Failed() || c.Failed()) return nullptr;
  DEVMODEA narrowMode;
  if (mode != nullptr) WinAPI_CopyDevModeToNarrow(mode, &narrowMode);
  // A null mode must stay null so that the driver's default settings apply; narrowMode is not
  // filled in that case and must not be passed.
  return g_WinAPI.CreateDCA(a.Get(), b.Get(), c.Get(), mode != nullptr ? &narrowMode : nullptr);
}

HANDLE WinAPI_CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE templateFile) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.CreateFileW(path, access, share, security, disposition, flags, templateFile);
  WINAPI_NARROW(narrow, path);
  // The platform's own failure value: every caller tests for it, and null would pass as a file.
  if (narrow.Failed()) return INVALID_HANDLE_VALUE;
  return g_WinAPI.CreateFileA(narrow.Get(), access, share, security, disposition, flags, templateFile);
}

BOOL WinAPI_DeleteFileW(LPCWSTR path) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.DeleteFileW(path);
  WINAPI_NARROW(narrow, path);
  // 0 is the platform's own failure value for this call, so callers need no extra test for a text
  // that could not be converted.
  if (narrow.Failed()) return 0;
  return g_WinAPI.DeleteFileA(narrow.Get());
}

BOOL WinAPI_SetCurrentDirectoryW(LPCWSTR path) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.SetCurrentDirectoryW(path);
  WINAPI_NARROW(narrow, path);
  if (narrow.Failed()) return 0;
  return g_WinAPI.SetCurrentDirectoryA(narrow.Get());
}

HFONT WinAPI_CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charset, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) {
    return g_WinAPI.CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charset,
                                outPrecision, clipPrecision, quality, pitchAndFamily, faceName);
  }
  WINAPI_NARROW(narrow, faceName);
  // Without this test a failed conversion would pass a null face name and yield some default font
  // in place of an error.
  if (narrow.Failed()) return nullptr;
  return g_WinAPI.CreateFontA(height, width, escapement, orientation, weight, italic, underline, strikeOut, charset,
                              outPrecision, clipPrecision, quality, pitchAndFamily, narrow.Get());
}

HWND WinAPI_CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) {
    return g_WinAPI.CreateWindowExW(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance,
                                    param);
  }
  // A class atom passes as it is.
  bool atom = IS_INTRESOURCE(className);
  // An atom is a small number in a pointer's place, for example 0xC001, and measuring it as a text
  // would read from that address. The converter gets null, and the call below passes the original
  // value on.
  WINAPI_NARROW(narrowClass, atom ? nullptr : className);
  WINAPI_NARROW(narrowName, windowName);
  if (narrowClass.Failed() || narrowName.Failed()) return nullptr;
  return g_WinAPI.CreateWindowExA(exStyle, atom ? reinterpret_cast<LPCSTR>(className) : narrowClass.Get(), narrowName.Get(),
                                  style, x, y, width, height, parent, menu, instance, param);
}

HWND WinAPI_FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.FindWindowW(className, windowName);
  WINAPI_NARROW(narrowClass, className);
  // A null title stays null, which makes the search accept windows with any title.
  WINAPI_NARROW(narrowName, windowName);
  if (narrowClass.Failed() || narrowName.Failed()) return nullptr;
  return g_WinAPI.FindWindowA(narrowClass.Get(), narrowName.Get());
}

UINT WinAPI_DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT count) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.DragQueryFileW(drop, index, file, count);
  // Without a buffer the call only asks for a number, either the count of dropped files or the
  // length of one name, so there is no text to convert.
  if (file == nullptr) return g_WinAPI.DragQueryFileA(drop, index, nullptr, 0);
  char narrow[MAX_PATH * 2];
  UINT result = g_WinAPI.DragQueryFileA(drop, index, narrow, sizeof(narrow));
  // count is in wide units and WinAPI_Widen wants bytes, so 260 units become 520 bytes. The
  // product is formed in 64 bits and cannot overflow for a large count.
  WinAPI_Widen(narrow, file, int64_t(count) * 2);
  return result;
}

BOOL WinAPI_EnumDisplayDevicesW(LPCWSTR device, DWORD index, PDISPLAY_DEVICEW displayDevice, DWORD flags) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.EnumDisplayDevicesW(device, index, displayDevice, flags);
  WINAPI_NARROW(narrow, device);
  if (narrow.Failed() || displayDevice == nullptr) return 0;
  DISPLAY_DEVICEA result;
  std::memset(&result, 0, sizeof(result));
  // The platform demands the size of the narrow structure here. The caller's own cb is never read
  // or changed on this path.
  result.cb = sizeof(result);
  BOOL ok = g_WinAPI.EnumDisplayDevicesA(narrow.Get(), index, &result, flags);
  // Copied even when the call fails. The result was zeroed beforehand, so a failed query does not
  // hand stray stack bytes to the caller.
  displayDevice->StateFlags = result.StateFlags;
  WinAPI_Widen(result.DeviceName, displayDevice->DeviceName, sizeof(displayDevice->DeviceName));
  WinAPI_Widen(result.DeviceString, displayDevice->DeviceString, sizeof(displayDevice->DeviceString));
  WinAPI_Widen(result.DeviceID, displayDevice->DeviceID, sizeof(displayDevice->DeviceID));
  WinAPI_Widen(result.DeviceKey, displayDevice->DeviceKey, sizeof(displayDevice->DeviceKey));
  return ok;
}

BOOL WinAPI_EnumDisplaySettingsW(LPCWSTR device, DWORD modeIndex, DEVMODEW *mode) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.EnumDisplaySettingsW(device, modeIndex, mode);
  WINAPI_NARROW(narrow, device);
  if (narrow.Failed() || mode == nullptr) return 0;
  DEVMODEA result;
  std::memset(&result, 0, sizeof(result));
  // The platform reads dmSize to learn which form it may fill; dmDriverExtra stays 0 from the
  // memset, so no driver data is written behind the structure.
  result.dmSize = sizeof(result);
  BOOL ok = g_WinAPI.EnumDisplaySettingsA(narrow.Get(), modeIndex, &result);
  WinAPI_CopyDevModeToWide(&result, mode);
  return ok;
}

int WinAPI_EnumFontFamiliesExW(HDC dc, LPLOGFONTW logFont, FONTENUMPROCW proc, LPARAM param, DWORD flags) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.EnumFontFamiliesExW(dc, logFont, proc, param, flags);
  // There is no narrow path: proc expects wide font structures, which EnumFontFamiliesExA would
  // not deliver. The callback is not run, and -1 is returned.
  return -1;
}

HANDLE WinAPI_FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.FindFirstFileW(pattern, data);
  WINAPI_NARROW(narrow, pattern);
  if (narrow.Failed()) return INVALID_HANDLE_VALUE;  // as CreateFileW: null would pass as a search
  WIN32_FIND_DATAA result;
  HANDLE find = g_WinAPI.FindFirstFileA(narrow.Get(), &result);
  // The data is copied only for a real handle, since after a failed search the local structure was
  // never filled. A null data pointer is accepted and gives just the handle.
  if (find != INVALID_HANDLE_VALUE && data != nullptr) WinAPI_CopyFindDataToWide(&result, data);
  return find;
}

BOOL WinAPI_FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.FindNextFileW(find, data);
  WIN32_FIND_DATAA result;
  BOOL ok = g_WinAPI.FindNextFileA(find, &result);
  // At the end of the search ok is 0 and the caller's data keeps the previous entry.
  if (ok && data != nullptr) WinAPI_CopyFindDataToWide(&result, data);
  return ok;
}

DWORD WinAPI_GetCharacterPlacementW(HDC dc, LPCWSTR text, int count, int maxExtent, LPGCP_RESULTSW results, DWORD flags) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.GetCharacterPlacementW(dc, text, count, maxExtent, results, flags);
  // No narrow fallback: 0 is the call's failure value, and results is left as the caller set it.
  return 0;
}

DWORD WinAPI_GetCurrentDirectoryW(DWORD length, LPWSTR buffer) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.GetCurrentDirectoryW(length, buffer);
  char narrow[WINAPI_CURRENT_DIRECTORY_BYTES];
  DWORD result = g_WinAPI.GetCurrentDirectoryA(sizeof(narrow), narrow);
  if (result == 0 || result >= sizeof(narrow)) return result == 0 ? 0 : result * 2;
  WinAPI_Widen(narrow, buffer, length);
  return result * 2;
}

DWORD WinAPI_GetGlyphOutlineW(HDC dc, UINT character, UINT format, LPGLYPHMETRICS metrics, DWORD bufferSize,
                              LPVOID buffer, const MAT2 *matrix) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.GetGlyphOutlineW(dc, character, format, metrics, bufferSize, buffer, matrix);
  // character is a single code and not a text, so it is mapped by value between the two encodings
  // and needs no buffer.
  UINT narrow = Char_ConvertCode(character, Char_GetWideFormat(), Char_GetNarrowFormat());
  return g_WinAPI.GetGlyphOutlineA(dc, narrow, format, metrics, bufferSize, buffer, matrix);
}

BOOL WinAPI_GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.GetMenuItemInfoW(menu, item, byPosition, info);
  if (info == nullptr) return 0;
  static char text[1024];  // the menu code calls this on the main thread only
  MENUITEMINFOA narrow;
  // The narrow and wide structures have the same layout and differ only in the type of the text
  // pointer, so a plain byte copy carries the request over, and later the answer back.
  std::memcpy(&narrow, info, sizeof(narrow));
  narrow.cbSize = sizeof(narrow);
  // MFT_STRING is 0, so it cannot be tested as a bit; the whole type has to be equal. What counts
  // is the type the caller asked with, not the one the menu item turns out to have.
  bool stringItem = (info->fMask & MIIM_TYPE) != 0 && info->fType == MFT_STRING;
  if (stringItem) {
    // The narrow call must not write into the caller's wide buffer, so the text goes to the local
    // one first and is widened afterwards.
    narrow.dwTypeData = text;
    narrow.cch = sizeof(text);
  }
  BOOL ok = g_WinAPI.GetMenuItemInfoA(menu, item, byPosition, &narrow);
  // Saved before the answer is copied over the whole structure, which would otherwise replace the
  // caller's buffer pointer, its count and the structure size with the narrow ones.
  LPWSTR callerText = info->dwTypeData;
  UINT callerCount = info->cch;
  UINT size = info->cbSize;
  std::memcpy(info, &narrow, sizeof(narrow));
  info->cbSize = size;
  if (stringItem) {
    info->dwTypeData = callerText;
    // The caller gets back the capacity it passed in, not the length of the text.
    info->cch = callerCount;
    if (ok) WinAPI_Widen(text, callerText, int64_t(callerCount) * 2);
  } else {
    info->dwTypeData = reinterpret_cast<LPWSTR>(narrow.dwTypeData);
  }
  return ok;
}

HMODULE WinAPI_GetModuleHandleW(LPCWSTR moduleName) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.GetModuleHandleW(moduleName);
  WINAPI_NARROW(narrow, moduleName);
  // Needed because a null name has a meaning of its own here: it asks for the program's module. A
  // failed conversion must not turn into that question.
  if (narrow.Failed()) return nullptr;
  return g_WinAPI.GetModuleHandleA(narrow.Get());
}

BOOL WinAPI_GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  WinAPI_Setup();
  // Only the extended structure, 104 bytes in its wide form, holds a device name that needs
  // converting. The plain one of 40 bytes has no text and goes straight to either entry, as does a
  // null info.
  if (g_WinAPI.Wide || info == nullptr || info->cbSize < sizeof(MONITORINFOEXW)) {
    return g_WinAPI.Wide ? g_WinAPI.GetMonitorInfoW(monitor, info) : g_WinAPI.GetMonitorInfoA(monitor, info);
  }
  MONITORINFOEXA narrow;
  std::memset(&narrow, 0, sizeof(narrow));
  narrow.cbSize = sizeof(narrow);
  BOOL ok = g_WinAPI.GetMonitorInfoA(monitor, &narrow);
  // This cast holds because the size test above sent smaller structures away; writing szDevice
  // into a plain MONITORINFO would run past its end.
  MONITORINFOEXW *wide = reinterpret_cast<MONITORINFOEXW *>(info);
  wide->rcMonitor = narrow.rcMonitor;
  wide->rcWork = narrow.rcWork;
  wide->dwFlags = narrow.dwFlags;
  WinAPI_Widen(narrow.szDevice, wide->szDevice, sizeof(wide->szDevice));
  return ok;
}

UINT WinAPI_GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.GetTempFileNameW(path, prefix, unique, tempFileName);
  WINAPI_NARROW(narrowPath, path);
  WINAPI_NARROW(narrowPrefix, prefix);
  if (narrowPath.Failed() || narrowPrefix.Failed()) return 0;
  char name[MAX_PATH * 2];
  UINT result = g_WinAPI.GetTempFileNameA(narrowPath.Get(), narrowPrefix.Get(), unique, name);
  // The function has no length argument, so the caller's buffer must hold MAX_PATH wide units: 260
  // units of two bytes, 520 bytes. On failure it is not written.
  if (result != 0) WinAPI_Widen(name, tempFileName, MAX_PATH * 2);
  return result;
}

DWORD WinAPI_GetTempPathW(DWORD length, LPWSTR buffer) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.GetTempPathW(length, buffer);
  char narrow[WINAPI_TEMP_PATH_BYTES];
  DWORD result = g_WinAPI.GetTempPathA(sizeof(narrow), narrow);
  if (result != 0 && result < sizeof(narrow)) WinAPI_Widen(narrow, buffer, length);
  return result;
}

BOOL WinAPI_GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.GetTextExtentPoint32W(dc, text, count, size);
  WINAPI_NARROW(narrow, text);
  if (narrow.Failed()) return 0;
  return g_WinAPI.GetTextExtentPoint32A(dc, narrow.Get(), count, size);
}

BOOL WinAPI_TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.TextOutW(dc, x, y, text, count);
  WINAPI_NARROW(narrow, text);
  if (narrow.Failed()) return 0;
  return g_WinAPI.TextOutA(dc, x, y, narrow.Get(), count);
}

BOOL WinAPI_GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.GetTextMetricsW(dc, metrics);
  if (metrics == nullptr) return 0;
  TEXTMETRICA narrow;
  BOOL ok = g_WinAPI.GetTextMetricsA(dc, &narrow);
  // The fields before tmFirstChar are eleven 32-bit numbers, 44 bytes, with equal offsets in both
  // forms. From there on, the four character fields are one byte wide in the narrow form and two
  // in the wide one, so the rest is assigned field by field.
  std::memcpy(metrics, &narrow, offsetof(TEXTMETRICA, tmFirstChar));
  metrics->tmFirstChar = BYTE(narrow.tmFirstChar);
  metrics->tmLastChar = BYTE(narrow.tmLastChar);
  metrics->tmDefaultChar = BYTE(narrow.tmDefaultChar);
  metrics->tmBreakChar = BYTE(narrow.tmBreakChar);
  metrics->tmItalic = narrow.tmItalic;
  metrics->tmUnderlined = narrow.tmUnderlined;
  metrics->tmStruckOut = narrow.tmStruckOut;
  metrics->tmPitchAndFamily = narrow.tmPitchAndFamily;
  metrics->tmCharSet = narrow.tmCharSet;
  return ok;
}

BOOL WinAPI_GetVersionExW(LPOSVERSIONINFOW info) {
  WinAPI_Setup();
  // Tested before the choice of path, so a null info gives 0 on wide hosts as well.
  if (info == nullptr) return 0;
  if (g_WinAPI.Wide) return g_WinAPI.GetVersionExW(info);
  OSVERSIONINFOA narrow;
  std::memset(&narrow, 0, sizeof(narrow));
  narrow.dwOSVersionInfoSize = sizeof(narrow);
  BOOL ok = g_WinAPI.GetVersionExA(&narrow);
  // Only the basic fields are written. The caller's size field stays as it was, and if it passed
  // the extended structure, the service pack and product fields are not filled on this path.
  info->dwMajorVersion = narrow.dwMajorVersion;
  info->dwMinorVersion = narrow.dwMinorVersion;
  info->dwBuildNumber = narrow.dwBuildNumber;
  info->dwPlatformId = narrow.dwPlatformId;
  WinAPI_Widen(narrow.szCSDVersion, info->szCSDVersion, sizeof(info->szCSDVersion));
  return ok;
}

int WinAPI_MessageBoxW(HWND window, LPCWSTR text, LPCWSTR caption, UINT type) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.MessageBoxW(window, text, caption, type);
  WINAPI_NARROW(narrowText, text);
  WINAPI_NARROW(narrowCaption, caption);
  // 0 is the failure value of a message box and no button has that id, so the caller cannot
  // mistake it for an answer.
  if (narrowText.Failed() || narrowCaption.Failed()) return 0;
  return g_WinAPI.MessageBoxA(window, narrowText.Get(), narrowCaption.Get(), type);
}

void WinAPI_OutputDebugStringW(LPCWSTR text) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) {
    g_WinAPI.OutputDebugStringW(text);
    return;
  }
  WINAPI_NARROW(narrow, text);
  // A text that cannot be converted is dropped without a sign, as the function has no result to
  // report it with.
  if (!narrow.Failed()) g_WinAPI.OutputDebugStringA(narrow.Get());
}

LONG WinAPI_RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameLength) {
  WinAPI_Setup();
  if (g_WinAPI.RegEnumKeyW == nullptr && g_WinAPI.RegEnumKeyA == nullptr) return -1;
  if (g_WinAPI.Wide) return g_WinAPI.RegEnumKeyW(key, index, name, nameLength);
  char narrow[MAX_PATH * 2];
  LONG result = g_WinAPI.RegEnumKeyA(key, index, narrow, sizeof(narrow));
  // Only a success has filled the buffer. At the end of the keys the result is an error code, and
  // name stays untouched.
  if (result == ERROR_SUCCESS) WinAPI_Widen(narrow, name, int64_t(nameLength) * 2);
  return result;
}

LONG WinAPI_RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.RegOpenKeyW(key, subKey, result);
  WINAPI_NARROW(narrow, subKey);
  // Any value other than ERROR_SUCCESS, which is 0, means failure to the callers, so -1 will do.
  // The key handle behind result is not written.
  if (narrow.Failed()) return -1;
  return g_WinAPI.RegOpenKeyA(key, narrow.Get(), result);
}

LONG WinAPI_RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.RegOpenKeyExW(key, subKey, options, access, result);
  WINAPI_NARROW(narrow, subKey);
  if (narrow.Failed()) return -1;
  return g_WinAPI.RegOpenKeyExA(key, narrow.Get(), options, access, result);
}

LONG WinAPI_RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD dataSize) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.RegQueryValueExW(key, valueName, reserved, type, data, dataSize);
  WINAPI_NARROW(narrow, valueName);
  if (narrow.Failed()) return -1;
  return g_WinAPI.RegQueryValueExA(key, narrow.Get(), reserved, type, data, dataSize);
}

ATOM WinAPI_RegisterClassExW(const WNDCLASSEXW *windowClass) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.RegisterClassExW(windowClass);
  if (windowClass == nullptr) return 0;
  // A menu given by its resource number, or null for none, is no text and must not be measured; it
  // passes through unchanged below.
  bool menuAtom = IS_INTRESOURCE(windowClass->lpszMenuName);
  WINAPI_NARROW(menu, menuAtom ? nullptr : windowClass->lpszMenuName);
  WINAPI_NARROW(name, windowClass->lpszClassName);
  if (menu.Failed() || name.Failed()) return 0;
  WNDCLASSEXA narrow;
  // The two structures differ only in the types of their text pointers, so style, window
  // procedure, icons and the rest move in one copy, and both pointers are then replaced.
  std::memcpy(&narrow, windowClass, sizeof(narrow));
  narrow.cbSize = sizeof(narrow);
  narrow.lpszMenuName = menuAtom ? reinterpret_cast<LPCSTR>(windowClass->lpszMenuName) : menu.Get();
  narrow.lpszClassName = name.Get();
  // A class registered through the narrow entry has its window procedure called with narrow text
  // in messages, which is why the default window procedure also switches to its narrow form. menu
  // and name are locals that live until this call is over.
  return g_WinAPI.RegisterClassExA(&narrow);
}

BOOL WinAPI_SetWindowTextW(HWND window, LPCWSTR text) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.SetWindowTextW(window, text);
  WINAPI_NARROW(narrow, text);
  if (narrow.Failed()) return 0;
  return g_WinAPI.SetWindowTextA(window, narrow.Get());
}

BOOL WinAPI_UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.UnregisterClassW(className, instance);
  WINAPI_NARROW(narrow, className);
  if (narrow.Failed()) return 0;
  return g_WinAPI.UnregisterClassA(narrow.Get(), instance);
}

BOOL WinAPI_VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.VerifyVersionInfoW(info, typeMask, conditionMask);
  if (info == nullptr) return 0;
  OSVERSIONINFOEXA narrow;
  std::memset(&narrow, 0, sizeof(narrow));
  narrow.dwOSVersionInfoSize = sizeof(narrow);
  // The fields are assigned one by one because the service pack text is 128 bytes here and 256 in
  // the wide form, so the fields after it lie at different offsets. The two masks name fields and
  // not positions, and pass unchanged.
  narrow.dwMajorVersion = info->dwMajorVersion;
  narrow.dwMinorVersion = info->dwMinorVersion;
  narrow.dwBuildNumber = info->dwBuildNumber;
  narrow.dwPlatformId = info->dwPlatformId;
  Char_ConvertString(info->szCSDVersion, -1, Char_GetWideFormat(), narrow.szCSDVersion, sizeof(narrow.szCSDVersion),
                     Char_GetNarrowFormat());
  narrow.wServicePackMajor = info->wServicePackMajor;
  narrow.wServicePackMinor = info->wServicePackMinor;
  narrow.wSuiteMask = info->wSuiteMask;
  narrow.wProductType = info->wProductType;
  return g_WinAPI.VerifyVersionInfoA(&narrow, typeMask, conditionMask);
}

int WinAPI_lstrcmpW(LPCWSTR a, LPCWSTR b) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.lstrcmpW(a, b);
  // A null sorts before any text, and two nulls are equal.
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  size_t i = 0;
  while (a[i] != 0 && a[i] == b[i]) ++i;
  // Compares unit values, without the language rules of the system function: here "B" (66) comes
  // before "a" (97), while lstrcmpW puts "a" first. A text that is the start of the other is the
  // smaller, as its terminator 0 is below any unit.
  return a[i] == b[i] ? 0 : (a[i] < b[i] ? -1 : 1);
}

LPWSTR WinAPI_lstrcpyW(LPWSTR destination, LPCWSTR source) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.lstrcpyW(destination, source);
  size_t i = 0;
  // The test comes after the copy, so the terminator is copied as well. There is no limit:
  // destination needs room for the whole source and its terminator.
  do {
    destination[i] = source[i];
  } while (source[i++] != 0);
  return destination;
}

LPWSTR WinAPI_lstrcpynW(LPWSTR destination, LPCWSTR source, int count) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.lstrcpynW(destination, source, count);
  // With no room even for a terminator, destination is left as it was.
  if (count <= 0) return destination;
  int i = 0;
  // count includes the terminator: with count 4, "abcdef" gives "abc" and the 0, and with count 1
  // only the 0 is written.
  for (; i + 1 < count && source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}

int WinAPI_lstrlenW(LPCWSTR text) {
  WinAPI_Setup();
  if (g_WinAPI.Wide) return g_WinAPI.lstrlenW(text);
  int n = 0;
  while (text != nullptr && text[n] != 0) ++n;
  return n;
}

// Wrappers whose narrow fallback takes the same arguments.
LRESULT WinAPI_DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The default procedure has to match the kind of window class: WinAPI_RegisterClassExW follows
  // the same Wide flag, so both sides agree on the encoding of message texts as long as Wide does
  // not change in between.
  WinAPI_Setup();
  return g_WinAPI.Wide ? g_WinAPI.DefWindowProcW(window, message, wParam, lParam)
                       : g_WinAPI.DefWindowProcA(window, message, wParam, lParam);
}

LRESULT WinAPI_DispatchMessageW(const MSG *message) {
  WinAPI_Setup();
  return g_WinAPI.Wide ? g_WinAPI.DispatchMessageW(message) : g_WinAPI.DispatchMessageA(message);
}

LONG_PTR WinAPI_GetWindowLongPtrW(HWND window, int index) {
  WinAPI_Setup();
  return g_WinAPI.Wide ? g_WinAPI.GetWindowLongPtrW(window, index) : g_WinAPI.GetWindowLongPtrA(window, index);
}

BOOL WinAPI_IsDialogMessageW(HWND dialog, LPMSG message) {
  WinAPI_Setup();
  return g_WinAPI.Wide ? g_WinAPI.IsDialogMessageW(dialog, message) : g_WinAPI.IsDialogMessageA(dialog, message);
}

HCURSOR WinAPI_LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  WinAPI_Setup();
  // The cast converts nothing, so on the narrow path name must be a resource number such as
  // IDC_ARROW; a wide name would be read as narrow bytes.
  return g_WinAPI.Wide ? g_WinAPI.LoadCursorW(instance, name)
                       : g_WinAPI.LoadCursorA(instance, reinterpret_cast<LPCSTR>(name));
}

HICON WinAPI_LoadIconW(HINSTANCE instance, LPCWSTR name) {
  WinAPI_Setup();
  // As with WinAPI_LoadCursorW, only a resource number survives the cast on the narrow path.
  return g_WinAPI.Wide ? g_WinAPI.LoadIconW(instance, name) : g_WinAPI.LoadIconA(instance, reinterpret_cast<LPCSTR>(name));
}

BOOL WinAPI_PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove) {
  WinAPI_Setup();
  return g_WinAPI.Wide ? g_WinAPI.PeekMessageW(message, window, first, last, remove)
                       : g_WinAPI.PeekMessageA(message, window, first, last, remove);
}

BOOL WinAPI_PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WinAPI_Setup();
  return g_WinAPI.Wide ? g_WinAPI.PostMessageW(window, message, wParam, lParam)
                       : g_WinAPI.PostMessageA(window, message, wParam, lParam);
}

LRESULT WinAPI_SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WinAPI_Setup();
  // lParam is passed as it is. For a message that carries a text pointer, the sender must
  // therefore supply the encoding of the entry that is in use.
  return g_WinAPI.Wide ? g_WinAPI.SendMessageW(window, message, wParam, lParam)
                       : g_WinAPI.SendMessageA(window, message, wParam, lParam);
}

ULONG_PTR WinAPI_SetClassLongPtrW(HWND window, int index, LONG_PTR value) {
  WinAPI_Setup();
  return g_WinAPI.Wide ? g_WinAPI.SetClassLongPtrW(window, index, value) : g_WinAPI.SetClassLongPtrA(window, index, value);
}

LONG_PTR WinAPI_SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  WinAPI_Setup();
  // When index replaces the window procedure, the entry chosen here also decides whether the new
  // procedure is called with wide or narrow text.
  return g_WinAPI.Wide ? g_WinAPI.SetWindowLongPtrW(window, index, value)
                       : g_WinAPI.SetWindowLongPtrA(window, index, value);
}

// value is 32 bits wide even in a 64-bit program, so it suits styles and similar numbers; pointers
// need WinAPI_SetWindowLongPtrW.
LONG WinAPI_SetWindowLongW(HWND window, int index, LONG value) {
  WinAPI_Setup();
  return g_WinAPI.Wide ? g_WinAPI.SetWindowLongW(window, index, value) : g_WinAPI.SetWindowLongA(window, index, value);
}

BOOL WinAPI_SystemParametersInfoW(UINT action, UINT uiParam, PVOID pvParam, UINT winIni) {
  WinAPI_Setup();
  // pvParam is not converted, so for an action whose data holds text the caller must pass the form
  // that fits the current path.
  return g_WinAPI.Wide ? g_WinAPI.SystemParametersInfoW(action, uiParam, pvParam, winIni)
                       : g_WinAPI.SystemParametersInfoA(action, uiParam, pvParam, winIni);
}

int WinAPI_TranslateAcceleratorW(HWND window, HACCEL accelerators, LPMSG message) {
  WinAPI_Setup();
  // A nonzero result means the message has been handled as a command, and the message loop must
  // not dispatch it again.
  return g_WinAPI.Wide ? g_WinAPI.TranslateAcceleratorW(window, accelerators, message)
                       : g_WinAPI.TranslateAcceleratorA(window, accelerators, message);
}
