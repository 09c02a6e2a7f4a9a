// The two file functions the game hands to the effect library: it reads every effect file through the
// graphics library's file layer with them.
#pragma once

#include <cstdint>

// Opens a narrow path for reading: the file handle, 0 when it cannot be opened.
int EffectFileOpenCallback(const char *path);
// The file's size in bytes, -1 when it cannot be opened.
int64_t EffectFileSizeCallback(const char *path);
