// System part of the library on Windows: the library's start-up and shut-down sequence with the API
// lock around the three public entries, the message pump with the modules' per-frame work, the
// system report, the library-wide flags record, the clocks and tick conversions, local time, the
// clipboard text, the last error, the fatal exit, the asynchronous-load switch and the message boxes
// of a headless run. Calls the window (QnWindow), the asynchronous loader (QnASyncLoad), input
// (QnInput) and the other modules' start-up entries; Windows through QnWinAPI; logs through QnLog.

#include "QnSystemWin.h"
#include "QnSoundWinWorker.h"
#include "QnArchive_.h"
#include "QnASyncLoad.h"
#include "QnBase.h"
#include "QnBaseImage.h"
#include "QnChar.h"
#include "QnFile.h"
#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsScreen.h"
#include "QnGraphicsWin.h"
#include "QnInput.h"
#include "QnInputString.h"
#include "QnLive2DCubism4.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnModel.h"
#include "QnMovie.h"
#include "QnNetwork.h"
#include "QnSound.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int SYSTEM_EXIT_LOCAL_CHARS = 496;
static constexpr int SYSTEM_EXIT_FORMAT_UNITS = 1024;
// Bounds below which the plain 64-bit products in PerfCountToMicroseconds and
// PerfCountToNanoseconds cannot overflow: 2^40 * 1000000 is about 1.1e18 and 2^32 * 1000000000
// about 4.3e18, both under 2^64 (about 1.8e19). Raising either one, or the multiplier it goes
// with, needs this sum done again.
static constexpr uint64_t SYSTEM_MICRO_64BIT_LIMIT = uint64_t(1) << 40;
static constexpr uint64_t SYSTEM_NANO_64BIT_LIMIT = uint64_t(1) << 32;

static const char16_t SYSTEM_LIBRARY_VERSION[] = u"1.0.0";
static constexpr uint32_t APILOCK_NO_OWNER = 0xFFFFFFFF;
static constexpr int SYSTEM_TSC_MEASURE_MILLISECONDS = 100;
static constexpr int SYSTEM_WINDOWS_11_BUILD = 22000;
static constexpr int SYSTEM_REPAINT_INTERVAL = 64;
static constexpr int SYSTEM_INACTIVE_SLEEP = 24;
static constexpr int SYSTEM_TERMINATING_PASSES = 10;
static constexpr int SYSTEM_DISPLAY_CHECK_PASSES = 4;
static constexpr int SYSTEM_FULLSCREEN_CURSOR_TOP = 60;
static constexpr int SYSTEM_LOG_FORMAT_UNITS = 1024;
static constexpr int SYSTEM_MESSAGE_LOCAL_CHARS = 512;

// How far a start-up got; a failed one stops exactly the modules it had started.
enum SYSTEM_START_STAGE : int {
  // The order of the values is the start-up order, and shut-down compares with >=, so a new stage
  // has to be inserted at the place where its module starts.
  SYSTEM_STAGE_NONE = 0,
  SYSTEM_STAGE_ARCHIVE,    // archive support and the file-access table
  SYSTEM_STAGE_COM,
  SYSTEM_STAGE_WINDOW,
  SYSTEM_STAGE_INPUT,
  SYSTEM_STAGE_SOUND,
  SYSTEM_STAGE_IMAGES,     // base images, soft images, movies
  SYSTEM_STAGE_GRAPHICS,
  SYSTEM_STAGE_TEXTINPUT,
  SYSTEM_STAGE_ONSCREEN,   // initialised: the on-screen log and the draw targets
  SYSTEM_STAGE_MODELS,
  SYSTEM_STAGE_ALL,
};

typedef int (*SYSTEM_MODULE_STEP)(void);

// The table's order is the shut-down order and is not the reverse of the stages; Stage only
// decides whether a row runs. When Input_Initialize fails, for example, the stage reached is
// SYSTEM_STAGE_WINDOW, and the rows that run are Network_Terminate, Window_Terminate and
// Window_EndCom, in that order.
struct SYSTEM_SHUTDOWN_STEP {
  SYSTEM_START_STAGE Stage;  // run when the start-up reached this stage
  SYSTEM_MODULE_STEP Step;
};

// The modules in shut-down order.
static const SYSTEM_SHUTDOWN_STEP SYSTEM_SHUTDOWN_STEPS[] = {
    {SYSTEM_STAGE_IMAGES, SoftImage_DeleteAll},
    {SYSTEM_STAGE_ONSCREEN, OnScreenLog_Terminate},
    {SYSTEM_STAGE_COM, Network_Terminate},
    {SYSTEM_STAGE_MODELS, Live2DWrapper_Terminate},
    {SYSTEM_STAGE_SOUND, StopMusic},
    {SYSTEM_STAGE_MODELS, MV1ShutdownModule},
    {SYSTEM_STAGE_GRAPHICS, Graphics_ShutDown},
    {SYSTEM_STAGE_IMAGES, BaseImage_Terminate},
    {SYSTEM_STAGE_IMAGES, SoftImage_Terminate},
    {SYSTEM_STAGE_IMAGES, Movie_Terminate},
    {SYSTEM_STAGE_INPUT, Input_Terminate},
    {SYSTEM_STAGE_TEXTINPUT, InputChar_Terminate},
    {SYSTEM_STAGE_SOUND, Sound_Terminate},
    {SYSTEM_STAGE_SOUND, SoundConvert_Terminate},
    {SYSTEM_STAGE_WINDOW, Window_Terminate},
    {SYSTEM_STAGE_COM, Window_EndCom},
};

// ---- State ---------------------------------------------------------------------------------------

LIBRARY_SYSTEM_STATE g_SystemState;

// Besides the clock settings this holds the window that opens the clipboard and the two steps
// ExitWithError runs. PerfFrequency is 0 when there is no performance counter, and the conversions
// then return 0 instead of dividing by it.
struct SYSTEM_CLOCK_STATE {
  int32_t UsePerfCounter;
  int64_t PerfFrequency;
  void *ClipboardWindow;
  SYSTEM_EXIT_STEP Terminate;
  SYSTEM_EXIT_STEP DestroyApiLock;
};

static SYSTEM_CLOCK_STATE g_SystemClock;
// The last stage whose module started, advanced by System_Initialize after each success.
// System_FailStartUp hands it to the shut-down; System_Terminate passes SYSTEM_STAGE_ALL instead,
// since it only runs on a started library.
static SYSTEM_START_STAGE g_SystemStage = SYSTEM_STAGE_NONE;

// ---- Internal functions --------------------------------------------------------------------------

static uint64_t System_MulDiv128(uint64_t value, uint64_t multiplier, uint64_t divisor) {
  // Reached with a zero divisor when no performance counter was found, since PerfFrequency is then
  // 0.
  if (divisor == 0) return 0;
  // The product is formed in 128 bits, so value * multiplier cannot overflow before the division;
  // the quotient is rounded down.
  return uint64_t((unsigned __int128)value * multiplier / divisor);
}

static void System_SystemTimeToDateTime(const SYSTEMTIME &time, LOCAL_DATE_TIME *dateTime) {
  dateTime->Year = time.wYear;
  dateTime->Month = time.wMonth;
  dateTime->Day = time.wDay;
  dateTime->Hour = time.wHour;
  dateTime->Minute = time.wMinute;
  dateTime->Second = time.wSecond;
}

