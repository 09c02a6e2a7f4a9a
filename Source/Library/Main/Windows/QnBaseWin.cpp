// Standard function replacements, Windows part: the current directory through the table of
// Windows functions, converted between the library's wide encoding and UTF-16.

#include "QnBase.h"
#include "QnChar.h"
#include "QnMemory.h"
#include "QnWinAPI.h"

// ---- Constants ------------------------------------------------------------------------------

static constexpr int64_t BASEWIN_PATH_BYTES = 2048;    // converted path, on the stack
static constexpr DWORD BASEWIN_CURRENT_DIR_UNITS = 1024;

// ---- Public -------------------------------------------------------------------------------------

// A path too long for the stack buffer gets a block, so it is never cut into another folder's name.
int Base_WChangeDir(const wchar_t *path) {
  if (path == nullptr) return -1;
  int wide = Char_GetWideFormat();
  int64_t needed = Char_ConvertString(path, -1, wide, nullptr, 0, 1200);
  wchar_t local[BASEWIN_PATH_BYTES / sizeof(wchar_t)];
  wchar_t *utf16 = local;
  void *block = nullptr;
  if (needed > BASEWIN_PATH_BYTES) {
    block = Memory_Alloc(static_cast<uint64_t>(needed), __FILE__, __LINE__);
    if (block == nullptr) return -1;
    utf16 = static_cast<wchar_t *>(block);
  }
  int64_t bytes = block != nullptr ? needed : BASEWIN_PATH_BYTES;
  int r = -1;
  if (Char_ConvertString(path, -1, wide, utf16, bytes, 1200) > 0 && WinAPI_SetCurrentDirectoryW(utf16)) r = 0;
  if (block != nullptr) Memory_Free(block);
  return r;
}

// The system's answer is checked: a folder longer than the buffer is read again into a block of
// the size it asked for, and a failure gives an empty string, never unwritten memory.
wchar_t *Base_WGetCurrentDir(wchar_t *destination, int64_t bufferBytes) {
  wchar_t local[BASEWIN_CURRENT_DIR_UNITS];
  wchar_t *utf16 = local;
  void *block = nullptr;
  DWORD units = WinAPI_GetCurrentDirectoryW(BASEWIN_CURRENT_DIR_UNITS, local);
  if (units >= BASEWIN_CURRENT_DIR_UNITS) {
    block = Memory_Alloc(static_cast<uint64_t>(units) * sizeof(wchar_t), __FILE__, __LINE__);
    DWORD again = block != nullptr ? WinAPI_GetCurrentDirectoryW(units, static_cast<wchar_t *>(block)) : 0;
    units = again < units ? again : 0;
    if (block != nullptr) utf16 = static_cast<wchar_t *>(block);
  }
  if (units == 0) utf16[0] = 0;
  Char_ConvertString(utf16, -1, 1200, destination, bufferBytes, Char_GetWideFormat());
  if (block != nullptr) Memory_Free(block);
  return destination;
}
