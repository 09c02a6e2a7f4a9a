// Quenra's public flat interface for the game: plain values in and out, 0 or a handle on success,
// -1 on failure. Modules add their public functions here.
#pragma once

#include <cstdint>

// Vector and matrix mathematics and the geometric tests are part of the game's interface as they are.
#include "QnGeometry.h"
#include "QnMath.h"

// ---- Clocks and random numbers --------------------------------------------------------------------

// Milliseconds of the multimedia timer, 31 bits, wrapping; -1 when no timer is available.
int GetMillisecondCounter(int unused = 0);
int64_t GetMicrosecondCounter(void);
int64_t GetPerfCounter(void);
uint64_t MillisecondsToPerfCount(uint64_t milliseconds);
uint64_t PerfCountToMicroseconds(uint64_t ticks);
uint64_t PerfCountToNanoseconds(uint64_t ticks);
// A random value from 0 to n (the library's Mersenne Twister).
int GetRandomInt(int n);

// ---- Clipboard -------------------------------------------------------------------------------------

// Without a buffer: the bytes needed; with one of bufferBytes: the text (cut to fit, terminated), 0.
int Clipboard_GetText(wchar_t *buffer, int bufferBytes);
int Clipboard_SetText(const wchar_t *text);

// ---- Log and errors --------------------------------------------------------------------------------

// 0 switches "Log.txt" off (set before start-up: no file is created at all).
int SetLogOutputEnabled(int enabled);
int SetLastErrorInfo(int code, const wchar_t *text);
int GetLastErrorCode(void);
const wchar_t *GetLastErrorText(void);
[[noreturn]] void ExitWithError(const wchar_t *text);

// ---- Asynchronous loading --------------------------------------------------------------------------

int EnableASyncLoad(int flag);
int IsASyncLoadEnabled(void);

// ---- Files -----------------------------------------------------------------------------------------
// Files are looked for inside the library's archives ("<folder>.qna" beside each folder) before the disk.

// path: narrow (the library's narrow encoding). A File handle, or 0 (not -1) when the file is missing.
int OpenFileForRead(const char *path, int asyncRead);
// Bytes read into buffer; -1 for an invalid handle. Delete the handle with the generic handle delete.
int ReadFileHandle(void *buffer, int size, int handle);
// Size of the file after decoding, -1 when it cannot be opened.
int64_t GetFileSizeByPath(const char *path);

// ---- Colour codes ----------------------------------------------------------------------------------

// A colour packed for the current screen (A8R8G8B8 while a Direct3D device draws, else the software
// screen's pixel format). Usable before the library starts: the game builds colour constants statically.
uint32_t MakeColorCode(int red, int green, int blue);
// The channels of a screen colour code, each 0 to 255; null pointers are skipped.
int SplitColorCode(uint32_t code, int *red, int *green, int *blue);
