// Pyrelith's integration layer as the game calls it: start-up on the graphics library's device with
// the game's two file functions, the device-loss handlers, the 2D projection and shut-down.
// The effect runtime is not built yet: each entry does nothing and reports success.
#pragma once

#include <cstdint>

// ---- Records ------------------------------------------------------------------------------------

// Opens a narrow (code page 932) path through the graphics library's file layer: a file handle, 0
// when the file cannot be opened.
typedef int (*PYRELITH_FILE_OPEN_FUNCTION)(const char *path);
// The size in bytes of the file at a narrow path, -1 when it cannot be opened.
typedef int64_t (*PYRELITH_FILE_SIZE_FUNCTION)(const char *path);

// ---- Functions ----------------------------------------------------------------------------------

// 0, or -1 when the graphics library has no Direct3D device.
int Pyrelith_Init(int maxInstances, PYRELITH_FILE_OPEN_FUNCTION fileOpen, PYRELITH_FILE_SIZE_FUNCTION fileSize);
int Pyrelith_RegisterDeviceCallbacks(void);
int Pyrelith_Set2DProjection(int width, int height);
// Safe after a partial start.
int Pyrelith_End(void);