// Formats a log text that carries its own line ends (the printf forms of the log add one).
static void System_LogFormat(const char16_t *format, ...) {
  char16_t text[SYSTEM_LOG_FORMAT_UNITS];
  va_list arguments;
  va_start(arguments, format);
  Log_VFormatUtf16(text, SYSTEM_LOG_FORMAT_UNITS, format, arguments);
  va_end(arguments);
  Log_AddUtf16(text);
}

// Gives ApiLock_Destroy, which returns nothing, the int-returning form that System_SetExitSteps
// takes.
static int System_DestroyApiLockStep(void) {
  ApiLock_Destroy();
  return 0;
}

// The system's version compared with major.minor by the version-verification functions.
static bool System_VersionIs(DWORD major, DWORD minor, BYTE condition) {
  // Without the condition-mask function each comparison answers no, and System_DetectOS then ends
  // at its last branch, Windows 8.
  if (g_WinAPI.VerSetConditionMask == nullptr) return false;
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  DWORDLONG mask = g_WinAPI.VerSetConditionMask(0, VER_MAJORVERSION, condition);
  mask = g_WinAPI.VerSetConditionMask(mask, VER_MINORVERSION, condition);
  return WinAPI_VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION, mask) != FALSE;
}

struct SYSTEM_OS_NAME {
  const wchar_t *Name;
  int Code;
};

// NT versions by major.minor.
static SYSTEM_OS_NAME System_NTName(DWORD major, DWORD minor, DWORD build) {
  if (major == 3) return {L"NT 3.51", OS_VERSION_NT351};
  if (major == 4) return {L"4.0", OS_VERSION_NT40};
  // Every 5.x other than 5.0 is reported as XP, so 5.2 is too.
  if (major == 5) return minor == 0 ? SYSTEM_OS_NAME{L"2000", OS_VERSION_2000} : SYSTEM_OS_NAME{L"XP", OS_VERSION_XP};
  if (major == 6) {
    switch (minor) {
      case 0: return {L"Vista", OS_VERSION_VISTA};
      case 1: return {L"7", OS_VERSION_7};
      case 2: return {L"8", OS_VERSION_8};
      case 3: return {L"8.1", OS_VERSION_81};
      default: return {L"10", OS_VERSION_10};
    }
  }
  // Windows 10 and 11 both report major version 10, so the build number tells them apart: 19045
  // gives "10" and 22631 gives "11". Versions that no case above names fall through to "10" as
  // well.
  if (major >= 10 && build >= DWORD(SYSTEM_WINDOWS_11_BUILD)) return {L"11", OS_VERSION_11};
  return {L"10", OS_VERSION_10};
}

// The OS text of the system report and OS_VERSION_CODE.
static void System_DetectOS(void) {
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  WinAPI_GetVersionExW(reinterpret_cast<OSVERSIONINFOW *>(&info));
  SYSTEM_OS_NAME os = {L"", OS_VERSION_WIN31};
  wchar_t suffix[8] = L"";
  bool buildKnown = true;
  DWORD build = info.dwBuildNumber;
  switch (info.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
      os = {L"3.1", OS_VERSION_WIN31};
      buildKnown = false;
      break;
    case VER_PLATFORM_WIN32_WINDOWS:
      // The 9x systems put the major and minor version in the high word of the build number; the
      // low word is the build itself.
      build &= 0xFFFF;
      if (info.dwMinorVersion == 0) {
        os = {L"95", OS_VERSION_WIN95};
        if (info.szCSDVersion[0] == L'C') std::wcscpy(suffix, L"OSR2");
      } else if (info.dwMinorVersion == 10) {
        os = {L"98", OS_VERSION_WIN98};
        if (info.szCSDVersion[0] == L'A') std::wcscpy(suffix, L"SE");
      } else {
        os = {L"Me", OS_VERSION_WINME};
      }
      break;
    default:
      os = System_NTName(info.dwMajorVersion, info.dwMinorVersion, build);
      // Programs without a manifest are told 6.2: ask the kernel for the true version.
      if (info.dwMajorVersion > 5 && info.dwMinorVersion > 1) {
        // Reached for a reported minor version above 1 with major 6 or more. A reported 6.1 or
        // 10.0 is kept as it stands, because a program is told 10.0 only when its manifest allows
        // the true version.
        OSVERSIONINFOW trueVersion = {};
        trueVersion.dwOSVersionInfoSize = sizeof(trueVersion);
        if (g_WinAPI.RtlGetVersion != nullptr && g_WinAPI.RtlGetVersion(&trueVersion) == 0) {
          build = trueVersion.dwBuildNumber;
          os = System_NTName(trueVersion.dwMajorVersion, trueVersion.dwMinorVersion, build);
        } else {
          // The build number at hand belongs to the version the program was told, not to the real
          // one, so the report leaves it out. The tests below run from the newest version down,
          // and the first that holds decides; 6.4 counts as Windows 10 here as in System_NTName.
          buildKnown = false;
          if (System_VersionIs(10, 0, VER_GREATER)) os = {L"10 After", OS_VERSION_10};
          else if (System_VersionIs(10, 0, VER_GREATER_EQUAL) || System_VersionIs(6, 4, VER_GREATER_EQUAL)) os = {L"10", OS_VERSION_10};
          else if (System_VersionIs(6, 3, VER_GREATER_EQUAL)) os = {L"8.1", OS_VERSION_81};
          else os = {L"8", OS_VERSION_8};
        }
      }
      break;
  }
  g_WindowState.OSVersion = os.Code;
  wchar_t name[64];
  std::swprintf(name, 64, L"Windows %ls%ls", os.Name, suffix);
  if (buildKnown) {
    std::swprintf(g_WindowState.OSText, WINDOW_TEXT_CHARS, L"%ls ( Build %d %ls )", name, int(build), info.szCSDVersion);
  } else {
    std::swprintf(g_WindowState.OSText, WINDOW_TEXT_CHARS, L"%ls", name);
  }
  Log_PrintfWide(L"%s", g_WindowState.OSText);
}

// The time-stamp counter's ticks over 100 ms of the millisecond counter.
static void System_MeasureCPUSpeed(void) {
  // Starting right on a change of the millisecond counter keeps a partly elapsed tick out of the
  // measurement; otherwise the first millisecond could be cut short. Both waits spin without
  // sleeping, so the start-up is held for a little over 100 ms here.
  int start = GetMillisecondCounter(0);
  while (GetMillisecondCounter(0) == start) {}  // begin on a tick edge
  start = GetMillisecondCounter(0);
  uint64_t ticks = __rdtsc();
  while (GetMillisecondCounter(0) - start < SYSTEM_TSC_MEASURE_MILLISECONDS) {}
  ticks = __rdtsc() - ticks;
  // Ticks over a tenth of a second: times 10 gives ticks per second, divided by 100000 gives MHz.
  // A 3 GHz counter yields 300000000 ticks, hence TSCFrequency 3000000000 and CPUSpeed 3000,
  // logged as 3.00GHz. Both factors depend on SYSTEM_TSC_MEASURE_MILLISECONDS being 100.
  g_WindowState.TSCFrequency = int64_t(ticks * 10);
  g_WindowState.CPUSpeed = int32_t(ticks / 100000);
  Log_PrintfUtf16(u"現時点のＣＰＵ動作速度：大体%.2fGHz", double(g_WindowState.CPUSpeed) / 1000.0);
}

