// Application log: one line per event in "Log.txt" (UTF-8 with signature), each line stamped with the
// milliseconds since the file was started and indented with tabs; every line also goes to the
// debugger output (the platform half, QnPlatform). Converts texts with QnChar, allocates long lines
// with QnMemory, takes its folder from the file layer (QnFile), records error codes as the last error
// (SetLastErrorInfo). Owns the log state and the on-screen log's state.

#include "QnLog.h"
#include "QnChar.h"
#include "QnCharFormat.h"
#include "QnFile.h"
#include "QnFont.h"
#include "QnMemory.h"
#include "QnPlatform.h"
#include "QnThread.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

// ---- Constants -----------------------------------------------------------------------------------

static const wchar_t LOG_FILE_NAME[] = L"Log.txt";
static constexpr int LOG_LOCAL_CONVERT_CHARS = 496;
static constexpr int LOG_LOCAL_LINE_UNITS = 1024;
static constexpr int LOG_PATH_BYTES = 2048;
static constexpr int LOG_SJIS_FORMAT_BYTES = 2048;
static constexpr int LOG_UTF16_FORMAT_UNITS = 1024;
static constexpr int LOG_WIDE_FORMAT_UNITS = 2048;
static constexpr int ONSCREENLOG_FONT_SIZE = 16;

// ---- Records -------------------------------------------------------------------------------------

struct ONSCREENLOG_STATE {
  int32_t Started;
  int32_t FontSize;
  int32_t FontHandle;  // -1 none, -2 creation failed
  int32_t FontLost;
  int32_t Visible;
  wchar_t Text[ONSCREENLOG_LINES][ONSCREENLOG_LINE_CHARS];
  uint32_t Color[ONSCREENLOG_LINES][ONSCREENLOG_LINE_CHARS];
  int32_t DrawArea[4];
  int32_t Line, Column;  // where the next text goes
};

struct LOG_STATE {
  int32_t FileStarted;
  int32_t Disabled;
  int32_t StartTime;
  wchar_t Folder[LOG_FOLDER_CHARS];
  wchar_t FileName[LOG_FILE_NAME_CHARS];
  int32_t Indent;
  int32_t LineOpen;
  TRACKED_CRITICAL_SECTION Lock;
  int32_t Utf8;
  ONSCREENLOG_STATE OnScreen;
};

static LOG_STATE g_Log;

// ---- Internal functions --------------------------------------------------------------------------

// Fills the log folder from the file layer's current directory when it is still empty: the one the
// current file-access table answers, a caller's table included.
static void Log_SetupFolder(void) {
  if (g_Log.Folder[0] != 0) return;
  // Too long or unreadable: the folder stays empty and the file goes to the process's current folder.
  if (Stream_GetCurrentDir(g_Log.Folder, sizeof(g_Log.Folder)) < 0) g_Log.Folder[0] = 0;
}

// Converts text of any encoding to the wide encoding and writes it, through a local buffer for up to
// 496 characters and an allocated one beyond.
static int Log_WriteConverted(int errorCode, const void *text, int encoding) {
  if (text == nullptr) return errorCode != 0 ? -1 : 0;
  int wide = Char_GetWideFormat();
  if (encoding == wide) return Log_Write(errorCode, static_cast<const wchar_t *>(text));
  int characters = Char_GetStringCharCount(text, encoding);
  wchar_t local[LOG_LOCAL_CONVERT_CHARS * 2 + 16];
  wchar_t *buffer = local;
  int64_t bytes = int64_t(characters) * 2 * 2 + 32;  // a character may take two UTF-16 units
  if (characters > LOG_LOCAL_CONVERT_CHARS) {
    buffer = static_cast<wchar_t *>(MEMORY_ALLOC(uint64_t(bytes)));
    if (buffer == nullptr) return -1;
  } else {
    bytes = sizeof(local);
  }
  Char_ConvertString(text, -1, encoding, buffer, bytes, wide);
  int result = Log_Write(errorCode, buffer);
  if (buffer != local) Memory_Free(buffer);
  return result;
}

