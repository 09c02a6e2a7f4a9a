// Quenra's table of Windows entry points, filled at run time by name from the system directory.
// Every module reaches Windows through g_WinAPI after WinAPI_Setup(); optional entries are tested
// for null by their callers. The WinAPI_xxxW wrappers fall back to the narrow entry on hosts whose
// wide functions do not work.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <imm.h>
#include <mmsystem.h>
#include <commctrl.h>
#include <objbase.h>
#include <oleauto.h>
#include <propidl.h>
#include <shellapi.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <propvarutil.h>
#include <usp10.h>
#include <shellscalingapi.h>
#include <dwmapi.h>

#include <cstdint>

#include "QnPlatform.h"  // what the portable modules call

// Two entries that the MinGW headers do not declare.
extern "C" BOOL WINAPI WINNLSEnableIME(HWND window, BOOL enable);
// These declarations supply only a type to the table: decltype never evaluates its operand, so
// naming the function here creates no link-time import, and the address comes from the run-time
// look-up instead.
extern "C" LONG WINAPI RtlGetVersion(OSVERSIONINFOW *version);

// ---- The entries, per library, in load order -----------------------------------------------------

#define QN_WINAPI_WS2_32(X)                                                                         \
  X(WSAGetLastError) X(WSAStartup) X(WSACleanup) X(WSAAsyncSelect) X(getaddrinfo) X(freeaddrinfo)   \
  X(gethostbyaddr) X(gethostbyname) X(gethostname) X(ntohs) X(htons) X(connect) X(socket) X(send)   \
  X(sendto) X(recvfrom) X(accept) X(closesocket) X(shutdown) X(listen) X(bind) X(inet_addr) X(recv) \
  X(setsockopt)

// Each list takes a macro X and applies it to every name, so one list can produce the struct
// fields here and other per-entry code elsewhere. A name may stand in only one list, because they
// all expand into members of the same struct and a repeat would not compile.
#define QN_WINAPI_IMM32(X)                                                                          \
  X(ImmAssociateContext) X(ImmGetContext) X(ImmReleaseContext) X(ImmGetOpenStatus)                  \
  X(ImmGetConversionStatus) X(ImmNotifyIME) X(ImmSetOpenStatus) X(ImmGetCandidateListW)             \
  X(ImmGetCandidateListCountW) X(ImmGetCompositionStringW) X(ImmSetCompositionStringW)

#define QN_WINAPI_WINMM(X)                                                                          \
  X(timeSetEvent) X(timeKillEvent) X(timeBeginPeriod) X(timeEndPeriod) X(timeGetTime)               \
  X(timeGetDevCaps) X(joyGetPosEx) X(joyGetDevCapsW) X(mciSendCommandW) X(waveOutOpen)              \
  X(waveOutClose) X(waveOutPrepareHeader) X(waveOutUnprepareHeader) X(waveOutWrite) X(waveOutReset)

