// Quenra's main window: the window record WINDOW_STATE (window, message loop and the settings made
// before start-up), the window start-up and shut-down, mode and scale changes, the window procedure
// with its activation, move, paint and size handlers, the cursor and the mouse coordinates, and the
// waiting while the window is inactive. The library start-up and the message pump are QnSystemWin.
#pragma once

#include "QnThread.h"
#include "QnWinAPI.h"
#include "QnPlatform.h"  // what the portable modules call
#include "Quenra.h"  // the module's public functions

#include <cstdint>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int API_LOCK_WAITERS = 4096;
static constexpr int WINDOW_TEXT_CHARS = 256;
static constexpr int WINDOW_START_DIR_CHARS = 1536;
static constexpr int WINDOW_ACTIVATE_QUEUE = 512;
// From Windows 10 on, the same character again within this time is the same key press.
static constexpr int WINDOW_CHAR_REPEAT_MILLISECONDS = 40;

static constexpr DWORD WINDOW_STYLE_WINDOWED = 0x80CA0000;  // pop-up, caption, system menu, minimise box
static constexpr DWORD WINDOW_EXSTYLE_WINDOWED = 0x100;     // window edge
static constexpr DWORD WINDOW_STYLE_FULLSCREEN = 0x80000000;
static constexpr DWORD WINDOW_EXSTYLE_FULLSCREEN = 0x8;     // top-most

// Last-error codes of the start-up.
static constexpr int WINDOW_ERROR_STARTUP = 0x01010001;
static constexpr int WINDOW_ERROR_SECOND_INSTANCE = 0x01010002;
static constexpr int WINDOW_ERROR_CREATE = 0x01010003;
static constexpr int WINDOW_ERROR_ASYNC_THREADS = 0x01010004;

enum OS_VERSION_CODE : int {
  OS_VERSION_WIN31 = 0,
  OS_VERSION_WIN95 = 1,
  OS_VERSION_WIN98 = 2,
  OS_VERSION_WINME = 3,
  OS_VERSION_NT351 = 260,
  OS_VERSION_NT40 = 261,
  OS_VERSION_2000 = 262,
  OS_VERSION_XP = 263,
  OS_VERSION_VISTA = 264,
  OS_VERSION_7 = 265,
  OS_VERSION_8 = 266,
  OS_VERSION_81 = 267,
  OS_VERSION_10 = 268,
  OS_VERSION_11 = 269,
};

// Layered (transparent) window modes.
static constexpr int WINDOW_LAYERED_COLOR_KEY = 1;  // pixels of the key colour are transparent
static constexpr int WINDOW_LAYERED_ALPHA = 2;      // the picture's own alpha

// ---- Records -------------------------------------------------------------------------------------

struct API_LOCK_WAITER {
  uint64_t ThreadId;
  HANDLE Event;  // manual reset; owned by the slot for the life of the lock
};

// Recursive for its owner, first come first served between threads.
struct API_LOCK {
  int32_t Depth;
  int32_t Locked;
  uint32_t Owner;  // 0xFFFFFFFF after the last leave
  API_LOCK_WAITER Waiters[API_LOCK_WAITERS];
  int32_t WaiterCount;
  int32_t Created;
  TRACKED_CRITICAL_SECTION Guard;
};

// What the graphics back ends read of the window: a snapshot taken when a step needs it.
struct WINDOW_DRAW_INFO {
  HWND OutputWindow;  // the window that receives the picture
  int32_t Windowed;
  RECT WindowRect;    // desktop coordinates
  RECT ClientRect;
  int32_t Active;
  int32_t Minimized;
  int32_t Maximized;
  int32_t SizeSetExplicitly;
  int32_t MaximizedClientWidth, MaximizedClientHeight;
  int32_t FrameWidth, FrameHeight;
  int32_t ToolbarShown, ToolbarHeight;
  int32_t PauseImageSet, PauseImageDrawing;
  int32_t Layered;           // WINDOW_LAYERED_*, 0 when the window is not layered
  uint32_t LayeredColorKey;  // 0x00RRGGBB: transparent in WINDOW_LAYERED_COLOR_KEY
  int32_t ModeSwitching;
  int32_t RunInBackground;
  double ScaleX, ScaleY;  // window scale factors (1 when unset)
};

