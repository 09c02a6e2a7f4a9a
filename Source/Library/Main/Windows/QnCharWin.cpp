// Character codes, Windows part: the system's decoding of one code-page character, which the
// code-page tables are built from, and the console's code page.

#include "QnChar.h"
#include "QnWinAPI.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int CHARWIN_OUTPUT_UNITS = 8;

// ---- Public functions ----------------------------------------------------------------------------

int Char_Platform_DecodeCodePageChar(int codePage, const char *bytes, uint16_t *unit) {
  WinAPI_Setup();
  WCHAR out[CHARWIN_OUTPUT_UNITS];
  if (g_WinAPI.MultiByteToWideChar(UINT(codePage), MB_ERR_INVALID_CHARS, bytes, -1, out, CHARWIN_OUTPUT_UNITS) == 0) {
    return 0;
  }
  *unit = out[0];
  return 1;
}

int Char_Platform_GetOEMCodePage(void) {
  WinAPI_Setup();
  return int(g_WinAPI.GetOEMCP());
}