// ---- Writers -------------------------------------------------------------------------------------

int Log_Write(int errorCode, const wchar_t *text) {
  if (errorCode != 0) SetLastErrorInfo(errorCode, text);
  int failure = errorCode != 0 ? -1 : 0;
  if (g_Log.Disabled) return failure;
  if (!g_Log.FileStarted && Log_InitializeFile() != 0) return -1;
  if (!g_Log.FileStarted || text == nullptr) return failure;

  // Buffers are taken before the lock: a writer holding the log lock never waits for the memory lock,
  // which the heap holds while it logs.
  size_t length = std::wcslen(text);
  size_t units = size_t(g_Log.Indent > 0 ? g_Log.Indent : 0) + 2 * length + 16;
  wchar_t localLine[LOG_LOCAL_LINE_UNITS];
  char localUtf8[LOG_LOCAL_LINE_UNITS * 3 + 8];
  wchar_t *line = localLine;
  char *utf8 = localUtf8;
  size_t utf8Bytes = units * 3 + 8;
  if (units > LOG_LOCAL_LINE_UNITS) {
    line = static_cast<wchar_t *>(MEMORY_ALLOC(units * sizeof(wchar_t)));
    utf8 = static_cast<char *>(MEMORY_ALLOC(utf8Bytes));
    if (line == nullptr || utf8 == nullptr) {
      Memory_Free(line);
      Memory_Free(utf8);
      return -1;
    }
  }

  CRITSEC_LOCK(&g_Log.Lock);
  size_t n = 0;
  if (!g_Log.LineOpen) {
    char stamp[16];
    int count = std::snprintf(stamp, sizeof(stamp), "%d:", GetMillisecondCounter(0) - g_Log.StartTime);
    for (int i = 0; i < count; ++i) line[n++] = wchar_t(stamp[i]);
    int indent = g_Log.Indent;
    for (int i = 0; i < indent && n + 1 < units; ++i) line[n++] = L'\t';
  }
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == L'\n') {
      if (i > 0 && text[i - 1] == L'\r') {
        // A text that already carries CR LF is copied unchanged from here on.
        std::memcpy(line + n, text + i, (length - i) * sizeof(wchar_t));
        n += length - i;
        break;
      }
      line[n++] = L'\r';
    }
    line[n++] = text[i];
  }
  line[n] = 0;
  g_Log.LineOpen = (n == 0 || line[n - 1] != L'\n') ? 1 : 0;

  wchar_t path[LOG_PATH_BYTES / sizeof(wchar_t)];
  Log_BuildFilePath(path, sizeof(path));
  Log_Platform_AppendTextBuffer(path, line, utf8, utf8Bytes);
  CritSec_Unlock(&g_Log.Lock);
  if (line != localLine) {
    Memory_Free(line);
    Memory_Free(utf8);
  }
  return failure;
}

int Log_AddWide(const wchar_t *text) { return Log_Write(0, text); }
int Log_AddText(const char *text) { return Log_WriteConverted(0, text, Char_GetNarrowFormat()); }
int Log_AddSjis(const char *text) { return Log_WriteConverted(0, text, TEXT_ENCODING_SHIFTJIS); }
int Log_AddUtf16(const char16_t *text) { return Log_WriteConverted(0, text, TEXT_ENCODING_UTF16LE); }
int Log_AddUtf16WithError(int errorCode, const char16_t *text) {
  return Log_WriteConverted(errorCode, text, TEXT_ENCODING_UTF16LE);
}

int Log_VFormatUtf16(char16_t *destination, int units, const char16_t *format, va_list arguments) {
  if (destination == nullptr || units <= 0) return 0;
  destination[0] = 0;
  if (format == nullptr) return 0;
  int n = Char_FormatV(TEXT_ENCODING_UTF16LE, 1, Char_GetNarrowFormat(), TEXT_ENCODING_UTF16LE, destination, units,
                       format, arguments);
  if (n < 0 || n >= units) n = 0;
  destination[n] = 0;
  return n;
}