struct WINDOW_STATE {
  wchar_t OSText[WINDOW_TEXT_CHARS];
  wchar_t AdapterText[WINDOW_TEXT_CHARS];
  wchar_t CPUName[WINDOW_TEXT_CHARS];
  int32_t CPUSpeed;  // MHz
  uint64_t FreeMemory;
  uint64_t TotalMemory;
  HINSTANCE Instance;
  HWND MainWindow;
  int32_t LogicalProcessors;
  int32_t CompositionOff;
  int32_t DeviceLost;  // an exclusive full-screen device was lost on deactivation
  uint32_t MainThreadId;
  RECT ClientRect;  // screen coordinates
  int32_t WindowMode;
  int32_t ModeChanging;
  // Message loop and window procedure.
  int32_t Quit;
  int32_t Closing;
  int32_t Destroyed;
  int32_t RepaintPending;
  int32_t RepaintTime;
  int32_t Active;
  int32_t Minimized;
  int32_t Terminating;  // 1 while shut-down runs; 4 after a WM_CLOSE that nobody asked for
  int32_t InPaint;
  int32_t CursorSetting;
  int32_t CursorVisible;
  int32_t WheelSum[2];  // vertical, horizontal
  uint64_t ActivateQueue[WINDOW_ACTIVATE_QUEUE];
  int32_t ActivateCount;
  int32_t ActivateRead;
  int32_t ActivateWrite;
  int32_t InActivation;
  uint64_t LastChar;
  int32_t LastCharTime;
  int32_t ComStarted;
  int32_t Creating;
  int32_t InPump;
  int32_t InTextInput;
  wchar_t StartDir[WINDOW_START_DIR_CHARS];
  int32_t TitleSet;
  wchar_t Title[WINDOW_TEXT_CHARS];
  wchar_t ClassName[WINDOW_TEXT_CHARS];
  int32_t RunInBackground;
  // Layered (transparent) output window: the library's transparent colour is see-through, or the
  // picture's own alpha is used (this one wins when both are set). The flips show the screen through
  // Window_UpdateLayered then instead of presenting it.
  int32_t LayeredColorKeyFlag;
  int32_t LayeredAlphaFlag;
  int32_t IconResource;
  int32_t ScaleSet;
  double Scale[2];
  int32_t InScaleChange;
  int32_t FixedPos[2];
  int32_t FixedPosSet;
  int32_t StyleApplied;
  int32_t InModalLoop;
  int32_t Painted;
  int32_t OSVersion;  // OS_VERSION_CODE
  int32_t MMX, SSE, SSE2;
  int32_t HasTSC;
  int64_t TSCFrequency;
  QUENRA_MESSAGE_HOOK MessageHook;  // the user's, first to see every message
  int32_t HookHandled;
  int32_t FpuPreserve;  // device and DirectDraw creation leave the FPU state alone
  // What the Direct3D 9 device creation found: the adapter's driver and description, and the name
  // of the graphics interface in use.
  wchar_t DriverName[WINDOW_TEXT_CHARS];
  wchar_t DriverDescription[WINDOW_TEXT_CHARS];
  wchar_t GraphicsApiName[WINDOW_TEXT_CHARS];
  API_LOCK ApiLock;
};

extern WINDOW_STATE g_WindowState;

// ---- Functions -----------------------------------------------------------------------------------

// COM for the main thread: -1 when already started (or, ending, not started).
int Window_StartCom(void);
int Window_EndCom(void);

// Window start-up and shut-down (library start-up and shut-down only).
int Window_Initialize(void);
int Window_Terminate(void);
int Window_ApplyModeStyle(int centre);
int Window_BuildClassName(void);
int Window_GetDisplayInfo(int *width, int *height, int *colorBits, int *refreshRate, int *left, int *top,
                          int *desktopWidth, int *desktopHeight, int *dpiX, int *dpiY);
int Window_GetModeScreenSize(int *width, int *height);
int Window_ForceForeground(HWND window, int topMost);
int Window_SetDesktopComposition(int flag);
// The snapshot of the library's window, or what a source installed in its place answers (a test's
// own window); 0, or -1 when there is no window.
int Window_GetDrawInfo(WINDOW_DRAW_INFO *info);
// null: the library's window again.
void Window_SetDrawInfoSource(int (*source)(WINDOW_DRAW_INFO *info));
int TruncDoubleToInt(double value);
// 1 in full screen when the display mode changes (exclusive), 0 in window mode or on the desktop mode.
int Window_IsExclusiveFullScreen(void);

// Layered output window (QnWindowLayered.cpp). Shows a locked screen picture in the output window in its
// layered mode; 0, or -1 when the window is not layered or Windows refuses.
int Window_UpdateLayered(const BASEIMAGE *image);
// The picture as UpdateLayeredWindow takes it: top-down 32-bit BGRA of premultiplied alpha, width x
// height values in bits. 0, or -1 for an empty picture or a format that cannot be converted.
int Window_MakeLayeredBits(const BASEIMAGE *image, int mode, uint32_t colorKey, uint32_t *bits);
// Frees the bitmap the updates keep between frames.
void Window_ReleaseLayered(void);

// Window procedure and its handlers.
LRESULT CALLBACK Window_Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int Window_HandleActivate(WPARAM wParam);
int Window_HandleActivateQueued(WPARAM wParam);
int Window_HandleMove(LPARAM lParam);
int Window_HandlePaint(HDC dc, const RECT *rect, int flag);
int Window_HandleSize(void);
// The touch frame of up to 16 points built from a WM_TOUCH's inputs.
int Window_StockTouchInputs(const TOUCHINPUT *inputs, int count);

// Coordinates and cursor.
int Window_ScreenToLibraryPos(int screenX, int screenY, int *x, int *y);
int Window_IsCursorInClient(void);
int Window_ApplyCursorVisibility(int setting);
