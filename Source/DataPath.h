// Paths built from names in the game's tables must stay inside the data folder: a table is data, and
// a name in it must not reach files elsewhere on the machine.
#pragma once

#include <string>

// True for a relative path whose first component (after any "./") is "data" with something below it,
// with no ".." component, no drive or stream colon and no leading separator; '/' and '\' both separate.
bool IsDataPath(const std::string &path);
