// Windows back end of the application log: file creation and appending, debugger output.
#pragma once

#include <cstddef>

// Drawing back ends report whether the on-screen log could be drawn (main window and device).
typedef int (*LOGWIN_CAN_DRAW_CALLBACK)(void);

int LogWin_CreateFile(const wchar_t *path);
// -1 when the UTF-8 block cannot be allocated; a file that cannot be opened drops the text (0).
int LogWin_AppendText(const wchar_t *path, const wchar_t *text);
// The same with the caller's UTF-8 buffer (at least 3 bytes per UTF-16 unit plus 8): the log writes
// through it so that nothing is allocated while the log lock is held.
int LogWin_AppendTextBuffer(const wchar_t *path, const wchar_t *text, char *utf8, size_t utf8Bytes);
int LogWin_CanDrawOnScreenLog(void);
// The current folder, the log file's home: 0, or -1 (folder emptied) when it cannot be read or is
// longer than units, terminator included.
int LogWin_GetCurrentFolder(wchar_t *folder, int units);
// The graphics start-up installs the test of its drawing objects.
void LogWin_SetCanDrawCallback(LOGWIN_CAN_DRAW_CALLBACK callback);
