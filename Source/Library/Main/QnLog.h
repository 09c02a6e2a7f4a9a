// Quenra's application log "Log.txt" (UTF-8 with signature, millisecond stamps, tab indentation;
// every line also goes to the debugger output) and the state of the on-screen log.
// Writers take narrow, Shift-JIS, UTF-16 or wide text; the error variants record the last error.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "Quenra.h"  // the module's public functions

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int LOG_FOLDER_CHARS = 1536;
static constexpr int LOG_FILE_NAME_CHARS = 256;
static constexpr int ONSCREENLOG_LINES = 80;
static constexpr int ONSCREENLOG_LINE_CHARS = 255;

// ---- Functions -----------------------------------------------------------------------------------

// Writers: 0, or -1 when the code is non-zero or a buffer cannot be allocated. A text without a final
// line feed leaves the line open for the next text.
int Log_Write(int errorCode, const wchar_t *text);
int Log_AddWide(const wchar_t *text);
int Log_AddText(const char *text);   // the library's narrow encoding
int Log_AddSjis(const char *text);   // code page 932
int Log_AddUtf16(const char16_t *text);
int Log_AddUtf16WithError(int errorCode, const char16_t *text);
// Formatted forms; each appends a line feed. The format conventions are those of the C runtime's
// wide printf (%s takes a wide/UTF-16 string in the UTF-16 and wide forms, a narrow one in Sjis).
int Log_PrintfUtf16(const char16_t *format, ...);
int Log_PrintfUtf16WithError(int errorCode, const char16_t *format, ...);
int Log_PrintfWide(const wchar_t *format, ...);

// wchar_t is UTF-16 here: the UTF-16 forms also take L"" texts.
inline int Log_AddUtf16(const wchar_t *text) { return Log_AddUtf16(reinterpret_cast<const char16_t *>(text)); }
inline int Log_AddUtf16WithError(int errorCode, const wchar_t *text) {
  return Log_AddUtf16WithError(errorCode, reinterpret_cast<const char16_t *>(text));
}

// The formatter behind the printf forms (units: destination size in UTF-16 units, terminator
// included); the result is always terminated. Returns the units written.
int Log_VFormatUtf16(char16_t *destination, int units, const char16_t *format, va_list arguments);

int Log_IncreaseIndent(void);
int Log_DecreaseIndent(void);
int Log_InitializeFile(void);
int Log_TerminateFile(void);
// Writes the log file's full path (folder, "\", "Log.txt") into path; size in bytes.
int Log_BuildFilePath(wchar_t *path, int sizeBytes);

// On-screen log: drawn over the picture at each flip while visible. Nothing in the game fills it or
// makes it visible; the library's own callers (and tests) use the two calls below.
int OnScreenLog_Initialize(void);
int OnScreenLog_Terminate(void);
int IsOnScreenLogVisible(void);
int OnScreenLog_AddText(const wchar_t *text, uint32_t color);
int OnScreenLog_SetVisible(int visible);
// Draws the lines over the current draw target with the log's own font (made when lost).
int DrawOnScreenLog(void);
