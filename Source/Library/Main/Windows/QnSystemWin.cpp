// System part of the library on Windows: the library-wide flags record, the clocks and tick
// conversions, local time, the clipboard text, the last error, the fatal exit and the
// asynchronous-load switch. Calls Windows through QnWinAPI; logs through QnLog.

#include "QnSystemWin.h"
#include "QnChar.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnWinAPI.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int SYSTEM_EXIT_LOCAL_CHARS = 496;
static constexpr int SYSTEM_EXIT_FORMAT_UNITS = 1024;
static constexpr uint64_t SYSTEM_MICRO_64BIT_LIMIT = uint64_t(1) << 40;
static constexpr uint64_t SYSTEM_NANO_64BIT_LIMIT = uint64_t(1) << 32;

// ---- State ---------------------------------------------------------------------------------------

LIBRARY_SYSTEM_STATE g_SystemState;

struct SYSTEM_CLOCK_STATE {
  int32_t UsePerfCounter;
  int64_t PerfFrequency;
  void *ClipboardWindow;
  SYSTEM_EXIT_STEP Terminate;
  SYSTEM_EXIT_STEP DestroyApiLock;
};

static SYSTEM_CLOCK_STATE g_SystemClock;

// ---- Internal functions --------------------------------------------------------------------------

static uint64_t System_MulDiv128(uint64_t value, uint64_t multiplier, uint64_t divisor) {
  if (divisor == 0) return 0;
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

// ---- Clocks --------------------------------------------------------------------------------------

int GetMillisecondCounter(int unused) {
  (void)unused;
  WinAPI_Setup();
  if (g_WinAPI.timeGetTime == nullptr) return -1;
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

void System_SetUsePerfCounter(int use) { g_SystemClock.UsePerfCounter = use && g_SystemClock.PerfFrequency > 0 ? 1 : 0; }
int System_GetUsePerfCounter(void) { return g_SystemClock.UsePerfCounter; }
int64_t System_GetPerfFrequency(void) { return g_SystemClock.PerfFrequency; }
void System_SetPerfFrequency(int64_t frequency) { g_SystemClock.PerfFrequency = frequency; }

int64_t GetMicrosecondCounter(void) {
  WinAPI_Setup();
  if (g_SystemClock.UsePerfCounter && g_WinAPI.QueryPerformanceCounter != nullptr) {
    LARGE_INTEGER counter;
    g_WinAPI.QueryPerformanceCounter(&counter);
    return int64_t(System_MulDiv128(uint64_t(counter.QuadPart), 1000000, uint64_t(g_SystemClock.PerfFrequency)));
  }
  if (g_WinAPI.timeGetTime != nullptr) return int64_t(g_WinAPI.timeGetTime()) * 1000;
  return -1;
}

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

uint64_t MillisecondsToPerfCount(uint64_t milliseconds) {
  return System_MulDiv128(milliseconds, uint64_t(g_SystemClock.PerfFrequency), 1000);
}

uint64_t PerfCountToMicroseconds(uint64_t ticks) {
  uint64_t frequency = uint64_t(g_SystemClock.PerfFrequency);
  if (frequency == 0) return 0;
  if (ticks < SYSTEM_MICRO_64BIT_LIMIT) return ticks * 1000000 / frequency;
  return System_MulDiv128(ticks, 1000000, frequency);
}

uint64_t PerfCountToNanoseconds(uint64_t ticks) {
  uint64_t frequency = uint64_t(g_SystemClock.PerfFrequency);
  if (frequency == 0) return 0;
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
  if (!g_WinAPI.FileTimeToLocalFileTime(&utc, &local) || !g_WinAPI.FileTimeToSystemTime(&local, &time)) return -1;
  System_SystemTimeToDateTime(time, dateTime);
  return 0;
}

// ---- Clipboard -----------------------------------------------------------------------------------

void ClipboardWin_SetOwnerWindow(void *window) { g_SystemClock.ClipboardWindow = window; }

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
  if (g_WinAPI.SetClipboardData(CF_UNICODETEXT, memory) == nullptr) g_WinAPI.GlobalFree(memory);
  g_WinAPI.CloseClipboard();
  return 0;
}

int Clipboard_GetText(wchar_t *buffer, int bufferBytes) { return ClipboardWin_GetText(buffer, bufferBytes); }
int Clipboard_SetText(const wchar_t *text) { return ClipboardWin_SetText(text); }

// ---- Last error and fatal exit -------------------------------------------------------------------

int SetLastErrorInfo(int code, const wchar_t *text) {
  g_SystemState.LastErrorCode = code;
  if (text == nullptr) {
    g_SystemState.LastErrorText[0] = 0;
    return 0;
  }
  Char_ConvertString(text, -1, Char_GetWideFormat(), g_SystemState.LastErrorText, sizeof(g_SystemState.LastErrorText),
                     Char_GetWideFormat());
  return 0;
}

int GetLastErrorCode(void) { return g_SystemState.LastErrorCode; }
const wchar_t *GetLastErrorText(void) { return g_SystemState.LastErrorText; }

void System_SetExitSteps(SYSTEM_EXIT_STEP terminate, SYSTEM_EXIT_STEP destroyApiLock) {
  g_SystemClock.Terminate = terminate;
  g_SystemClock.DestroyApiLock = destroyApiLock;
}

void ExitWithError(const wchar_t *text) {
  if (text != nullptr) Log_AddWide(text);
  Log_AddWide(L"\n");
  if (g_SystemClock.Terminate != nullptr) g_SystemClock.Terminate();
  if (g_SystemClock.DestroyApiLock != nullptr) g_SystemClock.DestroyApiLock();
  WinAPI_Setup();
  g_WinAPI.ExitProcess(static_cast<UINT>(-1));
  __builtin_unreachable();
}

void ExitWithErrorUtf16(const char16_t *text) {
  int wide = Char_GetWideFormat();
  if (text == nullptr || wide == TEXT_ENCODING_UTF16LE) ExitWithError(reinterpret_cast<const wchar_t *>(text));
  wchar_t local[SYSTEM_EXIT_LOCAL_CHARS * 2 + 16];
  int64_t length = 0;
  while (text[length] != 0) ++length;
  wchar_t *buffer = local;
  int bytes = sizeof(local);
  if (length > SYSTEM_EXIT_LOCAL_CHARS) {
    int64_t needed = (length + 1) * 4 + 16;
    void *block = needed < 0x7FFFFFFF ? MEMORY_ALLOC(uint64_t(needed)) : nullptr;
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
