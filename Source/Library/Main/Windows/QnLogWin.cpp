// Windows back end of the log: creates "Log.txt" with the UTF-8 signature, appends each line
// (open, append, close, so that the log survives a crash) and sends it to the debugger output; tells
// whether the graphics back end has what the on-screen log is drawn with.

#include "QnLogWin.h"
#include "QnChar.h"
#include "QnGraphicsWin.h"
#include "QnMemory.h"
#include "QnWinAPI.h"

#include <cwchar>

// ---- Constants -----------------------------------------------------------------------------------

static const unsigned char LOGWIN_UTF8_SIGNATURE[3] = {0xEF, 0xBB, 0xBF};

// ---- Public functions ----------------------------------------------------------------------------

int Log_Platform_CreateFile(const wchar_t *path) {
  WinAPI_Setup();
  WinAPI_DeleteFileW(path);
  HANDLE file = WinAPI_CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  g_WinAPI.WriteFile(file, LOGWIN_UTF8_SIGNATURE, sizeof(LOGWIN_UTF8_SIGNATURE), &written, nullptr);
  g_WinAPI.CloseHandle(file);
  return 0;
}

int Log_Platform_AppendTextBuffer(const wchar_t *path, const wchar_t *text, char *utf8, size_t utf8Bytes) {
  if (g_WinAPI.Loaded == 0) return -1;
  HANDLE file = WinAPI_CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  g_WinAPI.SetFilePointer(file, 0, nullptr, FILE_END);
  int bytes = Char_ConvertString(text, -1, Char_GetWideFormat(), utf8, int64_t(utf8Bytes), TEXT_ENCODING_UTF8);
  DWORD written = 0;
  if (bytes > 1) g_WinAPI.WriteFile(file, utf8, DWORD(bytes - 1), &written, nullptr);
  WinAPI_OutputDebugStringW(text);
  g_WinAPI.CloseHandle(file);
  return 0;
}

int LogWin_AppendText(const wchar_t *path, const wchar_t *text) {
  if (g_WinAPI.Loaded == 0) return -1;
  size_t bytes = std::wcslen(text) * 3 + 8;
  char *utf8 = static_cast<char *>(MEMORY_ALLOC(bytes));
  if (utf8 == nullptr) return -1;
  int result = Log_Platform_AppendTextBuffer(path, text, utf8, bytes);
  Memory_Free(utf8);
  return result;
}

// The main window and, unless the back end presents directly, a DirectDraw object; presenting
// directly, a Direct3D 11 device serves as well.
int Log_Platform_CanDrawOnScreenLog(void) {
  if (GetMainWindowHwnd() == nullptr) return 0;
  if (GetDirectDraw7Object() != nullptr) return 1;
  return g_GraphicsPlatform.DirectPresentation && GetActiveD3D11Device() != nullptr ? 1 : 0;
}