// Narrow and wide forms are listed under their exact A or W names. The plain spelling, such as
// CreateFile, is itself a Windows macro that turns into one of the two, so it could not name a
// separate field for each.
#define QN_WINAPI_KERNEL32(X)                                                                       \
  X(GetModuleHandleA) X(GetModuleHandleW) X(VerifyVersionInfoA) X(VerifyVersionInfoW)               \
  X(VerSetConditionMask) X(CreateEventA) X(SetEvent) X(ResetEvent) X(CreateThread)                  \
  X(SetThreadPriority) X(GetThreadPriority) X(ExitThread) X(GetExitCodeThread) X(GetCurrentThread)  \
  X(GetCurrentThreadId) X(SuspendThread) X(ResumeThread) X(WaitForSingleObject)                     \
  X(WaitForMultipleObjects) X(GetProcessHeap) X(HeapAlloc) X(HeapFree) X(VirtualAlloc)              \
  X(VirtualFree) X(VirtualQuery) X(GlobalAlloc) X(GlobalFree) X(GlobalLock) X(GlobalUnlock)         \
  X(GlobalSize) X(CreateSemaphoreA) X(ReleaseSemaphore) X(GetVersionExA) X(GetVersionExW)           \
  X(GetSystemInfo) X(lstrlenA) X(lstrlenW) X(lstrcmpA) X(lstrcmpW) X(lstrcpyA) X(lstrcpyW)          \
  X(lstrcpynA) X(lstrcpynW) X(GetTickCount) X(QueryPerformanceCounter)                              \
  X(QueryPerformanceFrequency) X(CloseHandle) X(GetTempPathA) X(GetTempPathW) X(GetTempFileNameA)   \
  X(GetTempFileNameW) X(CreateFileA) X(CreateFileW) X(DeleteFileA) X(DeleteFileW) X(GetFileSize)    \
  X(WriteFile) X(ReadFile) X(SetFilePointer) X(FindFirstFileA) X(FindFirstFileW) X(FindNextFileA)   \
  X(FindNextFileW) X(FindClose) X(SetCurrentDirectoryA) X(SetCurrentDirectoryW)                     \
  X(GetCurrentDirectoryA) X(GetCurrentDirectoryW) X(GetFullPathNameW) X(Sleep)                      \
  X(InitializeCriticalSection)                                                                      \
  X(DeleteCriticalSection) X(EnterCriticalSection) X(LeaveCriticalSection) X(ExitProcess)           \
  X(LoadResource) X(FindResourceA) X(FindResourceW) X(LockResource) X(SizeofResource) X(GetOEMCP)   \
  X(OutputDebugStringA) X(OutputDebugStringW) X(GlobalMemoryStatus) X(MulDiv) X(GetLocalTime)       \
  X(GetSystemPowerStatus) X(FileTimeToLocalFileTime) X(FileTimeToSystemTime) X(GetLastError)        \
  X(MultiByteToWideChar) X(SetCriticalSectionSpinCount)                             \
  X(ReadDirectoryChangesW) X(GetDriveTypeW)

#define QN_WINAPI_OLE32(X)                                                                          \
  X(CoCreateInstance) X(CoTaskMemAlloc) X(CoTaskMemFree) X(CoInitializeEx)                          \
  X(CoFreeUnusedLibraries) X(CoUninitialize) X(CLSIDFromString)

#define QN_WINAPI_OLEAUT32(X) X(SysAllocString) X(SysFreeString) X(VariantClear) X(VariantInit)

#define QN_WINAPI_COMCTL32(X) X(InitCommonControls)

// A second list for the same library as QN_WINAPI_OLE32. Its row in the library table has its own
// prefix, so it gets its own module field, and it has skip set to 1 where the first row has 0.
#define QN_WINAPI_OLE32_2(X) X(CoSetProxyBlanket) X(PropVariantClear)