// Formats into units - 1 units and appends the line feed.
static int Log_FormatLine(char16_t *line, int units, const char16_t *format, va_list arguments) {
  int n = Log_VFormatUtf16(line, units - 1, format, arguments);
  line[n] = u'\n';
  line[n + 1] = 0;
  return n + 1;
}

int Log_PrintfSjis(const char *format, ...) {
  if (format == nullptr) return -1;
  char line[LOG_SJIS_FORMAT_BYTES + 2];
  va_list arguments;
  va_start(arguments, format);
  int n = Char_FormatV(TEXT_ENCODING_SHIFTJIS, 0, TEXT_ENCODING_SHIFTJIS, Char_GetWideFormat(), line,
                       LOG_SJIS_FORMAT_BYTES, format, arguments);
  va_end(arguments);
  if (n < 0 || n >= LOG_SJIS_FORMAT_BYTES) n = 0;
  line[n] = '\n';
  line[n + 1] = 0;
  return Log_AddSjis(line);
}

static int Log_VPrintfUtf16(int errorCode, const char16_t *format, va_list arguments) {
  if (format == nullptr) return -1;
  char16_t line[LOG_UTF16_FORMAT_UNITS + 2];
  Log_FormatLine(line, LOG_UTF16_FORMAT_UNITS + 1, format, arguments);
  return Log_AddUtf16WithError(errorCode, line);
}

int Log_PrintfUtf16(const char16_t *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = Log_VPrintfUtf16(0, format, arguments);
  va_end(arguments);
  return result;
}

int Log_PrintfUtf16WithError(int errorCode, const char16_t *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = Log_VPrintfUtf16(errorCode, format, arguments);
  va_end(arguments);
  return result;
}

int Log_PrintfWide(const wchar_t *format, ...) {
  if (format == nullptr) return -1;
  char16_t line[LOG_WIDE_FORMAT_UNITS + 2];
  va_list arguments;
  va_start(arguments, format);
  Log_FormatLine(line, LOG_WIDE_FORMAT_UNITS + 1, reinterpret_cast<const char16_t *>(format), arguments);
  va_end(arguments);
  return Log_Write(0, reinterpret_cast<const wchar_t *>(line));
}

// ---- Control -------------------------------------------------------------------------------------

int Log_IncreaseIndent(void) {
  g_Log.Indent += 1;
  return 0;
}

int Log_DecreaseIndent(void) {
  if (g_Log.Indent > 0) g_Log.Indent -= 1;
  return 0;
}

int SetLogOutputEnabled(int enabled) {
  g_Log.Disabled = enabled ? 0 : 1;
  return 0;
}

int Log_BuildFilePath(wchar_t *path, int sizeBytes) {
  if (path == nullptr || sizeBytes < int(sizeof(wchar_t))) return -1;
  Log_SetupFolder();
  if (g_Log.FileName[0] == 0) std::wcscpy(g_Log.FileName, LOG_FILE_NAME);
  size_t capacity = size_t(sizeBytes) / sizeof(wchar_t);
  size_t folder = std::wcslen(g_Log.Folder);
  size_t name = std::wcslen(g_Log.FileName);
  bool separator = folder > 0 && g_Log.Folder[folder - 1] != L'\\' && g_Log.Folder[folder - 1] != L'/';
  if (folder + (separator ? 1 : 0) + name + 1 > capacity) {
    path[0] = 0;
    return -1;
  }
  std::wmemcpy(path, g_Log.Folder, folder);
  size_t n = folder;
  if (separator) path[n++] = L'\\';
  std::wmemcpy(path + n, g_Log.FileName, name + 1);
  return 0;
}

int Log_InitializeFile(void) {
  if (g_Log.FileStarted || g_Log.Disabled) return 0;
  std::wcscpy(g_Log.FileName, LOG_FILE_NAME);
  wchar_t path[LOG_PATH_BYTES / sizeof(wchar_t)];
  if (Log_BuildFilePath(path, sizeof(path)) != 0) return -1;
  CritSec_Initialize(&g_Log.Lock);
  Log_Platform_CreateFile(path);
  g_Log.Utf8 = 1;
  g_Log.Indent = 0;
  g_Log.LineOpen = 0;
  g_Log.StartTime = GetMillisecondCounter(0);
  g_Log.FileStarted = 1;
  return 0;
}