static void System_DetectCPU(void) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  char vendor[13] = {};
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    // CPUID leaf 0 returns the twelve vendor letters in the order EBX, EDX, ECX, not in register
    // order; the thirteenth byte stays 0 as the terminator.
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
  }
  // Stays 0 when leaf 1 is not available, which then reads as no time-stamp counter and level 1
  // below.
  unsigned features = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) features = d;
  char brand[49] = {};
  bool hasBrand = false;
  // The brand text comes from three extended leaves of 16 bytes each, 0x80000002 to 0x80000004, so
  // the processor has to support the last of them. 48 bytes fill the buffer up to its final zero.
  if (__get_cpuid_max(0x80000000, nullptr) >= 0x80000004) {
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      __get_cpuid(0x80000002 + leaf, &a, &b, &c, &d);
      unsigned words[4] = {a, b, c, d};
      std::memcpy(brand + leaf * 16, words, 16);
    }
    hasBrand = true;
  }
  // Bit 4 of EDX from leaf 1 is the time-stamp counter; without it RDTSC must not be executed, so
  // the speed measurement is skipped.
  g_WindowState.HasTSC = (features >> 4) & 1;
  if (g_WindowState.HasTSC) System_MeasureCPUSpeed();
  int mmx = (features >> 23) & 1, sse = (features >> 25) & 1, sse2 = (features >> 26) & 1;
  // The levels build on each other: SSE counts only together with MMX, and SSE2 only with both. A
  // processor that reports MMX and SSE2 but not SSE gets level 3, so the SSE and SSE2 flags both
  // stay 0.
  int level = mmx && sse ? (sse2 ? 5 : 4) : (mmx ? 3 : 1);
  g_WindowState.MMX = level >= 3;
  g_WindowState.SSE = level >= 4;
  g_WindowState.SSE2 = level >= 5;
  if (level == 1) Log_AddUtf16(u"ＭＭＸは使えません\n");
  if (level >= 3) Log_AddUtf16(u"ＭＭＸ命令を使用します\n");
  if (level >= 4) Log_AddUtf16(u"ＳＳＥ命令が使用可能です\n");
  if (level >= 5) Log_AddUtf16(u"ＳＳＥ２命令が使用可能です\n");
  wchar_t vendorWide[13];
  // All 13 units are copied, the terminator included; going through uint8_t keeps a byte above 127
  // from being sign-extended.
  for (int i = 0; i < 13; ++i) vendorWide[i] = wchar_t(uint8_t(vendor[i]));
  Log_AddUtf16(u"ＣＰＵベンダ：");
  Log_AddWide(vendorWide);
  Log_AddUtf16(u"\n");
  if (hasBrand) {
    Char_ConvertString(brand, -1, TEXT_ENCODING_ASCII, g_WindowState.CPUName, sizeof(g_WindowState.CPUName),
                       Char_GetWideFormat());
    Log_PrintfWide(L"ＣＰＵ名：%s", g_WindowState.CPUName);
  }
}

// Full screen only: a requested mode the display lacks is logged; 640 x 480 at 16 bits, the default,
// falls back to 32 bits.
static void System_CheckDisplayMode(void) {
  // Set when software drawing may make do with a 32-bit 640 x 480 mode. The requested depth stays
  // 16 in that case, and only the search in the next pass becomes wider.
  int accept32 = 0;
  for (int pass = 0; pass < SYSTEM_DISPLAY_CHECK_PASSES; ++pass) {
    int bits = GetScreenColorBits();
    int width = 0, height = 0;
    GetEffectiveScreenSize(&width, &height);
    Log_PrintfUtf16(u"設定されている画面設定 %dx%d %dbit color", width, height, bits);
    Graphics_Screen_SetupDisplayInfo();
    int display = Graphics_Screen_GetFullScreenDisplay();
    int count = CountDisplayModes(display);
    for (int i = 0; i < count; ++i) {
      DISPLAY_MODE_ENTRY mode = GetDisplayModeEntry(display, i);
      if (mode.Width == width && mode.Height == height && (mode.ColorBits == bits || (accept32 && mode.ColorBits == 32))) return;
    }
    Log_PrintfUtf16(u"対応している画面モードなし");
    // Only the default mode has a fallback; any other missing mode is logged and left as
    // requested. This also ends the hardware path: after the switch to 32 bits below, the next
    // pass reads 32, and if that mode is missing too it returns here.
    if (width != 640 || height != 480 || bits != 16) return;
    if (Graphics_IsSoftwareDrawing()) {
      if (accept32) return;  // no 640 x 480 mode of 16 or 32 bits at all
      accept32 = 1;
    } else {
      SetMainScreenMode(640, 480, 32, GetScreenRefreshRate());
    }
  }
}

// 24-bit colour is not supported, neither requested nor on the desktop of a window.
static bool System_Refuses24Bit(void) {
  HDC dc = g_WinAPI.GetDC(nullptr);
  int desktop = 0;
  if (dc != nullptr) {
    // Colour depth is planes times bits per pixel. Without a screen context desktop stays 0, so
    // the desktop is then not a reason to refuse.
    desktop = g_WinAPI.GetDeviceCaps(dc, PLANES) * g_WinAPI.GetDeviceCaps(dc, BITSPIXEL);
    g_WinAPI.ReleaseDC(nullptr, dc);
  }
  // Full-screen mode 0 is treated like a window, as in System_Initialize, where it also skips the
  // display-mode check: the desktop's own depth matters in both cases.
  return GetScreenColorBits() == 24 || (desktop == 24 && (g_WindowState.WindowMode || GetEffectiveFullScreenMode() == 0));
}

// Stops the modules that a start-up reached, in shut-down order, and lets the window go.
static void System_ShutDownModules(SYSTEM_START_STAGE reached) {
  for (const SYSTEM_SHUTDOWN_STEP &step : SYSTEM_SHUTDOWN_STEPS) {
    if (reached >= step.Stage) step.Step();
  }
  // Cleared after the module steps, so code they call still sees a started library, and before the
  // window's last messages are pumped below.
  g_SystemState.Initialized = 0;
  WINDOW_STATE &window = g_WindowState;
  if (window.MainWindow != nullptr) {
    // Pumps until the window reports that it quit or was destroyed, so the messages of its closing
    // are dispatched before the window class is unregistered.
    while (System_PumpMessages() == 0 && !window.Quit && !window.Destroyed) {}
    WinAPI_UnregisterClassW(window.ClassName, window.Instance);
    // The handle is compared with a fresh search by class name, so the loop ends once the window
    // is really gone; otherwise destruction is tried again every 100 ms.
    while (window.MainWindow != nullptr && WinAPI_FindWindowW(window.ClassName, nullptr) == window.MainWindow) {
      g_WinAPI.DestroyWindow(window.MainWindow);
      OSThread_Sleep(100);
    }
    window.MainWindow = nullptr;
    // The clipboard functions would otherwise go on opening the clipboard with the handle of a
    // window that no longer exists.
    ClipboardWin_SetOwnerWindow(nullptr);
  }
  if (reached >= SYSTEM_STAGE_ARCHIVE) {
    // Puts back the directory that was current when the start-up began. The archive support
    // started first, so it goes last, after every module that may still read files.
    Stream_ChangeDir(window.StartDir);
    ArchiveList_Terminate();
  }
  g_SystemStage = SYSTEM_STAGE_NONE;
}