// WINNLSEnableIME needs the hand-written declaration near the top, since the field type is taken
// from a global declaration. The touch entries exist only from Windows 7 on, so they can be null
// on older hosts.
#define QN_WINAPI_USER32(X)                                                                         \
  X(WINNLSEnableIME) X(UpdateLayeredWindow) X(CreateWindowExA) X(CreateWindowExW) X(DestroyWindow)  \
  X(IsWindow) X(ShowWindow) X(UpdateWindow) X(BringWindowToTop) X(SetForegroundWindow)              \
  X(GetWindowThreadProcessId) X(SetActiveWindow) X(GetForegroundWindow) X(GetDesktopWindow)         \
  X(FindWindowA) X(FindWindowW) X(MoveWindow) X(SetWindowPos) X(GetClientRect)                      \
  X(AdjustWindowRectEx) X(GetWindowRect) X(SetWindowLongA) X(SetWindowLongW) X(SetWindowLongPtrA)   \
  X(SetWindowLongPtrW) X(GetWindowLongA) X(GetWindowLongW) X(GetWindowLongPtrA)                     \
  X(GetWindowLongPtrW) X(SetWindowTextA) X(SetWindowTextW) X(ClientToScreen)                        \
  X(EnumDisplayDevicesA) X(EnumDisplayDevicesW) X(ShutdownBlockReasonCreate)                        \
  X(ShutdownBlockReasonDestroy) X(SetTimer) X(PostThreadMessageA) X(PostThreadMessageW)             \
  X(PeekMessageA) X(PeekMessageW) X(GetMessageA) X(GetMessageW) X(SendMessageA) X(SendMessageW)     \
  X(PostMessageA) X(PostMessageW) X(PostQuitMessage) X(DefWindowProcA) X(DefWindowProcW)            \
  X(TranslateAcceleratorA) X(TranslateAcceleratorW) X(TranslateMessage) X(DispatchMessageA)         \
  X(DispatchMessageW) X(MsgWaitForMultipleObjects) X(GetQueueStatus) X(RegisterWindowMessageA)      \
  X(RegisterWindowMessageW) X(RegisterClassA) X(RegisterClassW) X(RegisterClassExA)                 \
  X(RegisterClassExW) X(UnregisterClassA) X(UnregisterClassW) X(SetClassLongA) X(SetClassLongW)     \
  X(SetClassLongPtrA) X(SetClassLongPtrW) X(GetDC) X(ReleaseDC) X(BeginPaint) X(EndPaint)           \
  X(MessageBoxA) X(MessageBoxW) X(GetSystemMetrics) X(ChangeDisplaySettingsA)                       \
  X(ChangeDisplaySettingsW) X(ShowCursor) X(SetCursorPos) X(GetCursorPos) X(SetCursor)              \
  X(LoadCursorA) X(LoadCursorW) X(LoadIconA) X(LoadIconW) X(ClipCursor) X(LoadMenuA) X(LoadMenuW)   \
  X(CreateMenu) X(DeleteMenu) X(DestroyMenu) X(EnableMenuItem) X(GetSubMenu) X(SetMenuItemInfoA)    \
  X(SetMenuItemInfoW) X(GetMenuItemInfoA) X(GetMenuItemInfoW) X(SetMenu) X(DrawMenuBar)            \
  X(GetMenuItemCount) X(InsertMenuItemA) X(InsertMenuItemW) X(SetWindowRgn) X(FillRect)             \
  X(SystemParametersInfoA) X(SystemParametersInfoW) X(AttachThreadInput) X(UnhookWindowsHookEx)     \
  X(GetKeyboardState) X(KillTimer) X(EnumDisplaySettingsA) X(EnumDisplaySettingsW)                  \
  X(EnumDisplayMonitors) X(IsDialogMessageA) X(IsDialogMessageW) X(OpenClipboard)                   \
  X(CloseClipboard) X(EmptyClipboard) X(SetClipboardData) X(GetClipboardData)                       \
  X(IsClipboardFormatAvailable) X(CreateAcceleratorTableA) X(CreateAcceleratorTableW)               \
  X(DestroyAcceleratorTable) X(CopyAcceleratorTableA) X(CopyAcceleratorTableW) X(GetMonitorInfoA)   \
  X(GetMonitorInfoW) X(CharLowerBuffA) X(CharLowerBuffW) X(GetRawInputDeviceList)                   \
  X(GetRawInputDeviceInfoA) X(CloseTouchInputHandle) X(GetTouchInputInfo) X(IsTouchWindow)          \
  X(RegisterTouchWindow) X(UnregisterTouchWindow)

#define QN_WINAPI_GDI32(X)                                                                          \
  X(AddFontMemResourceEx) X(RemoveFontMemResourceEx) X(GetFontUnicodeRanges) X(GetDeviceCaps)      \
  X(EnumFontFamiliesExA) X(EnumFontFamiliesExW) X(CreateFontA) X(CreateFontW) X(GetTextMetricsA)    \
  X(GetTextMetricsW) X(GetTextExtentPoint32A) X(GetTextExtentPoint32W) X(GetCharacterPlacementA)    \
  X(GetCharacterPlacementW) X(GetGlyphOutlineA) X(GetGlyphOutlineW) X(TextOutA) X(TextOutW)         \
  X(SetTextColor) X(SetBkColor) X(SetBkMode) X(CreateCompatibleDC) X(CreateDCA) X(CreateDCW)        \
  X(GetObjectA) X(GetObjectW) X(GetStockObject) X(SelectObject) X(DeleteObject) X(DeleteDC)         \
  X(CreateSolidBrush) X(Rectangle) X(BitBlt) X(CreateDIBSection) X(StretchDIBits)                   \
  X(SetDIBitsToDevice) X(CreateRectRgn) X(CombineRgn) X(GetKerningPairsW) X(GetPixelFormat)