int Log_TerminateFile(void) {
  if (!g_Log.FileStarted) return 0;
  CritSec_Delete(&g_Log.Lock);
  g_Log.FileStarted = 0;
  return 0;
}

// ---- On-screen log -------------------------------------------------------------------------------

int OnScreenLog_Initialize(void) {
  if (Log_Platform_CanDrawOnScreenLog() == 0) return -1;
  ONSCREENLOG_STATE *state = &g_Log.OnScreen;
  if (state->Started) return 0;
  std::memset(state, 0, sizeof(*state));
  state->Started = 1;
  state->FontSize = ONSCREENLOG_FONT_SIZE;
  state->FontHandle = -1;
  state->FontLost = 1;
  state->Visible = 0;
  return 0;
}

int OnScreenLog_Terminate(void) {
  ONSCREENLOG_STATE *state = &g_Log.OnScreen;
  if (!state->Started) return 0;
  if (state->FontHandle >= 0 && state->FontLost == 0) DeleteFontHandle(state->FontHandle);
  state->FontLost = 1;
  state->FontHandle = -1;
  state->Started = 0;
  return 0;
}

// Appends text in one colour; a line feed starts a new line, and a full buffer scrolls up a line.
int OnScreenLog_AddText(const wchar_t *text, uint32_t color) {
  ONSCREENLOG_STATE *state = &g_Log.OnScreen;
  if (!state->Started || text == nullptr) return -1;
  auto newLine = [&]() {
    if (state->Line == ONSCREENLOG_LINES - 1) {
      std::memmove(state->Text[0], state->Text[1], sizeof(state->Text[0]) * (ONSCREENLOG_LINES - 1));
      std::memmove(state->Color[0], state->Color[1], sizeof(state->Color[0]) * (ONSCREENLOG_LINES - 1));
      std::memset(state->Text[state->Line], 0, sizeof(state->Text[state->Line]));
    } else {
      ++state->Line;
    }
    state->Column = 0;
  };
  for (; *text != 0; ++text) {
    if (*text == L'\n') {
      newLine();
      continue;
    }
    if (state->Column >= ONSCREENLOG_LINE_CHARS - 1) newLine();
    state->Color[state->Line][state->Column] = color;
    state->Text[state->Line][state->Column++] = *text;
    state->Text[state->Line][state->Column] = 0;
  }
  return 0;
}

int OnScreenLog_SetVisible(int visible) {
  g_Log.OnScreen.Visible = visible != 0 && g_Log.OnScreen.Started ? 1 : 0;
  return 0;
}

// The log's own font is made on first use and again once it was lost (a screen-mode change deletes
// every font but the default).
int DrawOnScreenLog(void) {
  ONSCREENLOG_STATE *state = &g_Log.OnScreen;
  if (!state->Started) return -1;
  if (state->FontLost) {
    state->FontHandle = CreateFontHandle(nullptr, state->FontSize, -1, 1, 0, 1, 0);
    if (state->FontHandle < 0) {
      state->FontHandle = -2;
      return -1;
    }
    SetFontLostFlagPointer(state->FontHandle, &state->FontLost);
  }
  for (int line = 0; line < ONSCREENLOG_LINES; ++line) {
    const wchar_t *text = state->Text[line];
    const int y = line * state->FontSize;
    int x = 0;
    // Runs of one colour are drawn together.
    for (int start = 0; text[start] != 0;) {
      int end = start + 1;
      while (text[end] != 0 && state->Color[line][end] == state->Color[line][start]) ++end;
      DrawTextWithFont(x, y, text + start, end - start, state->Color[line][start], state->FontHandle, 0);
      x += MeasureTextWidth(text + start, end - start, -1, state->FontHandle);
      start = end;
    }
  }
  return 0;
}

int IsOnScreenLogVisible(void) { return g_Log.OnScreen.Visible; }