// Common way out for a module that fails during start-up: it undoes what g_SystemStage says was
// started, takes back the log indent of System_Initialize and returns -1 for the caller to pass
// on.
static int System_FailStartUp(void) {
  System_ShutDownModules(g_SystemStage);
  Log_DecreaseIndent();
  Log_PrintfUtf16(u"Quenraの初期化処理失敗");
  g_SystemState.Initializing = 0;
  return -1;
}

// The first message waiting for this thread: any of its windows, a thread message, the main window.
static bool System_PeekMessage(MSG *message) {
  // A null window takes the messages of all windows of this thread and its thread messages; a
  // window of -1 takes only those posted to the thread itself. The last call needs its null test,
  // because a null main window would just repeat the first one.
  if (WinAPI_PeekMessageW(message, nullptr, 0, 0, PM_REMOVE)) return true;
  if (WinAPI_PeekMessageW(message, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE)) return true;
  return g_WindowState.MainWindow != nullptr && WinAPI_PeekMessageW(message, g_WindowState.MainWindow, 0, 0, PM_REMOVE);
}

static void System_RepaintIfDue(void) {
  WINDOW_STATE &window = g_WindowState;
  if (!window.RepaintPending) return;
  int now = GetMillisecondCounter(0);
  // Repaints are held more than 64 ms apart: at 64 ms the request stays pending, at 65 ms it is
  // carried out. RepaintPending is kept until then, so a request that comes too early is delayed
  // and not lost.
  if (now - window.RepaintTime <= SYSTEM_REPAINT_INTERVAL) return;
  RepaintScreen();
  window.RepaintTime = now;
  window.RepaintPending = 0;
}

static bool System_MustPause(void) {
  const WINDOW_STATE &window = g_WindowState;
  return (!window.Active || window.Minimized) && !window.RunInBackground;
}

// The sound and device work of every pumped frame, whether the window is active or not.
static void System_SoundAndDeviceWork(void) {
  // Sound streams are advanced from the pump only on a single processor. LogicalProcessors is set
  // by System_LogSystemInfo; before that it is 0 and takes this branch too.
  if (g_WindowState.LogicalProcessors <= 1) {
    Sound_ProcessStreams();
    SoftSoundPlayer_ProcessAll();
    Sound_Process3DPlayList();
  }
  Sound_ProcessDeleteList();
  Graphics_Hardware_FrameProcess();
}

// What keeps running while the program waits for its window to become active again.
static void System_BackgroundWork(void) {
  Memory_Process();
  Network_ProcessPending(1);
  System_SoundAndDeviceWork();
  ASyncLoad_ProcessMainThreadRequests();
  // Keeps the pause from spinning: at 24 ms a round, the waiting loop runs about 40 times a second
  // at most.
  OSThread_Sleep(SYSTEM_INACTIVE_SLEEP);
}

// The window's messages; waits here while the program must pause.
static void System_MessageLoop(bool mainThread) {
  WINDOW_STATE &window = g_WindowState;
  // Starts as true so that the first pass looks for messages. A program that need not pause leaves
  // the loop after the first pass that found none.
  bool handled = true;
  int passes = 0;
  for (;;) {
    // A queued activation ends the wait, because it is handled only after this loop, by
    // System_ReplayActivations; waiting on for the window to become active would keep it from ever
    // being handled. A closing window does not wait either.
    bool wait = !window.Closing && window.ActivateCount == 0 && System_MustPause();
    if (!wait && (!handled || window.Quit)) break;
    if (wait) {
      OSThread_Sleep(1);
      System_RepaintIfDue();
    }
    handled = false;
    MSG message;
    while (System_PeekMessage(&message)) {
      handled = true;
      // Outside exclusive full screen the active flag is taken directly from the message, so the
      // next System_MustPause already sees the change.
      if (message.message == WM_ACTIVATEAPP && !Window_IsExclusiveFullScreen()) window.Active = LOWORD(message.wParam) != 0;
      // Once Quit is set, the next message taken from the queue is dropped undispatched. WM_QUIT
      // itself, which sets Quit below, still passes through the dispatch.
      if (window.Quit) return;
      if (message.message == WM_QUIT) {
        window.Quit = 1;
        RequestEnd();
      }
      g_WinAPI.TranslateMessage(&message);
      WinAPI_DispatchMessageW(&message);
    }
    if (System_MustPause()) System_BackgroundWork();
    // Only the thread that owns the window waits here for it to become active; another thread
    // pumps its messages once and goes on.
    if (window.Quit || !mainThread) break;
    // While the library ends, an inactive window must not hold the shut-down for good, so the loop
    // gives up after its tenth pass.
    if (window.Terminating && ++passes >= SYSTEM_TERMINATING_PASSES) break;
  }
}

// Exclusive full screen: the cursor and the GDI drawing permission are put back each frame.
static void System_FullScreenCursorStep(void) {
  if (!Window_IsExclusiveFullScreen()) return;
  int x = 0, y = 0;
  Window_GetMouseScreenPos(&x, &y);
  // With direct presentation the cursor is handled only when it is below the top 60 lines of the
  // screen: at y = 60 nothing happens, at y = 61 it does.
  if (g_GraphicsPlatform.DirectPresentation) {
    if (y > SYSTEM_FULLSCREEN_CURSOR_TOP) Window_ApplyCursorVisibility(-1);
  } else {
    // Writes the current value back; the call is made for its effect on the display, not to change
    // the setting.
    SetAllowGDIDrawFlag(GetAllowGDIDrawFlag());
    Window_ApplyCursorVisibility(-1);
  }
}

// Activations that arrived during the message loop, handled outside the dispatch.
static void System_ReplayActivations(void) {
  WINDOW_STATE &window = g_WindowState;
  while (window.ActivateCount > 0) {
    // The entry leaves the ring before it is handled, so an activation queued during the handling
    // is found by the next turn and none is handled twice. The read position wraps from the last
    // slot to 0.
    WPARAM wParam = WPARAM(window.ActivateQueue[window.ActivateRead]);
    window.ActivateRead = (window.ActivateRead + 1) % WINDOW_ACTIVATE_QUEUE;
    window.ActivateCount -= 1;
    Window_HandleActivate(wParam);
  }
}

static void System_FrameWork(void) {
  System_SoundAndDeviceWork();
  // After a quit no further work of the asynchronous loader is started on this thread; the
  // remaining steps run regardless.
  if (!g_WindowState.Quit) ASyncLoad_ProcessMainThreadRequests();
  Music_ProcessAll();
  Input_UpdateKeyboard(0);
  Input_ProcessJoypadVibration();
  Network_ProcessPending(1);
  Memory_Process();
  Sound_ProcessPlatform();
}

// The lock is left by a plain call after the step, so a step has to return normally. A step that
// calls a public entry on the same thread enters the lock again instead of blocking on it.
static int System_UnderApiLock(SYSTEM_MODULE_STEP step) {
  ApiLock_Enter();
  int result = step();
  ApiLock_Leave();
  return result;
}

// ---- API lock ------------------------------------------------------------------------------------