// Only opening, enumerating, querying and closing are covered, so code that must write to the
// registry needs new entries here first. A key obtained through one of the open calls is given
// back with RegCloseKey.
#define QN_WINAPI_ADVAPI32(X)                                                                       \
  X(RegOpenKeyA) X(RegOpenKeyW) X(RegEnumKeyA) X(RegEnumKeyW) X(RegOpenKeyExA) X(RegOpenKeyExW)     \
  X(RegQueryValueExA) X(RegQueryValueExW) X(RegCloseKey)

#define QN_WINAPI_SHELL32(X) X(DragQueryFileA) X(DragQueryFileW) X(DragFinish) X(DragAcceptFiles)

// Kept besides GetVersionExW because that function reports a version limited by the application's
// manifest on Windows 8.1 and later, while RtlGetVersion gives the actual one.
#define QN_WINAPI_NTDLL(X) X(RtlGetVersion)

// Media Foundation is missing from some Windows editions, which is why the row for this library
// has skip set to 1. Each successful MFStartup has to be balanced by an MFShutdown.
#define QN_WINAPI_MFPLAT(X)                                                                         \
  X(MFStartup) X(MFShutdown) X(MFCreateMediaType) X(MFCreateWaveFormatExFromMFMediaType)            \
  X(MFCreateAttributes) X(MFCreateAsyncResult) X(MFInvokeCallback)

#define QN_WINAPI_MFREADWRITE(X) X(MFCreateSourceReaderFromURL) X(MFCreateSourceReaderFromByteStream)

#define QN_WINAPI_PROPSYS(X) X(PropVariantToInt64)

// ScriptShape stores font data in a cache owned by the caller, and ScriptFreeCache is what
// releases it, so the two belong together.
#define QN_WINAPI_USP10(X) X(ScriptItemize) X(ScriptShape) X(ScriptFreeCache)

// This library first appeared with Windows 8.1, so on older hosts these fields have nothing to
// point to. WinAPI_Setup therefore tests SetProcessDpiAwareness before calling it.
#define QN_WINAPI_SHCORE(X) X(SetProcessDpiAwareness) X(GetProcessDpiAwareness) X(GetDpiForMonitor)

#define QN_WINAPI_DWMAPI(X) X(DwmEnableComposition) X(DwmGetWindowAttribute)

// The libraries in load order: field prefix, file name, entry list, and whether a failed load
// skips the look-ups (1) or they are made regardless (0).
#define QN_WINAPI_LIBRARIES(L)                          \
  L(Ws2_32, "ws2_32.dll", QN_WINAPI_WS2_32, 0)          \
  L(Imm32, "Imm32.dll", QN_WINAPI_IMM32, 0)             \
  L(Winmm, "winmm.dll", QN_WINAPI_WINMM, 0)             \
  L(Kernel32, "kernel32.dll", QN_WINAPI_KERNEL32, 0)    \
  L(Ole32, "ole32.dll", QN_WINAPI_OLE32, 0)             \
  L(OleAut32, "oleaut32.dll", QN_WINAPI_OLEAUT32, 0)    \
  L(Comctl32, "comctl32.dll", QN_WINAPI_COMCTL32, 1)    \
  L(Ole32Second, "Ole32.dll", QN_WINAPI_OLE32_2, 1)     \
  L(User32, "User32.dll", QN_WINAPI_USER32, 0)          \
  L(Gdi32, "gdi32.dll", QN_WINAPI_GDI32, 1)             \
  L(Advapi32, "advapi32.dll", QN_WINAPI_ADVAPI32, 1)    \
  L(Shell32, "shell32.dll", QN_WINAPI_SHELL32, 1)       \
  L(Ntdll, "ntdll.dll", QN_WINAPI_NTDLL, 1)             \
  L(Mfplat, "Mfplat.dll", QN_WINAPI_MFPLAT, 1)          \
  L(Mfreadwrite, "Mfreadwrite.dll", QN_WINAPI_MFREADWRITE, 1) \
  L(Propsys, "Propsys.dll", QN_WINAPI_PROPSYS, 1)       \
  L(Usp10, "usp10.dll", QN_WINAPI_USP10, 1)             \
  L(Shcore, "shcore.dll", QN_WINAPI_SHCORE, 1)          \
  L(Dwmapi, "dwmapi.dll", QN_WINAPI_DWMAPI, 1)

