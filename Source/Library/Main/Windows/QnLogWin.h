// Windows back end of the application log: file creation and appending, debugger output.
#pragma once

#include <cstddef>

#include "QnPlatform.h"  // what the portable modules call (Log_Platform_)

// -1 when the UTF-8 block cannot be allocated; a file that cannot be opened drops the text (0).
// Log_Platform_AppendTextBuffer is the form that allocates nothing.
int LogWin_AppendText(const wchar_t *path, const wchar_t *text);