void ApiLock_Enter(void) {
  WinAPI_Setup();
  API_LOCK *lock = &g_WindowState.ApiLock;
  volatile LONG *created = reinterpret_cast<volatile LONG *>(&lock->Created);
  // Created is 0 for no lock, -1 while one thread builds it and 1 when it is ready. The exchange
  // lets exactly one thread build; the others give up their time slice below until they see 1.
  // Without that wait they could use the guard before it exists.
  if (InterlockedCompareExchange(created, -1, 0) == 0) {
    for (API_LOCK_WAITER &waiter : lock->Waiters) {
      waiter.ThreadId = 0;
      // A manual-reset event, initially unsignalled: it stays set until the waiter resets it, so a
      // wake-up that arrives before the wait begins is not lost.
      waiter.Event = g_WinAPI.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    CritSec_Initialize(&lock->Guard);
    InterlockedExchange(created, 1);
  }
  while (InterlockedCompareExchange(created, 1, 1) != 1) g_WinAPI.Sleep(0);

  uint32_t self = g_WinAPI.GetCurrentThreadId();
  for (;;) {
    CRITSEC_LOCK(&lock->Guard);
    bool take = false;
    if (lock->Locked) {
      // The owner may enter again, which only raises Depth; any other thread has to queue while
      // the lock is held. A free lock with waiters goes to the head of the queue alone, so a
      // newcomer cannot overtake those already waiting.
      take = lock->Owner == self;
    } else if (lock->WaiterCount == 0) {
      take = true;
    } else if (lock->Waiters[0].ThreadId == self) {
      // The head of the queue leaves it; every other waiter keeps its own event.
      HANDLE event = lock->Waiters[0].Event;
      // With waiters A, B and C, the move gives B, C, C; the last used slot then gets A's event
      // and thread 0, and the count drops to 2. Each event handle thus stays in the table exactly
      // once and can serve a later waiter.
      std::memmove(&lock->Waiters[0], &lock->Waiters[1], size_t(lock->WaiterCount - 1) * sizeof(API_LOCK_WAITER));
      lock->Waiters[lock->WaiterCount - 1].Event = event;
      lock->Waiters[lock->WaiterCount - 1].ThreadId = 0;
      lock->WaiterCount -= 1;
      take = true;
    }
    if (take) {
      lock->Depth += 1;
      lock->Locked = 1;
      lock->Owner = self;
      CritSec_Unlock(&lock->Guard);
      return;
    }
    // The queue is full: the thread sleeps briefly and tries again without a place, so its turn
    // among such threads is not ordered.
    if (lock->WaiterCount >= API_LOCK_WAITERS) {
      CritSec_Unlock(&lock->Guard);
      g_WinAPI.Sleep(1);
      continue;
    }
    API_LOCK_WAITER &slot = lock->Waiters[lock->WaiterCount];
    slot.ThreadId = self;
    // Copied while the guard is held, because slots move down as the head leaves; the handle
    // travels with this thread's entry, but the slot's address does not.
    HANDLE event = slot.Event;
    lock->WaiterCount += 1;
    CritSec_Unlock(&lock->Guard);
    g_WinAPI.WaitForSingleObject(event, INFINITE);
    // Reset before the next look at the lock. The entry is still in the queue at this point; the
    // thread removes it itself when it finds itself at the head.
    g_WinAPI.ResetEvent(event);
  }
}

void ApiLock_Leave(void) {
  WinAPI_Setup();
  API_LOCK *lock = &g_WindowState.ApiLock;
  if (lock->Created != 1) return;
  CRITSEC_LOCK(&lock->Guard);
  HANDLE wake = nullptr;
  // Only the outermost leave frees the lock. The caller must hold it: ownership is not compared
  // here.
  if (lock->Depth == 1) {
    lock->Locked = 0;
    lock->Owner = APILOCK_NO_OWNER;
    // The head is woken but left in the queue, so the lock cannot be taken by a newcomer between
    // this leave and the moment the woken thread runs.
    if (lock->WaiterCount > 0) wake = lock->Waiters[0].Event;
  }
  lock->Depth -= 1;
  CritSec_Unlock(&lock->Guard);
  if (wake != nullptr) {
    // Signalled after the guard is released, so that the woken thread does not at once block on
    // it; the Sleep(0) then offers it the processor.
    g_WinAPI.SetEvent(wake);
    g_WinAPI.Sleep(0);
  }
}

// No other thread may be holding or waiting for the lock, since its events are closed and its
// guard deleted here. With Created back at 0, the next ApiLock_Enter builds the lock anew.
void ApiLock_Destroy(void) {
  WinAPI_Setup();
  API_LOCK *lock = &g_WindowState.ApiLock;
  if (lock->Created != 1) return;
  lock->Created = 0;
  for (API_LOCK_WAITER &waiter : lock->Waiters) {
    if (waiter.Event != nullptr) g_WinAPI.CloseHandle(waiter.Event);
    waiter.Event = nullptr;
    waiter.ThreadId = 0;
  }
  lock->WaiterCount = 0;
  CritSec_Delete(&lock->Guard);
}

// ---- Start-up, message pump and shut-down --------------------------------------------------------

int Quenra_Initialize(void) {
  WinAPI_Setup();
  // A quick answer without the lock. System_Initialize tests again inside it, so of two threads
  // that both get past this line only the first does the start-up.
  if (g_SystemState.Initialized) return 0;
  return System_UnderApiLock(System_Initialize);
}

int Quenra_PumpMessages(void) {
  WinAPI_Setup();
  return System_UnderApiLock(System_PumpMessages);
}

int Quenra_Terminate(void) {
  WinAPI_Setup();
  if (!g_SystemState.Initialized) return 0;
  int result = System_UnderApiLock(System_Terminate);
  // Only after System_UnderApiLock has left the lock, because leaving still needs the guard that
  // is deleted here.
  ApiLock_Destroy();
  return result;
}

int System_Initialize(void) {
  WinAPI_Setup();
  if (g_SystemState.Initialized) return 0;
  // Registered before any module starts, so ExitWithError finds them from here on.
  System_SetExitSteps(System_Terminate, System_DestroyApiLockStep);
  Log_PrintfUtf16(u"Quenraの初期化処理開始");
  Log_IncreaseIndent();
  g_WindowState.Quit = 0;
  g_SystemState.Initializing = 1;
  ClearEndRequest();
  g_SystemStage = SYSTEM_STAGE_NONE;
  // The runtime's assertion and abort messages would otherwise be message boxes.
  if (System_IsHeadless()) _set_error_mode(_OUT_TO_STDERR);

  Char_Initialize();
  Char_SetupDefaultFormats();
  Base_InitSinTable();
  ArchiveList_Initialize();
  SetFileAccessFunctions(nullptr);
  g_SystemStage = SYSTEM_STAGE_ARCHIVE;
  // Remembered before later modules can change the current directory; the shut-down returns to it.
  Stream_GetCurrentDir(g_WindowState.StartDir, sizeof(g_WindowState.StartDir));
  Log_InitializeFile();

  if (!g_WindowState.WindowMode && GetEffectiveFullScreenMode() != 0) System_CheckDisplayMode();
  if (System_Refuses24Bit()) {
    Log_AddUtf16(u"Quenraは２４ビットカラーモードに対応していません\n");
    // Only the archive stage is reached here and the lowest stage in the shut-down table is
    // SYSTEM_STAGE_COM, so no module step runs: the directory is put back and the archive list is
    // closed.
    System_ShutDownModules(g_SystemStage);
    Log_DecreaseIndent();
    Log_PrintfUtf16WithError(WINDOW_ERROR_STARTUP, u"Quenraの初期化処理失敗");
    g_SystemState.Initializing = 0;
    return -1;
  }

  System_SetupClocks();
  System_LogSystemInfo();
  SetGraphRestoreCallback(nullptr);
  Window_StartCom();
  g_SystemStage = SYSTEM_STAGE_COM;
  // The stage advances only after success, here and below, so the shut-down does not call the
  // terminate step of the module that failed: a failing Graphics_StartUp is not followed by
  // Graphics_ShutDown.
  if (Window_Initialize() == -1) return System_FailStartUp();
  g_SystemStage = SYSTEM_STAGE_WINDOW;
  if (Input_Initialize() == -1) return System_FailStartUp();
  g_SystemStage = SYSTEM_STAGE_INPUT;
  SoundConvert_Initialize();
  Sound_Initialize();
  g_SystemStage = SYSTEM_STAGE_SOUND;
  BaseImage_Initialize();
  SoftImage_Initialize();
  Movie_Initialize();
  g_SystemStage = SYSTEM_STAGE_IMAGES;
  if (Graphics_StartUp() < 0) return System_FailStartUp();
  g_SystemStage = SYSTEM_STAGE_GRAPHICS;
  InputChar_Initialize();
  g_SystemStage = SYSTEM_STAGE_TEXTINPUT;

  // Set before the last modules start, so the functions they and the draw-target calls use already
  // see a started library. If the model module then fails, System_ShutDownModules clears it again.
  g_SystemState.Initialized = 1;
  if (!g_WindowState.WindowMode) Window_ForceForeground(g_WindowState.MainWindow, 0);
  OnScreenLog_Initialize();
  SetDrawTargetGraph(GRAPHICS_SCREEN_BACK);
  SetDrawTargetGraph(GRAPHICS_SCREEN_FRONT);
  g_SystemStage = SYSTEM_STAGE_ONSCREEN;
  if (MV1InitializeModule() < 0) return System_FailStartUp();
  Live2DWrapper_Initialize();
  g_SystemStage = SYSTEM_STAGE_ALL;

  g_SystemState.Initializing = 0;
  Log_DecreaseIndent();
  Log_PrintfUtf16(u"Quenraの初期化処理終了");
  return 0;
}

int System_Terminate(void) {
  WinAPI_Setup();
  if (!g_SystemState.Initialized) return 0;
  // Limits System_MessageLoop to ten passes per pump, so the pumping in the shut-down comes to an
  // end even when the window is inactive.
  g_WindowState.Terminating = 1;
  System_ShutDownModules(SYSTEM_STAGE_ALL);
  // The order matters: the allocation report comes after the modules have released their memory
  // and while the log file is still open, and the memory part goes last.
  Memory_DumpAlloc();
  Log_TerminateFile();
  Memory_Terminate();
  // Media calls that were given up and are still out run into the table when they return: it stays,
  // and the process's exit is made to go past them.
  if (SoundWinWorker_GetAbandoned() == 0) WinAPI_Release();
  else SoundWinWorker_ArmProcessExit();
  return 0;
}

int System_PumpMessages(void) {
  WinAPI_Setup();
  WINDOW_STATE &window = g_WindowState;
  // The text-input processing below may pump while it runs.
  if (window.InTextInput) return 0;
  window.InPump = 1;
  if (window.MainWindow != nullptr) {
    bool mainThread = g_WinAPI.GetCurrentThreadId() == window.MainThreadId;
    System_MessageLoop(mainThread);
    if (mainThread) System_FullScreenCursorStep();
    // Activations are not replayed once the window is closing.
    if (!window.Closing) System_ReplayActivations();
    System_FrameWork();
    window.InTextInput = 1;
    KeyInput_ProcessActive();
    window.InTextInput = 0;
  }
  window.InPump = 0;
  // -1 tells the program's main loop that the window has quit. Without a main window no work is
  // done and only this flag is reported.
  return window.Quit ? -1 : 0;
}

int System_LogSystemInfo(void) {
  WinAPI_Setup();
  Log_AddUtf16(u"システムの情報を出力します\n");
  Log_IncreaseIndent();
  System_LogFormat(u"Quenra Ver%s\n", SYSTEM_LIBRARY_VERSION);
  SYSTEM_INFO info = {};
  g_WinAPI.GetSystemInfo(&info);
  // System_SoundAndDeviceWork reads this later to decide whether the pump advances the sound
  // streams itself.
  g_WindowState.LogicalProcessors = int32_t(info.dwNumberOfProcessors);
  Log_PrintfUtf16(u"論理プロセッサの数 : %d", g_WindowState.LogicalProcessors);
  Log_AddUtf16(u"ＯＳ  ");
  System_DetectOS();
  TIMECAPS caps;
  if (g_WinAPI.timeGetDevCaps != nullptr && g_WinAPI.timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR) {
    // Asks for the finest timer period before System_DetectCPU, whose speed measurement relies on
    // timeGetTime changing in small steps.
    g_WinAPI.timeBeginPeriod(caps.wPeriodMin);
  }
  System_DetectCPU();
  Log_DecreaseIndent();
  return 0;
}

// Only raises a flag for the program to poll; it does not close the window. The message loop calls
// it for WM_QUIT too.
int RequestEnd(void) {
  g_SystemState.EndRequest = 1;
  return 0;
}

int IsEndRequested(void) { return g_SystemState.EndRequest; }

int ClearEndRequest(void) {
  g_SystemState.EndRequest = 0;
  return 0;
}

int System_IsStarted(void) { return g_SystemState.Initialized != 0 ? 1 : 0; }

// The start-up marks the library started before it clears Initializing.
int System_IsStarting(void) { return g_SystemState.Initializing != 0 && g_SystemState.Initialized == 0 ? 1 : 0; }

// ---- Clocks --------------------------------------------------------------------------------------

int GetMillisecondCounter(int unused) {
  (void)unused;
  WinAPI_Setup();
  if (g_WinAPI.timeGetTime == nullptr) return -1;
  // Dropping the top bit keeps the value from being negative, which leaves -1 free for the missing
  // timer. The counter therefore returns to 0 every 2^31 ms, about 24.8 days.
  return int(g_WinAPI.timeGetTime() & 0x7FFFFFFF);
}

int System_SetupClocks(void) {
  WinAPI_Setup();
  LARGE_INTEGER frequency;
  if (g_WinAPI.QueryPerformanceFrequency != nullptr && g_WinAPI.QueryPerformanceFrequency(&frequency) &&
      frequency.QuadPart > 0) {
    g_SystemClock.PerfFrequency = frequency.QuadPart;
    g_SystemClock.UsePerfCounter = 1;
  } else {
    g_SystemClock.PerfFrequency = 0;
    g_SystemClock.UsePerfCounter = 0;
  }
  return 0;
}

// The performance counter cannot be switched on without a frequency, because GetMicrosecondCounter
// divides by it.
void System_SetUsePerfCounter(int use) { g_SystemClock.UsePerfCounter = use && g_SystemClock.PerfFrequency > 0 ? 1 : 0; }
int System_GetUsePerfCounter(void) { return g_SystemClock.UsePerfCounter; }
int64_t System_GetPerfFrequency(void) { return g_SystemClock.PerfFrequency; }
void System_SetPerfFrequency(int64_t frequency) { g_SystemClock.PerfFrequency = frequency; }

int64_t GetMicrosecondCounter(void) {
  WinAPI_Setup();
  if (g_SystemClock.UsePerfCounter && g_WinAPI.QueryPerformanceCounter != nullptr) {
    LARGE_INTEGER counter;
    g_WinAPI.QueryPerformanceCounter(&counter);
    // A 64-bit product would not do here: at 10 MHz, ticks * 1000000 passes 2^64 after about 21
    // days of running.
    return int64_t(System_MulDiv128(uint64_t(counter.QuadPart), 1000000, uint64_t(g_SystemClock.PerfFrequency)));
  }
  if (g_WinAPI.timeGetTime != nullptr) return int64_t(g_WinAPI.timeGetTime()) * 1000;
  return -1;
}

// The unit depends on the clock in use: performance-counter ticks, or milliseconds when
// timeGetTime stands in.
int64_t GetPerfCounter(void) {
  WinAPI_Setup();
  if (g_SystemClock.UsePerfCounter && g_WinAPI.QueryPerformanceCounter != nullptr) {
    LARGE_INTEGER counter;
    g_WinAPI.QueryPerformanceCounter(&counter);
    return counter.QuadPart;
  }
  if (g_WinAPI.timeGetTime != nullptr) return int64_t(g_WinAPI.timeGetTime());
  return 0;
}

// Rounded down: 16 ms at 10 MHz gives 160000 ticks. Without a performance counter the frequency is
// 0 and so is the result.
uint64_t MillisecondsToPerfCount(uint64_t milliseconds) {
  return System_MulDiv128(milliseconds, uint64_t(g_SystemClock.PerfFrequency), 1000);
}

uint64_t PerfCountToMicroseconds(uint64_t ticks) {
  uint64_t frequency = uint64_t(g_SystemClock.PerfFrequency);
  if (frequency == 0) return 0;
  // The common case avoids the 128-bit division. At 10 MHz the limit of 2^40 ticks is reached
  // after about 30 hours; from there the slower form gives the same result.
  if (ticks < SYSTEM_MICRO_64BIT_LIMIT) return ticks * 1000000 / frequency;
  return System_MulDiv128(ticks, 1000000, frequency);
}

uint64_t PerfCountToNanoseconds(uint64_t ticks) {
  uint64_t frequency = uint64_t(g_SystemClock.PerfFrequency);
  if (frequency == 0) return 0;
  // The multiplier is a thousand times larger than for microseconds, so the short path ends much
  // earlier: after about 7 minutes at 10 MHz.
  if (ticks < SYSTEM_NANO_64BIT_LIMIT) return ticks * 1000000000 / frequency;
  return System_MulDiv128(ticks, 1000000000, frequency);
}

int System_GetLocalDateTime(LOCAL_DATE_TIME *dateTime) {
  if (dateTime == nullptr) return -1;
  WinAPI_Setup();
  SYSTEMTIME time;
  g_WinAPI.GetLocalTime(&time);
  System_SystemTimeToDateTime(time, dateTime);
  return 0;
}

int System_FileTimeToDateTime(uint64_t fileTime, LOCAL_DATE_TIME *dateTime) {
  if (dateTime == nullptr) return -1;
  WinAPI_Setup();
  FILETIME utc, local;
  utc.dwLowDateTime = DWORD(fileTime & 0xFFFFFFFF);
  utc.dwHighDateTime = DWORD(fileTime >> 32);
  SYSTEMTIME time;
  // The file time is UTC. FileTimeToLocalFileTime applies the offset in force now, not the one on
  // that date, so a summer time stamp read in winter can differ by an hour. On failure dateTime is
  // left untouched.
  if (!g_WinAPI.FileTimeToLocalFileTime(&utc, &local) || !g_WinAPI.FileTimeToSystemTime(&local, &time)) return -1;
  System_SystemTimeToDateTime(time, dateTime);
  return 0;
}

// ---- Clipboard -----------------------------------------------------------------------------------

void ClipboardWin_SetOwnerWindow(void *window) { g_SystemClock.ClipboardWindow = window; }

// With a null buffer the call returns a size in bytes to allocate, otherwise 0 once the text is
// copied; -1 means no text or no access. Each path after OpenClipboard has to close the clipboard
// again, because other programs cannot open it until then.
int ClipboardWin_GetText(wchar_t *buffer, int bufferBytes) {
  WinAPI_Setup();
  if (buffer != nullptr && bufferBytes < int(sizeof(wchar_t))) return -1;
  if (!g_WinAPI.OpenClipboard(static_cast<HWND>(g_SystemClock.ClipboardWindow))) return -1;
  if (!g_WinAPI.IsClipboardFormatAvailable(CF_UNICODETEXT)) {
    g_WinAPI.CloseClipboard();
    return -1;
  }
  HANDLE memory = g_WinAPI.GetClipboardData(CF_UNICODETEXT);
  if (memory == nullptr) {
    g_WinAPI.CloseClipboard();
    return -1;
  }
  SIZE_T size = g_WinAPI.GlobalSize(memory);
  if (buffer == nullptr) {
    g_WinAPI.CloseClipboard();
    // The limit keeps int(size) + 1 from overflowing.
    return size >= SIZE_T(0x7FFFFFFE) ? -1 : int(size) + 1;
  }
  const wchar_t *text = static_cast<const wchar_t *>(g_WinAPI.GlobalLock(memory));
  if (text == nullptr) {
    g_WinAPI.CloseClipboard();
    return -1;
  }
  // Another process may have replaced the text since the size query: the copy is bounded by both
  // the clipboard block and the caller's buffer.
  size_t sourceUnits = size / sizeof(wchar_t);
  // One unit is set aside for the terminator: with 2-byte units, a 10-byte buffer takes 4
  // characters and the zero. Longer text is cut and still returns 0. The test at the top
  // guarantees at least one unit, so this cannot fall below zero.
  size_t room = size_t(bufferBytes) / sizeof(wchar_t) - 1;
  size_t n = 0;
  while (n < sourceUnits && n < room && text[n] != 0) {
    buffer[n] = text[n];
    ++n;
  }
  buffer[n] = 0;
  g_WinAPI.GlobalUnlock(memory);
  g_WinAPI.CloseClipboard();
  return 0;
}

int ClipboardWin_SetText(const wchar_t *text) {
  if (text == nullptr) return -1;
  WinAPI_Setup();
  size_t length = std::wcslen(text);
  HGLOBAL memory = g_WinAPI.GlobalAlloc(GMEM_FIXED, (length + 1) * sizeof(wchar_t));
  if (memory == nullptr) return 0;
  std::memcpy(memory, text, (length + 1) * sizeof(wchar_t));
  if (!g_WinAPI.OpenClipboard(static_cast<HWND>(g_SystemClock.ClipboardWindow))) {
    g_WinAPI.GlobalFree(memory);
    return 0;
  }
  g_WinAPI.EmptyClipboard();
  // Once SetClipboardData succeeds, the system owns the block and it must not be freed; when it
  // fails, the block is still this function's to release.
  if (g_WinAPI.SetClipboardData(CF_UNICODETEXT, memory) == nullptr) g_WinAPI.GlobalFree(memory);
  g_WinAPI.CloseClipboard();
  return 0;
}

int Clipboard_GetText(wchar_t *buffer, int bufferBytes) { return ClipboardWin_GetText(buffer, bufferBytes); }
int Clipboard_SetText(const wchar_t *text) { return ClipboardWin_SetText(text); }

// ---- Last error and fatal exit -------------------------------------------------------------------

int SetLastErrorInfo(int code, const wchar_t *text) {
  g_SystemState.LastErrorCode = code;
  // A null text clears the stored text but keeps the new code.
  if (text == nullptr) {
    g_SystemState.LastErrorText[0] = 0;
    return 0;
  }
  Char_ConvertString(text, -1, Char_GetWideFormat(), g_SystemState.LastErrorText, sizeof(g_SystemState.LastErrorText),
                     Char_GetWideFormat());
  return 0;
}

int GetLastErrorCode(void) { return g_SystemState.LastErrorCode; }
// Points into the system record, so the text changes with the next SetLastErrorInfo.
const wchar_t *GetLastErrorText(void) { return g_SystemState.LastErrorText; }

void System_SetExitSteps(SYSTEM_EXIT_STEP terminate, SYSTEM_EXIT_STEP destroyApiLock) {
  g_SystemClock.Terminate = terminate;
  g_SystemClock.DestroyApiLock = destroyApiLock;
}

// Does not return. The text is logged first because the terminate step closes the log file, and
// the API lock is destroyed after that step, which may still be running under it.
void ExitWithError(const wchar_t *text) {
  if (text != nullptr) Log_AddWide(text);
  Log_AddWide(L"\n");
  if (g_SystemClock.Terminate != nullptr) g_SystemClock.Terminate();
  if (g_SystemClock.DestroyApiLock != nullptr) g_SystemClock.DestroyApiLock();
  // Past media calls still out, as the C runtime's exit is after the shut-down.
  SoundWinWorker_ExitProcess(static_cast<UINT>(-1));
}

void ExitWithErrorUtf16(const char16_t *text) {
  int wide = Char_GetWideFormat();
  // When wide characters are already UTF-16, the text is passed on as it is. ExitWithError does
  // not return, so what follows runs only for another wide format and with a text that is not
  // null.
  if (text == nullptr || wide == TEXT_ENCODING_UTF16LE) ExitWithError(reinterpret_cast<const wchar_t *>(text));
  wchar_t local[SYSTEM_EXIT_LOCAL_CHARS * 2 + 16];
  int64_t length = 0;
  while (text[length] != 0) ++length;
  wchar_t *buffer = local;
  int bytes = sizeof(local);
  if (length > SYSTEM_EXIT_LOCAL_CHARS) {
    // Four bytes for each UTF-16 unit and the terminator, plus 16 spare: 1000 units need 4020
    // bytes.
    int64_t needed = (length + 1) * 4 + 16;
    void *block = needed < 0x7FFFFFFF ? MEMORY_ALLOC(uint64_t(needed)) : nullptr;
    // When the block cannot be had, the local buffer and its size stay in force and bound the
    // conversion. The block is not freed, since the process ends in ExitWithError.
    if (block != nullptr) {
      buffer = static_cast<wchar_t *>(block);
      bytes = int(needed);
    }
  }
  Char_ConvertString(text, -1, TEXT_ENCODING_UTF16LE, buffer, bytes, wide);
  ExitWithError(buffer);
}

void ExitWithErrorPrintfUtf16(const char16_t *format, ...) {
  char16_t text[SYSTEM_EXIT_FORMAT_UNITS];
  va_list arguments;
  va_start(arguments, format);
  Log_VFormatUtf16(text, SYSTEM_EXIT_FORMAT_UNITS, format, arguments);
  va_end(arguments);
  ExitWithErrorUtf16(text);
}

// ---- Asynchronous-load switch --------------------------------------------------------------------

int EnableASyncLoad(int flag) {
  g_SystemState.UseASyncLoad = flag != 0 ? 1 : 0;
  return 0;
}

int IsASyncLoadEnabled(void) { return g_SystemState.UseASyncLoad != 0 ? 1 : 0; }

// ---- Message boxes -------------------------------------------------------------------------------

int System_IsHeadless(void) {
  // Read anew at each call. Only the exact value "1" counts; "true" or "01" leaves the message
  // boxes on.
  const char *value = std::getenv("UMBRAQUILL_HEADLESS");
  return value != nullptr && std::strcmp(value, "1") == 0 ? 1 : 0;
}

int ShowMessageBox(void *window, const wchar_t *text, const wchar_t *caption, unsigned type) {
  WinAPI_Setup();
  if (text == nullptr) text = L"";
  if (caption == nullptr) caption = L"";
  if (!System_IsHeadless()) return WinAPI_MessageBoxW(static_cast<HWND>(window), text, caption, type);
  // Nobody can click: the text goes where a headless run is read, and the box counts as failed.
  Log_AddWide(L"[");
  Log_AddWide(caption);
  Log_AddWide(L"] ");
  Log_AddWide(text);
  Log_AddWide(L"\n");
  const wchar_t *parts[2] = {caption, text};
  for (int i = 0; i < 2; ++i) {
    // The first conversion has no target and only returns the bytes needed, the second fills the
    // block. A part that cannot be converted or allocated is left out and the other one is still
    // written.
    int bytes = Char_ConvertString(parts[i], -1, Char_GetWideFormat(), nullptr, 0, TEXT_ENCODING_UTF8);
    char *utf8 = bytes > 0 ? static_cast<char *>(MEMORY_ALLOC(uint64_t(bytes))) : nullptr;
    if (utf8 == nullptr) continue;
    Char_ConvertString(parts[i], -1, Char_GetWideFormat(), utf8, bytes, TEXT_ENCODING_UTF8);
    std::fprintf(stderr, i == 0 ? "[%s] " : "%s\n", utf8);
    Memory_Free(utf8);
  }
  std::fflush(stderr);
  return 0;
}

int ShowMessageBoxSjis(void *window, const char *text, const char *caption, unsigned type) {
  const char *parts[2] = {text != nullptr ? text : "", caption != nullptr ? caption : ""};
  wchar_t local[2][SYSTEM_MESSAGE_LOCAL_CHARS];
  wchar_t *wide[2] = {local[0], local[1]};
  for (int i = 0; i < 2; ++i) {
    int bytes = Char_ConvertString(parts[i], -1, TEXT_ENCODING_SHIFTJIS, nullptr, 0, Char_GetWideFormat());
    // Texts that fit in 512 units use the buffer on the stack; longer ones get a block of their
    // own.
    if (bytes > int(sizeof(local[i]))) {
      wide[i] = static_cast<wchar_t *>(MEMORY_ALLOC(uint64_t(bytes)));
      if (wide[i] == nullptr) {
        // When the block for the caption cannot be had, the text's own block is released before
        // leaving; 0 is also what a failed message box returns.
        if (i == 1 && wide[0] != local[0]) Memory_Free(wide[0]);
        return 0;
      }
    }
    Char_ConvertString(parts[i], -1, TEXT_ENCODING_SHIFTJIS, wide[i], bytes > int(sizeof(local[i])) ? bytes : int(sizeof(local[i])),
                       Char_GetWideFormat());
  }
  int result = ShowMessageBox(window, wide[0], wide[1], type);
  for (int i = 0; i < 2; ++i) {
    // Only blocks from the heap are released; a pointer still equal to its local buffer was not
    // allocated.
    if (wide[i] != local[i]) Memory_Free(wide[i]);
  }
  return result;
}