// X(SetEvent) becomes "decltype(&::SetEvent) SetEvent;", a pointer with the exact signature and
// calling convention from the Windows header. The leading :: is needed because the field has the
// same name as the function, and it makes the type come from the global declaration.
#define QN_WINAPI_ENTRY_FIELD(name) decltype(&::name) name;
// For the Dwmapi row this gives "HMODULE DwmapiModule;" followed by one field per entry of its
// list. The file name and the skip flag are not used in this expansion, but the parameters must
// stay because every row passes four arguments.
#define QN_WINAPI_LIBRARY_FIELDS(prefix, file, entries, skip) HMODULE prefix##Module; entries(QN_WINAPI_ENTRY_FIELD)

// ---- Records -------------------------------------------------------------------------------------

struct WINAPI_TABLE {
  // WinAPI_Setup compares this with 0 only, so any other value counts as loaded.
  int32_t Loaded;  // 0 until WinAPI_Load, 0 again after WinAPI_Release
  // WinAPI_SetWideForTest can override this, so it does not always reflect the host.
  int32_t Wide;    // 1 when the host's wide functions work
  // Fields follow the order of the rows and lists: Ws2_32Module, WSAGetLastError, WSAStartup and
  // so on. Adding or moving an entry shifts the later fields, so everything that includes this
  // header has to be rebuilt together.
  QN_WINAPI_LIBRARIES(QN_WINAPI_LIBRARY_FIELDS)
};

// One table serves all modules, so releasing it or forcing its wide flag affects every user at
// once, not just the caller.
extern WINAPI_TABLE g_WinAPI;

// ---- Functions -----------------------------------------------------------------------------------

int WinAPI_Load(void);
// Since Loaded returns to 0, the next WinAPI_Setup loads the table again and repeats the DPI call
// as well.
int WinAPI_Release(void);

// The prologue of every library function that calls Windows: loads the table on first use and
// makes the process DPI aware once.
inline void WinAPI_Setup(void) {
  // After the first load this test is the whole cost of the call, which is what makes it cheap
  // enough to open every library function.
  if (g_WinAPI.Loaded == 0) {
    // The result is not looked at here; the line below tests the one pointer it needs instead.
    WinAPI_Load();
    // This has to follow the load, which fills the pointer, and to precede the creation of any
    // window, since Windows fixes the DPI awareness early in the life of a process. The result is
    // ignored: the call is refused with an error when a manifest or an earlier call has already
    // set the awareness.
    if (g_WinAPI.SetProcessDpiAwareness != nullptr) g_WinAPI.SetProcessDpiAwareness(PROCESS_SYSTEM_DPI_AWARE);
  }
}

// Forces the wide flag (tests of the narrow fallbacks); returns the previous value.
int WinAPI_SetWideForTest(int wide);

// COM object creation, on the main thread when mainThread is non-zero (through a main-thread
// request of the asynchronous loader).
HRESULT WinAPI_CoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                                LPVOID *object, int mainThread);

