// The main window: WINDOW_STATE and the settings a program makes before start-up, the window
// start-up (memory report, timer test, random seed, second-instance refusal, class, creation in
// window or full-screen mode with DPI scaling and centring, the asynchronous-loading threads) and
// shut-down, mode and scale changes, the window procedure with its activation, move, paint, size,
// keyboard-text, mouse and touch handling, the cursor, the mouse coordinates and the inactive wait.
// Calls the graphics front end (start-up, flip, screen modes, mask screen, the platform record),
// sound, movies and text input, input (QnInput), the asynchronous loader (QnASyncLoad) and the pump
// (QnSystemWin); Windows through QnWinAPI. Owns g_WindowState.

#include "QnWindow.h"
#include "QnASyncLoad.h"
#include "QnChar.h"
#include "QnFile.h"
#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsScreen.h"
#include "QnGraphicsWin.h"
#include "QnInput.h"
#include "QnInputString.h"
#include "QnInputWin.h"
#include "QnLog.h"
#include "QnMask.h"
#include "QnMemory.h"
#include "QnMovie.h"
#include "QnNetwork.h"
#include "QnGraphicsD3D11.h"
#include "QnGraphicsLoad.h"
#include "QnSound.h"
#include "QnSystemWin.h"
#include "QnUseCLib.h"

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <cwchar>

// ---- Constants -----------------------------------------------------------------------------------

static const wchar_t WINDOW_DEFAULT_TITLE[] = L"Quenra";
// Used as class name while no title is set. The second-instance search looks for this same name,
// so two programs that both keep the default refuse to run beside each other.
static const wchar_t WINDOW_DEFAULT_CLASS[] = L"Q123987N";
static const wchar_t WINDOW_TASKBAR_CLASS[] = L"Shell_TrayWnd";
// The buffer adds 16 to this, giving 512 characters or 1024 bytes with the two-byte wchar_t of
// Windows. A converted title that needs more goes to the heap.
static constexpr int WINDOW_TITLE_LOCAL_CHARS = 496;
static constexpr int WINDOW_TIMER_TEST_MILLISECONDS = 1000;
static constexpr int WINDOW_TIMER_TEST_CHANGES = 60;
// DPI quotients are computed in floating point, so factors are compared within this distance and
// not for equality.
static constexpr double WINDOW_SCALE_EPSILON = 1e-7;
// The density Windows treats as 100 percent: 144 DPI divided by 96 gives a factor of 1.5.
static constexpr int WINDOW_BASE_DPI = 96;
static constexpr int WINDOW_PARTIAL_REPAINT_MILLISECONDS = 64;
// Clear bits are 1, 3, 8, 9, 13, 16, 22, 24 and 27. Carriage return (13) therefore passes, while
// bit 10 is set and a line feed gets through only because it is turned into 13 before the test.
static constexpr uint32_t WINDOW_CONTROL_CHAR_MASK = 0xF6BEDCF5;  // 0 bits: the control characters passed on
static constexpr int WINDOW_TOUCH_LOCAL_POINTS = 16;
static constexpr int WINDOW_NCHITTEST_MENU_TOP = 8;
static constexpr UINT WINDOW_MESSAGE_MCI_NOTIFY = 0x3B9;
// This number and the next two lie above WM_USER (0x400), the range a program may define for its
// own window class, so they do not collide with system messages.
static constexpr UINT WINDOW_MESSAGE_F10 = 0x46F;
static constexpr UINT WINDOW_MESSAGE_F12 = 0x470;
static constexpr UINT WINDOW_MESSAGE_SOCKET = 0x505;
static constexpr WPARAM WINDOW_DEVNODES_CHANGED = 7;
// The value equals SW_SHOW, which shows the window at its present size and position; SW_SHOWNORMAL
// would be 1.
static constexpr int WINDOW_SHOW_NORMAL = 5;

// Keys that reach the text input as control codes.
struct WINDOW_TEXT_KEY {
  uint8_t VirtualKey;
  uint8_t Code;
};

// These keys produce no WM_CHAR, so they are picked up from WM_KEYDOWN. Each code except 0x10 has
// its bit set in WINDOW_CONTROL_CHAR_MASK, so a typed control character with the same number is
// dropped and cannot pass for the key. Keep that in mind when adding a key.
static const WINDOW_TEXT_KEY WINDOW_TEXT_KEYS[] = {
    {VK_DELETE, 0x10}, {VK_LEFT, 0x1D}, {VK_RIGHT, 0x1C}, {VK_UP, 0x1E}, {VK_DOWN, 0x1F},
    {VK_HOME, 0x1A},   {VK_END, 0x19},  {VK_PRIOR, 0x17}, {VK_NEXT, 0x15},
};

// ---- State ---------------------------------------------------------------------------------------

WINDOW_STATE g_WindowState;

// Kept apart from WINDOW_STATE, so Window_ResetKeepingSettings does not touch it: a draw-info
// source installed before start-up stays in force.
struct WINDOW_PRIVATE_STATE {
  UINT TimerPeriod;  // the multimedia timer period begun at start-up, 0 when none
  // Set only after the registration succeeded. Window_Initialize creates no window without it, and
  // Window_UndoInitialize uses it to decide whether there is a class to remove.
  int32_t ClassRegistered;
  int (*DrawInfoSource)(WINDOW_DRAW_INFO *info);  // answers for another window than the library's
};

static WINDOW_PRIVATE_STATE g_WindowPrivate;

// ---- Internal functions --------------------------------------------------------------------------

static bool Window_IsNonExclusiveFullScreen(void) { return !g_WindowState.WindowMode && GetEffectiveFullScreenMode() == 0; }

static bool Window_IsWindows10OrLater(void) { return g_WindowState.OSVersion >= OS_VERSION_10; }

// The destination must hold WINDOW_TEXT_CHARS characters. Longer text is cut to one less, and the
// terminator is always written.
static void Window_CopyText(wchar_t *destination, const wchar_t *source) {
  size_t length = std::wcslen(source);
  if (length > WINDOW_TEXT_CHARS - 1) length = WINDOW_TEXT_CHARS - 1;
  // A surrogate pair is never cut in half.
  if (length > 0 && source[length - 1] >= 0xD800 && source[length - 1] <= 0xDBFF) length -= 1;
  std::wmemcpy(destination, source, length);
  destination[length] = 0;
}

// Clears the record for a start-up, keeping the settings and what the system report found. The API
// lock, the last field, is never touched: other threads may be queueing on it.
static void Window_ResetKeepingSettings(void) {
  // Static, so that a second copy of the whole record does not sit on the stack. The function must
  // therefore not run twice at the same time.
  static WINDOW_STATE kept;
  WINDOW_STATE &window = g_WindowState;
  // Counts the bytes in front of the lock. A field placed after ApiLock would be neither saved nor
  // cleared.
  const size_t cleared = offsetof(WINDOW_STATE, ApiLock);
  std::memcpy(&kept, &window, cleared);
  // From here on a field survives only if it is copied back below. A new setting that programs may
  // make before start-up must be added to this list, or it is silently lost. StyleApplied is left
  // out on purpose of the flow: Window_HandleSize then applies the style once for the new window.
  std::memset(&window, 0, cleared);
  std::memcpy(window.OSText, kept.OSText, sizeof(kept.OSText));
  std::memcpy(window.AdapterText, kept.AdapterText, sizeof(kept.AdapterText));
  std::memcpy(window.CPUName, kept.CPUName, sizeof(kept.CPUName));
  window.CPUSpeed = kept.CPUSpeed;
  window.FreeMemory = kept.FreeMemory;
  window.TotalMemory = kept.TotalMemory;
  window.LogicalProcessors = kept.LogicalProcessors;
  window.OSVersion = kept.OSVersion;
  window.MMX = kept.MMX;
  window.SSE = kept.SSE;
  window.SSE2 = kept.SSE2;
  window.HasTSC = kept.HasTSC;
  window.TSCFrequency = kept.TSCFrequency;
  window.MainWindow = kept.MainWindow;
  window.WindowMode = kept.WindowMode;
  window.ComStarted = kept.ComStarted;
  std::memcpy(window.StartDir, kept.StartDir, sizeof(kept.StartDir));
  window.TitleSet = kept.TitleSet;
  std::memcpy(window.Title, kept.Title, sizeof(kept.Title));
  std::memcpy(window.ClassName, kept.ClassName, sizeof(kept.ClassName));
  window.RunInBackground = kept.RunInBackground;
  window.IconResource = kept.IconResource;
  window.ScaleSet = kept.ScaleSet;
  window.Scale[0] = kept.Scale[0];
  window.Scale[1] = kept.Scale[1];
  window.FixedPos[0] = kept.FixedPos[0];
  window.FixedPos[1] = kept.FixedPos[1];
  window.FixedPosSet = kept.FixedPosSet;
  window.FpuPreserve = kept.FpuPreserve;
  window.MessageHook = kept.MessageHook;
}

static void Window_SetModeFlag(int flag) {
  g_WindowState.WindowMode = flag;
  Log_AddUtf16(flag ? u"ウインドウモードフラグが立てられました\n" : u"ウインドウモードフラグが倒されました\n");
}

// Identifier 0 selects the system's own application icon, which is loaded with a null instance;
// other identifiers name resources of the program's module. Icons from LoadIcon are shared and
// need no destroying.
static HICON Window_LoadIcon(int id) {
  if (id == 0) return WinAPI_LoadIconW(nullptr, MAKEINTRESOURCEW(0x7F00));
  return WinAPI_LoadIconW(g_WindowState.Instance, MAKEINTRESOURCEW(id));
}

// Logs a text that carries its own line end (or none).
static void Window_LogFormat(const char16_t *format, ...) {
  char16_t text[512];
  va_list arguments;
  va_start(arguments, format);
  Log_VFormatUtf16(text, 512, format, arguments);
  va_end(arguments);
  Log_AddUtf16(text);
}

