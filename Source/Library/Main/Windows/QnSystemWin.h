// Quenra's system part: the library's start-up, message pump and shut-down under the API lock, the
// system report, the library-wide flags record, clocks and tick conversions, local time, clipboard
// text, the last-error record, the fatal error exit, the asynchronous-load switch and the message
// boxes that a headless run turns into log lines.
#pragma once

#include <cstdint>

#include "QnPlatform.h"  // what the portable modules call
#include "Quenra.h"  // the module's public functions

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

// The platform side of the clipboard text functions, with their results.
int ClipboardWin_GetText(wchar_t *buffer, int bufferBytes);
int ClipboardWin_SetText(const wchar_t *text);
// The window whose clipboard ownership is used (the main window; null before it exists).
void ClipboardWin_SetOwnerWindow(void *window);

// The UTF-16 forms of the fatal error exit. A text too long for the local buffer whose conversion
// block cannot be allocated is cut to fit: the exit never fails.
[[noreturn]] void ExitWithErrorUtf16(const char16_t *text);
[[noreturn]] void ExitWithErrorPrintfUtf16(const char16_t *format, ...);
void System_SetExitSteps(SYSTEM_EXIT_STEP terminate, SYSTEM_EXIT_STEP destroyApiLock);

// ---- Start-up, message pump and shut-down --------------------------------------------------------

// The public entries (Quenra.h) run these under the API lock.
int System_Initialize(void);
int System_Terminate(void);
// System_PumpMessages: QnPlatform.h.
int System_LogSystemInfo(void);

// Recursive for its owner, first come first served between threads (the lock lives in WINDOW_STATE).
void ApiLock_Enter(void);
void ApiLock_Leave(void);
void ApiLock_Destroy(void);

int RequestEnd(void);
int ClearEndRequest(void);

// ---- Message boxes -------------------------------------------------------------------------------

// 1 when UMBRAQUILL_HEADLESS=1 is set: nothing may wait for a click.
int System_IsHeadless(void);