// The main-thread request service (Platform_SetMainThreadCall) is declared in QnPlatform.h.
// Runs function(arguments) on the main thread through the installed service and returns its result;
// -1 when no service is installed or the service refuses (not a worker thread, queue full).
int WinAPI_CallOnMainThread(int (*function)(void *arguments), void *arguments);
// Runs call() here, or on the main thread when async is set; a refused request gives refused.
template <typename RESULT, typename CALL> RESULT WinAPI_RunHereOrOnMainThread(int async, RESULT refused, CALL call) {
  // With async at 0 the work runs on the calling thread and refused plays no part. RESULT is
  // deduced from refused alone, so a plain 0 makes it int even when call() yields a LONG_PTR; name
  // the type explicitly in such a case.
  if (async == 0) return call();
  // The request lives on this function's stack and points at its parameter, so it is valid only
  // until the function returns. That fits a service that hands back the function's result and so
  // has to finish it first.
  struct REQUEST {
    CALL *Call;
    // Starts out as refused and is overwritten once the call has run, so RESULT must be copyable
    // and assignable.
    RESULT Result;
  } request = {&call, refused};
  // The lambda captures nothing, because only such a lambda converts to the plain function pointer
  // the service takes. All state therefore travels through the void pointer.
  const int served = WinAPI_CallOnMainThread(
      [](void *arguments) -> int {
        REQUEST *r = static_cast<REQUEST *>(arguments);
        // Runs on the main thread while the requesting thread waits, so whatever call() refers to
        // must be usable from there.
        r->Result = (*r->Call)();
        // The 0 says only that the call was made; its own result travels in Result. If call()
        // yields -1, served is still 0 and the caller receives that -1, not refused.
        return 0;
      },
      &request);
  // Any non-zero value, such as the -1 for a missing service or a full queue, means the work was
  // not done, and the caller gets the value it chose for that case.
  return served == 0 ? request.Result : refused;
}

// Wide functions with a narrow fallback: same arguments and result as the Windows function.
DWORD WinAPI_CharLowerBuffW(LPWSTR text, DWORD length);
// A device context made this way is freed with DeleteDC, whereas one from GetDC goes back through
// ReleaseDC.
HDC WinAPI_CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const DEVMODEW *mode);
// Failure is INVALID_HANDLE_VALUE, not null, so a null test on the result does not detect it.
HANDLE WinAPI_CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL WinAPI_DeleteFileW(LPCWSTR path);
// The current directory belongs to the whole process, so a change also alters how relative paths
// resolve on other threads.
BOOL WinAPI_SetCurrentDirectoryW(LPCWSTR path);
HFONT WinAPI_CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charset, DWORD outPrecision,
                         DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName);
// className may be a class atom packed into the pointer instead of a string, so it must not be
// read as text without checking for that.
HWND WinAPI_CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
HWND WinAPI_FindWindowW(LPCWSTR className, LPCWSTR windowName);
// An index of 0xFFFFFFFF asks for the number of dropped files; other indexes start at 0. The drop
// handle stays valid until DragFinish.
UINT WinAPI_DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT count);
BOOL WinAPI_EnumDisplayDevicesW(LPCWSTR device, DWORD index, PDISPLAY_DEVICEW displayDevice, DWORD flags);
BOOL WinAPI_EnumDisplaySettingsW(LPCWSTR device, DWORD modeIndex, DEVMODEW *mode);
int WinAPI_EnumFontFamiliesExW(HDC dc, LPLOGFONTW logFont, FONTENUMPROCW proc, LPARAM param, DWORD flags);
// Failure is INVALID_HANDLE_VALUE, as with WinAPI_CreateFileW. A valid handle is closed with
// FindClose, not CloseHandle.
HANDLE WinAPI_FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL WinAPI_FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
DWORD WinAPI_GetCharacterPlacementW(HDC dc, LPCWSTR text, int count, int maxExtent, LPGCP_RESULTSW results,
                                    DWORD flags);
// The result has two meanings. For "C:\Temp", 7 characters, a length of 8 succeeds and gives 7,
// while a length of 7 is too small and gives 8, the size needed with the terminator. A result not
// below length therefore means the buffer was not filled.
DWORD WinAPI_GetCurrentDirectoryW(DWORD length, LPWSTR buffer);
DWORD WinAPI_GetGlyphOutlineW(HDC dc, UINT character, UINT format, LPGLYPHMETRICS metrics, DWORD bufferSize,
                              LPVOID buffer, const MAT2 *matrix);
