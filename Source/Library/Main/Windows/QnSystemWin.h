// Quenra's system part: the library's start-up, message pump and shut-down under the API lock, the
// system report, the library-wide flags record, clocks and tick conversions, local time, clipboard
// text, the last-error record, the fatal error exit, the asynchronous-load switch and the message
// boxes that a headless run turns into log lines.
#pragma once

#include <cstdint>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int SYSTEM_LAST_ERROR_TEXT_BYTES = 8192;

// ---- Records -------------------------------------------------------------------------------------

struct LIBRARY_SYSTEM_STATE {
  int32_t Initialized;
  int32_t Initializing;
  int32_t EndRequest;
  int32_t UseASyncLoad;
  int32_t LastErrorCode;
  wchar_t LastErrorText[SYSTEM_LAST_ERROR_TEXT_BYTES / sizeof(wchar_t)];
};

extern LIBRARY_SYSTEM_STATE g_SystemState;

struct LOCAL_DATE_TIME {
  int32_t Year;
  int32_t Month;  // 1 to 12
  int32_t Day;
  int32_t Hour;
  int32_t Minute;
  int32_t Second;
};

// What the fatal exit runs before ending the process: the library's shut-down and the destruction
// of the API lock, installed by the start-up module.
typedef int (*SYSTEM_EXIT_STEP)(void);

// ---- Functions -----------------------------------------------------------------------------------

// Clocks. The millisecond counter is 31 bits and wraps; -1 when no timer is available.
int GetMillisecondCounter(int unused = 0);
int64_t GetMicrosecondCounter(void);
int64_t GetPerfCounter(void);
uint64_t MillisecondsToPerfCount(uint64_t milliseconds);
uint64_t PerfCountToMicroseconds(uint64_t ticks);
uint64_t PerfCountToNanoseconds(uint64_t ticks);
// Timing state, set at start-up: the performance counter is used when it exists and the start-up
// timer test found it usable; System_SetupClocks reads its frequency.
int System_SetupClocks(void);
void System_SetUsePerfCounter(int use);
int System_GetUsePerfCounter(void);
int64_t System_GetPerfFrequency(void);
// Tests of the 128-bit conversions set a frequency of their own.
void System_SetPerfFrequency(int64_t frequency);

int System_GetLocalDateTime(LOCAL_DATE_TIME *dateTime);
int System_FileTimeToDateTime(uint64_t fileTime, LOCAL_DATE_TIME *dateTime);

// Clipboard text (UTF-16). Without a buffer: the bytes needed (clipboard block size + 1); with a
// buffer of bufferBytes: the text, cut to fit and always terminated, and 0. -1 when busy or no text.
int Clipboard_GetText(wchar_t *buffer, int bufferBytes);
int Clipboard_SetText(const wchar_t *text);
int ClipboardWin_GetText(wchar_t *buffer, int bufferBytes);
int ClipboardWin_SetText(const wchar_t *text);
// The window whose clipboard ownership is used (the main window; null before it exists).
void ClipboardWin_SetOwnerWindow(void *window);

// Last error: text may be null (clears the text).
int SetLastErrorInfo(int code, const wchar_t *text);
int GetLastErrorCode(void);
const wchar_t *GetLastErrorText(void);

// Fatal error exit: logs the text, shuts the library down and ends the process with -1.
[[noreturn]] void ExitWithError(const wchar_t *text);
// A text too long for the local buffer whose conversion block cannot be allocated is cut to fit:
// the exit never fails.
[[noreturn]] void ExitWithErrorUtf16(const char16_t *text);
[[noreturn]] void ExitWithErrorPrintfUtf16(const char16_t *format, ...);
void System_SetExitSteps(SYSTEM_EXIT_STEP terminate, SYSTEM_EXIT_STEP destroyApiLock);

int EnableASyncLoad(int flag);
int IsASyncLoadEnabled(void);

// ---- Start-up, message pump and shut-down --------------------------------------------------------

// The public entries: each runs under the API lock. Quenra_PumpMessages returns -1 once the window
// has closed and the program is to end.
int Quenra_Initialize(void);
int Quenra_PumpMessages(void);
int Quenra_Terminate(void);

int System_Initialize(void);
int System_Terminate(void);
int System_PumpMessages(void);
int System_LogSystemInfo(void);

// Recursive for its owner, first come first served between threads (the lock lives in WINDOW_STATE).
void ApiLock_Enter(void);
void ApiLock_Leave(void);
void ApiLock_Destroy(void);

int RequestEnd(void);
int IsEndRequested(void);
int ClearEndRequest(void);

// ---- Message boxes -------------------------------------------------------------------------------

// 1 when UMBRAQUILL_HEADLESS=1 is set: nothing may wait for a click.
int System_IsHeadless(void);
// A modal message box, or in a headless run the caption and text on stderr and in the log and the
// failure result 0. window may be null. The Sjis form takes code page 932 texts.
int ShowMessageBox(void *window, const wchar_t *text, const wchar_t *caption, unsigned type);
int ShowMessageBoxSjis(void *window, const char *text, const char *caption, unsigned type);