static void Window_ReportMemory(void) {
  WINDOW_STATE &window = g_WindowState;
  if (window.OSVersion >= OS_VERSION_2000) {
    // The extended call is looked up at run time, and the search is limited to the system
    // directory, so a Kernel32.dll lying beside the program is not picked up.
    HMODULE kernel = LoadLibraryExW(L"Kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    typedef BOOL(WINAPI * STATUS_EX)(MEMORYSTATUSEX *);
    STATUS_EX statusEx = kernel != nullptr ? reinterpret_cast<STATUS_EX>(reinterpret_cast<void *>(GetProcAddress(kernel, "GlobalMemoryStatusEx"))) : nullptr;
    MEMORYSTATUSEX status = {};
    // The system checks this size field, and the call fails if it is not filled in first.
    status.dwLength = sizeof(status);
    if (statusEx != nullptr && statusEx(&status)) {
      window.TotalMemory = status.ullTotalPhys;
      window.FreeMemory = status.ullAvailPhys;
      Window_LogFormat(u"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", double(status.ullTotalPhys) / 1048576.0,
                       double(status.ullAvailPhys) / 1048576.0);
    }
    if (kernel != nullptr) FreeLibrary(kernel);
  }
  // Fallback for when the extended call gave nothing. TotalMemory also survives a restart of the
  // window, so a figure found earlier keeps this branch from running.
  if (window.TotalMemory == 0 && g_WinAPI.GlobalMemoryStatus != nullptr) {
    MEMORYSTATUS status = {};
    status.dwLength = sizeof(status);
    g_WinAPI.GlobalMemoryStatus(&status);
    window.TotalMemory = status.dwTotalPhys;
    window.FreeMemory = status.dwAvailPhys;
    Window_LogFormat(u"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", double(status.dwTotalPhys) / 1048576.0,
                     double(status.dwAvailPhys) / 1048576.0);
    wchar_t text[64];
    std::swprintf(text, 64, L"%.2fMB\n", double(status.dwAvailPhys) / 1048576.0);
    WinAPI_OutputDebugStringW(text);
  }
}

// Which clock changes more often within a second: the multimedia timer or the performance counter.
static void Window_TestTimers(void) {
  Log_AddUtf16(u"タイマーの精度を検査します\n");
  // Both clocks are polled in one loop and the number of times each reading changes is counted;
  // the one with more changes is the finer one.
  DWORD start = g_WinAPI.timeGetTime();
  DWORD lastTime = start;
  LARGE_INTEGER lastCount;
  g_WinAPI.QueryPerformanceCounter(&lastCount);
  int timeChanges = 0, countChanges = 0;
  // The loop ends after one second or as soon as either clock has changed 60 times, so a fine
  // clock keeps the test short. The elapsed time is an unsigned difference and stays right when
  // timeGetTime wraps round to 0.
  while (g_WinAPI.timeGetTime() - start < DWORD(WINDOW_TIMER_TEST_MILLISECONDS) && timeChanges < WINDOW_TIMER_TEST_CHANGES &&
         countChanges < WINDOW_TIMER_TEST_CHANGES) {
    DWORD time = g_WinAPI.timeGetTime();
    if (time != lastTime) {
      timeChanges += 1;
      lastTime = time;
    }
    LARGE_INTEGER count;
    g_WinAPI.QueryPerformanceCounter(&count);
    if (count.QuadPart != lastCount.QuadPart) {
      countChanges += 1;
      lastCount = count;
    }
  }
  Window_LogFormat(u"精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d ", timeChanges, countChanges);
  // With 60 counter changes against 3 timer changes the performance counter is used. A tie goes to
  // it as well, and that branch leaves the clock setting as it was.
  if (timeChanges > countChanges) {
    Window_LogFormat(u"Multi Media Timer を使用します Timer 精度 : %d.00 ms  ", int(g_WindowPrivate.TimerPeriod));
    System_SetUsePerfCounter(0);
  } else {
    Window_LogFormat(u"パフォーマンスカウンターを使用します タイマー精度 : %lf KHz  ", double(System_GetPerfFrequency()) / 1000.0);
  }
}

static bool Window_RegisterClass(void) {
  WINDOW_STATE &window = g_WindowState;
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  // Both flags make the system invalidate the whole client area when its width or height changes,
  // so a resize brings a full repaint.
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = Window_Proc;
  windowClass.hInstance = window.Instance;
  windowClass.hIcon = Window_LoadIcon(window.IconResource);
  windowClass.hCursor = WinAPI_LoadCursorW(nullptr, MAKEINTRESOURCEW(0x7F00));
  // The hollow brush keeps the system from erasing the background; filling and redrawing are left
  // to Window_HandlePaint.
  windowClass.hbrBackground = static_cast<HBRUSH>(g_WinAPI.GetStockObject(HOLLOW_BRUSH));
  windowClass.lpszClassName = window.ClassName;
  Log_AddUtf16(u"ウインドウクラスを登録します... ");
  if (WinAPI_RegisterClassExW(&windowClass) == 0) return false;
  g_WindowPrivate.ClassRegistered = 1;
  Log_AddUtf16(u"登録に成功しました\n");
  return true;
}

// Without explicit factors, a display of more than 96 DPI scales the window.
static void Window_ApplyDpiScale(int dpiX, int dpiY) {
  // A scale stored by SetWindowScaleFactor sets ScaleSet, so the DPI is worked in once and a later
  // start-up does not multiply it in again.
  if (g_WindowState.ScaleSet || (dpiX == WINDOW_BASE_DPI && dpiY == WINDOW_BASE_DPI)) return;
  double x, y;
  GetWindowScaleFactor(&x, &y);
  // At 144 DPI a factor of 1.0 becomes 1.0 * 144 / 96 = 1.5, so a screen 640 wide gets a client
  // area 960 wide.
  SetWindowScaleFactor(x * dpiX / double(WINDOW_BASE_DPI), y * dpiY / double(WINDOW_BASE_DPI));
}

// The client size of a window-mode window: the mode's screen size times the window scale factors.
static void Window_ScaledModeSize(int *width, int *height) {
  // Fractions are cut off, not rounded: a width of 641 at a factor of 1.25 is 801.25 and gives
  // 801. Window_HandleSize and Window_SetMouseScreenPos use the same result, so window size and
  // pointer limits agree.
  double scaleX, scaleY;
  GetWindowScaleFactor(&scaleX, &scaleY);
  int modeWidth = 0, modeHeight = 0;
  Window_GetModeScreenSize(&modeWidth, &modeHeight);
  *width = TruncDoubleToInt(modeWidth * scaleX);
  *height = TruncDoubleToInt(modeHeight * scaleY);
}

// The outer rectangle, at the origin, of a window-mode window around its scaled client area.
static RECT Window_WindowedFrameRect(void) {
  RECT rect = {0, 0, 0, 0};
  int clientWidth = 0, clientHeight = 0;
  Window_ScaledModeSize(&clientWidth, &clientHeight);
  rect.right = clientWidth;
  rect.bottom = clientHeight;
  // The call grows the rectangle outwards by the frame, so left and top can turn negative and the
  // size must be taken as right minus left. The styles must match those the window is given, or
  // the client area comes out the wrong size.
  g_WinAPI.AdjustWindowRectEx(&rect, WINDOW_STYLE_WINDOWED, FALSE, WINDOW_EXSTYLE_WINDOWED);
  return rect;
}

static HWND Window_CreateWindowed(void) {
  WINDOW_STATE &window = g_WindowState;
  Log_AddUtf16(u"ウインドウモード起動用のウインドウを作成します\n");
  // Only recorded here; Window_Initialize passes it to Window_ApplyCursorVisibility once the
  // window exists.
  window.CursorSetting = 1;
  int width = 0, height = 0, left = 0, top = 0, dpiX = WINDOW_BASE_DPI, dpiY = WINDOW_BASE_DPI;
  Window_GetDisplayInfo(&width, &height, nullptr, nullptr, &left, &top, nullptr, nullptr, &dpiX, &dpiY);
  // Must come before the frame rectangle is computed, because that reads the scale factors this
  // call may change.
  Window_ApplyDpiScale(dpiX, dpiY);
  RECT rect = Window_WindowedFrameRect();
  int windowWidth = rect.right - rect.left;
  int windowHeight = rect.bottom - rect.top;
  // The offsets are taken from the whole display, task bar included. The work area comes into play
  // later, in Window_ApplyWindowedStyle.
  int dx = left + (width - windowWidth) / 2;
  int dy = top + (height - windowHeight) / 2;
  rect.left += dx;
  rect.right += dx;
  rect.top += dy;
  rect.bottom += dy;
  Log_PrintfUtf16(u"ウインドウ矩形 ( %d, %d )-( %d, %d )", int(rect.left), int(rect.top), int(rect.right), int(rect.bottom));
  // A position set through SetMainWindowPos replaces the computed one, while the size stays as
  // computed.
  int x = window.FixedPosSet ? window.FixedPos[0] : rect.left;
  int y = window.FixedPosSet ? window.FixedPos[1] : rect.top;
  return WinAPI_CreateWindowExW(WINDOW_EXSTYLE_WINDOWED, window.ClassName, window.Title, WINDOW_STYLE_WINDOWED, x, y,
                                windowWidth, windowHeight, nullptr, nullptr, window.Instance, nullptr);
}

// The client rectangle of full screen: the display's, or the mode's size for the resolution modes that
// change the display mode to it.
static void Window_SetFullScreenClientRect(int left, int top, int width, int height) {
  WINDOW_STATE &window = g_WindowState;
  window.ClientRect = {left, top, left + width, top + height};
  int mode = GetEffectiveFullScreenMode();
  // For a display at left 1920 that is 1920 wide, and a mode size of 1280, right becomes 1920 +
  // 1280 = 3200 and not 3840.
  if (mode == 2 || mode == 3) {
    int modeWidth = 0, modeHeight = 0;
    Window_GetModeScreenSize(&modeWidth, &modeHeight);
    window.ClientRect.right = left + modeWidth;
    window.ClientRect.bottom = top + modeHeight;
  }
}

static HWND Window_CreateFullScreen(void) {
  WINDOW_STATE &window = g_WindowState;
  Log_AddUtf16(u"フルスクリーンモード用のウインドウを作成します\n");
  int width = 0, height = 0, left = 0, top = 0, dpiX = WINDOW_BASE_DPI, dpiY = WINDOW_BASE_DPI;
  Window_GetDisplayInfo(&width, &height, nullptr, nullptr, &left, &top, nullptr, nullptr, &dpiX, &dpiY);
  Window_ApplyDpiScale(dpiX, dpiY);
  window.CursorSetting = 0;
  int modeWidth = 0, modeHeight = 0;
  Window_GetModeScreenSize(&modeWidth, &modeHeight);
  HWND created = WinAPI_CreateWindowExW(WINDOW_EXSTYLE_FULLSCREEN, window.ClassName, window.Title, WINDOW_STYLE_FULLSCREEN, left,
                                        top, modeWidth, modeHeight, nullptr, nullptr, window.Instance, nullptr);
  Window_SetFullScreenClientRect(left, top, width, height);
  return created;
}

// The client area in screen coordinates, from the window itself.
static void Window_ReadClientRect(void) {
  WINDOW_STATE &window = g_WindowState;
  RECT client;
  // On failure the previous rectangle stays, so the mouse conversion goes on with the last known
  // position.
  if (!g_WinAPI.GetClientRect(window.MainWindow, &client)) return;
  POINT topLeft = {client.left, client.top};
  POINT bottomRight = {client.right, client.bottom};
  g_WinAPI.ClientToScreen(window.MainWindow, &topLeft);
  g_WinAPI.ClientToScreen(window.MainWindow, &bottomRight);
  window.ClientRect = {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

// Undoes what a failed window start-up had done.
static void Window_UndoInitialize(void) {
  // Each step checks whether its part was reached, so this may be called from any failure point of
  // Window_Initialize after the loader and file set-up. The window goes first, since a class
  // cannot be unregistered while a window of it exists.
  WINDOW_STATE &window = g_WindowState;
  if (window.MainWindow != nullptr) {
    g_WinAPI.DestroyWindow(window.MainWindow);
    MSG message;
    // DestroyWindow runs the WM_DESTROY case, which posts a quit message. It is taken out of the
    // queue so that a message loop run later does not end on it.
    while (WinAPI_PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {}  // from WM_DESTROY
    window.MainWindow = nullptr;
    ClipboardWin_SetOwnerWindow(nullptr);
  }
  if (g_WindowPrivate.ClassRegistered) {
    WinAPI_UnregisterClassW(window.ClassName, window.Instance);
    g_WindowPrivate.ClassRegistered = 0;
  }
  // The loading threads are closed before the file and loader modules are shut down;
  // Window_Terminate keeps the same order.
  ASyncLoad_CloseThreads();
  File_Terminate();
  ASyncLoad_Terminate();
  // Every timeBeginPeriod needs a timeEndPeriod with the same value. Clearing the field afterwards
  // prevents a second call.
  if (g_WindowPrivate.TimerPeriod != 0) g_WinAPI.timeEndPeriod(g_WindowPrivate.TimerPeriod);
  g_WindowPrivate.TimerPeriod = 0;
  window.Creating = 0;
}

// Common exit for failed start-up: marks the program as quitting, logs the reason, undoes the
// set-up and returns -1 for the caller to pass on.
static int Window_Fail(int errorCode, const char16_t *text) {
  g_WindowState.Quit = 1;
  RequestEnd();
  if (text != nullptr) Log_AddUtf16WithError(errorCode, text);
  Window_UndoInitialize();
  return -1;
}

// The display less a task bar docked along one whole edge of it; the bar's rectangle is compared in
// the display's own coordinates.
static RECT Window_WorkArea(int left, int top, int width, int height) {
  RECT area = {left, top, left + width, top + height};
  HWND taskBar = WinAPI_FindWindowW(WINDOW_TASKBAR_CLASS, nullptr);
  RECT bar;
  if (taskBar == nullptr || !g_WinAPI.GetWindowRect(taskBar, &bar)) return area;
  // Makes the bar relative to this display. For a second display at left 1920, a bar along the
  // bottom of the first one becomes -1920 to 0, spans neither edge, and leaves the area whole.
  bar = {bar.left - left, bar.top - top, bar.right - left, bar.bottom - top};
  // A bar as wide as the display lies along the top or bottom. On a 1920 x 1080 display a bar from
  // 1040 to 1080 has a top above 0, so the area ends at 1040.
  if (bar.left <= 0 && bar.right >= width) {
    if (bar.top <= 0) area.top = top + bar.bottom;  // along the top
    else area.bottom = top + bar.top;              // along the bottom
  } else if (bar.top <= 0 && bar.bottom >= height) {
    // A bar as high as the display lies on a side: one from 0 to 62 moves the left edge to 62, one
    // starting at 1858 moves the right edge there.
    if (bar.left <= 0 && bar.right < width) area.left = left + bar.right;  // on the left
    else if (bar.left > 0) area.right = left + bar.left;                 // on the right
  }
  return area;
}

// Tells whether the scale is plain 1.0 or exactly what the display's DPI yields. At 144 DPI both
// 1.0 and 1.5 count and 1.25 does not. Window_ApplyWindowedStyle keeps the window's present size
// for such factors.
static bool Window_FactorsAreNatural(double x, double y, int dpiX, int dpiY) {
  if (std::fabs(x - 1.0) < WINDOW_SCALE_EPSILON && std::fabs(y - 1.0) < WINDOW_SCALE_EPSILON) return true;
  // At 96 DPI the DPI quotient is 1.0 too, which the line above has already ruled out.
  if (dpiX == WINDOW_BASE_DPI && dpiX == dpiY) return false;
  return std::fabs(x - dpiX / double(WINDOW_BASE_DPI)) < WINDOW_SCALE_EPSILON &&
         std::fabs(y - dpiY / double(WINDOW_BASE_DPI)) < WINDOW_SCALE_EPSILON;
}

// Sets the styles, then works out size and position and moves the window, and finally reads the
// client rectangle back. The rectangle must be read last, since mouse conversion depends on where
// the window really ended up.
static void Window_ApplyWindowedStyle(int centre) {
  WINDOW_STATE &window = g_WindowState;
  HWND hwnd = window.MainWindow;
  Log_AddUtf16(u"ウインドウスタイルをウインドウモード用に変更します... ");
  WinAPI_SetWindowLongPtrW(hwnd, GWL_EXSTYLE, WINDOW_EXSTYLE_WINDOWED);
  // Setting the style replaces all of its bits, so the visible bit has to be put back for a window
  // that is already on show.
  WinAPI_SetWindowLongPtrW(hwnd, GWL_STYLE, WINDOW_STYLE_WINDOWED | (window.StyleApplied ? WS_VISIBLE : 0));
  int width = 0, height = 0, left = 0, top = 0, dpiX = WINDOW_BASE_DPI, dpiY = WINDOW_BASE_DPI;
  Window_GetDisplayInfo(&width, &height, nullptr, nullptr, &left, &top, nullptr, nullptr, &dpiX, &dpiY);
  double scaleX, scaleY;
  GetWindowScaleFactor(&scaleX, &scaleY);
  const RECT adjusted = Window_WindowedFrameRect();
  RECT current;
  g_WinAPI.GetWindowRect(hwnd, &current);
  int windowWidth = current.right - current.left;
  int windowHeight = current.bottom - current.top;
  // The present outer size is kept unless the mode or scale is changing or the factors are
  // special; in those cases the size is computed anew from the mode and the scale.
  if (window.InScaleChange || window.ModeChanging || !Window_FactorsAreNatural(scaleX, scaleY, dpiX, dpiY)) {
    windowWidth = adjusted.right - adjusted.left;
    windowHeight = adjusted.bottom - adjusted.top;
  }
  int x = current.left, y = current.top;
  if (centre) {
    RECT area = Window_WorkArea(left, top, width, height);
    x = area.left + (area.right - area.left - windowWidth) / 2;
    y = area.top + (area.bottom - area.top - windowHeight) / 2;
  }
  // Comes after the centring, so a fixed position wins over it.
  if (window.FixedPosSet) {
    x = window.FixedPos[0];
    y = window.FixedPos[1];
  }
  // The first call takes away the topmost state that full screen sets, and the second raises the
  // window among the ordinary ones.
  g_WinAPI.SetWindowPos(hwnd, HWND_NOTOPMOST, x, y, windowWidth, windowHeight, 0);
  g_WinAPI.SetWindowPos(hwnd, HWND_TOP, x, y, windowWidth, windowHeight, 0);
  Window_ReadClientRect();
  // Pulls the window back when its client area starts left of or above the display: a client top
  // of -10 on a display starting at 0 moves it down by 10. A fixed position is respected even when
  // it lies outside.
  if (!window.FixedPosSet && (window.ClientRect.left < left || window.ClientRect.top < top)) {
    int moveX = window.ClientRect.left < left ? left - window.ClientRect.left : 0;
    int moveY = window.ClientRect.top < top ? top - window.ClientRect.top : 0;
    g_WinAPI.SetWindowPos(hwnd, HWND_TOP, x + moveX, y + moveY, windowWidth, windowHeight, 0);
    Window_ReadClientRect();
  }
}

static void Window_ApplyFullScreenStyle(void) {
  WINDOW_STATE &window = g_WindowState;
  HWND hwnd = window.MainWindow;
  Log_AddUtf16(u"ウインドウスタイルをフルスクリーンモード用に変更します... ");
  WinAPI_SetWindowLongPtrW(hwnd, GWL_EXSTYLE, WINDOW_EXSTYLE_FULLSCREEN);
  WinAPI_SetWindowLongPtrW(hwnd, GWL_STYLE, WINDOW_STYLE_FULLSCREEN);
  int width = 0, height = 0, left = 0, top = 0;
  Window_GetDisplayInfo(&width, &height, nullptr, nullptr, &left, &top, nullptr, nullptr, nullptr, nullptr);
  // The rectangle is computed from the display and the mode, not read from the window, which has
  // not been moved yet.
  Window_SetFullScreenClientRect(left, top, width, height);
  // The new style has just replaced the old one with its visible bit, so the window is shown
  // explicitly.
  g_WinAPI.ShowWindow(hwnd, SW_SHOW);
  g_WinAPI.UpdateWindow(hwnd);
  int modeWidth = 0, modeHeight = 0;
  Window_GetModeScreenSize(&modeWidth, &modeHeight);
  g_WinAPI.SetWindowPos(hwnd, HWND_TOPMOST, left, top, modeWidth, modeHeight, SWP_NOREDRAW);
  Window_ApplyCursorVisibility(0);
}

// The cursor after a mouse message: shown while visible (or outside the client area of a window),
// hidden otherwise.
static void Window_UpdateCursor(void) {
  WINDOW_STATE &window = g_WindowState;
  if (g_WinAPI.ShowCursor == nullptr) return;
  if (window.CursorVisible || (window.WindowMode && !Window_IsCursorInClient())) {
    // ShowCursor moves a counter by one and returns it, and the cursor is visible from 0 upwards.
    // One call may not be enough, so both loops run until the counter has crossed the line.
    while (g_WinAPI.ShowCursor(TRUE) < 0) {}
  } else {
    g_WinAPI.SetCursor(nullptr);
    while (g_WinAPI.ShowCursor(FALSE) >= 0) {}
  }
}

static void Window_HandleMouse(UINT message, LPARAM lParam) {
  const WINDOW_STATE &window = g_WindowState;
  // The coordinates are signed 16-bit values. Without the cast to short, a pointer 5 pixels left
  // of the client area would read 65531.
  int x = int(short(LOWORD(lParam)));
  int y = int(short(HIWORD(lParam)));
  // The message gives client coordinates while Window_ScreenToLibraryPos expects screen
  // coordinates, so the client origin is added first.
  if (!Window_IsExclusiveFullScreen()) {
    x += window.ClientRect.left;
    y += window.ClientRect.top;
  }
  Window_ScreenToLibraryPos(x, y, &x, &y);
  int button = 0, up = 0;
  switch (message) {
    case WM_LBUTTONDOWN: button = MOUSE_INPUT_LEFT; break;
    case WM_RBUTTONDOWN: button = MOUSE_INPUT_RIGHT; break;
    case WM_MBUTTONDOWN: button = MOUSE_INPUT_MIDDLE; break;
    case WM_LBUTTONUP: button = MOUSE_INPUT_LEFT, up = 1; break;
    case WM_RBUTTONUP: button = MOUSE_INPUT_RIGHT, up = 1; break;
    case WM_MBUTTONUP: button = MOUSE_INPUT_MIDDLE, up = 1; break;
    default: break;
  }
  // The click log takes presses only; the button log below takes presses and releases. A plain
  // move leaves button at 0 and reaches neither.
  if (button != 0 && !up) Input_StockMouseClickLog(button, x, y);
  if (button != 0) Input_StockMouseButtonLog(button, x, y, up, 0);
  Window_UpdateCursor();
}

// A wheel sum restarts at the delta when the direction turns.
static void Window_AddWheel(int axis, int delta) {
  int32_t &sum = g_WindowState.WheelSum[axis];
  // With a sum of 240, a delta of -120 gives -120 and not 120, so turning the wheel back counts at
  // once.
  if ((delta < 0 && sum > 0) || (delta > 0 && sum < 0)) sum = delta;
  else sum += delta;
}

// From Windows 10 on, a unit repeated within the repeat time is a duplicate of the same key press.
static bool Window_IsRepeat(uint64_t unit, int now, bool inclusive) {
  if (!Window_IsWindows10OrLater() || unit != g_WindowState.LastChar) return false;
  int elapsed = now - g_WindowState.LastCharTime;
  // With an elapsed time exactly at the limit, text keys (inclusive) still count as repeated and
  // typed characters do not. Both share LastChar and LastCharTime, so a different unit in between
  // ends the repeat.
  return inclusive ? elapsed <= WINDOW_CHAR_REPEAT_MILLISECONDS : elapsed < WINDOW_CHAR_REPEAT_MILLISECONDS;
}

static void Window_HandleTextKey(WPARAM virtualKey) {
  // While the IME composes, arrows, Delete and the like belong to the composition and must not
  // move the text input's cursor as well.
  if (Window_IsWindows10OrLater() && KeyInput_IsIMEComposing()) return;
  for (const WINDOW_TEXT_KEY &key : WINDOW_TEXT_KEYS) {
    if (key.VirtualKey != virtualKey) continue;
    int now = GetMillisecondCounter(0);
    if (Window_IsRepeat(key.Code, now, true)) return;
    // The key is remembered only when the stock call returns 0. After any other result the next
    // press is not taken for a repeat of it.
    if (InputChar_Stock(key.Code) == 0) {
      g_WindowState.LastChar = key.Code;
      g_WindowState.LastCharTime = now;
    }
    return;
  }
}

static void Window_HandleTypedChar(WPARAM character) {
  if (Window_IsWindows10OrLater() && KeyInput_IsIMEComposing()) return;
  // With the IME open, characters from 0x20 up are left out here, while control characters such as
  // Enter go on.
  if (character >= 0x20 && KeyInput_IsIMEOpen()) return;
  int now = GetMillisecondCounter(0);
  if (Window_IsRepeat(character, now, false)) return;
  // Remembered before the conversion and the mask test, so 10 and 13 are different units for the
  // repeat test and a dropped control character also counts as the last one.
  g_WindowState.LastChar = character;
  g_WindowState.LastCharTime = now;
  if (character == 10) character = 13;
  // The comparison with 32 also guards the shift, which is undefined for 32 and more. Character 12
  // has its bit set and is dropped; 13 has it clear and passes.
  if (character < 32 && ((WINDOW_CONTROL_CHAR_MASK >> character) & 1) != 0) return;
  InputChar_Stock(uint16_t(character));
}

static void Window_HandleTouch(WPARAM wParam, LPARAM lParam) {
  // Both functions are needed, because a touch handle that is read must also be closed.
  if (g_WinAPI.GetTouchInputInfo == nullptr || g_WinAPI.CloseTouchInputHandle == nullptr) return;
  HTOUCHINPUT touch = reinterpret_cast<HTOUCHINPUT>(lParam);
  int count = LOWORD(wParam);
  TOUCHINPUT local[WINDOW_TOUCH_LOCAL_POINTS];
  TOUCHINPUT *inputs = local;
  if (count > WINDOW_TOUCH_LOCAL_POINTS) {
    // More points than the local array holds go to the heap, with the size computed in 64 bits. If
    // the allocation gives null, the points are skipped but the handle is still closed below.
    inputs = static_cast<TOUCHINPUT *>(MEMORY_ALLOC(uint64_t(count) * sizeof(TOUCHINPUT)));
  }
  if (inputs != nullptr && count > 0 && g_WinAPI.GetTouchInputInfo(touch, UINT(count), inputs, sizeof(TOUCHINPUT))) {
    Window_StockTouchInputs(inputs, count);
  }
  g_WinAPI.CloseTouchInputHandle(touch);
  if (inputs != local) Memory_Free(inputs);
}

static void Window_PauseMedia(int pause) {
  if (pause) Movie_PauseAll();
  else Movie_ResumeAll();
  Sound_PauseForInactive(pause);
  SoftSoundPlayer_PauseForInactive(pause);
}

// Counterpart of Window_OnDeactivated. Exclusive full screen gets its device back and resumes
// everything; the other modes only resume media and take their place in the window order again.
static void Window_OnActivated(void) {
  WINDOW_STATE &window = g_WindowState;
  KeyInput_OnWindowActivate();
  if (!Window_IsExclusiveFullScreen()) Graphics_Hardware_OnActivate();
  if (Window_IsExclusiveFullScreen() && g_SystemState.Initialized) {
    if (GetActiveDirect3DVersion() == 3) Graphics_D3D11_SetFullscreenState(1);
    else RebuildGraphicsDevice();
    window.DeviceLost = 0;
    // Resumed without asking for RunInBackground, since the lost-device path pauses without asking
    // for it too.
    Window_PauseMedia(0);
    InputWin_RefreshAcquire();
    return;
  }
  // With RunInBackground set nothing was paused on deactivation in this mode, so there is nothing
  // to resume.
  if (!window.RunInBackground) Window_PauseMedia(0);
  if (Window_IsNonExclusiveFullScreen()) {
    g_WinAPI.SetWindowPos(window.MainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  InputWin_RefreshAcquire();
}

// -1 when a lost full-screen device cannot be restored and the window closes. Only a display mode
// changed through DirectDraw loses the device; otherwise (Direct3D 11, software, or a window) media
// pause unless running in the background, and input is taken again.
static int Window_OnDeactivated(void) {
  WINDOW_STATE &window = g_WindowState;
  bool deviceLost = false;
  if (Window_IsExclusiveFullScreen()) {
    // Exclusive Direct3D 11 gives up its full-screen state first, then the device objects are
    // released, and only then are the display mode reset and the window minimised.
    if (GetActiveDirect3DVersion() == 3) Graphics_D3D11_SetFullscreenState(0);
    Graphics_Hardware_ReleaseDeviceObjects();
    if (window.OSVersion >= OS_VERSION_VISTA || !g_GraphicsPlatform.DirectPresentation) {
      // A null mode with flags 0 returns the display to the mode stored in the registry.
      g_WinAPI.ChangeDisplaySettingsW(nullptr, 0);
      g_WinAPI.ShowWindow(window.MainWindow, SW_MINIMIZE);
    }
    deviceLost = IsDisplayModeChanged() && GetDirectDraw7Object() != nullptr;
  }
  if (deviceLost) {
    if (window.CompositionOff) Window_SetDesktopComposition(1);
    if (!HasGraphRestoreCallback()) {
      Log_AddUtf16(u"復元関数が登録されていないため終了します\n");
      // The flag makes sure WM_CLOSE is posted once, however many places ask for closing.
      if (!window.Closing) {
        window.Closing = 1;
        WinAPI_PostMessageW(window.MainWindow, WM_CLOSE, 0, 0);
      }
      return -1;
    }
    Window_PauseMedia(1);
    window.DeviceLost = 1;
  } else {
    if (!window.RunInBackground) Window_PauseMedia(1);
    InputWin_RefreshAcquire();
  }
  if (Window_IsNonExclusiveFullScreen()) {
    // Lets other windows come in front of the full-screen window; Window_OnActivated makes it
    // topmost again. SWP_NOACTIVATE keeps this call from activating it.
    g_WinAPI.SetWindowPos(window.MainWindow, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  return 0;
}

static void Window_HandleDisplayChange(WPARAM bits) {
  WINDOW_STATE &window = g_WindowState;
  // Changes made by the library itself, in exclusive full screen or during a mode switch, are not
  // treated as coming from outside.
  if (Window_IsExclusiveFullScreen() || window.ModeChanging) return;
  int width = 0, height = 0, screenBits = 0;
  GetMainScreenInfo(&width, &height, &screenBits);
  // Only the colour depth matters here; a change of resolution at the same depth ends at this
  // line.
  if (int(bits) == screenBits) return;
  if (!HasGraphRestoreCallback() || bits == 8 || bits == 24) {
    Log_AddUtf16(u"復元関数が登録されていないためか画面が24ビットカラー、又は8ビットカラーに変更されたため終了します\n");
    if (!window.Closing) {
      window.Closing = 1;
      WinAPI_PostMessageW(window.MainWindow, WM_CLOSE, 0, 0);
    }
    return;
  }
  Movie_ResumeAll();
}

// While a menu, move or size loop runs the application behaves as inactive.
static void Window_EnterModalLoop(void) {
  if (Window_IsExclusiveFullScreen() || g_WindowState.InModalLoop) return;
  // The flag is set before the activation is handled, so the several messages that can announce
  // one loop deactivate the program once.
  g_WindowState.InModalLoop = 1;
  Window_HandleActivate(0);
}

static void Window_LeaveModalLoop(void) {
  if (!g_WindowState.InModalLoop) return;
  g_WindowState.InModalLoop = 0;
  // Goes through the queue, unlike the entry: inside the message pump the activation work waits
  // until it is taken from there.
  Window_HandleActivateQueued(1);
}

// ---- Settings ------------------------------------------------------------------------------------

int ChangeWindowMode(int flag) {
  WinAPI_Setup();
  WINDOW_STATE &window = g_WindowState;
  Log_AddUtf16(u"ChangeWindowMode実行 \n");
  if (flag == window.WindowMode) return 0;
  // Keeps the visible bit in Window_ApplyWindowedStyle and stops Window_HandleSize from applying
  // the style a second time during the switch.
  window.StyleApplied = 1;
  Window_SetModeFlag(flag);
  // Before start-up the flag is all there is to change; Window_Initialize reads it when it creates
  // the window.
  if (window.MainWindow == nullptr) return 0;
  // While set, move and display-change messages caused by the switch are ignored, and the windowed
  // size is computed anew instead of kept.
  window.ModeChanging = 1;
  Window_ApplyModeStyle(1);
  int result = Graphics_Screen_ApplyMode(-1, -1, -1, -1, 0, 0);
  window.ModeChanging = 0;
  return result;
}

int SetMainWindowTitle(const char *title) {
  if (title == nullptr) return -1;
  int narrow = Char_GetNarrowFormat();
  // The call with a null destination only measures, in bytes. That decides between the local
  // buffer and the heap before the real conversion.
  int bytes = Char_ConvertString(title, -1, narrow, nullptr, 0, Char_GetWideFormat());
  wchar_t local[WINDOW_TITLE_LOCAL_CHARS + 16];
  wchar_t *wide = local;
  if (bytes > int(sizeof(local))) {
    wide = static_cast<wchar_t *>(MEMORY_ALLOC(uint64_t(bytes)));
    if (wide == nullptr) return -1;
  } else {
    bytes = sizeof(local);
  }
  Char_ConvertString(title, -1, narrow, wide, bytes, Char_GetWideFormat());
  int result = SetMainWindowTitleWide(wide);
  if (wide != local) Memory_Free(wide);
  return result;
}

int SetMainWindowTitleWide(const wchar_t *title) {
  if (title == nullptr) return -1;
  WinAPI_Setup();
  WINDOW_STATE &window = g_WindowState;
  // The text is stored even without a window, as creation uses it. It also becomes the class name
  // if none has been built yet, so it affects the second-instance search.
  Window_CopyText(window.Title, title);
  window.TitleSet = 1;
  if (window.MainWindow != nullptr) WinAPI_SetWindowTextW(window.MainWindow, window.Title);
  return 0;
}

int SetWindowIconResource(int id) {
  WinAPI_Setup();
  WINDOW_STATE &window = g_WindowState;
  window.IconResource = id;
  if (window.MainWindow != nullptr) {
    // The icon belongs to the window class, so a running window changes it there. Before start-up
    // the stored identifier is used when the class is registered.
    WinAPI_SetClassLongPtrW(window.MainWindow, GCLP_HICON, reinterpret_cast<LONG_PTR>(Window_LoadIcon(id)));
  }
  return 0;
}

int SetRunInBackground(int flag) {
  g_WindowState.RunInBackground = flag;
  return 0;
}

int GetRunInBackground(void) { return g_WindowState.RunInBackground; }

int SetUseFPUPreserveFlag(int flag) {
  g_WindowState.FpuPreserve = flag != 0 ? 1 : 0;
  return 0;
}

int SetWindowScaleFactor(double x, double y) {
  WinAPI_Setup();
  WINDOW_STATE &window = g_WindowState;
  // A y of 0 or less means the same factor as x, so (1.5, 0) scales both axes by 1.5.
  if (y <= 0.0) y = x;
  // Equal factors return before ScaleSet is set, so repeating the stored values does not turn off
  // the DPI scaling.
  if (x == window.Scale[0] && y == window.Scale[1]) return 0;
  window.ScaleSet = 1;
  window.Scale[0] = x > 0.0 ? x : 1.0;
  window.Scale[1] = y > 0.0 ? y : 1.0;
  if (window.MainWindow != nullptr && !Window_IsExclusiveFullScreen()) {
    // Makes Window_ApplyWindowedStyle compute the size even for factors that would otherwise keep
    // the present one.
    window.InScaleChange = 1;
    Window_ApplyModeStyle(1);
    window.InScaleChange = 0;
  }
  return 0;
}

int GetWindowScaleFactor(double *x, double *y) {
  WINDOW_STATE &window = g_WindowState;
  // A record that was never given a scale holds 0; it is corrected in place, so this query also
  // writes to the state.
  if (window.Scale[0] <= 0.0) window.Scale[0] = 1.0;
  if (window.Scale[1] <= 0.0) window.Scale[1] = 1.0;
  bool exclusive = Window_IsExclusiveFullScreen();
  // Exclusive full screen reports 1.0, but the stored factors stay and apply again in the other
  // modes.
  if (x != nullptr) *x = exclusive ? 1.0 : window.Scale[0];
  if (y != nullptr) *y = exclusive ? 1.0 : window.Scale[1];
  return 0;
}

int SetMainWindowPos(int x, int y) {
  WINDOW_STATE &window = g_WindowState;
  window.FixedPos[0] = x;
  window.FixedPos[1] = y;
  window.FixedPosSet = 1;
  // Moves an existing window at once. Without a window the call returns early and the position
  // waits for creation.
  Window_HandleSize();
  return 0;
}

int SetWindowMessageHook(QUENRA_MESSAGE_HOOK hook) {
  g_WindowState.MessageHook = hook;
  return 0;
}

int SetHookMessageHandled(int handled) {
  // Meant to be called from inside the message hook: Window_Proc clears the flag just before
  // calling the hook and reads it right after.
  g_WindowState.HookHandled = handled;
  return 0;
}

// ---- Queries -------------------------------------------------------------------------------------

void *GetMainWindowHwnd(void) { return g_WindowState.MainWindow; }
void *GetOutputWindowHwnd(void) { return g_WindowState.MainWindow; }
int IsWindowActive(void) { return g_WindowState.Active; }
int IsWindowClosing(void) { return g_WindowState.Closing; }
int IsWindowedMode(void) { return g_WindowState.WindowMode; }

int GetMainWindowPos(int *x, int *y) {
  WinAPI_Setup();
  RECT rect = {0, 0, 0, 0};
  if (g_WindowState.MainWindow != nullptr) g_WinAPI.GetWindowRect(g_WindowState.MainWindow, &rect);
  if (x != nullptr) *x = rect.left;
  if (y != nullptr) *y = rect.top;
  return 0;
}

int GetWindowToolbarHeight(void) { return 0; }

// Effective mode 0 is full screen without exclusivity: Window_HandleSize then gives the window the
// desktop's size, and the window procedure treats moves and painting as for a window.
int Window_IsExclusiveFullScreen(void) { return !g_WindowState.WindowMode && GetEffectiveFullScreenMode() != 0 ? 1 : 0; }

// ---- COM -----------------------------------------------------------------------------------------

int Window_StartCom(void) {
  WinAPI_Setup();
  if (g_WindowState.ComStarted) return -1;
  Log_AddUtf16(u"ＣＯＭの初期化... ");
  // SUCCEEDED also accepts S_FALSE, the answer when COM already runs on this thread. That case
  // needs its own CoUninitialize too, so it counts as started.
  if (g_WinAPI.CoInitializeEx != nullptr && SUCCEEDED(g_WinAPI.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    g_WindowState.ComStarted = 1;
    Log_AddUtf16(u"成功\n");
    return 0;
  }
  Log_AddUtf16(u"失敗\n");
  return -1;
}

int Window_EndCom(void) {
  WinAPI_Setup();
  if (!g_WindowState.ComStarted) return -1;
  // COM is counted per thread, so this must run on the thread that called Window_StartCom.
  g_WinAPI.CoUninitialize();
  Log_AddUtf16(u"ＣＯＭを終了... 完了\n");
  g_WindowState.ComStarted = 0;
  return 0;
}

// ---- Window start-up and shut-down ---------------------------------------------------------------

int Window_Initialize(void) {
  // Must come first: everything below writes into the record this clears.
  Window_ResetKeepingSettings();
  WinAPI_Setup();
  WINDOW_STATE &window = g_WindowState;
  window.Instance = g_WinAPI.GetModuleHandleW(nullptr);
  window.MainThreadId = g_WinAPI.GetCurrentThreadId();
  ASyncLoad_Initialize(window.MainThreadId);
  File_Initialize();
  // The name has to be ready before the second-instance search and the class registration, which
  // both use it.
  Window_BuildClassName();

  Window_ReportMemory();
  System_SetupClocks();
  TIMECAPS caps;
  if (g_WinAPI.timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR) {
    // The finest period the device offers is stored because timeEndPeriod must later get the same
    // number.
    g_WindowPrivate.TimerPeriod = caps.wPeriodMin;
    g_WinAPI.timeBeginPeriod(caps.wPeriodMin);
  }
  // Runs after timeBeginPeriod, so the multimedia timer is measured at the period the program will
  // use.
  if (System_GetPerfFrequency() > 0) Window_TestTimers();
  MT_Seed(GetMillisecondCounter(0));
  // The screen saver stays as the user set it: the window procedure refuses SC_SCREENSAVE while the
  // program runs, and nothing is left switched off should the program crash.

  Log_AddUtf16(u"ソフトの二重起動検査... ");
  // Must run before this program creates its own window, which would otherwise be the one found.
  if (WinAPI_FindWindowW(window.ClassName, nullptr) != nullptr) {
    return Window_Fail(WINDOW_ERROR_SECOND_INSTANCE, u"二重起動されています、ソフトを終了します\n");
  }
  Log_AddUtf16(u"二重起動はされていませんでした\n");

  // Until this is cleared, activation messages only record the state and bypass the queue, and
  // Window_HandleSize keeps the fixed position.
  window.Creating = 1;
  if (!Window_RegisterClass()) {
    window.Quit = 1;
    RequestEnd();
  }
  if (!window.TitleSet) std::wcscpy(window.Title, WINDOW_DEFAULT_TITLE);
  // If the class could not be registered this stays null, so that failure ends in the same branch
  // as a failed creation.
  HWND created = g_WindowPrivate.ClassRegistered ? (window.WindowMode ? Window_CreateWindowed() : Window_CreateFullScreen()) : nullptr;
  if (created == nullptr) return Window_Fail(WINDOW_ERROR_CREATE, u"ウインドウの作成に失敗しました\n");
  // Messages sent during creation reach Window_Proc before this assignment, so handlers called
  // that early cannot rely on the new handle.
  window.MainWindow = created;
  ClipboardWin_SetOwnerWindow(created);
  Log_AddUtf16(u"ウインドウの作成に成功しました\n");
  Log_AddUtf16(u"ウインドウを表示します\n");
  g_WinAPI.ShowWindow(created, WINDOW_SHOW_NORMAL);
  g_WinAPI.UpdateWindow(created);
  // Only a ready digitizer is registered. The window then receives WM_TOUCH, which
  // Window_HandleTouch reads.
  if (g_WinAPI.RegisterTouchWindow != nullptr && (g_WinAPI.GetSystemMetrics(SM_DIGITIZER) & NID_READY) != 0) {
    g_WinAPI.RegisterTouchWindow(created, 0);
  }
  window.Closing = 0;
  window.Destroyed = 0;
  window.Active = 1;
  if (Window_IsExclusiveFullScreen()) {
    Log_AddUtf16(u"カーソルを不可視にしました\n");
    g_WinAPI.SetCursor(nullptr);
  }
  Log_AddUtf16(u"ＩＭＥを無効にしました\n");
  if (g_WinAPI.WINNLSEnableIME != nullptr) g_WinAPI.WINNLSEnableIME(created, KeyInput_IsIMEUsed() ? TRUE : FALSE);
  // Exclusive full screen already set its client rectangle at creation, from the display and the
  // mode.
  if (!Window_IsExclusiveFullScreen()) Window_ReadClientRect();
  Window_ApplyCursorVisibility(window.CursorSetting);
  window.Terminating = 0;
  g_WinAPI.BringWindowToTop(created);
  // The reset cleared StyleApplied, so this call also applies the mode's style for the first time,
  // while the window is still marked as being created.
  Window_HandleSize();
  window.Creating = 0;
  // The requested position has now been used; later style changes may centre the window again.
  window.FixedPosSet = 0;
  Window_ApplyFileDropSetting();

  // The last step that can fail, and its failure takes down the finished window as well.
  if (ASyncLoad_SetupThreads(window.LogicalProcessors) != 0) {
    return Window_Fail(WINDOW_ERROR_ASYNC_THREADS, u"非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
  }
  return 0;
}

int Window_Terminate(void) {
  WinAPI_Setup();
  WINDOW_STATE &window = g_WindowState;
  if (window.MainWindow == nullptr) return 0;
  Log_AddUtf16(u"ウィンドウ関連の終了処理... ");
  if (g_WinAPI.WINNLSEnableIME != nullptr) g_WinAPI.WINNLSEnableIME(window.MainWindow, TRUE);
  Window_ApplyCursorVisibility(1);
  // When another path has already posted WM_CLOSE, only the wait below remains.
  if (!window.Closing) {
    window.Closing = 1;
    WinAPI_PostMessageW(window.MainWindow, WM_CLOSE, 0, 0);
  }
  // WM_CLOSE destroys the window and WM_DESTROY sets Destroyed, which ends the loop; a non-zero
  // result from the pump ends it too. The class can be unregistered only after that.
  while (System_PumpMessages() == 0 && !window.Destroyed) {}
  WinAPI_UnregisterClassW(window.ClassName, window.Instance);
  g_WindowPrivate.ClassRegistered = 0;
  DeleteAllKeyInputs();
  ASyncLoad_CloseThreads();
  File_Terminate();
  ASyncLoad_Terminate();
  if (g_WindowPrivate.TimerPeriod != 0) g_WinAPI.timeEndPeriod(g_WindowPrivate.TimerPeriod);
  g_WindowPrivate.TimerPeriod = 0;
  Window_ReleaseLayered();
  Log_AddUtf16(u"完了\n");
  return 0;
}

int Window_ApplyModeStyle(int centre) {
  WinAPI_Setup();
  WINDOW_STATE &window = g_WindowState;
  if (window.MainWindow == nullptr) return 0;
  if (window.WindowMode) Window_ApplyWindowedStyle(centre);
  else Window_ApplyFullScreenStyle();
  // The value -1 applies the present setting again; full screen has already hidden the cursor
  // itself.
  if (window.WindowMode) Window_ApplyCursorVisibility(-1);
  Log_AddUtf16(u"完了\n");
  g_WinAPI.SetActiveWindow(window.MainWindow);
  Window_ApplyFileDropSetting();
  // The posted message makes the window procedure bring the cursor into line with the new mode
  // without waiting for the mouse to move.
  WinAPI_PostMessageW(window.MainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(window.MainWindow), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  return 0;
}

int Window_ApplyFileDropSetting(void) {
  WinAPI_Setup();
  // The library takes no dropped files: the window refuses them.
  if (g_WindowState.MainWindow != nullptr) g_WinAPI.DragAcceptFiles(g_WindowState.MainWindow, FALSE);
  return 0;
}

int Window_BuildClassName(void) {
  WINDOW_STATE &window = g_WindowState;
  // A name once built stays, even across a restart, so changing the title later does not change
  // the class.
  if (window.ClassName[0] != 0) return 0;
  Window_CopyText(window.ClassName, window.TitleSet ? window.Title : WINDOW_DEFAULT_CLASS);
  return 0;
}

int Window_GetDisplayInfo(int *width, int *height, int *colorBits, int *refreshRate, int *left, int *top,
                          int *desktopWidth, int *desktopHeight, int *dpiX, int *dpiY) {
  WinAPI_Setup();
  DISPLAY_MONITOR_INFO info = {};
  if (Graphics_Screen_SetupDisplayInfo() < 0 ||
      Graphics_Screen_GetDisplayInfo(Graphics_Screen_GetFullScreenDisplay(), &info) != 0) {
    // No display table: the primary display from the system metrics and the desktop's capabilities.
    info.Left = info.Top = 0;
    info.Width = info.DesktopWidth = g_WinAPI.GetSystemMetrics(SM_CXSCREEN);
    info.Height = info.DesktopHeight = g_WinAPI.GetSystemMetrics(SM_CYSCREEN);
    info.DpiX = info.DpiY = WINDOW_BASE_DPI;
    HDC dc = g_WinAPI.GetDC(nullptr);
    if (dc != nullptr) {
      // Depth is planes times bits per plane: 1 plane of 32 bits gives 32. If no device context is
      // available, depth and refresh rate stay 0 and the DPI stays 96.
      info.ColorBits = g_WinAPI.GetDeviceCaps(dc, PLANES) * g_WinAPI.GetDeviceCaps(dc, BITSPIXEL);
      info.RefreshRate = g_WinAPI.GetDeviceCaps(dc, VREFRESH);
      info.DpiX = g_WinAPI.GetDeviceCaps(dc, LOGPIXELSX);
      info.DpiY = g_WinAPI.GetDeviceCaps(dc, LOGPIXELSY);
      g_WinAPI.ReleaseDC(nullptr, dc);
    }
  }
  if (width != nullptr) *width = info.Width;
  if (height != nullptr) *height = info.Height;
  if (colorBits != nullptr) *colorBits = info.ColorBits;
  if (refreshRate != nullptr) *refreshRate = info.RefreshRate;
  if (left != nullptr) *left = info.Left;
  if (top != nullptr) *top = info.Top;
  if (desktopWidth != nullptr) *desktopWidth = info.DesktopWidth;
  if (desktopHeight != nullptr) *desktopHeight = info.DesktopHeight;
  if (dpiX != nullptr) *dpiX = info.DpiX;
  if (dpiY != nullptr) *dpiY = info.DpiY;
  return 0;
}

int Window_GetModeScreenSize(int *width, int *height) {
  int w = 0, h = 0;
  // Full screen asks for the size of its display mode. In a window the 320 x 240 emulation counts
  // as 640 x 480, and otherwise the effective screen size applies.
  if (!g_WindowState.WindowMode) {
    Graphics_Screen_GetFullScreenModeSize(&w, &h);
  } else if (Graphics_IsEmulating320x240()) {
    w = 640;
    h = 480;
  } else {
    GetEffectiveScreenSize(&w, &h);
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 0;
}

int Window_ForceForeground(HWND target, int topMost) {
  WinAPI_Setup();
  if (target == nullptr) return -1;
  DWORD self = g_WinAPI.GetWindowThreadProcessId(target, nullptr);
  HWND foreground = g_WinAPI.GetForegroundWindow();
  DWORD other = foreground != nullptr ? g_WinAPI.GetWindowThreadProcessId(foreground, nullptr) : 0;
  // Windows lets a background thread take the foreground only under limits. Sharing the input
  // state with the thread that holds it helps, and is needed only when that is a different thread.
  bool attached = other != 0 && other != self && g_WinAPI.AttachThreadInput(self, other, TRUE);
  DWORD timeout = 0;
  // The foreground lock time is a setting of the whole user session, so it is read, set to 0 for
  // the one call and then put back.
  g_WinAPI.SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
  g_WinAPI.SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
  g_WinAPI.SetForegroundWindow(target);
  // This action takes the number itself in the pointer argument, not the address of a variable.
  g_WinAPI.SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<PVOID>(uintptr_t(timeout)), 0);
  if (attached) g_WinAPI.AttachThreadInput(self, other, FALSE);
  if (topMost && g_WindowState.MainWindow != nullptr) {
    g_WinAPI.SetWindowPos(g_WindowState.MainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOREDRAW);
  }
  return 0;
}

int Window_SetDesktopComposition(int flag) {
  WinAPI_Setup();
  int off = flag ? 0 : 1;
  // CompositionOff stores the opposite of the flag. An unchanged state returns here without a
  // system call.
  if (off == g_WindowState.CompositionOff) return 0;
  if (g_WinAPI.DwmEnableComposition == nullptr) return 0;
  g_WinAPI.DwmEnableComposition(flag ? DWM_EC_ENABLECOMPOSITION : DWM_EC_DISABLECOMPOSITION);
  g_WindowState.CompositionOff = off;
  return 0;
}

int Window_GetDrawInfo(WINDOW_DRAW_INFO *info) {
  *info = WINDOW_DRAW_INFO{};
  info->ScaleX = info->ScaleY = 1.0;
  info->Windowed = 1;
  info->Active = 1;
  // An installed source receives the record with these defaults filled in and answers alone;
  // nothing is read from the library's own window.
  if (g_WindowPrivate.DrawInfoSource != nullptr) return g_WindowPrivate.DrawInfoSource(info);
  WinAPI_Setup();
  info->OutputWindow = static_cast<HWND>(GetOutputWindowHwnd());
  if (info->OutputWindow == nullptr) return -1;
  info->Windowed = IsWindowedMode();
  g_WinAPI.GetWindowRect(info->OutputWindow, &info->WindowRect);
  g_WinAPI.GetClientRect(info->OutputWindow, &info->ClientRect);
  info->Active = IsWindowActive();
  info->Minimized = g_WindowState.Minimized;
  info->ModeSwitching = g_WindowState.ModeChanging;
  info->RunInBackground = g_WindowState.RunInBackground;
  // Alpha layering takes precedence when both flags are set.
  info->Layered = g_WindowState.LayeredAlphaFlag      ? WINDOW_LAYERED_ALPHA
                  : g_WindowState.LayeredColorKeyFlag ? WINDOW_LAYERED_COLOR_KEY
                                                      : 0;
  info->LayeredColorKey = g_GraphicsSystem.CreateSettings.TransColor & 0xFFFFFF;
  info->ToolbarHeight = GetWindowToolbarHeight();
  info->ToolbarShown = info->ToolbarHeight > 0;
  GetWindowScaleFactor(&info->ScaleX, &info->ScaleY);
  return 0;
}

void Window_SetDrawInfoSource(int (*source)(WINDOW_DRAW_INFO *info)) { g_WindowPrivate.DrawInfoSource = source; }

// Cuts towards zero: 801.25 gives 801 and -0.5 gives 0. The value must fit an int, since the
// conversion is undefined otherwise.
int TruncDoubleToInt(double value) { return int(value); }

// ---- Window procedure ----------------------------------------------------------------------------

LRESULT CALLBACK Window_Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WinAPI_Setup();
  WINDOW_STATE &window = g_WindowState;
  if (window.MessageHook != nullptr) {
    // Cleared before each call, so a message counts as handled only if the hook says so during
    // this very call.
    window.HookHandled = 0;
    intptr_t result = window.MessageHook(hwnd, message, wParam, lParam);
    if (window.HookHandled) return result;
  }
  switch (message) {
    case WM_DESTROY:
      Log_AddUtf16(u"ウインドウが破棄されようとしています\n");
      window.Destroyed = 1;
      g_WinAPI.PostQuitMessage(0);
      window.Quit = 1;
      RequestEnd();
      Log_AddUtf16(u"ソフトを終了する準備が整いました\n");
      break;
    case WM_MOVE:
      // During a mode switch the style functions set the client rectangle themselves, and
      // intermediate positions must not overwrite it.
      if (!Window_IsExclusiveFullScreen() && !window.ModeChanging) Window_HandleMove(lParam);
      break;
    case WM_SIZE:
      window.Minimized = wParam == SIZE_MINIMIZED ? 1 : 0;
      Window_HandleSize();
      break;
    case WM_ACTIVATE:
      Window_HandleActivateQueued(wParam);
      break;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint and EndPaint run even in exclusive full screen, because they validate the
      // region; without them the system would keep sending WM_PAINT.
      HDC dc = g_WinAPI.BeginPaint(hwnd, &paint);
      if (!Window_IsExclusiveFullScreen()) {
        // Makes Window_ShouldWaitInactive answer 0, so a repaint from an inactive window does not
        // stop to wait inside this message.
        window.InPaint = 1;
        Window_HandlePaint(dc, &paint.rcPaint, 0);
        window.InPaint = 0;
      }
      g_WinAPI.EndPaint(hwnd, &paint);
      break;
    }
    case WM_CLOSE:
      Log_AddUtf16(u"ウインドウを閉じようとしています\n");
      g_WinAPI.DestroyWindow(window.MainWindow != nullptr ? window.MainWindow : hwnd);
      if (window.Terminating == 0) window.Terminating = 4;
      // Returns without the default handling, which would destroy the window a second time.
      return 0;
    case WM_ACTIVATEAPP:
      // Only the loss of activation is taken from this message; gaining it arrives through
      // WM_ACTIVATE.
      if (wParam == 0) Window_HandleActivateQueued(0);
      break;
    case WM_SETCURSOR:
      // Also ends the inactive state begun by WM_NCRBUTTONDOWN, which has no closing message
      // handled here.
      Window_LeaveModalLoop();
      Window_UpdateCursor();
      break;
    case WM_DISPLAYCHANGE:
      Window_HandleDisplayChange(wParam);
      break;
    case WM_NCHITTEST:
      if (Window_IsExclusiveFullScreen() && g_GraphicsPlatform.DirectPresentation && HIWORD(lParam) < WINDOW_NCHITTEST_MENU_TOP) return HTMENU;
      break;
    case WM_NCRBUTTONDOWN:
    case WM_ENTERMENULOOP:
    case WM_ENTERSIZEMOVE:
      Window_EnterModalLoop();
      break;
    case WM_EXITMENULOOP:
    case WM_EXITSIZEMOVE:
      Window_LeaveModalLoop();
      break;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command for itself, so they are masked off before
      // comparing.
      switch (wParam & 0xFFF0) {
        case SC_MOVE:
          if (!window.InModalLoop) {
            window.InModalLoop = 1;
            Window_HandleActivate(0);
          }
          break;
        case SC_SCREENSAVE:
        case SC_MONITORPOWER:
          // Returning here keeps the command from the default procedure, which would start the
          // screen saver or switch the monitor's power state.
          return 1;
        default: break;
      }
      break;
    case WM_SYSCHAR:
      // Swallowed, since the default procedure would look for a menu key and beep when it finds
      // none.
      return 0;
    case WM_KEYDOWN:
      Window_HandleTextKey(wParam);
      break;
    case WM_CHAR:
      Window_HandleTypedChar(wParam);
      break;
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
    case WM_IME_REQUEST:
      return KeyInput_OnIMEMessage(hwnd, message, wParam, lParam);
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      Window_HandleMouse(message, lParam);
      break;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
      Window_AddWheel(message == WM_MOUSEWHEEL ? 0 : 1, int(short(HIWORD(wParam))));
      break;
    case WM_MOVING:
      // The message carries the rectangle the window is about to take. Overwriting it with the
      // present one holds the window in place.
      if (Window_IsExclusiveFullScreen() && lParam != 0) g_WinAPI.GetWindowRect(window.MainWindow, reinterpret_cast<RECT *>(lParam));
      break;
    case WM_DEVICECHANGE:
      if (wParam == WINDOW_DEVNODES_CHANGED) Input_ResetupJoypads();
      break;
    case WM_TOUCH:
      // The handle is closed here, so the default procedure must not see it.
      Window_HandleTouch(wParam, lParam);
      return 0;
    case WINDOW_MESSAGE_MCI_NOTIFY:
      Music_ProcessMciNotify();
      break;
    case WINDOW_MESSAGE_F10:
      if (wParam == 1) Input_SetF10Flag();
      else Input_ClearF10Flag();
      break;
    case WINDOW_MESSAGE_F12:
      if (wParam == 1) Input_SetF12Flag();
      else Input_ClearF12Flag();
      break;
    case WINDOW_MESSAGE_SOCKET:
      return LRESULT(Network_OnSocketMessage(hwnd, message, wParam, uint64_t(lParam)));
    default:
      break;
  }
  // Cases that end with break come here too, so the system still does its own part for them.
  return WinAPI_DefWindowProcW(hwnd, message, wParam, lParam);
}

int Window_HandleActivate(WPARAM wParam) {
  WINDOW_STATE &window = g_WindowState;
  // Keeps Window_WaitIfInactive from starting a wait inside the work below, while Active may
  // already be 0.
  window.InActivation = 1;
  int result = 0;
  if (window.Creating) {
    window.Active = LOWORD(wParam) != 0 ? 1 : 0;
  } else {
    // The low word tells activation and the high word is non-zero for a minimised window. A value
    // of 0x00010001 is thus active but minimised and counts as inactive.
    int active = LOWORD(wParam) != 0 && HIWORD(wParam) == 0 ? 1 : 0;
    // WM_ACTIVATE and WM_ACTIVATEAPP can both report one change; the second finds the state equal
    // and does nothing.
    if (active != window.Active) {
      window.Active = active;
      if (active) Window_OnActivated();
      else result = Window_OnDeactivated();
      if (result == 0) Input_RefreshVibrationState();
    }
  }
  window.InActivation = 0;
  return result;
}

int Window_HandleActivateQueued(WPARAM wParam) {
  WINDOW_STATE &window = g_WindowState;
  // Inside the pump the change is stored in a ring buffer. Outside it, during creation, or when
  // the ring is full, it is handled at once.
  if (window.InPump && !window.Creating && window.ActivateCount < WINDOW_ACTIVATE_QUEUE) {
    window.ActivateQueue[window.ActivateWrite] = uint64_t(wParam);
    window.ActivateWrite = (window.ActivateWrite + 1) % WINDOW_ACTIVATE_QUEUE;
    window.ActivateCount += 1;
    return 0;
  }
  Window_HandleActivate(wParam);
  return 0;
}

int Window_HandleMove(LPARAM lParam) {
  WINDOW_STATE &window = g_WindowState;
  RECT client = {0, 0, 0, 0};
  if (window.MainWindow != nullptr) g_WinAPI.GetClientRect(window.MainWindow, &client);
  // The message holds the client origin in screen coordinates as signed 16-bit values, negative on
  // a display left of or above the main one.
  window.ClientRect.left = int(short(LOWORD(lParam)));
  window.ClientRect.top = int(short(HIWORD(lParam)));
  window.ClientRect.right = window.ClientRect.left + (client.right - client.left);
  window.ClientRect.bottom = window.ClientRect.top + (client.bottom - client.top);
  if (GetDrawTargetGraph() == GRAPHICS_SCREEN_FRONT && MaskScreen_IsEnabled()) {
    // The mask screen follows the client area only when it is made again (a mask switched off stays off).
    MaskScreen_SetEnabled(0);
    MaskScreen_SetEnabled(1);
  }
  return 0;
}

int Window_HandlePaint(HDC dc, const RECT *rect, int flag) {
  WINDOW_STATE &window = g_WindowState;
  window.Painted = 1;
  if (rect == nullptr) return 0;
  // Before the graphics are ready, or on request, the area is filled with a plain colour: the one
  // set by the program, or black.
  if (!g_SystemState.Initialized || flag) {
    int red = 0, green = 0, blue = 0;
    bool custom = Graphics_GetBackgroundColor(&red, &green, &blue) == 0;
    HBRUSH brush = custom ? g_WinAPI.CreateSolidBrush(RGB(red, green, blue)) : static_cast<HBRUSH>(g_WinAPI.GetStockObject(BLACK_BRUSH));
    if (dc != nullptr && brush != nullptr) g_WinAPI.FillRect(dc, rect, brush);
    // Only a brush created here is deleted; the stock brush belongs to the system.
    if (custom && brush != nullptr) g_WinAPI.DeleteObject(brush);
  }
  if (g_SystemState.Initialized && GetDrawTargetGraph() == GRAPHICS_SCREEN_BACK) {
    // Waiting for the vertical blank is turned off for the repaint and its former setting is
    // restored at the end.
    int vsync = GetVSyncWaitEnabled();
    SetVSyncWaitEnabled(0);
    RECT client = {0, 0, 0, 0};
    g_WinAPI.GetClientRect(window.MainWindow, &client);
    int now = GetMillisecondCounter(0);
    if (rect->left <= client.left && rect->top <= client.top && rect->right >= client.right && rect->bottom >= client.bottom) {
      RepaintScreen();
    } else if (!window.RepaintPending) {
      window.RepaintPending = 1;
      window.RepaintTime = now;
    } else if (now - window.RepaintTime > WINDOW_PARTIAL_REPAINT_MILLISECONDS) {
      RepaintScreen();
      window.RepaintTime = now;
    }
    SetVSyncWaitEnabled(vsync);
  }
  return 0;
}

int Window_HandleSize(void) {
  WinAPI_Setup();
  WINDOW_STATE &window = g_WindowState;
  if (window.MainWindow == nullptr || Window_IsExclusiveFullScreen()) return 0;
  int wantedWidth = 0, wantedHeight = 0;
  if (window.WindowMode) {
    Window_ScaledModeSize(&wantedWidth, &wantedHeight);
  } else {
    Window_GetDisplayInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &wantedWidth, &wantedHeight, nullptr, nullptr);
  }
  RECT windowRect, client;
  g_WinAPI.GetWindowRect(window.MainWindow, &windowRect);
  g_WinAPI.GetClientRect(window.MainWindow, &client);
  window.ClientRect.right = window.ClientRect.left + (client.right - client.left);
  window.ClientRect.bottom = window.ClientRect.top + (client.bottom - client.top);
  // The difference between outer and client size is the frame: a wanted width of 640 with a window
  // of 656 around a client of 640 gives 656.
  int width = wantedWidth + (windowRect.right - windowRect.left) - (client.right - client.left);
  int height = wantedHeight + (windowRect.bottom - windowRect.top) - (client.bottom - client.top);
  int x = windowRect.left, y = windowRect.top;
  if (window.FixedPosSet) {
    x = window.FixedPos[0];
    y = window.FixedPos[1];
    // Outside start-up a position is used once, so the user can move the window afterwards, unless
    // the platform record asks to keep it.
    if (!window.Creating && !g_GraphicsPlatform.KeepFixedWindowPos) window.FixedPosSet = 0;
  }
  // A changed size sends WM_SIZE and leads back here. The nested call works out the same target,
  // so the repetition ends.
  g_WinAPI.MoveWindow(window.MainWindow, x, y, width, height, TRUE);
  if (!window.StyleApplied) {
    // Set before the call, because the style change itself sends size messages that come back to
    // this function.
    window.StyleApplied = 1;
    Window_ApplyModeStyle(1);
  }
  return 0;
}

int Window_StockTouchInputs(const TOUCHINPUT *inputs, int count) {
  if (inputs == nullptr || count <= 0) return -1;
  TOUCH_FRAME frame = {};
  // The touch time is in milliseconds and becomes microseconds; the first point's time stands for
  // the whole frame.
  frame.Time = int64_t(inputs[0].dwTime) * 1000;
  // The frame holds 16 points: further ones are dropped.
  for (int i = 0; i < count && frame.PointCount < INPUT_TOUCH_POINTS; ++i) {
    // Lifted fingers are left out, so a frame in which the last one leaves has no points, yet it
    // is still passed on.
    if (inputs[i].dwFlags & TOUCHEVENTF_UP) continue;
    TOUCH_POINT &point = frame.Points[frame.PointCount++];
    point.Device = 0;
    point.Id = int32_t(inputs[i].dwID);
    // Touch positions come in hundredths of a pixel: 64050 becomes 640.
    Window_ScreenToLibraryPos(inputs[i].x / 100, inputs[i].y / 100, &point.X, &point.Y);
  }
  return Input_StockTouchInput(&frame);
}

// ---- Inactive waiting ----------------------------------------------------------------------------

int Window_ShouldWaitInactive(void) {
  const WINDOW_STATE &window = g_WindowState;
  // A wait is called for only when the window is inactive or minimised, the graphics are not busy,
  // no paint is running and the program does not run in the background.
  if (Graphics_IsBusy() || window.InPaint || (window.Active && !window.Minimized)) return 0;
  return window.RunInBackground ? 0 : 1;
}

int WaitWhileInactive(void) {
  const WINDOW_STATE &window = g_WindowState;
  int wait = Window_ShouldWaitInactive();
  if (wait != 1 || window.Quit || window.MainWindow == nullptr) return wait;
  int result = 0;
  // Pumps at least once and goes on until the window is both active and not minimised. A non-zero
  // pump result ends the wait and is returned to the caller.
  do {
    result = System_PumpMessages();
  } while (result == 0 && !(window.Active && !window.Minimized));
  return result;
}

int Window_WaitIfInactive(void) {
  if (g_WindowState.Active || g_WindowState.InActivation) return 0;
  return WaitWhileInactive();
}

// ---- Coordinates and cursor ----------------------------------------------------------------------

int Window_ScreenToLibraryPos(int screenX, int screenY, int *x, int *y) {
  int outX = screenX, outY = screenY;
  if (g_WindowState.WindowMode) {
    double scaleX, scaleY;
    GetWindowScaleFactor(&scaleX, &scaleY);
    // With the client area at 100 and a scale of 1.5, screen position 400 gives (400 - 100) / 1.5
    // = 200.
    outX = TruncDoubleToInt((screenX - g_WindowState.ClientRect.left) / scaleX);
    outY = TruncDoubleToInt((screenY - g_WindowState.ClientRect.top) / scaleY);
  } else if (Graphics_Screen_DesktopToScreenPos(screenX, screenY, &outX, &outY) < 0) {
    // If the conversion fails, the desktop position is passed on unchanged.
    outX = screenX;
    outY = screenY;
  }
  if (x != nullptr) *x = outX;
  if (y != nullptr) *y = outY;
  return 0;
}

int Window_GetMouseScreenPos(int *x, int *y) {
  WinAPI_Setup();
  POINT point = {0, 0};
  g_WinAPI.GetCursorPos(&point);
  return Window_ScreenToLibraryPos(point.x, point.y, x, y);
}

int Window_SetMouseScreenPos(int x, int y) {
  WinAPI_Setup();
  const WINDOW_STATE &window = g_WindowState;
  int screenX = x, screenY = y;
  if (window.WindowMode) {
    double scaleX, scaleY;
    GetWindowScaleFactor(&scaleX, &scaleY);
    int maxX = 0, maxY = 0;
    Window_ScaledModeSize(&maxX, &maxY);
    screenX = TruncDoubleToInt(x * scaleX);
    screenY = TruncDoubleToInt(y * scaleY);
    // The reverse of Window_ScreenToLibraryPos: 200 at a scale of 1.5 is 300, is held between 0
    // and the scaled width, and with the client area at 100 ends at 400.
    screenX = (screenX < 0 ? 0 : (screenX > maxX ? maxX : screenX)) + window.ClientRect.left;
    screenY = (screenY < 0 ? 0 : (screenY > maxY ? maxY : screenY)) + window.ClientRect.top;
  } else if (Graphics_Screen_ScreenToDesktopPos(x, y, &screenX, &screenY) < 0) {
    screenX = x;
    screenY = y;
  }
  g_WinAPI.SetCursorPos(screenX, screenY);
  return 0;
}

int Window_IsCursorInClient(void) {
  WinAPI_Setup();
  POINT point = {0, 0};
  g_WinAPI.GetCursorPos(&point);
  const RECT &client = g_WindowState.ClientRect;
  // Right and bottom are exclusive, so neighbouring areas never both claim a pixel. The test
  // relies on ClientRect being up to date.
  return point.x >= client.left && point.x < client.right && point.y >= client.top && point.y < client.bottom ? 1 : 0;
}

int Window_ApplyCursorVisibility(int setting) {
  WinAPI_Setup();
  WINDOW_STATE &window = g_WindowState;
  // The value -1 keeps the stored setting and forces it to be applied again, skipping the shortcut
  // below for an unchanged state.
  if (setting != -1) window.CursorSetting = setting;
  int visible = window.CursorSetting == 1 ? 1 : 0;
  if (setting != -1 && visible == window.CursorVisible) return 0;
  if (g_WinAPI.ShowCursor != nullptr) {
    // In a window the cursor is hidden only while it is over the client area, so it stays usable
    // on the frame and on other windows.
    if (!visible && (Window_IsExclusiveFullScreen() || Window_IsCursorInClient())) {
      while (g_WinAPI.ShowCursor(FALSE) >= 0) {}
    } else {
      while (g_WinAPI.ShowCursor(TRUE) < 0) {}
    }
  }
  if (window.MainWindow != nullptr) {
    WinAPI_PostMessageW(window.MainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(window.MainWindow), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  }
  window.CursorVisible = visible;
  return 0;
}