BOOL WinAPI_GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOW info);
HMODULE WinAPI_GetModuleHandleW(LPCWSTR moduleName);
// The caller sets cbSize first; it tells whether info is a plain MONITORINFO or the larger
// MONITORINFOEXW that also receives the device name.
BOOL WinAPI_GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);
// With unique at 0 Windows picks a free number and creates the file, which the caller must later
// delete. Any other value only builds the name.
UINT WinAPI_GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);
DWORD WinAPI_GetTempPathW(DWORD length, LPWSTR buffer);
BOOL WinAPI_GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size);
BOOL WinAPI_TextOutW(HDC dc, int x, int y, LPCWSTR text, int count);
BOOL WinAPI_GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics);
BOOL WinAPI_GetVersionExW(LPOSVERSIONINFOW info);
int WinAPI_MessageBoxW(HWND window, LPCWSTR text, LPCWSTR caption, UINT type);
void WinAPI_OutputDebugStringW(LPCWSTR text);
// The registry wrappers return the error code itself, so 0 is success and a plain truth test reads
// the wrong way round. Enumeration goes up from index 0 until a non-zero code comes back.
LONG WinAPI_RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameLength);
LONG WinAPI_RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result);
LONG WinAPI_RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
// dataSize counts bytes, not characters, and is both input and output: a stored four-letter string
// with its terminator takes 10 bytes. The stored text may lack a terminator, so the reader has to
// allow for that.
LONG WinAPI_RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD dataSize);
ATOM WinAPI_RegisterClassExW(const WNDCLASSEXW *windowClass);
BOOL WinAPI_SetWindowTextW(HWND window, LPCWSTR text);
BOOL WinAPI_UnregisterClassW(LPCWSTR className, HINSTANCE instance);
BOOL WinAPI_VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask);
int WinAPI_lstrcmpW(LPCWSTR a, LPCWSTR b);
LPWSTR WinAPI_lstrcpyW(LPWSTR destination, LPCWSTR source);
// count includes the terminator, so copying "abcdef" with a count of 4 leaves "abc".
LPWSTR WinAPI_lstrcpynW(LPWSTR destination, LPCWSTR source, int count);
int WinAPI_lstrlenW(LPCWSTR text);
LRESULT WinAPI_DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT WinAPI_DispatchMessageW(const MSG *message);
LONG_PTR WinAPI_GetWindowLongPtrW(HWND window, int index);
BOOL WinAPI_IsDialogMessageW(HWND dialog, LPMSG message);
HCURSOR WinAPI_LoadCursorW(HINSTANCE instance, LPCWSTR name);
HICON WinAPI_LoadIconW(HINSTANCE instance, LPCWSTR name);
// Returns at once with zero when no message is waiting, unlike GetMessageW, which blocks.
BOOL WinAPI_PeekMessageW(LPMSG message, HWND window, UINT first, UINT last, UINT remove);
BOOL WinAPI_PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Does not return until the window procedure has handled the message, so a call to a window of
// another thread waits for that thread. WinAPI_PostMessageW only queues the message.
LRESULT WinAPI_SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
ULONG_PTR WinAPI_SetClassLongPtrW(HWND window, int index, LONG_PTR value);
// The result is the previous value, so 0 can mean either a failure or a previous value of 0.
LONG_PTR WinAPI_SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
// LONG stays 32 bits wide on 64-bit Windows, so this suits styles and other plain numbers;
// pointers and window procedures go through WinAPI_SetWindowLongPtrW.
LONG WinAPI_SetWindowLongW(HWND window, int index, LONG value);
BOOL WinAPI_SystemParametersInfoW(UINT action, UINT uiParam, PVOID pvParam, UINT winIni);
// A non-zero result means the message was consumed as an accelerator, and the message loop must
// then not translate or dispatch it again.
int WinAPI_TranslateAcceleratorW(HWND window, HACCEL accelerators, LPMSG message);
